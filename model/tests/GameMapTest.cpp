/*
 * Exercises TGameMap through its public calls: tiles, terrain by side, neighbours, numbers and
 * terminals, rules, track levels and labels. Tests on the GameMapTest fixture begin with a patch
 * of land tiles and a neighbour function already in place, while the others start from a bare map
 * and add what they need. Within a test the order of calls matters, because later expectations
 * build on the state left by earlier changes. Failed lookups are expected to give plain values
 * such as 0, mdNone or an empty set instead of an error.
 */
#include "model/GameMap.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexNeighbours;
using testing::HexTile;
using testing::Items;
using testing::Terrain;

// The cost of building on a terrain type for which no cost was set.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The patch is five by five, from HexTile(0, 0) to HexTile(4, 4), which is where the counts of 25
// and 24 tiles below come from. GoogleTest builds a new fixture object for each test, so a tile
// removed or changed in one test is back in the next.
class GameMapTest : public ::testing::Test {
protected:
    void SetUp() override { FillWithLand(map); }

    TGameMap map{7};
    // An inner tile: its six neighbours are in the patch, so a test can use any side of it without
    // meeting the edge.
    const TTileID centre = HexTile(2, 2);
    // An id outside the patch, for calls that must cope with a tile the map does not have.
    const TTileID unknown = 999;
};

// ---- Identity, extent, tile table

TEST(GameMapNewTest, StartsEmptyWithInfiniteBuildingCosts) {
    TGameMap map(12);
    EXPECT_EQ(map.GetMapID(), 12U);
    // NaN is unequal to itself, so an equality check on the unset points would fail even when they
    // are right; isnan is needed.
    EXPECT_TRUE(std::isnan(map.GetMinPoint().X) && std::isnan(map.GetMinPoint().Y));
    EXPECT_TRUE(std::isnan(map.GetMaxPoint().X) && std::isnan(map.GetMaxPoint().Y));
    EXPECT_EQ(map.GetTileCount(), 0);
    EXPECT_EQ(map.GetLabelCount(), 0);
    EXPECT_TRUE(Items(map.GetFerries()).empty());
    EXPECT_FALSE(map.IsLoaded());
    EXPECT_EQ(map.ToJson(), "");
    // The cost must be infinite across the whole enum range, both ends included. An unset cost
    // therefore reads as unaffordable, not as free.
    for (int type = ttNone; type <= ttPrebuiltTrack; ++type)
        EXPECT_EQ(map.GetBuildingCost(static_cast<TTerrainType>(type)), kInf) << type;
    // The getter falls back to 0.0 without creating the rule, which the HasRule check after it
    // confirms. A caller who must tell "unset" from "set to 0" has to ask HasRule.
    EXPECT_EQ(map.GetAllowSavingBuildingAllowance(), 0.0);
    EXPECT_FALSE(map.HasRule("AllowSavingBuildingAllowance"));
    EXPECT_EQ(TGameMap().GetMapID(), 0U);
}

TEST(GameMapNewTest, ExtentPointsAndUsageCount) {
    TGameMap map;
    map.SetMinPoint({-1.5F, -2.0F});
    map.SetMaxPoint({10.0F, 8.5F});
    // The coordinates are exact in binary floating point, so plain equality is fine here. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(map.GetMinPoint(), (TPointF{-1.5F, -2.0F}));
    EXPECT_EQ(map.GetMaxPoint(), (TPointF{10.0F, 8.5F}));
    map.IncUsageCount();
    map.IncUsageCount();
    map.DecUsageCount();
    EXPECT_EQ(map.GetUsageCount(), 1);
}

TEST(GameMapNewTest, OrientationIsKeptModulo360WithTheValuesSign) {
    // The expected values follow the C++ remainder, which rounds the quotient towards zero: -370
    // is -1 * 360 - 10 and is kept as -10, not as 350. Readers of the orientation must therefore
    // expect values from -359 to 359.
    const struct {
        int32_t given, stored;
    } cases[] = {{370, 10}, {720, 0}, {-30, -30}, {-370, -10}, {359, 359}, {360, 0}, {-720, 0}};
    TGameMap map;
    for (const auto& c : cases) {
        map.SetOrientation(c.given);
        EXPECT_EQ(map.GetOrientation(), c.stored) << c.given;
    }
}

TEST_F(GameMapTest, SetHasTileKeepsAnExistingTileAndRemovesOnFalse) {
    map.SetTileNumbers(centre, TTileNumbers({tn23}));
    map.SetTileName(centre, "Harbour");
    // Asking for a tile that exists must not reset it: the number and the name set above have to
    // survive, and the count stays at 25.
    map.SetHasTile(centre, true);
    EXPECT_EQ(map.GetTileNumbers(centre), TTileNumbers({tn23}));
    EXPECT_EQ(map.GetTileName(centre), "Harbour");
    EXPECT_EQ(map.GetTileCount(), 25);

    map.SetHasTile(centre, false);
    EXPECT_FALSE(map.HasTile(centre));
    EXPECT_EQ(map.GetTileName(centre), "");
    EXPECT_EQ(map.GetTileCount(), 24);
    map.SetHasTile(centre, false); // absent: nothing
    EXPECT_EQ(map.GetTileCount(), 24);
}

TEST_F(GameMapTest, GetTileIDsListsEveryTileInAscendingOrder) {
    // HexTile(0, 0) has the lowest id of the patch and HexTile(4, 4) the highest, so the two ends
    // of the list are known in advance.
    const std::vector<TTileID> ids = Items(map.GetTileIDs());
    ASSERT_EQ(ids.size(), 25U);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.front(), HexTile(0, 0));
    EXPECT_EQ(ids.back(), HexTile(4, 4));
}

TEST_F(GameMapTest, ChangesToAnUnknownTileLeaveItUnknown) {
    // None of these setters may create the tile as a side effect; SetHasTile is the call that adds
    // one. Code that fills a map must therefore add the tile first and describe it afterwards.
    map.SetTerrain(unknown, Terrain({ttHill}));
    map.SetAnyTerrain(unknown, Terrain({ttHill}));
    map.SetSideTerrain(unknown, mdLeft, Terrain({ttHill}));
    map.SetRiver(unknown, mdLeft, true);
    map.SetCountryBorder(unknown, mdNone, true);
    map.SetSmallTown(unknown, true);
    // False is the value that matters here, because it is the one that adds a terrain type,
    // ttExtraterritorial, to a known tile.
    map.SetTerritorial(unknown, false);
    map.SetTileNumbers(unknown, TTileNumbers({tn11}));
    map.SetTileName(unknown, "Nowhere");
    map.SetPrebuiltTrackAt(unknown, mdRight, true);

    EXPECT_FALSE(map.HasTile(unknown));
    EXPECT_EQ(map.GetTileCount(), 25);
    EXPECT_TRUE(map.GetAnyTerrain(unknown).IsEmpty());
    EXPECT_TRUE(map.GetTerrain(unknown).IsEmpty());
    EXPECT_TRUE(map.GetSideTerrain(unknown, mdLeft).IsEmpty());
    EXPECT_FALSE(map.HasRiver(unknown, mdLeft));
    // A fresh land tile is territorial, but an absent one is not. A false answer alone does not
    // prove that the tile is marked ttExtraterritorial.
    EXPECT_FALSE(map.IsTerritorial(unknown));
    EXPECT_TRUE(map.GetTileNumbers(unknown).IsEmpty());
    EXPECT_EQ(map.GetTileName(unknown), "");
    // 0 is the answer for "no such tile", so it cannot serve as the id of a real one.
    EXPECT_EQ(map.FindTile("Nowhere"), 0U);
}

// ---- Terrain

TEST_F(GameMapTest, SettingWaterOnLandWithARiverKeepsTheRiver) {
    // The river lies on one side, which makes it a partial type, while land lies on all six and is
    // common to the tile.
    map.SetRiver(centre, mdTopLeft, true);
    // SetTerrain swaps the common types and leaves the partial ones where they are: the top left
    // side goes from land and river to water and river, the other five from land to water.
    map.SetTerrain(centre, Terrain({ttWater}));

    // The river is missing from this answer because it is not on every side; the loop below finds
    // it by asking side by side.
    EXPECT_EQ(map.GetTerrain(centre), Terrain({ttWater}));
    for (TMapDirection side : {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight}) {
        const TTerrainTypes terrain = map.GetSideTerrain(centre, side);
        EXPECT_TRUE(terrain.Contains(ttWater)) << side;
        EXPECT_FALSE(terrain.Contains(ttLand)) << side;
        EXPECT_EQ(terrain.Contains(ttRiver), side == mdTopLeft) << side;
    }
}

TEST_F(GameMapTest, SetAnyTerrainRemovesPartialTypesThatAreNotInTheSet) {
    // The same start as in the test before, but SetAnyTerrain takes the set as the full content of
    // the tile, so the river goes as well. Choose between the two setters by whether edge features
    // have to survive.
    map.SetRiver(centre, mdTopLeft, true);
    map.SetAnyTerrain(centre, Terrain({ttHill}));
    EXPECT_EQ(map.GetAnyTerrain(centre), Terrain({ttHill}));
    EXPECT_EQ(map.GetTerrain(centre), Terrain({ttHill}));
}

TEST_F(GameMapTest, TheTilesOwnEntryShowsOnlyInGetAnyTerrain) {
    // mdNone addresses an entry that the tile holds beside its six sides. A type written there
    // belongs to the tile but to none of its edges, so searches and common terrain pass over it.
    map.SetCountryBorder(centre, mdNone, true);
    EXPECT_TRUE(map.HasCountryBorder(centre, mdNone));
    EXPECT_TRUE(map.GetAnyTerrain(centre).Contains(ttCountryBorder));
    EXPECT_FALSE(map.GetTerrain(centre).Contains(ttCountryBorder));
    EXPECT_TRUE(map.GetSideTerrain(centre, mdNone).Contains(ttCountryBorder)); // reads GetAnyTerrain
    EXPECT_FALSE(map.HasCountryBorder(centre, mdLeft));
    EXPECT_TRUE(Items(map.GetTilesWithTerrain(ttCountryBorder)).empty());
}

TEST_F(GameMapTest, GetTerrainAnswersOnlyTheCommonTypes) {
    // The right side now has land and hill, the other five land alone. GetTerrain gives what the
    // six sides share, land, and GetAnyTerrain what occurs anywhere, land and hill.
    map.SetSideTerrain(centre, mdRight, Terrain({ttLand, ttHill}));
    EXPECT_EQ(map.GetTerrain(centre), Terrain({ttLand}));
    EXPECT_EQ(map.GetAnyTerrain(centre), Terrain({ttLand, ttHill}));
    // mdNone writes through SetAnyTerrain: the hill that stood on one side goes.
    map.SetSideTerrain(centre, mdNone, Terrain({ttLand, ttSwamp}));
    EXPECT_EQ(map.GetAnyTerrain(centre), Terrain({ttLand, ttSwamp}));
}

TEST_F(GameMapTest, AnEdgeFeatureChangesOnlyOneSideOfOneTile) {
    // Both tiles keep their own record of the edge between them. A river that should be seen from
    // either side takes two calls, one with mdLeft on this tile and one with mdRight on its left
    // neighbour.
    const TTileID left = HexTile(1, 2);
    map.SetRiver(centre, mdLeft, true);
    EXPECT_TRUE(map.HasRiver(centre, mdLeft));
    EXPECT_FALSE(map.HasRiver(left, mdRight));
    EXPECT_FALSE(map.HasRiver(centre, mdRight));
    map.SetRiver(left, mdRight, true);
    EXPECT_TRUE(map.HasRiver(left, mdRight));

    map.SetStream(centre, mdTopRight, true);
    map.SetBoundary(centre, mdBottomLeft, true);
    EXPECT_TRUE(map.HasStream(centre, mdTopRight));
    EXPECT_TRUE(map.HasBoundary(centre, mdBottomLeft));
    map.SetRiver(centre, mdLeft, false);
    EXPECT_FALSE(map.HasRiver(centre, mdLeft));
}

TEST_F(GameMapTest, WholeTileFeaturesAreReadOnAnySideAndWrittenOnAll) {
    EXPECT_TRUE(map.IsTerritorial(centre));
    // The property is stored the other way round: making the tile non-territorial adds
    // ttExtraterritorial to all its sides, and setting it back to true takes that type away.
    map.SetTerritorial(centre, false);
    EXPECT_FALSE(map.IsTerritorial(centre));
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttExtraterritorial));
    map.SetTerritorial(centre, true);
    EXPECT_TRUE(map.IsTerritorial(centre));

    map.SetSmallTown(centre, true);
    map.SetMargin(centre, true);
    EXPECT_TRUE(map.IsSmallTown(centre));
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttSmallTown));
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttMargin));

    // One side is enough for the any-side getters.
    map.SetSpecialDestinationAt(centre, mdRight, true);
    EXPECT_TRUE(map.IsSpecialDestination(centre));
    EXPECT_TRUE(map.IsSpecialDestinationAt(centre, mdRight));
    EXPECT_FALSE(map.IsSpecialDestinationAt(centre, mdLeft));
    EXPECT_TRUE(map.IsSpecialDestinationAt(centre, mdNone));
    // mdNone means the whole tile.
    map.SetSpecialDestinationAt(centre, mdNone, false);
    // The mark stood on the right side alone, so this passes only if the mdNone write reached the
    // sides and not just the tile's own entry.
    EXPECT_FALSE(map.IsSpecialDestination(centre));
    map.SetSpecialDestinationAt(centre, mdNone, true);
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttSpecialDestination));
}

TEST_F(GameMapTest, FerryMarksAtTheTilesOwnEntry) {
    // The ferry types go to the left side and not to the own entry. That is what separates the two
    // mdNone reads further down, where line and port give different answers.
    map.SetSideTerrain(centre, mdLeft, Terrain({ttLand, ttFerryLine, ttFerryPort}));
    EXPECT_TRUE(map.HasFerryLine(centre));
    EXPECT_TRUE(map.HasFerryPort(centre));
    EXPECT_TRUE(map.HasFerryLineAt(centre, mdLeft));
    EXPECT_FALSE(map.HasFerryLineAt(centre, mdRight));
    // The line is read through GetSideTerrain (anywhere on the tile), the port from the own entry only.
    EXPECT_TRUE(map.HasFerryLineAt(centre, mdNone));
    EXPECT_FALSE(map.HasFerryPortAt(centre, mdNone));
    EXPECT_TRUE(map.HasFerryPortAt(centre, mdLeft));
}

TEST_F(GameMapTest, PrebuiltTrackSegmentsInTileAndSideOrder) {
    // The segments are added out of order on purpose: the result has to put tile (1, 1) before (3,
    // 3), and within (3, 3) the left side before the bottom right one.
    map.SetPrebuiltTrackAt(HexTile(3, 3), mdBottomRight, true);
    map.SetPrebuiltTrackAt(HexTile(3, 3), mdLeft, true);
    map.SetPrebuiltTrackAt(HexTile(1, 1), mdTopRight, true);
    map.SetPrebuiltTrackAt(HexTile(1, 1), mdNone, true); // the own entry is not listed
    EXPECT_TRUE(map.IsPrebuiltTrackAt(HexTile(3, 3), mdLeft));
    EXPECT_FALSE(map.IsPrebuiltTrackAt(HexTile(3, 3), mdRight));
    const std::vector<TTileSegment> expected{
        {HexTile(1, 1), mdTopRight}, {HexTile(3, 3), mdLeft}, {HexTile(3, 3), mdBottomRight}};
    EXPECT_EQ(Items(map.GetPrebuiltTrackSegments()), expected);
}

TEST_F(GameMapTest, TilesWithTerrainLookAtTheSidesOnly) {
    map.SetTerrain(HexTile(0, 1), Terrain({ttHill}));
    // One side with the type is enough for the tile to be found, just as the tile above is found
    // with hill on all its sides.
    map.SetSideTerrain(HexTile(4, 1), mdRight, Terrain({ttLand, ttHill}));
    map.SetRiver(HexTile(2, 3), mdNone, true); // own entry only
    map.SetRiver(HexTile(3, 3), mdLeft, true);

    EXPECT_EQ(Items(map.GetTilesWithTerrain(ttHill)), (std::vector<TTileID>{HexTile(0, 1), HexTile(4, 1)}));
    EXPECT_EQ(Items(map.GetTilesWithTerrain(ttRiver)), std::vector<TTileID>{HexTile(3, 3)});
    // A set of types matches a tile that has at least one of them, and each tile is listed once.
    // (4, 1) comes before (3, 3) because the order runs row by row.
    EXPECT_EQ(Items(map.GetTilesWithTerrain(Terrain({ttRiver, ttHill}))),
              (std::vector<TTileID>{HexTile(0, 1), HexTile(4, 1), HexTile(3, 3)}));
    // Types that occur nowhere on the map give an empty result.
    EXPECT_TRUE(Items(map.GetTilesWithTerrain(Terrain({ttSwamp, ttTown}))).empty());
}

// ---- Neighbours

TEST_F(GameMapTest, GetNeighboursZeroesTilesOffTheMapButGetNeighbourDoesNot) {
    // Taking away the right neighbour puts a hole in the middle of the patch, so the two kinds of
    // lookup can be told apart.
    map.SetHasTile(HexTile(3, 2), false);
    const TTileNeighbours neighbours = map.GetNeighbours(centre);
    EXPECT_EQ(neighbours[mdNone], 0U);
    EXPECT_EQ(neighbours[mdLeft], HexTile(1, 2));
    EXPECT_EQ(neighbours[mdRight], 0U);
    // The columns are slanted: going up to the left keeps the first coordinate, going down to the
    // left lowers it by one.
    EXPECT_EQ(neighbours[mdTopLeft], HexTile(2, 1));
    EXPECT_EQ(neighbours[mdTopRight], HexTile(3, 1));
    EXPECT_EQ(neighbours[mdBottomLeft], HexTile(1, 3));
    EXPECT_EQ(neighbours[mdBottomRight], HexTile(2, 3));
    // GetNeighbours checks its results against the tile table, while GetNeighbour and
    // GetDirectionTo pass on what the neighbour function says. Whoever follows GetNeighbour to
    // another tile has to check HasTile first.
    EXPECT_EQ(map.GetNeighbour(centre, mdRight), HexTile(3, 2));
    EXPECT_EQ(map.GetDirectionTo(centre, HexTile(3, 2)), mdRight);
}

// What a reader kept from the tiles holds exactly while the revision stays: every change of a tile, its
// terrain or the neighbours moves it, and no two maps share one.
TEST_F(GameMapTest, TheTileRevisionMovesWithEveryChangeOfTilesTerrainOrNeighbours) {
    struct TCase {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the map and the
        // tile come in as arguments.
        void (*change)(TGameMap&, TTileID);
    };
    // The changes pile up on one map, so each entry starts from what the earlier ones left. The
    // removal of the tile stands last because the entries before it need the tile to exist.
    const TCase changes[] = {
        {"tile added", [](TGameMap& m, TTileID) { m.SetHasTile(HexTile(9, 9), true); }},
        {"terrain", [](TGameMap& m, TTileID t) { m.SetTerrain(t, Terrain({ttHill})); }},
        {"own entry", [](TGameMap& m, TTileID t) { m.SetAnyTerrain(t, Terrain({ttWater})); }},
        {"one side", [](TGameMap& m, TTileID t) { m.SetSideTerrain(t, mdLeft, Terrain({ttHill})); }},
        {"river", [](TGameMap& m, TTileID t) { m.SetRiver(t, mdRight, true); }},
        {"small town", [](TGameMap& m, TTileID t) { m.SetSmallTown(t, true); }},
        {"territorial", [](TGameMap& m, TTileID t) { m.SetTerritorial(t, false); }},
        {"ferry side",
         [](TGameMap& m, TTileID t) {
             m.AddFerryTile(TFerryKey{3, 0}, t, mdLeft, true);
         }},
        {"neighbours", [](TGameMap& m, TTileID) { m.SetNeighbourFunction(HexNeighbours); }},
        {"tile removed", [](TGameMap& m, TTileID t) { m.SetHasTile(t, false); }},
    };
    for (const TCase& c : changes) {
        SCOPED_TRACE(c.name);
        const uint64_t before = map.GetTileRevision();
        c.change(map, centre);
        // The number only has to differ from the one before. Code that keeps results should
        // compare for equality and not rely on it growing.
        EXPECT_NE(map.GetTileRevision(), before);
    }
    // Reads, a new map name and a write to an absent tile must leave the number alone, or readers
    // would throw away kept results that are still good.
    const uint64_t now = map.GetTileRevision();
    map.GetTrackLevel(centre, tdLeftInbound);
    map.SetName("Renamed");
    map.SetTerrain(unknown, Terrain({ttHill})); // no such tile: nothing changes
    EXPECT_EQ(map.GetTileRevision(), now);

    // The second map is filled in the same way, yet its number must differ, so a reader can
    // compare the revision alone without also noting which map it came from.
    TGameMap other{8};
    FillWithLand(other);
    EXPECT_NE(other.GetTileRevision(), map.GetTileRevision());
}

TEST_F(GameMapTest, DirectionToANeighbour) {
    // The six adjacent tiles give the side they touch. A tile further off, the tile itself and 0
    // have no direction and give mdNone.
    const struct {
        TTileID to;
        TMapDirection expected;
    } cases[] = {{HexTile(1, 2), mdLeft},
                 {HexTile(3, 2), mdRight},
                 {HexTile(2, 1), mdTopLeft},
                 {HexTile(3, 1), mdTopRight},
                 {HexTile(1, 3), mdBottomLeft},
                 {HexTile(2, 3), mdBottomRight},
                 {HexTile(4, 4), mdNone},
                 {centre, mdNone},
                 {0, mdNone}};
    for (const auto& c : cases)
        EXPECT_EQ(map.GetDirectionTo(centre, c.to), c.expected) << c.to;
    // At the edge of the patch the function reports 0 for the missing sides; 0 is still no neighbour.
    EXPECT_EQ(map.GetDirectionTo(HexTile(0, 0), 0), mdNone);
}

TEST(GameMapNeighbourTest, WithoutANeighbourFunctionThereAreNoNeighbours) {
    TGameMap map;
    map.SetHasTile(HexTile(2, 2), true);
    map.SetHasTile(HexTile(3, 2), true);
    // Both tiles exist, so the zeroes come from the lack of a neighbour function and not from the
    // tile table.
    EXPECT_EQ(map.GetNeighbours(HexTile(2, 2)), TTileNeighbours{});
    EXPECT_EQ(map.GetNeighbour(HexTile(2, 2), mdRight), 0U);
    EXPECT_EQ(map.GetDirectionTo(HexTile(2, 2), HexTile(3, 2)), mdNone);
    // The function can be set, replaced or taken away at any time, and the next lookup must follow
    // it. An answer remembered from an earlier function would fail here or after the nullptr
    // below.
    map.SetNeighbourFunction(HexNeighbours);
    EXPECT_EQ(map.GetDirectionTo(HexTile(2, 2), HexTile(3, 2)), mdRight);
    map.SetNeighbourFunction(nullptr);
    EXPECT_EQ(map.GetDirectionTo(HexTile(2, 2), HexTile(3, 2)), mdNone);
}

// ---- Tile numbers, names, searches, terminals

TEST_F(GameMapTest, TownNumbersMakeTheTileATownForGood) {
    // tni23 is a special destination number, which does not turn the tile into a town.
    map.SetTileNumbers(centre, TTileNumbers({tni23}));
    EXPECT_FALSE(map.GetAnyTerrain(centre).Contains(ttTown));
    // One town number in the set, tn45, is enough to add ttTown, even next to a special
    // destination number.
    map.SetTileNumbers(centre, TTileNumbers({tni23, tn45}));
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttTown));
    // Clearing the numbers does not take the terrain back. To stop the tile being a town, its
    // terrain has to be written as well.
    map.SetTileNumbers(centre, TTileNumbers());
    EXPECT_TRUE(map.GetTileNumbers(centre).IsEmpty());
    EXPECT_TRUE(map.GetTerrain(centre).Contains(ttTown));
}

TEST_F(GameMapTest, FindTileByNameThenByTheDigitsOfANumber) {
    // The search goes through the names first and then the numbers. A name must match in full but
    // in any case, so "lINDHOLM" is found and "Lindhol" is not; a number matches by its bare
    // digits, so "56" finds tn56 while the text "tn56" does not.
    map.SetTileName(HexTile(4, 4), "Lindholm");
    map.SetTileNumbers(HexTile(0, 1), TTileNumbers({tni23}));
    map.SetTileNumbers(HexTile(1, 1), TTileNumbers({tn56}));
    map.SetTileName(HexTile(3, 4), "23");

    const struct {
        const char* text;
        TTileID expected;
    } cases[] = {{"Lindholm", HexTile(4, 4)},
                 {"lINDHOLM", HexTile(4, 4)},
                 {"Lindhol", 0},
                 {"23", HexTile(3, 4)}, // a name beats a number, although the numbered tile comes first
                 {"56", HexTile(1, 1)},
                 {"-23", 0},
                 {"tn56", 0},
                 {"", 0},
                 {"0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(map.FindTile(c.text), c.expected) << c.text;

    map.SetTileName(HexTile(3, 4), "");
    EXPECT_EQ(map.FindTile("23"), HexTile(0, 1)); // the special destination's digits match too
    // This search takes the number itself and not its digits, and gives 0 when no tile carries it.
    EXPECT_EQ(map.FindTileByNumber(tn56), HexTile(1, 1));
    EXPECT_EQ(map.FindTileByNumber(tn11), 0U);
}

TEST_F(GameMapTest, NumberSearchesSeparateTownsFromSpecialDestinations) {
    map.SetTileNumbers(HexTile(0, 0), TTileNumbers({tn23}));
    // The tile that carries both kinds of number; it has to turn up in the town lists and in the
    // special destination lists.
    map.SetTileNumbers(HexTile(1, 0), TTileNumbers({tn23, tni23}));
    map.SetTileNumbers(HexTile(2, 0), TTileNumbers({tni44}));

    using V = std::vector<TTileID>;
    EXPECT_EQ(Items(map.GetTilesWithNumber(tn23)), (V{HexTile(0, 0), HexTile(1, 0)}));
    EXPECT_EQ(Items(map.GetTilesOfNumber(tni23)), (V{HexTile(1, 0)}));
    EXPECT_EQ(Items(map.GetTownTiles(tn23)), (V{HexTile(0, 0), HexTile(1, 0)}));
    // Tile (1, 0) does carry tni23, but a special destination number is not accepted as a town.
    // The opposite case, tn23 asked for as a special destination, is refused in the same way
    // below.
    EXPECT_TRUE(Items(map.GetTownTiles(tni23)).empty());
    EXPECT_EQ(Items(map.GetSpecialDestinationTiles(tni44)), (V{HexTile(2, 0)}));
    EXPECT_TRUE(Items(map.GetSpecialDestinationTiles(tn23)).empty());
    EXPECT_EQ(Items(map.GetAllTownTiles()), (V{HexTile(0, 0), HexTile(1, 0)}));
    EXPECT_EQ(Items(map.GetAllSpecialDestinationTiles()), (V{HexTile(1, 0), HexTile(2, 0)}));
    // Only the number of the terminal counts for this search, so the tile id 999, which is not on
    // the map, does no harm.
    EXPECT_EQ(Items(map.GetTerminalTiles(TTerminal(tni23, 999))), (V{HexTile(1, 0)}));

    // Here number and tile must both fit: the right number on the wrong tile is not a terminal,
    // nor is one on an absent tile.
    EXPECT_TRUE(map.HasTerminal(TTerminal(tni23, HexTile(1, 0))));
    EXPECT_FALSE(map.HasTerminal(TTerminal(tni23, HexTile(0, 0))));
    EXPECT_FALSE(map.HasTerminal(TTerminal(tn23, unknown)));
}

TEST(GameMapTerminalTest, TerminalsAreSortedByNumberThenTile) {
    TGameMap map;
    for (TTileID id : {3U, 8U, 9U}) {
        // The tile has to be added before its terrain is set, since a terrain write to an absent
        // tile is ignored.
        map.SetHasTile(id, true);
        map.SetTerrain(id, Terrain({ttLand}));
    }
    // Numbers are given to tile 8 before tile 3, so the sorted result cannot come from the order
    // of the calls.
    map.SetTileNumbers(8, TTileNumbers({tn11}));
    map.SetTileNumbers(9, TTileNumbers({tni12, tn16}));
    map.SetTileNumbers(3, TTileNumbers({tn11}));

    // Tile 9 has two numbers and so yields two terminals, which end up apart: tni12 sorts before
    // the town numbers, and tn16 after tn11. The two terminals of tn11 are ordered by tile, 3
    // before 8.
    const std::vector<TTerminal> all{{tni12, 9}, {tn11, 3}, {tn11, 8}, {tn16, 9}};
    EXPECT_EQ(Items(map.GetTerminals()), all);
    EXPECT_EQ(Items(map.GetTownTerminals()), (std::vector<TTerminal>{{tn11, 3}, {tn11, 8}, {tn16, 9}}));
    EXPECT_EQ(Items(map.GetSpecialDestinationTerminals()), (std::vector<TTerminal>{{tni12, 9}}));

    // A town that lost ttTown on one side is no town terminal any more, but still a terminal.
    TTerrainTypes side = map.GetSideTerrain(8, mdBottomLeft);
    // The variable is a copy of the side's types; the exclusion reaches the map through the
    // SetSideTerrain call below.
    side.Exclude(ttTown);
    map.SetSideTerrain(8, mdBottomLeft, side);
    EXPECT_EQ(Items(map.GetTownTerminals()), (std::vector<TTerminal>{{tn11, 3}, {tn16, 9}}));
    // The full list goes by the numbers on the tiles and not by their terrain, so it is unchanged.
    EXPECT_EQ(Items(map.GetTerminals()), all);
}

// The town terminals are kept between changes of the tiles, since a save asks for them at every turn's end:
// each kind of change shows in the next answer.
TEST(GameMapTerminalTest, TheTownTerminalsFollowEveryChangeOfTheTiles) {
    // Each case states the full list expected after its change. In the last one tile 3 keeps its
    // number tn11 and still drops out, because its new terrain no longer includes ttTown.
    struct Case {
        const char* label;
        void (*change)(TGameMap&);
        std::vector<TTerminal> towns;
    };
    const Case cases[] = {
        {"a town number added",
         [](TGameMap& m) { m.SetTileNumbers(9, TTileNumbers({tn16})); },
         {{tn11, 3}, {tn11, 8}, {tn16, 9}}},
        {"a number taken away", [](TGameMap& m) { m.SetTileNumbers(8, TTileNumbers()); }, {{tn11, 3}}},
        {"a tile removed", [](TGameMap& m) { m.SetHasTile(3, false); }, {{tn11, 8}}},
        {"a town's terrain", [](TGameMap& m) { m.SetAnyTerrain(3, Terrain({ttLand})); }, {{tn11, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new map for each case keeps the changes apart; all start with towns on tiles 3 and 8
        // and plain land on 9.
        TGameMap map;
        for (TTileID id : {3U, 8U, 9U}) {
            map.SetHasTile(id, true);
            map.SetTerrain(id, Terrain({ttLand}));
        }
        map.SetTileNumbers(3, TTileNumbers({tn11}));
        map.SetTileNumbers(8, TTileNumbers({tn11}));
        // This call is more than a check of the start: it makes the map build the list it keeps.
        // Without it the change would come before anything was kept, and a stale list could go
        // unnoticed.
        ASSERT_EQ(Items(map.GetTownTerminals()), (std::vector<TTerminal>{{tn11, 3}, {tn11, 8}}));
        c.change(map);
        // The first call has to notice the change; the second follows with nothing changed in
        // between and must give the same list.
        EXPECT_EQ(Items(map.GetTownTerminals()), c.towns);
        EXPECT_EQ(Items(map.GetTownTerminals()), c.towns);
    }
}

TEST(GameMapTerminalTest, SpecialDestinationNamesAreKeptForSpecialNumbersOnly) {
    TGameMap map;
    // A town number is refused silently: neither the name nor the number itself is recorded.
    map.SetSpecialDestinationName(tn23, "Ignored");
    EXPECT_EQ(map.GetSpecialDestinationName(tn23), "");
    EXPECT_TRUE(map.GetSpecialDestinationNumbers().IsEmpty());

    map.SetSpecialDestinationName(tni23, "");
    map.SetSpecialDestinationName(tni61, "Lighthouse");
    EXPECT_EQ(map.GetSpecialDestinationNumbers(), TTileNumbers({tni23, tni61}));
    EXPECT_EQ(map.GetSpecialDestinationName(tni61), "Lighthouse");
    EXPECT_EQ(map.GetSpecialDestinationName(tni62), "");
}

// ---- Rules

TEST(GameMapRuleTest, BuildingCostsAreDoubleRules) {
    TGameMap map;
    // Building costs live among the rules, under "BuildingCost" and the terrain name. The infinite
    // default is therefore also readable as text.
    EXPECT_EQ(map.GetRule("BuildingCostLand"), "+Inf");
    map.SetRule("BuildingCostHill", "2.5");
    EXPECT_EQ(map.GetBuildingCost(ttHill), 2.5);
    // The spelling differs only in case, so this overwrites the 2.5 set above and does not add a
    // second rule.
    map.SetRule("BUILDINGCOSTHILL", "3");
    EXPECT_EQ(map.GetBuildingCost(ttHill), 3.0);
    map.SetBuildingCost(ttSwamp, 4.0);
    // The typed setter writes a text that the rule getter returns; a whole number keeps one
    // decimal, so 4.0 becomes "4.0" and not "4".
    EXPECT_EQ(map.GetRule("buildingcostswamp"), "4.0");
    EXPECT_EQ(map.GetBuildingCost(ttWater), kInf);
}

TEST(GameMapRuleTest, RulesByNameWithoutCase) {
    TGameMap map;
    EXPECT_EQ(map.GetRule("HomeTowns3"), "");
    EXPECT_FALSE(map.HasRule("HomeTowns3"));
    map.SetRule("HomeTowns3", "11,12;13");
    EXPECT_TRUE(map.HasRule("hometowns3"));
    EXPECT_EQ(map.GetRule("HOMETOWNS3"), "11,12;13");

    // Writing through the typed setter is what brings the rule into being; on a new map HasRule
    // denies it.
    map.SetAllowSavingBuildingAllowance(0.5);
    EXPECT_TRUE(map.HasRule("AllowSavingBuildingAllowance"));
    EXPECT_EQ(map.GetAllowSavingBuildingAllowance(), 0.5);

    const std::vector<std::string> names = Items(map.GetRuleNames());
    // Two of the names were added in this test, so the other 19 come with a new map. A further
    // built-in rule changes this number.
    EXPECT_EQ(names.size(), 21U);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Names are listed in lower case, whatever the spelling used to set them, so code that
    // compares them has to do so in lower case too.
    EXPECT_EQ(names.front(), "allowsavingbuildingallowance");
    EXPECT_NE(std::find(names.begin(), names.end(), "buildingcostprebuilttrack"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "hometowns3"), names.end());
}

// ---- Track level and segment connection

TEST_F(GameMapTest, TrackLevelFollowsTheHillsOnBothSidesOfTheEdge) {
    const TTileID right = HexTile(3, 2);
    // A hill on both sides of the edge makes the track raised. A hill on this side alone makes a
    // ramp: inbound runs from the edge up to the centre, tlGroundToRaised, and outbound the same
    // way down, tlRaisedToGround. Without a hill here the track stays on the ground, even if the
    // far side has one.
    const struct {
        bool hereHill, thereHill;
        TTrackDirection direction;
        TTrackLevel expected;
    } cases[] = {
        {true, true, tdRightInbound, tlRaised},          {true, true, tdRightOutbound, tlRaised},
        {true, false, tdRightInbound, tlGroundToRaised}, {true, false, tdRightOutbound, tlRaisedToGround},
        {false, true, tdRightInbound, tlGround},         {false, false, tdRightOutbound, tlGround},
    };
    for (const auto& c : cases) {
        // Both records of the shared edge are rewritten for each case, mdRight here and mdLeft on
        // the neighbour, so no hill is left over from the case before.
        map.SetSideTerrain(centre, mdRight, c.hereHill ? Terrain({ttLand, ttHill}) : Terrain({ttLand}));
        map.SetSideTerrain(right, mdLeft, c.thereHill ? Terrain({ttLand, ttHill}) : Terrain({ttLand}));
        EXPECT_EQ(map.GetTrackLevel(centre, c.direction), c.expected)
            << c.hereHill << c.thereHill << ToString(c.direction);
    }
}

TEST_F(GameMapTest, TrackLevelAtTheEdgeOfTheMapTreatsTheFarSideAsNoHill) {
    const TTileID edge = HexTile(4, 2); // no right neighbour in the patch
    map.SetTerrain(edge, Terrain({ttHill}));
    // Hill here and nothing beyond counts as hill on this side alone, so the track gets a ramp as
    // in the table of the test before.
    EXPECT_EQ(map.GetTrackLevel(edge, tdRightInbound), tlGroundToRaised);
    // A hill across the edge on a tile that is not on this map does not count either.
    map.SetTerrain(centre, Terrain({ttHill}));
    map.SetTerrain(HexTile(3, 2), Terrain({ttHill}));
    // The neighbour function still names this tile, so the level must come from a check that the
    // tile exists and not from the id alone.
    map.SetHasTile(HexTile(3, 2), false);
    EXPECT_EQ(map.GetTrackLevel(centre, tdRightOutbound), tlRaisedToGround);
}

TEST_F(GameMapTest, SegmentConnection) {
    const TTileID t = centre;
    const TTileID u = HexTile(3, 2); // t's right neighbour
    const TTileID far = HexTile(4, 4);
    // Two segments join when the first ends where and at the height at which the second starts. An
    // inbound one ends at the tile centre: tlGroundToRaised arrives raised, so it meets
    // tlRaisedToGround but not tlGround. An outbound one ends at its edge, so the next must enter
    // there, either back into the same tile by the same side or into the neighbour by the facing
    // side. Going out at the top right of t does not lead to u, for example.
    const struct {
        TTrackSegment earlier, later;
        bool expected;
    } cases[] = {
        // Through the tile centre: the sides are not compared, the heights are.
        {{t, tdRightInbound, tlGround}, {t, tdLeftOutbound, tlGround}, true},
        {{t, tdRightInbound, tlGround}, {t, tdRightOutbound, tlGround}, true},
        {{t, tdRightInbound, tlGroundToRaised}, {t, tdLeftOutbound, tlGround}, false},
        {{t, tdRightInbound, tlGroundToRaised}, {t, tdLeftOutbound, tlRaisedToGround}, true},
        // Turning back at the same side.
        {{t, tdRightOutbound, tlGround}, {t, tdRightInbound, tlGround}, true},
        {{t, tdRightOutbound, tlGround}, {t, tdLeftInbound, tlGround}, false},
        // Across an edge, and the same pair swapped.
        {{t, tdRightOutbound, tlGround}, {u, tdLeftInbound, tlGround}, true},
        {{u, tdLeftInbound, tlGround}, {t, tdRightOutbound, tlGround}, false},
        {{t, tdRightOutbound, tlRaised}, {u, tdLeftInbound, tlGround}, false},
        {{t, tdRightOutbound, tlGround}, {far, tdLeftInbound, tlGround}, false},
        {{t, tdTopRightOutbound, tlGround}, {u, tdLeftInbound, tlGround}, false},
        // Two of one sense, or a segment without a level, never join.
        {{t, tdRightOutbound, tlGround}, {u, tdLeftOutbound, tlGround}, false},
        {{t, tdRightInbound, tlGround}, {t, tdLeftInbound, tlGround}, false},
        {{t, tdRightOutbound, tlNone}, {u, tdLeftInbound, tlNone}, false},
        {{t, tdRightInbound, tlGround}, {t, tdNone, tlGround}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map.AreSegmentsConnected(c.earlier, c.later), c.expected)
            << c.earlier.ToJson() << " -> " << c.later.ToJson();
}

// ---- Labels

TEST_F(GameMapTest, LabelsByIndex) {
    map.AddLabel("North Sea", {1.5F, 2.5F}, taCenter);
    map.AddLabel("Fjord", {0.0F, 1.0F}, taLeftJustify);
    // An assertion that ends the test, since the reads by index below make no sense with a wrong
    // count.
    ASSERT_EQ(map.GetLabelCount(), 2);
    EXPECT_EQ(map.GetLabelName(0), "North Sea");
    EXPECT_EQ(map.GetLabelAnchor(0), (TPointF{1.5F, 2.5F}));
    EXPECT_EQ(map.GetLabelAlignment(0), taCenter);
    // AddLabel takes no orientation, so a new label starts at 0.
    EXPECT_EQ(map.GetLabelOrientation(0), 0);

    map.SetLabelName(1, "Bay");
    map.SetLabelAnchor(1, {3.0F, 4.0F});
    map.SetLabelAlignment(1, taRightJustify);
    map.SetLabelOrientation(1, -45);
    EXPECT_EQ(map.GetLabelName(1), "Bay");
    EXPECT_EQ(map.GetLabelAnchor(1), (TPointF{3.0F, 4.0F}));
    EXPECT_EQ(map.GetLabelAlignment(1), taRightJustify);
    EXPECT_EQ(map.GetLabelOrientation(1), -45);
}

TEST_F(GameMapTest, InvalidLabelIndicesReadEmptyAndChangeNothing) {
    map.AddLabel("Only", {1.0F, 1.0F}, taCenter);
    // The label's JSON text serves as a snapshot: comparing it at the end covers the label's
    // fields in one step.
    const std::string before = map.GetLabel(0);
    // One index below the range, one equal to the count and so just past the end, and the lowest
    // possible value.
    for (int32_t index : {-1, 1, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(map.GetLabelName(index), "");
        EXPECT_EQ(map.GetLabelAnchor(index), TPointF());
        // The answer is the default alignment and not the taCenter of the one existing label.
        EXPECT_EQ(map.GetLabelAlignment(index), taLeftJustify);
        EXPECT_EQ(map.GetLabelOrientation(index), 0);
        EXPECT_EQ(map.GetLabel(index), "");
        map.SetLabelName(index, "x");
        map.SetLabelAnchor(index, {9.0F, 9.0F});
        map.SetLabelAlignment(index, taRightJustify);
        map.SetLabelOrientation(index, 90);
        // Even a valid label text must not add an entry, also not at index 1, the next free
        // position. New labels come from AddLabel.
        map.SetLabel(index, before);
    }
    EXPECT_EQ(map.GetLabelCount(), 1);
    EXPECT_EQ(map.GetLabel(0), before);
}

TEST_F(GameMapTest, LabelJsonRoundTripKeepsTheCreatedDefaults) {
    map.AddLabel("Cape", {2.0F, -1.0F}, taRightJustify);
    // Writes the label's own text back over it; anything lost in writing or reading the JSON would
    // show in the comparison below.
    map.SetLabel(0, map.GetLabel(0));
    TMapLabel label;
    label.FromJson(map.GetLabel(0));
    EXPECT_EQ(label, TMapLabel::Create("Cape", {2.0F, -1.0F}, taRightJustify));
    // Size, colour and vertical alignment are not arguments of AddLabel, so these values come from
    // the defaults that Create fills in.
    EXPECT_EQ(label.Size, 1.0F);
    EXPECT_EQ(label.Color, clDefault);
    EXPECT_EQ(label.VAlign, taVerticalCenter);

    // Unreadable text does not leave the old label in place: it is reset, with a size of 0 and not
    // the 1.0 that a created label gets.
    map.SetLabel(0, "not json");
    // The variable still holds the values of "Cape", so the zeroes below also show that FromJson
    // overwrites what was there before.
    label.FromJson(map.GetLabel(0));
    EXPECT_EQ(label.Color, 0);
    EXPECT_EQ(label.Size, 0.0F);
    EXPECT_EQ(map.GetLabelName(0), "");
}

} // namespace
} // namespace tolvane
