/*
 * Tests the state transition on an in-memory world state. Refused transactions must leave the
 * state, the gas pool and the root untouched. Accepted ones charge gas at the gas price, pay the
 * coinbase, bump the nonce, cap refunds, and follow each revision's rules for creation and for
 * clearing empty accounts. Receipts are checked for a post-state root or a status and for
 * cumulative gas, and the revision chosen from a chain configuration is checked at each fork
 * boundary. Every case builds its own Env, so no state carries over between cases.
 */
#include "ethlib/core/state_transition.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "ethlib/base/keccak.hpp"
#include "ethlib/core/revision.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/vm/host.hpp"

namespace ethlib::core {
namespace {

using vm::Revision;

// Test addresses that share a first byte and differ only in the last, so addr(1), addr(2) and
// addr(9) never collide.
Address addr(uint8_t n) {
    Address a;
    a[0] = 0xcc;
    a[19] = n;
    return a;
}

const Address kSender = addr(1);
const Address kContract = addr(2);
const Address kCoinbase = addr(3);

// A fresh world state on an in-memory store, opened at the empty root, with a block whose
// coinbase, number and gas limit every test relies on.
struct Env {
    std::shared_ptr<state::StateDatabase> db =
        std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    std::unique_ptr<state::WorldState> state;
    BlockContext block;

    Env() {
        state = std::move(*state::WorldState::open(db, state::kEmptyRoot));
        block.coinbase = kCoinbase;
        block.number = 1;
        block.gasLimit = 10'000'000;
    }
    // Root without clearing empty accounts, so an untouched empty coinbase still counts toward it.
    Hash root() { return state->intermediateRoot(false); }
};

// A plain value transfer from kSender to addr(9) at gas price 2, so its fee is 2 * gas used, and
// with the nonce left at its default.
Message transfer(uint64_t gas = 21000, uint256 value = 1) {
    Message m;
    m.from = kSender;
    m.to = addr(9);
    m.gas = gas;
    m.gasPrice = 2;
    m.value = value;
    return m;
}

// Each case breaks exactly one precondition of an otherwise fundable transfer and expects the
// error text, an unchanged pool and an unchanged root.
TEST(StateTransition, RefusedTransactionsLeaveNoTrace) {
    struct Case {
        const char* name;
        std::function<void(Message&)> edit;
        uint64_t pool;
        const char* error;
    };
    const Case cases[] = {
        {"nonce too high", [](Message& m) { m.nonce = 1; }, 100000,
         "invalid nonce: have 1, expected 0"},
        {"gas above the pool", [](Message&) {}, 20999, "gas limit reached"},
        {"below intrinsic gas", [](Message& m) { m.gas = 20999; }, 100000, "intrinsic gas too low"},
        {"creation below its intrinsic gas",
         [](Message& m) {
             m.to.reset();
             // One below the 53000 that a creation needs from Homestead on, which SpuriousDragon
             // includes.
             m.gas = 52999;
         },
         100000, "intrinsic gas too low"},
        {"data below intrinsic gas",
         [](Message& m) {
             static const Bytes data{1, 0};
             m.data = data;  // 21000 + 68 + 4
             // One byte of 1 costs 68 and one zero byte costs 4, so the intrinsic gas is 21072 and
             // 21071 falls one short.
             m.gas = 21071;
         },
         100000, "intrinsic gas too low"},
        {"balance short of gas * price + value", [](Message& m) { m.value = 1001; }, 100000,
         "insufficient balance for gas * price + value"},
        {"gas price overflow", [](Message& m) { m.gasPrice = ~uint256(0); }, 100000,
         "insufficient balance for gas * price + value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        // Exactly enough for the unedited message, so the balance case needs only one extra wei of
        // value (1001) to fail.
        env.state->setBalance(kSender, 1000 + 42000);  // value 1000 and gas 21000 at price 2
        env.state->setBalance(kCoinbase, 0);
        // Taken without clearing and compared with clearing below, so equality also proves the
        // empty coinbase was never touched.
        const Hash before = env.root();
        Message m = transfer(21000, 1000);
        c.edit(m);
        GasPool gp(c.pool);
        auto r = applyMessage(Revision::SpuriousDragon, env.block, gp, *env.state, m);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        // The pool must be charged only after every check passes; a refused message leaves it at
        // its starting size.
        EXPECT_EQ(gp.gas(), c.pool);
        // Nothing touched either: even the empty coinbase survives the EIP-161 clearing.
        EXPECT_EQ(env.state->intermediateRoot(true), before);
    }
}

TEST(StateTransition, SimpleTransferPaysFeesToTheCoinbase) {
    Env env;
    env.state->setBalance(kSender, 100000);
    GasPool gp(50000);
    // Limit 30000 but only 21000 used: the 9000 unused gas goes back to the sender, who pays 42000
    // in fees plus the value of 7.
    auto r = applyMessage(Revision::Byzantium, env.block, gp, *env.state, transfer(30000, 7));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->gasUsed, 21000u);
    EXPECT_FALSE(r->failed());
    // The pool is charged only for gas used (21000), not for the 30000 limit.
    EXPECT_EQ(gp.gas(), 50000u - 21000u);
    EXPECT_EQ(env.state->balance(kSender), uint256(100000 - 42000 - 7));
    EXPECT_EQ(env.state->balance(addr(9)), uint256(7));
    EXPECT_EQ(env.state->balance(kCoinbase), uint256(42000));
    EXPECT_EQ(env.state->nonce(kSender), 1u);
}

// Code that clears storage slot 0 (5006 gas: two PUSH1 and an SSTORE to zero; 15000 refund).
const Bytes kClearSlot{0x60, 0x00, 0x60, 0x00, 0x55, 0x00};

// Under Byzantium a refund is at most half the gas used, so adding data raises the cap until the
// whole 15000 fits.
TEST(StateTransition, RefundIsCappedAtHalfTheGasUsed) {
    struct Case {
        const char* name;
        size_t dataBytes;  // non-zero data bytes, 68 gas each
        uint64_t gasUsed;
    };
    const Case cases[] = {
        // 21000 + 5006 = 26006 used; the 15000 refund is capped at 13003.
        {"capped", 0, 26006 - 13003},
        // 21000 + 6800 + 5006 = 32806 used; half is 16403, so the whole 15000 comes back.
        {"whole refund", 100, 32806 - 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.state->setBalance(kSender, 1'000'000);
        env.state->setCode(kContract, kClearSlot);
        // Slot 0 starts non-zero and is committed by finalise, so the SSTORE to zero earns the
        // clearing refund.
        env.state->setStorage(kContract, 0, 1);
        env.state->finalise(false);
        Bytes data(c.dataBytes, 0xff);
        Message m = transfer(100000, 0);
        m.to = kContract;
        m.data = data;
        GasPool gp(1'000'000);
        auto r = applyMessage(Revision::Byzantium, env.block, gp, *env.state, m);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->gasUsed, c.gasUsed);
        EXPECT_EQ(env.state->storage(kContract, 0), uint256(0));
        // With gas price 2, the sender pays and the coinbase gets twice the gas left after the
        // refund.
        EXPECT_EQ(env.state->balance(kSender), uint256(1'000'000 - 2 * c.gasUsed));
        EXPECT_EQ(env.state->balance(kCoinbase), uint256(2 * c.gasUsed));
        EXPECT_EQ(gp.gas(), 1'000'000 - c.gasUsed);
    }
}

// Init code that returns `size` zero bytes as the new contract's code:
// PUSH2 size, PUSH1 0, RETURN.
Bytes returnZeros(uint16_t size) {
    // The size goes in as two bytes, high byte first, as PUSH2 expects; RETURN reads fresh memory,
    // which is zero.
    return Bytes{0x61, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0x60, 0x00,
                 0xf3};
}

// The new account's address comes from the sender's nonce 4. On failure, the nonce still rises,
// the value stays with the sender and all the gas is used.
TEST(StateTransition, CreationRulesPerRevision) {
    struct Case {
        const char* name;
        Revision rev;
        uint16_t codeSize;
        uint64_t gas;
        bool stored;  // the code ends up in the new account
        bool failed;
    };
    const Case cases[] = {
        {"EIP-170 limit holds", Revision::SpuriousDragon, 24576, 6'000'000, true, false},
        {"EIP-170 one byte over", Revision::SpuriousDragon, 24577, 6'000'000, false, true},
        {"no limit before EIP-170", Revision::TangerineWhistle, 24577, 6'000'000, true, false},
        // 100 bytes of code cost 20000 to deposit; 60000 gas leaves too little after 53000.
        {"deposit unpaid fails (EIP-2)", Revision::Homestead, 100, 60000, false, true},
        // Frontier: the creation succeeds without code. Intrinsic gas there is 21000.
        {"deposit unpaid, Frontier", Revision::Frontier, 100, 30000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.state->setBalance(kSender, 100'000'000);
        env.state->setNonce(kSender, 4);
        env.state->finalise(false);
        const Bytes init = returnZeros(c.codeSize);
        Message m = transfer(c.gas, 5);
        m.to.reset();
        m.nonce = 4;
        m.data = init;
        GasPool gp(10'000'000);
        auto r = applyMessage(c.rev, env.block, gp, *env.state, m);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->failed(), c.failed);
        // The address depends on the nonce before the increment, which is why the message and the
        // account both carry nonce 4.
        const Address created = vm::createAddress(kSender, 4);
        EXPECT_EQ(env.state->nonce(kSender), 5u);
        EXPECT_EQ(env.state->codeSize(created), c.stored ? c.codeSize : 0u);
        EXPECT_EQ(env.state->balance(created), uint256(c.failed ? 0 : 5));
        // A failed creation consumes the whole limit; successful cases leave the gas unchecked.
        if (c.failed) EXPECT_EQ(r->gasUsed, c.gas);
    }
}

// Runs one transfer that succeeds and one call that fails through applyTransaction under three
// configurations, then a transaction with a stale nonce that must be refused.
TEST(StateTransition, ReceiptsCarryRootOrStatusAndCumulativeGas) {
    auto key = crypto::SecretKey::fromHex(
        "45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
    ASSERT_TRUE(key.ok());
    const Address sender = crypto::toAddress(*crypto::publicKeyOf(*key));

    // The receipt form follows the rules in force: a later fork declared without the Metropolis
    // key still gives status receipts.
    enum class Rules { EIP158, Metropolis, IstanbulAlone };
    for (Rules rules : {Rules::EIP158, Rules::Metropolis, Rules::IstanbulAlone}) {
        SCOPED_TRACE(rules == Rules::EIP158       ? "EIP-158"
                     : rules == Rules::Metropolis ? "Metropolis"
                                                  : "Istanbul alone");
        // Istanbul alone counts as Metropolis here, since status receipts are expected for it too.
        const bool metropolis = rules != Rules::EIP158;
        types::ChainConfig config;
        config.chainId = uint256(1);
        config.homesteadBlock = 0;
        config.eip150Block = 0;
        config.eip155Block = 0;
        config.eip158Block = 0;
        if (rules == Rules::Metropolis) config.metropolisBlock = 0;
        if (rules == Rules::IstanbulAlone) config.istanbulBlock = 0;

        Env env;
        env.state->setBalance(sender, 10'000'000);
        // Committed with clearing; the contract has code and is therefore not empty, so it stays.
        env.state->setCode(kContract, Bytes{0xfe});  // INVALID: every call fails
        env.state->finalise(true);
        // The signer is chosen for block 1; EIP-155 is active from block 0 and the chain id is 1.
        const auto signer = types::Signer::forBlock(config, env.block.number);

        uint64_t usedGas = 0;
        GasPool gp(env.block.gasLimit);
        std::vector<types::Receipt> receipts;
        for (uint64_t nonce = 0; nonce < 2; ++nonce) {
            types::TxFields f;
            f.nonce = nonce;
            f.gasPrice = 1;
            f.gas = 50000;
            f.to = nonce == 0 ? addr(9) : kContract;
            f.value = 1;
            auto tx = signer.sign(f, *key);
            ASSERT_TRUE(tx.ok());
            // Gives the transaction its hash, an empty block hash and its index in the block,
            // which is the nonce here.
            env.state->prepare(tx->hash(), Hash{}, nonce);
            auto receipt = applyTransaction(config, env.block, gp, *env.state, *tx, usedGas);
            ASSERT_TRUE(receipt.ok()) << receipt.error().text();
            receipts.push_back(*receipt);
        }
        // The first transfer has no data and pays exactly the intrinsic 21000; 21000 plus the
        // failed call's 50000 gives the cumulative 71000.
        EXPECT_EQ(receipts[0].gasUsed, 21000u);
        EXPECT_EQ(receipts[1].gasUsed, 50000u);  // a failed call consumes all its gas
        EXPECT_EQ(receipts[1].cumulativeGasUsed, 71000u);
        EXPECT_EQ(usedGas, 71000u);
        if (metropolis) {
            EXPECT_TRUE(receipts[0].hasStatus());
            EXPECT_TRUE(receipts[0].status);
            EXPECT_FALSE(receipts[1].status);
        } else {
            ASSERT_TRUE(receipts[1].postState.has_value());
            // A pre-Byzantium receipt carries the root with empty accounts cleared, taken right
            // after its transaction, so the two roots differ.
            EXPECT_EQ(*receipts[1].postState, env.state->intermediateRoot(true));
            EXPECT_NE(*receipts[0].postState, *receipts[1].postState);
        }

        // A transaction the transition refuses gives no receipt and leaves the counter alone.
        types::TxFields f;
        f.nonce = 7;
        f.gas = 21000;
        f.to = addr(9);
        auto stale = signer.sign(f, *key);
        ASSERT_TRUE(stale.ok());
        auto refused = applyTransaction(config, env.block, gp, *env.state, *stale, usedGas);
        ASSERT_FALSE(refused.ok());
        // Two transactions ran, so the account's nonce is 2 and nonce 7 is refused before any gas
        // is charged.
        EXPECT_EQ(refused.error().text(), "invalid nonce: have 7, expected 2");
        EXPECT_EQ(usedGas, 71000u);
    }
}

// An empty RIPEMD-160 account (as the main network had) called with too little gas: the touch
// stays with the caller's frame, so EIP-161 clears the account unless the caller fails too.
TEST(StateTransition, OutOfGasPrecompileCallTouchesThePrecompile) {
    // The last byte 3 names the RIPEMD-160 precompile address, as the callee pushed in the
    // bytecode below.
    Address ripemd;
    ripemd[19] = 3;
    // CALL(gas 10, address 3, no value, no input, no output); POP; then STOP or INVALID.
    auto caller = [](uint8_t end) {
        return Bytes{0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60,
                     0x00, 0x60, 0x03, 0x60, 0x0a, 0xf1, 0x50, end};
    };
    struct Case {
        const char* name;
        Revision rev;
        uint8_t end;
        bool cleared;
    };
    const Case cases[] = {
        {"cleared under EIP-161", Revision::SpuriousDragon, 0x00, true},
        {"kept before EIP-161", Revision::TangerineWhistle, 0x00, false},
        {"undone with a failing caller", Revision::SpuriousDragon, 0xfe, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.state->setBalance(kSender, 1'000'000);
        env.state->setCode(kContract, caller(c.end));
        // Adding zero creates the account with no balance, nonce or code, so it is empty and
        // survives finalise(false).
        env.state->addBalance(ripemd, 0);  // exists, empty
        env.state->finalise(false);
        Message m = transfer(100000, 0);
        m.to = kContract;
        GasPool gp(1'000'000);
        auto r = applyMessage(c.rev, env.block, gp, *env.state, m);
        ASSERT_TRUE(r.ok()) << r.error().text();
        // Clearing is applied only from SpuriousDragon on, matching the case's expected outcome.
        env.state->finalise(c.rev >= Revision::SpuriousDragon);
        // When the caller ends with INVALID, its frame is reverted, the touch with it, so clearing
        // keeps the account.
        EXPECT_EQ(env.state->exist(ripemd), !c.cleared);
    }
}

TEST(StateTransition, PreimageRecordingKeepsSha3Inputs) {
    // MSTORE8(0, 0x2a); SHA3(0, 1); POP; STOP
    const Bytes code{0x60, 0x2a, 0x60, 0x00, 0x53, 0x60, 0x01, 0x60, 0x00, 0x20, 0x50, 0x00};
    for (bool record : {false, true}) {
        SCOPED_TRACE(record ? "on" : "off");
        Env env;
        env.state->setBalance(kSender, 1'000'000);
        env.state->setCode(kContract, code);
        Message m = transfer(100000, 0);
        m.to = kContract;
        GasPool gp(1'000'000);
        VmConfig config;
        config.enablePreimageRecording = record;
        // The VmConfig argument turns on recording of the inputs of each SHA3 into the state's
        // preimage map.
        auto r = applyMessage(Revision::Byzantium, env.block, gp, *env.state, m, config);
        ASSERT_TRUE(r.ok()) << r.error().text();
        const auto& pre = env.state->preimages();
        if (record) {
            ASSERT_EQ(pre.size(), 1u);
            // The map's key is the hash of the single byte that MSTORE8 wrote, and its value is
            // the byte itself.
            EXPECT_EQ(pre.at(keccak256(Bytes{0x2a})), Bytes{0x2a});
        } else {
            EXPECT_TRUE(pre.empty());
        }
    }
}

// Each fork starts at its own block: 9 is just before Homestead, 25 lies between EIP-150 and
// EIP-158, and Metropolis maps to Byzantium.
TEST(StateTransition, RevisionFollowsTheChainConfiguration) {
    types::ChainConfig c;
    c.homesteadBlock = 10;
    c.eip150Block = 20;
    c.eip158Block = 30;
    c.metropolisBlock = 40;
    EXPECT_EQ(revisionAt(c, 9), Revision::Frontier);
    EXPECT_EQ(revisionAt(c, 10), Revision::Homestead);
    EXPECT_EQ(revisionAt(c, 25), Revision::TangerineWhistle);
    EXPECT_EQ(revisionAt(c, 39), Revision::SpuriousDragon);
    EXPECT_EQ(revisionAt(c, 40), Revision::Byzantium);
    c.metropolisBlock.reset();  // an absent fork never activates
    EXPECT_EQ(revisionAt(c, 1'000'000), Revision::SpuriousDragon);
}

}  // namespace
}  // namespace ethlib::core
