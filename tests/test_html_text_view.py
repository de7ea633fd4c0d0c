"""The text view of HTML mail through `read` on the loopback Dovecot: the structure a console
shows (quotation levels, nested lists, table rows, rules, hidden text left out), a reply that
keeps the quotation levels, and the URL each link shows, which is the one the sanitized HTML
keeps."""
import json
import time

import pytest

from test_html_mail import alice, captured, judged  # noqa: F401  (alice is a fixture)
from test_send import deliver_to_alice

RULE = "\u2500" * 30

# HTML bodies and the text `read` shows of them, one message.
STRUCTURE_CASES = [
    ("<p>My answer</p><blockquote><p>Your question</p><blockquote>Their mail<br><br>second paragraph"
     "</blockquote>Your signature</blockquote>",
     "My answer\n> Your question\n> > Their mail\n> >\n> > second paragraph\n> Your signature"),
    ("<ul><li>one<ul><li>two<ol><li>three</li></ol></li></ul></li><li>four</li></ul>",
     "\u2022 one\n  \u2022 two\n    1. three\n\u2022 four"),
    ("<table><tr><th>Item</th><th>Qty</th><th>Price</th></tr>"
     "<tr><td>USB-C cable, 2 m</td><td>2</td><td>&euro; 9,99</td></tr></table>",
     "Item | Qty | Price\nUSB-C cable, 2 m | 2 | \u20ac 9,99"),
    ("before<hr>after", f"before\n{RULE}\nafter"),
    ('<div style="display: none !important; max-height: 0">Preheader text &zwnj;&nbsp;&zwnj;&nbsp;</div>'
     '<span style="DISPLAY:NONE">hidden too</span>Visible', "Visible"),
]


def html_message(subject, body):
    return (f"From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Message-ID: <{time.time_ns()}@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n").encode()


def shown_body(alice_qel, uid, *options):
    read = alice_qel.run("read", str(uid), *options)
    assert read.returncode == 0, read.stderr
    return read.stdout.split("-" * 80 + "\n", 1)[1]


def test_read_shows_the_structure_and_a_reply_keeps_the_quotation_levels(alice, test_servers):
    subject = f"Structure {time.time_ns()}"
    body = "\r\n".join(f"<div>{html}</div>" for html, _ in STRUCTURE_CASES)
    uid = deliver_to_alice(test_servers, html_message(subject, body))
    expected = "\n".join(text for _, text in STRUCTURE_CASES)

    assert shown_body(alice, uid) == expected + "\n"
    assert json.loads(alice.run("read", str(uid), "--json", "-O").stdout)["body"] == expected

    reply = alice.run("-y", "reply", str(uid), "--body", "Thanks")
    assert reply.returncode == 0, reply.stderr
    quoted = captured(test_servers, "Re: " + subject).get_body(("plain",)).get_content()
    assert "> My answer\n> > Your question\n> > > Their mail\n> > >\n> > > second paragraph\n> > Your signature\n" in quoted
    assert "Preheader" not in quoted and "hidden too" not in quoted


# A link's HTML and the text `read` shows of it: the URL shown is the one the sanitized HTML keeps.
URL_CASES = [
    ('<map name="m"><area href="https://shop.example/area?utm_source=n" alt="Shop"></map>',
     "Shop (https://shop.example/area)"),
    ('<area href="javascript:alert(1)" alt="Script">x', "x"),
    ('<style>p{}</styles><a href="https://evil.example/">hidden</a></style>shown', "shown"),
    ('<a href="https://good.example/">Good</a>', "Good (https://good.example/)"),
    # A browser takes the first of two hrefs, a refused one: the link goes nowhere.
    ('<a href="javascript:alert(1)" href="https://good.example/">Click</a>', "Click"),
    # Links inside SVG and MathML are not kept: their text stays, without a URL.
    ('<svg><a href="https://evil.example/"><text>https://bank.example/</text></a></svg>',
     "https://bank.example/"),
    ('<math><a href="https://evil.example/">https://bank.example/</a></math>', "https://bank.example/"),
    # An unquoted value ends at white space or ">": its last "/" belongs to it.
    ("<a href=https://bank.example/login/>Bank</a>", "Bank (https://bank.example/login/)"),
]


@pytest.mark.parametrize("html,text", URL_CASES)
def test_read_names_the_url_the_sanitized_html_keeps(alice, test_servers, html, text):
    subject = f"Link {time.time_ns()}"
    uid = deliver_to_alice(test_servers, html_message(subject, f"<p>{html}</p>"))
    assert shown_body(alice, uid) == text + "\n"
    # The page --html writes, read as a browser reads it, links to that URL and no other.
    tags = judged(shown_body(alice, uid, "--html", "-O")).tags
    hrefs = [attrs["href"] for _, attrs in tags if attrs.get("href") is not None]
    assert hrefs == ([text.rsplit(" (", 1)[1][:-1]] if text.endswith(")") else [])


def test_wrapping_to_the_terminal_keeps_quote_marks_and_indentation(alice, test_servers):
    from test_terminal_widths import on_terminal, plain
    subject = f"Narrow {time.time_ns()}"
    words = "the quick brown fox jumps over the lazy dog " * 3
    body = (f"<blockquote><blockquote>{words}</blockquote></blockquote>"
            f"<ul><li>top<ul><li>{words}</li></ul></li></ul><hr>")
    uid = deliver_to_alice(test_servers, html_message(subject, body))
    shown, status = on_terminal(alice, ["read", str(uid)], 40)
    assert status == 0, shown
    lines = plain(shown).split("-" * 40 + "\n", 1)[1].rstrip("\n").split("\n")
    assert all(len(line) <= 40 for line in lines), lines
    quoted = [line for line in lines if line.startswith(">")]
    nested = lines[len(quoted) + 1:-1]
    assert len(quoted) > 2 and all(line.startswith("> > ") and len(line) > 4 for line in quoted), lines
    assert nested[0].startswith("  \u2022 the quick") and len(nested) > 2, lines
    assert all(line.startswith("    ") and line[4] != " " for line in nested[1:]), lines
    assert lines[-1] == RULE
