#!/usr/bin/env bash
# Soak runs: long runs that the test command leaves out. Builds the sanitizer
# flavours' soak programs (build/soak-asan, build/soak-tsan) and runs
#   asan  10,000 open/close cycles (LeakSanitizer at exit; threads and open
#         files back to their baseline), 1,000 unplugs while streaming on the
#         simulated device and 1,000 on the emulated one (umockdev)
#   tsan  8 threads writing and 8 reading on 8 handles for 60 s while a
#         ninth opens and closes other interfaces
# and prints every FIGURE line, also kept in build/soak-<flavour>/figures.txt.
#
#   tools/soak.sh [asan] [tsan]          both when none is named
# Sizes: VEXA_SOAK_CYCLES, VEXA_SOAK_UNPLUGS, VEXA_SOAK_SECONDS.
# Linux only; packages as for the test command (tools/install_packages.sh).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="${VEXA_JOBS:-$(nproc)}"
SAN_BUILD=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
           -DVEXA_BUILD_BENCH=OFF)
failed=0

build() {  # <flavour> <sanitizer> <targets...>
  local dir="$BUILD/soak-$1" sanitizer="$2"; shift 2
  cmake -G Ninja -S "$ROOT" -B "$dir" "${SAN_BUILD[@]}" -DVEXA_SANITIZE="$sanitizer" >/dev/null || return 1
  cmake --build "$dir" -j "$JOBS" --target "$@" || return 1
}

# Runs a soak program, keeps its output and its FIGURE lines.
run() {  # <flavour> <command...>
  local dir="$BUILD/soak-$1"; shift
  local out="$dir/last-run.txt"
  echo "== $*" | tee -a "$dir/log.txt"
  "$@" </dev/null >"$out" 2>&1
  local status=$?
  cat "$out" >>"$dir/log.txt"
  grep '^FIGURE' "$out" | tee -a "$dir/figures.txt"
  if [ $status -ne 0 ] || grep -q 'ERROR: \(AddressSanitizer\|LeakSanitizer\)\|WARNING: ThreadSanitizer' "$out"; then
    echo "soak: FAILED ($*), see $dir/log.txt" >&2
    failed=1
  fi
}

soak_asan() {
  build asan address soak_tests umockdev_soak || { failed=1; return; }
  local dir="$BUILD/soak-asan"
  : >"$dir/log.txt"; : >"$dir/figures.txt"
  export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
  run asan "$dir/tests/soak/soak_tests" --gtest_filter='*OpenClose*:*UnplugWhileStreaming*'
  TMPDIR="$dir/tests/umockdev/tmp" run asan umockdev-wrapper "$dir/tests/umockdev/umockdev_soak"
}

soak_tsan() {
  build tsan thread soak_tests || { failed=1; return; }
  local dir="$BUILD/soak-tsan"
  : >"$dir/log.txt"; : >"$dir/figures.txt"
  export TSAN_OPTIONS=second_deadlock_stack=1:halt_on_error=0
  local prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then prefix=(setarch "$(uname -m)" -R); fi
  run tsan "${prefix[@]}" "$dir/tests/soak/soak_tests" --gtest_filter='*ManyThreads*'
}

flavours=("$@")
[ ${#flavours[@]} -eq 0 ] && flavours=(asan tsan)
for f in "${flavours[@]}"; do
  case "$f" in
    asan) soak_asan ;;
    tsan) soak_tsan ;;
    *) echo "usage: tools/soak.sh [asan] [tsan]" >&2; exit 2 ;;
  esac
done
[ $failed -eq 0 ] && echo "soak: all passed" || echo "soak: FAILED" >&2
exit $failed
