#!/usr/bin/env bash
# The main job in its native Linux form: VexaLTest's terminal stand-in runs
# for a few seconds against an emulated USB interface (a umockdev testbed
# whose device node is served at the usbfs level by the simulated interface
# of tests/umockdev), is closed and opened again through its Enter key, and
# then the script prints what the interface received: the timing values of
# the control transfers, the number of frames, their length and rate. The
# interface is simulated; no hardware is involved.
# Usage: bash tools/main_job_native.sh [build-dir]
#   build-dir defaults to ${VEXA_BUILD_DIR:-<repo>/build}/mainjob-native
# Environment: VEXA_JOBS (build jobs, default nproc), VEXA_MAINJOB_SECONDS
# (run time, default 5). Needs the packages of tools/install_packages.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${VEXA_BUILD_DIR:-$ROOT/build}/mainjob-native}"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
SECONDS_TO_RUN="${VEXA_MAINJOB_SECONDS:-5}"

if ! command -v umockdev-wrapper >/dev/null; then
  echo "error: umockdev-wrapper not found (package umockdev)" >&2
  exit 2
fi

echo "=== main job (native): configure and build in $BUILD"
cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target VexaLTest vexa_emulated_host

HOST="$BUILD/tests/umockdev/vexa_emulated_host"
CLIENT="$BUILD/testclient/VexaLTest"
for f in "$HOST" "$CLIENT"; do
  [ -x "$f" ] || { echo "error: $f was not built" >&2; exit 2; }
done

# umockdev keeps its testbed in TMPDIR: inside the build tree.
export TMPDIR="$BUILD/mainjob-tmp"
mkdir -p "$TMPDIR"
echo "=== main job (native): VexaLTest for ${SECONDS_TO_RUN} s against a SIMULATED interface"
umockdev-wrapper "$HOST" --seconds "$SECONDS_TO_RUN" -- "$CLIENT" </dev/null
