#pragma once
// Helpers of the command server's tests: loopback clients, bounded waits on the main queue, the stand-in
// hub's record of calls, private folders, and a child process with its output.

#include "base/EventQueue.h"
#include "base/Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tolvane::testing {

using namespace std::chrono_literals;

// Long enough never to expire on a working server; it only bounds a broken test.
constexpr auto kBound = 20s;

// Runs the main thread's events until `done` holds or the bound passes; the result of `done`.
inline bool PumpUntil(TEventQueue& queue, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        queue.ProcessEvents(20ms);
    }
    return true;
}

// What one wait on a socket brought.
enum class TReceived { Data, Nothing, Closed };

// Waits up to timeoutMs for bytes on fd and appends what one read gives to buffer.
inline TReceived ReceiveInto(int fd, int timeoutMs, std::string& buffer) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return TReceived::Nothing;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return TReceived::Closed;
    buffer.append(chunk, static_cast<size_t>(n));
    return TReceived::Data;
}

// A port that was free a moment ago, for the code paths that must be given a port number.
inline int ReservePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A blocking loopback client with bounded reads.
class TTestClient {
public:
    TTestClient() = default;
    TTestClient(const std::string& host, int port) { Connect(host, port); }
    ~TTestClient() { Close(); }
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    // A source address other than the system's choice stands for another host (any of 127/8 on loopback).
    bool Connect(const std::string& host, int port, const std::string& source = "") {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
        fd_ = socket(found->ai_family, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // A server that stops reading must not hold a writing test for ever.
        const timeval bound{std::chrono::duration_cast<std::chrono::seconds>(kBound).count(), 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        }
        const bool connected = connect(fd_, found->ai_addr, found->ai_addrlen) == 0;
        freeaddrinfo(found);
        if (!connected) Close();
        return connected;
    }

    bool IsOpen() const { return fd_ >= 0; }
    int FD() const { return fd_; }

    bool Write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool WriteLine(const std::string& line) { return Write(line + "\r\n"); }

    // The next line without its CR LF; nullopt on a close or when the bound passes.
    std::optional<std::string> ReadLine(std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            if (!Receive(deadline)) return std::nullopt;
        }
    }

    // True when the server closes the connection within the bound (data still arriving is skipped).
    bool WaitClosed(std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Receive(deadline)) {
        }
        return closedByPeer_;
    }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    bool Receive(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0) return false;
        // A bound that has passed still looks once at what has arrived.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const TReceived got = ReceiveInto(fd_, static_cast<int>(std::max<int64_t>(left.count(), 0)), buffer_);
        if (got == TReceived::Closed) closedByPeer_ = true;
        return got == TReceived::Data;
    }

    int fd_ = -1;
    std::string buffer_;
    bool closedByPeer_ = false;
};

// The next line of a client while the main thread serves the server; nullopt when the bound passes.
inline std::optional<std::string> ReadLinePumping(TEventQueue& queue, TTestClient& client) {
    std::optional<std::string> line;
    PumpUntil(queue, [&] { return (line = client.ReadLine(0ms)).has_value(); });
    return line;
}

inline bool WaitClosedPumping(TEventQueue& queue, TTestClient& client) {
    return PumpUntil(queue, [&] { return client.WaitClosed(0ms); });
}

// The stand-in hub as the tests see it: the same loaded library as the server's, through its extra exports.
class TFakeHub {
public:
    static std::string Path() { return ProgramFolder() + "/libtl_fake_hubcp.so"; }

    TFakeHub() {
        handle_ = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        events_ = reinterpret_cast<int32_t (*)(char*, int32_t)>(dlsym(handle_, "FAKEHUB_EVENTS"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "FAKEHUB_RESET"));
        shareAsks_ = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(handle_, "FAKEHUB_SHAREASKS"));
        if (reset_) reset_();
    }
    ~TFakeHub() {
        if (handle_) dlclose(handle_);
    }
    TFakeHub(const TFakeHub&) = delete;
    TFakeHub& operator=(const TFakeHub&) = delete;

    bool Loaded() const { return events_ && reset_; }

    std::vector<std::string> Events() const {
        std::vector<std::string> list;
        if (!events_) return list;
        std::string text(static_cast<size_t>(events_(nullptr, 0)) + 1, '\0');
        const int32_t length = events_(text.data(), static_cast<int32_t>(text.size()));
        text.resize(static_cast<size_t>(length));
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            list.push_back(text.substr(start, end - start));
        return list;
    }

    // The recorded calls that start with `prefix`, in order.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> list;
        for (const std::string& event : Events())
            if (event.rfind(prefix, 0) == 0) list.push_back(event);
        return list;
    }

    bool Has(const std::string& event) const {
        for (const std::string& e : Events())
            if (e == event) return true;
        return false;
    }

    // How often the host asked whether the client has its share waiting.
    int32_t ShareAsks(int32_t client) const { return shareAsks_ ? shareAsks_(client) : 0; }

private:
    void* handle_ = nullptr;
    int32_t (*events_)(char*, int32_t) = nullptr;
    void (*reset_)() = nullptr;
    int32_t (*shareAsks_)(int32_t) = nullptr;
};

// A private folder, removed with everything in it.
class TPrivateFolder {
public:
    TPrivateFolder() {
        char pattern[] = "/tmp/tl_server_XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TPrivateFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Sets environment variables for the lifetime of the object.
class TEnvironment {
public:
    ~TEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program started with its standard output on a pipe.
class TChildProcess {
public:
    // With `user`, the program runs as that user (and its group of the same number): a test run as root
    // that needs the file modes to bind the program as they bind an operator's.
    TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::optional<uid_t> user = std::nullopt) {
        int pipeFDs[2];
        if (pipe2(pipeFDs, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeFDs[1], STDOUT_FILENO);
            if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) _exit(126);
            execv(program.c_str(), raw.data());
            _exit(127);
        }
        close(pipeFDs[1]);
        fd_ = pipeFDs[0];
    }
    ~TChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const { kill(pid_, signal); }

    // The next line of output; nullopt at its end or when the bound passes.
    std::optional<std::string> ReadLine(std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                Output += line + "\n";
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof(chunk));
            if (n <= 0) {
                if (buffer_.empty()) return std::nullopt;
                buffer_ += '\n';
                continue;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads lines until one equals `line`; false when the output ends or the bound passes first.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const std::optional<std::string> next = ReadLine(left);
            if (!next) return false;
            if (*next == line) return true;
        }
    }

    // The rest of the output and the exit code, -1 when the program does not end within the bound.
    int Wait(std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        auto left = [&] {
            return std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now()));
        };
        while (left().count() > 0 && ReadLine(left())) {
        }
        // A descriptor that becomes readable when the program has ended.
        const int processFD = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (processFD >= 0) {
            pollfd entry{processFD, POLLIN, 0};
            // The output may end a moment before the program does.
            poll(&entry, 1, static_cast<int>(std::max<int64_t>(left().count(), 1000)));
            close(processFD);
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Output; // every line read so far

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

} // namespace tolvane::testing
