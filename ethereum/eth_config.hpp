#pragma once
// EthConfig: the settings of the node's Ethereum service (the Backend): network, chain database,
// gas price and its oracle, transaction pool, and the switches that make the node an execution
// engine behind the consensus engine. Start-up copies the library defaults (DefaultEthConfig),
// applies the command-line options and imposes MaxPeers 0 and PowFake true.

#include <cstdint>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/txpool/tx_pool.hpp"

namespace brivane::ethereum {

struct GasPriceOracleConfig {
    int blocks = 10;      // recent blocks whose gas prices are looked at
    int percentile = 50;  // the suggested price is this percentile of them
};

struct EthConfig {
    // Used when the stored chain configuration has no chain id; otherwise that id is the network
    // id.
    uint64_t networkId = 1;
    int databaseCache = 128;  // megabytes for the chain database
    int databaseHandles = 0;  // open files for the chain database (0: the minimum)
    // The node's gas price in wei: the transaction pool's floor for remote transactions and the
    // gas-price oracle's suggestion while recent blocks hold no transactions.
    ethlib::uint256 gasPrice = ethlib::uint256(18'000'000'000ull);
    GasPriceOracleConfig gpo;
    ethlib::txpool::TxPoolConfig txPool;
    ethlib::Address etherbase;
    // --vmdebug: the EVM records SHA3 preimages.
    bool enablePreimageRecording = false;
    int maxPeers = 25;
    // Blocks are accepted without checking proof of work.
    bool powFake = false;
};

// The library's default Ethereum settings.
inline EthConfig DefaultEthConfig() {
    return EthConfig{};
}

}  // namespace brivane::ethereum
