"""`qel storage` as a user runs it: status, prune-bodies and purge-all on a prepared cache."""
import fcntl
import json
import os
import sqlite3
import subprocess
import sys

import pytest

CONFIG = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"

[accounts.home]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.net"
"""

SCHEMA = """
CREATE TABLE folders (folder_name TEXT PRIMARY KEY, uidvalidity INTEGER NOT NULL DEFAULT 0,
    uidnext INTEGER NOT NULL DEFAULT 0, total_messages INTEGER NOT NULL DEFAULT 0,
    unread_messages INTEGER NOT NULL DEFAULT 0, last_synced_timestamp INTEGER NOT NULL DEFAULT 0);
CREATE TABLE emails (folder_name TEXT NOT NULL, uid INTEGER NOT NULL, subject TEXT NOT NULL,
    sender TEXT NOT NULL, sender_email TEXT NOT NULL, date_timestamp INTEGER NOT NULL,
    read INTEGER NOT NULL DEFAULT 0, starred INTEGER NOT NULL DEFAULT 0,
    has_body INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (folder_name, uid));
"""

# (folder, uid, read, has body) of the prepared work cache; dates are far in the past.
MESSAGES = [("INBOX", 1, 1, 1), ("INBOX", 2, 0, 1), ("INBOX", 3, 1, 0), ("Sent", 7, 1, 1)]


@pytest.fixture
def cached(qel):
    """The work account with a cache: 4 headers, 3 bodies, one orphaned body file."""
    config_dir = qel.home / "config"
    config_dir.mkdir()
    (config_dir / "config.toml").write_text(CONFIG)
    account = qel.home / "cache" / "me@example.org@127.0.0.1"
    (account / "messages").mkdir(parents=True)
    db = sqlite3.connect(account / "cache.db")
    db.executescript(SCHEMA)
    db.execute("INSERT INTO folders (folder_name, total_messages, last_synced_timestamp) VALUES ('INBOX', 4, 0)")
    for folder, uid, read, has_body in MESSAGES:
        db.execute("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, read, "
                   "has_body) VALUES (?, ?, 's', 'a', 'a@x', ?, ?, ?)", (folder, uid, 1000 + uid, read, has_body))
        if has_body:
            (account / "messages" / folder).mkdir(exist_ok=True)
            (account / "messages" / folder / f"{uid}.eml").write_bytes(b"x" * 100)
    db.commit()
    db.close()
    (account / "messages" / "INBOX" / "99.eml").write_bytes(b"o" * 10)
    qel.account_dir = account
    return qel


def body(qel, folder, uid):
    return qel.account_dir / "messages" / folder / f"{uid}.eml"


def has_body(qel, folder, uid):
    db = sqlite3.connect(qel.account_dir / "cache.db")
    try:
        return db.execute("SELECT has_body FROM emails WHERE folder_name = ? AND uid = ?", (folder, uid)).fetchone()[0]
    finally:
        db.close()


def test_status_text_is_a_plain_table_when_piped(cached):
    r = cached.run("storage")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith("Account: work (me@example.org)  Total: ")
    assert lines[1].split() == ["Folder", "Server", "Headers", "Bodies", "Offline", "%", "Body", "%", "Unread", "Size",
                                "Last", "Synced"]
    assert lines[2].split() == ["INBOX", "4", "3", "2", "50.0%", "66.7%", "1",
                                "200", "B", "-"]
    assert lines[3].split()[:4] == ["Sent", "-", "1", "1"]
    assert "· Orphaned: 10 B (1 files) ·" in lines[4]
    assert "\x1b" not in r.stdout


def test_status_json_and_folder_scope(cached):
    r = cached.run("storage", "-f", "Sent", "status", "-f", "inbox", "--json")
    assert r.returncode == 0, r.stderr
    record = json.loads(r.stdout)
    assert list(record)[:3] == ["account", "username", "cache_key"]
    assert record["account"] == "work"
    assert "is_orphaned" not in record
    assert [f["folder"] for f in record["folders"]] == ["INBOX"]
    inbox = record["folders"][0]
    assert (inbox["headers"], inbox["bodies"], inbox["unread"], inbox["body_ratio_pct"]) == (3, 2, 1, 66.67)
    assert record["orphaned_files"] == 1
    assert record["total_server_messages"] == 4


def leave_write_ahead_log(db_path):
    """A writer killed with its last rows only in cache.db-wal (its connection never closed)."""
    code = ("import os, sqlite3, sys\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "db.execute(\"INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
            "VALUES ('INBOX', 50, 's', 'a', 'a@x', 2000)\")\n"
            "db.commit()\n"
            "os._exit(0)\n")
    subprocess.run([sys.executable, "-c", code, str(db_path)], check=True)


@pytest.mark.parametrize("killed_writer", [False, True], ids=["clean", "killed-writer"])
def test_status_leaves_no_log_files_and_repeats_its_figures(cached, killed_writer):
    db_path = cached.account_dir / "cache.db"
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA journal_mode=WAL")  # as the cache's own connections set it
    db.close()
    if killed_writer:
        leave_write_ahead_log(db_path)
        assert (cached.account_dir / "cache.db-wal").stat().st_size > 0

    runs = [cached.run("storage", "status", "--json") for _ in range(3)]
    for r in runs:
        assert r.returncode == 0, r.stderr
    assert runs[0].stdout == runs[1].stdout == runs[2].stdout
    record = json.loads(runs[0].stdout)
    assert record["wal_size_bytes"] == 0
    assert record["total_headers"] == (5 if killed_writer else 4)
    assert not (cached.account_dir / "cache.db-wal").exists()
    assert not (cached.account_dir / "cache.db-shm").exists()


def ended_process_id():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def test_leftovers_of_killed_body_writes_are_counted_and_pruned_but_live_ones_kept(cached):
    inbox = cached.account_dir / "messages" / "INBOX"
    ended = ended_process_id()
    leftovers = [inbox / f".5.eml.{ended}.3.1a2b.0.tmp", inbox / f"6.eml.tmp.{ended}"]
    for path in leftovers:
        path.write_bytes(b"t" * 40)
    writer = subprocess.Popen(["sleep", "60"])
    try:
        in_progress = inbox / f".7.eml.{writer.pid}.1.2.0.tmp"  # made after its writer started
        in_progress.write_bytes(b"w" * 1000)

        r = cached.run("storage", "status", "--json")
        assert r.returncode == 0, r.stderr
        record = json.loads(r.stdout)
        assert (record["orphaned_files"], record["orphaned_size_bytes"]) == (3, 10 + 80)

        r = cached.run("storage", "prune-bodies", "--orphans-only", "-y", "--json")
        assert r.returncode == 0, r.stderr
        assert json.loads(r.stdout)["orphaned_files_deleted"] == 3
        assert not any(path.exists() for path in leftovers)
        assert in_progress.read_bytes() == b"w" * 1000
    finally:
        writer.kill()
        writer.wait()


def test_status_of_all_accounts_lists_orphaned_caches_last(cached):
    orphan = cached.home / "cache" / "old_user"
    orphan.mkdir()
    (orphan / "cache.db").write_bytes(b"z" * 50)
    r = cached.run("storage", "status", "--all-accounts", "--json")
    assert r.returncode == 0, r.stderr
    records = json.loads(r.stdout)
    assert [x["account"] for x in records] == ["home", "work", "orphaned:old_user"]
    assert records[0]["exists_on_disk"] is False
    assert records[2]["is_orphaned"] is True and records[2]["total_size_bytes"] == 50

    text = cached.run("storage", "--all-accounts")
    assert text.returncode == 0, text.stderr
    assert "\n\nAccount: work (me@example.org)" in text.stdout
    assert text.stdout.endswith(f"\nOrphaned / Unconfigured Caches:\n  {orphan}  (50 B across 1 files)\n")


def test_prune_refuses_json_without_yes_and_without_criteria(cached):
    r = cached.run("storage", "prune-bodies", "--all", "--json")
    assert r.returncode == 1
    assert r.stderr == ("Cannot prompt for confirmation when '--json' output is requested. Pass '-y' / '--yes' to "
                        "confirm message body eviction.\n")
    r = cached.run("storage", "prune-bodies", "-y")
    assert r.returncode == 1
    assert r.stderr.startswith("Refusing to prune cache without explicit eviction criteria.\n")
    r = cached.run("storage", "prune-bodies", "--older-than", "3h", "-y")
    assert r.returncode == 1
    assert "Unknown duration unit 'h'" in r.stderr
    assert body(cached, "INBOX", 1).exists()


def test_prune_dry_run_prints_the_plan_and_deletes_nothing(cached):
    r = cached.run("storage", "prune", "--all", "--dry-run", "--json")
    assert r.returncode == 0, r.stderr
    plan = json.loads(r.stdout)
    assert plan["dry_run"] is True
    assert (plan["total_candidates"], plan["orphaned_files"]) == (3, 1)  # INBOX 1, Sent 7, orphan 99
    assert [(f["folder"], f["candidate_count"], f["kept_count"]) for f in plan["folders"]] == [
        ("INBOX", 1, 1), ("Sent", 1, 0)]
    assert body(cached, "INBOX", 1).exists() and body(cached, "INBOX", 99).exists()

    text = cached.run("storage", "slim", "--all", "--dry-run")
    assert text.returncode == 0, text.stderr
    assert "3 candidate bodies (210 B) · Orphaned: 10 B (1 files) · 1 kept · [Dry Run: No files deleted]" in text.stdout


def test_prune_asks_and_a_no_keeps_everything(cached):
    r = cached.run("storage", "prune-bodies", "--all", input="n\n")
    assert r.returncode == 0, r.stderr
    assert ("About to evict 3 cached message bodies (210 B).\nNote: Remote IMAP server emails are never touched. "
            "All headers and offline search will remain available.\nProceed with eviction? (y/N): ") in r.stdout
    assert r.stdout.endswith("Eviction cancelled. No files were deleted.\n")
    assert body(cached, "INBOX", 1).exists()

    r = cached.run("storage", "prune-bodies", "--all", input="yes\n")
    assert r.returncode == 0, r.stderr
    assert "Successfully evicted 3 bodies (210 B) · Orphaned: 10 B (1 files)" in r.stdout
    assert not body(cached, "INBOX", 1).exists()
    assert body(cached, "INBOX", 2).exists()  # unread stays
    assert has_body(cached, "INBOX", 1) == 0


def test_prune_with_yes_in_json_reports_the_result(cached):
    r = cached.run("storage", "prune-bodies", "--orphans-only", "--json", "-y")
    assert r.returncode == 0, r.stderr
    result = json.loads(r.stdout)
    assert (result["evicted_count"], result["orphaned_files_deleted"], result["folders"]) == (1, 1, [])
    assert not body(cached, "INBOX", 99).exists()

    r = cached.run("storage", "prune-bodies", "--orphans-only", "--json", "-y")
    assert r.returncode == 0, r.stderr
    again = json.loads(r.stdout)
    assert again["evicted_count"] == 0 and again["wal_checkpoint_success"] is False


def test_purge_refuses_json_without_yes_even_with_nothing_cached(qel):
    r = qel.run("storage", "purge-all", "--json")
    assert r.returncode == 1
    assert r.stderr == ("Cannot prompt for confirmation when '--json' output is requested. Pass '-y' / '--yes' to "
                        "confirm storage purge.\n")


def test_purge_of_one_folder_then_the_account(cached):
    r = cached.run("storage", "clear", "-f", "inbox", "--json", "-y")
    assert r.returncode == 0, r.stderr
    result = json.loads(r.stdout)
    assert (result["folder"], result["deleted_headers"], result["deleted_bodies"]) == ("INBOX", 3, 2)
    assert not (cached.account_dir / "messages" / "INBOX").exists()
    assert body(cached, "Sent", 7).exists()

    r = cached.run("-y", "storage", "purge-all")  # the global -y counts as the subcommand's
    assert r.returncode == 0, r.stderr
    assert "Successfully purged" in r.stdout
    assert not cached.account_dir.exists()

    r = cached.run("storage", "purge-all", "-y")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "No local cache files found on disk for this account.\n"


def test_purge_is_refused_while_a_sync_holds_the_lock(cached):
    with open(cached.account_dir / "sync.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        r = cached.run("storage", "purge-all", "-y")
    assert r.returncode == 1
    assert r.stderr == ("Cannot purge storage: another process is currently syncing this account. Please wait and "
                        "retry.\n")
    assert (cached.account_dir / "cache.db").exists()


@pytest.mark.parametrize("criteria", [["--orphans-only"], ["--all"], ["--all", "--all-accounts"]])
def test_prune_is_refused_while_a_sync_holds_the_lock(cached, criteria):
    """A running sync writes body files before the rows that refer to them: nothing is pruned, and
    no file without a row is called orphaned while the lock is held."""
    with open(cached.account_dir / "sync.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        r = cached.run("storage", "prune-bodies", *criteria, "-y")
        status = cached.run("storage", "status", "--json")
    assert r.returncode == 1
    assert r.stderr == ("Cannot prune message bodies: another process is currently syncing this account. Please "
                        "wait and retry.\n")
    assert all(body(cached, folder, uid).exists() for folder, uid, _, on_disk in MESSAGES if on_disk)
    assert body(cached, "INBOX", 99).exists()
    assert has_body(cached, "INBOX", 1) == 1
    assert status.returncode == 0, status.stderr
    assert json.loads(status.stdout)["orphaned_files"] == 0
    assert json.loads(cached.run("storage", "status", "--json").stdout)["orphaned_files"] == 1


def test_purge_cancelled_by_default_answer(cached):
    r = cached.run("storage", "purge-all", input="\n")
    assert r.returncode == 0, r.stderr
    assert "WARNING: This will permanently delete the local cache database and all stored message bodies" in r.stdout
    assert "Are you sure you want to purge all local offline storage for 'work'? (y/N): " in r.stdout
    assert r.stdout.endswith("Purge cancelled. No files or databases were modified.\n")
    assert (cached.account_dir / "cache.db").exists()


def test_purge_all_accounts_with_orphans(cached):
    home = cached.home / "cache" / "me@example.net@127.0.0.1"
    (home / "messages" / "INBOX").mkdir(parents=True)
    (home / "sync.lock").write_text("")
    orphan = cached.home / "cache" / "old_user"
    orphan.mkdir()
    (orphan / "cache.db").write_bytes(b"z")
    mine = cached.home / "cache" / "not-a-cache"  # no cache files: never reported, never removed
    mine.mkdir()
    (mine / "keep.txt").write_text("keep")

    r = cached.run("storage", "purge-all", "--all-accounts", "--include-orphans", "--json", "-y")
    assert r.returncode == 0, r.stderr
    results = json.loads(r.stdout)
    assert [x["account"] for x in results] == ["home", "work"]
    assert [x["orphaned_accounts_cleaned"] for x in results] == [1, 0]
    assert not orphan.exists() and not home.exists() and not cached.account_dir.exists()
    assert (mine / "keep.txt").read_text() == "keep"


def test_demo_account_status_counts_the_demo_mailbox(qel):
    r = qel.run("storage", "--json")
    assert r.returncode == 0, r.stderr
    record = json.loads(r.stdout.split("Starting Demo Mode...\n", 1)[-1])
    assert record["account"] == "demo"
    assert record["exists_on_disk"] is False
    assert [f["folder"] for f in record["folders"]][:3] == ["INBOX", "Sent", "Trash"]
    assert record["total_server_messages"] == sum(f["server_total"] for f in record["folders"])


def test_purge_of_one_account_with_orphans_spares_other_configured_accounts(cached):
    home = cached.home / "cache" / "me@example.net@127.0.0.1"
    home.mkdir()
    (home / "cache.db").write_bytes(b"h")
    orphan = cached.home / "cache" / "old_user"
    orphan.mkdir()
    (orphan / "sync.lock").write_text("")

    r = cached.run("storage", "purge-all", "--include-orphans", "-y")
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("\n  Cleaned 1 orphaned account cache directory(ies).\n")
    assert not orphan.exists() and not cached.account_dir.exists()
    assert (home / "cache.db").exists()
