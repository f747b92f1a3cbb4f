#!/usr/bin/env bash
# The packages flavour of the test command: builds VexaLib for /usr, installs
# it with `cmake --install` into a folder of its own, makes the Debian packages
# with CPack, checks their contents and control data, installs them with dpkg
# into a scratch root, and builds and runs the consumer test (tests/consumer)
# against each installed tree: once through pkg-config, once through
# find_package(Vexa), each run against an emulated USB interface (a umockdev
# testbed served by tests/umockdev's simulated interface, as in
# tools/main_job_native.sh), so the real libusb and libudev code runs; lintian
# checks every package, the installed Python package is imported and used
# against the emulated interface, and systemd rates the bridge's installed
# service.
# Usage: bash tools/check_packages.sh [build-dir]
#   build-dir defaults to ${VEXA_BUILD_DIR:-<repo>/build}/packages
# Environment: VEXA_JOBS, VEXA_CMAKE_ARGS as for tests/run_all.sh. Needs the
# packages of tools/install_packages.sh (dpkg-dev for dpkg-shlibdeps and
# dpkg-architecture, file for CPack's look at the binaries, lintian, umockdev,
# pkg-config, python3; systemd for systemd-analyze when vexa has the bridge).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${VEXA_BUILD_DIR:-$ROOT/build}/packages}"
mkdir -p "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
read -r -a EXTRA_CMAKE_ARGS <<< "${VEXA_CMAKE_ARGS:-}"

log() { printf '\n=== packages: %s\n' "$*"; }
fail() { echo "error: $*" >&2; exit 1; }

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-architecture pkg-config umockdev-wrapper readelf file lintian python3; do
  command -v "$tool" >/dev/null || fail "$tool not found (see tools/install_packages.sh)"
done

# --- Build ---------------------------------------------------------------------
# Tests stay on: the emulated interface's host lives in tests/umockdev. Only
# what the install rules take and that host are built.
log "configure $BUILD"
# The packages' files are stripped (CPack), so the build's debug information
# is line tables only, as in the builds with suites: the same code, built
# sooner.
cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DVEXA_WERROR=ON -DVEXA_BUILD_BENCH=OFF "${EXTRA_CMAKE_ARGS[@]}" >"$BUILD.configure.log" 2>&1 ||
  { cat "$BUILD.configure.log"; fail "configure failed"; }
log "build (installed files, emulated interface host)"
cmake --build "$BUILD" -j "$JOBS" --target vexa_install_inputs vexa_emulated_host
# The host the vexa program's tests run it under, when the build has the program.
if grep -q '^vexa_cli_host: phony' <<<"$(ninja -C "$BUILD" -t targets all 2>/dev/null)"; then
  cmake --build "$BUILD" -j "$JOBS" --target vexa_cli_host
fi

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
VERSION="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")"
SOVERSION="${VERSION%%.*}"
LIBDIR="$(cache CMAKE_INSTALL_LIBDIR)"
UDEVRULESDIR="$(cache VEXA_INSTALL_UDEVRULESDIR)"
PYTHONDIR="$(cache VEXA_INSTALL_PYTHONDIR)"
MULTIARCH="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
HOST="$BUILD/tests/umockdev/vexa_emulated_host"
[ -x "$HOST" ] || fail "$HOST was not built (umockdev missing?)"
if [ -z "$VERSION" ] || [ -z "$LIBDIR" ] || [ -z "$UDEVRULESDIR" ] || [ -z "$PYTHONDIR" ]; then
  fail "version or install folders unknown"
fi
echo "version $VERSION (SONAME libvexa.so.$SOVERSION), libdir $LIBDIR, udev rules $UDEVRULESDIR"
[ "$LIBDIR" = "lib/$MULTIARCH" ] || fail "library folder $LIBDIR is not Debian's lib/$MULTIARCH"
# The same folder whatever the build machine has installed (with udev or not).
[ "$UDEVRULESDIR" = /lib/udev/rules.d ] || fail "udev rules folder $UDEVRULESDIR is not Debian 12's /lib/udev/rules.d"
HAS_TOOLS=0
if grep -q '^set(CPACK_COMPONENTS_ALL ".*Tools' "$BUILD/CPackConfig.cmake"; then HAS_TOOLS=1; fi
# The bridge's service and configuration are packaged when vexa has the bridge.
HAS_BRIDGE=0
if grep -q '^set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ' "$BUILD/CPackConfig.cmake"; then HAS_BRIDGE=1; fi

# The contents a tree must have, from packaging/debian/<package>.contents.
expected_contents() {  # <package> [prefix-path]: lines "./path" or "./path -> target"
  local udev="$UDEVRULESDIR"
  case "$udev" in /*) udev="${udev#/}" ;; *) udev="usr/$udev" ;; esac
  sed -e "s|@LIBDIR@|$LIBDIR|g" -e "s|@UDEVRULESDIR@|$udev|g" -e "s|@VERSION@|$VERSION|g" \
      -e "s|@SOVERSION@|$SOVERSION|g" -e "s|@PYTHONDIR@|$PYTHONDIR|g" "$ROOT/packaging/debian/$1.contents" |
    if [ "$HAS_BRIDGE" = 1 ]; then sed 's|^@BRIDGE@||'; else grep -v '^@BRIDGE@' || true; fi
}

# Files and links of a package (directories left out), as "./path [-> target]".
deb_contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort
}

compare_lists() {  # <what> <expected-file> <actual-file>
  if ! diff -u "$2" "$3"; then
    fail "$1: contents differ from the expected list (- expected, + found)"
  fi
  echo "$1: contents as expected ($(wc -l <"$3") files and links)"
}

# --- Consumer test --------------------------------------------------------------
# Builds tests/consumer against the tree under <prefix> (pkg-config, then
# find_package) and runs each build against the emulated interface.
run_consumer() {  # <name> <prefix> <libdir-abs>
  local name="$1" prefix="$2" libdir="$3" out="$BUILD/consumer/$1"
  rm -rf "$out" && mkdir -p "$out"
  log "$name: consumer through pkg-config"
  local pc_version cflags libs
  export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
  pc_version="$(pkg-config --modversion vexa)" || fail "pkg-config does not find vexa in $PKG_CONFIG_LIBDIR"
  [ "$pc_version" = "$VERSION" ] || fail "vexa.pc says version $pc_version, not $VERSION"
  cflags="$(pkg-config --cflags vexa)"
  libs="$(pkg-config --libs vexa)"
  unset PKG_CONFIG_LIBDIR
  echo "cflags: $cflags"
  echo "libs:   $libs"
  # The relocatable vexa.pc points into the tree it was found in.
  [[ "$cflags" == *"$prefix"* ]] || fail "vexa.pc's include folder is not under $prefix"
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Wextra -pedantic -Werror $cflags "$ROOT/tests/consumer/vexa_consumer.c" $libs \
    -o "$out/vexa_consumer_pc" || fail "the consumer does not build through pkg-config"

  log "$name: consumer through find_package(Vexa)"
  cmake -G Ninja -S "$ROOT/tests/consumer" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/cmake-configure.log" 2>&1 ||
    { cat "$out/cmake-configure.log"; fail "the consumer's CMake project does not configure"; }
  grep -F "Vexa $VERSION from $libdir/cmake/Vexa" "$out/cmake-configure.log" ||
    { cat "$out/cmake-configure.log"; fail "find_package(Vexa) did not find the package under $libdir"; }
  cmake --build "$out/cmake" || fail "the consumer does not build through find_package"

  local exe
  for exe in "$out/vexa_consumer_pc" "$out/cmake/vexa_consumer"; do
    local resolved
    resolved="$(LD_LIBRARY_PATH="$libdir" ldd "$exe" | awk '/libvexa\.so/ { print $3 }')"
    [ "$resolved" = "$libdir/libvexa.so.$SOVERSION" ] ||
      fail "$exe loads libvexa from '$resolved', not from $libdir"
    log "$name: $(basename "$(dirname "$exe")")/$(basename "$exe") against the emulated interface"
    local tmp="$out/tmp" log_file="$exe.log"
    mkdir -p "$tmp"
    if ! TMPDIR="$tmp" umockdev-wrapper "$HOST" --seconds 3 -- \
         env LD_LIBRARY_PATH="$libdir" "$exe" 2468 </dev/null >"$log_file" 2>&1; then
      cat "$log_file"
      fail "the consumer failed against the emulated interface"
    fi
    cat "$log_file"
    grep -q '^PASS' "$log_file" || fail "the consumer did not pass"
    grep -q "^frames on OUT endpoint 0x02: 25$" "$log_file" || fail "the interface did not receive the 25 frames"
    grep -q '^frame length: 513 bytes' "$log_file" || fail "the interface did not receive 513-byte frames"
  done
}

# --- cmake --install into a folder of its own (DESTDIR) ------------------------------
# DESTDIR, not another prefix: files with absolute folders (/etc/vexa, udev's
# rules folder) then land in the folder too, never on this machine.
STAGE="$BUILD/install-tree"
log "DESTDIR=$STAGE cmake --install"
rm -rf "$STAGE"
DESTDIR="$STAGE" cmake --install "$BUILD" >/dev/null
{ for p in libvexa1 libvexa-dev python3-vexa; do expected_contents "$p"; done
  if [ "$HAS_TOOLS" = 1 ]; then expected_contents vexa-tools; fi; } | sort >"$BUILD/install-tree.expected"
( cd "$STAGE" && find . ! -type d -printf '%p\n' | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
  done | sort ) >"$BUILD/install-tree.found"
compare_lists "cmake --install" "$BUILD/install-tree.expected" "$BUILD/install-tree.found"
SO="$STAGE/usr/$LIBDIR/libvexa.so.$VERSION"
DYNAMIC="$(readelf -d "$SO")"
grep -q "Library soname: \[libvexa.so.$SOVERSION\]" <<<"$DYNAMIC" || fail "SONAME is not libvexa.so.$SOVERSION"
grep -q 'NODELETE' <<<"$DYNAMIC" || fail "libvexa.so lost -z nodelete"
echo "SONAME libvexa.so.$SOVERSION, flag NODELETE"
run_consumer install-tree "$STAGE/usr" "$STAGE/usr/$LIBDIR"

# --- Debian packages ------------------------------------------------------------------
log "cpack -G DEB"
rm -rf "$BUILD/packages"
( cd "$BUILD" && cpack -G DEB ) || fail "cpack failed"
DEBS="$BUILD/packages"
ARCH="$(dpkg-architecture -qDEB_HOST_ARCH)"
PACKAGES=(libvexa1 libvexa-dev python3-vexa)
if [ "$HAS_TOOLS" = 1 ]; then PACKAGES+=(vexa-tools); fi
deb_of() {  # <package>: its file; the Python package is of architecture "all"
  case "$1" in python3-*) echo "$DEBS/${1}_${VERSION}_all.deb" ;; *) echo "$DEBS/${1}_${VERSION}_${ARCH}.deb" ;; esac
}
for p in "${PACKAGES[@]}"; do
  deb="$(deb_of "$p")"
  [ -f "$deb" ] || fail "$deb was not made"
  expected_contents "$p" | sort >"$DEBS/$p.expected"
  deb_contents "$deb" >"$DEBS/$p.found"
  compare_lists "$p" "$DEBS/$p.expected" "$DEBS/$p.found"
  echo "$p: $(stat -c %s "$deb") bytes; control:"
  dpkg-deb -f "$deb" | sed 's/^/  /'
done
if [ "$HAS_TOOLS" = 0 ]; then
  [ ! -e "$DEBS/vexa-tools_${VERSION}_${ARCH}.deb" ] || fail "vexa-tools made without the vexa program"
  echo "vexa-tools: not made (the build has no vexa program)"
fi

field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
# dpkg-shlibdeps found the library's own dependencies.
for dep in libc6 libstdc++6 libusb-1.0-0 libudev1; do
  grep -q "\b$dep\b" <<<"$(field libvexa1 Depends)" || fail "libvexa1 does not depend on $dep"
done
grep -qF "libvexa1 (= $VERSION)" <<<"$(field libvexa-dev Depends)" || fail "libvexa-dev does not depend on libvexa1 (= $VERSION)"
if [ "$HAS_TOOLS" = 1 ]; then
  grep -qF "libvexa1 (" <<<"$(field vexa-tools Depends)" || fail "vexa-tools does not depend on libvexa1"
fi
for dep in "libvexa1 (>= $VERSION)" "python3:any"; do
  grep -qF "$dep" <<<"$(field python3-vexa Depends)" || fail "python3-vexa does not depend on $dep"
done
[ "$(field python3-vexa Architecture)" = all ] || fail "python3-vexa is not of architecture all"
shlibs="$(dpkg-deb --ctrl-tarfile "$(deb_of libvexa1)" | tar -xO ./shlibs)"
[ "$shlibs" = "libvexa $SOVERSION libvexa1 (>= $VERSION)" ] || fail "libvexa1's shlibs file reads '$shlibs'"
echo "dependencies as expected; shlibs: $shlibs"
# The loader's cache is refreshed by dpkg's trigger, not by maintainer scripts.
control_files="$(dpkg-deb --ctrl-tarfile "$(deb_of libvexa1)" | tar -t)"
grep -qx './triggers' <<<"$control_files" || fail "libvexa1 has no triggers file"
triggers="$(dpkg-deb --ctrl-tarfile "$(deb_of libvexa1)" | tar -xO ./triggers)"
[ "$triggers" = "activate-noawait ldconfig" ] || fail "libvexa1's triggers file reads '$triggers'"
if grep -qE '^\./(postinst|postrm)$' <<<"$control_files"; then fail "libvexa1 has maintainer scripts"; fi

# --- lintian ---------------------------------------------------------------------------
# Debian's package checker: no error and no warning on any package.
log "lintian"
debs=()
for p in "${PACKAGES[@]}"; do debs+=("$(deb_of "$p")"); done
if ! lintian --allow-root --fail-on error,warning --display-level '>=warning' "${debs[@]}"; then
  fail "lintian reports errors or warnings (above)"
fi
echo "lintian: no error, no warning on ${PACKAGES[*]}"

# --- Install into a scratch root ---------------------------------------------------
# dpkg --root: a dpkg database of its own under the scratch root. It holds the
# host's records of the packages ours depend on (libc6, libusb, ...), so dpkg
# checks the dependencies for real without the scratch root holding a whole
# system. Maintainer scripts run outside a chroot (there is no shell in the
# scratch root), with an ldconfig of our own first in PATH: libvexa1's ldconfig
# trigger runs it, and it must not touch the host's cache.
SCRATCH="$DEBS/root"
log "dpkg --root $SCRATCH"
rm -rf "$SCRATCH"
ADMIN="$SCRATCH/var/lib/dpkg"
mkdir -p "$ADMIN/info" "$ADMIN/updates" "$ADMIN/triggers" "$DEBS/bin"
: >"$ADMIN/available"
: >"$ADMIN/status"
for p in "${PACKAGES[@]}"; do
  field "$p" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//'
done | awk 'NF' | sort -u | while read -r dep; do
  case "$dep" in libvexa*|vexa-*|python3-vexa) continue ;; esac
  dep="${dep%:any}"
  # The host's instance of our architecture: with another architecture added
  # (i386, for the 32-bit Wine) a library such as libc6 is installed twice and
  # its bare name is ambiguous. Packages of architecture "all" answer only to
  # the bare name.
  if dpkg-query -s "$dep:$ARCH" >/dev/null 2>&1; then dep="$dep:$ARCH"; fi
  dpkg-query -s "$dep" >>"$ADMIN/status" || fail "$dep is not installed on this machine"
  echo >>"$ADMIN/status"
  # Their files are not in the scratch root: empty file lists.
  name="$(dpkg-query -W -f '${binary:Package}' "$dep")"
  : >"$ADMIN/info/$name.list"
  : >"$ADMIN/info/$name.md5sums"
done
cat >"$DEBS/bin/ldconfig" <<EOF
#!/bin/sh
echo "ldconfig \$*" >>"$DEBS/ldconfig.calls"
EOF
chmod +x "$DEBS/bin/ldconfig"
rm -f "$DEBS/ldconfig.calls"
# The ldconfig trigger's interested package, as on a Debian system: libc-bin
# (its record from the host), whose postinst, called "triggered ldconfig", runs
# ldconfig. Here that postinst is a stand-in calling the ldconfig above.
dpkg-query -s libc-bin >>"$ADMIN/status" || fail "libc-bin is not installed on this machine"
echo >>"$ADMIN/status"
: >"$ADMIN/info/libc-bin.list"
: >"$ADMIN/info/libc-bin.md5sums"
printf 'interest-await ldconfig\n' >"$ADMIN/info/libc-bin.triggers"
printf '#!/bin/sh\n[ "$1" = triggered ] && ldconfig\nexit 0\n' >"$ADMIN/info/libc-bin.postinst"
chmod +x "$ADMIN/info/libc-bin.postinst"
echo libc-bin >"$ADMIN/triggers/ldconfig"
DPKG=(dpkg --root="$SCRATCH" --force-script-chrootless --force-not-root)
PATH="$DEBS/bin:$PATH" "${DPKG[@]}" -i "${debs[@]}" || fail "dpkg -i failed"
for p in "${PACKAGES[@]}"; do
  state="$("${DPKG[@]}" -s "$p" 2>/dev/null | sed -n 's/^Status: //p')"
  [ "$state" = "install ok installed" ] || fail "$p is '$state' in the scratch root, not installed"
done
[ -s "$DEBS/ldconfig.calls" ] || fail "dpkg's ldconfig trigger did not run ldconfig"
audit="$("${DPKG[@]}" --audit 2>&1)"
[ -z "$audit" ] || { echo "$audit"; fail "dpkg --audit reports problems"; }
echo "installed: ${PACKAGES[*]} (dpkg --audit clean; the trigger ran ldconfig)"
# Every file dpkg recorded is there.
for p in "${PACKAGES[@]}"; do
  while read -r f; do
    [ -e "$SCRATCH$f" ] || [ -L "$SCRATCH$f" ] || fail "$p: $f missing in the scratch root"
  done < <("${DPKG[@]}" -L "$p")
done
run_consumer scratch-root "$SCRATCH/usr" "$SCRATCH/usr/$LIBDIR"

# --- The installed vexa program ---------------------------------------------------
# vexa-tools' program, with the scratch root's libvexa, lists the emulated
# interface and sends it a frame.
if [ "$HAS_TOOLS" = 1 ]; then
  CLI_HOST="$BUILD/tests/cli/vexa_cli_host"
  [ -x "$CLI_HOST" ] || fail "$CLI_HOST was not built"
  vexa_run() {  # <report file> <vexa arguments...>
    local report="$1"; shift
    TMPDIR="$DEBS/tmp" umockdev-wrapper "$CLI_HOST" --report "$report" -- \
      env LD_LIBRARY_PATH="$SCRATCH/usr/$LIBDIR" "$SCRATCH/usr/bin/vexa" "$@" </dev/null
  }
  mkdir -p "$DEBS/tmp"
  log "scratch-root: /usr/bin/vexa against the emulated interface"
  listed="$(vexa_run "$DEBS/vexa-list.report" list)" || fail "vexa list failed"
  echo "$listed"
  grep -qE '^2468 +usb +1234:abcd +2468 +/dev/bus/usb/001/002$' <<<"$listed" || fail "vexa list did not list 2468"
  vexa_run "$DEBS/vexa-send.report" send -d 2468 1=255 2=50% 3=7 || fail "vexa send failed"
  received="$(cat "$DEBS/vexa-send.report")"
  echo "the interface received: $received"
  [ "$received" = "frame 4 0 255,128,7" ] || fail "vexa send's frame did not arrive as sent"
fi

# --- The bridge's installed service ------------------------------------------------
# systemd's rating of the unit's sandbox, read from the file alone (no
# systemd needs to run): at most 2.5 ("OK"), and no setting it does not know
# (one misspelt is ignored, and what it protects with it).
if [ "$HAS_BRIDGE" = 1 ]; then
  log "scratch-root: vexa-bridge.service's exposure"
  command -v systemd-analyze >/dev/null || fail "systemd-analyze not found (see tools/install_packages.sh)"
  UNIT="$SCRATCH/usr/lib/systemd/system/vexa-bridge.service"
  [ -f "$UNIT" ] || fail "$UNIT is not installed"
  rating="$(systemd-analyze security --offline=true --threshold=25 "$UNIT" 2>"$DEBS/unit-warnings")" ||
    { echo "$rating"; fail "vexa-bridge.service's exposure is above 2.5 (or systemd-analyze failed)"; }
  tail -n 1 <<<"$rating"
  if [ -s "$DEBS/unit-warnings" ]; then
    cat "$DEBS/unit-warnings"
    fail "systemd-analyze warns about vexa-bridge.service"
  fi
fi

# --- The installed Python package ------------------------------------------------
# python3-vexa's module, from the scratch root's dist-packages, finds the
# scratch root's libvexa through the system's loader (no VEXA_LIBRARY), lists
# the emulated interface and round-trips a frame through it (the interface
# sends back what it receives).
log "scratch-root: python3-vexa against the emulated interface"
PY_OUT="$DEBS/python3-vexa.log"
mkdir -p "$DEBS/tmp"
if ! TMPDIR="$DEBS/tmp" umockdev-wrapper "$HOST" --seconds 30 --echo --run-to-end -- \
     env -u VEXA_LIBRARY PYTHONDONTWRITEBYTECODE=1 VEXA_PYTHONDIR="$SCRATCH/usr/$PYTHONDIR" \
     LD_LIBRARY_PATH="$SCRATCH/usr/$LIBDIR" python3 -I -c '
import os, sys
sys.path.insert(0, os.environ["VEXA_PYTHONDIR"])
import vexa
print("module", vexa.__file__)
print("library", vexa.library_path())
with open("/proc/self/maps") as maps:
    print("loaded", sorted({l.split()[-1] for l in maps if "libvexa.so" in l}))
print("interfaces", " ".join(i.identifier for i in vexa.interfaces()))
with vexa.open("2468") as dev:
    frame = bytes([0, 9, 8, 7] + [0] * 509)
    assert dev.write(frame, timeout=2)
    for _ in range(20):
        got = dev.read(timeout=0.5)
        if got == frame:
            print("round trip", got[:4].hex(), len(got))
            break
    else:
        sys.exit("the frame did not come back")
' </dev/null >"$PY_OUT" 2>&1; then
  cat "$PY_OUT"
  fail "the installed Python package failed against the emulated interface"
fi
cat "$PY_OUT"
grep -qx "module $SCRATCH/usr/$PYTHONDIR/vexa/__init__.py" "$PY_OUT" || fail "python3 did not import the installed vexa"
grep -qxF "loaded ['$SCRATCH/usr/$LIBDIR/libvexa.so.$VERSION']" "$PY_OUT" || fail "vexa did not load the scratch root's libvexa"
grep -qx 'interfaces 2468' "$PY_OUT" || fail "vexa did not list the emulated interface"
grep -qx 'round trip 00090807 513' "$PY_OUT" || fail "the frame did not round-trip"

log "all checks passed"
ls -l "$DEBS"/*.deb
