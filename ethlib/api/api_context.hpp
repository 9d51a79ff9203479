#pragma once
// ApiContext: what the JSON-RPC services of the Ethereum namespaces share: the Backend, the
// filter system that follows its event bus, the gas-price oracle, and the per-account lock that
// keeps two sends from one account from taking the same nonce.
//
//   auto ctx = ApiContext::make(backend);
//   for (auto& e : ethereumApis(ctx)) server.registerApi(e);   // apis.hpp
//   ...
//   ctx->stop();   // before the chain, pool and bus go away
//
// The services hold the context (shared), so it lives as long as any server that serves them.
// stop() ends the filter system's tasks; the services still answer afterwards, but filters and
// subscriptions receive nothing more.
//
// Thread safety: every member may be called from any thread.

#include <map>
#include <memory>
#include <mutex>

#include "ethlib/api/backend.hpp"
#include "ethlib/api/filter_system.hpp"
#include "ethlib/api/gas_oracle.hpp"

namespace ethlib::api {

// One lock per account for the time between picking a transaction's nonce and handing the
// signed transaction to the pool.
class NonceLock {
  public:
    std::unique_lock<std::mutex> lock(const Address& account);

  private:
    std::mutex mu_;
    std::map<Address, std::unique_ptr<std::mutex>> locks_;  // guarded by mu_; never shrinks
};

class ApiContext {
  public:
    static std::shared_ptr<ApiContext> make(std::shared_ptr<Backend> backend,
                                            FilterSystem::Options filterOptions = {});

    Backend& backend() const { return *backend_; }
    const std::shared_ptr<Backend>& backendPtr() const { return backend_; }
    FilterSystem& filters() const { return *filters_; }
    GasPriceOracle& gasOracle() const { return *oracle_; }
    NonceLock& nonceLock() const { return *nonces_; }

    void stop() { filters_->stop(); }

  private:
    ApiContext() = default;

    std::shared_ptr<Backend> backend_;
    std::unique_ptr<FilterSystem> filters_;
    std::unique_ptr<GasPriceOracle> oracle_;
    std::unique_ptr<NonceLock> nonces_;
};

}  // namespace ethlib::api
