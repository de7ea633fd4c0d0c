"""pytest fixtures for the loopback test servers (loaded from tests/conftest.py).

  test_servers   session-scoped: one running TestServers for the whole run, stopped at its end
                 (also when tests fail). `.env` has the QEL_TEST_* values, `.mail` the Dovecot
                 helpers (doveadm, captured()), `.transcript(name)` a scripted server's log.
  trusted_env    session-scoped: environment additions that make our TLS code trust the test CA.
"""
import pytest

from .stack import TestServers


@pytest.fixture(scope="session")
def test_servers():
    servers = TestServers()
    servers.start()
    try:
        yield servers
    finally:
        servers.stop()


@pytest.fixture(scope="session")
def trusted_env(test_servers):
    return {"SSL_CERT_FILE": test_servers.env["QEL_TEST_CA_FILE"]}
