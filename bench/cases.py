#!/usr/bin/python3
"""Sync cases where users live, qel beside mbsync (and optionally an earlier qel) in the same rounds.

  bench/cases.py --qel BUILD/qel [--before OTHER_QEL] [--rounds 5] [--cases first1000 resync10k folders everyday]

Each case starts its own loopback Dovecot (tests/servers) and measures whole processes over
implicit TLS, the order of the programs turning every round (each takes every place in turn):

  first1000  1,000 messages in INBOX: `qel sync -n 1000` into a fresh cache | mbsync into a fresh Maildir
  resync10k  10,000 messages, synced once: `qel sync -n 10000` again, nothing changed | mbsync again
             (5 runs a round, interleaved; the round's figure is their median)
  folders    20 folders of 2,000 messages: `qel sync --all-folders -n 2000` first sync | mbsync
             (`Patterns *`), then each again with nothing changed (5 runs a round, as above)
  everyday   100,000 messages, synced once; before every round a second IMAP client appends 200
             messages and toggles \\Seen on 1,000 others; then `qel sync -n 100000` | mbsync

mbsync runs with `FSync no`, as in bench/run.py. After every timed qel run the cache is checked
against the server: the rows of each folder, `has_body` on every row, one body file per row, and
a sample of bodies byte for byte. Prints each round, then medians, the median of the per-round
ratios (wall and CPU) and the load average. Use /usr/bin/python3.
"""
import argparse
import imaplib
import os
import pathlib
import random
import sqlite3
import ssl
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import run as base  # noqa: E402

USER, PASSWORD, HOST = base.USER, base.PASSWORD, base.HOST


def turned(items, k):
    """items rotated by k places: over len(items) rounds each program runs in every place once. The
    first program after a change pays for the server catching up (and each qel run is followed by
    the cache check, which reads the folder again): reversing every other round kept the middle one
    of three (the --before build) out of the first place for good, flattering it."""
    k %= len(items)
    return items[k:] + items[:k]


class Case:
    def __init__(self, args, name, workdir):
        self.args = args
        self.name = name
        self.dir = workdir
        self.qels = [("qel", str(pathlib.Path(args.qel).resolve()))]
        if args.before:
            self.qels.append(("before", str(pathlib.Path(args.before).resolve())))
        self.mbsync_bin = base.which("mbsync")
        self.rows = {}
        self.out = self.dir / "out.txt"
        self.ratios = []  # (row, reference row)
        self.window = None  # the sync's window, when smaller than the folder

    # -- set-up ----------------------------------------------------------------------------
    def store(self, n):
        b = base.Bench(self.args, n, self.dir)
        return b.maildir()

    def start(self, folders):
        """folders: list of (name, messages). INBOX is Maildir/, the others Maildir/.<name>."""
        self.servers, self.port, self.ca, home = base.start_mail_servers(self.dir)
        for name, n in folders:
            target = home / "Maildir" if name == "INBOX" else home / "Maildir" / f".{name}"
            target.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["cp", "-al", str(self.store(n)), str(target)], check=True)
        subprocess.run(["chown", "-R", "nobody:nogroup", str(home)], check=True)
        self.folders = [name for name, _ in folders]
        # Dovecot indexes each folder on its first full read: not part of any row.
        for name in self.folders:
            base.spawn([sys.executable, str(HERE / "raw_fetch.py"), HOST, self.port, self.ca, USER, PASSWORD, name,
                        "(UID FLAGS BODY.PEEK[])"], dict(os.environ), self.out)

    def qel_env(self, label):
        b = base.Bench.__new__(base.Bench)
        b.dir, b.port, b.ca = self.dir, self.port, self.ca
        return b.qel_home("home-" + label)

    def mbsync(self, patterns):
        d = self.dir / "mbsync"
        (d / "mail").mkdir(parents=True, exist_ok=True)
        conf = base.write_mbsyncrc(d, self.port, self.ca, patterns, subfolders=True)
        return d, [self.mbsync_bin, "-c", str(conf), "-q", "-a"]

    def imap(self):
        ctx = ssl.create_default_context(cafile=self.ca)
        conn = imaplib.IMAP4_SSL(HOST, int(self.port), ssl_context=ctx)
        conn.login(USER, PASSWORD)
        return conn

    # -- checks ----------------------------------------------------------------------------
    def check_cache(self, home, sample=5):
        """The cache of `home` against the server: rows, has_body, body files, sample bodies."""
        dbs = sorted((home / "cache").rglob("cache.db"))
        if not dbs:
            raise SystemExit(f"check: no cache.db under {home}")
        db = sqlite3.connect(f"file:{dbs[0]}?mode=ro", uri=True)
        conn = self.imap()
        try:
            for folder in self.folders:
                typ, data = conn.select(f'"{folder}"', readonly=True)
                exists = int(data[0])
                rows, with_body = db.execute("SELECT COUNT(*), SUM(has_body = 1) FROM emails WHERE folder_name = ?",
                                             (folder,)).fetchone()
                body_dir = dbs[0].parent / "messages" / folder
                files = sorted(body_dir.glob("*.eml")) if body_dir.is_dir() else []
                if rows != exists or with_body != exists or len(files) != exists:
                    raise SystemExit(f"check {folder}: server {exists}, rows {rows}, has_body {with_body}, "
                                     f"files {len(files)}")
                for path in random.Random(len(files)).sample(files, min(sample, len(files))):
                    uid = path.stem
                    typ, got = conn.uid("FETCH", uid, "(BODY.PEEK[])")
                    body = next(part[1] for part in got if isinstance(part, tuple))
                    if path.read_bytes() != body:
                        raise SystemExit(f"check {folder}: body of UID {uid} differs from the server's")
                # The unread messages of the synced window (the newest `window` by position): older
                # ones left the window and keep the flags they had.
                first = max(1, exists - self.window + 1) if self.window else 1
                typ, found = conn.uid("SEARCH", None, f"{first}:* UNSEEN")
                server_unread = sorted(int(u) for u in found[0].split())
                typ, found = conn.uid("SEARCH", None, f"{first}")
                lowest = int(found[0].split()[0])
                unread = [u for (u,) in db.execute("SELECT uid FROM emails WHERE folder_name = ? AND read = 0 "
                                                   "AND uid >= ? ORDER BY uid", (folder, lowest))]
                if unread != server_unread:
                    raise SystemExit(f"check {folder}: {len(unread)} unread rows, server {len(server_unread)}")
        finally:
            conn.logout()
            db.close()

    # -- measuring ---------------------------------------------------------------------------
    def record(self, name, value):
        self.rows.setdefault(name, []).append(value)

    def once(self, name, argv, env, prepare=None, check=None):
        if prepare:
            prepare()
        self.record(name, base.spawn_measured(argv, env, self.out))
        if check:
            check()

    def alternate(self, r, runs):
        for run in turned(runs, r):
            self.once(*run)

    def interleaved(self, r, pairs, runs=5):
        values = {p[0]: [] for p in pairs}
        for i in range(runs):
            for name, argv, env in turned(pairs, i + r):
                values[name].append(base.spawn(argv, env, self.out))
        for name, v in values.items():
            self.record(name, (statistics.median(x[0] for x in v), 0, statistics.median(x[2] for x in v)))

    def print_round(self, r):
        print(f"-- {self.name} round {r + 1} ({base.loadavg()})")
        for name, ref in self.ratios:
            wall, _, cpu = self.rows[name][r]
            ref_wall, _, ref_cpu = self.rows[ref][r]
            print(f"  {name:44} {base.fmt_time(wall):>10} / {ref:24} {base.fmt_time(ref_wall):>10} = "
                  f"{wall / ref_wall:5.2f}x  (CPU {base.fmt_time(cpu)} / {base.fmt_time(ref_cpu)})")
        sys.stdout.flush()

    def summary(self):
        print(f"-- {self.name}: medians over {self.args.rounds} rounds (ratio: median of per-round ratios); "
              f"load average {base.loadavg()}")
        print(f"  | {'what':44} | {'time':>10} | {'reference':24} | {'ref':>10} | ratio | CPU ratio | "
              f"peak memory (ref) |")
        print(f"  |{'-' * 46}|{'-' * 12}|{'-' * 26}|{'-' * 12}|-------|-----------|-------------------|")

        def peak(rows):
            # Only single runs under /usr/bin/time carry it (maxrss in KiB); 0 elsewhere.
            values = [x[1] for x in rows if x[1]]
            return f"{statistics.median(values) / 1024:.1f} MiB" if values else "-"

        for name, ref in self.ratios:
            a, b = self.rows[name], self.rows[ref]
            ratio = statistics.median(x[0] / y[0] for x, y in zip(a, b))
            cpu = statistics.median(x[2] / max(y[2], 1e-6) for x, y in zip(a, b))
            memory = f"{peak(a)} ({peak(b)})"
            print(f"  | {name:44} | {base.fmt_time(statistics.median(x[0] for x in a)):>10} | {ref:24} | "
                  f"{base.fmt_time(statistics.median(y[0] for y in b)):>10} | {ratio:4.2f}x | {cpu:8.2f}x | "
                  f"{memory:>17} |")
        sys.stdout.flush()

    def fresh(self, home):
        return lambda: (base.rm(home / "cache"), base.rm(home / "data"))

    def fresh_mbsync(self, d):
        def go():
            base.rm(d / "mail")
            (d / "mail").mkdir()
        return go

    # -- the cases ---------------------------------------------------------------------------
    def run(self):
        print(f"\n=== {self.name}; load average at start {base.loadavg()}", flush=True)
        try:
            getattr(self, "case_" + self.name)()
            self.summary()
        finally:
            self.servers.stop()

    def first_sync(self, folders, qel_args, patterns, label):
        self.start(folders)
        homes = {name: self.qel_env(name) for name, _ in self.qels}
        mb_dir, mb = self.mbsync(patterns)
        for name, _ in self.qels:
            self.ratios.append((f"{name} {label}", f"mbsync {label}"))
        for r in range(self.args.rounds):
            runs = [(f"{name} {label}", [binary] + qel_args, homes[name][1], self.fresh(homes[name][0]),
                     (lambda h=homes[name][0]: self.check_cache(h))) for name, binary in self.qels]
            runs.append((f"mbsync {label}", mb, homes["qel"][1], self.fresh_mbsync(mb_dir)))
            self.alternate(r, runs)
            self.print_round(r)
        return homes, mb

    def resync(self, homes, mb, qel_args, label):
        for name, _ in self.qels:
            self.ratios.append((f"{name} {label}", f"mbsync {label}"))
        for r in range(self.args.rounds):
            pairs = [(f"{name} {label}", [binary] + qel_args, homes[name][1]) for name, binary in self.qels]
            pairs.append((f"mbsync {label}", mb, homes["qel"][1]))
            self.interleaved(r, pairs)
            for name, _ in self.qels:
                self.check_cache(homes[name][0])
            self.print_round(r)

    def case_first1000(self):
        self.first_sync([("INBOX", 1000)], ["sync", "-n", "1000"], "INBOX", "first sync 1,000")

    def case_folders(self):
        folders = [("INBOX", 2000)] + [(f"F{i:02}", 2000) for i in range(1, 20)]
        args = ["sync", "--all-folders", "-n", "2000"]
        homes, mb = self.first_sync(folders, args, "*", "first sync 20x2,000")
        self.resync(homes, mb, args, "re-sync 20x2,000")

    def case_resync10k(self):
        self.start([("INBOX", 10000)])
        homes = {name: self.qel_env(name) for name, _ in self.qels}
        mb_dir, mb = self.mbsync("INBOX")
        for name, binary in self.qels:
            base.spawn([binary, "sync", "-n", "10000"], homes[name][1], self.out)
        base.spawn(mb, homes["qel"][1], self.out)
        self.resync(homes, mb, ["sync", "-n", "10000"], "re-sync 10,000")

    def case_everyday(self):
        n = 100000
        self.window = n
        self.start([("INBOX", n)])
        homes = {name: self.qel_env(name) for name, _ in self.qels}
        mb_dir, mb = self.mbsync("INBOX")
        for name, binary in self.qels:
            base.spawn([binary, "sync", "-n", str(n)], homes[name][1], self.out)
        base.spawn(mb, homes["qel"][1], self.out)
        new_mail = sorted((self.store(1000) / "cur").iterdir())
        label = "sync -n 100,000 after 200 new, 1,000 flags"
        for name, _ in self.qels:
            self.ratios.append((f"{name} {label}", f"mbsync {label}"))
        rng = random.Random(7)
        for r in range(self.args.rounds):
            self.change(rng, new_mail, r)
            runs = [(f"{name} {label}", [binary, "sync", "-n", str(n)], homes[name][1], None,
                     (lambda h=homes[name][0]: self.check_cache(h))) for name, binary in self.qels]
            runs.append((f"mbsync {label}", mb, homes["qel"][1]))
            self.alternate(r, runs)
            self.print_round(r)

    def change(self, rng, new_mail, r):
        """Another client: 200 new messages in INBOX and \\Seen toggled on 1,000 others."""
        conn = self.imap()
        try:
            for path in new_mail[r * 200:(r + 1) * 200]:
                conn.append("INBOX", None, None, path.read_bytes())
            conn.select("INBOX")
            typ, data = conn.uid("SEARCH", None, "ALL")
            uids = data[0].split()
            chosen = rng.sample(uids, 1000)
            typ, data = conn.uid("SEARCH", None, "UID " + b",".join(chosen).decode() + " SEEN")
            seen = set(data[0].split())
            unseen = [u for u in chosen if u not in seen]
            if seen:
                conn.uid("STORE", b",".join(sorted(seen)).decode(), "-FLAGS.SILENT", "(\\Seen)")
            if unseen:
                conn.uid("STORE", b",".join(unseen).decode(), "+FLAGS.SILENT", "(\\Seen)")
        finally:
            conn.logout()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--qel", required=True)
    ap.add_argument("--before", help="an earlier qel build measured in the same rounds")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", nargs="+", default=["first1000", "resync10k", "folders", "everyday"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--data", default="/var/tmp/qel-bench")
    args = ap.parse_args()
    print(f"qel {args.qel}; before {args.before}; {os.cpu_count()} CPUs; rounds {args.rounds}")
    for name in args.cases:
        workdir = pathlib.Path(subprocess.run(["mktemp", "-d", "-p", "/tmp", f"qel-cases-{name}-XXXXXX"],
                                              check=True, capture_output=True, text=True).stdout.strip())
        os.chmod(workdir, 0o755)
        try:
            Case(args, name, workdir).run()
        finally:
            base.rm(workdir)


if __name__ == "__main__":
    main()
