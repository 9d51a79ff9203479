/*
 * Implements the console handler stages. A record enters StreamHandler, is formatted into a buffer
 * reused by each thread, and goes to the Writer in one call. FdWriter loops write(2) until the
 * whole line is out. The colour decision reads isatty and TERM, and newConsoleHandler assembles
 * the filter, lock and stream stages.
 */
#include "log/handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brivane::log {

// The loop continues after a partial write and retries on EINTR. Any other error returns false,
// possibly after part of the line was already written. An empty line returns true without any
// system call.
bool FdWriter::write(std::string_view line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The writer's success flag is discarded, so a failed write has no effect on the caller.
void StreamHandler::handle(const Record& record) {
    // One buffer per thread, reused: formatting allocates nothing once it has grown.
    thread_local std::string line;
    line.clear();
    format_.format(record, line);
    writer_->write(line);
}

// Only the exact string "dumb" disables colour; "dumber", an empty TERM and an unset TERM all keep
// it.
bool colorWanted(bool isTerminal, const char* term) {
    return isTerminal && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

bool colorWantedFor(int fd) {
    return colorWanted(::isatty(fd) == 1, std::getenv("TERM"));
}

std::shared_ptr<LevelFilterHandler> newConsoleHandler(std::shared_ptr<Writer> writer, bool color,
                                                      int verbosity, KeyWidths& widths) {
    auto stream = std::make_shared<StreamHandler>(std::move(writer), TerminalFormat(color, widths));
    auto sync = std::make_shared<SyncHandler>(std::move(stream));
    return std::make_shared<LevelFilterHandler>(verbosity, std::move(sync));
}

}  // namespace brivane::log
