/*
 * Unlocks the accounts named by the unlock flag when the node starts, then runs a detached thread
 * that opens and self-derives wallets as they appear. startAccounts sets the order: it reads the
 * password list, unlocks the accounts against the first key store, wipes the passwords and then
 * starts the wallet task. A passphrase comes either from the password file, where the line at the
 * account's position in the list is used and the last line is reused past the end, or from a
 * prompt that reads the terminal with echo off. All printing, passphrase input and fatal stops go
 * through an AccountConsole, whose standard() form uses stdout, the terminal and Fatal. Buffers
 * that held passphrase text are cleansed before they are released.
 */
#include "cmd/brivane/accounts.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/fatal.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/secret.hpp"
#include "log/root.hpp"

namespace brivane::cmd {
namespace {

namespace accounts = ethlib::accounts;

constexpr int kUnlockAttempts = 3;

[[noreturn]] void stop(const AccountConsole& console, const std::string& message) {
    console.fatal(message);
    // A console whose fatal returns would break [[noreturn]], so abort ends the process in that
    // case too.
    std::abort();  // a fatal stop that returned: broken invariant
}

// A text quoted the way error messages show user input: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                // Any other control byte or DEL becomes a two-digit hex escape, so 0x1b turns into
                // \x1b; bytes of 0x80 and above are copied unchanged because c is unsigned.
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string_view trimSpace(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool isHexAddress(std::string_view s) {
    // Exactly 40 hex digits are accepted, with or without a lowercase "0x" prefix; a 42-character
    // string without the prefix fails the size check.
    if (s.size() == 42 && s[0] == '0' && s[1] == 'x')
        s.remove_prefix(2);
    else if (s.size() != 40)
        return false;
    return brivane::hex::findNonDigit(s) == brivane::hex::npos;
}

// Reads until read returns 0 and retries on EINTR; the stack buffer is cleansed on both the error
// and the success path, because it held file text.
Result<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ethlib::crypto::cleanse(buf, sizeof buf);
            return Error("read " + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    ethlib::crypto::cleanse(buf, sizeof buf);
    return text;
}

// The bytes are cleansed first, since clear alone leaves them in the string's buffer.
void wipe(std::string& s) {
    if (!s.empty()) ethlib::crypto::cleanse(s.data(), s.size());
    s.clear();
}

// One line from standard input, read a byte at a time so that nothing past the line is taken
// from the next prompt. Echo is off while a terminal is read.
Result<std::string> readTerminalPassphrase() {
    std::fputs("Passphrase: ", stdout);
    std::fflush(stdout);
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    struct termios saved {};
    bool echoOff = false;
    // Echo is turned off only when stdin is a terminal whose attributes could be read; echoOff
    // records whether they must be restored at 605.
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input that was typed before the change.
        echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    std::string line;
    Status status;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = Error(std::strerror(errno));
            break;
        }
        // End of input after some bytes returns them as the line; end of input before any byte is
        // an error.
        if (n == 0) {
            if (line.empty()) status = Error("EOF");
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so a newline is printed to keep later output off the prompt
    // line.
    if (terminal) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    // On a read error, the bytes read so far are wiped before the error is returned.
    if (!status) {
        wipe(line);
        return status.error();
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

AccountConsole AccountConsole::standard() {
    AccountConsole c;
    c.print = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    c.readPassphrase = readTerminalPassphrase;
    c.fatal = [](const std::string& message) { Fatal(message); };
    return c;
}

// Each newline-separated segment yields one entry with its trailing \r removed, so "a\nb\n" gives
// {"a", "b", ""} and empty text gives a single empty password.
std::vector<std::string> splitPasswords(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::string> makePasswordList(const utils::Context& ctx,
                                          const AccountConsole& console) {
    const std::string& path = ctx.string(utils::PasswordFileFlag);
    // With no password file the list is empty, and getPassPhrase then prompts on the console.
    if (path.empty()) return {};
    auto text = readWholeFile(path);
    if (!text) stop(console, "Failed to read password file: " + text.error().text());
    auto lines = splitPasswords(*text);
    // The lines are copies, so the whole file text can be wiped here.
    wipe(*text);
    return lines;
}

Result<accounts::Account> makeAddress(accounts::KeyStore& ks, std::string_view element) {
    // The address form is tried first, so a 40-digit string made only of decimal digits is read as
    // an address, not as an index.
    if (isHexAddress(element)) {
        auto address = ethlib::Address::fromHex(element);
        if (address) return accounts::Account{*address, {}};
    }
    uint64_t index = 0;
    // Capping at 19 digits keeps index * 10 + digit within uint64_t, because 9999999999999999999
    // is below 2^64.
    bool valid = !element.empty() && element.size() <= 19;
    for (char c : element) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        index = index * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!valid) return Error("invalid account address or index " + quoted(element));
    const auto list = ks.accounts();
    // The index is a position in ks.accounts(); with three accounts, "3" gets this error.
    if (index >= list.size())
        return Error(fmt::format("index {} higher than number of accounts {}", index, list.size()));
    return list[index];
}

std::string getPassPhrase(std::string_view prompt, size_t i,
                          const std::vector<std::string>& passwords,
                          const AccountConsole& console) {
    // With a password list no prompt is shown; an index past the end reuses the last line, so with
    // two passwords, i = 4 gets passwords[1].
    if (!passwords.empty()) return i < passwords.size() ? passwords[i] : passwords.back();
    if (!prompt.empty()) console.print(std::string(prompt) + "\n");
    auto pass = console.readPassphrase();
    if (!pass) stop(console, "Failed to read passphrase: " + pass.error().text());
    return std::move(*pass);
}

// The passphrase is tried against each matching key file in order and the first one it unlocks is
// chosen; every other match is then listed as a duplicate to remove.
accounts::Account ambiguousAddrRecovery(accounts::KeyStore& ks, const accounts::KeyError& ambiguous,
                                        std::string_view passphrase,
                                        const AccountConsole& console) {
    console.print("Multiple key files exist for address " +
                  ethlib::toHex(ambiguous.address.view(), false) + ":\n");
    for (const auto& a : ambiguous.matches) console.print("   " + a.url.text() + "\n");
    console.print("Testing your passphrase against all of them...\n");
    const accounts::Account* match = nullptr;
    for (const auto& a : ambiguous.matches) {
        if (ks.unlock(a, passphrase).ok()) {
            match = &a;
            break;
        }
    }
    if (!match) stop(console, "None of the listed files could be unlocked.");
    console.print("Your passphrase unlocked " + match->url.text() + "\n");
    console.print(
        "In order to avoid this warning, you need to remove the following duplicate key files:\n");
    for (const auto& a : ambiguous.matches)
        if (!(a == *match)) console.print("   " + a.url.text() + "\n");
    return *match;
}

std::pair<accounts::Account, std::string> unlockAccount(accounts::KeyStore& ks,
                                                        std::string_view element, size_t i,
                                                        const std::vector<std::string>& passwords,
                                                        const AccountConsole& console) {
    auto account = makeAddress(ks, element);
    if (!account) stop(console, "Could not list accounts: " + account.error().text());
    std::string lastError;
    // There are at most three attempts, and only a decryption failure allows another one. With a
    // password list, every attempt gets the same password, so a wrong line fails three times in a
    // row.
    for (int attempt = 1; attempt <= kUnlockAttempts; ++attempt) {
        const std::string prompt =
            fmt::format("Unlocking account {} | Attempt {}/{}", element, attempt, kUnlockAttempts);
        std::string passphrase = getPassPhrase(prompt, i, passwords, console);
        auto unlocked = ks.unlock(*account, passphrase);
        if (unlocked) {
            log::info("Unlocked account", "address", account->address);
            return {*account, std::move(passphrase)};
        }
        // Ambiguous means several key files hold this address; the recovery chooses the one this
        // passphrase opens or stops the program.
        if (unlocked.code() == accounts::KeyErrc::Ambiguous) {
            log::info("Unlocked account", "address", account->address);
            accounts::Account found =
                ambiguousAddrRecovery(ks, unlocked.error(), passphrase, console);
            return {found, std::move(passphrase)};
        }
        // A passphrase that failed is wiped before the next attempt.
        wipe(passphrase);
        lastError = unlocked.error().message;
        if (unlocked.code() != accounts::KeyErrc::Decrypt) break;
    }
    // This is reached after the last failed attempt or after an error other than a decryption
    // failure.
    stop(console, fmt::format("Failed to unlock account {} ({})", element, lastError));
}

void unlockAccounts(const utils::Context& ctx, accounts::KeyStore& ks,
                    const std::vector<std::string>& passwords, const AccountConsole& console) {
    std::string_view list = ctx.string(utils::UnlockedAccountFlag);
    // i advances for every comma-separated position, empty ones included, so in "a,,b" the account
    // b is unlocked with the third password line.
    for (size_t i = 0;; ++i) {
        const size_t comma = list.find(',');
        const std::string_view element = trimSpace(list.substr(0, comma));
        if (!element.empty()) {
            auto unlocked = unlockAccount(ks, element, i, passwords, console);
            // Only the unlock is needed here, so the returned passphrase is wiped at once.
            wipe(unlocked.second);
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

void walletEventLoop(accounts::Manager& manager, accounts::WalletEventQueue& queue,
                     const AttachSelf& attach, const AccountConsole& console) {
    auto reader = attach();
    if (!reader) stop(console, "Failed to attach to self: " + reader.error().text());
    // Wallets already known at start are opened with an empty passphrase; those that open
    // self-derive accounts through the attached reader, and those that fail are only logged.
    for (const auto& wallet : manager.wallets()) {
        if (Status opened = wallet->open(""); !opened)
            log::warn("Failed to open wallet", "url", wallet->url(), "err", opened.error());
        else
            wallet->selfDerive(accounts::kDefaultBaseDerivationPath, *reader);
    }
    // Runs as long as queue.pop yields an event; events without a wallet are skipped.
    while (auto event = queue.pop()) {
        const auto& wallet = event->wallet;
        if (!wallet) continue;
        switch (event->kind) {
            case accounts::WalletEvent::Kind::Arrived:
                if (Status opened = wallet->open(""); !opened) {
                    log::warn("New wallet appeared, failed to open", "url", wallet->url(), "err",
                              opened.error());
                } else {
                    log::info("New wallet appeared", "url", wallet->url(), "status",
                              wallet->status());
                    wallet->selfDerive(accounts::kDefaultBaseDerivationPath, *reader);
                }
                break;
            case accounts::WalletEvent::Kind::Dropped:
                log::info("Old wallet dropped", "url", wallet->url());
                (void)wallet->close();
                break;
            // An Opened event needs no action here.
            case accounts::WalletEvent::Kind::Opened:
                break;
        }
    }
}

void startWalletEventTask(std::shared_ptr<accounts::Manager> manager, AttachSelf attach,
                          AccountConsole console) {
    // The task's first step, attaching to the node, is taken here while the node is surely
    // running: done inside the task, an interrupt that stops the node before the task is
    // scheduled would turn an orderly shutdown into the fatal "Failed to attach to self".
    auto reader = attach();
    if (!reader) stop(console, "Failed to attach to self: " + reader.error().text());
    // The reader attached above is captured, so the attach() call inside the loop returns it
    // instead of attaching again.
    AttachSelf attached = [r = *reader]() -> Result<std::shared_ptr<accounts::ChainStateReader>> {
        return r;
    };
    auto queue = std::make_shared<accounts::WalletEventQueue>(16);
    // Never cancelled: the task lives as long as the process.
    auto subscription = manager->subscribe(queue);
    // The thread holds shared copies of the manager, queue and subscription, which keeps them
    // alive; it is detached, so nothing ever joins it.
    std::thread([manager = std::move(manager), queue, subscription, attach = std::move(attached),
                 console = std::move(console)] {
        walletEventLoop(*manager, *queue, attach, console);
    }).detach();
}

void startAccounts(const utils::Context& ctx, const std::shared_ptr<accounts::Manager>& manager,
                   AttachSelf attach, const AccountConsole& console) {
    auto stores = manager->backendsOf<accounts::KeyStore>();
    // Only the first key store is used for unlocking.
    if (stores.empty()) stop(console, "the account manager has no key store");
    std::vector<std::string> passwords = makePasswordList(ctx, console);
    unlockAccounts(ctx, *stores.front(), passwords, console);
    // The passwords are wiped once every account is unlocked and before the wallet task starts.
    for (auto& p : passwords) wipe(p);
    startWalletEventTask(manager, std::move(attach), console);
}

}  // namespace brivane::cmd
