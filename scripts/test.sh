#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
# Exits non-zero when any suite fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
cd "$root"

"$root/scripts/setup.sh" test || exit 1
# Everything, nuvra included; its build builds the front-end first when its sources changed.
"$root/scripts/build.sh" --nuvra=ON || exit 1

failed=()

echo "== unit tests and fuzz corpus replays (ctest)"
if ! ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300; then
  failed+=(ctest)
fi

# The unit tests once more, built with clang and AddressSanitizer + UndefinedBehaviorSanitizer
# in a build directory of their own: memory errors and undefined behaviour fail the test that
# caused them. (The desktop window and the black-box tests are not part of this build.)
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
san="${QEL_SANITIZE_BUILD_DIR:-$build-sanitize}"
if CC=clang CXX=clang++ cmake -S "$root" -B "$san" -G Ninja -DQEL_SANITIZE=address,undefined \
     -DNUVRA=OFF -DQEL_WERROR="$([ -n "${CI:-}" ] && echo ON || echo OFF)" >/dev/null &&
   cmake --build "$san" -- -j"${QEL_JOBS:-$(nproc)}" ${QEL_BUILD_QUIET:+--quiet}; then
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --test-dir "$san" --output-on-failure -j"$(nproc)" --timeout 600; then
    failed+=(sanitize)
  fi
else
  failed+=(sanitize-build)
fi

echo "== black-box and integration tests (pytest)"
QEL_BIN="$build/qel" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests"
status=$?
if [ $status -ne 0 ] && [ $status -ne 5 ]; then failed+=(pytest); fi

QEL_FRONTEND_BUILT=1 "$root/scripts/test-frontend.sh" || failed+=(frontend)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
