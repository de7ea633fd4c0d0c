"""The window shows what qel answered, in the real window: mail another program deleted leaves, the
selected sender's too, and Star says nothing of success when qel refuses; text typed right before
the window closes is in its draft after a restart; an account removed with the console is named and
the default account shown; Escape closes the search from the button at the list's foot; the Sent
copy qel keeps for want of a Sent folder is warned about until it is filed, once however many syncs
say it still waits."""
import email.utils
import imaplib
import json
import os
import ssl
import subprocess
import time
import uuid

import pytest

from nuvra_harness import (ACCOUNT, QEL_BIN, TOAST_RECORDER, FakeQel, Nuvra, alice_qel_env, click_button,
                           mailbox_rules, needs_window, point_of_text, summary)

pytestmark = needs_window

SELECTED = ("return document.querySelector('[data-sender-card][aria-selected=true] .sc-name, "
            "[data-sender-card].selected .sc-name')?.innerText ?? null")
NAMES = "return [...document.querySelectorAll('[data-sender-card] .sc-name')].map((e) => e.innerText)"
TOASTS = "return window.seenToasts"
SELECTED_IS = "return (" + SELECTED.removeprefix("return ") + ") === args.n || null"


def imap(env):
    context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
    box = imaplib.IMAP4_SSL("127.0.0.1", int(env["QEL_TEST_IMAPS_PORT"]), ssl_context=context)
    box.login("alice@example.test", "alice-pw")
    return box


@pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")
def test_a_selected_senders_mail_deleted_elsewhere_leaves_and_star_claims_no_success(tmp_path, test_servers, trusted_env):
    env = test_servers.env
    tag = uuid.uuid4().hex[:8]
    gone, stay = f"Gone {tag}", f"Stay {tag}"
    gone_address = f"gone-{tag}@deleted.example"
    with imap(env) as box:
        now = int(time.time())
        for i, (name, address, subject) in enumerate([(stay, f"stay-{tag}@deleted.example", "Still here"),
                                                      (gone, gone_address, f"Soon deleted {tag}")]):
            text = (f"From: {name} <{address}>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
                    f"Date: {email.utils.formatdate(now + i)}\r\nMessage-ID: <{uuid.uuid4().hex}@deleted.example>\r\n\r\n"
                    f"Body of {subject}.\r\n")
            assert box.append("INBOX", "()", None, text.encode())[0] == "OK"
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=alice_qel_env(tmp_path, test_servers, trusted_env))
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        nuvra.js(TOAST_RECORDER)
        nuvra.click(*point_of_text(nuvra, "[data-sender-card]", gone))
        nuvra.wait_for(SELECTED_IS, what="the sender selected", n=gone)
        # its message is opened (and cached) while it is still there
        nuvra.wait_for("""
            const head = [...document.querySelectorAll('[data-email-card] .ec-head')].find((h) => h.innerText.includes(args.s));
            if (head && !head.closest('.open')) head.click();
            return !!document.querySelector('[data-email-card].open iframe, [data-email-card].open .text-body');""",
                       what="the message open", s=f"Soon deleted {tag}")

        # another mail program deletes it
        with imap(env) as box:
            box.select("INBOX")
            typ, data = box.uid("SEARCH", None, "FROM", f'"{gone_address}"')
            assert typ == "OK" and len(data[0].split()) == 1
            assert box.uid("STORE", data[0].split()[0], "+FLAGS", "(\\Deleted)")[0] == "OK"
            assert box.expunge()[0] == "OK"

        # Star, before the window knows: no success words, the star undone, the window's words
        nuvra.click(*nuvra.wait_for("""
            const b = document.querySelector('[data-email-card] button[aria-label=Star]');
            const r = b?.getBoundingClientRect();
            return r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""",
                                    what="the star button"))
        nuvra.wait_until(lambda: any("no longer on the server" in t for t in nuvra.js(TOASTS)), what="Star refused")
        assert not any(t == "Email starred" for t in nuvra.js(TOASTS)), nuvra.js(TOASTS)
        # the refusal says the message is gone: its card and its sender leave, and the pane says why
        said = nuvra.wait_for("return document.querySelector('[data-gone-notice]')?.innerText ?? null", what="the pane's words")
        assert gone in said and "no longer in INBOX" in said, said

        # and Ctrl+R does not bring it back
        nuvra.key("ctrl+r")
        nuvra.wait_for("return (window.seenToasts || []).some((t) => t.startsWith('Synced INBOX')) || null", what="the sync")
        names = nuvra.js(NAMES)
        assert gone not in names and stay in names, names
        assert nuvra.js(SELECTED) != gone
    finally:
        nuvra.close()


@pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")
def test_a_kept_selection_whose_mail_was_deleted_leaves_on_ctrl_r(tmp_path, test_servers, trusted_env):
    env = test_servers.env
    tag = uuid.uuid4().hex[:8]
    gone = f"Quiet {tag}"
    gone_address = f"quiet-{tag}@deleted.example"
    with imap(env) as box:
        text = (f"From: {gone} <{gone_address}>\r\nTo: alice@example.test\r\nSubject: Hello {tag}\r\n"
                f"Date: {email.utils.formatdate(time.time())}\r\nMessage-ID: <{uuid.uuid4().hex}@deleted.example>\r\n\r\n"
                f"Hello.\r\n")
        assert box.append("INBOX", "()", None, text.encode())[0] == "OK"
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=alice_qel_env(tmp_path, test_servers, trusted_env))
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        nuvra.js(TOAST_RECORDER)
        nuvra.click(*point_of_text(nuvra, "[data-sender-card]", gone))
        nuvra.wait_for(SELECTED_IS, what="the sender selected", n=gone)
        with imap(env) as box:
            box.select("INBOX")
            typ, data = box.uid("SEARCH", None, "FROM", f'"{gone_address}"')
            assert box.uid("STORE", data[0].split()[0], "+FLAGS", "(\\Deleted)")[0] == "OK"
            assert box.expunge()[0] == "OK"
        nuvra.key("ctrl+r")
        said = nuvra.wait_for("return document.querySelector('[data-gone-notice]')?.innerText ?? null",
                              what="the pane's words", timeout=90)
        assert gone in said, said
        assert gone not in nuvra.js(NAMES)
        # twice: it stays gone
        syncs = nuvra.log_text().count(" sync ")
        nuvra.key("ctrl+r")
        nuvra.wait_until(lambda: nuvra.log_text().count(" sync ") > syncs, what="the second sync")
        nuvra.wait_for("return document.querySelector('.pill-ok') !== null || null", what="the second sync done")
        assert gone not in nuvra.js(NAMES)
    finally:
        nuvra.close()


def one_message_rules(tmp_path):
    return mailbox_rules({7: ("Sam Sender", "sam@example.org", "Plans", "<p>Shall we?</p>")})


@pytest.mark.parametrize("where", ["reply", "new message", "forward"])
def test_text_typed_just_before_the_window_closes_is_in_its_draft_after_a_restart(tmp_path, where):
    fake = FakeQel(tmp_path / "fake-qel", one_message_rules(tmp_path))
    words = f"typed then closed {uuid.uuid4().hex[:6]}"
    field = {"reply": "[data-testid=reply-text]", "new message": "[data-testid=compose-body]",
             "forward": "textarea[placeholder^='Add a note']"}[where]

    def open_it(nuvra):
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        if where == "new message":
            nuvra.key("ctrl+n")
        else:
            nuvra.wait_for("""
                const card = document.querySelector('[data-email-card]');
                if (!card) { document.querySelector('[data-sender-card]')?.click(); return false; }
                if (document.querySelector(args.f)) return true;
                // once, and again only after a while (a second click hides the reply box)
                if (Date.now() - (window.__asked || 0) > 4000) {
                  window.__asked = Date.now();
                  card.querySelector(`button[aria-label=${args.b}]`)?.click();
                }
                return false;""", what=f"the {where} button", b="Forward" if where == "forward" else "Reply", f=field)
        return nuvra.wait_for("""
            const f = document.querySelector(args.f);
            if (f && document.activeElement !== f) f.focus();
            return f && document.activeElement === f ? true : null;""", what=f"the {where} field", f=field)

    nuvra = Nuvra(tmp_path, fake)
    try:
        open_it(nuvra)
        nuvra.xdotool("type", "--delay", "25", words)
        nuvra.wait_for("return document.querySelector(args.f)?.value.endsWith(args.w) || null", what="the text typed",
                       f=field, w=words)
        # closed at once, inside the pause before the draft is saved
        nuvra.close_window()
        assert nuvra.process.wait(30) == 0
    finally:
        nuvra.close()
    (tmp_path / "control.sock").unlink(missing_ok=True)
    nuvra = Nuvra(tmp_path, fake)
    try:
        open_it(nuvra)
        shown = nuvra.wait_for("return document.querySelector(args.f)?.value || null", what="the draft", f=field)
        assert words in shown, shown
    finally:
        nuvra.close()


def test_escape_closes_the_search_from_load_more_matches(tmp_path):
    base = 1_760_000_000
    hits = [{**summary(100 + i, f"Roadmap {i}", base + i), "sender": f"Planner {i}", "sender_email": f"p{i}@plans.example"}
            for i in range(200)]
    rules = [{"when": ["search"], "stdout": json.dumps(hits)},
             *mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>x</p>")})]
    nuvra = Nuvra(tmp_path, FakeQel(tmp_path / "fake-qel", rules))
    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        nuvra.key("ctrl+k")
        nuvra.wait_for("return document.activeElement?.placeholder === 'Search senders...'", what="the search field")
        nuvra.xdotool("type", "--delay", "30", "roadmap")
        nuvra.key("Return")
        nuvra.wait_for("return document.querySelector('[data-testid=search-summary]') !== null", what="the server's matches")
        click_button(nuvra, "Load more matches")
        # the server still has more: the button stays, with the focus
        nuvra.wait_for("return document.activeElement?.dataset.footer === 'search-more' "
                       "&& document.activeElement.innerText.trim() === 'Load more matches' || null", what="the focus on the button")
        nuvra.key("Escape")
        nuvra.wait_for("return !document.querySelector('input[placeholder=\"Search senders...\"]') || null", what="the search closed")
        assert "Sam Sender" in nuvra.js(NAMES)
    finally:
        nuvra.close()


def sync_answer(notices=(), kinds=()):
    answer = {"account": "alice", "folders": [{"folder": "INBOX", "new_headers": 0, "total_messages": 1}],
              "total_new_headers": 0, "total_flags_updated": 0, "total_bodies_downloaded": 0, "duration_ms": 1}
    if notices:
        answer["notices"] = list(notices)
        answer["notice_kinds"] = list(kinds)
    return json.dumps(answer)


def test_the_no_sent_folder_warning_stays_until_the_copy_is_filed_and_is_said_once(tmp_path):
    data = "/home/alice/.local/share/qel"
    warning = ("Warning: the message was sent, but the account has no Sent folder to keep a copy in. The copy is kept in "
               f"{data}/sent_2026-06-23_114000.eml; create a folder named 'Sent' and the account's next sync or send "
               "files it there.\n")
    waiting = (f"1 kept sent message(s) wait in {data}: the account has no Sent folder. Create a folder named 'Sent' "
               "and the next sync or send files them there.")
    rules = mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>x</p>")})
    plain_sync = next(r for r in rules if r["when"] == ["sync"])
    plain_sync["stdout"] = sync_answer([waiting], ["sent_copies_waiting"])
    for r in rules:
        if r["when"] == ["send"]:
            r["stdout"] = "Saving a copy in the Sent folder... Not saved: the account has no Sent folder.\nEmail sent successfully\n"
            r["stderr"] = warning
    fake = FakeQel(tmp_path / "fake-qel", rules)
    nuvra = Nuvra(tmp_path, fake)
    topic = "return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.innerText).filter((t) => t.includes('Sent folder'))"
    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        nuvra.js(TOAST_RECORDER)
        # a message sent from the New Message dialog
        nuvra.key("ctrl+n")
        nuvra.wait_for("const f = document.querySelector('[data-testid=compose-to]'); f?.focus(); return document.activeElement === f || null",
                       what="the To field")
        nuvra.xdotool("type", "--delay", "20", "bob@example.test")
        nuvra.js("const f = document.querySelector('[data-testid=compose-subject]'); f.focus(); return true")
        nuvra.xdotool("type", "--delay", "20", "Hi")
        nuvra.js("const f = document.querySelector('[data-testid=compose-body]'); f.focus(); return true")
        nuvra.xdotool("type", "--delay", "20", "Hello")
        nuvra.key("ctrl+Return")
        # Ctrl+Enter asks first, as in a reply; Enter says yes.
        nuvra.wait_for("return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Send Message') || null",
                       what="the question before sending")
        nuvra.key("Return")
        shown = nuvra.wait_for(topic + ".find((t) => t.includes('.eml')) ?? null", what="the kept-copy warning")
        assert "qel's data folder as sent_2026-06-23_114000.eml" in shown and data not in shown, shown
        # every later sync says the copy still waits: said once, and the warnings stay
        waits = "return [...document.querySelectorAll('[data-testid=toast]')].filter((t) => t.innerText.includes('wait in')).length"
        for _ in range(2):
            syncs = len([c for c in fake.calls() if "sync" in c["argv"]])
            nuvra.key("ctrl+r")
            nuvra.wait_until(lambda: len([c for c in fake.calls() if "sync" in c["argv"]]) > syncs, what="a sync")
            time.sleep(1.5)
        assert nuvra.js(waits) <= 1, nuvra.js(topic)
        assert nuvra.js(topic), "the warning went before the copy was filed"
        # a sync files the copy: the warnings go
        plain_sync["stdout"] = sync_answer(["Filed 1 kept sent message(s) in 'Sent'."], ["sent_copies_filed"])
        fake.set_rules(rules)
        nuvra.key("ctrl+r")
        nuvra.wait_for("return (" + topic.removeprefix("return ") + ").length === 0 || null", what="the warnings settled")
    finally:
        nuvra.close()


def test_the_shown_account_removed_by_the_console_is_named_and_the_default_shown(tmp_path):
    bob = {"name": "bob", "email": "bob@example.test", "default": False}
    rules = mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>x</p>")})
    for r in rules:
        if r["when"] == ["accounts", "--json"]:
            r["stdout"] = json.dumps([ACCOUNT, bob])
    fake = FakeQel(tmp_path / "fake-qel", rules)
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        nuvra.js(TOAST_RECORDER)
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.click(*point_of_text(nuvra, "[role=menuitem]", "bob"))
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('bob') || null",
                       what="bob shown")
        # `qel account delete bob` from the console: qel no longer knows bob
        gone = json.dumps({"error": "Error selecting account: Account 'bob' (in the flag) is not found in config.toml",
                           "kind": "account_not_configured", "status": "error"})
        removed = [{"when": ["--account=bob"], "stdout": gone + "\n", "exit": 1}]
        for r in rules:
            if r["when"] == ["accounts", "--json"]:
                r["stdout"] = json.dumps([ACCOUNT])
        fake.set_rules(removed + rules)
        nuvra.key("ctrl+r")
        said = nuvra.wait_until(lambda: next((t for t in nuvra.js(TOASTS) if "no longer configured" in t), None),
                                what="the window's words")
        assert said == "The account bob is no longer configured in qel (it was removed): showing alice instead.", said
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('alice') || null",
                       what="the default account shown")
        assert not any("exited with status" in t for t in nuvra.js(TOASTS)), nuvra.js(TOASTS)
    finally:
        nuvra.close()


@pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")
def test_with_the_real_qel_the_shown_account_deleted_from_the_console_gives_way_to_the_default(tmp_path, test_servers,
                                                                                                trusted_env):
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    config = tmp_path / "qel-config" / "config.toml"
    alice = config.read_text().split("[accounts.alice]", 1)[1]
    # a second account on the same mailbox
    config.write_text(config.read_text() + "\n[accounts.bob]" + alice)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        nuvra.js(TOAST_RECORDER)
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.click(*point_of_text(nuvra, "[role=menuitem]", "bob"))
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('bob') || null",
                       what="bob shown")
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced') || null", what="bob synced")
        deleted = subprocess.run([str(QEL_BIN), "account", "delete", "bob", "-y"], env={**os.environ, **extra},
                                 capture_output=True, text=True)
        assert deleted.returncode == 0, deleted.stderr
        nuvra.key("ctrl+r")
        said = nuvra.wait_until(lambda: next((t for t in nuvra.js(TOASTS) if "no longer configured" in t), None),
                                what="the window's words")
        assert said == "The account bob is no longer configured in qel (it was removed): showing alice instead.", said
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('alice') || null",
                       what="the default account shown")
        assert not any("exited with status" in t for t in nuvra.js(TOASTS)), nuvra.js(TOASTS)
        assert not nuvra.js("return document.querySelector('.sync-error-text')?.innerText ?? null")
    finally:
        nuvra.close()
