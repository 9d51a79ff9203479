// The KZG point evaluation: the precompile on the whole input, and verify_kzg_proof on its slices
// (commitment 48 || z 32 || y 32 || proof 48), which random data reaches past the versioned-hash
// check: point decompression, field bounds, the pairing check. Nothing may crash; a precompile
// answer is always the 64-byte constant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/crypto/kzg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ethlib;
    const BytesView in(data, size);
    auto out = crypto::kzgPointEvaluation(in);
    if (out && out->size() != 64) std::abort();
    if (size == 160) {
        auto ok = crypto::verifyKzgProof(in.subspan(0, 48), in.subspan(48, 32), in.subspan(80, 32),
                                         in.subspan(112, 48));
        (void)ok;
    }
    return 0;
}
