#!/bin/sh
# check-delivery.sh LIBWEBJNI WEBSHM_PATH
# What the Java VM relies on when it loads webjni: the dependency entry
# names webshm by its absolute path, and the library exports the four
# native methods of SysDynamicLibLoader and nothing else.
set -eu
lib=$1; webshm=$2
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -qx "$webshm" || { echo "no dependency entry [$webshm] in $lib:"; echo "$needed"; exit 1; }
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
wanted=$(printf '%s\n' \
  Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_GetSatMsg \
  Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_getStatus__Ljava_lang_String_2 \
  Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_getStatus__Ljava_lang_String_2Ljava_lang_String_2 \
  Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_setStatus | sort)
if [ "$exported" != "$wanted" ]; then
  echo "exported names differ:"; echo "$exported"; exit 1
fi
echo "$(basename "$lib"): needs $webshm, exports the four native methods"
