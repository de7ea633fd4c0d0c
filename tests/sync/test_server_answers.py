"""Servers whose answers are not Dovecot's, scripted (tests/servers/scripted.py): one that takes the
set of UID SEARCH UID for message numbers and answers BAD for a UID it does not have (as GNU
Mailutils' imap4d does), one that sends no UIDNEXT (as Courier does), one whose answer for a
message holds an empty header, and a slow link that stalls in the middle of a header pass."""
import json
import re
import signal
import sqlite3
import subprocess
import time

import pytest

from conftest import QEL_BIN
from test_cached_uids import account_dir, cached, configure


def transcript(test_servers, name):
    return test_servers.transcript(name).splitlines()


def insert_rows(qel, uids, subject="message {}"):
    """Rows as an older run may have left them."""
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    for uid in uids:
        db.execute("INSERT OR REPLACE INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
                   "VALUES ('INBOX', ?, ?, '', '', 0)", (uid, subject.format(uid)))
    db.commit()
    db.close()


def test_a_present_message_is_never_called_gone_by_a_server_that_searches_by_number(qel, test_servers,
                                                                                 trusted_env):
    """UIDs 1..10 cached; then 4 and 9 are expunged, so message number 5 has UID 6, number 8 UID 10
    and there is no number 9: a search for UID 5 names 6, one for 8 and 10 names only 10."""
    name = "imap_search_by_number"
    port = test_servers.env[f"QEL_TEST_SCRIPTED_{name.upper()}_PORT"]
    configure(qel, trusted_env, port)
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    configure(qel, trusted_env, port, "gone-4-9")
    start = len(transcript(test_servers, name))

    r = qel.run("read", "5")
    assert r.returncode == 0 and "body 5" in r.stdout, r.stderr
    r = qel.run("flag", "8", "--star", "-y")
    assert r.returncode == 0, r.stderr
    r = qel.run("sync", "--uid", "8,10")
    assert r.returncode == 0, r.stderr
    assert {8, 10} <= set(cached(qel, "INBOX")[0])
    r = qel.run("sync", "--refresh-flags")
    assert r.returncode == 0, r.stderr
    assert sorted(cached(qel, "INBOX")[0]) == [1, 2, 3, 5, 6, 7, 8, 10]
    r = qel.run("delete", "10", "-y")
    assert r.returncode == 0, r.stderr
    assert "already gone" not in r.stdout + r.stderr
    insert_rows(qel, [9])  # as an older run may have left it
    r = qel.run("delete", "9", "-y")  # gone indeed: the server's answer named no UID 9
    assert r.returncode == 0 and "already gone" in r.stdout, (r.stdout, r.stderr)

    lines = transcript(test_servers, name)[start:]
    assert any(re.search(r"UID STORE 8 \+FLAGS \(\\Flagged\)", line) for line in lines), lines
    assert any(re.search(r"UID STORE 10 \+FLAGS \(\\Deleted\)", line) for line in lines), lines
    assert not any("UID STORE 9 " in line for line in lines), lines


def test_messages_expunged_from_the_top_leave_the_cache_without_uidnext(qel, test_servers, trusted_env):
    port = test_servers.env["QEL_TEST_SCRIPTED_IMAP_NO_UIDNEXT_PORT"]
    configure(qel, trusted_env, port)
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    configure(qel, trusted_env, port, "gone-9-10")
    r = qel.run("sync", "-n", "5")
    assert r.returncode == 0, r.stderr
    assert sorted(cached(qel, "INBOX")[0]) == list(range(1, 9))
    listed = qel.run("list", "-O", "-n", "1", "--json")
    assert listed.returncode == 0, listed.stderr
    assert [row["uid"] for row in json.loads(listed.stdout)] == [8]


def test_a_message_whose_answer_held_no_header_is_asked_for_again(qel, test_servers, trusted_env):
    port = test_servers.env["QEL_TEST_SCRIPTED_IMAP_GONE_BAD_PORT"]
    # The first answer for UID 7 is empty: it is asked for again, and stored as the server has it.
    configure(qel, trusted_env, port, "blank-7")
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    rows = cached(qel, "INBOX")[0]
    assert sorted(rows) == list(range(1, 11))
    assert all(subject == f"message {uid}" for uid, (subject, _, _) in rows.items()), rows

    # Rows an earlier run stored without headers are read again by the next window sync.
    insert_rows(qel, [5, 6], subject="")
    configure(qel, trusted_env, port)
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 0, r.stderr
    assert cached(qel, "INBOX")[0][5][0] == "message 5" and cached(qel, "INBOX")[0][6][0] == "message 6"

    # A message that cannot be read at all is never stored, and the sync says so.
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    db.execute("DELETE FROM emails WHERE uid = 7")
    db.commit()
    db.close()
    configure(qel, trusted_env, port, "blankall-7")
    r = qel.run("sync", "-n", "10")
    assert r.returncode == 1, r.stderr
    assert "1 message(s) could not be read" in r.stderr and "UIDs 7" in r.stderr, r.stderr
    assert 7 not in cached(qel, "INBOX")[0]


@pytest.mark.parametrize("command", ["list", "search"])
def test_a_listing_refresh_asks_again_for_an_answer_without_a_header(qel, test_servers, trusted_env, command):
    """The refresh of `list`, and the results of `search`, read a server's answers as the sync does."""
    port = test_servers.env["QEL_TEST_SCRIPTED_IMAP_GONE_BAD_PORT"]
    configure(qel, trusted_env, port, "blank-7")
    r = qel.run(command, "-n", "10", "--json")
    assert r.returncode == 0, r.stderr
    assert sorted(row["uid"] for row in json.loads(r.stdout)) == list(range(1, 11))
    rows = cached(qel, "INBOX")[0]
    assert all(subject == f"message {uid}" for uid, (subject, _, _) in rows.items()) and len(rows) == 10, rows

    # A message that cannot be read at all is never stored as an empty row, and the refresh says so.
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    db.execute("DELETE FROM emails WHERE uid = 7")
    db.commit()
    db.close()
    configure(qel, trusted_env, port, "blankall-7")
    r = qel.run(command, "-n", "10")
    assert r.returncode == 1, (r.stdout, r.stderr)
    assert "1 message(s) could not be read" in r.stderr and "UIDs 7" in r.stderr, r.stderr
    assert sorted(cached(qel, "INBOX")[0]) == [u for u in range(1, 11) if u != 7]


def committed_rows(qel):
    try:
        return len(cached(qel, "INBOX")[0])
    except (AssertionError, sqlite3.OperationalError):  # no cache yet, or no table yet
        return 0


def kill_when(qel, args, ready):
    """Runs qel with `args` until `ready()` holds (or the run ends), then kills it with SIGKILL;
    whether it was still running then."""
    sync = subprocess.Popen([QEL_BIN, *args], env=qel.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        while not ready() and sync.poll() is None:  # a stalled server ends the link after a minute
            time.sleep(0.2)
        return sync.poll() is None
    finally:
        sync.send_signal(signal.SIGKILL)
        sync.wait(timeout=20)


def arrived_since(qel, uidnext):
    """The folder state of a refresh made when the folder's UIDNEXT was `uidnext`: the messages
    from there up arrived since."""
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    db.execute("UPDATE folders SET uidnext = ? WHERE folder_name = 'INBOX'", (uidnext,))
    db.commit()
    db.close()


OLDEST_50 = ["sync", "--headers-only", "--uid", ",".join(str(u) for u in range(1, 51))]


@pytest.mark.parametrize("earlier, args, rows, with_bodies", [
    (None, ["sync", "-n", "600"], 120, False),  # the header pass of a first sync
    (None, ["sync", "--fill-missing", "-n", "600"], 120, True),
    (None, ["sync", "--fill-missing", "-n", "600", "--headers-only"], 120, False),
    (None, ["sync", "--uid", ",".join(str(u) for u in range(1, 301))], 120, True),
    (["sync", "-n", "50"], ["sync", "-n", "300"], 170, True),  # a re-sync with 250 new messages
    (None, ["list", "-n", "600"], 120, False),  # the listing refresh of a folder not cached yet
    (None, ["senders", "-s", "600"], 120, False),
    # UIDs 1-50 cached when 51-600 arrived: the refresh asks for the window's 300 (250, then 50).
    (OLDEST_50, ["list", "-n", "300"], 170, False),
    (None, ["search", "-n", "600"], 120, False),  # the headers of the newest 600 results
], ids=["first-sync", "fill-missing", "fill-missing-headers-only", "uid", "re-sync", "list", "senders",
        "list-new-mail", "search"])
def test_rows_that_arrived_are_committed_while_the_link_stalls(qel, test_servers, trusted_env, earlier, args, rows,
                                                                with_bodies):
    """120 header blocks or whole messages, then silence: the rows are in the cache for any reader
    while the sync (or the refresh of a listing) still waits, a SIGKILL then keeps them, and no
    body is without its row."""
    configure(qel, trusted_env, test_servers.env["QEL_TEST_SCRIPTED_IMAP_STALLED_HEADERS_PORT"])
    if earlier:
        r = qel.run(*earlier)
        assert r.returncode == 0, r.stderr
        if earlier is OLDEST_50:
            arrived_since(qel, 51)
    assert kill_when(qel, args, lambda: committed_rows(qel) >= rows), "the rows came only once the link was given up"
    cached_rows, bodies = cached(qel, "INBOX")
    assert len(cached_rows) == rows
    assert set(bodies) <= set(cached_rows)
    assert {uid for uid, (_, _, has_body) in cached_rows.items() if has_body} == set(bodies)
    if with_bodies:
        assert len(bodies) == rows


def marked_bodies(qel):
    try:
        return sum(1 for (_, _, has_body) in cached(qel, "INBOX")[0].values() if has_body)
    except (AssertionError, sqlite3.OperationalError):
        return 0


SLOW_MAILBOX = "QEL_TEST_SCRIPTED_IMAP_SLOW_MAILBOX_PORT"  # one whole message every 2 ms
SLOW_HEADERS = "QEL_TEST_SCRIPTED_IMAP_SLOW_HEADERS_PORT"  # one header block every 6 ms, 1,000 messages


@pytest.mark.parametrize("port, earlier, args", [
    (SLOW_MAILBOX, None, ["sync", "--fill-missing", "-n", "3000"]),
    (SLOW_MAILBOX, None, ["sync", "--uid", ",".join(str(u) for u in range(1, 1501))]),
    (SLOW_MAILBOX, ["sync", "-n", "10"], ["sync", "-n", "2000"]),  # the bodies of 1,990 new rows
    (SLOW_HEADERS, None, ["list", "-n", "1000"]),  # the refresh of a listing: rows only
    (SLOW_HEADERS, None, ["senders", "-s", "1000"]),
    (SLOW_HEADERS, OLDEST_50, ["list", "-n", "1000"]),  # UIDs 1-50 cached when 51-1000 arrived
], ids=["fill-missing", "uid", "re-sync", "list", "senders", "list-new-mail"])
def test_what_arrives_on_a_slow_link_is_committed_while_it_streams(qel, test_servers, trusted_env, port, earlier,
                                                                   args):
    """A second reader sees bodies with their rows (a listing refresh: its rows) while the run is
    still reading, a SIGKILL then keeps them, and the next run leaves no body without its row (the
    next refresh ends the window)."""
    configure(qel, trusted_env, test_servers.env[port])
    listing = args[0] != "sync"
    committed = committed_rows if listing else marked_bodies
    before = 0
    if earlier:
        r = qel.run(*earlier)
        assert r.returncode == 0, r.stderr
        if earlier is OLDEST_50:
            arrived_since(qel, 51)
        before = committed(qel)
    assert kill_when(qel, args, lambda: committed(qel) > before), "nothing was committed before the run ended"
    rows, bodies = cached(qel, "INBOX")
    marked = {uid for uid, (_, _, has_body) in rows.items() if has_body}
    if listing:
        assert before < len(rows) < 1000 and not bodies
    else:
        assert marked <= set(bodies) and before < len(marked) < 3000
    r = qel.run(*args)
    assert r.returncode == 0, r.stderr
    rows, bodies = cached(qel, "INBOX")
    assert set(bodies) <= set(rows)
    if listing:
        assert sorted(rows) == list(range(1, 1001))
