"""`qel account ...` as a user runs it, without mail servers: routing and aliases, the small
subcommands, show, add without verification, and the JSON a front end reads."""
import json
import os
import stat
import subprocess
import time

import pytest

TWO_ACCOUNTS = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"
password = "secret"

[accounts.home]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.net"
password = "ENV_VARS"
"""


def config_path(qel):
    return qel.home / "config" / "config.toml"


def write_config(qel, text=TWO_ACCOUNTS):
    path = config_path(qel)
    path.parent.mkdir(exist_ok=True)
    path.write_text(text)


@pytest.mark.parametrize("args", [
    ["acc", "remove", "work", "-y"],
    ["accounts", "delete", "work", "--yes"],
    ["-y", "account", "delete", "work"],
    ["account", "delete", "work", "-y", "--json"],
])
def test_delete_aliases_and_yes(qel, args):
    write_config(qel)
    r = qel.run(*args)
    assert r.returncode == 0, r.stderr
    if "--json" in args:
        assert json.loads(r.stdout) == {"status": "deleted", "account": "work"}
    else:
        assert r.stdout == "Account 'work' deleted successfully.\n"
    text = config_path(qel).read_text()
    assert "[accounts.work]" not in text
    assert 'default_account = "home"' in text


def test_delete_asks_even_in_json_mode(qel):
    write_config(qel)
    r = qel.run("account", "--json", "delete", "work", input="\n")
    # Declining is not a failure: status 0, as a declined `delete` of a message.
    assert r.returncode == 0, r.stderr
    assert r.stdout == "Are you sure you want to delete account 'work'? [y/N]: Operation aborted by user.\n"
    assert r.stderr == ""
    assert config_path(qel).read_text() == TWO_ACCOUNTS


def test_set_default_and_show(qel):
    write_config(qel)
    r = qel.run("account", "set-default", "demo")
    assert (r.returncode, r.stdout) == (0, "Default account set to 'demo'.\n")
    r = qel.run("account", "show", "Work")
    assert r.returncode == 1
    assert r.stderr == "Account 'Work' is not found in configuration.\n"
    r = qel.run("account", "show", "home", "--json")
    assert json.loads(r.stdout)["auth_method"] == "Environment Variable (QEL_PASS_HOME)"
    r = qel.run("account", "show", "home", "--show-password", "-y")
    assert r.returncode == 1
    assert "environment variable 'QEL_PASS_HOME' is not set" in r.stderr
    r = qel.run("-y", "account", "show", "home", "--show-password", env={"QEL_PASS_HOME": "hunter2"})
    assert r.returncode == 0, r.stderr
    assert "Password:     hunter2\n" in r.stdout


def test_add_with_password_on_standard_input(qel):
    write_config(qel)
    r = qel.run("account", "add", "new", "new@example.test", "--imap-host", "127.0.0.1", "--smtp-host",
                "127.0.0.1", "--password-stdin", "--no-verify", "--json", input="pass word\n")
    assert r.returncode == 0, r.stderr
    line = json.loads(r.stdout)
    assert line == {"status": "created", "account_name": "new", "email": "new@example.test", "default": False,
                    "imap_host": "127.0.0.1", "imap_port": 993, "smtp_host": "127.0.0.1", "smtp_port": 587}
    text = config_path(qel).read_text()
    assert "pass word" not in text and "password_enc = \"enc:v1:" in text
    assert stat.S_IMODE(config_path(qel).stat().st_mode) == 0o600
    r = qel.run("account", "show", "new", "--show-password", "--json", input="y\n")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout[r.stdout.index("{"):])["password"] == "pass word"


def test_add_failures_print_one_json_line(qel):
    write_config(qel)
    r = qel.run("account", "add", "work", "x@example.test", "--json")
    assert r.returncode == 1
    assert json.loads(r.stdout) == {"status": "failed",
                                    "error": "Account 'work' already exists in configuration.",
                                    "account_name": "work"}
    assert r.stderr == "Account 'work' already exists in configuration.\n"
    r = qel.run("account", "add", "new", "--json")  # no address, and none on standard input
    assert r.returncode == 1
    assert r.stdout.startswith("Enter email address for account 'new': {")
    assert r.stderr == "Email address cannot be empty.\n"
    assert config_path(qel).read_text() == TWO_ACCOUNTS


def test_autodiscover_of_a_preset(qel):
    write_config(qel)
    r = qel.run("account", "discover", "me@yahoo.co.uk")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "Discovered connection settings for 'me@yahoo.co.uk' (via Provider Preset):"
    assert lines[5] == "  Credential Kind:  App Password"
    assert lines[6].startswith("  Notice:           Yahoo requires")
    assert len(lines) == 7
    r = qel.run("account", "autodiscover", "   ", "--json")
    assert (r.returncode, r.stderr) == (1, "Email address cannot be empty.\n")
    assert json.loads(r.stdout) == {"error": "Email address cannot be empty.", "kind": "other", "status": "error"}
    r = qel.run("account", "autodiscover", "a@b@c.example", "--json")
    assert r.returncode == 1
    assert json.loads(r.stdout)["discovered"] is False
    assert r.stderr.startswith("Could not automatically discover settings for 'a@b@c.example': Invalid email address")


def test_verify_of_the_demo_account(qel):
    r = qel.run("account", "verify")  # first run: the template's default account is demo
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("Account verification succeeded.\n")
    r = qel.run("account", "check", "demo", "--json")
    report = json.loads(r.stdout)
    assert report["all_passed"] is True
    assert report["imap"] == {"ok": True, "host": "demo", "port": 993,
                              "message": "Simulated demo mode IMAP verified", "latency_ms": 1}


def test_verify_target_must_be_an_account_or_address(qel):
    write_config(qel)
    r = qel.run("account", "verify", "nosuch")
    assert r.returncode == 1
    assert r.stderr == ("Account 'nosuch' is not found in configuration, and does not appear to be a valid "
                        "email address.\n")
    r = qel.run("account", "verify", "someone@example.test", "--imap-host", "127.0.0.1", "--smtp-host",
                "127.0.0.1", "--json")
    assert r.returncode == 1
    assert r.stderr == "Password must be provided via --password for ad-hoc verification in JSON mode.\n"


def test_auth_status_without_network(qel):
    write_config(qel, TWO_ACCOUNTS + '\n[accounts.ms]\nimap_host = "h"\nimap_port = 1\nsmtp_host = "h"\n'
                                     'smtp_port = 1\nusername = "me@outlook.com"\noauth2 = true\n')
    r = qel.run("account", "auth", "ms", "--status")
    assert (r.returncode, r.stdout) == (0, "Account 'ms' has no OAuth2 token. Run 'qel account auth ms' to log in.\n")
    r = qel.run("account", "--json", "login", "ms", "--status")
    assert json.loads(r.stdout) == {"account_name": "ms", "authenticated": False, "expired": True,
                                    "has_refresh_token": False}
    r = qel.run("account", "auth", "work", "--status")
    assert r.returncode == 1
    assert r.stderr == "Account 'work' is not configured for OAuth2 authentication.\n"


def test_account_without_subcommand_lists(qel):
    write_config(qel)
    plain = qel.run("account")
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout == qel.run("account", "list").stdout
    assert "me@example.org" in plain.stdout and "me@example.net" in plain.stdout
    as_json = json.loads(qel.run("account", "--json").stdout)
    assert as_json == json.loads(qel.run("accounts", "list", "--json").stdout)
    assert {entry["name"] for entry in as_json} == {"work", "home"}
    # The account command's -d reaches the list, alone or merged with the list's own switches.
    only_default = qel.run("acc", "-d", "--json")
    assert only_default.returncode == 0, only_default.stderr
    assert json.loads(only_default.stdout)["name"] == "work"
    assert qel.run("account", "-d", "list", "--json").stdout == only_default.stdout
    assert qel.run("account", "--json", "list", "--default").stdout == only_default.stdout


def test_a_config_save_removes_the_copies_killed_saves_left(qel):
    write_config(qel)
    directory = config_path(qel).parent
    ended = subprocess.Popen(["true"])
    ended.wait()
    leftovers = [directory / f".config.toml.{ended.pid}.1f.2c3d.0.tmp", directory / ".config.toml.tmp-Ab12Cd"]
    for path in leftovers:
        path.write_text(TWO_ACCOUNTS)
    hour_ago = time.time() - 3600
    os.utime(leftovers[1], (hour_ago, hour_ago))  # the old name carries no process id: its age decides
    writer = subprocess.Popen(["sleep", "60"])
    try:
        in_progress = directory / f".config.toml.{writer.pid}.1.2.0.tmp"
        in_progress.write_text("being written")
        recent = directory / ".config.toml.tmp-Zz99Yy"
        recent.write_text("being written")

        r = qel.run("account", "set-default", "home")
        assert r.returncode == 0, r.stderr
        assert not any(path.exists() for path in leftovers)
        assert in_progress.exists() and recent.exists()
    finally:
        writer.kill()
        writer.wait()


# Files of the user's own (and of other programs) whose names look like temporary names, beside
# the configuration file: a home or dotfiles directory holds such files.
USER_FILES = ["notes.tmp.20240115", "budget.tmp.2023", "report.tmp.1", ".vimrc.tmp-Ab3xYz",
              ".x.4242.1f.2a3b.0.tmp", "config.toml.tmp.4242"]


def place_user_files(directory):
    year_ago = time.time() - 400 * 86400
    for name in USER_FILES:
        (directory / name).write_text("mine")
        os.utime(directory / name, (year_ago, year_ago))


@pytest.mark.parametrize("args", [
    ["account", "add", "new", "new@example.test", "--imap-host", "127.0.0.1", "--smtp-host", "127.0.0.1",
     "--password", "pw", "--no-verify"],
    ["account", "edit", "home", "--imap-port", "994", "--no-verify", "-y"],
    ["account", "set-default", "home"],
    ["account", "delete", "home", "-y"],
])
def test_a_config_save_keeps_the_users_files_beside_it(qel, tmp_path, args):
    # The configuration file named directly, in a directory of the user's own files.
    own = tmp_path / "dotfiles"
    own.mkdir()
    place_user_files(own)
    (own / "qel.toml").write_text(TWO_ACCOUNTS)
    stale = own / ".qel.toml.tmp-Ab12Cd"
    stale.write_text(TWO_ACCOUNTS)
    os.utime(stale, (time.time() - 3600, time.time() - 3600))
    r = qel.run(*args, env={"QEL_CONFIG": str(own / "qel.toml")})
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in own.iterdir()) == sorted(USER_FILES + ["qel.toml"])
    assert all((own / name).read_text() == "mine" for name in USER_FILES)
