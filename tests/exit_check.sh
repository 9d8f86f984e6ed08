#!/usr/bin/env bash
# A program keeps its exit status however long the Unix side of its process takes to end: with
# a host library preloaded whose destructor takes a second, a test program that returned from
# main was killed by the wineserver (SIGKILL, status 137) after printing PASSED. The same for
# the programs that load the ODBC drivers, which host scripts run: the station's status 2 for
# a bad argument stays 2.
# Usage: exit_check.sh WINE_RUN PRELOAD TEST_PROGRAM.exe STATION.exe   (PRELOAD with a literal $LIB)
set -uo pipefail
wine_run=$1 preload=$2 test_program=$3 station=$4
failures=0
ended() {  # EXPECTED_STATUS PATTERN PROGRAM ARGS...
  local expected=$1 pattern=$2 output status
  shift 2
  output=$(LD_PRELOAD="$preload" "$wine_run" "$@" 2>&1)
  status=$?
  if ! grep -Eq "$pattern" <<<"$output" || [ "$status" != "$expected" ]; then
    echo "$output"
    echo "exit_check: $(basename "$1") ended with status $status, not $expected, or without /$pattern/" >&2
    failures=$((failures + 1))
  fi
}
ended 0 '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$test_program" --gtest_filter='Outcomes/RecordJson.*'
ended 2 'unknown argument' "$station" --no-such-argument
[ "$failures" = 0 ] || exit 1
echo "exit_check: each status kept, with a second's work left in the host libraries' destructors"
