/*
 * Builds in-memory fixtures for the API's tests. TestNode writes a genesis into a MemoryStore and
 * opens a Blockchain on it. It starts a TxPool that follows the chain's heads through the event
 * bus and registers alice and bob in FakeAccounts. It then hands all of these to a NodeBackend
 * whose pending block is rebuilt from pendingTxs on every request. tx() signs legacy transactions
 * with an EIP-155 signer for kChainId, and mine() appends a block and waits for the pool to catch
 * up. FakeAccounts keeps keys, passphrases and the set of unlocked accounts behind one mutex.
 */
#pragma once
// TestNode: an in-memory node for the API's tests: a chain with a genesis of funded accounts and
// a few contracts, a transaction pool and event bus over it, a pending block that the test
// controls, and in-memory accounts. Header-only.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ethlib/api/account_backend.hpp"
#include "ethlib/api/node_backend.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/core/testing/chain_maker.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/txpool/chain_view.hpp"

namespace ethlib::api::testing {

using core::testing::ChainMaker;
using core::testing::TestAccount;

// 10^18 wei.
inline const uint256 kEther = uint256(1000000000000000000ull);
// Used both for the chain config and for the signer in TestNode, so that signed transactions match
// the chain.
inline constexpr uint64_t kChainId = 1337;

// Contracts of the genesis:
//   logger:   emits LOG1 with kTopic and the call data, stores the first word of the call data
//             in slot 0, returns the word 42.
//   reverter: reverts with the word 0xdead.
//   storer:   stores 1 in slot 1 (20000 gas for a new slot); holds 50, 60 and 70 in slots 5, 6
//             and 7 from the genesis.
inline const Address kLogger =
    Address::fromHex("0x00000000000000000000000000000000000000aa").value();
inline const Address kReverter =
    Address::fromHex("0x00000000000000000000000000000000000000bb").value();
inline const Address kStorer =
    Address::fromHex("0x00000000000000000000000000000000000000cc").value();
inline const Hash kTopic =
    Hash::fromHex("0x1111111111111111111111111111111111111111111111111111111111111111").value();

// The 32 topic bytes are the immediate of the PUSH32 that ends `head`.
inline Bytes loggerCode() {
    const Bytes head = {0x36, 0x60, 0x00, 0x60, 0x00, 0x37,  // CALLDATACOPY(0, 0, CALLDATASIZE)
                        0x7f};                               // PUSH32 topic
    const Bytes tail = {
        0x36, 0x60, 0x00, 0xa1,              // LOG1(0, CALLDATASIZE, topic)
        0x60, 0x00, 0x35, 0x60, 0x00, 0x55,  // SSTORE(0, CALLDATALOAD(0))
        0x60, 0x2a, 0x60, 0x00, 0x52,        // MSTORE(0, 42)
        0x60, 0x20, 0x60, 0x00, 0xf3,        // RETURN(0, 32)
    };
    return concat(head, kTopic.view(), tail);
}

inline Bytes reverterCode() {
    return {0x61, 0xde, 0xad, 0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xfd};
}

inline Bytes storerCode() {
    return {0x60, 0x01, 0x60, 0x01, 0x55, 0x00};
}

// Accounts in memory: keys with passphrases, and which are unlocked.
class FakeAccounts final : public AccountBackend {
  public:
    // `order_` keeps the insertion order that accounts() and wallets() return; importKey checks
    // has() before calling this.
    void add(const TestAccount& a, std::string passphrase) {
        std::lock_guard lk(mu_);
        keys_[a.address] = {a.key, std::move(passphrase)};
        order_.push_back(a.address);
    }

    std::vector<Address> accounts() const override {
        std::lock_guard lk(mu_);
        return order_;
    }
    // Each account is its own wallet, whose status follows `unlocked_`.
    std::vector<WalletInfo> wallets() const override {
        std::lock_guard lk(mu_);
        std::vector<WalletInfo> out;
        for (const auto& a : order_)
            out.push_back({"keystore:///" + a.hex(),
                           unlocked_.contains(a) ? "Unlocked" : "Locked",
                           {{a, "keystore:///" + a.hex()}}});
        return out;
    }
    bool has(const Address& a) const override {
        std::lock_guard lk(mu_);
        return keys_.contains(a);
    }
    Result<Address> newAccount(std::string_view passphrase) override {
        auto key = crypto::generateSecretKey();
        if (!key) return key.error();
        TestAccount a{*key, crypto::toAddress(crypto::publicKeyOf(*key).value())};
        add(a, std::string(passphrase));
        return a.address;
    }
    Result<Address> importKey(const crypto::SecretKey& key, std::string_view passphrase) override {
        auto pub = crypto::publicKeyOf(key);
        if (!pub) return pub.error();
        TestAccount a{key, crypto::toAddress(*pub)};
        if (has(a.address)) return Error("account already exists");
        add(a, std::string(passphrase));
        return a.address;
    }
    // The duration never expires anything; it is only kept in lastDuration for tests to check.
    Status unlock(const Address& a, std::string_view passphrase,
                  std::chrono::seconds duration) override {
        std::lock_guard lk(mu_);
        auto it = keys_.find(a);
        if (it == keys_.end()) return Error("no key for given address or file");
        if (it->second.second != passphrase)
            return Error("could not decrypt key with given passphrase");
        unlocked_.insert(a);
        lastDuration = duration;
        return {};
    }
    // Returns whether the key is known, whether or not it was unlocked.
    bool lock(const Address& a) override {
        std::lock_guard lk(mu_);
        unlocked_.erase(a);
        return keys_.contains(a);
    }
    Result<crypto::Signature> signHash(const Address& a, const Hash& hash,
                                       const std::optional<std::string>& passphrase) override {
        auto key = keyFor(a, passphrase);
        if (!key) return key.error();
        return crypto::sign(hash, *key);
    }
    Result<types::Transaction> signTx(const Address& a, const types::TxFields& tx,
                                      const types::Signer& signer,
                                      const std::optional<std::string>& passphrase) override {
        auto key = keyFor(a, passphrase);
        if (!key) return key.error();
        return signer.sign(tx, *key);
    }

    // -1 until the first successful unlock, so a test can tell whether unlock was reached.
    std::chrono::seconds lastDuration{-1};

  private:
    // A given passphrase is checked even when the account is unlocked, and a wrong one fails.
    // Without a passphrase the account must be unlocked.
    Result<crypto::SecretKey> keyFor(const Address& a,
                                     const std::optional<std::string>& passphrase) const {
        std::lock_guard lk(mu_);
        auto it = keys_.find(a);
        if (it == keys_.end()) return Error("no key for given address or file");
        if (passphrase) {
            if (*passphrase != it->second.second)
                return Error("could not decrypt key with given passphrase");
        } else if (!unlocked_.contains(a)) {
            return Error("authentication needed: password or unlock");
        }
        return it->second.first;
    }

    // Mutable so that the const methods can lock it too.
    mutable std::mutex mu_;
    std::map<Address, std::pair<crypto::SecretKey, std::string>> keys_;
    std::vector<Address> order_;
    std::set<Address> unlocked_;
};

class TestNode {
  public:
    // Keys derived from fixed seeds, so addresses are the same on every run.
    const TestAccount alice = TestAccount::fromSeed(1);
    const TestAccount bob = TestAccount::fromSeed(2);
    const TestAccount carol = TestAccount::fromSeed(3);  // has no ether
    const types::Signer signer = types::Signer::eip155(uint256(kChainId));

    std::shared_ptr<db::MemoryStore> kv = std::make_shared<db::MemoryStore>();
    std::unique_ptr<core::Blockchain> chain;
    core::EventBus bus;
    std::unique_ptr<txpool::TxPool> pool;
    std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>();
    std::shared_ptr<NodeBackend> backend;

    // The transactions of the pending block (built anew on the head at each request).
    std::vector<types::Transaction> pendingTxs;
    // Counts how often the backend asked for a pending block.
    int pendingCalls = 0;

    // Forks up to Metropolis from block 0, with London and later left unset.
    static types::ChainConfig config() {
        types::ChainConfig c;
        c.chainId = uint256(kChainId);
        c.homesteadBlock = 0;
        c.eip150Block = 0;
        c.eip155Block = 0;
        c.eip158Block = 0;
        c.metropolisBlock = 0;
        return c;
    }

    // Every fork up to Cancun from the genesis on.
    static types::ChainConfig allForksConfig() {
        types::ChainConfig c = config();
        c.constantinopleBlock = c.petersburgBlock = c.istanbulBlock = c.berlinBlock =
            c.londonBlock = 0;
        // Shanghai and Cancun are switched on by timestamp, not by block number.
        c.shanghaiTime = c.cancunTime = 0;
        return c;
    }

    explicit TestNode(ApiConfig apiConfig = {}, const types::ChainConfig& chainConfig = config()) {
        core::Genesis g;
        g.config = chainConfig;
        g.gasLimit = 8'000'000;
        g.difficulty = uint256(131072);
        g.timestamp = 1000;
        g.alloc[alice.address].balance = uint256(100) * kEther;
        g.alloc[bob.address].balance = uint256(100) * kEther;
        g.alloc[kLogger].code = loggerCode();
        g.alloc[kReverter].code = reverterCode();
        g.alloc[kStorer].code = storerCode();
        // Slots 5, 6 and 7 hold 50, 60 and 70 as 32-byte words.
        for (uint8_t slot : {5, 6, 7})
            g.alloc[kStorer].storage[uint256(slot).toHash()] = uint256(slot * 10u).toHash();
        auto setup = core::setupGenesisBlock(kv, &g);
        chain = std::move(core::Blockchain::open(kv, setup->config).value());
        pool = std::make_unique<txpool::TxPool>(
            txpool::TxPoolConfig{}, std::make_shared<txpool::BlockchainView>(*chain), bus);
        accounts->add(alice, "alice-pass");
        accounts->add(bob, "bob-pass");
        NodeBackend::Parts parts{*chain, *pool, bus, {}, accounts, apiConfig};
        parts.pending =
            [this]() -> Result<std::pair<types::Block, std::unique_ptr<state::WorldState>>> {
            ++pendingCalls;
            ChainMaker maker(*chain);
            // Built on the current head each time, so it changes as the chain grows and whenever
            // pendingTxs changes.
            auto built = maker.build(maker.nextHeader(), pendingTxs);
            if (!built) return built.error();
            return std::make_pair(std::move(built->first.block), std::move(built->second));
        };
        backend = std::make_shared<NodeBackend>(std::move(parts));
    }

    // The pool is stopped before the members it uses are destroyed.
    ~TestNode() { pool->stop(); }

    // A transfer or call from `from`, signed under the chain's rules.
    types::Transaction tx(const TestAccount& from, uint64_t nonce, std::optional<Address> to,
                          const uint256& value = 0, Bytes data = {}, uint64_t gas = 100'000,
                          uint64_t gasPrice = 1) const {
        // Only legacy fields are set: the signer produces an EIP-155 legacy transaction.
        types::TxFields f;
        f.nonce = uint256(nonce);
        f.gasPrice = uint256(gasPrice);
        f.gas = uint256(gas);
        f.to = to;
        f.value = value;
        f.data = std::move(data);
        return signer.sign(f, from.key).value();
    }

    // Adds a block with `txs` to the chain and posts its chain-head event.
    core::testing::BuiltBlock mine(const std::vector<types::Transaction>& txs,
                                   bool announce = true) {
        ChainMaker maker(*chain);
        auto b = maker.add(txs);
        if (!b) throw std::runtime_error(b.error().text());
        // Without an announcement the chain grows but the pool keeps its old head.
        if (announce) {
            bus.chainHead.send(core::ChainHeadEvent{b->block});
            // The pool follows heads on a task of its own: wait until it has read this one.
            for (int i = 0; i < 1000 && pool->headNumber() < b->block.number(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::move(*b);
    }
};

}  // namespace ethlib::api::testing
