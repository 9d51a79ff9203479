#include "ethlib/crypto/ripemd160.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace ethlib::crypto {

namespace {

// Fetched once: looking the algorithm up by name on every call costs more than hashing a short
// input. The fetched method is immutable and shared by all threads.
const EVP_MD* ripemd160Method() {
    static const EVP_MD* md = [] {
        const EVP_MD* m = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
        if (m == nullptr) m = EVP_ripemd160();
        return m;
    }();
    return md;
}

}  // namespace

Ripemd160Digest ripemd160(BytesView data) {
    Ripemd160Digest out;
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, ripemd160Method(), nullptr) != 1 ||
        len != out.size())
        std::abort();  // the library lacks RIPEMD-160: a broken installation, not bad input
    return out;
}

}  // namespace ethlib::crypto
