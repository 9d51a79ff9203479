#!/usr/bin/env bash
# Runs the whole test suite many times while other processes keep the CPU busy, to shake out
# tests that depend on timing:
#
#   bash scripts/stress.sh [N] [ctest args...]     # default N = 20
#
# Every test runs up to N times (ctest --repeat until-fail:N) and the run stops at its first
# failure. BRIVANE_STRESS_LOAD busy processes (default: half the cores) run beside it for the
# whole time. BRIVANE_JOBS limits the parallel build and test jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat=${1:-20}
shift || true
bash "$root/scripts/build.sh"
build="${BRIVANE_BUILD_DIR:-$root/build}"
(cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "npm ci in tests/e2e failed: the ethers end-to-end test cannot run" >&2

load=${BRIVANE_STRESS_LOAD:-$(($(nproc) / 2))}
loaders=()
stop_load() {
    for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for ((i = 0; i < load; i++)); do
    (while :; do :; done) &
    loaders+=($!)
done
echo "stress: every test up to $repeat times beside $load busy processes"
cd "$build"
start=$(date +%s)
ctest --output-on-failure -j"${BRIVANE_JOBS:-$(nproc)}" --repeat until-fail:"$repeat" "$@"
echo "stress: passed in $(($(date +%s) - start)) s"
