#!/usr/bin/env bash
# Runs a README command as a new user would: in a freshly made, minimal Debian 12
# root (debootstrap, variant minbase: nothing installed by hand), on a clone of
# this repository, as root, with no terminal. Prints the command's result and
# how long it took. A package the command uses but does not install shows up
# here, where a developer's machine (which keeps what was installed by hand)
# hides it.
# Usage: bash tools/fresh_check.sh [--keep] [--with PACKAGE]... [--] <command...>
#   bash tools/fresh_check.sh bash tests/run_all.sh          (the test command)
#   bash tools/fresh_check.sh bash tools/main_job.sh         (the main job, Windows form)
#   bash tools/fresh_check.sh bash tools/main_job.sh native  (the main job, Linux form)
#   bash tools/fresh_check.sh --with udev bash tests/run_all.sh packages
#   --keep  leave the root (and its build folders) in place for a look afterwards
#   --with PACKAGE  install this Debian package into the root before the
#           command (repeatable): a root more like the machines people have
#           (the minimal one lacks e.g. udev, which every booted Debian has)
# Environment:
#   VEXA_FRESH_DIR     where the cached minimal root and the runs live
#                      (default /var/cache/vexa-fresh); the minimal root is
#                      made once per machine and copied for every run
#   VEXA_FRESH_REF     what to clone (default HEAD: the committed state; the
#                      working tree's uncommitted changes are not taken)
#   VEXA_FRESH_MIRROR  Debian mirror (default http://deb.debian.org/debian)
# The downloaded .deb files are kept in VEXA_FRESH_DIR/apt-archives and shared
# by the runs (a cache of downloads only: every package is still installed by
# the command itself), so runs at the same time wait for each other's apt-get,
# or fail on its lock: run one at a time. Needs root; installs debootstrap on the host if missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${VEXA_FRESH_DIR:-/var/cache/vexa-fresh}"
REF="${VEXA_FRESH_REF:-HEAD}"
MIRROR="${VEXA_FRESH_MIRROR:-http://deb.debian.org/debian}"
KEEP=0
WITH=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --keep) KEEP=1; shift ;;
    --with)
      [ "$#" -ge 2 ] && [[ "$2" =~ ^[a-z0-9][a-z0-9.+:-]*$ ]] || { echo "error: --with needs a Debian package name" >&2; exit 2; }
      WITH+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ "$#" -gt 0 ] || { sed -n '2,25p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "error: run as root (debootstrap, chroot, mounts)" >&2; exit 2; }

log() { printf '\n=== fresh: %s\n' "$*"; }

# --- The cached minimal root -----------------------------------------------------
BASE="$DIR/bookworm-minbase"
if [ ! -f "$BASE/.complete" ]; then
  command -v debootstrap >/dev/null || {
    log "installing debootstrap on this machine"
    apt-get update >/dev/null || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
  }
  log "debootstrap --variant=minbase bookworm $BASE (once per machine)"
  rm -rf "$BASE" && mkdir -p "$DIR"
  debootstrap --variant=minbase bookworm "$BASE" "$MIRROR"
  # No service may start inside the root while packages are installed.
  printf '#!/bin/sh\nexit 101\n' >"$BASE/usr/sbin/policy-rc.d"
  chmod +x "$BASE/usr/sbin/policy-rc.d"
  rm -f "$BASE"/var/cache/apt/archives/*.deb
  touch "$BASE/.complete"
fi

# --- A run's root: a copy of the minimal one, with the repository cloned in ------
RUN="$DIR/run-$(date +%Y%m%d-%H%M%S)-$$"
FRESH="$RUN/root"
ARCHIVES="$DIR/apt-archives"
mkdir -p "$RUN" "$ARCHIVES/partial"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "$KEEP" = 0 ]; then rm -rf --one-file-system "$RUN"; else echo "kept: $FRESH"; fi
}
trap cleanup EXIT
bind() {  # <source> <target inside the root> [mount options...]
  local target="$FRESH$2" source="$1"; shift 2
  mkdir -p "$target"
  mount "$@" "$source" "$target"
  mounted+=("$target")
}

log "copying the minimal root to $FRESH"
cp -a "$BASE" "$FRESH"
# The root is a mount point of its own, as a machine's / is: a program that
# makes a mount namespace of its own (a test's small full disk) changes the
# propagation of /, which only a mount point has. Private, so that nothing
# mounted inside reaches the machine.
mount --bind "$FRESH" "$FRESH"
mount --make-private "$FRESH"
mounted+=("$FRESH")
# The machine's network settings go in with it: its name servers, and the
# certificate authorities added to it by hand (/usr/local/share/ca-certificates),
# which a network that inspects TLS needs for the npm registry. Node takes them
# through NODE_EXTRA_CA_CERTS; a ca-certificates package installed later in the
# root finds them where update-ca-certificates looks. Nothing else of the machine
# goes in.
cp /etc/resolv.conf "$FRESH/etc/resolv.conf"
EXTRA_CA=()
shopt -s nullglob
local_cas=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
if [ "${#local_cas[@]}" -gt 0 ]; then
  mkdir -p "$FRESH/usr/local/share/ca-certificates"
  cp "${local_cas[@]}" "$FRESH/usr/local/share/ca-certificates/"
  cat "${local_cas[@]}" >"$FRESH/usr/local/share/ca-certificates/.machine-cas.pem"
  EXTRA_CA=(NODE_EXTRA_CA_CERTS=/usr/local/share/ca-certificates/.machine-cas.pem)
  log "the machine's own certificate authorities: ${local_cas[*]##*/}"
fi
COMMIT="$(git -C "$ROOT" rev-parse "$REF")"
log "cloning $ROOT at $COMMIT"
git clone -q --no-hardlinks "$ROOT" "$FRESH/work/vexa"
git -C "$FRESH/work/vexa" checkout -q "$COMMIT"

# The machine's /dev and /sys, as for any chroot; slaves, so that nothing
# unmounted inside reaches the machine's own mounts.
bind proc /proc -t proc
bind /sys /sys --rbind --make-rslave
bind /dev /dev --rbind --make-rslave
bind tmpfs /tmp -t tmpfs
bind "$ARCHIVES" /var/cache/apt/archives --bind

# --- Packages asked for with --with ---------------------------------------------------
in_root() {  # <command...>: as root in the fresh root, no terminal
  chroot "$FRESH" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true TERM=dumb DEBIAN_FRONTEND=noninteractive "${EXTRA_CA[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}
if [ "${#WITH[@]}" -gt 0 ]; then
  log "adding to the root before the command: ${WITH[*]}"
  in_root apt-get update >/dev/null
  in_root apt-get install -y --no-install-recommends "${WITH[@]}"
fi

# --- The command ---------------------------------------------------------------------
log "in the fresh root, as root, no terminal: $*"
printf -v command '%q ' "$@"
start=$(date +%s)
status=0
chroot "$FRESH" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true TERM=dumb "${EXTRA_CA[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /work/vexa && $command" </dev/null || status=$?
seconds=$(($(date +%s) - start))
with="${WITH[*]:+ with ${WITH[*]}}"
log "result: '$*' on a fresh Debian 12 root$with (commit ${COMMIT:0:7}): exit $status in ${seconds} s ($((seconds / 60)) min $((seconds % 60)) s)"
exit "$status"
