// The program run as a subprocess: its output, its exits and their statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/utils/flags.hpp"
#include "version/version.hpp"

extern char** environ;

namespace brivane::cmd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBinary = std::string(BRIVANE_BINARY_DIR) + "/bin/brivane";

// A running brivane with its standard output on a pipe and its standard error on a pipe or a
// pseudo-terminal.
class Child {
  public:
    // With `terminal`, standard error is a pseudo-terminal instead of a pipe.
    Child(const std::vector<std::string>& args, const std::string& home,
          const std::string& term = "xterm", bool terminal = false) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (terminal) {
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
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);

        std::vector<std::string> argv{kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=" + term};
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        if (posix_spawn(&pid_, kBinary.c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0)
            throw std::runtime_error("cannot start " + kBinary);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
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
        auto deadline = Clock::now() + timeout;
        while (err.find(text) == std::string::npos) {
            if (Clock::now() > deadline || !pump(100)) return false;
        }
        return true;
    }

    void signal(int sig) { kill(pid_, sig); }

    // Reads everything and reaps the process; the wait status.
    int finish(std::chrono::seconds timeout = std::chrono::seconds(20)) {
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
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int n = poll(fds, 2, ms);
        if (n < 0) return false;
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd_ : errFd_;
            if (fd < 0) continue;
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
            open = true;
        }
        return open;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
};

struct Outcome {
    int status;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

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

    Outcome run(const std::vector<std::string>& args) {
        Child c(args, home);
        int status = c.finish();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.out, c.err};
    }

    // A loopback address with a port nobody listens on.
    static std::string freeAddress() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        return "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }

    fs::path home;
};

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

TEST_F(Program, HelpListsEveryOptionInOrderWithItsDefault) {
    for (const char* how : {"--help", "help"}) {
        Outcome o = run({how});
        ASSERT_EQ(o.status, 0) << how;
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("the brivane command line interface"), std::string::npos);
        EXPECT_NE(o.out.find("init"), std::string::npos);
        EXPECT_NE(o.out.find("Print the version"), std::string::npos);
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
            at = pos + 1;
        }
    }
    // The computed defaults as they appear.
    Outcome o = run({"--help"});
    EXPECT_NE(o.out.find("(default: \"" + (home / ".ethereum").string() + "\")"),
              std::string::npos);
    EXPECT_NE(o.out.find("(default: 120)"), std::string::npos);
    EXPECT_NE(o.out.find("(default: 18000000000)"), std::string::npos);
    EXPECT_NE(o.out.find("(default: 100000000)"), std::string::npos);
}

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

TEST_F(Program, InitStopsFatallyOnStandardOutput) {
    const fs::path genesis = home / "genesis.json";
    std::ofstream(genesis) << "{}";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"init"}, "Fatal: must supply path to genesis JSON file\n"},
        {{"init", ""}, "Fatal: must supply path to genesis JSON file\n"},
        {{"init", "/nonexistent/genesis.json"},
         "Fatal: Failed to read genesis file: open /nonexistent/genesis.json: no such file or "
         "directory\n"},
        {{"init", genesis.string(), "extra"},
         "Fatal: genesis initialisation is not available in this build yet\n"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
}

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
        EXPECT_NE(child.err.find("module=ovix-server laddr=" + addr + " protocol=socket"),
                  std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find("Stopping OVIXServerPlaceholder"), std::string::npos) << child.err;
        // Standard error is a pipe: no colour.
        EXPECT_EQ(child.err.find("\x1b["), std::string::npos);
    }
}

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

TEST_F(Program, VerbosityFiltersTheConsole) {
    struct Case {
        const char* verbosity;
        bool info, warn, debug;
    } cases[] = {{"0", false, false, false},
                 {"2", false, true, false},
                 {"3", true, true, false},
                 {"6", true, true, true}};
    for (const auto& c : cases) {
        Child child({"--ovix_laddr", freeAddress(), "--verbosity", c.verbosity}, home.string());
        // Wait for the placeholder's warning where it shows, else give the start-up a moment.
        if (c.warn) {
            ASSERT_TRUE(child.waitForStderr("nothing listens")) << child.err;
        }
        if (c.debug) {
            ASSERT_TRUE(child.waitForStderr("Waiting for a signal")) << child.err;
        } else {
            child.waitForStderr("never printed", std::chrono::seconds(1));
        }
        child.signal(SIGTERM);
        child.finish();
        EXPECT_EQ(child.err.find("INFO [") != std::string::npos, c.info)
            << c.verbosity << child.err;
        EXPECT_EQ(child.err.find("WARN [") != std::string::npos, c.warn)
            << c.verbosity << child.err;
        EXPECT_EQ(child.err.find("DEBUG[") != std::string::npos, c.debug)
            << c.verbosity << child.err;
    }
}

}  // namespace
}  // namespace brivane::cmd
