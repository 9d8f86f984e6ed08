#!/usr/bin/env bash
# Installs every Debian package that the build, the demo and the tests need, and on a machine
# whose kernel runs no i386 code, sets up user-mode emulation so that 32-bit Wine runs anyway.
# Safe to run again: it installs only what is missing and registers only what is not there.
# The x86_64 compiler and 64-bit Wine are for such machines: there the test programs are x86_64
# and only the PE32 programs under test are emulated (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
emulation=""
case "${1:-}" in
  "") ;;
  --emulation) emulation=1 ;;
  *) echo "setup: unknown argument '$1' (tools/setup.sh [--emulation])" >&2; exit 2 ;;
esac

packages=(
  cmake make
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  googletest
  wine wine32:i386 wine64
  xvfb xauth x11-utils
  imagemagick
  python3 python3-junitparser
  cppcheck
  sigrok-cli librsvg2-bin
  wixl msitools osslsigncode openssl
  tmux
  # The line's database through ODBC: the driver manager and the drivers for both kinds of
  # program, the servers the tests start, their command-line readers, the JSON library.
  unixodbc odbc-postgresql libsqliteodbc
  libodbc2:i386 odbc-postgresql:i386 libsqliteodbc:i386
  postgresql sqlite3
  nlohmann-json3-dev
)

# The line report's page and the live page, opened by their tests in a real browser, headless;
# the live page's test drives it through its DevTools protocol, a WebSocket.
packages+=(chromium python3-websocket)

# The burn-in's statistics: Boost.Math's distributions (header-only, seen by the cross compiler
# through a folder of its own), and R with its survival package, which the check holds them to.
packages+=(libboost-math-dev r-base-core r-cran-survival)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

# Installs those of the packages named that are not installed yet, saying why.
install_missing() {
  local why=$1 package missing=()
  shift
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  [ -n "${updated:-}" ] || { $sudo apt-get update -qq; updated=1; }
  echo "setup: installing ${missing[*]}$why"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

[ -z "${need_update:-}" ] || { $sudo apt-get update -qq; updated=1; }
install_missing "" "${packages[@]}"
echo "setup: all packages present"

# The kernel runs no i386 code: qemu-user runs 32-bit Wine through binfmt_misc, and the build
# makes its preload with the host compiler (gcc-multilib for -m32). --emulation installs both
# even where the kernel runs i386 code, and registers nothing: tools/test.sh --emulated
# registers qemu-user for its own run only.
mode=$(cmake/wine-mode.sh)
started=$( { /usr/lib/wine/wine --version; } 2>&1 || true)
if [ "$mode" = none ] && [[ "$started" != *"Exec format error"* ]]; then
  echo "setup: 32-bit Wine does not start here, though the kernel runs i386 code; nothing emulated" >&2
elif [ "$mode" != native ] || [ -n "$emulation" ]; then
  install_missing " to emulate 32-bit code" qemu-user-static gcc-multilib
  if [ "$mode" != native ] && [ -z "$emulation" ] && [ "$(tools/qemu-binfmt.sh register)" = registered ]; then
    echo "setup: registered /usr/bin/qemu-i386-static for i386 programs (/proc/sys/fs/binfmt_misc/kovra-qemu-i386)"
  fi
  mode=$(cmake/wine-mode.sh)
fi
echo "setup: PE32 programs run $mode here"
