#!/usr/bin/env bash
# Ctrl+C in a terminal (tmux) ends `KOVRA5120_GPIO_Line.exe serve`: exit status 0, nothing left
# running, the port free again. Pressed once it has answered a request.
#   serve_interrupt.sh WINE_RUN LINE_EXE WORK_DIR
set -euo pipefail
wine_run=$1 line=$2 work=$3
mkdir -p "$work"
work=$(realpath "$work")
database="$work/serve-interrupt.db" socket="$work/tmux.socket" ended="$work/ended"
rm -f "$ended" "$database"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tmux -S "$socket" new-session -d -x 150 -y 20 \
  "'$wine_run' '$line' serve --listen 127.0.0.1:$port --database 'Driver={SQLite3};Database=$database'; echo \$? > '$ended'; sleep 600"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT
answered=""
for _ in $(seq 60); do
  if curl -sf -o /dev/null "http://127.0.0.1:$port/now.json"; then answered=1; break; fi
  sleep 1
done
[ -n "$answered" ] || { tmux -S "$socket" capture-pane -p; echo "FAILED: serve never answered"; exit 1; }
tmux -S "$socket" capture-pane -p | grep -q "serve: the line at http://127.0.0.1:$port/ (Ctrl+C ends it)" ||
  { tmux -S "$socket" capture-pane -p; echo "FAILED: no first line naming the URL"; exit 1; }
tmux -S "$socket" send-keys C-c
for _ in $(seq 30); do [ -s "$ended" ] && break; sleep 1; done
tmux -S "$socket" capture-pane -p
[ -s "$ended" ] || { echo "FAILED: still serving 30 s after Ctrl+C"; exit 1; }
status=$(cat "$ended")
echo "after Ctrl+C: exit status $status"
[ "$status" = 0 ] || { echo "FAILED: exit status $status, not 0"; exit 1; }
! curl -s -o /dev/null "http://127.0.0.1:$port/now.json" || { echo "FAILED: the port still answers"; exit 1; }
! pgrep -f "KOVRA5120_GPIO_Line.exe serve --listen 127.0.0.1:$port" >/dev/null || { echo "FAILED: a process of serve is left"; exit 1; }
echo "serve_interrupt: ended as it should"
