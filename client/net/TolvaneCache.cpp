/*
 * Keeps the client's copy of the sessions together with the chat, the server's version and the
 * active session and controlled player, and tells listeners what changed. The DoSet methods
 * compare with the stored value first, then change it and queue notifications, which wait for
 * FlushGameEvents; removing a session and SetControlledPlayerID flush by themselves. A removed
 * session and a changed chat draft are reported by a direct call instead of through the queue. The
 * states are linked: connecting a session disconnects the others and makes it active, and a change
 * of active session resets the controlled player and the offered terminals.
 */
#include "client/net/TolvaneCache.h"

#include "base/Format.h"
#include "client/net/Limits.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvane {

TTolvaneCache::TTolvaneCache(TClock clock) : clock_(std::move(clock)) {}

// The model root frees the sessions; pending notifications are dropped, not delivered.
TTolvaneCache::~TTolvaneCache() = default;

// The sessions are removed before the fields are reset, and the base's own Clear comes last. The
// resets below assign the fields directly, so they queue no notification of their own. The chat
// draft is left as it is.
void TTolvaneCache::Clear() {
    for (const TSessionID sessionID : GetSessionIDs())
        SetSessionExists(sessionID, false);
    clientID_ = 0;
    activeSessionID_ = 0;
    sessionsWithConnectedPlayers_.clear();
    chatMessages_.clear();
    mapDisplayLists_.clear();
    serverVersion_.clear();
    serverVersionName_.clear();
    // Offered terminals belong to the race of a session that is gone now.
    startTerminalOption_ = TTerminal();
    endTerminalOption_ = TTerminal();
    TTolvaneData::Clear();
}

// ---- Notification queue

TGameEvent* TTolvaneCache::EventHandler(TGameEventKind kind) {
    // Returns the address of the field, not a copy, so each lookup sees the handler set at that
    // moment. A kind without a case falls through to null, which QueueGameEvent and
    // FlushGameEvents both treat as nobody listening.
    switch (kind) {
    case gekSessionAdd:
        return &OnSessionAdd;
    case gekSessionChange:
        return &OnSessionChange;
    case gekMapChange:
        return &OnMapChange;
    case gekActiveSessionChange:
        return &OnActiveSessionChange;
    case gekSessionRunningChange:
        return &OnSessionRunningChange;
    case gekGameStageChange:
        return &OnGameStageChange;
    case gekSessionConnectionChange:
        return &OnSessionConnectionChange;
    case gekControlledPlayerChange:
        return &OnControlledPlayerChange;
    case gekPlayerChange:
        return &OnPlayerChange;
    case gekPlayerConnectionChange:
        return &OnPlayerConnectionChange;
    case gekPlayerActionsChange:
        return &OnPlayerActionsChange;
    case gekTracksChange:
        return &OnTracksChange;
    case gekItineraryChange:
        return &OnItineraryChange;
    case gekPlannedItineraryChange:
        return &OnPlannedItineraryChange;
    case gekTileSelectionChange:
        return &OnTileSelectionChange;
    case gekTrainPositionChange:
        return &OnTrainPositionChange;
    case gekStopBuilding:
        return &OnStopBuilding;
    case gekStopItinerary:
        return &OnStopItinerary;
    case gekStopMoveTrain:
        return &OnStopMoveTrain;
    case gekStartBuilding:
        return &OnStartBuilding;
    case gekStartItinerary:
        return &OnStartItinerary;
    case gekStartMoveTrain:
        return &OnStartMoveTrain;
    }
    return nullptr;
}

void TTolvaneCache::QueueGameEvent(TGameEventKind kind, TSessionID sessionID, TPlayerID playerID) {
    // With no handler set at this moment the event is dropped, so a handler assigned later does
    // not hear of earlier changes.
    const TGameEvent* handler = EventHandler(kind);
    if (handler == nullptr || !*handler) return;
    const TQueuedGameEvent entry{kind, sessionID, playerID};
    // The index maps each event to its slot in gameEvents_. A repeat marks the old slot dead and
    // takes a new one at the end, so an event is delivered once, at its latest position: A, B, A
    // fills slots 0 to 2, slot 0 dies, and the flush delivers B, then A. Marking instead of
    // erasing keeps the other stored slots valid.
    const auto [found, added] = gameEventIndex_.try_emplace(entry, gameEvents_.size());
    if (!added) {
        gameEvents_[found->second].Live = false;
        found->second = gameEvents_.size();
    }
    gameEvents_.push_back({entry});
}

void TTolvaneCache::QueueAll(TSessionID sessionID, TPlayerID playerID,
                             std::initializer_list<TGameEventKind> events) {
    for (const TGameEventKind kind : events)
        QueueGameEvent(kind, sessionID, playerID);
}

void TTolvaneCache::FlushGameEvents() {
    // The batch is taken out before any handler runs, so a handler may queue events or flush again
    // without disturbing this loop; what it queues goes into the emptied gameEvents_ and waits for
    // another flush. The index must be emptied with it, since its slots refer to the list just
    // taken.
    std::vector<TPendingGameEvent> batch;
    batch.swap(gameEvents_);
    gameEventIndex_.clear();
    for (const auto& [entry, live] : batch) {
        if (!live) continue;
        // A copy: the handler may reassign its own field.
        const TGameEvent* handler = EventHandler(entry.Kind);
        // Checked again although QueueGameEvent did so: the field may have been emptied since,
        // even by an earlier handler of this batch.
        if (handler == nullptr || !*handler) continue;
        const TGameEvent call = *handler;
        call(entry.SessionID, entry.PlayerID);
    }
}

// ---- Sessions

void TTolvaneCache::DoSetSessionExists(TSessionID sessionID, bool value) {
    // Session 0 means none: a reply that names it must not make a session the windows would list.
    if (value && sessionID == 0) return;
    if (HasSession(sessionID) == value) return;
    if (value) {
        auto session = std::make_unique<TCachedSession>(sessionID, clock_);
        session->SetOnGetNeighbourTiles(GetNeighbourFunction());
        session->SetOnGetMapTile(GetMapTileFunction());
        // A session that AddSession does not take is not announced.
        if (!AddSession(std::move(session))) return;
        QueueGameEvent(gekSessionAdd, sessionID, 0);
        return;
    }
    // The order matters: disconnecting walks the session's players and queues events that name it,
    // and giving up the active place queues more. Those must be delivered before the base removes
    // the session.
    DoSetSessionConnected(sessionID, false);
    if (activeSessionID_ == sessionID) DoSetActiveSessionID(0);
    // The pending notifications still find the session.
    FlushGameEvents();
    TTolvaneData::DoSetSessionExists(sessionID, false);
    // Called directly once the session is gone, so the handler can use the ID but no longer look
    // the session up.
    if (OnSessionRemove) OnSessionRemove(sessionID, 0);
}

TSessionID TTolvaneCache::GetActiveSessionID() const {
    return activeSessionID_;
}

void TTolvaneCache::SetActiveSessionID(TSessionID sessionID) {
    DoSetActiveSessionID(sessionID);
}

void TTolvaneCache::DoSetActiveSessionID(TSessionID sessionID) {
    if (sessionID == activeSessionID_) return;
    activeSessionID_ = sessionID;
    // Zero lets GetControlledPlayerID choose afresh among the new session's players.
    controlledPlayerID_ = 0;
    // The offered terminals were those of the previous session's race.
    startTerminalOption_ = TTerminal();
    endTerminalOption_ = TTerminal();
    // Changing to session 0, or to one not in the cache, queues only the change of active session.
    // Neither event is delivered here; that takes a flush.
    if (HasSession(sessionID)) QueueGameEvent(gekSessionChange, sessionID, 0);
    QueueGameEvent(gekActiveSessionChange, sessionID, 0);
}

TPlayerID TTolvaneCache::GetControlledPlayerID() {
    const TSessionID sessionID = activeSessionID_;
    // The choice is made on demand and remembered. The loop runs to its end, so the last match
    // wins: with players 1, 2 and 3, of whom 1 and 3 are active and connected, it picks 3.
    if (controlledPlayerID_ == 0)
        for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID))
            if (IsPlayerActive(sessionID, playerID) && IsPlayerConnected(sessionID, playerID))
                controlledPlayerID_ = playerID;
    // A remembered player must still belong to the session and be active; otherwise the answer is
    // 0, while the field keeps its value.
    if (HasSessionPlayer(sessionID, controlledPlayerID_) && IsPlayerActive(sessionID, controlledPlayerID_))
        return controlledPlayerID_;
    return 0;
}

void TTolvaneCache::SetControlledPlayerID(TPlayerID playerID) {
    if (playerID == controlledPlayerID_) return;
    // One event names the player losing control and one the player gaining it; they differ in
    // player ID, so the queue keeps both. Both are delivered after the assignment, so their
    // handlers already see the new player.
    QueueGameEvent(gekControlledPlayerChange, activeSessionID_, controlledPlayerID_);
    controlledPlayerID_ = playerID;
    QueueGameEvent(gekControlledPlayerChange, activeSessionID_, playerID);
    FlushGameEvents();
}

void TTolvaneCache::DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) {
    if (IsPlayerActive(sessionID, playerID) == value) return;
    TTolvaneData::DoSetPlayerActive(sessionID, playerID, value);
    // Control follows activity in the active session only: a controlled player who becomes
    // inactive loses it, and a connected player who becomes active takes it if nobody has it.
    if (sessionID == activeSessionID_) {
        if (!value && playerID == controlledPlayerID_) controlledPlayerID_ = 0;
        if (value && controlledPlayerID_ == 0 && IsPlayerConnected(sessionID, playerID))
            controlledPlayerID_ = playerID;
    }
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
    QueueGameEvent(gekControlledPlayerChange, sessionID, playerID);
}

// ---- Connection marks

bool TTolvaneCache::IsSessionConnected(TSessionID sessionID) {
    return WithCachedSession(sessionID, false,
                             [](TCachedSession& session) { return session.GetConnected(); });
}

void TTolvaneCache::SetSessionConnected(TSessionID sessionID, bool connect) {
    DoSetSessionConnected(sessionID, connect);
}

void TTolvaneCache::DoSetSessionConnected(TSessionID sessionID, bool connect) {
    // A client plays in at most one session.
    if (connect) {
        // The IDs are copied first because the nested call erases from the set being walked. That
        // call passes false and so skips this block, which ends the recursion.
        std::vector<TSessionID> others;
        for (const TSessionID otherID : sessionsWithConnectedPlayers_)
            if (otherID != sessionID) others.push_back(otherID);
        for (const TSessionID otherID : others)
            DoSetSessionConnected(otherID, false);
    }
    // Erased before the early return, so the mark goes even when the session no longer exists or
    // already counts as disconnected.
    if (!connect) sessionsWithConnectedPlayers_.erase(sessionID);
    if (!HasSession(sessionID) || IsSessionConnected(sessionID) == connect) return;
    // Connecting only makes the session active here; the players' own marks are set through
    // DoSetPlayerConnected. Disconnecting clears the mark of each player.
    if (connect)
        DoSetActiveSessionID(sessionID);
    else
        for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID))
            DoSetPlayerConnected(sessionID, playerID, false);
    // Disconnecting the players may already have queued the same connection event; the queue
    // merges the two.
    QueueAll(sessionID, 0, {gekSessionChange, gekSessionConnectionChange});
}

bool TTolvaneCache::IsPlayerConnected(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& session) { return session.IsPlayerConnected(playerID); });
}

void TTolvaneCache::SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) {
    DoSetPlayerConnected(sessionID, playerID, connect);
}

void TTolvaneCache::DoSetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) {
    if (IsPlayerConnected(sessionID, playerID) == connect) return;
    // An unknown session gives nothing to connect.
    enum { unknown, same, changed } outcome = unknown;
    // The session's own connected state is read before and after, because a change to one player
    // may or may not flip it; only a flip is announced for the session as a whole.
    WithCachedSession(sessionID, [&](TCachedSession& session) {
        const bool before = session.GetConnected();
        session.SetPlayerConnected(playerID, connect);
        outcome = session.GetConnected() != before ? changed : same;
    });
    if (outcome == unknown) return;
    if (connect) sessionsWithConnectedPlayers_.insert(sessionID);
    if (outcome == changed) QueueGameEvent(gekSessionConnectionChange, sessionID, 0);
    QueueAll(sessionID, playerID, {gekPlayerChange, gekPlayerConnectionChange});
}

bool TTolvaneCache::IsPlayerControlled(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& session) { return session.IsPlayerControlled(playerID); });
}

void TTolvaneCache::DoSetPlayerControlled(TSessionID sessionID, TPlayerID playerID, bool controlled) {
    if (IsPlayerControlled(sessionID, playerID) == controlled) return;
    // Stays false when there is no such session, so that no event is queued for a player who was
    // not stored.
    bool stored = false;
    WithCachedSession(sessionID, [&](TCachedSession& session) {
        session.SetPlayerControlled(playerID, controlled);
        stored = true;
    });
    if (stored) QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

bool TTolvaneCache::IsPlayerInfoLoaded(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& session) { return session.IsPlayerInfoLoaded(playerID); });
}

// ---- Chat, versions, names

namespace {

// The text up to kMaxShownChatLength characters (UTF-8 sequences, or bytes where the text is no UTF-8), and
// kChatCutMark when there was more; cut tells whether there was.
std::string ShownChatText(std::string_view text, bool& cut) {
    // Each outer pass takes one lead byte and the continuation bytes (binary 10xxxxxx) after it,
    // so the cut never falls inside a UTF-8 character. For "é", bytes C3 A9, at moves from 0 to 2
    // and one character is counted.
    size_t characters = 0;
    size_t at = 0;
    while (at < text.size() && characters < kMaxShownChatLength) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at; // the rest of the character
        ++characters;
    }
    // Text of exactly kMaxShownChatLength characters ends here too, whole and without the mark.
    if (at >= text.size()) return std::string(text);
    // Only ever set, never cleared, so one flag can serve several calls in a row.
    cut = true;
    return std::string(text.substr(0, at)) + TTolvaneCache::kChatCutMark;
}

} // namespace

bool TTolvaneCache::AddChatMessage(int32_t tag, std::string_view sender, std::string_view text,
                                   std::optional<TDateTime> arrivedUTC) {
    // Shared by the sender and the text: the result is true when either was shortened.
    bool cut = false;
    chatMessages_.push_back({ShownChatText(sender, cut), ShownChatText(text, cut),
                             UTCToLocal(arrivedUTC ? *arrivedUTC : NowUTC(clock_)), tag});
    // At most one message is added per call, so dropping one restores the limit. Each drop moves
    // the remaining messages down by one index, and chatMessagesDropped_ counts these shifts.
    if (chatMessages_.size() > kMaxChatMessages) {
        chatMessages_.pop_front();
        ++chatMessagesDropped_;
    }
    return cut;
}

int32_t TTolvaneCache::GetChatMessageCount() const {
    return static_cast<int32_t>(chatMessages_.size());
}

// Index 0 is the oldest message kept. Here and in the three readers below, an index past the end
// gives a neutral value: empty text, tag 0 or the current local time.
std::string TTolvaneCache::GetChatMessageSender(uint32_t index) const {
    return index < chatMessages_.size() ? chatMessages_[index].Sender : std::string();
}

int32_t TTolvaneCache::GetChatMessageTag(uint32_t index) const {
    return index < chatMessages_.size() ? chatMessages_[index].Tag : 0;
}

std::string TTolvaneCache::GetChatMessageText(uint32_t index) const {
    return index < chatMessages_.size() ? chatMessages_[index].Text : std::string();
}

TDateTime TTolvaneCache::GetChatMessageTime(uint32_t index) const {
    return index < chatMessages_.size() ? chatMessages_[index].Time : UTCToLocal(NowUTC(clock_));
}

std::string TTolvaneCache::GetChatMessageDraft() const {
    // Leading spaces and control characters are left out of the returned copy only; the stored
    // draft and any trailing spaces stay. The cast keeps UTF-8 bytes from 128 up, which a signed
    // char would make negative and so trim.
    const auto first = std::find_if(chatMessageDraft_.begin(), chatMessageDraft_.end(),
                                    [](char c) { return static_cast<unsigned char>(c) > 32; });
    return std::string(first, chatMessageDraft_.end());
}

void TTolvaneCache::SetChatMessageDraft(std::string_view text) {
    // Unchanged text ends here, so a handler that writes the same draft back does not call itself
    // again.
    if (text == chatMessageDraft_) return;
    chatMessageDraft_ = std::string(text);
    if (OnChatMessageDraftChange) OnChatMessageDraftChange(activeSessionID_, 0);
}

std::string TTolvaneCache::GetServerVersion() const {
    return serverVersion_;
}

void TTolvaneCache::SetServerVersion(std::string_view text) {
    serverVersion_ = std::string(text);
}

std::string TTolvaneCache::GetServerVersionName() const {
    return serverVersionName_;
}

void TTolvaneCache::SetServerVersionName(std::string_view text) {
    serverVersionName_ = std::string(text);
}

std::string TTolvaneCache::GetSessionName(TSessionID sessionID) {
    // An unnamed session gets a substitute such as "Game 7", while an unknown one gives an empty
    // string; GetPlayerName works the same way with "Player 2".
    return WithCachedSession(sessionID, std::string(), [&](TCachedSession& session) {
        std::string name = session.GetName();
        return name.empty() ? Format("Game %0:d", {static_cast<int32_t>(sessionID)}) : name;
    });
}

std::string TTolvaneCache::GetPlayerName(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, std::string(), [&](TCachedSession& session) {
        std::string name = session.GetPlayerName(playerID);
        return name.empty() ? Format("Player %0:d", {playerID}) : name;
    });
}

} // namespace tolvane
