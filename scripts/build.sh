#!/usr/bin/env bash
# Sets up the machine and builds everything into build/ (programs in build/bin/).
# Extra arguments go to ninja, e.g. scripts/build.sh brivane. BRIVANE_JOBS limits the parallel
# jobs (default: ninja's own choice).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="${BRIVANE_BUILD_DIR:-$root/build}"
# Configure every time: new folders join the build when they get a CMakeLists.txt.
# ccache, when the machine has it, makes rebuilds in fresh checkouts cheap.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BRIVANE_BUILD_TYPE:-RelWithDebInfo}" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -- ${BRIVANE_JOBS:+-j"$BRIVANE_JOBS"} "$@"
