// Key files as found in a key store directory: the address read without decrypting, and the key
// decrypted with a fixed passphrase. The harness lowers the work factors of the key derivation
// first (to what a test key file uses), so that each input runs in milliseconds; the parsing and
// checks around the derivation see the file otherwise unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ethlib/accounts/key_file.hpp"

namespace {

void lowerWork(nlohmann::json& file) {
    if (!file.is_object()) return;
    for (const char* crypto : {"crypto", "Crypto"}) {
        auto c = file.find(crypto);
        if (c == file.end() || !c->is_object()) continue;
        auto params = c->find("kdfparams");
        if (params == c->end() || !params->is_object()) continue;
        for (auto [name, most] : {std::pair<const char*, uint64_t>{"n", 1024}, {"r", 8}, {"p", 2},
                                  {"c", 1024}, {"dklen", 4096}}) {
            auto v = params->find(name);
            if (v != params->end() && v->is_number_unsigned() && v->get<uint64_t>() > most)
                *v = most;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)ethlib::accounts::keyFileAddress(text);
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded()) {
        (void)ethlib::accounts::decryptKey(text, "fuzz");
        return 0;
    }
    lowerWork(file);
    (void)ethlib::accounts::decryptKey(
        file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "fuzz");
    return 0;
}
