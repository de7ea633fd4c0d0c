#!/usr/bin/env bash
# Installs what building and running qel needs, builds qel (only qel) and runs it with the given
# arguments. Without arguments it runs `qel list` on the built-in demo account.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" qel
# On a new machine the first build takes a few minutes: say so, and let ninja show its progress
# on standard error. A run with nothing to rebuild stays quiet, so qel's output stands alone.
quiet=1
if [ ! -f "$build/build.ninja" ] || ! ninja -C "$build" -n qel 2>/dev/null | grep -q '^ninja: no work to do'; then
  echo "run: building qel (the first build takes a few minutes)..." >&2
  quiet=
fi
QEL_BUILD_QUIET=$quiet "$root/scripts/build.sh" --no-tests qel >&2
if [ $# -eq 0 ]; then set -- list; fi
exec "$build/qel" "$@"
