// Load on the transaction path of a development chain: a fresh chain (brivane + devengine as
// child processes), one warm-up transfer mined before the clock starts, pre-signed value transfers
// sent one after another over one HTTP keep-alive connection (eth_sendRawTransaction, or JSON-RPC
// batches of --batch of them), then the senders' nonces at "latest" read until every transfer is
// mined or nothing moves for --patience. Prints one line of figures:
//
//   interval=100ms senders=1 batch=1 sent=10000 refused=0 mined=10000 lost=0 send_s=... total_s=...
//   tx_per_s=... call_us_p50=... call_us_p90=... call_us_p99=... call_us_max=...
//
// tx_per_s counts mined transfers from the first send to the moment the last one was seen
// mined. call_us_* are percentiles of the sending calls' round trips (one per HTTP request), in
// microseconds: a high tail beside a low median points at stalls rather than per-call work.
// node_cpu_us, engine_cpu_us and client_cpu_us are the processes' CPU time (user + system) over
// the measured span per mined transfer: less sensitive to a busy machine than tx_per_s. lost =
// sent - mined (refused ones included). The chain's files and the programs' logs stay in --dir (a
// new temporary directory by default).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/signer.hpp"
#include "tests/e2e/process.hpp"
#include "tools/devengine/devchain.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using brivane::e2e::Process;

// JSON-RPC over one kept HTTP connection.
class RpcConnection {
  public:
    explicit RpcConnection(uint16_t port) : stream_(ioc_), port_(port) {}
    bool connect() {
        boost::system::error_code ec;
        stream_.socket().close(ec);
        stream_.connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
        if (!ec) stream_.socket().set_option(boost::asio::ip::tcp::no_delay(true));
        return !ec;
    }
    nlohmann::json call(const std::string& method, nlohmann::json params) {
        return post(
            {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}});
    }
    // One JSON-RPC batch: the same method once per parameter list; the answers (an array).
    nlohmann::json batch(const std::string& method, const std::vector<nlohmann::json>& params) {
        nlohmann::json req = nlohmann::json::array();
        for (const auto& p : params)
            req.push_back({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", p}});
        return post(req);
    }

  private:
    nlohmann::json post(const nlohmann::json& req) {
        http::request<http::string_body> r(http::verb::post, "/", 11);
        r.set(http::field::host, "localhost");
        r.set(http::field::content_type, "application/json");
        r.keep_alive(true);
        r.body() = req.dump();
        r.prepare_payload();
        http::write(stream_, r);
        http::response<http::string_body> res;
        http::read(stream_, buf_, res);
        return nlohmann::json::parse(res.body());
    }

    boost::asio::io_context ioc_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buf_;
    uint16_t port_;
    uint64_t id_ = 0;
};

// CPU time (user + system) a process has used so far, in microseconds; 0 when unreadable.
double cpuMicros(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces) end with ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stod(f);
        if (i == 15) stime = std::stod(f);
    }
    return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint64_t quantity(const nlohmann::json& j) {
    return std::stoull(j.get<std::string>(), nullptr, 16);
}

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == "--" + name) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string bin = arg(argc, argv, "bin", std::string(BRIVANE_BINARY_DIR) + "/bin");
    const std::string interval = arg(argc, argv, "interval", "1s");
    const size_t count = std::stoul(arg(argc, argv, "count", "10000"));
    const size_t senders = std::max<size_t>(1, std::stoul(arg(argc, argv, "senders", "1")));
    // Transfers per HTTP request: 1 sends them one after another (each waits for its answer);
    // more sends JSON-RPC batches of that many.
    const size_t batch = std::max<size_t>(1, std::stoul(arg(argc, argv, "batch", "1")));
    const auto patience = std::chrono::seconds(std::stoul(arg(argc, argv, "patience", "30")));
    // The node's --verbosity (empty: its default), e.g. 2 to see what its info lines cost.
    const std::string verbosity = arg(argc, argv, "verbosity", "");
    fs::path dir = arg(argc, argv, "dir", "");
    if (dir.empty()) {
        char tmpl[] = "/tmp/brivane-txpath-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    fs::create_directories(dir);
    const uint64_t chainId = brivane::devengine::kDevChainId;

    // The senders' keys and a genesis that funds them.
    // Key 0 sends one warm-up transfer; the measured ones come from keys 1..senders.
    std::vector<ethlib::crypto::SecretKey> keys;
    std::vector<ethlib::Address> addrs;
    for (size_t i = 0; i <= senders; ++i) {
        ethlib::crypto::SecretKey k;
        k[0] = 0x7b;
        k[30] = static_cast<uint8_t>(i >> 8);
        k[31] = static_cast<uint8_t>(i + 1);
        keys.push_back(k);
        addrs.push_back(ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(k)));
    }
    const ethlib::uint256 funds = ethlib::uint256(1000000000000000000ull) * 1000;
    auto genesis =
        nlohmann::json::parse(brivane::devengine::devGenesisJson(chainId, addrs[0], funds));
    for (const auto& a : addrs)
        genesis["alloc"][ethlib::toHex(a.view(), false)] = {{"balance", funds.toHex()}};
    // The rules up to Berlin: the transfers pay 1 wei per gas, below any base fee.
    for (const char* later :
         {"londonBlock", "arrowGlacierBlock", "grayGlacierBlock", "shanghaiTime", "cancunTime"})
        genesis["config"].erase(later);
    std::ofstream(dir / "genesis.json") << genesis.dump(2);
    {
        Process init({bin + "/brivane", "--datadir", (dir / "data").string(), "init",
                      (dir / "genesis.json").string()},
                     (dir / "init").string());
        if (init.wait() != 0) {
            std::cerr << "init failed: " << init.err() << "\n";
            return 1;
        }
    }

    // Every transfer signed before the clock starts, interleaved across the senders.
    std::vector<std::string> raw;
    raw.reserve(count);
    const auto signer = ethlib::types::Signer::eip155(chainId);
    for (size_t i = 0; i < count; ++i) {
        ethlib::types::TxFields f;
        f.nonce = i / senders;
        f.gasPrice = 1;
        f.gas = 21000;
        f.to = ethlib::Address();
        f.value = 1;
        auto tx = signer.sign(f, keys[1 + i % senders]);
        raw.push_back(ethlib::toHex(tx->encoded(), true));
    }
    std::string warmUp;
    {
        ethlib::types::TxFields f;
        f.gasPrice = 1;
        f.gas = 21000;
        f.to = ethlib::Address();
        f.value = 1;
        warmUp = ethlib::toHex(signer.sign(f, keys[0])->encoded(), true);
    }

    // The node and devengine meet on Unix sockets in the directory; HTTP takes a port the system
    // gives, read from the node's log.
    const std::string ovix = "unix://" + (dir / "ovix.sock").string();
    const std::string ostrel = "unix://" + (dir / "engine.sock").string();
    std::vector<std::string> nodeArgs{bin + "/brivane",
                                      "--datadir",
                                      (dir / "data").string(),
                                      "--ovix_laddr",
                                      ovix,
                                      "--ostrel_addr",
                                      ostrel,
                                      "--rpc",
                                      "--rpcport",
                                      "0",
                                      "--ipcdisable"};
    if (!verbosity.empty()) {
        nodeArgs.push_back("--verbosity");
        nodeArgs.push_back(verbosity);
    }
    Process node(nodeArgs, (dir / "node").string());
    Process engine({bin + "/devengine", "--ovix_addr", ovix, "--ostrel_addr", ostrel,
                    "--block_interval", interval},
                   (dir / "engine").string());
    if (!engine.waitForOutput([](const std::string& s) {
            return s.find("Serving the engine RPC endpoint") != std::string::npos;
        })) {
        std::cerr << "devengine did not start: " << engine.err() << node.err() << "\n";
        return 1;
    }
    const uint16_t rpc = node.loggedPort("HTTP endpoint opened", "url=http://127.0.0.1:");
    if (rpc == 0) {
        std::cerr << "the node's HTTP endpoint did not open: " << node.err() << "\n";
        return 1;
    }
    RpcConnection conn(rpc);
    const auto startWait = Clock::now();
    while (!conn.connect()) {
        if (Clock::now() - startWait > std::chrono::seconds(30)) {
            std::cerr << "the node's HTTP endpoint did not open\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The clock starts once the path is ready: the node's forwarding has found the engine and a
    // warm-up transfer was mined.
    conn.call("eth_sendRawTransaction", {warmUp});
    for (;;) {
        if (quantity(conn.call("eth_getTransactionCount", {addrs[0].hex(), "latest"})["result"]))
            break;
        if (Clock::now() - startWait > std::chrono::seconds(60)) {
            std::cerr << "the warm-up transfer was not mined\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    size_t refused = 0;
    std::string firstRefusal;
    const auto t0 = Clock::now();
    const double nodeCpu0 = cpuMicros(node.pid()), engineCpu0 = cpuMicros(engine.pid()),
                 clientCpu0 = cpuMicros(getpid());
    auto countRefusal = [&](const nlohmann::json& res) {
        if (res.contains("error") && !refused++) firstRefusal = res["error"].dump();
    };
    std::vector<double> callUs;
    callUs.reserve(raw.size() / batch + 1);
    for (size_t i = 0; i < raw.size(); i += batch) {
        const auto callStart = Clock::now();
        struct Timed {
            std::vector<double>& out;
            Clock::time_point start;
            ~Timed() {
                out.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        } timed{callUs, callStart};
        if (batch == 1) {
            countRefusal(conn.call("eth_sendRawTransaction", {raw[i]}));
            continue;
        }
        std::vector<nlohmann::json> params;
        for (size_t j = i; j < std::min(raw.size(), i + batch); ++j)
            params.push_back(nlohmann::json::array({raw[j]}));
        auto answers = conn.batch("eth_sendRawTransaction", params);
        if (!answers.is_array()) {
            countRefusal({{"error", answers}});
            continue;
        }
        for (const auto& a : answers) countRefusal(a);
    }
    const auto sent = Clock::now();

    // Mined: the senders' nonces at the chain head.
    size_t mined = 0;
    auto lastProgress = Clock::now(), lastMined = sent;
    double nodeCpu = 0, engineCpu = 0, clientCpu = 0;
    for (;;) {
        size_t now = 0;
        for (size_t k = 1; k < addrs.size(); ++k) {
            const auto& a = addrs[k];
            now += quantity(conn.call("eth_getTransactionCount", {a.hex(), "latest"})["result"]);
        }
        if (now > mined) {
            mined = now;
            lastProgress = lastMined = Clock::now();
            nodeCpu = cpuMicros(node.pid()) - nodeCpu0;
            engineCpu = cpuMicros(engine.pid()) - engineCpu0;
            clientCpu = cpuMicros(getpid()) - clientCpu0;
        }
        if (mined >= count || Clock::now() - lastProgress > patience) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::sort(callUs.begin(), callUs.end());
    auto pct = [&](double q) {
        if (callUs.empty()) return 0.0;
        return callUs[std::min(callUs.size() - 1, static_cast<size_t>(q * callUs.size()))];
    };
    const double total = secs(lastMined - t0);
    std::cout << "interval=" << interval << " senders=" << senders << " batch=" << batch
              << " sent=" << count << " refused=" << refused << " mined=" << mined
              << " lost=" << count - mined << " send_s=" << secs(sent - t0) << " total_s=" << total
              << " tx_per_s=" << (total > 0 ? mined / total : 0)
              << " call_us_p50=" << static_cast<int>(pct(0.5))
              << " call_us_p90=" << static_cast<int>(pct(0.9))
              << " call_us_p99=" << static_cast<int>(pct(0.99))
              << " call_us_max=" << static_cast<int>(callUs.empty() ? 0 : callUs.back());
    if (mined)
        std::cout << " node_cpu_us=" << static_cast<int>(nodeCpu / mined)
                  << " engine_cpu_us=" << static_cast<int>(engineCpu / mined)
                  << " client_cpu_us=" << static_cast<int>(clientCpu / mined);
    std::cout << "\n";
    if (refused) std::cout << "first refusal: " << firstRefusal << "\n";
    std::cout << "logs: " << dir.string() << "\n";

    engine.signal(SIGTERM);
    engine.wait();
    node.signal(SIGTERM);
    node.wait();
    return mined == count ? 0 : 2;
}
