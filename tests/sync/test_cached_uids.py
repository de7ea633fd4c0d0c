"""A cached UID always names the message the server has under it.

Against the loopback Dovecot: every command that acts on cached UIDs after the folder was deleted
and created again on the server (a new UIDVALIDITY, other messages under the same UIDs); messages
another client expunged inside and below a synced window; a read made in the cache alone while a
re-sync runs. Against scripted servers: an expunge during a large first sync, a full disk during
one, and a server without CONDSTORE and UIDPLUS that answers BAD for a UID it no longer has (as
GNU Mailutils does)."""
import json
import re
import sqlite3
import subprocess
import time

import pytest

from conftest import QEL_BIN
from holding_proxy import HoldingProxy
from test_mail_commands_dovecot import alice, mailbox  # noqa: F401 (fixtures)
from test_sync_failures import configure as configure_account, tmpfs


def message(subject, sender, text):
    return (f"From: {sender}\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <{subject.replace(' ', '.')}.{time.time_ns()}"
            f"@example.test>\r\n\r\n{text}\r\n")


OLD = "Old Sender <old@example.test>"
NEW = "New Sender <new@example.test>"


def fill(mailbox, folder, kind, count):
    with mailbox.session() as imap:
        for n in range(1, count + 1):
            raw = message(f"{kind} {n}", OLD if kind == "old" else NEW, f"{kind} text {n}")
            assert imap.append(folder, "()", None, raw.encode())[0] == "OK"


def uidvalidity(mailbox, folder):
    with mailbox.session() as imap:
        typ, data = imap.status(folder, "(UIDVALIDITY)")
        return int(re.search(rb"UIDVALIDITY (\d+)", data[0]).group(1))


def recreate(mailbox, folder, count):
    """The folder deleted and created again, with other messages under the same UIDs."""
    before = uidvalidity(mailbox, folder)
    for _ in range(5):
        with mailbox.session() as imap:
            assert imap.delete(folder)[0] == "OK"
            assert imap.create(folder)[0] == "OK"
        if uidvalidity(mailbox, folder) != before:
            break
        time.sleep(1.1)  # UIDVALIDITY comes from the clock
    assert uidvalidity(mailbox, folder) != before
    fill(mailbox, folder, "new", count)


def server_flags(mailbox, folder, uid):
    with mailbox.session() as imap:
        imap.select(folder, readonly=True)
        typ, data = imap.uid("FETCH", str(uid), "(FLAGS)")
        return data[0].decode() if data and data[0] else None


def server_subjects(mailbox, folder):
    with mailbox.session() as imap:
        imap.select(folder, readonly=True)
        typ, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        return sorted(re.search(rb"Subject: ([^\r]*)", part[1]).group(1).decode()
                      for part in data if isinstance(part, tuple))


def account_dir(qel):
    found = list((qel.home / "cache").glob("*/cache.db"))
    assert len(found) == 1, found
    return found[0].parent


def cached(qel, folder):
    """{uid: (subject, read, has_body)} of the folder's rows, and the subjects of its body files."""
    account = account_dir(qel)
    db = sqlite3.connect(account / "cache.db")
    rows = {uid: (subject, read, has_body) for uid, subject, read, has_body in db.execute(
        "SELECT uid, subject, read, has_body FROM emails WHERE folder_name = ?", (folder,))}
    db.close()
    bodies = {}
    for path in (account / "messages" / folder).glob("*.eml") if (account / "messages" / folder).exists() else []:
        bodies[int(path.stem)] = re.search(r"Subject: ([^\r\n]*)", path.read_text()).group(1)
    return rows, bodies


def expect_replaced(r):
    assert r.returncode == 1, (r.stdout, r.stderr)
    assert "was replaced on the server" in r.stderr and "List the folder again" in r.stderr, r.stderr


# Each command that acts on cached UIDs, run once the folder was deleted and created again on the
# server since the last sync. Those that show the folder show the server's messages; those that
# act on one message by its UID do nothing on the server, drop the folder's cache and say to list
# it again.
def check_sync(alice, mailbox, folder, r):
    assert r.returncode == 0, r.stderr
    rows, bodies = cached(alice, folder)
    assert sorted(s for s, _, _ in rows.values()) == ["new 1", "new 2", "new 3"]
    assert bodies == {uid: subject for uid, (subject, _, _) in rows.items()}


def check_listing(alice, mailbox, folder, r):
    assert r.returncode == 0, r.stderr
    assert "new@example.test" in r.stdout and "old@example.test" not in r.stdout, r.stdout
    rows, bodies = cached(alice, folder)
    assert rows and all(s.startswith("new") for s, _, _ in rows.values()), rows
    assert not bodies  # the old bodies went with the old numbering


def check_search(alice, mailbox, folder, r):
    assert r.returncode == 0, r.stderr
    assert sorted(e["subject"] for e in json.loads(r.stdout)) == ["new 1", "new 2", "new 3"]
    rows, bodies = cached(alice, folder)
    # No new header over an old body: every cached body is the message of its row.
    assert all(bodies[uid] == rows[uid][0] for uid in bodies), (rows, bodies)
    read = alice.run("read", "2", "-f", folder, "-O", "--json")
    assert read.returncode == 1 or json.loads(read.stdout)["subject"] == "new 2", read.stdout


def check_untouched(alice, mailbox, folder, r):
    expect_replaced(r)
    assert "\\Seen" not in server_flags(mailbox, folder, 2) and "\\Flagged" not in server_flags(mailbox, folder, 1)
    assert server_subjects(mailbox, folder) == ["new 1", "new 2", "new 3"]
    assert "new 1" not in server_subjects(mailbox, "Trash")
    assert cached(alice, folder) == ({}, {})


COMMANDS = [
    ("sync", ["sync", "-n", "10"], check_sync),
    ("list", ["list", "-n", "10", "--json"], check_listing),
    ("read", ["read", "2"], check_untouched),
    ("read --raw", ["read", "2", "--raw"], check_untouched),
    ("search", ["search", "new", "--json"], check_search),
    ("flag", ["flag", "1", "--star", "-y"], check_untouched),
    ("delete", ["delete", "1", "-y"], check_untouched),
    ("senders", ["senders", "--json"], check_listing),
    ("conversations", ["conversations", "--json"], check_listing),
]


@pytest.mark.parametrize("name,args,check", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_a_recreated_folder_is_never_taken_for_the_cached_one(alice, mailbox, name, args, check):
    folder = mailbox.new_folder()
    fill(mailbox, folder, "old", 3)
    r = alice.run("sync", "-f", folder, "-n", "10")
    assert r.returncode == 0, r.stderr
    rows, bodies = cached(alice, folder)
    assert len(rows) == 3 and len(bodies) == 3
    recreate(mailbox, folder, 3)
    check(alice, mailbox, folder, alice.run(*args, "-f", folder))


def expunge(mailbox, folder, uids):
    with mailbox.session() as imap:
        imap.select(folder)
        imap.uid("STORE", ",".join(map(str, uids)), "+FLAGS.SILENT", "(\\Deleted)")
        imap.expunge()


def test_expunged_messages_leave_the_synced_window_and_stay_below_it(alice, mailbox):
    folder = mailbox.new_folder()
    fill(mailbox, folder, "old", 40)
    assert alice.run("sync", "-f", folder, "-n", "40").returncode == 0
    expunge(mailbox, folder, [5, 35])
    r = alice.run("sync", "-f", folder, "-n", "30")
    assert r.returncode == 0, r.stderr
    rows, bodies = cached(alice, folder)
    assert 35 not in rows and 35 not in bodies  # inside the window: gone with its body
    assert 5 in rows and 5 in bodies  # below it: the offline copy of older mail stays
    listed = alice.run("list", "-O", "-f", folder, "-n", "100", "--json")
    assert "old 35" not in listed.stdout and "old 5" in listed.stdout

    # Deleting the one the server no longer has: it is already gone, and leaves the cache.
    r = alice.run("delete", "5", "-f", folder, "-y")
    assert r.returncode == 0, r.stderr
    assert "already gone" in r.stdout, r.stdout
    rows, bodies = cached(alice, folder)
    assert 5 not in rows and 5 not in bodies
    r = alice.run("delete", "35", "-f", folder, "-y")
    assert r.returncode == 1 and "not found" in r.stderr, r.stderr

    # A window that holds the whole folder verifies all of it.
    expunge(mailbox, folder, [7])
    assert alice.run("sync", "-f", folder, "-n", "100").returncode == 0
    rows, _ = cached(alice, folder)
    assert sorted(rows) == [u for u in range(1, 41) if u not in (5, 7, 35)]


def test_a_read_in_the_cache_alone_during_a_resync_reaches_the_next_sync(alice, mailbox):
    """`read -O` of an unread message while a re-sync runs: the mark that sync leaves must not
    vouch for the row, so the next sync finds the message unread on the server."""
    folder = mailbox.new_folder()
    fill(mailbox, folder, "old", 20)
    assert alice.run("sync", "-f", folder, "-n", "5000").returncode == 0
    # Enough new mail that the re-sync runs for a while.
    big = "x" * 100 + "\r\n"
    with mailbox.session() as imap:
        for n in range(400):
            raw = message(f"more {n}", NEW, big * 1000)
            assert imap.append(folder, "()", None, raw.encode())[0] == "OK"
    # The re-sync is held part-way through the new mail while the message is read offline.
    config = alice.home / "config" / "config.toml"
    direct = config.read_text()
    with HoldingProxy(mailbox.port, hold_after=10_000_000) as proxy:
        config.write_text(direct.replace(f"imap_port = {mailbox.port}", f"imap_port = {proxy.port}"))
        process = subprocess.Popen([QEL_BIN, "sync", "-f", folder, "-n", "5000"], env=alice.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        assert proxy.wait_held(timeout=300), f"only {proxy.passed} bytes passed"
        config.write_text(direct)
        r = alice.run("read", "3", "-f", folder, "-O")
        assert r.returncode == 0, r.stderr
        assert process.poll() is None
        proxy.release()
        _, err = process.communicate()
    assert process.returncode == 0, err
    assert cached(alice, folder)[0][3][1] == 1  # read in the cache
    assert "\\Seen" not in server_flags(mailbox, folder, 3)
    r = alice.run("sync", "-f", folder, "-n", "5000")
    assert r.returncode == 0, r.stderr
    assert cached(alice, folder)[0][3][1] == 0  # the server's flag again


# Scripted servers.

def configure(qel, trusted_env, port, password="alice-pw"):
    configure_account(qel, trusted_env, port)
    config = qel.home / "config" / "config.toml"
    config.write_text(config.read_text().replace('password = "alice-pw"', f'password = "{password}"'))


def test_an_expunge_during_a_large_first_sync_is_no_failure(qel, test_servers, trusted_env):
    # UID 2050 is listed, then expunged before its batch is fetched.
    configure(qel, trusted_env, test_servers.env["QEL_TEST_SCRIPTED_IMAP_EXPUNGE_MID_SYNC_PORT"])
    r = qel.run("sync", "-n", "3000", "--json")
    assert r.returncode == 0, r.stderr
    rows, bodies = cached(qel, "INBOX")
    assert sorted(rows) == [u for u in range(1, 2101) if u != 2050]
    assert sorted(bodies) == sorted(rows)


def test_a_message_still_on_the_server_that_did_not_arrive_is_named(qel, test_servers, trusted_env):
    configure(qel, trusted_env, test_servers.env["QEL_TEST_SCRIPTED_IMAP_WITHHELD_MID_SYNC_PORT"])
    r = qel.run("sync", "-n", "3000")
    assert r.returncode == 1, r.stderr
    assert "1 message(s) of the window did not arrive (UIDs 2050)" in r.stderr, r.stderr


def test_a_full_disk_during_a_large_first_sync_keeps_what_it_wrote_usable(qel, test_servers, trusted_env,
                                                                         tmp_path):
    # 3000 messages, one every 2 ms: read in one pass, into a 4 MiB disk that fills part-way.
    configure(qel, trusted_env, test_servers.env["QEL_TEST_SCRIPTED_IMAP_SLOW_MAILBOX_PORT"])
    with tmpfs(tmp_path / "small", "4m") as small_disk:
        qel.env["QEL_CACHE_DIR"] = str(small_disk)
        check_full_disk(qel, small_disk)


def check_full_disk(qel, small_disk):
    r = qel.run("sync", "-n", "3000", timeout=120)
    assert r.returncode == 1, r.stderr
    assert "disk full" in r.stderr, r.stderr
    assert "`qel sync --headers-only`" in r.stderr and "QEL_CACHE_DIR" in r.stderr, r.stderr
    account = next(small_disk.glob("*/cache.db")).parent
    db = sqlite3.connect(account / "cache.db")
    rows = {uid for (uid,) in db.execute("SELECT uid FROM emails WHERE folder_name = 'INBOX'")}
    db.close()
    files = [p for p in (account / "messages").rglob("*") if p.is_file()]
    assert all(p.name.endswith(".eml") for p in files), files  # no temporary files left
    bodies = {int(p.stem) for p in files}
    assert rows, "nothing of what was fetched was kept"
    assert bodies <= rows, sorted(bodies - rows)[:10]  # no body file without its row
    listed = qel.run("list", "-O", "-n", "5000", "--json")
    assert listed.returncode == 0, listed.stderr
    assert len(json.loads(listed.stdout)) == len(rows)

    # The disk full again (the sync may have filled it to the last page already): a command that
    # has to write says what to do, not SQLite's bare words.
    try:
        with open(small_disk / "filler", "wb") as filler:
            while True:
                filler.write(b"\0" * 65536)
                filler.flush()
    except OSError:
        pass
    listed = qel.run("list", "-n", "3000")
    if "database or disk is full" in listed.stderr:
        assert "qel storage prune-bodies" in listed.stderr and "QEL_CACHE_DIR" in listed.stderr, listed.stderr


def transcript_since(test_servers, name, start):
    lines = test_servers.transcript(name).splitlines()
    return lines[start:], len(lines)


def test_a_server_that_answers_bad_for_a_gone_uid_is_never_sent_one(qel, test_servers, trusted_env):
    """INBOX holds UIDs 1..10; then another client expunges 4 and 9 (the password tells the
    scripted server), and the server answers BAD to any UID FETCH, STORE or COPY naming them."""
    port = test_servers.env["QEL_TEST_SCRIPTED_IMAP_GONE_BAD_PORT"]
    configure(qel, trusted_env, port)
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    assert sorted(cached(qel, "INBOX")[0]) == list(range(1, 11))
    _, start = transcript_since(test_servers, "imap_gone_bad", 0)

    configure(qel, trusted_env, port, "gone-4-9")
    for args in (["sync", "--refresh-flags"], ["sync", "--uid", "4,5"]):
        r = qel.run(*args)
        assert r.returncode == 0, (args, r.stderr)
    assert sorted(cached(qel, "INBOX")[0]) == [1, 2, 3, 5, 6, 7, 8, 10]

    # Rows of the gone messages cached again (as an older run would have left them) ...
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    for uid in (4, 9):
        db.execute("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
                   "VALUES ('INBOX', ?, ?, 'S', 's@example.test', 0)", (uid, f"message {uid}"))
    db.commit()
    db.close()
    r = qel.run("read", "4")
    assert r.returncode == 1 and "no longer in folder 'INBOX' on the server" in r.stderr, r.stderr
    r = qel.run("delete", "9", "-y")
    assert r.returncode == 0, r.stderr
    assert "already gone" in r.stdout
    r = qel.run("flag", "5", "--star", "-y")
    assert r.returncode == 0, r.stderr
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    assert sorted(cached(qel, "INBOX")[0]) == [1, 2, 3, 5, 6, 7, 8, 10]

    lines, _ = transcript_since(test_servers, "imap_gone_bad", start)
    # The presence check "UID FETCH <set> (UID)" may name them: its answer is taken for what it says.
    named = [line for line in lines if re.search(r"UID (FETCH|STORE|COPY) ", line) and not line.endswith(" (UID)")]
    for line in named:
        uid_set = line.split(" UID ")[1].split(" ")[1]
        assert not {"4", "9"} & set(re.split(r"[,:]", uid_set)), line
