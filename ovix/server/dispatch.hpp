#pragma once
// The socket server's request dispatch: one request in, one response out, calling the
// application at most once. Echo and flush are answered without it; a request with no case set
// gets the exception "Unknown request". The caller holds the application lock.

#include "ovix/types/application.hpp"
#include "types/types.pb.h"

namespace brivane::ovix {

::types::Response handleRequest(Application& app, const ::types::Request& req);

}  // namespace brivane::ovix
