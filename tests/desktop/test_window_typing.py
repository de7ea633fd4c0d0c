"""Keys typed quickly in the real window stay in the field they were typed in, when the user clicks
into the next field right after the last key: in the account wizard's server fields and in the New
Message dialog. The keys come from the real keyboard (xdotool), the clicks from the real pointer,
with no wait between the last key and the click."""
import json

from nuvra_harness import FakeQel, Nuvra, click_button, mailbox_rules, needs_window

pytestmark = needs_window

# The time between two keys: 40 keys a second, far quicker than the quickest typist. A key the
# page takes longer than this to handle waits in the window's queue of keys, and the click, which
# does not wait behind it, moves the focus first.
KEY_DELAY_MS = 25

KEYSYMS = {" ": "space", ".": "period", "@": "at"}
WIZARD = '[aria-label="Account wizard"]'

# The fields named in args.f (by their label's text, or a selector) in the dialog args.d.
FIELDS = """
    const dialog = document.querySelector(args.d);
    const byLabel = (name) => [...dialog.querySelectorAll('label')].find((l) => l.firstChild?.textContent?.trim() === name);
    const fields = dialog ? args.f.map((name) => byLabel(name)?.querySelector('input') ?? dialog.querySelector(name)) : [];"""
POINTS = FIELDS + """
    const points = fields.map((input) => {
      const r = input?.getBoundingClientRect();
      return r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
    });
    return points.length && points.every(Boolean) ? points : null;"""
# What the fields hold, once the last field ends with args.last: the last keys typed always go to
# the last field, and keys are taken in the order they were typed. (A port field drops what is not
# a digit, so a count of the characters would not do.)
VALUES = FIELDS + """
    const values = fields.map((input) => input.value);
    return values.at(-1).endsWith(args.last) ? values : null;"""


def type_and_click_on(nuvra, dialog, fields):
    """Types each of `fields` ([(field, text)], a field named as in FIELDS) into its field: the first
    after a click into it, each next one after a click made right after the last key of the one
    before. Returns what each field holds once every key has arrived."""
    names = [name for name, _ in fields]
    points = nuvra.wait_for(POINTS, what=f"the fields {names}", d=dialog, f=names)
    nuvra.click(*points[0])
    nuvra.wait_for("return document.activeElement === document.elementFromPoint(...args.p) || null", what=names[0], p=points[0])
    # One run of xdotool for every key and click, so nothing comes between the last key and the click.
    steps = []
    for i, (_, text) in enumerate(fields):
        if i > 0:
            steps += ["mousemove", "--window", nuvra.window, *map(str, points[i]), "click", "1"]
        steps += ["key", "--delay", str(KEY_DELAY_MS), *(KEYSYMS.get(c, c) for c in text)]
    nuvra.xdotool(*steps)
    try:
        values = nuvra.wait_for(VALUES, timeout=20, what="every key typed", d=dialog, f=names, last=fields[-1][1])
    except AssertionError as e:
        raise AssertionError(f"{e}: {json.dumps(nuvra.js(VALUES, d=dialog, f=names, last=''))}") from None
    return dict(zip(names, values))


def test_keys_typed_before_a_click_stay_in_the_wizards_server_fields(tmp_path):
    # A first start: qel lists no account, so the wizard opens by itself.
    rules = [r for r in mailbox_rules({}) if r["when"] != ["accounts", "--json"]]
    fake = FakeQel(tmp_path / "fake-qel", [{"when": ["accounts", "--json"], "stdout": "[]"}] + rules)
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.wait_for("return !!document.querySelector('[data-testid=wizard-email]')", what="the account wizard")
        click_button(nuvra, "Advanced Server Settings", scope=f"document.querySelector('{WIZARD}')")
        fields = [("IMAP Host", "127.0.0.1"), ("IMAP Port", "27431"), ("SMTP Host", "127.0.0.1"), ("SMTP Port", "27432")]
        got = type_and_click_on(nuvra, WIZARD, fields)
        assert got == dict(fields), json.dumps(got)
    finally:
        nuvra.close()


def test_keys_typed_before_a_click_stay_in_the_new_message_fields(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({1: ("Sam Sender", "sam@example.org", "Keys", "<p>a</p>")}))
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        nuvra.key("ctrl+n")
        nuvra.wait_for("return document.activeElement?.dataset.testid === 'compose-to'", what="the new message dialog")
        fields = [("[data-testid=compose-to]", "bob@example.org"), ("[data-testid=compose-subject]", "Quarterly plan"),
                  ("[data-testid=compose-body]", "See you soon")]
        got = type_and_click_on(nuvra, '[role=dialog][aria-label="New Message"]', fields)
        assert got == dict(fields), json.dumps(got)
    finally:
        nuvra.close()
