#pragma once
// Per-opcode traits (name, stack items taken and the net change, first revision) and the per-fork
// base gas costs kGasCosts[rev][op]: the constant part every instruction pays before it runs. The
// dynamic parts (memory expansion, copy words, EXP bytes, SSTORE, call extras) are charged in the
// instruction bodies. A cost of kUndefined marks an opcode the revision does not have.

#include <array>
#include <cstdint>

#include "ethlib/vm/opcodes.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::vm {

inline constexpr int kStackLimit = 1024;
inline constexpr int16_t kUndefined = -1;

struct InstructionTraits {
    const char* name = nullptr;  // nullptr: no revision defines the opcode
    int8_t stackRequired = 0;    // items the instruction reads
    int8_t stackChange = 0;      // items pushed minus items popped
    Revision since = Revision::Frontier;
};

namespace detail {

// clang-format off
#define ETHLIB_VM_NAME_X(N) #N,
#define ETHLIB_VM_NAME_U nullptr,
inline constexpr const char* kOpcodeNames[] = {ETHLIB_VM_OPCODE_MAP(ETHLIB_VM_NAME_X, ETHLIB_VM_NAME_U)};
#undef ETHLIB_VM_NAME_X
#undef ETHLIB_VM_NAME_U
// clang-format on
static_assert(std::size(kOpcodeNames) == 256, "the opcode map must list every byte");

constexpr bool sameName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr std::array<InstructionTraits, 256> makeTraits() {
    std::array<InstructionTraits, 256> t{};
    for (int i = 0; i < 256; ++i) t[i].name = kOpcodeNames[i];
    auto set = [&](int op, int req, int change, Revision since = Revision::Frontier) {
        t[op].stackRequired = static_cast<int8_t>(req);
        t[op].stackChange = static_cast<int8_t>(change);
        t[op].since = since;
    };
    set(OP_STOP, 0, 0);
    for (int op : {OP_ADD, OP_MUL, OP_SUB, OP_DIV, OP_SDIV, OP_MOD, OP_SMOD, OP_EXP, OP_SIGNEXTEND,
                   OP_LT, OP_GT, OP_SLT, OP_SGT, OP_EQ, OP_AND, OP_OR, OP_XOR, OP_BYTE, OP_SHA3})
        set(op, 2, -1);
    set(OP_ADDMOD, 3, -2);
    set(OP_MULMOD, 3, -2);
    set(OP_ISZERO, 1, 0);
    set(OP_NOT, 1, 0);

    for (int op : {OP_ADDRESS, OP_ORIGIN, OP_CALLER, OP_CALLVALUE, OP_CALLDATASIZE, OP_CODESIZE,
                   OP_GASPRICE, OP_COINBASE, OP_TIMESTAMP, OP_NUMBER, OP_DIFFICULTY, OP_GASLIMIT,
                   OP_PC, OP_MSIZE, OP_GAS})
        set(op, 0, 1);
    set(OP_RETURNDATASIZE, 0, 1, Revision::Byzantium);
    for (int op : {OP_BALANCE, OP_CALLDATALOAD, OP_EXTCODESIZE, OP_BLOCKHASH, OP_MLOAD, OP_SLOAD})
        set(op, 1, 0);
    set(OP_CALLDATACOPY, 3, -3);
    set(OP_CODECOPY, 3, -3);
    set(OP_RETURNDATACOPY, 3, -3, Revision::Byzantium);
    set(OP_EXTCODECOPY, 4, -4);

    set(OP_POP, 1, -1);
    set(OP_MSTORE, 2, -2);
    set(OP_MSTORE8, 2, -2);
    set(OP_SSTORE, 2, -2);
    set(OP_JUMP, 1, -1);
    set(OP_JUMPI, 2, -2);
    set(OP_JUMPDEST, 0, 0);

    for (int n = 0; n < 32; ++n) set(OP_PUSH1 + n, 0, 1);
    for (int n = 0; n < 16; ++n) set(OP_DUP1 + n, n + 1, 1);
    for (int n = 0; n < 16; ++n) set(OP_SWAP1 + n, n + 2, 0);
    for (int n = 0; n <= 4; ++n) set(OP_LOG0 + n, n + 2, -(n + 2));

    set(OP_CREATE, 3, -2);
    set(OP_CALL, 7, -6);
    set(OP_CALLCODE, 7, -6);
    set(OP_RETURN, 2, -2);
    set(OP_DELEGATECALL, 6, -5, Revision::Homestead);
    set(OP_STATICCALL, 6, -5, Revision::Byzantium);
    set(OP_REVERT, 2, -2, Revision::Byzantium);
    set(OP_INVALID, 0, 0);
    set(OP_SELFDESTRUCT, 1, -1);

    for (int op : {OP_SHL, OP_SHR, OP_SAR}) set(op, 2, -1, Revision::Constantinople);
    set(OP_EXTCODEHASH, 1, 0, Revision::Constantinople);
    set(OP_CREATE2, 4, -3, Revision::Constantinople);
    set(OP_CHAINID, 0, 1, Revision::Istanbul);
    set(OP_SELFBALANCE, 0, 1, Revision::Istanbul);
    set(OP_BASEFEE, 0, 1, Revision::London);
    set(OP_PUSH0, 0, 1, Revision::Shanghai);
    set(OP_BLOBHASH, 1, 0, Revision::Cancun);
    set(OP_BLOBBASEFEE, 0, 1, Revision::Cancun);
    set(OP_TLOAD, 1, 0, Revision::Cancun);
    set(OP_TSTORE, 2, -2, Revision::Cancun);
    set(OP_MCOPY, 3, -3, Revision::Cancun);
    return t;
}

using GasTable = std::array<int16_t, 256>;

constexpr GasTable frontierGas() {
    GasTable g{};
    for (auto& c : g) c = kUndefined;
    g[OP_STOP] = 0;
    g[OP_ADD] = 3;
    g[OP_MUL] = 5;
    g[OP_SUB] = 3;
    g[OP_DIV] = 5;
    g[OP_SDIV] = 5;
    g[OP_MOD] = 5;
    g[OP_SMOD] = 5;
    g[OP_ADDMOD] = 8;
    g[OP_MULMOD] = 8;
    g[OP_EXP] = 10;  // + per exponent byte
    g[OP_SIGNEXTEND] = 5;
    for (int op = OP_LT; op <= OP_BYTE; ++op) g[op] = 3;
    g[OP_SHA3] = 30;  // + 6 per word
    g[OP_ADDRESS] = 2;
    g[OP_BALANCE] = 20;
    g[OP_ORIGIN] = 2;
    g[OP_CALLER] = 2;
    g[OP_CALLVALUE] = 2;
    g[OP_CALLDATALOAD] = 3;
    g[OP_CALLDATASIZE] = 2;
    g[OP_CALLDATACOPY] = 3;  // + 3 per word
    g[OP_CODESIZE] = 2;
    g[OP_CODECOPY] = 3;  // + 3 per word
    g[OP_GASPRICE] = 2;
    g[OP_EXTCODESIZE] = 20;
    g[OP_EXTCODECOPY] = 20;  // + 3 per word
    g[OP_BLOCKHASH] = 20;
    g[OP_COINBASE] = 2;
    g[OP_TIMESTAMP] = 2;
    g[OP_NUMBER] = 2;
    g[OP_DIFFICULTY] = 2;
    g[OP_GASLIMIT] = 2;
    g[OP_POP] = 2;
    g[OP_MLOAD] = 3;
    g[OP_MSTORE] = 3;
    g[OP_MSTORE8] = 3;
    g[OP_SLOAD] = 50;
    g[OP_SSTORE] = 0;  // all dynamic
    g[OP_JUMP] = 8;
    g[OP_JUMPI] = 10;
    g[OP_PC] = 2;
    g[OP_MSIZE] = 2;
    g[OP_GAS] = 2;
    g[OP_JUMPDEST] = 1;
    for (int op = OP_PUSH1; op <= OP_SWAP16; ++op) g[op] = 3;
    for (int n = 0; n <= 4; ++n) g[OP_LOG0 + n] = static_cast<int16_t>(375 + 375 * n);  // + 8/byte
    g[OP_CREATE] = 32000;
    g[OP_CALL] = 40;
    g[OP_CALLCODE] = 40;
    g[OP_RETURN] = 0;
    g[OP_INVALID] = 0;
    g[OP_SELFDESTRUCT] = 0;
    return g;
}

constexpr GasTable homesteadGas() {
    GasTable g = frontierGas();
    g[OP_DELEGATECALL] = 40;  // EIP-7
    return g;
}

constexpr GasTable tangerineWhistleGas() {
    GasTable g = homesteadGas();  // EIP-150 repricing
    g[OP_BALANCE] = 400;
    g[OP_EXTCODESIZE] = 700;
    g[OP_EXTCODECOPY] = 700;
    g[OP_SLOAD] = 200;
    g[OP_CALL] = 700;
    g[OP_CALLCODE] = 700;
    g[OP_DELEGATECALL] = 700;
    g[OP_SELFDESTRUCT] = 5000;
    return g;
}

constexpr GasTable spuriousDragonGas() {
    return tangerineWhistleGas();
}  // EIP-160 is dynamic

constexpr GasTable byzantiumGas() {
    GasTable g = spuriousDragonGas();
    g[OP_RETURNDATASIZE] = 2;  // EIP-211
    g[OP_RETURNDATACOPY] = 3;  // + 3 per word
    g[OP_STATICCALL] = 700;    // EIP-214
    g[OP_REVERT] = 0;          // EIP-140
    return g;
}

constexpr GasTable constantinopleGas() {
    GasTable g = byzantiumGas();
    g[OP_SHL] = 3;  // EIP-145
    g[OP_SHR] = 3;
    g[OP_SAR] = 3;
    g[OP_EXTCODEHASH] = 400;  // EIP-1052
    g[OP_CREATE2] = 32000;    // EIP-1014: + 6 per word of init code
    return g;
}

constexpr GasTable petersburgGas() {
    return constantinopleGas();
}  // EIP-1283 is dynamic

constexpr GasTable istanbulGas() {
    GasTable g = petersburgGas();
    g[OP_CHAINID] = 2;      // EIP-1344
    g[OP_SELFBALANCE] = 5;  // EIP-1884
    g[OP_SLOAD] = 800;
    g[OP_BALANCE] = 700;
    g[OP_EXTCODEHASH] = 700;
    return g;
}

// EIP-2929: state access pays the warm cost here; the first access of an account or slot in the
// transaction pays the cold surcharge in the instruction body.
constexpr GasTable berlinGas() {
    GasTable g = istanbulGas();
    for (int op : {OP_SLOAD, OP_BALANCE, OP_EXTCODESIZE, OP_EXTCODECOPY, OP_EXTCODEHASH, OP_CALL,
                   OP_CALLCODE, OP_DELEGATECALL, OP_STATICCALL})
        g[op] = 100;
    return g;
}

constexpr GasTable londonGas() {
    GasTable g = berlinGas();
    g[OP_BASEFEE] = 2;  // EIP-3198
    return g;
}

constexpr GasTable parisGas() {
    return londonGas();
}  // 0x44 only changes meaning

constexpr GasTable shanghaiGas() {
    GasTable g = parisGas();
    g[OP_PUSH0] = 2;  // EIP-3855
    return g;
}

constexpr GasTable cancunGas() {
    GasTable g = shanghaiGas();
    g[OP_TLOAD] = 100;  // EIP-1153
    g[OP_TSTORE] = 100;
    g[OP_MCOPY] = 3;        // EIP-5656: + 3 per word
    g[OP_BLOBHASH] = 3;     // EIP-4844
    g[OP_BLOBBASEFEE] = 2;  // EIP-7516
    return g;
}

constexpr GasTable pragueGas() {
    return cancunGas();
}

constexpr GasTable osakaGas() {
    return pragueGas();
}

}  // namespace detail

inline constexpr std::array<InstructionTraits, 256> kTraits = detail::makeTraits();

inline constexpr std::array<detail::GasTable, kNumRevisions> kGasCosts = {
    detail::frontierGas(),       detail::homesteadGas(), detail::tangerineWhistleGas(),
    detail::spuriousDragonGas(), detail::byzantiumGas(), detail::constantinopleGas(),
    detail::petersburgGas(),     detail::istanbulGas(),  detail::berlinGas(),
    detail::londonGas(),         detail::parisGas(),     detail::shanghaiGas(),
    detail::cancunGas(),         detail::pragueGas(),    detail::osakaGas()};

// True when the revision defines the opcode.
constexpr bool isDefined(Revision rev, uint8_t op) {
    return kGasCosts[static_cast<size_t>(rev)][op] != kUndefined;
}

// Dynamic gas constants.
inline constexpr int64_t kMemoryWordGas = 3;
inline constexpr int64_t kQuadCoeffDiv = 512;
inline constexpr int64_t kCopyWordGas = 3;
inline constexpr int64_t kSha3WordGas = 6;
inline constexpr int64_t kLogDataGas = 8;
inline constexpr int64_t kSstoreSetGas = 20000;
inline constexpr int64_t kSstoreResetGas = 5000;
inline constexpr int64_t kSstoreClearRefund = 15000;
inline constexpr int64_t kSelfdestructRefund = 24000;
inline constexpr int64_t kCallValueTransferGas = 9000;
inline constexpr int64_t kCallNewAccountGas = 25000;
inline constexpr int64_t kCallStipend = 2300;
inline constexpr int32_t kMaxCallDepth = 1024;

// EIP-2929 surcharges for the first access in a transaction (on top of the warm cost of 100).
inline constexpr int64_t kWarmAccessGas = 100;
inline constexpr int64_t kColdAccountExtraGas = 2500;  // 2600 in all
inline constexpr int64_t kColdSloadGas = 2100;
inline constexpr int64_t kColdSloadExtraGas = kColdSloadGas - kWarmAccessGas;
// EIP-2200: SSTORE fails when no more than the call stipend is left.
inline constexpr int64_t kSstoreSentryGas = 2300;
// EIP-3860: init code pays 2 per word (Shanghai on).
inline constexpr int64_t kInitCodeWordGas = 2;

// The SSTORE prices of net gas metering (EIP-1283, EIP-2200, EIP-2929, EIP-3529).
struct SstoreCosts {
    int64_t noop;         // the value stays, or a slot already changed in the transaction
    int64_t set;          // a clean zero slot becomes non-zero
    int64_t reset;        // a clean non-zero slot changes
    int64_t clearRefund;  // a non-zero slot becomes zero
};

constexpr SstoreCosts sstoreCosts(Revision rev) {
    if (rev >= Revision::London) return {100, 20000, 2900, 4800};
    if (rev >= Revision::Berlin) return {100, 20000, 2900, 15000};
    if (rev >= Revision::Istanbul) return {800, 20000, 5000, 15000};
    return {200, 20000, 5000, 15000};
}

// EIP-160: EXP pays 50 per exponent byte from SpuriousDragon on, 10 before.
constexpr int64_t expByteGas(Revision rev) {
    return rev >= Revision::SpuriousDragon ? 50 : 10;
}

// Cost of a memory of `words` 32-byte words: 3 per word plus words^2 / 512.
constexpr int64_t memoryCost(uint64_t words) {
    const auto w = static_cast<int64_t>(words);
    return w * kMemoryWordGas + w * w / kQuadCoeffDiv;
}

constexpr uint64_t numWords(uint64_t bytes) {
    return (bytes + 31) / 32;
}

}  // namespace ethlib::vm
