#!/usr/bin/env bash
# Ctrl+C in a terminal ends the loopback test the way the demo runs it (tools/console-run.sh),
# promptly and quietly: no crash text in the terminal, and no process of it left running. The
# test runs in a tmux window of its own, as in a terminal; Ctrl+C is pressed after the first
# title. The console program is the one KOVRA5120_PROGRAMS names (the PE32 build's, where the
# x86_64 tests run PE32 programs), else this build's.
#   demo_interrupt.sh CONSOLE_RUN WINE_RUN CONSOLE_EXE WORK_DIR
set -euo pipefail
console_run=$1 wine_run=$2 console=$3 work=$4
if [ -n "${KOVRA5120_PROGRAMS:-}" ]; then
  programs=${KOVRA5120_PROGRAMS//\\//}
  console="${programs#[Zz]:}/$(basename "$console")"
fi
mkdir -p "$work"
work=$(realpath "$work")
# A board of this test's own: its file name also marks this test's processes.
board="$work/demo-interrupt-board.dat"
rm -f "$board"
export KOVRA5120_SIM_BOARD="Z:${board//\//\\}"
unset KOVRA5120_SIM_TRACE
socket="$work/tmux.socket" ended="$work/ended" checked="$work/checked"
rm -f "$ended" "$checked"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT
# After the run, the window stays until this test has seen the loopback test's processes gone,
# then prints a last line: whatever they wrote to the terminal comes before it.
tmux -S "$socket" new-session -d -x 150 -y 40 \
  "'$console_run' '$wine_run' '$console'; echo \$? > '$ended';
   while [ ! -e '$checked' ]; do sleep 0.2; done; echo 'window: end'; sleep 120"

pane() { tmux -S "$socket" capture-pane -p -S -200; }
# The processes of the loopback test started here: those with this board whose command line
# names the program as Windows does (Z:\...\KOVRA5120_GPIO_Console.exe), which the tmux window
# and its shell, naming it as a Unix path, do not.
running() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/} pid=${pid%/environ}
    grep -qaF "KOVRA5120_SIM_BOARD=$KOVRA5120_SIM_BOARD" "$environ" 2>/dev/null &&
      tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "\\$(basename "$console")" &&
      echo "$pid"
  done
  return 0
}

titled=""
for _ in $(seq 240); do
  if pane | grep -q "Test times = 1"; then titled=1; break; fi
  sleep 0.5
done
[ -n "$titled" ] || { pane; echo "FAILED: the loopback test showed no title in 120 s"; exit 1; }
tmux -S "$socket" send-keys C-c
pressed=$(date +%s)

for _ in $(seq 60); do [ -s "$ended" ] && break; sleep 0.5; done
[ -s "$ended" ] || { pane; echo "FAILED: still running 30 s after Ctrl+C"; exit 1; }
took=$(( $(date +%s) - pressed ))
left=""
for _ in $(seq 60); do
  left=$(running)
  [ -n "$left" ] || break
  sleep 0.5
done
[ -z "$left" ] || { pane; echo "FAILED: the loopback test still runs 30 s after Ctrl+C (pid $left)"; exit 1; }
touch "$checked"
for _ in $(seq 60); do pane | grep -q "^window: end" && break; sleep 0.5; done

screen=$(pane)
echo "$screen" | grep -v '^$'
echo "after Ctrl+C: exit status $(cat "$ended"), ended in ${took} s"
status=0
if echo "$screen" | grep -qiE "qemu:|segmentation|wine client error|stack smashing"; then
  echo "FAILED: the terminal shows a crash after Ctrl+C"; status=1
fi
[ "$(cat "$ended")" = 130 ] || { echo "FAILED: exit status $(cat "$ended"), not 130 (interrupted)"; status=1; }
[ "$took" -le 10 ] || { echo "FAILED: it took ${took} s to end after Ctrl+C"; status=1; }
exit $status
