/*
 * Implements WorldState: a per-address cache of StateObjects loaded lazily from the state trie,
 * plus a journal that Undo replays newest first to restore snapshots. Every write goes through
 * findOrCreate and journals the old value before changing it. At the end of a transaction,
 * finalise turns the journal's dirty counts into pending_, marking suicided and, optionally, empty
 * accounts as deleted. updateTries then flushes dirty slots and accounts into the tries, and
 * commit writes trie nodes, new code and preimages in one batch. Reads record the first store or
 * decode error in dbError_ and return zero values; commit reports that error.
 */
#include "ethlib/state/world_state.hpp"

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/trie/secure_trie.hpp"

namespace ethlib::state {

namespace {

// All twenty bytes are zero except the last, which is 3; touch() treats this address specially.
const Address kRipemdAddress = [] {
    Address a;
    a.bytes[19] = 3;
    return a;
}();

// Returned for absent accounts, new objects and failed code loads, so these callers get an empty
// buffer rather than null.
const std::shared_ptr<const Bytes>& noCode() {
    static const auto kNoCode = std::make_shared<const Bytes>();
    return kNoCode;
}

}  // namespace

// Undoes one journal entry. Entries are undone newest first, so the object an entry names is the
// one that was cached when the change was made.
struct Undo {
    WorldState& s;

    // Uses at(), so an address with no cache entry throws instead of being inserted.
    StateObject& object(const Address& a) { return *s.objects_.at(a); }

    // Erasing the entry entirely means the next find reads the account from the trie again.
    void operator()(change::CreateObject& c) { s.objects_.erase(c.address); }
    // Puts back the replaced object with its storage cache and flags as they were.
    void operator()(change::ResetObject& c) { s.objects_[c.address] = std::move(c.previous); }
    void operator()(change::Suicide& c) {
        StateObject& o = object(c.address);
        o.suicided = c.previousSuicided;
        o.data.balance = c.previousBalance;
    }
    void operator()(change::Balance& c) { object(c.address).data.balance = c.previous; }
    void operator()(change::Nonce& c) { object(c.address).data.nonce = c.previous; }
    void operator()(change::Storage& c) {
        StateObject& o = object(c.address);
        StorageSlot& slot = o.storage[c.key];
        slot.value = c.previous;
        // Stays dirty: flushing the previous value again is harmless.
        if (!slot.dirty) {
            slot.dirty = true;
            o.dirtyKeys.push_back(c.key);
        }
    }
    // The previous pointer may be null when the code had not been loaded yet, in which case a
    // later read loads it again.
    void operator()(change::Code& c) {
        StateObject& o = object(c.address);
        o.code = std::move(c.previousCode);
        o.data.codeHash = c.previousHash;
        o.codeDirty = c.previousDirty;
    }
    // A touch changes no value; its only effect was the dirty count, which Journal::revert takes
    // back.
    void operator()(change::Touch&) {}
    void operator()(change::Refund& c) { s.refund_ = c.previous; }
    // Logs are appended in journal order, so the newest log belongs to this entry; the
    // transaction's count drops, and its map entry goes when the count reaches zero.
    void operator()(change::AddLog& c) {
        s.logs_.pop_back();
        auto it = s.txLogs_.find(c.txHash);
        if (it != s.txLogs_.end() && --it->second.second == 0) s.txLogs_.erase(it);
    }
    void operator()(change::AddPreimage& c) { s.preimages_.erase(c.hash); }
    // Only the first access is journaled, so undoing it makes the account cold again.
    void operator()(change::AccessAccount& c) { s.accessedAccounts_.erase(c.address); }
    void operator()(change::AccessSlot& c) { s.accessedSlots_.erase({c.address, c.key}); }
    // Zero is kept as absence, as in setTransientStorage, so restoring zero erases the key.
    void operator()(change::TransientStorage& c) {
        if (c.previous)
            s.transient_[{c.address, c.key}] = c.previous;
        else
            s.transient_.erase({c.address, c.key});
    }
};

const Address* dirtiedAccount(const JournalEntry& e) {
    // Every type not listed has an address field that the generic branch returns; a new change
    // type without one fails to compile here.
    return std::visit(
        [](const auto& c) -> const Address* {
            using T = std::decay_t<decltype(c)>;
            // Access marks and transient storage touch no account (EIP-161 must not see them).
            if constexpr (std::is_same_v<T, change::Refund> || std::is_same_v<T, change::AddLog> ||
                          std::is_same_v<T, change::AddPreimage> ||
                          std::is_same_v<T, change::AccessAccount> ||
                          std::is_same_v<T, change::AccessSlot> ||
                          std::is_same_v<T, change::TransientStorage>) {
                return nullptr;
            } else {
                return &c.address;
            }
        },
        e);
}

// Copies field by field, including the cached address hash, so the clone does not hash the address
// again.
std::unique_ptr<StateObject> StateObject::clone() const {
    auto o = std::make_unique<StateObject>(address, data);
    o->code = code;
    o->codeDirty = codeDirty;
    o->suicided = suicided;
    o->deleted = deleted;
    o->storage = storage;
    o->dirtyKeys = dirtyKeys;
    o->storageUncommitted = storageUncommitted;
    o->storageTrie = storageTrie;
    o->addressHash_ = addressHash_;
    o->hasAddressHash_ = hasAddressHash_;
    return o;
}

// ---------------------------------------------------------------- life cycle

WorldState::WorldState(std::shared_ptr<StateDatabase> db, trie::Trie trie)
    : db_(std::move(db)), trie_(std::move(trie)) {}

WorldState::~WorldState() = default;

Result<std::unique_ptr<WorldState>> WorldState::open(std::shared_ptr<StateDatabase> db,
                                                     const Hash& root) {
    // A failed trie open is returned as the error, and no state is built.
    auto t = trie::Trie::open(db->nodeStore(), root);
    if (!t) return t.error();
    return std::unique_ptr<WorldState>(new WorldState(std::move(db), std::move(*t)));
}

std::unique_ptr<WorldState> WorldState::copy() const {
    // Both states share the database and start from the same trie; objects are cloned, so later
    // writes to one do not show in the other.
    std::unique_ptr<WorldState> s(new WorldState(db_, trie_));
    s->objects_.reserve(objects_.size());
    for (const auto& [a, o] : objects_) s->objects_.emplace(a, o ? o->clone() : nullptr);
    s->pending_ = pending_;
    s->pathPreimages_ = pathPreimages_;
    // Only the dirty counts are carried over, not the journal entries: the copy cannot revert to
    // earlier snapshots, but its finalise still sees every touched account. Access marks,
    // transient storage, originals and created_ are not copied.
    s->journal_.setDirties(journal_.dirties());
    s->refund_ = refund_;
    s->txHash_ = txHash_;
    s->blockHash_ = blockHash_;
    s->txIndex_ = txIndex_;
    s->logs_ = logs_;
    s->txLogs_ = txLogs_;
    s->preimages_ = preimages_;
    s->dbError_ = dbError_;
    s->stickyRipemdTouch_ = stickyRipemdTouch_;
    return s;
}

void WorldState::recordError(const Error& e) {
    // Keeps only the first error, so commit reports the earliest failure.
    if (!dbError_) dbError_ = e;
}

// ---------------------------------------------------------------- objects

StateObject* WorldState::find(const Address& a) {
    auto it = objects_.find(a);
    if (it != objects_.end()) {
        StateObject* o = it->second.get();
        // A cached null means the trie is known not to hold the account. A deleted object also
        // reads as absent but stays cached for updateTries.
        return o && !o->deleted ? o : nullptr;
    }
    const Hash path = keccak256(a.view());
    auto value = trie_.get(path.view());
    // A failed trie read is recorded and treated as absent, but nothing is cached, so a later call
    // tries again.
    if (!value) {
        recordError(value.error());
        return nullptr;
    }
    if (!*value) {
        // Absence is cached as a null entry, so repeated lookups of a missing account skip the
        // trie.
        objects_.emplace(a, nullptr);
        return nullptr;
    }
    auto account = Account::decode(**value);
    // A bad encoding is recorded with the address and, like a read failure, is not cached.
    if (!account) {
        recordError(Error("account " + a.hex() + ": " + account.error().text()));
        return nullptr;
    }
    auto obj = std::make_unique<StateObject>(a, *account);
    // The path already hashed for the lookup is kept, so updateTries can reuse it.
    obj->setAddressHash(path);
    StateObject* p = obj.get();
    objects_.emplace(a, std::move(obj));
    return p;
}

StateObject* WorldState::findOrCreate(const Address& a) {
    if (StateObject* o = find(a)) return o;
    return createObject(a);
}

StateObject* WorldState::createObject(const Address& a) {
    find(a);  // loads a stored account, so that a revert brings it back
    auto obj = std::make_unique<StateObject>(a);
    // New objects start with loaded empty code, so loadCode never asks the database for them.
    obj->code = noCode();
    StateObject* p = obj.get();
    // After find, the map holds a live or deleted object, a null placeholder, or no entry if the
    // trie read failed.
    auto it = objects_.find(a);
    // A real object is kept in a ResetObject entry so a revert restores it. A placeholder or a
    // missing entry gets CreateObject, whose undo erases the entry so find looks again.
    if (it != objects_.end() && it->second) {
        if (it->second->hasAddressHash()) obj->setAddressHash(it->second->addressHash());
        journal_.append(change::ResetObject{a, std::move(it->second)});
        it->second = std::move(obj);
    } else {
        journal_.append(change::CreateObject{a});
        objects_[a] = std::move(obj);
    }
    return p;
}

// Loads code at most once per object. On failure the error is recorded and obj.code stays null, so
// a later call tries again.
const std::shared_ptr<const Bytes>& WorldState::loadCode(StateObject& obj) {
    if (!obj.code) {
        auto c = db_->code(obj.data.codeHash);
        if (!c) {
            recordError(Error("code of " + obj.address.hex() + ": " + c.error().text()));
            return noCode();
        }
        obj.code = std::move(*c);
    }
    return obj.code;
}

trie::Trie* WorldState::storageTrie(StateObject& obj) {
    // Nodes load on demand: a missing node shows up as an error of the read that needs it.
    if (!obj.storageTrie) obj.storageTrie.emplace(db_->nodeStore(), obj.data.storageRoot);
    return &*obj.storageTrie;
}

void WorldState::touch(StateObject& obj) {
    // The entry carries no value; it only puts the address among the journal's dirties, which
    // finalise reads.
    journal_.append(change::Touch{obj.address});
    // The main network's history fixed one exception: a touch of the RIPEMD-160 precompile (0x03)
    // survives the revert of its frame. In block 2675119 an out-of-gas call to it made the clients
    // of the day delete that empty account although the call was undone. (The rule sets before
    // Constantinople apply it in the EVM host, to out-of-gas precompile calls only.)
    if (stickyRipemdTouch_ && obj.address == kRipemdAddress) journal_.markDirty(obj.address);
}

// The old balance is journaled before it is overwritten; all three balance writers end here.
void WorldState::setBalanceOf(StateObject& obj, const uint256& amount) {
    journal_.append(change::Balance{obj.address, obj.data.balance});
    obj.data.balance = amount;
}

// ---------------------------------------------------------------- reads

bool WorldState::exist(const Address& a) {
    // Deleted accounts count as non-existent because find hides them.
    return find(a) != nullptr;
}

bool WorldState::empty(const Address& a) {
    const StateObject* o = find(a);
    return !o || o->empty();
}

uint256 WorldState::balance(const Address& a) {
    const StateObject* o = find(a);
    return o ? o->data.balance : uint256{};
}

uint64_t WorldState::nonce(const Address& a) {
    const StateObject* o = find(a);
    return o ? o->data.nonce : 0;
}

// A missing account yields a default Hash rather than kEmptyCodeHash, so callers can tell an
// absent account from one without code.
Hash WorldState::codeHash(const Address& a) {
    const StateObject* o = find(a);
    return o ? o->data.codeHash : Hash{};
}

std::shared_ptr<const Bytes> WorldState::code(const Address& a) {
    StateObject* o = find(a);
    return o ? loadCode(*o) : noCode();
}

size_t WorldState::codeSize(const Address& a) {
    StateObject* o = find(a);
    return o ? loadCode(*o)->size() : 0;
}

// Looks in the object's slot cache, then in its storage trie; a slot the trie lacks reads as zero,
// and the result is cached as a clean slot.
uint256 WorldState::storage(const Address& a, const uint256& key) {
    StateObject* o = find(a);
    if (!o) return {};
    auto it = o->storage.find(key);
    if (it != o->storage.end()) return it->second.value;
    uint256 value;
    // With the empty root and no opened trie the account has no stored slots, so the trie is not
    // opened and the value stays zero.
    if (o->storageTrie || o->data.storageRoot != kEmptyRoot) {
        if (trie::Trie* t = storageTrie(*o)) {
            const Hash path = keccak256(key.toHash().view());
            auto v = t->get(path.view());
            // A read error returns zero without caching, so the slot is read again next time.
            if (!v) {
                recordError(v.error());
                return {};
            }
            if (*v) {
                // Slot values are stored as an RLP byte string of at most 32 bytes; a list or a
                // longer payload is recorded as corrupt.
                auto item = rlp::decodeExact(**v);
                if (!item || item->isList || item->payload.size() > 32) {
                    recordError(Error("storage of " + a.hex() + ": bad slot value"));
                    return {};
                }
                value = uint256::fromBytes(item->payload);
            }
        } else {
            return {};
        }
    }
    o->storage.emplace(key, StorageSlot{value, false});
    return value;
}

// Checks only the stored root, so slots written since the last updateTries do not count here.
bool WorldState::hasStorage(const Address& a) {
    const StateObject* o = find(a);
    return o && o->data.storageRoot != kEmptyRoot;
}

bool WorldState::hasSuicided(const Address& a) {
    const StateObject* o = find(a);
    return o && o->suicided;
}

// The order follows the unordered map and is unspecified.
std::vector<Address> WorldState::cachedAccounts() const {
    std::vector<Address> out;
    for (const auto& [a, o] : objects_)
        if (o && !o->deleted) out.push_back(a);
    return out;
}

// ---------------------------------------------------------------- writes

void WorldState::addBalance(const Address& a, const uint256& amount) {
    // findOrCreate runs even for a zero amount. For example, addBalance(x, 0) on an absent x
    // journals a CreateObject and then a Touch, so finalise can delete x again.
    StateObject* o = findOrCreate(a);
    if (!amount) {
        // EIP-161: a zero credit still touches an empty account, so it can be cleared.
        if (o->empty()) touch(*o);
        return;
    }
    setBalanceOf(*o, o->data.balance + amount);
}

void WorldState::subBalance(const Address& a, const uint256& amount) {
    StateObject* o = findOrCreate(a);
    // A zero debit can still create the account but journals no balance change.
    if (!amount) return;
    setBalanceOf(*o, o->data.balance - amount);
}

void WorldState::setBalance(const Address& a, const uint256& amount) {
    setBalanceOf(*findOrCreate(a), amount);
}

void WorldState::setNonce(const Address& a, uint64_t nonce) {
    StateObject* o = findOrCreate(a);
    journal_.append(change::Nonce{a, o->data.nonce});
    o->data.nonce = nonce;
}

void WorldState::setCode(const Address& a, Bytes code) {
    StateObject* o = findOrCreate(a);
    // The pointer, the hash and the dirty flag are journaled together so an undo restores all
    // three. The code is hashed before its bytes are moved.
    journal_.append(change::Code{a, o->code, o->data.codeHash, o->codeDirty});
    o->data.codeHash = keccak256(code);
    o->code = std::make_shared<const Bytes>(std::move(code));
    o->codeDirty = true;
}

void WorldState::setStorage(const Address& a, const uint256& key, const uint256& value) {
    // Reads the current value first, going to the trie if needed. try_emplace keeps only the first
    // value seen in this transaction: with slot 5 then writes of 7 and 9, originals_ keeps 5 while
    // the journal records 5 and then 7.
    const uint256 previous = storage(a, key);
    originals_.try_emplace({a, key}, previous);
    // storage() only reads, so the object may still need to be created here.
    StateObject* o = findOrCreate(a);
    journal_.append(change::Storage{a, key, previous});
    StorageSlot& slot = o->storage[key];
    slot.value = value;
    // slot.dirty guards the push until updateTries clears it, so each key appears once in
    // dirtyKeys, in the order of its first write.
    if (!slot.dirty) {
        slot.dirty = true;
        o->dirtyKeys.push_back(key);
    }
}

void WorldState::createAccount(const Address& a) {
    // The balance is read before createObject replaces the object, because the replacement starts
    // at zero.
    const StateObject* previous = find(a);
    const uint256 carried = previous ? previous->data.balance : uint256{};
    StateObject* o = createObject(a);
    o->data.balance = carried;  // the new object takes the balance over; no separate change
}

bool WorldState::suicide(const Address& a) {
    // An absent account cannot self-destruct and reports false; the actual deletion waits for
    // finalise.
    StateObject* o = find(a);
    if (!o) return false;
    journal_.append(change::Suicide{a, o->suicided, o->data.balance});
    o->suicided = true;
    o->data.balance = 0;
    return true;
}

void WorldState::revertToSnapshot(size_t id) {
    // The id is a journal size. Entries past it are undone newest first; an id at or above the
    // current size does nothing.
    journal_.revert(id, [this](JournalEntry& e) { std::visit(Undo{*this}, e); });
}

void WorldState::addRefund(uint64_t gas) {
    journal_.append(change::Refund{refund_});
    refund_ += gas;
}

// Call this before a transaction's addLog calls, which stamp each log with these values.
void WorldState::prepare(const Hash& txHash, const Hash& blockHash, uint64_t txIndex) {
    txHash_ = txHash;
    blockHash_ = blockHash;
    txIndex_ = txIndex;
}

void WorldState::addLog(types::Log log) {
    journal_.append(change::AddLog{txHash_});
    log.txHash = txHash_;
    log.blockHash = blockHash_;
    log.txIndex = txIndex_;
    log.index = logs_.size();
    // The first log of a transaction fixes its start index and later ones only raise its count, so
    // a transaction's logs must be contiguous. For example, with 3 logs stored, two logs from tx B
    // give B the pair {3, 2}, and logs(B) returns entries 3 and 4.
    auto [it, inserted] = txLogs_.try_emplace(txHash_, logs_.size(), 0);
    ++it->second.second;
    logs_.push_back(std::move(log));
}

std::vector<types::Log> WorldState::logs(const Hash& txHash) const {
    auto it = txLogs_.find(txHash);
    if (it == txLogs_.end()) return {};
    auto first = logs_.begin() + static_cast<ptrdiff_t>(it->second.first);
    return std::vector<types::Log>(first, first + static_cast<ptrdiff_t>(it->second.second));
}

void WorldState::addPreimage(const Hash& hash, BytesView preimage) {
    // A known preimage is neither replaced nor journaled again.
    if (preimages_.count(hash)) return;
    journal_.append(change::AddPreimage{hash});
    preimages_.emplace(hash, Bytes(preimage.begin(), preimage.end()));
}

// ---------------------------------------------------------------- transaction scope

uint256 WorldState::originalStorage(const Address& a, const uint256& key) {
    auto it = originals_.find({a, key});
    // A slot not written in this transaction has its current value as its original.
    return it != originals_.end() ? it->second : storage(a, key);
}

bool WorldState::accessAccount(const Address& a) {
    // Returns whether the account was already warm; only a first access is journaled.
    if (!accessedAccounts_.insert(a).second) return true;
    journal_.append(change::AccessAccount{a});
    return false;
}

bool WorldState::accessSlot(const Address& a, const uint256& key) {
    if (!accessedSlots_.insert({a, key}).second) return true;
    journal_.append(change::AccessSlot{a, key});
    return false;
}

bool WorldState::isAccessed(const Address& a) const {
    return accessedAccounts_.count(a) != 0;
}

bool WorldState::isAccessed(const Address& a, const uint256& key) const {
    return accessedSlots_.count({a, key}) != 0;
}

uint256 WorldState::transientStorage(const Address& a, const uint256& key) const {
    auto it = transient_.find({a, key});
    return it != transient_.end() ? it->second : uint256{};
}

void WorldState::setTransientStorage(const Address& a, const uint256& key, const uint256& value) {
    const SlotId id{a, key};
    auto it = transient_.find(id);
    const uint256 previous = it != transient_.end() ? it->second : uint256{};
    // A write that keeps the value is neither applied nor journaled. Zero is stored as absence, so
    // the map holds only nonzero values.
    if (previous == value) return;
    journal_.append(change::TransientStorage{a, key, previous});
    if (value)
        transient_[id] = value;
    else
        transient_.erase(id);
}

void WorldState::markCreated(const Address& a) {
    // Not journaled, so a revert leaves the address marked until the next beginTransaction.
    created_.insert(a);
}

bool WorldState::createdInTransaction(const Address& a) const {
    return created_.count(a) != 0;
}

void WorldState::beginTransaction() {
    accessedAccounts_.clear();
    accessedSlots_.clear();
    transient_.clear();
    originals_.clear();
    created_.clear();
}

// ---------------------------------------------------------------- roots and commit

void WorldState::finalise(bool deleteEmptyObjects) {
    // Clears transaction scope first, so originals, access marks and transient values never
    // outlive the transaction being closed.
    beginTransaction();
    for (const auto& [a, count] : journal_.dirties()) {
        auto it = objects_.find(a);
        // Only addresses with a dirty count are considered, and objects already deleted are
        // skipped.
        if (it == objects_.end() || !it->second || it->second->deleted) continue;
        StateObject& o = *it->second;
        // A suicided account is always deleted; an empty one only when deleteEmptyObjects is set.
        if (o.suicided || (deleteEmptyObjects && o.empty())) o.deleted = true;
        pending_.insert(a);
    }
    // With the journal emptied, no snapshot taken before finalise can be reverted to afterwards.
    journal_.clear();
    refund_ = 0;
}

// Flushes each pending account, writing its storage before the account record so the record
// encodes the new storage root; pending_ is emptied at the end.
void WorldState::updateTries() {
    Bytes buf;
    for (const Address& a : pending_) {
        auto it = objects_.find(a);
        if (it == objects_.end() || !it->second) continue;
        StateObject& o = *it->second;
        const Hash& path = o.addressHash();
        if (o.deleted) {
            // A deleted account is removed from the state trie, and its storage is not flushed.
            if (auto st = trie_.remove(path.view()); !st) recordError(st.error());
            continue;
        }
        if (!o.dirtyKeys.empty()) {
            if (trie::Trie* t = storageTrie(o)) {
                for (const uint256& key : o.dirtyKeys) {
                    StorageSlot& slot = o.storage[key];
                    slot.dirty = false;
                    const Hash keyBytes = key.toHash();
                    const Hash slotPath = keccak256(keyBytes.view());
                    Status st;
                    // Zero slots are removed rather than stored. A nonzero value is an RLP string
                    // of its minimal bytes: 0x0100 becomes 0x82 0x01 0x00.
                    if (!slot.value) {
                        st = t->remove(slotPath.view());
                    } else {
                        buf.clear();
                        rlp::appendBytes(buf, slot.value.toMinimalBytes());
                        st = t->update(slotPath.view(), buf);
                    }
                    if (!st) recordError(st.error());
                    // Keeps the unhashed key under its hashed path so commit can store the
                    // preimage.
                    pathPreimages_.try_emplace(slotPath, keyBytes.begin(), keyBytes.end());
                }
                o.dirtyKeys.clear();
                o.data.storageRoot = t->rootHash();
                // Tells commit that this storage trie has changes to write.
                o.storageUncommitted = true;
            }
        }
        buf.clear();
        o.data.encode(buf);
        if (auto st = trie_.update(path.view(), buf); !st) recordError(st.error());
        pathPreimages_.try_emplace(path, a.begin(), a.end());
    }
    pending_.clear();
}

// Runs the same steps as commit but writes nothing to the store.
Hash WorldState::intermediateRoot(bool deleteEmptyObjects) {
    finalise(deleteEmptyObjects);
    updateTries();
    return trie_.rootHash();
}

Result<Hash> WorldState::commit(bool deleteEmptyObjects) {
    finalise(deleteEmptyObjects);
    updateTries();
    // Any error recorded in dbError_ stops the commit before anything is queued.
    if (dbError_) return *dbError_;

    // The batch of the thread's previous commit, emptied: its memory is reused.
    thread_local db::WriteBatch batch;
    // Each thread reuses its own batch; clearAndTrim drops the previous commit's contents first.
    batch.clearAndTrim();
    for (auto& [a, o] : objects_) {
        if (!o || o->deleted) continue;
        // Storage tries go into the same batch as the state trie, so everything lands in one
        // write.
        if (o->storageUncommitted && o->storageTrie) {
            if (auto st = o->storageTrie->commit(batch); !st) return st.error();
            o->storageUncommitted = false;
        }
        if (o->codeDirty) {
            // Empty code is never stored, since code() answers the empty-code hash itself.
            if (!o->code->empty()) {
                batch.put(o->data.codeHash.view(), *o->code);
                db_->cacheCode(o->data.codeHash, o->code);
            }
            o->codeDirty = false;
        }
    }
    auto root = trie_.commit(batch);
    if (!root) return root.error();

    // Preimages travel in the same batch; pathPreimages_ is cleared afterwards, while preimages_
    // is kept.
    for (const auto& [h, p] : pathPreimages_) batch.put(trie::preimageKey(h), p);
    for (const auto& [h, p] : preimages_) batch.put(trie::preimageKey(h), p);
    pathPreimages_.clear();

    // Nothing reaches the store until this single batch write.
    if (auto st = db_->store().write(batch); !st) return st.error();
    return *root;
}

}  // namespace ethlib::state
