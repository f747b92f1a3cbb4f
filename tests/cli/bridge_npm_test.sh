#!/usr/bin/env bash
# `vexa bridge` end to end against senders and receivers we did not write:
# the npm packages `sacn` and `dmxnet` (pinned by bridge_npm/package-lock.json,
# installed with `npm ci` into the build tree, never globally), plus hostile
# datagrams and ArtPoll from Python's standard library, all on the loopback
# of a private network namespace. The emulated interface (identifier 2468)
# reports every frame the bridge wrote to it and takes the frames of a feed
# file as its input. When tshark is there, the bridge's own packets are
# captured and must decode without error.
# Usage: bash bridge_npm_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
# Not root: exit 77 (skipped). Root without a namespace: a failure. Without
# node and npm, or when `npm ci` fails: the other cases run, then exit 77.
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=netns.sh
source "$HERE/netns.sh"
# shellcheck source=npm_install.sh
source "$HERE/npm_install.sh"
PEERS="$HERE/bridge_npm"
NPM_DIR="$PWD/bridge_npm"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  # The registry is outside the namespace: install first.
  node_ready=0
  vexa_npm_install "$PEERS" "$NPM_DIR" && node_ready=1
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 VEXA_NODE_READY="$node_ready" bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up
export NODE_PATH="$NPM_DIR/node_modules"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-bridge-npm.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() {  # <text> <what> <fixed string>
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}
# The first three slots of each frame the interface received, repeats folded.
slots3() { awk '$1 == "frame" { split($4, v, ","); print v[1] "," v[2] "," v[3] }' <<<"$1" | uniq | tr '\n' ' '; }

# wait_for <file> <fixed text> [count]: until the file holds the text (count
# times), at most 30 s; false when it never does.
wait_for() {
  local count="${3:-1}"
  for _ in $(seq 300); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# start_bridge <name> <vexa bridge arguments...>: the bridge on the emulated
# interface, whose input comes from the FIFO $WORK/feed; returns once the
# interface is open. stop_bridge ends it with SIGTERM, as a person would, and
# leaves ERR, OUT (standard output: --status-json records) and REPORT.
start_bridge() {
  NAME="$1"
  shift
  rm -f "$WORK/report" "$WORK/feed" "$WORK/err" "$WORK/out"
  mkfifo "$WORK/feed"
  # --duration only bounds a run whose stop never comes.
  "$WRAPPER" "$HOST" --feed "$WORK/feed" --report "$WORK/report" -- "$VEXA" bridge --duration 120 "$@" \
    >"$WORK/out" 2>"$WORK/err" &
  HOST_PID=$!
  wait_for "$WORK/err" "interface 2468 open" || fail "the interface was not opened: $(cat "$WORK/err")"
}
stop_bridge() {
  local child
  child="$(pgrep -P "$HOST_PID")"
  [ -n "$child" ] && kill -TERM "$child"
  wait "$HOST_PID"
  local status=$?
  ERR="$(cat "$WORK/err")" OUT="$(cat "$WORK/out")" REPORT="$(cat "$WORK/report" 2>/dev/null)"
  [ "$status" = 0 ] || fail "exit status $status; stderr: $ERR"
}
feed() { printf '%s\n' "$@" >"$WORK/feed"; }

# The last --status-json record's field, by a Python expression over `s`.
status_field() { python3 -c 'import json,sys; s=json.loads(sys.stdin.read().strip().splitlines()[-1]); print('"$1"')' <<<"$OUT"; }

# ---- hostile datagrams (Python), with a valid frame now and then: nothing
# else reaches the interface, the drops are counted by reason
for kind in sacn artnet; do
  mapping=(--sacn "1=2468")
  [ "$kind" = artnet ] && mapping=(--artnet 0:0:1=2468)
  start_bridge "$kind-hostile" "${mapping[@]}" --status-interval 0 --status-json
  python3 "$HERE/bridge_sender.py" "$kind-hostile" 2
  stop_bridge
  frames="$(slots3 "$REPORT")"
  [ "$frames" = "5,6,7 " ] || fail "the interface received other frames than the valid one: '$frames'"
  reasons="$(status_field "len(s['${kind}_dropped'])")"
  least=12
  [ "$kind" = artnet ] && least=7  # every reason the Art-Net decoder has
  [ "${reasons:-0}" -ge "$least" ] || fail "only '$reasons' drop reasons counted: $OUT"
  grep -qE '"malformed":[1-9]' <<<"$OUT" || fail "no malformed datagrams counted: $OUT"
done

if [ "${VEXA_NODE_READY:-0}" != 1 ]; then
  echo "SKIP: node/npm or the npm install is missing: the cases with the npm senders and receivers did not run"
else
  # ---- npm sacn: three sources on universe 1 (bridge_npm/peers.js SHOW):
  # A and B merged highest level first, C at a higher priority takes over and
  # leaves (lost after 2.5 s), B stops mid-show (lost after 2.5 s).
  start_bridge npm-sacn-merge --sacn 1=2468 --status-interval 1
  node "$PEERS/peers.js" sacn-show 10 >"$WORK/show" 2>&1
  stop_bridge
  frames="$(slots3 "$REPORT")"
  grep -qE '^((100,0,50|0,200,60) )*100,200,60 7,7,7 100,200,60 100,0,50 $' <<<"$frames" ||
    fail "the interface's frames did not follow the merge: '$frames'"
  has "$ERR" stderr 'source appeared "source C"'
  has "$ERR" stderr 'source lost "source C"'
  has "$ERR" stderr 'source lost "source B"'
  [ -s "$WORK/show" ] && fail "the npm sender reported: $(cat "$WORK/show")"

  # ---- npm dmxnet: ArtDmx by the loopback's broadcast
  start_bridge npm-artnet --artnet 0:0:1=2468 --status-interval 1
  node "$PEERS/peers.js" artnet-send 2 >"$WORK/show" 2>&1
  stop_bridge
  has "$REPORT" "frames received" "frame 513 0 1,2,3,4,0"
  has "$ERR" stderr "Art-Net 0:0:1: source appeared 127.0.0.1"

  # ---- the reverse: the interface's input to an npm sacn Receiver and a
  # dmxnet receiver; ArtPoll answered; the bridge's packets captured.
  capture=0
  if command -v tshark >/dev/null; then
    tshark -i lo -w "$WORK/cap.pcapng" -q >/dev/null 2>&1 &
    tshark_pid=$!
    for _ in $(seq 300); do [ -s "$WORK/cap.pcapng" ] && break; sleep 0.1; done
    [ -s "$WORK/cap.pcapng" ] && capture=1
  fi
  node "$PEERS/peers.js" sacn-receive 7 120 >"$WORK/sacn-received" 2>&1 &
  receiver=$!
  node "$PEERS/peers.js" artnet-receive 120 >"$WORK/artnet-received" 2>&1 &
  artnet_receiver=$!
  { wait_for "$WORK/sacn-received" ready && wait_for "$WORK/artnet-received" ready; } ||
    fail "the receivers did not start"
  python3 "$HERE/bridge_sender.py" artpoll 120 >"$WORK/replies" &
  poller=$!
  start_bridge npm-reverse --sacn-in 2468=7@150 --artnet-in 2468=0:0:7 --artnet 0:0:2=9999 \
    --name "vexa test bridge" --state "$WORK/state.toml" --status-interval 1 --status-json
  feed "frame 0 1 2 3"
  # The frame, then the same again a second later (unchanged input is sent
  # once a second).
  wait_for "$WORK/sacn-received" "|1,2,3" 2 || fail "the first frame did not arrive twice"
  feed "frame 0 4 5 6" "frame 7 9 9 9"
  wait_for "$WORK/sacn-received" "|4,5,6" || fail "the second frame did not arrive"
  wait_for "$WORK/artnet-received" "artdmx 4,5,6" || fail "the second frame did not arrive as ArtDmx"
  wait_for "$WORK/replies" "vexa bridge" 2 || fail "no ArtPollReply"
  stop_bridge
  wait_for "$WORK/sacn-received" "|64|" 3 || fail "no three Stream_Terminated packets"
  kill "$receiver" "$artnet_receiver" "$poller"
  wait "$receiver" "$artnet_receiver" "$poller" 2>/dev/null
  received="$(cat "$WORK/sacn-received")"
  cid="$(sed -n 's/^cid = "\(.*\)"$/\1/p' "$WORK/state.toml" | tr -d -)"
  [ -n "$cid" ] || fail "no CID kept in the state file: $(cat "$WORK/state.toml")"
  has "$received" "sACN received" "packet $cid|vexa test bridge|150|0|1,2,3"
  has "$received" "sACN received" "packet $cid|vexa test bridge|150|0|4,5,6"
  grep -q "9,9,9" <<<"$received" && fail "a frame of start code 7 went out as levels"
  grep -q "^error" <<<"$received" && fail "the npm receiver found faults: $received"
  [ "$(tail -n 3 "$WORK/sacn-received" | grep -c "|150|64|4,5,6")" = 3 ] ||
    fail "the stream did not end with three Stream_Terminated packets: $received"
  has "$(cat "$WORK/artnet-received")" "ArtDmx received by dmxnet" "artdmx 4,5,6"
  replies="$(cat "$WORK/replies")"
  has "$replies" ArtPollReply " 1 128 vexa bridge 127.0.0.1 000000000000 2"
  has "$replies" ArtPollReply " 2 64 vexa bridge 127.0.0.1 000000000000 7"
  slow="$(awk '$1 == "reply" && $2 > 2000' <<<"$replies")"
  [ -z "$slow" ] || fail "ArtPollReply later than 2 s after the poll: $slow"
  [ "$(status_field "s['universes'][1]['frames_read'] >= 2 and s['universes'][1]['packets_sent'] >= 3")" = True ] ||
    fail "the input's counters did not move: $OUT"

  # The same state file: the same CID at the next start; sACN by unicast this
  # time. The input stops after one frame: 2.5 s later the stream ends with
  # three Stream_Terminated packets and nothing more is sent (the stop adds
  # none).
  node "$PEERS/peers.js" sacn-receive 7 120 >"$WORK/sacn-received" 2>&1 &
  receiver=$!
  wait_for "$WORK/sacn-received" ready || fail "the receiver did not start"
  start_bridge npm-input-lost --sacn-in 2468=7 --sacn-to 127.0.0.1 --state "$WORK/state.toml" --status-interval 0 \
    --status-json
  feed "frame 0 1 2 3"
  wait_for "$WORK/err" "stream ended" || fail "the input's loss was not seen"
  stop_bridge
  sleep 0.5  # time for a packet after the stop to arrive, were one sent
  kill "$receiver"
  wait "$receiver" 2>/dev/null
  received="$(cat "$WORK/sacn-received")"
  has "$received" "sACN received after a restart" "packet $cid|"
  { [ "$(grep -c '|64|' <<<"$received")" = 3 ] && [ "$(tail -n 3 <<<"$received" | grep -c '|64|1,2,3')" = 3 ]; } ||
    fail "not exactly three Stream_Terminated packets, last: $received"
  has "$ERR" stderr "sACN 7: no input from interface 2468 for 2.5 s; stream ended"
  [ "$(status_field "s['universes'][0]['input_losses']")" = 1 ] || fail "the input loss was not counted: $OUT"

  if [ "$capture" = 1 ]; then
    NAME=tshark
    sleep 1
    kill "$tshark_pid"
    wait "$tshark_pid"
    read_capture() { tshark -r "$WORK/cap.pcapng" --enable-heuristic acn -o acn.dmx_enable:TRUE "$@" 2>/dev/null; }
    bad="$(read_capture -Y "_ws.malformed || _ws.expert.severity==error")"
    [ -z "$bad" ] || fail "Wireshark finds faults in these packets: $bad"
    has "$(read_capture -Y "acn && ip.dst == 239.255.0.7 && udp.dstport == 5568")" "sACN by multicast" "Universe 7"
    has "$(read_capture -Y "acn && ip.dst == 127.0.0.1 && udp.dstport == 5568")" "sACN by unicast" "Universe 7"
    # Wireshark 4.0 does not dissect the extended packets (root vector 8):
    # universe discovery is checked by its address and size only.
    [ -n "$(read_capture -Y "ip.dst == 239.255.250.214 && udp.dstport == 5568 && udp.length == 130")" ] ||
      fail "no universe discovery packet for one universe was sent"
    has "$(read_capture -Y "artnet")" "Art-Net packets" "ArtDMX"
    has "$(read_capture -Y "artnet")" "Art-Net packets" "ArtPollReply"
  else
    echo "tshark: not installed here, the packets were not checked by Wireshark's dissectors"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
if [ "${VEXA_NODE_READY:-0}" != 1 ]; then
  # Reported as skipped, not passed: the npm cases are most of this test.
  echo "bridge_npm: the cases without npm passed; the npm cases did not run (see above)"
  exit 77
fi
echo "bridge_npm: all cases passed"
