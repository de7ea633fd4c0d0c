"""Human output on a terminal fits the terminal, with and without NO_COLOR.

Each command runs on a pseudo-terminal of 80 and of 120 columns, as a person runs it: tables,
help and messages must not reach past the last column (the terminal would wrap every such line
into two), and NO_COLOR takes the colour away and nothing else (the text is the same as the
coloured one without its escape sequences). Pipes keep the plain layouts; those are tested by the
other suites. The demo account needs no server; an account with a filled cache shows long names,
wide characters and six-digit UIDs offline; the loopback Dovecot and the scripted slow server
serve sync.
"""
import fcntl
import os
import pty
import re
import select
import signal
import sqlite3
import struct
import subprocess
import termios
import time
import unicodedata

import pytest

from conftest import QEL_BIN

WIDTHS = (80, 120)
CSI = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]")


def display_width(line):
    width = 0
    for ch in line:
        cp = ord(ch)
        if cp < 0x20 or 0x7F <= cp <= 0x9F or 0x200B <= cp <= 0x200D or 0xFE00 <= cp <= 0xFE0F:
            continue
        width += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
    return width


def on_terminal(qel, args, columns, env=None, until=None, timeout=60, answer=None):
    """Runs qel with standard output and error on a new pseudo-terminal of `columns` columns;
    returns (what the terminal received, exit status). With `until`, the run is interrupted
    (SIGINT) once the text received so far satisfies it; `answer` is piped to standard input
    (none: standard input is at its end)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    full_env = {k: v for k, v in qel.env.items() if not k.startswith(("CI", "TMUX"))}
    full_env.update({"TERM": "xterm-256color", "QEL_PAGER": "off"})
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    proc = subprocess.Popen([QEL_BIN, *args], stdin=subprocess.DEVNULL if answer is None else subprocess.PIPE,
                            stdout=slave, stderr=slave, env=full_env, start_new_session=True)
    os.close(slave)
    if answer is not None:
        proc.stdin.write(answer.encode())
        proc.stdin.close()
    received = b""
    interrupted = False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other side is gone
                    break
                if not chunk:
                    break
                received += chunk
            if until and not interrupted and until(received.decode("utf-8", "replace")):
                os.killpg(proc.pid, signal.SIGINT)
                interrupted = True
        status = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        os.close(master)
    return received.decode("utf-8", "replace").replace("\r\n", "\n"), status


def plain(text):
    return CSI.sub("", text)


def too_wide(text, columns):
    return [line for line in plain(text).split("\n") if display_width(line) > columns]


def without_counts(text):
    """The lines of a sync's output without its counts and times (and the padding they take), in
    order of their text: folders are listed as their sync finishes."""
    return sorted(re.sub(" +", " ", re.sub(r"\d+(\.\d+)?", "#", line)) for line in text.split("\n"))


def check_fits(qel, args, columns, normalize=None):
    """The command fits `columns` in colour and under NO_COLOR, and both show the same layout."""
    # A question is answered "no": without an answer it would fail (nobody to ask).
    answer = "n\n" if args[:1] in (["flag"], ["delete"]) and "--help" not in args else None
    coloured, status = on_terminal(qel, args, columns, answer=answer)
    assert status == 0, coloured
    uncoloured, status = on_terminal(qel, args, columns, env={"NO_COLOR": "1"}, answer=answer)
    assert status == 0, uncoloured
    assert "\x1b" not in uncoloured, f"{args}: escape sequences under NO_COLOR"
    for text in (coloured, uncoloured):
        assert not too_wide(text, columns), f"{args} at {columns} columns:\n" + "\n".join(too_wide(text, columns))
    normalize = normalize or (lambda t: t)
    assert normalize(plain(coloured)) == normalize(uncoloured), f"{args}: NO_COLOR changed the layout"
    return uncoloured


# --- the demo account ------------------------------------------------------------------------

HELP_COMMANDS = [[], ["list"], ["conversations"], ["read"], ["search"], ["senders"], ["folders"], ["sync"],
                 ["storage"], ["storage", "status"], ["storage", "prune-bodies"], ["storage", "purge-all"], ["send"],
                 ["reply"], ["forward"], ["flag"], ["delete"], ["account"], ["account", "list"], ["account", "show"],
                 ["account", "add"], ["account", "verify"], ["account", "edit"], ["account", "delete"],
                 ["account", "set-default"], ["account", "autodiscover"], ["account", "auth"], ["welcome"], ["update"],
                 ["feedback"]]

DEMO_COMMANDS = [
    ["list"], ["list", "-f", "Trash"], ["read", "1"], ["read", "2"], ["read", "3"], ["search", "the"],
    ["search", "--all-folders", "the"], ["senders"], ["senders", "--show-all"], ["conversations"],
    ["conversations", "--show-all"], ["folders"], ["storage"], ["welcome"], ["-h"],
    # Their boxes, answered "no".
    ["flag", "1", "--star"], ["delete", "2"],
    *([*words, "--help"] for words in HELP_COMMANDS),
]


@pytest.fixture
def demo(qel):
    assert qel.run("list", "--json").returncode == 0  # the first run writes the configuration
    return qel


@pytest.mark.parametrize("columns", WIDTHS)
def test_every_demo_output_fits_the_terminal_with_and_without_colour(demo, columns):
    for args in DEMO_COMMANDS:
        check_fits(demo, args, columns)
    # sync's own statistics change from run to run; its layout does not.
    for args in (["sync"], ["sync", "--all-folders"]):
        check_fits(demo, args, columns, normalize=without_counts)


def test_read_wraps_at_word_boundaries_on_a_terminal_only(demo):
    piped = demo.run("read", "1").stdout
    assert max(display_width(line) for line in piped.splitlines()) > 80  # the message has long lines
    shown, status = on_terminal(demo, ["read", "1"], 80)
    assert status == 0
    assert not too_wide(shown, 80), shown
    # The same words in the same order: every break is at a blank, none inside a word.
    assert shown.split() == piped.split()
    assert demo.run("read", "1", "--json").returncode == 0


def test_confirmation_boxes_fit_a_narrow_terminal(demo):
    for args in (["flag", "1", "--star"], ["delete", "2"]):
        shown, status = on_terminal(demo, args, 50, answer="n\n")
        assert status == 0, shown
        box = [line for line in plain(shown).split("\n") if "[y/N]" not in line]  # the question is a prompt
        assert not too_wide("\n".join(box), 50), shown
        assert re.search(r"^=+ CONFIRM (FLAG CHANGE|DELETION) =+$", shown, re.M), shown


# --- an account with a filled cache: long names, wide characters, six-digit UIDs ----------------

CONFIG = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "maximilian.featherstonehaugh@a-rather-long-company-name.example"
password = "x"
"""

LONG_FOLDER = "Projects/Quarterly reports and other long-running initiatives"
LONG_SENDER = ("Maximilian Alexander Featherstonehaugh-Worthington "
               "<maximilian.featherstonehaugh@a-rather-long-company-name.example>")
LONG_SUBJECT = "Minutes of the steering committee meeting on the migration of every mailbox to the new cluster"
WIDE_SUBJECT = "\u4f1a\u8b70\u306e\u8b70\u4e8b\u9332\u3068\u6765\u9031\u306e\u4e88\u5b9a\u306b\u3064\u3044\u3066"
WIDE_SENDER = "\u5c71\u7530\u592a\u90ce <taro.yamada@example.jp>"

ROWS = [  # folder, uid, subject, sender, date, read, message-id, in-reply-to
    ("INBOX", 123456, LONG_SUBJECT, LONG_SENDER, 1678615200, 0, "<a1@x>", None),
    ("INBOX", 123457, "Re: " + LONG_SUBJECT, WIDE_SENDER, 1678701600, 1, "<a2@x>", "<a1@x>"),
    ("INBOX", 7, WIDE_SUBJECT, WIDE_SENDER, 1678788000, 0, "<w1@x>", None),
    (LONG_FOLDER, 99999, "Re: " + LONG_SUBJECT, LONG_SENDER, 1678874400, 1, "<a3@x>", "<a2@x>"),
    (LONG_FOLDER, 100000, WIDE_SUBJECT + " " + LONG_SUBJECT, LONG_SENDER, 1678960800, 0, "<w2@x>", None),
]


@pytest.fixture
def wide_cache(qel):
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text(CONFIG)
    assert qel.run("search", "-O", "--json").returncode == 0  # creates the cache
    db_path = next((qel.home / "cache").rglob("cache.db"))
    with sqlite3.connect(db_path) as db:
        for folder, uid, subject, sender, date, read, mid, irt in ROWS:
            address = sender.split("<")[1].rstrip(">")
            db.execute("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, read, "
                       "starred, has_body, to_recipients, message_id, in_reply_to, references_header) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, 'me@example.org', ?, ?, ?)",
                       (folder, uid, subject, sender, address, date, read, mid, irt, irt))
        # The folder list, as a listing of the server leaves it.
        for folder in ("INBOX", "Sent", LONG_FOLDER):
            db.execute("INSERT INTO folders (folder_name, total_messages) VALUES (?, 123456)", (folder,))
    return qel


CACHED_COMMANDS = [
    ["list", "-O"], ["list", "-O", "-f", LONG_FOLDER], ["search", "-O", "--all-folders"],
    ["search", "-O", "-f", "INBOX," + LONG_FOLDER, "committee"], ["senders", "-O"], ["senders", "-O", "--show-all"],
    ["conversations", "-O", "--show-all"], ["conversations", "-O", "--all-folders"], ["folders", "-O"], ["storage"],
]


@pytest.mark.parametrize("columns", WIDTHS)
def test_long_names_are_cut_to_the_terminal(wide_cache, columns):
    for args in CACHED_COMMANDS:
        shown = check_fits(wide_cache, args, columns)
        # Cut, never dropped: the numbers that identify a message stay whole.
        if args[0] in ("list", "search"):
            assert re.search(r"\b(123456|99999|100000)\b", shown), shown
    # A pipe still gets the plain table, whatever its width.
    piped = wide_cache.run("list", "-O")
    assert piped.stdout.startswith("Account: work") and max(map(display_width, piped.stdout.splitlines())) > 80


# --- sync against the loopback Dovecot and the scripted slow server ----------------------------

@pytest.fixture
def bob(qel, test_servers, trusted_env):
    port = test_servers.env["QEL_TEST_IMAPS_PORT"]
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text(
        f'default_account = "bob"\n\n[accounts.bob]\nimap_host = "127.0.0.1"\nimap_port = {port}\n'
        'smtp_host = "127.0.0.1"\nsmtp_port = 1\nusername = "bob@example.test"\npassword = "bob-pw"\n')
    qel.env.update(trusted_env)
    folder = f"Quarterly reports and other long-running initiatives {time.time_ns()}"
    test_servers.mail.doveadm("mailbox", "create", "-u", "bob@example.test", folder)
    try:
        yield qel
    finally:
        test_servers.mail.doveadm("mailbox", "delete", "-u", "bob@example.test", folder)


@pytest.mark.parametrize("columns", WIDTHS)
def test_sync_of_every_folder_fits_the_terminal(bob, columns):
    for args in (["sync", "--all-folders", "-n", "50"], ["sync", "--all-folders", "--refresh-flags"],
                 ["sync", "--all-folders", "--fill-missing", "-n", "50"]):
        # A first run takes in what other tests delivered to bob, so that the two runs compared
        # see the same mailbox: a column's cells (and so whether its header takes two lines)
        # depend on it.
        assert bob.run(*args).returncode == 0
        check_fits(bob, args, columns, normalize=without_counts)


def slow_mailbox_account(qel, servers, name):
    """The scripted slow server (3000 messages, sent slowly) as the account `name`."""
    port = servers.env["QEL_TEST_SCRIPTED_IMAP_SLOW_MAILBOX_PORT"]
    (qel.home / "config").mkdir()
    (qel.home / "config" / "config.toml").write_text(
        f'default_account = "{name}"\n\n[accounts.{name}]\nimap_host = "localhost"\nimap_port = {port}\n'
        f'smtp_host = "localhost"\nsmtp_port = {port}\nusername = "box@example.test"\npassword = "secret"\n')
    qel.env["SSL_CERT_FILE"] = servers.env["QEL_TEST_CA_FILE"]


def test_live_sync_progress_is_cut_to_the_terminal(qel, test_servers):
    slow_mailbox_account(qel, test_servers, "box-with-a-rather-long-account-name-so-the-progress-line-passes-the-edge")
    text, _ = on_terminal(qel, ["sync", "-n", "3000"], 80,
                          until=lambda t: t.count("Synchronizing account") >= 3, timeout=60)
    # Each redraw erases the line above (cursor up, erase line): a notice that took two rows
    # would leave its first row on the screen every time.
    notices = [line for line in text.split("\n") if "Synchronizing account" in line]
    assert len(notices) >= 3, text
    for line in notices:
        shown = plain(line.split("\x1b[2K")[-1])
        assert display_width(shown) < 80, shown
    # The account's name gives way, never the counts the line is for.
    counted = [plain(line.split("\x1b[2K")[-1]) for line in notices if " / " in line]
    assert counted, text
    for shown in counted:
        assert re.fullmatch(r"Synchronizing account 'box-with-a-rather\S*\.\.\.': INBOX \d+ / 3000\.\.\.",
                            shown), shown
