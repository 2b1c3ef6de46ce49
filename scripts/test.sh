#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite; window
# tests get their own X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# The benchmarks are built too, so a change that breaks one fails here.
bash scripts/build.sh all benchmarks

source scripts/xvfb.sh
zarn_xvfb 1280x720x24

cd build
ctest --output-on-failure -j "$(nproc)" "$@"

# The fuzz targets (a clang build of their own): every corpus replayed, then
# a few seconds of new inputs per target.
cd ..
bash scripts/fuzz.sh "${ZARN_FUZZ_SECONDS:-3}"
