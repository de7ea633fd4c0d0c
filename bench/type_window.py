#!/usr/bin/python3
"""Typing into the real Nuvra window under Xvfb, beside a plain text box in the same window.

  bench/type_window.py [--nuvra build/nuvra] [--rounds 6] [--baseline OTHER_NUVRA] [--keys 23]

Each round starts Nuvra (and, with --baseline, another nuvra program, in turns) on the stand-in
qel of the window tests (an Inbox of 30 senders, six messages each) and types the same keys with
the real keyboard (xdotool, 10 ms apart) into:

  plain     a text box laid over the window (a plain <textarea>, no framework): the floor
  reply     the docked reply composer of the first sender's conversation
  wizard    the account wizard's first field

Each is timed in the page, from the first key's keydown to the first animation frame that finds
every key in the field (taken in that frame's callback). Prints every round, then the medians and
means with the load average. Not a test: timings on a shared machine only compare within one run.
"""
import argparse
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "desktop"))
sys.path.insert(0, str(ROOT / "tests"))
from nuvra_harness import mailbox_rules  # noqa: E402
sys.path.insert(0, str(ROOT / "bench"))
from click_window import alternate_rounds, load, settle  # noqa: E402

PLAIN = """
  const box = document.createElement('textarea');
  box.id = 'plain-bench';
  box.style.cssText = 'position:fixed;left:40%;top:20%;width:400px;height:120px;z-index:99999';
  document.body.appendChild(box);
  box.focus();
  return document.activeElement === box;"""

# Arms the timer on the focused field: from the first keydown to the frame that finds `n` keys.
ARM = """
  const field = document.activeElement;
  window.__typed = null;
  let first = null;
  document.addEventListener('keydown', () => { first ??= performance.now(); }, { capture: true });
  const limit = performance.now() + 60000;
  const frame = () => {
    const now = performance.now();
    if (first !== null && field.value.length >= args.n) window.__typed = now - first;
    else if (now < limit) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return field.tagName;"""

TEXT = "Thanks, see you at ten!"


def rules():
    inbox = {}
    for i in range(30):
        for k in range(6):
            inbox[1000 + i * 10 + k] = (f"Person {i:02d}", f"person{i}@x.example", f"Subject {i}.{k}", "<p>text</p>")
    return mailbox_rules(inbox)


def timed_typing(nuvra, keys):
    nuvra.js(ARM, n=len(keys))
    nuvra.xdotool("type", "--delay", "10", keys)
    return nuvra.wait_for("return window.__typed", what="every key in the field", timeout=60)


def measure(nuvra, keys):
    r = {}
    nuvra.wait_for("return document.querySelectorAll('[data-testid=sender-card]').length >= 30 || null", what="the list")
    nuvra.wait_for("return document.querySelector('[data-testid=email-card]') !== null || null", what="the conversation")
    settle(nuvra)
    assert nuvra.js(PLAIN)
    r["plain"] = timed_typing(nuvra, keys)
    nuvra.js("document.getElementById('plain-bench').remove(); return true")

    nuvra.js("document.querySelector('[data-testid=email-card] [aria-label=Reply]')?.click(); return true")
    nuvra.wait_for("const t = document.querySelector('[data-testid=reply-text]'); t?.focus(); return document.activeElement === t || null",
                   what="the reply composer")
    settle(nuvra, 0.5)
    r["reply"] = timed_typing(nuvra, keys)

    nuvra.js("window.dispatchEvent(new Event('nuvra:open-account-setup')); return true")
    nuvra.wait_for("const f = document.querySelector('.wizard input'); f?.focus(); return document.activeElement === f || null",
                   what="the wizard's first field")
    settle(nuvra, 0.5)
    r["wizard"] = timed_typing(nuvra, keys)
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nuvra", default=str(ROOT / "build" / "nuvra"))
    ap.add_argument("--rounds", type=int, default=6)
    ap.add_argument("--baseline", help="another nuvra program measured in the same rounds")
    ap.add_argument("--keys", type=int, default=len(TEXT), help="how many keys to type")
    args = ap.parse_args()
    keys = (TEXT * (args.keys // len(TEXT) + 1))[:args.keys]
    programs = [("page", str(pathlib.Path(args.nuvra).resolve()))]
    if args.baseline:
        programs.append(("baseline", str(pathlib.Path(args.baseline).resolve())))
    print(f"typing {len(keys)} keys in the real window; load average {load()}", flush=True)
    samples = alternate_rounds(programs, args.rounds, rules, lambda nuvra, _: measure(nuvra, keys), prefix="nuvra-type-window-")
    print(f"\nmedians and means (ms from the first key to the frame that shows the last; load average {load()}):")
    for name, _ in programs:
        floor = statistics.median(samples[f"{name} plain"])
        for k in ("plain", "reply", "wizard"):
            v = statistics.median(samples[f"{name} {k}"])
            m = statistics.mean(samples[f"{name} {k}"])
            print(f"  {name + ' ' + k:18} {v:7.1f}  ({v / floor:.2f}x its plain box)   mean {m:6.1f}")


if __name__ == "__main__":
    main()
