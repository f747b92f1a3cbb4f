#!/usr/bin/env bash
# hostile_http.py against console_server_host in a private network namespace:
# every misbehaving client it makes while a well-behaved one must still be
# answered, then SIGTERM, on which the host must end by itself, at once.
# Usage: bash hostile_test.sh <console_server_host> <python3>
# Not root: exit 77 (skipped). Root without a namespace: a failure.
set -uo pipefail
HOST="$1" PYTHON="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../cli/netns.sh
source "$HERE/../cli/netns.sh"

if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
  vexa_netns_available
  exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi
ip link set lo up || exit 1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vexa-console.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
PORT=18080
"$HOST" 127.0.0.1 "$PORT" 2000 >"$WORK/out" 2>"$WORK/err" &
host=$!
for _ in $(seq 100); do grep -q listening "$WORK/out" && break; sleep 0.05; done
if ! grep -q listening "$WORK/out"; then
  echo "FAIL: the host did not start:"; cat "$WORK/err"; exit 1
fi

"$PYTHON" "$HERE/hostile_http.py" 127.0.0.1 "$PORT"
status=$?

kill -TERM "$host"
for _ in $(seq 50); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$host" 2>/dev/null; then
  echo "FAIL: the host is still running 5 s after SIGTERM"
  kill -KILL "$host"
  status=1
fi
wait "$host"
host_status=$?
if [ "$host_status" != 0 ] || ! grep -q '^ended$' "$WORK/out"; then
  echo "FAIL: the host ended with status $host_status:"; cat "$WORK/out" "$WORK/err"
  status=1
fi
exit "$status"
