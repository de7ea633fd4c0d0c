"""Drives the real Nuvra window for tests: a private X server (Xvfb), the real `nuvra` with a
fake or real `qel` beside it, a stub `xdg-open` first in PATH, real input through xdotool, and
the shell's test-only control socket (NUVRA_TEST_CONTROL) to run JavaScript in the page and read
what it shows. See tests/README.md ("The real Nuvra window") for how to write a test with it."""
import email.utils
import imaplib
import json
import os
import pathlib
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
HERE = pathlib.Path(__file__).resolve().parent
NUVRA_BIN = pathlib.Path(os.environ.get("NUVRA_BIN", str(ROOT / "build" / "nuvra")))
QEL_BIN = pathlib.Path(os.environ.get("QEL_BIN", str(ROOT / "build" / "qel")))
FRONTEND_BUILT = (ROOT / "desktop" / "frontend" / "dist" / "index.html").exists()
TOOLS = ("Xvfb", "xdotool")

# Every real-window test module starts with `pytestmark = needs_window`.
needs_window = [
    pytest.mark.skipif(not NUVRA_BIN.exists(), reason="nuvra was not built (GTK/WebKitGTK missing)"),
    pytest.mark.skipif(not FRONTEND_BUILT, reason="the front-end was not built (scripts/build-frontend.sh)"),
    pytest.mark.skipif(any(shutil.which(t) is None for t in TOOLS),
                       reason="needs " + ", ".join(TOOLS) + " (scripts/setup.sh installs them)"),
]

SCREEN = (1600, 1000)
# Generous: the machine is shared and the first start of WebKit's processes can be slow.
TIMEOUT = 60.0


class Display:
    """A private Xvfb server; the display name is what Xvfb reports on -displayfd."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class FakeQel:
    """The rules and the recorded calls of tests/desktop/fake_qel.py in one directory."""

    def __init__(self, directory: pathlib.Path, rules):
        self.dir = directory
        self.dir.mkdir(parents=True, exist_ok=True)
        self.set_rules(rules)
        (self.dir / "calls.jsonl").touch()

    def set_rules(self, rules):
        (self.dir / "rules.json").write_text(json.dumps(rules))

    def calls(self):
        lines = (self.dir / "calls.jsonl").read_text().splitlines()
        return [json.loads(line) for line in lines if line.strip()]

    def argvs(self):
        return [c["argv"] for c in self.calls()]


class Nuvra:
    """One running Nuvra window. `qel` is a FakeQel or a path of a real qel program. `program`
    runs another GTK program in the same place (the benchmark's static page); with `attach=False`
    the constructor returns as soon as the process started (`started_at`, time.monotonic()) and
    `.attach()` waits for the window and the page later. `display`: a Display to use (it is
    stopped with the program)."""

    def __init__(self, tmp_path: pathlib.Path, qel, extra_env=None, program=None, attach=True, display=None):
        self.tmp = tmp_path
        self.home = tmp_path / "home"
        self.data_home = tmp_path / "data"
        self.cache_home = tmp_path / "cache"
        self.config_home = tmp_path / "config"
        for d in (self.home, self.data_home, self.cache_home, self.config_home):
            d.mkdir(exist_ok=True)
        runtime = tmp_path / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)

        # The program locates qel beside itself, so both go into a directory of their own.
        app = tmp_path / "app"
        app.mkdir(exist_ok=True)
        shutil.copy2(program or NUVRA_BIN, app / "nuvra")
        if isinstance(qel, FakeQel):
            shutil.copy2(HERE / "fake_qel.py", app / "qel")
        else:
            (app / "qel").unlink(missing_ok=True)
            os.symlink(qel, app / "qel")
        self.fake_qel = qel if isinstance(qel, FakeQel) else None

        stub_bin = tmp_path / "stub-bin"
        stub_bin.mkdir(exist_ok=True)
        shutil.copy2(HERE / "xdg_open_stub.py", stub_bin / "xdg-open")
        self.opener_log = tmp_path / "xdg-open.jsonl"
        self.opener_log.touch()

        self.display = display or Display()
        self.control_path = tmp_path / "control.sock"
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "QEL_", "NUVRA_", "DISPLAY", "WEBKIT_", "WAYLAND"))}
        env.update({
            "HOME": str(self.home), "XDG_DATA_HOME": str(self.data_home), "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_CONFIG_HOME": str(self.config_home), "XDG_RUNTIME_DIR": str(runtime),
            "DISPLAY": self.display.name, "PATH": f"{stub_bin}:{env.get('PATH', '/usr/bin:/bin')}",
            "NUVRA_TEST_CONTROL": str(self.control_path), "XDG_OPEN_LOG": str(self.opener_log),
            "NO_COLOR": "1", "NO_AT_BRIDGE": "1", "QEL_NO_UPDATE_NOTIFIER": "1",
        })
        if self.fake_qel:
            env["FAKE_QEL_DIR"] = str(self.fake_qel.dir)
        env.update(extra_env or {})
        self.env = env
        self.stdout = open(tmp_path / "nuvra.stdout", "wb")
        self.stderr = open(tmp_path / "nuvra.stderr", "wb")
        self.sock = None
        self.reader = None
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([str(app / "nuvra")], env=env, cwd=str(self.home), stdin=subprocess.DEVNULL,
                                        stdout=self.stdout, stderr=self.stderr, start_new_session=True)
        if attach:
            self.attach()

    def attach(self):
        """Waits for the control socket, the window and the loaded page."""
        try:
            self._connect()
            self.window = self._find_window()
            # The socket opens before the page loads: wait for the page and its IPC bridge.
            self.wait_for("return location.protocol === 'nuvra:' && document.readyState === 'complete' "
                          "&& !!window.__NUVRA_IPC__", what="the page loaded")
        except Exception:
            self.close()
            raise

    # --- life -----------------------------------------------------------------------------

    def _connect(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"nuvra exited with {self.process.returncode}: {self.stderr_text()[-2000:]}")
            if self.control_path.exists():
                try:
                    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    sock.connect(str(self.control_path))
                    self.sock = sock
                    self.reader = sock.makefile("r", encoding="utf-8")
                    return
                except OSError:
                    pass
            if time.monotonic() > deadline:
                raise RuntimeError("the control socket never opened")
            time.sleep(0.05)

    def _find_window(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", "^Nuvra$", check=False).stdout.split()
            for wid in found:
                geometry = self.xdotool("getwindowgeometry", wid, check=False).stdout
                if "Geometry: 10x10" not in geometry:
                    return wid
            time.sleep(0.1)
        raise RuntimeError("the Nuvra window never appeared")

    def close(self):
        if self.sock:
            self.sock.close()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.stdout.close()
        self.stderr.close()
        self.display.stop()

    def stderr_text(self):
        self.stderr.flush()
        return (self.tmp / "nuvra.stderr").read_text(errors="replace")

    def log_text(self):
        log = self.data_home / "com.nuvra.desktop" / "logs" / "nuvra.log"
        return log.read_text(errors="replace") if log.exists() else ""

    # --- the page -------------------------------------------------------------------------

    def js(self, body, **args):
        """Runs `body` (the body of an async function; `args` holds the keyword arguments) in the
        page's top frame and returns its result."""
        self.sock.sendall((json.dumps({"js": body, "args": args}) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise RuntimeError("nuvra closed the control socket: " + self.stderr_text()[-2000:])
        reply = json.loads(line)
        if not reply["ok"]:
            raise RuntimeError("JavaScript failed: " + reply["error"])
        return reply["value"]

    def wait_for(self, body, timeout=TIMEOUT, what=None, **args):
        """Polls `body` until it returns something truthy; returns that."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(body, **args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or body}")
            time.sleep(0.1)

    def wait_until(self, predicate, timeout=TIMEOUT, what="a condition"):
        """Polls a Python predicate (e.g. on the recorded calls) until it holds; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)

    def text(self, selector="body"):
        return self.js("const e = document.querySelector(args.s); return e ? e.innerText : null;", s=selector)

    def frame_point(self, selector, index=0):
        """The window coordinates of the centre of an element inside the message frame(s)."""
        return self.wait_for("""
            const frames = [...document.querySelectorAll('iframe')];
            for (const f of frames) {
              const d = f.contentDocument;
              const el = d && d.querySelectorAll(args.s)[args.i];
              if (!el) continue;
              const fr = f.getBoundingClientRect(), r = el.getBoundingClientRect();
              if (r.width === 0 || fr.height < 2) continue;
              return [Math.round(fr.left + r.left + Math.min(r.width / 2, 20)), Math.round(fr.top + r.top + r.height / 2)];
            }
            return null;""", what=f"{selector} in a message frame", s=selector, i=index)

    def page_point(self, selector):
        """The window coordinates of the centre of a visible element of the page."""
        return self.wait_for("""
            const el = document.querySelector(args.s);
            if (!el) return null;
            const r = el.getBoundingClientRect();
            if (r.width === 0) return null;
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""", what=selector, s=selector)

    # --- real input -----------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name},
                              capture_output=True, text=True, timeout=30, check=check)

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))
        self.xdotool("click", str(button))

    def close_window(self):
        """Asks the window to close as a window manager does when the user closes it: the
        WM_DELETE_WINDOW message of the ICCCM, sent over the X protocol (Xvfb has no window manager,
        and xdotool only destroys windows, which GTK takes for a fault)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as x:
            x.connect(f"/tmp/.X11-unix/X{self.display.name.lstrip(':').split('.')[0]}")
            x.settimeout(10)

            def read(n):
                data = b""
                while len(data) < n:
                    chunk = x.recv(n - len(data))
                    if not chunk:
                        raise RuntimeError("the X server closed the connection")
                    data += chunk
                return data

            # connection set-up, little-endian, no authorization (the harness's Xvfb asks none)
            x.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            head = read(8)
            if head[0] != 1:
                raise RuntimeError("the X server refused the connection")
            read(struct.unpack_from("<H", head, 6)[0] * 4)

            def atom(name):
                encoded = name.encode()
                padded = encoded + b"\0" * (-len(encoded) % 4)
                x.sendall(struct.pack("<BBHHxx", 16, 0, 2 + len(padded) // 4, len(encoded)) + padded)
                reply = read(32)
                if reply[0] != 1:
                    raise RuntimeError(f"InternAtom {name} failed")
                return struct.unpack_from("<I", reply, 8)[0]

            protocols, delete = atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW")
            window = int(self.window)
            event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
            x.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
            # a round trip (GetInputFocus) so the event has gone out before the connection closes
            x.sendall(struct.pack("<BxH", 43, 1))
            read(32)

    def key(self, *keys):
        self.xdotool("windowfocus", self.window, check=False)
        self.xdotool("key", *keys)

    # --- what the shell did ---------------------------------------------------------------

    def opened(self):
        """Every argument vector the stub xdg-open received, in order."""
        return [json.loads(l) for l in self.opener_log.read_text().splitlines() if l.strip()]


# --- a small mailbox for the fake qel -----------------------------------------------------

ACCOUNT = {"name": "alice", "email": "alice@example.test", "default": True}
FOLDERS = ["INBOX", "Archive", "Sent", "Trash"]


def summary(uid, subject, timestamp, read=False, folder="INBOX"):
    return {"uid": uid, "date": None, "timestamp": timestamp, "subject": subject, "read": read,
            "is_newsletter": False, "folder": folder, "is_from_me": False}


def sender(name, email, emails):
    latest = max(emails, key=lambda e: e["timestamp"])
    return {"sender": name, "sender_email": email, "organization": email.split("@")[1], "email_count": len(emails),
            "unread_count": sum(1 for e in emails if not e["read"]), "latest_timestamp": latest["timestamp"],
            "latest_subject": latest["subject"], "emails": emails}


def detail(subject, sender_name, sender_email, body, timestamp, attachments=()):
    return {"subject": subject, "sender": sender_name, "sender_email": sender_email, "to": ACCOUNT["email"],
            "cc": None, "bcc": None, "date": None, "timestamp": timestamp, "body": body, "message_id": None,
            "references": None, "reply_to": None, "is_newsletter": False, "attachments": list(attachments)}


def mailbox_rules(messages, other_folders=None):
    """Rules for an account `alice` whose INBOX holds `messages`: {uid: (sender, email, subject, body)}
    (a message's time is its UID, so the highest UID is the newest); `other_folders` gives other
    folders' messages the same way: {"Archive": {uid: (...)}}."""
    base = 1_760_000_000
    rules = []
    listings = []
    for folder, content in [*(other_folders or {}).items(), ("INBOX", messages)]:
        summaries = {}
        for uid, (name, email, subject, body) in content.items():
            summaries.setdefault((name, email), []).append(summary(uid, subject, base + uid, folder=folder))
            answer = json.dumps(detail(subject, name, email, body, base + uid))
            words = ["read", str(uid), "--json"] + ([] if folder == "INBOX" else [f"--folder={folder}"])
            rules.append({"when": words, "stdout": answer})
        # newest sender first, as qel lists them
        listed = sorted((sender(n, e, s) for (n, e), s in summaries.items()), key=lambda x: -x["latest_timestamp"])
        words = ["senders", "--json"] + ([] if folder == "INBOX" else [f"--folder={folder}"])
        listings.append({"when": words, "stdout": json.dumps(listed)})
    # a folder's own rules come before INBOX's, which also answer calls without a folder
    rules.sort(key=lambda r: len(r["when"]) == 3)
    rules += listings
    rules += [
        {"when": ["--version"], "stdout": "qel 0.9.0\n"},
        {"when": ["accounts", "--json"], "stdout": json.dumps([ACCOUNT])},
        {"when": ["folders", "--json"], "stdout": json.dumps(FOLDERS)},
        {"when": ["flag"], "stdout": "ok\n"},
        {"when": ["sync"], "stdout": json.dumps({"account": "alice", "folders": [], "total_new_headers": 0,
                                                 "total_flags_updated": 0, "total_bodies_downloaded": 0,
                                                 "duration_ms": 1})},
        {"when": ["search"], "stdout": "[]"},
        {"when": ["send"], "stdout": "Email sent successfully\n"},
        {"when": ["reply"], "stdout": "Reply sent successfully\n"},
        {"when": ["forward"], "stdout": "Email forwarded successfully\n"},
        {"when": ["delete"], "stdout": "Email deleted\n"},
    ]
    return rules


def alice_qel_env(tmp_path, test_servers, trusted_env, password="alice-pw", smtp_port=None):
    """The environment for a real qel whose default account `alice` is the loopback Dovecot's
    alice (IMAP over TLS, submission with STARTTLS), its configuration and caches under tmp_path.
    `password` and `smtp_port` (default: the submission port) change the stored account; calling
    it again rewrites the configuration."""
    env = test_servers.env
    config = tmp_path / "qel-config"
    config.mkdir(exist_ok=True)
    (config / "config.toml").write_text(f"""default_account = "alice"

[accounts.alice]
imap_host = "localhost"
imap_port = {env["QEL_TEST_IMAPS_PORT"]}
smtp_host = "localhost"
smtp_port = {smtp_port or env["QEL_TEST_SUBMISSION_PORT"]}
username = "alice@example.test"
password = "{password}"
""")
    return {"QEL_CONFIG_DIR": str(config), "QEL_DATA_DIR": str(tmp_path / "qel-data"),
            "QEL_CACHE_DIR": str(tmp_path / "qel-cache"), **trusted_env}


def open_message(nuvra, index=0):
    """Selects the first sender and opens its message card number `index` (in timeline order)."""
    nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
    # Clicks again only when the card is closed and the last click is a while ago (the list may
    # be re-rendered by a background refresh while the test waits).
    nuvra.wait_for("""
        const card = document.querySelector(`[data-email-card="${args.i}"]`);
        const now = Date.now();
        const idle = !window.__testLastClick || now - window.__testLastClick > 3000;
        if (!card) {
          if (idle) { window.__testLastClick = now; document.querySelector('[data-sender-card="0"]')?.click(); }
          return false;
        }
        if (card.querySelector('iframe, .text-body')) return true;
        if (!card.classList.contains('open') && idle) {
          window.__testLastClick = now;
          card.querySelector('.ec-head')?.click();
        }
        return false;""", what=f"message card {index} open", i=index)


def append_messages(env, folder, messages):
    """Creates `folder` in the loopback Dovecot's alice mailbox and appends `messages` to it, each
    a (name, address, subject, unix time) tuple; every message gets a Message-ID of its own."""
    context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(env["QEL_TEST_IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        assert imap.create(folder)[0] == "OK"
        for i, (name, address, subject, when) in enumerate(messages):
            text = (f"From: {name} <{address}>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
                    f"Date: {email.utils.formatdate(when)}\r\nMessage-ID: <m{i}.{folder}@window.example>\r\n\r\n"
                    f"Body of {subject}.\r\n")
            assert imap.append(folder, "()", None, text.encode())[0] == "OK"


def choose_folder(nuvra, folder):
    """Opens the folder menu and chooses `folder` with the pointer, scrolled into view first (the
    test account gathers many folders over a run). The point is taken once the item stays where it
    is over two looks and is what the window has there: a menu still filling in with the folders
    the server lists moves its items."""
    nuvra.click(*nuvra.page_point("[data-menu-trigger=folder]"))
    nuvra.click(*nuvra.wait_for("""
        const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === args.f);
        item?.scrollIntoView({ block: 'center', behavior: 'instant' });
        const r = item?.getBoundingClientRect();
        const point = r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
        const before = window.__folderPoint;
        window.__folderPoint = point && point.join();
        if (!point || before !== window.__folderPoint) return null;
        return item.contains(document.elementFromPoint(...point)) ? point : null;""", what=folder, f=folder))
    nuvra.js("window.__folderPoint = null; return true")


def point_of_text(nuvra, selector, text):
    """The centre of the first element matching `selector` whose text holds `text`, once shown."""
    return nuvra.wait_for("""
        const el = [...document.querySelectorAll(args.s)].find((e) => e.innerText.trim().includes(args.t));
        const r = el?.getBoundingClientRect();
        return r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;""",
                          what=f"{selector} {text}", s=selector, t=text)


def click_button(nuvra, text, scope="document"):
    """Clicks the first enabled button (inside `scope`, a JavaScript expression) whose text is
    `text`, scrolled into view first. The point is taken once the button stays where it is over
    two looks and is what the window has there: a list still drawing what came in moves it."""
    nuvra.js("window.__buttonPoint = null; return true")
    nuvra.click(*nuvra.wait_for(f"""
        const b = [...({scope}).querySelectorAll('button')].find((e) => e.innerText.trim() === args.t && !e.disabled);
        b?.scrollIntoView({{ block: 'center', behavior: 'instant' }});
        const r = b?.getBoundingClientRect();
        const point = r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
        const before = window.__buttonPoint;
        window.__buttonPoint = point && point.join();
        if (!point || before !== window.__buttonPoint) return null;
        return b.contains(document.elementFromPoint(...point)) ? point : null;""",
                                what=f"the button {text}", t=text))


# Every toast shown from a call of this on is kept in window.seenToasts: on a busy machine a toast
# can come and go between two looks at the page.
TOAST_RECORDER = """
window.seenToasts = [];
const look = () => document.querySelectorAll('[data-testid=toast] .toast-message').forEach((t) => {
  if (!window.seenToasts.includes(t.innerText)) window.seenToasts.push(t.innerText);
});
new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
return true;"""
