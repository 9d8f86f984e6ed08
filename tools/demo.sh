#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the loopback test against the simulated
# board with every wire fitted, in this terminal, until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

preset=default dir=build
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "demo: this kernel runs no 32-bit code; running the x86_64 build of the same program"
  preset=x64 dir=build-x64
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

"$dir/wine-run" "$dir/bin/simboard.exe" reset
exec "$dir/wine-run" "$dir/bin/KOVRA5120_GPIO_Console.exe"
