#!/usr/bin/env bash
# Sets up, builds and starts a local development chain: the brivane node with devengine, the
# development stand-in for the consensus engine, producing a block every second. Ctrl-C stops
# both.
#
# The first run writes the chain's files into the development directory (.devchain/ in the
# repository, or BRIVANE_DEVCHAIN_DIR): a genesis with every fork from block 0 and chain id 1337,
# funding one account whose private key is generated then, kept in dev.key (mode 0600) and printed
# only that once. Later runs go on with the same chain. Remove the directory to start afresh.
#
# Arguments go to brivane (e.g. --rpc --verbosity 4). BRIVANE_BLOCK_INTERVAL sets devengine's
# interval (default 1s); BRIVANE_OVIX_ADDR and BRIVANE_OSTREL_ADDR the two local addresses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${BRIVANE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" brivane devengine
fi
bin="${BRIVANE_BUILD_DIR:-$root/build}/bin"
dev="${BRIVANE_DEVCHAIN_DIR:-$root/.devchain}"
ovix="${BRIVANE_OVIX_ADDR:-tcp://127.0.0.1:46658}"
ostrel="${BRIVANE_OSTREL_ADDR:-tcp://127.0.0.1:46657}"
interval="${BRIVANE_BLOCK_INTERVAL:-1s}"

if [[ ! -f "$dev/dev.key" ]]; then
  "$bin/devengine" init-devchain --dir "$dev"
fi
if [[ ! -d "$dev/data/brivane/chaindata" ]]; then
  "$bin/brivane" --datadir "$dev/data" init "$dev/genesis.json"
fi

node_pid="" engine_pid=""
stop() {
  trap - INT TERM
  # Engine first: no block is left half-way in the node.
  [[ -n "$engine_pid" ]] && kill -TERM "$engine_pid" 2>/dev/null || true
  [[ -n "$engine_pid" ]] && wait "$engine_pid" 2>/dev/null || true
  [[ -n "$node_pid" ]] && kill -TERM "$node_pid" 2>/dev/null || true
  [[ -n "$node_pid" ]] && wait "$node_pid" 2>/dev/null || true
  echo "development chain stopped"
}
trap 'stop; exit 0' INT TERM

setsid "$bin/brivane" --datadir "$dev/data" --ovix_laddr "$ovix" --ostrel_addr "$ostrel" "$@" &
node_pid=$!
setsid "$bin/devengine" --ovix_addr "$ovix" --ostrel_addr "$ostrel" --block_interval "$interval" &
engine_pid=$!

# Both run in sessions of their own: a Ctrl-C reaches this script only, which stops them in
# order. Either one ending ends the chain.
set +e
wait -n "$node_pid" "$engine_pid"
status=$?
set -e
echo "a process of the development chain ended (status $status); stopping the other" >&2
stop
exit 1
