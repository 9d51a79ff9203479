/*
 * Builds a nested JSON tree of the call frames of one run. onEnter pushes a frame with its type,
 * sender, recipient, gas, input and value; onStep and onFrameEnd note on the innermost frame its
 * last opcode, stack size and how its code ended. onExit pops that frame, adds gas used, output
 * and error, and nests it in its parent's "calls", or keeps it as the root once the stack is
 * empty. result() returns that root with the caller's gas figures.
 */
#include "ethlib/api/call_tracer.hpp"

#include "ethlib/api/trace_errors.hpp"
#include "ethlib/vm/opcodes.hpp"

namespace ethlib::api {

namespace {

// Any kind not listed in the switch falls back to "CALL".
const char* typeName(vm::CallKind k) {
    switch (k) {
        case vm::CallKind::Call:
            return "CALL";
        case vm::CallKind::CallCode:
            return "CALLCODE";
        case vm::CallKind::DelegateCall:
            return "DELEGATECALL";
        case vm::CallKind::StaticCall:
            return "STATICCALL";
        case vm::CallKind::Create:
            return "CREATE";
    }
    return "CALL";
}

}  // namespace

// The last opcode and stack size are kept so that onFrameEnd can derive an error text from the
// step that stopped the frame. A SELFDESTRUCT becomes a child entry whose value is the frame's
// balance at that step; with onlyTopCall_ no such entry is made.
bool CallTracer::onStep(const vm::Step& step) {
    if (stack_.empty()) return true;  // run without a host that reports frames
    Frame& f = stack_.back();
    f.lastOp = step.op;
    f.lastStackSize = step.stack.size();
    if (step.op == vm::OP_SELFDESTRUCT && !onlyTopCall_ && !step.stack.empty()) {
        const Address& self = step.msg->recipient;
        f.calls.push_back(json{{"type", "SELFDESTRUCT"},
                               {"from", self.hex()},
                               {"to", vm::toAddress(step.stack.back()).hex()},
                               {"value", hexQuantity(step.host->getBalance(self))},
                               {"gas", "0x0"},
                               {"gasUsed", "0x0"},
                               {"input", "0x"}});
    }
    return true;
}

// codeRan lets onExit tell a creation whose code never ran (reported as an address collision) from
// one that ran and failed.
void CallTracer::onFrameEnd(vm::StatusCode status, int64_t) {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    f.codeRan = true;
    f.codeSucceeded = status == vm::StatusCode::Success;
    f.stepError = stepErrorText(status, f.lastOp, f.lastStackSize);
}

// For DELEGATECALL, "from" is the recipient, the context the code runs in, and "to" is the code's
// address, as for CALLCODE. A creation gets its "to" only in onExit, once the new address is
// known.
void CallTracer::onEnter(const vm::Message& msg) {
    Frame f;
    f.kind = msg.kind;
    f.gas = msg.gas;
    const bool delegate = msg.kind == vm::CallKind::DelegateCall;
    f.node = json{{"type", typeName(msg.kind)},
                  {"from", (delegate ? msg.recipient : msg.sender).hex()},
                  {"gas", hexQuantity(static_cast<uint64_t>(msg.gas))},
                  {"input", hexData(msg.input)}};
    if (msg.kind == vm::CallKind::CallCode || delegate)
        f.node["to"] = msg.codeAddress.hex();
    else if (msg.kind != vm::CallKind::Create)
        f.node["to"] = msg.recipient.hex();
    if (msg.kind != vm::CallKind::DelegateCall && msg.kind != vm::CallKind::StaticCall)
        f.node["value"] = hexQuantity(msg.value);
    stack_.push_back(std::move(f));
}

void CallTracer::onExit(const vm::Result& r) {
    if (stack_.empty()) return;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    json& n = f.node;
    if (f.kind == vm::CallKind::Create) n["to"] = r.createAddress.hex();
    // Only success and revert give gas back; any other failure uses it all, so a frame given
    // 0x5000 that runs out of gas reports gasUsed 0x5000.
    const int64_t left =
        r.status == vm::StatusCode::Success || r.status == vm::StatusCode::Revert ? r.gasLeft : 0;
    n["gasUsed"] = hexQuantity(static_cast<uint64_t>(f.gas - left));
    if (r.status == vm::StatusCode::Success) {
        if (!r.output.empty()) n["output"] = hexData(r.output);
    } else {
        std::string error = f.stepError;
        // The step's error text comes first; without one, a creation's own cases come next, then
        // the frame status's text.
        if (error.empty()) {
            if (f.kind == vm::CallKind::Create && r.status == vm::StatusCode::Failure && !f.codeRan)
                error = "contract address collision";
            else if (f.kind == vm::CallKind::Create && f.codeSucceeded &&
                     r.status == vm::StatusCode::OutOfGas)
                error = "contract creation code storage out of gas";
            else
                error = frameErrorText(r.status);
        }
        n["error"] = error;
        if (r.status == vm::StatusCode::Revert) {
            if (!r.output.empty()) n["output"] = hexData(r.output);
            if (std::string reason = revertReason(r.output); !reason.empty())
                n["revertReason"] = reason;
        }
    }
    if (!f.calls.empty()) n["calls"] = std::move(f.calls);
    // With onlyTopCall_, inner frames are dropped once they exit and only the outermost frame is
    // kept.
    if (stack_.empty()) {
        root_ = std::move(n);
    } else if (!onlyTopCall_) {
        stack_.back().calls.push_back(std::move(n));
    }
}

// The root's gas and gasUsed are replaced by the figures passed in. Before any frame has exited,
// the result is an empty object.
json CallTracer::result(uint64_t gasLimit, uint64_t gasUsed) const {
    if (!root_) return json::object();
    json r = *root_;
    r["gas"] = hexQuantity(gasLimit);
    r["gasUsed"] = hexQuantity(gasUsed);
    return r;
}

}  // namespace ethlib::api
