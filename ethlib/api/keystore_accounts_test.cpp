// The account manager behind AccountBackend: real key files in a scratch directory.

#include "ethlib/api/keystore_accounts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ethlib/api/sending.hpp"
#include "ethlib/core/testing/chain_maker.hpp"

namespace ethlib::api {
namespace {

// Each test gets a fresh key store in its own directory, wrapped in a manager and a
// KeyStoreAccounts.
struct KeyStoreAccountsTest : ::testing::Test {
    std::string dir;
    std::shared_ptr<accounts::KeyStore> ks;
    std::unique_ptr<KeyStoreAccounts> acc;

    void SetUp() override {
        // The directory is named per process under the test temp directory and cleared first, so
        // keys left from an earlier run cannot change the account counts.
        dir = ::testing::TempDir() + "/ks-accounts-" + std::to_string(getpid());
        std::filesystem::remove_all(dir);
        accounts::KeyStore::Options o;
        o.scrypt = accounts::kLightScrypt;
        ks = accounts::KeyStore::open(dir, o).value();
        // This key store is the manager's only backend, so KeyStoreAccounts::keyStore() finds it.
        auto manager = std::make_shared<accounts::Manager>(
            std::vector<std::shared_ptr<accounts::Backend>>{ks});
        acc = std::make_unique<KeyStoreAccounts>(manager);
    }
    void TearDown() override {
        // The accounts object and the key store are released before their directory is removed.
        acc.reset();
        ks.reset();
        std::filesystem::remove_all(dir);
    }
};

TEST_F(KeyStoreAccountsTest, NewImportUnlockSign) {
    auto a = acc->newAccount("one");
    ASSERT_TRUE(a) << a.error().text();
    const auto dave = core::testing::TestAccount::fromSeed(9);
    auto b = acc->importKey(dave.key, "two");
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(*b, dave.address);
    // Importing the same key a second time fails.
    EXPECT_FALSE(acc->importKey(dave.key, "two"));

    auto list = acc->accounts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(acc->has(*a));
    EXPECT_TRUE(acc->has(*b));
    EXPECT_FALSE(acc->has(Address{}));
    auto wallets = acc->wallets();
    // Each account is its own wallet, so two accounts give two wallets, both locked.
    ASSERT_EQ(wallets.size(), 2u);
    EXPECT_TRUE(wallets[0].url.starts_with("keystore://")) << wallets[0].url;
    EXPECT_EQ(wallets[0].status, "Locked");

    const Hash h = messageHash(toBytes("x"));
    // Before any unlock, signing without a passphrase needs authentication, and a wrong passphrase
    // fails to decrypt.
    EXPECT_EQ(acc->signHash(*b, h, std::nullopt).error().text(),
              "authentication needed: password or unlock");
    EXPECT_EQ(acc->signHash(*b, h, std::string("bad")).error().text(),
              "could not decrypt key with given passphrase");
    auto withPass = acc->signHash(*b, h, std::string("two"));
    ASSERT_TRUE(withPass);
    // The signature recovers to the imported key's address.
    EXPECT_EQ(*crypto::recoverAddress(h, *withPass), dave.address);

    // A wrong passphrase does not unlock. The right one with zero seconds lets the next sign
    // without a passphrase succeed.
    EXPECT_FALSE(acc->unlock(*b, "bad", std::chrono::seconds(0)));
    ASSERT_TRUE(acc->unlock(*b, "two", std::chrono::seconds(0)));
    EXPECT_TRUE(acc->signHash(*b, h, std::nullopt));
    types::TxFields f;
    f.gas = uint256(21000);
    f.to = Address{};
    // Signs under EIP-155 rules with chain id 5; senderOf and chainId() then read back the key's
    // address and that id.
    auto tx = acc->signTx(*b, f, types::Signer::eip155(uint256(5)), std::nullopt);
    ASSERT_TRUE(tx);
    EXPECT_EQ(senderOf(*tx), dave.address);
    EXPECT_EQ(tx->chainId(), uint256(5));

    // lock returns true for a held address, after which signing without a passphrase fails again;
    // for an unknown address it returns false.
    EXPECT_TRUE(acc->lock(*b));
    EXPECT_FALSE(acc->signHash(*b, h, std::nullopt));
    EXPECT_FALSE(acc->lock(Address{}));
    EXPECT_EQ(acc->signHash(Address{}, h, std::string("x")).error().text(),
              "no key for given address or file");
}

}  // namespace
}  // namespace ethlib::api
