#!/usr/bin/env bash
# Static checks of the tree; any finding fails.
#   clang-tidy-14 over the .cpp files of lib/ and the bridge core that <build-dir> compiles (the
#     portable core and the backend of the build's system), with the profile
#     in .clang-tidy and <build-dir>/compile_commands.json;
#   clang-format-14 --dry-run over include/ lib/ bridge/ testclient/ cli/ tests/ bench/,
#     with the style in .clang-format;
#   the project's shell scripts: no pipe into a reader that may stop early
#     (grep -q/-l/-m, head): under pipefail the writer's SIGPIPE fails the pipe;
#   the documentation (tools/check_docs.py): every relative link and anchor of
#     every Markdown file resolves, docs/cli.md and vexa(1) name every command
#     and option of <build-dir>'s vexa program and none it lacks, docs/c-api.md
#     names every call of vexa.h; then the check's own tests (tests/docs), which
#     plant each kind of fault in a copy of the tree.
# Usage: bash tools/lint.sh <build-dir>      (a configured build folder)
# Environment:
#   VEXA_LINT_FORMAT=0   skip the format check
#   VEXA_JOBS            parallel clang-tidy processes (default: nproc)
#   VEXA_PYTHON          the interpreter of the documentation check and its
#                        tests (default /usr/bin/python3, with python3-pytest)
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -ne 1 ]; then
  echo "usage: bash tools/lint.sh <build-dir>" >&2
  exit 2
fi
BUILD_DIR="$(cd "$1" 2>/dev/null && pwd)" || { echo "error: no build folder $1" >&2; exit 2; }
DB="$BUILD_DIR/compile_commands.json"
JOBS="${VEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
TIDY="${VEXA_CLANG_TIDY:-clang-tidy-14}"
FORMAT="${VEXA_CLANG_FORMAT:-clang-format-14}"

for tool in "$TIDY" "$FORMAT"; do
  command -v "$tool" >/dev/null || { echo "error: $tool not found (packages clang-tidy-14, clang-format-14)" >&2; exit 2; }
done
[ -f "$DB" ] || { echo "error: $DB not found (configure the build first)" >&2; exit 2; }

status=0

# --- clang-tidy ----------------------------------------------------------------
# The files of lib/ named in the compilation database (CMake writes one
# "file" entry per line).
mapfile -t tidy_files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$DB" | grep -E "^$ROOT/(lib|bridge/(common|sacn|artnet|merge|output))/.*\.cpp$" | sort -u)
if [ "${#tidy_files[@]}" -eq 0 ]; then
  echo "error: $DB names no file of $ROOT/lib" >&2
  exit 2
fi
printf '\n=== lint: clang-tidy, %d files\n' "${#tidy_files[@]}"
# One process per file, output kept per file so that reports do not interleave.
tidy_out="$(mktemp -d)"
trap 'rm -rf "$tidy_out"' EXIT
export TIDY DB_DIR="$BUILD_DIR" OUT="$tidy_out"
# shellcheck disable=SC2016  # the child shell expands these
printf '%s\0' "${tidy_files[@]}" | xargs -0 -n 1 -P "$JOBS" sh -c '
  log="$OUT/$(printf %s "$1" | tr / _).log"
  if ! "$TIDY" -p "$DB_DIR" --quiet "$1" >"$log" 2>&1; then
    mv "$log" "$log.failed"
  fi' sh
for failed in "$tidy_out"/*.failed; do
  [ -e "$failed" ] || continue
  # Drop clang-tidy's counts of suppressed warnings in other headers.
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$failed"
  status=1
done
if [ "$status" -eq 0 ]; then
  echo "clang-tidy: no findings"
else
  echo "clang-tidy: findings above" >&2
fi

# --- clang-format ----------------------------------------------------------------
if [ "${VEXA_LINT_FORMAT:-1}" = 0 ]; then
  printf '\n=== lint: clang-format skipped (VEXA_LINT_FORMAT=0)\n'
else
  mapfile -t format_files < <(cd "$ROOT" && find include lib bridge testclient cli tests bench -type f \
    \( -name '*.cpp' -o -name '*.h' \) | sort)
  printf '\n=== lint: clang-format, %d files\n' "${#format_files[@]}"
  if (cd "$ROOT" && "$FORMAT" --dry-run --Werror "${format_files[@]}"); then
    echo "clang-format: no changes"
  else
    echo "clang-format: the files above differ from .clang-format's layout" >&2
    status=1
  fi
fi

# --- shell pipes -----------------------------------------------------------------
# `producer | grep -q x` fails now and then under pipefail: grep exits at the
# first match and the producer dies of SIGPIPE. Capture first, then match
# (grep -q x <<<"$(producer)").
printf '\n=== lint: shell pipes into early-quitting readers\n'
early_quit='(^|[^|])\|[[:space:]]*(grep[[:space:]]+(-[[:alnum:]]*[qlLm]|--quiet|--max-count)|head\b)'
# The tree's scripts (not build folders; this file names the pattern itself).
mapfile -d '' shell_files < <(cd "$ROOT" && find . -path ./build -prune -o -path ./.git -prune -o \
  -type f \( -name '*.sh' -o -path './.ci/*' \) ! -path ./tools/lint.sh -print0)
if pipes="$(cd "$ROOT" && grep -nE "$early_quit" "${shell_files[@]}" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*#')"; then
  echo "$pipes"
  echo "shell: the pipes above may fail by SIGPIPE under pipefail; capture the output, then match" >&2
  status=1
else
  echo "shell: no such pipe"
fi

# --- documentation ---------------------------------------------------------------
printf '\n=== lint: documentation\n'
PYTHON="${VEXA_PYTHON:-/usr/bin/python3}"
[ -x "$PYTHON" ] || PYTHON="$(command -v python3)"
VEXA_PROGRAM="$BUILD_DIR/cli/vexa"
if [ ! -x "$VEXA_PROGRAM" ]; then
  echo "docs: $VEXA_PROGRAM not built (target vexa), so the program's options cannot be checked" >&2
  status=1
elif ! "$PYTHON" "$ROOT/tools/check_docs.py" --vexa "$VEXA_PROGRAM"; then
  echo "docs: findings above" >&2
  status=1
elif ! (cd "$ROOT" && VEXA_BINARY="$VEXA_PROGRAM" "$PYTHON" -m pytest -q -p no:cacheprovider tests/docs); then
  echo "docs: the check's own tests failed (above)" >&2
  status=1
fi

exit "$status"
