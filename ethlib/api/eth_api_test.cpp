// The eth namespace through the JSON-RPC server and its in-process client: chain reads at
// "latest" and "pending", blocks, transactions and receipts, calls, sending and signing, filters
// and subscriptions.

#include "ethlib/api/eth_api.hpp"

#include <gtest/gtest.h>

#include "ethlib/api/sending.hpp"
#include "ethlib/api/testing/rpc_node.hpp"

namespace ethlib::api {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Builds a 32-byte big-endian word whose last byte is v, so word(5) is 31 zero bytes and then
// 0x05; the tests use it as call data for kLogger and compare it with logged data.
Bytes word(uint8_t v) {
    Bytes w(32, 0);
    w[31] = v;
    return w;
}

// Each test gets a fresh RpcNode, so chain, pool and filters start empty; node is a reference into
// rpc, so it must be declared after rpc to be bound to a constructed member.
struct EthApi : ::testing::Test {
    RpcNode rpc;
    TestNode& node = rpc.node;

    std::string alice() const { return node.alice.address.hex(); }
    std::string bob() const { return node.bob.address.hex(); }
};

TEST_F(EthApi, GeneralAndNode) {
    EXPECT_EQ(rpc.ok("eth_protocolVersion"), "0x3f");
    EXPECT_EQ(rpc.ok("eth_syncing"), false);
    EXPECT_EQ(rpc.ok("eth_chainId"), "0x539");
    EXPECT_EQ(rpc.ok("eth_gasPrice"), "0x430e23400");  // 18 gwei, the node's price
    EXPECT_EQ(rpc.ok("eth_coinbase"), Address{}.hex());
    EXPECT_EQ(rpc.ok("eth_etherbase"), Address{}.hex());
    EXPECT_EQ(rpc.ok("eth_hashrate"), "0x0");
    EXPECT_EQ(rpc.ok("eth_accounts"), (json{alice(), bob()}));
}

TEST_F(EthApi, StateAtLatestAndPending) {
    // Block 1 carries alice's nonce-0 transfer of 1000 wei to bob; the pending block holds nonces
    // 1 and 2 on top of it.
    node.mine({node.tx(node.alice, 0, node.bob.address, 1000)});
    node.pendingTxs = {node.tx(node.alice, 1, node.bob.address, 1),
                       node.tx(node.alice, 2, kLogger, 0, word(5))};

    EXPECT_EQ(rpc.ok("eth_blockNumber"), "0x1");
    // Bob's balance before block 1 is 100 ether, as the "0x0" and "earliest" reads below confirm;
    // block 1 adds 1000 wei.
    const uint256 bob = uint256(100) * kEther + uint256(1000);
    EXPECT_EQ(rpc.ok("eth_getBalance", {this->bob(), "latest"}), hexQuantity(bob));
    // With the block parameter left out, the read is at "latest", so it gives the same value as
    // the line above.
    EXPECT_EQ(rpc.ok("eth_getBalance", {this->bob()}), hexQuantity(bob));
    // The pending block's 1-wei transfer to bob shows up only at "pending".
    EXPECT_EQ(rpc.ok("eth_getBalance", {this->bob(), "pending"}), hexQuantity(bob + uint256(1)));
    EXPECT_EQ(rpc.ok("eth_getBalance", {this->bob(), "0x0"}), hexQuantity(uint256(100) * kEther));
    EXPECT_EQ(rpc.ok("eth_getBalance", {this->bob(), "earliest"}),
              hexQuantity(uint256(100) * kEther));

    // The nonce at "pending" counts the pending block (and the pool).
    EXPECT_EQ(rpc.ok("eth_getTransactionCount", {alice(), "latest"}), "0x1");
    // Alice's mined nonce 0 gives a count of 1 at "latest"; the pending block's nonces 1 and 2
    // raise it to 3 at "pending".
    EXPECT_EQ(rpc.ok("eth_getTransactionCount", {alice(), "pending"}), "0x3");
    node.pendingTxs.clear();
    // With the pending block emptied, a nonce-1 transaction that only sits in the pool still lifts
    // the pending count, to 2.
    ASSERT_TRUE(node.backend->sendTransaction(node.tx(node.alice, 1, node.bob.address, 1)));
    EXPECT_EQ(rpc.ok("eth_getTransactionCount", {alice(), "pending"}), "0x2");

    EXPECT_EQ(rpc.ok("eth_getCode", {kStorer.hex()}), hexData(storerCode()));
    EXPECT_EQ(rpc.ok("eth_getCode", {alice()}), "0x");
    // kLogger is expected to store its call data in slot 0, so this pending call sets slot 0 to 5
    // at "pending" while the slot stays zero at "latest".
    node.pendingTxs = {node.tx(node.alice, 1, kLogger, 0, word(5))};
    EXPECT_EQ(rpc.ok("eth_getStorageAt", {kLogger.hex(), "0x0", "pending"}),
              uint256(5).toHash().hex());
    EXPECT_EQ(rpc.ok("eth_getStorageAt", {kLogger.hex(), "0x0", "latest"}), Hash{}.hex());

    // A block beyond the head.
    EXPECT_EQ(rpc.err("eth_getBalance", {alice(), "0x9"}).message, "block not found");
}

TEST_F(EthApi, BadParameters) {
    struct Case {
        const char* method;
        json params;
        std::string message;
    };
    // Each message carries "invalid argument N:" with N the zero-based position of the bad
    // parameter, then the decoder's own text, with a field prefix for object fields such as "to:"
    // or "topics:".
    const Case cases[] = {
        {"eth_getBalance",
         {"0x12", "latest"},
         "invalid argument 0: hex string has length 2, want 40 for an address"},
        {"eth_getBalance",
         {Address{}.hex(), "newest"},
         "invalid argument 1: hex string without 0x prefix"},
        {"eth_getBlockByNumber",
         {"0x1", "yes"},
         "invalid argument 1: expected a boolean, got string"},
        {"eth_getTransactionByHash",
         {5},
         "invalid argument 0: cannot unmarshal number into a hash: "
         "expected a hex string"},
        {"eth_call",
         {json{{"to", 1}}},
         "invalid argument 0: to: cannot unmarshal number into an "
         "address: expected a hex string"},
        {"eth_getLogs", {json{{"topics", "x"}}}, "invalid argument 0: topics: expected a list"},
    };
    for (const auto& c : cases) {
        auto e = rpc.err(c.method, c.params);
        EXPECT_EQ(e.code, rpc::kInvalidParams) << c.method;
        EXPECT_EQ(e.message, c.message) << c.method;
    }
    // Both an extra trailing parameter and a missing required one are rejected as invalid params,
    // not ignored or defaulted.
    EXPECT_EQ(rpc.err("eth_blockNumber", {1}).code, rpc::kInvalidParams);  // too many
    EXPECT_EQ(rpc.err("eth_getBalance", json::array()).code, rpc::kInvalidParams);
}

TEST_F(EthApi, BlocksTransactionsAndReceipts) {
    auto t0 = node.tx(node.alice, 0, node.bob.address, 7);
    auto t1 = node.tx(node.alice, 1, kLogger, 0, word(3));
    // mine returns the block together with its receipts, which the receipt checks below compare
    // against.
    auto built = node.mine({t0, t1});
    const types::Block& b = built.block;
    const std::string hash = b.hash().hex();

    // With false as the second parameter, "transactions" lists hashes only; the same block fetched
    // by hash must serialize identically.
    json byNumber = rpc.ok("eth_getBlockByNumber", {"0x1", false});
    json byHash = rpc.ok("eth_getBlockByHash", {hash, false});
    EXPECT_EQ(byNumber, byHash);
    EXPECT_EQ(byNumber["hash"], hash);
    EXPECT_EQ(byNumber["number"], "0x1");
    EXPECT_EQ(byNumber["parentHash"], b.parentHash().hex());
    EXPECT_EQ(byNumber["transactions"], (json{t0.hash().hex(), t1.hash().hex()}));
    EXPECT_EQ(byNumber["uncles"], json::array());
    EXPECT_EQ(byNumber["gasUsed"], hexQuantity(b.header().gasUsed));
    EXPECT_EQ(byNumber["size"], hexQuantity(uint64_t(b.encode().size())));
    // The expected total is the fixed 131072 plus block 1's own difficulty.
    EXPECT_EQ(byNumber["totalDifficulty"], hexQuantity(uint256(131072) + b.header().difficulty));
    EXPECT_EQ(byNumber["logsBloom"], hexData(b.header().bloom.view()));
    // Block 1 is the head, so "latest" resolves to the same block.
    EXPECT_EQ(rpc.ok("eth_getBlockByNumber", {"latest", false}), byNumber);

    // With true, each transaction is a full object carrying its block position and signature
    // values.
    json full = rpc.ok("eth_getBlockByNumber", {"0x1", true});
    ASSERT_EQ(full["transactions"].size(), 2u);
    json tx1 = full["transactions"][1];
    EXPECT_EQ(tx1["hash"], t1.hash().hex());
    EXPECT_EQ(tx1["from"], alice());
    EXPECT_EQ(tx1["to"], kLogger.hex());
    EXPECT_EQ(tx1["blockHash"], hash);
    EXPECT_EQ(tx1["blockNumber"], "0x1");
    EXPECT_EQ(tx1["transactionIndex"], "0x1");
    EXPECT_EQ(tx1["nonce"], "0x1");
    EXPECT_EQ(tx1["input"], hexData(word(3)));
    EXPECT_EQ(tx1["v"], hexQuantity(t1.v()));
    EXPECT_EQ(tx1["r"], hexQuantity(t1.r()));
    EXPECT_EQ(tx1["s"], hexQuantity(t1.s()));
    // All four ways to reach t1 (by hash, and by block number or hash plus index) must return the
    // identical object.
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {t1.hash().hex()}), tx1);
    EXPECT_EQ(rpc.ok("eth_getTransactionByBlockNumberAndIndex", {"0x1", "0x1"}), tx1);
    EXPECT_EQ(rpc.ok("eth_getTransactionByBlockHashAndIndex", {hash, "0x1"}), tx1);
    EXPECT_EQ(rpc.ok("eth_getRawTransactionByHash", {t1.hash().hex()}), hexData(t1.encoded()));
    EXPECT_EQ(rpc.ok("eth_getRawTransactionByBlockNumberAndIndex", {"0x1", "0x0"}),
              hexData(t0.encoded()));

    // t1 is a call, not a contract creation, so contractAddress is null; a receipt with "status"
    // has no "root" field.
    json receipt = rpc.ok("eth_getTransactionReceipt", {t1.hash().hex()});
    EXPECT_EQ(receipt["status"], "0x1");
    EXPECT_FALSE(receipt.contains("root"));
    EXPECT_EQ(receipt["transactionIndex"], "0x1");
    EXPECT_EQ(receipt["blockHash"], hash);
    EXPECT_EQ(receipt["from"], alice());
    EXPECT_EQ(receipt["contractAddress"], nullptr);
    EXPECT_EQ(receipt["cumulativeGasUsed"], hexQuantity(built.receipts[1].cumulativeGasUsed));
    EXPECT_EQ(receipt["gasUsed"], hexQuantity(built.receipts[1].gasUsed));
    ASSERT_EQ(receipt["logs"].size(), 1u);
    // t0 is a plain value transfer that logs nothing, so t1's log is the first in the block and
    // has index 0.
    EXPECT_EQ(receipt["logs"][0]["logIndex"], "0x0");
    EXPECT_EQ(receipt["logs"][0]["transactionHash"], t1.hash().hex());
    EXPECT_EQ(receipt["logs"][0]["topics"], json{kTopic.hex()});

    EXPECT_EQ(rpc.ok("eth_getBlockTransactionCountByNumber", {"0x1"}), "0x2");
    EXPECT_EQ(rpc.ok("eth_getBlockTransactionCountByHash", {hash}), "0x2");
    EXPECT_EQ(rpc.ok("eth_getUncleCountByBlockNumber", {"0x1"}), "0x0");
    EXPECT_EQ(rpc.ok("eth_getUncleCountByBlockHash", {hash}), "0x0");

    // What does not exist is null.
    const std::string unknown = Hash{}.hex();
    // Each lookup of something absent returns JSON null, not an error: block 0x7 lies past the
    // head, index 0x2 lies past block 1's two transactions, and block 1 has no uncles. Even the
    // uncle count of a missing block is null, not zero.
    for (const auto& [method, params] : std::vector<std::pair<std::string, json>>{
             {"eth_getBlockByNumber", {"0x7", false}},
             {"eth_getBlockByHash", {unknown, true}},
             {"eth_getTransactionByHash", {unknown}},
             {"eth_getRawTransactionByHash", {unknown}},
             {"eth_getTransactionReceipt", {unknown}},
             {"eth_getTransactionByBlockNumberAndIndex", {"0x1", "0x2"}},
             {"eth_getBlockTransactionCountByHash", {unknown}},
             {"eth_getUncleCountByBlockNumber", {"0x7"}},
             {"eth_getUncleByBlockNumberAndIndex", {"0x1", "0x0"}},
             {"eth_getUncleByBlockHashAndIndex", {hash, "0x0"}},
         })
        EXPECT_EQ(rpc.ok(method, params), nullptr) << method;
}

TEST_F(EthApi, PendingBlockAndPooledTransactions) {
    // Bob's transfer goes only into the pool; the pending block is set by hand and holds just
    // alice's nonce-0 call, so the pooled transaction is not part of it.
    auto pooled = node.tx(node.bob, 0, node.alice.address, 1);
    ASSERT_TRUE(node.backend->sendTransaction(pooled));
    node.pendingTxs = {node.tx(node.alice, 0, kLogger, 0, word(1))};

    // The pending block is numbered one past the head (block 0 here), but its hash, nonce and
    // total difficulty are null because it is not sealed.
    json p = rpc.ok("eth_getBlockByNumber", {"pending", true});
    EXPECT_EQ(p["number"], "0x1");
    EXPECT_EQ(p["hash"], nullptr);
    EXPECT_EQ(p["nonce"], nullptr);
    EXPECT_EQ(p["totalDifficulty"], nullptr);
    ASSERT_EQ(p["transactions"].size(), 1u);
    // A transaction inside the pending block has no block hash yet, but it already carries the
    // pending block's number.
    EXPECT_EQ(p["transactions"][0]["blockHash"], nullptr);
    EXPECT_EQ(p["transactions"][0]["blockNumber"], "0x1");
    EXPECT_EQ(rpc.ok("eth_getBlockTransactionCountByNumber", {"pending"}), "0x1");

    // A pool-only transaction is found by hash but has no block position at all, and it has no
    // receipt.
    json t = rpc.ok("eth_getTransactionByHash", {pooled.hash().hex()});
    EXPECT_EQ(t["hash"], pooled.hash().hex());
    EXPECT_EQ(t["blockHash"], nullptr);
    EXPECT_EQ(t["blockNumber"], nullptr);
    EXPECT_EQ(t["transactionIndex"], nullptr);
    EXPECT_EQ(t["from"], bob());
    EXPECT_EQ(rpc.ok("eth_getRawTransactionByHash", {pooled.hash().hex()}),
              hexData(pooled.encoded()));
    EXPECT_EQ(rpc.ok("eth_getTransactionReceipt", {pooled.hash().hex()}), nullptr);
    // Bob is one of the node's accounts.
    EXPECT_EQ(rpc.ok("eth_pendingTransactions"), json{t});
}

TEST_F(EthApi, CallAndEstimate) {
    // kLogger answers this call with the word 42, which is the expected return data.
    json call{{"to", kLogger.hex()}, {"data", hexData(word(1))}};
    EXPECT_EQ(rpc.ok("eth_call", {call, "latest"}), uint256(42).toHash().hex());
    EXPECT_EQ(rpc.ok("eth_call", {call}), uint256(42).toHash().hex());

    // A revert maps to kErrExecutionReverted, and the revert payload (0xdead as one word) goes
    // into the error's data field.
    auto reverted = rpc.err("eth_call", {json{{"to", kReverter.hex()}}, "latest"});
    EXPECT_EQ(reverted.code, kErrExecutionReverted);
    EXPECT_EQ(reverted.message, "execution reverted");
    EXPECT_EQ(reverted.data, uint256(0xdead).toHash().hex());

    // carol cannot cover the 1 wei plus gas, so the call is refused with a server error before any
    // execution.
    auto refused = rpc.err(
        "eth_call", {json{{"from", node.carol.address.hex()}, {"to", alice()}, {"value", "0x1"}}});
    EXPECT_EQ(refused.code, rpc::kServerError);
    EXPECT_EQ(refused.message, "insufficient balance for gas * price + value");

    // An estimate for a plain value transfer; eth_sendTransaction below fills in the same value as
    // "gas".
    EXPECT_EQ(rpc.ok("eth_estimateGas", {json{{"from", alice()}, {"to", bob()}, {"value", "0x1"}}}),
              "0x5208");
    // A call that always reverts cannot be estimated, and the estimate reports the same revert
    // code as eth_call.
    auto always = rpc.err("eth_estimateGas", {json{{"to", kReverter.hex()}}});
    EXPECT_EQ(always.code, kErrExecutionReverted);
}

TEST_F(EthApi, SendRawTransaction) {
    auto t = node.tx(node.alice, 0, node.bob.address, 1);
    // The returned hash is the transaction's own hash, and the transaction lands in the pool's
    // pending set.
    EXPECT_EQ(rpc.ok("eth_sendRawTransaction", {hexData(t.encoded())}), t.hash().hex());
    EXPECT_EQ(rpc.ok("txpool_status"), (json{{"pending", "0x1"}, {"queued", "0x0"}}));
    // Submitting the same bytes again is refused with the known hash in the message.
    EXPECT_EQ(rpc.err("eth_sendRawTransaction", {hexData(t.encoded())}).message,
              "known transaction: " + t.hash().hex());

    // Decoding is exact: one extra trailing byte makes valid transaction bytes fail.
    Bytes trailing = concat(t.encoded(), Bytes{0x00});
    EXPECT_EQ(rpc.err("eth_sendRawTransaction", {hexData(trailing)}).code, rpc::kServerError);
    // Bytes that decode from hex but are not a transaction give a server error, while text that is
    // not hex at all ("0xzz") fails parameter decoding and gives invalid params.
    EXPECT_EQ(rpc.err("eth_sendRawTransaction", {"0xc0"}).code, rpc::kServerError);
    EXPECT_EQ(rpc.err("eth_sendRawTransaction", {"0xzz"}).code, rpc::kInvalidParams);
}

TEST_F(EthApi, SendTransactionFromAnAccount) {
    json args{{"from", alice()}, {"to", bob()}, {"value", "0x10"}};
    // Alice's key exists but is locked, carol has no key on the node, and a transaction with
    // neither "to" nor data is refused as an empty contract creation; these three cases yield
    // three distinct errors.
    EXPECT_EQ(rpc.err("eth_sendTransaction", {args}).message,
              "authentication needed: password or unlock");
    EXPECT_EQ(rpc.err("eth_sendTransaction", {json{{"from", node.carol.address.hex()}}}).message,
              "unknown account");
    EXPECT_EQ(rpc.err("eth_sendTransaction", {json{{"from", alice()}}}).message,
              "contract creation without any data provided");

    EXPECT_EQ(rpc.ok("personal_unlockAccount", {alice(), "alice-pass"}), true);
    // Neither send gives a nonce, so the node assigns them from the pool: 0 and then 1.
    json h0 = rpc.ok("eth_sendTransaction", {args});
    json h1 = rpc.ok("eth_sendTransaction", {args});
    ASSERT_TRUE(h0.is_string() && h1.is_string());

    json t0 = rpc.ok("eth_getTransactionByHash", {h0});
    json t1 = rpc.ok("eth_getTransactionByHash", {h1});
    EXPECT_EQ(t0["nonce"], "0x0");
    EXPECT_EQ(t1["nonce"], "0x1");
    EXPECT_EQ(t0["from"], alice());
    EXPECT_EQ(t0["value"], "0x10");
    EXPECT_EQ(t0["gas"], "0x5208");            // estimated
    EXPECT_EQ(t0["gasPrice"], "0x430e23400");  // suggested
    // EIP-155: v carries the chain id.
    EXPECT_TRUE(t0["v"] == hexQuantity(uint64_t(kChainId * 2 + 35)) ||
                t0["v"] == hexQuantity(uint64_t(kChainId * 2 + 36)))
        << t0["v"];
}

TEST_F(EthApi, SignAndSignTransaction) {
    EXPECT_EQ(rpc.err("eth_sign", {alice(), "0x01"}).message,
              "authentication needed: password or unlock");
    // The third argument to the unlock call is 0, which leaves the account unlocked for the sign
    // calls below.
    rpc.ok("personal_unlockAccount", {alice(), "alice-pass", 0});
    json sig = rpc.ok("eth_sign", {alice(), "0xdeadbeef"});
    ASSERT_TRUE(sig.is_string());
    // A 65-byte signature is 130 hex digits after the "0x" prefix.
    EXPECT_EQ(sig.get<std::string>().size(), 2u + 130u);
    // Recovering the signer from the same message and signature must give alice back.
    EXPECT_EQ(rpc.ok("personal_ecRecover", {"0xdeadbeef", sig}), alice());

    // An explicit nonce of 7 is used as given; the pool's next nonce (0) is not substituted.
    json signed_ = rpc.ok("eth_signTransaction", {json{{"from", alice()},
                                                       {"to", bob()},
                                                       {"gas", "0x5208"},
                                                       {"gasPrice", "0x1"},
                                                       {"nonce", "0x7"}}});
    // The "raw" field must decode exactly to a transaction whose nonce and sender match the
    // request and whose hash equals the returned "tx" object's hash.
    auto raw = decodeData(signed_["raw"]);
    ASSERT_TRUE(raw);
    auto tx = types::Transaction::decodeExact(*raw);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->nonce(), uint256(7));
    EXPECT_EQ(senderOf(*tx), node.alice.address);
    EXPECT_EQ(signed_["tx"]["hash"], tx->hash().hex());
    // Signing sends nothing.
    EXPECT_EQ(rpc.ok("txpool_status")["pending"], "0x0");
}

TEST_F(EthApi, ResendReplacesAPooledTransaction) {
    rpc.ok("personal_unlockAccount", {alice(), "alice-pass"});
    json args{{"from", alice()},
              {"to", bob()},
              {"value", "0x1"},
              {"gas", "0x5208"},
              {"gasPrice", "0x64"}};
    // The first send has no nonce and gets 0; resend then needs that nonce to find the pooled
    // transaction.
    json first = rpc.ok("eth_sendTransaction", {args});
    args["nonce"] = "0x0";
    // Resending with gas price 0xc8 signs a new transaction with a new hash that takes the old
    // one's place.
    json second = rpc.ok("eth_resend", {args, "0xc8"});
    ASSERT_TRUE(second.is_string());
    EXPECT_NE(first, second);
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {first}), nullptr);  // replaced in the pool
    EXPECT_EQ(rpc.ok("eth_getTransactionByHash", {second})["gasPrice"], "0xc8");

    // Resend finds the pooled transaction by its fields, so once the value differs nothing
    // matches.
    args["value"] = "0x2";  // no pooled transaction signs these fields
    EXPECT_NE(rpc.err("eth_resend", {args, "0xc8"}).message.find("not found"), std::string::npos);
    args.erase("nonce");
    EXPECT_EQ(rpc.err("eth_resend", {args}).message,
              "missing transaction nonce in transaction spec");
}

TEST_F(EthApi, PolledFilters) {
    // The filters are installed before the transaction and the block, so both events are buffered
    // for them.
    json blocks = rpc.ok("eth_newBlockFilter");
    json logs = rpc.ok("eth_newFilter", {json{{"address", kLogger.hex()}}});
    json txs = rpc.ok("eth_newPendingTransactionFilter");
    ASSERT_TRUE(blocks.is_string() && logs.is_string() && txs.is_string());

    auto t = node.tx(node.alice, 0, kLogger, 0, word(9));
    rpc.ok("eth_sendRawTransaction", {hexData(t.encoded())});
    auto b = node.mine({t});

    // Delivered by the filter system's own tasks (one for blocks, one for transactions): poll
    // until something has arrived.
    auto firstChanges = [&](const json& id) {
        // Tries up to 400 times, 5 ms apart (about two seconds), and returns the first non-empty
        // batch.
        json got = json::array();
        for (int i = 0; i < 400 && got.empty(); ++i) {
            got = rpc.ok("eth_getFilterChanges", {id});
            if (got.empty()) std::this_thread::sleep_for(5ms);
        }
        return got;
    };
    EXPECT_EQ(firstChanges(blocks), json{b.block.hash().hex()});
    // Once the block filter has its hash, the log filter has been filled by the same delivery and
    // needs no polling.
    json l = rpc.ok("eth_getFilterChanges", {logs});  // the same task as the block's hash
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["data"], hexData(word(9)));
    EXPECT_EQ(firstChanges(txs), json{t.hash().hex()});
    // Each poll drains what it returns, so a second poll is empty.
    EXPECT_EQ(rpc.ok("eth_getFilterChanges", {logs}), json::array());
    // eth_getFilterLogs searches the chain again from the criteria instead of reading the drained
    // buffer, so it still finds the log.
    EXPECT_EQ(rpc.ok("eth_getFilterLogs", {logs}).size(), 1u);

    // A search from block 0 by topic alone finds the one log of block 1.
    json all = rpc.ok("eth_getLogs", {json{{"fromBlock", "0x0"}, {"topics", {kTopic.hex()}}}});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["blockHash"], b.block.hash().hex());

    // Removing a filter twice gives true then false, and a removed filter can no longer be polled.
    EXPECT_EQ(rpc.ok("eth_uninstallFilter", {logs}), true);
    EXPECT_EQ(rpc.ok("eth_uninstallFilter", {logs}), false);
    EXPECT_EQ(rpc.err("eth_getFilterChanges", {logs}).message, "filter not found");
    // A blockHash search on a block the chain does not know is an error, not an empty list.
    EXPECT_EQ(rpc.err("eth_getLogs", {json{{"blockHash", Hash{}.hex()}}}).message, "unknown block");
}

TEST_F(EthApi, Subscriptions) {
    auto heads = rpc.client->subscribe("eth", {"newHeads"});
    auto logs = rpc.client->subscribe("eth", {"logs", json{{"topics", {kTopic.hex()}}}});
    auto txs = rpc.client->subscribe("eth", {"newPendingTransactions"});
    auto syncing = rpc.client->subscribe("eth", {"syncing"});
    ASSERT_TRUE(heads && logs && txs && syncing);
    // Only three of the four subscriptions register with the filter system; "syncing" is not
    // counted there.
    EXPECT_EQ(rpc.ctx->filters().subscriptionCount(), 3u);

    auto t = node.tx(node.alice, 0, kLogger, 0, word(4));
    rpc.ok("eth_sendRawTransaction", {hexData(t.encoded())});
    auto b = node.mine({t});

    // next waits up to the given time and is empty if nothing arrives.
    auto tx = (*txs)->next(5s);
    ASSERT_TRUE(tx);
    EXPECT_EQ(*tx, t.hash().hex());
    auto head = (*heads)->next(5s);
    ASSERT_TRUE(head);
    EXPECT_EQ((*head)["hash"], b.block.hash().hex());
    EXPECT_EQ((*head)["number"], "0x1");
    auto log = (*logs)->next(5s);
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)["transactionHash"], t.hash().hex());
    // No syncing event is expected here, so a short wait comes back empty.
    EXPECT_FALSE((*syncing)->next(10ms));

    // Ending a subscription detaches it from the filter system.
    EXPECT_TRUE((*heads)->unsubscribe());
    // The count drops to 2 after unsubscribing.
    EXPECT_EQ(rpc.ctx->filters().subscriptionCount(), 2u);
    // Criteria with a malformed address are rejected when subscribing, as invalid params, so no
    // subscription is created.
    auto bad = rpc.client->subscribe("eth", {"logs", json{{"address", "0x1"}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, rpc::kInvalidParams);
}

}  // namespace
}  // namespace ethlib::api
