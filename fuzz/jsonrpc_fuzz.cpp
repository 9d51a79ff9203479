// JSON-RPC messages from a client: single requests, notifications and batches through a server
// with a small service; every message that is not a notification gets an answer that is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ethlib/rpc/json_io.hpp"
#include "ethlib/rpc/test_services.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto hub = std::make_shared<ethlib::rpc::testing::EventHub>();
    static auto server = ethlib::rpc::testing::testServer(hub);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ethlib::rpc::nestingDepth(text);
    ethlib::rpc::testing::FakeConn conn;
    server->handle(text, conn);
    for (const std::string& answer : conn.take())
        if (!ethlib::rpc::parseMessage(answer)) std::abort();
    server->connectionClosed(conn);
    return 0;
}
