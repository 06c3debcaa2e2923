#!/usr/bin/python3
"""A stand-in for the host's mail program in the e-mail tests.

  sendmail_standin.py --record DIR [--hold] -- ARGS...

ARGS are the mail program's arguments as the station gives them. Each call
records, in a new folder DIR/call-N (N counting from 1; the folder appears
whole once the record is complete): "argv" (the arguments, each followed by
a zero byte), "stdin" (the message read on standard input), "fd4" (what it
read on descriptor 4 up to its end; no file when descriptor 4 was not open)
and "pid". With --hold it then waits until it is killed. Otherwise it relays
the message like a mail client with SMTP AUTH: to the server of "-S
host:port", as the sender of "-f", with the user name and password of
"-au"/"-ap" or else the two lines on descriptor 4, by the method of "-am"
(LOGIN by default), to the recipients among ARGS and, with "-t", those of
the message's To, CC and BCC header lines. It writes its exit status to
DIR/call-N/status and exits with it: 0 sent, 1 the server or the
connection failed, 2 arguments it does not know.
"""

import email
import email.utils
import os
import smtplib
import sys
import time


def read_all(fd):
    chunks = []
    while True:
        data = os.read(fd, 65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def new_record_folder(store):
    n = 1
    while True:
        path = os.path.join(store, "call-%d" % n)
        if not os.path.exists(path):
            try:
                os.mkdir(path + ".part")
                return path
            except FileExistsError:
                pass
        n += 1


def parse(args):
    opts = {"f": None, "S": None, "am": "LOGIN", "au": None, "ap": None, "t": False}
    rcpts = []
    i = 0
    while i < len(args):
        a = args[i]
        if a.startswith("-a") and len(a) >= 3 and a[2] in "mup":
            key = a[1:3]
            if len(a) > 3:
                opts[key] = a[3:]
            else:
                i += 1
                opts[key] = args[i]
        elif a in ("-f", "-S"):
            i += 1
            opts[a[1]] = args[i]
        elif a.startswith("-f") or a.startswith("-S"):
            opts[a[1]] = a[2:]
        elif a == "-t":
            opts["t"] = True
        elif a.startswith("-"):
            return None, None
        elif a:
            rcpts.append(a)
        i += 1
    return opts, rcpts


def main():
    argv = sys.argv[1:]
    store = argv[argv.index("--record") + 1]
    hold = "--hold" in argv[:argv.index("--")]
    args = argv[argv.index("--") + 1:]

    message = sys.stdin.buffer.read()
    try:
        creds = read_all(4)
    except OSError:
        creds = None

    folder = new_record_folder(store)
    part = folder + ".part"
    with open(os.path.join(part, "argv"), "wb") as f:
        f.write(b"".join(os.fsencode(a) + b"\0" for a in args))
    with open(os.path.join(part, "stdin"), "wb") as f:
        f.write(message)
    if creds is not None:
        with open(os.path.join(part, "fd4"), "wb") as f:
            f.write(creds)
    with open(os.path.join(part, "pid"), "w") as f:
        f.write(str(os.getpid()))
    os.rename(part, folder)

    def finish(status):
        with open(os.path.join(folder, "status"), "w") as f:
            f.write(str(status))
        sys.exit(status)

    if hold:
        while True:
            time.sleep(60)

    opts, rcpts = parse(args)
    if opts is None or not opts["S"]:
        finish(2)
    user, password = opts["au"], opts["ap"]
    if user is None or password is None:
        lines = (creds or b"").split(b"\n")
        if len(lines) < 2:
            finish(1)
        user, password = lines[0].decode(), lines[1].decode()
    if opts["t"]:
        headers = email.message_from_bytes(message)
        found = []
        for name in ("to", "cc", "bcc"):
            found += headers.get_all(name, [])
        rcpts += [addr for _, addr in email.utils.getaddresses(found) if addr]

    host, _, port = opts["S"].rpartition(":")
    try:
        with smtplib.SMTP(host, int(port), timeout=20) as smtp:
            smtp.ehlo("station.test")
            smtp.user, smtp.password = user, password
            mechanism = opts["am"].upper()
            smtp.auth(mechanism, getattr(smtp, "auth_" + mechanism.lower()))
            smtp.sendmail(opts["f"] or "", rcpts, message)
    except (smtplib.SMTPException, OSError, ValueError, AttributeError) as e:
        print("sendmail stand-in: %s" % e, file=sys.stderr)
        finish(1)
    finish(0)


if __name__ == "__main__":
    main()
