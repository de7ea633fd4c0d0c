"""The trees WebKitGTK (the window's engine) builds from HTML documents, read with its own parser
(DOMParser, which builds a document as a page load does), written as tree_judge.mjs writes
Chromium's: a JSON array with, for each document, its body as nested elements and text.
   xvfb-run python3 webkit_tree.py <documents.json>"""
import json
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
documents = json.loads(pathlib.Path(sys.argv[1]).read_text())
# The writer of tree_judge.mjs, run here over the same documents.
judge = (HERE / "tree_judge.mjs").read_text()
writer = judge[judge.index("const write = "):judge.index("return docs.map")]
SCRIPT = ("(() => { const docs = " + json.dumps(documents) + ";\n" + writer +
          "return JSON.stringify(docs.map((html) => write(new DOMParser().parseFromString("
          "'<!DOCTYPE html><body>' + html, 'text/html').body))); })()")

view = WebKit2.WebView()
window = Gtk.OffscreenWindow()
window.add(view)
window.show_all()
result = {"trees": None}


def done(_view, task):
    value = view.run_javascript_finish(task).get_js_value()
    result["trees"] = value.to_string()
    Gtk.main_quit()


def loaded(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        view.run_javascript(SCRIPT, None, done)


view.connect("load-changed", loaded)
view.load_html("<!DOCTYPE html><body>", "http://127.0.0.1:9/")
GLib.timeout_add(60000, Gtk.main_quit)
Gtk.main()
if result["trees"] is None:
    sys.exit("WebKitGTK gave no trees")
print(result["trees"])
