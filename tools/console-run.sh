#!/usr/bin/env bash
# Runs a Windows console program under Wine in this terminal, and ends it on Ctrl+C as quietly
# as Windows does, natively or with the program under qemu-user.
#   tools/console-run.sh WINE_RUN PROGRAM.exe [ARGS...]
# Exit status: the program's; 130 after Ctrl+C (143 after SIGTERM, 129 after SIGHUP).
#
# Left to Wine, Ctrl+C becomes a console control event that the program handles on a new
# thread of its own; under qemu-user a 32-bit process with two threads alive crashes ("qemu:
# uncaught target signal 11", "wine client error"). So the program runs in a session of its own,
# out of reach of the terminal's signals, with no terminal input (it reads none), and its output
# on this terminal as before (a real console: "cls" clears it). This script takes the signal
# and ends the program and everything it started, at once, as Windows' default handler does.
set -euo pipefail
[ $# -ge 2 ] || { echo "console-run: tools/console-run.sh WINE_RUN PROGRAM.exe [ARGS...]" >&2; exit 2; }
wine_run=$1
shift

program=""
end() {
  trap '' INT TERM HUP
  # A session of its own, so its id is the program's process group (setsid forks only when
  # started as a group leader, which a job of this script never is).
  [ -z "$program" ] || kill -KILL -- "-$program" 2>/dev/null || true
  [ -z "$program" ] || wait "$program" 2>/dev/null || true
  exit "$1"
}
trap 'end 130' INT
trap 'end 143' TERM
trap 'end 129' HUP
setsid "$wine_run" "$@" </dev/null &
program=$!
status=0
wait "$program" || status=$?
exit $status
