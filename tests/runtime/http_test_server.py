#!/usr/bin/python3
"""Loopback HTTP server of the tests (tests/support/http_server.h starts it).

The test program runs under Wine and starts this script itself as a native
Linux process (Wine hands a CreateProcess of an ELF file to the host). Wine
gives back no process handle for such a child, so the test cannot wait for it
or end it; the server therefore ends on its own: on GET /quit, or after
IDLE_SECONDS without a request when the test died before asking.

Usage: http_test_server.py PORT_FILE [--tls CERT KEY]
Writes "PORT CLOSED_PORT\n" to PORT_FILE once it listens (by rename, so the
test never reads half a line); CLOSED_PORT is a loopback port that was free a
moment ago and has nothing listening.

With --tls the server speaks HTTPS with the certificate chain CERT (PEM) and
its key KEY, the leaf for DNS:localhost that the https_ca fixture makes
(tests/support/README.md); the test addresses it as "localhost:PORT/...".

Routes:
  /bytes/N[?last_modified=1]  200, N bytes of body_byte(i); optionally with
                              a Last-Modified of LAST_MODIFIED
  /missing                    404 with a short body
  /cut/N                      200 promising N bytes, sends N // 2, then closes
  /echo...                    200, body: the request path, "\n", the User-Agent
  /text?BYTES                 200, body: BYTES percent-decoded (a file to download)
  /file?PATH                  200, body: the bytes of the local file PATH (percent-decoded);
                              404 when it cannot be read
  /log                        200, body: one line "PATH<TAB>USER-AGENT" per request
                              so far (not counting /log and /quit), oldest first
  /quit                       200, then the server ends
  /u/PARAMS/kelvra/x64/d3d11.dll.md5sum and /u/PARAMS/kelvra/x64/d3d11.dll
                              an update endpoint: PARAMS is "key=value;..."
                              with percent-encoded values: md5 (the md5sum
                              body), lm (its Last-Modified as yyyymmdd, at
                              12:00 GMT), status (the md5sum's status), file
                              (the Linux path of the DLL to serve), dstatus
                              (the DLL's status)
"""

import http.server
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import datetime

IDLE_SECONDS = 120
LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"

last_request = time.monotonic()
request_log = []
request_log_lock = threading.Lock()


def body_byte(i):
    # Not periodic at any chunk size, so a chunk out of place shows.
    return ((i * 2654435761) >> 13) & 0xFF


def body(n):
    return bytes(body_byte(i) for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def handle(self):
        # A client that refuses the certificate ends the handshake: nothing
        # to answer, nothing to report.
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError):
            pass

    def send_body(self, status, data, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def cut(self):
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def do_GET(self):
        global last_request
        last_request = time.monotonic()
        path, _, query = self.path.partition("?")
        if path not in ("/log", "/quit"):
            with request_log_lock:
                request_log.append("%s\t%s" % (self.path, self.headers.get("User-Agent", "")))
        if path.startswith("/bytes/"):
            headers = [("Last-Modified", LAST_MODIFIED)] if "last_modified=1" in query else []
            self.send_body(200, body(int(path[len("/bytes/"):])), headers)
        elif path == "/missing":
            self.send_body(404, b"no such page")
        elif path.startswith("/cut/"):
            n = int(path[len("/cut/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(body(n // 2))
            self.cut()
        elif path.startswith("/echo"):
            agent = self.headers.get("User-Agent", "")
            self.send_body(200, (self.path + "\n" + agent).encode("latin-1"))
        elif path == "/text":
            self.send_body(200, urllib.parse.unquote_to_bytes(query))
        elif path.startswith("/u/") and "/kelvra/x64/" in path:
            self.update_route(path)
        elif path == "/file":
            try:
                with open(urllib.parse.unquote(query), "rb") as f:
                    self.send_body(200, f.read())
            except OSError:
                self.send_body(404, b"no such file")
        elif path == "/log":
            with request_log_lock:
                text = "".join(line + "\n" for line in request_log)
            self.send_body(200, text.encode("latin-1"))
        elif path == "/quit":
            self.send_body(200, b"bye")
            self.wfile.flush()
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self.send_body(400, b"unknown route")


    def update_route(self, path):
        params_text, _, rest = path[len("/u/"):].partition("/kelvra/x64/")
        params = {}
        for pair in params_text.split(";"):
            key, _, value = pair.partition("=")
            if key:
                params[key] = urllib.parse.unquote(value)
        if rest == "d3d11.dll.md5sum":
            headers = []
            if "lm" in params:
                day = datetime.datetime.strptime(params["lm"], "%Y%m%d").replace(hour=12)
                headers.append(("Last-Modified", day.strftime("%a, %d %b %Y %H:%M:%S GMT")))
            status = int(params.get("status", "200"))
            self.send_body(status, params.get("md5", "").encode("latin-1") if status == 200 else b"no", headers)
        elif rest == "d3d11.dll":
            status = int(params.get("dstatus", "200"))
            data = b"no"
            if status == 200:
                with open(params["file"], "rb") as f:
                    data = f.read()
            self.send_body(status, data)
        else:
            self.send_body(404, b"no such file")


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def watch_idle():
    while time.monotonic() - last_request < IDLE_SECONDS:
        time.sleep(1)
    os._exit(0)


def main():
    # Wine's output capture must not wait for this process: keep only stderr.
    devnull = os.open(os.devnull, os.O_RDWR)
    os.dup2(devnull, 0)
    os.dup2(devnull, 1)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port_file = sys.argv[1]
    if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        # Each connection shakes hands on its own thread: a client that
        # refuses the certificate must not hold up the next one.
        context.set_alpn_protocols(["http/1.1"])
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    with open(port_file + ".part", "w") as f:
        f.write("%d %d\n" % (server.server_address[1], closed_port()))
    os.replace(port_file + ".part", port_file)
    threading.Thread(target=watch_idle, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
