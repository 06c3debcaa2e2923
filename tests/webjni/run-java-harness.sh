#!/bin/sh
# run-java-harness.sh JAVA CLASSES LIBWEBJNI STANDIN PRELOAD
# Runs the Java harness of webjni (inside the sandbox, with webshm.so bound
# at /usr/lib/webshm.so) under -Xcheck:jni, with PRELOAD (the sanitizer
# run-time when the library has its calls, and the station-write hook) in
# front of the VM. Fails on a failed check and on any warning of the VM.
set -u
java=$1; classes=$2; lib=$3; standin=$4; preload=$5
work=$(mktemp -d "${STATIOND_SYSROOT:?}/tmp/webjni-harness.XXXXXXXX")
log="$work/harness.log"

# The VM takes SIGSEGV for its own use and keeps memory to the end.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:handle_segv=0:allow_user_segv_handler=1:detect_leaks=0" \
LD_PRELOAD="$preload" WEBJNI_STATION_WRITE="$work/station-write" \
  "$java" -Xcheck:jni -Xmx256m -cp "$classes" stationtest.WebjniHarness "$lib" "$standin" "$work/station-write" \
  > "$log" 2>&1
status=$?
cat "$log"
if grep -q 'WARNING' "$log"; then
  echo "the Java VM warned about the library (-Xcheck:jni)"
  exit 1
fi
grep -q '^[0-9]* passed, 0 failed$' "$log" || { echo "the harness did not pass (status $status)"; exit 1; }
exit "$status"
