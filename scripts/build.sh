#!/usr/bin/env bash
# Sets up the machine and builds everything into build/ (programs in build/bin/).
# Extra arguments go to ninja, e.g. scripts/build.sh brivane. BRIVANE_JOBS limits the parallel
# jobs (default: ninja's own choice).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="${BRIVANE_BUILD_DIR:-$root/build}"
# Configure every time: new folders join the build when they get a CMakeLists.txt.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BRIVANE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -- ${BRIVANE_JOBS:+-j"$BRIVANE_JOBS"} "$@"
