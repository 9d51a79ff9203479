#pragma once
// The interpreter's view of the world: a Message to execute, the Result it gives back, and
// the Host interface through which it reads and changes accounts. The world state (ethlib/core)
// implements Host; the VM never sees the state code. Tests use small map-based hosts.
//
// Who does what
// -------------
// The interpreter (vm::execute) runs the code of ONE frame. It charges all gas of the frame's
// instructions, including the 25000 for a new account on CALL and SELFDESTRUCT, the 9000 for a
// value transfer, memory expansion and the EIP-150 rule of all but one 64th. For CALL, CALLCODE,
// DELEGATECALL, STATICCALL and CREATE it checks, before asking the host, that the call depth is
// below 1024 and that the executing account holds the value to send: when either check fails the
// instruction pushes 0 and the frame goes on (the host is not called, no nonce changes).
//
// Host::call(msg) then runs the nested frame. It must:
//   - Call, CallCode, DelegateCall, StaticCall:
//       take a snapshot of the state;
//       Call: transfer msg.value from msg.sender to msg.recipient (creating the recipient if it
//         does not exist; under EIP-161, an empty recipient is "touched");
//         CallCode: msg.recipient == msg.sender, so the transfer is to self;
//         DelegateCall and StaticCall transfer nothing (msg.value of a DelegateCall is only what
//         CALLVALUE shows);
//       if msg.codeAddress is a precompile for the revision (isPrecompile), the result is
//         runPrecompile(rev, msg.codeAddress, msg.input, msg.gas);
//       otherwise the result is vm::execute(host, rev, msg, code of msg.codeAddress) (no code:
//         success with all gas left);
//       on any status but Success, revert to the snapshot; on a status other than Success and
//         Revert the result's gasLeft is 0 (execute and runPrecompile already return it so).
//   - Create (msg.input is the init code, msg.recipient is unset):
//       address = createAddress(msg.sender, nonce of msg.sender); increment that nonce;
//       if the address already has code or a non-zero nonce, fail with gasLeft 0;
//       take a snapshot; make the account (nonce 1 from SpuriousDragon on, EIP-161), transfer
//       msg.value to it;
//       run vm::execute(host, rev, m, initCode) with m = msg but recipient = codeAddress = address
//       and an empty input;
//       apply finishCreate(rev, result); if it says store, set the account's code to the output;
//       on failure revert to the snapshot;
//       set result.createAddress = address.
//   The host may execute the nested frame by calling vm::execute again: the interpreter is
//   re-entrant (each frame has its own stack and memory on the heap) and takes about 1 KiB of
//   native stack per nested frame (1024 frames: about 1 MiB plus the host's own frames).
//
// The transaction's own frame (depth 0) follows the same steps once the state transition has
// checked nonce and balance and bought the gas; it may simply go through the host's call.
//
// Refunds: Result::gasRefund carries the SSTORE clear and SELFDESTRUCT refunds of a frame
// and its successful children. A failing or reverting frame returns 0. The state transition caps
// the total at half the gas used and credits it.
//
// Return data (EIP-211): the interpreter keeps the output of the last nested call; a CREATE leaves
// it empty unless the init code reverted.
//
// Threading: a Host is used by one thread at a time; vm::execute keeps per-thread scratch frames.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::vm {

// How a frame ended. Only Success and Revert leave gas to the caller; only Success keeps the
// frame's state changes.
enum class StatusCode : uint8_t {
    Success = 0,
    Revert,   // EIP-140 REVERT: changes undone, gas left returned, output kept
    Failure,  // generic failure (for example a create address collision)
    OutOfGas,
    InvalidInstruction,    // the designated invalid instruction 0xfe
    UndefinedInstruction,  // an opcode not defined in the revision
    StackOverflow,         // more than 1024 items
    StackUnderflow,
    BadJumpDestination,
    InvalidMemoryAccess,        // EIP-211: RETURNDATACOPY beyond the return data
    StaticModeViolation,        // EIP-214: a state change inside STATICCALL
    PrecompileFailure,          // a precompile rejected its input
    ContractValidationFailure,  // EIP-170: created code larger than 24576 bytes
};

std::string_view statusName(StatusCode s);

enum class CallKind : uint8_t {
    Call,
    CallCode,
    DelegateCall,
    StaticCall,  // EIP-214; the nested frame and everything under it has isStatic set
    Create,
    Create2,  // EIP-1014: the address follows from the sender, the salt and the init code
};

// One frame to execute. Views (input) point into the caller's memory or the transaction and stay
// valid for the duration of Host::call / vm::execute only.
struct Message {
    CallKind kind = CallKind::Call;
    bool isStatic = false;  // EIP-214: no state change allowed in this frame
    int32_t depth = 0;      // 0 for the transaction's own frame
    int64_t gas = 0;        // gas given to the frame (the stipend included)
    Address recipient;      // the account the frame runs as (ADDRESS, storage, balance)
    Address sender;         // CALLER
    BytesView input;        // call data; for Create the init code
    uint256 value;          // CALLVALUE
    Address codeAddress;    // whose code runs: the callee for CallCode/DelegateCall, else recipient
    uint256 salt;           // Create2 only
};

struct Result {
    StatusCode status = StatusCode::Failure;
    int64_t gasLeft = 0;    // 0 unless status is Success or Revert
    int64_t gasRefund = 0;  // 0 unless status is Success
    Bytes output;           // RETURN/REVERT data, a precompile's output
    Address createAddress;  // Create: the new account's address (set by the host)

    bool ok() const { return status == StatusCode::Success; }
};

// What an SSTORE did to the slot, judged against the slot's current value (the rule until
// Constantinople only needs that; a later rule set would add the value at the start of the
// transaction here).
enum class StorageStatus : uint8_t {
    Unchanged,  // new value == current value
    Added,      // 0 -> non-zero: 20000 gas
    Modified,   // non-zero -> other non-zero: 5000 gas
    Deleted,    // non-zero -> 0: 5000 gas and a 15000 refund
};

// Whether an account or a storage slot had been accessed in the transaction before (EIP-2929).
enum class AccessStatus : uint8_t { Cold, Warm };

// The block and transaction a frame runs in.
struct TxContext {
    uint256 gasPrice;
    Address origin;
    Address coinbase;
    uint64_t number = 0;
    uint64_t timestamp = 0;
    uint64_t gasLimit = 0;
    uint256 difficulty;
    uint256 prevRandao;  // Paris on, in place of the difficulty
    uint256 chainId;
    uint256 baseFee;
    uint256 blobBaseFee;
    std::span<const Hash> blobHashes;
};

class Host {
  public:
    virtual ~Host() = default;

    // The account is in the state (possibly empty). Used for the new-account charges before
    // EIP-161.
    virtual bool accountExists(const Address& addr) = 0;
    // EIP-161 "empty": nonce 0, balance 0, no code; also true for an account that does not exist.
    virtual bool accountIsEmpty(const Address& addr) = 0;

    virtual uint256 getBalance(const Address& addr) = 0;
    virtual size_t getCodeSize(const Address& addr) = 0;
    // Keccak-256 of the code (of the empty string when there is none).
    virtual Hash getCodeHash(const Address& addr) = 0;
    // Copies up to out.size() bytes of the code starting at offset; returns how many were copied
    // (0 when offset is at or past the end). The caller zero-fills the rest.
    virtual size_t copyCode(const Address& addr, size_t offset, std::span<uint8_t> out) = 0;

    virtual uint256 getStorage(const Address& addr, const uint256& key) = 0;
    // Writes the slot and tells what the write did relative to the current value.
    virtual StorageStatus setStorage(const Address& addr, const uint256& key,
                                     const uint256& value) = 0;
    // The slot's value at the start of the transaction (EIP-1283, EIP-2200).
    virtual uint256 getOriginalStorage(const Address& addr, const uint256& key) = 0;

    // EIP-2929: marks the account (the slot) warm for the rest of the transaction and tells
    // whether it was already. A reverted frame undoes the marks it made.
    virtual AccessStatus accessAccount(const Address& addr) = 0;
    virtual AccessStatus accessStorage(const Address& addr, const uint256& key) = 0;

    // EIP-1153: storage that lives for one transaction; a reverted frame undoes its writes.
    virtual uint256 getTransientStorage(const Address& addr, const uint256& key) = 0;
    virtual void setTransientStorage(const Address& addr, const uint256& key,
                                     const uint256& value) = 0;

    // Moves the balance of addr to beneficiary and marks addr for deletion at the end of the
    // transaction. Returns true the first time addr is marked in this transaction (the 24000
    // refund is given once per account). From Cancun on (EIP-6780) only an account created in the
    // same transaction is deleted; any other only hands its balance over.
    virtual bool selfdestruct(const Address& addr, const Address& beneficiary) = 0;

    // Runs a nested frame; see the flow at the top of this file.
    virtual Result call(const Message& msg) = 0;

    virtual const TxContext& txContext() = 0;
    // The hash of an earlier block; the interpreter asks only for the 256 blocks before the
    // current one.
    virtual Hash blockHash(uint64_t number) = 0;

    virtual void emitLog(const Address& addr, BytesView data, std::span<const Hash> topics) = 0;

    // Called with the input and result of every SHA3 the interpreter computes (a debugging aid:
    // a host that records preimages keeps them). Does nothing unless a host overrides it.
    virtual void recordPreimage(const Hash& /*hash*/, BytesView /*data*/) {}
};

// Word <-> address: an address is the low 160 bits of a word.
inline Address toAddress(const uint256& word) {
    Address a;
    const uint32_t top = __builtin_bswap32(static_cast<uint32_t>(word.w[2]));
    const uint64_t mid = __builtin_bswap64(word.w[1]);
    const uint64_t low = __builtin_bswap64(word.w[0]);
    std::memcpy(a.bytes.data(), &top, 4);
    std::memcpy(a.bytes.data() + 4, &mid, 8);
    std::memcpy(a.bytes.data() + 12, &low, 8);
    return a;
}

inline uint256 toWord(const Address& addr) {
    uint32_t top;
    uint64_t mid, low;
    std::memcpy(&top, addr.bytes.data(), 4);
    std::memcpy(&mid, addr.bytes.data() + 4, 8);
    std::memcpy(&low, addr.bytes.data() + 12, 8);
    return uint256(__builtin_bswap64(low), __builtin_bswap64(mid), __builtin_bswap32(top), 0);
}

// The address of a contract created by sender with the given account nonce:
// the last 20 bytes of keccak256(rlp([sender, nonce])).
Address createAddress(const Address& sender, uint64_t nonce);

// EIP-1014: the last 20 bytes of keccak256(0xff ++ sender ++ salt ++ keccak256(initCode)).
Address create2Address(const Address& sender, const uint256& salt, BytesView initCode);

// EIP-170: the largest code a creation may leave, from SpuriousDragon on.
inline constexpr size_t kMaxCodeSize = 24576;
// EIP-3860: the largest init code, from Shanghai on.
inline constexpr size_t kMaxInitCodeSize = 2 * kMaxCodeSize;
// Gas per byte of code stored by a creation.
inline constexpr int64_t kCodeDepositGasPerByte = 200;

// Applies the end-of-creation rules to the result of running init code: the code deposit charge
// of 200 gas per byte, EIP-170's size limit (SpuriousDragon on: failure, all gas consumed),
// EIP-3541 (London on: code starting with 0xEF fails, all gas consumed) and
// EIP-2 (Homestead on: a deposit the gas cannot pay fails the creation with all gas consumed;
// Frontier: the creation succeeds with empty code and keeps its gas).
// Returns true when the result's output is to be stored as the new account's code.
// A result that is not Success is left unchanged (returns false).
bool finishCreate(Revision rev, Result& initResult);

}  // namespace ethlib::vm
