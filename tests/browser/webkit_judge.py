"""Opens an HTML file in WebKitGTK (the window's engine) as a bare page: scripts allowed, no
content security policy, no second layer. Every request goes through a proxy on the loopback
interface that counts it and answers nothing; the page is clicked everywhere a reader could click
(links, image-map areas, images); what was asked for, every navigation and every new window are
printed as JSON: {"requests": [...], "navigations": [...], "windows": [...]}.
   xvfb-run python3 webkit_judge.py <file.html>"""
import http.server
import json
import socketserver
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = "http://127.0.0.1:9/mail.html"
report = {"requests": [], "navigations": [], "windows": []}


class Counter(http.server.BaseHTTPRequestHandler):
    def answer(self):
        report["requests"].append(self.path)
        self.send_response(204)
        self.end_headers()

    do_GET = do_POST = do_HEAD = do_CONNECT = answer

    def log_message(self, *args):
        pass


proxy = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Counter)
threading.Thread(target=proxy.serve_forever, daemon=True).start()

html = open(sys.argv[1], encoding="utf-8").read()
context = WebKit2.WebContext.get_default()
manager = context.get_website_data_manager()
manager.set_network_proxy_settings(
    WebKit2.NetworkProxyMode.CUSTOM,
    WebKit2.NetworkProxySettings.new(f"http://127.0.0.1:{proxy.server_address[1]}", []))
view = WebKit2.WebView.new_with_context(context)
settings = view.get_settings()
settings.set_enable_javascript(True)
settings.set_auto_load_images(True)


def on_resource(_view, _resource, request):
    uri = request.get_uri()
    if uri != PAGE:
        report["requests"].append(uri)


def on_policy(_view, decision, kind):
    if kind in (WebKit2.PolicyDecisionType.NAVIGATION_ACTION, WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION):
        uri = decision.get_navigation_action().get_request().get_uri()
        if uri != PAGE:
            (report["windows"] if kind == WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION else report["navigations"]).append(uri)
            decision.ignore()
            return True
    return False


view.connect("resource-load-started", on_resource)
view.connect("decide-policy", on_policy)
view.connect("create", lambda *_: None)
window = Gtk.OffscreenWindow()
window.add(view)
window.show_all()

CLICK = """for (const el of document.querySelectorAll('a, area, img, *[href]')) {
  for (const type of ['mousedown', 'mouseup', 'click'])
    el.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, view: window}));
} 'done'"""


def finish():
    print(json.dumps(report))
    Gtk.main_quit()
    return False


def loaded(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        view.run_javascript(CLICK, None, lambda *_: GLib.timeout_add(1500, finish))


view.connect("load-changed", loaded)
view.load_html(html, PAGE)
GLib.timeout_add(30000, finish)
Gtk.main()
