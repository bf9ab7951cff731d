#include "server/TCPReaderRules.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Long enough never to expire on a working machine; it only bounds a broken test.
constexpr auto kBound = 20s;

// A client sends in bulk by what one receive tells, or by its bytes within a window; it stops once a
// window has passed with no more than those bytes, or a whole quiet window after one with more.
TEST(TBulkWindowTest, AClientSendsInBulkWhileItDoes) {
    constexpr size_t kReceive = 100;
    constexpr size_t kPerWindow = 1000;
    constexpr auto kWindow = 1000ms;
    struct TStep {
        std::chrono::milliseconds At; // since the case began
        size_t Received;              // 0: a look before a receive, no receive
        size_t Unfinished;
        size_t Longest;
        bool Bulk; // after the step
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
    };
    const std::vector<TCase> cases = {
        {"short lines", {{0ms, 50, 0, 10, false}, {1ms, 99, 0, 10, false}}},
        {"a receive that fills its room", {{0ms, kReceive, 0, 10, true}}},
        {"an unfinished line as long as a receive",
         {{0ms, 60, kReceive - 1, 0, false}, {1ms, 40, kReceive, 0, true}}},
        {"a finished line as long as a receive",
         {{0ms, 60, 0, kReceive - 1, false}, {1ms, 60, 0, kReceive, true}}},
        {"exactly the bytes of a window",
         {{0ms, 99, 0, 10, false},
          {1ms, 99 * 9, 0, 10, false},
          {2ms, 10, 0, 10, false},
          {3ms, 1, 0, 10, true}}},
        {"past the bytes of a window, over two windows",
         {{0ms, 99 * 10, 0, 10, false}, {1000ms, 99 * 10, 0, 10, false}}},
        {"within the window that made it", {{0ms, kReceive, 0, 10, true}, {999ms, 0, 0, 0, true}}},
        {"a window later, little sent in it",
         {{0ms, kReceive, 0, 10, true}, {1000ms, 0, 0, 0, false}, {1001ms, 10, 0, 10, false}}},
        {"a window later, much sent in it",
         {{0ms, kReceive, 0, 10, true},
          {1ms, 99 * 10, 0, 10, true},
          {1000ms, 0, 0, 0, true},
          {1001ms, 10, 0, 10, true},
          {2001ms, 0, 0, 0, false}}},
        {"two windows later, much sent in the first",
         {{0ms, kReceive, 0, 10, true}, {1ms, 99 * 10, 0, 10, true}, {2000ms, 0, 0, 0, false}}},
        {"in bulk again",
         {{0ms, kReceive, 0, 10, true}, {1000ms, 0, 0, 0, false}, {1001ms, kReceive, 0, 10, true}}},
    };
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBulkWindow window(kReceive, kPerWindow, kWindow);
        for (const TStep& step : c.Steps) {
            SCOPED_TRACE(step.At.count());
            window.Look(start + step.At);
            if (step.Received > 0)
                window.Note(start + step.At, step.Received, kReceive, step.Unfinished, step.Longest);
            EXPECT_EQ(window.Bulk(), step.Bulk);
        }
    }
}

// After a turn none begins for the rest factor times the processor time it took; a shorter turn that ends
// after it does not cut that rest short.
TEST(TBulkTurnsTest, TheRestAfterATurnIsTheFactorTimesItsTime) {
    TBulkTurns turns(2, 3);
    TBulkTurns::TWaiter first, second, next;
    std::chrono::steady_clock::duration waited{};
    const auto never = [] { return false; };
    ASSERT_TRUE(turns.Begin(first, never, 1000ms, waited));
    ASSERT_TRUE(turns.Begin(second, never, 1000ms, waited));
    const auto before = std::chrono::steady_clock::now();
    turns.End(100ms);
    const auto after = std::chrono::steady_clock::now();
    const auto resume = turns.ResumeAt();
    EXPECT_GE(resume, before + 300ms);
    EXPECT_LE(resume, after + 300ms);
    turns.End(1ns);
    EXPECT_EQ(turns.ResumeAt(), resume);
    ASSERT_TRUE(turns.Begin(next, never, 1000ms, waited));
    EXPECT_GE(std::chrono::steady_clock::now(), resume) << "began before the rest was over";
    turns.End(0ns);
    EXPECT_EQ(turns.Turns(), 3u);
    EXPECT_EQ(turns.Peak(), 2u);
}

// At most the given number read at once; the next waits without a turn until one ends, and one that is
// stopped while it waits leaves without a turn.
TEST(TBulkTurnsTest, AFewReadAtOnceAndAStoppedWaiterTakesNoTurn) {
    TBulkTurns turns(2, 0);
    TBulkTurns::TWaiter first, second, third, fourth;
    std::chrono::steady_clock::duration waited{};
    const auto never = [] { return false; };
    ASSERT_TRUE(turns.Begin(first, never, 1000ms, waited));
    ASSERT_TRUE(turns.Begin(second, never, 1000ms, waited));
    std::atomic<bool> stop{false};
    auto stopped = std::async(std::launch::async, [&] {
        std::chrono::steady_clock::duration w{};
        return turns.Begin(
            third, [&] { return stop.load(); }, 10ms, w);
    });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout) << "a third read at once";
    stop = true;
    turns.Wake(third);
    ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(turns.Turns(), 2u);
    auto next = std::async(std::launch::async, [&] {
        std::chrono::steady_clock::duration w{};
        return turns.Begin(fourth, never, 1000ms, w);
    });
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
    turns.End(0ns);
    ASSERT_EQ(next.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(next.get());
    EXPECT_EQ(turns.Peak(), 2u);
    EXPECT_EQ(turns.Turns(), 3u);
}

// Of the address holding the most, the hold whose bytes came first; ties go to the address whose bytes came
// first, and within an address to the bigger hold.
TEST(ChooseToShedTest, TheAddressHoldingTheMostLosesItsOldestHold) {
    const auto t = [](int ms) {
        return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    };
    struct TCase {
        const char* Name;
        std::vector<TReceivedHold> Holds;
        std::optional<size_t> Chosen;
        size_t AddressBytes;
    };
    const std::vector<TCase> cases = {
        {"none", {}, std::nullopt, 0},
        {"none holding bytes", {{"a", 0, t(1)}}, std::nullopt, 0},
        {"the most, not the oldest", {{"a", 10, t(1)}, {"b", 6, t(2)}, {"b", 6, t(3)}}, 1, 12},
        {"the oldest of the address", {{"b", 6, t(3)}, {"a", 1, t(0)}, {"b", 6, t(2)}}, 2, 12},
        {"alike addresses: the first bytes", {{"a", 5, t(2)}, {"b", 5, t(1)}}, 1, 5},
        {"alike holds: the bigger", {{"a", 2, t(1)}, {"a", 3, t(1)}}, 1, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        size_t addressBytes = 99;
        EXPECT_EQ(ChooseToShed(c.Holds, addressBytes), c.Chosen);
        if (c.Chosen) {
            EXPECT_EQ(addressBytes, c.AddressBytes);
        }
    }
}

// The joins run on the reaper's thread, not the caller's, each once; Stop returns once all have run, and a
// join handed on after it runs at once.
TEST(TReaperTest, JoinsRunOnItsThreadAndAllRunByTheStop) {
    TReaper reaper;
    std::mutex lock;
    std::vector<std::thread::id> ran;
    const auto join = [&] {
        std::lock_guard guard(lock);
        ran.push_back(std::this_thread::get_id());
    };
    for (int i = 0; i < 3; ++i)
        reaper.JoinLater(join);
    reaper.Stop();
    ASSERT_EQ(ran.size(), 3u);
    for (const std::thread::id id : ran)
        EXPECT_NE(id, std::this_thread::get_id());
    reaper.JoinLater(join);
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran.back(), std::this_thread::get_id());
}

// Dropping fewer bytes than asked gives nothing back; at least that many trims on the trimmer's thread, and
// the one who dropped them does not wait for a trim that takes long.
TEST(TTrimmerTest, EnoughDroppedIsGivenBackWithoutWaiting) {
    TTrimmer trimmer(1000);
    std::mutex lock;
    std::condition_variable changed;
    int trims = 0;
    bool release = false;
    std::thread::id on;
    trimmer.SetTrim([&] {
        std::unique_lock guard(lock);
        ++trims;
        on = std::this_thread::get_id();
        changed.notify_all();
        changed.wait_for(guard, kBound, [&] { return release; });
    });
    trimmer.Dropped(999);
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(trims, 0);
    }
    trimmer.Dropped(1000);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kBound, [&] { return trims == 1; }));
        EXPECT_NE(on, std::this_thread::get_id());
    }
    // The trim is held: another drop returns at once.
    const auto dropped = std::chrono::steady_clock::now();
    trimmer.Dropped(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, kBound / 2);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, kBound, [&] { return trims == 2; })) << "the drop during a trim";
    }
    trimmer.Stop();
}

} // namespace
} // namespace tolvane
