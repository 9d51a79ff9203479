#pragma once
// Test support for the application's tests (header only, included by *_test.cpp): a log handler
// that keeps records, keys and signed transactions.

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/bytes.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/types/signer.hpp"
#include "log/root.hpp"

// Transactions are described with designated initializers that name only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brivane::app::testing {

struct Captured {
    log::Level level;
    std::string message;
    std::vector<std::string> pairs;  // key, value, key, value as texts
};

// Installs itself as the root log handler for its lifetime.
class LogCapture final : public log::Handler, public std::enable_shared_from_this<LogCapture> {
  public:
    static std::shared_ptr<LogCapture> install() {
        auto c = std::make_shared<LogCapture>();
        log::setRootHandler(c);
        return c;
    }
    ~LogCapture() override = default;

    void handle(const log::Record& r) override {
        Captured c{r.level, r.message, {}};
        for (const auto& v : r.context) {
            switch (v.kind()) {
                case log::Value::Kind::Nil:
                    c.pairs.push_back("nil");
                    break;
                case log::Value::Kind::Int:
                    c.pairs.push_back(std::to_string(v.int64()));
                    break;
                case log::Value::Kind::Uint:
                    c.pairs.push_back(std::to_string(v.uint64()));
                    break;
                case log::Value::Kind::Bool:
                    c.pairs.push_back(v.boolean() ? "true" : "false");
                    break;
                default:
                    c.pairs.push_back(v.text());
            }
        }
        std::lock_guard l(mu_);
        records_.push_back(std::move(c));
    }

    std::vector<Captured> take() {
        std::lock_guard l(mu_);
        return std::exchange(records_, {});
    }
    // The messages in order, "message" or "message key=value ..." when withPairs.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& r : take()) out.push_back(r.message);
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<Captured> records_;
};

// A deterministic key from a small number.
inline ethlib::crypto::SecretKey testKey(uint8_t n) {
    ethlib::crypto::SecretKey k;
    k[31] = n;
    k[0] = 0x11;
    return k;
}

inline ethlib::Address addressOf(const ethlib::crypto::SecretKey& k) {
    return ethlib::crypto::toAddress(*ethlib::crypto::publicKeyOf(k));
}

struct TxParams {
    uint64_t nonce = 0;
    uint64_t gasPrice = 0;
    uint64_t gas = 21000;
    std::optional<ethlib::Address> to = ethlib::Address();
    ethlib::uint256 value = 0;
    ethlib::Bytes data;
};

inline ethlib::types::Transaction signTx(
    const TxParams& s, const ethlib::crypto::SecretKey& key,
    const ethlib::types::Signer& signer = ethlib::types::Signer::homestead()) {
    ethlib::types::TxFields f;
    f.nonce = s.nonce;
    f.gasPrice = s.gasPrice;
    f.gas = s.gas;
    f.to = s.to;
    f.value = s.value;
    f.data = s.data;
    auto tx = signer.sign(f, key);
    EXPECT_TRUE(tx.ok());
    return *tx;
}

inline codec::Bytes bytesOf(const ethlib::types::Transaction& tx) {
    return codec::Bytes(std::vector<uint8_t>(tx.encoded().begin(), tx.encoded().end()));
}

}  // namespace brivane::app::testing
