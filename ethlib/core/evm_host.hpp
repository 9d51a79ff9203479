#pragma once
// EvmHost: the world state as the EVM sees it. It answers the interpreter's reads, applies its
// writes to a WorldState, and runs nested calls and contract creations: value transfers, account
// creation with its address rule, snapshots and reverts, precompiles, and the creation rules of
// each revision (code deposit, EIP-170 size limit).
//
// One EvmHost serves one transaction; it refers to the state and the block context, which must
// outlive it. Not thread-safe.

#include <cstdint>
#include <functional>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/vm/analysis.hpp"
#include "ethlib/vm/host.hpp"
#include "ethlib/vm/revision.hpp"
#include "ethlib/vm/tracer.hpp"

namespace ethlib::core {

// The block a transaction runs in, as the EVM sees it.
struct BlockContext {
    Address coinbase;
    uint64_t number = 0;
    uint64_t timestamp = 0;
    uint64_t gasLimit = 0;
    uint256 difficulty;
    // From Paris on the header's mix digest, which opcode 0x44 returns instead of the difficulty.
    Hash prevRandao;
    uint256 chainId;                 // CHAINID (Istanbul on)
    std::optional<uint256> baseFee;  // London on: the header's base fee
    // Cancun on: the block's excess blob gas; the blob gas price follows from it.
    std::optional<uint64_t> excessBlobGas;
    // The hash of an earlier block by number (asked only for the 256 before this one); a zero
    // hash when unknown. May be empty: then every answer is zero.
    std::function<Hash(uint64_t)> blockHash;
};

// EIP-4844: the blob gas price for a block with this excess blob gas.
uint256 blobGasPrice(uint64_t excessBlobGas);

// The context of the block `header` heads.
BlockContext blockContextOf(const types::Header& header,
                            std::function<Hash(uint64_t)> blockHash = {});

// Settings of the EVM that are not consensus rules.
struct VmConfig {
    // Record the preimages of the Keccak-256 results the SHA3 instruction computes.
    bool enablePreimageRecording = false;
    // Code analyses kept across transactions (by code hash); owned by the caller, who keeps it to
    // one thread. Null: each transaction keeps its own.
    vm::AnalysisCache* analysisCache = nullptr;
    // Watches every frame and step (debug tracing); owned by the caller. Null: no tracing, and
    // the interpreter runs its untraced loop.
    vm::Tracer* tracer = nullptr;
};

class EvmHost final : public vm::Host {
  public:
    EvmHost(state::WorldState& state, vm::Revision rev, const BlockContext& block,
            const Address& origin, const uint256& gasPrice, const VmConfig& config = {},
            std::span<const Hash> blobHashes = {});

    vm::Revision revision() const { return rev_; }

    // A message call or a creation, at any depth: the transaction's own frame (depth 0) goes
    // through here too. The caller has checked depth and balance.
    vm::Result call(const vm::Message& msg) override;

    bool accountExists(const Address& addr) override;
    bool accountIsEmpty(const Address& addr) override;
    uint256 getBalance(const Address& addr) override;
    size_t getCodeSize(const Address& addr) override;
    Hash getCodeHash(const Address& addr) override;
    size_t copyCode(const Address& addr, size_t offset, std::span<uint8_t> out) override;
    uint256 getStorage(const Address& addr, const uint256& key) override;
    vm::StorageStatus setStorage(const Address& addr, const uint256& key,
                                 const uint256& value) override;
    uint256 getOriginalStorage(const Address& addr, const uint256& key) override;
    vm::AccessStatus accessAccount(const Address& addr) override;
    vm::AccessStatus accessStorage(const Address& addr, const uint256& key) override;
    uint256 getTransientStorage(const Address& addr, const uint256& key) override;
    void setTransientStorage(const Address& addr, const uint256& key,
                             const uint256& value) override;
    bool selfdestruct(const Address& addr, const Address& beneficiary) override;
    const vm::TxContext& txContext() override { return tx_; }
    Hash blockHash(uint64_t number) override;
    void emitLog(const Address& addr, BytesView data, std::span<const Hash> topics) override;
    void recordPreimage(const Hash& hash, BytesView data) override;

  private:
    vm::Result run(const vm::Message& msg);
    vm::Result callFrame(const vm::Message& msg);
    vm::Result create(const vm::Message& msg);
    void transfer(const Address& from, const Address& to, const uint256& value);

    state::WorldState& state_;
    const vm::Revision rev_;
    const BlockContext& block_;
    vm::TxContext tx_;
    VmConfig config_;
    vm::AnalysisCache ownCache_{256};
    vm::AnalysisCache& analyses_;
};

}  // namespace ethlib::core
