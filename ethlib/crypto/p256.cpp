/*
 * Verifies an ECDSA signature over the NIST P-256 curve with OpenSSL. p256Verify accepts only a
 * 160-byte input and passes it to verify. verify reads h, r, s, qx and qy as five 32-byte
 * big-endian numbers and range-checks them. It then builds the public point, recomputes R' and
 * compares R''s x coordinate with r. The curve group is built once by a function-local static and
 * afterwards only read. Each call gets its own BN_CTX and points, which the unique_ptr deleters
 * free on every return path.
 */
#include "ethlib/crypto/p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace ethlib::crypto {
namespace {

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using CtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

// The curve, made once and then only read.
const EC_GROUP* p256() {
    static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

bool verify(BytesView in) {
    const EC_GROUP* group = p256();
    CtxPtr ctx(BN_CTX_new());
    if (!group || !ctx) return false;
    BN_CTX_start(ctx.get());
    BIGNUM* h = BN_CTX_get(ctx.get());
    BIGNUM* r = BN_CTX_get(ctx.get());
    BIGNUM* s = BN_CTX_get(ctx.get());
    BIGNUM* qx = BN_CTX_get(ctx.get());
    BIGNUM* qy = BN_CTX_get(ctx.get());
    BIGNUM* u1 = BN_CTX_get(ctx.get());
    BIGNUM* u2 = BN_CTX_get(ctx.get());
    BIGNUM* x = BN_CTX_get(ctx.get());
    BIGNUM* p = BN_CTX_get(ctx.get());
    bool ok = false;
    [&] {
        if (!p) return;  // the last BN_CTX_get fails when any did
        BIGNUM* nums[] = {h, r, s, qx, qy};
        for (int i = 0; i < 5; ++i) {
            // Word i occupies bytes 32*i to 32*i+31, so qx (i = 3) starts at offset 96; the caller
            // has already checked the 160-byte length.
            if (!BN_bin2bn(in.data() + 32 * i, 32, nums[i])) return;
        }
        const BIGNUM* n = EC_GROUP_get0_order(group);
        if (!EC_GROUP_get_curve(group, p, nullptr, nullptr, ctx.get())) return;
        // 0 < r, s < n; qx, qy < p; not (0, 0); on the curve.
        if (BN_is_zero(r) || BN_is_zero(s) || BN_cmp(r, n) >= 0 || BN_cmp(s, n) >= 0) return;
        if (BN_cmp(qx, p) >= 0 || BN_cmp(qy, p) >= 0) return;
        if (BN_is_zero(qx) && BN_is_zero(qy)) return;
        PointPtr q(EC_POINT_new(group)), rPoint(EC_POINT_new(group));
        if (!q || !rPoint) return;
        if (!EC_POINT_set_affine_coordinates(group, q.get(), qx, qy, ctx.get())) return;
        if (EC_POINT_is_on_curve(group, q.get(), ctx.get()) != 1) return;
        // R' = (h / s) G + (r / s) Q; valid when R' is finite and x(R') = r (mod n).
        BIGNUM* sInv = BN_mod_inverse(nullptr, s, n, ctx.get());
        if (!sInv) return;
        const bool scalars =
            BN_mod_mul(u1, h, sInv, n, ctx.get()) && BN_mod_mul(u2, r, sInv, n, ctx.get());
        // Freed before the result is checked, so it is released whether or not both
        // multiplications worked.
        BN_free(sInv);
        if (!scalars) return;
        if (!EC_POINT_mul(group, rPoint.get(), u1, q.get(), u2, ctx.get())) return;
        if (EC_POINT_is_at_infinity(group, rPoint.get())) return;
        if (!EC_POINT_get_affine_coordinates(group, rPoint.get(), x, nullptr, ctx.get())) return;
        // x(R') can be any value below p, and p is larger than n, so x is reduced mod n before it
        // is compared with r.
        if (!BN_nnmod(x, x, n, ctx.get())) return;
        ok = BN_cmp(x, r) == 0;
    }();
    // The lambda returns instead of the function, so this end always pairs with the start above.
    BN_CTX_end(ctx.get());
    return ok;
}

}  // namespace

Bytes p256Verify(BytesView input) {
    // A valid signature gives 31 zero bytes followed by 0x01; any failure gives an empty result.
    if (input.size() != 160 || !verify(input)) return {};
    Bytes out(32, 0);
    out[31] = 1;
    return out;
}

}  // namespace ethlib::crypto
