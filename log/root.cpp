/*
 * Holds the process-wide root handler. Each log call reads it through an atomic raw pointer
 * without taking a lock. A mutex guards the installed shared_ptr and a list that owns every
 * handler ever set, so the raw pointer always points to a live object. The root starts at a
 * discarding handler whose enabled() is false, so no record is built until one is installed.
 */
#include "log/root.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "log/format.hpp"

namespace brivane::log {
namespace {

class DiscardHandler final : public Handler {
  public:
    void handle(const Record&) override {}
    bool enabled(Level) const override { return false; }
};

struct Root {
    std::shared_ptr<Handler> discard = std::make_shared<DiscardHandler>();
    // The pointer log calls load; its target is kept alive by keepAlive.
    std::atomic<Handler*> current{discard.get()};
    std::mutex mu;
    std::shared_ptr<Handler> installed = discard;     // guarded by mu
    std::vector<std::shared_ptr<Handler>> keepAlive;  // guarded by mu; every handler ever set
};

Root& root() {
    static Root* r = new Root;  // never destroyed: threads may log while the process exits
    return *r;
}

}  // namespace

void setRootHandler(std::shared_ptr<Handler> handler) {
    Root& r = root();
    std::lock_guard lock(r.mu);
    if (!handler) handler = r.discard;
    // Every call appends, even when the same handler is installed again.
    r.keepAlive.push_back(handler);
    r.installed = handler;
    // This release store pairs with the acquire loads in enabled() and write(), so a handler's
    // construction is visible before it is called.
    r.current.store(handler.get(), std::memory_order_release);
}

std::shared_ptr<Handler> rootHandler() {
    Root& r = root();
    std::lock_guard lock(r.mu);
    return r.installed;
}

bool enabled(Level level) {
    return root().current.load(std::memory_order_acquire)->enabled(level);
}

// Does not check enabled() itself; that is done by logAt before it builds the values.
void write(Level level, std::string_view message, KeyVals context) {
    Handler* handler = root().current.load(std::memory_order_acquire);
    normalizeContext(context);
    Record r{std::chrono::system_clock::now(), level, std::string(message), std::move(context)};
    handler->handle(r);
}

}  // namespace brivane::log
