/*
 * Records one Log per instruction and fills in its cost later. onStep opens a pending entry in the
 * current Frame. Its cost becomes known only when the next step of that frame arrives, via
 * finishPending with that step's gas, or when onFrameEnd reports the gas left at the frame's end.
 * onEnter and onExit keep the Frame stack in step with the call depth. They pass the refund
 * counter down and tell the parent whether a child ran, how much gas it was given and how much it
 * returned, which finishPending uses to correct the costs of calls and creations. structLogs and
 * result render the collected logs afterwards.
 */
#include "ethlib/api/struct_logger.hpp"

#include <algorithm>

#include "ethlib/api/trace_errors.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/vm/instruction_tables.hpp"
#include "ethlib/vm/opcodes.hpp"

namespace ethlib::api {

namespace {

bool isCall(uint8_t op) {
    return op == vm::OP_CALL || op == vm::OP_CALLCODE || op == vm::OP_DELEGATECALL ||
           op == vm::OP_STATICCALL;
}

// An opcode with no name in the traits table shows as text carrying its hex value.
std::string opName(uint8_t op) {
    if (const char* name = vm::kTraits[op].name) return name;
    char buf[24];
    std::snprintf(buf, sizeof buf, "opcode 0x%x not defined", op);
    return buf;
}

// How often the clock is read against the deadline, in steps.
constexpr uint64_t kDeadlineEvery = 1024;

}  // namespace

// Big-endian into 32 bytes, so 1 becomes 63 zeros followed by "1".
std::string paddedHex(const uint256& v) {
    uint8_t buf[32];
    v.toBigEndian(buf);
    return toHex(BytesView(buf, 32), false);
}

StructLogger::StructLogger(vm::Revision rev, StructLogConfig config,
                           std::optional<std::chrono::steady_clock::time_point> deadline)
    : rev_(rev), config_(config), deadline_(deadline) {}

// The child's steps add their refunds to the parent's last shown counter, and the parent records
// that a call ran and the gas it handed over.
void StructLogger::onEnter(const vm::Message& msg) {
    Frame f;
    if (!frames_.empty()) {
        Frame& parent = frames_.back();
        f.refundBase = parent.lastRefund;
        parent.childRan = true;
        parent.childGiven = msg.gas;
    }
    frames_.push_back(f);
}

void StructLogger::onExit(const vm::Result& r) {
    // A frame without code (a precompile, an account without code) had no steps; a frame with
    // code finished its last step in onFrameEnd.
    if (!frames_.empty()) frames_.pop_back();
    // The gas the child returned is kept on the parent for the cost of the instruction that made
    // the call.
    if (!frames_.empty()) frames_.back().childLeft = r.gasLeft;
}

bool StructLogger::onStep(const vm::Step& step) {
    // Once timed out, every later step is refused as well.
    if (timedOut_) return false;
    // The clock is read only every 1024th step, so a deadline that passes at step 10 is noticed at
    // step 1024.
    if (deadline_ && ++steps_ % kDeadlineEvery == 0 &&
        std::chrono::steady_clock::now() > *deadline_) {
        timedOut_ = true;
        return false;
    }
    if (frames_.empty()) frames_.emplace_back();  // run without a host that reports frames
    Frame& f = frames_.back();
    // The previous instruction of this frame ends where this one starts, and the gas difference is
    // its cost.
    if (f.pending) finishPending(f, step.gas, false);
    const uint8_t op = step.op;
    int64_t refund = f.refundBase + step.refund;
    // The SSTORE that clears a slot shows its own refund already, as the instruction's gas
    // accounting counts it before the step is reported.
    if (op == vm::OP_SSTORE && step.stack.size() >= 2 && !step.stack.end()[-2]) {
        const uint256 current = step.host->getStorage(step.msg->recipient, step.stack.end()[-1]);
        if (current) refund += vm::kSstoreClearRefund;
    }
    f.lastRefund = refund;

    f.pending = true;
    f.op = op;
    f.gas = step.gas;
    f.stackSize = step.stack.size();
    f.childRan = false;
    f.childGiven = f.childLeft = 0;
    // The top of the stack is the call's gas argument. For CALL and CALLCODE the third item is the
    // value, and a nonzero value earns the stipend.
    if (isCall(op) && step.stack.size() >= 3) {
        f.callGasArg = step.stack.end()[-1];
        f.callHasValue = (op == vm::OP_CALL || op == vm::OP_CALLCODE) && step.stack.end()[-3];
    } else {
        f.callHasValue = false;
    }

    f.index = SIZE_MAX;
    // Past the limit a step is still tracked in its frame, because a later cost correction needs
    // it, but no Log is added and the index stays SIZE_MAX.
    if (config_.limit != 0 && logs_.size() >= config_.limit) return true;

    Log& l = logs_.emplace_back();
    f.index = logs_.size() - 1;
    l.pc = step.pc;
    l.op = op;
    l.gas = step.gas;
    // Plus one, so that the transaction's own frame shows depth 1.
    l.depth = step.depth + 1;
    l.refund = refund;
    if (!config_.disableStack) l.stack.assign(step.stack.begin(), step.stack.end());
    if (!config_.disableMemory) l.memory.assign(step.memory.begin(), step.memory.end());
    if (config_.enableReturnData)
        l.returnData.assign(step.returnData.begin(), step.returnData.end());
    // storage_ builds up per contract across the run, so each SLOAD or SSTORE log holds every slot
    // that contract has touched so far. SSTORE records the value being written.
    if (!config_.disableStorage) {
        const Address& self = step.msg->recipient;
        if (op == vm::OP_SLOAD && step.stack.size() >= 1) {
            const uint256& key = step.stack.end()[-1];
            auto& slots = storage_[self];
            slots[key] = step.host->getStorage(self, key);
            l.storage = slots;
        } else if (op == vm::OP_SSTORE && step.stack.size() >= 2) {
            auto& slots = storage_[self];
            slots[step.stack.end()[-1]] = step.stack.end()[-2];
            l.storage = slots;
        }
    }
    return true;
}

void StructLogger::onFrameEnd(vm::StatusCode status, int64_t gas) {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (!f.pending) return;
    finishPending(f, gas, true);
    if (f.index != SIZE_MAX) {
        // After a timeout the failure comes from this tracer stopping the run, so no error text is
        // attached.
        if (timedOut_ && status == vm::StatusCode::Failure) return;
        logs_[f.index].error = stepErrorText(status, f.op, f.stackSize);
    }
}

void StructLogger::finishPending(Frame& f, int64_t gasAfter, bool frameEnded) {
    f.pending = false;
    // The raw cost is the gas before the instruction minus the gas after it.
    int64_t cost = f.gas - gasAfter;
    if (isCall(f.op)) {
        if (f.childRan) {
            // The callee's gas was charged and what it left came back.
            cost += f.childLeft;
        } else if (!frameEnded) {
            // Too deep or too poor to call: the gas for the callee came straight back, with the
            // stipend of a value transfer on top.
            const int64_t stipend = f.callHasValue ? vm::kCallStipend : 0;
            // The stipend was credited back, so it is added again to get the charge.
            const int64_t charged = cost + stipend;
            const int64_t available = f.gas - charged;
            const uint256& arg = f.callGasArg;
            int64_t callGas =
                (arg.w[1] | arg.w[2] | arg.w[3]) == 0 && arg.w[0] <= uint64_t(INT64_MAX)
                    ? static_cast<int64_t>(arg.w[0])
                    : INT64_MAX;
            // From Tangerine Whistle the callee gets at most all but 1/64 of what is left.
            // Example: gas 10000, gasAfter 9300, argument 5000 gives available 9300 and a cap of
            // 9155, so the cost is 700 + 5000. An argument that does not fit in int64 counts as
            // INT64_MAX.
            if (rev_ >= vm::Revision::TangerineWhistle)
                callGas = std::min(callGas, available - available / 64);
            cost = charged + callGas;
        }
    } else if (f.op == vm::OP_CREATE && f.childRan) {
        // The raw difference includes the gas given minus the gas left; adding left minus given
        // leaves only the CREATE's own charge.
        cost += f.childLeft - f.childGiven;
    }
    if (f.index != SIZE_MAX) logs_[f.index].cost = cost;
}

json StructLogger::structLogs() const {
    json out = json::array();
    for (const Log& l : logs_) {
        json j = {{"pc", l.pc},
                  {"op", opName(l.op)},
                  {"gas", l.gas},
                  {"gasCost", l.cost},
                  {"depth", l.depth}};
        if (!l.error.empty()) j["error"] = l.error;
        // The refund is shown only when it is nonzero, just as the error is shown only when set.
        if (l.refund != 0) j["refund"] = l.refund;
        if (!config_.disableStack) {
            json stack = json::array();
            for (const uint256& v : l.stack) stack.push_back(v.toHex());
            j["stack"] = std::move(stack);
        }
        if (!config_.disableMemory) {
            json memory = json::array();
            // Memory grows in whole 32-byte words, and each word becomes one entry.
            for (size_t i = 0; i + 32 <= l.memory.size(); i += 32)
                memory.push_back(toHex(BytesView(l.memory.data() + i, 32), false));
            j["memory"] = std::move(memory);
        }
        if (l.storage) {
            json storage = json::object();
            for (const auto& [k, v] : *l.storage) storage[paddedHex(k)] = paddedHex(v);
            j["storage"] = std::move(storage);
        }
        if (config_.enableReturnData && !l.returnData.empty())
            j["returnData"] = hexData(l.returnData);
        out.push_back(std::move(j));
    }
    return out;
}

json StructLogger::result(uint64_t gasUsed, bool failed, BytesView output) const {
    return json{{"gas", gasUsed},
                {"failed", failed},
                {"returnValue", toHex(output, false)},
                {"structLogs", structLogs()}};
}

}  // namespace ethlib::api
