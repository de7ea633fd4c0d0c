#!/usr/bin/env bash
# Builds the desktop front-end and runs its unit tests (Vitest) and browser tests
# (playwright-core driving Debian's headless Chromium against the preview build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "== desktop front-end (vitest, headless chromium)"
cd "$root/desktop/frontend"

npm ci --no-audit --no-fund --loglevel=error >/dev/null
npm run --silent build >/dev/null
npx vitest run --reporter=dot
node tests/e2e/run.mjs
