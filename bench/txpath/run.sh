#!/usr/bin/env bash
# 10,000 pre-signed transfers over HTTP to a fresh development chain at block intervals of 1 s and
# 100 ms: transfers per second from the first send to the last one mined, and how many were lost.
# Extra arguments go to the program (e.g. --count 2000 --senders 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${BRIVANE_BUILD_DIR:-$root/build}"
if [[ -z "${BRIVANE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" brivane devengine bench_txpath
fi
status=0
for interval in 1s 100ms; do
  "$build/bin/bench_txpath" --bin "$build/bin" --interval "$interval" "$@" || status=1
done
exit $status
