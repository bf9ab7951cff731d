/*
 * Checks two sources of random numbers behind the same calls. The scripted one replays given
 * 32-bit values, so exact results and the number of draws can be compared. The system one is
 * unpredictable, so only its bounds, its coverage and the filling of a buffer are tested. A range
 * of zero is an error for both.
 */
#include "base/Random.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <array>

namespace tolvane {
namespace {

TEST(ScriptedRandom, YieldsTheScriptInTurnAndStartsOver) {
    TScriptedRandom random({5, 17, 4294967295u});
    EXPECT_EQ(random.Random(10), 5u);
    EXPECT_EQ(random.Random(10), 7u);
    // Values are reduced by remainder: 17 % 10 is 7, and 4294967295 % 2147483647 is 1. The fourth
    // call wraps round to 5.
    EXPECT_EQ(random.Random(2147483647), 1u);
    EXPECT_EQ(random.Random(100), 5u);
    EXPECT_EQ(random.Draws(), 4u);
    EXPECT_EQ(random.RandomFloat(), 17.0 / 4294967296.0);
    EXPECT_LT(random.RandomFloat(), 1.0);
    EXPECT_EQ(random.Draws(), 6u);
}

TEST(ScriptedRandom, RangeZeroAndEmptyScriptThrow) {
    TScriptedRandom random({1});
    EXPECT_THROW(random.Random(0), Error);
    // A refused call must not use up a script value.
    EXPECT_EQ(random.Draws(), 0u);
    EXPECT_THROW(TScriptedRandom({}), Error);
}

TEST(SystemRandom, StaysInRange) {
    TRandomSource& random = SystemRandom();
    EXPECT_THROW(random.Random(0), Error);
    EXPECT_EQ(random.Random(1), 0u);
    for (uint32_t range : {2u, 3u, 6u, 1000u, 2147483647u, 2147483649u, 4294967295u})
        for (int i = 0; i < 200; ++i)
            ASSERT_LT(random.Random(range), range);
    for (int i = 0; i < 200; ++i) {
        const double f = random.RandomFloat();
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
}

TEST(SystemRandom, CoversEveryFaceOfADie) {
    // 600 throws miss a face with a chance below 1e-46.
    std::array<int, 6> seen{};
    for (int i = 0; i < 600; ++i)
        ++seen[SystemRandom().Random(6)];
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST(SystemRandom, FillsLargeBuffers) {
    // More than one getrandom call may be needed; the tail must be filled too.
    std::vector<unsigned char> buffer(1 << 20, 0);
    TSystemRandom::Fill(buffer.data(), buffer.size());
    size_t zeros = 0;
    // About 16 of 4096 random bytes are zero by chance; an unfilled tail would leave all 4096.
    for (size_t i = buffer.size() - 4096; i < buffer.size(); ++i)
        zeros += buffer[i] == 0;
    EXPECT_LT(zeros, 100u);
}

} // namespace
} // namespace tolvane
