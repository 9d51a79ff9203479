// modexp under every pricing rule: the gas formulas on any header, and under the Osaka rules the
// computation itself (its lengths are bounded there), whose output is exactly modLen bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/crypto/modexp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ethlib;
    const BytesView in(data, size);
    (void)crypto::modexpGas(in);
    (void)crypto::modexpGasBerlin(in);
    const uint64_t gas = crypto::modexpGasOsaka(in);
    auto out = crypto::modexpOsaka(in);
    if (!out) return 0;
    if (gas < 500) std::abort();
    uint8_t header[32] = {};
    for (size_t i = 0; i < 32 && 64 + i < size; ++i) header[i] = data[64 + i];
    size_t modLen = 0;
    for (size_t i = 24; i < 32; ++i) modLen = modLen << 8 | header[i];
    if (out->size() != modLen) std::abort();
    return 0;
}
