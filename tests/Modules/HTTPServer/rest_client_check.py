#!/usr/bin/env python3
"""Drives the station's REST API with Python's http.client.

Usage: rest_client_check.py MODE PORT KEY
  test1    two requests for the 5,000,000-byte test body on one connection
  alias    the hello page through its alias, and the device info through its
           alias, with the key; then the same paths without it (401)
Prints "ok ..." and exits 0 when every answer was right, else prints the
fault and exits 1.
"""
import http.client
import json
import sys

HOST = "127.0.0.1"


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def get(conn, method, target, key):
    headers = {"Authorization": "Bearer " + key} if key else {}
    conn.request(method, target, headers=headers)
    resp = conn.getresponse()
    data = resp.read()
    length = resp.getheader("Content-Length")
    if length is None or int(length) != len(data):
        fail("%s %s: Content-Length %r for %d bytes" % (method, target, length, len(data)))
    return resp, data


def test1(port, key):
    conn = http.client.HTTPConnection(HOST, port, timeout=60)
    want = b"\x01" * 5000000
    for i in range(2):
        resp, data = get(conn, "GET", "/T820ProAPI/app/v1/test/test1", key)
        if resp.status != 200 or data != want:
            fail("test1 #%d: %d, %d bytes" % (i, resp.status, len(data)))
    print("ok test1")


def alias(port, key):
    conn = http.client.HTTPConnection(HOST, port, timeout=20)
    resp, data = get(conn, "POST", "/T820ProAPI/app/v1/hello", key)
    text = data.decode()
    if resp.status != 200 or not text.startswith("<html>Hello T820Pro!<br>POST /T820ProAPI/app/v1/hello HTTP/1.1\r\n"):
        fail("hello alias: %d %r" % (resp.status, text[:100]))
    if key in text or "Authorization: ******" not in text:
        fail("hello alias shows the key: %r" % text)
    resp, data = get(conn, "GET", "/T820ProAPI/app/v1/DeviceInfo/Get", key)
    info = json.loads(data)
    if resp.status != 200 or list(info)[0] != "SN" or resp.getheader("Access-Control-Allow-Headers") != "*":
        fail("device info alias: %d %r" % (resp.status, data))
    for target in ("/T820ProAPI/app/v1/hello", "/T820ProAPI/app/v1/DeviceInfo/Get"):
        resp, data = get(conn, "GET", target, "")
        if resp.status != 401 or resp.getheader("WWW-Authenticate") != "Bearer" or data:
            fail("%s without key: %d %r" % (target, resp.status, data))
    print("ok alias")


if __name__ == "__main__":
    modes = {"test1": test1, "alias": alias}
    modes[sys.argv[1]](int(sys.argv[2]), sys.argv[3])
