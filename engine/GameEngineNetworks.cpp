// Leaps and leapfrogs over other players' track, where a build may start, dead ends, the numbering of an
// owner's rail networks and planned (pending) track.

#include "engine/GameEngine.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

TIterator<TTileIDPair> Pairs(std::vector<TTileIDPair> pairs) {
    return TIterator<TTileIDPair>(std::move(pairs));
}

struct TSegmentHash {
    size_t operator()(const TTrackSegment& segment) const {
        return std::hash<uint64_t>()((uint64_t{segment.TileID} << 16) ^ (uint64_t(segment.Direction) << 8) ^
                                     uint64_t(segment.Level));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Leaps and leapfrogs

std::vector<TGameEngine::TLeapfrogGap> TGameEngine::FindLeapfrogGaps(const TPlayer& owner,
                                                                     TLeapfrogRun& run) {
    TGuard guard(Lock());
    // Ordered, so that the gaps come out the same on every call.
    std::map<uint32_t, std::set<TTileID>> networks;
    std::map<TTileID, bool> junctions;
    for (uint32_t id : Track().GetOwnedTracks(owner, TTrackStates{tsBuilt})) {
        const TTileID tile = Track().GetTrackSegment(id).TileID;
        const auto [known, added] = junctions.try_emplace(tile, false);
        if (added) known->second = HasJoinedOwnerTrackAtTile(owner, tile);
        if (known->second) networks[Track().GetRailNetworkID(id)].insert(tile);
    }
    // Searching both routes for every pair of junctions would go over all built track once per pair and
    // player. One flood per junction answers the route test (whose search ignores who owns the track) and
    // bounds the length of every route from it; the route itself is searched only where it could be
    // shorter than the best join so far, or where it may not exist.
    //
    // Per player (few of them): the steps it can pay for and the floods from junctions over them.
    struct TPricing {
        TPricedSteps Steps;
        std::map<TTileID, std::unordered_set<TTileID>> Reached;
    };
    std::map<std::tuple<TPlayerID, TPlayerID, TPlayerMask>, TPricing> pricing;
    const auto hopsFrom = [&](TTileID from) -> const std::unordered_map<TTileID, uint32_t>& {
        return TrackHopsFrom(run, from).Tiles;
    };
    const auto joined = [&](const TPlayer& player, TTileID from, TTileID to) {
        if (from == to) return HasOwnerRoute(player, from, to);
        if (!IsTileBuilt(from) || !IsTileBuilt(to) || !IsTileBuiltBy(player, from)) return false;
        return hopsFrom(from).contains(to);
    };
    // A route at finite cost exists, and it has at least this many crossings: it cannot beat best.
    const auto cannotBeat = [&](const TPlayer& player, TTileID from, TTileID to, uint32_t best) {
        if (best == 0 || from == to || hopsFrom(from).at(to) / 2 < best) return false;
        auto [forPlayer, newPlayer] = pricing.try_emplace(std::make_tuple(player.A, player.B, player.Mask));
        TPricing& p = forPlayer->second;
        if (newPlayer) {
            p.Steps.Helper = OwnerRouteHelper(player);
            p.Steps.Helper.MinOperatingCost = GetMinOperatingCost();
        }
        auto [reached, added] = p.Reached.try_emplace(from);
        if (added) reached->second = FloodOwnerRouteTiles(from, p.Steps, run.Graph);
        return reached->second.contains(to);
    };
    std::vector<TLeapfrogGap> gaps;
    for (auto first = networks.begin(); first != networks.end(); ++first) {
        TLeapfrogGap gap;
        uint32_t best = 0;
        for (auto second = std::next(first); second != networks.end(); ++second)
            for (TTileID from : first->second) {
                const std::vector<TPlayer> players = GetTrackOwnersAtTile(from).TakeRest();
                for (TTileID to : second->second)
                    for (const TPlayer& player : players) {
                        if (owner.Matches(player)) continue;
                        if (!IsTileBuiltBy(player, to) || !joined(player, from, to)) continue;
                        if (cannotBeat(player, from, to, best)) continue;
                        const auto length =
                            static_cast<uint32_t>(CountItems(FindOwnerRoute(player, from, to)) / 2);
                        if (best == 0 || length < best) {
                            gap = {player, from, to, length};
                            best = length;
                        }
                    }
            }
        if (best != 0) gaps.push_back(gap);
    }
    return gaps;
}

TIterator<TTileIDPair> TGameEngine::GetLeaps(const TPlayer& owner, const TPlayer& other) {
    TGuard guard(Lock());
    std::vector<TTileIDPair> pairs;
    if (owner.Matches(other)) return Pairs(std::move(pairs));
    TLeapfrogRun run;
    for (const TLeapfrogGap& gap : FindLeapfrogGaps(owner, run))
        if (other.Matches(gap.Player)) pairs.push_back({gap.FromTile, gap.ToTile});
    return Pairs(std::move(pairs));
}

TIterator<TTileIDPair> TGameEngine::GetLeapfrogs(const TPlayer& owner) {
    TGuard guard(Lock());
    const int32_t players = GetRuleInteger("LeapfrogPlayers");
    if (players >= 0 && GetPlayerCount() < players) return Pairs({});
    return CollectLeapfrogs(owner, static_cast<uint32_t>(GetLeapfrogLength()));
}

TIterator<TTileIDPair> TGameEngine::CollectLeapfrogs(const TPlayer& owner, uint32_t length) {
    TGuard guard(Lock());
    const int32_t count = GetLeapfrogCount();
    TTileIDPairList pairs;
    if (count == 0) return pairs.Take(); // nobody has fewer than no leaps
    // A negative count reads as no limit: the leaps already made need not be found.
    const bool limited = count > 0;
    // Worked out once for all other players: the gaps, the junctions and the floods from them.
    TLeapfrogRun run;
    const std::vector<TLeapfrogGap> gaps =
        limited ? FindLeapfrogGaps(owner, run) : std::vector<TLeapfrogGap>();
    const std::vector<TTileID> junctions = OwnerJunctions(owner);
    for (TPlayerID playerID : GetPlayerIDs().TakeRest()) {
        if (owner.Contains(playerID)) continue;
        const TPlayer other = TPlayer::CreateAny(playerID);
        const auto leaps = std::count_if(gaps.begin(), gaps.end(),
                                         [&](const TLeapfrogGap& gap) { return other.Matches(gap.Player); });
        if (limited && leaps >= count) continue;
        AddLeapfrogPairs(owner, other, length, junctions, run, pairs);
    }
    return pairs.Take();
}

TIterator<TTileIDPair> TGameEngine::FindLeapfrogPairs(const TPlayer& owner, const TPlayer& other,
                                                      uint32_t length) {
    TGuard guard(Lock());
    TTileIDPairList pairs;
    if (owner.Matches(other)) return pairs.Take();
    TLeapfrogRun run;
    AddLeapfrogPairs(owner, other, length, OwnerJunctions(owner), run, pairs);
    return pairs.Take();
}

std::vector<TTileID> TGameEngine::OwnerJunctions(const TPlayer& owner) {
    TGuard guard(Lock());
    std::vector<TTileID> tiles = GetOwnerTiles(owner).TakeRest();
    std::erase_if(tiles, [&](TTileID tile) { return !HasJoinedOwnerTrackAtTile(owner, tile); });
    return tiles;
}

// The flood from a junction runs over built track of any owner, so one flood serves every other player.
// It is GetOwnerRouteTilesUnbounded's: a half-track counts 0.5 steps, and a flood that would expand more
// segments than a search may gives up with nothing.
void TGameEngine::AddLeapfrogPairs(const TPlayer& owner, const TPlayer& other, uint32_t length,
                                   const std::vector<TTileID>& junctions, TLeapfrogRun& run,
                                   TTileIDPairList& pairs) {
    for (TTileID junction : junctions) {
        if (!IsTileBuiltBy(other, junction)) continue;
        auto [flood, added] = run.Floods.try_emplace(junction);
        if (added) {
            const TTrackHops& hops = TrackHopsFrom(run, junction);
            const auto within = [&](uint32_t depth) { return 0.5 * depth <= static_cast<double>(length); };
            uint64_t expanded = 0;
            for (size_t depth = 0; depth < hops.Layers.size() && within(static_cast<uint32_t>(depth));
                 ++depth)
                expanded += hops.Layers[depth];
            if (expanded <= AStarMaxExpansions)
                for (const auto& [tile, depth] : hops.Tiles)
                    if (tile != junction && within(depth) && !IsTileBuiltBy(owner, tile))
                        flood->second.push_back(tile);
            std::sort(flood->second.begin(), flood->second.end());
        }
        for (TTileID far : flood->second)
            pairs.Add({junction, far});
    }
}

// ---------------------------------------------------------------------------------------------------
// Build starts

bool TGameEngine::IsBuildStartAllowed(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(Lock());
    if (!segment.IsOutbound() || !CheckHomeTownSegment(owner, segment)) return false;
    const TTrackHeight height = segment.InnerHeight();
    // A joint venture's own track serves both partners.
    const auto reaches = [&](TPlayerID playerID) {
        const TPlayer any = TPlayer::CreateAny(playerID);
        return HasBuiltInnerHeightAtTile(any, segment.TileID, height) ||
               HasPendingInnerHeightAtTile(any, segment.TileID, height);
    };
    if (reaches(owner.A) && reaches(owner.B != 0 ? owner.B : owner.A)) return true;
    if (!GetOwnerTrackSegments(owner).MoveNext())
        for (const TTrackSegment& start : GetHomeTownStartSegments(owner.A))
            if (start.TileID == segment.TileID && start.Direction == segment.Direction) return true;
    for (const TTileIDPair& pair : GetLeapfrogs(owner))
        if (pair.Key == segment.TileID || pair.Value == segment.TileID) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Dead ends

// Joined by another of the owner's segments on the tile that it leads into or that leads into it. Never by
// its own reverse, the way back over the same half-track: building lays both ways of every half-track, so
// otherwise no line of the owner ever ended in a dead end.
bool TGameEngine::IsDeadEndSegment(const TPlayer& owner, const TTrackSegment& segment) {
    TGuard guard(Lock());
    const TTrackSegment back = segment.Reverse();
    for (const TTrackSegment& other : GetOwnerTrackSegmentsAtTile(owner, segment.TileID))
        if (!(other == back) &&
            (AreSegmentsConnected(segment, other) || AreSegmentsConnected(other, segment)))
            return false;
    return true;
}

// A line that ends in a town or at a destination ends where trains go.
bool TGameEngine::IsDeadEnd(const TPlayer& owner, TTileID tileID) {
    TGuard guard(Lock());
    if (const TGameMap* map = GetMap();
        map != nullptr && (map->GetTerrain(tileID).Contains(ttTown) || map->IsSpecialDestination(tileID) ||
                           CountTileNumbers(map->GetTileNumbers(tileID)) > 0))
        return false;
    for (const TTrackSegment& segment : GetOwnerTrackSegmentsAtTile(owner, tileID).TakeRest())
        if (IsDeadEndSegment(owner, segment)) return true;
    return false;
}

TIterator<TTileID> TGameEngine::GetDeadEnds(const TPlayer& owner) {
    TGuard guard(Lock());
    std::vector<TTileID> tiles = GetOwnerTiles(owner).TakeRest();
    std::erase_if(tiles, [&](TTileID tile) { return !IsDeadEnd(owner, tile); });
    return TIterator<TTileID>(std::move(tiles));
}

// ---------------------------------------------------------------------------------------------------
// Rail networks and pending track

bool TGameEngine::HasOwnedSegmentIn(const TPlayer& owner, const TTrackSegment& segment, TTrackStates states) {
    TGuard guard(Lock());
    return Track().FindOwnedTrackAtSegment(segment, owner, states) != 0;
}

void TGameEngine::RenumberRailNetworks(const TPlayer& owner) {
    TGuard guard(Lock());
    const TTrackStates held{tsPending, tsBuilt};
    std::vector<uint32_t> items = Track().GetOwnedTracks(owner, held).TakeRest();
    // Only items still in a held state count: the index keeps an id under its owner after it is cleared.
    std::erase_if(items, [&](uint32_t id) { return !held.Contains(Track().GetTrackState(id)); });
    for (uint32_t id : items)
        Track().SetRailNetworkID(id, 0);
    // The owner's held items on the segment.
    const auto itemsAt = [&](const TTrackSegment& segment) {
        std::vector<uint32_t> ids;
        for (uint32_t id : Track().GetOwnedTracksAtSegment(segment, owner, held))
            if (held.Contains(Track().GetTrackState(id))) ids.push_back(id);
        return ids;
    };
    for (uint32_t start : items) {
        if (Track().GetRailNetworkID(start) != 0) continue;
        const uint32_t network = ++railNetworkCounter_;
        // A flood over the owner's own track, either way along it: every held segment joined to the
        // start, by the map's join test, gets the number.
        std::unordered_set<TTrackSegment, TSegmentHash> seen;
        std::deque<TTrackSegment> open;
        const auto reach = [&](const TTrackSegment& segment) {
            if (!seen.insert(segment).second) return;
            const std::vector<uint32_t> ids = itemsAt(segment);
            if (ids.empty()) return;
            for (uint32_t id : ids)
                Track().SetRailNetworkID(id, network);
            open.push_back(segment);
        };
        reach(Track().GetTrackSegment(start));
        while (!open.empty()) {
            const TTrackSegment segment = open.front();
            open.pop_front();
            reach(segment.Reverse());
            const TTileID across = GetNeighbourTile(segment.TileID, segment.GetMapDirection());
            for (TTileID tile : {segment.TileID, across}) {
                if (tile == 0) continue;
                for (uint32_t id : Track().GetOwnedTracksAtTile(tile, owner, held)) {
                    const TTrackSegment next = Track().GetTrackSegment(id);
                    if (seen.contains(next)) continue;
                    if (AreSegmentsConnected(segment, next) || AreSegmentsConnected(next, segment))
                        reach(next);
                }
            }
        }
    }
}

void TGameEngine::SetTrackSegmentPending(const TPlayer& owner, const TTrackSegment& segment, bool value) {
    TGuard guard(Lock());
    if (value) {
        Track().SetTrackState(
            Track().FindOrAddTrack(segment, owner, TTrackStates{tsNone, tsPending, tsBuilt}), tsPending);
        return;
    }
    for (uint32_t id : Track().GetOwnedTracksAtSegment(segment, owner, TTrackStates{tsPending}))
        if (Track().GetTrackState(id) == tsPending) Track().SetTrackState(id, tsNone);
}

} // namespace tolvane
