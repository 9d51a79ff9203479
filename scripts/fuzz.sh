#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan and UBSan) into build-fuzz/ and runs each for
# a given time, all at once, one core each:
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     # default 600 s, every target
#
# Targets: ovix_frame rlp_tx jsonrpc genesis key_file bls12 kzg p256 modexp. Each starts from the
# seeds in fuzz/corpus/<target>/ and grows its own corpus in build-fuzz/corpus/<target>/ (the seeds in the
# repository stay small). Inputs that crash or hang go to build-fuzz/findings/<target>/; the
# log of each run is build-fuzz/logs/<target>.log. Exit status 1 when anything was found.
# BRIVANE_JOBS limits the parallel build jobs. Not part of the normal build or CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ovix_frame rlp_tx jsonrpc genesis key_file bls12 kzg p256 modexp)

bash "$root/scripts/setup.sh"
if ! command -v clang++ >/dev/null; then
    apt-get install -y --no-install-recommends clang >/dev/null
fi
build="${BRIVANE_FUZZ_DIR:-$root/build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIVANE_FUZZ=ON "${launcher[@]}" ${BRIVANE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -- ${BRIVANE_JOBS:+-j"$BRIVANE_JOBS"} "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    "$build/bin/fuzz_$t" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t/" >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || true
done
printf '%-12s %14s %10s %8s\n' target executions corpus findings
for t in "${targets[@]}"; do
    log="$build/logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(find "$build/corpus/$t" -type f | wc -l)
    found=$(find "$build/findings/$t" -type f | wc -l)
    printf '%-12s %14s %10s %8s\n' "$t" "${execs:-?}" "$corpus" "$found"
    [ "$found" -eq 0 ] && [ -n "$execs" ] || status=1
done
exit $status
