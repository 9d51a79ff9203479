#include "log/root.hpp"

#include <atomic>
#include <mutex>

namespace brivane::log {
namespace {

class DiscardHandler final : public Handler {
public:
    void handle(const Record&) override {}
};

std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Handler>& rootSlot() {
    static std::shared_ptr<Handler> h = std::make_shared<DiscardHandler>();
    return h;
}

}  // namespace

void setRootHandler(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(rootMutex());
    rootSlot() = handler ? std::move(handler) : std::make_shared<DiscardHandler>();
}

std::shared_ptr<Handler> rootHandler() {
    std::lock_guard lock(rootMutex());
    return rootSlot();
}

void write(Level level, std::string_view message, KeyVals context) {
    auto handler = rootHandler();
    Record r{std::chrono::system_clock::now(), level, std::string(message), std::move(context)};
    handler->handle(r);
}

}  // namespace brivane::log
