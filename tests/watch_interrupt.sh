#!/usr/bin/env bash
# Ctrl+C in a terminal ends `simboard watch` with exit status 0. The watcher runs in a tmux
# window of its own, as in a terminal; Ctrl+C is pressed once it has shown an event.
#   watch_interrupt.sh WINE_RUN SIMBOARD_EXE WORK_DIR
set -euo pipefail
wine_run=$1 simboard=$2 work=$3
mkdir -p "$work"
export KOVRA5120_SIM_BOARD="Z:$(realpath "$work")/watch-interrupt-board.dat"
export KOVRA5120_SIM_BOARD=${KOVRA5120_SIM_BOARD//\//\\}
unset KOVRA5120_SIM_TRACE
socket="$(realpath "$work")/tmux.socket" ended="$work/ended"
rm -f "$ended"
"$wine_run" "$simboard" reset
tmux -S "$socket" new-session -d -x 150 -y 20 "'$wine_run' '$simboard' watch; echo \$? > '$ended'"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT
watching=""
for _ in $(seq 60); do  # the watcher may start after the first event
  "$wine_run" "$simboard" board present
  sleep 1
  if tmux -S "$socket" capture-pane -p | grep -q "board present"; then watching=1; break; fi
done
[ -n "$watching" ] || { echo "FAILED: the watcher showed no event"; exit 1; }
tmux -S "$socket" send-keys C-c
for _ in $(seq 30); do [ -s "$ended" ] && break; sleep 1; done
[ -s "$ended" ] || { echo "FAILED: still watching 30 s after Ctrl+C"; exit 1; }
echo "after Ctrl+C: exit status $(cat "$ended")"
[ "$(cat "$ended")" = 0 ]
