/*
 * Checks the path search, the flood-based path search and the bounded flood of TAStar, along with
 * the open list, step limit, stop check and shared budget they run under. Most tests build a
 * TGraph, attach it so that the search's neighbour and cost callbacks read its edges, and compare
 * the result with a path or node list written out by hand. The random tests compare with slower
 * models instead: Dijkstra for costs and reachable nodes, PlainFindPathFromAny for the choice
 * among equal paths, and the general priority list for pop order. A test that needs other
 * callbacks sets them after Attach, which would otherwise overwrite them.
 */
#include "engine/AStar.h"

#include "base/RequestStop.h"

#include "model/PriorityList.h"
#include "model/TLTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Search = TAStar<TTileID>;
using Nodes = std::vector<TTileID>;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// An edge whose cost callback leaves the cost as it was handed in.
constexpr double Unwritten = -12345.0;

// A directed graph over tile ids; neighbours come out in the order the edges were added.
struct TGraph {
    // Keyed by the source tile only: a tile that has just incoming edges has no entry, so each
    // lookup must cope with a missing key.
    std::map<TTileID, std::vector<std::pair<TTileID, double>>> Edges;

    // Returns the graph itself so that edges can be chained. A second edge between the same pair
    // is appended, not merged, and the opposite direction needs its own call.
    TGraph& Add(TTileID from, TTileID to, double cost) {
        Edges[from].emplace_back(to, cost);
        return *this;
    }

    // Of several edges between the same pair the first added wins. The pointer leads into the
    // stored vector, so it holds only until another edge is added from the same tile.
    const double* Find(TTileID from, TTileID to) const {
        const auto out = Edges.find(from);
        if (out == Edges.end()) return nullptr;
        for (const auto& [target, cost] : out->second)
            if (target == to) return &cost;
        return nullptr;
    }

    // The callbacks keep a pointer to this graph and read it anew at each call. The graph must
    // therefore outlive the search and stay where it is, while edges added after attaching are
    // still seen.
    template <class TOwner>
    void Attach(TAStar<TTileID, TOwner>& search) const {
        search.OnGetNeighbours = [this](const TTileID& node, TOwner*, Nodes& neighbours) {
            const auto out = Edges.find(node);
            if (out == Edges.end()) return;
            for (const auto& edge : out->second)
                neighbours.push_back(edge.first);
        };
        // For a missing or Unwritten edge the cost stays as the search handed it in, which tests
        // the search's own starting value. NaN compares unequal to Unwritten, so a NaN cost is
        // passed on like any other.
        search.OnGetCost = [this](const TTileID& from, const TTileID& to, TOwner*, double& cost) {
            const double* edge = Find(from, to);
            if (edge != nullptr && *edge != Unwritten) cost = *edge;
        };
    }

    // The summed cost of a path along existing edges; NaN when a step has no edge.
    double Cost(const Nodes& path) const {
        // An empty or one-node path sums to 0, so callers check for emptiness first. NaN equals
        // nothing, so a path with an invented step fails any comparison of costs.
        double sum = 0.0;
        for (size_t i = 1; i < path.size(); ++i) {
            const double* edge = Find(path[i - 1], path[i]);
            if (edge == nullptr) return NaN;
            sum += *edge;
        }
        return sum;
    }
};

// The reference: plain Dijkstra from several sources, optionally over the reversed edges.
std::map<TTileID, double> Dijkstra(const TGraph& graph, const Nodes& sources, bool reversed = false) {
    // A private adjacency copy, turned round when asked: searching the reversed edges from a goal
    // yields each node's remaining cost to that goal.
    std::map<TTileID, std::vector<std::pair<TTileID, double>>> edges;
    for (const auto& [from, out] : graph.Edges)
        for (const auto& [to, cost] : out)
            edges[reversed ? to : from].emplace_back(reversed ? from : to, cost);
    std::map<TTileID, double> distance;
    for (TTileID source : sources)
        distance[source] = 0.0;
    std::set<TTileID> done;
    for (;;) {
        // 0 stands for "no open node left", so the graphs given here must number their tiles from
        // 1.
        TTileID best = 0;
        double bestDistance = Inf;
        // A linear scan instead of a queue keeps the reference simple enough to trust by reading.
        // Closed nodes are never expanded again, which is right only while no edge cost is
        // negative.
        for (const auto& [node, d] : distance)
            if (!done.contains(node) && d < bestDistance) {
                best = node;
                bestDistance = d;
            }
        if (best == 0) return distance;
        done.insert(best);
        // Indexing adds an empty list for a node without outgoing edges; that touches only the
        // local copy, not the graph.
        for (const auto& [to, cost] : edges[best]) {
            const auto known = distance.find(to);
            if (known == distance.end() || bestDistance + cost < known->second)
                distance[to] = bestDistance + cost;
        }
    }
}

// Dijkstra leaves unreached nodes out of its result; here their absence becomes an infinite
// distance, so callers can compare without a lookup of their own.
double DistanceOf(const std::map<TTileID, double>& distances, TTileID node) {
    const auto known = distances.find(node);
    return known == distances.end() ? Inf : known->second;
}

// A value of the general priority list that it indexes by number, as the searches' numbered nodes were.
struct TDenseValue {
    uint32_t Value = 0;
    size_t DenseIndex() const { return Value; }
    friend bool operator==(const TDenseValue&, const TDenseValue&) = default;
};

// The searches' open list pops the very pairs of the general priority list in the same order: long runs
// of adds, requeues (some of values queued twice) and pops over few distinct priorities, so that ties
// decide most places and the blocks split and empty many times.
TEST(AStar, OpenListPopsInThePriorityListsOrder) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        TPriorityList<double, TDenseValue> reference;
        TSearchOpenList open;
        size_t pops = 0;
        for (int step = 0; step < 20000; ++step) {
            // Grows to a few thousand pairs, then drains.
            const bool draining = step >= 15000;
            // While growing, 0 to 2 pop, 3 to 7 requeue and 8 to 9 add; while draining, 0 to 6
            // pop, 7 requeues and 8 to 9 add. All three random numbers are drawn at every step,
            // whichever branch is taken.
            const uint32_t choice = rng() % 10;
            // One of 40 priorities from 0.0 to 19.5 in steps of a half, which a double holds
            // exactly, so equal keys are truly equal.
            const double key = static_cast<double>(rng() % 40) / 2.0;
            const uint32_t value = rng() % 3000;
            // With nothing queued a pop is impossible, and the step falls through to a requeue or
            // an add by the same choice.
            if (choice < (draining ? 7u : 3u) && open.GetCount() > 0) {
                const auto expected = reference.Pop();
                const TSearchOpenList::TEntry popped = open.Pop();
                // A fatal assertion, because after the first difference the two lists hold
                // different pairs and later mismatches would say nothing new.
                ASSERT_EQ(popped.Key, expected.Key) << "seed " << seed << " step " << step;
                ASSERT_EQ(popped.Value, expected.Value.Value) << "seed " << seed << " step " << step;
                ++pops;
            } else if (choice < 8) {
                reference.Update(key, TDenseValue{value});
                open.Update(key, value);
            } else {
                reference.Add(key, TDenseValue{value});
                open.Add(key, value);
            }
            ASSERT_EQ(open.GetCount(), reference.GetCount());
        }
        // Guards against a run that compares too little: about 30% of 15000 steps and 70% of 5000
        // come to some 8000 pops if the list seldom runs empty.
        EXPECT_GT(pops, 5000u);
    }
}

// The graph does have an edge to the goal, so an empty result can only come from the missing
// starts.
TEST(AStar, EmptyStartsGiveEmptyResults) {
    TGraph graph;
    graph.Add(1, 2, 1.0);
    Search search;
    graph.Attach(search);
    EXPECT_THAT(search.FindPathFromAny({}, 2), IsEmpty());
    EXPECT_THAT(search.FindPathBySearch({}, {1, 2}), IsEmpty());
    EXPECT_THAT(search.FindReachable({}, 100.0), IsEmpty());
}

TEST(AStar, GoalAmongTheStartsIsTheWholePath) {
    // 1 reaches 3 at cost 0 too, which must not give 3 a predecessor.
    TGraph graph;
    // 1 -> 4 -> 3 costs 0, the same as 3 has as a start. If an equal cost were enough to replace
    // it, the path would come out as 1, 4, 3.
    graph.Add(1, 4, 0.0).Add(4, 3, 0.0).Add(2, 3, 1.0);
    Search search;
    graph.Attach(search);
    search.OnEstimate = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 0.0; };
    EXPECT_THAT(search.FindPathFromAny({1, 2, 3}, 3), ElementsAre(3u));
    EXPECT_THAT(search.FindPath(3, 3), ElementsAre(3u));
    // Start 2 is listed first but reaches 3 at cost 1, while 3 is there at cost 0: the order of
    // the starts matters only between equal costs.
    EXPECT_THAT(search.FindPathBySearch({2, 3}, {3}), ElementsAre(3u));
}

// A goal the neighbours never produce is given up only once every reachable node has been expanded.
TEST(AStar, UnproducedGoalIsGivenUpAfterTheWholeReachableGraph) {
    TGraph graph;
    // Only 5 leads to 9, and nothing leads from 1 to 5, so the goal exists in the graph but stays
    // out of reach.
    graph.Add(1, 2, 1.0).Add(1, 3, 4.0).Add(2, 4, 1.0).Add(3, 4, 1.0).Add(4, 1, 1.0).Add(5, 9, 1.0);
    Search search;
    graph.Attach(search);
    std::set<TTileID> expanded;
    // Replaces the callback set by Attach with one that also records the node asked about. A set
    // hides repeats, so the test shows which nodes were expanded, not how often.
    search.OnGetNeighbours = [&graph, &expanded](const TTileID& node, void*, Nodes& neighbours) {
        expanded.insert(node);
        const auto out = graph.Edges.find(node);
        if (out == graph.Edges.end()) return;
        for (const auto& edge : out->second)
            neighbours.push_back(edge.first);
    };
    search.OnEstimate = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 0.0; };
    EXPECT_THAT(search.FindPath(1, 9), IsEmpty());
    EXPECT_EQ(expanded, (std::set<TTileID>{1, 2, 3, 4}));
    expanded.clear();
    EXPECT_THAT(search.FindPathBySearch({1}, {9}), IsEmpty());
    EXPECT_EQ(expanded, (std::set<TTileID>{1, 2, 3, 4}));
}

// An edge that cannot be taken, whatever form its cost has, must never be used by any search.
TEST(AStar, BlockedStepsAreNeverTaken) {
    for (double blocked : {Unwritten, Inf, NaN}) {
        SCOPED_TRACE(blocked);
        TGraph withDetour;
        // The way round through 3 costs 5 + 5 = 10, so a bound of 9 takes in 3 but not 2.
        withDetour.Add(1, 2, blocked).Add(1, 3, 5.0).Add(3, 2, 5.0);
        Search search;
        withDetour.Attach(search);
        EXPECT_THAT(search.FindPath(1, 2), ElementsAre(1u, 3u, 2u));
        EXPECT_THAT(search.FindPathBySearch({1}, {2}), ElementsAre(1u, 3u, 2u));
        EXPECT_THAT(search.FindReachable({1}, 9.0), ElementsAre(3u));
        // With an infinite bound, a test of cost against bound alone would let an infinite step
        // through. Here 2 is reachable by the detour anyway; the graph with only the blocked edge
        // below settles that case.
        EXPECT_THAT(search.FindReachable({1}, Inf), ElementsAre(2u, 3u));

        TGraph blockedOnly;
        blockedOnly.Add(1, 2, blocked);
        Search direct;
        blockedOnly.Attach(direct);
        EXPECT_THAT(direct.FindPath(1, 2), IsEmpty());
        EXPECT_THAT(direct.FindPathBySearch({1}, {2}), IsEmpty());
        EXPECT_THAT(direct.FindReachable({1}, Inf), IsEmpty());
    }
}

TEST(AStar, MissingCallbacksFindNothingBeyondTheStarts) {
    TGraph graph;
    graph.Add(1, 2, 1.0);
    Search noCost;
    graph.Attach(noCost);
    // Cleared after Attach, so that exactly one of the two callbacks is missing in each half of
    // the test.
    noCost.OnGetCost = nullptr;
    EXPECT_THAT(noCost.FindPath(1, 2), IsEmpty());
    EXPECT_THAT(noCost.FindReachable({1}, Inf), IsEmpty());

    Search noNeighbours;
    graph.Attach(noNeighbours);
    noNeighbours.OnGetNeighbours = nullptr;
    EXPECT_THAT(noNeighbours.FindPath(1, 2), IsEmpty());
    EXPECT_THAT(noNeighbours.FindReachable({1}, Inf), IsEmpty());
}

TEST(AStar, FindReachableKeepsWithinTheBoundAndLeavesOutTheStarts) {
    // 40 is met first at 6 directly, then at 5 through 30 and 20.
    TGraph graph;
    // From 10 the cheapest costs are 2 for 30, 5 for 20 and for 40, and 6 for 5.
    graph.Add(10, 40, 6.0).Add(10, 30, 2.0).Add(30, 20, 3.0).Add(20, 40, 0.0).Add(40, 5, 1.0);
    struct TCase {
        Nodes Starts;
        double MaxCost;
        Nodes Expected;
    };
    // The bound is inclusive: 2.0 admits 30 and 1.9 does not. Results come in ascending tile
    // order, not by cost, so 5 leads the list at 6.0 although it is the dearest. Negative and NaN
    // bounds admit nothing, and a start given twice counts once.
    const TCase cases[] = {
        {{10}, -0.5, {}},
        {{10}, NaN, {}},
        {{10}, 0.0, {}},
        {{10}, 1.9, {}},
        {{10}, 2.0, {30}},
        {{10}, 5.0, {20, 30, 40}},
        {{10}, 5.5, {20, 30, 40}},
        {{10}, 6.0, {5, 20, 30, 40}},
        {{10}, Inf, {5, 20, 30, 40}},
        {{10, 30}, 0.0, {}},
        {{10, 30}, 3.0, {20, 40}}, // 30 is reached from 10 but stays out as a start
        {{20, 20}, 0.0, {40}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Starts) + " within " + std::to_string(c.MaxCost));
        Search search;
        graph.Attach(search);
        EXPECT_THAT(search.FindReachable(c.Starts, c.MaxCost), ElementsAreArray(c.Expected));
    }
}

TEST(AStar, FindPathBySearchKeepsTheEarlierStartThenTheEarlierGoal) {
    struct TCase {
        std::string Name;
        TGraph Graph;
        Nodes Starts;
        Nodes Goals;
        Nodes Expected;
    };
    // Ties go by position in the lists, not by tile id: swapping the starts swaps the winner, and
    // goals {11, 10} choose 11. A strictly lower cost beats any position.
    const TCase cases[] = {
        {"equal starts", TGraph().Add(1, 10, 2.0).Add(2, 11, 2.0), {1, 2}, {10, 11}, {1, 10}},
        {"equal starts reversed", TGraph().Add(1, 10, 2.0).Add(2, 11, 2.0), {2, 1}, {10, 11}, {2, 11}},
        {"equal goals", TGraph().Add(1, 10, 2.0).Add(1, 11, 2.0), {1}, {11, 10}, {1, 11}},
        {"cheaper later start", TGraph().Add(1, 10, 2.0).Add(2, 11, 1.0), {1, 2}, {10, 11}, {2, 11}},
        {"cheaper later goal", TGraph().Add(1, 10, 2.0).Add(1, 11, 1.5), {1}, {10, 11}, {1, 11}},
        {"goal not reached", TGraph().Add(1, 10, 2.0), {1}, {11}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Search search;
        c.Graph.Attach(search);
        EXPECT_THAT(search.FindPathBySearch(c.Starts, c.Goals), ElementsAreArray(c.Expected));
    }
}

// Two equal paths: the open list's tie placement decides, and the last of two equal neighbours queued is
// taken first.
TEST(AStar, FindPathFromAnyLeavesEqualPathsToTheOpenListOrder) {
    for (bool twoFirst : {true, false}) {
        TGraph graph;
        if (twoFirst)
            graph.Add(1, 2, 1.0).Add(1, 3, 1.0);
        else
            graph.Add(1, 3, 1.0).Add(1, 2, 1.0);
        // Both middle tiles cost 1 and both ways cost 2. With 2 queued before 3, 3 is taken first
        // and becomes the predecessor of 4; the equal offer from 2 comes later and does not
        // replace it.
        graph.Add(2, 4, 1.0).Add(3, 4, 1.0);
        Search search;
        graph.Attach(search);
        search.OnEstimate = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 0.0; };
        EXPECT_THAT(search.FindPath(1, 4), ElementsAre(1u, twoFirst ? 3u : 2u, 4u));
    }
}

TEST(AStar, PathAwareCallbacksSeeThePathSoFar) {
    Search search;
    std::vector<Nodes> neighbourPaths;
    std::vector<std::pair<Nodes, TTileID>> costPaths;
    bool plainCostAsked = false;
    // Offers the next higher tile until 3, so the graph is the chain 1, 2, 3.
    search.OnGetPathNeighbours = [&](const Nodes& path, void*, Nodes& neighbours) {
        neighbourPaths.push_back(path);
        if (path.back() < 3) neighbours.push_back(path.back() + 1);
    };
    // A decoy: where the path-aware callback is set, this one must not be asked, or 99 would turn
    // up among the costed steps.
    search.OnGetNeighbours = [](const TTileID&, void*, Nodes& neighbours) { neighbours.push_back(99); };
    search.OnGetPathCost = [&](const Nodes& path, const TTileID& to, void*, double& cost) {
        costPaths.emplace_back(path, to);
        cost = 1.0;
    };
    // Notes the call but writes no cost, so each step priced this way counts as blocked.
    search.OnGetCost = [&](const TTileID&, const TTileID&, void*, double&) { plainCostAsked = true; };

    EXPECT_THAT(search.FindPath(1, 3), ElementsAre(1u, 2u, 3u));
    // The goal is recognised when it is taken from the open list, so no neighbours are asked for
    // with the path 1, 2, 3.
    EXPECT_THAT(neighbourPaths, ElementsAre(Nodes{1}, Nodes{1, 2}));
    EXPECT_THAT(costPaths, ElementsAre(std::pair{Nodes{1}, 2u}, std::pair{Nodes{1, 2}, 3u}));
    EXPECT_FALSE(plainCostAsked);

    // The bounded flood prices its steps with the plain cost only.
    EXPECT_THAT(search.FindReachable({1}, Inf), IsEmpty());
    EXPECT_TRUE(plainCostAsked);
}

TEST(AStar, PathNeighboursGetTheNodeAloneWhereNoPathIsNeeded) {
    Search search;
    std::vector<Nodes> neighbourPaths;
    search.OnGetPathNeighbours = [&](const Nodes& path, void*, Nodes& neighbours) {
        neighbourPaths.push_back(path);
        if (path.back() < 4) neighbours.push_back(path.back() + 1);
    };
    search.OnGetCost = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 1.0; };
    search.OnEstimate = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 0.0; };
    // Only 3 asks for its path. Nodes{2} in the expected calls is the telling entry: the full path
    // there would be 1, 2, while for the start both forms look alike.
    search.OnNeedsPath = [](const TTileID& node, void*) { return node == 3; };

    EXPECT_THAT(search.FindPath(1, 4), ElementsAre(1u, 2u, 3u, 4u));
    EXPECT_THAT(neighbourPaths, ElementsAre(Nodes{1}, Nodes{2}, Nodes{1, 2, 3}));
    neighbourPaths.clear();
    // 3 lies exactly on the bound and is still expanded, with its path rebuilt as in the path
    // search; its neighbour 4 would cost 3 and is left out.
    EXPECT_THAT(search.FindReachable({1}, 2.0), ElementsAre(2u, 3u));
    EXPECT_THAT(neighbourPaths, ElementsAre(Nodes{1}, Nodes{2}, Nodes{1, 2, 3}));
}

// An owner type of its own, so that the callbacks' typed owner pointer can be seen to reach the
// right object.
struct TProbe {
    int Calls = 0;
};

TEST(AStar, CallbacksGetTheOwner) {
    TProbe probe;
    TAStar<TTileID, TProbe> search(&probe);
    EXPECT_EQ(search.GetOwner(), &probe);
    TGraph graph;
    graph.Add(1, 2, 1.0);
    graph.Attach(search);
    search.OnEstimate = [](const TTileID&, const TTileID&, TProbe* owner, double& cost) {
        ++owner->Calls;
        cost = 0.0;
    };
    EXPECT_THAT(search.FindPath(1, 2), ElementsAre(1u, 2u));
    EXPECT_EQ(probe.Calls, 1);

    Search ownerless;
    // A search built without an owner hands its callbacks its own address instead of null.
    EXPECT_EQ(ownerless.GetOwner(), static_cast<void*>(&ownerless));
}

// Negative steps (from negative weights) must neither hang a search nor make the predecessors circular.
TEST(AStar, NegativeStepsCountAsZero) {
    TGraph graph;
    // Taken as they stand, the steps between 1 and 2 would lower the cost by 2 on every round.
    // Counted as zero they give 0 for 2, 1 for 3 by way of 2 instead of 5 directly, and 1 for 4
    // despite the infinite negative step.
    graph.Add(1, 2, -1.0).Add(2, 1, -1.0).Add(2, 3, 1.0).Add(1, 3, 5.0).Add(3, 4, -Inf);
    Search search;
    graph.Attach(search);
    search.OnEstimate = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 0.0; };
    EXPECT_THAT(search.FindPath(1, 4), ElementsAre(1u, 2u, 3u, 4u));
    EXPECT_THAT(search.FindPathBySearch({1}, {4}), ElementsAre(1u, 2u, 3u, 4u));
    EXPECT_THAT(search.FindReachable({1}, 0.5), ElementsAre(2u));
    EXPECT_THAT(search.FindReachable({1}, 1.0), ElementsAre(2u, 3u, 4u));
    Search::TCostTable costs;
    Search::TPredecessorTable predecessors;
    // Unlike FindReachable, Expand keeps the start in its table, at cost 0, and its return value
    // tells whether the flood ran to its end.
    EXPECT_TRUE(search.Expand(1, costs, predecessors));
    EXPECT_EQ(costs, (Search::TCostTable{{1, 0.0}, {2, 0.0}, {3, 1.0}, {4, 1.0}}));
}

TEST(AStar, ExpansionLimitGivesUpWithAnEmptyResult) {
    EXPECT_EQ(Search().GetMaxExpansions(), 1000000u);
    EXPECT_EQ(AStarMaxExpansions, 1000000u);

    // A chain 1 -> 2 -> ... -> 11: the path search expands 1 to 10, the floods every node.
    TGraph chain;
    for (TTileID node = 1; node <= 10; ++node)
        chain.Add(node, node + 1, 1.0);
    const Nodes fullPath{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Nodes allButStart(fullPath.begin() + 1, fullPath.end());
    // The limits straddle both thresholds. At 10 the path search just succeeds, since taking the
    // goal ends it without an expansion, while the floods need an eleventh. Running short gives an
    // empty result, never a partial one.
    for (uint32_t limit : {9u, 10u, 11u}) {
        SCOPED_TRACE(limit);
        Search search(nullptr, limit);
        chain.Attach(search);
        EXPECT_EQ(search.FindPath(1, 11), limit >= 10 ? fullPath : Nodes{});
        EXPECT_EQ(search.FindPathBySearch({1}, {11}), limit >= 11 ? fullPath : Nodes{});
        EXPECT_EQ(search.FindReachable({1}, 100.0), limit >= 11 ? allButStart : Nodes{});
        Search::TCostTable costs;
        Search::TPredecessorTable predecessors;
        EXPECT_EQ(search.Expand(1, costs, predecessors), limit >= 11);
    }

    // A graph without end and a goal it never produces.
    Search endless(nullptr, 1000);
    endless.OnGetNeighbours = [](const TTileID& node, void*, Nodes& neighbours) {
        neighbours.push_back(node + 1);
    };
    endless.OnGetCost = [](const TTileID&, const TTileID&, void*, double& cost) { cost = 1.0; };
    EXPECT_THAT(endless.FindPath(1, 0), IsEmpty());
    EXPECT_THAT(endless.FindPathBySearch({1}, {0}), IsEmpty());
    EXPECT_THAT(endless.FindReachable({1}, Inf), IsEmpty());
}

// The host's stop check of the searches below: how often it was asked, and its answer.
int32_t gStopChecks = 0;
bool gStopAnswer = false;
int32_t CountingStopCheck(int32_t) {
    ++gStopChecks;
    return gStopAnswer ? 1 : 0;
}

// A request that should stop has its searches give up as at the expansion limit, the path search, the
// flood and the bounded flood alike; the host is asked about once per thousand expansions, not per one.
TEST(AStar, SearchesOfARequestThatShouldStopGiveUp) {
    // Long enough that a search reaches its first poll well before its end; on a short chain it
    // would finish without asking.
    constexpr TTileID kLast = 5001;
    TGraph chain;
    Nodes fullPath{1};
    for (TTileID node = 1; node < kLast; ++node) {
        chain.Add(node, node + 1, 1.0);
        fullPath.push_back(node + 1);
    }
    const Nodes allButStart(fullPath.begin() + 1, fullPath.end());
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        gStopChecks = 0;
        gStopAnswer = stop;
        // Lives to the end of the loop body, so all four searches below run within the same
        // request and share its remembered answer.
        const TRequestStopScope scope(&CountingStopCheck, 7);
        Search search;
        chain.Attach(search);
        EXPECT_EQ(search.FindPath(1, kLast), stop ? Nodes{} : fullPath);
        EXPECT_EQ(search.FindPathBySearch({1}, {kLast}), stop ? Nodes{} : fullPath);
        EXPECT_EQ(search.FindReachable({1}, Inf), stop ? Nodes{} : allButStart);
        Search::TCostTable costs;
        Search::TPredecessorTable predecessors;
        EXPECT_EQ(search.Expand(1, costs, predecessors), !stop);
        // Four searches that each take 5,001 nodes from their open lists ask once per
        // kRequestStopPollInterval nodes; once the answer was stop, never again.
        EXPECT_EQ(gStopChecks, stop ? 1 : 4 * 5001 / static_cast<int32_t>(kRequestStopPollInterval));
    }
    // Outside a request nothing stops.
    gStopAnswer = true;
    Search search;
    chain.Attach(search);
    // The answer is still set to stop, so finding the whole path shows that the check is no longer
    // consulted once the scope has ended.
    EXPECT_EQ(search.FindPath(1, kLast), fullPath);
}

TEST(AStar, TheSearchesOfALineShareItsBudget) {
    TGraph chain;
    for (TTileID node = 1; node <= 10; ++node)
        chain.Add(node, node + 1, 1.0);
    const Nodes fullPath{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Nodes allButStart(fullPath.begin() + 1, fullPath.end());
    // Each kind of search once: 10 + 11 + 11 + 11 steps; the last one short of its steps gives up.
    for (uint64_t steps : {43u, 42u}) {
        SCOPED_TRACE(steps);
        TSearchBudget budget(steps);
        // Declared after the budget so that it ends first and the current budget never points to a
        // destroyed object.
        const TSearchBudget::TScope line(budget);
        Search search;
        chain.Attach(search);
        EXPECT_EQ(search.FindPath(1, 11), fullPath);
        EXPECT_EQ(search.FindPathBySearch({1}, {11}), fullPath);
        EXPECT_EQ(search.FindReachable({1}, 100.0), allButStart);
        Search::TCostTable costs;
        Search::TPredecessorTable predecessors;
        // The first three searches use 32 steps. Of 43 that leaves the 11 Expand needs; of 42 it
        // leaves 10, one too few.
        EXPECT_EQ(search.Expand(1, costs, predecessors), steps == 43);
        // Nothing left is not yet exhausted: with 43 the last step is spent but none was refused.
        // Only a step asked for beyond the budget marks it so.
        EXPECT_EQ(budget.IsExhausted(), steps == 42);
        EXPECT_EQ(budget.GetLeft(), 0u);
        // Spent, every later search gives up at once.
        if (steps == 42) {
            EXPECT_THAT(search.FindPath(1, 2), IsEmpty());
        }
    }
    // An inner scope spends the outer budget; outside any, nothing is charged.
    TSearchBudget outer(10);
    TSearchBudget inner(1000);
    {
        const TSearchBudget::TScope line(outer);
        const TSearchBudget::TScope command(inner);
        Search search;
        chain.Attach(search);
        EXPECT_EQ(search.FindPath(1, 11), fullPath);
        EXPECT_THAT(search.FindPath(1, 11), IsEmpty());
    }
    EXPECT_EQ(inner.GetLeft(), 1000u);
    EXPECT_EQ(TSearchBudget::Current(), nullptr);
    Search search;
    chain.Attach(search);
    EXPECT_EQ(search.FindPath(1, 11), fullPath);
}

TEST(AStar, ReconstructPathFollowsPredecessorsAndStopsOnACircle) {
    Search search;
    // The table maps each node to the one before it. The entry for 7 is off the path and ignored,
    // and a node without an entry is taken as the start.
    EXPECT_THAT(search.ReconstructPath({{2, 1}, {3, 2}, {7, 6}}, 3), ElementsAre(1u, 2u, 3u));
    EXPECT_THAT(search.ReconstructPath({}, 5), ElementsAre(5u));
    EXPECT_THAT(search.ReconstructPath({{1, 2}, {2, 1}}, 1), IsEmpty());
    // The circle 1, 2 does not contain the asked node 3, so it is not enough to watch for a return
    // to where the walk began.
    EXPECT_THAT(search.ReconstructPath({{3, 1}, {1, 2}, {2, 1}}, 3), IsEmpty());
}

// The track form: a start placeholder, segments, and a virtual goal that the neighbours produce on tile 9.
TEST(AStar, TrackSegmentsWithPlaceholderAndVirtualGoal) {
    const TTrackSegment placeholder(5, tdNone, tlNone);
    const TTrackSegment virtualGoal;
    const TTrackSegment toNine(9, tdLeftOutbound, tlGround);
    const TTrackSegment threeRaised(3, tdRightOutbound, tlRaised);
    const TTrackSegment threeGround(3, tdRightOutbound, tlGround);
    const TTrackSegment threeLeft(3, tdLeftOutbound, tlGround);
    TAStar<TTrackSegment> search;
    // All four segments are offered in an order unlike the expected one, so the flood's result
    // must come from sorting.
    search.OnGetNeighbours = [&](const TTrackSegment& node, void*, std::vector<TTrackSegment>& neighbours) {
        if (node == placeholder)
            neighbours = {toNine, threeLeft, threeRaised, threeGround};
        else if (node.TileID == 9)
            neighbours = {virtualGoal};
    };
    search.OnGetCost = [](const TTrackSegment&, const TTrackSegment&, void*, double& cost) { cost = 0.5; };
    search.OnEstimate = [](const TTrackSegment&, const TTrackSegment&, void*, double& cost) { cost = 0.0; };

    EXPECT_THAT(search.FindPath(placeholder, virtualGoal), ElementsAre(placeholder, toNine, virtualGoal));
    // Sorted by tile, then direction, then level: on tile 3 both right outbound segments come
    // before the left one, ground before raised. The virtual goal costs 1.0 and lies outside the
    // bound.
    EXPECT_THAT(search.FindReachable({placeholder}, 0.5),
                ElementsAre(threeGround, threeRaised, threeLeft, toNine));
}

// On random small graphs every search finds the cost that plain Dijkstra finds, and the ties of
// FindPathBySearch fall to the earlier start, then the earlier goal.
TEST(AStar, CostsMatchPlainDijkstraOnRandomGraphs) {
    std::mt19937 random(20261213u);
    // Multiples of a half add up without rounding, so ties are exact and the comparisons below do
    // not hinge on the order of summing.
    const double edgeCosts[] = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 7.0};
    const double bounds[] = {-1.0, 0.0, 1.0, 2.5, 4.0, Inf};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const TTileID count = 2 + random() % 9;
        TGraph graph;
        for (TTileID from = 1; from <= count; ++from)
            for (TTileID to = 1; to <= count; ++to)
                if (from != to && random() % 10 < 3) graph.Add(from, to, edgeCosts[random() % 7]);
        Nodes starts;
        // Starts and goals are drawn independently, so duplicates and goals that are also starts
        // occur among the rounds.
        for (uint32_t i = 0, n = 1 + random() % 3; i < n; ++i)
            starts.push_back(1 + random() % count);
        Nodes goals;
        for (uint32_t i = 0, n = 1 + random() % 2; i < n; ++i)
            goals.push_back(1 + random() % count);
        const TTileID goal = goals.front();
        const std::map<TTileID, double> fromStarts = Dijkstra(graph, starts);
        const std::map<TTileID, double> toGoal = Dijkstra(graph, {goal}, true);

        // Admissible estimates: the true remaining cost scaled by 0, 0.5 or 1 per node.
        Search search;
        graph.Attach(search);
        search.OnEstimate = [&](const TTileID& node, const TTileID&, void*, double& cost) {
            // Scales differ between neighbouring nodes, so an estimate can drop by more than the
            // step costs: 3 left at full scale, then 2 left at scale 0 after a step of 1. A node
            // may thus be expanded before its cheapest cost is known and must be open to
            // improvement. Nodes that cannot reach the goal get Inf, or NaN at scale 0.
            cost = DistanceOf(toGoal, node) * static_cast<double>((node * 7 + round) % 3) / 2.0;
        };
        const Nodes path = search.FindPathFromAny(starts, goal);
        const double expected = DistanceOf(fromStarts, goal);
        if (expected == Inf) {
            EXPECT_THAT(path, IsEmpty());
        } else {
            ASSERT_FALSE(path.empty());
            // Only membership is checked, since equal starts are left to the open list here; the
            // rule for ties belongs to FindPathBySearch below.
            EXPECT_THAT(starts, ::testing::Contains(path.front()));
            EXPECT_EQ(path.back(), goal);
            EXPECT_DOUBLE_EQ(graph.Cost(path), expected);
        }

        double best = Inf;
        TTileID bestStart = 0;
        TTileID bestGoal = 0;
        // Starts outside, goals inside and a strict comparison: the first pair with the lowest
        // cost stays, which is the tie rule being tested. Each start needs its own Dijkstra run,
        // as a joint one would not tell which start won.
        for (TTileID start : starts) {
            const std::map<TTileID, double> fromStart = Dijkstra(graph, {start});
            for (TTileID g : goals)
                if (DistanceOf(fromStart, g) < best) {
                    best = DistanceOf(fromStart, g);
                    bestStart = start;
                    bestGoal = g;
                }
        }
        const Nodes searched = search.FindPathBySearch(starts, goals);
        if (best == Inf) {
            EXPECT_THAT(searched, IsEmpty());
        } else {
            ASSERT_FALSE(searched.empty());
            EXPECT_EQ(searched.front(), bestStart);
            EXPECT_EQ(searched.back(), bestGoal);
            EXPECT_DOUBLE_EQ(graph.Cost(searched), best);
        }

        const double bound = bounds[random() % 6];
        Nodes reachable;
        // The map runs in ascending tile order, the order FindReachable returns, so the lists can
        // be compared directly.
        for (const auto& [node, d] : fromStarts)
            if (d <= bound && std::find(starts.begin(), starts.end(), node) == starts.end())
                reachable.push_back(node);
        EXPECT_EQ(search.FindReachable(starts, bound), reachable) << "within " << bound;
    }
}

// The plain form of the searches: hash tables keyed by node and the open list queuing nodes. Whatever
// the search does to be faster, it must choose the same path among equal ones and reach the same nodes.
Nodes PlainFindPathFromAny(const TGraph& graph, const Nodes& starts, TTileID goal,
                           const std::function<double(TTileID)>& estimate) {
    TPriorityList<double, TTileID> open;
    std::unordered_map<TTileID, double> costs;
    std::unordered_map<TTileID, TTileID> predecessors;
    for (TTileID start : starts) {
        open.Add(0.0, start);
        costs.insert_or_assign(start, 0.0);
    }
    while (open.GetCount() > 0) {
        const TTileID current = open.Pop().Value;
        // Tested when the goal is taken out, not when it is queued, because a cheaper way may
        // still be found in between.
        if (current == goal) {
            Nodes path{goal};
            // A start has cost 0 and no step is negative, so it never gains a predecessor and the
            // walk back ends there.
            for (auto link = predecessors.find(goal); link != predecessors.end();
                 link = predecessors.find(path.back()))
                path.push_back(link->second);
            std::reverse(path.begin(), path.end());
            return path;
        }
        const auto out = graph.Edges.find(current);
        if (out == graph.Edges.end()) continue;
        for (const auto& [next, cost] : out->second) {
            const double tentative = costs.at(current) + cost;
            // A new node enters at infinity, so any finite cost improves it. The cost of the
            // current node is read beforehand, since inserting may rehash the table.
            const auto [known, added] = costs.try_emplace(next, Inf);
            // Equal costs keep the earlier predecessor. There is no closed set: a node already
            // expanded is queued again if a cheaper way to it turns up.
            if (!(tentative < known->second)) continue;
            known->second = tentative;
            predecessors.insert_or_assign(next, current);
            open.Update(tentative + estimate(next), next);
        }
    }
    return {};
}

TEST(AStar, LargeSearchesChooseAmongEqualPathsAsThePlainFormDoes) {
    std::mt19937 random(20261214u);
    // Few distinct costs, so that equal priorities are everywhere; enough nodes that the search's own
    // tables grow several times.
    const double edgeCosts[] = {0.0, 1.0, 1.0, 2.0};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const TTileID count = 300 + random() % 3000;
        const auto node = [&] { return static_cast<TTileID>(1 + random() % count); };
        TGraph graph;
        for (TTileID from = 1; from <= count; ++from)
            for (int edge = 0; edge < 4; ++edge) {
                // One edge per pair: the cost callback finds the first.
                const TTileID to = node();
                // With parallel edges the plain form would price each by its own cost while the
                // callback reports the first, and the two could differ for no fault of the search.
                if (to != from && graph.Find(from, to) == nullptr)
                    graph.Add(from, to, edgeCosts[random() % 4]);
            }
        const Nodes starts = {node(), node()};
        const TTileID goal = node();
        // Even rounds use no estimate; odd ones use 0, 0.25 or 0.5 by tile id. These can exceed
        // the true remaining cost, so the path need not be the cheapest, and the test asks only
        // that both forms choose the same one.
        const auto estimate = [round](TTileID node) { return round % 2 == 0 ? 0.0 : (node % 3) * 0.25; };
        Search search;
        graph.Attach(search);
        search.OnEstimate = [&](const TTileID& node, const TTileID&, void*, double& cost) {
            cost = estimate(node);
        };
        EXPECT_EQ(search.FindPathFromAny(starts, goal), PlainFindPathFromAny(graph, starts, goal, estimate));

        const std::map<TTileID, double> fromStarts = Dijkstra(graph, starts);
        // The flood is checked against Dijkstra instead of a plain twin: which nodes lie within a
        // bound depends on their costs alone, not on how ties fall.
        const double bound = static_cast<double>(random() % 6);
        Nodes reachable;
        for (const auto& [node, d] : fromStarts)
            if (d <= bound && std::find(starts.begin(), starts.end(), node) == starts.end())
                reachable.push_back(node);
        EXPECT_EQ(search.FindReachable(starts, bound), reachable) << "within " << bound;
    }
}

} // namespace
} // namespace tolvane
