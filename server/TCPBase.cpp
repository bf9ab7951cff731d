#include "server/TCPBase.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tolvane {

// One socket descriptor, closed when the last thread that uses it is gone.
struct TSocketHandle {
    explicit TSocketHandle(int fd) : FD(fd) {}
    ~TSocketHandle() {
        if (FD >= 0) close(FD);
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    const int FD;
};

// The connections that hold a place under the caps, in total and by remote address.
struct TConnectionCounts {
    std::mutex Lock;
    size_t Total = 0;
    std::map<std::string, size_t> ByAddress;
};

namespace {

using namespace std::chrono_literals;

constexpr size_t kReceiveChunk = 64 * 1024;
// A listener whose accept keeps failing (no descriptors left) tries again after this pause.
constexpr auto kAcceptRetryPause = 1000ms;
// A writer waiting for a peer to read looks at its stop and close deadline this often.
constexpr std::chrono::milliseconds kSendWaitSlice = 100ms;
// A closing connection looks this often whether the peer's last bytes have been read.
constexpr auto kUnreadPollInterval = 10ms;
// Dropping at least this many bytes of waiting lines gives the freed memory back to the system.
constexpr size_t kTrimAfterBytes = 1024 * 1024;
// The most bytes of queued lines a writer joins into one write.
constexpr size_t kSendBatch = 64 * 1024;
// A bulk sender's reader waiting for its turn is woken when it may go or its connection ends; it looks
// this often anyway.
constexpr std::chrono::milliseconds kBulkTurnRecheck{1000};

// The processor time the calling thread has taken.
std::chrono::nanoseconds ThreadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string ErrorText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof(buffer));
}

bool AddressText(const sockaddr_storage& address, socklen_t length, std::string& ip, int32_t& port,
                 int& code) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host),
                               service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        code = rc == EAI_SYSTEM ? errno : EINVAL;
        return false;
    }
    ip = host;
    port = std::atoi(service);
    return true;
}

bool ReadPeerInfo(int fd, TTCPConnection& connection, int& code) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        code = errno;
        return false;
    }
    if (!AddressText(address, length, connection.LocalIP, connection.LocalPort, code)) return false;
    length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        code = errno;
        return false;
    }
    return AddressText(address, length, connection.RemoteIP, connection.RemotePort, code);
}

// A bound and listening socket for the address (IPv4 preferred, so "localhost" is 127.0.0.1) and port.
std::shared_ptr<TSocketHandle> OpenListeningSocket(TTCPConnection& record, int& code, std::string& text) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(record.Address.empty() ? nullptr : record.Address.c_str(),
                               record.Port.empty() ? "0" : record.Port.c_str(), &hints, &found);
    if (rc != 0) {
        code = rc == EAI_SYSTEM ? errno : rc;
        text = rc == EAI_SYSTEM ? ErrorText(errno) : gai_strerror(rc);
        return nullptr;
    }
    const addrinfo* chosen = found;
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next)
        if (candidate->ai_family == AF_INET) {
            chosen = candidate;
            break;
        }
    auto fail = [&](int error) {
        code = error;
        text = ErrorText(error);
        return nullptr;
    };
    auto socket = std::make_shared<TSocketHandle>(
        ::socket(chosen->ai_family, chosen->ai_socktype | SOCK_CLOEXEC, chosen->ai_protocol));
    if (socket->FD < 0) {
        const int error = errno;
        freeaddrinfo(found);
        return fail(error);
    }
    const int one = 1;
    setsockopt(socket->FD, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const bool bound = bind(socket->FD, chosen->ai_addr, chosen->ai_addrlen) == 0;
    const int bindError = errno;
    freeaddrinfo(found);
    if (!bound) return fail(bindError);
    if (listen(socket->FD, SOMAXCONN) != 0) return fail(errno);
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(socket->FD, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        AddressText(local, length, record.LocalIP, record.LocalPort, code);
    code = 0;
    return socket;
}

// A place under the connection caps for a connection from `address`, given back when the last holder lets
// it go; none, with the cap that refused it in `refusal`, when a cap is reached.
std::shared_ptr<void> TakeConnectionPlace(const std::shared_ptr<TConnectionCounts>& counts,
                                          const std::string& address, size_t maxTotal, size_t maxPerAddress,
                                          std::string& refusal) {
    {
        std::lock_guard lock(counts->Lock);
        size_t& fromAddress = counts->ByAddress[address];
        if (counts->Total >= maxTotal || fromAddress >= maxPerAddress) {
            refusal = counts->Total >= maxTotal ? Format("MaxConnections (%0:d)", {maxTotal})
                                                : Format("MaxConnectionsPerAddress (%0:d)", {maxPerAddress});
            if (fromAddress == 0) counts->ByAddress.erase(address);
            return nullptr;
        }
        ++counts->Total;
        ++fromAddress;
    }
    auto release = [counts, address](void*) noexcept {
        std::lock_guard lock(counts->Lock);
        --counts->Total;
        const auto it = counts->ByAddress.find(address);
        if (it != counts->ByAddress.end() && --it->second == 0) counts->ByAddress.erase(it);
    };
    // Should the control block not be had, the place is given back at once.
    return std::shared_ptr<void>(nullptr, release);
}

} // namespace

// ---- threads ---------------------------------------------------------------------------------------------

TTCPBaseThread::TTCPBaseThread(TTCPBase& owner, int32_t kind, std::shared_ptr<TSocketHandle> socket)
    : owner_(&owner), kind_(kind), clientID_(owner.NextID()), socket_(std::move(socket)) {}

TTCPBaseThread::~TTCPBaseThread() {
    // Every started thread is stopped by its owner first; this only guards against a leak turning into
    // std::terminate.
    if (thread_.joinable()) {
        Terminate();
        ShutdownSocket();
        if (thread_.IsCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void TTCPBaseThread::Start() {
    thread_.Start(*this);
}

void TTCPBaseThread::TThread::Start(TTCPBaseThread& body) {
    pthread_attr_t attributes;
    if (const int code = pthread_attr_init(&attributes))
        throw std::system_error(code, std::generic_category(), "pthread_attr_init");
    int code = pthread_attr_setstacksize(&attributes, TTCPBase::kThreadStackBytes);
    if (code == 0)
        code = pthread_create(
            &handle_, &attributes,
            [](void* thread) noexcept -> void* {
                static_cast<TTCPBaseThread*>(thread)->Execute();
                return nullptr;
            },
            &body);
    pthread_attr_destroy(&attributes);
    if (code != 0) throw std::system_error(code, std::generic_category(), "pthread_create");
    started_ = true;
}

void TTCPBaseThread::TThread::join() {
    if (const int code = pthread_join(handle_, nullptr))
        throw std::system_error(code, std::generic_category(), "pthread_join");
    started_ = false;
}

void TTCPBaseThread::TThread::detach() {
    if (const int code = pthread_detach(handle_))
        throw std::system_error(code, std::generic_category(), "pthread_detach");
    started_ = false;
}

bool TTCPBaseThread::TThread::IsCurrent() const {
    return started_ && pthread_equal(handle_, pthread_self()) != 0;
}

void TTCPBaseThread::Terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TTCPBaseThread::ShutdownSocket() {
    if (socket_) shutdown(socket_->FD, SHUT_RDWR);
}

int TTCPBaseThread::SocketFD() const {
    return socket_ ? socket_->FD : -1;
}

void TTCPBaseThread::WaitForTermination(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (timeout.count() > 0)
        wake_.wait_for(lock, timeout, [this] { return terminated_.load(); });
    else
        wake_.wait(lock, [this] { return terminated_.load(); });
}

void TTCPBaseThread::ReportError(const std::string& text, int32_t code) {
    if (!owner_->active_ || terminated_) return;
    if (owner_->queue_.IsMainThread()) {
        owner_->RaiseError(*this, text, code);
        return;
    }
    std::weak_ptr<int> alive = owner_->alive_;
    owner_->queue_.Post([self = shared_from_this(), alive, text, code] {
        if (alive.expired()) return;
        if (!self->owner_->active_ || self->terminated_) return;
        self->owner_->RaiseError(*self, text, code);
    });
}

TTCPServerThread::TTCPServerThread(TTCPBase& owner, std::shared_ptr<TSocketHandle> socket)
    : TTCPBaseThread(owner, kListener, std::move(socket)) {}

void TTCPServerThread::Execute() {
    while (!terminated_) {
        try {
            AcceptOne();
        } catch (...) {
            // Out of memory even for the log line: the listener goes on with the next connection.
        }
    }
}

void TTCPServerThread::AcceptOne() {
    const int fd = accept4(SocketFD(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (terminated_ || code == EINTR || code == ECONNABORTED) return;
        ReportError(ErrorText(code), code);
        WaitForTermination(kAcceptRetryPause);
        return;
    }
    try {
        Serve(fd);
    } catch (const std::exception& e) {
        // Out of memory for this connection: it is dropped, the listener goes on.
        try {
            ReportError(Format("A connection was refused: %0:s", {e.what()}), ENOMEM);
        } catch (...) {
        }
    }
}

void TTCPServerThread::RefuseConnection(TTCPBase& owner, TTCPServerThread& listener,
                                        const std::string& address, const char* reason,
                                        const char* detail) noexcept {
    try {
        for (const std::string& line : owner.refusalLog_.Note(
                 reason, address,
                 Format("Connection from %0:s refused: %1:s (%2:s)", {address, reason, detail})))
            owner.RaiseError(listener, line, EAGAIN);
    } catch (...) {
        // Without memory for the log line the refusal goes unlogged; the server serves on.
    }
}

void TTCPServerThread::Serve(int fd) {
    auto socket = std::make_shared<TSocketHandle>(fd);
    // Replies are single lines that should leave at once, not wait for the previous one's ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto reader = std::make_shared<TTCPClientThread>(*owner_, socket, TTCPClientThread::kReader);
    auto writer = std::make_shared<TTCPClientThread>(*owner_, socket, TTCPClientThread::kWriter);
    writer->clientID_ = reader->clientID_;
    reader->Connection.Address = Connection.Address;
    reader->Connection.Port = Connection.Port;
    reader->Connection.ClientID = reader->clientID_;
    int code = 0;
    if (!ReadPeerInfo(fd, reader->Connection, code)) {
        reader->ReportError(ErrorText(code), code);
        return;
    }
    writer->Connection = reader->Connection;
    std::string refusal;
    reader->slot_ =
        TakeConnectionPlace(owner_->counts_, reader->Connection.RemoteIP, owner_->MaxConnections(),
                            owner_->MaxConnectionsPerAddress(), refusal);
    if (!refusal.empty()) {
        for (const std::string& line :
             owner_->refusalLog_.Note(refusal, reader->Connection.RemoteIP,
                                      Format("Connection from %0:s refused: %1:s connections are open",
                                             {reader->Connection.RemoteIP, refusal})))
            ReportError(line, EMFILE);
        return;
    }

    TTCPBase* owner = owner_;
    std::weak_ptr<int> alive = owner_->alive_;
    // Starting, announcing and listing happen in one step on the main thread, so a stop that runs there
    // either finds the pair in the list or keeps it from starting (the socket then closes with the pair).
    // The threads start first: a connection that cannot have them is refused before anybody hears of it.
    // Whatever they receive meanwhile reaches the main thread after this step.
    owner_->queue_.Post([owner, alive,
                         listener = std::static_pointer_cast<TTCPServerThread>(shared_from_this()), reader,
                         writer] {
        if (alive.expired() || !owner->active_ || listener->terminated_ || listener->closing_) return;
        // Linked before the reader is listed: whoever finds it there may send through its writer.
        reader->writer_ = writer;
        writer->reader_ = reader;
        try {
            owner->StartThread(*reader);
            owner->StartThread(*writer);
        } catch (const std::exception& e) {
            owner->StopPair(reader);
            RefuseConnection(*owner, *listener, reader->Connection.RemoteIP,
                             "its threads could not be started", e.what());
            return;
        }
        try {
            if (owner->OnConnect) owner->OnConnect(*reader, reader->Connection);
        } catch (const std::bad_alloc& e) {
            // Out of memory while announcing it: the connection is refused, the others are served on.
            owner->StopPair(reader);
            try {
                if (owner->OnDisconnect) owner->OnDisconnect(*owner, reader->Connection, false);
            } catch (...) {
            }
            RefuseConnection(*owner, *listener, reader->Connection.RemoteIP, "no memory for it", e.what());
            return;
        } catch (...) {
            owner->StopPair(reader);
            throw;
        }
        if (!owner->active_ || listener->terminated_ || listener->closing_) {
            // Stopped by the handler: the client was announced, so it is also seen to leave.
            owner->StopPair(reader);
            if (owner->OnDisconnect) owner->OnDisconnect(*owner, reader->Connection, false);
            return;
        }
        std::lock_guard lock(owner->connectionsLock_);
        owner->connections_.push_back(reader);
    });
}

TTCPClientThread::TTCPClientThread(TTCPBase& owner, std::shared_ptr<TSocketHandle> socket, int32_t role)
    : TTCPBaseThread(owner, kClient, std::move(socket)), role_(role),
      bulk_(TTCPBase::kMaxReceiveUnlessBulk, TTCPBase::kMaxBytesPerWindowUnlessBulk, TTCPBase::kBulkWindow) {}

void TTCPClientThread::Execute() {
    try {
        if (role_ == kReader)
            ReadLoop();
        else
            WriteLoop();
    } catch (...) {
        // Out of memory: the connection ends like one whose peer went away.
        try {
            RequestClose();
        } catch (...) {
            // Not even the request could be queued: the main thread finds the connection closed when it
            // next looks, or at the stop.
        }
    }
    EndOfLoop();
}

void TTCPClientThread::ReadLoop() {
    const size_t maxLineLength = owner_->MaxLineLength();
    const std::chrono::milliseconds lineTimeout = owner_->LineTimeout();
    TTCPLineBuffer buffer(maxLineLength);
    // Left as it comes: filling it first would touch every page of it for each of hundreds of connections
    // that come at once, most of which never take a receive that large.
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReceiveChunk);
    std::vector<std::string> lines;
    std::weak_ptr<int> alive = owner_->alive_;
    auto self = std::static_pointer_cast<TTCPClientThread>(shared_from_this());
    // However the loop ends, its unfinished line leaves the total with it, and a long one's memory goes back
    // to the system: a flood of long lines would otherwise leave the server holding what they took.
    struct TRelease {
        TTCPClientThread& Reader;
        TTCPLineBuffer& Buffer;
        ~TRelease() {
            Reader.ForgetReceived();
            const size_t held = Buffer.UnfinishedBytes();
            Buffer.Clear();
            Reader.owner_->ReturnFreedMemory(held);
        }
    } release{*this, buffer};
    // Set once this connection is to close after its last lines: what the peer sends is read and dropped,
    // so that it cannot block on a full window, until it closes or the close completes.
    bool discard = false;
    // When the first byte of the unfinished line came, and when the line timeout ends for it: later by the
    // time the reader waited for the main thread, which is no fault of the client's.
    std::chrono::steady_clock::time_point lineBegan{};
    std::chrono::steady_clock::time_point lineDeadline{};
    const auto closeAfterSending = [&](const std::string& text, int code) {
        ReportError(text, code);
        discard = true;
        const int32_t id = clientID_;
        TTCPBase* owner = owner_;
        owner_->queue_.Post([owner, alive, id] {
            if (!alive.expired()) owner->CloseAfterSending(id);
        });
    };
    while (!terminated_) {
        // Nothing more is read while more than a few lines of this client wait for the main thread: the
        // client is held back at its socket.
        if (!discard && !draining_ && !deliveryStopped_) lineDeadline += WaitForDelivery();
        if (terminated_) return;
        // Nor while its client has its share of the workers waiting: the lines read would only wait there.
        if (!discard && !draining_ && !deliveryStopped_ && !shed_) lineDeadline += WaitWhileHeld();
        if (terminated_) return;
        const bool reading = !discard && !draining_ && !deliveryStopped_;
        if (reading && (bulk_.Bulk() || buffer.HasUnfinishedLine())) {
            // A bulk sender's reader waits for data before it takes its turn, which it must not hold idle.
            const bool timed = buffer.HasUnfinishedLine();
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(lineDeadline - std::chrono::steady_clock::now());
            pollfd entry{SocketFD(), POLLIN, 0};
            if (timed && (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) == 0)) {
                closeAfterSending(
                    Format("Client %0:d held an unfinished line for more than %1:d ms: connection "
                           "closed",
                           {clientID_, static_cast<int64_t>(lineTimeout.count())}),
                    ETIMEDOUT);
                continue;
            }
            if (!timed && poll(&entry, 1, -1) < 0 && errno == EINTR) continue;
        }
        // A client is a bulk sender while it sends in bulk: a window past in which it sent no more than the
        // bound, or quiet for a whole window since, and what it sends now is read as any other client's.
        const bool turn = reading && bulk_.Look(owner_->bulkWindowClock_());
        // The turn lasts until what was received has been cut into lines and handed on, however the
        // round ends.
        struct TTurn {
            TTCPClientThread* Reader = nullptr;
            std::chrono::nanoseconds Began{};
            TTurn() = default;
            TTurn(const TTurn&) = delete;
            TTurn& operator=(const TTurn&) = delete;
            ~TTurn() {
                if (Reader) Reader->EndBulkRead(ThreadTime() - Began);
            }
        } held;
        if (turn) {
            // A reader shed meanwhile has no turn and meets the end of the stream.
            std::chrono::steady_clock::duration waited{};
            if (BeginBulkRead(waited)) {
                held.Reader = this;
                held.Began = ThreadTime();
            }
            lineDeadline += waited;
            if (terminated_) return;
        }
        // Until its client is known to send in bulk, a reader takes little at a time (see the limit).
        const size_t room = bulk_.Bulk() ? kReceiveChunk : TTCPBase::kMaxReceiveUnlessBulk;
        const ssize_t n = recv(SocketFD(), chunk.get(), room, turn ? MSG_DONTWAIT : 0);
        if (n < 0 && turn && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n > 0) {
            if (discard || draining_ || deliveryStopped_) continue;
            lines.clear();
            const bool unfinished = buffer.HasUnfinishedLine();
            const bool fits = buffer.Append(std::string_view(chunk.get(), static_cast<size_t>(n)), lines);
            size_t longest = 0;
            for (const std::string& line : lines)
                longest = std::max(longest, line.size() + 2);
            bulk_.Note(owner_->bulkWindowClock_(), static_cast<size_t>(n), room, buffer.UnfinishedLength(),
                       longest);
            if (!unfinished || !lines.empty()) {
                lineBegan = std::chrono::steady_clock::now();
                lineDeadline = lineBegan + lineTimeout;
            }
            size_t handedOn = 0;
            if (owner_->active_ && !terminated_ && !closing_)
                for (const std::string& line : lines)
                    handedOn += line.size();
            // Counted before the main thread can take them.
            CountReceived(buffer.UnfinishedLength(), lineBegan, handedOn);
            if (handedOn > 0 && !shed_) owner_->QueueReceived(self, lines);
            if (!fits)
                closeAfterSending(
                    Format("Client %0:d sent a line longer than %1:d bytes", {clientID_, maxLineLength}),
                    EMSGSIZE);
            continue;
        }
        const int code = n == 0 ? ECONNRESET : errno;
        if (n < 0 && code == EINTR) continue;
        if (terminated_) return;
        // The end of the stream is expected once the close has begun.
        if (!discard && !draining_ && !shed_) ReportError(ErrorText(code), code);
        RequestClose();
        return;
    }
}

void TTCPClientThread::WriteLoop() {
    for (;;) {
        std::string data;
        {
            std::unique_lock lock(mutex_);
            writerWaiting_ = true;
            wake_.wait(lock, [this] {
                return terminated_ ||
                       (!sendFailed_ && !sending_ && (draining_ || (owner_->active_ && !tasks_.empty())));
            });
            writerWaiting_ = false;
            if (terminated_) return;
            if (tasks_.empty()) {
                lock.unlock();
                FinishDrain();
                return;
            }
            // What was queued meanwhile leaves in one write.
            data = std::move(tasks_.front());
            tasks_.pop_front();
            while (!tasks_.empty() && data.size() + tasks_.front().size() <= kSendBatch) {
                data += tasks_.front();
                tasks_.pop_front();
            }
            queuedBytes_ -= data.size();
            owner_->totalQueuedBytes_ -= data.size();
            sending_ = true;
        }
        const TSendResult result = SendData(data);
        {
            std::lock_guard lock(mutex_);
            sending_ = false;
        }
        if (result == TSendResult::Sent) continue;
        {
            std::lock_guard lock(mutex_);
            sendFailed_ = true;
            tasks_.clear();
            owner_->totalQueuedBytes_ -= queuedBytes_;
            queuedBytes_ = 0;
        }
        if (result == TSendResult::TimedOut)
            ReportError(Format("Client %0:d did not take the lines queued for it within %1:d ms: connection "
                               "closed",
                               {clientID_, static_cast<int64_t>(owner_->LingerTime().count())}),
                        ETIMEDOUT);
        // The peer misses a line: later ones would be out of step (and, encrypted, out of counter), so the
        // connection ends.
        RequestClose();
        return;
    }
}

TTCPClientThread::TSendResult TTCPClientThread::SendData(std::string_view rest) {
    const std::string_view all = rest;
    while (!rest.empty()) {
        const ssize_t n = send(SocketFD(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            rest.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        const int code = n < 0 ? errno : EPIPE;
        if (code == EINTR) continue;
        if (code == EAGAIN || code == EWOULDBLOCK) {
            // A peer that does not read: wait for room, in slices, so that a close that begins meanwhile
            // brings its deadline to bear.
            auto slice = kSendWaitSlice;
            if (draining_) {
                std::unique_lock lock(mutex_);
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline_) return TSendResult::TimedOut;
                slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now));
            }
            if (terminated_) return TSendResult::Failed;
            pollfd entry{SocketFD(), POLLOUT, 0};
            poll(&entry, 1, static_cast<int>(slice.count()));
            continue;
        }
        // The first line of what failed, without its CR LF.
        const std::string_view text = all.substr(0, all.find("\r\n"));
        ReportError(Format("Error sending message \"%s\" : ", {LogExcerpt(text)}) + ErrorText(code), code);
        return TSendResult::Failed;
    }
    return TSendResult::Sent;
}

TTCPClientThread::TEnqueueResult TTCPClientThread::Enqueue(const std::string& line) {
    // Made to measure: a string grown by the CR LF would take twice the memory of a long line.
    std::string text;
    text.reserve(line.size() + 2);
    text.append(line).append("\r\n");
    std::unique_lock lock(mutex_);
    if (sendFailed_ || draining_ || terminated_) return TEnqueueResult::Closing;
    if (queuedBytes_ + text.size() > owner_->MaxQueuedBytes()) return TEnqueueResult::Full;
    // Sending is the writer's on the main thread, which serves every connection and must not spend its
    // time in socket calls. Another thread (a worker of the hub) writes a line itself when nothing is queued
    // before it and the socket takes it at once: that saves waking the writer. It never waits for the peer;
    // what the socket does not take is left to the writer.
    if (!sending_ && tasks_.empty() && owner_->active_ && !owner_->queue_.IsMainThread()) {
        sending_ = true;
        lock.unlock();
        const size_t sent = SendWithoutWaiting(text);
        lock.lock();
        sending_ = false;
        if (sent < text.size()) {
            // Lines queued meanwhile come after it.
            text.erase(0, sent);
            queuedBytes_ += text.size();
            owner_->totalQueuedBytes_ += text.size();
            tasks_.push_front(std::move(text));
        }
    } else {
        queuedBytes_ += text.size();
        owner_->totalQueuedBytes_ += text.size();
        tasks_.push_back(std::move(text));
    }
    // A close that began meanwhile waited for this thread to finish writing.
    const bool wake = writerWaiting_ && (!tasks_.empty() || draining_);
    lock.unlock();
    if (wake) wake_.notify_all();
    if (owner_->totalQueuedBytes_ > owner_->MaxTotalQueuedBytes()) owner_->ShedOutput();
    return TEnqueueResult::Queued;
}

size_t TTCPClientThread::DropQueue() {
    std::deque<std::string> dropped;
    size_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        sendFailed_ = true;
        bytes = queuedBytes_;
        owner_->totalQueuedBytes_ -= queuedBytes_;
        queuedBytes_ = 0;
        dropped.swap(tasks_);
    }
    // Freed here, outside the lock.
    return bytes;
}

size_t TTCPClientThread::SendWithoutWaiting(std::string_view data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n =
            send(SocketFD(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket or an error: the writer tries again and reports what fails.
        break;
    }
    return sent;
}

void TTCPClientThread::CountReceived(size_t bytes, std::chrono::steady_clock::time_point since,
                                     size_t handedOn) {
    bool over = false;
    {
        std::lock_guard lock(mutex_);
        unfinishedSince_ = since;
        if (receivedForgotten_ || (bytes == unfinishedBytes_ && handedOn == 0)) return;
        if (handedOn > 0 && waitingBytes_ == 0) waitingSince_ = std::chrono::steady_clock::now();
        waitingBytes_ += handedOn;
        // Added before it is taken away, so that the total never passes below what is held.
        owner_->totalReceivedBytes_ += bytes + handedOn;
        owner_->totalReceivedBytes_ -= unfinishedBytes_;
        unfinishedBytes_ = bytes;
        over = owner_->ReceivedPastTotal();
    }
    if (over) owner_->ShedReceived();
}

void TTCPClientThread::TakeWaiting(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (receivedForgotten_ || bytes == 0) return;
        bytes = std::min(bytes, waitingBytes_);
        const bool held = waitingBytes_ > TTCPBase::kMaxWaitingBytesToReadOn;
        waitingBytes_ -= bytes;
        owner_->totalReceivedBytes_ -= bytes;
        // Only a reader held back is woken, once: the others read on.
        if (!held || waitingBytes_ > TTCPBase::kMaxWaitingBytesToReadOn) return;
    }
    wake_.notify_all();
}

std::chrono::steady_clock::duration TTCPClientThread::WaitForDelivery() {
    std::unique_lock lock(mutex_);
    const auto within = [this] { return waitingBytes_ <= TTCPBase::kMaxWaitingBytesToReadOn; };
    if (within()) return {};
    const auto began = std::chrono::steady_clock::now();
    wake_.wait(lock, [&] { return within() || terminated_ || shed_; });
    return std::chrono::steady_clock::now() - began;
}

std::chrono::steady_clock::duration TTCPClientThread::WaitWhileHeld() {
    const std::function<bool(int32_t)>& hold = owner_->HoldReading;
    if (!hold) return {};
    uint64_t seen = 0;
    {
        std::lock_guard lock(mutex_);
        seen = resumes_;
    }
    // A resume that comes between the answer and the wait below is not lost: it changed the count.
    if (!hold(clientID_)) return {};
    const auto began = std::chrono::steady_clock::now();
    const auto stopped = [this] { return terminated_ || shed_ || draining_ || deliveryStopped_; };
    const std::chrono::milliseconds recheck = owner_->ReadHoldRecheck();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, recheck, [&] { return resumes_ != seen || stopped(); });
        if (stopped()) break;
        seen = resumes_;
        lock.unlock();
        const bool held = hold(clientID_);
        lock.lock();
        if (!held) break;
    }
    return std::chrono::steady_clock::now() - began;
}

void TTCPClientThread::Resume() {
    {
        std::lock_guard lock(mutex_);
        ++resumes_;
    }
    wake_.notify_all();
}

bool TTCPClientThread::BeginBulkRead(std::chrono::steady_clock::duration& waited) {
    return owner_->bulkTurns_.Begin(
        bulkTurn_, [this] { return terminated_ || shed_; }, kBulkTurnRecheck, waited);
}

void TTCPClientThread::EndBulkRead(std::chrono::nanoseconds used) {
    owner_->bulkTurns_.End(used);
}

size_t TTCPClientThread::ForgetReceived() {
    size_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        if (receivedForgotten_) return 0;
        receivedForgotten_ = true;
        bytes = std::exchange(unfinishedBytes_, 0) + std::exchange(waitingBytes_, 0);
        owner_->totalReceivedBytes_ -= bytes;
    }
    wake_.notify_all();
    return bytes;
}

void TTCPClientThread::RequestClose() {
    if (closed_ || !owner_->active_ || terminated_) return;
    TTCPBase* owner = owner_;
    std::weak_ptr<int> alive = owner_->alive_;
    const int32_t id = clientID_;
    const bool fromReader = role_ == kReader;
    owner_->queue_.Post([owner, alive, id, fromReader] {
        if (alive.expired()) return;
        // By id, so the writer's request reaches its reader, which closes the pair.
        std::shared_ptr<TTCPBaseThread> thread = owner->FindConnection(id);
        if (!thread || thread->Kind() != kClient || thread->IsClosing()) return;
        auto& reader = static_cast<TTCPClientThread&>(*thread);
        if (fromReader && reader.draining_ && reader.writer_ && reader.writer_->NotePeerClosed()) return;
        owner->CloseConnection(thread);
    });
}

void TTCPClientThread::StartDrain(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
        draining_ = true;
    }
    wake_.notify_all();
}

void TTCPClientThread::FinishDrain() {
    // The peer reads what was sent up to here, then the end of the stream.
    shutdown(SocketFD(), SHUT_WR);
    // Closing while bytes of the peer wait unread would answer with a reset, which may destroy what the
    // peer has not read yet: the reader drops them, the close waits until they are gone.
    for (;;) {
        int unread = 0;
        if (ioctl(SocketFD(), FIONREAD, &unread) != 0) unread = 0;
        std::unique_lock lock(mutex_);
        if (terminated_) return;
        if (peerClosed_ || unread == 0 || std::chrono::steady_clock::now() >= deadline_) break;
        wake_.wait_for(lock, kUnreadPollInterval);
    }
    RequestClose();
}

bool TTCPClientThread::NotePeerClosed() {
    {
        std::lock_guard lock(mutex_);
        if (sendFailed_) return false;
        peerClosed_ = true;
    }
    wake_.notify_all();
    return !closed_;
}

void TTCPClientThread::EndOfLoop() {
    // The close of the pair happens on the main thread (asked for by RequestClose, or started there).
    closed_ = true;
}

// ---- owner -----------------------------------------------------------------------------------------------

TTCPBase::TTCPBase(TEventQueue& queue)
    : queue_(queue), counts_(std::make_shared<TConnectionCounts>()), trimmer_(kTrimAfterBytes) {}

void TTCPBase::StartThread(TTCPBaseThread& thread) {
    thread.Start();
}

size_t TTCPBase::ConnectionCount() const {
    std::lock_guard lock(counts_->Lock);
    return counts_->Total;
}

TTCPBase::~TTCPBase() {
    active_ = false;
    try {
        CloseAll();
    } catch (...) {
        // Handlers that fail while the owner goes away have nobody left to tell.
    }
    reaper_.Stop();
    trimmer_.Stop();
}

int32_t TTCPBase::NextID() {
    std::lock_guard lock(lock_);
    return ++idCounter_;
}

std::string TTCPBase::LastErrorText() const {
    std::lock_guard lock(lock_);
    return lastErrorText_;
}

int32_t TTCPBase::LastErrorCode() const {
    std::lock_guard lock(lock_);
    return lastErrorCode_;
}

void TTCPBase::RaiseError(TTCPBaseThread& thread, const std::string& text, int32_t code) {
    {
        std::lock_guard lock(lock_);
        lastErrorText_ = text;
        lastErrorCode_ = code;
    }
    if (OnError) OnError(thread, text, thread.Connection, code);
}

std::shared_ptr<TTCPBaseThread> TTCPBase::FindConnection(int32_t clientID) const {
    std::lock_guard lock(connectionsLock_);
    for (const auto& thread : connections_)
        if (thread->clientID_ == clientID) return thread;
    return nullptr;
}

bool TTCPBase::IsConnected(int32_t clientID) const {
    std::shared_ptr<TTCPBaseThread> thread = FindConnection(clientID);
    return thread && !thread->closed_;
}

void TTCPBase::Disconnect(int32_t clientID) {
    std::shared_ptr<TTCPBaseThread> thread;
    {
        std::lock_guard lock(connectionsLock_);
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
            if ((*it)->clientID_ == clientID) {
                thread = *it;
                break;
            }
    }
    if (thread) CloseConnection(thread);
}

void TTCPBase::ResumeReading(int32_t clientID) {
    const std::shared_ptr<TTCPBaseThread> thread = FindConnection(clientID);
    if (thread && thread->kind_ == TTCPBaseThread::kClient) static_cast<TTCPClientThread&>(*thread).Resume();
}

void TTCPBase::SignalStop(TTCPBaseThread& thread) {
    thread.closing_ = true;
    thread.ShutdownSocket();
    thread.closed_ = true;
    thread.Terminate();
    // A reader waiting for its turn to read in bulk goes at once.
    if (thread.kind_ == TTCPBaseThread::kClient)
        bulkTurns_.Wake(static_cast<TTCPClientThread&>(thread).bulkTurn_);
}

void TTCPBase::StopThread(TTCPBaseThread& thread) {
    SignalStop(thread);
    // Connection threads only ever post to the main thread, never wait for it, so joining here cannot
    // block on work queued behind the caller.
    if (thread.thread_.joinable()) thread.thread_.join();
}

void TTCPBase::StopPair(const std::shared_ptr<TTCPBaseThread>& thread) {
    if (thread->kind_ != TTCPBaseThread::kClient) {
        StopThread(*thread);
        return;
    }
    auto reader = std::static_pointer_cast<TTCPClientThread>(thread);
    SignalStop(*reader);
    reader->slot_.reset();
    // What it held leaves the total now, not once its thread has ended.
    reader->ForgetReceived();
    // The link stays: a thread that found the reader before it left the list may still queue a line, which
    // the stopped writer drops.
    if (reader->writer_) {
        SignalStop(*reader->writer_);
        ReturnFreedMemory(reader->writer_->DropQueue());
        JoinLater(reader->writer_);
    }
    JoinLater(std::move(reader));
}

void TTCPBase::JoinLater(std::shared_ptr<TTCPBaseThread> thread) {
    if (!thread->thread_.joinable()) return;
    reaper_.JoinLater([thread = std::move(thread)] { thread->thread_.join(); });
}

std::shared_ptr<TTCPClientThread> TTCPBase::MostQueued(size_t& most) {
    std::shared_ptr<TTCPClientThread> found;
    most = 0;
    std::lock_guard lock(connectionsLock_);
    for (const auto& thread : connections_) {
        if (thread->kind_ != TTCPBaseThread::kClient) continue;
        const std::shared_ptr<TTCPClientThread>& writer = static_cast<TTCPClientThread&>(*thread).writer_;
        if (!writer) continue;
        std::lock_guard writerLock(writer->mutex_);
        if (writer->queuedBytes_ > most) {
            most = writer->queuedBytes_;
            found = writer;
        }
    }
    return found;
}

TTCPBase::TShedChoice TTCPBase::ReaderToShed() {
    std::vector<std::shared_ptr<TTCPClientThread>> readers;
    std::vector<TReceivedHold> holds;
    {
        std::lock_guard lock(connectionsLock_);
        for (const auto& thread : connections_) {
            if (thread->kind_ != TTCPBaseThread::kClient) continue;
            auto& reader = static_cast<TTCPClientThread&>(*thread);
            TReceivedHold hold{reader.Connection.RemoteIP, 0, {}};
            {
                std::lock_guard readerLock(reader.mutex_);
                // A reader whose bytes were taken out of the total counts none.
                hold.Bytes = reader.unfinishedBytes_ + reader.waitingBytes_;
                if (hold.Bytes == 0) continue;
                hold.Since = reader.waitingBytes_ == 0 ? reader.unfinishedSince_
                             : reader.unfinishedBytes_ == 0
                                 ? reader.waitingSince_
                                 : std::min(reader.unfinishedSince_, reader.waitingSince_);
            }
            readers.push_back(std::static_pointer_cast<TTCPClientThread>(thread));
            holds.push_back(hold);
        }
    }
    TShedChoice chosen;
    const std::optional<size_t> index = ChooseToShed(holds, chosen.AddressBytes);
    if (!index) return chosen;
    chosen.Reader = readers[*index];
    chosen.Bytes = holds[*index].Bytes;
    chosen.Since = holds[*index].Since;
    return chosen;
}

void TTCPBase::ShedOutput() {
    std::lock_guard shed(shedLock_);
    size_t dropped = 0;
    while (totalQueuedBytes_ > MaxTotalQueuedBytes()) {
        size_t most = 0;
        const std::shared_ptr<TTCPClientThread> biggest = MostQueued(most);
        if (!biggest) break;
        dropped += biggest->DropQueue();
        biggest->ReportError(Format("Client %0:d has the most output waiting (%1:d bytes) while the output "
                                    "waiting for all clients passed %2:d bytes: connection closed",
                                    {biggest->clientID_, most, MaxTotalQueuedBytes()}),
                             ENOBUFS);
        biggest->RequestClose();
    }
    ReturnFreedMemory(dropped);
}

void TTCPBase::ShedReceived() {
    std::lock_guard shed(shedLock_);
    while (ReceivedPastTotal()) {
        const TShedChoice chosen = ReaderToShed();
        // The bytes of readers not listed yet count only: they are found at their next receive.
        if (!chosen.Reader) break;
        TTCPClientThread& reader = *chosen.Reader;
        // Set first: a reader that waits for the main thread goes on to the end of its stream, and its
        // lines waiting are dropped.
        reader.shed_ = true;
        reader.ForgetReceived();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - chosen.Since);
        reader.ReportError(
            Format("Client %0:d of %1:s, the address holding the most bytes received (%2:d), "
                   "holds %3:d of them, the first begun %4:d ms ago, while the bytes received "
                   "from all clients passed %5:d: connection closed",
                   {reader.clientID_, reader.Connection.RemoteIP, chosen.AddressBytes, chosen.Bytes,
                    static_cast<int64_t>(waited.count()), MaxTotalReceivedBytes()}),
            ENOBUFS);
        // Its reader meets the end of the stream, drops the line and asks for the close.
        reader.ShutdownSocket();
        bulkTurns_.Wake(reader.bulkTurn_);
    }
}

void TTCPBase::QueueReceived(const std::shared_ptr<TTCPClientThread>& reader,
                             std::vector<std::string>& lines) {
    std::lock_guard lock(inboxLock_);
    for (std::string& line : lines)
        inbox_.push_back({reader, std::move(line)});
    if (!inbox_.empty()) PostDelivery();
}

void TTCPBase::PostDelivery() {
    if (deliveryPosted_) return;
    std::weak_ptr<int> alive = alive_;
    queue_.Post([this, alive] {
        if (!alive.expired()) DeliverReceived();
    });
    deliveryPosted_ = true;
}

void TTCPBase::DeliverReceived() {
    {
        std::lock_guard lock(inboxLock_);
        deliveryPosted_ = false;
        if (batchNext_ == batch_.size()) {
            // Both keep their storage for the next turns.
            batch_.clear();
            batchNext_ = 0;
            batch_.swap(inbox_);
        } else {
            batch_.insert(batch_.end(), std::make_move_iterator(inbox_.begin()),
                          std::make_move_iterator(inbox_.end()));
            inbox_.clear();
        }
    }
    try {
        while (batchNext_ < batch_.size()) {
            // Taken out: a delivery inside the handler may add to the batch.
            const TReceivedLine line = std::move(batch_[batchNext_++]);
            TTCPClientThread& reader = *line.Reader;
            // Delivered or dropped, however the handler ends, the line no longer counts for its reader.
            struct TTaken {
                const TReceivedLine& Line;
                ~TTaken() { Line.Reader->TakeWaiting(Line.Text.size()); }
            } taken{line};
            if (!active_ || reader.terminated_ || reader.draining_ || reader.deliveryStopped_ || reader.shed_)
                continue;
            if (OnMessage) OnMessage(reader, line.Text, reader.Connection);
        }
    } catch (...) {
        // The lines after the one whose handler failed come at the next turn, before the newer ones.
        std::lock_guard lock(inboxLock_);
        PostDelivery();
        throw;
    }
}

void TTCPBase::CloseConnection(const std::shared_ptr<TTCPBaseThread>& thread) {
    if (!thread || thread->closing_) return;
    if (thread->kind_ == TTCPBaseThread::kListener) {
        StopListening();
        return;
    }
    thread->closing_ = true;
    std::exception_ptr failure;
    // A connection is reported once, by its reader, before its socket closes, so the record still names
    // the peer.
    if (static_cast<TTCPClientThread&>(*thread).role_ == TTCPClientThread::kReader && OnDisconnect) {
        try {
            OnDisconnect(*this, thread->Connection, false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    {
        std::lock_guard lock(connectionsLock_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), thread), connections_.end());
    }
    StopPair(thread);
    if (failure) std::rethrow_exception(failure);
}

void TTCPBase::CloseAfterSending(int32_t clientID) {
    std::shared_ptr<TTCPBaseThread> thread = FindConnection(clientID);
    if (!thread || thread->kind_ != TTCPBaseThread::kClient || thread->closing_) return;
    auto& reader = static_cast<TTCPClientThread&>(*thread);
    if (reader.draining_) return;
    reader.draining_ = true;
    // A reader held for its client's share goes on to drop what the peer sends meanwhile.
    reader.Resume();
    if (!reader.writer_) {
        CloseConnection(thread);
        return;
    }
    reader.writer_->StartDrain(std::chrono::steady_clock::now() + LingerTime());
}

void TTCPBase::StopDelivery(int32_t clientID) {
    std::shared_ptr<TTCPBaseThread> thread = FindConnection(clientID);
    if (thread && thread->kind_ == TTCPBaseThread::kClient) {
        auto& reader = static_cast<TTCPClientThread&>(*thread);
        reader.deliveryStopped_ = true;
        reader.Resume();
    }
}

void TTCPBase::StopListening() {
    if (!active_) return;
    active_ = false;
    CloseAll();
}

void TTCPBase::CloseAll() {
    std::exception_ptr failure;
    // The newest connection first, the listener last.
    for (;;) {
        std::shared_ptr<TTCPBaseThread> thread;
        {
            std::lock_guard lock(connectionsLock_);
            if (connections_.empty()) break;
            thread = connections_.back();
            connections_.pop_back();
        }
        if (thread->closing_) continue;
        thread->closing_ = true;
        try {
            if (thread->kind_ == TTCPBaseThread::kListener)
                ListenerStopped();
            else if (OnDisconnect)
                OnDisconnect(*this, thread->Connection, false);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        StopPair(thread);
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- server ----------------------------------------------------------------------------------------------

TTCPServer::TTCPServer(TEventQueue& queue) : TTCPBase(queue) {}

TTCPServer::~TTCPServer() {
    try {
        StopListening();
    } catch (...) {
        // As in the base destructor.
    }
}

void TTCPServer::Listen(const TTCPConnection& info) {
    auto listener = std::make_shared<TTCPServerThread>(*this, nullptr);
    listener->clientID_ = 0;
    listener->Connection.Address = info.Address;
    listener->Connection.Port = info.Port;
    listener->Connection.ClientID = 0;
    int code = 0;
    std::string text;
    listener->socket_ = OpenListeningSocket(listener->Connection, code, text);
    if (!listener->socket_) {
        RaiseError(*listener, text, code);
        active_ = false;
        return;
    }
    active_ = true;
    if (OnStarted) OnStarted(*this);
    {
        std::lock_guard lock(connectionsLock_);
        connections_.push_back(listener);
    }
    listener->Start();
}

bool TTCPServer::Send(const std::string& text, int32_t clientID) {
    if (!active_) return false;
    std::shared_ptr<TTCPBaseThread> thread = FindConnection(clientID);
    if (!thread || thread->Kind() != TTCPBaseThread::kClient) return false;
    auto& reader = static_cast<TTCPClientThread&>(*thread);
    const std::shared_ptr<TTCPClientThread>& writer = reader.writer_;
    if (!writer) return false;
    if (text.empty()) return true; // nothing to write
    const TTCPClientThread::TEnqueueResult result = writer->Enqueue(text);
    if (result != TTCPClientThread::TEnqueueResult::Full)
        return result == TTCPClientThread::TEnqueueResult::Queued;
    reader.ReportError(Format("Client %0:d does not read: more than %1:d bytes are waiting to be sent",
                              {clientID, MaxQueuedBytes()}),
                       ENOBUFS);
    if (queue_.IsMainThread()) {
        CloseAfterSending(clientID);
    } else {
        std::weak_ptr<int> alive = alive_;
        queue_.Post([this, alive, clientID] {
            if (!alive.expired()) CloseAfterSending(clientID);
        });
    }
    return false;
}

void TTCPServer::ListenerStopped() {
    if (OnStopped) OnStopped(*this);
}

} // namespace tolvane
