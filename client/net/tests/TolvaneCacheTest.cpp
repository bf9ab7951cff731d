/*
 * Drives a cache through its setters and compares the exact, ordered list of events its handlers
 * logged, so that an extra, lost or misplaced event fails a test. Setters put events into a queue
 * that Flush() delivers; where a test reads the log with Take() alone, the events must have
 * arrived before the setter returned. Preparation is followed by a flush or a take wherever its
 * events would otherwise show up in the list checked next. The first tests pin down the queue's
 * own rules, on which the order of the later lists rests.
 */
#include "CacheFixture.h"

#include <stdexcept>

namespace tolvane::testing {
namespace {

// The call is there for its parentheses: the preprocessor splits macro arguments at commas that
// stand outside parentheses, so a bare braced list of records inside EXPECT_EQ would fall apart.
TEventLog Events(std::initializer_list<TEventRecord> records) {
    return TEventLog(records);
}

// ---- Notification queue

TEST_F(TCacheTest, QueueDropsARepeatedEntryAndMovesItToTheEnd) {
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    cache.QueueGameEvent(gekPlayerChange, 5, 2);
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    cache.QueueGameEvent(gekPlayerChange, 5, 3); // another player is another entry
    // Kind, session and player together make an entry. The second SessionChange 5/0 takes out the
    // first and goes to the end, behind player 2; player 3 differs from player 2 and so gets an
    // entry of its own.
    EXPECT_EQ(Flush(), Events({{"PlayerChange", 5, 2}, {"SessionChange", 5, 0}, {"PlayerChange", 5, 3}}));
    EXPECT_EQ(Flush(), TEventLog());

    // An entry queued again and again is delivered once, at its latest place.
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    cache.QueueGameEvent(gekPlayerChange, 5, 2);
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    cache.QueueGameEvent(gekPlayerChange, 5, 2);
    cache.QueueGameEvent(gekMapChange, 5, 0);
    // Before this call the queue holds SessionChange, PlayerChange, MapChange; the repeat lifts
    // SessionChange from the front to the end, which gives the order expected below.
    cache.QueueGameEvent(gekSessionChange, 5, 0);
    EXPECT_EQ(Flush(), Events({{"PlayerChange", 5, 2}, {"MapChange", 5, 0}, {"SessionChange", 5, 0}}));
}

TEST_F(TCacheTest, EventQueuedWhileUnassignedIsNeverDelivered) {
    cache.OnMapChange = nullptr;
    cache.QueueGameEvent(gekMapChange, 5, 0);
    // The handler is back before the flush, so an empty log shows that the event was dropped when
    // it was queued, not skipped at delivery.
    Attach(cache.OnMapChange, "MapChange");
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(TCacheTest, EventQueuedDuringAFlushWaitsForTheNextFlush) {
    cache.OnSessionChange = [this](TSessionID sessionID, TPlayerID playerID) {
        log.push_back({"SessionChange", sessionID, playerID});
        // Delivering this within the running flush would let a handler that queues its own kind
        // keep the flush going without end.
        cache.QueueGameEvent(gekMapChange, sessionID, 0);
    };
    cache.QueueGameEvent(gekSessionChange, 7, 0);
    EXPECT_EQ(Flush(), Events({{"SessionChange", 7, 0}}));
    EXPECT_EQ(Flush(), Events({{"MapChange", 7, 0}}));
}

TEST_F(TCacheTest, HandlerExceptionEndsTheFlushAndLosesTheRestOfTheBatch) {
    cache.OnSessionChange = [](TSessionID, TPlayerID) { throw std::runtime_error("handler"); };
    cache.QueueGameEvent(gekSessionChange, 1, 0);
    cache.QueueGameEvent(gekMapChange, 1, 0);
    EXPECT_THROW(cache.FlushGameEvents(), std::runtime_error);
    // The throwing handler is still attached, so this flush would throw again had the
    // SessionChange stayed queued; the MapChange behind it is gone as well.
    EXPECT_EQ(Flush(), TEventLog());
}

// ---- Sessions

TEST_F(TCacheTest, AddingASessionQueuesSessionAddOnce) {
    cache.SetSessionExists(4, true);
    cache.SetSessionExists(4, true);
    EXPECT_EQ(Flush(), Events({{"SessionAdd", 4, 0}}));
    cache.SetSessionExists(9, false);
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(TCacheTest, RemovingTheActiveConnectedSessionNotifiesInOrderThenRemoves) {
    AddSession(5, {2, 3});
    cache.DoSetPlayerConnected(5, 2, true);
    cache.DoSetActiveSessionID(5);
    Flush();
    // Replaces the logging handler, hence the push_back. It runs when the event is delivered and
    // finds the session already gone, so a handler of SessionRemove must work from the ID alone.
    cache.OnSessionRemove = [this](TSessionID sessionID, TPlayerID playerID) {
        EXPECT_FALSE(cache.HasSession(sessionID));
        log.push_back({"SessionRemove", sessionID, playerID});
    };

    cache.SetSessionExists(5, false);

    // Undone from the inside out: the connected player 2, then the session's connection, then the
    // active session, whose event carries the new ID 0, and last the session itself. Player 3 was
    // not connected and gets no event.
    EXPECT_EQ(Take(), Events({{"PlayerChange", 5, 2},
                              {"PlayerConnectionChange", 5, 2},
                              {"SessionChange", 5, 0},
                              {"SessionConnectionChange", 5, 0},
                              {"ActiveSessionChange", 0, 0},
                              {"SessionRemove", 5, 0}}));
    EXPECT_EQ(cache.GetActiveSessionID(), 0u);
}

TEST_F(TCacheTest, RemovingTheActiveUnconnectedSessionOnlyChangesTheActiveSession) {
    AddSession(5, {2});
    cache.DoSetActiveSessionID(5);
    Flush();
    cache.SetSessionExists(5, false);
    // With no connected player there is no connection to undo, so the player and connection events
    // of the test above are absent.
    EXPECT_EQ(Take(), Events({{"ActiveSessionChange", 0, 0}, {"SessionRemove", 5, 0}}));
}

TEST_F(TCacheTest, RemovalWaitsForNoReferenceLeftBehindByTheCache) {
    AddSession(5, {2});
    // Readers of every kind, also for unknown players, must hand their use reference back.
    cache.IsSessionConnected(5);
    // Player 9 is not in session 5, which takes the path that ends early and has to give its
    // reference back too.
    cache.GetPlayerName(5, 9);
    cache.GetSelectedTiles(5, 2);
    cache.IsPlannedItineraryValid(5, 2);
    cache.DoSetSessionExclusive(5, true);
    TSessionUseReference probe = cache.FindSession(5);
    // The probe itself accounts for the 1; a higher count would mean that one of the calls above
    // kept its reference.
    EXPECT_EQ(probe->GetUseCount(), 1);
}

TEST_F(TCacheTest, NewActiveSessionResetsTheControlledPlayerAndNotifies) {
    AddSession(3, {1});
    cache.DoSetPlayerConnected(3, 1, true);
    cache.DoSetActiveSessionID(3);
    cache.SetControlledPlayerID(1);
    Take();
    // The ID is taken over although the cache holds no session 4; only the event that concerns a
    // session's own data is missing.
    cache.SetActiveSessionID(4); // no such session: no SessionChange
    EXPECT_EQ(Flush(), Events({{"ActiveSessionChange", 4, 0}}));
    cache.DoSetActiveSessionID(3);
    EXPECT_EQ(Flush(), Events({{"SessionChange", 3, 0}, {"ActiveSessionChange", 3, 0}}));
    cache.DoSetActiveSessionID(3);
    EXPECT_EQ(Flush(), TEventLog());
}

// ---- Controlled player

TEST_F(TCacheTest, SetControlledPlayerNotifiesOldThenNewBeforeItReturns) {
    AddSession(3, {1, 2});
    cache.DoSetActiveSessionID(3);
    Flush();
    cache.SetControlledPlayerID(2);
    // The change is told twice, first with the old player 0 and then with the new player 2, so
    // that a handler can refresh both.
    EXPECT_EQ(Take(), Events({{"ControlledPlayerChange", 3, 0}, {"ControlledPlayerChange", 3, 2}}));
    cache.SetControlledPlayerID(2);
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(TCacheTest, ControlledPlayerIsPickedAmongActiveConnectedPlayers) {
    AddSession(3, {3, 5, 7});
    cache.DoSetActiveSessionID(3);
    for (const TPlayerID playerID : {3u, 7u}) {
        cache.DoSetPlayerConnected(3, playerID, true);
        cache.SetPlayerActive(3, playerID, true);
    }
    // Storing 0 gives up the explicit choice and lets the cache pick. Players 3 and 7 are active
    // and connected, 5 is neither, and of the two candidates 7 is taken.
    cache.SetControlledPlayerID(0);
    Take();
    EXPECT_EQ(cache.GetControlledPlayerID(), 7u);

    cache.SetPlayerActive(3, 7, false); // the active session's controlled player is dropped...
    EXPECT_EQ(cache.GetControlledPlayerID(), 3u);
    // Going to no session and back forgets the stored player, so that the activation of player 7
    // below meets an empty place.
    cache.DoSetActiveSessionID(0);
    cache.DoSetActiveSessionID(3);
    cache.SetPlayerActive(3, 3, false);
    cache.SetPlayerActive(3, 7, true); // ...and an active connected one taken when none is stored
    EXPECT_EQ(cache.GetControlledPlayerID(), 7u);
}

TEST_F(TCacheTest, StoredControlledPlayerReadsZeroWhileInactive) {
    AddSession(3, {4});
    cache.DoSetActiveSessionID(3);
    cache.SetControlledPlayerID(4);
    EXPECT_EQ(cache.GetControlledPlayerID(), 0u);
    // The choice was kept while it read as 0: making player 4 active is enough, without setting
    // the controlled player again.
    cache.SetPlayerActive(3, 4, true);
    EXPECT_EQ(cache.GetControlledPlayerID(), 4u);
}

TEST_F(TCacheTest, PickedControlledPlayerIsKeptUntilTheActiveSessionChanges) {
    AddSession(3, {3, 7});
    cache.DoSetActiveSessionID(3);
    cache.SetPlayerActive(3, 3, true);
    cache.SetPlayerActive(3, 7, true);
    cache.DoSetPlayerConnected(3, 7, true);
    cache.SetControlledPlayerID(0);
    EXPECT_EQ(cache.GetControlledPlayerID(), 7u);
    cache.DoSetPlayerConnected(3, 7, false); // no longer picked, but stored
    EXPECT_EQ(cache.GetControlledPlayerID(), 7u);
    // After the switch nothing is stored, and no candidate is left: player 7 is active but
    // disconnected, and player 3 was not connected at all.
    cache.DoSetActiveSessionID(0);
    cache.DoSetActiveSessionID(3);
    EXPECT_EQ(cache.GetControlledPlayerID(), 0u);
}

TEST_F(TCacheTest, PlayerActiveChangeNotifiesPlayerAndControlledPlayer) {
    AddSession(3, {4});
    cache.SetPlayerActive(3, 4, true);
    // Session 3 is not the active one here, so the ControlledPlayerChange does not depend on that.
    EXPECT_EQ(Flush(), Events({{"PlayerChange", 3, 4}, {"ControlledPlayerChange", 3, 4}}));
    cache.SetPlayerActive(3, 4, true);
    EXPECT_EQ(Flush(), TEventLog());
}

// ---- Connection marks

TEST_F(TCacheTest, ConnectingASessionFirstDisconnectsTheOtherOne) {
    AddSession(2, {1});
    AddSession(4, {6});
    cache.DoSetPlayerConnected(2, 1, true);
    Flush();

    cache.SetSessionConnected(4, true);

    EXPECT_FALSE(cache.IsSessionConnected(2));
    EXPECT_EQ(cache.GetActiveSessionID(), 4u);
    // Session 2 is taken down completely, its player first, before the active session moves to 4
    // and session 4 reports its own change.
    EXPECT_EQ(Flush(), Events({{"PlayerChange", 2, 1},
                               {"PlayerConnectionChange", 2, 1},
                               {"SessionChange", 2, 0},
                               {"SessionConnectionChange", 2, 0},
                               {"ActiveSessionChange", 4, 0},
                               {"SessionChange", 4, 0},
                               {"SessionConnectionChange", 4, 0}}));
    // Not connected until the server confirms a player, so a repeated connect notifies again.
    cache.SetSessionConnected(4, true);
    EXPECT_EQ(Flush(), Events({{"SessionChange", 4, 0}, {"SessionConnectionChange", 4, 0}}));
}

TEST_F(TCacheTest, ConnectingAPlayerOfAnUnknownSessionDoesNothing) {
    cache.DoSetPlayerConnected(8, 1, true);
    // Neither setter creates the missing session, so there is nothing to read back and nothing to
    // notify.
    cache.DoSetSessionConnected(8, true);
    EXPECT_FALSE(cache.IsPlayerConnected(8, 1));
    EXPECT_EQ(Flush(), TEventLog());
}

TEST_F(TCacheTest, PlayerControlledMarkNotifiesOnChangeOnly) {
    AddSession(2, {1});
    cache.DoSetPlayerControlled(2, 1, true);
    cache.DoSetPlayerControlled(2, 1, true);
    EXPECT_TRUE(cache.IsPlayerControlled(2, 1));
    EXPECT_EQ(Flush(), Events({{"PlayerChange", 2, 1}}));
    cache.DoSetPlayerControlled(8, 1, true); // a session the cache does not have
    EXPECT_FALSE(cache.IsPlayerControlled(8, 1));
    EXPECT_EQ(Flush(), TEventLog());
}

// ---- Chat, names, versions

TEST_F(TCacheTest, ChatMessagesAreReadByIndexWithNeutralAnswersPastTheEnd) {
    cache.AddChatMessage(4, "Ann", "hello");
    EXPECT_EQ(cache.GetChatMessageCount(), 1);
    EXPECT_EQ(cache.GetChatMessageSender(0), "Ann");
    EXPECT_EQ(cache.GetChatMessageText(0), "hello");
    EXPECT_EQ(cache.GetChatMessageTag(0), 4);
    // One message is stored, so index 1 is the first past the end; it answers with an empty text
    // or 0 instead of failing.
    EXPECT_EQ(cache.GetChatMessageSender(1), "");
    EXPECT_EQ(cache.GetChatMessageTag(1), 0);
}

TEST_F(TCacheTest, ChatDraftLosesLeadingBlanksAndNotifiesOnChangeAtOnce) {
    cache.DoSetActiveSessionID(6);
    cache.SetChatMessageDraft("  hi ");
    // The list holds the draft's event but not the one for the switch to session 6, so the draft
    // does not wait in the queue.
    EXPECT_EQ(Take(), Events({{"ChatMessageDraftChange", 6, 0}}));
    EXPECT_EQ(cache.GetChatMessageDraft(), "hi ");
    // The same raw text is trimmed to "hi " again before it is compared with the stored draft,
    // hence no event. Trailing blanks stay.
    cache.SetChatMessageDraft("  hi ");
    EXPECT_EQ(Take(), TEventLog());
}

TEST_F(TCacheTest, EmptyNamesReadAsDefaultNames) {
    AddSession(12, {3});
    EXPECT_EQ(cache.GetSessionName(12), "Game 12");
    EXPECT_EQ(cache.GetPlayerName(12, 3), "Player 3");
    // Session 13 is not in the cache: an empty answer means "no such session", while a session
    // without a name reads as "Game" and its ID.
    EXPECT_EQ(cache.GetSessionName(13), "");
    EXPECT_EQ(cache.GetPlayerName(13, 3), "");
}

TEST_F(TCacheTest, ClearRemovesSessionsAndClientState) {
    AddSession(1, {2});
    AddSession(3, {4});
    cache.SetClientID(9);
    cache.DoSetActiveSessionID(3);
    cache.AddChatMessage(1, "a", "b");
    cache.SetMapDisplayList("Patch", 5);
    cache.SetServerVersion("1.0");
    Flush();

    cache.Clear();

    // Sessions go one by one, and the active session is reset just before session 3, the active
    // one, is removed.
    EXPECT_EQ(Take(),
              Events({{"SessionRemove", 1, 0}, {"ActiveSessionChange", 0, 0}, {"SessionRemove", 3, 0}}));
    EXPECT_EQ(cache.GetSessionCount(), 0);
    EXPECT_EQ(cache.GetClientID(), 0u);
    EXPECT_EQ(cache.GetChatMessageCount(), 0);
    EXPECT_EQ(cache.GetMapDisplayList("patch"), 0u);
    EXPECT_EQ(cache.GetServerVersion(), "");
}

// The offered terminals belong to one session's race: they must not outlive it.
TEST_F(TCacheTest, OfferedTerminalsAreResetByClear) {
    AddSession(1, {2});
    cache.SetStartTerminalOption(1, TTerminal(tn23, 0));
    cache.SetEndTerminalOption(1, TTerminal(tn45, 0));
    cache.Clear();
    EXPECT_EQ(cache.GetStartTerminalOption(), TTerminal());
    EXPECT_EQ(cache.GetEndTerminalOption(), TTerminal());
}

TEST_F(TCacheTest, OfferedTerminalsAreResetWhenTheActiveSessionChanges) {
    AddSession(1, {2});
    AddSession(3, {4});
    cache.DoSetActiveSessionID(1);
    cache.SetStartTerminalOption(1, TTerminal(tn23, 0));
    cache.SetEndTerminalOption(1, TTerminal(tn45, 0));
    cache.DoSetActiveSessionID(3);
    // The getters take no session ID, so a pair left over from session 1 would be read as the
    // offer of session 3.
    EXPECT_EQ(cache.GetStartTerminalOption(), TTerminal());
    EXPECT_EQ(cache.GetEndTerminalOption(), TTerminal());
    // Session 3's common terminals are its own players' again.
    EXPECT_EQ(cache.GetCommonStartTerminal(3), TTerminal());
}

} // namespace
} // namespace tolvane::testing
