/*
 * Each gRPC handler passes one service call on to the shared Application. A handler takes the
 * shared mutex, calls exactly one application method with fields read from the request, and puts
 * the answer into the response, either by assigning it or through fillResponse. Byte fields reach
 * the application through bytesView. The lock is released when the handler returns. Echo and Flush
 * are the only handlers that never take the mutex, and DeliverTx is the only one that first tries
 * the lock without blocking.
 */
#include "ovix/types/grpc_application.hpp"

#include "ovix/types/convert.hpp"

namespace brivane::ovix {

// Both pointers are shared. Passing the same mutex to another driver of the same Application makes
// that driver and these handlers exclude each other.
GRPCApplication::GRPCApplication(std::shared_ptr<Application> app,
                                 std::shared_ptr<std::mutex> appMtx)
    : app_(std::move(app)), appMtx_(std::move(appMtx)) {}

grpc::Status GRPCApplication::Echo(grpc::ServerContext*, const ::types::RequestEcho* req,
                                   ::types::ResponseEcho* res) {
    // Echo touches only the request and the response, so it needs no lock and cannot block behind
    // a busy application.
    res->set_message(req->message());
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::Flush(grpc::ServerContext*, const ::types::RequestFlush*,
                                    ::types::ResponseFlush*) {
    // Each unary response is complete when its handler returns, so this layer has nothing buffered
    // to flush.
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::Info(grpc::ServerContext*, const ::types::RequestInfo*,
                                   ::types::ResponseInfo* res) {
    // The whole response is replaced by the application's ResponseInfo, so nothing the handler
    // wrote earlier would survive the assignment.
    std::lock_guard lock(*appMtx_);
    *res = app_->Info();
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::SetOption(grpc::ServerContext*, const ::types::RequestSetOption* req,
                                        ::types::ResponseSetOption* res) {
    std::lock_guard lock(*appMtx_);
    // The string the application returns becomes the response log. The code field keeps its
    // default.
    res->set_log(app_->SetOption(req->key(), req->value()));
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::DeliverTx(grpc::ServerContext*, const ::types::RequestDeliverTx* req,
                                        ::types::ResponseDeliverTx* res) {
    // try_to_lock tells a free application apart from a busy one without blocking. Only the busy
    // case runs PrepareDeliverTx.
    std::unique_lock lock(*appMtx_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another call holds the application: this delivery waits, and what can run beside the
        // other call (the sender's recovery) starts now. A delivery that does not wait skips it.
        app_->PrepareDeliverTx(bytesView(req->tx()));
        // PrepareDeliverTx has already run outside the lock. Now the handler blocks until the
        // holder releases the lock, and only then delivers.
        lock.lock();
    }
    // DeliverTx runs under the lock in both paths. fillResponse writes the returned Result into
    // the response.
    fillResponse(res, app_->DeliverTx(bytesView(req->tx())));
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::CheckTx(grpc::ServerContext*, const ::types::RequestCheckTx* req,
                                      ::types::ResponseCheckTx* res) {
    std::lock_guard lock(*appMtx_);
    fillResponse(res, app_->CheckTx(bytesView(req->tx())));
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::Query(grpc::ServerContext*, const ::types::RequestQuery* req,
                                    ::types::ResponseQuery* res) {
    std::lock_guard lock(*appMtx_);
    *res = app_->Query(*req);
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::Commit(grpc::ServerContext*, const ::types::RequestCommit*,
                                     ::types::ResponseCommit* res) {
    std::lock_guard lock(*appMtx_);
    fillResponse(res, app_->Commit());
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::InitChain(grpc::ServerContext*, const ::types::RequestInitChain* req,
                                        ::types::ResponseInitChain*) {
    // The repeated field is copied into a vector before the lock is taken, so the copy does not
    // add to the time the application is held.
    std::vector<::types::Validator> validators(req->validators().begin(), req->validators().end());
    std::lock_guard lock(*appMtx_);
    app_->InitChain(validators);
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::BeginBlock(grpc::ServerContext*,
                                         const ::types::RequestBeginBlock* req,
                                         ::types::ResponseBeginBlock*) {
    std::lock_guard lock(*appMtx_);
    // An absent header becomes nullptr rather than a default Header, so the application can tell
    // "no header" apart from "header with zero fields".
    app_->BeginBlock(bytesView(req->hash()), req->has_header() ? &req->header() : nullptr);
    return grpc::Status::OK;
}

grpc::Status GRPCApplication::EndBlock(grpc::ServerContext*, const ::types::RequestEndBlock* req,
                                       ::types::ResponseEndBlock* res) {
    std::lock_guard lock(*appMtx_);
    *res = app_->EndBlock(req->height());
    return grpc::Status::OK;
}

}  // namespace brivane::ovix
