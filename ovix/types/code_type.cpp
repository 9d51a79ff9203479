/*
 * Turns a result code into text for logs and errors. Each enumerator listed in the switch maps to
 * its exact schema identifier. Any other value, whether a schema value the switch leaves out or an
 * int32 outside the enumeration, falls through to its decimal number, so every code that can
 * arrive on the wire yields some string.
 */
#include "ovix/types/code_type.hpp"

namespace brivane::ovix {

// Takes no lock and keeps no state, so any thread may call it with any value.
std::string CodeTypeString(CodeType code) {
    switch (code) {
        case ::types::OK:
            return "OK";
        case ::types::InternalError:
            return "InternalError";
        case ::types::EncodingError:
            return "EncodingError";
        case ::types::BadNonce:
            return "BadNonce";
        case ::types::Unauthorized:
            return "Unauthorized";
        case ::types::InsufficientFunds:
            return "InsufficientFunds";
        case ::types::UnknownRequest:
            return "UnknownRequest";
        case ::types::BaseDuplicateAddress:
            return "BaseDuplicateAddress";
        case ::types::BaseEncodingError:
            return "BaseEncodingError";
        case ::types::BaseInsufficientFees:
            return "BaseInsufficientFees";
        case ::types::BaseInsufficientFunds:
            return "BaseInsufficientFunds";
        case ::types::BaseInsufficientGasPrice:
            return "BaseInsufficientGasPrice";
        case ::types::BaseInvalidInput:
            return "BaseInvalidInput";
        case ::types::BaseInvalidOutput:
            return "BaseInvalidOutput";
        case ::types::BaseInvalidPubKey:
            return "BaseInvalidPubKey";
        case ::types::BaseInvalidSequence:
            return "BaseInvalidSequence";
        case ::types::BaseInvalidSignature:
            return "BaseInvalidSignature";
        case ::types::BaseUnknownAddress:
            return "BaseUnknownAddress";
        case ::types::BaseUnknownPubKey:
            return "BaseUnknownPubKey";
        case ::types::BaseUnknownPlugin:
            return "BaseUnknownPlugin";
        case ::types::GovUnknownEntity:
            return "GovUnknownEntity";
        case ::types::GovUnknownGroup:
            return "GovUnknownGroup";
        case ::types::GovUnknownProposal:
            return "GovUnknownProposal";
        case ::types::GovDuplicateGroup:
            return "GovDuplicateGroup";
        case ::types::GovDuplicateMember:
            return "GovDuplicateMember";
        case ::types::GovDuplicateProposal:
            return "GovDuplicateProposal";
        case ::types::GovDuplicateVote:
            return "GovDuplicateVote";
        case ::types::GovInvalidMember:
            return "GovInvalidMember";
        case ::types::GovInvalidVote:
            return "GovInvalidVote";
        case ::types::GovInvalidVotingPower:
            return "GovInvalidVotingPower";
        // Every value without a case arrives here, whether or not the schema defines it.
        default:
            break;
    }
    // The cast prints the raw signed wire value, so an unnamed value n gives its plain decimal
    // digits and a negative one keeps its minus sign.
    return std::to_string(static_cast<int32_t>(code));
}

}  // namespace brivane::ovix
