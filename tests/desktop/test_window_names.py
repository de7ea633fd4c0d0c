"""Names in the real window, with the real qel against the loopback Dovecot: a message is named by
its sender, subject and date, never by its UID, in the reply box, the reply's confirmation, the
forward dialog and the delete dialog; a small attachment shows its size in bytes; a right-to-left
name in a narrow sidebar is cut at its end, its first letters in view; the account button keeps
one width with its menu open, with a long name and after a switch."""
import base64
import email.utils
import imaplib
import re
import ssl
import time
import uuid

import pytest

from nuvra_harness import QEL_BIN, Nuvra, alice_qel_env, needs_window, point_of_text

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

ARABIC = "محمد عبد الرحمن الأحمدي"
LONG_ACCOUNT = "correspondence-archive-of-the-board"


def fill_folder(env, folder):
    context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
    now = int(time.time())
    rtl = (f"From: =?UTF-8?B?{base64.b64encode(ARABIC.encode()).decode()}?= <m@rtl.example>\r\n"
           f"To: alice@example.test\r\nSubject: Salaam\r\nDate: {email.utils.formatdate(now - 3600)}\r\n"
           f"Message-ID: <rtl.{folder}@rtl.example>\r\n\r\nSalaam.\r\n")
    budget = (f"From: Alice Liddell <al@names.example>\r\nTo: alice@example.test\r\nSubject: Budget\r\n"
              f"Date: {email.utils.formatdate(now - 7200)}\r\nMessage-ID: <budget.{folder}@names.example>\r\n"
              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
              "--b\r\nContent-Type: text/plain\r\n\r\nThe numbers.\r\n"
              "--b\r\nContent-Type: text/plain; name=tiny.txt\r\nContent-Disposition: attachment; filename=tiny.txt\r\n\r\n"
              + "x" * 310 + "\r\n--b--\r\n")
    with imaplib.IMAP4_SSL("127.0.0.1", int(env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        assert imap.create(folder)[0] == "OK"
        for text in (budget, rtl):
            assert imap.append(folder, "()", None, text.encode())[0] == "OK"


def choose(nuvra, trigger, item):
    nuvra.click(*nuvra.page_point(f"[data-menu-trigger={trigger}]"))
    nuvra.click(*point_of_text(nuvra, "[role=menuitem]", item))


TRIGGER_WIDTH = "return Math.round(document.querySelector('[data-menu-trigger=account]').getBoundingClientRect().width)"


def test_names_dates_and_widths(tmp_path, test_servers, trusted_env):
    folder = f"Names-{uuid.uuid4().hex[:8]}"
    fill_folder(test_servers.env, folder)
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    config = tmp_path / "qel-config" / "config.toml"
    config.write_text(config.read_text() + re.sub(r"(?s)^.*?\[accounts\.alice\]", f"\n[accounts.{LONG_ACCOUNT}]",
                                                  config.read_text()))
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")

        # The account button: closed, open, another account with a long name, open again.
        widths = [nuvra.js(TRIGGER_WIDTH)]
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.wait_for("return !!document.querySelector('[role=menu]')", what="the account menu")
        widths.append(nuvra.js(TRIGGER_WIDTH))
        nuvra.click(*point_of_text(nuvra, "[role=menuitem]", LONG_ACCOUNT))
        nuvra.wait_for("return document.querySelector('.trigger-name')?.textContent === args.n", what="the switch", n=LONG_ACCOUNT)
        widths.append(nuvra.js(TRIGGER_WIDTH))
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.wait_for("return !!document.querySelector('[role=menu]')", what="the account menu")
        widths.append(nuvra.js(TRIGGER_WIDTH))
        nuvra.click(*point_of_text(nuvra, "[role=menuitem]", "alice@example.test"))
        nuvra.wait_for("return document.querySelector('.trigger-name')?.textContent === 'alice'", what="back to alice")
        widths.append(nuvra.js(TRIGGER_WIDTH))
        assert widths == [widths[0]] * 5, widths

        choose(nuvra, "folder", folder)
        nuvra.wait_for("return document.querySelectorAll('[data-testid=sender-card]').length === 2", what="the folder's senders")

        # A narrow sidebar: the right-to-left name is cut at its end, its first letter in view.
        hx, hy = nuvra.page_point(".drag-handle")
        nuvra.move(hx, hy)
        nuvra.xdotool("mousedown", "1")
        nuvra.move(180, hy)
        nuvra.xdotool("mouseup", "1")
        cut = nuvra.wait_for("""
            const el = [...document.querySelectorAll('[data-testid=sender-card] .sc-name')].find((e) => e.textContent === args.n);
            if (!el || el.scrollWidth <= el.clientWidth) return null;
            const range = document.createRange();
            range.setStart(el.firstChild, 0);
            range.setEnd(el.firstChild, 1);
            const first = range.getBoundingClientRect(), box = el.getBoundingClientRect();
            return { dir: getComputedStyle(el).direction, inView: first.left >= box.left - 1 && first.right <= box.right + 1 };""",
                             what="the name cut in a narrow sidebar", n=ARABIC)
        assert cut == {"dir": "rtl", "inView": True}, cut

        # Alice's message: the reply box, its confirmation, the forward and delete dialogs.
        nuvra.click(*point_of_text(nuvra, "[data-testid=sender-card]", "Alice Liddell"))
        nuvra.wait_for("return document.querySelector('.conv-name-text')?.textContent === 'Alice Liddell'", what="Alice's conversation")
        nuvra.click(*nuvra.page_point('[data-email-card="0"] .ec-head'))
        attachments = nuvra.wait_for("return document.querySelector('.attachments')?.innerText ?? null", what="the attachment")
        assert re.search(r"tiny\.txt\s*\(310 B\)", attachments), attachments
        texts = {}
        nuvra.click(*nuvra.page_point('[data-email-card="0"] [aria-label=Reply]'))
        texts["reply box"] = nuvra.wait_for(
            "const c = document.querySelector('[data-testid=reply-target]'); return c ? `${c.innerText} ${c.title}` : null",
            what="the reply box")
        nuvra.js("document.querySelector('[data-testid=reply-text]').focus()")
        nuvra.xdotool("type", "--delay", "5", "Thanks")
        nuvra.key("ctrl+Return")
        texts["confirmation"] = nuvra.wait_for(
            "return [...document.querySelectorAll('[role=dialog]')].find((d) => d.innerText.includes('In reply to'))?.innerText",
            what="the confirmation")
        nuvra.click(*point_of_text(nuvra, "[role=dialog] button", "Keep Editing"))
        nuvra.click(*nuvra.page_point('[data-email-card="0"] [aria-label=Forward]'))
        texts["forward"] = nuvra.wait_for(
            "return document.querySelector('[role=dialog][aria-label=\"Forward Email\"]')?.innerText", what="the forward dialog")
        nuvra.key("Escape")
        nuvra.wait_for("return !document.querySelector('[role=dialog][aria-label=\"Forward Email\"]')")
        nuvra.click(*nuvra.page_point('[data-email-card="0"] [aria-label=Delete]'))
        texts["delete"] = nuvra.wait_for(
            "return document.querySelector('[role=dialog][aria-label=\"Delete Email\"]')?.innerText", what="the delete dialog")
        nuvra.key("Escape")
        for where, text in texts.items():
            assert not re.search(r"#\d|UID", text), f"{where}: {text}"
        assert "Alice Liddell" in texts["reply box"] and "Budget" in texts["reply box"], texts
        assert re.search(r'In reply to: Alice Liddell, "Budget", \d\d \w{3} \d{4}', texts["confirmation"]), texts
        assert "From: Alice Liddell" in texts["forward"] and "Budget" in texts["forward"], texts
        assert "From: Alice Liddell" in texts["delete"] and "Subject: Budget" in texts["delete"], texts
    finally:
        nuvra.close()
