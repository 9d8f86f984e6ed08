#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the whole test suite under Wine, with
# windows on a virtual X display when there is none. The suite runs the PE32 programs that
# ship: natively where the kernel runs i386 code, else under emulation (cmake/wine-mode.sh says
# which).
#   tools/test.sh               the suite, the way this machine runs PE32 programs
#   tools/test.sh --emulated    the emulated path on a machine that runs i386 natively: qemu-user
#                               is registered for this run only (unless an entry is there) and
#                               removed afterwards if this run made it, however the run ends
#   tools/test.sh --x64-only    the x86_64 build of the same sources, which never ships
#   ... -R REGEX                only the tests whose names match (ctest -R), for a short run
set -euo pipefail
cd "$(dirname "$0")/.."
usage="tools/test.sh [--emulated | --x64-only] [-R REGEX]"
way="" only=() arguments=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --emulated|--x64-only) [ -z "$way" ] || { echo "test: $way and $1 exclude each other ($usage)" >&2; exit 2; }
                           way=$1 ;;
    -R) [ $# -ge 2 ] && [ -n "$2" ] || { echo "test: -R needs a pattern ($usage)" >&2; exit 2; }
        only=(-R "$2"); shift ;;
    *) echo "test: unknown argument '$1' ($usage)" >&2; exit 2 ;;
  esac
  shift
done
if [ "$way" = --emulated ]; then tools/setup.sh --emulation; else tools/setup.sh; fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "${arguments[@]}"
fi

if [ "$way" = --emulated ]; then
  if [ "$(tools/qemu-binfmt.sh register)" = registered ]; then
    echo "test: qemu-user registered for this run (/proc/sys/fs/binfmt_misc/kovra-qemu-i386)"
    # Removed however the run ends; an interrupt ends it through the EXIT trap as well.
    trap 'tools/qemu-binfmt.sh remove && echo "test: qemu-user registration removed"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
  fi
  if [ "$(cmake/wine-mode.sh)" != emulated ]; then
    echo "test: --emulated: 32-bit Wine does not run under qemu-user here" >&2
    exit 1
  fi
fi

# Each run: the build tree, its test preset, and whether its tests run under Wine.
mode=$(cmake/wine-mode.sh)
if [ "$way" = --x64-only ]; then
  builds=(x64) runs=("build-x64 x64 wine") tested="x86_64 only (the x86_64 build of the same sources, not what ships)"
elif [ "$mode" = native ]; then
  builds=(default) runs=("build default wine") tested="PE32 native (32-bit Wine)"
elif [ "$mode" = emulated ]; then
  # The PE32 build's own tests check its files; the x86_64 test programs run its programs.
  builds=(default x64) runs=("build default files" "build-x64 pe32-emulated wine")
  tested="PE32 emulated (the PE32 programs under qemu-user, the test programs x86_64)"
else
  echo "test: 32-bit Wine cannot run here (tools/setup.sh could not set up emulation); tools/test.sh --x64-only tests the x86_64 build instead" >&2
  exit 1
fi
[ ${#only[@]} -eq 0 ] || tested="$tested, only tests matching '${only[1]}'"

for preset in "${builds[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for run in "${runs[@]}"; do
  read -r dir preset needs <<<"$run"
  wine="$dir/wine-run"
  if [ "$needs" = wine ]; then
    "$wine" --stop 2>/dev/null || true  # one of an earlier session keeps that session's display
    "$wine" --server 5400               # one wineserver and desktop for the whole run (--stop below)
  fi
  ctest --preset "$preset" "${only[@]}" || status=1
  [ "$needs" != wine ] || "$wine" --stop || true
done
echo "test: the suite tested: $tested"
exit $status
