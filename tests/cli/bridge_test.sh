#!/usr/bin/env bash
# `vexa bridge` end to end over real UDP: a Python sender (standard library)
# sends sACN by multicast and Art-Net by unicast on the loopback of a private
# network namespace, and the emulated interface (identifier 2468) reports
# the frames the bridge wrote to it. Nothing leaves the namespace.
# Usage: bash bridge_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
# Not root: exit 77 (skipped). Root without a namespace: a failure.
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=netns.sh
source "$HERE/netns.sh"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-bridge.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() {  # <text> <what> <fixed string>
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}

# bridge <name> <sender kind> <seconds> <vexa bridge arguments...>: the sender
# runs for the bridge's whole run; leaves ERR, OUT and REPORT.
bridge() {
  NAME="$1"
  local kind="$2" seconds="$3"
  shift 3
  rm -f "$WORK/report" "$WORK/ready"
  # The sender runs until it is stopped; the bridge starts once it sends.
  python3 "$HERE/bridge_sender.py" "$kind" 120 "$WORK/ready" &
  local sender=$!
  for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
  "$WRAPPER" "$HOST" --report "$WORK/report" -- "$VEXA" bridge --duration "$seconds" "$@" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  kill "$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
  ERR="$(cat "$WORK/err")" OUT="$(cat "$WORK/out")" REPORT="$(cat "$WORK/report" 2>/dev/null)"
  [ "$status" = 0 ] || fail "exit status $status; stderr: $ERR"
}

bridge sacn-multicast sacn 3 --sacn 1=2468 --status-interval 1
has "$REPORT" "frames received" "frame 4 0 10,20,30"
has "$ERR" stderr 'sACN 1: source appeared "bridge test" (42424242-4242-4242-4242-424242424242)'
has "$ERR" stderr "status sACN 1 -> 2468: sources 1"
has "$ERR" stderr "interface running"
grep -qE "status sACN 1 -> 2468: sources 1, packets [1-9][0-9]*, malformed [1-9]" <<<"$ERR" ||
  fail "no malformed datagrams counted: $ERR"
grep -q "frame 4 0 99" <<<"$REPORT" && fail "a priority-201 datagram reached the interface"

# Frames naming a synchronisation universe wait for its sync packet, which
# comes on that universe's own group: within the 2 s run (before the 2.5 s
# fallback to immediate output) they reach the interface only if the bridge
# joined that group.
bridge sacn-sync sacn-sync 2 --sacn 1=2468
has "$REPORT" "frames received" "frame 4 0 10,20,30"

# The same after packets naming eight other sync addresses each round, which
# the bridge must not join (its short list of sync groups would be full):
# Preview_Data packets, and packets naming addresses that are no universe.
for kind in sacn-sync-preview sacn-sync-far; do
  bridge "$kind" "$kind" 2 --sacn 1=2468
  has "$REPORT" "frames received" "frame 4 0 10,20,30"
  grep -q "sync groups" <<<"$ERR" && fail "sync list filled: $(grep 'sync groups' <<<"$ERR")"
done

# A source whose sync universe moves on every 0.2 s: a group no source names
# any more is left, so the short list of sync groups never fills (and, seen
# from the kernel half-way through, only the latest one or two are joined;
# three allowed for a late timer).
(sleep 2.5; grep -cE "^[[:space:]]+[0-9A-F]{2}1BFFEF" /proc/net/igmp >"$WORK/igmp") &
sampler=$!
bridge sacn-sync-moving sacn-sync-moving 4 --sacn 1=2468
wait "$sampler"
has "$REPORT" "frames received" "frame 4 0 10,20,30"
grep -q "sync groups" <<<"$ERR" && fail "sync list filled: $(grep 'sync groups' <<<"$ERR")"
[ "$(cat "$WORK/igmp")" -le 3 ] || fail "$(cat "$WORK/igmp") groups of sync universes 7000-7255 joined at once"

# A source name is escaped in the log: its line feed cannot forge a line.
bridge sacn-name sacn-name 2 --sacn 1=2468
has "$ERR" stderr 'sACN 1: source appeared "bridge test\x0avexa bridge: FAKE" (42424242-'
grep -q "^vexa bridge: FAKE" <<<"$ERR" && fail "a source name forged a log line: $ERR"

# A source whose name is not UTF-8 (Latin-1 "B\xfchne") still drives its
# universe: the byte that is no UTF-8 becomes U+FFFD in the log and the
# status record, and every packet of it is counted as one with a bad name.
bridge sacn-latin1 sacn-latin1 3 --sacn 1=2468 --status-interval 1 --status-json
has "$REPORT" "frames received" "frame 4 0 10,20,30"
has "$ERR" stderr $'sACN 1: source appeared "B\xef\xbf\xbdhne" (42424242-'
has "$OUT" "status record" $'"name":"B\xef\xbf\xbdhne"'
python3 -c 'import json,sys; u=json.loads(sys.stdin.read().splitlines()[-1])["universes"][0]
sys.exit(not 0 < u["packets"] == u["bad_names"])' <<<"$OUT" ||
  fail "packets with a bad name not counted as such: $(tail -n 1 <<<"$OUT")"

# More universes than one socket may join groups (Linux: 20): the 22nd
# universe's multicast still arrives, and each datagram once (a copy through
# a second socket would be counted again, as out of order).
many=()
for u in $(seq 21); do many+=(--sacn "$u=$((9000 + u))"); done
bridge sacn-22-groups sacn-22 3 "${many[@]}" --sacn 22=2468 --status-interval 1
has "$REPORT" "frames received" "frame 4 0 10,20,30"
grep -qE "status sACN 22 -> 2468: sources 1, packets [1-9][0-9]*, malformed [0-9]+, out of order 0," <<<"$ERR" ||
  fail "universe 22 not received once per datagram: $(grep 'sACN 22' <<<"$ERR")"
grep -q "cannot join" <<<"$ERR" && fail "a join was refused: $(grep 'cannot join' <<<"$ERR")"

bridge artnet-unicast artnet 3 --artnet 0:0:1=2468 --status-interval 1
has "$REPORT" "frames received" "frame 5 0 1,2,3,4"
has "$ERR" stderr "Art-Net 0:0:1: source appeared 127.0.0.1"
grep -q "frame 4 0 9" <<<"$REPORT" && fail "an odd-length ArtDmx reached the interface"

# Datagrams of a universe or Port-Address the bridge does not map (the
# senders' universe 1 and 0:0:1, among them a priority-201 data packet and an
# odd-length ArtDmx) are dropped from their header: counted as not ours,
# never as malformed, and none reaches an interface.
for protocol in sacn artnet; do
  if [ "$protocol" = artnet ]; then
    bridge "not ours: Art-Net" artnet 2 --artnet "0:0:2=2468" --status-interval 1 --status-json
  else
    bridge "not ours: sACN" sacn-unicast 2 --sacn "2=2468" --status-interval 1 --status-json
  fi
  grep -q "frame " <<<"$REPORT" && fail "a frame reached the interface: $REPORT"
  python3 -c 'import json,sys; s=json.loads(sys.stdin.read().splitlines()[-1]); p=sys.argv[1]
sys.exit(not (s[p + "_not_ours"] > 10 and s["universes"][0]["malformed"] == 0))' "$protocol" <<<"$OUT" ||
    fail "not counted as not ours alone: $(tail -n 1 <<<"$OUT")"
done

bridge not-attached sacn 2 --sacn 1=9999 --status-interval 1
has "$ERR" stderr "interface 9999 is not attached; waiting for it"
has "$ERR" stderr "interface waiting"

# vexa bridge --status: asked while a bridge runs (phase "running"), then
# after it has ended and of files that are no running bridge's status
# ("after"). Rows: "phase|exit status|text in its output|arguments".
mkdir -p "$WORK/stale" "$WORK/junk"
echo '{"universes":[]}' >"$WORK/stale/state.toml.status.json"
touch -d '-1 minute' "$WORK/stale/state.toml.status.json"
echo 'not a status' >"$WORK/junk/state.toml.status.json"
STATUS_CASES="running|0|status sACN 1 -> 2468: sources 1, packets|--status --state $WORK/run/state.toml
running|0|source 42424242-4242-4242-4242-424242424242 \"bridge test\", priority 100, last seen|--status --state $WORK/run/state.toml
running|0|bridge up |--status --state $WORK/run/state.toml
running|0|\"source_name\":\"status test\"|--status --status-json --state $WORK/run/state.toml
running|0|\"universes\":[{\"direction\":\"to_interface\",\"protocol\":\"sacn\",\"universe\":\"1\"|--status --status-json --state $WORK/run/state.toml
after|1|no bridge is running (no status file $WORK/run/state.toml.status.json)|--status --state $WORK/run/state.toml
after|1|was last written|--status --state $WORK/stale/state.toml
after|1|$WORK/junk/state.toml.status.json holds no bridge status|--status --state $WORK/junk/state.toml"
status_cases() {  # <phase>
  while IFS='|' read -r phase status text args; do
    [ "$phase" = "$1" ] || continue
    NAME="status ($phase): $args"
    # shellcheck disable=SC2086
    out="$("$VEXA" bridge $args 2>&1)"
    got=$?
    [ "$got" = "$status" ] || fail "exit status $got, not $status; output: $out"
    has "$out" output "$text"
  done <<<"$STATUS_CASES"
}
NAME=status-running
rm -f "$WORK/ready"
python3 "$HERE/bridge_sender.py" sacn 120 "$WORK/ready" &
sender=$!
for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
"$WRAPPER" "$HOST" -- "$VEXA" bridge --duration 60 --sacn 1=2468 --name "status test" --state "$WORK/run/state.toml" \
  2>"$WORK/err" &
running=$!
# Running: the status file is there and names the source.
for _ in $(seq 300); do
  grep -qs 42424242 "$WORK/run/state.toml.status.json" && break
  sleep 0.1
done
status_cases running
# A user who may not enter the folder is told so, not that no bridge runs
# (the work folder is root's alone).
NAME="status: folder not readable"
if command -v setpriv >/dev/null; then
  out="$(setpriv --reuid=65534 --regid=65534 --clear-groups "$VEXA" bridge --status --state "$WORK/run/state.toml" 2>&1)"
  got=$?
  [ "$got" = 1 ] || fail "exit status $got, not 1; output: $out"
  has "$out" output "cannot read $WORK/run/state.toml.status.json: Permission denied"
fi
# SIGTERM to the bridge itself (the host under the wrapper outlives it:
# descendant, vexa_under_host.sh).
# shellcheck source=vexa_under_host.sh
source "$HERE/vexa_under_host.sh"
bridge_pid="$(descendant "$running" vexa)" || fail "no vexa process below $running"
[ -n "$bridge_pid" ] && kill -TERM "$bridge_pid"
wait "$running"
[ "$?" = 0 ] || fail "the bridge did not end cleanly on SIGTERM: $(cat "$WORK/err")"
kill "$sender" 2>/dev/null
wait "$sender" 2>/dev/null
status_cases after

# Two bridges with state files of their own in one folder: each has its own
# status file (and its own temporary one), and --status names its bridge.
NAME=two-bridges-one-folder
pids=()
for b in a b; do
  "$WRAPPER" "$HOST" -- "$VEXA" bridge --duration 60 --sacn "1=9$b" --name "bridge $b" \
    --state "$WORK/two/$b.toml" 2>"$WORK/err-$b" &
  pids+=($!)
done
for b in a b; do
  for _ in $(seq 300); do
    grep -qs "bridge $b" "$WORK/two/$b.toml.status.json" && break
    sleep 0.1
  done
done
for b in a b; do
  out="$("$VEXA" bridge --status --state "$WORK/two/$b.toml" 2>&1)" || fail "--status of bridge $b failed: $out"
  has "$out" "--status of bridge $b" "source name \"bridge $b\""
done
bridge_pid="$(descendant "${pids[0]}" vexa)" && kill -TERM "$bridge_pid"
wait "${pids[0]}" || fail "bridge a ended with status $?: $(cat "$WORK/err-a")"
out="$("$VEXA" bridge --status --state "$WORK/two/b.toml" 2>&1)" || fail "bridge a's end took b's status: $out"
bridge_pid="$(descendant "${pids[1]}" vexa)" && kill -TERM "$bridge_pid"
wait "${pids[1]}" || fail "bridge b ended with status $?: $(cat "$WORK/err-b")"

# Unprompted ArtPollReply: at start to the directed broadcast (a listener on
# the Art-Net port hears it), and, to a poller that asked for them, whenever
# the interface behind a port changes state (unplugged, plugged back; the
# host takes both from a FIFO, written when the replies so far are in).
NAME=artpollreply-unprompted
wait_grep() {  # <file> <fixed text> [count]: until the file has count lines with the text (20 s at most)
  for _ in $(seq 200); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "${3:-1}" ] && return 0
    sleep 0.1
  done
  return 1
}
rm -f "$WORK/ready"
mkfifo "$WORK/feed"
python3 "$HERE/bridge_sender.py" artnet-listen 60 "$WORK/ready" >"$WORK/heard" &
listener=$!
for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
"$WRAPPER" "$HOST" --feed "$WORK/feed" -- "$VEXA" bridge --duration 60 --artnet 0:0:1=2468 2>"$WORK/err" &
running=$!
exec 7>"$WORK/feed"
wait_grep "$WORK/heard" "reply" || fail "no ArtPollReply at start on the broadcast"
has "$(cat "$WORK/heard")" "replies heard" " 1 128 vexa bridge 127.0.0.1 000000000000 1 #0001"
python3 "$HERE/bridge_sender.py" artpoll-talk 60 >"$WORK/talk" &
talker=$!
wait_grep "$WORK/talk" "to interface 2468 running" || fail "no reply naming the interface running"
echo unplug >&7
wait_grep "$WORK/talk" "to interface 2468 disconnected" || fail "no unprompted reply on the unplug"
running_replies="$(grep -cF "to interface 2468 running" "$WORK/talk")"
echo replug >&7
wait_grep "$WORK/talk" "to interface 2468 running" $((running_replies + 1)) ||
  fail "no unprompted reply when the interface came back"
exec 7>&-
bridge_pid="$(descendant "$running" vexa)" && kill -TERM "$bridge_pid"
wait "$running" || fail "the bridge ended with status $?: $(cat "$WORK/err")"
kill "$listener" "$talker" 2>/dev/null
wait "$listener" "$talker" 2>/dev/null
grep -q "disconnected" "$WORK/heard" && fail "unprompted replies went to a listener that did not ask for them"

# 1,000 ArtPolls a second from one address to a bridge of three Art-Net
# ports: the first is answered at once, the rest held and answered at most
# once a second (a reply per port each time), and the polls held are counted.
NAME=artpoll-flood
rm -f "$WORK/ready"
python3 "$HERE/bridge_sender.py" artpoll-flood 120 "$WORK/ready" >"$WORK/replies" &
flood=$!
for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
"$WRAPPER" "$HOST" -- "$VEXA" bridge --duration 4 --artnet 0:0:1=2468 --artnet 0:0:2=9001 --artnet 0:0:3=9002 \
  --status-interval 1 --status-json >"$WORK/status" 2>"$WORK/err" || fail "exit status $?: $(cat "$WORK/err")"
kill "$flood" 2>/dev/null
wait "$flood" 2>/dev/null
flood_faults="$(python3 - "$WORK/replies" "$WORK/status" <<'EOF'
import json, sys
times = {}
for line in open(sys.argv[1]):
    fields = line.split()
    if fields and fields[0] == "reply":
        times.setdefault(int(fields[2]), []).append(int(fields[1]))
if sorted(times) != [1, 2, 3]:
    print("replies by BindIndex: %s" % {k: len(v) for k, v in times.items()})
for bind, t in sorted(times.items()):
    # Four seconds of run: an answer at the start and one a second after.
    if not 3 <= len(t) <= 6:
        print("port %d: %d replies, not 3 to 6" % (bind, len(t)))
    gaps = [b - a for a, b in zip(t, t[1:])]
    if gaps and min(gaps) < 900:
        print("port %d: replies %d ms apart" % (bind, min(gaps)))
status = json.loads(open(sys.argv[2]).read().splitlines()[-1])
received, held, sent = status["artpoll_received"], status["artpoll_held"], status["artpollreply_sent"]
if received < 2000 or held < received - 6 or sent > 3 * 6:
    print("ArtPoll received %d, held %d; ArtPollReply sent %d" % (received, held, sent))
EOF
)"
[ -z "$flood_faults" ] || fail "$flood_faults"

NAME=bad-config
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\n[[sacn]]\nuniverse = 64000\ninterface = "1"\n' >"$WORK/bad.toml"
"$VEXA" bridge --config "$WORK/bad.toml" 2>"$WORK/err"
status=$?
[ "$status" = 1 ] || fail "exit status $status for a bad configuration"
has "$(cat "$WORK/err")" stderr "$WORK/bad.toml:5: '64000' is not an sACN universe"

# Configurations refused before anything starts: "status|stderr text|arguments"
# (arguments split at blanks).
echo 'cid = "nonsense"' >"$WORK/bad-state.toml"
printf '[[input]]\ninterface = "2468"\nsacn = 7\nspeed = 3\n' >"$WORK/bad-input.toml"
while IFS='|' read -r status text args; do
  NAME="refused: $args"
  # shellcheck disable=SC2086
  "$VEXA" bridge $args --duration 1 2>"$WORK/err"
  got=$?
  [ "$got" = "$status" ] || fail "exit status $got, not $status"
  has "$(cat "$WORK/err")" stderr "$text"
done <<EOF
1|sACN 7 is both sent (from 2468) and received (to 2468): a loop|--sacn 7=2468 --sacn-in 2468=7
1|Art-Net 0:0:7 is both sent (from 2469) and received (to 2468): a loop|--artnet 0:0:7=2468 --artnet-in 2469=0:0:7
1|'201' is not an sACN priority (0-200)|--sacn-in 2468=7@201
1|sACN 7 is sent from two interfaces (2468, 2469)|--sacn-in 2468=7 --sacn-in 2469=7
1|interface 2468 is given twice as sACN input|--sacn-in 2468=7 --sacn-in 2468=8
1|'foo' is not an IPv4 address|--sacn-in 2468=7 --sacn-to foo
1|'2468' is not INTERFACE=UNIVERSE[@PRIORITY]|--sacn-in 2468
1|$WORK/bad-input.toml:4: unknown key 'speed'|--config $WORK/bad-input.toml
3|10.9.9.9 is not an address of this machine's network interfaces|--sacn-in 2468=7 --bind 10.9.9.9
3|$WORK/bad-state.toml: holds no cid|--sacn-in 2468=7 --state $WORK/bad-state.toml
EOF
NAME="refused: bad state file"
[ "$(cat "$WORK/bad-state.toml")" = 'cid = "nonsense"' ] || fail "the state file was changed"

# A loss behaviour end to end: the sender stops after 2 s; once its source
# is lost, the output waits 0.5 s, fades to zeros over 0.5 s, and the log and
# the status say so.
NAME=loss-zero
cat >"$WORK/loss.toml" <<EOF
[[sacn]]
universe = 1
interface = "2468"
loss = "zero"
loss_after = 0.5
loss_fade_in = 0.5
EOF
rm -f "$WORK/report" "$WORK/ready"
python3 "$HERE/bridge_sender.py" sacn 2 "$WORK/ready" &
sender=$!
for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
"$WRAPPER" "$HOST" --report "$WORK/report" -- "$VEXA" bridge -c "$WORK/loss.toml" --duration 7 \
  --status-interval 5.5 --status-json >"$WORK/out" 2>"$WORK/err" || fail "exit status $?: $(cat "$WORK/err")"
wait "$sender" 2>/dev/null
ERR="$(cat "$WORK/err")"
has "$ERR" stderr "sACN 1: sources gone; zero in 0.5 s"
has "$ERR" stderr "sACN 1: fading to zero over 0.5 s"
has "$ERR" stderr "sACN 1: zero now (1 s after the loss)"
has "$(tail -n 1 "$WORK/out")" "the last status record" '"loss":"zero","loss_state":"loss look","loss_since_ms":'
python3 - "$WORK/report" <<'EOF' || fail "the interface did not get the network's frame, a fade, then zeros: $(grep '^frame' "$WORK/report" | uniq | cut -c1-60 | sed -n 1,20p)"
import sys
frames = [l.split()[3].split(",") for l in open(sys.argv[1]) if l.startswith("frame") and len(l.split()) > 3]
levels = [[int(v) for v in f] for f in frames]
network = [i for i, f in enumerate(levels) if f == [10, 20, 30]]
faded = [i for i, f in enumerate(levels) if network and i > network[-1] and 0 < f[0] < 10]
last = levels[-1] if levels else []
sys.exit(not (network and len(faded) >= 2 and len(last) == 512 and not any(last)))
EOF

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "bridge: all cases passed"
