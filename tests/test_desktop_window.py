"""The desktop program in a real window: started under a private virtual X server (Xvfb), it opens
one window "Nuvra" of 1260 x 840 with a minimum size of 420 x 400 and the application icon, loads
the embedded page and serves IPC from it (the page's first calls reach the log file). Installed
with `cmake --install`, it brings qel, its icon and a valid desktop entry, and finds its icon
under any prefix."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "desktop"))
from nuvra_harness import Display  # noqa: E402  (the window tests' private X server)

NUVRA_BIN = pathlib.Path(os.environ.get("NUVRA_BIN", str(ROOT / "build" / "nuvra")))
BUILD = NUVRA_BIN.parent
TOOLS = ("Xvfb", "xwininfo", "xprop", "import", "identify", "stream")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

pytestmark = [
    pytest.mark.skipif(not NUVRA_BIN.exists(), reason="nuvra was not built (GTK/WebKitGTK missing)"),
    pytest.mark.skipif(any(shutil.which(t) is None for t in TOOLS),
                       reason="needs " + ", ".join(TOOLS) + " (scripts/setup.sh installs them)"),
]

# Runs inside the virtual display: start nuvra, wait for its window and for the page's IPC to
# reach the log, take a screenshot, then close the program.
SESSION = r'''
set -u
out="$1"; bin="$2"; ready="$3"
"$bin" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
# Each X tool is bounded: a display that stops answering ends the session, it does not hang it.
x() { timeout 20 "$@"; }
for i in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  x xwininfo -root -tree | grep -q '"Nuvra": ("nuvra"' && break
  sleep 0.2
done
for i in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  grep -q "$ready" "$XDG_DATA_HOME"/com.nuvra.desktop/logs/nuvra.log 2>/dev/null && break
  sleep 0.2
done
if ! kill -0 $pid 2>/dev/null; then
  wait $pid
  echo "nuvra ended by itself (status $?)" >"$out/ended.txt"
  exit 0
fi
sleep 1
x xwininfo -root -tree >"$out/tree.txt"
# the program's client window, not GTK's 10 x 10 group leader
wid=$(grep '"Nuvra": ("nuvra"' "$out/tree.txt" | grep -v ' 10x10+' | awk '{print $1}' | head -1)
x xwininfo -id "$wid" >"$out/info.txt"
x xprop -id "$wid" >"$out/props.txt"
x xprop -len 4000000 -id "$wid" -notype 32c _NET_WM_ICON >"$out/icon.txt"
x import -window root "$out/screen.png"
kill $pid
for i in $(seq 1 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.2
done
if kill -0 $pid 2>/dev/null; then
  echo "nuvra did not end within 10 s of SIGTERM" >"$out/hung.txt"
  kill -9 $pid
fi
wait $pid
echo done >"$out/finished"
'''


def open_window(tmp_path, binary, ready, env_extra=None):
    """Runs `binary` under a virtual X server until its page is up; returns the output folder."""
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QEL_", "NUVRA_", "DISPLAY"))}
    env.update({"HOME": str(home), "XDG_DATA_HOME": str(tmp_path / "data"), "NO_COLOR": "1"})
    env.update(env_extra or {})
    env.pop("XAUTHORITY", None)
    # On a loaded machine a fresh Xvfb has, rarely, refused the program's first connection
    # ("cannot open display"); that is the test display's fault, and one new display is tried.
    for attempt in (1, 2):
        out = tmp_path / f"out-{attempt}"
        out.mkdir()
        # Xvfb names the display it took (-displayfd): no race for a display number, as xvfb-run -a has.
        display = Display()
        env["DISPLAY"] = display.name
        try:
            subprocess.run(["bash", "-c", SESSION, "session", str(out), str(binary), ready], env=env, timeout=120,
                           check=True, capture_output=True)
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
            raise AssertionError(f"{failure}\n{session_report(tmp_path, out, display)}") from None
        finally:
            report = session_report(tmp_path, out, display)
            display.stop()
        stderr = (out / "stderr.txt").read_text(errors="replace") if (out / "stderr.txt").exists() else ""
        if attempt == 1 and (out / "ended.txt").exists() and "cannot open display" in stderr:
            print(f"the test display refused nuvra; trying a new one:\n{report}")
            continue
        break
    assert (out / "finished").exists(), report
    assert not (out / "hung.txt").exists(), report
    return out


def session_report(tmp_path, out, display):
    """What the session left behind, for a failure's message."""
    state = display.process.poll()
    parts = [f"--- Xvfb on {display.name}: " + ("running" if state is None else f"ended with status {state}")]
    for path in (out / "stderr.txt", out / "ended.txt", out / "hung.txt",
                 tmp_path / "data" / "com.nuvra.desktop" / "logs" / "nuvra.log"):
        if path.exists():
            parts.append(f"--- {path.name}:\n{path.read_text(errors='replace')[-3000:]}")
    return "\n".join(parts)


def window_icons(out):
    """The window's _NET_WM_ICON: {(width, height): [ARGB pixel, ...]}."""
    text = (out / "icon.txt").read_text()
    assert "=" in text, f"the window has no icon: {text}"
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while values:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


def png_argb(path):
    """The pixels of a PNG file as ARGB numbers, as _NET_WM_ICON holds them."""
    rgba = subprocess.run(["stream", "-map", "rgba", "-storage-type", "char", str(path), "-"],
                          capture_output=True, check=True, timeout=60).stdout
    return [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2] for i in range(0, len(rgba), 4)]


def assert_window_has_icon(out, icon_dir):
    """The window carries the application icon: the theme's 48-pixel image, pixel for pixel, among
    the sizes it hands the window manager."""
    icons = window_icons(out)
    assert {(16, 16), (32, 32), (48, 48)} <= icons.keys(), sorted(icons)
    assert icons[(48, 48)] == png_argb(icon_dir / "48x48" / "apps" / "nuvra.png")


def field(text, name):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


def test_window_opens_and_serves_the_page(tmp_path):
    # a build configured with -DNUVRA_FRONTEND_DIR=desktop/src/gui/placeholder embeds the page
    # that checks the IPC path
    placeholder = b"Placeholder page loaded" in NUVRA_BIN.read_bytes()
    ready = "Reply received" if placeholder else "][ui] "
    out = open_window(tmp_path, NUVRA_BIN, ready)

    # exactly one top-level window titled Nuvra, 1260 x 840, centred on the 1600 x 1000 screen
    info = (out / "info.txt").read_text()
    assert field(info, "Width") == "1260" and field(info, "Height") == "840", info
    assert field(info, "Absolute upper-left X") == "170" and field(info, "Absolute upper-left Y") == "80", info
    props = (out / "props.txt").read_text()
    assert 'WM_NAME(UTF8_STRING) = "Nuvra"' in props or 'WM_NAME(STRING) = "Nuvra"' in props
    assert "program specified minimum size: 420 by 400" in props
    # the icon drawn into the build tree, found without being installed
    assert_window_has_icon(out, BUILD / "icons" / "hicolor")

    # the page drew something (not a blank window) ...
    colours = subprocess.run(["identify", "-format", "%k", "-crop", "1260x840+170+80", str(out / "screen.png")],
                             capture_output=True, text=True, check=True).stdout
    assert int(colours.split()[0]) > 4, colours

    # ... and talked to the program: the log file has lines written by IPC commands
    log = (tmp_path / "data" / "com.nuvra.desktop" / "logs" / "nuvra.log").read_text()
    assert "][qel] " in log or "][ui] " in log, log
    if placeholder:
        # the placeholder page checks the whole IPC path: replies, rejections and window events
        assert "[ui] [render] Placeholder page loaded" in log
        assert "[ui] [render] Local storage: ok" in log, log
        assert "[ui] [render] Reply received: installed=true" in log, log
        assert "[ui] [render] Rejected: Command no_such_command not found" in log
        assert "[ui] [render] Event received: qel-telemetry start" in log
    assert oct((tmp_path / "data" / "com.nuvra.desktop" / "logs" / "nuvra.log").stat().st_mode & 0o777) == "0o600"


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict (key-file escapes left as written)."""
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


@pytest.mark.skipif(shutil.which("desktop-file-validate") is None,
                    reason="needs desktop-file-validate (desktop-file-utils; scripts/setup.sh installs it)")
@pytest.mark.skipif(not (BUILD / "cmake_install.cmake").exists(), reason="nuvra is not in a build tree")
def test_install_brings_programs_icon_and_desktop_entry_under_any_prefix(tmp_path):
    # staged into DESTDIR under a prefix with a space, outside XDG_DATA_DIRS
    stage = tmp_path / "stage"
    prefix = "/opt/nuvra mail"
    env = dict(os.environ, DESTDIR=str(stage))
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix], env=env, check=True,
                   capture_output=True, timeout=120)
    root = stage / prefix.lstrip("/")
    for program in ("qel", "nuvra"):
        assert os.access(root / "bin" / program, os.X_OK), program

    icons = root / "share" / "icons" / "hicolor"
    for size in ICON_SIZES:
        png = icons / f"{size}x{size}" / "apps" / "nuvra.png"
        dims = subprocess.run(["identify", "-format", "%m %wx%h", str(png)], capture_output=True, text=True,
                              check=True).stdout
        assert dims == f"PNG {size}x{size}", png
    svg = icons / "scalable" / "apps" / "nuvra.svg"
    assert svg.read_bytes() == (ROOT / "desktop" / "data" / "nuvra.svg").read_bytes()

    entry_file = root / "share" / "applications" / "nuvra.desktop"
    check = subprocess.run(["desktop-file-validate", str(entry_file)], capture_output=True, text=True)
    assert check.returncode == 0 and check.stdout == "", check.stdout + check.stderr
    entry = desktop_entry(entry_file)
    # the program by its full path, quoted for the space; TryExec is a plain path
    assert entry["Exec"] == '"/opt/nuvra mail/bin/nuvra"'
    assert entry["TryExec"] == "/opt/nuvra mail/bin/nuvra"
    assert entry["Icon"] == "nuvra" and entry["Name"] == "Nuvra" and entry["Type"] == "Application"

    # the installed program finds its icon beside it: only /usr/share is a data directory here
    out = open_window(tmp_path, root / "bin" / "nuvra", "][ui] ", {"XDG_DATA_DIRS": "/usr/share"})
    assert_window_has_icon(out, icons)
    # the window is the entry's: its WM_CLASS is the entry's StartupWMClass
    props = (out / "props.txt").read_text()
    assert f'WM_CLASS(STRING) = "{entry["StartupWMClass"]}", "Nuvra"' in props, props
    # and the installed program runs the qel installed beside it
    log = (tmp_path / "data" / "com.nuvra.desktop" / "logs" / "nuvra.log").read_text()
    assert f") at {root}/bin/qel " in log, log


@pytest.mark.skipif(shutil.which("fc-list") is None, reason="needs fontconfig's fc-list")
def test_emoji_have_a_colour_font():
    # without one, WebKitGTK draws emoji in mail subjects as empty boxes
    fonts = subprocess.run(["fc-list", ":charset=1f4e9:color=true", "family"], capture_output=True, text=True,
                           check=True).stdout
    assert fonts.strip(), "no colour emoji font: scripts/setup.sh desktop installs fonts-noto-color-emoji"


def embed(tmp_path, input_dir):
    output = tmp_path / "assets.cpp"
    run = subprocess.run(["cmake", f"-DINPUT_DIR={input_dir}", f"-DOUTPUT={output}",
                          "-P", str(ROOT / "desktop" / "cmake" / "embed_files.cmake")],
                         capture_output=True, text=True, timeout=60)
    return run, output.read_text() if output.exists() else None


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
def test_embedding_takes_the_built_front_end_or_stops_the_build(tmp_path):
    dist = tmp_path / "dist"
    (dist / "assets").mkdir(parents=True)
    (dist / "index.html").write_text("<!doctype html><title>Nuvra</title>")
    (dist / "assets" / "app-1a2b.js").write_bytes(b"\x00\xff;")
    (dist / "favicon.svg").write_text("<svg/>")
    run, source = embed(tmp_path, dist)
    assert run.returncode == 0, run.stderr
    assert '{"/index.html", file_2, 35, "text/html; charset=utf-8"}' in source
    assert '{"/assets/app-1a2b.js", file_0, 3, "text/javascript; charset=utf-8"}' in source
    assert '{"/favicon.svg", file_1, 6, "image/svg+xml"}' in source
    assert "file_0[] = {0x00,0xff,0x3b,0};" in source

    # no index.html (the front-end was not built): no program with a stand-in page, but an error
    # that says what to do
    (dist / "index.html").unlink()
    (tmp_path / "assets.cpp").unlink()
    run, source = embed(tmp_path, dist)
    assert run.returncode != 0 and source is None
    error = " ".join(run.stderr.split())
    assert f"The desktop front-end is not built: {dist}/index.html does not exist" in error
    assert "scripts/build-frontend.sh" in error
