#!/bin/sh
# Runs inside run-in-sandbox --modem ... --modem-raw ...: the AT port at
# <root>/dev/ttyUSB2 answers; the raw serial line at <root>/dev/ttyS5 answers
# only at the modem's rate.
set -eu
fail() { echo "check-modem: $*" >&2; exit 1; }
# until_logged FILE TEXT: waits up to 5 s for TEXT in FILE.
until_logged() {
  waited=0
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$waited" -lt 50 ] || fail "no '$2' in $1"
    sleep 0.1; waited=$((waited + 1))
  done
}
at="$STATIOND_SYSROOT/dev/ttyUSB2"
raw="$STATIOND_SYSROOT/dev/ttyS5"
[ -L "$at" ] && [ -c "$at" ] || fail "no modem port at $at"
[ -L "$raw" ] && [ -c "$raw" ] || fail "no modem serial line at $raw"

exec 3<>"$at"
stty -F "$at" raw -echo
printf 'AT+CSQ\r' >&3
until_logged "$STATIOND_SYSROOT/var/modem.log" 'TX \x0D\x0A+CSQ: 23,99\x0D\x0A\x0D\x0AOK\x0D\x0A'

exec 4<>"$raw"
stty -F "$raw" raw -echo 460800
printf 'AT\r\n' >&4
until_logged "$STATIOND_SYSROOT/var/modem-raw.log" 'line at 460800 baud, modem at 115200: bytes lost'
stty -F "$raw" 115200
printf 'AT+CPIN?\r\n' >&4
until_logged "$STATIOND_SYSROOT/var/modem-raw.log" 'TX \x0D\x0A+CPIN: READY\x0D\x0A\x0D\x0AOK\x0D\x0A'
echo "modem ok"
