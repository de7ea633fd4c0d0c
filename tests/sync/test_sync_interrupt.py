"""A first sync cut short by Ctrl-C or SIGTERM over a slow link (the scripted "imap_slow_mailbox",
3000 messages), the cache read beside a running sync, and --all-accounts with a failing account."""
import fcntl
import json
import re
import shlex
import shutil
import signal
import sqlite3
import subprocess
import time

import pytest

from conftest import QEL_BIN
from test_sync_kill import servers  # noqa: F401  (fixture)
from test_sync_pipeline import configure_box
from test_terminal_kit import Pane

SLOW = "imap_slow_mailbox"
FAST = "imap_mailbox"


def configure(qel, servers, scenario):  # noqa: F811
    configure_box(qel, servers, scenario)
    qel.env["SSL_CERT_FILE"] = servers.env["QEL_TEST_CA_FILE"]


def account_dir(qel):
    return qel.home / "cache" / "box@example.test@localhost"


def body_uids(qel):
    return {int(p.stem) for p in account_dir(qel).glob("messages/*/*.eml")}


def committed_rows(qel):
    db = sqlite3.connect(account_dir(qel) / "cache.db")
    try:
        return db.execute("SELECT COUNT(*) FROM emails").fetchone()[0]
    except sqlite3.OperationalError:  # no table yet
        return 0
    finally:
        db.close()


def listed_uids(qel):
    r = qel.run("list", "-O", "-n", "5000", "--json")
    assert r.returncode == 0, r.stderr
    return {row["uid"] for row in json.loads(r.stdout)}


def fetched_body_uids(lines):
    """The UIDs whose whole message a transcript's commands asked for."""
    found = set()
    for line in lines:
        m = re.match(r"\S+ C: \S+ UID FETCH (\S+) \(BODY\.PEEK\[\]\)", line)
        if m:
            found.update(int(n) for n in m.group(1).split(","))
    return found


@pytest.mark.parametrize("sig, status, name", [(signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")])
def test_interrupted_first_sync_keeps_what_it_fetched(qel, servers, sig, status, name):  # noqa: F811
    configure(qel, servers, SLOW)
    sync = subprocess.Popen([QEL_BIN, "sync", "-n", "3000"], env=qel.env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 30
    while len(body_uids(qel)) < 100 and time.monotonic() < deadline and sync.poll() is None:
        time.sleep(0.05)
    # What it fetched is committed as it goes (within seconds), so a reader sees it already.
    while committed_rows(qel) == 0 and time.monotonic() < deadline and sync.poll() is None:
        time.sleep(0.1)
    assert committed_rows(qel) > 0
    assert sync.poll() is None, "the sync ended before it could be interrupted"
    sync.send_signal(sig)
    out, err = sync.communicate(timeout=20)
    assert sync.returncode == status, err
    assert f"Failed to synchronize folder 'INBOX' of account 'box': interrupted by {name}" in err
    assert "Sync incomplete" in out
    assert "locked" not in err
    assert "Synchronizing" not in err  # the progress line is for terminals only

    # Every message whose body was fetched is listed from the cache, and the table counts them.
    fetched = body_uids(qel)
    assert 150 <= len(fetched) < 3000
    cached = listed_uids(qel)
    assert fetched <= cached
    # The window is fetched newest first: what the cut left out is the oldest.
    assert 3000 in fetched and 1 not in cached, (min(fetched), max(fetched))
    r = qel.run("list", "-O", "-n", "1", "--json")
    assert r.returncode == 0 and [row["uid"] for row in json.loads(r.stdout)] == [3000], (r.stdout, r.stderr)
    assert re.search(rf"^INBOX\s+3000\s+\d+ new\s+\d+ downloaded\s+\d+\s+{len(cached)}\s", out, re.M), out

    # The next run completes the folder and fetches none of those bodies again.
    before = len(servers.transcript(SLOW).splitlines())
    again = qel.run("sync", "-n", "3000", timeout=120)
    assert again.returncode == 0, again.stderr
    asked = fetched_body_uids(servers.transcript(SLOW).splitlines()[before:])
    assert asked and not asked & fetched
    assert len(listed_uids(qel)) == 3000
    assert len(body_uids(qel)) == 3000


@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_long_sync_shows_its_progress_on_a_terminal(qel, servers, tmp_path):  # noqa: F811
    configure(qel, servers, SLOW)
    # A terminal of a person: CI (set on build machines) makes qel treat it as a log.
    env = {k: v for k, v in qel.env.items() if not k.startswith(("CI", "TMUX"))}
    env["TERM"] = "xterm-256color"
    pane = Pane(f"{shlex.quote(str(QEL_BIN))} sync -n 3000", tmp_path, env)
    try:
        first = re.search(r"Synchronizing account 'box': INBOX (\d+) / 3000\.\.\.",
                          pane.wait_for("Synchronizing account 'box': INBOX", timeout=20)).group(1)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            screen = pane.screen()
            counts = re.findall(r"INBOX (\d+) / 3000", screen)
            assert len(counts) <= 1, screen  # redrawn in place, never a second line
            if counts and counts[0] != first:
                break
            time.sleep(0.1)
        else:
            raise AssertionError("the count did not move")
        screen = pane.wait_for("[exit 0]", timeout=240)  # slow on a loaded machine; over in seconds otherwise
        assert "Synchronizing" not in screen  # gone when the sync ends
        assert "Sync complete" in screen
    finally:
        pane.close()


def test_cache_read_beside_a_running_sync(qel, servers):  # noqa: F811
    configure(qel, servers, FAST)
    first = qel.run("sync", "-n", "120")
    assert first.returncode == 0, first.stderr
    # Rows without a Message-ID make the next open fill them in from the body files.
    db = sqlite3.connect(account_dir(qel) / "cache.db", isolation_level=None)
    db.execute("UPDATE emails SET message_id = NULL")
    # A sync in progress: its lock taken and its write transaction open.
    lock = open(account_dir(qel) / "sync.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    db.execute("BEGIN IMMEDIATE")
    try:
        for args in (["list", "-O", "-n", "200"], ["list", "-n", "200"], ["conversations", "-O", "-n", "200"],
                     ["read", "-O", "1"]):  # message 1 is unread: reading it marks it read
            # The cache's wait for the write lock outlasts the run's limit: a command that waited hangs.
            r = qel.run(*args, "--json", env={"QEL_CACHE_BUSY_TIMEOUT_MS": "600000"}, timeout=60)
            assert r.returncode == 0, (args, r.stderr)
            assert "locked" not in r.stderr.lower() and "busy" not in r.stderr.lower()
            if args[0] == "list":
                assert len(json.loads(r.stdout)) == 120
        r = qel.run("list", "-n", "5")
        assert "[sync] A sync is running for account 'box'. Displaying cached mail." in r.stderr
    finally:
        db.execute("ROLLBACK")
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()
    # With the sync gone, the next open fills the Message-IDs in.
    qel.run("list", "-O", "-n", "1")
    assert db.execute("SELECT COUNT(*) FROM emails WHERE message_id IS NULL").fetchone()[0] == 0
    db.close()


def test_all_accounts_continue_past_a_failing_one(qel, servers):  # noqa: F811
    port = servers.env[f"QEL_TEST_SCRIPTED_{FAST.upper()}_PORT"]
    refused = servers.env["QEL_TEST_SCRIPTED_IMAP_LOGIN_REFUSED_PORT"]
    accounts = ""
    for name, account_port in (("a", port), ("b", refused), ("c", port)):
        accounts += (f'[accounts.{name}]\nimap_host = "localhost"\nimap_port = {account_port}\n'
                     f'smtp_host = "localhost"\nsmtp_port = {account_port}\n'
                     f'username = "{name}@example.test"\npassword = "secret"\ntimeout = 10\n\n')
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(f'default_account = "a"\n\n{accounts}')
    qel.env["SSL_CERT_FILE"] = servers.env["QEL_TEST_CA_FILE"]
    r = qel.run("sync", "--all-accounts", "-n", "5")
    assert r.returncode == 1
    assert "Account: a (a@example.test)" in r.stdout
    assert "Account: c (c@example.test)" in r.stdout
    assert re.search(r"^Failed to synchronize account 'b': .*Account locked by administrator", r.stderr, re.M), r.stderr


def test_killed_header_pass_keeps_every_row_the_log_called_persisted(qel, servers):  # noqa: F811
    """Header blocks that come slowly (a batch of 250 every 1.5 s): the rows the debug log calls
    persisted are committed, so a SIGKILL right after such a line keeps them all."""
    configure(qel, servers, "imap_slow_headers")
    sync = subprocess.Popen([QEL_BIN, "sync", "-n", "1000", "--debug"], env=qel.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    persisted = 0
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = sync.stderr.readline()
            if not line:
                break
            m = re.search(r"\[cache:headers\] persisted (\d+) headers", line)
            if m:
                persisted += int(m.group(1))
                break
        time.sleep(0.3)
        sync.send_signal(signal.SIGKILL)
    finally:
        rest = sync.communicate(timeout=20)[1]
    persisted += sum(int(n) for n in re.findall(r"\[cache:headers\] persisted (\d+) headers", rest))
    assert persisted > 0, "no rows were called persisted"
    assert committed_rows(qel) >= persisted
