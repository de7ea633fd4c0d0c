#!/usr/bin/env bash
# Lints the desktop front-end (ESLint) and runs its unit tests (Vitest) and browser tests
# (playwright-core driving Debian's headless Chromium against the preview build). Builds the
# front-end first unless QEL_FRONTEND_BUILT=1 says it was just built (scripts/test.sh: the build
# of nuvra does it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "== desktop front-end (eslint, vitest, headless chromium)"
if [ "${QEL_FRONTEND_BUILT:-}" != "1" ]; then "$root/scripts/build-frontend.sh"; fi
cd "$root/desktop/frontend"
npx eslint .
npx vitest run --reporter=dot
node tests/e2e/run.mjs
