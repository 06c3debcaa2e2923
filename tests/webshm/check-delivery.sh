#!/bin/sh
# check-delivery.sh BUILD_DIR INSTALL_DIR MAP_FILE
# Installs the webshm component into a scratch root (never the host's /usr)
# and checks what webjni and the web side rely on: the file lands at
# INSTALL_DIR/webshm.so, names that path as its SONAME, needs nothing but the
# C library, and exports exactly the names of the version script.
set -eu
build=$1; dir=$2; map=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/webshm-install.XXXXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

DESTDIR="$root" cmake --install "$build" --component webshm >/dev/null
lib="$root$dir/webshm.so"
[ -f "$lib" ] || { echo "not installed at $dir/webshm.so"; exit 1; }

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$dir/webshm.so" ] || { echo "SONAME is '$soname', not '$dir/webshm.so'"; exit 1; }

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || { echo "needs more than the C library: $needed"; exit 1; }

sed -n 's/^ *\([A-Za-z_][A-Za-z_0-9]*\);$/\1/p' "$map" | sort > "$root/wanted"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort > "$root/exported"
if ! cmp -s "$root/wanted" "$root/exported"; then
  echo "exported names differ from $map (< wanted, > exported):"
  diff "$root/wanted" "$root/exported" || true
  exit 1
fi
echo "webshm.so: $(wc -l < "$root/exported") names, SONAME $soname, needs $needed"
