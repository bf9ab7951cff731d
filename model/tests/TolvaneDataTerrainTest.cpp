/*
 * Checks how the model finds and places tiles, and how calls that name a map by text or by map id
 * reach that map's data. Each test works on its own TRootModel, either a local or a fixture member
 * that the framework builds afresh, so no state passes from one test to the next. Tests first fill
 * the tile table and create the map, then often write through one route, such as the map's name,
 * and read through another, such as its id or a name in other letter case, which shows that both
 * routes end at the same data. Lookups that find nothing are expected to give 0, an empty value or
 * a default rather than fail.
 */
#include "model/TolvaneData.h"

#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexPosition;
using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::kPatchMapID;
using testing::TRootModel;

// Stands for a coordinate that is not set; the stored extent test puts it in one half of a point.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Starts from the row that Create makes for the id and overrides only position and coordinate. The
// position stays in double here, so a test can pass values that a float can't hold. Without a
// coordinate argument the tile gets an empty one.
void AddTile(TTolvaneData& model, TTileID tileID, double x, double y, std::string coordinate = {}) {
    TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(tileID);
    tile.PosX = x;
    tile.PosY = y;
    tile.Coordinate = std::move(coordinate);
    model.AddTile(tile);
}

// ---- Finding a tile from a text

struct FindCase {
    std::string Text;
    // 0 means that no tile matches.
    TTileID Expected;
};

// The test framework picks this up by its name and argument types. The quotes make the spaces in
// texts such as " 17" and "17 " visible in a failure report.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << '"' << c.Text << '"';
}

// The tiles have low ids but coordinates that look like other numbers, so the result tells which
// rule matched: "017" read as a number would give 17, while read as a coordinate it gives tile 1.
class FindTileTest : public ::testing::TestWithParam<FindCase> {
protected:
    void SetUp() override {
        AddTile(model, 1, 0, 0, "017");
        AddTile(model, 2, 1, 0, "+17");
        AddTile(model, 3, 2, 0, " 17");
        AddTile(model, 4, 3, 0, "C3");
        AddTile(model, 5, 4, 0, "c3"); // the same text without case: the lower id wins
        AddTile(model, 6, 5, 0, "-5");
    }
    TRootModel model;
};

// Plain digits name an id (existing or not); anything else is a coordinate text.
TEST_P(FindTileTest, PlainDigitsAreAnIdAndTheRestACoordinate) {
    EXPECT_EQ(model.FindTile(GetParam().Text), GetParam().Expected);
}

// "17" gives 17 although no such tile was added, while "017", "+17" and " 17" count as coordinates
// because of their first character. 2147483647 is the largest signed 32-bit value and still an id;
// 2147483648 is one above it, falls through to the coordinates and matches none. "17 " also gives
// 0, as the trailing space is not trimmed away.
INSTANTIATE_TEST_SUITE_P(Texts, FindTileTest,
                         ::testing::Values(FindCase{"17", 17}, FindCase{"1", 1},
                                           FindCase{"2147483647", 2147483647}, FindCase{"017", 1},
                                           FindCase{"+17", 2}, FindCase{" 17", 3}, FindCase{"c3", 4},
                                           FindCase{"C3", 4}, FindCase{"-5", 6}, FindCase{"2147483648", 0},
                                           FindCase{"0", 0}, FindCase{"17 ", 0}, FindCase{"zz", 0},
                                           FindCase{"", 0}));

// Gives each test the patch tiles and the patch map, with one named tile and one numbered tile.
// Place names and numbers belong to the map, while ids and coordinates work without it, so tests
// can tell the two sources apart.
class RootTilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.AddPatchTiles();
        TGameMap& map = model.AddPatchMap();
        map.SetTileName(HexTile(1, 1), "Alder");
        map.SetTileNumbers(HexTile(3, 3), {tn23});
    }
    TRootModel model;
};

// Each text fits just one step of the search. "ALDER" finds "Alder", so place names match without
// regard to case. Session 2 exists but has no map and session 77 was never added; both must behave
// alike, losing the place name but still resolving "17" and "2,4".
TEST_F(RootTilesTest, SessionTileByIdThenPlaceNameThenCoordinate) {
    model.AddSessionOn(1, kPatchMap);
    model.AddSessionOn(2, {}); // no map
    EXPECT_EQ(model.FindSessionTile(1, "999"), 999u);
    EXPECT_EQ(model.FindSessionTile(1, "ALDER"), HexTile(1, 1));
    EXPECT_EQ(model.FindSessionTile(1, "2,4"), HexTile(2, 4));
    EXPECT_EQ(model.FindSessionTile(1, "nowhere"), 0u);
    EXPECT_EQ(model.FindSessionTile(1, ""), 0u);
    // Without a map, or without a session, only ids and coordinates name tiles.
    for (TSessionID sessionID : {2u, 77u}) {
        EXPECT_EQ(model.FindSessionTile(sessionID, "17"), 17u);
        EXPECT_EQ(model.FindSessionTile(sessionID, "2,4"), HexTile(2, 4));
        EXPECT_EQ(model.FindSessionTile(sessionID, "Alder"), 0u);
    }
}

// HexTile(2, 1) has no place name on the map, so its coordinate "2,1" is shown. Session 77 does
// not exist, so even the named tile falls back to "1,1". Tile 999 has neither and gives an empty
// text.
TEST_F(RootTilesTest, SessionTileNameIsThePlaceNameElseTheCoordinate) {
    model.AddSessionOn(1, kPatchMap);
    EXPECT_EQ(model.GetSessionTileName(1, HexTile(1, 1)), "Alder");
    EXPECT_EQ(model.GetSessionTileName(1, HexTile(2, 1)), "2,1");
    EXPECT_EQ(model.GetSessionTileName(77, HexTile(1, 1)), "1,1");
    EXPECT_EQ(model.GetSessionTileName(1, 999), "");
}

// "23" is the case that fixes the order: it could be id 23, but the map's numbered tile HexTile(3,
// 3) wins. "17" is then taken as an id. For an unknown map even a plain id gives 0, unlike the
// session lookup, which still answers 17 without a map.
TEST_F(RootTilesTest, MapTileFallsBackToCoordinatesOnlyForAKnownMap) {
    EXPECT_EQ(model.FindMapTile("PATCH", "alder"), HexTile(1, 1));
    EXPECT_EQ(model.FindMapTile("patch", "23"), HexTile(3, 3)) << "the map's own search comes first";
    EXPECT_EQ(model.FindMapTile("patch", "17"), 17u);
    EXPECT_EQ(model.FindMapTile("patch", "4,0"), HexTile(4, 0));
    EXPECT_EQ(model.FindMapTile("nomap", "4,0"), 0u);
    EXPECT_EQ(model.FindMapTile("nomap", "17"), 0u);
    EXPECT_EQ(model.FindMapTileByID(kPatchMapID, "alder"), HexTile(1, 1));
    EXPECT_EQ(model.FindMapTileByID(kPatchMapID, "4,0"), HexTile(4, 0));
    EXPECT_EQ(model.FindMapTileByID(99, "4,0"), 0u);
    EXPECT_EQ(model.FindMapTileByNumberValue("patch", 23), HexTile(3, 3));
    // A lookup by number tells tni23 from tn23: the tile carries only tn23, so asking for tni23
    // finds nothing.
    EXPECT_EQ(model.FindMapTileByNumber("patch", tni23), 0u);
    EXPECT_EQ(Items(model.GetMapTilesWithNumber("patch", tn23)), std::vector<TTileID>{HexTile(3, 3)});
}

// ---- Positions, coordinates and the tile size

TEST(RootTilePositionTest, PositionsAreRoundedTo32BitFloats) {
    TRootModel model;
    AddTile(model, 1, 0.1, 0.2);
    EXPECT_EQ(model.GetTilePosition(1), (TPointF{0.1F, 0.2F}));
    EXPECT_EQ(model.GetTilePosition(2), (TPointF{0.0F, 0.0F}));
    AddTile(model, 3, 1e300, -1e300); // beyond the float range: no undefined conversion
    EXPECT_EQ(model.GetTilePosition(3),
              (TPointF{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}));
}

// The coordinate set for the absent tile 5 is dropped, not kept for later: once the position has
// created the tile, its coordinate is still empty. The new tile also starts without neighbours.
// From then on each setter changes its own part only, and the coordinate can be searched for.
TEST(RootTilePositionTest, SettingAPositionCreatesATileButACoordinateDoesNot) {
    TRootModel model;
    model.SetTileCoordinate(5, "E5");
    EXPECT_EQ(model.GetTileCount(), 0);
    model.SetTilePosition(5, {1.5F, -2.0F});
    EXPECT_EQ(model.GetTileCount(), 1);
    EXPECT_EQ(model.GetTilePosition(5), (TPointF{1.5F, -2.0F}));
    EXPECT_EQ(model.GetTileCoordinate(5), "");
    TTileNeighbours links{};
    model.GetTileNeighbours(5, links);
    EXPECT_EQ(links, TTileNeighbours{});

    model.SetTileCoordinate(5, "E5");
    model.SetTilePosition(5, {3.0F, 4.0F}); // keeps the coordinate
    EXPECT_EQ(model.GetTileCoordinate(5), "E5");
    EXPECT_EQ(model.FindTile("e5"), 5u);
}

// Neighbouring centres are 1 apart, so the side of a hexagon lies 0.5 from its centre and a corner
// lies 0.5 / cos(30°) = 1 / sqrt(3), about 0.577, away. The size depends on the neighbour links,
// so it stays 0 until LinkTiles has run, even with all the tiles in place.
TEST(RootTileSizeTest, TheCornerDistanceOnceTilesAreLinked) {
    TRootModel model;
    EXPECT_EQ(model.GetTileSize(), 0.0);
    AddTile(model, 1, 0, 0);
    AddTile(model, 2, 1, 0);
    AddTile(model, 3, 0.5, testing::kRowHeight);
    EXPECT_EQ(model.GetTileSize(), 0.0) << "no right neighbour before LinkTiles";
    model.LinkTiles();
    EXPECT_NEAR(model.GetTileSize(), 1.0 / std::sqrt(3.0), 1e-12);
}

// ---- Extent of a map

struct ExtentCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    std::string Name;
    std::vector<std::pair<double, double>> Tiles; // tile i + 1 at this position
    TPointF Min;
    TPointF Max;
};

void PrintTo(const ExtentCase& c, std::ostream* os) {
    *os << c.Name;
}

class MapExtentTest : public ::testing::TestWithParam<ExtentCase> {};

// The map is created as "M" and used as "m", so names match without regard to case. The two extra
// tiles guard the bounds: tile 50 read as (0, 0) would pull the minimum of TwoTiles down to the
// origin, and counting tile 60 would pull it to -100.
TEST_P(MapExtentTest, UnsetExtentIsTheBoundsOfTheMapsTiles) {
    TRootModel model;
    model.SetMapExists("M", true);
    model.SetMapID("m", 4);
    for (size_t i = 0; i < GetParam().Tiles.size(); ++i) {
        const auto tileID = static_cast<TTileID>(i + 1);
        AddTile(model, tileID, GetParam().Tiles[i].first, GetParam().Tiles[i].second);
        model.SetMapHasTile("m", tileID, true);
    }
    model.SetMapHasTile("m", 50, true); // a tile that the table does not place is skipped
    AddTile(model, 60, -100, -100);     // a tile of no map is not looked at
    EXPECT_EQ(model.GetMapMinPoint("m"), GetParam().Min);
    EXPECT_EQ(model.GetMapMaxPoint("m"), GetParam().Max);
    EXPECT_EQ(model.GetMapMinPointByID(4), GetParam().Min);
    EXPECT_EQ(model.GetMapMaxPointByID(4), GetParam().Max);
}

// Each axis is bounded on its own: for (2, 3) and (1, 5) the minimum (1, 3) takes x from the
// second tile and y from the first, so it is the position of neither. With no placed tile both
// points are (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Maps, MapExtentTest,
    ::testing::Values(ExtentCase{"TwoTiles", {{2, 3}, {1, 5}}, {1, 3}, {2, 5}},
                      ExtentCase{"NoTileInTheTable", {}, {0, 0}, {0, 0}},
                      ExtentCase{"TenColumnsElevenRows", {{0, 0}, {9, 0}, {4.5, 8.66}}, {0, 0}, {9, 8.66F}},
                      ExtentCase{"RoundedTo32Bits", {{0.1, -0.2}, {0.3, 0.4}}, {0.1F, -0.2F}, {0.3F, 0.4F}}),
    [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.Name; });

// The two points are stored independently: the minimum is answered as set while the maximum still
// comes from tile 1. With NaN in x the whole maximum counts as unset, so y is the tile's 3 and not
// the given 7.
TEST(MapExtentStoredTest, AStoredExtentIsAnswered) {
    TRootModel model;
    model.SetMapExists("M", true);
    AddTile(model, 1, 2, 3);
    model.SetMapHasTile("m", 1, true);
    model.SetMapMinPoint("m", {-1.0F, -2.0F});
    model.SetMapMaxPoint("m", {kNaN, 7.0F}); // half set is not set
    EXPECT_EQ(model.GetMapMinPoint("m"), (TPointF{-1.0F, -2.0F}));
    EXPECT_EQ(model.GetMapMaxPoint("m"), (TPointF{2.0F, 3.0F}));
    model.SetMapID("m", 4);
    model.SetMapMaxPointByID(4, {5.0F, 6.0F});
    EXPECT_EQ(model.GetMapMaxPointByID(4), (TPointF{5.0F, 6.0F}));
    EXPECT_EQ(model.GetMapMinPoint("other"), (TPointF{0.0F, 0.0F}));
    EXPECT_EQ(model.GetMapMaxPointByID(9), (TPointF{0.0F, 0.0F}));
}

// ---- Terrain, side features and labels by name and by id

// A side feature through one accessor pair, by name (byID false) or by map id.
struct FeatureCase {
    std::string Name;
    std::function<bool(TTolvaneData&, bool byID)> Has;
    std::function<void(TTolvaneData&, bool byID, bool)> Set;
    TTerrainType Terrain;
};

void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << c.Name;
}

constexpr TTileID kTile = 112; // HexTile(2, 1)

// Packs four member pointers into two functions that choose by name or by id at run time. The
// lambdas capture by copy, because they outlive this call inside the returned case. By name, the
// reader says "PATCH" and the writer "patch", so each such test also covers letter case.
template <class HasByName, class HasByID, class SetByName, class SetByID>
FeatureCase Feature(std::string name, TTerrainType terrain, HasByName hasByName, HasByID hasByID,
                    SetByName setByName, SetByID setByID) {
    return {std::move(name),
            [=](TTolvaneData& m, bool byID) {
                return byID ? (m.*hasByID)(kPatchMapID, kTile, mdRight)
                            : (m.*hasByName)(std::string_view("PATCH"), kTile, mdRight);
            },
            [=](TTolvaneData& m, bool byID, bool value) {
                if (byID)
                    (m.*setByID)(kPatchMapID, kTile, mdRight, value);
                else
                    (m.*setByName)(std::string_view("patch"), kTile, mdRight, value);
            },
            terrain};
}

class SideFeatureTest : public ::testing::TestWithParam<std::tuple<FeatureCase, bool>> {
protected:
    void SetUp() override {
        model.AddPatchTiles();
        model.AddPatchMap();
    }
    TRootModel model;
};

// Starting from false shows that the patch map does not bring the feature along. The check through
// GetMapSideTerrain ties the accessor pair to its terrain type, so a pair wired to another type
// would fail. The left side of the same tile must stay untouched.
TEST_P(SideFeatureTest, SetsAndReadsTheSideOnTheMap) {
    const auto& [feature, byID] = GetParam();
    EXPECT_FALSE(feature.Has(model, byID));
    feature.Set(model, byID, true);
    EXPECT_TRUE(feature.Has(model, byID));
    EXPECT_TRUE(model.GetMapSideTerrain("patch", kTile, mdRight).Contains(feature.Terrain));
    EXPECT_FALSE(model.GetMapSideTerrainByID(kPatchMapID, kTile, mdLeft).Contains(feature.Terrain));
    feature.Set(model, byID, false);
    EXPECT_FALSE(feature.Has(model, byID));
}

// The assertion stops the test if the map is still there, since the checks below would then say
// nothing about an unknown map. The id stops resolving along with the name.
TEST_P(SideFeatureTest, UnknownMapReadsFalseAndIgnoresChanges) {
    const auto& [feature, byID] = GetParam();
    model.SetMapExists("patch", false); // no session uses it
    ASSERT_FALSE(model.HasMap("patch"));
    feature.Set(model, byID, true);
    EXPECT_FALSE(feature.Has(model, byID));
}

using M = TTolvaneData;
// Combine crosses the five features with both values of byID, which gives ten instances of each
// test above.
INSTANTIATE_TEST_SUITE_P(
    Features, SideFeatureTest,
    ::testing::Combine(::testing::Values(Feature("CountryBorder", ttCountryBorder, &M::HasMapCountryBorder,
                                                 &M::HasMapCountryBorderByID, &M::SetMapCountryBorder,
                                                 &M::SetMapCountryBorderByID),
                                         Feature("River", ttRiver, &M::HasMapRiver, &M::HasMapRiverByID,
                                                 &M::SetMapRiver, &M::SetMapRiverByID),
                                         Feature("Stream", ttStream, &M::HasMapStream, &M::HasMapStreamByID,
                                                 &M::SetMapStream, &M::SetMapStreamByID),
                                         Feature("Boundary", ttBoundary, &M::HasMapBoundary,
                                                 &M::HasMapBoundaryByID, &M::SetMapBoundary,
                                                 &M::SetMapBoundaryByID),
                                         Feature("PrebuiltTrack", ttPrebuiltTrack, &M::HasMapPrebuiltTrack,
                                                 &M::HasMapPrebuiltTrackByID, &M::SetMapPrebuiltTrack,
                                                 &M::SetMapPrebuiltTrackByID)),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FeatureCase, bool>>& info) {
        // Test names must be unique within the suite; the suffix separates the two runs of one
        // feature, for example RiverByName and RiverByID.
        return std::get<0>(info.param).Name + (std::get<1>(info.param) ? "ByID" : "ByName");
    });

// GetMapAnyTerrain joins the tile's own terrain with that of its sides: {ttHill}, {ttHill,
// ttRiver} and {ttHill, ttSmallTown} give three types, with ttHill once. SetMapAnyTerrain replaces
// all of it, so afterwards nothing from the sides remains.
TEST_F(RootTilesTest, TerrainNumbersAndNamesReachTheMap) {
    const TTileID tile = HexTile(2, 2);
    model.SetMapTerrain("PATCH", tile, {ttHill});
    EXPECT_EQ(model.GetMapTerrain("patch", tile), TTerrainTypes({ttHill}));
    model.SetMapSideTerrain("patch", tile, mdLeft, {ttHill, ttRiver});
    model.SetMapSideTerrainByID(kPatchMapID, tile, mdRight, {ttHill, ttSmallTown});
    EXPECT_EQ(model.GetMapAnyTerrain("patch", tile), TTerrainTypes({ttHill, ttRiver, ttSmallTown}));
    model.SetMapAnyTerrain("patch", tile, {ttSwamp});
    EXPECT_EQ(model.GetMapAnyTerrain("patch", tile), TTerrainTypes({ttSwamp}));
    model.SetMapTerrain("patch", tile, {ttSmallTown});
    EXPECT_TRUE(model.IsMapSmallTown("patch", tile));

    model.SetMapTileNumbers("patch", tile, {tn45});
    EXPECT_EQ(model.GetMapTileNumbers("patch", tile), TTileNumbers({tn45}));
    model.SetMapTileName("patch", tile, "Birch");
    EXPECT_EQ(model.GetMapTileNameByID(kPatchMapID, tile), "Birch");
    model.SetMapTileNameByID(kPatchMapID, tile, "Cedar");
    EXPECT_EQ(model.GetMapTileName("Patch", tile), "Cedar");

    EXPECT_TRUE(model.HasMapTile("patch", tile));
    model.SetMapHasTile("patch", tile, false);
    EXPECT_FALSE(model.HasMapTile("patch", tile));
}

// Callers need not check that a map exists: getters answer with an empty or default value, and the
// setters tried at the end do nothing. The list of map names is read last to show that they left
// no map behind.
TEST(RootMapDefaultsTest, UnknownMapGivesTheEmptyValues) {
    TRootModel model;
    EXPECT_FALSE(model.HasMapTile("none", 1));
    EXPECT_TRUE(model.GetMapTileNumbers("none", 1).IsEmpty());
    EXPECT_TRUE(model.GetMapTerrain("none", 1).IsEmpty());
    EXPECT_TRUE(model.GetMapAnyTerrain("none", 1).IsEmpty());
    EXPECT_TRUE(model.GetMapSideTerrainByID(5, 1, mdLeft).IsEmpty());
    EXPECT_EQ(model.GetMapTileName("none", 1), "");
    EXPECT_FALSE(model.IsMapSmallTown("none", 1));
    EXPECT_EQ(model.FindMapTileByNumber("none", tn23), 0u);
    const TIterator<TTileID> tiles = model.GetMapTilesWithNumber("none", tn23);
    EXPECT_TRUE(tiles.HasList()) << "an empty list, never none";
    EXPECT_EQ(model.GetMapLabelCount("none"), 0);
    EXPECT_EQ(model.GetMapLabelCountByID(5), 0);
    EXPECT_EQ(model.GetMapLabelName("none", 0), "");
    EXPECT_EQ(model.GetMapLabelAnchorByID(5, 0), (TPointF{}));
    EXPECT_EQ(model.GetMapLabelAlignment("none", 0), taLeftJustify);
    EXPECT_EQ(model.GetMapLabelAlignmentByID(5, 0), taLeftJustify);
    EXPECT_EQ(model.GetMapLabelOrientation("none", 0), 0);
    EXPECT_EQ(model.GetMapLabelJSON("none", 0), "");
    model.SetMapTileName("none", 1, "x");
    model.SetMapLabelName("none", 0, "x");
    EXPECT_EQ(model.GetMapNames().TakeRest(), std::vector<std::string>{}) << "setters create no map";
}

TEST(RootMapLabelsTest, LabelsByNameAndByID) {
    TRootModel model;
    model.SetMapExists("Lakes", true);
    model.SetMapID("lakes", 8);
    // The pointer can be dereferenced because SetMapExists has just created the map. Labels are
    // indexed in the order they are added, so "North Sea" is 0 and "Baltic" is 1.
    TGameMap& map = *model.FindMap("lakes");
    map.AddLabel("North Sea", {1.0F, 2.0F}, taCenter);
    map.AddLabel("Baltic", {3.0F, 4.0F}, taRightJustify);

    EXPECT_EQ(model.GetMapLabelCount("LAKES"), 2);
    EXPECT_EQ(model.GetMapLabelCountByID(8), 2);
    EXPECT_EQ(model.GetMapLabelName("lakes", 1), "Baltic");
    EXPECT_EQ(model.GetMapLabelAlignmentByID(8, 0), taCenter);
    model.SetMapLabelNameByID(8, 0, "Skagerrak");
    model.SetMapLabelAnchor("lakes", 0, {5.0F, 6.0F});
    model.SetMapLabelAlignment("lakes", 0, taLeftJustify);
    model.SetMapLabelOrientationByID(8, 0, -45);
    EXPECT_EQ(model.GetMapLabelNameByID(8, 0), "Skagerrak");
    EXPECT_EQ(model.GetMapLabelAnchorByID(8, 0), (TPointF{5.0F, 6.0F}));
    EXPECT_EQ(model.GetMapLabelAlignment("lakes", 0), taLeftJustify);
    EXPECT_EQ(model.GetMapLabelOrientation("lakes", 0), -45);

    // The JSON form carries a label from one map to another.
    model.SetMapLabelJSONByID(8, 1, model.GetMapLabelJSON("lakes", 0));
    EXPECT_EQ(model.GetMapLabelJSONByID(8, 1), model.GetMapLabelJSON("lakes", 0));
    // Equal JSON alone would also hold if both texts were empty; the name shows that label 0
    // really replaced "Baltic".
    EXPECT_EQ(model.GetMapLabelName("lakes", 1), "Skagerrak");
    EXPECT_EQ(model.GetMapLabelName("lakes", 2), "") << "past the last label";
}

} // namespace
} // namespace tolvane
