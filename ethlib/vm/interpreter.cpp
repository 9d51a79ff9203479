#include "ethlib/vm/interpreter.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "ethlib/base/cancel.hpp"
#include "ethlib/vm/instructions.hpp"

namespace ethlib::vm {
namespace {

constexpr int opcodeByName(const char* name) {
    for (int i = 0; i < 256; ++i)
        if (detail::kOpcodeNames[i] != nullptr && detail::sameName(detail::kOpcodeNames[i], name))
            return i;
    return -1;
}

// The opcode map and the enum agree.
#define ETHLIB_VM_CHECK(N) static_assert(opcodeByName(#N) == OP_##N, #N);
ETHLIB_VM_CHECK(STOP)
ETHLIB_VM_CHECK(SIGNEXTEND)
ETHLIB_VM_CHECK(LT)
ETHLIB_VM_CHECK(BYTE)
ETHLIB_VM_CHECK(SHL)
ETHLIB_VM_CHECK(SAR)
ETHLIB_VM_CHECK(SHA3)
ETHLIB_VM_CHECK(ADDRESS)
ETHLIB_VM_CHECK(RETURNDATACOPY)
ETHLIB_VM_CHECK(EXTCODEHASH)
ETHLIB_VM_CHECK(BLOCKHASH)
ETHLIB_VM_CHECK(GASLIMIT)
ETHLIB_VM_CHECK(CHAINID)
ETHLIB_VM_CHECK(BLOBBASEFEE)
ETHLIB_VM_CHECK(POP)
ETHLIB_VM_CHECK(JUMPDEST)
ETHLIB_VM_CHECK(TLOAD)
ETHLIB_VM_CHECK(PUSH0)
ETHLIB_VM_CHECK(PUSH1)
ETHLIB_VM_CHECK(PUSH32)
ETHLIB_VM_CHECK(DUP1)
ETHLIB_VM_CHECK(DUP16)
ETHLIB_VM_CHECK(SWAP1)
ETHLIB_VM_CHECK(SWAP16)
ETHLIB_VM_CHECK(LOG0)
ETHLIB_VM_CHECK(LOG4)
ETHLIB_VM_CHECK(CREATE)
ETHLIB_VM_CHECK(DELEGATECALL)
ETHLIB_VM_CHECK(CREATE2)
ETHLIB_VM_CHECK(STATICCALL)
ETHLIB_VM_CHECK(REVERT)
ETHLIB_VM_CHECK(INVALID)
ETHLIB_VM_CHECK(SELFDESTRUCT)
#undef ETHLIB_VM_CHECK

// Gas a frame burns between two looks at the thread's CancelToken. Gas is the measure of work
// that holds for every kind of loop: a tight jump loop and one that calls a precompile or reads
// cold storage each iteration pass about the same time per 30,000 gas (well under a millisecond),
// while a count of jump destinations would let the second kind run hundreds of times longer.
constexpr int64_t kCancelPollGas = 30'000;

// Scratch space of one frame: the 1024-item stack, memory and return-data buffers. Frames nest
// strictly, so each thread keeps a stack of them and reuses them without allocating.
struct Frame {
    uint256 stack[kStackLimit];
    Memory memory;
    Bytes returnData;
};

// Buffers larger than this go back to their initial size when the frame is released. Gas bounds
// what a transaction can grow (a few MiB at today's block gas limits), so in practice a frame slot
// keeps its memory and later frames grow into it without allocating or faulting pages in.
constexpr size_t kKeepCapacity = 32 << 20;

struct FramePool {
    std::vector<std::unique_ptr<Frame>> frames;
    size_t inUse = 0;
};

thread_local FramePool tFramePool;

class FrameLease {
  public:
    FrameLease() : pool_(tFramePool) {
        if (pool_.inUse == pool_.frames.size()) pool_.frames.push_back(std::make_unique<Frame>());
        frame_ = pool_.frames[pool_.inUse++].get();
    }
    ~FrameLease() {
        frame_->memory.clear(kKeepCapacity);
        if (frame_->returnData.capacity() > kKeepCapacity)
            Bytes().swap(frame_->returnData);
        else
            frame_->returnData.clear();
        --pool_.inUse;
    }
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;

    Frame* operator->() const { return frame_; }

  private:
    FramePool& pool_;
    Frame* frame_;
};

// Reports the state before an instruction to the tracer; false stops the run.
ETHLIB_VM_NOINLINE bool traceStep(Tracer* tracer, instr::ExecutionState& st, const uint8_t* code,
                                  const uint8_t* pc, const uint256* stackBase, const uint256* sp,
                                  int64_t gas) {
    Step s;
    s.pc = static_cast<uint64_t>(pc - code);
    s.op = *pc;
    s.gas = gas;
    s.depth = st.msg.depth;
    s.refund = st.gasRefund;
    s.stack = std::span<const uint256>(stackBase, static_cast<size_t>(sp - stackBase));
    s.memory = BytesView(st.memory.data(), st.memory.size());
    s.returnData = st.returnData;
    s.msg = &st.msg;
    s.host = &st.host;
    return tracer->onStep(s);
}

// The instruction loop: threaded dispatch through a per-revision table of label addresses. Each
// label checks the stack and charges the base cost with constants of its opcode and revision.
// The Traced instantiation reports each step to `tracer`; the other never looks at it.
template <Revision Rev, bool Traced>
StatusCode run(instr::ExecutionState& st, uint256* const stackBase, int64_t& gasInOut,
               [[maybe_unused]] Tracer* tracer) {
    using namespace instr;
    constexpr const detail::GasTable& kCost = kGasCosts[static_cast<size_t>(Rev)];

#define ETHLIB_VM_LABEL_X(N) &&op_##N,
#define ETHLIB_VM_LABEL_U &&op_UNDEFINED,
    static void* const kDispatch[256] = {
        ETHLIB_VM_OPCODE_MAP(ETHLIB_VM_LABEL_X, ETHLIB_VM_LABEL_U)};
#undef ETHLIB_VM_LABEL_X
#undef ETHLIB_VM_LABEL_U

    const uint8_t* const code = st.code.padded();
    const uint8_t* pc = code;
    uint256* sp = stackBase;
    int64_t gas = gasInOut;
    StatusCode status = StatusCode::Success;
    OpResult r{};
    // Work that may be given up (an eth_call past its time limit, a client gone) is polled at
    // jump destinations, once the frame has burnt kCancelPollGas since the last look: every loop
    // passes one, and code without loops ends soon.
    const CancelToken* const cancel = currentCancelToken();
    int64_t pollBelow = gas - kCancelPollGas;

#define DISPATCH() goto* kDispatch[*pc]

#define TRACE_STEP()                                                \
    if constexpr (Traced)                                           \
        if (!traceStep(tracer, st, code, pc, stackBase, sp, gas)) { \
            status = StatusCode::Failure;                           \
            goto done;                                              \
        }

#define BEGIN(NAME)                                                                          \
    op_##NAME : {                                                                            \
        TRACE_STEP()                                                                         \
        constexpr int kOp = opcodeByName(#NAME);                                             \
        if constexpr (!isDefined(Rev, kOp)) goto undefined_instruction;                      \
        if constexpr (kTraits[kOp].stackRequired > 0)                                        \
            if (ETHLIB_VM_UNLIKELY(sp - stackBase < kTraits[kOp].stackRequired))             \
                goto stack_underflow;                                                        \
        if constexpr (kTraits[kOp].stackChange > 0)                                          \
            if (ETHLIB_VM_UNLIKELY(sp - stackBase > kStackLimit - kTraits[kOp].stackChange)) \
                goto stack_overflow;                                                         \
        if constexpr (kCost[kOp] > 0)                                                        \
            if (ETHLIB_VM_UNLIKELY((gas -= kCost[kOp]) < 0)) goto out_of_gas;

#define NEXT()                      \
    sp += kTraits[kOp].stackChange; \
    ++pc;                           \
    DISPATCH();                     \
    }

// Runs a body that returns OpResult; a failure ends the frame.
#define CHECKED(expr) \
    r = (expr);       \
    gas = r.gas;      \
    if (ETHLIB_VM_UNLIKELY(r.status != StatusCode::Success)) goto failed;

#define SIMPLE(NAME, body) \
    BEGIN(NAME) body;      \
    NEXT()

// EIP-2929 (Berlin on): the cold surcharge for the account in the given stack word.
#define WARM_ACCOUNT(word)                 \
    if constexpr (Rev >= Revision::Berlin) \
        if (ETHLIB_VM_UNLIKELY((gas = accessAccount(st, gas, (word))) < 0)) goto out_of_gas;

    // clang-format off
    DISPATCH();

    BEGIN(STOP) status = StatusCode::Success; goto done; }

    SIMPLE(ADD, add(sp))
    SIMPLE(MUL, mul(sp))
    SIMPLE(SUB, sub(sp))
    SIMPLE(DIV, div(sp))
    SIMPLE(SDIV, sdiv(sp))
    SIMPLE(MOD, mod(sp))
    SIMPLE(SMOD, smod(sp))
    SIMPLE(ADDMOD, addmod(sp))
    SIMPLE(MULMOD, mulmod(sp))
    BEGIN(EXP) CHECKED(exp<Rev>(sp, gas)) NEXT()
    SIMPLE(SIGNEXTEND, signextend(sp))

    SIMPLE(LT, lt(sp))
    SIMPLE(GT, gt(sp))
    SIMPLE(SLT, slt(sp))
    SIMPLE(SGT, sgt(sp))
    SIMPLE(EQ, eq(sp))
    SIMPLE(ISZERO, iszero(sp))
    SIMPLE(AND, and_(sp))
    SIMPLE(OR, or_(sp))
    SIMPLE(XOR, xor_(sp))
    SIMPLE(NOT, not_(sp))
    SIMPLE(BYTE, byte(sp))
    SIMPLE(SHL, shl(sp))
    SIMPLE(SHR, shr(sp))
    SIMPLE(SAR, sar(sp))

    BEGIN(SHA3) CHECKED(sha3(st, sp, gas)) NEXT()

    SIMPLE(ADDRESS, sp[0] = toWord(st.msg.recipient))
    BEGIN(BALANCE) WARM_ACCOUNT(sp[-1]) balance(st, sp); NEXT()
    SIMPLE(ORIGIN, sp[0] = toWord(st.txContext().origin))
    SIMPLE(CALLER, sp[0] = toWord(st.msg.sender))
    SIMPLE(CALLVALUE, sp[0] = st.msg.value)
    SIMPLE(CALLDATALOAD, calldataload(st, sp))
    SIMPLE(CALLDATASIZE, sp[0] = uint256(static_cast<uint64_t>(st.msg.input.size())))
    BEGIN(CALLDATACOPY) CHECKED(copyToMemory(st, sp, gas, st.msg.input)) NEXT()
    SIMPLE(CODESIZE, sp[0] = uint256(static_cast<uint64_t>(st.code.size())))
    BEGIN(CODECOPY) CHECKED(copyToMemory(st, sp, gas, st.code.code())) NEXT()
    SIMPLE(GASPRICE, sp[0] = st.txContext().gasPrice)
    BEGIN(EXTCODESIZE) WARM_ACCOUNT(sp[-1]) extcodesize(st, sp); NEXT()
    BEGIN(EXTCODECOPY) WARM_ACCOUNT(sp[-1]) CHECKED(extcodecopy(st, sp, gas)) NEXT()
    SIMPLE(RETURNDATASIZE, sp[0] = uint256(static_cast<uint64_t>(st.returnData.size())))
    BEGIN(RETURNDATACOPY) CHECKED(returndatacopy(st, sp, gas)) NEXT()
    BEGIN(EXTCODEHASH) WARM_ACCOUNT(sp[-1]) extcodehash(st, sp); NEXT()

    SIMPLE(BLOCKHASH, blockhash(st, sp))
    SIMPLE(COINBASE, sp[0] = toWord(st.txContext().coinbase))
    SIMPLE(TIMESTAMP, sp[0] = uint256(st.txContext().timestamp))
    SIMPLE(NUMBER, sp[0] = uint256(st.txContext().number))
    SIMPLE(DIFFICULTY, sp[0] = Rev >= Revision::Paris ? st.txContext().prevRandao
                                                      : st.txContext().difficulty)
    SIMPLE(GASLIMIT, sp[0] = uint256(st.txContext().gasLimit))
    SIMPLE(CHAINID, sp[0] = st.txContext().chainId)
    SIMPLE(SELFBALANCE, selfbalance(st, sp))
    SIMPLE(BASEFEE, sp[0] = st.txContext().baseFee)
    SIMPLE(BLOBHASH, blobhash(st, sp))
    SIMPLE(BLOBBASEFEE, sp[0] = st.txContext().blobBaseFee)

    SIMPLE(POP, (void)0)
    BEGIN(MLOAD) CHECKED(mload(st, sp, gas)) NEXT()
    BEGIN(MSTORE) CHECKED(mstore(st, sp, gas)) NEXT()
    BEGIN(MSTORE8) CHECKED(mstore8(st, sp, gas)) NEXT()
    BEGIN(SLOAD)
        if constexpr (Rev >= Revision::Berlin)
            if (ETHLIB_VM_UNLIKELY((gas = sloadAccess(st, sp, gas)) < 0)) goto out_of_gas;
        sload(st, sp);
    NEXT()
    BEGIN(SSTORE)
        if constexpr (Rev >= Revision::Constantinople && Rev != Revision::Petersburg) {
            CHECKED(sstoreNet<Rev>(st, sp, gas))
        } else {
            CHECKED(sstore(st, sp, gas))
        }
    NEXT()

    BEGIN(JUMP)
        const uint256& dest = sp[-1];
        if (ETHLIB_VM_UNLIKELY((dest.w[1] | dest.w[2] | dest.w[3]) != 0 ||
                               !st.code.isJumpdest(dest.w[0])))
            goto bad_jump;
        pc = code + dest.w[0];
        sp += kTraits[kOp].stackChange;
        DISPATCH();
    }
    BEGIN(JUMPI)
        if (sp[-2]) {
            const uint256& dest = sp[-1];
            if (ETHLIB_VM_UNLIKELY((dest.w[1] | dest.w[2] | dest.w[3]) != 0 ||
                                   !st.code.isJumpdest(dest.w[0])))
                goto bad_jump;
            pc = code + dest.w[0];
            sp += kTraits[kOp].stackChange;
            DISPATCH();
        }
    NEXT()
    SIMPLE(PC, sp[0] = uint256(static_cast<uint64_t>(pc - code)))
    SIMPLE(MSIZE, sp[0] = uint256(static_cast<uint64_t>(st.memory.size())))
    SIMPLE(GAS, sp[0] = uint256(static_cast<uint64_t>(gas)))
    BEGIN(JUMPDEST)
        if (ETHLIB_VM_UNLIKELY(cancel != nullptr && gas < pollBelow)) {
            pollBelow = gas - kCancelPollGas;
            if (cancel->cancelled()) goto cancelled;
        }
    NEXT()
    SIMPLE(TLOAD, tload(st, sp))
    BEGIN(TSTORE) CHECKED(tstore(st, sp, gas)) NEXT()
    BEGIN(MCOPY) CHECKED(mcopy(st, sp, gas)) NEXT()
    SIMPLE(PUSH0, sp[0] = uint256(0))

#define PUSH(N) BEGIN(PUSH##N) sp[0] = word::loadPartial<N>(pc + 1); ++sp; pc += (N) + 1; DISPATCH(); }
    PUSH(1)  PUSH(2)  PUSH(3)  PUSH(4)  PUSH(5)  PUSH(6)  PUSH(7)  PUSH(8)
    PUSH(9)  PUSH(10) PUSH(11) PUSH(12) PUSH(13) PUSH(14) PUSH(15) PUSH(16)
    PUSH(17) PUSH(18) PUSH(19) PUSH(20) PUSH(21) PUSH(22) PUSH(23) PUSH(24)
    PUSH(25) PUSH(26) PUSH(27) PUSH(28) PUSH(29) PUSH(30) PUSH(31) PUSH(32)
#undef PUSH

#define DUP(N) SIMPLE(DUP##N, sp[0] = sp[-(N)])
    DUP(1) DUP(2)  DUP(3)  DUP(4)  DUP(5)  DUP(6)  DUP(7)  DUP(8)
    DUP(9) DUP(10) DUP(11) DUP(12) DUP(13) DUP(14) DUP(15) DUP(16)
#undef DUP

#define SWAP(N) SIMPLE(SWAP##N, std::swap(sp[-1], sp[-1 - (N)]))
    SWAP(1) SWAP(2)  SWAP(3)  SWAP(4)  SWAP(5)  SWAP(6)  SWAP(7)  SWAP(8)
    SWAP(9) SWAP(10) SWAP(11) SWAP(12) SWAP(13) SWAP(14) SWAP(15) SWAP(16)
#undef SWAP

#define LOG(N) BEGIN(LOG##N) CHECKED(log<N>(st, sp, gas)) NEXT()
    LOG(0) LOG(1) LOG(2) LOG(3) LOG(4)
#undef LOG

    BEGIN(CREATE) CHECKED(create<Rev>(st, sp, gas)) NEXT()
    BEGIN(CREATE2) CHECKED((create<Rev, CallKind::Create2>(st, sp, gas))) NEXT()
    BEGIN(CALL) CHECKED((call<Rev, CallKind::Call>(st, sp, gas))) NEXT()
    BEGIN(CALLCODE) CHECKED((call<Rev, CallKind::CallCode>(st, sp, gas))) NEXT()
    BEGIN(DELEGATECALL) CHECKED((call<Rev, CallKind::DelegateCall>(st, sp, gas))) NEXT()
    BEGIN(STATICCALL) CHECKED((call<Rev, CallKind::StaticCall>(st, sp, gas))) NEXT()

    BEGIN(RETURN)
        r = setOutput(st, sp, gas, StatusCode::Success);
        gas = r.gas;
        status = r.status;
        goto done;
    }
    BEGIN(REVERT)
        r = setOutput(st, sp, gas, StatusCode::Revert);
        gas = r.gas;
        status = r.status;
        goto done;
    }
    BEGIN(INVALID) status = StatusCode::InvalidInstruction; goto done; }
    BEGIN(SELFDESTRUCT)
        CHECKED(selfdestruct<Rev>(st, sp, gas))
        status = StatusCode::Success;
        goto done;
    }

op_UNDEFINED:
    TRACE_STEP()
undefined_instruction:
    status = StatusCode::UndefinedInstruction;
    goto done;
stack_underflow:
    status = StatusCode::StackUnderflow;
    goto done;
stack_overflow:
    status = StatusCode::StackOverflow;
    goto done;
out_of_gas:
    status = StatusCode::OutOfGas;
    goto done;
bad_jump:
    status = StatusCode::BadJumpDestination;
    goto done;
cancelled:
    // An exceptional halt: the frame's gas is gone and every frame above it stops at its next
    // poll. The caller tells the cause from its token.
    status = StatusCode::Failure;
    gas = 0;
    goto done;
failed:
    status = r.status;
done:
    if constexpr (Traced) tracer->onFrameEnd(status, gas);
    gasInOut = gas;
    return status;
// clang-format on

#undef DISPATCH
#undef TRACE_STEP
#undef BEGIN
#undef NEXT
#undef CHECKED
#undef SIMPLE
#undef WARM_ACCOUNT
}

template <bool Traced>
StatusCode runRevision(Revision rev, instr::ExecutionState& st, uint256* stackBase, int64_t& gas,
                       Tracer* tracer) {
    switch (rev) {
        case Revision::Frontier:
            return run<Revision::Frontier, Traced>(st, stackBase, gas, tracer);
        case Revision::Homestead:
            return run<Revision::Homestead, Traced>(st, stackBase, gas, tracer);
        case Revision::TangerineWhistle:
            return run<Revision::TangerineWhistle, Traced>(st, stackBase, gas, tracer);
        case Revision::SpuriousDragon:
            return run<Revision::SpuriousDragon, Traced>(st, stackBase, gas, tracer);
        case Revision::Byzantium:
            return run<Revision::Byzantium, Traced>(st, stackBase, gas, tracer);
        case Revision::Constantinople:
            return run<Revision::Constantinople, Traced>(st, stackBase, gas, tracer);
        case Revision::Petersburg:
            return run<Revision::Petersburg, Traced>(st, stackBase, gas, tracer);
        case Revision::Istanbul:
            return run<Revision::Istanbul, Traced>(st, stackBase, gas, tracer);
        case Revision::Berlin:
            return run<Revision::Berlin, Traced>(st, stackBase, gas, tracer);
        case Revision::London:
            return run<Revision::London, Traced>(st, stackBase, gas, tracer);
        case Revision::Paris:
            return run<Revision::Paris, Traced>(st, stackBase, gas, tracer);
        case Revision::Shanghai:
            return run<Revision::Shanghai, Traced>(st, stackBase, gas, tracer);
        case Revision::Cancun:
            return run<Revision::Cancun, Traced>(st, stackBase, gas, tracer);
        case Revision::Prague:
            return run<Revision::Prague, Traced>(st, stackBase, gas, tracer);
        case Revision::Osaka:
            return run<Revision::Osaka, Traced>(st, stackBase, gas, tracer);
    }
    return StatusCode::Failure;
}

}  // namespace

Result execute(Host& host, Revision rev, const Message& msg, const CodeAnalysis& code,
               Tracer* tracer) {
    FrameLease frame;
    instr::ExecutionState st{host, msg, code, frame->memory, frame->returnData};
    int64_t gas = msg.gas;
    const StatusCode status = tracer != nullptr
                                  ? runRevision<true>(rev, st, frame->stack, gas, tracer)
                                  : runRevision<false>(rev, st, frame->stack, gas, nullptr);

    Result res;
    res.status = status;
    if (status == StatusCode::Success || status == StatusCode::Revert) {
        res.gasLeft = gas;
        if (st.outputSize) {
            const uint8_t* p = frame->memory.data() + st.outputOffset;
            res.output.assign(p, p + st.outputSize);
        }
    }
    if (status == StatusCode::Success) res.gasRefund = st.gasRefund;
    return res;
}

Result execute(Host& host, Revision rev, const Message& msg, BytesView code, Tracer* tracer) {
    const CodeAnalysis analysis(code);
    return execute(host, rev, msg, analysis, tracer);
}

}  // namespace ethlib::vm
