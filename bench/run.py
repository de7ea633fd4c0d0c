#!/usr/bin/python3
"""The whole-program benchmark: qel beside its references, measured in the same run.

  bench/run.py --qel BUILD/qel [--sizes 10000 100000] [--rounds 3] [--runs 15] [--resync-runs 5]

For each size it starts a private loopback Dovecot (the project's tests/servers), loads that many
deterministic messages into alice's INBOX (generated once per size and seed, then hard-linked into
each instance), and measures over implicit TLS, in rounds whose rows alternate in order:

  first syncs:  qel sync -n N (fresh cache) | mbsync (fresh Maildir, FSync no) | raw full stream
  re-syncs:     qel sync -n N again | qel sync again (default window) | mbsync again, 5 runs each
                a round, interleaved, the round's figure their median
  headers:      qel sync --headers-only -n N (fresh cache) | raw header stream
  cached reads: list -O -n 50 --json, search -O, senders -O, the desktop program's first
                sender list (senders --show-all -O -s 250 -n 50 --sort=unread --json),
                conversations -O --json, each interleaved with the sqlite3 shell running the same
                query on qel's cache.db
  start-up:     qel --version | /bin/true

--cached-only leaves out the sync rows; --before OTHER_QEL measures another build's cached reads
and start-up in the same rounds, for a before/after table from one run.

Every figure is the wall time of a whole process (start to exit), with its CPU time (user +
system) beside it, which a busy machine disturbs less; the peak memory of a sync is the maxrss
that /usr/bin/time reports. Per round it prints each row and its ratio to the
reference; at the end the medians and the median of the per-round ratios, with the load average.
Use /usr/bin/python3 (the test servers need Debian's aiosmtpd).
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from servers.mail import MailServers  # noqa: E402

USER, PASSWORD = "alice@example.test", "alice-pw"
HOST = "localhost"
TIME = "/usr/bin/time"
HERE = pathlib.Path(__file__).resolve().parent


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def which(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"{name} is not installed (bench/run.sh installs it)")
    return path


class Failed(Exception):
    pass


def spawn(argv, env, out):
    """Runs argv to its end with stdout and stderr in the file `out`. Returns (wall seconds,
    maxrss KiB, CPU seconds); a non-zero exit is an error that shows the output."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, str(out), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_DUP2, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        text = pathlib.Path(out).read_text(errors="replace")[-2000:]
        raise Failed(f"{' '.join(argv)} exited with {code}:\n{text}")
    return wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def spawn_measured(argv, env, out):
    """spawn() under /usr/bin/time, whose peak memory figure is the command's own: a child that
    Python starts inherits Python's memory figure until it executes the command."""
    stats = pathlib.Path(str(out) + ".time")
    wall, _, _ = spawn([TIME, "-f", "%M %U %S", "-o", str(stats)] + argv, env, out)
    rss, user, system = stats.read_text().split()[-3:]
    return wall, int(rss), float(user) + float(system)


def rm(path):
    shutil.rmtree(path, ignore_errors=True)


def fmt_time(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"



def write_mbsyncrc(d, port, ca, patterns="INBOX", subfolders=False):
    """mbsync's configuration for the bench account into d (its mail under d/mail): no fsync, pull only."""
    conf = d / "mbsyncrc"
    conf.write_text(f"""FSync no

IMAPAccount bench
Host {HOST}
Port {port}
User {USER}
Pass {PASSWORD}
SSLType IMAPS
CertificateFile {ca}

IMAPStore bench-far
Account bench

MaildirStore bench-near
Path {d}/mail/
Inbox {d}/mail/INBOX
{"SubFolders Verbatim" + chr(10) if subfolders else ""}
Channel bench
Far :bench-far:
Near :bench-near:
Patterns {patterns}
Create Near
Sync Pull
Expunge None
SyncState *
""")
    return conf


def start_mail_servers(workdir):
    """A private loopback Dovecot under workdir/servers: (servers, IMAPS port, CA file, the user's home)."""
    servers = MailServers(workdir / "servers").start()
    home = workdir / "servers" / "mail" / USER
    home.mkdir(parents=True, exist_ok=True)
    return servers, servers.env["QEL_TEST_IMAPS_PORT"], servers.env["QEL_TEST_CA_FILE"], home


class Bench:
    def __init__(self, args, size, workdir):
        self.args = args
        self.n = size
        self.dir = workdir
        self.qel = str(pathlib.Path(args.qel).resolve())
        self.sqlite3 = which("sqlite3")
        self.mbsync = which("mbsync")
        self.true = which("true")
        self.python = "/usr/bin/python3"
        self.rows = {}  # name -> list of (wall, maxrss KiB, CPU) per round
        self.out = self.dir / "out.txt"

    # -- set-up ----------------------------------------------------------------------------
    def maildir(self):
        """The generated messages for this size and seed, made once and kept for later runs."""
        store = pathlib.Path(self.args.data) / f"maildir-{self.n}-seed{self.args.seed}"
        if not (store / "cur").is_dir():
            tmp = store.with_name(store.name + ".tmp")
            rm(tmp)
            print(f"generating {self.n} messages into {store} ...", flush=True)
            subprocess.run([self.python, str(HERE / "gen_mail.py"), str(self.n), "--maildir", str(tmp),
                            "--seed", str(self.args.seed)], check=True)
            tmp.rename(store)
        return store

    def start_servers(self):
        self.servers, self.port, self.ca, home = start_mail_servers(self.dir)
        # Hard links: Dovecot never rewrites a message file (a flag change renames it).
        subprocess.run(["cp", "-al", str(self.maildir()), str(home / "Maildir")], check=True)
        subprocess.run(["chown", "-R", "nobody:nogroup", str(home)], check=True)

    def qel_home(self, name):
        home = self.dir / name
        (home / "config").mkdir(parents=True, exist_ok=True)
        (home / "config" / "config.toml").write_text(
            f'default_account = "bench"\n\n[accounts.bench]\nimap_host = "{HOST}"\nimap_port = {self.port}\n'
            f'smtp_host = "{HOST}"\nsmtp_port = 1\nusername = "{USER}"\npassword = "{PASSWORD}"\n')
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QEL_", "XDG_", "NO_COLOR", "CLICOLOR", "COLUMNS", "PAGER"))}
        env.update({"HOME": str(home), "QEL_CONFIG_DIR": str(home / "config"), "QEL_DATA_DIR": str(home / "data"),
                    "QEL_CACHE_DIR": str(home / "cache"), "QEL_NO_UPDATE_NOTIFIER": "1", "TERM": "dumb",
                    "SSL_CERT_FILE": self.ca})
        return home, env

    def mbsync_config(self):
        d = self.dir / "mbsync"
        d.mkdir(exist_ok=True)
        return d, write_mbsyncrc(d, self.port, self.ca)

    def raw(self, items):
        return [self.python, str(HERE / "raw_fetch.py"), HOST, self.port, self.ca, USER, PASSWORD, "INBOX", items]

    # -- measuring ---------------------------------------------------------------------------
    def measure(self, name, argv, env, before=None):
        if before:
            before()
        self.rows.setdefault(name, []).append(spawn_measured(argv, env, self.out))

    def block(self, round_no, rows):
        """Runs the rows of one block, in reverse order every other round."""
        for row in (rows if round_no % 2 == 0 else list(reversed(rows))):
            self.measure(*row)

    def interleaved(self, pairs, runs, measured=False):
        """Each (name, argv, env) of `pairs` `runs` times, one after the other in turn, the order
        turning every run; records the medians of the round (wall and CPU), and with `measured`
        the peak memory of the round's runs."""
        runs_of = {p[0]: [] for p in pairs}
        for i in range(runs):
            for name, argv, env in (pairs if i % 2 == 0 else list(reversed(pairs))):
                runs_of[name].append((spawn_measured if measured else spawn)(argv, env, self.out))
        for name, values in runs_of.items():
            self.rows.setdefault(name, []).append((statistics.median(v[0] for v in values),
                                                   max(v[1] for v in values) if measured else 0,
                                                   statistics.median(v[2] for v in values)))

    def run(self):
        n = self.n
        print(f"\n=== {n} messages, seed {self.args.seed}; load average at start {loadavg()}", flush=True)
        self.start_servers()
        try:
            self._run()
        finally:
            self.servers.stop()
        print(f"load average at end {loadavg()}")

    def _run(self):
        n = str(self.n)
        win_home, win_env = self.qel_home("qel-window")
        hdr_home, hdr_env = self.qel_home("qel-headers")
        mb_dir, mb_conf = self.mbsync_config()
        plain_env = dict(win_env)
        qel, mbsync = self.qel, [self.mbsync, "-c", str(mb_conf), "-q", "-a"]

        # Dovecot builds its index and cache files on the first full reads: not part of any row.
        for items in ("(UID FLAGS BODY.PEEK[])", "(UID FLAGS BODY.PEEK[HEADER])"):
            spawn(self.raw(items), plain_env, self.out)

        def fresh(home):
            return lambda: (rm(home / "cache"), rm(home / "data"))

        def fresh_mbsync():
            rm(mb_dir / "mail")
            (mb_dir / "mail").mkdir()

        if self.args.cached_only:
            fresh(win_home)()
            spawn([qel, "sync", "-n", n], win_env, self.out)
        for r in range(0 if self.args.cached_only else self.args.rounds):
            self.block(r, [
                ("qel sync -n N", [qel, "sync", "-n", n], win_env, fresh(win_home)),
                ("mbsync first sync", mbsync, plain_env, fresh_mbsync),
                ("raw full stream", self.raw("(UID FLAGS BODY.PEEK[])"), plain_env),
            ])
            # A re-sync takes a fraction of a second and leaves the state as it found it: several
            # runs a round, like the cached rows, so that one slow run does not make the round.
            pairs = [("qel sync -n N again", [qel, "sync", "-n", n], win_env),
                     ("qel sync again (default)", [qel, "sync"], win_env),
                     ("mbsync re-sync", mbsync, plain_env)]
            self.interleaved(pairs if r % 2 == 0 else list(reversed(pairs)), self.args.resync_runs, measured=True)
            self.block(r, [
                ("qel sync --headers-only -n N", [qel, "sync", "--headers-only", "-n", n], hdr_env, fresh(hdr_home)),
                ("raw header stream", self.raw("(UID FLAGS BODY.PEEK[HEADER])"), plain_env),
            ])
            self.print_round(r, SYNC_RATIOS)

        db = self.find_cache_db(win_home)
        sq = [self.sqlite3, "-readonly", str(db)]
        sqj = [self.sqlite3, "-readonly", "-json", str(db)]
        term = self.args.term
        like = f"'%{term}%'"
        before = self.args.before and str(pathlib.Path(self.args.before).resolve())

        def pair(name, args, reference, ref_argv):
            """The row, the same row of the --before binary when given, and the reference."""
            rows = [(name, [qel] + args, win_env)]
            if before:
                rows.append(("before: " + name, [before] + args, win_env))
            return rows + [(reference, ref_argv, win_env)]

        for r in range(self.args.rounds):
            self.interleaved(pair("list -O -n 50 --json", ["list", "-O", "-n", "50", "--json"],
                                  "sqlite3: newest 50 rows", sqj + [LIST_SQL]), self.args.runs)
            self.interleaved(pair(f"search -O {term}", ["search", "-O", term],
                                  "sqlite3: same LIKE", sq + [SEARCH_SQL.format(like=like)]), self.args.runs)
            self.interleaved(pair("search -O (no match: full scan)", ["search", "-O", NO_MATCH],
                                  "sqlite3: same LIKE, no match", sq + [SEARCH_SQL.format(like=f"'%{NO_MATCH}%'")]),
                             self.args.runs)
            self.interleaved(pair("senders -O", ["senders", "-O"], "sqlite3: same GROUP BY", sq + [SENDERS_SQL]),
                             self.args.runs)
            self.interleaved(pair(DESKTOP_SENDERS, DESKTOP_SENDERS_ARGS, "sqlite3: same groups as JSON",
                                  sqj + [DESKTOP_SENDERS_SQL]), self.args.runs)
            self.interleaved(pair("conversations -O --json", ["conversations", "-O", "--json"],
                                  "sqlite3: same rows", sqj + [CONVERSATIONS_SQL]), self.args.runs)
            self.interleaved(pair("qel --version", ["--version"], "/bin/true", [self.true]), self.args.runs)
            self.print_round(r, self.cached_ratios())
        self.summary()

    def cached_ratios(self):
        if not self.args.before:
            return CACHED_RATIOS
        return [row for name, ref in CACHED_RATIOS for row in ((name, ref), ("before: " + name, ref))]

    def find_cache_db(self, home):
        found = sorted(home.rglob("cache.db"))
        if not found:
            raise SystemExit(f"no cache.db under {home}")
        return found[0]

    # -- reporting ---------------------------------------------------------------------------
    def print_round(self, r, ratios):
        print(f"-- round {r + 1} ({loadavg()})")
        for name, ref in ratios:
            wall, rss, cpu = self.rows[name][r]
            ref_wall, _, ref_cpu = self.rows[ref][r]
            mem = f"  maxrss {rss / 1024:.1f} MiB" if rss else ""
            print(f"  {name:41} {fmt_time(wall):>10}  / {ref:30} {fmt_time(ref_wall):>10} = {wall / ref_wall:5.2f}x"
                  f"  (CPU {fmt_time(cpu)} / {fmt_time(ref_cpu)}){mem}")
        sys.stdout.flush()

    def summary(self):
        print(f"-- {self.n} messages: medians over {self.args.rounds} rounds "
              f"(ratio: median of the per-round ratios)")
        print(f"  | {'what':41} | {'qel':>10} | {'reference':30} | {'ref':>10} | ratio | CPU ratio | peak RSS |")
        print(f"  |{'-' * 43}|{'-' * 12}|{'-' * 32}|{'-' * 12}|-------|-----------|----------|")
        sync_rows = [] if self.args.cached_only else SYNC_RATIOS
        for name, ref in sync_rows + self.cached_ratios():
            walls = [row[0] for row in self.rows[name]]
            refs = [row[0] for row in self.rows[ref]]
            ratio = statistics.median(a / b for a, b in zip(walls, refs))
            cpu_ratio = statistics.median(a[2] / max(b[2], 1e-6) for a, b in zip(self.rows[name], self.rows[ref]))
            rss = max(row[1] for row in self.rows[name])
            ref_rss = max(row[1] for row in self.rows[ref])
            mem = f"{rss / 1024:.1f} MiB" if rss else ""
            if ref_rss and name.startswith("qel sync -n N") and ref.startswith("mbsync"):
                mem += f" (mbsync {ref_rss / 1024:.1f})"
            print(f"  | {name:41} | {fmt_time(statistics.median(walls)):>10} | {ref:30} | "
                  f"{fmt_time(statistics.median(refs)):>10} | {ratio:4.2f}x | {cpu_ratio:8.2f}x | {mem} |")
        sys.stdout.flush()


SYNC_RATIOS = [
    ("qel sync -n N", "mbsync first sync"),
    ("qel sync -n N", "raw full stream"),
    ("qel sync --headers-only -n N", "raw header stream"),
    ("qel sync -n N again", "mbsync re-sync"),
    ("qel sync again (default)", "mbsync re-sync"),
]
DESKTOP_SENDERS = "senders --show-all -s 250 --json"  # the desktop program's first list
CACHED_RATIOS = [
    ("list -O -n 50 --json", "sqlite3: newest 50 rows"),
    ("search -O {term}", "sqlite3: same LIKE"),
    ("search -O (no match: full scan)", "sqlite3: same LIKE, no match"),
    ("senders -O", "sqlite3: same GROUP BY"),
    (DESKTOP_SENDERS, "sqlite3: same groups as JSON"),
    ("conversations -O --json", "sqlite3: same rows"),
    ("qel --version", "/bin/true"),
]
NO_MATCH = "nosuchtextanywhere"
COLUMNS = ("uid, subject, sender, sender_email, date_timestamp, read, starred, folder_name, list_unsubscribe, "
           "to_recipients, cc_recipients, has_body, message_id, in_reply_to, references_header, thread_id")
# What each command reads, as one statement: list's newest 50 of INBOX; search's default (INBOX,
# newest 10 matches of the term in subject, sender or recipients); senders' newest 100 of INBOX
# grouped by address (the 10 most recent); the desktop program's first list, the newest 250 of
# INBOX grouped by address with each sender's messages as JSON (the 50 first, unread senders
# first); conversations' newest 100 rows of the active folders.
LIST_SQL = f"SELECT {COLUMNS} FROM emails WHERE folder_name = 'INBOX' ORDER BY date_timestamp DESC, uid DESC LIMIT 50"
SEARCH_SQL = (f"SELECT {COLUMNS} FROM emails WHERE folder_name = 'INBOX' AND (subject LIKE {{like}} OR sender LIKE "
              "{like} OR sender_email LIKE {like} OR to_recipients LIKE {like} OR cc_recipients LIKE {like}) "
              "ORDER BY date_timestamp DESC, uid DESC LIMIT 10")
SENDERS_SQL = ("SELECT sender_email, MAX(sender), COUNT(*), SUM(read = 0), MAX(date_timestamp) FROM "
               "(SELECT sender, sender_email, read, date_timestamp FROM emails WHERE folder_name = 'INBOX' "
               "ORDER BY date_timestamp DESC, uid DESC LIMIT 100) GROUP BY sender_email ORDER BY MAX(date_timestamp) DESC LIMIT 10")
DESKTOP_SENDERS_ARGS = ["senders", "--show-all", "-O", "--folder=INBOX", "-s", "250", "-n", "50", "--sort=unread",
                        "--json"]
DESKTOP_SENDERS_SQL = (
    "SELECT sender_email, MAX(sender) AS sender, COUNT(*) AS email_count, SUM(read = 0) AS unread_count, "
    "SUM(list_unsubscribe IS NOT NULL) AS newsletter_count, MAX(date_timestamp) AS latest_timestamp, "
    "json_group_array(json_object('uid', uid, 'timestamp', date_timestamp, 'subject', subject, "
    "'read', json(CASE WHEN read THEN 'true' ELSE 'false' END), "
    "'is_newsletter', json(CASE WHEN list_unsubscribe IS NULL THEN 'false' ELSE 'true' END))) AS emails FROM "
    "(SELECT uid, subject, sender, sender_email, date_timestamp, read, list_unsubscribe FROM emails "
    "WHERE folder_name = 'INBOX' ORDER BY date_timestamp DESC, uid DESC LIMIT 250) "
    "GROUP BY LOWER(sender_email) ORDER BY SUM(read = 0) > 0 DESC, MAX(date_timestamp) DESC LIMIT 50")
CONVERSATIONS_SQL = (f"SELECT {COLUMNS} FROM emails WHERE folder_name NOT IN ('Trash', 'Junk') "
                     "ORDER BY date_timestamp DESC, uid DESC LIMIT 100")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--qel", required=True, help="the qel binary (a Release build)")
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=15, help="runs per round of each cached command")
    ap.add_argument("--resync-runs", type=int, default=5, help="runs per round of each re-sync row")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--term", default="contract", help="the search term")
    ap.add_argument("--data", default="/var/tmp/qel-bench", help="where generated Maildirs are kept")
    ap.add_argument("--workdir", default=None, help="scratch directory (default: a new one under /tmp)")
    ap.add_argument("--cached-only", action="store_true",
                    help="only the cached reads and start-up (one untimed sync fills the cache)")
    ap.add_argument("--before", help="another qel binary whose cached reads and start-up are measured "
                                     "in the same rounds (e.g. a build of the previous commit)")
    args = ap.parse_args()
    global CACHED_RATIOS
    CACHED_RATIOS = [(a.format(term=args.term), b) for a, b in CACHED_RATIOS]
    print(f"qel {args.qel}; {os.cpu_count()} CPUs; rounds {args.rounds}; cached runs per round {args.runs}")
    for size in args.sizes:
        base = pathlib.Path(args.workdir or "/tmp")
        base.mkdir(parents=True, exist_ok=True)
        os.chmod(base, os.stat(base).st_mode | 0o755)
        workdir = pathlib.Path(subprocess.run(["mktemp", "-d", "-p", str(base), f"qel-bench-{size}-XXXXXX"],
                                              check=True, capture_output=True, text=True).stdout.strip())
        os.chmod(workdir, 0o755)  # Dovecot's unprivileged processes must traverse it
        try:
            Bench(args, size, workdir).run()
        finally:
            rm(workdir)


if __name__ == "__main__":
    main()
