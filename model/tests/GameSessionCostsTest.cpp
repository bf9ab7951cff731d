/*
 * Checks the session's queries on cost and geometry: what terrain and operation cost, when
 * leapfrog limits apply, which tiles can be entered or left, and how sharply a train turns at a
 * tile. Building costs are stored as rules, and an absent rule reads as infinity, which stands for
 * impossible and carries through sums into the segment and tile queries. Neighbour and angle
 * queries take their tiles from a handler set on the session, so those tests run without a map.
 */
#include "model/GameSession.h"

#include "model/tests/HexPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexNeighbours;
using testing::HexTile;
using testing::Terrain;

const double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------------
// Building and operating costs

TEST(GameSessionCostsTest, BuildingCostComesFromTheTerrainsRule) {
    TGameSession session(1);
    EXPECT_EQ(session.GetBuildingCost(ttHill), kInf); // no rule: cannot be built on
    // The rule is named BuildingCost plus the terrain's name. SetBuildingCost writes to the same
    // place, which is why its value is read back below through GetRuleDouble, there under a
    // lower-case name.
    session.SetRuleDouble("BuildingCostHill", 3.0);
    EXPECT_DOUBLE_EQ(session.GetBuildingCost(ttHill), 3.0);
    session.SetBuildingCost(ttCountryBorder, 7.5);
    EXPECT_DOUBLE_EQ(session.GetRuleDouble("buildingcostcountryborder"), 7.5);
    EXPECT_DOUBLE_EQ(session.GetBuildingCost(ttCountryBorder), 7.5);
}

// A map hands its rules over as text, an unlimited cost as "+inf": water must stay unbuildable, not free.
TEST(GameSessionCostsTest, AnInfiniteCostHandedOverAsTextStaysInfinite) {
    TGameSession session(1);
    session.SetRuleString("BuildingCostWater", "+inf");
    EXPECT_EQ(session.GetBuildingCost(ttWater), kInf);
    // Round trip: infinity goes in as a number, comes out as the store's own text and goes in
    // again as text. If that text could not be parsed back, the hill would lose its infinite cost.
    session.SetRuleDouble("BuildingCostHill", kInf);
    session.SetRuleString("BuildingCostHill", session.GetRuleString("BuildingCostHill"));
    EXPECT_EQ(session.GetBuildingCost(ttHill), kInf);
}

TEST(GameSessionCostsTest, SpecialTransportsCannotBeBuiltUntilEnabled) {
    TGameSession session(1);
    session.SetBuildingCost(ttBoundary, 0.0);
    session.SetBuildingCost(ttExtraterritorial, 2.0);
    session.SetBuildingCost(ttLand, 1.0);
    EXPECT_EQ(session.GetBuildingCost(ttBoundary), kInf);
    EXPECT_EQ(session.GetBuildingCost(ttExtraterritorial), kInf);
    // A rule set to false counts the same as no rule. The costs of 0 and 2 stored above are kept
    // meanwhile and show up again once the rule is true.
    session.SetRuleBoolean("EnableSpecialTransports", false);
    EXPECT_EQ(session.GetBuildingCost(ttBoundary), kInf);
    session.SetRuleBoolean("EnableSpecialTransports", true);
    EXPECT_DOUBLE_EQ(session.GetBuildingCost(ttBoundary), 0.0);
    EXPECT_DOUBLE_EQ(session.GetBuildingCost(ttExtraterritorial), 2.0);
    EXPECT_DOUBLE_EQ(session.GetBuildingCost(ttLand), 1.0);
}

TEST(GameSessionCostsTest, TerrainSetCostIsTheSumOfItsMembers) {
    TGameSession session(1);
    session.SetBuildingCost(ttLand, 1.0);
    session.SetBuildingCost(ttRiver, 2.5);
    EXPECT_DOUBLE_EQ(session.GetTerrainSetCost(Terrain({ttLand, ttRiver})), 3.5);
    EXPECT_DOUBLE_EQ(session.GetTerrainSetCost(TTerrainTypes()), 0.0);
    // Water has no rule and so costs infinity, which swallows the finite cost of land in the sum.
    EXPECT_EQ(session.GetTerrainSetCost(Terrain({ttLand, ttWater})), kInf);
}

TEST(GameSessionCostsTest, MinimumBuildingCostSkipsFreeAndImpossibleTerrain) {
    TGameSession session(1);
    EXPECT_EQ(session.GetMinBuildingCost(), kInf);
    // 0 and infinity are both passed over, so with only these two set the minimum stays infinite;
    // a free terrain must not pull it down to 0.
    session.SetBuildingCost(ttLand, 0.0);
    session.SetBuildingCost(ttWater, kInf);
    EXPECT_EQ(session.GetMinBuildingCost(), kInf);
    session.SetBuildingCost(ttHill, 4.0);
    session.SetBuildingCost(ttPrebuiltTrack, 2.0); // the last ordinal counts too
    EXPECT_DOUBLE_EQ(session.GetMinBuildingCost(), 2.0);
}

TEST(GameSessionCostsTest, OperatingCostsLiveInTheTrackStoreAndTheMinimumSkipsNone) {
    TGameSession session(1);
    EXPECT_DOUBLE_EQ(session.GetOperatingCost(ocNone), 0.0);
    EXPECT_EQ(session.GetOperatingCost(ocRegular), kInf);
    EXPECT_EQ(session.GetMinOperatingCost(), kInf); // ocNone's 0 does not count
    session.SetOperatingCost(ocSharpCurve, 3.0);
    // ocInvalid takes part in the minimum: of 3 and 2 the result is 2, while the 0 of ocNone is
    // left out.
    session.SetOperatingCost(ocInvalid, 2.0);
    EXPECT_DOUBLE_EQ(session.GetOperatingCost(ocSharpCurve), 3.0);
    EXPECT_DOUBLE_EQ(session.GetMinOperatingCost(), 2.0);
}

// ---------------------------------------------------------------------------------------------------
// Leapfrog limits

TEST(GameSessionCostsTest, LeapfrogLimitsApplyFromTheRulesPlayerCountOn) {
    TGameSession session(1);
    session.SetRuleInteger("LeapfrogCount", 2);
    session.SetRuleInteger("LeapfrogLength", 5);
    session.SetRuleInteger("LeapfrogPlayers", 4);
    for (TPlayerID id : {1u, 2u, 3u})
        session.AddPlayer(id);
    // Three players are below the rule's 4, so both limits read 0 although the rules hold 2 and 5.
    // The fourth player reaches the threshold, which is inclusive.
    EXPECT_EQ(session.GetLeapfrogCount(), 0);
    EXPECT_EQ(session.GetLeapfrogLength(), 0);
    session.AddPlayer(4);
    EXPECT_EQ(session.GetLeapfrogCount(), 2);
    EXPECT_EQ(session.GetLeapfrogLength(), 5);
}

// ---------------------------------------------------------------------------------------------------
// Terrain of segments and tiles that can be entered

class GameSessionTerrainTest : public ::testing::Test {
protected:
    TGameMap map;
    TGameSession session{1};
    const TTileID tile = HexTile(2, 2);

    void SetUp() override {
        FillWithLand(map);
        session.SetMap(&map);
        session.SetBuildingCost(ttLand, 1.0);
        session.SetBuildingCost(ttRiver, 2.0);
    }
    // Detaches the map while it still exists, so the session holds no pointer to it during
    // destruction.
    void TearDown() override { session.SetMap(nullptr); }
};

TEST_F(GameSessionTerrainTest, SegmentCostIsTheCostOfItsSide) {
    map.SetRiver(tile, mdLeft, true);
    // The left side carries land and river, 1 + 2 = 3, while the right side has land only, 1.
    EXPECT_DOUBLE_EQ(session.GetSegmentTerrainCost(TTrackSegment(tile, tdLeftOutbound, tlGround)), 3.0);
    EXPECT_DOUBLE_EQ(session.GetSegmentTerrainCost(TTrackSegment(tile, tdRightInbound, tlGround)), 1.0);
    EXPECT_DOUBLE_EQ(session.GetSegmentTerrainCost(TTrackSegment(tile, tdNone, tlNone)), 0.0);
    // With a map, a segment without direction touches no side and costs 0; without a map even that
    // one is infinite.
    session.SetMap(nullptr);
    EXPECT_EQ(session.GetSegmentTerrainCost(TTrackSegment(tile, tdNone, tlNone)), kInf);
}

TEST_F(GameSessionTerrainTest, ATileWithOneFiniteSideCanBeEnteredAndLeft) {
    map.SetTerrain(tile, Terrain({ttWater})); // no rule for water: every side is impossible
    EXPECT_FALSE(session.IsTileEnterable(tile));
    EXPECT_FALSE(session.IsTileLeavable(tile));
    // A side's own terrain overrides that of the tile, here with land at cost 1, and one finite
    // side is enough for the whole-tile queries.
    map.SetSideTerrain(tile, mdTopRight, Terrain({ttLand}));
    EXPECT_TRUE(session.IsTileEnterable(tile));
    EXPECT_TRUE(session.IsTileLeavable(tile));
    // The side decides, not the sense of the direction: entering is asked with an outbound
    // direction and leaving with an inbound one, and both refer to the top-right side.
    EXPECT_TRUE(session.IsTileEnterableFrom(tile, tdTopRightOutbound));
    EXPECT_TRUE(session.IsTileLeavableTo(tile, tdTopRightInbound));
    EXPECT_FALSE(session.IsTileEnterableFrom(tile, tdLeftInbound));
    EXPECT_FALSE(session.IsTileLeavableTo(tile, tdLeftOutbound));
}

TEST_F(GameSessionTerrainTest, TilesOffTheMapOrWithoutAMapCannotBeEntered) {
    EXPECT_FALSE(session.IsTileEnterable(999));
    EXPECT_FALSE(session.IsTileLeavableTo(999, tdLeftOutbound));
    session.SetMap(nullptr);
    EXPECT_FALSE(session.IsTileEnterable(tile));
    EXPECT_FALSE(session.IsTileLeavable(tile));
    EXPECT_FALSE(session.IsTileEnterableFrom(tile, tdLeftInbound));
}

// ---------------------------------------------------------------------------------------------------
// Neighbours and turn angles

TEST(GameSessionNeighbourTest, WithoutAHandlerThereAreNoNeighbours) {
    TGameSession session(1);
    EXPECT_EQ(session.GetNeighbourTile(HexTile(2, 2), mdLeft), 0u);
    EXPECT_EQ(session.GetNeighbourDirection(HexTile(2, 2), HexTile(1, 2)), mdNone);
    EXPECT_FALSE(session.AreTilesAdjacent(HexTile(2, 2), HexTile(1, 2)));
    // The 0 here means no answer, the same value as for straight ahead, so a caller cannot tell
    // the two apart by the angle.
    EXPECT_EQ(session.GetTurnAngleAtTile(HexTile(1, 2), HexTile(2, 2), HexTile(2, 3)), 0);
}

TEST(GameSessionNeighbourTest, NeighboursComeFromTheHandler) {
    TGameSession session(1);
    session.SetOnGetNeighbourTiles(HexNeighbours);
    const TTileID centre = HexTile(2, 2);
    // Coordinates are skewed: from (2, 2) the top-right step raises the first and lowers the
    // second, giving (3, 1), while the bottom-right step raises only the second, giving (2, 3).
    EXPECT_EQ(session.GetNeighbourTile(centre, mdTopRight), HexTile(3, 1));
    EXPECT_EQ(session.GetNeighbourTile(HexTile(0, 0), mdLeft), 0u);
    EXPECT_EQ(session.GetNeighbourDirection(centre, HexTile(2, 3)), mdBottomRight);
    EXPECT_EQ(session.GetNeighbourDirection(centre, HexTile(4, 4)), mdNone);
    EXPECT_TRUE(session.AreTilesAdjacent(centre, HexTile(1, 3)));
    EXPECT_FALSE(session.AreTilesAdjacent(centre, HexTile(4, 4)));
    EXPECT_FALSE(session.AreTilesAdjacent(centre, 0));
    EXPECT_FALSE(session.AreTilesAdjacent(0, centre));
    // The handler reports 0 for a side without neighbour, so a plain search of the sides of (0, 0)
    // would find 0 and call it adjacent; 0 has to be ruled out.
    EXPECT_FALSE(session.AreTilesAdjacent(HexTile(0, 0), 0)); // although it has sides without neighbour
}

struct TTurnCase {
    TMapDirection From; // side of the tile the train comes from
    TMapDirection To;   // side it leaves by
    uint16_t Angle;
};

class GameSessionTurnAngleTest : public ::testing::TestWithParam<TTurnCase> {};

TEST_P(GameSessionTurnAngleTest, TheTurnIsMeasuredAgainstTheHeadingOnArrival) {
    TGameSession session(1);
    session.SetOnGetNeighbourTiles(HexNeighbours);
    const TTileID centre = HexTile(2, 2);
    const TTileNeighbours around = HexNeighbours(centre);
    const TTurnCase& c = GetParam();
    EXPECT_EQ(session.GetTurnAngleAtTile(around[c.From], centre, around[c.To]), c.Angle);
}

// A train coming from the left is heading right, so the turn is counted from there: 60 to the
// bottom-right side, 120 to the top-left. Going back where it came from would be 180 but yields 0.
INSTANTIATE_TEST_SUITE_P(Cases, GameSessionTurnAngleTest,
                         ::testing::Values(TTurnCase{mdLeft, mdRight, 0},          // straight through
                                           TTurnCase{mdLeft, mdBottomRight, 60},   // slight curve
                                           TTurnCase{mdLeft, mdTopRight, 60},      //
                                           TTurnCase{mdLeft, mdTopLeft, 120},      // sharp curve
                                           TTurnCase{mdTopLeft, mdBottomRight, 0}, //
                                           TTurnCase{mdTopLeft, mdRight, 60},      //
                                           TTurnCase{mdLeft, mdLeft, 0}));         // back the same way

TEST(GameSessionNeighbourTest, TurnAngleTakesTheLastSideThatLeadsToATile) {
    TGameSession session(1);
    // A tile that borders on tile 5 at two sides: left and top-left.
    session.SetOnGetNeighbourTiles([](TTileID tileID) {
        TTileNeighbours neighbours{};
        if (tileID == 1) {
            neighbours[mdLeft] = 5;
            neighbours[mdTopLeft] = 5;
            neighbours[mdRight] = 6;
        }
        return neighbours;
    });
    // Arriving over the top-left side and leaving to the right is a slight curve; over the left side it
    // would be straight on.
    EXPECT_EQ(session.GetTurnAngleAtTile(5, 1, 6), 60);
    EXPECT_EQ(session.GetNeighbourDirection(1, 5), mdLeft); // the first side for the direction query
    EXPECT_EQ(session.GetTurnAngleAtTile(7, 1, 6), 0);      // 7 is no neighbour
    // Tile 1 has sides that hold 0, yet 0 must not match them as a tile to come from.
    EXPECT_EQ(session.GetTurnAngleAtTile(0, 1, 6), 0);      // nor is "no tile"
}

TEST(GameSessionNeighbourTest, TurnAngleOfTwoSides) {
    TGameSession session(1);
    // Both arguments are headings here, unlike the side of arrival in the cases above: left to top
    // left is 60, whereas arriving from the left and leaving by the top left is 120. Opposite
    // headings give 0, not 180.
    EXPECT_EQ(session.GetTurnAngle(mdLeft, mdTopLeft), 60);
    EXPECT_EQ(session.GetTurnAngle(mdLeft, mdTopRight), 120);
    EXPECT_EQ(session.GetTurnAngle(mdLeft, mdRight), 0);
    EXPECT_EQ(session.GetTurnAngle(mdNone, mdRight), 0);
}

TEST(GameSessionNeighbourTest, TheMapTileHandlerIsOnlyStored) {
    TGameSession session(1);
    EXPECT_FALSE(session.GetOnGetMapTile());
    session.SetOnGetMapTile([](TTileID tileID) { return TPointF{static_cast<float>(tileID), 2.0F}; });
    // Stops the test if nothing was stored, because the next line calls the handler.
    ASSERT_TRUE(session.GetOnGetMapTile());
    EXPECT_EQ(session.GetOnGetMapTile()(4), (TPointF{4.0F, 2.0F}));
}

} // namespace
} // namespace tolvane
