#!/bin/sh
# Runs outside the sandbox: whatever way the command ends, nothing it started
# keeps running and the temporary root is gone.
# Usage: check-cleanup.sh <run-in-sandbox>
set -eu
sandbox=$1
fail() { echo "check-cleanup: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp/roots"
mkdir "$TMPDIR"
marker=$$
# A process name that nothing else on this machine uses.
cp "$(command -v sleep)" "$tmp/leftover-$marker"
leftover="$tmp/leftover-$marker"

gone_within() {  # $1: seconds; true once no leftover process is running
  n=0
  while pgrep -f "$leftover" >/dev/null; do
    n=$((n + 1)); [ "$n" -le $(($1 * 20)) ] || return 1
    sleep 0.05
  done
}

# 1. The command ends normally while a child it started still runs.
"$sandbox" sh -c "\"$leftover\" 1000 & echo started" >/dev/null
gone_within 10 || fail "a background process outlived the command"
[ -z "$(ls -A "$TMPDIR")" ] || fail "root left behind after a normal end"

# 2. The command fails: its status comes back.
status=0
"$sandbox" sh -c 'exit 7' || status=$?
[ "$status" = 7 ] || fail "exit status $status, expected 7"

# 3. SIGTERM while the command runs.
"$sandbox" sh -c "touch \"\$STATIOND_SYSROOT/ready\"; \"$leftover\" 1000" &
spid=$!
n=0
until ls "$TMPDIR"/*/ready >/dev/null 2>&1; do
  n=$((n + 1)); [ "$n" -le 400 ] || fail "the command never started"
  sleep 0.05
done
kill -TERM "$spid"
status=0
wait "$spid" || status=$?
[ "$status" = 143 ] || fail "status after SIGTERM $status, expected 143"
gone_within 10 || fail "the command outlived SIGTERM to the sandbox"
[ -z "$(ls -A "$TMPDIR")" ] || fail "root left behind after SIGTERM"
echo "cleanup ok"
