/*
 * Turns world states into JSON for the debug namespace. dumpState walks the state trie at a root,
 * decodes each account, loads its code and walks its storage trie, naming every key through
 * keyName. The callbacks can only stop a walk by returning false, so each keeps its first error in
 * `failure`, and that error is returned once the walk has stopped. dumpPendingState and
 * storageRangeAt rebuild a state on a private copy: they open the parent's state over an
 * OverlayStore that wraps the chain's key-value store, replay transactions with applyTransaction
 * and commit. They then read the new root back through that same overlay-backed database, because
 * its nodes exist nowhere else.
 */
#include "ethlib/api/state_dump.hpp"

#include "ethlib/api/overlay_store.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/core/state_transition.hpp"
#include "ethlib/state/account.hpp"
#include "ethlib/trie/trie.hpp"

namespace ethlib::api {

namespace {

// The preimage of a hashed trie key, or the key itself.
std::string keyName(state::StateDatabase& db, BytesView hashedKey) {
    // Only a 32-byte key can be a Keccak hash with a recorded preimage; keys of any other length
    // go straight to hex.
    if (hashedKey.size() == 32) {
        auto pre = db.preimage(Hash::fromView(hashedKey));
        // Both the lookup and the preimage must be present; a failed lookup is not reported, and
        // the key then shows as its hash.
        if (pre && *pre) return toHex(**pre, false);
    }
    return toHex(hashedKey, false);
}

}  // namespace

Result<json> dumpState(state::StateDatabase& db, const Hash& root) {
    auto stateTrie = trie::Trie::open(db.nodeStore(), root);
    if (!stateTrie) return stateTrie.error();
    json accounts = json::object();
    // Checked before `walked`, so the callback's own error is what the caller sees rather than the
    // status of the stopped walk.
    std::optional<Error> failure;
    Status walked = stateTrie->forEach([&](BytesView key, BytesView value) {
        auto acc = state::Account::decode(value);
        if (!acc) {
            failure = acc.error();
            return false;
        }
        json a = json::object();
        // The balance is written in decimal; every other number and hash is hex without prefix.
        a["balance"] = acc->balance.toString();
        a["nonce"] = acc->nonce;
        a["root"] = toHex(acc->storageRoot.view(), false);
        a["codeHash"] = toHex(acc->codeHash.view(), false);
        // The code is looked up by its hash, and a failed lookup ends the whole dump instead of
        // skipping the account.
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
            // Each stored value must be one RLP string whose payload is the value with its leading
            // zero bytes removed; a list or bad encoding stops the dump.
            auto item = rlp::decodeExact(enc);
            if (!item || item->isList) {
                failure = Error("malformed storage value");
                return false;
            }
            storage[keyName(db, slot)] = toHex(item->payload, false);
            return true;
        });
        // A failed storage walk is copied into `failure` and the outer walk stops too, so no
        // partial account is written.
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

Result<json> dumpPendingState(const Backend& backend) {
    auto pending = backend.pending();
    if (!pending) return pending.error();
    const types::Block& block = pending->block;
    auto parent = backend.headerByHash(block.parentHash());
    if (!parent) return Error("parent of the pending block not found");

    std::shared_ptr<state::StateDatabase> chainDb = backend.stateDatabase();
    // The aliasing constructor shares ownership of `chainDb` while pointing at its store, so the
    // store lives as long as the overlay does.
    auto overlay = std::make_shared<OverlayStore>(
        std::shared_ptr<const db::KeyValueStore>(chainDb, &chainDb->store()));
    // A fresh StateDatabase over the overlay, so that the commit below writes only into the
    // overlay.
    auto db = std::make_shared<state::StateDatabase>(overlay);
    auto st = state::WorldState::open(db, parent->stateRoot);
    if (!st) return st.error();
    state::WorldState& s = **st;
    const types::ChainConfig& config = backend.chainConfig();
    const core::BlockContext ctx =
        core::blockContextOf(block.header(), backend.ancestorHashes(*parent));
    // One gas pool and one `used` counter are carried through the loop, so each transaction is
    // applied after the gas of the earlier ones.
    core::GasPool gp(block.header().gasLimit);
    uint64_t used = 0;
    const Hash hash = block.hash();
    for (size_t i = 0; i < block.transactions().size(); ++i) {
        const types::Transaction& tx = block.transactions()[i];
        s.prepare(tx.hash(), hash, i);
        auto r = core::applyTransaction(config, ctx, gp, s, tx, used);
        // Any transaction that fails to apply aborts the dump, and the message names its hash.
        if (!r) return Error("transaction " + tx.hash().hex() + " failed: " + r.error().text());
    }
    // Whether EIP-158 is active at the pending block's number decides how the commit treats empty
    // accounts.
    auto root = s.commit(config.isEIP158(block.number()));
    if (!root) return root.error();
    // The dump reads from `db`, not from the chain database, because the committed root's nodes
    // are only in the overlay.
    return dumpState(*db, *root);
}

Result<json> storageRangeAt(const Backend& backend, const Hash& blockHash, uint64_t txIndex,
                            const Address& contract, BytesView keyStart, uint64_t maxResult) {
    auto block = backend.blockByHash(blockHash);
    if (!block) return Error("block " + blockHash.hex() + " not found");
    // An index equal to the transaction count is allowed and runs every transaction: a block of 3
    // accepts 0 to 3, and 3 gives the state at the block's end.
    if (txIndex > block->transactions().size())
        return Error("transaction index " + std::to_string(txIndex) + " out of range");
    auto parent = backend.headerByHash(block->parentHash());
    if (!parent) return Error("parent of block " + blockHash.hex() + " not found");

    // The parent's state over an overlay: the transactions' changes never reach the chain's store.
    std::shared_ptr<state::StateDatabase> chainDb = backend.stateDatabase();
    auto overlay = std::make_shared<OverlayStore>(
        std::shared_ptr<const db::KeyValueStore>(chainDb, &chainDb->store()));
    auto db = std::make_shared<state::StateDatabase>(overlay);
    auto st = state::WorldState::open(db, parent->stateRoot);
    if (!st) return st.error();
    state::WorldState& s = **st;

    const types::ChainConfig& config = backend.chainConfig();
    const types::Header& header = block->header();
    const core::BlockContext ctx = core::blockContextOf(header, backend.ancestorHashes(*parent));
    core::GasPool gp(header.gasLimit);
    uint64_t used = 0;
    // Only the first `txIndex` transactions run; 0 leaves the parent's state as it is.
    for (uint64_t i = 0; i < txIndex; ++i) {
        const types::Transaction& tx = block->transactions()[i];
        s.prepare(tx.hash(), blockHash, i);
        auto r = core::applyTransaction(config, ctx, gp, s, tx, used);
        if (!r) return Error("transaction " + tx.hash().hex() + " failed: " + r.error().text());
    }
    auto root = s.commit(config.isEIP158(header.number));
    if (!root) return root.error();

    auto stateTrie = trie::Trie::open(db->nodeStore(), *root);
    if (!stateTrie) return stateTrie.error();
    // The state trie is keyed by the Keccak-256 hash of the address.
    auto accountRlp = stateTrie->get(keccak256(contract.view()));
    if (!accountRlp) return accountRlp.error();
    // A successful lookup with no value means the account is absent, which is reported apart from
    // lookup errors.
    if (!*accountRlp) return Error("account " + contract.hex() + " doesn't exist");
    auto account = state::Account::decode(**accountRlp);
    if (!account) return account.error();
    auto storageTrie = trie::Trie::open(db->nodeStore(), account->storageRoot);
    if (!storageTrie) return storageTrie.error();

    json storage = json::object();
    json nextKey = nullptr;
    std::optional<Error> failure;
    uint64_t taken = 0;
    // The walk starts at `keyStart`, and the callback stops it one key past the limit.
    Status walked = storageTrie->forEach(
        [&](BytesView key, BytesView enc) {
            // The key after the last one taken becomes nextKey. With maxResult 2 and 5 slots, keys
            // 1 and 2 are returned and key 3 is nextKey. If the trie ends first, nextKey stays
            // null, and maxResult 0 returns no slots with the first key as nextKey.
            if (taken == maxResult) {
                nextKey = hexData(key);
                return false;
            }
            auto item = rlp::decodeExact(enc);
            // A payload longer than 32 bytes cannot be a storage word.
            if (!item || item->isList || item->payload.size() > 32) {
                failure = Error("malformed storage value");
                return false;
            }
            json slot = nullptr;
            // The slot's preimage is given when recorded; otherwise "key" stays null.
            if (key.size() == 32) {
                auto pre = db->preimage(Hash::fromView(key));
                if (pre && *pre) slot = hexData(**pre);
            }
            storage[hexData(key)] =
                json{{"key", slot}, {"value", uint256::fromBytes(item->payload).toHash().hex()}};
            ++taken;
            return true;
        },
        keyStart);
    if (failure) return *failure;
    if (!walked) return walked.error();
    return json{{"storage", std::move(storage)}, {"nextKey", nextKey}};
}

}  // namespace ethlib::api
