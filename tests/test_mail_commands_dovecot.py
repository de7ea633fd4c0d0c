"""read, flag, delete and folders against the loopback Dovecot, online and offline.

Each test works in a folder of its own on alice's account, filled over IMAP by the test.
"""
import imaplib
import json
import re
import ssl
import time

import pytest

MESSAGE = ("From: Ann Example <ann@example.test>\r\n"
           "To: alice@example.test\r\n"
           "Subject: {subject}\r\n"
           "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
           "Message-ID: <{subject}@example.test>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nHello from {subject}\r\n"
           "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
           "attached notes\r\n--b--\r\n")


class Mailbox:
    """alice's account seen through Python's imaplib."""

    def __init__(self, servers):
        self.port = int(servers.env["QEL_TEST_IMAPS_PORT"])
        self.context = ssl.create_default_context(cafile=servers.env["QEL_TEST_CA_FILE"])

    def session(self):
        imap = imaplib.IMAP4_SSL("127.0.0.1", self.port, ssl_context=self.context)
        imap.login("alice@example.test", "alice-pw")
        return imap

    def new_folder(self):
        name = f"T{time.time_ns()}"
        with self.session() as imap:
            assert imap.create(name)[0] == "OK"
        return name

    def append(self, folder, subject, flags="()"):
        with self.session() as imap:
            typ, data = imap.append(folder, flags, None, MESSAGE.format(subject=subject).encode())
            assert typ == "OK"
            return int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1))

    def append_raw(self, folder, raw):
        with self.session() as imap:
            typ, data = imap.append(folder, "()", None, raw.encode())
            assert typ == "OK"
            return int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1))

    def flags(self, folder, uid):
        with self.session() as imap:
            imap.select(folder, readonly=True)
            typ, data = imap.uid("FETCH", str(uid), "(FLAGS)")
            if not data or data[0] is None:
                return None
            return data[0].decode()

    def search_subject(self, folder, subject):
        with self.session() as imap:
            imap.select(folder, readonly=True)
            typ, data = imap.uid("SEARCH", None, "SUBJECT", subject)
            return data[0].split()


@pytest.fixture
def mailbox(test_servers):
    return Mailbox(test_servers)


@pytest.fixture
def alice(qel, test_servers, trusted_env, mailbox):
    config = f"""default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = {mailbox.port}
smtp_host = "127.0.0.1"
smtp_port = 1
username = "alice@example.test"
password = "alice-pw"
"""
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text(config)
    qel.env.update(trusted_env)
    return qel


def test_read_downloads_marks_seen_then_reads_offline(alice, mailbox):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "first-read")
    assert "\\Seen" not in mailbox.flags(folder, uid)

    r = alice.run("read", str(uid), "-f", folder)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("From:    Ann Example <ann@example.test>\nTo:      alice@example.test\n")
    assert "Subject: first-read\nAttachments: [1] notes.txt (14 B)\n" + "-" * 80 + "\nHello from first-read" \
        in r.stdout
    assert "\\Seen" in mailbox.flags(folder, uid)

    offline = alice.run("read", str(uid), "-f", folder, "-O", "--json")
    assert offline.returncode == 0, offline.stderr
    record = json.loads(offline.stdout)
    assert record["subject"] == "first-read"
    assert "body_html" not in record
    assert record["attachments"][0]["filename"] == "notes.txt"

    raw = alice.run("read", str(uid), "-f", folder, "-O", "--raw")
    assert raw.returncode == 0
    assert raw.stdout.replace("\r\n", "\n") == MESSAGE.format(subject="first-read").replace("\r\n", "\n")


def test_read_saves_attachments_and_explains_a_missing_uid(alice, mailbox, tmp_path):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "with-files")
    out = tmp_path / "saved" / "here"
    r = alice.run("read", str(uid), "-f", folder, "--attachment", "NOTES.TXT", "-d", str(out))
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"Saved attachment 'notes.txt' (14 B) to '{out}/notes.txt'\n"
    assert (out / "notes.txt").read_text() == "attached notes"

    missing = alice.run("read", "99999", "-f", folder)
    assert missing.returncode == 1
    assert missing.stderr == f"Error reading email: Email with UID 99999 not found in account 'work', folder '{folder}'\n"


HTML_ONLY = ("From: Shop <shop@example.test>\r\n"
             "To: alice@example.test\r\n"
             "Subject: widgets\r\n"
             "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
             "Message-ID: <widgets@example.test>\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
             "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
             "<p><a href=\"https://shop.example/w?utm_source=x\">Widgets are back</a></p>"
             "<table><tr><th>Item</th><th>Price</th></tr><tr><td>Widget</td><td>\u20ac9.99</td></tr></table>"
             "<p><a title=\"Track > details\" href=\"https://shop.example/t\">Track your parcel</a></p>\r\n"
             "--b\r\nContent-Type: application/octet-stream; name=\"ab.bin\"\r\n"
             "Content-Transfer-Encoding: x-uuencode\r\n"
             "Content-Disposition: attachment; filename=\"ab.bin\"\r\n\r\n"
             "begin 644 ab.bin\r\n\"86(`\r\n`\r\nend\r\n--b--\r\n")


def test_html_only_mail_reads_as_clean_text_styled_only_in_colour(alice, mailbox, tmp_path):
    folder = mailbox.new_folder()
    uid = mailbox.append_raw(folder, HTML_ONLY)
    # Paragraphs are set apart from what is around them by a blank line.
    text_lines = ["Widgets are back (https://shop.example/w)", "", "Item | Price", "Widget | \u20ac9.99", "",
                  "Track your parcel (https://shop.example/t)"]

    piped = alice.run("read", str(uid), "-f", folder)
    assert piped.returncode == 0, piped.stderr
    body = piped.stdout.split("-" * 80 + "\n", 1)[1]
    assert body == "\n".join(text_lines) + "\n"

    record = json.loads(alice.run("read", str(uid), "-f", folder, "-O", "--json").stdout)
    assert record["body"] == "\n".join(text_lines)

    color = alice.run("read", str(uid), "-f", folder, "-O", env={"CLICOLOR_FORCE": "1"})
    assert color.returncode == 0, color.stderr
    assert "\x1b[4mWidgets are back\x1b[0m \x1b[90m(https://shop.example/w)\x1b[0m\n" in color.stdout
    assert "\ufffd" not in color.stdout

    html = alice.run("read", str(uid), "-f", folder, "-O", "--html")
    assert 'title="Track &gt; details" href="https://shop.example/t"' in html.stdout
    assert 'details">Track' not in html.stdout

    saved = alice.run("read", str(uid), "-f", folder, "-O", "--attachment", "ab.bin", "-d", str(tmp_path))
    assert saved.returncode == 0, saved.stderr
    assert (tmp_path / "ab.bin").read_bytes() == b"ab"


def test_flag_asks_and_changes_flags_on_the_server(alice, mailbox):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "to-flag")

    declined = alice.run("flag", str(uid), "-f", folder, "--star", input="\n")
    assert declined.returncode == 0, declined.stderr
    assert "CONFIRM FLAG CHANGE" in declined.stdout
    assert declined.stdout.endswith("Flag update aborted.\n")
    assert "\\Flagged" not in mailbox.flags(folder, uid)

    accepted = alice.run("flag", str(uid), "-f", folder, "--star", "--read", input="y\n")
    assert accepted.returncode == 0, accepted.stderr
    assert accepted.stdout.endswith(
        f'with subject "to-flag" in folder {folder} were successfully marked as Read and starred.\n')
    flags = mailbox.flags(folder, uid)
    assert "\\Flagged" in flags and "\\Seen" in flags

    again = alice.run("flag", str(uid), "-f", folder, "--unread", "-y")
    assert again.returncode == 0, again.stderr
    assert "\\Seen" not in mailbox.flags(folder, uid)


def test_delete_moves_to_trash_and_keeps_other_deleted_messages(alice, mailbox):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "to-delete")
    other = mailbox.append(folder, "marked-elsewhere", flags="(\\Deleted)")
    subject = "to-delete"

    declined = alice.run("delete", str(uid), "-f", folder, input="\n")
    assert declined.returncode == 0
    assert "CONFIRM DELETION" in declined.stdout
    assert declined.stdout.endswith("Deletion aborted.\n")
    assert mailbox.flags(folder, uid) is not None

    r = alice.run("delete", str(uid), "-f", folder, "-y")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(f"Verifying email {uid} exists in {folder}...\n")
    assert r.stdout.endswith(f'with subject "{subject}" was successfully deleted from folder {folder}.\n')
    assert mailbox.flags(folder, uid) is None
    assert mailbox.search_subject("Trash", subject)
    # Only this message was expunged: another client's \Deleted mark still waits for its own expunge.
    assert mailbox.flags(folder, other) is not None


def test_folders_online_records_names_for_offline_and_fallback(alice, mailbox):
    folder = mailbox.new_folder()
    r = alice.run("folders")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("Account: work (alice@example.test) (default)\n\n")
    names = r.stdout.splitlines()[2:]
    for expected in ("INBOX", "Sent", "Trash", "Junk", folder):
        assert expected in names

    listed = json.loads(alice.run("folders", "--json").stdout)
    assert set(names) == set(listed)

    coloured = alice.run("folders", env={"CLICOLOR_FORCE": "1", "TERM": "xterm"})
    assert coloured.returncode == 0, coloured.stderr
    assert "  INBOX \x1b[90m[default]\x1b[0m\n" in coloured.stdout
    assert "  Junk \x1b[90m[spam]\x1b[0m\n" in coloured.stdout
    assert f"\u2570\u2500 {len(names)} mailboxes" in coloured.stdout

    offline = alice.run("folders", "-O")
    assert offline.returncode == 0
    assert sorted(offline.stdout.splitlines()[2:]) == sorted(names)

    config = alice.home / "config" / "config.toml"
    config.write_text(config.read_text().replace(f"imap_port = {mailbox.port}", "imap_port = 1"))
    fallback = alice.run("folders")
    assert fallback.returncode == 0, fallback.stderr
    assert "[offline] Connection refused by 127.0.0.1:1. Displaying cached folders.\n" in fallback.stderr
    assert sorted(fallback.stdout.splitlines()[2:]) == sorted(names)


def test_list_online_offline_json_and_the_offline_notice(alice, mailbox):
    folder = mailbox.new_folder()
    first = mailbox.append(folder, "older-one", flags="(\\Seen)")
    second = mailbox.append(folder, "newer-one", flags="(\\Flagged)")

    r = alice.run("list", "-f", folder)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "Account: work (alice@example.test) (default)"
    assert lines[1] == f"Folder:  {folder}"
    assert lines[2] == "Showing: Latest 2 emails. Use -n option to display more."
    assert lines[4].split() == ["UID", "Status", "Sender", "Subject", "Date"]
    assert lines[5].startswith(f"{second}") and "\u25cf \u2605" in lines[5]
    assert "newer-one" in lines[5] and "older-one" in lines[6]

    records = json.loads(alice.run("list", "-f", folder, "--json", "-O").stdout)
    assert [e["uid"] for e in records] == [second, first]
    assert records[0]["starred"] and not records[0]["read"] and records[1]["read"]

    one = alice.run("list", "-f", folder, "-n", "1", "-O")
    assert "Showing: Latest 1 email. Use -n option to display more." in one.stdout

    coloured = alice.run("list", "-f", folder, "-O", env={"CLICOLOR_FORCE": "1", "TERM": "xterm"})
    assert coloured.returncode == 0, coloured.stderr
    assert "\u256d\u2500 work (alice@example.test) \u00b7 " + folder in coloured.stdout
    assert "\u2570\u2500 2 emails" in coloured.stdout

    config = alice.home / "config" / "config.toml"
    config.write_text(config.read_text().replace(f"imap_port = {mailbox.port}", "imap_port = 1"))
    fallback = alice.run("list", "-f", folder)
    assert fallback.returncode == 0, fallback.stderr
    assert fallback.stderr == "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n"
    assert "newer-one" in fallback.stdout

    never = alice.run("list", "-f", folder + "-never-listed")
    assert never.returncode == 1
    assert never.stderr.strip()


def test_reading_a_cached_unread_message_sets_seen_on_the_server(alice, mailbox):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "cached-unread")
    assert alice.run("sync", "-f", folder).returncode == 0
    assert list((alice.home / "cache").glob(f"**/{uid}.eml")), "the sync cached the body"
    assert "\\Seen" not in mailbox.flags(folder, uid)
    r = alice.run("read", str(uid), "-f", folder)
    assert r.returncode == 0, r.stderr
    assert "\\Seen" in mailbox.flags(folder, uid)
    listed = json.loads(alice.run("list", "-f", folder, "-O", "--json").stdout)
    assert listed[0]["read"]


def point_at(account, mailbox, port=None, password=None):
    """Rewrites the account's IMAP port or password in its configuration."""
    config = account.home / "config" / "config.toml"
    text = config.read_text()
    if port is not None:
        text = text.replace(f"imap_port = {mailbox.port}", f"imap_port = {port}")
    if password is not None:
        text = text.replace('password = "alice-pw"', f'password = "{password}"')
    config.write_text(text)


def test_a_refused_login_is_named_and_the_cache_shown_with_its_remedy(alice, mailbox):
    folder = mailbox.new_folder()
    mailbox.append(folder, "cached-before-refusal")
    for args in (["list", "-f", folder], ["folders"], ["conversations", "-f", folder]):
        assert alice.run(*args).returncode == 0, args

    point_at(alice, mailbox, password="not-the-password")
    remedy = "To store a new password for this account: qel account edit work --password-stdin\n"
    for args in (["list", "-f", folder], ["senders", "-f", folder], ["folders"],
                 ["search", "cached-before-refusal", "-f", folder], ["conversations", "-f", folder]):
        r = alice.run(*args)
        assert r.returncode == 0, (args, r.stdout, r.stderr)
        # The cause once, in the server's words, and the command that stores a new password last.
        assert r.stderr.startswith("[offline] Login refused by ") and r.stderr.count("[offline]") == 1, (args, r.stderr)
        assert "NO Response: [AUTHENTICATIONFAILED]" in r.stderr, (args, r.stderr)
        assert r.stderr.endswith(remedy) and r.stderr.count(remedy) == 1, (args, r.stderr)
        assert (folder if args == ["folders"] else "cached-before-refusal") in r.stdout, args
    # Nothing cached to show: the refusal is the answer.
    r = alice.run("list", "-f", mailbox.new_folder())
    assert r.returncode == 1 and "[offline]" not in r.stderr and r.stderr.endswith(remedy), r.stderr


def test_search_and_conversations_say_when_they_answer_from_the_cache(alice, mailbox):
    folder = mailbox.new_folder()
    mailbox.append(folder, "cached-for-fallback")
    assert alice.run("list", "-f", folder).returncode == 0

    point_at(alice, mailbox, port=1)
    for args in (["search", "cached-for-fallback", "-f", folder], ["conversations", "-f", folder]):
        r = alice.run(*args)
        assert r.returncode == 0, (args, r.stderr)
        assert r.stderr == "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n", args
        assert "cached-for-fallback" in r.stdout, args

    # Nothing the cache holds of the folder matches: offline whatever it finds, that is the answer.
    r = alice.run("search", "nothing-like-this", "-f", folder)
    assert r.returncode == 0, r.stderr
    assert r.stderr == "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n"
    assert "No emails found matching search criteria." in r.stdout


@pytest.mark.parametrize("scenario, reason", [(None, "Connection refused"),
                                              ("TLS_WRONG_NAME", "IP address mismatch")])
def test_nothing_cached_to_fall_back_on_is_a_failure(alice, mailbox, test_servers, scenario, reason):
    port = 1 if scenario is None else test_servers.env[f"QEL_TEST_SCRIPTED_{scenario}_PORT"]
    point_at(alice, mailbox, port=port)
    for args in (["search", "anything"], ["conversations"], ["list"], ["read", "5"]):
        r = alice.run(*args)
        assert r.returncode == 1, (args, r.stdout, r.stderr)
        assert "No emails found" not in r.stdout and "No conversations found" not in r.stdout, args
        assert reason in r.stderr, (args, r.stderr)
        assert "Hint" not in r.stderr, (args, r.stderr)  # another folder or account would not help


def test_a_folder_typed_in_another_case_or_by_its_role_is_the_listed_one(alice, mailbox):
    # Every command resolves a typed name as search does, against the last listing.
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "typed-any-case")
    assert alice.run("folders").returncode == 0
    for args in (["list", "-f", folder.lower()],
                 ["read", str(uid), "-f", folder.lower()],
                 ["senders", "-f", folder.upper()],
                 ["conversations", "-f", folder.lower()],
                 ["flag", str(uid), "-f", folder.lower(), "--star", "-y"],
                 ["list", "-f", "sent"],           # Sent
                 ["list", "-f", "Papierkorb"],     # Trash
                 ["list", "-f", "spam"],           # Junk, by its \Junk mark
                 ["search", "typed-any-case", "-f", folder.lower()]):
        r = alice.run(*args)
        assert r.returncode == 0, (args, r.stderr)
    assert "\\Flagged" in mailbox.flags(folder, uid)


def cached_state(account, folder):
    """What the cache holds of a folder: its rows (offline list) and its body files."""
    rows = account.run("list", "-f", folder, "-O", "--json")
    bodies = sorted(p.name for p in (account.home / "cache").rglob("*.eml"))
    return rows.returncode, rows.stdout, bodies


# Every command that asks before it changes or sends something, run as a script runs it: standard
# input at its end and no terminal. Nobody answered, so nothing was declined: nothing changes on
# the server or in the cache, and the command fails with the -y hint.
@pytest.mark.parametrize("command, left_undone", [
    (["flag", "{uid}", "-f", "{folder}", "--star"], "nothing was changed"),
    (["delete", "{uid}", "-f", "{folder}"], "nothing was changed"),
    (["send", "--to", "bob@example.test", "--subject", "s", "--body", "b"], "the email was not sent"),
    (["reply", "{uid}", "-f", "{folder}", "--body", "b"], "the email was not sent"),
    (["forward", "{uid}", "-f", "{folder}", "--to", "bob@example.test", "--body", "b"], "the email was not sent"),
    (["storage", "prune-bodies", "--all"], "nothing was changed"),
    (["storage", "purge-all"], "nothing was changed"),
    (["account", "delete", "work"], "nothing was changed"),
])
def test_a_question_nobody_can_answer_changes_nothing_and_fails(alice, mailbox, command, left_undone):
    folder = mailbox.new_folder()
    uid = mailbox.append(folder, "unanswered")
    assert alice.run("read", str(uid), "-f", folder).returncode == 0  # cached, body too
    # Unread again on both sides: a reply or forward that sends nothing must not mark it read.
    assert alice.run("flag", str(uid), "-f", folder, "--unread", "-y").returncode == 0
    flags = mailbox.flags(folder, uid)
    assert "\\Seen" not in flags
    cached = cached_state(alice, folder)
    config = (alice.home / "config" / "config.toml").read_text()

    r = alice.run(*[word.format(uid=uid, folder=folder) for word in command])
    assert r.returncode == 1, r.stdout
    assert r.stderr.endswith(f"No terminal to ask on, so {left_undone}. Add -y/--yes to confirm.\n"), r.stderr
    assert "aborted" not in r.stdout and "cancelled" not in r.stdout
    # Nobody was asked: neither a box nor a question reaches standard output.
    assert not re.search(r"\? \[[yYnN]/[yYnN]\]|=====|CONFIRM", r.stdout), r.stdout
    assert mailbox.flags(folder, uid) == flags
    assert cached_state(alice, folder) == cached
    assert (alice.home / "config" / "config.toml").read_text() == config
    if left_undone == "the email was not sent":  # the composed message is kept, and where is said
        [draft] = (alice.home / "data").glob("draft_*.toml")
        assert "Your draft was saved to " in r.stdout and "qel send -a work -d " in r.stdout
        assert draft.exists()
