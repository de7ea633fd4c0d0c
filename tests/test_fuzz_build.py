"""The fuzz build links every fuzz target, the desktop's included, with libFuzzer.

Configures (without compiling) a clang build with QEL_LIBFUZZER=ON, the one scripts/fuzz.sh
makes, and reads Ninja's commands: a target linked with the corpus replay driver only replays
its corpus and exits 0, so `scripts/fuzz.sh bridge_json` would fuzz nothing.
"""
import os
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TARGETS = sorted(p.stem for d in ("cli/fuzz", "desktop/fuzz") for p in (ROOT / d).glob("fuzz_*.cpp"))


@pytest.fixture(scope="module")
def fuzz_build(tmp_path_factory):
    if not (shutil.which("clang") and shutil.which("clang++") and shutil.which("ninja")):
        pytest.skip("clang and ninja are needed for the fuzz build")
    build = tmp_path_factory.mktemp("build-fuzz")
    env = dict(os.environ, CC="clang", CXX="clang++")
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DQEL_LIBFUZZER=ON",
                    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined"],
                   env=env, check=True, capture_output=True, timeout=300)
    return build


def test_there_are_cli_and_desktop_targets():
    assert "fuzz_html" in TARGETS and "fuzz_bridge_json" in TARGETS


@pytest.mark.parametrize("target", TARGETS)
def test_target_links_libfuzzer_and_not_the_replay_driver(fuzz_build, target):
    commands = subprocess.run(["ninja", "-C", str(fuzz_build), "-t", "commands", target], check=True,
                              capture_output=True, text=True, timeout=120).stdout.splitlines()
    link = commands[-1]
    assert f"-o {target}" in link
    assert "-fsanitize=fuzzer," in link
    assert not any("replay_main" in command for command in commands)


def test_ctest_replays_each_corpus_once(fuzz_build):
    # CTest names no command for a program not built yet, so read the generated test file.
    tests = (fuzz_build / "CTestTestfile.cmake").read_text()
    replays = {name: shlex.split(args) for name, args in re.findall(r"add_test\(\[=\[(replay_\w+)\]=\] (.*)\)", tests)}
    assert set(replays) == {"replay_" + t.removeprefix("fuzz_") for t in TARGETS}
    for command in replays.values():
        assert command[1] == "-runs=0"
        assert pathlib.Path(command[2]).is_dir()
