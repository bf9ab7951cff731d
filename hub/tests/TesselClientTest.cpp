/*
 * Checks that the client's properties and processors are found whatever the case of their names,
 * and that its listings come out sorted. Each test fills a fresh client through the setters and
 * reads it back, with All turning an iterator into a vector for comparison.
 */
#include "hub/TesselClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

std::vector<std::string> All(TStringIterator it) {
    return it.TakeRest();
}

TEST(TesselClientTest, SectionAndKeyIgnoreCase) {
    TTesselClient client(4);
    client.SetProperty("tolvanecp", "DataDir", "a");
    client.SetProperty("TolvaneCP", "DATADIR", "b");
    EXPECT_EQ(client.GetProperty("TOLVANECP", "datadir"), "b");
    // The second write replaced the first, and keys are listed in upper case as SECTION:KEY.
    EXPECT_EQ(All(client.GetPropertyKeys("")), std::vector<std::string>{"TOLVANECP:DATADIR"});
}

TEST(TesselClientTest, PropertyKeysOfASectionAndOfAll) {
    TTesselClient client(4);
    client.SetProperty("", "IP", "10.0.0.1");
    client.SetProperty("gamecp", "b", "2");
    client.SetProperty("gamecp", "a", "");
    client.SetProperty("other", "x", "3");
    // An empty section leaves a leading colon, which sorts before the letters.
    EXPECT_EQ(All(client.GetPropertyKeys("")),
              (std::vector<std::string>{":IP", "GAMECP:A", "GAMECP:B", "OTHER:X"}));
    EXPECT_EQ(All(client.GetPropertyKeys("GameCP")), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(client.GetProperty("gamecp", "a"), "") << "an empty value is stored as well";
    EXPECT_EQ(client.GetProperty("gamecp", "missing"), "");
}

TEST(TesselClientTest, ProcessorsAreComparedWithoutCase) {
    TTesselClient client(4);
    client.SetProcessor("testcp", true);
    client.SetProcessor("TestCP", true);
    EXPECT_TRUE(client.UsesProcessor("testcp"));
    EXPECT_TRUE(client.UsesProcessor("TESTCP")) << "one library file, whatever the spelling";
    client.SetProcessor("othercp", true);
    // The spelling given first is kept: TestCP did not replace testcp.
    EXPECT_EQ(All(client.GetProcessors()), (std::vector<std::string>{"othercp", "testcp"}));
    client.SetProcessor("TESTCP", false);
    EXPECT_EQ(All(client.GetProcessors()), std::vector<std::string>{"othercp"});
}

} // namespace
} // namespace tolvane
