"""The real window acts on the kinds qel gives its outcomes and shows qel's words as they are, with a
stand-in qel that answers as qel does under --json: a search qel answered from its cache says so;
a Sent copy the server refuses to file is told once however many syncs say it again; a reply that
fails shows the send's cause, not qel's note on the original read from the cache; a new password
the server refuses says the login was refused."""
import json

from nuvra_harness import (TOAST_RECORDER, FakeQel, Nuvra, click_button, mailbox_rules, needs_window, open_message,
                           summary)

pytestmark = needs_window

MESSAGES = {1: ("Sam Sender", "sam@example.org", "Budget", "<p>Numbers.</p>")}
NOTE = "[offline] Connection refused by imap.example.org:993. Displaying cached mail.\n"
SYNCED = {"account": "alice", "folders": [], "total_new_headers": 0, "total_flags_updated": 0,
          "total_bodies_downloaded": 0, "duration_ms": 1}


def failure(kind, words, **fields):
    return json.dumps({"status": "error", "kind": kind, "error": words, **fields}) + "\n"


def start(tmp_path, first_rules):
    fake = FakeQel(tmp_path / "fake-qel", first_rules + mailbox_rules(MESSAGES))
    nuvra = Nuvra(tmp_path, fake)
    nuvra.wait_for("return !!document.querySelector('[data-sender-card]')", what="the list")
    nuvra.js(TOAST_RECORDER)
    return fake, nuvra


def test_a_search_answered_from_the_cache_says_so(tmp_path):
    hits = [dict(summary(100 + i, f"Budget {i}", 1_760_000_000 + i), sender="Sam Sender", sender_email="sam@example.org",
                 starred=False) for i in range(20)]
    why = "Connection refused by imap.example.org:993."
    answer = {"source": "cache", "fallback": {"kind": "connection_lost", "error": why}, "emails": hits}
    _fake, nuvra = start(tmp_path, [{"when": ["search", "budget"], "stdout": json.dumps(answer), "stderr": NOTE}])
    try:
        nuvra.key("ctrl+k")
        nuvra.wait_for("return document.activeElement?.placeholder === 'Search senders...'", what="the search field")
        nuvra.xdotool("type", "--delay", "30", "budget")
        nuvra.wait_for("return document.activeElement?.value === 'budget'", what="the typed search")
        nuvra.key("Return")
        said = nuvra.wait_for("return document.querySelector('[data-testid=search-summary]')?.innerText ?? null",
                              what="the search summary")
        assert "from the mail server" not in said, said
        assert said.startswith("20 matches from the mail kept on this computer: the mail server was not searched."), said
        assert why in said, said
    finally:
        nuvra.close()


def test_a_refused_sent_copy_is_told_once_over_several_syncs(tmp_path):
    def sync_rule(minute):
        notice = (f"Could not file the kept sent message /home/alice/.local/share/qel/sent_1.eml in the Sent folder "
                  f"(NO [OVERQUOTA] Quota exceeded at 17:{minute:02d}:12); it stays for the next sync.")
        return {"when": ["sync"], "stdout": json.dumps({**SYNCED, "notices": [notice], "notice_kinds": ["sent_copy_unfiled"]})}

    fake, nuvra = start(tmp_path, [sync_rule(1)])
    told = "return window.seenToasts.filter((t) => t.startsWith('Could not file the kept sent message'))"
    try:
        nuvra.wait_for(f"{told}.length > 0 || null", what="the first warning", timeout=60)
        for minute in (2, 3, 4):
            fake.set_rules([sync_rule(minute)] + mailbox_rules(MESSAGES))
            before = sum(1 for argv in fake.argvs() if "sync" in argv)
            nuvra.key("ctrl+r")
            nuvra.wait_until(lambda: sum(1 for argv in fake.argvs() if "sync" in argv) > before, what="another sync")
            nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced') || null",
                           what="the sync done")
        warnings = nuvra.js(told)
        assert len(warnings) == 1, warnings
        assert "qel's data folder as" not in warnings[0] and "17:01:12" in warnings[0], warnings
    finally:
        nuvra.close()


def test_a_refused_reply_shows_the_sends_cause(tmp_path):
    cause = "The SMTP server refused the message: 554 5.7.1 Relay access denied."
    _fake, nuvra = start(tmp_path, [{"when": ["reply"], "stdout": failure("send_refused", cause, account="alice"),
                                     "stderr": NOTE, "exit": 1}])
    try:
        open_message(nuvra)
        if not nuvra.js("return !!document.querySelector('[data-testid=reply-text]')"):
            nuvra.click(*nuvra.page_point('button[title="Reply to this email"]'))
        nuvra.wait_for("return !!document.querySelector('[data-testid=reply-text]')", what="the composer")
        nuvra.js("document.querySelector('[data-testid=reply-text]').focus(); return true;")
        nuvra.xdotool("type", "--delay", "20", "Thanks")
        nuvra.key("ctrl+Return")
        click_button(nuvra, "Send Reply")
        shown = nuvra.wait_for("return window.seenToasts.find((t) => t.includes('554')) ?? null", what="the refusal")
        assert shown == cause, shown
        assert not any("Displaying cached" in t for t in nuvra.js("return window.seenToasts"))
    finally:
        nuvra.close()


def test_a_refused_new_password_says_the_login_was_refused(tmp_path):
    refused = "Login refused by imap.example.org (IMAP) and smtp.example.org (SMTP): the password is not right."
    fake, nuvra = start(tmp_path, [
        {"when": ["account", "edit"], "stdout": failure("login_refused", refused, account="alice"),
         "stderr": "Error: Pre-flight verification failed for updated settings. Use --no-verify to apply anyway.\n",
         "exit": 1},
        {"when": ["sync"], "stdout": failure("login_refused", refused, account="alice"), "exit": 1},
    ])
    field = "[data-testid=new-password]"
    try:
        nuvra.wait_for(f"return !!document.querySelector('{field}')", what="the password field", timeout=60)
        nuvra.js(f"document.querySelector('{field}').focus(); return true;")
        nuvra.xdotool("type", "--delay", "20", "still-wrong")
        click_button(nuvra, "Save and sync")
        error = nuvra.wait_for("return document.querySelector('[data-testid=password-error]')?.innerText || null",
                               what="the refusal")
        assert error == f"The mail server refused this password; it was not stored. {refused}", error
        assert ["account", "edit", "--password-stdin", "--json", "-y", "--", "alice"] in fake.argvs()
    finally:
        nuvra.close()
