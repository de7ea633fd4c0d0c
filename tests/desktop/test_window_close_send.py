"""A close while a message is on its way, in the real window with the real qel and the loopback
Dovecot, its submission port behind a relay that can hold the server's answer to the message: the
window waits for the answer, so the message is delivered once and its draft goes; a close that
cannot wait (SIGTERM) stops the send, and the next start says so and keeps the text."""
import email
import email.policy
import json
import signal
import socket
import subprocess
import threading
import time
import uuid

import pytest

from nuvra_harness import QEL_BIN, Nuvra, alice_qel_env, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

# The message is large (an 80 KB body, as a message with an attachment): once the client has sent
# more than this, the server's next answer is its answer to the message.
BODY = ("A line of the long message, to make it weigh about as much as an attachment.\n" * 1100)
AFTER_CLIENT_BYTES = 60_000
EXIT_WITHIN = 45.0


class Relay:
    """Forwards a TCP port to `target`; the first server answer after the client has sent more than
    AFTER_CLIENT_BYTES on a connection is held for `hold` seconds (`holding` is set meanwhile)."""

    def __init__(self, target_port, hold):
        self.target_port = target_port
        self.hold = hold
        self.holding = threading.Event()
        # "localhost" in the account: both loopback addresses, one port
        first = socket.create_server(("127.0.0.1", 0))
        self.port = first.getsockname()[1]
        self.listeners = [first, socket.create_server(("::1", self.port), family=socket.AF_INET6)]
        for listener in self.listeners:
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            state = {"sent": 0, "held": False}
            threading.Thread(target=self._pipe, args=(client, server, state, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client, state, False), daemon=True).start()

    def _pipe(self, src, dst, state, upstream):
        try:
            while data := src.recv(65536):
                if upstream:
                    state["sent"] += len(data)
                elif self.hold and not state["held"] and state["sent"] > AFTER_CLIENT_BYTES:
                    state["held"] = True
                    self.holding.set()
                    time.sleep(self.hold)
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        for listener in self.listeners:
            listener.close()


def delivered(test_servers, subject):
    return [raw for _envelope, raw in test_servers.mail.captured()
            if email.message_from_bytes(raw.replace(b"\r\n", b"\n"), policy=email.policy.default)["Subject"] == subject]


ACCOUNT_SHOWN = "return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('alice') || null"
DRAFT = "return localStorage.getItem('nuvra_compose_draft:alice')"
STOPPED_TOAST = """return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.innerText)
  .filter((t) => t.includes('may not have been sent'))"""


# close: how the window goes; hold: seconds the server's answer to the message is held; then
# whether the send was let finish (delivered, draft gone, nothing said) or stopped (said, text kept).
@pytest.mark.parametrize("close,hold,finished", [
    ("window", 0, True),      # closed right after Send
    ("window", 4, True),      # closed while the server's answer is on its way
    ("sigterm", 30, False),   # a close that cannot wait, while the answer is held
])
def test_a_close_neither_drops_nor_doubles_a_send(tmp_path, test_servers, trusted_env, close, hold, finished):
    relay = Relay(int(test_servers.env["QEL_TEST_SUBMISSION_PORT"]), hold)
    extra = alice_qel_env(tmp_path, test_servers, trusted_env, smtp_port=relay.port)
    subject = f"Closing time {uuid.uuid4().hex[:8]}"
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        # The message waits as a draft, as after a restart; New Message takes it up.
        nuvra.js("localStorage.setItem('nuvra_compose_draft:alice', JSON.stringify(args.d)); return true;",
                 d={"to": "bob@example.test", "subject": subject, "body": BODY, "cc": "", "bcc": "", "attachments": []})
        nuvra.wait_for(ACCOUNT_SHOWN, what="the account")
        nuvra.key("ctrl+n")
        nuvra.wait_for("return document.querySelector('[data-testid=compose-subject]')?.value === args.s || null",
                       s=subject, what="the draft in New Message")
        nuvra.click(*nuvra.page_point('.compose-dialog button[type=submit]'))
        # Send asks first; Enter says yes.
        nuvra.wait_for("return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Send Message') || null",
                       what="the question before sending")
        nuvra.key("Return")
        nuvra.wait_for("return window.__nuvraSendsPending() > 0 || null", what="the send on its way")
        if hold:
            assert relay.holding.wait(60), "the message never reached the relay"
        closed_at = time.monotonic()
        if close == "window":
            nuvra.close_window()
        else:
            nuvra.process.send_signal(signal.SIGTERM)
        try:
            assert nuvra.process.wait(EXIT_WITHIN) == 0, nuvra.stderr_text()[-2000:]
        except subprocess.TimeoutExpired:
            pytest.fail(f"nuvra still running {EXIT_WITHIN} s after the close")
        if close == "window" and hold:
            # the window stayed until the answer came
            assert time.monotonic() - closed_at > hold - 1.5
    finally:
        nuvra.close()
        relay.stop()

    # Delivered exactly once; a stopped send at most once (its text is kept, and it is said).
    copies = len(delivered(test_servers, subject))
    assert copies == 1 if finished else copies <= 1

    again = Nuvra(tmp_path, QEL_BIN, extra_env=extra)
    try:
        again.wait_for(ACCOUNT_SHOWN, what="the account")
        draft = again.js(DRAFT)
        if finished:
            assert draft is None, "the draft of a message that went out came back"
            time.sleep(1)
            assert again.js(STOPPED_TOAST) == []
        else:
            assert json.loads(draft)["subject"] == subject
            said = again.wait_for(STOPPED_TOAST + ".join('') || null", what="the stopped send said")
            assert "bob@example.test" in said and subject in said, said
    finally:
        again.close()
