#include "ethlib/crypto/sha256.hpp"

#include <openssl/sha.h>

namespace ethlib::crypto {

Hash sha256(BytesView data) {
    Hash h;
    SHA256(data.data(), data.size(), h.data());
    return h;
}

}  // namespace ethlib::crypto
