#pragma once
// A program run as a child process for the end-to-end tests: standard output and standard error
// go to files (read back at any time), signals by process id, waiting with a time-out. The
// destructor ends a child that is still running. Header only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brivane::e2e {

using namespace std::chrono_literals;

class Process {
  public:
    // Runs `argv` (argv[0] a path) with `env` added to this process's environment; output into
    // <logPrefix>.out and <logPrefix>.err.
    Process(std::vector<std::string> argv, const std::string& logPrefix,
            const std::map<std::string, std::string>& env = {})
        : outPath_(logPrefix + ".out"), errPath_(logPrefix + ".err") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    // A child still running gets SIGTERM first, so that a script can stop what it started (the
    // development chain's programs run in sessions of their own), then SIGKILL after 10 s.
    ~Process() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (wait(10000ms)) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }

    // The exit status once the process has ended within `timeout`; nullopt otherwise (or when a
    // signal ended it: -signal).
    std::optional<int> wait(std::chrono::milliseconds timeout = 20000ms) {
        if (pid_ <= 0) return status_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
    bool running() {
        if (pid_ <= 0) return false;
        return !wait(0ms).has_value();
    }

    std::string out() const { return slurp(outPath_); }
    std::string err() const { return slurp(errPath_); }

    // Waits until `pred` holds for the output (standard output + standard error).
    bool waitForOutput(const std::function<bool(const std::string&)>& pred,
                       std::chrono::milliseconds timeout = 20000ms) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred(out() + err())) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred(out() + err());
    }

    // The port a line of the output reports: the number after `key` ("url=http://127.0.0.1:",
    // "port=") on the first line holding `line`, once that line is there; 0 if it never comes.
    uint16_t loggedPort(const std::string& line, const std::string& key,
                        std::chrono::milliseconds timeout = 20000ms) {
        uint16_t port = 0;
        waitForOutput(
            [&](const std::string& s) {
                const size_t at = s.find(line);
                if (at == std::string::npos) return false;
                const size_t eol = s.find('\n', at);
                const size_t k = s.find(key, at);
                if (eol == std::string::npos || k == std::string::npos || k > eol) return false;
                port = static_cast<uint16_t>(std::strtoul(s.c_str() + k + key.size(), nullptr, 10));
                return true;
            },
            timeout);
        return port;
    }

  private:
    static std::string slurp(const std::string& path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outPath_, errPath_;
};

}  // namespace brivane::e2e
