#!/usr/bin/env bash
# Runs the Python package's suite (python/tests, pytest) against a native
# build's libvexa.so and an emulated USB interface: the suite runs under the
# emulated host (a umockdev testbed holding one interface, identifier 2468,
# whose output is wired back to its input), and the script then checks what
# the interface received. The interface is simulated; no hardware is involved.
# Usage: bash tools/python_tests.sh [build-dir] [pytest args...]
#   build-dir: a native build holding libvexa.so.1 and
#   tests/umockdev/vexa_emulated_host (default ${VEXA_BUILD_DIR:-<repo>/build}/native)
# Environment: VEXA_PYTHON (the interpreter, default /usr/bin/python3, whose
# pytest is Debian's python3-pytest).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-${VEXA_BUILD_DIR:-$ROOT/build}/native}" && pwd)"
[ "$#" -gt 0 ] && shift
PYTHON="${VEXA_PYTHON:-/usr/bin/python3}"
[ -x "$PYTHON" ] || PYTHON="$(command -v python3)"

HOST="$BUILD/tests/umockdev/vexa_emulated_host"
LIBRARY="$BUILD/libvexa.so.1"
for f in "$HOST" "$LIBRARY"; do
  [ -e "$f" ] || { echo "error: $f was not built" >&2; exit 2; }
done
"$PYTHON" -m pytest --version >/dev/null 2>&1 ||
  { echo "error: $PYTHON has no pytest (package python3-pytest)" >&2; exit 2; }
command -v umockdev-wrapper >/dev/null || { echo "error: umockdev-wrapper not found (package umockdev)" >&2; exit 2; }

# umockdev keeps its testbed in TMPDIR, pytest its temporary folders there too:
# inside the build tree.
export TMPDIR="$BUILD/python-tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
REPORT="$TMPDIR/report.txt"

echo "=== python: pytest ($PYTHON) against $LIBRARY and an emulated interface"
status=0
VEXA_LIBRARY="$LIBRARY" VEXA_TEST_INTERFACE=2468 PYTHONPATH="$ROOT/python" PYTHONDONTWRITEBYTECODE=1 \
  umockdev-wrapper "$HOST" --seconds 300 --echo --run-to-end -- \
  "$PYTHON" -m pytest -p no:cacheprovider -ra "$ROOT/python/tests" "$@" </dev/null | tee "$REPORT" || status=1

# The suite's timing case sends 11 22 33; the emulated interface must have
# received them as a control transfer, and full frames on its OUT endpoint.
# (Checked when the whole suite ran: pytest arguments may leave those cases out.)
if [ "$#" -eq 0 ]; then
  grep -q '^timing values (vendor control transfer 0x42/0x03): 11 22 33$' "$REPORT" ||
    { echo "error: the interface did not receive the timing values 11 22 33" >&2; status=1; }
  grep -q '^frame length: 513 bytes' "$REPORT" ||
    { echo "error: the interface did not receive 513-byte frames" >&2; status=1; }
fi
grep -q 'program exit status 0$' "$REPORT" || status=1

# The package as pyproject.toml builds it (setuptools, no download): a wheel
# of pure Python holding every module and the type marker.
echo "=== python: wheel"
rm -rf "$TMPDIR/source" && cp -r "$ROOT/python" "$TMPDIR/source" && mkdir -p "$TMPDIR/wheel"
if wheel="$(cd "$TMPDIR/source" && "$PYTHON" -c \
  'import sys, setuptools.build_meta as b; print(b.build_wheel(sys.argv[1]))' "$TMPDIR/wheel" | tail -n 1)"; then
  echo "$wheel"
  contents="$(cd "$TMPDIR/wheel" && "$PYTHON" -m zipfile -l "$wheel")"
  for module in vexa/__init__.py vexa/_library.py vexa/_types.py vexa/device.py vexa/errors.py vexa/py.typed; do
    grep -q "^$module " <<<"$contents" || { echo "error: the wheel lacks $module" >&2; status=1; }
  done
  [[ "$wheel" == *-py3-none-any.whl ]] || { echo "error: $wheel is not a pure-Python wheel" >&2; status=1; }
else
  echo "error: the wheel does not build" >&2
  status=1
fi
exit "$status"
