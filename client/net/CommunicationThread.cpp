/*
 * Runs one connection on a thread of its own: port 0 loads the hub library into this process,
 * while a nonzero port opens a TCP socket. What arrives is posted to the event queue, and a posted
 * event does nothing once the object's alive_ token is gone. Send writes directly on its caller's
 * thread, to the socket or into the hub. Stop raises terminated_, wakes the condition variable and
 * shuts the socket down, so that the thread leaves its waits. The thread reads the handlers and
 * limits without a lock, so they must be set before Start.
 */
#include "client/net/CommunicationThread.h"

#include "base/Format.h"
#include "base/Plugin.h"
#include "protocol/TCPLineBuffer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tolvane {

namespace {

using namespace std::chrono_literals;

// The hub's exports and host callbacks, bound by name (the contract of every hub host).
using THostCallback = int32_t (*)(int32_t argCount, const intptr_t* args);
using THubInitProc = int32_t (*)();
using THubDoneProc = int32_t (*)();
using THubRegisterCallbackProc = int32_t (*)(int32_t id, THostCallback func);
using THubRegisterClientProc = int32_t (*)(int32_t clientID, int32_t connected, const char* address);

// The only client registered with the local hub; Send passes its requests under the same id.
constexpr int32_t kLocalClientID = 1;
constexpr int32_t kCallbackSend = 1;
constexpr int32_t kCallbackClose = 3;
constexpr int32_t kCallbackTerminated = 4;
// Longest single wait for data. EndWithin wakes the condition variable but not a poll, so a limit
// that passes during a quiet poll is noticed up to a second late.
constexpr auto kReceiveSlice = 1000ms;
constexpr auto kConnectSlice = 100ms;

// The system's words for an error number.
std::string ErrorText(int code) {
    char buffer[256];
    // The returned pointer is what counts: this form of strerror_r may return a fixed text and
    // leave the buffer untouched.
    return strerror_r(code, buffer, sizeof(buffer));
}

// A count of bytes as a player reads it: in whole MiB or KiB where it is one.
std::string ByteCountText(size_t bytes) {
    constexpr size_t kKiB = 1024;
    constexpr size_t kMiB = 1024 * kKiB;
    // Only exact multiples are shortened: 1048576 gives "1 MiB", 65536 gives "64 KiB", but 1536
    // stays "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return Format("%0:d MiB", {static_cast<int64_t>(bytes / kMiB)});
    if (bytes >= kKiB && bytes % kKiB == 0) return Format("%0:d KiB", {static_cast<int64_t>(bytes / kKiB)});
    return Format("%0:d bytes", {static_cast<int64_t>(bytes)});
}

// The hub's callbacks carry no object: they reach the thread that loaded the hub through this.
std::recursive_mutex gInstanceMutex;
// Not owned, and guarded by gInstanceMutex. There is one slot per process, so a later local
// connection takes it over.
TCommunicationThread* gInstance = nullptr;

// Compares first, because Stop calls this for remote and replaced connections too, and they must
// not cut off the one now using the hub.
void ClearInstance(const TCommunicationThread* thread) {
    std::lock_guard lock(gInstanceMutex);
    if (gInstance == thread) gInstance = nullptr;
}

// Args: client id (not looked at: every text is for this client), address of the text, its length.
int32_t LocalSendCallback(int32_t count, const intptr_t* args) {
    if (count < 3 || !args) return 0;
    const auto* text = reinterpret_cast<const char*>(args[1]);
    const intptr_t length = args[2];
    // Built from the given length, so the text needs no closing zero; a null text or a length of
    // zero or less becomes an empty line.
    std::string copy = text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
    std::lock_guard lock(gInstanceMutex);
    // The lock stays held during the call, so a Stop on another thread waits in ClearInstance and
    // the object cannot be freed under the callback.
    if (gInstance) gInstance->DoReceive(copy);
    return 0;
}

// Stop takes gInstanceMutex again through ClearInstance on this same thread, which is why that
// mutex has to be recursive.
int32_t LocalCloseCallback(int32_t, const intptr_t*) {
    std::lock_guard lock(gInstanceMutex);
    if (gInstance) gInstance->Stop();
    return 0;
}

// Changes only O_NONBLOCK and keeps the other flags. On failure errno is left for the caller,
// which turns it into words.
bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

} // namespace

// Owns the descriptor. It is shared, so a Send on another thread keeps it open until it is done
// and the number cannot be reused for something else meanwhile; that is why others end a
// connection by shutdown, not close.
struct TCommunicationThread::TSocket {
    explicit TSocket(int f) : fd(f) {}
    ~TSocket() {
        if (fd >= 0) close(fd);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int fd;
};

TCommunicationThread::TCommunicationThread(TEventQueue& queue, std::string host, uint16_t port,
                                           std::string localLibrary)
    : queue_(queue), host_(std::move(host)), port_(port), localLibrary_(std::move(localLibrary)) {}

// Unlike StopAndJoin, this does not call OnTerminate.
TCommunicationThread::~TCommunicationThread() {
    Stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// One object serves one connection: Stop's flag is not lowered here, and a second call before the
// join does nothing.
void TCommunicationThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Execute(); });
}

void TCommunicationThread::Stop() {
    ClearInstance(this);
    // Raised before the socket is looked at: either the published socket is found below and shut
    // down, or the thread publishes it later and meets the flag before it waits on it.
    terminated_ = true;
    { std::lock_guard lock(wakeMutex_); }
    // Passing through wakeMutex_ first closes the gap between a waiter's check and its sleep;
    // otherwise this wake-up could fall into it and be lost.
    wake_.notify_all();
    std::lock_guard lock(socketMutex_);
    if (socket_) shutdown(socket_->fd, SHUT_RDWR);
}

// The thread never waits for the main thread, so a plain join ends; running queued events here instead
// would apply them inside whatever called for the stop, ahead of the rest of its work.
void TCommunicationThread::StopAndJoin() {
    // Must not be called on the connection thread, which cannot join itself. OnTerminate has run
    // by the time this returns, if it had not before.
    Stop();
    if (thread_.joinable()) thread_.join();
    DeliverTerminationOnce();
}

void TCommunicationThread::DeliverTerminationOnce() {
    // Both the event posted by Execute and StopAndJoin come here; the first one delivers and the
    // other finds the flag set.
    if (terminationDelivered_.exchange(true)) return;
    // Called through a copy, with no member touched afterwards, as the handler may free this
    // object.
    const THandler handler = OnTerminate;
    if (handler) handler(std::string());
}

void TCommunicationThread::Queue(const THandler& handler, std::string text) {
    if (!handler) return;
    std::weak_ptr<int> alive = alive_;
    queue_.Post([alive, handler, text = std::move(text)] {
        if (alive.lock()) handler(text);
    });
}

// The way in for the local hub's texts, called on whichever thread the hub uses. They are not
// counted in pendingBytes_, so nothing here slows the hub down.
void TCommunicationThread::DoReceive(const std::string& text) {
    if (terminated_ || !OnReceive) return;
    std::weak_ptr<int> alive = alive_;
    queue_.Post([alive, handler = OnReceive, text, arrived = NowUTC(ArrivalClock)] {
        if (alive.lock()) handler(text, arrived);
    });
}

void TCommunicationThread::QueueReceived(std::string line) {
    // Taken before the line is moved away. The fixed share per line makes a flood of empty lines
    // count towards the limit as well.
    const auto cost = static_cast<int64_t>(line.size() + kPendingBytesPerLine);
    // Added before posting, so that the event cannot subtract its cost first.
    pendingBytes_ += cost;
    std::weak_ptr<int> alive = alive_;
    queue_.Post([alive, this, cost, line = std::move(line), arrived = NowUTC(ArrivalClock)] {
        if (!alive.lock()) return;
        // Given back before the handler runs, since the object may be gone afterwards.
        pendingBytes_ -= cost;
        { std::lock_guard lock(wakeMutex_); }
        wake_.notify_all();
        // A copy: the line's handler may end the connection and free this object while it runs.
        const TLineHandler handler = OnReceive;
        if (handler) handler(line, arrived);
    });
}

// While more than MaxPendingBytes wait in the queue the thread stops reading, so TCP in turn holds
// the server back. The check comes before a read, so the lines of one chunk may overshoot the
// limit. The short wait is needed because a time limit passes without anyone notifying.
bool TCommunicationThread::WaitForTheWindowThread() {
    std::unique_lock lock(wakeMutex_);
    while (!terminated_ && !PastTheEnd() && pendingBytes_ > static_cast<int64_t>(MaxPendingBytes))
        wake_.wait_for(lock, 100ms);
    return !terminated_ && !PastTheEnd();
}

int64_t TCommunicationThread::NowNs() const {
    const std::chrono::steady_clock::time_point now = Clock ? Clock() : std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
}

// Zero stands for no limit.
bool TCommunicationThread::IsPast(int64_t endNs) const {
    return endNs != 0 && NowNs() >= endNs;
}

void TCommunicationThread::EndWithin(std::chrono::milliseconds time) {
    // At least 1, because 0 would mean no limit: a clock reading 0 with a time of 0 ms is stored
    // as 1 and is past at the next nanosecond. A later call replaces the earlier limit.
    endAtNs_ = std::max<int64_t>(1, NowNs() + std::chrono::nanoseconds(time).count());
    { std::lock_guard lock(wakeMutex_); }
    wake_.notify_all();
}

void TCommunicationThread::EndLoginWithin(std::chrono::milliseconds time, std::string reason) {
    {
        // The reason is stored before the limit is set, so the thread finds it in place once that
        // limit has passed.
        std::lock_guard lock(wakeMutex_);
        loginEndReason_ = std::move(reason);
    }
    loginEndAtNs_ = std::max<int64_t>(1, NowNs() + std::chrono::nanoseconds(time).count());
}

void TCommunicationThread::LoginDone() {
    loginEndAtNs_ = 0;
}

bool TCommunicationThread::PastTheLoginEnd() const {
    return IsPast(loginEndAtNs_);
}

bool TCommunicationThread::PastTheEnd() const {
    return IsPast(endAtNs_) || PastTheLoginEnd();
}

void TCommunicationThread::Execute() {
    // An exception leaving a thread's function would end the whole program.
    try {
        if (port_ != 0)
            RunRemote();
        else
            RunLocal();
    } catch (...) {
        // Nothing is reported in words: the owner learns of the end only.
    }
    std::weak_ptr<int> alive = alive_;
    queue_.Post([alive, this] {
        if (alive.lock()) DeliverTerminationOnce();
    });
}

void TCommunicationThread::Send(const std::string& text) {
    if (terminated_) return;
    if (port_ != 0) {
        std::shared_ptr<TSocket> socket;
        {
            std::lock_guard lock(socketMutex_);
            // Only the pointer is copied under socketMutex_. Holding that lock while sending would
            // keep Stop from shutting down a send that hangs.
            socket = socket_;
        }
        if (!socket) return;
        const std::string data = text + "\r\n";
        // One line at a time: a send may take only part of the data, and another thread's line
        // must not land in between.
        std::lock_guard sendLock(sendMutex_);
        // The socket's time-out bounds each call; a server that takes a little now and then must not
        // hold the caller longer than that for the whole line either.
        const auto deadline = std::chrono::steady_clock::now() + SendTimeout;
        size_t done = 0;
        while (done < data.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE and by default end the process.
            const ssize_t n = send(socket->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline) continue;
            // Two cases: the socket's own time-out, seen as EAGAIN, or a partial write after the
            // deadline. A write that completes the line counts as success even when late.
            const bool timedOut = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
                                  (n > 0 && done + static_cast<size_t>(n) < data.size() &&
                                   std::chrono::steady_clock::now() >= deadline);
            if (n <= 0 || timedOut) {
                // A half-written line cannot be taken back: the connection ends, and the reader with it.
                shutdown(socket->fd, SHUT_RDWR);
                if (timedOut && !sendTimedOut_.exchange(true))
                    Queue(OnError,
                          Format("Connection to server %0:s closed: a line could not be sent within %1:d ms.",
                                 {host_, static_cast<int64_t>(SendTimeout.count())}));
                return;
            }
            done += static_cast<size_t>(n);
        }
        return;
    }
    // Held during the hub call, so RunLocal cannot go on to shut the hub down while a request is
    // inside it. addRequest_ is null before the hub is ready and after it ends, and the text is
    // then dropped.
    std::lock_guard lock(localMutex_);
    if (!addRequest_) return;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    addRequest_(kLocalClientID, buffer.data(), 0);
}

// Returns IPv4 and IPv6 addresses in the resolver's order, copied so that its list can be freed;
// empty when the lookup fails.
std::vector<TSocketAddress> ResolveStreamAddresses(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    std::vector<TSocketAddress> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TSocketAddress& address = addresses.emplace_back();
        address.Family = a->ai_family;
        address.Protocol = a->ai_protocol;
        std::memcpy(&address.Address, a->ai_addr, a->ai_addrlen);
        address.Length = a->ai_addrlen;
    }
    freeaddrinfo(found);
    return addresses;
}

// Returns the first address that connects, as a blocking socket, or null. After several failures,
// failure holds the words for the last one.
std::shared_ptr<TCommunicationThread::TSocket> TCommunicationThread::ConnectSocket(std::string& failure) {
    const std::vector<TSocketAddress> addresses =
        Resolve ? Resolve(host_, port_) : std::vector<TSocketAddress>();
    if (addresses.empty()) failure = "the host name is not known";
    std::shared_ptr<TSocket> result;
    // "localhost" may name ::1 first while the server listens on 127.0.0.1 only: every address is tried.
    for (auto a = addresses.begin(); a != addresses.end() && !result && !terminated_; ++a) {
        auto socket = std::make_shared<TSocket>(::socket(a->Family, SOCK_STREAM | SOCK_CLOEXEC, a->Protocol));
        if (socket->fd < 0 || !SetBlocking(socket->fd, false)) {
            failure = ErrorText(errno);
            continue;
        }
        {
            // Published at once, so that Stop can end a connect that hangs.
            std::lock_guard lock(socketMutex_);
            socket_ = socket;
        }
        bool connected =
            ::connect(socket->fd, reinterpret_cast<const sockaddr*>(&a->Address), a->Length) == 0;
        int error = connected ? 0 : errno;
        if (!connected && error == EINPROGRESS) {
            error = ETIMEDOUT; // unless the address answers within the time
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
            while (!terminated_ && std::chrono::steady_clock::now() < deadline) {
                pollfd entry{socket->fd, POLLOUT, 0};
                const int ready = poll(&entry, 1, static_cast<int>(kConnectSlice.count()));
                if (ready < 0 && errno != EINTR) {
                    error = errno;
                    break;
                }
                if (ready <= 0) continue;
                socklen_t length = sizeof(error);
                // Writable only means that the attempt is over. SO_ERROR tells how: 0 for
                // connected, else the error, replacing the ETIMEDOUT set above.
                if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                connected = error == 0;
                break;
            }
        }
        if (!connected) failure = ErrorText(error);
        {
            std::lock_guard lock(socketMutex_);
            socket_.reset();
        }
        // Back to blocking mode, because Send relies on it: a non-blocking send would report
        // EAGAIN as soon as the buffer is full and be taken for a time-out.
        if (!connected || terminated_ || !SetBlocking(socket->fd, true)) continue;
        const int bytes = static_cast<int>(kSocketBufferBytes);
        setsockopt(socket->fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
        setsockopt(socket->fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
        const auto timeoutUs = std::chrono::duration_cast<std::chrono::microseconds>(SendTimeout).count();
        // Split into whole seconds and the rest: 2500 ms is 2500000 µs, so 2 s and 500000 µs.
        const timeval sendTimeout{static_cast<time_t>(timeoutUs / 1000000),
                                  static_cast<suseconds_t>(timeoutUs % 1000000)};
        setsockopt(socket->fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
        const int one = 1;
        // Sends short lines at once instead of holding them back to be joined with later ones.
        setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        result = socket;
    }
    return result;
}

void TCommunicationThread::RunRemote() {
    std::string failure;
    std::shared_ptr<TSocket> socket = ConnectSocket(failure);
    if (!socket) {
        // Stopped by the owner, the attempt ends in silence; else the player learns why nothing answered.
        if (!terminated_)
            Queue(OnError, Format("Connection to server %0:s on port %1:d failed: %2:s.",
                                  {host_, static_cast<int32_t>(port_), failure}));
        return;
    }
    {
        std::lock_guard lock(socketMutex_);
        // Published again, now for the life of the connection, so that Send and Stop can reach it.
        socket_ = socket;
    }
    // Posted before the first read, so ahead of any received line.
    if (!terminated_) Queue(OnConnected, std::string());
    TTCPLineBuffer buffer(MaxLineLength, true);
    std::vector<std::string> lines;
    std::vector<char> chunk(65536);
    while (WaitForTheWindowThread()) {
        pollfd entry{socket->fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(kReceiveSlice.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue; // nothing arrived: not an error
        const ssize_t n = recv(socket->fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the server closed the connection. That and a read error end the loop without
        // a message; the owner learns of it through OnTerminate.
        if (n <= 0) break;
        lines.clear();
        // The lines Append hands out are queued before its result is looked at, so they precede
        // the error about an overlong one.
        const bool fits = buffer.Append(std::string_view(chunk.data(), static_cast<size_t>(n)), lines);
        if (terminated_) break;
        for (std::string& line : lines)
            QueueReceived(std::move(line));
        if (!fits) {
            Queue(OnError, Format("Connection to server %0:s closed: a line is longer than %1:s.",
                                  {host_, ByteCountText(MaxLineLength)}));
            break;
        }
    }
    // Only the login limit has a reason to report; the limit of EndWithin ends the connection
    // without words.
    if (!terminated_ && PastTheLoginEnd()) {
        std::string reason;
        {
            std::lock_guard lock(wakeMutex_);
            reason = loginEndReason_;
        }
        Queue(OnError, std::move(reason));
    }
    std::lock_guard lock(socketMutex_);
    shutdown(socket->fd, SHUT_RDWR);
    socket_.reset(); // closed once a Send that still holds it is done
}

// After the set-up this thread only waits: requests enter the hub on the threads that call Send,
// and answers come through the callbacks. A library that does not load, lacks a symbol or fails to
// start ends the connection with the termination news alone.
void TCommunicationThread::RunLocal() {
    std::unique_ptr<TPlugin> plugin;
    try {
        plugin = std::make_unique<TPlugin>(localLibrary_);
    } catch (const std::exception&) {
        return;
    }
    const auto init = reinterpret_cast<THubInitProc>(plugin->FindSymbol("TESSELCP_INIT"));
    const auto done = reinterpret_cast<THubDoneProc>(plugin->FindSymbol("TESSELCP_DONE"));
    const auto registerCallback =
        reinterpret_cast<THubRegisterCallbackProc>(plugin->FindSymbol("TESSELCP_REGISTERCALLBACK"));
    const auto registerClient =
        reinterpret_cast<THubRegisterClientProc>(plugin->FindSymbol("TESSELCP_REGISTERCLIENT"));
    const auto addRequest = reinterpret_cast<THubAddRequestProc>(plugin->FindSymbol("TESSELCP_ADDREQUEST"));
    if (!init || !done || !registerCallback || !registerClient || !addRequest) return;
    // A hub that did not start would answer nothing: no connection then.
    if (init() != 0) return;
    {
        std::lock_guard lock(gInstanceMutex);
        if (!terminated_) gInstance = this;
    }
    // The callbacks are in place before the client is registered, and Send gets through only after
    // that, so no answer to a request can come too early.
    registerCallback(kCallbackTerminated, &LocalCloseCallback);
    registerCallback(kCallbackClose, &LocalCloseCallback);
    registerCallback(kCallbackSend, &LocalSendCallback);
    registerClient(kLocalClientID, -1, nullptr);
    {
        std::lock_guard lock(localMutex_);
        addRequest_ = addRequest;
    }
    if (!terminated_) Queue(OnConnected, std::string());
    {
        std::unique_lock lock(wakeMutex_);
        while (!terminated_)
            wake_.wait_for(lock, kReceiveSlice, [this] { return terminated_.load(); });
    }
    {
        std::lock_guard lock(localMutex_);
        // Taking localMutex_ waits for a Send still inside the hub; later ones find null and
        // return.
        addRequest_ = nullptr;
    }
    ClearInstance(this);
    // Called without gInstanceMutex: a worker inside a callback needs that lock to finish, and
    // joining it while holding the lock would hang.
    done(); // joins the hub's workers: no callback comes after it
    // Unloaded last, because done and the hub's workers run code that lies in the library.
    plugin.reset();
}

} // namespace tolvane
