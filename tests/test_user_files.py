"""What the user owns is kept: an attachment saved where a file of its name already is, and the
draft of a reply or forward whose send failed, sent later from the draft. (A delivered message
whose copy could not be filed in the Sent folder: test_send.py.)"""
import email
import email.policy
import pathlib
import stat
import sys
import time

import pytest

from test_send import captured_for, closed_port, deliver_to_alice, source_message, unique, write_config

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "stubs"))
from update_site import run_on_terminal  # noqa: E402

NOTE = "welcome_note.txt"  # an attachment of the demo mailbox's message 1


@pytest.fixture
def demo(qel, tmp_path):
    """The demo account (the first run writes its configuration) and the bytes of its note."""
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    r = qel.run("read", "1", "--attachment", NOTE, cwd=fresh)
    assert r.returncode == 0, r.stderr
    return (fresh / NOTE).read_bytes()


QUESTION = f"'./{NOTE}' already exists. Overwrite, keep both or skip? (o/k/s) [k]: "


@pytest.mark.parametrize("terminal, yes, answer, kept_as, note_after, said", [
    # Without a terminal (and with --yes) nobody is asked: the attachment takes a free name.
    (False, False, None, "welcome_note (1).txt", "mine", f"to './welcome_note (1).txt' ('./{NOTE}' is already there and was kept)"),
    (False, True, None, "welcome_note (1).txt", "mine", "('./welcome_note.txt' is already there and was kept)"),
    (True, True, None, "welcome_note (1).txt", "mine", "('./welcome_note.txt' is already there and was kept)"),
    # On a terminal the user decides.
    (True, False, "\n", "welcome_note (1).txt", "mine", "('./welcome_note.txt' is already there and was kept)"),
    (True, False, "o\n", None, "attachment", f"to './{NOTE}', replacing the file that was there"),
    (True, False, "s\n", None, "mine", f"Skipped attachment '{NOTE}': './{NOTE}' already exists and was kept"),
])
def test_saving_over_the_users_file_asks_or_takes_a_free_name(qel, demo, tmp_path, terminal, yes, answer, kept_as,
                                                              note_after, said):
    work = tmp_path / "work"
    work.mkdir()
    (work / NOTE).write_text("mine")
    (work / "welcome_note.txt.bak").write_text("unrelated")
    args = (["-y"] if yes else []) + ["read", "1", "--attachment", NOTE]
    if terminal:
        code, out, err = run_on_terminal(qel, *args, input=answer or "", cwd=work)
    else:
        r = qel.run(*args, cwd=work)
        code, out, err = r.returncode, r.stdout, r.stderr
    assert code == 0, err
    assert said in out
    assert (QUESTION in out) == (answer is not None)
    expected_note = demo if note_after == "attachment" else b"mine"
    assert (work / NOTE).read_bytes() == expected_note
    names = sorted(p.name for p in work.iterdir())
    if kept_as:
        assert (work / kept_as).read_bytes() == demo
        assert names == sorted([NOTE, kept_as, "welcome_note.txt.bak"])
    else:
        assert names == sorted([NOTE, "welcome_note.txt.bak"])


def test_saving_all_attachments_twice_keeps_the_first_copies(qel, demo, tmp_path):
    for _ in range(2):
        r = qel.run("read", "1", "--save-attachments", "-d", str(tmp_path / "out"))
        assert r.returncode == 0, r.stderr
    names = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert names == ["welcome_logo (1).png", "welcome_logo.png", "welcome_note (1).txt", "welcome_note.txt"]
    assert (tmp_path / "out" / "welcome_note (1).txt").read_bytes() == demo


# --- a reply or forward whose send failed, sent later from its draft -------------------------

@pytest.mark.parametrize("command", ["reply", "forward"])
def test_a_failed_reply_or_forward_sends_later_from_its_draft_as_it_was(qel, test_servers, trusted_env, command):
    subject = unique(f"Kept {command}")
    msg_id = f"<{time.time_ns()}@example.test>"
    uid = deliver_to_alice(test_servers, source_message(subject, msg_id))
    write_config(qel, test_servers.env, smtp_port=closed_port())  # the submission server is down
    args = ["--body", "Written with care"] + (["--to", "bob@example.test"] if command == "forward" else [])
    failed = qel.run("-y", command, str(uid), *args, env=trusted_env)
    assert failed.returncode == 1
    assert failed.stderr.startswith("Error sending email: ")
    drafts = list((qel.home / "data").glob("draft_*.toml"))
    assert len(drafts) == 1
    draft = drafts[0]
    text = draft.read_text()
    files = draft.with_name(draft.stem + "_files")
    if command == "reply":
        assert f'in_reply_to = "{msg_id}"\n' in text
        assert f'references = "<root@example.test> {msg_id}"\n' in text
        assert not files.exists()
    else:
        # The forwarded attachment is copied beside the draft, privately; the temporary one is gone.
        copy = files / "plan.pdf"
        assert f'attachments = ["{copy}"]\n' in text
        assert copy.read_bytes() == b"PDF-data"
        assert stat.S_IMODE(files.stat().st_mode) == 0o700
        assert stat.S_IMODE(copy.stat().st_mode) == 0o600
        assert not list(pathlib.Path("/tmp").glob(f"qel-fwd-{uid}-*"))

    write_config(qel, test_servers.env)  # the server is back
    sent = qel.run("-y", "send", "-a", "work", "-d", str(draft), env=trusted_env)
    assert sent.returncode == 0, sent.stderr
    prefix = "Re: " if command == "reply" else "Fwd: "
    _, _, msg = captured_for(test_servers, prefix + subject)
    if command == "reply":
        assert msg["In-Reply-To"] == msg_id
        assert msg["References"] == f"<root@example.test> {msg_id}"
    else:
        assert msg["In-Reply-To"] is None
        assert [(p.get_filename(), p.get_content()) for p in msg.iter_attachments()] == [("plan.pdf", b"PDF-data")]
    assert msg.get_body(("plain",)).get_content().startswith("Written with care\n")
    # The draft and its copies have done their job.
    assert not draft.exists() and not files.exists()


def test_a_draft_written_before_threading_keys_still_sends(qel, test_servers, trusted_env, tmp_path):
    write_config(qel, test_servers.env)
    subject = unique("Old draft")
    draft = tmp_path / "draft_old.toml"
    draft.write_text(f'account = "work"\nto = ["bob@example.test"]\nsubject = "{subject}"\n'
                     '# attachments = []\n\nbody = """\nfrom an older qel\n"""\n')
    sent = qel.run("-y", "send", "-d", str(draft), env=trusted_env)
    assert sent.returncode == 0, sent.stderr
    _, _, msg = captured_for(test_servers, subject)
    assert msg["In-Reply-To"] is None and msg["References"] is None


def test_a_draft_refused_again_stays_the_one_draft_with_its_attachment_copies(qel, test_servers, trusted_env):
    """A forward's draft sent with -d and refused at the preview stays the one draft it was, its
    attachment copies beside it; sending it later sends the attachment and removes the copies."""
    subject = unique("Twice kept forward")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>"))
    write_config(qel, test_servers.env, smtp_port=closed_port())
    failed = qel.run("-y", "forward", str(uid), "--to", "bob@example.test", "--body", "x", env=trusted_env)
    assert failed.returncode == 1
    [first] = list((qel.home / "data").glob("draft_*.toml"))
    files = first.with_name(first.stem + "_files")
    kept = first.read_text()
    assert f'attachments = ["{files / "plan.pdf"}"]\n' in kept

    write_config(qel, test_servers.env)
    refused = qel.run("send", "-a", "work", "-d", str(first), input="n\n", env=trusted_env)
    assert refused.returncode == 0, refused.stderr
    assert "Sending aborted." in refused.stdout
    assert list((qel.home / "data").glob("draft_*.toml")) == [first]
    assert first.read_text() == kept
    assert (files / "plan.pdf").read_bytes() == b"PDF-data"

    assert qel.run("-y", "send", "-a", "work", "-d", str(first), env=trusted_env).returncode == 0
    assert not first.exists() and not files.exists()
    sent = [email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)
            for _, raw in test_servers.mail.captured()]
    sent = [m for m in sent if m["Subject"] == "Fwd: " + subject]
    assert len(sent) == 1
    assert [p.get_content() for p in sent[0].iter_attachments()] == [b"PDF-data"]
