#!/usr/bin/env bash
# Configures and builds qel and its tests into build/ (Ninja, C++20).
# Under CI warnings are errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DQEL_WERROR=$werror >/dev/null
else
  cmake -S "$root" -B "$build" -DQEL_WERROR=$werror >/dev/null
fi
cmake --build "$build" -- -j"$(nproc)" ${QEL_BUILD_QUIET:+--quiet}
