#!/bin/sh
# Runs inside run-in-sandbox --panel: the simulator's port is <root>/dev/ttyS2
# and it takes control lines from <root>/var/panel.ctl.
set -eu
fail() { echo "check-panel: $*" >&2; exit 1; }
port="$STATIOND_SYSROOT/dev/ttyS2"
[ -L "$port" ] && [ -c "$port" ] || fail "no panel port at $port"
exec 3<>"$port"
stty -F "$port" raw -echo
echo "send 514" > "$STATIOND_SYSROOT/var/panel.ctl"
# The echo request: a 28-byte header with id 514 (02 02), then its CRC.
request=$(dd bs=1 count=32 <&3 2>/dev/null | od -An -tx1 | tr -d ' \n')
case $request in
  aa4412000202*) ;;
  *) fail "not the echo request: $request" ;;
esac
echo "status" > "$STATIOND_SYSROOT/var/panel.ctl"
waited=0
until grep -q 'sent 1 received 0 ok 0 fail 0 unsolicited 0 pending 1' "$STATIOND_SYSROOT/var/panel.out" 2>/dev/null; do
  [ "$waited" -lt 50 ] || fail "no status answer: $(cat "$STATIOND_SYSROOT/var/panel.out")"
  sleep 0.1; waited=$((waited + 1))
done
grep -q "TX $request" "$STATIOND_SYSROOT/var/panel.log" || fail "the request is not in the record"
echo "panel ok"
