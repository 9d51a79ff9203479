#pragma once
// Running a message without making a transaction: eth_call, eth_estimateGas and
// eth_createAccessList.
//
// The message runs through the state transition on a world state of the caller's own (nothing
// reaches the chain or the pending block), under the block's header as context, with the nonce
// not checked and a gas pool that never runs dry. Defaults: the sender is the given one, else the
// node's first account, else the zero address; gas is the given amount, at most the node's cap
// (ApiConfig::rpcGasCap), and the cap when not given; the gas price is zero unless given (so a
// call needs no funds for gas); the value is zero.
//
// estimateGas searches for the least gas with which the message succeeds, between the intrinsic
// gas and the ceiling: the given gas, else the block's gas limit, never above the cap, and with a
// gas price never more than the sender's balance (less the value) can pay for.

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "ethlib/api/args.hpp"
#include "ethlib/api/backend.hpp"
#include "ethlib/vm/host.hpp"
#include "ethlib/vm/tracer.hpp"

namespace ethlib::api {

struct CallResult {
    Bytes output;
    uint64_t gasUsed = 0;
    vm::StatusCode status = vm::StatusCode::Success;
    bool failed() const { return status != vm::StatusCode::Success; }
    bool reverted() const { return status == vm::StatusCode::Revert; }
};

// Runs `args` on `at.state` (changed by the run) under `at.header`. The error is a refusal of
// the state transition ("insufficient balance for gas * price + value", "intrinsic gas too
// low"); a message that runs and fails is a result with its status.
// A tracer, when given, watches the run (tracing.hpp).
Result<CallResult> doCall(Backend& backend, const TransactionArgs& args, StateAndHeader& at,
                          vm::Tracer* tracer = nullptr);

// The text for a failed run: "execution reverted", "out of gas", "invalid opcode", ...
std::string failureText(const CallResult& r);

// The least gas with which `args` succeeds on `at` (whose state is only copied). When even the
// ceiling fails, the error is the refusal's text or "gas required exceeds allowance (<ceiling>)",
// and `failure` (when given) receives the run at the ceiling so that a revert reason can be
// reported.
Result<uint64_t> estimateGas(Backend& backend, const TransactionArgs& args,
                             const StateAndHeader& at, CallResult* failure = nullptr);

// eth_createAccessList: the access list `args` would use on `at` (whose state is only copied),
// without the sender, the recipient (or the created contract) and the precompiles, which start
// warm anyway, and the gas the message uses with that list. A run that fails still gives its list
// and gas, with the failure's text in `error`; a refusal of the state transition is the error.
struct AccessListResult {
    types::AccessList accessList;
    uint64_t gasUsed = 0;
    std::optional<std::string> error;
};
Result<AccessListResult> createAccessList(Backend& backend, const TransactionArgs& args,
                                          const StateAndHeader& at);

}  // namespace ethlib::api
