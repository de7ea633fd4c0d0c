#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, C++20; QEL_BUILD_DIR names another directory).
#   [QEL_JOBS=n] scripts/build.sh [--no-tests] [--nuvra=AUTO|ON|OFF] [target ...]
# Without targets it builds everything: qel, nuvra (where GTK 3 and WebKitGTK 4.1 are installed,
# or always with --nuvra=ON), the tests and the fuzz-corpus replays. --no-tests leaves the tests
# out, so GoogleTest need not be installed. Under CI warnings are errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
tests=ON
nuvra=AUTO
targets=()
for arg in "$@"; do
  case "$arg" in
    --no-tests) tests=OFF ;;
    --nuvra=AUTO|--nuvra=ON|--nuvra=OFF) nuvra="${arg#--nuvra=}" ;;
    -*) echo "build: unknown option $arg" >&2; exit 2 ;;
    *) targets+=(--target "$arg") ;;
  esac
done
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
options=(-DQEL_WERROR=$werror -DQEL_TESTS=$tests -DNUVRA=$nuvra)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >/dev/null
else
  cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
fi
cmake --build "$build" "${targets[@]}" -- -j"${QEL_JOBS:-$(nproc)}" ${QEL_BUILD_QUIET:+--quiet}
