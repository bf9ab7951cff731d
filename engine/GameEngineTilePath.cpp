// The target of a build that names none: the reachable tile placed best for reaching new towns, and the
// building path to it.

#include "engine/GameEngine.h"

#include "base/Error.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

constexpr double UnconnectedTownWeight = 3.0;
constexpr double ReachedTownWeight = 1.0;
constexpr double OwnTileFactor = 2.0;

} // namespace

double TGameEngine::EstimateTileDistance(TPlayerID playerID, TTileID tileID) {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    const TMapTileFunction position = GetOnGetMapTile();
    if (map == nullptr || !position) return 0.0;
    const TPointF at = position(tileID);
    double score = 0.0;
    auto add = [&](TTileID place, double weight) {
        if (place == tileID) {
            score += weight * OwnTileFactor;
            return;
        }
        const TPointF there = position(place);
        score += weight / std::hypot(double(there.X) - at.X, double(there.Y) - at.Y);
    };
    for (const TTerminal& town : map->GetTownTerminals()) {
        double weight = UnconnectedTownWeight;
        if (IsTileConnected(town.TileID)) {
            if (HasPlayerTrackAtTile(town.TileID, playerID)) continue;
            weight = ReachedTownWeight;
        }
        add(town.TileID, weight);
    }
    // A race to a special destination can only start once track leads there, and nothing else ever
    // makes a computer player build abroad: while such races are on, each destination the player's track
    // does not reach yet draws it like a town.
    if (!AreSpecialTransportsOn()) return score;
    for (TTileNumber number : map->GetSpecialDestinationNumbers()) {
        if (number == tnNone) continue;
        const std::vector<TTileID> tiles = map->GetSpecialDestinationTiles(number).TakeRest();
        bool reached = false;
        bool own = false;
        for (TTileID tile : tiles) {
            reached = reached || IsTileConnected(tile);
            own = own || HasPlayerTrackAtTile(tile, playerID);
        }
        if (own) continue;
        for (TTileID tile : tiles)
            add(tile, reached ? ReachedTownWeight : UnconnectedTownWeight);
    }
    return score;
}

TIterator<TTileSegment> TGameEngine::FindTilePath(TPlayerID playerID, const TTilePathFilter& accept) {
    TGuard guard(Lock());
    std::vector<TTileSegment> result;
    TGameMap* map = GetMap();
    if (map == nullptr) return TIterator<TTileSegment>(std::move(result));

    std::vector<TTileID> starts = GetOwnerTiles(TPlayer::CreateAny(playerID)).TakeRest();
    if (starts.empty()) {
        std::set<TTileID> homeTowns;
        for (const TTrackSegment& segment : GetHomeTownStartSegments(playerID))
            homeTowns.insert(segment.TileID);
        starts.assign(homeTowns.begin(), homeTowns.end());
    }

    TRouteHelper helper;
    helper.Player = TPlayer(playerID);
    helper.WeightBuilding = GetPlayerOptionDouble(playerID, "VirtualBuildingCostWeightBuilding");
    helper.WeightInterconnect = GetPlayerOptionDouble(playerID, "VirtualBuildingCostWeightInterconnect");
    if (!(helper.WeightBuilding > 0.0))
        throw Error("Cannot find path: weight for building costs cannot be zero or negative.");

    // Tiles as nodes: a step into an adjacent tile costs the weighted terrain of the side left and of
    // the side entered, so the allowance bounds how far the candidates lie.
    // The memo lives for the flood alone: each try below keeps its own, and the caller's check runs between
    // them with none, so that what it changes in the session is read as changed.
    std::vector<TTileID> candidates;
    {
        const TSearchScope memo(*this);
        TAStar<TTileID, TRouteHelper> search(&helper);
        search.OnGetNeighbours = [this, map](const TTileID& tile, TRouteHelper*, std::vector<TTileID>& list) {
            for (int32_t side = mdLeft; side <= mdBottomRight; ++side) {
                const TTileID next = GetNeighbourTile(tile, static_cast<TMapDirection>(side));
                if (next != 0 && map->HasTile(next)) list.push_back(next);
            }
        };
        search.OnGetCost = [this](const TTileID& from, const TTileID& to, TRouteHelper* h, double& cost) {
            const TTrackDirection out = ToOutboundTrackDirection(GetNeighbourDirection(from, to));
            const double terrain = GetSegmentTerrainCost(MakeSegment(from, out)) +
                                   GetSegmentTerrainCost(MakeSegment(to, AcrossEdge(out)));
            cost = Weighted(terrain, h->WeightBuilding);
        };
        candidates = search.FindReachable(starts, GetPlayerBuildingAllowance(playerID));
    }
    std::erase_if(candidates, [&](TTileID tile) {
        return std::find(starts.begin(), starts.end(), tile) != starts.end();
    });

    // The scores do not change while candidates are tried: scored once, tried best first (ties: the lower
    // tile id), where scoring again for every refused candidate made a large allowance take minutes.
    std::vector<std::pair<double, TTileID>> ranked;
    for (TTileID candidate : candidates) {
        const double score = EstimateTileDistance(playerID, candidate);
        if (score > 0.0) ranked.emplace_back(score, candidate);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Each try is a path search, and one that finds no way to its tile searches all the map: on the default
    // map a late game's best thirty-odd tiles can lie where no track reaches, which made a build without a
    // target take seconds. Past the best few the player is better served by naming a target.
    if (ranked.size() > MaxTilePathTries) ranked.resize(MaxTilePathTries);
    for (const auto& [score, best] : ranked) {
        for (const TTrackSegment& segment : FindBuildPath(TPlayer::CreateAny(playerID), 0, best))
            result.push_back(segment.ToTileSegment());
        if (!result.empty() && result.back().TileID == best && (!accept || accept(result)))
            return TIterator<TTileSegment>(std::move(result));
        result.clear();
    }
    return TIterator<TTileSegment>(std::move(result));
}

} // namespace tolvane
