"""What a configuration of the build holds: qel builds without GoogleTest when the tests are left
out (scripts/run.sh), and the desktop program is either built with its front-end or left out with
the reason: NUVRA=ON stops, NUVRA=AUTO goes on without it."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("ninja") is None,
                                reason="needs cmake and ninja")


def configure(build, *options):
    run = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", *options],
                         capture_output=True, text=True, timeout=300)
    targets = subprocess.run(["ninja", "-C", str(build), "-t", "targets", "all"], capture_output=True,
                             text=True).stdout if run.returncode == 0 else ""
    names = {line.split(":", 1)[0] for line in targets.splitlines()}
    return run.returncode, " ".join((run.stdout + run.stderr).split()), names


def test_qel_builds_without_googletest_when_tests_are_left_out(tmp_path):
    status, output, targets = configure(tmp_path / "b1", "-DQEL_TESTS=OFF", "-DNUVRA=OFF",
                                        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
    assert status == 0, output
    assert "qel" in targets and "qel_tests" not in targets and "nuvra_tests" not in targets

    # the tests need it
    status, output, _ = configure(tmp_path / "b2", "-DQEL_TESTS=ON", "-DNUVRA=OFF",
                                  "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
    assert status != 0 and "GTest" in output


@pytest.mark.skipif(shutil.which("rsvg-convert") is None or subprocess.run(
    ["pkg-config", "--exists", "gtk+-3.0", "webkit2gtk-4.1"]).returncode != 0,
    reason="needs GTK 3, WebKitGTK 4.1 and rsvg-convert (scripts/setup.sh desktop)")
@pytest.mark.parametrize("nuvra, fails", [("ON", True), ("AUTO", False)])
def test_nuvra_without_its_front_end_is_never_built(tmp_path, nuvra, fails):
    unbuilt = tmp_path / "no-front-end"
    unbuilt.mkdir()
    status, output, targets = configure(tmp_path / "b", f"-DNUVRA={nuvra}", f"-DNUVRA_FRONTEND_DIR={unbuilt}")
    assert "nuvra" not in targets
    reason = f"NUVRA_FRONTEND_DIR holds no built front-end (no {unbuilt}/index.html)"
    if fails:
        assert status != 0 and f"nuvra cannot be built: {reason}" in output, output
    else:
        assert status == 0 and f"The desktop program nuvra is not built: {reason}" in output, output
