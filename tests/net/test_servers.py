"""The loopback test servers themselves: what later network tests rely on."""
import base64
import imaplib
import json
import os
import smtplib
import ssl
import time

import pytest

from servers import TestServers
from servers.mail import _alive


def tls_context(servers):
    return ssl.create_default_context(cafile=servers.env["QEL_TEST_CA_FILE"])


def wait_for(predicate, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return predicate()


@pytest.mark.parametrize("host", ["127.0.0.1", "::1", "localhost"])
def test_imap_over_tls_lists_special_use_folders(test_servers, host):
    port = int(test_servers.env["QEL_TEST_IMAPS_PORT"])
    with imaplib.IMAP4_SSL(host, port, ssl_context=tls_context(test_servers)) as imap:
        imap.login("alice@example.test", "alice-pw")
        typ, lines = imap.list()
        assert typ == "OK"
        listing = b"\n".join(lines).decode()
        for flag in ("\\Sent", "\\Trash", "\\Junk", "\\Drafts", "\\Archive"):
            assert flag in listing


def test_imap_xoauth2_with_the_fixed_token(test_servers):
    port = int(test_servers.env["QEL_TEST_IMAPS_PORT"])
    with imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=tls_context(test_servers)) as imap:
        blob = "user=alice@example.test\x01auth=Bearer alice-token\x01\x01".encode()
        typ, _ = imap.authenticate("XOAUTH2", lambda _: blob)
        assert typ == "OK"


def test_submission_delivers_into_the_recipients_inbox(test_servers):
    marker = f"delivery-{time.time_ns()}"
    with smtplib.SMTP("127.0.0.1", int(test_servers.env["QEL_TEST_SUBMISSION_PORT"])) as smtp:
        smtp.starttls(context=tls_context(test_servers))
        smtp.login("alice@example.test", "alice-pw")
        smtp.sendmail("alice@example.test", ["bob@example.test"],
                      f"Subject: {marker}\r\n\r\nhello\r\n")
    captured = wait_for(lambda: [m for m, raw in test_servers.mail.captured() if marker.encode() in raw])
    assert captured and captured[0]["rcpt_tos"] == ["bob@example.test"]
    port = int(test_servers.env["QEL_TEST_IMAPS_PORT"])

    def in_inbox():
        with imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=tls_context(test_servers)) as imap:
            imap.login("bob@example.test", "bob-pw")
            imap.select("INBOX")
            typ, data = imap.search(None, "SUBJECT", marker)
            return typ == "OK" and data[0].split()
    assert wait_for(in_inbox)


def test_implicit_tls_submission_on_port_465(test_servers):
    host = test_servers.env["QEL_TEST_SMTPS465_HOST"]
    with smtplib.SMTP_SSL(host, 465, context=tls_context(test_servers)) as smtp:
        smtp.login("alice@example.test", "alice-pw")
        assert smtp.noop()[0] == 250


def test_strict_port_refuses_auth_before_starttls(test_servers):
    with smtplib.SMTP("127.0.0.1", int(test_servers.env["QEL_TEST_STRICT_STARTTLS_PORT"])) as smtp:
        smtp.ehlo()
        code, _ = smtp.docmd("AUTH", "PLAIN " + base64.b64encode(b"\0alice@example.test\0alice-pw").decode())
        assert code == 530


def test_stop_ends_every_process():
    servers = TestServers().start()
    master = int((servers.dir / "run/master.pid").read_text().split()[0])
    pids = [master, servers.mail._sink.pid, servers._scripted.pid]
    assert all(_alive(p) for p in pids)
    servers.stop()
    assert not any(_alive(p) for p in pids)
    assert not servers.dir.exists()
