#pragma once
// Shared by the benchmarks that drive the command server program over loopback: a blocking line client and
// the program itself, started beside the benchmark without authentication.

#include "base/Plugin.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tolvane::bench {

inline constexpr auto kStartBound = std::chrono::seconds(20);
inline constexpr int kReadBoundMs = 10000;

// A connection to the loopback port, with TCP_NODELAY; -1 when it cannot be made. A source address of 127/8
// other than the system's choice stands for another host.
inline int ConnectLoopback(int port, const char* source = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

class TLineClient {
public:
    explicit TLineClient(int port, const char* source = nullptr) : fd_(ConnectLoopback(port, source)) {}
    ~TLineClient() {
        if (fd_ >= 0) close(fd_);
    }
    TLineClient(const TLineClient&) = delete;
    TLineClient& operator=(const TLineClient&) = delete;

    bool Ok() const { return fd_ >= 0; }

    bool Send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::optional<std::string> ReadLine() {
        for (;;) {
            const size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, kReadBoundMs) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};
// Sends the line and reads up to the first line that starts with the prefix (notices for the client come
// between), which goes to `answer`; false when the server stops answering.
inline bool AskFor(TLineClient& client, const std::string& line, const std::string& prefix,
                   std::string* answer = nullptr) {
    if (!client.Send(line + "\r\n")) return false;
    for (std::optional<std::string> got; (got = client.ReadLine());)
        if (got->rfind(prefix, 0) == 0) {
            if (answer != nullptr) *answer = std::move(*got);
            return true;
        }
    return false;
}

// A port free a moment ago; TOLVANE_BENCH_PORT names one instead, on a machine shared by port ranges.
inline int FreePort() {
    if (const char* fixed = std::getenv("TOLVANE_BENCH_PORT"); fixed && *fixed) return std::atoi(fixed);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// tesselsrvcli on a free loopback port, without authentication, with its settings and data in a private
// folder; stopped with SIGINT as an operator would.
class TServerProgram {
public:
    // `settings` are lines of the program's settings file ("Name=int32:value"), for a run with other limits.
    explicit TServerProgram(int hubThreads, const std::string& settings = {}) {
        const std::string folder = tolvane::ProgramFolder();
        const std::string program = folder + "/tesselsrvcli";
        if (access(program.c_str(), X_OK) != 0 || access((folder + "/libhubcp.so").c_str(), R_OK) != 0) {
            error_ = "tesselsrvcli and libhubcp.so are not beside this program";
            return;
        }
        char pattern[] = "/tmp/tl_bench_server_XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no temporary folder";
            return;
        }
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/machine").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        if (!settings.empty()) {
            std::filesystem::create_directories(root_ + "/config/TESSELSRV");
            std::ofstream(root_ + "/config/TESSELSRV/settings.ini") << "[Software\\TESSELSRV]\n" << settings;
        }
        port_ = FreePort();
        std::vector<std::string> arguments{program, "-a127.0.0.1", "-p" + std::to_string(port_), "--no-auth",
                                           "-t" + std::to_string(hubThreads)};
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            error_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error_ = "cannot start tesselsrvcli";
            return;
        }
        if (!WaitForLine("Server started.")) error_ = "tesselsrvcli did not start: " + seen_;
    }

    ~TServerProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            if (drainer_.joinable()) {
                // The drainer reads up to the end of the output, which comes when the program has ended.
                const auto deadline = std::chrono::steady_clock::now() + kStartBound;
                while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
                    if (std::chrono::steady_clock::now() >= deadline) {
                        kill(pid_, SIGKILL);
                        waitpid(pid_, nullptr, 0);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                drainer_.join();
            } else {
                if (!WaitForLine("Server stopped.")) kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (output_ >= 0) close(output_);
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }

    // Reads the program's output from now on, so that a program that logs much never blocks on the pipe.
    // With `watched`, the lines that hold it are counted as they come.
    void DrainOutput(std::string watched = {}) {
        drainer_ = std::thread([this, watched = std::move(watched)] {
            char chunk[65536];
            std::string line;
            for (;;) {
                const ssize_t n = read(output_, chunk, sizeof(chunk));
                if (n <= 0) return;
                drained_ += static_cast<size_t>(n);
                for (ssize_t i = 0; i < n; ++i) {
                    if (chunk[i] != '\n') {
                        if (!watched.empty()) line.push_back(chunk[i]);
                        continue;
                    }
                    ++drainedLines_;
                    if (!watched.empty() && line.find(watched) != std::string::npos) ++watchedLines_;
                    line.clear();
                }
            }
        });
    }
    // The bytes and lines of output read by the drainer so far, and the lines that held its watched text.
    size_t Drained() const { return drained_; }
    size_t DrainedLines() const { return drainedLines_; }
    size_t WatchedLines() const { return watchedLines_; }

    // A line of the program's /proc status ("VmHWM", "VmRSS") in KiB; 0 when it cannot be read.
    long StatusKiB(const std::string& key) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
        return 0;
    }
    int Port() const { return port_; }

private:
    std::thread drainer_;
    std::atomic<size_t> drained_{0};
    std::atomic<size_t> drainedLines_{0};
    std::atomic<size_t> watchedLines_{0};

    bool WaitForLine(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kStartBound;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{output_, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            char c;
            if (read(output_, &c, 1) != 1) return false;
            seen_.push_back(c);
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            if (line == wanted) return true;
            line.clear();
        }
        return false;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string root_;
    std::string error_;
    std::string seen_;
};

// Whether the program runs, its output drained from now on; a benchmark state that it does not is skipped.
template <class TState>
bool Running(TServerProgram& server, TState& state) {
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return false;
    }
    server.DrainOutput();
    return true;
}

} // namespace tolvane::bench
