#!/usr/bin/python3
"""Clicks in the real Nuvra window under Xvfb, beside a static page's click in the same window.

  bench/click_window.py [--nuvra build/nuvra] [--rounds 8] [--baseline OTHER_NUVRA]

Each round starts Nuvra (and, with --baseline, another nuvra program, in turns) on the stand-in
qel of the window tests (tests/desktop/fake_qel.py: an Inbox of 30 senders and an Archive of 20,
six messages each; every answer is a Python process, as slow as a short run of qel) and clicks with
the real pointer (xdotool). Each click is timed in the page, from the moment the page handles the
click (the first capturing listener) to the first animation frame whose callbacks find its result
(taken when that callback runs):

  static       a row of a static list laid over the window (plain DOM, no framework): its name in
               the pane beside it; the floor of a click in this web view
  sender seen  a sender opened before (after another one): its conversation
  folder seen  back to the Inbox after the Archive: the Inbox's list

Prints every round and the medians and means, with the load average. Not a test: timings on a shared machine
only compare within one run.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "desktop"))
sys.path.insert(0, str(ROOT / "tests"))
import nuvra_harness  # noqa: E402
from nuvra_harness import FakeQel, Nuvra, mailbox_rules  # noqa: E402

# The static list: plain rows over the whole window; a click writes the row's name beside it.
STATIC = """
  const host = document.createElement('div');
  host.id = 'static-bench';
  host.style.cssText = 'position:fixed;inset:0;z-index:99999;display:flex;background:#fff;font:14px system-ui';
  host.innerHTML = '<div id="sb-list" style="width:320px;overflow:auto">' + args.names.map((n) =>
    '<div class="sb-row" style="padding:8px 12px;border-bottom:1px solid #eee;cursor:pointer">' + n + '</div>').join('') +
    '</div><div id="sb-pane" style="flex:1;padding:16px"></div>';
  host.querySelector('#sb-list').addEventListener('click', (e) => {
    const row = e.target.closest('.sb-row');
    if (row) host.querySelector('#sb-pane').innerHTML = '<h2>' + row.textContent + '</h2>';
  });
  document.body.appendChild(host);
  return true;"""

# Arms the timer: the click's event time, then every frame until `done` holds.
ARM = """
  window.__lat = null;
  window.__clickAt = null;
  // WebKitGTK stamps events with the X server's time, not the page's clock: the click counts from
  // the moment the page handles it.
  document.addEventListener('click', () => { window.__clickAt ??= performance.now(); }, { capture: true, once: true });
  // eslint-disable-next-line no-new-func
  const done = new Function('arg', args.done);
  const limit = performance.now() + 20000;
  // The time is taken in the frame's callback (a frame's own time stamp can be older than a click
  // handled in it).
  const frame = () => {
    const now = performance.now();
    if (window.__clickAt !== null && done(args.arg)) window.__lat = now - window.__clickAt;
    else if (now < limit) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;"""

CONVERSATION = """const h = document.querySelector('.conv-name-text, .conv-name');
  return !!h && h.textContent.includes(arg) && document.querySelectorAll('[data-testid=email-card]').length > 0;"""
LIST_OF = """const first = document.querySelector('[data-testid=sender-card] .sc-name');
  const folder = document.querySelector('[data-menu-trigger=folder]')?.textContent ?? '';
  return !!first && first.textContent.startsWith(arg[0]) && folder.includes(arg[1]);"""
STATIC_DONE = "return document.querySelector('#sb-pane h2')?.textContent === arg;"


def rules():
    inbox, archive = {}, {}
    for i in range(30):
        for k in range(6):
            inbox[1000 + i * 10 + k] = (f"Person {i:02d}", f"person{i}@x.example", f"Subject {i}.{k}", "<p>text</p>")
    for i in range(20):
        for k in range(6):
            archive[5000 + i * 10 + k] = (f"Archived {i:02d}", f"archived{i}@x.example", f"Old {i}.{k}", "<p>old</p>")
    return mailbox_rules(inbox, {"Archive": archive})


def timed_click(nuvra, point, done, arg):
    nuvra.js(ARM, done=done, arg=arg)
    nuvra.click(*point)
    try:
        return nuvra.wait_for("return window.__lat", what="the click's result", timeout=30)
    except AssertionError:
        print("no result:", nuvra.js("return [window.__clickAt, document.querySelector('.conv-name-text, .conv-name')?.textContent,"
                                     " document.activeElement?.outerHTML?.slice(0, 200)]"), point, arg, flush=True)
        raise


def card_point(nuvra, name):
    return nuvra.wait_for("""
        const card = [...document.querySelectorAll('[data-testid=sender-card]')].find((c) => c.innerText.includes(args.n));
        card?.scrollIntoView({ block: 'center', behavior: 'instant' });
        const r = card?.getBoundingClientRect();
        return r ? [Math.round(r.left + 60), Math.round(r.top + r.height / 2)] : null;""", what=name, n=name)


def menu_item_point(nuvra, text):
    return nuvra.wait_for("""
        const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === args.f);
        const r = item?.getBoundingClientRect();
        return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""", what=text, f=text)


def settle(nuvra, seconds=1.5):
    nuvra.wait_for("return !document.querySelector('[aria-label=\"Sync active folder\"]')?.disabled || null",
                   what="the sync done")
    nuvra.js("return new Promise((r) => setTimeout(() => r(true), args.ms))", ms=int(seconds * 1000))


def measure_static(nuvra):
    names = [f"Person {i:02d}" for i in range(30)]
    nuvra.js(STATIC, names=names)
    point = nuvra.page_point("#static-bench .sb-row:nth-child(4)")
    t = timed_click(nuvra, point, STATIC_DONE, "Person 03")
    nuvra.js("document.getElementById('static-bench').remove(); return true;")
    return t


def measure_page(nuvra):
    r = {}
    nuvra.wait_for("return document.querySelectorAll('[data-testid=sender-card]').length >= 30 || null", what="the list")
    settle(nuvra)
    timed_click(nuvra, card_point(nuvra, "Person 03"), CONVERSATION, "Person 03")
    settle(nuvra, 0.5)
    timed_click(nuvra, card_point(nuvra, "Person 05"), CONVERSATION, "Person 05")
    settle(nuvra, 0.5)
    r["sender seen"] = timed_click(nuvra, card_point(nuvra, "Person 03"), CONVERSATION, "Person 03")
    settle(nuvra, 0.5)
    nuvra.click(*nuvra.page_point("[data-menu-trigger=folder]"))
    timed_click(nuvra, menu_item_point(nuvra, "Archive"), LIST_OF, ["Archived", "Archive"])
    settle(nuvra)
    nuvra.click(*nuvra.page_point("[data-menu-trigger=folder]"))
    r["folder seen"] = timed_click(nuvra, menu_item_point(nuvra, "Inbox"), LIST_OF, ["Person", "Inbox"])
    return r


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def alternate_rounds(programs, rounds, qel_rules, measure, turn=1, prefix="nuvra-bench-"):
    """Runs `rounds` counted rounds (one more warms up) of every (name, program): each starts
    that nuvra on a stand-in qel answering `qel_rules()` and takes `measure(nuvra, round_no)`, a
    dict of times; the program that starts a round turns every `turn` rounds. Prints each round;
    returns the counted times by "<name> <what>"."""
    work = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    samples = {}
    try:
        for round_no in range(rounds + 1):
            order = programs if round_no // turn % 2 == 0 else list(reversed(programs))
            line = [f"round {round_no}:"]
            for name, program in order:
                home = work / f"{name}-{round_no}"
                home.mkdir()
                nuvra = Nuvra(home, FakeQel(home / "fake-qel", qel_rules()), program=program)
                try:
                    found = measure(nuvra, round_no)
                finally:
                    nuvra.close()
                for k, v in found.items():
                    line.append(f"{name} {k} {v:.0f}")
                    if round_no > 0:
                        samples.setdefault(f"{name} {k}", []).append(v)
            print(", ".join(line), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return samples


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nuvra", default=str(ROOT / "build" / "nuvra"))
    ap.add_argument("--rounds", type=int, default=8, help="counted rounds (one more warms up); a multiple of 4 gives each program each place")
    ap.add_argument("--baseline", help="another nuvra program measured in the same rounds")
    args = ap.parse_args()
    programs = [("page", str(pathlib.Path(args.nuvra).resolve()))]
    if args.baseline:
        programs.append(("baseline", str(pathlib.Path(args.baseline).resolve())))
    print(f"click latency in the real window; load average {load()}", flush=True)

    def measure(nuvra, round_no):
        # The static click is timed before the page's clicks in even rounds and after them in odd
        # ones (it costs more after them, with more drawn under it).
        found = {}
        if round_no % 2 == 1:
            found.update(measure_page(nuvra))
            found["static"] = measure_static(nuvra)
        else:
            nuvra.wait_for("return document.querySelectorAll('[data-testid=sender-card]').length >= 30 || null", what="the list")
            settle(nuvra)
            found["static"] = measure_static(nuvra)
            found.update(measure_page(nuvra))
        return found

    # Which program starts the round turns every two rounds, so every four rounds each program has
    # had each place with each order.
    samples = alternate_rounds(programs, args.rounds, rules, measure, turn=2, prefix="nuvra-click-window-")
    # The page's clock counts whole ms, so a median of a few ms moves by a whole step between
    # runs; the means are printed beside them.
    print(f"\nmedians and means (ms from the click's event to the frame that shows it; load average {load()}):")
    for name, _ in programs:
        floor = statistics.median(samples[f"{name} static"])
        mean_floor = statistics.mean(samples[f"{name} static"])
        for k in ("static", "sender seen", "folder seen"):
            v = statistics.median(samples[f"{name} {k}"])
            m = statistics.mean(samples[f"{name} {k}"])
            print(f"  {name + ' ' + k:24} {v:7.1f}  ({v / floor:.2f}x its static click)   mean {m:5.2f}  ({m / mean_floor:.2f}x)")


if __name__ == "__main__":
    main()
