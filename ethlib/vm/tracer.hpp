#pragma once
// Tracer: the hook through which a debugger watches execution. The interpreter loop is compiled
// twice: without a tracer (the ordinary path, which pays nothing for this hook) and with one, which
// calls onStep before every instruction and onFrameEnd when the frame halts. The host that runs
// nested frames (ethlib/core's EvmHost) reports every frame it runs, including precompiles and
// calls to accounts without code, through onEnter and onExit.
//
// Order of the calls for one frame: onEnter (host), onStep... onFrameEnd (interpreter; absent
// when no code ran), onExit (host). A nested frame's calls come between the onStep of the CALL or
// CREATE that made it and the next onStep of its parent.
//
// A tracer belongs to one execution on one thread.

#include <cstdint>
#include <span>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/vm/host.hpp"

namespace ethlib::vm {

// The frame's state before an instruction runs.
struct Step {
    uint64_t pc = 0;
    uint8_t op = 0;
    int64_t gas = 0;                 // gas left before the instruction
    int32_t depth = 0;               // 0 for the transaction's own frame
    int64_t refund = 0;              // refunds this frame has earned so far (not its parent's)
    std::span<const uint256> stack;  // bottom first
    BytesView memory;
    BytesView returnData;  // output of the frame's last nested call
    const Message* msg = nullptr;
    Host* host = nullptr;
};

class Tracer {
  public:
    virtual ~Tracer() = default;

    // Before each instruction. Returning false stops the execution: the frame ends with Failure,
    // and every enclosing frame the interpreter runs next stops at its next instruction.
    virtual bool onStep(const Step& step) = 0;
    // The frame halted with `status`; `gas` is the loop's gas counter at that moment (negative
    // after an out-of-gas charge).
    virtual void onFrameEnd(StatusCode status, int64_t gas) = 0;
    // A frame begins (msg.depth 0 for the transaction's own frame).
    virtual void onEnter(const Message& msg) = 0;
    // The frame begun by the matching onEnter ended; for a creation r.createAddress is set.
    virtual void onExit(const Result& r) = 0;
};

}  // namespace ethlib::vm
