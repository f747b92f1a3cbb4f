#!/usr/bin/env bash
# vexa.exe under Wine against a simulated interface (identifier 2468): the
# commands a person would type, their output, exit status and what the
# interface received. Run by CTest in the Windows builds, inside the Wine
# prefix that tests/run_all.sh prepares.
# Usage: bash wine_test.sh <wine> <vexa_cli_run.exe> <vexa.exe>
set -uo pipefail
WINE="$1" RUN="$2" VEXA="$3"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# winepath through the same loader: /usr/bin/winepath goes through Debian's
# wine wrapper, which prefers the 32-bit loader whatever the prefix.
LOG="$("$WINE" winepath -w "$WORK/interface.log" 2>/dev/null)"
failures=0
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }

run() {  # <name> <expected exit status> <vexa arguments...>
  NAME="$1"
  local expected="$2"
  shift 2
  "$WINE" "$RUN" "$VEXA" "$LOG" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
  local status=$?
  OUT="$(tr -d '\r' <"$WORK/out")" ERR="$(tr -d '\r' <"$WORK/err")"
  [ "$status" = "$expected" ] || fail "exit status $status, expected $expected; stdout: $OUT; stderr: $ERR"
}
has() { grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"; }

run list 0 list
has "$OUT" stdout "2468             usb"
run list-json 0 list --json
has "$OUT" stdout '"class": "usb"'
run send 0 send -d 2468 1=255 2=50% 4-5=9
has "$OUT" stdout "sent 1 frame of 5 slots (start code 0x00) to 2468"
has "$OUT" "what the interface received" "frame 6 0 255,128,0,9,9"
run timing 0 timing -d 2468 1 2 3
has "$OUT" "what the interface received" "timing 1 2 3"
run status 0 status -d 2468
has "$OUT" stdout "state               running"
run version 0 version
has "$OUT" stdout "vexa 1.0.0 (library 1.0.0)"
run no-such-id 2 send -d 9999 1=1
has "$ERR" stderr "no interface with identifier '9999'"
run usage 1 send 1=256
has "$ERR" stderr "values are 0 to 255"
run folder-as-file 1 send -f . 1=1
has "$ERR" stderr "cannot read '.'"
! grep -q '^frame ' <<<"$OUT" || fail "frames sent after the error: $OUT"
run help 0 send --help
has "$OUT" stdout "Usage:"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
