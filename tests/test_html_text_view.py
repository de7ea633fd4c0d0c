"""The text view of HTML mail through `read` on the loopback Dovecot: the structure a console
shows (quotation levels, nested lists, table rows, rules, hidden text left out), a reply that
keeps the quotation levels, and the URL each link shows, which is the one the sanitized HTML
keeps."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from test_html_mail import alice, captured, judged  # noqa: F401  (alice is a fixture)
from test_send import deliver_to_alice

html5lib = pytest.importorskip("html5lib")

RULE = "\u2500" * 30

# HTML bodies and the text `read` shows of them, one message.
STRUCTURE_CASES = [
    # Paragraphs and headings set apart by a blank line (the case's text ends with it).
    ("<h2>Weekly news</h2><p>First paragraph.</p><p>Second paragraph.</p>",
     "Weekly news\n\nFirst paragraph.\n\nSecond paragraph.\n"),
    ("<p>My answer</p><blockquote><p>Your question</p><blockquote>Their mail<br><br>second paragraph"
     "</blockquote>Your signature</blockquote>",
     "My answer\n\n> Your question\n>\n> > Their mail\n> >\n> > second paragraph\n> Your signature"),
    ("<ul><li>one<ul><li>two<ol><li>three</li></ol></li></ul></li><li>four</li></ul>",
     "\u2022 one\n  \u2022 two\n    1. three\n\u2022 four"),
    ("<table><tr><th>Item</th><th>Qty</th><th>Price</th></tr>"
     "<tr><td>USB-C cable, 2 m</td><td>2</td><td>&euro; 9,99</td></tr></table>",
     "Item | Qty | Price\nUSB-C cable, 2 m | 2 | \u20ac 9,99"),
    ("before<hr>after", f"before\n{RULE}\nafter"),
    # A definition indented under its term, a cell of several lines not joined to the next, cells
    # that hold only images adding nothing.
    ("<dl><dt>Size</dt><dd>Large</dd><dt>Colour</dt><dd>Blue<br>or green</dd></dl>",
     "Size\n    Large\n\nColour\n    Blue\n    or green"),
    ("<table><tr><td>Winter sale<br>from &euro;59</td><td>Coats</td><td>Boots</td></tr></table>",
     "Winter sale\nfrom \u20ac59\nCoats | Boots"),
    ('<table><tr><td><img src="cid:a"></td><td><img src="cid:b" alt=""></td><td>&nbsp;</td>'
     "<td>Shipping and handling</td><td>&euro; 4,95</td></tr></table>", "Shipping and handling | \u20ac 4,95"),
    ('<div style="display: none !important; max-height: 0">Preheader text &zwnj;&nbsp;&zwnj;&nbsp;</div>'
     '<span style="DISPLAY:NONE">hidden too</span>Visible', "Visible"),
    # Text of font size 0 is not drawn; a size of its own draws it again.
    ('<div style="font-size:0">Tiny text<span style="font-size:14px">Sized</span></div>', "Sized"),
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
    assert ("> My answer\n> \n> > Your question\n> >\n> > > Their mail\n> > >\n> > > second paragraph\n> > Your signature\n"
            in quoted)
    assert "Preheader" not in quoted and "hidden too" not in quoted and "Tiny text" not in quoted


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


# ---- The text view judged against the tree a browser builds of the sanitized HTML ----

ROOT = pathlib.Path(__file__).resolve().parent.parent
BIDI = re.compile("[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]")


def declarations(style):
    """A style attribute as the sanitizer writes it ("name:value;..."): {name: (value, important)};
    the last declaration counts unless an earlier one was important."""
    found = {}
    for part in (style or "").split(";"):
        name, colon, value = part.partition(":")
        if not colon:
            continue
        name, value = name.strip().lower(), value.strip().lower()
        important = value.endswith("!important")
        value = value.removesuffix("!important").strip()
        if name in found and found[name][1] and not important:
            continue
        found[name] = (value, important)
    return found


def sheet_sets(sheets, prop, important_only=False):
    pattern = rf"(?<![\w-]){prop}\s*:[^;{{}}]*" + (r"!\s*important" if important_only else "")
    return any(re.search(pattern, sheet, flags=re.I) for sheet in sheets)


BLOCKS = set("""address article aside blockquote center dd details dir div dl dt figcaption figure footer h1 h2 h3
h4 h5 h6 header hgroup hr li main menu nav ol p pre section summary ul""".split())
BOXED = {"block", "list-item", "inline-block", "flow-root", "flex", "inline-flex", "grid", "inline-grid"}
ZERO_LENGTH = r"[+-]?(0+\.?0*|\.0+)(px|em|rem|ex|ch|vw|vh|vmin|vmax|cm|mm|in|pt|pc)?"


def gives_room(name, value):
    """A padding declaration that gives a box room of its own (a border gives none: the box clips
    inside it)."""
    return name.startswith("padding") and any(not re.fullmatch(ZERO_LENGTH, part) for part in value.split())


def surely_hidden(element, sheets):
    """What a browser surely hides whatever the page's style sheets say: display:none (unless a
    sheet's !important could undo it), the hidden attribute (unless display is set anywhere),
    opacity 0, or a block clipped to no height: height or max-height 0 with overflow hidden,
    where height applies (a block, not an inline element or a cell) and nothing gives the box
    room (padding, a minimum height), its own or a sheet's."""
    style = declarations(element.get("style"))
    if "display" in style:
        value, important = style["display"]
        if value == "none" and (important or not sheet_sets(sheets, "display", True)):
            return True
    elif element.get("hidden") is not None and not sheet_sets(sheets, "display"):
        return True
    opacity = style.get("opacity", ("1", False))[0]
    if re.fullmatch(r"-[0-9.]+%?|[+]?(0+\.?0*|\.0+)%?", opacity):
        return True

    def zero(prop):
        value, important = style.get(prop, ("1", False))
        return bool(re.fullmatch(ZERO_LENGTH, value)) and (important or not sheet_sets(sheets, prop, True))

    if "display" in style:
        value, important = style["display"]
        boxed = value in BOXED and (important or not sheet_sets(sheets, "display", True))
    else:
        sheet_displays = re.findall(r"(?<![\w-])display\s*:\s*([^;{}!]*)", " ".join(sheets), flags=re.I)
        boxed = element.tag in BLOCKS and all(v.strip().lower() in BOXED | {"none"} for v in sheet_displays)
    room = any(gives_room(name, value) for name, (value, _) in style.items())
    sheet_room = any(gives_room(name.lower(), value.strip().lower()) for sheet in sheets
                     for name, value in re.findall(r"(?<![\w-])(padding[\w-]*)\s*:([^;{}!]*)", sheet, flags=re.I))
    overflow = style.get("overflow", style.get("overflow-y", ("",)))[0]
    return (boxed and (zero("height") or zero("max-height")) and overflow in ("hidden", "clip")
            and not room and not sheet_room and "min-height" not in style and not sheet_sets(sheets, "min-height"))


def text_of(element):
    """The text an element holds, a style sheet's aside."""
    return "".join(([element.text or ""] if element.tag != "style" else [])
                   + [text_of(child) + (child.tail or "") for child in element if isinstance(child.tag, str)])


def judged_view(html, text):
    """What the text view breaks: a link the tree shows (one that holds text or an image) whose
    URL is missing, or text the tree surely hides that the view shows (and the tree shows nowhere
    else)."""
    # A whole page: html5lib's fragments lose what a table places before itself.
    page = html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=False)
    sheets = [element.text or "" for element in page.iter() if element.tag == "style"]
    tree = page.find("body")
    broken, shown_text, hidden_text = [], [], []

    def walk(element, hidden):
        if isinstance(element.tag, str) and element.tag != "body":
            hidden = hidden or surely_hidden(element, sheets)
            shows_something = element.tag == "area" or text_of(element) or element.find(".//img") is not None
            if element.tag in ("a", "area") and element.get("href") is not None and not hidden and shows_something:
                url = BIDI.sub(lambda m: "".join(f"%{b:02X}" for b in m.group().encode()), element.get("href"))
                # A mailto: link whose text is its address names the address alone.
                address = url[7:] if url[:7].lower() == "mailto:" and text_of(element) == url[7:] else None
                if url not in text and not (address and address in text):
                    broken.append(f"link {url} missing")
        if element.tag != "style" and element.text:
            (hidden_text if hidden else shown_text).append(element.text)
        for child in element:
            walk(child, hidden)
            if child.tail:
                (hidden_text if hidden else shown_text).append(child.tail)

    walk(tree, False)
    shown_everywhere = " ".join(" ".join(t.split()) for t in shown_text)
    for piece in hidden_text:
        piece = " ".join(piece.split())
        if len(piece) > 2 and piece in text and piece not in shown_everywhere:
            broken.append(f"hidden text {piece!r} shown")
    return broken


VOID = {"area", "br", "col", "hr", "img", "wbr"}


def written_tree(html):
    """The elements of balanced markup with the path of their parents, as the text view reads it."""
    html = re.sub(r"<style>.*?</style>", "", html, flags=re.S)
    stack, found = [], []
    for tag in re.finditer(r"<(/?)([a-z][a-z0-9]*)", html):
        name = tag.group(2)
        if tag.group(1):
            assert stack and stack[-1][0] == name, f"</{name}> does not close the element open last"
            stack.pop()
            continue
        parent = stack[-1][1] if stack else ()
        found.append((name, parent))
        if name not in VOID:
            stack.append((name, parent + (name,)))
    assert stack == [], "elements left open"
    return sorted(found)


def browser_tree(html):
    found = []

    def walk(element, path):
        for child in element:
            if isinstance(child.tag, str) and child.tag != "style":
                found.append((child.tag, path))
                walk(child, path + (child.tag,))

    walk(html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=False).find("body"), ())
    return sorted(found)


def driven(qel_bin, inputs):
    driver = pathlib.Path(qel_bin).parent / "qel_html_sanitize_driver"
    if not driver.exists():
        pytest.skip(f"{driver} is not built")
    result = subprocess.run([str(driver), "--text"], input=json.dumps(inputs), capture_output=True, text=True,
                            timeout=120, check=True)
    return json.loads(result.stdout)


def corpus_inputs():
    inputs = [row["input"] for row in json.loads((ROOT / "tests/fixtures/html/hostile_html.json").read_text())]
    for name in ("html_text", "sanitize"):
        for path in sorted((ROOT / "cli/fuzz/corpus" / name).iterdir()):
            inputs.append(path.read_bytes().decode("utf-8", "replace"))
    return inputs + [html for html, _ in STRUCTURE_CASES] + [html for html, _ in TREE_CASES]


# Inputs where a hand-made reading of the markup went wrong, and how the text view ends: the
# tree's link and nothing it hides.
TREE_CASES = [
    ("".join(f'<a href="https://bank.example/{i}">' for i in range(33))
     + '<a href="https://evil.example/phish">Log in to your bank</a>', "Log in to your bank (https://evil.example/phish)"),
    ("".join(f'<a href="https://bank.example/{i}">' for i in range(40))
     + '<a href="https://evil.example/phish">https://bank.example/</a>', "https://bank.example/ (https://evil.example/phish)"),
    ('<span style="display:none">A<p>B</span>C</p>D</span>shown', "shown"),
    ('<p hidden style="display:block"><a href="https://a.example/">A</a></p>', "A (https://a.example/)"),
    ('<div style="visibility:hidden">x<a href="https://a.example/" style="visibility:visible">A</a></div>',
     "A (https://a.example/)"),
    ('<style>[hidden]{display:block}</style><p hidden><a href="https://a.example/">A</a></p>', "A (https://a.example/)"),
    ('<table style="display:none"><a href="https://a.example/">A</a><tr><td>cell</td></tr></table>',
     "A (https://a.example/)"),
    ('<a href="//links.example/path">L</a>', "L (https://links.example/path)"),
    # A box of no height clips nothing where height does not apply or the box has room of its own.
    ('<span style="height:0;overflow:hidden"><a href="https://a.example/">A</a></span>', "A (https://a.example/)"),
    ('<table><tr><td style="max-height:0;overflow:hidden"><a href="https://a.example/">A</a></td></tr></table>',
     "A (https://a.example/)"),
    ('<div style="height:0;overflow:hidden;padding:6px"><a href="https://a.example/">A</a></div>', "A (https://a.example/)"),
    ('<style>div{display:inline}</style><div style="height:0;overflow:hidden"><a href="https://a.example/">A</a></div>',
     "A (https://a.example/)"),
    ('<div style="height:0;overflow:hidden"><a href="https://a.example/">A</a></div>shown', "shown"),
]


@pytest.fixture(scope="module")
def qel_bin():
    import os
    return os.environ.get("QEL_BIN", str(ROOT / "build" / "qel"))


@pytest.mark.parametrize("html,text", TREE_CASES)
def test_the_text_view_reads_the_tree_a_browser_builds(qel_bin, html, text):
    [view] = driven(qel_bin, [html])
    assert view["text"].endswith(text)
    assert judged_view(view["html"], view["text"]) == []


def test_the_text_view_shows_every_link_the_tree_shows_and_nothing_it_hides(qel_bin):
    inputs = corpus_inputs()
    views = driven(qel_bin, inputs)
    broken = {html[:200]: judged_view(view["html"], view["text"]) for html, view in zip(inputs, views)}
    assert {html: found for html, found in broken.items() if found} == {}


def test_the_sanitized_markup_is_balanced_and_a_browser_builds_the_same_tree(qel_bin):
    inputs = corpus_inputs()
    views = driven(qel_bin, inputs)
    moved = [html[:200] for html, view in zip(inputs, views) if written_tree(view["html"]) != browser_tree(view["html"])]
    assert moved == []


def test_judge_of_the_text_view_sees_what_it_must():
    link = '<a href="https://a.example/x">A</a>'
    assert judged_view(link, "A") == ["link https://a.example/x missing"]
    assert judged_view(f'<p style="display:none">secret {link}</p>', "secret") == ["hidden text 'secret' shown"]
    assert judged_view(f'<p hidden>secret {link}</p>', "") == []
    assert judged_view(f'<style>p{{display:block}}</style><p hidden>{link}</p>', "") != []
    assert judged_view('<a href="https://a.example/\u202e">A</a>', "A (https://a.example/%E2%80%AE)") == []
    assert judged_view(f'<div style="height:0;overflow:hidden">{link}</div>', "") == []
    for room in ("", "padding:1px;"):
        assert judged_view(f'<span style="{room}height:0;overflow:hidden">{link}</span>', "A") != []
    assert judged_view(f'<div style="padding:1px;height:0;overflow:hidden">{link}</div>', "A (https://a.example/x)") == []
    assert judged_view(f'<div style="padding:1px;height:0;overflow:hidden">{link}</div>', "") != []
    assert judged_view(f'<div style="border:1px solid;height:0;overflow:hidden">secret {link}</div>', "secret") != []
    # Balanced markup that a browser would build otherwise.
    assert written_tree("<p><div>x</div></p>") != browser_tree("<p><div>x</div></p>")
    # What stands where only rows may stand is placed before the table.
    fostered = "<table><a>x</a><tbody><tr><td>y</td></tr></tbody></table>"
    assert written_tree(fostered) != browser_tree(fostered)


# ---- The tree both engines build from the sanitized HTML is the one they build from the message ----

BANK = "https://bank.example/"
# Misnested formatting split around blocks (the adoption agency, with its limits), formatting
# carried on into the next text (three alike at most), links, cells and what a table places
# before itself, and preformatted text.
REFORMATTING_ROWS = [
    '<b><div style="display:none">A</b>B</div>',
    '<p><font style="display:none">A</p>B',
    "<i><blockquote>A</i>B</blockquote>",
    f'<p>Log in: <a href="{BANK}">your bank</p><p>B',
    f'<a href="{BANK}"><p>x</a>y',
    "<b>1<i>2<u>3<s>4<p>5</b>6</p>7",
    "<b><i><u><s><em><strong><small><p>x</b>y</p>z",
    "<b>" + "".join(f"<div>{i}" for i in range(10)) + "</b>after",
    "<em><h1>a</em>b</h1>c",
    "<font color=red><p>a</font>b<p>c",
    "<p><b><b><b><b>x</p>y",
    "<p><b class=a><b class=b><b class=a><b class=a><b class=a>x</p>y",
    "<nobr>a<nobr>b</nobr>c",
    "<ul><li><b>a<li>b</ul>c",
    f'<a href="{BANK}1">x<table><td>y<a href="{BANK}2">z</table>w',
    "<table><b><tr><td>x</b>y</table>z",
    "<b><table><td><i>x</b>y</table>z",
    "<p><b>x</p><table><tr><td>y</td></tr></table>z",
    "<table><tr>text<td>x</td>more</tr></table>",
    "<pre>\n\nx</pre><table><pre>\ny</table><pre>\nz",
    "<div><b><table><td>cell</td>aside</table>after</b></div>",
]


def engine_trees(documents, tmp_path):
    """The trees Chromium and WebKitGTK build from each document, or pytest skips."""
    playwright = pathlib.Path(os.environ.get("PLAYWRIGHT_CORE", ROOT / "desktop/frontend/node_modules/playwright-core"))
    chromium = os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium")
    if not (shutil.which("node") and os.access(chromium, os.X_OK) and playwright.is_dir() and shutil.which("xvfb-run")):
        pytest.skip("node, Debian's chromium, the front-end's playwright-core and xvfb-run are needed")
    file = tmp_path / "documents.json"
    file.write_text(json.dumps(documents))
    judge = subprocess.run(["node", str(ROOT / "tests/browser/tree_judge.mjs"), str(playwright), str(file)],
                           capture_output=True, text=True, timeout=300)
    assert judge.returncode == 0, judge.stderr
    webkit = subprocess.run(["xvfb-run", "-a", "/usr/bin/python3", str(ROOT / "tests/browser/webkit_tree.py"), str(file)],
                            capture_output=True, text=True, timeout=300)
    if webkit.returncode != 0 and "require_version" in webkit.stderr:
        pytest.skip("WebKitGTK's introspection data is needed")
    assert webkit.returncode == 0, webkit.stderr
    return json.loads(judge.stdout), json.loads(webkit.stdout.strip().splitlines()[-1])


def without_empty_link_targets(tree):
    """A tree as the sanitizer keeps it: a link that holds nothing, drawing nothing, has no target."""
    return re.sub(r"\ba\[[^\]]*\]\(\)", "a()", tree)


def test_both_engines_build_from_the_sanitized_html_the_tree_of_the_message(qel_bin, tmp_path):
    views = driven(qel_bin, REFORMATTING_ROWS)
    chromium, webkit = engine_trees(REFORMATTING_ROWS + [view["html"] for view in views], tmp_path)
    assert chromium == webkit
    count = len(REFORMATTING_ROWS)
    moved = {html: (chromium[i], chromium[count + i]) for i, html in enumerate(REFORMATTING_ROWS)
             if without_empty_link_targets(chromium[i]) != chromium[count + i]}
    assert moved == {}
    # The text view shows what those trees show: "B" hidden, quoted, and inside the bank's link.
    text = {html: view["text"] for html, view in zip(REFORMATTING_ROWS, views)}
    assert text[REFORMATTING_ROWS[0]] == text[REFORMATTING_ROWS[1]] == ""
    assert text[REFORMATTING_ROWS[2]].splitlines() == ["> AB"]
    assert text[REFORMATTING_ROWS[3]] == f"Log in: your bank ({BANK})\n\nB ({BANK})"


# Elements a message loses that shape the tree (tree_judge.mjs writes them as the content a
# browser draws of them): the scopes they bound, the end tags they keep from closing what is
# hidden, quoted or linked around them, a select's options, and what a browser draws nothing of.
# (A paragraph a browser opens inside another, as "</p>" inside a button or a select does, is
# written as its content; the unit tests hold those.)
DROPPED_ROWS = [
    '<span style="display:none">Hidden<button></span>shown here</button> and here',
    "<blockquote>quoted<object></blockquote>unquoted</object>",
    f'<a href="{BANK}">bank<marquee></a>moving</marquee>',
    '<span style="display:none">a<applet></span>b</applet>c',
    '<span style="display:none">a<fieldset></span>b</fieldset>c',
    "<i><fieldset>a</i>b</fieldset>",
    f'<a href="{BANK}1">x<button><a href="{BANK}2">y</a></button>z',
    '<div style="display:none"><form>a</div><form>b</form>c',
    "<form><table><tr><td></form>x</td></tr></table>y</form>z",
    '<span style="display:none">a<select><option>b</span>c<option>d</select>e',
    "<select><option>a</option>text<b>bold</b></select>after",
    "<select>a<select>b</select>c<select><option>d<input>e",
    "<table><tr><td><select><option>a</td>b</table>",
    "<p>a<search>b</p>c</search>",
    "<b><listing>\nx</b>y</listing>",
    "<dialog>closed</dialog><dialog open>open</dialog><video>fallback</video>",
    '<span style="display:none">a<math><mi></span>b</mi></math>c',
    '<span style="display:none">a<svg><foreignObject></span>b</foreignObject></svg>c',
    '<span style="display:none">a<svg><g></span>b</g></svg>c',
    "Size: <select><option>S<option selected>M</select> more",
    "<select multiple><option>ONE<optgroup><option>TWO</optgroup></select>after",
    "<fieldset><legend>Pick</legend><button>Free</button></fieldset>",
    "<p>a<legend>b</legend>c</p>",
    '<input value="me@example.com"> <input type=submit value=Join> <input type=reset><input type=hidden value=x>',
]


def test_both_engines_build_the_tree_of_the_message_around_the_elements_it_loses(qel_bin, tmp_path):
    views = driven(qel_bin, DROPPED_ROWS)
    chromium, webkit = engine_trees(DROPPED_ROWS + [view["html"] for view in views], tmp_path)
    count = len(DROPPED_ROWS)
    moved = {html: (chromium[i], chromium[count + i]) for i, html in enumerate(DROPPED_ROWS)
             if without_empty_link_targets(chromium[i]) != chromium[count + i]}
    assert moved == {}
    assert webkit == chromium
    text = {html: view["text"] for html, view in zip(DROPPED_ROWS, views)}
    assert text[DROPPED_ROWS[0]] == ""
    assert text[DROPPED_ROWS[1]].splitlines() == ["> quotedunquoted"]
    assert text[DROPPED_ROWS[2]] == f"bankmoving ({BANK})"
    # What a browser draws of the controls: the chosen option, a list box's options, a legend's
    # line, a field's value and a button's label.
    assert [text[row] for row in DROPPED_ROWS[-5:]] == [
        "Size: M more", "ONE\nTWOafter", "Pick\nFree", "a\nb\nc", "me@example.com Join Reset"]


def test_a_link_placed_inside_another_before_a_table_is_left_out_with_its_text(qel_bin, tmp_path):
    # Both engines place the second link before the table, inside the first: markup written so
    # reads the second link as closing the first. Its text is left out rather than shown under
    # the first link's target.
    html = f'<a href="{BANK}1"><table><a href="{BANK}2">x</a></table>y'
    [view] = driven(qel_bin, [html])
    chromium, webkit = engine_trees([html, view["html"]], tmp_path)
    assert chromium == webkit
    # The first link, holding only an empty table, draws nothing and loses its target.
    assert chromium == [f'a[{BANK}1](a[{BANK}2]("x") table()) "y"', 'a(table()) "y"']
    assert "x" not in view["text"] and f"{BANK}2" not in view["text"]
