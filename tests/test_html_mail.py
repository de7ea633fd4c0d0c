"""HTML mail end to end against the loopback Dovecot: what `read --html` prints and a forward sends
can neither run nor load anything but images, read back with a real HTML parser; and the text
view reads as a reader expects, the same text in `read`, `--json`, a quoted reply and a search."""
import html.parser
import json
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from test_send import captured_for, deliver_to_alice, write_config

ROOT = pathlib.Path(__file__).resolve().parent.parent
PLAYWRIGHT = ROOT / "desktop" / "frontend" / "node_modules" / "playwright-core"
CHROMIUM = os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium")
# A 1 by 1 pixel PNG.
DOT = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJR"
       "U5ErkJggg==")

# Markup that acted or loaded once sanitized (and some that never did), one message.
HOSTILE = [
    '<svg><a><set attributeName="href" to="javascript:alert(1)"/><set attributeName="target" to="_self"/>'
    '<circle r="40"/></a></svg>',
    '<svg><a xlink:href="#"><animate attributeName="href" values="javascript:alert(2)"/>svg</a></svg>',
    '<frameset><frame src="data:image/svg+xml,<svg onload=alert(3)>"><frame src="data: text/html,<script>x()</script>">'
    '<frame src="https://remote.example/"></frameset><noframes>no frames</noframes>',
    '<portal src="https://remote.example/"></portal><fencedframe src="https://remote.example/"></fencedframe>',
    f'<img src="{DOT}" usemap="#m" width="40" height="40">'
    '<map name="m"><area href="https://x.example/area" target="_top" shape="rect" coords="0,0,40,40"></map>',
    '<a href="https://x.example/" ping="https://track.example/">pinged</a>',
    '<link rel="stylesheet" href="https://x.example/s.css"><link rel="preload" href="https://x.example/f.woff">',
    '<style>@import url(https://x.example/a.css);@font-face{font-family:F;src:url(https://x.example/f.woff)}'
    'p{background:u\\72l(javascript:alert(4))}</style>',
    '<p style="background:url(&quot;data:text/html,x&quot;)" lowsrc="javascript:x" longdesc="javascript:y">p</p>',
    '<img src="cid:evil"><img src="cid:good"><img src="data:IMAGE/PNG;base64,AA">',
    '<meta http-equiv="refresh" content="0;url=https://x.example/"><base href="https://x.example/">',
    '<iframe src="https://x.example/"></iframe><object data="x"></object><script>alert(5)</script>',
    '<img src=x onerror=alert(6)><a href="jav&#x09;ascript:alert(7)">js</a>',
]
REMOVED = {"script", "iframe", "object", "embed", "applet", "form", "base", "frame", "frameset", "noframes",
           "portal", "fencedframe", "link", "set", "animate", "animatemotion", "animatetransform", "discard"}
URL_ATTRIBUTES = {"href", "src", "xlink:href", "action", "formaction", "srcset", "poster", "background", "lowsrc",
                  "dynsrc", "longdesc", "ping", "to", "from", "by", "values", "data", "cite"}


def refused(url):
    """A URL that runs script or shows a document, read as the URL standard reads it."""
    url = re.sub(r"[\t\n\r]", "", url).strip("".join(map(chr, range(0x21)))).lower()
    if url.startswith(("javascript:", "vbscript:")):
        return True
    if not url.startswith("data:"):
        return False
    return re.split("[;,]", url[5:])[0].strip() not in ("image/png", "image/gif", "image/jpeg", "image/webp")


def css_loads(css):
    css = re.sub(r"\\([0-9a-fA-F]{1,6})\s?", lambda m: chr(int(m.group(1), 16)), css)
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S).lower()
    return "@import" in css or "@font-face" in css or any(refused(u.strip(" '\"")) for u in re.findall(r"url\(([^)]*)\)", css))


class Judge(html.parser.HTMLParser):
    """Reads HTML as a browser's tokenizer does and notes every broken promise."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.broken = []
        self.tags = []
        self.style = None

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag in REMOVED:
            self.broken.append(f"<{tag}>")
        for name, value in attrs:
            if name.startswith("on") or name == "ping":
                self.broken.append(f"{tag} {name}")
            elif value is not None and name in URL_ATTRIBUTES:
                items = {"srcset": value.split(","), "values": value.split(";")}.get(name, [])
                if any(refused(v) for v in [value, *items]):
                    self.broken.append(f"{tag} {name}={value}")
            elif name == "style" and value and css_loads(value):
                self.broken.append(f"{tag} style={value}")
        if tag in ("a", "area"):
            a = dict(attrs)
            if a.get("target") != "_blank" or a.get("rel") != "noopener noreferrer":
                self.broken.append(f"{tag} without target and rel")
        if tag == "style":
            self.style = ""

    handle_startendtag = handle_starttag

    def handle_endtag(self, tag):
        if tag in REMOVED:
            self.broken.append(f"</{tag}>")
        if tag == "style" and self.style is not None:
            if css_loads(self.style):
                self.broken.append(f"style: {self.style}")
            self.style = None

    def handle_data(self, data):
        if self.style is not None:
            self.style += data


def judged(markup):
    judge = Judge()
    judge.feed(markup)
    judge.close()
    return judge


def hostile_message(subject):
    body = "\r\n".join(HOSTILE)
    return (f"From: Mallory <mallory@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Message-ID: <{time.time_ns()}@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
            "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n"
            "--r\r\nContent-Type: image/svg+xml\r\nContent-ID: <evil>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "PHN2ZyBvbmxvYWQ9YWxlcnQoOCk+\r\n"
            "--r\r\nContent-Type: image/png\r\nContent-ID: <good>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "iVBORw0KGgo=\r\n--r--\r\n").encode()


def captured(test_servers, subject):
    found = captured_for(test_servers, subject)
    assert found, f"nothing captured with subject {subject!r}"
    return found[2]


@pytest.fixture
def alice(qel, test_servers, trusted_env):
    write_config(qel, test_servers.env)
    qel.env.update(trusted_env)
    return qel


def test_read_html_and_a_forward_of_hostile_mail_neither_run_nor_load(alice, test_servers):
    subject = f"Hostile {time.time_ns()}"
    uid = deliver_to_alice(test_servers, hostile_message(subject))

    read = alice.run("read", str(uid), "--html")
    assert read.returncode == 0, read.stderr
    page = read.stdout.split("-" * 80 + "\n", 1)[1]
    record = json.loads(alice.run("read", str(uid), "--html", "--json", "-O").stdout)
    assert record["body"].replace("\r\n", "\n").strip() == page.strip()

    result = alice.run("-y", "forward", str(uid), "--to", "bob@example.test", "--body", "See below")
    assert result.returncode == 0, result.stderr
    forwarded = captured(test_servers, "Fwd: " + subject).get_body(("html",)).get_content()

    for markup in (page, forwarded):
        judge = judged(markup)
        assert judge.broken == []
        tags = [tag for tag, _ in judge.tags]
        # What is harmless stays: the area link, the link text, the raster images (a cid: image of
        # type image/svg+xml is not inlined; a relative one has nothing to load). SVG goes whole,
        # and so does the noframes text a browser never shows.
        area = next(attrs for tag, attrs in judge.tags if tag == "area")
        assert area["href"] == "https://x.example/area"
        images = [attrs.get("src") for tag, attrs in judge.tags if tag == "img"]
        assert images == [DOT, "cid:evil", "data:image/png;base64,iVBORw0KGgo=", "data:IMAGE/PNG;base64,AA", None]
        assert "svg" not in tags and "circle" not in tags and "no frames" not in markup and "pinged" in markup


def test_hostile_mail_read_as_html_neither_runs_nor_loads_in_chromium(alice, test_servers, tmp_path):
    """The page `read --html` writes, opened in a browser with scripts on and no second layer."""
    if not (shutil.which("node") and os.access(CHROMIUM, os.X_OK) and PLAYWRIGHT.is_dir()):
        pytest.skip("node, Debian's chromium and the front-end's playwright-core are needed")
    uid = deliver_to_alice(test_servers, hostile_message(f"Hostile page {time.time_ns()}"))
    read = alice.run("read", str(uid), "--html")
    assert read.returncode == 0, read.stderr
    page = tmp_path / "mail.html"
    page.write_text(read.stdout.split("-" * 80 + "\n", 1)[1])
    judge = subprocess.run(["node", str(ROOT / "tests" / "browser" / "judge_page.mjs"), str(PLAYWRIGHT), str(page)],
                           capture_output=True, text=True, timeout=180)
    assert judge.returncode == 0, judge.stderr
    report = json.loads(judge.stdout)
    assert report["dialogs"] == []
    assert report["navigations"] == ["http://127.0.0.1:9/mail.html"]
    # Only images load; a followed link opens a window of its own on its web address.
    loads = [r for r in report["requests"] if r["type"] != "image" and not r["popup"]]
    assert loads == []
    opened = {r["url"] for r in report["requests"] if r["popup"]}
    assert opened <= {"https://x.example/area", "https://x.example/"} and "https://x.example/area" in opened


# HTML bodies and the text a reader expects of them: the body of one message.
READER_CASES = [
    ("Caf&eacute; &mdash; &euro;9.99 &#8364; &#x20AC; it&#8217;s &copy; &hellip;",
     "Caf\u00e9 \u2014 \u20ac9.99 \u20ac \u20ac it\u2019s \u00a9 \u2026"),
    ("<ul><li>First point</li><li>Second point</li></ul>", "\u2022 First point\n\u2022 Second point"),
    ("Reply above<blockquote>quoted line</blockquote>", "Reply above\n> quoted line"),
    # A heading is set apart by a blank line before and after it.
    ("<h3>Heading</h3><div>block one</div><div>block two</div>", "\nHeading\n\nblock one\nblock two"),
    ("<table><tr><td>Item</td><td>Price</td></tr><tr><td>Widget</td><td>&euro;9</td></tr></table>",
     "Item | Price\nWidget | \u20ac9"),
    ("<pre>a    b\n   indented</pre>", "a    b\n   indented"),
    ('<a href="https://shop.example/p?utm_source=n&amp;utm_medium=e&amp;id=57">Shop</a>',
     "Shop (https://shop.example/p?id=57)"),
    ('<a title="see href=https://bank.example/login" href="https://evil.example/x">Your bank</a>',
     "Your bank (https://evil.example/x)"),
    ('<a href="https://news.example/a\n/b">Broken</a>', "Broken (https://news.example/a/b)"),
]


def test_html_reads_as_text_the_same_everywhere(alice, test_servers):
    subject = f"Reader {time.time_ns()}"
    body = "<div>" + "</div>\n<div>".join(html for html, _ in READER_CASES) + "</div>"
    raw = (f"From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
           f"Message-ID: <{time.time_ns()}@example.test>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n").encode()
    uid = deliver_to_alice(test_servers, raw)
    expected = "\n".join(text for _, text in READER_CASES)

    read = alice.run("read", str(uid))
    assert read.returncode == 0, read.stderr
    assert read.stdout.split("-" * 80 + "\n", 1)[1] == expected + "\n"
    assert json.loads(alice.run("read", str(uid), "--json", "-O").stdout)["body"] == expected
    # The URL --html writes is the one shown.
    page = alice.run("read", str(uid), "--html", "-O").stdout
    assert 'href="https://shop.example/p?id=57"' in page and 'href="https://evil.example/x"' in page

    reply = alice.run("-y", "reply", str(uid), "--body", "Thanks")
    assert reply.returncode == 0, reply.stderr
    quoted = captured(test_servers, "Re: " + subject).get_body(("plain",)).get_content()
    assert "\n".join("> " + line for line in expected.split("\n")) in quoted

    assert alice.run("sync", "-f", "INBOX").returncode == 0
    for words in ("caf\u00e9 \u2014 \u20ac9.99", "first point", "shop (https://shop.example/p?id=57)"):
        found = json.loads(alice.run("search", "-O", "--body", words, "--json").stdout)
        assert uid in [m["uid"] for m in found], words
