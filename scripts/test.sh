#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the public Ethereum suites, end-to-end tests).
# BRIVANE_JOBS limits the parallel build and test jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
build="${BRIVANE_BUILD_DIR:-$root/build}"
# The npm packages of the end-to-end tests (ethers), as tests/e2e/package-lock.json pins them.
# Without them only the test that needs them fails.
(cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "npm ci in tests/e2e failed: the ethers end-to-end test cannot run" >&2
cd "$build"
ctest --output-on-failure -j"${BRIVANE_JOBS:-$(nproc)}" "$@"
