#include "ethlib/api/debug_api.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/marshal.hpp"
#include "ethlib/api/state_dump.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

constexpr uint64_t kEpochLength = 30000;

const char* const kNoTracer = "the EVM of this build has no tracer";

Result<types::Block> blockAt(const Backend& b, uint64_t number) {
    auto block = b.blockByNumber(number);
    if (!block) return Error("block #" + std::to_string(number) + " not found");
    return std::move(*block);
}

std::string printBlock(const types::Block& b) {
    const types::Header& h = b.header();
    std::ostringstream o;
    o << "Block(#" << h.number << "): Size: " << b.encode().size() << " bytes {\n"
      << "Header(" << b.hash().hex() << "): [\n"
      << "\tParentHash:\t" << h.parentHash.hex() << "\n"
      << "\tUncleHash:\t" << h.uncleHash.hex() << "\n"
      << "\tCoinbase:\t" << h.coinbase.hex() << "\n"
      << "\tRoot:\t\t" << h.stateRoot.hex() << "\n"
      << "\tTxSha:\t\t" << h.txHash.hex() << "\n"
      << "\tReceiptSha:\t" << h.receiptHash.hex() << "\n"
      << "\tBloom:\t\t" << toHex(h.bloom.view(), false) << "\n"
      << "\tDifficulty:\t" << h.difficulty.toString() << "\n"
      << "\tNumber:\t\t" << h.number << "\n"
      << "\tGasLimit:\t" << h.gasLimit << "\n"
      << "\tGasUsed:\t" << h.gasUsed << "\n"
      << "\tTime:\t\t" << h.time << "\n"
      << "\tExtra:\t\t" << toHex(h.extra, false) << "\n"
      << "\tMixDigest:\t" << h.mixDigest.hex() << "\n"
      << "\tNonce:\t\t" << toHex(h.nonce.view(), false) << "\n"
      << "]\nTransactions:\n[\n";
    for (const auto& tx : b.transactions()) {
        o << "\tTX(" << tx.hash().hex() << ")\n"
          << "\tFrom:\t\t" << senderOf(tx).hex() << "\n"
          << "\tTo:\t\t" << (tx.to() ? tx.to()->hex() : std::string("[contract creation]")) << "\n"
          << "\tNonce:\t\t" << tx.nonce().toString() << "\n"
          << "\tGasPrice:\t" << tx.gasPrice().toString() << "\n"
          << "\tGasLimit:\t" << tx.gas().toString() << "\n"
          << "\tValue:\t\t" << tx.value().toString() << "\n"
          << "\tData:\t\t0x" << toHex(tx.data(), false) << "\n"
          << "\tV:\t\t" << tx.v().toHex() << "\n"
          << "\tR:\t\t" << tx.r().toHex() << "\n"
          << "\tS:\t\t" << tx.s().toHex() << "\n"
          << "\tHex:\t\t" << toHex(tx.encoded(), false) << "\n";
    }
    o << "]\nUncles:\n[\n";
    for (const auto& u : b.uncles()) o << "\t" << u.hash().hex() << "\n";
    o << "]\n}\n";
    return o.str();
}

// Decoders of the diagnostics' arguments.
Result<int64_t> decodeInt(const json& v) {
    if (!v.is_number_integer())
        return Error(std::string("expected an integer, got ") + v.type_name());
    return v.get<int64_t>();
}

}  // namespace

void addUnsupported(rpc::Service& s, const std::string& ns, const std::string& name,
                    const std::string& why) {
    const std::string text = ns + "_" + name + " is not supported in this build: " + why;
    s.method(name, Arity::any(),
             [text](const Params&) -> RpcResult<json> { return brivane::Error(text); });
}

Hash seedHash(uint64_t number) {
    Hash seed;
    for (uint64_t i = 0; i < number / kEpochLength; ++i) seed = keccak256(seed.view());
    return seed;
}

// ---------------------------------------------------------------- log filter settings

DiagnosticLogFilter::Settings DiagnosticLogFilter::settings() const {
    std::lock_guard lk(mu_);
    return s_;
}

Status DiagnosticLogFilter::setVerbosity(int level) {
    if (level < 0 || level > 5) return Error("verbosity must be between 0 and 5");
    std::lock_guard lk(mu_);
    s_.verbosity = level;
    return {};
}

Status DiagnosticLogFilter::setVmodule(std::string pattern) {
    std::istringstream items(pattern);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
            return Error("expect comma-separated list of filename=N");
        for (size_t i = eq + 1; i < item.size(); ++i)
            if (item[i] < '0' || item[i] > '9')
                return Error("expect comma-separated list of filename=N");
    }
    std::lock_guard lk(mu_);
    s_.vmodule = std::move(pattern);
    return {};
}

Status DiagnosticLogFilter::setBacktraceAt(std::string location) {
    if (!location.empty()) {
        const size_t colon = location.rfind(':');
        bool digits = colon != std::string::npos && colon > 0 && colon + 1 < location.size();
        for (size_t i = colon + 1; digits && i < location.size(); ++i)
            digits = location[i] >= '0' && location[i] <= '9';
        if (!digits) return Error("expect file.ext:line");
    }
    std::lock_guard lk(mu_);
    s_.backtraceAt = std::move(location);
    return {};
}

// ---------------------------------------------------------------- the Ethereum service's entries

std::shared_ptr<rpc::Service> debugChainInspectionService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("getBlockRlp", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeUint64Number);
        if (!a.ok()) return a.error();
        auto block = blockAt(ctx->backend(), *n);
        if (!block) return block.error();
        return toHex(block->encode(), false);
    });
    s->method("printBlock", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeUint64Number);
        if (!a.ok()) return a.error();
        auto block = blockAt(ctx->backend(), *n);
        if (!block) return block.error();
        return printBlock(*block);
    });
    s->method("seedHash", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeUint64Number);
        if (!a.ok()) return a.error();
        if (auto block = blockAt(ctx->backend(), *n); !block) return block.error();
        return seedHash(*n).hex();
    });
    return s;
}

std::shared_ptr<rpc::Service> debugStateDumpService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("dumpBlock", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeBlockNumber);
        if (!a.ok()) return a.error();
        if (n->isPending())
            return brivane::Error("the pending state cannot be dumped: it is not committed");
        auto header = headerByNumber(ctx->backend(), *n);
        if (!header) return brivane::Error("block not found");
        auto dump = dumpState(*ctx->backend().stateDatabase(), header->stateRoot);
        if (!dump) return dump.error();
        return std::move(*dump);
    });
    return s;
}

std::shared_ptr<rpc::Service> debugChainDatabaseService(std::shared_ptr<ApiContext>) {
    auto s = std::make_shared<rpc::Service>();
    addUnsupported(*s, "debug", "chaindbCompact", "the chain database offers no compaction");
    addUnsupported(*s, "debug", "chaindbProperty", "the chain database offers no properties");
    addUnsupported(
        *s, "debug", "setHead",
        "the chain cannot be rewound: its blocks are final once the engine commits them");
    return s;
}

std::shared_ptr<rpc::Service> debugTracingService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("preimage", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        if (!a.ok()) return a.error();
        auto pre = ctx->backend().preimage(*hash);
        if (!pre) return pre.error();
        if (!*pre) return brivane::Error("preimage not found");
        return hexData(**pre);
    });
    addUnsupported(*s, "debug", "getBadBlocks", "the chain keeps no record of refused blocks");
    addUnsupported(*s, "debug", "storageRangeAt", "states inside a block are not kept");
    for (const char* m : {"traceBlock", "traceBlockByHash", "traceBlockByNumber",
                          "traceBlockFromFile", "traceTransaction"})
        addUnsupported(*s, "debug", m, kNoTracer);
    return s;
}

// ---------------------------------------------------------------- the node container's entries

std::shared_ptr<rpc::Service> debugMetricsService() {
    auto s = std::make_shared<rpc::Service>();
    addUnsupported(*s, "debug", "metrics", "the node keeps no metrics registry");
    return s;
}

std::shared_ptr<rpc::Service> debugDiagnosticsService(std::shared_ptr<DiagnosticLogFilter> filter) {
    auto s = std::make_shared<rpc::Service>();
    s->method("verbosity", Arity::exactly(1), [filter](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto level = a.req(0, decodeInt);
        if (!a.ok()) return a.error();
        if (Status st = filter->setVerbosity(int(std::clamp<int64_t>(*level, -1, 6))); !st)
            return st.error();
        return nullptr;
    });
    s->method("vmodule", Arity::exactly(1), [filter](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto pattern = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        if (Status st = filter->setVmodule(*pattern); !st) return st.error();
        return nullptr;
    });
    s->method("backtraceAt", Arity::exactly(1), [filter](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto location = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        if (Status st = filter->setBacktraceAt(*location); !st) return st.error();
        return nullptr;
    });
    s->method("memStats", Arity::exactly(0), [](const Params&) -> RpcResult<json> {
        json out = json::object();
        rusage ru{};
        if (getrusage(RUSAGE_SELF, &ru) == 0) out["maxRss"] = uint64_t(ru.ru_maxrss) * 1024;
        std::ifstream statm("/proc/self/statm");
        uint64_t size = 0, resident = 0;
        if (statm >> size >> resident) {
            const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
            out["virtual"] = size * page;
            out["rss"] = resident * page;
        }
        return out;
    });
    const char* const noRuntime = "the node has no garbage-collected run time to profile";
    for (const char* m : {"blockProfile", "cpuProfile", "gcStats", "setBlockProfileRate", "stacks",
                          "startCPUProfile", "stopCPUProfile", "writeBlockProfile",
                          "writeMemProfile", "goTrace", "startGoTrace", "stopGoTrace"})
        addUnsupported(*s, "debug", m, noRuntime);
    return s;
}

}  // namespace ethlib::api
