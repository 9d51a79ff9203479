// Interpreter loops written directly in EVM code, each reported in million gas per second:
// arithmetic, Keccak-256 over memory, memory copying (word by word and CALLDATACOPY), and storage
// reads and writes through the in-memory host.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

#include "bench/vm/bench_host.hpp"
#include "ethlib/vm/opcodes.hpp"

namespace {

using namespace ethlib;

// With --benchmark_repetitions, the fastest run: the figure least disturbed by a busy machine.
double minOf(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
using namespace ethlib::vm;

// A tiny assembler for the loops below.
struct Asm {
    Bytes code;

    Asm& op(uint8_t o) {
        code.push_back(o);
        return *this;
    }
    Asm& push(uint64_t v) {
        uint8_t be[8];
        int n = 0;
        for (uint64_t x = v; x; x >>= 8) be[n++] = static_cast<uint8_t>(x);
        if (n == 0) be[n++] = 0;
        code.push_back(static_cast<uint8_t>(OP_PUSH1 + n - 1));
        for (int i = n - 1; i >= 0; --i) code.push_back(be[i]);
        return *this;
    }
    size_t here() const { return code.size(); }
};

constexpr uint8_t DUP(int n) {
    return static_cast<uint8_t>(OP_DUP1 + n - 1);
}
constexpr uint8_t SWAP(int n) {
    return static_cast<uint8_t>(OP_SWAP1 + n - 1);
}

// [n] loop: body (stack-neutral, the counter on top) ; counter - 1 ; repeat while non-zero.
Bytes loop(uint64_t n, const std::function<void(Asm&)>& body) {
    Asm a;
    a.push(n);
    const size_t top = a.here();
    a.op(OP_JUMPDEST);
    body(a);
    a.push(1).op(SWAP(1)).op(OP_SUB);
    a.op(DUP(1)).push(top).op(OP_JUMPI);
    a.op(OP_POP).op(OP_STOP);
    return a.code;
}

void runLoop(benchmark::State& state, const Bytes& code, const Bytes& input = {}) {
    bench::BenchHost host;
    const Address self = Address::fromHex("0xbe7c43a580000000000000000000000000000001").value();
    host.accounts[self].code = code;
    const CodeAnalysis analysis(code);
    Message msg;
    msg.gas = 1'000'000'000;
    msg.recipient = msg.codeAddress = self;
    msg.input = input;
    int64_t gasUsed = 0;
    for (auto _ : state) {
        const vm::Result r = execute(host, Revision::Byzantium, msg, analysis);
        if (r.status != StatusCode::Success) {
            state.SkipWithError(std::string(statusName(r.status)).c_str());
            break;
        }
        gasUsed = msg.gas - r.gasLeft;
    }
    state.counters["gas"] = static_cast<double>(gasUsed);
    state.counters["Mgas/s"] = benchmark::Counter(
        static_cast<double>(gasUsed) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}

void arithmetic(benchmark::State& state) {
    static const Bytes code = loop(100'000, [](Asm& a) {
        a.op(DUP(1)).op(DUP(1)).op(OP_MUL);            // i, i*i
        a.op(DUP(2)).op(OP_ADD);                       // i, i*i + i
        a.push(3).op(SWAP(1)).op(OP_SUB);              // i, x - 3
        a.push(5).op(OP_MUL);                          // i, 5x
        a.op(DUP(2)).op(OP_XOR);                       // i, y
        a.push(7).op(SWAP(1)).op(OP_MOD);              // i, y % 7
        a.push(0x1f).op(OP_SIGNEXTEND).op(OP_ISZERO);  // i, z
        a.op(OP_POP);
    });
    runLoop(state, code);
}
BENCHMARK(arithmetic)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

void keccak(benchmark::State& state) {
    static const Bytes code = loop(20'000, [](Asm& a) {
        a.op(DUP(1)).push(0x20).op(OP_MSTORE);  // mem[32] = i
        a.push(0x40).push(0).op(OP_SHA3);       // h = keccak(mem[0..64))
        a.push(0).op(OP_MSTORE);                // mem[0] = h
    });
    runLoop(state, code);
}
BENCHMARK(keccak)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

void memcopyWords(benchmark::State& state) {
    static const Bytes code = loop(50'000, [](Asm& a) {
        a.op(DUP(1)).push(127).op(OP_AND).push(32).op(OP_MUL);  // i, off
        a.op(DUP(1)).op(OP_MLOAD);                              // i, off, v
        a.op(SWAP(1)).push(4096).op(OP_ADD);                    // i, v, off + 4096
        a.op(OP_MSTORE);                                        // mem[off + 4096] = v
    });
    runLoop(state, code);
}
BENCHMARK(memcopyWords)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

void memcopyCalldata(benchmark::State& state) {
    static const Bytes code = loop(10'000, [](Asm& a) {
        a.push(1024).push(0).op(DUP(3)).push(3).op(OP_AND).push(1024).op(OP_MUL);  // size, 0, dst
        a.op(OP_CALLDATACOPY);                                                     // 1 KiB
    });
    static const Bytes input(1024, 0xab);
    runLoop(state, code, input);
}
BENCHMARK(memcopyCalldata)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

void storage(benchmark::State& state) {
    static const Bytes code = loop(10'000, [](Asm& a) {
        a.op(DUP(1)).op(DUP(2)).push(1023).op(OP_AND).op(OP_SSTORE);  // s[i & 1023] = i
        a.op(DUP(1)).push(1).op(OP_ADD).push(1023).op(OP_AND).op(OP_SLOAD).op(OP_POP);
    });
    runLoop(state, code);
}
BENCHMARK(storage)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

// The machine's effective clock: one dependent add per cycle. The evmone timings beside the
// workloads were taken on an idle machine; when this reads well below the nominal clock
// (other work on the host), every time here is inflated by about that factor.
void calibrationDependentAdds(benchmark::State& state) {
    constexpr int kAdds = 1'000'000;
    for (auto _ : state) {
        uint64_t x = 0;
        for (int i = 0; i < kAdds; ++i) {
#if defined(__x86_64__)
            asm volatile("add $1, %0" : "+r"(x));
#else
            benchmark::DoNotOptimize(x += 1);
#endif
        }
        benchmark::DoNotOptimize(x);
    }
    state.counters["GHz"] = benchmark::Counter(
        static_cast<double>(kAdds) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}
BENCHMARK(calibrationDependentAdds)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minOf);

}  // namespace
