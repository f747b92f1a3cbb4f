#!/usr/bin/env bash
# The vexa program's commands against an emulated interface (identifier
# 2468), run as a person would type them; their output, exit status and what
# the interface received are checked.
# Usage: bash cli_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-cli.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }

# run <name> <expected exit status> <host options...> -- <vexa arguments...>
# Standard input comes from $STDIN (empty: nothing), or from the file or
# folder $STDIN_FROM when set; leaves OUT, ERR and REPORT (what the interface
# received) for the checks that follow.
run() {
  NAME="$1"
  local expected="$2"
  shift 2
  local host=()
  while [ "$1" != "--" ]; do host+=("$1"); shift; done
  shift
  rm -f "$WORK/report"
  printf '%s' "${STDIN:-}" >"$WORK/stdin"
  "$WRAPPER" "$HOST" "${host[@]}" --report "$WORK/report" -- "$VEXA" "$@" \
    <"${STDIN_FROM:-$WORK/stdin}" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  OUT="$(cat "$WORK/out")" ERR="$(cat "$WORK/err")" REPORT="$(cat "$WORK/report" 2>/dev/null)"
  [ "$status" = "$expected" ] || fail "exit status $status, expected $expected; stderr: $ERR"
}
has() {  # <text> <what> <fixed string>: the text holds the string
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}
is() {  # <text> <what> <expected text>
  [ "$1" = "$3" ] || fail "$2 is:"$'\n'"$1"$'\n'"expected:"$'\n'"$3"
}

# --- list ----------------------------------------------------------------------------
run list 0 -- list
is "$OUT" stdout "ID               CLASS USB ID    SERIAL           PATH
2468             usb   1234:abcd 2468             /dev/bus/usb/001/002"
run list-json 0 -- list --json
is "$OUT" stdout '[
  {
    "id": "2468",
    "class": "usb",
    "vendor_id": 4660,
    "product_id": 43981,
    "serial": "2468",
    "path": "/dev/bus/usb/001/002"
  }
]'
run list-none 2 --none -- list
is "$OUT" stdout ""
has "$ERR" stderr "vexa: no interface found"
has "$ERR" stderr "udev rules (packaging/udev/70-vexa.rules"
run list-none-json 2 --none -- list --json
is "$OUT" stdout "[]"

# --- send: what the interface received -------------------------------------------------
# name | arguments | standard input | frame received (length, start code, slots)
while IFS='|' read -r name args stdin frame; do
  STDIN="$(printf '%b' "$stdin")"
  # shellcheck disable=SC2086  # the arguments are words
  run "send-$name" 0 -- send $args
  is "$REPORT" "frame received" "frame $frame"
  has "$OUT" stdout "sent 1 frame of"
done <<'EOF_CASES'
values|-d 2468 1=255 2=0 3=17||4 0 255,0,17
percent|2=100% 3=50% 4=0% 5=10% 6=0.4%||7 0 0,255,128,0,26,1
range|1-3=9 5-6=200 2=1||7 0 9,1,9,0,200,200
start-code|--start-code 0xCC 1=1||2 204 1
start-code-decimal|-s 010 1=1||2 10 1
stdin|-f - 4=4|1-2=7 # a comment\n\n3=3  5=1%\n|6 0 7,7,3,4,3
EOF_CASES
STDIN=""
run send-all 0 -- send 1-512=255
[ "$REPORT" = "frame 513 0 $(printf '255,%.0s' {1..511})255" ] || fail "not 512 slots of 255: $REPORT"

run send-repeat 0 -- send --fps 20 --duration 0.5 1=5
frames="$(grep -c '^frame 2 0 5$' <<<"$REPORT")"
[ "$(wc -l <<<"$REPORT")" = "$frames" ] || fail "frames other than 1=5: $REPORT"
{ [ "$frames" -ge 8 ] && [ "$frames" -le 12 ]; } || fail "$frames frames in 0.5 s at 20 frames/s"
has "$OUT" stdout "sent $frames frames of 1 slot (start code 0x00) to 2468"

run fade 0 -- fade --from 1=0 2=200 --to 1=255 2=100 --time 0.4
first="$(head -n 1 <<<"$REPORT")" last="$(tail -n 1 <<<"$REPORT")"
is "$last" "last frame" "frame 3 0 255,100"
# Each frame lies between the one before it and the last scene.
prev1=0 prev2=200 count=0
while read -r _ _ _ values; do
  IFS=, read -r v1 v2 <<<"$values"
  { [ "$v1" -ge "$prev1" ] && [ "$v2" -le "$prev2" ]; } || fail "frame $values after $prev1,$prev2"
  prev1=$v1 prev2=$v2 count=$((count + 1))
done <<<"$REPORT"
[ "$count" -ge 5 ] || fail "only $count frames in the fade: $first ... $last"

# --- while the interface is away -------------------------------------------------------------
# Unplugged once the first frame has arrived, and plugged in again 1.5 s later
# or not at all: the program says so, goes on on the clock meanwhile and
# writes no more frames than its pace allows (a fade without --fps: 44 a
# second, what a DMX512 line carries, connected or not); the end of the frames
# reaches the interface that came back, and one that did not come back ends
# the command with status 3 on time.
# name | feed | exit status | most frames | arguments | what standard error says (;-separated)
while IFS='|' read -r name feed status most args messages; do
  printf '%b' "$feed" >"$WORK/feed"
  # shellcheck disable=SC2086
  run "$name" "$status" --feed "$WORK/feed" -- $args
  IFS=';' read -ra expected <<<"$messages"
  for message in "${expected[@]}"; do has "$ERR" stderr "the interface 2468 $message"; done
  [ "$status" = 0 ] || continue
  is "$(tail -n 1 <<<"$REPORT")" "last frame" "frame 2 0 255"
  frames="$(sed -n 's/^faded 1 slot in \([0-9]*\) frames .*/\1/p; s/^sent \([0-9]*\) frames .*/\1/p' <<<"$OUT")"
  { [ -n "$frames" ] && [ "$frames" -le "$most" ]; } || fail "${frames:-no count of} frames, at most $most; stdout: $OUT"
done <<'EOF_CASES'
fade-away|wait-write\nunplug\nsleep 1.5\nreplug\n|0|222|fade --to 1=255 --time 5|went away;is back
fade-gone|wait-write\nunplug\n|3||fade --to 1=255 --time 1.5|went away;did not come back
send-away|wait-write\nunplug\nsleep 1.5\nreplug\n|0|161|send --fps 40 --duration 4 1=255|went away;is back
send-gone|wait-write\nunplug\n|3||send --fps 40 --duration 1.5 1=255|went away;did not come back
EOF_CASES

# --- timing, status, version -------------------------------------------------------------
run timing 0 -- timing -d 2468 10 20 250
is "$REPORT" "control transfers" "timing 10 20 250"
is "$OUT" stdout "timing values 10 20 250 sent to 2468"
run status 0 -- status -d 2468
has "$OUT" stdout "state               running"
has "$OUT" stdout "id                  2468"
run status-json 0 -- status -d 2468 --json
has "$OUT" stdout '{"id":"2468","state":"running","frames_written":0,'
run version 0 -- version
is "$OUT" stdout "vexa 1.0.0 (library 1.0.0)"

# --- monitor, not in a terminal: one line per frame ---------------------------------------
printf 'sleep 0.5\nframe 0 10 20 30\nsleep 0.1\nframe 0 10 21 30\nsleep 0.1\nframe 0 1\n' >"$WORK/feed"
run monitor-lines 0 --feed "$WORK/feed" -- monitor --frames 3
is "$(sed 's/  time [0-9.]*//; s/\(values [0-9]*,[0-9]*,[0-9]*\),.*/\1/' <<<"$OUT")" stdout \
  "frame 1  start 0x00  slots 512  changed -  values 10,20,30
frame 2  start 0x00  slots 512  changed 2  values 10,21,30
frame 3  start 0x00  slots 512  changed 1,2,3  values 1,0,0"
run monitor-json 0 --feed "$WORK/feed" -- monitor --frames 2 --json
has "$(sed -n 2p <<<"$OUT")" "second record" '"start_code":0,"slots":[10,21,30,0,'
has "$(sed -n 2p <<<"$OUT")" "second record" '"changed":[2]}'
run monitor-duration 0 -- monitor --duration 0.5
is "$OUT" stdout ""

# --- usage errors and a missing interface ---------------------------------------------------
# name | exit status | arguments | what standard error says
while IFS='|' read -r name status args message; do
  # shellcheck disable=SC2086
  run "error-$name" "$status" -- $args
  has "$ERR" stderr "$message"
  [ -z "$REPORT" ] || fail "frames sent after the error: $REPORT"
done <<'EOF_CASES'
no-command|1||A subcommand is required
unknown-command|1|blink|unknown command 'blink'
value-too-big|1|send 1=256|values are 0 to 255 or a percentage
slot-zero|1|send 0=1|slots are 1 to 512
slot-513|1|send 513=1|slots are 1 to 512
backwards|1|send 9-2=1|write it as 2-9
percent-over|1|send 1=101%|values are 0 to 255 or a percentage
no-equals|1|send 12|is not SLOT=VALUE
nothing|1|send|nothing to send
fps-alone|1|send --fps 10 1=1|--fps and --duration go together
start-code|1|send --start-code 256 1=1|start code '256'
missing-file|1|send -f /nonexistent/scene 1=1|cannot read '/nonexistent/scene'
folder-as-file|1|send -f / 1=1|cannot read '/'
endless-line|1|send -f /dev/zero 1=1|line 1 of '/dev/zero' is longer than 65536 bytes
timing-two|1|timing -d 2468 1 2|values: At least 3 required
timing-range|1|timing -d 2468 1 2 300|300
timing-no-id|1|timing 1 2 3|--device is required
status-no-id|1|status|--device is required
no-such-id|2|send -d 9999 1=1|no interface with identifier '9999'
no-such-id-status|2|status -d 9999|attached: 2468 (see `vexa list`)
EOF_CASES
# Standard input: a read error is no empty input, and a line may hold up to
# 65536 bytes (newline not counted).
STDIN_FROM=/ run stdin-folder 1 -- send -f - 1=1
has "$ERR" stderr "cannot read standard input"
[ -z "$REPORT" ] || fail "frames sent after the error: $REPORT"
# name | exit status | bytes of line 2 | what the interface received, or what standard error says
while IFS='|' read -r name status bytes expected; do
  STDIN="1=1"$'\n'"$(printf '%*s' $((bytes - 3)) '')3=3"$'\n'"4=4"
  run "stdin-$name" "$status" -- send -f -
  if [ "$status" = 0 ]; then is "$REPORT" "frame received" "$expected"; else has "$ERR" stderr "$expected"; fi
  [ "$status" = 0 ] || [ -z "$REPORT" ] || fail "frames sent after the error: $REPORT"
done <<'EOF_CASES'
longest-line|0|65536|frame 5 0 1,0,3,4
line-too-long|1|65537|line 2 of standard input is longer than 65536 bytes
EOF_CASES
STDIN=""
STDIN="1=1"$'\n'"2=300"
run stdin-bad-line 1 -- send -f -
has "$ERR" stderr "line 2 of standard input: '2=300': values are 0 to 255"
STDIN=""

run no-interface 2 --none -- send 1=1
has "$ERR" stderr "no interface found"
[ -z "$REPORT" ] || fail "frames sent after a usage error: $REPORT"

# --help for the program and every command: exit status 0, usage on stdout.
for command in "" list send fade monitor timing status version; do
  # shellcheck disable=SC2086
  run "help-${command:-program}" 0 -- $command --help
  has "$OUT" stdout "Usage:"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
