#pragma once
// Application: what the OVIX servers drive. Both servers call it for every request except echo
// and flush, which they answer themselves; every failure travels inside the returned Result or
// ResponseQuery as a non-OK code and a log text, and the servers pass the answers on unchanged.
//
// Thread safety: implementations need not be safe for concurrent calls, PrepareDeliverTx apart.
// Both servers serialise every other call into one application under a single application lock.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/io.hpp"
#include "ovix/types/result.hpp"
#include "types/types.pb.h"

namespace brivane::ovix {

class Application {
  public:
    virtual ~Application() = default;

    // header is null when the request carried none.
    virtual void BeginBlock(codec::BytesView hash, const ::types::Header* header) = 0;
    virtual Result CheckTx(codec::BytesView tx) = 0;
    virtual Result Commit() = 0;
    virtual Result DeliverTx(codec::BytesView tx) = 0;
    virtual ::types::ResponseEndBlock EndBlock(uint64_t height) = 0;
    virtual ::types::ResponseInfo Info() = 0;
    virtual void InitChain(const std::vector<::types::Validator>& validators) = 0;
    virtual ::types::ResponseQuery Query(const ::types::RequestQuery& request) = 0;
    // Returns the log text of the answer.
    virtual std::string SetOption(const std::string& key, const std::string& value) = 0;

    // A new engine session begins: called once per connection, just before the first Info on
    // it (an engine sends Info when it starts and connects). Whatever an earlier session left
    // unfinished may be given up here: the engine delivers it again.
    virtual void NewSession() {}

    // The bytes of a DeliverTx request that a server has read and will hand to DeliverTx later,
    // in order. Called outside the application lock, from the server's reading thread, while
    // other calls may be under way: work for the delivery may start here (the call itself must
    // return quickly), and nothing may depend on it (the delivery can still not come, or come
    // without it, as from a server that does not read ahead).
    virtual void PrepareDeliverTx(codec::BytesView /*tx*/) {}
};

}  // namespace brivane::ovix
