#pragma once
// The client's cached copy of the server's game state: the model root with cached sessions and players,
// the client's own state (active session, controlled player, chat, offered terminals, display lists), and
// change notifications that are queued and delivered to the windows in batches.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "client/net/CachedSession.h"
#include "model/TolvaneData.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

// A change notification: (session, player); session-wide changes pass player 0.
using TGameEvent = std::function<void(TSessionID, TPlayerID)>;

// The queued notifications, in the order of their fields.
enum TGameEventKind : int32_t {
    gekSessionAdd,
    gekSessionChange,
    gekMapChange,
    gekActiveSessionChange,
    gekSessionRunningChange,
    gekGameStageChange,
    gekSessionConnectionChange,
    gekControlledPlayerChange,
    gekPlayerChange,
    gekPlayerConnectionChange,
    gekPlayerActionsChange,
    gekTracksChange,
    gekItineraryChange,
    gekPlannedItineraryChange,
    gekTileSelectionChange,
    gekTrainPositionChange,
    gekStopBuilding,
    gekStopItinerary,
    gekStopMoveTrain,
    gekStartBuilding,
    gekStartItinerary,
    gekStartMoveTrain
};

// One pending notification; equal entries are pending at most once.
struct TQueuedGameEvent {
    TGameEventKind Kind = gekSessionAdd;
    TSessionID SessionID = 0;
    TPlayerID PlayerID = 0;

    friend bool operator==(const TQueuedGameEvent&, const TQueuedGameEvent&) = default;
};

struct TQueuedGameEventHash {
    size_t operator()(const TQueuedGameEvent& entry) const noexcept {
        const uint64_t ids = static_cast<uint64_t>(entry.SessionID) << 32 | entry.PlayerID;
        return std::hash<uint64_t>()(ids * 31u + static_cast<uint32_t>(entry.Kind));
    }
};

struct TChatMessage {
    std::string Sender;
    std::string Text;
    TDateTime Time = 0.0; // local time of its arrival
    int32_t Tag = 0;      // the sender's client id
};

// Used on the window thread only: the cache's own fields and its queue have no lock. Every session lookup
// holds a use reference only for the operation's own run. An id the cache does not know gives a neutral
// answer and changes nothing (the overrides of the model's storing operations may still notify).
class TTolvaneCache : public TTolvaneData {
public:
    static constexpr uint32_t DefaultPlayerColor = 0xFFFFFFu;

    // Clock of the chat times and of the sessions' start tests (empty: the system clock).
    explicit TTolvaneCache(TClock clock = {});
    ~TTolvaneCache() override;

    // Removes every session with its notifications, then forgets the client's state and the model's
    // maps and tiles. The offered terminals are reset too.
    void Clear() override;

    // ---- Notifications: queued ones run at FlushGameEvents, the two direct ones at once.
    TGameEvent OnSessionAdd;
    TGameEvent OnSessionRemove; // direct, after the session was freed
    TGameEvent OnSessionChange;
    TGameEvent OnMapChange;
    TGameEvent OnActiveSessionChange;
    TGameEvent OnSessionRunningChange;
    TGameEvent OnGameStageChange;
    TGameEvent OnSessionConnectionChange;
    TGameEvent OnControlledPlayerChange;
    TGameEvent OnPlayerChange;
    TGameEvent OnPlayerConnectionChange;
    TGameEvent OnPlayerActionsChange;
    TGameEvent OnTracksChange;
    TGameEvent OnItineraryChange;
    TGameEvent OnPlannedItineraryChange;
    TGameEvent OnTileSelectionChange;
    TGameEvent OnTrainPositionChange;
    TGameEvent OnStopBuilding;
    TGameEvent OnStopItinerary;
    TGameEvent OnStopMoveTrain;
    TGameEvent OnStartBuilding;
    TGameEvent OnStartItinerary;
    TGameEvent OnStartMoveTrain;
    TGameEvent OnChatMessageDraftChange; // direct, (active session, 0)

    // Nothing is queued while the kind's handler is empty; a repeated entry moves to the end.
    virtual void QueueGameEvent(TGameEventKind kind, TSessionID sessionID, TPlayerID playerID);
    // Delivers what is pending now; entries queued by the handlers wait for the next flush. A handler's
    // exception ends the flush and loses the rest of that batch.
    virtual void FlushGameEvents();

    // ---- Sessions, active session, controlled player, connection marks (7.120)
    void DoSetSessionExists(TSessionID sessionID, bool value) override;
    virtual TSessionID GetActiveSessionID() const;
    virtual void SetActiveSessionID(TSessionID sessionID);
    virtual void DoSetActiveSessionID(TSessionID sessionID);
    // The stored player while the active session holds it active; picks one when none is stored.
    virtual TPlayerID GetControlledPlayerID();
    virtual void SetControlledPlayerID(TPlayerID playerID);
    virtual bool IsSessionConnected(TSessionID sessionID);
    virtual void SetSessionConnected(TSessionID sessionID, bool connect);
    virtual void DoSetSessionConnected(TSessionID sessionID, bool connect);
    // The model's form asks about a server client id; these ask whether this client plays the player.
    using TTolvaneData::IsPlayerConnected;
    using TTolvaneData::SetPlayerConnected;
    virtual bool IsPlayerConnected(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect);
    virtual void DoSetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect);
    virtual bool IsPlayerControlled(TSessionID sessionID, TPlayerID playerID);
    virtual void DoSetPlayerControlled(TSessionID sessionID, TPlayerID playerID, bool controlled);
    // Whether the server's information of the player has come: until then who holds it is not known.
    virtual bool IsPlayerInfoLoaded(TSessionID sessionID, TPlayerID playerID);
    virtual void DoSetPlayerInfoLoaded(TSessionID sessionID, TPlayerID playerID, bool value);
    void DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) override;

    // ---- Chat, versions, client id. The newest kMaxChatMessages are kept, each cut to kMaxShownChatLength
    // characters with kChatCutMark; an index counts from the oldest kept message.
    static constexpr const char* kChatCutMark = " \xE2\x80\xA6 (cut)";
    // Whether the sender or the text was cut. The message's time is when it arrived (UTC), now when not
    // given.
    bool AddChatMessage(int32_t tag, std::string_view sender, std::string_view text,
                        std::optional<TDateTime> arrivedUTC = std::nullopt);
    void ClearChatMessages() {
        chatMessages_.clear();
        chatMessagesDropped_ = 0;
    }
    // The messages dropped, oldest first, since the list was last emptied: the number of the first kept one.
    int64_t GetChatMessagesDropped() const { return chatMessagesDropped_; }
    virtual int32_t GetChatMessageCount() const;
    virtual std::string GetChatMessageSender(uint32_t index) const;
    virtual int32_t GetChatMessageTag(uint32_t index) const;
    virtual std::string GetChatMessageText(uint32_t index) const;
    virtual TDateTime GetChatMessageTime(uint32_t index) const; // now, out of range
    virtual std::string GetChatMessageDraft() const;            // without leading blanks and controls
    virtual void SetChatMessageDraft(std::string_view text);
    virtual std::string GetServerVersion() const;
    virtual void SetServerVersion(std::string_view text);
    virtual std::string GetServerVersionName() const;
    virtual void SetServerVersionName(std::string_view text);
    TClientID GetClientID() const { return clientID_; }
    void SetClientID(TClientID clientID) { clientID_ = clientID; }

    // An empty stored name reads as "Game <id>" / "Player <id>".
    std::string GetSessionName(TSessionID sessionID) override;
    std::string GetPlayerName(TSessionID sessionID, TPlayerID playerID) override;

    // ---- State updates (7.121)
    void DoSetMapLoaded(std::string_view mapName, bool value) override;
    void DoSetSessionName(TSessionID sessionID, std::string_view name) override;
    void DoSetSessionDate(TSessionID sessionID, TDateTime date) override;
    void DoSetSessionMap(TSessionID sessionID, std::string_view map) override;
    void DoSetSessionRunning(TSessionID sessionID, bool value) override;
    void DoSetSessionMaxPlayers(TSessionID sessionID, int32_t count) override;
    void DoSetSessionRuleString(TSessionID sessionID, std::string_view name, std::string_view value) override;
    void DoSetSessionRaceCount(TSessionID sessionID, uint32_t count) override;
    void DoSetSessionRaceStarted(TSessionID sessionID, bool value) override;
    void DoFinishAllRaces(TSessionID sessionID, bool value) override;
    void DoSetSessionFinished(TSessionID sessionID, bool value) override;

    virtual void SetSessionPlayerCount(TSessionID sessionID, int32_t count);
    virtual void DoSetSessionPlayerCount(TSessionID sessionID, int32_t count);
    virtual void SetSessionStartTime(TSessionID sessionID, TDateTime time);
    virtual void DoSetSessionStartTime(TSessionID sessionID, TDateTime time);
    // A moment taken in UTC stays in UTC: local time repeats an hour in autumn, so a round trip
    // through it can move the moment an hour late.
    void DoSetSessionStartTimeUTC(TSessionID sessionID, TDateTime time);
    virtual void SetSessionCanStart(TSessionID sessionID, bool value);
    virtual void DoSetSessionCanStart(TSessionID sessionID, bool value);
    virtual void SetSessionExclusive(TSessionID sessionID, bool value);
    virtual void DoSetSessionExclusive(TSessionID sessionID, bool value);
    virtual void SetSessionInfoLoaded(TSessionID sessionID, bool value);
    virtual void DoSetSessionInfoLoaded(TSessionID sessionID, bool value);
    virtual void DoSetSessionRounds(TSessionID sessionID, uint32_t rounds);
    virtual void SetSessionRulesLoaded(TSessionID sessionID, bool value);
    virtual void DoSetSessionRulesLoaded(TSessionID sessionID, bool value);
    virtual void SetSessionOptionsPending(TSessionID sessionID, bool value);
    virtual void DoSetSessionOptionsPending(TSessionID sessionID, bool value);
    virtual void SetUnconnectedTownCount(TSessionID sessionID, uint16_t count);
    virtual void DoSetUnconnectedTownCount(TSessionID sessionID, uint16_t count);
    virtual void SetConnectedTownCount(TSessionID sessionID, uint16_t count);
    virtual void DoSetConnectedTownCount(TSessionID sessionID, uint16_t count);
    virtual void SetUnconnectedSpecialCount(TSessionID sessionID, uint16_t count);
    virtual void DoSetUnconnectedSpecialCount(TSessionID sessionID, uint16_t count);
    virtual void SetConnectedSpecialCount(TSessionID sessionID, uint16_t count);
    virtual void DoSetConnectedSpecialCount(TSessionID sessionID, uint16_t count);
    virtual void SetBuildingStage(TSessionID sessionID, bool on);
    virtual void DoSetBuildingStage(TSessionID sessionID, bool on);
    virtual void SetOperatingStage(TSessionID sessionID, bool on);
    virtual void DoSetOperatingStage(TSessionID sessionID, bool on);

    void DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) override;
    // The player's joint-venture partners as the server lists them, in its order; ids that name no other
    // player of the session are passed over.
    virtual void DoSetPlayerJointVenturePartners(TSessionID sessionID, TPlayerID playerID,
                                                 const std::vector<TPlayerID>& partners);
    void DoSetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) override;
    void DoSetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) override;
    void DoSetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) override;
    void DoSetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit) override;
    void DoSetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags) override;
    void DoSetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) override;
    // Player 0 applies to every player of the session.
    void DoSetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) override;
    virtual void SetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index, uint8_t value);
    virtual void DoSetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index, uint8_t value);
    void DoSetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value) override;
    void DoSetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count) override;
    virtual void UpdatePlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                           TTileID tileID);
    void DoSetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;

    void DoSetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) override;
    void DoSetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value) override;

    // A single player's track is the joint track of the player with itself.
    void DoSetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                               TTrackDirection direction, bool built) override;
    void DoSetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB, TTileID tileID,
                              TTrackDirection direction, bool built) override;
    void DoReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry,
                        bool value) override;

    virtual void SetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual void DoSetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual void SetTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool selected);
    virtual void DoSetTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool selected);
    virtual void SetTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool target);
    virtual void DoSetTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID, bool target);
    // Unlike the other public setters this one stores without a notification.
    virtual void SetSelectedTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void DoSetSelectedTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void SetTargetTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void DoSetTargetTileCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);

    // Stored without a notification.
    virtual void SetRecentTrackCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void SetRecentTrackSegment(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                       const TTileSegment& segment);
    virtual void SetPlayerTrackWidth(TSessionID sessionID, TPlayerID playerID, float width);
    virtual void ClearSessionTracks(TSessionID sessionID);
    virtual void ClearSessionRules(TSessionID sessionID);
    virtual void SetRulesTime(TSessionID sessionID, TDateTime time);

    // ---- Queries (7.122)
    virtual bool IsSessionInfoLoaded(TSessionID sessionID);
    virtual bool IsSessionRulesLoaded(TSessionID sessionID);
    virtual bool IsSessionExclusive(TSessionID sessionID);
    // Whether the game has been played as far as the server's information tells: running, in a stage, ended
    // or with a round behind it. A game whose information has not come yet counts as played.
    virtual bool HasSessionBeenPlayed(TSessionID sessionID);
    virtual bool IsSessionOptionsPending(TSessionID sessionID);
    virtual TDateTime GetSessionStartTime(TSessionID sessionID);
    TDateTime GetSessionStartTimeUTC(TSessionID sessionID);
    virtual uint16_t GetUnconnectedTownCount(TSessionID sessionID);
    virtual uint16_t GetConnectedTownCount(TSessionID sessionID);
    virtual uint16_t GetUnconnectedSpecialCount(TSessionID sessionID);
    virtual uint16_t GetConnectedSpecialCount(TSessionID sessionID);
    virtual TDateTime GetRulesTime(TSessionID sessionID);
    virtual int32_t GetRemainingDistance(TSessionID sessionID, TPlayerID playerID);
    float GetPlayerTrackWidth(TSessionID sessionID, TPlayerID playerID);
    int32_t GetTrackLane(TSessionID sessionID, TPlayerID playerID, TTileID tileID, TMapDirection side);
    virtual TIterator<TTileID> GetSelectedTiles(TSessionID sessionID, TPlayerID playerID);
    virtual uint32_t GetSelectedTileCount(TSessionID sessionID, TPlayerID playerID);
    virtual TTileID GetSelectedTile(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual TIterator<TTileID> GetTargetTiles(TSessionID sessionID, TPlayerID playerID);
    virtual uint32_t GetTargetTileCount(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual uint32_t GetRecentTrackCount(TSessionID sessionID, TPlayerID playerID);
    virtual TTileSegment GetRecentTrackSegment(TSessionID sessionID, TPlayerID playerID, uint32_t index);
    virtual uint32_t GetDefaultPlayerColor() const;
    virtual float GetDefaultTrackWidth() const;
    // Statistics over the session's players; 0 for an unknown session or one without players.
    virtual int32_t GetMaxPlayerCredit(TSessionID sessionID);
    virtual uint32_t GetMaxPlayerTrackLength(TSessionID sessionID);
    virtual uint32_t GetMinPlayerItineraryCount(TSessionID sessionID); // smallest non-zero count
    // The players this client plays, ascending.
    TIterator<TPlayerID> GetSessionConnectedPlayerIDs(TSessionID sessionID) override;
    // The side of the train's tile that faces the next tile of the itinerary.
    TMapDirection GetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID) override;
    // The place name, else the name of a named special destination on the tile, else the coordinate text.
    std::string GetMapTileName(std::string_view mapName, TTileID tileID) const override;
    // The place name the map stores for the tile; empty when it has none.
    std::string GetMapTilePlaceName(std::string_view mapName, TTileID tileID) const;

    // ---- Itinerary planning and terminals (7.123)
    virtual TIterator<TTileID> GetPlannedItineraryTiles(TSessionID sessionID, TPlayerID playerID);
    virtual uint32_t GetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID);
    virtual uint32_t GetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID);
    virtual TTileID GetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index);
    virtual bool PlannedItineraryContains(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual void SetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID, uint32_t length);
    virtual void DoSetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID, uint32_t length);
    virtual void SetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void DoSetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID, uint32_t count);
    virtual void SetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                         TTileID tileID);
    virtual void DoSetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                           TTileID tileID);
    virtual void AddPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual void DoAddPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    // Ends the planned itinerary at the first occurrence of the tile.
    virtual void CutPlannedItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual void SetStartTerminalOption(TSessionID sessionID, const TTerminal& terminal);
    virtual void DoSetStartTerminalOption(TSessionID sessionID, const TTerminal& terminal);
    virtual void SetEndTerminalOption(TSessionID sessionID, const TTerminal& terminal);
    virtual void DoSetEndTerminalOption(TSessionID sessionID, const TTerminal& terminal);
    TTerminal GetStartTerminalOption() const { return startTerminalOption_; }
    TTerminal GetEndTerminalOption() const { return endTerminalOption_; }
    // The plan runs between the terminals and the server's rule allows it.
    virtual bool IsPlannedItineraryValid(TSessionID sessionID, TPlayerID playerID);
    // The plan runs between the terminals, allowed or not.
    virtual bool IsPlannedItineraryComplete(TSessionID sessionID, TPlayerID playerID);
    // Why the server would refuse the plan, as a sentence for the player; empty for a plan that does not
    // yet reach both terminals, and for one the rule allows.
    virtual std::string GetPlannedItineraryRefusal(TSessionID sessionID, TPlayerID playerID);
    // False where no itinerary the rule allows the player joins the race's terminals, or, while their
    // tiles are not known, where the player and its partners have no track: the player cannot take part.
    bool CanPlayerJoinRace(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsPlannedItineraryStartValid(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsPlannedItineraryEndValid(TSessionID sessionID, TPlayerID playerID);
    // The offered terminal, else that of the player whose turn it is.
    TTerminal GetCommonStartTerminal(TSessionID sessionID) override;
    TTerminal GetCommonEndTerminal(TSessionID sessionID) override;
    // Never racing while either common terminal has no tile.
    bool IsPlayerRacing(TSessionID sessionID, TPlayerID playerID) override;
    bool CheckPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;
    bool CheckPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override;
    // Player 0 applies to every player of the session.
    void DoSetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                  const TTerminal& terminal) override;
    void DoSetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) override;

    // ---- Map drawing support (7.124)
    virtual uint32_t GetMapDisplayList(std::string_view mapName) const;
    virtual void SetMapDisplayList(std::string_view mapName, uint32_t listID);
    void ClearMapDisplayLists();
    virtual std::string GetActiveMapName();
    virtual bool HasActiveMapTile(TTileID tileID);
    virtual void SetActiveMapHasTile(TTileID tileID, bool value);
    virtual bool IsActiveMapMarginTile(TTileID tileID);
    virtual void SetActiveMapMarginTile(TTileID tileID, bool value);
    virtual uint32_t GetActiveMapTileTag(TTileID tileID);
    virtual void SetActiveMapTileTag(TTileID tileID, uint32_t tag);
    virtual void SetMapLabelCount(std::string_view mapName, uint32_t count);
    // Marks the tile as part of the map and as a margin tile when it lies at the edge of the map's extent.
    virtual bool AddMapLayoutTile(std::string_view mapName, TTileID tileID);
    // Tiles of all maps whose box overlaps the rectangle, in the tile table's order.
    std::vector<TTileID> GetTilesInRect(TPointF min, TPointF max) const;
    virtual TTerrainType GetMainTerrain(std::string_view mapName, TTileID tileID);
    // 7..12 the sides clockwise from the upper right (neighbour or the tile beyond it), 1..6 the corners
    // clockwise from the top (two steps between two sides), 0 otherwise.
    virtual int32_t GetTileDirection(TTileID fromTile, TTileID toTile);
    virtual bool IsFerryBranchShared(std::string_view mapName, const TFerryKey& ferry);
    // -1, 0 or +1: the side on which to draw a ferry line beside another one on the same water tiles.
    virtual float GetFerryDrawOffset(std::string_view mapName, const TFerryKey& ferry);

protected:
    // The cache's clock, UTC.
    TDateTime NowUTCTime() const { return NowUTC(clock_); }
    const TClock& UTCClock() const { return clock_; }
    // The draft as typed, leading blanks included.
    const std::string& TypedChatMessageDraft() const { return chatMessageDraft_; }
    // Runs fn on the cached session with a use reference held for the call; missing when unknown.
    template <class R, class F>
    R WithCachedSession(TSessionID sessionID, R missing, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        auto* cached = session ? dynamic_cast<TCachedSession*>(session.Get()) : nullptr;
        if (!cached) return missing;
        return fn(*cached);
    }
    template <class F>
    void WithCachedSession(TSessionID sessionID, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        if (auto* cached = session ? dynamic_cast<TCachedSession*>(session.Get()) : nullptr) fn(*cached);
    }
    // The cache-introduced storing form: compares through the session, stores on a change and queues the
    // notifications after the session is released.
    template <class T, class Get, class Set>
    void StoreSessionValue(TSessionID sessionID, TPlayerID playerID, const T& value, Get get, Set set,
                           std::initializer_list<TGameEventKind> events);
    void QueueAll(TSessionID sessionID, TPlayerID playerID, std::initializer_list<TGameEventKind> events);
    // The game has ended from its operating stage: the end is announced (OnGameStageChange). A client that
    // learns the final credits from a server announces it once it has them.
    virtual void AnnounceGameEnd(TSessionID sessionID);
    // The offered terminal given by number gets its tile when the session's map has exactly one.
    TTerminal CompleteTerminal(TSessionID sessionID, const TTerminal& terminal);

private:
    TGameEvent* EventHandler(TGameEventKind kind);
    // The tile fits the terminal: its own tile when it has one, else a tile on track carrying its number.
    bool FitsTerminal(TSessionID sessionID, TTileID tileID, const TTerminal& terminal);
    bool SessionMapHasTerminal(TSessionID sessionID, const TTerminal& terminal);
    void StoreTerminalOption(TSessionID sessionID, TTerminal& option, const TTerminal& terminal);
    void ChangePlannedItinerary(TSessionID sessionID, TPlayerID playerID,
                                const std::function<bool(TCachedSession&)>& change);
    // The inherited store runs only when the permission changes.
    void SetPermission(TSessionID sessionID, TPlayerID playerID, bool value, bool current,
                       const std::function<void()>& store, TGameEventKind start, TGameEventKind stop,
                       bool hasStartStop);

    TClock clock_;
    std::string serverVersion_;
    std::string serverVersionName_;
    TClientID clientID_ = 0;
    TSessionID activeSessionID_ = 0;
    TPlayerID controlledPlayerID_ = 0;
    std::deque<TChatMessage> chatMessages_;
    int64_t chatMessagesDropped_ = 0;
    std::string chatMessageDraft_;
    std::map<std::string, uint32_t> mapDisplayLists_;
    TTerminal startTerminalOption_;
    TTerminal endTerminalOption_;
    // Pending notifications in the order of delivery, each found by its key: a server's long reply line
    // queues one per item, and searching the queue for each would cost the square of the line. A
    // re-queued entry moves to the end and leaves a hole behind, so the queue stays one flat array.
    struct TPendingGameEvent {
        TQueuedGameEvent Event;
        bool Live = true;
    };
    std::vector<TPendingGameEvent> gameEvents_;
    std::unordered_map<TQueuedGameEvent, size_t, TQueuedGameEventHash> gameEventIndex_;
    // The sessions in which a player was marked connected since the session was last disconnected: the
    // only ones a session that connects must disconnect, found without walking every cached session.
    std::set<TSessionID> sessionsWithConnectedPlayers_;
};

} // namespace tolvane
