"""The composers in the real window, with the real qel against the loopback Dovecot: after a
reply in an "Unread First" list the list keeps still until the user asks for qel's order, and counts
what it shows; in
a new message Tab goes from the recipient to the subject and the text; at 1280x800 the toasts
stand clear of the composers' Send and Discard; the warning about a Sent copy kept in a file
names no data path and goes once a sync filed the copy."""
import email
import email.policy
import uuid

import pytest

from nuvra_harness import (QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, append_messages, choose_folder, click_button,
                           needs_window, open_message)

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

ASKED = "return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Send Message') || null"
SYNCED = "return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')"
NAMES_SHOWN = "return [...document.querySelectorAll('[data-sender-card]')].map((c) => (/Sender \\d+/.exec(c.innerText) || [''])[0])"


def test_after_a_reply_in_an_unread_first_list_the_list_keeps_still_until_asked(tmp_path, test_servers, trusted_env):
    token = uuid.uuid4().hex[:8]
    folder = f"Unread-{token}"
    # 51 senders with one unread message each: the list shows the newest 50. Answering the newest
    # reads it, so qel's unread-first answer no longer holds it and takes in the oldest instead.
    append_messages(test_servers.env, folder, [(f"Sender {i:02d}", f"s{i:02d}@example.test", f"Note {i} {token}",
                                                1_760_000_000 + i * 60) for i in range(1, 52)])
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(SYNCED, what="the inbox synced")
        choose_folder(nuvra, folder)
        nuvra.wait_for(f"{NAMES_SHOWN}.length === 50", what="the folder's list", timeout=90)
        before = nuvra.js(NAMES_SHOWN)
        assert before[0] == "Sender 51" and "Sender 01" not in before
        open_message(nuvra)
        nuvra.click(*nuvra.page_point('button[title="Reply to this email"]'))
        nuvra.wait_for("return !!document.querySelector('[data-testid=reply-text]')", what="the composer")
        nuvra.js("""
            const area = document.querySelector('[data-testid=reply-text]');
            Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, 'Thanks!');
            area.dispatchEvent(new Event('input', { bubbles: true }));
            return true;""")
        nuvra.js(TOAST_RECORDER)
        loads = nuvra.log_text().count(" senders --show-all")
        nuvra.js("document.querySelector('[data-testid=reply-text]').focus(); return true;")
        nuvra.key("ctrl+Return")
        click_button(nuvra, "Send Reply")
        nuvra.wait_for("return window.seenToasts.some((t) => t.startsWith('Reply sent to'))", what="the reply sent", timeout=90)
        nuvra.wait_until(lambda: nuvra.log_text().count(" senders --show-all") > loads, what="the reload after the reply")
        answer = nuvra.js("""
            const list = await window.__NUVRA_IPC__.invoke('get_senders',
              { folder: args.f, scan: 250, number: 50, sort: 'unread', offline: true, account: 'alice' });
            return list.map((s) => s.sender);""", f=folder)
        assert "Sender 51" not in answer and answer[-1] == "Sender 01", answer
        # The list stays as it was: no sender moved to its end, none taken in above today's mail.
        assert nuvra.js(NAMES_SHOWN) == before
        # The conversation's header counts the sender's messages, as its card does, not the reply.
        header = nuvra.js("return document.querySelector('.conv-meta').innerText")
        assert "s51@example.test · 1 message" in header, header

        # A sync the user asks for brings qel's order; the open conversation's sender stays listed.
        nuvra.key("ctrl+r")
        nuvra.wait_for(f"return {NAMES_SHOWN[7:]}.includes('Sender 01')", what="qel's order", timeout=90)
        assert nuvra.js(NAMES_SHOWN) == answer + ["Sender 51"]
    finally:
        nuvra.close()


def overlaps(nuvra, buttons):
    """The toasts that cover one of `buttons` (texts of buttons in a composer or dialog)."""
    return nuvra.js("""
        const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const toasts = [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.getBoundingClientRect());
        const wanted = [...document.querySelectorAll('.composer button, .modal button')]
          .filter((b) => args.b.includes(b.innerText.trim()));
        if (wanted.length === 0) return ['no buttons'];
        return wanted.filter((b) => toasts.some((t) => hit(t, b.getBoundingClientRect()))).map((b) => b.innerText.trim());""",
                    b=buttons)


def test_composers_keyboard_toasts_and_a_kept_sent_copy_at_1280x800(tmp_path, test_servers, trusted_env):
    token = uuid.uuid4().hex[:8]
    folder = f"Kept-{token}"
    append_messages(test_servers.env, folder, [("Bob Builder", "bob@example.test", f"Plans {token}", 1_760_000_000)])
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    config = tmp_path / "qel-config" / "config.toml"
    subject = f"Quarterly plan {token}"
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.xdotool("windowsize", nuvra.window, "1280", "800")
        nuvra.wait_for("return innerWidth === 1280 && innerHeight === 800", what="the window at 1280x800")
        nuvra.wait_for(SYNCED, what="the inbox synced")
        choose_folder(nuvra, folder)
        open_message(nuvra)
        nuvra.click(*nuvra.page_point('button[title="Reply to this email"]'))
        nuvra.wait_for("return !!document.querySelector('[data-testid=reply-text]')", what="the composer")
        nuvra.js(TOAST_RECORDER)

        # The mail server's IMAP is out of reach while a new message goes out: qel keeps its Sent copy.
        reachable = config.read_text()
        config.write_text(reachable.replace(f'imap_port = {test_servers.env["QEL_TEST_IMAPS_PORT"]}', "imap_port = 1"))
        nuvra.key("ctrl+n")
        nuvra.wait_for("return document.activeElement?.dataset.testid === 'compose-to'", what="the new message dialog")
        nuvra.xdotool("type", "--delay", "20", "bob@example.test")
        nuvra.key("Tab")
        nuvra.xdotool("type", "--delay", "20", subject)
        nuvra.key("Tab")
        nuvra.xdotool("type", "--delay", "20", "See you soon")
        # The last keys may still be on their way to the page.
        nuvra.wait_for("return document.querySelector('[data-testid=compose-body]').value.length >= 12", what="the text typed")
        fields = nuvra.js("""return ['compose-to', 'compose-subject', 'compose-body']
          .map((id) => document.querySelector(`[data-testid=${id}]`).value)
          .concat([document.querySelectorAll('[role=dialog] input').length]);""")
        assert fields == ["bob@example.test", subject, "See you soon", 2], fields
        nuvra.key("ctrl+Return")
        # Ctrl+Enter asks first, as in a reply; Enter says yes.
        nuvra.wait_for(ASKED, what="the question before sending")
        nuvra.key("Return")
        detail = nuvra.wait_for("return document.querySelector('[data-testid=toast-detail]')?.innerText", timeout=90,
                                what="the warning about the Sent copy")
        assert "It is kept in qel's data folder as sent_" in detail and str(tmp_path) not in detail, detail
        nuvra.wait_for("return !document.querySelector('[role=dialog]')", what="the dialog closed")
        # The warning stays, clear of the reply composer's buttons.
        assert overlaps(nuvra, ["Send", "Discard"]) == []

        # A sync the user asks for files the kept copy; the warning goes.
        config.write_text(reachable)
        nuvra.key("ctrl+r")
        nuvra.wait_for("return window.seenToasts.includes(\"Filed 1 kept sent message(s) in 'Sent'.\")", timeout=90,
                       what="the kept copy filed")
        nuvra.wait_for("return !document.querySelector('[data-testid=toast-detail]')", what="the warning gone")
    finally:
        nuvra.close()

    sent = [raw for _envelope, raw in test_servers.mail.captured()
            if email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)["Subject"] == subject]
    assert len(sent) == 1
