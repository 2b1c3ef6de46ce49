#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite; window
# tests get their own X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh

source scripts/xvfb.sh
zarn_xvfb 1280x720x24

cd build
ctest --output-on-failure -j "$(nproc)" "$@"
