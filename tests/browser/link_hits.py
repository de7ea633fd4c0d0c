"""Which links of a page an engine draws where a click lands on them. Every page is loaded in a
frame of its own (1000 x 1000 pixels) of one bare page; in each, every link is probed at points
spread over each of its boxes and those of what it holds, and it counts as hit when the element a
click there reaches lies in that link. What a click at the middle of each paragraph reaches is
reported too, to find a link laid over text. Printed as JSON, a list with one entry per page:
{"hits": [href, ...], "over_text": [href or null, ...]}.
   Chromium: chromium_hits(pages) in a test; WebKitGTK (the window's engine):
   xvfb-run python3 link_hits.py <pages.json>"""
import html
import json
import os
import re
import subprocess
import sys
import tempfile

PROBE = """
function probe(doc) {
  const linkAt = (x, y) => {
    const at = doc.elementFromPoint(x, y);
    const link = at && at.closest ? at.closest('a[href], area[href]') : null;
    return link;
  };
  const hits = [];
  for (const link of doc.querySelectorAll('a[href]')) {
    let hit = false;
    for (const el of [link, ...link.querySelectorAll('*')]) {
      for (const r of el.getClientRects()) {
        if (r.width <= 0 || r.height <= 0) continue;
        for (const fx of [0.1, 0.5, 0.9]) for (const fy of [0.1, 0.5, 0.9])
          if (linkAt(r.left + r.width * fx, r.top + r.height * fy) === link) hit = true;
      }
    }
    if (hit) hits.push(link.getAttribute('href'));
  }
  const overText = [...doc.querySelectorAll('p')].map((p) => {
    const r = p.getBoundingClientRect();
    const link = linkAt(r.left + 20, r.top + r.height / 2);
    return link ? link.getAttribute('href') : null;
  });
  return {hits, over_text: overText};
}
"""


def page_of(pages):
    """One page that frames every page and, once all are loaded, writes what was found into a
    <pre id="judge"> and into the title."""
    return ("<!DOCTYPE html><html><body style='margin:0'><script>" + PROBE +
            "const PAGES = " + json.dumps(pages).replace("</", "<\\/") + ";\n"
            "for (const html of PAGES) {\n"
            "  const frame = document.createElement('iframe');\n"
            "  frame.style = 'position:absolute;left:0;top:0;width:1000px;height:1000px;border:0';\n"
            "  frame.srcdoc = html;\n"
            "  document.body.append(frame);\n"
            "}\n"
            "window.addEventListener('load', () => {\n"
            "  const found = [...document.querySelectorAll('iframe')].map((f) => probe(f.contentDocument));\n"
            "  const out = document.createElement('pre');\n"
            "  out.id = 'judge';\n"
            "  out.textContent = JSON.stringify(found);\n"
            "  document.body.append(out);\n"
            "  document.title = 'judged';\n"
            "});\n"
            "</script></body></html>")


def chromium_judged(page, chromium):
    """Loads a page in headless Chromium and gives back the JSON its script wrote into <pre id="judge">."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.html")
        with open(path, "w", encoding="utf-8") as out:
            out.write(page)
        dumped = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--disable-background-networking", "--proxy-server=127.0.0.1:9",
                                 "--window-size=1000,1000", "--virtual-time-budget=5000", "--dump-dom",
                                 "file://" + path], capture_output=True, text=True, timeout=300)
    found = re.search(r'<pre id="judge">(.*?)</pre>', dumped.stdout, flags=re.S)
    assert found, dumped.stderr[-2000:]
    return json.loads(html.unescape(found.group(1)))


def chromium_hits(pages, chromium):
    return chromium_judged(page_of(pages), chromium)


def webkit_main(pages_file):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    pages = json.load(open(pages_file, encoding="utf-8"))
    view = WebKit2.WebView()
    view.get_settings().set_enable_javascript(True)
    window = Gtk.OffscreenWindow()
    window.set_default_size(1000, 1000)
    window.add(view)
    window.show_all()

    def answered(_view, result):
        value = view.run_javascript_finish(result).get_js_value().to_string()
        if value:
            print(value)
            Gtk.main_quit()
        else:
            GLib.timeout_add(200, poll)

    def poll():
        view.run_javascript("document.title === 'judged' ? document.getElementById('judge').textContent : ''",
                            None, answered)
        return False

    view.connect("load-changed", lambda _v, event: GLib.timeout_add(200, poll) if event == WebKit2.LoadEvent.FINISHED else None)
    view.load_html(page_of(pages), "http://127.0.0.1:9/")
    GLib.timeout_add(60000, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    webkit_main(sys.argv[1])
