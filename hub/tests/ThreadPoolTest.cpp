#include "hub/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

constexpr std::chrono::seconds kTimeout{20};

// Items that stay running until the test opens the gate.
class TGate {
public:
    // Queued work that reports it started and then waits for the gate.
    TQPMethod Blocker() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait_for(lock, kTimeout, [this] { return open_; });
        };
    }
    bool WaitStarted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return started_ >= count; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool open_ = false;
};

// Grows the pool to `count` threads: each blocker is queued only once the one before it runs, so no thread
// is idle when the next arrives.
void GrowTo(TQPThreadPool& pool, TGate& gate, int count) {
    for (int i = 1; i <= count; ++i) {
        QueueTask(gate.Blocker(), pool);
        ASSERT_TRUE(gate.WaitStarted(i));
    }
}

// Starts `count` threads and waits until all of them are idle.
void StartIdleThreads(TQPThreadPool& pool, int count) {
    TGate gate;
    GrowTo(pool, gate, count);
    gate.Open();
    ASSERT_TRUE(pool.WaitForIdleThreads(static_cast<size_t>(count), kTimeout));
}

TEST(ThreadPoolTest, OneWorkerRunsItemsInQueueOrder) {
    TQPThreadPool pool;
    pool.SetMaxThreads(1);
    std::vector<int> order;
    IQPTask last;
    for (int i = 0; i < 200; ++i)
        last = QueueTask([&order, i] { order.push_back(i); }, pool);
    ASSERT_TRUE(last->WaitForTimeout(20000));
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(pool.GetThreadCount(), 1u);
}

TEST(ThreadPoolTest, NoThreadIsStartedWhileOneIsIdle) {
    TQPThreadPool pool;
    pool.SetMaxThreads(4);
    ASSERT_TRUE(QueueTask([] {}, pool)->WaitForTimeout(20000));
    ASSERT_TRUE(pool.WaitForIdleThreads(1, kTimeout));
    ASSERT_TRUE(QueueTask([] {}, pool)->WaitForTimeout(20000));
    EXPECT_EQ(pool.GetThreadCount(), 1u);
}

TEST(ThreadPoolTest, ThreadsGrowWithWaitingWorkUpToTheMaximum) {
    TQPThreadPool pool;
    pool.SetMaxThreads(2);
    TGate gate;
    GrowTo(pool, gate, 2);
    IQPTask third = QueueTask(gate.Blocker(), pool);
    EXPECT_EQ(pool.GetThreadCount(), 2u);
    EXPECT_EQ(third->GetStatus(), tsQueued);
    gate.Open();
    EXPECT_TRUE(third->WaitForTimeout(20000));
    EXPECT_EQ(third->GetStatus(), tsDone);
}

// Queues `items` blockers at once on a pool of `max` threads with `idle` of them started and idle: every
// item must start while the others still run, on no more than `max` threads.
void ExpectBurstRunsAtOnce(int max, int idle, int items) {
    TQPThreadPool pool;
    pool.SetMaxThreads(max);
    ASSERT_NO_FATAL_FAILURE(StartIdleThreads(pool, idle));
    TGate gate;
    std::vector<IQPTask> tasks;
    for (int i = 0; i < items; ++i)
        tasks.push_back(QueueTask(gate.Blocker(), pool));
    EXPECT_TRUE(gate.WaitStarted(items));
    EXPECT_EQ(pool.GetThreadCount(), static_cast<size_t>(max));
    gate.Open();
    for (const IQPTask& task : tasks)
        EXPECT_TRUE(task->WaitForTimeout(20000));
}

// Idle threads woken for the first items still count as idle until they take them; the last item must
// not wait behind the others for want of a thread.
TEST(ThreadPoolTest, ItemsQueuedTogetherEachGetAThreadUpToTheMaximum) {
    ExpectBurstRunsAtOnce(3, 2, 3);
}

TEST(ThreadPoolTest, AnItemThatThrowsDoesNotEndItsWorker) {
    TQPThreadPool pool;
    pool.SetMaxThreads(1);
    IQPTask failing = QueueTask([] { throw std::runtime_error("failing item"); }, pool);
    bool ran = false;
    IQPTask next = QueueTask([&ran] { ran = true; }, pool);
    ASSERT_TRUE(next->WaitForTimeout(20000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(failing->GetStatus(), tsDone);
    EXPECT_EQ(pool.GetThreadCount(), 1u);
}

TEST(ThreadPoolTest, LoweringTheMaximumRemovesOneThreadPerQueuedItem) {
    TQPThreadPool pool;
    pool.SetMaxThreads(3);
    TGate gate;
    GrowTo(pool, gate, 3);
    gate.Open();

    pool.SetMaxThreads(1);
    EXPECT_EQ(pool.GetThreadCount(), 3u) << "the change waits for queued work";
    std::vector<size_t> counts;
    std::vector<IQPTask> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(QueueTask([] {}, pool));
        counts.push_back(pool.GetThreadCount());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{2, 1, 1}));
    for (const IQPTask& task : tasks)
        EXPECT_TRUE(task->WaitForTimeout(20000));
}

TEST(ThreadPoolTest, MaximumBelowOneIsStoredAsOne) {
    TQPThreadPool pool;
    pool.SetMaxThreads(0);
    EXPECT_EQ(pool.GetMaxThreads(), 1);
    pool.SetMaxThreads(-5);
    EXPECT_EQ(pool.GetMaxThreads(), 1);
}

TEST(ThreadPoolTest, ShutdownJoinsEveryWorkerIncludingRetiredOnes) {
    std::atomic<int> ended{0};
    TGate gate;
    {
        TQPThreadPool pool;
        pool.SetThreadEndNotification([&ended] { ++ended; });
        pool.SetMaxThreads(3);
        GrowTo(pool, gate, 3);
        // One thread is retired while it still runs its blocker.
        pool.SetMaxThreads(2);
        QueueTask([] {}, pool);
        EXPECT_EQ(pool.GetThreadCount(), 2u);
        gate.Open();
        pool.Shutdown();
        EXPECT_EQ(ended.load(), 3);
        EXPECT_EQ(pool.GetThreadCount(), 0u);
        // Work queued after the shutdown is not run, and its waiter does not hang.
        bool ran = false;
        EXPECT_TRUE(QueueTask([&ran] { ran = true; }, pool)->WaitForTimeout(20000));
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(ended.load(), 3);
}

TEST(ThreadPoolTest, WorkQueuedToRunAtShutdownIsRunWhenTheRestIsDropped) {
    TGate gate;
    TQPThreadPool pool;
    pool.SetMaxThreads(1);
    GrowTo(pool, gate, 1);
    std::atomic<bool> dropped{false};
    std::atomic<bool> kept{false};
    QueueTask([&dropped] { dropped = true; }, pool);
    pool.QueueWork([&kept] { kept = true; }, nullptr, true);
    std::thread shutdown([&pool] { pool.Shutdown(); });
    // Once the shutdown has begun, work queued is completed at once without being run.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!QueueTask([] {}, pool)->WaitForTimeout(0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.Open();
    shutdown.join();
    EXPECT_TRUE(kept);
    EXPECT_FALSE(dropped);
}

// The queuing thread wakes one sleeper; the others are woken by the threads already woken, until every
// item of the burst runs at once.
TEST(ThreadPoolTest, ABurstReachesEverySleepingWorker) {
    ExpectBurstRunsAtOnce(4, 4, 4);
}

TEST(ThreadPoolTest, EachQueuedItemWakesAWorker) {
    TQPThreadPool pool;
    pool.SetMaxThreads(4);
    ASSERT_NO_FATAL_FAILURE(StartIdleThreads(pool, 4));
    std::atomic<int> done{0};
    std::vector<IQPTask> tasks;
    for (int i = 0; i < 1000; ++i)
        tasks.push_back(QueueTask([&done] { ++done; }, pool));
    for (const IQPTask& task : tasks)
        ASSERT_TRUE(task->WaitForTimeout(20000));
    EXPECT_EQ(done.load(), 1000);
    EXPECT_EQ(pool.GetThreadCount(), 4u);
}

} // namespace
} // namespace tolvane
