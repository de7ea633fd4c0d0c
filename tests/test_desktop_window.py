"""The desktop program in a real window: started under a virtual X server (xvfb-run), it opens
one window "Nuvra" of 1260 x 840 with a minimum size of 420 x 400, loads the embedded page and
serves IPC from it (the page's first calls reach the log file)."""
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NUVRA_BIN = pathlib.Path(os.environ.get("NUVRA_BIN", str(ROOT / "build" / "nuvra")))
TOOLS = ("xvfb-run", "xwininfo", "xprop", "import", "identify")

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
for i in $(seq 1 100); do
  xwininfo -root -tree | grep -q '"Nuvra": ("nuvra"' && break
  sleep 0.2
done
for i in $(seq 1 100); do
  grep -q "$ready" "$XDG_DATA_HOME"/com.nuvra.desktop/logs/nuvra.log 2>/dev/null && break
  sleep 0.2
done
sleep 1
xwininfo -root -tree >"$out/tree.txt"
# the program's client window, not GTK's 10 x 10 group leader
wid=$(grep '"Nuvra": ("nuvra"' "$out/tree.txt" | grep -v ' 10x10+' | awk '{print $1}' | head -1)
xwininfo -id "$wid" >"$out/info.txt"
xprop -id "$wid" >"$out/props.txt"
import -window root "$out/screen.png"
kill $pid
wait $pid
echo done >"$out/finished"
'''


def field(text, name):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


def test_window_opens_and_serves_the_page(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QEL_", "NUVRA_", "DISPLAY"))}
    env.update({"HOME": str(home), "XDG_DATA_HOME": str(tmp_path / "data"), "NO_COLOR": "1"})
    placeholder = not (ROOT / "desktop" / "frontend" / "dist" / "index.html").exists()
    ready = "Reply received" if placeholder else "][ui] "
    subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "bash", "-c", SESSION, "session",
                    str(out), str(NUVRA_BIN), ready], env=env, timeout=120, check=True, capture_output=True)
    assert (out / "finished").exists()

    # exactly one top-level window titled Nuvra, 1260 x 840, centred on the 1600 x 1000 screen
    info = (out / "info.txt").read_text()
    assert field(info, "Width") == "1260" and field(info, "Height") == "840", info
    assert field(info, "Absolute upper-left X") == "170" and field(info, "Absolute upper-left Y") == "80", info
    props = (out / "props.txt").read_text()
    assert 'WM_NAME(UTF8_STRING) = "Nuvra"' in props or 'WM_NAME(STRING) = "Nuvra"' in props
    assert "program specified minimum size: 420 by 400" in props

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


def embed(tmp_path, input_dir):
    output = tmp_path / "assets.cpp"
    subprocess.run(["cmake", f"-DINPUT_DIR={input_dir}", f"-DFALLBACK_DIR={ROOT}/desktop/src/gui/placeholder",
                    f"-DOUTPUT={output}", "-P", str(ROOT / "desktop" / "cmake" / "embed_files.cmake")],
                   check=True, capture_output=True, timeout=60)
    return output.read_text()


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
def test_embedding_takes_the_built_front_end_or_the_placeholder(tmp_path):
    dist = tmp_path / "dist"
    (dist / "assets").mkdir(parents=True)
    (dist / "index.html").write_text("<!doctype html><title>Nuvra</title>")
    (dist / "assets" / "app-1a2b.js").write_bytes(b"\x00\xff;")
    (dist / "favicon.svg").write_text("<svg/>")
    source = embed(tmp_path, dist)
    assert '{"/index.html", file_2, 35, "text/html; charset=utf-8"}' in source
    assert '{"/assets/app-1a2b.js", file_0, 3, "text/javascript; charset=utf-8"}' in source
    assert '{"/favicon.svg", file_1, 6, "image/svg+xml"}' in source
    assert "file_0[] = {0x00,0xff,0x3b,0};" in source

    # no index.html (the front-end was not built): the placeholder page
    (dist / "index.html").unlink()
    source = embed(tmp_path, dist)
    assert '"/index.html"' in source and "app-1a2b" not in source
