"""A reply that failed while the mail server's SMTP was down, sent again from the composer once it
is up, in the real window with the real qel against the loopback Dovecot: the draft qel kept of
it is removed, so following that draft's own advice cannot send the reply a second time, and the
window says so; also when the program was closed and started again between the failure and the
resend."""
import email
import email.policy
import socket
import uuid

import pytest

from nuvra_harness import (QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, append_messages, choose_folder, click_button,
                           needs_window, open_message)

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

TYPE_REPLY = """
    const area = document.querySelector('[data-testid=reply-text]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, args.text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    return true;"""


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def send_reply(nuvra):
    # Ctrl+Enter in the reply text, as the Send button's title says (a toast may lie over the button).
    nuvra.js("document.querySelector('[data-testid=reply-text]').focus(); return true;")
    nuvra.key("ctrl+Return")
    click_button(nuvra, "Send Reply")


def reply_once(nuvra, folder, text):
    """In a window just started: opens the folder's message, gives the reply composer `text` (it may
    have opened with a remembered draft already) and sends it."""
    nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
    choose_folder(nuvra, folder)
    open_message(nuvra)
    if not nuvra.js("return !!document.querySelector('[data-testid=reply-text]')"):
        nuvra.click(*nuvra.page_point('button[title="Reply to this email"]'))
        nuvra.wait_for("return !!document.querySelector('[data-testid=reply-text]')", what="the composer")
    nuvra.js(TYPE_REPLY, text=text)
    nuvra.js(TOAST_RECORDER)
    send_reply(nuvra)


def wait_for_removal_said(nuvra, draft):
    removed = f"Removed the draft qel kept when sending failed ({draft})"
    try:
        nuvra.wait_for("return window.seenToasts.some((t) => t.startsWith(args.r))", what="the removal said",
                       timeout=90, r=removed)
    except AssertionError as failure:
        raise AssertionError(f"{failure}; toasts {nuvra.js('return window.seenToasts')}; log:\n"
                             + nuvra.log_text()[-3000:]) from None


def replies_at_sink(test_servers, subject):
    return [raw for _envelope, raw in test_servers.mail.captured()
            if email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)["Subject"] == f"Re: {subject}"]


def test_a_reply_sent_after_a_failure_removes_qels_draft_of_it(tmp_path, test_servers, trusted_env):
    token = uuid.uuid4().hex[:8]
    folder = f"Reply-{token}"
    subject = f"Roadmap draft {token}"
    append_messages(test_servers.env, folder, [("Bob Builder", "bob@example.test", subject, 1_760_000_000)])
    data = tmp_path / "qel-data"
    extra = alice_qel_env(tmp_path, test_servers, trusted_env, smtp_port=closed_port())
    # Another draft of the user's, which must stay.
    data.mkdir()
    (data / "draft_other.toml").write_text('account = "alice"\n')
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        reply_once(nuvra, folder, f"Looks good. {token}")
        nuvra.wait_for("return window.seenToasts.some((t) => t.includes('Error sending email'))", what="the failure", timeout=90)
        drafts = sorted(p.name for p in data.glob("draft_*.toml"))
        assert drafts == ["draft_other.toml", f"draft_re_roadmap_draft_{token}.toml"], drafts

        # The server is up again; the user sends the reply once more from the composer.
        alice_qel_env(tmp_path, test_servers, trusted_env)
        send_reply(nuvra)
        wait_for_removal_said(nuvra, f"draft_re_roadmap_draft_{token}.toml")
        assert any(t.startswith("Reply sent to") for t in nuvra.js("return window.seenToasts"))
        assert sorted(p.name for p in data.glob("draft_*.toml")) == ["draft_other.toml"]
    finally:
        nuvra.close()

    assert len(replies_at_sink(test_servers, subject)) == 1


def test_after_a_restart_the_resent_reply_still_removes_the_draft_and_goes_once(tmp_path, test_servers, trusted_env):
    token = uuid.uuid4().hex[:8]
    folder = f"Restart-{token}"
    subject = f"Budget review {token}"
    append_messages(test_servers.env, folder, [("Bob Builder", "bob@example.test", subject, 1_760_000_000)])
    data = tmp_path / "qel-data"
    draft = f"draft_re_budget_review_{token}.toml"

    extra = alice_qel_env(tmp_path, test_servers, trusted_env, smtp_port=closed_port())
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        reply_once(nuvra, folder, f"Agreed. {token}")
        nuvra.wait_for("return window.seenToasts.some((t) => t.includes('Error sending email'))", what="the failure", timeout=90)
        assert [p.name for p in data.glob("draft_*.toml")] == [draft]
    finally:
        nuvra.close()

    # The program starts again, the mail server's SMTP is up, the user sends the reply once more.
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        reply_once(nuvra, folder, f"Agreed. {token}")
        wait_for_removal_said(nuvra, draft)
        assert list(data.glob("draft_*.toml")) == []
    finally:
        nuvra.close()

    assert len(replies_at_sink(test_servers, subject)) == 1
