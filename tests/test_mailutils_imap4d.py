"""qel against a real GNU Mailutils imap4d (a private instance, tests/servers/other_imap.py; skipped
where imap4d is not installed), on what that server answers differently:
- `UID SEARCH UID n` names the message with sequence number n, not UID n: qel's checks that a
  message is still there (delete, read, flag, sync --uid, sync --refresh-flags) must keep a
  present message whose UID is not its sequence number;
- the headers come from mbox files: every synced row has the message's subject, sender and
  Message-ID.

The folder's first messages are expunged, so that no UID equals its message's sequence number.
"""
import imaplib
import json
import pathlib
import re
import shutil
import sqlite3
import ssl
import tempfile

import pytest

from servers import other_imap

pytestmark = pytest.mark.skipif(other_imap.missing("mailutils") is not None,
                                reason=f"GNU Mailutils imap4d: {other_imap.missing('mailutils')}")

FOLDER = "Work"
# (header block, subject as qel stores it, sender address, Message-ID or "")
MESSAGES = [
    ("From: Ann <ann@example.test>\r\nSubject: plain one\r\nMessage-ID: <one@example.test>\r\n",
     "plain one", "ann@example.test", "<one@example.test>"),
    ("From: Bo <bo@example.test>\r\nSubject: a subject\r\n folded over two lines\r\n"
     "Message-ID: <two@example.test>\r\n",
     "a subject folded over two lines", "bo@example.test", "<two@example.test>"),
    ("from: cy@example.test\r\nsubject: =?utf-8?q?caf=C3=A9_menu?=\r\nmessage-id: <three@example.test>\r\n",
     "caf\u00e9 menu", "cy@example.test", "<three@example.test>"),
    ("From: \"Dee, D.\" <dee@example.test>\r\nSubject: no message id\r\n",
     "no message id", "dee@example.test", ""),
    ("From: Eve <eve@example.test>\r\nSubject: last one\r\nMessage-ID: <five@example.test>\r\n",
     "last one", "eve@example.test", "<five@example.test>"),
]
EXPUNGED_FIRST = 3  # messages appended and expunged before MESSAGES


class Imap4d:
    def __init__(self, server, ca_file):
        self.server = server
        self.context = ssl.create_default_context(cafile=ca_file)

    def session(self):
        imap = imaplib.IMAP4_SSL("localhost", self.server.port, ssl_context=self.context)
        imap.login(self.server.user, self.server.password)
        return imap

    def fill(self):
        with self.session() as imap:
            assert imap.create(FOLDER)[0] == "OK"
            for i in range(EXPUNGED_FIRST):
                assert imap.append(FOLDER, None, None, f"Subject: gone {i}\r\n\r\nx\r\n".encode())[0] == "OK"
            for i, (head, *_) in enumerate(MESSAGES):
                raw = f"{head}Date: Tue, 05 Mar 2024 10:{i:02d}:00 +0000\r\n\r\nbody {i}\r\n".encode()
                assert imap.append(FOLDER, None, None, raw)[0] == "OK"
            assert imap.select(FOLDER)[0] == "OK"
            assert imap.store(f"1:{EXPUNGED_FIRST}", "+FLAGS.SILENT", "(\\Deleted)")[0] == "OK"
            assert imap.expunge()[0] == "OK"

    def state(self, folder):
        """UID -> (Message-ID, flags) of the folder's messages."""
        with self.session() as imap:
            assert imap.select(folder, readonly=True)[0] == "OK"
            typ, data = imap.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
            out = {}
            for item in data:
                if isinstance(item, tuple):
                    uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
                    flags = re.search(rb"FLAGS \(([^)]*)\)", item[0]).group(1).decode()
                    out[uid] = (item[1].decode().partition(":")[2].strip(), flags)
            return out


@pytest.fixture(scope="module")
def imap4d(test_servers):
    base = pathlib.Path(tempfile.mkdtemp(prefix="qel-mailutils-"))
    base.chmod(0o755)
    server = other_imap.start_server("mailutils", base / "mailutils", test_servers.env["QEL_TEST_CERT_DIR"])
    try:
        filled = Imap4d(server, test_servers.env["QEL_TEST_CA_FILE"])
        filled.fill()
        yield filled
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def carol(qel, imap4d, trusted_env):
    return qel.use_account("carol", "localhost", imap4d.server.port, imap4d.server.user, imap4d.server.password,
                           trusted_env)


def ok(result):
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def rows(qel, folder):
    db = sqlite3.connect(next((qel.home / "cache").glob("*/cache.db")))
    try:
        return {uid: rest for uid, *rest in db.execute(
            "SELECT uid, subject, sender, sender_email, message_id FROM emails WHERE folder_name = ?", (folder,))}
    finally:
        db.close()


def test_synced_rows_have_the_headers_of_the_mbox_messages(carol, imap4d):
    server = imap4d.state(FOLDER)
    ok(carol.run("sync", "-f", FOLDER, "-n", "50"))
    ok(carol.run("sync", "-f", FOLDER, "-n", "50", "--headers-only"))  # the re-sync, by its change mark
    cached = rows(carol, FOLDER)
    assert sorted(cached) == sorted(server)
    for _, subject, address, message_id in MESSAGES:
        if message_id and message_id not in {m for m, _ in server.values()}:
            continue  # deleted by the other test
        row = [r for r in cached.values() if r[0] == subject]
        assert len(row) == 1, (subject, cached)
        assert row[0][2] == address, (subject, row)
        # A message without one gets a Message-ID of qel's own.
        assert row[0][3] == message_id if message_id else row[0][3].startswith("<synthesized."), (subject, row)


def test_present_messages_stay_present(carol, imap4d):
    """Every check of a UID the folder has, where no UID is its message's sequence number."""
    server = imap4d.state(FOLDER)
    first, last = min(server), max(server)
    assert all(uid != number for number, uid in enumerate(sorted(server), 1))
    ok(carol.run("sync", "-f", FOLDER, "-n", "50"))

    for uid in (first, last):
        ok(carol.run("sync", "-f", FOLDER, "--uid", str(uid)))
        assert uid in rows(carol, FOLDER)
    ok(carol.run("sync", "-f", FOLDER, "--refresh-flags"))
    assert sorted(rows(carol, FOLDER)) == sorted(server)

    for uid in (first, last):
        shown = json.loads(ok(carol.run("read", str(uid), "-f", FOLDER, "--json")))
        assert shown["subject"] == rows(carol, FOLDER)[uid][0]
        ok(carol.run("flag", str(uid), "-f", FOLDER, "--star", "-y"))
        assert "\\Flagged" in imap4d.state(FOLDER)[uid][1]
    assert sorted(rows(carol, FOLDER)) == sorted(server)

    deleted = ok(carol.run("delete", str(last), "-f", FOLDER, "-y"))
    assert "successfully deleted" in deleted
    assert sorted(imap4d.state(FOLDER)) == sorted(server)[:-1]
    assert server[last][0] in {m for m, _ in imap4d.state("Trash").values()}
    assert sorted(rows(carol, FOLDER)) == sorted(server)[:-1]
