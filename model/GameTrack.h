#pragma once
// The track items of a game session, their indexes and queries, and the session's operating costs.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "base/JsonText.h"
#include "model/EnumSet.h"
#include "model/TLTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

using TTrackStates = TEnumSet<TTrackState, 3>;

// One planned or built half-track.
struct TTrackItem {
    uint32_t TrackID = 0; // 0: not yet stored
    TTrackSegment TrackSegment;
    TPlayer Owner;
    uint32_t RailNetworkID = 0;
    TOperatingCostType OperatingCost = ocInvalid;
    TTrackState State = tsNone;
    uint32_t Turn = 0;
    TDateTime Modified = 0.0; // UTC
    uint32_t Chronology = 0;  // 1, 2, 3 ... in the order the items were built; 0 while not built

    TTrackItem() = default;
    TTrackItem(const TTrackSegment& trackSegment, uint32_t trackID, TDateTime modified)
        : TrackID(trackID), TrackSegment(trackSegment), Modified(modified) {}

    // A new item stamped with the clock's current time.
    static TTrackItem Create(const TTrackSegment& trackSegment, uint32_t trackID, const TClock& clock = {});

    // {"TrackSegment":{...},"Owner":[a],"RailNetworkID":n,"Turn":n,"OperatingCost":"ocX","State":"tsX",
    // "Chronology":n}; neither the id nor the change time is written.
    Json ToJsonValue() const;
    // Members that are absent, or a value that is no object, keep the values of a new item.
    static TTrackItem FromJsonValue(const Json& value, TDateTime modified);

    // All fields but Modified; the owners through TPlayer::Matches with this item's owner as the selector,
    // which throws for the selector masks pkAny and pkExclusive_A_B_AB (TGameTrack stores no such owner).
    bool Equals(const TTrackItem& other) const;
    friend bool operator==(const TTrackItem& a, const TTrackItem& b) { return a.Equals(b); }
};

// The store of track items by id. Every public operation holds the store's re-entrant lock for its whole
// run and calls the virtual operations, so that the indexes of TGameTrack follow every change.
class TGameTrackBase {
public:
    using TTrackItem = tolvane::TTrackItem;

    // The clock stamps the items' change times; empty means the system clock.
    explicit TGameTrackBase(TClock clock = {});
    virtual ~TGameTrackBase();

    TGameTrackBase(const TGameTrackBase&) = delete;
    TGameTrackBase& operator=(const TGameTrackBase&) = delete;

    // Empties the store; the next generated id is 1 again.
    virtual void Clear();
    // False and a new empty item for an id that is not stored.
    virtual bool GetTrack(uint32_t trackID, TTrackItem& item) const;
    // Stores the item under its id, or under a new id when it brings 0 (a generated id never takes one
    // that is in use). Gives a newly built item the next chronology number and drops it from an item that
    // is not built; stamps the change time unless the stored item equals it. The caller's record receives
    // the id, chronology and change time.
    virtual void PutTrack(TTrackItem& item);
    virtual TTrackSegment GetTrackSegment(uint32_t trackID) const;
    virtual TTrackState GetTrackState(uint32_t trackID) const;
    virtual void SetTrackState(uint32_t trackID, TTrackState state);
    // The empty owner also for an item in state tsNone.
    virtual TPlayer GetTrackOwner(uint32_t trackID) const;
    virtual TOperatingCostType GetTrackOperatingCost(uint32_t trackID) const; // ocNone when not stored
    virtual void SetTrackOperatingCost(uint32_t trackID, TOperatingCostType operatingCost);
    virtual uint32_t GetRailNetworkID(uint32_t trackID) const;
    virtual void SetRailNetworkID(uint32_t trackID, uint32_t railNetworkID);
    virtual uint32_t GetTrackTurn(uint32_t trackID) const;
    virtual void SetTrackTurn(uint32_t trackID, uint32_t turn);

    // {"Tracks":[{"TrackID":n,"Infrastructure":{...}},...],"LastTrackID":n}, items in ascending id order.
    // The text of ToJsonValue, which every JSON path goes through: override that one.
    std::string ToJson() const;
    virtual Json ToJsonValue() const;
    // Replaces the content. Text that is not JSON leaves the store empty; nothing throws. Change times
    // become the time of reading.
    virtual void FromJson(std::string_view text);
    virtual void FromJsonValue(const Json& value);

    uint32_t GetChronology(uint32_t trackID) const; // 0 when not stored
    uint32_t GetLastTrackID() const;
    uint32_t GetLastChronology() const;
    // Changes with every item stored and every emptying, and differs between any two stores: what was
    // read from one revision holds as long as it is current.
    uint64_t GetRevision() const;

protected:
    using TTracks = std::unordered_map<uint32_t, TTrackItem>;

    // For descendants: the lock, the clock and the items (read them only while holding the lock).
    std::recursive_mutex& Lock() const { return lock_; }
    TDateTime Now() const { return NowUTC(clock_); }
    const TTracks& Tracks() const { return tracks_; }
    // The stored item, or null. The item stays at that address until Clear, also when it is replaced.
    const TTrackItem* FindItem(uint32_t trackID) const;

private:
    void ResetStore();
    // Reads the item, lets change edit the copy and stores it back through the virtual PutTrack, so a
    // descendant sees every change; an unknown id changes nothing.
    template <class F>
    void ChangeTrack(uint32_t trackID, F change) {
        std::lock_guard guard(lock_);
        TTrackItem item;
        if (!GetTrack(trackID, item)) return;
        change(item);
        PutTrack(item);
    }

    mutable std::recursive_mutex lock_;
    TClock clock_;
    TTracks tracks_;
    uint64_t revision_ = 0; // from a sequence that all stores share
    void NextRevision();
    uint32_t lastTrackID_ = 0;
    uint32_t lastChronology_ = 0;
};

// The session's track store: the store with indexes of track ids by tile, tile side and track segment
// and the queries over them, and the operating cost of each cost class.
//
// An id enters an index the first time its item is stored under that key and stays there until Clear, so
// a query checks the stored item's state (and owner or direction where it asks for them), not whether the
// item still lies at the key. An item's owner satisfies the owner asked for when it Matches it (the stored
// owner is the selector). Find operations: the first built item in index order wins; without one, the last
// item of the highest state found. List operations return ids in index order unless stated otherwise.
class TGameTrack : public TGameTrackBase {
public:
    explicit TGameTrack(TClock clock = {});
    ~TGameTrack() override;

    // Also empties the indexes and sets every cost to +Inf but that of ocNone, which is 0.
    void Clear() override;
    // Stores the owner in its exclusive form and indexes the item under its current keys.
    void PutTrack(TTrackItem& item) override;
    // Adds "OperatingCost":[{"Type":"ocNone","Value":0},...] for all ten classes in ordinal order.
    Json ToJsonValue() const override;
    void FromJsonValue(const Json& value) override;

    virtual uint32_t FindTrackAtTile(TTileID tileID, TTrackStates states) const;
    virtual uint32_t FindTrackAtTileSegment(const TTileSegment& tileSegment, TTrackStates states) const;
    virtual uint32_t FindTrackInDirection(TTileID tileID, TTrackDirection direction,
                                          TTrackStates states) const;
    virtual uint32_t FindTrackAtSegment(const TTrackSegment& trackSegment, TTrackStates states) const;
    virtual uint32_t FindOwnedTrackAtTile(TTileID tileID, const TPlayer& owner, TTrackStates states) const;
    virtual uint32_t FindOwnedTrackAtTileSegment(const TTileSegment& tileSegment, const TPlayer& owner,
                                                 TTrackStates states) const;
    virtual uint32_t FindOwnedTrackInDirection(TTileID tileID, TTrackDirection direction,
                                               const TPlayer& owner, TTrackStates states) const;
    virtual uint32_t FindOwnedTrackAtSegment(const TTrackSegment& trackSegment, const TPlayer& owner,
                                             TTrackStates states) const;
    // An item of the owner on exactly this segment, preferably one in states (as the find rule picks it),
    // else any item of the owner there; without one, a new item (state tsNone, cost class ocInvalid).
    virtual uint32_t FindOrAddTrack(const TTrackSegment& trackSegment, const TPlayer& owner,
                                    TTrackStates states);

    // Ascending id.
    virtual TIterator<uint32_t> GetTracks(TTrackStates states) const;
    virtual TIterator<uint32_t> GetTracksAtTile(TTileID tileID, TTrackStates states) const;
    virtual TIterator<uint32_t> GetTracksAtTileSegment(const TTileSegment& tileSegment,
                                                       TTrackStates states) const;
    virtual TIterator<uint32_t> GetTracksInDirection(TTileID tileID, TTrackDirection direction,
                                                     TTrackStates states) const;
    virtual TIterator<uint32_t> GetTracksAtSegment(const TTrackSegment& trackSegment,
                                                   TTrackStates states) const;
    // Items changed at or after since (UTC, within a millisecond), by ascending chronology, then id.
    virtual TIterator<uint32_t> GetTracksModifiedSince(TTrackStates states, TDateTime since) const;
    // Ascending id.
    virtual TIterator<uint32_t> GetOwnedTracks(const TPlayer& owner, TTrackStates states) const;
    virtual TIterator<uint32_t> GetOwnedTracksAtTile(TTileID tileID, const TPlayer& owner,
                                                     TTrackStates states) const;
    virtual TIterator<uint32_t> GetOwnedTracksAtTileSegment(const TTileSegment& tileSegment,
                                                            const TPlayer& owner, TTrackStates states) const;
    virtual TIterator<uint32_t> GetOwnedTracksInDirection(TTileID tileID, TTrackDirection direction,
                                                          const TPlayer& owner, TTrackStates states) const;
    virtual TIterator<uint32_t> GetOwnedTracksAtSegment(const TTrackSegment& trackSegment,
                                                        const TPlayer& owner, TTrackStates states) const;
    virtual TIterator<uint32_t> GetOwnedTracksModifiedSince(const TPlayer& owner, TTrackStates states,
                                                            TDateTime since) const;
    // The built item index places before the most recently built one (0: the latest); 0 past the first.
    virtual uint32_t GetLatestTrack(uint32_t index) const;

    // The cost of travelling one half-track of the class; 0 for a value outside the enumeration.
    virtual double GetOperatingCost(TOperatingCostType type) const;
    virtual void SetOperatingCost(TOperatingCostType type, double value);

private:
    static constexpr size_t CostClassCount = OperatingCostTypeNames.size();

    struct TIndexes; // the three hash indexes, defined with the queries

    void ResetIndexesAndCosts();

    std::unique_ptr<TIndexes> indexes_;
    std::array<double, CostClassCount> operatingCosts_{};
};

} // namespace tolvane
