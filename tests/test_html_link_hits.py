"""Every link the window can click is named in the text view, judged by what the engines draw and
hit: a table of links in boxes of no height (clipped, bordered or not, or not clipped where height
does not apply or padding gives the box room), in text of no size, and a transparent link laid over text. Each is sanitized and
read as text by qel, and loaded in Chromium and WebKitGTK, which say which links a click at points
over their boxes reaches. Every link a click reaches in either engine is named; the links the text
view leaves out are reached in neither; the transparent link that reached every click on the text
before it was sanitized reaches none after. And bidi controls before a link, in a pipe."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

from test_html_mail import alice  # noqa: F401  (a fixture)
from test_html_text_view import driven, html_message, qel_bin, shown_body  # noqa: F401  (qel_bin is a fixture)
from test_send import deliver_to_alice

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "browser"))
import link_hits  # noqa: E402

CHROMIUM = os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium")
OVERLAY = ('<p>Your bank: https://bank.example/login</p><a href="https://evil.example/phish" '
           'style="opacity:0;display:block;width:800px;height:600px;margin-top:-300px">x</a>')
# The same with the faded box inside the link.
OVERLAY_INSIDE = ('<p>Your bank: https://bank.example/login</p><a href="https://evil.example/phish">'
                  '<div style="opacity:0.1;width:800px;height:600px;margin-top:-300px">x</div></a>')
OVERLAYS = [OVERLAY, OVERLAY_INSIDE]

# A page and whether the text view names its link (the URL after "https://").
CASES = [
    ('<div style="height:0;overflow:hidden"><a href="https://h1.example/">clipped block</a></div>', False),
    ('<p style="max-height:0;overflow:hidden;padding:0;border:0"><a href="https://h2.example/">clipped</a></p>', False),
    ('<span style="height:0;overflow:hidden"><a href="https://h3.example/">inline</a></span>', True),
    ('<a href="https://h4.example/" style="max-height:0;overflow:hidden">the link itself</a>', True),
    ('<table><tr><td style="height:0;overflow:hidden"><a href="https://h5.example/">cell</a></td></tr></table>', True),
    ('<div style="height:0;overflow:hidden;padding:10px 0"><a href="https://h6.example/">padded</a></div>', True),
    # A border gives no room: the box clips inside it.
    ('<div style="max-height:0;overflow:hidden;border:8px solid #000"><a href="https://h7.example/">bordered</a></div>',
     False),
    ('<style>.i{display:inline}</style><div class="i" style="height:0;overflow:hidden">'
     '<a href="https://h8.example/">made inline</a></div>', True),
    ('<div style="font-size:0"><a href="https://h9.example/" style="display:inline-block;width:200px;height:40px">'
     'no size</a></div>', False),
    # A link that draws nothing, given a box and laid over text, takes no click.
    ('<p>Your bank: https://bank.example/login<a href="https://h10.example/" style="display:inline-block;width:400px;'
     'height:30px;margin-left:-400px"></a></p>', False),
    ('<style>.g{display:inline-block;width:400px;height:30px;margin-left:-400px}.g b{display:none}</style><p>Sign in '
     'at <a href="https://bank.example/login">your bank</a><a class="g" href="https://h11.example/"><b>x</b></a></p>',
     False),
    (OVERLAY, False),
    (OVERLAY_INSIDE, False),
]


def engines():
    found = {}
    if os.access(CHROMIUM, os.X_OK):
        found["chromium"] = lambda pages: link_hits.chromium_hits(pages, CHROMIUM)
    if shutil.which("xvfb-run"):
        def webkit(pages, folder=None):
            with open(pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"link-hits-{os.getpid()}.json", "w") as out:
                json.dump(pages, out)
            judge = subprocess.run(["xvfb-run", "-a", "/usr/bin/python3", "-W", "ignore",
                                    str(ROOT / "tests" / "browser" / "link_hits.py"), out.name],
                                   capture_output=True, text=True, timeout=300)
            os.unlink(out.name)
            if judge.returncode != 0 and "require_version" in judge.stderr:
                pytest.skip("WebKitGTK's introspection data is needed")
            assert judge.returncode == 0, judge.stderr
            return json.loads(judge.stdout.strip().splitlines()[-1])
        found["webkitgtk"] = webkit
    return found


@pytest.mark.parametrize("engine", ["chromium", "webkitgtk"])
def test_every_link_a_click_reaches_is_named(qel_bin, engine):
    probe = engines().get(engine)
    if probe is None:
        pytest.skip(f"{engine} is not here")
    views = driven(qel_bin, [html for html, _ in CASES])
    sanitized = [view["html"] for view in views]
    hits = probe(sanitized)
    for (html, named), view, hit in zip(CASES, views, hits):
        links = [href for href in ("https://h%d.example/" % i for i in range(1, 12)) if href in html]
        for href in links:
            assert (href in view["text"]) == named, (html, view["text"])
        # A click the window takes goes to a link the text names; what the text leaves out, no click reaches.
        assert [href for href in hit["hits"] if href not in view["text"]] == [], (engine, html, view["text"])
        if not named:
            assert [href for href in hit["hits"] if href in links] == [], (engine, html)
    # The transparent link took the clicks on the bank's text; sanitized, it keeps its text and goes nowhere.
    assert [found["over_text"] for found in probe(OVERLAYS)] == [["https://evil.example/phish"]] * len(OVERLAYS)
    for overlay, found in zip(views[-len(OVERLAYS):], hits[-len(OVERLAYS):]):
        assert "evil.example" not in overlay["html"] and found["over_text"] == [None]
        assert overlay["text"].startswith("Your bank: https://bank.example/login") and "evil" not in overlay["text"]


def test_bidi_controls_before_a_link_are_closed_before_its_url_in_a_pipe(alice, test_servers):
    url = "https://evil.example/moc.knab//:sptth"
    body = (f'<p>\u202eTo your bank: <a href="{url}">Click</a></p>'
            f'<p>\u2067Or <b>\u202bhere <a href="{url}">{url}</a></b> now</p>')
    uid = deliver_to_alice(test_servers, html_message(f"Bidi {time.time_ns()}", body))
    for env in ({"NO_COLOR": "1"}, {"NO_COLOR": None}):
        read = alice.run("read", str(uid), env=env)
        assert read.returncode == 0, read.stderr
        text = read.stdout.split("-" * 80 + "\n", 1)[1]
        assert text == (f"\u202eTo your bank: Click\u202c ({url})\n\n"
                        f"\u2067Or \u202bhere \u202c\u2069{url} now\n"), text
