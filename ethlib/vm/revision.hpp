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
};

inline constexpr size_t kNumRevisions = 5;

// The name the public test fixtures use: "Frontier", "Homestead", "EIP150", "EIP158", "Byzantium".
std::string_view revisionName(Revision rev);
// Accepts the fixture names above and the long names ("TangerineWhistle", "SpuriousDragon",
// "Metropolis").
std::optional<Revision> revisionFromName(std::string_view name);

}  // namespace ethlib::vm
