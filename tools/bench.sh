#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks (about two minutes), printing the
# table that the README shows. Not part of the test suite.
#   tools/bench.sh           the full run
#   tools/bench.sh --quick   every figure from one sample each, in well under a minute: CI runs it
#                            to keep the bench working; its figures are not worth quoting
#   tools/bench.sh --storm [CLICKS]    10,000 clicks round the panel's output radios
#   tools/bench.sh --soak [MINUTES]    the panel and the loopback test side by side, 10 min
#   tools/bench.sh --kills [N]         the board file under 1,000 kills of a driving process
#   tools/bench.sh --line [STATIONS]   8 stations at once on one PostgreSQL, 10 cycles each
#   tools/bench.sh --line-report [--quick]  the line's report over a year of runs (5,000,000 on
#                                      PostgreSQL, 1,000,000 on SQLite) and its upload of 10,000
#                                      records, beside bare SQL; the plans in build/line-bench-plans.txt
#   tools/bench.sh --live [--quick]    the line live (serve) over a year of runs with 50 boards beating:
#                                      the database's load with 1 and 20 viewers, /now.json's latency,
#                                      a commit's time to every page, the server's memory over 10 minutes
set -euo pipefail
cd "$(dirname "$0")/.."
usage="tools/bench.sh [--quick | --storm [CLICKS] | --soak [MINUTES] | --kills [N] | --line [STATIONS] | --line-report [--quick] | --live [--quick]]"
mode=()
case "${1:-}" in
  "") [ $# -eq 0 ] || { echo "bench: unknown argument '$1' ($usage)" >&2; exit 2; } ;;
  --quick) [ $# -eq 1 ] || { echo "bench: --quick takes nothing more ($usage)" >&2; exit 2; }
           mode=(--quick) ;;
  --storm|--soak|--kills|--line) [ $# -le 2 ] || { echo "bench: too many arguments ($usage)" >&2; exit 2; }
                          mode=("$@") ;;
  --line-report|--live) [ $# -eq 1 ] || { [ $# -eq 2 ] && [ "$2" = --quick ]; } || { echo "bench: $1 takes only --quick ($usage)" >&2; exit 2; }
                        mode=("$@") ;;
  *) echo "bench: unknown argument '$1' ($usage)" >&2; exit 2 ;;
esac
tools/setup.sh
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
# Emulation would measure qemu, not the kit: there the x86_64 build of the same sources is measured.
preset=default dir=build
if [ "$(cmake/wine-mode.sh)" != native ]; then
  echo "bench: this kernel runs no 32-bit code; measuring the x86_64 build of the same sources" >&2
  preset=x64 dir=build-x64
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null
if [ "${mode[0]:-}" = --line-report ]; then
  exec python3 bench/line_bench.py "${mode[@]:1}" "$dir"
fi
if [ "${mode[0]:-}" = --live ]; then
  exec python3 bench/live_bench.py "${mode[@]:1}" "$dir"
fi
exec python3 bench/run.py "${mode[@]}" "$dir"
