"""Helpers for the update and feedback tests: the loopback update site and runs on a terminal.

UpdateSite starts tests/stubs/update_stub.py, makes an Ed25519 key pair with openssl for the
installer's signature, and gives the environment that points qel at both.
run_on_terminal runs qel with pseudo-terminals as its standard output and error (and input).
"""
import json
import os
import pathlib
import pty
import select
import subprocess
import time

import conftest

STUB = pathlib.Path(__file__).resolve().parent / "update_stub.py"


class UpdateSite:
    def __init__(self, workdir: pathlib.Path):
        self.dir = workdir
        self.dir.mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen(["/usr/bin/python3", str(STUB), str(self.dir)], stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError(f"update stub did not start: {line!r}")
        self.port = int(line.split()[1])
        self.url = f"https://127.0.0.1:{self.port}"
        self.form_url = f"{self.url}/forms/d/e/test-form/formResponse"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(self.dir / "signing.key")],
                       check=True, capture_output=True)
        self.public_key = subprocess.run(["openssl", "pkey", "-in", str(self.dir / "signing.key"), "-pubout"],
                                         check=True, capture_output=True, text=True).stdout
        self.env = {
            "QEL_UPDATE_URL": self.url,
            "QEL_FEEDBACK_URL": self.form_url,
            "QEL_UPDATE_PUBLIC_KEY": self.public_key,
            "SSL_CERT_FILE": str(self.dir / "ca.pem"),
            "SSL_CERT_DIR": None,
            "NO_PROXY": "127.0.0.1,localhost",
            "no_proxy": "127.0.0.1,localhost",
        }

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def publish(self, name, content, status=200):
        data = content.encode() if isinstance(content, str) else content
        (self.dir / "site" / name).write_bytes(data)
        status_file = self.dir / "site" / f"{name}.status"
        if status != 200:
            status_file.write_text(str(status))
        elif status_file.exists():
            status_file.unlink()

    def publish_installer(self, script, signed_with=None):
        """Publishes install.sh and its signature made with our key (or another key file)."""
        self.publish("install.sh", script)
        key = signed_with or (self.dir / "signing.key")
        script_file = self.dir / "site" / "install.sh"
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key), "-in", str(script_file),
                        "-out", str(self.dir / "site" / "install.sh.sig")], check=True, capture_output=True)

    def other_key(self):
        path = self.dir / "other.key"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(path)], check=True,
                       capture_output=True)
        return path

    def form_status(self, status):
        (self.dir / "form_status").write_text(str(status))

    def requests(self):
        log = self.dir / "requests.log"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]


def run_on_terminal(qel, *args, env=None, input=None, timeout=30, cwd=None):
    """Runs qel with terminals on standard output and standard error (and on standard input when
    `input` is given, typed line by line). Returns (returncode, stdout text, stderr text)."""
    full_env = dict(qel.env)
    full_env.pop("CI", None)
    full_env["TERM"] = "xterm-256color"
    for k, v in (env or {}).items():
        if v is None:
            full_env.pop(k, None)
        else:
            full_env[k] = v
    out_master, out_slave = pty.openpty()
    err_master, err_slave = pty.openpty()
    in_master = in_slave = None
    if input is not None:
        in_master, in_slave = pty.openpty()
    proc = subprocess.Popen([conftest.QEL_BIN, *args], env=full_env, stdout=out_slave, stderr=err_slave,
                            stdin=in_slave if in_slave is not None else subprocess.DEVNULL, start_new_session=True,
                            cwd=cwd)
    os.close(out_slave)
    os.close(err_slave)
    if in_slave is not None:
        os.close(in_slave)
        os.write(in_master, input.encode())
    chunks = {out_master: b"", err_master: b""}
    open_fds = [out_master, err_master]
    deadline = time.monotonic() + timeout
    while open_fds and time.monotonic() < deadline:
        ready, _, _ = select.select(open_fds, [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                chunks[fd] += data
            else:
                open_fds.remove(fd)
        if not ready and proc.poll() is not None:
            break
    proc.wait(timeout=max(1, deadline - time.monotonic()))
    for fd in (out_master, err_master, in_master):
        if fd is not None:
            os.close(fd)
    decode = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return proc.returncode, decode(chunks[out_master]), decode(chunks[err_master])
