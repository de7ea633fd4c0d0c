#!/usr/bin/python3
"""Loopback HTTPS stand-in for the identity platform's device-code and token endpoints.

Usage: identity_stub.py WORKDIR

Makes a test CA and a server certificate for 127.0.0.1 in WORKDIR (clients trust WORKDIR/ca.pem
through SSL_CERT_FILE), listens on a free port of 127.0.0.1 and prints "PORT <n>" when ready.

Replies are scripted per tenant, so tests can share one server: a POST to
/<tenant>/oauth2/v2.0/<devicecode|token> answers with the next reply listed under that endpoint
name in WORKDIR/<tenant>.json; the last reply repeats. A reply is {"status": 200, "json": {...}}
or {"status": 400, "body": "raw text"}. Every request is appended to WORKDIR/<tenant>.log as one
JSON line: {"endpoint", "content_type", "body", "form"}.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stub_tls import make_certificates  # noqa: E402

WORKDIR = sys.argv[1]
_counters = {}
_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        parts = self.path.split("/")
        # ['', tenant, 'oauth2', 'v2.0', endpoint]
        if len(parts) != 5 or parts[2:4] != ["oauth2", "v2.0"] or "/" in parts[1] or parts[1] in ("", ".", ".."):
            return self.reply(404, "not found")
        tenant, endpoint = parts[1], parts[4]
        with _lock:
            with open(os.path.join(WORKDIR, tenant + ".log"), "a") as log:
                log.write(json.dumps({
                    "endpoint": endpoint,
                    "content_type": self.headers.get("Content-Type"),
                    "body": body,
                    "form": urllib.parse.parse_qsl(body, keep_blank_values=True),
                }) + "\n")
            try:
                with open(os.path.join(WORKDIR, tenant + ".json")) as f:
                    replies = json.load(f).get(endpoint, [])
            except OSError:
                replies = []
            index = _counters.get((tenant, endpoint), 0)
            _counters[(tenant, endpoint)] = index + 1
        if not replies:
            return self.reply(404, "no script")
        step = replies[min(index, len(replies) - 1)]
        if "json" in step:
            self.reply(step.get("status", 200), json.dumps(step["json"]), "application/json")
        else:
            self.reply(step.get("status", 200), step.get("body", ""), "text/plain")

    def reply(self, status, text, content_type="text/plain"):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    make_certificates(WORKDIR)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORKDIR, "server.pem"), os.path.join(WORKDIR, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
