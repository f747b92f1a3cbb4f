#!/usr/bin/env bash
# Shows played by `vexa bridge` end to end: a chase recorded by vexa record
# into the state folder, played by the bridge to the emulated interface 2468
# as a source of sACN 1 at a priority of its own, merged slot by slot with an
# sACN sender, stopped and played again through the web console, played on
# the loss of the network and started by a trigger slot; its API driven by
# show_api.py over the loopback of a private network namespace, and what the
# interface received read back from the host's report.
# Usage: bash show_bridge_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
# Not root: exit 77 (skipped). Root without a namespace: a failure.
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PYTHON="${PYTHON:-/usr/bin/python3}"
# shellcheck source=netns.sh
source "$HERE/netns.sh"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up

# The whole script is read before any of it runs: a script read as it runs
# would go wrong if the file changed meanwhile.
{
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-show-bridge.XXXXXX")"
# shellcheck disable=SC2034  # program: vexa_under_host.sh sets and ends it
recorder="" program=""
# A program still running when the script ends (a case that failed half-way)
# is ended too, through its vexa process (the host outlives it).
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  vexa_end_program
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_STATE_HOME="$WORK/state"
STATE="$WORK/state/vexa"
mkdir -p "$STATE"
failures=0
NAME=setup
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() {  # <text> <what> <fixed string>
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}
# in_order <text> <what> <fixed strings...>: each a line after the one before.
in_order() {
  local text="$1" what="$2" rest="$1" line
  shift 2
  for line in "$@"; do
    grep -qF -- "$line" <<<"$rest" || { fail "$what lacks '$line' after the lines before; it is:"$'\n'"$text"; return; }
    rest="$(grep -F -A 100000 -- "$line" <<<"$rest" | tail -n +2)"
  done
}

# start <name> <vexa arguments...>: vexa under the host (its frames with their
# times) until `finish` (vexa_under_host.sh).
# shellcheck source=vexa_under_host.sh
source "$HERE/vexa_under_host.sh"
# shellcheck disable=SC2034  # read by vexa_start (vexa_under_host.sh)
HOST_OPTIONS=(--times)
start() {
  local name="$1"
  shift
  vexa_start "$name" '' "$@"
}
finish() { vexa_finish; }

api() {  # <scenario> <port> [vexa]
  "$PYTHON" "$HERE/show_api.py" "$1" "$2" "$WORK" "${@:3}" || fail "show_api.py $*"
}
# frames <scenario>: what the interface received, after `finish`.
frames() {
  "$PYTHON" "$HERE/show_api.py" frames "$1" "$WORK/report" "$WORK/marks" ||
    fail "the interface's frames (their times left out): $(grep '^frame' <<<"$REPORT" | cut -d ' ' -f 1-4 |
      cut -c 1-70 | uniq -c | sed -n 1,40p)"
}

# The show: the chase of bridge_sender.py (48 slots, one at 255 moving on each
# 1/44 s) for 3 s of a 4 s recording of sACN 1, as chase.vxs in the state
# folder; all the cases play it. The chase runs before the recording starts,
# so that the show has a frame from its start.
NAME=record
"$PYTHON" "$HERE/bridge_sender.py" sacn-chase8 3.1 "$WORK/chase-ready" &
chaser=$!
for _ in $(seq 100); do [ -e "$WORK/chase-ready" ] && break; sleep 0.02; done
"$VEXA" record "$STATE/chase.vxs" --sacn 1 --duration 4 2>"$WORK/rec.err" &
recorder=$!
wait "$chaser"
wait "$recorder"
status=$?
recorder=""
[ "$status" = 0 ] || fail "exit status $status: $(cat "$WORK/rec.err")"
grep -qE "^vexa record: recorded [0-9]{3} frames in 4\.[0-9] s to $STATE/chase.vxs" "$WORK/rec.err" ||
  fail "no end line: $(cat "$WORK/rec.err")"

# Played from the start at 99 by --play: a sender at 100 takes slots 1-3, the
# show has them back once the sender is lost; stopped and played again at 150
# through the console, where the sender does not come through; the refusals
# change nothing. The interface got the show, the sender over it, the show
# again, in that order, and nothing else.
start play bridge --sacn 1=2468 --play chase --http 127.0.0.1:19200 --status-interval 1
has "$(head -n 1 "$WORK/err")" "the first line" \
  "vexa bridge: show chase playing in a loop at priority 99 into 1 route (start)"
api play 19200 "$VEXA"
finish
frames play
in_order "$ERR" stderr "show chase playing in a loop at priority 99 into 1 route (start)" \
  "sACN 1: source appeared" "sACN 1: source lost" "show chase stopped (console: 127.0.0.1)" \
  "show chase playing in a loop at priority 99 into 1 route (console: 127.0.0.1)" \
  "show chase playing at priority 150 into 1 route (console: 127.0.0.1)"
looped="$(sed -n '1,/priority 150/p' <<<"$ERR")"
grep -q "show chase ended" <<<"$looped" && fail "the looped show ended: $ERR"

# The show on the loss of the network: the sender's look held 0.5 s after
# the loss, faded into the show over 0.3 s; the network back takes over.
cat >"$WORK/loss.toml" <<EOF
[[sacn]]
universe = 1
interface = "2468"
loss = "show chase"
loss_after = 0.5
loss_fade_in = 0.3
EOF
start loss bridge -c "$WORK/loss.toml" --http 127.0.0.1:19201 --status-interval 0
api loss 19201
finish
frames loss
in_order "$ERR" stderr "sACN 1: source appeared" "sACN 1: sources gone; show chase in 0.5 s" \
  "sACN 1: fading to show chase over 0.3 s" "sACN 1: show chase now (0.8 s after the loss)" "sACN 1: network back"
[ "$(grep -c "sACN 1: source lost" <<<"$ERR")" = 1 ] || fail "not one loss: $ERR"
[ "$(grep -c "sACN 1: source appeared" <<<"$ERR")" = 2 ] || fail "the sender did not appear twice: $ERR"

# A trigger: slot 3 of sACN 22 at 30 starts the show, once per rise.
cat >"$WORK/trigger.toml" <<EOF
[[sacn]]
universe = 1
interface = "2468"
[[show]]
name = "chase"
priority = 120
trigger_sacn = 22
trigger_slot = 3
trigger_level = 30
EOF
start trigger bridge -c "$WORK/trigger.toml" --http 127.0.0.1:19202 --status-interval 0
api trigger 19202
finish
frames trigger
in_order "$ERR" stderr "show chase triggered (slot 3 at 30)" \
  "show chase playing at priority 120 into 1 route (trigger)" "show chase stopped (console: 127.0.0.1)" \
  "show chase triggered (slot 3 at 30)" "show chase playing at priority 120 into 1 route (trigger)" "show chase ended"
[ "$(grep -c "show chase triggered" <<<"$ERR")" = 2 ] || fail "not two rises: $ERR"

# Shows that cannot be played, and recordings that cannot be made: the
# bridge refuses to start, naming the file.
printf 'not a show\n' >"$STATE/bad.vxs"
: >"$STATE/empty.vxs"
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\nloss = "show absent"\n' >"$WORK/loss-absent.toml"
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\n[[show]]\nname = "absent"\n' >"$WORK/show-absent.toml"
while IFS='|' read -r name args message; do
  NAME="$name"
  rm -f "$WORK/report"
  # shellcheck disable=SC2086
  "$WRAPPER" "$HOST" --report "$WORK/report" -- "$VEXA" bridge $args >"$WORK/out" 2>"$WORK/err"
  status=$?
  [ "$status" != 0 ] || fail "exit status 0"
  has "$(cat "$WORK/err")" stderr "$message"
  grep -q "running" "$WORK/err" && fail "it started: $(cat "$WORK/err")"
  grep -qs '^frame' "$WORK/report" && fail "the interface received frames"
done <<EOF
missing|--sacn 1=2468 --play absent|show absent: cannot read $STATE/absent.vxs: No such file or directory
missing-file|--sacn 1=2468 --play $WORK/nowhere/x.vxs|show x: cannot read $WORK/nowhere/x.vxs: No such file
foreign|--sacn 1=2468 --play bad|show bad: $STATE/bad.vxs: not a show file
foreign-file|--sacn 1=2468 --play $STATE/bad.vxs|show bad: $STATE/bad.vxs: not a show file
empty|--sacn 1=2468 --play empty|show empty: $STATE/empty.vxs: the file is empty
loss-missing|-c $WORK/loss-absent.toml|sACN 1: the loss show absent: cannot read $STATE/absent.vxs
show-missing|-c $WORK/show-absent.toml|show absent: cannot read $STATE/absent.vxs
record-nothing|--sacn-in 2468=7 --record $WORK/rec.vxs|--record: no universe goes to an interface
record-over|--sacn 1=2468 --record $STATE/bad.vxs|cannot make the recording $STATE/bad.vxs: File exists
EOF
NAME=record-refusals
[ -e "$WORK/rec.vxs" ] && fail "a refused recording made its file"
[ "$(cat "$STATE/bad.vxs")" = "not a show" ] || fail "a refused recording changed the file there"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every show case passed"
exit 0
}
