#pragma once
// A first-in-first-out work queue served by threads that are started on demand, up to a maximum.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

enum TQPTaskStatus : int32_t { tsQueued = 0, tsDone = 1, tsRunning = 2 };

// The handle of one queued call, with which a caller can wait for it.
class TQPTask {
public:
    void WaitFor();
    // True when the task completed within the time; -1 waits without limit.
    bool WaitForTimeout(int32_t milliseconds);
    int32_t GetStatus() const;
    void SetStatus(int32_t status);
    void Complete();

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    int32_t status_ = tsQueued;
    bool completed_ = false;
};
using IQPTask = std::shared_ptr<TQPTask>;

using TQPMethod = std::function<void()>;

// One queued call and the task it completes.
class TQPWork {
public:
    TQPWork(TQPMethod method, IQPTask task, bool runAtShutdown = false);
    // Runs the call; the task is completed also when the call throws (the exception goes on).
    void Run();
    bool RunsAtShutdown() const { return runAtShutdown_; }

private:
    TQPMethod method_;
    IQPTask task_;
    bool runAtShutdown_;
};

class TQPThread;

// The waiting work. A thread is woken only when one sleeps and more work waits than the threads that are
// awake in Pop will take; the one that slept last is woken first, so the fewest threads do the work. One
// wake-up is under way at a time: the thread it reaches wakes the next when work is still left over, so
// that a burst of work costs the thread that queues it one wake-up, not one per item.
class TQPWorkEngine {
public:
    struct TState {
        size_t Pending = 0; // waiting work
        size_t Idle = 0;    // threads waiting in Pop
    };
    // The state right after the work was added, taken under the same lock. The caller keeps the threads
    // alive during the call (the pool holds its own lock around it), since the wake-up leaves after the
    // engine's lock.
    TState Add(std::unique_ptr<TQPWork> work);
    // Blocks until work is there; none once the thread was told to stop, and once the engine is terminated
    // none but the work still waiting that is to run at shutdown.
    std::unique_ptr<TQPWork> Pop(TQPThread& thread);
    // Every later Pop returns at once; work still waiting is dropped with the engine, except the work that is
    // to run at shutdown.
    void Terminate();
    bool IsTerminated() const;
    void RequestStop(TQPThread& thread);
    size_t Count() const;
    size_t IdleCount() const;
    // True once at least `count` threads wait in Pop.
    bool WaitForIdle(size_t count, std::chrono::milliseconds timeout) const;

private:
    bool Ready(const TQPThread& thread) const; // under mutex_
    // Under mutex_: takes the thread that slept last off the sleepers when more work waits than the awake
    // threads will take and no other wake-up is under way; the caller notifies it.
    TQPThread* TakeSleeperForWork();
    static void Wake(TQPThread* thread);
    // Waits briefly, without the lock, for work to come; true when something changed.
    bool SpinForChange(uint64_t seen);

    mutable std::mutex mutex_;
    mutable std::condition_variable idleChanged_;
    std::deque<std::unique_ptr<TQPWork>> work_;
    // work_.size(), changed with it: read without the lock by a worker after each of its fair turn's
    // requests.
    std::atomic<size_t> count_{0};
    bool terminated_ = false;
    size_t idle_ = 0;                  // threads inside Pop
    size_t awake_ = 0;                 // threads inside Pop that are not asleep: each looks at the work first
    size_t spinners_ = 0;              // threads waiting briefly for work before they sleep
    std::vector<TQPThread*> sleepers_; // the one that slept last at the end
    size_t wakingForWork_ = 0;         // threads taken off the sleepers for work that have not yet looked
    std::atomic<uint64_t> changes_{0}; // counts what a spinning thread waits for: work, a stop
    mutable size_t idleWaiters_ = 0;
};

// One thread of a pool. Execute is the thread body; a subclass wraps its own set-up and clean-up around
// the base body.
class TQPThread {
public:
    explicit TQPThread(TQPWorkEngine& engine);
    virtual ~TQPThread();
    TQPThread(const TQPThread&) = delete;
    TQPThread& operator=(const TQPThread&) = delete;

    // Starts the thread; called once the object is complete, so that Execute dispatches to the subclass.
    void Start();
    void Join();
    bool IsCurrentThread() const;
    bool IsFinished() const { return finished_.load(); }
    bool IsBusy() const { return busy_.load(); }

    // Called on the thread as its last action.
    std::function<void()> OnEnd;

protected:
    virtual void Execute();
    TQPWorkEngine& Engine() { return engine_; }

private:
    friend class TQPWorkEngine;
    friend class TQPThreadPool;
    void Main();

    TQPWorkEngine& engine_;
    std::atomic<size_t>* busyCounter_ = nullptr;
    bool stopRequested_ = false; // guarded by the engine's lock
    bool woken_ = false;         // guarded by the engine's lock: taken off the sleepers
    bool wokenForWork_ = false;  // guarded by the engine's lock: by TakeSleeperForWork
    std::condition_variable wake_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

using TQPThreadFactory = std::function<std::unique_ptr<TQPThread>(TQPWorkEngine&)>;

class TQPThreadPool {
public:
    TQPThreadPool();
    ~TQPThreadPool();
    TQPThreadPool(const TQPThreadPool&) = delete;
    TQPThreadPool& operator=(const TQPThreadPool&) = delete;

    // Work queued to run at shutdown is still run when Shutdown comes before a thread has taken it.
    void QueueWork(TQPMethod method, IQPTask task, bool runAtShutdown = false);
    // Below 1 is stored as 1; takes effect as work is queued, one thread at a time.
    void SetMaxThreads(int32_t count);
    int32_t GetMaxThreads() const;
    // How new threads are made; plain TQPThread objects unless set.
    void SetThreadClass(TQPThreadFactory factory);
    // Handed to each new thread as its OnEnd.
    void SetThreadEndNotification(std::function<void()> notification);

    size_t GetPendingCount() const;
    size_t GetThreadCount() const;
    size_t GetIdleCount() const;
    size_t GetBusyCount() const;
    bool WaitForIdleThreads(size_t count, std::chrono::milliseconds timeout) const;

    // Stops the queue and joins every thread, also those retired by a lower maximum. Work still queued is
    // dropped, except the work queued to run at shutdown. Idempotent.
    void Shutdown();

private:
    void AdjustThreads(const TQPWorkEngine::TState& state); // under mutex_
    void ReapRetired();                                     // under mutex_

    mutable std::mutex mutex_;
    std::function<void()> threadEnd_;
    // Read without the pool's lock: every request asks for it, and the lock is the busiest of the hub.
    std::atomic<int32_t> maxThreads_;
    TQPThreadFactory factory_;
    std::atomic<size_t> busy_{0};
    TQPWorkEngine engine_;
    std::vector<std::unique_ptr<TQPThread>> threads_;
    std::vector<std::unique_ptr<TQPThread>> retired_; // told to stop, not yet joined
    bool shutDown_ = false;
};

// Queues the call on the pool and gives back its task.
IQPTask QueueTask(TQPMethod method, TQPThreadPool& pool);

} // namespace tolvane
