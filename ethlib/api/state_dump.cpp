#include "ethlib/api/state_dump.hpp"

#include "ethlib/base/hex.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/state/account.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::api {

namespace {

// The preimage of a hashed trie key, or the key itself.
std::string keyName(state::StateDatabase& db, BytesView hashedKey) {
    if (hashedKey.size() == 32) {
        auto pre = db.preimage(Hash::fromView(hashedKey));
        if (pre && *pre) return toHex(**pre, false);
    }
    return toHex(hashedKey, false);
}

}  // namespace

Result<json> dumpState(state::StateDatabase& db, const Hash& root) {
    auto stateTrie = trie::Trie::open(db.nodeStore(), root);
    if (!stateTrie) return stateTrie.error();
    json accounts = json::object();
    std::optional<Error> failure;
    Status walked = stateTrie->forEach([&](BytesView key, BytesView value) {
        auto acc = state::Account::decode(value);
        if (!acc) {
            failure = acc.error();
            return false;
        }
        json a = json::object();
        a["balance"] = acc->balance.toString();
        a["nonce"] = acc->nonce;
        a["root"] = toHex(acc->storageRoot.view(), false);
        a["codeHash"] = toHex(acc->codeHash.view(), false);
        auto code = db.code(acc->codeHash);
        if (!code) {
            failure = code.error();
            return false;
        }
        a["code"] = toHex(**code, false);
        json storage = json::object();
        auto storageTrie = trie::Trie::open(db.nodeStore(), acc->storageRoot);
        if (!storageTrie) {
            failure = storageTrie.error();
            return false;
        }
        Status st = storageTrie->forEach([&](BytesView slot, BytesView enc) {
            auto item = rlp::decodeExact(enc);
            if (!item || item->isList) {
                failure = Error("malformed storage value");
                return false;
            }
            storage[keyName(db, slot)] = toHex(item->payload, false);
            return true;
        });
        if (!st) {
            failure = st.error();
            return false;
        }
        a["storage"] = std::move(storage);
        accounts[keyName(db, key)] = std::move(a);
        return true;
    });
    if (failure) return *failure;
    if (!walked) return walked.error();
    return json{{"root", toHex(root.view(), false)}, {"accounts", std::move(accounts)}};
}

}  // namespace ethlib::api
