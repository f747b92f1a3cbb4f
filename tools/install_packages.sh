#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing VexaLib need.
# Sourced by tests/run_all.sh and tools/main_job.sh, or run on its own.
# VEXA_SKIP_APT=1 skips it; without root it uses sudo -n when it can.

VEXA_APT_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
  libusb-1.0-0-dev libudev-dev umockdev libumockdev-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 fonts-wine xvfb
  clang-14 clang-tidy-14 clang-format-14 libclang-rt-14-dev locales
  dpkg-dev llvm-14 lld-14 unzip
  libcli11-dev tmux python3 python3-pytest python3-setuptools"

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
  # wine32 (the 32-bit Wine of the Windows x86 flavour) comes from the i386
  # architecture, which dpkg must know before the package lists are fetched.
  if [ "$(dpkg --print-architecture)" = amd64 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    printf '\n=== packages: dpkg --add-architecture i386\n'
    "${sudo[@]}" dpkg --add-architecture i386 || return 1
  fi
  printf '\n=== packages: apt-get update + install\n'
  # A failed update (one unreachable source) is not fatal: the install below
  # is what decides whether the tools are there.
  "${sudo[@]}" apt-get update || echo "warning: apt-get update failed; using the package lists present" >&2
  # --no-install-recommends: the console Wine needs nothing from wine's or
  # libwine's recommendations (checked on a minimal Debian 12 system).
  # shellcheck disable=SC2086
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends $VEXA_APT_PACKAGES
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vexa_install_packages
fi
