#!/usr/bin/env bash
# Runs bench/console_bench in a private network namespace of its own (root),
# as run_bridge_bench.sh does bridge_bench (bench/run_in_private_net.sh).
# Usage: bash bench/run_console_bench.sh [BUILD_DIR] [console_bench arguments...]
#   BUILD_DIR: default build/native
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/native}"
shift || true
BENCH="$BUILD/bench/console_bench"
[ -x "$BENCH" ] || { echo "no $BENCH: build the target console_bench" >&2; exit 1; }
exec bash "$ROOT/bench/run_in_private_net.sh" "$BENCH" "$@"
