"""What the real window says and shows, with the real qel against the loopback Dovecot: a manual
sync says what arrived (new mail, not the older messages it filled in); an account whose password
the server refuses is told so without another provider's advice or a console command, pointing to
the window's own password field; a card shows a body as the kind qel names it (an HTML page of a
few tags as a page, text that mentions a tag as text); a reply restored after a restart names its
recipient by name and address."""
import re
import subprocess
import time

import pytest

from nuvra_harness import (QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, append_messages, choose_folder, needs_window,
                           open_message, point_of_text)

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

SYNCED = "return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')"


def deliver(env, subject, user="alice@example.test"):
    raw = (f"From: Kim Rhee <kim@kr.example>\r\nTo: {user}\r\nSubject: {subject}\r\n"
           f"Message-ID: <{time.time_ns()}@kr.example>\r\n\r\nHello.\r\n").encode()
    subprocess.run([*env["QEL_TEST_DOVEADM"].split(), "save", "-u", user, "-m", "INBOX"], input=raw, check=True)


def everything_said(nuvra):
    return nuvra.js("""return [...window.seenToasts,
        ...[...document.querySelectorAll('[data-testid=toast], [data-testid=sync-error], .error-box')].map((e) => e.innerText)];""")


def test_a_manual_sync_says_what_arrived(tmp_path, test_servers, trusted_env):
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(SYNCED, what="the inbox synced", timeout=90)
        nuvra.js(TOAST_RECORDER)
        deliver(test_servers.env, f"Fresh {time.time_ns()}")
        nuvra.key("ctrl+r")
        said = nuvra.wait_for("return window.seenToasts.find((t) => t.startsWith('Synced INBOX')) || null",
                              what="the manual sync's toast", timeout=90)
        assert re.fullmatch(r"Synced INBOX: 1 new message(, \d+ older messages? added)?", said), said
        nuvra.wait_for("return ![...document.querySelectorAll('[data-testid=toast]')].some((t) => t.innerText.startsWith('Synced'))",
                       what="the toast gone")
        nuvra.js("window.seenToasts.length = 0; return true;")
        nuvra.key("ctrl+r")
        said = nuvra.wait_for("return window.seenToasts.find((t) => t.startsWith('Synced INBOX')) || null",
                              what="the second sync's toast", timeout=90)
        assert re.fullmatch(r"Synced INBOX: no new mail(, \d+ older messages? added)?", said), said
    finally:
        nuvra.close()


def test_a_refused_account_is_told_in_the_windows_words(tmp_path, test_servers, trusted_env):
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    config = tmp_path / "qel-config" / "config.toml"
    # bob: a custom server (the loopback Dovecot) with headers cached while the password was right.
    bob = re.sub(r"(?s)^.*?\[accounts\.alice\]", "\n[accounts.bob]", config.read_text()).replace(
        "alice@example.test", "bob@example.test").replace('"alice-pw"', '"bob-pw"')
    config.write_text(config.read_text() + bob)
    deliver(test_servers.env, f"For bob {time.time_ns()}", "bob@example.test")
    synced = subprocess.run([str(QEL_BIN), "-a", "bob", "sync", "--headers-only", "-n", "5"],
                            env={**extra, "HOME": str(tmp_path)}, capture_output=True, text=True, timeout=120)
    assert synced.returncode == 0, synced.stderr
    config.write_text(config.read_text().replace(bob, bob.replace('password = "bob-pw"', 'password = "not-bobs"')))
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(SYNCED, what="alice's inbox synced", timeout=90)
        nuvra.js(TOAST_RECORDER)
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.click(*point_of_text(nuvra, "[role=menuitem]", "bob"))
        nuvra.wait_for("return !!document.querySelector('[data-testid=new-password]')", what="bob's password field",
                       timeout=90)
        # A message whose body was never fetched is asked for from the server, which refuses bob.
        nuvra.wait_for("""
            const box = document.querySelector('.error-box');
            if (box) return true;
            const card = document.querySelector('[data-email-card="0"]');
            if (!card) document.querySelector('[data-sender-card="0"]')?.click();
            else if (!card.classList.contains('open')) card.querySelector('.ec-head')?.click();
            return false;""", what="the refusal in the message card", timeout=90)
        said = "\n".join(everything_said(nuvra))
    finally:
        nuvra.close()
    assert "uthentication" in said, said
    assert "type it in the password field under the sync status" in said, said
    for wrong in ("Gmail", "Outlook", "Yahoo", "less secure", "--password-stdin", "qel account edit"):
        assert wrong not in said, said


def deliver_mime(env, sender, subject, content_type, body):
    raw = (f"From: {sender}\r\nTo: alice@example.test\r\nSubject: {subject}\r\nMessage-ID: <{time.time_ns()}@x.example>\r\n"
           f"MIME-Version: 1.0\r\nContent-Type: {content_type}; charset=utf-8\r\n\r\n{body}\r\n").encode()
    subprocess.run([*env["QEL_TEST_DOVEADM"].split(), "save", "-u", "alice@example.test", "-m", "INBOX"], input=raw,
                   check=True)


OPEN_SENDER = """
    const card = [...document.querySelectorAll('[data-sender-card]')].find((c) => c.innerText.includes(args.name));
    if (!card) return false;
    const message = document.querySelector('[data-email-card="0"]');
    if (!card.classList.contains('selected') && !card.getAttribute('aria-selected')) card.click();
    else if (message && !message.classList.contains('open')) message.querySelector('.ec-head')?.click();
    const body = message?.classList.contains('open') && message.querySelector('iframe, pre.text-body');
    return body && document.querySelector('.ec-subject')?.innerText.includes(args.subject) ? body.tagName : false;"""


def test_a_card_shows_the_kind_of_body_qel_names(tmp_path, test_servers, trusted_env):
    stamp = time.time_ns()
    deliver_mime(test_servers.env, "Page Sender <page@x.example>", f"Page {stamp}", "text/html",
                 "<b>Bold news</b> <font color=red>in red</font><center>centred</center>")
    deliver_mime(test_servers.env, "Text Sender <text@x.example>", f"Text {stamp}", "text/plain",
                 "Write <br> for a line break.")
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=alice_qel_env(tmp_path, test_servers, trusted_env))
    try:
        nuvra.wait_for(SYNCED, what="the inbox synced", timeout=90)
        assert nuvra.wait_for(OPEN_SENDER, what="the page's card", name="Page Sender", subject=f"Page {stamp}") == "IFRAME"
        assert nuvra.wait_for(OPEN_SENDER, what="the text's card", name="Text Sender", subject=f"Text {stamp}") == "PRE"
        assert nuvra.js("return document.querySelector('[data-email-card=\"0\"] pre.text-body').innerText.trim()") \
            == "Write <br> for a line break."
    finally:
        nuvra.close()


TYPE_REPLY = """
    const area = document.querySelector('[data-testid=reply-text]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, args.text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    return true;"""


def test_a_reply_restored_after_a_restart_names_its_recipient(tmp_path, test_servers, trusted_env):
    folder = f"Restored-{time.time_ns()}"
    append_messages(test_servers.env, folder, [("Kim Rhee", "kim@kr.example", "Visit", 1_760_000_000)])
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(SYNCED, what="the inbox synced", timeout=90)
        choose_folder(nuvra, folder)
        open_message(nuvra)
        nuvra.click(*nuvra.page_point('button[title="Reply to this email"]'))
        nuvra.wait_for("return !!document.querySelector('[data-testid=reply-text]')", what="the composer")
        nuvra.js(TYPE_REPLY, text="See you on Monday.")
        nuvra.wait_for("return document.querySelector('[data-testid=composer]').innerText.includes('Draft saved')",
                       what="the draft saved")
        nuvra.close_window()
        nuvra.wait_until(lambda: nuvra.process.poll() is not None, what="the window closed")
    finally:
        nuvra.close()

    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(SYNCED, what="the inbox synced", timeout=90)
        choose_folder(nuvra, folder)
        nuvra.wait_for("const c = document.querySelector('[data-sender-card]'); c?.click(); return !!c;", what="the sender")
        nuvra.wait_for("return document.querySelector('[data-testid=reply-text]')?.value === 'See you on Monday.'",
                       what="the restored reply")
        nuvra.js("document.querySelector('[data-testid=reply-text]').focus(); return true;")
        nuvra.key("ctrl+Return")
        title = nuvra.wait_for("""const t = document.querySelector('[role=dialog] h3')?.innerText;
                                  return t && t.includes('Kim Rhee') ? t : null;""", what="the named recipient")
        assert title == "Send this reply to Kim Rhee <kim@kr.example>?", title
    finally:
        nuvra.close()
