/*
 * Registers the debug namespace's RPC methods on four rpc::Service objects, each handler a lambda
 * that holds the shared ApiContext by shared_ptr so the context lives as long as the service does.
 * Every handler has the same shape: an ArgReader decodes the positional parameters with the
 * decoders from encoding.cpp, the reader's error is returned as soon as any decode has failed, and
 * then the backend or a helper is asked, with a failed Result becoming the RPC error unchanged.
 * Block lookup (blockAt, decodeBlockRef) and the text dump (printBlock) stay private to this file.
 * The tracing entries all use default TraceOptions when the config parameter is absent.
 */
#include "ethlib/api/debug_api.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/marshal.hpp"
#include "ethlib/api/state_dump.hpp"
#include "ethlib/api/tracing.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

// Blocks that share one seed hash: seedHash applies one keccak round per completed epoch, so
// blocks 0 to 29999 get no round and block 60000 gets two.
constexpr uint64_t kEpochLength = 30000;

// Turns the backend's optional lookup into a Result whose error names the number, e.g. "block #7
// not found"; the found block is moved out, not copied.
Result<types::Block> blockAt(const Backend& b, uint64_t number) {
    auto block = b.blockByNumber(number);
    if (!block) return Error("block #" + std::to_string(number) + " not found");
    return std::move(*block);
}

// Writes one tab-aligned line per header field, then one group of lines per transaction, then the
// uncle hashes, each list in its own brackets. Size is the length of the block's encoding; bloom,
// extra and nonce print as hex without 0x.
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
    // The sender is recovered through senderOf, since a transaction carries no from field. A
    // creation has no `to` and prints "[contract creation]". Data gets an explicit 0x while the
    // Hex line, the whole encoded transaction, has none.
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

// A block named by number or tag, or by hash (a 32-byte hex string or {"blockHash": ...}).
struct BlockRef {
    // Used only when hash is empty; a hash-form reference sets it to latest, and traceCall then
    // ignores it.
    BlockNumber number;
    std::optional<Hash> hash;
};

// An object is checked for "blockHash" before "blockNumber", so an object with both uses the hash
// and drops the number, and an object with neither fails. A bare string goes by its length, and
// anything else goes to decodeBlockNumber.
Result<BlockRef> decodeBlockRef(const json& v) {
    if (v.is_object()) {
        if (auto it = v.find("blockHash"); it != v.end()) {
            auto h = decodeHash(*it);
            if (!h) return h.error();
            return BlockRef{BlockNumber::latest(), *h};
        }
        if (auto it = v.find("blockNumber"); it != v.end()) {
            auto n = decodeBlockNumber(*it);
            if (!n) return n.error();
            return BlockRef{*n, std::nullopt};
        }
        return Error("expected blockNumber or blockHash");
    }
    // 66 characters is "0x" plus 64 digits. A quantity that long would fail the 16-digit limit
    // anyway, so the length test cannot take a valid number for a hash.
    if (v.is_string() && v.get<std::string>().size() == 66) {
        auto h = decodeHash(v);
        if (!h) return h.error();
        return BlockRef{BlockNumber::latest(), *h};
    }
    auto n = decodeBlockNumber(v);
    if (!n) return n.error();
    return BlockRef{*n, std::nullopt};
}

}  // namespace

// The handler accepts any number of parameters and always fails with text built once here and
// captured by value, e.g. ns "debug", name "x", why "y" gives "debug_x is not supported in this
// build: y".
void addUnsupported(rpc::Service& s, const std::string& ns, const std::string& name,
                    const std::string& why) {
    const std::string text = ns + "_" + name + " is not supported in this build: " + why;
    s.method(name, Arity::any(),
             [text](const Params&) -> RpcResult<json> { return brivane::Error(text); });
}

// Hashes repeatedly, starting from a default-constructed Hash: block 29999 gets zero rounds and
// block 90000 gets three. The work grows with the number, at one hash per 30000 blocks.
Hash seedHash(uint64_t number) {
    Hash seed;
    for (uint64_t i = 0; i < number / kEpochLength; ++i) seed = keccak256(seed.view());
    return seed;
}

// ---------------------------------------------------------------- the Ethereum service's entries

std::shared_ptr<rpc::Service> debugChainInspectionService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    // Answers the block's encoding as hex without 0x (toHex with false), unlike the hexData used
    // by the tracing entries.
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
    // The block lookup only checks that the block exists and discards it; the hash comes from the
    // number alone, so numbers past the head fail instead of giving a future epoch's seed.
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
    // Pending goes to dumpPendingState. Every other number or tag is resolved through
    // headerByNumber, and the state database is read at that header's stateRoot. A missing header
    // gives a plain "block not found" without the number.
    s->method("dumpBlock", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeBlockNumber);
        if (!a.ok()) return a.error();
        if (n->isPending()) {
            auto dump = dumpPendingState(ctx->backend());
            if (!dump) return dump.error();
            return std::move(*dump);
        }
        auto header = headerByNumber(ctx->backend(), *n);
        if (!header) return brivane::Error("block not found");
        auto dump = dumpState(*ctx->backend().stateDatabase(), header->stateRoot);
        if (!dump) return dump.error();
        return std::move(*dump);
    });
    return s;
}

std::shared_ptr<rpc::Service> debugChainDatabaseService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    // Answers JSON null on success, and the failed Status's error otherwise.
    s->method("chaindbCompact", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        if (Status st = ctx->backend().chaindbCompact(); !st) return st.error();
        return nullptr;
    });
    // Passes the name to the backend unchanged and answers whatever it reports.
    s->method("chaindbProperty", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto name = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        auto r = ctx->backend().chaindbProperty(*name);
        if (!r) return r.error();
        return std::move(*r);
    });
    // Takes a plain number and gives it to the backend, answering null once the backend reports
    // success.
    s->method("setHead", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto n = a.req(0, decodeUint64Number);
        if (!a.ok()) return a.error();
        if (Status st = ctx->backend().setHead(*n); !st) return st.error();
        return nullptr;
    });
    return s;
}

std::shared_ptr<rpc::Service> debugTracingService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    // The backend's result has two levels: a failed Result is a lookup error, while an empty
    // optional means no preimage is stored for the hash. A found preimage is answered as
    // 0x-prefixed data.
    s->method("preimage", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        if (!a.ok()) return a.error();
        auto pre = ctx->backend().preimage(*hash);
        if (!pre) return pre.error();
        if (!*pre) return brivane::Error("preimage not found");
        return hexData(**pre);
    });
    // Each entry carries the hash, the block's encoding as 0x data, the reason, and the block as
    // JSON under "block"; no bad blocks gives []. The list is read on every call.
    s->method("getBadBlocks", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        json out = json::array();
        for (const BadBlock& b : ctx->backend().badBlocks()) {
            json j = {{"hash", b.block.hash().hex()},
                      {"rlp", hexData(b.block.encode())},
                      {"reason", b.reason}};
            j["block"] = blockJson(b.block, true, std::nullopt);
            out.push_back(std::move(j));
        }
        return out;
    });
    // All five parameters are required. The block is named by hash only, and the start key is
    // decoded as data, so it needs an even digit count ("0x1" fails where decodeStorageKey would
    // accept it).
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
    // a.opt yields the value itself, with TraceOptions{} when the config is absent, whereas a.req
    // results are dereferenced after the ok() check.
    s->method("traceTransaction", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        auto opts = a.opt(1, parseTraceOptions, TraceOptions{});
        if (!a.ok()) return a.error();
        auto r = traceTransaction(ctx->backend(), *hash, opts);
        if (!r) return r.error();
        return std::move(*r);
    });
    s->method("traceBlock", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto rlp = a.req(0, decodeData);
        auto opts = a.opt(1, parseTraceOptions, TraceOptions{});
        if (!a.ok()) return a.error();
        // The parameter is the block's RLP, not a number or hash. A decode failure keeps the
        // decoder's text after "could not decode block: ".
        auto block = types::Block::decodeExact(*rlp);
        if (!block) return brivane::Error("could not decode block: " + block.error().text());
        auto r = traceBlock(ctx->backend(), *block, opts);
        if (!r) return r.error();
        return std::move(*r);
    });
    s->method(
        "traceBlockFromFile", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
            ArgReader a(p);
            auto file = a.req(0, decodeString);
            auto opts = a.opt(1, parseTraceOptions, TraceOptions{});
            if (!a.ok()) return a.error();
            // The path is opened on the node's own file system as given, and the whole file is
            // read in binary mode. A file that cannot be opened yields an error naming the path.
            std::ifstream in(*file, std::ios::binary);
            if (!in) return brivane::Error("could not read file: " + *file);
            const Bytes blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            auto block = types::Block::decodeExact(blob);
            if (!block) return brivane::Error("could not decode block: " + block.error().text());
            auto r = traceBlock(ctx->backend(), *block, opts);
            if (!r) return r.error();
            return std::move(*r);
        });
    // An unknown hash gives an error that names the hash in hex.
    s->method("traceBlockByHash", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        auto opts = a.opt(1, parseTraceOptions, TraceOptions{});
        if (!a.ok()) return a.error();
        auto block = ctx->backend().blockByHash(*hash);
        if (!block) return brivane::Error("block " + hash->hex() + " not found");
        auto r = traceBlock(ctx->backend(), *block, opts);
        if (!r) return r.error();
        return std::move(*r);
    });
    // Accepts tags as well as numbers through decodeBlockNumber, and looks the block up with the
    // blockByNumber helper rather than the backend's member.
    s->method("traceBlockByNumber", Arity::between(1, 2),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto n = a.req(0, decodeBlockNumber);
                  auto opts = a.opt(1, parseTraceOptions, TraceOptions{});
                  if (!a.ok()) return a.error();
                  auto block = blockByNumber(ctx->backend(), *n);
                  if (!block) return brivane::Error("block not found");
                  auto r = traceBlock(ctx->backend(), *block, opts);
                  if (!r) return r.error();
                  return std::move(*r);
              });
    // The call's block defaults to latest when the second parameter is absent, and the config to
    // defaults when the third is.
    s->method("traceCall", Arity::between(1, 3), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        auto where = a.opt(1, decodeBlockRef, BlockRef{BlockNumber::latest(), std::nullopt});
        auto opts = a.opt(2, parseTraceOptions, TraceOptions{});
        if (!a.ok()) return a.error();
        // A hash reference takes priority and resolves by hash; only without one is the number or
        // tag used.
        auto at = where.hash ? stateAndHeaderByHash(ctx->backend(), *where.hash)
                             : stateAndHeaderByNumber(ctx->backend(), where.number);
        if (!at) return at.error();
        auto r = traceCall(ctx->backend(), *args, *at, opts);
        if (!r) return r.error();
        return std::move(*r);
    });
    return s;
}

}  // namespace ethlib::api
