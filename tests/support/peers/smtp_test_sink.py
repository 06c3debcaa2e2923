#!/usr/bin/python3
"""An SMTP sink (aiosmtpd) on a free loopback port, for the e-mail tests.

Accepts mail only after AUTH with the one account given (LOGIN or PLAIN,
without TLS: the traffic never leaves loopback). Prints "PORT <n>" on
standard output once it listens, stores every accepted message in a folder
of its own under --store ("mail-1", "mail-2", ...: files "login" and
"mechanism" of its AUTH, "mail_from", "rcpt_tos" (one address a line) and
"content", the bytes as received), and stops when its standard input
closes, so it never outlives the test that started it.

  --store DIR  --user U  --password-file FILE (the password, its whole
  content: kept off the command line, which the tests scan for it)
"""

import argparse
import asyncio
import os
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--store", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password-file", required=True)
    args = ap.parse_args()
    with open(args.password_file, "rb") as f:
        password = f.read()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == password)
        session.station_mechanism = mechanism
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    class Handler:
        count = 0

        async def handle_DATA(self, server, session, envelope):
            Handler.count += 1
            folder = os.path.join(args.store, "mail-%d" % Handler.count)
            os.makedirs(folder + ".part")
            files = {
                "login": session.auth_data.login if session.auth_data else b"",
                "mechanism": getattr(session, "station_mechanism", "").encode(),
                "mail_from": envelope.mail_from.encode(),
                "rcpt_tos": "".join(r + "\n" for r in envelope.rcpt_tos).encode(),
                "content": envelope.original_content or b"",
            }
            for name, data in files.items():
                with open(os.path.join(folder + ".part", name), "wb") as f:
                    f.write(data)
            os.rename(folder + ".part", folder)  # complete, or not there
            return "250 OK"

    def factory():
        return SMTP(Handler(), hostname="sink.test", authenticator=authenticator,
                    auth_required=True, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
