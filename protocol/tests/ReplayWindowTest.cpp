/*
 * Checks a sliding window that accepts each 32-bit counter once and tolerates late arrivals.
 * Accept both answers and records, so each call changes what later calls return and their order
 * matters. A counter ahead of the newest moves the window, and one too far behind is refused even
 * if it was never seen.
 */
#include "protocol/ReplayWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tolvane {
namespace {

TEST(ReplayWindowTest, EachCounterIsAcceptedOnce) {
    TReplayWindow window;
    EXPECT_TRUE(window.Accept(5));
    EXPECT_FALSE(window.Accept(5));
    EXPECT_TRUE(window.Accept(7));
    EXPECT_TRUE(window.Accept(6)) << "late but new";
    EXPECT_FALSE(window.Accept(6));
    EXPECT_TRUE(window.Accept(1)) << "older than the first, still within the window";
    EXPECT_EQ(window.Newest(), 7u);
}

TEST(ReplayWindowTest, LinesInAnyOrderWithinTheWindowAreAllTaken) {
    // Counters 1 to kSize just fit: even if kSize comes first, 1 is only kSize - 1 behind it.
    std::vector<uint32_t> counters(TReplayWindow::kSize);
    std::iota(counters.begin(), counters.end(), 1u);
    std::shuffle(counters.begin(), counters.end(), std::mt19937(42));
    TReplayWindow window;
    for (uint32_t counter : counters)
        EXPECT_TRUE(window.Accept(counter)) << counter;
    for (uint32_t counter : counters)
        EXPECT_FALSE(window.Accept(counter)) << counter;
}

TEST(ReplayWindowTest, CountersBehindTheWindowAreRefused) {
    struct Case {
        uint32_t Newest;
        uint32_t Counter;
        bool Accepted;
    };
    const Case cases[] = {
        {2000, 2000 - 1023, true},  // the oldest the window remembers
        {2000, 2000 - 1024, false}, // just behind it
        {2000, 3, false},           {5000, 5001, true},
        {5000, 5000 + 5000, true}, // far ahead: the window moves there
    };
    for (const Case& c : cases) {
        TReplayWindow window;
        ASSERT_TRUE(window.Accept(c.Newest));
        EXPECT_EQ(window.Accept(c.Counter), c.Accepted) << c.Newest << " then " << c.Counter;
    }
}

TEST(ReplayWindowTest, AJumpForgetsWhatFellOutOfTheWindow) {
    TReplayWindow window;
    ASSERT_TRUE(window.Accept(10));
    ASSERT_TRUE(window.Accept(10 + 2 * TReplayWindow::kSize));
    EXPECT_FALSE(window.Accept(10)) << "now behind the window";
    // With a window of 1024 the newest is 2058 and this counter is 1035, exactly 1023 behind and
    // so the oldest still accepted.
    EXPECT_TRUE(window.Accept(11 + TReplayWindow::kSize)) << "within the moved window, not seen";
    ASSERT_TRUE(window.Accept(12 + 2 * TReplayWindow::kSize));
    EXPECT_FALSE(window.Accept(10 + 2 * TReplayWindow::kSize)) << "a shift keeps what stays in the window";
}

TEST(ReplayWindowTest, TheWindowFollowsTheCounterAcrossItsWrap) {
    TReplayWindow window;
    ASSERT_TRUE(window.Accept(0xFFFFFFFEu));
    // Zero counts as two ahead of 0xFFFFFFFE, so distance has to be taken modulo 2^32; a plain
    // comparison would call it old.
    EXPECT_TRUE(window.Accept(0u));
    EXPECT_TRUE(window.Accept(0xFFFFFFFFu));
    EXPECT_FALSE(window.Accept(0xFFFFFFFEu));
    EXPECT_EQ(window.Newest(), 0u);
}

} // namespace
} // namespace tolvane
