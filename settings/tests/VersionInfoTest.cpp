/*
 * Tests that version strings are merged from several tables into one "name=value" list, and that a
 * program without such data yields empty results.
 */
#include "settings/VersionInfo.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(VersionInfo, ProgramWithoutVersionInformation) {
    EXPECT_EQ(ProgramVersionResource(), nullptr);
    // The old entry shows that the list is cleared even when the call fails.
    std::vector<std::string> list{"stale=1"};
    EXPECT_FALSE(GetVersionStrings(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(GetProductName(), "");

    TVersionInfo info;
    info.Load(nullptr);
    EXPECT_FALSE(info.IsLoaded());
}

TEST(VersionInfo, ListsNonBlankEntriesAndLaterTablesWin) {
    const std::string longValue(300, 'v');
    const TVersionResource resource{{
        {"040904B0", {{"ProductName", "TCP Command Server"}, {"Comments", " \t "}, {"FileVersion", "0.1.0"}}},
        {"040704B0", {{"productname", "Later"}, {std::string(260, 'k'), longValue}, {"Empty", ""}}},
    }};
    TVersionInfo info;
    info.Load(&resource);
    ASSERT_TRUE(info.IsLoaded());
    EXPECT_EQ(info.GetStringTables().size(), 2u);
    std::vector<std::string> list;
    ASSERT_TRUE(info.GetVersionStrings(list));
    // The later "productname" replaces the value and spelling of the first but keeps its place.
    // Blank values are dropped, and names and values are cut to 255 characters.
    EXPECT_EQ(list, (std::vector<std::string>{"productname=Later", "FileVersion=0.1.0",
                                              std::string(255, 'k') + "=" + std::string(255, 'v')}));
    EXPECT_EQ(VersionStringValue(list, "PRODUCTNAME"), "Later");
    EXPECT_EQ(VersionStringValue(list, "Missing"), "");
}

} // namespace
} // namespace tolvane
