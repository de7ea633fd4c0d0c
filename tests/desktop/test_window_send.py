"""One real send from the real window through the real qel to the loopback Dovecot: a subject and
a body that begin with "-" arrive as written."""
import email
import email.policy
import time

from nuvra_harness import QEL_BIN, Nuvra, needs_window

import pytest

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]


def test_text_beginning_with_a_hyphen_is_sent_as_written(tmp_path, test_servers, trusted_env):
    env = test_servers.env
    config = tmp_path / "qel-config"
    config.mkdir()
    (config / "config.toml").write_text(f"""default_account = "alice"

[accounts.alice]
imap_host = "localhost"
imap_port = {env["QEL_TEST_IMAPS_PORT"]}
smtp_host = "localhost"
smtp_port = {env["QEL_TEST_SUBMISSION_PORT"]}
username = "alice@example.test"
password = "alice-pw"
""")
    extra = {"QEL_CONFIG_DIR": str(config), "QEL_DATA_DIR": str(tmp_path / "qel-data"),
             "QEL_CACHE_DIR": str(tmp_path / "qel-cache"), **trusted_env}
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    subject = f"--help {time.time_ns()}"
    body = "- item one\n- item two\n-- sent from my desk"
    try:
        result = nuvra.js("""
            try { return await window.__NUVRA_IPC__.invoke('send_email', args.m); }
            catch (e) { return 'rejected: ' + e; }""",
                          m={"to": "bob@example.test", "subject": subject, "body": body, "account": "alice"})
        assert not str(result).startswith("rejected"), result
    finally:
        nuvra.close()

    for envelope, raw in test_servers.mail.captured():
        msg = email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)
        if msg["Subject"] == subject:
            assert envelope["rcpt_tos"] == ["bob@example.test"]
            assert msg.get_body(("plain",)).get_content().rstrip("\n") == body
            break
    else:
        pytest.fail("the message did not reach the server")
