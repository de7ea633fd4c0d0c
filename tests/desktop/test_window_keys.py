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


# Records every element that takes the focus outside the dialog on top while one is open.
FOCUS_RECORDER = """
window.focusOutside = [];
document.addEventListener('focusin', (e) => {
  const dialog = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1);
  if (dialog && !dialog.contains(e.target)) window.focusOutside.push(e.target.outerHTML.slice(0, 80));
});"""
IN_DIALOG = "return !!document.activeElement?.closest('[role=dialog][aria-label=\"New Message\"]')"


def test_tab_stays_in_the_new_message_dialog_and_up_stays_on_the_cards(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({
        1: ("Sam Sender", "sam@example.org", "Older", "<p>one</p>"),
        2: ("Sam Sender", "sam@example.org", "Newer", "<p>two</p>")}))
    nuvra = Nuvra(tmp_path, fake)
    try:
        open_message(nuvra)
        nuvra.js(FOCUS_RECORDER)
        nuvra.key("ctrl+n")
        nuvra.wait_for("return document.querySelector('[role=dialog][aria-label=\"New Message\"]') !== null", what="the dialog")
        nuvra.wait_for(IN_DIALOG, what="the focus in the dialog")
        # Round the dialog both ways, past its last and its first stop: never onto the page behind.
        nuvra.key(*["Tab"] * 14)
        nuvra.key(*["shift+Tab"] * 14)
        nuvra.wait_for(IN_DIALOG, what="the focus still in the dialog")
        assert nuvra.js("return window.focusOutside") == []
        nuvra.key("Escape")
        nuvra.wait_for("return document.querySelector('[role=dialog]') === null", what="the dialog closed")

        # From the sender list into the conversation (its newest card), then Up past the first card.
        nuvra.js("document.querySelector('[data-sender-card=\"0\"]').focus()")
        nuvra.key("Right")
        nuvra.wait_for("return document.activeElement?.dataset.emailCard === '1'", what="the newest card")
        nuvra.key("Up", "Up", "Up")
        nuvra.wait_for("return document.activeElement?.dataset.emailCard === '0' || null", what="the first card, kept")
        nuvra.key("Return")
        assert nuvra.js("return document.activeElement?.dataset.emailCard") == "0"
        assert nuvra.js("return document.querySelectorAll('.pinned').length") == 0
    finally:
        nuvra.close()
