// The map layers drawn with a real GL context: needs an X display (./dev test runs under xvfb-run).

#include "client/mapview/MapObjects.h"

#include "TrackBandsFixture.h"
#include "client/mapview/MapEditor.h"
#include "client/mapview/MapRenderer.h"
#include "client/mapview/TileGeometry.h"

#include <QImage>
#include <QOpenGLContext>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tolvane {
namespace {

using testing::DrawSquare;
using testing::GridPosition;
using testing::GridTile;
using testing::kBandMap;
using testing::kBandSession;
using testing::TSharingContext;
using testing::WaitFor;

struct TRgb {
    int R, G, B;
};

using testing::kBlue;
using testing::kGreen;
using testing::kRed;
constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kCyan = 0xFFFF00;
constexpr uint32_t kBlack = 0x000000;

class MapObjectsRenderTest : public testing::TTrackBandsFixture {
protected:
    void SetUp() override {
        REQUIRE_GL_DISPLAY();
        control = std::make_unique<TMapControl>();
        control->resize(640, 480);
        TMapRendererSettings settings;
        settings.GetRotateMap = [this] { return rotateMap; };
        settings.GetShowCoordinates = [] { return 0.0; };
        renderer = std::make_unique<TMapRenderer>(control.get(), &cache, settings);
        objects = std::make_unique<TMapObjects>(&cache, control.get());
        renderer->OnRender = [this](TMapRenderer* sender) {
            glGetDoublev(GL_MODELVIEW_MATRIX, before.data());
            objects->DrawLayers(sender);
            glGetDoublev(GL_MODELVIEW_MATRIX, after.data());
        };
        control->show();
        ASSERT_TRUE(WaitFor([&] { return control->isValid() && control->context() != nullptr; }))
            << "no GL context for the map control";
    }

    void TearDown() override {
        objects.reset();
        renderer.reset();
        control.reset();
    }

    QImage Frame() {
        renderer->PrepareMap(kBandMap);
        return control->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    static void ExpectColor(const QImage& image, TPoint pixel, TRgb expected, const char* what) {
        ASSERT_TRUE(image.valid(pixel.X, pixel.Y)) << what;
        const QRgb c = image.pixel(pixel.X, pixel.Y);
        EXPECT_NEAR(expected.R, qRed(c), 4) << what << " at " << pixel.X << "," << pixel.Y;
        EXPECT_NEAR(expected.G, qGreen(c), 4) << what << " at " << pixel.X << "," << pixel.Y;
        EXPECT_NEAR(expected.B, qBlue(c), 4) << what << " at " << pixel.X << "," << pixel.Y;
    }
    // A layer that fills the tile's box in one colour.
    void SolidLayer(int32_t layer, uint32_t color, TPointF c) {
        ASSERT_TRUE(control->context() != nullptr);
        control->makeCurrent();
        const uint32_t list = objects->NewLayerList(layer);
        ASSERT_NE(0U, list);
        glNewList(list, GL_COMPILE);
        glColor3f((color & 0xFF) / 255.0F, ((color >> 8) & 0xFF) / 255.0F, ((color >> 16) & 0xFF) / 255.0F);
        DrawSquare(c, 0.3F);
        glEndList();
        control->doneCurrent();
        objects->SetLayerVisible(layer, true);
    }
    // A point on the way from a to b.
    static TPointF Between(TPointF a, TPointF b, float f) {
        return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f};
    }

    std::unique_ptr<TMapControl> control;
    std::unique_ptr<TMapRenderer> renderer;
    std::unique_ptr<TMapObjects> objects;
    int32_t rotateMap = 0;
    std::array<double, 16> before{};
    std::array<double, 16> after{};
};

TEST_F(MapObjectsRenderTest, ShowingAnUnusedLayerCreatesAnEmptyVisibleOne) {
    EXPECT_FALSE(objects->IsLayerVisible(5));
    control->doneCurrent();
    objects->SetLayerVisible(5, true);
    EXPECT_TRUE(objects->IsLayerVisible(5));
    ASSERT_NE(nullptr, objects->Layers.Find(5));
    EXPECT_NE(0U, objects->Layers.Find(5)->DisplayList);
    EXPECT_EQ(nullptr, QOpenGLContext::currentContext()) << "the builder releases the context it took";
    const QImage frame = Frame();
    const TPointF c = GridPosition(2, 1);
    ExpectColor(frame, renderer->WorldToScreen({c.X + 0.2F, c.Y + 0.1F}), {255, 255, 255}, "nothing drawn");
    objects->Clear();
    EXPECT_FALSE(objects->IsLayerVisible(5));
    EXPECT_EQ(0, objects->Layers.GetCount());
}

TEST_F(MapObjectsRenderTest, LayersDrawInAscendingNumberWhateverTheirCreationOrder) {
    const TPointF c = GridPosition(2, 1);
    SolidLayer(TMapObjects::BoundariesLayer, kRed, c);
    SolidLayer(5, kGreen, c);
    SolidLayer(TMapObjects::FerryLinesLayer, kBlue, c);
    SolidLayer(TMapObjects::MapEditorLayer, kMagenta, c);
    QImage frame = Frame();
    const TPoint pixel = renderer->WorldToScreen(c);
    ExpectColor(frame, pixel, {255, 0, 0}, "boundaries over everything");
    objects->SetLayerVisible(TMapObjects::BoundariesLayer, false);
    frame = Frame();
    ExpectColor(frame, pixel, {255, 0, 255}, "the editor next");
    objects->SetLayerVisible(TMapObjects::MapEditorLayer, false);
    objects->SetLayerVisible(5, false);
    frame = Frame();
    ExpectColor(frame, pixel, {0, 0, 255}, "ferry lines first");
}

// Three players on one map: two share the side between two tiles in lanes -1 and +1, the third has a
// track of its own; each band shows its owner's first colour next to the side and the second colour
// next to the join point.
TEST_F(MapObjectsRenderTest, LaneBandsShowInTheirOwnersColours) {
    AddPlayers({{30, {kRed, kGreen}}, {10, {kBlue, kCyan}}, {20, {kMagenta, kBlack}}});
    const TTileID a = GridTile(2, 1);
    const TTileID b = GridTile(3, 1);
    for (const TPlayerID player : {10U, 30U}) {
        Build(player, a, {mdLeft, mdRight});
        Build(player, b, {mdLeft, mdRight});
    }
    Build(20, GridTile(3, 2), {mdLeft, mdTopRight});
    Build(20, GridTile(4, 0), {mdRight});                     // ends in the tile
    Build(20, GridTile(1, 3), {mdLeft, mdRight, mdTopRight}); // a junction
    control->doneCurrent();
    for (const TPlayerID player : {10U, 20U, 30U}) {
        objects->BuildTracksLayer(kBandSession, player);
        objects->SetLayerVisible(objects->PlayerLayer(TMapObjects::FirstTrackLayer, kBandSession, player),
                                 true);
    }
    EXPECT_EQ(nullptr, QOpenGLContext::currentContext());
    // The layer is the player's position (10, 20, 30), not its id or its joining order.
    EXPECT_TRUE(objects->IsLayerVisible(3));
    EXPECT_TRUE(objects->IsLayerVisible(4));
    EXPECT_TRUE(objects->IsLayerVisible(5));

    const QImage frame = Frame();
    struct TCase {
        TPlayerID Player;
        TTileID Tile;
        TRgb First, Second;
        std::size_t Sides = 2;
    } cases[] = {{10, a, {0, 0, 255}, {0, 255, 255}},
                 {30, a, {255, 0, 0}, {0, 255, 0}},
                 {10, b, {0, 0, 255}, {0, 255, 255}},
                 {20, GridTile(3, 2), {255, 0, 255}, {0, 0, 0}},
                 {20, GridTile(4, 0), {255, 0, 255}, {0, 0, 0}, 1},
                 {20, GridTile(1, 3), {255, 0, 255}, {0, 0, 0}, 3}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Tile);
        const TTrackTileBands bands = objects->ComputeTrackTileBands(kBandSession, t.Player, t.Tile);
        ASSERT_EQ(t.Sides, bands.Sides.size());
        for (const TTrackSideCrossing& side : bands.Sides) {
            ExpectColor(frame, renderer->WorldToScreen(Between(side.Mid, bands.Join, 0.25F)), t.First,
                        "next to the side");
            ExpectColor(frame, renderer->WorldToScreen(Between(side.Mid, bands.Join, 0.75F)), t.Second,
                        "next to the join");
        }
    }
    // Between the two lanes the map shows through.
    const TPointF m10 = objects->GetTrackMidPoint(kBandSession, 10, a, mdRight);
    const TPointF m30 = objects->GetTrackMidPoint(kBandSession, 30, a, mdRight);
    const TPointF centre = GridPosition(2, 1);
    ExpectColor(frame, renderer->WorldToScreen(Between(Between(m10, m30, 0.5F), centre, 0.2F)),
                {255, 255, 255}, "between the lanes");
}

// A joint venture's band shows the smaller id's first colour next to the side and the larger id's next
// to the join point, whichever partner's layer draws it.
TEST_F(MapObjectsRenderTest, AJointVentureBandShowsBothPartnersFirstColours) {
    AddPlayers({{7, {kRed, kGreen}}, {3, {kBlue, kCyan}}});
    const TTileID tile = GridTile(2, 1);
    BuildJoint(7, 3, tile, {mdLeft, mdRight});
    for (const TPlayerID player : {7U, 3U})
        objects->BuildTracksLayer(kBandSession, player);
    for (const TPlayerID drawn : {7U, 3U}) {
        SCOPED_TRACE(drawn);
        for (const TPlayerID player : {7U, 3U})
            objects->SetLayerVisible(objects->PlayerLayer(TMapObjects::FirstTrackLayer, kBandSession, player),
                                     player == drawn);
        const QImage frame = Frame();
        const TTrackTileBands bands = objects->ComputeTrackTileBands(kBandSession, drawn, tile);
        ASSERT_EQ(2U, bands.Sides.size());
        for (const TTrackSideCrossing& side : bands.Sides) {
            ExpectColor(frame, renderer->WorldToScreen(Between(side.Mid, bands.Join, 0.25F)), {0, 0, 255},
                        "player 3's first colour next to the side");
            ExpectColor(frame, renderer->WorldToScreen(Between(side.Mid, bands.Join, 0.75F)), {255, 0, 0},
                        "player 7's first colour next to the join");
        }
    }
}

// The newest-track layer keeps the view's matrix: a rotated, zoomed view still shows the wedge where
// the segment lies, and the layers after it are not thrown out of place.
TEST_F(MapObjectsRenderTest, NewestTrackKeepsTheViewMatrixAndShowsTheStepsSegment) {
    rotateMap = 2;
    cache.SetMapOrientation(kBandMap, 90);
    AddPlayers({{5, {kBlue, kBlue}}});
    const std::array<TTileSegment, 3> segments{
        {{GridTile(1, 1), mdRight}, {GridTile(3, 1), mdRight}, {GridTile(1, 2), mdRight}}};
    cache.SetRecentTrackCount(kBandSession, 5, 3);
    for (uint32_t k = 0; k < 3; ++k)
        cache.SetRecentTrackSegment(kBandSession, 5, k, segments[k]);
    renderer->PrepareMap(kBandMap);
    renderer->SetZoom(1.5);
    objects->BuildRecentTracksLayer(kBandSession, 5, 7, 1);
    objects->SetLayerVisible(TMapObjects::FirstRecentTrackLayer, true);
    SolidLayer(TMapObjects::BoundariesLayer, kGreen, GridPosition(4, 2));

    const QImage frame = Frame();
    EXPECT_EQ(before, after) << "the layers leave the model-view matrix as they found it";
    auto inWedge = [](TTileSegment s) {
        TTileGeometry g;
        g.SetCenter(GridPosition((s.TileID - 1000) % 100, (s.TileID - 1000) / 100));
        const TPointF c = g.GetCenter();
        const TPointF k1 = g.GetCorner(s.Direction);
        const TPointF k2 = g.GetCorner(g.RotateDirection(s.Direction, 1));
        return TPointF{(c.X + k1.X + k2.X) / 3, (c.Y + k1.Y + k2.Y) / 3};
    };
    // Blue at alpha 0.5 over white.
    ExpectColor(frame, renderer->WorldToScreen(inWedge(segments[1])), {128, 128, 255}, "7 mod 3: segment 1");
    ExpectColor(frame, renderer->WorldToScreen(inWedge(segments[0])), {255, 255, 255}, "segment 0 not shown");
    ExpectColor(frame, renderer->WorldToScreen(inWedge(segments[2])), {255, 255, 255}, "segment 2 not shown");
    ExpectColor(frame, renderer->WorldToScreen(GridPosition(4, 2)), {0, 255, 0}, "a later layer in place");
}

TEST_F(MapObjectsRenderTest, ARecentTrackCountOfZeroCompilesAnEmptyLayer) {
    AddPlayers({{5, {kBlue, kBlue}}});
    objects->BuildRecentTracksLayer(kBandSession, 5, 7, 1);
    ASSERT_NE(nullptr, objects->Layers.Find(TMapObjects::FirstRecentTrackLayer));
    EXPECT_FALSE(objects->IsLayerVisible(TMapObjects::FirstRecentTrackLayer)) << "a new layer starts hidden";
    objects->BuildRecentTracksLayer(kBandSession, 99, 7, 1);
    EXPECT_EQ(1, objects->Layers.GetCount()) << "a player outside the session gets no layer";
}

// Shown, the newest-track layer of a player without newest track changes no pixel.
TEST_F(MapObjectsRenderTest, AnEmptyNewestTrackLayerShownDrawsNothing) {
    AddPlayers({{5, {kBlue, kBlue}}});
    const QImage plain = Frame();
    objects->BuildRecentTracksLayer(kBandSession, 5, 7, 3);
    objects->SetLayerVisible(TMapObjects::FirstRecentTrackLayer, true);
    EXPECT_TRUE(plain == Frame());
}

// The step number may lie before the first segment (it wraps round the segments), and a segment without
// a side is passed over while the steps after it still show.
TEST_F(MapObjectsRenderTest, NewestTrackStepsWrapBelowZeroAndPassOverSegmentsWithoutASide) {
    AddPlayers({{5, {kBlue, kBlue}}});
    const std::array<TTileSegment, 3> segments{
        {{GridTile(1, 1), mdRight}, {GridTile(3, 1), mdNone}, {GridTile(1, 2), mdRight}}};
    cache.SetRecentTrackCount(kBandSession, 5, 3);
    for (uint32_t k = 0; k < 3; ++k)
        cache.SetRecentTrackSegment(kBandSession, 5, k, segments[k]);
    // Steps -2, -1, 0: segment 1 (no side), segment 2 as a wedge (odd), segment 0 as a triangle (even).
    objects->BuildRecentTracksLayer(kBandSession, 5, -2, 3);
    objects->SetLayerVisible(TMapObjects::FirstRecentTrackLayer, true);
    const QImage frame = Frame();
    auto at = [&](const TTileSegment& s, float dx, float dy) {
        const TPointF c = cache.GetTilePosition(s.TileID);
        return renderer->WorldToScreen({c.X + dx, c.Y + dy});
    };
    const TRgb shaded{128, 128, 255}; // blue at alpha 0.5 over white
    const TRgb white{255, 255, 255};
    // Near the right side's upper corner only the wedge reaches; near the centre's upper side only the
    // triangle, whose base crosses the centre.
    ExpectColor(frame, at(segments[2], 0.45F, 0.2F), shaded, "segment 2: in the wedge");
    ExpectColor(frame, at(segments[2], 0.05F, 0.2F), white, "segment 2: not a triangle");
    ExpectColor(frame, at(segments[0], 0.05F, 0.2F), shaded, "segment 0: in the triangle");
    ExpectColor(frame, at(segments[0], 0.45F, 0.2F), white, "segment 0: not a wedge");
    for (const float dx : {-0.3F, 0.0F, 0.3F})
        ExpectColor(frame, at(segments[1], dx, 0.1F), white, "segment 1 has no side");
}

// The target tiles and the planned itinerary are highlighted on their own layers, 10 and 12, each from
// its own tiles: the selected tiles (layer 9, not built here) stay plain.
TEST_F(MapObjectsRenderTest, TargetTilesAndThePlannedItineraryHighlightTheirOwnTiles) {
    AddPlayers({{5, {kRed, kGreen}}});
    const TTileID selected = GridTile(1, 1), target = GridTile(3, 1);
    const TTileID planned[] = {GridTile(1, 2), GridTile(2, 2)};
    cache.DoSetTileSelected(kBandSession, 5, selected, true);
    cache.DoSetTargetTile(kBandSession, 5, target, true);
    for (const TTileID tile : planned)
        cache.DoAddPlannedItineraryTile(kBandSession, 5, tile);
    ASSERT_EQ((std::vector<TTileID>{planned[0], planned[1]}),
              cache.GetPlannedItineraryTiles(kBandSession, 5).TakeRest());
    objects->BuildTargetTilesLayer(kBandSession, 5);
    objects->BuildPlannedItineraryLayer(kBandSession, 5);
    objects->SetLayerVisible(TMapObjects::TargetTilesLayer, true);
    objects->SetLayerVisible(TMapObjects::PlannedItineraryLayer, true);
    EXPECT_EQ(2, objects->Layers.GetCount());
    auto at = [&](TTileID tile) {
        const TPointF c = cache.GetTilePosition(tile);
        return renderer->WorldToScreen({c.X + 0.2F, c.Y + 0.1F});
    };
    const TRgb shaded{255, 128, 128}; // half the player's first colour over white
    const TRgb white{255, 255, 255};
    QImage frame = Frame();
    ExpectColor(frame, at(target), shaded, "target tile");
    ExpectColor(frame, at(planned[0]), shaded, "first planned tile");
    ExpectColor(frame, at(planned[1]), shaded, "second planned tile");
    ExpectColor(frame, at(selected), white, "selected tile");
    objects->SetLayerVisible(TMapObjects::TargetTilesLayer, false);
    frame = Frame();
    ExpectColor(frame, at(target), white, "target tile, layer 10 hidden");
    ExpectColor(frame, at(planned[0]), shaded, "planned tile, layer 10 hidden");
}

TEST_F(MapObjectsRenderTest, HighlightsAndBoundariesDrawWhereTheirTilesAre) {
    AddPlayers({{5, {kRed, kRed}}});
    cache.SetMapBoundary(kBandMap, GridTile(4, 1), mdLeft, true);
    cache.DoSetTileSelected(kBandSession, 5, GridTile(1, 2), true);
    objects->BuildSelectedTilesLayer(kBandSession, 5);
    objects->BuildBoundariesLayer();
    objects->SetLayerVisible(TMapObjects::SelectedTilesLayer, true);
    objects->SetLayerVisible(TMapObjects::BoundariesLayer, true);
    const QImage frame = Frame();
    // Half red over white with both blend factors at 0.5.
    const TPointF selected = GridPosition(1, 2);
    ExpectColor(frame, renderer->WorldToScreen({selected.X + 0.2F, selected.Y + 0.1F}), {255, 128, 128},
                "selected");
    const std::array<TPointF, 8> zigzag = TMapObjects::BoundaryZigzag(GridPosition(4, 1), mdLeft);
    // A quarter of the way along the zigzag's second stroke, off the tile outline.
    const TPoint stroke = renderer->WorldToScreen(Between(zigzag[1], zigzag[2], 0.25F));
    bool found = false;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb c = frame.pixel(stroke.X + dx, stroke.Y + dy);
            found = found || (std::abs(qRed(c) - 128) <= 4 && qGreen(c) <= 4 && qBlue(c) <= 4);
        }
    EXPECT_TRUE(found) << "dark red zigzag near " << stroke.X << "," << stroke.Y;
}

// A train is a ring in its owner's colour with a dark arrow towards the next itinerary tile; the
// itinerary shows a disc on each of its tiles; chosen special destinations are shaded yellow.
TEST_F(MapObjectsRenderTest, TrainsItinerariesAndSpecialDestinationsDrawOnTheirTiles) {
    AddPlayers({{5, {kRed, kRed}}, {6, {kBlue, kBlue}}});
    const TTileID route[] = {GridTile(1, 1), GridTile(2, 1), GridTile(3, 1), GridTile(4, 1)};
    cache.DoSetPlayerItineraryCount(kBandSession, 5, 4);
    for (int32_t k = 0; k < 4; ++k)
        cache.UpdatePlayerItineraryItem(kBandSession, 5, k, route[k]);
    cache.DoSetPlayerTrainPosition(kBandSession, 5, route[1]);
    ASSERT_EQ(mdRight, cache.GetPlayerTrainPosition(kBandSession, 5));
    cache.SetMapTileNumbers(kBandMap, GridTile(1, 2), TTileNumbers({tni23}));
    cache.SetMapTileNumbers(kBandMap, GridTile(4, 2), TTileNumbers({tni34}));
    for (const TTileID tile : {GridTile(1, 2), GridTile(4, 2)})
        cache.SetMapSpecialDestination(kBandMap, tile, true);

    objects->BuildTrainsLayer(kBandSession, 5);
    objects->BuildTrainsLayer(kBandSession, 6); // no train: an empty list
    objects->BuildItineraryLayer(kBandSession, 5);
    objects->BuildSpecialDestinationLayer(kBandSession, TTileNumbers({tni23}));
    for (const int32_t layer : {TMapObjects::FirstTrainLayer, TMapObjects::FirstTrainLayer + 1,
                                TMapObjects::FirstItineraryLayer, TMapObjects::SpecialDestinationLayer})
        objects->SetLayerVisible(layer, true);
    ASSERT_NE(nullptr, objects->Layers.Find(TMapObjects::FirstTrainLayer + 1));

    const QImage frame = Frame();
    struct TProbe {
        TTileID Tile;
        float DX, DY;
        TRgb Expected;
        const char* What;
    } probes[] = {
        {route[1], 0.0F, 0.43F, {255, 0, 0}, "the train's ring"},
        {route[1], 0.22F, 0.02F, {51, 51, 51}, "the arrow's point, to the right, beyond the disc"},
        {route[1], -0.2F, 0.0F, {255, 255, 255}, "behind the arrow"},
        {route[3], 0.0F, 0.0F, {255, 0, 0}, "an itinerary disc"},
        {route[3], 0.3F, 0.0F, {255, 255, 255}, "beside the disc"},
        {GridTile(1, 2), 0.2F, 0.1F, {255, 255, 128}, "a chosen special destination"},
        {GridTile(4, 2), 0.2F, 0.1F, {255, 255, 255}, "a special destination not chosen"},
        // Player 6 has no train: a ring drawn anyway would lie round the tile at the origin.
        {GridTile(0, 0), 0.0F, 0.43F, {255, 255, 255}, "no ring without a train"},
    };
    for (const TProbe& p : probes) {
        const TPointF c = GridPosition((p.Tile - 1000) % 100, (p.Tile - 1000) / 100);
        ExpectColor(frame, renderer->WorldToScreen({c.X + p.DX, c.Y + p.DY}), p.Expected, p.What);
    }
}

TEST_F(MapObjectsRenderTest, FerryLinesAreWhiteBandsAcrossTheirTiles) {
    const TTileID water = GridTile(2, 2);
    cache.SetMapTerrain(kBandMap, water, TTerrainTypes({ttWater}));
    // Two consecutive segments on one tile: one band from its left side to its right side.
    cache.AddMapFerryTile(kBandMap, TFerryKey{1, 0}, water, mdLeft);
    cache.AddMapFerryTile(kBandMap, TFerryKey{1, 0}, water, mdRight);
    objects->BuildFerryLinesLayer();
    objects->SetLayerVisible(TMapObjects::FerryLinesLayer, true);
    const QImage frame = Frame();
    const TPointF c = GridPosition(2, 2);
    ExpectColor(frame, renderer->WorldToScreen({c.X + 0.3F, c.Y}), {255, 255, 255}, "on the band");
    ExpectColor(frame, renderer->WorldToScreen({c.X - 0.3F, c.Y + 0.02F}), {255, 255, 255}, "on the band");
    ExpectColor(frame, renderer->WorldToScreen({c.X, c.Y + 0.3F}), {46, 160, 214}, "water beside it");
}

// A branch of three tiles that bends in a middle tile two other ferries also cross is one straight band
// from its first tile to its last, past the middle tile's centre.
TEST_F(MapObjectsRenderTest, ASharedFerryBranchIsOneStraightBandBetweenItsEnds) {
    const TTileID first = GridTile(1, 2), middle = GridTile(2, 2), last = GridTile(2, 3);
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 6; ++q)
            cache.SetMapTerrain(kBandMap, GridTile(q, r), TTerrainTypes({ttSwamp}));
    const TFerryKey branch{1, 0};
    cache.AddMapFerryTile(kBandMap, branch, first, mdRight);
    cache.AddMapFerryTile(kBandMap, branch, middle, mdLeft);
    cache.AddMapFerryTile(kBandMap, branch, middle, mdTopRight);
    cache.AddMapFerryTile(kBandMap, branch, last, mdBottomLeft);
    cache.AddMapFerryTile(kBandMap, TFerryKey{2, 0}, middle, mdBottomRight);
    cache.AddMapFerryTile(kBandMap, TFerryKey{3, 0}, middle, mdBottomLeft);
    ASSERT_TRUE(cache.IsFerryBranchShared(kBandMap, branch));
    objects->BuildFerryLinesLayer();
    objects->SetLayerVisible(TMapObjects::FerryLinesLayer, true);
    const QImage frame = Frame();
    // The band runs from the first tile's top-right corner to the last tile's bottom-left corner.
    TTileGeometry g;
    g.SetCenter(GridPosition(1, 2));
    const TPointF from = g.GetTopRightCorner();
    g.SetCenter(GridPosition(2, 3));
    const TPointF to = g.GetBottomLeftCorner();
    for (const float f : {0.25F, 0.5F, 0.75F})
        ExpectColor(frame, renderer->WorldToScreen(Between(from, to, f)), {255, 255, 255}, "on the band");
    const TPointF c = GridPosition(2, 2);
    ExpectColor(frame, renderer->WorldToScreen({c.X + 0.05F, c.Y + 0.05F}), {190, 252, 27},
                "no band through the middle tile");
}

// The shade keeps half of the brightness outside the playing area, but not on ferry lines, nor on
// special destinations while special transports are on.
TEST_F(MapObjectsRenderTest, TheExteriorShadeSparesFerryLinesAndSpecialDestinations) {
    TMapObjectsSettings settings;
    settings.GetMapExteriorIntensity = [] { return 0.5; };
    objects = std::make_unique<TMapObjects>(&cache, control.get(), settings);
    const TTileID outside = GridTile(1, 1), ferry = GridTile(2, 1), special = GridTile(3, 1);
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 6; ++q)
            cache.SetMapTerritorial(kBandMap, GridTile(q, r), true);
    for (const TTileID tile : {outside, ferry, special})
        cache.SetMapTerritorial(kBandMap, tile, false);
    cache.AddMapFerryTile(kBandMap, TFerryKey{1, 0}, ferry, mdRight);
    cache.SetMapSpecialDestination(kBandMap, special, true);
    cache.DoSetSessionRuleBoolean(kBandSession, "EnableSpecialTransports", true);
    objects->BuildExteriorLayer();
    objects->SetLayerVisible(TMapObjects::ExteriorLayer, true);
    QImage frame = Frame();
    auto at = [&](int q) {
        const TPointF c = GridPosition(q, 1);
        return renderer->WorldToScreen({c.X - 0.2F, c.Y + 0.1F});
    };
    ExpectColor(frame, at(1), {128, 128, 128}, "exterior");
    ExpectColor(frame, at(2), {255, 255, 255}, "ferry line");
    ExpectColor(frame, at(3), {255, 255, 255}, "special destination");
    ExpectColor(frame, at(4), {255, 255, 255}, "playing area");
    cache.DoSetSessionRuleBoolean(kBandSession, "EnableSpecialTransports", false);
    objects->BuildExteriorLayer();
    frame = Frame();
    ExpectColor(frame, at(3), {128, 128, 128}, "special destination without special transports");
}

// Tiles on the map's edge are shaded only up to the map's extent: the white margin and the frame
// beyond it keep their colours.
TEST_F(MapObjectsRenderTest, TheExteriorShadeEndsAtTheMapsExtent) {
    TMapObjectsSettings settings;
    settings.GetMapExteriorIntensity = [] { return 0.5; };
    objects = std::make_unique<TMapObjects>(&cache, control.get(), settings);
    const TTileID left = GridTile(0, 2), bottom = GridTile(3, 0);
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 6; ++q)
            cache.SetMapTerritorial(kBandMap, GridTile(q, r), true);
    cache.SetMapTerritorial(kBandMap, left, false);
    cache.SetMapTerritorial(kBandMap, bottom, false);
    objects->BuildExteriorLayer();
    objects->SetLayerVisible(TMapObjects::ExteriorLayer, true);
    renderer->PrepareMap(kBandMap);
    renderer->SetZoom(2.0);
    const TPointF min = cache.GetMapMinPoint(kBandMap);
    const TPointF l = cache.GetTilePosition(left);
    const TPointF b = cache.GetTilePosition(bottom);
    ASSERT_EQ(min.X, l.X);
    ASSERT_EQ(min.Y, b.Y);
    struct TCase {
        TPointF Centre;
        float DX, DY; // outwards, across the map's edge
        const char* What;
    } cases[] = {{l, -1.0F, 0.0F, "left edge"}, {b, 0.0F, -1.0F, "bottom edge"}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.What);
        renderer->SetViewCenter({t.Centre.X, t.Centre.Y});
        const QImage frame = Frame();
        auto at = [&](float outwards) {
            return renderer->WorldToScreen({t.Centre.X + t.DX * outwards, t.Centre.Y + t.DY * outwards});
        };
        ExpectColor(frame, at(-0.1F), {128, 128, 128}, "the tile inside the extent");
        ExpectColor(frame, at(0.025F), {255, 255, 255}, "the margin");
        ExpectColor(frame, at(0.1F), {0, 160, 214}, "the frame");
    }
}

// The editor marks the tile under the mouse with a magenta diamond (mode 0) or the side under the mouse
// with a magenta line (mode 1), and shades its selection yellow: whole tiles filled, sides as a line.
TEST_F(MapObjectsRenderTest, TheEditorMarksWhatIsUnderTheMouseAndShadesTheSelection) {
    TMapEditor editor(control.get());
    const TTileID current = GridTile(2, 1);
    editor.CurrentSegment = TTileSegment(current, mdRight);
    const TTileID wholeTile = GridTile(1, 2);
    const TTileID sideTile = GridTile(4, 2);
    cache.SetMapTerrain(kBandMap, wholeTile, TTerrainTypes({ttSwamp}));
    editor.ToggleTileSide(wholeTile, true);
    editor.ToggleSegment(TTileSegment(sideTile, mdLeft), true);
    // A pixel that many pixels from the middle of the tile's side, towards its centre.
    auto inside = [&](TTileID tile, TMapDirection side, int pixels) {
        TTileGeometry g;
        g.SetCenter(cache.GetTilePosition(tile));
        const TPoint edge = renderer->WorldToScreen(g.GetEdgeCenter(side));
        const TPoint centre = renderer->WorldToScreen(g.GetCenter());
        return TPoint{edge.X + (centre.X > edge.X ? pixels : -pixels), edge.Y};
    };
    const TPointF c = cache.GetTilePosition(current);
    const TPointF w = cache.GetTilePosition(wholeTile);
    const TRgb white{255, 255, 255};
    const TRgb magenta{255, 0, 255};
    // Yellow at alpha 0.5 weighted by its own colour: red and green saturate, the blue below halves.
    const TRgb shaded{255, 255, 128};
    const TRgb shadedSwamp{255, 255, 13};

    struct TCase {
        int32_t Mode;
        TRgb Diamond, Side;
    } cases[] = {{0, magenta, white}, {1, white, magenta}, {2, white, white}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Mode);
        editor.Mode = t.Mode;
        control->doneCurrent();
        objects->BuildMapEditorLayer(&editor);
        EXPECT_EQ(nullptr, QOpenGLContext::currentContext()) << "the builder releases the context it took";
        objects->SetLayerVisible(TMapObjects::MapEditorLayer, true);
        const QImage frame = Frame();
        ExpectColor(frame, renderer->WorldToScreen({c.X - 1.0F / 12, c.Y + 1.0F / 12}), t.Diamond,
                    "on the diamond");
        ExpectColor(frame, renderer->WorldToScreen(c), white, "inside the diamond");
        ExpectColor(frame, inside(current, mdRight, 2), t.Side, "on the side under the mouse");
        ExpectColor(frame, renderer->WorldToScreen({w.X + 0.2F, w.Y + 0.1F}), shadedSwamp, "a selected tile");
        ExpectColor(frame, inside(sideTile, mdLeft, 2), shaded, "on a selected side");
        ExpectColor(frame, inside(sideTile, mdLeft, 8), white, "beside a selected side");
        ExpectColor(frame, renderer->WorldToScreen(cache.GetTilePosition(sideTile)), white,
                    "the centre of a tile with a selected side");
    }
}

// With the pointer off the map there is no tile under it and nothing to mark, in either mode.
TEST_F(MapObjectsRenderTest, TheEditorMarksNothingWithoutATileUnderTheMouse) {
    TMapEditor editor(control.get());
    const TPointF origin = cache.GetTilePosition(0);
    renderer->SetViewCenter({origin.X, origin.Y});
    const TRgb magenta{255, 0, 255};
    for (const int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        editor.Mode = mode;
        editor.CurrentSegment = TTileSegment(0, mdRight);
        objects->BuildMapEditorLayer(&editor);
        objects->SetLayerVisible(TMapObjects::MapEditorLayer, true);
        const QImage frame = Frame();
        const TPoint centre = renderer->WorldToScreen(origin);
        int marked = 0;
        for (int dx = -40; dx <= 40; ++dx)
            for (int dy = -40; dy <= 40; ++dy)
                if (frame.valid(centre.X + dx, centre.Y + dy) &&
                    frame.pixel(centre.X + dx, centre.Y + dy) == qRgb(magenta.R, magenta.G, magenta.B))
                    ++marked;
        EXPECT_EQ(marked, 0);
    }
}

TEST_F(MapObjectsRenderTest, LosingTheContextDeletesTheLayers) {
    objects->SetLayerVisible(TMapObjects::SelectedTilesLayer, true);
    ASSERT_TRUE(objects->IsLayerVisible(TMapObjects::SelectedTilesLayer));
    const uint32_t list = objects->Layers.Find(TMapObjects::SelectedTilesLayer)->DisplayList;
    TSharingContext sharing(control->context());
    ASSERT_TRUE(sharing.Valid());
    ASSERT_TRUE(sharing.IsList(list)) << "the sharing context sees the list";
    renderer.reset();
    control.reset();
    EXPECT_EQ(0, objects->Layers.GetCount()) << "their lists died with the context";
    EXPECT_FALSE(sharing.IsList(list)) << "deleted, not only forgotten";
    objects->SetLayerVisible(TMapObjects::SelectedTilesLayer, true);
    EXPECT_FALSE(objects->IsLayerVisible(TMapObjects::SelectedTilesLayer)) << "no context to make a list in";
}

} // namespace
} // namespace tolvane
