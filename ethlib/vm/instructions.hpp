#pragma once
// Instruction bodies for the interpreter loop (interpreter.cpp). The loop has already checked the
// stack requirement and charged the base cost from kGasCosts; a body only does the instruction's
// own work and charges its dynamic gas. Bodies see the stack through `sp`, the pointer to the
// first free slot: sp[-1] is the top item. They leave results in place; the loop moves sp by the
// opcode's stackChange afterwards.
//
// Bodies that cannot fail are void functions on the stack; the others take the gas left by value
// and return {status, gas left}, so the loop keeps its gas counter in a register.

#include <algorithm>
#include <cstring>
#include <limits>

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/vm/analysis.hpp"
#include "ethlib/vm/host.hpp"
#include "ethlib/vm/instruction_tables.hpp"
#include "ethlib/vm/memory.hpp"
#include "ethlib/vm/word_ops.hpp"

#if defined(__GNUC__)
#define ETHLIB_VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define ETHLIB_VM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ETHLIB_VM_NOINLINE __attribute__((noinline))
#define ETHLIB_VM_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define ETHLIB_VM_ALWAYS_INLINE inline
#define ETHLIB_VM_LIKELY(x) (x)
#define ETHLIB_VM_UNLIKELY(x) (x)
#define ETHLIB_VM_NOINLINE
#endif

namespace ethlib::vm::instr {

// Memory offsets and sizes above this are out of gas whatever the gas: the cost of 4 GiB of
// memory exceeds any gas a block can hold.
inline constexpr uint64_t kMaxBufferSize = std::numeric_limits<uint32_t>::max();

// Everything a frame needs besides its stack pointer, program counter and gas counter.
struct ExecutionState {
    Host& host;
    const Message& msg;
    const CodeAnalysis& code;
    Memory& memory;
    Bytes& returnData;  // EIP-211: output of the last nested call
    int64_t gasRefund = 0;
    size_t outputOffset = 0;
    size_t outputSize = 0;
    const TxContext* tx = nullptr;

    const TxContext& txContext() {
        if (tx == nullptr) tx = &host.txContext();
        return *tx;
    }
};

struct OpResult {
    StatusCode status;
    int64_t gas;
};

inline bool fitsBuffer(const uint256& x) {
    return (x.w[1] | x.w[2] | x.w[3]) == 0 && x.w[0] <= kMaxBufferSize;
}

// Charges and performs the growth of memory to cover `end` bytes (end > memory size).
ETHLIB_VM_NOINLINE inline int64_t growMemory(ExecutionState& st, int64_t gas, uint64_t end) {
    const uint64_t newWords = numWords(end);
    const uint64_t oldWords = st.memory.size() / 32;
    gas -= memoryCost(newWords) - memoryCost(oldWords);
    if (gas >= 0) st.memory.grow(newWords * 32);
    return gas;
}

// Makes memory cover [offset, offset + size) when size is not 0, charging the expansion.
// Returns the gas left; negative means out of gas.
inline int64_t touchMemory(ExecutionState& st, int64_t gas, const uint256& offset,
                           const uint256& size) {
    if (!size) return gas;
    if (!fitsBuffer(offset) || !fitsBuffer(size)) return -1;
    const uint64_t end = offset.w[0] + size.w[0];
    if (end > st.memory.size()) return growMemory(st, gas, end);
    return gas;
}

// Memory for a fixed-size access (MLOAD, MSTORE, MSTORE8).
inline int64_t touchMemory(ExecutionState& st, int64_t gas, const uint256& offset, uint64_t size) {
    if (!fitsBuffer(offset)) return -1;
    const uint64_t end = offset.w[0] + size;
    if (ETHLIB_VM_UNLIKELY(end > st.memory.size())) return growMemory(st, gas, end);
    return gas;
}

// Copies src[srcOffset, srcOffset + size) to dst, zero-filling what lies beyond src.
inline void copyPadded(uint8_t* dst, size_t size, BytesView src, const uint256& srcOffset) {
    size_t n = 0;
    if ((srcOffset.w[1] | srcOffset.w[2] | srcOffset.w[3]) == 0 && srcOffset.w[0] < src.size())
        n = std::min<uint64_t>(size, src.size() - srcOffset.w[0]);
    if (n) std::memcpy(dst, src.data() + srcOffset.w[0], n);
    if (size > n) std::memset(dst + n, 0, size - n);
}

// --- arithmetic ---------------------------------------------------------------------------------

ETHLIB_VM_ALWAYS_INLINE void add(uint256* sp) {
    sp[-2] = word::add(sp[-1], sp[-2]);
}
ETHLIB_VM_ALWAYS_INLINE void mul(uint256* sp) {
    sp[-2] = word::mul(sp[-1], sp[-2]);
}
ETHLIB_VM_ALWAYS_INLINE void sub(uint256* sp) {
    sp[-2] = word::sub(sp[-1], sp[-2]);
}
ETHLIB_VM_NOINLINE inline void div(uint256* sp) {
    sp[-2] = word::div(sp[-1], sp[-2]);
}
ETHLIB_VM_NOINLINE inline void sdiv(uint256* sp) {
    sp[-2] = word::sdiv(sp[-1], sp[-2]);
}
ETHLIB_VM_NOINLINE inline void mod(uint256* sp) {
    sp[-2] = word::mod(sp[-1], sp[-2]);
}
ETHLIB_VM_NOINLINE inline void smod(uint256* sp) {
    sp[-2] = word::smod(sp[-1], sp[-2]);
}
ETHLIB_VM_NOINLINE inline void addmod(uint256* sp) {
    sp[-3] = ethlib::addmod(sp[-1], sp[-2], sp[-3]);
}
ETHLIB_VM_NOINLINE inline void mulmod(uint256* sp) {
    sp[-3] = ethlib::mulmod(sp[-1], sp[-2], sp[-3]);
}
ETHLIB_VM_ALWAYS_INLINE void signextend(uint256* sp) {
    sp[-2] = word::signextend(sp[-1], sp[-2]);
}

template <Revision Rev>
ETHLIB_VM_NOINLINE OpResult exp(uint256* sp, int64_t gas) {
    const int64_t bytes = static_cast<int64_t>(countSignificantBytes(sp[-2]));
    if ((gas -= bytes * expByteGas(Rev)) < 0) return {StatusCode::OutOfGas, gas};
    sp[-2] = word::exp(sp[-1], sp[-2]);
    return {StatusCode::Success, gas};
}

// --- comparison and bitwise ---------------------------------------------------------------------

ETHLIB_VM_ALWAYS_INLINE void lt(uint256* sp) {
    sp[-2] = uint256(word::lt(sp[-1], sp[-2]));
}
ETHLIB_VM_ALWAYS_INLINE void gt(uint256* sp) {
    sp[-2] = uint256(word::lt(sp[-2], sp[-1]));
}
ETHLIB_VM_ALWAYS_INLINE void slt(uint256* sp) {
    sp[-2] = uint256(word::slt(sp[-1], sp[-2]));
}
ETHLIB_VM_ALWAYS_INLINE void sgt(uint256* sp) {
    sp[-2] = uint256(word::slt(sp[-2], sp[-1]));
}
ETHLIB_VM_ALWAYS_INLINE void eq(uint256* sp) {
    sp[-2] = uint256(word::eq(sp[-1], sp[-2]));
}
ETHLIB_VM_ALWAYS_INLINE void iszero(uint256* sp) {
    sp[-1] = uint256(word::isZero(sp[-1]));
}
ETHLIB_VM_ALWAYS_INLINE void and_(uint256* sp) {
    sp[-2] = sp[-1] & sp[-2];
}
ETHLIB_VM_ALWAYS_INLINE void or_(uint256* sp) {
    sp[-2] = sp[-1] | sp[-2];
}
ETHLIB_VM_ALWAYS_INLINE void xor_(uint256* sp) {
    sp[-2] = sp[-1] ^ sp[-2];
}
ETHLIB_VM_ALWAYS_INLINE void not_(uint256* sp) {
    sp[-1] = ~sp[-1];
}
ETHLIB_VM_ALWAYS_INLINE void byte(uint256* sp) {
    sp[-2] = word::byteAt(sp[-1], sp[-2]);
}

// EIP-145: SHL, SHR, SAR take the shift first, then the value.
ETHLIB_VM_ALWAYS_INLINE void shl(uint256* sp) {
    const uint256& n = sp[-1];
    sp[-2] = n < uint256(256) ? word::shl(sp[-2], static_cast<unsigned>(n.w[0])) : uint256(0);
}
ETHLIB_VM_ALWAYS_INLINE void shr(uint256* sp) {
    const uint256& n = sp[-1];
    sp[-2] = n < uint256(256) ? word::shr(sp[-2], static_cast<unsigned>(n.w[0])) : uint256(0);
}
ETHLIB_VM_NOINLINE inline void sar(uint256* sp) {
    const uint256& n = sp[-1];
    const bool negative = word::signBit(sp[-2]);
    if (n >= uint256(256)) {
        sp[-2] = negative ? ~uint256(0) : uint256(0);
    } else if (negative) {
        sp[-2] = ~word::shr(~sp[-2], static_cast<unsigned>(n.w[0]));
    } else {
        sp[-2] = word::shr(sp[-2], static_cast<unsigned>(n.w[0]));
    }
}

// --- SHA3 ---------------------------------------------------------------------------------------

ETHLIB_VM_NOINLINE inline OpResult sha3(ExecutionState& st, uint256* sp, int64_t gas) {
    const uint256& offset = sp[-1];
    const uint256& size = sp[-2];
    if ((gas = touchMemory(st, gas, offset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(numWords(n)) * kSha3WordGas) < 0)
        return {StatusCode::OutOfGas, gas};
    uint8_t h[32];
    const uint8_t* data = st.memory.data() + (n ? offset.w[0] : 0);  // never null
    keccak256(data, n, h);
    st.host.recordPreimage(Hash::fromView(BytesView(h, 32)), BytesView(data, n));
    sp[-2] = word::load(h);
    return {StatusCode::Success, gas};
}

// --- environment --------------------------------------------------------------------------------

ETHLIB_VM_NOINLINE inline void balance(ExecutionState& st, uint256* sp) {
    sp[-1] = st.host.getBalance(toAddress(sp[-1]));
}

inline void calldataload(ExecutionState& st, uint256* sp) {
    const uint256& offset = sp[-1];
    const BytesView input = st.msg.input;
    if ((offset.w[1] | offset.w[2] | offset.w[3]) == 0 && input.size() >= 32 &&
        offset.w[0] <= input.size() - 32) {
        sp[-1] = word::load(input.data() + offset.w[0]);
        return;
    }
    uint8_t buf[32];
    copyPadded(buf, 32, input, offset);
    sp[-1] = word::load(buf);
}

// CALLDATACOPY, CODECOPY: memory offset, source offset, size.
ETHLIB_VM_NOINLINE inline OpResult copyToMemory(ExecutionState& st, uint256* sp, int64_t gas,
                                                BytesView src) {
    const uint256& memOffset = sp[-1];
    const uint256& size = sp[-3];
    if ((gas = touchMemory(st, gas, memOffset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(numWords(n)) * kCopyWordGas) < 0)
        return {StatusCode::OutOfGas, gas};
    if (n) copyPadded(st.memory.data() + memOffset.w[0], n, src, sp[-2]);
    return {StatusCode::Success, gas};
}

ETHLIB_VM_NOINLINE inline void extcodesize(ExecutionState& st, uint256* sp) {
    sp[-1] = uint256(static_cast<uint64_t>(st.host.getCodeSize(toAddress(sp[-1]))));
}

// EXTCODECOPY: address, memory offset, code offset, size.
ETHLIB_VM_NOINLINE inline OpResult extcodecopy(ExecutionState& st, uint256* sp, int64_t gas) {
    const uint256& memOffset = sp[-2];
    const uint256& codeOffset = sp[-3];
    const uint256& size = sp[-4];
    if ((gas = touchMemory(st, gas, memOffset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(numWords(n)) * kCopyWordGas) < 0)
        return {StatusCode::OutOfGas, gas};
    if (n) {
        uint8_t* dst = st.memory.data() + memOffset.w[0];
        size_t copied = 0;
        if ((codeOffset.w[1] | codeOffset.w[2] | codeOffset.w[3]) == 0 &&
            codeOffset.w[0] <= std::numeric_limits<size_t>::max())
            copied = st.host.copyCode(toAddress(sp[-1]), codeOffset.w[0], {dst, n});
        if (copied < n) std::memset(dst + copied, 0, n - copied);
    }
    return {StatusCode::Success, gas};
}

// EIP-211 RETURNDATACOPY: memory offset, data offset, size; reading past the data fails.
ETHLIB_VM_NOINLINE inline OpResult returndatacopy(ExecutionState& st, uint256* sp, int64_t gas) {
    const uint256& memOffset = sp[-1];
    const uint256& dataOffset = sp[-2];
    const uint256& size = sp[-3];
    if ((gas = touchMemory(st, gas, memOffset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const uint256 available(static_cast<uint64_t>(st.returnData.size()));
    if (dataOffset > available || size > available - dataOffset)
        return {StatusCode::InvalidMemoryAccess, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(numWords(n)) * kCopyWordGas) < 0)
        return {StatusCode::OutOfGas, gas};
    if (n)
        std::memcpy(st.memory.data() + memOffset.w[0], st.returnData.data() + dataOffset.w[0], n);
    return {StatusCode::Success, gas};
}

// EIP-2929: the first access to an account in the transaction pays the cold surcharge. Returns the
// gas left (negative: out of gas).
ETHLIB_VM_NOINLINE inline int64_t accessAccount(ExecutionState& st, int64_t gas,
                                                const uint256& addr) {
    if (st.host.accessAccount(toAddress(addr)) == AccessStatus::Cold) gas -= kColdAccountExtraGas;
    return gas;
}

// EIP-1052: zero for an account that does not exist or is empty.
ETHLIB_VM_NOINLINE inline void extcodehash(ExecutionState& st, uint256* sp) {
    const Address a = toAddress(sp[-1]);
    sp[-1] = st.host.accountIsEmpty(a) ? uint256(0) : uint256::fromHash(st.host.getCodeHash(a));
}

ETHLIB_VM_NOINLINE inline void selfbalance(ExecutionState& st, uint256* sp) {
    sp[0] = st.host.getBalance(st.msg.recipient);
}

// EIP-4844: the versioned hash at the index, zero past the end.
ETHLIB_VM_NOINLINE inline void blobhash(ExecutionState& st, uint256* sp) {
    const std::span<const Hash> hashes = st.txContext().blobHashes;
    const uint256& i = sp[-1];
    sp[-1] = i < uint256(static_cast<uint64_t>(hashes.size())) ? uint256::fromHash(hashes[i.w[0]])
                                                               : uint256(0);
}

ETHLIB_VM_NOINLINE inline void blockhash(ExecutionState& st, uint256* sp) {
    const uint64_t current = st.txContext().number;
    const uint256& n = sp[-1];
    // Only the 256 most recent complete blocks have a hash.
    if (n < uint256(current) && current - n.w[0] <= 256)
        sp[-1] = uint256::fromHash(st.host.blockHash(n.w[0]));
    else
        sp[-1] = uint256(0);
}

// --- memory and storage -------------------------------------------------------------------------

inline OpResult mload(ExecutionState& st, uint256* sp, int64_t gas) {
    if ((gas = touchMemory(st, gas, sp[-1], 32)) < 0) return {StatusCode::OutOfGas, gas};
    sp[-1] = word::load(st.memory.data() + sp[-1].w[0]);
    return {StatusCode::Success, gas};
}

inline OpResult mstore(ExecutionState& st, uint256* sp, int64_t gas) {
    if ((gas = touchMemory(st, gas, sp[-1], 32)) < 0) return {StatusCode::OutOfGas, gas};
    word::store(st.memory.data() + sp[-1].w[0], sp[-2]);
    return {StatusCode::Success, gas};
}

inline OpResult mstore8(ExecutionState& st, uint256* sp, int64_t gas) {
    if ((gas = touchMemory(st, gas, sp[-1], 1)) < 0) return {StatusCode::OutOfGas, gas};
    st.memory.data()[sp[-1].w[0]] = static_cast<uint8_t>(sp[-2].w[0]);
    return {StatusCode::Success, gas};
}

ETHLIB_VM_NOINLINE inline void sload(ExecutionState& st, uint256* sp) {
    sp[-1] = st.host.getStorage(st.msg.recipient, sp[-1]);
}

// EIP-2929 SLOAD: the warm cost is in the table, a cold slot pays the rest.
ETHLIB_VM_NOINLINE inline int64_t sloadAccess(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.host.accessStorage(st.msg.recipient, sp[-1]) == AccessStatus::Cold)
        gas -= kColdSloadExtraGas;
    return gas;
}

// Net gas metering (Constantinople's EIP-1283; from Istanbul on EIP-2200, with EIP-2929's cold
// slots from Berlin on and EIP-3529's smaller refund from London on). The price depends on the
// slot's value at the start of the transaction (original), now (current) and the new one.
template <Revision Rev>
ETHLIB_VM_NOINLINE OpResult sstoreNet(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};
    if constexpr (Rev >= Revision::Istanbul)
        if (gas <= kSstoreSentryGas) return {StatusCode::OutOfGas, gas};
    constexpr SstoreCosts kC = sstoreCosts(Rev);
    const Address& self = st.msg.recipient;
    const uint256& key = sp[-1];
    const uint256& value = sp[-2];
    if constexpr (Rev >= Revision::Berlin)
        if (st.host.accessStorage(self, key) == AccessStatus::Cold) gas -= kColdSloadGas;
    const uint256 current = st.host.getStorage(self, key);
    if (current == value) {
        gas -= kC.noop;
        return {gas < 0 ? StatusCode::OutOfGas : StatusCode::Success, gas};
    }
    const uint256 original = st.host.getOriginalStorage(self, key);
    int64_t refund = 0;
    if (original == current) {
        gas -= original ? kC.reset : kC.set;
        if (original && !value) refund += kC.clearRefund;
    } else {
        gas -= kC.noop;
        if (original) {
            if (!current)
                refund -= kC.clearRefund;
            else if (!value)
                refund += kC.clearRefund;
        }
        if (original == value) refund += original ? kC.reset - kC.noop : kC.set - kC.noop;
    }
    if (gas < 0) return {StatusCode::OutOfGas, gas};
    st.host.setStorage(self, key, value);
    st.gasRefund += refund;
    return {StatusCode::Success, gas};
}

// EIP-1153 TLOAD and TSTORE.
ETHLIB_VM_NOINLINE inline void tload(ExecutionState& st, uint256* sp) {
    sp[-1] = st.host.getTransientStorage(st.msg.recipient, sp[-1]);
}

ETHLIB_VM_NOINLINE inline OpResult tstore(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};
    st.host.setTransientStorage(st.msg.recipient, sp[-1], sp[-2]);
    return {StatusCode::Success, gas};
}

// EIP-5656 MCOPY: destination, source, size; the areas may overlap.
ETHLIB_VM_NOINLINE inline OpResult mcopy(ExecutionState& st, uint256* sp, int64_t gas) {
    const uint256& dst = sp[-1];
    const uint256& src = sp[-2];
    const uint256& size = sp[-3];
    if ((gas = touchMemory(st, gas, dst < src ? src : dst, size)) < 0)
        return {StatusCode::OutOfGas, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(numWords(n)) * kCopyWordGas) < 0)
        return {StatusCode::OutOfGas, gas};
    if (n) std::memmove(st.memory.data() + dst.w[0], st.memory.data() + src.w[0], n);
    return {StatusCode::Success, gas};
}

// Until Constantinople SSTORE costs 20000 to set a zero slot and 5000 otherwise; clearing a slot
// earns a refund of 15000.
ETHLIB_VM_NOINLINE inline OpResult sstore(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};  // EIP-214
    const StorageStatus s = st.host.setStorage(st.msg.recipient, sp[-1], sp[-2]);
    gas -= s == StorageStatus::Added ? kSstoreSetGas : kSstoreResetGas;
    if (gas < 0) return {StatusCode::OutOfGas, gas};
    if (s == StorageStatus::Deleted) st.gasRefund += kSstoreClearRefund;
    return {StatusCode::Success, gas};
}

// --- logs ---------------------------------------------------------------------------------------

template <size_t NumTopics>
ETHLIB_VM_NOINLINE OpResult log(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};  // EIP-214
    const uint256& offset = sp[-1];
    const uint256& size = sp[-2];
    if ((gas = touchMemory(st, gas, offset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const uint64_t n = size.w[0];
    if ((gas -= static_cast<int64_t>(n) * kLogDataGas) < 0) return {StatusCode::OutOfGas, gas};
    Hash topics[NumTopics > 0 ? NumTopics : 1];
    for (size_t i = 0; i < NumTopics; ++i) topics[i] = sp[-3 - static_cast<ptrdiff_t>(i)].toHash();
    const BytesView data = n ? BytesView(st.memory.data() + offset.w[0], n) : BytesView();
    st.host.emitLog(st.msg.recipient, data, std::span<const Hash>(topics, NumTopics));
    return {StatusCode::Success, gas};
}

// --- halting ------------------------------------------------------------------------------------

// RETURN and REVERT: memory offset, size.
ETHLIB_VM_NOINLINE inline OpResult setOutput(ExecutionState& st, uint256* sp, int64_t gas,
                                             StatusCode status) {
    if ((gas = touchMemory(st, gas, sp[-1], sp[-2])) < 0) return {StatusCode::OutOfGas, gas};
    st.outputSize = sp[-2].w[0];
    st.outputOffset = st.outputSize ? sp[-1].w[0] : 0;
    return {status, gas};
}

template <Revision Rev>
ETHLIB_VM_NOINLINE OpResult selfdestruct(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};  // EIP-214
    const Address beneficiary = toAddress(sp[-1]);
    if constexpr (Rev >= Revision::Berlin)  // EIP-2929
        if (st.host.accessAccount(beneficiary) == AccessStatus::Cold)
            gas -= kWarmAccessGas + kColdAccountExtraGas;
    if constexpr (Rev >= Revision::SpuriousDragon) {
        // EIP-161: the new-account charge only when value moves to an empty account.
        if (st.host.accountIsEmpty(beneficiary) && st.host.getBalance(st.msg.recipient))
            gas -= kCallNewAccountGas;
    } else if constexpr (Rev >= Revision::TangerineWhistle) {
        if (!st.host.accountExists(beneficiary)) gas -= kCallNewAccountGas;  // EIP-150
    }
    if (gas < 0) return {StatusCode::OutOfGas, gas};
    const bool first = st.host.selfdestruct(st.msg.recipient, beneficiary);
    if constexpr (Rev < Revision::London)  // EIP-3529 removed the refund
        if (first) st.gasRefund += kSelfdestructRefund;
    return {StatusCode::Success, gas};
}

// --- calls --------------------------------------------------------------------------------------

inline BytesView memoryView(ExecutionState& st, const uint256& offset, const uint256& size) {
    return size ? BytesView(st.memory.data() + offset.w[0], size.w[0]) : BytesView();
}

// CALL, CALLCODE: gas, address, value, in offset, in size, out offset, out size.
// DELEGATECALL, STATICCALL: the same without value. The success flag goes where the last
// argument was.
template <Revision Rev, CallKind Kind>
ETHLIB_VM_NOINLINE OpResult call(ExecutionState& st, uint256* sp, int64_t gas) {
    constexpr bool kHasValueArg = Kind == CallKind::Call || Kind == CallKind::CallCode;
    constexpr int kArgs = kHasValueArg ? 7 : 6;
    const uint256 gasArg = sp[-1];
    const Address dst = toAddress(sp[-2]);
    const uint256 value = kHasValueArg ? sp[-3] : uint256(0);
    const uint256 inOffset = sp[kHasValueArg ? -4 : -3];
    const uint256 inSize = sp[kHasValueArg ? -5 : -4];
    const uint256 outOffset = sp[kHasValueArg ? -6 : -5];
    const uint256 outSize = sp[kHasValueArg ? -7 : -6];
    uint256& flag = sp[-kArgs];
    flag = uint256(0);

    const bool hasValue = kHasValueArg && static_cast<bool>(value);
    if (Kind == CallKind::Call && hasValue && st.msg.isStatic)
        return {StatusCode::StaticModeViolation, gas};  // EIP-214

    if constexpr (Rev >= Revision::Berlin)  // EIP-2929
        if (st.host.accessAccount(dst) == AccessStatus::Cold) gas -= kColdAccountExtraGas;
    if ((gas = touchMemory(st, gas, inOffset, inSize)) < 0) return {StatusCode::OutOfGas, gas};
    if ((gas = touchMemory(st, gas, outOffset, outSize)) < 0) return {StatusCode::OutOfGas, gas};

    if (hasValue) gas -= kCallValueTransferGas;
    if constexpr (Kind == CallKind::Call) {
        if constexpr (Rev >= Revision::SpuriousDragon) {
            // EIP-161: only a transfer of value to an empty account pays for the new account.
            if (hasValue && st.host.accountIsEmpty(dst)) gas -= kCallNewAccountGas;
        } else {
            if (!st.host.accountExists(dst)) gas -= kCallNewAccountGas;
        }
    }
    if (gas < 0) return {StatusCode::OutOfGas, gas};

    int64_t callGas = (gasArg.w[1] | gasArg.w[2] | gasArg.w[3]) == 0 &&
                              gasArg.w[0] <= uint64_t(std::numeric_limits<int64_t>::max())
                          ? static_cast<int64_t>(gasArg.w[0])
                          : std::numeric_limits<int64_t>::max();
    if constexpr (Rev >= Revision::TangerineWhistle) {
        callGas = std::min(callGas, gas - gas / 64);  // EIP-150: all but one 64th
    } else if (callGas > gas) {
        return {StatusCode::OutOfGas, gas};
    }
    gas -= callGas;
    if (hasValue) callGas += kCallStipend;  // the stipend is not taken from the caller

    st.returnData.clear();
    if (st.msg.depth >= kMaxCallDepth) return {StatusCode::Success, gas + callGas};
    if (hasValue && st.host.getBalance(st.msg.recipient) < value)
        return {StatusCode::Success, gas + callGas};

    Message m;
    m.kind = Kind;
    m.depth = st.msg.depth + 1;
    m.gas = callGas;
    m.input = memoryView(st, inOffset, inSize);
    m.codeAddress = dst;
    if constexpr (Kind == CallKind::DelegateCall) {
        m.isStatic = st.msg.isStatic;
        m.recipient = st.msg.recipient;
        m.sender = st.msg.sender;
        m.value = st.msg.value;
    } else {
        m.isStatic = Kind == CallKind::StaticCall || st.msg.isStatic;
        m.recipient = Kind == CallKind::CallCode ? st.msg.recipient : dst;
        m.sender = st.msg.recipient;
        m.value = value;
    }

    Result r = st.host.call(m);
    gas += r.gasLeft;
    if (r.status == StatusCode::Success) {
        flag = uint256(1);
        st.gasRefund += r.gasRefund;
    }
    if (const size_t n = std::min<uint64_t>(outSize.w[0], r.output.size()); outSize && n)
        std::memcpy(st.memory.data() + outOffset.w[0], r.output.data(), n);
    st.returnData = std::move(r.output);
    return {StatusCode::Success, gas};
}

// CREATE: value, init code offset, init code size; CREATE2 (EIP-1014) adds a salt.
template <Revision Rev, CallKind Kind = CallKind::Create>
ETHLIB_VM_NOINLINE OpResult create(ExecutionState& st, uint256* sp, int64_t gas) {
    if (st.msg.isStatic) return {StatusCode::StaticModeViolation, gas};  // EIP-214
    constexpr int kArgs = Kind == CallKind::Create2 ? 4 : 3;
    const uint256 value = sp[-1];
    const uint256 offset = sp[-2];
    const uint256 size = sp[-3];
    const uint256 salt = Kind == CallKind::Create2 ? sp[-4] : uint256(0);
    uint256& result = sp[-kArgs];
    result = uint256(0);
    if ((gas = touchMemory(st, gas, offset, size)) < 0) return {StatusCode::OutOfGas, gas};
    const int64_t initWords = static_cast<int64_t>(numWords(size.w[0]));
    if constexpr (Rev >= Revision::Shanghai) {  // EIP-3860
        if (size.w[0] > kMaxInitCodeSize) return {StatusCode::OutOfGas, gas};
        gas -= initWords * kInitCodeWordGas;
    }
    if constexpr (Kind == CallKind::Create2) gas -= initWords * kSha3WordGas;
    if (gas < 0) return {StatusCode::OutOfGas, gas};

    st.returnData.clear();
    if (st.msg.depth >= kMaxCallDepth) return {StatusCode::Success, gas};
    if (value && st.host.getBalance(st.msg.recipient) < value) return {StatusCode::Success, gas};

    int64_t callGas = gas;
    if constexpr (Rev >= Revision::TangerineWhistle) callGas -= callGas / 64;  // EIP-150
    gas -= callGas;

    Message m;
    m.kind = Kind;
    m.depth = st.msg.depth + 1;
    m.gas = callGas;
    m.sender = st.msg.recipient;
    m.input = memoryView(st, offset, size);
    m.value = value;
    m.salt = salt;

    Result r = st.host.call(m);
    gas += r.gasLeft;
    if (r.status == StatusCode::Success) {
        result = toWord(r.createAddress);
        st.gasRefund += r.gasRefund;
    } else if (r.status == StatusCode::Revert) {
        st.returnData = std::move(r.output);  // EIP-211: only a revert leaves return data
    }
    return {StatusCode::Success, gas};
}

}  // namespace ethlib::vm::instr
