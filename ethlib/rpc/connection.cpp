/*
 * Builds a "<ns>_subscription" JSON-RPC notification text holding the subscription id and the
 * event, and hands it to send(); Client::Conn overrides notify.
 */
#include "ethlib/rpc/connection.hpp"

#include "ethlib/rpc/json_io.hpp"

namespace ethlib::rpc {

void Connection::notify(std::string_view ns, const std::string& subscriptionId, const json& event) {
    std::string msg;
    // The reserve covers the fixed text and the id, and the event's length grows the string as it
    // is appended.
    msg.reserve(96 + subscriptionId.size());
    msg += R"({"jsonrpc":"2.0","method":")";
    msg += ns;
    msg += R"(_subscription","params":{"subscription":")";
    msg += subscriptionId;  // our own hex id: nothing to escape
    msg += R"(","result":)";
    appendJson(msg, event);
    msg += "}}";
    send(std::move(msg));
}

}  // namespace ethlib::rpc
