/*
 * Keeps the track items of a game under their ids and finds them again by tile, by tile and map
 * direction, or by exact segment. TGameTrackBase owns the items and gives out ids, chronology
 * numbers, change times and revisions as items are put in. TGameTrack adds three hash indexes that
 * point at the stored items, so an item is filed after the base has stored it, and emptying the
 * store has to empty the indexes too. The queries walk one index or the whole store and pick items
 * by state, owner and direction. Methods call one another with the lock held, so it is recursive.
 */
#include "model/GameTrack.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <utility>

namespace tolvane {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

uint32_t UInt32Of(const Json& value) {
    return static_cast<uint32_t>(JsonIntegerOf(value));
}

// A 64-bit finaliser (MurmurHash3's): neighbouring tiles and directions spread over the whole table.
uint64_t Mix(uint64_t key) {
    // Probe uses only the low bits of the result. The segment keys hold the tile in their upper
    // half, so in a table of 16 slots, without the mixing, segments that differ only in the tile
    // would all start at the same slot.
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ull;
    key ^= key >> 33;
    return key;
}

struct TileHash {
    uint64_t operator()(TTileID tile) const { return Mix(tile); }
};
struct TileSegmentHash {
    uint64_t operator()(const TTileSegment& s) const {
        return Mix(static_cast<uint64_t>(s.TileID) << 32 | static_cast<uint32_t>(s.Direction));
    }
};
struct TrackSegmentHash {
    uint64_t operator()(const TTrackSegment& s) const {
        return Mix(static_cast<uint64_t>(s.TileID) << 32 ^
                   static_cast<uint64_t>(static_cast<uint32_t>(s.Direction)) << 8 ^
                   static_cast<uint32_t>(s.Level));
    }
};

// An open-addressing hash table from a key to the stored items filed under it, in the order they were
// first filed. Route searches ask it for segments all the time, so a lookup touches one slot and then the
// items themselves. Items are never unfiled: the table is only ever emptied as a whole.
template <class Key, class Hash>
class TItemIndex {
public:
    // Files the item under the key unless it is there already.
    void Add(const Key& key, const TTrackItem* item) {
        // Growing before the probe keeps at least half the slots free, which Probe needs to come
        // to an end. With 16 slots the eighth key still fits, since 8 * 2 is not above 16; with
        // eight keys filed, the next Add doubles the table to 32. An empty table gets its first
        // slots here.
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Slot& slot = slots_[Probe(key)];
        if (slot.first == nullptr) {
            slot.key = key;
            slot.first = item;
            ++used_;
            return;
        }
        // Putting a stored item again files it again, so a repeat is normal here and must leave
        // the order as it is.
        if (slot.first == item) return;
        if (slot.more == 0) {
            more_.push_back({item});
            slot.more = static_cast<uint32_t>(more_.size());
            return;
        }
        auto& items = more_[slot.more - 1];
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    }

    // Calls visit(item) for the items under the key in filing order until it returns false.
    template <class Visit>
    void Walk(const Key& key, Visit&& visit) const {
        // With no slots there is no mask to probe with: size minus 1 would wrap to the largest
        // size_t, and the first read would be out of bounds.
        if (slots_.empty()) return;
        const Slot& slot = slots_[Probe(key)];
        // A free slot means the key was never filed. The visitor must not add items, since Add can
        // move slots_ and more_ while the walk is reading them; FindOrAddTrack therefore adds only
        // after its walk.
        if (slot.first == nullptr || !visit(*slot.first) || slot.more == 0) return;
        for (const TTrackItem* item : more_[slot.more - 1])
            if (!visit(*item)) return;
    }

    // Has to run whenever the store drops its items, because the index holds bare pointers to
    // them.
    void Clear() {
        slots_.clear();
        more_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        const TTrackItem* first = nullptr; // null: a free slot
        Key key{};
        uint32_t more = 0; // 1 + the index of the further items in more_, 0: none
    };

    // The slot of the key, or the free slot where it belongs. The table is never full.
    size_t Probe(const Key& key) const {
        // Masking replaces the remainder and works only while the size is a power of two. On a
        // clash the search takes the next slot, and from the last it goes back to the first: with
        // 16 slots, (15 + 1) & 15 is 0.
        const size_t mask = slots_.size() - 1;
        size_t i = static_cast<size_t>(Hash()(key)) & mask;
        while (slots_[i].first != nullptr && !(slots_[i].key == key))
            i = (i + 1) & mask;
        return i;
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        // A key's place depends on the mask, so each used slot is probed anew in the larger table.
        // The lists in more_ stay where they are, and the copied slot keeps pointing at its own.
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot());
        for (const Slot& slot : old)
            if (slot.first != nullptr) slots_[Probe(slot.key)] = slot;
    }

    std::vector<Slot> slots_; // a power of two in size, at most half used
    std::vector<std::vector<const TTrackItem*>> more_;
    size_t used_ = 0;
};

// Extra conditions of the queries, besides the state.
const auto Any = [](const TTrackItem&) { return true; };

// The tile segment index is keyed by the map direction, not by the track direction itself, so a
// search by track direction has to compare that as well.
auto InDirection(TTrackDirection direction) {
    return [direction](const TTrackItem& item) { return item.TrackSegment.Direction == direction; };
}

auto OwnedBy(const TPlayer& owner) {
    return [owner](const TTrackItem& item) { return item.Owner.Matches(owner); };
}

auto OwnedInDirection(const TPlayer& owner, TTrackDirection direction) {
    return [owner, direction](const TTrackItem& item) {
        return item.TrackSegment.Direction == direction && item.Owner.Matches(owner);
    };
}

// The find rule: the first built item in index order wins; without one, the last item of the highest state.
template <class Index, class Key, class Condition>
uint32_t FindBest(const Index& index, const Key& key, TTrackStates states, const Condition& condition) {
    // 0 is free to mean nothing found, since PutTrack never stores an item under id 0.
    uint32_t result = 0;
    TTrackState best = tsNone;
    index.Walk(key, [&](const TTrackItem& item) {
        // Passing over only lower states lets an equal one replace the result. Pending items 4 and
        // 7 give 7; a built item 9 after them wins and ends the walk before a built 11 is seen.
        // This relies on tsBuilt being the highest state.
        if (!states.Contains(item.State) || item.State < best || !condition(item)) return true;
        result = item.TrackID;
        best = item.State;
        return best != tsBuilt;
    });
    return result;
}

template <class Index, class Key, class Condition>
TIterator<uint32_t> ListIn(const Index& index, const Key& key, TTrackStates states,
                           const Condition& condition) {
    std::vector<uint32_t> result;
    index.Walk(key, [&](const TTrackItem& item) {
        if (states.Contains(item.State) && condition(item)) result.push_back(item.TrackID);
        return true;
    });
    return TIterator<uint32_t>(std::move(result));
}

template <class Tracks, class Condition>
TIterator<uint32_t> WholeStoreByID(const Tracks& tracks, TTrackStates states, const Condition& condition) {
    std::vector<uint32_t> result;
    for (const auto& [id, item] : tracks)
        if (states.Contains(item.State) && condition(item)) result.push_back(id);
    std::sort(result.begin(), result.end());
    return TIterator<uint32_t>(std::move(result));
}

// Items changed at or after since, by ascending chronology (unbuilt items first), then ascending id.
template <class Tracks, class Condition>
TIterator<uint32_t> WholeStoreByChronology(const Tracks& tracks, TTrackStates states, TDateTime since,
                                           const Condition& condition) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs; // (chronology, id)
    for (const auto& [id, item] : tracks)
        if (states.Contains(item.State) && CompareDateTime(item.Modified, since) >= 0 && condition(item))
            pairs.emplace_back(item.Chronology, id);
    // Pairs compare by chronology first and id second: (3, 2), (0, 9) and (3, 1) come out as ids
    // 9, 1, 2.
    std::sort(pairs.begin(), pairs.end());
    std::vector<uint32_t> result;
    result.reserve(pairs.size());
    for (const auto& pair : pairs)
        result.push_back(pair.second);
    return TIterator<uint32_t>(std::move(result));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TTrackItem

TTrackItem TTrackItem::Create(const TTrackSegment& trackSegment, uint32_t trackID, const TClock& clock) {
    return TTrackItem(trackSegment, trackID, NowUTC(clock));
}

Json TTrackItem::ToJsonValue() const {
    // TrackID and Modified are not written here: the store writes the id beside the item, and the
    // change time is set anew on loading.
    Json json = Json::object();
    json["TrackSegment"] = TrackSegment.ToJsonValue();
    json["Owner"] = Owner.ToJsonValue();
    json["RailNetworkID"] = RailNetworkID;
    json["Turn"] = Turn;
    json["OperatingCost"] = ToString(OperatingCost);
    json["State"] = ToString(State);
    json["Chronology"] = Chronology;
    return json;
}

TTrackItem TTrackItem::FromJsonValue(const Json& value, TDateTime modified) {
    TTrackItem item(TTrackSegment(), 0, modified);
    if (const Json* m = JsonMember(value, "TrackSegment"))
        item.TrackSegment = TTrackSegment::FromJsonValue(*m);
    if (const Json* m = JsonMember(value, "Owner")) item.Owner = TPlayer::FromJsonValue(*m);
    if (const Json* m = JsonMember(value, "RailNetworkID")) item.RailNetworkID = UInt32Of(*m);
    if (const Json* m = JsonMember(value, "Turn")) item.Turn = UInt32Of(*m);
    if (const Json* m = JsonMember(value, "OperatingCost"))
        item.OperatingCost = OperatingCostTypeFromString(JsonStringOf(*m));
    if (const Json* m = JsonMember(value, "State")) item.State = TrackStateFromString(JsonStringOf(*m));
    if (const Json* m = JsonMember(value, "Chronology")) item.Chronology = UInt32Of(*m);
    return item;
}

bool TTrackItem::Equals(const TTrackItem& other) const {
    // Modified is not compared: PutTrack uses the result to decide whether the change time moves,
    // and that must depend on the content alone.
    return TrackID == other.TrackID && TrackSegment == other.TrackSegment &&
           RailNetworkID == other.RailNetworkID && OperatingCost == other.OperatingCost &&
           State == other.State && Turn == other.Turn && Chronology == other.Chronology &&
           Owner.Matches(other.Owner);
}

// ---------------------------------------------------------------------------------------------------
// TGameTrackBase

TGameTrackBase::TGameTrackBase(TClock clock) : clock_(std::move(clock)) {
    ResetStore();
}

TGameTrackBase::~TGameTrackBase() = default;

// Takes no lock, so apart from the constructor the caller must hold it. Both counters restart, so
// the next new item is numbered 1 again.
void TGameTrackBase::ResetStore() {
    tracks_.clear();
    lastTrackID_ = 0;
    lastChronology_ = 0;
    NextRevision();
}

void TGameTrackBase::NextRevision() {
    // One counter serves all stores, so two stores do not draw the same revision, and a revision
    // kept from one cannot pass for another's. It is atomic because each store has only its own
    // lock.
    static std::atomic<uint64_t> sequence{0};
    revision_ = ++sequence;
}

uint64_t TGameTrackBase::GetRevision() const {
    Guard guard(lock_);
    return revision_;
}

// The pointer leads into the store, so it may only be used while the lock is held, and a caller
// that keeps the data has to copy it.
const TTrackItem* TGameTrackBase::FindItem(uint32_t trackID) const {
    auto it = tracks_.find(trackID);
    return it == tracks_.end() ? nullptr : &it->second;
}

void TGameTrackBase::Clear() {
    Guard guard(lock_);
    ResetStore();
}

bool TGameTrackBase::GetTrack(uint32_t trackID, TTrackItem& item) const {
    Guard guard(lock_);
    if (const TTrackItem* stored = FindItem(trackID)) {
        item = *stored;
        return true;
    }
    // On a miss the argument is overwritten as well, with an empty item of id 0; given to
    // PutTrack, that would be stored as a new item.
    item = TTrackItem::Create(TTrackSegment(), 0, clock_);
    return false;
}

void TGameTrackBase::PutTrack(TTrackItem& item) {
    Guard guard(lock_);
    NextRevision();
    if (item.TrackID == 0) {
        // An item stored under an explicit id never raises LastTrackID, so skip the ids in use rather than
        // overwrite them.
        do {
            // The test for 0 covers the counter wrapping at the top, because 0 means no item. With
            // the counter at 5 and ids 6 and 7 stored, the new item gets 8.
            ++lastTrackID_;
        } while (lastTrackID_ == 0 || tracks_.count(lastTrackID_) != 0);
        item.TrackID = lastTrackID_;
    }
    // A chronology number is given when an item is put as built without one, and dropped as soon
    // as it is put in another state. From a last number of 10, building gives 11; going back to
    // pending gives 0, and building again gives 12.
    if (item.State == tsBuilt) {
        if (item.Chronology == 0) item.Chronology = ++lastChronology_;
    } else {
        item.Chronology = 0;
    }
    auto it = tracks_.find(item.TrackID);
    if (it == tracks_.end()) {
        item.Modified = Now();
        tracks_.emplace(item.TrackID, item);
    } else {
        // Compared before the old item is overwritten. An equal item keeps the Modified the caller
        // passed; id, chronology and time are written into the caller's item too.
        if (!it->second.Equals(item)) item.Modified = Now();
        it->second = item;
    }
}

TTrackSegment TGameTrackBase::GetTrackSegment(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->TrackSegment : TTrackSegment();
}

TTrackState TGameTrackBase::GetTrackState(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->State : tsNone;
}

void TGameTrackBase::SetTrackState(uint32_t trackID, TTrackState state) {
    ChangeTrack(trackID, [&](TTrackItem& item) { item.State = state; });
}

TPlayer TGameTrackBase::GetTrackOwner(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    // An item in state tsNone keeps its stored owner but reports none; FindOrAddTrack still
    // matches by the stored one.
    return item && item->State != tsNone ? item->Owner : TPlayer::Clear();
}

TOperatingCostType TGameTrackBase::GetTrackOperatingCost(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->OperatingCost : ocNone;
}

void TGameTrackBase::SetTrackOperatingCost(uint32_t trackID, TOperatingCostType operatingCost) {
    ChangeTrack(trackID, [&](TTrackItem& item) { item.OperatingCost = operatingCost; });
}

uint32_t TGameTrackBase::GetRailNetworkID(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->RailNetworkID : 0;
}

void TGameTrackBase::SetRailNetworkID(uint32_t trackID, uint32_t railNetworkID) {
    ChangeTrack(trackID, [&](TTrackItem& item) { item.RailNetworkID = railNetworkID; });
}

uint32_t TGameTrackBase::GetTrackTurn(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->Turn : 0;
}

void TGameTrackBase::SetTrackTurn(uint32_t trackID, uint32_t turn) {
    ChangeTrack(trackID, [&](TTrackItem& item) { item.Turn = turn; });
}

uint32_t TGameTrackBase::GetChronology(uint32_t trackID) const {
    Guard guard(lock_);
    const TTrackItem* item = FindItem(trackID);
    return item ? item->Chronology : 0;
}

uint32_t TGameTrackBase::GetLastTrackID() const {
    Guard guard(lock_);
    return lastTrackID_;
}

uint32_t TGameTrackBase::GetLastChronology() const {
    Guard guard(lock_);
    return lastChronology_;
}

Json TGameTrackBase::ToJsonValue() const {
    Guard guard(lock_);
    std::vector<uint32_t> ids;
    ids.reserve(tracks_.size());
    for (const auto& entry : tracks_)
        ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());

    Json tracks = Json::array();
    for (uint32_t id : ids) {
        Json element = Json::object();
        element["TrackID"] = id;
        element["Infrastructure"] = tracks_.at(id).ToJsonValue();
        tracks.push_back(std::move(element));
    }
    Json json = Json::object();
    json["Tracks"] = std::move(tracks);
    // The last chronology is not written; loading works it out again from the items.
    json["LastTrackID"] = lastTrackID_;
    return json;
}

std::string TGameTrackBase::ToJson() const {
    return JsonToText(ToJsonValue());
}

void TGameTrackBase::FromJson(std::string_view text) {
    Guard guard(lock_);
    const std::optional<Json> json = ParseJsonText(text);
    if (json)
        FromJsonValue(*json);
    else
        Clear();
}

void TGameTrackBase::FromJsonValue(const Json& value) {
    Guard guard(lock_);
    // Loading replaces everything, so the old items go first. LastTrackID is read after that, as
    // Clear sets it to 0, and before the items, so that those without an id are numbered above it.
    Clear();
    if (const Json* m = JsonMember(value, "LastTrackID")) lastTrackID_ = UInt32Of(*m);
    const Json* tracks = JsonMember(value, "Tracks");
    if (tracks == nullptr || !tracks->is_array()) return;
    const TDateTime now = Now();
    for (const Json& element : *tracks) {
        const Json* infrastructure = JsonMember(element, "Infrastructure");
        TTrackItem item = infrastructure ? TTrackItem::FromJsonValue(*infrastructure, now)
                                         : TTrackItem(TTrackSegment(), 0, now);
        const Json* trackID = JsonMember(element, "TrackID");
        item.TrackID = trackID ? UInt32Of(*trackID) : 0;
        // Raised before the put, so that a built item without a number gets one above those read
        // so far: after 5 and 3 it gets 6.
        if (item.Chronology > lastChronology_) lastChronology_ = item.Chronology;
        PutTrack(item);
    }
}

// ---------------------------------------------------------------------------------------------------
// TGameTrack

struct TGameTrack::TIndexes {
    // The three indexes hold the same items under keys of growing detail: the tile, the tile with
    // its map direction, and the whole segment with its level. PutTrack files each item in all of
    // them.
    TItemIndex<TTileID, TileHash> ByTile;
    TItemIndex<TTileSegment, TileSegmentHash> ByTileSegment;
    TItemIndex<TTrackSegment, TrackSegmentHash> BySegment;
};

TGameTrack::TGameTrack(TClock clock)
    : TGameTrackBase(std::move(clock)), indexes_(std::make_unique<TIndexes>()) {
    // The base constructor cannot reach this class's Clear: set up the indexes and costs here.
    ResetIndexesAndCosts();
}

// Defined here, where TIndexes is complete, because the unique_ptr has to be able to delete it.
TGameTrack::~TGameTrack() = default;

void TGameTrack::ResetIndexesAndCosts() {
    indexes_->ByTile.Clear();
    indexes_->ByTileSegment.Clear();
    indexes_->BySegment.Clear();
    // A class without a set cost counts as infinitely dear, so it cannot pass for a free one; only
    // ocNone starts at no cost.
    operatingCosts_.fill(std::numeric_limits<double>::infinity());
    operatingCosts_[ocNone] = 0.0;
}

void TGameTrack::Clear() {
    Guard guard(Lock());
    TGameTrackBase::Clear();
    ResetIndexesAndCosts();
}

void TGameTrack::PutTrack(TTrackItem& item) {
    Guard guard(Lock());
    // Done before the base compares the item with the stored one, so that both owners are in the
    // same form; the caller's item is changed too.
    item.Owner = item.Owner.AsExclusive();
    TGameTrackBase::PutTrack(item);
    // The indexes need the address of the stored item, not of the argument, which belongs to the
    // caller. They count on a stored item keeping its address.
    const TTrackItem* stored = FindItem(item.TrackID);
    // Nothing is ever unfiled, so a stored item must keep its segment: put again with another one,
    // it would be found under both keys.
    indexes_->BySegment.Add(stored->TrackSegment, stored);
    indexes_->ByTileSegment.Add(stored->TrackSegment.ToTileSegment(), stored);
    indexes_->ByTile.Add(stored->TrackSegment.TileID, stored);
}

Json TGameTrack::ToJsonValue() const {
    Guard guard(Lock());
    Json json = TGameTrackBase::ToJsonValue();
    Json costs = Json::array();
    for (size_t type = 0; type < CostClassCount; ++type) {
        Json element = Json::object();
        element["Type"] = std::string(OperatingCostTypeNames[type]);
        element["Value"] = operatingCosts_[type];
        costs.push_back(std::move(element));
    }
    json["OperatingCost"] = std::move(costs);
    return json;
}

void TGameTrack::FromJsonValue(const Json& value) {
    Guard guard(Lock());
    // Has to come first, since the base clears the store before loading and that resets the costs
    // as well. Classes not named in the array then keep their starting cost.
    TGameTrackBase::FromJsonValue(value);
    const Json* costs = JsonMember(value, "OperatingCost");
    if (costs == nullptr || !costs->is_array()) return;
    for (const Json& element : *costs) {
        const Json* type = JsonMember(element, "Type");
        if (type == nullptr) continue;
        const TOperatingCostType costType = OperatingCostTypeFromString(JsonStringOf(*type));
        if (const Json* cost = JsonMember(element, "Value")) operatingCosts_[costType] = JsonFloatOf(*cost);
    }
}

uint32_t TGameTrack::FindTrackAtTile(TTileID tileID, TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTile, tileID, states, Any);
}

uint32_t TGameTrack::FindTrackAtTileSegment(const TTileSegment& tileSegment, TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTileSegment, tileSegment, states, Any);
}

uint32_t TGameTrack::FindTrackInDirection(TTileID tileID, TTrackDirection direction,
                                          TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTileSegment, TTileSegment(tileID, ToMapDirection(direction)), states,
                    InDirection(direction));
}

uint32_t TGameTrack::FindTrackAtSegment(const TTrackSegment& trackSegment, TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->BySegment, trackSegment, states, Any);
}

uint32_t TGameTrack::FindOwnedTrackAtTile(TTileID tileID, const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTile, tileID, states, OwnedBy(owner));
}

uint32_t TGameTrack::FindOwnedTrackAtTileSegment(const TTileSegment& tileSegment, const TPlayer& owner,
                                                 TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTileSegment, tileSegment, states, OwnedBy(owner));
}

uint32_t TGameTrack::FindOwnedTrackInDirection(TTileID tileID, TTrackDirection direction,
                                               const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->ByTileSegment, TTileSegment(tileID, ToMapDirection(direction)), states,
                    OwnedInDirection(owner, direction));
}

uint32_t TGameTrack::FindOwnedTrackAtSegment(const TTrackSegment& trackSegment, const TPlayer& owner,
                                             TTrackStates states) const {
    Guard guard(Lock());
    return FindBest(indexes_->BySegment, trackSegment, states, OwnedBy(owner));
}

// Looks for the owner's item in the wanted states, then takes the owner's item in any other state,
// and adds a new one only if there is neither. Asked for built track while the owner has only the
// pending item 12, it returns 12, so a caller that needs a certain state has to check it.
uint32_t TGameTrack::FindOrAddTrack(const TTrackSegment& trackSegment, const TPlayer& owner,
                                    TTrackStates states) {
    Guard guard(Lock());
    uint32_t candidate = 0;
    uint32_t fallback = 0;
    TTrackState best = tsNone;
    indexes_->BySegment.Walk(trackSegment, [&](const TTrackItem& item) {
        if (!item.Owner.Matches(owner)) return true;
        if (states.Contains(item.State) && item.State >= best) {
            candidate = item.TrackID;
            best = item.State;
            return best != tsBuilt;
        }
        fallback = item.TrackID;
        return true;
    });
    if (candidate != 0) return candidate;
    if (fallback != 0) return fallback;
    TTrackItem item(trackSegment, 0, 0.0); // PutTrack stamps it
    item.Owner = owner;
    PutTrack(item);
    return item.TrackID;
}

TIterator<uint32_t> TGameTrack::GetTracks(TTrackStates states) const {
    Guard guard(Lock());
    // Goes through the whole store and lists ascending ids, while the lists by tile, direction or
    // segment use one index and keep filing order.
    return WholeStoreByID(Tracks(), states, Any);
}

TIterator<uint32_t> TGameTrack::GetTracksAtTile(TTileID tileID, TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTile, tileID, states, Any);
}

TIterator<uint32_t> TGameTrack::GetTracksAtTileSegment(const TTileSegment& tileSegment,
                                                       TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTileSegment, tileSegment, states, Any);
}

TIterator<uint32_t> TGameTrack::GetTracksInDirection(TTileID tileID, TTrackDirection direction,
                                                     TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTileSegment, TTileSegment(tileID, ToMapDirection(direction)), states,
                  InDirection(direction));
}

TIterator<uint32_t> TGameTrack::GetTracksAtSegment(const TTrackSegment& trackSegment,
                                                   TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->BySegment, trackSegment, states, Any);
}

TIterator<uint32_t> TGameTrack::GetTracksModifiedSince(TTrackStates states, TDateTime since) const {
    Guard guard(Lock());
    return WholeStoreByChronology(Tracks(), states, since, Any);
}

TIterator<uint32_t> TGameTrack::GetOwnedTracks(const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return WholeStoreByID(Tracks(), states, OwnedBy(owner));
}

TIterator<uint32_t> TGameTrack::GetOwnedTracksAtTile(TTileID tileID, const TPlayer& owner,
                                                     TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTile, tileID, states, OwnedBy(owner));
}

TIterator<uint32_t> TGameTrack::GetOwnedTracksAtTileSegment(const TTileSegment& tileSegment,
                                                            const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTileSegment, tileSegment, states, OwnedBy(owner));
}

TIterator<uint32_t> TGameTrack::GetOwnedTracksInDirection(TTileID tileID, TTrackDirection direction,
                                                          const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->ByTileSegment, TTileSegment(tileID, ToMapDirection(direction)), states,
                  OwnedInDirection(owner, direction));
}

TIterator<uint32_t> TGameTrack::GetOwnedTracksAtSegment(const TTrackSegment& trackSegment,
                                                        const TPlayer& owner, TTrackStates states) const {
    Guard guard(Lock());
    return ListIn(indexes_->BySegment, trackSegment, states, OwnedBy(owner));
}

TIterator<uint32_t> TGameTrack::GetOwnedTracksModifiedSince(const TPlayer& owner, TTrackStates states,
                                                            TDateTime since) const {
    Guard guard(Lock());
    return WholeStoreByChronology(Tracks(), states, since, OwnedBy(owner));
}

uint32_t TGameTrack::GetLatestTrack(uint32_t index) const {
    Guard guard(Lock());
    std::vector<std::pair<uint32_t, uint32_t>> built; // (chronology, id)
    // Only built items have a chronology above 0, so this leaves out the rest.
    for (const auto& [id, item] : Tracks())
        if (item.Chronology > 0) built.emplace_back(item.Chronology, id);
    if (index >= built.size()) return 0;
    // Latest first; equal chronologies (possible only after loading) fall back to the higher id.
    auto nth = built.begin() + static_cast<std::ptrdiff_t>(index);
    // Puts only the wanted item in its sorted place instead of sorting all. For (4, 1), (9, 2) and
    // (9, 5) and index 1 the order is (9, 5), (9, 2), (4, 1), and the result is id 2.
    std::nth_element(built.begin(), nth, built.end(), std::greater<>());
    return nth->second;
}

double TGameTrack::GetOperatingCost(TOperatingCostType type) const {
    Guard guard(Lock());
    // The wide signed type lets one check catch negative and too large values. An unknown class
    // costs 0.0, while a known one without a set cost gives infinity.
    const auto ordinal = static_cast<int64_t>(type);
    if (ordinal < 0 || ordinal >= static_cast<int64_t>(CostClassCount)) return 0.0;
    return operatingCosts_[static_cast<size_t>(ordinal)];
}

void TGameTrack::SetOperatingCost(TOperatingCostType type, double value) {
    Guard guard(Lock());
    const auto ordinal = static_cast<int64_t>(type);
    // A class outside the array is ignored, as there is no place to keep its cost.
    if (ordinal < 0 || ordinal >= static_cast<int64_t>(CostClassCount)) return;
    operatingCosts_[static_cast<size_t>(ordinal)] = value;
}

} // namespace tolvane
