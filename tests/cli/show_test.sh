#!/usr/bin/env bash
# vexa record and vexa play end to end: a chase from the npm `sacn` sender
# (bridge_npm/peers.js sacn-chase, installed as bridge_npm_test.sh installs
# it) recorded for about 10 s and stopped by SIGINT, played to the emulated
# interface (identifier 2468), whose frames must be the show's, in order, each
# on time (its offset error printed); recordings killed with -9, stopped by a
# file-size limit and by a full disk; play's refusals and damaged files. All
# on the loopback of a private network namespace.
# Usage: bash show_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
# Not root: exit 77 (skipped). Without node and npm the chase comes from
# bridge_sender.py, and the run ends with exit 77 after the other cases.
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
DUMP="$(dirname "$HOST")/vexa_show_dump"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=netns.sh
source "$HERE/netns.sh"
# shellcheck source=npm_install.sh
source "$HERE/npm_install.sh"
PEERS="$HERE/bridge_npm"
# The same install as bridge_npm_test.sh's in a folder of its own: that test
# may be installing its own at this moment (its node_modules there, not yet
# whole).
NPM_DIR="$PWD/show_npm"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  node_ready=0
  vexa_npm_install "$PEERS" "$NPM_DIR" && node_ready=1
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 VEXA_NODE_READY="$node_ready" VEXA_NPM_DIR="$NPM_DIR" \
    bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up
export NODE_PATH="${VEXA_NPM_DIR:-}/node_modules"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-show.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
failures=0
NAME=setup
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() {  # <text> <what> <fixed string>
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}
wait_for() {  # <file> <fixed text>: at most 30 s
  for _ in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# record <name> <file> <vexa record arguments...>: in the background
# (REC_PID), returns once it records.
record() {
  NAME="$1"
  local file="$2"
  shift 2
  "$VEXA" record "$file" "$@" 2>"$WORK/rec.err" &
  REC_PID=$!
  wait_for "$WORK/rec.err" "vexa record: recording" || fail "it did not start: $(cat "$WORK/rec.err")"
}
# chase <seconds>: the npm chase, or the Python one without node.
chase() {
  if [ "${VEXA_NODE_READY:-0}" = 1 ]; then
    node "$PEERS/peers.js" sacn-chase "$1" >"$WORK/sender" 2>&1
    [ -s "$WORK/sender" ] && fail "the npm sender reported: $(cat "$WORK/sender")"
  else
    python3 "$HERE/bridge_sender.py" sacn-chase8 "$1"
  fi
}
# play <file> <vexa play arguments...>: to the emulated interface; leaves
# STATUS, ERR and REPORT (frame lines with their times).
play() {
  local file="$1"
  shift
  "$WRAPPER" "$HOST" --times --report "$WORK/report" -- "$VEXA" play "$file" "$@" 2>"$WORK/play.err"
  STATUS=$?
  ERR="$(cat "$WORK/play.err")" REPORT="$(cat "$WORK/report" 2>/dev/null)"
}

# compare <dump> <report> <universe>: the interface's frames are the show's
# frames of that universe, in order, each on time (taken from the first
# frame); prints the offsets' errors. The 5 ms goal is the benchmark's
# (bench/show_bench, on a quiet machine); on a machine shared with other
# suites the check fails only beyond 50 ms, which a player at the wrong pace
# or one that waits for the interface reaches at once.
compare() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
dump, report, universe = open(sys.argv[1]).read().split("\n"), open(sys.argv[2]).read().split("\n"), sys.argv[3]
shown = [(float(w[1]), w[4] + " " + w[5]) for w in (l.split() for l in dump)
         if len(w) == 6 and w[0] == "frame" and w[2] == universe]
got = [(float(w[4]), w[2] + " " + w[3]) for w in (l.split() for l in report) if len(w) == 5 and w[0] == "frame"]
if [f for _, f in shown] != [f for _, f in got]:
    first = next((i for i, (a, b) in enumerate(zip(shown, got)) if a[1] != b[1]), min(len(shown), len(got)))
    print("frames differ: the show has %d, the interface got %d; the first difference at frame %d" %
          (len(shown), len(got), first))
    sys.exit(1)
errors = sorted(abs((g[0] - got[0][0]) - (s[0] - shown[0][0])) for s, g in zip(shown, got))
q = lambda p: errors[min(len(errors) - 1, int(p * len(errors)))]
print("%d frames, offset error p50 %.2f ms, p99 %.2f ms, max %.2f ms" % (len(errors), q(0.5), q(0.99), errors[-1]))
sys.exit(0 if errors[-1] <= 50.0 else 1)
PY
}

# ---- a chase recorded and stopped by SIGINT: a complete show
record chase "$WORK/chase.vxs" --sacn 1 --duration 60
chase 10
kill -INT "$REC_PID"
wait "$REC_PID"
status=$?
ERR="$(cat "$WORK/rec.err")"
[ "$status" = 0 ] || fail "exit status $status: $ERR"
has "$ERR" stderr "vexa record: sACN 1: source appeared"
grep -qE "vexa record: recorded [0-9]+ frames in (9|10|11)\.[0-9] s to " <<<"$ERR" || fail "no end line: $ERR"
"$DUMP" "$WORK/chase.vxs" >"$WORK/chase.dump"
[ "$(tail -n 1 "$WORK/chase.dump")" = end ] || fail "the show does not end complete: $(tail -n 1 "$WORK/chase.dump")"
frames=$(grep -c '^frame .* 513 ' "$WORK/chase.dump")
{ [ "$frames" -ge 90 ] && [ "$frames" -le 115 ]; } || fail "$frames frames of 513 bytes recorded, not the chase's 100"
[ "$(stat -c %a "$WORK/chase.vxs")" = 644 ] || fail "mode $(stat -c %a "$WORK/chase.vxs")"

# ---- played to the interface: the same frames, on time
NAME=play
play "$WORK/chase.vxs" --sacn 1=2468
[ "$STATUS" = 0 ] || fail "exit status $STATUS: $ERR"
has "$ERR" stderr "vexa play: played $frames frames of"
printf '%s\n' "$REPORT" >"$WORK/report.txt"
timing="$(compare "$WORK/chase.dump" "$WORK/report.txt" 0)" || fail "$timing"
echo "play timing: $timing; the player's own: $(grep -o 'late p50.*' <<<"$ERR")"

# ---- Art-Net beside sACN: the Port-Address played alone, frame for frame
record artnet "$WORK/both.vxs" --sacn 1 --artnet 0:0:1 --duration 4
python3 "$HERE/bridge_sender.py" sacn-chase8 3
wait "$REC_PID" || fail "exit status $?: $(cat "$WORK/rec.err")"
"$DUMP" "$WORK/both.vxs" >"$WORK/both.dump"
play "$WORK/both.vxs" --artnet 0:0:1=2468
[ "$STATUS" = 0 ] || fail "exit status $STATUS: $ERR"
printf '%s\n' "$REPORT" >"$WORK/report.txt"
result="$(compare "$WORK/both.dump" "$WORK/report.txt" 1)" || fail "$result"
[ "$(grep -c '^frame' "$WORK/report.txt")" -ge 100 ] || fail "only $(grep -c '^frame' "$WORK/report.txt") Art-Net frames"

# ---- looped: again from the first key frame, until SIGINT (the 4 s show
# above, stopped after 6 s: in its second round)
NAME=loop
both_frames=$(awk '$1 == "frame" && $3 == 0 && $4 > 0' "$WORK/both.dump" | wc -l)
"$WRAPPER" "$HOST" --report "$WORK/report" -- "$VEXA" play "$WORK/both.vxs" --sacn 1=2468 --loop \
  2>"$WORK/play.err" &
host=$!
sleep 6
kill -INT "$(pgrep -P "$host")"
wait "$host"
status=$?
ERR="$(cat "$WORK/play.err")"
[ "$status" = 0 ] || fail "exit status $status: $ERR"
grep -qE "vexa play: stopped after [0-9]+ frames of .* \(2 rounds" <<<"$ERR" || fail "not two rounds: $ERR"
got=$(grep -c '^frame' "$WORK/report")
[ "$got" -gt "$both_frames" ] || fail "$got frames in 6 s of a loop of $both_frames"

# ---- kill -9: readable up to the last block written
record kill "$WORK/killed.vxs" --sacn 1 2 3 4 5 6 7 8
python3 "$HERE/bridge_sender.py" sacn-chase8 3.5 &
sleep 3
kill -KILL "$REC_PID"
wait "$REC_PID" 2>/dev/null
wait
"$DUMP" "$WORK/killed.vxs" >"$WORK/killed.dump"
last="$(tail -n 1 "$WORK/killed.dump")"
[ "$last" = unfinished ] || [ "$last" = torn ] || fail "the killed recording reads as '$last'"
grep -q '^skipped' "$WORK/killed.dump" && fail "a block of the killed recording is damaged"
killed=$(grep -c '^frame .* 49 ' "$WORK/killed.dump")
[ "$killed" -ge 8 ] || fail "only $killed frames before the kill"
play "$WORK/killed.vxs" --sacn 1=2468
[ "$STATUS" = 0 ] || fail "its play: exit status $STATUS: $ERR"
has "$ERR" "play's stderr" "the show ends without its end: its recording was stopped abruptly"

# ---- a file-size limit (SIGXFSZ ignored) and a full disk: a line naming
# the error, exit status 4, a file that reads to its last block
for limit in fsize disk; do
  NAME="$limit"
  file="$WORK/$limit.vxs"
  if [ "$limit" = fsize ]; then
    (ulimit -f 4 && exec "$VEXA" record "$file" --sacn 1 2 3 4 5 6 7 8 --artnet 0:0:1) 2>"$WORK/rec.err" &
    why="File too large"
  else
    mkdir -p "$WORK/disk"
    file="$WORK/disk/full.vxs"
    # A tmpfs of 16 KB in a mount namespace of its own; the show is read
    # there before the namespace (and the tmpfs) goes.
    unshare --mount bash -c "mount -t tmpfs -o size=16k vexa-show '$WORK/disk' || exit 9
      '$VEXA' record '$file' --sacn 1 2 3 4 5 6 7 8 --artnet 0:0:1; s=\$?; '$DUMP' '$file' >'$WORK/limit.dump'
      exit \$s" 2>"$WORK/rec.err" &
    why="No space left on device"
  fi
  REC_PID=$!
  wait_for "$WORK/rec.err" "vexa record: recording" || fail "it did not start: $(cat "$WORK/rec.err")"
  python3 "$HERE/bridge_sender.py" sacn-chase8 15 &
  sender=$!
  for _ in $(seq 150); do kill -0 "$REC_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$sender" 2>/dev/null
  wait "$REC_PID"
  status=$?
  wait "$sender" 2>/dev/null
  ERR="$(cat "$WORK/rec.err")"
  [ "$status" = 4 ] || fail "exit status $status, not 4: $ERR"
  has "$ERR" stderr "cannot write $file: $why; the recording stopped there"
  [ "$limit" = fsize ] && "$DUMP" "$file" >"$WORK/limit.dump"
  [ "$(tail -n 1 "$WORK/limit.dump")" = unfinished ] || fail "it reads as $(tail -n 1 "$WORK/limit.dump")"
  [ "$limit" = disk ] || [ "$(stat -c %s "$file")" -le 4096 ] || fail "it is larger than the limit"
done

# ---- refusals: no overwrite, no link followed, a foreign or newer file, none
NAME=refusals
cp "$WORK/chase.vxs" "$WORK/copy.vxs"
ln -s "$WORK/copy.vxs" "$WORK/link.vxs"
printf 'cue 1\n' >"$WORK/text.vxs"
python3 - "$WORK/chase.vxs" "$WORK/newer.vxs" <<'PY'
import struct, sys, zlib
b = bytearray(open(sys.argv[1], "rb").read())
h = struct.unpack_from("<I", b, 12)[0]
struct.pack_into("<H", b, 8, 2)
struct.pack_into("<I", b, h - 4, zlib.crc32(bytes(b[:h - 4])))
open(sys.argv[2], "wb").write(b)
PY
while IFS='|' read -r command want text; do
  out="$(eval "$command" 2>&1)"
  status=$?
  [ "$status" = "$want" ] || fail "'$command': exit status $status, not $want: $out"
  has "$out" "'$command'" "$text"
done <<EOF2
"$VEXA" record "$WORK/copy.vxs" --sacn 1 --duration 1|1|cannot make $WORK/copy.vxs: File exists (--force overwrites a show there)
"$VEXA" record "$WORK/link.vxs" --sacn 1 --duration 1 --force|1|cannot make $WORK/link.vxs: it is a symbolic link
"$VEXA" record "$WORK/x.vxs" --sacn 1=2468|1|vexa record takes universes alone
"$VEXA" record "$WORK/x.vxs" --sacn 1 1|1|sACN 1 is given twice
"$VEXA" record "$WORK/x.vxs" --sacn 0|1|is not an sACN universe (1-63999)
"$VEXA" play "$WORK/missing.vxs" --sacn 1=2468|1|cannot read $WORK/missing.vxs: No such file or directory
"$VEXA" play "$WORK/text.vxs" --sacn 1=2468|1|$WORK/text.vxs: not a show file
"$VEXA" play "$WORK/newer.vxs" --sacn 1=2468|1|a show file of a newer version than this program reads
"$VEXA" play "$WORK/chase.vxs" --sacn 2=2468|1|has no sACN 2
"$VEXA" play "$WORK/chase.vxs"|1|nothing to play to
EOF2
[ "$(cmp "$WORK/copy.vxs" "$WORK/chase.vxs" && echo same)" = same ] || fail "the refused overwrite changed the file"
"$VEXA" record "$WORK/copy.vxs" --sacn 1 --duration 0.5 --force 2>/dev/null || fail "--force did not overwrite"
[ "$("$DUMP" "$WORK/copy.vxs" | tail -n 1)" = end ] || fail "the overwritten show is not complete"

# ---- damaged files: cut inside the last block, a block's byte changed
NAME=damaged
python3 - "$WORK/chase.vxs" "$WORK/cut.vxs" "$WORK/corrupt.vxs" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
sync = b"\x8fVXB"
starts = [i for i in range(len(b)) if b.startswith(sync, i)]
# The end block is the last; cut inside the one before it.
open(sys.argv[2], "wb").write(b[:starts[-2] + 40])
# A byte in the middle of the fourth block's records.
c = bytearray(b)
c[(starts[3] + starts[4]) // 2] ^= 0x55
open(sys.argv[3], "wb").write(c)
PY
while read -r kind said; do
  "$DUMP" "$WORK/$kind.vxs" >"$WORK/$kind.dump"
  play "$WORK/$kind.vxs" --sacn 1=2468
  [ "$STATUS" = 0 ] || fail "$kind: exit status $STATUS: $ERR"
  has "$ERR" "the $kind file's play" "$said"
  printf '%s\n' "$REPORT" >"$WORK/report.txt"
  result="$(compare "$WORK/$kind.dump" "$WORK/report.txt" 0)" || fail "$kind: $result"
  got=$(grep -c '^frame' "$WORK/report.txt")
  { [ "$got" -ge $((frames / 2)) ] && [ "$got" -lt "$frames" ]; } || fail "$kind: $got of $frames frames played"
done <<EOF2
cut the file was cut inside its last block; the show ends at the block before
corrupt a damaged block was skipped; the show goes on from its next key frame
EOF2

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
if [ "${VEXA_NODE_READY:-0}" != 1 ]; then
  echo "SKIP: node/npm or the npm install is missing: the chase came from bridge_sender.py"
  exit 77
fi
echo "all show cases passed"
