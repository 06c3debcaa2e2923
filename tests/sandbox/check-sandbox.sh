#!/bin/sh
# Runs inside run-in-sandbox: the root, the stand-ins and the namespaces are there.
set -eu
fail() { echo "check-sandbox: $*" >&2; exit 1; }
[ -n "${STATIOND_SYSROOT:-}" ] || fail "STATIOND_SYSROOT unset"
[ -d "$STATIOND_SYSROOT/home/root/Vandra/Config" ] || fail "root folders missing"
case "$(command -v reboot)" in "$STATIOND_SYSROOT"/bin/reboot) ;; *) fail "reboot is not the stand-in" ;; esac
date -s "2001-01-01 00:00:00"
reboot
grep -qx 'date -s 2001-01-01 00:00:00' "$STATIOND_SYSROOT/var/calls.log" || fail "date call not recorded"
grep -qx 'reboot' "$STATIOND_SYSROOT/var/calls.log" || fail "reboot call not recorded"
[ "$(date +%Y)" != 2001 ] || fail "the real clock moved"
# Only loopback in this network namespace.
links=$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
[ "$links" = "lo " ] || fail "unexpected interfaces: $links"
ip -o link show lo | grep -q 'UP' || fail "loopback down"
# A private IPC namespace starts without segments.
[ "$(ipcs -m | grep -c '^0x')" = 0 ] || fail "host segments visible"
echo "sandbox ok"
