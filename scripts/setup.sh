#!/usr/bin/env bash
# Installs the Debian packages that one use of the tree needs:
#   scripts/setup.sh qel       building and running qel (what scripts/run.sh needs)
#   scripts/setup.sh desktop   the above, plus building and running Nuvra (scripts/run-desktop.sh)
#   scripts/setup.sh [test]    everything: the above, plus every test suite and the fuzzers
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

qel_packages=(
  cmake ninja-build g++ pkg-config git ca-certificates ccache
  libsqlite3-dev libssl-dev libcurl4-openssl-dev
  libtomlplusplus-dev nlohmann-json3-dev libicu-dev libfmt-dev libedit-dev
)
desktop_packages=(
  # GTK 3 + WebKitGTK; rsvg-convert draws the application icon at build time
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  # the page uses the system UI font; emoji in mail subjects need a colour emoji font, and names
  # and subjects in Japanese, Chinese or Korean a CJK font (without one they draw as empty boxes)
  fonts-noto-color-emoji fonts-noto-cjk
  # Node.js 20.19 or later with npm builds the front-end; it comes with the machine image
  # (Debian 12's own nodejs is too old), see scripts/build-frontend.sh
)
test_packages=(
  libgtest-dev libgmock-dev sqlite3 openssl
  # fuzz targets (libFuzzer) are built with clang
  clang libclang-rt-14-dev
  # black-box and integration tests
  python3 python3-pytest python3-aiosmtpd python3-html5lib tmux util-linux procps
  dovecot-core dovecot-imapd dovecot-submissiond dovecot-lmtpd
  # other IMAP servers for the random sequence test's own stage (tests/servers/other_imap.py):
  # GNU Mailutils' imap4d, and what Cyrus's and Courier's IMAP servers need beside their own
  # packages, which conflict with dovecot-imapd and are unpacked below instead
  mailutils-imap4d cyrus-common sasl2-bin courier-base courier-authlib gamin libgamin0
  libcourier-unicode4 libgdbm6 libidn12
  # the desktop program's real-window and install tests on a virtual X server
  xvfb xauth x11-utils imagemagick xdotool desktop-file-utils
  # desktop front-end browser tests
  chromium
)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(test); fi
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    qel) packages+=("${qel_packages[@]}") ;;
    desktop) packages+=("${qel_packages[@]}" "${desktop_packages[@]}") ;;
    test) packages+=("${qel_packages[@]}" "${desktop_packages[@]}" "${test_packages[@]}") ;;
    *) echo "setup: unknown group '$group' (use qel, desktop or test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  # one entry per package, in the order first named
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# cyrus-imapd and courier-imap declare a conflict with any other IMAP server package, so they are
# not installed: their files are unpacked under /opt/qel-test-imapd, from where the tests start
# private instances (nothing of theirs runs as a system service).
other_imap_root=/opt/qel-test-imapd
for group in "${groups[@]}"; do
  [ "$group" = test ] || continue
  if [ ! -x "$other_imap_root/usr/lib/cyrus/bin/imapd" ] || [ ! -x "$other_imap_root/usr/bin/imapd" ]; then
    echo "setup: unpacking cyrus-imapd and courier-imap into $other_imap_root" >&2
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    debs=$(mktemp -d)
    chmod 0755 "$debs"  # apt's download user writes into it
    (cd "$debs" && $SUDO apt-get download -qq cyrus-imapd courier-imap >/dev/null)
    $SUDO mkdir -p "$other_imap_root"
    for deb in "$debs"/*.deb; do $SUDO dpkg-deb -x "$deb" "$other_imap_root"; done
    $SUDO rm -rf "$debs"
  fi
done
