#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "log/format.hpp"
#include "log/handler.hpp"
#include "log/root.hpp"

namespace {

using namespace brivane::log;

struct ShortHash {
    Value logValue() const {
        return Value::terminal(
            "0x1f2e3d\xe2\x80\xa6"
            "a1b2c3");
    }
};

Record typicalRecord() {
    return Record{std::chrono::system_clock::now(), Level::Info, "Imported new chain segment",
                  KeyVals{"blocks", 1, "txs", 42, "number", uint64_t{4711}, "hash", ShortHash{},
                          "elapsed", "1.234ms"}};
}

// One line into a reused buffer: the formatting cost alone.
void BM_FormatLine(benchmark::State& state) {
    KeyWidths widths;
    TerminalFormat format(state.range(0) != 0, widths);
    Record r = typicalRecord();
    std::string out;
    for (auto _ : state) {
        out.clear();
        format.format(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(state.range(0) ? "colour" : "plain");
}
BENCHMARK(BM_FormatLine)->Arg(0)->Arg(1);

// Filter, lock, format and one write(2) to /dev/null, from 1 and 4 threads.
void BM_ConsoleHandler(benchmark::State& state) {
    static int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static auto handler = newConsoleHandler(std::make_shared<FdWriter>(devnull), false, 3);
    Record r = typicalRecord();
    for (auto _ : state) handler->handle(r);
}
BENCHMARK(BM_ConsoleHandler)->Threads(1)->Threads(4);

// A debug call through the root logger while the verbosity is info: dropped before its record
// (and its pairs) are built.
void BM_DroppedDebugCall(benchmark::State& state) {
    static int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    setRootHandler(newConsoleHandler(std::make_shared<FdWriter>(devnull), false, 3));
    for (auto _ : state) debug("Trie cache stats", "misses", 12, "unloads", 3, "hash", ShortHash{});
    setRootHandler(nullptr);
}
BENCHMARK(BM_DroppedDebugCall);

}  // namespace

BENCHMARK_MAIN();
