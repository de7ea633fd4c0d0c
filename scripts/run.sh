#!/usr/bin/env bash
# Installs what building and running qel needs, builds qel (only qel) and runs it with the given
# arguments. Without arguments it runs `qel list` on the built-in demo account.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" qel
QEL_BUILD_QUIET=1 "$root/scripts/build.sh" --no-tests qel >&2
if [ $# -eq 0 ]; then set -- list; fi
exec "${QEL_BUILD_DIR:-$root/build}/qel" "$@"
