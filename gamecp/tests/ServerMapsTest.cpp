// Reading maps from the map database: the list, the tiles, a map's contents and the completion steps.

#include "ServerFixture.h"

#include "base/JsonText.h"

#include <algorithm>
#include <cmath>

namespace tolvane {
namespace {

using testing::DefaultMapFile;
using testing::TTempFolder;
using testing::TTestServer;

// Writes a small map database into a temporary folder, starts a server on it and checks what the
// server makes of the rows. Each fixture test calls Start first, usually with extra SQL that adds
// or changes rows, and then looks the map up with FindMap, which loads it; the expectations
// compare the loaded map with those rows. Tests that need several servers, or the default map,
// build their own folder and server instead.
class ServerMapsTest : public ::testing::Test {
protected:
    // Call it once per test, before server_ is used. The map file must exist before Initialize,
    // which lists its maps, and a second call would fail because WriteTestMap creates its tables
    // without checking for existing ones.
    void Start(std::string_view extraSql = {}, bool hasMargin = false) {
        testing::WriteTestMap(folder_.File("map.db"), extraSql, hasMargin);
        server_.Initialize(folder_.Path());
    }

    // Declared before the server so that it is destroyed after it: the folder is deleted only once
    // the server has stopped its game file writer.
    TTempFolder folder_;
    TTestServer server_{DefaultMapFile()};
};

TEST_F(ServerMapsTest, MapsAreListedAtStartAndReadOnTheirFirstLookupInAnyCase) {
    Start();
    EXPECT_EQ(server_.GetTileCount(), 20);
    EXPECT_EQ(server_.GetNeighbourTile(101, mdRight), 102u);
    // Even rows are shifted half a tile to the right: 101 stands at x 0 and 201 at x 0.5, so 201
    // is its lower right neighbour.
    EXPECT_EQ(server_.GetNeighbourTile(101, mdBottomRight), 201u);
    EXPECT_EQ(server_.GetTileCoordinate(203), "2C");
    // The qualified call goes past the server's own FindMap, which would load the map, and so
    // shows the map listed but not yet read.
    EXPECT_FALSE(server_.TTolvaneEngine::FindMap("testland")->IsLoaded());
    TGameMap* map = server_.FindMap("TESTland");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsLoaded());
    EXPECT_EQ(server_.FindMapByID(7), map);
    EXPECT_EQ(map->GetFlag(), "tl");
    // Saved as 370; a full turn is taken off.
    EXPECT_EQ(map->GetOrientation(), 10);
    EXPECT_EQ(map->GetMinPoint(), (TPointF{-0.5F, -0.5F}));
    // The row holds the lower corner and the size: -0.5 + 5.5 = 5.0 and -0.5 + 3.5 = 3.0.
    EXPECT_EQ(map->GetMaxPoint(), (TPointF{5.0F, 3.0F}));
    EXPECT_EQ(map->GetTileCount(), 20);
    EXPECT_TRUE(map->GetTerrain(204).Contains(ttHill));
    EXPECT_TRUE(map->GetAnyTerrain(301).Contains(ttFerryPort));
    EXPECT_TRUE(map->GetAnyTerrain(301).Contains(ttLand));
    EXPECT_EQ(map->GetTileName(101), "Alby");
    EXPECT_EQ(map->FindTileByNumber(tn23), 105u);
    EXPECT_EQ(map->GetSpecialDestinationName(tni61), "Harbour");
    EXPECT_TRUE(map->IsSpecialDestination(205));
    // Town 45 stands on two tiles: both are small towns; town 23 is not.
    EXPECT_TRUE(map->IsSmallTown(401));
    EXPECT_TRUE(map->IsSmallTown(405));
    EXPECT_FALSE(map->IsSmallTown(105));
    // The ferry and the return line its completion adds.
    EXPECT_EQ(map->GetFerries().TakeRest(), (std::vector<TFerryKey>{{1, 0}, {1, 1}}));
    // Compared as an unordered pair: which port is the Key and which the Value does not matter
    // here.
    const TTileIDPair ends = map->GetFerryEndTiles({1, 0});
    EXPECT_EQ(std::minmax(ends.Key, ends.Value), std::minmax(TTileID{301}, TTileID{303}));
    // The map defaults are its first rules.
    EXPECT_EQ(map->GetRule("BuildingCostHill"), "2.5");
    EXPECT_EQ(server_.FindMap("nowhere"), nullptr);
}

TEST_F(ServerMapsTest, SideFeaturesStandOnBothFacesButPrebuiltTrackOnlyOnTheNamedOne) {
    // One row per feature, each naming a single side. The track row names only the left side of
    // 403, so track on both faces would take a second row for 402.
    Start("INSERT INTO rivers VALUES (7, 102, 'right'); INSERT INTO streams VALUES (7, 202, 'bottomleft');"
          "INSERT INTO borders VALUES (7, 303, 'topright'); INSERT INTO tracks VALUES (7, 403, 'left');");
    TGameMap* map = server_.FindMap("Testland");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->HasRiver(102, mdRight));
    EXPECT_TRUE(map->HasRiver(103, mdLeft));
    EXPECT_FALSE(map->HasRiver(102, mdLeft));
    // This is 302: row 2 is shifted, so 202 at x 1.5 has 302 at x 1 to its lower left. In the same
    // way 203 lies to the upper right of 303.
    const TTileID belowLeft = server_.GetNeighbourTile(202, mdBottomLeft);
    EXPECT_TRUE(map->HasStream(202, mdBottomLeft));
    EXPECT_TRUE(map->HasStream(belowLeft, mdTopRight));
    const TTileID aboveRight = server_.GetNeighbourTile(303, mdTopRight);
    EXPECT_TRUE(map->HasCountryBorder(303, mdTopRight));
    EXPECT_TRUE(map->HasCountryBorder(aboveRight, mdBottomLeft));
    EXPECT_TRUE(map->IsPrebuiltTrackAt(403, mdLeft));
    EXPECT_FALSE(map->IsPrebuiltTrackAt(402, mdRight));
}

TEST_F(ServerMapsTest, LabelsGetOnePerAnchorPair) {
    Start("INSERT INTO labels VALUES (7, 'North', 0, 1, 2, 1, 4, 1, 45), (7, 'Nowhere', NULL, NULL, NULL, "
          "NULL, "
          "NULL, NULL, 0), (7, 'Centre', NULL, NULL, 1.5, 2.5, NULL, NULL, 390);");
    // North has three anchor pairs and gives a left, a centred and a right label; Nowhere has none
    // and gives no label; Centre has one. That makes four, and Centre comes first although its row
    // was inserted last.
    const TAlignment expected[] = {taCenter, taLeftJustify, taCenter, taRightJustify};
    const std::string names[] = {"Centre", "North", "North", "North"};
    ASSERT_EQ(server_.GetMapLabelCount("Testland"), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(server_.GetMapLabelName("Testland", i), names[i]);
        EXPECT_EQ(server_.GetMapLabelAlignment("Testland", i), expected[i]);
    }
    EXPECT_EQ(server_.GetMapLabelAnchor("Testland", 0), (TPointF{1.5F, 2.5F}));
    // Saved as 390, less a full turn.
    EXPECT_EQ(server_.GetMapLabelOrientation("Testland", 0), 30);
    EXPECT_EQ(server_.GetMapLabelAnchor("Testland", 3), (TPointF{4.0F, 1.0F}));
    EXPECT_EQ(server_.GetMapLabelOrientation("Testland", 3), 45);
}

TEST_F(ServerMapsTest, AnAnchorBeyondTheFloatRangeIsNoAnchor) {
    // 1e999 is stored as an infinity; a label there would reach the clients as JSON that does not parse.
    Start("INSERT INTO labels VALUES (7, 'Far', 1e999, 1, 2, -1e300, 3, 1, 0), (7, 'Near', 1, 1, NULL, NULL, "
          "NULL, NULL, 0);");
    ASSERT_EQ(server_.GetMapLabelCount("Testland"), 2);
    EXPECT_EQ(server_.GetMapLabelName("Testland", 0), "Far");
    // The left pair is lost to the infinite x and the centre pair to -1e300, which is a finite
    // double but too large for a float. Only the right pair (3, 1) remains, so it becomes label 0.
    EXPECT_EQ(server_.GetMapLabelAnchor("Testland", 0), (TPointF{3.0F, 1.0F}));
    EXPECT_EQ(server_.GetMapLabelName("Testland", 1), "Near");
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_TRUE(ParseJsonText(server_.GetMapLabelJSON("Testland", i)))
            << server_.GetMapLabelJSON("Testland", i);
}

TEST_F(ServerMapsTest, HomeTownsAndRules) {
    // Town 11 serves 2 to 4 players and -61 exactly 3. The range of town 23 runs from 5 down to 4,
    // so it covers no player count.
    Start("INSERT INTO hometowns VALUES (7, 11, 2, 4, 0, FALSE), (7, -61, 3, 3, 1, TRUE), (7, 23, 5, 4, 0, "
          "FALSE);"
          "INSERT INTO rules (mapid, rule, value) VALUES (7, 'Infinity', NULL), (7, 'InitialCredit', 30.0), "
          "(7, 'HomeTowns4', '23');");
    TGameMap* map = server_.FindMap("Testland");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetRule("HomeTowns1"), "");
    EXPECT_EQ(map->GetRule("HomeTowns2"), "11");
    // With 3 players both rows apply. The entry of -61 carries the suffix -1, from its usage
    // restriction of 1 together with its flag for different directions; 11 has neither and stands
    // bare.
    EXPECT_EQ(map->GetRule("HomeTowns3"), "-61:-1;11");
    EXPECT_EQ(map->GetRule("HomeTowns4"), "23"); // the rules table wins
    EXPECT_EQ(map->GetRule("HomeTowns5"), "");
    EXPECT_EQ(map->GetRule("HomeTowns6"), "");
    EXPECT_EQ(map->GetRule("InitialCredit"), "30.0");
    // A NULL rule value reads as infinity. The text may start with a plus sign, which is cut off
    // before parsing.
    const std::string infinity = map->GetRule("Infinity");
    EXPECT_TRUE(std::isinf(std::stod(infinity.substr(infinity.front() == '+' ? 1 : 0)))) << infinity;
}

TEST_F(ServerMapsTest, AHomeTownRowFillsEveryPlayerCountOfItsRange) {
    Start("INSERT INTO hometowns VALUES (7, 23, 2, 4, 0, FALSE);"
          "INSERT INTO rules (mapid, rule, value) VALUES (7, 'Unlimited', NULL);");
    TGameMap* map = server_.FindMap("Testland");
    ASSERT_NE(map, nullptr);
    // Indexed by players - 1: the range 2 to 4 fills the second to fourth entries, and the counts
    // outside it stay empty.
    const char* expected[] = {"", "23", "23", "23", "", ""};
    for (int players = 1; players <= 6; ++players)
        EXPECT_EQ(map->GetRule("HomeTowns" + std::to_string(players)), expected[players - 1]) << players;
    EXPECT_EQ(map->GetRule("Unlimited"), "+inf");
}

TEST_F(ServerMapsTest, BoundariesMakeTheFarSideAbroad) {
    // The rows close only the sides between columns 4 and 5 within a row. Tile 204 also touches
    // 105 and 305 across diagonal sides that have no boundary row, and those tiles must still
    // count as abroad.
    Start("INSERT INTO boundaries VALUES (7, 104, 'right'), (7, 204, 'right'), (7, 304, 'right'), "
          "(7, 404, 'right');");
    TGameMap* map = server_.FindMap("Testland");
    ASSERT_NE(map, nullptr);
    for (int row = 1; row <= 4; ++row) {
        EXPECT_TRUE(map->IsTerritorial(row * 100 + 1)) << row;
        EXPECT_TRUE(map->IsTerritorial(row * 100 + 4)) << row;
        EXPECT_FALSE(map->IsTerritorial(row * 100 + 5)) << row;
    }
    // The special destination abroad keeps its mark only on the boundary side.
    EXPECT_TRUE(map->IsSpecialDestinationAt(205, mdLeft));
    EXPECT_FALSE(map->IsSpecialDestinationAt(205, mdRight));
    EXPECT_FALSE(map->IsSpecialDestinationAt(205, mdTopLeft));
}

TEST_F(ServerMapsTest, WithoutTownElevenEveryTileIsAbroad) {
    // The DELETE runs after the fixture's own rows are in. Town 11 marks the home country, so
    // without it no tile is territorial, even though the map has no boundaries.
    Start("DELETE FROM destinations WHERE number=11;");
    TGameMap* map = server_.FindMap("Testland");
    ASSERT_NE(map, nullptr);
    for (TTileID tileID : map->GetTileIDs())
        EXPECT_FALSE(map->IsTerritorial(tileID)) << tileID;
}

TEST_F(ServerMapsTest, MarginOnlyWhenTheMapHasOne) {
    for (const bool hasMargin : {false, true}) {
        // Each pass needs a folder and server of its own, since the map file can be written only
        // once per folder.
        TTempFolder folder;
        testing::WriteTestMap(folder.File("map.db"), {}, hasMargin);
        TTestServer server(DefaultMapFile());
        server.Initialize(folder.Path());
        TGameMap* map = server.FindMap("Testland");
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->IsMargin(101), hasMargin);
        EXPECT_EQ(map->IsMargin(301), hasMargin); // an odd row's first tile has no upper-left neighbour
        EXPECT_FALSE(map->IsMargin(203));
        EXPECT_FALSE(map->IsMargin(201)); // left and right neighbours do not count
    }
}

TEST_F(ServerMapsTest, TwoRowsWithOneNameLeaveTheLaterMap) {
    // The names differ only in case, so both rows claim one entry. The later row supplies the
    // spelling, the id and the flag.
    Start("INSERT INTO mapinfo VALUES (8, 'TESTLAND', 'other', 0, 0, 0, 1, 1, FALSE);");
    EXPECT_EQ(server_.GetMapNames().TakeRest(), std::vector<std::string>{"TESTLAND"});
    TGameMap* map = server_.FindMap("testland");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetMapID(), 8u);
    EXPECT_EQ(map->GetFlag(), "other");
}

TEST_F(ServerMapsTest, AMapWithoutItsInfoRowStaysUnloaded) {
    Start();
    // The map is registered by hand under an id that has no mapinfo row. The lookup then returns a
    // map rather than null, so a caller has to ask IsLoaded to tell whether its contents were
    // read.
    server_.SetMapExists("Ghost", true);
    server_.SetMapID("Ghost", 99);
    TGameMap* map = server_.FindMap("ghost");
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->IsLoaded());
    EXPECT_FALSE(map->GetRule("BuildingCostHill").empty()); // the defaults were copied all the same
}

TEST(DefaultMapLoadTest, EveryTableIsReadAndCompleted) {
    // No map.db is written here, so the map comes from the default map file. Its contents are
    // checked mainly by lower bounds, which hold when rows are added to it.
    TTempFolder folder;
    TTestServer server(DefaultMapFile());
    server.Initialize(folder.Path());
    TGameMap* map = server.FindMap("Sundmark");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsLoaded());
    EXPECT_EQ(map->GetMapID(), 1u);
    EXPECT_GT(map->GetTileCount(), 1000);
    EXPECT_GT(map->GetTilesWithTerrain(ttHill).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttSwamp).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttRiver).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttStream).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttCountryBorder).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttExtraterritorial).TakeRest().size(), 0u);
    EXPECT_GT(map->GetTilesWithTerrain(ttSmallTown).TakeRest().size(), 0u);
    EXPECT_GT(map->GetPrebuiltTrackSegments().TakeRest().size(), 0u);
    EXPECT_GT(CountTileNumbers(map->GetSpecialDestinationNumbers()), 0);
    // A single line already counts as two, because completion adds its return line.
    EXPECT_GE(map->GetFerries().TakeRest().size(), 2u);
    EXPECT_GT(map->GetLabelCount(), 0);
    EXPECT_TRUE(map->IsTerritorial(map->FindTileByNumber(tn11)));
    // Steps through the enumerators by ordinal; a result of 0 means that no tile carries the
    // number.
    for (int32_t ordinal = tn11; ordinal <= tn66; ++ordinal)
        EXPECT_NE(map->FindTileByNumber(static_cast<TTileNumber>(ordinal)), 0u) << ordinal;
    for (int players = 2; players <= 6; ++players)
        EXPECT_FALSE(map->GetRule("HomeTowns" + std::to_string(players)).empty()) << players;
    EXPECT_EQ(map->GetRule("PlayerMaxFerries"), "2");

    // A session on it starts into the building stage.
    const TSessionID sessionID = server.NewSession();
    server.SetSessionMap(sessionID, "Sundmark");
    for (TClientID clientID : {1u, 2u})
        server.ConnectPlayer(sessionID, server.AddPlayer(sessionID), clientID);
    // The map is set and both players are connected before the session runs; starting it is what
    // brings on the building stage.
    server.SetSessionRunning(sessionID, true);
    EXPECT_TRUE(server.IsSessionRunning(sessionID));
    EXPECT_TRUE(server.IsSessionBuildingStage(sessionID));
    // The fresh server gave its first player the id 1.
    EXPECT_EQ(server.GetPlayerCredit(sessionID, 1), 20);
}

} // namespace
} // namespace tolvane
