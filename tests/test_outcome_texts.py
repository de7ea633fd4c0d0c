"""Every text qel prints as text alone for an outcome the window acts on (a Sent copy kept, filed
or waiting, which a send tells on standard error) is recognised by the window as that outcome:
qel's own test writes the texts its code makes, and the window's recogniser reads them. Every
other outcome crosses as its kind (tests/unit/outcomes.test.js)."""
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
QEL_BIN = pathlib.Path(os.environ.get("QEL_BIN", str(ROOT / "build" / "qel")))
QEL_TESTS = QEL_BIN.parent / "qel_tests"
FRONTEND = ROOT / "desktop" / "frontend"


@pytest.mark.skipif(not QEL_TESTS.exists(), reason="qel_tests was not built")
@pytest.mark.skipif(shutil.which("npx") is None or not (FRONTEND / "node_modules").exists(),
                    reason="the front-end's packages are not installed")
def test_the_window_recognises_every_outcome_text_qel_prints(tmp_path):
    samples = tmp_path / "samples.json"
    env = {**os.environ, "QEL_OUTCOME_SAMPLES": str(samples)}
    made = subprocess.run([str(QEL_TESTS), "--gtest_filter=OutcomeTexts.*"], env=env, capture_output=True, text=True,
                          timeout=120)
    assert made.returncode == 0, made.stdout[-3000:]
    assert samples.exists()
    checked = subprocess.run(["npx", "vitest", "run", "tests/unit/outcomes.test.js"], cwd=FRONTEND, env=env,
                             capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, checked.stdout[-4000:] + checked.stderr[-2000:]
    # the check ran, not skipped
    assert "every outcome text qel prints" in checked.stdout or "1 skipped" not in checked.stdout
