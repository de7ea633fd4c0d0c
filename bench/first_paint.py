#!/usr/bin/python3
"""First paint of Nuvra in the real window under Xvfb, beside the floor of a static page.

  bench/first_paint.py [--nuvra build/nuvra] [--qel build/qel] [--rounds 7] [--size 10000]
                       [--renderer auto|dmabuf] [--skip-10k] [--baseline OTHER_NUVRA]

Each round starts, in turn (the order turning every round), three programs in a private Xvfb
server and films the left part of the window with XGetImage every few milliseconds:

  static   bench/static_page.c: one WebKitGTK web view of the same size showing a static page
           shaped like the sender list (the floor: what any page in this web view costs);
  demo     Nuvra with the real qel and no account configured (the demo account);
  10k      Nuvra with the real qel on an account whose cache holds SIZE messages, synced once
           from a private loopback Dovecot (tests/servers) that keeps running, so the
           program's own background sync finds its server.

It reports, from the moment the process was started: the window mapped (MapNotify on the root
window), the first frame with anything drawn in it (for Nuvra, the skeleton), and the first frame
from which the sender list looks as it finally does (the names and subjects of the first three
senders, compared pixel by pixel as dark-on-light masks with the settled frame; a list painted
earlier and then swapped does not count, and is reported as "swapped"; text pixels are those
much darker than the brightest of their area, so a dialog's backdrop opening later changes
nothing). The static page's list
is its whole text area. Then the medians of the rounds, and for Nuvra the list's time from the
window map. Round 0 of each program warms the caches and is not counted.

--baseline adds the demo and cached cases run by another nuvra program (an earlier build), in
the same rounds, so a change is measured side by side with what it changes ("demo-b", "10k-b").

--renderer dmabuf sets WEBKIT_DISABLE_DMABUF_RENDERER=0 for every program (the default renderer
where Nuvra would turn it off for want of a GPU). Needs Xvfb, a built nuvra with its front-end,
a built qel, cc and webkit2gtk-4.1's headers; the 10k case needs Dovecot (scripts/setup.sh).
Not a test: timings on a shared machine only compare within one run.
"""
import argparse
import ctypes
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "desktop"))
sys.path.insert(0, str(ROOT / "tests"))
import nuvra_harness  # noqa: E402
from nuvra_harness import Display, Nuvra  # noqa: E402

# The part of the window that is filmed: the sender list's column and more.
REGION_W, REGION_H = 480, 840
# Where the static page's text is (bench/static_page.c: rows under two 44 px bars).
STATIC_RECTS = [(0, 90, 320, 220)]
DARK = 0.6  # a pixel darker than this share of its rectangle's brightest is text, muted text included
TIMEOUT = 90.0


# --- X11 through ctypes --------------------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that goes away between two requests is no reason to end the benchmark.
_ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler(_ignore_errors)


class Film:
    """Watches one X display from before the program starts: the time the program's top-level
    window (at least 400 x 400) is mapped, then a capture of the window's top-left REGION every
    few milliseconds, kept only when it differs from the one before."""

    def __init__(self, display_name):
        self.dpy = x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        x11.XSelectInput(self.dpy, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.mapped_at = None
        self.origin = None
        self.size = None
        self.frames = []  # (time.monotonic(), bytes, bytes_per_line)
        self.stop = threading.Event()
        self.thread = None

    def geometry(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not x11.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return None
        return x.value, y.value, w.value, h.value

    def _watch_map(self):
        event = XEvent()
        while x11.XPending(self.dpy):
            x11.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type != MAP_NOTIFY or self.mapped_at is not None:
                continue
            now = time.monotonic()
            g = self.geometry(event.xmap.window)
            if g and g[2] >= 400 and g[3] >= 400:
                self.mapped_at = now
                self.origin = (g[0], g[1])
                self.size = (min(REGION_W, g[2]), min(REGION_H, g[3]))

    def _grab(self):
        x, y = self.origin
        w, h = self.size
        image = x11.XGetImage(self.dpy, self.root, x, y, w, h, ctypes.c_ulong(-1).value, Z_PIXMAP)
        now = time.monotonic()
        if not image:
            return
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError("the benchmark reads 32-bit pixels only (Xvfb -screen ...x24)")
            data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            if not self.frames or self.frames[-1][1] != data:
                self.frames.append((now, data, img.bytes_per_line))
        finally:
            x11.XDestroyImage(image)

    def _run(self):
        while not self.stop.is_set():
            self._watch_map()
            if self.mapped_at is not None:
                self._grab()
            time.sleep(0.004)

    def start(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join()
        x11.XCloseDisplay(self.dpy)


def dark_mask(frame, rects):
    """The set of text pixels (as flat indexes) of a captured frame inside the rectangles: pixels
    darker than half the brightest of their rectangle, so that a translucent overlay drawn later
    (a dialog's backdrop) changes nothing."""
    _, data, stride = frame
    out = set()
    for rx, ry, rw, rh in rects:
        lum = {}
        for y in range(max(0, ry), min(REGION_H, ry + rh)):
            row = y * stride
            for x in range(max(0, rx), min(stride // 4, rx + rw)):
                i = row + 4 * x
                if i + 2 >= len(data):
                    break
                lum[y * 10000 + x] = 0.299 * data[i + 2] + 0.587 * data[i + 1] + 0.114 * data[i]
        if not lum:
            continue
        background = max(lum.values())
        if background < 40:  # nothing drawn yet (X's black)
            continue
        out.update(k for k, v in lum.items() if v < background * DARK)
    return out


def uniform(frame):
    """True for a frame of one colour (sampled), such as the black of a window nothing drew in."""
    data = frame[1]
    return len(set(data[0:len(data):4 * 97])) <= 1


def analyse(film, rects, started_at):
    """(map, first drawn frame, list painted for good, swapped) in seconds from the start."""
    frames = film.frames
    if film.mapped_at is None or not frames:
        raise RuntimeError("the window was never mapped or never filmed")
    final = dark_mask(frames[-1], rects)
    if len(final) < 50:
        raise RuntimeError("the settled frame shows no list where it was expected")
    tolerance = max(10, len(final) // 8)  # anti-aliased edges under a backdrop; another list differs wholly

    def matches(frame):
        return len(dark_mask(frame, rects) ^ final) <= tolerance

    first_list = len(frames) - 1
    while first_list > 0 and matches(frames[first_list - 1]):
        first_list -= 1
    swapped = any(not uniform(f) and len(dark_mask(f, rects)) > len(final) // 4 for f in frames[:first_list])
    drawn = next((f[0] for f in frames if not uniform(f)), frames[-1][0])
    return film.mapped_at - started_at, drawn - started_at, frames[first_list][0] - started_at, swapped


# --- the programs --------------------------------------------------------------------------

def build_static_page(workdir):
    out = workdir / "static_page"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], capture_output=True, text=True,
                           check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(out), str(HERE / "static_page.c"), *flags], check=True)
    return out


def run_once(kind, home, qel, extra_env, program=None):
    """Starts one program in its own Xvfb with the persistent directories `home` and films it."""
    control = home / "control.sock"
    if control.exists():
        control.unlink()
    display = Display()
    film = Film(display.name)
    film.start()
    nuvra = None
    try:
        nuvra = Nuvra(home, qel, extra_env=extra_env, program=program, attach=False, display=display)
        if kind == "static":
            rects = STATIC_RECTS
            deadline = time.monotonic() + TIMEOUT
            while not film.frames or uniform(film.frames[-1]) or len(dark_mask(film.frames[-1], rects)) < 50:
                if time.monotonic() > deadline or nuvra.process.poll() is not None:
                    raise RuntimeError("the static page never showed")
                time.sleep(0.1)
            time.sleep(1.0)
        else:
            nuvra.attach()
            nuvra.wait_for("return document.querySelectorAll('[data-sender-card] .sc-name').length >= 3",
                           timeout=TIMEOUT, what="three senders in the list")
            time.sleep(2.0)  # let it settle: whatever is painted after this is not the first list
            rects = nuvra.js("""
                return [...document.querySelectorAll('[data-sender-card]')].slice(0, 3).flatMap((card) =>
                  [...card.querySelectorAll('.sc-name, .sc-subject, .sc-preview')].map((e) => {
                    const r = e.getBoundingClientRect();
                    return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];
                  }));""")
        film.finish()
        return analyse(film, rects, nuvra.started_at)
    finally:
        if not film.stop.is_set():
            film.finish()
        if nuvra:
            nuvra.close()
        else:
            display.stop()


class TenK:
    """A loopback Dovecot with SIZE generated messages and a qel cache synced from it."""

    def __init__(self, args, workdir):
        from servers.mail import MailServers
        self.dir = workdir / "10k"
        store = pathlib.Path(args.data) / f"maildir-{args.size}-seed1"
        if not (store / "cur").is_dir():
            tmp = store.with_name(store.name + ".tmp")
            shutil.rmtree(tmp, ignore_errors=True)
            print(f"generating {args.size} messages into {store} ...", flush=True)
            subprocess.run(["/usr/bin/python3", str(HERE / "gen_mail.py"), str(args.size), "--maildir", str(tmp)],
                           check=True)
            tmp.rename(store)
        self.servers = MailServers(self.dir / "servers").start()
        env = self.servers.env
        home = self.dir / "servers" / "mail" / "alice@example.test"
        home.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-al", str(store), str(home / "Maildir")], check=True)
        subprocess.run(["chown", "-R", "nobody:nogroup", str(home)], check=True)
        qel_home = self.dir / "qel"
        (qel_home / "config").mkdir(parents=True, exist_ok=True)
        (qel_home / "config" / "config.toml").write_text(
            f'default_account = "bench"\n\n[accounts.bench]\nimap_host = "localhost"\n'
            f'imap_port = {env["QEL_TEST_IMAPS_PORT"]}\nsmtp_host = "localhost"\nsmtp_port = 1\n'
            f'username = "alice@example.test"\npassword = "alice-pw"\n')
        self.env = {"QEL_CONFIG_DIR": str(qel_home / "config"), "QEL_DATA_DIR": str(qel_home / "data"),
                    "QEL_CACHE_DIR": str(qel_home / "cache"), "SSL_CERT_FILE": env["QEL_TEST_CA_FILE"]}
        print(f"syncing {args.size} messages into the cache ...", flush=True)
        subprocess.run([args.qel, "sync", "-n", str(args.size)], env={**os.environ, **self.env},
                       stdout=subprocess.DEVNULL, check=True)

    def close(self):
        self.servers.stop()


def ms(seconds):
    return f"{seconds * 1000:6.0f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nuvra", default=str(ROOT / "build" / "nuvra"))
    ap.add_argument("--qel", default=str(ROOT / "build" / "qel"))
    ap.add_argument("--rounds", type=int, default=7, help="counted rounds (one more warms up)")
    ap.add_argument("--size", type=int, default=10000)
    ap.add_argument("--data", default="/var/tmp/qel-bench", help="where generated Maildirs are kept")
    ap.add_argument("--renderer", choices=["auto", "dmabuf"], default="auto")
    ap.add_argument("--skip-10k", action="store_true", help="leave out the cached account (no Dovecot needed)")
    ap.add_argument("--baseline", help="another nuvra program whose cases run beside this one's")
    args = ap.parse_args()
    args.nuvra = str(pathlib.Path(args.nuvra).resolve())
    args.qel = str(pathlib.Path(args.qel).resolve())
    nuvra_harness.NUVRA_BIN = pathlib.Path(args.nuvra)

    workdir = pathlib.Path(tempfile.mkdtemp(prefix="nuvra-first-paint-"))
    os.chmod(workdir, 0o755)  # Dovecot's unprivileged processes must traverse it
    renderer = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"} if args.renderer == "dmabuf" else {}
    tenk = None
    try:
        static = build_static_page(workdir)
        cases = {"static": (static, {}), "demo": (None, {})}
        if not args.skip_10k:
            tenk = TenK(args, workdir)
            cases[f"{args.size // 1000}k"] = (None, tenk.env)
        if args.baseline:
            baseline = str(pathlib.Path(args.baseline).resolve())
            for name in [n for n in cases if n != "static"]:
                cases[f"{name}-b"] = (baseline, cases[name][1])
        results = {name: [] for name in cases}
        print(f"renderer: {args.renderer}; load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
        print("round  case      map  drawn   list  list-map  swapped   (ms from process start)")
        for round_no in range(args.rounds + 1):
            order = list(cases) if round_no % 2 == 0 else list(reversed(list(cases)))
            for name in order:
                program, env = cases[name]
                home = workdir / "homes" / name
                home.mkdir(parents=True, exist_ok=True)
                label = "warm-up" if round_no == 0 else str(round_no)
                try:
                    m, d, lst, swapped = run_once(name, home, args.qel, {**env, **renderer}, program)
                except RuntimeError as e:  # reported, not counted
                    print(f"{label:>7}  {name:6} failed: {e}", flush=True)
                    continue
                print(f"{label:>7}  {name:6} {ms(m)} {ms(d)} {ms(lst)}   {ms(lst - m)}  {'yes' if swapped else 'no'}",
                      flush=True)
                if round_no > 0:
                    results[name].append((m, d, lst, swapped))
        print(f"\nmedians of {args.rounds} rounds (ms; load average now "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}):")
        print("case      map  drawn   list  list-map  swapped runs  list-floor  list/floor")
        floor = statistics.median(r[2] for r in results["static"]) if results["static"] else None
        for name, rows in results.items():
            if not rows:
                print(f"{name:6} no run succeeded")
                continue
            med = [statistics.median(r[i] for r in rows) for i in range(3)]
            versus = f"      {ms(med[2] - floor)}  {med[2] / floor:9.2f}x" if floor else ""
            print(f"{name:6} {ms(med[0])} {ms(med[1])} {ms(med[2])}   {ms(statistics.median(r[2] - r[0] for r in rows))}"
                  f"  {sum(1 for r in rows if r[3])}/{len(rows)}{versus}")
    finally:
        if tenk:
            tenk.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
