#pragma once
// A block and its body.
//
//   block: RLP [header, [transaction...], [uncle header...]]
//   body:  RLP [[transaction...], [uncle header...]]   (what the chain database keeps per block)
// From Shanghai a block carries a list of withdrawals after the uncles; this chain makes none, so
// it writes an empty list when the header has a withdrawals root and refuses a non-empty one.
//
// A `Block` is immutable once made and keeps its hash; building one (roots, bloom) belongs to
// the block rules, which fill in the header before making the block.

#include <vector>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/rlp.hpp"
#include "ethlib/types/cached.hpp"
#include "ethlib/types/header.hpp"
#include "ethlib/types/transaction.hpp"

namespace ethlib::types {

struct Body {
    std::vector<Transaction> transactions;
    std::vector<Header> uncles;

    void encode(Bytes& out) const;
    Bytes encode() const;
    static Result<Body> fromItem(const rlp::Item& item);
    static Result<Body> decodeExact(BytesView encoded);
};

class Block {
  public:
    Block() = default;
    Block(Header header, std::vector<Transaction> transactions, std::vector<Header> uncles = {})
        : header_(std::move(header)),
          transactions_(std::move(transactions)),
          uncles_(std::move(uncles)) {}
    Block(Header header, Body body)
        : Block(std::move(header), std::move(body.transactions), std::move(body.uncles)) {}

    const Header& header() const { return header_; }
    const std::vector<Transaction>& transactions() const { return transactions_; }
    const std::vector<Header>& uncles() const { return uncles_; }
    uint64_t number() const { return header_.number; }
    const Hash& parentHash() const { return header_.parentHash; }
    Body body() const { return Body{transactions_, uncles_}; }
    // The body's encoding without copying the transactions into a `Body` first.
    void encodeBody(Bytes& out) const;

    // The header's hash, computed once.
    Hash hash() const {
        return hash_.getOr([this] { return header_.hash(); });
    }

    void encode(Bytes& out) const;
    Bytes encode() const;
    static Result<Block> decodeExact(BytesView encoded);

  private:
    Header header_;
    std::vector<Transaction> transactions_;
    std::vector<Header> uncles_;
    Cached<Hash> hash_;
};

}  // namespace ethlib::types
