"""Messages on a terminal: each fits an 80-column terminal, broken at blanks (the same words in the
same order as a pipe gets them, none cut), a command it names on one line; a pipe keeps one line
per message. Also the questions a terminal gets: the account wizard asks a refused password again,
and -y asks nothing.
"""
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time

import pytest

from conftest import QEL_BIN, Qel
from test_terminal_widths import on_terminal, plain, slow_mailbox_account, too_wide

COLUMNS = 80


def words(text):
    return " ".join(plain(text).split())


def assert_fits(shown, *messages, commands=()):
    """The terminal's text fits; each message (as a pipe has it, one line) is there with its words
    in order; each command stands on one line."""
    assert not too_wide(shown, COLUMNS), "\n".join(too_wide(shown, COLUMNS))
    for message in messages:
        assert max(len(line) for line in message.split("\n")) > COLUMNS, f"not a long message: {message!r}"
        assert words(message) in words(shown), f"{message!r} not found whole in:\n{shown}"
    lines = plain(shown).split("\n")
    for command in commands:
        assert any(command in line for line in lines), f"{command!r} is broken:\n{shown}"


# --- the demo account: result lines and the first run -----------------------------------------

def test_first_run_lines_fit(qel):
    shown, status = on_terminal(qel, ["list"], COLUMNS)
    assert status == 0, shown
    path = qel.home / "config" / "config.toml"
    piped = Qel(qel.home.parent / "piped")
    piped.home.mkdir()
    first = piped.run("list").stdout.split("Starting Demo Mode")[0].replace(str(piped.home), str(qel.home))
    assert str(path) in first
    assert_fits(shown.split("Starting Demo Mode")[0], first, commands=[str(path)])


@pytest.mark.parametrize("args", [["flag", "1", "--star"], ["flag", "3", "--read", "--unstar"], ["delete", "2"]])
def test_flag_and_delete_result_lines_fit(qel, tmp_path, args):
    assert qel.run("list", "--json").returncode == 0
    piped = Qel(tmp_path / "piped")
    piped.home.mkdir()
    assert piped.run("list", "--json").returncode == 0
    result = piped.run("-y", *args)
    assert result.returncode == 0, result.stderr
    last = result.stdout.splitlines()[-1]
    assert last.startswith("Email") and "successfully" in last and len(last) > COLUMNS  # one line in a pipe
    shown, status = on_terminal(qel, ["-y", *args], COLUMNS)
    assert status == 0, shown
    assert_fits(shown, last)


# --- the loopback servers ---------------------------------------------------------------------

def alice_config(qel, servers, imap_port=None, password="alice-pw", name="work"):
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(
        f'default_account = "{name}"\n\n[accounts.{name}]\nimap_host = "localhost"\n'
        f'imap_port = {imap_port or servers.env["QEL_TEST_IMAPS_PORT"]}\nsmtp_host = "localhost"\n'
        f'smtp_port = {servers.env["QEL_TEST_SUBMISSION_PORT"]}\nusername = "alice@example.test"\n'
        f'password = "{password}"\ntimeout = 10\n')
    qel.env["SSL_CERT_FILE"] = servers.env["QEL_TEST_CA_FILE"]


def test_login_hint_fits_and_keeps_its_command_whole(qel, test_servers):
    alice_config(qel, test_servers, password="wrong", name="my-work-account")
    command = "qel account edit my-work-account --password-stdin"
    piped = qel.run("list")
    assert piped.returncode == 1 and piped.stderr.rstrip().endswith(command), piped.stderr
    shown, status = on_terminal(qel, ["list"], COLUMNS)
    assert status == 1
    assert_fits(shown, piped.stderr, commands=[command])

    # The check's report: its time follows the check, not the hint, and the hint keeps its command.
    report = qel.run("account", "verify")
    assert report.returncode == 1
    shown, _ = on_terminal(qel, ["account", "verify"], COLUMNS)
    timeless = re.sub(r"\(\d+ms\)", "(Nms)", shown)
    assert_fits(timeless, re.sub(r"\(\d+ms\)", "(Nms)", report.stdout), commands=[command])
    for line in plain(shown).split("\n"):
        if command in line:
            assert not re.search(r"\d+ms\)", line), shown
    assert re.search(r"\[✗\] IMAP \(localhost:\d+\): .*\(\d+ms\)", words(shown)), shown


def test_kept_sent_copy_warning_fits_and_says_its_cause_once(qel, test_servers):
    alice_config(qel, test_servers, imap_port=1)
    # A data directory whose path fits a line: a path longer than the terminal can only be broken.
    data = pathlib.Path(tempfile.mkdtemp(prefix="qel-", dir="/tmp"))
    env = {"QEL_TIMEOUT": "5", "QEL_DATA_DIR": str(data)}
    args = ["-y", "send", "--to", "bob@example.test", "--subject", f"Copy {time.time_ns()}", "--body", "x"]
    try:
        piped = qel.run(*args, env=env)
        assert piped.returncode == 0, piped.stderr
        warning = piped.stderr.strip()
        assert warning.startswith("Warning: the message was sent") and "\n" not in warning
        shown, status = on_terminal(qel, args, COLUMNS, env=env)
        assert status == 0, shown
        kept = sorted(data.glob("sent_*.eml"))[-1]
    finally:
        shutil.rmtree(data, ignore_errors=True)
    assert_fits(shown, warning.replace(warning.split("It is kept in ")[1].split(":")[0], str(kept)),
                commands=[str(kept)])
    assert words(shown).count("could not connect to IMAP") == 1, shown


def test_interrupted_sync_message_fits(qel, test_servers):
    name = "a-rather-long-account-name-for-the-interruption-message"
    slow_mailbox_account(qel, test_servers, name)
    shown, status = on_terminal(qel, ["sync", "-n", "3000"], COLUMNS,
                                until=lambda t: "Synchronizing account" in t, timeout=120)
    assert status == 128 + signal.SIGINT, shown
    message = (f"Failed to synchronize folder 'INBOX' of account '{name}': interrupted by SIGINT; "
               "the messages fetched so far are kept")
    # The live progress line is erased as it is redrawn; what stays must fit.
    final = plain(shown).split("\x1b[2K")[-1]
    assert_fits(final, message)


def test_discovery_failure_fits(qel):
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text('default_account = "demo"\n\n[accounts]\n')
    args = ["account", "add", "work", "a@b@c.example"]
    piped = qel.run(*args)
    assert piped.returncode == 1
    assert piped.stderr.startswith("Could not automatically discover settings") and piped.stderr.count("\n") == 1
    shown, status = on_terminal(qel, args, COLUMNS)
    assert status == 1
    assert_fits(shown, piped.stderr)


def test_disk_full_error_fits(qel, test_servers):
    from test_mail_commands_dovecot import Mailbox
    from sync.test_sync_failures import tmpfs
    mailbox = Mailbox(test_servers)
    alice_config(qel, test_servers)
    folder = mailbox.new_folder()
    filler = "".join(f"line {n} of a long message body that fills the disk\r\n" for n in range(600))
    with mailbox.session() as imap:
        for n in range(60):
            message = (f"From: ann@example.test\r\nTo: alice@example.test\r\nSubject: big {n}\r\n"
                       f"Message-ID: <big{n}.{folder}@example.test>\r\n\r\n{filler}")
            assert imap.append(folder, "()", None, message.encode())[0] == "OK"
    with tmpfs(qel.home / "small", "1m") as small:
        qel.env["QEL_CACHE_DIR"] = str(small)
        shown, status = on_terminal(qel, ["sync", "-f", folder, "-n", "100"], COLUMNS, timeout=120)
    assert status == 1, shown
    # The error says what to do; no second hint repeats it.
    error = (f"Failed to synchronize folder '{folder}' of account 'work': disk full: message bodies no longer fit "
             "on the disk holding the mail cache")
    remedy = ("Sync the headers only with `qel sync --headers-only`, free some space on that disk, or set "
              "QEL_CACHE_DIR to a directory on a larger disk.")
    assert_fits(shown, error, remedy, commands=["`qel sync --headers-only`,"])
    assert "Hint:" not in shown, shown


# --- questions on a terminal --------------------------------------------------------------------

class Terminal:
    """qel with standard input, output and error on one pseudo-terminal of 80 columns, answered
    as a person types."""

    def __init__(self, qel, args, env=None):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, COLUMNS, 0, 0))
        full_env = {k: v for k, v in qel.env.items() if not k.startswith(("CI", "TMUX"))}
        full_env.update({"TERM": "xterm-256color", "QEL_PAGER": "off", **(env or {})})
        self.proc = subprocess.Popen([QEL_BIN, *args], stdin=slave, stdout=slave, stderr=slave, env=full_env,
                                     start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.master = master
        self.text = ""

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return None
        if not chunk:
            return None
        self.text += chunk.decode("utf-8", "replace").replace("\r\n", "\n")
        return True

    def expect(self, text, timeout=60, start=0):
        deadline = time.monotonic() + timeout
        while text not in self.text[start:]:
            assert time.monotonic() < deadline, f"{text!r} never came:\n{self.text}"
            assert self._read(0.2) is not None, f"{text!r} never came before the end:\n{self.text}"
        return self.text.index(text, start) + len(text)

    def type(self, line):
        os.write(self.master, line.encode() + b"\r")

    def finish(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self._read(0.2) is not None and time.monotonic() < deadline:
            pass
        status = self.proc.wait(timeout=10)
        os.close(self.master)
        return status

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


@pytest.fixture
def no_accounts(qel, test_servers):
    """A configuration without accounts, the loopback servers' CA trusted."""
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text('default_account = "demo"\n\n[accounts]\n')
    qel.env["SSL_CERT_FILE"] = test_servers.env["QEL_TEST_CA_FILE"]
    return qel


def test_wizard_asks_a_refused_password_again_and_keeps_the_other_answers(no_accounts, test_servers):
    qel = no_accounts
    env = test_servers.env
    term = Terminal(qel, ["account", "add", "work", "--imap-host", "localhost", "--imap-port",
                          env["QEL_TEST_IMAPS_PORT"], "--smtp-host", "localhost", "--smtp-port",
                          env["QEL_TEST_SUBMISSION_PORT"], "--timeout", "10"])
    try:
        term.expect("Enter email address for account 'work': ")
        term.type("alice@example.test")
        at = term.expect("Enter password for alice@example.test: ")
        term.type("not-the-password")
        at = term.expect("The server refused the password (try 2 of 3).", start=at)
        at = term.expect("Enter password for alice@example.test: ", start=at)
        term.type("alice-pw")
        term.expect("Account 'work' successfully added.", start=at)
        assert term.finish() == 0, term.text
    finally:
        term.close()
    shown = term.text
    assert "Account verification failed." in shown  # the first try's report
    assert "qel account edit" not in shown  # the account did not exist: no command names it
    assert "not-the-password" not in shown and "alice-pw" not in shown
    assert not too_wide(shown, COLUMNS), "\n".join(too_wide(shown, COLUMNS))
    config = (qel.home / "config" / "config.toml").read_text()
    assert "[accounts.work]" in config and f"imap_port = {env['QEL_TEST_IMAPS_PORT']}" in config
    assert "password_enc" in config
    listed = qel.run("list", "--json")
    assert listed.returncode == 0, listed.stderr


def test_wizard_gives_up_after_three_refused_passwords(no_accounts, test_servers):
    qel = no_accounts
    env = test_servers.env
    term = Terminal(qel, ["account", "add", "work", "alice@example.test", "--imap-host", "localhost",
                          "--imap-port", env["QEL_TEST_IMAPS_PORT"], "--smtp-host", "localhost", "--smtp-port",
                          env["QEL_TEST_SUBMISSION_PORT"]])
    try:
        at = 0
        for attempt in range(3):
            at = term.expect("Enter password for alice@example.test: ", start=at)
            term.type(f"wrong-{attempt}")
        term.expect("Pre-flight verification failed.", start=at)
        assert term.finish() == 1
    finally:
        term.close()
    assert term.text.count("Enter password for") == 3
    assert "qel account edit" not in term.text
    assert "[accounts.work]" not in (qel.home / "config" / "config.toml").read_text()


@pytest.mark.parametrize("command", [
    ["send", "--to", "bob@example.org", "--subject", "Yes means yes", "--body", "no questions"],
    ["reply", "1", "--body", "no questions"],
])
def test_yes_asks_nothing_on_a_terminal(qel, command):
    assert qel.run("list", "--json").returncode == 0  # the demo account
    term = Terminal(qel, ["-y", *command])
    try:
        term.expect("(Simulated).")
        assert term.finish() == 0, term.text
    finally:
        term.close()
    assert "Attachments" not in term.text and "[y/N]" not in term.text, term.text
