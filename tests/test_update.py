"""`qel update` and the daily update notice against a loopback update site."""
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "stubs"))
from update_site import UpdateSite, run_on_terminal  # noqa: E402

NOTICE = "\nNotice: A new version of qel (0.7.0) is available! (Current: v0.6.2)\nRun `qel update` to update.\n\n"


@pytest.fixture
def site(tmp_path, qel):
    assert qel.run("welcome").returncode == 0  # the first run writes the configuration
    s = UpdateSite(tmp_path / "site")
    yield s
    s.stop()


def state_file(qel):
    return qel.home / "config" / "version_check.json"


def read_state(qel):
    return json.loads(state_file(qel).read_text())


# An installer that records what it was given, then exits with $EXIT (0 by default).
RECORDING_INSTALLER = """#!/bin/sh
printf '%s\\n' "$QEL_INSTALL_DIR" "$INSTALL_DIR" "$0" > "$QEL_INSTALL_DIR/installer-ran"
ls "$QEL_INSTALL_DIR" > "$QEL_INSTALL_DIR/seen-files"
[ -n "$WRITE_NEW_QEL" ] && echo new > "$QEL_INSTALL_DIR/qel"
exit ${EXIT:-0}
"""


def test_already_up_to_date_records_the_check(qel, site):
    site.publish("latest_version.txt", "v0.6.2\n")
    r = qel.run("update", env=site.env)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "Checking for updates...\nqel is already up to date (v0.6.2).\n"
    state = read_state(qel)
    assert state["latest_version"] == "v0.6.2" and state["last_check_timestamp"] > 0
    assert state["last_prompt_timestamp"] == 0 and state["dismissed_version"] is None
    assert stat.S_IMODE(state_file(qel).stat().st_mode) == 0o600


@pytest.mark.parametrize("problem, said", [
    ("unreachable", "The update server ({url}) did not answer. Please try again later."),
    ("silent", "The update server ({url}) did not answer. Please try again later."),
    ("status", "The update server ({url}) answered HTTP 503 Service Unavailable. Please try again later."),
    ("blank", "The update server ({url}) sent no version number. Please try again later."),
])
def test_unreachable_site_is_an_error_and_leaves_the_state_alone(qel, site, test_servers, problem, said):
    env = dict(site.env)
    if problem == "unreachable":
        env["QEL_UPDATE_URL"] = "https://127.0.0.1:1"
    elif problem == "silent":  # takes the connection and never answers: the check gives up after 10 s
        env["QEL_UPDATE_URL"] = f"https://localhost:{test_servers.env['QEL_TEST_SCRIPTED_SILENT_PORT']}"
    elif problem == "status":
        site.publish("latest_version.txt", "0.7.0", status=503)
    else:
        site.publish("latest_version.txt", "  \n")
    r = qel.run("update", env=env)
    assert r.returncode == 1
    assert r.stdout == "Checking for updates...\n"
    assert r.stderr == said.format(url=env["QEL_UPDATE_URL"]) + "\n"
    assert not state_file(qel).exists()


def test_declining_records_the_dismissed_version_and_runs_nothing(qel, site, tmp_path):
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    r = qel.run("update", input="n\n", env={**site.env, "QEL_INSTALL_DIR": str(tmp_path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("Checking for updates...\nA new version of qel is available: 0.7.0 (Current: v0.6.2)\n"
                        "Would you like to update to 0.7.0 now? [y/N]: Update skipped.\n")
    state = read_state(qel)
    assert state["dismissed_version"] == "0.7.0"
    assert state["last_prompt_timestamp"] == state["last_check_timestamp"] > 0
    assert [q["path"] for q in site.requests()] == ["/latest_version.txt"]
    assert not (tmp_path / "installer-ran").exists()


def test_a_question_nobody_can_answer_is_no_decline(qel, site, tmp_path):
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    r = qel.run("update", env={**site.env, "QEL_INSTALL_DIR": str(tmp_path)})  # no input, no terminal
    assert r.returncode == 1
    assert "Would you like" not in r.stdout  # a question nobody was asked is not written
    assert r.stderr == "No terminal to ask on, so nothing was changed. Add -y/--yes to confirm.\n"
    assert read_state(qel)["dismissed_version"] is None  # nothing was dismissed either
    assert not (tmp_path / "installer-ran").exists()


def test_yes_runs_the_signed_installer_with_the_install_directory(qel, site, tmp_path):
    install_dir = tmp_path / "apps dir"
    install_dir.mkdir()
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    r = qel.run("self-update", "-y", env={**site.env, "INSTALL_DIR": str(install_dir)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("Checking for updates...\nA new version of qel is available: 0.7.0 (Current: v0.6.2)\n"
                        f"Downloading and installing latest version of qel to {install_dir}...\n"
                        f"Successfully updated qel in {install_dir}!\n")
    qel_dir, install_var, script = (install_dir / "installer-ran").read_text().splitlines()
    assert qel_dir == install_var == str(install_dir)
    assert pathlib.Path(script).name == "install.sh" and not pathlib.Path(script).exists()
    state = read_state(qel)
    assert state["dismissed_version"] is None and state["last_prompt_timestamp"] > 0


@pytest.mark.parametrize("signature", ["wrong key", "tampered", "missing"])
def test_installer_without_a_good_signature_never_runs(qel, site, tmp_path, signature):
    site.publish("latest_version.txt", "0.7.0")
    if signature == "wrong key":
        site.publish_installer(RECORDING_INSTALLER, signed_with=site.other_key())
    elif signature == "tampered":
        site.publish_installer(RECORDING_INSTALLER)
        site.publish("install.sh", RECORDING_INSTALLER + "touch \"$HOME/owned\"\n")
    else:
        site.publish_installer(RECORDING_INSTALLER)
        (site.dir / "site" / "install.sh.sig").unlink()
    r = qel.run("update", "-y", env={**site.env, "QEL_INSTALL_DIR": str(tmp_path)})
    assert r.returncode == 1
    assert "The installer was not run." in r.stderr
    if signature == "missing":
        assert "Failed to download installer signature" in r.stderr and "404 Not Found" in r.stderr
    else:
        assert r.stderr.startswith("Installer signature check failed: ")
    assert not (tmp_path / "installer-ran").exists()


def test_built_in_key_rejects_an_installer_signed_by_anyone_else(qel, site, tmp_path):
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    r = qel.run("update", "-y", env={**site.env, "QEL_UPDATE_PUBLIC_KEY": None, "QEL_INSTALL_DIR": str(tmp_path)})
    assert r.returncode == 1 and "Installer signature check failed" in r.stderr
    assert not (tmp_path / "installer-ran").exists()


def test_failing_installer_is_reported(qel, site, tmp_path):
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    r = qel.run("update", "-y", env={**site.env, "QEL_INSTALL_DIR": str(tmp_path), "EXIT": "3"})
    assert r.returncode == 1
    assert r.stderr == ("Installer script failed with non-zero exit code. "
                        "Try running in an elevated shell: qel update\n")
    assert "Successfully" not in r.stdout


@pytest.mark.parametrize("installer_succeeds", [True, False])
def test_running_program_is_moved_aside_and_kept_when_the_install_fails(qel, site, tmp_path, installer_succeeds):
    # A copy of qel run from its own folder installs there: the installer finds the running
    # program moved to qel.old. When the install fails and leaves no new qel, the old one returns.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    program = bin_dir / "qel"
    shutil.copy2(os.environ.get("QEL_BIN", str(pathlib.Path(__file__).resolve().parent.parent / "build" / "qel")),
                 program)
    (bin_dir / "qel.old").write_text("stale")
    site.publish("latest_version.txt", "0.7.0")
    site.publish_installer(RECORDING_INSTALLER)
    env = {**qel.env, **{k: v for k, v in site.env.items() if v is not None}}
    env.pop("SSL_CERT_DIR", None)
    if installer_succeeds:
        env["WRITE_NEW_QEL"] = "1"
    else:
        env["EXIT"] = "1"
    r = subprocess.run([str(program), "update", "-y"], env=env, capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL, start_new_session=True)
    assert (bin_dir / "installer-ran").read_text().splitlines()[0] == str(bin_dir)
    seen = (bin_dir / "seen-files").read_text().split()
    assert "qel" not in seen and "qel.old" in seen
    if installer_succeeds:
        assert r.returncode == 0, r.stderr
        assert (bin_dir / "qel").read_text() == "new\n"
        assert (bin_dir / "qel.old").stat().st_size > 1000  # the program, not the stale file
    else:
        assert r.returncode == 1
        assert (bin_dir / "qel").stat().st_size > 1000
        assert not (bin_dir / "qel.old").exists()


# --- the notice before other commands -------------------------------------------------------

NOTIFIER_ON = {"QEL_NO_UPDATE_NOTIFIER": None}


def test_notice_once_a_day_on_a_terminal(qel, site):
    site.publish("latest_version.txt", "0.7.0")
    env = {**site.env, **NOTIFIER_ON}
    code, out, err = run_on_terminal(qel, "welcome", env=env)
    assert code == 0, err
    assert err == NOTICE
    assert "Welcome" in out
    state = read_state(qel)
    assert state["last_check_timestamp"] == state["last_prompt_timestamp"] > 0
    assert state["latest_version"] == "0.7.0" and state["dismissed_version"] is None

    code, out, err = run_on_terminal(qel, "welcome", env=env)
    assert code == 0 and err == ""
    assert len(site.requests()) == 1  # no request within the day


def test_update_command_offer_holds_the_notice_back(qel, site):
    site.publish("latest_version.txt", "0.7.0")
    assert qel.run("update", input="n\n", env=site.env).returncode == 0
    code, _, err = run_on_terminal(qel, "welcome", env={**site.env, **NOTIFIER_ON})
    assert code == 0 and err == ""


@pytest.mark.parametrize("env, args", [
    ({"NO_UPDATE_NOTIFIER": ""}, ["welcome"]),
    ({"QEL_NO_UPDATE_NOTIFIER": "0"}, ["welcome"]),
    ({}, ["list", "--json"]),
    ({"CI": "true"}, ["welcome"]),
    ({"TERM": "dumb"}, ["welcome"]),
])
def test_notice_stays_silent_and_offline(qel, site, env, args):
    site.publish("latest_version.txt", "0.7.0")
    code, out, err = run_on_terminal(qel, *args, env={**site.env, **NOTIFIER_ON, **env})
    assert "Notice" not in err
    assert site.requests() == []
    assert not state_file(qel).exists()


def test_notice_never_shows_when_piped(qel, site):
    site.publish("latest_version.txt", "0.7.0")
    r = qel.run("welcome", env={**site.env, **NOTIFIER_ON})
    assert r.returncode == 0 and "Notice" not in r.stderr
    assert site.requests() == []


def test_unreachable_site_is_silent_and_recorded(qel, site):
    env = {**site.env, **NOTIFIER_ON, "QEL_UPDATE_URL": "https://127.0.0.1:1"}
    for _ in range(2):
        code, out, err = run_on_terminal(qel, "welcome", env=env)
        assert code == 0 and err == ""
    state = read_state(qel)
    assert state["last_check_timestamp"] > 0 and state["latest_version"] == ""


def silent_site_connections(test_servers):
    return test_servers.transcript("silent").count(" accepted\n")


def test_site_that_never_answers_costs_one_short_wait_a_day(qel, site, test_servers):
    env = {**site.env, **NOTIFIER_ON,
           "QEL_UPDATE_URL": f"https://127.0.0.1:{test_servers.env['QEL_TEST_SCRIPTED_SILENT_PORT']}"}
    before = silent_site_connections(test_servers)
    code, out, err = run_on_terminal(qel, "welcome", env=env)
    assert code == 0 and err == ""
    assert silent_site_connections(test_servers) == before + 1
    assert read_state(qel)["last_check_timestamp"] > 0  # the failed check is recorded

    code, out, err = run_on_terminal(qel, "welcome", env=env)
    assert code == 0 and err == ""
    assert silent_site_connections(test_servers) == before + 1  # no new check within the day


def test_a_late_answer_is_not_waited_for(qel, site):
    # The check used to wait 10 s: it would take this answer, 5 s late, and show the notice.
    site.publish("latest_version.txt", "0.7.0")
    (site.dir / "site" / "latest_version.txt.delay").write_text("5")
    code, out, err = run_on_terminal(qel, "welcome", env={**site.env, **NOTIFIER_ON})
    assert code == 0 and err == "" and "Notice" not in out
    assert read_state(qel)["last_check_timestamp"] > 0 and read_state(qel)["latest_version"] == ""


def test_offline_command_never_checks_for_updates(qel, site, test_servers):
    env = {**site.env, **NOTIFIER_ON,
           "QEL_UPDATE_URL": f"https://127.0.0.1:{test_servers.env['QEL_TEST_SCRIPTED_SILENT_PORT']}"}
    before = silent_site_connections(test_servers)
    code, out, err = run_on_terminal(qel, "list", "-O", env=env)
    assert code == 0, err
    assert silent_site_connections(test_servers) == before
    assert not state_file(qel).exists()


def test_recording_a_check_keeps_the_users_files_beside_it(qel, site):
    names = ["notes.tmp.20240115", "report.tmp.1", ".vimrc.tmp-Ab3xYz", ".x.4242.1f.2a3b.0.tmp"]
    year_ago = 1_700_000_000
    for name in names:
        (qel.home / "config" / name).write_text("mine")
        os.utime(qel.home / "config" / name, (year_ago, year_ago))
    site.publish("latest_version.txt", "v0.6.2\n")
    assert qel.run("update", env=site.env).returncode == 0
    assert state_file(qel).exists()
    assert all((qel.home / "config" / name).read_text() == "mine" for name in names)
