// P256VERIFY: any input gives empty output or the word 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/crypto/p256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ethlib;
    const Bytes out = crypto::p256Verify(BytesView(data, size));
    if (!out.empty() && (out.size() != 32 || out[31] != 1)) std::abort();
    return 0;
}
