"""What the real window says, with the real qel against the loopback Dovecot: a manual sync says
what arrived (new mail, not the older messages it filled in), and an account whose password the
server refuses is told so without another provider's advice or a console command, pointing to the
window's own password field."""
import re
import subprocess
import time

import pytest

from nuvra_harness import QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, needs_window, point_of_text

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
            return false;""", what="the refusal in the message card", timeout=30)
        said = "\n".join(everything_said(nuvra))
    except AssertionError:
        print(nuvra.js("return document.body.innerText"))
        print(nuvra.log_text()[-5000:])
        raise
    finally:
        nuvra.close()
    assert "uthentication" in said, said
    assert "type it in the password field under the sync status" in said, said
    for wrong in ("Gmail", "Outlook", "Yahoo", "less secure", "--password-stdin", "qel account edit"):
        assert wrong not in said, said
