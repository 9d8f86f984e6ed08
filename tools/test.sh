#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the whole test suite under Wine, with
# windows on a virtual X display when there is none. The suite runs the PE32 programs that
# ship: natively where the kernel runs i386 code, else under emulation (cmake/wine-mode.sh says
# which). `tools/test.sh --x64-only` runs it on the x86_64 build of the same sources instead.
set -euo pipefail
cd "$(dirname "$0")/.."
x64_only=""
case "${1:-}" in
  "") ;;
  --x64-only) x64_only=1 ;;
  *) echo "test: unknown argument '$1' (tools/test.sh [--x64-only])" >&2; exit 2 ;;
esac
tools/setup.sh

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

# Each run: the build tree, its test preset, and whether its tests run under Wine.
mode=$(cmake/wine-mode.sh)
if [ -n "$x64_only" ]; then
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
    "$wine" --server 900                # one wineserver for the whole run
  fi
  ctest --preset "$preset" || status=1
  [ "$needs" != wine ] || "$wine" --stop || true
done
echo "test: the suite tested: $tested"
exit $status
