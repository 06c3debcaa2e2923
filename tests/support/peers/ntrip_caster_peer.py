#!/usr/bin/env python3
"""A minimal NTRIP caster for the upload tests, built on Python's own HTTP
code: it takes one source on loopback, answers its login and writes the
stream it receives to a file.

Usage: ntrip_caster_peer.py OUT_FILE REQUEST_FILE
Prints "PORT <n>" once it listens. The request head goes to REQUEST_FILE.
An NTRIP 1.0 source ("SOURCE ...") is answered "ICY 200 OK" and its bytes
are written as they come. An NTRIP 2.0 source ("POST ... HTTP/1.1") is
parsed by http.client's header parser, answered "HTTP/1.1 200 OK", and its
body is decoded by http.client's chunked reader, so a body that is not
proper HTTP chunks ends the stream with "BROKEN <reason>" appended to
REQUEST_FILE. Ends when the source disconnects or stdin closes.
"""

import http.client
import os
import io
import socket
import sys
import threading


class Prefixed(io.RawIOBase):
    """A status line and headers in front of the live socket, so that
    http.client's response reader decodes the request body's chunks."""

    def __init__(self, head, sock):
        self.head = head
        self.sock = sock

    def readable(self):
        return True

    def readinto(self, b):
        if self.head:
            n = min(len(b), len(self.head))
            b[:n] = self.head[:n]
            self.head = self.head[n:]
            return n
        data = self.sock.recv(len(b))
        b[: len(data)] = data
        return len(data)


class FakeSock:
    def __init__(self, raw):
        self.raw = raw

    def makefile(self, mode):
        return io.BufferedReader(self.raw)


def main():
    out_path, request_path = sys.argv[1], sys.argv[2]
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(1)
        if not data:
            return
        head += data
    with open(request_path, "wb") as f:
        f.write(head)
    out = open(out_path, "wb", buffering=0)
    if head.startswith(b"SOURCE "):
        conn.sendall(b"ICY 200 OK\r\n")
        while True:
            data = conn.recv(65536)
            if not data:
                return
            out.write(data)
    headers = http.client.parse_headers(io.BytesIO(head.split(b"\r\n", 1)[1]))
    if headers.get("Transfer-Encoding", "").lower() != "chunked":
        with open(request_path, "ab") as f:
            f.write(b"BROKEN not chunked")
        return
    conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
    response = http.client.HTTPResponse(
        FakeSock(Prefixed(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", conn)))
    response.begin()
    try:
        while True:
            data = response.read1(65536)
            if not data:
                return
            out.write(data)
    except (http.client.IncompleteRead, ValueError) as e:
        # A source that disconnects between chunks ends here too: only
        # bytes left over inside a chunk make it broken.
        if getattr(e, "partial", b""):
            with open(request_path, "ab") as f:
                f.write(b"BROKEN " + repr(e).encode())


if __name__ == "__main__":
    main()
