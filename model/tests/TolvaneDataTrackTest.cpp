/*
 * Checks how track is built, taken back and read through the model, and how the track of two
 * neighbouring tiles meets. Most building goes through the model, which picks the level from the
 * map's terrain and stores both senses of a side; the session is then read directly to see the
 * stored half-tracks. The connection suite works the other way round: it writes half-tracks with
 * chosen levels into the session and asks the model how they join.
 */
#include "model/TolvaneData.h"

#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::TRootModel;

using TMapDirections = TTolvaneData::TMapDirections;

// Players 1, 2 and 3 in session 1 on the patch; session 2 has no map.
class RootTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.AddPatchTiles();
        map = &model.AddPatchMap();
        session = &model.AddSessionOn(1, kPatchMap);
        for (TPlayerID id : {1u, 2u, 3u})
            session->AddPlayer(id);
    }

    TRootModel model;
    TGameMap* map = nullptr;
    TGameSession* session = nullptr;
    // The middle of the patch: all six neighbours exist, so every side has a tile beyond it.
    const TTileID t = HexTile(2, 2);
};

TEST_F(RootTrackTest, BuildingASideBuildsBothSensesAtTheMapsLevel) {
    map->SetSideTerrain(t, mdLeft, {ttHill}); // a hill on this side only: the track ramps down to the edge
    model.SetPlayerTrackBuilt(1, 1, t, tdLeftOutbound, true);
    EXPECT_TRUE(model.IsPlayerTileSegmentBuiltAt(1, 1, t, tdLeftOutbound));
    EXPECT_TRUE(model.IsPlayerTileSegmentBuiltAt(1, 1, t, tdLeftInbound));
    EXPECT_TRUE(model.HasPlayerTrackAtTileSide(1, 1, t, tdLeftInbound));
    // The two halves describe the same slope from opposite ends, so their levels mirror each
    // other: outbound runs from raised to ground, inbound from ground to raised.
    EXPECT_TRUE(session->IsTrackSegmentBuilt(TPlayer(1), {t, tdLeftOutbound, tlRaisedToGround}));
    EXPECT_TRUE(session->IsTrackSegmentBuilt(TPlayer(1), {t, tdLeftInbound, tlGroundToRaised}));
    // Asked by side and not by sense, the model reports the level of the outbound half.
    EXPECT_EQ(model.GetPlayerTrackDirectionAt(1, 1, t, mdLeft), tlRaisedToGround);
    EXPECT_FALSE(model.IsPlayerTileSegmentBuiltAt(1, 2, t, tdLeftOutbound)) << "another player";
    EXPECT_TRUE(model.IsPlayerTileSegmentBuilt(1, 1, t));
    // The left neighbour shares the edge but gets no track of its own; the facing side has to be
    // built separately.
    EXPECT_FALSE(model.IsPlayerTileSegmentBuilt(1, 1, HexTile(1, 2)));

    model.SetPlayerTrackBuilt(1, 1, t, tdLeftInbound, false); // either sense takes both back
    EXPECT_FALSE(model.IsPlayerTileSegmentBuiltAt(1, 1, t, tdLeftOutbound));
    EXPECT_FALSE(model.IsPlayerTileSegmentBuiltAt(1, 1, t, tdLeftInbound));
    EXPECT_FALSE(model.IsPlayerTileSegmentBuilt(1, 1, t));
}

TEST_F(RootTrackTest, JointAndOwnerTrack) {
    model.SetJointTrackBuilt(1, 1, 2, t, tdRightOutbound, true);
    // Neither the order of the two players nor the sense matters: built for 1 and 2 outbound,
    // found for 2 and 1 inbound.
    EXPECT_TRUE(model.IsJointTileSegmentBuiltAt(1, 2, 1, t, tdRightInbound));
    EXPECT_TRUE(model.IsOwnerTileSegmentBuiltAt(1, TPlayer(1, 2), t, tdRightOutbound));
    // Owner questions match the exact owner, so joint track is not the track of player 1 alone,
    // while player questions accept any track in which the player takes part.
    EXPECT_FALSE(model.IsOwnerTileSegmentBuiltAt(1, TPlayer(1), t, tdRightOutbound)) << "not player 1 alone";
    EXPECT_TRUE(model.IsPlayerTileSegmentBuiltAt(1, 1, t, tdRightOutbound)) << "player 1 takes part";
    EXPECT_FALSE(model.IsPlayerTileSegmentBuiltAt(1, 3, t, tdRightOutbound));

    model.SetOwnerTrackBuilt(1, TPlayer(3), t, tdTopLeftOutbound, true);
    EXPECT_TRUE(model.IsOwnerTileSegmentBuiltAt(1, TPlayer(3), t, tdTopLeftInbound));
    // Joint track is broken up into its single players. Player 3 is missing because its track lies
    // on another side of the same tile.
    EXPECT_EQ(Items(model.GetTrackOwnerIDsAtTileSegment(1, t, tdRightInbound)),
              (std::vector<TPlayerID>{1, 2}));
    model.SetOwnerTrackBuilt(1, TPlayer(3), t, tdTopLeftOutbound, false);
    EXPECT_FALSE(model.IsOwnerTileSegmentBuiltAt(1, TPlayer(3), t, tdTopLeftOutbound));
}

TEST_F(RootTrackTest, WithoutAMapNothingIsBuilt) {
    TGameSession& bare = model.AddSessionOn(2, {});
    bare.AddPlayer(4);
    // Building in a session without a map does nothing and raises no error, for single and joint
    // track alike.
    model.SetPlayerTrackBuilt(2, 4, t, tdLeftOutbound, true);
    model.SetJointTrackBuilt(2, 4, 5, t, tdLeftOutbound, true);
    EXPECT_FALSE(model.IsPlayerTileSegmentBuiltAt(2, 4, t, tdLeftOutbound));
    EXPECT_TRUE(Items(model.GetTrackSegments(2, true)).empty());
}

TEST_F(RootTrackTest, TrackAsTileSidesAndTiles) {
    const TTileID right = HexTile(3, 2);
    // The two facing sides of one edge are built one by one and later listed as two entries, one
    // for each tile.
    model.SetPlayerTrackBuilt(1, 1, right, tdLeftOutbound, true);
    model.SetPlayerTrackBuilt(1, 1, t, tdRightOutbound, true);
    model.SetPlayerTrackBuilt(1, 2, t, tdBottomLeftOutbound, true);

    // One entry per side, ascending by tile and side; the track list has one per half-track.
    EXPECT_EQ(Items(model.GetPlayerTrackSegments(1, 1)),
              (std::vector<TTileSegment>{{t, mdRight}, {right, mdLeft}}));
    EXPECT_EQ(Items(model.GetOwnerTrackSegments(1, TPlayer(2))),
              (std::vector<TTileSegment>{{t, mdBottomLeft}}));
    // Three sides were built with two halves each, which makes 6 entries. Both halves of a side
    // map to the same tile and side, so (t, mdRight) appears twice.
    const std::vector<TTileSegment> halves = Items(model.GetTrackSegments(1, false));
    EXPECT_EQ(halves.size(), 6u);
    EXPECT_EQ(std::count(halves.begin(), halves.end(), TTileSegment(t, mdRight)), 2);
    // Tile t holds track of two players but is listed once.
    EXPECT_EQ(Items(model.GetTrackTiles(1, false)), (std::vector<TTileID>{t, right}));

    EXPECT_EQ(model.GetPlayerTrackSegmentsAtTile(1, 1, t), TMapDirections({mdRight}));
    EXPECT_EQ(model.GetPlayerTrackSegmentsAtTile(1, 3, t), TMapDirections());
    // Without a player argument the sides of all players are merged: right from player 1, bottom
    // left from player 2.
    EXPECT_EQ(model.GetTrackSegmentsAtTile(1, t), TMapDirections({mdRight, mdBottomLeft}));
}

TEST_F(RootTrackTest, TrackTilesOfAPlayerWithoutTrackAreItsHomeTownTiles) {
    const TTileID home = HexTile(1, 1);
    map->SetTileNumbers(home, {tn23});
    session->SetRuleString("HomeTowns", "23");
    session->SetRuleDouble("BuildingCostLand", 1.0);
    session->SetRuleDouble("BuildingCostTown", 1.0);
    // No track has been built yet, so the home town tile stands in as the player's starting place.
    EXPECT_EQ(Items(model.GetPlayerTrackTiles(1, 1)), std::vector<TTileID>{home});
    EXPECT_EQ(Items(model.GetHomeTownLinkTiles(1, 1)), std::vector<TTileID>{home});

    // The first piece of track ends the fallback: the home tile drops out although no track has
    // reached it.
    model.SetPlayerTrackBuilt(1, 1, t, tdTopLeftOutbound, true);
    EXPECT_EQ(Items(model.GetPlayerTrackTiles(1, 1)), std::vector<TTileID>{t});
}

TEST_F(RootTrackTest, DieOfAPlayer) {
    // The arguments are player, die index and value; a die that was not set reads as 0.
    session->SetPlayerDie(1, 0, 5);
    EXPECT_EQ(model.GetPlayerDie(1, 1, 0), 5);
    EXPECT_EQ(model.GetPlayerDie(1, 1, 1), 0);
}

// ---- How the levels of two facing sides meet

struct ConnectionCase {
    TTrackLevel LevelA; // the player's outbound half-track on A's side towards B (tlNone: none)
    TTrackLevel LevelB; // the same on B's side towards A
    TTrackLevel Expected;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
    *os << ToString(c.LevelA) << " / " << ToString(c.LevelB);
}

// Shares the map and session of the track tests and adds a pair of levels as the parameter.
class ConnectionKindTest : public RootTrackTest, public ::testing::WithParamInterface<ConnectionCase> {};

// The result runs from the height at which a's half-track starts to the height at which b's ends.
// Ground on a and lowered on b give tlGroundToLowered; lowered against raised gives tlNone, as no
// single ramp spans both steps.
TEST_P(ConnectionKindTest, ByTheStartHeightOfAAndTheEndHeightOfB) {
    const TTileID a = t;
    const TTileID b = HexTile(3, 1); // top right of a
    const TPlayer owner(1);
    if (GetParam().LevelA != tlNone)
        session->SetTrackSegmentBuilt(owner, {a, tdTopRightOutbound, GetParam().LevelA}, true);
    // The half on b is only pending while the one on a is built, so the cases also show that
    // pending track counts for a connection.
    if (GetParam().LevelB != tlNone)
        session->SetTrackSegmentPending(owner, {b, tdBottomLeftOutbound, GetParam().LevelB}, true);
    EXPECT_EQ(model.GetTrackConnectionKind(1, 1, a, b), GetParam().Expected);
    // Player 2 owns nothing here, so the answer must be tlNone whatever levels player 1 has.
    EXPECT_EQ(model.GetTrackConnectionKind(1, 2, a, b), tlNone) << "another player's track";
}

// A missing half on b is treated as raised: ground on a then gives tlGroundToRaised, raised stays
// raised, and lowered cannot connect. Without track on a there is no connection at all. In the
// last ramp case a starts raised and b ends on the ground, hence tlRaisedToGround.
INSTANTIATE_TEST_SUITE_P(
    Levels, ConnectionKindTest,
    ::testing::Values(
        ConnectionCase{tlLowered, tlLowered, tlLowered},
        ConnectionCase{tlLowered, tlGround, tlLoweredToGround}, ConnectionCase{tlLowered, tlRaised, tlNone},
        ConnectionCase{tlLowered, tlNone, tlNone}, ConnectionCase{tlGround, tlLowered, tlGroundToLowered},
        ConnectionCase{tlGround, tlGround, tlGround}, ConnectionCase{tlGround, tlRaised, tlGroundToRaised},
        ConnectionCase{tlGround, tlNone, tlGroundToRaised}, ConnectionCase{tlRaised, tlLowered, tlNone},
        ConnectionCase{tlRaised, tlGround, tlRaisedToGround}, ConnectionCase{tlRaised, tlRaised, tlRaised},
        ConnectionCase{tlRaised, tlNone, tlRaised}, ConnectionCase{tlNone, tlLowered, tlNone},
        ConnectionCase{tlNone, tlGround, tlNone}, ConnectionCase{tlNone, tlRaised, tlNone},
        // Ramps: a starts where its ramp begins, b ends where its ramp ends.
        ConnectionCase{tlGroundToRaised, tlRaisedToGround, tlGround},
        ConnectionCase{tlRaisedToGround, tlLoweredToGround, tlRaisedToGround}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) {
        // The test name is made from the two levels, so each pair may stand in the table only
        // once.
        return ToString(info.param.LevelA) + "_" + ToString(info.param.LevelB);
    });

TEST_F(RootTrackTest, TilesThatAreNotAdjacentDoNotConnect) {
    // Both tiles get track pointing towards each other, yet one tile lies between them, so
    // distance alone rules the connection out.
    const TTileID far = HexTile(4, 2);
    model.SetPlayerTrackBuilt(1, 1, t, tdRightOutbound, true);
    model.SetPlayerTrackBuilt(1, 1, far, tdLeftOutbound, true);
    EXPECT_EQ(model.GetTrackConnectionKind(1, 1, t, far), tlNone);
    EXPECT_EQ(model.GetTrackConnectionKind(1, 1, t, t), tlNone);
    // The same situation as the ground and none case of the table, this time with track built
    // through the model.
    EXPECT_EQ(model.GetTrackConnectionKind(1, 1, t, HexTile(3, 2)), tlGroundToRaised) << "no track on b";
}

} // namespace
} // namespace tolvane
