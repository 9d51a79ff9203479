#!/usr/bin/env bash
# Serving benchmark: the same wrk load (HTTP keep-alive, one JSON-RPC request per POST) against
# brivane and, when installed, anvil and Hardhat's node, on this machine.
#
#   bash bench/rpc/serve_bench.sh
#
# Methods: eth_blockNumber, eth_getBalance, eth_getTransactionReceipt and eth_call of an ERC-20
# style balanceOf, each at 1, 8 and 64 connections for BENCH_DURATION (default 5s). Prints
# requests/s per node and brivane's ratio to each peer. Then the fairness check: eth_blockNumber
# latency (p50, p99) on one connection while eight slow eth_calls (a contract that recovers
# signatures until its gas is gone) run all the time.
#
# Needs wrk (apt) and node with tests/e2e's npm packages (installed here when missing). Peers are
# looked for in BENCH_PEERS (a folder where `npm install @foundry-rs/anvil-linux-amd64 hardhat`
# ran); without them only brivane's figures are printed. BRIVANE_SKIP_BUILD=1 uses the programs
# already built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="${BRIVANE_BUILD_DIR:-$root/build}/bin"
duration="${BENCH_DURATION:-5s}"
peers="${BENCH_PEERS:-}"
conns=(1 8 64)
base_port="${BENCH_PORT:-18540}"

command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 2; }
if [[ -z "${BRIVANE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" brivane devengine
fi
if [[ ! -d "$root/tests/e2e/node_modules/ethers" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_http() {  # url
  for _ in $(seq 1 300); do
    curl -sf -H 'Content-Type: application/json' \
      -d '{"jsonrpc":"2.0","id":1,"method":"eth_blockNumber","params":[]}' "$1" >/dev/null && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = os.getenv("BENCH_BODY")
LUA

# rps <url> <body> <connections>: requests per second over the run (0 when any request failed).
rps() {
  local threads=$(($3 < 4 ? $3 : 4))
  local out
  out=$(BENCH_BODY="$2" wrk -t"$threads" -c"$3" -d"$duration" -s "$work/post.lua" "$1")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then echo 0; return; fi
  awk '/Requests\/sec/ {printf "%d", $2}' <<<"$out"
}

body() {  # method params-json
  printf '{"jsonrpc":"2.0","id":1,"method":"%s","params":%s}' "$1" "$2"
}

declare -A url setup
names=()

# brivane with the development engine making a block every 200 ms.
start_brivane() {
  local dev="$work/brivane" port=$((base_port))
  "$bin/devengine" init-devchain --dir "$dev" >/dev/null
  "$bin/brivane" --datadir "$dev/data" init "$dev/genesis.json" >/dev/null 2>&1
  local ovix="tcp://127.0.0.1:$((base_port + 10))" engine="tcp://127.0.0.1:$((base_port + 11))"
  "$bin/brivane" --datadir "$dev/data" --ipcdisable --rpc --rpcport "$port" --ovix_laddr "$ovix" \
    --ostrel_addr "$engine" --verbosity 1 >"$work/brivane.log" 2>&1 &
  pids+=($!)
  "$bin/devengine" --ovix_addr "$ovix" --ostrel_addr "$engine" --block_interval 200ms \
    --verbosity 1 >"$work/devengine.log" 2>&1 &
  pids+=($!)
  url[brivane]="http://127.0.0.1:$port"
  wait_http "${url[brivane]}"
  local secret
  if [[ -f "$dev/dev.key" ]]; then secret=$(cat "$dev/dev.key"); else secret=$(cat "$dev/mnemonic"); fi
  setup[brivane]=$(node "$root/bench/rpc/serve_setup.cjs" "${url[brivane]}" "$secret")
  names+=(brivane)
}

# anvil's and Hardhat's first default account.
peer_key=0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80

start_anvil() {
  local exe="$peers/node_modules/@foundry-rs/anvil-linux-amd64/bin/anvil" port=$((base_port + 1))
  [[ -n "$peers" && -x "$exe" ]] || return 0
  "$exe" --port "$port" --block-time 1 --silent >"$work/anvil.log" 2>&1 &
  pids+=($!)
  url[anvil]="http://127.0.0.1:$port"
  wait_http "${url[anvil]}"
  setup[anvil]=$(node "$root/bench/rpc/serve_setup.cjs" "${url[anvil]}" "$peer_key")
  names+=(anvil)
}

start_hardhat() {
  local exe="$peers/node_modules/.bin/hardhat" port=$((base_port + 2))
  [[ -n "$peers" && -x "$exe" ]] || return 0
  mkdir -p "$work/hardhat"
  echo 'module.exports = { networks: { hardhat: { mining: { auto: true } } } };' \
    >"$work/hardhat/hardhat.config.js"
  (cd "$work/hardhat" && HARDHAT_DISABLE_TELEMETRY_PROMPT=true "$exe" node --port "$port" \
    >"$work/hardhat.log" 2>&1) &
  pids+=($!)
  url[hardhat]="http://127.0.0.1:$port"
  wait_http "${url[hardhat]}"
  setup[hardhat]=$(node "$root/bench/rpc/serve_setup.cjs" "${url[hardhat]}" "$peer_key")
  names+=(hardhat)
}

start_brivane
start_anvil
start_hardhat

field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$1" "$2"; }

declare -A result
methods=(eth_blockNumber eth_getBalance eth_getTransactionReceipt eth_call)
for n in "${names[@]}"; do
  s="${setup[$n]}"
  holder=$(field "$s" holder) token=$(field "$s" token) tx=$(field "$s" txHash)
  holder_word=$(printf '%064s' "${holder#0x}" | tr ' ' 0)
  declare -A bodies=(
    [eth_blockNumber]=$(body eth_blockNumber '[]')
    [eth_getBalance]=$(body eth_getBalance "[\"$holder\",\"latest\"]")
    [eth_getTransactionReceipt]=$(body eth_getTransactionReceipt "[\"$tx\"]")
    [eth_call]=$(body eth_call "[{\"to\":\"$token\",\"data\":\"0x70a08231$holder_word\"},\"latest\"]")
  )
  for m in "${methods[@]}"; do
    # The answer must be a result, not an error, before it is worth timing.
    answer=$(curl -s -H 'Content-Type: application/json' -d "${bodies[$m]}" "${url[$n]}")
    if ! grep -q '"result"' <<<"$answer" || grep -q '"result":null' <<<"$answer"; then
      echo "$n $m answers $answer" >&2
      exit 1
    fi
    for c in "${conns[@]}"; do result[$n,$m,$c]=$(rps "${url[$n]}" "${bodies[$m]}" "$c"); done
  done
  unset bodies
done

printf '\nrequests/s (wrk, HTTP keep-alive, %s per run)\n' "$duration"
printf '%-27s %5s' method conns
for n in "${names[@]}"; do printf ' %10s' "$n"; done
for n in "${names[@]:1}"; do printf ' %12s' "x$n"; done
printf '\n'
for m in "${methods[@]}"; do
  for c in "${conns[@]}"; do
    printf '%-27s %5s' "$m" "$c"
    for n in "${names[@]}"; do printf ' %10s' "${result[$n,$m,$c]}"; done
    for n in "${names[@]:1}"; do
      printf ' %12s' "$(awk -v a="${result[brivane,$m,$c]}" -v b="${result[$n,$m,$c]}" \
        'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
    done
    printf '\n'
  done
done

# Fairness: eth_blockNumber on one connection while eight slow eth_calls run back to back.
printf '\neth_blockNumber latency on 1 connection while 8 slow eth_calls run\n'
for n in "${names[@]}"; do
  s="${setup[$n]}"
  slow=$(body eth_call "[{\"to\":\"$(field "$s" spinner)\",\"data\":\"$(field "$s" spinInput)\",\"gas\":\"0x2faf080\"},\"latest\"]")
  start=$(date +%s%N)
  curl -s -H 'Content-Type: application/json' -d "$slow" "${url[$n]}" >/dev/null
  one_ms=$((($(date +%s%N) - start) / 1000000))
  loops=()
  for _ in $(seq 8); do
    (while true; do curl -s -H 'Content-Type: application/json' -d "$slow" "${url[$n]}" >/dev/null; done) &
    loops+=($!)
  done
  sleep 1
  out=$(BENCH_BODY="$(body eth_blockNumber '[]')" wrk -t1 -c1 -d"$duration" --latency -s "$work/post.lua" "${url[$n]}")
  for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done
  wait "${loops[@]}" 2>/dev/null || true
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-10s one slow eth_call alone: %5d ms   eth_blockNumber p50 %8s  p99 %8s\n' "$n" "$one_ms" "$p50" "$p99"
done
