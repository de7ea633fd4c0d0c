#!/usr/bin/env bash
# Installs every Debian package that building and testing qel needs.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3 libssl-dev openssl libcurl4-openssl-dev
  libtomlplusplus-dev nlohmann-json3-dev libicu-dev libfmt-dev libedit-dev
  # fuzz targets (libFuzzer) are built with clang
  clang libclang-rt-14-dev
  # black-box and integration tests
  python3 python3-pytest python3-aiosmtpd tmux util-linux procps
  dovecot-core dovecot-imapd dovecot-submissiond dovecot-lmtpd
  # the desktop program (GTK 3 + WebKitGTK) and its real-window test on a virtual X server
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth x11-utils imagemagick xdotool
  # desktop front-end browser tests (Node.js and npm come with the machine image)
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
