/*
 * Exercises a queue that lets other threads hand work to the main thread, which here is the thread
 * that creates the queue. Post only queues, ProcessEvents runs what is queued, InvokeAndWait
 * blocks a worker until its call has run, and JoinPumping keeps running events while it waits for
 * a thread to end. Where timing matters, a listener or a condition variable brings the threads to
 * a known point first, so the tests rarely depend on sleeping.
 */
#include "base/EventQueue.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Long enough never to expire on a working queue; it only bounds a broken test.
constexpr auto kBound = 10s;

// Even on the main thread Post does not run the event at once: order stays empty until
// ProcessEvents is called.
TEST(EventQueue, PostIsQueuedAndFifoAlsoOnTheMainThread) {
    TEventQueue queue;
    EXPECT_TRUE(queue.IsMainThread());
    std::vector<int> order;
    for (int i = 1; i <= 3; ++i)
        queue.Post([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.ProcessEvents(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A round takes just the events queued when it begins. An event that posts itself again would
// otherwise keep ProcessEvents from ever returning.
TEST(EventQueue, EventsPostedByEventsRunInTheNextRound) {
    TEventQueue queue;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        queue.Post(again);
    };
    queue.Post(again);
    EXPECT_EQ(queue.ProcessEvents(), 1u);
    EXPECT_EQ(queue.ProcessEvents(), 1u);
    EXPECT_EQ(runs, 2);
}

TEST(EventQueue, KeepsTheOrderOfEachPostingThread) {
    TEventQueue queue;
    constexpr int kThreads = 4, kEach = 500;
    // One list per posting thread. The lists need no lock, because the events that fill them run
    // on the main thread, inside ProcessEvents.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                queue.Post([&, t, i] { seen[static_cast<size_t>(t)].push_back(i); });
        });
    // Joining first means that all 4 * 500 events are queued, so a single round must run exactly
    // 2000.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(queue.ProcessEvents(), static_cast<size_t>(kThreads * kEach));
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(list[static_cast<size_t>(i)], i);
    }
}

TEST(EventQueue, ProcessEventsWaitsForTheFirstEvent) {
    TEventQueue queue;
    bool ran = false;
    std::thread worker([&] { queue.Post([&] { ran = true; }); });
    size_t count = 0;
    // Repeats the wait if a call comes back without having run anything, but gives up after kBound
    // so that a broken queue fails the test instead of hanging it.
    for (auto start = std::chrono::steady_clock::now();
         count == 0 && std::chrono::steady_clock::now() - start < kBound;)
        count = queue.ProcessEvents(kBound);
    worker.join();
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.ProcessEvents(), 0u); // nothing queued: returns at once
}

TEST(EventQueue, InvokeAndWaitRunsOnTheMainThread) {
    TEventQueue queue;
    std::atomic<bool> onMain{false};
    // A plain int is enough: the main thread writes it before InvokeAndWait returns, and the
    // worker reads it after.
    int value = 0;
    std::thread worker([&] {
        EXPECT_FALSE(queue.IsMainThread());
        queue.InvokeAndWait([&] {
            onMain = queue.IsMainThread();
            value = 42;
        });
        EXPECT_EQ(value, 42); // the call has run when InvokeAndWait returns
    });
    // A plain join would deadlock here, with the main thread waiting for the worker and the worker
    // waiting for the main thread to run its call.
    queue.JoinPumping(worker);
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(onMain);
}

// The exception surfaces in the worker that made the call and not in the main thread's pump, so
// JoinPumping returns normally.
TEST(EventQueue, InvokeAndWaitPassesTheExceptionOn) {
    TEventQueue queue;
    std::string caught;
    std::thread worker([&] {
        try {
            queue.InvokeAndWait([] { throw Error("Invalid tile"); });
        } catch (const Error& e) {
            caught = e.what();
        }
    });
    queue.JoinPumping(worker);
    EXPECT_EQ(caught, "Invalid tile");
}

TEST(EventQueue, InvokeAndWaitOnTheMainThreadRunsAtOnce) {
    TEventQueue queue;
    std::vector<int> order;
    queue.Post([&] { order.push_back(1); });
    // The call overtakes the event already queued. Waiting for its turn would block the one thread
    // that could run it.
    queue.InvokeAndWait([&] { order.push_back(2); });
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_THROW(queue.InvokeAndWait([] { throw std::runtime_error("x"); }), std::runtime_error);
    queue.ProcessEvents();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// The workers share one queue, so pumping for the first also runs calls of the others, and later
// joins must cope with workers that have already ended.
TEST(EventQueue, JoinPumpingServesManyCallsOfSeveralWorkers) {
    TEventQueue queue;
    int total = 0; // touched only on the main thread
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                queue.InvokeAndWait([&] { ++total; });
        });
    for (auto& worker : workers)
        queue.JoinPumping(worker);
    EXPECT_EQ(total, 300);
}

// The worker's call is queued behind the event that joins it: the join's pump must still find it.
TEST(EventQueue, EventThatJoinsAWorkerRunsTheWorkersLaterCall) {
    TEventQueue queue;
    std::mutex mutex;
    std::condition_variable posted;
    int postCount = 0;
    // The listener runs on whichever thread posts, here both the main thread and the worker, so
    // the count needs the mutex.
    queue.SetOnEventPosted([&] {
        std::lock_guard lock(mutex);
        ++postCount;
        posted.notify_all();
    });
    std::thread worker;
    bool ran = false;
    // The event holds worker by reference, since the thread is started only on the next line and
    // must be there before the event runs.
    queue.Post([&] { queue.JoinPumping(worker); });
    worker = std::thread([&] { queue.InvokeAndWait([&] { ran = true; }); });
    {
        // Two posts mean that both the joining event and the worker's call are queued, so the
        // round below starts with the call behind the join.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(posted.wait_for(lock, 10s, [&] { return postCount == 2; }));
    }
    queue.ProcessEvents();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.joinable());
}

TEST(EventQueue, JoinPumpingRethrowsAfterTheJoin) {
    TEventQueue queue;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // This failure must be held back until the worker has ended. If it left JoinPumping at
        // once, the worker would wait for its next call unserved, and destroying the still
        // joinable thread would end the program.
        queue.Post([] { throw Error("posted failure"); });
        queue.InvokeAndWait([] {}); // still served after the failed event
        finished = true;
    });
    EXPECT_THROW(queue.JoinPumping(worker), Error);
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(finished);
}

TEST(EventQueue, FailingEventLeavesTheRestQueued) {
    TEventQueue queue;
    std::vector<int> order;
    queue.Post([&] { order.push_back(1); });
    queue.Post([] { throw Error("boom"); });
    queue.Post([&] { order.push_back(3); });
    EXPECT_THROW(queue.ProcessEvents(), Error);
    EXPECT_EQ(order, std::vector<int>{1});
    // The failed event has left the queue and is not tried again: of the three, just the last
    // remains.
    EXPECT_EQ(queue.ProcessEvents(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// The exception is caught inside the worker, because one leaving a thread's function would
// terminate the program.
TEST(EventQueue, ProcessEventsBelongsToTheMainThread) {
    TEventQueue queue;
    bool threw = false;
    std::thread worker([&] {
        try {
            queue.ProcessEvents();
        } catch (const Error&) {
            threw = true;
        }
    });
    worker.join();
    EXPECT_TRUE(threw);
}

TEST(EventQueue, PostTellsTheListener) {
    TEventQueue queue;
    int told = 0;
    queue.SetOnEventPosted([&] { ++told; });
    queue.Post([] {});
    queue.Post([] {});
    // Both calls are counted although no event has run: the listener is told when an event is
    // posted, not when it is processed.
    EXPECT_EQ(told, 2);
}

// The desktop client's listener belongs to an object that clears it and is destroyed while the
// connection thread may be posting: clearing waits until the call under way has returned.
TEST(EventQueue, ClearingTheListenerWaitsForACallUnderWay) {
    TEventQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    bool inCall = false;
    bool released = false;
    queue.SetOnEventPosted([&] {
        std::unique_lock lock(mutex);
        inCall = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the main thread can see inCall and later set released
        // while this call is still under way.
        changed.wait_for(lock, kBound, [&] { return released; });
        inCall = false;
    });
    std::thread poster([&] { queue.Post([] {}); });
    {
        std::unique_lock lock(mutex);
        // The clearing thread starts only once the listener is known to be running; otherwise it
        // could finish before the call began.
        ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return inCall; }));
    }
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        queue.SetOnEventPosted(nullptr);
        cleared = true;
    });
    // Gives the clearing thread time to return too early, which the next check would notice.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cleared) << "cleared while the listener still ran";
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    clearer.join();
    poster.join();
    EXPECT_TRUE(cleared);
    // Both threads have been joined, so inCall can be read without the mutex.
    EXPECT_FALSE(inCall);
    queue.Post([] {}); // no listener any more
    EXPECT_EQ(queue.ProcessEvents(), 2u);
}

TEST(EventQueue, DestroyingTheQueueReleasesWaitingCalls) {
    auto queue = std::make_unique<TEventQueue>();
    std::mutex mutex;
    std::condition_variable posted;
    bool isPosted = false;
    queue->SetOnEventPosted([&] {
        std::lock_guard lock(mutex);
        isPosted = true;
        posted.notify_all();
    });
    std::string caught;
    // The worker gets a copy of the raw pointer, because the main thread resets the unique_ptr
    // while the worker is still inside the call.
    std::thread worker([&, q = queue.get()] {
        try {
            q->InvokeAndWait([] {});
        } catch (const Error& e) {
            caught = e.what();
        }
    });
    {
        std::unique_lock lock(mutex);
        // Ensures that the call has been posted before the queue goes away, as the worker must not
        // enter a destroyed queue.
        ASSERT_TRUE(posted.wait_for(lock, kBound, [&] { return isPosted; }));
    }
    // No one will run the call any more, so the destructor has to wake the worker with an error;
    // otherwise the join below would hang.
    queue.reset();
    worker.join();
    EXPECT_EQ(caught, "The main thread no longer runs queued calls");
}

} // namespace
} // namespace tolvane
