#pragma once
// Helpers of the connection tests: a one-connection loopback server with bounded reads, private settings,
// and where the hub library lives.

#include "server/tests/ServerTestSupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane::testing {

// Listens on 127.0.0.1 and serves the first connection it accepts.
class TFakeServer {
public:
    TFakeServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TFakeServer() {
        CloseConnection();
        if (listener_ >= 0) close(listener_);
    }
    TFakeServer(const TFakeServer&) = delete;
    TFakeServer& operator=(const TFakeServer&) = delete;

    uint16_t Port() const { return port_; }

    // The main thread keeps running its events meanwhile, so the client side can proceed.
    bool Accept(TEventQueue& queue) {
        return PumpUntil(queue, [&] {
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, 0) <= 0) return false;
            fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            return fd_ >= 0;
        });
    }

    bool Write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line without its CR LF; nullopt on a close or when the bound passes.
    std::optional<std::string> ReadLine(TEventQueue& queue) {
        std::optional<std::string> line;
        PumpUntil(queue, [&] {
            const size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            return !Receive();
        });
        return line;
    }

    // True when the client closes the connection within the bound.
    bool WaitClosed(TEventQueue& queue) {
        return PumpUntil(queue, [&] { return !Receive() && closed_; });
    }

    void CloseConnection() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    // False once the peer has closed; true otherwise (also when nothing arrived).
    bool Receive() {
        if (fd_ < 0) return false;
        const TReceived got = ReceiveInto(fd_, 0, buffer_);
        if (got == TReceived::Closed) closed_ = true;
        return got != TReceived::Closed;
    }

    int listener_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
    bool closed_ = false;
};

// The folder the build puts libhubcp.so into.
inline std::string BinFolder() {
    const char* dir = std::getenv("TOLVANE_BIN_DIR");
    return dir ? std::string(dir) : ProgramFolder() + "/../bin";
}

// Settings read and written in a private folder for the lifetime of the object.
class TPrivateSettings {
public:
    TPrivateSettings() {
        environment_.Set("XDG_CONFIG_HOME", folder_.Path() + "/config");
        environment_.Set("XDG_CONFIG_DIRS", folder_.Path() + "/machine");
    }
    const std::string& Folder() const { return folder_.Path(); }

private:
    TPrivateFolder folder_;
    TEnvironment environment_;
};

} // namespace tolvane::testing
