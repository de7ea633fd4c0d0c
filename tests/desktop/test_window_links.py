"""Links in an HTML message, clicked with the real pointer in the real window: web and mail links
reach the opener (case-insensitive schemes), other schemes do not, an anchor scrolls to its
target, the page's own "#action:connect" opens the account wizard, and hovering shows where a
link goes. The message frame stays script-less throughout."""
import time

import pytest

from nuvra_harness import FakeQel, Nuvra, mailbox_rules, needs_window, open_message

pytestmark = needs_window

LINKS = """<p><a id="web" href="https://example.org/a?x=1">web link</a></p>
<p><a id="upper" href="HTTPS://EXAMPLE.ORG/Upper">upper-case scheme</a></p>
<p><a id="mail" href="mailto:bob@example.org?subject=Hi">mail link</a></p>
<p><a id="relative" href="//example.net/path?q=1">protocol-relative link</a></p>
<p><a id="ftp" href="ftp://example.org/file">ftp link</a></p>
<p><a id="connect" href="#action:connect" style="display:inline-block;padding:8px 14px">+ Connect Email Account</a></p>
<p><a id="jump" href="#far">jump to the end</a></p>
<div style="height:2500px">spacer</div>
<h2 id="far">Far section</h2>"""

HREF = {"web": "https://example.org/a?x=1", "upper": "https://example.org/Upper",
        "mail": "mailto:bob@example.org?subject=Hi", "relative": "https://example.net/path?q=1"}


@pytest.fixture
def window(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({1: ("Sam Sender", "sam@example.org", "Links", LINKS)}))
    nuvra = Nuvra(tmp_path, fake)
    yield nuvra
    nuvra.close()


def reveal(nuvra, selector):
    """Scrolls a frame element to the middle of the view and returns its window coordinates. A
    turn of the wheel first, as a user scrolls: the timeline stops following its newest message."""
    x, y = nuvra.page_point("[data-testid=timeline]")
    nuvra.move(x, y)
    nuvra.xdotool("click", "5")
    nuvra.wait_for("""const el = document.querySelector('iframe')?.contentDocument?.querySelector(args.s);
                      el?.scrollIntoView({block: 'center'});
                      return !!el;""", what=selector, s=selector)
    # The wheel's scroll can still be gliding: the point is taken once it holds still.
    point = nuvra.frame_point(selector)
    for _ in range(50):
        time.sleep(0.15)
        now = nuvra.frame_point(selector)
        if now == point:
            break
        point = now
    return point


def test_links_in_a_message_work_with_the_real_pointer(window):
    open_message(window)
    assert window.js("return document.querySelector('iframe').getAttribute('sandbox')") == "allow-same-origin"

    # hovering shows the target
    x, y = reveal(window, "#web")
    window.move(x, y)
    window.wait_for("return document.querySelector('.link-pill')?.innerText === args.h", h=HREF["web"],
                    what="the hover preview")

    # a link without a scheme ("//host/path") is a web link, shown and opened as such
    x, y = reveal(window, "#relative")
    window.move(x, y)
    window.wait_for("return document.querySelector('.link-pill')?.innerText === args.h", h=HREF["relative"],
                    what="the protocol-relative link's preview")

    # web and mail links go to the opener, one argument each; a scheme outside the list does not
    for name in ("web", "upper", "ftp", "relative", "mail"):
        x, y = reveal(window, "#" + name)
        window.click(x, y)
    window.wait_until(lambda: [HREF["mail"]] in window.opened(), what="the mail link at the opener")
    assert window.opened() == [[HREF["web"]], [HREF["upper"]], [HREF["relative"]], [HREF["mail"]]]
    assert "Blocked untrusted URL scheme: ftp://example.org/file" in window.log_text()

    # an anchor scrolls the message to its target
    x, y = reveal(window, "#jump")
    window.click(x, y)
    window.wait_for("""
        const f = document.querySelector('iframe');
        const top = f.getBoundingClientRect().top + f.contentDocument.querySelector('#far').getBoundingClientRect().top;
        return top >= 0 && top < window.innerHeight;""", what="the anchor's target in view")

    # the page's own action link opens the account wizard
    x, y = reveal(window, "#connect")
    window.click(x, y)
    window.wait_for("return document.querySelector('[role=dialog][aria-label=\"Account wizard\"]') !== null",
                    what="the account wizard")
    # nothing navigated: the page and its frame are where they were
    assert window.js("return location.href") == "nuvra://localhost/index.html"
    assert window.js("return document.querySelector('iframe').contentDocument.querySelector('#web') !== null")
    assert len(window.opened()) == 4
