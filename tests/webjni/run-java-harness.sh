#!/bin/sh
# run-java-harness.sh JAVA CLASSES LIBWEBJNI STANDIN PRELOAD HOOK ODDCLASSES
# Runs the Java harness of webjni (inside the sandbox, with webshm.so bound
# at /usr/lib/webshm.so) under -Xcheck:jni, with PRELOAD (the sanitizer
# run-time when the library has its calls, and the station hook HOOK) in
# front of the VM. Three VMs, one per group of checks:
#   main        everything in real time (the 3 to 5 s waits included)
#   long-waits  waits of 35 s and more, with the pause between two reads
#               shortened to 1 ms (WEBJNI_TEST_PAUSE_MS)
#   odd-satmsg  the satellite list with a SatMsg class that lacks a field
#               (ODDCLASSES in front of CLASSES)
# Fails on a failed check and on any warning of the VM.
set -u
java=$1; classes=$2; lib=$3; standin=$4; preload=$5; hook=$6; odd=$7
work=$(mktemp -d "${STATIOND_SYSROOT:?}/tmp/webjni-harness.XXXXXXXX")
failed=0

# run GROUP CLASSPATH [VAR=VALUE...]
run() {
  group=$1; classpath=$2; shift 2
  log="$work/$group.log"
  echo "== $group"
  # The VM takes SIGSEGV for its own use and keeps memory to the end.
  env "$@" ASAN_OPTIONS="${ASAN_OPTIONS:-}:handle_segv=0:allow_user_segv_handler=1:detect_leaks=0" \
    LD_PRELOAD="$preload" WEBJNI_STATION_WRITE="$work/station-write" \
    "$java" -Xcheck:jni -Xmx256m -cp "$classpath" stationtest.WebjniHarness \
    "$lib" "$standin" "$work/station-write" "$hook" "$group" > "$log" 2>&1
  status=$?
  cat "$log"
  if grep -q 'WARNING' "$log"; then
    echo "the Java VM warned about the library (-Xcheck:jni) in $group"
    failed=1
  elif ! grep -q '^[0-9]* passed, 0 failed$' "$log" || [ "$status" -ne 0 ]; then
    echo "the harness did not pass in $group (status $status)"
    failed=1
  fi
}

run main "$classes"
run long-waits "$classes" WEBJNI_TEST_PAUSE_MS=1
run odd-satmsg "$odd:$classes"
exit "$failed"
