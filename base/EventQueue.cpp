#include "base/EventQueue.h"

#include "base/Error.h"

#include <exception>
#include <iterator>

namespace tolvane {

struct TEventQueue::TWaiter {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    std::exception_ptr Failure;

    void Finish(std::exception_ptr failure) {
        std::lock_guard lock(Mutex);
        Done = true;
        Failure = std::move(failure);
        Finished.notify_all();
    }
};

TEventQueue::TEventQueue() : mainThread_(std::this_thread::get_id()) {}

TEventQueue::~TEventQueue() {
    std::lock_guard postLock(postMutex_);
    std::lock_guard lock(mutex_);
    for (TItem& item : queue_) {
        if (!item.Waiter) continue;
        // Made before Finish, so that nothing of it is left on this thread once the caller runs on.
        auto failure = std::make_exception_ptr(Error("The main thread no longer runs queued calls"));
        item.Waiter->Finish(std::move(failure));
    }
    queue_.clear();
}

bool TEventQueue::IsMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

void TEventQueue::SetOnEventPosted(std::function<void()> fn) {
    std::lock_guard postLock(postMutex_);
    onEventPosted_ = std::move(fn);
}

void TEventQueue::Enqueue(TItem item) {
    // The main thread may run the item, release a waiting caller and destroy the queue before the
    // listener has been told: the destructor waits for this lock.
    std::lock_guard postLock(postMutex_);
    {
        std::lock_guard lock(mutex_);
        item.Sequence = nextSequence_++;
        queue_.push_back(std::move(item));
        available_.notify_all();
    }
    if (onEventPosted_) onEventPosted_();
}

void TEventQueue::Post(TEvent event) {
    if (event) Enqueue({std::move(event), nullptr});
}

void TEventQueue::InvokeAndWait(const TEvent& fn) {
    if (!fn) return;
    if (IsMainThread()) {
        fn();
        return;
    }
    auto waiter = std::make_shared<TWaiter>();
    Enqueue({fn, waiter});
    std::exception_ptr failure;
    {
        std::unique_lock lock(waiter->Mutex);
        waiter->Finished.wait(lock, [&] { return waiter->Done; });
        // Taken out, so that only this thread holds the exception from now on.
        failure = std::move(waiter->Failure);
    }
    if (failure) std::rethrow_exception(std::move(failure));
}

void TEventQueue::RunItem(TItem& item) {
    if (!item.Waiter) {
        item.Run();
        return;
    }
    std::exception_ptr failure;
    try {
        item.Run();
    } catch (...) {
        failure = std::current_exception();
    }
    item.Waiter->Finish(std::move(failure));
}

// Items are taken from the shared queue one at a time, never as a private batch: an event that pumps
// the queue itself (a JoinPumping inside an event) must still find the items queued after it, or a
// worker waiting in InvokeAndWait for one of them is never released.
size_t TEventQueue::RunQueued(uint64_t lastSequence) {
    size_t count = 0;
    for (;;) {
        TItem item;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || queue_.front().Sequence > lastSequence) break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        RunItem(item);
        ++count;
    }
    return count;
}

size_t TEventQueue::ProcessEvents(std::chrono::milliseconds timeout) {
    if (!IsMainThread()) throw Error("Queued events run only on the main thread");
    uint64_t lastSequence = 0;
    {
        std::unique_lock lock(mutex_);
        if (timeout.count() > 0) available_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
        lastSequence = nextSequence_ - 1;
    }
    return RunQueued(lastSequence);
}

void TEventQueue::JoinPumping(std::thread& thread) {
    if (!thread.joinable()) return;
    if (!IsMainThread() || thread.get_id() == std::this_thread::get_id()) {
        thread.join();
        return;
    }
    // std::thread cannot tell when it ends, so a helper joins it and wakes the pump.
    bool joined = false;
    std::thread joiner([&] {
        thread.join();
        std::lock_guard lock(mutex_);
        joined = true;
        available_.notify_all();
    });
    std::exception_ptr failure;
    for (;;) {
        uint64_t lastSequence = 0;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [&] { return joined || !queue_.empty(); });
            if (joined) break;
            lastSequence = nextSequence_ - 1;
        }
        try {
            RunQueued(lastSequence);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    joiner.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace tolvane
