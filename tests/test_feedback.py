"""`qel feedback` as a user runs it: the form, the draft, the accounts tried, the questions."""
import os
import pathlib
import stat
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "stubs"))
from update_site import UpdateSite, run_on_terminal  # noqa: E402

# Into a pipe the texts come without styles.
TITLE = "qel Feedback Submission\n"
DEMO = "[DEMO MODE] Account 'demo' is a local sandbox.\n"
FORM = "[+] Attempting fallback submission via Google Forms HTTP service...\n"
FORM_OK = ("[OK] Feedback submitted successfully via Google Forms HTTP service! "
           "Thank you for helping improve qel.\n")

ACCOUNTS = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"
password = "not-a-real-password"

[accounts.demo]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "demo@example.org"
password = "x"

[accounts.other]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "other@example.org"
password = "not-a-real-password"
"""


@pytest.fixture
def site(tmp_path, qel):
    assert qel.run("welcome").returncode == 0  # the first run writes the demo configuration
    s = UpdateSite(tmp_path / "site")
    yield s
    s.stop()


def form_posts(site):
    return [r for r in site.requests() if r["method"] == "POST"]


def test_demo_feedback_goes_to_the_form(qel, site):
    r = qel.run("feedback", "bug", "-m", "It crashed\nwhile syncing", "-y", env=site.env)
    assert r.returncode == 0, r.stderr
    assert r.stdout == TITLE + DEMO + FORM + FORM_OK
    assert r.stderr == ""
    [post] = form_posts(site)
    assert post["path"] == "/forms/d/e/test-form/formResponse"
    assert post["content_type"] == "application/x-www-form-urlencoded"
    fields = dict(post["form"])
    assert [k for k, _ in post["form"]] == ["entry.1789659823", "entry.855583482", "entry.692754764"]
    assert fields["entry.1789659823"] == "Bug Report"
    assert fields["entry.855583482"] == "It crashed\nwhile syncing"
    info = fields["entry.692754764"].split("\n")
    assert info[0].startswith("qel Version: 0.6.2 (git: ") and info[1] == "OS: linux"
    assert info[2].startswith("Arch: ") and info[3].startswith("Timestamp: ")
    # Where colour is forced, the same texts carry their styles.
    forced = qel.run("feedback", "bug", "-m", "again", "-y", env={**site.env, "CLICOLOR_FORCE": "1"})
    assert forced.stdout.startswith("\x1b[1;36mqel Feedback Submission\x1b[0m\n\x1b[90m[DEMO MODE]")


def test_alias_without_category_or_sysinfo(qel, site):
    r = qel.run("fb", "-m", "hello", "--no-sysinfo", env=site.env)
    assert r.returncode == 0, r.stderr
    assert "Select feedback category" not in r.stdout
    fields = dict(form_posts(site)[0]["form"])
    assert fields["entry.1789659823"] == "General Feedback"
    assert fields["entry.692754764"] == "(System diagnostic info omitted by user)"


def test_everything_failing_saves_a_private_draft_and_prints_the_message(qel, site):
    site.form_status(404)
    r = qel.run("feedback", "praise", "-m", "Great\ntool", "--no-sysinfo", env=site.env)
    assert r.returncode == 1
    draft = qel.home / "config" / "feedback_draft.txt"
    body = "Category: Praise\n\n--- Feedback Message ---\nGreat\ntool\n\n--- System Info ---\n" \
           "(System diagnostic info omitted by user)\n"
    assert r.stdout == (TITLE + DEMO + FORM + f"[+] Saved feedback draft to {draft}\n\n"
                        "Feedback Content (Copy and send to feedback@qel.example):\n" + body)
    assert r.stderr == (f"[WARN] Google Forms HTTP submission failed: Server returned HTTP status "
                        f"404 Not Found for URL: {site.form_url}\n"
                        "Failed to deliver feedback via SMTP and Google Forms HTTP fallback.\n")
    lines = draft.read_text().split("\n")
    assert lines[:2] == ["Recipient: feedback@qel.example", "Category: Praise"]
    assert lines[2].startswith("Date: ") and lines[2].endswith("+00:00")
    assert "\n".join(lines[3:]) == "\n--- Message ---\nGreat\ntool\n\n--- System Info ---\n" \
                                   "(System diagnostic info omitted by user)\n"
    assert stat.S_IMODE(draft.stat().st_mode) == 0o600

    # A second failure replaces the draft.
    r = qel.run("feedback", "bug", "-m", "second", env={**site.env, "QEL_FEEDBACK_URL": "https://127.0.0.1:1/f"})
    assert r.returncode == 1 and "HTTP request failed: " in r.stderr
    assert "Category: Bug Report" in draft.read_text() and "Great" not in draft.read_text()


def test_without_a_message_and_without_a_terminal_it_is_an_error(qel, site):
    for args in (["feedback"], ["feedback", "bug", "-m", "   "]):
        r = qel.run(*args, env=site.env)
        assert r.returncode == 1
        assert r.stdout == TITLE
        assert r.stderr == "Error: Feedback message cannot be empty in non-interactive mode. Use -m/--message.\n"
    assert site.requests() == []


def test_accounts_are_tried_in_turn_and_demo_never(qel, site):
    (qel.home / "config" / "config.toml").write_text(ACCOUNTS)
    r = qel.run("feedback", "bug", "-m", "x", "-y", env=site.env, timeout=120)
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert out.index("Sending feedback via account 'work'...") < out.index("Sending feedback via account 'other'...")
    assert "account 'demo'" not in out and "DEMO MODE" not in out
    assert out.endswith(FORM + FORM_OK)
    assert "[WARN] Failed to send feedback via primary account 'work': " in r.stderr
    assert "[WARN] Failed sending via account 'other': " in r.stderr
    assert "not-a-real-password" not in r.stdout + r.stderr
    assert len(form_posts(site)) == 1


def test_on_a_terminal_the_menu_and_the_summary_are_shown(qel, site):
    code, out, err = run_on_terminal(qel, "feedback", "-m", "Too slow", env=site.env, input="3\ny\n")
    assert code == 0, err
    assert "Select feedback category:\n  1) Bug Report\n" in out
    assert "Enter choice [1-5, default: 5]: " in out
    assert ("Feedback Summary:\n  Recipient: feedback@qel.example\n  Category:  Complaint\n"
            "  Account:   demo\n  Message:   Too slow\n") in out
    assert "Send feedback to qel maintainers? [Y/n]: " in out
    assert dict(form_posts(site)[0]["form"])["entry.1789659823"] == "Complaint"


def test_on_a_terminal_declining_sends_nothing(qel, site):
    code, out, err = run_on_terminal(qel, "feedback", "bug", "-m", "x", env=site.env, input="n\n")
    assert code == 0, err
    assert out.endswith("Feedback cancelled.\n")
    assert site.requests() == []


def test_on_a_terminal_the_editor_writes_the_message(qel, site, tmp_path):
    editor = tmp_path / "editor.sh"
    # Keeps the two comment lines qel wrote and adds the message under them.
    editor.write_text("#!/bin/sh\nprintf '\\n  # indented\\nFrom the editor\\n# dropped\\n' >> \"$1\"\n")
    editor.chmod(0o755)
    code, out, err = run_on_terminal(qel, "feedback", "feature", "-y", env={**site.env, "QEL_EDITOR": str(editor)},
                                     input="")
    assert code == 0, err
    assert dict(form_posts(site)[0]["form"])["entry.855583482"] == "# indented\nFrom the editor"  # outer blanks trimmed

    editor.write_text("#!/bin/sh\nexit 0\n")  # leaves only the comment lines
    code, out, err = run_on_terminal(qel, "feedback", "feature", "-y", env={**site.env, "QEL_EDITOR": str(editor)},
                                     input="")
    assert code == 0, err
    assert out.endswith("Aborted: Feedback message is empty.\n")
    assert len(form_posts(site)) == 1


def test_saving_a_draft_keeps_the_users_files_beside_it(qel, site):
    names = ["notes.tmp.20240115", "report.tmp.1", ".vimrc.tmp-Ab3xYz", ".x.4242.1f.2a3b.0.tmp"]
    folder = qel.home / "config"
    folder.mkdir(exist_ok=True)
    for name in names:
        (folder / name).write_text("mine")
        os.utime(folder / name, (1_700_000_000, 1_700_000_000))
    site.form_status(404)
    assert qel.run("feedback", "praise", "-m", "Great", "--no-sysinfo", env=site.env).returncode == 1
    assert (folder / "feedback_draft.txt").exists()
    assert all((folder / name).read_text() == "mine" for name in names)
