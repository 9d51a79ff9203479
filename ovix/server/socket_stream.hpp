#pragma once
// A connected stream socket as a codec::Reader and codec::Writer. It does not own the socket.
// Reads return ErrEOF() when the peer has closed; writes never raise SIGPIPE.

#include "codec/io.hpp"

namespace brivane::ovix {

class SocketStream final : public codec::Reader, public codec::Writer {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    codec::IoResult read(codec::MutableBytesView buf) override;
    codec::IoResult write(codec::BytesView data) override;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace brivane::ovix
