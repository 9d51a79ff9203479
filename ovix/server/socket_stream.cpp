/*
 * Adapts a connected socket descriptor to the codec's reader and writer through recv and send.
 * Both retry calls interrupted by a signal (EINTR) and turn errno into error text, and a failed
 * write reports how many bytes had gone out before it.
 */
#include "ovix/server/socket_stream.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brivane::ovix {

codec::IoResult SocketStream::read(codec::MutableBytesView buf) {
    // Returning early matters because a recv of zero bytes returns 0, which would otherwise read
    // as the peer having closed.
    if (buf.empty()) return {};
    for (;;) {
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) return {static_cast<size_t>(n), std::nullopt};
        if (n == 0) return {0, codec::ErrEOF()};
        if (errno == EINTR) continue;
        return {0, Error(std::string("read: ") + std::strerror(errno))};
    }
}

codec::IoResult SocketStream::write(codec::BytesView data) {
    size_t done = 0;
    while (done < data.size()) {
        // With MSG_NOSIGNAL, writing to a closed peer fails with an errno here instead of raising
        // SIGPIPE.
        ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        return {done, Error(std::string("write: ") + std::strerror(errno))};
    }
    return {done, std::nullopt};
}

}  // namespace brivane::ovix
