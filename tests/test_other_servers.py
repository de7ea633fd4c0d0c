"""qel against the layout of servers other than the default Dovecot: the second instance of the
test servers, whose personal namespace is "INBOX." with "." between levels and which offers
neither SPECIAL-USE, LITERAL+ nor MOVE; and certificate failures that fall back to the cache.

The module works on bob's account of that instance, filled once by the module fixture.
"""
import imaplib
import json
import re
import ssl

import pytest

MESSAGE = ("From: {sender}\r\n"
           "To: bob@example.test\r\n"
           "Subject: {subject}\r\n"
           "Date: Tue, 05 Mar 2024 10:{minute:02d}:00 +0000\r\n"
           "Message-ID: <{subject}@example.test>\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
           "Hello from {subject}\r\n")

BOOKS = "INBOX.B\u00fccher"
BOOKS_WIRE = "INBOX.B&APw-cher"
JOERG = "J\u00f6rg M\u00fcller <joerg@example.test>"

# folder (as the server lists it) -> subjects of the messages in it
CONTENT = {
    "INBOX": ["active-one"],
    "INBOX.Sent": ["sent-one"],
    "INBOX.Trash": ["deleted-one"],
    "INBOX.Spam": ["spam-one"],
    "INBOX.Projects": ["project-one"],
    "INBOX.Projects.Trash": ["project-trash-one"],
    BOOKS_WIRE: ["book-one", "book-two"],
}


class FlatServer:
    def __init__(self, servers):
        self.port = int(servers.env["QEL_TEST_FLAT_IMAPS_PORT"])
        self.context = ssl.create_default_context(cafile=servers.env["QEL_TEST_CA_FILE"])
        self.uids = {}  # subject -> uid

    def session(self):
        imap = imaplib.IMAP4_SSL("127.0.0.1", self.port, ssl_context=self.context)
        imap.login("bob@example.test", "bob-pw")
        return imap

    def fill(self):
        with self.session() as imap:
            minute = 0
            for folder, subjects in CONTENT.items():
                if folder != "INBOX":
                    assert imap.create(folder)[0] == "OK", folder
                for subject in subjects:
                    minute += 1
                    sender = JOERG if subject.startswith("book") else "Ann <ann@example.test>"
                    text = MESSAGE.format(sender=sender, subject=subject, minute=minute).encode()
                    typ, data = imap.append(folder, "()", None, text)
                    assert typ == "OK"
                    self.uids[subject] = int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1))

    def subjects(self, folder):
        with self.session() as imap:
            assert imap.select(folder, readonly=True)[0] == "OK"
            typ, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            return sorted(part[1].decode().split(":", 1)[1].strip() for part in data if isinstance(part, tuple))


@pytest.fixture(scope="module")
def flat(test_servers):
    server = FlatServer(test_servers)
    server.fill()
    return server


@pytest.fixture
def bob(qel, test_servers, trusted_env, flat):
    return qel.use_account("work", "127.0.0.1", flat.port, "bob@example.test", "bob-pw", trusted_env)


def ok(result):
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_a_folder_opens_by_the_name_folders_shows(bob, flat):
    assert BOOKS in ok(bob.run("folders")).splitlines()
    one, two = flat.uids["book-one"], flat.uids["book-two"]

    for typed in (BOOKS, BOOKS_WIRE):  # as shown, and as the server writes it
        listed = ok(bob.run("list", "-f", typed))
        assert f"Folder:  {BOOKS}\n" in listed
        assert "book-one" in listed and "book-two" in listed
    assert f"Folder:  {BOOKS}\n" in ok(bob.run("list", "-f", BOOKS, "-O"))

    assert "Hello from book-one" in ok(bob.run("read", str(one), "-f", BOOKS))
    flagged = ok(bob.run("flag", str(one), "-f", BOOKS, "--star", "-y"))
    assert f"in folder {BOOKS} were successfully" in flagged
    senders = ok(bob.run("senders", "-f", BOOKS))
    assert f"Folder:  {BOOKS}\n" in senders and "joerg@example.test" in senders
    assert BOOKS in ok(bob.run("sync", "-f", BOOKS))
    conversations = ok(bob.run("conversations", "-f", BOOKS, "-O"))
    assert f"Conversations: folder '{BOOKS}'" in conversations

    # Non-ASCII search over synchronising literals (no LITERAL+), online and from the cache.
    for offline in ([], ["-O"]):
        found = json.loads(ok(bob.run("search", "-f", BOOKS, "--sender", "J\u00f6rg", "--json", *offline)))
        assert sorted(e["subject"] for e in found) == ["book-one", "book-two"], offline

    # No MOVE: the delete copies to the trash and expunges this one message.
    deleted = ok(bob.run("delete", str(two), "-f", BOOKS, "-y"))
    assert deleted.startswith(f"Verifying email {two} exists in {BOOKS}...\n")
    assert deleted.endswith(f"was successfully deleted from folder {BOOKS}.\n")
    assert flat.subjects(BOOKS_WIRE) == ["book-one"]
    assert flat.subjects("INBOX.Trash").count("book-two") == 1

    missing = bob.run("list", "-f", "INBOX.Nowhere\u00e9")
    assert missing.returncode == 1 and missing.stderr.strip()


def test_trash_and_spam_below_the_prefix_are_not_active_mail(bob, flat):
    ok(bob.run("sync", "--all-folders"))
    assert "active mailboxes (excluding Trash/Spam)" in ok(bob.run("conversations", "-O"))
    active = json.loads(ok(bob.run("conversations", "-O", "-n", "0", "-s", "0", "--json")))
    subjects = {c["subject"] for c in active}
    # A trash folder deeper down is an ordinary folder.
    assert {"active-one", "sent-one", "project-one", "project-trash-one", "book-one"} <= subjects
    assert not subjects & {"deleted-one", "spam-one"}

    # Offline, role names find the folders below the prefix as they do online.
    for role, subject in (("Sent", "sent-one"), ("Trash", "deleted-one"), ("Spam", "spam-one"),
                          ("Projects.Trash", "project-trash-one")):
        for offline in (["-O"], []):
            found = bob.run("search", "-f", role, "--subject", subject, "--json", *offline)
            assert found.returncode == 0, (role, offline, found.stderr)
            assert [e["subject"] for e in json.loads(found.stdout)] == [subject], (role, offline)


@pytest.mark.parametrize("scenario, reason", [("TLS_WRONG_NAME", "IP address mismatch"),
                                              ("TLS_EXPIRED", "certificate has expired")])
def test_a_certificate_failure_is_named_in_the_offline_notice(bob, flat, test_servers, scenario, reason):
    ok(bob.run("list", "-f", "INBOX"))
    ok(bob.run("folders"))
    config = bob.home / "config" / "config.toml"
    port = test_servers.env[f"QEL_TEST_SCRIPTED_{scenario}_PORT"]
    config.write_text(config.read_text().replace(f"imap_port = {flat.port}", f"imap_port = {port}"))

    listed = bob.run("list", "-f", "INBOX")
    assert listed.returncode == 0, listed.stderr
    assert listed.stderr == f"[offline] certificate not trusted for 127.0.0.1: {reason}. Displaying cached mail.\n"
    assert "active-one" in listed.stdout

    folders = bob.run("folders")
    assert folders.returncode == 0, folders.stderr
    assert folders.stderr == f"[offline] certificate not trusted for 127.0.0.1: {reason}. Displaying cached folders.\n"
    assert BOOKS in folders.stdout

    never = bob.run("list", "-f", "INBOX.Projects")  # nothing cached: the error itself
    assert never.returncode == 1
    assert reason in never.stderr
