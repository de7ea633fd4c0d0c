"""Starts and stops the whole set of test servers under one directory."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

from .mail import MailServers, PYTHON

HERE = pathlib.Path(__file__).resolve().parent


class TestServers:
    """Dovecot + sink (MailServers) plus the scripted servers. `env` maps QEL_TEST_* names to
    values: ports, the CA file, the certificate directory, the capture directory.

    Without a directory it makes its own under /tmp and removes it on stop(). A given directory
    must be reachable by Dovecot's unprivileged users (pytest's tmp_path is not: it is 0700)."""

    __test__ = False  # not a pytest test class

    def __init__(self, directory=None):
        self._own_dir = directory is None
        if directory is None:
            directory = tempfile.mkdtemp(prefix="qel-servers-")
        self.dir = pathlib.Path(directory).resolve()
        self.mail = MailServers(self.dir)
        self._scripted = None
        self.env = {}
        self.scripted_ports = {}

    def start(self):
        try:
            self.mail.start()
            transcripts = self.dir / "transcripts"
            transcripts.mkdir(exist_ok=True)
            out = self.dir / "scripted.json"
            out.unlink(missing_ok=True)
            log = open(self.dir / "scripted.log", "ab")
            self._scripted = subprocess.Popen(
                [PYTHON, str(HERE / "scripted.py"), "--certs", str(self.dir / "tls"), "--out", str(out),
                 "--transcripts", str(transcripts)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            log.close()
            deadline = time.monotonic() + 10
            while not out.exists():
                if self._scripted.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the scripted servers did not start (see scripted.log)")
                time.sleep(0.01)
            self.scripted_ports = json.loads(out.read_text())
        except BaseException:
            self.stop()
            raise
        self.env = dict(self.mail.env)
        self.env["QEL_TEST_TRANSCRIPT_DIR"] = str(self.dir / "transcripts")
        for name, port in self.scripted_ports.items():
            self.env[f"QEL_TEST_SCRIPTED_{name.upper()}_PORT"] = str(port)
        (self.dir / "env").write_text("".join(f"{k}='{v}'\n" for k, v in self.env.items()))
        return self

    def transcript(self, scenario):
        p = self.dir / "transcripts" / f"{scenario}.log"
        return p.read_text() if p.exists() else ""

    def stop(self):
        if self._scripted is not None:
            self._scripted.terminate()
            try:
                self._scripted.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._scripted.kill()
                self._scripted.wait()
            self._scripted = None
        self.mail.stop()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def pid_file(directory):
    return pathlib.Path(directory) / "servers.pid"


def write_pids(servers):
    """For the command-line launcher: the PIDs a later `stop` must end."""
    pids = [p for p in ([servers._scripted.pid if servers._scripted else None,
                         servers.mail._sink.pid if servers.mail._sink else None]) if p]
    pid_file(servers.dir).write_text(" ".join(map(str, pids)))


def stop_from_dir(directory):
    d = pathlib.Path(directory).resolve()
    m = MailServers(d)
    pf = pid_file(d)
    if pf.exists():
        for pid in map(int, pf.read_text().split()):
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        pf.unlink()
    m.stop()  # the Dovecot master and its children, by the master's PID file
