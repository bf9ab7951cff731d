// The cache's storing operations: compare, store, and queue the notifications of the change.

#include "client/net/TolvaneCache.h"

#include "base/Strings.h"

#include <algorithm>

namespace tolvane {

namespace {

// A NaN never equals what is stored, so it always counts as a change.
bool SameTime(TDateTime a, TDateTime b) {
    return a == b;
}

} // namespace

// Shared path for state held in the cached session itself. The getter is compared with the new
// value by ==, the setter runs if they differ, and the callback's bool tells whether to notify.
// The lambdas see the session only inside the callback. The order of the events list is handed to
// QueueAll as written by the caller.
template <class T, class Get, class Set>
void TTolvaneCache::StoreSessionValue(TSessionID sessionID, TPlayerID playerID, const T& value, Get get,
                                      Set set, std::initializer_list<TGameEventKind> events) {
    // The false beside the session ID is the answer when the callback cannot supply one, so a
    // session that is not found counts as unchanged and queues nothing.
    const bool changed = WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        // Returning before the setter keeps a repeated server message from causing another
        // notification: storing 5 over 5 ends here, storing 6 over 5 goes on.
        if (get(session) == value) return false;
        set(session, value);
        return true;
    });
    // Queued after the callback has returned, so the new value is already in the session when the
    // events enter the queue.
    if (changed) QueueAll(sessionID, playerID, events);
}

// ---- Maps

void TTolvaneCache::DoSetMapLoaded(std::string_view mapName, bool value) {
    // The loaded flag is stored first and the sessions after it, so that storing a session's map
    // again finds the new state. The loop calls the base class directly: the override in this
    // class would see an unchanged map name and return without storing.
    if (IsMapLoaded(mapName) == value) return;
    TTolvaneData::DoSetMapLoaded(mapName, value);
    // Sessions on that map refer to the map object again, now that it is complete.
    for (const TSessionID sessionID : GetSessionIDs())
        if (SameText(GetSessionMapName(sessionID), mapName))
            TTolvaneData::DoSetSessionMap(sessionID, mapName);
    // Other sessions on the map are updated silently; the active one alone gets gekMapChange.
    // Player 0 in the event means that it concerns no particular player.
    if (SameText(GetSessionMapName(activeSessionID_), mapName))
        QueueGameEvent(gekMapChange, activeSessionID_, 0);
}

// ---- Sessions: overrides of the model's storing operations

void TTolvaneCache::DoSetSessionName(TSessionID sessionID, std::string_view name) {
    // The pattern of most overrides here: compare with what the getter answers, store through the
    // qualified base call, then queue. The qualification matters, since an unqualified call would
    // come back to this override.
    if (GetSessionName(sessionID) == name) return;
    TTolvaneData::DoSetSessionName(sessionID, name);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::DoSetSessionDate(TSessionID sessionID, TDateTime date) {
    // Goes through SameTime, so a date that is equal to the stored one is dropped, while a NaN is
    // stored and notified each time it arrives.
    if (SameTime(GetSessionDate(sessionID), date)) return;
    TTolvaneData::DoSetSessionDate(sessionID, date);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::DoSetSessionMap(TSessionID sessionID, std::string_view map) {
    // The names are compared exactly, not with SameText as in DoSetMapLoaded, so a name differing
    // in any character is stored and notified.
    if (GetSessionMapName(sessionID) == map) return;
    TTolvaneData::DoSetSessionMap(sessionID, map);
    // Two events, because the session's own data and the map it shows both change. DoSetMapLoaded
    // covers the other case, where the name stays and the map behind it changes.
    QueueAll(sessionID, 0, {gekSessionChange, gekMapChange});
}

// A change in either direction queues the same pair of events; a listener has to ask
// IsSessionRunning to learn whether the session started or stopped.
void TTolvaneCache::DoSetSessionRunning(TSessionID sessionID, bool value) {
    if (IsSessionRunning(sessionID) == value) return;
    TTolvaneData::DoSetSessionRunning(sessionID, value);
    QueueAll(sessionID, 0, {gekSessionChange, gekSessionRunningChange});
}

void TTolvaneCache::DoSetSessionMaxPlayers(TSessionID sessionID, int32_t count) {
    // The limit is compared as a plain number; zero or a negative count gets no special treatment
    // at this level and is passed to the base class like any other.
    if (GetSessionMaxPlayers(sessionID) == count) return;
    TTolvaneData::DoSetSessionMaxPlayers(sessionID, count);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::DoSetSessionRuleString(TSessionID sessionID, std::string_view name,
                                           std::string_view value) {
    // The comparison is made for this one rule name. If the getter's answer for a rule not yet
    // stored equals the value, nothing is stored and no event follows.
    if (GetSessionRuleString(sessionID, name) == value) return;
    TTolvaneData::DoSetSessionRuleString(sessionID, name, value);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

// Setting several race values in a row queues one gekSessionChange for each value that really
// changed, not one for the group.
void TTolvaneCache::DoSetSessionRaceCount(TSessionID sessionID, uint32_t count) {
    if (GetSessionRaceCount(sessionID) == count) return;
    TTolvaneData::DoSetSessionRaceCount(sessionID, count);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::DoSetSessionRaceStarted(TSessionID sessionID, bool value) {
    if (IsSessionRaceStarted(sessionID) == value) return;
    TTolvaneData::DoSetSessionRaceStarted(sessionID, value);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

// Works both ways in spite of its name: false takes the state back. The flag it is compared with
// is the one HaveAllPlayersArrived answers.
void TTolvaneCache::DoFinishAllRaces(TSessionID sessionID, bool value) {
    if (HaveAllPlayersArrived(sessionID) == value) return;
    TTolvaneData::DoFinishAllRaces(sessionID, value);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::DoSetSessionFinished(TSessionID sessionID, bool value) {
    // This return also keeps the end from being announced twice: a second true finds the session
    // finished already and never reaches the announcement.
    if (IsSessionFinished(sessionID) == value) return;
    // A game seen in play ends in front of the player, also as its building stage closes; one learned
    // finished as it is opened is not announced.
    const bool wasPlayed = IsSessionOperatingStage(sessionID) || IsSessionBuildingStage(sessionID);
    TTolvaneData::DoSetSessionFinished(sessionID, value);
    QueueGameEvent(gekSessionChange, sessionID, 0);
    // Example: true during the operating stage queues gekSessionChange and then
    // gekGameStageChange. True for a session in neither stage, or false in any stage, queues
    // gekSessionChange alone. The stage must be read before the store, as the question is what the
    // session was doing until then.
    if (value && wasPlayed) AnnounceGameEnd(sessionID);
}

// The end of a game uses the same event as entering the building or operating stage, so a listener
// must look at the session's state to tell them apart.
void TTolvaneCache::AnnounceGameEnd(TSessionID sessionID) {
    QueueGameEvent(gekGameStageChange, sessionID, 0);
}

// ---- Sessions: state only the client keeps

void TTolvaneCache::SetSessionPlayerCount(TSessionID sessionID, int32_t count) {
    DoSetSessionPlayerCount(sessionID, count);
}

// The client does not keep the server's player count; the lookup is all there is.
void TTolvaneCache::DoSetSessionPlayerCount(TSessionID sessionID, int32_t /*count*/) {
    WithCachedSession(sessionID, [](TCachedSession&) {});
}

// Forwards unchanged; the comparison and the events belong to the DoSet form, so both ways of
// calling it behave alike.
void TTolvaneCache::SetSessionStartTime(TSessionID sessionID, TDateTime time) {
    DoSetSessionStartTime(sessionID, time);
}

// The start time also queues gekSessionRunningChange, so listeners that follow the running state
// hear of a new time even when the running flag itself stays the same.
void TTolvaneCache::DoSetSessionStartTime(TSessionID sessionID, TDateTime time) {
    StoreSessionValue(
        sessionID, 0, time, [](TCachedSession& s) { return s.GetStartTime(); },
        [](TCachedSession& s, TDateTime t) { s.SetStartTime(t); },
        {gekSessionChange, gekSessionRunningChange});
}

// The UTC time is a value of its own with its own comparison. Storing it does not go through
// DoSetSessionStartTime, so a message carrying both times, both new, queues the pair of events
// twice.
void TTolvaneCache::DoSetSessionStartTimeUTC(TSessionID sessionID, TDateTime time) {
    StoreSessionValue(
        sessionID, 0, time, [](TCachedSession& s) { return s.GetStartTimeUTC(); },
        [](TCachedSession& s, TDateTime t) { s.SetStartTimeUTC(t); },
        {gekSessionChange, gekSessionRunningChange});
}

void TTolvaneCache::SetSessionCanStart(TSessionID sessionID, bool value) {
    DoSetSessionCanStart(sessionID, value);
}

// The flag lives in the cached session, so it goes through StoreSessionValue and not through a
// TTolvaneData store. The comparison works on bool: setting false over false leaves the session
// and the queue alone.
void TTolvaneCache::DoSetSessionCanStart(TSessionID sessionID, bool value) {
    StoreSessionValue(
        sessionID, 0, value, [](TCachedSession& s) { return s.CanStart(); },
        [](TCachedSession& s, bool v) { s.SetCanStart(v); }, {gekSessionChange});
}

void TTolvaneCache::SetSessionExclusive(TSessionID sessionID, bool value) {
    DoSetSessionExclusive(sessionID, value);
}

void TTolvaneCache::DoSetSessionExclusive(TSessionID sessionID, bool value) {
    StoreSessionValue(
        sessionID, 0, value, [](TCachedSession& s) { return s.IsExclusive(); },
        [](TCachedSession& s, bool v) { s.SetExclusive(v); }, {gekSessionChange});
}

void TTolvaneCache::SetSessionInfoLoaded(TSessionID sessionID, bool value) {
    DoSetSessionInfoLoaded(sessionID, value);
}

// Marking the information as loaded is a change in itself: gekSessionChange is queued even if none
// of the session's other values differ.
void TTolvaneCache::DoSetSessionInfoLoaded(TSessionID sessionID, bool value) {
    StoreSessionValue(
        sessionID, 0, value, [](TCachedSession& s) { return s.IsInfoLoaded(); },
        [](TCachedSession& s, bool v) { s.SetInfoLoaded(v); }, {gekSessionChange});
}

// Rounds are compared as unsigned values, and the setter takes the same type, so no conversion
// comes between the comparison and the store.
void TTolvaneCache::DoSetSessionRounds(TSessionID sessionID, uint32_t rounds) {
    StoreSessionValue(
        sessionID, 0, rounds, [](TCachedSession& s) { return s.GetRounds(); },
        [](TCachedSession& s, uint32_t v) { s.SetRounds(v); }, {gekSessionChange});
}

void TTolvaneCache::DoSetPlayerInfoLoaded(TSessionID sessionID, TPlayerID playerID, bool value) {
    // The lambdas capture the player ID by reference. That is sound because StoreSessionValue uses
    // them before it returns; they must not be kept for later.
    StoreSessionValue(
        sessionID, playerID, value, [&](TCachedSession& s) { return s.IsPlayerInfoLoaded(playerID); },
        [&](TCachedSession& s, bool v) { s.SetPlayerInfoLoaded(playerID, v); }, {gekPlayerChange});
}

void TTolvaneCache::SetSessionRulesLoaded(TSessionID sessionID, bool value) {
    DoSetSessionRulesLoaded(sessionID, value);
}

// Only the flag is handled here. The rules themselves arrive through DoSetSessionRuleString and
// have their own comparison and event.
void TTolvaneCache::DoSetSessionRulesLoaded(TSessionID sessionID, bool value) {
    StoreSessionValue(
        sessionID, 0, value, [](TCachedSession& s) { return s.IsRulesLoaded(); },
        [](TCachedSession& s, bool v) { s.SetRulesLoaded(v); }, {gekSessionChange});
}

void TTolvaneCache::SetSessionOptionsPending(TSessionID sessionID, bool value) {
    DoSetSessionOptionsPending(sessionID, value);
}

// Both setting and clearing the pending flag queue gekSessionChange, so listeners can react when
// the wait begins and when it ends.
void TTolvaneCache::DoSetSessionOptionsPending(TSessionID sessionID, bool value) {
    StoreSessionValue(
        sessionID, 0, value, [](TCachedSession& s) { return s.IsOptionsPending(); },
        [](TCachedSession& s, bool v) { s.SetOptionsPending(v); }, {gekSessionChange});
}

void TTolvaneCache::SetUnconnectedTownCount(TSessionID sessionID, uint16_t count) {
    DoSetUnconnectedTownCount(sessionID, count);
}

// The four counts of towns and specials are independent: each is compared and stored alone, and
// none is derived from another. Moving one town from unconnected to connected therefore takes two
// calls and queues two events.
void TTolvaneCache::DoSetUnconnectedTownCount(TSessionID sessionID, uint16_t count) {
    StoreSessionValue(
        sessionID, 0, count, [](TCachedSession& s) { return s.GetUnconnectedTownCount(); },
        [](TCachedSession& s, uint16_t v) { s.SetUnconnectedTownCount(v); }, {gekSessionChange});
}

void TTolvaneCache::SetConnectedTownCount(TSessionID sessionID, uint16_t count) {
    DoSetConnectedTownCount(sessionID, count);
}

void TTolvaneCache::DoSetConnectedTownCount(TSessionID sessionID, uint16_t count) {
    StoreSessionValue(
        sessionID, 0, count, [](TCachedSession& s) { return s.GetConnectedTownCount(); },
        [](TCachedSession& s, uint16_t v) { s.SetConnectedTownCount(v); }, {gekSessionChange});
}

void TTolvaneCache::SetUnconnectedSpecialCount(TSessionID sessionID, uint16_t count) {
    DoSetUnconnectedSpecialCount(sessionID, count);
}

// No check ties this count to the connected one, so between the two calls their sum can be off by
// the number being moved.
void TTolvaneCache::DoSetUnconnectedSpecialCount(TSessionID sessionID, uint16_t count) {
    StoreSessionValue(
        sessionID, 0, count, [](TCachedSession& s) { return s.GetUnconnectedSpecialCount(); },
        [](TCachedSession& s, uint16_t v) { s.SetUnconnectedSpecialCount(v); }, {gekSessionChange});
}

void TTolvaneCache::SetConnectedSpecialCount(TSessionID sessionID, uint16_t count) {
    DoSetConnectedSpecialCount(sessionID, count);
}

void TTolvaneCache::DoSetConnectedSpecialCount(TSessionID sessionID, uint16_t count) {
    StoreSessionValue(
        sessionID, 0, count, [](TCachedSession& s) { return s.GetConnectedSpecialCount(); },
        [](TCachedSession& s, uint16_t v) { s.SetConnectedSpecialCount(v); }, {gekSessionChange});
}

void TTolvaneCache::SetBuildingStage(TSessionID sessionID, bool on) {
    DoSetBuildingStage(sessionID, on);
}

// A change of the flag queues gekSessionChange; gekGameStageChange is added only when the session
// had no stage before. Example: turning it on in a new session queues both, turning it on during
// the operating stage or turning it off queues the first alone.
void TTolvaneCache::DoSetBuildingStage(TSessionID sessionID, bool on) {
    bool entered = false;
    const bool changed = WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        if (session.IsBuildingStage() == on) return false;
        // Must be worked out before SetBuildingStage, since afterwards the session is in a stage
        // and the test could no longer succeed.
        const bool noStage =
            !session.IsBuildingStage() && !session.IsOperatingStage() && !session.IsFinished();
        session.SetBuildingStage(on);
        // Kept in a captured variable because the callback's return value is already used to say
        // whether anything changed.
        entered = on && noStage;
        return true;
    });
    if (!changed) return;
    QueueGameEvent(gekSessionChange, sessionID, 0);
    if (entered) QueueGameEvent(gekGameStageChange, sessionID, 0);
}

void TTolvaneCache::SetOperatingStage(TSessionID sessionID, bool on) {
    DoSetOperatingStage(sessionID, on);
}

// The operating stage counts as entered only from the building stage. The order of calls matters:
// with building still on, turning operating on queues gekSessionChange and gekGameStageChange; if
// building was turned off first, only gekSessionChange follows.
void TTolvaneCache::DoSetOperatingStage(TSessionID sessionID, bool on) {
    bool entered = false;
    const bool changed = WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        if (session.IsOperatingStage() == on) return false;
        // Read before SetOperatingStage, so the answer holds whatever that setter does to the
        // building flag.
        const bool wasBuilding = session.IsBuildingStage();
        session.SetOperatingStage(on);
        entered = on && wasBuilding;
        return true;
    });
    if (!changed) return;
    QueueGameEvent(gekSessionChange, sessionID, 0);
    if (entered) QueueGameEvent(gekGameStageChange, sessionID, 0);
}

// ---- Players

void TTolvaneCache::DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) {
    // ID 0 stands for no player or for all of them elsewhere in this class, so it must never
    // become a real entry. Removing it is not stopped here, but goes on to the comparison.
    if (value && playerID == 0) return;
    if (HasSessionPlayer(sessionID, playerID) == value) return;
    TTolvaneData::DoSetPlayerExists(sessionID, playerID, value);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

// Replaces the whole partner list by the given one. The player itself, strangers to the session
// and repeats are dropped first: for player 2 in a session of 1, 2 and 3, the list 3, 3, 2, 9
// becomes just 3. An empty list removes all partners.
void TTolvaneCache::DoSetPlayerJointVenturePartners(TSessionID sessionID, TPlayerID playerID,
                                                    const std::vector<TPlayerID>& partners) {
    if (!HasSessionPlayer(sessionID, playerID)) return;
    // At most one entry per player of the session, however long the list.
    std::vector<TPlayerID> wanted;
    for (const TPlayerID partner : partners)
        if (partner != playerID && HasSessionPlayer(sessionID, partner) &&
            std::find(wanted.begin(), wanted.end(), partner) == wanted.end())
            wanted.push_back(partner);
    // Drained into a vector of its own, because the removals below change the very list being
    // read. The comparison after it includes the order: 1, 3 against 3, 1 counts as a change.
    const std::vector<TPlayerID> current = GetJointVenturePartners(sessionID, playerID).TakeRest();
    if (current == wanted) return;
    // Partners plan on each other's track: the verdict on the player's plan may change with them.
    const bool validBefore = IsPlannedItineraryValid(sessionID, playerID);
    // Old partners are all removed before the wanted ones are added, so one found in both lists
    // goes out and comes back. The base calls queue nothing from this class; the events follow
    // once the list is complete.
    for (const TPlayerID partner : current)
        TTolvaneData::SetJointVenturePartner(sessionID, playerID, partner, false);
    for (const TPlayerID partner : wanted)
        TTolvaneData::SetJointVenturePartner(sessionID, playerID, partner, true);
    QueueAll(sessionID, playerID, {gekPlayerChange, gekPlannedItineraryChange});
    // Asked again after the store and compared with the verdict taken before it, so
    // gekPlayerActionsChange is queued only if the plan became valid or stopped being so.
    if (validBefore != IsPlannedItineraryValid(sessionID, playerID))
        QueueGameEvent(gekPlayerActionsChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    if (GetPlayerName(sessionID, playerID) == name) return;
    TTolvaneData::DoSetPlayerName(sessionID, playerID, name);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    if (GetPlayerColor1(sessionID, playerID) == color) return;
    TTolvaneData::DoSetPlayerColor1(sessionID, playerID, color);
    // The colour concerns more than the player's entry: the events for tracks, itinerary and tile
    // selection let listeners redraw what they show in it.
    QueueAll(sessionID, playerID,
             {gekPlayerChange, gekTracksChange, gekItineraryChange, gekTileSelectionChange});
}

void TTolvaneCache::DoSetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    if (GetPlayerColor2(sessionID, playerID) == color) return;
    TTolvaneData::DoSetPlayerColor2(sessionID, playerID, color);
    QueueAll(sessionID, playerID,
             {gekPlayerChange, gekTracksChange, gekItineraryChange, gekTileSelectionChange});
}

void TTolvaneCache::DoSetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit) {
    if (GetPlayerCredit(sessionID, playerID) == credit) return;
    TTolvaneData::DoSetPlayerCredit(sessionID, playerID, credit);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags) {
    // The flags are compared as one number, so a single differing bit is enough to store the whole
    // set and queue one event.
    if (GetPlayerFlags(sessionID, playerID) == flags) return;
    TTolvaneData::DoSetPlayerFlags(sessionID, playerID, flags);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) {
    if (IsPlayerAI(sessionID, playerID) == value) return;
    TTolvaneData::DoSetPlayerAI(sessionID, playerID, value);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) {
    // Player 0 means everyone in the session. Each player passes through this method again and is
    // compared separately, so those already in the wanted state cause no event. The recursion ends
    // as long as the list holds no ID 0, which DoSetPlayerExists refuses to add.
    if (playerID == 0) {
        for (const TPlayerID each : GetSessionPlayerIDs(sessionID))
            DoSetPlayerRacing(sessionID, each, value);
        return;
    }
    if (IsPlayerRacing(sessionID, playerID) == value) return;
    TTolvaneData::DoSetPlayerRacing(sessionID, playerID, value);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::SetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index, uint8_t value) {
    DoSetPlayerDie(sessionID, playerID, index, value);
}

// Compared per die: a roll that changes 3 and 4 into 3 and 6 stores and notifies for the second
// die alone.
void TTolvaneCache::DoSetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index, uint8_t value) {
    StoreSessionValue(
        sessionID, playerID, value, [&](TCachedSession& s) { return s.GetPlayerDie(playerID, index); },
        [&](TCachedSession& s, uint8_t v) { s.SetPlayerDie(playerID, index, v); }, {gekPlayerChange});
}

void TTolvaneCache::DoSetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) {
    if (GetPlayerBuildingAllowance(sessionID, playerID) == value) return;
    TTolvaneData::DoSetPlayerBuildingAllowance(sessionID, playerID, value);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
    // Asked after the store, so the answer may take the new allowance into account. With
    // permission to build, going from 0 to 20 queues gekPlayerChange and gekStartBuilding, and so
    // does going from 20 to 15; going to 0 queues gekPlayerChange alone.
    if (value >= 1 && CanPlayerBuild(sessionID, playerID))
        QueueGameEvent(gekStartBuilding, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count) {
    // Compared with the items, not with the steps the cache answers: emptying an itinerary of one item
    // (the start tile a reset leaves) would otherwise change nothing.
    const int32_t items = WithCachedSession(sessionID, count, [&](TCachedSession& session) {
        return session.GetPlayerItineraryItemCount(playerID);
    });
    if (items == count) return;
    TTolvaneData::DoSetPlayerItineraryCount(sessionID, playerID, count);
    QueueGameEvent(gekItineraryChange, sessionID, playerID);
}

void TTolvaneCache::UpdatePlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                              TTileID tileID) {
    // Only the tile is compared, so an item already on this tile keeps whatever direction it has.
    // A different tile replaces the whole segment and is stored with mdNone.
    if (GetPlayerItineraryItem(sessionID, playerID, index).TileID == tileID) return;
    TTolvaneData::DoSetPlayerItineraryItem(sessionID, playerID, index, TTileSegment(tileID, mdNone));
    QueueGameEvent(gekItineraryChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // The train has an event of its own, so a move does not make listeners of gekPlayerChange
    // refresh.
    if (GetPlayerTrainItem(sessionID, playerID) == tileID) return;
    TTolvaneData::DoSetPlayerTrainPosition(sessionID, playerID, tileID);
    QueueGameEvent(gekTrainPositionChange, sessionID, playerID);
}

// ---- Permissions

void TTolvaneCache::SetPermission(TSessionID sessionID, TPlayerID playerID, bool value, bool current,
                                  const std::function<void()>& store, TGameEventKind start,
                                  TGameEventKind stop, bool hasStartStop) {
    // The caller reads the current permission before this call, and the store runs here and now,
    // so the references captured in it are still alive. General events come first, then start or
    // stop. Without hasStartStop the two last event kinds are ignored.
    if (current == value) return;
    store();
    QueueAll(sessionID, playerID, {gekPlayerChange, gekPlayerActionsChange});
    if (hasStartStop) QueueGameEvent(value ? start : stop, sessionID, playerID);
}

// Rolling has no start or stop event; the two gekPlayerChange arguments merely fill the parameters
// and are not queued from them.
void TTolvaneCache::DoSetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerRollDice(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerRollDice(sessionID, playerID, value); }, gekPlayerChange,
        gekPlayerChange, false);
}

// Granting queues gekPlayerChange, gekPlayerActionsChange and gekStartBuilding; withdrawing ends
// with gekStopBuilding instead. An allowance that arrives after the permission is announced by
// DoSetPlayerBuildingAllowance.
void TTolvaneCache::DoSetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerBuild(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerBuild(sessionID, playerID, value); }, gekStartBuilding,
        gekStopBuilding, true);
}

void TTolvaneCache::DoSetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerEndTurn(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerEndTurn(sessionID, playerID, value); }, gekPlayerChange,
        gekPlayerChange, false);
}

void TTolvaneCache::DoSetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerChooseTerminal(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerChooseTerminal(sessionID, playerID, value); }, gekPlayerChange,
        gekPlayerChange, false);
}

// Start and stop mark the period in which the player may set a route; a repeated true does not
// start it again.
void TTolvaneCache::DoSetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerSetItinerary(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerSetItinerary(sessionID, playerID, value); }, gekStartItinerary,
        gekStopItinerary, true);
}

// The events tell that moving is allowed or over. The train's actual steps are reported separately
// by DoSetPlayerTrainPosition.
void TTolvaneCache::DoSetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetPermission(
        sessionID, playerID, value, CanPlayerMove(sessionID, playerID),
        [&] { TTolvaneData::DoSetCanPlayerMove(sessionID, playerID, value); }, gekStartMoveTrain,
        gekStopMoveTrain, true);
}

// ---- Tracks and ferries

void TTolvaneCache::DoSetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                          TTrackDirection direction, bool built) {
    // A player's own track is joint track with the same player on both sides, so one method holds
    // the rules for both kinds.
    DoSetJointTrackBuilt(sessionID, playerID, playerID, tileID, direction, built);
}

// Newly built track gets its turn under one player: A, or B when A is 0. The turn is at least 1,
// so a session total of 0 is recorded as 1 and a total of 7 as 7. Removing track sets no turn.
void TTolvaneCache::DoSetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                         TTileID tileID, TTrackDirection direction, bool built) {
    // Both owners are made known before the track is looked up and stored, so track can arrive
    // ahead of its players. This happens even when the segment turns out to be unchanged.
    SetPlayerExists(sessionID, playerA, true);
    SetPlayerExists(sessionID, playerB, true);
    if (IsJointTileSegmentBuiltAt(sessionID, playerA, playerB, tileID, direction) == built) return;
    TTolvaneData::DoSetJointTrackBuilt(sessionID, playerA, playerB, tileID, direction, built);
    // The server does not say in which turn track was built; the turn it arrives in stands for it, else
    // the cache would never find the building stage complete while towns are left unconnected.
    if (built && (playerA != 0 || playerB != 0))
        SetTrackTurn(sessionID, playerA != 0 ? playerA : playerB, tileID, ToMapDirection(direction),
                     std::max<uint32_t>(GetSessionTotalTurns(sessionID), 1));
    // An owner of 0 has no player entry to refresh, so gekPlayerChange is skipped for it, while
    // gekTracksChange is queued for both sides regardless.
    if (playerA != 0) QueueGameEvent(gekPlayerChange, sessionID, playerA);
    if (playerB != 0) QueueGameEvent(gekPlayerChange, sessionID, playerB);
    QueueGameEvent(gekTracksChange, sessionID, playerA);
    QueueGameEvent(gekTracksChange, sessionID, playerB);
}

void TTolvaneCache::DoReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry,
                                   bool value) {
    // The value is compared with ownership: if IsFerryOwnedByPlayer already answers the same,
    // nothing is stored. A change is reported as a track change, as ferries have no event of their
    // own here.
    if (IsFerryOwnedByPlayer(sessionID, playerID, ferry) == value) return;
    TTolvaneData::DoReleaseFerry(sessionID, playerID, ferry, value);
    QueueGameEvent(gekTracksChange, sessionID, playerID);
}

// ---- Selection and candidate tiles

void TTolvaneCache::SetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    DoSetSelectedTile(sessionID, playerID, tileID);
}

// Holds one tile per player; choosing another replaces it. The per-tile marks of DoSetTileSelected
// are separate and are not touched by this call.
void TTolvaneCache::DoSetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    StoreSessionValue(
        sessionID, playerID, tileID, [&](TCachedSession& s) { return s.GetSelectedTile(playerID); },
        [&](TCachedSession& s, TTileID v) { s.SetSelectedTile(playerID, v); }, {gekTileSelectionChange});
}

void TTolvaneCache::SetTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool selected) {
    DoSetTileSelected(sessionID, playerID, tileID, selected);
}

// A mark for one tile and one player. Clearing a mark that is not set changes nothing and queues
// nothing.
void TTolvaneCache::DoSetTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                      bool selected) {
    StoreSessionValue(
        sessionID, playerID, selected, [&](TCachedSession& s) { return s.IsTileSelected(playerID, tileID); },
        [&](TCachedSession& s, bool v) { s.SetTileSelected(playerID, tileID, v); }, {gekTileSelectionChange});
}

void TTolvaneCache::SetTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool target) {
    DoSetTargetTile(sessionID, playerID, tileID, target);
}

// Target marks are kept apart from selection marks but share gekTileSelectionChange, so a listener
// has to read both after the event.
void TTolvaneCache::DoSetTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool target) {
    StoreSessionValue(
        sessionID, playerID, target, [&](TCachedSession& s) { return s.IsTargetTile(playerID, tileID); },
        [&](TCachedSession& s, bool v) { s.SetTargetTile(playerID, tileID, v); }, {gekTileSelectionChange});
}

void TTolvaneCache::SetSelectedTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    WithCachedSession(sessionID,
                      [&](TCachedSession& session) { session.SetSelectedTileCount(playerID, count); });
}

void TTolvaneCache::DoSetSelectedTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    StoreSessionValue(
        sessionID, playerID, count, [&](TCachedSession& s) { return s.GetSelectedTileCount(playerID); },
        [&](TCachedSession& s, uint32_t v) { s.SetSelectedTileCount(playerID, v); },
        {gekTileSelectionChange});
}

void TTolvaneCache::SetTargetTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    DoSetTargetTileCount(sessionID, playerID, count);
}

// Setting the count it already has is silent, even if the tiles behind it have been replaced; the
// marks themselves notify through DoSetTargetTile.
void TTolvaneCache::DoSetTargetTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    StoreSessionValue(
        sessionID, playerID, count, [&](TCachedSession& s) { return s.GetTargetTileCount(playerID); },
        [&](TCachedSession& s, uint32_t v) { s.SetTargetTileCount(playerID, v); }, {gekTileSelectionChange});
}

// ---- Stored without a notification

void TTolvaneCache::SetRecentTrackCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    // Stored without comparing first: with no event to hold back, overwriting an equal value costs
    // nothing.
    WithCachedSession(sessionID,
                      [&](TCachedSession& session) { session.SetRecentTrackCount(playerID, count); });
}

void TTolvaneCache::SetRecentTrackSegment(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                          const TTileSegment& segment) {
    WithCachedSession(
        sessionID, [&](TCachedSession& session) { session.SetRecentTrackSegment(playerID, index, segment); });
}

void TTolvaneCache::SetPlayerTrackWidth(TSessionID sessionID, TPlayerID playerID, float width) {
    WithCachedSession(sessionID,
                      [&](TCachedSession& session) { session.SetPlayerTrackWidth(playerID, width); });
}

// Listeners are not told that the tracks are gone; a caller that wants the display to follow has
// to see to gekTracksChange itself.
void TTolvaneCache::ClearSessionTracks(TSessionID sessionID) {
    WithCachedSession(sessionID, [](TCachedSession& session) { session.ClearTracks(); });
}

void TTolvaneCache::ClearSessionRules(TSessionID sessionID) {
    WithCachedSession(sessionID, [](TCachedSession& session) { session.ClearRules(); });
}

// The time is overwritten even if equal, and learning of it is up to whoever reads it next, since
// no event is queued.
void TTolvaneCache::SetRulesTime(TSessionID sessionID, TDateTime time) {
    WithCachedSession(sessionID, [&](TCachedSession& session) { session.SetRulesTime(time); });
}

} // namespace tolvane
