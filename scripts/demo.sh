#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the bundled demo guests: the
# runtime demo, then the video-out demo in a window (its own X server when
# there is no display) with the frame statistics on, saving a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
build/zarn build/guests/demo.bin --cpu-only

source scripts/xvfb.sh
zarn_xvfb 1280x720x24
# The overlay's performance read-out on, from a settings file of the demo's
# own.
printf 'show_fps=1\n' > build/videoout-demo.ini
ZARN_CONFIG=build/videoout-demo.ini ZARN_FRAME_STATS=1 build/zarn build/guests/videoout_demo.bin &
demo_pid=$!
sleep 3
build/x11_screenshot build/videoout-demo.png || true
wait "$demo_pid"
