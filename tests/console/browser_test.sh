#!/usr/bin/env bash
# The console's page in headless Chromium (browser_test.py) against
# `vexa console` driving the emulated interface 2468 (tests/cli's host over a
# umockdev testbed), in a private network namespace: the page, its API and
# its WebSocket never leave the loopback. Run twice: once with control and
# view-only tokens configured and sACN universe 1 mapped to the interface
# (a sender on it), once on loopback without a token.
# Usage: bash browser_test.sh <umockdev-wrapper> <vexa_cli_host> <vexa> <shots folder>
# The screenshots go to <shots folder>/tokens and <shots folder>/loopback.
# Not root, or one of the packages chromium, chromium-driver, python3-selenium
# not installed: exit 77 (skipped). Installed yet not working: a failure.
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
# Skipped only when a package is absent; a browser that is there but does not
# start fails the cases below.
missing=()
command -v chromium >/dev/null || missing+=(chromium)
[ -x /usr/bin/chromedriver ] || missing+=(chromium-driver)
/usr/bin/python3 -c "import selenium" 2>/dev/null || missing+=(python3-selenium)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIP: not installed: ${missing[*]} (tools/install_packages.sh installs them)"
  exit 77
fi

SHOTS="$(mkdir -p "$SHOTS" && cd "$SHOTS" && pwd)" || exit 1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-console-browser.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
PORT=9090
URL="http://127.0.0.1:$PORT/"
CONTROL=control-token-0123456789
VIEW=view-token-0123456789ab
failures=0
# The program and the sender outlive any run of the cases; each run ends them.
LIFETIME=900

# wait_for <what> <seconds> <command...>: until the command succeeds; false,
# with a line saying what did not come, when the seconds pass first or the
# command answers 2 (it never will).
wait_for() {
  local what="$1" seconds="$2" status
  shift 2
  local end=$((SECONDS + seconds))
  while :; do
    "$@"
    status=$?
    [ "$status" = 0 ] && return 0
    if [ "$status" = 2 ] || [ "$SECONDS" -ge "$end" ]; then
      echo "FAIL: not within $seconds s: $what"
      return 1
    fi
    sleep 0.1
  done
}

# listening <host pid>: the console accepts a connection; 2 once the program
# has ended.
listening() {
  kill -0 "$1" 2>/dev/null || return 2
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1).close()" 2>/dev/null
}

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
  # No screenshot of an earlier run left to be taken for this one's.
  mkdir -p "$SHOTS/$name" && rm -f "$SHOTS/$name"/*.png
  # The host reads frames for the interface to receive from this FIFO; it
  # stays open here, so the writes of the feed command never end its input.
  rm -f "$WORK/feed"
  mkfifo "$WORK/feed"
  exec 3<>"$WORK/feed"
  local sender=""
  if [ "$kind" != - ]; then
    rm -f "$WORK/ready"
    python3 "$HERE/../cli/bridge_sender.py" "$kind" "$LIFETIME" "$WORK/ready" &
    sender=$!
    wait_for "the sender's socket" 60 test -e "$WORK/ready" || failures=$((failures + 1))
  fi
  "$WRAPPER" "$HOST" --feed "$WORK/feed" --report "$WORK/report" -- \
    "$VEXA" console -d 2468 "${program[@]}" --state "$WORK/state.toml" --status-interval 1 --duration "$LIFETIME" \
    >"$WORK/out" 2>"$WORK/err" &
  local host=$!
  # The console listens once it has opened the interface: on a loaded machine
  # the emulation's start may take seconds.
  if wait_for "the console listening on $URL" 60 listening "$host"; then
    /usr/bin/python3 "$HERE/browser_test.py" --url "$URL" --interface 2468 --shots "$SHOTS/$name" "${tests[@]}" \
      --feed-cmd "echo frame 0 \$(echo \$VEXA_FEED_SLOTS | tr , ' ') >'$WORK/feed'" ||
      { echo "FAIL [$name]: browser_test.py"; failures=$((failures + 1)); }
  else
    echo "FAIL [$name]: the console's stderr:"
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

# A show and a snapshot in the state folder (the folder of --state) for the
# shows page: a chase on slots 1-48 of sACN 1 recorded here, and a look on
# slots 1-3.
"$VEXA" record "$WORK/chase.vxs" --sacn 1 --duration 3 2>"$WORK/record.err" &
recorder=$!
sleep 0.5
python3 "$HERE/../cli/bridge_sender.py" sacn-chase8 2
wait "$recorder" || { echo "FAIL: the show not recorded: $(cat "$WORK/record.err")"; failures=$((failures + 1)); }
printf 'vexa-snapshot 1\n1: 7 8 9\n' >"$WORK/wash.snapshot"

printf '[console]\nlisten = "127.0.0.1:%s"\ntoken = "%s"\nview_token = "%s"\n' "$PORT" "$CONTROL" "$VIEW" >"$WORK/console.toml"
run tokens sacn-name --config "$WORK/console.toml" --sacn 1=2468 -- --token "$CONTROL" --view-token "$VIEW"
run loopback - --http "127.0.0.1:$PORT" --

echo "screenshots: $SHOTS/tokens $SHOTS/loopback"
[ "$failures" = 0 ] && echo "PASS: the console's page in the browser" || exit 1
