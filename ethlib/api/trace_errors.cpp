/*
 * Turns a VM status code into the error text a trace reports, at two levels: stepErrorText names
 * the failing instruction, with stack counts or the opcode's name from vm::kTraits, and
 * frameErrorText names a whole frame. stepErrorText falls back to frameErrorText for statuses it
 * has no detail for. revertReason separately pulls the message out of ABI-encoded Error(string)
 * revert data, and returns an empty string for anything it cannot read.
 */
#include "ethlib/api/trace_errors.hpp"

#include <cstdio>

#include "ethlib/vm/instruction_tables.hpp"

namespace ethlib::api {

namespace {

// Uses the opcode's name from the traits table when it has one. If opcode 0xc0 had no name, the
// result would be "invalid opcode: opcode 0xc0 not defined", at most 39 characters, which fits the
// 48-byte buffer.
std::string invalidOpcode(uint8_t op) {
    const char* name = vm::kTraits[op].name;
    if (name != nullptr) return std::string("invalid opcode: ") + name;
    char buf[48];
    std::snprintf(buf, sizeof buf, "invalid opcode: opcode 0x%x not defined", op);
    return buf;
}

}  // namespace

std::string stepErrorText(vm::StatusCode status, uint8_t op, size_t stackSize) {
    using vm::StatusCode;
    switch (status) {
        case StatusCode::Success:
        case StatusCode::Revert:
            return "";
        case StatusCode::StackUnderflow:
            // Compares the observed stack size with the count the opcode needs: an opcode needing
            // 2 items met with 1 gives "stack underflow (1 <=> 2)".
            return "stack underflow (" + std::to_string(stackSize) + " <=> " +
                   std::to_string(vm::kTraits[op].stackRequired) + ")";
        case StatusCode::StackOverflow:
            // The bracketed number is the limit less the opcode's stackChange trait; with a limit
            // of 1024 and a change of 1 it reads "(1023)".
            return "stack limit reached " + std::to_string(stackSize) + " (" +
                   std::to_string(vm::kStackLimit - vm::kTraits[op].stackChange) + ")";
        case StatusCode::InvalidInstruction:
        case StatusCode::UndefinedInstruction:
            return invalidOpcode(op);
        // Every other status, such as OutOfGas or BadJumpDestination, has no per-step detail and
        // gets the frame text.
        default:
            return frameErrorText(status);
    }
}

std::string frameErrorText(vm::StatusCode status) {
    using vm::StatusCode;
    switch (status) {
        case StatusCode::Success:
            return "";
        case StatusCode::Revert:
            return "execution reverted";
        case StatusCode::OutOfGas:
            return "out of gas";
        case StatusCode::InvalidInstruction:
        case StatusCode::UndefinedInstruction:
            return "invalid opcode";
        case StatusCode::StackOverflow:
            return "stack limit reached";
        case StatusCode::StackUnderflow:
            return "stack underflow";
        case StatusCode::BadJumpDestination:
            return "invalid jump destination";
        case StatusCode::InvalidMemoryAccess:
            return "return data out of bounds";
        case StatusCode::StaticModeViolation:
            return "write protection";
        case StatusCode::ContractValidationFailure:
            return "max code size exceeded";
        case StatusCode::PrecompileFailure:
            return "precompiled contract failed";
        // Failure, and any value the switch does not list, reaches the generic text below.
        case StatusCode::Failure:
            break;
    }
    return "execution failed";
}

std::string revertReason(BytesView output) {
    // Error(string): selector 0x08c379a0, then the ABI encoding of one string.
    static constexpr uint8_t kSelector[4] = {0x08, 0xc3, 0x79, 0xa0};
    // Needs at least the selector plus two 32-byte words (offset and length); shorter or
    // differently prefixed output yields no reason.
    if (output.size() < 4 + 64 || !std::equal(kSelector, kSelector + 4, output.begin())) return "";
    const BytesView body = output.subspan(4);
    // Reads a 32-byte big-endian word as a uint64. It refuses words that run past the body or have
    // any of their top 24 bytes set, so a huge offset or length fails here instead of overflowing
    // later.
    auto word = [&](size_t at, uint64_t& out) {
        if (at + 32 > body.size()) return false;
        for (size_t i = 0; i < 24; ++i)
            if (body[at + i] != 0) return false;
        out = 0;
        for (size_t i = 24; i < 32; ++i) out = out << 8 | body[at + i];
        return true;
    };
    uint64_t offset = 0, length = 0;
    // The offset counts from the body, after the selector, and the length word must fit at that
    // offset; in the test's data the offset is 32 and the length 4.
    if (!word(0, offset) || offset > body.size() || !word(offset, length)) return "";
    // Once word(offset, length) has succeeded, offset + 32 <= size, so this subtraction cannot
    // wrap. Padding after the text's length is ignored.
    if (length > body.size() - offset - 32) return "";
    const auto* p = reinterpret_cast<const char*>(body.data() + offset + 32);
    return std::string(p, p + length);
}

}  // namespace ethlib::api
