#pragma once
// The EVM rule sets ("revisions") this interpreter knows, oldest first. Every per-fork difference
// in the interpreter is data indexed by a Revision (gas table, defined opcodes) or one comparison
// against it in the few instruction bodies whose rule changed (CALL, SELFDESTRUCT, EXP, SSTORE).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ethlib::vm {

enum class Revision : uint8_t {
    Frontier = 0,
    Homestead = 1,         // EIP-2 (creation out of gas fails), EIP-7 (DELEGATECALL)
    TangerineWhistle = 2,  // EIP-150: IO-heavy repricing, all but one 64th to calls
    SpuriousDragon = 3,    // EIP-158/161 (empty accounts), EIP-160 (EXP), EIP-170 (code size)
    Byzantium = 4,         // the chain's "Metropolis": EIP-140, 211, 214, 196-198; EIP-658
    Constantinople = 5,    // EIP-145 shifts, EIP-1014 CREATE2, EIP-1052 EXTCODEHASH, EIP-1283
    Petersburg = 6,        // Constantinople without EIP-1283
    Istanbul = 7,          // EIP-1344, 1884, 2028, 2200, 152, 1108
    Berlin = 8,            // EIP-2929 warm/cold access, EIP-2930 access lists, EIP-2565
    London = 9,            // EIP-1559 fees, EIP-3198 BASEFEE, EIP-3529 refunds, EIP-3541
    Paris = 10,            // EIP-4399: opcode 0x44 reads the mix digest (PREVRANDAO)
    Shanghai = 11,         // EIP-3855 PUSH0, EIP-3860 init code, EIP-3651 warm coinbase
    Cancun = 12,           // EIP-1153, 5656, 6780, 4844 (BLOBHASH), 7516 (BLOBBASEFEE)
    Prague = 13,           // EIP-7702 set code, 2537 BLS12-381, 2935 history, 7623 calldata floor
    Osaka = 14,            // EIP-7939 CLZ, 7825 gas cap, 7823/7883 MODEXP, 7951 P256VERIFY
};

inline constexpr size_t kNumRevisions = 15;

// The name the public test fixtures use: "Frontier", "Homestead", "EIP150", "EIP158", "Byzantium",
// "Constantinople", "ConstantinopleFix", "Istanbul", "Berlin", "London", "Paris", "Shanghai",
// "Cancun", "Prague", "Osaka".
std::string_view revisionName(Revision rev);
// Accepts the fixture names above and the long names ("TangerineWhistle", "SpuriousDragon",
// "Metropolis", "Petersburg", "Merge").
std::optional<Revision> revisionFromName(std::string_view name);

}  // namespace ethlib::vm
