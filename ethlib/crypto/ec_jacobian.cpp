/*
 * Produces the digits that scalarMul walks: each step reads the low bits of a working copy of the
 * scalar, records one digit and shifts the copy right by one bit.
 */
#include "ethlib/crypto/ec_jacobian.hpp"

namespace ethlib::crypto::ec {

using u128 = unsigned __int128;

int wnaf5(int8_t digits[258], const uint64_t k[4]) {
    // The fifth limb catches the carry when subtracting a negative d pushes t past 2^256.
    uint64_t t[5] = {k[0], k[1], k[2], k[3], 0};
    int n = 0;
    while ((t[0] | t[1] | t[2] | t[3] | t[4]) != 0) {
        int d = 0;
        if (t[0] & 1) {
            d = int(t[0] & 31);
            // d is t mod 32 moved into [-16, 15]; since t is odd, d is odd in [-15, 15]. E.g. t =
            // 23 gives d = -9, and t + 9 = 32 ends in five zero bits.
            if (d >= 16) d -= 32;
            // t -= d: clears the low five bits, so the next four digits are zero.
            if (d > 0) {
                u128 borrow = uint64_t(d);
                for (int i = 0; i < 5 && borrow; ++i) {
                    const u128 x = u128(t[i]) - borrow;
                    t[i] = uint64_t(x);
                    borrow = (x >> 64) & 1;
                }
            } else {
                u128 carry = uint64_t(-d);
                for (int i = 0; i < 5 && carry; ++i) {
                    const u128 x = u128(t[i]) + carry;
                    t[i] = uint64_t(x);
                    carry = x >> 64;
                }
            }
        }
        digits[n++] = int8_t(d);
        for (int i = 0; i < 4; ++i) t[i] = t[i] >> 1 | t[i + 1] << 63;
        t[4] >>= 1;
    }
    return n;
}

}  // namespace ethlib::crypto::ec
