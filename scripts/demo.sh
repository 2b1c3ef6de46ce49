#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the bundled demo guest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
exec build/zarn build/guests/demo.bin --cpu-only
