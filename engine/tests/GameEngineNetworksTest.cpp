/*
 * Checks on a small hex map how a player's track is grouped into numbered networks, which gaps
 * between those networks count as leaps over another player's line, where a build may start and
 * which tiles are dead ends. Most tests lay track directly into a play session through a shared
 * fixture, tile list by tile list, and then query the session; one dead-end test builds through
 * the whole engine instead. The order of calls matters: terrain and rules are set before the track
 * or query that depends on them, and numbers read before a change are compared with those read
 * after it.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"
#include "RootEngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;

// Exposes the size of the track store, to see that lookups leave no items behind.
class TStoreEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;
    // The last ID given out stands in for the size, so the tests compare a value taken before an
    // operation with one taken after it; an item added in between would raise it.
    uint32_t StoredItems() { return Track().GetLastTrackID(); }
};

struct TNetworkPatch : testing::TPlaySessionOf<TStoreEngine> {
    TNetworkPatch() {
        AddPlayers({1, 2, 3});
        session.SetRuleDouble("BuildingCostLand", 1.0);
    }

    // Both halves of every side crossed along the tiles.
    std::vector<TTrackSegment> Crossings(const std::vector<TTileID>& tiles) {
        std::vector<TTrackSegment> halves;
        // Starting at 1 pairs each tile with the one before it, so an empty list or a single tile
        // gives no halves.
        for (size_t i = 1; i < tiles.size(); ++i) {
            // The direction is that of a shared side, so consecutive tiles in the list must be
            // neighbours.
            const TTrackDirection out =
                ToOutboundTrackDirection(session.GetNeighbourDirection(tiles[i - 1], tiles[i]));
            const TTrackSegment leaving = session.MakeSegment(tiles[i - 1], out);
            const TTrackSegment entering = session.MakeSegment(tiles[i], AcrossEdge(out));
            // Each side gives four halves, one for each direction of travel on each of its two
            // tiles: two tiles give 4, four tiles give 12. Without the reverses the line could be
            // run one way only.
            for (const TTrackSegment& half : {leaving, leaving.Reverse(), entering, entering.Reverse()})
                halves.push_back(half);
        }
        return halves;
    }

    // With value false the same halves are taken away again, so a call with two neighbouring tiles
    // cuts a line at exactly the side between them.
    void Lay(const TPlayer& owner, const std::vector<TTileID>& tiles, bool value = true) {
        for (const TTrackSegment& half : Crossings(tiles))
            session.SetTrackSegmentBuilt(owner, half, value);
    }

    // Asks for the outbound half at the side. Lay sets that half on both tiles of a crossing, on
    // the far one as the reverse of the entering half, so a line can be queried from either end.
    uint32_t NetworkAt(TPlayerID playerID, TTileID tile, TMapDirection side) {
        return session.GetTrackRailNetworkID(TPlayer(playerID), tile, ToOutboundTrackDirection(side));
    }
};

// ---- Leapfrogs: player 1 has the networks (0,0)-(1,0) and (1,3)-(2,3); player 2's line down column 1
// joins them, player 3's line down column 0 starts at (0,0).

struct TLeapfrogPatch : TNetworkPatch {
    TLeapfrogPatch() {
        Lay(TPlayer(1), {HexTile(0, 0), HexTile(1, 0)});
        Lay(TPlayer(1), {HexTile(1, 3), HexTile(2, 3)});
        // Three crossings that touch player 1's track at both ends, (1,0) and (1,3), which makes
        // this line a join between the two networks.
        Lay(TPlayer(2), {HexTile(1, 0), HexTile(1, 1), HexTile(1, 2), HexTile(1, 3)});
        // Stops at (0,2), so it touches only the first network until a test extends it.
        Lay(TPlayer(3), {HexTile(0, 0), HexTile(0, 1), HexTile(0, 2)});
    }

    std::vector<TTileIDPair> Leapfrogs() { return Items(session.GetLeapfrogs(TPlayer::CreateAny(1))); }
};

// Looks at the near tile of a pair only; the far tile is the pair's Value.
bool HasKey(const std::vector<TTileIDPair>& pairs, TTileID tile) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const TTileIDPair& pair) { return pair.Key == tile; });
}

TEST(EngineLeapfrogTest, RulesDecideWhetherAndOverWhomPairsAreOffered) {
    const TTileID overPlayer2 = HexTile(1, 0);
    const TTileID overPlayer3 = HexTile(0, 0);
    // The count is held against the leaps already made over each player. The patch has one over
    // player 2 and none over player 3, so a count of 1 rules out player 2 but still offers player
    // 3, while 5 leaves both open. A player rule of 4 offers nothing to the patch's three players
    // until the fourth is added.
    const struct {
        const char* Name;
        int32_t Players;
        int32_t Count;
        bool FourthPlayer;
        bool Over2;
        bool Over3;
    } cases[] = {
        {"default rules: none", 0, 0, false, false, false},
        {"too few players", 4, 5, false, false, false},
        {"enough players", 4, 5, true, true, true},
        {"one leap over player 2 used up", 0, 1, false, false, true},
        {"negative count: no limit", -1, -1, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new patch for each case keeps rules and the fourth player from carrying over to the
        // next.
        TLeapfrogPatch patch;
        patch.session.SetRuleInteger("LeapfrogPlayers", c.Players);
        patch.session.SetRuleInteger("LeapfrogCount", c.Count);
        // The same in every case, so that differing results come from the player and count rules
        // alone.
        patch.session.SetRuleInteger("LeapfrogLength", -1);
        if (c.FourthPlayer) patch.AddPlayers({4});
        const std::vector<TTileIDPair> pairs = patch.Leapfrogs();
        EXPECT_EQ(HasKey(pairs, overPlayer2), c.Over2);
        EXPECT_EQ(HasKey(pairs, overPlayer3), c.Over3);
        // A far tile where the owner has track is never a target.
        for (const TTileIDPair& pair : pairs)
            EXPECT_FALSE(patch.session.IsTileBuiltBy(TPlayer::CreateAny(1), pair.Value)) << pair.Value;
    }
}

TEST(EngineLeapfrogTest, LeapsJoinTwoNetworksOverTheOtherTrack) {
    TLeapfrogPatch patch;
    const TPlayer owner = TPlayer::CreateAny(1);
    // The leap exists only while these are two networks; were they one, the checks below would
    // have nothing to find.
    ASSERT_NE(patch.NetworkAt(1, HexTile(0, 0), mdRight), patch.NetworkAt(1, HexTile(1, 3), mdRight));
    const std::vector<TTileIDPair> leaps = Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(2)));
    ASSERT_EQ(leaps.size(), 1u);
    // Compared as a set, so either end of the leap may be the Key.
    EXPECT_EQ(std::set<TTileID>({leaps[0].Key, leaps[0].Value}),
              std::set<TTileID>({HexTile(1, 0), HexTile(1, 3)}));
    EXPECT_TRUE(Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(3))).empty());
    // Player 3 has a single line and so no second network to be joined to.
    EXPECT_TRUE(Items(patch.session.GetLeaps(TPlayer::CreateAny(3), TPlayer::CreateAny(1))).empty());
    EXPECT_TRUE(Items(patch.session.GetLeaps(owner, owner)).empty());

    // Player 3's line reaches the second network too, but longer (four crossings to three): a network
    // keeps one gap, the shorter join.
    patch.Lay(TPlayer(3), {HexTile(0, 2), HexTile(0, 3), HexTile(1, 3)});
    // The whole list is compared with the earlier one, so the leap must also keep its Key and
    // Value the same way round.
    EXPECT_EQ(Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(2))), leaps);
    EXPECT_TRUE(Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(3))).empty());
}

// Player 1's networks (0,0)-(1,0) and (1,3)-(2,3) are joined by player 2's line and by player 3's line
// beside it, four crossings each; player 4's short piece between them makes the way over any track three
// crossings. The two joins are equally short: the first one found is the leap.
TEST(EngineLeapfrogTest, OfEquallyShortJoinsTheFirstFoundIsTheLeap) {
    TNetworkPatch patch;
    patch.AddPlayers({4});
    patch.session.SetRuleDouble("ForeignTracksFee", 1.0); // each player keeps to its own track
    patch.Lay(TPlayer(1), {HexTile(0, 0), HexTile(1, 0)});
    patch.Lay(TPlayer(1), {HexTile(1, 3), HexTile(2, 3)});
    const std::vector<TTileID> detour = {HexTile(1, 0), HexTile(1, 1), HexTile(2, 1), HexTile(1, 2),
                                         HexTile(1, 3)};
    // Player 2 comes before player 3 both in number and in order of laying.
    patch.Lay(TPlayer(2), detour);
    patch.Lay(TPlayer(3), detour);
    patch.Lay(TPlayer(4), {HexTile(1, 1), HexTile(1, 2)});
    const TPlayer owner = TPlayer::CreateAny(1);
    EXPECT_EQ(Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(2))),
              (std::vector<TTileIDPair>{{HexTile(1, 0), HexTile(1, 3)}}));
    // One gap counts as a leap over one player only: the equally short join over player 3 is not
    // reported as well.
    EXPECT_TRUE(Items(patch.session.GetLeaps(owner, TPlayer::CreateAny(3))).empty());
}

// ---- Where a build may start

TEST(EngineBuildStartTest, StartsOnOwnTrackHomeTownsAndLeapfrogs) {
    TLeapfrogPatch patch;
    TStoreEngine& s = patch.session;
    // The partnership is set from each side in turn, once for each partner.
    s.SetPlayerJointVenturePartner(1, 3, true);
    s.SetPlayerJointVenturePartner(3, 1, true);
    const TTileID homeTown = HexTile(4, 4);
    patch.map.SetTerrain(homeTown, Terrain({ttTown}));
    patch.map.SetTileNumbers(homeTown, TTileNumbers({tn11}));
    s.SetRuleDouble("BuildingCostTown", 1.0);
    s.SetRuleString("HomeTowns", "11");
    const TTileID closed = HexTile(3, 0);
    // Player 1 has track on (1,0), so a start there would otherwise be allowed as own track; the
    // side's terrain is what makes the refused case differ from the first one.
    patch.map.SetSideTerrain(HexTile(1, 0), mdRight, Terrain({ttLand, ttExtraterritorial}));
    const auto out = [&](TTileID tile, TMapDirection side) {
        return s.MakeSegment(tile, ToOutboundTrackDirection(side));
    };
    // On (3,1) player 1's track comes in over a hill side and reaches the centre raised, player 3's at
    // ground.
    const TTileID uneven = HexTile(3, 1);
    // Set before the track is laid: MakeSegment is given no height, so the height has to come from
    // the map as it is at that moment.
    patch.map.SetSideTerrain(uneven, mdRight, Terrain({ttLand, ttHill}));
    patch.Lay(TPlayer(1), {HexTile(4, 1), uneven});
    patch.Lay(TPlayer(3), {HexTile(3, 2), uneven});
    patch.AddPlayers({4, 5}); // without track
    s.SetRuleInteger("LeapfrogCount", -1);
    s.SetRuleInteger("LeapfrogLength", -1);
    // Makes sure the leapfrog case cannot pass as a start on own track.
    ASSERT_FALSE(s.IsTileBuiltBy(TPlayer::CreateAny(1), HexTile(1, 1)));
    // A joint venture needs both partners on the tile at the same height. Players 1 and 3 both
    // have track on (0,0), only player 1 of the two on (1,0), and on (3,1) they meet at different
    // heights. Without track, the home town of the first partner is enough.
    const struct {
        const char* Name;
        TPlayer Owner;
        TTrackSegment Segment;
        bool Allowed;
    } cases[] = {
        {"own track", TPlayer(1), out(HexTile(1, 0), mdBottomLeft), true},
        {"inbound", TPlayer(1), out(HexTile(1, 0), mdBottomLeft).AsInbound(), false},
        {"refused by the home-town rule", TPlayer(1), out(HexTile(1, 0), mdRight), false},
        {"off the network", TPlayer(1), out(closed, mdRight), false},
        {"leapfrog to a tile of player 2's line", TPlayer(1), out(HexTile(1, 1), mdRight), true},
        {"joint venture, both partners there", TPlayer(1, 3), out(HexTile(0, 0), mdBottomRight), true},
        {"joint venture, one partner only", TPlayer(1, 3), out(HexTile(1, 0), mdBottomLeft), false},
        {"joint venture, partners at different heights", TPlayer(1, 3), out(uneven, mdLeft), false},
        {"home town without track", TPlayer(4), out(homeTown, mdLeft), true},
        {"joint venture without track, its first player's home town", TPlayer(4, 5), out(homeTown, mdLeft),
         true},
        {"elsewhere without track", TPlayer(4), out(closed, mdRight), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(s.IsBuildStartAllowed(c.Owner, c.Segment), c.Allowed);
    }
}

// ---- Dead ends

TEST(EngineDeadEndTest, ATileWithASegmentThatJoinsNothingOfTheOwnerIsADeadEnd) {
    TNetworkPatch patch;
    TStoreEngine& s = patch.session;
    EXPECT_TRUE(Items(s.GetDeadEnds(TPlayer(1))).empty());
    EXPECT_FALSE(s.IsDeadEnd(TPlayer(1), HexTile(0, 0)));
    patch.Lay(TPlayer(1), {HexTile(1, 1), HexTile(2, 1), HexTile(3, 1)});
    // Laid last but expected first in the list below, so the tiles are not listed in the order of
    // laying.
    s.SetTrackSegmentBuilt(TPlayer(1), s.MakeSegment(HexTile(0, 0), tdRightOutbound), true); // one half
    // Both ends of the line and the single half; a segment's own reverse joins nothing.
    EXPECT_EQ(Items(s.GetDeadEnds(TPlayer(1))),
              (std::vector<TTileID>{HexTile(0, 0), HexTile(1, 1), HexTile(3, 1)}));
    EXPECT_TRUE(s.IsDeadEndSegment(TPlayer(1), s.MakeSegment(HexTile(0, 0), tdRightOutbound)));
    // Coming into (1,1) from the right there is no half of the owner's to go on by, so the inbound
    // half is a dead end too.
    EXPECT_TRUE(s.IsDeadEndSegment(TPlayer(1), s.MakeSegment(HexTile(1, 1), tdRightInbound)));
    // All four halves on the middle tile: what comes in on one side goes out on the other, in both
    // directions.
    for (TTrackDirection passing : {tdLeftInbound, tdLeftOutbound, tdRightInbound, tdRightOutbound})
        EXPECT_FALSE(s.IsDeadEndSegment(TPlayer(1), s.MakeSegment(HexTile(2, 1), passing))) << passing;
}

TEST(EngineDeadEndTest, TheOpenEndOfABuiltLineIsADeadEndUnlessATownOrDestinationIsThere) {
    // Player 1 builds out of the town (0,0) along row 0 and down to (2,1).
    const TTileID town = HexTile(0, 0), end = HexTile(2, 1);
    const struct {
        const char* Name;
        // Takes the world as a parameter because each case gets a new one, made after this table.
        std::function<void(testing::TBuildingWorld&)> AtTheEnd;
        std::vector<TTileID> DeadEnds;
    } cases[] = {
        {"open land", [](testing::TBuildingWorld&) {}, {end}},
        {"a town", [&](testing::TBuildingWorld& w) { w.MakeTown(end, tn12); }, {}},
        {"a small town", [&](testing::TBuildingWorld& w) { w.MakeTown(end, tn12, true); }, {}},
        {"a special destination",
         [&](testing::TBuildingWorld& w) { w.map->SetSpecialDestination(end, true); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.MakeTown(town, tn11);
        // The end is prepared before the line is built to it.
        c.AtTheEnd(w);
        w.Build(1, w.Through({town, HexTile(1, 0), HexTile(2, 0), end}));
        // Asked through the root with a session and player number, while the tiles passed are
        // asked of the engine below. The starting town must not be listed in any case, although
        // the line ends there too.
        EXPECT_EQ(Items(w.root.GetDeadEnds(w.kSession, 1)), c.DeadEnds);
        for (TTileID passed : {town, HexTile(1, 0), HexTile(2, 0)})
            EXPECT_FALSE(w.engine->IsDeadEnd(TPlayer(1), passed)) << passed;
    }
}

// ---- Rail networks

TEST(EngineRailNetworkTest, CuttingANetworkGivesTwoNewNumbersAndAJoinKeepsItsNumber) {
    TNetworkPatch patch;
    patch.Lay(TPlayer(1), {HexTile(0, 0), HexTile(1, 0), HexTile(2, 0), HexTile(3, 0)});
    const uint32_t whole = patch.NetworkAt(1, HexTile(0, 0), mdRight);
    // Two zeros would also pass the equality check that follows.
    ASSERT_NE(whole, 0u);
    EXPECT_EQ(patch.NetworkAt(1, HexTile(3, 0), mdLeft), whole);

    // Removes the middle side, leaving (0,0)-(1,0) and (2,0)-(3,0).
    patch.Lay(TPlayer(1), {HexTile(1, 0), HexTile(2, 0)}, false);
    const uint32_t west = patch.NetworkAt(1, HexTile(0, 0), mdRight);
    const uint32_t east = patch.NetworkAt(1, HexTile(3, 0), mdLeft);
    EXPECT_NE(west, east);
    // Neither part keeps the old number, so a number remembered from before the cut cannot be
    // mistaken for one of the parts.
    EXPECT_GT(west, whole);
    EXPECT_GT(east, whole);
    EXPECT_EQ(patch.NetworkAt(1, HexTile(1, 0), mdLeft), west);

    // A segment that joins one network takes its number; nothing is numbered afresh.
    patch.Lay(TPlayer(1), {HexTile(3, 0), HexTile(4, 0)});
    EXPECT_EQ(patch.NetworkAt(1, HexTile(4, 0), mdLeft), east);
    EXPECT_EQ(patch.NetworkAt(1, HexTile(0, 0), mdRight), west);
}

TEST(EngineRailNetworkTest, NumberingKeepsToTheOwnersTrackAndAddsNoItems) {
    TNetworkPatch patch;
    patch.Lay(TPlayer(1), {HexTile(0, 0), HexTile(1, 0)});
    patch.Lay(TPlayer(1), {HexTile(2, 0), HexTile(3, 0)});
    patch.Lay(TPlayer(2), {HexTile(1, 0), HexTile(2, 0)}); // joins both of player 1's pieces
    // Taken after all laying, so that only the renumbering could raise it.
    const uint32_t stored = patch.session.StoredItems();
    patch.session.RenumberRailNetworks(TPlayer(1));
    EXPECT_EQ(patch.session.StoredItems(), stored);
    // Player 2's track closes the gap on the map, but player 1's two pieces must still be numbered
    // apart.
    EXPECT_NE(patch.NetworkAt(1, HexTile(0, 0), mdRight), patch.NetworkAt(1, HexTile(3, 0), mdLeft));
    // Player 2 has track on this very half, yet a lookup for player 1 gives the empty player.
    EXPECT_EQ(patch.session.GetTrackOwnerAtTileSide(1, HexTile(1, 0), tdRightOutbound), TPlayer());
}

TEST(EngineRailNetworkTest, ClearingAPlanLeavesBuiltTrackBuilt) {
    TNetworkPatch patch;
    TStoreEngine& s = patch.session;
    const TTrackSegment built = s.MakeSegment(HexTile(1, 1), tdRightOutbound);
    const TTrackSegment planned = s.MakeSegment(HexTile(2, 2), tdRightOutbound);
    s.SetTrackSegmentBuilt(TPlayer(1), built, true);
    // This half was built without a plan, so clearing the plan has nothing to undo and must not
    // touch the built state.
    s.SetTrackSegmentPending(TPlayer(1), built, false);
    EXPECT_TRUE(s.IsTrackSegmentBuilt(TPlayer(1), built));
    s.SetTrackSegmentPending(TPlayer(1), planned, true);
    EXPECT_EQ(Items(s.GetPendingTrackTiles(TPlayer(1))), std::vector<TTileID>{HexTile(2, 2)});
    s.SetTrackSegmentPending(TPlayer(1), planned, false);
    EXPECT_TRUE(Items(s.GetPendingTrackTiles(TPlayer(1))).empty());
    const uint32_t stored = s.StoredItems();
    // Clearing a plan on a tile without any track must not create an item just to record that
    // nothing is planned.
    s.SetTrackSegmentPending(TPlayer(1), s.MakeSegment(HexTile(3, 3), tdRightOutbound), false);
    EXPECT_EQ(s.StoredItems(), stored);
}

} // namespace
} // namespace tolvane
