#!/usr/bin/env bash
# Ctrl+C in a terminal (tmux) ends a station run with ABORTED: exit status 3, the line on its
# console, the record, and no loopback test left running. Pressed once a cycle has passed.
#   station_interrupt.sh WINE_RUN STATION_EXE WORK_DIR
set -euo pipefail
wine_run=$1 station=$2 work=$3
mkdir -p "$work"
work=$(realpath "$work")
board="Z:$work/station-interrupt-board.dat" record="$work/aborted.json"
export KOVRA5120_SIM_BOARD=${board//\//\\}
unset KOVRA5120_SIM_TRACE
socket="$work/tmux.socket" ended="$work/ended"
rm -f "$ended" "$record"
"$wine_run" "$(dirname "$station")/simboard.exe" reset
windows_record="Z:${record//\//\\}"
tmux -S "$socket" new-session -d -x 150 -y 20 \
  "'$wine_run' '$station' --cycles 100 --record '$windows_record'; echo \$? > '$ended'; sleep 600"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT
passed=""
for _ in $(seq 90); do
  if tmux -S "$socket" capture-pane -p | grep -q "cycle 1 passed"; then passed=1; break; fi
  sleep 1
done
[ -n "$passed" ] || { tmux -S "$socket" capture-pane -p; echo "FAILED: no cycle passed"; exit 1; }
tmux -S "$socket" send-keys C-c
for _ in $(seq 30); do [ -s "$ended" ] && break; sleep 1; done
screen=$(tmux -S "$socket" capture-pane -p)
echo "$screen"
[ -s "$ended" ] || { echo "FAILED: still running 30 s after Ctrl+C"; exit 1; }
status=$(cat "$ended")
echo "after Ctrl+C: exit status $status"
[ "$status" = 3 ] || { echo "FAILED: exit status $status, not 3"; exit 1; }
# (The terminal echoes ^C in front of it.)
grep -Eq "ABORTED: Ctrl\+C \([0-9]+ cycles? passed, 0 min [0-9]+ s\)" <<<"$screen" || { echo "FAILED: no ABORTED line"; exit 1; }
grep -q '"outcome": "ABORTED"' "$record" && grep -q '"reason": "Ctrl+C"' "$record" || { cat "$record"; echo "FAILED: the record"; exit 1; }
# No loopback test of this board is left (a Wine process keeps the environment it was given).
left() {
  local pid
  for pid in $(pgrep -f KOVRA5120_GPIO_Console || true); do
    grep -qa station-interrupt-board "/proc/$pid/environ" 2>/dev/null && return 0
  done
  return 1
}
for _ in $(seq 15); do left || break; sleep 1; done
! left || { echo "FAILED: a loopback test is left running"; exit 1; }
echo "station_interrupt: ABORTED as it should"
