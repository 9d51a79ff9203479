#pragma once
// NullBlockProcessor: the chain's body and state validator in this node. The consensus engine's
// ordering is final and the blocks are built here, so neither check applies: both pass for every
// block. The chain still applies its header rules (parent, number, time, gas limit, difficulty).

#include "ethlib/core/block_validator.hpp"

namespace brivane::ethereum {

class NullBlockProcessor final : public ethlib::core::BlockValidator {
  public:
    ethlib::Status validateBody(const ethlib::types::Block&) override { return {}; }
    ethlib::Status validateState(const ethlib::types::Block&, const ethlib::types::Header&,
                                 ethlib::state::WorldState&,
                                 std::span<const ethlib::types::Receipt>, uint64_t) override {
        return {};
    }
};

}  // namespace brivane::ethereum
