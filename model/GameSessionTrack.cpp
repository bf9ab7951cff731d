// The session's questions about built and planned track: segments, tiles and owners, heights, the first
// owner on a tile, operating costs of a train's steps and the segments that join a given one.

#include "model/GameSession.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using Guard = std::lock_guard<TSessionLock>;

// These four sets are the state filters handed to the track lookups. Every list and owner query
// below passes Built(), so planned track never shows up in those lists.
TTrackStates Built() {
    return {tsBuilt};
}
TTrackStates Pending() {
    return {tsPending};
}
TTrackStates PendingOrBuilt() {
    return {tsPending, tsBuilt};
}
// Takes in tsNone as well, so the two state setters also accept an entry that was cleared earlier.
TTrackStates AnyState() {
    return {tsNone, tsPending, tsBuilt};
}

// Any total order on the whole record does; it only has to put equal records next to each other.
bool SegmentLess(const TTrackSegment& a, const TTrackSegment& b) {
    // The tile is compared first, so the list from GetTrackSegments comes out grouped by tile.
    return std::tie(a.TileID, a.Direction, a.Level) < std::tie(b.TileID, b.Direction, b.Level);
}
bool OwnerLess(const TPlayer& a, const TPlayer& b) {
    return std::tie(a.A, a.B, a.Mask) < std::tie(b.A, b.B, b.Mask);
}

// std::unique drops only neighbours that are equal, so the sort has to come first: 7, 3, 7 becomes
// 3, 7, 7 and then 3, 7. Equality is judged by == and not by less, so an order passed in here must
// put records that are == next to each other.
template <class T, class Less>
void SortUnique(std::vector<T>& items, Less less) {
    std::sort(items.begin(), items.end(), less);
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Gives one segment per id in the order of the ids, with no sorting and no removal of repeats, so
// the length of the result equals the number of tracks.
std::vector<TTrackSegment> SegmentsOf(const TGameTrack& track, TIterator<uint32_t> ids) {
    std::vector<TTrackSegment> segments;
    for (uint32_t id : ids)
        segments.push_back(track.GetTrackSegment(id));
    return segments;
}

// Each player of the tracks' owners once, in the order first met; track without owner is left out.
TIterator<TPlayerID> OwnerIDsOf(const TGameTrack& track, TIterator<uint32_t> ids) {
    // Tracks owned by (2, 2), (1, 2) and nobody give 2, 1. Jointly owned track adds both of its
    // players, which is why callers that look for exactly one id can tell sole ownership from
    // shared.
    std::vector<TPlayerID> result;
    const auto add = [&result](TPlayerID id) {
        if (std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
    };
    for (uint32_t id : ids) {
        const TPlayer owner = track.GetTrackOwner(id);
        if (owner.Count() == 0) continue;
        add(owner.A);
        if (owner.B != owner.A) add(owner.B);
    }
    return TIterator<TPlayerID>(std::move(result));
}

// Unlike OwnerIDsOf this keeps a joint owner as one record instead of splitting it into players,
// and the result is in OwnerLess order rather than in the order of the tracks.
TIterator<TPlayer> OwnersOf(const TGameTrack& track, TIterator<uint32_t> ids) {
    std::vector<TPlayer> owners;
    for (uint32_t id : ids) {
        const TPlayer owner = track.GetTrackOwner(id);
        if (owner.Count() != 0) owners.push_back(owner);
    }
    SortUnique(owners, OwnerLess);
    return TIterator<TPlayer>(std::move(owners));
}

// Whether one of the tracks is in exactly the state asked for with the height asked for.
template <class HeightOf>
bool HasHeight(const TGameTrack& track, TIterator<uint32_t> ids, TTrackState state, TTrackHeight height,
               HeightOf heightOf) {
    // The height is read only from tracks that pass the state test. An empty list of ids answers
    // false.
    for (uint32_t id : ids)
        if (track.GetTrackState(id) == state && heightOf(track.GetTrackSegment(id)) == height) return true;
    return false;
}

// Inner and Outer exist to be passed to HasHeight as heightOf, so that one loop serves both
// heights.
TTrackHeight Inner(const TTrackSegment& segment) {
    return segment.InnerHeight();
}
TTrackHeight Outer(const TTrackSegment& segment) {
    return segment.OuterHeight();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Segment and tile lists

TIterator<TTrackSegment> TGameSession::GetOwnerTrackSegments(const TPlayer& owner) {
    Guard guard(lock_);
    // The list is collected in full while the lock is held, not read from the track as the caller
    // steps through it. Repeats stay in, and GetRankedPlayerID counts these items to separate
    // players with equal credit, so removing any here would change the ranking.
    return TIterator<TTrackSegment>(SegmentsOf(*track_, track_->GetOwnedTracks(owner, Built())));
}

TIterator<TTrackSegment> TGameSession::GetOwnerTrackSegmentsAtTile(const TPlayer& owner, TTileID tileID) {
    Guard guard(lock_);
    return TIterator<TTrackSegment>(
        SegmentsOf(*track_, track_->GetOwnedTracksAtTile(tileID, owner, Built())));
}

TIterator<TTrackSegment> TGameSession::GetOwnerTrackSegmentsAtTileSide(const TPlayer& owner, TTileID tileID,
                                                                       TTrackDirection direction) {
    Guard guard(lock_);
    return TIterator<TTrackSegment>(
        SegmentsOf(*track_, track_->GetOwnedTracksInDirection(tileID, direction, owner, Built())));
}

// An owner may have several tracks on one tile, so the tile ids are sorted and made unique; each
// tile comes once, in ascending order.
TIterator<TTileID> TGameSession::GetOwnerTiles(const TPlayer& owner) {
    Guard guard(lock_);
    std::vector<TTileID> tiles;
    for (uint32_t id : track_->GetOwnedTracks(owner, Built()))
        tiles.push_back(track_->GetTrackSegment(id).TileID);
    SortUnique(tiles, std::less<TTileID>());
    return TIterator<TTileID>(std::move(tiles));
}

TIterator<TTrackSegment> TGameSession::GetAllTrackSegments() {
    // The method called next takes the same lock again, as many methods here do, so TSessionLock
    // must let the thread that holds it lock it once more.
    Guard guard(lock_);
    return GetTrackSegments(true);
}

// Works track by track, so a segment on which two owners have built is met twice; the final
// SortUnique reports it once. With includeUnowned false, track whose owner counts no players is
// skipped.
TIterator<TTrackSegment> TGameSession::GetTrackSegments(bool includeUnowned) {
    Guard guard(lock_);
    std::vector<TTrackSegment> segments;
    for (uint32_t id : track_->GetTracks(Built()))
        if (includeUnowned || track_->GetTrackOwner(id).Count() != 0)
            segments.push_back(track_->GetTrackSegment(id));
    SortUnique(segments, SegmentLess);
    return TIterator<TTrackSegment>(std::move(segments));
}

TIterator<TTrackSegment> TGameSession::GetAllTrackSegmentsAtTile(TTileID tileID) {
    Guard guard(lock_);
    return GetTrackSegmentsAtTile(tileID, true);
}

// Unlike GetTrackSegments this neither sorts nor removes repeats: if two tracks lie on the same
// segment, it is listed twice. GetFollowingSegments and GetPrecedingSegments build on this list
// and pass such repeats on.
TIterator<TTrackSegment> TGameSession::GetTrackSegmentsAtTile(TTileID tileID, bool includeUnowned) {
    Guard guard(lock_);
    std::vector<TTrackSegment> segments;
    for (uint32_t id : track_->GetTracksAtTile(tileID, Built()))
        if (includeUnowned || track_->GetTrackOwner(id).Count() != 0)
            segments.push_back(track_->GetTrackSegment(id));
    return TIterator<TTrackSegment>(std::move(segments));
}

// Applies the same owner test as GetTrackSegments but keeps only the tile, so a tile with one
// owned and one unowned track is listed either way.
TIterator<TTileID> TGameSession::GetTrackTiles(bool includeUnowned) {
    Guard guard(lock_);
    std::vector<TTileID> tiles;
    for (uint32_t id : track_->GetTracks(Built()))
        if (includeUnowned || track_->GetTrackOwner(id).Count() != 0)
            tiles.push_back(track_->GetTrackSegment(id).TileID);
    SortUnique(tiles, std::less<TTileID>());
    return TIterator<TTileID>(std::move(tiles));
}

// ---------------------------------------------------------------------------------------------------
// Owners of track

TIterator<TPlayerID> TGameSession::GetTrackOwnerIDsAtSegment(const TTrackSegment& segment) {
    Guard guard(lock_);
    return OwnerIDsOf(*track_, track_->GetTracksAtSegment(segment, Built()));
}

// CountStepsOnSoleTrackOf and SetStepsOnTrackOf take a single id from here as the sign of a sole
// owner. They rely on each player being listed once, and on joint track yielding both players.
TIterator<TPlayerID> TGameSession::GetTrackOwnerIDsAtTileSide(TTileID tileID, TTrackDirection direction) {
    Guard guard(lock_);
    return OwnerIDsOf(*track_, track_->GetTracksInDirection(tileID, direction, Built()));
}

TIterator<TPlayerID> TGameSession::GetTrackOwnerIDsAtTile(TTileID tileID) {
    Guard guard(lock_);
    return OwnerIDsOf(*track_, track_->GetTracksAtTile(tileID, Built()));
}

TIterator<TPlayer> TGameSession::GetTrackOwnersAtSegment(const TTrackSegment& segment) {
    Guard guard(lock_);
    return OwnersOf(*track_, track_->GetTracksAtSegment(segment, Built()));
}

TIterator<TPlayer> TGameSession::GetTrackOwnersAtTileSide(TTileID tileID, TTrackDirection direction) {
    Guard guard(lock_);
    return OwnersOf(*track_, track_->GetTracksInDirection(tileID, direction, Built()));
}

TIterator<TPlayer> TGameSession::GetTrackOwnersAtTile(TTileID tileID) {
    Guard guard(lock_);
    return OwnersOf(*track_, track_->GetTracksAtTile(tileID, Built()));
}

// The track with the lowest chronology wins, and best being 0 means that none has been picked yet.
// With chronologies 5, 3, 8 the 5 is taken first, 3 replaces it and 8 is passed over. Unowned
// track takes part too, and a tile without built track returns a default TPlayer.
TPlayer TGameSession::GetFirstTrackOwnerAtTile(TTileID tileID) {
    Guard guard(lock_);
    TPlayer owner;
    uint32_t best = 0;
    for (uint32_t id : track_->GetTracksAtTile(tileID, Built())) {
        const uint32_t chronology = track_->GetChronology(id);
        if (best == 0 || chronology < best) {
            owner = track_->GetTrackOwner(id);
            best = chronology;
        }
    }
    return owner;
}

// ---------------------------------------------------------------------------------------------------
// Tests and setters

bool TGameSession::IsTileBuiltBy(const TPlayer& owner, TTileID tileID) {
    Guard guard(lock_);
    // The id is not tested for 0, the value other lookups here treat as not found, so the answer
    // for a tile without such track rests on GetTrackState not reporting tsBuilt for id 0.
    return track_->GetTrackState(track_->FindOwnedTrackAtTile(tileID, owner, Built())) == tsBuilt;
}

bool TGameSession::IsTileSideBuiltBy(const TPlayer& owner, TTileID tileID, TTrackDirection direction) {
    Guard guard(lock_);
    return track_->GetTrackState(track_->FindOwnedTrackInDirection(tileID, direction, owner, Built())) ==
           tsBuilt;
}

bool TGameSession::IsTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment) {
    Guard guard(lock_);
    // The Built() filter has already settled the state, so any id other than 0 is enough for a
    // yes.
    return track_->FindOwnedTrackAtSegment(segment, owner, Built()) != 0;
}

void TGameSession::SetTrackSegmentBuilt(const TPlayer& owner, const TTrackSegment& segment, bool value) {
    Guard guard(lock_);
    // False sets tsNone whatever the state was before, so it clears a plan as well as built track.
    // SetTrackSegmentPending is narrower and spares built track.
    track_->SetTrackState(track_->FindOrAddTrack(segment, owner, AnyState()), value ? tsBuilt : tsNone);
}

bool TGameSession::IsTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment) {
    Guard guard(lock_);
    return track_->FindOwnedTrackAtSegment(segment, owner, Pending()) != 0;
}

void TGameSession::SetTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment, bool value) {
    Guard guard(lock_);
    // The lookup must accept built track too. Only then can the clearing branch below see tsBuilt
    // on the entry and leave it alone.
    const uint32_t id = track_->FindOrAddTrack(segment, owner, AnyState());
    if (value)
        track_->SetTrackState(id, tsPending);
    else if (track_->GetTrackState(id) != tsBuilt) // clearing a plan never removes built track
        track_->SetTrackState(id, tsNone);
}

// The state is named twice in this and the seven methods after it, once to filter the lookup and
// once for the test in HasHeight. Both must agree, because with Built() and tsPending together no
// track could pass.
bool TGameSession::HasBuiltInnerHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                 TTrackDirection direction, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksInDirection(tileID, direction, owner, Built()), tsBuilt,
                     height, Inner);
}

// The variants without a direction look at the owner's tracks on the whole tile, so a match on any
// side will do.
bool TGameSession::HasBuiltInnerHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksAtTile(tileID, owner, Built()), tsBuilt, height, Inner);
}

bool TGameSession::HasBuiltOuterHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                 TTrackDirection direction, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksInDirection(tileID, direction, owner, Built()), tsBuilt,
                     height, Outer);
}

bool TGameSession::HasBuiltOuterHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksAtTile(tileID, owner, Built()), tsBuilt, height, Outer);
}

// The pending variants see planned track only. A height that is already built answers false here,
// so a caller that cares about both has to ask both families.
bool TGameSession::HasPendingInnerHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                   TTrackDirection direction, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksInDirection(tileID, direction, owner, Pending()),
                     tsPending, height, Inner);
}

bool TGameSession::HasPendingInnerHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksAtTile(tileID, owner, Pending()), tsPending, height,
                     Inner);
}

bool TGameSession::HasPendingOuterHeightAtTileSide(const TPlayer& owner, TTileID tileID,
                                                   TTrackDirection direction, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksInDirection(tileID, direction, owner, Pending()),
                     tsPending, height, Outer);
}

bool TGameSession::HasPendingOuterHeightAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    Guard guard(lock_);
    return HasHeight(*track_, track_->GetOwnedTracksAtTile(tileID, owner, Pending()), tsPending, height,
                     Outer);
}

TTrackLevel TGameSession::GetOwnerTrackLevel(const TPlayer& owner, TTileID tileID,
                                             TTrackDirection direction) {
    Guard guard(lock_);
    // Planned track counts as well as built, so the level is known before anything is built. With
    // neither, the answer is tlNone.
    const uint32_t id = track_->FindOwnedTrackInDirection(tileID, direction, owner, PendingOrBuilt());
    return id == 0 ? tlNone : track_->GetTrackSegment(id).Level;
}

bool TGameSession::IsOwnerTrackLevelValid(const TPlayer& owner, TTileID tileID, TTrackDirection direction) {
    Guard guard(lock_);
    // Without a map there is no side terrain to judge the level by.
    if (map_ == nullptr) return false;
    // This level may come from track that is only planned, so a plan can be judged before it is
    // built.
    const TTrackLevel level = GetOwnerTrackLevel(owner, tileID, direction);
    const TTerrainTypes side = map_->GetSideTerrain(tileID, ToMapDirection(direction));
    // Hill is tested before water, so a side that has both is judged as hill alone. A level whose
    // end height is -1 passes on a water side but fails on a hill side, and a side with neither
    // terrain fails whatever the level.
    if (side.Contains(ttHill)) return EndHeight(level) == 0;
    if (side.Contains(ttWater)) return EndHeight(level) == -1;
    return false;
}

bool TGameSession::IsTileConnected(TTileID tileID) {
    Guard guard(lock_);
    // One built track with an owner settles it; unowned track alone does not connect a tile. This
    // is the same test by which GetTrackTiles(false) selects its tiles.
    for (uint32_t id : track_->GetTracksAtTile(tileID, Built()))
        if (track_->GetTrackOwner(id).Count() != 0) return true;
    return false;
}

bool TGameSession::HasPlayerTrackAtTile(TTileID tileID, TPlayerID playerID) {
    Guard guard(lock_);
    // The iterator is fresh, so its first MoveNext tells whether there is any segment at all,
    // without counting them.
    return GetOwnerTrackSegmentsAtTile(TPlayer::CreateAny(playerID), tileID).MoveNext();
}

uint32_t TGameSession::GetEarliestTurnAtTile(TTileID tileID) {
    Guard guard(lock_);
    // Zero stands for no turn, both in the running minimum and in what each player reports, so it
    // must not win as the smallest value. Turns 0, 4, 2 give 2, and if every player reports 0 the
    // result is 0.
    uint32_t earliest = 0;
    for (TPlayerID playerID : GetPlayerIDs()) {
        const uint32_t turn = GetTileTrackTurn(TPlayer::CreateAny(playerID), tileID);
        if (turn != 0 && (earliest == 0 || turn < earliest)) earliest = turn;
    }
    return earliest;
}

// ---------------------------------------------------------------------------------------------------
// Step costs

TOperatingCostType TGameSession::GetSegmentOperatingCostType(const TPlayer& owner,
                                                             const TTrackSegment& segment) {
    Guard guard(lock_);
    if (!segment.IsValid()) return ocInvalid;
    // The owner's own track is asked first, so its cost type holds even where another owner's
    // track on the same segment has a different one.
    const uint32_t id = track_->FindOwnedTrackAtSegment(segment, owner, Built());
    if (id != 0) return track_->GetTrackOperatingCost(id);
    // Another owner's built track on the segment carries the train as well.
    return track_->GetTrackOperatingCost(track_->FindTrackAtSegment(segment, Built()));
}

void TGameSession::SetSegmentOperatingCostType(const TPlayer& owner, const TTrackSegment& segment,
                                               TOperatingCostType type) {
    Guard guard(lock_);
    // An entry in state tsNone is not accepted here, unlike in the state setters, which pass
    // AnyState().
    track_->SetTrackOperatingCost(track_->FindOrAddTrack(segment, owner, PendingOrBuilt()), type);
}

double TGameSession::GetSegmentOperatingCost(const TPlayer& owner, const TTrackSegment& segment) {
    Guard guard(lock_);
    // Goes through the type, so the fallback to another owner's track applies to the cost as well.
    return GetOperatingCost(GetSegmentOperatingCostType(owner, segment));
}

double TGameSession::GetStepOperatingCost(const TPlayer& owner, const TTrackSegment& previous,
                                          const TTrackSegment& next) {
    Guard guard(lock_);
    // How the two segments combine into one cost is left to StepOperatingCost. The session only
    // supplies the lookups: the cost of a segment as seen by this owner, and the cost of a type.
    return StepOperatingCost(
        previous, next, [&](const TTrackSegment& segment) { return GetSegmentOperatingCost(owner, segment); },
        [&](TOperatingCostType type) { return GetOperatingCost(type); });
}

// ---------------------------------------------------------------------------------------------------
// Preceding and following segments

TIterator<TTrackSegment> TGameSession::GetFollowingSegments(const TTrackSegment& segment) {
    Guard guard(lock_);
    std::vector<TTrackSegment> result;
    // Without a direction the segment names just a tile, so every outbound segment there can come
    // next, and no connection is checked.
    if (segment.Direction == tdNone) {
        for (const TTrackSegment& next : GetTrackSegmentsAtTile(segment.TileID, true))
            if (next.IsOutbound()) result.push_back(next);
        return TIterator<TTrackSegment>(std::move(result));
    }
    // An inbound segment ends on its own tile, so the way goes on there, while an outbound one
    // leads to the neighbour. An outbound segment on tile 12 that points to tile 13 is therefore
    // followed by segments listed under tile 13.
    const TTileID tileID =
        segment.IsInbound() ? segment.TileID : GetNeighbourTile(segment.TileID, segment.GetMapDirection());
    // Passing true lets unowned track continue the way too. The reversed segment is left out, as
    // it would lead straight back over the same track.
    for (const TTrackSegment& next : GetTrackSegmentsAtTile(tileID, true))
        if (!(next.Reverse() == segment) && AreSegmentsConnected(segment, next)) result.push_back(next);
    return TIterator<TTrackSegment>(std::move(result));
}

TIterator<TTrackSegment> TGameSession::GetPrecedingSegments(const TTrackSegment& segment) {
    Guard guard(lock_);
    std::vector<TTrackSegment> result;
    // Mirror of GetFollowingSegments: with no direction given, every inbound segment of the tile
    // can have led here.
    if (segment.Direction == tdNone) {
        for (const TTrackSegment& previous : GetTrackSegmentsAtTile(segment.TileID, true))
            if (previous.IsInbound()) result.push_back(previous);
        return TIterator<TTrackSegment>(std::move(result));
    }
    // The choice of tile is the other way round from GetFollowingSegments: an inbound segment was
    // entered from the neighbour, an outbound one from its own tile.
    const TTileID tileID =
        segment.IsInbound() ? GetNeighbourTile(segment.TileID, segment.GetMapDirection()) : segment.TileID;
    // AreSegmentsConnected gets the earlier segment first, so the candidate is the first argument
    // here and the second in GetFollowingSegments. Keep that order when changing either loop.
    for (const TTrackSegment& previous : GetTrackSegmentsAtTile(tileID, true))
        if (!(previous.Reverse() == segment) && AreSegmentsConnected(previous, segment))
            result.push_back(previous);
    return TIterator<TTrackSegment>(std::move(result));
}

} // namespace tolvane
