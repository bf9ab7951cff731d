// What the accessors answer when the session or map they name is missing, and which lock is held while
// the session or map works.

#include "model/TolvaneData.h"

#include "HexPatch.h"
#include "RouteScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::IsLockedByThisThread;
using testing::TScriptedRoot;
using testing::TScriptedSession;

// No test files a session under this ID, so each lookup with it has to miss.
constexpr TSessionID kMissing = 99;
constexpr TPlayerID kPlayer = 5;

// An iterator without a list does not count as empty here: accessors have to return a real list
// with nothing in it. HasList comes first, so MoveNext runs only when there is a list to move
// through. The iterator is a parameter by value, so the caller's object is not the one advanced.
template <class T>
bool IsEmpty(TIterator<T> items) {
    return items.HasList() && !items.MoveNext();
}

// A table of named checks, each calling one accessor with the missing session ID and returning
// true when the answer is the expected default. The defaults follow the return type for the most
// part: false, 0, an empty text, an empty iterator or a blank value. The exceptions are worth
// knowing before changing an accessor: an invalid cost type, an infinite cost and the text "{}"
// for JSON.
TEST(TolvaneDataLookupTest, UnknownSessionGivesTheStatedDefaults) {
    TScriptedRoot root;
    // One session does exist, so the lookups miss because of the ID and not because the root holds
    // no sessions at all.
    root.NewSession(1);
    // Built from a tile alone. The two terminals lie on different tiles, so the route queries ask
    // for a real journey and would not be empty merely because start and end coincide.
    const TTerminal a(HexTile(0, 0));
    const TTerminal b(HexTile(2, 0));
    const TTileID t = HexTile(1, 1);
    const TFerryKey ferry{1, 0};
    using Check = std::function<bool(TTolvaneData&)>;
    // The lambdas capture the locals above by reference, which holds because they are called only
    // within this test. A check for a boolean accessor negates the result, so true still means
    // that the default was returned. A new accessor that takes a session ID needs a row here,
    // named after it so that the trace identifies it.
    const std::vector<std::pair<const char*, Check>> checks{
        // Routes, operating costs and track records
        {"IsPlayerTrackPending",
         [&](TTolvaneData& m) { return !m.IsPlayerTrackPending(kMissing, kPlayer, t, mdLeft); }},
        {"FindTerminalRoute", [&](TTolvaneData& m) { return IsEmpty(m.FindTerminalRoute(kMissing, a, b)); }},
        {"GetTerminalRouteFirstSegment",
         [&](TTolvaneData& m) {
             // With no route there is no first segment either, so the answer is a blank segment
             // rather than an error.
             return m.GetTerminalRouteFirstSegment(kMissing, a, b, 0) == TTileSegment();
         }},
        {"FindPlayerTerminalRoute",
         [&](TTolvaneData& m) { return IsEmpty(m.FindPlayerTerminalRoute(kMissing, kPlayer)); }},
        {"FindOwnerRoute",
         [&](TTolvaneData& m) { return IsEmpty(m.FindOwnerRoute(kMissing, kPlayer, t, t)); }},
        {"GetOwnerRouteFirstSegment",
         [&](TTolvaneData& m) {
             return m.GetOwnerRouteFirstSegment(kMissing, kPlayer, t, t, 0) == TTileSegment();
         }},
        {"FindPlayerRouteBetweenTiles",
         [&](TTolvaneData& m) { return IsEmpty(m.FindPlayerRouteBetweenTiles(kMissing, kPlayer, t, t)); }},
        {"FindPlayerRouteBetweenTerminals",
         [&](TTolvaneData& m) {
             // This overload takes numbers instead of terminals, but an unknown session ends it
             // the same way, with an empty list.
             return IsEmpty(m.FindPlayerRouteBetweenTerminals(kMissing, kPlayer, tn11, tn12));
         }},
        {"FindPlayerRoute",
         [&](TTolvaneData& m) { return IsEmpty(m.FindPlayerRoute(kMissing, kPlayer, a, b)); }},
        {"GetPlayerRouteFirstSegment",
         [&](TTolvaneData& m) {
             return m.GetPlayerRouteFirstSegment(kMissing, kPlayer, t, t, 0) == TTileSegment();
         }},
        {"GetPlayerRouteCostBetweenTiles",
         [&](TTolvaneData& m) { return m.GetPlayerRouteCostBetweenTiles(kMissing, kPlayer, t, t) == 0; }},
        {"GetPlayerRouteCost",
         [&](TTolvaneData& m) { return m.GetPlayerRouteCost(kMissing, kPlayer, a, b) == 0; }},
        {"GetStepOperatingCost",
         [&](TTolvaneData& m) {
             // A single step costs 0.0 here, unlike the session's rate for a cost type further
             // down, which is infinite. Callers that add up steps get 0 for an unknown session.
             return m.GetStepOperatingCost(kMissing, kPlayer, {t, mdLeft}, {t, mdRight}) == 0.0;
         }},
        {"GetSegmentOperatingCostType",
         [&](TTolvaneData& m) {
             // The default is a value of its own and not one of the real cost types, so a caller
             // can tell an unknown session from a regular segment.
             return m.GetSegmentOperatingCostType(kMissing, kPlayer, t, tdLeftOutbound) == ocInvalid;
         }},
        {"GetPlayerRouteCostBetween",
         [&](TTolvaneData& m) { return m.GetPlayerRouteCostBetween(kMissing, kPlayer, t, t) == 0; }},
        {"GetPlayerItineraryCost",
         [&](TTolvaneData& m) { return m.GetPlayerItineraryCost(kMissing, kPlayer) == 0; }},
        {"GetPlayerItineraryCostBetweenTiles",
         [&](TTolvaneData& m) {
             return m.GetPlayerItineraryCostBetweenTiles(kMissing, kPlayer, t, t) == 0.0;
         }},
        {"GetNextSwitch", [&](TTolvaneData& m) { return m.GetNextSwitch(kMissing, t, mdLeft) == 0; }},
        {"GetNextSwitchTowards",
         [&](TTolvaneData& m) { return m.GetNextSwitchTowards(kMissing, t, mdLeft, a) == 0; }},
        {"GetPlayerNextSwitch",
         [&](TTolvaneData& m) { return m.GetPlayerNextSwitch(kMissing, a.TileID, b.TileID) == 0; }},
        {"GetPlayerNextSwitchTowards",
         [&](TTolvaneData& m) { return m.GetPlayerNextSwitchTowards(kMissing, a.TileID, b.TileID, a) == 0; }},
        {"GetPlayerNextSwitchFrom",
         [&](TTolvaneData& m) {
             // Tile 0 means that no switch was found, so a missing session looks the same as a
             // track without one.
             return m.GetPlayerNextSwitchFrom(kMissing, kPlayer, a.TileID, b.TileID) == 0;
         }},
        {"DoesPlayerUseOwnerTrack",
         [&](TTolvaneData& m) { return m.DoesPlayerUseOwnerTrack(kMissing, kPlayer, 6) == 0; }},
        {"GetPlayerFeeRate", [&](TTolvaneData& m) { return m.GetPlayerFeeRate(kMissing, kPlayer, 6) == 0; }},
        {"CountPlayerStepsOnOwnerTrack",
         [&](TTolvaneData& m) { return m.CountPlayerStepsOnOwnerTrack(kMissing, kPlayer, 6) == 0; }},
        {"CountPlayerStepsOnSharedTrack",
         [&](TTolvaneData& m) { return m.CountPlayerStepsOnSharedTrack(kMissing, kPlayer, 6) == 0; }},
        {"GetPlayerReachableTiles",
         [&](TTolvaneData& m) { return IsEmpty(m.GetPlayerReachableTiles(kMissing, kPlayer, t, t)); }},
        {"GetFirstTrackSegment",
         [&](TTolvaneData& m) { return m.GetFirstTrackSegment(kMissing) == TTileSegment(); }},
        {"GetTrackSegmentAt",
         [&](TTolvaneData& m) { return m.GetTrackSegmentAt(kMissing, 1) == TTileSegment(); }},
        {"GetFirstTrackOwner", [&](TTolvaneData& m) { return m.GetFirstTrackOwner(kMissing) == TPlayer(); }},
        {"GetTrackOwnerAt", [&](TTolvaneData& m) { return m.GetTrackOwnerAt(kMissing, 1) == TPlayer(); }},
        {"GetSessionOperatingCost",
         [&](TTolvaneData& m) {
             // The rate for an unknown session is positive infinity and not 0, so a calculation
             // that used it could not mistake the track for free.
             const double cost = m.GetSessionOperatingCost(kMissing, ocRegular);
             // std::isinf accepts both signs, so the sign is tested as well; negative infinity
             // would make such a route look cheapest.
             return std::isinf(cost) && cost > 0;
         }},
        {"GetTrackRailNetworkID",
         [&](TTolvaneData& m) { return m.GetTrackRailNetworkID(kMissing, kPlayer, t, mdLeft) == 0; }},
        {"GetTrackOwnerAtTileSide",
         [&](TTolvaneData& m) {
             // A blank TPlayer stands for no owner, the same value the other owner queries in this
             // table expect.
             return m.GetTrackOwnerAtTileSide(kMissing, kPlayer, t, mdLeft) == TPlayer();
         }},
        {"GetTrackTurn", [&](TTolvaneData& m) { return m.GetTrackTurn(kMissing, kPlayer, t, mdLeft) == 0; }},
        {"GetTrackOwner", [&](TTolvaneData& m) { return m.GetTrackOwner(kMissing, 1) == TPlayer(); }},
        {"GetTrackSegment",
         [&](TTolvaneData& m) { return m.GetTrackSegment(kMissing, 1) == TTileSegment(); }},
        {"GetTrackIDsSince", [&](TTolvaneData& m) { return IsEmpty(m.GetTrackIDsSince(kMissing, 0.0)); }},
        // Player state, permissions, stages and races
        {"IsSessionStarting", [&](TTolvaneData& m) { return !m.IsSessionStarting(kMissing); }},
        {"IsSessionActive", [&](TTolvaneData& m) { return !m.IsSessionActive(kMissing); }},
        {"IsSessionStopped", [&](TTolvaneData& m) { return !m.IsSessionStopped(kMissing); }},
        {"GetBuildingStageDiceCount",
         [&](TTolvaneData& m) { return m.GetBuildingStageDiceCount(kMissing) == 0; }},
        {"GetOperatingStageDiceCount",
         [&](TTolvaneData& m) { return m.GetOperatingStageDiceCount(kMissing) == 0; }},
        {"GetPlayerBuildingAllowance",
         [&](TTolvaneData& m) { return m.GetPlayerBuildingAllowance(kMissing, kPlayer) == 0; }},
        {"GetOwnerBuildingAllowance",
         [&](TTolvaneData& m) { return m.GetOwnerBuildingAllowance(kMissing, TPlayer(kPlayer)) == 0; }},
        {"GetSessionRounds", [&](TTolvaneData& m) { return m.GetSessionRounds(kMissing) == 0; }},
        {"GetSessionTotalTurns", [&](TTolvaneData& m) { return m.GetSessionTotalTurns(kMissing) == 0; }},
        {"TestAndClearSessionModified",
         [&](TTolvaneData& m) { return !m.TestAndClearSessionModified(kMissing); }},
        {"TestAndClearPlayerModified",
         [&](TTolvaneData& m) { return !m.TestAndClearPlayerModified(kMissing, kPlayer); }},
        {"IsPlayerRacing", [&](TTolvaneData& m) { return !m.IsPlayerRacing(kMissing, kPlayer); }},
        {"IsSessionBuildingStage", [&](TTolvaneData& m) { return !m.IsSessionBuildingStage(kMissing); }},
        {"IsSessionOperatingStage", [&](TTolvaneData& m) { return !m.IsSessionOperatingStage(kMissing); }},
        {"IsSessionFinished", [&](TTolvaneData& m) { return !m.IsSessionFinished(kMissing); }},
        {"IsSessionRaceStarted", [&](TTolvaneData& m) { return !m.IsSessionRaceStarted(kMissing); }},
        {"HaveAllPlayersArrived", [&](TTolvaneData& m) { return !m.HaveAllPlayersArrived(kMissing); }},
        {"CanPlayerRollDice", [&](TTolvaneData& m) { return !m.CanPlayerRollDice(kMissing, kPlayer); }},
        {"CanPlayerBuild", [&](TTolvaneData& m) { return !m.CanPlayerBuild(kMissing, kPlayer); }},
        {"CanPlayerEndTurn", [&](TTolvaneData& m) { return !m.CanPlayerEndTurn(kMissing, kPlayer); }},
        {"CanPlayerChooseTerminal",
         [&](TTolvaneData& m) { return !m.CanPlayerChooseTerminal(kMissing, kPlayer); }},
        {"CanPlayerSetItinerary",
         [&](TTolvaneData& m) { return !m.CanPlayerSetItinerary(kMissing, kPlayer); }},
        {"CanPlayerMove", [&](TTolvaneData& m) { return !m.CanPlayerMove(kMissing, kPlayer); }},
        {"GetPlayerMotionAllowance",
         [&](TTolvaneData& m) { return m.GetPlayerMotionAllowance(kMissing, kPlayer) == 0; }},
        {"CanPlayerAct", [&](TTolvaneData& m) { return !m.CanPlayerAct(kMissing, kPlayer); }},
        {"CanStartRace", [&](TTolvaneData& m) { return !m.CanStartRace(kMissing); }},
        {"GetRaceBonus", [&](TTolvaneData& m) { return m.GetRaceBonus(kMissing, 0) == 0; }},
        {"AwardRaceResult", [&](TTolvaneData& m) { return m.AwardRaceResult(kMissing, kPlayer) == 0; }},
        {"GetPlayerRacePlace", [&](TTolvaneData& m) { return m.GetPlayerRacePlace(kMissing, kPlayer) == 0; }},
        {"GetPlayerRacePlace2",
         [&](TTolvaneData& m) { return m.GetPlayerRacePlace2(kMissing, kPlayer) == 0; }},
        {"GetSessionRaceCount", [&](TTolvaneData& m) { return m.GetSessionRaceCount(kMissing) == 0; }},
        {"GetSessionRanking", [&](TTolvaneData& m) { return m.GetSessionRanking(kMissing, 0) == 0; }},
        {"CanPlayerTakeTurn", [&](TTolvaneData& m) { return !m.CanPlayerTakeTurn(kMissing, kPlayer); }},
        {"IsPlayerActive", [&](TTolvaneData& m) { return !m.IsPlayerActive(kMissing, kPlayer); }},
        {"GetPlayerDiceTotal", [&](TTolvaneData& m) { return m.GetPlayerDiceTotal(kMissing, kPlayer) == 0; }},
        {"GetBuildingStageRollCount",
         [&](TTolvaneData& m) { return m.GetBuildingStageRollCount(kMissing, 7) == 0; }},
        {"GetOperatingStageRollCount",
         [&](TTolvaneData& m) { return m.GetOperatingStageRollCount(kMissing, 7) == 0; }},
        {"GetEndOperatingStageRaces",
         [&](TTolvaneData& m) { return m.GetEndOperatingStageRaces(kMissing) == 0; }},
        {"GetEndOperatingStageCredit",
         [&](TTolvaneData& m) { return m.GetEndOperatingStageCredit(kMissing, 3) == 0; }},
        {"IsJointVenturePartner",
         [&](TTolvaneData& m) { return !m.IsJointVenturePartner(kMissing, kPlayer, 6); }},
        {"GetJointVentureCount",
         [&](TTolvaneData& m) { return m.GetJointVentureCount(kMissing, kPlayer) == 0; }},
        {"GetJointVenturePartners",
         [&](TTolvaneData& m) { return IsEmpty(m.GetJointVenturePartners(kMissing, kPlayer)); }},
        {"GetPlayerActivationTimeLeft",
         [&](TTolvaneData& m) { return m.GetPlayerActivationTimeLeft(kMissing, kPlayer) == 0.0F; }},
        {"IsPlayerAI", [&](TTolvaneData& m) { return !m.IsPlayerAI(kMissing, kPlayer); }},
        {"IsPlayerBusy", [&](TTolvaneData& m) { return !m.IsPlayerBusy(kMissing, kPlayer); }},
        // Destinations, ferries and terminal parsing
        {"ParseTerminal", [&](TTolvaneData& m) { return m.ParseTerminal(kMissing, "23") == TTerminal(); }},
        {"ParseSpecialDestination",
         [&](TTolvaneData& m) { return m.ParseSpecialDestination(kMissing, "45") == tnNone; }},
        {"GetSpecialDestinationName",
         [&](TTolvaneData& m) { return m.GetSpecialDestinationName(kMissing, tni45).empty(); }},
        {"GetTerminalSpecialDestinationName",
         [&](TTolvaneData& m) {
             // The terminal has a valid special destination number, so the empty answer comes from
             // the missing session and not from the terminal.
             return m.GetTerminalSpecialDestinationName(kMissing, TTerminal(tni45, 0)).empty();
         }},
        {"IsFerryOwnedByPlayer",
         [&](TTolvaneData& m) { return !m.IsFerryOwnedByPlayer(kMissing, kPlayer, ferry); }},
        {"GetPlayerFerryLines",
         [&](TTolvaneData& m) { return IsEmpty(m.GetPlayerFerryLines(kMissing, kPlayer)); }},
        {"GetPlayerPortFerryLines",
         [&](TTolvaneData& m) { return IsEmpty(m.GetPlayerPortFerryLines(kMissing, kPlayer, t)); }},
        // Options, session clients and JSON forms
        {"GetModifiedRuleNames",
         [&](TTolvaneData& m) { return IsEmpty(m.GetModifiedRuleNames(kMissing, 0.0)); }},
        {"HasModifiedRules", [&](TTolvaneData& m) { return !m.HasModifiedRules(kMissing, 0.0); }},
        {"GetPlayerJSON", [&](TTolvaneData& m) { return m.GetPlayerJSON(kMissing, kPlayer) == "{}"; }},
        {"GetSessionJSON", [&](TTolvaneData& m) { return m.GetSessionJSON(kMissing) == "{}"; }},
        {"HasSessionClient", [&](TTolvaneData& m) { return !m.HasSessionClient(kMissing, 11); }},
        {"GetSessionClientIDs", [&](TTolvaneData& m) { return IsEmpty(m.GetSessionClientIDs(kMissing)); }},
        {"HasPlayerOption", [&](TTolvaneData& m) { return !m.HasPlayerOption(kMissing, kPlayer, "a"); }},
        {"GetPlayerOptionString",
         [&](TTolvaneData& m) { return m.GetPlayerOptionString(kMissing, kPlayer, "a").empty(); }},
        {"GetPlayerOptionBoolean",
         [&](TTolvaneData& m) { return !m.GetPlayerOptionBoolean(kMissing, kPlayer, "a"); }},
        {"GetPlayerOptionInteger",
         [&](TTolvaneData& m) { return m.GetPlayerOptionInteger(kMissing, kPlayer, "a") == 0; }},
        {"GetPlayerOptionDouble",
         [&](TTolvaneData& m) { return m.GetPlayerOptionDouble(kMissing, kPlayer, "a") == 0.0; }},
        {"GetPlayerOptionsJSON",
         [&](TTolvaneData& m) { return m.GetPlayerOptionsJSON(kMissing, kPlayer).empty(); }},
        {"GetPlayerOptionNames",
         [&](TTolvaneData& m) { return IsEmpty(m.GetPlayerOptionNames(kMissing, kPlayer)); }},
        {"GetModifiedPlayerOptionNames",
         [&](TTolvaneData& m) { return IsEmpty(m.GetModifiedPlayerOptionNames(kMissing, kPlayer, 0.0)); }},
    };
    // Expectations do not stop the loop, so one run reports each accessor with a wrong default.
    // The trace adds the accessor's name, since the failing line is the same for all of them.
    for (const auto& [name, isDefault] : checks) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isDefault(root));
    }
}

// Setters on an unknown session change nothing and raise nothing.
TEST(TolvaneDataLookupTest, UnknownSessionIgnoresChanges) {
    // This root starts with no session at all, so the count at the end can show whether a setter
    // created one.
    TScriptedRoot root;
    const TTileID t = HexTile(1, 1);
    // The whole block is one macro argument. That works because each comma in it lies within the
    // parentheses of a call; a comma outside them, as in a declaration of two variables, would
    // split the argument. The first setter to throw would end the block, so the ones after it
    // would not run.
    EXPECT_NO_THROW({
        root.SetPlayerTrackPending(kMissing, kPlayer, t, mdLeft, true);
        root.SetSegmentOperatingCostType(kMissing, kPlayer, t, tdLeftOutbound, ocUphill);
        root.PayPlayerTrackFees(kMissing, kPlayer, 6, 2);
        root.SetSessionOperatingCost(kMissing, ocRegular, 1.0);
        root.SetTrackRailNetworkID(kMissing, kPlayer, t, mdLeft, 3);
        root.SetTrackTurn(kMissing, kPlayer, t, mdLeft, 3);
        root.SetBuildingStageDiceCount(kMissing, 2);
        root.SetPlayerBuildingAllowance(kMissing, kPlayer, 3);
        root.SetOwnerBuildingAllowance(kMissing, TPlayer(kPlayer), 3);
        root.SetSessionModified(kMissing, true);
        root.SetPlayerRacing(kMissing, kPlayer, true);
        root.SetSessionOperatingStage(kMissing, true);
        root.SetSessionFinished(kMissing, true);
        root.FinishAllRaces(kMissing, true);
        root.SetCanPlayerMove(kMissing, kPlayer, true);
        root.SetRaceBonus(kMissing, 0, 5);
        root.SetSessionRaceCount(kMissing, 2);
        root.SetPlayerActive(kMissing, kPlayer, true);
        root.SetPlayerDice(kMissing, kPlayer, 6);
        root.SetEndOperatingStageCredit(kMissing, 3, 5);
        root.SetJointVenturePartner(kMissing, kPlayer, 6, true);
        root.SetPlayerBusy(kMissing, kPlayer, true);
        root.ReleaseFerry(kMissing, kPlayer, {1, 0}, true);
        root.SetPlayerJSON(kMissing, kPlayer, "{}");
        root.SetSessionClient(kMissing, 11, true);
        root.SetPlayerOptionString(kMissing, kPlayer, "a", "b");
        root.SetPlayerOptionsJSON(kMissing, kPlayer, "{}");
    });
    // Filing a session on demand would also raise nothing, so the absence of an exception is not
    // enough: the count shows that nothing was created.
    EXPECT_EQ(root.GetSessionCount(), 0);
}

TEST(TolvaneDataLookupTest, UnknownMapGivesEmptyValues) {
    TScriptedRoot root;
    // Neither this name nor the ID below belongs to a map of the root. Accessors are tried in one
    // form or the other, and a few in both, since each form does its own lookup.
    const std::string_view map = "Atlantis";
    const TMapID mapID = 404;
    const TFerryKey ferry{1, 0};
    EXPECT_FALSE(root.IsMapSpecialDestination(map, 100));
    EXPECT_TRUE(IsEmpty(root.GetMapFerries(map)));
    EXPECT_TRUE(IsEmpty(root.GetMapFerriesByID(mapID)));
    // The end tiles come back as a blank pair, so a caller that needs real tiles has to check them
    // before use.
    EXPECT_EQ(root.GetMapFerryEndTiles(map, ferry), TTileIDPair());
    EXPECT_TRUE(IsEmpty(root.GetMapFerryTilesByID(mapID, ferry)));
    EXPECT_TRUE(IsEmpty(root.GetMapFerrySegments(map, ferry)));
    // A line on an unknown map counts as invalid, which agrees with its empty lists of tiles and
    // segments.
    EXPECT_FALSE(root.IsMapFerryValidByID(mapID, ferry));
    EXPECT_FALSE(root.IsMapTerritorial(map, 100));
    EXPECT_TRUE(IsEmpty(root.GetMapRuleNames(map)));
    // An unknown map gives an empty text for a rule that exists by name, so the answer alone does
    // not tell whether the map or the setting is absent.
    EXPECT_EQ(root.GetMapRuleByID(mapID, "BuildingCostHill"), "");
    EXPECT_TRUE(IsEmpty(root.GetMapTerminals(map)));
    EXPECT_TRUE(IsEmpty(root.GetMapTownTerminalsByID(mapID)));
    EXPECT_FALSE(root.HasMapFerryLine(map, 100));
    EXPECT_EQ(root.GetMapSpecialDestinationName(map, tni45), "");
    // The numbers are returned as a set and not as an iterator, so the set's own IsEmpty is used
    // in place of the helper above.
    EXPECT_TRUE(root.GetMapSpecialDestinationNumbersByID(mapID).IsEmpty());
    EXPECT_TRUE(IsEmpty(root.GetMapSpecialDestinationTiles(map, tni45)));
    EXPECT_TRUE(IsEmpty(root.GetMapTownTiles(map, tn23)));
    EXPECT_TRUE(IsEmpty(root.GetMapTerminalTiles(map, TTerminal(tn23, 0))));
    EXPECT_FALSE(root.HasMapFerryDirection(map, ferry, 100, mdLeft));
    EXPECT_TRUE(IsEmpty(root.GetMapTilesWithTerrainByID(mapID, ttLand)));
    // The same 0 is returned for a known map that has no extent yet, so a size of 0 does not prove
    // that the map is missing.
    EXPECT_EQ(root.GetMapColumnCount(map), 0);
    EXPECT_EQ(root.GetMapRowCountByID(mapID), 0);
    // The two changes must neither throw nor create the map; HasMap checks the latter afterwards.
    root.SetMapRule(map, "BuildingCostHill", "2");
    root.AddMapFerryTile(map, ferry, 100, mdLeft);
    EXPECT_FALSE(root.HasMap(map));
}

// ---- Locks

// Records whether the model lock is held while it works.
class LockProbeMap : public TGameMap {
public:
    // Keeps references to the root's lock and to the test's log, and both are used at each noted
    // call. The lock is handed in because the map has no other way to reach the root that owns it.
    LockProbeMap(std::recursive_mutex& modelLock, std::vector<std::string>& log)
        : lock_(modelLock), log_(log) {
        // The root files and finds maps by name, so the name has to be set before AddMap is
        // called.
        SetName("Probe");
    }
    // Each override notes the call and then lets TGameMap do the work, so the root gets the
    // answers of an ordinary map and follows its usual path. Only overridden methods appear in the
    // log.
    std::string GetRule(std::string_view name) const override {
        Note("GetRule");
        return TGameMap::GetRule(name);
    }
    // Noted when ParseTerminal has to search by place name, because the text is not two dice
    // digits.
    TIterator<TTerminal> GetTownTerminals() const override {
        Note("GetTownTerminals");
        return TGameMap::GetTownTerminals();
    }
    // Noted when ParseTerminal has read a number and asks which tiles carry it. Together with
    // GetTownTerminals this shows which of the two ways the parser took.
    TIterator<TTileID> GetTerminalTiles(const TTerminal& terminal) const override {
        Note("GetTerminalTiles");
        return TGameMap::GetTerminalTiles(terminal);
    }
    // Noted when ParseSpecialDestination looks for a name among the numbers the map has.
    TTileNumbers GetSpecialDestinationNumbers() const override {
        Note("GetSpecialDestinationNumbers");
        return TGameMap::GetSpecialDestinationNumbers();
    }
    std::string GetSpecialDestinationName(TTileNumber number) const override {
        Note("GetSpecialDestinationName");
        return TGameMap::GetSpecialDestinationName(number);
    }

private:
    // Const, since the overrides that call it are const; it can still append because the log is
    // held by reference. The entry joins the method name and the lock state, as in "GetRule
    // locked".
    void Note(const char* name) const {
        log_.push_back(std::string(name) + (IsLockedByThisThread(lock_) ? " locked" : " free"));
    }
    std::recursive_mutex& lock_;
    std::vector<std::string>& log_;
};

// Records whether the model lock is held while it works.
class LockProbeSession : public TScriptedSession {
public:
    using TScriptedSession::TScriptedSession;
    // Unlike the map's overrides, these do not call the base class. The answers do not matter
    // here, only the moment of the call, so Note's false serves as the result.
    bool IsStarting() override { return Note("IsStarting"); }
    // The false from Note converts to a cost of 0.0.
    double GetOperatingCost(TOperatingCostType) override { return Note("GetOperatingCost"); }
    TIterator<TFerryKey> GetPlayerFerryLines(TPlayerID) override {
        // Note's bool does not fit this return type, so an empty iterator is returned separately.
        Note("GetPlayerFerryLines");
        return {};
    }
    bool HasClient(TClientID) override { return Note("HasClient"); }
    std::string GetPlayerOptionsJSON(TPlayerID) override {
        Note("GetPlayerOptionsJSON");
        return {};
    }

    // Set after construction, because the constructors are inherited and take neither pointer.
    // Both must be set before the first noted call, since Note dereferences them without a check.
    std::recursive_mutex* ModelLock = nullptr;
    std::vector<std::string>* Log = nullptr;

private:
    // Returns false for the sole purpose of letting the boolean and numeric overrides be one
    // statement.
    bool Note(const char* name) {
        Log->push_back(std::string(name) + (IsLockedByThisThread(*ModelLock) ? " locked" : " free"));
        return false;
    }
};

// Runs one accessor after another against a probing map and a probing session that write to the
// same log. Map accessors and parsers read the map while they work and so must hold the model
// lock; session accessors must have released it, so that a slow session does not block the rest of
// the model.
TEST(TolvaneDataLocksTest, MapAccessorsAndParsersHoldTheModelLockSessionAccessorsDoNot) {
    TScriptedRoot root;
    std::vector<std::string> log;
    auto probe = std::make_unique<LockProbeMap>(root.ModelLock(), log);
    // The raw pointer is kept because AddMap takes ownership in the next step, while the session
    // still has to be given the map.
    LockProbeMap* map = probe.get();
    // An assertion and not an expectation: if the root refused the map, the pointer kept above
    // would not be usable for the rest of the test.
    ASSERT_TRUE(root.AddMap(std::move(probe)));
    // Filed without the root's usual map, so that the probing map can be set in its place.
    LockProbeSession& session = root.NewSession<LockProbeSession>(1, false);
    session.SetMap(map);
    session.ModelLock = &root.ModelLock();
    session.Log = &log;

    root.GetMapRule("Probe", "BuildingCostHill");
    // Two dice digits, so the parser asks for the tiles of a number, which the log shows as
    // GetTerminalTiles.
    root.ParseTerminal(1, "23");
    // Not digits, so the same parser goes through the town terminals instead, and GetTerminalTiles
    // is not called again.
    root.ParseTerminal(1, "Avonby");
    root.ParseSpecialDestination(1, "Harbour");
    // The name is in lower case while the map is called "Probe". The entry in the log proves that
    // the lookup ignores case, since a map that was not found could not have noted the call.
    root.GetMapSpecialDestinationName("probe", tni45);
    // Reaches the same map method as the call before, but through the session, and is expected to
    // find the lock free. The two neighbouring entries in the log differ only in this.
    root.GetSpecialDestinationName(1, tni45);
    // From here on the session answers by itself and the map is not asked, so these calls leave
    // only session entries.
    root.IsSessionStarting(1);
    root.GetSessionOperatingCost(1, ocRegular);
    root.GetPlayerFerryLines(1, kPlayer);
    root.HasSessionClient(1, 11);
    root.GetPlayerOptionsJSON(1, kPlayer);

    // Comparing the whole list fixes the order and the number of calls as well as the lock state:
    // eleven accessor calls give eleven entries, five locked and six free. An accessor that asked
    // the map or session twice through a noted method would fail here even with the right lock.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "GetRule locked",
                       "GetTerminalTiles locked",
                       "GetTownTerminals locked",
                       "GetSpecialDestinationNumbers locked",
                       "GetSpecialDestinationName locked",
                       "GetSpecialDestinationName free",
                       "IsStarting free",
                       "GetOperatingCost free",
                       "GetPlayerFerryLines free",
                       "HasClient free",
                       "GetPlayerOptionsJSON free",
                   }));
}

} // namespace
} // namespace tolvane
