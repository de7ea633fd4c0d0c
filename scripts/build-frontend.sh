#!/usr/bin/env bash
# Installs the desktop front-end's packages (npm ci, from the committed lock file) and builds it
# into desktop/frontend/dist/, which the desktop program embeds when it is built afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/desktop/frontend"
npm ci --no-audit --no-fund --loglevel=error >/dev/null
npm run --silent build >/dev/null
