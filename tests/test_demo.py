"""The built-in demo account on a fresh machine: every mailbox command answers from the simulated
mailbox, the tutorial of the welcome message works step by step, and changes persist between
runs through demo_state.toml."""
import json
import subprocess

import pytest

from conftest import QEL_BIN

INBOX_SUBJECTS = {
    1: "Welcome to qel!",
    2: "How to connect your real email account",
    3: "The power of piping (stdin)",
}


@pytest.fixture(autouse=True)
def configured(qel):
    """The first run writes the configuration template and says so; the tests start after it."""
    assert qel.run("welcome").returncode == 0


def ok(result):
    assert result.returncode == 0, result.stderr
    return result.stdout


def as_json(result):
    return json.loads(ok(result))


def uids(records):
    return [r["uid"] for r in records]


def test_first_run_seeds_the_state_file(qel):
    ok(qel.run("list"))
    state = qel.home / "config" / "demo_state.toml"
    assert state.exists()
    assert (state.stat().st_mode & 0o777) == 0o600


def test_list(qel):
    text = ok(qel.run("list"))
    assert "[DEMO MODE]" in text
    for subject in INBOX_SUBJECTS.values():
        assert subject in text
    rows = as_json(qel.run("list", "--json"))
    assert uids(rows) == [3, 2, 1]
    assert all(r["folder"] == "INBOX" and r["read"] is False for r in rows)
    assert uids(as_json(qel.run("list", "-n", "2", "--json"))) == [3, 2]
    assert uids(as_json(qel.run("list", "-f", "sent", "--json"))) == [4]
    assert as_json(qel.run("list", "-f", "Archive", "--json")) == []


def test_read(qel):
    text = ok(qel.run("read", "1"))
    assert "Welcome to qel!" in text
    assert "DEMO MODE" in text
    detail = as_json(qel.run("read", "1", "--html", "--json"))
    assert detail["subject"] == "Welcome to qel!"
    assert detail["message_id"] == "<welcome@qel.example>"
    # With --html the JSON body is the sanitized HTML, its cid: logo inlined.
    assert "data:image/png;base64," in detail["body"]
    assert "cid:" not in detail["body"]
    assert as_json(qel.run("read", "1", "--json"))["body"].startswith("Welcome to qel")
    assert [a["filename"] for a in detail["attachments"]] == ["welcome_logo.png", "welcome_note.txt"]
    # Reading marked it read, and the mark is kept for the next command.
    rows = as_json(qel.run("list", "--json"))
    assert {r["uid"]: r["read"] for r in rows} == {1: True, 2: False, 3: False}


def test_read_raw_and_missing(qel):
    # Bytes, not text: the raw message's line ends are CR LF.
    raw = subprocess.run([QEL_BIN, "read", "2", "--raw"], capture_output=True, env=qel.env,
                         stdin=subprocess.DEVNULL, start_new_session=True, timeout=60)
    assert raw.returncode == 0, raw.stderr
    assert raw.stdout.startswith(b"From: Setup Guide <setup@qel.example>\r\nTo: You <demo@qel.example>\r\n")
    assert b"Content-Type: text/plain; charset=utf-8\r\n\r\nReady to use qel" in raw.stdout
    missing = qel.run("read", "42")
    assert missing.returncode == 1
    assert "not found" in missing.stderr


def test_senders(qel):
    text = ok(qel.run("senders"))
    for name in ("Welcome to qel", "Setup Guide", "Unix Philosophy"):
        assert name in text
    senders = as_json(qel.run("senders", "--json"))
    assert sorted(s["sender_email"] for s in senders) == [
        "setup@qel.example", "unix@qel.example", "welcome@qel.example"]
    assert senders[0]["sender_email"] == "unix@qel.example"  # most recent first
    assert all(s["email_count"] == 1 and s["unread_count"] == 1 for s in senders)


def test_conversations(qel):
    text = ok(qel.run("conversations"))
    assert "Welcome to qel!" in text or "Quick question about the project" in text
    conversations = as_json(qel.run("conversations", "--json"))
    assert [c["message_count"] for c in conversations] == [1, 3]
    tutorial = conversations[1]
    assert tutorial["has_attachments"] is True
    assert tutorial["unread_count"] == 3
    everything = as_json(qel.run("conversations", "--all-folders", "--json"))
    assert sum(c["message_count"] for c in everything) == 5


def test_search(qel):
    text = ok(qel.run("search", "welcome"))
    assert "Welcome to qel!" in text
    assert uids(as_json(qel.run("search", "welcome", "--json"))) == [1]
    assert uids(as_json(qel.run("search", "--sender", "setup guide", "--json"))) == [2]
    assert as_json(qel.run("search", "nothing-matches-this", "--json")) == []
    missing = qel.run("search", "x", "-f", "Archive")
    assert missing.returncode == 1
    assert missing.stderr.strip() == (
        "Folder 'Archive' does not exist in demo mode. Run 'qel folders' to view available folders.")


def test_folders(qel):
    assert "Trash" in ok(qel.run("folders"))
    assert as_json(qel.run("folders", "--json")) == ["INBOX", "Sent", "Trash"]


def test_flag(qel):
    text = ok(qel.run("flag", "1", "--read", "-y"))
    assert "successfully marked as Read" in text
    ok(qel.run("flag", "2", "--star", "-y"))
    rows = {r["uid"]: r for r in as_json(qel.run("list", "--json"))}
    assert rows[1]["read"] is True and rows[1]["starred"] is False
    assert rows[2]["starred"] is True and rows[2]["read"] is False
    missing = qel.run("flag", "9", "--read", "-y")
    assert missing.returncode == 1
    assert "not found" in missing.stderr


def test_delete(qel):
    text = ok(qel.run("delete", "3", "-y"))
    assert "successfully deleted" in text
    assert uids(as_json(qel.run("list", "--json"))) == [2, 1]
    assert uids(as_json(qel.run("list", "-f", "Trash", "--json"))) == [5, 3]
    # Deleting from Trash removes the message for good.
    ok(qel.run("delete", "3", "-f", "Trash", "-y"))
    assert uids(as_json(qel.run("list", "-f", "Trash", "--json"))) == [5]


def test_sync(qel):
    text = ok(qel.run("sync"))
    assert "INBOX" in text
    stats = as_json(qel.run("sync", "--json"))
    assert stats["account"] == "demo"
    assert stats["mode"] == "window"
    assert stats["duration_ms"] == 15
    assert [f["folder"] for f in stats["folders"]] == ["INBOX"]
    inbox = stats["folders"][0]
    assert (inbox["total_messages"], inbox["unread_messages"]) == (3, 3)
    assert (inbox["new_headers"], inbox["bodies_downloaded"], inbox["window"]) == (3, 3, 10)
    everything = as_json(qel.run("sync", "--all-folders", "--refresh-flags", "--json"))
    assert [f["folder"] for f in everything["folders"]] == ["INBOX", "Sent", "Trash"]
    assert all(f["new_headers"] == 0 and f["flags_verified"] == f["cached_count"] for f in everything["folders"])


def test_tutorial_in_order(qel):
    """The steps the welcome message suggests, one command after another."""
    ok(qel.run("flag", "1", "--read", "-y"))
    ok(qel.run("delete", "3", "-y"))
    assert "qel account add" in ok(qel.run("read", "2"))
    rows = as_json(qel.run("list", "--json"))
    assert [(r["uid"], r["read"]) for r in rows] == [(2, True), (1, True)]


@pytest.mark.parametrize("content", [b"", b"emails = 3\n", b"\xff\xfe not utf-8"])
def test_a_broken_state_file_is_replaced_by_the_seed(qel, content):
    config = qel.home / "config"
    (config / "demo_state.toml").write_bytes(content)
    assert uids(as_json(qel.run("list", "--json"))) == [3, 2, 1]
    assert b"[[emails]]" in (config / "demo_state.toml").read_bytes()


def test_send_and_reply_are_stored_in_sent(qel):
    text = ok(qel.run("send", "--to", "friend@qel.example", "--subject", "Testing Demo",
                      "--body", "Hello from the terminal!", "-y"))
    assert 'with subject "Testing Demo", was sent successfully (Simulated).' in text
    piped = qel.run("send", "--to", "admin@example.com", "--subject", "Backup Alert", "-y",
                    input="System backup completed successfully.\n")
    ok(piped)
    ok(qel.run("reply", "2", "-b", "Thanks", "-y"))
    sent = as_json(qel.run("list", "-f", "Sent", "--json"))
    assert uids(sent) == [8, 7, 6, 4]
    assert [s["sender"] for s in sent[1:3]] == ["To: admin@example.com", "To: friend@qel.example"]
    assert all(s["read"] and not s["starred"] for s in sent)
    assert sent[0]["in_reply_to"] == "<setup@qel.example>"
    assert sent[2]["message_id"] == "<mock-uid-6@qel.example>"
    body = as_json(qel.run("read", "7", "-f", "Sent", "--json"))["body"]
    assert "System backup completed successfully." in body
