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
