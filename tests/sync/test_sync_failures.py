"""`qel sync` when a folder cannot be completed: a connection that drops in the middle of a FETCH
and a disk that fills up. The run names each such folder with its cause on stderr, lists it under
"errors" in the JSON result and exits 1; what was stored stays consistent."""
import contextlib
import json
import subprocess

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
    """A 1 MiB file system for the cache."""
    with tmpfs(tmp_path / "small", "1m") as mount:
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
    # The last line says what to do about it.
    assert r.stderr.endswith("Hint: the disk is full. Free some space, remove cached message bodies with 'qel storage "
                             f"prune-bodies --older-than 90d', or move the cache ({small_disk}) to a larger disk by "
                             "setting QEL_CACHE_DIR.\n"), r.stderr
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
