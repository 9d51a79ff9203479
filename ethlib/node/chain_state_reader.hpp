#pragma once
// ClientChainStateReader: the chain state a wallet needs to find its used accounts (balance and
// nonce at the head), read through a JSON-RPC client of the node's own API (eth_getBalance and
// eth_getTransactionCount at "latest").

#include <memory>

#include "ethlib/accounts/wallet.hpp"
#include "ethlib/rpc/client.hpp"

namespace ethlib::node {

class ClientChainStateReader final : public accounts::ChainStateReader {
  public:
    explicit ClientChainStateReader(std::shared_ptr<rpc::Client> client)
        : client_(std::move(client)) {}

    Result<uint256> balanceAt(const Address& address) override;
    Result<uint64_t> nonceAt(const Address& address) override;

  private:
    std::shared_ptr<rpc::Client> client_;
};

}  // namespace ethlib::node
