#pragma once
// The rules engine's generic best-first search: the caller supplies the graph, the step costs and the
// estimate.

#include "base/Iterator.h"
#include "base/RequestStop.h"
#include "engine/SearchBudget.h"
#include "model/PriorityList.h"
#include "model/TLTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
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

// The open list of one search over numbered nodes: TPriorityList<double, number>'s order to the pair, pair
// for pair, but held in blocks of a few hundred pairs, so that a pair goes in or out by moving the pairs of
// one block instead of all those above it (a large map's search queues tens of thousands).
//
// TPriorityList places a new pair where its binary search first meets an equal priority. Its probes go
// below the priorities lower than the new one, above the higher ones and stop in the run of equal ones, so
// once that run is known the probes are counted out without reading a pair (Place). Priorities are never
// NaN here: the searches queue only sums of safe steps and estimates.
class TSearchOpenList {
public:
    struct TEntry {
        double Key = 0.0;
        uint32_t Value = 0;
    };

    int32_t GetCount() const { return static_cast<int32_t>(count_); }

    void Add(double key, uint32_t value) {
        InsertAt(Place(key), TEntry{key, value});
        TQueued& queued = QueuedEntry(value);
        queued.KeyKnown = queued.Count == 0;
        queued.Key = key;
        ++queued.Count;
    }

    // Requeues the value: its queued pair of lowest position goes first.
    void Update(double key, uint32_t value) {
        if (value < queued_.size() && queued_[value].Count > 0) RemoveAt(FindFirst(value));
        Add(key, value);
    }

    // The pair of lowest priority; the list must not be empty.
    TEntry Pop() {
        std::vector<TEntry>& first = blocks_.front();
        const TEntry entry = first.back();
        first.pop_back();
        if (first.empty()) blocks_.erase(blocks_.begin());
        --count_;
        Dequeued(entry.Value);
        return entry;
    }

private:
    static constexpr size_t MaxBlock = 512;

    struct TQueued {
        uint32_t Count = 0;
        bool KeyKnown = false; // while queued once since it was last not queued
        double Key = 0.0;
    };

    void Dequeued(uint32_t value) {
        TQueued& queued = queued_[value];
        // Which of its priorities remains is not tracked.
        if (--queued.Count > 0) queued.KeyKnown = false;
    }

    TQueued& QueuedEntry(uint32_t value) {
        if (value >= queued_.size()) queued_.resize(size_t(value) + 1);
        return queued_[value];
    }

    // Blocks hold ascending runs of priority, each block stored highest first (popped from its end).
    // The number of pairs below the key (or, with orEqual, not above it).
    size_t CountBelow(double key, bool orEqual) const {
        size_t below = 0;
        for (const std::vector<TEntry>& block : blocks_) {
            const double highest = block.front().Key;
            if (orEqual ? !(key < highest) : highest < key) {
                below += block.size();
                continue;
            }
            // Stored descending: the pairs below the key are the tail of the block.
            const auto tail = orEqual ? std::upper_bound(block.begin(), block.end(), key,
                                                         [](double k, const TEntry& e) { return e.Key <= k; })
                                      : std::upper_bound(block.begin(), block.end(), key,
                                                         [](double k, const TEntry& e) { return e.Key < k; });
            return below + static_cast<size_t>(block.end() - tail);
        }
        return below;
    }

    // Where TPriorityList's binary search puts a new pair of the priority, counted from the lowest.
    size_t Place(double key) const {
        if (count_ == 0) return 0;
        const size_t lower = CountBelow(key, false);
        const size_t notHigher = CountBelow(key, true); // the equal ones lie in [lower, notHigher)
        size_t lo = 0;
        size_t hi = count_ - 1;
        while (hi > lo) {
            const size_t mid = lo + (hi - lo) / 2;
            if (mid < lower)
                lo = mid + 1;
            else if (mid >= notHigher)
                hi = mid;
            else
                return mid;
        }
        return lo < lower ? lo + 1 : lo;
    }

    // The block and the index in it of the pair at a position counted from the lowest; a position one past
    // a block's pairs is that block's (so that a pair can go in at the end).
    std::pair<size_t, size_t> Locate(size_t position) const {
        size_t b = 0;
        while (b + 1 < blocks_.size() && position > blocks_[b].size()) {
            position -= blocks_[b].size();
            ++b;
        }
        return {b, blocks_[b].size() - position};
    }

    void InsertAt(size_t position, const TEntry& entry) {
        ++count_;
        if (blocks_.empty()) {
            blocks_.emplace_back().push_back(entry);
            return;
        }
        const auto [b, index] = Locate(position);
        std::vector<TEntry>& block = blocks_[b];
        block.insert(block.begin() + static_cast<std::ptrdiff_t>(index), entry);
        if (block.size() <= MaxBlock) return;
        // The upper half moves to a block of its own just above.
        std::vector<TEntry> upper(block.begin(), block.begin() + MaxBlock / 2);
        block.erase(block.begin(), block.begin() + MaxBlock / 2);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    }

    void RemoveAt(size_t position) {
        const auto [b, index] = Locate(position + 1); // the pair itself, never one past a block
        std::vector<TEntry>& block = blocks_[b];
        Dequeued(block[index].Value);
        block.erase(block.begin() + static_cast<std::ptrdiff_t>(index));
        if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
        --count_;
    }

    // The lowest position holding the value, which is queued.
    size_t FindFirst(uint32_t value) const {
        const TQueued& queued = queued_[value];
        size_t position = queued.Count == 1 && queued.KeyKnown ? CountBelow(queued.Key, false) : 0;
        for (const TEntry* entry = nullptr; position < count_; ++position) {
            const auto [b, index] = Locate(position + 1);
            entry = &blocks_[b][index];
            if (entry->Value == value) return position;
        }
        return count_; // not reached: the value is queued
    }

    std::vector<std::vector<TEntry>> blocks_;
    size_t count_ = 0;
    std::vector<TQueued> queued_; // by value
};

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

// A small index of its own for most nodes a search meets, so that numbering them needs no hash probe;
// Of gives None for a node without one. Nodes of equal index may still differ (a segment at another
// level): one of them takes the index and the others are hashed.
template <class T>
struct TAStarNodeIndex {
    static constexpr size_t None = std::numeric_limits<size_t>::max();
    static size_t Of(const T& /*node*/) { return None; }
};

template <>
struct TAStarNodeIndex<TTrackSegment> {
    static constexpr size_t None = std::numeric_limits<size_t>::max();
    // Tiles beyond hold no index: the table grows with the highest index met.
    static constexpr TTileID MaxTile = 1u << 18;
    static size_t Of(const TTrackSegment& node) {
        const auto direction = static_cast<uint32_t>(node.Direction);
        if (node.TileID >= MaxTile || direction >= 16) return None;
        return size_t(node.TileID) * 16 + direction;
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
        TSearchOpenList open;
        TNumberedNodes nodes;
        for (const T& start : starts) {
            const uint32_t number = nodes.Number(start);
            open.Add(0.0, number);
            nodes.Cost(number) = 0.0;
        }
        TNodeList neighbours;
        uint32_t budget = maxExpansions_;
        while (open.GetCount() > 0) {
            // A request that should stop (its client has gone, the server is stopping) gives its searches
            // up as the expansion cap does.
            if (RequestStopPolled()) return {};
            const uint32_t number = open.Pop().Value;
            // A copy: numbering the neighbours may move the stored nodes.
            const T current = nodes.Node(number);
            if (current == goal) return nodes.PathTo(number);
            if (!MayExpand(budget)) return {};
            const double base = nodes.Cost(number);
            // Relaxing neighbours never changes the path to current (its nodes cost no more than it).
            const TNodeList path = OnGetPathCost ? nodes.PathTo(number) : TNodeList{};
            NeighboursOf(current, number, nodes, neighbours);
            for (const T& neighbour : neighbours) {
                const double tentative = base + StepCost(current, neighbour, path);
                const uint32_t next = nodes.Number(neighbour);
                if (!(tentative < nodes.Cost(next))) continue;
                nodes.Cost(next) = tentative;
                nodes.Predecessor(next) = number;
                open.Update(tentative + Estimate(neighbour, goal), next);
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
        TSearchOpenList open;
        TNumberedNodes nodes;       // Cost holds the cost of queued nodes only
        std::vector<uint8_t> state; // by number: NotMet, Queued or Closed
        const auto stateOf = [&state](uint32_t number) -> uint8_t& {
            if (number >= state.size()) state.resize(size_t(number) + 1, NotMet);
            return state[number];
        };
        TNodeList reached;
        for (const T& start : starts) {
            const uint32_t number = nodes.Number(start);
            if (stateOf(number) != NotMet) continue;
            stateOf(number) = Queued;
            nodes.Cost(number) = 0.0;
            open.Add(0.0, number);
        }
        TNodeList neighbours;
        uint32_t budget = maxExpansions_;
        while (open.GetCount() > 0) {
            if (RequestStopPolled()) return {};
            const auto [cost, number] = open.Pop();
            const T current = nodes.Node(number);
            if (cost <= maxCost) reached.push_back(current);
            stateOf(number) = Closed;
            if (!MayExpand(budget)) return {};
            NeighboursOf(current, number, nodes, neighbours);
            for (const T& neighbour : neighbours) {
                const double step = PlainStepCost(current, neighbour);
                // An impassable step stays impassable under an infinite bound too.
                if (step == Infinity) continue;
                const double next = cost + step;
                if (next > maxCost) continue;
                const uint32_t other = nodes.Number(neighbour);
                uint8_t& known = stateOf(other);
                if (known == NotMet) {
                    open.Add(next, other);
                    known = Queued;
                    nodes.Cost(other) = next;
                    nodes.Predecessor(other) = number;
                } else if (known == Queued && next < nodes.Cost(other)) {
                    open.Update(next, other);
                    nodes.Cost(other) = next;
                    nodes.Predecessor(other) = number;
                }
            }
        }
        std::sort(reached.begin(), reached.end(), TLess{});
        reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
        std::erase_if(reached, [&](const T& node) { return !nodes.HasPredecessor(node); });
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

    // The neighbours as the callbacks give them over a predecessor table. FindPathFromAny and
    // FindReachable keep their own numbered tables and ask the callbacks directly.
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
    using TSearchSet = std::pmr::unordered_set<T>;
    enum : uint8_t { NotMet, Queued, Closed };

    // The nodes one search has met, numbered from 0 in the order met, with their cost and predecessor in
    // arrays by number: one look-up per node met instead of one per table, by the node's index where it
    // has one, else by a hash probe.
    class TNumberedNodes {
    public:
        static constexpr uint32_t None = std::numeric_limits<uint32_t>::max();

        TNumberedNodes() : indexed_(TakeIndexTable()) {}
        ~TNumberedNodes() {
            // The table goes back to the thread's spares as it was taken: all free.
            for (const T& node : nodes_) {
                const size_t index = TAStarNodeIndex<T>::Of(node);
                if (index != TAStarNodeIndex<T>::None) (*indexed_)[index] = 0;
            }
            SpareIndexTables().push_back(std::move(indexed_));
        }
        TNumberedNodes(const TNumberedNodes&) = delete;
        TNumberedNodes& operator=(const TNumberedNodes&) = delete;

        // The node's number; a new node gets the next one, at cost +Infinity without a predecessor.
        uint32_t Number(const T& node) {
            const size_t index = TAStarNodeIndex<T>::Of(node);
            if (index != TAStarNodeIndex<T>::None) {
                std::vector<uint32_t>& indexed = *indexed_;
                if (index >= indexed.size()) indexed.resize(std::max(index + 1, 2 * indexed.size()), 0);
                const uint32_t held = indexed[index];
                if (held == 0) {
                    indexed[index] = static_cast<uint32_t>(nodes_.size()) + 1;
                    return Append(node);
                }
                if (nodes_[held - 1] == node) return held - 1;
            }
            if (2 * (hashed_ + 1) > slots_.size()) Grow();
            for (size_t slot = SlotOf(node);; slot = (slot + 1) & (slots_.size() - 1)) {
                const uint32_t held = slots_[slot];
                if (held == 0) {
                    slots_[slot] = static_cast<uint32_t>(nodes_.size()) + 1;
                    ++hashed_;
                    return Append(node);
                }
                if (nodes_[held - 1] == node) return held - 1;
            }
        }
        const T& Node(uint32_t number) const { return nodes_[number]; }
        double& Cost(uint32_t number) { return costs_[number]; }
        uint32_t& Predecessor(uint32_t number) { return predecessors_[number]; }
        bool HasPredecessor(const T& node) const {
            const uint32_t number = Find(node);
            return number != None && predecessors_[number] != None;
        }
        // The chain of predecessors ending at the node, first node first; empty when it runs in a circle.
        TNodeList PathTo(uint32_t number) const {
            TNodeList path{nodes_[number]};
            for (uint32_t link = predecessors_[number]; link != None; link = predecessors_[link]) {
                if (path.size() > nodes_.size()) return {};
                path.push_back(nodes_[link]);
            }
            std::reverse(path.begin(), path.end());
            return path;
        }

    private:
        // Tables by index, all entries free, kept per thread between searches: a large map's table would
        // otherwise be taken from the system and cleared for every search.
        static std::vector<std::unique_ptr<std::vector<uint32_t>>>& SpareIndexTables() {
            thread_local std::vector<std::unique_ptr<std::vector<uint32_t>>> spares;
            return spares;
        }
        static std::unique_ptr<std::vector<uint32_t>> TakeIndexTable() {
            auto& spares = SpareIndexTables();
            if (spares.empty()) return std::make_unique<std::vector<uint32_t>>();
            std::unique_ptr<std::vector<uint32_t>> table = std::move(spares.back());
            spares.pop_back();
            return table;
        }

        uint32_t Append(const T& node) {
            nodes_.push_back(node);
            costs_.push_back(Infinity);
            predecessors_.push_back(None);
            return static_cast<uint32_t>(nodes_.size() - 1);
        }
        uint32_t Find(const T& node) const {
            const size_t index = TAStarNodeIndex<T>::Of(node);
            if (index != TAStarNodeIndex<T>::None && index < indexed_->size()) {
                const uint32_t held = (*indexed_)[index];
                if (held == 0) return None; // the first node of an index always takes it
                if (nodes_[held - 1] == node) return held - 1;
            }
            if (slots_.empty()) return None;
            for (size_t slot = SlotOf(node);; slot = (slot + 1) & (slots_.size() - 1)) {
                const uint32_t held = slots_[slot];
                if (held == 0) return None;
                if (nodes_[held - 1] == node) return held - 1;
            }
        }
        size_t SlotOf(const T& node) const {
            // Fibonacci hashing: the high bits of the product mix every bit of the hash.
            return static_cast<size_t>((uint64_t(std::hash<T>{}(node)) * 0x9E3779B97F4A7C15ull) >> shift_);
        }
        // Rehashes the nodes without an index of their own: those that do not hold their index.
        void Grow() {
            const size_t size = slots_.empty() ? 1024 : 2 * slots_.size();
            shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
            slots_.assign(size, 0);
            for (uint32_t number = 0; number < nodes_.size(); ++number) {
                const size_t index = TAStarNodeIndex<T>::Of(nodes_[number]);
                if (index != TAStarNodeIndex<T>::None && (*indexed_)[index] == number + 1) continue;
                size_t slot = SlotOf(nodes_[number]);
                while (slots_[slot] != 0)
                    slot = (slot + 1) & (size - 1);
                slots_[slot] = number + 1;
            }
        }

        std::vector<T> nodes_;
        std::vector<double> costs_;
        std::vector<uint32_t> predecessors_;
        std::unique_ptr<std::vector<uint32_t>> indexed_; // by index: 1 + number, 0 for a free entry
        std::vector<uint32_t> slots_;                    // open addressing: 1 + number, 0 for a free slot
        size_t hashed_ = 0;
        unsigned shift_ = 64;
    };

    // GetNeighbours over numbered nodes, into a list the search reuses.
    void NeighboursOf(const T& node, uint32_t number, const TNumberedNodes& nodes, TNodeList& neighbours) {
        neighbours.clear();
        if (OnGetPathNeighbours && OnNeedsPath && !OnNeedsPath(node, owner_)) {
            lastNode_.assign(1, node);
            OnGetPathNeighbours(lastNode_, owner_, neighbours);
        } else if (OnGetPathNeighbours)
            OnGetPathNeighbours(nodes.PathTo(number), owner_, neighbours);
        else if (OnGetNeighbours)
            OnGetNeighbours(node, owner_, neighbours);
    }
    // Room for the neighbours of a hexagonal grid's track segment without growing.
    static constexpr size_t ExpectedNeighbours = 8;

    TOwner* DefaultOwner(TOwner* owner) {
        if constexpr (std::is_void_v<TOwner>)
            return owner != nullptr ? owner : static_cast<void*>(this);
        else
            return owner;
    }

    // Every expansion of every search passes here: false when the search must give up now, past its own
    // cap or past the search budget of the request line it runs for.
    static bool MayExpand(uint32_t& expansions) {
        if (expansions == 0 || !ChargeSearchStep()) return false;
        --expansions;
        return true;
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
            if (RequestStopPolled()) return false;
            const T current = open.Pop().Value;
            // A node may be queued more than once; only its first, cheapest pair is expanded.
            if (!closed.insert(current).second) continue;
            if (!MayExpand(budget)) return false;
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
