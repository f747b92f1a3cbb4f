#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing VexaLib need, and
# what every instruction of README.md uses (e.g. python3-venv and python3-pip
# for the Python package's virtual environment). A package missing here fails
# the test command on a fresh system: tools/fresh_check.sh shows it.
# Sourced by tests/run_all.sh and tools/main_job.sh, or run on its own.
# VEXA_SKIP_APT=1 skips it; without root it uses sudo -n when it can.

VEXA_APT_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
  libusb-1.0-0-dev libudev-dev umockdev libumockdev-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 fonts-wine xvfb
  clang-14 clang-tidy-14 clang-format-14 libclang-rt-14-dev locales
  dpkg-dev file lintian man-db llvm-14 lld-14 unzip
  libcli11-dev tmux python3 python3-pytest python3-setuptools python3-wheel python3-venv python3-pip
  libboost1.81-dev libtomlplusplus-dev nlohmann-json3-dev iproute2 tshark systemd
  chromium chromium-driver python3-selenium"
# chromium, chromium-driver and python3-selenium drive the web console's page
# in a headless browser (CTest console.browser, tests/console/browser_test.sh),
# which is skipped without them.
# systemd for systemd-analyze, which rates the bridge's service in the
# packages check (tools/check_packages.sh); nothing here starts systemd.
# Node.js and npm run the network tests' senders and receivers (npm ci from a
# lock file). Debian's nodejs and npm, unless the machine already has an npm:
# another nodejs (one that bundles npm) conflicts with Debian's npm package.
VEXA_APT_PACKAGES_NPM="nodejs npm"
# The 32-bit Wine of the Windows x86 flavour, from the i386 architecture: only
# where the machine runs 32-bit programs at all.
VEXA_APT_PACKAGES_I386="wine32:i386"

# vexa_runs_i386: false when this machine's kernel refuses 32-bit x86 programs
# ("Exec format error": no IA-32 emulation, as in some virtual machines), where
# the 32-bit Wine cannot run; true otherwise. The probe is a 91-byte i386 ELF
# program that only exits with status 0 (xor ebx,ebx; xor eax,eax; inc eax;
# int 0x80). A probe that cannot be started for another reason (a temporary
# folder mounted noexec) says nothing about the kernel: true.
vexa_runs_i386() {
  local probe error
  probe="$(mktemp)" || return 0
  printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0'\
'\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\133\0\0\0\133\0\0\0\5\0\0\0\0\20\0\0\61\333\61\300\100\315\200' >"$probe"
  chmod +x "$probe"
  error="$("$probe" 2>&1)"
  local status=$?
  rm -f "$probe"
  [ "$status" = 0 ] && return 0
  case "$error" in *"Exec format error"*) return 1 ;; esac
  return 0
}

vexa_install_packages() {
  if [ "${VEXA_SKIP_APT:-0}" = 1 ]; then
    printf '\n=== packages: skipped (VEXA_SKIP_APT=1)\n'
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    else
      printf '\n=== packages: not root and no sudo; assuming they are installed\n'
      return 0
    fi
  fi
  # wine32 comes from the i386 architecture, which dpkg must know before the
  # package lists are fetched.
  local packages="$VEXA_APT_PACKAGES"
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    :
  elif ! vexa_runs_i386; then
    printf '\n=== packages: this machine runs no 32-bit programs: no wine32 (the win32 flavour is NOT-RUN)\n'
  else
    if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
      printf '\n=== packages: dpkg --add-architecture i386\n'
      "${sudo[@]}" dpkg --add-architecture i386 || return 1
    fi
    packages="$packages $VEXA_APT_PACKAGES_I386"
  fi
  if ! command -v npm >/dev/null; then packages="$packages $VEXA_APT_PACKAGES_NPM"; fi
  printf '\n=== packages: apt-get update + install\n'
  # A failed update (one unreachable source) is not fatal: the install below
  # is what decides whether the tools are there.
  "${sudo[@]}" apt-get update || echo "warning: apt-get update failed; using the package lists present" >&2
  # --no-install-recommends: the console Wine needs nothing from wine's or
  # libwine's recommendations (checked on a minimal Debian 12 system).
  # shellcheck disable=SC2086
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends $packages
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vexa_install_packages
fi
