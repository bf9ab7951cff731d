/*
 * Pins down the geometry of a pointy-top hexagonal tile whose y axis points up: its sizes,
 * corners, sides, outline and track curves. The shape follows from a centre and one stored radius,
 * from which the other sizes are derived. Sides are named by TMapDirection and run clockwise, and
 * the tests compare the results of one method with those of another to keep that order consistent.
 */
#include "client/mapview/TileGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane {
namespace {

// Points hold floats while the sizes are doubles. Near 20 neighbouring floats lie about 2e-6
// apart, so this leaves room for a few rounding steps.
constexpr float kEps = 1e-5F;

void ExpectPoint(TPointF expected, TPointF actual) {
    EXPECT_NEAR(expected.X, actual.X, kEps);
    EXPECT_NEAR(expected.Y, actual.Y, kEps);
}

// The exact comparisons are deliberate: rearranging a formula so that it rounds differently fails
// here. The radius is 1/√3, which puts the centres of neighbouring tiles one unit apart.
TEST(TileGeometryTest, DefaultTileHasUnitSpacingToTheLastBit) {
    const TTileGeometry g;
    EXPECT_EQ(g.GetCenter(), (TPointF{0.0F, 0.0F}));
    EXPECT_EQ(g.GetRadius(), 0.5773502691896257);
    EXPECT_EQ(g.GetHeight(), 1.1547005383792515);
    EXPECT_EQ(g.GetEdgeLength(), 0.5773502691896257);
    // 0.5 and 1.0 up to the last bit of a double.
    EXPECT_EQ(g.GetInnerRadius(), 0.49999999999999994);
    EXPECT_EQ(g.GetWidth(), 0.9999999999999999);
}

TEST(TileGeometryTest, SizeSettersStoreTheRadius) {
    TTileGeometry g;
    // Each setter converts its size to the radius: height is twice the radius, width is √3 times
    // the radius, and the edge of a regular hexagon equals its radius. A width of 1 therefore
    // gives 0.577.
    g.SetHeight(2.0);
    EXPECT_EQ(g.GetRadius(), 1.0);
    g.SetWidth(1.0);
    EXPECT_EQ(g.GetRadius(), 0.5773502691896257);
    g.SetInnerRadius(1.0);
    EXPECT_DOUBLE_EQ(g.GetWidth(), 2.0);
    g.SetEdgeLength(0.25);
    EXPECT_EQ(g.GetRadius(), 0.25);
}

// A direction's corner is the one where its side starts when going clockwise. The top right side
// starts at the top, (10, 20 + r), and ends at (10 + i, 20 + r / 2), so its centre is (10 + i / 2,
// 20 + 0.75 r). Values that name no side give (0, 0), not the tile's centre.
TEST(TileGeometryTest, CornersAndEdgeCentresByDirection) {
    TTileGeometry g;
    g.SetCenter({10.0F, 20.0F});
    const double r = g.GetRadius();
    const double i = g.GetInnerRadius();
    struct Case {
        TMapDirection Direction;
        TPointF Corner;
        TPointF EdgeCenter;
    };
    auto p = [](double x, double y) { return TPointF{static_cast<float>(x), static_cast<float>(y)}; };
    const Case cases[] = {
        {mdLeft, p(10 - i, 20 - r / 2), p(10 - i, 20)},
        {mdRight, p(10 + i, 20 + r / 2), p(10 + i, 20)},
        {mdTopLeft, p(10 - i, 20 + r / 2), p(10 - i / 2, 20 + 0.75 * r)},
        {mdTopRight, p(10, 20 + r), p(10 + i / 2, 20 + 0.75 * r)},
        {mdBottomLeft, p(10, 20 - r), p(10 - i / 2, 20 - 0.75 * r)},
        {mdBottomRight, p(10 + i, 20 - r / 2), p(10 + i / 2, 20 - 0.75 * r)},
        {mdNone, p(0, 0), p(0, 0)},
        {static_cast<TMapDirection>(7), p(0, 0), p(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Direction);
        ExpectPoint(c.Corner, g.GetCorner(c.Direction));
        ExpectPoint(c.EdgeCenter, g.GetEdgeCenter(c.Direction));
    }
}

TEST(TileGeometryTest, PointOnEdgeRunsClockwiseAndClampsItsFraction) {
    const TTileGeometry g;
    ExpectPoint(g.GetTopCorner(), g.GetPointOnEdge(mdTopRight, 0.0));
    ExpectPoint(g.GetTopRightCorner(), g.GetPointOnEdge(mdTopRight, 1.0));
    // Bounds are -Radius and Radius + 1, not 0 and 1.
    ExpectPoint(g.GetPointOnEdge(mdTopRight, g.GetRadius() + 1.0), g.GetPointOnEdge(mdTopRight, 5.0));
    // With the default radius, -3.0 is clamped to about -0.577 and the 5.0 above to about 1.577,
    // so both points lie on the side's line beyond its corners.
    ExpectPoint(g.GetPointOnEdge(mdLeft, -g.GetRadius()), g.GetPointOnEdge(mdLeft, -3.0));
    ExpectPoint(g.GetTopLeftCorner(), g.GetPointOnEdge(mdLeft, 1.0));
}

TEST(TileGeometryTest, EdgeNormalPointsInwardWithTheInnerRadius) {
    const TTileGeometry g;
    ExpectPoint({0.5F, 0.0F}, g.GetEdgeNormalPoint(mdLeft));
    ExpectPoint({-0.5F, 0.0F}, g.GetEdgeNormalPoint(mdRight));
    // A slanted side is checked by length and signs: the normal of the top right side points down
    // and to the left.
    const TPointF n = g.GetEdgeNormalPoint(mdTopRight);
    EXPECT_NEAR(std::hypot(n.X, n.Y), 0.5, kEps);
    EXPECT_LT(n.X, 0.0F);
    EXPECT_LT(n.Y, 0.0F);
}

TEST(TileGeometryTest, NearestEdgeUsesTheSidesInfiniteLines) {
    const TTileGeometry g;
    struct Case {
        TPointF Point;
        TMapDirection Expected;
    };
    // The distance to each side's line decides. For (2, 0.1) the bottom right line is about 0.41
    // away, the top right one 0.59 and the right one 1.5, although the point lies to the right of
    // the tile.
    const Case cases[] = {
        {{0.25F, 0.0F}, mdRight},
        {{-0.25F, 0.0F}, mdLeft},
        {{0.2F, 0.3F}, mdTopRight},
        {{0.0F, -0.4F}, mdBottomLeft}, // tie of bottom-left and bottom-right: the lower number
        // Outside the tile the nearest line may belong to a side facing away.
        {{2.0F, 0.1F}, mdBottomRight},
        {{0.0F, 0.0F}, mdLeft}, // all six equal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Point.X << "," << c.Point.Y);
        EXPECT_EQ(c.Expected, g.GetNearestEdge(c.Point));
    }
}

// A tile shrunk to a point has no sides: no normal to point along and no nearest side, rather than NaN.
TEST(TileGeometryTest, AZeroRadiusTileHasNoNormalAndNoNearestSide) {
    TTileGeometry g;
    g.SetCenter({2.0F, 1.0F});
    g.SetRadius(0.0);
    // Relies on the six sides having consecutive numbers from mdLeft to mdBottomRight.
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        SCOPED_TRACE(d);
        const TPointF n = g.GetEdgeNormalPoint(static_cast<TMapDirection>(d));
        EXPECT_EQ((TPointF{0.0F, 0.0F}), n);
    }
    // The points are the centre itself, one close to it and one far away, since the answer must
    // not depend on the distance.
    for (const TPointF p : {TPointF{2.0F, 1.0F}, TPointF{2.3F, 1.1F}, TPointF{-5.0F, 0.0F}})
        EXPECT_EQ(mdNone, g.GetNearestEdge(p)) << p.X << "," << p.Y;
}

TEST(TileGeometryTest, OutlinePointTowardFollowsTheRayFromTheCentre) {
    TTileGeometry g;
    g.SetCenter({3.0F, -2.0F});
    const TPointF c = g.GetCenter();
    // Gives a point one unit from the centre, outside the tile, with the angle counted
    // anticlockwise from the right.
    auto at = [&](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return TPointF{static_cast<float>(c.X + std::cos(a)), static_cast<float>(c.Y + std::sin(a))};
    };
    // Only the direction of the target counts: 5 units away lies outside the tile and 0.1 inside,
    // yet both reach the outline. The centre itself gives no direction and comes back unchanged.
    ExpectPoint(g.GetTopCorner(), g.GetOutlinePointToward({c.X, c.Y + 5.0F}));
    ExpectPoint(g.GetBottomCorner(), g.GetOutlinePointToward({c.X, c.Y - 0.1F}));
    ExpectPoint(c, g.GetOutlinePointToward(c));
    ExpectPoint(g.GetTopRightEdgeCenter(), g.GetOutlinePointToward(at(60)));
    ExpectPoint(g.GetTopRightCorner(), g.GetOutlinePointToward(at(30)));
    ExpectPoint(g.GetRightEdgeCenter(), g.GetOutlinePointToward(at(0)));
    // The left half mirrors the right.
    ExpectPoint(g.GetTopLeftEdgeCenter(), g.GetOutlinePointToward(at(120)));
    ExpectPoint(g.GetBottomLeftCorner(), g.GetOutlinePointToward(at(210)));
}

// Sector 1 goes from the centre of the top left side, round the top corner at 0.5, to the centre
// of the top right side. Sectors 8 and 12 follow a single side with the same fraction as
// GetPointOnEdge.
TEST(TileGeometryTest, TrackCurveSectors) {
    const TTileGeometry g;
    ExpectPoint(g.GetTopCorner(), g.GetTrackCurve(1, 0.5));
    ExpectPoint(g.GetTopLeftEdgeCenter(), g.GetTrackCurve(1, 0.0));
    ExpectPoint(g.GetTopRightEdgeCenter(), g.GetTrackCurve(1, 1.0));
    ExpectPoint(g.GetBottomLeftCorner(), g.GetTrackCurve(5, 0.5));
    ExpectPoint(g.GetPointOnEdge(mdRight, 0.3), g.GetTrackCurve(8, 0.3));
    ExpectPoint(g.GetPointOnEdge(mdTopLeft, 0.7), g.GetTrackCurve(12, 0.7));
    ExpectPoint({0.0F, 0.0F}, g.GetTrackCurve(13, 0.5));
}

// Positive steps turn clockwise, so two from the left pass the top left and reach the top right.
// Negative steps turn the other way and wrap round from the first side.
TEST(TileGeometryTest, DirectionRelations) {
    const TTileGeometry g;
    EXPECT_EQ(mdRight, g.GetOppositeDirection(mdLeft));
    EXPECT_EQ(mdTopRight, g.RotateDirection(mdLeft, 2));
    EXPECT_EQ(mdBottomLeft, g.RotateDirection(mdLeft, -1));
    EXPECT_EQ(mdTopLeft, g.NextDirection(mdLeft, 1));
    EXPECT_EQ(mdBottomLeft, g.PreviousDirection(mdLeft, 1));
}

} // namespace
} // namespace tolvane
