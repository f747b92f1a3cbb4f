#!/usr/bin/env bash
# `vexa monitor` in a terminal: run in a detached tmux session (a terminal of
# 90x40 with no one looking) against the emulated interface, frames are fed
# into the interface, and the screen is read back with capture-pane: the grid
# shows the values, marks the slots that changed, shows the start code and
# frame count, and Ctrl-C ends the program with exit status 0.
# Usage: bash monitor_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
if ! command -v tmux >/dev/null; then
  echo "tmux not found (package tmux): skipped"
  exit 77
fi
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-monitor.XXXXXX")"
SOCKET="vexa-monitor-$$"
tmux_() { tmux -L "$SOCKET" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
FEED="$WORK/feed"
mkfifo "$FEED"

screen() { tmux_ capture-pane -p -t monitor; }
# Waits up to 10 s for the screen to show the fixed string.
wait_for() {
  for _ in $(seq 100); do
    grep -qF -- "$1" <<<"$(screen)" && return 0
    sleep 0.1
  done
  echo "FAIL: the screen never showed '$1'; it shows:"
  screen
  exit 1
}

tmux_ new-session -d -s monitor -x 90 -y 40 \
  "'$WRAPPER' '$HOST' --feed '$FEED' -- '$VEXA' monitor --hold 0; echo \$? >'$WORK/status'; sleep 60"
wait_for "vexa monitor 2468"
wait_for "changed slots marked *"
# 16 slots to a row; before any frame every slot shows as "."
wait_for "497 |  .   .   .   .   .   .   .   .   .   .   .   .   .   .   .   ."

printf 'frame 0 10 20 30\n' >"$FEED"
wait_for "frame 1"
# Slot 18 is the second of the second row.
printf 'frame 0 10 21 30 0 0 0 0 0 0 0 0 0 0 0 0 0 0 255\n' >"$FEED"
wait_for "frame 2"
SCREEN="$(screen)"
failures=0
expect() {
  grep -qxF -- "$1" <<<"$SCREEN" || { echo "FAIL: no line '$1' on the screen"; failures=$((failures + 1)); }
}
expect "  1 | 10  21* 30   0   0   0   0   0   0   0   0   0   0   0   0   0"
expect " 17 |  0 255*  0   0   0   0   0   0   0   0   0   0   0   0   0   0"
expect "497 |  0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0"
grep -qE -- "^vexa monitor 2468   start code 0x00   512 slots   [0-9.]+ frames/s   frame 2$" <<<"$SCREEN" ||
  { echo "FAIL: header"; failures=$((failures + 1)); }

tmux_ send-keys -t monitor C-c
for _ in $(seq 100); do [ -s "$WORK/status" ] && break; sleep 0.1; done
status="$(cat "$WORK/status" 2>/dev/null)"
[ "$status" = 0 ] || { echo "FAIL: exit status after Ctrl-C '$status'"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "the screen was:"
  echo "$SCREEN"
  exit 1
fi
sed -n 1,4p <<<"$SCREEN"
echo "all checks passed"
