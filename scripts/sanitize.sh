#!/usr/bin/env bash
# Builds the whole tree with sanitizers into its own build directory and runs every test there:
#
#   bash scripts/sanitize.sh asan [ctest args...]   # AddressSanitizer + UndefinedBehaviorSanitizer, build-asan/
#   bash scripts/sanitize.sh tsan [ctest args...]   # ThreadSanitizer, build-tsan/
#
# Any finding aborts the test that made it, so the run fails. BRIVANE_JOBS limits the parallel
# build and test jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
shift || true
case "$kind" in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *)
        echo "usage: $0 asan|tsan [ctest args...]" >&2
        exit 2
        ;;
esac
bash "$root/scripts/setup.sh"
build="$root/build-$kind"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIVANE_SANITIZE="$sanitize" "${launcher[@]}" ${BRIVANE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -- ${BRIVANE_JOBS:+-j"$BRIVANE_JOBS"}
(cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "npm ci in tests/e2e failed: the ethers end-to-end test cannot run" >&2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The Debian libraries (gRPC, abseil, protobuf, LevelDB, libstdc++) are built without
# ThreadSanitizer: it cannot see their own locks, and would report the memcpy, memmove, delete
# and epoll calls they make on their threads as races. Calls from those libraries are left out;
# every access our code makes is still checked.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
# Instrumented frames are several times larger: the EVM's 1024 nested calls need a bigger stack
# than the usual 8 MiB (threads take the same default).
ulimit -s 262144 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
cd "$build"
# Under ThreadSanitizer a state-test suite runs for about 30 minutes on a quiet machine, right
# at ctest's default limit: the tests without a limit of their own get two hours.
ctest --output-on-failure --timeout 7200 -j"${BRIVANE_JOBS:-$(nproc)}" "$@"
