#!/usr/bin/python3
"""Loopback HTTPS stand-in for the maker's update site and hosted feedback form.

Usage: update_stub.py WORKDIR

Makes a test CA and a server certificate for 127.0.0.1 in WORKDIR (clients trust WORKDIR/ca.pem
through SSL_CERT_FILE), listens on a free port of 127.0.0.1 and prints "PORT <n>" when ready.

GET /<name> answers with the bytes of WORKDIR/site/<name> (404 when there is no such file); a
file WORKDIR/site/<name>.status holding a number replaces the status (the body stays), and one
WORKDIR/site/<name>.delay holding a number of seconds holds the answer back that long.
POST to any path answers with the status in WORKDIR/form_status (200 when absent) and an empty
body. Every request is appended to WORKDIR/requests.log as one JSON line:
{"method", "path", "content_type", "body", "form"}.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stub_tls import make_certificates  # noqa: E402

WORKDIR = sys.argv[1]
SITE = os.path.join(WORKDIR, "site")
_lock = threading.Lock()


def read_text(path, default=None):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=""):
        with _lock:
            with open(os.path.join(WORKDIR, "requests.log"), "a") as log:
                log.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "content_type": self.headers.get("Content-Type"),
                    "body": body,
                    "form": urllib.parse.parse_qsl(body, keep_blank_values=True),
                }) + "\n")

    def do_GET(self):
        self.record()
        name = urllib.parse.urlsplit(self.path).path.lstrip("/")
        if not name or "/" in name or name.startswith("."):
            return self.reply(404, b"not found")
        try:
            with open(os.path.join(SITE, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.reply(404, b"not found")
        status = int(read_text(os.path.join(SITE, name + ".status"), "200"))
        time.sleep(float(read_text(os.path.join(SITE, name + ".delay"), "0")))
        self.reply(status, data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        self.record(body)
        self.reply(int(read_text(os.path.join(WORKDIR, "form_status"), "200")), b"")

    def reply(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    os.makedirs(SITE, exist_ok=True)
    make_certificates(WORKDIR)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORKDIR, "server.pem"), os.path.join(WORKDIR, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
