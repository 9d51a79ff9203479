/*
 * Hashes the whole view with Crypto++ in one call into the 20-byte digest.
 */
#include "ethlib/crypto/ripemd160.hpp"

#include <cryptopp/ripemd.h>

namespace ethlib::crypto {

Ripemd160Digest ripemd160(BytesView data) {
    Ripemd160Digest out;
    CryptoPP::RIPEMD160().CalculateDigest(out.data(), data.data(), data.size());
    return out;
}

}  // namespace ethlib::crypto
