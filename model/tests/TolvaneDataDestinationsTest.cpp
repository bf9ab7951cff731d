/*
 * Checks how the root turns text, session IDs, map names and map IDs into towns, special
 * destinations, ferries, rules and map sizes. A shared fixture numbers and names tiles on one map
 * and files two sessions, one with that map and one without. The tests change the map through the
 * root or directly, then read it back by name and by ID, which must agree since both reach the
 * same map. A derived fixture lays a ferry line over the same map before its tests run.
 */
#include "model/TolvaneData.h"

#include "HexPatch.h"
#include "RouteScriptFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;
using testing::TScriptedRoot;
using testing::TScriptedSession;

constexpr TSessionID kSession = 1;
constexpr TSessionID kMaplessSession = 2;
constexpr TPlayerID kPlayer = 5;
constexpr std::string_view kMap = TScriptedRoot::MapName;
constexpr TMapID kMapID = TScriptedRoot::MapID;

// The constructor body already uses the tile constants declared at the end of the class. That
// works because members are initialised in order of declaration before the body runs.
class TolvaneDataDestinationsTest : public ::testing::Test {
protected:
    TolvaneDataDestinationsTest() : session(root.NewSession(kSession)) {
        root.NewSession(kMaplessSession, false);
        session.AddPlayer(kPlayer);
        TGameMap& map = root.Map();
        map.SetTileNumbers(avonby, TTileNumbers({tn23}));
        map.SetTileName(avonby, "Avonby");
        // Two small towns share a number.
        map.SetTileNumbers(smallA, TTileNumbers({tn34}));
        map.SetTileNumbers(smallB, TTileNumbers({tn34}));
        // A town whose place name looks like a number that is not two dice digits.
        map.SetTileNumbers(seventy, TTileNumbers({tn45}));
        map.SetTileName(seventy, "70");
        // The numbers 13 and 31 share a name so that a lookup by name has to choose between them,
        // while 46 is left out so that a test can ask for a number without an entry.
        map.SetSpecialDestinationName(tni45, "Harbour");
        map.SetSpecialDestinationName(tni13, "Port");
        map.SetSpecialDestinationName(tni31, "Port");
        map.SetSpecialDestinationName(tni66, "");
    }

    // Must stay ahead of the session reference, which is bound to an object this root hands out
    // during construction.
    TScriptedRoot root;
    TScriptedSession& session;
    const TTileID avonby = HexTile(1, 1);
    const TTileID smallA = HexTile(3, 1);
    const TTileID smallB = HexTile(3, 3);
    const TTileID seventy = HexTile(0, 4);
};

// Text is read as a number first and as a place name second. The result has a tile only when
// exactly one tile carries the number: 23 gives avonby, while 34, carried by smallA and smallB,
// keeps the number with tile 0. In "70" neither digit is on a die, so it is looked up as a name
// and gives number 45 with its tile.
TEST_F(TolvaneDataDestinationsTest, ParseTerminalReadsTwoDiceDigitsElsePlaceNames) {
    const std::vector<std::pair<std::string, TTerminal>> cases{
        {"23", {tn23, avonby}},     // one tile carries 23
        {"34", {tn34, 0}},          // two tiles carry 34
        {"56", {tn56, 0}},          // no tile carries 56
        {"70", {tn45, seventy}},    // not two dice digits: a place name
        {"27", {}},                 // not two dice digits, and no place is called so
        {"aVONBY", {tn23, avonby}}, // place names without case
        {"Nowhere", {}},
        {"", {}}, // the small towns have no name, yet nothing was named
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(root.ParseTerminal(kSession, text), expected);
    }
    // Without a map there is nothing to match, so a session without one answers like an unknown
    // session ID.
    EXPECT_EQ(root.ParseTerminal(kMaplessSession, "23"), TTerminal());
    EXPECT_EQ(root.ParseTerminal(99, "23"), TTerminal());
}

// The digits 45 give the special destination's number here, not the town number 45 that the tile
// seventy carries. A number needs no name to be accepted, as 46 shows, and the name shared by 13
// and 31 gives 13.
TEST_F(TolvaneDataDestinationsTest, ParseSpecialDestinationReadsTwoDiceDigitsElseNames) {
    const std::vector<std::pair<std::string, TTileNumber>> cases{
        {"45", tni45},      {"46", tni46},   // named or not
        {"harbour", tni45}, {"Port", tni13}, // the lowest number of a shared name
        {"27", tnNone},     {"Nowhere", tnNone},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(root.ParseSpecialDestination(kSession, text), expected);
    }
    EXPECT_EQ(root.ParseSpecialDestination(kMaplessSession, "45"), tnNone);
    EXPECT_EQ(root.ParseSpecialDestination(99, "45"), tnNone);
}

TEST_F(TolvaneDataDestinationsTest, SpecialDestinationNamesOfTheSessionsMap) {
    EXPECT_EQ(root.GetSpecialDestinationName(kSession, tni45), "Harbour");
    EXPECT_EQ(root.GetTerminalSpecialDestinationName(kSession, TTerminal(tni45, 0)), "Harbour");
    EXPECT_EQ(root.GetSpecialDestinationName(kSession, tni46), "");
    EXPECT_EQ(root.GetSpecialDestinationName(kMaplessSession, tni45), "");

    // Written by ID and read by name. Naming 46 also adds it to the map's list of special
    // destination numbers.
    root.SetMapSpecialDestinationNameByID(kMapID, tni46, "Mine");
    EXPECT_EQ(root.GetMapSpecialDestinationName(kMap, tni46), "Mine");
    EXPECT_EQ(root.GetMapSpecialDestinationNumbers(kMap), TTileNumbers({tni13, tni31, tni45, tni46, tni66}));
    EXPECT_EQ(root.GetMapSpecialDestinationNumbersByID(kMapID), root.GetMapSpecialDestinationNumbers(kMap));
}

// Town and special destination numbers are separate sets, and tnNone is in neither. The terminals
// carry an arbitrary tile, 100, to show that the number alone decides.
TEST(TolvaneDataTileNumbersTest, TownAndSpecialDestinationNumbers) {
    TScriptedRoot root;
    struct TCase {
        TTileNumber Number;
        bool Town;
        bool Special;
    };
    for (const TCase& c : std::vector<TCase>{{tnNone, false, false},
                                             {tn23, true, false},
                                             {tni45, false, true},
                                             {tn66, true, false},
                                             {tni11, false, true}}) {
        SCOPED_TRACE(ToString(c.Number));
        EXPECT_EQ(root.IsTownNumber(c.Number), c.Town);
        EXPECT_EQ(root.IsTownTerminal(TTerminal(c.Number, 100)), c.Town);
        EXPECT_EQ(root.IsSpecialDestinationNumber(c.Number), c.Special);
        EXPECT_EQ(root.IsSpecialDestinationTerminal(TTerminal(c.Number, 100)), c.Special);
    }
}

TEST_F(TolvaneDataDestinationsTest, TerminalsAndTownsOfTheMap) {
    const std::vector<TTerminal> towns = Items(root.GetMapTownTerminals(kMap));
    EXPECT_EQ(towns,
              (std::vector<TTerminal>{{tn23, avonby}, {tn34, smallA}, {tn34, smallB}, {tn45, seventy}}));
    EXPECT_EQ(Items(root.GetMapTownTerminalsByID(kMapID)), towns);
    EXPECT_EQ(Items(root.GetMapTerminalsByID(kMapID)), Items(root.GetMapTerminals(kMap)));
    // Tile 0 in the terminal stands for no particular tile, so both tiles that carry 34 are
    // returned.
    EXPECT_EQ(Items(root.GetMapTerminalTiles(kMap, TTerminal(tn34, 0))),
              (std::vector<TTileID>{smallA, smallB}));
    EXPECT_EQ(Items(root.GetMapTownTiles(kMap, tn23)), std::vector<TTileID>{avonby});
    EXPECT_TRUE(Items(root.GetMapTownTiles(kMap, tni45)).empty());

    // Marking a tile as a special destination also makes the search by terrain find it.
    root.SetMapSpecialDestination(kMap, HexTile(4, 4), true);
    EXPECT_TRUE(root.IsMapSpecialDestination(kMap, HexTile(4, 4)));
    EXPECT_EQ(Items(root.GetMapTilesWithTerrain(kMap, ttSpecialDestination)),
              std::vector<TTileID>{HexTile(4, 4)});
    EXPECT_EQ(Items(root.GetMapTilesWithTerrainByID(kMapID, ttSpecialDestination)),
              std::vector<TTileID>{HexTile(4, 4)});
}

// Each setting is written through one form of address and read through the other, so the two
// cannot drift apart unnoticed.
TEST_F(TolvaneDataDestinationsTest, TerritoryAndRulesByNameAndByID) {
    root.SetMapTerritorial(kMap, HexTile(0, 0), false);
    EXPECT_FALSE(root.IsMapTerritorialByID(kMapID, HexTile(0, 0)));
    root.SetMapTerritorialByID(kMapID, HexTile(0, 0), true);
    EXPECT_TRUE(root.IsMapTerritorial(kMap, HexTile(0, 0)));
    EXPECT_FALSE(root.IsMapTerritorial(kMap, 999)); // not on the map

    root.SetMapRule(kMap, "BuildingCostHill", "2");
    root.SetMapRuleByID(kMapID, "AllowSavingBuildingAllowance", "1");
    EXPECT_EQ(root.GetMapRuleByID(kMapID, "buildingcosthill"), "2");
    EXPECT_EQ(root.GetMapRule(kMap, "AllowSavingBuildingAllowance"), "1");
    EXPECT_EQ(Items(root.GetMapRuleNames(kMap)), Items(root.GetMapRuleNamesByID(kMapID)));
    const std::vector<std::string> names = Items(root.GetMapRuleNames(kMap));
    // The rule was set in mixed case, yet the list holds the lower-case form; code that compares
    // listed names must use that form.
    EXPECT_NE(std::find(names.begin(), names.end(), "buildingcosthill"), names.end());
}

// The expected counts fit one column per unit and one row per 0.866 units, with both edges
// counted: 9.0 gives 9 + 1 = 10 columns, and 8.66 / 0.866 is about 10, so 10 + 1 = 11 rows. The
// exact quotient with sqrt(3) / 2 is just under 10, so cutting it off instead of rounding would
// lose a row.
TEST_F(TolvaneDataDestinationsTest, SizeInTilesFromTheExtent) {
    EXPECT_EQ(root.GetMapColumnCount(kMap), 0); // no extent yet
    EXPECT_EQ(root.GetMapRowCount(kMap), 0);

    root.Map().SetMinPoint({0.0F, 0.0F});
    root.Map().SetMaxPoint({9.0F, 8.66F});
    EXPECT_EQ(root.GetMapColumnCount(kMap), 10);
    EXPECT_EQ(root.GetMapRowCount(kMap), 11);
    EXPECT_EQ(root.GetMapColumnCountByID(kMapID), 10);
    EXPECT_EQ(root.GetMapRowCountByID(kMapID), 11);

    // The extent is measured whichever way round it was given.
    root.Map().SetMinPoint({9.0F, 8.66F});
    root.Map().SetMaxPoint({0.0F, 0.0F});
    EXPECT_EQ(root.GetMapColumnCount(kMap), 10);
    EXPECT_EQ(root.GetMapRowCount(kMap), 11);

    // An extent across the whole float range stops at the largest count.
    root.Map().SetMinPoint({-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()});
    // The distance between these corners exceeds even the range of float. Converting such a value
    // to an integer is undefined in C++, so the count has to be limited before the conversion.
    root.Map().SetMaxPoint({std::numeric_limits<float>::max(), std::numeric_limits<float>::max()});
    EXPECT_EQ(root.GetMapColumnCount(kMap), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(root.GetMapRowCount(kMap), std::numeric_limits<int32_t>::max());
}

// ---- Ferries

// Row 2: a port P, two water tiles and a far tile F; the line is added as the client's ferry reply does.
class TolvaneDataFerriesTest : public TolvaneDataDestinationsTest {
protected:
    // Runs after the base constructor, so the map already has its towns. Each end tile gets only
    // the direction that points along the line to the other end.
    TolvaneDataFerriesTest() {
        root.Map().SetTerrain(P, Terrain({ttLand, ttFerryPort}));
        root.Map().SetTerrain(W1, Terrain({ttWater}));
        root.Map().SetTerrain(W2, Terrain({ttWater}));
        root.AddMapFerryTile(kMap, line, F, mdLeft);
        // A water tile is crossed, so it needs a direction to each side.
        for (TTileID water : {W1, W2}) {
            root.AddMapFerryTile(kMap, line, water, mdLeft);
            root.AddMapFerryTile(kMap, line, water, mdRight);
        }
        root.AddMapFerryTile(kMap, line, P, mdRight);
    }

    const TTileID P = HexTile(0, 2);
    const TTileID W1 = HexTile(1, 2);
    const TTileID W2 = HexTile(2, 2);
    const TTileID F = HexTile(3, 2);
    const TFerryKey line{7, 0};
};

TEST_F(TolvaneDataFerriesTest, LinesOfTheMapByNameAndByID) {
    EXPECT_EQ(Items(root.GetMapFerries(kMap)), std::vector<TFerryKey>{line});
    EXPECT_EQ(Items(root.GetMapFerriesByID(kMapID)), std::vector<TFerryKey>{line});
    // F was added first and P last, yet the pair starts with P and the tiles run from P to F. The
    // order follows the line and not the calls that built it.
    EXPECT_EQ(root.GetMapFerryEndTiles(kMap, line), (TTileIDPair{P, F}));
    EXPECT_EQ(root.GetMapFerryEndTilesByID(kMapID, line), (TTileIDPair{P, F}));
    EXPECT_EQ(Items(root.GetMapFerryTiles(kMap, line)), (std::vector<TTileID>{P, W1, W2, F}));
    EXPECT_EQ(Items(root.GetMapFerryTilesByID(kMapID, line)), (std::vector<TTileID>{P, W1, W2, F}));
    EXPECT_EQ(Items(root.GetMapFerrySegments(kMap, line)).front(),
              TTrackSegment(P, tdRightOutbound, tlGround));
    EXPECT_TRUE(root.IsMapFerryValidByID(kMapID, line));
    EXPECT_TRUE(root.HasMapFerryLine(kMap, W1));
    EXPECT_FALSE(root.HasMapFerryLine(kMap, HexTile(4, 4)));
    EXPECT_TRUE(root.HasMapFerryDirection(kMap, line, W1, mdRight));
    EXPECT_FALSE(root.HasMapFerryDirection(kMap, line, W1, mdTopLeft));
}

// Ownership must show alike in all views: the root's query, the session's owner, the player's list
// and the list for one port. The owner compared is the player without a partner.
TEST_F(TolvaneDataFerriesTest, ReleasingGivesTheLineToThePlayerAloneAndTakesItBack) {
    EXPECT_FALSE(root.IsFerryOwnedByPlayer(kSession, kPlayer, line));

    root.ReleaseFerry(kSession, kPlayer, line, true);
    EXPECT_TRUE(root.IsFerryOwnedByPlayer(kSession, kPlayer, line));
    EXPECT_EQ(session.GetFerryOwner(line), TPlayer(kPlayer));
    EXPECT_EQ(Items(root.GetPlayerFerryLines(kSession, kPlayer)), std::vector<TFerryKey>{line});
    EXPECT_EQ(Items(root.GetPlayerPortFerryLines(kSession, kPlayer, P)), std::vector<TFerryKey>{line});
    EXPECT_TRUE(Items(root.GetPlayerPortFerryLines(kSession, kPlayer, HexTile(4, 4))).empty());

    // This call takes the line back that ReleaseFerry gave, so both calls act on the same
    // ownership record.
    root.DoReleaseFerry(kSession, kPlayer, line, false);
    EXPECT_FALSE(root.IsFerryOwnedByPlayer(kSession, kPlayer, line));
    EXPECT_TRUE(Items(root.GetPlayerFerryLines(kSession, kPlayer)).empty());
}

} // namespace
} // namespace tolvane
