#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on a free loopback port, for the FTP tests.

Prints "PORT <n>" on standard output once it listens, writes every command
line it receives to --commands (one per line, "DISCONNECT" when a session
ends) and stops when its standard input closes, so it never outlives the
test that started it.

  --home DIR          the user's folder (the FTP root "/")
  --user U --password P --perm PERM   one account (pyftpdlib permission letters)
  --masquerade ADDR   the address that PASV replies name instead of the real one
  --noisy             every reply is multi-line, and its earlier lines name
                      other codes ("150 226 230 257 331 221"); only the final
                      line's code counts
  --refuse-quit       QUIT is answered "500" (the session then ends)
  --no-password       USER with the account's name is answered 230: logged in
                      without PASS
  --refuse CMD        CMD (ALLO, STOR, ...) is answered "550" and not carried
                      out; may be given several times
  --trickle CODE      the reply with that code (220 the greeting, 226 the
                      end of a transfer, ...) never ends: its code, then one
                      byte every 20 ms and no line end, while the client stays
  --read-limit N      a stored file's bytes are taken at N bytes a second
"""

import argparse
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--home", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--perm", default="elradfmw")
    ap.add_argument("--commands", required=True)
    ap.add_argument("--masquerade")
    ap.add_argument("--noisy", action="store_true")
    ap.add_argument("--refuse-quit", action="store_true")
    ap.add_argument("--no-password", action="store_true")
    ap.add_argument("--refuse", action="append", default=[])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--trickle")
    ap.add_argument("--read-limit", type=int, default=0)
    args = ap.parse_args()

    log = open(args.commands, "a", buffering=1, encoding="utf-8", errors="backslashreplace")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            log.write(line + "\n")
            if cmd in args.refuse:
                self.respond("550 Refused for the test.")
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_USER(self, line):
            if args.no_password and not self.authenticated and line == args.user:
                self.username = line
                self.handle_auth_success(args.home, "", "Logged in without a password.")
                return
            super().ftp_USER(line)

        def on_disconnect(self):
            log.write("DISCONNECT\n")

        def trickle(self):
            if not self.connected:
                return
            self.push("x")
            self.ioloop.call_later(0.02, self.trickle, _errback=self.handle_error)

        def respond(self, resp, logfun=None):
            if args.trickle and resp.startswith(args.trickle):
                log.write("TRICKLE %s\n" % args.trickle)
                self.push(args.trickle)
                self.trickle()
                return
            if args.noisy:
                self.push("%s-Lines before the last one carry no status: 150 226 230 257 331 221\r\n" % resp[:3])
            if logfun is None:
                super().respond(resp)
            else:
                super().respond(resp, logfun)

        def ftp_QUIT(self, line):
            if args.refuse_quit:
                self.respond("500 Not now.")
                self.close_when_done()
                return
            super().ftp_QUIT(line)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm=args.perm)
    Handler.authorizer = authorizer
    if args.read_limit:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.read_limit
        Handler.dtp_handler = Throttled
    Handler.banner = "station test server ready"
    # A refused login is answered at once, not after pyftpdlib's 3 s.
    Handler.auth_failed_timeout = 0.05
    if args.masquerade:
        Handler.masquerade_address = args.masquerade

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
