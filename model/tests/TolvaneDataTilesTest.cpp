#include "model/TolvaneData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using TMapTile = TTolvaneData::TMapTile;

constexpr double kHalfSqrt3 = 0.8660254037844386; // sqrt(3) / 2 as a 64-bit float
constexpr TTileID kOld = 99;                      // a link the record brought before LinkTiles
constexpr TTileID kSame = 0xFFFFFFFF;             // expectation: the entry keeps kOld

struct TilePosition {
    TTileID TileID;
    double X;
    double Y;
};

// Links in the order mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight.
using Links = std::array<TTileID, 6>;

struct ExpectedLinks {
    TTileID TileID;
    Links Neighbours;
};

struct LinkCase {
    std::string Name;
    std::vector<TilePosition> Tiles;
    std::vector<ExpectedLinks> Expected;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.Name;
}

// Every tile starts with `links` in all seven entries; kOld shows which entries LinkTiles writes.
void AddTiles(TTolvaneData& model, const std::vector<TilePosition>& tiles, TTileID links = kOld) {
    for (const TilePosition& position : tiles) {
        TMapTile tile = TMapTile::Create(position.TileID);
        tile.PosX = position.X;
        tile.PosY = position.Y;
        tile.Neighbours.fill(links);
        model.AddTile(tile);
    }
}

Links LinksOf(const TTolvaneData& model, TTileID tileID) {
    return {model.GetLeftNeighbour(tileID),       model.GetRightNeighbour(tileID),
            model.GetTopLeftNeighbour(tileID),    model.GetTopRightNeighbour(tileID),
            model.GetBottomLeftNeighbour(tileID), model.GetBottomRightNeighbour(tileID)};
}

Links Resolve(Links expected) {
    for (TTileID& id : expected)
        if (id == kSame) id = kOld;
    return expected;
}

class LinkTilesTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTilesTest, SetsTheLinksWhoseCellsLieInsideTheGrid) {
    TTolvaneData model;
    AddTiles(model, GetParam().Tiles);
    model.LinkTiles();
    for (const ExpectedLinks& expected : GetParam().Expected) {
        EXPECT_EQ(LinksOf(model, expected.TileID), Resolve(expected.Neighbours))
            << "tile " << expected.TileID;
        EXPECT_EQ(model.GetNeighbourTile(expected.TileID, mdNone), kOld) << "mdNone is never written";
    }
}

constexpr TTileID S = kSame;

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTilesTest,
    ::testing::Values(
        // (1.5, sqrt3/2) lies in the rightmost column, and is still the top-right neighbour of (1, 0).
        LinkCase{"FourTiles",
                 {{1, 0.0, 0.0}, {2, 1.0, 0.0}, {3, 0.5, kHalfSqrt3}, {4, 1.5, kHalfSqrt3}},
                 {{1, {S, 2, S, 3, S, S}},
                  {2, {1, S, 3, 4, S, S}},
                  {3, {S, 4, S, S, 1, 2}},
                  {4, {3, S, S, S, 2, S}}}},
        LinkCase{"SingleTileKeepsItsEntries", {{7, 3.0, 4.0}}, {{7, {S, S, S, S, S, S}}}},
        // A cell inside the grid that no tile occupies gives 0.
        LinkCase{"EmptyCellGivesZero",
                 {{1, 0.0, 0.0}, {2, 2.0, 0.0}},
                 {{1, {S, 0, S, S, S, S}}, {2, {0, S, S, S, S, S}}}},
        // Tile 3 falls into the cell of tile 2 and replaces it there; tile 2 is still linked from it.
        LinkCase{"LaterTileTakesTheCell",
                 {{1, 0.0, 0.0}, {2, 1.0, 0.0}, {3, 1.0001, 0.0}},
                 {{1, {S, 3, S, S, S, S}}, {2, {1, S, S, S, S, S}}, {3, {1, S, S, S, S, S}}}},
        // 1.25 is 2.5 columns from the left bound: halves round to the even column 2.
        LinkCase{"HalvesRoundToEven",
                 {{1, 0.0, 0.0}, {2, 1.25, 0.0}, {3, 2.0, 0.0}},
                 {{1, {S, 2, S, S, S, S}}, {2, {1, 3, S, S, S, S}}, {3, {2, S, S, S, S, S}}}},
        // The left bound is 0.1 as a 32-bit float (a little above 0.1): tile 2 lies 1.4999999972 columns
        // from it and so in column 1, where a 64-bit bound (1.5000000002 columns) would put it into 2.
        LinkCase{"BoundsAre32BitFloats",
                 {{1, 0.1, 0.0}, {2, 0.8500000001, 0.0}, {3, 1.1, 0.0}},
                 {{2, {S, S, S, S, S, S}}, {1, {S, 3, S, S, S, S}}, {3, {1, S, S, S, S, S}}}},
        // A second map placed beside the first shares the grid and links across the seam.
        LinkCase{"TilesOfTwoMapsShareOneGrid",
                 {{1, 0.0, 0.0}, {2, 1.0, 0.0}, {1001, 2.0, 0.0}, {1002, 1.5, kHalfSqrt3}},
                 {{2, {1, 1001, 0, 1002, S, S}}, {1001, {2, S, 1002, S, S, S}}}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.Name; });

TEST(TolvaneDataTilesTest, LinkTilesOnAnEmptyTableDoesNothing) {
    TTolvaneData model;
    model.LinkTiles();
    EXPECT_EQ(model.GetTileCount(), 0);
}

// A stray position (on the client it comes from a server reply) must not size anything: the other tiles
// are linked as without it, and a position without a 32-bit counterpart leaves its tile as it was.
TEST(TolvaneDataTilesTest, StrayPositionsNeitherAllocateNorDisturbTheOthers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double stray : {1e12, -1e12, 3e38, 1e300, -inf, nan}) {
        TTolvaneData model;
        AddTiles(model, {{1, 0.0, 0.0}, {2, 1.0, 0.0}, {3, 0.5, kHalfSqrt3}, {9, stray, stray}});
        model.LinkTiles();
        EXPECT_EQ(model.GetRightNeighbour(1), 2U) << stray;
        EXPECT_EQ(model.GetTopRightNeighbour(1), 3U) << stray;
        EXPECT_EQ(model.GetLeftNeighbour(2), 1U) << stray;
        EXPECT_EQ(model.GetBottomRightNeighbour(3), 2U) << stray;
        if (!(std::fabs(stray) <= 3.4e38)) {
            EXPECT_EQ(LinksOf(model, 9), Resolve({S, S, S, S, S, S})) << stray;
        }
    }
}

TEST(TolvaneDataTilesTest, AddTileReplacesTheRecordWithTheSameID) {
    TTolvaneData model;
    TMapTile tile = TMapTile::Create(5);
    tile.Neighbours[mdLeft] = 6;
    EXPECT_TRUE(model.AddTile(tile));
    tile.Neighbours[mdLeft] = 7;
    EXPECT_TRUE(model.AddTile(tile));
    EXPECT_EQ(model.GetTileCount(), 1);
    EXPECT_EQ(model.GetLeftNeighbour(5), 7U);
}

class NeighbourQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddTiles(model, {{1, 0.0, 0.0}, {2, 1.0, 0.0}, {3, 0.5, kHalfSqrt3}, {4, 1.5, kHalfSqrt3}}, 0);
        model.LinkTiles();
    }
    TTolvaneData model;
};

TEST_F(NeighbourQueriesTest, DirectionsAndAdjacency) {
    EXPECT_EQ(model.GetNeighbourDirection(2, 1), mdLeft);
    EXPECT_EQ(model.GetNeighbourDirection(2, 4), mdTopRight);
    EXPECT_EQ(model.GetNeighbourDirection(1, 4), mdNone);
    // mdNone is the first entry and is 0: the neighbour 0 always gives mdNone.
    EXPECT_EQ(model.GetNeighbourDirection(1, 0), mdNone);
    EXPECT_TRUE(model.AreTilesAdjacent(1, 3));
    EXPECT_FALSE(model.AreTilesAdjacent(1, 1));
    EXPECT_FALSE(model.AreTilesAdjacent(1, 0));
    EXPECT_FALSE(model.AreTilesAdjacent(1, 4));
}

TEST_F(NeighbourQueriesTest, UnknownTilesAnswerEmpty) {
    EXPECT_EQ(model.GetNeighbourTile(77, mdLeft), 0U);
    EXPECT_EQ(model.GetNeighbourDirection(77, 0), mdNone);
    EXPECT_FALSE(model.AreTilesAdjacent(77, 1));
    TTileNeighbours neighbours;
    neighbours.fill(5);
    model.GetTileNeighbours(77, neighbours);
    EXPECT_EQ(neighbours, TTileNeighbours{});
}

TEST_F(NeighbourQueriesTest, NeighbourFunctionReadsTheTable) {
    const TNeighbourFunction neighbours = model.GetNeighbourFunction();
    EXPECT_EQ(neighbours(2), (TTileNeighbours{0, 1, 0, 3, 4, 0, 0}));
    TTileNeighbours out;
    model.GetTileNeighbours(3, out);
    EXPECT_EQ(out, (TTileNeighbours{0, 0, 4, 0, 0, 1, 2}));
}

TEST_F(NeighbourQueriesTest, MapTileFunctionGivesTheCentreIn32Bit) {
    const TMapTileFunction centre = model.GetMapTileFunction();
    EXPECT_EQ(centre(3), (TPointF{0.5F, static_cast<float>(kHalfSqrt3)}));
    EXPECT_EQ(centre(77), TPointF{});
    AddTiles(model, {{9, 1e300, -1e300}});
    EXPECT_EQ(centre(9),
              (TPointF{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}));
}

TEST_F(NeighbourQueriesTest, TileIDsAscendAndClearEmptiesTheTable) {
    EXPECT_EQ(model.GetTileIDs().TakeRest(), (std::vector<TTileID>{1, 2, 3, 4}));
    EXPECT_EQ(model.GetMapTileCount(""), 4);
    EXPECT_EQ(model.GetMapTileIDs("").TakeRest(), (std::vector<TTileID>{1, 2, 3, 4}));
    EXPECT_EQ(model.GetMapTileIDsByID(0).TakeRest(), (std::vector<TTileID>{1, 2, 3, 4}));
    model.Clear();
    EXPECT_EQ(model.GetTileCount(), 0);
    EXPECT_EQ(model.GetRightNeighbour(1), 0U);
}

} // namespace
} // namespace tolvane
