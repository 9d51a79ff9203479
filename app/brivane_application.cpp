/*
 * Carries out the engine's block operations by passing each one to the backend and, where set, to
 * the strategy. Construction goes only through NewBrivaneApplication, which resets the block work
 * state before handing the application out. currentState keeps one head world state, keyed by its
 * root, for admission. Senders found by admission or the prefetch workers wait in a shared cache
 * until DeliverTx takes them. Commit returns the backend's block hash as the application hash.
 */
#include "app/brivane_application.hpp"

#include "ethlib/base/hex.hpp"
#include "log/root.hpp"

namespace brivane::app {

// Only moves the handles in and does no work. The constructor is private, so NewBrivaneApplication
// is the only way to build an application.
BrivaneApplication::BrivaneApplication(std::shared_ptr<Backend> backend,
                                       std::shared_ptr<RpcClient> client,
                                       std::shared_ptr<types::Strategy> strategy)
    : backend_(std::move(backend)), rpcClient_(std::move(client)), strategy_(std::move(strategy)) {}

Result<std::shared_ptr<BrivaneApplication>> NewBrivaneApplication(
    std::shared_ptr<BrivaneApplication::Backend> backend, std::shared_ptr<RpcClient> client,
    std::shared_ptr<types::Strategy> strategy) {
    std::shared_ptr<BrivaneApplication> app(
        new BrivaneApplication(std::move(backend), std::move(client), std::move(strategy)));
    // strategy_ is already set at this point, so Receiver() gives the strategy's coinbase. If the
    // reset fails, the new application is dropped and only the error is returned.
    if (Status s = app->backend_->ResetWork(app->Receiver()); !s) return s.error();
    return app;
}

Result<ethlib::state::WorldState*> BrivaneApplication::currentState() {
    const ethlib::Hash root = backend_->CurrentHeader().stateRoot;
    // The state is reopened when nothing is kept or when the head root has moved. Resetting first
    // releases the old state before the new one opens.
    if (!headState_ || root != headStateRoot_) {
        headState_.reset();
        auto opened = backend_->StateAtHead();
        // On failure headState_ stays empty, so the next call tries again even if the root has not
        // changed.
        if (!opened) return opened.error();
        headState_ = std::move(*opened);
        headStateRoot_ = root;
    }
    return headState_.get();
}

Result<ethlib::types::Transaction> decodeTx(codec::BytesView bytes) {
    return ethlib::types::Transaction::decode(bytes);
}

log::Value txLogValue(const ethlib::types::Transaction* tx) {
    if (!tx) return log::Value();
    // Nonce is written in decimal; gas price, gas, value, v, r and s in hex; the hash without a
    // prefix. A transaction without a recipient is shown as "Contract: true".
    std::string text = "TX(" + ethlib::toHex(tx->hash().view(), false) + ")";
    if (tx->to())
        text += " To: " + tx->to()->hex();
    else
        text += " Contract: true";
    text += " Nonce: " + tx->nonce().toString();
    text += " GasPrice: " + tx->gasPrice().toHex();
    text += " GasLimit: " + tx->gas().toHex();
    text += " Value: " + tx->value().toHex();
    text += " Data: " + ethlib::toHex(tx->data(), true);
    text += " V: " + tx->v().toHex() + " R: " + tx->r().toHex() + " S: " + tx->s().toHex();
    return log::Value::generic(std::move(text));
}

// ------------------------------------------------------------------------ the block life cycle

::types::ResponseInfo BrivaneApplication::Info() {
    log::info("Info");
    ethlib::types::Header head = backend_->CurrentHeader();
    ::types::ResponseInfo r;
    r.set_data("OVIXEthereum");
    r.set_version("");
    // A chain with only its genesis block reports height 0 and no application hash.
    if (head.number == 0) return r;
    r.set_last_block_height(head.number);
    ethlib::Hash hash = head.hash();
    // The application hash is the head block's hash, passed as raw bytes rather than hex.
    r.set_last_block_app_hash(std::string(reinterpret_cast<const char*>(hash.data()), hash.size()));
    return r;
}

void BrivaneApplication::NewSession() {
    // Within one session a refused Commit keeps its transactions for the next block; across
    // sessions nothing uncommitted survives, or a block the engine replays would hold them twice.
    log::info("New engine session: the uncommitted block is dropped");
    // NewSession returns nothing, so a failed reset can only be logged.
    if (Status s = backend_->ResetWork(Receiver()); !s)
        log::error("Cannot start a block on the chain head", "err", s.error());
}

// Every option is accepted and ignored, with an empty answer.
std::string BrivaneApplication::SetOption(const std::string&, const std::string&) {
    return "";
}

void BrivaneApplication::InitChain(const std::vector<::types::Validator>& validators) {
    log::info("InitChain");
    SetValidators(validators);
}

void BrivaneApplication::BeginBlock(codec::BytesView, const ::types::Header* header) {
    log::info("BeginBlock");
    // Without a header, the backend gets no time and a transaction count of zero.
    if (!header) return backend_->UpdateHeaderWithTimeInfo(nullptr, 0);
    const uint64_t time = header->time();
    backend_->UpdateHeaderWithTimeInfo(&time, header->num_txs());
}

ovix::Result BrivaneApplication::DeliverTx(codec::BytesView bytes) {
    auto tx = decodeTx(bytes);
    if (!tx) return ovix::ErrEncodingError.AppendLog(tx.error().text());
    // A sender already cached for this hash is attached to the transaction before the backend
    // applies it.
    if (auto sender = senders_.take(tx->hash())) tx->cacheSender(*sender);
    log::debug("Got DeliverTx", "tx", txLogValue(&*tx));
    // CollectTx runs only after the backend has applied the transaction, so the strategy never
    // sees one that failed.
    if (Status s = backend_->DeliverTx(*tx); !s) {
        log::warn("DeliverTx error", "err", s.error());
        return ovix::ErrInternalError.AppendLog(s.error().text());
    }
    CollectTx(*tx);
    return ovix::OK;
}

void BrivaneApplication::PrepareDeliverTx(codec::BytesView bytes) {
    // What does not decode is refused by DeliverTx itself.
    if (auto tx = decodeTx(bytes)) prefetch_.submit(std::move(*tx));
}

::types::ResponseEndBlock BrivaneApplication::EndBlock(uint64_t) {
    log::info("EndBlock");
    // Rewards are credited before the validator changes are gathered for the response.
    backend_->AccumulateRewards();
    return GetUpdatedValidators();
}

ovix::Result BrivaneApplication::Commit() {
    log::info("Commit");
    auto hash = backend_->Commit(Receiver());
    if (!hash) {
        log::warn("Error getting latest ethereum state", "err", hash.error());
        return ovix::ErrInternalError.AppendLog(hash.error().text());
    }
    // The response data is the hash's raw bytes, with an empty log.
    return ovix::NewResultOK(codec::Bytes(codec::BytesView(hash->data(), hash->size())), "");
}

// ------------------------------------------------------------------------ strategy hooks

ethlib::Address BrivaneApplication::Receiver() {
    // Without a strategy, blocks are credited to the zero address.
    return strategy_ ? strategy_->Receiver() : ethlib::Address();
}

void BrivaneApplication::SetValidators(const std::vector<::types::Validator>& validators) {
    if (strategy_) strategy_->SetValidators(validators);
}

void BrivaneApplication::CollectTx(const ethlib::types::Transaction& tx) {
    if (strategy_) strategy_->CollectTx(tx);
}

::types::ResponseEndBlock BrivaneApplication::GetUpdatedValidators() {
    ::types::ResponseEndBlock r;
    // With no strategy, the response carries no validator changes.
    if (strategy_)
        for (auto& v : strategy_->GetUpdatedValidators()) *r.add_diffs() = std::move(v);
    return r;
}

}  // namespace brivane::app
