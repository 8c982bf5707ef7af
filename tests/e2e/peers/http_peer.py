#!/usr/bin/env python3
"""HTTP peer of the HTTP client tests: records every request it gets (head and
body, exactly as received) as DIR/req_N.txt and answers by path:

  /echo         the request body back (any method)
  /bytes?n=N    N bytes of a-z; /status?code=C a body "status C"
  /chunked      "hello " in a chunk whose size line is "6 ext", then a 1a chunk
  /slow?ms=M    the answer after M ms; /silent reads the request and says nothing
  /truncated    Content-Length 100, 40 bytes, then the connection ends
  /badchunk     a chunk size line that is no number
  /badlength    Content-Length that is no number, 12 bytes, then close
  /longtype     a Content-Type of 100 characters
  /longheader   a header line of 1500 characters
  /stall        Content-Length 1000, 10 bytes, then silence

Listens on [::]:PORT (IPv4 and IPv6 loopback alike)."""
import argparse
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

counter = 0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, body):
        global counter
        with lock:
            counter += 1
            n = counter
        head = self.requestline + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers.items()) + "\r\n"
        path = os.path.join(self.server.log_dir, f"req_{n}.txt")
        with open(path + ".tmp", "wb") as f:
            f.write(head.encode("latin-1") + body)
        os.rename(path + ".tmp", path)

    def _body(self):
        n = self.headers.get("Content-Length")
        return self.rfile.read(int(n)) if n and n.isdigit() else b""

    def _send(self, code, body, ctype="text/plain", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def _raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def _any(self):
        body = self._body()
        self._record(body)
        url = urlparse(self.path)
        q = parse_qs(url.query)
        p = url.path
        if p == "/echo":
            self._send(200, body, self.headers.get("Content-Type", "application/octet-stream"))
        elif p == "/bytes":
            n = int(q.get("n", ["0"])[0])
            self._send(200, bytes(ord("a") + i % 26 for i in range(n)))
        elif p == "/status":
            code = int(q.get("code", ["200"])[0])
            self._send(code, f"status {code}".encode())
        elif p == "/chunked":
            self._raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
                      b"Connection: close\r\n\r\n6 ext\r\nhello \r\n1a\r\n" + b"abcdefghijklmnopqrstuvwxyz" +
                      b"\r\n0\r\n\r\n")
        elif p == "/slow":
            time.sleep(int(q.get("ms", ["1000"])[0]) / 1000.0)
            self._send(200, b"slow answer")
        elif p == "/silent":
            time.sleep(60)
        elif p == "/truncated":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + b"x" * 40)
        elif p == "/badchunk":
            self._raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      b"zz\r\nabc\r\n0\r\n\r\n")
        elif p == "/badlength":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\nConnection: close\r\n\r\nhello world!")
        elif p == "/longtype":
            self._send(200, b"typed", "t/" + "x" * 98)
        elif p == "/longheader":
            self._send(200, b"long header", extra=[("X-Long", "y" * 1500)])
        elif p == "/stall":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + b"s" * 10)
            time.sleep(60)
        else:
            self._send(404, b"not here")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _any


class Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    os.makedirs(a.log, exist_ok=True)
    srv = Server(("::", a.port), Handler)
    srv.log_dir = a.log
    srv.serve_forever()


if __name__ == "__main__":
    main()
