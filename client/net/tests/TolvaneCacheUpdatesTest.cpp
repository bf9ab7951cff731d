/*
 * Checks what the cache's store methods do with a value: compare it with the one held, keep it,
 * and queue the notifications that belong to a change. Tests start from session 5 with players 1
 * and 2 on the map kPatch, call a store, flush, and compare the whole ordered log. Storing the
 * same value again then shows that an unchanged value is silent. Later tests cover the exceptions,
 * where an event depends on an earlier stage, a permission or the terminals, and stores that
 * change state without any event.
 */
#include "CacheFixture.h"

#include <functional>

namespace tolvane::testing {
namespace {

class CacheUpdatesTest : public TCacheTest {
protected:
    // The map comes first because session 5 is created on it. Neither step may leave an event
    // queued: the first tests compare the log without flushing beforehand.
    void SetUp() override {
        AddPatch();
        AddSession(5, {1, 2}, kPatch);
    }
};

// Reads the name held in the session object itself, where an unnamed session shows "" rather than
// its default name. The session must exist, as the reference is used unchecked; the name is copied
// out before the reference ends.
std::string StoredName(TTolvaneCache& cache, TSessionID sessionID) {
    TSessionUseReference session = cache.FindSession(sessionID);
    return session->GetName();
}

TEST_F(CacheUpdatesTest, SessionNameIsComparedWithTheDisplayedName) {
    AddSession(7, {});
    // Session 7 has no name and already reads as "Game 7", so this is no change: no event, and the
    // stored name stays empty.
    cache.DoSetSessionName(7, "Game 7");
    EXPECT_EQ(Flush(), TEventLog());
    EXPECT_EQ(StoredName(cache, 7), "");
    cache.DoSetSessionName(7, "game 7"); // case counts
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 7, 0}}));
    cache.DoSetSessionName(7, "game 7");
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(CacheUpdatesTest, ModelStoresNotifyForUnknownSessionsButCacheStoresDoNot) {
    cache.DoSetSessionName(99, "X");
    cache.DoSetSessionName(99, ""); // equals what an unknown session reads
    cache.DoSetSessionExclusive(99, true);
    cache.DoSetSessionCanStart(99, true);
    cache.DoSetSelectedTile(99, 1, 4);
    cache.DoSetPlannedItineraryTile(99, 1, 0, 4);
    // The one event comes from the name "X", which differs from the "" that session 99 reads. The
    // later name "" equals it, and the other four stores do nothing without a session.
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 99, 0}}));
}

// Each store once with a new value (its notifications), then again with the same value (none).
struct TStoreCase {
    const char* Name;
    std::function<void(TTolvaneCache&)> Store;
    // The events of the first store, in order; the second store of the same value must give none.
    TEventLog Expected;
};

TEST_F(CacheUpdatesTest, StoresNotifyOnceForAChange) {
    // The rows share one cache and run in order, so some lean on earlier ones. Setting the
    // selection count to 0 is a change because the rows before it selected tiles, the target count
    // needs the target tile row, and removing player 2 comes last.
    const TStoreCase cases[] = {
        {"date", [](TTolvaneCache& c) { c.DoSetSessionDate(5, 45000.5); }, {{"SessionChange", 5, 0}}},
        {"running",
         [](TTolvaneCache& c) { c.DoSetSessionRunning(5, true); },
         {{"SessionChange", 5, 0}, {"SessionRunningChange", 5, 0}}},
        {"max players", [](TTolvaneCache& c) { c.DoSetSessionMaxPlayers(5, 4); }, {{"SessionChange", 5, 0}}},
        {"rule",
         [](TTolvaneCache& c) { c.DoSetSessionRuleString(5, "Foo", "1"); },
         {{"SessionChange", 5, 0}}},
        {"race count", [](TTolvaneCache& c) { c.DoSetSessionRaceCount(5, 3); }, {{"SessionChange", 5, 0}}},
        {"race started",
         [](TTolvaneCache& c) { c.DoSetSessionRaceStarted(5, true); },
         {{"SessionChange", 5, 0}}},
        {"start time",
         [](TTolvaneCache& c) { c.DoSetSessionStartTime(5, 46000.25); },
         {{"SessionChange", 5, 0}, {"SessionRunningChange", 5, 0}}},
        {"can start", [](TTolvaneCache& c) { c.DoSetSessionCanStart(5, true); }, {{"SessionChange", 5, 0}}},
        {"exclusive", [](TTolvaneCache& c) { c.DoSetSessionExclusive(5, true); }, {{"SessionChange", 5, 0}}},
        {"info", [](TTolvaneCache& c) { c.DoSetSessionInfoLoaded(5, true); }, {{"SessionChange", 5, 0}}},
        {"rules", [](TTolvaneCache& c) { c.DoSetSessionRulesLoaded(5, true); }, {{"SessionChange", 5, 0}}},
        {"options",
         [](TTolvaneCache& c) { c.DoSetSessionOptionsPending(5, true); },
         {{"SessionChange", 5, 0}}},
        {"towns", [](TTolvaneCache& c) { c.DoSetUnconnectedTownCount(5, 9); }, {{"SessionChange", 5, 0}}},
        {"towns reached",
         [](TTolvaneCache& c) { c.DoSetConnectedTownCount(5, 2); },
         {{"SessionChange", 5, 0}}},
        {"specials",
         [](TTolvaneCache& c) { c.DoSetUnconnectedSpecialCount(5, 3); },
         {{"SessionChange", 5, 0}}},
        {"specials reached",
         [](TTolvaneCache& c) { c.DoSetConnectedSpecialCount(5, 1); },
         {{"SessionChange", 5, 0}}},
        {"player name", [](TTolvaneCache& c) { c.DoSetPlayerName(5, 1, "Ann"); }, {{"PlayerChange", 5, 1}}},
        {"credit", [](TTolvaneCache& c) { c.DoSetPlayerCredit(5, 1, 17); }, {{"PlayerChange", 5, 1}}},
        {"flags", [](TTolvaneCache& c) { c.DoSetPlayerFlags(5, 1, 0x2); }, {{"PlayerChange", 5, 1}}},
        {"ai", [](TTolvaneCache& c) { c.SetPlayerAI(5, 1, true); }, {{"PlayerChange", 5, 1}}},
        {"die", [](TTolvaneCache& c) { c.SetPlayerDie(5, 1, 0, 6); }, {{"PlayerChange", 5, 1}}},
        {"colour",
         [](TTolvaneCache& c) { c.DoSetPlayerColor1(5, 1, 0x0000FF); },
         {{"PlayerChange", 5, 1},
          {"TracksChange", 5, 1},
          {"ItineraryChange", 5, 1},
          {"TileSelectionChange", 5, 1}}},
        {"colour 2",
         [](TTolvaneCache& c) { c.DoSetPlayerColor2(5, 1, 0x00FF00); },
         {{"PlayerChange", 5, 1},
          {"TracksChange", 5, 1},
          {"ItineraryChange", 5, 1},
          {"TileSelectionChange", 5, 1}}},
        {"itinerary item",
         [](TTolvaneCache& c) { c.UpdatePlayerItineraryItem(5, 1, 0, HexTile(1, 1)); },
         {{"ItineraryChange", 5, 1}}},
        {"selected tile",
         [](TTolvaneCache& c) { c.SetSelectedTile(5, 1, HexTile(1, 1)); },
         {{"TileSelectionChange", 5, 1}}},
        {"tile selected",
         [](TTolvaneCache& c) { c.SetTileSelected(5, 1, HexTile(2, 1), true); },
         {{"TileSelectionChange", 5, 1}}},
        {"selection count",
         [](TTolvaneCache& c) { c.DoSetSelectedTileCount(5, 1, 0); },
         {{"TileSelectionChange", 5, 1}}},
        {"target tile",
         [](TTolvaneCache& c) { c.SetTargetTile(5, 1, HexTile(3, 1), true); },
         {{"TileSelectionChange", 5, 1}}},
        {"target count",
         [](TTolvaneCache& c) { c.SetTargetTileCount(5, 1, 0); },
         {{"TileSelectionChange", 5, 1}}},
        {"player gone", [](TTolvaneCache& c) { c.SetPlayerExists(5, 2, false); }, {{"PlayerChange", 5, 2}}},
    };
    for (const TStoreCase& row : cases) {
        row.Store(cache);
        EXPECT_EQ(Flush(), row.Expected) << row.Name;
        // Silent only if the first store kept its value, so this call checks the storing as well
        // as the comparison.
        row.Store(cache);
        EXPECT_EQ(Flush(), TEventLog()) << row.Name << " again";
    }
}

// The count is stored and compared in items and read back in steps: one item fewer is a change, down to
// none (a reset leaves one item, the start tile, which a new race empties).
TEST_F(CacheUpdatesTest, ItineraryCountIsReadBackInSteps) {
    const TEventLog changed{{"ItineraryChange", 5, 1}};
    cache.DoSetPlayerItineraryCount(5, 1, 3);
    EXPECT_EQ(Flush(), changed);
    EXPECT_EQ(cache.GetPlayerItineraryCount(5, 1), 2);
    cache.DoSetPlayerItineraryCount(5, 1, 3);
    EXPECT_EQ(Flush(), TEventLog()) << "the same count";
    // Read back in steps, 2, 1 and 0 items give 1, 0 and 0. The last two read alike, yet going
    // from 1 to 0 still notifies, because the comparison is made in items.
    for (const int32_t items : {2, 1, 0}) {
        cache.DoSetPlayerItineraryCount(5, 1, items);
        EXPECT_EQ(Flush(), changed) << items;
        EXPECT_EQ(cache.GetPlayerItineraryCount(5, 1), std::max(items - 1, 0)) << items;
    }
    // Writing item 0 into the empty itinerary makes it one item long, so that the count of 0 below
    // has something to drop.
    cache.UpdatePlayerItineraryItem(5, 1, 0, HexTile(1, 1));
    Flush();
    cache.DoSetPlayerItineraryCount(5, 1, 0);
    EXPECT_EQ(Flush(), changed);
    EXPECT_EQ(cache.GetPlayerItineraryItem(5, 1, 0).TileID, 0u) << "the one item is gone";
    cache.DoSetPlayerItineraryCount(9, 1, 2);
    EXPECT_EQ(Flush(), TEventLog()) << "an unknown session";
}

TEST_F(CacheUpdatesTest, PublicSelectionCountSetterStoresWithoutNotifying) {
    cache.SetTileSelected(5, 1, HexTile(1, 1), true);
    Flush();
    // Unlike DoSetSelectedTileCount, which queues TileSelectionChange in the table above, this
    // setter leaves the queue alone.
    cache.SetSelectedTileCount(5, 1, 0);
    EXPECT_EQ(cache.GetSelectedTileCount(5, 1), 0u);
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(CacheUpdatesTest, GameStageChangesOnlyOnTheWayForward) {
    cache.SetBuildingStage(5, true);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}, {"GameStageChange", 5, 0}}));
    // Switching a stage off is a change of the session but no step forward, so GameStageChange is
    // missing here.
    cache.SetBuildingStage(5, false);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}}));
    // The building flag is off at this moment; that the building stage had been on before is
    // enough for the step to operating to count.
    cache.SetOperatingStage(5, true);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}, {"GameStageChange", 5, 0}}));
    cache.SetBuildingStage(5, true); // on again while operating
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}}));
    cache.SetOperatingStage(5, true);
    // The events of the repeated operating stage are thrown away unchecked, so that the list below
    // belongs to finishing alone.
    Flush();
    cache.SetSessionFinished(5, true);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}, {"GameStageChange", 5, 0}}));
}

TEST_F(CacheUpdatesTest, OperatingStageWithoutBuildingStageIsNoStageChange) {
    // The building stage has not been on in this test, so the session changes but the game stage
    // does not.
    cache.SetOperatingStage(5, true);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 5, 0}}));
}

struct TPermissionCase {
    const char* Name;
    // One signature for all six permissions lets a single loop call them through this pointer.
    void (TTolvaneCache::*Store)(TSessionID, TPlayerID, bool);
    const char* Start; // empty: the permission has no start and stop notification
    const char* Stop;
};

TEST_F(CacheUpdatesTest, PermissionsNotifyPlayerActionsAndStartOrStop) {
    const TPermissionCase cases[] = {
        {"roll", &TTolvaneCache::DoSetCanPlayerRollDice, "", ""},
        {"build", &TTolvaneCache::DoSetCanPlayerBuild, "StartBuilding", "StopBuilding"},
        {"end turn", &TTolvaneCache::DoSetCanPlayerEndTurn, "", ""},
        {"terminal", &TTolvaneCache::DoSetCanPlayerChooseTerminal, "", ""},
        {"itinerary", &TTolvaneCache::DoSetCanPlayerSetItinerary, "StartItinerary", "StopItinerary"},
        {"move", &TTolvaneCache::DoSetCanPlayerMove, "StartMoveTrain", "StopMoveTrain"},
    };
    for (const TPermissionCase& row : cases) {
        // Permissions start out as false, so true has to come first for both values to be changes.
        for (const bool value : {true, false}) {
            (cache.*row.Store)(5, 2, value);
            TEventLog expected{{"PlayerChange", 5, 2}, {"PlayerActionsChange", 5, 2}};
            // An empty Start means a permission without a pair of events; otherwise the start
            // event is expected for true and the stop event for false, after the two common ones.
            if (*row.Start != '\0') expected.push_back({value ? row.Start : row.Stop, 5, 2});
            EXPECT_EQ(Flush(), expected) << row.Name << " " << value;
            (cache.*row.Store)(5, 2, value);
            EXPECT_EQ(Flush(), TEventLog()) << row.Name << " " << value << " again";
        }
    }
}

TEST_F(CacheUpdatesTest, BuildingAllowanceStartsBuildingOnlyWhilePermitted) {
    cache.DoSetPlayerBuildingAllowance(5, 1, 3);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}}));
    // Back to 0, so that the last store is again a rise from 0 to 3, this time with the permission
    // given; that difference alone brings StartBuilding.
    cache.DoSetPlayerBuildingAllowance(5, 1, 0);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}}));
    cache.DoSetCanPlayerBuild(5, 1, true);
    Flush();
    cache.DoSetPlayerBuildingAllowance(5, 1, 3);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}, {"StartBuilding", 5, 1}}));
}

TEST_F(CacheUpdatesTest, TrackNotifiesOncePerOwnerAndOnlyOnAChange) {
    const TTileID tile = HexTile(2, 2);
    cache.DoSetPlayerTrackBuilt(5, 1, tile, tdRightOutbound, true);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}, {"TracksChange", 5, 1}}));
    cache.DoSetPlayerTrackBuilt(5, 1, tile, tdRightOutbound, true);
    EXPECT_EQ(Flush(), TEventLog());
    EXPECT_TRUE(cache.IsPlayerTileSegmentBuiltAt(5, 1, tile, tdRightOutbound));
}

TEST_F(CacheUpdatesTest, TheBuildingStageCompletesWhileTownsAreLeftOnceTheRoundsHavePassed) {
    // Three towns, one reached by track; one may stay unconnected after a round without building.
    for (const auto& [town, number] :
         {std::pair{HexTile(1, 1), tn11}, {HexTile(3, 3), tn12}, {HexTile(4, 0), tn13}}) {
        // The tile needs both calls to serve as a town here: the terrain that says so and a number
        // of its own.
        cache.SetMapTerrain(kPatch, town, TTerrainTypes({ttLand, ttTown}));
        cache.SetMapTileNumbers(kPatch, town, TTileNumbers({number}));
    }
    cache.DoSetSessionRuleInteger(5, "EndBuildingStageTownsLeft", 2);
    cache.DoSetSessionRuleInteger(5, "EndBuildingStageIdleRounds", 1);
    cache.DoSetBuildingStage(5, true);
    cache.SetPlayerTurns(5, 1, 3);
    cache.SetPlayerTurns(5, 2, 3);
    // Reaches the first of three towns and leaves two, the number that EndBuildingStageTownsLeft
    // is set to. Both players stand at 3 turns, and this track marks the round as one with
    // building in it.
    cache.DoSetPlayerTrackBuilt(5, 1, HexTile(1, 1), tdRightOutbound, true);
    EXPECT_FALSE(cache.IsBuildingStageComplete(5)) << "built in this round";
    // One turn of two has passed since the track was built, half a round, so the stage goes on. It
    // completes when player 2 reaches 4 as well.
    cache.SetPlayerTurns(5, 1, 4);
    EXPECT_FALSE(cache.IsBuildingStageComplete(5));
    cache.SetPlayerTurns(5, 2, 4);
    EXPECT_TRUE(cache.IsBuildingStageComplete(5)) << "a round of two turns later";
}

TEST_F(CacheUpdatesTest, JointTrackMakesAnUnknownPartnerAPlayerFirst) {
    // Player 9 is not in session 5 yet. It has to be added before the track can be stored for both
    // owners, hence its PlayerChange ahead of the two TracksChange events.
    cache.DoSetJointTrackBuilt(5, 1, 9, HexTile(2, 2), tdLeftOutbound, true);
    EXPECT_TRUE(cache.HasSessionPlayer(5, 9));
    EXPECT_EQ(
        Flush(),
        (TEventLog{
            {"PlayerChange", 5, 1}, {"PlayerChange", 5, 9}, {"TracksChange", 5, 1}, {"TracksChange", 5, 9}}));
}

TEST_F(CacheUpdatesTest, PlayerZeroIsNeverAdded) {
    // Session events carry 0 where a player would stand, and DoSetPlayerRacing takes 0 for all
    // players, so 0 cannot also be a player's ID.
    cache.DoSetPlayerExists(5, 0, true);
    EXPECT_FALSE(cache.HasSessionPlayer(5, 0));
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(CacheUpdatesTest, RacingWithoutCommonTerminalTilesNeverReadsTrue) {
    cache.DoSetPlayerRacing(5, 0, false);
    EXPECT_EQ(Flush(), TEventLog());
    cache.DoSetPlayerRacing(5, 0, true);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}, {"PlayerChange", 5, 2}}));
    // The same value as before notifies again: without terminal tiles the player still reads as
    // not racing, so true counts as a change once more.
    cache.DoSetPlayerRacing(5, 1, true);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}}));
    EXPECT_FALSE(cache.IsPlayerRacing(5, 1));
}

TEST_F(CacheUpdatesTest, RacingForPlayerZeroNotifiesThePlayersWhoseFlagChanged) {
    const TTerminal start(tn23, HexTile(0, 0));
    const TTerminal end(tn45, HexTile(4, 4));
    cache.DoSetStartTerminalOption(5, start);
    cache.DoSetEndTerminalOption(5, end);
    // Both players get exactly the terminals offered to the session, the condition the test above
    // lacks, so racing can read true.
    for (const TPlayerID playerID : {1u, 2u}) {
        cache.DoSetPlayerStartTerminal(5, playerID, start);
        cache.DoSetPlayerEndTerminal(5, playerID, end);
    }
    cache.DoSetPlayerRacing(5, 2, true);
    Flush();
    // Player 0 stands for every player of the session. Player 2 is racing already, so player 1 is
    // the only one whose flag changes.
    cache.DoSetPlayerRacing(5, 0, true);
    EXPECT_EQ(Flush(), (TEventLog{{"PlayerChange", 5, 1}}));
    EXPECT_TRUE(cache.IsPlayerRacing(5, 1));
}

TEST_F(CacheUpdatesTest, LoadedMapIsHandedToItsSessionsAndTheActiveOneNotified) {
    AddSession(6, {}, kPatch);
    cache.DoSetActiveSessionID(6);
    Flush();
    // Map names match without regard to case. Session 5 is on this map too, but the event goes to
    // session 6 alone, the active one.
    cache.SetMapLoaded("PATCH", true);
    EXPECT_TRUE(cache.IsMapLoaded(kPatch));
    EXPECT_EQ(Flush(), (TEventLog{{"MapChange", 6, 0}}));
    cache.SetMapLoaded(kPatch, true);
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(CacheUpdatesTest, SessionMapChangeNotifiesSessionAndMap) {
    AddSession(6, {});
    cache.SetSessionMap(6, kPatch);
    EXPECT_EQ(Flush(), (TEventLog{{"SessionChange", 6, 0}, {"MapChange", 6, 0}}));
    EXPECT_EQ(cache.GetSessionMapName(6), kPatch);
}

TEST_F(CacheUpdatesTest, TrainPositionNotifiesWhenTheTrainMoves) {
    // Lays an itinerary of four tiles; the train is then put on the third of them, HexTile(2, 0).
    for (int32_t i = 0; i < 4; ++i)
        cache.UpdatePlayerItineraryItem(5, 1, i, HexTile(i, 0));
    Flush();
    cache.DoSetPlayerTrainPosition(5, 1, HexTile(2, 0));
    EXPECT_EQ(Flush(), (TEventLog{{"TrainPositionChange", 5, 1}}));
    EXPECT_EQ(cache.GetPlayerTrainItem(5, 1), HexTile(2, 0));
}

TEST_F(CacheUpdatesTest, QuietStoresChangeStateWithoutNotifying) {
    cache.SetRecentTrackSegment(5, 1, 0, TTileSegment(HexTile(1, 1), mdLeft));
    cache.SetPlayerTrackWidth(5, 1, 0.5F);
    cache.SetRulesTime(5, 45000.0);
    cache.DoSetSessionRuleString(5, "Foo", "1");
    // Storing a rule queues a SessionChange, which has to be out of the way before the empty log
    // is checked at the end.
    Flush();
    cache.ClearSessionRules(5);
    EXPECT_EQ(cache.GetRecentTrackCount(5, 1), 1u);
    EXPECT_FLOAT_EQ(cache.GetPlayerTrackWidth(5, 1), 0.5F);
    EXPECT_EQ(cache.GetRulesTime(5), 45000.0);
    EXPECT_FALSE(cache.HasSessionRule(5, "Foo"));
    cache.SetRecentTrackCount(5, 1, 0);
    EXPECT_EQ(cache.GetRecentTrackCount(5, 1), 0u);
    EXPECT_EQ(Flush(), TEventLog());
}

} // namespace
} // namespace tolvane::testing
