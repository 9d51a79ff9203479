#include "app/sender_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_test_support.hpp"
#include "app/sender_prefetch.hpp"

namespace brivane::app {
namespace {

ethlib::Hash h(uint8_t n) {
    ethlib::Hash x;
    x[0] = n;
    return x;
}
ethlib::Address a(uint8_t n) {
    ethlib::Address x;
    x[19] = n;
    return x;
}

TEST(SenderCache, KeepsTheNewestUpToItsCapacityAndHandsEachOutOnce) {
    SenderCache c(2);
    c.put(h(1), a(1));
    c.put(h(2), a(2));
    c.put(h(3), a(3));  // evicts 1
    EXPECT_EQ(c.size(), 2u);
    EXPECT_FALSE(c.take(h(1)));
    EXPECT_EQ(c.take(h(2)), a(2));
    EXPECT_FALSE(c.take(h(2)));
    // Many puts and takes keep it bounded.
    for (int i = 0; i < 1000; ++i) {
        c.put(h(static_cast<uint8_t>(i)), a(1));
        if (i % 3) c.take(h(static_cast<uint8_t>(i)));
    }
    EXPECT_LE(c.size(), 2u);
}

// Recoveries begun elsewhere: finish() keeps the sender only while the recovery is wanted;
// take() never waits and calls off what is not finished; begin() refuses what is held or begun.
TEST(SenderCache, RecoveriesBegunElsewhere) {
    SenderCache c;
    c.put(h(9), a(9));
    EXPECT_FALSE(c.begin(h(9))) << "held";
    EXPECT_FALSE(c.wanted(h(9)));

    struct Case {
        const char* name;
        bool takenFirst;                       // take() came before finish()
        std::optional<ethlib::Address> found;  // what the recovery found
        std::optional<ethlib::Address> taken;  // what take() gives
    };
    const Case cases[] = {
        {"finished, then taken", false, a(1), a(1)},
        {"found nothing", false, std::nullopt, std::nullopt},
        {"taken first: called off", true, a(1), std::nullopt},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(c.begin(h(1))) << k.name;
        EXPECT_FALSE(c.begin(h(1))) << k.name << ": begun twice";
        EXPECT_TRUE(c.wanted(h(1))) << k.name;
        std::optional<ethlib::Address> got;
        if (k.takenFirst) {
            got = c.take(h(1));
            EXPECT_FALSE(c.wanted(h(1))) << k.name;
            c.finish(h(1), k.found);
            EXPECT_FALSE(c.take(h(1))) << k.name << ": a result called off is not kept";
        } else {
            c.finish(h(1), k.found);
            EXPECT_FALSE(c.wanted(h(1))) << k.name;
            got = c.take(h(1));
        }
        EXPECT_EQ(got, k.taken) << k.name;
        EXPECT_EQ(c.size(), 1u) << k.name << ": only the admitted sender is left";
    }
    EXPECT_EQ(c.take(h(9)), a(9));
}

// Senders recovered on the workers: each good signature's sender, under the transaction's own
// rules; nothing for a signature out of range; nothing left begun after the destructor, whatever
// it dropped.
TEST(SenderPrefetch, RecoversOnWorkers) {
    using testing::TxParams;
    const auto key = testing::testKey(1);
    const ethlib::Address sender = testing::addressOf(key);
    // Legacy without and with a chain id, and a fee-market transaction (each chain id its own).
    std::vector<ethlib::types::Transaction> good;
    for (uint64_t n = 0; n < 42; ++n) {
        if (n % 3 == 2) {
            ethlib::types::TxFields f;
            f.type = ethlib::types::kDynamicFeeTxType;
            f.chainId = 7 + n;
            f.nonce = n;
            f.gas = 21000;
            f.maxFeePerGas = 10;
            f.to = ethlib::Address();
            good.push_back(
                *ethlib::types::Signer::typed(f.chainId, ethlib::types::kDynamicFeeTxType)
                     .sign(f, key));
            continue;
        }
        const auto signer = n % 3 ? ethlib::types::Signer::eip155(ethlib::uint256(7 + n))
                                  : ethlib::types::Signer::homestead();
        good.push_back(testing::signTx(TxParams{.nonce = n}, key, signer));
    }
    const auto& first = good[0];
    const auto broken = ethlib::types::Transaction::make(first.fields(), first.v(), first.r(),
                                                         ethlib::uint256(0) - 1);
    {
        SenderCache cache;
        SenderPrefetch prefetch(cache, 3);
        prefetch.submit(broken);
        for (const auto& tx : good) prefetch.submit(tx);
        // A take() before the workers finished would call the recovery off: wait for them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((cache.size() < good.size() || cache.wanted(broken.hash())) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const auto& tx : good)
            EXPECT_EQ(cache.take(tx.hash()), sender) << tx.nonce().toString();
        EXPECT_FALSE(cache.take(broken.hash()));
    }
    SenderCache cache;
    {
        SenderPrefetch prefetch(cache, 1);
        for (const auto& tx : good) prefetch.submit(tx);
    }
    for (const auto& tx : good) {
        EXPECT_FALSE(cache.wanted(tx.hash()));
        if (auto got = cache.take(tx.hash())) {
            EXPECT_EQ(*got, sender);
        }
    }
}

}  // namespace
}  // namespace brivane::app
