#pragma once
// The minimal application: answers every request with empty values and OK. It serves until the
// chain application is put in its place, and is a base for test applications.

#include "ovix/types/application.hpp"

namespace brivane::ovix {

class BaseApplication : public Application {
  public:
    void BeginBlock(codec::BytesView, const ::types::Header*) override {}
    Result CheckTx(codec::BytesView) override { return OK; }
    Result Commit() override { return OK; }
    Result DeliverTx(codec::BytesView) override { return OK; }
    ::types::ResponseEndBlock EndBlock(uint64_t) override { return {}; }
    ::types::ResponseInfo Info() override { return {}; }
    void InitChain(const std::vector<::types::Validator>&) override {}
    ::types::ResponseQuery Query(const ::types::RequestQuery&) override { return {}; }
    std::string SetOption(const std::string&, const std::string&) override { return ""; }
};

}  // namespace brivane::ovix
