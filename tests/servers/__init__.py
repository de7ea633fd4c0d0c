"""Loopback test servers for qel's network tests: a private Dovecot (IMAP over TLS, submission)
with an aiosmtpd sink, scripted fault servers and an HTTPS echo server, all on 127.0.0.1 and ::1,
with a test CA made at start. See tests/README.md."""
from .stack import TestServers  # noqa: F401
