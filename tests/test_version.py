import re


def test_short_version_names_build(qel):
    r = qel.run("-V")
    assert r.returncode == 0
    assert re.fullmatch(r"qel 0\.6\.2 \(git: ([0-9a-f]{7}|none) build: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+00:00\)\n",
                        r.stdout), r.stdout
    assert r.stderr == ""

