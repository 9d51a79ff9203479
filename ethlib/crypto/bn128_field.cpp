#include "ethlib/crypto/bn128_field.hpp"

#include <gmp.h>

namespace ethlib::crypto::bn128 {

Fp inv(const Fp& a) {
    // a is x R in Montgomery form; its inverse is x^-1 R = fromRaw(x^-1 mod p).
    uint64_t raw[4];
    a.toRaw(raw);
    mpz_t x, m, r;
    mpz_roinit_n(x, reinterpret_cast<const mp_limb_t*>(raw), 4);
    mpz_roinit_n(m, reinterpret_cast<const mp_limb_t*>(kP), 4);
    mpz_init(r);
    uint64_t out[4] = {0, 0, 0, 0};
    if (mpz_invert(r, x, m) != 0) mpz_export(out, nullptr, -1, 8, 0, 0, r);
    mpz_clear(r);
    return Fp::fromRaw(out);
}

}  // namespace ethlib::crypto::bn128
