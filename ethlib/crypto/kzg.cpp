/*
 * Checks a KZG opening proof over BLS12-381 and wraps that check as a precompile. verifyKzgProof
 * decodes z and y as canonical scalars and decompresses the commitment and proof. It then folds
 * them into one G1 point with a two-term multi-scalar multiplication and asks whether a product of
 * two pairings against prepared G2 constants equals one. kzgPointEvaluation splits the 192-byte
 * input, checks the versioned hash against the commitment, calls verifyKzgProof and returns a
 * fixed 64-byte answer.
 */
#include "ethlib/crypto/kzg.hpp"

#include <algorithm>

#include "ethlib/crypto/bls12_pairing.hpp"
#include "ethlib/crypto/sha256.hpp"

namespace ethlib::crypto {
namespace {

using bls12::Fp;
using bls12::Fp2;
using bls12::G1;
using bls12::G1Affine;
using bls12::G2Affine;

// The BLS12-381 group order r, big-endian.
constexpr uint8_t kModulus[32] = {0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48, 0x33, 0x39, 0xd8,
                                  0x08, 0x09, 0xa1, 0xd8, 0x05, 0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe,
                                  0x5b, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};
constexpr uint64_t kFieldElementsPerBlob = 4096;

const G1Affine kG1{Fp::fromHex("0x17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586"
                               "c55e83ff97a1aeffb3af00adb22c6bb"),
                   Fp::fromHex("0x08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd"
                               "03cc744a2888ae40caa232946c5e7e1"),
                   false};
// -G2
const G2Affine kMinusG2{Fp2::fromHex("0x024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae"
                                     "3d1770bac0326a805bbefd48056c8c121bdb8",
                                     "0x13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7"
                                     "f5049334cf11213945d57e5ac7d055d042b7e"),
                        -Fp2::fromHex("0x0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a6951"
                                      "60d12c923ac9cc3baca289e193548608b82801",
                                      "0x0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab57"
                                      "2e99ab3f370d275cec1da1aaa9075ff05f79be"),
                        false};
// [s]G2 of the KZG ceremony (the second G2 point of trusted_setup.txt, decompressed).
const G2Affine kSetupG2{Fp2::fromHex("0x185cbfee53492714734429b7b38608e23926c911cceceac9a36851477ba"
                                     "4c60b087041de621000edc98edada20c1def2",
                                     "0x15bfd7dd8cdeb128843bc287230af38926187075cbfbefa81009a2ce615"
                                     "ac53d2914e5870cb452d2afaaab24f3499f72"),
                        Fp2::fromHex("0x014353bdb96b626dd7d5ee8599d1fca2131569490e28de18e82451a496a"
                                     "9c9794ce26d105941f383ee689bfbbb832a99",
                                     "0x1666c54b0a32529503432fcae0181b4bef79de09fc63671fda5ed1ba9bf"
                                     "a07899495346f3d7ac9cd23048ef30d0a154f"),
                        false};

// A 32-byte big-endian field element of the scalar field: below r.
bool decodeScalar(BytesView in, bls12::Scalar& out) {
    // Only exactly 32 bytes strictly below r are accepted: lexicographical_compare on equal ranges
    // returns false, so a value equal to r is rejected, and so is anything above it.
    if (in.size() != 32 ||
        !std::lexicographical_compare(in.begin(), in.end(), kModulus, kModulus + 32)) {
        return false;
    }
    // Limbs are stored least significant first: limb 0 takes bytes 24..31, limb 3 takes bytes
    // 0..7.
    for (int l = 0; l < 4; ++l) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = w << 8 | in[(3 - l) * 8 + j];
        out.v[l] = w;
    }
    return true;
}

}  // namespace

// The scalars are checked before the point lengths, so a bad z or y is reported even when the
// points are also malformed.
Result<bool> verifyKzgProof(BytesView commitment, BytesView z, BytesView y, BytesView proof) {
    bls12::Scalar zs, ys;
    if (!decodeScalar(z, zs)) return Error("kzg: z not a canonical field element");
    if (!decodeScalar(y, ys)) return Error("kzg: y not a canonical field element");
    if (commitment.size() != 48 || proof.size() != 48) return Error("kzg: invalid point length");
    Result<G1Affine> c = bls12::decompressG1(commitment.data());
    if (!c) return c.error();
    Result<G1Affine> pi = bls12::decompressG1(proof.data());
    if (!pi) return pi.error();
    // e(C - [y]G1, -G2) e(pi, [s - z]G2) = 1, with z moved to the G1 side by bilinearity:
    // e(C - [y]G1 + [z]pi, -G2) e(pi, [s]G2) = 1.
    const G1Affine points[] = {kG1, *pi};
    // y is below r, so the subtraction never ends with a borrow; y = 0 gives r itself, and [r]G1
    // is the identity.
    bls12::Scalar minusY{};
    // r - y (y < r), so that [r - y]G1 = -[y]G1
    {
        uint64_t r[4];
        for (int l = 0; l < 4; ++l) {
            uint64_t w = 0;
            for (int j = 0; j < 8; ++j) w = w << 8 | kModulus[(3 - l) * 8 + j];
            r[l] = w;
        }
        // Subtraction runs limb by limb from the least significant limb.
        unsigned __int128 borrow = 0;
        for (int l = 0; l < 4; ++l) {
            const unsigned __int128 d = (unsigned __int128)r[l] - ys.v[l] - borrow;
            minusY.v[l] = uint64_t(d);
            // When r[l] is smaller than y's limb plus the borrow, the 128-bit difference wraps,
            // which sets bit 64 and carries a borrow of 1 into the next limb.
            borrow = (d >> 64) & 1;
        }
    }
    const bls12::Scalar scalars[] = {minusY, zs};
    // lhs = C + [r - y]G1 + [z]pi, the G1 argument paired with -G2.
    const G1 lhs = bls12::addMixed(bls12::msm(points, scalars), *c);
    // Both G2 preparations are computed on the first call and reused by every later call.
    static const bls12::G2Prepared minusG2 = bls12::prepare(kMinusG2);
    static const bls12::G2Prepared setupG2 = bls12::prepare(kSetupG2);
    const bls12::PreparedPair pairs[] = {{bls12::toAffine(lhs), &minusG2}, {*pi, &setupG2}};
    return bls12::pairingProductIsOne(pairs);
}

Result<Bytes> kzgPointEvaluation(BytesView input) {
    // The 192 bytes are the versioned hash (32), z (32), y (32), commitment (48) and proof (48).
    if (input.size() != 192) return Error("kzg: invalid input length");
    const BytesView commitment = input.subspan(96, 48);
    Hash versioned = sha256(commitment);
    // The first hash byte is replaced by the version byte 0x01 before the whole 32 bytes are
    // compared with the input's first word.
    versioned.bytes[0] = 0x01;
    if (!std::equal(versioned.bytes.begin(), versioned.bytes.end(), input.begin())) {
        return Error("kzg: versioned hash does not match the commitment");
    }
    // z sits at offset 32, y at 64, and the proof at 144, right after the commitment.
    Result<bool> ok = verifyKzgProof(commitment, input.subspan(32, 32), input.subspan(64, 32),
                                     input.subspan(144, 48));
    if (!ok) return ok.error();
    // A point that does not decode and a proof that does not verify both fail the call, with
    // different messages.
    if (!*ok) return Error("kzg: proof does not verify");
    Bytes out(64, 0);
    // 4096 is 0x1000, so byte 30 becomes 0x10 and byte 31 becomes 0x00, the low end of the first
    // big-endian word.
    out[30] = uint8_t(kFieldElementsPerBlob >> 8);
    out[31] = uint8_t(kFieldElementsPerBlob);
    // The second 32-byte word is r, copied as stored.
    std::copy(kModulus, kModulus + 32, out.begin() + 32);
    return out;
}

// Serializes the embedded setup point into the 96-byte compressed form.
Bytes kzgSetupG2Compressed() {
    Bytes out(96);
    bls12::compressG2(kSetupG2, out.data());
    return out;
}

}  // namespace ethlib::crypto
