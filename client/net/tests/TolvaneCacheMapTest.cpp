/*
 * Checks what the cache answers about maps: display lists, tiles and margins, labels, rectangles,
 * terrain, directions and ferry lines. Tests prepare the patch map either through cache calls or
 * directly on the TGameMap behind it, then compare the answers of the cache with that state.
 * Several also ask for a map name that does not exist and expect a neutral result instead of a
 * failure.
 */
#include "CacheFixture.h"

#include <cmath>
#include <vector>

namespace tolvane::testing {
namespace {

class CacheMapTest : public TCacheTest {
protected:
    void SetUp() override { AddPatch(); }

    // Dereferences the lookup unchecked, so it may be used only while the patch map exists, which
    // SetUp ensures.
    TGameMap& Map() { return *cache.FindMap(kPatch); }
};

// Every spelling of the name reaches one entry, so the second call replaces 7 by 8. A result of 0
// means that no list is stored.
TEST_F(CacheMapTest, DisplayListsAreKeptUnderTheLowerCaseName) {
    cache.SetMapDisplayList("Patch", 7);
    EXPECT_EQ(cache.GetMapDisplayList("PATCH"), 7u);
    cache.SetMapDisplayList("pAtch", 8);
    EXPECT_EQ(cache.GetMapDisplayList("patch"), 8u);
    EXPECT_EQ(cache.GetMapDisplayList("Other"), 0u);
    cache.ClearMapDisplayLists();
    EXPECT_EQ(cache.GetMapDisplayList("patch"), 0u);
}

TEST_F(CacheMapTest, ActiveMapOperationsNeedAnActiveSessionWithAKnownMap) {
    const TTileID tile = HexTile(1, 1);
    // Each write differs from the state the tile starts with (present, no margin, tag 0), so a
    // call that wrongly reached a map would show in the checks below.
    const auto touchEverything = [&] {
        cache.SetActiveMapHasTile(tile, false);
        cache.SetActiveMapMarginTile(tile, true);
        cache.SetActiveMapTileTag(tile, 5);
    };
    // A map without a name is no session's map.
    cache.SetMapExists("", true);
    // The nameless map gets the tile too; otherwise a removal that reached it through session 6,
    // which has no map, would go unnoticed.
    cache.SetMapHasTile("", tile, true);
    TGameMap& nameless = *cache.FindMap("");
    touchEverything(); // no active session
    AddSession(5, {}, kPatch);
    AddSession(6, {}); // no map
    cache.DoSetActiveSessionID(6);
    touchEverything();
    EXPECT_FALSE(cache.HasActiveMapTile(tile));
    EXPECT_FALSE(cache.IsActiveMapMarginTile(tile));
    EXPECT_EQ(cache.GetActiveMapTileTag(tile), 0u);
    for (TGameMap* map : {&Map(), &nameless}) {
        EXPECT_TRUE(map->HasTile(tile));
        EXPECT_FALSE(map->IsMargin(tile));
        EXPECT_EQ(map->GetTileTag(tile), 0u);
    }

    // Session 5 names the patch map, so the same setters now take effect.
    cache.DoSetActiveSessionID(5);
    EXPECT_EQ(cache.GetActiveMapName(), kPatch);
    EXPECT_TRUE(cache.HasActiveMapTile(tile));
    cache.SetActiveMapTileTag(tile, 5);
    EXPECT_EQ(cache.GetActiveMapTileTag(tile), 5u);
    cache.SetActiveMapMarginTile(tile, true);
    EXPECT_TRUE(cache.IsActiveMapMarginTile(tile));
    cache.SetActiveMapHasTile(tile, false);
    EXPECT_FALSE(cache.HasActiveMapTile(tile));
}

// Growing from 1 to 3 keeps the existing label and appends blank ones at the origin; shrinking to
// 0 drops them all.
TEST_F(CacheMapTest, LabelCountIsBroughtToTheGivenNumber) {
    Map().AddLabel("North", TPointF{1.0F, 2.0F}, taCenter);
    cache.SetMapLabelCount(kPatch, 3);
    EXPECT_EQ(Map().GetLabelCount(), 3);
    EXPECT_EQ(Map().GetLabelName(0), "North");
    EXPECT_EQ(Map().GetLabelName(2), "");
    EXPECT_EQ(Map().GetLabelAnchor(2), (TPointF{0.0F, 0.0F}));
    cache.SetMapLabelCount(kPatch, 0);
    EXPECT_EQ(Map().GetLabelCount(), 0);
    cache.SetMapLabelCount("Nowhere", 2); // nothing
}

TEST_F(CacheMapTest, LayoutTilesNearTheExtentBecomeMarginTiles) {
    cache.SetMapExists("Layout", true);
    struct TCase {
        TTileID Tile;
        TPointF Position;
        bool Margin;
    };
    // Against the extent of 0 to 10 set below, a distance of 0.2 from an edge makes a margin tile
    // and 0.3 does not. The 9.8 rows are 0.2 from the far edge, and both axes are covered.
    const TCase cases[] = {{900, {0.2F, 5.0F}, true}, {901, {0.3F, 5.0F}, false}, {902, {9.8F, 5.0F}, true},
                           {903, {5.0F, 0.2F}, true}, {904, {5.0F, 0.3F}, false}, {905, {5.0F, 9.8F}, true},
                           {906, {5.0F, 5.0F}, false}};
    // Giving a position is what makes these IDs known; 999 gets none and is refused.
    for (const TCase& row : cases)
        cache.SetTilePosition(row.Tile, row.Position);

    EXPECT_FALSE(cache.AddMapLayoutTile("Layout", 999)); // not in the tile table
    EXPECT_FALSE(cache.HasMapTile("Layout", 999));
    EXPECT_FALSE(cache.AddMapLayoutTile("", 900));
    EXPECT_FALSE(cache.AddMapLayoutTile("Nowhere", 900));
    // While the extent is undefined the tile joins the map, but no margin is decided.
    EXPECT_TRUE(cache.AddMapLayoutTile("Layout", 900));
    EXPECT_TRUE(cache.HasMapTile("Layout", 900));
    TGameMap& layout = *cache.FindMap("Layout");
    EXPECT_FALSE(layout.IsMargin(900));

    cache.SetMapMinPoint("Layout", {0.0F, 0.0F});
    cache.SetMapMaxPoint("Layout", {10.0F, 10.0F});
    for (const TCase& row : cases) {
        // Tile 900 is already on the map from the call above. Adding it again still succeeds and
        // now decides its margin, since the extent is known.
        EXPECT_TRUE(cache.AddMapLayoutTile("Layout", row.Tile));
        EXPECT_EQ(layout.IsMargin(row.Tile), row.Margin) << row.Tile;
    }
}

TEST_F(CacheMapTest, TilesInRectIncludeBoxesThatTouchItsEdge) {
    const float right = 1.0F; // tile (1, 0) is centred at (1, 0)
    // Neighbouring centres are 1 apart, so a hexagon is 0.5 wide and 1 / sqrt(3), about 0.577,
    // high from its centre.
    const double halfHeight = 1.0 / std::sqrt(3.0);
    // The box of (1, 0) ends at x = 1.5; a rectangle from there still touches it.
    std::vector<TTileID> tiles = cache.GetTilesInRect({right + 0.5F, 0.0F}, {right + 0.6F, 0.1F});
    EXPECT_NE(std::find(tiles.begin(), tiles.end(), HexTile(1, 0)), tiles.end());
    // Starting at 1.51 leaves a gap of 0.01 to the box that ends at 1.5.
    tiles = cache.GetTilesInRect({right + 0.51F, 0.0F}, {right + 0.6F, 0.1F});
    EXPECT_EQ(std::find(tiles.begin(), tiles.end(), HexTile(1, 0)), tiles.end());
    // The rectangle starts just beyond the boxes of row 0, and no tile lies at a larger y.
    tiles = cache.GetTilesInRect({-10.0F, static_cast<float>(halfHeight) + 0.01F}, {10.0F, 20.0F});
    EXPECT_TRUE(tiles.empty());
    // Comparisons with NaN are false, so no box is found to lie outside and 25 tiles come back.
    const float nan = std::nanf("");
    EXPECT_EQ(cache.GetTilesInRect({nan, nan}, {nan, nan}).size(), 25u);
}

// Land is reported only when the tile has nothing else, and an empty set gives ttNone.
TEST_F(CacheMapTest, MainTerrainPrefersAnythingOverLand) {
    Map().SetTerrain(HexTile(1, 1), TTerrainTypes{ttLand, ttHill});
    Map().SetTerrain(HexTile(2, 2), TTerrainTypes{});
    EXPECT_EQ(cache.GetMainTerrain(kPatch, HexTile(1, 1)), ttHill);
    EXPECT_EQ(cache.GetMainTerrain(kPatch, HexTile(0, 0)), ttLand);
    EXPECT_EQ(cache.GetMainTerrain(kPatch, HexTile(2, 2)), ttNone);
}

TEST_F(CacheMapTest, DirectionCodesNameSidesAndCorners) {
    struct TCase {
        TTileID From;
        TTileID To;
        int32_t Code;
    };
    // The coordinates are skewed: upper left is (0, -1) and upper right is (+1, -1). From (2, 2)
    // the two steps together therefore lead to (3, 0), the top corner.
    const TTileID centre = HexTile(2, 2);
    // Two steps along one line still name the side, but three steps give 0, as do the same tile
    // and tile 0.
    const TCase cases[] = {
        {centre, centre, 0},
        {centre, HexTile(3, 2), 8},  // right
        {centre, HexTile(4, 2), 8},  // two steps right
        {centre, HexTile(3, 1), 7},  // upper right
        {centre, HexTile(1, 2), 11}, // left
        {centre, HexTile(2, 1), 12}, // upper left
        {centre, HexTile(3, 0), 1},  // upper left then upper right: the top corner
        {centre, HexTile(4, 1), 2},  // upper right then right
        {centre, HexTile(1, 4), 4},  // bottom right then bottom left: the bottom corner
        {HexTile(0, 2), HexTile(3, 2), 0},
        {centre, 0, 0},
    };
    for (const TCase& row : cases)
        EXPECT_EQ(cache.GetTileDirection(row.From, row.To), row.Code) << row.From << " -> " << row.To;
}

// Lines made of inbound sides in the order given, as the map keeps a line without a port.
void AddFerry(TGameMap& map, const TFerryKey& key, std::initializer_list<TTileSegment> sides) {
    // The last argument adds the side when true; the draw offset test passes false to take it away
    // again.
    for (const TTileSegment& side : sides)
        map.AddFerryTile(key, side.TileID, side.Direction, true);
}

TEST_F(CacheMapTest, BentFerryIsASharedBranchWhenTwoOtherLinesUseItsMiddleTile) {
    const TTileID a = HexTile(1, 1), middle = HexTile(2, 1), c = HexTile(3, 1), below = HexTile(2, 2);
    AddFerry(Map(), {1, 0}, {{a, mdRight}, {middle, mdLeft}, {middle, mdRight}, {c, mdLeft}});
    AddFerry(Map(), {2, 0}, {{a, mdRight}, {middle, mdLeft}, {middle, mdBottomRight}, {below, mdTopLeft}});
    EXPECT_FALSE(cache.IsFerryBranchShared(kPatch, {1, 0})); // straight
    EXPECT_FALSE(cache.IsFerryBranchShared(kPatch, {2, 0})); // one other line on the middle tile
    AddFerry(Map(), {3, 0}, {{c, mdLeft}, {middle, mdRight}});
    EXPECT_TRUE(cache.IsFerryBranchShared(kPatch, {2, 0}));
    EXPECT_FALSE(cache.IsFerryBranchShared(kPatch, {3, 0})); // two tiles
    EXPECT_FALSE(cache.IsFerryBranchShared("Nowhere", {2, 0}));
}

TEST_F(CacheMapTest, FerryDrawOffsetSidesWithTheOtherLineOnCommonWater) {
    const TTileID water = HexTile(2, 2);
    // Only this tile is made water, so it is the one place where the lines compare their sides.
    Map().SetTerrain(water, TTerrainTypes{ttWater});
    const TFerryKey other{3, 0};
    AddFerry(Map(), other, {{water, mdLeft}, {HexTile(1, 2), mdRight}});

    struct TCase {
        const char* Name;
        TFerryKey Key;
        std::vector<TTileSegment> Sides;
        float Offset;
        float OtherOffset; // of the other line against this one
    };
    // In the last row both lines use the same sides, so the ids decide: 7 gets -1 and 3 gets +1.
    const TCase cases[] = {
        {"own side upper left of the other's left",
         {5, 0},
         {{HexTile(2, 1), mdBottomRight}, {water, mdTopLeft}},
         -1.0F,
         0.0F},
        {"own side right of the other's left",
         {6, 0},
         {{HexTile(3, 2), mdLeft}, {water, mdRight}},
         1.0F,
         0.0F},
        {"no side decides: by ferry id", {7, 0}, {{water, mdLeft}, {HexTile(1, 2), mdRight}}, -1.0F, 1.0F},
    };
    for (const TCase& row : cases) {
        for (const TTileSegment& side : row.Sides)
            Map().AddFerryTile(row.Key, side.TileID, side.Direction, true);
        EXPECT_FLOAT_EQ(cache.GetFerryDrawOffset(kPatch, row.Key), row.Offset) << row.Name;
        // Zero in the table means that the other line's offset is not checked, not that zero is
        // expected.
        if (row.OtherOffset != 0.0F) {
            EXPECT_FLOAT_EQ(cache.GetFerryDrawOffset(kPatch, other), row.OtherOffset) << row.Name;
        }
        // The row's line is removed so that the next row meets only the other line on the water
        // tile.
        for (const TTileSegment& side : row.Sides)
            Map().AddFerryTile(row.Key, side.TileID, side.Direction, false);
    }
    AddFerry(Map(), {8, 0}, {{HexTile(0, 0), mdRight}, {HexTile(1, 0), mdLeft}}); // land only
    EXPECT_FLOAT_EQ(cache.GetFerryDrawOffset(kPatch, {8, 0}), 0.0F);
    EXPECT_FLOAT_EQ(cache.GetFerryDrawOffset("Nowhere", other), 0.0F);
}

} // namespace
} // namespace tolvane::testing
