// Speed of the model's own containers against the standard ones they stand in for.

#include "model/LightDictionary.h"
#include "model/PriorityList.h"
#include "model/TLTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace tolvane;

// Times a dictionary and a priority list under repeatable workloads, with std::map doing the same
// insertions and lookups as the dictionary. Keys, operations and steps are prepared before the
// timed loops, with fixed seeds where they are random, so iterations repeat identical work.
// Results pass through DoNotOptimize, which keeps the compiler from dropping work whose outcome is
// otherwise unused. The registrations at the end choose the key order, the share of updates and
// the number of nodes.
constexpr int Keys = 100000;

// The keys run from 1 to 100000 without gaps or duplicates, so zero is never a key.
std::vector<uint32_t> AscendingKeys() {
    std::vector<uint32_t> keys(Keys);
    for (int i = 0; i < Keys; ++i)
        keys[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
    return keys;
}

// The generator is seeded anew on each call, so the dictionary and the map get the same
// permutation.
std::vector<uint32_t> ShuffledKeys() {
    std::vector<uint32_t> keys = AscendingKeys();
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

// The tile table is filled in ascending id order; sessions add players in any order.
template <bool Shuffled>
void LightDictionaryInsert(benchmark::State& state) {
    const std::vector<uint32_t> keys = Shuffled ? ShuffledKeys() : AscendingKeys();
    for (auto _ : state) {
        // A fresh dictionary per iteration keeps every Add an insertion of a new key. Its
        // construction and destruction fall inside the measured time, as they do for the map.
        TLightUIntDictionary<uint64_t> dictionary;
        for (uint32_t key : keys)
            dictionary.Add(key, key);
        benchmark::DoNotOptimize(dictionary.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

template <bool Shuffled>
void StdMapInsert(benchmark::State& state) {
    const std::vector<uint32_t> keys = Shuffled ? ShuffledKeys() : AscendingKeys();
    for (auto _ : state) {
        std::map<uint32_t, uint64_t> map;
        for (uint32_t key : keys)
            map.emplace(key, key);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

void LightDictionaryLookup(benchmark::State& state) {
    TLightUIntDictionary<uint64_t> dictionary;
    for (uint32_t key : AscendingKeys())
        dictionary.Add(key, key);
    const std::vector<uint32_t> probes = ShuffledKeys();
    for (auto _ : state) {
        // The sum needs 64 bits: the keys 1 to 100000 add up to 5,000,050,000, which overflows 32.
        uint64_t sum = 0;
        for (uint32_t key : probes) {
            uint64_t value = 0;
            // The result can be ignored because every probe is a key added above.
            dictionary.TryGetValue(key, value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

void StdMapLookup(benchmark::State& state) {
    std::map<uint32_t, uint64_t> map;
    for (uint32_t key : AscendingKeys())
        map.emplace(key, key);
    const std::vector<uint32_t> probes = ShuffledKeys();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t key : probes) {
            auto it = map.find(key);
            // Every probe hits, as in the dictionary's lookup, so both loops measure successful
            // searches and reach the same sum.
            if (it != map.end()) sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

void LightDictionaryIterate(benchmark::State& state) {
    TLightUIntDictionary<uint64_t> dictionary;
    for (uint32_t key : AscendingKeys())
        dictionary.Add(key, key);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t value : dictionary.GetValues())
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

// An A*-like mix: the open list grows with Add and Update of nodes seen before, and shrinks by Pop.
// The argument is the share of Update in percent.
void PriorityListMixed(benchmark::State& state) {
    const auto updatePercent = static_cast<uint32_t>(state.range(0));
    struct Op {
        uint32_t Kind; // 0 add, 1 update, 2 pop
        double Priority;
        TTrackSegment Node;
    };
    std::mt19937 random(11);
    std::vector<Op> ops(Keys);
    for (Op& op : ops) {
        const uint32_t roll = random() % 100;
        // What Update leaves of the hundred rolls is split three to one between Add and Pop, in
        // integer arithmetic. At 20 percent, rolls 0 to 19 update, 20 to 79 add and 80 to 99 pop;
        // at 50 percent, 37 rolls add and 13 pop.
        op.Kind = roll < updatePercent ? 1 : (roll < updatePercent + (100 - updatePercent) * 3 / 4 ? 0 : 2);
        op.Priority = static_cast<double>(random() % 5000) / 10.0;
        op.Node =
            TTrackSegment(random() % 20000 + 1, static_cast<TTrackDirection>(random() % 12 + 1), tlGround);
    }
    int64_t largest = 0;
    for (auto _ : state) {
        TPriorityList<double, TTrackSegment> list;
        for (const Op& op : ops) {
            switch (op.Kind) {
            case 0:
                list.Add(op.Priority, op.Node);
                break;
            case 1:
                list.Update(op.Priority, op.Node);
                break;
            default:
                benchmark::DoNotOptimize(list.Pop());
                break;
            }
        }
        // The count is taken after the whole sequence, so this is the size at the end and not the
        // peak during it.
        largest = std::max<int64_t>(largest, list.GetCount());
        benchmark::DoNotOptimize(list.GetCount());
    }
    state.counters["final_size"] = static_cast<double>(largest);
    state.SetItemsProcessed(state.iterations() * Keys);
}

// The open list of a route search: take the cheapest node, then queue its six neighbours a little
// further on; a neighbour that is queued already gets its new priority by Update. The argument is the
// number of distinct nodes (the size of the searched area).
void PriorityListSearchPattern(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    std::mt19937 random(5);
    // Each step pairs a cost increase of 0 to 9.75, in quarters, with the node it leads to.
    std::vector<std::pair<double, uint32_t>> steps(Keys);
    for (auto& step : steps)
        step = {static_cast<double>(random() % 40) / 4.0, static_cast<uint32_t>(random() % nodes)};
    for (auto _ : state) {
        TPriorityList<double, uint32_t> list;
        // The start node gives the first Pop something to take.
        list.Add(0.0, 0);
        size_t next = 0;
        // A round uses six steps and starts only if six remain: 100000 steps give 16,666 rounds,
        // and the last four stay unused.
        while (next + 6 <= steps.size()) {
            const auto current = list.Pop();
            // Increases are never negative, so no neighbour is queued below the priority of the
            // node just taken.
            for (int i = 0; i < 6; ++i, ++next)
                list.Update(current.Key + steps[next].first, steps[next].second);
        }
        benchmark::DoNotOptimize(list.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * Keys);
}

// The template argument selects the key order: false is ascending, true is shuffled.
BENCHMARK(LightDictionaryInsert<false>)
    ->Name("LightDictionary/InsertAscending")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapInsert<false>)->Name("StdMap/InsertAscending")->Unit(benchmark::kMillisecond);
BENCHMARK(LightDictionaryInsert<true>)->Name("LightDictionary/InsertShuffled")->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapInsert<true>)->Name("StdMap/InsertShuffled")->Unit(benchmark::kMillisecond);
BENCHMARK(LightDictionaryLookup)->Name("LightDictionary/Lookup")->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapLookup)->Name("StdMap/Lookup")->Unit(benchmark::kMillisecond);
BENCHMARK(LightDictionaryIterate)->Name("LightDictionary/IterateValues")->Unit(benchmark::kMillisecond);
BENCHMARK(PriorityListMixed)
    ->Name("PriorityList/Mixed")
    ->Arg(0)
    ->Arg(20)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);
// With 500 nodes the steps keep returning to the same few; with 20000 each node is drawn about
// five times on average.
BENCHMARK(PriorityListSearchPattern)
    ->Name("PriorityList/SearchPattern")
    ->Arg(500)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

} // namespace
