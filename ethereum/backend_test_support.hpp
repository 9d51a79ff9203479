#pragma once
// Test support (header only, for *_test.cpp of ethereum/ and app/): a backend over an in-memory
// chain database whose genesis funds a few keys, with every fork from block 0 and a clock the
// test sets.

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "ethereum/backend.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/kv/failing_store.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/types/signer.hpp"

// Transactions are described with designated initializers that name only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brivane::ethereum::testing {

inline constexpr uint64_t kGenesisTime = 1500000000;
inline constexpr uint64_t kChainId = 1337;
inline const ethlib::uint256 kFunds = ethlib::uint256(1000000000000000000ull) * 1000;  // 1000 ether

inline ethlib::crypto::SecretKey key(uint8_t n) {
    ethlib::crypto::SecretKey k;
    k[0] = 0x42;
    k[31] = n;
    return k;
}
inline ethlib::Address addressOf(const ethlib::crypto::SecretKey& k) {
    return ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(k));
}

inline ethlib::types::ChainConfig allForksConfig() {
    ethlib::types::ChainConfig c;
    c.chainId = ethlib::uint256(kChainId);
    c.homesteadBlock = 0;
    c.eip150Block = 0;
    c.eip155Block = 0;
    c.eip158Block = 0;
    c.metropolisBlock = 0;
    return c;
}

// keys 1, 2 and 3 hold 1000 ether each.
inline ethlib::core::Genesis testGenesis() {
    ethlib::core::Genesis g;
    g.config = allForksConfig();
    g.timestamp = kGenesisTime;
    g.gasLimit = 8000000;
    g.difficulty = 131072;
    for (uint8_t n : {1, 2, 3}) g.alloc[addressOf(key(n))].balance = kFunds;
    return g;
}

struct ChainFixture {
    // A store that fails on command; it behaves as a MemoryStore until told otherwise.
    std::shared_ptr<ethlib::db::FailingStore> kv = std::make_shared<ethlib::db::FailingStore>();
    std::atomic<uint64_t> now{kGenesisTime + 100};
    std::shared_ptr<Backend> backend;

    ChainFixture() {
        auto setup = ethlib::core::setupGenesisBlock(kv, &genesis);
        EXPECT_TRUE(setup) << setup.error().text();
        reopen();
    }
    // A backend anew on the same database: what a restart sees.
    void reopen() {
        backend.reset();
        auto b = Backend::open(kv, config, [this] { return now.load(); });
        ASSERT_TRUE(b) << b.error().text();
        backend = *b;
    }

    ethlib::core::Genesis genesis = testGenesis();
    EthConfig config;  // what reopen() opens the backend with
};

struct TxParams {
    uint64_t nonce = 0;
    uint64_t gasPrice = 1;
    uint64_t gas = 21000;
    std::optional<ethlib::Address> to =
        ethlib::Address::fromHex("0x00000000000000000000000000000000000000aa").value();
    ethlib::uint256 value = 1;
    ethlib::Bytes data;
};

inline ethlib::types::Transaction signTx(
    const TxParams& s, const ethlib::crypto::SecretKey& k,
    const ethlib::types::Signer& signer = ethlib::types::Signer::eip155(kChainId)) {
    ethlib::types::TxFields f{s.nonce, s.gasPrice, s.gas, s.to, s.value, s.data};
    auto tx = signer.sign(f, k);
    EXPECT_TRUE(tx.ok());
    return *tx;
}

}  // namespace brivane::ethereum::testing
