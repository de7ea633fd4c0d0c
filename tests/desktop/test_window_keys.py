"""Keyboard shortcuts in the real window keep working after the user clicked into a message body:
the frame runs no script, so the shell hands the keys to the page."""
from nuvra_harness import FakeQel, Nuvra, mailbox_rules, needs_window, open_message

pytestmark = needs_window

BODY = "<p id='text'>Some words to click on, and to select and copy.</p><p>More text.</p>"


def test_shortcuts_work_with_the_focus_inside_a_message(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({1: ("Sam Sender", "sam@example.org", "Keys", BODY)}))
    nuvra = Nuvra(tmp_path, fake)
    try:
        open_message(nuvra)
        x, y = nuvra.frame_point("#text")
        nuvra.click(x, y)
        nuvra.wait_for("return document.activeElement && document.activeElement.tagName === 'IFRAME'",
                       what="the focus inside the message frame")
        nuvra.key("ctrl+n")
        nuvra.wait_for("return document.querySelector('[role=dialog][aria-label=\"New Message\"]') !== null",
                       what="the new-message dialog after Ctrl+N")
        # with the focus back in the page, typing still types (the keys were only offered to the page)
        nuvra.js("document.querySelector('[data-testid=compose-subject]').focus()")
        nuvra.key("H", "i")
        nuvra.wait_for("return document.querySelector('[data-testid=compose-subject]').value === 'Hi'",
                       what="typed text in the subject")
    finally:
        nuvra.close()
