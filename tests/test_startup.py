"""Start-up as a user meets it: first run, exit statuses, account selection, JSON errors."""
import json
import os
import pathlib
import stat
import subprocess

import pytest

from conftest import QEL_BIN, Qel

WORK_CONFIG = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"

[accounts.home]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.net"
"""


def write_config(qel, text):
    config_dir = qel.home / "config"
    config_dir.mkdir(exist_ok=True)
    (config_dir / "config.toml").write_text(text)


def test_first_run_writes_template_then_welcomes(qel):
    r = qel.run()
    assert r.returncode == 0, r.stderr
    path = qel.home / "config" / "config.toml"
    lines = r.stdout.splitlines()
    assert lines[0] == "No configuration found. It looks like this is your first time running qel on this machine!"
    assert lines[1] == f"We have automatically initialized a demo configuration for you at: {path}"
    assert lines[2:4] == ["Starting Demo Mode...", ""]
    assert "Welcome to qel" in r.stdout[r.stdout.index("Starting Demo Mode..."):]
    assert path.exists() and stat.S_IMODE(path.stat().st_mode) == 0o600
    assert 'default_account = "demo"' in path.read_text()

    again = qel.run()
    assert again.returncode == 0
    assert "No configuration found" not in again.stdout


def test_first_run_with_json_prints_no_first_run_lines(qel):
    r = qel.run("list", "--json")
    assert "No configuration found" not in r.stdout
    assert (qel.home / "config" / "config.toml").exists()


def test_concurrent_first_runs_share_one_template(tmp_path):
    """Runs started together on a fresh home (the desktop program starts several at once): one of
    them writes the template, the others read it; none fails or reports a refusal."""
    commands = [["accounts", "--json"], ["senders", "-O", "--json"], ["folders", "-O", "--json"], ["accounts", "--json"]]
    for round_ in range(8):
        q = Qel(tmp_path / f"home{round_}")
        q.home.mkdir()
        procs = [subprocess.Popen([QEL_BIN, *args], env=q.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, text=True, start_new_session=True) for args in commands]
        results = [(p.wait(timeout=60), *p.communicate()) for p in procs]
        for (status, out, err), args in zip(results, commands):
            assert status == 0 and "Refusing" not in out + err, (round_, args, out, err)
        accounts = json.loads(results[0][1])
        assert [a["name"] for a in accounts] == ["demo"], accounts
        # one configuration, no temporary left beside it (the demo mailbox keeps its state there too)
        assert {p.name for p in (q.home / "config").iterdir()} <= {"config.toml", "demo_state.toml"}
        assert (q.home / "config" / "config.toml").read_text().startswith("# qel configuration file\n")


@pytest.mark.parametrize("args,status,stream,text", [
    (["--no-such-option"], 2, "stderr", "--no-such-option"),
    (["lsit"], 2, "stderr", "list"),
    (["list", "-n", "abc"], 2, "stderr", "invalid digit found in string"),
    (["-a", "nosuch", "list"], 1, "stderr", "Error selecting account: "),
    (["list", "-a", "nosuch"], 1, "stderr", "Error selecting account: "),
    (["-V"], 0, "stdout", "qel 0.6.2"),
    (["--help"], 0, "stdout", "qel"),
    (["list", "--help"], 0, "stdout", "--folder"),
])
def test_exit_statuses(qel, args, status, stream, text):
    write_config(qel, WORK_CONFIG)
    r = qel.run(*args)
    assert r.returncode == status, (r.stdout, r.stderr)
    assert text in getattr(r, stream)


def test_selection_error_with_json_is_one_json_line(qel):
    write_config(qel, WORK_CONFIG)
    r = qel.run("-a", "nosuch", "list", "--json")
    assert r.returncode == 1
    assert r.stderr == ""
    lines = r.stdout.splitlines()
    assert len(lines) == 1
    obj = json.loads(lines[0])
    # the words and the status as they were, and beside them the outcome's kind for a program
    assert list(obj) == ["error", "kind", "status"]
    assert obj["status"] == "error"
    assert obj["kind"] == "account_not_configured"
    assert obj["error"].startswith("Error selecting account: ")


def test_broken_config_with_json_gives_compact_error(qel):
    write_config(qel, 'default_account = "x"\n[accounts.x\n')
    r = qel.run("list", "--json")
    assert r.returncode == 1
    obj = json.loads(r.stdout)
    assert obj["error"].startswith("Error loading config: ")
    assert "\n" not in obj["error"] and "^" not in obj["error"]
    plain = qel.run("list")
    assert plain.returncode == 1
    assert plain.stderr.startswith("Error loading config: ")


def test_no_command_shows_help_for_other_accounts(qel):
    write_config(qel, WORK_CONFIG)
    r = qel.run("-a", "nosuch")
    assert r.returncode == 0
    assert "Usage" in r.stdout or "usage" in r.stdout


def test_demo_account_exists_in_memory(qel):
    write_config(qel, WORK_CONFIG)
    r = qel.run("-a", "demo")
    assert r.returncode == 0
    assert "Welcome to qel" in r.stdout


def test_all_accounts_with_account_is_usage_error(qel):
    write_config(qel, WORK_CONFIG)
    r = qel.run("-a", "work", "sync", "--all-accounts")
    assert r.returncode == 2
    assert r.stderr == "error: the argument '--all-accounts' cannot be used with '--account <ACCOUNT>'\n"


def test_debug_log_start_line_and_timeout_export(qel, tmp_path):
    write_config(qel, WORK_CONFIG)
    log = tmp_path / "debug.log"
    r = qel.run("--timeout", "030", "--debug-file", str(log), "-a", "demo")
    assert r.returncode == 0
    first = log.read_text().splitlines()[0]
    assert first.startswith("[DEBUG] [init] qel version 0.6.2 (git: ") and first.endswith(" started")


def test_help_goes_through_the_pager_only_on_a_terminal(qel, tmp_path):
    import shutil
    import time
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    from test_terminal_kit import Pane

    marker = tmp_path / "paged.txt"
    pager = tmp_path / "pager.sh"
    pager.write_text(f"#!/bin/sh\ncat > {marker}\n")
    pager.chmod(0o755)
    env = {k: v for k, v in qel.env.items() if not k.startswith(("CI", "TMUX"))}
    env.update({"QEL_PAGER": str(pager), "TERM": "xterm-256color", "LINES": "10"})

    piped = qel.run("--help", env={"QEL_PAGER": str(pager)})
    assert piped.returncode == 0 and "Usage" in piped.stdout
    assert not marker.exists()

    import conftest
    pane = Pane(f"{conftest.QEL_BIN} --help", tmp_path, env, height=10)
    try:
        deadline = time.monotonic() + 10
        while not (marker.exists() and marker.stat().st_size > 0) and time.monotonic() < deadline:
            time.sleep(0.05)
        pane.wait_for("[exit 0]")
    finally:
        pane.close()
    assert "Usage" in marker.read_text()


@pytest.mark.parametrize("args", [
    ["list"], ["read", "1"], ["search", "welcome"], ["senders"], ["conversations"], ["folders"],
    ["flag", "1", "--read", "-y"], ["delete", "3", "-y"], ["sync"], ["storage"], ["account", "list"],
    ["welcome"],
])
def test_commands_work_on_the_demo_account(qel, args):
    r = qel.run(*args)
    assert r.returncode == 0, r.stderr


def test_start_loads_libcurl_icu_openssl_and_libedit_only_when_used(qel, tmp_path):
    """libcurl (with the thirty-odd libraries it needs), ICU, OpenSSL and libedit are loaded when a
    command needs them, not by every start; fmt, toml++ and SQLite are built in."""
    write_config(qel, WORK_CONFIG)

    def loaded(name, *args):
        r = qel.run(*args, env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": str(tmp_path / name)})
        return r, "".join(p.read_text() for p in tmp_path.glob(name + ".*"))

    for name, args, status in [("version", ["--version"], 0), ("demo-list", ["-a", "demo", "list", "--json"], 0),
                               ("demo-senders", ["-a", "demo", "senders"], 0),
                               ("cache", ["list", "-O"], 1)]:  # opens the (empty) cache
        r, libraries = loaded(name, *args)
        assert r.returncode == status, r.stderr
        assert "calling init" in libraries
        for library in ("libcurl", "libicu", "libssl", "libcrypto", "libedit", "libfmt",
                        "libtomlplusplus", "libsqlite3"):
            assert library not in libraries, (name, library)
    r, libraries = loaded("unicode", "-a", "demo", "search", "Grüße")
    assert r.returncode == 0 and "libicuuc" in libraries
    # An online command loads what it needs before it starts: OpenSSL and ICU, not libcurl
    # (no OAuth2), and libresolv is linked.
    r, libraries = loaded("online", "list")
    assert r.returncode == 1
    for library in ("libssl", "libcrypto", "libicuuc", "libresolv"):
        assert library in libraries, library
    assert "libcurl" not in libraries


def test_a_library_that_cannot_be_loaded_is_an_error_before_the_command_runs(qel, tmp_path):
    """ICU or OpenSSL that cannot be loaded (here a stand-in without their functions) is named by
    start-up before a command that needs it does anything; a command that never needs it runs."""
    libm = next(line.split()[-1] for line in open("/proc/self/maps") if "/libm.so.6" in line or "/libm-" in line)
    fake = tmp_path / "lib"
    fake.mkdir()
    for name in ("libicuuc.so.72", "libcrypto.so.3"):
        (fake / name).write_bytes(pathlib.Path(libm).read_bytes())
    env = {"LD_LIBRARY_PATH": str(fake)}
    # The '+' of the user name makes the cache directory's name carry a digest of the address.
    write_config(qel, WORK_CONFIG.replace('username = "me@example.org"', 'username = "me+mail@example.org"'))
    for args in (["search", "-O", "Straße"], ["-a", "demo", "search", "Grüße"], ["read", "-O", "1"]):
        r = qel.run(*args, env=env)
        assert (r.returncode, r.stdout) == (1, ""), (args, r.stderr)
        assert r.stderr.startswith("qel: cannot load libicuuc.so.72: undefined symbol: u_str"), (args, r.stderr)
    r = qel.run("list", "-O", env=env)
    assert r.returncode == 1 and "has not been cached yet" in r.stderr, r.stderr
    assert "cannot load" not in r.stderr
