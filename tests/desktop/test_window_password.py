"""A password changed on the server, changed in the real window: with the real qel against the
loopback Dovecot, a refused login offers a password field beside the refusal; a wrong password is
refused with qel's reason, the right one is stored by qel (never on a command line, never in the
log) and the next sync succeeds."""
import pytest

from nuvra_harness import QEL_BIN, TOAST_RECORDER, Nuvra, alice_qel_env, click_button, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

FIELD = "[data-testid=new-password]"


def type_password(nuvra, text):
    nuvra.js(f"const f = document.querySelector('{FIELD}'); f.focus(); f.select(); return true;")
    nuvra.xdotool("type", "--delay", "20", text)
    nuvra.wait_for(f"return document.querySelector('{FIELD}').value === args.t", what="the typed password", t=text)


def test_a_refused_login_takes_the_new_password_and_syncs_again(tmp_path, test_servers, trusted_env):
    extra = alice_qel_env(tmp_path, test_servers, trusted_env, password="an-old-password")
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for(f"return !!document.querySelector('{FIELD}')", what="the password field", timeout=90)
        refusal = nuvra.js("return document.querySelector('[data-testid=sync-error] .sync-error-text').innerText")
        assert "AUTHENTICATIONFAILED" in refusal or "uthentication failed" in refusal, refusal
        assert nuvra.js(f"return document.querySelector('{FIELD}').type") == "password"
        nuvra.js(TOAST_RECORDER)

        type_password(nuvra, "not-this-one")
        click_button(nuvra, "Save and sync")
        error = nuvra.wait_for("return document.querySelector('[data-testid=password-error]')?.innerText || null",
                               what="the refusal of a wrong password", timeout=90)
        assert "verification failed" in error and "--no-verify" not in error, error

        type_password(nuvra, "alice-pw")
        click_button(nuvra, "Save and sync")
        nuvra.wait_for("return window.seenToasts.includes('New password stored for alice')", what="the password stored",
                       timeout=90)
        try:
            nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')",
                           what="the sync with the new password", timeout=90)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; log:\n{nuvra.log_text()[-3000:]}") from None
        assert nuvra.js("return document.querySelector('[data-testid=sync-error]')") is None
        log = nuvra.log_text()
    finally:
        nuvra.close()
    assert "account edit alice --password-stdin" in log, log[-2000:]
    for secret in ("alice-pw", "not-this-one"):
        assert secret not in log
    config = (tmp_path / "qel-config" / "config.toml").read_text()
    assert "an-old-password" not in config and 'password = "alice-pw"' not in config, config
