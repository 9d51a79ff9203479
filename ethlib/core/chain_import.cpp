/*
 * Reads a stream of back-to-back RLP items, decodes each as a block and hands the new ones to the
 * chain in stream order, stopping at the first read, decode or import failure. readItem pulls one
 * complete item, prefix included, per call. importChain loops over the items and keeps running
 * totals in ImportStats, which logProgress reports on a timer and once at the end. importChainFile
 * only opens the file in binary mode and passes the stream on.
 */
#include "ethlib/core/chain_import.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ethlib/base/rlp.hpp"
#include "log/root.hpp"

namespace ethlib::core {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the next RLP item from `in` into `out`. Returns false at a clean end of the stream.
Result<bool> readItem(std::istream& in, Bytes& out) {
    // The prefix bytes stay in `out` ahead of the payload, so the caller decodes the whole encoded
    // item rather than just its body.
    out.clear();
    const int first = in.get();
    if (first == std::char_traits<char>::eof()) return false;
    out.push_back(static_cast<uint8_t>(first));
    const uint8_t b = out[0];
    uint64_t len = 0;
    // Below 0x80 the byte is its own item. 0x80–0xb7 and 0xc0–0xf7 hold a short length in the
    // prefix. 0xb8–0xbf and 0xf8–0xff give the count of big-endian length bytes that follow, e.g.
    // 0xb9 0x01 0x00 has two length bytes and len = 256.
    if (b < 0x80) return true;
    if (b <= 0xb7) {
        len = b - 0x80u;
    } else if (b < 0xc0) {
        const size_t lenLen = b - 0xb7u;
        for (size_t i = 0; i < lenLen; ++i) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof()) return Error("truncated chain file");
            out.push_back(static_cast<uint8_t>(c));
            len = len << 8 | static_cast<uint8_t>(c);
        }
    } else if (b <= 0xf7) {
        len = b - 0xc0u;
    } else {
        const size_t lenLen = b - 0xf7u;
        for (size_t i = 0; i < lenLen; ++i) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof()) return Error("truncated chain file");
            out.push_back(static_cast<uint8_t>(c));
            len = len << 8 | static_cast<uint8_t>(c);
        }
    }
    // A block is far below this; a larger length is a corrupt file, not a reason to allocate.
    constexpr uint64_t kMaxItem = 256u << 20;
    // A prefix names at most eight length bytes, so `len` fits in uint64_t before this check
    // rejects it.
    if (len > kMaxItem) return Error("chain file item of " + std::to_string(len) + " bytes");
    const size_t header = out.size();
    out.resize(header + len);
    in.read(reinterpret_cast<char*>(out.data() + header), static_cast<std::streamsize>(len));
    // A short read means the stream ended inside an item, which is an error, unlike the clean end
    // before a prefix byte.
    if (static_cast<uint64_t>(in.gcount()) != len) return Error("truncated chain file");
    return true;
}

void logProgress(const ImportStats& s, Clock::time_point start, uint64_t number, const Hash& hash) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double mgas = static_cast<double>(s.gas) / 1e6;
    // Mgas/s falls back to 0 when no time has elapsed, so there is no division by zero.
    brivane::log::info("Imported new chain segment", "blocks", s.imported, "txs", s.txs, "mgas",
                       mgas, "elapsed", std::to_string(elapsed) + "s", "mgasps",
                       elapsed > 0 ? mgas / elapsed : 0.0, "number", number, "hash", hash);
}

}  // namespace

Result<ImportStats> importChain(Blockchain& chain, std::istream& in,
                                std::chrono::milliseconds logEvery) {
    ImportStats stats;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastLog = start;
    Bytes item;
    uint64_t index = 0;
    // Seeded from the current head, so when nothing is imported the final log names that head.
    uint64_t lastNumber = chain.currentBlock().number();
    Hash lastHash = chain.currentBlock().hash();
    // `index` counts every item read, skipped ones included, and names the failing position in
    // read and decode errors.
    for (;; ++index) {
        auto more = readItem(in, item);
        if (!more) return Error("block " + std::to_string(index) + ": " + more.error().text());
        if (!*more) break;
        auto block = types::Block::decodeExact(item);
        if (!block)
            return Error("block " + std::to_string(index) +
                         ": cannot decode: " + block.error().text());
        const Hash hash = block->hash();
        // Blocks the chain already has are counted but do not move lastNumber/lastHash and do not
        // trigger a progress log.
        if (chain.hasBlock(hash)) {
            ++stats.skipped;
            continue;
        }
        if (Status st = chain.importBlock(*block, true); !st)
            return Error("invalid block #" + std::to_string(block->number()) + " [" + hash.hex() +
                         "]: " + st.error().text());
        ++stats.imported;
        stats.txs += block->transactions().size();
        stats.gas += block->header().gasUsed;
        lastNumber = block->number();
        lastHash = hash;
        // The timer is checked only after an imported block, so a long run of skipped blocks logs
        // nothing until the end.
        if (Clock::now() - lastLog >= logEvery) {
            logProgress(stats, start, lastNumber, lastHash);
            lastLog = Clock::now();
        }
    }
    logProgress(stats, start, lastNumber, lastHash);
    return stats;
}

Result<ImportStats> importChainFile(Blockchain& chain, const std::string& path,
                                    std::chrono::milliseconds logEvery) {
    std::ifstream in(path, std::ios::binary);
    // The message carries strerror(errno) as it stands after the failed open.
    if (!in) return Error("cannot open " + path + ": " + std::strerror(errno));
    return importChain(chain, in, logEvery);
}

}  // namespace ethlib::core
