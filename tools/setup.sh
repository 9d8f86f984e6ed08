#!/usr/bin/env bash
# Installs the Debian packages that the kit's programs and the demo need, and, unless --demo,
# what the tests, the bench, CI and the release add; on a machine whose kernel runs no i386
# code, it sets up user-mode emulation so that 32-bit Wine runs anyway. Safe to run again: it
# installs only what is missing and registers only what is not there.
#   tools/setup.sh               everything (tools/test.sh, tools/bench.sh, tools/release.sh)
#   tools/setup.sh --demo        the programs' build and their run alone (tools/demo.sh)
#   tools/setup.sh --emulation   everything, and the emulation's packages even where i386 runs
# The x86_64 compiler and 64-bit Wine are for machines without i386: there the test programs are
# x86_64 and only the PE32 programs under test are emulated (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="tools/setup.sh [--demo | --emulation]"
emulation="" demo=""
case "${1:-}" in
  "") ;;
  --emulation) emulation=1 ;;
  --demo) demo=1 ;;
  *) echo "setup: unknown argument '$1' ($usage)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "setup: one argument at most ($usage)" >&2; exit 2; }

# The programs and the demo: the PE32 compiler, 32-bit Wine (64-bit Wine hosts it where i386 is
# emulated), the headers the programs are built with, and the line demo's SQLite through ODBC
# for the PE32 programs, with the driver manager that registers it.
packages=(
  cmake make python3
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 wine64
  nlohmann-json3-dev libboost-math-dev
  unixodbc libodbc2:i386 libsqliteodbc:i386
)
# Where 32-bit Wine cannot run at all, the demo runs the x86_64 build of the same programs.
x64_packages=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libsqliteodbc)

# What the tests add: GoogleTest; the x86_64 build (tools/test.sh --x64-only, the emulated
# path's test programs); a virtual display and its tools for the windows; the checkers
# (cppcheck, junitparser, sigrok-cli and rsvg for the waveforms, ImageMagick for the
# screenshots); the release's makers and signer; tmux for the Ctrl+C tests; the PostgreSQL
# servers the tests start, psqlODBC for both kinds of program, and both command-line readers.
test_packages=(
  googletest
  "${x64_packages[@]}"
  xvfb xauth x11-utils
  imagemagick
  python3-junitparser
  cppcheck
  sigrok-cli librsvg2-bin
  wixl msitools osslsigncode openssl
  tmux
  odbc-postgresql odbc-postgresql:i386
  postgresql sqlite3
)
# The line report's page and the live page, opened by their tests in a real browser, headless;
# the live page's test drives it through its DevTools protocol, a WebSocket.
test_packages+=(chromium python3-websocket)
# The burn-in's statistics are held to R with its survival package.
test_packages+=(r-base-core r-cran-survival)
[ -n "$demo" ] || packages+=("${test_packages[@]}")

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
if [ -n "$demo" ]; then echo "setup: the demo's packages present"; else echo "setup: all packages present"; fi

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
[ "$mode" != none ] || [ -z "$demo" ] || install_missing " to build the x86_64 programs instead" "${x64_packages[@]}"
echo "setup: PE32 programs run $mode here"
