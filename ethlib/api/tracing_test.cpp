// The tracing methods of the debug namespace on a contract that logs, calls, creates and meets a
// revert, checked against traces worked out by hand.

#include "ethlib/api/tracing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ethlib/api/testing/rpc_node.hpp"
#include "ethlib/api/trace_errors.hpp"

namespace ethlib::api {
namespace {

using namespace testing;

// The contract under trace: stores 7 at memory 0, calls the logger with that word (which logs it
// and stores it), creates a contract from the five bytes of init code 60006000f3 (RETURN(0, 0)),
// calls the reverter and stops.
Bytes tracedCode() {
    return {
        0x60, 0x07, 0x60, 0x00, 0x52,                          // MSTORE(0, 7)
        0x60, 0x20, 0x60, 0x20, 0x60, 0x20, 0x60, 0x00,        // out 32 at 32, in 32 at 0
        0x60, 0x00, 0x60, 0xaa, 0x61, 0xff, 0xff, 0xf1,        // CALL(0xffff, logger, 0, ...)
        0x50,                                                  // POP
        0x64, 0x60, 0x00, 0x60, 0x00, 0xf3, 0x60, 0x40, 0x52,  // MSTORE(0x40, 60006000f3)
        0x60, 0x05, 0x60, 0x5b, 0x60, 0x00, 0xf0,              // CREATE(0, 0x5b, 5)
        0x50,                                                  // POP
        0x60, 0x20, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00,        // out 32 at 0, no input
        0x60, 0x00, 0x60, 0xbb, 0x61, 0xff, 0xff, 0xf1,        // CALL(0xffff, reverter, 0, ...)
        0x00,                                                  // STOP
    };
}

// Init code that returns tracedCode().
Bytes deployer(const Bytes& runtime) {
    // CODECOPY(0, 12, size); RETURN(0, size); then the runtime.
    const auto n = static_cast<uint8_t>(runtime.size());
    Bytes init = {0x60, n, 0x60, 0x0c, 0x60, 0x00, 0x39, 0x60, n, 0x60, 0x00, 0xf3};
    init.insert(init.end(), runtime.begin(), runtime.end());
    return init;
}

struct Tracing : ::testing::Test {
    RpcNode rpc;
    TestNode& node = rpc.node;
    Address traced;
    Address child;  // the contract the traced one creates
    Hash callTx;
    types::Block callBlock;

    void SetUp() override {
        node.mine({node.tx(node.alice, 0, std::nullopt, 0, deployer(tracedCode()), 200'000)});
        traced = vm::createAddress(node.alice.address, 0);
        child = vm::createAddress(traced, 1);  // a new contract's nonce starts at 1 (EIP-161)
        callBlock = node.mine({node.tx(node.alice, 1, traced, 0, {}, 300'000)}).block;
        callTx = callBlock.transactions()[0].hash();
    }

    json trace(const Hash& tx, json config = nullptr) {
        json params = json::array();
        params.push_back(tx.hex());
        params.push_back(std::move(config));
        return rpc.ok("debug_traceTransaction", params);
    }
};

std::string word(uint64_t v) {
    return paddedHex(uint256(v));
}

TEST_F(Tracing, StructLogsStepByStep) {
    const json r = trace(callTx);
    // 21000 intrinsic + 54561 in the contract, nothing refunded.
    EXPECT_EQ(r["gas"], 75561);
    EXPECT_EQ(r["failed"], false);
    EXPECT_EQ(r["returnValue"], "");

    // Worked out by hand. The first CALL costs 700 + 3 (memory grows to 64 bytes for the output)
    // + 65535 handed to the logger; the logger leaves 44480, so the contract resumes at
    // 278967 - 66238 + 44480 = 257209. CREATE costs 32000 and hands over all but a 64th of the
    // rest (221668), of which the init code uses 6. The reverter uses 18 of its 65535.
    struct Row {
        uint64_t pc;
        const char* op;
        int64_t gas;
        int64_t cost;
        int depth;
    };
    const Row rows[] = {
        {0, "PUSH1", 279000, 3, 1},        {2, "PUSH1", 278997, 3, 1},
        {4, "MSTORE", 278994, 6, 1},       {5, "PUSH1", 278988, 3, 1},
        {7, "PUSH1", 278985, 3, 1},        {9, "PUSH1", 278982, 3, 1},
        {11, "PUSH1", 278979, 3, 1},       {13, "PUSH1", 278976, 3, 1},
        {15, "PUSH1", 278973, 3, 1},       {17, "PUSH2", 278970, 3, 1},
        {20, "CALL", 278967, 66238, 1},    {0, "CALLDATASIZE", 65535, 2, 2},
        {1, "PUSH1", 65533, 3, 2},         {3, "PUSH1", 65530, 3, 2},
        {5, "CALLDATACOPY", 65527, 9, 2},  {6, "PUSH32", 65518, 3, 2},
        {39, "CALLDATASIZE", 65515, 2, 2}, {40, "PUSH1", 65513, 3, 2},
        {42, "LOG1", 65510, 1006, 2},      {43, "PUSH1", 64504, 3, 2},
        {45, "CALLDATALOAD", 64501, 3, 2}, {46, "PUSH1", 64498, 3, 2},
        {48, "SSTORE", 64495, 20000, 2},   {49, "PUSH1", 44495, 3, 2},
        {51, "PUSH1", 44492, 3, 2},        {53, "MSTORE", 44489, 3, 2},
        {54, "PUSH1", 44486, 3, 2},        {56, "PUSH1", 44483, 3, 2},
        {58, "RETURN", 44480, 0, 2},       {21, "POP", 257209, 2, 1},
        {22, "PUSH5", 257207, 3, 1},       {28, "PUSH1", 257204, 3, 1},
        {30, "MSTORE", 257201, 6, 1},      {31, "PUSH1", 257195, 3, 1},
        {33, "PUSH1", 257192, 3, 1},       {35, "PUSH1", 257189, 3, 1},
        {37, "CREATE", 257186, 32000, 1},  {0, "PUSH1", 221668, 3, 2},
        {2, "PUSH1", 221665, 3, 2},        {4, "RETURN", 221662, 0, 2},
        {38, "POP", 225180, 2, 1},         {39, "PUSH1", 225178, 3, 1},
        {41, "PUSH1", 225175, 3, 1},       {43, "PUSH1", 225172, 3, 1},
        {45, "PUSH1", 225169, 3, 1},       {47, "PUSH1", 225166, 3, 1},
        {49, "PUSH1", 225163, 3, 1},       {51, "PUSH2", 225160, 3, 1},
        {54, "CALL", 225157, 66235, 1},    {0, "PUSH2", 65535, 3, 2},
        {3, "PUSH1", 65532, 3, 2},         {5, "MSTORE", 65529, 6, 2},
        {6, "PUSH1", 65523, 3, 2},         {8, "PUSH1", 65520, 3, 2},
        {10, "REVERT", 65517, 0, 2},       {55, "STOP", 224439, 0, 1},
    };
    const json& logs = r["structLogs"];
    ASSERT_EQ(logs.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logs[i]["pc"], rows[i].pc);
        EXPECT_EQ(logs[i]["op"], rows[i].op);
        EXPECT_EQ(logs[i]["gas"], rows[i].gas);
        EXPECT_EQ(logs[i]["gasCost"], rows[i].cost);
        EXPECT_EQ(logs[i]["depth"], rows[i].depth);
        EXPECT_FALSE(logs[i].contains("error"));
        EXPECT_FALSE(logs[i].contains("refund"));
        // Storage shows only on SLOAD and SSTORE steps.
        EXPECT_EQ(logs[i].contains("storage"), std::string(rows[i].op) == "SSTORE");
    }
    // Stack (bottom first), memory and storage of a few steps, as they were before the step.
    EXPECT_EQ(logs[10]["stack"], (json{"0x20", "0x20", "0x20", "0x0", "0x0", "0xaa", "0xffff"}));
    EXPECT_EQ(logs[10]["memory"], (json{word(7)}));
    EXPECT_EQ(logs[11]["memory"], json::array());  // the logger's own memory
    EXPECT_EQ(logs[22]["stack"], (json{"0x7", "0x0"}));
    EXPECT_EQ(logs[22]["storage"], (json{{word(0), word(7)}}));
    EXPECT_EQ(logs[29]["stack"], (json{"0x1"}));  // the call succeeded
    EXPECT_EQ(logs[29]["memory"], (json{word(7), word(0x2a)}));
    EXPECT_EQ(logs[40]["stack"], (json{vm::toWord(child).toHex()}));
    EXPECT_EQ(logs[55]["stack"], (json{"0x0"}));  // the reverted call
    EXPECT_EQ(logs[55]["memory"],
              (json{word(0xdead), word(0x2a), paddedHex(uint256(0x60006000f3))}));
}

TEST_F(Tracing, CallTracerTree) {
    const json want = {
        {"type", "CALL"},
        {"from", node.alice.address.hex()},
        {"to", traced.hex()},
        {"value", "0x0"},
        {"gas", "0x493e0"},      // the transaction's 300000
        {"gasUsed", "0x12729"},  // 75561, as the receipt says
        {"input", "0x"},
        {"calls",
         {{{"type", "CALL"},
           {"from", traced.hex()},
           {"to", kLogger.hex()},
           {"value", "0x0"},
           {"gas", "0xffff"},
           {"gasUsed", "0x523f"},  // 21055
           {"input", "0x" + word(7)},
           {"output", "0x" + word(0x2a)}},
          {{"type", "CREATE"},
           {"from", traced.hex()},
           {"to", child.hex()},
           {"value", "0x0"},
           {"gas", "0x361e4"},  // 221668
           {"gasUsed", "0x6"},
           {"input", "0x60006000f3"}},
          {{"type", "CALL"},
           {"from", traced.hex()},
           {"to", kReverter.hex()},
           {"value", "0x0"},
           {"gas", "0xffff"},
           {"gasUsed", "0x12"},
           {"input", "0x"},
           {"output", "0x" + word(0xdead)},
           {"error", "execution reverted"}}}},
    };
    EXPECT_EQ(trace(callTx, {{"tracer", "callTracer"}}), want);
    json top = want;
    top.erase("calls");
    EXPECT_EQ(trace(callTx, {{"tracer", "callTracer"}, {"tracerConfig", {{"onlyTopCall", true}}}}),
              top);

    // A contract creation at the top.
    const Hash deploy = node.chain->blockByNumber(1)->transactions()[0].hash();
    const json created = trace(deploy, {{"tracer", "callTracer"}});
    EXPECT_EQ(created["type"], "CREATE");
    EXPECT_EQ(created["to"], traced.hex());
    EXPECT_EQ(created["output"], hexData(tracedCode()));
    EXPECT_EQ(created["input"], hexData(deployer(tracedCode())));
}

TEST_F(Tracing, StructLogOptions) {
    const json bare = trace(
        callTx,
        {{"disableStack", true}, {"disableMemory", true}, {"disableStorage", true}, {"limit", 23}});
    ASSERT_EQ(bare["structLogs"].size(), 23u);
    for (const json& l : bare["structLogs"]) {
        EXPECT_FALSE(l.contains("stack"));
        EXPECT_FALSE(l.contains("memory"));
        EXPECT_FALSE(l.contains("storage"));
    }
    EXPECT_EQ(bare["gas"], 75561);  // the run goes on past the limit

    const json withData = trace(callTx, {{"enableReturnData", true}});
    EXPECT_EQ(withData["structLogs"][29]["returnData"], "0x" + word(0x2a));
    EXPECT_FALSE(withData["structLogs"][28].contains("returnData"));
}

TEST_F(Tracing, FailuresAndRefunds) {
    // 9000 gas for the storer: its SSTORE of a new slot needs 20000.
    auto oog = node.mine({node.tx(node.alice, 2, kStorer, 0, {}, 30'000)});
    const json r = trace(oog.block.transactions()[0].hash());
    EXPECT_EQ(r["failed"], true);
    EXPECT_EQ(r["gas"], 30000);
    ASSERT_EQ(r["structLogs"].size(), 3u);
    EXPECT_EQ(r["structLogs"][2]["op"], "SSTORE");
    EXPECT_EQ(r["structLogs"][2]["gas"], 8994);
    EXPECT_EQ(r["structLogs"][2]["gasCost"], 20000);
    EXPECT_EQ(r["structLogs"][2]["error"], "out of gas");
    const json calls = trace(oog.block.transactions()[0].hash(), {{"tracer", "callTracer"}});
    EXPECT_EQ(calls["error"], "out of gas");
    EXPECT_FALSE(calls.contains("output"));

    // A revert at the top keeps its output.
    auto reverted = node.mine({node.tx(node.alice, 3, kReverter, 0)});
    const json rc = trace(reverted.block.transactions()[0].hash(), {{"tracer", "callTracer"}});
    EXPECT_EQ(rc["error"], "execution reverted");
    EXPECT_EQ(rc["output"], "0x" + word(0xdead));
    EXPECT_FALSE(rc.contains("revertReason"));  // 0xdead is no Error(string)
    const json rs = trace(reverted.block.transactions()[0].hash());
    EXPECT_EQ(rs["failed"], true);
    EXPECT_EQ(rs["returnValue"], word(0xdead));

    // Clearing the logger's slot earns 15000, shown from the SSTORE step on.
    auto cleared = node.mine({node.tx(node.alice, 4, kLogger, 0, Bytes(32, 0))});
    const json c = trace(cleared.block.transactions()[0].hash());
    bool seen = false;
    for (const json& l : c["structLogs"]) {
        if (l["op"] == "SSTORE") seen = true;
        EXPECT_EQ(l.value("refund", 0), seen ? 15000 : 0) << l.dump();
    }
    EXPECT_TRUE(seen);
}

TEST_F(Tracing, BlockTracersReplayEarlierTransactions) {
    // The second transaction's nonce is only right after the first has run.
    Bytes five(32, 0);
    five[31] = 5;
    auto b = node.mine(
        {node.tx(node.alice, 2, kLogger, 0, five), node.tx(node.alice, 3, traced, 0, {}, 300'000)});
    const json options = {{"tracer", "callTracer"}};
    json want = json::array();
    for (const auto& tx : b.block.transactions())
        want.push_back({{"txHash", tx.hash().hex()}, {"result", trace(tx.hash(), options)}});
    // The first transaction set the logger's slot: the call's SSTORE there changes a value
    // (5000) instead of setting a new one (20000).
    EXPECT_EQ(want[1]["result"]["gasUsed"], hexQuantity(75561 - 15000));

    EXPECT_EQ(rpc.ok("debug_traceBlockByNumber", {"0x3", options}), want);
    EXPECT_EQ(rpc.ok("debug_traceBlockByNumber", {"latest", options}), want);
    EXPECT_EQ(rpc.ok("debug_traceBlockByHash", {b.block.hash().hex(), options}), want);
    EXPECT_EQ(rpc.ok("debug_traceBlock", {hexData(b.block.encode()), options}), want);
    const std::string file = ::testing::TempDir() + "/block-" + std::to_string(getpid()) + ".rlp";
    {
        std::ofstream out(file, std::ios::binary);
        const Bytes enc = b.block.encode();
        out.write(reinterpret_cast<const char*>(enc.data()), std::streamsize(enc.size()));
    }
    EXPECT_EQ(rpc.ok("debug_traceBlockFromFile", {file, options}), want);
    std::filesystem::remove(file);

    const json logs = rpc.ok("debug_traceBlockByNumber", {"0x3"});
    EXPECT_EQ(logs[1]["result"], trace(b.block.transactions()[1].hash()));
    EXPECT_EQ(logs[1]["result"]["structLogs"][22]["op"], "SSTORE");
    EXPECT_EQ(logs[1]["result"]["structLogs"][22]["gasCost"], 5000);
}

TEST_F(Tracing, PrestateTracer) {
    const json pre = trace(callTx, {{"tracer", "prestateTracer"}});
    // Before the transaction: the contract with its code, the logger's slot still empty, the
    // child not yet there.
    EXPECT_EQ(pre[traced.hex()]["code"], hexData(tracedCode()));
    EXPECT_EQ(pre[traced.hex()]["nonce"], 1);
    EXPECT_EQ(pre[kLogger.hex()]["storage"], (json{{"0x" + word(0), "0x" + word(0)}}));
    EXPECT_EQ(pre[child.hex()], (json{{"balance", "0x0"}}));
    EXPECT_EQ(pre[node.alice.address.hex()]["nonce"], 1);
    EXPECT_TRUE(pre.contains(kReverter.hex()));

    const json diff =
        trace(callTx, {{"tracer", "prestateTracer"}, {"tracerConfig", {{"diffMode", true}}}});
    const json& after = diff["post"];
    EXPECT_EQ(after[kLogger.hex()], (json{{"storage", {{"0x" + word(0), "0x" + word(7)}}}}));
    EXPECT_EQ(after[traced.hex()], (json{{"nonce", 2}}));
    EXPECT_EQ(after[child.hex()]["nonce"], 1);
    EXPECT_EQ(after[node.alice.address.hex()]["nonce"], 2);
    EXPECT_FALSE(diff["pre"].contains(child.hex()));      // it did not exist
    EXPECT_FALSE(diff["pre"].contains(kReverter.hex()));  // its changes were undone
    EXPECT_FALSE(after.contains(kReverter.hex()));
}

TEST_F(Tracing, TraceCall) {
    const json r =
        rpc.ok("debug_traceCall",
               {{{"from", node.alice.address.hex()}, {"to", traced.hex()}, {"gas", "0x493e0"}},
                "latest",
                {{"tracer", "callTracer"}}});
    // The logger's slot already holds 7: the SSTORE costs 5000, not 20000.
    EXPECT_EQ(r["gasUsed"], hexQuantity(75561 - 15000));
    EXPECT_EQ(r["calls"].size(), 3u);
    EXPECT_EQ(r["calls"][0]["gasUsed"], hexQuantity(21055 - 15000));
    // At the genesis the contract does not exist yet: a plain transfer of nothing.
    const json early =
        rpc.ok("debug_traceCall", {{{"to", traced.hex()}}, {{"blockNumber", "0x0"}}, nullptr});
    EXPECT_EQ(early["structLogs"], json::array());
    EXPECT_EQ(early["gas"], 21000);
}

TEST_F(Tracing, Errors) {
    struct Case {
        const char* method;
        json params;
        std::string message;
    };
    const Case cases[] = {
        {"debug_traceTransaction", {Hash{}.hex()}, "transaction " + Hash{}.hex() + " not found"},
        {"debug_traceTransaction",
         {callTx.hex(), {{"tracer", "function() { return {step: function() {}}; }"}}},
         "JavaScript tracers are not supported"},
        {"debug_traceBlockByNumber", {"0x0"}, "genesis is not traceable"},
        {"debug_traceBlockByNumber", {"0x9"}, "block not found"},
        {"debug_traceBlockByHash", {Hash{}.hex()}, "block " + Hash{}.hex() + " not found"},
        {"debug_traceBlock", {"0xc0"}, "could not decode block"},
        {"debug_traceBlockFromFile", {"/nonexistent/block.rlp"}, "could not read file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const rpc::RpcError e = rpc.err(c.method, c.params);
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
}

TEST(TraceErrors, RevertReason) {
    // Error(string) with "boom": selector, offset 32, length 4, the padded text.
    Bytes reason = {0x08, 0xc3, 0x79, 0xa0};
    auto append = [&](const uint256& w) {
        const Hash h = w.toHash();
        reason.insert(reason.end(), h.view().begin(), h.view().end());
    };
    append(uint256(32));
    append(uint256(4));
    Bytes text = {'b', 'o', 'o', 'm'};
    text.resize(32, 0);
    reason.insert(reason.end(), text.begin(), text.end());
    EXPECT_EQ(revertReason(reason), "boom");
    Bytes truncated(reason.begin(), reason.end() - 40);
    EXPECT_EQ(revertReason(truncated), "");
    Bytes otherSelector = reason;
    otherSelector[0] = 0;
    EXPECT_EQ(revertReason(otherSelector), "");
    Bytes longLength = reason;
    longLength[4 + 63] = 200;  // a length past the data
    EXPECT_EQ(revertReason(longLength), "");
    EXPECT_EQ(revertReason({}), "");
}

TEST(TraceOptions, Parsing) {
    using namespace std::chrono_literals;
    struct Case {
        json config;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {nullptr, ""},
        {json::object(), ""},
        {{{"disableStorage", true}, {"disableMemory", true}, {"limit", 10}}, ""},
        {{{"tracer", "callTracer"}, {"tracerConfig", {{"onlyTopCall", true}}}}, ""},
        {{{"tracer", "prestateTracer"}, {"tracerConfig", {{"diffMode", true}}}}, ""},
        {{{"tracer", "{step: function(log) {}, result: function() {}}"}},
         "JavaScript tracers are not supported"},
        {{{"tracer", "4byteTracer"}}, "tracer not found: 4byteTracer"},
        {{{"disableStack", "yes"}}, "disableStack must be a boolean"},
        {{{"limit", -1}}, "limit must be a non-negative integer"},
        {{{"timeout", 5}}, "timeout must be a duration string"},
        {{{"timeout", "5 seconds"}}, "time: invalid duration"},
        {json::array(), "the trace configuration must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.dump());
        auto o = parseTraceOptions(c.config);
        if (c.error.empty()) {
            EXPECT_TRUE(o) << o.error().text();
        } else {
            ASSERT_FALSE(o);
            EXPECT_TRUE(o.error().text().starts_with(c.error)) << o.error().text();
        }
    }
    auto o = parseTraceOptions({{"tracer", "callTracer"},
                                {"tracerConfig", {{"onlyTopCall", true}}},
                                {"disableMemory", true},
                                {"limit", 3},
                                {"timeout", "1m30s"}});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, TraceOptions::Kind::Call);
    EXPECT_TRUE(o->onlyTopCall);
    EXPECT_FALSE(o->diffMode);
    EXPECT_TRUE(o->logs.disableMemory);
    EXPECT_FALSE(o->logs.disableStack);
    EXPECT_EQ(o->logs.limit, 3u);
    EXPECT_EQ(o->timeout, 90s);
    EXPECT_EQ(parseTraceOptions(nullptr)->timeout, 5s);
}

TEST(TraceOptions, Durations) {
    using namespace std::chrono_literals;
    struct Case {
        const char* text;
        std::chrono::nanoseconds want;  // negative: refused
    };
    const Case cases[] = {
        {"0", 0ns},    {"10s", 10s},     {"300ms", 300ms}, {"1.5s", 1500ms}, {"2m3s", 123s},
        {"1h", 3600s}, {"250us", 250us}, {"7ns", 7ns},     {"", -1ns},       {"s", -1ns},
        {"10", -1ns},  {"10x", -1ns},    {"-1s", -1ns},    {"1e3s", -1ns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = parseDuration(c.text);
        if (c.want < 0ns) {
            EXPECT_FALSE(d);
        } else {
            ASSERT_TRUE(d);
            EXPECT_EQ(*d, c.want);
        }
    }
}

}  // namespace
}  // namespace ethlib::api
