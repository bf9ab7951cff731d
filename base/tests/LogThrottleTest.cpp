#include "base/LogThrottle.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LogThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        throttle_.SetClock([this] { return now_; });
    }

    std::vector<std::string> Refuse(const std::string& address, int n = 1) {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i)
            for (std::string& line :
                 throttle_.Note("cap", address, "refused " + address + " #" + std::to_string(i)))
                all.push_back(std::move(line));
        return all;
    }

    std::chrono::steady_clock::time_point now_{};
    TLogThrottle throttle_;
};

// A loop of refusals writes its first line, then one summary a minute with the count and the last line.
TEST_F(LogThrottleTest, RepeatsAreSummedUpOnceAMinute) {
    EXPECT_THAT(Refuse("10.0.0.1", 1000), ElementsAre("refused 10.0.0.1 #0"));
    now_ += kLogSummaryPeriod - 1ms;
    EXPECT_THAT(Refuse("10.0.0.1"), IsEmpty());
    now_ += 1ms;
    EXPECT_THAT(Refuse("10.0.0.1"),
                ElementsAre("1001 more like this in 60 s, the last: refused 10.0.0.1 #0"));
    EXPECT_THAT(Refuse("10.0.0.1", 50), IsEmpty());
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(Refuse("10.0.0.1"), ElementsAre("51 more like this in 60 s, the last: refused 10.0.0.1 #0"));
}

// Each kind and each address has its own count: another address's first line is written at once.
TEST_F(LogThrottleTest, KindsAndAddressesAreCountedApart) {
    EXPECT_THAT(Refuse("10.0.0.1", 3), ElementsAre("refused 10.0.0.1 #0"));
    EXPECT_THAT(Refuse("10.0.0.2", 3), ElementsAre("refused 10.0.0.2 #0"));
    EXPECT_THAT(throttle_.Note("other cap", "10.0.0.1", "other"), ElementsAre("other"));
    EXPECT_THAT(throttle_.Note("other cap", "10.0.0.1", "other"), IsEmpty());
}

// Counted lines are summed up even when their address goes quiet, at the next line of any kind; an address
// quiet for a whole period is forgotten, so its next line is written again.
TEST_F(LogThrottleTest, AQuietAddressIsSummedUpThenForgotten) {
    Refuse("10.0.0.1", 5);
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(Refuse("10.0.0.2"), ElementsAre("refused 10.0.0.2 #0",
                                                "4 more like this in 60 s, the last: refused 10.0.0.1 #4"));
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(Refuse("10.0.0.1"), ElementsAre("refused 10.0.0.1 #0"));
}

// Exactly at the cap of addresses each has its own count; past it, the next addresses share one.
TEST_F(LogThrottleTest, AddressesPastTheCapShareOneCount) {
    TLogThrottle small(2);
    small.SetClock([this] { return now_; });
    EXPECT_THAT(small.Note("cap", "a", "a"), ElementsAre("a"));
    EXPECT_THAT(small.Note("cap", "b", "b"), ElementsAre("b"));
    EXPECT_THAT(small.Note("cap", "c", "c"),
                ElementsAre("c (more addresses than kMaxLogThrottleKeys (2) are counted together)"));
    EXPECT_THAT(small.Note("cap", "d", "d"), IsEmpty());
    EXPECT_THAT(small.Note("cap", "b", "b"), IsEmpty());
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(small.Note("cap", "e", "e"), ElementsAre("2 more like this in 60 s, the last: e",
                                                         "1 more like this in 60 s, the last: b"));
}

// Lines of many addresses, each the first of its own: past the budget of a period they are only counted, and
// the count is written with the first line of the next period. Two throttles that write to one log share it.
TEST_F(LogThrottleTest, ThePeriodsLinesOfAllAddressesStopAtTheBudget) {
    TLogThrottle other;
    other.SetClock([this] { return now_; });
    other.ShareBudget(throttle_.Budget());
    size_t written = 0;
    for (int i = 0; i < 150; ++i) {
        written += Refuse("10.0.0." + std::to_string(i)).size();
        written += other.Note("other cap", "10.1.0." + std::to_string(i), "other").size();
    }
    EXPECT_EQ(written, kMaxClientLogLinesPerPeriod) << "exactly at the budget";
    now_ += kLogSummaryPeriod - 1ms;
    EXPECT_THAT(Refuse("10.2.0.1"), IsEmpty());
    now_ += 1ms;
    EXPECT_THAT(Refuse("10.2.0.2"),
                ElementsAre("201 more lines that clients caused were not written in 60 s: past "
                            "kMaxClientLogLinesPerPeriod (100) in a period they are only counted",
                            "refused 10.2.0.2 #0"));
    // A quiet period drops nothing and writes no count.
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(Refuse("10.2.0.3"), ElementsAre("refused 10.2.0.3 #0"));
}

// One address never writes more than its share of a period's lines, whatever kinds it causes; the others'
// first lines still go in.
TEST_F(LogThrottleTest, NoAddressTakesMoreThanItsShareOfAPeriod) {
    size_t written = 0;
    for (int kind = 0; kind < 40; ++kind)
        written += throttle_.Note("kind " + std::to_string(kind), "10.0.0.1", "line").size();
    EXPECT_EQ(written, kMaxClientLogLinesPerAddress);
    EXPECT_THAT(Refuse("10.0.0.2"), ElementsAre("refused 10.0.0.2 #0"));
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(throttle_.Note("kind 0", "10.0.0.1", "line"), ::testing::Contains("line"))
        << "a new period, a new share";
}

// 120 addresses causing five kinds of lines every half second fill each period with their summaries; the
// first line of an address that comes meanwhile is still written, in every period after their first.
TEST_F(LogThrottleTest, ANewcomersFirstLineIsWrittenWhateverOthersCause) {
    int newcomer = 0;
    for (int step = 0; step < 6 * 120; ++step) {
        for (int address = 0; address < 120; ++address)
            for (int kind = 0; kind < 5; ++kind)
                throttle_.Note("kind " + std::to_string(kind), "10.0.0." + std::to_string(address), "flood");
        if (step >= 2 * 60 && step % 37 == 36) {
            const std::string line = "newcomer " + std::to_string(++newcomer);
            EXPECT_THAT(throttle_.Note("kind 0", "10.9.0." + std::to_string(newcomer), line),
                        ::testing::Contains(line))
                << "at " << step / 2 << " s";
        }
        now_ += 500ms;
    }
}

// The summaries a sweep adds, one for each address counted, are spent from the budget like any line.
TEST_F(LogThrottleTest, TheSweepsSummariesStayWithinTheBudget) {
    for (int i = 0; i < 5000; ++i)
        Refuse("10." + std::to_string(i / 256) + ".0." + std::to_string(i % 256), 2);
    now_ += kLogSummaryPeriod;
    EXPECT_LE(Refuse("10.99.0.1").size(), kMaxClientLogLinesPerPeriod + 1) << "the lines and the count";
}

// A period that dropped lines has its count written when it ends, though no line comes after it.
TEST_F(LogThrottleTest, TheCountIsWrittenAtTheEndOfItsPeriod) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> late;
    throttle_.Budget()->SetLateWriter([&](const std::string& line) {
        std::lock_guard guard(lock);
        late.push_back(line);
        changed.notify_all();
    });
    Refuse("10.0.0.1");
    // The rest of the period's lines come at its very end.
    now_ += kLogSummaryPeriod - 1ms;
    for (int i = 0; i < 150; ++i)
        Refuse("10.1.0." + std::to_string(i));
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return !late.empty(); }));
    EXPECT_THAT(late, ElementsAre("51 more lines that clients caused were not written in 60 s: past "
                                  "kMaxClientLogLinesPerPeriod (100) in a period they are only counted"));
    guard.unlock();
    throttle_.Budget()->SetLateWriter({});
    now_ += 1ms;
    EXPECT_THAT(Refuse("10.2.0.1"), ElementsAre("refused 10.2.0.1 #0")) << "the count is not written twice";
}

} // namespace
} // namespace tolvane
