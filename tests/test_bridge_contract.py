"""Nuvra's bridge reads the real qel's output from the loopback Dovecot: the account list, sync,
folders, senders, search and read, through the bridge's own readers (the gtest
RealQelContract.LoopbackDovecotReadsThroughEveryReader, run here with the servers' addresses)."""
import os
import pathlib
import subprocess

import pytest

from test_mail_commands_dovecot import Mailbox

ROOT = pathlib.Path(__file__).resolve().parent.parent
NUVRA_TESTS = pathlib.Path(os.environ.get("NUVRA_TESTS_BIN", ROOT / "build" / "nuvra_tests"))


@pytest.mark.skipif(not NUVRA_TESTS.exists(), reason="nuvra_tests is not built")
def test_bridge_reads_what_qel_prints_for_a_dovecot_account(test_servers, tmp_path):
    mailbox = Mailbox(test_servers)
    folder = mailbox.new_folder()
    mailbox.append(folder, "contract-read")
    mailbox.append(folder, "contract-other")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QEL_", "XDG_"))}
    env.update(test_servers.env)
    env["QEL_TEST_CONTRACT_FOLDER"] = folder
    r = subprocess.run([str(NUVRA_TESTS), "--gtest_filter=RealQelContract.LoopbackDovecotReadsThroughEveryReader"],
                       capture_output=True, text=True, env=env, timeout=120, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[  PASSED  ] 1 test." in r.stdout and "SKIPPED" not in r.stdout, r.stdout
