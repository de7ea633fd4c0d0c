"""Runs the C++ integration tests against the loopback test servers: the connection layer
(NetIntegration, ImapIntegration) and the mail store contract, which checks the server store
beside the demo mailbox (Stores/MailStoreContract). The servers' ports and CA reach them through
QEL_TEST_*."""
import os
import pathlib
import subprocess

import pytest

from conftest import QEL_BIN

QEL_TESTS = pathlib.Path(os.environ.get("QEL_TESTS_BIN", pathlib.Path(QEL_BIN).parent / "qel_tests"))


@pytest.mark.skipif(not QEL_TESTS.exists(), reason="qel_tests not built")
@pytest.mark.parametrize("suite", ["NetIntegration", "ImapIntegration", "Stores/MailStoreContract"])
def test_integration_suites_against_loopback_servers(test_servers, tmp_path, suite):
    env = dict(os.environ, **test_servers.env, SSL_CERT_FILE=test_servers.env["QEL_TEST_CA_FILE"])
    out = tmp_path / "gtest.xml"
    run = subprocess.run([str(QEL_TESTS), f"--gtest_filter={suite}.*", f"--gtest_output=xml:{out}"],
                         env=env, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-2000:]
    assert 'tests="0"' not in out.read_text()
    assert "SKIPPED" not in run.stdout
