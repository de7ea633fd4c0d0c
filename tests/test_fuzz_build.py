"""Every fuzz target, the desktop's included, replays its whole corpus in the normal build (what
CTest runs), the fuzz build links each with libFuzzer, and every target has a dictionary of its
format's tokens that libFuzzer can read.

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

from conftest import QEL_BIN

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


def corpus_of(target):
    return SOURCES[target].parent / "corpus" / target.removeprefix("fuzz_")


@pytest.mark.parametrize("target", TARGETS)
def test_normal_build_replays_the_whole_corpus_of_each_target(target):
    # The normal build links each target with the replay driver (what CTest runs); it feeds
    # every input of the corpus to the target, and a corpus that is missing or empty fails
    # instead of passing untested.
    program = pathlib.Path(QEL_BIN).parent / target
    if not program.exists():
        pytest.skip(f"{program} is not built (scripts/build.sh builds it with the tests)")
    corpus = corpus_of(target)
    inputs = [p for p in corpus.rglob("*") if p.is_file()]
    assert inputs, f"{target} has no corpus in {corpus}"
    r = subprocess.run([str(program), str(corpus)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"replayed {len(inputs)} inputs\n"


def test_replay_of_no_input_fails(tmp_path):
    program = pathlib.Path(QEL_BIN).parent / "fuzz_base64"
    if not program.exists():
        pytest.skip(f"{program} is not built (scripts/build.sh builds it with the tests)")
    for missing in ([str(tmp_path)], [str(tmp_path / "nowhere")]):  # an empty corpus, none at all
        r = subprocess.run([str(program), *missing], capture_output=True, text=True, timeout=60)
        assert r.returncode == 1, r.stdout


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


# Small libFuzzer programs for the runner's verdict: one that keeps its promise, one that aborts
# after a while (as a judge that stops on valid input does), one that returns early by itself.
FUZZ_PROGRAMS = {
    "steady": "return 0;",
    "aborts_late": "static auto start = std::chrono::steady_clock::now();\n"
                   "if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) std::abort();\n"
                   "return 0;",
    "exits_early": "std::exit(0);",
}


@pytest.fixture(scope="module")
def fuzz_programs(tmp_path_factory):
    if not shutil.which("clang++"):
        pytest.skip("clang is needed for libFuzzer programs")
    out = tmp_path_factory.mktemp("fuzz-programs")
    for name, body in FUZZ_PROGRAMS.items():
        source = out / f"{name}.cpp"
        source.write_text("#include <chrono>\n#include <cstddef>\n#include <cstdint>\n#include <cstdlib>\n"
                          "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {\n" + body + "\n}\n")
        subprocess.run(["clang++", "-std=c++20", "-fsanitize=fuzzer", "-o", str(out / name), str(source)],
                       check=True, capture_output=True, timeout=120)
    return out


@pytest.mark.parametrize("program, status, verdict", [
    ("steady", 0, "PASSED: steady fuzzed for"),
    ("aborts_late", 1, "FAILED: aborts_late stopped after"),
    ("exits_early", 1, "FAILED: exits_early"),
])
def test_fuzz_run_passes_only_a_target_that_fuzzed_its_whole_time(fuzz_programs, tmp_path, program, status, verdict):
    r = subprocess.run([str(ROOT / "scripts" / "fuzz-run.sh"), str(fuzz_programs / program), "3"],
                       cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert r.returncode == status, r.stderr
    assert verdict in r.stdout + r.stderr
    assert "of 3 s" in r.stdout + r.stderr
