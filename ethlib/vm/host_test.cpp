/*
 * Tests the host helpers, each called directly with no shared state. It covers contract addresses
 * derived from a sender and a nonce, and the round trip between addresses and 256-bit words. It
 * checks finishCreate, which charges per revision for storing created code and decides whether to
 * keep it. It also checks the mapping between revision names and enum values.
 */
#include "ethlib/vm/host.hpp"

#include <gtest/gtest.h>

namespace ethlib::vm {
namespace {

TEST(Host, CreateAddress) {
    // The well-known first contract addresses of account 0x6ac7ea33...dbf0.
    const Address sender = Address::fromHex("0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0").value();
    // Consecutive nonces of one sender give distinct addresses, and these expected values pin the
    // derivation for nonces 0 to 2.
    EXPECT_EQ(createAddress(sender, 0).hex(), "0xcd234a471b72ba2f1ccf0a70fcaba648a5eecd8d");
    EXPECT_EQ(createAddress(sender, 1).hex(), "0x343c43a37d37dff08ae8c4a11544c718abb4fcf8");
    EXPECT_EQ(createAddress(sender, 2).hex(), "0xf778b86fa74e846c4f0a1fbd1335fe81c00a0c91");
}

TEST(Host, WordAddressRoundTrip) {
    const Address a = Address::fromHex("0x0102030405060708090a0b0c0d0e0f1011121314").value();
    // The 20 address bytes land in the low 160 bits, so the word equals the address read as a
    // number.
    const uint256 w = toWord(a);
    EXPECT_EQ(w, uint256::fromString("0x0102030405060708090a0b0c0d0e0f1011121314").value());
    EXPECT_EQ(toAddress(w), a);
    // The bits above 160 are dropped.
    EXPECT_EQ(toAddress(w | (uint256(0xff) << 200)), a);
}

TEST(Host, FinishCreate) {
    struct Case {
        Revision rev;
        size_t codeSize;
        int64_t gasLeft;
        StatusCode status;
        int64_t gasAfter;
        bool store;
        size_t outputAfter;
    };
    // Storing code costs 200 gas per byte, so 10 bytes with 5000 gas leave 3000. With 1999,
    // Frontier succeeds but stores nothing and keeps its gas, while Homestead fails with no gas
    // left. Exactly 2000 leaves 0. The size limit holds from SpuriousDragon only, and kMaxCodeSize
    // itself still passes.
    const Case cases[] = {
        {Revision::Frontier, 10, 5000, StatusCode::Success, 3000, true, 10},
        {Revision::Frontier, 10, 1999, StatusCode::Success, 1999, false, 0},  // keeps its gas
        {Revision::Homestead, 10, 1999, StatusCode::OutOfGas, 0, false, 0},   // EIP-2
        {Revision::Homestead, 10, 2000, StatusCode::Success, 0, true, 10},
        {Revision::TangerineWhistle, kMaxCodeSize + 1, 10'000'000, StatusCode::Success,
         10'000'000 - 200 * int64_t(kMaxCodeSize + 1), true, kMaxCodeSize + 1},
        {Revision::SpuriousDragon, kMaxCodeSize, 10'000'000, StatusCode::Success,
         10'000'000 - 200 * int64_t(kMaxCodeSize), true, kMaxCodeSize},
        {Revision::SpuriousDragon, kMaxCodeSize + 1, 10'000'000,
         StatusCode::ContractValidationFailure, 0, false, 0},  // EIP-170
        {Revision::Byzantium, 0, 7, StatusCode::Success, 7, true, 0},
    };
    for (const auto& c : cases) {
        Result r;
        r.status = StatusCode::Success;
        r.gasLeft = c.gasLeft;
        r.gasRefund = 100;
        // Only the length of this output is checked below.
        r.output.assign(c.codeSize, 0x60);
        const bool store = finishCreate(c.rev, r);
        const auto what = std::string(revisionName(c.rev)) + " size " + std::to_string(c.codeSize);
        EXPECT_EQ(store, c.store) << what;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.gasLeft, c.gasAfter) << what;
        EXPECT_EQ(r.output.size(), c.outputAfter) << what;
        // The refund survives success and is zeroed on any failure.
        EXPECT_EQ(r.gasRefund, c.status == StatusCode::Success ? 100 : 0) << what;
    }

    // A reverted result is not stored and keeps its status, gas and output.
    Result reverted;
    reverted.status = StatusCode::Revert;
    reverted.gasLeft = 50;
    reverted.output = {1, 2};
    EXPECT_FALSE(finishCreate(Revision::Byzantium, reverted));
    EXPECT_EQ(reverted.status, StatusCode::Revert);
    EXPECT_EQ(reverted.gasLeft, 50);
    EXPECT_EQ(reverted.output.size(), 2u);
}

TEST(Host, RevisionNames) {
    // Relies on the enum values running contiguously from 0 to kNumRevisions - 1.
    for (size_t i = 0; i < kNumRevisions; ++i) {
        const auto rev = static_cast<Revision>(i);
        EXPECT_EQ(revisionFromName(revisionName(rev)), rev);
    }
    // Alias names map to their revisions, and an unknown name gives an empty result.
    EXPECT_EQ(revisionFromName("Metropolis"), Revision::Byzantium);
    EXPECT_EQ(revisionFromName("ConstantinopleFix"), Revision::Petersburg);
    EXPECT_EQ(revisionFromName("Petersburg"), Revision::Petersburg);
    EXPECT_FALSE(revisionFromName("Amsterdam"));
}

}  // namespace
}  // namespace ethlib::vm
