#!/usr/bin/env bash
# The Windows suites' emulator: runs one program under Wine (the loader given
# first) and passes its output and exit status on, except in two cases where
# Wine, not the program, failed; then the program is run again, once, after
# a line "wine: <reason>; case run again" on standard error:
#   - it ended with a non-zero status within a second having printed nothing
#     at all: Wine did not get the program started (every suite prints
#     "Running main() from ..." first);
#   - it died of a signal (status > 128) after a complete GoogleTest result
#     with no failure ("[  PASSED  ] N test" and no "[  FAILED  ]" line): the
#     32-bit Wine now and then dies of SIGSEGV in its own exit path after
#     the program's main has returned.
# Anything else, a real failure above all, is passed on at once, and the
# second run's output and status are the case's, whatever they are.
# Usage: run_case.sh <wine loader> <program.exe> [arguments...]
set -u
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
start=$(date +%s%N)
"$@" 2> >(tee "$err" >&2) | tee "$out"
status=${PIPESTATUS[0]}
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
wait  # the standard error copy
reason=""
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$elapsed_ms" -lt 1000 ]; then
  reason="the program ended with status $status after ${elapsed_ms} ms having printed nothing (Wine did not start it)"
elif [ "$status" -gt 128 ] && grep -qE '^\[  PASSED  \] [0-9]+ tests?\.' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  reason="the program died of signal $((status - 128)) after its tests had passed (Wine's exit path)"
fi
if [ -z "$reason" ]; then exit "$status"; fi
echo "wine: $reason; case run again" >&2
rm -f "$out" "$err"
trap - EXIT
exec "$@"
