/*
 * Converts an Account to and from its state-trie form, an RLP list of nonce, balance, storage root
 * and code hash, with encode and decode handling the fields in the same order.
 */
#include "ethlib/state/account.hpp"

#include "ethlib/base/rlp.hpp"

namespace ethlib::state {

void Account::encode(Bytes& out) const {
    // The mark from beginList goes to endList after the four fields are appended, so the list
    // wraps exactly these items.
    size_t mark = rlp::beginList(out);
    rlp::appendUint(out, nonce);
    rlp::appendUint(out, balance);
    rlp::appendBytes(out, storageRoot.view());
    rlp::appendBytes(out, codeHash.view());
    rlp::endList(out, mark);
}

Result<Account> Account::decode(BytesView data) {
    // Any error from decodeExact passes up unchanged, with no field prefix.
    auto item = rlp::decodeExact(data);
    if (!item) return item.error();
    if (!item->isList) return Error("account: expected an RLP list");
    rlp::ListReader r(item->payload);
    Account a;
    auto nonce = r.nextUint64();
    // Each field error is prefixed with the field's name, so a failure says which of the four
    // items was bad.
    if (!nonce) return Error("account nonce: " + nonce.error().text());
    a.nonce = *nonce;
    auto balance = r.nextUint256();
    if (!balance) return Error("account balance: " + balance.error().text());
    a.balance = *balance;
    auto root = r.nextHash();
    if (!root) return Error("account storage root: " + root.error().text());
    a.storageRoot = *root;
    auto code = r.nextHash();
    if (!code) return Error("account code hash: " + code.error().text());
    a.codeHash = *code;
    // The reader's finish status decides whether the list is accepted; its error is returned as
    // is.
    if (auto st = r.finish(); !st) return st.error();
    return a;
}

}  // namespace ethlib::state
