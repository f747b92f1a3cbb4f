#!/usr/bin/env bash
# Runs bench/bridge_bench in a private network namespace of its own (root):
# only the loopback, up, multicast on it and 224.0.0.0/4 routed to it, so
# that no datagram can leave the machine (bench/run_in_private_net.sh).
# Usage: bash bench/run_bridge_bench.sh [BUILD_DIR] [bridge_bench arguments...]
#   BUILD_DIR: default build/native
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/native}"
shift || true
BENCH="$BUILD/bench/bridge_bench"
[ -x "$BENCH" ] || { echo "no $BENCH: build the target bridge_bench" >&2; exit 1; }
exec bash "$ROOT/bench/run_in_private_net.sh" "$BENCH" "$@"
