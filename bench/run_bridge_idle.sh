#!/usr/bin/env bash
# The idle bridge's CPU: `vexa bridge` with N sACN universes mapped to
# interfaces that are not attached, no traffic, its CPU time (user + system,
# /proc/PID/stat) over S seconds after a 3 s start, as a share of one core.
# Runs in a private network namespace of its own (root, only the loopback) so
# that no datagram leaves the machine.
# Usage: bash bench/run_bridge_idle.sh [BUILD_DIR] [N] [S]
#   BUILD_DIR: default build/native; N: default 32; S: default 30
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/native}"
N="${2:-32}"
S="${3:-30}"
VEXA="$BUILD/cli/vexa"
[ -x "$VEXA" ] || { echo "no $VEXA: build the target vexa" >&2; exit 1; }
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
args=()
for i in $(seq 1 "$N"); do args+=(--sacn "$i=$((90000 + i))"); done
unshare --net bash -c '
  set -eu
  ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo
  VEXA=$1 TMP=$2 S=$3; shift 3
  "$VEXA" bridge --bind 127.0.0.1 --state "$TMP/state.toml" --status-interval 0 \
    --duration $((S + 10)) "$@" 2>"$TMP/log" &
  pid=$!
  sleep 3
  ticks() { awk "{print \$14 + \$15}" /proc/$pid/stat; }
  t0=$(ticks) s0=$(date +%s.%N)
  sleep "$S"
  t1=$(ticks) s1=$(date +%s.%N)
  kill -INT $pid; wait $pid || true
  awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$(getconf CLK_TCK)" -v n="$#" \
    "BEGIN { printf \"idle bridge, %d absent interfaces: %.2f %% of a core (%.2f s CPU in %.1f s)\n\", n / 2, 100 * (b - a) / hz / (e - s), (b - a) / hz, e - s }"
' bash "$VEXA" "$TMP" "$S" "${args[@]}"
