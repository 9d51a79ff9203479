/*
 * Builds the shared API context and hands out per-account mutexes.
 */
#include "ethlib/api/api_context.hpp"

namespace ethlib::api {

std::unique_lock<std::mutex> NonceLock::lock(const Address& account) {
    std::mutex* m;
    {
        std::lock_guard lk(mu_);
        auto& slot = locks_[account];
        // Mutexes are created on first use and never removed, so the pointer taken here stays
        // valid after mu_ is released.
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    // Locking happens outside mu_, so waiting on one account does not block others.
    return std::unique_lock<std::mutex>(*m);
}

std::shared_ptr<ApiContext> ApiContext::make(std::shared_ptr<Backend> backend,
                                             FilterSystem::Options filterOptions) {
    std::shared_ptr<ApiContext> ctx(new ApiContext());
    ctx->backend_ = std::move(backend);
    ctx->filters_ = std::make_unique<FilterSystem>(ctx->backend_, std::move(filterOptions));
    ctx->oracle_ = std::make_unique<GasPriceOracle>(*ctx->backend_);
    ctx->nonces_ = std::make_unique<NonceLock>();
    return ctx;
}

}  // namespace ethlib::api
