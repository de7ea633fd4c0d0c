"""The fuzz build links every fuzz target, the desktop's included, with libFuzzer, and every
target has a dictionary of its format's tokens that libFuzzer can read.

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
SOURCES = {p.stem: p for d in ("cli/fuzz", "desktop/fuzz") for p in (ROOT / d).glob("fuzz_*.cpp")}
TARGETS = sorted(SOURCES)

# One dictionary line as libFuzzer and AFL both read it: an optional name and "=", then a quoted
# value of printable ASCII with \\, \" and \xNN escapes. libFuzzer drops values longer than 64 bytes
# without a word, so they count as errors here.
DICT_ENTRY = re.compile(r'(?:[A-Za-z0-9_]+=)?"((?:[ !#-\[\]-~]|\\[\\"]|\\x[0-9A-Fa-f]{2})+)"')
DICT_ESCAPE = re.compile(rb'\\(?:x([0-9A-Fa-f]{2})|(.))')
MAX_DICT_ENTRY = 64


def read_dictionary(text):
    """The values of a fuzzing dictionary; ValueError names the first line that is not blank, a
    comment or one well-formed entry, and any value too long or given twice."""
    values = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip(" ")
        if not line or line.startswith("#"):
            continue
        entry = DICT_ENTRY.fullmatch(line)
        if not entry:
            raise ValueError(f"line {number}: not a dictionary entry: {line!r}")
        value = DICT_ESCAPE.sub(lambda m: bytes([int(m[1], 16)]) if m[1] else m[2], entry[1].encode())
        if len(value) > MAX_DICT_ENTRY:
            raise ValueError(f"line {number}: {len(value)} bytes, libFuzzer keeps at most {MAX_DICT_ENTRY}")
        if value in values:
            raise ValueError(f"line {number}: {value!r} is given twice")
        values.append(value)
    return values


def dictionary_of(target):
    return SOURCES[target].with_suffix(".dict")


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
    assert "fuzz_sanitize" in TARGETS and "fuzz_bridge_json" in TARGETS


@pytest.mark.parametrize("target", TARGETS)
def test_target_links_libfuzzer_and_not_the_replay_driver(fuzz_build, target):
    commands = subprocess.run(["ninja", "-C", str(fuzz_build), "-t", "commands", target], check=True,
                              capture_output=True, text=True, timeout=120).stdout.splitlines()
    link = commands[-1]
    assert f"-o {target}" in link
    assert "-fsanitize=fuzzer," in link
    assert not any("replay_main" in command for command in commands)


def test_ctest_replays_each_corpus_once_with_its_dictionary(fuzz_build):
    # CTest names no command for a program not built yet, so read the generated test file.
    tests = (fuzz_build / "CTestTestfile.cmake").read_text()
    replays = {name: shlex.split(args) for name, args in re.findall(r"add_test\(\[=\[(replay_\w+)\]=\] (.*)\)", tests)}
    assert set(replays) == {"replay_" + t.removeprefix("fuzz_") for t in TARGETS}
    for name, command in replays.items():
        assert command[1] == "-runs=0"
        assert command[2] == "-dict=" + str(dictionary_of("fuzz_" + name.removeprefix("replay_")))
        assert pathlib.Path(command[3]).is_dir()


@pytest.mark.parametrize("target", TARGETS)
def test_target_has_a_dictionary_that_parses(target):
    path = dictionary_of(target)
    assert path.is_file(), f"{target} has no dictionary beside its source"
    values = read_dictionary(path.read_bytes().decode("ascii"))
    assert len(values) >= 20


@pytest.mark.parametrize("line, values", [
    ('"OK"', [b"OK"]),
    ('kw_uid="UID "', [b"UID "]),
    ('  "\\\\Seen"  ', [b"\\Seen"]),
    ('"{5}\\x0d\\x0a"', [b"{5}\r\n"]),
    ('"\\"a\\""', [b'"a"']),
    ("# a comment\n\n", []),
])
def test_dictionary_reader_takes_entries_and_comments(line, values):
    assert read_dictionary(line) == values


@pytest.mark.parametrize("text", [
    "OK",                      # no quotes
    '"OK',                     # unclosed
    '""',                      # empty value
    'bad name="x"',            # a name with a blank
    '"a"b"',                   # a bare quote inside
    '"\\n"',                   # an escape other than \\, \" and \xNN
    '"\\x4"',                  # a short hex escape
    '"\ta"',                   # a raw control character
    '"é"',                     # raw text outside ASCII
    '"' + "x" * 65 + '"',      # longer than libFuzzer keeps
    '"a"\n"a"',                # the same value twice
])
def test_dictionary_reader_refuses_malformed_lines(text):
    with pytest.raises(ValueError):
        read_dictionary(text)
