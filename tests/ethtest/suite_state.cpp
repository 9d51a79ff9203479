// Suite "state": the General State Tests. For every test, fork and post entry, the transaction
// picked by the entry's indexes is applied to the pre-state under the fork's rules; the post-state
// root and the hash of the logs must match the entry.

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "ethlib/base/keccak.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/core/state_transition.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/world_state.hpp"
#include "ethlib/types/log.hpp"
#include "ethlib/vm/revision.hpp"
#include "tests/ethtest/state_fixture.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using namespace ethlib;
using ethtest::state::Fixture;
using ethtest::state::PostEntry;

// The forks this suite runs, by their fixture names: every rule set from Frontier to Cancun.
std::optional<vm::Revision> forkRevision(const std::string& fork) {
    return vm::revisionFromName(fork);
}

// The tests' stand-in for earlier block hashes: Keccak-256 of the block number's decimal text.
Hash testBlockHash(uint64_t number) {
    return keccak256(toBytes(std::to_string(number)));
}

// The sender of a test transaction: the address of its secret key (derived once per key).
Result<Address> senderOf(const Hash& secret) {
    static std::mutex mu;
    static std::unordered_map<Hash, Address> cache;
    std::lock_guard lock(mu);
    if (auto it = cache.find(secret); it != cache.end()) return it->second;
    auto pub = crypto::publicKeyOf(crypto::SecretKey(secret));
    if (!pub) return pub.error();
    Address a = crypto::toAddress(*pub);
    cache.emplace(secret, a);
    return a;
}

// Keccak-256 of the RLP list of the logs in their consensus form.
Hash logsHash(const std::vector<types::Log>& logs) {
    Bytes out;
    size_t mark = rlp::beginList(out);
    for (const auto& l : logs) l.encodeConsensus(out);
    rlp::endList(out, mark);
    return keccak256(out);
}

// The pre-state of a test, committed once into a memory store that every post entry reads.
struct PreState {
    std::shared_ptr<state::StateDatabase> db;
    Hash root;
};

Result<PreState> buildPreState(const Fixture& f) {
    PreState p;
    p.db = std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    auto ws = state::WorldState::open(p.db, state::kEmptyRoot);
    if (!ws) return ws.error();
    state::WorldState& s = **ws;
    for (const auto& a : f.pre) {
        s.setNonce(a.address, a.nonce);
        s.setBalance(a.address, a.balance);
        if (!a.code.empty()) s.setCode(a.address, a.code);
        for (const auto& [k, v] : a.storage) s.setStorage(a.address, k, v);
    }
    auto root = s.commit(false);
    if (!root) return root.error();
    p.root = *root;
    return p;
}

struct EntryOutcome {
    Hash root;
    Hash logs;
    std::optional<Error> refused;  // why the transaction was refused
};

Result<EntryOutcome> runEntry(const Fixture& f, const PreState& pre, vm::Revision rev,
                              const Address& sender, const PostEntry& e) {
    auto opened = state::WorldState::open(pre.db, pre.root);
    if (!opened) return opened.error();
    state::WorldState& s = **opened;

    core::BlockContext block;
    block.coinbase = f.env.coinbase;
    block.number = f.env.number;
    block.timestamp = f.env.timestamp;
    block.gasLimit = f.env.gasLimit;
    block.difficulty = f.env.difficulty;
    block.prevRandao = f.env.random;
    block.chainId = uint256(1);
    block.baseFee = f.env.baseFee;
    block.excessBlobGas = f.env.excessBlobGas;
    block.blockHash = testBlockHash;

    EntryOutcome out;
    const uint256& gasLimit = f.tx.gasLimit[e.gas];
    if (f.tx.valueTooLarge[e.value]) {
        out.refused = Error("value beyond 256 bits");
    } else if (gasLimit.fitsUint64()) {
        // The fixture's access list as the transition takes it.
        std::vector<types::AccessTuple> accessList;
        if (f.tx.accessLists)
            for (const auto& t : (*f.tx.accessLists)[e.data])
                accessList.push_back({t.address, t.storageKeys});
        core::Message msg;
        msg.from = sender;
        msg.to = f.tx.to;
        msg.nonce = f.tx.nonce;
        msg.gas = gasLimit.low64();
        msg.gasPrice = f.tx.gasPrice;
        msg.gasFeeCap = f.tx.maxFeePerGas;
        msg.gasTipCap = f.tx.maxPriorityFeePerGas;
        msg.value = f.tx.value[e.value];
        msg.data = f.tx.data[e.data];
        msg.accessList = accessList;
        msg.type = f.tx.maxFeePerGas ? 2 : f.tx.accessLists ? 1 : 0;
        if (f.tx.blobVersionedHashes) {
            msg.type = 3;
            msg.isBlobTx = true;
            msg.blobHashes = *f.tx.blobVersionedHashes;
            msg.blobFeeCap = f.tx.maxFeePerBlobGas;
        }
        core::GasPool gp(f.env.gasLimit);
        s.prepare(Hash{}, Hash{}, 0);
        // A refused transaction changes nothing: the post-state is the pre-state.
        auto r = core::applyMessage(rev, block, gp, s, msg);
        if (!r) out.refused = r.error();
    } else {
        out.refused = Error("gas limit beyond 64 bits");
    }
    out.logs = logsHash(s.allLogs());
    out.root = s.intermediateRoot(rev >= vm::Revision::SpuriousDragon);
    if (s.error()) return *s.error();
    return out;
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& out) {
    for (const auto& [name, test] : file.items()) {
        if (!ethtest::selected(options, name)) continue;
        Fixture f = ethtest::state::parseFixture(name, test);
        std::optional<PreState> pre;
        std::optional<Address> sender;
        for (const auto& [fork, entries] : f.post) {
            auto rev = forkRevision(fork);
            if (!rev || !ethtest::forkSelected(options, fork)) {
                out.skipped += entries.size();
                continue;
            }
            auto& group = out.groups[fork];
            auto fail = [&](size_t i, const std::string& why) {
                const PostEntry& e = entries[i];
                out.failures.push_back(name + " " + fork + " #" + std::to_string(i) + " (d" +
                                       std::to_string(e.data) + " g" + std::to_string(e.gas) +
                                       " v" + std::to_string(e.value) + "): " + why);
                ++group.second;
            };
            if (!pre) {
                auto p = buildPreState(f);
                auto a = senderOf(f.tx.secretKey);
                if (!p || !a) {
                    const std::string why = !p ? p.error().text() : a.error().text();
                    for (size_t i = 0; i < entries.size(); ++i) fail(i, "setup: " + why);
                    continue;
                }
                pre = std::move(*p);
                sender = *a;
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                const PostEntry& e = entries[i];
                auto r = runEntry(f, *pre, *rev, *sender, e);
                const std::string refusal =
                    r && r->refused ? " (refused: " + r->refused->text() + ")" : "";
                if (!r) {
                    fail(i, r.error().text());
                } else if (!e.expectException.empty() && !r->refused) {
                    fail(i, "applied, expected refusal " + e.expectException);
                } else if (r->logs != e.logs) {
                    fail(i, "logs hash " + r->logs.hex() + ", expected " + e.logs.hex());
                } else if (r->root != e.root) {
                    fail(i, "state root " + r->root.hex() + ", expected " + e.root.hex() + refusal);
                } else {
                    ++out.passed;
                    ++group.first;
                }
            }
        }
    }
}

BRIVANE_ETHTEST_SUITE("state",
                      "GeneralStateTests: post-state root and logs hash per fork and post entry",
                      runFile);

}  // namespace
