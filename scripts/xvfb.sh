# Sourced by the test, benchmark and demo scripts: zarn_xvfb SIZE starts an
# X server of that screen size (e.g. 1280x720x24) on a free display when
# there is no display, exports DISPLAY, and stops the server when the
# sourcing script exits.
zarn_xvfb() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local number_file
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  zarn_xvfb_pid=$!
  trap 'kill "$zarn_xvfb_pid" 2>/dev/null || true' EXIT
  local i
  for i in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    rm -f "$number_file"
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$number_file")"
  rm -f "$number_file"
}
