// Speed of option reads by name, the rules engine's hot path, and the heap allocations they cause.

#include "model/Options.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<uint64_t> gAllocations{0};

} // namespace

// Every allocation of this program is counted, so a benchmark can report allocations per read. The
// matching deletes free what malloc gave, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace tolvane;

constexpr int kOptions = 100;
constexpr tolvane::TSessionID kSession = 7;

// Rule names as the engine spells them: mixed case, mostly longer than a short-string buffer.
std::vector<std::string> RuleNames() {
    const char* stems[] = {"BuildingCost", "RaceBonus", "OperatingCost", "TownConnectionBonus",
                           "StepCostFactor"};
    std::vector<std::string> names;
    for (int i = 0; i < kOptions; ++i)
        names.push_back(std::string(stems[i % 5]) + "Level" + std::to_string(i));
    return names;
}

struct Store {
    Store() {
        for (size_t i = 0; i < names.size(); ++i) {
            options.SetFloat(names[i], 0.5 * static_cast<double>(i));
            options.SetSessionFloat(kSession, names[i], 0.25 * static_cast<double>(i));
        }
    }
    std::vector<std::string> names = RuleNames();
    TOptions options;
};

void ReportAllocations(benchmark::State& state, uint64_t before) {
    const uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs/read"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void GetFloatByName(benchmark::State& state) {
    Store store;
    size_t i = 0;
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.options.GetFloat(store.names[i]));
        i = i + 1 == store.names.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(GetFloatByName)->Iterations(1000000);

void GetSessionFloatByName(benchmark::State& state) {
    Store store;
    size_t i = 0;
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.options.GetSessionFloat(kSession, store.names[i]));
        i = i + 1 == store.names.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(GetSessionFloatByName)->Iterations(1000000);

void GetFloatOfAbsentName(benchmark::State& state) {
    Store store;
    const std::string absent = "NoSuchRuleAnywhereInTheStore";
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.options.GetFloat(absent));
    ReportAllocations(state, before);
}
BENCHMARK(GetFloatOfAbsentName)->Iterations(1000000);

// For comparison: a caller that builds an owning key for every read.
void GetFloatByOwningKey(benchmark::State& state) {
    Store store;
    size_t i = 0;
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            store.options.GetFloatByKey(TOptionKey::CreateForSession(kSession, store.names[i])));
        i = i + 1 == store.names.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(GetFloatByOwningKey)->Iterations(1000000);

// The floor: a plain hash map of lower-case names to doubles, read with names already in lower case.
void StdUnorderedMapFind(benchmark::State& state) {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> names = RuleNames();
    std::unordered_map<std::string, double, Hash, std::equal_to<>> map;
    for (std::string& name : names) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        map.emplace(name, 1.0);
    }
    size_t i = 0;
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(std::string_view(names[i]))->second);
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(StdUnorderedMapFind)->Iterations(1000000);

// Writes rebuild the whole value record; rules are written rarely.
void SetFloatByName(benchmark::State& state) {
    Store store;
    size_t i = 0;
    double value = 0;
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        store.options.SetFloat(store.names[i], value);
        value += 1;
        i = i + 1 == store.names.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(SetFloatByName)->Iterations(100000);

} // namespace
