"""One real send from the real window through the real qel to the loopback Dovecot: a subject and
a body that begin with "-" arrive as written."""
import email
import email.policy
import time

from nuvra_harness import QEL_BIN, Nuvra, alice_qel_env, needs_window

import pytest

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]


def test_text_beginning_with_a_hyphen_is_sent_as_written(tmp_path, test_servers, trusted_env):
    extra = alice_qel_env(tmp_path, test_servers, trusted_env)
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
