#pragma once
// The txpool namespace: what the transaction pool holds.
//
//   content  {"pending": {sender: {nonce: transaction object}}, "queued": {...}}
//   inspect  the same with one line per transaction:
//            "<to>: <value> wei + <gas> gas × <gas price> wei" ("contract creation" for <to>)
//   status   {"pending": count, "queued": count}
//
// Senders are written in their checksum form, nonces and amounts in decimal.

#include <memory>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

std::shared_ptr<rpc::Service> txpoolService(std::shared_ptr<ApiContext> ctx);

}  // namespace ethlib::api
