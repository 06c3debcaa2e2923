#!/bin/sh
# Runs inside run-in-sandbox: the test network helper builds a link to a
# peer namespace, serves DHCP and DNS there, and takes it all down again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vp="$here/veth-peer"
fail() { echo "check-veth-peer: $*" >&2; exit 1; }

"$vp" add eth0 lan --address 10.45.0.2/24 --peer-address 10.45.0.1/24
ip -o link show eth0 | grep -q 'state UP\|LOWER_UP' || fail "eth0 is not up"
"$vp" exec lan ip -o addr show p-eth0 | grep -q 'inet 10.45.0.1/24' || fail "peer address missing"
[ "$(readlink "/proc/$("$vp" pid lan)/ns/net")" != "$(readlink /proc/self/ns/net)" ] || fail "peer shares the namespace"
busybox ping -c 1 -W 5 10.45.0.1 >/dev/null || fail "no answer from the peer"
# The peer sees only its own links.
links=$("$vp" exec lan ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | tr '\n' ' ')
[ "$links" = "lo p-eth0 " ] || fail "peer links: $links"

# DHCP from the peer, taken by busybox's client with a script of ours.
"$vp" dhcpd lan p-eth0 --range 10.45.0.100 10.45.0.100 --subnet 255.255.255.0 \
  --router 10.45.0.1 --dns 10.45.0.1 --domain lan.test >/dev/null
script="$STATIOND_SYSROOT/lease.sh"
printf '#!/bin/sh\n[ "$1" = bound ] && echo "$ip $subnet $router $dns $domain" > "%s/lease"\nexit 0\n' \
  "$STATIOND_SYSROOT" > "$script"
chmod 755 "$script"
busybox udhcpc -i eth0 -n -q -t 5 -T 1 -s "$script" >/dev/null 2>&1 || fail "no lease"
[ "$(cat "$STATIOND_SYSROOT/lease")" = "10.45.0.100 255.255.255.0 10.45.0.1 10.45.0.1 lan.test" ] ||
  fail "lease: $(cat "$STATIOND_SYSROOT/lease")"

# DNS from the peer.
"$vp" dns lan 10.45.0.1 station.lan.test=10.45.0.77
"$vp" exec lan true
answer=$(busybox nslookup station.lan.test 10.45.0.1 2>/dev/null | grep -c '10.45.0.77' || true)
[ "$answer" -ge 1 ] || fail "dnsmasq did not answer"

# A recording wrapper over a real program keeps its effect and its status.
"$vp" record ip /usr/sbin/ip
hash -r
ip -o link show eth0 >/dev/null
grep -qx 'ip -o link show eth0' "$STATIOND_SYSROOT/var/calls.log" || fail "call not recorded"
"$vp" record ifconfig --exit 3
hash -r
status=0; ifconfig eth0 down || status=$?
[ $status -eq 3 ] || fail "failing stand-in exited $status"

# A peer's state that outlived its sandbox (a kept root) names a pid that
# is now a process of this namespace: the peer still gets its own.
mkdir -p "$STATIOND_SYSROOT/var/veth-peer/stale"
echo $$ > "$STATIOND_SYSROOT/var/veth-peer/stale/pid"
"$vp" add eth9 stale --address 10.47.0.2/24 --peer-address 10.47.0.1/24
[ "$(readlink "/proc/$("$vp" pid stale)/ns/net")" != "$(readlink /proc/self/ns/net)" ] ||
  fail "a stale peer's pid put the peer in this namespace"
! ip -o link show p-eth9 >/dev/null 2>&1 || fail "the peer's end is in this namespace"
"$vp" del stale

# Taking the peer down removes its link from the station's side.
"$vp" del lan
tries=0
while ip link show eth0 >/dev/null 2>&1; do
  tries=$((tries + 1)); [ $tries -lt 250 ] || fail "eth0 outlived its peer"; sleep 0.02
done
echo "veth-peer ok"
