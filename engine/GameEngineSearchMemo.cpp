// The memo of one building search: what its callbacks read again and again, kept while it runs.

#include "engine/GameEngine.h"

namespace tolvane {

namespace {

using TGuard = TLockGuard;

} // namespace

std::unique_ptr<TGameEngine::TSearchMemo> TGameEngine::TakeMemo() {
    std::lock_guard lock(memosLock_);
    if (keptMemos_.empty()) return std::make_unique<TSearchMemo>();
    std::unique_ptr<TSearchMemo> memo = std::move(keptMemos_.back());
    keptMemos_.pop_back();
    return memo;
}

void TGameEngine::KeepMemo(std::unique_ptr<TSearchMemo> memo) {
    std::lock_guard lock(memosLock_);
    keptMemos_.push_back(std::move(memo));
}

TGameEngine::TSearchMemo::TTile& TGameEngine::TSearchMemo::Add(TTileID tileID) {
    uint32_t* slot = nullptr;
    if (tileID < DirectTiles) {
        if (slots_.size() <= tileID) slots_.resize(size_t(tileID) + 1, 0);
        slot = &slots_[tileID];
    } else {
        slot = &farSlots_[tileID];
    }
    if (*slot == 0) {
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

bool TGameEngine::TSearchMemo::IsBuilder(const TPlayer& builder) {
    if (!builderKnown_) {
        builderKnown_ = true;
        builder_ = builder;
    }
    return builder.A == builder_.A && builder.B == builder_.B && builder.Mask == builder_.Mask;
}

template <class V, size_t N, class F>
V TGameEngine::Memoized(TTileID tileID, size_t index, TSearchMemo::TSlots<V, N> TSearchMemo::TTile::*table,
                        F compute) {
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr || index >= N) return compute();
    const auto bit = static_cast<uint16_t>(1u << index);
    // compute() may add other tiles to the memo; this one stays where it is.
    TSearchMemo::TSlots<V, N>& slots = memo->At(tileID).*table;
    if (slots.Known & bit) return slots.Values[index];
    V value = compute();
    slots.Known |= bit;
    slots.Values[index] = value;
    return value;
}

template <class F>
double TGameEngine::MemoizedForSegment(TSearchMemo::TSlots<double, 13> TSearchMemo::TTile::*table,
                                       const TPlayer& builder, const TTrackSegment& segment, F compute) {
    const auto index = static_cast<size_t>(segment.Direction);
    TSearchMemo* memo = CurrentMemo();
    if (memo == nullptr || index >= TrackDirectionNames.size() || !memo->IsBuilder(builder)) return compute();
    const TSearchMemo::TSlots<TTrackLevel, 13>& levels = memo->At(segment.TileID).Levels;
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

double TGameEngine::GetSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(Lock());
    return SearchSegmentOperatingCost(owner, segment);
}

bool TGameEngine::SearchTileHasBuiltTrack(TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Built,
                    [&] { return Track().FindTrackAtTile(tileID, TTrackStates{tsBuilt}) != 0; });
}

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
    if (CurrentMemo() == nullptr) return GetStepOperatingCost(owner, from, to);
    return StepOperatingCost(
        from, to, [&](const TTrackSegment& segment) { return SearchSegmentOperatingCost(owner, segment); },
        [&](TOperatingCostType type) { return SearchOperatingCost(type); });
}

std::vector<TPlayerID> TGameEngine::SearchTrackOwnerIDs(TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Owners, [&] {
        if (!SearchTileHasBuiltTrack(tileID)) return std::vector<TPlayerID>();
        return GetTrackOwnerIDsAtTile(tileID).TakeRest();
    });
}

TPointF TGameEngine::SearchTilePosition(const TRouteHelper& helper, TTileID tileID) {
    return Memoized(tileID, 0, &TSearchMemo::TTile::Position, [&] { return helper.TilePosition(tileID); });
}

} // namespace tolvane
