"""One window per profile: a second start of Nuvra with the same profile brings the running window
to the front and ends, so two web views never write one local storage; a start with another
profile opens its own window."""
import os
import signal
import subprocess

from nuvra_harness import TIMEOUT, FakeQel, Nuvra, mailbox_rules, needs_window

pytestmark = needs_window


def nuvra_windows(nuvra):
    """The visible top-level windows titled "Nuvra" (GTK's 10x10 helper windows left out)."""
    found = nuvra.xdotool("search", "--onlyvisible", "--name", "^Nuvra$", check=False).stdout.split()
    return [w for w in found if "Geometry: 10x10" not in nuvra.xdotool("getwindowgeometry", w, check=False).stdout]


def focused(nuvra):
    return nuvra.xdotool("getwindowfocus", check=False).stdout.strip()


def test_a_second_start_brings_the_window_forward_and_ends(tmp_path):
    qel = FakeQel(tmp_path / "qel", mailbox_rules({1: ("Ann", "ann@example.test", "Hello", "<p>Hi</p>")}))
    nuvra = Nuvra(tmp_path, qel)
    display_env = {**os.environ, "DISPLAY": nuvra.display.name}
    other = subprocess.Popen(["xmessage", "-name", "other", "another program"], env=display_env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    third = None
    try:
        # Another program's window has the focus.
        other_window = nuvra.wait_until(
            lambda: nuvra.xdotool("search", "--onlyvisible", "--classname", "^other$", check=False).stdout.split(),
            what="the other program's window")[0]
        nuvra.xdotool("windowfocus", other_window, check=False)
        nuvra.wait_until(lambda: focused(nuvra) == other_window, what="the other window focused")

        # The window listens in the runtime directory, not in the profile.
        sockets = list((tmp_path / "runtime" / "com.nuvra.desktop").glob("instance-*.sock"))
        assert len(sockets) == 1 and sockets[0].is_socket(), sockets
        assert not list(nuvra.data_home.rglob("*.sock"))
        # The same profile (its own control socket, so only the profile is shared), started
        # without a runtime directory: the window is found all the same.
        second_env = {k: v for k, v in nuvra.env.items() if k != "XDG_RUNTIME_DIR"}
        second = subprocess.Popen([str(tmp_path / "app" / "nuvra")], env={**second_env, "NUVRA_TEST_CONTROL": str(tmp_path / "second.sock")},
                                  cwd=str(nuvra.home), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            _, err = second.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            windows = nuvra_windows(nuvra)
            os.killpg(second.pid, signal.SIGKILL)
            second.communicate()
            raise AssertionError(f"the second start did not end; windows: {windows}")
        assert second.returncode == 0, err
        assert "already running" in err, err
        # One window, the running one, now in front with the focus.
        assert nuvra_windows(nuvra) == [nuvra.window]
        nuvra.wait_until(lambda: focused(nuvra) == nuvra.window, what="the Nuvra window focused")
        nuvra.wait_until(lambda: "its window was brought to the front" in nuvra.log_text(), what="the log line")
        # The running window goes on answering: its page is the same page.
        assert nuvra.js("return location.protocol") == "nuvra:"

        # Another profile is another window.
        env = {k: v for k, v in nuvra.env.items() if k != "NUVRA_TEST_CONTROL"}
        env["XDG_DATA_HOME"] = str(tmp_path / "other-data")
        third = subprocess.Popen([str(tmp_path / "app" / "nuvra")], env=env, cwd=str(nuvra.home), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        nuvra.wait_until(lambda: len(nuvra_windows(nuvra)) == 2, what="a window for the other profile")
        assert third.poll() is None
    finally:
        if third and third.poll() is None:
            os.killpg(third.pid, signal.SIGTERM)
            try:
                third.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(third.pid, signal.SIGKILL)
                third.wait()
        other.terminate()
        other.wait()
        nuvra.close()
