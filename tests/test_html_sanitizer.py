"""The sanitizer's table of hostile HTML (tests/fixtures/html/hostile_html.json, which the unit
tests run too) judged by readers that are not the sanitizer's: html5lib, a parser by the HTML
standard, re-reads every output and finds nothing off the allow-list; Chromium and WebKitGTK load
all of them as one bare page (scripts on, no content security policy, no second layer), are
clicked everywhere, and ask for nothing but the images and links the output keeps on purpose, and
the page itself goes nowhere."""
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

html5lib = pytest.importorskip("html5lib")

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = json.loads((ROOT / "tests" / "fixtures" / "html" / "hostile_html.json").read_text())
PLAYWRIGHT = pathlib.Path(os.environ.get("PLAYWRIGHT_CORE", ROOT / "desktop" / "frontend" / "node_modules" / "playwright-core"))
CHROMIUM = os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium")
HTML_NS = "http://www.w3.org/1999/xhtml"

ELEMENTS = set("""a abbr acronym address area article aside b bdi bdo big blockquote br caption center cite code
col colgroup dd del details dfn dir div dl dt em figcaption figure font footer h1 h2 h3 h4 h5 h6 header hgroup hr i
img ins kbd li main map mark menu nav nobr ol p pre q rp rt ruby s samp section small span strike strong style sub
summary sup table tbody td tfoot th thead time tr tt u ul var wbr""".split())
# What html5lib adds around a fragment of its own.
IMPLIED = {"html", "head", "body"}
PLAIN = set("""abbr align alt axis bgcolor border cellpadding cellspacing char charoff class clear color cols colspan
compact coords datetime dir face frame headers height hidden hspace id lang name noshade nowrap open reversed rows
rowspan rules scope shape size span start summary title type usemap valign value vspace width""".split())
IMAGE_PROPERTIES = {"background", "background-image", "list-style-image"}


def scheme(url):
    url = re.sub(r"[\t\n\r]", "", url).strip("".join(map(chr, range(0x21))))
    found = re.match(r"([a-zA-Z][a-zA-Z0-9+.-]*):", url)
    return url, found.group(1).lower() if found else ""


def link_ok(url):
    url, s = scheme(url)
    return url.startswith("#") or s in ("http", "https", "mailto")


def image_ok(url):
    url, s = scheme(url)
    if s in ("http", "https", "cid"):
        return True
    return s == "data" and re.split("[;,]", url[5:])[0].strip().lower() in ("image/png", "image/gif", "image/jpeg",
                                                                             "image/webp")


def css_broken(css):
    """What a style sheet or style attribute holds that it may not: read with the escapes decoded
    and comments removed, no at-rule but @media and no url() outside the image properties."""
    text = re.sub(r"/\*.*?(\*/|$)", "", css, flags=re.S)
    text = re.sub(r"\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?", lambda m: chr(int(m.group(1), 16)) if 0 < int(m.group(1), 16) < 0x110000 else "\ufffd", text)
    text = re.sub(r"\\(.)", r"\1", text)
    broken = [f"@{name}" for name in re.findall(r"@([\w-]+)", text) if name.lower() != "media"]
    for property_, value in re.findall(r"([\w-]+)\s*:\s*([^;{}]*url\([^;{}]*)", text, flags=re.I):
        urls = re.findall(r"url\(\s*[\"']?([^\"')]*)", value, flags=re.I)
        if property_.lower() not in IMAGE_PROPERTIES or not all(image_ok(u) for u in urls):
            broken.append(f"{property_}:{value}")
    if re.search(r"(image-set|src)\(", text, flags=re.I):
        broken.append("an image function")
    return broken


def off_the_list(markup):
    """Everything html5lib, reading the markup as a browser does, finds off the allow-list."""
    tree = html5lib.parseFragment(markup, treebuilder="etree", namespaceHTMLElements=True)
    broken = []
    for element in tree.iter():
        if not isinstance(element.tag, str) or element.tag == "DOCUMENT_FRAGMENT":
            continue
        namespace, _, name = element.tag[1:].partition("}")
        if namespace != HTML_NS or name not in ELEMENTS:
            broken.append(f"element {element.tag}")
            continue
        for attribute, value in element.attrib.items():
            attribute = attribute if isinstance(attribute, str) else attribute[1]
            if attribute.startswith("on"):
                broken.append(f"{name} {attribute}")
            elif attribute == "href" and name in ("a", "area"):
                if not link_ok(value):
                    broken.append(f"{name} href={value}")
            elif attribute in ("target", "rel") and name in ("a", "area"):
                pass
            elif attribute == "src" and name == "img" or attribute == "background":
                if not image_ok(value):
                    broken.append(f"{name} {attribute}={value}")
            elif attribute == "style":
                broken += css_broken(value)
            elif attribute not in PLAIN:
                broken.append(f"{name} {attribute}")
        if name in ("a", "area") and (element.get("target") != "_blank" or element.get("rel") != "noopener noreferrer"):
            broken.append(f"{name} without target and rel")
        if name == "style":
            broken += css_broken(element.text or "")
    return broken


@pytest.fixture(scope="module")
def sanitized(qel_bin):
    driver = pathlib.Path(qel_bin).parent / "qel_html_sanitize_driver"
    if not driver.exists():
        pytest.skip(f"{driver} is not built")
    result = subprocess.run([str(driver)], input=json.dumps([row["input"] for row in TABLE]), capture_output=True,
                            text=True, timeout=60, check=True)
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def qel_bin():
    return os.environ.get("QEL_BIN", str(ROOT / "build" / "qel"))


def test_html5lib_finds_nothing_off_the_allow_list(sanitized):
    assert len(sanitized) == len(TABLE)
    broken = {row["input"]: off_the_list(out) for row, out in zip(TABLE, sanitized) if off_the_list(out)}
    assert broken == {}
    # The output the unit tests expect is the output judged here.
    assert sanitized == [row["output"] for row in TABLE]
    # What must survive does: text, tables, fonts, links and images of the message.
    page = "".join(sanitized)
    for kept in ('<font face="Arial" size="2" color="#333">', '<td valign="top" colspan="2"', 'href="mailto:a@example.test"',
                 'src="cid:part1"', "text &amp; more &lt;tags&gt;", "x &lt; y and y &gt; z"):
        assert kept in page


def test_judge_of_this_test_sees_what_it_must():
    assert off_the_list('<svg><a href="https://x/">s</a></svg>') != []
    assert off_the_list('<math><mtext href="https://x/">m</mtext></math>') != []
    assert off_the_list('<p style="cursor:url(https://x/c.svg)">') != []
    assert off_the_list("<style>@import 'x.css';</style>") != []
    assert off_the_list('<img src="https://x/a.png" onerror="x">') != []
    assert off_the_list('<a href="https://x/" target="_blank" rel="noopener noreferrer">l</a>') == []


def one_page(tmp_path, sanitized):
    page = tmp_path / "table.html"
    page.write_text("<!doctype html><meta charset=utf-8><body>" + "\n<hr>\n".join(sanitized))
    return page


def kept_urls(sanitized):
    """The images and the links the sanitized table keeps on purpose (remote images stay a product
    choice: the window blocks them until the reader asks; a bare page loads them)."""
    images, links = set(), set()
    for markup in sanitized:
        # A whole page: html5lib's fragments lose what a table places before itself.
        for element in html5lib.parse(markup, treebuilder="etree", namespaceHTMLElements=False).iter():
            if element.get("src"):
                images.add(element.get("src"))
            if element.get("background"):
                images.add(element.get("background"))
            if element.get("href"):
                links.add(ascii_url(element.get("href")))
            text = (element.get("style") or "") + (element.text or "" if element.tag == "style" else "")
            images.update(re.findall(r'url\(\s*"([^"]*)"', text))
    return images, links


def ascii_url(url):
    """The URL as a browser asks for it: characters outside ASCII percent-encoded."""
    return "".join(c if ord(c) < 0x80 else "".join(f"%{b:02X}" for b in c.encode()) for c in url)


def host_of(url):
    found = re.match(r"https?://([^/:]+)", url)
    return found.group(1) if found else None


def assert_only_kept(requests, windows, sanitized):
    """Every request is an image the output keeps, or a connection to the host of one of its
    images or links (a browser connects ahead when a link is pressed); every window opened is a
    link the output keeps."""
    images, links = kept_urls(sanitized)
    hosts = {host_of(url) for url in images | links} - {None}
    unexpected = [url for url in requests
                  if url not in images and url.rsplit(":", 1)[0] not in hosts and host_of(url) not in hosts]
    assert unexpected == []
    assert [url for url in windows if url not in links] == []
    # None of the hosts of the refused links and loads is among them.
    assert not hosts & {"track.example", "good.example", "second.example"}
    assert not any(re.search(r"/(m[1-8]|svg-link|fo|desc|tpl|ta|xmp|pt|mask\.svg|[a-z]+\.css)$", url) for url in images | links)


def test_the_table_asks_for_nothing_else_in_chromium(sanitized, tmp_path):
    if not (shutil.which("node") and os.access(CHROMIUM, os.X_OK) and PLAYWRIGHT.is_dir()):
        pytest.skip("node, Debian's chromium and the front-end's playwright-core are needed")
    judge = subprocess.run(["node", str(ROOT / "tests" / "browser" / "judge_page.mjs"), str(PLAYWRIGHT),
                            str(one_page(tmp_path, sanitized))], capture_output=True, text=True, timeout=600)
    assert judge.returncode == 0, judge.stderr
    report = json.loads(judge.stdout)
    assert report["dialogs"] == []
    assert report["navigations"] == ["http://127.0.0.1:9/mail.html"]
    # A window a followed link opens asks for its document; everything else the page asks for.
    windows = [r["url"] for r in report["requests"] if r["popup"] and r["type"] == "document"]
    asked = [r for r in report["requests"] if not (r["popup"] and r["type"] == "document")]
    assert [r for r in asked if r["type"] != "image"] == []
    assert_only_kept([r["url"] for r in asked], windows, sanitized)


def test_the_table_asks_for_nothing_else_in_webkitgtk(sanitized, tmp_path):
    if not shutil.which("xvfb-run"):
        pytest.skip("xvfb-run is needed")
    judge = subprocess.run(["xvfb-run", "-a", "/usr/bin/python3", str(ROOT / "tests" / "browser" / "webkit_judge.py"),
                            str(one_page(tmp_path, sanitized))], capture_output=True, text=True, timeout=300)
    if judge.returncode != 0 and "WebKit2" in judge.stderr and "require_version" in judge.stderr:
        pytest.skip("WebKitGTK's introspection data is needed")
    assert judge.returncode == 0, judge.stderr
    report = json.loads(judge.stdout.strip().splitlines()[-1])
    assert report["navigations"] == []
    assert_only_kept(report["requests"], report["windows"], sanitized)
