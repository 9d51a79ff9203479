#include "ethlib/api/debug_api.hpp"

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
    s->method("storageRangeAt", Arity::exactly(5), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto block = a.req(0, decodeHash);
        auto index = a.req(1, decodeUint64Number);
        auto contract = a.req(2, decodeAddress);
        auto start = a.req(3, decodeData);
        auto max = a.req(4, decodeUint64Number);
        if (!a.ok()) return a.error();
        auto r = storageRangeAt(ctx->backend(), *block, *index, *contract, *start, *max);
        if (!r) return r.error();
        return std::move(*r);
    });
    for (const char* m : {"traceBlock", "traceBlockByHash", "traceBlockByNumber",
                          "traceBlockFromFile", "traceTransaction"})
        addUnsupported(*s, "debug", m, kNoTracer);
    return s;
}

}  // namespace ethlib::api
