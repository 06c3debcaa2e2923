#!/bin/sh
# Runs inside run-in-sandbox: the root, the stand-ins and the namespaces are there.
set -eu
fail() { echo "check-sandbox: $*" >&2; exit 1; }
calls="$STATIOND_SYSROOT/var/calls.log"
[ -n "${STATIOND_SYSROOT:-}" ] || fail "STATIOND_SYSROOT unset"
[ -d "$STATIOND_SYSROOT/home/root/Vandra/Config" ] || fail "root folders missing"
for prog in reboot date insmod pppd hostapd udhcpc udhcpd quectel-CM sendmail mkfs.vfat killall; do
  case "$(command -v "$prog")" in "$STATIOND_SYSROOT/bin/$prog") ;; *) fail "$prog is not the stand-in" ;; esac
done
date -s "2001-01-01 00:00:00"
reboot
"$STATIOND_SYSROOT/etc/init.d/web" restart
grep -qx "date -s '2001-01-01 00:00:00'" "$calls" || fail "date call not recorded"
grep -qx 'reboot' "$calls" || fail "reboot call not recorded"
grep -qx '/etc/init.d/web restart' "$calls" || fail "web script call not recorded"
[ "$(date +%Y)" != 2001 ] || fail "the real clock moved"

# A recorded line reads back as the same words.
insmod "a b" "it's" '' 'x"$(y)`z`' plain-word
line=$(tail -n 1 "$calls")
eval "set -- $line"
[ $# -eq 6 ] && [ "$1" = insmod ] && [ "$2" = "a b" ] && [ "$3" = "it's" ] && [ "$4" = "" ] &&
  [ "$5" = 'x"$(y)`z`' ] && [ "$6" = plain-word ] || fail "recorded words differ: $line"

# Only loopback in this network namespace.
links=$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
[ "$links" = "lo " ] || fail "unexpected interfaces: $links"
ip -o link show lo | grep -q 'UP' || fail "loopback down"
# A private IPC namespace starts without segments.
[ "$(ipcs -m | grep -c '^0x')" = 0 ] || fail "host segments visible"
# A private PID namespace whose first process is the sandbox itself.
tr '\0' ' ' < /proc/1/cmdline | grep -q run-in-sandbox || fail "not in the sandbox's PID namespace"
[ "$$" != 1 ] || fail "the command runs as pid 1"
echo "sandbox ok"
