"""Two accounts with one user name on two servers keep two caches: alice on the loopback Dovecot
(as "localhost") and alice on the scripted mailbox server (as "127.0.0.1", 120 messages of its
own). A cache an earlier version kept under the user name alone moves to its new place once."""
import imaplib
import json
import ssl
import time

SCENARIO = "imap_mailbox"


def write_config(qel, test_servers, with_dovecot=True):
    box_port = test_servers.env[f"QEL_TEST_SCRIPTED_{SCENARIO.upper()}_PORT"]
    text = ('default_account = "box"\n\n[accounts.box]\nimap_host = "127.0.0.1"\n'
            f'imap_port = {box_port}\nsmtp_host = "127.0.0.1"\nsmtp_port = {box_port}\n'
            'username = "alice@example.test"\npassword = "secret"\ntimeout = 10\n')
    if with_dovecot:
        text += ('\n[accounts.dove]\nimap_host = "localhost"\n'
                 f'imap_port = {test_servers.env["QEL_TEST_IMAPS_PORT"]}\nsmtp_host = "localhost"\nsmtp_port = 1\n'
                 'username = "alice@example.test"\npassword = "alice-pw"\ntimeout = 10\n')
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(text)


def subjects(qel, account, env):
    r = qel.run("list", "-a", account, "-O", "-n", "1000", "--json", env=env)
    assert r.returncode == 0, r.stderr
    return {row["subject"] for row in json.loads(r.stdout)}


def sync(qel, account, env, *args):
    r = qel.run("sync", "-a", account, "--json", *args, env=env)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_one_user_name_on_two_servers_keeps_two_caches(qel, test_servers, trusted_env):
    write_config(qel, test_servers)
    mark = f"Dovecot only {time.time_ns()}"
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(test_servers.env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        message = f"From: a@example.test\r\nTo: alice@example.test\r\nSubject: {mark}\r\n\r\nhello\r\n"
        assert imap.append("INBOX", "()", None, message.encode())[0] == "OK"

    sync(qel, "box", trusted_env, "-n", "20")
    box = subjects(qel, "box", trusted_env)
    assert box == {f"message {n}" for n in range(101, 121)}

    sync(qel, "dove", trusted_env, "-n", "1000")
    dove = subjects(qel, "dove", trusted_env)
    assert mark in dove and not dove & box
    assert subjects(qel, "box", trusted_env) == box  # the other server's sync changed nothing here

    sync(qel, "box", trusted_env, "-n", "20")
    assert subjects(qel, "dove", trusted_env) == dove
    assert subjects(qel, "box", trusted_env) == box


def test_a_cache_kept_under_the_user_name_moves_once_and_is_not_fetched_again(qel, test_servers, trusted_env):
    write_config(qel, test_servers, with_dovecot=False)
    first = sync(qel, "box", trusted_env, "-n", "20")
    assert (first["total_new_headers"], first["total_bodies_downloaded"]) == (20, 20)
    cache = qel.home / "cache"
    new = cache / "alice@example.test@127.0.0.1"
    assert new.is_dir()
    old = cache / "alice@example.test"  # where an earlier version kept it
    new.rename(old)

    assert subjects(qel, "box", trusted_env) == {f"message {n}" for n in range(101, 121)}
    assert new.is_dir() and not old.exists()
    again = sync(qel, "box", trusted_env, "-n", "20")
    assert (again["total_new_headers"], again["total_bodies_downloaded"]) == (0, 0)


def test_a_cache_two_accounts_could_claim_stays_where_it_is(qel, test_servers, trusted_env):
    write_config(qel, test_servers, with_dovecot=False)
    sync(qel, "box", trusted_env, "-n", "20")
    cache = qel.home / "cache"
    old = cache / "alice@example.test"
    (cache / "alice@example.test@127.0.0.1").rename(old)
    write_config(qel, test_servers)  # now a second alice, on another server

    for account in ("box", "dove"):  # a fresh start for both, not the directory either may own
        r = qel.run("list", "-a", account, "-O", "--json", env=trusted_env)
        assert (r.returncode, r.stderr) == (1, "Folder 'INBOX' has not been cached yet. Run without --offline "
                                               "first to synchronize.\n")
    assert (old / "cache.db").exists()
    r = qel.run("storage", "status", "--all-accounts", "--json", env=trusted_env)
    assert r.returncode == 0, r.stderr
    assert [x["account"] for x in json.loads(r.stdout)] == ["box", "dove", "orphaned:alice@example.test"]
