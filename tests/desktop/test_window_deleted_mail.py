"""A message deleted on the server while the window was closed, in the real window with the real qel
against the loopback Dovecot: the Inbox list kept from the last start, whose selected sender's only
message it was, is drawn first; opening that message says in the window's words that the server no
longer has it; qel's answers replace the kept list whole, the selection included, and the stream
tabs count what qel lists."""
import email.utils
import imaplib
import json
import os
import ssl
import subprocess
import time
import uuid

import pytest

from nuvra_harness import QEL_BIN, Nuvra, alice_qel_env, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

NAMES = "return [...document.querySelectorAll('[data-sender-card] .sc-name')].map((e) => e.innerText)"
SELECTED = "return document.querySelector('[data-sender-card][aria-selected=true] .sc-name, [data-sender-card].selected .sc-name')?.innerText ?? null"
ALL_TAB = "const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.innerText.startsWith('All')); return t ? t.innerText.split(/\\s+/).join(' ').trim() : null"


def imap(env):
    context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
    box = imaplib.IMAP4_SSL("127.0.0.1", int(env["QEL_TEST_IMAPS_PORT"]), ssl_context=context)
    box.login("alice@example.test", "alice-pw")
    return box


def append(env, messages):
    """Appends (name, address, subject, extra header lines) to alice's INBOX, newest last."""
    with imap(env) as box:
        now = int(time.time())
        for i, (name, address, subject, extra) in enumerate(messages):
            text = (f"From: {name} <{address}>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n{extra}"
                    f"Date: {email.utils.formatdate(now + i)}\r\nMessage-ID: <{uuid.uuid4().hex}@deleted.example>\r\n\r\n"
                    f"Body of {subject}.\r\n")
            assert box.append("INBOX", "()", None, text.encode())[0] == "OK"


def expunge_from(env, address):
    with imap(env) as box:
        box.select("INBOX")
        typ, data = box.uid("SEARCH", None, "FROM", f'"{address}"')
        uids = data[0].split()
        assert typ == "OK" and len(uids) == 1
        assert box.uid("STORE", uids[0], "+FLAGS", "(\\Deleted)")[0] == "OK"
        assert box.expunge()[0] == "OK"


def held_qel(tmp_path, gate):
    """A qel that holds every sender listing until the file `gate` exists, then runs the real one."""
    script = tmp_path / "held-qel"
    script.write_text(f"""#!/bin/sh
case " $* " in *" senders "*) while [ ! -e '{gate}' ]; do sleep 0.05; done ;; esac
exec '{QEL_BIN.resolve()}' "$@"
""")
    script.chmod(0o755)
    return script


def test_a_kept_list_gives_way_to_qel_when_the_selected_senders_mail_was_deleted(tmp_path, test_servers, trusted_env):
    env = test_servers.env
    tag = uuid.uuid4().hex[:8]
    gone, stay = f"Gone {tag}", f"Stay {tag}"
    gone_address = f"gone-{tag}@deleted.example"
    append(env, [(f"Digest {tag}", f"digest-{tag}@lists.example", "Weekly digest",
                  f"List-Unsubscribe: <mailto:leave-{tag}@lists.example>\r\n"),
                 (stay, f"stay-{tag}@deleted.example", "Still here", ""),
                 (gone, gone_address, "Soon deleted", "")])
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
    kept = tmp_path / "data" / "com.nuvra.desktop" / "lists" / ("alice".encode().hex() + ".json")

    # First run: the user selects the sender whose message is deleted later; the list is kept.
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        nuvra.click(*nuvra.wait_for("""
            const card = [...document.querySelectorAll('[data-sender-card]')].find((c) => c.innerText.includes(args.n));
            const r = card?.getBoundingClientRect();
            return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""", what="the card", n=gone))
        nuvra.wait_until(lambda: kept.exists() and gone_address in (json.loads(kept.read_text())["list"].get("selected") or ""),
                         what="the list kept with its selection")
    finally:
        nuvra.close()

    # Meanwhile the message is deleted on the server, and a sync elsewhere took it out of the cache.
    expunge_from(env, gone_address)
    subprocess.run([str(QEL_BIN), "sync", "-f", "INBOX"], env={**os.environ, **extra}, check=True, capture_output=True)
    listed = json.loads(subprocess.run([str(QEL_BIN), "senders", "-O", "-f", "INBOX", "-s", "250", "-n", "50", "--json"],
                                       env={**os.environ, **extra}, check=True, capture_output=True, text=True).stdout)
    assert gone not in [s["sender"] for s in listed]

    # Second run: qel's listing waits, so the kept list stays on the screen with its selection.
    gate = tmp_path / "go"
    (tmp_path / "control.sock").unlink(missing_ok=True)
    nuvra = Nuvra(tmp_path, held_qel(tmp_path, gate), extra_env=extra)
    try:
        nuvra.wait_for("return (" + NAMES.removeprefix("return ") + ").includes(args.n) || null", what="the kept list", n=gone)
        # Opening its message: the window's words, no UID and no console option.
        nuvra.wait_for("""
            const head = [...document.querySelectorAll('[data-email-card] .ec-head')].find((h) => h.innerText.includes('Soon deleted'));
            if (head && !head.closest('.open')) head.click();
            return document.querySelector('.error-box')?.innerText ?? null;""", what="the message opened")
        said = nuvra.wait_for("return document.querySelector('.error-box')?.innerText || null", what="what the window says")
        assert "no longer on the server" in said, said
        for console_words in ("UID", "--account", "-a/", "Hint"):
            assert console_words not in said, said

        gate.touch()
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced') || null", what="the start's sync")
        names = nuvra.wait_for("const n = " + NAMES.removeprefix("return ") + "; return n.includes(args.s) && !n.includes(args.g) ? n : null",
                               what="qel's list in place of the kept one", s=stay, g=gone)
        assert nuvra.js(SELECTED) != gone
        assert nuvra.wait_for(ALL_TAB, what="the All tab") == f"All {len(listed)}", names
    finally:
        nuvra.close()
