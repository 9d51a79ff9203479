#include "ethlib/vm/precompiles.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ethlib/base/uint256.hpp"
#include "ethlib/crypto/ripemd160.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/crypto/sha256.hpp"
#include "ethlib/vm/word_ops.hpp"

namespace ethlib::vm {
namespace {

constexpr int64_t kMaxGas = std::numeric_limits<int64_t>::max();

int64_t words(BytesView in) {
    return static_cast<int64_t>((in.size() + 31) / 32);
}

// The 32-byte big-endian word at offset of the input, zero-padded past its end.
uint256 wordAt(BytesView in, uint64_t offset) {
    uint8_t buf[32] = {};
    if (offset < in.size())
        std::memcpy(buf, in.data() + offset, std::min<size_t>(32, in.size() - offset));
    return uint256::fromBigEndian(buf);
}

// Input padded (or cut) to exactly n bytes.
template <size_t N>
std::array<uint8_t, N> padded(BytesView in) {
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), in.data(), std::min(N, in.size()));
    return out;
}

int64_t saturate(unsigned __int128 v) {
    return v > static_cast<unsigned __int128>(kMaxGas) ? kMaxGas : static_cast<int64_t>(v);
}

// --- gas ----------------------------------------------------------------------------------------

int64_t ecrecoverGas(BytesView) {
    return 3000;
}
int64_t sha256Gas(BytesView in) {
    return 60 + 12 * words(in);
}
int64_t ripemd160Gas(BytesView in) {
    return 600 + 120 * words(in);
}
int64_t identityGas(BytesView in) {
    return 15 + 3 * words(in);
}

// EIP-198: mult_complexity(max(len(B), len(M))) * max(adjusted exponent length, 1) / 20.
int64_t modexpGas(BytesView in) {
    const uint256 baseLen = wordAt(in, 0);
    const uint256 expLen = wordAt(in, 32);
    const uint256 modLen = wordAt(in, 64);
    const uint256 maxLen = baseLen > modLen ? baseLen : modLen;
    if (!maxLen) return 0;
    if (!maxLen.fitsUint64() || maxLen.low64() > (uint64_t{1} << 32)) return kMaxGas;
    const unsigned __int128 x = maxLen.low64();
    unsigned __int128 complexity;
    if (x <= 64)
        complexity = x * x;
    else if (x <= 1024)
        complexity = x * x / 4 + 96 * x - 3072;
    else
        complexity = x * x / 16 + 480 * x - 199680;

    // The first 32 bytes of the exponent (fewer when it is shorter), read past the base.
    uint256 head;
    const bool expShort = expLen <= uint256(32);
    if (baseLen.fitsUint64() && baseLen.low64() < in.size()) {
        const uint64_t start = 96 + baseLen.low64();
        head = wordAt(in, start);
        if (expShort)
            head = expLen ? head >> static_cast<unsigned>(8 * (32 - expLen.low64())) : uint256(0);
    }
    const unsigned headBits = bitWidth(head);
    unsigned __int128 adjusted;
    if (expShort) {
        adjusted = headBits ? headBits - 1 : 0;
    } else {
        if (!expLen.fitsUint64() || expLen.low64() > (uint64_t{1} << 60)) return kMaxGas;
        adjusted = static_cast<unsigned __int128>(8) * (expLen.low64() - 32) +
                   (headBits ? headBits - 1 : 0);
    }
    if (adjusted < 1) adjusted = 1;
    if (adjusted > std::numeric_limits<uint64_t>::max()) return kMaxGas;
    // complexity < 2^64 and adjusted < 2^64: the product fits 128 bits.
    return saturate(complexity * adjusted / 20);
}

int64_t bnAddGas(BytesView) {
    return 500;
}  // EIP-196
int64_t bnMulGas(BytesView) {
    return 40000;
}  // EIP-196
int64_t bnPairingGas(BytesView in) {  // EIP-197
    return 100000 + 80000 * static_cast<int64_t>(in.size() / 192);
}

// --- execution ----------------------------------------------------------------------------------
// Each returns false when the input is rejected (the frame fails with all its gas).

// Input: hash, v, r, s (32 bytes each, zero-padded). Output: the signer's address as a word, or
// nothing when the signature does not recover (that is not a failure of the call).
bool ecrecoverRun(BytesView in, Bytes& out) {
    const auto p = padded<128>(in);
    const Hash digest = Hash::fromView({p.data(), 32});
    const uint256 v = word::load(p.data() + 32);
    crypto::Signature sig;
    sig.r = word::load(p.data() + 64);
    sig.s = word::load(p.data() + 96);
    if (v != uint256(27) && v != uint256(28)) return true;
    sig.recoveryId = static_cast<uint8_t>(v.low64() - 27);
    if (!crypto::validSignatureValues(sig.recoveryId, sig.r, sig.s, false)) return true;
    auto signer = crypto::recoverAddress(digest, sig);
    if (!signer) return true;
    out.assign(32, 0);
    std::memcpy(out.data() + 12, signer->bytes.data(), 20);
    return true;
}

bool sha256Run(BytesView in, Bytes& out) {
    const Hash h = crypto::sha256(in);
    out.assign(h.bytes.begin(), h.bytes.end());
    return true;
}

// The 20-byte digest, left-padded to a word.
bool ripemd160Run(BytesView in, Bytes& out) {
    const auto d = crypto::ripemd160(in);
    out.assign(32, 0);
    std::memcpy(out.data() + 12, d.bytes.data(), 20);
    return true;
}

bool identityRun(BytesView in, Bytes& out) {
    out.assign(in.begin(), in.end());
    return true;
}

using GasFn = int64_t (*)(BytesView);
using RunFn = bool (*)(BytesView, Bytes&);

struct Precompile {
    Revision since;
    GasFn gas;
    RunFn run;  // nullptr: the implementation is not linked in yet
};

// Indexed by the address's last byte.
// clang-format off
constexpr Precompile kPrecompiles[] = {
    {Revision::Frontier, nullptr, nullptr},  // 0: none
    {Revision::Frontier, ecrecoverGas, ecrecoverRun},
    {Revision::Frontier, sha256Gas, sha256Run},
    {Revision::Frontier, ripemd160Gas, ripemd160Run},
    {Revision::Frontier, identityGas, identityRun},
    {Revision::Byzantium, modexpGas, nullptr},
    {Revision::Byzantium, bnAddGas, nullptr},
    {Revision::Byzantium, bnMulGas, nullptr},
    {Revision::Byzantium, bnPairingGas, nullptr},
};
// clang-format on
constexpr size_t kNumPrecompiles = std::size(kPrecompiles);

int precompileIndex(Revision rev, const Address& addr) {
    for (size_t i = 0; i < 19; ++i)
        if (addr.bytes[i] != 0) return 0;
    const uint8_t last = addr.bytes[19];
    if (last == 0 || last >= kNumPrecompiles || rev < kPrecompiles[last].since) return 0;
    return last;
}

}  // namespace

bool isPrecompile(Revision rev, const Address& addr) {
    return precompileIndex(rev, addr) != 0;
}

int64_t precompileGas(Revision rev, const Address& addr, BytesView input) {
    const int i = precompileIndex(rev, addr);
    return i ? kPrecompiles[i].gas(input) : 0;
}

Result runPrecompile(Revision rev, const Address& addr, BytesView input, int64_t gas) {
    Result r;
    const int i = precompileIndex(rev, addr);
    if (i == 0 || kPrecompiles[i].run == nullptr) {
        r.status = StatusCode::PrecompileFailure;
        return r;
    }
    const int64_t cost = kPrecompiles[i].gas(input);
    if (cost > gas) {
        r.status = StatusCode::OutOfGas;
        return r;
    }
    if (!kPrecompiles[i].run(input, r.output)) {
        r.status = StatusCode::PrecompileFailure;
        r.output.clear();
        return r;
    }
    r.status = StatusCode::Success;
    r.gasLeft = gas - cost;
    return r;
}

}  // namespace ethlib::vm
