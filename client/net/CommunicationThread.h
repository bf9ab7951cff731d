#pragma once
// The thread that carries the lines of one client connection: a TCP client of the command server, or for
// local play the hub library loaded into the program. Everything it learns reaches the main thread through
// the event queue, in order.

#include "base/DateTime.h"
#include "base/EventQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace tolvane {

class TPlugin;

// One address of a stream server, as the resolver gives it.
struct TSocketAddress {
    int Family = AF_UNSPEC;
    int Protocol = 0;
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Every stream address of host and port in the resolver's order; empty when the name does not resolve.
std::vector<TSocketAddress> ResolveStreamAddresses(const std::string& host, uint16_t port);

class TCommunicationThread {
public:
    using THandler = std::function<void(const std::string& text)>;
    // A received line, with the moment (UTC) it arrived.
    using TLineHandler = std::function<void(const std::string& text, TDateTime arrivedUTC)>;

    // Map replies are long; a longer line closes the connection.
    static constexpr size_t kDefaultMaxLineLength = 16 * 1024 * 1024;
    // A server that stops reading must not hold the window thread in Send for ever.
    static constexpr std::chrono::milliseconds kDefaultSendTimeout{30000};
    static constexpr size_t kSocketBufferBytes = 1048576;
    // How long a connect to one address may take before the next address is tried.
    static constexpr int kConnectTimeoutMs = 10000;
    // Received lines the window thread has not taken yet, counted with a share for each line's event:
    // beyond this the thread stops reading, and the server's writes wait, until it has caught up.
    static constexpr size_t kDefaultMaxPendingBytes = 64 * 1024 * 1024;
    static constexpr size_t kPendingBytesPerLine = 256;

    // Port 0 is local play: the hub library at `localLibrary` is loaded; the host is not used then.
    TCommunicationThread(TEventQueue& queue, std::string host, uint16_t port, std::string localLibrary = {});
    // Stops and joins the thread; events still queued are dropped.
    ~TCommunicationThread();
    TCommunicationThread(const TCommunicationThread&) = delete;
    TCommunicationThread& operator=(const TCommunicationThread&) = delete;

    // Set before Start. OnConnected and OnReceive are queued; OnTerminate is queued once the thread's
    // work ends, or run by StopAndJoin when the owner stops the thread first. OnError carries the reason
    // when the thread itself ends a connection (a line too long, a line the server does not take in time).
    THandler OnConnected;
    TLineHandler OnReceive;
    THandler OnTerminate;
    THandler OnError;
    size_t MaxLineLength = kDefaultMaxLineLength;
    size_t MaxPendingBytes = kDefaultMaxPendingBytes;
    // How long one line may take to go out before the connection is given up.
    std::chrono::milliseconds SendTimeout = kDefaultSendTimeout;
    // Set before Start: the addresses a remote connection tries in turn until one answers.
    std::function<std::vector<TSocketAddress>(const std::string& host, uint16_t port)> Resolve =
        ResolveStreamAddresses;
    // Set before Start: the clock the ends of EndWithin and EndLoginWithin are reckoned by; the steady
    // clock when empty. Tests move it to pass a limit without waiting for it.
    using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    TSteadyClock Clock;
    // Set before Start: the clock a received line's arrival is read on, on this thread (the system's when
    // empty). The window thread may take the line much later; the moment it came is what it shows.
    TClock ArrivalClock;

    void Start();
    // Any thread: ends the thread's work soon (the wait of local play and a blocked read at once).
    void Stop();
    bool IsTerminated() const { return terminated_; }
    // Main thread: joins the thread, then runs OnTerminate here unless its queued event already ran. No
    // queued event runs meanwhile.
    void StopAndJoin();

    // The caller's thread. Nothing once terminated; remote: the text and CR LF written at once; local:
    // handed to the hub as a request of client 1.
    void Send(const std::string& text);

    // Queues OnReceive with the text and the moment it came, unless terminated. The local-play callbacks
    // call it.
    void DoReceive(const std::string& text);

    // Any thread: a remote connection that the server has not closed within the time is ended here
    // (after CLOSE, a server that stalls would otherwise hold it for good).
    void EndWithin(std::chrono::milliseconds time);
    // Any thread: a remote connection still at its login after the time is ended here, and OnError tells
    // the reason; LoginDone lifts the limit.
    void EndLoginWithin(std::chrono::milliseconds time, std::string reason);
    void LoginDone();

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

private:
    struct TSocket;
    using THubAddRequestProc = int32_t (*)(int32_t clientID, const char* text, int32_t flags);

    void Execute();
    void RunRemote();
    void RunLocal();
    // A connected socket to one of the host's addresses, tried in turn; nullptr when none answers, and
    // `failure` says why in words (of the last address tried).
    std::shared_ptr<TSocket> ConnectSocket(std::string& failure);
    void Queue(const THandler& handler, std::string text);
    // Queues OnReceive with a line read from the socket, counted as pending until the event has run.
    void QueueReceived(std::string line);
    // Waits while the lines not yet taken exceed MaxPendingBytes; false once terminated or past the end.
    bool WaitForTheWindowThread();
    bool PastTheEnd() const;
    bool PastTheLoginEnd() const;
    // The time on Clock, in nanoseconds; IsPast: an end set (not 0) that this time has reached.
    int64_t NowNs() const;
    bool IsPast(int64_t endNs) const;
    void DeliverTerminationOnce();

    TEventQueue& queue_;
    const std::string host_;
    const uint16_t port_;
    const std::string localLibrary_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::mutex socketMutex_;
    std::shared_ptr<TSocket> socket_;
    std::mutex sendMutex_; // one writer at a time on the socket
    std::mutex localMutex_;
    THubAddRequestProc addRequest_ = nullptr; // under localMutex_, only while the hub is loaded
    std::atomic<bool> terminationDelivered_{false};
    std::atomic<bool> sendTimedOut_{false};
    std::atomic<int64_t> pendingBytes_{0};
    std::atomic<int64_t> endAtNs_{0};      // steady-clock time of EndWithin's end; 0: none
    std::atomic<int64_t> loginEndAtNs_{0}; // the same of EndLoginWithin
    std::string loginEndReason_;           // under wakeMutex_
    // Queued events hold a weak reference: they do nothing once the thread object is gone.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tolvane
