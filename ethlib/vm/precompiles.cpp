#include "ethlib/vm/precompiles.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "ethlib/base/uint256.hpp"
#include "ethlib/crypto/alt_bn128.hpp"
#include "ethlib/crypto/blake2f.hpp"
#include "ethlib/crypto/bls12_381.hpp"
#include "ethlib/crypto/kzg.hpp"
#include "ethlib/crypto/modexp.hpp"
#include "ethlib/crypto/p256.hpp"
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

// Input padded (or cut) to exactly n bytes.
template <size_t N>
std::array<uint8_t, N> padded(BytesView in) {
    std::array<uint8_t, N> out{};
    if (!in.empty())
        std::memcpy(out.data(), in.data(), std::min(N, in.size()));  // data() may be null
    return out;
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

// Gas of a computation ethlib/crypto prices, clamped to the gas type.
int64_t clampGas(uint64_t g) {
    return g > static_cast<uint64_t>(kMaxGas) ? kMaxGas : static_cast<int64_t>(g);
}

// EIP-198 (saturating); EIP-2565 from Berlin on.
int64_t modexpGas(BytesView in) {
    return clampGas(crypto::modexpGas(in));
}
int64_t modexpGasBerlin(BytesView in) {
    return clampGas(crypto::modexpGasBerlin(in));
}
// EIP-1108 (Istanbul on).
int64_t bnAddGasIstanbul(BytesView) {
    return 150;
}
int64_t bnMulGasIstanbul(BytesView) {
    return 6000;
}
int64_t bnPairingGasIstanbul(BytesView in) {
    return 45000 + 34000 * static_cast<int64_t>(in.size() / 192);
}
// EIP-7883 (Osaka on).
int64_t modexpGasOsaka(BytesView in) {
    return clampGas(crypto::modexpGasOsaka(in));
}
// A price that does not depend on the input (EIP-4844, EIP-2537's additions and maps, EIP-7951).
template <uint64_t Gas>
int64_t fixedGas(BytesView) {
    return clampGas(Gas);
}
// A price set by the input's length alone (EIP-2537's MSMs and pairing).
template <uint64_t (*Price)(size_t)>
int64_t lengthGas(BytesView in) {
    return clampGas(Price(in.size()));
}
// EIP-152: one gas per round.
int64_t blake2fGas(BytesView in) {
    return static_cast<int64_t>(crypto::blake2fRounds(in));
}
// EIP-196.
int64_t bnAddGas(BytesView) {
    return clampGas(crypto::kBn128AddGas);
}
int64_t bnMulGas(BytesView) {
    return clampGas(crypto::kBn128MulGas);
}
// EIP-197: per pair plus a base.
int64_t bnPairingGas(BytesView in) {
    return clampGas(crypto::bn128PairingGas(in.size()));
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

// The Byzantium precompiles from ethlib/crypto: an error is a rejected input.
template <brivane::Result<Bytes> (*Fn)(BytesView)>
bool cryptoRun(BytesView in, Bytes& out) {
    auto r = Fn(in);
    if (!r) return false;
    out = std::move(*r);
    return true;
}

// EIP-7951: an invalid signature or input is an empty answer, not a failure.
bool p256VerifyRun(BytesView in, Bytes& out) {
    out = crypto::p256Verify(in);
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
    RunFn run;
};

// One table per pricing era, indexed by the address's last byte; entries from later revisions
// carry the revision they start in.
// clang-format off
constexpr Precompile kByzantium[] = {
    {Revision::Frontier, nullptr, nullptr},  // 0: none
    {Revision::Frontier, ecrecoverGas, ecrecoverRun},
    {Revision::Frontier, sha256Gas, sha256Run},
    {Revision::Frontier, ripemd160Gas, ripemd160Run},
    {Revision::Frontier, identityGas, identityRun},
    {Revision::Byzantium, modexpGas, cryptoRun<crypto::modexp>},
    {Revision::Byzantium, bnAddGas, cryptoRun<crypto::bn128Add>},
    {Revision::Byzantium, bnMulGas, cryptoRun<crypto::bn128Mul>},
    {Revision::Byzantium, bnPairingGas, cryptoRun<crypto::bn128Pairing>},
};
constexpr Precompile kIstanbul[] = {
    {Revision::Frontier, nullptr, nullptr},
    {Revision::Frontier, ecrecoverGas, ecrecoverRun},
    {Revision::Frontier, sha256Gas, sha256Run},
    {Revision::Frontier, ripemd160Gas, ripemd160Run},
    {Revision::Frontier, identityGas, identityRun},
    {Revision::Byzantium, modexpGas, cryptoRun<crypto::modexp>},
    {Revision::Byzantium, bnAddGasIstanbul, cryptoRun<crypto::bn128Add>},
    {Revision::Byzantium, bnMulGasIstanbul, cryptoRun<crypto::bn128Mul>},
    {Revision::Byzantium, bnPairingGasIstanbul, cryptoRun<crypto::bn128Pairing>},
    {Revision::Istanbul, blake2fGas, cryptoRun<crypto::blake2f>},
};
constexpr Precompile kBerlin[] = {
    {Revision::Frontier, nullptr, nullptr},
    {Revision::Frontier, ecrecoverGas, ecrecoverRun},
    {Revision::Frontier, sha256Gas, sha256Run},
    {Revision::Frontier, ripemd160Gas, ripemd160Run},
    {Revision::Frontier, identityGas, identityRun},
    {Revision::Byzantium, modexpGasBerlin, cryptoRun<crypto::modexp>},
    {Revision::Byzantium, bnAddGasIstanbul, cryptoRun<crypto::bn128Add>},
    {Revision::Byzantium, bnMulGasIstanbul, cryptoRun<crypto::bn128Mul>},
    {Revision::Byzantium, bnPairingGasIstanbul, cryptoRun<crypto::bn128Pairing>},
    {Revision::Istanbul, blake2fGas, cryptoRun<crypto::blake2f>},
};
constexpr Precompile kCancun[] = {
    {Revision::Frontier, nullptr, nullptr},
    {Revision::Frontier, ecrecoverGas, ecrecoverRun},
    {Revision::Frontier, sha256Gas, sha256Run},
    {Revision::Frontier, ripemd160Gas, ripemd160Run},
    {Revision::Frontier, identityGas, identityRun},
    {Revision::Byzantium, modexpGasBerlin, cryptoRun<crypto::modexp>},
    {Revision::Byzantium, bnAddGasIstanbul, cryptoRun<crypto::bn128Add>},
    {Revision::Byzantium, bnMulGasIstanbul, cryptoRun<crypto::bn128Mul>},
    {Revision::Byzantium, bnPairingGasIstanbul, cryptoRun<crypto::bn128Pairing>},
    {Revision::Istanbul, blake2fGas, cryptoRun<crypto::blake2f>},
    {Revision::Cancun, fixedGas<crypto::kPointEvaluationGas>, cryptoRun<crypto::kzgPointEvaluation>},
    {Revision::Prague, fixedGas<crypto::kBls12G1AddGas>, cryptoRun<crypto::bls12G1Add>},
    {Revision::Prague, lengthGas<crypto::bls12G1MsmGas>, cryptoRun<crypto::bls12G1Msm>},
    {Revision::Prague, fixedGas<crypto::kBls12G2AddGas>, cryptoRun<crypto::bls12G2Add>},
    {Revision::Prague, lengthGas<crypto::bls12G2MsmGas>, cryptoRun<crypto::bls12G2Msm>},
    {Revision::Prague, lengthGas<crypto::bls12PairingGas>, cryptoRun<crypto::bls12Pairing>},
    {Revision::Prague, fixedGas<crypto::kBls12MapFpToG1Gas>, cryptoRun<crypto::bls12MapFpToG1>},
    {Revision::Prague, fixedGas<crypto::kBls12MapFp2ToG2Gas>, cryptoRun<crypto::bls12MapFp2ToG2>},
};
// Osaka reprices modexp (EIP-7883) and bounds its input (EIP-7823); the rest is Cancun's table.
constexpr Precompile kModexpOsaka = {Revision::Byzantium, modexpGasOsaka,
                                     cryptoRun<crypto::modexpOsaka>};
// The one precompile outside the low range: P256VERIFY at 0x100 (EIP-7951).
constexpr Precompile kP256Verify = {Revision::Osaka, fixedGas<crypto::kP256VerifyGas>, p256VerifyRun};
// clang-format on

std::span<const Precompile> tableOf(Revision rev) {
    if (rev >= Revision::Cancun) return kCancun;
    if (rev >= Revision::Berlin) return kBerlin;
    if (rev >= Revision::Istanbul) return kIstanbul;
    return kByzantium;
}

// The precompile at addr under rev, or null.
const Precompile* find(Revision rev, const Address& addr) {
    for (size_t i = 0; i < 18; ++i)
        if (addr.bytes[i] != 0) return nullptr;
    if (addr.bytes[18] == 0x01 && addr.bytes[19] == 0x00) {
        return rev >= kP256Verify.since ? &kP256Verify : nullptr;
    }
    if (addr.bytes[18] != 0) return nullptr;
    const uint8_t last = addr.bytes[19];
    const auto table = tableOf(rev);
    if (last == 0 || last >= table.size() || rev < table[last].since) return nullptr;
    if (last == 5 && rev >= Revision::Osaka) return &kModexpOsaka;
    return &table[last];
}

}  // namespace

uint8_t lastPrecompile(Revision rev) {
    const auto table = tableOf(rev);
    uint8_t last = 0;
    for (size_t i = 1; i < table.size(); ++i)
        if (rev >= table[i].since) last = uint8_t(i);
    return last;
}

std::span<const Address> activePrecompiles(Revision rev) {
    static const auto lists = [] {
        std::array<std::vector<Address>, kNumRevisions> out;
        for (size_t r = 0; r < kNumRevisions; ++r) {
            const Revision rv = Revision(r);
            Address a;
            for (unsigned i = 1; i <= 0x100; ++i) {
                a.bytes[18] = uint8_t(i >> 8);
                a.bytes[19] = uint8_t(i);
                if (find(rv, a)) out[r].push_back(a);
            }
        }
        return out;
    }();
    return lists[size_t(rev)];
}

bool isPrecompile(Revision rev, const Address& addr) {
    return find(rev, addr) != nullptr;
}

int64_t precompileGas(Revision rev, const Address& addr, BytesView input) {
    const Precompile* p = find(rev, addr);
    return p ? p->gas(input) : 0;
}

Result runPrecompile(Revision rev, const Address& addr, BytesView input, int64_t gas) {
    Result r;
    const Precompile* p = find(rev, addr);
    if (p == nullptr) {
        r.status = StatusCode::PrecompileFailure;
        return r;
    }
    const int64_t cost = p->gas(input);
    if (cost > gas) {
        r.status = StatusCode::OutOfGas;
        return r;
    }
    if (!p->run(input, r.output)) {
        r.status = StatusCode::PrecompileFailure;
        r.output.clear();
        return r;
    }
    r.status = StatusCode::Success;
    r.gasLeft = gas - cost;
    return r;
}

}  // namespace ethlib::vm
