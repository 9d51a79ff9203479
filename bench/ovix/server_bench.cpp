// OVIX socket server throughput: clients pipeline check_tx requests over loopback against an
// application that answers OK at once, so what is measured is framing, dispatch, the queues and
// the sockets. Also the cost of framing one request and one response in memory.
//
//   build/bin/bench_ovix_server

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "codec/buffered.hpp"
#include "ovix/server/socket_server.hpp"
#include "ovix/server/socket_stream.hpp"
#include "ovix/types/base_application.hpp"
#include "ovix/types/framing.hpp"

namespace {

using namespace brivane;
using namespace brivane::ovix;

// Each iteration sends kBatch check_tx frames plus one flush, so kBatch + 1 responses come back,
// but only the kBatch check_tx requests are counted as items.
constexpr int kBatch = 100;  // check_tx requests per flush

// Starts one server on first use and keeps it for the life of the process; the static's
// initialisation runs once even when eight benchmark threads reach it together. Port 0 lets the
// system pick the port that boundAddress later reports, and a failed start aborts the process.
SocketServer& server() {
    static SocketServer* s = [] {
        auto* srv = new SocketServer("tcp://127.0.0.1:0", std::make_shared<BaseApplication>());
        auto started = srv->Start();
        if (!started || !*started) std::abort();
        return srv;
    }();
    return *s;
}

int connectTo(const std::string& hostPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t colon = hostPort.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    return fd;
}

// One batch: kBatch check_tx frames with a 110-byte transaction (about a plain transfer), then a
// flush.
std::vector<uint8_t> batchBytes() {
    codec::MemoryWriter w;
    ::types::Request req;
    req.mutable_check_tx()->set_tx(std::string(110, '\xA5'));
    for (int i = 0; i < kBatch; ++i) (void)WriteMessage(req, w);
    ::types::Request flush;
    flush.mutable_flush();
    (void)WriteMessage(flush, w);
    return w.bytes();
}

void BM_PipelinedCheckTx(benchmark::State& state) {
    int fd = connectTo(server().boundAddress());
    SocketStream stream(fd);
    codec::BufferedReader in(stream);
    // The batch is encoded once, so the timed loop measures the socket writes and the server's
    // answers, not request encoding.
    std::vector<uint8_t> batch = batchBytes();
    ::types::Response res;
    for (auto _ : state) {
        if (stream.write(batch).err) {
            state.SkipWithError("write failed");
            break;
        }
        // Reads kBatch + 1 responses; the last one must be the flush answer, which the check after
        // the loop verifies.
        for (int i = 0; i <= kBatch; ++i) {
            res.Clear();
            if (!ReadMessage(in, res)) {
                state.SkipWithError("read failed");
                break;
            }
        }
        if (!res.has_flush()) state.SkipWithError("flush answer missing");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
// With eight threads, each thread opens its own connection to the one shared server. Real time is
// measured because the work runs on the server's threads.
BENCHMARK(BM_PipelinedCheckTx)->Threads(1)->Threads(8)->UseRealTime();

void BM_FrameRoundTrip(benchmark::State& state) {
    ::types::Request req;
    req.mutable_check_tx()->set_tx(std::string(110, '\xA5'));
    ::types::Response res;
    res.mutable_check_tx()->set_log("ok");
    codec::MemoryWriter w;
    ::types::Request readReq;
    ::types::Response readRes;
    for (auto _ : state) {
        // Clearing the writer first keeps the buffer from growing over iterations. The reader then
        // decodes the request and then the response, in the order they were written.
        w.clear();
        (void)WriteMessage(req, w);
        (void)WriteMessage(res, w);
        codec::MemoryReader r(w.bytes());
        readReq.Clear();
        readRes.Clear();
        (void)ReadMessage(r, readReq);
        (void)ReadMessage(r, readRes);
        benchmark::DoNotOptimize(readRes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameRoundTrip);

}  // namespace

BENCHMARK_MAIN();
