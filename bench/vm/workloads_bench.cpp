// The shared EVM workloads (State Transition Test files under ../shared/bench/evm, read at run
// time) executed with the in-memory host under the Byzantium rules, each beside the time evmone
// 0.12 (baseline interpreter) takes on it: ratio = our mean time / evmone's.
//
// Like evmone-bench's "execute" case, code analysis happens once outside the timing and storage
// persists between iterations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench/vm/bench_host.hpp"
#include "ethlib/api/call_tracer.hpp"
#include "ethlib/api/struct_logger.hpp"
#include "ethlib/base/hex.hpp"

namespace bench {

using namespace ethlib;
using namespace ethlib::vm;
namespace fs = std::filesystem;

namespace {

struct Workload {
    std::string name;  // "<dir>/<file>/<label>" as in the timings table
    double evmoneMinUs = 0;
    double evmoneMedianUs = 0;
    BenchHost host;
    Address to;
    Address sender;
    Bytes code;
    Bytes input;
    int64_t gas = 0;
};

uint256 num(const nlohmann::json& j) {
    return uint256::fromString(j.get<std::string>()).value();
}
Address addr(const nlohmann::json& j) {
    return Address::fromHex(j.get<std::string>()).value();
}
Bytes bytes(const nlohmann::json& j) {
    return fromHex(j.get<std::string>()).value();
}

// Loads one case of a State Transition Test file; false (with a message) when it cannot.
bool load(const fs::path& file, const std::string& label, Workload& w) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "cannot open " << file << "\n";
        return false;
    }
    nlohmann::json j;
    try {
        in >> j;
        const auto& t = j.begin().value();
        const auto& tx = t.at("transaction");
        int index = -1;
        for (const auto& [i, l] : t.at("_info").at("labels").items())
            if (l.get<std::string>() == label) index = std::stoi(i);
        if (index < 0) {
            std::cerr << file << ": no input labelled " << label << "\n";
            return false;
        }
        for (const auto& [a, acc] : t.at("pre").items()) {
            BenchAccount& ba = w.host.accounts[addr(nlohmann::json(a))];
            ba.balance = num(acc.at("balance"));
            ba.nonce = num(acc.at("nonce")).low64();
            ba.code = bytes(acc.at("code"));
            for (const auto& [k, v] : acc.at("storage").items())
                ba.storage[num(nlohmann::json(k))] = num(v);
        }
        const auto& env = t.at("env");
        w.host.tx.gasPrice = num(tx.at("gasPrice"));
        w.host.tx.origin = addr(tx.at("sender"));
        w.host.tx.coinbase = addr(env.at("currentCoinbase"));
        w.host.tx.number = num(env.at("currentNumber")).low64();
        w.host.tx.timestamp = num(env.at("currentTimestamp")).low64();
        w.host.tx.gasLimit = num(env.at("currentGasLimit")).low64();
        w.host.tx.difficulty = num(env.at("currentDifficulty"));
        w.to = addr(tx.at("to"));
        w.sender = addr(tx.at("sender"));
        w.code = w.host.accounts[w.to].code;
        w.input = bytes(tx.at("data").at(static_cast<size_t>(index)));
        w.gas = static_cast<int64_t>(num(tx.at("gasLimit").at(0)).low64());
    } catch (const std::exception& e) {
        std::cerr << file << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

void run(benchmark::State& state, Workload* w) {
    const CodeAnalysis analysis(w->code);
    Message msg;
    msg.gas = w->gas;
    msg.recipient = msg.codeAddress = w->to;
    msg.sender = w->sender;
    msg.input = w->input;
    int64_t gasUsed = 0;
    // The outputs the workloads are known to return (from their sources and the README there).
    static const std::map<std::string, std::string> kExpected = {
        {"byzantium/snailtracer/benchmark",
         "0x1900000000000000000000000000000000000000000000000000000000000000"
         "1800000000000000000000000000000000000000000000000000000000000000"
         "6300000000000000000000000000000000000000000000000000000000000000"},
        {"byzantium/erc20_transfer/transfers5000",
         "0x0000000000000000000000000000000000000000000000000000000000000000"},
        {"byzantium/keccak_loop/iter100k",
         "0x6bd2af74ad61595ce67b1bd5982f7ea8b8a1e9ebfed4f8e20b403d808d8c9564"},
        {"byzantium/storage_loop/slots2000",
         "0x00000000000000000000000000000000000000000000000000000000001e8868"},  // 2001000
        {"evm-benchmarks/main/sha1_divs/empty",                                  // SHA-1 of nothing
         "0xda39a3ee5e6b4b0d3255bfef95601890afd80709000000000000000000000000"},
    };
    if (auto it = kExpected.find(w->name); it != kExpected.end()) {
        const vm::Result r = execute(w->host, Revision::Byzantium, msg, analysis);
        if (r.status != StatusCode::Success || toHex(r.output) != it->second) {
            state.SkipWithError(("unexpected result " + toHex(r.output)).c_str());
            return;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const vm::Result r = execute(w->host, Revision::Byzantium, msg, analysis);
        if (r.status != StatusCode::Success) {
            state.SkipWithError(std::string(statusName(r.status)).c_str());
            return;
        }
        gasUsed = msg.gas - r.gasLeft;
        w->host.logs.clear();
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(state.iterations());
    state.counters["gas"] = static_cast<double>(gasUsed);
    state.counters["Mgas/s"] = benchmark::Counter(
        static_cast<double>(gasUsed) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    state.counters["evmone_us"] = w->evmoneMedianUs;
    state.counters["x_evmone_med"] = us / w->evmoneMedianUs;
    state.counters["x_evmone_min"] = us / w->evmoneMinUs;
}

// The same run with a tracer attached: the default struct logs (stack, memory and storage of
// every step) or the call tracer. Each iteration traces one execution from scratch and builds the
// JSON answer, as debug_traceTransaction does.
enum class TraceKind { StructLogs, CallTracer };

void traced(benchmark::State& state, Workload* w, TraceKind kind) {
    const CodeAnalysis analysis(w->code);
    Message msg;
    msg.gas = w->gas;
    msg.recipient = msg.codeAddress = w->to;
    msg.sender = w->sender;
    msg.input = w->input;
    size_t steps = 0;
    for (auto _ : state) {
        vm::Result r;
        if (kind == TraceKind::StructLogs) {
            api::StructLogger logger(Revision::Byzantium, {});
            logger.onEnter(msg);
            r = execute(w->host, Revision::Byzantium, msg, analysis, &logger);
            logger.onExit(r);
            const auto out =
                logger.result(static_cast<uint64_t>(msg.gas - r.gasLeft), !r.ok(), r.output);
            steps = out["structLogs"].size();
            benchmark::DoNotOptimize(out);
        } else {
            api::CallTracer calls(false);
            calls.onEnter(msg);
            r = execute(w->host, Revision::Byzantium, msg, analysis, &calls);
            calls.onExit(r);
            benchmark::DoNotOptimize(calls.result(static_cast<uint64_t>(msg.gas), 0));
        }
        if (r.status != StatusCode::Success) {
            state.SkipWithError(std::string(statusName(r.status)).c_str());
            return;
        }
        w->host.logs.clear();
    }
    if (steps) state.counters["steps"] = static_cast<double>(steps);
}

// Code analysis alone (jump destinations and the padded copy), which execute() repeats for code
// it is handed without an analysis; per byte of code.
void analyse(benchmark::State& state, Workload* w) {
    for (auto _ : state) {
        const CodeAnalysis a(w->code);
        benchmark::DoNotOptimize(a.padded());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w->code.size()));
    state.counters["code_bytes"] = static_cast<double>(w->code.size());
}

}  // namespace

// Registers one benchmark per row of the evmone timings table found under dir.
void registerWorkloads(const fs::path& dir) {
    std::ifstream csv(dir / "evmone-v0.12.0-timings.csv");
    if (!csv) {
        std::cerr << "workloads: no " << (dir / "evmone-v0.12.0-timings.csv") << ", skipped\n";
        return;
    }
    static std::vector<std::unique_ptr<Workload>> workloads;
    std::string line;
    std::getline(csv, line);  // header
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        if (f.size() < 5) continue;
        const std::string& name = f[0];  // e.g. byzantium/keccak_loop/iter100k
        const size_t slash = name.rfind('/');
        auto w = std::make_unique<Workload>();
        w->name = name;
        w->evmoneMinUs = std::stod(f[3]);
        w->evmoneMedianUs = std::stod(f[4]);
        if (!load(dir / (name.substr(0, slash) + ".json"), name.substr(slash + 1), *w)) continue;
        benchmark::RegisterBenchmark(("workload/" + name).c_str(), run, w.get())
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
        // The cost of tracing, on the ERC-20 transfer loop.
        if (name == "byzantium/erc20_transfer/transfers5000") {
            benchmark::RegisterBenchmark(("trace/structlogs/" + name).c_str(), traced, w.get(),
                                         TraceKind::StructLogs)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark(("trace/calltracer/" + name).c_str(), traced, w.get(),
                                         TraceKind::CallTracer)
                ->Unit(benchmark::kMicrosecond);
        }
        // One analysis benchmark per distinct contract.
        const std::string file = name.substr(0, slash);
        static std::set<std::string> analysed;
        if (analysed.insert(file).second)
            benchmark::RegisterBenchmark(("analysis/" + file).c_str(), analyse, w.get())
                ->Unit(benchmark::kMicrosecond);
        workloads.push_back(std::move(w));
    }
}

}  // namespace bench
