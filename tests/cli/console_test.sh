#!/usr/bin/env bash
# The web console end to end: `vexa console` and `vexa bridge --http` driving
# the emulated interface 2468, their API driven by console_api.py over the
# loopback of a private network namespace (nothing leaves it), and what the
# interface received read back from the host's report.
# Usage: bash console_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa>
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
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-console.XXXXXX")"
# shellcheck disable=SC2034  # program: vexa_under_host.sh sets and ends it
sender="" program=""
# A program still running when the script ends (a case that failed half-way)
# is ended too, through its vexa process (the host outlives it).
cleanup() {
  [ -n "$sender" ] && kill "$sender" 2>/dev/null
  vexa_end_program
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_STATE_HOME="$WORK/state"
failures=0
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() {  # <text> <what> <fixed string>
  grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"
}

# shellcheck source=vexa_under_host.sh
source "$HERE/vexa_under_host.sh"
# shellcheck disable=SC2034  # read by vexa_start (vexa_under_host.sh)
HOST_OPTIONS=()
start() { vexa_start "$@"; }
finish() { vexa_finish; }

api() {  # <scenario> <port> [token [view token]]
  "$PYTHON" "$HERE/console_api.py" "$@" || fail "console_api.py $*"
}

# vexa console over every attached interface: its input shown (the feed's
# frame), the refusals reach nothing (the interface's first frame is the
# first park the API accepted), every change in the order it was made.
start console 'sleep 2\nframe 0 11 22 33\n' console --http 127.0.0.1:19090 --status-interval 0
has "$(head -n 1 "$WORK/err")" "start line" "console http://127.0.0.1:19090/)"
api console 19090
finish
first="$(grep -m 1 '^frame' <<<"$REPORT")"
[ "$first" = "frame 2 0 201" ] || fail "the interface's first frame is '$first', not the first park"
"$PYTHON" - "$WORK/report" <<'EOF' || fail "the interface did not receive the changes in order: $(grep '^frame' <<<"$REPORT" | uniq | sed -n 1,20p)"
import sys
frames = [l.split()[3] if len(l.split()) > 3 else "" for l in open(sys.argv[1]) if l.startswith("frame")]
wanted = ["201", "201,0,7,7", "201,0,7,7,99", "0,0,0,0,0", "201,0,7,7,99", "201,0,0,0,99", "0,0,0,0,0"]
at = 0
for f in frames:
    if at < len(wanted) and f == wanted[at]:
        at += 1
sys.exit(at != len(wanted))
EOF
has "$ERR" stderr "console: 127.0.0.1 parks slots 1=201 of 2468"
has "$ERR" stderr "console: 127.0.0.1 turns the blackout on"
has "$ERR" stderr "console: 127.0.0.1 releases every slot of 2468"

# vexa console -d names its interfaces: an unknown one waits, the emulated
# one is driven.
start console-named '' console -d 2468 -d 9999 --http 127.0.0.1:19091 --status-interval 0
"$PYTHON" - <<'EOF' || fail "the named interfaces are not the ones listed"
import json, time, urllib.request
for _ in range(50):
    listed = json.load(urllib.request.urlopen("http://127.0.0.1:19091/api/interfaces"))["interfaces"]
    states = {i["id"]: i["state"] for i in listed}
    if states.get("2468") == "running":
        break
    time.sleep(0.1)
raise SystemExit(states != {"2468": "running", "9999": "waiting"})
EOF
finish

# vexa console without -d: an interface plugged in while it runs appears by
# itself (the host starts with none, and plugs the emulated one in once the
# console has answered with no interface: the feed is a FIFO here, written
# as the case goes, so the plug never comes before the look, however long
# the start takes on a loaded machine).
rm -f "$WORK/feed"
mkfifo "$WORK/feed"
exec 4<>"$WORK/feed"
HOST_OPTIONS=(--none)
start plugged-later '' console --http 127.0.0.1:19098 --status-interval 0
# shellcheck disable=SC2034  # read by vexa_start
HOST_OPTIONS=()
"$PYTHON" - "$WORK/feed" <<'EOF' || fail "the interface plugged in later did not appear by itself"
import json, sys, time, urllib.request
def listed():
    return {i["id"]: i["state"] for i in
            json.load(urllib.request.urlopen("http://127.0.0.1:19098/api/interfaces"))["interfaces"]}
before = listed()
with open(sys.argv[1], "w") as feed:
    feed.write("replug\n")
for _ in range(100):
    after = listed()
    if after.get("2468") == "running":
        break
    time.sleep(0.1)
print("before the plug: %r, after: %r" % (before, after))
raise SystemExit(before != {} or after != {"2468": "running"})
EOF
finish
exec 4>&-
rm -f "$WORK/feed"
has "$ERR" stderr "console: interface 2468 open"

# Misbehaving clients (tests/console_server/hostile_http.py) against the
# program itself: a well-behaved one is answered throughout, and nothing they
# send reaches the interface.
start hostile '' console --http 127.0.0.1:19100 --status-interval 0
"$PYTHON" "$HERE/../console_server/hostile_http.py" 127.0.0.1 19100 >"$WORK/hostile" 2>&1 ||
  fail "hostile_http.py: $(grep FAIL "$WORK/hostile")"
"$PYTHON" - <<'EOF' || fail "the hostile clients changed the console's state"
import json, urllib.request
get = lambda path: json.load(urllib.request.urlopen("http://127.0.0.1:19100" + path))
raise SystemExit(get("/api/interfaces/2468/local") != {"blackout": False, "slots": []} or
                 get("/api/blackout") != {"blackout": False})
EOF
finish
grep -q '^frame' <<<"$REPORT" && fail "the hostile clients reached the interface: $(grep -m 3 '^frame' <<<"$REPORT")"

# vexa bridge --http over an sACN sender: park, htp and blackout over the
# network and release back to it; the refusals change nothing.
rm -f "$WORK/ready"
"$PYTHON" "$HERE/bridge_sender.py" sacn 120 "$WORK/ready" &
sender=$!
for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
start bridge '' bridge --sacn 1=2468 --http 127.0.0.1:19092 --status-interval 0
has "$(head -n 1 "$WORK/err")" "start line" "console http://127.0.0.1:19092/)"
api bridge 19092
finish
"$PYTHON" - "$WORK/report" <<'EOF' || fail "the interface did not receive park, htp, blackout and release in order"
import sys
frames = [l.split()[3] if len(l.split()) > 3 else "" for l in open(sys.argv[1]) if l.startswith("frame")]
wanted = ["10,20,30", "10,200,30", "10,200,90,0,0,1", "0,0,0,0,0,0", "10,200,90,0,0,1", "10,20,90,0,0,1",
          "10,20,30"]
at = 0
for f in frames:
    if at < len(wanted) and f == wanted[at]:
        at += 1
# Nothing but the sender's and the console's frames.
strays = sorted(set(f for f in frames if f not in wanted))
if at != len(wanted) or strays:
    print("in order up to %d of %d; frames not asked for: %s" % (at, len(wanted), strays))
    sys.exit(1)
EOF

# The refused requests reached nothing: the interface got the sender's
# frame and, after them, the one park the token allowed.
only_sender_and_park() {
  local strays
  strays="$(grep '^frame' <<<"$REPORT" | grep -vxF -e 'frame 4 0 10,20,30' -e 'frame 4 0 201,20,30' | sort -u)"
  [ -z "$strays" ] || fail "frames no accepted request made: $strays"
  has "$REPORT" "frames received" "frame 4 0 201,20,30"
}

# Not loopback, no token configured: one is made; stderr is no terminal, so
# the URL with it goes to console-url beside the state file (the owner's
# alone), which the start line names, and the token is in no log.
start made-token '' bridge --sacn 1=2468 --http 0.0.0.0:19093 --status-interval 0
url_file="$WORK/state/vexa/console-url"
has "$(head -n 1 "$WORK/err")" "start line" "console http://0.0.0.0:19093/ (its URL with the token in $url_file)"
url="$(cat "$url_file" 2>/dev/null)"
token="${url##*?token=}"
[[ "$url" =~ ^http://0\.0\.0\.0:19093/\?token=[A-Za-z0-9]{32}$ ]] || fail "console-url holds '$url'"
[ "$(stat -c %a "$url_file" 2>/dev/null)" = 600 ] || fail "console-url has mode $(stat -c %a "$url_file")"
api token 19093 "$token"
finish
only_sender_and_park
grep -qF -- "$token" <<<"$ERR" && fail "the token is in the log"
[ -e "$url_file" ] && fail "console-url left behind"

# A planted link at console-url is neither followed nor written through.
mkdir -p "$WORK/state/vexa"
ln -s "$WORK/planted" "$url_file"
start planted-link '' bridge --sacn 1=2468 --http 0.0.0.0:19094 --status-interval 0
[ -e "$WORK/planted" ] && fail "the link at console-url was followed"
finish
rm -f "$url_file"

# On a terminal the start line shows the whole URL with the token made, and
# no file is written.
if command -v script >/dev/null; then
  NAME=terminal
  line="$(script -qec "'$WRAPPER' '$HOST' -- '$VEXA' console --http 0.0.0.0:19099 --duration 1 --status-interval 0" \
    /dev/null </dev/null | tr -d '\r' | sed -n 1p)"
  [[ "$line" =~ console\ http://0\.0\.0\.0:19099/\?token=[A-Za-z0-9]{32}\)$ ]] ||
    fail "the start line on a terminal is '$line'"
  [ -e "$url_file" ] && fail "console-url written for a terminal"
fi

# Tokens from the configuration: control and view-only, neither logged.
cat >"$WORK/bridge.toml" <<EOF
[[sacn]]
universe = 1
interface = "2468"
[console]
listen = "0.0.0.0:19095"
token = "control-token-0123456789"
view_token = "view-token-0123456789"
EOF
start config-tokens '' bridge -c "$WORK/bridge.toml" --status-interval 0
has "$(head -n 1 "$WORK/err")" "start line" "console http://0.0.0.0:19095/)"
api token 19095 control-token-0123456789 view-token-0123456789
finish
only_sender_and_park
grep -q "token-0123456789" <<<"$ERR" && fail "a configured token is in the log"

# Snapshots of the running bridge while the sender drives it: one taken by
# vexa bridge --snapshot through the state folder (no socket), then through
# the API, a hand-written one played as park and htp and released
# (snapshot_api.py); bad names refused everywhere, no file made for them.
snapshots="$WORK/state/vexa"
mkdir -p "$snapshots"
printf 'vexa-snapshot 1\n1: 1 2 3 4 5\n' >"$snapshots/hand.snapshot"
start snapshots '' bridge --sacn 1=2468 --http 127.0.0.1:19101 --status-interval 0
for _ in $(seq 50); do
  "$PYTHON" -c 'import json,sys,urllib.request; sys.exit(json.load(urllib.request.urlopen(
    "http://127.0.0.1:19101/api/interfaces/2468/output"))["slots"] != [10, 20, 30])' 2>/dev/null && break
  sleep 0.1
done
"$VEXA" bridge --snapshot from-cli -d 2468 >"$WORK/snap-out" 2>"$WORK/snap-err" ||
  fail "vexa bridge --snapshot: $(cat "$WORK/snap-err")"
has "$(cat "$WORK/snap-out")" "--snapshot's output" "snapshot from-cli of interface 2468 taken"
has "$(cat "$snapshots/from-cli.snapshot" 2>/dev/null)" "from-cli.snapshot" "  1:  10  20  30"
has "$(cat "$snapshots/from-cli.snapshot" 2>/dev/null)" "from-cli.snapshot" "interface: 2468"
while IFS='|' read -r name args message; do
  NAME="snapshot-$name"
  # shellcheck disable=SC2086
  "$VEXA" bridge $args >"$WORK/snap-out" 2>"$WORK/snap-err"
  [ "$?" = 1 ] || fail "exit status not 1"
  has "$(cat "$WORK/snap-err")" stderr "$message"
done <<'EOF'
up|--snapshot ../up -d 2468|'../up' is not a snapshot's name
device|--snapshot con -d 2468|'con' is not a snapshot's name
option|--snapshot=-rf -d 2468|'-rf' is not a snapshot's name
unknown|--snapshot other -d 9999|the bridge drives no interface 9999
no-interface|--snapshot other|--snapshot takes one interface: -d ID
EOF
NAME=snapshots
{ [ -e "$WORK/state/up.snapshot" ] || [ -e "$snapshots/other.snapshot" ]; } && fail "a refused snapshot made a file"
"$PYTHON" "$HERE/snapshot_api.py" 19101 || fail "snapshot_api.py"
finish
has "$ERR" stderr "vexa bridge: snapshot from-cli taken of interface 2468"
has "$ERR" stderr "console: 127.0.0.1 plays snapshot hand on 2468 (park, slots 1-512)"
has "$ERR" stderr "console: 127.0.0.1 takes snapshot api-take of 2468"
has "$REPORT" "frames received" "frame 513 0 1,2,3,4,5,0,0,0"
has "$(cat "$snapshots/api-take.snapshot" 2>/dev/null)" "api-take.snapshot" "  1:  10  20  30"

# A loss scene from the state folder: a missing or bad one refuses the
# configuration before anything starts.
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\nloss = "scene absent"\n' >"$WORK/absent.toml"
NAME=loss-scene-missing
"$WRAPPER" "$HOST" -- "$VEXA" bridge -c "$WORK/absent.toml" >"$WORK/out" 2>"$WORK/err"
[ "$?" = 1 ] || fail "a missing loss scene was taken"
has "$(cat "$WORK/err")" stderr "sACN 1: the loss scene absent cannot be used: $snapshots/absent.snapshot"
printf 'vexa-snapshot 2\n' >"$snapshots/newer.snapshot"
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\nloss = "scene newer"\n' >"$WORK/newer.toml"
NAME=loss-scene-bad
"$WRAPPER" "$HOST" -- "$VEXA" bridge -c "$WORK/newer.toml" >"$WORK/out" 2>"$WORK/err"
[ "$?" = 1 ] || fail "a bad loss scene was taken"
has "$(cat "$WORK/err")" stderr "newer.snapshot: line 1: version 2 of the snapshot format is newer"
kill "$sender" 2>/dev/null
wait "$sender" 2>/dev/null
sender=""

# Refused configurations, each before anything starts.
while IFS='|' read -r name args message; do
  NAME="$name"
  # shellcheck disable=SC2086
  "$WRAPPER" "$HOST" -- "$VEXA" $args >"$WORK/out" 2>"$WORK/err"
  status=$?
  [ "$status" = 1 ] || fail "exit status $status, not 1"
  has "$(cat "$WORK/err")" stderr "$message"
done <<'EOF'
bad-listen|console --http 127.0.0.1|'127.0.0.1' is not ADDRESS:PORT
bad-port|bridge --sacn 1=2468 --http 127.0.0.1:70000|'127.0.0.1:70000' is not ADDRESS:PORT
bad-address|bridge --sacn 1=2468 --http nowhere:9090|'nowhere:9090' is not ADDRESS:PORT
EOF
printf '[[sacn]]\nuniverse = 1\ninterface = "2468"\n[console]\nlisten = "0.0.0.0:19096"\ntoken = "tiny-secret"\n' \
  >"$WORK/short.toml"
NAME=short-token
"$WRAPPER" "$HOST" -- "$VEXA" bridge -c "$WORK/short.toml" >"$WORK/out" 2>"$WORK/err"
[ "$?" = 1 ] || fail "a short token was taken"
has "$(cat "$WORK/err")" stderr "the console's token is not usable"
grep -q tiny-secret "$WORK/err" && fail "the refused token is in the log"

# The port is taken: the program says so and ends before anything starts.
"$PYTHON" -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",19097)); s.listen(); time.sleep(5)' &
holder=$!
sleep 0.3
NAME=port-taken
"$WRAPPER" "$HOST" -- "$VEXA" console --http 127.0.0.1:19097 >"$WORK/out" 2>"$WORK/err"
[ "$?" = 3 ] || fail "a taken port did not end the program with 3"
has "$(cat "$WORK/err")" stderr "console: cannot listen on 127.0.0.1:19097"
kill "$holder" 2>/dev/null

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "console: every case passed"
exit 0
}
