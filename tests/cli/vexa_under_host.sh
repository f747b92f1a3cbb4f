# shellcheck shell=bash disable=SC2034  # NAME, ERR and REPORT are for the calling script
# Sourced by the scripts that run vexa under the emulated interface's host
# (console_test.sh, show_bridge_test.sh, bridge_test.sh). They set WRAPPER,
# HOST, VEXA, WORK, `fail` and `has` first; HOST_OPTIONS (an array) adds
# options of the host's own, e.g. (--times) for the frames' times.

# vexa_start <name> <feed text> <vexa arguments...>: vexa runs under the host
# in the background (its pid in `program`) until vexa_finish; returns once
# its start line is out. The feed text goes to $WORK/feed (a FIFO there is
# written to as it is, and kept).
vexa_start() {
  NAME="$1"
  [ -p "$WORK/feed" ] || rm -f "$WORK/feed"
  printf '%b' "$2" >"$WORK/feed"
  shift 2
  rm -f "$WORK/report"
  # Emptied here, not only by the background job's redirection, which may
  # come after the first look: the last run's start line would be found.
  : >"$WORK/out"
  : >"$WORK/err"
  "$WRAPPER" "$HOST" "${HOST_OPTIONS[@]}" --feed "$WORK/feed" --report "$WORK/report" -- "$VEXA" "$@" \
    >"$WORK/out" 2>"$WORK/err" &
  program=$!
  for _ in $(seq 100); do grep -q "running" "$WORK/err" && break; sleep 0.1; done
  grep -q "running" "$WORK/err" || fail "no start line: $(cat "$WORK/err")"
}

# The first process of that name below pid (the host under the wrapper
# outlives vexa, and ignores SIGINT).
descendant() {  # <pid> <command name>
  local child found
  for child in $(pgrep -P "$1"); do
    if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ]; then echo "$child"; return 0; fi
    found="$(descendant "$child" "$2")" && { echo "$found"; return 0; }
  done
  return 1
}

# vexa_finish: SIGINT to vexa, as a person ends it; leaves ERR and REPORT,
# and fails unless it ended with status 0 and its last line.
vexa_finish() {
  local vexa_pid
  vexa_pid="$(descendant "$program" vexa)" && kill -INT "$vexa_pid"
  wait "$program"
  local status=$?
  program=""
  ERR="$(cat "$WORK/err")" REPORT="$(cat "$WORK/report" 2>/dev/null)"
  [ "$status" = 0 ] || fail "exit status $status; stderr: $ERR"
  has "$ERR" stderr "vexa bridge: ended"
}

# vexa_end_program: a program still running (a case that failed half-way)
# ended through its vexa process, for the calling script's EXIT trap.
vexa_end_program() {
  local vexa_pid
  if [ -n "${program:-}" ] && kill -0 "$program" 2>/dev/null; then
    vexa_pid="$(descendant "$program" vexa)" && kill -TERM "$vexa_pid"
    wait "$program" 2>/dev/null
  fi
}
