"""`qel sync` killed (SIGKILL) at several points against the loopback Dovecot, then run again:
the cache ends up as after one uninterrupted run."""
import json
import os
import pathlib
import shlex
import signal
import sqlite3
import subprocess
import time
import uuid

import pytest

from conftest import QEL_BIN, Qel

MESSAGES = 300


def config_text(env):
    return f"""default_account = "alice"

[accounts.alice]
imap_host = "localhost"
imap_port = {env["QEL_TEST_IMAPS_PORT"]}
smtp_host = "localhost"
smtp_port = {env["QEL_TEST_SUBMISSION_PORT"]}
username = "alice@example.test"
password = "alice-pw"
"""


def make_qel(tmp_path, name, servers):
    home = tmp_path / name
    home.mkdir()
    qel = Qel(home)
    qel.env["SSL_CERT_FILE"] = servers.env["QEL_TEST_CA_FILE"]
    (home / "config").mkdir()
    (home / "config" / "config.toml").write_text(config_text(servers.env))
    return qel


def cache_state(qel, folder):
    """Rows and body files of the folder, as a comparable value."""
    account = qel.home / "cache" / "alice@example.test@localhost"
    db = sqlite3.connect(account / "cache.db")
    rows = db.execute("SELECT uid, subject, sender_email, date_timestamp, read, starred, message_id, has_body "
                      "FROM emails WHERE folder_name = ? ORDER BY uid", (folder,)).fetchall()
    db.close()
    bodies = {}
    messages = account / "messages"
    if messages.exists():
        for directory in messages.iterdir():
            for path in directory.glob("*.eml"):
                bodies[path.name] = path.read_bytes()
    return rows, bodies


def save_messages(doveadm, folder, subjects):
    for i, subject in enumerate(subjects):
        body = "".join(f"line {j} of {subject}\r\n" for j in range(40 + i % 200))
        message = (f"From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
                   f"Message-ID: <{subject.replace(' ', '.')}@example.test>\r\n"
                   f"Date: Mon, 7 Dec 2026 10:00:{i % 60:02d} +0000\r\n\r\n{body}")
        subprocess.run([*doveadm, "save", "-u", "alice@example.test", "-m", folder], input=message.encode(),
                       check=True)


@pytest.fixture
def servers(request):
    try:
        return request.getfixturevalue("test_servers")
    except pytest.FixtureLookupError:
        pytest.skip("loopback test servers are not available")


def test_killed_sync_then_rerun_matches_an_uninterrupted_run(servers, tmp_path):
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    folder = f"kill-{uuid.uuid4().hex[:8]}"
    subprocess.run([*doveadm, "mailbox", "create", "-u", "alice@example.test", folder], check=True)
    try:
        save_messages(doveadm, folder, [f"kill test {i}" for i in range(MESSAGES)])
        subprocess.run([*doveadm, "flags", "add", "-u", "alice@example.test", "\\Seen", "mailbox", folder,
                        "uid", "1:50"], check=True)

        reference = make_qel(tmp_path, "reference", servers)
        r = reference.run("sync", "-f", folder, "-n", str(MESSAGES), "--json")
        assert r.returncode == 0, r.stderr
        expected = cache_state(reference, folder)
        assert len(expected[0]) == MESSAGES and len(expected[1]) == MESSAGES

        # Kill runs at several points: at once, after the first bodies, half-way, near the end.
        interrupted = make_qel(tmp_path, "interrupted", servers)
        bodies_dir = interrupted.home / "cache" / "alice@example.test@localhost" / "messages"
        killed_partway = 0
        for threshold in (0, 1, MESSAGES // 2, MESSAGES - 20):
            process = subprocess.Popen([QEL_BIN, "sync", "-f", folder, "-n", str(MESSAGES), "--json"],
                                       env=interrupted.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
            deadline = time.monotonic() + 30
            while process.poll() is None and time.monotonic() < deadline:
                if sum(1 for _ in bodies_dir.glob("*/*.eml")) >= threshold:
                    break
                time.sleep(0.0005)
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                killed_partway += 1
            process.wait()
        assert killed_partway >= 2
        r = interrupted.run("sync", "-f", folder, "-n", str(MESSAGES), "--json")
        assert r.returncode == 0, r.stderr
        assert cache_state(interrupted, folder) == expected

        # A second sync while the account's lock is held elsewhere is skipped.
        process = subprocess.Popen([QEL_BIN, "sync", "-f", folder, "--refresh-flags"], env=interrupted.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        second = interrupted.run("sync", "-f", folder, "--json")
        process.wait(timeout=60)
        assert second.returncode == 0, second.stderr
        assert second.stdout.startswith("{")  # statistics, or the skip object when the first still ran
    finally:
        subprocess.run([*doveadm, "mailbox", "delete", "-u", "alice@example.test", folder])


def uidvalidity(doveadm, folder):
    out = subprocess.run([*doveadm, "-f", "flow", "mailbox", "status", "-u", "alice@example.test", "uidvalidity",
                          folder], check=True, capture_output=True, text=True).stdout
    return int(out.split("=")[1])


def test_killed_first_sync_then_a_recreated_folder_shows_the_new_messages(servers, tmp_path):
    """A first sync killed once some bodies are on disk; the folder is then deleted and created
    again on the server (new UIDVALIDITY, other messages at UIDs 1..N). The next sync shows the
    server's messages, never the old ones under the same UIDs."""
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    folder = f"recreated-{uuid.uuid4().hex[:8]}"
    subprocess.run([*doveadm, "mailbox", "create", "-u", "alice@example.test", folder], check=True)
    try:
        save_messages(doveadm, folder, [f"before {i}" for i in range(MESSAGES)])
        qel = make_qel(tmp_path, "user", servers)
        bodies_dir = qel.home / "cache" / "alice@example.test@localhost" / "messages"
        process = subprocess.Popen([QEL_BIN, "sync", "-f", folder, "-n", str(MESSAGES)], env=qel.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            if sum(1 for _ in bodies_dir.glob("*/*.eml")) >= 10:
                break
            time.sleep(0.0005)
        assert process.poll() is None, "the sync ended before it could be killed part-way"
        process.send_signal(signal.SIGKILL)
        process.wait()

        before = uidvalidity(doveadm, folder)
        subprocess.run([*doveadm, "mailbox", "delete", "-u", "alice@example.test", folder], check=True)
        subprocess.run([*doveadm, "mailbox", "create", "-u", "alice@example.test", folder], check=True)
        save_messages(doveadm, folder, [f"after {i}" for i in range(5)])
        assert uidvalidity(doveadm, folder) != before

        r = qel.run("sync", "-f", folder, "-n", str(MESSAGES))
        assert r.returncode == 0, r.stderr
        for uid in (1, 5):
            r = qel.run("read", str(uid), "-f", folder, "-O", "--json")
            assert r.returncode == 0, r.stderr
            assert json.loads(r.stdout)["subject"] == f"after {uid - 1}"
        r = qel.run("list", "-f", folder, "-O", "-n", "50", "--json")
        assert r.returncode == 0, r.stderr
        assert sorted(e["subject"] for e in json.loads(r.stdout)) == [f"after {i}" for i in range(5)]
    finally:
        subprocess.run([*doveadm, "mailbox", "delete", "-u", "alice@example.test", folder])
