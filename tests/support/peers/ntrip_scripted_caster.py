#!/usr/bin/env python3
"""A scripted NTRIP caster for the client-side tests: it listens on
loopback, and for every connection waits for the request head, then plays
the steps of its script and closes.

Usage: ntrip_scripted_caster.py LOG_DIR SCRIPT_FILE
SCRIPT_FILE holds a JSON list of scripts, one per connection (the last one
repeats for later connections); a script is a list of steps:
  ["send", TEXT]   TEXT as Latin-1 bytes
  ["sleep", S]     seconds
  ["hold"]         keep the connection until the client closes it
  ["flood", S]     send without end (every byte value, 64 KiB a write) for S
                   seconds, or until the client closes: a hostile caster
  ["repeat", TEXT, S]  send TEXT over and over (as many copies as make
                   about 64 KiB a write) for S seconds, or until the client
                   closes: a caster that keeps sending what it should not
Every byte a connection receives is appended to LOG_DIR/conn-N.bin as it
comes (N from 0); LOG_DIR/conn-N.end is made when the client closed it.
Prints "PORT <n>" once it listens; ends when stdin closes.
"""

import json
import os
import socket
import sys
import threading
import time


def serve(conn, number, log_dir, script):
    received = os.path.join(log_dir, "conn-%d.bin" % number)
    head = threading.Event()
    closed = threading.Event()

    def reader():
        data_so_far = b""
        with open(received, "ab", buffering=0) as out:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    break
                out.write(data)
                data_so_far += data
                if b"\r\n\r\n" in data_so_far:
                    head.set()
        open(os.path.join(log_dir, "conn-%d.end" % number), "w").close()
        head.set()
        closed.set()

    threading.Thread(target=reader, daemon=True).start()
    head.wait()
    try:
        for step in script:
            if step[0] == "send":
                conn.sendall(step[1].encode("latin-1"))
            elif step[0] == "sleep":
                time.sleep(step[1])
            elif step[0] == "hold":
                closed.wait()
            elif step[0] == "flood":
                block = bytes(range(256)) * 256
                until = time.monotonic() + float(step[1])
                while time.monotonic() < until and not closed.is_set():
                    conn.sendall(block)
            elif step[0] == "repeat":
                text = step[1].encode("latin-1")
                block = text * max(1, 65536 // max(1, len(text)))
                until = time.monotonic() + float(step[2])
                while time.monotonic() < until and not closed.is_set():
                    conn.sendall(block)
    except OSError:
        pass
    try:
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    closed.wait(5)
    conn.close()


def main():
    log_dir, script_path = sys.argv[1], sys.argv[2]
    with open(script_path) as f:
        scripts = json.load(f)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    number = 0
    while True:
        conn, _ = listener.accept()
        script = scripts[min(number, len(scripts) - 1)]
        threading.Thread(target=serve, args=(conn, number, log_dir, script), daemon=True).start()
        number += 1


if __name__ == "__main__":
    main()
