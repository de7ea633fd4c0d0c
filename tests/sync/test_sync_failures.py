"""`qel sync` when a folder cannot be completed: a connection that drops in the middle of a FETCH
and a disk that fills up. The run names each such folder with its cause on stderr, lists it under
"errors" in the JSON result and exits 1; what was stored stays consistent."""
import contextlib
import json
import os
import pathlib
import shutil
import sqlite3
import subprocess
import time

import pytest

from test_mail_commands_dovecot import Mailbox

CONFIG = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = {port}
smtp_host = "127.0.0.1"
smtp_port = 1
username = "alice@example.test"
password = "alice-pw"
"""


def configure(qel, trusted_env, port):
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(CONFIG.format(port=port))
    qel.env.update(trusted_env)


def test_connection_dropped_mid_fetch_names_every_folder_left(qel, test_servers, trusted_env):
    configure(qel, trusted_env, test_servers.env["QEL_TEST_SCRIPTED_IMAP_DROP_MID_FETCH_PORT"])
    for args in (["sync", "--all-folders"], ["sync", "--all-folders", "--json"]):
        r = qel.run(*args)
        assert r.returncode == 1, (args, r.stdout, r.stderr)
        for folder in ("INBOX", "Archive"):
            assert f"Failed to synchronize folder '{folder}' of account 'work': Connection lost" in r.stderr, args
        assert "Sync complete" not in r.stdout
    errors = json.loads(r.stdout)["errors"]
    assert [e["folder"] for e in errors] == ["INBOX", "Archive"]
    assert all(e["error"].startswith("Connection lost") for e in errors)


@contextlib.contextmanager
def tmpfs(mount, size):
    """A file system of `size` ("1m") at the new directory `mount`; skips the test where none can be made."""
    mount.mkdir()
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {made.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB file system for the cache."""
    with tmpfs(tmp_path / "small", "2m") as mount:
        yield mount


def test_full_disk_fails_naming_the_folder_and_keeps_the_cache_consistent(qel, test_servers, trusted_env,
                                                                           small_disk):
    mailbox = Mailbox(test_servers)
    configure(qel, trusted_env, mailbox.port)
    qel.env["QEL_CACHE_DIR"] = str(small_disk)
    folder = mailbox.new_folder()
    filler = "".join(f"line {n} of a long message body that fills the disk\r\n" for n in range(600))  # ~30 KB
    with mailbox.session() as imap:
        for n in range(60):
            message = (f"From: ann@example.test\r\nTo: alice@example.test\r\nSubject: big {n}\r\n"
                       f"Message-ID: <big{n}@example.test>\r\n\r\n{filler}")
            assert imap.append(folder, "()", None, message.encode())[0] == "OK"

    r = qel.run("sync", "-f", folder, "-n", "100", "--json")
    assert r.returncode == 1, r.stderr
    assert f"Failed to synchronize folder '{folder}' of account 'work': disk full: " in r.stderr
    # The error says what to do about it, once.
    assert "message bodies no longer fit" in r.stderr and "`qel sync --headers-only`" in r.stderr, r.stderr
    assert "Hint:" not in r.stderr, r.stderr
    result = json.loads(r.stdout)
    assert [e["folder"] for e in result["errors"]] == [folder]
    assert 0 < result["total_bodies_downloaded"] < 60

    # What was stored is whole and readable offline; nothing half written is left behind.
    account = small_disk / "alice@example.test"
    bodies = list((account / "messages").rglob("*"))
    assert all(p.name.endswith(".eml") and p.stat().st_size > 0 for p in bodies if p.is_file())
    listed = qel.run("list", "-O", "-f", folder, "-n", "100", "--json")
    assert listed.returncode == 0, listed.stderr
    assert len(json.loads(listed.stdout)) == 60


def fill_maildir(test_servers, user, folder, count, size, first=0):
    """`count` messages of about `size` bytes in a new (or empty) folder of `user`, written straight
    into the Maildir (thousands of APPENDs would take a minute); Dovecot gives them UIDs at the next
    SELECT. `first`: the number of the first, past those written before."""
    home = pathlib.Path(test_servers.env["QEL_TEST_SERVER_DIR"]) / "mail" / user / "Maildir"
    box = home / f".{folder}"
    for sub in ("cur", "new", "tmp"):
        (box / sub).mkdir(parents=True, exist_ok=True)
    line = "a line of a message body that takes some room on the disk of the cache\r\n"
    body = line * (size // len(line))
    for n in range(first, first + count):
        (box / "cur" / f"{1700000000 + n}.M{n}P1.test:2,").write_text(
            f"From: Ann <ann@example.test>\r\nTo: {user}\r\nSubject: message {n}\r\n"
            f"Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <m{n}.{folder}@example.test>\r\n\r\n{body}")
    for path in [box, *box.rglob("*")]:
        shutil.chown(path, "nobody", "nogroup")


def cache_counts(cache_dir, folder):
    """(rows, rows marked as having their body, body files) of the folder in the account's cache."""
    account = next(cache_dir.glob("*/cache.db")).parent
    db = sqlite3.connect(account / "cache.db")
    rows = {uid for (uid,) in db.execute("SELECT uid FROM emails WHERE folder_name = ?", (folder,))}
    marked = {uid for (uid,) in db.execute("SELECT uid FROM emails WHERE folder_name = ? AND has_body", (folder,))}
    db.close()
    files = [p for p in (account / "messages").rglob("*") if p.is_file()]
    assert all(p.name.endswith(".eml") for p in files), files  # no temporary files left
    return rows, marked, {int(p.stem) for p in files}


# 2,400 messages of 9 KB (about 21 MB), read in one pass of whole messages. Into 8 MB the bodies
# stop while every row of the window still fits; 1 MB holds fewer rows than the window (the
# oldest-first pass once kept the oldest quarter): no body, and the newest rows.
@pytest.mark.parametrize("size", ["8m", "1m"])
def test_a_first_sync_into_a_small_disk_keeps_what_fits_and_the_next_one_the_rest(qel, test_servers, trusted_env,
                                                                                 tmp_path, size):
    folder = f"Full{time.time_ns()}"
    fill_maildir(test_servers, "alice@example.test", folder, 2400, 9000)
    configure(qel, trusted_env, Mailbox(test_servers).port)
    with tmpfs(tmp_path / "small", size) as small_disk:
        qel.env["QEL_CACHE_DIR"] = str(small_disk)
        r = qel.run("sync", "-f", folder, "-n", "3000", timeout=120)
        assert r.returncode == 1, r.stderr
        rows, marked, bodies = cache_counts(small_disk, folder)
        # The bodies written are kept with their rows, and the summary counts what remains.
        assert bodies <= rows and marked == bodies, (len(rows), len(bodies))
        if size == "8m":
            assert len(rows) == 2400 and 200 < len(bodies) < 2400, (len(rows), len(bodies))
        else:
            # Newest first: an unbroken run of the newest UIDs.
            assert not bodies and 0 < len(rows) < 2400 and rows == set(range(2401 - len(rows), 2401)), \
                (len(rows), min(rows, default=None))
        assert f"{len(rows)} new header(s), {len(bodies)} body(ies) cached" in r.stdout, r.stdout
        # One remedy, one that can help: there is nothing older to prune on a first sync.
        assert "disk full: message bodies no longer fit on the disk holding the mail cache" in r.stderr, r.stderr
        assert "`qel sync --headers-only`" in r.stderr and "QEL_CACHE_DIR" in r.stderr, r.stderr
        assert "prune-bodies" not in r.stderr and "Hint:" not in r.stderr, r.stderr
        listed = qel.run("list", "-O", "-f", folder, "-n", "3000", "--json")
        assert listed.returncode == 0 and len(json.loads(listed.stdout)) == len(rows), listed.stderr

        # Room again: the next sync adds the rest and counts what it adds.
        subprocess.run(["mount", "-o", "remount,size=64m", str(small_disk)], check=True)
        r = qel.run("sync", "-f", folder, "-n", "3000", "--json", timeout=120)
        assert r.returncode == 0, r.stderr
        result = json.loads(r.stdout)
        after, marked_after, bodies_after = cache_counts(small_disk, folder)
        assert len(after) == 2400 and marked_after == bodies_after == after
        assert result["total_new_headers"] == 2400 - len(rows)
        assert result["total_bodies_downloaded"] == 2400 - len(bodies)


def newest_run(rows, top):
    """Whether `rows` (UIDs) are an unbroken run of the newest UIDs up to `top`."""
    return rows == set(range(top + 1 - len(rows), top + 1))


def shown_messages(command, stdout):
    """How many messages a listing's JSON answer counts: rows listed, or messages of the senders."""
    answer = json.loads(stdout)
    return sum(sender["email_count"] for sender in answer) if command == "senders" else len(answer)


# 3,000 header rows do not fit into 1 MB: a listing's refresh keeps the newest that fit (its first
# pass once kept none), shows them, names the folder and why, and exits 1; the next one with room
# fills the window.
# A search stores its matches through the same stream, and shows what it stored as a listing does.
@pytest.mark.parametrize("command", ["list", "senders", "search"])
def test_a_listing_refresh_on_a_full_disk_keeps_the_newest_shows_them_and_the_next_one_fills_the_window(
        qel, test_servers, trusted_env, tmp_path, command):
    folder = f"Rows{time.time_ns()}"
    fill_maildir(test_servers, "alice@example.test", folder, 3000, 100)
    configure(qel, trusted_env, Mailbox(test_servers).port)
    window = {"list": ["-n", "3000"], "senders": ["-s", "3000"], "search": ["-n", "3000", "--subject", "message"]}[command]
    with tmpfs(tmp_path / "small", "1m") as small_disk:
        qel.env["QEL_CACHE_DIR"] = str(small_disk)
        r = qel.run(command, "-f", folder, *window, "--json", timeout=120)
        assert r.returncode == 1, (r.stdout, r.stderr)
        assert (f"Failed to synchronize folder '{folder}' of account 'work': disk full: message headers could not "
                "be stored") in r.stderr, r.stderr
        rows, marked, bodies = cache_counts(small_disk, folder)
        assert 0 < len(rows) < 3000 and not marked and not bodies, len(rows)
        assert newest_run(rows, 3000), (len(rows), min(rows))
        assert f"{len(rows)} of the 3000 message(s) asked for were stored, the newest first." in r.stderr, r.stderr
        # What was stored is shown, from the cache, with the failure that stopped the refresh.
        assert shown_messages(command, r.stdout) == len(rows)
        assert all(record["source"] == "cache" and record["fallback"]["kind"] == "disk_full"
                   for record in json.loads(r.stdout))

        subprocess.run(["mount", "-o", "remount,size=64m", str(small_disk)], check=True)
        r = qel.run(command, "-f", folder, *window, "--json", timeout=120)
        assert r.returncode == 0, r.stderr
        assert shown_messages(command, r.stdout) == 3000
        assert cache_counts(small_disk, folder)[0] == set(range(1, 3001))


def leave_free(mount, free):
    """Fills the file system at `mount` but for about `free` bytes."""
    stat = os.statvfs(mount)
    room = stat.f_bavail * stat.f_frsize - free
    if room > 0:
        (mount / "filler").write_bytes(b"\0" * room)


# A cache of 10 messages with 0.6 MB left; 2,100 new messages come. Every sync path that stores rows
# keeps the newest that fit (a re-sync once kept none), names the folder, says what it kept and exits 1.
@pytest.mark.parametrize("path", ["window", "headers-only", "fill-missing", "uid"])
def test_a_sync_on_a_full_disk_keeps_the_newest_of_what_came(qel, test_servers, trusted_env, tmp_path, path):
    folder = f"Full{time.time_ns()}"
    fill_maildir(test_servers, "alice@example.test", folder, 10, 100)
    configure(qel, trusted_env, Mailbox(test_servers).port)
    with tmpfs(tmp_path / "small", "4m") as small_disk:
        qel.env["QEL_CACHE_DIR"] = str(small_disk)
        r = qel.run("sync", "-f", folder, "-n", "3000")
        assert r.returncode == 0, r.stderr
        fill_maildir(test_servers, "alice@example.test", folder, 2100, 100, first=10)
        leave_free(small_disk, 600 * 1024)
        args = {"window": ["-n", "3000"], "headers-only": ["-n", "3000", "--headers-only"],
                "fill-missing": ["--fill-missing", "-n", "3000"],
                "uid": ["--uid", ",".join(str(uid) for uid in range(11, 2111))]}[path]
        r = qel.run("sync", "-f", folder, *args, timeout=120)
        assert r.returncode == 1, (r.stdout, r.stderr)
        assert f"Failed to synchronize folder '{folder}' of account 'work': disk full: " in r.stderr, r.stderr
        rows, marked, bodies = cache_counts(small_disk, folder)
        new = {uid for uid in rows if uid > 10}
        assert set(range(1, 11)) <= rows and 0 < len(new) < 2100, len(new)
        assert newest_run(new, 2110), (len(new), min(new))
        assert marked == bodies and bodies <= set(range(1, 11)), sorted(bodies - set(range(1, 11)))[:5]
        assert f"of the 2100 message(s) asked for were stored, the newest first." in r.stderr, r.stderr

