#include "model/SessionLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Two threads inside read scopes that ask for the lock whole hold it at the same time: the read scope
// turns lock() into a reader's hold. Should the second wait for the first instead, the first lets go after
// a generous wait, so that the test fails rather than hangs.
TEST(SessionLock, ReadScopesShareTheLockAskedForWhole) {
    TSessionLock lock;
    std::mutex m;
    std::condition_variable changed;
    bool firstHolds = false;
    bool secondHolds = false;
    bool heldTogether = false;

    std::thread first([&] {
        TSessionReadScope scope;
        lock.lock();
        std::unique_lock guard(m);
        firstHolds = true;
        changed.notify_all();
        changed.wait_for(guard, 10s, [&] { return secondHolds; });
        firstHolds = false;
        guard.unlock();
        lock.unlock();
    });
    {
        std::unique_lock guard(m);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return firstHolds; }));
    }
    {
        TSessionReadScope scope;
        lock.lock();
        {
            std::lock_guard guard(m);
            heldTogether = firstHolds;
            secondHolds = true;
        }
        changed.notify_all();
        lock.unlock();
    }
    first.join();
    EXPECT_TRUE(heldTogether);
}

// Outside a read scope the lock is whole: a second thread waits until the holder lets go.
TEST(SessionLock, AWholeHoldKeepsOthersOut) {
    TSessionLock lock;
    lock.lock();
    lock.lock(); // the holder may take it again
    bool taken = true;
    std::thread other([&] {
        TSessionReadScope scope;
        taken = lock.try_lock();
        if (taken) lock.unlock();
    });
    other.join();
    EXPECT_FALSE(taken);
    lock.unlock();
    lock.unlock();
    std::thread after([&] {
        taken = lock.try_lock();
        if (taken) lock.unlock();
    });
    after.join();
    EXPECT_TRUE(taken);
}

} // namespace
} // namespace tolvane
