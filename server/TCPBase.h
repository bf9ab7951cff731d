#pragma once
// The command server's TCP line server: one listener thread, a reader and a writer thread per connection,
// and every notification delivered on the main thread.
//
// Framing: TTCPLineBuffer with empty lines ignored; the sender appends CR LF. A received line longer than
// MaxLineLength, or more than MaxQueuedBytes waiting to be sent to a client that does not read, closes that
// connection. When the output waiting for all clients together passes MaxTotalQueuedBytes, the clients with
// the most waiting are closed at once, their lines dropped, until the total is within it again.
//
// Every byte received is counted until the main thread has taken its line: the unfinished line, and the
// finished lines that wait for the main thread. A reader whose finished lines waiting hold more than
// kMaxWaitingBytesToReadOn reads nothing more until the main thread has taken them down to it, so that a
// client cannot pile lines up behind a busy main thread: it is held back at its socket. When the bytes
// counted for all clients together pass MaxTotalReceivedBytes, a client of the address that holds the most is
// closed, the one whose bytes came first: one address's lines, however often renewed, cannot close another
// address's line that comes at the speed of its link. Memory that closed connections give back goes back to
// the system on a thread of its own, so that no close waits for it.
//
// A reader whose client sends in bulk (a line of kMaxReceiveUnlessBulk or longer, as much waiting at once,
// or more than kMaxBytesPerWindowUnlessBulk within kBulkWindow in lines of any size) reads
// in turns while it does: once a window has passed in which it sent no more than that, or a whole window
// of quiet since, it is read as any other, until it sends in bulk again. In turns, at most
// kMaxBulkReadersAtOnce read at a time, the others wait without running, and after each turn no turn begins
// for kBulkReadRestFactor times the processor time it took. However many connections flood, their readers
// together take a bounded share of the processor, and the lines they hand on cost the main thread and the
// hub's workers in proportion: the main thread, the workers and the readers of clients that send lines of a
// player's size come first. The readers keep the priority of the process: a lowered thread that holds a lock
// the main thread needs (the event queue's, the allocator's) would keep it waiting for as long as the
// processor is busy. A player's client seldom sends that much (a long chat message at most).
//
// Connections are capped in total and per remote address: past either cap a new connection is closed at
// once, unannounced, with a log line, as is one whose threads cannot be started. A connection that holds an
// unfinished line for LineTimeout is closed too.
//
// The workers that answer the lines are shared by client: a connection whose client already has its share of
// them waiting, while lines of its own are under way (HoldReading says so, before each receive), is read no
// further until it is told that this has changed (ResumeReading), or looks again after ReadHoldRecheck; its
// client is held back at its socket, and its close and its line timeout go on as while it waits for the main
// thread.
//
// The readers' rules of bulk sending, turns, shedding, reaping and trimming stand on their own in
// TCPReaderRules.h; this server applies them with its limits.
//
// A close the server starts for one client (CloseAfterSending) first sends what is queued for it, then
// shuts the sending side down and closes once nothing of the peer waits unread; what the client sends
// meanwhile is dropped. LingerTime bounds the whole of it. Stopping the server closes every connection at
// once.

#include "base/EventQueue.h"
#include "base/LogThrottle.h"
#include "protocol/TCPLineBuffer.h"
#include "server/TCPReaderRules.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane {

// One endpoint: the listener's address or an accepted connection.
struct TTCPConnection {
    std::string Address; // address to bind; a client connection gets the listener's
    std::string Port;    // port to bind as decimal text; copied like Address
    std::string LocalIP;
    int32_t LocalPort = 0; // for the listener: the port it is bound to
    std::string RemoteIP;
    int32_t RemotePort = 0;
    int32_t ClientID = 0; // 0 for the listener
};

class TTCPBase;
class TTCPServer;
struct TSocketHandle;
struct TConnectionCounts;

class TTCPBaseThread : public std::enable_shared_from_this<TTCPBaseThread> {
public:
    static constexpr int32_t kListener = 1;
    static constexpr int32_t kClient = 2;

    virtual ~TTCPBaseThread();
    TTCPBaseThread(const TTCPBaseThread&) = delete;
    TTCPBaseThread& operator=(const TTCPBaseThread&) = delete;

    int32_t Kind() const { return kind_; }
    TTCPBase& Owner() const { return *owner_; }
    int32_t ClientID() const { return clientID_; }
    bool IsClosed() const { return closed_; }
    bool IsClosing() const { return closing_; }

    // Hands a socket error to the owner's OnError on the main thread (queued when called elsewhere, so a
    // connection thread never waits for the main thread); nothing while the owner is inactive or this
    // thread is being stopped.
    void ReportError(const std::string& text, int32_t code);

    TTCPConnection Connection; // filled before the thread starts, read-only afterwards

protected:
    TTCPBaseThread(TTCPBase& owner, int32_t kind, std::shared_ptr<TSocketHandle> socket);

    virtual void Execute() = 0;
    void Start();
    void Terminate();
    bool IsTerminated() const { return terminated_; }
    // Wakes a blocked socket call of the thread.
    void ShutdownSocket();
    // Blocks until Terminate, or at most `timeout` when it is positive.
    void WaitForTermination(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    int SocketFD() const;

    TTCPBase* owner_;
    const int32_t kind_;
    int32_t clientID_ = 0;
    std::shared_ptr<TSocketHandle> socket_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> terminated_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    // The thread itself, with a stack of TTCPBase::kThreadStackBytes; used like a std::thread.
    class TThread {
    public:
        TThread() = default;
        TThread(const TThread&) = delete;
        TThread& operator=(const TThread&) = delete;
        // Raises std::system_error when the system has no thread to give.
        void Start(TTCPBaseThread& body);
        bool joinable() const { return started_; }
        void join();
        void detach();
        bool IsCurrent() const;

    private:
        pthread_t handle_{};
        bool started_ = false;
    };
    TThread thread_;

    friend class TTCPBase;
    friend class TTCPServer;
};

// The listener: accepts connections and starts a reader and a writer for each.
class TTCPServerThread : public TTCPBaseThread {
public:
    TTCPServerThread(TTCPBase& owner, std::shared_ptr<TSocketHandle> socket);

protected:
    void Execute() override;

private:
    void AcceptOne();
    void Serve(int fd);
    // Main thread: the log line of a connection that is refused for want of a resource.
    static void RefuseConnection(TTCPBase& owner, TTCPServerThread& listener, const std::string& address,
                                 const char* reason, const char* detail) noexcept;
};

// One side of a connection: the reader receives lines, the writer sends the queued ones in order.
class TTCPClientThread : public TTCPBaseThread {
public:
    static constexpr int32_t kReader = 1;
    static constexpr int32_t kWriter = 2;

    TTCPClientThread(TTCPBase& owner, std::shared_ptr<TSocketHandle> socket, int32_t role);

    int32_t Role() const { return role_; }
    // Reader: whether its client sends in bulk (see above).
    bool SendsInBulk() const { return bulk_.Bulk(); }

protected:
    void Execute() override;

private:
    enum class TSendResult { Sent, Failed, TimedOut };

    void ReadLoop();
    void WriteLoop();
    // Writes a line and its CR LF.
    TSendResult SendData(std::string_view data);
    enum class TEnqueueResult { Queued, Closing, Full };
    // Queues a line for the writer; Full when that would exceed the owner's MaxQueuedBytes. Lines given
    // once the connection is closing are dropped. Any thread.
    TEnqueueResult Enqueue(const std::string& line);
    // Writes what the socket takes without waiting; the bytes written.
    size_t SendWithoutWaiting(std::string_view data);
    // Writer, any thread: drops the lines waiting, so that nothing more is sent; the bytes dropped.
    size_t DropQueue();
    // Reader: counts the bytes of its unfinished line, now `bytes` received since `since`, and the finished
    // lines of `handedOn` bytes it is about to hand to the main thread, into the owner's total, in one step;
    // nothing once the connection was shed for them.
    void CountReceived(size_t bytes, std::chrono::steady_clock::time_point since, size_t handedOn);
    // Main thread: a finished line of `bytes` was taken (delivered or dropped); a reader that waited for its
    // lines to be taken goes on once they are within kMaxWaitingBytesToReadOn.
    void TakeWaiting(size_t bytes);
    // Reader: waits until the main thread has taken its finished lines down to kMaxWaitingBytesToReadOn,
    // the connection was shed or is stopped; how long it waited.
    std::chrono::steady_clock::duration WaitForDelivery();
    // Reader: while the owner's HoldReading holds the connection, waits until ResumeReading or the
    // ReadHoldRecheck, then asks again; until the connection closes, is shed or is stopped. How long it
    // waited.
    std::chrono::steady_clock::duration WaitWhileHeld();
    // Any thread: a reader held by HoldReading looks again.
    void Resume();
    // Reader of a bulk sender, whose socket has data: waits, without running, until it is one of the
    // kMaxBulkReadersAtOnce that may read (true, left with EndBulkRead), or is stopped or shed (false);
    // how long it waited in `waited`.
    bool BeginBulkRead(std::chrono::steady_clock::duration& waited);
    // `used`: the processor time the turn took.
    void EndBulkRead(std::chrono::nanoseconds used);
    // Any thread: takes this reader's counted bytes out of the total for good; the bytes taken.
    size_t ForgetReceived();
    // Asks the main thread to close this connection (through its reader). A reader that meets the end of
    // the stream while its writer sends the last lines leaves the close to the writer.
    void RequestClose();
    // Writer: after the queued lines, shut the sending side down, then close (see above).
    void StartDrain(std::chrono::steady_clock::time_point deadline);
    void FinishDrain();
    // Writer: the peer has closed its side; true when this writer will close the connection itself.
    bool NotePeerClosed();
    void EndOfLoop();

    const int32_t role_;
    std::deque<std::string> tasks_; // writer: lines with their CR LF waiting to be sent, oldest first
    size_t queuedBytes_ = 0;
    bool sendFailed_ = false;
    bool sending_ = false;       // writer, under mutex_: a thread writes to the socket
    bool writerWaiting_ = false; // writer, under mutex_: the writer waits for lines
    // Set on the main thread when the close after sending was asked for: the reader's lines are no longer
    // delivered, the writer flushes and ends.
    std::atomic<bool> draining_{false};
    std::atomic<bool> deliveryStopped_{false};         // reader: StopDelivery
    bool peerClosed_ = false;                          // writer, under mutex_
    std::chrono::steady_clock::time_point deadline_{}; // writer, under mutex_, while draining
    // The reader owns its writer, the writer knows its reader. Set on the main thread before the reader is
    // listed and not changed afterwards, so a thread that found the reader may use its writer.
    std::shared_ptr<TTCPClientThread> writer_;
    std::weak_ptr<TTCPClientThread> reader_;
    // Reader, under mutex_: the bytes counted in the owner's total, of the unfinished line and of the
    // finished lines the main thread has not taken yet, when each began, and whether they no longer count
    // (the connection ends).
    size_t unfinishedBytes_ = 0;
    std::chrono::steady_clock::time_point unfinishedSince_{};
    size_t waitingBytes_ = 0;
    std::chrono::steady_clock::time_point waitingSince_{};
    bool receivedForgotten_ = false;
    uint64_t resumes_ = 0;          // reader, under mutex_: the times ResumeReading named it
    std::atomic<bool> shed_{false}; // closed for the total of received bytes
    TBulkWindow bulk_;              // reader: whether its client sends in bulk
    // Reader: this connection's place under the connection caps, given back when the pair stops or the
    // reader goes.
    std::shared_ptr<void> slot_;
    // Reader: woken when it may be its turn to read in bulk.
    TBulkTurns::TWaiter bulkTurn_;

    friend class TTCPBase;
    friend class TTCPServer;
    friend class TTCPServerThread;
};

class TTCPBase {
public:
    static constexpr size_t kDefaultMaxLineLength = 1024 * 1024;
    static constexpr size_t kDefaultMaxQueuedBytes = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultLingerTime{2000};
    // Each client may keep kDefaultMaxQueuedBytes waiting; a hundred that never read would hold 3 GiB. A
    // quarter of a gigabyte lets eight clients fill their queues, and a well-behaved client seldom has more
    // than a reply waiting.
    static constexpr size_t kDefaultMaxTotalQueuedBytes = 256 * 1024 * 1024;
    // Each connection costs two threads and their stacks. A thousand keep the server within the task
    // limits a service manager commonly sets, and far beyond the players one server hosts.
    static constexpr size_t kDefaultMaxConnections = 1000;
    // A household or an office behind one address brings a few players; one host opening connection after
    // connection would otherwise take every place.
    static constexpr size_t kDefaultMaxConnectionsPerAddress = 32;
    // Each connection may hold an unfinished line of kDefaultMaxLineLength, and the finished lines of one
    // receive and kMaxWaitingBytesToReadOn while they wait for the main thread; a thousand connections would
    // hold two gigabytes. Sixty-four lines of the longest may come at once, many times what players' clients
    // send. The bytes received are counted; the room a line has grown into is at most as much again.
    static constexpr size_t kDefaultMaxTotalReceivedBytes = 64 * 1024 * 1024;
    // A client writes a line at once; a line of MaxLineLength still comes within this on a slow link. One
    // that trickles in holds its bytes and a connection for nothing.
    static constexpr std::chrono::milliseconds kDefaultLineTimeout{60000};
    // The readers of clients that send in bulk that may read at once; the others wait, without running,
    // until one is done with its receive. Hundreds of them together would weigh as much as the main thread
    // and the workers: a few keep the floods moving, at the speed of the server rather than of the senders.
    static constexpr size_t kMaxBulkReadersAtOnce = 2;
    // After a bulk reader's turn, no turn begins for this many times the processor time it took (its
    // receive and the cutting into lines): the bulk readers together take at most about a quarter of a
    // processor, and what they hand on is answered before more is read. An honest client's long line comes
    // a little slower; hundreds of flooding connections no longer keep the players waiting.
    static constexpr int64_t kBulkReadRestFactor = 3;
    // A reader goes on reading while the finished lines of its client that wait for the main thread hold no
    // more than this; past it, it reads nothing more until they are taken. A client with a line or a few
    // in flight (a player's, or one waiting for each answer) then never waits for the hand-over to the main
    // thread and the wake-up after it, which cost a third of the round trips at many connections; the
    // lines one connection has waiting stay within this and one receive.
    static constexpr size_t kMaxWaitingBytesToReadOn = 4 * 1024;
    // A client that sends more than this within kBulkWindow sends in bulk, however short its lines: lines
    // just under a receive, of one-letter words, cost the parse the most for their bytes. A player's client
    // sends a few short lines a second.
    static constexpr size_t kMaxBytesPerWindowUnlessBulk = 128 * 1024;
    static constexpr std::chrono::milliseconds kBulkWindow{1000};
    // A reader takes at most this much at a time until its client is known to send in bulk, and a client
    // that sends this much at once, or a line as long, sends in bulk: a flood's new connections hand on no
    // long line before they read in turns. Hundreds that came at once had the hub's workers parse the first
    // line of each, for seconds, while fresh clients and players waited. A player's line is far shorter.
    static constexpr size_t kMaxReceiveUnlessBulk = 16 * 1024;
    // A reader that HoldReading holds looks again this often, should nothing tell it that it may read: a
    // hub that lost the news (for want of memory), or a client whose name for the share changed meanwhile.
    static constexpr std::chrono::milliseconds kDefaultReadHoldRecheck{1000};
    // The stack of a connection's threads and the listener's: they receive, cut lines and send, which takes
    // a few kilobytes. The system's default of eight megabytes made each new thread fault in page tables of
    // its own, and is too big for the C library to keep the stacks of ended threads for the next ones: a
    // flood of clients that reconnect at once kept the main thread starting threads nearly all the time.
    static constexpr size_t kThreadStackBytes = 256 * 1024;

    // Events are delivered through `queue`, whose thread is the main thread of this object.
    explicit TTCPBase(TEventQueue& queue);
    virtual ~TTCPBase();
    TTCPBase(const TTCPBase&) = delete;
    TTCPBase& operator=(const TTCPBase&) = delete;

    bool Active() const { return active_; }

    // Main thread. The last connection with the id is closed; 0 names the listener, so listening stops.
    void Disconnect(int32_t clientID);
    bool IsConnected(int32_t clientID) const;
    // Any thread: the oldest listener or reader with the id, or nullptr.
    std::shared_ptr<TTCPBaseThread> FindConnection(int32_t clientID) const;
    // Main thread.
    void StopListening();
    void CloseAll();
    void CloseConnection(const std::shared_ptr<TTCPBaseThread>& thread);
    // Main thread: closes a client once the lines queued for it have been sent (see above); nothing for
    // the listener or an unknown id.
    void CloseAfterSending(int32_t clientID);
    // Any thread, when the close of a client has been asked for: its lines are no longer delivered.
    void StopDelivery(int32_t clientID);

    std::string LastErrorText() const;
    int32_t LastErrorCode() const;

    void SetMaxLineLength(size_t value) { maxLineLength_ = value; }
    size_t MaxLineLength() const { return maxLineLength_; }
    void SetMaxQueuedBytes(size_t value) { maxQueuedBytes_ = value; }
    size_t MaxQueuedBytes() const { return maxQueuedBytes_; }
    void SetMaxTotalQueuedBytes(size_t value) { maxTotalQueuedBytes_ = value; }
    size_t MaxTotalQueuedBytes() const { return maxTotalQueuedBytes_; }
    // The output waiting for all clients now.
    size_t TotalQueuedBytes() const { return totalQueuedBytes_; }
    void SetMaxTotalReceivedBytes(size_t value) { maxTotalReceivedBytes_ = value; }
    size_t MaxTotalReceivedBytes() const { return maxTotalReceivedBytes_; }
    // The bytes received from all clients now and not yet taken by the main thread: their unfinished lines
    // and their finished lines waiting for it.
    size_t TotalReceivedBytes() const { return totalReceivedBytes_; }
    void SetLingerTime(std::chrono::milliseconds value) { lingerTime_ = value; }
    std::chrono::milliseconds LingerTime() const { return lingerTime_; }
    void SetMaxConnections(size_t value) { maxConnections_ = value; }
    size_t MaxConnections() const { return maxConnections_; }
    void SetMaxConnectionsPerAddress(size_t value) { maxConnectionsPerAddress_ = value; }
    size_t MaxConnectionsPerAddress() const { return maxConnectionsPerAddress_; }
    void SetLineTimeout(std::chrono::milliseconds value) { lineTimeout_ = value; }
    std::chrono::milliseconds LineTimeout() const { return lineTimeout_; }
    // Tests set it far longer, to see that ResumeReading alone ends the hold, or shorter.
    void SetReadHoldRecheck(std::chrono::milliseconds value) { readHoldRecheck_ = value; }
    std::chrono::milliseconds ReadHoldRecheck() const { return readHoldRecheck_; }
    // The connections that hold a place under the caps now: accepted and not yet stopped.
    size_t ConnectionCount() const;
    // The most readers of bulk senders that were reading at once since the start.
    size_t PeakBulkReaders() const { return bulkTurns_.Peak(); }
    // The turns readers of bulk senders have taken since the start.
    size_t BulkTurns() const { return bulkTurns_.Turns(); }
    // The log lines of refused connections go through it, so that a client that loops fills no log.
    TLogThrottle& RefusalLog() { return refusalLog_; }
    // What gives freed memory back to the system, on the owner's trimming thread; empty is malloc_trim.
    // Tests watch or hold it. Set before the first connection.
    void SetMemoryTrim(std::function<void()> trim) { trimmer_.SetTrim(std::move(trim)); }
    // The clock by which the readers measure kBulkWindow; tests move it by hand. Set before the first
    // connection.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    void SetBulkWindowClock(TClock clock) { bulkWindowClock_ = std::move(clock); }

    std::function<void(TTCPBaseThread& sender, const TTCPConnection& connection)> OnConnect;
    std::function<void(TTCPBase& sender, const TTCPConnection& connection, bool)> OnDisconnect;
    std::function<void(TTCPBaseThread& sender, const std::string& text, const TTCPConnection& connection,
                       int32_t code)>
        OnError;
    std::function<void(TTCPBaseThread& sender, const std::string& text, const TTCPConnection& connection)>
        OnMessage;
    // Any thread (a reader's, before each receive, without any lock of the server): whether the client's
    // connection is to be read no further for now; its reader then waits for ResumeReading. Set before the
    // first connection; without it every connection reads on.
    std::function<bool(int32_t clientID)> HoldReading;
    // Any thread: the reader of the client, should HoldReading hold it, looks again whether it may read.
    void ResumeReading(int32_t clientID);

protected:
    // The listener leaves the list of connections.
    virtual void ListenerStopped() {}
    // Main thread: OnError without the checks of ReportError.
    void RaiseError(TTCPBaseThread& thread, const std::string& text, int32_t code);
    int32_t NextID();
    // Starts a connection's thread; raises std::system_error when the system has no thread to give.
    virtual void StartThread(TTCPBaseThread& thread);
    // Main thread: stops the thread and waits for it to end.
    void StopThread(TTCPBaseThread& thread);
    // Main thread: the thread and, for a reader, its writer. A connection's threads are stopped at once and
    // joined on the reaper thread: the main thread never waits for a connection's thread to get the
    // processor, which a busy machine may not give it for a long time.
    void StopPair(const std::shared_ptr<TTCPBaseThread>& thread);
    // Reader: hands the lines of one receive to the main thread, which takes every line waiting at its
    // next turn in one go, in the order they came.
    void QueueReceived(const std::shared_ptr<TTCPClientThread>& reader, std::vector<std::string>& lines);

    TEventQueue& queue_;
    std::atomic<bool> active_{false};
    mutable std::mutex connectionsLock_;
    std::vector<std::shared_ptr<TTCPBaseThread>> connections_; // the listener and the readers, oldest first
    // Queued events hold a weak reference: they do nothing once the owner is gone.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);

private:
    struct TReceivedLine {
        std::shared_ptr<TTCPClientThread> Reader;
        std::string Text;
    };
    // Main thread: delivers the waiting lines through OnMessage. A handler that runs the queue itself may
    // meet a delivery inside the one that called it: that one goes on with the same lines, so that every
    // line comes in the order received.
    void DeliverReceived();
    // Under inboxLock_: makes sure a delivery is queued.
    void PostDelivery();
    // Any thread, once the total of waiting output has passed MaxTotalQueuedBytes: closes the clients with
    // the most waiting until it is within it, and gives the memory back to the system.
    void ShedOutput();
    // Any thread: the writer with the most bytes queued, and those bytes in `most`; nullptr when none
    // holds any.
    std::shared_ptr<TTCPClientThread> MostQueued(size_t& most);
    // What ReaderToShed found (see ChooseToShed).
    struct TShedChoice {
        std::shared_ptr<TTCPClientThread> Reader;
        size_t Bytes = 0;        // counted for the reader
        size_t AddressBytes = 0; // counted for all readers of its address
        std::chrono::steady_clock::time_point Since{};
    };
    // Any thread: the reader ChooseToShed chooses of those listed; none when none holds any bytes.
    TShedChoice ReaderToShed();
    // Whether the bytes received from all clients have passed MaxTotalReceivedBytes: asked both before
    // the shedding and while it goes on, so that both stop at the same bound.
    bool ReceivedPastTotal() const { return totalReceivedBytes_ > MaxTotalReceivedBytes(); }
    // Any thread, once the bytes received from all clients have passed MaxTotalReceivedBytes: closes
    // clients of the address that holds the most until the total is within it.
    void ShedReceived();
    // Any thread: when a client's dropped lines were many, asks the trimmer to give the freed memory back
    // to the system, without waiting for it: a close that did it itself would keep the main thread, and
    // every other connection, waiting behind it.
    void ReturnFreedMemory(size_t dropped) { trimmer_.Dropped(dropped); }
    // Tells the thread to stop; it ends at its next look.
    void SignalStop(TTCPBaseThread& thread);
    // Joins the stopped thread on the reaper's thread; here, when that cannot be had.
    void JoinLater(std::shared_ptr<TTCPBaseThread> thread);

    std::mutex inboxLock_;
    std::vector<TReceivedLine> inbox_; // lines not yet taken by the main thread, oldest first
    bool deliveryPosted_ = false;      // under inboxLock_: a delivery is queued and has not begun
    std::vector<TReceivedLine> batch_; // main thread: the lines taken, delivered up to batchNext_
    size_t batchNext_ = 0;

    mutable std::mutex lock_; // the id counter and the last error
    int32_t idCounter_ = 0;
    std::string lastErrorText_;
    int32_t lastErrorCode_ = 0;
    std::atomic<size_t> maxLineLength_{kDefaultMaxLineLength};
    std::atomic<size_t> maxQueuedBytes_{kDefaultMaxQueuedBytes};
    std::atomic<size_t> maxTotalQueuedBytes_{kDefaultMaxTotalQueuedBytes};
    std::atomic<size_t> totalQueuedBytes_{0}; // changed with each writer's queuedBytes_, under its lock
    std::mutex shedLock_;                     // one thread closes the biggest waiters at a time
    std::atomic<size_t> maxTotalReceivedBytes_{kDefaultMaxTotalReceivedBytes};
    // Changed with each reader's unfinishedBytes_ and waitingBytes_, under its lock.
    std::atomic<size_t> totalReceivedBytes_{0};
    std::atomic<std::chrono::milliseconds> lingerTime_{kDefaultLingerTime};
    std::atomic<size_t> maxConnections_{kDefaultMaxConnections};
    std::atomic<size_t> maxConnectionsPerAddress_{kDefaultMaxConnectionsPerAddress};
    std::atomic<std::chrono::milliseconds> lineTimeout_{kDefaultLineTimeout};
    std::atomic<std::chrono::milliseconds> readHoldRecheck_{kDefaultReadHoldRecheck};
    TBulkTurns bulkTurns_{kMaxBulkReadersAtOnce, kBulkReadRestFactor};
    TClock bulkWindowClock_ = [] { return std::chrono::steady_clock::now(); };
    // Shared with the places taken, which may outlive the owner in queued events.
    const std::shared_ptr<TConnectionCounts> counts_;
    TLogThrottle refusalLog_;
    TTrimmer trimmer_;
    TReaper reaper_;

    friend class TTCPBaseThread;
    friend class TTCPServerThread;
    friend class TTCPClientThread;
};

class TTCPServer : public TTCPBase {
public:
    explicit TTCPServer(TEventQueue& queue);
    ~TTCPServer() override;

    // Main thread: binds info.Address and info.Port (decimal text) and starts accepting. A failure raises
    // OnError and leaves the server inactive without OnStarted.
    void Listen(const TTCPConnection& info);
    // Any thread: queues the line for the client; false when inactive, for an unknown id or 0, when the
    // connection is closing, or when the client's queue is full (which also closes the connection, from
    // the main thread).
    bool Send(const std::string& text, int32_t clientID);

    std::function<void(TTCPServer& sender)> OnStarted;
    std::function<void(TTCPServer& sender)> OnStopped;

protected:
    void ListenerStopped() override;
};

} // namespace tolvane
