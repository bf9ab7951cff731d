// The geometry and colours of the map layers, computed without a window.

#include "client/mapview/MapObjects.h"

#include "TrackBandsFixture.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane {
namespace {

using testing::GridPosition;
using testing::GridTile;
using testing::kBandSession;

using testing::kBlue;
using testing::kGreen;
using testing::kRed;
constexpr uint32_t kGrey = 0x808080;

// EXPECT failures are reported at these two lines, not at the call, so the text in what is the
// means of telling which check failed. The default tolerance is absolute and suits coordinates of
// a few units held in floats.
void ExpectNear(TPointF expected, TPointF actual, const char* what, double tolerance = 1e-5) {
    EXPECT_NEAR(expected.X, actual.X, tolerance) << what;
    EXPECT_NEAR(expected.Y, actual.Y, tolerance) << what;
}

// Uses a geometry of its own, with the default radius, so an expected point does not depend on the
// Geometry held by the objects under test. The fraction t runs from one corner of the side to the
// other.
TPointF PointOnSide(TPointF center, TMapDirection side, double t) {
    TTileGeometry geometry;
    geometry.SetCenter(center);
    return geometry.GetPointOnEdge(side, t);
}

// Where the lines through two points along two directions meet.
TPointF Meet(TPointF p0, TPointF d0, TPointF p1, TPointF d1) {
    // Crossing both sides of p0 + s * d0 = p1 + u * d1 with d1 removes u and leaves s. For p0
    // (-0.5, 0), d0 (1, 0), p1 (0.3, 0.5), d1 (0, -1): det is -1, s is 0.8 and the lines meet at
    // (0.3, 0). The lengths and signs of the directions cancel out, but parallel ones make det
    // zero, so pass only directions that cross.
    const double det = static_cast<double>(d0.X) * d1.Y - static_cast<double>(d0.Y) * d1.X;
    const double s =
        ((static_cast<double>(p1.X) - p0.X) * d1.Y - (static_cast<double>(p1.Y) - p0.Y) * d1.X) / det;
    return {static_cast<float>(p0.X + d0.X * s), static_cast<float>(p0.Y + d0.Y * s)};
}

class TrackBandsTest : public testing::TTrackBandsFixture {
protected:
    // The cache belongs to the fixture base class, which is constructed before this member and
    // destroyed after it, so the pointer stays valid for the whole test.
    TMapObjects objects{&cache};
};

// Two owners on the side between two neighbours lie in lanes -1 and +1; each lane is one point of the
// shared side, seen from either tile.
TEST_F(TrackBandsTest, ALaneIsOnePointOfTheSharedSideFromBothTiles) {
    AddPlayers({{10, {kRed, kGreen}}, {20, {kBlue, kGrey}}});
    const TTileID a = GridTile(1, 0);
    const TTileID b = GridTile(2, 0);
    // The side is built from both tiles because crossings are asked for per tile: without track on
    // b's left side, fromB would be the origin.
    for (const TPlayerID player : {10U, 20U}) {
        Build(player, a, {mdLeft, mdRight});
        Build(player, b, {mdLeft, mdRight});
    }
    // The test does not fix which player gets which lane. It reads player 10's lane, requires it
    // to be -1 or 1, and goes on with whichever player holds lane 1.
    const int32_t lane = cache.GetTrackLane(kBandSession, 10, a, mdRight);
    ASSERT_EQ(1, std::abs(lane));
    const TPlayerID plus = lane == 1 ? 10 : 20;
    EXPECT_EQ(-1, cache.GetTrackLane(kBandSession, plus == 10 ? 20 : 10, a, mdRight));

    const TPointF fromA = objects.GetTrackMidPoint(kBandSession, plus, a, mdRight);
    const TPointF fromB = objects.GetTrackMidPoint(kBandSession, plus, b, mdLeft);
    // Lane 1 lies 0.225 of the side from its middle: 0.5 + 0.225 = 0.725. The two tiles measure
    // the shared side in opposite directions, so the neighbour sees the same point at 1 - 0.725 =
    // 0.275.
    ExpectNear(PointOnSide(GridPosition(1, 0), mdRight, 0.725), fromA, "lane 1 on a right side");
    ExpectNear(PointOnSide(GridPosition(2, 0), mdLeft, 0.275), fromB, "lane 1 on a left side");
    ExpectNear(fromA, fromB, "the same point from both tiles");
    // The band's borders lie half the width (0.15 of the side) to either side of the lane point.
    ExpectNear(PointOnSide(GridPosition(1, 0), mdRight, 0.575),
               objects.GetTrackLoPoint(kBandSession, plus, a, mdRight), "low border");
    ExpectNear(PointOnSide(GridPosition(1, 0), mdRight, 0.875),
               objects.GetTrackHiPoint(kBandSession, plus, a, mdRight), "high border");
}

// A side with one owner has lane 0: the track crosses it in the middle, seen from either tile.
TEST_F(TrackBandsTest, ASingleOwnerCrossesTheMiddleOfTheSide) {
    AddPlayers({{10, {kRed, kGreen}}});
    const TTileID a = GridTile(1, 0);
    const TTileID b = GridTile(2, 0);
    Build(10, a, {mdLeft, mdRight});
    Build(10, b, {mdLeft, mdTopRight});
    struct Case {
        TTileID Tile;
        int Column;
        TMapDirection Side;
    };
    // The side between a and b appears twice, as a's right and b's left. At fraction 0.5 the
    // direction in which a side is measured makes no difference.
    for (const Case& c :
         {Case{a, 1, mdLeft}, Case{a, 1, mdRight}, Case{b, 2, mdLeft}, Case{b, 2, mdTopRight}}) {
        SCOPED_TRACE(c.Side);
        EXPECT_EQ(0, cache.GetTrackLane(kBandSession, 10, c.Tile, c.Side));
        ExpectNear(PointOnSide(GridPosition(c.Column, 0), c.Side, 0.5),
                   objects.GetTrackMidPoint(kBandSession, 10, c.Tile, c.Side), "the middle of the side");
    }
}

TEST_F(TrackBandsTest, ACrossingWithoutTrackOrSessionIsTheOrigin) {
    AddPlayers({{10, {kRed, kGreen}}});
    // The tile does have track of this player, only not on its right side, so the first check
    // below is about the side and not about an empty tile.
    Build(10, GridTile(1, 1), {mdLeft});
    ExpectNear({0, 0}, objects.GetTrackMidPoint(kBandSession, 10, GridTile(1, 1), mdRight),
               "no track on the side");
    ExpectNear({0, 0}, objects.GetTrackMidPoint(9, 10, GridTile(1, 1), mdLeft), "no session");
    // For a tile without track the absence shows in the empty Sides; the other tests check the
    // size of Sides before they index it.
    const TTrackTileBands none = objects.ComputeTrackTileBands(kBandSession, 10, GridTile(3, 3));
    EXPECT_TRUE(none.Sides.empty());
}

TEST_F(TrackBandsTest, JoinPointsOfStraightCurvedEndingAndJunctionTracks) {
    AddPlayers({{10, {kRed, kGreen}}, {20, {kBlue, kGrey}}});
    const TTileID straight = GridTile(1, 1);
    const TTileID curve = GridTile(3, 1);
    const TTileID junction = GridTile(1, 2);
    const TTileID end = GridTile(4, 2);
    // A second owner on every side moves the lanes off the side middles, so the joins leave the centre.
    for (const TPlayerID player : {10U, 20U}) {
        Build(player, straight, {mdLeft, mdRight});
        Build(player, curve, {mdLeft, mdTopRight});
        Build(player, junction, {mdLeft, mdRight, mdTopRight});
    }
    // Only player 10 builds here, and on a single side, so there is no second crossing to join
    // with.
    Build(10, end, {mdRight});

    const TTrackTileBands s = objects.ComputeTrackTileBands(kBandSession, 10, straight);
    ASSERT_EQ(2U, s.Sides.size());
    ExpectNear({(s.Sides[0].Mid.X + s.Sides[1].Mid.X) / 2, (s.Sides[0].Mid.Y + s.Sides[1].Mid.Y) / 2}, s.Join,
               "straight: the midpoint");

    TTileGeometry geometry;
    geometry.SetCenter(GridPosition(3, 1));
    const TTrackTileBands c = objects.ComputeTrackTileBands(kBandSession, 10, curve);
    ASSERT_EQ(2U, c.Sides.size());
    EXPECT_EQ(mdLeft, c.Sides[0].Dir);
    EXPECT_EQ(mdTopRight, c.Sides[1].Dir);
    // The tolerance is ten times the default because Meet starts from mid points already rounded
    // to float and divides by a determinant, which adds to the error.
    ExpectNear(Meet(c.Sides[0].Mid, geometry.GetEdgeNormalPoint(mdLeft), c.Sides[1].Mid,
                    geometry.GetEdgeNormalPoint(mdTopRight)),
               c.Join, "curve: the inward normals meet", 1e-4);
    // Keeps the check above meaningful: if both crossings lay at the side middles, their normals
    // would meet in the centre, and code that always returned the centre would pass too.
    EXPECT_GT(std::hypot(c.Join.X - GridPosition(3, 1).X, c.Join.Y - GridPosition(3, 1).Y), 0.01);

    // {mdLeft, mdRight, mdTopRight}: mdRight lies opposite mdLeft, so Mid[0] and Mid[2] give the join.
    geometry.SetCenter(GridPosition(1, 2));
    const TTrackTileBands j = objects.ComputeTrackTileBands(kBandSession, 10, junction);
    ASSERT_EQ(3U, j.Sides.size());
    EXPECT_EQ(mdLeft, j.Sides[0].Dir);
    EXPECT_EQ(mdRight, j.Sides[1].Dir);
    EXPECT_EQ(mdTopRight, j.Sides[2].Dir);
    ExpectNear(Meet(j.Sides[0].Mid, geometry.GetEdgeNormalPoint(mdLeft), j.Sides[2].Mid,
                    geometry.GetEdgeNormalPoint(mdTopRight)),
               j.Join, "junction", 1e-4);

    const TTrackTileBands e = objects.ComputeTrackTileBands(kBandSession, 10, end);
    ASSERT_EQ(1U, e.Sides.size());
    ExpectNear(GridPosition(4, 2), e.Join, "a track ending in the tile runs to the centre");
}

TEST_F(TrackBandsTest, ColoursOfSingleOwnersAndJointVentures) {
    // Player 7 is added first, named first in BuildJoint and is the one asked for below. Blue
    // coming first therefore cannot stem from the order of the calls.
    AddPlayers({{7, {kRed, kGreen}}, {3, {kBlue, kGrey}}});
    BuildJoint(7, 3, GridTile(2, 1), {mdLeft, mdRight});
    Build(7, GridTile(4, 1), {mdLeft, mdRight});
    const TTrackTileBands joint = objects.ComputeTrackTileBands(kBandSession, 7, GridTile(2, 1));
    ASSERT_EQ(2U, joint.Sides.size());
    EXPECT_EQ(kBlue, joint.Sides[0].First) << "the smaller id's first colour next to the side";
    EXPECT_EQ(kRed, joint.Sides[0].Second) << "the larger id's first colour next to the join";
    const TTrackTileBands single = objects.ComputeTrackTileBands(kBandSession, 7, GridTile(4, 1));
    ASSERT_EQ(2U, single.Sides.size());
    EXPECT_EQ(kRed, single.Sides[1].First);
    EXPECT_EQ(kGreen, single.Sides[1].Second);
}

TEST(RailSegmentShapesTest, TwoColoursSplitEachEndAtItsMiddle) {
    // The crossing at a has its middle at (-0.5, 0) and the join is the origin, so the end is
    // split at x = -0.25. That is the bound both loops below test, with a little slack for float
    // rounding.
    const TPointF a1{-0.5F, -0.1F}, a2{-0.5F, 0.1F}, j{0.0F, 0.0F}, b1{0.5F, 0.1F}, b2{0.5F, -0.1F};
    const auto shapes = TMapObjects::RailSegmentShapes(a1, a2, j, b1, b2, 0.2F, kBlue, kRed, kBlue, kRed);
    // The order matters: the halves of the end at a come first, and the joint is last. Having no
    // colour of its own, the joint is painted in whatever colour was set before it.
    ASSERT_EQ(5U, shapes.size()); // two halves per end and the joint
    EXPECT_EQ(std::optional<uint32_t>(kBlue), shapes[0].Color);
    EXPECT_EQ(std::optional<uint32_t>(kRed), shapes[1].Color);
    // The blue half touches the side, the red one reaches the join point's border.
    for (const TPointF p : shapes[0].Points)
        EXPECT_LE(p.X, -0.25F + 1e-5F);
    for (const TPointF p : shapes[1].Points)
        EXPECT_GE(p.X, -0.25F - 1e-5F);
    EXPECT_EQ(GLenum{GL_TRIANGLES}, shapes[4].Mode);
    EXPECT_FALSE(shapes[4].Color) << "the joint keeps the colour last set";
}

TEST(RailSegmentShapesTest, OneColourOrNoneGivesOneQuadPerEnd) {
    const TPointF a1{-0.5F, -0.1F}, a2{-0.5F, 0.1F}, j{0.0F, 0.0F}, b1{0.5F, 0.1F}, b2{0.5F, -0.1F};
    // When both colours of an end are equal the end is not split, which leaves one quad per end
    // and the joint. The two ends may still differ from each other, as red and green do here.
    const auto single = TMapObjects::RailSegmentShapes(a1, a2, j, b1, b2, 0.2F, kRed, kRed, kGreen, kGreen);
    ASSERT_EQ(3U, single.size());
    EXPECT_EQ(std::optional<uint32_t>(kRed), single[0].Color);
    EXPECT_EQ(std::optional<uint32_t>(kGreen), single[1].Color);
    const auto keep = TMapObjects::RailSegmentShapes(a1, a2, j, b1, b2, 0.2F, clNoneColor, clNoneColor,
                                                     clNoneColor, clNoneColor);
    ASSERT_EQ(3U, keep.size());
    for (const TMapShape& shape : keep)
        EXPECT_FALSE(shape.Color) << "clNone keeps the current colour";
    // Coinciding points give a band without width, not NaN.
    for (const TMapShape& shape : TMapObjects::RailSegmentShapes(j, j, j, j, j, 0.2F, kRed, kRed, kRed, kRed))
        for (const TPointF p : shape.Points)
            EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
}

TEST_F(TrackBandsTest, JoinOfTwoCrossingsMeetsOnTheirPerpendicularsOrFallsBackToTheMean) {
    // Parallel sides: the mean of the four points.
    const TPointF a1{-0.5F, -0.1F}, a2{-0.5F, 0.1F}, b1{0.5F, 0.2F}, b2{0.5F, 0.0F};
    // The mean is ((-0.5 - 0.5 + 0.5 + 0.5) / 4, (-0.1 + 0.1 + 0.2 + 0) / 4) = (0, 0.05).
    ExpectNear({0.0F, 0.05F}, objects.ComputeJoinPoint(a1, a2, b1, b2), "parallel");
    // A vertical and a horizontal crossing: the lines along their normals meet at (mB.x, mA.y).
    const TPointF c1{0.2F, 0.5F}, c2{0.4F, 0.5F};
    // The middles are (-0.5, 0) and (0.3, 0.5), which gives (0.3, 0). The fallback would give
    // (-0.1, 0.25), so the two ways cannot be confused.
    ExpectNear({0.3F, 0.0F}, objects.ComputeJoinPoint(a1, a2, c1, c2), "perpendicular");
}

// Crossings or tiles without length have no normal to follow: the join falls back to the mean of the
// four points, or to the tile's centre, instead of NaN.
TEST_F(TrackBandsTest, DegenerateCrossingsJoinAtTheMeanOrTheCentre) {
    struct TCase {
        TPointF A1, A2, B1, B2;
        const char* What;
    } cases[] = {
        {{-0.5F, 0.0F}, {-0.5F, 0.0F}, {0.2F, 0.5F}, {0.4F, 0.5F}, "the first crossing is a point"},
        {{-0.5F, -0.1F}, {-0.5F, 0.1F}, {0.3F, 0.5F}, {0.3F, 0.5F}, "the second crossing is a point"},
        {{0.1F, 0.1F}, {0.1F, 0.1F}, {0.1F, 0.1F}, {0.1F, 0.1F}, "all four points coincide"},
    };
    for (const TCase& t : cases) {
        // The first two rows both have the mean (-0.1, 0.25). Following normals as if the point
        // still had one would lead to (0.3, 0) instead.
        const TPointF mean{(t.A1.X + t.A2.X + t.B1.X + t.B2.X) / 4, (t.A1.Y + t.A2.Y + t.B1.Y + t.B2.Y) / 4};
        ExpectNear(mean, objects.ComputeJoinPoint(t.A1, t.A2, t.B1, t.B2), t.What);
    }
    AddPlayers({{10, {kRed, kGreen}}});
    Build(10, GridTile(3, 1), {mdLeft, mdTopRight});
    // A radius of zero pulls every side into the centre, so both crossings coincide and no side
    // has a direction. The two sides must still be reported, with the join at the centre.
    objects.Geometry.SetRadius(0.0);
    const TTrackTileBands bands = objects.ComputeTrackTileBands(kBandSession, 10, GridTile(3, 1));
    ASSERT_EQ(2U, bands.Sides.size());
    ExpectNear(GridPosition(3, 1), bands.Join, "a curve on a tile without size");
}

TEST_F(TrackBandsTest, FerryCrossingsMirrorOnTheLeftHalf) {
    const TPointF c = GridPosition(2, 2);
    // Lane 1 at the default width 0.3: fraction 0.725 of the right side, 0.275 of the left one.
    ExpectNear(PointOnSide(c, mdRight, 0.725), objects.DrawTrackCurve(GridTile(2, 2), 8, 0.0F, 1.0F),
               "code 8");
    // The shift of 0.1 is added after mirroring: 1 - 0.725 = 0.275, then 0.375. Mirroring the
    // shifted fraction 0.825 would give 0.175.
    ExpectNear(PointOnSide(c, mdLeft, 0.1 + 0.275), objects.DrawTrackCurve(GridTile(2, 2), 11, 0.1F, 1.0F),
               "code 11");
}

TEST_F(TrackBandsTest, PlayerLayersFollowThePositionInTheSession) {
    // Player 42 is added first yet ends up at index 1, behind 7: positions follow the ids, not the
    // order of joining.
    AddPlayers({{42, {kRed, kRed}}, {7, {kBlue, kBlue}}});
    const int32_t index42 = cache.IndexOfPlayer(kBandSession, 42);
    ASSERT_EQ(1, index42);
    EXPECT_EQ(TMapObjects::FirstTrackLayer + 1,
              objects.PlayerLayer(TMapObjects::FirstTrackLayer, kBandSession, 42));
    EXPECT_EQ(TMapObjects::FirstTrackLayer,
              objects.PlayerLayer(TMapObjects::FirstTrackLayer, kBandSession, 7));
    // The literal pins the layer number itself: with index 1 the first recent track layer has to
    // be 25. The checks above would still pass if the constants moved.
    EXPECT_EQ(26, objects.PlayerLayer(TMapObjects::FirstRecentTrackLayer, kBandSession, 42));
    // Zero stands for no layer, both for an unknown player and for an unknown session.
    EXPECT_EQ(0, objects.PlayerLayer(TMapObjects::FirstTrainLayer, kBandSession, 99)) << "not in the session";
    EXPECT_EQ(0, objects.PlayerLayer(TMapObjects::FirstTrainLayer, 5, 7)) << "no such session";
    // The limit is raised before the players are added, as the session then holds seven. The ids
    // 1, 2, 4, 5, 6 and 7 come before 42, which moves it from index 1 to index 6.
    cache.DoSetSessionMaxPlayers(kBandSession, 8);
    AddPlayers({{1, {0, 0}}, {2, {0, 0}}, {4, {0, 0}}, {5, {0, 0}}, {6, {0, 0}}});
    ASSERT_EQ(6, cache.IndexOfPlayer(kBandSession, 42));
    // A position past the layers set aside gives 0, as for an unknown player, rather than
    // FirstTrainLayer + 6.
    EXPECT_EQ(0, objects.PlayerLayer(TMapObjects::FirstTrainLayer, kBandSession, 42))
        << "the seventh position";
}

TEST(MapObjectShapesTest, NewestTrackAlternatesWedgeAndTriangle) {
    const TPointF c{2.0F, 1.0F};
    TTileGeometry g;
    g.SetCenter(c);
    // The first argument selects the form by its parity: 7 gives the wedge, which opens from the
    // centre to the whole side, and 8 the triangle, which points from the centre at the side.
    const auto wedge = TMapObjects::RecentTrackShape(7, c, mdRight);
    ASSERT_EQ(3U, wedge.size());
    ExpectNear(c, wedge[0], "tip at the centre");
    ExpectNear(g.GetCorner(mdRight), wedge[1], "first corner");
    ExpectNear(g.GetCorner(mdBottomRight), wedge[2], "second corner");
    const auto triangle = TMapObjects::RecentTrackShape(8, c, mdRight);
    ASSERT_EQ(3U, triangle.size());
    ExpectNear(g.GetEdgeCenter(mdRight), triangle[0], "tip at the side's middle");
    // The base crosses the centre at right angles to the way to the side, half a side long each way.
    ExpectNear({2.0F, 1.0F - 0.28867513F}, triangle[1], "base, towards the bottom corner");
    // Half a side of a tile one unit wide is 1 / (2 * sqrt(3)) = 0.28867513, and y grows upwards,
    // so the base runs from about 0.711 to 1.289.
    ExpectNear({2.0F, 1.0F + 0.28867513F}, triangle[2], "base, towards the top corner");
}

TEST(MapObjectShapesTest, TrainArrowPointsTowardsTheSide) {
    const auto right = TMapObjects::TrainArrow({1.0F, 1.0F}, mdRight);
    // Index 2 is the tip, 0.333 from the centre in the direction of the side. With mdNone the
    // arrow is not turned and keeps its basic upward direction.
    ExpectNear({1.333F, 1.0F}, right[2], "tip to +x");
    const auto none = TMapObjects::TrainArrow({1.0F, 1.0F}, mdNone);
    ExpectNear({1.0F, 1.333F}, none[2], "unturned: up");
}

TEST(MapObjectShapesTest, BoundaryZigzagCrossesTheLeftSide) {
    const auto zigzag = TMapObjects::BoundaryZigzag({0.0F, 0.0F}, mdLeft);
    // The left side lies at x = -0.5 and the points swing 0.1 to either side of it: even ones at
    // -0.4 inside the tile, odd ones at -0.6 in the neighbour's half.
    for (std::size_t k = 0; k < zigzag.size(); ++k)
        EXPECT_NEAR(k % 2 == 0 ? -0.4 : -0.6, zigzag[k].X, 1e-5) << k;
    // Points 0 and 7 lie level with the two ends of the side, so the zigzag spans its full length.
    EXPECT_NEAR(-0.28867513, zigzag[0].Y, 1e-5);
    EXPECT_NEAR(0.28867513, zigzag[7].Y, 1e-5);
}

} // namespace
} // namespace tolvane
