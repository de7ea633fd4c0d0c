"""Runs the C++ suite SendIntegration (the Outlook REST send) against the loopback HTTPS echo
server, with the servers' environment and the test CA."""
import os
import pathlib
import subprocess

import pytest

from conftest import QEL_BIN

QEL_TESTS = pathlib.Path(os.environ.get("QEL_TESTS_BIN", pathlib.Path(QEL_BIN).parent / "qel_tests"))


@pytest.mark.skipif(not QEL_TESTS.exists(), reason="qel_tests not built")
def test_outlook_rest_send_against_loopback_https(test_servers, tmp_path):
    env = dict(os.environ, **test_servers.env, SSL_CERT_FILE=test_servers.env["QEL_TEST_CA_FILE"])
    out = tmp_path / "gtest.xml"
    run = subprocess.run([str(QEL_TESTS), "--gtest_filter=SendIntegration.*", f"--gtest_output=xml:{out}"],
                         env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-2000:]
    assert 'tests="0"' not in out.read_text()
    assert "SKIPPED" not in run.stdout
