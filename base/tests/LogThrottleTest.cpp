#include "base/LogThrottle.h"

#include <gmock/gmock.h>

#include <algorithm>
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
    // The rest of the period's lines come near its end, which the writer waits for on the real clock: the
    // time left is far more than noting them takes on a slow machine, or some would be counted after it.
    constexpr auto kLeft = 5s;
    now_ += kLogSummaryPeriod - kLeft;
    for (int i = 0; i < 150; ++i)
        Refuse("10.1.0." + std::to_string(i));
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, kLeft + 30s, [&] { return !late.empty(); }));
    EXPECT_THAT(late, ElementsAre("51 more lines that clients caused were not written in 60 s: past "
                                  "kMaxClientLogLinesPerPeriod (100) in a period they are only counted"));
    guard.unlock();
    now_ += kLeft;
    EXPECT_THAT(Refuse("10.2.0.1"), ElementsAre("refused 10.2.0.1 #0")) << "the count is not written twice";
    // The next period's count is due at that period's end, a minute away: a line that comes first (on the
    // test's clock) writes it, and the late writer has nothing left to write.
    for (int i = 0; i < 150; ++i)
        Refuse("10.3.0." + std::to_string(i));
    now_ += kLogSummaryPeriod;
    EXPECT_THAT(Refuse("10.4.0.1"),
                ElementsAre("51 more lines that clients caused were not written in 60 s: past "
                            "kMaxClientLogLinesPerPeriod (100) in a period they are only counted",
                            "refused 10.4.0.1 #0"));
    EXPECT_FALSE(throttle_.Budget()->CountDue().has_value());
    throttle_.Budget()->SetLateWriter({});
    guard.lock();
    EXPECT_EQ(late.size(), 1u) << ::testing::PrintToString(late);
}

// Lines dropped before the late writer was set are counted by it at the latest a period later.
TEST_F(LogThrottleTest, LinesDroppedBeforeTheLateWriterAreCountedByIt) {
    for (int i = 0; i < 150; ++i)
        Refuse("10.1.0." + std::to_string(i));
    EXPECT_FALSE(throttle_.Budget()->CountDue().has_value()) << "nobody to write it";
    const auto set = std::chrono::steady_clock::now();
    throttle_.Budget()->SetLateWriter([](const std::string&) {});
    const auto due = throttle_.Budget()->CountDue();
    throttle_.Budget()->SetLateWriter({});
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, set);
    EXPECT_LE(*due, std::chrono::steady_clock::now() + kLogSummaryPeriod);
}

// The last kClientLogLinesForNewAddresses of a period go only to addresses with nothing counted, in every
// period, that whose first line carries the count of the one before too: lines of known addresses fill the
// rest and are dropped, the new addresses' lines fill the reserve exactly and the next is dropped.
TEST_F(LogThrottleTest, TheReserveForNewAddressesHoldsInEveryPeriod) {
    TLogBudget budget;
    const size_t reserve = std::min(kClientLogLinesForNewAddresses, kMaxClientLogLinesPerPeriod / 4);
    std::chrono::steady_clock::time_point now{};
    for (int period = 0; period < 3; ++period) {
        SCOPED_TRACE(period);
        std::vector<TLogBudget::TLine> known;
        for (size_t i = 0; i < kMaxClientLogLinesPerPeriod; ++i)
            known.push_back({"10.0." + std::to_string(i / kMaxClientLogLinesPerAddress) + ".1", "known", false});
        std::vector<std::string> kept = budget.Spend(now, known);
        const size_t counts = period == 0 ? 0 : 1;
        ASSERT_EQ(kept.size(), kMaxClientLogLinesPerPeriod - reserve + counts);
        if (counts) {
            EXPECT_THAT(kept.front(), ::testing::HasSubstr("were not written"));
        }
        std::vector<TLogBudget::TLine> fresh;
        for (size_t i = 0; i <= reserve; ++i)
            fresh.push_back({"10.9." + std::to_string(period) + "." + std::to_string(i), "new", true});
        kept = budget.Spend(now, fresh);
        EXPECT_EQ(kept.size(), reserve);
        now += kLogSummaryPeriod;
    }
}

// An address whose entries were all swept away is news again: its next line goes into the reserve that the
// known addresses cannot take.
TEST_F(LogThrottleTest, AnAddressSweptAwayIsNewsAgain) {
    EXPECT_THAT(Refuse("10.0.0.1"), ElementsAre("refused 10.0.0.1 #0"));
    now_ += kLogSummaryPeriod;
    // A new period; the sweep forgets the quiet address. Known addresses' second kinds fill all but the
    // reserve.
    size_t written = 0;
    for (int i = 0; written < kMaxClientLogLinesPerPeriod; ++i) {
        const std::string address = "10.1.0." + std::to_string(i);
        const size_t first = throttle_.Note("first", address, "first").size();
        written += first;
        const size_t second = throttle_.Note("second", address, "second").size();
        written += second;
        if (second == 0) break;
    }
    ASSERT_LT(written, kMaxClientLogLinesPerPeriod);
    EXPECT_THAT(Refuse("10.0.0.1"), ElementsAre("refused 10.0.0.1 #0"));
}

// Lines that their log does not show spend nothing of the budget: all of them are handed back, and the
// shown lines after them still have the whole budget.
TEST_F(LogThrottleTest, HiddenLinesSpendNothingOfTheBudget) {
    size_t hidden = 0;
    for (int i = 0; i < 200; ++i)
        hidden += throttle_.Note("cap", "10.0.0." + std::to_string(i), "hidden", false).size();
    EXPECT_EQ(hidden, 200u);
    size_t shown = 0;
    for (int i = 0; i < 200; ++i)
        shown += throttle_.Note("cap", "10.1.0." + std::to_string(i), "shown").size();
    EXPECT_EQ(shown, kMaxClientLogLinesPerPeriod);
}

} // namespace
} // namespace tolvane
