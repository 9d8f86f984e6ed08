#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs the whole test suite under Wine, with
# windows on a virtual X display when there is none. The suite runs the PE32 programs that
# ship: natively where the kernel runs i386 code, else under emulation (cmake/wine-mode.sh says
# which).
#   tools/test.sh               the suite, the way this machine runs PE32 programs
#   tools/test.sh --emulated    the emulated path on a machine that runs i386 natively: qemu-user
#                               is registered for this run only (unless an entry is there) and
#                               removed afterwards if this run made it, however the run ends
#   tools/test.sh --x64-only    the x86_64 build of the same sources, which never ships
#   ... -R REGEX                only the tests whose names match (ctest -R), for a short run
# However a run ends (done, a test failed, Ctrl+C, a kill from a timeout), it ends all it
# started: ctest and every process under it, the wineserver and desktop keeper of
# `wine-run --server`, the tests' PostgreSQL servers, its X display. Each of those carries the
# run's mark in its environment, which is how they are found, wherever they were started from.
# A run killed outright leaves its mark and its servers' folder in build/.test-run, and the next
# run ends what it left before it starts, so every run starts clean.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="tools/test.sh [--emulated | --x64-only] [-R REGEX]"
way="" only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --emulated|--x64-only) [ -z "$way" ] || { echo "test: $way and $1 exclude each other ($usage)" >&2; exit 2; }
                           way=$1 ;;
    -R) [ $# -ge 2 ] && [ -n "$2" ] || { echo "test: -R needs a pattern ($usage)" >&2; exit 2; }
        only=(-R "$2"); shift ;;
    *) echo "test: unknown argument '$1' ($usage)" >&2; exit 2 ;;
  esac
  shift
done
if [ "$way" = --emulated ]; then tools/setup.sh --emulation; else tools/setup.sh; fi

# One run per tree at a time: two would share its Wine prefixes and its servers. The state
# file names the run's mark, its shell and its servers' folder; a shell that is gone left a run
# to end first.
mkdir -p build
state=build/.test-run

# The processes that carry the mark `$1`, never this shell: the scan runs without the mark, so
# that it does not find itself.
marked() {
  (unset KOVRA5120_TEST_RUN; grep -lzx "KOVRA5120_TEST_RUN=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$") || true
}
# Ends every process that carries the mark `$1`: TERM, then KILL to what is left after 10 s.
# The tests' PostgreSQL servers first, with their own stop, and the wineservers with theirs, so
# that nothing is killed halfway through writing its files.
end_marked() {
  local mark=$1 servers=$2 wine signal pids
  if [ -n "$servers" ]; then
    (unset KOVRA5120_TEST_RUN; python3 tests/line_server.py stop-all "$servers") || true
    rmdir "$servers" 2>/dev/null || true
  fi
  for wine in build/wine-run build-x64/wine-run; do
    [ ! -x "$wine" ] || "$wine" --stop 2>/dev/null || true
  done
  for signal in TERM KILL; do
    pids=$(marked "$mark")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -"$signal" $pids 2>/dev/null || true
    for _ in $(seq 100); do
      [ -n "$(marked "$mark")" ] || return 0
      sleep 0.1
    done
  done
}
if [ -s "$state" ]; then
  read -r earlier shell earlier_servers <"$state" || true
  if [ -n "${shell:-}" ] && [ "$(readlink "/proc/$shell/cwd" 2>/dev/null)" = "$PWD" ] &&
     tr '\0' ' ' <"/proc/$shell/cmdline" 2>/dev/null | grep -q "test.sh"; then
    echo "test: another tools/test.sh (process $shell) is running in this tree" >&2
    exit 1
  fi
  echo "test: ending what an earlier run of this tree left running"
  end_marked "$earlier" "${earlier_servers:-$PWD/build/test-servers}"  # there before the folder was named
fi
mark=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
# Each PostgreSQL server a test starts has its folder in this run's own folder in /tmp, not in
# the tree: the servers run as the postgres user (they refuse root), and a tree in a folder only
# its owner may enter (root's home, a mktemp -d) keeps that user out. /tmp lets every user in;
# the folder lets others pass through, not list it.
servers=$(mktemp -d /tmp/kovra5120-test-servers.XXXXXX)
chmod 711 "$servers"
echo "$mark $$ $servers" >"$state"
export KOVRA5120_TEST_RUN=$mark KOVRA5120_TEST_SERVERS=$servers

qemu_registered=""
end_run() {
  local status=$?
  trap - EXIT INT TERM HUP
  end_marked "$mark" "$servers"
  rm -f "$state" "${authority:-}"
  if [ -n "$qemu_registered" ]; then
    tools/qemu-binfmt.sh remove && echo "test: qemu-user registration removed"
  fi
  exit "$status"
}
trap end_run EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A display of the run's own where there is none: Xvfb picks a free number and says it.
if [ -z "${DISPLAY:-}" ]; then
  authority=$(mktemp)
  cookie=$(mcookie)
  xauth -f "$authority" add :0 . "$cookie"  # the server reads every cookie in the file
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth "$authority" 3>"$number" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
  [ -s "$number" ] || { echo "test: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$number")" XAUTHORITY=$authority
  xauth -f "$authority" add "$DISPLAY" . "$cookie"
  rm -f "$number"
fi

if [ "$way" = --emulated ]; then
  if [ "$(tools/qemu-binfmt.sh register)" = registered ]; then
    echo "test: qemu-user registered for this run (/proc/sys/fs/binfmt_misc/kovra-qemu-i386)"
    qemu_registered=1
  fi
  if [ "$(cmake/wine-mode.sh)" != emulated ]; then
    echo "test: --emulated: 32-bit Wine does not run under qemu-user here" >&2
    exit 1
  fi
fi

# Each run: the build tree, its test preset, and whether its tests run under Wine.
mode=$(cmake/wine-mode.sh)
if [ "$way" = --x64-only ]; then
  builds=(x64) runs=("build-x64 x64 wine") tested="x86_64 only (the x86_64 build of the same sources, not what ships)"
elif [ "$mode" = native ]; then
  builds=(default) runs=("build default wine") tested="PE32 native (32-bit Wine)"
elif [ "$mode" = emulated ]; then
  # The PE32 build's own tests check its files; the x86_64 test programs run its programs.
  builds=(default x64) runs=("build default files" "build-x64 pe32-emulated wine")
  tested="PE32 emulated (the PE32 programs under qemu-user, the test programs x86_64)"
else
  echo "test: 32-bit Wine cannot run here (tools/setup.sh could not set up emulation); tools/test.sh --x64-only tests the x86_64 build instead" >&2
  exit 1
fi
[ ${#only[@]} -eq 0 ] || tested="$tested, only tests matching '${only[1]}'"

for preset in "${builds[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for run in "${runs[@]}"; do
  read -r dir preset needs <<<"$run"
  wine="$dir/wine-run"
  if [ "$needs" = wine ]; then
    "$wine" --stop 2>/dev/null || true  # one of an earlier session keeps that session's display
    "$wine" --server 5400               # one wineserver and desktop for the whole run (--stop below)
  fi
  # In the background, so that a signal to this shell is handled at once rather than once
  # ctest is done; end_run then ends ctest and all under it.
  ctest --preset "$preset" "${only[@]}" &
  wait $! || status=1
  [ "$needs" != wine ] || "$wine" --stop || true
done
echo "test: the suite tested: $tested"
exit $status
