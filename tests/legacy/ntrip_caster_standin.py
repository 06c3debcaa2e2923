#!/usr/bin/python3
"""A caster stand-in for the upload tests, on a free loopback port.

Prints "PORT <n>" once it listens. Connection k (counting from 1) is
answered by entry k of the script (the last entry for every later one): a
JSON list of objects
  {"reply": text sent once the request header (up to CR LF CR LF) is in,
   "close_after": data bytes taken after the header before the stand-in
                  closes the connection (0: right after the reply;
                  absent or negative: only when the uploader closes)}
Everything the uploader sends on connection k is appended, as it arrives,
to STORE/conn-k. Stops when its standard input closes, so it never
outlives the test.

  --store DIR  --script FILE
"""

import argparse
import json
import os
import socket
import sys
import threading


def serve(conn, number, entry, store):
    path = os.path.join(store, "conn-%d" % number)
    open(path, "wb").close()
    reply = entry.get("reply", "").encode("latin-1")
    close_after = entry.get("close_after", -1)
    got = b""
    answered = False
    after = 0
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            with open(path, "ab") as f:
                f.write(data)
            if not answered:
                got += data
                end = got.find(b"\r\n\r\n")
                if end < 0:
                    continue
                answered = True
                after = len(got) - end - 4
                if reply:
                    conn.sendall(reply)
            else:
                after += len(data)
            if close_after is not None and 0 <= close_after <= after:
                break
    except OSError:
        pass
    conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--store", required=True)
    ap.add_argument("--script", required=True)
    args = ap.parse_args()
    with open(args.script) as f:
        script = json.load(f)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        entry = script[min(number, len(script)) - 1]
        threading.Thread(target=serve, args=(conn, number, entry, args.store), daemon=True).start()


if __name__ == "__main__":
    main()
