#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the loopback test against the simulated
# board with every wire fitted, in this terminal, until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

# The program that ships, PE32, natively or emulated; the x86_64 build only where neither runs.
preset=default dir=build
case "$(cmake/wine-mode.sh)" in
  emulated) echo "demo: this kernel runs no 32-bit code; the PE32 program runs under qemu-user" ;;
  none) echo "demo: 32-bit Wine cannot run here; running the x86_64 build of the same program"
        preset=x64 dir=build-x64 ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

"$dir/wine-run" "$dir/bin/kovra.exe" reset
# Ctrl+C ends it as on the board, also where the program runs under qemu-user (see there).
exec tools/console-run.sh "$dir/wine-run" "$dir/bin/KOVRA5120_GPIO_Console.exe"
