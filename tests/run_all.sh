#!/usr/bin/env bash
# shellcheck disable=SC2317  # flavour functions are called indirectly
# Builds VexaLib and runs its tests in every flavour:
#   native  RelWithDebInfo build, all suites; then the Python package's suite
#           against that build's library and an emulated interface
#           (tools/python_tests.sh)
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer (with LeakSanitizer), all suites
#   tsan    ThreadSanitizer, the suites labelled "threaded"
#   win64   MinGW-w64 x64 cross-build, all suites run under 64-bit Wine; then
#           the Windows zip made by CPack and checked (tools/check_windows_zip.sh)
#   win32   the same for Windows x86: i686 MinGW-w64 build, all suites under
#           32-bit Wine (wine32 of the i386 architecture), the x86 zip checked
#   clang   clang 14 build of lib/ and the vexa program, lock annotations checked
#           (-Wthread-safety -Werror), then tools/lint.sh over that build when the
#           script exists (static checks, and the documentation against the program)
#   fuzz    clang 14 build of the libFuzzer targets (tests/fuzz) with ASan+UBSan,
#           each run for a few seconds over its seed corpus; any crash fails
#   packages  build for /usr, `cmake --install`, Debian packages by CPack, their
#           contents and dependencies checked, installed with dpkg into a
#           scratch root; the consumer test (tests/consumer) built against each
#           installed tree (pkg-config and find_package) and run against an
#           emulated interface (tools/check_packages.sh)
# Usage: bash tests/run_all.sh [flavour...]     (default: all eight)
# Environment:
#   VEXA_SKIP_APT=1     do not install packages
#   VEXA_BUILD_DIR      build root (default: <repo>/build)
#   VEXA_JOBS           parallel build jobs (default: nproc)
#   VEXA_TEST_JOBS      parallel test cases (default: VEXA_JOBS + 3: the scripted
#                       cases mostly wait on real time, and three more keep the
#                       processors busy beside them; ThreadSanitizer's runs VEXA_JOBS)
#   VEXA_CMAKE_ARGS     extra arguments for every configure step
#   VEXA_FUZZ_SECONDS   seconds each fuzz target runs in the fuzz flavour (default: 5)
#   VEXA_REQUIRE_RUN=1  a Windows flavour whose Wine cannot run on this machine
#                       (result NOT-RUN: built and checked without Wine, no
#                       suite run) fails the run; by default it is reported
#                       as NOT-RUN with its reason and does not
# Every flavour runs even if an earlier one failed; the exit status is non-zero
# if any failed.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../tools/install_packages.sh
source "$ROOT/tools/install_packages.sh"
# shellcheck source=../tools/virtual_display.sh
source "$ROOT/tools/virtual_display.sh"
BUILD="${VEXA_BUILD_DIR:-$ROOT/build}"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
TEST_JOBS="${VEXA_TEST_JOBS:-$((JOBS + 3))}"
read -r -a EXTRA_CMAKE_ARGS <<< "${VEXA_CMAKE_ARGS:-}"
if [ "$#" -gt 0 ]; then FLAVOURS=("$@"); else FLAVOURS=(native asan tsan win64 win32 clang fuzz packages); fi

log() { printf '\n=== %s\n' "$*"; }

# Every flavour builds with the project's warnings as errors (VEXA_WERROR);
# VEXA_CMAKE_ARGS comes last and can turn that off.
configure_and_build() {  # <flavour> <cmake args...>
  local name="$1"; shift
  log "$name: configure"
  cmake -G Ninja -S "$ROOT" -B "$BUILD/$name" -DVEXA_WERROR=ON "$@" "${EXTRA_CMAKE_ARGS[@]}" || return 1
  log "$name: build${BUILD_TARGET:+ ($BUILD_TARGET)}"
  cmake --build "$BUILD/$name" -j "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"} || return 1
}

run_ctest() {  # <flavour> <ctest args...>
  local name="$1"; shift
  log "$name: test"
  # stdin from /dev/null: tests never read a terminal (CI has none).
  ctest --test-dir "$BUILD/$name" --output-on-failure --no-tests=error -j "$TEST_JOBS" "$@" </dev/null
}

# The test cases' own code at -O0 in every build with suites (the library, the
# simulated devices and the test hosts keep the build's flags): optimising the
# cases' expanded assertions took most of each build's time and gains them
# nothing.
TEST_CODE=(-DVEXA_TEST_CODE_FLAGS=-O0)

# Debug information as line tables only (-g1): a failure's stack trace still
# names every file and line (the sanitizers' reports, gdb, Wine's), and the
# builds take about a quarter less time than with full debug information.
LINE_TABLES=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

flavour_native() {
  configure_and_build native -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" "${TEST_CODE[@]}" || return 1
  local status=0
  run_ctest native || status=1
  log "native: Python package"
  bash "$ROOT/tools/python_tests.sh" "$BUILD/native" || status=1
  return "$status"
}

# Sanitizer builds keep assertions on (Debug) at -O1 so that timing-sensitive
# tests still run at a reasonable speed.
SAN_BUILD=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1")

flavour_asan() {
  configure_and_build asan "${SAN_BUILD[@]}" "${TEST_CODE[@]}" -DVEXA_SANITIZE=address -DVEXA_BUILD_BENCH=OFF || return 1
  # LeakSanitizer works here as root (checked: a deliberate leak is reported).
  export ASAN_OPTIONS=detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest asan
}

flavour_tsan() {
  # Only the suites it runs.
  BUILD_TARGET=vexa_threaded_suites configure_and_build tsan "${SAN_BUILD[@]}" "${TEST_CODE[@]}" \
    -DVEXA_SANITIZE=thread -DVEXA_BUILD_BENCH=OFF || return 1
  export TSAN_OPTIONS=second_deadlock_stack=1:halt_on_error=0
  # ThreadSanitizer (GCC 12) aborts with "unexpected memory mapping" on
  # kernels with high mmap randomisation (vm.mmap_rnd_bits > 28). Running
  # without address randomisation avoids that whatever the kernel's setting;
  # where setarch is not permitted the tests run as they are.
  local prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    prefix=(setarch "$(uname -m)" -R)
  fi
  log "tsan: test (label 'threaded')"
  "${prefix[@]}" ctest --test-dir "$BUILD/tsan" --output-on-failure --no-tests=error \
    -j "$JOBS" -L threaded </dev/null
}

# The library and the vexa program (no tests, no benchmarks) built by clang,
# whose thread-safety analysis proves the lock annotations; the lint script
# then works from this build's compile_commands.json, and checks the
# documentation against this build's vexa program.
flavour_clang() {
  log "clang: configure"
  cmake -G Ninja -S "$ROOT" -B "$BUILD/clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVEXA_THREAD_SAFETY=ON -DVEXA_WERROR=ON \
    -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF "${EXTRA_CMAKE_ARGS[@]}" || return 1
  log "clang: build (vexacore, VexaLib, vexa)"
  cmake --build "$BUILD/clang" -j "$JOBS" --target vexacore VexaLib vexa || return 1
  if [ -f "$ROOT/tools/lint.sh" ]; then
    log "clang: lint"
    bash "$ROOT/tools/lint.sh" "$BUILD/clang" || return 1
  fi
}

# The fuzz targets and what they link (the core library, no suites), with
# coverage feedback and ASan+UBSan; CTest runs each for VEXA_FUZZ_SECONDS
# (default 5) over its seed corpus, inputs that once failed included, and a
# crash, sanitizer report or failed check fails the flavour. Inputs found go
# to build/fuzz/fuzz-corpus, failing ones to build/fuzz/fuzz-artifacts.
flavour_fuzz() {
  log "fuzz: configure"
  cmake -G Ninja -S "$ROOT" -B "$BUILD/fuzz" "${SAN_BUILD[@]}" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVEXA_FUZZ=ON -DVEXA_WERROR=ON \
    -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF "-DVEXA_FUZZ_SECONDS=${VEXA_FUZZ_SECONDS:-5}" \
    "${EXTRA_CMAKE_ARGS[@]}" || return 1
  log "fuzz: build (fuzz targets)"
  cmake --build "$BUILD/fuzz" -j "$JOBS" --target vexa_fuzzers || return 1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest fuzz -L fuzz
}

flavour_packages() {
  bash "$ROOT/tools/check_packages.sh" "$BUILD/packages"
}

# --- Wine ---------------------------------------------------------------------
# Each Windows flavour runs its suites in a Wine prefix, a wineserver and a
# virtual display of its own (in its build folder), with the loader and server
# of its architecture named explicitly: with both halves of Debian's Wine
# installed, /usr/bin/wine starts the 32-bit loader and /usr/bin/wineserver
# the 64-bit server, whatever the prefix.
#   win64: a 64-bit prefix, /usr/lib/wine/wine64 + wineserver64
#   win32: a pure 32-bit prefix (WINEARCH=win32: smaller and quicker to make
#          than a 64-bit one with its 32-bit half), /usr/lib/wine/wine +
#          wineserver32
wine_first() {  # <candidate...>: the first executable file or command found
  local c
  for c in "$@"; do
    if [ -x "$c" ]; then echo "$c"; return 0; fi
    if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return 0; fi
  done
  return 1
}

wine_tools() {  # <flavour: win64|win32>: sets WINEARCH, VEXA_WINE and WINESERVER
  case "$1" in
    win64)
      export WINEARCH=win64
      VEXA_WINE="$(wine_first /usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine64 wine)" || return 1
      WINESERVER="$(wine_first /usr/lib/wine/wineserver64 /usr/lib64/wine/wineserver wineserver)" || return 1 ;;
    win32)
      # Only a 32-bit loader: /usr/bin/wine without one falls back to the
      # 64-bit loader, which runs no 32-bit program. None found: VEXA_WINE
      # names the missing loader, which then does not run.
      export WINEARCH=win32
      VEXA_WINE="$(wine_first /usr/lib/wine/wine /usr/lib32/wine/wine)" || VEXA_WINE=/usr/lib/wine/wine
      WINESERVER="$(wine_first /usr/lib/wine/wineserver32 /usr/lib32/wine/wineserver wineserver)" || return 1 ;;
    *) echo "error: no Wine set-up for $1" >&2; return 1 ;;
  esac
}

wine_start() {  # <flavour: win64|win32>
  local name="$1"
  wine_tools "$name" || return 1
  # VEXA_WINE: the loader of this script and tools/check_windows_zip.sh.
  # WINELOADER and WINESERVER: what Wine itself starts (processes started by
  # Windows programs, the server when none runs).
  export VEXA_WINE WINESERVER WINELOADER="$VEXA_WINE"
  export WINEPREFIX="$BUILD/$name/wineprefix"
  export WINEDEBUG=-all
  # No Mono/Gecko install prompts: nothing here uses .NET or HTML. winusb=n:
  # the simulated winusb.dll installed below is loaded instead of Wine's own
  # (entries are separated by ';').
  export WINEDLLOVERRIDES="mscoree,mshtml=;winusb=n"
  # VexaLTest's suite opens windows: they go to a virtual display of this
  # run's own, never to the user's.
  unset DISPLAY WAYLAND_DISPLAY
  vexa_start_xvfb "$BUILD/$name/xvfb-display" || return 1
  log "$name: virtual display $DISPLAY, loader $VEXA_WINE, server $WINESERVER"
  "$WINESERVER" -k 2>/dev/null || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "$name: creating Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$VEXA_WINE" wineboot -i </dev/null || return 1
  fi
  "$WINESERVER" -w
  # The Wine suites' simulated USB library (tests/wine/simwinusb) goes where
  # the product's binding looks for winusb.dll: the system directory only
  # (system32 in either prefix: a 32-bit prefix has no other).
  local simwinusb="$BUILD/$name/tests/wine/simwinusb/winusb.dll"
  if [ -f "$simwinusb" ]; then
    cp -f "$simwinusb" "$WINEPREFIX/drive_c/windows/system32/winusb.dll" || return 1
  fi
  # One persistent server plus a first throw-away process: otherwise every
  # test pays the server start and prefix update (~3 s each).
  "$WINESERVER" -p || return 1
  "$VEXA_WINE" cmd /c exit </dev/null || return 1
  # With no window manager on the virtual display, Wine waits 2 s for one
  # whenever it hides a window it leaves to the manager; windows it manages
  # itself close at once.
  "$VEXA_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null || return 1
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -n "${WINESERVER:-}" ] && "$WINESERVER" -k 2>/dev/null
  # The display goes after the programs that used it.
  vexa_stop_xvfb
  return 0
}

# One Windows flavour: the MinGW build of its architecture, the whole CTest
# suite under Wine, then the Windows zip made from that build and checked
# under the same Wine.
windows_flavour() {  # <flavour> <toolchain file>
  local name="$1" toolchain="$2" start=$SECONDS status=0 why
  wine_tools "$name" || return 1
  # A machine whose kernel runs no 32-bit programs (no IA-32 emulation, as in
  # some virtual machines) cannot start the 32-bit Wine at all. Then only
  # what the zip holds is built, the zip is made and checked as far as that
  # needs no Wine (contents, export table, import libraries, the consumer and
  # probes built against it), and the flavour ends as NOT-RUN (it leaves the
  # reason in $BUILD/<flavour>.not-run). That is the machine's limit, not a
  # fault of the build: it fails the test command only with VEXA_REQUIRE_RUN=1.
  if ! why="$("$VEXA_WINE" --version 2>&1)"; then
    why="the Wine loader $VEXA_WINE does not run here: $(printf '%s' "$why" | tail -n 1)"
    if [ "$name" = win32 ] && ! vexa_runs_i386; then
      why="this machine's kernel runs no 32-bit x86 programs (Exec format error), so 32-bit Wine cannot run; $why"
    fi
    log "$name: $why"
    log "$name: configure"
    cmake -G Ninja -S "$ROOT" -B "$BUILD/$name" -DVEXA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "${EXTRA_CMAKE_ARGS[@]}" || return 1
    log "$name: build (what the zip holds)"
    cmake --build "$BUILD/$name" -j "$JOBS" --target vexa_install_inputs || return 1
    log "$name: build took $((SECONDS - start)) s"
    log "$name: NOT RUN: no suite runs; the zip is checked without Wine"
    VEXA_ZIP_RUNS=0 bash "$ROOT/tools/check_windows_zip.sh" "$BUILD/$name" "$toolchain" || return 1
    echo "$why" >"$BUILD/$name.not-run"
    return 0
  fi
  configure_and_build "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" "${TEST_CODE[@]}" \
    "-DCMAKE_TOOLCHAIN_FILE=$toolchain" || return 1
  log "$name: build took $((SECONDS - start)) s"
  trap wine_stop EXIT
  start=$SECONDS
  wine_start "$name" || return 1
  log "$name: Wine set-up took $((SECONDS - start)) s"
  start=$SECONDS
  run_ctest "$name" || status=1
  log "$name: tests took $((SECONDS - start)) s"
  start=$SECONDS
  log "$name: zip"
  bash "$ROOT/tools/check_windows_zip.sh" "$BUILD/$name" "$toolchain" || status=1
  log "$name: zip checks took $((SECONDS - start)) s"
  return "$status"
}

flavour_win64() {
  windows_flavour win64 "$ROOT/cmake/toolchain-mingw64.cmake"
}

# The x86 build runs everything the x64 one does, under 32-bit Wine. Only the
# case with a hundred interfaces at once runs smaller here: its size tests
# the worker's split wait and the SetupAPI snapshots, which are the same code
# on both architectures, and at full size it takes two minutes alone (it runs
# serially); the waits beyond 63 handles are still tested on x86 by the OS
# layer's suite.
flavour_win32() {
  export VEXA_E2E_MANY_PER_CLASS=20
  windows_flavour win32 "$ROOT/cmake/toolchain-mingw32.cmake"
}

# --- Main -----------------------------------------------------------------------
vexa_install_packages || { echo "error: package installation failed" >&2; exit 1; }
mkdir -p "$BUILD"

declare -A RESULT TIME
status=0
for f in "${FLAVOURS[@]}"; do
  if ! declare -F "flavour_$f" >/dev/null; then
    echo "error: unknown flavour '$f' (native asan tsan win64 win32 clang fuzz packages)" >&2
    exit 2
  fi
  start=$SECONDS
  rm -f "$BUILD/$f.not-run"
  # Each flavour runs in its own subshell: its environment and traps stay there.
  if ( "flavour_$f" ); then
    if [ -f "$BUILD/$f.not-run" ]; then
      RESULT[$f]=NOT-RUN
      if [ "${VEXA_REQUIRE_RUN:-0}" = 1 ]; then status=1; fi
    else
      RESULT[$f]=pass
    fi
  else
    RESULT[$f]=FAIL; status=1
  fi
  TIME[$f]=$((SECONDS - start))
  log "$f: ${RESULT[$f]} (${TIME[$f]} s)"
done

line="flavours:"
for f in "${FLAVOURS[@]}"; do line+=" $f=${RESULT[$f]}(${TIME[$f]}s)"; done
printf '\n%s total=%ss\n' "$line" "$SECONDS"
for f in "${FLAVOURS[@]}"; do
  if [ "${RESULT[$f]}" = NOT-RUN ]; then printf '%s NOT-RUN: %s\n' "$f" "$(cat "$BUILD/$f.not-run")"; fi
done
exit "$status"
