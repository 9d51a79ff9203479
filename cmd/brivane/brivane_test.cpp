// The program run as a subprocess: its output, its exits and their statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <nlohmann/json.hpp>

#include "cmd/utils/flags.hpp"
#include "codec/io.hpp"
#include "ethlib/core/chain_config_json.hpp"
#include "ethlib/core/genesis.hpp"
#include "ethlib/db/chain_db.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/kv/write_batch.hpp"
#include "ethlib/rpc/test_clients.hpp"
#include "ethlib/types/transaction.hpp"
#include "ovix/types/framing.hpp"
#include "types/types.grpc.pb.h"
#include "version/version.hpp"

extern char** environ;

namespace brivane::cmd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Path of the built program under the build tree's bin directory. Program::SetUp fails each test
// when the file is missing.
const std::string kBinary = std::string(BRIVANE_BINARY_DIR) + "/bin/brivane";

// A running brivane with its standard output on a pipe and its standard error on a pipe or a
// pseudo-terminal.
class Child {
  public:
    // With `terminal`, standard error is a pseudo-terminal instead of a pipe.
    Child(const std::vector<std::string>& args, const std::string& home,
          const std::string& term = "xterm", bool terminal = false) {
        // Each pair's [0] end stays with the test for reading, and its [1] end becomes the child's
        // descriptor 1 or 2. O_CLOEXEC keeps the test's own ends out of the child, and the dup2
        // copies do not inherit that flag.
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (terminal) {
            // The master side is read as err[0], and the slave side becomes the child's standard
            // error, so the program sees a terminal on descriptor 2.
            err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0)
                throw std::runtime_error("pty");
            err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[1] < 0) throw std::runtime_error("pty slave");
        } else if (pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // Standard input comes from /dev/null, so the program can never block reading the test's
        // input.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);

        std::vector<std::string> argv{kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        // Only these three variables reach the program. HOME decides where default paths are
        // computed, and TERM is set per case by the colour test (xterm, empty or dumb).
        std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=" + term};
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        if (posix_spawn(&pid_, kBinary.c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0)
            throw std::runtime_error("cannot start " + kBinary);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must close the child's ends. Otherwise its own copies would keep the pipes
        // open, and pump would never see end of file.
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    // A child still running when the object goes away is killed and reaped. finish sets pid_ to -1
    // after a successful wait, so an already reaped pid is never signalled.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }

    // Reads output until standard error contains `text`; false on timeout or end of output.
    bool waitForStderr(const std::string& text,
                       std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Text collected by earlier calls counts too, so a second wait for the same text returns
        // at once.
        auto deadline = Clock::now() + timeout;
        while (err.find(text) == std::string::npos) {
            if (Clock::now() > deadline || !pump(100)) return false;
        }
        return true;
    }

    void signal(int sig) { kill(pid_, sig); }
    // Closes our end of the standard error pipe: the program's next writes there hit a broken
    // pipe.
    void closeStderr() {
        // pump skips a descriptor of -1, so from now on only standard output is drained.
        close(errFd_);
        errFd_ = -1;
    }

    // Reads everything and reaps the process; the wait status.
    int finish(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Drains both descriptors until each reports its end or the deadline passes. The waitpid
        // after that blocks with no timeout of its own.
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && pump(100)) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }

    std::string out, err;

  private:
    // One round of reading; false once both pipes are at their end.
    bool pump(int ms) {
        // The test's copies start at -1 once closed, and poll ignores negative descriptors. A poll
        // error stops pumping. A timeout with no events still returns true while a descriptor is
        // open.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int n = poll(fds, 2, ms);
        if (n < 0) return false;
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd_ : errFd_;
            if (fd < 0) continue;
            // A read of 0 (end of file after POLLHUP) or a read error closes that side and marks
            // it -1, so the next round skips it.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(r));
                } else {
                    close(fd);
                    fd = -1;
                    continue;
                }
            }
            // A descriptor counts as open whether or not it delivered data this round.
            open = true;
        }
        return open;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
};

using Bytes = std::vector<uint8_t>;

// A response as one OVIX frame.
Bytes framed(const ::types::Response& r) {
    // WriteMessage wraps the message in one OVIX frame. A write failure is a test failure, but the
    // bytes written so far are still returned.
    codec::MemoryWriter w;
    EXPECT_TRUE(ovix::WriteMessage(r, w));
    return w.bytes();
}
// Same framing for a request, used to build what the tests send to the program.
Bytes framedRequest(const ::types::Request& r) {
    codec::MemoryWriter w;
    EXPECT_TRUE(ovix::WriteMessage(r, w));
    return w.bytes();
}

// A raw OVIX connection to "unix://path" or "tcp://127.0.0.1:port", retried for a while so the
// program has time to start listening. Reads time out after 10 s.
class OVIXClient {
  public:
    explicit OVIXClient(const std::string& address) {
        sockaddr_storage sa{};
        socklen_t saLen = 0;
        if (address.rfind("unix://", 0) == 0) {
            auto* un = reinterpret_cast<sockaddr_un*>(&sa);
            un->sun_family = AF_UNIX;
            const std::string path = address.substr(std::string("unix://").size());
            path.copy(un->sun_path, sizeof un->sun_path - 1);
            saLen = sizeof *un;
        } else {
            const std::string hostPort = address.substr(std::string("tcp://").size());
            auto* in = reinterpret_cast<sockaddr_in*>(&sa);
            in->sin_family = AF_INET;
            in->sin_port =
                htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1))));
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            saLen = sizeof *in;
        }
        // Retries every 20 ms for up to 20 s, since the program listens only after starting up.
        // connected() reports false if no attempt succeeded.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            fd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), saLen) == 0) break;
            close(fd_);
            fd_ = -1;
            usleep(20000);
        }
        if (fd_ >= 0) {
            // Reads give up after 10 s, so receive and closedByServer cannot hang on a silent
            // server.
            timeval tv{10, 0};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~OVIXClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test process. The send
    // result is discarded.
    void send(const Bytes& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // Exactly n bytes, or what arrived before the end or a timeout.
    Bytes receive(size_t n) {
        // Keeps reading until n bytes have arrived. A shorter vector means end of stream or the 10
        // s timeout, and the callers' comparisons then show a mismatch.
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    // True when the server ends the connection (rather than a read timing out).
    bool closedByServer() {
        // Discards any data that still arrives. A zero read or a reset counts as closed, while a
        // timeout or any other error returns false.
        char buf[256];
        for (;;) {
            ssize_t r = recv(fd_, buf, sizeof buf, 0);
            if (r == 0) return true;
            if (r < 0) return errno == ECONNRESET;
        }
    }

  private:
    int fd_ = -1;
};

struct Outcome {
    int status;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Each test gets its own HOME directory under the system's temporary directory, named by process
// id and test name, and removed after the test. The program's default paths therefore land there.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
        home = fs::temp_directory_path() /
               ("brivane-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }

    // Runs the program to its end (or 20 s of reading) and keeps its output. The status is -1 when
    // the process was ended by a signal.
    Outcome run(const std::vector<std::string>& args) {
        Child c(args, home);
        int status = c.finish();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.out, c.err};
    }

    // A fresh OVIX listen address: a Unix socket in the test's directory, which no other
    // process can take in the meantime.
    std::string freeAddress() {
        // The counter makes each address unique within a test, e.g. home/ovix-1.sock, then
        // home/ovix-2.sock.
        return "unix://" + (home / ("ovix-" + std::to_string(++sockets) + ".sock")).string();
    }

    fs::path home;
    int sockets = 0;
};

// Global options before or after "version" are parsed and do not change its output. Nothing at all
// reaches standard error.
TEST_F(Program, VersionPrintsOnlyTheVersion) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"version"},
             {"--verbosity", "5", "--gasprice", "0x10", "version"},
             {"version", "--cache", "1"}}) {
        Outcome o = run(args);
        EXPECT_EQ(o.status, 0) << args.front();
        EXPECT_EQ(o.out, Version() + "\n");
        EXPECT_EQ(o.err, "");
    }
    EXPECT_TRUE(Version() == "0.3.0" || (Version().size() == 14 && Version().starts_with("0.3.0-")))
        << Version();
}

// The flag and the subcommand must print the same help: every table option in table order, each on
// a line with its usage text and, when the table has a default, that default closed by ")", or by
// "\")" for text kinds.
TEST_F(Program, HelpListsEveryOptionInOrderWithItsDefault) {
    for (const char* how : {"--help", "help"}) {
        Outcome o = run({how});
        ASSERT_EQ(o.status, 0) << how;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("the brivane command line interface"), std::string::npos);
        EXPECT_NE(o.out.find("init"), std::string::npos);
        EXPECT_NE(o.out.find("Print the version"), std::string::npos);
        // The table computes its defaults from HOME, so this process takes the child's HOME before
        // building one.
        setenv("HOME", home.c_str(), 1);
        utils::OptionTable table;  // defaults as the program computes them, under the same HOME
        size_t at = 0;
        for (const auto& opt : table.options()) {
            const std::string name = "--" + std::string(opt.flag->name) + " ";
            size_t pos = o.out.find(name, at);
            ASSERT_NE(pos, std::string::npos) << name << " missing or out of order";
            const std::string line = o.out.substr(pos, o.out.find('\n', pos) - pos);
            EXPECT_NE(line.find(std::string(opt.flag->usage)), std::string::npos) << line;
            if (!opt.defaultValue.empty()) {
                const bool text = opt.flag->kind == utils::FlagKind::String ||
                                  opt.flag->kind == utils::FlagKind::Directory;
                EXPECT_NE(line.find(opt.defaultValue + (text ? "\")" : ")")), std::string::npos)
                    << line;
            }
            // Searching from just past the previous match is what enforces the order of the
            // options.
            at = pos + 1;
        }
    }
    // The computed defaults as they appear.
    Outcome o = run({"--help"});
    // The directory default is computed under the test's HOME and shown quoted, as a text default.
    EXPECT_NE(o.out.find("(default: \"" + (home / ".ethereum").string() + "\")"),
              std::string::npos);
    EXPECT_NE(o.out.find("(default: 120)"), std::string::npos);
    EXPECT_NE(o.out.find("(default: 18000000000)"), std::string::npos);
    EXPECT_NE(o.out.find("(default: 100000000)"), std::string::npos);
}

// Each case fails in parsing or in ctx.set, before any action runs. The result is status 1, a
// message on standard error and nothing on standard output. A value of 81 digits fails as invalid
// integer syntax, and "--verbosity" without a value fails in parsing.
TEST_F(Program, CommandLineErrorsGoToStandardErrorWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // a part of standard error
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--bogus", "version"}, "--bogus"},
        {{"version", "--bogus"}, "--bogus"},
        {{"--gasprice", "abc", "version"},
         "invalid value \"abc\" for flag --gasprice: invalid integer syntax\n"},
        {{"--gasprice", "1" + std::string(80, '0'), "version"}, "invalid integer syntax\n"},
        {{"--cache", "big", "version"}, "invalid value \"big\" for flag --cache: parse error\n"},
        {{"--verbosity"}, "--verbosity"},
        {{"help", "nosuch"}, "No help topic for 'nosuch'"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 1) << c.args.front();
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << c.args.front();
    }
}

// init failures appear as "Fatal:" lines on standard output with status 1 and an empty standard
// error, unlike command-line errors.
TEST_F(Program, InitStopsFatallyOnStandardOutput) {
    auto file = [&](const char* name, const char* text) {
        const fs::path p = home / name;
        std::ofstream(p) << text;
        return p.string();
    };
    const std::string datadir = (home / "data").string();
    const std::string empty = file("empty.json", "{}");
    const std::string numberGasLimit =
        file("number.json", R"({"config":{},"gasLimit":5000,"difficulty":"1","alloc":{}})");
    const std::string noConfig =
        file("noconfig.json", R"({"gasLimit":"5000","difficulty":"1","alloc":{}})");
    const std::string badAddress = file(
        "badalloc.json", R"({"config":{},"gasLimit":"1","difficulty":"1","alloc":{"0x12":{}}})");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--datadir", datadir, "init"}, "Fatal: must supply path to genesis JSON file\n"},
        {{"--datadir", datadir, "init", ""}, "Fatal: must supply path to genesis JSON file\n"},
        {{"--datadir", datadir, "init", "/nonexistent/genesis.json"},
         "Fatal: Failed to read genesis file: open /nonexistent/genesis.json: no such file or "
         "directory\n"},
        {{"--datadir", datadir, "init", home.string()},
         "Fatal: invalid genesis file: read " + home.string() + ": is a directory\n"},
        // Only the first missing field is reported; further arguments are ignored.
        {{"--datadir", datadir, "init", empty, "extra"},
         "Fatal: invalid genesis file: missing required field 'gasLimit' for Genesis\n"},
        {{"--datadir", datadir, "init", numberGasLimit},
         "Fatal: invalid genesis file: cannot unmarshal number into Genesis.gasLimit of type "
         "quantity\n"},
        {{"--datadir", datadir, "init", badAddress},
         "Fatal: invalid genesis file: hex string has length 2, want 40 for UnprefixedAddress\n"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 1) << c.args.back();
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // Nothing is created on disk before the genesis is known to be readable.
        EXPECT_FALSE(fs::exists(datadir)) << c.args.back();
    }

    // Without a chain configuration the database is opened, and nothing is written.
    Outcome o = run({"--datadir", datadir, "init", noConfig});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Fatal: failed to write genesis block: genesis has no chain configuration\n");
}

// The hash as the console log shows it: the first and the last three bytes.
std::string shortHash(const ethlib::Hash& h) {
    const std::string x = h.hex();
    // The hex text starts with "0x", so substr(2, 6) is the first three bytes and the last six
    // digits are the last three. The separator is U+2026, a single ellipsis character.
    return x.substr(2, 6) + "\u2026" + x.substr(x.size() - 6);
}

// The two files differ only in one balance, so their genesis hashes differ. The same file is
// accepted twice, the other one is refused.
TEST_F(Program, InitWritesTheGenesisOnceAndRefusesAnother) {
    const std::string datadir = (home / "data").string();
    const fs::path a = home / "a.json", b = home / "b.json";
    const std::string genesisA =
        R"({"config":{"chainId":15,"homesteadBlock":0,"eip155Block":0,"eip158Block":0},)"
        R"("difficulty":"0x400","gasLimit":"0x2100000",)"
        R"("alloc":{"7df9a875a174b3bc565e6424a0050ebc1b2d1d82":{"balance":"300000"}}})";
    std::string genesisB = genesisA;
    genesisB.replace(genesisB.find("300000"), 6, "300001");
    std::ofstream(a) << genesisA;
    std::ofstream(b) << genesisB;
    // Computes each genesis hash in memory with the same decoder and block builder, so the
    // expected log line need not hard-code a hash.
    const auto hashOf = [](const std::string& text) {
        auto g = ethlib::core::decodeGenesisJson(text);
        auto db = std::make_shared<ethlib::state::StateDatabase>(
            std::make_shared<ethlib::db::MemoryStore>());
        return ethlib::core::genesisToBlock(*g, db)->hash();
    };
    const ethlib::Hash hashA = hashOf(genesisA), hashB = hashOf(genesisB);
    const std::string logged =
        "successfully wrote genesis block and/or chain rule set hash=" + shortHash(hashA) + "\n";

    Outcome first = run({"--datadir", datadir, "init", a.string()});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out, "");
    EXPECT_NE(first.err.find("Writing custom genesis block"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find(logged), std::string::npos) << first.err;

    // The second run finds this genesis already stored. There is no "Writing custom genesis block"
    // line, but the same success line appears.
    Outcome again = run({"--datadir", datadir, "init", a.string()});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.err.find("Writing custom genesis block"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(logged), std::string::npos) << again.err;

    Outcome other = run({"--datadir", datadir, "init", b.string()});
    EXPECT_EQ(other.status, 1);
    // The refusal shows the first 16 hex digits of each hash, the stored one first.
    EXPECT_EQ(other.out,
              "Fatal: failed to write genesis block: database already contains an incompatible "
              "genesis block (have " +
                  hashA.hex().substr(2, 16) + ", new " + hashB.hex().substr(2, 16) + ")\n");

    // What the node will find: block 0 and its markers, the configuration, no layout version yet.
    auto store = ethlib::db::LevelDbStore::open(datadir + "/brivane/chaindata");
    ASSERT_TRUE(store) << store.error().text();
    ethlib::db::KeyValueStore& kv = **store;
    EXPECT_EQ(ethlib::db::readHeadBlockHash(kv)->value(), hashA);
    EXPECT_EQ(ethlib::db::readHeadHeaderHash(kv)->value(), hashA);
    EXPECT_EQ(ethlib::db::readCanonicalHash(kv, 0)->value(), hashA);
    EXPECT_FALSE(ethlib::db::readDatabaseVersion(kv)->has_value());
    auto config = ethlib::db::readChainConfigJson(kv, hashA);
    ASSERT_TRUE(config && config->has_value());
    EXPECT_EQ(ethlib::core::decodeChainConfigJson(**config)->chainId, ethlib::uint256(15));
}

// Skipped when the shared data file is absent. Both runs, the first write and the rerun, must log
// the known main-network hash.
TEST_F(Program, InitWithTheMainNetworkGenesis) {
    const std::string file =
        std::string(BRIVANE_SOURCE_DIR) + "/../shared/data/mainnet-genesis.json";
    if (!fs::exists(file)) GTEST_SKIP() << "no shared data at " << file;
    for (int run_ = 0; run_ < 2; ++run_) {
        Outcome o = run({"--datadir", (home / "data").string(), "init", file});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_NE(o.err.find("hash=" + shortHash(ethlib::core::kMainnetGenesisHash)),
                  std::string::npos)
            << o.err;
    }
}

// Both signals are caught, not fatal. The program logs "Waiting for a signal" once its trap is
// installed, then on the signal prints one line on standard output and exits with status 1. Extra
// positional words are accepted and ignored.
TEST_F(Program, DefaultActionWaitsForASignalAndExitsOne) {
    struct Case {
        int sig;
        const char* line;
    } cases[] = {{SIGINT, "captured interrupt, exiting...\n"},
                 {SIGTERM, "captured terminated, exiting...\n"}};
    for (const auto& c : cases) {
        const std::string addr = freeAddress();
        Child child({"--ovix_laddr", addr, "--verbosity", "5", "positional", "args"},
                    home.string());
        // The trap logs this once its handlers are in place.
        ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.out << child.err;
        child.signal(c.sig);
        int status = child.finish();
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(child.out, c.line);
        // The server got the bridge logger and was stopped by the trap's callback.
        EXPECT_NE(child.err.find("Starting OVIXServer"), std::string::npos) << child.err;
        EXPECT_NE(child.err.find("module=ovix-server impl=OVIXServer"), std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find("Stopping OVIXServer"), std::string::npos) << child.err;
        // Standard error is a pipe: no colour.
        EXPECT_EQ(child.err.find("\x1b["), std::string::npos);
    }
}

// Colour needs both a terminal on standard error and a TERM other than dumb. An empty TERM still
// gets colour, while a pipe never does.
TEST_F(Program, ColourOnlyOnATerminalThatIsNotDumb) {
    struct Case {
        const char* term;
        bool terminal;
        bool colour;
    } cases[] = {
        {"xterm", true, true}, {"", true, true}, {"dumb", true, false}, {"xterm", false, false}};
    for (const auto& c : cases) {
        Child child({"--ovix_laddr", freeAddress(), "--verbosity", "5"}, home.string(), c.term,
                    c.terminal);
        ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.err;
        child.signal(SIGTERM);
        child.finish();
        EXPECT_EQ(child.err.find("\x1b[32mINFO \x1b[0m[") != std::string::npos, c.colour)
            << c.term << " " << c.terminal << "\n"
            << child.err;
        EXPECT_EQ(child.err.find("\x1b[") != std::string::npos, c.colour)
            << c.term << " " << c.terminal;
    }
}

// Verbosity 0 logs nothing, 1 lets errors through, 3 adds INFO lines and 6 adds DEBUG lines.
TEST_F(Program, VerbosityFiltersTheConsole) {
    struct Case {
        const char* verbosity;
        bool info, error, debug;
    } cases[] = {{"0", false, false, false},
                 {"1", false, true, false},
                 {"3", true, true, false},
                 {"6", true, true, true}};
    for (const auto& c : cases) {
        const std::string addr = freeAddress();
        Child child({"--ovix_laddr", addr, "--verbosity", c.verbosity}, home.string());
        // A bad frame makes the server log a connection error; it closes the connection after
        // logging, so once the client sees the end the line has been written.
        OVIXClient bad(addr);
        ASSERT_TRUE(bad.connected());
        bad.send({0x09});
        EXPECT_TRUE(bad.closedByServer());
        if (c.debug) {
            ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.err;
        } else if (c.error) {
            ASSERT_TRUE(child.waitForStderr("Connection error")) << child.err;
        } else {
            // Nothing is expected on standard error at verbosity 0, so the test just waits one
            // second before stopping the program.
            child.waitForStderr("never printed", std::chrono::seconds(1));
        }
        child.signal(SIGTERM);
        child.finish();
        EXPECT_EQ(child.err.find("INFO [") != std::string::npos, c.info)
            << c.verbosity << child.err;
        EXPECT_EQ(child.err.find("ERROR[") != std::string::npos, c.error)
            << c.verbosity << child.err;
        EXPECT_EQ(child.err.find("DEBUG[") != std::string::npos, c.debug)
            << c.verbosity << child.err;
    }
}

// One connection carries several requests in a row. Responses come back in request order, each as
// framed() would write it.
TEST_F(Program, OVIXSocketServesTheChainApplication) {
    const std::string addr = freeAddress();
    Child child({"--ovix_laddr", addr}, home.string());
    OVIXClient c(addr);
    ASSERT_TRUE(c.connected()) << child.err;

    // echo "hi", flush
    c.send({0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x12, 0x00});
    EXPECT_EQ(c.receive(12),
              (Bytes{0x01, 0x06, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x1A, 0x00}));

    // A frame with no case: the exception, and the connection stays.
    c.send({0x00, 0x01, 0x02, 0x12, 0x00});
    Bytes exception = {0x01, 0x13, 0x0A, 0x11, 0x0A, 0x0F};
    for (char ch : std::string("Unknown request")) exception.push_back(uint8_t(ch));
    exception.insert(exception.end(), {0x01, 0x02, 0x1A, 0x00});
    EXPECT_EQ(c.receive(exception.size()), exception);

    // check_tx of no bytes and info from the chain application on the main network's genesis.
    c.send({0x01, 0x04, 0x32, 0x02, 0x0A, 0x00, 0x01, 0x02, 0x1A, 0x00, 0x01, 0x02, 0x12, 0x00});
    ::types::Response check, info, flush;
    // The expected check_tx log is built from the transaction decoder's own error for empty bytes,
    // so this expectation follows that text.
    check.mutable_check_tx()->set_code(::types::EncodingError);
    check.mutable_check_tx()->set_log("Encoding error;" +
                                      ethlib::types::Transaction::decode({}).error().text());
    info.mutable_info()->set_data("OVIXEthereum");
    flush.mutable_flush();
    // The three responses arrive back to back, so their frames are joined before a single receive.
    Bytes want = framed(check);
    for (const auto* r : {&info, &flush}) {
        Bytes b = framed(*r);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(c.receive(want.size()), want);

    // The size byte 09 closes that connection only; new ones are served.
    OVIXClient bad(addr);
    bad.send({0x09});
    EXPECT_TRUE(bad.closedByServer());
    OVIXClient fresh(addr);
    fresh.send({0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x12, 0x00});
    EXPECT_EQ(fresh.receive(12),
              (Bytes{0x01, 0x06, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x1A, 0x00}));
    // The first connection still works after the other one was dropped.
    c.send({0x01, 0x02, 0x12, 0x00});
    EXPECT_EQ(c.receive(4), (Bytes{0x01, 0x02, 0x1A, 0x00}));

    child.signal(SIGTERM);
    child.finish();
    // The dropped connection's error lines are read once the program has been stopped and its
    // output drained.
    EXPECT_NE(child.err.find("Connection error"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("error=\"Error reading message: Varint overflow\""), std::string::npos)
        << child.err;
}

// With --ovix_protocol grpc, the same Unix address serves the OVIXApplication gRPC service. Echo
// returns its message unchanged, and SIGTERM still ends the program with status 1.
TEST_F(Program, OVIXOverGRPC) {
    const std::string addr = freeAddress();
    Child child({"--ovix_laddr", addr, "--ovix_protocol", "grpc", "--verbosity", "5"},
                home.string());
    ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.out << child.err;
    // gRPC names a Unix socket as "unix:///abs/path", as the node does.
    auto channel = grpc::CreateChannel(addr, grpc::InsecureChannelCredentials());
    auto stub = ::types::OVIXApplication::NewStub(channel);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    ::types::RequestEcho echo;
    echo.set_message("hello over grpc");
    ::types::ResponseEcho echoed;
    grpc::Status s = stub->Echo(&ctx, echo, &echoed);
    ASSERT_TRUE(s.ok()) << s.error_message();
    EXPECT_EQ(echoed.message(), "hello over grpc");
    child.signal(SIGTERM);
    int status = child.finish();
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Server creation and start errors go through exitWithError: the plain text on standard output
// with no "Fatal:" prefix, and status 1.
TEST_F(Program, OVIXServerFailuresArePlainErrorExits) {
    // Something already listens on this address.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t len = sizeof a;
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string busyAddr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--ovix_protocol", "Socket"}, "Unknown server type Socket\n"},
        {{"--ovix_protocol", "http", "--ovix_laddr", freeAddress()}, "Unknown server type http\n"},
        {{"--ovix_laddr", "tcp://" + busyAddr},
         "listen tcp " + busyAddr + ": bind: Address already in use\n"},
        {{"--ovix_laddr", "tcp://" + busyAddr, "--ovix_protocol", "grpc"},
         "listen tcp " + busyAddr + ": bind: Address already in use\n"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.out);
    }
    close(busy);
}

// The port of the endpoint the node's log reports after `prefix` ("url=http://127.0.0.1:"); 0
// when the log has no such line.
uint16_t loggedPort(const std::string& log, const std::string& prefix) {
    const size_t at = log.find(prefix);
    if (at == std::string::npos) return 0;
    return static_cast<uint16_t>(std::strtoul(log.c_str() + at + prefix.size(), nullptr, 10));
}

// Returns "result" when the answer is an object that has one. Otherwise it returns the parsed
// answer itself (a discarded value for text that is not JSON), so a failing comparison prints the
// whole answer.
nlohmann::json rpcResult(const std::string& answer) {
    auto j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_object() && j.contains("result") ? j["result"] : j;
}

// Port 0 for both HTTP and WebSocket. Each endpoint gets its own port, which is read back from the
// log lines.
TEST_F(Program, TheNodeContainerAndItsEndpoints) {
    const std::string data = (home / "data").string();
    // Port 0: each endpoint gets a port of its own from the system and logs it.
    Child child({"--datadir", data, "--rpc", "--rpcport", "0", "--ws", "--wsport", "0",
                 "--ovix_laddr", freeAddress(), "--verbosity", "5"},
                home.string());
    ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.out << child.err;
    const uint16_t httpPort = loggedPort(child.err, "url=http://127.0.0.1:");
    const uint16_t wsPort = loggedPort(child.err, "url=ws://127.0.0.1:");
    ASSERT_NE(httpPort, 0) << child.err;
    ASSERT_NE(wsPort, 0) << child.err;
    EXPECT_NE(httpPort, wsPort);

    // The data directory's layout.
    EXPECT_TRUE(fs::is_socket(fs::path(data) / "geth.ipc"));
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "brivane" / "chaindata"));
    EXPECT_EQ(fs::status(fs::path(data) / "keystore").permissions() & fs::perms::all,
              fs::perms::owner_all);

    // IPC carries every namespace, HTTP and WebSocket their module lists.
    ethlib::rpc::testing::IpcClient ipc;
    // These clients return an error value on failure, so ASSERT_FALSE means the step succeeded.
    ASSERT_FALSE(ipc.connect(data + "/geth.ipc"));
    ASSERT_FALSE(ipc.send(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})"));
    auto line = ipc.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(rpcResult(*line), nlohmann::json::parse(R"({"admin":"1.0","debug":"1.0",
        "eth":"1.0","net":"1.0","personal":"1.0","rpc":"1.0","txpool":"1.0","web3":"1.0"})"))
        << *line;

    ethlib::rpc::testing::HttpClient http;
    ASSERT_FALSE(http.connect(httpPort));
    const auto webModules =
        nlohmann::json::parse(R"({"eth":"1.0","net":"1.0","rpc":"1.0","web3":"1.0"})");
    EXPECT_EQ(rpcResult(http.post(R"({"jsonrpc":"2.0","id":1,"method":"rpc_modules"})").body()),
              webModules);
    // net_version answers "1" and the peer count is zero.
    EXPECT_EQ(rpcResult(http.post(R"({"jsonrpc":"2.0","id":2,"method":"net_version"})").body()),
              "1");
    EXPECT_EQ(rpcResult(http.post(R"({"jsonrpc":"2.0","id":3,"method":"net_peerCount"})").body()),
              "0x0");
    ethlib::rpc::testing::WsClient ws;
    ASSERT_FALSE(ws.connect(wsPort));
    ASSERT_FALSE(ws.send(R"({"jsonrpc":"2.0","id":1,"method":"net_listening"})"));
    auto msg = ws.read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(rpcResult(*msg), true);
    ASSERT_FALSE(ws.send(R"({"jsonrpc":"2.0","id":2,"method":"rpc_modules"})"));
    msg = ws.read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(rpcResult(*msg), webModules);

    // SIGINT ends the node with status 1, just as SIGTERM does.
    child.signal(SIGINT);
    EXPECT_EQ(WEXITSTATUS(child.finish()), 1);
    EXPECT_NE(child.err.find("IPC endpoint opened"), std::string::npos) << child.err;
}

// --ipcdisable suppresses the socket. HTTP stays off without --rpc even though --rpcaddr and
// --rpcport are given, so no endpoint line is logged.
TEST_F(Program, EndpointsOffUnlessAsked) {
    const std::string data = (home / "data").string();
    Child child({"--datadir", data, "--ipcdisable", "--rpcaddr", "127.0.0.1", "--rpcport", "0",
                 "--ovix_laddr", freeAddress(), "--verbosity", "5"},
                home.string());
    ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.out << child.err;
    EXPECT_FALSE(fs::exists(fs::path(data) / "geth.ipc"));
    child.signal(SIGTERM);
    child.finish();
    // The node logs every endpoint it opens (the test above reads its ports from there).
    EXPECT_EQ(child.err.find("endpoint opened"), std::string::npos) << child.err;
}

// Node start failures go through Fatalf: "Fatal:" on standard output and status 1.
TEST_F(Program, NodeStartFailuresAreFatal) {
    // A chain database of another layout version.
    const fs::path data = home / "old";
    {
        // A chain database written beforehand with a stored layout version of 2. The start error
        // must mention 2 and also 3.
        auto db = ethlib::db::openChainDatabase((data / "brivane" / "chaindata").string(), 16, 16);
        ASSERT_TRUE(db) << db.error().text();
        ethlib::db::WriteBatch b;
        ethlib::db::writeDatabaseVersion(b, 2);
        ASSERT_TRUE((*db)->write(b));
    }
    Outcome o = run({"--datadir", data.string(), "--ovix_laddr", freeAddress()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("Fatal: Error starting protocol stack: ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find('2'), std::string::npos) << o.out;
    EXPECT_NE(o.out.find('3'), std::string::npos) << o.out;

    // The consensus engine's address without a transport.
    o = run({"--datadir", (home / "a").string(), "--ostrel_addr", "localhost:46657"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "Fatal: Error starting protocol stack: Expected fully formed listening address, "
              "including the tcp:// or unix:// prefix, given localhost:46657\n");

    // A data directory that cannot be made.
    std::ofstream(home / "plain") << "x";
    o = run({"--datadir", (home / "plain" / "sub").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.rfind("Fatal: Failed to create the protocol stack: ", 0), 0u) << o.out;

    // A port no endpoint can have.
    o = run({"--datadir", (home / "b").string(), "--rpc", "--rpcport", "70000"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Fatal: Failed to create the protocol stack: invalid --rpcport 70000\n");
}

TEST_F(Program, LogsOfProtobufAndABrokenStandardError) {
    const std::string addr = freeAddress();
    Child child({"--datadir", (home / "data").string(), "--ovix_laddr", addr, "--verbosity", "5"},
                home.string());
    ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.err;

    // An echo whose message is not UTF-8: protobuf's complaint is one of the node's log lines.
    OVIXClient c(addr);
    ASSERT_TRUE(c.connected());
    c.send({0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0xC3, 0x28});
    EXPECT_TRUE(c.closedByServer());
    ASSERT_TRUE(child.waitForStderr("invalid UTF-8")) << child.err;
    size_t at = child.err.find("invalid UTF-8");
    // The start of the line holding the message, so that its level prefix and the " protobuf "
    // text can be checked on that line only.
    size_t lineStart = child.err.rfind('\n', at) + 1;
    EXPECT_EQ(child.err.compare(lineStart, 6, "ERROR["), 0) << child.err.substr(lineStart);
    EXPECT_NE(child.err.find(" protobuf ", lineStart), std::string::npos)
        << child.err.substr(lineStart);

    // With nobody reading standard error, logging fails quietly and the node goes on serving.
    child.closeStderr();
    // Each bad frame makes the server log a connection error to the closed pipe. Three rounds show
    // that these failed writes do not stop it from serving.
    for (int i = 0; i < 3; ++i) {
        OVIXClient bad(addr);
        bad.send({0x09});
        EXPECT_TRUE(bad.closedByServer());
    }
    OVIXClient fresh(addr);
    fresh.send({0x01, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x12, 0x00});
    EXPECT_EQ(fresh.receive(12),
              (Bytes{0x01, 0x06, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x01, 0x02, 0x1A, 0x00}));
    child.signal(SIGTERM);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Standard output is still open, so the exit line is there.
    EXPECT_NE(child.out.find("captured terminated, exiting..."), std::string::npos) << child.out;
}

// Query data carries a JSON-RPC call. Served methods answer through the in-process client with
// code OK. Other methods get Unauthorized with a fixed log, and empty data gets EncodingError.
TEST_F(Program, QueryGoesThroughTheInProcessClient) {
    const std::string addr = freeAddress();
    Child child({"--datadir", (home / "data").string(), "--ovix_laddr", addr}, home.string());
    OVIXClient c(addr);
    ASSERT_TRUE(c.connected()) << child.err;

    struct Case {
        std::string data;
        ::types::CodeType code;
        std::string value, log;
    } cases[] = {
        {R"({"method":"net_version"})", ::types::OK, R"("1")", ""},
        {R"({"method":"eth_blockNumber"})", ::types::OK, R"("0x0")", ""},
        {R"({"method":"eth_getBlockByNumber","params":["0x5",false]})", ::types::OK, "null", ""},
        {R"({"method":"net_listening","params":[],"id":7})", ::types::OK, "true", ""},
        {R"({"method":"foo_bar"})", ::types::Unauthorized, "",
         "the method foo_bar is not served through the query port"},
        {R"({"method":"personal_unlockAccount","params":["0x)" + std::string(40, '1') +
             R"(","",0]})",
         ::types::Unauthorized, "",
         "the method personal_unlockAccount is not served through the query port"},
        {R"({"method":"admin_startRPC"})", ::types::Unauthorized, "",
         "the method admin_startRPC is not served through the query port"},
        {R"({"method":"eth_getBalance","params":["0x)" + std::string(40, '1') + R"(","latest"]})",
         ::types::OK, R"("0x0")", ""},
        {"", ::types::EncodingError, "", ""},
    };
    for (const auto& q : cases) {
        ::types::Request req;
        req.mutable_query()->set_data(q.data);
        ::types::Request flush;
        flush.mutable_flush();
        Bytes frames = framedRequest(req);
        Bytes f = framedRequest(flush);
        frames.insert(frames.end(), f.begin(), f.end());
        c.send(frames);

        ::types::Response want;
        want.mutable_query()->set_code(q.code);
        want.mutable_query()->set_value(q.value);
        // For EncodingError the log comes from the JSON parser and is not fixed, so it is left out
        // of the expected response.
        if (q.code != ::types::EncodingError) want.mutable_query()->set_log(q.log);
        ::types::Response flushed;
        flushed.mutable_flush();
        if (q.code == ::types::EncodingError) {
            // The parser's own text: only the code and that there is a text are fixed.
            Bytes head = c.receive(1);
            ASSERT_EQ(head.size(), 1u);
            Bytes len = c.receive(head[0]);
            size_t n = 0;
            // E.g. a head byte of 1 and a size byte of 0x20 give n = 32, a 32-byte body.
            for (uint8_t b : len) n = n << 8 | b;
            Bytes body = c.receive(n);
            ::types::Response got;
            ASSERT_TRUE(got.ParseFromArray(body.data(), static_cast<int>(body.size())));
            EXPECT_EQ(got.query().code(), ::types::EncodingError);
            EXPECT_FALSE(got.query().log().empty());
            EXPECT_EQ(c.receive(framed(flushed).size()), framed(flushed));
            continue;
        }
        Bytes expect = framed(want);
        Bytes fl = framed(flushed);
        expect.insert(expect.end(), fl.begin(), fl.end());
        EXPECT_EQ(c.receive(expect.size()), expect) << q.data;
    }
    child.signal(SIGTERM);
    child.finish();
}

}  // namespace
}  // namespace brivane::cmd
