/*
 * Runs a gRPC server that has no listening port of its own and feeds it the sockets that a
 * Listener accepts on a separate thread. Stopping closes the listener first, joins that thread and
 * then shuts the gRPC server down at once. shutdownAll runs from both onStop and the destructor
 * and resets everything it frees, so a second run does nothing.
 */
#include "ovix/server/grpc_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

namespace brivane::ovix {

GRPCServer::GRPCServer(const std::string& address, std::shared_ptr<OVIXApplicationServer> app)
    : BaseService("OVIXServer"), app_(std::move(app)) {
    std::tie(proto_, addr_) = splitAddress(address);
}

GRPCServer::~GRPCServer() {
    shutdownAll();
}

Status GRPCServer::onStart() {
    brivane::Result<std::unique_ptr<Listener>> l = Listener::open(proto_, addr_);
    // A listen failure returns before any gRPC server exists, so there is nothing to undo.
    if (!l) return l.error();
    grpc::ServerBuilder builder;
    RegisterOVIXApplicationServer(builder, app_.get());
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) return Error("grpc: cannot start the server");
    // The members are set only after both the listener and the server succeeded, so a failed start
    // leaves both empty.
    listener_ = std::move(*l);
    server_ = std::move(server);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

void GRPCServer::onStop() {
    shutdownAll();
}

void GRPCServer::shutdownAll() {
    // Closing the listener wakes a waiting accept(), so the join below cannot block forever.
    if (listener_) listener_->close();
    if (acceptThread_.joinable()) acceptThread_.join();
    if (server_) {
        // A deadline already passed: calls in progress are cancelled, nothing is waited for.
        server_->Shutdown(std::chrono::system_clock::now());
        server_->Wait();
        server_.reset();
    }
    listener_.reset();
}

std::string GRPCServer::boundAddress() const {
    return listener_ ? listener_->boundAddress() : std::string();
}

void GRPCServer::acceptLoop() {
    for (;;) {
        brivane::Result<int> accepted = listener_->accept();
        if (!accepted) {
            // A failed accept while the service is still running is retried. The loop ends only
            // when the service stops or the listener is closed.
            if (!IsRunning() || listener_->closed()) return;
            continue;  // the gRPC transport reports nothing of its own accept failures either
        }
        int fd = *accepted;
        // Accepted sockets come back blocking; the one handed to gRPC is switched to non-blocking
        // here.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (proto_ != "unix") {
            int one = 1;
            // TCP_NODELAY is a TCP option, so it is set only when the network is not unix.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        // The gRPC server owns the socket from here on.
        grpc::AddInsecureChannelFromFd(server_.get(), fd);
    }
}

}  // namespace brivane::ovix
