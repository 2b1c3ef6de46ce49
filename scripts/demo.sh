#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the bundled demo guests: the
# runtime demo, then the first-frame guest drawing through the GPU back end
# in a window (its own X server when there is no display), saving a
# screenshot while it flips.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
build/zarn build/guests/demo.bin --cpu-only

source scripts/xvfb.sh
zarn_xvfb 1280x720x24
ZARN_READBACKS=2 build/zarn build/guests/first_frame.bin &
demo_pid=$!
sleep 3
build/x11_screenshot build/demo.png || true
wait "$demo_pid"
