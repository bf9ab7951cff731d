/*
 * Checks the session accessors of the root model: what they answer for an id that no session has,
 * how stored doubles become whole numbers, how a session picks its map, and how clients, players
 * and rules are kept. Tests call the root with a session id and compare the result with fixed
 * values, with the session object or with a second root call. Tables drive the parameterized
 * suites, one test for each row. The last part replaces the Do methods with a recorder, to show
 * that the public setters go through them.
 */
#include "model/TolvaneData.h"

#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::TRootModel;

// The tests here create no session other than 1, so this id stays unknown.
constexpr TSessionID kNoSession = 77;
constexpr TPlayerID kP = 1;

// An iterator without a list is not the same as one with an empty list, and it fails here, because
// callers should be able to loop without asking first. TakeRest runs only once a list is known to
// exist, as && stops at the first false.
template <class T>
bool IsEmptyList(TIterator<T> items) {
    return items.HasList() && items.TakeRest().empty();
}

// ---- Unknown sessions

struct DefaultCase {
    // Becomes part of the gtest test name, so it must be unique in the table and consist of
    // letters, digits or underscores.
    std::string Name;
    // Holds both the call and the expected value and answers true if they agree, so getters with
    // different result types fit into one table.
    std::function<bool(TTolvaneData&)> IsDefault;
};

// gtest finds this function through the namespace of its argument, so it has to stay beside the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const DefaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class UnknownSessionTest : public ::testing::TestWithParam<DefaultCase> {};

// Session 1 with player kP is there so that a getter which ignored the id and took whatever
// session exists would give itself away, for instance in HasSessionPlayer. Not every default is
// zero or false: HasPlayerFailed answers true, IndexOfPlayer -1 and both colours 536870911. Code
// that may meet an unknown session has to go by the row of its getter.
TEST_P(UnknownSessionTest, ReadsItsDefault) {
    TRootModel model;
    model.AddSessionOn(1, {}); // another session is no help
    model.SetPlayerExists(1, kP, true);
    EXPECT_TRUE(GetParam().IsDefault(model));
}

using M = TTolvaneData;
const TTerminal kNoTerminal;
const TTileSegment kNoSide;

// Every getter of the session families answers this for a session id that no session has.
INSTANTIATE_TEST_SUITE_P(
    Getters, UnknownSessionTest,
    ::testing::Values(
        // Sessions and players
        DefaultCase{"SessionName", [](M& m) { return m.GetSessionName(kNoSession).empty(); }},
        DefaultCase{"SessionMapName", [](M& m) { return m.GetSessionMapName(kNoSession).empty(); }},
        DefaultCase{"SessionDate", [](M& m) { return m.GetSessionDate(kNoSession) == 0.0; }},
        DefaultCase{"SessionPlayerCount", [](M& m) { return m.GetSessionPlayerCount(kNoSession) == 0; }},
        DefaultCase{"SessionPlayerIDs", [](M& m) { return IsEmptyList(m.GetSessionPlayerIDs(kNoSession)); }},
        DefaultCase{"ClientConnected", [](M& m) { return !m.IsSessionClientConnected(kNoSession, 0); }},
        DefaultCase{"ConnectedClientIDs",
                    [](M& m) { return IsEmptyList(m.GetSessionConnectedClientIDs(kNoSession)); }},
        DefaultCase{"ConnectedPlayerIDs",
                    [](M& m) { return IsEmptyList(m.GetSessionConnectedPlayerIDs(kNoSession)); }},
        DefaultCase{"SessionRunning", [](M& m) { return !m.IsSessionRunning(kNoSession); }},
        DefaultCase{"HasSessionPlayer", [](M& m) { return !m.HasSessionPlayer(kNoSession, kP); }},
        DefaultCase{"PlayerConnectedClient",
                    [](M& m) { return m.GetPlayerConnectedClient(kNoSession, kP) == 0; }},
        DefaultCase{"PlayerName", [](M& m) { return m.GetPlayerName(kNoSession, kP).empty(); }},
        DefaultCase{"PlayerColor1", [](M& m) { return m.GetPlayerColor1(kNoSession, kP) == 536870911u; }},
        DefaultCase{"PlayerColor2", [](M& m) { return m.GetPlayerColor2(kNoSession, kP) == 536870911u; }},
        DefaultCase{"PlayerCredit", [](M& m) { return m.GetPlayerCredit(kNoSession, kP) == 0; }},
        DefaultCase{"OwnerCredit", [](M& m) { return m.GetOwnerCredit(kNoSession, TPlayer(kP)) == 0; }},
        DefaultCase{"PlayerFlags", [](M& m) { return m.GetPlayerFlags(kNoSession, kP) == 0; }},
        DefaultCase{"TurnStarted", [](M& m) { return !m.IsPlayerTurnStarted(kNoSession, kP); }},
        DefaultCase{"TurnFinished", [](M& m) { return !m.IsPlayerTurnFinished(kNoSession, kP); }},
        DefaultCase{"PlayerFailedIsTrue", [](M& m) { return m.HasPlayerFailed(kNoSession, kP); }},
        DefaultCase{"FailureCount", [](M& m) { return m.GetPlayerFailureCount(kNoSession, kP) == 0; }},
        DefaultCase{"ClientPlayerIDs", [](M& m) { return IsEmptyList(m.GetClientPlayerIDs(kNoSession, 0)); }},
        DefaultCase{"PlayerIDAt", [](M& m) { return m.GetPlayerIDAt(kNoSession, 0) == 0; }},
        DefaultCase{"IndexOfPlayerIsMinusOne", [](M& m) { return m.IndexOfPlayer(kNoSession, kP) == -1; }},
        DefaultCase{"PlayerConnected", [](M& m) { return !m.IsPlayerConnected(kNoSession, kP, 0); }},
        DefaultCase{"MaxPlayers", [](M& m) { return m.GetSessionMaxPlayers(kNoSession) == 0; }},
        DefaultCase{"SessionFlags", [](M& m) { return m.GetSessionFlags(kNoSession) == 0; }},
        DefaultCase{"CanStart", [](M& m) { return !m.CanSessionStart(kNoSession); }},
        DefaultCase{"BuildingStageDiceMax", [](M& m) { return m.GetBuildingStageDiceMax(kNoSession) == 0; }},
        DefaultCase{"OperatingStageDiceMax",
                    [](M& m) { return m.GetOperatingStageDiceMax(kNoSession) == 0; }},
        DefaultCase{"InitialCredit", [](M& m) { return m.GetSessionInitialCredit(kNoSession) == 0.0; }},
        DefaultCase{"RuleNames", [](M& m) { return IsEmptyList(m.GetSessionRuleNames(kNoSession)); }},
        DefaultCase{"HasRule", [](M& m) { return !m.HasSessionRule(kNoSession, "MaxPlayers"); }},
        DefaultCase{"RuleString", [](M& m) { return m.GetSessionRuleString(kNoSession, "x").empty(); }},
        DefaultCase{"RuleBoolean", [](M& m) { return !m.GetSessionRuleBoolean(kNoSession, "x"); }},
        DefaultCase{"RuleInteger", [](M& m) { return m.GetSessionRuleInteger(kNoSession, "x") == 0; }},
        DefaultCase{"RuleDouble", [](M& m) { return m.GetSessionRuleDouble(kNoSession, "x") == 0.0; }},
        DefaultCase{"ActivePlayerID", [](M& m) { return m.GetActivePlayerID(kNoSession) == 0; }},
        DefaultCase{"PlayerTurns", [](M& m) { return m.GetPlayerTurns(kNoSession, kP) == 0; }},
        // Built track
        DefaultCase{"PlayerTrackSegments",
                    [](M& m) { return IsEmptyList(m.GetPlayerTrackSegments(kNoSession, kP)); }},
        DefaultCase{"OwnerTrackSegments",
                    [](M& m) { return IsEmptyList(m.GetOwnerTrackSegments(kNoSession, TPlayer(kP))); }},
        DefaultCase{"PlayerSideBuilt",
                    [](M& m) { return !m.IsPlayerTileSegmentBuiltAt(kNoSession, kP, 111, tdLeftOutbound); }},
        DefaultCase{
            "OwnerSideBuilt",
            [](M& m) { return !m.IsOwnerTileSegmentBuiltAt(kNoSession, TPlayer(kP), 111, tdLeftOutbound); }},
        DefaultCase{
            "JointSideBuilt",
            [](M& m) { return !m.IsJointTileSegmentBuiltAt(kNoSession, kP, 2, 111, tdLeftOutbound); }},
        DefaultCase{"TrackDirectionAt",
                    [](M& m) { return m.GetPlayerTrackDirectionAt(kNoSession, kP, 111, mdLeft) == tlNone; }},
        DefaultCase{"TrackConnectionKind",
                    [](M& m) { return m.GetTrackConnectionKind(kNoSession, kP, 111, 112) == tlNone; }},
        DefaultCase{"TrackSegments", [](M& m) { return IsEmptyList(m.GetTrackSegments(kNoSession, true)); }},
        DefaultCase{"TrackTiles", [](M& m) { return IsEmptyList(m.GetTrackTiles(kNoSession, true)); }},
        DefaultCase{"TrackOwnerIDs",
                    [](M& m) {
                        return IsEmptyList(m.GetTrackOwnerIDsAtTileSegment(kNoSession, 111, tdLeftOutbound));
                    }},
        DefaultCase{"PlayerTrackTiles",
                    [](M& m) { return IsEmptyList(m.GetPlayerTrackTiles(kNoSession, kP)); }},
        DefaultCase{"PlayerSidesAtTile",
                    [](M& m) { return m.GetPlayerTrackSegmentsAtTile(kNoSession, kP, 111).IsEmpty(); }},
        DefaultCase{"PlayerDie", [](M& m) { return m.GetPlayerDie(kNoSession, kP, 0) == 0; }},
        DefaultCase{"TrackAtSide",
                    [](M& m) { return !m.HasPlayerTrackAtTileSide(kNoSession, kP, 111, tdLeftOutbound); }},
        DefaultCase{"TileBuilt", [](M& m) { return !m.IsPlayerTileSegmentBuilt(kNoSession, kP, 111); }},
        DefaultCase{"SidesAtTile", [](M& m) { return m.GetTrackSegmentsAtTile(kNoSession, 111).IsEmpty(); }},
        // Towns and network
        DefaultCase{"TileConnected", [](M& m) { return !m.IsTileConnected(kNoSession, 111); }},
        DefaultCase{"PlayerTrackAtTile", [](M& m) { return !m.HasPlayerTrackAtTile(kNoSession, kP, 111); }},
        DefaultCase{"ConnectedTowns", [](M& m) { return IsEmptyList(m.GetConnectedTowns(kNoSession)); }},
        DefaultCase{"UnconnectedTowns", [](M& m) { return IsEmptyList(m.GetUnconnectedTowns(kNoSession)); }},
        DefaultCase{"TownsLeftTurn", [](M& m) { return m.GetTownsLeftTurn(kNoSession, 0) == 0; }},
        DefaultCase{"ConnectedDestinations",
                    [](M& m) { return m.GetConnectedSpecialDestinationNumbers(kNoSession).IsEmpty(); }},
        DefaultCase{"UnconnectedDestinations",
                    [](M& m) { return m.GetUnconnectedSpecialDestinationNumbers(kNoSession).IsEmpty(); }},
        DefaultCase{"TileBuildable", [](M& m) { return !m.IsTileBuildable(kNoSession, 111); }},
        DefaultCase{"Uphill", [](M& m) { return !m.IsUphill(kNoSession, 111, 112); }},
        DefaultCase{"BuildingStageComplete", [](M& m) { return !m.IsBuildingStageComplete(kNoSession); }},
        DefaultCase{"HomeTownTerminals",
                    [](M& m) { return IsEmptyList(m.GetHomeTownTerminals(kNoSession)); }},
        DefaultCase{"HomeTownLinkTiles",
                    [](M& m) { return IsEmptyList(m.GetHomeTownLinkTiles(kNoSession, kP)); }},
        DefaultCase{"HomeTownTerminal",
                    [](M& m) { return !m.IsHomeTownTerminal(kNoSession, TTerminal(tn23, 111)); }},
        DefaultCase{"LeaveInDifferentDirections",
                    [](M& m) { return !m.GetTileLeaveInDifferentDirections(kNoSession, 111); }},
        // Itineraries, trains and terminals
        DefaultCase{"ItineraryValid", [](M& m) { return !m.IsPlayerItineraryValid(kNoSession, kP); }},
        DefaultCase{"TrainItem", [](M& m) { return m.GetPlayerTrainItem(kNoSession, kP) == 0; }},
        DefaultCase{"TrainPosition", [](M& m) { return m.GetPlayerTrainPosition(kNoSession, kP) == mdNone; }},
        DefaultCase{"ItemTwoAhead", [](M& m) { return m.GetPlayerItineraryItemFrom(kNoSession, kP) == 0; }},
        DefaultCase{"StartTerminal",
                    [](M& m) { return m.GetPlayerStartTerminal(kNoSession, kP) == kNoTerminal; }},
        DefaultCase{"EndTerminal",
                    [](M& m) { return m.GetPlayerEndTerminal(kNoSession, kP) == kNoTerminal; }},
        DefaultCase{"CommonStart", [](M& m) { return m.GetCommonStartTerminal(kNoSession) == kNoTerminal; }},
        DefaultCase{"CommonEnd", [](M& m) { return m.GetCommonEndTerminal(kNoSession) == kNoTerminal; }},
        DefaultCase{"ItinerarySegments",
                    [](M& m) { return IsEmptyList(m.GetPlayerItinerarySegments(kNoSession, kP)); }},
        DefaultCase{"ItineraryCount", [](M& m) { return m.GetPlayerItineraryCount(kNoSession, kP) == 0; }},
        DefaultCase{"ItineraryItem",
                    [](M& m) { return m.GetPlayerItineraryItem(kNoSession, kP, 0) == kNoSide; }},
        DefaultCase{"TileInItinerary", [](M& m) { return !m.IsTileInPlayerItinerary(kNoSession, kP, 111); }},
        DefaultCase{"FirstItem", [](M& m) { return m.GetPlayerFirstItineraryItem(kNoSession, kP) == 0; }},
        DefaultCase{"LastItem", [](M& m) { return m.GetPlayerLastItineraryItem(kNoSession, kP) == 0; }},
        DefaultCase{"ItineraryDistance",
                    [](M& m) { return m.GetPlayerItineraryDistance(kNoSession, kP, 111, 112) == 0; }},
        DefaultCase{"ItineraryOwner",
                    [](M& m) { return m.GetPlayerItineraryOwner(kNoSession, kP, 0) == TPlayer::Clear(); }},
        DefaultCase{"ItineraryReady", [](M& m) { return !m.IsPlayerItineraryReady(kNoSession, kP); }},
        DefaultCase{"ItineraryFlag", [](M& m) { return !m.GetPlayerItineraryFlag(kNoSession, kP); }},
        DefaultCase{"CheckStart", [](M& m) { return !m.CheckPlayerStartTerminal(kNoSession, kP, 111); }},
        DefaultCase{"CheckEnd", [](M& m) { return !m.CheckPlayerEndTerminal(kNoSession, kP, 111); }}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.Name; });

// Asks for the session and for the player afterwards, because a setter that created the missing
// session, or entered player kP in the root, would otherwise do so silently.
TEST(UnknownSessionSettersTest, ChangeNothingAndCreateNothing) {
    TRootModel model;
    model.SetSessionName(kNoSession, "x");
    model.SetSessionMap(kNoSession, "x");
    model.SetPlayerExists(kNoSession, kP, true);
    model.SetPlayerCredit(kNoSession, kP, 5);
    model.SetPlayerConnected(kNoSession, kP, true, 3);
    model.SetPlayerTrackBuilt(kNoSession, kP, 111, tdLeftOutbound, true);
    model.AppendPlayerItineraryItem(kNoSession, kP, {111, mdLeft});
    model.SetHomeTownTile(kNoSession, 111, true);
    EXPECT_FALSE(model.HasSession(kNoSession));
    EXPECT_FALSE(model.HasPlayer(kP));
}

// A setter aimed at an unknown session leaves every other session as it was.
TEST(UnknownSessionSettersTest, LeaveTheOtherSessionsAlone) {
    TRootModel model;
    TGameSession& other = model.AddSessionOn(1, {});
    other.AddPlayer(kP);
    // Client 3 and player kP come up again below together with the unknown id. If
    // DisconnectSessionClient or DoSetPlayerExists hit the wrong session, they would find
    // something to remove here.
    other.SetPlayerConnectedClient(kP, 3);
    // The session is compared as text, so a stray write to anything that ToJSON contains shows
    // without a check of its own for each value.
    const std::string before = other.ToJSON();

    // Calls the Do method directly, past the public setter, so the Do method itself has to cope
    // with an unknown session.
    model.DoSetSessionName(kNoSession, "x");
    model.DoSetSessionMap(kNoSession, "x");
    model.SetSessionDate(kNoSession, 45000.0);
    model.DisconnectSessionClient(kNoSession, 3, false);
    model.SetSessionRunning(kNoSession, true);
    model.DoSetPlayerExists(kNoSession, kP, false);
    model.SetPlayerConnectedClient(kNoSession, kP, 4);
    model.SetPlayerName(kNoSession, kP, "x");
    model.SetPlayerColor1(kNoSession, kP, 255);
    model.SetPlayerColor2(kNoSession, kP, 255);
    model.SetPlayerFlags(kNoSession, kP, 7);
    model.SetPlayerTurnStarted(kNoSession, kP, true);
    model.SetPlayerTurnFinished(kNoSession, kP, true);
    model.SetPlayerFailed(kNoSession, kP, true);
    model.SetPlayerFailureCount(kNoSession, kP, 2);
    model.SetSessionMaxPlayers(kNoSession, 2);
    model.SetSessionFlags(kNoSession, 7);
    model.SetSessionInitialCredit(kNoSession, 9.0);
    model.SetSessionRuleString(kNoSession, "HomeTowns", "23");
    model.SetSessionRuleBoolean(kNoSession, "AllowSavingBuildingAllowance", true);
    model.SetSessionRuleInteger(kNoSession, "MaxPlayers", 2);
    model.SetSessionRuleDouble(kNoSession, "BuildingCostLand", 3.0);
    model.SetActivePlayerID(kNoSession, kP);
    model.SetPlayerTurns(kNoSession, kP, 4);

    EXPECT_EQ(other.ToJSON(), before);
    // Read directly as well, so that this check does not depend on whether the JSON carries the
    // client.
    EXPECT_EQ(other.GetPlayerConnectedClient(kP), 3u);
    EXPECT_EQ(model.GetSessionCount(), 1);
}

// ---- Amounts as whole numbers

struct AmountCase {
    // The amount as the session stores it. The getter of the root must turn it into Expected,
    // which has only 32 bits.
    double Value;
    int32_t Expected;
};

void PrintTo(const AmountCase& c, std::ostream* os) {
    *os << c.Value << " -> " << c.Expected;
}

class CreditTest : public ::testing::TestWithParam<AmountCase> {};

// Fractions are cut off on the way out and a debt reads as 0.
TEST_P(CreditTest, CreditIsFlooredAndNeverNegative) {
    TRootModel model;
    TGameSession& session = model.AddSessionOn(1, {});
    session.AddPlayer(kP);
    // Stored through the session, because the setter of the root takes a whole number and could
    // not deliver a value such as 3.99.
    session.SetPlayerCredit(kP, GetParam().Value);
    EXPECT_EQ(model.GetPlayerCredit(1, kP), GetParam().Expected);
    // Naming the player as an owner must give the same amount as naming it by id, with the same
    // cut and the same lower bound.
    EXPECT_EQ(model.GetOwnerCredit(1, TPlayer(kP)), GetParam().Expected);
}

// 3.99 gives 3 and 0.9 gives 0, while -5.5 is a debt and reads as 0 instead of -6. NaN has no
// whole number and also reads as 0. 1e12 does not fit into 32 bits and stops at 2147483647 instead
// of wrapping around.
INSTANTIATE_TEST_SUITE_P(Values, CreditTest,
                         ::testing::Values(AmountCase{-5.5, 0}, AmountCase{3.99, 3}, AmountCase{0.9, 0},
                                           AmountCase{12.5, 12}, AmountCase{7.0, 7}, AmountCase{-0.0, 0},
                                           AmountCase{std::nan(""), 0}, AmountCase{1e12, 2147483647}));

// A session with player kP whose building and motion allowances are the case's value.
class AllowanceTest : public ::testing::TestWithParam<AmountCase> {
protected:
    // Runs before each case on a new fixture object. Both allowances get the same value although
    // each suite below reads only one, so suites with different rounding rules can share this
    // setup.
    void SetUp() override {
        TGameSession& session = model.AddSessionOn(1, {});
        session.AddPlayer(kP);
        session.SetPlayerBuildingAllowance(kP, GetParam().Value);
        session.SetPlayerMotionAllowance(kP, GetParam().Value);
    }
    TRootModel model;
};

// Needs a type of its own, though it adds nothing, because gtest attaches a table of values to a
// suite. In one common suite 3.5 would run through both tests, where flooring gives 3 and rounding
// gives 4.
class BuildingAllowanceTest : public AllowanceTest {};

// Flooring goes down and not towards zero, so -0.5 becomes -1. Unlike the credit, a negative
// allowance stays negative on the way out.
TEST_P(BuildingAllowanceTest, BuildingAllowanceIsFloored) {
    EXPECT_EQ(model.GetPlayerBuildingAllowance(1, kP), GetParam().Expected);
}

// -2.0 is whole already and must not drop to -3. -1e12 stops at the smallest 32-bit value, which
// is written as a subtraction because the literal 2147483648 does not fit into a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Values, BuildingAllowanceTest,
                         ::testing::Values(AmountCase{2.7, 2}, AmountCase{-0.5, -1}, AmountCase{-2.0, -2},
                                           AmountCase{std::nan(""), 0}, AmountCase{-1e12, -2147483647 - 1}));

class MotionAllowanceTest : public AllowanceTest {};

// The other amounts round to the nearest whole number, halves to the even one.
TEST_P(MotionAllowanceTest, MotionAllowanceRoundsHalvesToEven) {
    EXPECT_EQ(model.GetPlayerMotionAllowance(1, kP), GetParam().Expected);
}

// 2.5 and 3.5 lie halfway and go to their even neighbours 2 and 4, whereas rounding halves up
// would give 3 and 4. In the same way 0.5 becomes 0 and -2.5 becomes -2. 2.6 is not halfway and
// goes to 3. NaN and 1e12 end at 0 and 2147483647, as they do for the credit.
INSTANTIATE_TEST_SUITE_P(Values, MotionAllowanceTest,
                         ::testing::Values(AmountCase{2.5, 2}, AmountCase{3.5, 4}, AmountCase{-2.5, -2},
                                           AmountCase{0.5, 0}, AmountCase{2.6, 3},
                                           AmountCase{std::nan(""), 0}, AmountCase{1e12, 2147483647}));

// The lower bound of 0 applies to reading only. -3 is stored as it is and therefore checked in the
// session; the getter of the root would answer 0 and hide the debt.
TEST(SessionAccessorsTest, WholeCreditGoesInUnchanged) {
    TRootModel model;
    TGameSession& session = model.AddSessionOn(1, {});
    session.AddPlayer(kP);
    model.SetPlayerCredit(1, kP, -3);
    EXPECT_EQ(session.GetPlayerCredit(kP), -3.0);
    model.SetPlayerCredit(1, kP, 40);
    EXPECT_EQ(model.GetPlayerCredit(1, kP), 40);
}

// ---- Choosing a session's map

struct SessionMapCase {
    std::string Text;
    std::string Expected; // the map name the session then has
};

// The quotes keep an empty text visible in a failure message.
void PrintTo(const SessionMapCase& c, std::ostream* os) {
    *os << '"' << c.Text << '"';
}

class SessionMapTest : public ::testing::TestWithParam<SessionMapCase> {};

TEST_P(SessionMapTest, ByNameWithoutCaseElseByNumericID) {
    TRootModel model;
    model.SetMapExists("Alpha", true); // no id
    model.SetMapExists("Beta", true);
    // Names the map in another case than the one it was created with, so this lookup has to ignore
    // case too. The name that a session reports later keeps the spelling given at creation.
    model.SetMapID("beta", 7);
    model.SetMapExists("12", true); // a name that looks like an id
    model.SetMapExists("Gamma", true);
    model.SetMapID("gamma", 12);
    // Starts the session on a map, so that an empty name afterwards means that the old map was
    // dropped, not that there never was one.
    model.AddSessionOn(1, "Beta");
    model.SetSessionMap(1, GetParam().Text);
    EXPECT_EQ(model.GetSessionMapName(1), GetParam().Expected);
}

// ALPHA matches whatever its case. 7 matches no name and falls through to the id of Beta. 12 is
// both a name and the id of Gamma, and the name wins because it is tried first. Text that fits
// neither leaves the session without a map; so do -1 and also 0, although Alpha and the map named
// 12 were given no id.
INSTANTIATE_TEST_SUITE_P(Texts, SessionMapTest,
                         ::testing::Values(SessionMapCase{"ALPHA", "Alpha"}, SessionMapCase{"7", "Beta"},
                                           SessionMapCase{"12", "12"}, SessionMapCase{"Nowhere", ""},
                                           SessionMapCase{"", ""}, SessionMapCase{"0", ""},
                                           SessionMapCase{"-1", ""}));

// A map in use cannot be deleted, and a session counts as a user of the map it is on. After the
// move to Beta, Alpha must be free again. If its use were kept, the deletion would fail quietly,
// as it does for Beta at the end: SetMapExists reports nothing and the map stays.
TEST(SessionAccessorsTest, AMapLeftBehindIsReleased) {
    TRootModel model;
    model.SetMapExists("Alpha", true);
    model.SetMapExists("Beta", true);
    model.AddSessionOn(1, "alpha");
    model.SetSessionMap(1, "beta");
    model.SetMapExists("alpha", false);
    EXPECT_FALSE(model.HasMap("alpha"));
    model.SetMapExists("beta", false);
    EXPECT_TRUE(model.HasMap("beta")) << "still in use";
}

// ---- Clients and players

TEST(SessionAccessorsTest, ConnectingAPlayerKeepsTheClientsOtherPlayers) {
    TRootModel model;
    model.AddSessionOn(1, {});
    for (TPlayerID id : {1u, 2u, 3u})
        model.SetPlayerExists(1, id, true);
    // Client 0 stands for no client, so this question is true until some client takes the player.
    EXPECT_TRUE(model.IsPlayerConnected(1, 1, 0)) << "a player no client holds";
    EXPECT_FALSE(model.IsPlayerConnected(1, 1, 5));

    model.SetPlayerConnected(1, 1, true, 5);
    // Uses the other setter to the same effect: client 5 now holds players 1 and 2, and taking the
    // second does not push out the first.
    model.SetPlayerConnectedClient(1, 2, 5);
    EXPECT_TRUE(model.IsPlayerConnected(1, 1, 5));
    EXPECT_EQ(Items(model.GetClientPlayerIDs(1, 5)), (std::vector<TPlayerID>{1, 2}));
    EXPECT_TRUE(model.IsSessionClientConnected(1, 5));

    model.SetPlayerConnected(1, 1, false, 9); // releases whatever client holds it
    EXPECT_EQ(model.GetPlayerConnectedClient(1, 1), 0u);
    // Only player 1 was let go. Player 2 stays with client 5, because releasing one player does
    // not disconnect the client.
    EXPECT_EQ(Items(model.GetClientPlayerIDs(1, 5)), std::vector<TPlayerID>{2});
    // Cuts off client 5 while it still holds player 2, so the session has to drop a client that is
    // in use and not only an idle one.
    model.DisconnectSessionClient(1, 5, false);
    EXPECT_FALSE(model.IsSessionClientConnected(1, 5));
}

TEST(SessionAccessorsTest, PlayersAndRulesReachTheSession) {
    TRootModel model;
    TGameSession& session = model.AddSessionOn(1, {});
    // Player 4 is added before player 2, yet the list runs by rising id. Positions therefore
    // follow the ids and not the order of joining, which makes player 4 index 1, and adding a
    // lower id later would shift the others.
    model.SetPlayerExists(1, 4, true);
    model.SetPlayerExists(1, 2, true);
    EXPECT_EQ(Items(model.GetSessionPlayerIDs(1)), (std::vector<TPlayerID>{2, 4}));
    EXPECT_EQ(model.GetPlayerIDAt(1, 1), 4u);
    EXPECT_EQ(model.GetPlayerIDAt(1, -1), 0u) << "a negative index is no player";
    EXPECT_EQ(model.IndexOfPlayer(1, 4), 1);
    EXPECT_EQ(model.IndexOfPlayer(1, 9), -1);
    EXPECT_FALSE(model.HasPlayerFailed(1, 4));
    // Marking the player as failed also leaves a failure count of 1, although no count is set
    // here.
    model.SetPlayerFailed(1, 4, true);
    EXPECT_TRUE(model.HasPlayerFailed(1, 4));
    EXPECT_EQ(model.GetPlayerFailureCount(1, 4), 1);

    // A known session without dice answers -1, whereas an unknown session answers 0, as in the
    // table of defaults above. An empty array counts as no dice, and the values 1 to 6 give 6.
    EXPECT_EQ(model.GetBuildingStageDiceMax(1), -1) << "no rule";
    session.SetRuleIntegerArray("BuildingStageDice", {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(model.GetBuildingStageDiceMax(1), 6);
    session.SetRuleIntegerArray("BuildingStageDice", {});
    EXPECT_EQ(model.GetBuildingStageDiceMax(1), -1) << "an empty rule";
    model.SetSessionRuleInteger(1, "EndBuildingStageIdleRounds", 2);
    EXPECT_EQ(session.GetRuleInteger("EndBuildingStageIdleRounds"), 2);
    // The rule was set with capital letters and is found without them, so rule names are looked up
    // without regard to case.
    EXPECT_TRUE(model.HasSessionRule(1, "endbuildingstageidlerounds"));

    // The session answers this count unsigned and the root signed, hence 5u in one check and 5 in
    // the other.
    model.SetPlayerTurns(1, 2, 5);
    EXPECT_EQ(session.GetPlayerTurns(2), 5u);
    EXPECT_EQ(model.GetPlayerTurns(1, 2), 5);
}

// ---- Public setters call their Do twins, which store

std::string Text(const TTerminal& t) {
    // Joins number and tile into one word. The number goes through ToInteger, so tn23 on tile 114
    // reads 23@114 and tni45 on tile 115 reads -45@115.
    return std::to_string(ToInteger(t.Number)) + "@" + std::to_string(t.TileID);
}
std::string Text(const TTileSegment& s) {
    // Puts no separator between the tile and the name of the side: tile 116 with mdBottomLeft
    // gives 116mdBottomLeft.
    return std::to_string(s.TileID) + ToString(s.Direction);
}
std::string Text(const TPlayer& p) {
    return std::to_string(p.A) + "+" + std::to_string(p.B);
}

// Records every Do twin that is called, and stores nothing.
class TwinModel : public TRootModel {
public:
    // Writes the name and then each argument after a space, so a call becomes one line that can be
    // compared as text. Booleans appear as 1 or 0. A stream prints six significant digits by
    // default, so 45000.5 comes out whole, but a longer number would be rounded. Each argument
    // needs a stream operator, which is why terminals, sides and owners pass through Text first.
    template <class... Args>
    void Record(const char* name, const Args&... args) {
        std::ostringstream line;
        line << name;
        ((line << ' ' << args), ...);
        calls.push_back(line.str());
    }

    // None of these overrides calls the base method, so the value goes into the log and no
    // further. The override keyword makes the compiler reject a signature that no longer matches
    // the base, which would otherwise leave the real method in place.
    void DoSetSessionName(TSessionID s, std::string_view v) override { Record("Name", s, v); }
    void DoSetSessionMap(TSessionID s, std::string_view v) override { Record("Map", s, v); }
    void DoSetSessionDate(TSessionID s, TDateTime v) override { Record("Date", s, v); }
    void DoSetSessionRunning(TSessionID s, bool v) override { Record("Running", s, v); }
    void DoSetPlayerExists(TSessionID s, TPlayerID p, bool v) override { Record("Exists", s, p, v); }
    void DoSetPlayerName(TSessionID s, TPlayerID p, std::string_view v) override { Record("PName", s, p, v); }
    void DoSetPlayerColor1(TSessionID s, TPlayerID p, uint32_t v) override { Record("Color1", s, p, v); }
    void DoSetPlayerColor2(TSessionID s, TPlayerID p, uint32_t v) override { Record("Color2", s, p, v); }
    void DoSetPlayerCredit(TSessionID s, TPlayerID p, int32_t v) override { Record("Credit", s, p, v); }
    void DoSetPlayerFlags(TSessionID s, TPlayerID p, uint32_t v) override { Record("Flags", s, p, v); }
    void DoSetSessionMaxPlayers(TSessionID s, int32_t v) override { Record("Max", s, v); }
    void DoSetSessionRuleString(TSessionID s, std::string_view n, std::string_view v) override {
        Record("RuleS", s, n, v);
    }
    void DoSetSessionRuleBoolean(TSessionID s, std::string_view n, bool v) override {
        Record("RuleB", s, n, v);
    }
    void DoSetSessionRuleInteger(TSessionID s, std::string_view n, int32_t v) override {
        Record("RuleI", s, n, v);
    }
    void DoSetSessionRuleDouble(TSessionID s, std::string_view n, double v) override {
        Record("RuleD", s, n, v);
    }
    // The direction is logged by name through ToString, so the expected line reads like the call
    // that caused it.
    void DoSetPlayerTrackBuilt(TSessionID s, TPlayerID p, TTileID t, TTrackDirection d, bool v) override {
        Record("Track", s, p, t, ToString(d), v);
    }
    void DoSetOwnerTrackBuilt(TSessionID s, const TPlayer& o, TTileID t, TTrackDirection d, bool v) override {
        Record("OwnerTrack", s, Text(o), t, ToString(d), v);
    }
    // Logs the two players as separate words, because they arrive as separate arguments.
    // DoSetOwnerTrackBuilt gets them as one owner, so the same pair reads 2 3 here and 2+3 there.
    void DoSetJointTrackBuilt(TSessionID s, TPlayerID a, TPlayerID b, TTileID t, TTrackDirection d,
                              bool v) override {
        Record("JointTrack", s, a, b, t, ToString(d), v);
    }
    void DoSetPlayerTrainPosition(TSessionID s, TPlayerID p, TTileID t) override { Record("Train", s, p, t); }
    void DoSetPlayerStartTerminal(TSessionID s, TPlayerID p, const TTerminal& v) override {
        Record("Start", s, p, Text(v));
    }
    void DoSetPlayerEndTerminal(TSessionID s, TPlayerID p, const TTerminal& v) override {
        Record("End", s, p, Text(v));
    }
    void DoSetPlayerItineraryCount(TSessionID s, TPlayerID p, int32_t v) override {
        Record("Count", s, p, v);
    }
    void DoSetPlayerItineraryItem(TSessionID s, TPlayerID p, int32_t i, const TTileSegment& v) override {
        Record("Item", s, p, i, Text(v));
    }

    // Kept in call order, one line for each twin called.
    std::vector<std::string> calls;
};

TEST(DoTwinsTest, EveryPublicSetterCallsItsTwinWithTheSameArguments) {
    TwinModel model;
    model.AddSessionOn(1, {});
    model.SetSessionName(1, "Cup");
    model.SetSessionMap(1, "Alpha");
    model.SetSessionDate(1, 45000.5);
    model.SetSessionRunning(1, true);
    // This call is only recorded, so player 2 never comes into being. The setters below name that
    // player all the same and must still reach their twins: a public setter that first checked for
    // the player would leave a gap in the log.
    model.SetPlayerExists(1, 2, true);
    model.SetPlayerName(1, 2, "Ann");
    model.SetPlayerColor1(1, 2, 255);
    model.SetPlayerColor2(1, 2, 65280);
    model.SetPlayerCredit(1, 2, -4);
    model.SetPlayerFlags(1, 2, 9);
    model.SetSessionMaxPlayers(1, 5);
    model.SetSessionRuleString(1, "A", "b");
    model.SetSessionRuleBoolean(1, "B", true);
    model.SetSessionRuleInteger(1, "C", -7);
    model.SetSessionRuleDouble(1, "D", 2.5);
    model.SetPlayerTrackBuilt(1, 2, 111, tdLeftOutbound, true);
    model.SetOwnerTrackBuilt(1, TPlayer(2, 3), 111, tdRightInbound, false);
    model.SetJointTrackBuilt(1, 2, 3, 112, tdTopLeftOutbound, true);
    model.SetPlayerTrainPosition(1, 2, 113);
    model.SetPlayerStartTerminal(1, 2, TTerminal(tn23, 114));
    model.SetPlayerEndTerminal(1, 2, TTerminal(tni45, 115));
    model.SetPlayerItineraryCount(1, 2, 3);
    model.SetPlayerItineraryItem(1, 2, 1, {116, mdBottomLeft});
    // The list must match as a whole, so a setter that called its twin twice, or called a second
    // twin as well, would add a line and fail. The arguments vary, such as -4 for the credit and
    // false for the owner track, so that a fixed or swapped argument shows.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"Name 1 Cup",
                                                     "Map 1 Alpha",
                                                     "Date 1 45000.5",
                                                     "Running 1 1",
                                                     "Exists 1 2 1",
                                                     "PName 1 2 Ann",
                                                     "Color1 1 2 255",
                                                     "Color2 1 2 65280",
                                                     "Credit 1 2 -4",
                                                     "Flags 1 2 9",
                                                     "Max 1 5",
                                                     "RuleS 1 A b",
                                                     "RuleB 1 B 1",
                                                     "RuleI 1 C -7",
                                                     "RuleD 1 D 2.5",
                                                     "Track 1 2 111 tdLeftOutbound 1",
                                                     "OwnerTrack 1 2+3 111 tdRightInbound 0",
                                                     "JointTrack 1 2 3 112 tdTopLeftOutbound 1",
                                                     "Train 1 2 113",
                                                     "Start 1 2 23@114",
                                                     "End 1 2 -45@115",
                                                     "Count 1 2 3",
                                                     "Item 1 2 1 116mdBottomLeft"}));
    // A setter that wrote the name or added the player itself, besides calling its twin, would be
    // caught by these two checks, since the log alone could not show it.
    EXPECT_EQ(model.GetSessionName(1), "") << "the twins store; these stored nothing";
    EXPECT_FALSE(model.HasSessionPlayer(1, 2));
}

} // namespace
} // namespace tolvane
