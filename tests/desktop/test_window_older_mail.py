"""Older mail in the real window, with the real qel against the loopback Dovecot: a folder of 2,000
messages whose first sync cached the newest 250 shows them; "Load older conversations" syncs the
folder 500 deep and the list grows, and the button stays while the server has older mail."""
import email.utils
import imaplib
import ssl
import uuid

import pytest

from nuvra_harness import QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, choose_folder, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

MESSAGES = 2000
PER_SENDER = 50
BASE = 1_760_000_000


def fill_folder(env, folder):
    """Message i (0 the newest) comes from sender i // 50, an hour older than message i - 1."""
    context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        assert imap.create(folder)[0] == "OK"
        for i in reversed(range(MESSAGES)):
            n = i // PER_SENDER
            date = email.utils.formatdate(BASE - i * 3600)
            text = (f"From: Sender {n:02d} <sender{n:02d}@older.example>\r\nTo: alice@example.test\r\n"
                    f"Subject: Message {i}\r\nDate: {date}\r\nMessage-ID: <m{i}.{folder}@older.example>\r\n\r\n"
                    f"Body of message {i}.\r\n")
            assert imap.append(folder, "()", None, text.encode())[0] == "OK"


CARDS = "return document.querySelectorAll('[data-testid=sender-card]').length"
ENABLED = "const b = document.querySelector('[data-footer=load-more]'); return b && !b.disabled ? true : null"


def test_load_older_conversations_syncs_deeper_and_the_list_grows(tmp_path, test_servers, trusted_env):
    folder = f"Older-{uuid.uuid4().hex[:8]}"
    fill_folder(test_servers.env, folder)
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        choose_folder(nuvra, folder)
        # The folder's first sync caches its newest 250 messages: 5 senders; the server has more.
        button = "return [...document.querySelectorAll('button')].find((b) => b.innerText === 'Load older conversations') ? true : null"
        nuvra.wait_for(button, what="the Load older conversations button")
        assert nuvra.wait_for(CARDS) == 5
        # Every toast shown from now on is kept: on a busy machine one can come and go (5 s)
        # between two looks at the page.
        nuvra.js(TOAST_RECORDER)
        nuvra.wait_for(ENABLED, what="the button enabled")
        nuvra.click(*nuvra.page_point("[data-footer=load-more]"))
        try:
            nuvra.wait_for("return document.querySelectorAll('[data-testid=sender-card]').length === 10",
                           what="the list grown to 10 senders")
            nuvra.wait_for("return window.seenToasts.includes('Scanned 500 emails (10 senders)')", what="the toast")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; toasts {nuvra.js('return window.seenToasts')}; log:\n"
                                 + nuvra.log_text()[-4000:]) from None
        assert any(" sync -n 500 " in line for line in nuvra.log_text().splitlines()), nuvra.log_text()
        # 500 of 2,000: the server still has older mail.
        nuvra.wait_for(button, what="the button still there")
    finally:
        nuvra.close()
