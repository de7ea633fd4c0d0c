"""Privacy in the real window: a message's remote content makes no request until the user asks
(a loopback HTTP server counts them), the web view keeps its data in private files under Nuvra's
own directory, and what is sent never lands in the log or in the page's error text."""
import base64
import http.server
import os
import pathlib
import stat
import threading
import time

import pytest

from nuvra_harness import ACCOUNT, FakeQel, Nuvra, mailbox_rules, needs_window, open_message

pytestmark = needs_window

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")


class CountingServer:
    """A loopback HTTP server that answers every GET with a 1x1 PNG and records the paths."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(PNG)))
                self.end_headers()
                self.wfile.write(PNG)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def images():
    server = CountingServer()
    yield server
    server.close()


def remote_message(base):
    pixel = "data:image/png;base64," + base64.b64encode(PNG).decode()
    return f"""<p>Tracked newsletter</p>
<img src="{base}/img.png" width="4" height="4">
<img srcset="{base}/srcset.png 1x" width="4" height="4">
<svg width="8" height="8"><image href="{base}/svg.png" width="8" height="8"></image></svg>
<video poster="{base}/poster.png" width="8" height="8"></video>
<div style="width:8px;height:8px;background-image:url({base}/inline-style.png)"></div>
<style>.bg {{ width: 8px; height: 8px; background: url('{base}/style-element.png') }}</style><div class="bg"></div>
<img id="inline" src="{pixel}" width="4" height="4">"""


def frame_complete(nuvra):
    return nuvra.wait_for("""
        const d = document.querySelector('iframe')?.contentDocument;
        return !!d && d.readyState === 'complete' && !!d.querySelector('#inline');""", what="the message frame loaded")


def test_remote_images_load_only_when_asked(tmp_path, images):
    fake = FakeQel(tmp_path / "fake-qel",
                   mailbox_rules({1: ("News", "news@example.org", "Tracked", remote_message(images.base))}))
    nuvra = Nuvra(tmp_path, fake)
    try:
        open_message(nuvra)
        frame_complete(nuvra)
        nuvra.wait_for("return document.querySelector('[data-testid=remote-bar]')?.innerText.includes("
                       "'Remote images were blocked')", what="the blocked-images bar")
        # the frame finished loading everything it was going to load: nothing went out
        assert images.paths == []
        # images carried in the message show
        assert nuvra.js("return document.querySelector('iframe').contentDocument.querySelector('#inline').naturalWidth") == 1

        x, y = nuvra.page_point("[data-testid=remote-bar] button")
        nuvra.click(x, y)
        expected = {"/img.png", "/srcset.png", "/svg.png", "/poster.png", "/inline-style.png", "/style-element.png"}
        nuvra.wait_until(lambda: expected <= set(images.paths), what=f"requests for {expected}")
        assert nuvra.js("return document.querySelector('[data-testid=remote-bar]')") is None
    finally:
        nuvra.close()


def modes_under(root: pathlib.Path):
    """(path, mode) of every directory and file under root, root included."""
    out = [(root, stat.S_IMODE(root.stat().st_mode))]
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = pathlib.Path(dirpath) / name
            if not p.is_symlink():
                out.append((p, stat.S_IMODE(p.stat().st_mode)))
    return out


def test_web_data_is_private_and_sent_text_stays_out_of_the_log(tmp_path):
    rules = mailbox_rules({1: ("Sam", "sam@example.org", "Hello", "<p>hi</p>")})
    rules.insert(0, {"when": ["send", "--to=carol@example.org"], "stderr": "SMTP refused\n", "exit": 1})
    fake = FakeQel(tmp_path / "fake-qel", rules)
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        secret = f"draft text {time.time_ns()}"
        nuvra.js("localStorage.setItem('nuvra_draft:test', args.v)", v=secret)

        app_dir = nuvra.data_home / "com.nuvra.desktop"
        web = app_dir / "web"
        nuvra.wait_until(lambda: any("localstorage" in str(p).lower() for p, _ in modes_under(web)),
                         what="local storage written under the private web directory")

        # a send whose every field is unique, once refused and once accepted
        body = f"- item one {time.time_ns()}\n-- sent from my desk"
        subject = f"--help {time.time_ns()}"
        refused = nuvra.js("""
            try { await window.__NUVRA_IPC__.invoke('send_email', args.m); return 'sent'; }
            catch (e) { return e; }""", m={"to": "carol@example.org", "subject": subject, "body": body,
                                           "account": ACCOUNT["name"]})
        assert refused == "SMTP refused"  # the error text, not the command line
        sent = nuvra.js("return window.__NUVRA_IPC__.invoke('send_email', args.m)",
                        m={"to": "dave@example.org", "subject": subject, "body": body, "account": ACCOUNT["name"]})
        assert sent == "Email sent successfully"
        assert ["--account=alice", "send", "--to=dave@example.org", f"--subject={subject}", f"--body={body}",
                "-y"] in fake.argvs()

        log = nuvra.log_text()
        assert f"qel --account=alice send --to=<17 chars> --subject=<{len(subject)} chars> " \
               f"--body=<{len(body)} chars> -y" in log
        for text in (body.splitlines()[0], subject, "carol@example.org", "dave@example.org"):
            assert text not in log
        about = nuvra.js("""
            return await new Promise((resolve) => {
              const off = window.__NUVRA_IPC__.listen('qel-telemetry', ({ payload }) => {
                if (!payload.command.includes(' flag ')) return;  // the page's own background runs
                off();
                resolve(payload.command);
              });
              window.__NUVRA_IPC__.invoke('flag_email', { uid: 1, flag: 'star', folder: 'INBOX', account: 'alice' });
            });""")
        assert about == "qel --account=alice flag 1 -y --star --folder=INBOX"
    finally:
        nuvra.close()

    # the test control socket went with the program
    assert not nuvra.control_path.exists()
    # everything the program and its web view wrote is private
    modes = modes_under(app_dir)
    assert any(p.name == "nuvra.log" for p, _ in modes)
    loose = [(str(p), oct(m)) for p, m in modes if m != (0o700 if p.is_dir() else 0o600)]
    assert loose == []
    # and WebKit's shared default places were not used
    for default in (nuvra.data_home / "nuvra", nuvra.cache_home / "nuvra"):
        assert not default.exists(), default


def web_processes(nuvra):
    """Environments of the program's WebKit helper processes."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
            ppid = int(next(l.split()[1] for l in status.splitlines() if l.startswith("PPid:")))
            if ppid == nuvra.process.pid and "WebKit" in (entry / "cmdline").read_text(errors="replace"):
                found.append(dict(kv.split("=", 1) for kv in (entry / "environ").read_text(errors="replace")
                                  .split("\0") if "=" in kv))
        except (OSError, StopIteration, ValueError):
            continue
    return found


@pytest.mark.parametrize("user_setting", [None, "0"])
def test_renderer_without_a_gpu(tmp_path, user_setting):
    has_gpu = any(p.name.startswith(("renderD", "card")) for p in pathlib.Path("/dev/dri").glob("*")) \
        if pathlib.Path("/dev/dri").exists() else False
    extra = {} if user_setting is None else {"WEBKIT_DISABLE_DMABUF_RENDERER": user_setting}
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({}))
    nuvra = Nuvra(tmp_path, fake, extra_env=extra)
    try:
        envs = nuvra.wait_until(lambda: web_processes(nuvra), what="WebKit's helper processes")
        values = {e.get("WEBKIT_DISABLE_DMABUF_RENDERER") for e in envs}
        if user_setting is not None:
            assert values == {user_setting}  # the user's choice stands
        elif not has_gpu:
            assert values == {"1"}
        else:
            assert values == {None}
    finally:
        nuvra.close()


def test_a_sent_drafts_text_leaves_the_disk(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({1: ("Sam", "sam@example.org", "Hello", "<p>hi</p>")}))
    nuvra = Nuvra(tmp_path, fake)
    storage = nuvra.data_home / "com.nuvra.desktop" / "web" / "localstorage"
    secret = f"draft text {time.time_ns()}"

    def on_disk():  # the web view stores text as UTF-16
        forms = (secret.encode(), secret.encode("utf-16-le"))
        return [p.name for p in storage.glob("*") if p.is_file() and any(f in p.read_bytes() for f in forms)]

    try:
        nuvra.wait_for("return document.querySelector('[data-sender-card]') !== null", what="the sender list")
        nuvra.js("localStorage.setItem('nuvra_draft:alice:INBOX:1', JSON.stringify({ text: args.v, mode: 'reply' }))",
                 v=secret)
        nuvra.wait_until(on_disk, what="the draft written to local storage")
        # the reply goes out and the page removes its draft, as after a send from the composer
        nuvra.js("""await window.__NUVRA_IPC__.invoke('send_email', { to: 'sam@example.org', subject: 'Re: Hello',
                                                                     body: args.v, account: 'alice' });
                    localStorage.removeItem('nuvra_draft:alice:INBOX:1');
                    return true;""", v=secret)
        nuvra.wait_until(lambda: not on_disk(), timeout=20, what="the sent draft's text gone from the disk")
    finally:
        nuvra.close()
