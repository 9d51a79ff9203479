// bench_vm [google benchmark flags] [--workloads DIR]
// DIR defaults to ../shared/bench/evm beside the repository.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace bench {
void registerWorkloads(const std::filesystem::path& dir);
}

int main(int argc, char** argv) {
    std::filesystem::path dir =
        std::filesystem::path(BRIVANE_SOURCE_DIR) / ".." / "shared" / "bench" / "evm";
    // Every argument except "--workloads DIR" goes into args, so Google Benchmark never sees that
    // pair; a final "--workloads" with no value is passed through.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--workloads") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    // If the timings CSV is missing under dir, only a message is printed, and the loop benchmarks
    // still run.
    bench::registerWorkloads(dir);
    benchmark::Initialize(&n, args.data());
    // Initialize drops the flags it understands and lowers n to match; anything left over ends the
    // program with status 1.
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
