#!/usr/bin/env bash
# Sets up, builds and starts a local development chain: the brivane node with devengine, the
# development stand-in for the consensus engine. Ctrl-C stops both.
#
# The node serves JSON-RPC at http://127.0.0.1:8545 and ws://127.0.0.1:8546 (namespaces eth, net,
# web3, txpool, personal and debug; any browser origin, as wallets and dapp pages need) and over
# IPC at <dir>/data/geth.ipc (every namespace). devengine makes a block as soon as transactions
# wait and none while idle; BRIVANE_BLOCK_INTERVAL (e.g. 1s, 500ms) makes one at every interval
# instead, empty or not.
#
# The first run writes the chain's files into the development directory (.devchain/ in the
# repository, or BRIVANE_DEVCHAIN_DIR): a genesis with every fork from block 0 and chain id 1337
# that gives 10,000 ether to each of ten accounts derived from a mnemonic along m/44'/60'/0'/0/i.
# The mnemonic is BRIVANE_MNEMONIC, by default the publicly known "test test test test test test
# test test test test test junk", so the keys are the ones every tool and tutorial knows: never
# use them on a real network. With BRIVANE_GENERATED_KEY=1 the first run instead funds one account
# whose private key is generated then, kept in dev.key (mode 0600) and printed only that once.
# Later runs go on with the same chain; remove the directory to start afresh. Every start prints
# a summary: chain id, URLs, accounts (and their keys when they come from a mnemonic).
#
# Other settings: BRIVANE_RPC_PORT (8545), BRIVANE_WS_PORT (8546; 0 for either lets the system
# choose, the summary shows the port taken), BRIVANE_OVIX_ADDR and BRIVANE_OSTREL_ADDR (the
# node's and devengine's local addresses, tcp://127.0.0.1:46658 and tcp://127.0.0.1:46657).
# Arguments go to brivane (e.g. --verbosity 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${BRIVANE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" brivane devengine
fi
bin="${BRIVANE_BUILD_DIR:-$root/build}/bin"
dev="${BRIVANE_DEVCHAIN_DIR:-$root/.devchain}"
ovix="${BRIVANE_OVIX_ADDR:-tcp://127.0.0.1:46658}"
ostrel="${BRIVANE_OSTREL_ADDR:-tcp://127.0.0.1:46657}"
rpc_port="${BRIVANE_RPC_PORT:-8545}"
ws_port="${BRIVANE_WS_PORT:-8546}"
interval="${BRIVANE_BLOCK_INTERVAL:-}"
modules="eth,net,web3,txpool,personal,debug"

if [[ ! -f "$dev/genesis.json" ]]; then
  if [[ -n "${BRIVANE_GENERATED_KEY:-}" ]]; then
    "$bin/devengine" init-devchain --dir "$dev" --generated_key
  else
    mnemonic="${BRIVANE_MNEMONIC:-test test test test test test test test test test test junk}"
    "$bin/devengine" init-devchain --dir "$dev" --mnemonic "$mnemonic"
  fi
elif [[ -n "${BRIVANE_MNEMONIC:-}" && -f "$dev/mnemonic" &&
        "$(cat "$dev/mnemonic")" != "$BRIVANE_MNEMONIC" ]]; then
  echo "warning: the chain in $dev was set up from another mnemonic, whose accounts it keeps;" \
       "remove $dev to start afresh with BRIVANE_MNEMONIC" >&2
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

# The node's standard error passes through tee, which hands a copy to a filter keeping the lines
# that tell where the endpoints opened in $endpoints: the summary reads the URLs from there, with
# the port the system gave for port 0. Both ignore Ctrl-C and end with the node's output.
endpoints="$dev/endpoints"
rm -f "$endpoints"
setsid "$bin/brivane" --datadir "$dev/data" --ovix_laddr "$ovix" --ostrel_addr "$ostrel" \
  --rpc --rpcaddr 127.0.0.1 --rpcport "$rpc_port" --rpcapi "$modules" --rpccorsdomain '*' \
  --ws --wsaddr 127.0.0.1 --wsport "$ws_port" --wsapi "$modules" --wsorigins '*' "$@" \
  2> >(trap '' INT TERM
       exec tee >(exec grep --line-buffered ' endpoint opened ' >"$endpoints") >&2) &
node_pid=$!
engine_args=(--ovix_addr "$ovix" --ostrel_addr "$ostrel")
if [[ -n "$interval" ]]; then
  engine_args+=(--block_interval "$interval")
fi
setsid "$bin/devengine" "${engine_args[@]}" &
engine_pid=$!

# The summary once both endpoints are open, so that it comes after the start-up log. The URL is
# the one the node logged; at a given port, an endpoint that accepts a connection will do too
# (the node may log less, e.g. with --verbosity 0).
endpoint_url() { # HTTP|WebSocket scheme port
  local url=""
  if [[ -f "$endpoints" ]]; then
    url=$(sed -n "s/.*$1 endpoint opened .* url=\\([^ ]*\\).*/\\1/p" "$endpoints" | head -n 1)
  fi
  if [[ -z "$url" && "$3" != 0 ]] && (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null; then
    url="$2://127.0.0.1:$3"
  fi
  echo "$url"
}
http_url="" ws_url=""
for _ in $(seq 600); do
  http_url=$(endpoint_url HTTP http "$rpc_port")
  ws_url=$(endpoint_url WebSocket ws "$ws_port")
  [[ -n "$http_url" && -n "$ws_url" ]] && break
  kill -0 "$node_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -n "$http_url" && -n "$ws_url" ]] && kill -0 "$node_pid" 2>/dev/null; then
  {
    echo
    echo "brivane development chain"
    echo "  HTTP JSON-RPC  $http_url"
    echo "  WebSocket      $ws_url"
    echo "  IPC            $dev/data/geth.ipc"
    if [[ -n "$interval" ]]; then
      echo "  Blocks         every $interval"
    else
      echo "  Blocks         when transactions arrive"
    fi
    echo "  Chain files    $dev (remove to start afresh)"
    "$bin/devengine" devchain-summary --dir "$dev" | sed 's/^./  &/'
    echo
  } || true
fi

# Both run in sessions of their own: a Ctrl-C reaches this script only, which stops them in
# order. Either one ending ends the chain.
set +e
wait -n "$node_pid" "$engine_pid"
status=$?
set -e
echo "a process of the development chain ended (status $status); stopping the other" >&2
stop
exit 1
