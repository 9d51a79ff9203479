#pragma once
// The JSON-RPC value encodings of Ethereum:
//   - quantities: "0x" + lower-case hex without leading zeros ("0x0" for zero);
//   - data: "0x" + two hex digits per byte ("0x" for nothing);
//   - addresses and hashes: data of exactly 20 and 32 bytes;
//   - block numbers: a quantity or one of the tags "earliest", "latest", "pending".
//
// Decoding is strict, as wallets and tools expect of an Ethereum node: values are JSON strings
// with the 0x prefix, quantities have no leading zero digits, data has an even number of digits.
// Errors are values with texts that name the fault ("hex string without 0x prefix", ...); the
// services turn them into the "invalid argument" error of the parameter concerned.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::api {

using json = nlohmann::json;

// ---------------------------------------------------------------- encoding
std::string hexQuantity(uint64_t v);
std::string hexQuantity(const uint256& v);
std::string hexData(BytesView b);

// EIP-55 mixed-case checksum form of an address ("0x" + 40 digits).
std::string checksumAddress(const Address& a);

// ---------------------------------------------------------------- decoding
Result<uint64_t> decodeUint64(const json& v);
Result<uint256> decodeBig(const json& v);
Result<Bytes> decodeData(const json& v);
Result<Address> decodeAddress(const json& v);
Result<Hash> decodeHash(const json& v);
// A storage slot as the storage methods take it: any hex text of up to 32 bytes (with or
// without leading zeros), left-padded to a 32-byte key.
Result<Hash> decodeStorageKey(const json& v);

// The same on text already taken out of JSON.
Result<uint64_t> parseUint64(std::string_view s);
Result<uint256> parseBig(std::string_view s);

// A block named by number or tag.
struct BlockNumber {
    enum class Kind { Number, Earliest, Latest, Pending };
    Kind kind = Kind::Latest;
    uint64_t number = 0;  // Kind::Number

    static BlockNumber latest() { return {Kind::Latest, 0}; }
    static BlockNumber pending() { return {Kind::Pending, 0}; }
    static BlockNumber earliest() { return {Kind::Earliest, 0}; }
    static BlockNumber at(uint64_t n) { return {Kind::Number, n}; }

    bool isPending() const { return kind == Kind::Pending; }
    bool isLatest() const { return kind == Kind::Latest; }
    bool operator==(const BlockNumber&) const = default;
};

// "earliest", "latest", "pending" or a quantity (at most 2^63 - 1, as block numbers are signed
// in the tools that send them).
Result<BlockNumber> decodeBlockNumber(const json& v);

}  // namespace ethlib::api
