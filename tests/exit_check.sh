#!/usr/bin/env bash
# A test program keeps its exit status however long the Unix side of its process takes to end:
# with a host library preloaded whose destructor takes a second, a test program that returned
# from main was killed by the wineserver (SIGKILL, status 137) after printing PASSED.
# Usage: exit_check.sh WINE_RUN TEST_PROGRAM.exe PRELOAD   (PRELOAD with a literal $LIB)
set -uo pipefail
wine_run=$1 program=$2 preload=$3
output=$(LD_PRELOAD="$preload" "$wine_run" "$program" --gtest_filter='Outcomes/RecordJson.*' 2>&1)
status=$?
grep -Eq "^\[  PASSED  \] [1-9][0-9]* tests?\." <<<"$output" || { echo "$output"; echo "exit_check: the tests did not pass" >&2; exit 1; }
[ "$status" = 0 ] || { echo "$output"; echo "exit_check: the test program passed but ended with status $status" >&2; exit 1; }
echo "exit_check: status 0 after PASSED, with a second's work left in the host libraries' destructors"
