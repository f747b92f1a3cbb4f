#!/usr/bin/env bash
# The console's page in headless Chromium (browser_test.py) against
# `vexa console` driving the emulated interface 2468 (tests/cli's host over a
# umockdev testbed), in a private network namespace: the page, its API and
# its WebSocket never leave the loopback. Run twice: once with control and
# view-only tokens configured and sACN universe 1 mapped to the interface
# (a sender on it), once on loopback without a token.
# Usage: bash browser_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa> <shots folder>
# Not root: exit 77 (skipped). Needs chromium, chromium-driver, python3-selenium.
set -uo pipefail
WRAPPER="$1" HOST="$2" VEXA="$3" SHOTS="$4"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../cli/netns.sh
source "$HERE/../cli/netns.sh"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
vexa_netns_up
for tool in /usr/bin/chromedriver chromium; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-console-browser.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
PORT=9090
URL="http://127.0.0.1:$PORT/"
CONTROL=control-token-0123456789
VIEW=view-token-0123456789ab
failures=0

# run <name> <sender kind|-> <vexa console arguments...> -- <browser_test.py arguments...>
# The sender (tests/cli/bridge_sender.py) gives the overview and the network
# page a source and dropped datagrams to show.
run() {
  local name="$1" kind="$2"
  shift 2
  local program=() tests=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do program+=("$1"); shift; done
  shift
  tests=("$@")
  # The host reads frames for the interface to receive from this FIFO; it
  # stays open here, so the writes of the feed command never end its input.
  rm -f "$WORK/feed"
  mkfifo "$WORK/feed"
  exec 3<>"$WORK/feed"
  local sender=""
  if [ "$kind" != - ]; then
    rm -f "$WORK/ready"
    python3 "$HERE/../cli/bridge_sender.py" "$kind" 300 "$WORK/ready" &
    sender=$!
    for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
  fi
  "$WRAPPER" "$HOST" --feed "$WORK/feed" --report "$WORK/report" -- \
    "$VEXA" console -d 2468 "${program[@]}" --state "$WORK/state.toml" --status-interval 1 --duration 300 \
    >"$WORK/out" 2>"$WORK/err" &
  local host=$!
  local up=0
  for _ in $(seq 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1).close()" 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [ "$up" = 1 ]; then
    /usr/bin/python3 "$HERE/browser_test.py" --url "$URL" --interface 2468 --shots "$SHOTS/$name" "${tests[@]}" \
      --feed-cmd "echo frame 0 \$(echo \$VEXA_FEED_SLOTS | tr , ' ') >'$WORK/feed'" ||
      { echo "FAIL [$name]: browser_test.py"; failures=$((failures + 1)); }
  else
    echo "FAIL [$name]: the console did not listen on $URL; stderr:"
    cat "$WORK/err"
    failures=$((failures + 1))
  fi
  # The host leaves SIGINT to the program, which then ends as at Ctrl-C.
  local children=()
  mapfile -t children < <(pgrep -P "$host")
  [ "${#children[@]}" -gt 0 ] && kill -INT "${children[@]}"
  wait "$host"
  if [ -n "$sender" ]; then
    kill "$sender" 2>/dev/null
    wait "$sender" 2>/dev/null
  fi
  exec 3>&-
}

printf '[console]\nlisten = "127.0.0.1:%s"\ntoken = "%s"\nview_token = "%s"\n' "$PORT" "$CONTROL" "$VIEW" >"$WORK/console.toml"
run tokens sacn-name --config "$WORK/console.toml" --sacn 1=2468 -- --token "$CONTROL" --view-token "$VIEW"
run loopback - --http "127.0.0.1:$PORT" --

[ "$failures" = 0 ] && echo "PASS: the console's page in the browser" || exit 1
