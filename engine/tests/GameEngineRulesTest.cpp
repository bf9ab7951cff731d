/*
 * Checks how rule values, given as numbers or text, and a change of map act on a running engine
 * session. Each test sets up its own TEnginePlay, a session on a small map, and then writes rules,
 * track or tile data through it. It reads the result back through the engine's getters. Several
 * tests depend on the order of the writes, because a rule takes effect when it is set and may draw
 * on what the session holds at that moment.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::RowRoute;
using testing::TEnginePlay;
using testing::TScriptedEngine;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EngineRulesTest, OperatingCostRulesReachTheTrackStore) {
    const struct {
        const char* Rule;
        TOperatingCostType Type;
    } cases[] = {{"RegularOperatingCost", ocRegular},       {"UphillOperatingCost", ocUphill},
                 {"TunnelOperatingCost", ocTunnel},         {"SlightCurveOperatingCost", ocSlightCurve},
                 {"SharpCurveOperatingCost", ocSharpCurve}, {"FerryOperatingCost", ocFerryLine},
                 {"FerryLoadOperatingCost", ocLoadFerry},   {"FerryUnloadOperatingCost", ocUnloadFerry}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rule);
        // A new session per case keeps the ferry cases apart: loading and unloading add the
        // crossing cost set so far, so a FerryOperatingCost of 2.5 left from an earlier case would
        // give 5.0 here instead of 2.5.
        TEnginePlay play;
        play.engine.SetRuleDouble(c.Rule, 2.5);
        EXPECT_EQ(play.engine.GetOperatingCost(c.Type), 2.5);
    }
}

// The crossing cost is added when the loading or unloading rule is written, not when the cost is
// read: 1.0 + 0.5 = 1.5 and 2.0 + 0.5 = 2.5. Raising the crossing to 2.0 afterwards changes
// ocFerryLine alone, so loading stays at 1.5 and does not become 3.0.
TEST(EngineRulesTest, FerryLoadingTakesTheCrossingCostOfTheMoment) {
    TEnginePlay play;
    play.engine.SetRuleDouble("FerryOperatingCost", 0.5);
    play.engine.SetRuleDouble("FerryLoadOperatingCost", 1.0);
    play.engine.SetRuleDouble("FerryUnloadOperatingCost", 2.0);
    EXPECT_EQ(play.engine.GetOperatingCost(ocLoadFerry), 1.5);
    EXPECT_EQ(play.engine.GetOperatingCost(ocUnloadFerry), 2.5);
    play.engine.SetRuleDouble("FerryOperatingCost", 2.0);
    EXPECT_EQ(play.engine.GetOperatingCost(ocFerryLine), 2.0);
    EXPECT_EQ(play.engine.GetOperatingCost(ocLoadFerry), 1.5);
}

TEST(EngineRulesTest, HomeTownRulesEmptyTheTable) {
    for (const char* rule :
         {"HomeTowns", "HomeTowns1", "HomeTowns2", "HomeTowns3", "HomeTowns4", "HomeTowns5", "HomeTowns6"}) {
        SCOPED_TRACE(rule);
        TEnginePlay play;
        play.map.SetTileNumbers(HexTile(1, 1), TTileNumbers({tn23}));
        play.engine.SetHomeTownTile(HexTile(1, 1), true);
        play.engine.SetTileLeaveInDifferentDirections(HexTile(1, 1), true);
        // Without this check the test could pass for the wrong reason, since the flag would also
        // read false if the tile had never entered the table.
        ASSERT_TRUE(play.engine.GetTileLeaveInDifferentDirections(HexTile(1, 1)));
        play.engine.SetRuleString(rule, "x");
        EXPECT_FALSE(play.engine.GetTileLeaveInDifferentDirections(HexTile(1, 1)));
    }
}

TEST(EngineRulesTest, NulValueStandsForTheDefault) {
    TEnginePlay play;
    play.engine.SetRuleString("MinRouteLength", "7"); // the first text written is the rule's default
    play.engine.SetRuleString("MinRouteLength", "9");
    // The explicit length of 1 matters: built from a plain C string, the view would end at the NUL
    // and be empty. The lower-case name must reach the same rule as the spelling above.
    play.engine.SetRuleString("minroutelength", std::string_view("\0", 1));
    EXPECT_EQ(play.engine.GetRuleString("MinRouteLength"), "7");
    // A rule the session does not have takes the text as it is.
    play.engine.SetRuleString("Unknown", std::string_view("\0", 1));
    EXPECT_EQ(play.engine.GetRuleString("Unknown"), std::string("\0", 1));
}

// Choosing a new map empties the track store; the operating costs stay those of the rules.
TEST(EngineRulesTest, NewMapKeepsTheOperatingCosts) {
    TEnginePlay play;
    play.AddConnectedPlayers({1});
    play.engine.SetRuleDouble("RegularOperatingCost", 1.0);
    play.engine.SetRuleDouble("FerryOperatingCost", 3.0);
    play.Build(TPlayer(1), RowRoute(0, 0, 2));
    // The id has to differ from that of the current map, since SetMap with an equal id leaves
    // track and rules alone.
    TGameMap other(9);
    testing::FillWithLand(other);
    play.engine.SetMap(&other);
    EXPECT_TRUE(Items(play.engine.GetAllTrackSegments()).empty());
    EXPECT_EQ(play.engine.GetOperatingCost(ocRegular), 1.0);
    EXPECT_EQ(play.engine.GetOperatingCost(ocFerryLine), 3.0);
    EXPECT_NE(play.engine.GetOperatingCost(ocSlightCurve), kInf);
    // The map is declared after the play and so is destroyed first; detaching it here keeps the
    // session from holding a pointer to a dead map.
    play.engine.SetMap(nullptr);
}

// Maps are compared by id, not by address. The second object is therefore not adopted, and the 9
// written to the map after the session took it does not replace the session's 4. Two crossings of
// two halves each leave 4 segments.
TEST(EngineRulesTest, SameMapKeepsTrackAndRules) {
    TEnginePlay play;
    play.AddConnectedPlayers({1});
    play.Build(TPlayer(1), RowRoute(0, 0, 2));
    play.engine.SetRuleInteger("MinRouteLength", 4);
    play.map.SetRule("MinRouteLength", "9");
    TGameMap sameID(play.map.GetMapID());
    play.engine.SetMap(&sameID);
    EXPECT_EQ(play.engine.GetMap(), &play.map);
    EXPECT_EQ(Items(play.engine.GetAllTrackSegments()).size(), 4u);
    EXPECT_EQ(play.engine.GetRuleInteger("MinRouteLength"), 4);
}

TEST(EngineRulesTest, NewMapCopiesItsRulesAndClearsTerminalCounts) {
    TEnginePlay play;
    play.AddConnectedPlayers({1});
    play.engine.SetPlayerStartTerminalFrequency(1, TTerminal(tn23, 0), 3);
    TGameMap other(9);
    testing::FillWithLand(other);
    other.SetRule("MinRouteLength", "9");
    // The map's text reaches the track store as a number, just as if the rule had been set on the
    // session.
    other.SetRule("RegularOperatingCost", "2");
    play.engine.SetMap(&other);
    EXPECT_EQ(play.engine.GetRuleInteger("MinRouteLength"), 9);
    EXPECT_EQ(play.engine.GetOperatingCost(ocRegular), 2.0);
    EXPECT_EQ(play.engine.GetPlayerStartTerminalFrequency(1, TTerminal(tn23, 0)), 0u);
    play.engine.SetMap(nullptr);
}

TEST(EngineRulesTest, PrebuiltTrackGivesWayToPlayersTrack) {
    TEnginePlay play;
    play.AddConnectedPlayers({1});
    play.map.SetSideTerrain(HexTile(1, 1), mdRight, testing::Terrain({ttLand, ttPrebuiltTrack}));
    play.map.SetSideTerrain(HexTile(3, 3), mdLeft, testing::Terrain({ttLand, ttPrebuiltTrack}));
    play.Build(TPlayer(1), {TTrackSegment(HexTile(3, 3), tdLeftOutbound, tlGround)});
    // An exclusive owner without any player stands for track that belongs to nobody, which is how
    // prebuilt track is asked for here.
    const TPlayer nobody = TPlayer::Clear().AsExclusive();
    const auto prebuilt = [&](TTileID tile, TTrackDirection direction) {
        return play.engine.IsTrackSegmentBuilt(nobody, play.engine.MakeSegment(tile, direction));
    };

    play.engine.SetRuleBoolean("EnablePrebuiltTracks", true);
    EXPECT_TRUE(prebuilt(HexTile(1, 1), tdRightInbound));
    EXPECT_TRUE(prebuilt(HexTile(1, 1), tdRightOutbound));
    EXPECT_FALSE(prebuilt(HexTile(3, 3), tdLeftInbound)); // player 1 has built on the side
    EXPECT_TRUE(prebuilt(HexTile(3, 3), tdLeftOutbound)); // its inbound half is still free

    // Switching the rule off has to take the track away again; otherwise the second switching on
    // below would prove nothing.
    play.engine.SetRuleBoolean("EnablePrebuiltTracks", false);
    EXPECT_FALSE(prebuilt(HexTile(1, 1), tdRightInbound));
    EXPECT_FALSE(prebuilt(HexTile(1, 1), tdRightOutbound));
    EXPECT_FALSE(prebuilt(HexTile(3, 3), tdLeftOutbound));

    // Switched on again: back, except where the player has built.
    play.engine.SetRuleBoolean("EnablePrebuiltTracks", true);
    EXPECT_TRUE(prebuilt(HexTile(1, 1), tdRightInbound));
    EXPECT_TRUE(prebuilt(HexTile(1, 1), tdRightOutbound));
    EXPECT_FALSE(prebuilt(HexTile(3, 3), tdLeftInbound));
    EXPECT_TRUE(prebuilt(HexTile(3, 3), tdLeftOutbound));
}

TEST(EngineRulesTest, TrackOwnerListsLeaveOutTrackWithoutOwner) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    const TTrackSegment segment(HexTile(1, 1), tdRightOutbound, tlGround);
    // Player 2 builds before player 1 so that the two orders can be told apart: the id lists keep
    // 2, 1 while the owner list is sorted to 1, 2. The ownerless track built between them must
    // appear in neither.
    play.Build(TPlayer(2), {segment});
    play.Build(TPlayer::Clear().AsExclusive(), {segment});
    play.Build(TPlayer(1), {segment});
    // The ids in the store's order, the owners sorted.
    EXPECT_EQ(Items(play.engine.GetTrackOwnerIDsAtTileSide(segment.TileID, segment.Direction)),
              (std::vector<TPlayerID>{2, 1}));
    EXPECT_EQ(Items(play.engine.GetTrackOwnerIDsAtTile(segment.TileID)), (std::vector<TPlayerID>{2, 1}));
    EXPECT_EQ(Items(play.engine.GetTrackOwnersAtTileSide(segment.TileID, segment.Direction)),
              (std::vector<TPlayer>{TPlayer(1), TPlayer(2)}));
}

} // namespace
} // namespace tolvane
