#!/usr/bin/env bash
# A virtual X display for programs that open windows (VexaLTest under Wine).
# Sourced by tests/run_all.sh and tools/main_job.sh.

# vexa_start_xvfb <file>: starts Xvfb on a free display number, which Xvfb
# writes to <file> (-displayfd) once it accepts clients; exports DISPLAY and
# sets VEXA_XVFB_PID. Fails if Xvfb does not come up within ~10 s.
vexa_start_xvfb() {
  local display_file="$1" tries=0
  rm -f "$display_file"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_file" >/dev/null 2>&1 &
  VEXA_XVFB_PID=$!
  until [ "$(wc -l < "$display_file" 2>/dev/null || echo 0)" -ge 1 ]; do
    if ! kill -0 "$VEXA_XVFB_PID" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
      echo "error: Xvfb did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$display_file")"
  export DISPLAY
}

# vexa_stop_xvfb: ends the display vexa_start_xvfb started, if any.
vexa_stop_xvfb() {
  [ -n "${VEXA_XVFB_PID:-}" ] && kill "$VEXA_XVFB_PID" 2>/dev/null
  VEXA_XVFB_PID=""
  return 0
}
