/*
 * Checks THomeTowns, where an entry belongs to a tile number and a player count and holds a usage
 * limit and a flag for leaving in different directions. In the text form items are split at
 * semicolons; the number after a colon is the limit, and a minus sign before it sets the flag.
 * Reading hands each item to the virtual AddHomeTownText, which one test overrides to see the
 * split on its own. An entry has to exist before the setters can change its limit or flag.
 */
#include "model/HomeTowns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(HomeTowns, TextRoundTripsWithLimitsAndDirectionRule) {
    THomeTowns towns;
    // In -13:-3 the first minus belongs to the tile number and the second sets the flag: tile
    // tni13, limit 3. Item 11 has no colon, so its limit reads as the player count, 4.
    towns.SetHomeTownsText(4, "11;12:2;-13:-3");
    EXPECT_TRUE(towns.IsHomeTown(tn11, 4));
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 4u);
    EXPECT_FALSE(towns.GetLeaveInDifferentDirections(tn11, 4));
    EXPECT_EQ(towns.GetUsageLimit(tn12, 4), 2u);
    EXPECT_FALSE(towns.GetLeaveInDifferentDirections(tn12, 4));
    EXPECT_TRUE(towns.IsHomeTown(tni13, 4));
    EXPECT_FALSE(towns.IsHomeTown(tn13, 4));
    EXPECT_EQ(towns.GetUsageLimit(tni13, 4), 3u);
    EXPECT_TRUE(towns.GetLeaveInDifferentDirections(tni13, 4));
    // Items come in ascending tile-number order: special destinations before towns.
    EXPECT_EQ(towns.GetHomeTownsText(4), "-13:-3;11;12:2");
    EXPECT_EQ(towns.GetHomeTownNumbers(4), (TTileNumbers{tn11, tn12, tni13}));
}

TEST(HomeTowns, ItemsReadAndWriteBackForFourPlayers) {
    struct Case {
        const char* item;
        TTileNumber number;
        uint32_t usageLimit; // as GetUsageLimit reports it
        bool differentDirections;
        const char* written;
    };
    // A limit holds from 1 up to one below the player count: with four players 3 is kept, while 5,
    // 0 and x read as 4 and are written without a colon. The minus sign counts even where the
    // limit does not, so -4 and -2147483648 both come back as 11:-4. An item without a known tile
    // number, such as abc or 17, still makes an entry, tnNone, written as 0.
    const Case cases[] = {
        {"11", tn11, 4, false, "11"},
        {"11:3", tn11, 3, false, "11:3"},
        {"11:-2", tn11, 2, true, "11:-2"},
        {"11:-4", tn11, 4, true, "11:-4"}, // the limit is not below the player count
        {"11:5", tn11, 4, false, "11"},
        {"11:0", tn11, 4, false, "11"},
        {"11:x", tn11, 4, false, "11"},
        {"11:-2147483648", tn11, 4, true, "11:-4"},
        {"-66:1", tni66, 1, false, "-66:1"},
        {"+23", tn23, 4, false, "23"},
        {"", tnNone, 4, false, "0"},
        {"abc", tnNone, 4, false, "0"},
        {"17", tnNone, 4, false, "0"},
        {"$B", tnNone, 4, false, "0"}, // decimal only
        {"11:2:3", tn11, 4, false, "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        THomeTowns towns;
        towns.AddHomeTownText(4, c.item);
        EXPECT_TRUE(towns.IsHomeTown(c.number, 4));
        EXPECT_EQ(towns.GetUsageLimit(c.number, 4), c.usageLimit);
        EXPECT_EQ(towns.GetLeaveInDifferentDirections(c.number, 4), c.differentDirections);
        EXPECT_EQ(towns.GetHomeTownsText(4), c.written);
    }
}

// Records the items that reading a text hands on, one by one.
class RecordingHomeTowns : public THomeTowns {
public:
    // Noting the item and then calling the base class leaves the entries as they would be without
    // the override, so one run checks both the split and the result.
    void AddHomeTownText(uint32_t playerCount, std::string_view item) override {
        items.emplace_back(item);
        THomeTowns::AddHomeTownText(playerCount, item);
    }
    std::vector<std::string> items;
};

TEST(HomeTowns, TextSplitsAtSemicolonsWithoutATrailingEmptyItem) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
        const char* written;
    };
    // A semicolon ends an item, so ;; gives two empty ones. Both become the same tnNone entry,
    // which is why a single 0 is written.
    const Case cases[] = {
        {"", {}, ""},
        {"11;", {"11"}, "11"},
        {";", {""}, "0"},
        {";;", {"", ""}, "0"},
        {"11;;12", {"11", "", "12"}, "0;11;12"},
        {"12;11:2;12:3", {"12", "11:2", "12:3"}, "11:2;12:3"}, // a later item replaces an earlier one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingHomeTowns towns;
        towns.SetHomeTownsText(4, c.text);
        EXPECT_EQ(towns.items, c.items);
        EXPECT_EQ(towns.GetHomeTownsText(4), c.written);
    }
}

TEST(HomeTowns, PlayerCountsAreIndependent) {
    THomeTowns towns;
    towns.SetHomeTownsText(4, "11;12");
    towns.SetHomeTownsText(3, "21");
    EXPECT_EQ(towns.GetHomeTownNumbers(3), TTileNumbers{tn21});
    EXPECT_EQ(towns.GetHomeTownNumbers(4), (TTileNumbers{tn11, tn12}));
    EXPECT_FALSE(towns.IsHomeTown(tn11, 3));

    // Setting a text replaces the whole list for its player count, so tn11 and tn12 go, while the
    // list for three players stays.
    towns.SetHomeTownsText(4, "13");
    EXPECT_EQ(towns.GetHomeTownNumbers(4), TTileNumbers{tn13});
    EXPECT_EQ(towns.GetHomeTownsText(3), "21");
    EXPECT_EQ(towns.GetHomeTownsText(5), "");
    EXPECT_TRUE(towns.GetHomeTownNumbers(5).IsEmpty());

    towns.Clear();
    EXPECT_EQ(towns.GetHomeTownsText(3), "");
    EXPECT_EQ(towns.GetHomeTownsText(4), "");
}

TEST(HomeTowns, PropertiesChangeOnlyOnExistingEntries) {
    THomeTowns towns;
    // Without an entry both setters do nothing: none is created, and the limit reads as 0 instead
    // of the player count.
    towns.SetUsageLimit(tn11, 4, 3);
    towns.SetLeaveInDifferentDirections(tn11, 4, true);
    EXPECT_FALSE(towns.IsHomeTown(tn11, 4));
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 0u);
    EXPECT_FALSE(towns.GetLeaveInDifferentDirections(tn11, 4));

    towns.SetHomeTown(tn11, 4, true);
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 4u);
    towns.SetUsageLimit(tn11, 4, 3);
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 3u);
    towns.SetLeaveInDifferentDirections(tn11, 4, true);
    towns.SetHomeTown(tn11, 4, true); // an existing entry keeps its properties
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 3u);
    EXPECT_TRUE(towns.GetLeaveInDifferentDirections(tn11, 4));
    EXPECT_EQ(towns.GetHomeTownsText(4), "11:-3");

    towns.SetUsageLimit(tn11, 4, 4); // not below the player count: no limit
    EXPECT_EQ(towns.GetUsageLimit(tn11, 4), 4u);
    // The 4 is written although it limits nothing, because the minus sign needs a number to stand
    // before.
    EXPECT_EQ(towns.GetHomeTownsText(4), "11:-4");

    towns.SetHomeTown(tn11, 4, false);
    EXPECT_FALSE(towns.IsHomeTown(tn11, 4));
    EXPECT_EQ(towns.GetHomeTownsText(4), "");
}

} // namespace
} // namespace tolvane
