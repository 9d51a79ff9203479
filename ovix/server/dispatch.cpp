/*
 * Answers each request with the response case of the same kind. Results are copied in through
 * fillResponse or direct assignment. Cases that carry nothing back (flush, init chain, begin
 * block) still set their empty submessage, so that case is the one chosen in the response.
 */
#include "ovix/server/dispatch.hpp"

#include "ovix/types/convert.hpp"

#include <vector>

namespace brivane::ovix {

::types::Response handleRequest(Application& app, const ::types::Request& req) {
    ::types::Response res;
    switch (req.value_case()) {
        case ::types::Request::kEcho:
            res.mutable_echo()->set_message(req.echo().message());
            break;
        case ::types::Request::kFlush:
            // Calling mutable_flush() with no fields set still marks the response as the flush
            // case; without it the response would carry no case at all.
            res.mutable_flush();
            break;
        case ::types::Request::kInfo:
            *res.mutable_info() = app.Info();
            break;
        case ::types::Request::kSetOption:
            res.mutable_set_option()->set_log(
                app.SetOption(req.set_option().key(), req.set_option().value()));
            break;
        case ::types::Request::kDeliverTx:
            fillResponse(res.mutable_deliver_tx(), app.DeliverTx(bytesView(req.deliver_tx().tx())));
            break;
        case ::types::Request::kCheckTx:
            fillResponse(res.mutable_check_tx(), app.CheckTx(bytesView(req.check_tx().tx())));
            break;
        case ::types::Request::kCommit:
            fillResponse(res.mutable_commit(), app.Commit());
            break;
        case ::types::Request::kQuery:
            *res.mutable_query() = app.Query(req.query());
            break;
        case ::types::Request::kInitChain: {
            const auto& vs = req.init_chain().validators();
            // The repeated validators field is copied element by element into the std::vector that
            // InitChain takes.
            app.InitChain(std::vector<::types::Validator>(vs.begin(), vs.end()));
            res.mutable_init_chain();
            break;
        }
        case ::types::Request::kBeginBlock: {
            const auto& bb = req.begin_block();
            // A header is passed only when the request carries one, so the application gets
            // nullptr, not a default header, when it is absent.
            app.BeginBlock(bytesView(bb.hash()), bb.has_header() ? &bb.header() : nullptr);
            res.mutable_begin_block();
            break;
        }
        case ::types::Request::kEndBlock:
            *res.mutable_end_block() = app.EndBlock(req.end_block().height());
            break;
        // A request with nothing set gets an exception response rather than an empty one.
        case ::types::Request::VALUE_NOT_SET:
            res.mutable_exception()->set_error("Unknown request");
            break;
    }
    return res;
}

}  // namespace brivane::ovix
