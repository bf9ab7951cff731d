// The searches over track segments: building paths and reachable tiles, routes and floods over built
// track, and the route tests.

#include "engine/GameEngine.h"

#include "base/Error.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double UnitStep = 0.5; // one half-track; a tile crossing costs 1

// Several goal tiles collapse into this one end node, so a search needs a single target. It is a
// default-constructed segment: any other default segment compares equal to it, so such a value
// must not stand for real track.
const TTrackSegment VirtualGoal; // reached from any segment on a goal tile

TIterator<TTrackSegment> Segments(std::vector<TTrackSegment> segments) {
    return TIterator<TTrackSegment>(std::move(segments));
}

// A negative index, or one past the end of the route, gives a default segment instead of an error,
// so callers have to recognise that value as "no segment".
TTrackSegment SegmentAt(TIterator<TTrackSegment> route, int32_t index) {
    if (index < 0) return TTrackSegment();
    for (const TTrackSegment& segment : route)
        if (index-- == 0) return segment;
    return TTrackSegment();
}

// The segments of a graph numbered as they are met that a flood has reached; the graph grows as it goes.
class TSeen {
public:
    // Only a reference to the vector is kept, so the graph must outlive this object. Growth of
    // that vector is expected and stays visible here.
    explicit TSeen(const std::vector<TTrackSegment>& segments) : segments_(segments) {}
    // False when the segment was reached before.
    bool Visit(uint32_t node) {
        // Growing to the whole current graph instead of node + 1 saves a resize for each new node.
        // Marks already set are kept and new ones start at 0. The node must already be numbered in
        // the graph, or the index below would lie outside the vector.
        if (seen_.size() <= node) seen_.resize(segments_.size(), 0);
        if (seen_[node]) return false;
        seen_[node] = 1;
        return true;
    }

private:
    const std::vector<TTrackSegment>& segments_;
    std::vector<uint8_t> seen_;
};

} // namespace

// A tile given in the terminal takes precedence over its number. Without a map, a numbered
// terminal yields no tiles, which leaves a search without starts or without goals. Callers such as
// FindTerminalRoute already hold the guard when they come here, so the same thread must be able to
// take the lock repeatedly.
std::vector<TTileID> TGameEngine::TerminalTiles(const TTerminal& terminal) {
    TGuard guard(Lock());
    if (terminal.TileID != 0) return {terminal.TileID};
    TGameMap* map = GetMap();
    if (map == nullptr) return {};
    return map->GetTilesOfNumber(terminal.Number).TakeRest();
}

// ---------------------------------------------------------------------------------------------------
// Building paths

TIterator<TTrackSegment> TGameEngine::FindBuildPath(const TPlayer& owner, TTileID fromTile, TTileID toTile) {
    TGuard guard(Lock());
    if (GetMap() == nullptr) return Segments({});
    // Neighbours need no search: the path is one half-track out of fromTile and one into toTile
    // over the shared edge. This branch returns before the weights are read, so their check does
    // not apply to it.
    if (AreTilesAdjacent(fromTile, toTile)) {
        const TMapDirection side = GetNeighbourDirection(fromTile, toTile);
        return Segments({MakeSegment(fromTile, ToOutboundTrackDirection(side)),
                         MakeSegment(toTile, AcrossEdge(ToOutboundTrackDirection(side)))});
    }
    // A fromTile of 0 is not an error here; it asks for a path from whatever the owner already
    // has.
    if (fromTile == toTile || !IsTileEnterable(toTile)) return Segments({});
    const TSearchScope memo(*this);

    std::vector<TTrackSegment> starts;
    if (fromTile != 0) {
        starts.push_back(Placeholder(fromTile));
    } else {
        for (TTileID tile : OwnerTiles(owner))
            starts.push_back(Placeholder(tile));
        // An owner without track starts from the home town of player A. Several start segments can
        // lie on one tile, and the set lets each tile become a start only once.
        if (starts.empty()) {
            std::set<TTileID> seen;
            for (const TTrackSegment& segment : GetHomeTownStartSegments(owner.A))
                if (seen.insert(segment.TileID).second) starts.push_back(Placeholder(segment.TileID));
        }
    }

    TRouteHelper helper;
    helper.Player = owner;
    helper.Goals = {toTile};
    helper.MinBuildingCost = GetMinBuildingCost();
    helper.MinOperatingCost = GetMinOperatingCost();
    // Without a player there are no options to read, so building cost counts at 1 and the other
    // two weights keep the helper's defaults.
    if (owner.A == 0) {
        helper.WeightBuilding = 1.0;
    } else {
        // A single player (A = B) counts twice, which scales every cost alike.
        const auto weight = [&](std::string_view option) {
            // The two players' options are added: 1.0 and 0.5 give 1.5. A missing player B adds
            // nothing.
            return GetPlayerOptionDouble(owner.A, option) +
                   (owner.B != 0 ? GetPlayerOptionDouble(owner.B, option) : 0.0);
        };
        helper.WeightBuilding = weight("VirtualBuildingCostWeightBuilding");
        helper.WeightInterconnect = weight("VirtualBuildingCostWeightInterconnect");
        helper.WeightOperating = weight("VirtualBuildingCostWeightOperating");
    }
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected along with zero and negative weights.
    if (!(helper.WeightBuilding > 0.0))
        throw Error("Cannot find path: weight for building costs cannot be zero or negative.");
    // This has to follow the choice of weights, because the cheapest possible step is scaled by
    // the building weight. The estimate must be in the same units as the step costs it is compared
    // with.
    PrepareEstimate(helper, Weighted(LowestTerrainCost(), helper.WeightBuilding));

    TSegmentSearch search(&helper);
    search.OnGetCost = [this](const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* h,
                              double& cost) { GetBuildingStepCost(from, to, h, cost); };
    search.OnEstimate = [this](const TTrackSegment& node, const TTrackSegment& goal, TRouteHelper* h,
                               double& cost) { EstimateBuildDistance(node, goal, h, cost); };
    // Here the neighbours can depend on the path that led to a node, not just on the node itself
    // as in SearchRoute. OnNeedsPath below tells the search for which nodes that is so.
    search.OnGetPathNeighbours = [this](const std::vector<TTrackSegment>& path, TRouteHelper* h,
                                        std::vector<TTrackSegment>& list) {
        GetBuildNeighbours(path, h, list);
    };
    search.OnNeedsPath = [this](const TTrackSegment& node, TRouteHelper* h) {
        return BuildNeighboursNeedPath(node, h);
    };
    std::vector<TTrackSegment> path = search.FindPathFromAny(starts, VirtualGoal);
    // The found path runs from a start placeholder to VirtualGoal, and neither is track to build:
    // placeholder, a, b, goal becomes a, b. Emptiness is tested again before the second removal
    // because the first may have taken the last element.
    if (!path.empty()) path.erase(path.begin());
    if (!path.empty()) path.pop_back();
    return Segments(std::move(path));
}

// Results are kept per A, B and Mask in the current memo, and the reference returned points into
// it. CurrentMemo() is dereferenced without a test, so a memo must exist before this is called;
// the method takes no lock of its own.
const std::vector<TTileID>& TGameEngine::OwnerTiles(const TPlayer& owner) {
    const auto [known, added] = CurrentMemo()->OwnerTiles.try_emplace({owner.A, owner.B, owner.Mask});
    if (!added) return known->second;
    // One pass over the whole store where asking for each kind took two.
    std::vector<TTileID> built;
    std::vector<TTileID> pending;
    for (uint32_t id : Track().GetOwnedTracks(owner, TTrackStates{tsPending, tsBuilt}))
        (Track().GetTrackState(id) == tsBuilt ? built : pending)
            .push_back(Track().GetTrackSegment(id).TileID);
    // Built tiles come first, then pending ones, each group ascending and without repeats.
    // Duplicates are removed only within a group: built 7, 3, 7 and pending 5, 3 give 3, 7, 3, 5.
    // Sorting must come first, since std::unique drops only adjacent equals.
    for (std::vector<TTileID>* tiles : {&built, &pending}) {
        std::sort(tiles->begin(), tiles->end());
        tiles->erase(std::unique(tiles->begin(), tiles->end()), tiles->end());
        known->second.insert(known->second.end(), tiles->begin(), tiles->end());
    }
    return known->second;
}

TIterator<TTileID> TGameEngine::GetReachableTiles(const TPlayer& owner, TTileID tileID, double budget) {
    TGuard guard(Lock());
    std::vector<TTileID> tiles = CollectReachableTiles(owner, {tileID}, budget).TakeRest();
    // The starting tile is not an answer to what can be reached from it, so it is taken out
    // afterwards.
    std::erase(tiles, tileID);
    return TIterator<TTileID>(std::move(tiles));
}

// ---------------------------------------------------------------------------------------------------
// Routes over built track

TIterator<TTrackSegment> TGameEngine::SearchRoute(TRouteHelper& helper,
                                                  const std::vector<TTileID>& startTiles, bool unitSteps) {
    // Callers fill in the player, goals and weights first; the rest of the helper is completed
    // here. With unitSteps the route has the fewest half-tracks, otherwise the lowest sum of
    // operating costs and foreign-track fees. No route gives an empty result.
    TGuard guard(Lock());
    helper.MinOperatingCost = GetMinOperatingCost();
    // The smallest cost one half-track can have, from which the estimate is scaled. It must not
    // exceed a real step, or the estimate could overstate the remaining cost and steer the search
    // away from the best route.
    double step = UnitStep;
    if (!unitSteps) {
        // Every half-track costs at least its class's operating cost; a negative fee could undercut it.
        step = Weighted(helper.MinOperatingCost, helper.WeightOperating);
        if (GetRuleDouble("ForeignTracksFee") < 0.0) step = 0.0;
    }
    PrepareEstimate(helper, step);
    TSegmentSearch search(&helper);
    search.OnEstimate = [this](const TTrackSegment& node, const TTrackSegment& goal, TRouteHelper* h,
                               double& cost) { EstimateRouteDistance(node, goal, h, cost); };
    if (unitSteps)
        search.OnGetCost = [this](const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* h,
                                  double& cost) { GetUnitStepCost(from, to, h, cost); };
    else
        search.OnGetCost = [this](const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* h,
                                  double& cost) { GetOperatingStepCost(from, to, h, cost); };
    search.OnGetNeighbours = [this](const TTrackSegment& node, TRouteHelper* h,
                                    std::vector<TTrackSegment>& list) { GetTrackNeighbours(node, h, list); };
    std::vector<TTrackSegment> starts;
    for (TTileID tile : startTiles)
        starts.push_back(Placeholder(tile));
    std::vector<TTrackSegment> route = search.FindPathFromAny(starts, VirtualGoal);
    // The placeholder and VirtualGoal at the ends have no direction and are not track, so they are
    // dropped. If a start tile is also a goal tile, the path is just those two and the result is
    // empty, the same as when no route exists.
    if (!route.empty() && route.front().Direction == tdNone) route.erase(route.begin());
    if (!route.empty() && route.back().Direction == tdNone) route.pop_back();
    return Segments(std::move(route));
}

// The search runs from all tiles of one terminal to all tiles of the other at once and returns the
// route with the fewest half-tracks among them.
TIterator<TTrackSegment> TGameEngine::FindTerminalRoute(const TTerminal& from, const TTerminal& to) {
    TGuard guard(Lock());
    TRouteHelper helper;
    helper.WeightOperating = 1.0;
    helper.Goals = TerminalTiles(to);
    return SearchRoute(helper, TerminalTiles(from), true);
}

// Despite the name, index selects any segment of the route, counted from 0. The whole route is
// searched anew on each call, so walking along a route this way costs one search per segment.
TTrackSegment TGameEngine::GetTerminalRouteFirstSegment(const TTerminal& from, const TTerminal& to,
                                                        int32_t index) {
    TGuard guard(Lock());
    return SegmentAt(FindTerminalRoute(from, to), index);
}

// Goals are left empty for the caller to set. The infinite weight makes a positive foreign-track
// fee an infinite step cost, which counts as impassable, while the operating cost enters unscaled.
TGameEngine::TRouteHelper TGameEngine::OwnerRouteHelper(const TPlayer& owner) {
    TRouteHelper helper;
    helper.Player = owner;
    helper.WeightInterconnect = Infinity;
    helper.WeightOperating = 1.0;
    return helper;
}

TIterator<TTrackSegment> TGameEngine::FindOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile) {
    TGuard guard(Lock());
    TRouteHelper helper = OwnerRouteHelper(owner);
    helper.Goals = {toTile};
    return SearchRoute(helper, {fromTile}, false);
}

TTrackSegment TGameEngine::GetOwnerRouteFirstSegment(const TPlayer& owner, TTileID fromTile, TTileID toTile,
                                                     int32_t index) {
    TGuard guard(Lock());
    return SegmentAt(FindOwnerRoute(owner, fromTile, toTile), index);
}

TIterator<TTrackSegment> TGameEngine::FindPlayerRoute(const TPlayer& player, const TTerminal& from,
                                                      const TTerminal& to) {
    TGuard guard(Lock());
    // The test for an empty player also protects the lookup below, which would otherwise ask for
    // the group of player 0.
    if (GetMap() == nullptr || player.Count() == 0) return Segments({});
    TPlayer group = player;
    // If only one of A and B is set, the route is planned for that player's whole group, so track
    // of a partner is not treated as foreign.
    if (player.A == 0 || player.B == 0) group = GetPlayerGroup(player.A != 0 ? player.A : player.B);
    constexpr std::string_view foreign = "VirtualOperatingCostForeignTracks";
    double weight = GetPlayerOptionDouble(group.A, foreign);
    // The partners' weights are averaged, not added as in FindBuildPath, because the operating
    // weight here is fixed at 1: weights 1.0 and 3.0 give 2.0. A sum would make fees count more
    // for a pair than for a single player.
    if (group.B != group.A) weight = (weight + GetPlayerOptionDouble(group.B, foreign)) / 2.0;
    TRouteHelper helper;
    helper.Player = group;
    helper.WeightInterconnect = weight;
    helper.WeightOperating = 1.0;
    helper.Goals = TerminalTiles(to);
    return SearchRoute(helper, TerminalTiles(from), false);
}

TTrackSegment TGameEngine::GetPlayerRouteFirstSegment(const TPlayer& player, TTileID fromTile, TTileID toTile,
                                                      int32_t index) {
    TGuard guard(Lock());
    return SegmentAt(FindPlayerRoute(player, TTerminal(fromTile), TTerminal(toTile)), index);
}

// Foreign-track fees are not part of the cost.
double TGameEngine::GetPlayerRouteCost(const TPlayer& player, const TTerminal& from, const TTerminal& to) {
    TGuard guard(Lock());
    const std::vector<TTrackSegment> route = FindPlayerRoute(player, from, to).TakeRest();
    // Zero stands both for no route and for a route without segments, such as one between equal
    // tiles.
    if (route.empty()) return 0.0;
    double cost = 0.0;
    // SearchRoute has removed the start placeholder, so a new one on the first segment's tile
    // gives the first step something to start from.
    TTrackSegment previous = Placeholder(route.front().TileID);
    for (const TTrackSegment& segment : route) {
        cost += GetStepOperatingCost(player, previous, segment);
        previous = segment;
    }
    return cost;
}

TIterator<TTrackSegment> TGameEngine::FloodTrack(const TPlayer& owner, const TTrackSegment& start,
                                                 uint32_t steps, double foreignWeight) {
    TGuard guard(Lock());
    TRouteHelper helper;
    helper.Player = owner;
    helper.WeightInterconnect = foreignWeight;
    helper.WeightOperating = 1.0;
    TSegmentSearch search(&helper);
    search.OnGetCost = [this](const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* h,
                              double& cost) { GetUnitStepCost(from, to, h, cost); };
    search.OnGetNeighbours = [this](const TTrackSegment& node, TRouteHelper* h,
                                    std::vector<TTrackSegment>& list) { GetTrackNeighbours(node, h, list); };
    // The limit is measured in tile crossings, not segments: steps of 3 is a budget of 3.0, which
    // equals six half-tracks at 0.5 each. With no goals in the helper, VirtualGoal cannot turn up
    // among the results.
    std::vector<TTrackSegment> reached = search.FindReachable({start}, static_cast<double>(steps));
    std::erase(reached, start);
    return Segments(std::move(reached));
}

TIterator<TTrackSegment> TGameEngine::FindOwnerPath(const TPlayer& owner, const TTrackSegment& start,
                                                    uint32_t steps) {
    return FloodTrack(owner, start, steps, Infinity);
}

TIterator<TTrackSegment> TGameEngine::FindOwnerPathUnbounded(const TPlayer& owner, const TTrackSegment& start,
                                                             uint32_t steps) {
    return FloodTrack(owner, start, steps, 0.0);
}

TIterator<TTileID> TGameEngine::FloodTiles(const TPlayer& owner, TTileID tileID, uint32_t steps,
                                           double foreignWeight) {
    TGuard guard(Lock());
    // Several segments can lie on one tile; the set reduces them to one entry each and puts the
    // tiles in ascending order.
    std::set<TTileID> tiles;
    for (const TTrackSegment& segment : FloodTrack(owner, Placeholder(tileID), steps, foreignWeight))
        tiles.insert(segment.TileID);
    // FloodTrack removed only the placeholder it started from. Real segments on the same tile may
    // have been reached too, so the tile itself has to be removed here.
    tiles.erase(tileID);
    return TIterator<TTileID>(std::vector<TTileID>(tiles.begin(), tiles.end()));
}

TIterator<TTileID> TGameEngine::GetOwnerRouteTiles(const TPlayer& owner, TTileID tileID, uint32_t steps) {
    return FloodTiles(owner, tileID, steps, Infinity);
}

TIterator<TTileID> TGameEngine::GetOwnerRouteTilesUnbounded(const TPlayer& owner, TTileID tileID,
                                                            uint32_t steps) {
    return FloodTiles(owner, tileID, steps, 0.0);
}

// A segment's number is its index in Segments, Next and Read, which therefore must grow together.
// A known segment gets its old number back. Adding one appends to all three, so references to
// their elements should not be held across a call.
uint32_t TGameEngine::TSegmentGraph::Number(const TTrackSegment& segment) {
    const auto [known, added] = Numbers.try_emplace(segment, static_cast<uint32_t>(Segments.size()));
    if (added) {
        Segments.push_back(segment);
        Next.emplace_back();
        Read.push_back(0);
    }
    return known->second;
}

// Following segments are read from the track once per node and then served from the graph. Reading
// them may number new segments and so enlarge the graph. Use the returned reference before another
// segment is numbered.
const std::vector<uint32_t>& TGameEngine::TrackSuccessors(TSegmentGraph& graph, uint32_t node) {
    if (!graph.Read[node]) {
        TRouteHelper helper; // no goals: every segment leads on
        std::vector<TTrackSegment> neighbours;
        GetTrackNeighbours(graph.Segments[node], &helper, neighbours);
        // The list is built apart from the graph because Number appends to graph.Next, which may
        // move its elements; a reference to graph.Next[node] held during the loop could dangle.
        std::vector<uint32_t> next;
        next.reserve(neighbours.size());
        for (const TTrackSegment& segment : neighbours)
            next.push_back(graph.Number(segment));
        graph.Next[node] = std::move(next);
        graph.Read[node] = 1;
    }
    return graph.Next[node];
}

// Separates what depends on the player from what does not: the graph holds the successors once,
// while each TPricedSteps keeps those its own helper can pass. Both are indexed by node number, so
// a TPricedSteps must always be used with the same graph.
const std::vector<uint32_t>& TGameEngine::PricedSuccessors(TPricedSteps& priced, TSegmentGraph& graph,
                                                           uint32_t node) {
    // The graph may have grown since the last call, so the arrays catch up with its present size.
    // Nodes added by TrackSuccessors below are handled when they are asked for themselves.
    if (priced.Read.size() <= node) {
        priced.Read.resize(graph.Segments.size(), 0);
        priced.Next.resize(graph.Segments.size());
    }
    if (!priced.Read[node]) {
        std::vector<uint32_t> steps;
        for (uint32_t next : TrackSuccessors(graph, node)) {
            // As the search takes its steps: NaN and +Inf are impassable, anything else passes.
            double cost = Infinity;
            // With an infinite interconnect weight and a fee of 1, foreign track costs Infinity
            // and is left out, while own track with an operating cost of 2 costs 2 and is kept.
            GetOperatingStepCost(graph.Segments[node], graph.Segments[next], &priced.Helper, cost);
            if (!std::isnan(cost) && cost != Infinity) steps.push_back(next);
        }
        priced.Next[node] = std::move(steps);
        priced.Read[node] = 1;
    }
    return priced.Next[node];
}

// Tiles maps each tile to the fewest half-tracks needed to reach it; Layers holds how many
// segments were first reached at each depth, with the start as a layer of 1. The starting tile is
// not entered at depth 0, only if a segment on it is reached later.
TGameEngine::TTrackHops TGameEngine::CountTrackHops(TTileID fromTile, TSegmentGraph& graph) {
    TGuard guard(Lock());
    TTrackHops hops;
    TSeen seen(graph.Segments);
    std::vector<uint32_t> layer{graph.Number(Placeholder(fromTile))};
    seen.Visit(layer.front());
    std::vector<uint32_t> next;
    // Breadth first, so that a tile is first met at its fewest half-tracks.
    for (uint32_t depth = 1; !layer.empty(); ++depth) {
        hops.Layers.push_back(static_cast<uint32_t>(layer.size()));
        next.clear();
        for (uint32_t node : layer)
            for (uint32_t segment : TrackSuccessors(graph, node)) {
                if (!seen.Visit(segment)) continue;
                // try_emplace leaves an existing entry alone, so a tile met at depth 2 and again
                // at depth 5 keeps 2.
                hops.Tiles.try_emplace(graph.Segments[segment].TileID, depth);
                next.push_back(segment);
            }
        layer.swap(next);
    }
    return hops;
}

// The hops from a tile are counted once per run. CountTrackHops is given only the graph and does
// not touch run.Hops, so the entry stays valid while it is being filled.
const TGameEngine::TTrackHops& TGameEngine::TrackHopsFrom(TLeapfrogRun& run, TTileID fromTile) {
    auto [known, added] = run.Hops.try_emplace(fromTile);
    if (added) known->second = CountTrackHops(fromTile, run.Graph);
    return known->second;
}

// Only whether a tile can be reached matters here, not how far it is, so a stack serves and the
// order of visits is free. The starting tile is in the result only if a segment on it is reached.
std::unordered_set<TTileID> TGameEngine::FloodOwnerRouteTiles(TTileID fromTile, TPricedSteps& priced,
                                                              TSegmentGraph& graph) {
    TGuard guard(Lock());
    std::unordered_set<TTileID> tiles;
    TSeen seen(graph.Segments);
    std::vector<uint32_t> open{graph.Number(Placeholder(fromTile))};
    seen.Visit(open.front());
    while (!open.empty()) {
        const uint32_t node = open.back();
        open.pop_back();
        for (uint32_t segment : PricedSuccessors(priced, graph, node)) {
            if (!seen.Visit(segment)) continue;
            tiles.insert(graph.Segments[segment].TileID);
            open.push_back(segment);
        }
    }
    return tiles;
}

// ---------------------------------------------------------------------------------------------------
// Callbacks of the searches over built track

void TGameEngine::GetOperatingStepCost(const TTrackSegment& from, const TTrackSegment& to,
                                       TRouteHelper* helper, double& cost) {
    // Must come first: VirtualGoal is no real track, so neither its owner nor its operating cost
    // can be asked for. Arriving there adds nothing to the route.
    if (to == VirtualGoal) {
        cost = 0.0;
        return;
    }
    const double operating = GetStepOperatingCost(helper->Player, from, to);
    // The fee applies to each step onto a segment, so a long stretch of foreign track is charged
    // for every half-track.
    const double fee =
        IsTrackSegmentBuilt(helper->Player.AsAny(), to) ? 0.0 : GetRuleDouble("ForeignTracksFee");
    // A fee of 1.0 at weight 0.5 and an operating cost of 2.0 at weight 1 make 2.5. Own track at
    // an infinite interconnect weight relies on Weighted giving 0 for a zero fee, since a plain 0
    // times infinity is NaN and would bar the step.
    cost = Weighted(fee, helper->WeightInterconnect) + Weighted(operating, helper->WeightOperating);
}

void TGameEngine::EstimateRouteDistance(const TTrackSegment& node, const TTrackSegment& /*goal*/,
                                        TRouteHelper* helper, double& cost) {
    // The goal passed in is VirtualGoal, which has no place on the map, so the distance is taken
    // to the tiles in the helper's Goals.
    cost = EstimateToGoals(node, *helper);
}

void TGameEngine::GetTrackNeighbours(const TTrackSegment& node, TRouteHelper* helper,
                                     std::vector<TTrackSegment>& neighbours) {
    const std::vector<TTileID>& goals = helper->Goals;
    // A segment on a goal tile leads only to VirtualGoal, so a route ends at the first goal tile
    // it enters and does not run on through it. This applies to a start placeholder as well.
    if (std::find(goals.begin(), goals.end(), node.TileID) != goals.end()) {
        neighbours.push_back(VirtualGoal);
        return;
    }
    for (const TTrackSegment& next : GetFollowingSegments(node))
        neighbours.push_back(next);
}

// As all steps cost the same, the cheapest route is the one with the fewest half-tracks.
void TGameEngine::GetUnitStepCost(const TTrackSegment& /*from*/, const TTrackSegment& /*to*/,
                                  TRouteHelper* /*helper*/, double& cost) {
    cost = UnitStep;
}

// ---------------------------------------------------------------------------------------------------
// Route tests: a search every time, since one owner's track on both tiles may lie in two networks.

bool TGameEngine::SearchTrackConnection(const TPlayer& owner, double foreignWeight, TTileID fromTile,
                                        TTileID toTile) {
    TGuard guard(Lock());
    TRouteHelper helper;
    helper.Player = owner;
    helper.WeightInterconnect = foreignWeight;
    helper.Goals = {toTile};
    // Equal tiles need their own test: the start placeholder then leads straight to VirtualGoal,
    // SearchRoute strips both, and the count is 0 although the tiles are connected.
    return CountItems(SearchRoute(helper, {fromTile}, true)) > 0 || fromTile == toTile;
}

bool TGameEngine::HasRoute(TTileID fromTile, TTileID toTile) {
    TGuard guard(Lock());
    // The search would report equal tiles as connected even without track, so built track at both
    // ends is required beforehand.
    if (!IsTileBuilt(fromTile) || !IsTileBuilt(toTile)) return false;
    return SearchTrackConnection(TPlayer(), 0.0, fromTile, toTile);
}

bool TGameEngine::HasOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile) {
    TGuard guard(Lock());
    if (!IsTileBuilt(fromTile) || !IsTileBuilt(toTile)) return false;
    // Track of the owner at both ends is necessary but does not settle the answer; the search
    // still has to link them. For equal tiles these tests alone decide.
    if (!IsTileBuiltBy(owner, fromTile) || !IsTileBuiltBy(owner, toTile)) return false;
    return SearchTrackConnection(owner, Infinity, fromTile, toTile);
}

} // namespace tolvane
