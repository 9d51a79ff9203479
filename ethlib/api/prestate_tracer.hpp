#pragma once
// PrestateTracer: the accounts a transaction touched (sender, recipient, coinbase, every frame's
// accounts, the addresses BALANCE, EXTCODESIZE, EXTCODECOPY and SELFDESTRUCT name) and the
// storage slots it read or wrote. The tracer only collects them; the answer reads the values from
// a copy of the state taken before the transaction and from the state after it.
//
// Without diffMode the answer is every touched account as it was before: {balance, nonce, code,
// storage}, nonce, code and storage left out when zero or empty. With diffMode it is
// {pre, post}: the accounts that changed, pre with their earlier values (storage: the changed
// slots), post with only the fields that changed (an account that was deleted is absent).

#include <map>
#include <set>

#include "ethlib/api/encoding.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/vm/tracer.hpp"

namespace ethlib::api {

class PrestateTracer final : public vm::Tracer {
  public:
    bool onStep(const vm::Step& step) override;
    void onFrameEnd(vm::StatusCode, int64_t) override {}
    void onEnter(const vm::Message& msg) override;
    void onExit(const vm::Result& r) override;

    void touch(const Address& a) { touched_[a]; }

    json result(state::WorldState& before, state::WorldState& after, bool diffMode) const;

  private:
    std::map<Address, std::set<uint256>> touched_;
};

}  // namespace ethlib::api
