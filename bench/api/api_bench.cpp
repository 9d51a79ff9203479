// The Ethereum JSON-RPC namespaces over an in-memory chain, through the in-process client:
//   - eth_getLogs over 2,000 blocks where one block holds the logs asked for, where none does,
//     and the same without the chain's log-bloom index (every header's bloom checked);
//   - eth_getBlockByNumber of a block of 200 transfers, with full transaction objects (sender
//     recovery cached after the first call) and with hashes;
//   - eth_call of a contract that logs, stores and returns, and eth_estimateGas of that call;
//   - eth_getBalance at the head.
// Figures: time per call.

#include <benchmark/benchmark.h>

#include "ethlib/api/apis.hpp"
#include "ethlib/api/testing/delegating_backend.hpp"
#include "ethlib/api/testing/test_node.hpp"
#include "ethlib/rpc/client.hpp"
#include "ethlib/rpc/server.hpp"

namespace {

using namespace ethlib;
using namespace ethlib::api;
using namespace ethlib::api::testing;

constexpr uint64_t kBlocks = 2000;
constexpr uint64_t kLogBlock = 1234;
constexpr uint64_t kTransfers = 200;

// Block 1: 200 transfers; block kLogBlock: one logger call; the others: one transfer each.
// A server with the Ethereum service's entries over `backend`, and its in-process client.
struct Served {
    std::shared_ptr<ApiContext> ctx;
    std::shared_ptr<rpc::Server> server = std::make_shared<rpc::Server>();
    std::unique_ptr<rpc::Client> client;

    explicit Served(std::shared_ptr<Backend> backend) : ctx(ApiContext::make(std::move(backend))) {
        for (auto& e : ethereumApis(ctx)) (void)server->registerApi(e);
        client = std::make_unique<rpc::Client>(server);
    }
};

struct Chain {
    TestNode node;
    std::unique_ptr<Served> served;
    std::unique_ptr<Served> noIndex;

    Chain() {
        uint64_t nonce = 0;
        std::vector<types::Transaction> many;
        for (uint64_t i = 0; i < kTransfers; ++i)
            many.push_back(node.tx(node.alice, nonce++, node.bob.address, 1));
        node.mine(many, false);
        for (uint64_t n = 2; n <= kBlocks; ++n) {
            Bytes data(32, uint8_t(n));
            node.mine({n == kLogBlock ? node.tx(node.alice, nonce++, kLogger, 0, data)
                                      : node.tx(node.alice, nonce++, node.bob.address, 1)},
                      false);
        }
        struct NoIndex : DelegatingBackend {
            using DelegatingBackend::DelegatingBackend;
            std::optional<types::Bloom> rangeBloom(uint64_t, uint64_t) const override {
                return std::nullopt;
            }
        };
        served = std::make_unique<Served>(node.backend);
        noIndex = std::make_unique<Served>(std::make_shared<NoIndex>(node.backend));
    }
};

Chain& chain() {
    static Chain* c = new Chain();  // built once, kept for the process
    return *c;
}

void run(benchmark::State& state, rpc::Client& client, const char* method, const json& params) {
    for (auto _ : state) {
        auto r = client.callRpc(method, params);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

json range(const Address& a) {
    return json::array({json{{"fromBlock", "0x0"}, {"toBlock", "latest"}, {"address", a.hex()}}});
}

void BM_GetLogsOneMatchingBlock(benchmark::State& state) {
    run(state, *chain().served->client, "eth_getLogs", range(kLogger));
}
void BM_GetLogsNoMatch(benchmark::State& state) {
    run(state, *chain().served->client, "eth_getLogs", range(kStorer));
}
void BM_GetLogsNoMatchWithoutIndex(benchmark::State& state) {
    run(state, *chain().noIndex->client, "eth_getLogs", range(kStorer));
}
void BM_GetBlockFull(benchmark::State& state) {
    run(state, *chain().served->client, "eth_getBlockByNumber", json::array({"0x1", true}));
}
void BM_GetBlockHashes(benchmark::State& state) {
    run(state, *chain().served->client, "eth_getBlockByNumber", json::array({"0x1", false}));
}
void BM_Call(benchmark::State& state) {
    json call{{"to", kLogger.hex()}, {"data", hexData(Bytes(32, 7))}};
    run(state, *chain().served->client, "eth_call", json::array({call, "latest"}));
}
void BM_EstimateGas(benchmark::State& state) {
    json call{{"to", kLogger.hex()}, {"data", hexData(Bytes(32, 7))}};
    run(state, *chain().served->client, "eth_estimateGas", json::array({call, "latest"}));
}
void BM_GetBalance(benchmark::State& state) {
    run(state, *chain().served->client, "eth_getBalance",
        json::array({chain().node.bob.address.hex(), "latest"}));
}

BENCHMARK(BM_GetLogsOneMatchingBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetLogsNoMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetLogsNoMatchWithoutIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetBlockFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetBlockHashes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Call)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateGas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetBalance)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
