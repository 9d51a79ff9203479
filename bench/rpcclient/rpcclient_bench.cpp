// The engine client's cost per call: the form of a typical transaction, and whole
// broadcast_tx_sync round trips to a loopback engine over TCP and a Unix socket, on a kept
// connection and on a new connection per call.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "rpcclient/testing/http_test_server.hpp"
#include "rpcclient/uri_client.hpp"

namespace {

using namespace brivane::rpcclient;
using testing::HttpTestServer;

// A signed transfer is about 110 bytes.
ByteString sampleTx() {
    ByteString tx(110);
    for (size_t i = 0; i < tx.size(); ++i) tx[i] = static_cast<uint8_t>(i * 37 + 11);
    return tx;
}

void BM_FormOfATransaction(benchmark::State& state) {
    Params params{{"tx", sampleTx()}};
    for (auto _ : state) {
        auto form = encodeForm(params);
        benchmark::DoNotOptimize(form);
    }
}
BENCHMARK(BM_FormOfATransaction);

// range(0): 0 TCP, 1 Unix socket; range(1): 1 keeps the connection, 0 closes it after each call.
void BM_BroadcastRoundTrip(benchmark::State& state) {
    const bool unixSocket = state.range(0) == 1;
    const bool keep = state.range(1) == 1;
    const std::string answer = testing::envelope(R"({"code":0,"data":"","log":"","hash":"00"})");
    auto handler = [&](const testing::RecordedRequest&) {
        return testing::Reply{.body = answer, .close = !keep};
    };
    auto server = unixSocket
                      ? HttpTestServer::unix(
                            "/tmp/brivane-bench-" + std::to_string(::getpid()) + ".sock", handler)
                      : HttpTestServer::tcp(handler);
    server->keepRecords(false);
    auto client = *NewURIClient(server->remote());
    Params params{{"tx", sampleTx()}};
    for (auto _ : state) {
        auto r = client->Call("broadcast_tx_sync", params);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            break;
        }
    }
    client->Close();
    server->stop();
    state.SetLabel(std::string(unixSocket ? "unix" : "tcp") +
                   (keep ? ", kept" : ", new each call"));
}
BENCHMARK(BM_BroadcastRoundTrip)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0});

}  // namespace

BENCHMARK_MAIN();
