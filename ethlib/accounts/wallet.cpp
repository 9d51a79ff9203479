/*
 * Renders a derivation path as text starting from "m", writing each hardened index as its offset
 * from kHardened followed by an apostrophe.
 */
#include "ethlib/accounts/wallet.hpp"

namespace ethlib::accounts {

std::string derivationPathText(const DerivationPath& path) {
    std::string out = "m";
    for (uint32_t i : path) {
        out += "/";
        if (i >= kHardened)
            out += std::to_string(i - kHardened) + "'";
        else
            out += std::to_string(i);
    }
    return out;
}

}  // namespace ethlib::accounts
