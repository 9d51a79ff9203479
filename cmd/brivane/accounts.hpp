#pragma once
// Account unlocking at start-up and the wallet-event task.
//
// Once the node has started, its default action unlocks the accounts named by --unlock in the
// node's key store, with passphrases from the --password file or typed at the terminal, and then
// starts the wallet-event task, which keeps the account manager's wallets open as they come and
// closes them as they go. Every failure here is a fatal stop.
//
// Where the default action calls in: right after the node container has started,
//
//   startAccounts(ctx, node.accountManager(), attachSelf);
//
// with `attachSelf` making a chain-state reader over an in-process client of the node's own
// JSON-RPC API. (The node container does not exist yet; brivaneCmd marks the place.)

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/utils/context.hpp"
#include "common/result.hpp"
#include "ethlib/accounts/manager.hpp"

namespace brivane::cmd {

// How unlocking talks to the operator. The standard console prints on standard output, reads
// passphrases from the terminal without echo and stops with Fatal; tests put fakes in.
struct AccountConsole {
    // Writes the text as it is.
    std::function<void(std::string_view)> print;
    // Prints "Passphrase: " and reads one line without echo (the line feed not included).
    std::function<Result<std::string>()> readPassphrase;
    // The fatal stop with its message (without "Fatal: "). Must not return.
    std::function<void(const std::string&)> fatal;

    static AccountConsole standard();
};

// The passwords of a password file: the text split at line feeds, each line without the
// carriage returns at its end. A text ending in a line feed yields a last, empty, password.
std::vector<std::string> splitPasswords(std::string_view text);

// The passwords of --password; none without it. Fatal stop "Failed to read password file: %v".
std::vector<std::string> makePasswordList(const utils::Context& ctx, const AccountConsole& console);

// An unlock-list element as an account: an address (42 characters with "0x" or 40 without, all
// hex) or a decimal index into the key store's accounts. Errors "invalid account address or
// index %q" and "index %d higher than number of accounts %d".
Result<ethlib::accounts::Account> makeAddress(ethlib::accounts::KeyStore& ks,
                                              std::string_view element);

// The passphrase for the element at position `i`: from the password list (its i-th entry, the
// last one past its end) without showing the prompt, or else typed after the prompt. Fatal stop
// "Failed to read passphrase: %v".
std::string getPassPhrase(std::string_view prompt, size_t i,
                          const std::vector<std::string>& passwords, const AccountConsole& console);

// Unlocks the account of one unlock-list element at position `i`, with up to three attempts.
// Returns the account and the passphrase that opened it. Fatal stops: "Could not list accounts:
// %v", "Failed to unlock account %s (%v)", and those of the helpers.
std::pair<ethlib::accounts::Account, std::string> unlockAccount(
    ethlib::accounts::KeyStore& ks, std::string_view element, size_t i,
    const std::vector<std::string>& passwords, const AccountConsole& console);

// Resolves an address held by several key files: lists them, unlocks the first that the
// passphrase opens and advises removing the others. Fatal stop "None of the listed files could
// be unlocked.".
ethlib::accounts::Account ambiguousAddrRecovery(ethlib::accounts::KeyStore& ks,
                                                const ethlib::accounts::KeyError& ambiguous,
                                                std::string_view passphrase,
                                                const AccountConsole& console);

// Unlocks every element of --unlock, split at commas and trimmed; empty elements are skipped
// but keep their place, so positions (which pick the password lines) are those of the list as
// written.
void unlockAccounts(const utils::Context& ctx, ethlib::accounts::KeyStore& ks,
                    const std::vector<std::string>& passwords, const AccountConsole& console);

// Attaches to the node's own JSON-RPC API and gives a chain-state reader over it.
using AttachSelf = std::function<Result<std::shared_ptr<ethlib::accounts::ChainStateReader>>()>;

// The body of the wallet-event task: attaches to the node (fatal stop "Failed to attach to self:
// %v"), opens every wallet the manager holds, then opens arriving wallets and closes dropped
// ones for as long as the queue delivers.
void walletEventLoop(ethlib::accounts::Manager& manager, ethlib::accounts::WalletEventQueue& queue,
                     const AttachSelf& attach, const AccountConsole& console);

// Subscribes a queue of 16 events to the manager and runs walletEventLoop on it in a task of its
// own for the life of the process.
void startWalletEventTask(std::shared_ptr<ethlib::accounts::Manager> manager, AttachSelf attach,
                          AccountConsole console);

// The accounts part of starting the node: the first key store of the manager, the password list,
// the unlocking of --unlock, and the wallet-event task.
void startAccounts(const utils::Context& ctx,
                   const std::shared_ptr<ethlib::accounts::Manager>& manager, AttachSelf attach,
                   const AccountConsole& console = AccountConsole::standard());

}  // namespace brivane::cmd
