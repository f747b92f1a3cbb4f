#!/usr/bin/env bash
# The Windows suites' emulator: runs one program under Wine (the loader given
# first) and passes its output and exit status on, except in three cases where
# Wine, not the program, failed; then the program is run again, once, after
# a line "wine: <reason>; case run again" on standard error:
#   - it ended with a non-zero status within a second having printed nothing
#     at all: Wine did not get the program started (every suite prints
#     "Running main() from ..." first);
#   - it died of a signal (status > 128) after a complete GoogleTest result
#     with no failure ("[  PASSED  ] N test" and no "[  FAILED  ]" line): the
#     32-bit Wine now and then dies of SIGSEGV in its own exit path after
#     the program's main has returned;
#   - it had not ended 10 s after such a complete result: Wine now and then
#     never finishes a process whose main has returned (the same cases end
#     at once natively, under the sanitizers and on the next run); it is
#     ended first.
# Anything else, a real failure above all, is passed on at once, and the
# second run's output and status are the case's, whatever they are; but a
# second run that again has not ended 10 s after its complete passing result
# is ended too and counts as passed, with a line saying so: both runs passed.
# The program writes to files, copied out once it has ended: a process Wine
# leaves behind (wineserver, a program the case started) keeps nothing of
# this script's output open, so the case ends when the program has.
# Usage: run_case.sh <wine loader> <program.exe> [arguments...]
set -u
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
passed() { grep -qE '^\[  PASSED  \] [0-9]+ tests?\.' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; }

# run: the program once into the files; sets STATUS, HUNG and ELAPSED_MS.
run() {
  : >"$out"
  : >"$err"
  local start passed_at="" pid
  start=$(date +%s%N)
  "$@" >"$out" 2>"$err" </dev/null &
  pid=$!
  HUNG=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$passed_at" ] && passed; then passed_at=$(date +%s); fi
    if [ -n "$passed_at" ] && [ $(($(date +%s) - passed_at)) -ge 10 ]; then
      kill -KILL "$pid" 2>/dev/null
      HUNG=1
      break
    fi
    sleep 0.2
  done
  wait "$pid"
  STATUS=$?
  ELAPSED_MS=$((($(date +%s%N) - start) / 1000000))
  cat "$out"
  cat "$err" >&2
}

run "$@"
reason=""
if [ "$HUNG" = 1 ]; then
  reason="the program had not ended 10 s after its tests had passed (Wine's exit path)"
elif [ "$STATUS" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$ELAPSED_MS" -lt 1000 ]; then
  reason="the program ended with status $STATUS after ${ELAPSED_MS} ms having printed nothing (Wine did not start it)"
elif [ "$STATUS" -gt 128 ] && passed; then
  reason="the program died of signal $((STATUS - 128)) after its tests had passed (Wine's exit path)"
fi
if [ -z "$reason" ]; then exit "$STATUS"; fi
echo "wine: $reason; case run again" >&2
run "$@"
if [ "$HUNG" = 1 ]; then
  echo "wine: the second run too had not ended 10 s after its tests had passed; both runs passed" >&2
  exit 0
fi
exit "$STATUS"
