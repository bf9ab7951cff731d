/*
 * Checks the root's accessors for a player's itinerary, train position and terminals. The fixture
 * builds a patch of tiles, a map and a session with one player; the tests write through the root
 * and read back either through the root or directly from the session. The direct reading matters
 * because the session's segments carry sense and track level, which the root's own segments lack.
 * A parameterised test at the end works out which terminal all players of a session share.
 */
#include "model/TolvaneData.h"

#include "SessionPlayFixture.h"
#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::RowRoute;
using testing::TRootModel;

constexpr TPlayerID kP = 1;

// Player 1 in session 1 on the patch, whose tile (2, 2) is a hill on its left side.
class RootItineraryTest : public ::testing::Test {
protected:
    // The map has to exist before the session is added, because AddSessionOn looks it up by name.
    // The hill side is what gives a step through it a level other than ground.
    void SetUp() override {
        model.AddPatchTiles();
        map = &model.AddPatchMap();
        map->SetSideTerrain(hill, mdLeft, {ttHill});
        session = &model.AddSessionOn(1, kPatchMap);
        session->AddPlayer(kP);
    }

    // Reads past the root to the stored segments, so that a test can see the inbound or outbound
    // sense and the level.
    std::vector<TTrackSegment> Stored() { return Items(session->GetPlayerItinerarySegments(kP)); }

    TRootModel model;
    TGameMap* map = nullptr;
    TGameSession* session = nullptr;
    const TTileID hill = HexTile(2, 2);
};

// The first step is outbound and the next inbound, and so on. The repeated hill step is dropped;
// had it been stored, the step to the right would have become item 3 and so inbound. Entering over
// the hill side gives tlGroundToRaised, and the other two steps stay on the ground.
TEST_F(RootItineraryTest, AppendedStepsAlternateAndCarryTheMapsLevel) {
    model.AppendPlayerItineraryItem(1, kP, {HexTile(1, 2), mdRight});
    model.AppendPlayerItineraryItem(1, kP, {hill, mdLeft});
    model.AppendPlayerItineraryItem(1, kP, {hill, mdLeft}); // the same step again: not appended
    model.AppendPlayerItineraryItem(1, kP, {hill, mdRight});
    EXPECT_EQ(Stored(), (std::vector<TTrackSegment>{{HexTile(1, 2), tdRightOutbound, tlGround},
                                                    {hill, tdLeftInbound, tlGroundToRaised},
                                                    {hill, tdRightOutbound, tlGround}}));
    EXPECT_EQ(model.GetPlayerItineraryCount(1, kP), 3);
    EXPECT_EQ(Items(model.GetPlayerItinerarySegments(1, kP)),
              (std::vector<TTileSegment>{{HexTile(1, 2), mdRight}, {hill, mdLeft}, {hill, mdRight}}));
}

TEST_F(RootItineraryTest, AppendingWithoutAMapStoresNoLevel) {
    // The empty map name makes AddSessionOn skip SetMap, so there is no terrain to take a level
    // from.
    TGameSession& bare = model.AddSessionOn(2, {});
    bare.AddPlayer(kP + 1);
    model.AppendPlayerItineraryItem(2, kP + 1, {hill, mdLeft});
    EXPECT_EQ(bare.GetPlayerItineraryItem(kP + 1, 0), (TTrackSegment{hill, tdLeftOutbound, tlNone}));
}

// A set item is outbound at an even index and inbound at an odd one, and has no level.
TEST_F(RootItineraryTest, SetItemsTakeTheirSenseFromTheIndex) {
    model.SetPlayerItineraryCount(1, kP, 2);
    model.SetPlayerItineraryItem(1, kP, 0, {hill, mdLeft});
    model.SetPlayerItineraryItem(1, kP, 1, {hill, mdLeft});
    model.SetPlayerItineraryItem(1, kP, 2, {HexTile(3, 2), mdTopLeft}); // one past the end appends
    EXPECT_EQ(Stored(), (std::vector<TTrackSegment>{{hill, tdLeftOutbound, tlNone},
                                                    {hill, tdLeftInbound, tlNone},
                                                    {HexTile(3, 2), tdTopLeftOutbound, tlNone}}));
    // Index -1 means the last item, while an index equal to the count, here 3, gives a blank
    // segment.
    EXPECT_EQ(model.GetPlayerItineraryItem(1, kP, -1), TTileSegment(HexTile(3, 2), mdTopLeft));
    EXPECT_EQ(model.GetPlayerItineraryItem(1, kP, 3), TTileSegment());
    EXPECT_EQ(model.GetPlayerFirstItineraryItem(1, kP), hill);
    EXPECT_EQ(model.GetPlayerLastItineraryItem(1, kP), HexTile(3, 2));
    EXPECT_TRUE(model.IsTileInPlayerItinerary(1, kP, HexTile(3, 2)));
    // Lowering the count cuts items off the end.
    model.SetPlayerItineraryCount(1, kP, 1);
    EXPECT_EQ(model.GetPlayerItineraryCount(1, kP), 1);
}

// Items 0 to 5 are tile 0 out, tile 1 in, tile 1 out, tile 2 in, tile 2 out and tile 3 in. Two
// ahead of item 0 is item 2, on the second tile of the row.
TEST_F(RootItineraryTest, TrainPositionAndTheItemTwoStepsAhead) {
    const std::vector<TTrackSegment> route = RowRoute(2, 0, 3); // 6 items over 4 tiles
    for (size_t i = 0; i < route.size(); ++i)
        session->SetPlayerItineraryItem(kP, static_cast<int32_t>(i), route[i]);

    // Not placed: the train stands on the first tile, heading nowhere.
    EXPECT_EQ(model.GetPlayerTrainItem(1, kP), HexTile(0, 2));
    EXPECT_EQ(model.GetPlayerTrainPosition(1, kP), mdNone);
    EXPECT_EQ(model.GetPlayerItineraryItemFrom(1, kP), HexTile(1, 2));

    model.SetPlayerTrainPosition(1, kP, HexTile(1, 2)); // the first item on that tile: inbound, left
    EXPECT_EQ(model.GetPlayerTrainItem(1, kP), HexTile(1, 2));
    EXPECT_EQ(model.GetPlayerTrainPosition(1, kP), mdLeft);
    EXPECT_EQ(model.GetPlayerItineraryItemFrom(1, kP), HexTile(2, 2)); // item 3

    model.SetPlayerTrainPosition(1, kP, HexTile(2, 2)); // item 3: the item two ahead is the last one
    EXPECT_EQ(model.GetPlayerItineraryItemFrom(1, kP), HexTile(3, 2));
    // Set through the session because the root's setter takes only a tile and picks the first item
    // on it, which would be item 3. Two ahead of item 4 would be item 6, past the end, hence 0.
    session->SetPlayerTrainPosition(kP, route[4]); // one of the last two items: none two ahead
    EXPECT_EQ(model.GetPlayerItineraryItemFrom(1, kP), 0u);
    model.SetPlayerTrainPosition(1, kP, HexTile(3, 2));
    EXPECT_EQ(model.GetPlayerItineraryItemFrom(1, kP), 0u);
    EXPECT_EQ(model.GetPlayerTrainPosition(1, kP), mdLeft);
}

TEST_F(RootItineraryTest, OwnersFlagsAndDistance) {
    // Using the current count as the index appends each segment.
    for (const TTrackSegment& segment : RowRoute(1, 0, 2))
        session->SetPlayerItineraryItem(kP, session->GetPlayerItineraryCount(kP), segment);
    model.SetPlayerItineraryOwner(1, kP, 1, TPlayer(kP, 5));
    EXPECT_EQ(model.GetPlayerItineraryOwner(1, kP, 1), TPlayer(kP, 5));
    // Unlike GetPlayerItineraryItem, the owner query does not take -1 as the last item.
    EXPECT_EQ(model.GetPlayerItineraryOwner(1, kP, -1), TPlayer()) << "no item there";
    EXPECT_EQ(model.GetPlayerItineraryDistance(1, kP, HexTile(0, 1), HexTile(2, 1)),
              session->GetPlayerItineraryDistance(kP, HexTile(0, 1), HexTile(2, 1)));
    EXPECT_FALSE(model.GetPlayerItineraryFlag(1, kP));
    model.SetPlayerItineraryFlag(1, kP, true);
    EXPECT_TRUE(model.GetPlayerItineraryFlag(1, kP));
    EXPECT_EQ(model.IsPlayerItineraryValid(1, kP), session->IsPlayerItineraryValid(kP));
}

// ---- Terminals

TEST_F(RootItineraryTest, TerminalsOfAPlayer) {
    map->SetTileNumbers(HexTile(0, 0), {tn23});
    model.SetPlayerStartTerminal(1, kP, TTerminal(tn23, HexTile(0, 0)));
    model.SetPlayerEndTerminal(1, kP, TTerminal(tn45, HexTile(4, 4)));
    EXPECT_EQ(model.GetPlayerStartTerminal(1, kP), TTerminal(tn23, HexTile(0, 0)));
    EXPECT_EQ(model.GetPlayerEndTerminal(1, kP), TTerminal(tn45, HexTile(4, 4)));
    EXPECT_TRUE(model.CheckPlayerStartTerminal(1, kP, HexTile(0, 0)));
    EXPECT_FALSE(model.CheckPlayerStartTerminal(1, kP, HexTile(1, 0)));
    // Setting a terminal does not check it against the map: the terminal is stored and returned,
    // but the check also needs the map to have that number on the tile.
    EXPECT_FALSE(model.CheckPlayerEndTerminal(1, kP, HexTile(4, 4))) << "the map has no 45 there";
}

struct CommonCase {
    std::string Name;
    std::vector<TTerminal> Terminals; // of players 1, 2, ... in turn
    TTerminal Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommonCase. It makes failures show the case name.
void PrintTo(const CommonCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommonTerminalTest : public ::testing::TestWithParam<CommonCase> {};

// Number and tile are compared separately against the first player's terminal, and a field that
// differs is cleared. For {23, 5} and {23, 6} the number stays and the tile becomes 0. Start and
// end get the same input, so one expected value serves both.
TEST_P(CommonTerminalTest, WhatThePlayersShare) {
    TRootModel model;
    TGameSession& session = model.AddSessionOn(1, {});
    for (size_t i = 0; i < GetParam().Terminals.size(); ++i) {
        const auto playerID = static_cast<TPlayerID>(i + 1);
        session.AddPlayer(playerID);
        session.SetPlayerStartTerminal(playerID, GetParam().Terminals[i]);
        session.SetPlayerEndTerminal(playerID, GetParam().Terminals[i]);
    }
    EXPECT_EQ(model.GetCommonStartTerminal(1), GetParam().Expected);
    EXPECT_EQ(model.GetCommonEndTerminal(1), GetParam().Expected);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Players, CommonTerminalTest,
    ::testing::Values(CommonCase{"NoPlayers", {}, {}}, CommonCase{"OnePlayer", {{tn23, 5}}, {tn23, 5}},
                      CommonCase{"AllAgree", {{tn23, 5}, {tn23, 5}, {tn23, 5}}, {tn23, 5}},
                      CommonCase{"SameNumberOtherTile", {{tn23, 5}, {tn23, 6}}, {tn23, 0}},
                      CommonCase{"SameTileOtherNumber", {{tn23, 5}, {tn45, 5}}, {tnNone, 5}},
                      CommonCase{"DifferInBoth", {{tn23, 5}, {tn45, 6}}, {}},
                      // Once a field is cleared it stays cleared, whatever later players have.
                      CommonCase{"ThirdPlayerCannotRestore", {{tn23, 5}, {tn45, 6}, {tn45, 6}}, {}},
                      CommonCase{"FirstWithoutTerminal", {{}, {tn23, 5}}, {}}),
    [](const ::testing::TestParamInfo<CommonCase>& info) { return info.param.Name; });

} // namespace
} // namespace tolvane
