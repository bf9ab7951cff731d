// Drawing with a real GL context: needs an X display (./dev test runs the tests under xvfb-run).

#include "client/mapview/MapRenderer.h"

#include "MapViewFixture.h"
#include "base/Error.h"
#include "client/mapview/TileGeometry.h"

#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::AddGridMap;
using testing::DrawSquare;
using testing::GridPosition;
using testing::GridTile;
using testing::WaitFor;

constexpr const char* kMap = "Fixture";

struct TRgb {
    int R, G, B;
};

// Fixture tiles on an 8 x 6 grid.
const int kWater[2] = {1, 1};
const int kHillA[2] = {3, 1};
const int kHillB[2] = {4, 1};
const int kTown[2] = {5, 3};
const int kStation[2] = {2, 3};
const int kFerry[2] = {4, 4};
const int kLand[2] = {6, 0};
const int kSwamp[2] = {6, 2};
// Side features: a river between two tiles and one at the map's left edge, a stream and a country
// border between two tiles.
const int kRiverWest[2] = {1, 4};
const int kRiverEast[2] = {2, 4};
const int kEdgeRiver[2] = {0, 3};
const int kStreamWest[2] = {5, 4};
const int kStreamEast[2] = {6, 4};
const int kBorderWest[2] = {6, 3};
const int kBorderEast[2] = {7, 3};

class MapRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_DISPLAY();
        AddGridMap(cache, kMap, 8, 6);
        auto terrain = [&](const int(&t)[2], TTerrainType type) {
            cache.SetMapTerrain(kMap, GridTile(t[0], t[1]), TTerrainTypes({ttLand, type}));
        };
        terrain(kWater, ttWater);
        terrain(kHillA, ttHill);
        terrain(kHillB, ttHill);
        terrain(kTown, ttTown);
        terrain(kStation, ttJunctionStation);
        terrain(kFerry, ttFerryPort);
        terrain(kSwamp, ttSwamp);
        auto tile = [](const int(&t)[2]) { return GridTile(t[0], t[1]); };
        cache.SetMapRiver(kMap, tile(kRiverWest), mdRight, true);
        cache.SetMapRiver(kMap, tile(kEdgeRiver), mdLeft, true);
        cache.SetMapStream(kMap, tile(kStreamEast), mdLeft, true);
        cache.SetMapCountryBorder(kMap, tile(kBorderWest), mdRight, true);
        cache.SetMapTileNumbers(kMap, GridTile(kTown[0], kTown[1]), TTileNumbers({tn23, tn45}));
        testing::ActivateMap(cache, kMap);

        control = std::make_unique<TMapControl>();
        control->resize(640, 480);
        TMapRendererSettings settings;
        settings.GetRotateMap = [this] { return rotateMap; };
        settings.GetShowCoordinates = [this] { return showCoordinates; };
        renderer = std::make_unique<TMapRenderer>(control.get(), &cache, settings);
        control->show();
        ASSERT_TRUE(WaitFor([&] { return control->isValid() && control->context() != nullptr; }))
            << "no GL context for the map control";
    }

    void TearDown() override {
        renderer.reset();
        control.reset();
    }

    // The exported picture and where a map point lies in it.
    QImage Export(int pixelsPerUnit) {
        const QString file = dir.filePath("map.png");
        EXPECT_TRUE(renderer->RenderToBitmap(file.toStdString(), pixelsPerUnit));
        QImage image(file);
        exportViewport = {0, 0, image.width(), image.height()};
        return image;
    }
    TPoint ExportPixel(TPointF p) {
        const TViewport saved = renderer->GetViewport();
        renderer->SetViewport(exportViewport);
        renderer->UpdateMatrices();
        const TPoint pixel = renderer->WorldToScreen(p);
        renderer->SetViewport(saved);
        renderer->UpdateMatrices();
        return pixel;
    }
    static TPointF At(const int (&t)[2], float dx, float dy) {
        const TPointF c = GridPosition(t[0], t[1]);
        return {c.X + dx, c.Y + dy};
    }
    static void ExpectColor(const QImage& image, TPoint pixel, TRgb expected, const char* what) {
        ASSERT_TRUE(image.valid(pixel.X, pixel.Y)) << what;
        const QRgb c = image.pixel(pixel.X, pixel.Y);
        EXPECT_NEAR(expected.R, qRed(c), 3) << what;
        EXPECT_NEAR(expected.G, qGreen(c), 3) << what;
        EXPECT_NEAR(expected.B, qBlue(c), 3) << what;
    }
    // Whether a pixel at most radius pixels from p across and down is darker than the grey level.
    static bool DarkNear(const QImage& image, TPoint p, int radius, int grey) {
        for (int dx = -radius; dx <= radius; ++dx)
            for (int dy = -radius; dy <= radius; ++dy)
                if (qGray(image.pixel(p.X + dx, p.Y + dy)) < grey) return true;
        return false;
    }

    TTolvaneCache cache;
    std::unique_ptr<TMapControl> control;
    std::unique_ptr<TMapRenderer> renderer;
    int32_t rotateMap = 1;
    double showCoordinates = 4.0;
    QTemporaryDir dir;
    TViewport exportViewport{};
};

TEST_F(MapRenderTest, TerrainAndFrameAppearAtTheirPlaces) {
    renderer->PrepareMap(kMap);
    ASSERT_NE(0U, renderer->MapList);
    const QImage image = Export(60);
    ASSERT_FALSE(image.isNull());
    ExpectColor(image, ExportPixel(At(kWater, 0.3F, -0.12F)), {46, 160, 214}, "water");
    ExpectColor(image, ExportPixel(At(kHillA, 0.15F, 0.15F)), {220, 122, 82}, "hill");
    // Hills share their side without a rim; a side towards land has one.
    ExpectColor(image, ExportPixel(At(kHillA, 0.46F, 0.0F)), {220, 122, 82}, "side between hills");
    ExpectColor(image, ExportPixel(At(kHillA, -0.46F, 0.0F)), {0, 0, 0}, "hill rim");
    ExpectColor(image, ExportPixel(At(kTown, 0.44F, 0.0F)), {255, 0, 0}, "town band");
    ExpectColor(image, ExportPixel(At(kStation, 0.0F, 0.0F)), {237, 45, 37}, "junction station");
    ExpectColor(image, ExportPixel(At(kLand, 0.2F, 0.2F)), {255, 255, 255}, "land");
    ExpectColor(image, ExportPixel(At(kSwamp, 0.2F, 0.2F)), {190, 252, 27}, "swamp");
    // Side bands straddle the shared side, half on each tile, each half a quarter of the feature's width
    // deep: 1/12 for rivers, 1/10 for streams, 1/16 for country borders.
    struct TSideProbe {
        const int (&Tile)[2];
        float DX;
        TRgb Expected;
        const char* What;
    } sides[] = {
        {kRiverWest, 0.45F, {0, 141, 204}, "river, own half"},
        {kRiverEast, -0.45F, {0, 141, 204}, "river, neighbour's half"},
        {kRiverWest, 0.38F, {255, 255, 255}, "beside the river"},
        {kEdgeRiver, -0.45F, {0, 141, 204}, "river at the map's edge, its own half"},
        {kStreamEast, -0.45F, {0, 93, 152}, "stream, own half"},
        {kStreamWest, 0.45F, {0, 93, 152}, "stream, neighbour's half"},
        {kBorderWest, 0.47F, {235, 59, 32}, "border, own half"},
        {kBorderEast, -0.47F, {235, 59, 32}, "border, neighbour's half"},
        {kBorderWest, 0.4F, {255, 255, 255}, "beside the border"},
    };
    for (const TSideProbe& probe : sides)
        ExpectColor(image, ExportPixel(At(probe.Tile, probe.DX, 0.0F)), probe.Expected, probe.What);
    // The frame lies 0.05 to 0.15 units outside the extent of the tile centres.
    const TPointF mid = GridPosition(0, 3);
    ExpectColor(image, ExportPixel({-0.1F, mid.Y}), {0, 160, 214}, "frame");
    ExpectColor(image, ExportPixel({-0.02F, GridPosition(0, 0).Y + 0.45F}), {255, 255, 255}, "margin");
    // The town's numbers lie over it: the "/" between 23 and 45 crosses the tile centre.
    const TPoint town = ExportPixel(At(kTown, 0.0F, 0.0F));
    EXPECT_TRUE(DarkNear(image, town, 2, 96)) << "town numbers near " << town.X << "," << town.Y;
}

// A hill whose six neighbours are hills has no rim at all: near every side its fill shows, and only
// its outline and its triangle are black.
TEST_F(MapRenderTest, AHillAmongHillsShowsOnlyItsFillTriangleAndOutline) {
    const TTileID hill = GridTile(3, 2);
    cache.SetMapTerrain(kMap, hill, TTerrainTypes({ttLand, ttHill}));
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        const TTileID neighbour = cache.GetNeighbourTile(hill, static_cast<TMapDirection>(d));
        ASSERT_NE(0U, neighbour) << d;
        cache.SetMapTerrain(kMap, neighbour, TTerrainTypes({ttLand, ttHill}));
    }
    renderer->PrepareMap(kMap);
    const QImage image = Export(60);
    const TPointF c = GridPosition(3, 2);
    ExpectColor(image, ExportPixel(c), {0, 0, 0}, "triangle");
    ExpectColor(image, ExportPixel({c.X + 0.15F, c.Y + 0.15F}), {220, 122, 82}, "fill");
    TTileGeometry geometry;
    geometry.SetCenter(c);
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        SCOPED_TRACE(d);
        const TPointF side = geometry.GetEdgeCenter(static_cast<TMapDirection>(d));
        // 0.47 from the centre: within the 0.0625 deep rim a masked side would have.
        const TPointF nearSide{c.X + (side.X - c.X) * 0.94F, c.Y + (side.Y - c.Y) * 0.94F};
        ExpectColor(image, ExportPixel(nearSide), {220, 122, 82}, "no rim");
        const TPoint onSide = ExportPixel(side);
        EXPECT_TRUE(DarkNear(image, onSide, 1, 64)) << "outline near " << onSide.X << "," << onSide.Y;
    }
}

// Tile drawing without a side and without a fill leaves the picture as it was.
TEST_F(MapRenderTest, ATileWithoutSidesOrFillDrawsNothing) {
    renderer->PrepareMap(kMap);
    const QImage plain = Export(20);
    auto drawOverTiles = [](uint8_t mask) {
        return [mask](TMapRenderer* sender) {
            for (const TPointF c : {GridPosition(1, 1), GridPosition(3, 1), GridPosition(6, 0)})
                sender->DrawTile(mask, TMapRenderer::Black, c.X, c.Y, 0.5, TMapRenderer::NoFill);
        };
    };
    renderer->OnRender = drawOverTiles(0);
    EXPECT_TRUE(plain == Export(20));
    renderer->OnRender = drawOverTiles(63); // the same tiles with their sides do change it
    EXPECT_FALSE(plain == Export(20));
}

// The white margin hides what border tiles have outside the extent of the tile centres, and the frame
// runs 0.05 to 0.15 units outside that extent, over the margin.
TEST_F(MapRenderTest, TheMarginHidesTileHalvesOutsideTheMapAndTheFrameLiesOverIt) {
    struct TEdge {
        int Tile[2];
        float DX, DY; // outwards, across the map's edge
        const char* What;
    };
    // Extent of the 8 x 6 grid: x 0 .. 7.5, y 0 .. 5 * sqrt(3) / 2.
    const TEdge edges[] = {
        {{0, 2}, -1.0F, 0.0F, "left"},
        {{7, 1}, 1.0F, 0.0F, "right"},
        {{3, 0}, 0.0F, -1.0F, "bottom"},
        {{3, 5}, 0.0F, 1.0F, "top"},
    };
    for (const TEdge& e : edges)
        cache.SetMapTerrain(kMap, GridTile(e.Tile[0], e.Tile[1]), TTerrainTypes({ttLand, ttWater}));
    renderer->PrepareMap(kMap);
    const QImage image = Export(200);
    for (const TEdge& e : edges) {
        SCOPED_TRACE(e.What);
        const TPointF c = GridPosition(e.Tile[0], e.Tile[1]);
        auto at = [&](float outwards) { return ExportPixel({c.X + e.DX * outwards, c.Y + e.DY * outwards}); };
        ExpectColor(image, at(-0.025F), {46, 160, 214}, "the tile inside the extent");
        ExpectColor(image, at(0.025F), {255, 255, 255}, "the margin");
        ExpectColor(image, at(0.1F), {0, 160, 214}, "the frame");
    }
}

// Layers blended over the map leave the picture's alpha below one; the exported picture shows the
// colours the screen shows, not colours divided by that alpha.
TEST_F(MapRenderTest, TranslucentLayersExportAsTheScreenShowsThem) {
    renderer->PrepareMap(kMap);
    renderer->OnRender = [](TMapRenderer*) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.0F, 0.0F, 0.0F, 0.5F);
        for (const int* tile : {kWater, kLand}) {
            const TPointF c = GridPosition(tile[0], tile[1]);
            DrawSquare(c, 0.3F);
        }
        glDisable(GL_BLEND);
    };
    const QImage image = Export(60);
    ExpectColor(image, ExportPixel(At(kWater, 0.1F, -0.1F)), {23, 80, 107}, "half-shaded water");
    ExpectColor(image, ExportPixel(At(kLand, 0.1F, 0.1F)), {128, 128, 128}, "half-shaded land");
}

TEST_F(MapRenderTest, ExportWidthIsAMultipleOfFour) {
    TTolvaneCache wide;
    AddGridMap(wide, "Wide", 3, 2);
    wide.SetMapMinPoint("Wide", {0.0F, 0.0F});
    wide.SetMapMaxPoint("Wide", {24.7F, 4.7F});
    TMapRenderer exporter(control.get(), &wide);
    exporter.PrepareMap("Wide");
    EXPECT_NEAR(25.0, exporter.GetMapWidth(), 1e-5);
    const QString file = dir.filePath("wide.png");
    ASSERT_TRUE(exporter.RenderToBitmap(file.toStdString(), 10));
    const QImage image(file);
    EXPECT_EQ(248, image.width());
    EXPECT_EQ(50, image.height());
}

TEST_F(MapRenderTest, AnUnwritableFileThrowsAndLeavesTheViewAsItWas) {
    renderer->PrepareMap(kMap);
    (void)control->grabFramebuffer();
    const TViewport viewport = renderer->GetViewport();
    const TMat4 projection = renderer->ProjectionMatrix;
    EXPECT_THROW(renderer->RenderToBitmap(dir.filePath("missing/dir/map.png").toStdString(), 10), Error);
    EXPECT_EQ(viewport, renderer->GetViewport());
    EXPECT_EQ(projection, renderer->ProjectionMatrix);
    EXPECT_FALSE(renderer->RenderToBitmap(dir.filePath("map.png").toStdString(), 0));
}

class MapRotationRenderTest : public MapRenderTest, public ::testing::WithParamInterface<int> {};

// What the screen shows under a pixel is what picking answers for it.
TEST_P(MapRotationRenderTest, PixelsAndPickingAgreeWhenRotated) {
    rotateMap = 2;
    cache.SetMapOrientation(kMap, GetParam());
    renderer->PrepareMap(kMap);
    EXPECT_EQ(GetParam(), renderer->Rotation);
    const QImage frame = control->grabFramebuffer();
    ASSERT_EQ(frame.width(), renderer->GetViewportWidth());
    const TPoint water = renderer->WorldToScreen(At(kWater, 0.3F, -0.12F));
    ExpectColor(frame, water, {46, 160, 214}, "water");
    EXPECT_EQ(GridTile(kWater[0], kWater[1]), renderer->GetTileAt(water.X, water.Y));
    const TPoint hill = renderer->WorldToScreen(At(kHillA, 0.15F, 0.15F));
    ExpectColor(frame, hill, {220, 122, 82}, "hill");
    EXPECT_EQ(GridTile(kHillA[0], kHillA[1]), renderer->GetTileAt(hill.X, hill.Y));
    const TPoint side = renderer->WorldToScreen(At(kHillA, 0.4F, 0.0F));
    EXPECT_EQ(TTileSegment(GridTile(kHillA[0], kHillA[1]), mdRight),
              renderer->GetTileSegmentAt(side.X, side.Y));
}

INSTANTIATE_TEST_SUITE_P(Rotations, MapRotationRenderTest, ::testing::Values(0, 90, 180));

TEST_F(MapRenderTest, FerrySymbolStaysUpright) {
    rotateMap = 2;
    cache.SetMapOrientation(kMap, 90);
    renderer->PrepareMap(kMap);
    const QImage frame = control->grabFramebuffer();
    const TPoint center = renderer->WorldToScreen(GridPosition(kFerry[0], kFerry[1]));
    const double scale = renderer->GetScale();
    // The smoke above the funnel is black, the car in the cabin white, in screen directions.
    auto offset = [&](double dx, double dy) {
        return TPoint{center.X + static_cast<int>(std::lround(dx * scale)),
                      center.Y - static_cast<int>(std::lround(dy * scale))};
    };
    ExpectColor(frame, offset(0.15, 0.29), {0, 0, 0}, "smoke");
    ExpectColor(frame, offset(0.0, 0.02), {255, 255, 255}, "car");
    ExpectColor(frame, offset(0.0, -0.12), {0, 0, 0}, "hull");
}

TEST_F(MapRenderTest, DisplayListsAreBuiltOncePerMapAndReused) {
    AddGridMap(cache, "Second", 2, 2);
    cache.SetMapMinPoint("Second", {0.0F, 0.0F});
    cache.SetMapMaxPoint("Second", {20.0F, 10.0F});
    const TRectF grown{-0.15F, 10.15F, 20.15F, -0.15F};

    renderer->PrepareMap(kMap);
    const uint32_t first = renderer->MapList;
    ASSERT_NE(0U, first);
    EXPECT_EQ(first, cache.GetMapDisplayList("FIXTURE"));
    EXPECT_EQ(kMap, renderer->GetCurrentMapName());
    const TRectF firstRect = renderer->MapRect;
    renderer->SetZoom(3.0);
    renderer->PrepareMap(kMap); // already shown
    EXPECT_EQ(3.0, renderer->Zoom);
    EXPECT_EQ(1U, renderer->DisplayLists.size());

    renderer->PrepareMap("Second");
    EXPECT_NE(first, renderer->MapList);
    EXPECT_EQ(2U, renderer->DisplayLists.size());
    EXPECT_EQ(grown, renderer->MapRect);

    renderer->SetZoom(2.0);
    renderer->PrepareMap(kMap);
    EXPECT_EQ(first, renderer->MapList);
    EXPECT_EQ(2U, renderer->DisplayLists.size());
    EXPECT_EQ(firstRect, renderer->MapRect);
    EXPECT_EQ(1.0, renderer->Zoom);
    EXPECT_FLOAT_EQ((firstRect.Left + firstRect.Right) / 2, renderer->ViewCenter.X);

    renderer->PrepareMap("Second"); // reused: the same rectangle as built
    EXPECT_EQ(grown, renderer->MapRect);
    EXPECT_EQ(2U, renderer->DisplayLists.size());

    renderer->FreeResources();
    EXPECT_EQ(0U, renderer->MapList);
    EXPECT_TRUE(renderer->DisplayLists.empty());
    EXPECT_FALSE(renderer->IsControlReady());
}

// A change of the map or of the view after a frame, and what the next frame must show.
struct TStaticMapCase {
    const char* Name;
    std::function<void(TMapRenderer&, TMapControl&, TTolvaneCache&)> Change;
    bool Changes;                 // whether the picture differs from the frame before
    double ShowCoordinates = 4.0; // the setting from the change on
};

void PrintTo(const TStaticMapCase& change, std::ostream* out) {
    *out << change.Name;
}

class StaticMapFrameTest : public MapRenderTest, public ::testing::WithParamInterface<TStaticMapCase> {
protected:
    // The control's framebuffer bit for bit, after a frame drawn by paint.
    QImage Frame(const std::function<void()>& paint) {
        control->makeCurrent();
        glViewport(0, 0, control->width(), control->height());
        paint();
        QImage frame(control->width(), control->height(), QImage::Format_RGBA8888);
        glReadPixels(0, 0, frame.width(), frame.height(), GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
        control->doneCurrent();
        return frame;
    }
    QImage Painted() {
        return Frame([this] { renderer->Paint(); });
    }
    // What a frame shows drawing the whole map list and the coordinates where the setting shows them:
    // the fixture has no labels.
    QImage Replayed() {
        return Frame([this] {
            renderer->BeginRender();
            renderer->CaptureMatrices();
            glCallList(renderer->MapList);
            if (showCoordinates > 0.0 && renderer->Zoom >= showCoordinates) renderer->DrawCoordinates();
            renderer->DrawTownNumbers();
            renderer->EndRender();
        });
    }
};

// The static map is drawn from pieces and kept between frames with the coordinates over it; whatever
// changed, a frame shows what the whole list and the coordinates draw, to the bit.
TEST_P(StaticMapFrameTest, AFrameShowsWhatTheWholeMapListDraws) {
    renderer->PrepareMap(kMap);
    (void)Painted();
    const QImage before = Painted(); // the view has stayed: the picture is kept
    GetParam().Change(*renderer, *control, cache);
    showCoordinates = GetParam().ShowCoordinates;
    const QImage replayed = Replayed();
    EXPECT_EQ(GetParam().Changes, before.size() != replayed.size() || before != replayed);
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_TRUE(Painted() == replayed) << "frame " << frame << " differs from the whole list's";
}

void ZoomOnCorner(TMapRenderer& renderer) {
    renderer.SetZoom(3.0);
    renderer.SetViewCenter(GridPosition(1, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StaticMapFrameTest,
    ::testing::Values(
        TStaticMapCase{"Nothing", [](TMapRenderer&, TMapControl&, TTolvaneCache&) {}, false},
        TStaticMapCase{"ZoomedOnACorner",
                       [](TMapRenderer& r, TMapControl&, TTolvaneCache&) { ZoomOnCorner(r); }, true},
        TStaticMapCase{"MovedByAPixel",
                       [](TMapRenderer& r, TMapControl&, TTolvaneCache&) {
                           ZoomOnCorner(r);
                           r.SetViewCenterProjected(
                               {static_cast<float>(r.ViewCenter.X + 1.0 / r.GetScale()), r.ViewCenter.Y});
                       },
                       true},
        TStaticMapCase{"Turned",
                       [](TMapRenderer& r, TMapControl&, TTolvaneCache&) {
                           r.Rotation = 90.0;
                           ZoomOnCorner(r);
                       },
                       true},
        TStaticMapCase{
            "RebuiltWithOtherTerrain",
            [](TMapRenderer& r, TMapControl& control, TTolvaneCache& cache) {
                cache.SetMapTerrain(kMap, GridTile(kLand[0], kLand[1]), TTerrainTypes({ttLand, ttWater}));
                control.makeCurrent();
                r.BuildMapList(kMap);
                control.doneCurrent();
            },
            true},
        TStaticMapCase{"Resized",
                       [](TMapRenderer&, TMapControl& control, TTolvaneCache&) { control.resize(500, 400); },
                       true},
        // So small that tiles two apart may share a pixel: the terrain is drawn in the list's order.
        TStaticMapCase{"ShrunkToAFewPixelsATile",
                       [](TMapRenderer&, TMapControl& control, TTolvaneCache&) { control.resize(80, 60); },
                       true},
        TStaticMapCase{"ZoomedInToTheCoordinates",
                       [](TMapRenderer& r, TMapControl&, TTolvaneCache&) {
                           r.SetZoom(4.0);
                           r.SetViewCenter(GridPosition(3, 2));
                       },
                       true},
        TStaticMapCase{"CoordinatesShownFromTheFirstZoom", [](TMapRenderer&, TMapControl&, TTolvaneCache&) {},
                       true, 1.0}),
    [](const ::testing::TestParamInfo<TStaticMapCase>& info) { return std::string(info.param.Name); });

TEST_F(MapRenderTest, LabelsInViewAreDrawnInCapitals) {
    cache.SetMapLabelCount(kMap, 2);
    cache.SetMapLabelName(kMap, 0, "Nordsee");
    cache.SetMapLabelAnchor(kMap, 0, GridPosition(3, 2));
    cache.SetMapLabelAlignment(kMap, 0, taLeftJustify);
    cache.SetMapLabelName(kMap, 1, "Faraway");
    cache.SetMapLabelAnchor(kMap, 1, {40.0F, 40.0F});
    renderer->PrepareMap(kMap);
    (void)control->grabFramebuffer();
    EXPECT_TRUE(renderer->TextTextures().Contains("NORDSEE"));
    EXPECT_FALSE(renderer->TextTextures().Contains("Nordsee"));
    EXPECT_FALSE(renderer->TextTextures().Contains("FARAWAY"));
}

// Labels are culled by their anchor alone: one pixel outside the visible rectangle leaves the label out
// though its text would reach into view; one pixel inside draws it.
TEST_F(MapRenderTest, ALabelOnePixelOutsideTheViewIsNotDrawn) {
    renderer->PrepareMap(kMap);
    renderer->SetZoom(2.0);
    (void)control->grabFramebuffer();
    const TPointF min = renderer->GetVisibleTopLeft();
    const TPointF max = renderer->GetVisibleBottomRight();
    const auto pixel = static_cast<float>(1.0 / renderer->GetScale());
    const float midX = (min.X + max.X) / 2;
    const float midY = (min.Y + max.Y) / 2;
    struct Case {
        const char* Name;
        TPointF Anchor;
        bool Drawn;
    };
    const Case cases[] = {
        {"WEST OUT", {min.X - pixel, midY}, false},  {"WEST IN", {min.X + pixel, midY}, true},
        {"EAST OUT", {max.X + pixel, midY}, false},  {"EAST IN", {max.X - pixel, midY}, true},
        {"SOUTH OUT", {midX, min.Y - pixel}, false}, {"SOUTH IN", {midX, min.Y + pixel}, true},
        {"NORTH OUT", {midX, max.Y + pixel}, false}, {"NORTH IN", {midX, max.Y - pixel}, true},
    };
    cache.SetMapLabelCount(kMap, std::size(cases));
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
        cache.SetMapLabelName(kMap, i, cases[i].Name);
        cache.SetMapLabelAnchor(kMap, i, cases[i].Anchor);
        cache.SetMapLabelAlignment(kMap, i, taCenter);
    }
    (void)control->grabFramebuffer();
    for (const Case& c : cases)
        EXPECT_EQ(c.Drawn, renderer->TextTextures().Contains(c.Name)) << c.Name;
}

// A label turns clockwise on screen by its orientation, about its centre. The text's ink lies mostly
// at its end ("....WW"), so the ink's centre shows which way the text runs.
TEST_F(MapRenderTest, ALabelTurnsClockwiseByItsOrientation) {
    renderer->PrepareMap(kMap);
    const QImage bare = control->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const TPointF anchor = GridPosition(3, 2);
    const TPoint s = renderer->WorldToScreen(anchor);
    const double em = std::round(renderer->GetScale() * 0.45);
    cache.SetMapLabelCount(kMap, 1);
    cache.SetMapLabelName(kMap, 0, "....WW");
    cache.SetMapLabelAnchor(kMap, 0, anchor);
    cache.SetMapLabelAlignment(kMap, 0, taCenter);
    struct Case {
        int16_t Orientation;
        int DX, DY; // the screen direction the text runs in
    };
    for (const Case& c : {Case{0, 1, 0}, Case{90, 0, 1}, Case{180, -1, 0}, Case{270, 0, -1}}) {
        SCOPED_TRACE(c.Orientation);
        cache.SetMapLabelOrientation(kMap, 0, c.Orientation);
        const QImage frame = control->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        double sumX = 0.0;
        double sumY = 0.0;
        int ink = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (std::abs(qGray(frame.pixel(x, y)) - qGray(bare.pixel(x, y))) > 96) {
                    sumX += x - s.X;
                    sumY += y - s.Y;
                    ++ink;
                }
        ASSERT_GT(ink, 0);
        const double along = (sumX * c.DX + sumY * c.DY) / ink;
        const double across = (sumX * c.DY - sumY * c.DX) / ink;
        EXPECT_GT(along, em * 0.25);
        EXPECT_LT(std::abs(across), em * 0.25);
    }
}

// Coordinates are shown only on the active map's own tiles that are not margin tiles, though the tile
// store also holds other maps' tiles in view.
TEST_F(MapRenderTest, CoordinatesLeaveOutMarginTilesAndOtherMapsTiles) {
    const TTileID margin = GridTile(3, 3);
    cache.SetActiveMapMarginTile(margin, true);
    constexpr TTileID kForeign = 9000;
    TTolvaneData::TMapTile foreign = TTolvaneData::TMapTile::Create(kForeign);
    foreign.PosX = 4.0;
    foreign.PosY = 2.2;
    foreign.Coordinate = "Z9";
    cache.AddTile(foreign);
    cache.SetMapExists("Other", true);
    cache.SetMapHasTile("Other", kForeign, true);
    renderer->PrepareMap(kMap);
    renderer->SetZoom(4.0);
    (void)control->grabFramebuffer();
    const TPointF min = renderer->GetVisibleTopLeft();
    const TPointF max = renderer->GetVisibleBottomRight();
    for (const TTileID tile : {margin, kForeign}) {
        const TPointF p = cache.GetTilePosition(tile);
        ASSERT_TRUE(min.X < p.X && p.X < max.X && min.Y < p.Y && p.Y < max.Y) << tile << " lies in view";
    }
    EXPECT_TRUE(
        renderer->TextTextures().Contains(QString::fromStdString(cache.GetTileCoordinate(GridTile(4, 3)))));
    EXPECT_FALSE(renderer->TextTextures().Contains(QString::fromStdString(cache.GetTileCoordinate(margin))));
    EXPECT_FALSE(renderer->TextTextures().Contains("Z9"));
}

// A left-aligned label starts half a thin space right of its anchor, moved half a unit left.
TEST_F(MapRenderTest, ALeftAlignedLabelStartsHalfAThinSpaceFromItsAnchor) {
    const TPointF center = GridPosition(3, 2);
    cache.SetMapLabelCount(kMap, 1);
    cache.SetMapLabelName(kMap, 0, "Nordsee");
    cache.SetMapLabelAnchor(kMap, 0, {center.X + 0.5F, center.Y});
    cache.SetMapLabelAlignment(kMap, 0, taLeftJustify);
    renderer->PrepareMap(kMap);
    const QImage frame = control->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const TPoint start = renderer->WorldToScreen(center);
    const double em = std::round(renderer->GetScale() * 0.45);
    const double gap = TTextTextures::TextWidth(QString(QChar(0x2009)), static_cast<int>(em));
    ASSERT_GT(gap, 0.0);
    int firstDark = -1;
    for (int x = start.X - static_cast<int>(0.3 * renderer->GetScale()); x < frame.width() && firstDark < 0;
         ++x)
        for (int dy = -static_cast<int>(em / 4); dy <= static_cast<int>(em / 4); ++dy)
            if (qGray(frame.pixel(x, start.Y + dy)) < 128) {
                firstDark = x;
                break;
            }
    // The glyph's own side bearing adds a few pixels; a wider gap would push the text much further.
    EXPECT_GE(firstDark, start.X + static_cast<int>(gap / 2) - 1);
    EXPECT_LE(firstDark, start.X + static_cast<int>(gap / 2) + static_cast<int>(em * 0.15) + 2);
}

TEST_F(MapRenderTest, CoordinatesShowFromTheirZoomOn) {
    renderer->PrepareMap(kMap);
    const std::string centre = cache.GetTileCoordinate(GridTile(4, 3));
    (void)control->grabFramebuffer();
    EXPECT_FALSE(renderer->TextTextures().Contains(QString::fromStdString(centre)));
    renderer->SetZoom(4.0);
    (void)control->grabFramebuffer();
    EXPECT_TRUE(renderer->TextTextures().Contains(QString::fromStdString(centre)));
}

// A map asked for while the control is inside a window not yet shown has no context to be built in; the
// first paint builds it.
TEST_F(MapRenderTest, AMapPreparedBeforeTheControlHasAContextIsBuiltAtTheFirstPaint) {
    QWidget window;
    window.resize(640, 480);
    auto* late = new TMapControl(&window); // owned by the window
    late->resize(640, 480);
    TMapRendererSettings settings;
    settings.GetRotateMap = [] { return 1; };
    TMapRenderer lateRenderer(late, &cache, settings);
    lateRenderer.PrepareMap(kMap);
    ASSERT_EQ(nullptr, late->context());
    EXPECT_EQ(0U, lateRenderer.MapList);
    EXPECT_EQ(0U, cache.GetMapDisplayList(kMap));
    window.show();
    ASSERT_TRUE(WaitFor([&] { return late->isValid() && late->context() != nullptr; }));
    const QImage frame = late->grabFramebuffer();
    ASSERT_NE(0U, lateRenderer.MapList);
    EXPECT_EQ(lateRenderer.MapList, cache.GetMapDisplayList(kMap));
    ExpectColor(frame, lateRenderer.WorldToScreen(At(kWater, 0.3F, -0.12F)), {46, 160, 214}, "water");
}

// Moving the control into another window gives it a new context, and the old one's lists die with the
// old context: the next paint builds the shown map again, each time it moves.
TEST_F(MapRenderTest, AfterLosingItsContextTheNextPaintBuildsTheMapAgain) {
    renderer->PrepareMap(kMap);
    std::vector<std::unique_ptr<QWidget>> windows;
    // The fixture owns the control: take it out of the windows before they go.
    struct TTakeBack {
        TMapControl* Control;
        ~TTakeBack() { Control->setParent(nullptr); }
    } takeBack{control.get()};
    for (int move = 1; move <= 2; ++move) {
        SCOPED_TRACE(move);
        windows.push_back(std::make_unique<QWidget>());
        windows.back()->resize(640, 480);
        control->setParent(windows.back().get());
        EXPECT_EQ(0U, renderer->MapList) << "the list went with the old context";
        EXPECT_EQ(0U, cache.GetMapDisplayList(kMap));
        control->show();
        windows.back()->show();
        ASSERT_TRUE(WaitFor([&] { return control->isValid() && control->context() != nullptr; }));
        const QImage frame = control->grabFramebuffer();
        ASSERT_NE(0U, renderer->MapList);
        EXPECT_EQ(renderer->MapList, cache.GetMapDisplayList(kMap));
        ExpectColor(frame, renderer->WorldToScreen(At(kWater, 0.3F, -0.12F)), {46, 160, 214}, "water");
    }
}

TEST_F(MapRenderTest, LosingTheContextForgetsEveryList) {
    renderer->PrepareMap(kMap);
    ASSERT_NE(0U, cache.GetMapDisplayList(kMap));
    control.reset();
    EXPECT_EQ(0U, cache.GetMapDisplayList(kMap));
    EXPECT_EQ(0U, renderer->MapList);
    EXPECT_TRUE(renderer->DisplayLists.empty());
}

} // namespace
} // namespace tolvane
