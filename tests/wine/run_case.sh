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
# second run's output and status are the case's, whatever they are.
# Usage: run_case.sh <wine loader> <program.exe> [arguments...]
set -u
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
passed() { grep -qE '^\[  PASSED  \] [0-9]+ tests?\.' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; }
start=$(date +%s%N)
"$@" > >(tee "$out") 2> >(tee "$err" >&2) &
pid=$!
hung=0 passed_at=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$passed_at" ] && passed; then passed_at=$(date +%s); fi
  if [ -n "$passed_at" ] && [ $(($(date +%s) - passed_at)) -ge 10 ]; then
    kill -KILL "$pid" 2>/dev/null
    hung=1
    break
  fi
  sleep 0.2
done
wait "$pid"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
wait  # the copies of the output
reason=""
if [ "$hung" = 1 ]; then
  reason="the program had not ended 10 s after its tests had passed (Wine's exit path)"
elif [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$elapsed_ms" -lt 1000 ]; then
  reason="the program ended with status $status after ${elapsed_ms} ms having printed nothing (Wine did not start it)"
elif [ "$status" -gt 128 ] && passed; then
  reason="the program died of signal $((status - 128)) after its tests had passed (Wine's exit path)"
fi
if [ -z "$reason" ]; then exit "$status"; fi
echo "wine: $reason; case run again" >&2
rm -f "$out" "$err"
trap - EXIT
exec "$@"
