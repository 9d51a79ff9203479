/*
 * Builds the JSON-RPC services of the eth namespace on one shared ApiContext. Each ethXxxService
 * function creates an rpc::Service, registers handlers as lambdas that capture the context, and
 * returns the service. A handler decodes its positional params through ArgReader and checks a.ok()
 * before it uses any decoded value. It then queries the Backend (blocks, state, pool, accounts),
 * the gas oracle or the filter system, and renders the answer with the marshal helpers. Helpers in
 * the anonymous namespace hold the shapes that repeat: withState and withCall resolve a block
 * argument to state before the body runs, byBlockAndIndex registers the hash/number method pairs,
 * and the *At functions answer null for a missing block or index. Subscriptions connect
 * filter-system sinks to rpc subscriptions through weak pointers, so neither side keeps the other
 * alive.
 */
#include "ethlib/api/eth_api.hpp"

#include <algorithm>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/call.hpp"
#include "ethlib/api/filter.hpp"
#include "ethlib/api/marshal.hpp"
#include "ethlib/api/sending.hpp"
#include "ethlib/core/block_rules.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcError;
using rpc::RpcResult;

using Ctx = std::shared_ptr<ApiContext>;

// A revert becomes error code 3 with the revert output as hex data, so clients can decode the
// reason. Any other failed run becomes a server error carrying failureText's message.
RpcError executionError(const CallResult& r) {
    if (r.reverted())
        return RpcError(kErrExecutionReverted, "execution reverted", hexData(r.output));
    return RpcError::serverError(failureText(r));
}

// A missing block answers JSON null rather than an error. A pending block is rendered with no
// total difficulty; any other block has its total difficulty looked up by its hash.
json blockOrNull(const Backend& b, const std::optional<types::Block>& block, bool fullTx,
                 bool pending) {
    if (!block) return nullptr;
    return blockJson(*block, fullTx, pending ? std::nullopt : b.totalDifficulty(block->hash()),
                     pending);
}

// The block a transaction-by-index method names, and whether it is the pending one.
struct NamedBlock {
    // Empty when the named block does not exist; the *At functions then answer null.
    std::optional<types::Block> block;
    bool pending = false;
};
// The pending flag follows the requested tag, so txAt can leave out the block hash of a block
// still under construction.
NamedBlock namedBlock(const Backend& b, const BlockNumber& n) {
    return {blockByNumber(b, n), n.isPending()};
}
// A block found by hash is never treated as pending.
NamedBlock namedBlock(const Backend& b, const Hash& h) {
    return {b.blockByHash(h), false};
}

// An index equal to or past the transaction count answers null; for a block of 3 transactions,
// index 3 is already out of range. The location always carries number, index and base fee, and
// carries the block hash only when the block is not pending.
json txAt(const NamedBlock& nb, uint64_t index) {
    if (!nb.block || index >= nb.block->transactions().size()) return nullptr;
    TxLocation loc;
    if (!nb.pending) loc.blockHash = nb.block->hash();
    loc.blockNumber = nb.block->number();
    loc.index = index;
    loc.baseFee = nb.block->header().baseFee;
    return txJson(nb.block->transactions()[index], loc);
}

// Same null rules as txAt, but the answer is the transaction's encoded bytes as hex instead of its
// JSON object.
json rawTxAt(const NamedBlock& nb, uint64_t index) {
    if (!nb.block || index >= nb.block->transactions().size()) return nullptr;
    return hexData(nb.block->transactions()[index].encoded());
}

// The uncle header is wrapped in a block with no transactions so that blockJson can render it. It
// is rendered without full transactions and without a total difficulty.
json uncleAt(const NamedBlock& nb, uint64_t index) {
    if (!nb.block || index >= nb.block->uncles().size()) return nullptr;
    return blockJson(types::Block(nb.block->uncles()[index], std::vector<types::Transaction>{}),
                     false, std::nullopt);
}

// The uncles flag picks which list is counted. A missing block gives null, not zero, so callers
// can tell an unknown block from an empty one.
json countOrNull(const std::optional<types::Block>& block, bool uncles) {
    if (!block) return nullptr;
    return hexQuantity(uint64_t(uncles ? block->uncles().size() : block->transactions().size()));
}

// Registers the four "...ByBlockHashAndIndex" / "...ByBlockNumberAndIndex" pairs.
template <class F>
void byBlockAndIndex(rpc::Service& s, const Ctx& ctx, const std::string& what, F fn) {
    // Example: what = "Transaction" registers getTransactionByBlockHashAndIndex here and
    // getTransactionByBlockNumberAndIndex below. Both take exactly two params, the block
    // identifier first and then the index.
    s.method("get" + what + "ByBlockHashAndIndex", Arity::exactly(2),
             [ctx, fn](const Params& p) -> RpcResult<json> {
                 ArgReader a(p);
                 auto hash = a.req(0, decodeHash);
                 auto index = a.req(1, decodeUint64);
                 // ArgReader collects decoding failures. The decoded hash and index are
                 // dereferenced only after a.ok() confirms that both decoded.
                 if (!a.ok()) return a.error();
                 // An unknown hash still reaches fn, as a NamedBlock with no block, and fn answers
                 // null.
                 return fn(namedBlock(ctx->backend(), *hash), *index);
             });
    s.method("get" + what + "ByBlockNumberAndIndex", Arity::exactly(2),
             [ctx, fn](const Params& p) -> RpcResult<json> {
                 ArgReader a(p);
                 auto number = a.req(0, decodeBlockNumber);
                 auto index = a.req(1, decodeUint64);
                 if (!a.ok()) return a.error();
                 return fn(namedBlock(ctx->backend(), *number), *index);
             });
}

// A method that reads the world state after a block: (state, params) -> answer.
template <class F>
rpc::MethodHandler withState(const Ctx& ctx, size_t blockArg, F fn) {
    // The block argument sits at position blockArg and defaults to latest. fn receives the full
    // params and decodes its own leading arguments itself, so only the block position is read
    // here.
    return [ctx, blockArg, fn](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto block = a.opt(blockArg, decodeBlockNumber, BlockNumber::latest());
        if (!a.ok()) return a.error();
        auto at = stateAndHeaderByNumber(ctx->backend(), block);
        // A failure to resolve the block's state is returned before fn runs, so fn always gets a
        // usable state.
        if (!at) return at.error();
        return fn(*at->state, p);
    };
}

// A method that runs a message: (transaction arguments, [block]) -> fn(backend, args, state and
// header at the block, by default `defaultBlock`).
template <class F>
rpc::MethodHandler withCall(const Ctx& ctx, BlockNumber defaultBlock, F fn) {
    // The transaction arguments are required at position 0, and the optional block at position 1
    // falls back to defaultBlock. For this reason call and estimateGas can differ in which block
    // they run against.
    return [ctx, defaultBlock, fn](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        auto block = a.opt(1, decodeBlockNumber, defaultBlock);
        if (!a.ok()) return a.error();
        auto at = stateAndHeaderByNumber(ctx->backend(), block);
        if (!at) return at.error();
        // The state and header are handed over by reference, so fn runs the message on the state
        // resolved here.
        return fn(ctx->backend(), *args, *at);
    };
}

}  // namespace

// ---------------------------------------------------------------- fee market

// The most blocks eth_feeHistory reports at once.
inline constexpr uint64_t kMaxFeeHistory = 1024;

// Accepts a plain unsigned JSON number as well as whatever decodeUint64 accepts, so a count such
// as 5 is read directly.
Result<uint64_t> decodeBlockCount(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    return decodeUint64(v);
}

// Null means no percentiles. Otherwise every entry must be a number in [0, 100] and no smaller
// than the one before it. Example: [10, 50, 50, 90] is accepted, while [50, 10] fails at 10 "after
// 50"; equal neighbours pass because only a strict decrease is refused.
Result<std::vector<double>> decodePercentiles(const json& v) {
    if (v.is_null()) return std::vector<double>{};
    if (!v.is_array()) return Error("expected an array of percentiles");
    std::vector<double> out;
    for (const json& x : v) {
        if (!x.is_number()) return Error("percentile is not a number");
        const double p = x.get<double>();
        if (p < 0 || p > 100) return Error("invalid reward percentile: " + std::to_string(p));
        if (!out.empty() && p < out.back())
            return Error("invalid reward percentile: " + std::to_string(p) + " after " +
                         std::to_string(out.back()));
        out.push_back(p);
    }
    return out;
}

// The tips paid in `block` at the given percentiles of its gas used (each transaction counts
// by the gas it used, cheapest first); zeros for an empty block.
json blockRewards(const types::Block& block, const std::vector<types::Receipt>& receipts,
                  const std::vector<double>& percentiles) {
    json out = json::array();
    const auto& txs = block.transactions();
    // A block without a base fee counts as base fee 0, so each tip is the whole effective gas
    // price.
    const uint256 baseFee = block.header().baseFee.value_or(uint256(0));
    std::vector<std::pair<uint256, uint64_t>> tips;  // tip, gas used
    // Transactions and receipts are paired by position, and pairing stops at the shorter list.
    for (size_t i = 0; i < txs.size() && i < receipts.size(); ++i) {
        auto paid = txs[i].effectiveGasPrice(baseFee);
        // When effectiveGasPrice yields no value, the tip counts as zero. Otherwise the tip is the
        // effective price minus the base fee, weighted by the gas the receipt reports.
        tips.emplace_back(paid ? *paid - baseFee : uint256(0), receipts[i].gasUsed);
    }
    // Ascending by tip; std::sort is not stable, so equal tips keep no particular order.
    std::sort(tips.begin(), tips.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    uint64_t total = 0;
    for (const auto& t : tips) total += t.second;
    size_t at = 0;
    // The running sum starts with the cheapest transaction's gas, so a percentile that this
    // transaction already covers returns its tip.
    uint64_t sum = tips.empty() ? 0 : tips[0].second;
    for (double p : percentiles) {
        if (tips.empty()) {
            // A block with no transactions reports one zero for each requested percentile.
            out.push_back(hexQuantity(uint64_t{0}));
            continue;
        }
        // Advance through the sorted tips until the cumulative gas reaches p% of the total, never
        // past the last entry. Since percentiles arrive non-decreasing, at and sum carry over
        // between percentiles. Example: tips (1, 21000), (5, 21000), (9, 58000) give a total of
        // 100000; p=30 gives threshold 30000 and stops at tip 5 with sum 42000, then p=50 gives
        // threshold 50000 and moves on to tip 9.
        const double threshold = static_cast<double>(total) * p / 100.0;
        while (static_cast<double>(sum) < threshold && at + 1 < tips.size())
            sum += tips[++at].second;
        out.push_back(hexQuantity(tips[at].first));
    }
    return out;
}

void addFeeMarketMethods(rpc::Service& s, Ctx ctx) {
    // The tip the oracle suggests (EIP-1559).
    s.method("maxPriorityFeePerGas", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        const Backend& b = ctx->backend();
        // London is checked for the block after the head, the block that a suggested tip would pay
        // into.
        if (!b.chainConfig().isLondon(b.headNumber() + 1))
            return brivane::Error("the fee market is not active (London)");
        return hexQuantity(ctx->gasOracle().suggestTip());
    });
    s.method("feeHistory", Arity::between(2, 3), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto count = a.req(0, decodeBlockCount);
        auto newest = a.req(1, decodeBlockNumber);
        auto percentiles = a.opt(2, decodePercentiles, std::vector<double>{});
        if (!a.ok()) return a.error();
        const Backend& b = ctx->backend();
        const types::ChainConfig& config = b.chainConfig();
        // The head is read once, so the London check, the range check and the default block all
        // use the same head.
        const types::Block head = b.currentBlock();
        if (!config.isLondon(head.number() + 1))
            return brivane::Error("the fee market is not active (London)");
        uint64_t last = head.number();
        // Tags other than a number or "earliest", such as latest and pending, keep the head's
        // number.
        if (newest->kind == BlockNumber::Kind::Number) last = newest->number;
        if (newest->kind == BlockNumber::Kind::Earliest) last = 0;
        // A number above the head is refused rather than clamped.
        if (last > head.number())
            return brivane::Error("request beyond head block: requested " + std::to_string(last) +
                                  ", head " + std::to_string(head.number()));
        // n is the smallest of the requested count, 1024 and the number of blocks from genesis up
        // to last. Example: count 10 with last 4 gives n = 5, blocks 0 to 4; count 0 gives n = 0.
        const uint64_t n = std::min<uint64_t>({*count, kMaxFeeHistory, last + 1});
        json result = json::object();
        json baseFees = json::array(), ratios = json::array(), rewards = json::array();
        // With n = 0 this is last + 1, and the n > 0 check below keeps the loop from running.
        // Example: last 100 and n 10 give oldest 91.
        const uint64_t oldest = last + 1 - n;
        std::optional<types::Header> newestHeader;
        for (uint64_t num = oldest; n > 0 && num <= last; ++num) {
            auto block = b.blockByNumber(num);
            // One missing block in the range fails the whole request.
            if (!block) return brivane::Error("block " + std::to_string(num) + " not found");
            const types::Header& h = block->header();
            baseFees.push_back(hexQuantity(h.baseFee.value_or(uint256(0))));
            // A zero gas limit gives ratio 0 instead of dividing by zero.
            ratios.push_back(h.gasLimit
                                 ? static_cast<double>(h.gasUsed) / static_cast<double>(h.gasLimit)
                                 : 0.0);
            if (!percentiles.empty()) {
                // Receipts are fetched only when rewards were asked for. Missing receipts count as
                // an empty list, so that block reports zero rewards.
                auto receipts = b.receipts(block->hash()).value_or(std::vector<types::Receipt>{});
                rewards.push_back(blockRewards(*block, receipts, percentiles));
            }
            // After the loop this holds the header of the newest reported block, or nothing when n
            // is 0.
            newestHeader = h;
        }
        if (newestHeader) {
            // The block after the newest one as well.
            const bool london = config.isLondon(newestHeader->number + 1);
            baseFees.push_back(
                hexQuantity(london ? core::calcBaseFee(config, *newestHeader) : uint256(0)));
        }
        // Reports 0 as the oldest block when no block was reported.
        result["oldestBlock"] = hexQuantity(n > 0 ? oldest : uint64_t{0});
        result["baseFeePerGas"] = std::move(baseFees);
        result["gasUsedRatio"] = std::move(ratios);
        // The reward key appears only when percentiles were requested, while the other arrays are
        // always present.
        if (!percentiles.empty()) result["reward"] = std::move(rewards);
        return result;
    });
}

// ---------------------------------------------------------------- general

std::shared_ptr<rpc::Service> ethGeneralService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    // Returns the oracle's suggested gas price, with no block argument and no London check.
    s->method("gasPrice", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        return hexQuantity(ctx->gasOracle().suggest());
    });
    // The fee-market methods are registered on the general service and share its context.
    addFeeMarketMethods(*s, ctx);
    s->method("protocolVersion", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { return hexQuantity(kProtocolVersion); });
    // EIP-695. Not among the methods of the original API, but every current wallet library asks it
    // first to learn which chain it talks to.
    s->method("chainId", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        const Backend& b = ctx->backend();
        // chainId is refused until the head has reached the EIP-155 fork. After that it answers
        // chainIdOrZero from the chain config.
        if (!b.chainConfig().isEIP155(b.headNumber()))
            return brivane::Error("chain not synced beyond EIP-155 replay-protection fork block");
        return hexQuantity(b.chainConfig().chainIdOrZero());
    });
    // The engine delivers the blocks: the node never downloads a chain of its own.
    s->method("syncing", Arity::exactly(0), [](const Params&) -> RpcResult<json> { return false; });
    return s;
}

// ---------------------------------------------------------------- block chain

std::shared_ptr<rpc::Service> ethBlockChainService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    // Reports the head's number as a hex quantity.
    s->method("blockNumber", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        return hexQuantity(ctx->backend().headNumber());
    });
    s->method("getBalance", Arity::between(1, 2),
              withState(ctx, 1, [](state::WorldState& st, const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto addr = a.req(0, decodeAddress);
                  if (!a.ok()) return a.error();
                  return hexQuantity(st.balance(*addr));
              }));
    s->method("getCode", Arity::between(1, 2),
              withState(ctx, 1, [](state::WorldState& st, const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto addr = a.req(0, decodeAddress);
                  if (!a.ok()) return a.error();
                  return hexData(*st.code(*addr));
              }));
    // The block comes third here, so withState reads it at position 2.
    s->method("getStorageAt", Arity::between(2, 3),
              withState(ctx, 2, [](state::WorldState& st, const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto addr = a.req(0, decodeAddress);
                  auto key = a.req(1, decodeStorageKey);
                  if (!a.ok()) return a.error();
                  // The key is converted to a number for the lookup. The stored value is rendered
                  // as a full 32-byte hash, so an empty slot still answers 32 bytes.
                  return st.storage(*addr, uint256::fromHash(*key)).toHash().hex();
              }));
    s->method("call", Arity::between(1, 2),
              withCall(ctx, BlockNumber::latest(),
                       [](Backend& b, const TransactionArgs& args,
                          StateAndHeader& at) -> RpcResult<json> {
                           auto r = doCall(b, args, at);
                           if (!r) return r.error();
                           // Any failed run, reverted or not, goes through executionError. Only a
                           // successful run returns its raw output.
                           if (r->failed()) return executionError(*r);
                           return hexData(r->output);
                       }));
    s->method("estimateGas", Arity::between(1, 2),
              withCall(ctx, BlockNumber::pending(),
                       [](Backend& b, const TransactionArgs& args,
                          StateAndHeader& at) -> RpcResult<json> {
                           // estimateGas fills this result through the pointer. When the estimate
                           // fails and the recorded run reverted, the answer is error 3 with the
                           // revert data; other failures return estimateGas's own error.
                           CallResult failure;
                           auto gas = estimateGas(b, args, at, &failure);
                           if (!gas) {
                               if (failure.reverted()) return executionError(failure);
                               return gas.error();
                           }
                           return hexQuantity(*gas);
                       }));
    s->method("createAccessList", Arity::between(1, 2),
              withCall(ctx, BlockNumber::latest(),
                       [](Backend& b, const TransactionArgs& args,
                          StateAndHeader& at) -> RpcResult<json> {
                           auto r = createAccessList(b, args, at);
                           if (!r) return r.error();
                           json out{{"accessList", accessListJson(r->accessList)},
                                    {"gasUsed", hexQuantity(r->gasUsed)}};
                           // An error recorded by the run is added under "error" while the access
                           // list and gas used are still returned.
                           if (r->error) out["error"] = *r->error;
                           return out;
                       }));
    s->method("getBlockByHash", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        // Without the second param, fullTx is false for blockJson.
        bool full = a.opt(1, decodeBool, false);
        if (!a.ok()) return a.error();
        return blockOrNull(ctx->backend(), ctx->backend().blockByHash(*hash), full, false);
    });
    s->method("getBlockByNumber", Arity::between(1, 2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto number = a.req(0, decodeBlockNumber);
        bool full = a.opt(1, decodeBool, false);
        if (!a.ok()) return a.error();
        // The pending flag comes from the requested tag, so a pending block is rendered without
        // total difficulty.
        return blockOrNull(ctx->backend(), blockByNumber(ctx->backend(), *number), full,
                           number->isPending());
    });
    // The uncle pair is registered on the block chain service, and the transaction pairs on the
    // transaction pool service.
    byBlockAndIndex(*s, ctx, "Uncle", uncleAt);
    s->method("getUncleCountByBlockHash", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto hash = a.req(0, decodeHash);
                  if (!a.ok()) return a.error();
                  return countOrNull(ctx->backend().blockByHash(*hash), true);
              });
    s->method("getUncleCountByBlockNumber", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto number = a.req(0, decodeBlockNumber);
                  if (!a.ok()) return a.error();
                  return countOrNull(blockByNumber(ctx->backend(), *number), true);
              });
    // These run the EVM, usually briefly, and stop when the thread's token says so.
    s->bounded({"call", "estimateGas", "createAccessList"});
    return s;
}

// ---------------------------------------------------------------- transaction pool

std::shared_ptr<rpc::Service> ethTransactionPoolService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("getBlockTransactionCountByHash", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto hash = a.req(0, decodeHash);
                  if (!a.ok()) return a.error();
                  // Counts the block's transactions, not its uncles, and answers null for an
                  // unknown hash.
                  return countOrNull(ctx->backend().blockByHash(*hash), false);
              });
    s->method("getBlockTransactionCountByNumber", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto number = a.req(0, decodeBlockNumber);
                  if (!a.ok()) return a.error();
                  return countOrNull(blockByNumber(ctx->backend(), *number), false);
              });
    byBlockAndIndex(*s, ctx, "Transaction", txAt);
    byBlockAndIndex(*s, ctx, "RawTransaction", rawTxAt);
    s->method("getTransactionByHash", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto hash = a.req(0, decodeHash);
        if (!a.ok()) return a.error();
        Backend& b = ctx->backend();
        // A lookup checks the chain first, which yields a location. A transaction found only in
        // the pool is rendered with no location, and a hash in neither answers null.
        if (auto found = b.transaction(*hash)) return txJson(found->first, found->second);
        if (auto pooled = b.poolTransaction(*hash)) return txJson(*pooled, std::nullopt);
        return nullptr;
    });
    s->method("getRawTransactionByHash", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto hash = a.req(0, decodeHash);
                  if (!a.ok()) return a.error();
                  Backend& b = ctx->backend();
                  if (auto found = b.transaction(*hash)) return hexData(found->first.encoded());
                  if (auto pooled = b.poolTransaction(*hash)) return hexData(pooled->encoded());
                  return nullptr;
              });
    s->method("getTransactionCount", Arity::between(1, 2),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto addr = a.req(0, decodeAddress);
                  auto block = a.opt(1, decodeBlockNumber, BlockNumber::latest());
                  if (!a.ok()) return a.error();
                  // The pending tag is answered by nextNonce without resolving a state; other tags
                  // read the nonce from the state at that block.
                  if (block.isPending()) return hexQuantity(nextNonce(ctx->backend(), *addr));
                  auto at = stateAndHeaderByNumber(ctx->backend(), block);
                  if (!at) return at.error();
                  return hexQuantity(at->state->nonce(*addr));
              });
    s->method("getTransactionReceipt", Arity::exactly(1),
              [ctx](const Params& p) -> RpcResult<json> {
                  ArgReader a(p);
                  auto hash = a.req(0, decodeHash);
                  if (!a.ok()) return a.error();
                  Backend& b = ctx->backend();
                  // Only transactions found by Backend::transaction, which also supplies the
                  // location, get a receipt; pool-only transactions and unknown hashes answer
                  // null.
                  auto found = b.transaction(*hash);
                  if (!found) return nullptr;
                  const TxLocation& loc = found->second;
                  auto receipt = b.receipt(*hash, loc);
                  if (!receipt) return nullptr;
                  return receiptJson(*receipt, found->first, loc);
              });
    s->method("pendingTransactions", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        Backend& b = ctx->backend();
        json out = json::array();
        // Without an account backend the list is empty. Otherwise only pending pool transactions
        // whose sender the backend holds are listed.
        AccountBackend* accounts = b.accounts();
        if (!accounts) return out;
        for (const auto& [from, txs] : b.poolContent().pending)
            if (accounts->has(from))
                for (const auto& tx : txs) out.push_back(txJson(tx, std::nullopt));
        return out;
    });
    s->method("sendRawTransaction", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto raw = a.req(0, decodeData);
        if (!a.ok()) return a.error();
        // A decoding error is returned before anything reaches submitTransaction. On success the
        // answer is the submitted transaction's hash.
        auto tx = types::Transaction::decodeExact(*raw);
        if (!tx) return tx.error();
        auto hash = submitTransaction(ctx->backend(), *tx);
        if (!hash) return hash.error();
        return hash->hex();
    });
    s->method("sendTransaction", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        if (!a.ok()) return a.error();
        // The handler is registered as slow below, because sending may first estimate gas.
        auto hash = sendTransaction(*ctx, std::move(*args), std::nullopt);
        if (!hash) return hash.error();
        return hash->hex();
    });
    s->method("sign", Arity::exactly(2), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto addr = a.req(0, decodeAddress);
        auto data = a.req(1, decodeData);
        if (!a.ok()) return a.error();
        AccountBackend* accounts = ctx->backend().accounts();
        // Only addresses the account backend holds can sign. The data is hashed by messageHash
        // before signing, and the signature is returned as raw bytes.
        if (!accounts || !accounts->has(*addr)) return brivane::Error("unknown account");
        auto sig = accounts->signHash(*addr, messageHash(*data), std::nullopt);
        if (!sig) return sig.error();
        return hexData(signatureBytes(*sig));
    });
    s->method("signTransaction", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        if (!a.ok()) return a.error();
        // Unlike fillTransaction, signTransaction needs an explicit sender held by the account
        // backend. Defaults are filled before signing, and the answer carries both the encoding
        // and the decoded transaction.
        if (!args->from) return brivane::Error("missing \"from\" in transaction");
        Backend& b = ctx->backend();
        AccountBackend* accounts = b.accounts();
        if (!accounts || !accounts->has(*args->from)) return brivane::Error("unknown account");
        auto filled = fillDefaults(*ctx, std::move(*args));
        if (!filled) return filled.error();
        auto tx = accounts->signTx(*filled->from, toFields(*filled), signerForNewTransactions(b),
                                   std::nullopt);
        if (!tx) return tx.error();
        return json{{"raw", hexData(tx->encoded())}, {"tx", txJson(*tx, std::nullopt)}};
    });
    // The transaction the arguments make once filled in, unsigned, and its encoding.
    s->method("fillTransaction", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        if (!a.ok()) return a.error();
        // Without a sender, the first account of the backend is used, or a default-constructed
        // Address when there is no backend or no account.
        if (!args->from) {
            AccountBackend* accounts = ctx->backend().accounts();
            auto list = accounts ? accounts->accounts() : std::vector<Address>{};
            args->from = list.empty() ? Address{} : list.front();
        }
        auto filled = fillDefaults(*ctx, std::move(*args));
        if (!filled) return filled.error();
        const types::Transaction tx = types::Transaction::make(toFields(*filled), 0, 0, 0);
        json txObject = txJson(tx, std::nullopt);
        // Unsigned: no sender to recover, no hash worth showing.
        txObject["from"] = filled->from->hex();
        txObject.erase("hash");
        return json{{"raw", hexData(tx.encoded())}, {"tx", std::move(txObject)}};
    });
    // resend(args, [gasPrice], [gasLimit]) re-signs a pooled transaction of the sender with a new
    // gas price or gas limit and submits it.
    s->method("resend", Arity::between(1, 3), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto args = a.req(0, decodeTransactionArgs);
        auto gasPrice = a.opt(1, decodeBig, std::optional<uint256>());
        auto gasLimit = a.opt(2, decodeUint64, std::optional<uint64_t>());
        if (!a.ok()) return a.error();
        // The nonce and the sender must both be given explicitly, so the pooled transaction can be
        // matched.
        if (!args->nonce) return brivane::Error("missing transaction nonce in transaction spec");
        if (!args->from) return brivane::Error("missing \"from\" in transaction");
        Backend& b = ctx->backend();
        AccountBackend* accounts = b.accounts();
        if (!accounts || !accounts->has(*args->from)) return brivane::Error("unknown account");
        // The sender's nonce lock lives in this local until the handler returns, covering filling,
        // signing and submission.
        auto lock = ctx->nonceLock().lock(*args->from);
        auto filled = fillDefaults(*ctx, std::move(*args));
        if (!filled) return filled.error();
        // The match compares the fields after defaults are filled, so args that leave values to
        // fillDefaults match only if the pooled transaction used the same values.
        const types::TxFields want = toFields(*filled);
        // The pooled transaction of the sender that signs the same fields.
        auto pending = b.poolContent().pending;
        auto it = pending.find(*filled->from);
        if (it != pending.end()) {
            for (const auto& tx : it->second) {
                if (tx.fields() != want) continue;
                // Only the overrides that were given replace the filled values; without either
                // one, the same fields are signed again.
                if (gasPrice) filled->gasPrice = *gasPrice;
                if (gasLimit) filled->gas = *gasLimit;
                // Only the first matching pooled transaction is re-signed and submitted.
                auto signed_ = accounts->signTx(*filled->from, toFields(*filled),
                                                signerForNewTransactions(b), std::nullopt);
                if (!signed_) return signed_.error();
                auto hash = submitTransaction(b, *signed_);
                if (!hash) return hash.error();
                return hash->hex();
            }
        }
        // The error names the signing hash of the wanted fields, which are unsigned, because no
        // pooled transaction matched.
        return brivane::Error("transaction " + types::signingHash(want, std::nullopt).hex() +
                              " not found");
    });
    // Without a gas amount, sending first estimates it in the EVM.
    s->slow({"sendTransaction"});
    return s;
}

// ---------------------------------------------------------------- accounts, node, sync status

std::shared_ptr<rpc::Service> ethAccountsService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    // With no account backend the answer is an empty array, not an error.
    s->method("accounts", Arity::exactly(0), [ctx](const Params&) -> RpcResult<json> {
        json out = json::array();
        if (AccountBackend* accounts = ctx->backend().accounts())
            for (const auto& addr : accounts->accounts()) out.push_back(addr.hex());
        return out;
    });
    return s;
}

std::shared_ptr<rpc::Service> ethNodeService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    // etherbase and coinbase share one handler that returns the configured etherbase.
    auto etherbase = [ctx](const Params&) -> RpcResult<json> {
        return ctx->backend().config().etherbase.hex();
    };
    s->method("etherbase", Arity::exactly(0), etherbase);
    s->method("coinbase", Arity::exactly(0), etherbase);
    // No proof of work is done here.
    s->method("hashrate", Arity::exactly(0),
              [](const Params&) -> RpcResult<json> { return hexQuantity(uint64_t(0)); });
    return s;
}

std::shared_ptr<rpc::Service> ethSyncStatusService(Ctx) {
    auto s = std::make_shared<rpc::Service>();
    // Sync events come from downloading a chain, which this node never does: the subscription
    // is accepted and stays quiet.
    s->subscription("syncing", Arity::exactly(0),
                    [](const std::shared_ptr<rpc::Subscription>&,
                       const Params&) -> RpcResult<void> { return {}; });
    return s;
}

// ---------------------------------------------------------------- filters

std::shared_ptr<rpc::Service> ethFiltersService(Ctx ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("newFilter", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto c = a.req(0, decodeFilterCriteria);
        if (!a.ok()) return a.error();
        // The answer is whatever newLogFilter returns for the decoded criteria, which
        // getFilterChanges, getFilterLogs and uninstallFilter then take as their string argument.
        return ctx->filters().newLogFilter(std::move(*c));
    });
    s->method("newBlockFilter", Arity::exactly(0),
              [ctx](const Params&) -> RpcResult<json> { return ctx->filters().newBlockFilter(); });
    s->method(
        "newPendingTransactionFilter", Arity::exactly(0),
        [ctx](const Params&) -> RpcResult<json> { return ctx->filters().newPendingTxFilter(); });
    s->method("getFilterChanges", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto id = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        auto r = ctx->filters().changes(*id);
        // The filter system's error for this id is returned unchanged.
        if (!r) return r.error();
        return std::move(*r);
    });
    s->method("getFilterLogs", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto id = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        auto r = ctx->filters().filterLogs(*id);
        if (!r) return r.error();
        return std::move(*r);
    });
    s->method("uninstallFilter", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto id = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        return ctx->filters().uninstall(*id);
    });
    s->method("getLogs", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto c = a.req(0, decodeFilterCriteria);
        if (!a.ok()) return a.error();
        auto logs = findLogs(ctx->backend(), *c);
        if (!logs) return logs.error();
        // Logs are rendered with a pending flag set when the range ends at the pending block.
        return logsJson(*logs, c->toBlock.isPending());
    });

    // Subscriptions: the filter system pushes into the rpc subscription until either side ends.
    auto attach = [ctx](const std::shared_ptr<rpc::Subscription>& sub, auto subscribeFn) {
        // The sink holds only a weak pointer, so the filter system does not keep a closed
        // subscription alive. The sink reports false once the subscription is gone or notify
        // returns false.
        std::weak_ptr<rpc::Subscription> weak = sub;
        const uint64_t handle = subscribeFn([weak](const json& ev) {
            auto live = weak.lock();
            return live && live->notify(ev);
        });
        // The close hook likewise holds the context weakly and unsubscribes the handle only if the
        // context still exists.
        std::weak_ptr<ApiContext> weakCtx = ctx;
        sub->onClose([weakCtx, handle] {
            if (auto c = weakCtx.lock()) c->filters().unsubscribe(handle);
        });
    };
    s->subscription("newHeads", Arity::between(0, 1),
                    [ctx, attach](const std::shared_ptr<rpc::Subscription>& sub,
                                  const Params&) -> RpcResult<void> {
                        // subscribeFn runs inside attach before this handler returns, so capturing
                        // the handler's locals by reference is valid here.
                        attach(sub, [&](FilterSystem::Sink sink) {
                            return ctx->filters().subscribeHeads(std::move(sink));
                        });
                        return {};
                    });
    s->subscription("logs", Arity::between(0, 1),
                    [ctx, attach](const std::shared_ptr<rpc::Subscription>& sub,
                                  const Params& p) -> RpcResult<void> {
                        ArgReader a(p);
                        // Without criteria, the subscription uses a default-constructed
                        // FilterCriteria.
                        FilterCriteria c = a.opt(0, decodeFilterCriteria, FilterCriteria{});
                        if (!a.ok()) return a.error();
                        attach(sub, [&](FilterSystem::Sink sink) {
                            return ctx->filters().subscribeLogs(c, std::move(sink));
                        });
                        return {};
                    });
    s->subscription("newPendingTransactions", Arity::exactly(0),
                    [ctx, attach](const std::shared_ptr<rpc::Subscription>& sub,
                                  const Params&) -> RpcResult<void> {
                        attach(sub, [&](FilterSystem::Sink sink) {
                            return ctx->filters().subscribePendingTxs(std::move(sink));
                        });
                        return {};
                    });
    // Log queries scan ranges of blocks.
    s->slow({"getLogs", "getFilterLogs"});
    return s;
}

}  // namespace ethlib::api
