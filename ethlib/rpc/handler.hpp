#pragma once
// RequestHandler: the seam between the transports and the JSON-RPC machinery. A transport reads
// whole messages off its connection and hands each one over; the handler does no I/O of its own
// and answers through the connection's send(). Server is the real handler; tests of a transport
// may put a fake behind it.

#include <functional>
#include <memory>
#include <string_view>

#include "ethlib/rpc/connection.hpp"

namespace ethlib::rpc {

class RequestHandler {
  public:
    virtual ~RequestHandler() = default;

    // Handles one message (a request, a notification or a batch) that arrived on `conn`. The
    // answer, when there is one, is sent through conn.send() before handle returns; events of
    // subscriptions the message opened follow it. Never throws; any input gets an answer or none.
    // May be called for different connections at once; a transport calls it for one connection
    // at a time, in arrival order.
    virtual void handle(std::string_view message, Connection& conn) = 0;

    // Like handle(), but the work may move to another thread. Returns true when the message was
    // handled before the call returned (`done` is then dropped uncalled); false when it continues
    // elsewhere, in which case `done` runs, on that thread, once the answer has been sent. The
    // message need not outlive the call. The default handles every message at once.
    using Done = std::function<void()>;
    virtual bool handleAsync(std::string_view message, const std::shared_ptr<Connection>& conn,
                             Done done) {
        (void)done;
        handle(message, *conn);
        return true;
    }

    // `conn` has closed: whatever the handler keeps for it (its subscriptions) ends. Called once
    // per connection, after its last handle().
    virtual void connectionClosed(Connection& conn) = 0;
};

}  // namespace ethlib::rpc
