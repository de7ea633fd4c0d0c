#!/usr/bin/env bash
# Installs what building and running Nuvra needs, builds the front-end, qel and nuvra, and starts
# Nuvra with the given arguments (it needs a desktop session: DISPLAY or WAYLAND_DISPLAY).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-desktop: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "run it in a desktop session, or under xvfb-run" >&2
  exit 1
fi
"$root/scripts/setup.sh" desktop
# The build of nuvra builds the front-end first whenever its sources changed. A first build takes
# minutes: its progress ([done/all] and the step) goes to standard error.
echo "run-desktop: building qel and nuvra..." >&2
"$root/scripts/build.sh" --no-tests --nuvra=ON qel nuvra >&2
exec "${QEL_BUILD_DIR:-$root/build}/nuvra" "$@"
