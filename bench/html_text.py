#!/usr/bin/python3
"""Reading HTML mail, beside a "before" build in the same run.
  bench/html_text.py --qel BUILD/qel --before OTHER/qel [--rounds 5] [--runs 5] [--sheets]
Starts a private loopback Dovecot (tests/servers) with three generated messages in alice's INBOX:
  newsletter  a 200 KB HTML newsletter (layout tables, inline styles, tracked links, a hidden
              preheader, quoted text, lists)
  nested      2.2 MB of HTML: 80,000 links, each opened inside the text of the one before
  plain       a plain-text message of the same size, the reference for memory and time
With --sheets, two more (a build that matches selectors naively takes minutes on them):
  siblings    200 rules .s~.t~.t~.t{display:none} over 2,000 <p class=t> (29 KB): a sheet whose
              sibling combinators cost a naive matcher a walk of the page for every element
  selectors   10,000 rules of :is(:not(...)) four deep over 10,000 elements
Each build syncs them into a cache of its own, then every row is a whole `read -O` process (the
message parsed, sanitized and rendered from the cached file), measured under /usr/bin/time for its
wall time and peak memory (maxrss). In each round every row runs `--runs` times, the builds in
turn; a round's figure is the median wall time and the highest maxrss. At the end: the medians over
the rounds, the after ÷ before ratio of the newsletter (aim: at most 1.2x), and the nested message
read as text and with --html against the plain message (aim: maxrss within the plain message's
plus four times the message's size, wall time within 3x).
Use /usr/bin/python3 (the test servers need Debian's aiosmtpd).
"""
import argparse
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import run as base  # noqa: E402


def header(subject, kind):
    return (f"From: News <news@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}@bench.example>\r\nDate: Tue, 05 Mar 2024 13:00:00 +0000\r\n"
            f"MIME-Version: 1.0\r\nContent-Type: text/{kind}; charset=utf-8\r\n\r\n")


def newsletter(size=200_000, seed=48):
    """A deterministic newsletter of about `size` bytes, built the way mailing tools build them."""
    rng = random.Random(seed)
    words = ("offer new season delivery free shipping members only your order the best of week read more "
             "collection limited time discount today update story product review").split()
    out = ['<!DOCTYPE html><html><head><title>Weekly news</title><style>td{padding:0}.btn{color:#fff}'
           '@media (max-width:600px){.col{width:100%!important}}</style></head><body style="margin:0">',
           '<div style="display:none;max-height:0;overflow:hidden;mso-hide:all">Our best deals this week'
           + "&zwnj;&nbsp;" * 80 + "</div>",
           '<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0"><tr><td align="center">']
    item = 0
    while sum(map(len, out)) < size:
        item += 1
        text = " ".join(rng.choice(words) for _ in range(rng.randint(12, 40)))
        url = f"https://shop.example/p/{item}?utm_source=news&amp;utm_medium=email&amp;utm_campaign=w{seed}&amp;id={item}"
        out.append(
            f'<table class="col" width="600" style="border-collapse:collapse;background-color:#ffffff"><tr>'
            f'<td width="200" style="padding:10px 20px;font-family:Arial,sans-serif"><a href="{url}" target="_blank">'
            f'<img src="https://img.example/{item}.jpg" alt="Product {item}" width="180" style="display:block;border:0"></a></td>'
            f'<td style="padding:10px;font-size:14px;line-height:20px;color:#333333"><h3 style="margin:0">Item {item}</h3>'
            f'<p style="margin:0 0 10px 0">{text} &mdash; &euro;{item % 90 + 9},99</p>'
            f'<ul><li>{rng.choice(words)}<ul><li>{rng.choice(words)}</li></ul></li></ul>'
            f'<a href="{url}" class="btn" style="background:#0066cc;padding:8px 16px;color:#ffffff;text-decoration:none">Shop now &gt;</a>'
            f'</td></tr></table>')
        if item % 10 == 0:
            out.append(f'<blockquote style="border-left:2px solid #ccc;padding-left:8px">{text}</blockquote><hr>')
    out.append('</td></tr></table><p style="font-size:11px">You get this mail because you signed up. '
               '<a href="https://shop.example/unsubscribe?e=alice%40example.test">Unsubscribe</a></p></body></html>')
    return "".join(out)


def nested_links(count=80_000):
    """80,000 links, each opened inside the text of the one before and never closed: 2.2 MB."""
    return "".join(f'<a href="http://x.ex/{i}">' for i in range(count)) + "deep"


def plain_text(size):
    line = "A plain line of text of the same kind as a long message holds, nothing more.\r\n"
    return line * (size // len(line) + 1)


def sibling_sheet():
    return ("<style>" + ".s~.t~.t~.t{display:none}" * 200 + "</style>"
            + "".join(f"<p class=t>{i}</p>" for i in range(2000)))


def nested_selectors():
    rule = ":is(:not(" * 4 + ".x" + "))" * 4 + "{visibility:visible}"
    return "<style>" + rule * 10_000 + "</style>" + "<p class=t>w</p>" * 10_000


def messages():
    nested = nested_links()
    return {
        "newsletter": (header("bench newsletter", "html") + newsletter()).encode(),
        "nested": (header("bench nested", "html") + nested).encode(),
        "plain": (header("bench plain", "plain") + plain_text(len(nested))).encode(),
        "siblings": (header("bench siblings", "html") + sibling_sheet()).encode(),
        "selectors": (header("bench selectors", "html") + nested_selectors()).encode(),
    }


def deliver(servers, raw):
    doveadm = servers.env["QEL_TEST_DOVEADM"].split()
    subprocess.run([*doveadm, "save", "-u", base.USER, "-m", "INBOX"], input=raw, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qel", required=True)
    parser.add_argument("--before", required=True, help="the build to compare with")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sheets", action="store_true", help="also the two costly style sheets")
    args = parser.parse_args()

    workdir = pathlib.Path(tempfile.mkdtemp(prefix="qel-html-bench-", dir="/var/tmp"))
    os.chmod(workdir, 0o755)
    servers, port, ca, home = base.start_mail_servers(workdir)
    subprocess.run(["chown", "-R", "nobody:nogroup", str(home)], check=True)
    try:
        raw = messages()
        for name in ("newsletter", "nested", "plain", "siblings", "selectors"):
            deliver(servers, raw[name])
        bench = base.Bench.__new__(base.Bench)
        bench.dir, bench.port, bench.ca = workdir, port, ca
        out = workdir / "out.txt"
        builds = {"after": str(pathlib.Path(args.qel).resolve()), "before": str(pathlib.Path(args.before).resolve())}
        envs = {}
        for label, qel in builds.items():
            _, env = bench.qel_home("home-" + label)
            base.spawn([qel, "sync", "-f", "INBOX"], env, out)
            envs[label] = env
        uids = {"newsletter": "1", "nested": "2", "plain": "3", "siblings": "4", "selectors": "5"}
        rows = [(name, uid, opts) for name, uid in uids.items() for opts in ((), ("--html",))
                if (name in ("newsletter", "nested") or not opts) and (args.sheets or int(uid) <= 3)]
        figures = {}  # (label, row) -> list of (median wall, max rss KiB) per round
        print(f"messages: newsletter {len(raw['newsletter'])} B, nested {len(raw['nested'])} B, "
              f"plain {len(raw['plain'])} B; load {base.loadavg()}", flush=True)
        for r in range(args.rounds):
            for name, uid, opts in rows:
                row = name + (" --html" if opts else "")
                runs = {label: [] for label in builds}
                for i in range(args.runs):
                    order = list(builds) if (r + i) % 2 == 0 else list(reversed(builds))
                    for label in order:
                        runs[label].append(base.spawn_measured([builds[label], "read", "-O", uid, *opts], envs[label], out))
                for label in builds:
                    wall = statistics.median(w for w, _, _ in runs[label])
                    rss = max(m for _, m, _ in runs[label])
                    figures.setdefault((label, row), []).append((wall, rss))
                    print(f"round {r + 1}  {label:6}  {row:18} {base.fmt_time(wall):>10}  maxrss {rss / 1024:6.1f} MiB",
                          flush=True)
        print(f"\nmedians over {args.rounds} rounds (load {base.loadavg()}):")
        med = {}
        for (label, row), values in figures.items():
            med[(label, row)] = (statistics.median(w for w, _ in values), statistics.median(m for _, m in values))
        for row in dict.fromkeys(row for _, row in figures):
            after, before = med[("after", row)], med[("before", row)]
            print(f"  {row:18} after {base.fmt_time(after[0]):>10} {after[1] / 1024:6.1f} MiB   "
                  f"before {base.fmt_time(before[0]):>10} {before[1] / 1024:6.1f} MiB   ratio {after[0] / before[0]:.2f}x")
        size_kib = len(raw["nested"]) / 1024
        for label in builds:
            plain_wall, plain_rss = med[(label, "plain")]
            limit = plain_rss + 4 * size_kib
            for row in ("nested", "nested --html"):
                wall, rss = med[(label, row)]
                print(f"  {label:6} {row:14} maxrss {rss / 1024:5.1f} MiB against {limit / 1024:5.1f} MiB "
                      f"(plain {plain_rss / 1024:.1f} + 4 x {size_kib / 1024:.1f}); time {wall / plain_wall:.2f}x plain")
    finally:
        servers.stop()
        base.rm(workdir)


if __name__ == "__main__":
    main()
