// Suite `rlp`: RLPTests. A valid case gives the value ("in") and its encoding ("out"): the value
// must encode to "out", and "out" must decode (strictly, down to every nested item) back to the
// value. "in": "INVALID" means the decoder must reject "out"; "in": "VALID" means it must accept
// it and re-encoding what it read must give "out" again. Integers written "#<decimal>" may exceed
// 256 bits.

#include <nlohmann/json.hpp>

#include "ethlib/base/hex.hpp"
#include "ethlib/base/rlp.hpp"
#include "tests/ethtest/suite.hpp"

namespace {

using ethlib::Bytes;
using ethlib::BytesView;
using ethlib::Error;
using ethlib::Result;
using ethlib::Status;
namespace rlp = ethlib::rlp;

// Big-endian bytes (no leading zeros) of a non-negative decimal of any size.
Result<Bytes> decimalToBytes(const std::string& dec) {
    if (dec.empty()) return Error("empty big integer");
    Bytes le;  // little-endian base-256 digits
    for (char c : dec) {
        if (c < '0' || c > '9') return Error("bad big integer " + dec);
        unsigned carry = static_cast<unsigned>(c - '0');
        for (uint8_t& d : le) {
            unsigned v = d * 10u + carry;
            d = static_cast<uint8_t>(v);
            carry = v >> 8;
        }
        while (carry) {
            le.push_back(static_cast<uint8_t>(carry));
            carry >>= 8;
        }
    }
    return Bytes(le.rbegin(), le.rend());
}

Bytes uintBytes(uint64_t v) {
    Bytes b;
    for (; v; v >>= 8) b.insert(b.begin(), static_cast<uint8_t>(v));
    return b;
}

// An integer value of the fixtures as its minimal big-endian bytes.
Result<Bytes> integerBytes(const nlohmann::json& j) {
    if (j.is_number_unsigned()) return uintBytes(j.get<uint64_t>());
    if (j.is_number_integer() && j.get<int64_t>() >= 0) return uintBytes(j.get<uint64_t>());
    return Error("unsupported number " + j.dump());
}

bool isBigInt(const nlohmann::json& j) {
    return j.is_string() && !j.get<std::string>().empty() && j.get<std::string>()[0] == '#';
}

// Encodes a fixture value: strings as bytes, numbers and "#" numbers as integers, arrays as lists.
Status encodeValue(const nlohmann::json& j, Bytes& out) {
    if (j.is_array()) {
        size_t mark = rlp::beginList(out);
        for (const auto& e : j)
            if (Status st = encodeValue(e, out); !st) return st;
        rlp::endList(out, mark);
        return {};
    }
    if (isBigInt(j)) {
        auto b = decimalToBytes(j.get<std::string>().substr(1));
        if (!b) return b.error();
        if (b->size() <= 32) {
            rlp::appendUint(out, ethlib::uint256::fromBytes(*b));
        } else {
            rlp::appendBytes(out, *b);  // beyond 256 bits: its minimal big-endian bytes
        }
        return {};
    }
    if (j.is_string()) {
        rlp::appendString(out, j.get<std::string>());
        return {};
    }
    if (j.is_number()) {
        auto b = integerBytes(j);
        if (!b) return b.error();
        rlp::appendUint(out, j.get<uint64_t>());
        return {};
    }
    return Error("unsupported value " + j.dump());
}

// Checks that the decoded item is the fixture value.
Status matchValue(const rlp::Item& item, const nlohmann::json& j) {
    if (j.is_array()) {
        if (!item.isList) return Error("decoded a string where a list was expected");
        rlp::ListReader r(item);
        for (const auto& e : j) {
            auto next = r.next();
            if (!next) return next.error();
            if (Status st = matchValue(*next, e); !st) return st;
        }
        return r.finish();
    }
    if (item.isList) return Error("decoded a list where a string was expected");
    Bytes want;
    if (isBigInt(j)) {
        auto b = decimalToBytes(j.get<std::string>().substr(1));
        if (!b) return b.error();
        want = *b;
        if (want.size() <= 32) {
            auto v = rlp::toUint256(item);
            if (!v) return v.error();
        }
    } else if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        want.assign(s.begin(), s.end());
    } else {
        auto b = integerBytes(j);
        if (!b) return b.error();
        want = *b;
        auto v = rlp::toUint64(item);
        if (!v) return v.error();
        if (*v != j.get<uint64_t>()) return Error("decoded integer " + std::to_string(*v));
    }
    if (!std::equal(item.payload.begin(), item.payload.end(), want.begin(), want.end()))
        return Error("decoded " + ethlib::toHex(item.payload) + ", want " + ethlib::toHex(want));
    return {};
}

// Decodes every nested item strictly and re-encodes the structure into `out`.
Status decodeAll(const rlp::Item& item, Bytes& out) {
    if (!item.isList) {
        rlp::appendBytes(out, item.payload);
        return {};
    }
    size_t mark = rlp::beginList(out);
    rlp::ListReader r(item);
    while (!r.atEnd()) {
        auto next = r.next();
        if (!next) return next.error();
        if (Status st = decodeAll(*next, out); !st) return st;
    }
    rlp::endList(out, mark);
    return {};
}

Status decodeStrict(BytesView in, Bytes& reencoded) {
    auto item = rlp::decodeExact(in);
    if (!item) return item.error();
    return decodeAll(*item, reencoded);
}

Status runCase(const nlohmann::json& c) {
    if (!c.contains("in") || !c.contains("out") || !c["out"].is_string())
        return Error("case lacks \"in\" or \"out\"");
    auto out = ethlib::fromHex(c["out"].get<std::string>());
    const nlohmann::json& in = c["in"];
    const bool invalid = in.is_string() && in.get<std::string>() == "INVALID";
    const bool anyValid = in.is_string() && in.get<std::string>() == "VALID";
    if (!out) {
        // Text that is not even hex can only be an invalid case.
        if (invalid) return {};
        return Error("bad \"out\": " + out.error().text());
    }
    Bytes reencoded;
    Status decoded = decodeStrict(*out, reencoded);
    if (invalid) {
        if (decoded) return Error("decoder accepted invalid input " + ethlib::toHex(*out));
        return {};
    }
    if (!decoded) return Error("decoder rejected valid input: " + decoded.error().text());
    if (reencoded != *out) return Error("re-encoded as " + ethlib::toHex(reencoded));
    if (anyValid) return {};

    Bytes encoded;
    if (Status st = encodeValue(in, encoded); !st) return st;
    if (encoded != *out)
        return Error("encoded " + ethlib::toHex(encoded) + ", want " + ethlib::toHex(*out));
    auto item = rlp::decodeExact(*out);
    return matchValue(*item, in);
}

void runFile(const std::string&, const nlohmann::json& file, const ethtest::Options& options,
             ethtest::Outcome& outcome) {
    for (const auto& [name, c] : file.items()) {
        if (!ethtest::selected(options, name)) {
            ++outcome.skipped;
            continue;
        }
        Status st = runCase(c);
        if (st) {
            ++outcome.passed;
        } else {
            outcome.failures.push_back(name + ": " + st.error().text());
        }
    }
}

}  // namespace

BRIVANE_ETHTEST_SUITE("rlp", "RLPTests: encoding, strict decoding, invalid encodings", runFile);
