/*
 * Builds the KeyError for each KeyErrc. The fixed outcomes take their text from the header's
 * constants and carry no address or matches. errAmbiguous instead joins the matching accounts' URL
 * texts into its message and keeps both the address and the matches for the caller.
 */
#include "ethlib/accounts/account.hpp"

namespace ethlib::accounts {

KeyError errDecrypt() {
    return KeyError{KeyErrc::Decrypt, std::string(kErrDecrypt), {}, {}};
}

KeyError errNoMatch() {
    return KeyError{KeyErrc::NoMatch, std::string(kErrNoMatch), {}, {}};
}

KeyError errLocked() {
    return KeyError{KeyErrc::Locked, std::string(kErrLocked), {}, {}};
}

KeyError errOther(std::string message) {
    return KeyError{KeyErrc::Other, std::move(message), {}, {}};
}

KeyError errAmbiguous(const Address& address, std::vector<Account> matches) {
    std::string text = "multiple keys match address (";
    for (size_t i = 0; i < matches.size(); ++i) {
        // With two matches whose URLs read a and b, the message becomes "multiple keys match
        // address (a, b)".
        if (i > 0) text += ", ";
        text += matches[i].url.text();
    }
    text += ")";
    return KeyError{KeyErrc::Ambiguous, std::move(text), address, std::move(matches)};
}

}  // namespace ethlib::accounts
