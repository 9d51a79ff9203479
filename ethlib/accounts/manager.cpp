/*
 * Gathers the node's wallet backends behind one interface. Wallet lists are asked from every
 * backend on each call, merged and sorted by URL, and lookups by URL text or by account scan that
 * sorted list. One queue is subscribed to all backends through a composite subscription.
 * makeAccountManager builds the usual set: a key store over the configured directory or a new
 * temporary one, followed by the USB hardware wallet hub. Here the hub always fails to start, so
 * it is only logged as a warning.
 */
#include "ethlib/accounts/manager.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "log/root.hpp"

namespace ethlib::accounts {
namespace {

// USB hardware wallets (Ledger) are not built into this program.
Result<std::shared_ptr<Backend>> startLedgerHub() {
    // This returns an error every time, so makeAccountManager takes its warning path whenever
    // noUSB is false.
    return Error("USB hardware wallets are not supported by this build");
}

}  // namespace

Manager::Manager(std::vector<std::shared_ptr<Backend>> backends) : backends_(std::move(backends)) {}

std::vector<std::shared_ptr<Wallet>> Manager::wallets() const {
    // Every call asks each backend again, so key files added since the last call appear.
    // stable_sort keeps the backends' own order among wallets whose URLs are equal.
    std::vector<std::shared_ptr<Wallet>> out;
    for (const auto& b : backends_) {
        auto ws = b->wallets();
        out.insert(out.end(), ws.begin(), ws.end());
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->url() < b->url(); });
    return out;
}

Result<std::shared_ptr<Wallet>> Manager::wallet(std::string_view url) const {
    for (const auto& w : wallets())
        if (w->url().text() == url) return w;
    return Error("unknown wallet");
}

KeyResult<std::shared_ptr<Wallet>> Manager::find(const Account& account) const {
    // When several wallets hold the account, the one with the lowest URL is returned.
    for (const auto& w : wallets())
        if (w->contains(account)) return w;
    return errNoMatch();
}

std::shared_ptr<Subscription> Manager::subscribe(const std::shared_ptr<WalletEventQueue>& queue) {
    std::vector<std::shared_ptr<Subscription>> parts;
    parts.reserve(backends_.size());
    for (const auto& b : backends_) parts.push_back(b->subscribe(queue));
    return std::make_shared<CompositeSubscription>(std::move(parts));
}

Result<AccountManagerSetup> makeAccountManager(const AccountManagerConfig& config) {
    AccountManagerSetup setup;
    setup.keyStoreDir = config.keyStoreDir;
    // With no directory given, mkdtemp creates a fresh one with mode 0700. The fixed /tmp pattern
    // is used when the system temporary directory cannot be found. ephemeral tells the caller to
    // remove the directory later.
    if (setup.keyStoreDir.empty()) {
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "brivane-keystore-XXXXXX").string();
        if (ec) pattern = "/tmp/brivane-keystore-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return Error("cannot create a temporary key store directory: " +
                         std::string(std::strerror(errno)));
        setup.keyStoreDir = pattern;
        setup.ephemeral = true;
    }
    auto ks = KeyStore::open(setup.keyStoreDir, config.keyStore);
    // If the key store cannot open, the whole setup fails with its error unchanged.
    if (!ks) return ks.error();
    setup.keyStore = *ks;

    // The key store comes first, so it is backends()[0] and the first result of
    // backendsOf<KeyStore>().
    std::vector<std::shared_ptr<Backend>> backends{setup.keyStore};
    if (!config.noUSB) {
        if (auto hub = startLedgerHub(); hub)
            backends.push_back(*hub);
        else
            brivane::log::warn("Failed to start Ledger hub, disabling: " + hub.error().text());
    }
    setup.manager = std::make_shared<Manager>(std::move(backends));
    return setup;
}

}  // namespace ethlib::accounts
