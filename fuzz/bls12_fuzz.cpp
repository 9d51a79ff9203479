// The EIP-2537 precompiles through the EVM's entry point: the first byte picks the operation
// (0x0b + byte % 7), the rest is the call's input. Whatever the input, the call either fails or
// answers with its operation's output size; additions that succeed are commutative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "ethlib/vm/precompiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ethlib;
    if (size == 0) return 0;
    constexpr size_t kOutputSize[7] = {128, 128, 256, 256, 32, 128, 256};
    const unsigned op = data[0] % 7;
    Address a;
    a.bytes[19] = uint8_t(0x0b + op);
    const BytesView input(data + 1, size - 1);
    const int64_t gas = std::numeric_limits<int64_t>::max();
    const vm::Result r = vm::runPrecompile(vm::Revision::Osaka, a, input, gas);
    if (r.status != vm::StatusCode::Success) return 0;
    if (r.output.size() != kOutputSize[op]) std::abort();
    if (op == 4 && r.output[31] > 1) std::abort();
    if (op == 0 || op == 2) {  // a + b == b + a
        const size_t half = input.size() / 2;
        Bytes swapped(input.begin() + half, input.end());
        swapped.insert(swapped.end(), input.begin(), input.begin() + half);
        const vm::Result s = vm::runPrecompile(vm::Revision::Osaka, a, swapped, gas);
        if (s.status != vm::StatusCode::Success || s.output != r.output) std::abort();
    }
    return 0;
}
