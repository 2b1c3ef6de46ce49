#!/usr/bin/env bash
# Installs what the demo needs, builds only the demo (the executable, the demo
# guests and the screenshot tool), and runs the bundled demo guests: the
# runtime demo, then the first-frame guest drawing through the GPU back end
# in a window (its own X server when there is no display), saving a
# screenshot once a frame has been presented.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh --demo
bash scripts/build.sh demo
build/zarn build/guests/demo.bin --cpu-only

source scripts/xvfb.sh
zarn_xvfb 1280x720x24
work="$(mktemp -d)"
trap 'rm -rf "$work"; kill "${zarn_xvfb_pid:-}" 2>/dev/null || true' EXIT
log="$work/first_frame.log"
# The presenter writes the raw image of the next frame it prepares once the
# trigger file exists: the second such file is the sign that the frame
# before it is on the screen. Shaders compile before their first draw, so
# every frame shown holds the whole picture.
ZARN_READBACKS=2 ZARN_FORCE_SYNC_SHADERS=1 ZARN_DUMP_DIR="$work" \
  ZARN_FRAME_DUMP_TRIGGER="$work/dump-next" \
  build/zarn build/guests/first_frame.bin >"$log" 2>&1 &
demo_pid=$!
tail -n +1 -f --pid="$demo_pid" "$log" &
tail_pid=$!

# Waits up to a generous minute for a file to appear while the guest runs.
wait_for() {
  local i
  for i in $(seq 600); do
    if compgen -G "$1" >/dev/null; then return 0; fi
    kill -0 "$demo_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

shot=failed
# The guest prints its compute check once its first frame has ended on the GPU.
for i in $(seq 600); do
  grep -q '^first_frame: compute ' "$log" && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q '^first_frame: compute ' "$log"; then
  touch "$work/dump-next"
  if wait_for "$work/display_000_*.raw"; then
    touch "$work/dump-next"
    if wait_for "$work/display_001_*.raw" && build/x11_screenshot build/demo.png; then
      shot=saved
    fi
  fi
fi
status=0
wait "$demo_pid" || status=$?
wait "$tail_pid" || true
if [ "$shot" = saved ]; then
  echo "demo: screenshot saved as build/demo.png"
else
  echo "demo: no frame was shown, so no screenshot was taken" >&2
fi
exit "$status"
