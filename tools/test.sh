#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the whole test suite under Wine, with
# windows on a virtual X display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

presets=(default)
wine_presets=(default)
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "test: this kernel runs no 32-bit code (so no 32-bit Wine): the PE32 programs are checked"
  echo "test: as files, and the suite runs on the x86_64 build of the same sources (preset x64)"
  presets+=(x64)
  wine_presets=(x64)
fi

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in "${presets[@]}"; do
  dir=build; [ "$preset" = default ] || dir="build-$preset"
  wine=""; [[ " ${wine_presets[*]} " == *" $preset "* ]] && wine="$dir/wine-run"
  if [ -n "$wine" ]; then
    "$wine" --stop 2>/dev/null || true  # one of an earlier session keeps that session's display
    "$wine" --server 900                # one wineserver for the whole run
  fi
  ctest --preset "$preset" || status=1
  [ -z "$wine" ] || "$wine" --stop || true
done
exit $status
