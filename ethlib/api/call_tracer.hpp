#pragma once
// CallTracer: the tree of calls a transaction made. Each frame holds its type (CALL, CALLCODE,
// DELEGATECALL, STATICCALL, CREATE, SELFDESTRUCT), from, to, value (not for DELEGATECALL and
// STATICCALL), the gas it was given and used, input, output (on success or revert), the error
// and, for a revert with an Error(string) reason, revertReason; its nested frames are in
// "calls". With onlyTopCall only the transaction's own frame is kept.
//
// One CallTracer watches one execution on one thread.

#include <optional>
#include <string>
#include <vector>

#include "ethlib/api/encoding.hpp"
#include "ethlib/vm/tracer.hpp"

namespace ethlib::api {

class CallTracer final : public vm::Tracer {
  public:
    explicit CallTracer(bool onlyTopCall) : onlyTopCall_(onlyTopCall) {}

    bool onStep(const vm::Step& step) override;
    void onFrameEnd(vm::StatusCode status, int64_t gas) override;
    void onEnter(const vm::Message& msg) override;
    void onExit(const vm::Result& r) override;

    // The tree, its top frame showing the transaction's gas limit and the gas it used.
    json result(uint64_t gasLimit, uint64_t gasUsed) const;

  private:
    struct Frame {
        json node;
        std::vector<json> calls;
        vm::CallKind kind = vm::CallKind::Call;
        int64_t gas = 0;
        uint8_t lastOp = 0;
        size_t lastStackSize = 0;
        std::string stepError;  // the error of the instruction that ended the frame
        bool codeRan = false;
        bool codeSucceeded = false;
    };

    bool onlyTopCall_;
    std::vector<Frame> stack_;
    std::optional<json> root_;
};

}  // namespace ethlib::api
