/*
 * Checks a header against its parent, with no state shared between calls: each function depends
 * only on the configuration and the headers it is given, and returns the first failing rule as an
 * error Status. verifyHeader runs the plain checks in a fixed order: extra-data size, time,
 * difficulty, gas limit and gas used. It then runs verifyForkFields, then the block number, and
 * last verifyDAOHeaderExtraData. The expected difficulty, base fee and parent gas limit come from
 * calcDifficulty, calcBaseFee and parentGasLimitFor, so these checks agree with how the block
 * rules compute those values.
 */
#include "ethlib/core/header_verifier.hpp"

#include <string>

#include "ethlib/core/block_rules.hpp"
#include "ethlib/core/dao_fork.hpp"

namespace ethlib::core {

// With no DAO fork block configured there is no rule. The window is [fork, fork +
// kDaoForkExtraRange). The subtraction runs only after number >= fork has been checked, so a
// header before the fork returns early and never underflows. Inside the window, a chain that
// supports the fork must carry exactly daoForkBlockExtra(), and a chain that does not support it
// must not.
Status verifyDAOHeaderExtraData(const types::ChainConfig& config, const types::Header& header) {
    if (!config.daoForkBlock) return {};
    const uint64_t fork = *config.daoForkBlock;
    if (header.number < fork || header.number - fork >= kDaoForkExtraRange) return {};
    const bool isForkExtra = header.extra == daoForkBlockExtra();
    if (config.daoForkSupport && !isForkExtra) return Error(std::string(kErrBadProDAOExtra));
    if (!config.daoForkSupport && isForkExtra) return Error(std::string(kErrBadNoDAOExtra));
    return {};
}

Status verifyForkFields(const types::ChainConfig& config, const types::Header& header,
                        const types::Header& parent) {
    // Before London a base fee must be absent. From London on it must be present and equal to
    // calcBaseFee of the parent. The error message reports the parent's base fee, or "nil",
    // together with its gas used.
    if (!config.isLondon(header.number)) {
        if (header.baseFee)
            return Error("invalid baseFee before fork: have " + header.baseFee->toString() +
                         ", expected 'nil'");
    } else {
        if (!header.baseFee) return Error("header is missing baseFee");
        const uint256 want = calcBaseFee(config, parent);
        if (*header.baseFee != want)
            return Error("invalid baseFee: have " + header.baseFee->toString() + ", want " +
                         want.toString() + ", parentBaseFee " +
                         (parent.baseFee ? parent.baseFee->toString() : "nil") +
                         ", parentGasUsed " + std::to_string(parent.gasUsed));
    }
    // Shanghai and Cancun are decided from both the number and the time. Each fork's fields must
    // be present exactly when the fork is active, and missing and unexpected fields get separate
    // messages.
    const bool shanghai = config.isShanghai(header.number, header.time);
    if (shanghai != header.withdrawalsRoot.has_value())
        return Error(shanghai ? "missing withdrawalsRoot" : "invalid withdrawalsRoot: not nil");
    // Dereferencing here is sound because the line above has already tied the presence of the root
    // to the fork being active.
    if (shanghai && *header.withdrawalsRoot != types::kEmptyRootHash)
        return Error("invalid withdrawalsRoot: this chain makes no withdrawals");
    const bool cancun = config.isCancun(header.number, header.time);
    if (cancun != header.blobGasUsed.has_value() || cancun != header.parentBeaconRoot.has_value())
        return Error(cancun ? "missing blob gas fields or parent beacon root"
                            : "blob gas fields or parent beacon root before Cancun");
    if (cancun && (*header.blobGasUsed != 0 || *header.excessBlobGas != 0))
        return Error("invalid blob gas: this chain carries no blobs");
    // After the main network's merge a block has no proof of work and no uncles (the difficulty,
    // 0, is checked with the others).
    if (config.mainnetConsensus && config.isParis(header.number, header.time)) {
        // This applies only on chains marked mainnetConsensus once Paris is active: the nonce must
        // be 0 and the uncle hash must be the empty-uncles hash.
        if (header.nonce.toUint64() != 0) return Error("invalid nonce: must be 0 after the merge");
        if (header.uncleHash != types::kEmptyUncleHash)
            return Error("invalid uncle hash: no uncles after the merge");
    }
    return {};
}

Status verifyHeader(const types::ChainConfig& config, const types::Header& header,
                    const types::Header& parent) {
    // The checks run in order and the first failure is returned, so a header with several faults
    // reports only the earliest one.
    if (header.extra.size() > kMaximumExtraDataSize)
        return Error("extra-data too long: " + std::to_string(header.extra.size()) + " > " +
                     std::to_string(kMaximumExtraDataSize));
    // Equal and older timestamps are told apart with separate messages, and either one rejects the
    // header.
    if (header.time == parent.time) return Error(std::string(kErrTimestampEqualsParent));
    if (header.time < parent.time) return Error(std::string(kErrTimestampOlderThanParent));

    // The expected difficulty depends on the header's own time as well as the parent, so it is
    // computed here and not taken from the parent.
    const uint256 want = calcDifficulty(config, header.time, parent);
    if (header.difficulty != want)
        return Error("invalid difficulty: have " + header.difficulty.toString() + ", want " +
                     want.toString());

    if (header.gasLimit > kMaxGasLimit)
        return Error("invalid gasLimit: have " + std::to_string(header.gasLimit) + ", max " +
                     std::to_string(kMaxGasLimit));
    if (header.gasUsed > header.gasLimit)
        return Error("invalid gasUsed: have " + std::to_string(header.gasUsed) + ", gasLimit " +
                     std::to_string(header.gasLimit));
    // The limit may move by less than 1/1024 of the parent's per block (the parent's doubled at
    // the London block).
    const uint64_t parentLimit = parentGasLimitFor(config, parent);
    // Takes the absolute difference in the direction that cannot underflow an unsigned value.
    const uint64_t diff = header.gasLimit > parentLimit ? header.gasLimit - parentLimit
                                                        : parentLimit - header.gasLimit;
    const uint64_t bound = parentLimit / kGasLimitBoundDivisor;
    // The bound is exclusive. With the 1/1024 rule and a parent limit of 8,000,000, bound = 7812,
    // so a change of 7811 passes and 7812 fails. Limits below kMinGasLimit also fail.
    if (diff >= bound || header.gasLimit < kMinGasLimit)
        return Error("invalid gas limit: have " + std::to_string(header.gasLimit) + ", want " +
                     std::to_string(parentLimit) + " += " + std::to_string(bound));
    if (Status s = verifyForkFields(config, header, parent); !s) return s;

    // Checking UINT64_MAX first stops parent.number + 1 from wrapping to 0, which would otherwise
    // accept a header numbered 0.
    if (parent.number == UINT64_MAX || header.number != parent.number + 1)
        return Error(std::string(kErrInvalidNumber));

    // The DAO rule runs last, so its Status is the result whenever every earlier check has passed.
    return verifyDAOHeaderExtraData(config, header);
}

}  // namespace ethlib::core
