#!/usr/bin/env bash
# Long fuzzing runs of the targets in tests/fuzz (the test command runs each
# for a few seconds only). Builds the targets as the test command's fuzz
# flavour does (clang 14, ASan+UBSan) unless the build folder has them, runs
# each target for the time given over a working corpus of its own, kept
# outside the tree, seeded from tests/fuzz/corpus/<name>, and prints per
# target the executions per second, the total executions, the coverage
# (cov: edges, ft: features) and the failing inputs found.
#
# Usage: bash tools/fuzz_long.sh [-t seconds] [-j jobs] [-w workdir] [-b builddir] [-m] [target...]
#   -t  seconds per target (default 300)
#   -j  parallel processes per target (libFuzzer -fork; default 1)
#   -w  working folder: corpus/<name>, artifacts/, logs/ (default
#       ${XDG_CACHE_HOME:-$HOME/.cache}/vexa-fuzz)
#   -b  fuzz build folder (default <repo>/build/fuzz)
#   -m  afterwards merge what the working corpus adds in coverage back into
#       tests/fuzz/corpus/<name> (libFuzzer -merge=1); review and commit it
#   target: packet_decoder packet_roundtrip identifier text usb_input (default: all)
# A failing input is written to <workdir>/artifacts/<name>-crash-... (or leak-,
# timeout-, oom-); reproduce it with build/fuzz/fuzz/fuzz_<name> <file>. Once the
# fault is mended, copy the input into tests/fuzz/corpus/<name>/ so that every
# run replays it.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH=300
JOBS=1
WORK="${XDG_CACHE_HOME:-$HOME/.cache}/vexa-fuzz"
BUILD="$ROOT/build/fuzz"
MERGE=0
while getopts "t:j:w:b:mh" opt; do
  case "$opt" in
    t) SECONDS_EACH="$OPTARG" ;;
    j) JOBS="$OPTARG" ;;
    w) WORK="$OPTARG" ;;
    b) BUILD="$OPTARG" ;;
    m) MERGE=1 ;;
    *) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$WORK" in "$ROOT"/tests/*|"$ROOT"/lib/*) echo "error: keep the working corpus out of the tree" >&2; exit 2 ;; esac

if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    name="${src##*/}"
    TARGETS+=("${name%_fuzz.cpp}")
  done
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
    "-DCMAKE_C_FLAGS_DEBUG=-g -O1" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVEXA_FUZZ=ON -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF || exit 1
fi
cmake --build "$BUILD" --target vexa_fuzzers || exit 1
export LOCPATH="$BUILD/fuzz-locales"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$WORK/artifacts" "$WORK/logs"
summary=()
status=0
for name in "${TARGETS[@]}"; do
  exe="$BUILD/fuzz/fuzz_$name"
  seeds="$ROOT/tests/fuzz/corpus/$name"
  [ -x "$exe" ] || { echo "error: no fuzz target $name ($exe)" >&2; exit 2; }
  corpus="$WORK/corpus/$name"
  log="$WORK/logs/$name.log"
  mkdir -p "$corpus"
  before=$(find "$WORK/artifacts" -name "$name-*" | wc -l)
  args=(-max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 "-artifact_prefix=$WORK/artifacts/$name-")
  [ "$JOBS" -gt 1 ] && args+=(-fork="$JOBS" -ignore_crashes=1)
  printf '\n=== %s: %s s, %s process(es), corpus %s\n' "$name" "$SECONDS_EACH" "$JOBS" "$corpus"
  "$exe" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  found=$(( $(find "$WORK/artifacts" -name "$name-*" | wc -l) - before ))
  if [ "$JOBS" -gt 1 ]; then
    # Fork mode: "#<execs>: cov: <c> ft: <f> corp: <n> exec/s: <r> ... time: <t>s"
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
    rate=$(sed -E 's/.*exec\/s:? ([0-9]+).*/\1/' <<< "$last")
  else
    last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  fi
  cov=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<< "$last")
  ft=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<< "$last")
  [ "$rc" -ne 0 ] || [ "$found" -ne 0 ] && status=1
  tail -n 3 "$log"
  summary+=("$(printf '| %s | %s | %s | %s | %s/%s | %s |' "$name" "$SECONDS_EACH" "${rate:-?}" "${execs:-?}" \
    "${cov:-?}" "${ft:-?}" "$found")")
  if [ "$MERGE" = 1 ]; then
    printf '=== %s: merging new coverage into %s\n' "$name" "$seeds"
    "$exe" -merge=1 "$seeds" "$corpus" >>"$log" 2>&1 || status=1
  fi
done

printf '\n| target | seconds | exec/s | executions | cov/ft | failing inputs |\n|---|---|---|---|---|---|\n'
printf '%s\n' "${summary[@]}"
printf '\nlogs: %s   failing inputs: %s\n' "$WORK/logs" "$WORK/artifacts"
exit "$status"
