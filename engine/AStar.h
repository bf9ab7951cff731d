#pragma once
// The rules engine's generic best-first search: the caller supplies the graph, the step costs and the
// estimate.

#include "base/Iterator.h"
#include "model/PriorityList.h"
#include "model/TLTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory_resource>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvane {

// Costs come from client-set weights and from callbacks over the whole map; a search that runs past this
// many expansions gives up with an empty result instead of holding the session lock without end.
inline constexpr uint32_t AStarMaxExpansions = 1000000;

// The order of the sorted results of FindReachable.
template <class T>
struct TAStarNodeLess : std::less<T> {};

// Tile first, so that segments come out grouped by ascending tile id.
template <>
struct TAStarNodeLess<TTrackSegment> {
    bool operator()(const TTrackSegment& left, const TTrackSegment& right) const {
        return std::tie(left.TileID, left.Direction, left.Level) <
               std::tie(right.TileID, right.Direction, right.Level);
    }
};

// One object per search. Every callback gets the owner given to the constructor (for TOwner = void and no
// owner given: the search object itself). Every cost argument is +Infinity when a callback is called, so a
// callback that leaves it unwritten makes the step impassable (or the estimate infinite); an empty callback
// does the same, and empty neighbour callbacks yield no neighbours.
//
// Step costs are made safe before use: a negative cost counts as 0 (negative weights would let the search
// run without end and make the predecessor chain a cycle), and a NaN cost, like +Infinity, is impassable. A
// NaN estimate counts as +Infinity, the same as an unwritten one, so it never reaches the open list.
template <class T, class TOwner = void, class TLess = TAStarNodeLess<T>>
class TAStar {
public:
    using TNodeList = std::vector<T>;
    using TCostTable = std::unordered_map<T, double>;
    using TPredecessorTable = std::unordered_map<T, T>;

    using TEstimateEvent = std::function<void(const T& node, const T& goal, TOwner* owner, double& cost)>;
    using TGetCostEvent = std::function<void(const T& from, const T& to, TOwner* owner, double& cost)>;
    // Path runs from the start to the node being left, both included.
    using TGetPathCostEvent =
        std::function<void(const TNodeList& path, const T& to, TOwner* owner, double& cost)>;
    using TGetNeighboursEvent = std::function<void(const T& node, TOwner* owner, TNodeList& neighbours)>;
    using TGetPathNeighboursEvent =
        std::function<void(const TNodeList& path, TOwner* owner, TNodeList& neighbours)>;

    explicit TAStar(TOwner* owner = nullptr, uint32_t maxExpansions = AStarMaxExpansions)
        : owner_(DefaultOwner(owner)), maxExpansions_(maxExpansions) {}
    virtual ~TAStar() = default;
    TAStar(const TAStar&) = delete;
    TAStar& operator=(const TAStar&) = delete;

    TOwner* GetOwner() const { return owner_; }
    uint32_t GetMaxExpansions() const { return maxExpansions_; }

    TEstimateEvent OnEstimate;
    TGetCostEvent OnGetCost;
    TGetPathCostEvent OnGetPathCost; // used instead of OnGetCost when set
    TGetNeighboursEvent OnGetNeighbours;
    TGetPathNeighboursEvent OnGetPathNeighbours; // used instead of OnGetNeighbours when set
    // Whether OnGetPathNeighbours must see the whole path to the node. When set and false, the callback
    // gets the node alone, which spares rebuilding the path from the predecessors at every expansion.
    std::function<bool(const T& node, TOwner* owner)> OnNeedsPath;

    // Cheapest path from Start to Goal, both included; empty when Goal cannot be reached.
    virtual TNodeList FindPath(const T& start, const T& goal) {
        return FindPathFromAny(TNodeList{start}, goal);
    }

    // A* without a closed set: every start enters at priority 0, a node is reopened whenever a strictly
    // cheaper cost is found, and the goal is tested when it is taken from the open list. Among pairs of
    // equal priority the open list's tie placement decides, so that order picks among equal paths.
    virtual TNodeList FindPathFromAny(const TNodeList& starts, const T& goal) {
        TPriorityList<double, T> open;
        std::pmr::monotonic_buffer_resource arena;
        TSearchCosts costs(&arena);
        TPredecessorTable predecessors;
        for (const T& start : starts) {
            open.Add(0.0, start);
            costs.insert_or_assign(start, 0.0);
        }
        uint32_t budget = maxExpansions_;
        while (open.GetCount() > 0) {
            const T current = open.Pop().Value;
            if (current == goal) return ReconstructPath(predecessors, current);
            if (budget == 0) return {};
            --budget;
            const double base = costs.at(current);
            // Relaxing neighbours never changes the path to current (its nodes cost no more than it).
            const TNodeList path = OnGetPathCost ? ReconstructPath(predecessors, current) : TNodeList{};
            for (const T& neighbour : GetNeighbours(current, predecessors)) {
                const double tentative = base + StepCost(current, neighbour, path);
                const auto [known, added] = costs.try_emplace(neighbour, Infinity);
                if (!(tentative < known->second)) continue;
                known->second = tentative;
                predecessors.insert_or_assign(neighbour, current);
                open.Update(tentative + Estimate(neighbour, goal), neighbour);
            }
        }
        return {};
    }

    // Over all pairs of a start and a goal, the path of strictly lowest cost: ties keep the earlier start,
    // then the earlier goal. Empty when no goal is reached.
    virtual TNodeList FindPathBySearch(const TNodeList& starts, const TNodeList& goals) {
        double best = Infinity;
        TNodeList result;
        TCostTable costs;
        TPredecessorTable predecessors;
        uint32_t budget = maxExpansions_;
        for (const T& start : starts) {
            costs.clear();
            predecessors.clear();
            if (!ExpandWithin(start, costs, predecessors, budget)) return {};
            for (const T& goal : goals) {
                const auto known = costs.find(goal);
                if (known == costs.end() || !(known->second < best)) continue;
                best = known->second;
                result = ReconstructPath(predecessors, goal);
            }
        }
        return result;
    }

    // The nodes reached from the starts at a cost of at most MaxCost, the starts excluded, sorted without
    // duplicates. Step costs come from OnGetCost only.
    virtual TNodeList FindReachable(const TNodeList& starts, double maxCost) {
        if (!(maxCost >= 0.0)) return {}; // also a NaN bound
        TPriorityList<double, T> open;
        std::pmr::monotonic_buffer_resource arena;
        TSearchCosts costs(&arena); // of the queued nodes only
        TSearchSet closed(&arena);
        TPredecessorTable predecessors;
        TNodeList reached;
        for (const T& start : starts)
            if (costs.try_emplace(start, 0.0).second) open.Add(0.0, start);
        uint32_t budget = maxExpansions_;
        while (open.GetCount() > 0) {
            const auto [cost, current] = open.Pop();
            costs.erase(current);
            if (cost <= maxCost) reached.push_back(current);
            closed.insert(current);
            if (budget == 0) return {};
            --budget;
            for (const T& neighbour : GetNeighbours(current, predecessors)) {
                const double step = PlainStepCost(current, neighbour);
                // An impassable step stays impassable under an infinite bound too.
                if (step == Infinity) continue;
                const double next = cost + step;
                if (next > maxCost) continue;
                const auto queued = costs.find(neighbour);
                if (queued == costs.end()) {
                    if (closed.contains(neighbour)) continue;
                    open.Add(next, neighbour);
                    costs.emplace(neighbour, next);
                    predecessors.insert_or_assign(neighbour, current);
                } else if (next < queued->second) {
                    open.Update(next, neighbour);
                    queued->second = next;
                    predecessors.insert_or_assign(neighbour, current);
                }
            }
        }
        std::sort(reached.begin(), reached.end(), TLess{});
        reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
        std::erase_if(reached, [&](const T& node) { return !predecessors.contains(node); });
        return reached;
    }

    // The chain of predecessors ending at Goal, first node first. A table whose chain runs in a circle gives
    // an empty list.
    virtual TNodeList ReconstructPath(const TPredecessorTable& predecessors, const T& goal) {
        TNodeList path{goal};
        for (auto link = predecessors.find(goal); link != predecessors.end();
             link = predecessors.find(path.back())) {
            if (path.size() > predecessors.size()) return {};
            path.push_back(link->second);
        }
        std::reverse(path.begin(), path.end());
        return path;
    }

    virtual TIterator<T> GetNeighbours(const T& node, const TPredecessorTable& predecessors) {
        TNodeList neighbours;
        neighbours.reserve(ExpectedNeighbours);
        if (OnGetPathNeighbours && OnNeedsPath && !OnNeedsPath(node, owner_)) {
            lastNode_.assign(1, node);
            OnGetPathNeighbours(lastNode_, owner_, neighbours);
        } else if (OnGetPathNeighbours)
            OnGetPathNeighbours(ReconstructPath(predecessors, node), owner_, neighbours);
        else if (OnGetNeighbours)
            OnGetNeighbours(node, owner_, neighbours);
        return TIterator<T>(std::move(neighbours));
    }

    // Uniform-cost flood from Start with no goal and no bound: fills the given tables (without clearing
    // them) with the cheapest cost and the predecessor of every node reached. False when the search gave
    // up at the expansion limit; the tables then hold what was found so far.
    virtual bool Expand(const T& start, TCostTable& costs, TPredecessorTable& predecessors) {
        uint32_t budget = maxExpansions_;
        return ExpandWithin(start, costs, predecessors, budget);
    }

private:
    static constexpr double Infinity = std::numeric_limits<double>::infinity();
    // The tables that live for one search only take their nodes from an arena freed when it ends.
    using TSearchCosts = std::pmr::unordered_map<T, double>;
    using TSearchSet = std::pmr::unordered_set<T>;
    // Room for the neighbours of a hexagonal grid's track segment without growing.
    static constexpr size_t ExpectedNeighbours = 8;

    TOwner* DefaultOwner(TOwner* owner) {
        if constexpr (std::is_void_v<TOwner>)
            return owner != nullptr ? owner : static_cast<void*>(this);
        else
            return owner;
    }

    static double SafeStep(double cost) {
        if (std::isnan(cost)) return Infinity;
        return cost < 0.0 ? 0.0 : cost;
    }

    // PathToFrom is only read when the path-aware cost is set.
    double StepCost(const T& from, const T& to, const TNodeList& pathToFrom) {
        if (!OnGetPathCost) return PlainStepCost(from, to);
        double cost = Infinity;
        OnGetPathCost(pathToFrom, to, owner_, cost);
        return SafeStep(cost);
    }

    double PlainStepCost(const T& from, const T& to) {
        double cost = Infinity;
        if (OnGetCost) OnGetCost(from, to, owner_, cost);
        return SafeStep(cost);
    }

    double Estimate(const T& node, const T& goal) {
        double cost = Infinity;
        if (OnEstimate) OnEstimate(node, goal, owner_, cost);
        return std::isnan(cost) ? Infinity : cost;
    }

    bool ExpandWithin(const T& start, TCostTable& costs, TPredecessorTable& predecessors, uint32_t& budget) {
        TPriorityList<double, T> open;
        std::pmr::monotonic_buffer_resource arena;
        TSearchSet closed(&arena);
        costs.insert_or_assign(start, 0.0);
        open.Add(0.0, start);
        while (open.GetCount() > 0) {
            const T current = open.Pop().Value;
            // A node may be queued more than once; only its first, cheapest pair is expanded.
            if (!closed.insert(current).second) continue;
            if (budget == 0) return false;
            --budget;
            const double base = costs.at(current);
            const TNodeList path = OnGetPathCost ? ReconstructPath(predecessors, current) : TNodeList{};
            for (const T& neighbour : GetNeighbours(current, predecessors)) {
                if (closed.contains(neighbour)) continue;
                const double cost = base + StepCost(current, neighbour, path);
                const auto [known, added] = costs.try_emplace(neighbour, Infinity);
                if (!(cost < known->second)) continue;
                known->second = cost;
                predecessors.insert_or_assign(neighbour, current);
                open.Add(cost, neighbour);
            }
        }
        return true;
    }

    TOwner* owner_;
    uint32_t maxExpansions_;
    TNodeList lastNode_; // the one-node path handed out, kept to spare an allocation per expansion
};

} // namespace tolvane
