#!/usr/bin/env bash
# Opens the panel under Wine against the simulated board, in a Wine desktop window on your
# display. With --screenshot FILE.png it needs no display: it opens the panel on a virtual one,
# takes its picture into FILE.png, opens the About box over it for FILE-about.png, and closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
shot=""
if [ "${1:-}" = "--screenshot" ]; then shot="$(realpath -m "${2:?--screenshot needs a file}")"; mkdir -p "$(dirname "$shot")"; fi

# The program that ships, PE32 (emulated where the kernel runs no i386 code), else the x86_64 build.
tools/setup.sh >/dev/null
preset=default dir=build
if [ "$(cmake/wine-mode.sh)" = none ]; then preset=x64 dir=build-x64; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null
wine="$dir/wine-run"

if [ -z "$shot" ]; then
  exec "$wine" "$dir/bin/KOVRA-5120_GPIO_Sample.exe"
fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
# A wineserver of an earlier session would keep its windows on that session's display.
"$wine" --stop 2>/dev/null || true
# A board of the picture's own, with output 7 left high, so both levels show.
export KOVRA5120_SIM_BOARD='C:\screenshot-board.dat'
"$wine" "$dir/bin/kovra.exe" reset
"$wine" "$dir/bin/kovra.exe" drive 7 1
"$wine" "$dir/bin/KOVRA-5120_GPIO_Sample.exe" &
panel=$!
sleep 4
import -window root -crop 520x240+252+264 +repage "$shot"
"$wine" "$dir/bin/open_about.exe"
sleep 2
import -window root -crop 520x240+252+264 +repage "${shot%.png}-about.png"
kill "$panel" 2>/dev/null || true
"$wine" --stop || true
echo "panel: screenshots in $shot and ${shot%.png}-about.png"
