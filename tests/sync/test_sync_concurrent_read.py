"""Reading the cache while `qel sync` writes it: `list -O` never fails with a busy database."""
import shlex
import subprocess
import time
import uuid

from conftest import QEL_BIN
from test_sync_kill import make_qel, servers  # noqa: F401  (fixture)

MESSAGES = 400


def test_offline_list_while_sync_writes(servers, tmp_path):  # noqa: F811
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    folder = f"busy-{uuid.uuid4().hex[:8]}"
    subprocess.run([*doveadm, "mailbox", "create", "-u", "alice@example.test", folder], check=True)
    try:
        for i in range(MESSAGES):
            message = (f"From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: busy {i}\r\n"
                       f"Message-ID: <busy{i}@example.test>\r\nDate: Mon, 7 Dec 2026 10:00:{i % 60:02d} +0000\r\n"
                       f"\r\n" + "text\r\n" * 50)
            subprocess.run([*doveadm, "save", "-u", "alice@example.test", "-m", folder], input=message.encode(),
                           check=True)
        qel = make_qel(tmp_path, "home", servers)
        # A first small sync makes the folder known to the cache, so -O has something to list.
        first = qel.run("sync", "-f", folder, "-n", "5")
        assert first.returncode == 0, first.stderr

        sync = subprocess.Popen([QEL_BIN, "sync", "-f", folder, "-n", str(MESSAGES)], env=qel.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        reads = 0
        while sync.poll() is None and reads < 200:
            r = qel.run("list", "-O", "-f", folder, "--json")
            assert r.returncode == 0, r.stderr
            assert "locked" not in r.stderr.lower() and "busy" not in r.stderr.lower()
            reads += 1
        assert sync.wait(timeout=120) == 0, sync.stderr.read()
        assert reads > 0
        final = qel.run("list", "-O", "-f", folder, "-n", "1000", "--json")
        assert final.returncode == 0
        assert final.stdout.count('"uid"') == MESSAGES
    finally:
        subprocess.run([*doveadm, "mailbox", "delete", "-u", "alice@example.test", "-s", folder], check=False)

