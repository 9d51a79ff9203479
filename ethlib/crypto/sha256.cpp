#include "ethlib/crypto/sha256.hpp"

#include <cryptopp/sha.h>

namespace ethlib::crypto {

// Crypto++ uses the CPU's SHA extensions where present, and its one-shot digest needs no heap
// (OpenSSL 3's one-shot SHA256() looks the algorithm up on every call, several times slower on
// short inputs).
Hash sha256(BytesView data) {
    Hash h;
    CryptoPP::SHA256().CalculateDigest(h.data(), data.data(), data.size());
    return h;
}

}  // namespace ethlib::crypto
