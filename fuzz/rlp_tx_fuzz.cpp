// RLP from the network: items and nested lists, transactions and blocks. A transaction that
// decodes must come out byte for byte the same when made again from its fields and signature.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ethlib/base/rlp.hpp"
#include "ethlib/types/block.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"

namespace {

void walk(ethlib::rlp::ListReader list, int depth) {
    while (!list.atEnd()) {
        auto item = list.next();
        if (!item) return;
        if (item->isList) {
            if (depth < 64) walk(ethlib::rlp::ListReader(*item), depth + 1);
        } else {
            (void)ethlib::rlp::toUint64(*item);
            (void)ethlib::rlp::toUint256(*item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ethlib::BytesView in(data, size);
    if (auto item = ethlib::rlp::decodeExact(in); item && item->isList)
        walk(ethlib::rlp::ListReader(*item), 0);

    if (auto tx = ethlib::types::Transaction::decodeExact(in)) {
        auto again = ethlib::types::Transaction::make(tx->fields(), tx->v(), tx->r(), tx->s());
        const ethlib::Bytes& enc = again.encoded();
        if (enc.size() != size || !std::equal(enc.begin(), enc.end(), data)) std::abort();
        (void)tx->cost();
        (void)tx->intrinsicGas(true);
        (void)ethlib::types::Signer::eip155(tx->chainId()).sender(*tx);
        (void)ethlib::types::Signer::frontier().sender(*tx);
    }
    if (auto block = ethlib::types::Block::decodeExact(in)) (void)block->hash();
    return 0;
}
