// OVIX frames from a peer: frames are read off the stream one after another, each request is
// dispatched to an application that accepts everything, its response framed again, and the
// transactions of CheckTx and DeliverTx decoded as the node would.
#include <cstddef>
#include <cstdint>

#include "codec/io.hpp"
#include "ethlib/types/transaction.hpp"
#include "ovix/server/dispatch.hpp"
#include "ovix/types/base_application.hpp"
#include "ovix/types/framing.hpp"
#include "types/types.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static brivane::ovix::BaseApplication app;
    brivane::codec::MemoryReader in(brivane::codec::BytesView(data, size));
    brivane::codec::MemoryWriter out;
    for (;;) {
        ::types::Request req;
        if (!brivane::ovix::ReadMessage(in, req)) break;
        ::types::Response res = brivane::ovix::handleRequest(app, req);
        (void)brivane::ovix::WriteMessage(res, out);
        const std::string* tx = nullptr;
        if (req.has_check_tx()) tx = &req.check_tx().tx();
        if (req.has_deliver_tx()) tx = &req.deliver_tx().tx();
        if (tx) {
            auto decoded = ethlib::types::Transaction::decode(
                ethlib::BytesView(reinterpret_cast<const uint8_t*>(tx->data()), tx->size()));
            (void)decoded;
        }
    }
    return 0;
}
