"""The account wizard in the real window, with the real qel against the loopback Dovecot: a wrong
password shows what each server answered, not only that the check failed, and leaves the fields
the user filled in where they were."""
import pytest

from nuvra_harness import QEL_BIN, Nuvra, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

FILL = """
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const field = (label) => [...document.querySelectorAll('[aria-label="Account wizard"] label')]
      .find((l) => l.firstChild?.textContent?.trim() === label)?.querySelector('input');
    const put = (input, value) => { setter.call(input, value); input.dispatchEvent(new Event('input', { bubbles: true })); };
    put(document.querySelector('[data-testid=wizard-email]'), 'alice@example.test');
    put(document.querySelector('[data-testid=wizard-password]'), 'not-the-password');
    put(field('Account Name (Identifier)'), 'alice');
    put(field('IMAP Host'), 'localhost');
    put(field('IMAP Port'), args.imap);
    put(field('SMTP Host'), 'localhost');
    put(field('SMTP Port'), args.smtp);
    return true;"""


def click_button(nuvra, text):
    x, y = nuvra.wait_for("""
        const b = [...document.querySelectorAll('[aria-label="Account wizard"] button')].find((e) => e.innerText.trim() === args.t);
        const r = b?.getBoundingClientRect();
        return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""", what=text, t=text)
    nuvra.click(x, y)


def start_with_server_fields(tmp_path, trusted_env):
    """A first start (no account of the user's own, so the wizard opens by itself), with the
    wizard's server fields open."""
    extra = {"QEL_CONFIG_DIR": str(tmp_path / "qel-config"), "QEL_DATA_DIR": str(tmp_path / "qel-data"),
             "QEL_CACHE_DIR": str(tmp_path / "qel-cache"), **trusted_env}
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        nuvra.wait_for("return !!document.querySelector('[data-testid=wizard-email]')", what="the account wizard")
        click_button(nuvra, "Advanced Server Settings")
        nuvra.wait_for("return !!document.querySelector('[aria-label=\"Account wizard\"] [placeholder=\"587\"]')")
    except BaseException:
        nuvra.close()
        raise
    return nuvra


def test_a_wrong_password_shows_each_servers_answer(tmp_path, test_servers, trusted_env):
    env = test_servers.env
    nuvra = start_with_server_fields(tmp_path, trusted_env)
    try:
        nuvra.js(FILL, imap=env["QEL_TEST_IMAPS_PORT"], smtp=env["QEL_TEST_SUBMISSION_PORT"])
        click_button(nuvra, "Connect Account")
        # (WebKitGTK's innerText joins the lines of a pre-line box, which it draws on lines of their own)
        shown = nuvra.wait_for("return document.querySelector('[aria-label=\"Account wizard\"] .error-box')?.textContent || null",
                               what="the wizard's error")
        # the summary, then each server's answer on a line of its own
        assert "services.\nIMAP: " in shown and "AUTHENTICATIONFAILED" in shown, shown
        assert "\nSMTP: " in shown and "535" in shown, shown
        assert ".:" not in shown, shown
        assert "--no-verify" not in shown, shown
        # the fields the user filled in are still in view, not pushed out by the error
        assert nuvra.js("""
            const field = document.querySelector('[data-testid=wizard-password]');
            const r = field.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight && document.elementFromPoint(r.left + 5, r.top + r.height / 2) === field;""")
        assert "[accounts.alice]" not in (tmp_path / "qel-config" / "config.toml").read_text()
    finally:
        nuvra.close()


def test_a_port_out_of_range_is_named_before_anything_is_sent(tmp_path, trusted_env):
    nuvra = start_with_server_fields(tmp_path, trusted_env)
    try:
        for imap, smtp, field, said in [("127431", "587", "imap_port", "The IMAP port must be a number from 1 to 65535."),
                                        ("993", "0", "smtp_port", "The SMTP port must be a number from 1 to 65535.")]:
            nuvra.js(FILL, imap=imap, smtp=smtp)
            click_button(nuvra, "Connect Account")
            # said once, under the field, with the focus there
            nuvra.wait_for("return document.activeElement?.dataset.portField === args.f || null", f=field,
                           what="the focus on the port")
            shown = nuvra.js("""const w = document.querySelector('[aria-label="Account wizard"]');
                               return [...w.querySelectorAll('[data-port-problem], .error-box')].map((e) => e.textContent);""")
            assert shown == [said], shown
        assert "account add" not in nuvra.log_text()  # nothing was handed to qel
    finally:
        nuvra.close()
