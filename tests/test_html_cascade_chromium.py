"""The text view against what Chromium draws, on pages of styled markup made by a generator: style
sheets of type, class, id, attribute (data- and empty values among them), combinator and
pseudo-class rules, rules on the body, @media for the window's width and for print, !important, the
hidden attribute, inline styles, inheritance shown again by a descendant, boxes clipped to no
height, sheet opacity, text moved or indented off the page, markup with and without white space
between elements, and links that draw nothing or an invisible glyph laid over text. Each page is
sanitized and read as text by qel, and three readings are compared: the words the text view
prints, those Chromium draws from the sanitized page (in a frame as wide as the window's), and
those it draws from the original. The first two are the same words on every page (the window
draws what qel resolved), the original's on all but a few, and every link a click reaches in
Chromium is named in the text. Sanitizing the sanitized page changes nothing."""
import json
import os
import pathlib
import random
import re
import sys

import pytest

from test_html_text_view import driven, qel_bin  # noqa: F401  (qel_bin is a fixture)

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "browser"))
import link_hits  # noqa: E402

CHROMIUM = os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium")
SCREEN_WIDTH = 870  # the frame a message is shown in, as the cascade's @media reads it

DECLARATIONS = ["display:none", "display:block", "display:inline", "display:inline-block", "visibility:hidden",
                "visibility:visible", "font-size:0", "font-size:14px", "font-size:1.5em", "max-height:0;overflow:hidden",
                "height:0;overflow:hidden", "height:auto", "max-height:none", "padding:0", "overflow:visible",
                "opacity:0", "opacity:0.5", "display:block flow", "visibility:initial",
                "position:absolute;left:-9999px", "display:block;text-indent:-9999px;white-space:nowrap"]
# Not generated: padding on a box clipped to no height, which shows a strip of its first line (the text
# view shows what such a box holds: it does not lay out lines).
CLASSES = ["a", "b", "pre", "col"]
IDS = ["x", "y"]
BOX = "display:inline-block;width:300px;height:24px;margin-left:-300px"
# What a link laid over text may hold and draw nothing a reader sees.
INVISIBLE = ["", "<br>", "&nbsp;", "&#x61c;", "&#xfff9;", '<span style="color:transparent">x</span>',
             '<img alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="1" height="1">']


class Page:
    def __init__(self, rng):
        self.rng = rng
        self.space = rng.choice([" ", " ", ""])  # words of elements set apart by white space, or not
        self.words = 0
        self.links = 0

    def word(self):
        self.words += 1
        return f"w{self.words}"

    def declaration(self):
        text = self.rng.choice(DECLARATIONS)
        if self.rng.random() < 0.2:
            text = ";".join(part + "!important" for part in text.split(";"))
        return text

    def compound(self):
        rng = self.rng
        kind = rng.random()
        if kind < 0.25:
            base = rng.choice(["div", "p", "span", "b", "td", "li"])
        elif kind < 0.75:
            base = "." + rng.choice(CLASSES)
        elif kind < 0.85:
            base = "#" + rng.choice(IDS)
        else:
            base = rng.choice(["[title]", '[title="t"]', "[hidden]", "[data-x]", '[data-x="1"]', '[title=""]'])
        extra = rng.random()
        if extra < 0.1:
            base += ":first-child"
        elif extra < 0.15:
            base += ":not(." + rng.choice(CLASSES) + ")"
        elif extra < 0.2:
            base += ":nth-child(2n+1)"
        return base

    def selector(self):
        parts = [self.compound()]
        for _ in range(self.rng.choice([0, 0, 1, 1, 2])):
            parts.append(self.rng.choice([" ", " > ", " + ", " ~ "]))
            parts.append(self.compound())
        if self.rng.random() < 0.15:
            parts.insert(0, self.rng.choice(["body ", ":root "]))
        if self.rng.random() < 0.03:
            return "body"
        return "".join(parts)

    def sheet(self):
        rules = []
        for _ in range(self.rng.randint(1, 6)):
            rule = self.selector() + "{" + ";".join(self.declaration() for _ in range(self.rng.randint(1, 2))) + "}"
            media = self.rng.random()
            if media < 0.15:
                rule = "@media (max-width:600px){" + rule + "}"
            elif media < 0.3:
                rule = "@media screen and (min-width:600px){" + rule + "}"
            elif media < 0.35:
                rule = "@media print{" + rule + "}"
            rules.append(rule)
        return "<style>" + "".join(rules) + "</style>"

    def attributes(self):
        rng = self.rng
        out = ""
        if rng.random() < 0.5:
            out += ' class="' + " ".join(rng.sample(CLASSES, rng.randint(1, 2))) + '"'
        if rng.random() < 0.1:
            out += f' id="{rng.choice(IDS)}"'
        if rng.random() < 0.1:
            out += rng.choice([' title="t"', ' title=""'])
        if rng.random() < 0.1:
            out += rng.choice([" data-x", ' data-x="1"'])
        if rng.random() < 0.08:
            out += " hidden"
        if rng.random() < 0.3:
            out += ' style="' + ";".join(self.declaration() for _ in range(rng.randint(1, 2))) + '"'
        return out

    def link(self, depth):
        self.links += 1
        href = f"https://l{self.links}.example/"
        if self.rng.random() < 0.3:
            inside = self.rng.choice(INVISIBLE + ['<span style="display:none">' + self.word() + "</span>"])
            return f'<a href="{href}" style="{BOX}">{inside}</a>'
        return f'<a href="{href}"{self.attributes()}>{self.content(depth + 1)}</a>'

    def element(self, depth):
        rng = self.rng
        if depth < 3 and rng.random() < 0.15:
            return self.link(depth)
        tag = rng.choice(["div", "p", "span", "b", "blockquote", "ul", "table"])
        if tag == "ul":
            items = "".join(f"<li{self.attributes()}>{self.content(depth + 1)}</li>" for _ in range(rng.randint(1, 3)))
            return f"<ul{self.attributes()}>{items}</ul>"
        if tag == "table":
            cells = "".join(f"<td{self.attributes()}>{self.content(depth + 1)}</td>" for _ in range(rng.randint(1, 3)))
            return f"<table{self.attributes()}><tr>{cells}</tr></table>"
        return f"<{tag}{self.attributes()}>{self.content(depth + 1)}</{tag}>"

    def content(self, depth):
        parts = []
        for _ in range(self.rng.randint(1, 3)):
            if depth < 4 and self.rng.random() < 0.5:
                parts.append(self.element(depth))
            else:
                parts.append(self.space + self.word() + self.space)
        return "".join(parts)

    def build(self):
        body = "".join(self.element(0) for _ in range(self.rng.randint(2, 5)))
        sheet = self.sheet()
        return body + sheet if self.rng.random() < 0.2 else sheet + body


DRAWN = """
function drawnWords(doc) {
  const win = doc.defaultView;
  const clipped = (el, r) => {
    let opacity = 1;
    for (let e = el; e && e !== doc.body; e = e.parentElement) {
      const s = win.getComputedStyle(e);
      opacity *= parseFloat(s.opacity);
      // Overflow clips a box of its own (never an inline element's).
      if (s.display === 'inline' || (s.overflowX === 'visible' && s.overflowY === 'visible')) continue;
      const b = e.getBoundingClientRect();
      const left = b.left + e.clientLeft, top = b.top + e.clientTop;
      const right = left + e.clientWidth, bottom = top + e.clientHeight;
      // Drawn where at least half of the word shows (a cell's own pixel of padding shows none of it).
      if (Math.min(r.right, right) - Math.max(r.left, left) < r.width / 2 ||
          Math.min(r.bottom, bottom) - Math.max(r.top, top) < r.height / 2) return true;
    }
    return opacity <= 0;
  };
  const words = new Set();
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.closest('style')) continue;
    if (win.getComputedStyle(el).visibility !== 'visible') continue;
    const re = /w[0-9]+/g;
    let m;
    while ((m = re.exec(node.data))) {
      const range = doc.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      for (const r of range.getClientRects()) {
        // Off the page to the left or above, nobody sees it.
        if (r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && !clipped(el, r)) { words.add(m[0]); break; }
      }
    }
  }
  return [...words];
}
"""


def chromium_view(pages):
    """For each page: the words Chromium draws and the links a click reaches."""
    page = ("<!DOCTYPE html><html><body style='margin:0'><script>" + link_hits.PROBE + DRAWN +
            "const PAGES = " + json.dumps(pages).replace("</", "<\\/") + ";\n"
            "for (const html of PAGES) {\n"
            "  const frame = document.createElement('iframe');\n"
            f"  frame.style = 'position:absolute;left:0;top:0;width:{SCREEN_WIDTH}px;height:1000px;border:0';\n"
            "  frame.srcdoc = '<!DOCTYPE html><html><head><meta charset=utf-8></head><body>' + html + '</body></html>';\n"
            "  document.body.append(frame);\n"
            "}\n"
            "window.addEventListener('load', () => {\n"
            "  const found = [...document.querySelectorAll('iframe')].map((f) => ({\n"
            "    ...probe(f.contentDocument), words: drawnWords(f.contentDocument)}));\n"
            "  const out = document.createElement('pre');\n"
            "  out.id = 'judge';\n"
            "  out.textContent = JSON.stringify(found);\n"
            "  document.body.append(out);\n"
            "});\n"
            "</script></body></html>")
    return link_hits.chromium_judged(page, CHROMIUM)


def test_the_text_view_prints_the_words_chromium_draws_and_names_every_link_it_hits(qel_bin):
    if not os.access(CHROMIUM, os.X_OK):
        pytest.skip("Chromium is not here")
    rng = random.Random(82)
    pages = [Page(rng).build() for _ in range(300)]
    views = driven(qel_bin, pages)
    drawn = chromium_view([view["html"] for view in views])
    original = chromium_view(pages)
    again = driven(qel_bin, [view["html"] for view in views])
    failures = []
    differ = []
    for page, view, seen, first, twice in zip(pages, views, drawn, original, again):
        text = view["text"]
        printed = set(re.findall(r"w[0-9]+", text))
        if printed != set(seen["words"]):
            failures.append(f"{page}\n  printed only: {sorted(printed - set(seen['words']))}"
                            f"\n  drawn only: {sorted(set(seen['words']) - printed)}")
        if printed != set(first["words"]):
            differ.append(f"{page}\n  printed only: {sorted(printed - set(first['words']))}"
                          f"\n  drawn from the original only: {sorted(set(first['words']) - printed)}")
        missing = [href for href in seen["hits"] if href not in text]
        if missing:
            failures.append(f"{page}\n  links hit but not named: {missing}\n  text: {text!r}")
        if twice["html"] != view["html"]:
            failures.append(f"{page}\n  sanitized twice: {twice['html']!r}\n  once: {view['html']!r}")
    assert failures == [], f"{len(failures)} of {len(pages)} pages:\n" + "\n".join(failures[:10])
    # The original differs where qel reads it otherwise than Chromium: a block indented off the page
    # is hidden whole, lines after its first and blocks after one inside it too; selectors read in
    # document order (:last-child and the like) are taken only where they show.
    assert len(differ) <= len(pages) // 10, f"{len(differ)} of {len(pages)} pages:\n" + "\n".join(differ[:10])
