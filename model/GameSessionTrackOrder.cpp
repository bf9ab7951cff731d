// The session's track by building order and owner, the turn and rail network recorded with a track, who
// reached a tile first, and making and joining segments.

#include "model/GameSession.h"

#include <limits>
#include <optional>
#include <set>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<TSessionLock>;

// An item counts in a store query only when its state is in the set passed, so Built passes over
// pending track, and AnyState also takes items that stand at tsNone.
const TTrackStates Built{tsBuilt};
const TTrackStates Pending{tsPending};
const TTrackStates PendingOrBuilt{tsPending, tsBuilt};
const TTrackStates AnyState{tsNone, tsPending, tsBuilt};

// Stands for "no such track" among chronology numbers; it compares after every real one.
constexpr uint32_t NoChronology = std::numeric_limits<uint32_t>::max();

// The owner's item on exactly this segment in one of the states: the first built one, else the last one
// found; 0 when there is none. Unlike the store's find-or-add lookup this never adds an item.
uint32_t FindOwnedTrackAtSegment(const TGameTrack& track, const TTrackSegment& segment, const TPlayer& owner,
                                 TTrackStates states) {
    uint32_t found = 0;
    for (uint32_t id : track.GetOwnedTracksAtSegment(segment, owner, states)) {
        // The first built item ends the search. A pending one is only remembered, and a later
        // pending one replaces it.
        if (track.GetTrackState(id) == tsBuilt) return id;
        found = id;
    }
    return found;
}

// The segment of the owner's built item on the tile with the lowest (or highest) chronology; with a
// height, only items whose segment has that height at the tile centre count. Ties go to the first found.
TTrackSegment OwnerSegmentByChronology(const TGameTrack& track, const TPlayer& owner, TTileID tileID,
                                       bool latest, std::optional<TTrackHeight> innerHeight) {
    TTrackSegment result;
    // Needed beside best: when the earliest is wanted, no chronology is below the starting 0, so
    // without the flag nothing would be taken.
    bool found = false;
    uint32_t best = 0;
    for (uint32_t id : track.GetOwnedTracksAtTile(tileID, owner, Built)) {
        const TTrackSegment segment = track.GetTrackSegment(id);
        if (innerHeight && segment.InnerHeight() != *innerHeight) continue;
        const uint32_t chronology = track.GetChronology(id);
        // The strict comparisons keep the earlier find on a tie. Chronologies 5, 3 and 8 move best
        // from 5 to 3 for the earliest, and from 5 to 8 for the latest.
        if (!found || (latest ? chronology > best : chronology < best)) {
            result = segment;
            best = chronology;
            found = true;
        }
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Chronology

uint32_t TGameSession::GetSegmentChronology(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(lock_);
    // Gives 0 both for pending track, which the store keeps at chronology 0, and when nothing is
    // found: the search then yields id 0, under which no item is stored.
    return track_->GetChronology(track_->FindOwnedTrackAtSegment(segment, owner, PendingOrBuilt));
}

TTrackSegment TGameSession::GetOwnerFirstSegmentAtTile(const TPlayer& owner, TTileID tileID) {
    TGuard guard(lock_);
    return OwnerSegmentByChronology(*track_, owner, tileID, false, std::nullopt);
}

TTrackSegment TGameSession::GetOwnerLastSegmentAtTile(const TPlayer& owner, TTileID tileID) {
    TGuard guard(lock_);
    return OwnerSegmentByChronology(*track_, owner, tileID, true, std::nullopt);
}

TTrackSegment TGameSession::GetOwnerFirstInnerHeightSegmentAtTile(const TPlayer& owner, TTileID tileID,
                                                                  TTrackHeight height) {
    TGuard guard(lock_);
    return OwnerSegmentByChronology(*track_, owner, tileID, false, height);
}

TTrackSegment TGameSession::GetOwnerLastInnerHeightSegmentAtTile(const TPlayer& owner, TTileID tileID,
                                                                 TTrackHeight height) {
    TGuard guard(lock_);
    return OwnerSegmentByChronology(*track_, owner, tileID, true, height);
}

TTrackSegment TGameSession::GetLatestTrackSegment() {
    return GetTrackSegmentFromLatest(0);
}

// Counts back from the newest built track. With chronologies 4, 9 and 6, index 0 means the item
// with 9, index 1 the one with 6 and index 2 the one with 4; index 3 finds no item and gives a
// default segment.
TTrackSegment TGameSession::GetTrackSegmentFromLatest(uint32_t index) {
    TGuard guard(lock_);
    return track_->GetTrackSegment(track_->GetLatestTrack(index));
}

// Holds the lock while calling a method that takes it again, as several methods here do, so
// TSessionLock has to let the same thread lock it repeatedly.
TPlayer TGameSession::GetLatestTrackOwner() {
    TGuard guard(lock_);
    return GetTrackOwnerFromLatest(0);
}

TPlayer TGameSession::GetTrackOwnerFromLatest(uint32_t index) {
    TGuard guard(lock_);
    return track_->GetTrackOwner(track_->GetLatestTrack(index));
}

// ---------------------------------------------------------------------------------------------------
// Owners, networks, pending track and turns

TPlayer TGameSession::GetTrackOwnerAtTileSide(TPlayerID playerID, TTileID tileID, TTrackDirection direction) {
    TGuard guard(lock_);
    // The player id serves only as the search key; the result is the owner recorded on the item
    // found. Without a match it is a default TPlayer.
    const uint32_t id =
        track_->FindOwnedTrackInDirection(tileID, direction, TPlayer::CreateAny(playerID), PendingOrBuilt);
    return id != 0 ? track_->GetTrackOwner(id) : TPlayer();
}

TPlayer TGameSession::GetTrackOwnerAtSegment(TPlayerID playerID, const TTrackSegment& segment) {
    TGuard guard(lock_);
    // No test for id 0 is needed: the store answers an unknown id with a cleared TPlayer.
    return track_->GetTrackOwner(
        track_->FindOwnedTrackAtSegment(segment, TPlayer::CreateAny(playerID), PendingOrBuilt));
}

uint32_t TGameSession::GetTrackRailNetworkID(const TPlayer& owner, TTileID tileID,
                                             TTrackDirection direction) {
    TGuard guard(lock_);
    const uint32_t id = track_->FindOwnedTrackInDirection(tileID, direction, owner, PendingOrBuilt);
    return id != 0 ? track_->GetRailNetworkID(id) : 0;
}

void TGameSession::SetTrackRailNetworkID(const TPlayer& owner, TTileID tileID, TTrackDirection direction,
                                         uint32_t networkID) {
    TGuard guard(lock_);
    const uint32_t id = track_->FindOwnedTrackInDirection(tileID, direction, owner, PendingOrBuilt);
    // Without a matching track nothing is stored and no item is added. If several items match,
    // only the one picked by the store's find rule changes: the first built, else the last
    // pending.
    if (id != 0) track_->SetRailNetworkID(id, networkID);
}

TIterator<TTrackSegment> TGameSession::GetPendingTrackSegments(const TPlayer& owner) {
    TGuard guard(lock_);
    std::vector<TTrackSegment> segments;
    for (uint32_t id : track_->GetOwnedTracks(owner, Pending))
        segments.push_back(track_->GetTrackSegment(id));
    return TIterator<TTrackSegment>(std::move(segments));
}

TIterator<TTileID> TGameSession::GetPendingTrackTiles(const TPlayer& owner) {
    TGuard guard(lock_);
    // The set drops repeats and sorts: pending segments on tiles 12, 7 and 12 give the tiles 7 and
    // 12.
    std::set<TTileID> tiles;
    for (uint32_t id : track_->GetOwnedTracks(owner, Pending))
        tiles.insert(track_->GetTrackSegment(id).TileID);
    return TIterator<TTileID>(std::vector<TTileID>(tiles.begin(), tiles.end()));
}

uint32_t TGameSession::GetTrackSegmentTurn(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(lock_);
    const uint32_t id = FindOwnedTrackAtSegment(*track_, segment, owner, PendingOrBuilt);
    return id != 0 ? track_->GetTrackTurn(id) : 0;
}

void TGameSession::SetTrackSegmentTurn(const TPlayer& owner, const TTrackSegment& segment, uint32_t turn) {
    TGuard guard(lock_);
    const uint32_t id = FindOwnedTrackAtSegment(*track_, segment, owner, PendingOrBuilt);
    if (id != 0) track_->SetTrackTurn(id, turn);
}

uint32_t TGameSession::GetTileTrackTurn(const TPlayer& owner, TTileID tileID) {
    TGuard guard(lock_);
    // Here 0 means that no turn is recorded, so such items are left out of the minimum: turns 0, 5
    // and 3 give 3, and turns that are all 0 give 0.
    uint32_t earliest = 0;
    for (uint32_t id : track_->GetOwnedTracksAtTile(tileID, owner, PendingOrBuilt)) {
        const uint32_t turn = track_->GetTrackTurn(id);
        if (turn != 0 && (earliest == 0 || turn < earliest)) earliest = turn;
    }
    return earliest;
}

void TGameSession::SetTileTrackTurn(const TPlayer& owner, TTileID tileID, uint32_t turn) {
    TGuard guard(lock_);
    // The ids are listed in full before the first SetTrackTurn, so changing the items does not
    // disturb the loop. Pending and built items alike get the turn.
    for (uint32_t id : track_->GetOwnedTracksAtTile(tileID, owner, PendingOrBuilt))
        track_->SetTrackTurn(id, turn);
}

// ---------------------------------------------------------------------------------------------------
// Lookups by id and built tests

TPlayer TGameSession::GetTrackOwner(uint32_t trackID) {
    // An item in state tsNone reports no owner here, although GetTrackSegment still gives its
    // segment.
    TGuard guard(lock_);
    return track_->GetTrackOwner(trackID);
}

TTrackSegment TGameSession::GetTrackSegment(uint32_t trackID) {
    TGuard guard(lock_);
    return track_->GetTrackSegment(trackID);
}

TIterator<uint32_t> TGameSession::GetTrackIDsSince(TDateTime since) {
    TGuard guard(lock_);
    // AnyState keeps items set back to tsNone in the list, so a caller that follows changes learns
    // of those too. Unbuilt items come first, then built ones in building order.
    return track_->GetTracksModifiedSince(AnyState, since);
}

bool TGameSession::IsTileBuilt(TTileID tileID) {
    TGuard guard(lock_);
    const uint32_t id = track_->FindTrackAtTile(tileID, Built);
    return id != 0 && track_->GetTrackState(id) == tsBuilt;
}

bool TGameSession::IsSegmentBuilt(const TTrackSegment& segment) {
    TGuard guard(lock_);
    const uint32_t id = track_->FindTrackAtSegment(segment, Built);
    return id != 0 && track_->GetTrackState(id) == tsBuilt;
}

// ---------------------------------------------------------------------------------------------------
// Joined track and who came first

bool TGameSession::HasJoinedTracksAtTile(TTileID tileID) {
    TGuard guard(lock_);
    return HasJoinedTracksAtTileEx(tileID, false);
}

bool TGameSession::HasJoinedTracksAtTileEx(TTileID tileID, bool includeUnowned) {
    TGuard guard(lock_);
    struct TItem {
        TTrackSegment Segment;
        TPlayer Owner;
    };
    std::vector<TItem> items; // ascending id
    for (uint32_t id : track_->GetTracksAtTile(tileID, Built)) {
        const TPlayer owner = track_->GetTrackOwner(id);
        if (owner.Count() == 0 && !includeUnowned) continue;
        items.push_back({track_->GetTrackSegment(id), owner});
    }
    // Tries each pair once, the item listed first going in as the earlier segment. Three items
    // make the pairs 0-1, 0-2 and 1-2; a pair with matching owners is passed over before the map
    // is asked.
    for (size_t x = 0; x < items.size(); ++x)
        for (size_t y = x + 1; y < items.size(); ++y) {
            if (items[y].Owner.Matches(items[x].Owner)) continue;
            if (AreSegmentsConnected(items[x].Segment, items[y].Segment)) return true;
        }
    return false;
}

bool TGameSession::HasJoinedOwnerTrackAtTile(const TPlayer& owner, TTileID tileID) {
    TGuard guard(lock_);
    // Drained into a vector because the inner loop walks the list anew for each of the owner's
    // segments.
    const std::vector<uint32_t> all = track_->GetTracksAtTile(tileID, Built).TakeRest();
    for (uint32_t x : track_->GetOwnedTracksAtTile(tileID, owner, Built)) {
        const TTrackSegment own = track_->GetTrackSegment(x);
        for (uint32_t y : all) {
            // Unowned track contains nobody, so it counts as foreign.
            const TPlayer other = track_->GetTrackOwner(y);
            if (other.Contains(owner.A) || other.Contains(owner.B)) continue;
            if (AreSegmentsConnected(own, track_->GetTrackSegment(y))) return true;
        }
    }
    return false;
}

bool TGameSession::HasJoinedOwnerTrackAtTileEx(const TPlayer& owner, TTileID tileID, const TPlayer& other) {
    TGuard guard(lock_);
    const std::vector<uint32_t> others = track_->GetOwnedTracksAtTile(tileID, other, Built).TakeRest();
    for (uint32_t x : track_->GetOwnedTracksAtTile(tileID, owner, Built)) {
        const TTrackSegment own = track_->GetTrackSegment(x);
        for (uint32_t y : others) {
            // Only items with a higher id than the owner's own count. With own items 3 and 8 and
            // another owner's item 5, the pair 3 and 5 is tested, while 8 and 5 is skipped.
            if (y <= x) continue;
            const TPlayer otherOwner = track_->GetTrackOwner(y);
            if (otherOwner.Contains(owner.A) || otherOwner.Contains(owner.B)) continue;
            if (AreSegmentsConnected(own, track_->GetTrackSegment(y))) return true;
        }
    }
    return false;
}

bool TGameSession::IsOwnerFirstAtTile(const TPlayer& owner, TTileID tileID, TTrackHeight height) {
    TGuard guard(lock_);
    return IsOwnerFirstAtTileEx(owner, tileID, TPlayer(), height);
}

bool TGameSession::IsOwnerFirstAtTileEx(const TPlayer& owner, TTileID tileID, const TPlayer& other,
                                        TTrackHeight height) {
    TGuard guard(lock_);
    if (owner.Count() == 0) return false;
    const bool anyOther = other.Count() == 0; // then every owner's track counts, the owner's own too
    // The lowest chronology of each side's inbound and outbound segments. NoChronology left
    // standing means there is none, and it is never below a real number. For one given other: own
    // in 3, other in 5 and other out 4 gives true, as 3 is below both. Own in 9, other in 4 and
    // own out 2 gives true as well, since 2 is below 4; without the own outbound segment it is
    // false.
    uint32_t ownIn = NoChronology;
    uint32_t ownOut = NoChronology;
    uint32_t otherIn = NoChronology;
    uint32_t otherOut = NoChronology;
    const auto lower = [](uint32_t& minimum, uint32_t value) {
        if (value < minimum) minimum = value;
    };
    for (uint32_t id : track_->GetTracksAtTile(tileID, Built)) {
        const TPlayer itemOwner = track_->GetTrackOwner(id);
        if (itemOwner.Count() == 0) continue;
        const TTrackSegment segment = track_->GetTrackSegment(id);
        if (segment.InnerHeight() != height) continue;
        const uint32_t chronology = track_->GetChronology(id);
        if (itemOwner.Matches(owner)) {
            if (segment.IsInbound()) lower(ownIn, chronology);
            if (segment.IsOutbound()) lower(ownOut, chronology);
        }
        if (anyOther || itemOwner.Matches(other)) {
            if (segment.IsInbound()) lower(otherIn, chronology);
            if (segment.IsOutbound()) lower(otherOut, chronology);
        }
    }
    // Neither came in, or the owner's first inbound track is the one that counts for the other too.
    if (ownIn == otherIn) return false;
    // The owner came in first: it stays first unless the other left the tile before that.
    if (ownIn < otherIn) return ownIn < otherOut;
    // The other came in first: the owner is first only if it had already left the tile by then.
    return ownOut < otherIn;
}

// ---------------------------------------------------------------------------------------------------
// Segments

TTrackSegment TGameSession::CompleteSegment(const TTrackSegment& segment) {
    TGuard guard(lock_);
    TTrackSegment completed = segment;
    // Only the level is filled in from the map; without a map the level passed in stays.
    if (map_ != nullptr) completed.Level = map_->GetTrackLevel(segment.TileID, segment.Direction);
    return completed;
}

TTrackSegment TGameSession::MakeSegment(TTileID tileID, TTrackDirection direction) {
    TGuard guard(lock_);
    return CompleteSegment(TTrackSegment(tileID, direction, tlNone));
}

bool TGameSession::AreSegmentsConnected(const TTrackSegment& earlier, const TTrackSegment& later) {
    TGuard guard(lock_);
    // Without a map no two segments are connected, so the joined-track tests above all answer
    // false.
    return map_ != nullptr && map_->AreSegmentsConnected(earlier, later);
}

} // namespace tolvane
