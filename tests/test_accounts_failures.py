"""Accounts and failures: the template's demo account among --all-accounts, reading commands beside
a running sync, and offline notices that name what kept the server out of reach."""
import fcntl
import json
import re
import sqlite3
import time

import pytest

from test_send import deliver_to_alice, source_message, unique, write_config as write_alice_config


def test_all_accounts_syncs_the_templates_demo_account_as_the_demo(qel, test_servers, trusted_env):
    # The first run writes the template, whose default account is the demo with placeholder hosts.
    assert qel.run("folders").returncode == 0
    config = qel.home / "config" / "config.toml"
    assert 'default_account = "demo"' in config.read_text()
    env = test_servers.env
    with config.open("a") as out:
        out.write(f'\n[accounts.work]\nimap_host = "localhost"\nimap_port = {env["QEL_TEST_IMAPS_PORT"]}\n'
                  f'smtp_host = "localhost"\nsmtp_port = {env["QEL_TEST_SUBMISSION_PORT"]}\n'
                  'username = "alice@example.test"\npassword = "alice-pw"\n')
    placeholder = re.search(r'imap_host = "([^"]+)"', config.read_text()).group(1)
    r = qel.run("sync", "--all-accounts", "--json", "--debug", env=trusted_env)
    assert r.returncode == 0, r.stderr
    assert [run["account"] for run in json.loads(r.stdout)] == ["demo", "work"]
    # No connection to the template's placeholder host, as with `qel -a demo sync`.
    assert f"connecting to {placeholder}" not in r.stderr
    assert "connecting to localhost" in r.stderr

    text = qel.run("sync", "--all-accounts", env=trusted_env)
    assert text.returncode == 0, text.stderr
    assert "Account: demo" in text.stdout and "Account: work" in text.stdout


# --- reading beside a running sync ---------------------------------------------------------------

@pytest.fixture
def alice_cached(qel, test_servers, trusted_env):
    """alice's account with her INBOX (one message at least) and folder list in the cache."""
    deliver_to_alice(test_servers, source_message(unique("Cached"), f"<{time.time_ns()}@example.test>",
                                                  attachment=False))
    write_alice_config(qel, test_servers.env)
    qel.env.update(trusted_env)
    r = qel.run("sync", "-n", "20")
    assert r.returncode == 0, r.stderr
    assert qel.run("folders").returncode == 0
    return qel


# The cache's wait for another connection's write lock, made far longer than any run may take.
WAIT_FOR_EVER = {"QEL_CACHE_BUSY_TIMEOUT_MS": "600000"}


class RunningSync:
    """What a running sync holds: the account's sync lock and the cache's write lock."""

    def __init__(self, qel):
        db_path = next((qel.home / "cache").rglob("cache.db"))
        self.lock = open(db_path.parent / "sync.lock", "a+")
        fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.db = sqlite3.connect(db_path, isolation_level=None)
        self.db.execute("BEGIN IMMEDIATE")

    def close(self):
        self.db.execute("ROLLBACK")
        self.db.close()
        self.lock.close()


@pytest.mark.parametrize("args, shown", [
    (["folders"], "folders"),
    (["folders", "--json"], "folders"),
    (["search", "anything"], "mail"),
    (["search", "anything", "--all-folders", "--json"], "mail"),
])
def test_folders_and_online_search_answer_at_once_beside_a_running_sync(alice_cached, args, shown):
    sync = RunningSync(alice_cached)
    try:
        # A command that waited for the sync's write lock would hang here until the run's limit.
        r = alice_cached.run(*args, env=WAIT_FOR_EVER, timeout=60)
    finally:
        sync.close()
    assert r.returncode == 0, r.stderr
    assert r.stderr == f"[sync] A sync is running for account 'work'. Displaying cached {shown}.\n"
    if args == ["folders", "--json"]:
        assert "INBOX" in json.loads(r.stdout)


def test_folders_beside_the_first_sync_come_from_the_server(qel, test_servers, trusted_env):
    # Only INBOX was read so far (as the window's first look at it does): its row is not the
    # server's folder list, which a sync that has just begun has not recorded yet.
    deliver_to_alice(test_servers, source_message(unique("First"), f"<{time.time_ns()}@example.test>",
                                                  attachment=False))
    write_alice_config(qel, test_servers.env)
    qel.env.update(trusted_env)
    assert qel.run("senders").returncode == 0
    sync = RunningSync(qel)
    try:
        r = qel.run("folders", "--json")
    finally:
        sync.close()
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert {"INBOX", "Sent", "Trash"} <= set(json.loads(r.stdout))


# --- offline notices ------------------------------------------------------------------------------

def test_a_tls_handshake_that_times_out_is_named(alice_cached, test_servers):
    config = alice_cached.home / "config" / "config.toml"
    slow = test_servers.env["QEL_TEST_SCRIPTED_TLS_SLOW_PORT"]
    config.write_text(config.read_text().replace(f'imap_port = {test_servers.env["QEL_TEST_IMAPS_PORT"]}',
                                                 f"imap_port = {slow}"))
    r = alice_cached.run("list", env={"QEL_TIMEOUT": "1"})
    assert r.returncode == 0, r.stderr
    assert r.stderr == f"[offline] TLS handshake with localhost:{slow} timed out. Displaying cached mail.\n"
