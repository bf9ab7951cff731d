/*
 * Builds small track layouts in a play session and checks what the session answers about them:
 * owners, segment and tile lists, built and pending state, heights, levels against terrain, turns,
 * step costs and neighbouring segments. The fixture tests lay track through the shared play object
 * and then query the session inside it. Most list checks compare whole vectors, so the order of
 * the results is part of what is tested, not just their content. Step costs run from a table of
 * cases instead, where each row gets its own session with fixed prices per cost class.
 */
#include "model/GameSession.h"

#include "SessionPlayFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::RowRoute;
using testing::Terrain;
using testing::TPlaySession;

// GoogleTest creates a new fixture object for each test, so track, map changes and costs set in
// one test don't reach the next.
class SessionTrackTest : public ::testing::Test {
protected:
    TPlaySession play;
    // Refers into play, so play has to stay declared above it: members are initialised in
    // declaration order.
    TGameSession& session = play.session;
    const TTileID centre = HexTile(2, 2);
    const TTrackSegment leftIn{centre, tdLeftInbound, tlGround};
    const TTrackSegment rightOut{centre, tdRightOutbound, tlGround};
};

// ---- Owners and segment lists

TEST_F(SessionTrackTest, OwnerIdsListEachPlayerOnceInTheOrderMet) {
    // A joint owner contributes both ids in its own order, 5 before 3. Player 3's separate build
    // on the same segment then adds no second 3.
    play.Build(TPlayer(5, 3), {leftIn});
    play.Build(TPlayer(3), {leftIn});
    play.Build(TPlayer(8), {rightOut});
    play.Build(TPlayer(), {rightOut}); // track of the map, no owner
    EXPECT_EQ(Items(session.GetTrackOwnerIDsAtSegment(leftIn)), (std::vector<TPlayerID>{5, 3}));
    EXPECT_EQ(Items(session.GetTrackOwnerIDsAtTileSide(centre, tdRightOutbound)), std::vector<TPlayerID>{8});
    EXPECT_EQ(Items(session.GetTrackOwnerIDsAtTile(centre)), (std::vector<TPlayerID>{5, 3, 8}));
    // Owner lists treat the joint owner (5, 3) as one entry beside player 3 alone. They don't
    // follow build order either: (5, 3) built first but comes second.
    EXPECT_EQ(Items(session.GetTrackOwnersAtTile(centre)),
              (std::vector<TPlayer>{TPlayer(3), TPlayer(5, 3), TPlayer(8)}));
    EXPECT_EQ(Items(session.GetTrackOwnersAtSegment(leftIn)),
              (std::vector<TPlayer>{TPlayer(3), TPlayer(5, 3)}));
    EXPECT_TRUE(Items(session.GetTrackOwnersAtTileSide(centre, tdTopLeftOutbound)).empty());
}

TEST_F(SessionTrackTest, TileListsHaveOneEntryPerOwnerAndTheSessionListIsDeduplicated) {
    const TTrackSegment east{HexTile(3, 2), tdLeftInbound, tlGround};
    // Player 1 lays rightOut before leftIn, and the segment lists below repeat that order.
    play.Build(TPlayer(1), {rightOut, leftIn});
    play.Build(TPlayer(2), {leftIn, east});
    play.Build(TPlayer(), {TTrackSegment(HexTile(0, 0), tdRightOutbound, tlGround)});

    // Both players own leftIn, so it appears twice here: 2 items of player 1 plus 1 of player 2 on
    // this tile.
    EXPECT_EQ(Items(session.GetTrackSegmentsAtTile(centre, true)),
              (std::vector<TTrackSegment>{rightOut, leftIn, leftIn}));
    EXPECT_EQ(Items(session.GetAllTrackSegmentsAtTile(centre)).size(), 3U);
    // With false the ownerless segment on (0, 0) is left out, and leftIn is listed once although
    // two players own it.
    EXPECT_EQ(Items(session.GetTrackSegments(false)), (std::vector<TTrackSegment>{rightOut, leftIn, east}));
    // Five items were built, but leftIn is shared, which leaves 4 distinct segments with the
    // ownerless one included.
    EXPECT_EQ(Items(session.GetAllTrackSegments()).size(), 4U);
    EXPECT_EQ(Items(session.GetTrackTiles(false)), (std::vector<TTileID>{centre, HexTile(3, 2)}));
    // The ownerless tile (0, 0) was built last and still comes first, so this list isn't in build
    // order.
    EXPECT_EQ(Items(session.GetTrackTiles(true)),
              (std::vector<TTileID>{HexTile(0, 0), centre, HexTile(3, 2)}));
    EXPECT_EQ(Items(session.GetOwnerTiles(TPlayer::CreateAny(2))),
              (std::vector<TTileID>{centre, HexTile(3, 2)}));
    EXPECT_EQ(Items(session.GetOwnerTrackSegments(TPlayer(1))),
              (std::vector<TTrackSegment>{rightOut, leftIn}));
    EXPECT_EQ(Items(session.GetOwnerTrackSegmentsAtTileSide(TPlayer(2), centre, tdLeftInbound)),
              std::vector<TTrackSegment>{leftIn});
    EXPECT_TRUE(session.IsTileConnected(centre));
    EXPECT_FALSE(session.IsTileConnected(HexTile(0, 0))); // only track without owner
    EXPECT_TRUE(session.HasPlayerTrackAtTile(HexTile(3, 2), 2));
    EXPECT_FALSE(session.HasPlayerTrackAtTile(HexTile(3, 2), 1));
}

TEST_F(SessionTrackTest, AskingAboutUnusedTrackLeavesOnlyAnInvisibleItem) {
    // The two state questions have to come before the list checks, which prove that asking about a
    // segment makes no track appear.
    EXPECT_FALSE(session.IsTrackSegmentBuilt(TPlayer(4), leftIn));
    EXPECT_FALSE(session.IsTrackSegmentPending(TPlayer(4), leftIn));
    EXPECT_TRUE(Items(session.GetAllTrackSegments()).empty());
    EXPECT_TRUE(Items(session.GetAllTrackSegmentsAtTile(centre)).empty());
    EXPECT_TRUE(Items(session.GetTrackOwnerIDsAtSegment(leftIn)).empty());
    EXPECT_FALSE(session.IsTileBuiltBy(TPlayer(4), centre));
    // tlNone is the answer for a side where the owner has no track, as opposed to tlGround for a
    // real level.
    EXPECT_EQ(session.GetOwnerTrackLevel(TPlayer(4), centre, tdLeftInbound), tlNone);
}

TEST_F(SessionTrackTest, BuiltAndPendingFlags) {
    const TPlayer owner(4);
    session.SetTrackSegmentPending(owner, leftIn, true);
    EXPECT_TRUE(session.IsTrackSegmentPending(owner, leftIn));
    EXPECT_FALSE(session.IsTrackSegmentBuilt(owner, leftIn));
    // A plan is enough to give the owner a level here; the track doesn't have to be built.
    EXPECT_EQ(session.GetOwnerTrackLevel(owner, centre, tdLeftInbound), tlGround);

    session.SetTrackSegmentBuilt(owner, leftIn, true);
    // Clearing a plan never removes built track.
    session.SetTrackSegmentPending(owner, leftIn, false);
    EXPECT_TRUE(session.IsTrackSegmentBuilt(owner, leftIn));
    EXPECT_TRUE(session.IsTileBuiltBy(owner, centre));
    EXPECT_TRUE(session.IsTileSideBuiltBy(owner, centre, tdLeftInbound));
    // Inbound and outbound are separate half-tracks on the same left side, so building one says
    // nothing about the other.
    EXPECT_FALSE(session.IsTileSideBuiltBy(owner, centre, tdLeftOutbound));

    // Removing built track doesn't bring the earlier plan back: the segment ends neither built nor
    // pending and drops out of the list.
    session.SetTrackSegmentBuilt(owner, leftIn, false);
    EXPECT_FALSE(session.IsTrackSegmentBuilt(owner, leftIn));
    EXPECT_FALSE(session.IsTrackSegmentPending(owner, leftIn));
    EXPECT_TRUE(Items(session.GetAllTrackSegments()).empty());
}

TEST_F(SessionTrackTest, HeightsAtTheCentreAndAtTheSide) {
    const TPlayer owner(4);
    // Climbs from the side at ground level to the raised centre.
    const TTrackSegment ramp{centre, tdLeftInbound, tlGroundToRaised};
    play.Build(owner, {ramp});
    // Inner height is the height at the tile centre, outer height the one at its side. An inbound
    // level reads from side to centre, so tlGroundToRaised gives outer 0 and inner 1.
    EXPECT_TRUE(session.HasBuiltInnerHeightAtTile(owner, centre, 1));
    EXPECT_FALSE(session.HasBuiltInnerHeightAtTile(owner, centre, 0));
    EXPECT_TRUE(session.HasBuiltOuterHeightAtTileSide(owner, centre, tdLeftInbound, 0));
    EXPECT_FALSE(session.HasBuiltOuterHeightAtTileSide(owner, centre, tdLeftOutbound, 0));
    EXPECT_TRUE(session.HasBuiltInnerHeightAtTileSide(owner, centre, tdLeftInbound, 1));
    EXPECT_TRUE(session.HasBuiltOuterHeightAtTile(owner, centre, 0));
    EXPECT_FALSE(session.HasBuiltOuterHeightAtTile(TPlayer(5), centre, 0));
    EXPECT_FALSE(session.HasPendingInnerHeightAtTile(owner, centre, 1));

    // An outbound level reads from centre to side, the reverse of the ramp: tlLoweredToGround
    // gives inner -1 and outer 0.
    const TTrackSegment dip{centre, tdRightOutbound, tlLoweredToGround};
    session.SetTrackSegmentPending(owner, dip, true);
    EXPECT_TRUE(session.HasPendingInnerHeightAtTile(owner, centre, -1));
    EXPECT_TRUE(session.HasPendingInnerHeightAtTileSide(owner, centre, tdRightOutbound, -1));
    EXPECT_TRUE(session.HasPendingOuterHeightAtTileSide(owner, centre, tdRightOutbound, 0));
    EXPECT_TRUE(session.HasPendingOuterHeightAtTile(owner, centre, 0));
    // The dip is only pending, so the built query must not see its height of -1.
    EXPECT_FALSE(session.HasBuiltInnerHeightAtTile(owner, centre, -1));
}

TEST_F(SessionTrackTest, TrackLevelAgainstTheSideTerrain) {
    const TPlayer owner(4);
    // Terrain is set per map side, without inbound or outbound, while the track laid below uses a
    // direction through that side.
    play.map.SetSideTerrain(centre, mdLeft, Terrain({ttHill}));
    play.map.SetSideTerrain(centre, mdRight, Terrain({ttWater}));
    play.Build(owner, {TTrackSegment(centre, tdLeftOutbound, tlRaisedToGround),
                       TTrackSegment(centre, tdRightOutbound, tlGroundToLowered),
                       TTrackSegment(centre, tdTopLeftOutbound, tlGround)});
    EXPECT_TRUE(session.IsOwnerTrackLevelValid(owner, centre, tdLeftOutbound));
    EXPECT_TRUE(session.IsOwnerTrackLevelValid(owner, centre, tdRightOutbound));
    EXPECT_FALSE(session.IsOwnerTrackLevelValid(owner, centre, tdTopLeftOutbound)); // land side
    // Player 5 has no track on this side, so there is no level that could be valid.
    EXPECT_FALSE(session.IsOwnerTrackLevelValid(TPlayer(5), centre, tdLeftOutbound));
    // Without a map there is no side terrain to compare with, so even the level accepted above is
    // refused.
    session.SetMap(nullptr);
    EXPECT_FALSE(session.IsOwnerTrackLevelValid(owner, centre, tdLeftOutbound));
}

TEST_F(SessionTrackTest, FirstOwnerByChronologyAndEarliestTurn) {
    // Player 2's item exists first, but player 4 builds first.
    session.SetTrackSegmentPending(TPlayer(2), rightOut, true);
    play.Build(TPlayer(4), {leftIn});
    play.Build(TPlayer(2), {rightOut});
    // The order of building decides, not the order in which items came to exist, so player 4 wins
    // over the older plan of player 2.
    EXPECT_EQ(session.GetFirstTrackOwnerAtTile(centre), TPlayer(4));
    EXPECT_EQ(session.GetFirstTrackOwnerAtTile(HexTile(0, 0)), TPlayer());

    play.AddPlayers({1, 2});
    play.Build(TPlayer(1), {TTrackSegment(HexTile(1, 1), tdLeftInbound, tlGround)});
    play.Build(TPlayer(2), {TTrackSegment(HexTile(1, 1), tdRightInbound, tlGround)});
    // Turns are kept per owner and tile. The tile holds 8 for player 2 and 3 for player 1, and the
    // smaller one is the answer.
    session.SetTileTrackTurn(TPlayer(2), HexTile(1, 1), 8);
    session.SetTileTrackTurn(TPlayer(1), HexTile(1, 1), 3);
    EXPECT_EQ(session.GetEarliestTurnAtTile(HexTile(1, 1)), 3U);
    // A tile without track gives 0, so 0 means that no turn is known.
    EXPECT_EQ(session.GetEarliestTurnAtTile(HexTile(4, 4)), 0U);
}

// ---- Step costs

struct StepCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    TTrackSegment previous;
    TTrackSegment next;
    TOperatingCostType nextType; // ocNone: the next segment is not built
    // Checked before the cost. The rows that start on the bare tile have -1, the row that ends on
    // it has 0.
    int16_t angle;
    double expected;
};

class StepCostTest : public ::testing::TestWithParam<StepCase> {};

constexpr TTileID kCentre = 122;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_P(StepCostTest, CurvesCostAtLeastTwiceTheirCostPerPassage) {
    const StepCase& c = GetParam();
    TPlaySession play;
    TGameSession& session = play.session;
    session.SetOperatingCost(ocRegular, 1.0);
    // Not a number stands for an undefined cost; the row with an uphill half checks that it
    // doesn't spread into the result.
    session.SetOperatingCost(ocUphill, kNaN);
    session.SetOperatingCost(ocTunnel, 5.0);
    session.SetOperatingCost(ocSlightCurve, 2.0);
    session.SetOperatingCost(ocSharpCurve, 3.0);
    const TPlayer owner(1);
    if (c.previous.IsValid()) play.Build(owner, {c.previous});
    // An assertion that stops the case, because the expected cost only makes sense if the two
    // segments really meet at the angle the row names.
    ASSERT_EQ(c.previous.CurveAngle(c.next), c.angle);
    if (c.nextType != ocNone) play.Build(owner, {c.next}, c.nextType);
    // Exact comparison works because the prices are small whole numbers and infinity equals
    // itself. A result that is not a number would fail, as it equals nothing.
    EXPECT_EQ(session.GetStepOperatingCost(owner, c.previous, c.next), c.expected);
}

// Half-tracks on and around the centre tile.
constexpr TTrackSegment kBare{kCentre, tdNone, tlNone};
constexpr TTrackSegment kInLeft{kCentre, tdLeftInbound, tlGround};
constexpr TTrackSegment kOutRight{kCentre, tdRightOutbound, tlGround};
constexpr TTrackSegment kOutTopRight{kCentre, tdTopRightOutbound, tlGround}; // a slight turn after kInLeft
constexpr TTrackSegment kOutTopLeft{kCentre, tdTopLeftOutbound, tlGround};   // a sharp turn after kInLeft
// Lies on the tile that kOutRight leads into, so the pair forms a straight step across a tile
// border.
constexpr TTrackSegment kEastIn{kCentre + 1, tdLeftInbound, tlGround};
constexpr TTrackSegment kSouthIn{kCentre + 10, tdLeftInbound, tlGround};
// Has a direction but no level, which makes it invalid as a step and infinitely expensive.
constexpr TTrackSegment kNoLevel{kCentre, tdLeftInbound, tlNone};

// A regular half costs 1.0, so the slight curve gives 2 * 2.0 - 1.0 = 3.0 and the sharp one 2 *
// 3.0 - 1.0 = 5.0. That is a minimum: a tunnel half of 5.0 already exceeds the 3.0 of a slight
// curve and is charged as it is.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepCostTest,
    ::testing::Values(StepCase{"SlightCurve", kInLeft, kOutTopRight, ocRegular, 60, 3.0},
                      StepCase{"SharpCurve", kInLeft, kOutTopLeft, ocRegular, 120, 5.0},
                      StepCase{"CurveWithCostlyHalves", kInLeft, kOutTopRight, ocTunnel, 60, 5.0},
                      StepCase{"UndefinedHalfGivesTheMinimum", kInLeft, kOutTopRight, ocUphill, 60, 3.0},
                      StepCase{"Straight", kInLeft, kOutRight, ocTunnel, 0, 5.0},
                      StepCase{"AcrossTilesTheNextSegmentAlone", kOutRight, kEastIn, ocTunnel, 0, 5.0},
                      StepCase{"OutOfABareTile", kBare, kOutTopRight, ocTunnel, -1, 5.0},
                      StepCase{"IntoABareTile", kInLeft, kBare, ocNone, 0, 0.0},
                      StepCase{"UnbuiltSegmentCostsTheNoneClass", kBare, kSouthIn, ocNone, -1, 0.0},
                      StepCase{"InvalidSegment", kBare, kNoLevel, ocNone, -1, kInf}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTrackTest, CostTypeOfASegmentFallsBackToAnyOwnersTrack) {
    play.Build(TPlayer(2), {leftIn}, ocFerryLine);
    // Player 1 has no track here yet, so the class comes from player 2's item. Once player 1
    // builds, the own class takes over.
    EXPECT_EQ(session.GetSegmentOperatingCostType(TPlayer::CreateAny(1), leftIn), ocFerryLine);
    play.Build(TPlayer(1), {leftIn}, ocTunnel);
    EXPECT_EQ(session.GetSegmentOperatingCostType(TPlayer(1), leftIn), ocTunnel);
    EXPECT_EQ(session.GetSegmentOperatingCostType(TPlayer(1), TTrackSegment(centre, tdNone, tlGround)),
              ocInvalid);
    EXPECT_EQ(session.GetSegmentOperatingCostType(TPlayer(1), TTrackSegment()), ocInvalid);
    // The price is set after the segment was built and still applies, so the segment's cost is
    // looked up through its class when asked for.
    session.SetOperatingCost(ocTunnel, 7.5);
    EXPECT_EQ(session.GetSegmentOperatingCost(TPlayer(1), leftIn), 7.5);
}

// ---- Preceding and following segments

TEST_F(SessionTrackTest, FollowingAndPrecedingSegments) {
    const TTrackSegment rightIn{centre, tdRightInbound, tlGround};
    const TTrackSegment leftOut{centre, tdLeftOutbound, tlGround};
    const TTrackSegment westOut{HexTile(1, 2), tdRightOutbound, tlGround};
    const TTrackSegment eastIn{HexTile(3, 2), tdLeftInbound, tlGround};
    play.Build(TPlayer(1), {leftIn, rightOut, rightIn, leftOut, westOut, eastIn});
    play.Build(TPlayer(), {TTrackSegment(centre, tdTopLeftOutbound, tlGround)});

    // A segment without direction stands for the bare tile: it is followed by the outbound halves
    // on it, ownerless track included, and preceded by the inbound ones.
    EXPECT_EQ(
        Items(session.GetFollowingSegments(TTrackSegment(centre, tdNone, tlNone))),
        (std::vector<TTrackSegment>{rightOut, leftOut, TTrackSegment(centre, tdTopLeftOutbound, tlGround)}));
    EXPECT_EQ(Items(session.GetPrecedingSegments(TTrackSegment(centre, tdNone, tlNone))),
              (std::vector<TTrackSegment>{leftIn, rightIn}));
    // Never back out the way the train came.
    EXPECT_EQ(Items(session.GetFollowingSegments(leftIn)),
              (std::vector<TTrackSegment>{rightOut, TTrackSegment(centre, tdTopLeftOutbound, tlGround)}));
    // An outbound half ends at the tile side, so the search goes on with the inbound half of the
    // neighbour beyond that side.
    EXPECT_EQ(Items(session.GetFollowingSegments(rightOut)), std::vector<TTrackSegment>{eastIn});
    EXPECT_EQ(Items(session.GetPrecedingSegments(leftIn)), std::vector<TTrackSegment>{westOut});
    // rightIn also reaches the centre but is left out, since going on to rightOut would mean
    // leaving through the side of entry.
    EXPECT_EQ(Items(session.GetPrecedingSegments(rightOut)), std::vector<TTrackSegment>{leftIn});
    // Nothing leads out of tile (3, 2), so the route ends there and the list is empty.
    EXPECT_TRUE(Items(session.GetFollowingSegments(eastIn)).empty());
}

} // namespace
} // namespace tolvane
