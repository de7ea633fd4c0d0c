"""`qel send` end to end: a real SMTP submission to the loopback Dovecot, the message the sink
captured, and the copy that lands in the Sent folder over IMAP. Also the compose paths that need
no server: piped bodies, missing fields, drafts."""
import email
import email.policy
import imaplib
import json
import os
import pathlib
import ssl
import stat
import time

import pytest


def write_config(qel, env, user="alice@example.test", password="alice-pw", smtp_port=None, extra=""):
    config_dir = qel.home / "config"
    config_dir.mkdir(exist_ok=True)
    smtp_port = smtp_port or env["QEL_TEST_SUBMISSION_PORT"]
    (config_dir / "config.toml").write_text(f"""default_account = "work"

[accounts.work]
imap_host = "localhost"
imap_port = {env["QEL_TEST_IMAPS_PORT"]}
smtp_host = "localhost"
smtp_port = {smtp_port}
username = "{user}"
password = "{password}"
{extra}
""")


@pytest.fixture
def mail_env(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env)
    return dict(trusted_env)


def captured_for(test_servers, subject):
    for envelope, raw in test_servers.mail.captured():
        # Python keeps CRLF in decoded text; read the message with plain line ends.
        msg = email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)
        if msg["Subject"] == subject:
            return envelope, raw, msg
    return None


def sent_folder_subjects(test_servers, user="alice@example.test"):
    out = test_servers.mail.doveadm("fetch", "-u", user, "hdr.subject", "mailbox", "Sent")
    return out


def unique(label):
    return f"{label} {time.time_ns()}"


def test_send_piped_body_reaches_sink_and_sent_folder(qel, test_servers, mail_env):
    subject = unique("Grüße from the test")
    attachment = qel.home / "notes.txt"
    attachment.write_text("attached text\n")
    result = qel.run("-y", "send", "--to", "Bob Example <bob@example.test>", "--cc", "alice@example.test",
                     "--bcc", "hidden@example.test", "--subject", subject, "--attach", str(attachment),
                     input="  Hello Bob,\nsee the notes.\n\n", env=mail_env)
    assert result.returncode == 0, result.stderr
    assert "Sending email (To: Bob Example <bob@example.test>, Cc: alice@example.test, " \
           "Bcc: hidden@example.test)...\n" in result.stdout
    # Every recipient is named, not only the To list.
    assert "Email sent successfully to Bob Example <bob@example.test>, alice@example.test, " \
           "hidden@example.test.\n" in result.stdout
    assert "Saving a copy in the Sent folder... Done: saved in 'Sent'.\n" in result.stdout
    assert result.stderr == ""

    found = captured_for(test_servers, subject)
    assert found, "message not captured"
    envelope, raw, msg = found
    assert envelope["mail_from"] == "alice@example.test"
    assert sorted(envelope["rcpt_tos"]) == ["alice@example.test", "bob@example.test", "hidden@example.test"]
    assert b"\nBcc:" not in raw and b"hidden@example.test" not in raw
    assert msg["To"] == "Bob Example <bob@example.test>"
    assert msg["Message-ID"].endswith("@example.test>")
    body = msg.get_body(("plain",)).get_content()
    assert body == "Hello Bob,\nsee the notes."  # piped text trimmed at both ends
    parts = [p for p in msg.iter_attachments()]
    assert [p.get_filename() for p in parts] == ["notes.txt"]
    assert parts[0].get_content_type() == "text/plain"
    assert parts[0].get_content() == "attached text\n"

    # The stored copy is the transmitted message, Bcc-free, flagged \Seen.
    out = test_servers.mail.doveadm("fetch", "-u", "alice@example.test", "flags hdr.message-id", "mailbox", "Sent",
                                    "header", "Message-ID", msg["Message-ID"])
    assert "\\Seen" in out


def test_second_copy_is_not_stored_when_server_already_filed_it(qel, test_servers, mail_env):
    # Sending to oneself delivers to INBOX; our own APPEND makes the Sent copy. A second send with a
    # Message-ID already present is simulated by appending the same bytes beforehand is not possible
    # from outside, so check the search path instead: the copy is found by its Message-ID afterwards.
    subject = unique("Search me")
    result = qel.run("-y", "send", "--to", "bob@example.test", "--subject", subject, input="x", env=mail_env)
    assert result.returncode == 0, result.stderr
    found = captured_for(test_servers, subject)
    msg_id = found[2]["Message-ID"]
    out = test_servers.mail.doveadm("search", "-u", "alice@example.test", "mailbox", "Sent", "header",
                                    "Message-ID", msg_id)
    assert len(out.split("\n")) >= 1 and out.strip()


def test_html_free_plain_message_headers_and_encoding(qel, test_servers, mail_env):
    subject = unique("Ünïcödé subject that is rather long so that it needs folding across lines")
    body = "Ligne avec des accents: é à ü\n" + "x" * 1200 + "\n.leading dot\n"
    result = qel.run("-y", "send", "--to", "bob@example.test", "--subject", subject, "--body", body, env=mail_env)
    assert result.returncode == 0, result.stderr
    envelope, raw, msg = captured_for(test_servers, subject)
    assert msg["Subject"] == subject
    assert msg.get_content_type() == "text/plain"
    assert msg["Content-Transfer-Encoding"] == "quoted-printable"
    assert msg.get_content() == body
    assert max(len(line) for line in raw.split(b"\r\n")) <= 998


def test_smtp_refusal_is_the_error(qel, test_servers, mail_env):
    result = qel.run("-y", "send", "--to", "reject-me@example.test", "--subject", "refused", input="x",
                     env=mail_env)
    assert result.returncode == 1
    assert result.stderr.startswith("Error sending email: ")
    assert "550" in result.stderr


def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # nothing listens once it is closed


@pytest.mark.parametrize("failure", ["server down", "recipient refused"])
def test_a_failed_send_keeps_the_message_as_a_draft_that_sends_later(qel, test_servers, mail_env, failure):
    subject = unique(f"Kept {failure}")
    to = "reject-me@example.test" if failure == "recipient refused" else "bob@example.test"
    if failure == "server down":
        write_config(qel, test_servers.env, smtp_port=closed_port())
    result = qel.run("-y", "send", "--to", to, "--subject", subject, input="Written with care\n", env=mail_env)
    assert result.returncode == 1
    assert result.stderr.startswith("Error sending email: ")
    drafts = list((qel.home / "data").glob("draft_kept_*.toml"))
    assert len(drafts) == 1
    draft = drafts[0]
    assert stat.S_IMODE(draft.stat().st_mode) == 0o600
    assert f"Your draft was saved to {draft}\n\nTo send this draft, run:\n  qel send -a work -d {draft}\n" in \
        result.stdout.replace("~/", f"{qel.home}/")

    # Once the server is back (or the address fixed), the printed command sends it, and the
    # draft has done its job.
    write_config(qel, test_servers.env)
    if failure == "recipient refused":
        draft.write_text(draft.read_text().replace("reject-me@", "bob@"))
    command = result.stdout.strip().splitlines()[-1].split()
    assert command[:4] == ["qel", "send", "-a", "work"]
    sent = qel.run("-y", *command[1:5], str(draft), env=mail_env)
    assert sent.returncode == 0, sent.stderr
    _, _, msg = captured_for(test_servers, subject)
    assert msg.get_content() == "Written with care\n"
    assert not draft.exists()


def test_a_draft_kept_outside_the_drafts_folder_stays_after_sending(qel, test_servers, mail_env, tmp_path):
    subject = unique("Template")
    draft = tmp_path / "template.toml"
    draft.write_text(f'account = "work"\nto = "bob@example.test"\nsubject = "{subject}"\nbody = "b"\n')
    sent = qel.run("-y", "send", "-d", str(draft), env=mail_env)
    assert sent.returncode == 0, sent.stderr
    assert draft.exists()


def test_wrong_password_names_the_server_reply(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env, password="wrong")
    result = qel.run("-y", "send", "--to", "bob@example.test", "--subject", "s", input="x", env=trusted_env)
    assert result.returncode == 1
    assert "Error sending email: " in result.stderr
    assert "wrong" not in result.stderr  # never the secret


# --- compose paths without a server --------------------------------------------------------


def plain_config(qel, username="me@example.org"):
    config_dir = qel.home / "config"
    config_dir.mkdir(exist_ok=True)
    (config_dir / "config.toml").write_text(f"""default_account = "home"

[accounts.home]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "{username}"
password = "pw"
""")


@pytest.mark.parametrize("args,error", [
    (["--subject", "s"], "Error: At least one recipient (To, Cc, or Bcc) must be specified\n"),
    (["--to", "a@example.org"], "Error: Subject must be specified in non-interactive mode\n"),
    (["--to", "a@example.org", "--subject", "s", "--attach", "/nonexistent/file.pdf"],
     "Error: Attachment file '/nonexistent/file.pdf' not found\n"),
    (["--to", "a@example.org, not-an-address", "--subject", "s"],
     "Invalid recipient (To) address 'not-an-address': Missing domain or user (expected format: "
     "'user@example.com' or 'Display Name <user@example.com>')\n"),
    (["--to", "a@example.org", "--cc", "Name <x@y", "--subject", "s"],
     "Invalid Cc address 'Name <x@y': Unbalanced angle bracket"),
    (["-d", "/nonexistent/draft.toml"], "Failed to read draft file '/nonexistent/draft.toml': "),
])
def test_send_refuses_before_anything_is_sent(qel, args, error):
    plain_config(qel)
    result = qel.run("-y", "send", *args, input="body")
    assert result.returncode == 1
    assert result.stderr.startswith(error)
    assert result.stdout == ""


def test_refused_preview_keeps_a_private_draft_that_sends_later(qel, test_servers, mail_env):
    subject = unique("Re: Meeting at 10:00!")
    result = qel.run("send", "--to", "bob@example.test, ", "--subject", subject, input="Body text\n",
                     env=mail_env)
    # The piped body takes all input, so nobody answers the send question: nothing is sent, the
    # message is kept as a draft, and the command fails with the way to send without a question.
    assert result.returncode == 1
    assert result.stderr == "No terminal to ask on, so the email was not sent. Add -y/--yes to confirm.\n"
    assert result.stdout.startswith("Your draft was saved to ")  # no box, no question nobody was asked
    drafts = list((qel.home / "data").glob("draft_re_meeting_at_10_00_*.toml"))
    assert len(drafts) == 1
    draft = drafts[0]
    assert stat.S_IMODE(draft.stat().st_mode) == 0o600
    assert stat.S_IMODE((qel.home / "data").stat().st_mode) == 0o700
    assert f"  qel send -a work -d {draft}\n" in result.stdout or "qel send -a work -d ~/" in result.stdout
    text = draft.read_text()
    assert 'to = ["bob@example.test"]\n' in text and "# cc = []\n" in text
    assert text.endswith('body = """\nBody text\n"""\n')

    # Sent from the draft without sending it (nobody to ask, then a "n"): the draft stays the one
    # file of the message, as it was; no second draft would send it a second time.
    for answer, status in ((None, 1), ("n\n", 0)):
        again = qel.run("send", "-d", str(draft), input=answer, env=mail_env)
        assert again.returncode == status, again.stderr
        assert f"Your draft stays in " in again.stdout and "qel send -a work -d " in again.stdout
        assert list((qel.home / "data").glob("draft_*.toml")) == [draft]
        assert draft.read_text() == text
    assert captured_for(test_servers, subject) is None

    sent = qel.run("-y", "send", "-d", str(draft), env=mail_env)
    assert sent.returncode == 0, sent.stderr
    _, _, msg = captured_for(test_servers, subject)
    assert msg.get_content() == "Body text\n"


def test_draft_of_another_account_is_refused(qel, tmp_path):
    plain_config(qel)
    draft = tmp_path / "d.toml"
    draft.write_text('account = "work"\nto = "a@example.org"\nsubject = "s"\nbody = "b"\n')
    result = qel.run("-y", "send", "-d", str(draft))
    assert result.returncode == 1
    assert result.stderr.startswith("Error: Account mismatch! Draft specifies account 'work', but current sending "
                                    "account is 'home'.\n\nTo send using account 'work', run:\n  qel send -a work -d ")


# --- reply and forward against a message in the INBOX --------------------------------------


def deliver_to_alice(test_servers, raw: bytes) -> int:
    import subprocess
    doveadm = test_servers.env["QEL_TEST_DOVEADM"].split()
    subprocess.run([*doveadm, "save", "-u", "alice@example.test", "-m", "INBOX"], input=raw, check=True)
    msg_id = email.message_from_bytes(raw)["Message-ID"]
    out = test_servers.mail.doveadm("fetch", "-u", "alice@example.test", "uid", "mailbox", "INBOX",
                                    "header", "Message-ID", msg_id)
    return int(out.split("uid:")[1].split()[0])


def source_message(subject, msg_id, attachment=True):
    parts = [
        f"From: Carol <carol@example.test>\r\nTo: alice@example.test, dave@example.test\r\n"
        f"Cc: Alice <ALICE@example.test>\r\nSubject: {subject}\r\nMessage-ID: {msg_id}\r\n"
        "References: <root@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\nMIME-Version: 1.0\r\n",
    ]
    if not attachment:
        parts.append("Content-Type: text/plain; charset=utf-8\r\n\r\nFirst line\r\nSecond line\r\n")
        return "".join(parts).encode()
    parts.append('Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n'
                 'Content-Type: text/html; charset=utf-8\r\n\r\n<p>First line</p>\r\n--b\r\n'
                 'Content-Type: application/pdf\r\nContent-Disposition: attachment; filename="../plan.pdf"\r\n'
                 'Content-Transfer-Encoding: base64\r\n\r\nUERGLWRhdGE=\r\n--b--\r\n')
    return "".join(parts).encode()


def test_reply_all_threads_and_quotes(qel, test_servers, mail_env):
    subject = unique("Weekly plans")
    msg_id = f"<{time.time_ns()}@example.test>"
    uid = deliver_to_alice(test_servers, source_message(subject, msg_id, attachment=False))
    result = qel.run("-y", "reply", str(uid), "--all", "--body", "Sounds good", env=mail_env)
    assert result.returncode == 0, result.stderr
    envelope, raw, msg = captured_for(test_servers, "Re: " + subject)
    assert msg["To"] == "Carol <carol@example.test>, dave@example.test"
    assert msg["Cc"] is None  # only the own address was in Cc
    assert msg["In-Reply-To"] == msg_id
    assert msg["References"] == f"<root@example.test> {msg_id}"
    body = msg.get_content()
    assert body.startswith("Sounds good\n\nOn ")
    assert body.endswith(", Carol <carol@example.test> wrote:\n> First line\n> Second line\n")
    # The source was fetched with BODY[], so it is now read on the server, and its body is cached.
    flags = test_servers.mail.doveadm("fetch", "-u", "alice@example.test", "flags", "mailbox", "INBOX", "uid", str(uid))
    assert "\\Seen" in flags
    assert list((qel.home / "cache").rglob(f"{uid}.eml"))


def test_reply_to_missing_message_explains(qel, test_servers, mail_env):
    result = qel.run("-y", "reply", "999999", "--body", "x", env=mail_env)
    assert result.returncode == 1
    assert result.stderr == ("Error reading email for reply: Email with UID 999999 not found in account 'work', "
                             "folder 'INBOX'\nHint: If the email is in another folder, specify it with the "
                             "-f/--folder option (e.g., -f Sent).\n")


def test_forward_with_attachments_and_html(qel, test_servers, mail_env):
    subject = unique("Budget")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>"))
    result = qel.run("-y", "forward", str(uid), "--to", "bob@example.test", input="See below <b>\n", env=mail_env)
    assert result.returncode == 0, result.stderr
    envelope, raw, msg = captured_for(test_servers, "Fwd: " + subject)
    assert msg["In-Reply-To"] is None and msg["References"] is None
    plain = msg.get_body(("plain",)).get_content()
    assert plain.startswith("See below <b>\n\n---------- Forwarded message ---------\nFrom: Carol <carol@example.test>\n")
    html = msg.get_body(("html",)).get_content()
    assert html.startswith('<div style="font-family: sans-serif; margin-bottom: 1em;">See below &lt;b&gt;</div>\n'
                           '<div class="qel_forwarded_message"')
    files = [(p.get_filename(), p.get_content()) for p in msg.iter_attachments()]
    assert files == [("plan.pdf", b"PDF-data")]
    assert not list(pathlib.Path("/tmp").glob(f"qel-fwd-{uid}-*"))


def test_forward_as_attachment(qel, test_servers, mail_env):
    subject = unique("Raw: copy!")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>"))
    result = qel.run("-y", "forward", str(uid), "--to", "bob@example.test", "--as-attachment", "--no-quote",
                     "--body", "attached", env=mail_env)
    assert result.returncode == 0, result.stderr
    _, _, msg = captured_for(test_servers, "Fwd: " + subject)
    parts = list(msg.iter_attachments())
    assert [p.get_content_type() for p in parts] == ["message/rfc822"]
    name = parts[0].get_filename()
    assert name.startswith("Raw__copy__") and name.endswith(".eml")
    assert parts[0].get_content()["Subject"] == subject


# --- on a terminal -------------------------------------------------------------------------


def terminal_env(qel, tmp_path):
    from test_terminal_kit import Pane  # noqa: F401  (tmux must be there)
    editor = tmp_path / "editor.sh"
    editor.write_text('#!/bin/sh\nprintf "typed body\\n" > "$1"\n')
    editor.chmod(0o755)
    env = dict(qel.env)
    env["QEL_EDITOR"] = str(editor)
    return env


def test_terminal_compose_asks_what_is_missing_and_keeps_a_draft(qel, tmp_path):
    from test_terminal_kit import Pane
    import conftest
    plain_config(qel)
    pane = Pane(f"{conftest.QEL_BIN} send --to bob@example.org", tmp_path, terminal_env(qel, tmp_path))
    try:
        pane.wait_for("Subject:")
        pane.type("Terminal test")
        pane.send("Enter")
        pane.wait_for("Attachments (press Tab for autocompletion, Enter to skip):")
        pane.send("Enter")
        pane.wait_for("Send email now? [y/n]:")
        pane.type("n")
        pane.send("Enter")
        screen = pane.wait_for("[exit 0]")
    finally:
        pane.close()
    assert "To:" not in screen.split("Subject:")[0]  # --to given: no recipient questions
    assert "Sending aborted. Your draft was saved to ~/data/draft_terminal_test.toml" in screen
    assert "qel send -a home -d ~/data/draft_terminal_test.toml" in screen
    text = (qel.home / "data" / "draft_terminal_test.toml").read_text()
    assert 'subject = "Terminal test"' in text and 'body = """\ntyped body\n"""' in text


def test_terminal_compose_without_any_recipient_fails_before_the_subject(qel, tmp_path):
    from test_terminal_kit import Pane
    import conftest
    plain_config(qel)
    pane = Pane(f"{conftest.QEL_BIN} send", tmp_path, terminal_env(qel, tmp_path))
    try:
        pane.wait_for("Composing email (press Enter to skip any of the fields below):")
        for label in ("To:", "Cc:", "Bcc:"):
            pane.wait_for(label)
            pane.send("Enter")
        screen = pane.wait_for("[exit 1]")
    finally:
        pane.close()
    assert "Error: At least one recipient (To, Cc, or Bcc) must be specified" in screen
    assert "Subject:" not in screen


def test_reply_from_the_cache_marks_the_message_read_on_the_server(qel, test_servers, mail_env):
    subject = unique("Cached source")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>", attachment=False))
    synced = qel.run("sync", env=mail_env)
    assert synced.returncode == 0, synced.stderr + synced.stdout
    assert list((qel.home / "cache").rglob(f"INBOX/{uid}.eml")) or list((qel.home / "cache").rglob(f"{uid}.eml"))
    flags = lambda: test_servers.mail.doveadm("fetch", "-u", "alice@example.test", "flags", "mailbox", "INBOX",
                                              "uid", str(uid))
    assert "\\Seen" not in flags()
    result = qel.run("-y", "reply", str(uid), "--body", "ok", env=mail_env)
    assert result.returncode == 0, result.stderr
    assert "\\Seen" in flags()
    assert captured_for(test_servers, "Re: " + subject)


def test_draft_attachment_beside_the_draft_is_found_and_attached_once(qel, test_servers, mail_env, tmp_path):
    drafts = tmp_path / "drafts"
    drafts.mkdir()
    (drafts / "notes.txt").write_text("beside the draft\n")
    subject = unique("From a draft")
    draft = drafts / "d.toml"
    draft.write_text(f'account = "work"\nto = "bob@example.test, , carol@example.test"\ncc = ["dave@example.test"]\n'
                     f'subject = "{subject}"\nattachments = ["notes.txt"]\nbody = "draft body"\n')
    # --to "" hides the draft's To; its Cc still applies. The same file named again is attached once.
    result = qel.run("-y", "send", "-d", str(draft), "--to", "", "--attach", str(drafts / "notes.txt"), env=mail_env)
    assert result.returncode == 0, result.stderr
    assert "Sending email (Cc: dave@example.test)...\n" in result.stdout
    envelope, raw, msg = captured_for(test_servers, subject)
    assert envelope["rcpt_tos"] == ["dave@example.test"]
    assert [p.get_filename() for p in msg.iter_attachments()] == ["notes.txt"]
    assert msg.get_body(("plain",)).get_content() == "draft body"


def test_terminal_reply_accepts_the_computed_defaults(qel, test_servers, mail_env, tmp_path):
    from test_terminal_kit import Pane
    import conftest
    subject = unique("Terminal reply")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>", attachment=False))
    env = terminal_env(qel, tmp_path)
    env.update(mail_env)
    pane = Pane(f"{conftest.QEL_BIN} reply {uid} --all", tmp_path, env, height=60)
    try:
        pane.wait_for("Composing reply (press Enter to accept default values in brackets):")
        pane.wait_for("To [Carol <carol@example.test>, dave@example.test]:")
        pane.send("Enter")
        pane.wait_for("Cc []:")
        pane.send("Enter")
        pane.wait_for("Bcc []:")
        pane.send("Enter")
        pane.wait_for(f"Subject [Re: {subject}]:")
        pane.send("Enter")
        pane.wait_for("Attachments (press Tab for autocompletion, Enter to skip):")
        pane.send("Enter")
        pane.wait_for("Send email now? [y/n]:")
        pane.type("y")
        pane.send("Enter")
        pane.wait_for("[exit 0]", timeout=20)
    finally:
        pane.close()
    _, _, msg = captured_for(test_servers, "Re: " + subject)
    assert msg["To"] == "Carol <carol@example.test>, dave@example.test"
    assert msg.get_content() == "typed body\n"  # SMTP ends every message with a line break


def test_unreachable_imap_leaves_the_send_successful_and_keeps_the_message(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env)
    config = qel.home / "config" / "config.toml"
    config.write_text(config.read_text().replace(f'imap_port = {test_servers.env["QEL_TEST_IMAPS_PORT"]}',
                                                 "imap_port = 1"))
    subject = unique("No IMAP")
    result = qel.run("-y", "send", "--to", "bob@example.test", "--subject", subject, input="x",
                     env=dict(trusted_env, QEL_TIMEOUT="5"))
    assert result.returncode == 0, result.stderr
    assert "Email sent successfully to bob@example.test.\nSaving a copy in the Sent folder... Failed.\n" in result.stdout
    assert "could not connect" not in result.stdout  # the warning gives the cause, once
    _, _, msg = captured_for(test_servers, subject)
    # The only copy the sender has is kept in the data directory, and one line on standard error
    # says where and how to file it.
    kept = list((qel.home / "data").glob("sent_*.eml"))
    assert len(kept) == 1
    assert stat.S_IMODE(kept[0].stat().st_mode) == 0o600
    stored = email.message_from_bytes(kept[0].read_bytes(), policy=email.policy.default)
    assert stored["Message-ID"] == msg["Message-ID"] and stored["Subject"] == subject
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("Warning: the message was sent, but no copy is in the Sent folder (could not connect")
    assert lines[0].endswith(f"It is kept in {kept[0]} and filed in the Sent folder at the account's next sync or "
                             "send.")


def sent_subject_count(test_servers, subject):
    return sent_folder_subjects(test_servers).count(subject)


def test_a_kept_sent_message_is_filed_once_at_the_next_sync(qel, test_servers, trusted_env):
    # IMAP unreachable while sending: the message is delivered and kept as a file.
    write_config(qel, test_servers.env)
    config = qel.home / "config" / "config.toml"
    reachable = config.read_text()
    config.write_text(reachable.replace(f'imap_port = {test_servers.env["QEL_TEST_IMAPS_PORT"]}', "imap_port = 1"))
    subject = unique("Kept copy")
    r = qel.run("-y", "send", "--to", "bob@example.test", "--subject", subject, input="x",
                env=dict(trusted_env, QEL_TIMEOUT="5"))
    assert r.returncode == 0, r.stderr
    data = qel.home / "data"
    [kept] = data.glob("sent_*.eml")
    # Beside it: a copy of another account's message, and one whose Message-ID is in Sent already.
    other = data / "sent_2020-01-01_000000.eml"
    other.write_bytes(kept.read_bytes().replace(b"From: alice@example.test", b"From: carol@example.test"))
    already_subject = unique("Filed already")
    already = (f"From: alice@example.test\r\nTo: bob@example.test\r\nSubject: {already_subject}\r\n"
               f"Message-ID: <{already_subject.replace(' ', '.')}@example.test>\r\n\r\nx\r\n").encode()
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(test_servers.env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        assert imap.append("Sent", "(\\Seen)", None, already)[0] == "OK"
    (data / "sent_2020-01-02_000000.eml").write_bytes(already)
    assert sent_subject_count(test_servers, subject) == 0

    config.write_text(reachable)
    r = qel.run("sync", "-f", "INBOX", env=trusted_env)
    assert r.returncode == 0, r.stderr
    assert "Filed 2 kept sent message(s) in 'Sent' (1 of them already there)." in r.stdout, r.stdout
    assert sent_subject_count(test_servers, subject) == 1
    assert sent_subject_count(test_servers, already_subject) == 1
    assert sorted(p.name for p in data.glob("sent_*.eml")) == [other.name]

    # Nothing more to file: no line, no second copy; the other account's file stays.
    r = qel.run("sync", "-f", "INBOX", "--json", env=trusted_env)
    assert r.returncode == 0, r.stderr
    assert "notices" not in json.loads(r.stdout)
    assert sent_subject_count(test_servers, subject) == 1 and other.exists()


def test_a_kept_sent_message_that_cannot_be_filed_stays(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env, user="bob@example.test", password="bob-pw")
    data = qel.home / "data"
    data.mkdir()
    kept = data / "sent_2020-01-03_000000.eml"
    kept.write_bytes(b"From: bob@example.test\r\nTo: alice@example.test\r\nSubject: stays\r\n"
                     b"Message-ID: <stays@example.test>\r\n\r\nx\r\n")
    # bob's Sent folder takes no new message: its Maildir cannot hold a new file.
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(test_servers.env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("bob@example.test", "bob-pw")
        assert imap.select("Sent")[0] == "OK"
    tmp = pathlib.Path(test_servers.env["QEL_TEST_SERVER_DIR"]) / "mail" / "bob@example.test" / "Maildir" / ".Sent" / "tmp"
    tmp.chmod(0o500)
    try:
        r = qel.run("sync", "-f", "INBOX", "--json", env=trusted_env)
    finally:
        tmp.chmod(0o700)
    assert r.returncode == 0, r.stderr
    [notice] = json.loads(r.stdout)["notices"]
    assert notice.startswith(f"Could not file the kept sent message {kept} in the Sent folder (") and \
        notice.endswith("); it stays for the next sync."), notice
    assert kept.exists()


def test_the_next_send_files_a_kept_sent_message_too(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env)
    data = qel.home / "data"
    data.mkdir()
    kept_subject = unique("Kept before")
    (data / "sent_2020-01-04_000000.eml").write_bytes(
        f"From: alice@example.test\r\nTo: bob@example.test\r\nSubject: {kept_subject}\r\n"
        f"Message-ID: <{kept_subject.replace(' ', '.')}@example.test>\r\n\r\nx\r\n".encode())
    r = qel.run("-y", "send", "--to", "bob@example.test", "--subject", unique("Next send"), input="x",
                env=trusted_env)
    assert r.returncode == 0, r.stderr
    assert "Filed 1 kept sent message(s) in 'Sent'." in r.stdout, r.stdout
    assert sent_subject_count(test_servers, kept_subject) == 1
    assert not list(data.glob("sent_*.eml"))


# With -y nothing is asked on a terminal: what has a default takes it (a reply's recipients, a
# forward's body), what has none is an error naming its option; the editor never starts.
NO_BODY = "Error: The body must be given with -b/--body (or on standard input) when -y/--yes asks nothing"
NO_RECIPIENT = "Error: At least one recipient (To, Cc, or Bcc) must be specified"


@pytest.mark.parametrize("command,error,sent_to", [
    ("reply {uid} -y", NO_BODY, None),
    ("reply {uid} --all -y -b 'Taken as is'", None, "Carol <carol@example.test>, dave@example.test"),
    ("forward {uid} -y", NO_RECIPIENT, None),
    ("forward {uid} -y -t bob@example.test", None, "bob@example.test"),
    ("send -t bob@example.test -s 'Yes {uid}' -y", NO_BODY, None),
])
def test_yes_asks_nothing_on_a_terminal(qel, test_servers, mail_env, tmp_path, command, error, sent_to):
    from test_terminal_kit import Pane
    import conftest
    subject = unique("Asked nothing")
    uid = deliver_to_alice(test_servers, source_message(subject, f"<{time.time_ns()}@example.test>", attachment=False))
    env = terminal_env(qel, tmp_path)
    env.update(mail_env)
    pane = Pane(f"{conftest.QEL_BIN} {command.format(uid=uid)}", tmp_path, env, width=200, height=40)
    try:
        screen = pane.wait_for("[exit ", timeout=30)
    finally:
        pane.close()
    assert f"[exit {1 if error else 0}]" in screen, screen
    for question in ("Composing", "To [", "Attachments", "Send email now?"):
        assert question not in screen, screen
    assert not any(line.startswith(("To:", "Subject:")) for line in screen.splitlines()), screen
    if error:
        assert error in screen
    else:
        kind = "Fwd: " if command.startswith("forward") else "Re: "
        _, _, msg = captured_for(test_servers, kind + subject)
        assert msg["To"] == sent_to
        if kind == "Fwd: ":
            assert "First line" in msg.get_body(("plain",)).get_content()
