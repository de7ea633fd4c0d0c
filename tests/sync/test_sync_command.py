"""Black-box tests of `qel sync` that need no mail server: the skip when another process holds the
account's sync lock, and the connection error of an unreachable server."""
import fcntl
import json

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
username = "home@example.org"
"""


def write_config(qel):
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(CONFIG)


def hold_lock(qel, address):
    directory = qel.home / "cache" / address
    directory.mkdir(parents=True, exist_ok=True)
    handle = open(directory / "sync.lock", "a+")
    fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return handle


def test_locked_account_is_skipped(qel):
    write_config(qel)
    with hold_lock(qel, "me@example.org@127.0.0.1"):
        r = qel.run("sync")
        assert r.returncode == 0, r.stderr
        assert r.stdout == ""
        assert r.stderr == "[sync] Another sync process is already running for account 'work'. Skipping.\n"

        r = qel.run("sync", "--json")
        assert r.returncode == 0, r.stderr
        assert r.stdout == '{"status":"skipped","reason":"sync already in progress"}\n'
        assert json.loads(r.stdout)["status"] == "skipped"


def test_all_accounts_skip_one_and_fail_on_the_other(qel):
    write_config(qel)
    with hold_lock(qel, "home@example.org@127.0.0.1"):
        r = qel.run("sync", "--all-accounts", "--json")
    # "home" comes first and is skipped; "work" cannot connect, which ends the command.
    assert r.returncode == 1
    assert r.stdout == '{"status":"skipped","reason":"sync already in progress"}\n'
    assert r.stderr.strip() != ""


def test_unreachable_server_is_the_error(qel):
    write_config(qel)
    r = qel.run("sync")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.strip() != ""
