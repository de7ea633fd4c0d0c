"""Shared fixtures for black-box tests of the built qel binary.

Every test runs qel in a fresh temporary HOME with its own QEL_* directories and without a
controlling terminal (setsid), so nothing can wait for an answer on /dev/tty.
"""
import os
import pathlib
import subprocess

import pytest

# Loopback mail, scripted and HTTPS servers (tests/servers/), for every network test.
pytest_plugins = ["servers.fixtures"]

ROOT = pathlib.Path(__file__).resolve().parent.parent
QEL_BIN = os.environ.get("QEL_BIN", str(ROOT / "build" / "qel"))

# Variables of the caller's environment that would change what qel does.
_SCRUBBED_PREFIXES = ("QEL_", "XDG_", "NO_COLOR", "CLICOLOR", "COLUMNS", "APPDATA", "LOCALAPPDATA",
                      "PAGER", "EDITOR", "USERNAME", "NO_UPDATE_NOTIFIER")


class Qel:
    """Runs qel with a private environment rooted at `home`."""

    def __init__(self, home: pathlib.Path):
        self.home = home
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(_SCRUBBED_PREFIXES)}
        self.env.update({
            "HOME": str(home),
            "QEL_CONFIG_DIR": str(home / "config"),
            "QEL_DATA_DIR": str(home / "data"),
            "QEL_CACHE_DIR": str(home / "cache"),
            "QEL_NO_UPDATE_NOTIFIER": "1",
            "TERM": "dumb",
        })

    def run(self, *args, input=None, env=None, timeout=60, cwd=None):
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        return subprocess.run([QEL_BIN, *args], input=input, capture_output=True, text=True,
                              env=full_env, timeout=timeout, start_new_session=True, cwd=cwd,
                              stdin=None if input is not None else subprocess.DEVNULL)

    def use_account(self, name, host, port, user, password, env=None):
        """A configuration of one IMAP account, the default, with no SMTP server to reach."""
        (self.home / "config").mkdir(exist_ok=True)
        (self.home / "config" / "config.toml").write_text(f"""default_account = "{name}"

[accounts.{name}]
imap_host = "{host}"
imap_port = {port}
smtp_host = "{host}"
smtp_port = 1
username = "{user}"
password = "{password}"
""")
        self.env.update(env or {})
        return self


@pytest.fixture
def qel(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    return Qel(home)
