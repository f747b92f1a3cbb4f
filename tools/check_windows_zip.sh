#!/usr/bin/env bash
# The Windows zip of a MinGW build, made and checked: CPack's ZIP generator
# packs the install rules' files (VexaLib.dll, its import libraries, vexa.h,
# VexaLTest.exe, the vexa program when built, README, licence, vexa.pc and the
# CMake package); the zip's contents are compared with the expected list, the
# DLL's export table and VexaLib.lib's symbols with lib/vexa.def; the consumer
# test (tests/consumer) is built with MinGW against the unpacked zip (through
# the .dll.a, through pkg-config and through find_package), and a probe
# linked by an MSVC-style linker (lld-link) against VexaLib.lib; each runs
# under Wine against a simulated interface (tests/consumer/wine), as does the
# zip's VexaLTest.exe (tests/wine/vexaltest_run).
# Usage: bash tools/check_windows_zip.sh <build-dir> <toolchain-file>
#   The build folder is a configured and built Windows build (its test
#   helpers included). Wine is set up by the caller as tests/run_all.sh does
#   for its Windows flavours (WINEPREFIX with the simulated winusb.dll in
#   system32, WINEDLLOVERRIDES, a running wineserver and a virtual display);
#   VEXA_WINE names the Wine loader (default: the loader of the zip's
#   architecture, /usr/lib/wine/wine64 or /usr/lib/wine/wine, when present;
#   else wine). VEXA_ZIP_RUNS=0 leaves out the runs under Wine (everything
#   up to them is still made and checked), for a machine that cannot run
#   the zip's programs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:?usage: check_windows_zip.sh <build-dir> <toolchain-file>}" && pwd)"
TOOLCHAIN="${2:?usage: check_windows_zip.sh <build-dir> <toolchain-file>}"
# Debian's /usr/bin/wine wrapper prefers the 32-bit loader whenever it is
# installed: each zip is run by the loader of its architecture, named directly.
WINE="${VEXA_WINE:-wine}"

log() { printf '\n=== zip: %s\n' "$*"; }
fail() { echo "error: $*" >&2; exit 1; }

cpack_value() { sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$BUILD/CPackConfig.cmake"; }
NAME="$(cpack_value CPACK_PACKAGE_FILE_NAME)"
VERSION="$(cpack_value CPACK_PACKAGE_VERSION)"
if [ -z "$NAME" ] || [ -z "$VERSION" ]; then fail "$BUILD/CPackConfig.cmake has no package name or version"; fi
case "$NAME" in
  *-win64)
    TRIPLE=x86_64-w64-mingw32 MACHINE=x64 IMP_PREFIX=__imp_
    if [ -z "${VEXA_WINE:-}" ] && [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; fi ;;
  *-win32)
    TRIPLE=i686-w64-mingw32 MACHINE=x86 IMP_PREFIX=__imp__
    if [ -z "${VEXA_WINE:-}" ] && [ -x /usr/lib/wine/wine ]; then WINE=/usr/lib/wine/wine; fi ;;
  *) fail "unknown architecture in $NAME" ;;
esac
CC="$TRIPLE-gcc"

# --- Make it -------------------------------------------------------------------
log "cpack -G ZIP ($NAME)"
cmake --build "$BUILD" --target vexa_install_inputs >/dev/null
rm -rf "$BUILD/packages"
( cd "$BUILD" && cpack -G ZIP ) || fail "cpack failed"
ZIP="$BUILD/packages/$NAME.zip"
[ -f "$ZIP" ] || fail "$ZIP was not made"

# --- Contents --------------------------------------------------------------------
expected="$BUILD/packages/zip.expected"
sed -e "s|@NAME@|$NAME|g" "$ROOT/packaging/windows/zip.contents" >"$expected"
if grep -q '^vexa: phony' <<<"$(ninja -C "$BUILD" -t targets all 2>/dev/null)"; then
  echo "$NAME/bin/vexa.exe" >>"$expected"
fi
sort -o "$expected" "$expected"
unzip -Z1 "$ZIP" | grep -v '/$' | sort >"$BUILD/packages/zip.found"
diff -u "$expected" "$BUILD/packages/zip.found" || fail "the zip's contents differ from the expected list"
echo "contents as expected:"
unzip -l "$ZIP" | sed 's/^/  /'

UNPACKED="$BUILD/packages/unpacked"
rm -rf "$UNPACKED" && mkdir -p "$UNPACKED"
unzip -q "$ZIP" -d "$UNPACKED"
TREE="$UNPACKED/$NAME"

# --- Exports ---------------------------------------------------------------------
# The names after EXPORTS in lib/vexa.def, exactly.
sed -e 's/;.*//' "$ROOT/lib/vexa.def" | awk '/^EXPORTS/ { on = 1; next } on && NF { print $1 }' |
  sort >"$BUILD/packages/exports.expected"
"$TRIPLE-objdump" -p "$TREE/bin/VexaLib.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF; next } on { on = 0 }' |
  sort >"$BUILD/packages/exports.found"
diff -u "$BUILD/packages/exports.expected" "$BUILD/packages/exports.found" ||
  fail "VexaLib.dll's export table differs from lib/vexa.def (undecorated names)"
echo "VexaLib.dll exports the $(wc -l <"$BUILD/packages/exports.found") names of lib/vexa.def, undecorated"
NM="$(command -v llvm-nm || command -v llvm-nm-14 || echo "$TRIPLE-nm")"
"$NM" "$TREE/lib/VexaLib.lib" 2>/dev/null | awk '{ print $NF }' | grep "^$IMP_PREFIX" |
  sed "s/^$IMP_PREFIX//" | sort -u >"$BUILD/packages/implib.found"
diff -u "$BUILD/packages/exports.expected" "$BUILD/packages/implib.found" ||
  fail "VexaLib.lib does not import exactly the names of lib/vexa.def"
echo "VexaLib.lib imports the same names (${IMP_PREFIX}<name>) from VexaLib.dll"

# --- Consumer builds ---------------------------------------------------------------
OUT="$BUILD/packages/consumer"
rm -rf "$OUT" && mkdir -p "$OUT"
CFLAGS=(-std=c11 -Wall -Wextra -pedantic -Werror)
log "consumer with MinGW: the import library libVexaLib.dll.a"
mkdir -p "$OUT/implib"
"$CC" "${CFLAGS[@]}" -I"$TREE/include" "$ROOT/tests/consumer/vexa_consumer.c" -L"$TREE/lib" -lVexaLib \
  -o "$OUT/implib/vexa_consumer.exe" || fail "the consumer does not build against libVexaLib.dll.a"

log "consumer with MinGW: pkg-config"
mkdir -p "$OUT/pkgconfig"
pc_version="$(PKG_CONFIG_LIBDIR="$TREE/lib/pkgconfig" pkg-config --modversion vexa)" ||
  fail "pkg-config does not find vexa.pc in the zip"
[ "$pc_version" = "$VERSION" ] || fail "vexa.pc says $pc_version, not $VERSION"
read -r -a pc_flags <<<"$(PKG_CONFIG_LIBDIR="$TREE/lib/pkgconfig" pkg-config --cflags --libs vexa)"
echo "flags: ${pc_flags[*]}"
"$CC" "${CFLAGS[@]}" "$ROOT/tests/consumer/vexa_consumer.c" "${pc_flags[@]}" \
  -o "$OUT/pkgconfig/vexa_consumer.exe" || fail "the consumer does not build through pkg-config"

log "consumer with MinGW: find_package(Vexa)"
# The toolchain confines package searches to the MinGW root, so the package
# folder is named directly, as a cross-building user would.
cmake -G Ninja -S "$ROOT/tests/consumer" -B "$OUT/cmake-build" "-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DVexa_DIR=$TREE/lib/cmake/Vexa" >"$OUT/cmake-configure.log" 2>&1 ||
  { cat "$OUT/cmake-configure.log"; fail "the consumer's CMake project does not configure"; }
grep -F "Vexa $VERSION from $TREE/lib/cmake/Vexa" "$OUT/cmake-configure.log"
cmake --build "$OUT/cmake-build" >/dev/null || fail "the consumer does not build through find_package"
mkdir -p "$OUT/cmake"
cp "$OUT/cmake-build/vexa_consumer.exe" "$OUT/cmake/"

# Microsoft's linker format: a probe without any C runtime, compiled by clang
# for the MSVC target and linked by lld-link (link.exe's command line and
# rules) against VexaLib.lib and the system's kernel32. On x86 it is built a
# second time as a program whose own default calling convention is stdcall
# (-mrtd, what /Gz is to Microsoft's compiler): vexa.h names the C convention
# for its calls, so such a program too links against the undecorated names
# and calls them as the DLL expects.
LLD_LINK="$(command -v lld-link || command -v lld-link-14 || true)"
CLANG="$(command -v clang-14 || command -v clang || true)"
PROBES=()
if [ -n "$LLD_LINK" ] && [ -n "$CLANG" ]; then
  # x86: lld-link asks for safe exception-handler tables by default, which
  # MinGW's kernel32 import objects do not declare; the probe has no handlers.
  case "$MACHINE" in
    x64) target=x86_64-pc-windows-msvc PROBES=(msvc) link_extra=() ;;
    x86) target=i686-pc-windows-msvc PROBES=(msvc msvc-stdcall) link_extra=(/safeseh:no) ;;
  esac
  for probe in "${PROBES[@]}"; do
    log "probe ($probe) linked by lld-link against VexaLib.lib"
    mkdir -p "$OUT/$probe"
    convention=()
    if [ "$probe" = msvc-stdcall ]; then convention=(-mrtd); fi
    "$CLANG" --target="$target" "${convention[@]}" -ffreestanding -fno-exceptions -nostdinc++ -O1 -Wall -Werror \
      -I"$TREE/include" -x c++ -c "$ROOT/tests/consumer/msvc_probe.cpp" -o "$OUT/$probe/probe.obj" ||
      fail "the probe ($probe) does not compile"
    "$LLD_LINK" /nologo /machine:"$MACHINE" "${link_extra[@]}" /subsystem:console /entry:ProbeMain /nodefaultlib \
      /out:"$OUT/$probe/vexa_probe.exe" "$OUT/$probe/probe.obj" "$TREE/lib/VexaLib.lib" \
      "/usr/$TRIPLE/lib/libkernel32.a" || fail "lld-link does not link the probe ($probe) against VexaLib.lib"
  done
else
  echo "warning: no clang and lld-link: VexaLib.lib is not linked here" >&2
fi

# --- Runs under Wine ----------------------------------------------------------------
if [ "${VEXA_ZIP_RUNS:-1}" = 0 ]; then
  log "runs under Wine left out (VEXA_ZIP_RUNS=0): the consumer, the probes and VexaLTest.exe are built, not run"
  ls -l "$ZIP"
  exit 0
fi
RUNNER="$BUILD/tests/consumer/vexa_consumer_run.exe"
[ -f "$RUNNER" ] || fail "$RUNNER was not built"
for dir in implib pkgconfig cmake; do
  log "consumer ($dir) under Wine against a simulated interface"
  cp "$TREE/bin/VexaLib.dll" "$OUT/$dir/"  # beside the program, as an application ships it
  if ! "$WINE" "$RUNNER" "$("$WINE" winepath -w "$OUT/$dir/vexa_consumer.exe")" \
       "$("$WINE" winepath -w "$OUT/$dir/interface.log")" </dev/null 2>&1 | tr -d '\r' | tee "$OUT/$dir/run.log"; then
    fail "the consumer ($dir) failed under Wine"
  fi
  grep -q '^PASS' "$OUT/$dir/run.log" || fail "the consumer ($dir) did not pass"
done
for probe in "${PROBES[@]}"; do
  log "lld-link probe ($probe) under Wine"
  cp "$TREE/bin/VexaLib.dll" "$OUT/$probe/"
  probe_status=0
  "$WINE" "$OUT/$probe/vexa_probe.exe" </dev/null || probe_status=$?
  # The probe ends with 100 + the number of checks that held.
  [ "$probe_status" = 103 ] || fail "the probe ($probe) linked against VexaLib.lib ended with $probe_status, not 103"
  echo "the probe ($probe) linked by lld-link against VexaLib.lib called the DLL: 3 of 3 checks held"
done
VEXALTEST_RUN="$BUILD/tests/wine/vexaltest_run.exe"
if [ -f "$VEXALTEST_RUN" ]; then
  log "the zip's VexaLTest.exe against a simulated interface"
  if ! "$WINE" "$VEXALTEST_RUN" "$("$WINE" winepath -w "$TREE/bin/VexaLTest.exe")" "$("$WINE" winepath -w "$OUT/vexaltest")" \
       </dev/null 2>&1 | tr -d '\r' | tee "$OUT/vexaltest.log"; then
    fail "the zip's VexaLTest.exe did not drive the simulated interface"
  fi
fi

log "all checks passed"
ls -l "$ZIP"
