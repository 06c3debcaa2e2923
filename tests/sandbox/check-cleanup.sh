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

# A kept root starts without the test network's peers of the sandbox
# before (they died with it).
mkdir -p "$tmp/kept/var/veth-peer/lan"
echo 40 > "$tmp/kept/var/veth-peer/lan/pid"
"$sandbox" --root "$tmp/kept" sh -c '[ ! -e "$STATIOND_SYSROOT/var/veth-peer" ]' ||
  fail "a kept root kept the peers of an earlier sandbox"

# 2. The command fails: its status comes back.
status=0
"$sandbox" sh -c 'exit 7' || status=$?
[ "$status" = 7 ] || fail "exit status $status, expected 7"

# Starts the command in the sandbox with `grace` seconds and SIGTERMs the
# sandbox once the command is up; sets `status` to the sandbox's exit
# status and `elapsed` to the seconds until it ended.
stop_after_start() {  # $1: grace; $2: the command's shell text
  "$sandbox" --grace "$1" sh -c "touch \"\$STATIOND_SYSROOT/ready\"; $2" &
  spid=$!
  n=0
  until ls "$TMPDIR"/*/ready >/dev/null 2>&1; do
    n=$((n + 1)); [ "$n" -le 400 ] || fail "the command never started"
    sleep 0.05
  done
  start=$(date +%s%N)
  kill -TERM "$spid"
  status=0
  wait "$spid" || status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000000))
}

# 3. SIGTERM while the command runs.
stop_after_start 10 "\"$leftover\" 1000"
[ "$status" = 143 ] || fail "status after SIGTERM $status, expected 143"
gone_within 10 || fail "the command outlived SIGTERM to the sandbox"
[ -z "$(ls -A "$TMPDIR")" ] || fail "root left behind after SIGTERM"

# 4. SIGTERM reaches the command first, and it has the grace period to end
# on its own: what it writes on its way out (after a pause of its own) is
# there, and nothing waits for the rest of the grace period.
stop_after_start 20 "trap 'sleep 1; echo stopped > \"$tmp/stopped\"; exit 0' TERM; \"$leftover\" 1000 & wait"
[ "$(cat "$tmp/stopped" 2>/dev/null)" = stopped ] || fail "the command did not end on its own after SIGTERM"
[ "$elapsed" -lt 15 ] || fail "the sandbox waited out the grace period ($elapsed s) after the command ended"
gone_within 10 || fail "a process outlived the stopped command"

# 5. A command that ignores SIGTERM is killed once the grace period is over.
stop_after_start 2 "trap '' TERM; \"$leftover\" 1000"
[ "$elapsed" -ge 2 ] || fail "killed after $elapsed s, before the grace period of 2 s"
[ "$elapsed" -lt 10 ] || fail "still there $elapsed s after SIGTERM (grace 2 s)"
gone_within 10 || fail "the command outlived the grace period"
[ -z "$(ls -A "$TMPDIR")" ] || fail "root left behind after the grace period"
echo "cleanup ok"
