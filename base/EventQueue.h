#pragma once
// Calls queued to one thread, the main thread, which runs them when it processes its events.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane {

class TEventQueue {
public:
    using TEvent = std::function<void()>;

    // The thread that constructs the queue is its main thread.
    TEventQueue();
    // Calls still waiting in InvokeAndWait are released with an error; queued events are dropped.
    ~TEventQueue();
    TEventQueue(const TEventQueue&) = delete;
    TEventQueue& operator=(const TEventQueue&) = delete;

    bool IsMainThread() const;

    // Queues the event, also when called on the main thread; events run in the order they were posted.
    void Post(TEvent event);

    // Runs fn on the main thread and waits until it has run, passing on its exception. On the main thread
    // fn runs at once.
    void InvokeAndWait(const TEvent& fn);

    // Main thread only. Waits at most `timeout` for an event, then runs the events queued at that moment
    // (not those they post in turn) and returns how many ran. An exception of an event propagates; the
    // events after it stay queued.
    size_t ProcessEvents(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // Joins the thread; on the main thread it keeps running events meanwhile, so a thread that waits in
    // InvokeAndWait can finish. The first exception of an event run here is rethrown after the join.
    void JoinPumping(std::thread& thread);

    // fn is called after each Post, on the posting thread, so that another event loop can schedule
    // ProcessEvents (the desktop client's does). Setting it, empty included, waits until no call of the
    // one before is running, so its owner may be destroyed right after clearing it.
    void SetOnEventPosted(std::function<void()> fn);

private:
    struct TWaiter;
    struct TItem {
        TEvent Run;
        std::shared_ptr<TWaiter> Waiter; // set for InvokeAndWait
        uint64_t Sequence = 0;
    };

    void Enqueue(TItem item);
    static void RunItem(TItem& item);
    // Runs the queued items up to the given sequence number; an exception leaves the rest queued.
    size_t RunQueued(uint64_t lastSequence);

    const std::thread::id mainThread_;
    // Held while an item is queued and the listener told: taken last by the destructor and by
    // SetOnEventPosted, so that neither the queue nor the listener goes while a poster still uses it.
    std::mutex postMutex_;
    std::function<void()> onEventPosted_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<TItem> queue_;
    uint64_t nextSequence_ = 1;
};

} // namespace tolvane
