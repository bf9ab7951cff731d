#pragma once
// The client's copy of one game session: what the server reports about it, its cached players, and the
// per-player client state reached by player id.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "client/net/CachedPlayer.h"
#include "model/GameSession.h"
#include "model/TLTypes.h"

#include <cstdint>

namespace tolvane {

// Every operation holds the session lock for its whole run, except the flag accessors (bits 16 to 20)
// and GetTrackLane. A player id the session does not have gives a neutral answer and changes nothing.
class TCachedSession : public TGameSession {
public:
    static constexpr uint32_t FlagInfoLoaded = 1u << 16;
    static constexpr uint32_t FlagExclusive = 1u << 17;
    static constexpr uint32_t FlagCanStart = 1u << 18;
    static constexpr uint32_t FlagRulesLoaded = 1u << 19;
    static constexpr uint32_t FlagOptionsPending = 1u << 20;

    static constexpr float UnownedTrackWidth = 0.2F;
    static constexpr uint32_t UnownedTrackColor2 = 0xC0C0C0u; // silver

    explicit TCachedSession(TSessionID sessionID, TClock clock = {});
    ~TCachedSession() override;

    virtual void ClearTracks();
    virtual void ClearRules();
    // Some player is played from this client.
    virtual bool GetConnected();
    // False disconnects every player; True does nothing (the server confirms players one by one).
    virtual void SetConnected(bool value);
    virtual bool IsPlayerConnected(TPlayerID playerID);
    virtual void SetPlayerConnected(TPlayerID playerID, bool value);
    virtual bool IsPlayerControlled(TPlayerID playerID);
    virtual void SetPlayerControlled(TPlayerID playerID, bool value);
    virtual bool IsPlayerInfoLoaded(TPlayerID playerID);
    virtual void SetPlayerInfoLoaded(TPlayerID playerID, bool value);
    virtual uint32_t GetSelectedTileCount(TPlayerID playerID);
    virtual void SetSelectedTileCount(TPlayerID playerID, uint32_t count);
    virtual uint32_t GetTargetTileCount(TPlayerID playerID);
    virtual void SetTargetTileCount(TPlayerID playerID, uint32_t count);
    virtual TIterator<TTileID> GetPlannedItineraryTiles(TPlayerID playerID);
    virtual uint32_t GetPlannedItineraryLength(TPlayerID playerID);
    virtual void SetPlannedItineraryLength(TPlayerID playerID, uint32_t length);
    virtual uint32_t GetPlannedItineraryCount(TPlayerID playerID);
    virtual void SetPlannedItineraryCount(TPlayerID playerID, uint32_t count);
    virtual TTileID GetPlannedItineraryTile(TPlayerID playerID, uint32_t index);
    virtual void SetPlannedItineraryTile(TPlayerID playerID, uint32_t index, TTileID tileID);
    virtual bool PlannedItineraryContains(TPlayerID playerID, TTileID tileID);
    virtual bool IsTileSelected(TPlayerID playerID, TTileID tileID);
    virtual void SetTileSelected(TPlayerID playerID, TTileID tileID, bool selected);
    virtual bool IsTargetTile(TPlayerID playerID, TTileID tileID);
    virtual void SetTargetTile(TPlayerID playerID, TTileID tileID, bool target);
    virtual uint32_t GetRecentTrackCount(TPlayerID playerID);
    virtual void SetRecentTrackCount(TPlayerID playerID, uint32_t count);
    virtual TTileSegment GetRecentTrackSegment(TPlayerID playerID, uint32_t index);
    virtual void SetRecentTrackSegment(TPlayerID playerID, uint32_t index, const TTileSegment& segment);
    // Steps left on the player's itinerary while the race runs; 0 otherwise.
    virtual int32_t GetRemainingDistance(TPlayerID playerID);
    virtual TDateTime GetRulesTime();
    virtual void SetRulesTime(TDateTime time);

    bool IsInfoLoaded();
    void SetInfoLoaded(bool value);
    bool IsExclusive();
    void SetExclusive(bool value);
    void SetCanStart(bool value); // read through CanStart
    bool IsRulesLoaded();
    void SetRulesLoaded(bool value);
    bool IsOptionsPending();
    void SetOptionsPending(bool value);

    // 0.2 for player 0 (track without an owner), 0.0 for a player the session does not have.
    float GetPlayerTrackWidth(TPlayerID playerID);
    void SetPlayerTrackWidth(TPlayerID playerID, float width);
    TTileID GetSelectedTile(TPlayerID playerID);
    void SetSelectedTile(TPlayerID playerID, TTileID tileID);
    TIterator<TTileID> GetSelectedTiles(TPlayerID playerID);
    TIterator<TTileID> GetTargetTiles(TPlayerID playerID);

    uint16_t GetUnconnectedTownCount();
    void SetUnconnectedTownCount(uint16_t value);
    uint16_t GetConnectedTownCount();
    void SetConnectedTownCount(uint16_t value);
    uint16_t GetUnconnectedSpecialCount();
    void SetUnconnectedSpecialCount(uint16_t value);
    uint16_t GetConnectedSpecialCount();
    void SetConnectedSpecialCount(uint16_t value);

    // The lane of the player's track among the owners on one tile side: -(n-1), -(n-3) .. n-1 for n
    // owners, 0 when the side has at most one owner or none of them is the player.
    int32_t GetTrackLane(TPlayerID playerID, TTileID tileID, TMapDirection side);
    // Owners of built track entering the tile through the side, in the session's owner order.
    TIterator<TPlayer> GetInboundTrackOwners(TTileID tileID, TMapDirection side);

    bool IsStarting() override;
    void SetMap(TGameMap* map) override;
    // A cached player with the "InitialCredit" rule's credit; False (never an error) when the id is seated
    // or the session is full. Marks nothing modified.
    bool AddPlayer(TPlayerID playerID) override;
    uint32_t GetPlayerColor1(TPlayerID playerID) override;
    uint32_t GetPlayerColor2(TPlayerID playerID) override;
    // A change empties the player's recent track and dice.
    void SetPlayerActive(TPlayerID playerID, bool value) override;
    bool CanStart() override;
    // A cached player counts its itinerary in steps, one less than its items: the train has arrived when
    // its position equals that count, not one item earlier.
    int32_t GetPlayerStepsLeft(TPlayerID playerID) override;
    // Likewise the train may still stand on, and look towards, the itinerary's last item.
    TTrackSegment GetPlayerItineraryItemFrom(TPlayerID playerID, int32_t offset) override;
    // The items of the player's itinerary (GetPlayerItineraryCount answers its steps); 0 for an unknown
    // player.
    int32_t GetPlayerItineraryItemCount(TPlayerID playerID);
    // Built track also goes to the recent track of each owner.
    void SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value) override;
    // For the player count held between 1 and 6, every tile of each home-town number.
    TIterator<TTerminal> GetHomeTownTerminals() override;
    // Marks the tile's numbers as home towns of player count 0.
    void SetHomeTownTile(TTileID tileID, bool value) override;

private:
    // Under the session lock: the cached player, or null.
    TCachedPlayer* FindCachedPlayer(TPlayerID playerID) const;
    template <class R, class F>
    R WithPlayer(TPlayerID playerID, R missing, F fn);
    template <class F>
    void WithPlayer(TPlayerID playerID, F fn);
    bool HasSessionFlag(uint32_t flag);
    void PutSessionFlag(uint32_t flag, bool value);
    // The home towns of that player count from the rules, as LoadHomeTowns reads them for the current
    // count.
    void LoadHomeTownsFor(uint32_t playerCount);

    uint16_t unconnectedTownCount_ = 0;
    uint16_t connectedTownCount_ = 0;
    uint16_t unconnectedSpecialCount_ = 0;
    uint16_t connectedSpecialCount_ = 0;
    TDateTime rulesTime_ = 0.0;
};

} // namespace tolvane
