#pragma once
// The personal namespace: the node's accounts and signing with a passphrase.
//
//   listAccounts, listWallets, newAccount(passphrase), importRawKey(hex key, passphrase),
//   unlockAccount(address, passphrase, [seconds: 300 when left out, 0 until locked]),
//   lockAccount(address), sendTransaction(args, passphrase) (and its older name
//   signAndSendTransaction), sign(data, address, passphrase), ecRecover(data, signature),
//   deriveAccount (answers that hardware-wallet derivation is not supported in this build).
//
// Signatures are 65 bytes [r, s, v] with v 27 or 28, over the hash of
// "\x19Ethereum Signed Message:\n" + length + data.

#include <memory>

#include "ethlib/api/api_context.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::api {

// Seconds an account stays unlocked when unlockAccount is given no duration.
inline constexpr uint64_t kDefaultUnlockSeconds = 300;

std::shared_ptr<rpc::Service> personalService(std::shared_ptr<ApiContext> ctx);

}  // namespace ethlib::api
