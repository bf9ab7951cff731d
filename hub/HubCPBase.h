#pragma once
// The hub's request queue: numbering requests, queueing them to the worker pool, and the fixed phases
// (parse, pre-process, execute, post-process) a worker runs each one through.

#include "base/Ids.h"
#include "hub/FairQueue.h"
#include "hub/ThreadPool.h"
#include "protocol/CommandItem.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvane {

// A mutex whose waiter spins a while before it sleeps: the fair queue's lock is held a few hundred
// nanoseconds at a time by every worker and the host's thread, and a sleep and its wake-up cost several
// times that.
class TAdaptiveMutex {
public:
    TAdaptiveMutex() = default;
    ~TAdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    TAdaptiveMutex(const TAdaptiveMutex&) = delete;
    TAdaptiveMutex& operator=(const TAdaptiveMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

// Fairness among clients: a client's requests (not the host's, not the hub's own with flag 1) run at most
// kMaxRunningPerClient at a time, the others wait in the client's own line while free workers serve other
// clients; a client with kMaxClientRequests requests queued or running loses its further ones and is
// reported through ClientRequestLimitReached, once. The bytes of those requests are capped per client and in
// total too (kMaxQueuedRequestBytesPerClient, kMaxQueuedRequestBytes): a client that already has requests
// queued or running loses a request that would pass either, and so does any client a request longer than
// kMaxRequestBytesPastTheTotal that would pass the total; reported through ClientRequestBytesLimitReached,
// once. Past the total, a client of the address whose clients hold the most bytes (the one of it holding the
// most) is closed first, its waiting requests dropped, unless that is the request's own address: one address
// cannot push another's requests out. A parsed request holds several times its text: once parsed, what it
// holds counts instead, and a request whose parse passes either cap does not run and is reported the same
// way. While a barrier request of the hub is queued or running for a client, the client's requests that come
// after it wait in its line too.
//
// The workers are shared by client, as the caps count them: an address, or a user once logged in, however
// many connections it opens. The requests that leave their connections' lines wait in a fair queue by client
// (TFairQueue), charged what they cost (their bytes when taken, the time they took once run); the pool holds
// no more of them at a time than it has workers, each pool item taking the next one in fair order. A client's
// request so waits behind at most a turn of each other client, not behind every connection.
//
// A request may be set aside while it waits, and go on later on any worker: for a processor slot (the
// requests that go to processors run on all workers but one, so that logins and the hub's own queries
// always find one free) or for the end of a sleep. It keeps its place in its client's line meanwhile. A
// worker that gives a slot back while requests wait for one goes on with the oldest of them itself, so
// that a request waits for a slot without a second trip through the pool.
//
// A client's request should stop once the client has gone or the hub is stopping: the processors ask
// RequestStopCheck before each command, and a request that has not reached them yet never does.
class THubCPBase {
public:
    static constexpr size_t kMaxClientRequests = 256;
    static constexpr size_t kMaxRunningPerClient = 2;

    THubCPBase();
    virtual ~THubCPBase();
    THubCPBase(const THubCPBase&) = delete;
    THubCPBase& operator=(const THubCPBase&) = delete;

    // The request id; an empty text queues nothing and gives 0.
    virtual uint32_t AddRequest(TClientID clientID, std::string_view text, uint32_t flags);
    // A command id of 0 is replaced by the next request number.
    virtual uint32_t AddRequestWithID(TClientID clientID, std::string_view text, uint32_t commandID,
                                      uint32_t flags);
    // As AddRequest, for a request of the hub's own that the client's later requests must not overtake:
    // those queued from now on start only once it has finished, however it ends.
    uint32_t AddBarrierRequest(TClientID clientID, std::string_view text, uint32_t flags);
    // As AddRequest, for a request of the hub's own that must come after everything the client sent (the
    // news that it has gone): it starts once none of the client's requests is queued or running.
    uint32_t AddFinalRequest(TClientID clientID, std::string_view text, uint32_t flags);
    // The most workers the pool may run; 0 is taken as 1.
    virtual void SetThreads(uint8_t count);
    // The workers that exist now.
    virtual uint8_t GetThreads() const;
    // Runs on a worker; the item is the worker's alone for the call.
    virtual void ProcessRequest(TCommandItem& item);
    virtual void QueueRequest(std::shared_ptr<TCommandItem> item);
    // Requests queued and not yet running, in the pool and in the clients' lines.
    size_t GetQueuedRequestCount() const;
    // The client's requests queued or running.
    size_t GetClientRequestCount(TClientID clientID) const;
    // The bytes of the clients' requests queued or running: one client's, and all clients' together.
    size_t GetClientRequestBytes(TClientID clientID) const;
    size_t GetQueuedRequestBytes() const { return queuedRequestBytes_; }
    // The client has gone: its waiting requests are dropped, and those under way stop at their next
    // command (a sleeping one goes on at once, to its stop). Its final requests still run.
    void DropClientRequests(TClientID clientID);
    // Every client request under way stops at its next command and none reaches a processor from now on;
    // true once none holds a processor slot, false when the time passed first.
    bool StopClientRequests(std::chrono::milliseconds wait);
    // Whether the client (the address or user of the connection) has its share of requests waiting for a
    // worker: as many as there are workers. The server reads no more of such a connection until that drains.
    bool ClientShareWaiting(TClientID clientID);
    // Whether the server should read no more of the connection for now: its client has its share waiting
    // and the connection has requests of its own queued or running. When true, the client id is handed to
    // ShareDrained once fewer than the share wait, or once the connection's own requests have all ended,
    // whichever comes first (the other may tell it again).
    bool WatchClientShare(TClientID clientID);
    // The client's address or user may have changed (its record's own properties did): its requests are
    // shared under its new name from the next on.
    void ClientKeyChanged(TClientID clientID);
    // The host is stopping (told at its signal, before the TERMINATE that saves reaches a worker): as
    // StopClientRequests, without waiting. From now on a client's departure changes no game.
    void SetStopping() { stopping_.store(true, std::memory_order_release); }
    // Whether SetStopping or StopClientRequests has been called: the hub is stopping.
    bool IsStopping() const { return stopping_.load(std::memory_order_acquire); }
    // The stop check handed to processors: whether the request the current worker runs should stop.
    static int32_t RequestStopCheck(int32_t requestID);
    // kMaxQueuedRequestBytes unless set otherwise (a test fills a smaller total in reasonable time).
    void SetMaxQueuedRequestBytes(size_t value) { maxQueuedRequestBytes_ = value; }
    // Ends the pool and joins every worker. Whoever destroys the hub calls it first: workers run the
    // subclasses' operations to the end of their current request, and a destructor that has begun already
    // changes what those calls reach. The destructors call it too, for owners that did not.
    void ShutdownPool();

protected:
    // A client's request counted in its line; its end lets the line go on.
    struct TLineShare {
        TClientID ClientID = 0;
        size_t Bytes = 0;
        // The client the workers are shared by, and what it was charged in advance that the time the
        // request takes has not yet used up.
        std::shared_ptr<const std::string> Client;
        uint64_t Prepaid = 0;
    };
    // A request on its way through the workers.
    struct TRun {
        std::shared_ptr<TCommandItem> Item;
        // What the end of the request lets go on: a barrier's end, or the client's line. The line's share
        // is kept as data, which costs nothing to make for every request.
        std::function<void()> Release;
        std::optional<TLineShare> Line;
        // What a run that was set aside does when it goes on, holding a processor slot.
        std::function<void(const std::shared_ptr<TRun>&)> Proceed;
        // A client's request: its line's flag that the client has gone, and the hub's stop. None for the
        // host's and the hub's own requests, which always run to their end.
        std::shared_ptr<const std::atomic<bool>> Gone;
        const std::atomic<bool>* Stopping = nullptr;

        bool StopWanted() const {
            return Gone &&
                   (Gone->load(std::memory_order_relaxed) || Stopping->load(std::memory_order_relaxed));
        }
    };
    // The run of the request the current worker is running; none off the pool.
    static std::shared_ptr<TRun> CurrentRun();
    // Whether the item is the current worker's request and should stop: its client has gone or the hub is
    // stopping.
    static bool StopWantedFor(const TCommandItem& item);
    // True when the run may go to the processors now; otherwise it waits, set aside, and its Proceed runs
    // on a worker once a slot is its. Every slot taken is given back with ReleaseProcessorSlot.
    bool TakeProcessorSlot(const std::shared_ptr<TRun>& run);
    // A processor slot when one is free and no run waits for one, without setting anything aside.
    bool TryTakeProcessorSlot();
    // Whether barrier requests of the client are queued or running (WaitForBarriers would set a run aside).
    bool LineHeld(TClientID clientID) const;
    void ReleaseProcessorSlot();
    // Sets the run aside for the time; then it takes a processor slot and its Proceed runs.
    void ResumeAfter(const std::shared_ptr<TRun>& run, std::chrono::milliseconds wait);
    // True when the client's barrier requests are not all done: the run is set aside until they are, then
    // it takes a processor slot and its Proceed runs. A request that started a processor goes on to it
    // only once the processor's start line has run.
    bool WaitForBarriers(const std::shared_ptr<TRun>& run);
    // Whether the step the current worker runs has set its run aside.
    static bool RunSetAside();
    // Sets the current worker's run aside: whoever keeps it hands it to GoOnAfterAside later.
    static void SetRunAside();
    // A run set aside goes on: it takes a processor slot on a worker, then its Proceed runs.
    void GoOnAfterAside(std::shared_ptr<TRun> run) { Resume(std::move(run), false); }
    // The end of a request's phases: processed, then PostProcess.
    void FinishRequest(TCommandItem& item);
    // Once the current worker's client request is parsed: counts what the parse holds beyond its text in its
    // client's line; false when that passes a cap of bytes, reported as ClientRequestBytesLimitReached, and
    // the request is not to run.
    bool CountParsedRequest(const TCommandItem& item);
    // Runs a request of the hub's own at once on the calling thread, numbered as AddRequest numbers it. Only
    // for one the hub answers alone: a request that would go to processors or sleep must be queued.
    uint32_t RunRequestNow(TClientID clientID, std::string_view text, uint32_t flags);

    virtual void ExecuteCommands(TCommandItem& item);
    virtual void PreProcess(TCommandItem& item);
    virtual void PostProcess(TCommandItem& item);
    // The client has kMaxClientRequests requests queued or running; the request in hand was dropped.
    // Called on the thread that queued it, without the hub lock.
    virtual void ClientRequestLimitReached(TClientID clientID);
    // As above, for a request that would pass the cap of bytes named; called the same way.
    virtual void ClientRequestBytesLimitReached(TClientID clientID, std::string_view limit, size_t bytes);
    // The remote address of a client, by which the total of request bytes is shed; empty here. Called
    // without the hub lock.
    virtual std::string ClientAddress(TClientID clientID) const;
    // The name the workers are shared by: the address, or the user once logged in; a connection without an
    // address is a client of its own. Called without the hub lock, again after ClientKeyChanged.
    virtual std::string ClientKey(TClientID clientID) const;
    // A connection WatchClientShare answered true for may be read again: its client's share has room. On a
    // worker, without any lock of the hub; nothing here.
    virtual void ShareDrained(TClientID clientID);

    TQPThreadPool& Pool() { return pool_; }

    // The hub lock: re-entrant; taken first whenever a client record's lock is taken too. Never held
    // across a call into a processor or the host.
    mutable std::recursive_mutex lock_;

private:
    struct TClientLine {
        std::deque<std::shared_ptr<TCommandItem>> Waiting;
        size_t Running = 0;
        size_t Barriers = 0;  // barrier requests queued or running; the line is held while there are any
        size_t Bytes = 0;     // of the requests waiting and running
        bool Watched = false; // WatchClientShare held its connection: told when the line empties
        bool LimitReported = false;
        std::vector<std::shared_ptr<TCommandItem>> Final; // final requests waiting for the line to empty
        std::vector<std::shared_ptr<TRun>> Held; // running requests set aside until the barriers are done
        std::shared_ptr<std::atomic<bool>> Gone = std::make_shared<std::atomic<bool>>(false);
        // The client's name for the fair queue, none once it may have changed; the version counts the
        // changes, so that a name worked out meanwhile is not kept.
        std::shared_ptr<const std::string> Key;
        uint64_t KeyVersion = 0;

        bool IsEmpty() const { return Running == 0 && Waiting.empty() && Barriers == 0; }
    };

    // A new item numbered as AddRequestWithID says; none for an empty text.
    std::shared_ptr<TCommandItem> NewItem(TClientID clientID, std::string_view text, uint32_t commandID,
                                          uint32_t flags);
    // A client's request into its line, or refused at a cap; past the total, when `mayShed`, room is made
    // from the client of another address holding the most first.
    void QueueClientRequest(std::shared_ptr<TCommandItem> item, bool mayShed);
    // Past the total: closes the client holding the most of the address whose clients hold the most, when
    // that is not the address of `clientID`; whether it did.
    bool ShedBiggestAddress(TClientID clientID);
    // Hands a client's request to the fair queue; its end lets the client's next waiting request in. Without
    // a key the client's is looked up.
    void RunLimited(std::shared_ptr<TCommandItem> item, std::shared_ptr<const std::atomic<bool>> gone,
                    std::shared_ptr<const std::string> key);
    // The client's name for the fair queue, worked out again when it may have changed.
    std::shared_ptr<const std::string> LineKey(TClientID clientID);
    void LimitedRequestDone(TClientID clientID, size_t bytes);
    // The end of a barrier request: with the last one gone, the client's waiting requests start.
    void BarrierDone(TClientID clientID);
    // Under the shard's lock: the final requests of a line that has emptied, taken from it.
    static std::vector<std::shared_ptr<TCommandItem>> TakeFinal(TClientLine& line);
    // Hands requests of the hub's own to the pool, outside every line.
    void RunTrusted(std::vector<std::shared_ptr<TCommandItem>> items);
    // Queues the request's first step, ProcessRequest; release lets its client's line go on afterwards.
    void QueueRun(std::shared_ptr<TCommandItem> item, std::function<void()> release,
                  bool runAtShutdown = false, std::shared_ptr<const std::atomic<bool>> gone = nullptr,
                  std::optional<TLineShare> line = std::nullopt);
    // A pool item: the step of the run, then, one after the other, the runs whose processor slots this
    // worker was handed while it ran the one before.
    void RunOnWorker(std::shared_ptr<TRun> run, std::function<void()> step);
    // Runs a step of the run on this worker; the run's Release follows unless the step set it aside.
    void RunStep(const std::shared_ptr<TRun>& run, const std::function<void()>& step);
    // Queues the next step of a run that was set aside: its Proceed, once it holds a slot.
    void Resume(std::shared_ptr<TRun> run, bool slotHeld);
    void SleepLoop();
    size_t ProcessorSlots() const;
    // A slot when one is free and no run waits for one.
    bool TakeFreeSlot();

    // Each request changes the slots and its shard's line, and reads stopping_ many times; the host's thread
    // counts the requests it queues. Each of these on a cache line of its own, a change by one thread does
    // not make the others fetch what they only read, or what only they change.
    static constexpr size_t kCacheLine = 64;
    // Processor slots: the slots taken in the low half of one word and the runs waiting for one in the high
    // half, so that a request that finds a slot free, or gives one back while none waits, needs no lock; the
    // waiting runs, oldest first, and their count change together under slotLock_.
    alignas(kCacheLine) std::atomic<uint64_t> slots_{0};
    static constexpr uint64_t kSlotWaiter = uint64_t{1} << 32;
    static size_t TakenOf(uint64_t slots) { return static_cast<size_t>(slots & (kSlotWaiter - 1)); }
    static size_t WaitingOf(uint64_t slots) { return static_cast<size_t>(slots >> 32); }
    std::mutex slotLock_;
    std::condition_variable slotsFree_; // told when the last slot is given back while stopping
    std::deque<std::shared_ptr<TRun>> slotWaiters_;
    alignas(kCacheLine) std::atomic<bool> stopping_{false};
    std::atomic<bool> poolEnding_{false};
    // The lines that barrier requests hold, changed with their counts under the shards' locks: while there
    // are none, a request finds its line free without its shard's lock.
    std::atomic<size_t> heldLines_{0};
    // Runs that sleep, by the time they go on; served by one thread, started with the first.
    std::mutex sleepLock_;
    std::condition_variable sleepChanged_;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<TRun>> sleeping_;
    bool sleepStopped_ = false;
    std::thread sleepThread_;

    // Client requests waiting for a worker, and the pool items that take them (queued or running): never
    // more of those than workers, so that what else reaches the pool waits behind that many at most.
    struct TFairWork {
        std::shared_ptr<TCommandItem> Item;
        std::shared_ptr<const std::atomic<bool>> Gone;
        TLineShare Line;
    };
    mutable TAdaptiveMutex fairLock_;
    TFairQueue<TFairWork> fair_;
    std::atomic<size_t> fairSize_{0}; // fair_.Size(), changed with it: read without the lock
    // The connections WatchClientShare answered true for, by client, oldest first: told once the client's
    // waiting requests fall below its share.
    std::map<std::string, std::vector<TClientID>, std::less<>> shareWatchers_;
    // Under fairLock_: the next client request in fair order; the connections to tell that its client's
    // share has room go to `drained`.
    template <class F>
    std::optional<TFairWork> PopFair(F&& costOf, std::vector<TClientID>& drained);
    void TellDrained(std::vector<TClientID>& drained);
    size_t fairTurns_ = 0;
    // Changed under fairLock_, except at the start of a turn that carries its request, which takes no lock.
    std::atomic<size_t> fairTurnsQueued_{0};
    std::atomic<size_t> fairCarried_{0}; // of those, the turns that carry a request taken as it came
    void QueueFairTurn(std::optional<TFairWork> carried);
    // A pool item that runs the client request it carries, if any, then takes the next ones in fair order.
    void RunFairTurn(std::optional<TFairWork> carried);

    TQPThreadPool pool_;
    alignas(kCacheLine) std::atomic<uint32_t> requestCounter_{0};
    std::atomic<size_t> maxQueuedRequestBytes_;
    // Changed under the lock of the shard whose line changes.
    alignas(kCacheLine) std::atomic<size_t> queuedRequestBytes_{0};
    // The lines in shards by client id, each under its own lock (taken alone, never with the hub lock): the
    // host's thread and the workers meet only when they serve clients of one shard.
    struct alignas(kCacheLine) TLineShard {
        mutable std::mutex Lock;
        std::unordered_map<TClientID, TClientLine> Lines;
    };
    static constexpr size_t kLineShards = 16; // the hash below gives 4 bits
    // The server numbers its clients 2, 4, 6 ...: a multiplicative hash spreads them over every shard.
    static size_t ShardIndex(TClientID clientID) {
        return static_cast<uint32_t>(clientID * 2654435769u) >> 28;
    }
    TLineShard& ShardOf(TClientID clientID) { return shards_[ShardIndex(clientID)]; }
    const TLineShard& ShardOf(TClientID clientID) const { return shards_[ShardIndex(clientID)]; }
    std::array<TLineShard, kLineShards> shards_;
};

} // namespace tolvane
