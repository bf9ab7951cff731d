/*
 * Checks the queries that read session state through the cache: client flags, extremes over the
 * players, the train's position and tile names. State is put in through the cache's setters or
 * directly on a player object, then read back through the query under test. Session 5 has players
 * 2, 3 and 5 on the patch map, while session 9 is never added and stands for an unknown one.
 * Events are not compared here, so nothing is flushed.
 */
#include "CacheFixture.h"

#include <functional>
#include <vector>

namespace tolvane::testing {
namespace {

class CacheQueriesTest : public TCacheTest {
protected:
    void SetUp() override {
        AddPatch();
        AddSession(5, {2, 3, 5}, kPatch);
    }
};

TEST_F(CacheQueriesTest, UnknownSessionGivesNeutralAnswers) {
    TTolvaneCache& c = cache;
    // Each entry groups related getters and is true only if all of them give the neutral value: 0,
    // false, mdNone or an empty range. A failure reports the entry's zero-based index, not the
    // getter.
    const std::function<bool()> neutral[] = {
        [&] { return !c.IsSessionInfoLoaded(9) && !c.IsSessionRulesLoaded(9) && !c.IsSessionExclusive(9); },
        [&] { return !c.CanSessionStart(9) && !c.IsSessionOptionsPending(9) && !c.IsSessionConnected(9); },
        [&] { return c.GetSessionStartTime(9) == 0.0 && c.GetRulesTime(9) == 0.0; },
        [&] { return c.GetUnconnectedTownCount(9) == 0 && c.GetConnectedTownCount(9) == 0; },
        [&] { return c.GetUnconnectedSpecialCount(9) == 0 && c.GetConnectedSpecialCount(9) == 0; },
        [&] { return c.GetRemainingDistance(9, 2) == 0 && c.GetPlayerTrackWidth(9, 0) == 0.0F; },
        [&] { return c.GetTrackLane(9, 2, HexTile(1, 1), mdLeft) == 0; },
        [&] { return CountItems(c.GetSelectedTiles(9, 2)) == 0 && CountItems(c.GetTargetTiles(9, 2)) == 0; },
        [&] { return c.GetSelectedTileCount(9, 2) == 0 && c.GetTargetTileCount(9, 2) == 0; },
        [&] {
            return c.GetSelectedTile(9, 2) == 0 && !c.IsTileSelected(9, 2, 1) && !c.IsTargetTile(9, 2, 1);
        },
        [&] {
            return c.GetRecentTrackCount(9, 2) == 0 && c.GetRecentTrackSegment(9, 2, 0) == TTileSegment();
        },
        [&] { return c.GetMaxPlayerCredit(9) == 0 && c.GetMaxPlayerTrackLength(9) == 0; },
        [&] {
            return c.GetMinPlayerItineraryCount(9) == 0 && CountItems(c.GetSessionConnectedPlayerIDs(9)) == 0;
        },
        [&] { return c.GetPlayerTrainPosition(9, 2) == mdNone && !c.IsPlayerControlled(9, 2); },
        [&] {
            return CountItems(c.GetPlannedItineraryTiles(9, 2)) == 0 &&
                   c.GetPlannedItineraryLength(9, 2) == 0;
        },
        [&] { return c.GetPlannedItineraryCount(9, 2) == 0 && c.GetPlannedItineraryTile(9, 2, 0) == 0; },
        [&] { return !c.PlannedItineraryContains(9, 2, 0) && !c.CheckPlayerStartTerminal(9, 2, 1); },
    };
    for (std::size_t i = 0; i < std::size(neutral); ++i)
        EXPECT_TRUE(neutral[i]()) << "row " << i;
}

TEST_F(CacheQueriesTest, ClientStateIsReadThroughTheSession) {
    cache.DoSetSessionInfoLoaded(5, true);
    cache.DoSetSessionCanStart(5, true);
    cache.DoSetConnectedTownCount(5, 7);
    cache.DoSetSelectedTile(5, 3, HexTile(1, 2));
    EXPECT_TRUE(cache.IsSessionInfoLoaded(5));
    // The info and rules flags are separate; setting the first must not raise the second.
    EXPECT_FALSE(cache.IsSessionRulesLoaded(5));
    EXPECT_TRUE(cache.CanSessionStart(5)); // as reported, without two players' readiness
    EXPECT_EQ(cache.GetConnectedTownCount(5), 7);
    EXPECT_EQ(cache.GetSelectedTile(5, 3), HexTile(1, 2));
    EXPECT_EQ(Items(cache.GetSelectedTiles(5, 3)), (std::vector<TTileID>{HexTile(1, 2)}));
    // Player 0 has a width of 0.2 in a known session, where an unknown session gives 0. The
    // default track width below is a different value, 0.3.
    EXPECT_FLOAT_EQ(cache.GetPlayerTrackWidth(5, 0), 0.2F);
    EXPECT_EQ(cache.GetDefaultPlayerColor(), 0xFFFFFFu);
    EXPECT_FLOAT_EQ(cache.GetDefaultTrackWidth(), 0.3F);
}

TEST_F(CacheQueriesTest, MaxPlayerCreditRoundsHalfToEvenAndIgnoresDebt) {
    struct TCase {
        std::vector<double> Credits; // of players 2, 3, 5
        int32_t Expected;
    };
    // With only debts the result is 0, not the smallest debt. 12.5 becomes 12, where rounding half
    // up would give 13, and 13.5 becomes 14, the even neighbour.
    const TCase cases[] = {{{-5.0, -2.0, -1.0}, 0}, {{12.5, 7.0, 0.0}, 12}, {{12.5, 13.5, 7.0}, 14}};
    for (const TCase& row : cases) {
        const TPlayerID players[] = {2, 3, 5};
        for (std::size_t i = 0; i < 3; ++i)
            Player(5, players[i]).SetPlayerCredit(row.Credits[i]);
        EXPECT_EQ(cache.GetMaxPlayerCredit(5), row.Expected);
    }
    // A session without players has no maximum to take and also gives 0.
    AddSession(6, {});
    EXPECT_EQ(cache.GetMaxPlayerCredit(6), 0);
}

TEST_F(CacheQueriesTest, MinPlayerItineraryCountSkipsPlayersWithout) {
    EXPECT_EQ(cache.GetMinPlayerItineraryCount(5), 0u);
    // Counts in steps: 1, 6 and 4 items are 0, 5 and 3.
    Player(5, 2).SetItineraryCount(1);
    Player(5, 3).SetItineraryCount(6);
    Player(5, 5).SetItineraryCount(4);
    // Player 2 has 0 steps and is left out; counting it would give 0 instead of the smaller of 5
    // and 3.
    EXPECT_EQ(cache.GetMinPlayerItineraryCount(5), 3u);
}

// Player 3 has the joint track with player 5 as well as track of its own, and so comes out
// longest.
TEST_F(CacheQueriesTest, MaxPlayerTrackLengthCountsJointTrackForEachPartner) {
    cache.DoSetPlayerTrackBuilt(5, 2, HexTile(1, 1), tdRightOutbound, true);
    cache.DoSetJointTrackBuilt(5, 3, 5, HexTile(2, 2), tdRightOutbound, true);
    cache.DoSetPlayerTrackBuilt(5, 3, HexTile(3, 3), tdRightOutbound, true);
    TSessionUseReference session = cache.FindSession(5);
    // The expected length is counted from the session's own segments, so the test does not depend
    // on how many segments one built track yields.
    const auto ofThree =
        static_cast<uint32_t>(CountItems(session->GetOwnerTrackSegments(TPlayer::CreateAny(3))));
    const auto ofTwo =
        static_cast<uint32_t>(CountItems(session->GetOwnerTrackSegments(TPlayer::CreateAny(2))));
    // If both lengths were equal, the check below could not tell whose track was taken as the
    // maximum.
    EXPECT_GT(ofThree, ofTwo);
    EXPECT_EQ(cache.GetMaxPlayerTrackLength(5), ofThree);
}

// Player 5 is connected first, but the IDs come back as 2, 5; player 3 was never connected and is
// missing.
TEST_F(CacheQueriesTest, ConnectedPlayerIDsAreThoseThisClientPlays) {
    cache.DoSetPlayerConnected(5, 5, true);
    cache.DoSetPlayerConnected(5, 2, true);
    EXPECT_EQ(Items(cache.GetSessionConnectedPlayerIDs(5)), (std::vector<TPlayerID>{2, 5}));
}

TEST_F(CacheQueriesTest, TrainPositionIsTheSideTowardsTheNextItineraryTile) {
    // The first step goes left and the others go bottom right, so the expected side depends on
    // where the train stands.
    const TTileID route[] = {HexTile(2, 0), HexTile(1, 0), HexTile(1, 1), HexTile(1, 2)};
    // Four items make three steps, so index 3 is the last tile although the counted length is 3.
    for (int32_t i = 0; i < 4; ++i)
        cache.UpdatePlayerItineraryItem(5, 2, i, route[i]);
    cache.DoSetPlayerTrainPosition(5, 2, HexTile(1, 0));
    EXPECT_EQ(cache.GetPlayerTrainPosition(5, 2), mdBottomRight);
    cache.DoSetPlayerTrainPosition(5, 2, HexTile(2, 0));
    EXPECT_EQ(cache.GetPlayerTrainPosition(5, 2), mdLeft);
    // The cache counts the itinerary in steps; the train still looks towards the last tile, and arrived
    // it looks nowhere.
    cache.DoSetPlayerTrainPosition(5, 2, route[2]);
    // Without this check, the comparison below would also hold if both calls returned mdNone.
    EXPECT_NE(cache.GetPlayerTrainPosition(5, 2), mdNone);
    EXPECT_EQ(cache.GetPlayerTrainPosition(5, 2), cache.GetNeighbourDirection(route[2], route[3]));
    cache.DoSetPlayerTrainPosition(5, 2, route[3]);
    EXPECT_EQ(cache.GetPlayerTrainPosition(5, 2), mdNone);
}

// The tile's own name comes first, then the special destination's name, and finally the coordinate
// as text. An unknown map goes straight to the coordinate, which needs no map data.
TEST_F(CacheQueriesTest, TileNameFallsBackToSpecialDestinationThenCoordinate) {
    TGameMap& map = *cache.FindMap(kPatch);
    map.SetTileName(HexTile(1, 1), "Elmstead");
    map.SetSpecialDestination(HexTile(3, 3), true);
    // The destination's name is stored under its number, so the tile must carry tni23 for
    // "Harbour" to be found.
    map.SetTileNumbers(HexTile(3, 3), TTileNumbers{tni23});
    map.SetSpecialDestinationName(tni23, "Harbour");
    EXPECT_EQ(cache.GetMapTileName(kPatch, HexTile(1, 1)), "Elmstead");
    EXPECT_EQ(cache.GetMapTileName(kPatch, HexTile(3, 3)), "Harbour");
    EXPECT_EQ(cache.GetMapTileName(kPatch, HexTile(2, 3)), "2,3");
    EXPECT_EQ(cache.GetMapTileName("Nowhere", HexTile(2, 3)), "2,3");
}

} // namespace
} // namespace tolvane::testing
