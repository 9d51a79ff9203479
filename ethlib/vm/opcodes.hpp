/*
 * Gives each EVM instruction its byte value, so a code byte read from a contract can be compared
 * with or cast to an Opcode directly. Numbered families appear only by their first and last
 * members, and the members in between follow by adding to the first. The X-macro lists one entry
 * per byte in ascending order, so the position of an entry is its opcode value, and an expansion
 * into an array gives a table indexed by the byte itself. A missing or extra entry would shift
 * every later opcode by one.
 */
#pragma once
// EVM opcodes of Frontier through Cancun, and the full 256-entry opcode map as an X-macro.

#include <cstdint>

namespace ethlib::vm {

// Unscoped with a uint8_t base, so members convert implicitly to integers for indexing and
// arithmetic, and every value fits in one code byte. Bytes 0x0c to 0x0f, like the other gaps, have
// no member and appear as U in the map.
enum Opcode : uint8_t {
    OP_STOP = 0x00,
    OP_ADD = 0x01,
    OP_MUL = 0x02,
    OP_SUB = 0x03,
    OP_DIV = 0x04,
    OP_SDIV = 0x05,
    OP_MOD = 0x06,
    OP_SMOD = 0x07,
    OP_ADDMOD = 0x08,
    OP_MULMOD = 0x09,
    OP_EXP = 0x0a,
    OP_SIGNEXTEND = 0x0b,

    OP_LT = 0x10,
    OP_GT = 0x11,
    OP_SLT = 0x12,
    OP_SGT = 0x13,
    OP_EQ = 0x14,
    OP_ISZERO = 0x15,
    OP_AND = 0x16,
    OP_OR = 0x17,
    OP_XOR = 0x18,
    OP_NOT = 0x19,
    OP_BYTE = 0x1a,
    OP_SHL = 0x1b,
    OP_SHR = 0x1c,
    OP_SAR = 0x1d,

    // Hashes a memory range with Keccak-256, and is named SHA3 in the map as well.
    OP_SHA3 = 0x20,

    OP_ADDRESS = 0x30,
    OP_BALANCE = 0x31,
    OP_ORIGIN = 0x32,
    OP_CALLER = 0x33,
    OP_CALLVALUE = 0x34,
    OP_CALLDATALOAD = 0x35,
    OP_CALLDATASIZE = 0x36,
    OP_CALLDATACOPY = 0x37,
    OP_CODESIZE = 0x38,
    OP_CODECOPY = 0x39,
    OP_GASPRICE = 0x3a,
    OP_EXTCODESIZE = 0x3b,
    OP_EXTCODECOPY = 0x3c,
    OP_RETURNDATASIZE = 0x3d,
    OP_RETURNDATACOPY = 0x3e,
    OP_EXTCODEHASH = 0x3f,

    OP_BLOCKHASH = 0x40,
    OP_COINBASE = 0x41,
    OP_TIMESTAMP = 0x42,
    OP_NUMBER = 0x43,
    OP_DIFFICULTY = 0x44,  // PREVRANDAO from Paris on
    OP_GASLIMIT = 0x45,
    OP_CHAINID = 0x46,
    OP_SELFBALANCE = 0x47,
    OP_BASEFEE = 0x48,
    OP_BLOBHASH = 0x49,
    OP_BLOBBASEFEE = 0x4a,

    OP_POP = 0x50,
    OP_MLOAD = 0x51,
    OP_MSTORE = 0x52,
    OP_MSTORE8 = 0x53,
    OP_SLOAD = 0x54,
    OP_SSTORE = 0x55,
    OP_JUMP = 0x56,
    OP_JUMPI = 0x57,
    OP_PC = 0x58,
    OP_MSIZE = 0x59,
    OP_GAS = 0x5a,
    OP_JUMPDEST = 0x5b,
    // TLOAD and TSTORE address transient storage, which the EVM discards at the end of each
    // transaction, unlike the storage of SLOAD and SSTORE.
    OP_TLOAD = 0x5c,
    OP_TSTORE = 0x5d,
    OP_MCOPY = 0x5e,
    // PUSH0 sits just below PUSH1 and pushes zero with no immediate bytes.
    OP_PUSH0 = 0x5f,

    // PUSHn is OP_PUSH1 + n - 1 and is followed by n immediate bytes, so the immediate length is
    // op - OP_PUSH1 + 1. For example, PUSH20 is 0x73, and 0x73 - 0x60 + 1 = 20.
    OP_PUSH1 = 0x60,
    OP_PUSH32 = 0x7f,
    // DUPn is OP_DUP1 + n - 1 and copies the nth stack item to the top. For example, DUP16 is 0x80
    // + 15 = 0x8f.
    OP_DUP1 = 0x80,
    OP_DUP16 = 0x8f,
    // SWAPn is OP_SWAP1 + n - 1 and exchanges the top item with the item n places below it.
    OP_SWAP1 = 0x90,
    OP_SWAP16 = 0x9f,
    // LOGn carries op - OP_LOG0 topics, from zero to four. Bytes 0xa5 through 0xef are undefined.
    OP_LOG0 = 0xa0,
    OP_LOG4 = 0xa4,

    // Among the system instructions, bytes 0xf6 to 0xf9, 0xfb and 0xfc are undefined.
    OP_CREATE = 0xf0,
    OP_CALL = 0xf1,
    OP_CALLCODE = 0xf2,
    OP_RETURN = 0xf3,
    OP_DELEGATECALL = 0xf4,
    OP_CREATE2 = 0xf5,
    OP_STATICCALL = 0xfa,
    OP_REVERT = 0xfd,
    // 0xfe is the designated invalid instruction, so the map lists it as X(INVALID), whereas the
    // undefined bytes appear as U.
    OP_INVALID = 0xfe,
    OP_SELFDESTRUCT = 0xff,
};

// Every byte 0x00..0xff in order, 16 per row: X(NAME) for an opcode some revision defines (NAME as
// in the enum above without OP_, numbered forms spelt out), U for a byte no revision here defines.
// The dispatch table of the interpreter and the traits table are generated from it.
// clang-format off
#define ETHLIB_VM_OPCODE_MAP(X, U)                                                                              \
    X(STOP) X(ADD) X(MUL) X(SUB) X(DIV) X(SDIV) X(MOD) X(SMOD)                                                  \
    X(ADDMOD) X(MULMOD) X(EXP) X(SIGNEXTEND) U U U U                                                            \
    X(LT) X(GT) X(SLT) X(SGT) X(EQ) X(ISZERO) X(AND) X(OR) X(XOR) X(NOT) X(BYTE) X(SHL) X(SHR) X(SAR) U U      \
    X(SHA3) U U U U U U U U U U U U U U U                                                                       \
    X(ADDRESS) X(BALANCE) X(ORIGIN) X(CALLER) X(CALLVALUE) X(CALLDATALOAD) X(CALLDATASIZE) X(CALLDATACOPY)     \
    X(CODESIZE) X(CODECOPY) X(GASPRICE) X(EXTCODESIZE) X(EXTCODECOPY) X(RETURNDATASIZE) X(RETURNDATACOPY)      \
    X(EXTCODEHASH)                                                                                              \
    X(BLOCKHASH) X(COINBASE) X(TIMESTAMP) X(NUMBER) X(DIFFICULTY) X(GASLIMIT) X(CHAINID) X(SELFBALANCE)        \
    X(BASEFEE) X(BLOBHASH) X(BLOBBASEFEE) U U U U U                                                             \
    X(POP) X(MLOAD) X(MSTORE) X(MSTORE8) X(SLOAD) X(SSTORE) X(JUMP) X(JUMPI)                                    \
    X(PC) X(MSIZE) X(GAS) X(JUMPDEST) X(TLOAD) X(TSTORE) X(MCOPY) X(PUSH0)                                      \
    X(PUSH1) X(PUSH2) X(PUSH3) X(PUSH4) X(PUSH5) X(PUSH6) X(PUSH7) X(PUSH8)                                     \
    X(PUSH9) X(PUSH10) X(PUSH11) X(PUSH12) X(PUSH13) X(PUSH14) X(PUSH15) X(PUSH16)                              \
    X(PUSH17) X(PUSH18) X(PUSH19) X(PUSH20) X(PUSH21) X(PUSH22) X(PUSH23) X(PUSH24)                             \
    X(PUSH25) X(PUSH26) X(PUSH27) X(PUSH28) X(PUSH29) X(PUSH30) X(PUSH31) X(PUSH32)                             \
    X(DUP1) X(DUP2) X(DUP3) X(DUP4) X(DUP5) X(DUP6) X(DUP7) X(DUP8)                                             \
    X(DUP9) X(DUP10) X(DUP11) X(DUP12) X(DUP13) X(DUP14) X(DUP15) X(DUP16)                                      \
    X(SWAP1) X(SWAP2) X(SWAP3) X(SWAP4) X(SWAP5) X(SWAP6) X(SWAP7) X(SWAP8)                                     \
    X(SWAP9) X(SWAP10) X(SWAP11) X(SWAP12) X(SWAP13) X(SWAP14) X(SWAP15) X(SWAP16)                              \
    X(LOG0) X(LOG1) X(LOG2) X(LOG3) X(LOG4) U U U U U U U U U U U                                               \
    U U U U U U U U U U U U U U U U                                                                             \
    U U U U U U U U U U U U U U U U                                                                             \
    U U U U U U U U U U U U U U U U                                                                             \
    U U U U U U U U U U U U U U U U                                                                             \
    X(CREATE) X(CALL) X(CALLCODE) X(RETURN) X(DELEGATECALL) X(CREATE2) U U                                      \
    U U X(STATICCALL) U U X(REVERT) X(INVALID) X(SELFDESTRUCT)
// clang-format on

}  // namespace ethlib::vm
