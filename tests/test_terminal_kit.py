"""The interactive terminal kit on a real terminal.

Each test starts a private tmux server (its own socket), runs the kit's test driver in a pane,
types with send-keys and reads the screen with capture-pane. The pieces are: hidden password
input, questions with their /dev/tty fallback, the send box, the attachment prompt with Tab
completion, the slow-operation notice, the search progress bar and the external editor.
"""
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import time
import uuid

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
QEL_BIN = pathlib.Path(os.environ.get("QEL_BIN", str(ROOT / "build" / "qel")))
DRIVER = pathlib.Path(os.environ.get("QEL_TERMKIT_DRIVER", str(QEL_BIN.parent / "qel_termkit_driver")))

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


class Pane:
    """One tmux server with one pane running a command; stopped at the end of the test."""

    def __init__(self, command, cwd, env, width=100, height=30):
        self.socket = f"qeltest-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.env = env
        # The shell keeps the pane open after the driver ends, so its last screen can be read.
        wrapped = f"{command}; echo \"[exit $?]\"; sleep 600"
        self._tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "t", "-c", str(cwd),
                   "sh", "-c", wrapped)

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], env=self.env,
                              capture_output=True, text=True, timeout=20, check=True)

    def send(self, *keys):
        self._tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self._tmux("send-keys", "-t", "t", "-l", text)

    def screen(self):
        # capture-pane drops the blanks at the end of each line: wait for texts without them.
        return self._tmux("capture-pane", "-p", "-t", "t").stdout

    def wait_for(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if text in screen:
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} did not appear on the screen:\n{screen}")
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "kill-server"], env=self.env,
                       capture_output=True, timeout=20)


@pytest.fixture
def terminal(tmp_path):
    assert DRIVER.exists(), f"the test driver is not built: {DRIVER}"
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QEL_", "CI", "EDITOR", "PAGER", "NO_COLOR", "TMUX"))}
    env["HOME"] = str(tmp_path)
    env["TERM"] = "xterm-256color"
    panes = []

    def start(*args, cwd=tmp_path, stdin=None, extra_env=None):
        command = " ".join(shlex.quote(str(a)) for a in [DRIVER, *args])
        if stdin is not None:
            command += f" < {shlex.quote(stdin)}"
        if extra_env:
            command = " ".join(f"{k}={shlex.quote(v)}" for k, v in extra_env.items()) + " " + command
        pane = Pane(command, cwd, env)
        panes.append(pane)
        return pane

    yield start
    for pane in panes:
        pane.close()


def run_piped(args, stdin_text, cwd=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QEL_", "CI"))}
    return subprocess.run([str(DRIVER), *args], input=stdin_text, capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=30, start_new_session=True)


# --- hidden password input -------------------------------------------------------------------

def test_password_is_echoed_as_stars_and_can_be_edited(terminal):
    pane = terminal("password", "Password: ")
    pane.wait_for("Password:")
    pane.type("ab")
    pane.send("BSpace")
    pane.type("c d")
    screen = pane.wait_for("Password: ** *")
    assert "ab" not in screen and "c d" not in screen
    pane.send("Enter")
    screen = pane.wait_for("[exit 0]")
    assert "RESULT[ac d]" in screen
    # The terminal echoes and reads whole lines again afterwards.
    assert "MODE[echo=1 icanon=1 isig=1]" in screen


def test_password_ctrl_u_tab_and_arrow_keys(terminal):
    pane = terminal("password", "Secret: ")
    pane.wait_for("Secret:")
    pane.type("xyz")
    pane.send("C-u")
    pane.type("p")
    pane.send("Tab", "Left", "Up")
    pane.type("\u00e9")
    pane.send("Enter")
    screen = pane.wait_for("[exit 0]")
    assert "Secret: **\n" in screen
    assert "RESULT[p\\xC3\\xA9]" in screen


def test_password_ctrl_c_interrupts_and_restores_the_terminal(terminal):
    pane = terminal("password", "Password: ")
    pane.wait_for("Password:")
    pane.type("se")
    pane.send("C-c")
    screen = pane.wait_for("[exit 0]")
    assert "Password: **^C" in screen
    assert "ERROR[Operation interrupted by user]" in screen
    assert "MODE[echo=1 icanon=1 isig=1]" in screen


def test_password_from_a_pipe_is_one_plain_line():
    r = run_piped(["password", "Password: "], " pass word \r\nnext line\n")
    assert r.returncode == 0
    assert r.stdout == "Password: RESULT[ pass word ]\n"
    r = run_piped(["password", "Password: "], "")
    assert r.stdout == "Password: RESULT[]\n"


# --- questions ------------------------------------------------------------------------------

def test_confirm_at_end_of_input_asks_the_terminal(terminal):
    pane = terminal("confirm", "Delete it? [y/N]: ", "n", stdin="/dev/null")
    # Asked on /dev/tty alone: standard output gets no question nobody reads.
    assert pane.wait_for("Delete it? [y/N]:").count("Delete it?") == 1
    pane.type(" YES ")
    pane.send("Enter")
    assert "RESULT[true]" in pane.wait_for("[exit 0]")


def test_confirm_without_a_terminal_takes_the_default():
    # The test runs in a new session: no controlling terminal, so /dev/tty cannot be opened, and
    # a question nobody can answer is not written.
    assert run_piped(["confirm", "Q? [Y/n]: ", "y"], "").stdout == "RESULT[true]\n"
    assert run_piped(["confirm", "Q? [y/N]: ", "n"], "").stdout == "RESULT[false]\n"
    assert run_piped(["confirm", "Q? [y/N]: ", "n"], "yes\n").stdout == "Q? [y/N]: RESULT[true]\n"


def test_prompt_with_default_from_a_pipe():
    assert run_piped(["prompt", "Subject", "Hello"], "\n").stdout == "Subject [Hello]: RESULT[Hello]\n"
    assert run_piped(["prompt", "To"], "  a  b \n").stdout == "To: RESULT[a  b]\n"


def test_send_box_asks_until_it_gets_an_answer(terminal):
    pane = terminal("send")
    pane.wait_for("Send email now? [y/n]:")
    screen = pane.screen()
    assert "======================= PROPOSED EMAIL DETAILS =======================" in screen
    assert "  Content:  1 line(s), 2 word(s), 9 character(s)" in screen
    pane.type("maybe")
    pane.send("Enter")
    pane.wait_for("Please answer 'y' (yes) or 'n' (no).\nSend email now? [y/n]:")
    pane.type("N")
    pane.send("Enter")
    assert "RESULT[draft]" in pane.wait_for("[exit 0]")


def test_send_box_piped_answers():
    r = run_piped(["send"], "what\ny\n")
    assert r.stdout.count("Please answer 'y' (yes) or 'n' (no).") == 1
    assert r.stdout.endswith("RESULT[send]\n")
    assert run_piped(["send"], "").stdout == "RESULT[unanswered]\n"


# --- attachment prompt ----------------------------------------------------------------------

@pytest.fixture
def files(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    for name in ("alpha.txt", "beta.txt", "bravo.txt"):
        (work / name).write_text("x")
    (work / "docs").mkdir()
    return work


def test_tab_completes_only_the_item_under_the_cursor(terminal, files):
    pane = terminal("attach", cwd=files)
    pane.wait_for("Attachments (press Tab for autocompletion, Enter to skip):")
    pane.type("alp")
    pane.send("Tab")
    pane.wait_for("skip): alpha.txt")
    pane.type(", b")
    pane.send("Tab")
    # Two names start with "b": they are listed and the line stays as it was.
    pane.wait_for("beta.txt  bravo.txt")
    pane.type("e")
    pane.send("Tab")
    pane.wait_for("skip): alpha.txt, beta.txt")
    pane.send("Enter")
    screen = pane.wait_for("[exit 0]")
    assert "COUNT[2]\nRESULT[alpha.txt]\nRESULT[beta.txt]" in screen
    assert "MODE[echo=1 icanon=1 isig=1]" in screen


def test_attachment_prompt_ctrl_c_means_no_attachments(terminal, files):
    pane = terminal("attach", cwd=files)
    pane.wait_for("skip):")
    pane.type("alpha.txt")
    pane.send("C-c")
    screen = pane.wait_for("[exit 0]")
    assert "COUNT[0]" in screen
    assert "MODE[echo=1 icanon=1 isig=1]" in screen


def test_attachment_prompt_missing_file(terminal, files):
    pane = terminal("attach", cwd=files)
    pane.wait_for("skip):")
    pane.type("alpha.txt, ~/nope.pdf")
    pane.send("Enter")
    assert "ERROR[Error: Attachment file '~/nope.pdf' not found]" in pane.wait_for("[exit 0]")


def test_attachment_prompt_from_a_pipe(files):
    r = run_piped(["attach"], "alpha.txt\r\n", cwd=files)
    assert r.stdout == "COUNT[1]\nRESULT[alpha.txt]\n"  # no prompt text without a terminal
    assert run_piped(["attach"], "", cwd=files).stdout == "COUNT[0]\n"


# --- slow-operation notice and search progress ----------------------------------------------

def test_slow_step_shows_a_notice_and_erases_it(terminal):
    pane = terminal("notice", "Connecting to imap.example.com", "3000")
    screen = pane.wait_for("Connecting to imap.example.com...", timeout=5)
    assert "after the step" not in screen
    screen = pane.wait_for("[exit 0]", timeout=5)
    assert "Connecting" not in screen
    # The next output starts where the notice was: on the first line.
    assert screen.splitlines()[0] == "after the step"


def test_fast_step_and_json_runs_show_no_notice(terminal):
    fast = terminal("notice", "Fast step", "1000")
    assert "Fast step" not in fast.wait_for("[exit 0]")
    json_run = terminal("notice", "Json step", "2600", "--json")
    assert "Json step" not in json_run.wait_for("[exit 0]", timeout=6)


def test_notice_is_not_shown_when_piped():
    r = run_piped(["notice", "Piped step", "2300"], "")
    assert r.stderr == "after the step\n"


def test_search_progress_bar_is_drawn_and_cleared(terminal):
    pane = terminal("progress", "3", "700")
    pane.wait_for("Searching [" + "\u2588" * 5 + "\u2591" * 11 + "] 1/3 \u00b7 Folder1")
    pane.wait_for("Searching [" + "\u2588" * 16 + "] 3/3 \u00b7 Folder3")
    screen = pane.wait_for("[exit 0]")
    assert "Searching" not in screen
    assert screen.splitlines()[0] == "search done"


# --- external editor ------------------------------------------------------------------------

@pytest.mark.skipif(shutil.which("vi") is None, reason="vi is not installed")
def test_editor_runs_on_the_terminal(terminal, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    pane = terminal("editor", "> quoted", extra_env={"QEL_EDITOR": "vi -u NONE -N", "TMPDIR": str(tmpdir)})
    pane.wait_for("#!#! Save and close the editor to send.")
    pane.type("iHello there")
    pane.send("Escape")
    pane.type(":wq")
    pane.send("Enter")
    screen = pane.wait_for("[exit 0]")
    assert "RESULT[Hello there\\x0A\\x0A\\x0A> quoted]" in screen
    assert list(tmpdir.iterdir()) == []  # the private folder and its file are gone


# --- pager ----------------------------------------------------------------------------------

def test_long_output_goes_through_less(terminal):
    pane = terminal("pager", "40")
    screen = pane.wait_for("line 19")
    assert "line 40" not in screen and "PAGER-DONE" not in screen
    pane.send("q")
    screen = pane.wait_for("[exit 0]")
    assert "PAGER-DONE[ok]" in screen


@pytest.mark.parametrize("settings, lines, paged", [
    ({"QEL_PAGER": "cat -n"}, "30", True),
    ({"PAGER": "cat -n"}, "30", True),
    ({"QEL_PAGER": "cat -n"}, "24", False),           # short output is written directly
    ({"QEL_PAGER": "off", "PAGER": "cat -n"}, "30", False),
    ({"QEL_PAGER": "no-such-pager-program"}, "30", False),
])
def test_pager_settings(terminal, settings, lines, paged):
    pane = terminal("pager", lines, extra_env=settings)
    screen = pane.wait_for("[exit 0]")
    assert "PAGER-DONE[ok]" in screen
    assert f"line {lines}" in screen
    numbered = re.search(rf"^\s+{lines}\s+line {lines}$", screen, re.M) is not None  # cat -n ran
    assert numbered == paged, screen


def test_pager_that_quits_early_loses_nothing(terminal):
    # head reads a little and goes; the rest, all of it again, is written directly.
    pane = terminal("pager", "20000", extra_env={"QEL_PAGER": "head -n 2"})
    screen = pane.wait_for("[exit 0]", timeout=20)
    assert "line 20000\n" in screen
    assert "PAGER-DONE[ok]" in screen


def test_output_into_a_closed_pipe_ends_quietly():
    r = subprocess.run(["bash", "-c", f"{shlex.quote(str(DRIVER))} pager 300000 | head -n 1; "
                        "echo \"status ${PIPESTATUS[0]}\""], capture_output=True, text=True, timeout=60)
    assert r.stdout == "line 1\nstatus 0\n"
    # The direct write reports the closed pipe to its caller; nothing else is printed.
    assert r.stderr.startswith("PAGER-DONE[Broken pipe (os error 32)")


def test_no_paging_when_not_interactive(terminal):
    pane = terminal("pager", "40", extra_env={"CI": "1", "QEL_PAGER": "cat -n"})
    screen = pane.wait_for("[exit 0]")
    assert re.search(r"^line 40$", screen, re.M)


# --- welcome text ---------------------------------------------------------------------------

def test_welcome_is_styled_only_where_colour_is_allowed():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QEL_", "CI", "NO_COLOR", "CLICOLOR"))}

    def welcome(**extra):
        return subprocess.run([str(DRIVER), "welcome", "demo", "demo", "/cfg/config.toml"], capture_output=True,
                              env={**env, **extra}, timeout=30).stdout

    piped, no_color = welcome(), welcome(NO_COLOR="1", TERM="dumb")
    # Into a pipe and under NO_COLOR the text carries no escape sequence at all.
    assert piped == no_color
    assert b"\x1b" not in piped
    assert piped.startswith("Welcome to qel \u2013 a lightweight".encode())
    assert b"  /cfg/config.toml\n" in piped
    # Colour forced into the pipe brings the styles back, around the same text.
    forced = welcome(CLICOLOR_FORCE="1")
    assert forced.startswith(b"\x1b[1;36mWelcome to qel\x1b[0m \xe2\x80\x93 a lightweight")
    assert b"  \x1b[1;32m/cfg/config.toml\x1b[0m\n" in forced
