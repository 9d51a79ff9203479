#include "cmd/utils/console.hpp"

#include <unistd.h>

#include "log/root.hpp"

namespace brivane::utils {

const std::shared_ptr<log::LevelFilterHandler>& glogger() {
    // On Linux terminals understand the colour sequences themselves, so the coloured and the
    // plain console write to standard error alike.
    static const auto* handler =
        new std::shared_ptr<log::LevelFilterHandler>(log::newConsoleHandler(
            std::make_shared<log::FdWriter>(STDERR_FILENO), log::colorWantedFor(STDERR_FILENO), 0));
    return *handler;
}

Status Setup(const Context& ctx) {
    glogger()->setVerbosity(static_cast<int>(ctx.integer(VerbosityFlag)));
    log::setRootHandler(glogger());
    return {};
}

}  // namespace brivane::utils
