"""list, read, folders, flag and delete as a user runs them, where no server is needed."""
import pytest

ONE_ACCOUNT = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"
password = "secret"
"""


@pytest.fixture
def work(qel):
    config_dir = qel.home / "config"
    config_dir.mkdir()
    (config_dir / "config.toml").write_text(ONE_ACCOUNT)
    return qel


def test_flag_without_a_flag_is_a_usage_error(work):
    r = work.run("flag", "42", "-y")
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.startswith("error: You must specify at least one flag to change "
                               "(--read, --unread, --star, or --unstar)\n\nUsage: qel flag [OPTIONS] <UID>\n")


@pytest.mark.parametrize("flags, first, second", [
    (["--read", "--unread"], "--read", "--unread"),
    (["--unread", "--read"], "--unread", "--read"),
    (["--star", "--unstar"], "--star", "--unstar"),
])
def test_flag_with_both_of_a_pair_is_a_usage_error(work, flags, first, second):
    r = work.run("flag", "42", *flags, "-y")
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.startswith(f"error: the argument '{first}' cannot be used with '{second}'\n")


def test_read_offline_without_cached_body_explains_with_hint(work):
    r = work.run("read", "5", "-O")
    assert r.returncode == 1
    assert r.stderr == ("Error reading email: Email UID 5 in folder 'INBOX' is not available in local cache "
                        "(offline mode).\nHint: If the email is in another folder, specify it with the "
                        "-f/--folder option (e.g., -f Sent).\n")
    r = work.run("read", "5", "-O", "--raw", "-f", "Archive")
    assert r.returncode == 1
    assert r.stderr.startswith("Error reading raw email: Email UID 5 in folder 'Archive' is not available")
    assert "Hint" not in r.stderr


def test_folders_offline_before_any_listing(work):
    r = work.run("folders", "-O")
    assert r.returncode == 1
    assert r.stderr == "No folders cached locally yet. Run without --offline first to synchronize.\n"


def test_unreachable_server_is_the_error_when_nothing_is_cached(work):
    for args in (["folders"], ["flag", "1", "--read", "-y"], ["delete", "1", "-y"], ["read", "1"]):
        r = work.run(*args, timeout=60)
        assert r.returncode == 1, args
        assert r.stderr.strip(), args
        assert "Hint" not in r.stderr, args  # another folder or account would not help


@pytest.mark.parametrize("setup, shown, reason", [
    ("cache root is a file", "Failed to create cache directory ", "Not a directory"),
    ("cache.db is a directory", "The mail cache ", "Is a directory"),
])
def test_a_cache_that_cannot_be_opened_names_the_path_and_the_reason(work, setup, shown, reason):
    cache_root = work.home / "cache"
    if setup == "cache root is a file":
        cache_root.write_text("not a directory\n")
        path = cache_root / "me@example.org@127.0.0.1"
    else:
        path = cache_root / "me@example.org@127.0.0.1" / "cache.db"
        path.mkdir(parents=True)
    for args in (["list"], ["read", "7"], ["search", "subject"], ["senders"], ["folders"]):
        r = work.run(*args, "-O")
        assert r.returncode == 1, (args, r.stdout)
        assert f"{shown}{path}" in r.stderr and reason in r.stderr, (args, r.stderr)
        assert "purge-all" not in r.stderr, (args, r.stderr)  # purging would change nothing


def damage_cache(db_path, damage):
    """Breaks a cache of a few hundred messages the way a crash, a bad disk or a stray write may."""
    data = db_path.read_bytes()
    page = 4096
    if damage == "not-a-database":    # the header is gone: SQLite refuses the file when it opens
        db_path.write_bytes(b"\0" * 100 + data[100:])
    elif damage == "truncated":       # cut after the first page: the open fails as malformed
        db_path.write_bytes(data[:page])
    else:                             # the schema page is intact, every table and index page is not:
        db_path.write_bytes(data[:page] + b"\xa5" * (len(data) - page))  # queries fail, the open does not


@pytest.mark.parametrize("damage,reason", [
    ("not-a-database", "file is not a database"),
    ("truncated", "database disk image is malformed"),
    ("damaged-pages", "database disk image is malformed"),
])
def test_offline_reads_of_a_damaged_cache_say_so_and_how_to_rebuild(work, damage, reason):
    import sqlite3
    assert work.run("list", "-O").returncode == 1  # creates the empty cache with its schema
    db_path = work.home / "cache" / "me@example.org@127.0.0.1" / "cache.db"
    db = sqlite3.connect(db_path)
    db.execute("INSERT INTO folders (folder_name, total_messages) VALUES ('INBOX', 300)")
    db.executemany("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp) "
                   "VALUES ('INBOX', ?, ?, 'Ann', 'ann@example.org', ?)",
                   [(uid, "subject %d " % uid * 8, 1_700_000_000 + uid) for uid in range(1, 301)])
    db.commit()
    db.close()
    assert work.run("list", "-O").returncode == 0
    damage_cache(db_path, damage)

    for args in (["list"], ["read", "7"], ["search", "subject"], ["senders"], ["conversations"], ["folders"]):
        r = work.run(*args, "-O")
        assert r.returncode == 1, (args, r.stdout)
        assert f"The mail cache {db_path} could not be read: {reason}." in r.stderr, (args, r.stderr)
        assert "run `qel storage purge-all`, then `qel sync`" in r.stderr, args
        assert "not been cached" not in r.stderr and "not available" not in r.stderr, args

    # The advice works: purge-all removes the damaged file, and an offline read is back to normal.
    assert work.run("storage", "purge-all", "-y").returncode == 0
    r = work.run("list", "-O")
    assert "has not been cached yet" in r.stderr
