#!/usr/bin/env bash
# Runs PROGRAM in a private network namespace of its own (root): only the
# loopback, up, multicast on it and 224.0.0.0/4 routed to it, so that no
# datagram can leave the machine. For the load benchmarks (bridge_bench,
# console_bench), which refuse to run anywhere else.
# Usage: bash bench/run_in_private_net.sh PROGRAM [arguments...]
set -euo pipefail
[ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: $0 PROGRAM [arguments...]" >&2; exit 2; }
exec unshare --net bash -c 'ip link set lo up && ip link set lo multicast on &&
  ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"' "$@"
