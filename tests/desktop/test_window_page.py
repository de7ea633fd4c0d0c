"""The page's own behaviour in the real WebKitGTK window, driven with the real pointer and keys:
requests name the folder a message came from, dialogs keep their keys, a conversation lands on
its newest message, the first sender is selected whatever order the answers come in, shortcuts
work from inside a message, and the layout and wording hold in this engine."""
import json

import pytest

from nuvra_harness import FakeQel, Nuvra, mailbox_rules, needs_window, open_message

pytestmark = needs_window

SELECTED_NAME = "return document.querySelector('[data-sender-card].selected .sc-name')?.innerText ?? null"


def start(tmp_path, rules, **kw):
    fake = FakeQel(tmp_path / "fake-qel", rules)
    return fake, Nuvra(tmp_path, fake, **kw)


def choose_folder(nuvra, folder):
    x, y = nuvra.page_point("[data-menu-trigger=folder]")
    nuvra.click(x, y)
    nuvra.wait_for("""return [...document.querySelectorAll('[role=menuitem]')]
                        .some((e) => e.innerText.trim() === args.f);""", what="the folder menu", f=folder)
    x, y = nuvra.wait_for("""
        const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === args.f);
        const r = item.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""", f=folder)
    nuvra.click(x, y)


def test_a_folder_switch_with_a_message_open_asks_nothing_about_it_in_the_new_folder(tmp_path):
    fake, nuvra = start(tmp_path, mailbox_rules(
        {131: ("Ina Inbox", "ina@example.org", "Numbers", "<p>the inbox message</p>")},
        {"Archive": {7: ("Arno Archive", "arno@example.org", "Old", "<p>an archived message</p>")}}))
    try:
        open_message(nuvra)
        nuvra.wait_until(lambda: any(a[:3] == ["--account=alice", "flag", "131"] for a in fake.argvs()),
                         what="the background mark-read of the open message")
        choose_folder(nuvra, "Archive")
        nuvra.wait_for(SELECTED_NAME + " === 'Arno Archive' ? true : null", what="Archive's first sender selected")
        # the warm-up of the new selection's bodies runs about a second after it: everything the
        # folder switch set off has been asked by then
        nuvra.wait_until(lambda: any("--uid=7" in a and "--folder=Archive" in a for a in fake.argvs()),
                         what="Archive's bodies warmed")
        about_131 = [a for a in fake.argvs() if "131" in a]
        assert about_131 and all("--folder=INBOX" in a for a in about_131), about_131
    finally:
        nuvra.close()


@pytest.mark.parametrize("dialog", ["New Message", "Forward Email"])
def test_escape_closes_the_dialog_and_leaves_the_open_message_alone(tmp_path, dialog):
    _, nuvra = start(tmp_path, mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p id='t'>text</p>")}))
    try:
        open_message(nuvra)
        card_open = "return !!document.querySelector('[data-email-card=\"0\"] iframe, [data-email-card=\"0\"] .text-body')"
        if dialog == "New Message":
            nuvra.key("ctrl+n")
        else:
            x, y = nuvra.page_point('[data-email-card="0"] [aria-label=Forward]')
            nuvra.click(x, y)
        selector = f'[role=dialog][aria-label="{dialog}"]'
        nuvra.wait_for("return !!document.querySelector(args.s)", what=dialog, s=selector)
        nuvra.key("Escape")
        nuvra.wait_for("return !document.querySelector(args.s)", what=f"{dialog} closed", s=selector)
        # a second look after the page had time to act on a leaked key
        nuvra.wait_for("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
        assert nuvra.js(card_open), "Escape also closed the message"
    finally:
        nuvra.close()


def test_a_long_conversation_lands_on_its_newest_message_each_time_it_is_selected(tmp_path):
    messages = {uid: ("Lena Long", "lena@example.org", f"Part {uid}", f"<p>part {uid}</p>" + "<p>more</p>" * 8)
                for uid in range(1, 29)}
    messages.update({100 + i: (f"Other {i}", f"other{i}@example.org", f"Note {i}", "<p>short</p>") for i in range(3)})
    _, nuvra = start(tmp_path, mailbox_rules(messages))
    try:
        nuvra.wait_for("return document.querySelectorAll('[data-sender-card]').length === 4", what="the sender list")
        newest_in_view = """
            const cards = document.querySelectorAll('[data-email-card]');
            const tl = document.querySelector('[data-testid=timeline]');
            if (cards.length !== args.n || !tl) return false;
            const last = cards[cards.length - 1].getBoundingClientRect(), view = tl.getBoundingClientRect();
            return last.top >= view.top - 1 && last.top < view.bottom;"""
        for name in ("Other 0", "Lena Long", "Other 2", "Lena Long"):
            x, y = nuvra.wait_for("""
                const card = [...document.querySelectorAll('[data-sender-card]')]
                  .find((c) => c.querySelector('.sc-name')?.innerText === args.name);
                card?.scrollIntoView({ block: 'nearest' });
                const r = card?.getBoundingClientRect();
                return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""", name=name)
            nuvra.click(x, y)
            n = 28 if name == "Lena Long" else 1
            nuvra.wait_for(SELECTED_NAME + " === args.name", name=name, what=f"{name} selected")
            nuvra.wait_for(newest_in_view, n=n, what=f"the newest of {name}'s {n} messages in view")
    finally:
        nuvra.close()


def test_at_start_the_account_list_and_the_sender_list_run_once_in_that_order(tmp_path):
    # The program starts both runs itself before the page has loaded; the page's calls get their
    # answers and start no runs of their own.
    fake, nuvra = start(tmp_path, mailbox_rules({5: ("Ada First", "ada@example.org", "Newest", "<p>a</p>")}))
    try:
        nuvra.wait_for(SELECTED_NAME + " === 'Ada First'", what="the first sender selected at start")
        nuvra.wait_until(lambda: any("sync" in a for a in fake.argvs()), what="the first sync")
        argvs = fake.argvs()
        mail = [a for a in argvs[:next(i for i, a in enumerate(argvs) if "sync" in a)] if "--version" not in a]
        assert mail[0] == ["accounts", "--json"]
        assert mail.count(["accounts", "--json"]) == 1
        assert [a for a in mail if "senders" in a] == [
            ["senders", "--show-all", "-O", "--folder=INBOX", "-s", "250", "-n", "50", "--sort=unread", "--json"]]
    finally:
        nuvra.close()


# Which answer the fake qel holds back until the other has been given. The account list always
# comes first: no other run starts before it answered (on a first start it writes the configuration);
# the folder list is asked for only once the first list is on the screen.
ORDERS = {
    "accounts before senders": ({"accounts": "accounts.done"}, {"senders": "accounts.done"}),
    "folders last": ({"senders": "senders.done"}, {"folders": "senders.done"}),
}


@pytest.mark.parametrize("order", list(ORDERS))
def test_the_first_sender_is_selected_whatever_order_the_answers_come_in(tmp_path, order):
    touches, waits = ORDERS[order]
    rules = mailbox_rules({5: ("Ada First", "ada@example.org", "Newest", "<p>a</p>"),
                           3: ("Bob Second", "bob@example.org", "Older", "<p>b</p>")},
                          {"Archive": {9: ("Cy Archive", "cy@example.org", "Kept", "<p>c</p>"),
                                       2: ("Di Archive", "di@example.org", "Kept too", "<p>d</p>")}})
    for rule in rules:
        word = rule["when"][0]
        if word in touches:
            rule["touch"] = touches[word]
        if word in waits:
            rule["wait_for"] = waits[word]
    _, nuvra = start(tmp_path, rules)
    try:
        nuvra.wait_for(SELECTED_NAME + " === 'Ada First'", what="the first sender selected at start")
        nuvra.wait_for("return !document.body.innerText.includes('No Conversation Selected')")
        choose_folder(nuvra, "Archive")
        nuvra.wait_for(SELECTED_NAME + " === 'Cy Archive'", what="the first sender selected after the switch")
        assert "No Conversation Selected" not in nuvra.text()
    finally:
        nuvra.close()


def test_list_keys_work_with_the_focus_inside_a_message(tmp_path):
    _, nuvra = start(tmp_path, mailbox_rules({1: ("Sam Sender", "sam@example.org", "Keys", "<p id='t'>words</p>")}))
    try:
        open_message(nuvra)
        x, y = nuvra.frame_point("#t")
        nuvra.click(x, y)
        nuvra.wait_for("return document.activeElement?.tagName === 'IFRAME'", what="the focus in the message")
        nuvra.key("Left")
        nuvra.wait_for("return document.activeElement?.matches('[data-sender-card]') ?? false",
                       what="the keyboard back on the sender list after Left")
    finally:
        nuvra.close()


def test_layout_and_wording_in_this_engine(tmp_path):
    rules = mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>hi</p>")})
    rules.insert(0, {"when": ["send"], "stderr": "Error: SMTP server refused the connection\n", "exit": 1})
    _, nuvra = start(tmp_path, rules)
    try:
        nuvra.wait_for("return !!document.querySelector('[data-sender-card]')", what="the sender list")
        nuvra.js("localStorage.setItem('nuvra_sender_density', 'spacious'); location.reload();")
        nuvra.wait_for("return !!document.querySelector('[data-sender-card].density-spacious .sc-count')",
                       what="the spacious list")
        count = nuvra.js("""const e = document.querySelector('[data-sender-card] .sc-count');
                            return [e.innerText, e.getClientRects().length];""")
        assert count == ["1 msg", 1], count

        # names in Japanese, Chinese or Korean draw as letters, not as the same empty box twice
        # (scripts/setup.sh desktop installs a CJK font with the emoji font)
        glyphs = nuvra.js("""
            const font = getComputedStyle(document.querySelector('[data-sender-card] .sc-name')).font;
            const draw = (text) => {
              const c = document.createElement('canvas');
              c.width = 64; c.height = 32;
              const g = c.getContext('2d');
              g.font = font.replace(/\\d+(\\.\\d+)?px/, '24px');
              g.fillText(text, 2, 26);
              return Array.from(g.getImageData(0, 0, 64, 32).data).join(',');
            };
            return [draw('山'), draw('田'), draw('김'), draw('')];""")
        assert glyphs[0] != glyphs[3] and glyphs[0] != glyphs[1] and glyphs[1] != glyphs[2], \
            "CJK text draws as empty boxes: no CJK font (scripts/setup.sh desktop installs fonts-noto-cjk)"

        def right_of(a, b):  # element a ends before element b starts
            return nuvra.js("""const [a, b] = [args.a, args.b].map((s) => document.querySelector(s).getBoundingClientRect());
                               return a.right <= b.left;""", a=a, b=b)
        assert right_of("[data-menu-trigger=account]", "[data-menu-trigger=folder]")
        x, y = nuvra.page_point('[aria-label="Search senders"]')
        nuvra.click(x, y)
        nuvra.wait_for("return !!document.querySelector('.search-box svg')")
        assert right_of("[data-menu-trigger=folder]", ".search-box svg")
        nuvra.key("Escape")

        # the delete dialog of an INBOX message says it goes to Trash
        open_message(nuvra)
        x, y = nuvra.page_point('[data-email-card="0"] [aria-label=Delete]')
        nuvra.click(x, y)
        text = nuvra.wait_for("return document.querySelector('[role=dialog][aria-label=\"Delete Email\"]')?.innerText")
        assert "Trash" in text and "cannot be undone" not in text, text
        nuvra.key("Escape")
        nuvra.wait_for("return !document.querySelector('[role=dialog][aria-label=\"Delete Email\"]')")

        # a refused send shows qel's error text, not the command line
        nuvra.key("ctrl+n")
        nuvra.wait_for("return !!document.querySelector('[data-testid=compose-to]')")
        for field, text in (("compose-to", "friend@example.org"), ("compose-subject", "Plans"),
                            ("compose-body", "- secret plans")):
            nuvra.js("document.querySelector(`[data-testid=${args.f}]`).focus()", f=field)
            nuvra.xdotool("type", "--delay", "5", "--", text)
            nuvra.wait_for("return document.querySelector(`[data-testid=${args.f}]`).value === args.t", f=field, t=text)
        nuvra.key("ctrl+Return")
        # Ctrl+Enter asks first, as in a reply; Enter says yes.
        nuvra.wait_for("return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Send Message') || null",
                       what="the question before sending")
        nuvra.key("Return")
        alert = nuvra.wait_for("return document.querySelector('[role=dialog][aria-label=\"New Message\"] [role=alert]')"
                               "?.innerText")
        assert alert == "Error: SMTP server refused the connection"
        nuvra.key("Escape")

        # the wizard: the badge fits its text, the buttons stay in the window with advanced settings open
        x, y = nuvra.page_point("[data-menu-trigger=account]")
        nuvra.click(x, y)
        x, y = nuvra.wait_for("""const item = [...document.querySelectorAll('[role=menuitem]')]
                                   .find((e) => e.innerText.includes('Add Account'));
                                 const r = item?.getBoundingClientRect();
                                 return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""")
        nuvra.click(x, y)
        nuvra.wait_for("return !!document.querySelector('[data-testid=wizard-email]')")
        nuvra.js("document.querySelector('[data-testid=wizard-email]').focus()")
        nuvra.xdotool("type", "--delay", "5", "jane@gmail.com")
        widths = nuvra.wait_for("""const b = document.querySelector('[aria-label="Account wizard"] label .badge');
                                   const f = document.querySelector('[data-testid=wizard-email]');
                                   return b ? [b.getBoundingClientRect().width, f.getBoundingClientRect().width] : null;""")
        assert widths[0] < widths[1] / 3, widths
        x, y = nuvra.wait_for("""const b = [...document.querySelectorAll('[aria-label="Account wizard"] button')]
                                   .find((e) => e.innerText.includes('Advanced Server Settings'));
                                 const r = b.getBoundingClientRect();
                                 return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
        nuvra.click(x, y)
        nuvra.wait_for("return !!document.querySelector('[aria-label=\"Account wizard\"] [placeholder=\"587\"]')")
        for name in ("Connect Account", "Cancel"):
            reachable = nuvra.js("""
                const b = [...document.querySelectorAll('[aria-label="Account wizard"] button')]
                  .find((e) => e.innerText.trim() === args.n);
                const r = b.getBoundingClientRect();
                return r.top >= 0 && r.bottom <= window.innerHeight
                  && b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));""", n=name)
            assert reachable, f'"{name}" is cut off or covered'
    finally:
        nuvra.close()
