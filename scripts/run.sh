#!/usr/bin/env bash
# Installs what building and running qel needs, builds qel (only qel) and runs it with the given
# arguments. Without arguments it runs `qel list` on the built-in demo account.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" qel
# On a new machine the first build takes a few minutes: say so, and let ninja show its progress
# on standard error. Once qel is built, a run (which rebuilds at most what changed) stays quiet,
# so qel's output stands alone.
quiet=1
if [ ! -x "$build/qel" ]; then
  echo "run: building qel for the first time (a few minutes; ninja shows its progress)..." >&2
  quiet=
fi
QEL_BUILD_QUIET=$quiet "$root/scripts/build.sh" --no-tests qel >&2
if [ $# -eq 0 ]; then set -- list; fi
exec "$build/qel" "$@"
