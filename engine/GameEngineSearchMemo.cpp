// The memo of one building search: what its callbacks read again and again, kept while it runs.

#include "engine/GameEngine.h"

#include "engine/Limits.h"

#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

} // namespace

// Memos set aside between searches, at most one for an engine, in order of keeping; ByEngine finds
// an entry without walking the list. Bytes is the sum of the entries' own Bytes, so the list, the
// map and the total must change together. Remove(), Take() and Trim() do not take Lock: the caller
// holds it.
struct TGameEngine::TKeptMemos {
    struct TEntry {
        const TGameEngine* Engine;
        std::unique_ptr<TSearchMemo> Memo;
        // Measured once, when the memo is kept. Remove() takes the same figure off the total, so
        // the two cannot drift apart.
        size_t Bytes;
    };
    std::mutex Lock;
    std::list<TEntry> Entries; // the least recently kept first
    // List iterators stay good while other entries come and go, so they can be stored here.
    std::unordered_map<const TGameEngine*, std::list<TEntry>::iterator> ByEngine;
    size_t Bytes = 0;
    size_t Max = kMaxKeptSearchMemoBytes;

    // Made before the first engine is complete (TKeptMemoRelease asks for it), so that it goes after the
    // last one, also at the program's end or when the library is unloaded.
    static TKeptMemos& Instance() {
        static TKeptMemos kept;
        return kept;
    }
    // The memo is moved out before its entry is erased, and the list entry goes before the map's
    // record, which holds the iterator leading to it. `found` must not be end().
    std::unique_ptr<TSearchMemo>
    Remove(std::unordered_map<const TGameEngine*, std::list<TEntry>::iterator>::iterator found) {
        std::unique_ptr<TSearchMemo> memo = std::move(found->second->Memo);
        Bytes -= found->second->Bytes;
        Entries.erase(found->second);
        ByEngine.erase(found);
        return memo;
    }
    std::unique_ptr<TSearchMemo> Take(const TGameEngine* engine) {
        const auto found = ByEngine.find(engine);
        return found == ByEngine.end() ? nullptr : Remove(found);
    }
    // What passes the total, the least recently kept first, into `dropped`.
    void Trim(std::vector<std::unique_ptr<TSearchMemo>>& dropped) {
        // With Max at 100 and entries of 40, 50 and 30 bytes, the total of 120 loses the 40 and
        // stops at 80. The memos go to `dropped` so that the caller decides when they are freed.
        while (Bytes > Max && !Entries.empty())
            dropped.push_back(Remove(ByEngine.find(Entries.front().Engine)));
    }
};

// Takes the engine's kept memo out of the store and hands its ownership to the caller. A second
// search of the same engine meanwhile finds none and gets a new memo, so the two do not share one.
std::unique_ptr<TGameEngine::TSearchMemo> TGameEngine::TakeMemo() {
    TKeptMemos& kept = TKeptMemos::Instance();
    std::unique_ptr<TSearchMemo> memo;
    {
        std::lock_guard lock(kept.Lock);
        memo = kept.Take(this);
    }
    return memo != nullptr ? std::move(memo) : std::make_unique<TSearchMemo>();
}

// `memo` must not be null, as its size is taken first. That walk over its tiles runs before the
// lock is taken.
void TGameEngine::KeepMemo(std::unique_ptr<TSearchMemo> memo) {
    TKeptMemos& kept = TKeptMemos::Instance();
    const size_t bytes = memo->Bytes();
    // Freed once the lock is let go: the other searches need not wait for the system.
    std::vector<std::unique_ptr<TSearchMemo>> dropped;
    std::lock_guard lock(kept.Lock);
    // A search that ran beside this one kept its memo first: one is enough for the next search.
    if (kept.ByEngine.count(this) != 0 || bytes > kept.Max) {
        dropped.push_back(std::move(memo));
        return;
    }
    // The newest entry goes last and fits within Max by itself, so Trim() may drop older ones but
    // not this one: with Max at 100, 60 kept and 50 new make 110, the 60 goes and the 50 stays.
    kept.Entries.push_back({this, std::move(memo), bytes});
    kept.ByEngine.emplace(this, std::prev(kept.Entries.end()));
    kept.Bytes += bytes;
    kept.Trim(dropped);
}

TGameEngine::TKeptMemoRelease::TKeptMemoRelease(const TGameEngine* engine) : Engine(engine) {
    TKeptMemos::Instance();
}

// The store is keyed by the engine's address, so the entry must go with the engine: a later engine
// at the same address would otherwise take this one's memo. `memo` is declared before the lock and
// so is freed after the lock is let go.
TGameEngine::TKeptMemoRelease::~TKeptMemoRelease() {
    TKeptMemos& kept = TKeptMemos::Instance();
    std::unique_ptr<TSearchMemo> memo;
    std::lock_guard lock(kept.Lock);
    memo = kept.Take(Engine);
}

// Gives 0 also while a search has the memo out, since TakeMemo() removes the entry.
size_t TGameEngine::KeptSearchMemoBytes() const {
    TKeptMemos& kept = TKeptMemos::Instance();
    std::lock_guard lock(kept.Lock);
    const auto found = kept.ByEngine.find(this);
    return found == kept.ByEngine.end() ? 0 : found->second->Bytes;
}

size_t TGameEngine::AllKeptSearchMemoBytes() {
    TKeptMemos& kept = TKeptMemos::Instance();
    std::lock_guard lock(kept.Lock);
    return kept.Bytes;
}

// The limit is for the engines together. A lower one drops kept memos at once; a memo out with a
// search is measured against it when it comes back to KeepMemo().
void TGameEngine::SetMaxKeptSearchMemoBytes(size_t bytes) {
    TKeptMemos& kept = TKeptMemos::Instance();
    std::vector<std::unique_ptr<TSearchMemo>> dropped;
    std::lock_guard lock(kept.Lock);
    kept.Max = bytes;
    kept.Trim(dropped);
}

// An estimate that counts reserved room as well as used. TerrainSetCosts is counted by its buckets
// alone; End() clears its entries.
size_t TGameEngine::TSearchMemo::Bytes() const {
    // A node of a hashed or ordered container: the value, two links and the allocator's own word.
    constexpr size_t kNode = 4 * sizeof(void*);
    size_t bytes = sizeof(*this) + slots_.capacity() * sizeof(uint32_t) +
                   tiles_.capacity() * sizeof(TTileID) + chunks_.capacity() * sizeof(void*) +
                   chunks_.size() * (size_t(1) << ChunkBits) * sizeof(TTile) +
                   farSlots_.size() * (sizeof(std::pair<TTileID, uint32_t>) + kNode) +
                   farSlots_.bucket_count() * sizeof(void*) + TerrainSetCosts.bucket_count() * sizeof(void*);
    // Owner lists lie on the heap, outside the chunks. The high bits of an index choose the chunk
    // and the low ones the place in it: were ChunkBits 3, index 13 would be place 5 of chunk 1.
    for (uint32_t index = 0; index < count_; ++index)
        bytes += chunks_[index >> ChunkBits][index & ((1u << ChunkBits) - 1)].Owners.Values[0].capacity() *
                 sizeof(TPlayerID);
    for (const auto& [owner, tiles] : OwnerTiles)
        bytes += sizeof(owner) + sizeof(tiles) + kNode + tiles.capacity() * sizeof(TTileID);
    return bytes;
}

// Finds the tile's entry or makes one. A slot holds the entry's index plus one, so 0 means no
// entry: the first tile added gets slot 1 and lies at index 0. Large IDs go to a hash map, so that
// one of them does not stretch the vector.
TGameEngine::TSearchMemo::TTile& TGameEngine::TSearchMemo::Add(TTileID tileID) {
    uint32_t* slot = nullptr;
    if (tileID < DirectTiles) {
        if (slots_.size() <= tileID) slots_.resize(size_t(tileID) + 1, 0);
        slot = &slots_[tileID];
    } else {
        slot = &farSlots_[tileID];
    }
    if (*slot == 0) {
        // A chunk is made when the ones there are full; after Clear() the old ones are filled
        // again. Each chunk is an array of its own, so references to tiles stay good as chunks_
        // grows, which Memoized() needs.
        if ((count_ >> ChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique<TTile[]>(size_t(1) << ChunkBits));
        *slot = ++count_;
        tiles_.push_back(tileID);
        TTile& added = Stored(*slot - 1);
        added.Search = search_;
        return added;
    }
    return Stored(*slot - 1);
}

// Walks the entries in use rather than the whole of slots_, and keeps the chunks for reuse. A far
// tile has no place in slots_, hence the size test.
void TGameEngine::TSearchMemo::Clear() {
    for (uint32_t index = 0; index < count_; ++index) {
        Stored(index).Forget();
        if (tiles_[index] < slots_.size()) slots_[tiles_[index]] = 0;
    }
    tiles_.clear();
    farSlots_.clear();
    count_ = 0;
}

void TGameEngine::TSearchMemo::Begin(TGameMap* map, const TGameTrack& track) {
    Map = map;
    const uint64_t revision = map != nullptr ? map->GetTileRevision() : 0;
    // The tile entries stand while both the map and its tile revision are the same as last time. A
    // change of track alone drops less: OwnerTiles and what ForgetTrack() clears in each entry.
    if (map != tilesMap_ || revision != tilesRevision_) {
        Clear();
        tilesMap_ = map;
        tilesRevision_ = revision;
    }
    if (track.GetRevision() == trackRevision_) return;
    trackRevision_ = track.GetRevision();
    OwnerTiles.clear();
    for (uint32_t index = 0; index < count_; ++index)
        Stored(index).ForgetTrack();
}

// The builder and the costs by terrain set and class end with the search. The tile entries stay
// under a new search number, and tilesMap_ stays for Begin() to compare.
void TGameEngine::TSearchMemo::End() {
    // After four billion searches the numbers come round again: then no tile may keep a table.
    if (++search_ == 0) {
        Clear();
        search_ = 1;
        tilesMap_ = nullptr;
        trackRevision_ = 0;
    }
    TerrainSetCosts.clear();
    ClassCosts = {};
    Map = nullptr;
    builderKnown_ = false;
    builder_ = TPlayer();
}

// The first builder asked about becomes the search's builder until End(). A different one gets
// false, and MemoizedForSegment() then computes without the memo.
bool TGameEngine::TSearchMemo::IsBuilder(const TPlayer& builder) {
    if (!builderKnown_) {
        builderKnown_ = true;
        builder_ = builder;
    }
    return builder.A == builder_.A && builder.B == builder_.B && builder.Mask == builder_.Mask;
}

// Gives the value kept for this tile and index, or computes and keeps it. Known has one bit for an
// index, so index 5 is bit 32, and N must not pass 16. Without a memo, or with an index out of
// range, it just computes.
template <class V, size_t N, class F>
V TGameEngine::Memoized(TTileID tileID, size_t index, TSearchMemo::TSlots<V, N> TSearchMemo::TTile::*table,
                        F compute) {
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr || index >= N) return compute();
    const auto bit = static_cast<uint16_t>(1u << index);
    // compute() may add other tiles to the memo; this one stays where it is.
    TSearchMemo::TSlots<V, N>& slots = memo->At(tileID).*table;
    if (slots.Known & bit) return slots.Values[index];
    // Computed before the bit is set: if compute() throws, the value is not marked as known.
    V value = compute();
    slots.Known |= bit;
    slots.Values[index] = value;
    return value;
}

// Neither builder nor level is part of the table's key, so both are checked first; on a mismatch
// the cost is computed and not kept.
template <class F>
double TGameEngine::MemoizedForSegment(TSearchMemo::TSlots<double, 13> TSearchMemo::TTile::*table,
                                       const TPlayer& builder, const TTrackSegment& segment, F compute) {
    const auto index = static_cast<size_t>(segment.Direction);
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr || index >= TrackDirectionNames.size() || !memo->IsBuilder(builder)) return compute();
    const TSearchMemo::TSlots<TTrackLevel, 13>& levels = memo->At(segment.TileID).Levels;
    // SearchSegment() puts the level there. Until it has run for this tile and direction, the cost
    // is computed afresh.
    if (!(levels.Known & (1u << index)) || levels.Values[index] != segment.Level) return compute();
    return Memoized(segment.TileID, index, table, compute);
}

bool TGameEngine::SearchHasTile(TGameMap& map, TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::HasTile, [&] { return map.HasTile(tileID); });
}

TTerrainTypes TGameEngine::SearchSideTerrain(TGameMap& map, TTileID tileID, TMapDirection side) {
    return Memoized(tileID, static_cast<size_t>(side), &TSearchMemo::TTile::Sides,
                    [&] { return map.GetSideTerrain(tileID, side); });
}

TTileID TGameEngine::SearchNeighbourTile(TTileID tileID, TMapDirection side) {
    return Memoized(tileID, static_cast<size_t>(side), &TSearchMemo::TTile::Neighbours,
                    [&] { return GetNeighbourTile(tileID, side); });
}

// Keeps just the level, as the tile and direction are the key. This also opens the tables of
// MemoizedForSegment() to the segment.
TTrackSegment TGameEngine::SearchSegment(TTileID tileID, TTrackDirection direction) {
    return TTrackSegment(tileID, direction,
                         Memoized(tileID, static_cast<size_t>(direction), &TSearchMemo::TTile::Levels,
                                  [&] { return MakeSegment(tileID, direction).Level; }));
}

double TGameEngine::SearchTerrainCost(TGameMap& map, const TTrackSegment& segment) {
    return Memoized(segment.TileID, static_cast<size_t>(segment.Direction), &TSearchMemo::TTile::Costs,
                    [&] { return TerrainCostOf(map, segment); });
}

double TGameEngine::SearchInterconnectionCosts(const TPlayer& builder, const TTrackSegment& segment) {
    return MemoizedForSegment(&TSearchMemo::TTile::Interconnections, builder, segment,
                              [&] { return GetInterconnectionCosts(builder, segment); });
}

// Takes the lock itself, which SearchSegmentOperatingCost() does not.
double TGameEngine::GetSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(Lock());
    return SearchSegmentOperatingCost(owner, segment);
}

bool TGameEngine::SearchTileHasBuiltTrack(TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Built,
                    [&] { return Track().FindTrackAtTile(tileID, TTrackStates{tsBuilt}) != 0; });
}

// Works as Memoized() does, but with one table for the whole memo instead of one for a tile; End()
// empties it.
double TGameEngine::SearchOperatingCost(TOperatingCostType type) {
    const auto index = static_cast<size_t>(type);
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr || index >= OperatingCostTypeNames.size()) return GetOperatingCost(type);
    TSearchMemo::TSlots<double, OperatingCostTypeNames.size()>& classes = memo->ClassCosts;
    const auto bit = static_cast<uint16_t>(1u << index);
    if (!(classes.Known & bit)) {
        classes.Values[index] = GetOperatingCost(type);
        classes.Known |= bit;
    }
    return classes.Values[index];
}

double TGameEngine::SearchSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment) {
    return MemoizedForSegment(&TSearchMemo::TTile::OperatingCosts, owner, segment, [&] {
        // No track on the segment: the class of no track.
        if (segment.IsValid() && !SearchTileHasBuiltTrack(segment.TileID)) return SearchOperatingCost(ocNone);
        return SearchOperatingCost(GetSegmentOperatingCostType(owner, segment));
    });
}

double TGameEngine::SearchStepOperatingCost(const TPlayer& owner, const TTrackSegment& from,
                                            const TTrackSegment& to) {
    // With a memo, StepOperatingCost() gets its segment and class costs through callbacks that
    // read the memo.
    if (CurrentMemo() == nullptr) return GetStepOperatingCost(owner, from, to);
    return StepOperatingCost(
        from, to, [&](const TTrackSegment& segment) { return SearchSegmentOperatingCost(owner, segment); },
        [&](TOperatingCostType type) { return SearchOperatingCost(type); });
}

// An empty list is kept like another result, so a tile without built track is not looked up again.
std::vector<TPlayerID> TGameEngine::SearchTrackOwnerIDs(TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Owners, [&] {
        if (!SearchTileHasBuiltTrack(tileID)) return std::vector<TPlayerID>();
        return GetTrackOwnerIDsAtTile(tileID).TakeRest();
    });
}

// The tile alone is the key, so the helper must give the same position for a tile as long as the
// value is kept.
TPointF TGameEngine::SearchTilePosition(const TRouteHelper& helper, TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Position, [&] { return helper.TilePosition(tileID); });
}

} // namespace tolvane
