#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the public Ethereum suites, end-to-end tests).
# BRIVANE_JOBS limits the parallel build and test jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
build="${BRIVANE_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure -j"${BRIVANE_JOBS:-$(nproc)}" "$@"
