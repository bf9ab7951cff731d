/*
 * Checks what a game session keeps about its connected clients and its players: the client set,
 * the flags of each player and the options of each player. The tests start with players 7 and 8
 * seated and the modified mark cleared. The session reads the time from a fixture field, so a test
 * moves the clock by changing that field and can then ask which options changed since a given
 * moment.
 */
#include "model/GameSession.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::Items;

constexpr TDateTime kStart = 45000.0;
// Times count in days, so a second is one part in 86400.
constexpr TDateTime kSecond = 1.0 / 86400.0;

class SessionClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.AddPlayer(7);
        session.AddPlayer(8);
        // Reading the mark also resets it; otherwise a mark left by seating the players could be
        // taken for one set by the options under test.
        session.TestAndClearModified();
    }
    // Declared before the session, whose clock reads it through this, so it is initialised first
    // and destroyed last.
    TDateTime now = kStart;
    TGameSession session{1, nullptr, [this] { return now; }};
};

TEST_F(SessionClientsTest, ClientSetHoldsEachClientOnce) {
    EXPECT_TRUE(Items(session.GetClientIDs()).empty());
    session.SetClient(30, true);
    session.SetClient(12, true);
    session.SetClient(30, true);
    session.SetClient(99, false); // absent: nothing
    EXPECT_TRUE(session.HasClient(30));
    EXPECT_FALSE(session.HasClient(99));
    EXPECT_EQ(Items(session.GetClientIDs()), (std::vector<TClientID>{12, 30}));
    // 30 was set twice above, yet one removal is enough, because the set does not count how often
    // a client was added.
    session.SetClient(30, false);
    EXPECT_EQ(Items(session.GetClientIDs()), std::vector<TClientID>{12});
}

TEST_F(SessionClientsTest, PlayerFlagsGoToThePlayer) {
    session.SetPlayerAI(7, true);
    session.SetPlayerBusy(8, true);
    session.SetPlayerActive(8, true);
    EXPECT_TRUE(session.IsPlayerAI(7));
    EXPECT_FALSE(session.IsPlayerAI(8));
    EXPECT_TRUE(session.IsPlayerBusy(8));
    EXPECT_TRUE(session.IsPlayerActive(8));
    EXPECT_EQ(session.GetActivePlayerID(), 8U);
    EXPECT_NE(session.GetPlayerFlags(7) & TGamePlayer::FlagAI, 0U);

    // The base sets one player's flag and touches no other.
    session.SetPlayerActive(7, true);
    EXPECT_TRUE(session.IsPlayerActive(8));
    // Both players carry the flag now, but this query gives a single id.
    EXPECT_EQ(session.GetActivePlayerID(), 7U);
}

TEST_F(SessionClientsTest, PlayerFlagsOfAPlayerNotSeated) {
    session.SetPlayerBusy(42, true);
    session.SetPlayerAI(42, true);
    session.SetPlayerActive(42, true);
    EXPECT_FALSE(session.IsPlayerBusy(42));
    EXPECT_FALSE(session.IsPlayerAI(42));
    EXPECT_FALSE(session.IsPlayerActive(42));
    EXPECT_FALSE(session.HasPlayer(42));
}

TEST_F(SessionClientsTest, PlayerOptionsAreKeptPerIdSeatedOrNot) {
    EXPECT_TRUE(Items(session.GetPlayerOptionNames(7)).empty());
    session.SetPlayerOptionInteger(42, "Depth", 3); // 42 is not seated
    // Option names ignore case: stored as Depth, found as depth and DEPTH. The name list further
    // down gives them in lower case and sorted.
    EXPECT_EQ(session.GetPlayerOptionInteger(42, "depth"), 3);
    EXPECT_TRUE(session.HasPlayerOption(42, "DEPTH"));
    EXPECT_FALSE(session.HasPlayerOption(7, "Depth"));

    session.SetPlayerOptionString(7, "Motto", "Full steam");
    session.SetPlayerOptionBoolean(7, "Sound", true);
    session.SetPlayerOptionDouble(7, "VirtualOperatingCostForeignTracks", 1.5);
    EXPECT_EQ(session.GetPlayerOptionString(7, "motto"), "Full steam");
    EXPECT_TRUE(session.GetPlayerOptionBoolean(7, "Sound"));
    EXPECT_EQ(session.GetPlayerOptionDouble(7, "virtualoperatingcostforeigntracks"), 1.5);
    EXPECT_EQ(Items(session.GetPlayerOptionNames(7)),
              (std::vector<std::string>{"motto", "sound", "virtualoperatingcostforeigntracks"}));
    // Player options are no session rules and do not mark the session.
    EXPECT_TRUE(Items(session.GetRuleNames()).empty());
    EXPECT_FALSE(session.TestAndClearModified());

    // Missing options read as the store gives them.
    EXPECT_EQ(session.GetPlayerOptionString(8, "Motto"), "");
    EXPECT_EQ(session.GetPlayerOptionInteger(8, "Depth"), 0);
}

TEST_F(SessionClientsTest, PlayerOptionsAsJson) {
    session.SetPlayerOptionInteger(7, "Depth", 3);
    session.SetPlayerOptionString(7, "Motto", "Go");
    EXPECT_EQ(session.GetPlayerOptionsJSON(7), R"({"depth":3,"motto":"Go"})");
    session.SetPlayerOptionsJSON(8, R"({"Depth":5})");
    EXPECT_EQ(session.GetPlayerOptionInteger(8, "Depth"), 5);
    // Player 9 was never given an option and still yields a valid empty object, not an empty
    // string.
    EXPECT_EQ(session.GetPlayerOptionsJSON(9), "{}");
}

TEST_F(SessionClientsTest, ModifiedPlayerOptionNames) {
    session.SetPlayerOptionInteger(7, "Early", 1);
    now += 10 * kSecond;
    session.SetPlayerOptionInteger(7, "Late", 2);
    // The bound is inclusive: Early, stamped exactly kStart, is in this list. A bound five seconds
    // later falls between the two stamps and leaves Late alone, and one second past the last stamp
    // leaves nothing.
    EXPECT_EQ(Items(session.GetModifiedPlayerOptionNames(7, kStart)),
              (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(Items(session.GetModifiedPlayerOptionNames(7, kStart + 5 * kSecond)),
              std::vector<std::string>{"late"});
    EXPECT_TRUE(Items(session.GetModifiedPlayerOptionNames(7, now + kSecond)).empty());
}

} // namespace
} // namespace tolvane
