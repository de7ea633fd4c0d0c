"""A seeded random sequence of changes by another IMAP client (append, expunge, flags, move,
recreate) and of qel commands (sync in its modes, list, read, flag, delete, search; online and
offline; in the foreground, and beside a sync running in the background that is waited for or
killed with SIGKILL, SIGINT or SIGTERM at a random moment), against the loopback Dovecot.

After every step with nothing running in the background it checks what must always hold:
- a cached body is the message its row names (same Message-ID);
- under the UIDVALIDITY the server has now, every cached row of a UID the server still has names
  that message (Message-ID), and its cached body has the server's bytes;
and after every sync that exits 0 with nothing changed beside it, for each folder it synced:
- the cache's UIDVALIDITY is the server's;
- every server UID the sync covered (its window; the span fill-missing walked; the UIDs given;
  the cached UIDs whose flags it refreshed) has its row with the server's flags and Message-ID,
  and its body unless --headers-only;
- no cached row in the window names a UID the server no longer has, and the rows below the
  window that the server still has stay.
An online `list` with nothing beside it leaves every message of its window (the server's newest,
with -n or the default) cached as the server has it and none the server no longer has in the
window's range, whatever earlier listings, syncs or kills left cached, and shows the cache's newest.
Commands that act on one UID are checked against the server too: `read` shows the message the
server has under that UID, `flag` and `delete` change it, and when the folder changed on the
server since the cache recorded it (a new UIDVALIDITY), none of them shows or touches a message
by the cached UID.

The steps are drawn from a seeded generator and recorded in concrete form (folders by their
role, UIDs, sizes, signals and delays), so a fault is reported with the list of steps that led
to it, and that list can be run again (`QEL_RANDOM_REPLAY`). See tests/README.md.
"""
import json
import random
import signal
import subprocess
import time
import uuid

from conftest import QEL_BIN, Qel
from random_cache import CacheView
from random_server import OtherClient, header_value

USER, PASSWORD = "carol@example.test", "carol-pw"

SIGNALS = {"SIGKILL": signal.SIGKILL, "SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM}
# What a signalled command may end with: the status of its handler, or the signal itself when it
# came before the handler was installed.
SIGNALLED_STATUS = {"SIGKILL": {-signal.SIGKILL}, "SIGINT": {130, -signal.SIGINT},
                    "SIGTERM": {143, -signal.SIGTERM}}
# Half the syncs ask for the same window, so that a re-sync often finds the change mark of the last
# one (the mark is kept per window).
WINDOWS = [40, 40, 40, 40, 3, 10, 150, 1000, 3000]
# Listing windows: a small one after a larger one (and the other way round) shows whether the
# refresh judges the window it shows, not every row the folder has cached.
LIST_WINDOWS = [3, 10, 20, 20, 50, 150]
DEFAULT_LIST_WINDOW = 10
ROLES = ("A", "B")  # the folders the other client changes; "Trash" receives qel's deletes
# qel commands that change the server or the cache (a sync beside them is not compared strictly).
READ_ONLY = {("list", True), ("search", True)}
COMMAND_TIMEOUT = 180


class Fault(Exception):
    def __init__(self, kind, text):
        super().__init__(f"{kind}: {text}")
        self.kind = kind


def message_bytes(tag, number, size):
    body = "".join(f"line {i} of message {number} of run {tag}\r\n" for i in range(max(1, size // 40)))
    return (f"From: Other <other@example.test>\r\nTo: {USER}\r\nSubject: {tag} m{number}\r\n"
            f"Message-ID: <m{number}.{tag}@random.test>\r\n"
            f"Date: Mon, 7 Dec 2026 {number // 60 % 24:02d}:{number % 60:02d}:00 +0000\r\n"
            f"\r\n{body}").encode()


def pin_bytes(tag, role):
    """The first message of folder `role` on a server that renumbers an empty folder."""
    return (f"From: Other <other@example.test>\r\nTo: {USER}\r\nSubject: {tag} kept first of {role}\r\n"
            f"Message-ID: <pin.{role}.{tag}@random.test>\r\nDate: Mon, 7 Dec 2026 00:00:00 +0000\r\n"
            f"\r\nthe first message of the folder; no step removes it\r\n").encode()


def describe(step):
    text = describe_action(step)
    return f"after {step['delay']:.3f}s: {text}" if step.get("delay") else text


def describe_action(step):
    op = step["op"]
    if op == "append":
        numbers = [m[0] for m in step["messages"]]
        return f"other: append {len(numbers)} to {step['folder']} (#{numbers[0]}..#{numbers[-1]})"
    if op in ("expunge", "move"):
        extra = f" to {step['to']}" if op == "move" else ""
        return f"other: {op} UIDs {step['uids']} of {step['folder']}{extra}"
    if op == "flags":
        return f"other: {step['change']} {step['flag']} on UIDs {step['uids']} of {step['folder']}"
    if op == "recreate":
        return f"other: delete and create {step['folder']} again, append {len(step['messages'])}"
    if op == "bulk":
        last = step["first"] + step["count"] - 1
        return (f"other: delete and create {step['folder']} again, append {step['count']} small messages "
                f"(#{step['first']}..#{last})")
    if op == "qel":
        return "qel " + " ".join(step["args"]) + (" &" if step.get("background") else "")
    if op == "finish":
        if step["how"] == "wait":
            return "wait for the background command"
        return f"send {step['how']} to the background command {step['after']:.3f}s after it started"
    return json.dumps(step)


class Generator:
    """Draws the next step from the seeded random source and what the server and cache hold."""

    def __init__(self, rng):
        self.rng = rng
        self.next_message = 1
        self.background_left = None  # steps to run beside the background command, then finish
        self.last_sync = None
        self.repeat = None  # a sync to run in the foreground next
        self.large_first_sync = None  # the folder a bulk step replaced, to be synced whole next

    def _messages(self, count):
        out = []
        for _ in range(count):
            roll = self.rng.random()
            size = (self.rng.randint(300, 4000) if roll < 0.88 else
                    self.rng.randint(30_000, 90_000) if roll < 0.98 else self.rng.randint(300_000, 500_000))
            flags = [f for f in ("\\Seen", "\\Flagged") if self.rng.random() < 0.3]
            out.append([self.next_message, size, flags])
            self.next_message += 1
        return out

    def _pick(self, uids, most):
        if not uids:
            return []
        # Most changes land on the newest messages, where the windows are.
        pool = uids[-60:] if self.rng.random() < 0.8 else uids
        return sorted(self.rng.sample(pool, min(len(pool), self.rng.randint(1, most))))

    def _uid(self, run, role):
        cached = sorted(run.cache.rows(run.name(role)))
        server = run.server[role].uids() if role in run.server else []
        top = max([0] + cached + server)
        cached, server = run.changeable(role, cached), run.changeable(role, server)
        roll = self.rng.random()
        if cached and roll < 0.6:
            return self.rng.choice(cached[-50:])
        if server and roll < 0.9:
            return self.rng.choice(server[-50:])
        uid = self.rng.randint(1, top + 3)
        return top + 1 if uid in run.changeable(role, [uid], keep=False) else uid

    def first_steps(self):
        return [{"op": "append", "folder": "A", "messages": self._messages(70)},
                {"op": "append", "folder": "B", "messages": self._messages(25)}]

    def other_step(self, run):
        rng = self.rng
        role = rng.choice(ROLES)
        uids = run.changeable(role, run.server[role].uids())
        roll = rng.random()
        if rng.random() < 0.006:
            # A folder replaced by one of over 2,000 messages, which the next sync reads whole in
            # one pass (the large first sync), in the foreground or beside other steps.
            count = rng.randint(2100, 2600)
            self.next_message += count
            self.large_first_sync = role
            return {"op": "bulk", "folder": role, "first": self.next_message - count, "count": count}
        if roll < 0.30 or not uids:
            return {"op": "append", "folder": role, "messages": self._messages(rng.randint(1, 6))}
        if roll < 0.50:
            return {"op": "expunge", "folder": role, "uids": self._pick(uids, 3)}
        if roll < 0.78:
            return {"op": "flags", "folder": role, "uids": self._pick(uids, 5),
                    "change": rng.choice(["+FLAGS", "-FLAGS"]), "flag": rng.choice(["\\Seen", "\\Flagged"])}
        if roll < 0.95:
            other = "B" if role == "A" else "A"
            return {"op": "move", "folder": role, "to": other, "uids": self._pick(uids, 3)}
        return {"op": "recreate", "folder": role, "messages": self._messages(rng.randint(0, 30))}

    def sync_args(self, run):
        rng = self.rng
        # A user syncs with the same options again and again: the re-sync then goes by the last
        # one's change mark.
        if self.last_sync and rng.random() < 0.35:
            return list(self.last_sync)
        self.last_sync = self._new_sync_args(run)
        return list(self.last_sync)

    def _new_sync_args(self, run):
        rng = self.rng
        role = rng.choice(ROLES)
        roll = rng.random()
        window = ["-n", str(rng.choice(WINDOWS))] if rng.random() < 0.85 else []
        headers_only = ["--headers-only"] if rng.random() < 0.12 else []
        if roll < 0.55:
            args = ["sync", "-f", "@" + role, *window, *headers_only]
        elif roll < 0.70:
            args = ["sync", "--all-folders", *window, *headers_only]
        elif roll < 0.80:
            args = ["sync", "-f", "@" + role, "--fill-missing", *window, *headers_only]
        elif roll < 0.90:
            args = ["sync", "-f", "@" + role, "--refresh-flags", *(window if rng.random() < 0.5 else [])]
        else:
            uids = sorted({self._uid(run, role) for _ in range(rng.randint(1, 4))})
            args = ["sync", "-f", "@" + role, "--uid", ",".join(map(str, uids)), *headers_only]
        return args + ["--json"]

    def command_args(self, run):
        rng = self.rng
        role = rng.choice(ROLES)
        roll = rng.random()
        if roll < 0.40:
            return self.sync_args(run)
        uid = str(self._uid(run, role))
        if roll < 0.52:
            return ["read", uid, "-f", "@" + role, "--json"]
        if roll < 0.60:
            return ["read", uid, "-f", "@" + role, "-O", "--json"]
        if roll < 0.64:
            return ["read", uid, "-f", "@" + role, "--raw"]
        if roll < 0.71:
            # A listing refreshes the folder first: the window it shows (its own, or the default
            # without -n) is checked against the server's newest messages.
            window = ["-n", str(rng.choice(LIST_WINDOWS))] if rng.random() < 0.75 else []
            return ["list", "-f", "@" + role, *window, "--json"]
        if roll < 0.74:
            return ["list", "-f", "@" + role, "-O", "-n", "20", "--json"]
        if roll < 0.83:
            change = rng.choice(["--read", "--unread", "--star", "--unstar"])
            return ["flag", uid, "-f", "@" + role, change, "-y"]
        if roll < 0.90:
            return ["delete", uid, "-f", "@" + role, "-y"]
        # The run's tag matches every message of the folder (each row an online search writes).
        word = "%tag" if rng.random() < 0.4 else f"m{rng.randint(1, max(1, self.next_message - 1))}"
        if roll < 0.95:
            return ["search", word, "-f", "@" + role, "--json"]
        return ["search", word, "-f", "@" + role, "-O", "--json"]

    def next(self, run):
        rng = self.rng
        if self.repeat is not None:
            # The same sync again once the background one ended: it goes by that one's mark.
            step, self.repeat = {"op": "qel", "args": self.repeat}, None
            return step
        if self.background_left is not None:
            if self.background_left == 0:
                self.background_left = None
                if run.background is not None and run.background.step["args"][0] == "sync" and rng.random() < 0.4:
                    self.repeat = list(run.background.step["args"])
                if rng.random() < 0.45:
                    return {"op": "finish", "how": "wait"}
                after = rng.choice([0.0, rng.uniform(0, 0.05), rng.uniform(0, 0.3), rng.uniform(0, 1.5)])
                return {"op": "finish", "how": rng.choice(sorted(SIGNALS)), "after": round(after, 3)}
            self.background_left -= 1
            roll = rng.random()
            running = run.background.step["args"] if run.background is not None else []
            if roll < 0.40:
                step = self.other_step(run)
            elif roll < 0.65 and "-f" in running:
                # An unread message of the folder being synced read offline (as the desktop reads
                # every message): the cache changes beside the sync.
                role = running[running.index("-f") + 1][1:]
                rows = run.cache.rows(run.name(role))
                window = int(running[running.index("-n") + 1]) if "-n" in running else 10
                unread = [uid for uid in sorted(rows)[-window:] if not rows[uid].read]
                uid = rng.choice(unread) if unread else self._uid(run, role)
                step = {"op": "qel", "args": ["read", str(uid), "-f", "@" + role, "-O", "--json"]}
            else:
                step = {"op": "qel", "args": self.command_args(run)}
            # At some moment of the background command's run, not always at its start (a re-sync
            # takes 0.2-0.5 s here, most of it before the folder is selected).
            step["delay"] = round(rng.choice([0.0, rng.uniform(0, 0.15), rng.uniform(0.1, 0.5)]), 3)
            return step
        if self.large_first_sync is not None:
            role, self.large_first_sync = self.large_first_sync, None
            self.last_sync = ["sync", "-f", "@" + role, "-n", "3000", "--json"]
            step = {"op": "qel", "args": list(self.last_sync)}
            if rng.random() < 0.5:
                step["background"] = True
                self.background_left = rng.randint(0, 3)
            return step
        roll = rng.random()
        if roll < 0.16:
            self.background_left = rng.randint(0, 3)
            args = self.sync_args(run) if rng.random() < 0.8 else self.command_args(run)
            return {"op": "qel", "args": args, "background": True}
        if roll < 0.45:
            return self.other_step(run)
        return {"op": "qel", "args": self.command_args(run)}


class Background:
    def __init__(self, step, process, out_path, err_path, started):
        self.step, self.process = step, process
        self.out_path, self.err_path = out_path, err_path
        self.started = started
        self.uidvalidities = None  # the server's before it started (Run.uidvalidities)
        self.overlapped = False  # something changed the server or the cache beside it
        self.signal = None


# Header fields a server may add to or change in a message it stores (GNU Mailutils in mbox
# files): not part of what the message says.
_SERVER_MANAGED = (b"x-imapbase:", b"x-uid:", b"status:", b"x-status:")


def server_managed_removed(message):
    if message is None:
        return None
    end = message.find(b"\r\n\r\n")
    if end < 0:
        return message
    lines = message[:end].split(b"\r\n")
    kept = [line for line in lines if not line.lower().startswith(_SERVER_MANAGED)]
    return b"\r\n".join(kept) + message[end:]


class Run:
    """One random sequence against one fresh cache; `run()` returns the faults found."""

    def __init__(self, servers_env, workdir, seed, steps, replay=None, keep_going=False, log=print):
        self.env, self.workdir = servers_env, workdir
        self.seed, self.count = seed, steps
        self.replay, self.keep_going, self.log = replay, keep_going, log
        self.tag = f"r{seed}x{uuid.uuid4().hex[:6]}"
        # Another server than the test Dovecot: its port, user and folder prefix (other_imap.py).
        self.user = servers_env.get("QEL_RANDOM_USER", USER)
        self.password = servers_env.get("QEL_RANDOM_PASSWORD", PASSWORD)
        prefix = servers_env.get("QEL_RANDOM_PREFIX", "")
        self.names = {"A": f"{prefix}{self.tag}-a", "B": f"{prefix}{self.tag} b", "Trash": f"{prefix}Trash"}
        # A server that gives a folder a new UIDVALIDITY by itself (GNU Mailutils' mbox folders; see
        # tests/servers/other_imap.py). A and B then start with a first message that neither the
        # other client nor a qel command is given, so that they are never empty (an empty one gets
        # a new UIDVALIDITY at each SELECT); a renumbering while a sync ran is noted, see
        # check_synced_folder.
        self.renumbers = servers_env.get("QEL_RANDOM_RENUMBERS", "") not in ("", "0")
        self.client = OtherClient(servers_env, self.user, self.password)
        self.steps, self.faults = [], []
        self.texts = []  # the report of each fault, as logged
        self.counts = dict.fromkeys(("syncs compared", "listings compared", "UID comparisons", "body comparisons",
                                     "signals sent", "commands run"), 0)
        if self.renumbers:
            self.counts["server renumberings"] = 0
        self.background = None
        self.uidvalidities_before = None
        self.server = {}
        self.history = {}  # (role, uidvalidity, uid) -> (message_id, subject)
        self.homes = 0
        self._new_home()

    # -- setting up ----------------------------------------------------------------------
    def _new_home(self):
        self.homes += 1
        home = self.workdir / f"home{self.homes}"
        home.mkdir(parents=True)
        self.qel = Qel(home)
        self.qel.env["SSL_CERT_FILE"] = self.env["QEL_TEST_CA_FILE"]
        (home / "config").mkdir()
        (home / "config" / "config.toml").write_text(f"""default_account = "carol"

[accounts.carol]
imap_host = "localhost"
imap_port = {self.env.get("QEL_RANDOM_IMAPS_PORT", self.env["QEL_TEST_IMAPS_PORT"])}
smtp_host = "localhost"
smtp_port = {self.env["QEL_TEST_SUBMISSION_PORT"]}
username = "{self.user}"
password = "{self.password}"
""")
        self.cache = CacheView(home / "cache" / f"{self.user}@localhost")

    def name(self, role):
        return self.names[role]

    def role_of(self, name):
        for role, real in self.names.items():
            if real == name:
                return role
        return None

    def uidvalidities(self):
        """On a server that gives folders a new UIDVALIDITY by itself: each folder's now, by name."""
        if not self.renumbers:
            return None
        return {name: self.client.uidvalidity(name) for name in self.client.folders()}

    def changeable(self, role, uids, keep=True):
        """`uids` without the folder's kept first message (keep=False: only the UIDs of it)."""
        if not self.renumbers:
            return list(uids) if keep else []
        pin = f"<pin.{role}.{self.tag}@random.test>"
        pinned = {uid for uid, m in (self.server[role].messages if role in self.server else {}).items() if m[2] == pin}
        pinned |= {uid for uid, row in self.cache.rows(self.name(role)).items() if row.message_id == pin}
        return [uid for uid in uids if (uid in pinned) != keep]

    def add_pin(self, role):
        if self.renumbers and role in ROLES:
            self.client.append(self.name(role), pin_bytes(self.tag, role), [])

    def refresh(self, *roles):
        for role in roles or (*ROLES, "Trash"):
            state = self.client.state(self.name(role))
            self.server[role] = state
            for uid, (_, _, message_id, subject) in state.messages.items():
                self.history[(role, state.uidvalidity, uid)] = (message_id, subject)

    # -- the run -------------------------------------------------------------------------
    def run(self):
        rng = random.Random(self.seed)
        generator = Generator(rng)
        for role in (*ROLES, "Trash"):
            self.client.create(self.name(role))
            self.add_pin(role)
        self.refresh()
        planned = list(self.replay) if self.replay is not None else generator.first_steps()
        try:
            while len(self.steps) < (len(self.replay) if self.replay is not None else self.count):
                step = planned.pop(0) if planned else generator.next(self)
                self.steps.append(step)
                try:
                    self.execute(step)
                    if self.background is None:
                        self.check_always()
                except Fault as fault:
                    if not self.report(fault):
                        break
            if self.background is not None:
                self.steps.append({"op": "finish", "how": "wait"})
                try:
                    self.execute(self.steps[-1])
                except Fault as fault:
                    self.report(fault)
        finally:
            self.stop_background()
            self.client.close()
            (self.workdir / f"steps-{self.seed}-all.json").write_text(json.dumps(self.steps, indent=0))
            counted = ", ".join(f"{value} {what}" for what, value in self.counts.items())
            self.log(f"seed {self.seed}: {len(self.steps)} steps, {counted}, {len(self.faults)} fault(s)")
        return self.faults

    def report(self, fault):
        """Records a fault; True when the run goes on."""
        self.faults.append((fault, list(self.steps)))
        self.texts.append(self.fault_text(fault))
        self.log(self.texts[-1])
        if not self.keep_going:
            return False
        # A fresh cache, so that one fault does not repeat at every later step.
        self.stop_background()
        self._new_home()
        self.steps.append({"op": "note", "text": "fresh cache after the fault above"})
        return True

    def fault_text(self, fault):
        lines = [f"FAULT at step {len(self.steps)} of seed {self.seed} ({self.tag}): {fault}"]
        lines.append("Steps that led to it (folders: A, B by role; run them again with QEL_RANDOM_REPLAY):")
        lines += [f"  {i:4d}. {describe(s)}" for i, s in enumerate(self.steps, 1)]
        path = self.workdir / f"steps-{self.seed}-{len(self.steps)}.json"
        path.write_text(json.dumps(self.steps, indent=0))
        lines.append(f"  steps file: {path}")
        return "\n".join(lines)

    def stop_background(self):
        if self.background is not None and self.background.process.poll() is None:
            self.background.process.kill()
            self.background.process.wait()
        self.background = None

    # -- steps ---------------------------------------------------------------------------
    def execute(self, step):
        op = step["op"]
        if step.get("delay"):
            time.sleep(step["delay"])
        if op == "note":
            return
        if op == "qel":
            return self.run_qel(step)
        if op == "finish":
            return self.finish(step)
        if self.background is not None:
            self.background.overlapped = True
        role = step["folder"]
        name = self.name(role)
        if op == "append":
            for number, size, flags in step["messages"]:
                self.client.append(name, message_bytes(self.tag, number, size), flags)
        elif op == "expunge":
            self.client.expunge(name, step["uids"])
        elif op == "flags":
            self.client.store(name, step["uids"], step["change"], step["flag"])
        elif op == "move":
            self.client.move(name, step["uids"], self.name(step["to"]))
            self.refresh(step["to"])
        elif op in ("bulk", "recreate"):
            self.recreate(role)
            if op == "bulk":
                for number in range(step["first"], step["first"] + step["count"]):
                    self.client.append(name, message_bytes(self.tag, number, 300 + number * 7919 % 1200), [])
            for number, size, flags in step.get("messages", []):
                self.client.append(name, message_bytes(self.tag, number, size), flags)
        self.refresh(role)

    def recreate(self, role):
        name = self.name(role)
        before, after = self.client.recreate(name)
        if self.renumbers:
            # The folder takes its UIDVALIDITY, the time of day in seconds, when its first message
            # comes: a second after the old one, so that it cannot get the old one again.
            time.sleep(max(0.0, before + 1.05 - time.time()))
            self.add_pin(role)
            after = self.client.state(name).uidvalidity
        if before == after:
            self.log(f"note: the server gave {name} its UIDVALIDITY {after} again")

    def resolve(self, args):
        """Folders by role ("@A") and the run's tag ("%tag") as this run names them."""
        return [self.name(a[1:]) if a.startswith("@") else self.tag if a == "%tag" else a for a in args]

    def run_qel(self, step):
        args = self.resolve(step["args"])
        command = step["args"][0]
        offline = "-O" in args
        if self.background is not None and (command, offline) not in READ_ONLY:
            self.background.overlapped = True
        if step.get("background"):
            seen = self.uidvalidities() if command == "sync" else None
            out = self.workdir / "background.out"
            err = self.workdir / "background.err"
            with open(out, "w") as o, open(err, "w") as e:
                process = subprocess.Popen([QEL_BIN, *args], env=self.qel.env, stdin=subprocess.DEVNULL, stdout=o,
                                           stderr=e, start_new_session=True)
            self.background = Background(step, process, out, err, time.monotonic())
            self.background.uidvalidities = seen
            return
        role = next((a[1:] for a in step["args"] if a.startswith("@")), None)
        before = self.before_command(command, role, args)
        self.uidvalidities_before = self.uidvalidities() if command == "sync" else None
        r = self.qel.run(*args, timeout=COMMAND_TIMEOUT)
        self.after_command(step, args, r.returncode, r.stdout, r.stderr, None, before)

    def finish(self, step):
        bg = self.background
        if bg is None:
            return
        if step["how"] != "wait":
            delay = bg.started + step["after"] - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if bg.process.poll() is None:
                bg.signal = step["how"]
                self.counts["signals sent"] += 1
                bg.process.send_signal(SIGNALS[step["how"]])
        try:
            bg.process.wait(timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Fault("hang", f"the background command did not end within {COMMAND_TIMEOUT}s")
        self.background = None
        stdout = bg.out_path.read_text(errors="replace")
        stderr = bg.err_path.read_text(errors="replace")
        args = self.resolve(bg.step["args"])
        self.after_command(bg.step, args, bg.process.returncode, stdout, stderr, bg, None)

    # -- checks of single commands -------------------------------------------------------
    def before_command(self, command, role, args):
        """What a command is checked against afterwards: for one acting on one UID, the server's
        message and whether the folder changed since the cache recorded it; for a sync, the rows
        it may not remove; for an online listing, the folder's UIDVALIDITY."""
        if self.background is not None:
            return None  # the cache is being written beside it
        if command == "sync":
            roles = [role] if role else [*ROLES, "Trash"]
            return {"rows": {self.name(r): (self.cache.uidvalidity(self.name(r)), self.cache.rows(self.name(r)))
                             for r in roles}}
        if command == "list" and role is not None and "-O" not in args:
            self.refresh(role)
            return {"role": role, "list": True, "uidvalidity": self.server[role].uidvalidity}
        if command not in ("read", "flag", "delete") or role is None or "-O" in args:
            return None
        self.refresh(role)
        state = self.server[role]
        cached = self.cache.uidvalidity(self.name(role))
        uid = int(args[1])
        return {"role": role, "uid": uid, "changed": cached not in (None, 0) and cached != state.uidvalidity,
                "server": state.messages.get(uid), "uidvalidity": state.uidvalidity}

    def after_command(self, step, args, status, stdout, stderr, bg, before):
        command = step["args"][0]
        self.counts["commands run"] += 1
        what = " ".join(args)
        signalled = bg is not None and bg.signal is not None
        allowed = {0, 1} | (SIGNALLED_STATUS[bg.signal] if signalled else set())
        if status not in allowed:
            raise Fault("exit status", f"`qel {what}` ended with {status}\n{stderr.strip()}")
        if status == 1 and "-O" in args and "locked" in stderr:
            raise Fault("offline command blocked", f"`qel {what}`: {stderr.strip()}")
        if command == "sync":
            return self.after_sync(args, status, stdout, stderr, bg, before)
        if bg is not None or before is None:
            return
        if before.get("list"):
            return self.check_listing(args, status, stdout, stderr, before)
        role, uid = before["role"], before["uid"]
        self.refresh(role, "Trash") if command == "delete" else self.refresh(role)
        now = self.server[role].messages.get(uid)
        if before["changed"]:
            touched = before["server"] != now
            if status == 0 or touched:
                raise Fault("changed folder used by a cached UID",
                            f"`qel {what}` exited {status} after {self.name(role)} got a new UIDVALIDITY on the "
                            f"server; the server's UID {uid} {'changed' if touched else 'stayed'}\n{stdout[:300]}")
            return
        if status != 0:
            return
        if command == "read":
            if "--raw" in args:
                shown = header_value(stdout.replace("\n", "\r\n").encode(), "Message-ID")
                expected = before["server"][2] if before["server"] else None
            else:
                shown = json.loads(stdout)["subject"]
                expected = before["server"][3] if before["server"] else None
            if expected is None:  # gone from the server: what the UID named under this UIDVALIDITY
                known = self.history.get((role, before["uidvalidity"], uid))
                expected = (known[0] if "--raw" in args else known[1]) if known else None
            if expected is not None and shown != expected:
                raise Fault("read shows another message",
                            f"`qel {what}` showed {shown!r}; the server's UID {uid} is {expected!r}")
        elif command == "flag" and before["server"] and now:
            seen, flagged = now[0], now[1]
            change = args[4]
            wanted = {"--read": (True, None), "--unread": (False, None), "--star": (None, True),
                      "--unstar": (None, False)}[change]
            if (wanted[0] is not None and seen != wanted[0]) or (wanted[1] is not None and flagged != wanted[1]):
                raise Fault("flag not set", f"`qel {what}` exited 0 but the server has {now[:2]}")
        elif command == "delete" and now is not None and before["server"] is not None:
            raise Fault("delete left the message", f"`qel {what}` exited 0 but the server still has UID {uid}")

    def check_listing(self, args, status, stdout, stderr, before):
        """A listing with nothing beside it leaves every message of its window (the server's newest
        by UID, with -n or the default) cached under the server's Message-ID and no row in the
        window's range of a message the server no longer has, and shows the cache's newest."""
        what = " ".join(args)
        role = before["role"]
        self.refresh(role)
        state = self.server[role]
        if state.uidvalidity != before["uidvalidity"]:
            return  # the server renumbered the folder by itself meanwhile
        if status != 0:
            raise Fault("listing failed", f"`qel {what}` exited {status} with nothing beside it\n{stderr.strip()}")
        self.counts["listings compared"] += 1
        name = self.name(role)
        count = int(args[args.index("-n") + 1]) if "-n" in args else DEFAULT_LIST_WINDOW
        window = sorted(state.uids(), reverse=True)[:count]
        rows = self.cache.rows(name)
        missing = [uid for uid in window if uid not in rows]
        if missing:
            raise Fault("listing window not cached",
                        f"`qel {what}`: of the server's newest {len(window)} message(s), UIDs {missing[:10]} "
                        f"({len(missing)}) have no row")
        for uid in window:
            if rows[uid].message_id != state.messages[uid][2]:
                raise Fault("listing shows another message",
                            f"`qel {what}`: UID {uid} is cached as {rows[uid].message_id!r}, the server has "
                            f"{state.messages[uid][2]!r}")
        gone = sorted(uid for uid in rows if window and uid >= min(window) and uid not in state.messages)
        if gone:
            raise Fault("listing keeps gone messages",
                        f"`qel {what}`: UIDs {gone[:10]} of the window's range are cached, the server has none of them")
        shown = [entry["uid"] for entry in json.loads(stdout)]
        if shown != self.cache.newest(name, count):
            raise Fault("listing shows another window",
                        f"`qel {what}` showed {shown[:10]}...; the cache's newest are {self.cache.newest(name, count)[:10]}...")

    # -- checks after a sync -------------------------------------------------------------
    def after_sync(self, args, status, stdout, stderr, bg, before):
        what = " ".join(args)
        if status != 0:
            if bg is None or not (bg.overlapped or bg.signal):
                raise Fault("sync failed", f"`qel {what}` exited {status} with nothing beside it\n{stderr.strip()}")
            return
        text = stdout.strip()
        if not text:
            raise Fault("sync said nothing", f"`qel {what}` exited 0 without statistics\n{stderr.strip()}")
        stats = json.loads(text.splitlines()[-1])
        if stats.get("status") == "skipped":
            if bg is None and self.background is None:
                raise Fault("sync skipped", f"`qel {what}` was skipped with no other sync running")
            return
        if bg is not None and bg.overlapped:
            return
        beside = self.background
        if bg is None and beside is not None and (beside.step["args"][0], "-O" in beside.step["args"]) not in READ_ONLY:
            return  # a command beside it changed the server or the cache while it ran (a delete's move to Trash)
        self.counts["syncs compared"] += 1
        seen = bg.uidvalidities if bg is not None else self.uidvalidities_before
        for entry in stats["folders"]:
            self.check_synced_folder(args, entry, (before or {}).get("rows", {}).get(entry["folder"]),
                                     (seen or {}).get(entry["folder"]))

    def check_synced_folder(self, args, entry, rows_before, uidvalidity_before=None):
        name = entry["folder"]
        role = self.role_of(name)
        if role is None:
            role = name
            self.names.setdefault(role, name)
        self.refresh(role)
        state = self.server[role]
        where = f"after `qel {' '.join(args)}`, folder {name}"
        cached = self.cache.uidvalidity(name)
        if cached != state.uidvalidity:
            if self.renumbers and uidvalidity_before is not None and cached == uidvalidity_before:
                # The server gave the folder a new one by itself while the sync ran (GNU Mailutils,
                # when a session beside it leaves the folder after an APPEND or COPY); nothing of this
                # step replaced the folder, and the cache has what the server had before it. Its
                # rows are of the old UIDVALIDITY: not compared. (A cache that missed a change of
                # the UIDVALIDITY before the sync still fails here.)
                self.counts["server renumberings"] += 1
                self.log(f"note: {where}: the server changed its UIDVALIDITY by itself from {cached} (which the "
                         f"cache has, as the server had before the sync) to {state.uidvalidity}; not compared")
                return
            raise Fault("UIDVALIDITY", f"{where}: the cache has {cached}, the server {state.uidvalidity}")
        rows = self.cache.rows(name)
        headers_only = "--headers-only" in args
        stale_rows = None
        server_uids = state.uids()
        if "--uid" in args:
            wanted = [int(u) for u in args[args.index("--uid") + 1].split(",")]
            covered = [u for u in wanted if u in state.messages]
        elif "--refresh-flags" in args:
            number = int(args[args.index("-n") + 1]) if "-n" in args else 10000
            covered = [u for u in sorted(rows)[-number:] if u in state.messages]
            headers_only = True  # refreshes flags only
        elif "--fill-missing" in args:
            span = entry.get("traversed_span")
            if not span:
                covered = []
            else:
                high, low = (int(x) for x in span.split(".."))
                covered = [u for u in server_uids if low <= u <= high]
        else:
            number = int(args[args.index("-n") + 1]) if "-n" in args else 10
            covered = server_uids[-number:] if number else []
            if covered:
                stale = sorted(u for u in rows if u >= covered[0] and u not in state.messages)
                if stale:  # told after the other checks, which it must not hide
                    stale_rows = Fault("stale row in the window",
                                       f"{where}: rows of UIDs {stale[:10]} the server no longer has (window from "
                                       f"UID {covered[0]})")
            # The rows below the window are the offline copy of older mail.
            if covered and rows_before and rows_before[0] == state.uidvalidity:
                lost = sorted(u for u in rows_before[1] if u < covered[0] and u in state.messages and u not in rows)
                if lost:
                    raise Fault("row below the window removed", f"{where}: rows of UIDs {lost[:10]} are gone")
        self.counts["UID comparisons"] += len(covered)
        for uid in covered:
            seen, flagged, message_id, _ = state.messages[uid]
            row = rows.get(uid)
            if row is None:
                raise Fault("missing row", f"{where}: no row for the server's UID {uid}")
            if (row.read, row.starred) != (seen, flagged):
                raise Fault("flags", f"{where}: UID {uid} has read={row.read} starred={row.starred}, the server "
                                     f"seen={seen} flagged={flagged}")
            if row.message_id != message_id:
                raise Fault("Message-ID", f"{where}: UID {uid} row {row.message_id!r}, server {message_id!r}")
            if not headers_only and not (row.has_body and self.cache.body(name, uid)):
                raise Fault("missing body", f"{where}: UID {uid} has no cached body")
        if stale_rows is not None:
            raise stale_rows

    # -- what must always hold -----------------------------------------------------------
    def check_always(self):
        for role in (*ROLES, "Trash"):
            name = self.name(role)
            if role not in self.server:
                self.refresh(role)
            state = self.server[role]
            same = self.cache.uidvalidity(name) == state.uidvalidity
            rows = self.cache.rows(name)
            if same:
                self.client.fetch_bodies(name, {uid: state.messages[uid][2] for uid, row in rows.items()
                                                if row.has_body and uid in state.messages})
            for uid, row in rows.items():
                body = self.cache.body(name, uid) if row.has_body else None
                if body is not None:
                    in_body = header_value(body, "Message-ID")
                    if in_body != row.message_id:
                        raise Fault("body of another message",
                                    f"{name} UID {uid}: the row names {row.message_id!r}, its body {in_body!r}")
                if not same or uid not in state.messages:
                    continue
                message_id = state.messages[uid][2]
                if row.message_id != message_id:
                    raise Fault("row of another message",
                                f"{name} UID {uid}: the row names {row.message_id!r}, the server has {message_id!r}")
                if body is not None:
                    self.counts["body comparisons"] += 1
                    if server_managed_removed(body) != server_managed_removed(self.client.body(name, uid, message_id)):
                        raise Fault("body bytes", f"{name} UID {uid}: the cached body differs from the server's")
