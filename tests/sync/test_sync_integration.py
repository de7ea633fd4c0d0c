"""Runs the C++ sync tests against a real Dovecot (qel_tests, suite SyncIntegration) with the
loopback test servers' QEL_TEST_* variables. Skips while the test-server fixtures are not part of
the tree."""
import os
import pathlib
import subprocess

import pytest

from conftest import QEL_BIN

QEL_TESTS = pathlib.Path(os.environ.get("QEL_TESTS_BIN", pathlib.Path(QEL_BIN).parent / "qel_tests"))


@pytest.mark.skipif(not QEL_TESTS.exists(), reason="qel_tests not built")
def test_sync_against_dovecot(request, tmp_path):
    try:
        servers = request.getfixturevalue("test_servers")
    except pytest.FixtureLookupError:
        pytest.skip("loopback test servers are not available")
    env = dict(os.environ, **servers.env)
    out = tmp_path / "gtest.xml"
    run = subprocess.run([str(QEL_TESTS), "--gtest_filter=SyncIntegration.*", f"--gtest_output=xml:{out}"],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-6000:] + run.stderr[-2000:]
    assert 'tests="0"' not in out.read_text()
    assert "SKIPPED" not in run.stdout
