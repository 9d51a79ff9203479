/*
 * Gives text names for revisions and status codes, computes CREATE and CREATE2 contract addresses
 * from Keccak-256 hashes of their inputs, and applies the end-of-creation checks a host runs on an
 * init-code result. revisionFromName accepts every name revisionName returns, plus some aliases,
 * so a name maps back to the same revision.
 */
#include "ethlib/vm/host.hpp"

#include <cstring>

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"

namespace ethlib::vm {

// TangerineWhistle, SpuriousDragon and Petersburg are named EIP150, EIP158 and ConstantinopleFix;
// revisionFromName maps each of these back.
std::string_view revisionName(Revision rev) {
    switch (rev) {
        case Revision::Frontier:
            return "Frontier";
        case Revision::Homestead:
            return "Homestead";
        case Revision::TangerineWhistle:
            return "EIP150";
        case Revision::SpuriousDragon:
            return "EIP158";
        case Revision::Byzantium:
            return "Byzantium";
        case Revision::Constantinople:
            return "Constantinople";
        case Revision::Petersburg:
            return "ConstantinopleFix";
        case Revision::Istanbul:
            return "Istanbul";
        case Revision::Berlin:
            return "Berlin";
        case Revision::London:
            return "London";
        case Revision::Paris:
            return "Paris";
        case Revision::Shanghai:
            return "Shanghai";
        case Revision::Cancun:
            return "Cancun";
        case Revision::Prague:
            return "Prague";
        case Revision::Osaka:
            return "Osaka";
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return "unknown";
}

// Exact, case-sensitive matches; any other string gives nullopt.
std::optional<Revision> revisionFromName(std::string_view name) {
    if (name == "Frontier") return Revision::Frontier;
    if (name == "Homestead") return Revision::Homestead;
    if (name == "EIP150" || name == "TangerineWhistle") return Revision::TangerineWhistle;
    if (name == "EIP158" || name == "SpuriousDragon") return Revision::SpuriousDragon;
    if (name == "Byzantium" || name == "Metropolis") return Revision::Byzantium;
    if (name == "Constantinople") return Revision::Constantinople;
    if (name == "ConstantinopleFix" || name == "Petersburg") return Revision::Petersburg;
    if (name == "Istanbul") return Revision::Istanbul;
    if (name == "Berlin") return Revision::Berlin;
    if (name == "London") return Revision::London;
    if (name == "Paris" || name == "Merge") return Revision::Paris;
    if (name == "Shanghai") return Revision::Shanghai;
    if (name == "Cancun") return Revision::Cancun;
    if (name == "Prague") return Revision::Prague;
    if (name == "Osaka") return Revision::Osaka;
    return std::nullopt;
}

std::string_view statusName(StatusCode s) {
    switch (s) {
        case StatusCode::Success:
            return "success";
        case StatusCode::Revert:
            return "revert";
        case StatusCode::Failure:
            return "failure";
        case StatusCode::OutOfGas:
            return "out of gas";
        case StatusCode::InvalidInstruction:
            return "invalid instruction";
        case StatusCode::UndefinedInstruction:
            return "undefined instruction";
        case StatusCode::StackOverflow:
            return "stack overflow";
        case StatusCode::StackUnderflow:
            return "stack underflow";
        case StatusCode::BadJumpDestination:
            return "bad jump destination";
        case StatusCode::InvalidMemoryAccess:
            // ContractValidationFailure gets this name whether finishCreate rejected the code for
            // its size or for an 0xEF first byte.
            return "return data out of bounds";
        case StatusCode::StaticModeViolation:
            return "write protection";
        case StatusCode::PrecompileFailure:
            return "precompile failure";
        case StatusCode::ContractValidationFailure:
            return "max code size exceeded";
    }
    return "unknown";
}

Address createAddress(const Address& sender, uint64_t nonce) {
    Bytes enc;
    // At most 31 bytes: a list header, the 20-byte sender with its one-byte prefix, and a nonce of
    // up to 8 bytes with its prefix.
    enc.reserve(32);
    const size_t mark = rlp::beginList(enc);
    rlp::appendBytes(enc, sender.view());
    rlp::appendUint(enc, nonce);
    rlp::endList(enc, mark);
    const Hash h = keccak256(enc);
    Address a;
    // The address is bytes 12 to 31 of the 32-byte hash.
    std::memcpy(a.bytes.data(), h.bytes.data() + 12, 20);
    return a;
}

Address create2Address(const Address& sender, const uint256& salt, BytesView initCode) {
    // 0xff at offset 0, sender at 1, salt at 21, init-code hash at 53: 85 bytes in all.
    uint8_t buf[1 + 20 + 32 + 32];
    buf[0] = 0xff;
    std::memcpy(buf + 1, sender.bytes.data(), 20);
    const Hash s = salt.toHash();
    std::memcpy(buf + 21, s.bytes.data(), 32);
    const Hash codeHash = keccak256(initCode);
    std::memcpy(buf + 53, codeHash.bytes.data(), 32);
    const Hash h = keccak256(BytesView(buf, sizeof buf));
    Address a;
    std::memcpy(a.bytes.data(), h.bytes.data() + 12, 20);
    return a;
}

bool finishCreate(Revision rev, Result& r) {
    // A failed or reverted run is returned unchanged, so its gas and output reach the caller as
    // they are.
    if (r.status != StatusCode::Success) return false;
    // From SpuriousDragon, 24577 bytes or more fails; before it any size passes.
    const bool tooLarge = rev >= Revision::SpuriousDragon && r.output.size() > kMaxCodeSize;
    // Empty output passes; from London, code whose first byte is 0xef is rejected.
    const bool badPrefix = rev >= Revision::London && !r.output.empty() && r.output[0] == 0xef;
    if (tooLarge || badPrefix) {  // EIP-170, EIP-3541
        r.status = StatusCode::ContractValidationFailure;
        r.gasLeft = 0;
        r.gasRefund = 0;
        r.output.clear();
        return false;
    }
    // A 100-byte output costs 100 * 200 = 20000 gas.
    const int64_t deposit = static_cast<int64_t>(r.output.size()) * kCodeDepositGasPerByte;
    if (r.gasLeft < deposit) {
        if (rev >= Revision::Homestead) {  // EIP-2
            r.status = StatusCode::OutOfGas;
            r.gasLeft = 0;
            r.gasRefund = 0;
            r.output.clear();
            return false;
        }
        // Status stays Success and no gas is taken; returning false keeps any code off the
        // account.
        r.output.clear();  // Frontier: the account keeps no code, the creation still succeeds
        return false;
    }
    // Only this path returns true, after the deposit is taken from the frame's gas.
    r.gasLeft -= deposit;
    return true;
}

}  // namespace ethlib::vm
