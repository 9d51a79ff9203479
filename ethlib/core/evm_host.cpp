#include "ethlib/core/evm_host.hpp"

#include <algorithm>
#include <cstring>

#include "ethlib/state/account.hpp"
#include "ethlib/vm/interpreter.hpp"
#include "ethlib/vm/precompiles.hpp"

namespace ethlib::core {

using vm::Revision;

BlockContext blockContextOf(const types::Header& header, std::function<Hash(uint64_t)> blockHash) {
    BlockContext c;
    c.coinbase = header.coinbase;
    c.number = header.number;
    c.timestamp = header.time;
    c.gasLimit = header.gasLimit;
    c.difficulty = header.difficulty;
    c.prevRandao = header.mixDigest;
    c.baseFee = header.baseFee;
    c.excessBlobGas = header.excessBlobGas;
    c.blockHash = std::move(blockHash);
    return c;
}

uint256 blobGasPrice(uint64_t excessBlobGas) {
    // fake_exponential(1, excess, 3338477): the Taylor series of e^(excess / 3338477).
    constexpr uint64_t kUpdateFraction = 3338477;
    // Past this the price is beyond 2^200 wei (and the series would overflow): no one can pay it.
    if (excessBlobGas > 500'000'000) return ~uint256(0);
    const uint256 denominator(kUpdateFraction);
    const uint256 numerator(excessBlobGas);
    uint256 output;
    uint256 accum = denominator;  // factor 1 times the denominator
    for (uint64_t i = 1; accum; ++i) {
        output += accum;
        accum = accum * numerator / (denominator * uint256(i));
    }
    return output / denominator;
}

EvmHost::EvmHost(state::WorldState& state, vm::Revision rev, const BlockContext& block,
                 const Address& origin, const uint256& gasPrice, const VmConfig& config,
                 std::span<const Hash> blobHashes)
    : state_(state),
      rev_(rev),
      block_(block),
      config_(config),
      analyses_(config.analysisCache ? *config.analysisCache : ownCache_) {
    tx_.gasPrice = gasPrice;
    tx_.origin = origin;
    tx_.coinbase = block.coinbase;
    tx_.number = block.number;
    tx_.timestamp = block.timestamp;
    tx_.gasLimit = block.gasLimit;
    tx_.difficulty = block.difficulty;
    tx_.prevRandao = uint256::fromHash(block.prevRandao);
    tx_.chainId = block.chainId;
    if (block.baseFee) tx_.baseFee = *block.baseFee;
    if (block.excessBlobGas) tx_.blobBaseFee = blobGasPrice(*block.excessBlobGas);
    tx_.blobHashes = blobHashes;
}

void EvmHost::transfer(const Address& from, const Address& to, const uint256& value) {
    state_.subBalance(from, value);
    state_.addBalance(to, value);
}

vm::Result EvmHost::call(const vm::Message& msg) {
    if (config_.tracer == nullptr) return run(msg);
    config_.tracer->onEnter(msg);
    vm::Result r = run(msg);
    config_.tracer->onExit(r);
    return r;
}

vm::Result EvmHost::run(const vm::Message& msg) {
    if (msg.kind == vm::CallKind::Create || msg.kind == vm::CallKind::Create2) return create(msg);
    return callFrame(msg);
}

vm::Result EvmHost::callFrame(const vm::Message& msg) {
    const size_t snapshot = state_.snapshot();
    const bool precompile = vm::isPrecompile(rev_, msg.codeAddress);
    switch (msg.kind) {
        case vm::CallKind::Call:
            if (!state_.exist(msg.recipient)) {
                // EIP-161: a call without value to an absent account creates nothing and, having
                // no code to run, ends at once.
                if (!precompile && rev_ >= Revision::SpuriousDragon && !msg.value) {
                    vm::Result r;
                    r.status = vm::StatusCode::Success;
                    r.gasLeft = msg.gas;
                    return r;
                }
                state_.createAccount(msg.recipient);
            }
            transfer(msg.sender, msg.recipient, msg.value);
            break;
        case vm::CallKind::StaticCall:
            // Touches the callee like a zero-value call (an empty callee is cleared, EIP-161).
            state_.addBalance(msg.recipient, 0);
            break;
        default:  // CallCode and DelegateCall run in the caller's own account: nothing moves.
            break;
    }

    vm::Result r;
    if (precompile) {
        r = vm::runPrecompile(rev_, msg.codeAddress, msg.input, msg.gas);
    } else {
        const std::shared_ptr<const Bytes> code = state_.code(msg.codeAddress);
        if (code->empty()) {
            r.status = vm::StatusCode::Success;
            r.gasLeft = msg.gas;
        } else {
            // Analysed once per code (by hash), however often it is called.
            const auto analysis = analyses_.get(state_.codeHash(msg.codeAddress), *code);
            r = vm::execute(*this, rev_, msg, *analysis, config_.tracer);
        }
    }
    // A touch of the RIPEMD-160 precompile survives this revert (see WorldState::touch).
    if (r.status != vm::StatusCode::Success) state_.revertToSnapshot(snapshot);
    // Until Constantinople a precompile call of any kind that runs out of gas touches the
    // precompile's account in the caller's frame as well (EIP-161 then clears it if empty): the
    // fixtures of those rule sets were made so.
    if (precompile && r.status == vm::StatusCode::OutOfGas && rev_ >= Revision::SpuriousDragon &&
        rev_ < Revision::Constantinople)
        state_.addBalance(msg.codeAddress, 0);
    return r;
}

vm::Result EvmHost::create(const vm::Message& msg) {
    const uint64_t nonce = state_.nonce(msg.sender);
    if (nonce == UINT64_MAX && rev_ >= Revision::Constantinople) {
        // EIP-2681: the nonce cannot grow; the creation fails before it begins, keeping its gas.
        vm::Result r;
        r.status = vm::StatusCode::Failure;
        r.gasLeft = msg.gas;
        return r;
    }
    state_.setNonce(msg.sender, nonce + 1);
    const Address address = msg.kind == vm::CallKind::Create2
                                ? vm::create2Address(msg.sender, msg.salt, msg.input)
                                : vm::createAddress(msg.sender, nonce);
    // EIP-2929: the new address is warm even when the creation fails.
    if (rev_ >= Revision::Berlin) state_.accessAccount(address);

    vm::Result r;
    r.createAddress = address;
    // An account with code or a nonce already lives there (from Constantinople on also one with
    // storage, EIP-7610): the creation fails, gas and all.
    const Hash codeHash = state_.codeHash(address);
    if (state_.nonce(address) != 0 || (!codeHash.isZero() && codeHash != state::kEmptyCodeHash) ||
        (rev_ >= Revision::Constantinople && state_.hasStorage(address))) {
        r.status = vm::StatusCode::Failure;
        r.gasLeft = 0;
        return r;
    }

    const size_t snapshot = state_.snapshot();
    state_.createAccount(address);
    state_.markCreated(address);
    if (rev_ >= Revision::SpuriousDragon) state_.setNonce(address, 1);  // EIP-161
    transfer(msg.sender, address, msg.value);

    vm::Message frame = msg;
    frame.recipient = address;
    frame.codeAddress = address;
    frame.input = {};
    if (msg.input.empty()) {
        r.status = vm::StatusCode::Success;
        r.gasLeft = msg.gas;
    } else {
        r = vm::execute(*this, rev_, frame, msg.input, config_.tracer);
        r.createAddress = address;
    }
    if (vm::finishCreate(rev_, r)) state_.setCode(address, r.output);
    if (r.status != vm::StatusCode::Success) state_.revertToSnapshot(snapshot);
    return r;
}

bool EvmHost::accountExists(const Address& addr) {
    return state_.exist(addr);
}

bool EvmHost::accountIsEmpty(const Address& addr) {
    return state_.empty(addr);
}

uint256 EvmHost::getBalance(const Address& addr) {
    return state_.balance(addr);
}

size_t EvmHost::getCodeSize(const Address& addr) {
    return state_.codeSize(addr);
}

Hash EvmHost::getCodeHash(const Address& addr) {
    return state_.exist(addr) ? state_.codeHash(addr) : state::kEmptyCodeHash;
}

size_t EvmHost::copyCode(const Address& addr, size_t offset, std::span<uint8_t> out) {
    const std::shared_ptr<const Bytes> code = state_.code(addr);
    if (offset >= code->size()) return 0;
    const size_t n = std::min(out.size(), code->size() - offset);
    std::memcpy(out.data(), code->data() + offset, n);
    return n;
}

uint256 EvmHost::getStorage(const Address& addr, const uint256& key) {
    return state_.storage(addr, key);
}

vm::StorageStatus EvmHost::setStorage(const Address& addr, const uint256& key,
                                      const uint256& value) {
    const uint256 current = state_.storage(addr, key);
    if (current == value) return vm::StorageStatus::Unchanged;
    state_.setStorage(addr, key, value);
    if (!current) return vm::StorageStatus::Added;
    if (!value) return vm::StorageStatus::Deleted;
    return vm::StorageStatus::Modified;
}

uint256 EvmHost::getOriginalStorage(const Address& addr, const uint256& key) {
    return state_.originalStorage(addr, key);
}

vm::AccessStatus EvmHost::accessAccount(const Address& addr) {
    return state_.accessAccount(addr) ? vm::AccessStatus::Warm : vm::AccessStatus::Cold;
}

vm::AccessStatus EvmHost::accessStorage(const Address& addr, const uint256& key) {
    return state_.accessSlot(addr, key) ? vm::AccessStatus::Warm : vm::AccessStatus::Cold;
}

uint256 EvmHost::getTransientStorage(const Address& addr, const uint256& key) {
    return state_.transientStorage(addr, key);
}

void EvmHost::setTransientStorage(const Address& addr, const uint256& key, const uint256& value) {
    state_.setTransientStorage(addr, key, value);
}

bool EvmHost::selfdestruct(const Address& addr, const Address& beneficiary) {
    if (rev_ >= Revision::Cancun && !state_.createdInTransaction(addr)) {
        // EIP-6780: an older account only hands its balance over (to itself: nothing moves).
        const uint256 balance = state_.balance(addr);
        state_.subBalance(addr, balance);
        state_.addBalance(beneficiary, balance);
        return false;
    }
    const bool first = !state_.hasSuicided(addr);
    state_.addBalance(beneficiary, state_.balance(addr));
    state_.suicide(addr);
    return first;
}

Hash EvmHost::blockHash(uint64_t number) {
    return block_.blockHash ? block_.blockHash(number) : Hash{};
}

void EvmHost::emitLog(const Address& addr, BytesView data, std::span<const Hash> topics) {
    types::Log log;
    log.address = addr;
    log.topics.assign(topics.begin(), topics.end());
    log.data.assign(data.begin(), data.end());
    log.blockNumber = block_.number;
    state_.addLog(std::move(log));
}

void EvmHost::recordPreimage(const Hash& hash, BytesView data) {
    if (config_.enablePreimageRecording) state_.addPreimage(hash, data);
}

}  // namespace ethlib::core
