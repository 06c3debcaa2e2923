#!/usr/bin/env python3
"""Drives the station's HTTP server with Python's http.client.

Usage: http_client_check.py MODE PORT [ARGS...]
  keepalive PORT N          N requests of every served method on one connection
  parallel PORT THREADS N   THREADS connections at once, N requests each
  churn PORT N              N connections one after the other, one request each
  big PORT SIZE             a POST of SIZE bytes, then a large answer
  headers PORT              header names in odd case reach the handler

The server under test answers /echo with "METHOD TARGET\\n" and the body,
/len with "LENGTH:SUM" (SUM: byte sum modulo 2**32, hex), /big with a
pattern body, /header with the value of "X-Station-Test". Prints "ok ..."
and exits 0 when every answer was right, else prints the fault and exits 1.
"""
import http.client
import sys
import threading

HOST = "127.0.0.1"


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def request(conn, method, target, body=None, headers=None):
    conn.request(method, target, body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    length = resp.getheader("Content-Length")
    if length is None or int(length) != len(data):
        fail("%s %s: Content-Length %r for %d bytes" % (method, target, length, len(data)))
    return resp.status, data


def check_echo(conn, method, target, body):
    status, data = request(conn, method, target, body)
    want = ("%s %s\n" % (method, target)).encode() + (body or b"")
    if status != 200 or data != want:
        fail("%s %s: %d %r" % (method, target, status, data[:80]))


def keepalive(port, n):
    conn = http.client.HTTPConnection(HOST, port, timeout=20)
    methods = ["GET", "POST", "PUT", "PATCH", "DELETE"]
    for i in range(n):
        method = methods[i % len(methods)]
        body = None if method == "GET" else ("body %d " % i).encode() * (i + 1)
        check_echo(conn, method, "/echo", body)
    status, data = request(conn, "GET", "/no/such/path")
    if status != 404 or b"404 Not Found" not in data:
        fail("404: %d %r" % (status, data))
    status, data = request(conn, "OPTIONS", "/echo")
    if status != 200 or data != b"":
        fail("preflight: %d %r" % (status, data))
    conn.close()
    print("ok keepalive %d" % n)


def parallel(port, threads, n):
    faults = []

    def worker(k):
        try:
            conn = http.client.HTTPConnection(HOST, port, timeout=20)
            for i in range(n):
                check_echo(conn, "POST", "/echo", b"x" * (k * 100 + i))
            conn.close()
        except BaseException as e:  # noqa: BLE001 - report whatever went wrong
            faults.append("%d: %r" % (k, e))

    workers = [threading.Thread(target=worker, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if faults:
        fail("; ".join(faults))
    print("ok parallel %d" % (threads * n))


def churn(port, n):
    for i in range(n):
        conn = http.client.HTTPConnection(HOST, port, timeout=20)
        check_echo(conn, "GET", "/echo", None)
        conn.close()
    print("ok churn %d" % n)


def big(port, size):
    body = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(size))
    conn = http.client.HTTPConnection(HOST, port, timeout=60)
    status, data = request(conn, "POST", "/len", body)
    want = "%d:%x" % (size, sum(body) & 0xFFFFFFFF)
    if status != 200 or data.decode() != want:
        fail("len: %d %r, want %s" % (status, data, want))
    status, data = request(conn, "GET", "/big")
    if status != 200 or len(data) != 2000000 or data != bytes(i % 251 for i in range(2000000)):
        fail("big: %d, %d bytes" % (status, len(data)))
    conn.close()
    print("ok big %d" % size)


def headers(port):
    conn = http.client.HTTPConnection(HOST, port, timeout=20)
    status, data = request(conn, "GET", "/header", headers={"x-STATION-test": "abc"})
    if status != 200 or data != b" abc":
        fail("header: %d %r" % (status, data))
    print("ok headers")


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    args = [int(a) for a in sys.argv[3:]]
    {"keepalive": keepalive, "parallel": parallel, "churn": churn, "big": big, "headers": headers}[mode](port, *args)


if __name__ == "__main__":
    main()
