/*
 * Zeroing goes through OPENSSL_cleanse, whose write the optimiser keeps.
 */
#include "ethlib/crypto/secret.hpp"

#include <openssl/crypto.h>

namespace ethlib::crypto {

void cleanse(void* p, size_t n) {
    OPENSSL_cleanse(p, n);
}

}  // namespace ethlib::crypto
