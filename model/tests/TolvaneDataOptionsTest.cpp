/*
 * Drives a scripted root through the options of clients, the options of a session's players and
 * the session's rules, then reads back what was stored. Writes go through the root or straight to
 * the session, and the reads check values, name lists and the names modified since a given time.
 * Times count in days, and the session tests take theirs from the root's own now, so they do not
 * lean on the wall clock. The JSON tests write a player's state back through the root and expect
 * the earlier values to return.
 */
#include "model/TolvaneData.h"

#include "HexPatch.h"
#include "RouteScriptFixture.h"

#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::Items;
using testing::TScriptedRoot;
using testing::TScriptedSession;

constexpr TSessionID kSession = 1;
constexpr TPlayerID kPlayer = 5;
constexpr TPlayerID kOther = 6;
constexpr TClientID kClient = 11;
constexpr TClientID kOtherClient = 12;

using Names = std::vector<std::string>;

TEST(TolvaneDataClientOptionsTest, EachClientKeepsItsOwnOptionsUntilItDisconnects) {
    TScriptedRoot root;
    // A whole day before the first write, so the stamps of the three options lie after it; the
    // query from a day ahead must then find none.
    const TDateTime before = SystemNowUTC() - 1.0;
    root.SetClientOptionString(kClient, "Language", "de");
    root.SetClientOptionBoolean(kClient, "AutoRoll", true);
    root.SetClientOptionInteger(kClient, "Zoom", -3);
    root.SetClientOptionInteger(kOtherClient, "Zoom", 4);

    // Names match without regard to case: "Language" was stored and "LANGUAGE" finds it, while the
    // lists give the lower-case form.
    EXPECT_EQ(root.GetClientOptionString(kClient, "LANGUAGE"), "de");
    EXPECT_TRUE(root.GetClientOptionBoolean(kClient, "autoroll"));
    EXPECT_EQ(root.GetClientOptionInteger(kClient, "Zoom"), -3);
    EXPECT_EQ(root.GetClientOptionInteger(kOtherClient, "Zoom"), 4);
    EXPECT_TRUE(root.HasClientOption(kClient, "Zoom"));
    EXPECT_FALSE(root.HasClientOption(kOtherClient, "Language"));
    EXPECT_EQ(Items(root.GetClientOptionNames(kClient)), (Names{"autoroll", "language", "zoom"}));
    EXPECT_EQ(Items(root.GetModifiedClientOptionNames(kClient, before)),
              (Names{"autoroll", "language", "zoom"}));
    EXPECT_TRUE(Items(root.GetModifiedClientOptionNames(kClient, SystemNowUTC() + 1.0)).empty());

    // Disconnecting drops this client's options, but client 12 keeps its Zoom of 4.
    root.DisconnectClient(kClient);
    EXPECT_FALSE(root.HasClientOption(kClient, "Zoom"));
    EXPECT_TRUE(Items(root.GetClientOptionNames(kClient)).empty());
    EXPECT_EQ(root.GetClientOptionInteger(kOtherClient, "Zoom"), 4);
}

class TolvaneDataSessionOptionsTest : public ::testing::Test {
protected:
    TolvaneDataSessionOptionsTest() : session(root.NewSession(kSession)) {
        session.AddPlayer(kPlayer);
        session.AddPlayer(kOther);
    }

    // Must stay declared before session, since members are initialised in this order and session
    // is bound to what root.NewSession returns.
    TScriptedRoot root;
    TScriptedSession& session;
};

TEST_F(TolvaneDataSessionOptionsTest, AttachedClients) {
    // Client 12 is attached before client 11, yet the list is expected as 11, 12.
    root.SetSessionClient(kSession, kOtherClient, true);
    root.SetSessionClient(kSession, kClient, true);
    EXPECT_TRUE(root.HasSessionClient(kSession, kClient));
    EXPECT_EQ(Items(root.GetSessionClientIDs(kSession)), (std::vector<TClientID>{kClient, kOtherClient}));
    root.SetSessionClient(kSession, kClient, false);
    EXPECT_FALSE(root.HasSessionClient(kSession, kClient));
    EXPECT_EQ(Items(root.GetSessionClientIDs(kSession)), std::vector<TClientID>{kOtherClient});
}

TEST_F(TolvaneDataSessionOptionsTest, PlayerOptionsOfEveryKindAndTheirJsonForm) {
    root.SetPlayerOptionString(kSession, kPlayer, "Nick", "Lok");
    root.SetPlayerOptionBoolean(kSession, kPlayer, "AutoMove", true);
    root.SetPlayerOptionInteger(kSession, kPlayer, "Delay", 7);
    root.SetPlayerOptionDouble(kSession, kPlayer, "VirtualOperatingCostForeignTracks", 2.5);

    EXPECT_EQ(root.GetPlayerOptionString(kSession, kPlayer, "nick"), "Lok");
    EXPECT_TRUE(root.GetPlayerOptionBoolean(kSession, kPlayer, "AutoMove"));
    EXPECT_EQ(root.GetPlayerOptionInteger(kSession, kPlayer, "Delay"), 7);
    EXPECT_EQ(root.GetPlayerOptionDouble(kSession, kPlayer, "VirtualOperatingCostForeignTracks"), 2.5);
    EXPECT_TRUE(root.HasPlayerOption(kSession, kPlayer, "Delay"));
    EXPECT_FALSE(root.HasPlayerOption(kSession, kOther, "Delay"));
    const Names names{"automove", "delay", "nick", "virtualoperatingcostforeigntracks"};
    EXPECT_EQ(Items(root.GetPlayerOptionNames(kSession, kPlayer)), names);
    // The bound is inclusive: options written at root.now count as modified since root.now, but
    // not since a day later.
    EXPECT_EQ(Items(root.GetModifiedPlayerOptionNames(kSession, kPlayer, root.now)), names);
    EXPECT_TRUE(Items(root.GetModifiedPlayerOptionNames(kSession, kPlayer, root.now + 1.0)).empty());

    // The JSON form carries them over to another player.
    root.SetPlayerOptionsJSON(kSession, kOther, root.GetPlayerOptionsJSON(kSession, kPlayer));
    EXPECT_EQ(Items(root.GetPlayerOptionNames(kSession, kOther)), names);
    EXPECT_EQ(root.GetPlayerOptionDouble(kSession, kOther, "VirtualOperatingCostForeignTracks"), 2.5);
}

TEST_F(TolvaneDataSessionOptionsTest, RulesModifiedSinceATime) {
    // Moves the clock a day past the fixture's setup, so that MaxPlayers alone is modified at or
    // after the new now.
    root.now += 1.0;
    session.SetRuleInteger("MaxPlayers", 4);
    EXPECT_EQ(Items(root.GetModifiedRuleNames(kSession, root.now)), Names{"maxplayers"});
    EXPECT_TRUE(Items(root.GetModifiedRuleNames(kSession, root.now + 1.0)).empty());
    EXPECT_EQ(Items(root.GetModifiedRuleNames(kSession, 0.0)), Items(session.GetRuleNames()));
    // The quick question agrees with the list, also within the millisecond that counts as the same time.
    EXPECT_TRUE(root.HasModifiedRules(kSession, root.now));
    // A day has 86400000 milliseconds, so this asks from half a millisecond after the change, and
    // the rule still counts.
    EXPECT_TRUE(root.HasModifiedRules(kSession, root.now + 0.5 / 86400000.0));
    EXPECT_FALSE(root.HasModifiedRules(kSession, root.now + 1.0));
}

TEST_F(TolvaneDataSessionOptionsTest, PlayerAndSessionJsonForms) {
    session.SetPlayerName(kPlayer, "Ada");
    session.SetPlayerCredit(kPlayer, 12.0);
    const std::string text = root.GetPlayerJSON(kSession, kPlayer);
    EXPECT_EQ(text, session.GetPlayerJSON(kPlayer));

    // Changes the credit after the text was taken at 12, so only reading the text back can turn 3
    // into 12 again.
    session.SetPlayerCredit(kPlayer, 3.0);
    root.SetPlayerJSON(kSession, kPlayer, text);
    EXPECT_EQ(session.GetPlayerCredit(kPlayer), 12.0);
    EXPECT_EQ(root.GetSessionJSON(kSession), session.ToJSON());
}

} // namespace
} // namespace tolvane
