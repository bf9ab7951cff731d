#include "client/mapview/MapRenderer.h"

#include "MapViewFixture.h"
#include "client/mapview/StrokeFont.h"
#include "client/mapview/TileGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::AddGridMap;
using testing::GridPosition;
using testing::GridTile;

TEST(MapRotationTest, RotateMapSettingChoosesTheRotation) {
    struct Case {
        int32_t Setting;
        int32_t Orientation;
        double Expected;
    };
    const Case cases[] = {
        {1, 135, 180.0}, {1, 45, 0.0},    {1, 100, 90.0}, {1, 225, 180.0},
        {0, 135, 0.0},   {2, 135, 135.0}, {3, 135, 0.0},  {-1, 90, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Expected, MapRotation(c.Setting, c.Orientation)) << c.Setting << " " << c.Orientation;
}

TEST(MapExportTest, WidthIsTruncatedToAMultipleOfFour) {
    EXPECT_EQ((TPoint{248, 124}), MapExportSize(25.0, 2.0, 10));
    EXPECT_EQ((TPoint{1800, 900}), MapExportSize(25.0, 2.0, MapExportPixelsPerUnit));
    EXPECT_EQ((TPoint{0, 0}), MapExportSize(0.0, 2.0, 10));
    EXPECT_EQ((TPoint{0, 0}), MapExportSize(25.0, 0.0, 10));
    EXPECT_EQ((TPoint{0, 0}), MapExportSize(1e30, 1.0, 72));
    EXPECT_STREQ(
        "Map couldn't be exported. This might be due to Framebuffer Object Extensions not available.",
        MapExportFailedText);
}

TTileNumbers Numbers(std::initializer_list<TTileNumber> numbers) {
    return TTileNumbers(numbers);
}

TEST(TownNumberLayoutTest, LayoutsByCount) {
    const TPointF c{2.0F, 3.0F};
    const auto below = static_cast<float>(3.0 - TTileGeometry::DefaultRadius / 10.0);
    using Items = std::vector<TStrokeTextItem>;
    EXPECT_EQ((Items{{"23", 2, 2.0F, 3.0F, 0.7, 2}}), TownNumberLayout(Numbers({tn23}), c));
    EXPECT_EQ(
        (Items{{"23", 1, 2.0F, 3.0F, 0.4, 0}, {"/", 2, 2.0F, 3.0F, 0.7, 2}, {"45", 0, 2.0F, 3.0F, 0.4, 1}}),
        TownNumberLayout(Numbers({tn45, tn23}), c));
    EXPECT_EQ((Items{{"11/12", 2, 2.0F, 3.0F, 0.4, 0}, {"13", 2, 2.0F, below, 0.4, 1}}),
              TownNumberLayout(Numbers({tn11, tn12, tn13}), c));
    EXPECT_EQ(
        (Items{{"11", 2, 2.0F, 3.0F, 0.4, 0}, {"-", 2, 2.0F, 3.0F, 0.7, 2}, {"66", 2, 2.0F, below, 0.4, 1}}),
        TownNumberLayout(Numbers({tn11, tn12, tn34, tn55, tn66}), c));
    EXPECT_EQ(
        (Items{{"11", 2, 2.0F, 3.0F, 0.4, 0}, {"-", 2, 2.0F, 3.0F, 0.7, 2}, {"14", 2, 2.0F, below, 0.4, 1}}),
        TownNumberLayout(Numbers({tn11, tn12, tn13, tn14}), c));
}

TEST(TownNumberLayoutTest, SpecialDestinationsAreNeverShown) {
    const TPointF c{0.0F, 0.0F};
    EXPECT_TRUE(TownNumberLayout(Numbers({tni12, tni66}), c).empty());
    EXPECT_TRUE(TownNumberLayout(Numbers({}), c).empty());
    const auto items = TownNumberLayout(Numbers({tni12, tn34}), c);
    ASSERT_EQ(1U, items.size());
    EXPECT_EQ("34", items[0].Text);
}

TEST(MapLabelTest, AlignedAnchorsMoveAlongTheScreenWhateverTheRotation) {
    const TPointF a{4.0F, 2.0F};
    auto expectPoint = [](TPointF expected, TPointF actual) {
        EXPECT_NEAR(expected.X, actual.X, 1e-6);
        EXPECT_NEAR(expected.Y, actual.Y, 1e-6);
    };
    expectPoint({3.5F, 2.0F}, ShiftedLabelAnchor(a, taLeftJustify, 0.0));
    expectPoint({4.5F, 2.0F}, ShiftedLabelAnchor(a, taRightJustify, 0.0));
    expectPoint(a, ShiftedLabelAnchor(a, taCenter, 90.0));
    // Turned by 90 degrees, the screen's left is the map's +y.
    expectPoint({4.0F, 2.5F}, ShiftedLabelAnchor(a, taLeftJustify, 90.0));
    expectPoint({4.0F, 1.5F}, ShiftedLabelAnchor(a, taRightJustify, 90.0));
}

TEST(StrokeTextTest, DigitsAdvanceTheirOwnHeight) {
    const TMapRenderer renderer(nullptr, nullptr);
    // A digit is Size / 2 map units tall and as wide.
    EXPECT_DOUBLE_EQ(0.4, renderer.GetStrokeTextWidth("23", 0.4));
    EXPECT_DOUBLE_EQ(0.35 * 3, renderer.GetStrokeTextWidth("1/2", 0.7));
    EXPECT_DOUBLE_EQ(0.0, renderer.GetStrokeTextWidth("x", 0.7));
}

// Every digit stands on the baseline and reaches the digit height, inside its own advance: the town
// numbers' vertical alignment (Size / 2 tall) rests on that height.
TEST(StrokeTextTest, DigitsStandOnTheBaselineAndReachTheDigitHeight) {
    EXPECT_DOUBLE_EQ(104.76, StrokeDigitHeight);
    for (char c = '0'; c <= '9'; ++c) {
        SCOPED_TRACE(c);
        const std::span<const TStroke> glyph = StrokeGlyph(c);
        ASSERT_FALSE(glyph.empty());
        float low = INFINITY, high = -INFINITY, left = INFINITY, right = -INFINITY;
        for (const TStroke& stroke : glyph)
            for (const TPointF p : stroke) {
                low = std::min(low, p.Y);
                high = std::max(high, p.Y);
                left = std::min(left, p.X);
                right = std::max(right, p.X);
            }
        EXPECT_NEAR(0.0, low, 1e-4);
        EXPECT_NEAR(StrokeDigitHeight, high, 1e-4);
        EXPECT_GE(left, 0.0F);
        EXPECT_LE(right, StrokeGlyphAdvance(c));
    }
}

// Tile centres of a hexagonal map of columns x rows, row by row.
std::vector<TPointF> HexCentres(int columns, int rows) {
    std::vector<TPointF> centres;
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < columns; ++q)
            centres.push_back({static_cast<float>(q + ((r % 2) != 0 ? 0.5 : 0.0)),
                               static_cast<float>(r * std::sqrt(3.0) / 2.0)});
    return centres;
}

double Distance(TPointF a, TPointF b) {
    return std::hypot(static_cast<double>(a.X) - b.X, static_cast<double>(a.Y) - b.Y);
}

// Neighbours keep the order of the list, tiles of a wave lie apart, and a map needs far fewer waves
// than it has tiles.
TEST(DrawingWavesTest, NeighboursKeepTheirOrderAndAWaveHoldsTilesApart) {
    struct TCase {
        int Columns, Rows;
        std::size_t MaxWaves;
    };
    for (const TCase& c : {TCase{1, 1, 1}, TCase{8, 6, 8 + 2 * 6}, TCase{50, 40, 50 + 2 * 40}}) {
        SCOPED_TRACE(std::to_string(c.Columns) + "x" + std::to_string(c.Rows));
        const std::vector<TPointF> centres = HexCentres(c.Columns, c.Rows);
        const std::vector<int32_t> waves = DrawingWaves(centres, 1.7);
        ASSERT_EQ(centres.size(), waves.size());
        for (std::size_t i = 0; i < centres.size(); ++i)
            for (std::size_t j = i + 1; j < centres.size(); ++j)
                if (Distance(centres[i], centres[j]) < 1.7) {
                    ASSERT_LT(waves[i], waves[j]) << i << " before " << j;
                }
        const std::size_t count = static_cast<std::size_t>(*std::max_element(waves.begin(), waves.end())) + 1;
        EXPECT_LE(count, c.MaxWaves);
    }
}

// Positions that would make the search endless or its cells overflow give no waves: the map is then
// drawn in the list's order.
TEST(DrawingWavesTest, PositionsOutOfReachGiveNoWaves) {
    const std::vector<TPointF> piledUp(100, TPointF{3.0F, 4.0F});
    for (const std::vector<TPointF>& centres :
         {std::vector<TPointF>{{0.0F, 0.0F}, {NAN, 1.0F}}, std::vector<TPointF>{{INFINITY, 0.0F}},
          std::vector<TPointF>{{0.0F, 3.0e9F}}, piledUp}) {
        EXPECT_TRUE(DrawingWaves(centres, 1.7).empty());
    }
    EXPECT_TRUE(DrawingWaves(HexCentres(2, 2), 0.0).empty());
    EXPECT_TRUE(DrawingWaves({}, 1.7).empty());
}

// Picking without a GL context: the matrices come from the view state alone.
class PickingTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        AddGridMap(cache, "Grid", 8, 6);
        renderer.MapRect = {-0.15F, static_cast<float>(5 * std::sqrt(3.0) / 2.0 + 0.15), 7.65F, -0.15F};
        renderer.Rotation = GetParam();
        renderer.SetViewport({0, 0, 640, 480});
        renderer.ResetView();
    }

    TTolvaneCache cache;
    TMapRenderer renderer{nullptr, &cache};
};

TEST_P(PickingTest, EveryTileCentreAndSideRoundTrips) {
    for (int r = 0; r < 6; ++r)
        for (int q = 0; q < 8; ++q) {
            const TPointF c = GridPosition(q, r);
            const TPoint pixel = renderer.WorldToScreen(c);
            EXPECT_EQ(GridTile(q, r), renderer.GetTileAt(pixel.X, pixel.Y)) << q << "," << r;
            // A point near the right side, wherever the rotation puts it on screen.
            const TPoint side = renderer.WorldToScreen({c.X + 0.38F, c.Y + 0.05F});
            const TTileSegment segment = renderer.GetTileSegmentAt(side.X, side.Y);
            EXPECT_EQ(GridTile(q, r), segment.TileID);
            EXPECT_EQ(mdRight, segment.Direction);
        }
}

TEST_P(PickingTest, NoTileOutsideTheMap) {
    const TPoint outside = renderer.WorldToScreen({-2.0F, -2.0F});
    EXPECT_EQ(0U, renderer.GetTileAt(outside.X, outside.Y));
    // Still a side, relative to (0, 0).
    EXPECT_NE(mdNone, renderer.GetTileSegmentAt(outside.X, outside.Y).Direction);
}

TEST_P(PickingTest, AZoomedRotatedViewStillPicksTilesInItsCorners) {
    renderer.SetZoom(3.0);
    renderer.UpdateMatrices();
    for (const TPoint corner : {TPoint{2, 2}, TPoint{637, 2}, TPoint{2, 477}, TPoint{637, 477}}) {
        const TPointF p = renderer.ScreenToWorld(corner);
        // Only corners over the map have a tile.
        if (p.X < 0.2F || p.X > 7.3F || p.Y < 0.2F || p.Y > 4.1F) continue;
        EXPECT_NE(0U, renderer.GetTileAt(corner.X, corner.Y)) << corner.X << "," << corner.Y;
    }
}

INSTANTIATE_TEST_SUITE_P(Rotations, PickingTest, ::testing::Values(0.0, 90.0, 180.0, 45.0));

// A pixel exactly on the vertical side two tiles share picks the tile on its right, though the left
// tile comes first in the tile table: a left side belongs to its tile, a right side to the neighbour.
TEST(PickingEdgeTest, ASharedSideBelongsToTheTileOnItsRight) {
    TTolvaneCache cache;
    AddGridMap(cache, "Row", 4, 2);
    TMapRenderer renderer(nullptr, &cache);
    // 64 pixels per unit with the map point (-1, -1) at the bottom-left pixel: the sides of the first
    // row's tiles (x = q +- 0.5, y = 0) fall exactly on pixels.
    renderer.MapRect = {-1.0F, 7.0F, 7.0F, -1.0F};
    renderer.SetViewport({0, 0, 512, 512});
    renderer.ResetView();
    ASSERT_EQ(64.0, renderer.GetScale());
    struct Case {
        float X;
        TTileID Expected;
        const char* What;
    };
    const Case cases[] = {
        {-0.5F, GridTile(0, 0), "the first tile's left side"},
        {0.5F, GridTile(1, 0), "the side of the first and second tiles"},
        {2.5F, GridTile(3, 0), "the side of the third and last tiles"},
        {3.5F, 0, "the last tile's right side"},
    };
    for (const Case& c : cases) {
        const TPoint pixel{static_cast<int>((c.X + 1.0F) * 64.0F), 512 - 64};
        ASSERT_EQ((TPointF{c.X, 0.0F}), renderer.ScreenToWorld(pixel)) << c.What;
        EXPECT_EQ(c.Expected, renderer.GetTileAt(pixel.X, pixel.Y)) << c.What;
    }
}

TEST(PrepareMapTest, AMapNotYetCompleteIsNotShown) {
    testing::TestApplication();
    TTolvaneCache cache;
    AddGridMap(cache, "Grid", 3, 3);
    cache.DoSetMapLoaded("Grid", false);
    TMapControl control;
    TMapRenderer renderer(&control, &cache);
    renderer.PrepareMap("Grid");
    EXPECT_FALSE(renderer.IsControlReady());
    EXPECT_EQ(0U, renderer.MapList);
    EXPECT_TRUE(control.isHidden());
}

TEST(PrepareMapTest, TheRendererClearsTheCachedListsWhenItGoes) {
    TTolvaneCache cache;
    cache.SetMapDisplayList("Grid", 7);
    { const TMapRenderer renderer(nullptr, &cache); }
    EXPECT_EQ(0U, cache.GetMapDisplayList("grid"));
}

} // namespace
} // namespace tolvane
