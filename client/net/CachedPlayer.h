#pragma once
// The client's copy of one player: the server's player state plus what only the client keeps for it
// (track width, selected and offered tiles, the planned itinerary, recent track, connection marks).

#include "base/Ids.h"
#include "base/Iterator.h"
#include "model/GamePlayer.h"
#include "model/TLTypes.h"

#include <cstdint>
#include <set>
#include <vector>

namespace tolvane {

// Every operation holds the player's lock for its whole run. The permission answers are what the server
// last reported (flag bits 18 to 23), not computed from the player's state.
class TCachedPlayer : public TGamePlayer {
public:
    static constexpr uint32_t FlagMayRollDice = 1u << 18;
    static constexpr uint32_t FlagMayBuild = 1u << 19;
    static constexpr uint32_t FlagMayFinishTurn = 1u << 20;
    static constexpr uint32_t FlagMayDrawTerminals = 1u << 21;
    static constexpr uint32_t FlagMayChooseItinerary = 1u << 22;
    static constexpr uint32_t FlagMayMoveTrain = 1u << 23;
    static constexpr uint32_t FlagConnected = 1u << 24;  // this client acts for the player
    static constexpr uint32_t FlagControlled = 1u << 25; // no client holds the player, or this one does
    static constexpr uint32_t FlagInfoLoaded = 1u << 26; // the server's information of the player is in

    static constexpr float DefaultTrackWidth = 0.3F;

    explicit TCachedPlayer(TPlayerID playerID);
    ~TCachedPlayer() override;

    virtual float GetTrackWidth() const;
    virtual void SetTrackWidth(float width);

    // The selected tile when exactly one is selected, else 0.
    virtual TTileID GetSelectedTile() const;
    // Replaces the selection by the tile; 0 only empties it.
    virtual void SetSelectedTile(TTileID tileID);
    virtual TIterator<TTileID> GetSelectedTiles() const; // ascending copy
    virtual uint32_t GetSelectedTileCount() const;
    // Drops the highest ids until count remain; a larger count is ignored (ids cannot be padded).
    virtual void SetSelectedTileCount(uint32_t count);
    virtual bool IsTileSelected(TTileID tileID) const;
    virtual void SetTileSelected(TTileID tileID, bool selected);

    virtual TIterator<TTileID> GetTargetTiles() const; // ascending copy
    virtual uint32_t GetTargetTileCount() const;
    virtual void SetTargetTileCount(uint32_t count); // as SetSelectedTileCount
    virtual bool IsTargetTile(TTileID tileID) const;
    virtual void SetTargetTile(TTileID tileID, bool target);

    // The planned itinerary: item 0 is the start tile; only the tile of each item is used.
    virtual TIterator<TTileID> GetPlannedItineraryTiles() const;
    virtual uint32_t GetPlannedItineraryLength() const; // items - 1, 0 when empty
    // Length 0 leaves one empty item, from which the next SetPlannedItineraryTile starts afresh.
    virtual void SetPlannedItineraryLength(uint32_t length);
    virtual uint32_t GetPlannedItineraryCount() const;
    virtual void SetPlannedItineraryCount(uint32_t count);
    virtual TTileID GetPlannedItineraryTile(uint32_t index) const;
    // Placing a tile that the route holds cuts the route back to it; past the end it appends, but never
    // the same tile twice in a row.
    virtual void SetPlannedItineraryTile(uint32_t index, TTileID tileID);
    virtual bool PlannedItineraryContains(TTileID tileID) const;

    // Tile sides of recently built track, oldest first.
    virtual uint32_t GetRecentTrackCount() const;
    // Drops the oldest entries until count remain.
    virtual void SetRecentTrackCount(uint32_t count);
    virtual TTileSegment GetRecentTrackSegment(uint32_t index) const;
    // Replaces entry index, or appends at or past the end.
    virtual void SetRecentTrackSegment(uint32_t index, const TTileSegment& segment);

    virtual bool IsConnected() const;
    virtual void SetConnected(bool value);
    virtual bool IsControlled() const;
    virtual void SetControlled(bool value);
    virtual bool IsInfoLoaded() const;
    virtual void SetInfoLoaded(bool value);

    // The server's itinerary counted in steps: items - 1, 0 when empty.
    int32_t GetItineraryCount() const override;
    bool MayRollDice() const override;
    void SetMayRollDice(bool value) override;
    bool MayFinishTurn() const override;
    void SetMayFinishTurn(bool value) override;
    bool MayBuild() const override;
    void SetMayBuild(bool value) override;
    bool MayDrawTerminals() const override;
    void SetMayDrawTerminals(bool value) override;
    // Leaves the itinerary-decided mark alone.
    bool MayChooseItinerary() const override;
    void SetMayChooseItinerary(bool value) override;
    bool MayMoveTrain() const override;
    void SetMayMoveTrain(bool value) override;

private:
    bool HasClientFlag(uint32_t flag) const;
    void PutClientFlag(uint32_t flag, bool value);

    float trackWidth_ = DefaultTrackWidth;
    std::set<TTileID> selectedTiles_;
    std::set<TTileID> targetTiles_;
    std::vector<TItineraryItem> plannedItinerary_;
    std::vector<TTileSegment> recentTracks_;
};

} // namespace tolvane
