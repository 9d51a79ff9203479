#pragma once
// The validator strategy: the extension point through which a program built on the chain
// application chooses who receives the block rewards and how the consensus engine's validator
// set changes. The application consults it at four moments of the block life cycle (see
// app/brivane_application.hpp); without a strategy, rewards go to the zero address and the
// validator set never changes.
//
// No implementation of either interface is part of this program; the command line passes none.
// Implementations are called from the one task that runs the application's operations (one at a
// time), so they need no lock of their own unless they share data with other tasks.

#include <memory>
#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/types/transaction.hpp"
#include "types/types.pb.h"

namespace brivane::types {

// Chooses the coinbase: the address that receives the block reward and the transaction fees.
class MinerRewardStrategy {
  public:
    virtual ~MinerRewardStrategy() = default;
    virtual ethlib::Address Receiver() = 0;
};

// Follows the delivered transactions and decides the validator set changes.
class ValidatorsStrategy {
  public:
    virtual ~ValidatorsStrategy() = default;
    // A transaction that was applied to the block being built.
    virtual void CollectTx(const ethlib::types::Transaction& tx) = 0;
    // The validator changes to report at the end of the block.
    virtual std::vector<::types::Validator> GetUpdatedValidators() = 0;
    // The genesis validators.
    virtual void SetValidators(const std::vector<::types::Validator>& validators) = 0;
};

// The two parts together. It offers the four operations itself by forwarding each to the part
// that has it, so it stands wherever either interface is expected. A part left empty behaves as
// if there were no strategy for it: the zero address, no validator changes, nothing collected.
class Strategy final : public MinerRewardStrategy, public ValidatorsStrategy {
  public:
    Strategy(std::shared_ptr<MinerRewardStrategy> reward,
             std::shared_ptr<ValidatorsStrategy> validators)
        : reward_(std::move(reward)), validators_(std::move(validators)) {}

    ethlib::Address Receiver() override {
        return reward_ ? reward_->Receiver() : ethlib::Address();
    }
    void CollectTx(const ethlib::types::Transaction& tx) override {
        if (validators_) validators_->CollectTx(tx);
    }
    std::vector<::types::Validator> GetUpdatedValidators() override {
        return validators_ ? validators_->GetUpdatedValidators()
                           : std::vector<::types::Validator>{};
    }
    void SetValidators(const std::vector<::types::Validator>& validators) override {
        if (validators_) validators_->SetValidators(validators);
    }

    const std::shared_ptr<MinerRewardStrategy>& rewardStrategy() const { return reward_; }
    const std::shared_ptr<ValidatorsStrategy>& validatorsStrategy() const { return validators_; }

  private:
    std::shared_ptr<MinerRewardStrategy> reward_;
    std::shared_ptr<ValidatorsStrategy> validators_;
};

}  // namespace brivane::types
