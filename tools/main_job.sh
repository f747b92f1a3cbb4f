#!/usr/bin/env bash
# The main job in one command: VexaLTest sending frames to a simulated
# interface, and what that interface received.
#   wine    (default) builds VexaLib.dll, VexaLTest.exe, the simulated
#           winusb.dll and VexaLTest's driver for Windows; runs VexaLTest.exe
#           under Wine on a virtual display with a simulated interface
#           registered through SetupAPI; clicks it closed and open again,
#           saves a picture of its window, closes it; prints what the
#           interface received (timing values, frame length, count and rate).
#   native  the same on Linux with the terminal VexaLTest (tools/main_job_native.sh).
# Usage: bash tools/main_job.sh [wine|native]
# Environment:
#   VEXA_SKIP_APT=1   do not install packages
#   VEXA_BUILD_DIR    build root (default: <repo>/build); the wine mode builds
#                     in <root>/mainjob-win64 with its own Wine prefix there
#   VEXA_JOBS         parallel build jobs (default: nproc)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=install_packages.sh
source "$ROOT/tools/install_packages.sh"
# shellcheck source=virtual_display.sh
source "$ROOT/tools/virtual_display.sh"
MODE="${1:-wine}"
case "$MODE" in
  wine | native) ;;
  *) echo "usage: bash tools/main_job.sh [wine|native]" >&2; exit 2 ;;
esac

log() { printf '\n=== %s\n' "$*"; }

vexa_install_packages || { echo "error: package installation failed" >&2; exit 1; }
if [ "$MODE" = native ]; then
  exec bash "$ROOT/tools/main_job_native.sh"
fi

BUILD="${VEXA_BUILD_DIR:-$ROOT/build}/mainjob-win64"
OUT="$BUILD/vexaltest-run"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

log "build for Windows in $BUILD"
cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-mingw64.cmake"
cmake --build "$BUILD" -j "$JOBS" --target VexaLib VexaLTest simwinusb vexaltest_run

# Debian's /usr/bin/wine wrapper (and so winepath) prefers a 32-bit loader;
# the 64-bit one is used directly when present, for winepath too.
WINE=wine
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
  if [ -x "$candidate" ]; then WINE="$candidate"; break; fi
done
export WINEPREFIX="$BUILD/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono/Gecko prompts; the simulated winusb.dll instead of Wine's own.
export WINEDLLOVERRIDES="mscoree,mshtml=;winusb=n"
unset DISPLAY WAYLAND_DISPLAY

# shellcheck disable=SC2317  # called by the trap
cleanup() {
  wineserver -k 2>/dev/null || true
  vexa_stop_xvfb
}
trap cleanup EXIT

# A virtual display of the job's own.
mkdir -p "$OUT"
vexa_start_xvfb "$BUILD/xvfb-display"

log "Wine prefix $WINEPREFIX, display $DISPLAY"
wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Without the 32-bit half of Wine the first start reports an error for the
  # 32-bit programs it cannot set up; the 64-bit prefix is complete anyway.
  "$WINE" wineboot -i </dev/null || true
fi
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "error: Wine prefix not created" >&2; exit 1; }
cp -f "$BUILD/tests/wine/simwinusb/winusb.dll" "$WINEPREFIX/drive_c/windows/system32/winusb.dll"
wineserver -p
# With no window manager on the virtual display, Wine waits 2 s for one
# whenever it hides a window it leaves to the manager, and draws no frame for
# such a window; windows it manages itself have their frame in the picture.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null

log "VexaLTest.exe with a simulated interface"
status=0
"$WINE" "$BUILD/tests/wine/vexaltest_run.exe" "$("$WINE" winepath -w "$BUILD/VexaLTest.exe")" "$("$WINE" winepath -w "$OUT")" \
  </dev/null | tr -d '\r' || status=$?

log "output"
echo "Picture of the window:  $OUT/vexaltest.bmp"
echo "What the interface got: $OUT/interface.log (one line per transfer)"
echo "This summary:           $OUT/summary.txt"
exit "$status"
