#pragma once
// StructLogger: the step-by-step trace of a transaction (the "struct logs" debuggers show). For
// every instruction it keeps the program counter, the opcode's name, the gas left before it, its
// cost, the call depth (1 for the transaction's own frame), the refund counter and, unless
// switched off, the stack, the memory and the storage slots the frame has read or written so
// far (on SLOAD and SSTORE steps only). A step that fails carries the error.
//
// The cost of a step is what the instruction charged: for CALL, CALLCODE, DELEGATECALL and
// STATICCALL it includes the gas handed to the callee (the stipend of a value transfer aside);
// for CREATE it does not.
//
// One StructLogger watches one execution on one thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/api/encoding.hpp"
#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"
#include "ethlib/vm/revision.hpp"
#include "ethlib/vm/tracer.hpp"

namespace ethlib::api {

struct StructLogConfig {
    bool disableStorage = false;
    bool disableMemory = false;
    bool disableStack = false;
    bool enableReturnData = false;
    uint64_t limit = 0;  // the most steps recorded; 0: no limit
};

class StructLogger final : public vm::Tracer {
  public:
    // `deadline`: the execution stops at the first step after it (timedOut() then says so).
    StructLogger(vm::Revision rev, StructLogConfig config,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    bool onStep(const vm::Step& step) override;
    void onFrameEnd(vm::StatusCode status, int64_t gas) override;
    void onEnter(const vm::Message& msg) override;
    void onExit(const vm::Result& r) override;

    bool timedOut() const { return timedOut_; }

    // {gas, failed, returnValue, structLogs} for a transaction that used `gasUsed` and ended
    // with `output`.
    json result(uint64_t gasUsed, bool failed, BytesView output) const;
    // The steps alone.
    json structLogs() const;

  private:
    struct Log {
        uint64_t pc = 0;
        uint8_t op = 0;
        int64_t gas = 0;
        int64_t cost = 0;
        int32_t depth = 0;
        int64_t refund = 0;
        std::vector<uint256> stack;
        Bytes memory;
        Bytes returnData;
        std::optional<std::map<uint256, uint256>> storage;
        std::string error;
    };
    // The instruction of a frame whose cost is known only when the next one starts or the frame
    // ends.
    struct Frame {
        int64_t refundBase = 0;  // refunds of the enclosing frames when this one began
        int64_t lastRefund = 0;  // the refund counter shown at the frame's last step
        bool pending = false;
        size_t index = SIZE_MAX;  // the pending step in logs_; SIZE_MAX when not recorded
        uint8_t op = 0;
        int64_t gas = 0;
        size_t stackSize = 0;
        uint256 callGasArg;
        bool callHasValue = false;
        bool childRan = false;
        int64_t childGiven = 0;
        int64_t childLeft = 0;
    };

    void finishPending(Frame& f, int64_t gasAfter, bool frameEnded);

    vm::Revision rev_;
    StructLogConfig config_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool timedOut_ = false;
    uint64_t steps_ = 0;
    std::vector<Log> logs_;
    std::vector<Frame> frames_;
    std::map<Address, std::map<uint256, uint256>> storage_;
};

// A word as a 64-digit hex string without prefix (storage keys and values, memory words).
std::string paddedHex(const uint256& v);

}  // namespace ethlib::api
