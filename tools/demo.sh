#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs a demo on the simulated board:
#   tools/demo.sh                  the loopback test with every wire fitted, in this terminal,
#                                  until Ctrl+C
#   tools/demo.sh --line [MINUTES] the line on this PC: eight stations at once, each on a board
#                                  of its own, burning in boards of two lots into one SQLite
#                                  database for MINUTES (3; decimals allowed), then the line's
#                                  report as a page, whose path is the last line (tools/line_demo.py)
# It installs and builds only what the demo runs: the tests' packages and programs come with
# tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="tools/demo.sh [--line [MINUTES]]"
minutes=""
case "${1:-}" in
  "") [ $# -eq 0 ] || { echo "demo: unknown argument '$1' ($usage)" >&2; exit 2; } ;;
  --line) [ $# -le 2 ] || { echo "demo: too many arguments ($usage)" >&2; exit 2; }
          minutes=3; [ $# -eq 1 ] || minutes=$2
          [[ "$minutes" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] && awk -v m="$minutes" 'BEGIN { exit !(m > 0 && m <= 1440) }' \
            || { echo "demo: --line takes a number of minutes more than 0 and at most 1440, not '$minutes' ($usage)" >&2; exit 2; } ;;
  *) echo "demo: unknown argument '$1' ($usage)" >&2; exit 2 ;;
esac
tools/setup.sh --demo

# Only the programs the demo runs (the targets demo and line_demo, CMakeLists.txt).
target=demo
[ -z "$minutes" ] || target=line_demo
# The program that ships, PE32, natively or emulated; the x86_64 build only where neither runs.
preset=default dir=build
case "$(cmake/wine-mode.sh)" in
  emulated) echo "demo: this kernel runs no 32-bit code; the PE32 program runs under qemu-user" ;;
  none) echo "demo: 32-bit Wine cannot run here; running the x86_64 build of the same program"
        preset=x64 dir=build-x64 ;;
esac
cmake --preset "$preset" >/dev/null
# Every core: a new user waits for this build alone.
cmake --build --preset "$preset" --parallel "$(nproc)" --target "$target"

if [ -n "$minutes" ]; then
  exec python3 tools/line_demo.py "$minutes" "$dir"
fi
"$dir/wine-run" "$dir/bin/kovra.exe" reset
# Ctrl+C ends it as on the board, also where the program runs under qemu-user (see there).
exec tools/console-run.sh "$dir/wine-run" "$dir/bin/KOVRA5120_GPIO_Console.exe"
