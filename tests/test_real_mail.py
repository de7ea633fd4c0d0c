"""Real-world sample messages against Python's email package.

The unit test RealMail.MatchesPythonEmailPackage (cli/tests/mail/real_mail_test.cpp) compares
qel's MIME parser with a reference that tests/fixtures/mail/make_reference.py writes from
Python's email package. These tests keep that reference honest and widen the set:

- the committed references (enmime's samples and our own nested-message samples: forwards,
  digests, bounce reports) must be exactly what Python reads today;
- the MIME-Explode torture set and CPython's own email test messages, fetched from Debian
  packages with apt-get at test time, go through the same comparison (skipped when the
  packages cannot be fetched).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures" / "mail"
MAKE_REFERENCE = FIXTURES / "make_reference.py"
QEL_BIN = pathlib.Path(os.environ.get("QEL_BIN", str(ROOT / "build" / "qel")))
QEL_TESTS = QEL_BIN.parent / "qel_tests"

PACKAGES = {
    "libmime-explode-perl": ("usr/share/doc/libmime-explode-perl/examples/testmsgs", "mime-explode", "*"),
    "libpython3.11-testsuite": ("usr/lib/python3.11/test/test_email/data", "python", "msg_*.txt"),
}


def reference_of(folder: pathlib.Path) -> dict:
    out = subprocess.run([sys.executable, str(MAKE_REFERENCE), str(folder)], capture_output=True, check=True)
    return json.loads(out.stdout)


@pytest.mark.parametrize("name", ["enmime", "nested"])
def test_committed_reference_is_pythons_reading(name):
    committed = json.loads((FIXTURES / name / "reference.json").read_text(encoding="utf-8"))
    assert reference_of(FIXTURES / name) == committed


def fetch_sets(work: pathlib.Path) -> pathlib.Path:
    debs = work / "debs"
    debs.mkdir()
    try:
        subprocess.run(["apt-get", "download", *PACKAGES], cwd=debs, capture_output=True, timeout=120, check=True)
    except (OSError, subprocess.SubprocessError) as error:
        pytest.skip(f"cannot fetch the Debian sample packages: {error}")
    unpacked = work / "root"
    for deb in debs.glob("*.deb"):
        subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked)], check=True)
    sets = work / "sets"
    for source, name, pattern in PACKAGES.values():
        target = sets / name
        target.mkdir(parents=True)
        for path in (unpacked / source).glob(pattern):
            if path.is_file():
                shutil.copy(path, target / path.name)
    return sets


def test_debian_sample_sets_match_python(tmp_path):
    if not QEL_TESTS.exists():
        pytest.skip(f"{QEL_TESTS} not built")
    sets = fetch_sets(tmp_path)
    reference = reference_of(sets)
    assert len(reference) > 60
    reference_file = tmp_path / "reference.json"
    reference_file.write_text(json.dumps(reference), encoding="utf-8")
    env = dict(os.environ, QEL_REAL_MAIL_DIR=str(sets), QEL_REAL_MAIL_REFERENCE=str(reference_file))
    run = subprocess.run([str(QEL_TESTS), "--gtest_filter=RealMail.*"], capture_output=True, text=True,
                         errors="replace", env=env, timeout=300)
    assert run.returncode == 0, run.stdout[-4000:]
