/*
 * Tests checkTx, which runs a caller-given list of TxRule checks over a TxFacts value, a sender
 * address and a world state against TxBounds, and returns a TxVerdict with a reason. Each case in
 * the first test starts from transfer() and bounds(), which pass every rule against a fresh Env.
 * It then edits one field so the named rule fails, or still passes at its edge. The later tests
 * show that the order of the rule list picks the reason when several rules fail, and that the
 * verdict reports the balance and nonce it read. The last test covers how maxTxType maps revisions
 * and fork flags to the newest transaction type.
 */
#include "ethlib/core/tx_check.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ethlib/kv/memory_store.hpp"

namespace ethlib::core {
namespace {

// The addresses differ only in their last byte, so addr(1), addr(2) and addr(3) are three distinct
// accounts.
Address addr(uint8_t n) {
    Address a;
    a[0] = 0xdd;
    a[19] = n;
    return a;
}

const Address kSender = addr(1);    // nonce 5, balance 1,000,000
const Address kContract = addr(2);  // has code
const Address kNobody = addr(3);    // no account

// A transfer that passes every rule against kSender with the bounds below.
TxFacts transfer() {
    TxFacts f;
    f.nonce = 5;
    f.gas = 21000;
    f.feeCap = 10;
    f.tipCap = 2;
    // Intrinsic gas equal to the gas limit passes; the case "gas below the intrinsic gas" raises
    // it by one to 21001 and fails.
    f.intrinsicGas = 21000;
    // 21000 * 10 + 1 = 210,001 stays under kSender's balance of 1,000,000, so Funds passes until a
    // case raises the cost to or past the balance.
    f.cost = uint256(21000 * 10 + 1);
    return f;
}

TxBounds bounds() {
    TxBounds b;
    b.maxType = 2;
    // With a base fee of 10, the fee cap of 10 passes exactly and a cap of 9 fails.
    b.baseFee = uint256(10);
    // 30000 leaves room above the transaction's 21000 gas; cases lower it to 21000, which passes,
    // and to 20999, which fails.
    b.blockGas = 30000;
    // NotBelow lets a nonce above the account's pass, while Exact rejects it; both reject a nonce
    // below.
    b.nonce = NonceRule::NotBelow;
    // A creation with 100 bytes of data passes and one with 101 fails; a plain call with 101 bytes
    // is not limited.
    b.maxInitCodeSize = 100;
    return b;
}

// Each case builds its own in-memory state from the empty root, so no edit or lookup leaks into
// the next case.
struct Env {
    std::shared_ptr<state::StateDatabase> db =
        std::make_shared<state::StateDatabase>(std::make_shared<db::MemoryStore>());
    std::unique_ptr<state::WorldState> state;
    Env() {
        state = std::move(*state::WorldState::open(db, state::kEmptyRoot));
        state->setNonce(kSender, 5);
        state->setBalance(kSender, uint256(1'000'000));
        state->setBalance(kContract, uint256(1'000'000));
        // One byte of code makes kContract an account with code, which SenderEOA rejects; its
        // nonce is never set, so the case sending from it uses nonce 0 to pass Nonce first.
        state->setCode(kContract, Bytes{0x00});
    }
};

// Every rule in one list. Because the first failing rule decides the reason, some cases adjust a
// second field so that only the intended rule fails.
constexpr TxRule kAll[] = {
    TxRule::Type,         TxRule::NonceLimit,   TxRule::TipCap,    TxRule::BaseFee,
    TxRule::SenderExists, TxRule::Nonce,        TxRule::SenderEOA, TxRule::BlockGas,
    TxRule::InitCodeSize, TxRule::IntrinsicGas, TxRule::Funds,
};

TEST(CheckTx, EachRuleAtItsBoundary) {
    struct Case {
        const char* name;
        std::function<void(TxFacts&, TxBounds&, Address&)> edit;
        TxReason want;
    };
    // "nonce 2^64-1" shows that NonceLimit rejects 2^64 - 1 itself, not only values past 64 bits.
    // "cost beyond 256 bits" models an overflowed cost as an empty optional, which fails Funds.
    const std::vector<Case> cases = {
        {"all pass", [](TxFacts&, TxBounds&, Address&) {}, TxReason::Ok},
        {"type active", [](TxFacts& f, TxBounds&, Address&) { f.type = 2; }, TxReason::Ok},
        {"type not yet", [](TxFacts& f, TxBounds&, Address&) { f.type = 3; },
         TxReason::TypeNotSupported},
        {"nonce beyond 64 bits",
         [](TxFacts& f, TxBounds&, Address&) { f.nonce = uint256(1) << 64; }, TxReason::NonceMax},
        {"nonce 2^64-1", [](TxFacts& f, TxBounds&, Address&) { f.nonce = uint256(UINT64_MAX); },
         TxReason::NonceMax},
        {"tip equal to the fee cap", [](TxFacts& f, TxBounds&, Address&) { f.tipCap = 10; },
         TxReason::Ok},
        {"tip above the fee cap", [](TxFacts& f, TxBounds&, Address&) { f.tipCap = 11; },
         TxReason::TipAboveFeeCap},
        {"fee cap below the base fee",
         [](TxFacts& f, TxBounds&, Address&) { f.feeCap = 9, f.tipCap = 1; },
         TxReason::FeeCapBelowBaseFee},
        {"no base fee: any fee cap",
         [](TxFacts& f, TxBounds& b, Address&) { f.feeCap = 0, f.tipCap = 0, b.baseFee.reset(); },
         TxReason::Ok},
        {"unknown sender", [](TxFacts&, TxBounds&, Address& s) { s = kNobody; },
         TxReason::UnknownSender},
        {"nonce below the account's", [](TxFacts& f, TxBounds&, Address&) { f.nonce = 4; },
         TxReason::NonceTooLow},
        {"nonce above, not below", [](TxFacts& f, TxBounds&, Address&) { f.nonce = 9; },
         TxReason::Ok},
        {"nonce above, exact",
         [](TxFacts& f, TxBounds& b, Address&) { f.nonce = 9, b.nonce = NonceRule::Exact; },
         TxReason::NonceTooHigh},
        {"nonce equal, exact", [](TxFacts&, TxBounds& b, Address&) { b.nonce = NonceRule::Exact; },
         TxReason::Ok},
        {"sender with code", [](TxFacts& f, TxBounds&, Address& s) { s = kContract, f.nonce = 0; },
         TxReason::SenderNotEOA},
        {"gas equal to the block's", [](TxFacts&, TxBounds& b, Address&) { b.blockGas = 21000; },
         TxReason::Ok},
        {"gas above the block's", [](TxFacts&, TxBounds& b, Address&) { b.blockGas = 20999; },
         TxReason::GasLimitReached},
        {"init code at the limit",
         [](TxFacts& f, TxBounds&, Address&) { f.creation = true, f.dataSize = 100; },
         TxReason::Ok},
        {"init code over the limit",
         [](TxFacts& f, TxBounds&, Address&) { f.creation = true, f.dataSize = 101; },
         TxReason::MaxInitCodeSize},
        {"a call's data is not init code",
         [](TxFacts& f, TxBounds&, Address&) { f.dataSize = 101; }, TxReason::Ok},
        {"gas below the intrinsic gas",
         [](TxFacts& f, TxBounds&, Address&) { f.intrinsicGas = 21001; }, TxReason::IntrinsicGas},
        {"balance exactly the cost",
         [](TxFacts& f, TxBounds&, Address&) { f.cost = uint256(1'000'000); }, TxReason::Ok},
        {"balance one below the cost",
         [](TxFacts& f, TxBounds&, Address&) { f.cost = uint256(1'000'001); },
         TxReason::InsufficientFunds},
        {"cost beyond 256 bits", [](TxFacts& f, TxBounds&, Address&) { f.cost.reset(); },
         TxReason::InsufficientFunds},
    };
    for (const auto& c : cases) {
        // A fresh Env per case keeps each check independent of earlier cases.
        Env env;
        TxFacts f = transfer();
        TxBounds b = bounds();
        Address sender = kSender;
        c.edit(f, b, sender);
        const TxVerdict v = checkTx(f, sender, env.state.get(), b, kAll);
        EXPECT_EQ(v.reason, c.want) << c.name;
    }
}

TEST(CheckTx, TheCallersOrderDecidesAndTheVerdictCarriesWhatItRead) {
    Env env;
    TxFacts f = transfer();
    f.nonce = 4;                  // too low
    f.intrinsicGas = 30000;       // above its gas
    f.cost = uint256(2'000'000);  // above the balance
    const TxBounds b = bounds();

    // This transaction fails Nonce, IntrinsicGas and Funds at once, so each ordering below names a
    // different reason.
    constexpr TxRule kFundsFirst[] = {TxRule::Funds, TxRule::IntrinsicGas, TxRule::Nonce};
    TxVerdict v = checkTx(f, kSender, env.state.get(), b, kFundsFirst);
    EXPECT_EQ(v.reason, TxReason::InsufficientFunds);
    // The failed Funds check reports the balance it compared against: 1,000,000.
    EXPECT_EQ(v.balance, uint256(1'000'000));

    constexpr TxRule kIntrinsicFirst[] = {TxRule::IntrinsicGas, TxRule::Funds, TxRule::Nonce};
    EXPECT_EQ(checkTx(f, kSender, env.state.get(), b, kIntrinsicFirst).reason,
              TxReason::IntrinsicGas);

    constexpr TxRule kNonceFirst[] = {TxRule::Nonce, TxRule::Funds};
    v = checkTx(f, kSender, env.state.get(), b, kNonceFirst);
    EXPECT_EQ(v.reason, TxReason::NonceTooLow);
    // NonceTooLow reports the account's nonce, 5, next to the transaction's 4.
    EXPECT_EQ(v.accountNonce, 5u);

    // Rules that read no account need no state.
    constexpr TxRule kShape[] = {TxRule::Type, TxRule::TipCap, TxRule::BlockGas};
    // A null state and a default address are accepted when none of the listed rules reads an
    // account.
    EXPECT_TRUE(checkTx(f, Address(), nullptr, b, kShape).ok());
    // No rules: nothing fails.
    EXPECT_TRUE(checkTx(f, kSender, env.state.get(), b, {}).ok());
}

// The newest type is 0 before Berlin, 1 from Berlin, 2 from London through Shanghai, and 3 from
// Cancun.
TEST(CheckTx, NewestTypeByRevisionAndByRules) {
    struct Case {
        vm::Revision rev;
        uint8_t want;
    } cases[] = {{vm::Revision::Istanbul, 0},
                 {vm::Revision::Berlin, 1},
                 {vm::Revision::London, 2},
                 {vm::Revision::Shanghai, 2},
                 {vm::Revision::Cancun, 3}};
    for (const auto& c : cases) EXPECT_EQ(maxTxType(c.rev), c.want) << static_cast<int>(c.rev);
    // A default-constructed Rules yields type 0; setting berlin, london and cancun in turn raises
    // it to 1, 2 and 3.
    types::Rules rules;
    EXPECT_EQ(maxTxType(rules), 0);
    rules.berlin = true;
    EXPECT_EQ(maxTxType(rules), 1);
    rules.london = true;
    EXPECT_EQ(maxTxType(rules), 2);
    rules.cancun = true;
    EXPECT_EQ(maxTxType(rules), 3);
}

}  // namespace
}  // namespace ethlib::core
