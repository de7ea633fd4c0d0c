#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour checks, the
# library instrumented too) and fuzzes one of them for a while, starting from its corpus and
# with the dictionary of its format's tokens beside its source (fuzz_<name>.dict).
#   scripts/fuzz.sh imap_response 60
# New inputs that find new paths go to build-fuzz/corpus-<name>/; copy the few worth keeping
# (a crash's input above all) into the target's corpus, which CI replays. The run passes only
# when the target fuzzed for the whole time (scripts/fuzz-run.sh): one that stops early fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name="${1:?usage: scripts/fuzz.sh <target name, e.g. imap_response> [seconds]}"
seconds="${2:-60}"
build="$root/build-fuzz"
"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQEL_LIBFUZZER=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" --target "fuzz_$name" -- -j"${QEL_JOBS:-$(nproc)}"
dir="$root/cli/fuzz"
[ -f "$dir/fuzz_$name.cpp" ] || dir="$root/desktop/fuzz"
options=()
[ -f "$dir/fuzz_$name.dict" ] && options+=(-dict="$dir/fuzz_$name.dict")
scratch="$build/corpus-$name"
mkdir -p "$scratch"
cd "$build"
exec "$root/scripts/fuzz-run.sh" "$build/fuzz_$name" "$seconds" "${options[@]}" "$scratch" "$dir/corpus/$name"
