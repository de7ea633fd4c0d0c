"""Address lists as one value, end to end: what `send` and `reply --all` put into the envelope
(bare addresses) and the headers (names quoted or encoded) at the SMTP sink, what `read --json`
gives back, and a read's line ends in a pipe and in JSON."""
import email
import email.policy
import email.utils
import json
import subprocess
import time

import pytest

from test_send import captured_for, deliver_to_alice, mail_env, unique  # noqa: F401 (fixture)

# (what is typed, the bare recipients the envelope holds, the header's mailboxes as
# (name, address) the way a mail reader decodes them)
LISTS = [
    ('"Doe, John" <john@example.org>', ["john@example.org"], [("Doe, John", "john@example.org")]),
    ('"Doe, John" <john@example.org>, bob@example.test',
     ["bob@example.test", "john@example.org"], [("Doe, John", "john@example.org"), ("", "bob@example.test")]),
    ("bob@example.test (Bob, the builder)", ["bob@example.test"], [("Bob, the builder", "bob@example.test")]),
    ("Team: a@example.org, \"Roe, Jane\" <jane@example.org>;, undisclosed-recipients:;",
     ["a@example.org", "jane@example.org"], [("", "a@example.org"), ("Roe, Jane", "jane@example.org")]),
    ("=?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <joerg@example.org>", ["joerg@example.org"],
     [("M\u00fcller, J\u00f6rg", "joerg@example.org")]),
    ("M\u00fcller, J\u00f6rg <joerg@example.org>", None, None),  # unquoted: two entries, the first no address
]


def header_mailboxes(msg, name):
    return [(n, a) for n, a in email.utils.getaddresses([str(msg[name])])]


@pytest.mark.parametrize("typed,envelope,mailboxes", LISTS)
def test_send_reads_the_list_as_one_value(qel, test_servers, mail_env, typed, envelope, mailboxes):
    subject = unique("Address list")
    result = qel.run("-y", "send", "--to", typed, "--subject", subject, "--body", "Hi", env=mail_env)
    if envelope is None:
        assert result.returncode == 1
        assert "Invalid recipient (To) address 'M\u00fcller': Missing domain or user" in result.stderr
        return
    assert result.returncode == 0, result.stderr
    found = captured_for(test_servers, subject)
    assert found, "message not captured"
    sent_envelope, raw, msg = found
    assert sorted(sent_envelope["rcpt_tos"]) == envelope
    assert header_mailboxes(msg, "To") == mailboxes
    assert all(b < 0x80 for b in raw.split(b"\r\n\r\n")[0])  # non-ASCII names as encoded words


def test_an_invalid_recipient_is_named_whole(qel, test_servers, mail_env):
    result = qel.run("-y", "send", "--to", '"Doe, John" <john@exa mple.org>', "--subject", "x", "--body", "x",
                     env=mail_env)
    assert result.returncode == 1
    assert "Invalid recipient (To) address '\"Doe, John\" <john@exa mple.org>': Invalid email domain" in result.stderr


def test_reply_all_keeps_quoted_names_and_json_reads_back(qel, test_servers, mail_env):
    subject = unique("Quarterly")
    msg_id = f"<{time.time_ns()}@example.test>"
    raw = ("From: \"Roe, Jane\" <jane@example.test>\r\n"
           "To: alice@example.test, \"Doe, John\" <john@example.org>\r\n"
           "Cc: Team: \"Poe, Ed\" <ed@example.org>, Alice <ALICE@example.test>;, bob@example.test\r\n"
           f"Subject: {subject}\r\nMessage-ID: {msg_id}\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nLine one\r\nLine two\r\n").encode()
    uid = deliver_to_alice(test_servers, raw)

    detail = json.loads(qel.run("read", str(uid), "--json", env=mail_env).stdout)
    assert detail["sender"] == '"Roe, Jane" <jane@example.test>'
    assert detail["to"] == 'alice@example.test, "Doe, John" <john@example.org>'
    assert detail["cc"] == 'Team: "Poe, Ed" <ed@example.org>, Alice <ALICE@example.test>;, bob@example.test'

    result = qel.run("-y", "reply", str(uid), "--all", "--body", "Agreed", env=mail_env)
    assert result.returncode == 0, result.stderr
    envelope, sent, msg = captured_for(test_servers, "Re: " + subject)
    assert sorted(envelope["rcpt_tos"]) == ["bob@example.test", "ed@example.org", "jane@example.test",
                                            "john@example.org"]
    assert header_mailboxes(msg, "To") == [("Roe, Jane", "jane@example.test"), ("Doe, John", "john@example.org")]
    assert header_mailboxes(msg, "Cc") == [("Poe, Ed", "ed@example.org"), ("", "bob@example.test")]


# A sender's name as written (quoted, escaped quotes at either end, a comment, an encoded word),
# as `list --json` and `read --json` give it back, and as a reply-all writes it again.
NAMES = [
    ('"Team \\"Blue\\"" <team@example.org>', '"Team \\"Blue\\"" <team@example.org>', 'Team "Blue"'),
    ('"\\"Red\\" Team" <red@example.org>', '"\\"Red\\" Team" <red@example.org>', '"Red" Team'),
    ("desk@example.org (Help Desk)", "Help Desk <desk@example.org>", "Help Desk"),
    ("=?utf-8?q?=22Gr=C3=BCn=22_Team?= <gruen@example.org>", '"\\"Gr\u00fcn\\" Team" <gruen@example.org>',
     '"Gr\u00fcn" Team'),
]


@pytest.mark.parametrize("written,shown,name", NAMES)
def test_names_read_back_whole(qel, test_servers, mail_env, written, shown, name):
    subject = unique("Names")
    address = shown[shown.index("<") + 1:-1]
    raw = (f"From: {written}\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
           f"Message-ID: <{time.time_ns()}@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n").encode()
    uid = deliver_to_alice(test_servers, raw)
    listed = json.loads(qel.run("list", "-n", "50", "--json", env=mail_env).stdout)
    assert [row["sender"] for row in listed if row["uid"] == uid] == [shown]
    assert json.loads(qel.run("read", str(uid), "--json", env=mail_env).stdout)["sender"] == shown
    result = qel.run("-y", "reply", str(uid), "--all", "--body", "Thanks", env=mail_env)
    assert result.returncode == 0, result.stderr
    _, _, msg = captured_for(test_servers, "Re: " + subject)
    assert header_mailboxes(msg, "To") == [(name, address)]


def test_read_prints_lf_line_ends_into_a_pipe_and_json(qel, test_servers, mail_env):
    subject = unique("Line ends")
    raw = (f"From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
           f"Message-ID: <{time.time_ns()}@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nline one\r\nline two\r\n").encode()
    uid = deliver_to_alice(test_servers, raw)
    for offline in ([], ["-O"]):  # fetched from the server, then from the cached body
        text = qel.run("read", str(uid), *offline, env=mail_env)
        assert text.returncode == 0, text.stderr
        assert "\r" not in text.stdout
        assert "line one\nline two\n" in text.stdout
        grep = subprocess.run(["grep", "-c", "one$"], input=text.stdout, capture_output=True, text=True)
        assert grep.stdout.strip() == "1"
        detail = json.loads(qel.run("read", str(uid), "--json", *offline, env=mail_env).stdout)
        assert detail["body"].startswith("line one\nline two")
        assert "\r" not in detail["body"]
