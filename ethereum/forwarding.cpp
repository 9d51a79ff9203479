#include "ethereum/forwarding.hpp"

#include "log/root.hpp"

namespace brivane::ethereum {

Status BroadcastTx(rpcclient::HTTPClient& client, const ethlib::types::Transaction& tx) {
    auto r = client.Call("broadcast_tx_sync", {{"tx", rpcclient::ByteString(tx.encoded())}});
    if (!r) return r.error();
    return {};
}

TxForwarder::TxForwarder(std::shared_ptr<rpcclient::HTTPClient> client, Options options)
    : client_(std::move(client)), options_(options) {}

TxForwarder::~TxForwarder() {
    stop();
}

void TxForwarder::start(TxSubscription sub) {
    sub_ = std::move(sub);
    task_ = std::thread([this] { txBroadcastLoop(); });
}

void TxForwarder::stop() {
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    stopCv_.notify_all();
    sub_.unsubscribe();
    client_->Close();
    if (task_.joinable()) task_.join();
}

bool TxForwarder::stopped() {
    std::lock_guard lk(mu_);
    return stopping_;
}

bool TxForwarder::waitForServer() {
    for (;;) {
        auto status = client_->Call("status", {});
        if (stopped()) return false;
        if (status) return true;
        log::info("Waiting for ostrel endpoint to start", "err", status.error());
        std::unique_lock lk(mu_);
        if (stopCv_.wait_for(lk, options_.statusInterval, [&] { return stopping_; })) return false;
    }
}

void TxForwarder::txBroadcastLoop() {
    if (!waitForServer()) return;
    while (auto ev = sub_.next()) {
        for (const auto& tx : ev->txs) {
            // After stop() the client refuses every call; the rest of the event is dropped
            // quietly with the subscription.
            if (stopped()) return;
            if (auto st = BroadcastTx(tx); !st) log::error("Broadcast error", "err", st.error());
        }
    }
}

}  // namespace brivane::ethereum
