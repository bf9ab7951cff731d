/*
 * Checks the rules a cached session applies to seating, start state, track ownership, race
 * progress, connection marks and home towns. Most tests use session 5, set up on the patch with
 * players 1 to 3, and mix calls through the cache with calls on the session object itself. Tests
 * that need a session without map or players make a bare one with id 9 outside the cache. Player 9
 * is not seated in session 5 and serves to check the answers for unknown players.
 */
#include "CacheFixture.h"

#include "base/DateTime.h"

#include <vector>

namespace tolvane::testing {
namespace {

// A session reached directly, as the cache reaches it.
class CachedSessionTest : public TCacheTest {
protected:
    void SetUp() override {
        // The patch comes first, because AddSession puts the session on the map that this creates.
        AddPatch();
        AddSession(5, {1, 2, 3}, kPatch);
    }

    // Looks the session up again on each call, so a test need not hold a use reference while it
    // changes the cache.
    TCachedSession& Session() {
        TSessionUseReference session = cache.FindSession(5);
        return dynamic_cast<TCachedSession&>(*session);
    }

    // Track of a single player is built by giving that player as both a and b.
    void Build(TPlayerID a, TPlayerID b, TTileID tileID, TTrackDirection direction) {
        cache.DoSetJointTrackBuilt(5, a, b, tileID, direction, true);
    }
};

// The middle of the 5 x 5 patch, so all six neighbours exist and track can leave it in any
// direction.
const TTileID kTile = HexTile(2, 2);

TEST_F(CachedSessionTest, AddPlayerAnswersFalseInsteadOfRaising) {
    const double seatedCredit = Session().GetPlayerCredit(1);
    // Changed after players 1 to 3 were seated: adding player 1 again must not reset the credit to
    // 25, while the newly seated player 4 must get it.
    cache.DoSetSessionRuleString(5, "InitialCredit", "25");
    // Clears any mark left by the setup, so the later check shows that seating a player does not
    // itself mark the session as modified.
    Session().TestAndClearModified();
    EXPECT_FALSE(Session().AddPlayer(1));
    EXPECT_DOUBLE_EQ(Session().GetPlayerCredit(1), seatedCredit);
    EXPECT_TRUE(Session().AddPlayer(4));
    EXPECT_FALSE(Session().TestAndClearModified());
    EXPECT_DOUBLE_EQ(Session().GetPlayerCredit(4), 25.0);
    EXPECT_TRUE(Session().AddPlayer(6));
    EXPECT_TRUE(Session().AddPlayer(7));
    EXPECT_EQ(Session().GetPlayerCount(), 6); // "MaxPlayers" is missing: six
    EXPECT_FALSE(Session().AddPlayer(8));

    AddSession(6, {1});
    // With player 1 seated, a limit of 2 leaves room for player 2 and refuses player 3.
    cache.DoSetSessionMaxPlayers(6, 2);
    TSessionUseReference small = cache.FindSession(6);
    EXPECT_TRUE(small->AddPlayer(2));
    EXPECT_FALSE(small->AddPlayer(3));
    EXPECT_EQ(small->GetPlayerCount(), 2);
}

TEST_F(CachedSessionTest, UnownedTrackHasItsOwnWidthAndColours) {
    EXPECT_FLOAT_EQ(Session().GetPlayerTrackWidth(0), 0.2F);
    EXPECT_FLOAT_EQ(Session().GetPlayerTrackWidth(1), 0.3F);
    // An unknown player gets width 0, which keeps that case apart from player 0, the owner id used
    // for unowned track.
    EXPECT_FLOAT_EQ(Session().GetPlayerTrackWidth(9), 0.0F);
    EXPECT_EQ(Session().GetPlayerColor1(0), 0u);
    EXPECT_EQ(Session().GetPlayerColor2(0), 0xC0C0C0u);
}

TEST_F(CachedSessionTest, CanStartIsWhatTheServerReported) {
    TCachedSession session(9);
    EXPECT_FALSE(session.CanStart());
    session.SetCanStart(true); // no map, no players
    EXPECT_TRUE(session.CanStart());
    // The reported value is stored in the flags word, and setting it brings in no other bit.
    EXPECT_EQ(session.GetFlags(), TCachedSession::FlagCanStart);
}

TEST_F(CachedSessionTest, IsStartingWhileTheStartTimeLiesAhead) {
    TCachedSession session(9);
    EXPECT_FALSE(session.IsStarting());
    // Start times are compared as local time, hence the conversion from UTC. The margin of 1.0
    // either way keeps the time the test takes from mattering.
    const TDateTime now = UTCToLocal(SystemNowUTC());
    session.SetStartTime(now + 1.0);
    EXPECT_TRUE(session.IsStarting());
    session.SetStartTime(now - 1.0);
    EXPECT_FALSE(session.IsStarting());
}

TEST_F(CachedSessionTest, TrackLanesAreSymmetricAroundZero) {
    struct TCase {
        std::vector<TPlayer> Owners;
        std::vector<int32_t> Lanes; // of players 1, 2, 3, 5
    };
    // With n owners the lanes run from -(n - 1) to n - 1 in steps of 2: two owners get -1 and 1,
    // three get -2, 0 and 2. Jointly owned track counts as one owner and stays at 0. A player who
    // owns nothing there also gets 0, so lane 0 does not prove ownership.
    const TCase cases[] = {
        {{TPlayer(1)}, {0, 0, 0, 0}},
        {{TPlayer(1), TPlayer(2)}, {-1, 1, 0, 0}},
        {{TPlayer(1), TPlayer(2), TPlayer(3)}, {-2, 0, 2, 0}},
        {{TPlayer(3, 5)}, {0, 0, 0, 0}},
    };
    for (const TCase& row : cases) {
        // Every row builds on the same side of the same tile, so owners left from the row before
        // would shift the lanes.
        cache.ClearSessionTracks(5);
        for (const TPlayer& owner : row.Owners)
            Build(owner.A, owner.B, kTile, tdRightOutbound);
        const TPlayerID players[] = {1, 2, 3, 5};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(cache.GetTrackLane(5, players[i], kTile, mdRight), row.Lanes[i])
                << row.Owners.size() << " owners, player " << players[i];
    }
}

TEST_F(CachedSessionTest, RemainingDistanceCountsStepsLeftWhileTheRaceRuns) {
    cache.DoSetPlayerItineraryCount(5, 1, 7); // six steps
    TCachedPlayer& player = Player(5, 1);
    // The itinerary has six steps by now, yet the distance stays 0 until the race is marked as
    // started.
    EXPECT_EQ(cache.GetRemainingDistance(5, 1), 0); // before the race
    cache.DoSetSessionRaceStarted(5, true);
    struct TCase {
        int32_t Position;
        int32_t Distance;
    };
    // A negative position counts as the start, so all six steps remain; position 2 leaves 6 - 2 =
    // 4. Position 9 lies past the end and gives 0, not a negative distance.
    for (const TCase& row : {TCase{-1, 6}, TCase{2, 4}, TCase{6, 0}, TCase{9, 0}}) {
        player.SetTrainPosition(row.Position);
        EXPECT_EQ(cache.GetRemainingDistance(5, 1), row.Distance) << row.Position;
    }
    EXPECT_EQ(cache.GetRemainingDistance(5, 9), 0);

    // The others have no itinerary: the race ends with player 1's arrival on its last item, not one
    // step before it.
    cache.DoSetOperatingStage(5, true);
    for (const TPlayerID playerID : {1u, 2u, 3u})
        Player(5, playerID).SetItineraryDecided(true);
    // Positions count from 0, so with seven items 5 is the last but one and 6 the last. Checking
    // both sides of the arrival catches a limit that is off by one.
    player.SetTrainPosition(5);
    EXPECT_FALSE(Session().HasPlayerArrived(1));
    EXPECT_FALSE(Session().HaveAllPlayersArrived());
    EXPECT_EQ(cache.GetRemainingDistance(5, 1), 1);
    player.SetTrainPosition(6);
    EXPECT_TRUE(Session().HasPlayerArrived(1));
    EXPECT_TRUE(Session().HaveAllPlayersArrived());
    EXPECT_EQ(cache.GetRemainingDistance(5, 1), 0);
}

TEST_F(CachedSessionTest, ActiveFlagChangeEmptiesRecentTrackAndDice) {
    Session().SetRecentTrackSegment(1, 0, TTileSegment(kTile, mdLeft));
    Player(5, 1).SetDiceValue(0, 4);
    // Setting the value the flag already has must leave the recent track alone; the emptying
    // belongs to a real change.
    Session().SetPlayerActive(1, false); // unchanged
    EXPECT_EQ(Session().GetRecentTrackCount(1), 1u);
    Session().SetPlayerActive(1, true);
    EXPECT_TRUE(Session().IsPlayerActive(1));
    EXPECT_EQ(Session().GetRecentTrackCount(1), 0u);
    EXPECT_EQ(Player(5, 1).GetDiceValue(0), 0);
}

TEST_F(CachedSessionTest, BuiltTrackBecomesRecentTrackOfEachOwner) {
    // The setup seats players 1 to 3 only, and player 5 must be present to receive a share of the
    // joint track.
    Session().AddPlayer(5);
    const TTrackSegment right(kTile, tdRightOutbound, tlGround);
    const TTrackSegment left(kTile, tdLeftOutbound, tlGround);
    // Joint track enters the lists of both owners; the next call adds to player 3 alone, hence 2
    // entries against 1.
    Session().SetTrackSegmentBuilt(TPlayer(3, 5), right, true);
    Session().SetTrackSegmentBuilt(TPlayer(3), left, true);
    EXPECT_EQ(Session().GetRecentTrackCount(3), 2u);
    EXPECT_EQ(Session().GetRecentTrackCount(5), 1u);
    EXPECT_EQ(Session().GetRecentTrackSegment(5, 0), TTileSegment(kTile, mdRight));
    EXPECT_EQ(Session().GetRecentTrackSegment(3, 1), TTileSegment(kTile, mdLeft));
    // Removing track does not take it out of the recent list, which keeps both entries.
    Session().SetTrackSegmentBuilt(TPlayer(3), left, false);
    EXPECT_EQ(Session().GetRecentTrackCount(3), 2u);
}

// The session's own map again (as when it completes) keeps the track; another map takes it away.
TEST_F(CachedSessionTest, SettingAnotherMapEmptiesTheTrack) {
    Build(1, 1, kTile, tdRightOutbound);
    // Later checks compare with this count, so the test does not depend on how many segments one
    // build yields. Were it 0, they would prove nothing, so the test stops there.
    const int32_t built = CountItems(Session().GetAllTrackSegments());
    ASSERT_GT(built, 0);
    Session().SetMap(Session().GetMap());
    EXPECT_EQ(CountItems(Session().GetAllTrackSegments()), built);
    cache.SetMapExists("Other", true);
    Session().SetMap(cache.FindMap("Other"));
    EXPECT_EQ(CountItems(Session().GetAllTrackSegments()), 0);
}

TEST_F(CachedSessionTest, DisconnectingTheSessionClearsEveryPlayersMark) {
    Session().SetPlayerConnected(1, true);
    Session().SetPlayerConnected(3, true);
    Session().SetConnected(true);
    EXPECT_TRUE(Session().GetConnected());
    // Connecting the session marks no player by itself; player 2 was not marked and stays so.
    EXPECT_FALSE(Session().IsPlayerConnected(2));
    Session().SetConnected(false);
    EXPECT_FALSE(Session().IsPlayerConnected(1));
    EXPECT_FALSE(Session().IsPlayerConnected(3));
    EXPECT_FALSE(Session().GetConnected());
}

TEST_F(CachedSessionTest, HomeTownTerminalsUseThePlayerCountBetweenOneAndSix) {
    TGameMap& map = *cache.FindMap(kPatch);
    map.SetTileNumbers(HexTile(0, 0), TTileNumbers{tn23});
    map.SetTileNumbers(HexTile(4, 4), TTileNumbers{tn23});
    map.SetTileNumbers(HexTile(1, 1), TTileNumbers{tn45});
    cache.DoSetSessionRuleString(5, "HomeTowns1", "23");
    cache.DoSetSessionRuleString(5, "HomeTowns6", "45");
    // None of the tiles numbered above carries 11, so using this rule instead of a numbered one
    // would change the expected lists.
    cache.DoSetSessionRuleString(5, "HomeTowns", "11");
    // Raises the limit above six, so that seven players can be seated below.
    cache.DoSetSessionMaxPlayers(5, 8);

    // With nobody seated the count is 0, which is raised to 1, so HomeTowns1 applies and gives
    // both tiles numbered 23.
    for (const TPlayerID playerID : {1u, 2u, 3u})
        cache.DoSetPlayerExists(5, playerID, false);
    EXPECT_EQ(Items(Session().GetHomeTownTerminals()),
              (std::vector<TTerminal>{{tn23, HexTile(0, 0)}, {tn23, HexTile(4, 4)}}));

    // Seven players are lowered to six, so HomeTowns6 applies and gives the one tile numbered 45.
    for (TPlayerID playerID = 1; playerID <= 7; ++playerID)
        cache.DoSetPlayerExists(5, playerID, true);
    EXPECT_EQ(Items(Session().GetHomeTownTerminals()), (std::vector<TTerminal>{{tn45, HexTile(1, 1)}}));

    TCachedSession mapless(9);
    EXPECT_EQ(CountItems(mapless.GetHomeTownTerminals()), 0);
}

// Exposes the home-town table, which the session keeps to itself.
class THomeTownProbe : public TCachedSession {
public:
    using TCachedSession::TCachedSession;
    using TGameSession::HomeTowns;
};

TEST(CachedSessionHomeTownTest, MarkingAHomeTownTileTouchesPlayerCountZeroOnly) {
    // Declared before the session, so it is destroyed after it; the session works on a pointer to
    // this local map.
    TGameMap map;
    FillWithLand(map);
    // The tile carries two numbers, and marking it must record both as home towns.
    map.SetTileNumbers(HexTile(1, 1), TTileNumbers{tn23, tn45});
    THomeTownProbe session(9);
    session.SetMap(&map);
    session.SetHomeTownTile(HexTile(1, 1), true);
    EXPECT_TRUE(session.HomeTowns().IsHomeTown(tn23, 0));
    EXPECT_TRUE(session.HomeTowns().IsHomeTown(tn45, 0));
    for (uint32_t count = 1; count <= 6; ++count)
        EXPECT_EQ(CountTileNumbers(session.HomeTowns().GetHomeTownNumbers(count)), 0) << count;
    // Detaches the local map while it still exists.
    session.SetMap(nullptr);
}

TEST_F(CachedSessionTest, ForwardersGiveNeutralAnswersForUnknownPlayers) {
    TCachedSession& session = Session();
    // Writes for an unknown player are dropped without creating one, and the reads below answer
    // false, zero, an empty list or a default segment instead of throwing.
    session.SetTileSelected(9, 4, true);
    session.SetPlannedItineraryTile(9, 0, 4);
    EXPECT_FALSE(session.IsTileSelected(9, 4));
    EXPECT_EQ(session.GetSelectedTileCount(9), 0u);
    EXPECT_EQ(CountItems(session.GetPlannedItineraryTiles(9)), 0);
    EXPECT_EQ(session.GetRecentTrackSegment(9, 0), TTileSegment());
    EXPECT_FALSE(session.IsPlayerControlled(9));
}

} // namespace
} // namespace tolvane::testing
