"""What qel's JSON says came: a sync tells the mail that arrived since the last sync from older
messages it filled in below the cache, and a read names the kind of body it gives (an HTML page or
text), so that a caller never guesses either."""
import imaplib
import json
import ssl
import time

import pytest

from test_send import deliver_to_alice, write_config


@pytest.fixture
def alice(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env)
    qel.env.update(trusted_env)
    return qel


def ok_json(result):
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def message(n):
    return (f"From: Sender {n} <s{n}@example.test>\r\nTo: alice@example.test\r\nSubject: number {n}\r\n"
            f"Message-ID: <n{n}.{time.time_ns()}@example.test>\r\n\r\nbody {n}\r\n").encode()


def counts(stats):
    """(new, arrived, backfilled) of the folder and of the run, which must agree."""
    [folder] = stats["folders"]
    mine = (folder["new_headers"], folder["arrived_headers"], folder["backfilled_headers"])
    assert mine == (stats["total_new_headers"], stats["total_arrived_headers"], stats["total_backfilled_headers"])
    assert mine[0] == mine[1] + mine[2]
    return mine


def test_a_sync_tells_arrived_mail_from_older_mail_filled_in(alice, test_servers):
    folder = f"Arrivals{time.time_ns()}"
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(test_servers.env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        assert imap.create(folder)[0] == "OK"
        for n in range(1, 31):
            assert imap.append(folder, "()", None, message(n))[0] == "OK"

        def sync(*args):
            return counts(ok_json(alice.run("sync", "-f", folder, "--json", *args)))

        # A first look at the folder: every message is news.
        assert sync("-n", "10") == (10, 10, 0)
        # The window's manual sync with nothing new: older messages only, never called new.
        assert sync("--fill-missing", "-n", "5") == (5, 0, 5)
        assert sync("--fill-missing", "-n", "5") == (5, 0, 5)
        # Two messages arrive: the same sync finds them first, then fills in below.
        for n in (31, 32):
            assert imap.append(folder, "()", None, message(n))[0] == "OK"
        assert sync("--fill-missing", "-n", "5") == (5, 2, 3)
        # A window with nothing new says so, and one more message arriving is the only news.
        assert sync("-n", "10") == (0, 0, 0)
        assert imap.append(folder, "()", None, message(33))[0] == "OK"
        assert sync("-n", "10") == (1, 1, 0)
        imap.delete(folder)


HTML_OF_FEW_TAGS = ("<b>Bold news</b> <font color=red>in red</font><center><img src=\"https://x.example/a.png\">"
                    "</center>")


def mime(subject, content_type, body):
    return (f"From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Message-ID: <{time.time_ns()}@example.test>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: {content_type}; charset=utf-8\r\n\r\n{body}\r\n").encode()


def test_a_read_names_the_kind_of_its_body(alice, test_servers):
    stamp = time.time_ns()
    page = deliver_to_alice(test_servers, mime(f"Page {stamp}", "text/html", HTML_OF_FEW_TAGS))
    text = deliver_to_alice(test_servers, mime(f"Text {stamp}", "text/plain", "Write <br> for a line break."))
    for uid, with_html, kind, shown in [
        (page, True, "text/html", "<b>Bold news</b>"),
        (page, False, "text/plain", "Bold news"),
        (text, True, "text/plain", "Write <br> for a line break."),
        (text, False, "text/plain", "Write <br> for a line break."),
    ]:
        record = ok_json(alice.run("read", str(uid), "--json", *(["--html"] if with_html else [])))
        assert record["body_type"] == kind, (uid, with_html, record)
        assert shown in record["body"]
        assert "body_html" not in record  # the keys callers read stay as they were
        assert list(record)[list(record).index("body") + 1] == "body_type"


def test_the_demo_says_the_same(qel):
    assert qel.run("welcome").returncode == 0
    assert ok_json(qel.run("read", "1", "--html", "--json"))["body_type"] == "text/html"
    assert ok_json(qel.run("read", "1", "--json"))["body_type"] == "text/plain"
    # The demo's mailbox receives no mail: a window is a first look, filling in brings older mail.
    assert counts(ok_json(qel.run("sync", "--json"))) == (3, 3, 0)
    assert counts(ok_json(qel.run("sync", "--fill-missing", "--json"))) == (3, 0, 3)
