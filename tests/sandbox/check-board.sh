#!/bin/sh
# Runs inside run-in-sandbox --board: the simulator's port is <root>/dev/ttyS3.
set -eu
fail() { echo "check-board: $*" >&2; exit 1; }
port="$STATIOND_SYSROOT/dev/ttyS3"
[ -L "$port" ] && [ -c "$port" ] || fail "no board port at $port"
exec 3<>"$port"
stty -F "$port" raw -echo
printf 'log COM2 version\r\n' >&3
waited=0
until grep -q 'CMD log COM2 version' "$STATIOND_SYSROOT/var/board.log" 2>/dev/null; do
  [ "$waited" -lt 50 ] || fail "the board did not record the command"
  sleep 0.1; waited=$((waited + 1))
done
echo "board ok"
