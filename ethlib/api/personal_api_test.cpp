// The personal namespace: accounts, unlocking, signing and sending with a passphrase.

#include "ethlib/api/personal_api.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/sending.hpp"
#include "ethlib/api/testing/rpc_node.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

// Each test gets a fresh RpcNode; node aliases its TestNode, whose alice and bob accounts are the
// two the node lists at the start.
struct Personal : ::testing::Test {
    RpcNode rpc;
    TestNode& node = rpc.node;
    std::string alice() const { return node.alice.address.hex(); }
};

TEST_F(Personal, AccountsAndWallets) {
    EXPECT_EQ(rpc.ok("personal_listAccounts"), (json{alice(), node.bob.address.hex()}));
    // Creating an account adds a third entry, which eth_accounts shows as well.
    json created = rpc.ok("personal_newAccount", {"secret"});
    ASSERT_TRUE(created.is_string());
    EXPECT_EQ(rpc.ok("personal_listAccounts").size(), 3u);
    EXPECT_EQ(rpc.ok("eth_accounts")[2], created);

    // dave is derived from seed 4 and imported as bare hex without 0x.
    const TestAccount dave = TestAccount::fromSeed(4);
    const std::string key = toHex(dave.key.view(), false);
    EXPECT_EQ(rpc.ok("personal_importRawKey", {key, "pw"}), dave.address.hex());
    // The same key with 0x is a duplicate, because the prefix is stripped before parsing.
    EXPECT_EQ(rpc.err("personal_importRawKey", {"0x" + key, "pw"}).message,
              "account already exists");
    // Hex too short to parse as a key is an invalid-params error.
    EXPECT_EQ(rpc.err("personal_importRawKey", {"0x1234", "pw"}).code, rpc::kInvalidParams);
    // The message carries the ArgReader's "invalid argument 0:" prefix ahead of decodeRawKey's
    // text.
    EXPECT_EQ(rpc.err("personal_importRawKey", {std::string(64, '0'), "pw"}).message,
              "invalid argument 0: invalid private key");

    // Four wallets follow from the two starting accounts plus the created and the imported one;
    // alice's comes first and is locked.
    json wallets = rpc.ok("personal_listWallets");
    ASSERT_EQ(wallets.size(), 4u);
    EXPECT_EQ(wallets[0]["status"], "Locked");
    EXPECT_EQ(wallets[0]["accounts"][0]["address"], alice());
    // Any derivation request is a server error, whatever the wallet URL and path.
    EXPECT_EQ(rpc.err("personal_deriveAccount", {"ledger://", "m/44'/60'/0'/0/0"}).code,
              rpc::kServerError);
}

// node.accounts records the duration of the last unlock, so each call's decoded seconds can be
// checked.
TEST_F(Personal, UnlockAndLock) {
    EXPECT_EQ(rpc.err("personal_unlockAccount", {alice(), "wrong"}).message,
              "could not decrypt key with given passphrase");
    EXPECT_EQ(rpc.ok("personal_unlockAccount", {alice(), "alice-pass"}), true);
    // No duration gives the 300-second default; 0 passes through unchanged, and the quantity
    // "0x3c" decodes to 60.
    EXPECT_EQ(node.accounts->lastDuration, std::chrono::seconds(300));
    EXPECT_EQ(rpc.ok("personal_unlockAccount", {alice(), "alice-pass", 0}), true);
    EXPECT_EQ(node.accounts->lastDuration, std::chrono::seconds(0));
    EXPECT_EQ(rpc.ok("personal_unlockAccount", {alice(), "alice-pass", "0x3c"}), true);
    EXPECT_EQ(node.accounts->lastDuration, std::chrono::seconds(60));
    // 9300000000 exceeds the 9223372036-second limit; -1 fails decoding and is an invalid-params
    // error.
    EXPECT_EQ(rpc.err("personal_unlockAccount", {alice(), "alice-pass", 9300000000ull}).message,
              "unlock duration too large");
    EXPECT_EQ(rpc.err("personal_unlockAccount", {alice(), "alice-pass", -1}).code,
              rpc::kInvalidParams);
    EXPECT_EQ(rpc.err("personal_unlockAccount", {node.carol.address.hex(), "x"}).message,
              "no key for given address or file");

    // While alice is unlocked, eth_sign needs no passphrase; after lockAccount it is refused, and
    // locking carol, who has no key here, answers false.
    EXPECT_TRUE(rpc.ok("eth_sign", {alice(), "0x00"}).is_string());
    EXPECT_EQ(rpc.ok("personal_lockAccount", {alice()}), true);
    EXPECT_EQ(rpc.err("eth_sign", {alice(), "0x00"}).message,
              "authentication needed: password or unlock");
    EXPECT_EQ(rpc.ok("personal_lockAccount", {node.carol.address.hex()}), false);
}

// The wrong passphrase fails before anything is sent; the two good sends then take nonces 0 and 1,
// so the second counts the first.
TEST_F(Personal, SendTransactionWithPassphrase) {
    json args{{"from", alice()}, {"to", node.carol.address.hex()}, {"value", "0x5"}};
    EXPECT_EQ(rpc.err("personal_sendTransaction", {args, "wrong"}).message,
              "could not decrypt key with given passphrase");
    json hash = rpc.ok("personal_sendTransaction", {args, "alice-pass"});
    json again = rpc.ok("personal_signAndSendTransaction", {args, "alice-pass"});
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {hash})["nonce"], "0x0");
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {again})["nonce"], "0x1");
    // The passphrase opened the key for those signatures only.
    EXPECT_EQ(rpc.err("eth_sendTransaction", {args}).message,
              "authentication needed: password or unlock");
}

TEST_F(Personal, SignAndRecover) {
    // sign takes data, address and passphrase in that order; the 65-byte signature has v 27 or 28
    // and recovers to alice.
    json sig = rpc.ok("personal_sign", {"0x68656c6c6f", alice(), "alice-pass"});
    ASSERT_TRUE(sig.is_string());
    auto bytes = *decodeData(sig);
    ASSERT_EQ(bytes.size(), 65u);
    EXPECT_TRUE(bytes[64] == 27 || bytes[64] == 28);
    EXPECT_EQ(rpc.ok("personal_ecRecover", {"0x68656c6c6f", sig}), alice());
    // Another message recovers to someone else.
    EXPECT_NE(rpc.ok("personal_ecRecover", {"0x68656c6c6e", sig}), alice());

    EXPECT_EQ(rpc.err("personal_sign", {"0x00", alice(), "nope"}).message,
              "could not decrypt key with given passphrase");
    // carol is not in the account backend, so the membership check answers before any passphrase
    // is tried.
    EXPECT_EQ(rpc.err("personal_sign", {"0x00", node.carol.address.hex(), "x"}).message,
              "unknown account");
    // Length is checked before v; a 65-byte signature with v set to 1 then fails the v check.
    EXPECT_EQ(rpc.err("personal_ecRecover", {"0x00", "0x1234"}).message,
              "signature must be 65 bytes long");
    bytes[64] = 1;
    EXPECT_EQ(rpc.err("personal_ecRecover", {"0x00", hexData(bytes)}).message,
              "invalid Ethereum signature (V is not 27 or 28)");
}

// The signed-message hash of a known vector: "hello" signed by web3 tooling uses this prefix.
TEST(MessageHash, Prefix) {
    // messageHash puts the decimal length, 5, between the prefix and the data.
    const Bytes hello = toBytes("hello");
    EXPECT_EQ(messageHash(hello),
              keccak256(toBytes(std::string("\x19") + "Ethereum Signed Message:\n5hello")));
    EXPECT_EQ(messageHash(hello).hex(),
              "0x50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
}

}  // namespace
}  // namespace ethlib::api
