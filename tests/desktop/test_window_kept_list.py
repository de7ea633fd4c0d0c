"""A restart in the real window draws the Inbox list the account showed last, kept on disk, before
qel has answered, and qel's answer replaces it; the kept list is private, and a damaged one, or one
kept from another mailbox under the account's name, is no list."""
import json
import os
import stat
import time

from nuvra_harness import ACCOUNT, FakeQel, Nuvra, mailbox_rules, needs_window

pytestmark = needs_window

SHOWING_KEPT = "Showing the list kept from the last start"
NAMES = "return [...document.querySelectorAll('[data-sender-card] .sc-name')].map((e) => e.innerText)"


def held_senders(rules, gate):
    """`rules` with every sender listing held until the file `gate` exists."""
    return [{**r, "wait_for": gate} if "senders" in r["when"] else r for r in rules]


def listings(fake):
    return sum("senders" in a for a in fake.argvs())


def start(tmp_path, fake):
    (tmp_path / "control.sock").unlink(missing_ok=True)
    return Nuvra(tmp_path, fake)


def keep_a_first_list(tmp_path):
    """A first start of `alice` whose Inbox lists Ina and Sam, until that list is kept on disk:
    (the fake qel, the file of alice's kept list)."""
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({
        5: ("Ina Inbox", "ina@example.org", "Numbers", "<p>a</p>"),
        3: ("Sam Sender", "sam@example.org", "Hello", "<p>b</p>")}))
    kept = tmp_path / "data" / "com.nuvra.desktop" / "lists" / ("alice".encode().hex() + ".json")
    nuvra = start(tmp_path, fake)
    try:
        nuvra.wait_for(NAMES + ".join('|') === 'Ina Inbox|Sam Sender' || null", what="the first list")
        nuvra.wait_until(kept.exists, what="the list kept on disk")
    finally:
        nuvra.close()
    return fake, kept


def test_a_restart_draws_the_kept_list_first_and_qel_replaces_it(tmp_path):
    fake, kept = keep_a_first_list(tmp_path)
    lists = kept.parent
    assert stat.S_IMODE(os.stat(lists).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(kept).st_mode) == 0o600
    assert [p.name for p in lists.iterdir()] == [kept.name]  # written whole: no temporary file left
    assert [s["sender"] for s in json.loads(kept.read_text())["list"]["senders"]] == ["Ina Inbox", "Sam Sender"]

    # Since then Sam's mail is gone and Carl wrote; qel's listing waits until the test lets it go.
    fake.set_rules(held_senders(mailbox_rules({
        5: ("Ina Inbox", "ina@example.org", "Numbers", "<p>a</p>"),
        9: ("Carl Newman", "carl@example.org", "Today", "<p>c</p>")}), "go"))
    nuvra = start(tmp_path, fake)
    try:
        nuvra.wait_for(NAMES + ".join('|') === 'Ina Inbox|Sam Sender' || null", what="the kept list before qel answers")
        assert any("senders" in a for a in fake.argvs())  # asked for, not yet answered
        nuvra.wait_until(lambda: SHOWING_KEPT in nuvra.log_text(), what="the kept list logged")
        (fake.dir / "go").touch()
        nuvra.wait_for(NAMES + ".join('|') === 'Carl Newman|Ina Inbox' || null", what="qel's list in its place")
        nuvra.wait_until(lambda: "Carl Newman" in kept.read_text(), what="the new list kept")
    finally:
        nuvra.close()

    # A damaged file is no list: nothing is drawn before qel answers, and nothing breaks.
    kept.write_text('{"account": "alice", "list": {"folder": "INBOX", "senders": [')
    (fake.dir / "go").unlink()
    before = listings(fake)
    nuvra = start(tmp_path, fake)
    try:
        nuvra.wait_until(lambda: listings(fake) > before, what="the list asked for")
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('alice') || null",
                       what="the account shown")
        assert nuvra.js(NAMES) == []
        (fake.dir / "go").touch()
        nuvra.wait_for(NAMES + ".join('|') === 'Carl Newman|Ina Inbox' || null", what="qel's list")
    finally:
        nuvra.close()


def test_a_kept_list_is_not_drawn_for_another_mailbox_under_the_same_name(tmp_path):
    fake, kept = keep_a_first_list(tmp_path)
    assert json.loads(kept.read_text())["list"]["mailbox"] == ACCOUNT["email"]

    # `qel account delete alice`, then `qel account add alice` for another mailbox, while the window
    # was closed; qel's listing of the new mailbox waits until the test lets it go.
    other = {**ACCOUNT, "email": "Alice.Other@example.net"}
    rules = held_senders(mailbox_rules({9: ("Carl Newman", "carl@example.org", "Today", "<p>c</p>")}), "go")
    fake.set_rules([{"when": ["accounts", "--json"], "stdout": json.dumps([other])}] + rules)
    before = listings(fake)
    nuvra = start(tmp_path, fake)
    try:
        nuvra.wait_for("return document.querySelector('[data-menu-trigger=account]')?.innerText.includes('alice') || null",
                       what="the account shown")
        nuvra.wait_until(lambda: listings(fake) > before, what="the list asked for")
        for _ in range(10):  # the old mailbox's senders are not drawn while qel is asked
            assert nuvra.js(NAMES) == []
            time.sleep(0.05)
        assert SHOWING_KEPT not in nuvra.log_text()
        (fake.dir / "go").touch()
        nuvra.wait_for(NAMES + ".join('|') === 'Carl Newman' || null", what="qel's list")
        nuvra.wait_until(lambda: "Carl Newman" in kept.read_text(), what="the new mailbox's list kept")
        assert json.loads(kept.read_text())["list"]["mailbox"] == "alice.other@example.net"
    finally:
        nuvra.close()


def test_accounts_added_or_removed_with_qel_show_without_a_restart(tmp_path):
    rules = mailbox_rules({5: ("Ina Inbox", "ina@example.org", "Numbers", "<p>a</p>")})
    fake = FakeQel(tmp_path / "fake-qel", rules)
    lists = tmp_path / "data" / "com.nuvra.desktop" / "lists"
    lists.mkdir(parents=True)
    # A list kept for an account removed with `qel account delete` while the window was closed,
    # and a file that is not one of the kept lists.
    gone = lists / ("bob".encode().hex() + ".json")
    gone.write_text(json.dumps({"account": "bob", "list": {"folder": "INBOX", "senders": [{"sender": "Old Bob"}]}}))
    (lists / "notes.txt").write_text("mine")
    nuvra = start(tmp_path, fake)
    try:
        nuvra.wait_for(NAMES + ".join('|') === 'Ina Inbox' || null", what="the first list")
        nuvra.wait_until(lambda: not gone.exists(), what="the list of the removed account forgotten")
        assert (lists / "notes.txt").exists()
        # `qel account add` in a terminal meanwhile: the account menu lists the new account.
        carol = {**ACCOUNT, "name": "carol", "email": "carol@example.org", "default": False}
        fake.set_rules([{"when": ["accounts", "--json"], "stdout": json.dumps([ACCOUNT, carol])}] + rules)
        nuvra.click(*nuvra.page_point("[data-menu-trigger=account]"))
        nuvra.wait_for("return [...document.querySelectorAll('[role=menuitem]')].some((e) => e.innerText.includes('carol')) || null",
                       what="the new account in the menu")
    finally:
        nuvra.close()
