/*
 * Re-executes a transaction or a block's transactions from the parent's state: replayTo applies
 * the earlier transactions untraced, then traceOne runs each traced one through applyMessage under
 * a TxTrace. TxTrace is built from parsed TraceOptions and needs begin before the run and finish
 * after it. One Replay's state, gas pool and used gas are carried from transaction to transaction,
 * so a block trace sees every earlier effect. traceCall wraps doCall in the same TxTrace on a
 * state the caller supplies.
 */
#include "ethlib/api/tracing.hpp"

#include <cctype>
#include <memory>

#include "ethlib/api/call.hpp"
#include "ethlib/api/call_tracer.hpp"
#include "ethlib/api/prestate_tracer.hpp"
#include "ethlib/core/gas_pool.hpp"
#include "ethlib/core/revision.hpp"
#include "ethlib/core/state_transition.hpp"
#include "ethlib/types/signer.hpp"

namespace ethlib::api {

namespace {

using Clock = std::chrono::steady_clock;

// The tracer of one transaction, with whatever it needs to answer.
class TxTrace {
  public:
    // The deadline starts at construction, so the timeout covers the whole run. The switch engages
    // one tracer for each of the three kinds.
    TxTrace(const TraceOptions& opts, vm::Revision rev)
        : opts_(opts), deadline_(Clock::now() + opts.timeout) {
        switch (opts.kind) {
            case TraceOptions::Kind::StructLogs:
                logger_.emplace(rev, opts.logs, deadline_);
                break;
            case TraceOptions::Kind::Call:
                calls_.emplace(opts.onlyTopCall);
                break;
            case TraceOptions::Kind::Prestate:
                prestate_.emplace();
                break;
        }
    }

    // Returns whichever tracer the constructor engaged; the last branch relies on Prestate being
    // the only kind left.
    vm::Tracer* tracer() {
        if (logger_) return &*logger_;
        if (calls_) return &*calls_;
        return &*prestate_;
    }

    // Before the run: the prestate tracer keeps a copy of the state and the accounts every
    // transaction touches.
    void begin(state::WorldState& st, const Address& from, const std::optional<Address>& to,
               const Address& coinbase) {
        // Only the prestate tracer needs this. The copy is taken before the run changes st, and
        // sender, recipient (absent for a creation) and coinbase are recorded up front.
        if (!prestate_) return;
        before_ = st.copy();
        prestate_->touch(from);
        if (to) prestate_->touch(*to);
        prestate_->touch(coinbase);
    }

    // The struct logger tracks its own timeout during the run, while the other two are checked
    // only once, after it, against the construction-time deadline. gasLimit feeds the call
    // tracer's top frame; failed and output feed the struct logs.
    Result<json> finish(state::WorldState& after, uint64_t gasLimit, uint64_t gasUsed, bool failed,
                        BytesView output) {
        if (logger_) {
            if (logger_->timedOut()) return Error("execution timeout");
            return logger_->result(gasUsed, failed, output);
        }
        if (Clock::now() > deadline_) return Error("execution timeout");
        if (calls_) return calls_->result(gasLimit, gasUsed);
        return prestate_->result(*before_, after, opts_.diffMode);
    }

  private:
    // Holds a reference to the caller's options, so they must outlive the TxTrace.
    const TraceOptions& opts_;
    Clock::time_point deadline_;
    std::optional<StructLogger> logger_;
    std::optional<CallTracer> calls_;
    std::optional<PrestateTracer> prestate_;
    // Set by begin only in prestate mode; finish dereferences it for that kind, so begin must run
    // first.
    std::unique_ptr<state::WorldState> before_;
};

// The parent's state with the block's transactions before `upTo` applied, and what the next ones
// need to run.
struct Replay {
    types::Header parent;
    std::unique_ptr<state::WorldState> state;
    core::BlockContext ctx;
    // One gas pool for the whole block, so each traced transaction draws on what the earlier ones
    // left.
    std::unique_ptr<core::GasPool> gp;
    // Running total of the block's gas, passed to applyTransaction during replay and increased by
    // traceOne.
    uint64_t usedGas = 0;
};

// Applies transactions 0 to upTo-1 of block on the parent's state; upTo 0 just returns the parent
// state ready for the first. The block context comes from the block's own header and the parent's
// ancestor hashes.
Result<Replay> replayTo(const Backend& b, const types::Block& block, size_t upTo) {
    // Genesis has no parent state to start from.
    if (block.number() == 0) return Error("genesis is not traceable");
    auto parent = b.headerByHash(block.parentHash());
    if (!parent) return Error("parent " + block.parentHash().hex() + " not found");
    auto st = b.stateAt(parent->stateRoot);
    if (!st) return st.error();
    Replay r;
    r.parent = *parent;
    r.state = std::move(*st);
    r.ctx = core::blockContextOf(block.header(), b.ancestorHashes(*parent));
    r.gp = std::make_unique<core::GasPool>(block.header().gasLimit);
    const Hash hash = block.hash();
    for (size_t i = 0; i < upTo; ++i) {
        const types::Transaction& tx = block.transactions()[i];
        // Each transaction is tagged with its hash, the block hash and its index before it runs.
        r.state->prepare(tx.hash(), hash, i);
        auto receipt =
            core::applyTransaction(b.chainConfig(), r.ctx, *r.gp, *r.state, tx, r.usedGas);
        // A replayed transaction that cannot be applied leaves a state other than the block's, so
        // the whole replay is refused.
        if (!receipt)
            return Error("transaction " + tx.hash().hex() + " failed: " + receipt.error().text());
    }
    return r;
}

// Runs transaction `index` of `block` on the replayed state with the configured tracer.
Result<json> traceOne(const Backend& b, const types::Block& block, size_t index, Replay& r,
                      const TraceOptions& opts) {
    const types::ChainConfig& config = b.chainConfig();
    const uint64_t number = block.number();
    const types::Transaction& tx = block.transactions()[index];
    // The sender is recovered with the signer rules in force at this block's number.
    auto sender = types::Signer::forBlock(config, number).sender(tx);
    if (!sender) return sender.error();
    auto msg = core::toMessage(tx, *sender);
    if (!msg) return msg.error();
    const vm::Revision rev = core::revisionAt(config, number);

    // The tracer lives only for this transaction. begin comes before prepare and the run, so the
    // prestate copy holds the state from before it.
    TxTrace trace(opts, rev);
    trace.begin(*r.state, msg->from, msg->to, r.ctx.coinbase);
    core::VmConfig vmConfig;
    vmConfig.tracer = trace.tracer();
    r.state->prepare(tx.hash(), block.hash(), index);
    // Runs the message with the tracer attached. Afterwards the state is finalised under this
    // block's EIP-158 rule and the used gas is added, so a later traceOne on the same Replay
    // starts from the right state.
    auto res = core::applyMessage(rev, r.ctx, *r.gp, *r.state, *msg, vmConfig);
    if (!res) return res.error();
    r.state->finalise(config.isEIP158(number));
    r.usedGas += res->gasUsed;
    // msg->gas, the transaction's own limit, is the gas the call tracer reports for the top call:
    // 300000 in the tests.
    return trace.finish(*r.state, msg->gas, res->gasUsed, res->failed(), res->output);
}

// Any '{' or the word "function" marks a JavaScript tracer, so its error can say so instead of
// "tracer not found".
bool looksLikeJavaScript(const std::string& s) {
    return s.find('{') != std::string::npos || s.find("function") != std::string::npos;
}

}  // namespace

// Parses number-unit pairs from left to right and sums them in nanoseconds as a double: "1m30s" is
// 60e9 + 30e9 = 9e10 ns. A lone "0" is the only value accepted without a unit.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    const Error bad("time: invalid duration \"" + std::string(text) + "\"");
    if (text.empty()) return bad;
    if (text == "0") return std::chrono::nanoseconds(0);
    double total = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        // A number is a run of digits and dots, so a sign or an exponent leaves it empty or cut
        // short: "-1s" and "1e3s" are refused.
        while (i < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
            ++i;
        if (i == start) return bad;
        double value = 0;
        try {
            value = std::stod(std::string(text.substr(start, i - start)));
        } catch (...) {
            return bad;
        }
        const size_t unitStart = i;
        // The unit is everything up to the next digit or dot, so "10" has an empty unit and "5
        // seconds" has " seconds"; both are refused.
        while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) &&
               text[i] != '.')
            ++i;
        const std::string_view unit = text.substr(unitStart, i - unitStart);
        double scale = 0;
        if (unit == "ns")
            scale = 1;
        else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
            scale = 1e3;
        else if (unit == "ms")
            scale = 1e6;
        else if (unit == "s")
            scale = 1e9;
        else if (unit == "m")
            scale = 60e9;
        else if (unit == "h")
            scale = 3600e9;
        else
            return bad;
        total += value * scale;
    }
    // Refuses totals near the int64 nanosecond limit (about 9.22e18, some 292 years) so the cast
    // below cannot overflow.
    if (total > 9.2e18) return bad;
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// A null config gives the defaults. Every field is optional, and an explicit null also keeps its
// default. Fields are checked in a fixed order, and the first bad one becomes the error.
Result<TraceOptions> parseTraceOptions(const json& config) {
    TraceOptions o;
    if (config.is_null()) return o;
    if (!config.is_object()) return Error("the trace configuration must be an object");
    // Sets out only for a present boolean; a missing or null key leaves the default as it is.
    auto flag = [&](const char* key, bool& out) -> Status {
        auto it = config.find(key);
        if (it == config.end() || it->is_null()) return {};
        if (!it->is_boolean()) return Error(std::string(key) + " must be a boolean");
        out = it->get<bool>();
        return {};
    };
    for (auto [key, out] : {std::pair{"disableStorage", &o.logs.disableStorage},
                            std::pair{"disableMemory", &o.logs.disableMemory},
                            std::pair{"disableStack", &o.logs.disableStack},
                            std::pair{"enableReturnData", &o.logs.enableReturnData}})
        if (Status s = flag(key, *out); !s) return s.error();
    if (auto it = config.find("limit"); it != config.end() && !it->is_null()) {
        // is_number_integer also admits unsigned values, and a negative one is caught before the
        // unsigned get.
        if (!it->is_number_integer() || it->get<int64_t>() < 0)
            return Error("limit must be a non-negative integer");
        o.logs.limit = it->get<uint64_t>();
    }
    if (auto it = config.find("timeout"); it != config.end() && !it->is_null()) {
        if (!it->is_string()) return Error("timeout must be a duration string such as \"10s\"");
        auto d = parseDuration(it->get<std::string>());
        if (!d) return d.error();
        o.timeout = *d;
    }
    // An empty name and "structLogger" both select the struct logger. Any other unknown name is
    // refused, with its own message for JavaScript-looking code.
    if (auto it = config.find("tracer"); it != config.end() && !it->is_null()) {
        if (!it->is_string()) return Error("tracer must be a string");
        const std::string name = it->get<std::string>();
        if (name == "callTracer")
            o.kind = TraceOptions::Kind::Call;
        else if (name == "prestateTracer")
            o.kind = TraceOptions::Kind::Prestate;
        else if (name.empty() || name == "structLogger")
            o.kind = TraceOptions::Kind::StructLogs;
        else if (looksLikeJavaScript(name))
            return Error(
                "JavaScript tracers are not supported: use \"callTracer\", "
                "\"prestateTracer\" or the default struct logs");
        else
            return Error("tracer not found: " + name);
    }
    // onlyTopCall and diffMode are read whatever the tracer kind; each matters only to the tracer
    // that uses it.
    if (auto it = config.find("tracerConfig"); it != config.end() && !it->is_null()) {
        if (!it->is_object()) return Error("tracerConfig must be an object");
        for (auto [key, out] :
             {std::pair{"onlyTopCall", &o.onlyTopCall}, std::pair{"diffMode", &o.diffMode}}) {
            auto f = it->find(key);
            if (f == it->end() || f->is_null()) continue;
            if (!f->is_boolean()) return Error(std::string(key) + " must be a boolean");
            *out = f->get<bool>();
        }
    }
    return o;
}

// Finds the block holding the transaction and replays only the transactions before it.
Result<json> traceTransaction(const Backend& b, const Hash& txHash, const TraceOptions& opts) {
    auto found = b.transaction(txHash);
    if (!found) return Error("transaction " + txHash.hex() + " not found");
    const TxLocation& loc = found->second;
    auto block = b.blockByNumber(loc.blockNumber);
    // An index past the block's transactions is reported as a missing block.
    if (!block || loc.index >= block->transactions().size())
        return Error("block #" + std::to_string(loc.blockNumber) + " not found");
    auto r = replayTo(b, *block, loc.index);
    if (!r) return r.error();
    return traceOne(b, *block, loc.index, *r, opts);
}

// Replays nothing up front; each traceOne then runs on the state the previous one left, so the
// block is traced strictly in order.
Result<json> traceBlock(const Backend& b, const types::Block& block, const TraceOptions& opts) {
    auto r = replayTo(b, block, 0);
    if (!r) return r.error();
    json out = json::array();
    for (size_t i = 0; i < block.transactions().size(); ++i) {
        const std::string hash = block.transactions()[i].hash().hex();
        auto t = traceOne(b, block, i, *r, opts);
        if (!t) {
            out.push_back(json{{"txHash", hash}, {"error", t.error().text()}});
            // The state after a transaction that could not be applied is not the block's: the
            // later ones cannot be traced faithfully.
            break;
        }
        out.push_back(json{{"txHash", hash}, {"result", std::move(*t)}});
    }
    return out;
}

// Unlike the block methods, this needs no replay and changes the caller's state directly.
Result<json> traceCall(Backend& b, const TransactionArgs& args, StateAndHeader& at,
                       const TraceOptions& opts) {
    const vm::Revision rev = core::revisionAt(b.chainConfig(), at.header.number);
    TxTrace trace(opts, rev);
    // A call without a from uses the zero address for the prestate touch.
    const Address from = args.from.value_or(Address{});
    trace.begin(*at.state, from, args.to, at.header.coinbase);
    auto r = doCall(b, args, at, trace.tracer());
    if (!r) return r.error();
    at.state->finalise(b.chainConfig().isEIP158(at.header.number));
    const uint64_t cap = b.config().rpcGasCap;
    // The gas reported for the top frame follows the RPC cap: absent or zero means the cap, and
    // anything above it is cut to it. With a cap of 1000, 5000 becomes 1000 and 300 stays 300.
    uint64_t gas = args.gas.value_or(cap);
    if (gas == 0 || gas > cap) gas = cap;
    return trace.finish(*at.state, gas, r->gasUsed, r->failed(), r->output);
}

}  // namespace ethlib::api
