/*
 * Tests the EVM interpreter's `execute` entry point, its jump-destination analysis and cache, and
 * its tracer hooks against hand-computed results. Programs written as text are turned into
 * bytecode by `assemble`, which looks mnemonics up in kTraits. `run` then executes them against
 * FakeHost, an in-memory Host whose maps stand in for accounts, storage, warm sets and transient
 * storage, and reports gas used as the message gas minus gasLeft. FakeHost records every nested
 * Message and either answers with a fixed reply or, with runNested set, runs the callee's code
 * through `execute` itself, so recursive frames share one host and one state with nothing rolled
 * back. Most tests are tables of cases checked one by one, most cases with a fresh host so that
 * storage writes, warm sets and destructed accounts do not carry over.
 */
#include "ethlib/vm/interpreter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/keccak.hpp"
#include "ethlib/vm/instruction_tables.hpp"

namespace ethlib::vm {
namespace {

// "PUSH1 0x01 PUSH1 2 ADD" -> bytes. A PUSHn takes the next token as its value.
Bytes assemble(std::string_view text) {
    Bytes out;
    std::istringstream in{std::string(text)};
    std::string tok;
    // Tokens are split on whitespace. Each must be a mnemonic present in kTraits, searched over
    // all 256 entries with the last matching index kept.
    while (in >> tok) {
        int op = -1;
        for (int i = 0; i < 256; ++i)
            if (kTraits[i].name != nullptr && tok == kTraits[i].name) op = i;
        // An unknown word only marks the test as failed; assembly carries on with the following
        // tokens.
        if (op < 0) ADD_FAILURE() << "unknown mnemonic " << tok;
        out.push_back(static_cast<uint8_t>(op));
        // Only PUSH1..PUSH32 take an operand. PUSH0 lies outside this range and is emitted as a
        // single byte.
        if (op >= OP_PUSH1 && op <= OP_PUSH32) {
            // The immediate width follows from the opcode's distance from PUSH1: PUSH2 gives n =
            // 2, PUSH32 gives 32.
            const int n = op - OP_PUSH1 + 1;
            std::string v;
            in >> v;
            // The operand may be written in decimal or hex; it is taken with value(), so the text
            // must be a number uint256 accepts.
            const uint256 x = uint256::fromString(v).value();
            uint8_t be[32];
            x.toBigEndian(be);
            // Only the low-order n bytes of the big-endian word are kept. So PUSH2 0x03e0 emits 03
            // e0, and a value wider than n bytes loses its high bytes.
            out.insert(out.end(), be + 32 - n, be + 32);
        }
    }
    return out;
}

// Three fixed accounts: the executing contract, its sender and a second account. Because kOther's
// low byte is 0xbb, some tests push it with a single PUSH1 0xbb.
const Address kSelf = Address::fromHex("0x00000000000000000000000000000000000000aa").value();
const Address kCaller = Address::fromHex("0x00000000000000000000000000000000000000cc").value();
const Address kOther = Address::fromHex("0x00000000000000000000000000000000000000bb").value();

// Account state as FakeHost keeps it. An account exists as soon as it has a map entry, even when
// every field is zero.
struct FakeAccount {
    uint256 balance;
    uint64_t nonce = 0;
    Bytes code;
    std::map<uint256, uint256> storage;
};

// A map-based host. Nested calls are recorded; with `runNested` they execute the callee's code
// (no snapshots), otherwise they answer `reply` (gasLeft < 0: all the gas given is returned).
class FakeHost : public Host {
  public:
    // The revision nested frames run under when runNested is set. `run` and the tests overwrite it
    // before executing.
    Revision rev = Revision::Byzantium;
    std::map<Address, FakeAccount> accounts;
    // Every Message passed to call, in call order, including those answered from reply. Tests
    // count frames and inspect gas, depth, kind and addresses through it.
    std::vector<Message> calls;
    // Each call's input bytes, held as a separate copy, one entry per element of calls.
    std::vector<Bytes> callInputs;
    bool runNested = false;
    // The default reply is a success with gasLeft -1; tests change its status, output, gasLeft or
    // createAddress per case.
    Result reply{StatusCode::Success, -1, 0, {}, {}};
    // Addresses already self-destructed in this host. selfdestruct reports a first-time
    // destruction only once per address, and SelfdestructChargesAndRefund relies on that for its
    // second run.
    std::set<Address> destructed;
    size_t logCount = 0;
    // Block and transaction values returned by txContext. Tests set number, origin, chain id, fee
    // and blob fields on it directly.
    TxContext tx;
    // Values at the start of the transaction (slots absent here: the current value).
    std::map<std::pair<Address, uint256>, uint256> original;
    // Warm sets: the first access of an address or slot inserts it and reports Cold, and every
    // later access reports Warm. Nothing in this host clears them, so warmth lasts as long as the
    // host.
    std::set<Address> warmAccounts;
    std::set<std::pair<Address, uint256>> warmSlots;
    // Transient storage keyed by account and slot. Reading an absent key inserts it and returns
    // zero.
    std::map<std::pair<Address, uint256>, uint256> transient;

    // Existence is map membership alone. getStorage, setStorage and selfdestruct insert entries
    // through operator[], so they can make an account exist as a side effect.
    bool accountExists(const Address& a) override { return accounts.count(a) != 0; }
    // Empty means either absent, or present with zero nonce, zero balance and no code; storage is
    // not looked at.
    bool accountIsEmpty(const Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ||
               (it->second.nonce == 0 && !it->second.balance && it->second.code.empty());
    }
    uint256 getBalance(const Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ? uint256(0) : it->second.balance;
    }
    size_t getCodeSize(const Address& a) override {
        auto it = accounts.find(a);
        return it == accounts.end() ? 0 : it->second.code.size();
    }
    // A missing account hashes as empty code, so the result is the hash of zero bytes, not a zero
    // word.
    Hash getCodeHash(const Address& a) override {
        auto it = accounts.find(a);
        return keccak256(it == accounts.end() ? BytesView() : BytesView(it->second.code));
    }
    // Copies at most out.size() bytes starting at offset and returns how many it wrote. With code
    // {1,2,3,4}, offset 2 and an 8-byte span, n = min(8, 4 - 2) = 2. An offset at or past the end
    // copies nothing and returns 0.
    size_t copyCode(const Address& a, size_t offset, std::span<uint8_t> out) override {
        auto it = accounts.find(a);
        if (it == accounts.end() || offset >= it->second.code.size()) return 0;
        const size_t n = std::min(out.size(), it->second.code.size() - offset);
        std::copy_n(it->second.code.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    // Reading an absent slot creates it, and the account if needed, with value zero.
    uint256 getStorage(const Address& a, const uint256& key) override {
        return accounts[a].storage[key];
    }
    // Writes first, then classifies the change from the value before the write alone: equal gives
    // Unchanged, from zero gives Added, to zero gives Deleted, anything else Modified. The
    // transaction-start value is not consulted here; net metering reads it through
    // getOriginalStorage.
    StorageStatus setStorage(const Address& a, const uint256& key, const uint256& value) override {
        uint256& slot = accounts[a].storage[key];
        const uint256 current = slot;
        slot = value;
        if (current == value) return StorageStatus::Unchanged;
        if (!current) return StorageStatus::Added;
        return value ? StorageStatus::Modified : StorageStatus::Deleted;
    }
    // Slots not seeded in original fall back to the current value, so an untouched slot looks
    // unchanged since the start of the transaction.
    uint256 getOriginalStorage(const Address& a, const uint256& key) override {
        auto it = original.find({a, key});
        return it != original.end() ? it->second : getStorage(a, key);
    }
    AccessStatus accessAccount(const Address& a) override {
        return warmAccounts.insert(a).second ? AccessStatus::Cold : AccessStatus::Warm;
    }
    AccessStatus accessStorage(const Address& a, const uint256& key) override {
        return warmSlots.insert({a, key}).second ? AccessStatus::Cold : AccessStatus::Warm;
    }
    uint256 getTransientStorage(const Address& a, const uint256& key) override {
        return transient[{a, key}];
    }
    void setTransientStorage(const Address& a, const uint256& key, const uint256& v) override {
        transient[{a, key}] = v;
    }
    // Adds the whole balance to the beneficiary, then zeroes the account's own balance. Returns
    // true only the first time a given address is destructed in this host.
    bool selfdestruct(const Address& a, const Address& beneficiary) override {
        accounts[beneficiary].balance += accounts[a].balance;
        accounts[a].balance = 0;
        return destructed.insert(a).second;
    }
    // The message and its input are recorded before anything else, so calls answered from reply
    // and calls run nested both appear.
    Result call(const Message& msg) override {
        calls.push_back(msg);
        callInputs.emplace_back(msg.input.begin(), msg.input.end());
        // Creations are always answered from reply, even with runNested set.
        if (runNested && msg.kind != CallKind::Create) {
            // The code comes from the account at codeAddress, so a DELEGATECALL runs kOther's code
            // while recipient stays the caller. An absent account is inserted and yields empty
            // code.
            const Bytes code = accounts[msg.codeAddress].code;
            return execute(*this, rev, msg, code);
        }
        Result r = reply;
        // A negative gasLeft in reply means the callee returns everything: the result gets
        // msg.gas, which already includes any stipend the interpreter added.
        if (r.gasLeft < 0) r.gasLeft = msg.gas;
        return r;
    }
    const TxContext& txContext() override { return tx; }
    // Block n hashes to the number n + 1000 as a word, so BlockhashWindow can tell which block was
    // asked for: block 44 gives 1044.
    Hash blockHash(uint64_t number) override { return uint256(number + 1000).toHash(); }
    // Logs are only counted; their address, data and topics are dropped.
    void emitLog(const Address&, BytesView, std::span<const Hash>) override { ++logCount; }
};

// One frame's Result together with the gas it consumed.
struct Outcome {
    Result result;
    int64_t gasUsed = 0;
};

// Runs assembled text as a call from kCaller into kSelf's own code, at the given depth and static
// flag. host.rev is set to the same revision, so nested frames run under it too.
Outcome run(FakeHost& host, Revision rev, std::string_view text, int64_t gas = 1'000'000,
            bool isStatic = false, int32_t depth = 0) {
    host.rev = rev;
    Message msg;
    msg.gas = gas;
    msg.recipient = msg.codeAddress = kSelf;
    msg.sender = kCaller;
    msg.isStatic = isStatic;
    msg.depth = depth;
    Outcome r;
    r.result = execute(host, rev, msg, assemble(text));
    // gasUsed includes everything the frame was charged, including gas a callee kept. Refunds are
    // reported separately in gasRefund and are not subtracted.
    r.gasUsed = gas - r.result.gasLeft;
    return r;
}

// Code that leaves the top of the stack as the 32-byte output.
std::string returningTop(std::string_view body) {
    // The stack top is stored at memory 0 and those 32 bytes are returned. When memory was unused,
    // this tail adds 15 gas: 3 for the push, 6 for MSTORE with its first word, then 3 + 3 for the
    // pushes, and RETURN adds nothing.
    return std::string(body) + " PUSH1 0 MSTORE PUSH1 32 PUSH1 0 RETURN";
}

uint256 word(std::string_view hex) {
    return uint256::fromString(hex).value();
}

// All bits set: 2^256 - 1, which reads as -1 when the word is taken as signed.
const char* kMax = "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
const char* kMin = "0x8000000000000000000000000000000000000000000000000000000000000000";  // -2^255

TEST(Interpreter, OpcodesOnEdgeValues) {
    struct Case {
        const char* op;
        const char* a;  // top of the stack
        const char* b;
        const char* c;  // third operand (ADDMOD, MULMOD) or nullptr
        const char* want;
    };
    const std::string m1 = kMax;  // -1
    // ADDMOD kMax kMax 7: the true sum 2^257 - 2 is 2 mod 7, since 2^256 is 2 mod 7, while a sum
    // wrapped to 256 bits, 2^256 - 2, would give 0. MULMOD kMax kMax 12: kMax is 3 mod 12, so the
    // square is 9, while the wrapped product 1 would give 1.
    const Case cases[] = {
        {"ADD", kMax, "1", nullptr, "0"},
        {"SUB", "0", "1", nullptr, kMax},
        {"MUL", kMax, kMax, nullptr, "1"},
        {"MUL", "0x100000000000000000", "0x100000000000000000", nullptr,
         "0x10000000000000000000000000000000000"},
        {"DIV", "7", "0", nullptr, "0"},
        {"DIV", kMax, "0x100000000000000000000000000000000", nullptr,
         "0xffffffffffffffffffffffffffffffff"},
        {"SDIV", kMin, kMax, nullptr, kMin},  // -2^255 / -1 overflows back to -2^255
        {"SDIV", "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff9", "2", nullptr,
         "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd"},  // -7 / 2 = -3
        {"MOD", "7", "0", nullptr, "0"},
        {"SMOD", "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff9", "2", nullptr,
         kMax},  // -7 % 2 = -1
        {"SMOD", "7", "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe", nullptr,
         "1"},  // 7 % -2 = 1
        {"SMOD", kMin, kMax, nullptr, "0"},
        {"ADDMOD", kMax, kMax, "7", "2"},   // the 257-bit sum counts
        {"MULMOD", kMax, kMax, "12", "9"},  // the 512-bit product counts
        {"ADDMOD", "5", "6", "0", "0"},
        {"MULMOD", "5", "6", "0", "0"},
        {"EXP", "0", "0", nullptr, "1"},
        {"EXP", "2", "255", nullptr, kMin},
        {"EXP", "2", "256", nullptr, "0"},
        {"EXP", kMax, "2", nullptr, "1"},
        {"EXP", "3", kMax, nullptr,
         "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
        {"SIGNEXTEND", "0", "0xff", nullptr, kMax},
        {"SIGNEXTEND", "0", "0x7f", nullptr, "0x7f"},
        {"SIGNEXTEND", "1", "0x8000", nullptr,
         "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff8000"},
        {"SIGNEXTEND", "7", "0x128000000000000000", nullptr,
         "0xffffffffffffffffffffffffffffffffffffffffffffffff8000000000000000"},
        {"SIGNEXTEND", "8", "0x7f00000000000000ff", nullptr, "0x7f00000000000000ff"},
        {"SIGNEXTEND", "30", kMin, nullptr, "0"},
        {"SIGNEXTEND", "31", "0xff", nullptr, "0xff"},
        {"SIGNEXTEND", "0x10000000000000000", "0xff", nullptr, "0xff"},
        {"BYTE", "0", kMin, nullptr, "0x80"},
        {"BYTE", "31", "0x1234", nullptr, "0x34"},
        {"BYTE", "32", kMax, nullptr, "0"},
        {"BYTE", kMin, kMax, nullptr, "0"},
        {"LT", "0", kMax, nullptr, "1"},
        {"LT", kMax, kMax, nullptr, "0"},
        {"GT", kMax, "0x10000000000000000", nullptr, "1"},
        {"SLT", kMax, "0", nullptr, "1"},  // -1 < 0
        {"SLT", "0", kMin, nullptr, "0"},
        {"SGT", "1", kMax, nullptr, "1"},
        {"SGT", kMin, kMax, nullptr, "0"},
        {"EQ", kMax, kMax, nullptr, "1"},
        {"EQ", "0x10000000000000000", "0", nullptr, "0"},
        {"ISZERO", "0", nullptr, nullptr, "1"},
        {"ISZERO", kMin, nullptr, nullptr, "0"},
        {"NOT", "0", nullptr, nullptr, kMax},
    };
    // Operands are pushed c, b, a, so a ends on top and is the instruction's first argument. For
    // SUB, a = 0 and b = 1 gives 0 - 1, which wraps to kMax. SIGNEXTEND with an index of 31 or
    // more, even one above 64 bits, leaves the value as it is; BYTE with index 32 or more gives 0.
    for (const auto& c : cases) {
        std::string body;
        if (c.c) body += std::string("PUSH32 ") + c.c + " ";
        if (c.b) body += std::string("PUSH32 ") + c.b + " ";
        body += std::string("PUSH32 ") + c.a + " " + c.op;
        FakeHost host;
        // Byzantium defines every opcode listed, and each case gets its own host.
        const Outcome r = run(host, Revision::Byzantium, returningTop(body));
        ASSERT_EQ(r.result.status, StatusCode::Success) << body;
        ASSERT_EQ(r.result.output.size(), 32u);
        // The output is the 32-byte big-endian word that returningTop wrote.
        EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), word(c.want)) << body;
    }
}

TEST(Interpreter, MemoryCostFormula) {
    // 3 per word plus words^2 / 512.
    EXPECT_EQ(memoryCost(0), 0);
    // The argument is a size in words. One word costs 3; 32 words cost 96 + 1024 / 512 = 98.
    EXPECT_EQ(memoryCost(1), 3);
    EXPECT_EQ(memoryCost(32), 98);
    EXPECT_EQ(memoryCost(1024), 3072 + 2048);
    // At 2^27 words the quadratic part is (2^27)^2 / 512 = 2^45, and the int64 result is still
    // exact.
    EXPECT_EQ(memoryCost(uint64_t{1} << 27), 3 * (int64_t{1} << 27) + (int64_t{1} << 45));
}

TEST(Interpreter, MemoryExpansionCharges) {
    struct Case {
        const char* code;
        int64_t gas;  // used
    };
    // Each figure is everything the frame used: 3 per PUSH, 3 for the memory instruction, and
    // memoryCost(new words) - memoryCost(old words) when memory grows. MSTORE at 0x3e0 ends at
    // byte 1024, which is 32 words, costing 98. MLOAD at 0xffe0 reaches byte 65536, which is 2048
    // words: 3 * 2048 + 2048^2 / 512 = 6144 + 8192.
    const Case cases[] = {
        {"PUSH1 0 MLOAD", 3 + 3 + 3},
        {"PUSH1 0 PUSH1 31 MSTORE8", 3 + 3 + 3 + 3},
        {"PUSH1 0 PUSH1 32 MSTORE8", 3 + 3 + 3 + 6},        // byte 32 needs a second word
        {"PUSH1 0 PUSH2 0x03e0 MSTORE", 3 + 3 + 3 + 98},    // 32 words
        {"PUSH1 0 MLOAD PUSH1 0 MLOAD", 2 * (3 + 3) + 3},   // the second access is paid for
        {"PUSH1 0 MLOAD PUSH1 32 MLOAD", 2 * (3 + 3) + 6},  // only the difference is charged
        {"PUSH2 0xffe0 MLOAD", 3 + 3 + 3 * 2048 + 8192},    // quadratic part
        {"PUSH1 0 PUSH32 0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff SHA3",
         3 + 3 + 30},                                       // size 0: the offset is ignored
        {"PUSH1 64 PUSH1 0 SHA3", 3 + 3 + 30 + 2 * 6 + 6},  // words hashed and memory
    };
    for (const auto& c : cases) {
        FakeHost host;
        const Outcome r = run(host, Revision::Byzantium, c.code);
        EXPECT_EQ(r.result.status, StatusCode::Success) << c.code;
        EXPECT_EQ(r.gasUsed, c.gas) << c.code;
    }
}

TEST(Interpreter, HugeMemoryIsOutOfGas) {
    // Each program asks for memory whose cost exceeds the 1,000,000 gas given. RETURN of 1 MiB,
    // for example, is 32768 words costing 98304 + 2097152. Offsets and sizes beyond 64 bits must
    // also end as out of gas rather than wrap, and a failed frame keeps no gas.
    for (const char* code :
         {"PUSH5 0x0100000000 MLOAD",  // 4 GiB
          "PUSH32 0x10000000000000000 MLOAD", "PUSH1 1 PUSH32 0x10000000000000000 SHA3",
          "PUSH4 0xffffffff PUSH1 0 PUSH1 0 CALLDATACOPY", "PUSH4 0x00100000 PUSH1 0 RETURN"}) {
        FakeHost host;
        const Outcome r = run(host, Revision::Byzantium, code, 1'000'000);
        EXPECT_EQ(r.result.status, StatusCode::OutOfGas) << code;
        EXPECT_EQ(r.result.gasLeft, 0) << code;
    }
}

// CALL with all arguments zero except the gas (top) and the address (kOther).
std::string callWithGas(const std::string& gas, const std::string& value = "0") {
    // CALL pops gas, address and value, then four memory arguments, so they are pushed in reverse.
    // The seven PUSHes cost 21, the figure many gas expectations below start with.
    return "PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH32 " + value + " PUSH20 " + kOther.hex() +
           " PUSH32 " + gas + " CALL";
}

TEST(Interpreter, CallGasAllButOne64th) {
    FakeHost host;
    host.accounts[kOther].nonce = 1;  // exists: no new-account charge
    // kMax asks for more gas than exists. From TangerineWhistle on, the interpreter caps the
    // request instead of failing.
    const Outcome r = run(host, Revision::TangerineWhistle, callWithGas(kMax), 100000);
    ASSERT_EQ(r.result.status, StatusCode::Success);
    // 99279 / 64 rounds down to 1551, so the callee is given 97728.
    ASSERT_EQ(host.calls.size(), 1u);
    // 7 pushes (21) and CALL's 700 leave 99279; the callee gets all but one 64th of that.
    EXPECT_EQ(host.calls[0].gas, 99279 - 99279 / 64);
    // The callee returned all its gas: only the pushes and the CALL were paid.
    EXPECT_EQ(r.gasUsed, 21 + 700);
}

TEST(Interpreter, CallGasRequestedWhenBelowTheCap) {
    FakeHost host;
    host.accounts[kOther].nonce = 1;
    host.accounts[kSelf].balance = 100;
    host.reply.gasLeft = 0;  // the callee uses everything it gets
    // Value 1 adds 9000 to CALL's cost and gives the callee 2300 more. The 5000 requested is below
    // the cap, so it is passed unchanged.
    const Outcome r = run(host, Revision::TangerineWhistle, callWithGas("5000", "1"), 100000);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].gas, 5000 + 2300);  // the stipend comes on top, free to the caller
    // The callee returned no gas, so its 5000 is spent; the stipend it also used is not billed to
    // the caller.
    EXPECT_EQ(r.gasUsed, 21 + 700 + 9000 + 5000);
}

TEST(Interpreter, CallGasBeforeEip150MustBeAvailable) {
    FakeHost host;
    host.accounts[kOther].nonce = 1;
    // Homestead passes the requested gas unchanged, so asking for kMax with 100000 left fails the
    // whole frame before the host is called.
    EXPECT_EQ(run(host, Revision::Homestead, callWithGas(kMax), 100000).result.status,
              StatusCode::OutOfGas);
    EXPECT_TRUE(host.calls.empty());
    const Outcome r = run(host, Revision::Homestead, callWithGas("60000"), 100000);
    ASSERT_EQ(host.calls.size(), 1u);
    // The callee returns all 60000 (reply gasLeft -1), which goes back to the caller, leaving only
    // the pushes and the base cost of 40.
    EXPECT_EQ(host.calls[0].gas, 60000);
    EXPECT_EQ(r.gasUsed, 21 + 40);
}

TEST(Interpreter, CallNewAccountCharge) {
    struct Case {
        Revision rev;
        const char* value;
        int64_t extra;  // beyond the pushes and the CALL's base cost
    };
    const Case cases[] = {
        {Revision::Homestead, "0", 25000},  // the account does not exist
        {Revision::TangerineWhistle, "0", 25000},
        {Revision::SpuriousDragon, "0", 0},             // EIP-161: no value, no charge
        {Revision::SpuriousDragon, "1", 25000 + 9000},  // value into an empty account
    };
    for (const auto& c : cases) {
        FakeHost host;
        // kOther has no entry, so it neither exists nor is non-empty; kSelf holds enough to send
        // the value.
        host.accounts[kSelf].balance = 10;
        host.reply.gasLeft = 0;  // the callee spends the stipend
        // Gas 0 is requested, so the callee only has the stipend, and only when value is sent.
        const Outcome r = run(host, c.rev, callWithGas("0", c.value), 100000);
        // CALL's base cost is 700 from TangerineWhistle on and 40 before.
        const int64_t base = c.rev >= Revision::TangerineWhistle ? 700 : 40;
        EXPECT_EQ(r.gasUsed, 21 + base + c.extra) << revisionName(c.rev) << " value " << c.value;
    }
}

TEST(Interpreter, CallFailsWithoutHostAtDepthLimitOrWithoutFunds) {
    FakeHost host;
    host.accounts[kOther].nonce = 1;
    const std::string code = returningTop(callWithGas("1000", "5"));
    // No balance for the value: pushes 0, the gas (stipend included) stays with the caller.
    Outcome r = run(host, Revision::Byzantium, code, 100000);
    EXPECT_EQ(r.result.status, StatusCode::Success);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(0));

    // Now that the balance covers the value, only the depth decides. At kMaxCallDepth the CALL
    // fails without reaching the host and pushes 0.
    host.accounts[kSelf].balance = 5;
    r = run(host, Revision::Byzantium, code, 100000, false, kMaxCallDepth);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(0));

    // One frame below the limit, the callee runs at depth kMaxCallDepth itself and the CALL pushes
    // 1.
    r = run(host, Revision::Byzantium, code, 100000, false, kMaxCallDepth - 1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].depth, kMaxCallDepth);
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(1));
}

TEST(Analysis, JumpdestsSkipPushData) {
    // Layout: 0 is PUSH1, 1 is its data 0x5b, 2 is JUMPDEST, 3 is PUSH2, 4 and 5 are its data, 6
    // is JUMPDEST. Only a 0x5b byte that is itself an instruction counts.
    const CodeAnalysis a(assemble("PUSH1 0x5b JUMPDEST PUSH2 0x5b5b JUMPDEST"));
    EXPECT_FALSE(a.isJumpdest(0));
    EXPECT_FALSE(a.isJumpdest(1));  // push data
    EXPECT_TRUE(a.isJumpdest(2));
    EXPECT_FALSE(a.isJumpdest(4));
    EXPECT_FALSE(a.isJumpdest(5));
    EXPECT_TRUE(a.isJumpdest(6));
    EXPECT_FALSE(a.isJumpdest(7));  // past the end
    // The largest possible index is answered false like any other index past the end.
    EXPECT_FALSE(a.isJumpdest(~uint64_t{0}));

    // A PUSH32 cut short by the end of the code swallows the rest.
    const Bytes truncated = {OP_PUSH32, OP_JUMPDEST, OP_JUMPDEST};
    const CodeAnalysis t(truncated);
    EXPECT_FALSE(t.isJumpdest(1));
    EXPECT_FALSE(t.isJumpdest(2));
    EXPECT_EQ(t.padded()[3], 0);  // padding reads as STOP / zero push data

    // Around the 64-bit words of the bitmap.
    Bytes longCode(130, OP_JUMPDEST);
    longCode[62] = OP_PUSH1;  // hides 63
    const CodeAnalysis l(longCode);
    EXPECT_TRUE(l.isJumpdest(61));
    EXPECT_FALSE(l.isJumpdest(63));
    EXPECT_TRUE(l.isJumpdest(64));
    EXPECT_TRUE(l.isJumpdest(129));
    EXPECT_FALSE(l.isJumpdest(130));
}

TEST(Analysis, CacheKeepsOneAnalysisPerCodeHash) {
    // The cache holds at most 2 analyses.
    AnalysisCache cache(2);
    const Bytes a = assemble("PUSH1 1 JUMPDEST");
    const Bytes b = assemble("JUMPDEST");
    // Entries are keyed by the hash passed in, and the same hash returns the same analysis,
    // compared here by pointer.
    const auto first = cache.get(keccak256(a), a);
    EXPECT_EQ(cache.get(keccak256(a), a), first);
    EXPECT_TRUE(first->isJumpdest(2));
    const auto other = cache.get(keccak256(b), b);
    EXPECT_NE(other, first);
    EXPECT_EQ(cache.size(), 2u);
    // Past its bound the cache starts over; analyses handed out stay valid.
    const Bytes c = assemble("STOP");
    // A third distinct hash exceeds the bound of 2, so the cache is emptied and keeps only the new
    // entry.
    cache.get(keccak256(c), c);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(first->isJumpdest(2));
}

TEST(Interpreter, RandomCodeNeverBreaksTheFrameRules) {
    // Random bytes biased towards real opcodes and small pushes: whatever the code does, the
    // frame ends with a status, never uses more gas than it had, and leaves gas only on success
    // or revert.
    std::mt19937_64 rng(7);
    const int common[] = {OP_PUSH1,       OP_PUSH1,
                          OP_PUSH1,       OP_PUSH1 + 1,
                          OP_DUP1,        OP_DUP1 + 1,
                          OP_SWAP1,       OP_ADD,
                          OP_MUL,         OP_SUB,
                          OP_DIV,         OP_SDIV,
                          OP_MOD,         OP_EXP,
                          OP_SIGNEXTEND,  OP_BYTE,
                          OP_MLOAD,       OP_MSTORE,
                          OP_MSTORE8,     OP_SHA3,
                          OP_JUMP,        OP_JUMPI,
                          OP_JUMPDEST,    OP_CALLDATACOPY,
                          OP_CODECOPY,    OP_RETURNDATACOPY,
                          OP_SSTORE,      OP_SLOAD,
                          OP_LOG0 + 1,    OP_CALL,
                          OP_STATICCALL,  OP_CREATE,
                          OP_RETURN,      OP_REVERT,
                          OP_SELFDESTRUCT};
    for (int i = 0; i < 3000; ++i) {
        // A few small operands first, so that most instructions get to run.
        Bytes code;
        // Ten PUSH1s of values below 64 supply operands small enough for memory offsets, sizes and
        // jump targets to stay affordable.
        for (int k = 0; k < 10; ++k) {
            code.push_back(OP_PUSH1);
            code.push_back(static_cast<uint8_t>(rng() % 64));
        }
        // Then 1 to 64 more bytes follow. Nine in ten are drawn from common, where PUSH1 is listed
        // three times; one in ten is any byte, undefined opcodes included.
        const size_t n = 1 + rng() % 64;
        for (size_t k = 0; k < n; ++k)
            code.push_back(rng() % 10 != 0 ? static_cast<uint8_t>(common[rng() % std::size(common)])
                                           : static_cast<uint8_t>(rng() % 256));
        // Any revision may be drawn, so opcodes defined in some revisions and undefined in others
        // both occur.
        const auto rev = static_cast<Revision>(rng() % kNumRevisions);
        FakeHost host;
        host.rev = rev;
        // kSelf can afford value transfers up to 1000. Calls are answered from reply with 0 to 39
        // bytes of output, and the frame gets 0 to 69 bytes of input.
        host.accounts[kSelf].balance = 1000;
        host.reply.output = Bytes(rng() % 40, 0x11);
        Message msg;
        msg.gas = static_cast<int64_t>(rng() % 200000);
        msg.recipient = msg.codeAddress = kSelf;
        // About one run in four is static.
        msg.isStatic = rng() % 4 == 0;
        const Bytes input(rng() % 70, 0x22);
        msg.input = input;
        const Result r = execute(host, rev, msg, code);
        // gasLeft must stay within [0, msg.gas]. The prefix alone costs 30, so many small gas
        // budgets fail early and exercise out-of-gas paths too.
        ASSERT_GE(r.gasLeft, 0) << toHex(code);
        ASSERT_LE(r.gasLeft, msg.gas) << toHex(code);
        if (r.status != StatusCode::Success && r.status != StatusCode::Revert) {
            ASSERT_EQ(r.gasLeft, 0) << toHex(code);
            ASSERT_TRUE(r.output.empty()) << toHex(code);
        }
        // Revert drops the refund just as the hard failures do.
        if (r.status != StatusCode::Success) ASSERT_EQ(r.gasRefund, 0) << toHex(code);
    }
}

TEST(Interpreter, Jumps) {
    struct Case {
        const char* code;
        StatusCode status;
    };
    // In PUSH1 3 JUMP JUMPDEST the JUMPDEST is at 3. In PUSH1 4 JUMP PUSH1 0x5b, offset 4 is the
    // push data 0x5b. In the JUMPI case, offset 6 is the JUMPDEST after the INVALID at 5, so
    // INVALID never runs. A destination of 2^64 + 3 is rejected.
    const Case cases[] = {
        {"PUSH1 3 JUMP JUMPDEST", StatusCode::Success},
        {"PUSH1 4 JUMP PUSH1 0x5b", StatusCode::BadJumpDestination},  // into push data
        {"PUSH1 2 JUMP", StatusCode::BadJumpDestination},             // not a JUMPDEST
        {"PUSH1 200 JUMP", StatusCode::BadJumpDestination},
        {"PUSH32 0x10000000000000003 JUMP JUMPDEST", StatusCode::BadJumpDestination},
        {"PUSH1 0 PUSH1 200 JUMPI", StatusCode::Success},  // not taken: not checked
        {"PUSH1 1 PUSH1 200 JUMPI", StatusCode::BadJumpDestination},
        {"PUSH1 1 PUSH1 6 JUMPI INVALID JUMPDEST", StatusCode::Success},
        {"INVALID", StatusCode::InvalidInstruction},
    };
    for (const auto& c : cases) {
        FakeHost host;
        EXPECT_EQ(run(host, Revision::Byzantium, c.code).result.status, c.status) << c.code;
    }
    // An undefined byte.
    FakeHost host;
    host.rev = Revision::Byzantium;
    Message msg;
    msg.gas = 1000;
    const Bytes undefined = {0x0c};
    // Executed directly with an otherwise default Message: the single byte is undefined in
    // Byzantium, and like other failures it consumes all 1000 gas.
    const Result r = execute(host, Revision::Byzantium, msg, undefined);
    EXPECT_EQ(r.status, StatusCode::UndefinedInstruction);
    EXPECT_EQ(r.gasLeft, 0);
}

TEST(Interpreter, StackLimits) {
    std::string fill;
    // 1024 one-byte pushes fill the stack exactly to its limit.
    for (int i = 0; i < 1024; ++i) fill += "PUSH1 1 ";
    FakeHost host;
    EXPECT_EQ(run(host, Revision::Byzantium, fill).result.status, StatusCode::Success);
    EXPECT_EQ(run(host, Revision::Byzantium, fill + "PUSH1 1").result.status,
              StatusCode::StackOverflow);
    EXPECT_EQ(run(host, Revision::Byzantium, fill + "DUP1").result.status,
              StatusCode::StackOverflow);
    // SWAP16 needs 17 items and adds none, so it works even on a full stack.
    EXPECT_EQ(run(host, Revision::Byzantium, fill + "SWAP16 POP").result.status,
              StatusCode::Success);

    // Fifteen items: DUP16 needs sixteen, SWAP16 needs seventeen. One host is reused, since none
    // of these programs touches state.
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "PUSH1 1 ";
    EXPECT_EQ(run(host, Revision::Byzantium, "ADD").result.status, StatusCode::StackUnderflow);
    EXPECT_EQ(run(host, Revision::Byzantium, "PUSH1 1 ADD").result.status,
              StatusCode::StackUnderflow);
    EXPECT_EQ(run(host, Revision::Byzantium, fifteen + "DUP16").result.status,
              StatusCode::StackUnderflow);
    EXPECT_EQ(run(host, Revision::Byzantium, fifteen + "PUSH1 1 DUP16").result.status,
              StatusCode::Success);
    EXPECT_EQ(run(host, Revision::Byzantium, fifteen + "PUSH1 1 SWAP16").result.status,
              StatusCode::StackUnderflow);
    const Outcome r = run(host, Revision::Byzantium, "POP");
    EXPECT_EQ(r.result.status, StatusCode::StackUnderflow);
    EXPECT_EQ(r.result.gasLeft, 0);
}

TEST(Interpreter, StaticModeViolations) {
    const std::string value1Call = callWithGas("0", "1");
    const std::string value0Call = callWithGas("0", "0");
    struct Case {
        std::string code;
        StatusCode status;
    };
    // The two CALL variants differ only in value. In a static frame, a CALL with nonzero value is
    // a violation, while a zero-value CALL is allowed.
    const Case cases[] = {
        {"PUSH1 1 PUSH1 0 SSTORE", StatusCode::StaticModeViolation},
        {"PUSH1 0 PUSH1 0 LOG0", StatusCode::StaticModeViolation},
        {"PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 LOG2", StatusCode::StaticModeViolation},
        {"PUSH1 0 PUSH1 0 PUSH1 0 CREATE", StatusCode::StaticModeViolation},
        {"PUSH1 0 SELFDESTRUCT", StatusCode::StaticModeViolation},
        {value1Call, StatusCode::StaticModeViolation},
        {value0Call, StatusCode::Success},
        {"PUSH1 0 SLOAD", StatusCode::Success},
    };
    for (const auto& c : cases) {
        FakeHost host;
        // kSelf has value to send and kOther exists, so the value CALL can succeed once the frame
        // is not static.
        host.accounts[kSelf].balance = 10;
        host.accounts[kOther].nonce = 1;
        const Outcome r = run(host, Revision::Byzantium, c.code, 100000, true);
        EXPECT_EQ(r.result.status, c.status) << c.code;
        // Outside a static frame every one of them works.
        EXPECT_EQ(run(host, Revision::Byzantium, c.code, 100000, false).result.status,
                  StatusCode::Success)
            << c.code;
    }
}

TEST(Interpreter, StaticCallMakesTheCalleeStatic) {
    FakeHost host;
    host.runNested = true;
    // kOther's code writes slot 0, which fails in any static frame.
    host.accounts[kOther].code = assemble("PUSH1 1 PUSH1 0 SSTORE");
    // STATICCALL and DELEGATECALL take six arguments here: four zero memory arguments, the
    // address, and GAS as the requested amount.
    const std::string args = "PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH20 " + kOther.hex() + " GAS";
    Outcome r = run(host, Revision::Byzantium, returningTop(args + " STATICCALL"));
    ASSERT_EQ(r.result.status, StatusCode::Success);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, CallKind::StaticCall);
    EXPECT_TRUE(host.calls[0].isStatic);
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(0));  // the SSTORE failed
    EXPECT_FALSE(host.accounts[kOther].storage[0]);

    // A DELEGATECALL from a static frame stays static; from a normal one it is not.
    host.calls.clear();
    // The outer frame itself is static here. The delegated frame keeps the caller's recipient and
    // sender and runs kOther's code.
    r = run(host, Revision::Byzantium, returningTop(args + " DELEGATECALL"), 1'000'000, true);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_TRUE(host.calls[0].isStatic);
    EXPECT_EQ(host.calls[0].recipient, kSelf);
    EXPECT_EQ(host.calls[0].sender, kCaller);
    EXPECT_EQ(host.calls[0].codeAddress, kOther);

    host.calls.clear();
    // With a non-static outer frame, the delegated SSTORE succeeds and the call pushes 1.
    r = run(host, Revision::Byzantium, returningTop(args + " DELEGATECALL"));
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(1));
    EXPECT_EQ(host.accounts[kSelf].storage[0], uint256(1));  // ran on the caller's storage
}

TEST(Interpreter, OpcodesFollowTheRevision) {
    struct Case {
        Revision rev;
        const char* code;
        StatusCode status;
    };
    // Six zero arguments: a DELEGATECALL to address 0 that requests no gas.
    const std::string delegate = "PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 DELEGATECALL";
    // Each pair shows an opcode undefined before its revision and working from it: DELEGATECALL in
    // Homestead, REVERT and RETURNDATASIZE in Byzantium. STATICCALL is checked only as undefined
    // before Byzantium.
    const Case cases[] = {
        {Revision::Frontier, delegate.c_str(), StatusCode::UndefinedInstruction},
        {Revision::Homestead, delegate.c_str(), StatusCode::Success},
        {Revision::SpuriousDragon, "PUSH1 0 PUSH1 0 REVERT", StatusCode::UndefinedInstruction},
        {Revision::Byzantium, "PUSH1 0 PUSH1 0 REVERT", StatusCode::Revert},
        {Revision::SpuriousDragon, "RETURNDATASIZE", StatusCode::UndefinedInstruction},
        {Revision::Byzantium, "RETURNDATASIZE", StatusCode::Success},
        {Revision::SpuriousDragon, "PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 STATICCALL",
         StatusCode::UndefinedInstruction},
    };
    for (const auto& c : cases) {
        FakeHost host;
        EXPECT_EQ(run(host, c.rev, c.code).result.status, c.status)
            << revisionName(c.rev) << ": " << c.code;
    }
}

TEST(Interpreter, RevertKeepsGasAndOutputButNoRefund) {
    FakeHost host;
    // Slot 0 starts at 1, so writing 0 clears a nonzero slot, which would otherwise earn a refund.
    host.accounts[kSelf].storage[0] = 1;
    const Outcome r =
        run(host, Revision::Byzantium,
            "PUSH1 0 PUSH1 0 SSTORE PUSH1 0x2a PUSH1 0 MSTORE PUSH1 32 PUSH1 0 REVERT", 100000);
    EXPECT_EQ(r.result.status, StatusCode::Revert);
    // Pushes 3 + 3, SSTORE 5000, pushes 3 + 3, MSTORE 3 plus 3 for the first word, then pushes 3 +
    // 3. REVERT adds nothing because memory is already 32 bytes.
    EXPECT_EQ(r.gasUsed, 3 + 3 + 5000 + 3 + 3 + 6 + 3 + 3);
    EXPECT_EQ(r.result.gasRefund, 0);
    ASSERT_EQ(r.result.output.size(), 32u);
    EXPECT_EQ(r.result.output[31], 0x2a);

    // The same without REVERT earns the clear refund (this host has no snapshots to undo the
    // reverted write).
    host.accounts[kSelf].storage[0] = 1;
    const Outcome ok = run(host, Revision::Byzantium, "PUSH1 0 PUSH1 0 SSTORE STOP", 100000);
    EXPECT_EQ(ok.result.status, StatusCode::Success);
    EXPECT_EQ(ok.result.gasRefund, 15000);
}

TEST(Interpreter, SstoreCostsAndRefunds) {
    struct Case {
        uint64_t before, after;
        int64_t gas, refund;
    };
    // Homestead pricing: 20000 to set a zero slot to nonzero, 5000 for every other write including
    // no-ops, and a 15000 refund for clearing a slot.
    const Case cases[] = {
        {0, 1, 20000, 0}, {1, 2, 5000, 0}, {1, 0, 5000, 15000}, {0, 0, 5000, 0}, {3, 3, 5000, 0},
    };
    for (const auto& c : cases) {
        FakeHost host;
        // A before value of 0 leaves the slot absent, which reads as zero.
        if (c.before) host.accounts[kSelf].storage[0] = c.before;
        const Outcome r = run(host, Revision::Homestead,
                              "PUSH1 " + std::to_string(c.after) + " PUSH1 0 SSTORE", 100000);
        // 6 pays for the two PUSH1s.
        EXPECT_EQ(r.gasUsed, 6 + c.gas) << c.before << " -> " << c.after;
        EXPECT_EQ(r.result.gasRefund, c.refund) << c.before << " -> " << c.after;
        EXPECT_EQ(host.accounts[kSelf].storage[0], uint256(c.after));
    }
}

TEST(Interpreter, ReturnDataRules) {
    FakeHost host;
    host.accounts[kOther].nonce = 1;
    // Every STATICCALL answer carries 10 bytes of 0x77 as return data.
    host.reply.output = Bytes(10, 0x77);
    // Six pushes and the STATICCALL, then POP drops the status and leaves the stack empty.
    const std::string call =
        "PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH20 " + kOther.hex() + " PUSH2 1000 STATICCALL POP ";
    // Within the data: fine; one byte past its end: the frame fails.
    Outcome r = run(host, Revision::Byzantium,
                    call + "PUSH1 5 PUSH1 5 PUSH1 0 RETURNDATACOPY RETURNDATASIZE" +
                        " PUSH1 32 MSTORE" + " PUSH1 64 PUSH1 0 RETURN");
    // RETURNDATACOPY pops memory offset 0, data offset 5 and size 5, so bytes 5..9 of the 10 go to
    // memory 0..4 and byte 5 stays zero. RETURNDATASIZE, which is 10, is stored in the word at 32,
    // whose last byte is 63.
    ASSERT_EQ(r.result.status, StatusCode::Success);
    EXPECT_EQ(r.result.output[0], 0x77);
    EXPECT_EQ(r.result.output[4], 0x77);
    EXPECT_EQ(r.result.output[5], 0);
    EXPECT_EQ(r.result.output[63], 10);
    // Offset 5 plus size 6 is 11, one past the 10 bytes, so the frame fails and loses its gas.
    r = run(host, Revision::Byzantium, call + "PUSH1 6 PUSH1 5 PUSH1 0 RETURNDATACOPY");
    EXPECT_EQ(r.result.status, StatusCode::InvalidMemoryAccess);
    EXPECT_EQ(r.result.gasLeft, 0);
    // Even with size 0, an offset beyond the return data fails the frame.
    r = run(host, Revision::Byzantium, call + "PUSH1 0 PUSH32 " + kMax + " PUSH1 0 RETURNDATACOPY");
    EXPECT_EQ(r.result.status, StatusCode::InvalidMemoryAccess);

    // A successful CREATE leaves no return data; a reverted one leaves its output.
    host.reply.createAddress = kOther;
    const std::string create = "PUSH1 0 PUSH1 0 PUSH1 0 CREATE POP RETURNDATASIZE";
    // The STATICCALL first leaves 10 bytes of return data. The successful CREATE after it resets
    // the size to 0, even though the reply's output still has 10 bytes.
    r = run(host, Revision::Byzantium, returningTop(call + create));
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(0));
    // Once the reply is a revert, CREATE's return data is that output, so its size is 10.
    host.reply.status = StatusCode::Revert;
    r = run(host, Revision::Byzantium, returningTop(create));
    EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), uint256(10));
}

TEST(Interpreter, ExpGasPerRevision) {
    // EIP-160: 50 per exponent byte from SpuriousDragon on, 10 before.
    FakeHost host;
    const char* code = "PUSH2 0x0100 PUSH1 2 EXP";
    // 0x0100 has two significant bytes, so the cost is 6 for the pushes, 10 base, and 2 times the
    // per-byte price.
    EXPECT_EQ(run(host, Revision::TangerineWhistle, code).gasUsed, 6 + 10 + 2 * 10);
    EXPECT_EQ(run(host, Revision::SpuriousDragon, code).gasUsed, 6 + 10 + 2 * 50);
    // An exponent of 0 has no bytes and pays only the base cost.
    EXPECT_EQ(run(host, Revision::SpuriousDragon, "PUSH1 0 PUSH1 2 EXP").gasUsed, 6 + 10);
}

TEST(Interpreter, SelfdestructChargesAndRefund) {
    struct Case {
        Revision rev;
        bool beneficiaryExists;
        uint64_t balance;
        int64_t gas;
    };
    // Homestead charges nothing beyond the push. From TangerineWhistle on it is 5000, plus 25000
    // for a beneficiary that does not exist (TangerineWhistle) or that is empty and receives value
    // (SpuriousDragon on).
    const Case cases[] = {
        {Revision::Homestead, false, 1, 3},
        {Revision::TangerineWhistle, true, 1, 3 + 5000},
        {Revision::TangerineWhistle, false, 0, 3 + 5000 + 25000},
        {Revision::SpuriousDragon, false, 0, 3 + 5000},          // nothing moves
        {Revision::SpuriousDragon, false, 1, 3 + 5000 + 25000},  // value into an empty account
        {Revision::SpuriousDragon, true, 1, 3 + 5000},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.accounts[kSelf].balance = c.balance;
        // A nonce of 1 makes kOther exist and be non-empty.
        if (c.beneficiaryExists) host.accounts[kOther].nonce = 1;
        const Outcome r = run(host, c.rev, "PUSH20 " + kOther.hex() + " SELFDESTRUCT", 100000);
        EXPECT_EQ(r.result.status, StatusCode::Success);
        EXPECT_EQ(r.gasUsed, c.gas) << revisionName(c.rev);
        // The first destruction of kSelf in this host earns 24000 in every revision listed.
        EXPECT_EQ(r.result.gasRefund, 24000);
        // kOther receives kSelf's whole balance.
        EXPECT_EQ(host.accounts[kOther].balance, uint256(c.balance));
        // A second SELFDESTRUCT of the same account in the transaction earns nothing more.
        EXPECT_EQ(
            run(host, c.rev, "PUSH20 " + kOther.hex() + " SELFDESTRUCT", 100000).result.gasRefund,
            0);
    }
}

TEST(Interpreter, BlockhashWindow) {
    FakeHost host;
    // Block 300 is current, so the window is blocks 44..299, the last 256.
    host.tx.number = 300;
    auto hashOf = [&](uint64_t n) {
        const Outcome r = run(host, Revision::Byzantium,
                              returningTop("PUSH2 " + std::to_string(n) + " BLOCKHASH"));
        return uint256::fromBigEndian(r.result.output.data());
    };
    EXPECT_EQ(hashOf(43), uint256(0));  // 257 back
    EXPECT_EQ(hashOf(44), uint256(1044));
    EXPECT_EQ(hashOf(299), uint256(1299));
    EXPECT_EQ(hashOf(300), uint256(0));  // the current block has no hash yet
}

TEST(Interpreter, EnvironmentAndCopies) {
    FakeHost host;
    // kOther's code is four bytes, so EXTCODECOPY from offset 2 finds only two.
    host.accounts[kOther].code = {1, 2, 3, 4};
    host.tx.origin = kOther;
    Message msg;
    msg.gas = 100000;
    msg.recipient = msg.codeAddress = kSelf;
    msg.sender = kCaller;
    msg.value = 7;
    const Bytes input = {0xaa, 0xbb};
    msg.input = input;
    // CALLDATALOAD past the end pads with zeros; EXTCODECOPY past the end zero-fills.
    const Bytes code = assemble(
        "PUSH1 1 CALLDATALOAD PUSH1 0 MSTORE "
        "PUSH1 8 PUSH1 2 PUSH1 32 PUSH20 " +
        kOther.hex() +
        " EXTCODECOPY "
        "CALLVALUE PUSH1 64 MSTORE CALLER PUSH1 96 MSTORE ORIGIN PUSH1 128 MSTORE "
        "PUSH1 160 PUSH1 0 RETURN");
    // Layout of the 160 bytes: word 0 from CALLDATALOAD at 1 (0xbb, then zeros); bytes 32..39 from
    // EXTCODECOPY (3, 4, then six zeros); then the value, caller and origin words at 64, 96 and
    // 128.
    const Result r = execute(host, Revision::Byzantium, msg, code);
    ASSERT_EQ(r.status, StatusCode::Success);
    ASSERT_EQ(r.output.size(), 160u);
    EXPECT_EQ(r.output[0], 0xbb);
    EXPECT_EQ(r.output[1], 0);
    EXPECT_EQ(r.output[32], 3);
    EXPECT_EQ(r.output[33], 4);
    EXPECT_EQ(r.output[34], 0);
    EXPECT_EQ(uint256::fromBigEndian(r.output.data() + 64), uint256(7));
    EXPECT_EQ(toAddress(uint256::fromBigEndian(r.output.data() + 96)), kCaller);
    EXPECT_EQ(toAddress(uint256::fromBigEndian(r.output.data() + 128)), kOther);
}

// A contract that calls itself n times (n from the call data). Each frame keeps a marker in its
// own memory across the nested call and returns 1 + what its callee returned when the marker
// survived, so the top frame returns the number of frames that ran with intact memory.
Bytes recursiveCode(const std::string& callGas) {
    // Stack walk with n on top: if n is zero, jump to the end. Otherwise store n at 0 as the
    // marker and n - 1 at 64 as the callee's call data, DELEGATECALL kSelf with input 64..96 and
    // output into 32..64, then add (memory[0] == n) to the callee's word at 32 and return the sum.
    auto body = [&](uint64_t end) {
        return "PUSH1 0 CALLDATALOAD DUP1 ISZERO PUSH2 " + std::to_string(end) +
               " JUMPI "
               "DUP1 PUSH1 0 MSTORE PUSH1 1 DUP2 SUB PUSH1 64 MSTORE "
               "PUSH1 32 PUSH1 32 PUSH1 32 PUSH1 64 PUSH20 " +
               kSelf.hex() + " " + callGas +
               " DELEGATECALL POP "
               "PUSH1 0 MLOAD DUP2 EQ PUSH1 32 MLOAD ADD PUSH1 0 MSTORE PUSH1 32 PUSH1 0 RETURN ";
    };
    // The code must contain its own end offset. PUSH2 always emits two bytes, so assembling once
    // with 0 gives the length, and the second pass keeps the same layout with the right target.
    const size_t end = assemble(body(0)).size();
    // The end block returns the frame's untouched first word, which is zero, so the innermost
    // frame contributes 0.
    return assemble(body(end) + "JUMPDEST PUSH1 32 PUSH1 0 RETURN");
}

uint256 runRecursive(Revision rev, const std::string& callGas, uint64_t n, size_t* frames) {
    FakeHost host;
    host.rev = rev;
    host.runNested = true;
    // With runNested set, every DELEGATECALL runs this same code in a new frame through the host.
    host.accounts[kSelf].code = recursiveCode(callGas);
    uint8_t input[32];
    // n enters as one 32-byte big-endian call data word.
    uint256(n).toBigEndian(input);
    Message msg;
    // One billion gas, ample for the depths these tests reach.
    msg.gas = 1'000'000'000;
    msg.recipient = msg.codeAddress = kSelf;
    msg.input = BytesView(input, 32);
    const Result r = execute(host, rev, msg, host.accounts[kSelf].code);
    EXPECT_EQ(r.status, StatusCode::Success);
    *frames = host.calls.size();
    // A missing or short output yields 2^64 - 1, which no expected count matches.
    return r.output.size() == 32 ? uint256::fromBigEndian(r.output.data()) : uint256(~uint64_t{0});
}

TEST(Interpreter, NestedFramesKeepTheirOwnMemory) {
    size_t frames = 0;
    // Frames for n = 50 down to 1 each add 1 and the n = 0 frame returns 0, giving 50, with 50
    // calls.
    EXPECT_EQ(runRecursive(Revision::Byzantium, "GAS", 50, &frames), uint256(50));
    EXPECT_EQ(frames, 50u);
}

// Net gas metering: the cases published with EIP-1283 (Constantinople), EIP-2200 (Istanbul) and
// EIP-3529 (Berlin and London, slot 0 already warm). Each code writes slot 0 two or three times.
TEST(Interpreter, SstoreNetGasMetering) {
    struct Case {
        Revision rev;
        const char* code;
        int64_t gasUsed;
        int64_t refund;
        uint64_t original;
    };
    // clang-format off
    const Case cases[] = {
        {Revision::Constantinople, "60006000556000600055", 412, 0, 0},
        {Revision::Constantinople, "60006000556001600055", 20212, 0, 0},
        {Revision::Constantinople, "60016000556000600055", 20212, 19800, 0},
        {Revision::Constantinople, "60016000556002600055", 20212, 0, 0},
        {Revision::Constantinople, "60016000556001600055", 20212, 0, 0},
        {Revision::Constantinople, "60006000556000600055", 5212, 15000, 1},
        {Revision::Constantinople, "60006000556001600055", 5212, 4800, 1},
        {Revision::Constantinople, "60006000556002600055", 5212, 0, 1},
        {Revision::Constantinople, "60026000556000600055", 5212, 15000, 1},
        {Revision::Constantinople, "60026000556003600055", 5212, 0, 1},
        {Revision::Constantinople, "60026000556001600055", 5212, 4800, 1},
        {Revision::Constantinople, "60026000556002600055", 5212, 0, 1},
        {Revision::Constantinople, "60016000556000600055", 5212, 15000, 1},
        {Revision::Constantinople, "60016000556002600055", 5212, 0, 1},
        {Revision::Constantinople, "60016000556001600055", 412, 0, 1},
        {Revision::Constantinople, "600160005560006000556001600055", 40218, 19800, 0},
        {Revision::Constantinople, "600060005560016000556000600055", 10218, 19800, 1},
        {Revision::Istanbul, "60006000556000600055", 1612, 0, 0},
        {Revision::Istanbul, "60006000556001600055", 20812, 0, 0},
        {Revision::Istanbul, "60016000556000600055", 20812, 19200, 0},
        {Revision::Istanbul, "60016000556002600055", 20812, 0, 0},
        {Revision::Istanbul, "60016000556001600055", 20812, 0, 0},
        {Revision::Istanbul, "60006000556000600055", 5812, 15000, 1},
        {Revision::Istanbul, "60006000556001600055", 5812, 4200, 1},
        {Revision::Istanbul, "60006000556002600055", 5812, 0, 1},
        {Revision::Istanbul, "60026000556000600055", 5812, 15000, 1},
        {Revision::Istanbul, "60026000556003600055", 5812, 0, 1},
        {Revision::Istanbul, "60026000556001600055", 5812, 4200, 1},
        {Revision::Istanbul, "60026000556002600055", 5812, 0, 1},
        {Revision::Istanbul, "60016000556000600055", 5812, 15000, 1},
        {Revision::Istanbul, "60016000556002600055", 5812, 0, 1},
        {Revision::Istanbul, "60016000556001600055", 1612, 0, 1},
        {Revision::Istanbul, "600160005560006000556001600055", 40818, 19200, 0},
        {Revision::Istanbul, "600060005560016000556000600055", 10818, 19200, 1},
        {Revision::Berlin, "60006000556000600055", 212, 0, 0},
        {Revision::Berlin, "60006000556001600055", 20112, 0, 0},
        {Revision::Berlin, "60016000556000600055", 20112, 19900, 0},
        {Revision::Berlin, "60016000556002600055", 20112, 0, 0},
        {Revision::Berlin, "60016000556001600055", 20112, 0, 0},
        {Revision::Berlin, "60006000556000600055", 3012, 15000, 1},
        {Revision::Berlin, "60006000556001600055", 3012, 2800, 1},
        {Revision::Berlin, "60006000556002600055", 3012, 0, 1},
        {Revision::Berlin, "60026000556000600055", 3012, 15000, 1},
        {Revision::Berlin, "60026000556003600055", 3012, 0, 1},
        {Revision::Berlin, "60026000556001600055", 3012, 2800, 1},
        {Revision::Berlin, "60026000556002600055", 3012, 0, 1},
        {Revision::Berlin, "60016000556000600055", 3012, 15000, 1},
        {Revision::Berlin, "60016000556002600055", 3012, 0, 1},
        {Revision::Berlin, "60016000556001600055", 212, 0, 1},
        {Revision::Berlin, "600160005560006000556001600055", 40118, 19900, 0},
        {Revision::Berlin, "600060005560016000556000600055", 5918, 17800, 1},
        {Revision::London, "60006000556000600055", 212, 0, 0},
        {Revision::London, "60006000556001600055", 20112, 0, 0},
        {Revision::London, "60016000556000600055", 20112, 19900, 0},
        {Revision::London, "60016000556002600055", 20112, 0, 0},
        {Revision::London, "60016000556001600055", 20112, 0, 0},
        {Revision::London, "60006000556000600055", 3012, 4800, 1},
        {Revision::London, "60006000556001600055", 3012, 2800, 1},
        {Revision::London, "60006000556002600055", 3012, 0, 1},
        {Revision::London, "60026000556000600055", 3012, 4800, 1},
        {Revision::London, "60026000556003600055", 3012, 0, 1},
        {Revision::London, "60026000556001600055", 3012, 2800, 1},
        {Revision::London, "60026000556002600055", 3012, 0, 1},
        {Revision::London, "60016000556000600055", 3012, 4800, 1},
        {Revision::London, "60016000556002600055", 3012, 0, 1},
        {Revision::London, "60016000556001600055", 212, 0, 1},
        {Revision::London, "600160005560006000556001600055", 40118, 19900, 0},
        {Revision::London, "600060005560016000556000600055", 5918, 7600, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(revisionName(c.rev)) + " " + c.code);
        FakeHost host;
        host.rev = c.rev;
        // The slot starts at the given value both in storage and in the transaction-start map, and
        // it is already warm, so no cold charge applies in Berlin or London.
        host.accounts[kSelf].storage[0] = uint256(c.original);
        host.original[{kSelf, uint256(0)}] = uint256(c.original);
        host.warmSlots.insert({kSelf, uint256(0)});
        Message msg;
        msg.gas = 100000;
        msg.recipient = msg.codeAddress = kSelf;
        // The codes are raw hex bytecode. fromHex's result is dereferenced, so each string must
        // parse.
        const Result r = execute(host, c.rev, msg, *fromHex(c.code));
        ASSERT_EQ(r.status, StatusCode::Success);
        // The expected figure covers every instruction in the code, pushes included, not only the
        // SSTOREs.
        EXPECT_EQ(msg.gas - r.gasLeft, c.gasUsed);
        EXPECT_EQ(r.gasRefund, c.refund);
    }
}

TEST(Interpreter, SstoreSentryAndColdSlot) {
    // EIP-2200: with no more than the stipend left SSTORE fails, even for a no-op write.
    const char* noop = "PUSH1 0 PUSH1 0 SSTORE";
    for (Revision rev : {Revision::Istanbul, Revision::Berlin, Revision::Cancun}) {
        FakeHost host;
        // After the two pushes exactly 2300 gas remains, which is not more than the stipend, so
        // even a no-op write fails.
        EXPECT_EQ(run(host, rev, noop, 6 + 2300).result.status, StatusCode::OutOfGas);
    }
    FakeHost petersburg;  // the old rule has no sentry
    // Petersburg prices the no-op at 5000 with no such check, and 6 + 5000 is exactly enough.
    EXPECT_EQ(run(petersburg, Revision::Petersburg, noop, 6 + 5000).result.status,
              StatusCode::Success);
    // EIP-2929: the first write of a slot pays 2100 more; the second finds it warm.
    FakeHost host;
    const Outcome r = run(host, Revision::Berlin, "PUSH1 1 PUSH1 0 SSTORE PUSH1 1 PUSH1 0 SSTORE");
    // 12 for four pushes, 2100 + 20000 for the cold zero-to-one write, and 100 for the warm repeat
    // of the same value.
    EXPECT_EQ(r.gasUsed, 12 + 2100 + 20000 + 100);
}

TEST(Interpreter, WarmAndColdAccountAccess) {
    struct Case {
        const char* code;
        int64_t gasUsed;
    };
    // The address 0xbb: cold on first access (2600 in all), warm after (100).
    const Case cases[] = {
        {"PUSH1 0xbb BALANCE", 3 + 2600},
        {"PUSH1 0xbb BALANCE PUSH1 0xbb BALANCE", 3 + 2600 + 3 + 100},
        {"PUSH1 0xbb EXTCODESIZE PUSH1 0xbb EXTCODEHASH", 3 + 2600 + 3 + 100},
        {"PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0xbb EXTCODECOPY", 12 + 2600},
        {"PUSH1 0 SLOAD PUSH1 0 SLOAD", 3 + 2100 + 3 + 100},
        {"PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0 PUSH1 0xbb PUSH2 0xffff STATICCALL", 21 + 2600},
    };
    // Each case starts with empty warm sets, so the first touch of 0xbb or of slot 0 is cold.
    // EXTCODECOPY with size 0 pays only for the access; STATICCALL asks for 0xffff gas and gets
    // all of it back.
    for (const auto& c : cases) {
        FakeHost host;
        host.reply.gasLeft = -1;  // the callee uses nothing
        const Outcome r = run(host, Revision::Berlin, c.code);
        EXPECT_EQ(r.result.status, StatusCode::Success) << c.code;
        EXPECT_EQ(r.gasUsed, c.gasUsed) << c.code;
    }
    // Before Berlin the same reads cost their flat Istanbul prices.
    FakeHost host;
    // Istanbul charges 700 per BALANCE, with no discount for the repeat.
    EXPECT_EQ(run(host, Revision::Istanbul, "PUSH1 0xbb BALANCE PUSH1 0xbb BALANCE").gasUsed,
              3 + 700 + 3 + 700);
}

TEST(Interpreter, LaterOpcodes) {
    struct Case {
        Revision rev;
        const char* body;
        const char* want;  // the top of the stack; nullptr: the code fails as undefined
    };
    const Case cases[] = {
        {Revision::Constantinople, "PUSH1 1 PUSH1 4 SHL", "16"},
        {Revision::Constantinople, "PUSH1 1 PUSH2 256 SHL", "0"},
        {Revision::Constantinople,
         "PUSH32 0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff PUSH1 255 SHR",
         "1"},
        {Revision::Constantinople,
         "PUSH32 0x8000000000000000000000000000000000000000000000000000000000000000 PUSH1 255 SAR",
         kMax},
        {Revision::Constantinople,
         "PUSH32 0x8000000000000000000000000000000000000000000000000000000000000000 PUSH2 300 SAR",
         kMax},
        {Revision::Constantinople,
         "PUSH32 0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff PUSH1 254 SAR",
         "1"},
        {Revision::Constantinople, "PUSH1 0x40 PUSH1 4 SAR", "4"},
        {Revision::Byzantium, "PUSH1 1 PUSH1 4 SHL", nullptr},
        {Revision::Istanbul, "CHAINID", "5"},
        {Revision::Petersburg, "CHAINID", nullptr},
        {Revision::Istanbul, "SELFBALANCE", "1000"},
        {Revision::London, "BASEFEE", "7"},
        {Revision::Berlin, "BASEFEE", nullptr},
        {Revision::London, "DIFFICULTY", "0x20000"},
        {Revision::Paris, "DIFFICULTY", "0x1234"},
        {Revision::Shanghai, "PUSH0", "0"},
        {Revision::Paris, "PUSH0", nullptr},
        {Revision::Cancun, "PUSH1 1 BLOBHASH",
         "0x0100000000000000000000000000000000000000000000000000000000000002"},
        {Revision::Cancun, "PUSH1 2 BLOBHASH", "0"},
        {Revision::Cancun, "BLOBBASEFEE", "3"},
        {Revision::Cancun, "PUSH1 9 PUSH1 1 TSTORE PUSH1 1 TLOAD", "9"},
        {Revision::Cancun, "PUSH1 2 TLOAD", "0"},
        {Revision::Shanghai, "PUSH1 2 TLOAD", nullptr},
        // MCOPY moves 0x..aabb from bytes 30..31 to 31..32 (overlapping), then reads word 1.
        {Revision::Cancun,
         "PUSH2 0xaabb PUSH1 0 MSTORE PUSH1 2 PUSH1 30 PUSH1 31 MCOPY PUSH1 1 MLOAD", "0xaaaabb"},
    };
    // Two blob hashes: BLOBHASH index 1 reads the second, and index 2 is past the end and gives
    // zero.
    const Hash blobs[] = {
        uint256(1).toHash(),
        word("0x0100000000000000000000000000000000000000000000000000000000000002").toHash()};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(revisionName(c.rev)) + ": " + c.body);
        FakeHost host;
        host.accounts[kSelf].balance = 1000;
        host.tx.chainId = 5;
        host.tx.baseFee = 7;
        host.tx.difficulty = 0x20000;
        // DIFFICULTY gives difficulty up to London and prevRandao from Paris on, as the London and
        // Paris cases expect.
        host.tx.prevRandao = 0x1234;
        host.tx.blobBaseFee = 3;
        host.tx.blobHashes = blobs;
        // The shift amount is on top, so PUSH1 1 PUSH1 4 SHL is 1 << 4 = 16. An arithmetic right
        // shift of a negative word by 255 or more gives all ones.
        const Outcome r = run(host, c.rev, returningTop(c.body));
        if (c.want == nullptr) {
            EXPECT_EQ(r.result.status, StatusCode::UndefinedInstruction);
            continue;
        }
        ASSERT_EQ(r.result.status, StatusCode::Success);
        // Every defined case is read back as the word that returningTop stored.
        EXPECT_EQ(uint256::fromBigEndian(r.result.output.data()), word(c.want));
    }
}

TEST(Interpreter, TstoreIsAStateChange) {
    FakeHost host;
    // The same host serves both runs; in a static frame only the write is refused.
    EXPECT_EQ(run(host, Revision::Cancun, "PUSH1 1 PUSH1 1 TSTORE", 100000, true).result.status,
              StatusCode::StaticModeViolation);
    EXPECT_EQ(run(host, Revision::Cancun, "PUSH1 1 TLOAD", 100000, true).result.status,
              StatusCode::Success);
}

TEST(Interpreter, CreateInitCodeRules) {
    // CREATE2 hashes the init code (6 per word); from Shanghai on every creation pays 2 per word
    // of init code and fails outright above 49152 bytes.
    struct Case {
        Revision rev;
        const char* code;
        StatusCode status;
        int64_t gasBeforeCall;  // gas charged before the nested frame (its gas comes back)
    };
    const Case cases[] = {
        {Revision::Constantinople, "PUSH1 0 PUSH1 64 PUSH1 0 PUSH1 0 CREATE2", StatusCode::Success,
         12 + 32000 + 6 + 2 * 6},
        {Revision::Shanghai, "PUSH1 0 PUSH1 64 PUSH1 0 PUSH1 0 CREATE2", StatusCode::Success,
         12 + 32000 + 6 + 2 * 6 + 2 * 2},
        {Revision::Shanghai, "PUSH1 64 PUSH1 0 PUSH1 0 CREATE", StatusCode::Success,
         9 + 32000 + 6 + 2 * 2},
        {Revision::Shanghai, "PUSH3 0xc001 PUSH1 0 PUSH1 0 CREATE", StatusCode::OutOfGas, 0},
        {Revision::Shanghai, "PUSH3 0xc000 PUSH1 0 PUSH1 0 CREATE", StatusCode::Success, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(revisionName(c.rev)) + ": " + c.code);
        FakeHost host;
        // gasLeft -1 makes the host return the callee's full gas. CREATE2 pops value, offset, size
        // and salt, so the first case creates from 64 bytes at 0: 12 for pushes, 32000, 6 to grow
        // memory to two words, and 2 * 6 for hashing them.
        host.reply.gasLeft = -1;
        const Outcome r = run(host, c.rev, c.code, 10'000'000);
        // 0xc000 is 49152 bytes, the largest size allowed; 0xc001 fails with OutOfGas.
        EXPECT_EQ(r.result.status, c.status);
        if (c.status == StatusCode::Success) {
            ASSERT_EQ(host.calls.size(), 1u);
            // A gasBeforeCall of 0 means the gas is not checked for that case.
            if (c.gasBeforeCall) EXPECT_EQ(r.gasUsed, c.gasBeforeCall);
        }
    }
    FakeHost host;
    host.reply.gasLeft = -1;
    // Value, offset and size are 0, so 0x77 is the deepest argument and reaches the host as the
    // message's salt.
    run(host, Revision::Constantinople, "PUSH1 0x77 PUSH1 0 PUSH1 0 PUSH1 0 CREATE2");
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, CallKind::Create2);
    EXPECT_EQ(host.calls[0].salt, uint256(0x77));
}

TEST(Interpreter, CallDepthLimit) {
    // Before EIP-150 the gas can be passed on whole, so the recursion reaches the depth limit:
    // frames at depths 0..1024 run, the one at 1024 cannot call further.
    size_t frames = 0;
    // PUSH1 100 GAS SUB requests all but 100 of the remaining gas, leaving the caller enough to
    // finish after the callee returns. n = 2000 goes past the depth limit: the frame at depth 1024
    // cannot call and returns 1 + 0, and each of the 1024 frames above it adds 1, giving 1025.
    EXPECT_EQ(runRecursive(Revision::Homestead, "PUSH1 100 GAS SUB", 2000, &frames), uint256(1025));
    EXPECT_EQ(frames, 1024u);
}

}  // namespace
}  // namespace ethlib::vm

namespace ethlib::vm {
namespace {

// Records what the interpreter reports; stops the run after `stopAfter` steps when set.
struct RecordingTracer final : Tracer {
    // Copy of one reported step. The stack is kept in the order s.stack gives it, bottom first as
    // the expected {1, 2} after PUSH1 1 PUSH1 2 shows, and only memory's length is kept.
    struct Seen {
        uint64_t pc;
        uint8_t op;
        int64_t gas;
        std::vector<uint256> stack;
        size_t memorySize;
    };
    std::vector<Seen> steps;
    std::vector<std::pair<StatusCode, int64_t>> ends;
    // By default no step count reaches SIZE_MAX, so no step is refused.
    size_t stopAfter = SIZE_MAX;

    // Returning false asks the interpreter to stop, and the refused step is not stored: with
    // stopAfter 2, the third step is refused.
    bool onStep(const Step& s) override {
        if (steps.size() == stopAfter) return false;
        steps.push_back({s.pc, s.op, s.gas, {s.stack.begin(), s.stack.end()}, s.memory.size()});
        return true;
    }
    // One entry per frame end, holding its status and remaining gas.
    void onFrameEnd(StatusCode status, int64_t gas) override { ends.emplace_back(status, gas); }
    // Entry into and exit from nested frames are ignored.
    void onEnter(const Message&) override {}
    void onExit(const Result&) override {}
};

TEST(Tracer, ReportsEachStepBeforeItRuns) {
    FakeHost host;
    RecordingTracer t;
    Message msg;
    // Each step's gas is reported before that step is charged, so the sequence starts at the full
    // 100.
    msg.gas = 100;
    msg.recipient = msg.codeAddress = kSelf;
    const Bytes code = assemble("PUSH1 1 PUSH1 2 ADD PUSH1 0 MSTORE PUSH1 32 PUSH1 0 RETURN");
    const Result r = execute(host, Revision::Byzantium, msg, code, &t);
    ASSERT_EQ(r.status, StatusCode::Success);
    // Gas before each step: 3 per PUSH and ADD, MSTORE 3 + 3 for the first memory word.
    struct Want {
        uint64_t pc;
        uint8_t op;
        int64_t gas;
        std::vector<uint256> stack;
        size_t memorySize;
    };
    // MSTORE is reported with 88 and the next PUSH1 with 82: 3 for MSTORE and 3 for the first
    // memory word. The stack is empty and memory is 32 bytes from then on. RETURN costs nothing
    // more, so the frame ends with 76.
    const Want want[] = {
        {0, OP_PUSH1, 100, {}, 0},    {2, OP_PUSH1, 97, {1}, 0},        {4, OP_ADD, 94, {1, 2}, 0},
        {5, OP_PUSH1, 91, {3}, 0},    {7, OP_MSTORE, 88, {3, 0}, 0},    {8, OP_PUSH1, 82, {}, 32},
        {10, OP_PUSH1, 79, {32}, 32}, {12, OP_RETURN, 76, {32, 0}, 32},
    };
    ASSERT_EQ(t.steps.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.steps[i].pc, want[i].pc);
        EXPECT_EQ(t.steps[i].op, want[i].op);
        EXPECT_EQ(t.steps[i].gas, want[i].gas);
        EXPECT_EQ(t.steps[i].stack, want[i].stack);
        EXPECT_EQ(t.steps[i].memorySize, want[i].memorySize);
    }
    ASSERT_EQ(t.ends.size(), 1u);
    EXPECT_EQ(t.ends[0], std::make_pair(StatusCode::Success, int64_t{76}));
}

TEST(Tracer, FailingStepsAreReportedWithTheFrameEnd) {
    struct Case {
        const char* code;
        int64_t gas;
        StatusCode status;
        uint8_t lastOp;
    };
    const Case cases[] = {
        {"PUSH1 1 ADD", 100, StatusCode::StackUnderflow, OP_ADD},
        {"PUSH1 3 JUMP", 100, StatusCode::BadJumpDestination, OP_JUMP},
        {"PUSH1 1 PUSH1 0 SSTORE", 100, StatusCode::OutOfGas, OP_SSTORE},
        {"PUSH1 1 PUSH1 2", 5, StatusCode::OutOfGas, OP_PUSH1},
        {"INVALID", 100, StatusCode::InvalidInstruction, OP_INVALID},
    };
    // The last recorded step is the one that failed, so a failing instruction is reported before
    // the frame ends. SSTORE runs out of its 100 gas; 5 gas pays the first PUSH1 (3) but not the
    // second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeHost host;
        RecordingTracer t;
        Message msg;
        msg.gas = c.gas;
        msg.recipient = msg.codeAddress = kSelf;
        const Result r = execute(host, Revision::Byzantium, msg, assemble(c.code), &t);
        EXPECT_EQ(r.status, c.status);
        ASSERT_FALSE(t.steps.empty());
        EXPECT_EQ(t.steps.back().op, c.lastOp);
        ASSERT_EQ(t.ends.size(), 1u);
        EXPECT_EQ(t.ends[0].first, c.status);
    }
    // A byte no revision defines is reported once.
    FakeHost host;
    RecordingTracer t;
    Message msg;
    msg.gas = 100;
    const Bytes undefined = {0x0c};
    EXPECT_EQ(execute(host, Revision::Byzantium, msg, undefined, &t).status,
              StatusCode::UndefinedInstruction);
    // The undefined byte appears as exactly one step before the frame ends.
    EXPECT_EQ(t.steps.size(), 1u);
}

TEST(Tracer, StoppingTheTracerEndsTheFrame) {
    FakeHost host;
    RecordingTracer t;
    // Two steps are allowed. Refusing the third ends the frame as a Failure with all gas lost, so
    // STOP never runs.
    t.stopAfter = 2;
    Message msg;
    msg.gas = 1000;
    const Result r =
        execute(host, Revision::Byzantium, msg, assemble("PUSH1 1 PUSH1 2 PUSH1 3 STOP"), &t);
    EXPECT_EQ(r.status, StatusCode::Failure);
    EXPECT_EQ(r.gasLeft, 0);
    EXPECT_EQ(t.steps.size(), 2u);
}

TEST(Tracer, TracedRunsGiveTheSameResults) {
    // Random code run with and without a tracer: the same outcome, and one step per instruction
    // whose opcode is the byte at its pc.
    std::mt19937_64 rng(11);
    // A shorter mix than the frame test, with GAS included so that traced and untraced runs must
    // also see the same gas values.
    const int common[] = {OP_PUSH1,    OP_PUSH1,  OP_DUP1,         OP_SWAP1, OP_ADD,  OP_MUL,
                          OP_EXP,      OP_MLOAD,  OP_MSTORE,       OP_SHA3,  OP_JUMP, OP_JUMPI,
                          OP_JUMPDEST, OP_SSTORE, OP_SLOAD,        OP_LOG0,  OP_CALL, OP_CREATE,
                          OP_RETURN,   OP_REVERT, OP_SELFDESTRUCT, OP_GAS};
    for (int i = 0; i < 1000; ++i) {
        Bytes code;
        for (int k = 0; k < 8; ++k) {
            code.push_back(OP_PUSH1);
            code.push_back(static_cast<uint8_t>(rng() % 64));
        }
        const size_t n = 1 + rng() % 48;
        for (size_t k = 0; k < n; ++k)
            code.push_back(rng() % 10 != 0 ? static_cast<uint8_t>(common[rng() % std::size(common)])
                                           : static_cast<uint8_t>(rng() % 256));
        const auto rev = static_cast<Revision>(rng() % kNumRevisions);
        Message msg;
        msg.gas = static_cast<int64_t>(rng() % 100000);
        msg.recipient = msg.codeAddress = kSelf;
        // Each run gets a host built the same way, so neither run's state changes affect the
        // other.
        auto fresh = [&] {
            FakeHost h;
            h.rev = rev;
            h.accounts[kSelf].balance = 1000;
            return h;
        };
        FakeHost plainHost = fresh(), tracedHost = fresh();
        RecordingTracer t;
        const Result plain = execute(plainHost, rev, msg, code);
        const Result traced = execute(tracedHost, rev, msg, code, &t);
        ASSERT_EQ(plain.status, traced.status) << toHex(code);
        ASSERT_EQ(plain.gasLeft, traced.gasLeft) << toHex(code);
        ASSERT_EQ(plain.gasRefund, traced.gasRefund) << toHex(code);
        ASSERT_EQ(plain.output, traced.output) << toHex(code);
        // Tracing must not change which nested calls are made.
        ASSERT_EQ(plainHost.calls.size(), tracedHost.calls.size()) << toHex(code);
        ASSERT_EQ(t.ends.size(), 1u);
        ASSERT_EQ(t.ends[0].first, traced.status);
        ASSERT_FALSE(t.steps.empty());
        // The first step reports the full message gas, as nothing has been charged yet.
        EXPECT_EQ(t.steps[0].gas, msg.gas);
        for (const auto& s : t.steps) {
            // A step at or past the end of the code must report opcode 0, since padding reads as
            // STOP.
            const uint8_t at = s.pc < code.size() ? code[s.pc] : 0;  // past the end: STOP
            ASSERT_EQ(s.op, at) << toHex(code) << " pc " << s.pc;
        }
    }
}

}  // namespace
}  // namespace ethlib::vm
