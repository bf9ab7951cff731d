/*
 * Checks how a session derives home towns from its rules and uses them to decide where a player
 * may start building. The HomeTowns rules name towns by tile number, the map turns the numbers
 * into tiles, and the track already built decides which sides of those tiles are still offered.
 * The queries for terminals and start segments read the rules again, so an edit to the loaded
 * table holds only until then.
 */
#include "model/GameSession.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexTile;
using testing::Items;

// Expected lists are compared element by element, so this order must be the one in which the
// session offers the sides of a tile.
constexpr TMapDirection kSides[] = {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight};

// Exposes the session's home-town table, which no public operation reads without reloading it.
class ProbeSession : public TGameSession {
public:
    using TGameSession::HomeTowns;
    using TGameSession::TGameSession;
};

// Towns 23, 45 and 11 on a 5 x 5 patch of land; players 1 to 3; land and towns can be built on.
class SessionHomeTownsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillWithLand(map);
        map.SetTileNumbers(t23, {tn23});
        map.SetTileNumbers(t45, {tn45});
        map.SetTileNumbers(t11, {tn11});
        session.SetMap(&map);
        for (TPlayerID id : {1U, 2U, 3U})
            session.AddPlayer(id);
        // A terrain without a cost rule is infinitely expensive and a segment on it is refused, so
        // land and towns both need a cost.
        session.SetRuleDouble("BuildingCostLand", 1.0);
        session.SetRuleDouble("BuildingCostTown", 2.0);
    }

    void Build(TPlayerID playerID, TTileID tileID, TTrackDirection direction, uint32_t turn) {
        const TTrackSegment segment = session.MakeSegment(tileID, direction);
        session.SetTrackSegmentBuilt(TPlayer(playerID), segment, true);
        // The turn is given by the caller, so a test can choose who reached a town first
        // regardless of the order of its calls.
        session.SetTrackSegmentTurn(TPlayer(playerID), segment, turn);
    }

    // The six outbound segments of a tile, in side order.
    std::vector<TTrackSegment> Sides(TTileID tileID, TMapDirection without = mdNone) {
        std::vector<TTrackSegment> segments;
        for (TMapDirection side : kSides)
            if (side != without)
                segments.push_back(session.MakeSegment(tileID, ToOutboundTrackDirection(side)));
        return segments;
    }

    const TTileID t23 = HexTile(1, 1);
    const TTileID t45 = HexTile(3, 3);
    const TTileID t11 = HexTile(2, 0);
    TGameMap map;
    // Declared after the map, so it is destroyed first and does not outlive the map it points to.
    ProbeSession session{1};
};

struct HomeTownRules {
    std::string Name;
    std::map<std::string, std::string> Rules;
    int32_t Players;
    std::vector<TTileNumber> Expected;
};

void PrintTo(const HomeTownRules& c, std::ostream* os) {
    *os << c.Name;
}

class HomeTownRulesTest : public SessionHomeTownsTest, public ::testing::WithParamInterface<HomeTownRules> {};

TEST_P(HomeTownRulesTest, PerCountRuleFirstThenTheGeneralOne) {
    const HomeTownRules& c = GetParam();
    for (const auto& [name, text] : c.Rules)
        session.SetRuleString(name, text);
    // The fixture has seated players 1 to 3, so a case with 3 adds none and one with 4 adds a
    // single player, which moves the session off the HomeTowns3 rule.
    for (TPlayerID id = 4; id <= static_cast<TPlayerID>(c.Players); ++id)
        session.AddPlayer(id);
    std::vector<TTileNumber> numbers;
    for (const TTerminal& terminal : Items(session.GetHomeTownTerminals()))
        numbers.push_back(terminal.Number);
    EXPECT_EQ(numbers, c.Expected);
}

// A per-count rule wins only if it names at least one town: x;0 and the empty text fall through to
// HomeTowns. With 4 players HomeTowns3 does not apply, so 23 is taken and not 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeTownRulesTest,
    ::testing::Values(
        // Items that are no tile number name no home town.
        HomeTownRules{
            "PerCountNamingNothing", {{"HomeTowns3", "x;0"}, {"HomeTowns", "23;45"}}, 3, {tn23, tn45}},
        HomeTownRules{"PerCountRuleWins", {{"HomeTowns3", "11"}, {"HomeTowns", "23"}}, 3, {tn11}},
        HomeTownRules{"OtherCountUsesGeneral", {{"HomeTowns3", "11"}, {"HomeTowns", "23"}}, 4, {tn23}},
        HomeTownRules{"EmptyPerCountRuleIsNotSet", {{"HomeTowns3", ""}, {"HomeTowns", "45"}}, 3, {tn45}},
        HomeTownRules{"NoRules", {}, 3, {}}),
    [](const ::testing::TestParamInfo<HomeTownRules>& info) { return info.param.Name; });

TEST_F(SessionHomeTownsTest, TerminalsByNumberThenTile) {
    const TTileID second23 = HexTile(0, 4);
    map.SetTileNumbers(second23, {tn23});
    session.SetRuleString("HomeTowns", "45;23");
    // The rule lists 45 first, but the result is sorted by number. Both tiles that carry 23 are
    // terminals, while t11 is none, because its number is not in the rule.
    EXPECT_EQ(Items(session.GetHomeTownTerminals()),
              (std::vector<TTerminal>{{tn23, t23}, {tn23, second23}, {tn45, t45}}));
    EXPECT_TRUE(session.IsHomeTownTerminal(second23));
    EXPECT_FALSE(session.IsHomeTownTerminal(t11));

    session.SetMap(nullptr);
    EXPECT_TRUE(Items(session.GetHomeTownTerminals()).empty());
    EXPECT_FALSE(session.IsHomeTownTerminal(t23));
}

TEST_F(SessionHomeTownsTest, StartSegmentsOfAPlayerWithoutTrack) {
    session.SetRuleString("HomeTowns", "23");
    EXPECT_EQ(Items(session.GetHomeTownStartSegments(1)), Sides(t23));
    // This track lies at 45, which is not a home town here, and still ends the offer of start
    // segments.
    Build(1, t45, tdLeftOutbound, 1);
    EXPECT_TRUE(Items(session.GetHomeTownStartSegments(1)).empty());
}

TEST_F(SessionHomeTownsTest, ReachedUsageLimitOffersNoSegmentOfTheTown) {
    session.SetRuleString("HomeTowns", "23:1;45");
    Build(2, t23, tdRightOutbound, 1);
    // The 1 after the colon is the limit, and player 2 has used it up, so no side of 23 is left,
    // not even a free one. 45 has no limit and offers all six.
    EXPECT_EQ(Items(session.GetHomeTownStartSegments(1)), Sides(t45));
}

TEST_F(SessionHomeTownsTest, LeavingInDifferentDirectionsSkipsTakenSides) {
    session.SetRuleString("HomeTowns", "23:-2");
    Build(2, t23, tdRightOutbound, 1);
    // The minus sign marks a town to be left in different directions: the right side, taken by
    // player 2, drops out and five remain.
    EXPECT_EQ(Items(session.GetHomeTownStartSegments(1)), Sides(t23, mdRight));
}

TEST_F(SessionHomeTownsTest, StartSegmentsNeedAMap) {
    session.SetRuleString("HomeTowns", "23");
    session.SetMap(nullptr);
    EXPECT_TRUE(Items(session.GetHomeTownStartSegments(1)).empty());
}

TEST_F(SessionHomeTownsTest, SegmentWithInfiniteTerrainCostIsRefused) {
    const TTrackSegment segment = session.MakeSegment(t11, tdLeftOutbound);
    // No home-town rule is set in this test, so the terrain alone separates the two answers.
    EXPECT_TRUE(session.CheckHomeTownSegment(TPlayer(1), segment));
    map.SetSideTerrain(t11, mdLeft, {ttWater}); // no rule for water: it cannot be built on
    EXPECT_FALSE(session.CheckHomeTownSegment(TPlayer(1), session.MakeSegment(t11, tdLeftOutbound)));
}

// At a town left in different directions, a second direction waits until the player's first turn there
// is over and every player has started somewhere.
TEST_F(SessionHomeTownsTest, SecondDirectionAtADirectionalHomeTown) {
    session.SetRuleString("HomeTowns", "23:-3;45");
    const TTrackSegment second = session.MakeSegment(t23, tdLeftOutbound);
    Build(1, t23, tdRightOutbound, 1);
    session.SetPlayerTurns(1, 1);
    EXPECT_FALSE(session.CheckHomeTownSegment(TPlayer(1), second)) << "began in this very turn";

    Build(2, t45, tdRightOutbound, 2);
    session.SetPlayerTurns(2, 1);
    EXPECT_FALSE(session.CheckHomeTownSegment(TPlayer(1), second)) << "player 3 has not started";

    // Between the last refusal and the success below only player 3 changes, so its missing start
    // was the remaining obstacle.
    Build(3, t45, tdLeftOutbound, 3);
    session.SetPlayerTurns(3, 1);
    EXPECT_TRUE(session.CheckHomeTownSegment(TPlayer(1), second));
    EXPECT_EQ(session.GetPlayerFirstTrackTile(1), t23);
    EXPECT_EQ(session.GetPlayerFirstTrackTile(4), 0U);
}

TEST_F(SessionHomeTownsTest, ConnectedTownsInTheOrderTheyWereReached) {
    EXPECT_TRUE(Items(session.GetConnectedTownsByTurn()).empty());
    Build(1, t23, tdRightOutbound, 5);
    Build(2, t45, tdRightOutbound, 2);
    // Sorted by turn, 2 before 5, and not by player or by the order of building.
    EXPECT_EQ(Items(session.GetConnectedTownsByTurn()), (std::vector<TTileID>{t45, t23}));
    session.SetMap(nullptr);
    EXPECT_TRUE(Items(session.GetConnectedTownsByTurn()).empty());
}

TEST_F(SessionHomeTownsTest, EditingTheMarksOfATile) {
    const TTileID twin = HexTile(4, 4);
    map.SetTileNumbers(twin, {tn33, tn34});
    // The marks belong to numbers, not to the tile: one call on a tile with 33 and 34 marks both,
    // and the direction mark is likewise found under 34. The 3 passed below is the player count.
    session.SetHomeTownTile(twin, true);
    EXPECT_EQ(session.HomeTowns().GetHomeTownNumbers(3), (TTileNumbers{tn33, tn34}));
    EXPECT_FALSE(session.GetTileLeaveInDifferentDirections(twin));
    session.SetTileLeaveInDifferentDirections(twin, true);
    EXPECT_TRUE(session.GetTileLeaveInDifferentDirections(twin));
    EXPECT_TRUE(session.HomeTowns().GetLeaveInDifferentDirections(tn34, 3));

    // Loading from the rules replaces the edits of this player count.
    session.SetRuleString("HomeTowns", "23");
    session.LoadHomeTowns();
    EXPECT_EQ(session.HomeTowns().GetHomeTownNumbers(3), TTileNumbers{tn23});
    EXPECT_FALSE(session.GetTileLeaveInDifferentDirections(twin));

    session.SetMap(nullptr);
    session.SetHomeTownTile(t45, true); // without a map nothing happens
    EXPECT_EQ(session.HomeTowns().GetHomeTownNumbers(3), TTileNumbers{tn23});
}

// The towns are read from the rules before each use, and an edit of the loaded ones lasts until then: the
// session must not keep the edited table for the rules' own once it has read them.
TEST_F(SessionHomeTownsTest, AnEditLastsUntilTheNextReadOfTheRules) {
    session.SetRuleString("HomeTowns", "23");
    // This track would reveal the second edit if it survived: with different directions in force
    // the right side would drop out, and player 1 would be offered five sides and not six.
    Build(2, t23, tdRightOutbound, 1);
    const std::vector<TTerminal> fromRules{{tn23, t23}};
    // Makes sure the rules have been read once before the first edit; otherwise the next read
    // could be the first load, and a stale table would go unnoticed.
    ASSERT_EQ(Items(session.GetHomeTownTerminals()), fromRules);
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"home-town tile", [&] { session.SetHomeTownTile(t45, true); }},
        {"different directions", [&] { session.SetTileLeaveInDifferentDirections(t23, true); }},
    };
    for (const auto& [name, edit] : edits) {
        edit();
        EXPECT_EQ(Items(session.GetHomeTownTerminals()), fromRules) << name;
        EXPECT_EQ(Items(session.GetHomeTownStartSegments(1)), Sides(t23)) << name;
    }
}

} // namespace
} // namespace tolvane
