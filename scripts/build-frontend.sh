#!/usr/bin/env bash
# Installs the desktop front-end's packages (npm ci, from the committed lock file) and builds it
# into desktop/frontend/dist/, which the desktop program embeds. The build of nuvra runs this
# itself whenever the front-end's sources changed; the packages are installed again only when
# the lock file changed since the last install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/desktop/frontend"

# Vite needs Node.js 20.19 or later (22.12 or later on the 22 line).
need="Node.js 20.19 or later with npm"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "build-frontend: $need is needed to build the desktop front-end (node or npm not found)" >&2
  exit 1
fi
version=$(node -p 'process.versions.node')
if ! node -e '
  const [major, minor] = process.versions.node.split(".").map(Number);
  process.exit(major > 22 || (major === 22 && minor >= 12) || (major === 20 && minor >= 19) ? 0 : 1);'; then
  echo "build-frontend: $need is needed to build the desktop front-end (found Node.js $version)" >&2
  exit 1
fi

# npm writes node_modules/.package-lock.json on every install: newer than the lock file means
# the installed packages are the locked ones.
if [ ! node_modules/.package-lock.json -nt package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
npm run --silent build >/dev/null
