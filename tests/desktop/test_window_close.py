"""The program's children: closing the window ends the program, a run of qel still going is
stopped and collected, and the program exits with status 0 within a few seconds, whether the user
closed the window or a SIGTERM asked it to close; a program the opener started is collected once
it ends, while the window stays open."""
import os
import pathlib
import signal
import subprocess
import time

import pytest

from nuvra_harness import FakeQel, Nuvra, mailbox_rules, needs_window

pytestmark = needs_window

# SIGTERM, a grace of 3 s for a run that ignores it, then the program's own end.
EXIT_WITHIN = 20.0


def running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


@pytest.mark.parametrize("close", ["window", "sigterm"])
def test_closing_stops_a_running_qel_and_exits_0(tmp_path, close):
    # a sync that never answers (its gate file is never made): still running at the close
    rules = [{"when": ["sync"], "wait_for": "never", "stdout": "{}"},
             *mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>text</p>")})]
    fake = FakeQel(tmp_path / "fake-qel", rules)
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.js("window.__NUVRA_IPC__.invoke('sync_mailbox', {}).catch(() => {}); return true;")
        sync = nuvra.wait_until(lambda: next((c for c in fake.calls() if "sync" in c["argv"]), None),
                                what="the sync to start")
        assert running(sync["pid"])

        started = time.monotonic()
        if close == "window":
            nuvra.close_window()
        else:
            # to the program alone: its process group holds the run of qel too
            nuvra.process.send_signal(signal.SIGTERM)
        try:
            status = nuvra.process.wait(EXIT_WITHIN)
        except subprocess.TimeoutExpired:
            pytest.fail(f"nuvra still running {EXIT_WITHIN} s after the close: {nuvra.stderr_text()[-2000:]}")
        assert status == 0, nuvra.stderr_text()[-2000:]
        assert time.monotonic() - started < EXIT_WITHIN
        # the program ended its run of qel instead of leaving it behind
        assert not running(sync["pid"])
        # and its log says the sync was stopped, not that it failed
        sync_lines = [l for l in nuvra.log_text().splitlines() if " sync" in l and "ms) [" in l]
        assert sync_lines and all("STOPPED: " in l and "FAILED" not in l for l in sync_lines), sync_lines
    finally:
        nuvra.close()


def test_a_program_the_opener_started_is_collected_when_it_ends(tmp_path):
    fake = FakeQel(tmp_path / "fake-qel", mailbox_rules({1: ("Sam Sender", "sam@example.org", "Hello", "<p>x</p>")}))
    nuvra = Nuvra(tmp_path, fake)
    try:
        nuvra.js("return window.__NUVRA_IPC__.invoke('open_external_url', {url: 'https://example.org/'});")
        pids = pathlib.Path(str(nuvra.opener_log) + ".pids")
        pid = int(nuvra.wait_until(lambda: pids.exists() and pids.read_text().split(), what="the opener to run")[0])
        # a child that has ended but was not collected stays behind as a zombie
        nuvra.wait_until(lambda: not pathlib.Path(f"/proc/{pid}").exists(), what="the opener to be collected")
        assert nuvra.process.poll() is None
    finally:
        nuvra.close()
