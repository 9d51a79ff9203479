#pragma once
// The services of the eth namespace, one per entry of the Ethereum service's list (apis.hpp):
//
//   general           gasPrice, protocolVersion, syncing, and chainId (EIP-695: the chain id of
//                     replay-protected signatures, which wallet libraries ask first)
//   block chain       blockNumber, getBalance, getCode, getStorageAt, call, estimateGas,
//                     getBlockByHash, getBlockByNumber, getUncle*
//   transaction pool  getBlockTransactionCountBy*, getRawTransaction*, getTransaction*,
//                     getTransactionCount, getTransactionReceipt, pendingTransactions, resend,
//                     sendRawTransaction, sendTransaction, sign, signTransaction
//   accounts          accounts
//   node              coinbase, etherbase, hashrate
//   sync status       the "syncing" subscription
//   filters           newFilter, newBlockFilter, newPendingTransactionFilter, getFilterChanges,
//                     getFilterLogs, getLogs, uninstallFilter; the "newHeads", "logs" and
//                     "newPendingTransactions" subscriptions
//
// Methods that take a block accept a number or "earliest", "latest" (the default when left out)
// and "pending" (the block under construction). A block or transaction that does not exist is
// answered with null. Failures of a method are -32000 errors with its text; a call that reverts
// is the error 3 "execution reverted" with the revert data.

#include <memory>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// The Ethereum wire protocol version this library speaks (eth/63).
inline constexpr uint64_t kProtocolVersion = 63;

// The error code of a call that reverted.
inline constexpr int kErrExecutionReverted = 3;

std::shared_ptr<rpc::Service> ethGeneralService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethBlockChainService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethTransactionPoolService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethAccountsService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethNodeService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethSyncStatusService(std::shared_ptr<ApiContext> ctx);
std::shared_ptr<rpc::Service> ethFiltersService(std::shared_ptr<ApiContext> ctx);

}  // namespace ethlib::api
