#!/usr/bin/env bash
# `vexa.exe bridge` under Wine: a native Python sender (standard library)
# sends unicast sACN and ArtDmx to 127.0.0.1, and the simulated interface
# (identifier 2468) logs the frames the bridge wrote to it.
#
# The test runs in a private network namespace (only the loopback, up), and
# so must every Wine process it starts: Wine's sockets are made by the
# wineserver, and a wineserver started outside would give vexa.exe the
# machine's network. A wineserver serves one prefix, found by the prefix
# folder's identity, so the test makes a prefix of its own (a hard-linked
# copy of the prepared one, quick, with the registry files copied), whose
# server it starts here, and checks that server's
# namespace before anything is sent; then that a send to an address off the
# loopback fails.
# Usage: bash wine_bridge_test.sh <wine> <vexa_cli_run.exe> <vexa.exe>
# Needs the prefix tests/run_all.sh prepares (WINEPREFIX, WINESERVER).
# Not root: exit 77 (skipped). Root without a namespace: a failure.
set -uo pipefail
WINE="$1" RUN="$2" VEXA="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=netns.sh
source "$HERE/netns.sh"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ] || [ -z "${WINESERVER:-}" ]; then
  echo "FAIL: no prepared Wine prefix (WINEPREFIX, WINESERVER: tests/run_all.sh win64 sets them)"
  exit 1
fi
command -v python3 >/dev/null || { echo "SKIP: no python3 for the sender"; exit 77; }

# The prefix of this namespace, beside the prepared one (hard links need the
# same file system; a plain copy where they cannot be made).
WORK="$(mktemp -d "$(dirname "$WINEPREFIX")/wine-bridge.XXXXXX")" || exit 1
cleanup() {
  WINEPREFIX="$WORK/prefix" "$WINESERVER" -k 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
cp -al "$WINEPREFIX" "$WORK/prefix" 2>/dev/null || cp -a "$WINEPREFIX" "$WORK/prefix" || exit 1
# The registry files are copied, not linked: whatever way a server writes
# them, the other prefix's stay as they are.
for reg in "$WORK/prefix"/*.reg; do
  rm -f "$reg" && cp -p "$WINEPREFIX/$(basename "$reg")" "$reg" || exit 1
done
export WINEPREFIX="$WORK/prefix"
"$WINESERVER" -p || exit 1
LOG="$("$WINE" winepath -w "$WORK/interface.log" 2>/dev/null)"

failures=0
fail() { echo "FAIL [$NAME]: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$3" <<<"$1" || fail "$2 lacks '$3'; it is:"$'\n'"$1"; }

# Every wineserver of this prefix runs in this namespace.
NAME=namespace
ours="$(readlink /proc/self/ns/net)"
servers=0
for pid in $(pgrep -f "$(basename "$WINESERVER")"); do
  grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null)" || continue
  servers=$((servers + 1))
  [ "$(readlink "/proc/$pid/ns/net")" = "$ours" ] || fail "wineserver $pid of $WINEPREFIX is in another network namespace"
done
[ "$servers" -ge 1 ] || fail "no wineserver of $WINEPREFIX found"
if [ "$failures" -ne 0 ]; then
  echo "the Wine processes would not be confined: nothing is sent"
  exit 1
fi
# Confined, Wine's sockets reach the loopback and nothing else: a send to a
# documentation address (TEST-NET-1) fails at once, as no route leads there.
NAME="wine's network"
ping="$("$WINE" ping -n 1 -w 500 192.0.2.1 </dev/null 2>&1 | tr -d '\r')"
has "$ping" "Wine's ping to 192.0.2.1" "transmit failed"
ping="$("$WINE" ping -n 1 -w 2000 127.0.0.1 </dev/null 2>&1 | tr -d '\r')"
has "$ping" "Wine's ping to 127.0.0.1" "Reply from 127.0.0.1"

# bridge <name> <sender kind> <vexa bridge arguments...>: leaves OUT (the
# interface's frames) and ERR.
bridge() {
  NAME="$1"
  local kind="$2"
  shift 2
  rm -f "$WORK/ready"
  python3 "$HERE/bridge_sender.py" "$kind" 60 "$WORK/ready" &
  local sender=$!
  for _ in $(seq 100); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
  "$WINE" "$RUN" "$VEXA" "$LOG" bridge --duration 3 --status-interval 1 "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
  local status=$?
  kill "$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
  OUT="$(tr -d '\r' <"$WORK/out")" ERR="$(tr -d '\r' <"$WORK/err")"
  [ "$status" = 0 ] || fail "exit status $status; stdout: $OUT; stderr: $ERR"
}

bridge sacn-unicast sacn-unicast --sacn 1=2468
has "$OUT" "frames received" "frame 4 0 10,20,30"
has "$ERR" stderr "network 127.0.0.1"
has "$ERR" stderr 'sACN 1: source appeared "bridge test" (42424242-4242-4242-4242-424242424242)'
grep -qE "status sACN 1 -> 2468: sources 1, packets [1-9][0-9]*, malformed [1-9]" <<<"$ERR" ||
  fail "no malformed datagrams counted: $ERR"
grep -q "frame 4 0 99" <<<"$OUT" && fail "a priority-201 datagram reached the interface"

bridge artdmx artnet --artnet 0:0:1=2468
has "$OUT" "frames received" "frame 5 0 1,2,3,4"
has "$ERR" stderr "Art-Net 0:0:1: source appeared 127.0.0.1"
grep -q "frame 4 0 9" <<<"$OUT" && fail "an odd-length ArtDmx reached the interface"

# vexa.exe console on the loopback: its API answers, and a slot parked
# through it reaches the simulated interface.
NAME=console
"$WINE" "$RUN" "$VEXA" "$LOG" console -d 2468 --http 127.0.0.1:19190 --duration 8 --status-interval 0 \
  </dev/null >"$WORK/out" 2>"$WORK/err" &
console=$!
api="$(python3 - <<'EOF'
import json, time, urllib.request
base = "http://127.0.0.1:19190"
def call(method, path, body=None):
    request = urllib.request.Request(base + path, method=method, data=json.dumps(body).encode() if body else None,
                                     headers={"Content-Type": "application/json", "Origin": base})
    return json.load(urllib.request.urlopen(request, timeout=5))
state = None
for _ in range(60):
    try:
        state = {i["id"]: i["state"] for i in call("GET", "/api/interfaces")["interfaces"]}
        if state.get("2468") == "running":
            break
    except OSError:
        pass
    time.sleep(0.1)
print("interfaces", state)
print("park", call("PUT", "/api/interfaces/2468/local", {"mode": "park", "slots": {"1": 201, "3": 7}})["slots"])
for _ in range(50):
    output = call("GET", "/api/interfaces/2468/output")["slots"]
    if output == [201, 0, 7]:
        break
    time.sleep(0.1)
print("output", output)
print("session", call("GET", "/api/session"))
EOF
)"
wait "$console"
status=$?
OUT="$(tr -d '\r' <"$WORK/out")" ERR="$(tr -d '\r' <"$WORK/err")"
[ "$status" = 0 ] || fail "exit status $status; stdout: $OUT; stderr: $ERR"
has "$api" "the API's answers" "interfaces {'2468': 'running'}"
has "$api" "the API's answers" "output [201, 0, 7]"
has "$api" "the API's answers" "'can_control': True"
has "$OUT" "frames received" "frame 4 0 201,0,7"
has "$ERR" stderr "console http://127.0.0.1:19190/"
has "$ERR" stderr "console: 127.0.0.1 parks slots 1=201, 3=7 of 2468"

# A --state path the program cannot take as UTF-8 (the ANSI form of a name
# outside ASCII) is refused with exit status 1, never a crash.
NAME=state-path-not-utf8
"$WINE" "$VEXA" bridge --status --state 'C:\vexa-é\state.toml' </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
ERR="$(tr -d '\r' <"$WORK/err")"
[ "$status" = 1 ] || fail "exit status $status, not 1; stderr: $ERR"
grep -q "terminate" <<<"$ERR" && fail "the program ended on an exception: $ERR"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "wine bridge: all cases passed"
