#include "base/Iterator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::IsEmpty;

std::vector<int> Walked(const TIterator<int>& items) {
    return std::vector<int>(items.begin(), items.end());
}

// What is left after a number of MoveNext calls, read by range-for and by TakeRest; a walk that ran past
// the end leaves nothing rather than reading beyond the list.
TEST(Iterator, WhatIsLeftAfterAWalk) {
    const struct {
        std::vector<int> Items;
        int Steps;
        std::vector<int> Left;
    } cases[] = {
        {{1, 2, 3}, 0, {1, 2, 3}}, {{1, 2, 3}, 1, {2, 3}}, {{1, 2, 3}, 3, {}},
        {{1, 2, 3}, 4, {}},        {{1, 2, 3}, 9, {}},     {{}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Items.size() << " items, " << c.Steps << " steps");
        TIterator<int> items(c.Items);
        for (int i = 0; i < c.Steps; ++i)
            items.MoveNext();
        EXPECT_EQ(Walked(items), c.Left);
        EXPECT_EQ(items.TakeRest(), c.Left);
        // Taken: nothing is left for the next reader.
        EXPECT_THAT(Walked(items), IsEmpty());
        EXPECT_THAT(items.TakeRest(), IsEmpty());
        EXPECT_FALSE(items.MoveNext());
    }
}

TEST(Iterator, CurrentOutsideTheListIsAnError) {
    TIterator<int> none;
    EXPECT_FALSE(none.MoveNext());
    EXPECT_THAT(Walked(none), IsEmpty());
    try {
        none.Current();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Assertion failed (tltypes, line 80)");
    }
    TStringIterator noTexts;
    try {
        noTexts.Current();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Assertion failed (iterators, line 137)");
    }

    TIterator<int> one(std::vector<int>{7});
    EXPECT_THROW(one.Current(), Error); // before the first MoveNext
    ASSERT_TRUE(one.MoveNext());
    EXPECT_EQ(one.Current(), 7);
    EXPECT_FALSE(one.MoveNext());
    EXPECT_THROW(one.Current(), Error);
    EXPECT_THAT(Walked(one), IsEmpty());
}

} // namespace
} // namespace tolvane
