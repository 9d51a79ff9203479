/*
 * Encrypts or decrypts a buffer with AES-128 in counter mode through OpenSSL's EVP interface. The
 * result goes into a SecretBytes buffer as long as the input, after the key, IV and length have
 * been checked.
 */
#include "ethlib/crypto/aes_ctr.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace ethlib::crypto {

Result<SecretBytes> aes128Ctr(BytesView key, BytesView iv, BytesView input) {
    if (key.size() != 16) return Error("invalid AES-128 key length");
    if (iv.size() != 16) return Error("invalid AES-CTR IV length");
    // EVP_EncryptUpdate takes an int length, so a longer input is refused rather than truncated by
    // the cast below.
    if (input.size() > INT_MAX) return Error("aes-128-ctr failed");
    // The unique_ptr frees the context on every return path, including each error return.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx) return Error("aes-128-ctr failed");
    // Counter mode never pads, so the output can be sized to the input exactly.
    SecretBytes out(input.size());
    int written = 0;
    int final = 0;
    // Counter mode is a stream: EncryptUpdate produces every byte, EncryptFinal none.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, input.data(),
                          static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final) != 1 ||
        static_cast<size_t>(written + final) != input.size())
        return Error("aes-128-ctr failed");
    return out;
}

}  // namespace ethlib::crypto
