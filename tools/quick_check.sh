#!/usr/bin/env bash
# The contributors' fast loop: builds the native flavour incrementally and runs
# only the native suites a change touches. A case runs when its program (the
# suite executable, the vexa program or a test host it starts) was rebuilt by
# this build, or when its script or a file beside its script changed; the
# Python suite runs when python/ changed or the library was rebuilt. The first
# run in a new build folder rebuilds everything, so it runs every native case;
# cases that failed in the last run run again until they pass.
# Not a replacement for the test command: no sanitizers, no Windows builds,
# no packages.
# Usage: bash tools/quick_check.sh [--all] [ctest args...]
#   --all   every native case, whatever changed
# Environment: VEXA_BUILD_DIR (default <repo>/build; the build is its
# subfolder quick), VEXA_JOBS (default nproc), VEXA_CMAKE_ARGS.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VEXA_BUILD_DIR:-$ROOT/build}/quick"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
read -r -a EXTRA_CMAKE_ARGS <<< "${VEXA_CMAKE_ARGS:-}"
ALL=0
if [ "${1:-}" = --all ]; then ALL=1; shift; fi

log() { printf '\n=== quick: %s\n' "$*"; }

if [ ! -f "$BUILD/build.ninja" ]; then
  log "configure $BUILD (once)"
  cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_WERROR=ON \
    -DVEXA_TEST_CODE_FLAGS=-O0 -DVEXA_BUILD_BENCH=OFF "${EXTRA_CMAKE_ARGS[@]}" >/dev/null
fi

# What changed for the suites: every program or library the build wrote since
# the last quick run, and every test script or helper edited since.
stamp="$BUILD/.quick-stamp"
[ -f "$stamp" ] || ALL=1
touch "$stamp.new"
log "build"
cmake --build "$BUILD" -j "$JOBS"
rebuilt="$BUILD/.quick-rebuilt"
changed="$BUILD/.quick-changed"
: >"$rebuilt"; : >"$changed"
if [ "$ALL" = 0 ]; then
  find "$BUILD" -type f -newer "$stamp" \( -perm -u+x -o -name '*.so*' \) ! -path '*/CMakeFiles/*' >"$rebuilt"
  find "$ROOT/tests" "$ROOT/python" "$ROOT/tools" -type f -newer "$stamp" >"$changed"
fi

selected="$BUILD/.quick-selected"
python3 - "$BUILD" "$ROOT" "$ALL" "$rebuilt" "$changed" "$selected" <<'EOF'
import json, os, subprocess, sys
build, root, run_all = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
def paths(name):
    with open(name) as f:
        return {os.path.realpath(line.strip()) for line in f if line.strip()}
rebuilt, changed = paths(sys.argv[4]), paths(sys.argv[5])
failed = set()
if os.path.exists(os.path.join(build, ".quick-failed")):
    with open(os.path.join(build, ".quick-failed")) as f:
        failed = {line.strip().split(":", 1)[-1] for line in f if line.strip()}
listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
tests_dir = os.path.join(root, "tests") + os.sep
names = []
for test in json.loads(listing)["tests"]:
    command = [os.path.realpath(a) for a in test.get("command", []) if a.startswith("/")]
    touched = any(a in rebuilt for a in command)
    # A script's own folder holds its helpers (senders, npm tests, data).
    for a in command:
        if a.startswith(tests_dir):
            folder = os.path.dirname(a) + os.sep
            touched = touched or any(c.startswith(folder) for c in changed)
    if run_all or touched or test["name"] in failed:
        names.append(test["name"])
python = run_all or any(".so" in os.path.basename(p) for p in rebuilt) or any(
    c.startswith(os.path.join(root, "python") + os.sep) or c.endswith("python_tests.sh") for c in changed)
with open(sys.argv[6], "w") as f:
    f.write("python\n" if python else "")
    f.write("".join(n + "\n" for n in names))
EOF

status=0
ctest_status=0
mapfile -t cases < <(grep -v '^python$' "$selected" || true)
if [ "${#cases[@]}" -gt 0 ]; then
  log "test: ${#cases[@]} case(s) touched by the change"
  regex="^($(printf '%s\n' "${cases[@]}" | sed 's/[][\\.^$*+?(){}|/]/\\&/g' | paste -sd '|'))\$"
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R "$regex" "$@" </dev/null || ctest_status=1
else
  log "test: no native case touched by the change"
fi
if grep -qx python "$selected"; then
  log "Python package"
  bash "$ROOT/tools/python_tests.sh" "$BUILD" || status=1
fi
[ "$ctest_status" = 0 ] || status=1
# The next run compares against this one, and runs again what failed here.
mv -f "$stamp.new" "$stamp"
failed_log="$BUILD/Testing/Temporary/LastTestsFailed.log"
if [ "$ctest_status" != 0 ] && [ -f "$failed_log" ]; then cp -f "$failed_log" "$BUILD/.quick-failed"; else rm -f "$BUILD/.quick-failed"; fi
exit "$status"
