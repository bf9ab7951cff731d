// Speed of a session's play state: the race places of six players on long itineraries (each place adds up
// every other player's remaining itinerary cost) and the operating cost of single train steps. Both report
// the heap allocations per call, counted by the replaced global operator new below.

#include "model/GameSession.h"

#include "base/Random.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t> allocations{0};

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tolvane {
namespace {

constexpr int kPlayers = 6;
constexpr int kSteps = 300;       // items of each player's itinerary
constexpr int kHalfTracks = 5000; // built half-tracks walked by the step-cost benchmark

// A train route of `steps` half-tracks over fresh tiles from firstTile on: out of each tile's centre to the
// right, into the next from the left; every third tile bends through its top-right side instead, so the
// curve minimum comes into play.
std::vector<TTrackSegment> Route(TTileID firstTile, int steps) {
    std::vector<TTrackSegment> route;
    route.reserve(static_cast<size_t>(steps));
    TTileID tile = firstTile;
    route.emplace_back(tile, tdRightOutbound, tlGround);
    while (static_cast<int>(route.size()) < steps) {
        ++tile;
        route.emplace_back(tile, tdLeftInbound, tlGround);
        if (static_cast<int>(route.size()) < steps)
            route.emplace_back(tile, tile % 3 == 0 ? tdTopRightOutbound : tdRightOutbound, tlGround);
    }
    return route;
}

struct RaceSession {
    TScriptedRandom random{{0}};
    std::unique_ptr<TGameSession> session = std::make_unique<TGameSession>(1, &random);

    RaceSession() {
        session->SetOperatingCost(ocRegular, 1.0);
        session->SetOperatingCost(ocSlightCurve, 2.0);
        session->SetOperatingCost(ocSharpCurve, 3.0);
        session->SetRuleIntegerArray("OperatingStageDice", {1, 2, 3, 4, 5, 6});
        session->SetRuleDoubleArray("RaceBonus", {10.0, 6.0, 3.0});
        session->SetOperatingStage(true);
        for (TPlayerID id = 1; id <= kPlayers; ++id) {
            session->AddPlayer(id);
            const std::vector<TTrackSegment> route = Route(id * 10000, kSteps);
            for (size_t i = 0; i < route.size(); ++i) {
                session->SetTrackSegmentBuilt(TPlayer(id), route[i], true);
                session->SetSegmentOperatingCostType(TPlayer(id), route[i], ocRegular);
                session->SetPlayerItineraryItem(id, static_cast<int32_t>(i), route[i]);
            }
            session->SetPlayerItineraryFlag(id, true);
            session->SetPlayerTurns(id, id % 3);
            session->SetPlayerTrainPosition(id, route[static_cast<size_t>(id) * 20]);
        }
        session->SetRaceStarted(true);
    }
};

void BM_RacePlacesSixPlayers(benchmark::State& state) {
    RaceSession race;
    TGameSession& session = *race.session;
    int64_t calls = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        for (TPlayerID id = 1; id <= kPlayers; ++id)
            benchmark::DoNotOptimize(session.GetPlayerRacePlace(id));
        calls += kPlayers;
    }
    const auto allocated = static_cast<double>(allocations.load() - before);
    state.counters["allocs/place"] = benchmark::Counter(allocated / static_cast<double>(calls));
    state.counters["places/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RacePlacesSixPlayers)->Unit(benchmark::kMicrosecond);

void BM_StepOperatingCost(benchmark::State& state) {
    TScriptedRandom random{{0}};
    TGameSession session(1, &random);
    session.SetOperatingCost(ocRegular, 1.0);
    session.SetOperatingCost(ocSlightCurve, 2.0);
    const TPlayer owner(1);
    const std::vector<TTrackSegment> track = Route(1, kHalfTracks);
    for (const TTrackSegment& segment : track) {
        session.SetTrackSegmentBuilt(owner, segment, true);
        session.SetSegmentOperatingCostType(owner, segment, ocRegular);
    }

    int64_t calls = 0;
    double sum = 0.0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        for (size_t i = 1; i < track.size(); ++i)
            sum += session.GetStepOperatingCost(owner, track[i - 1], track[i]);
        calls += static_cast<int64_t>(track.size()) - 1;
    }
    benchmark::DoNotOptimize(sum);
    const auto allocated = static_cast<double>(allocations.load() - before);
    state.counters["allocs/call"] = benchmark::Counter(allocated / static_cast<double>(calls));
    state.counters["sec/call"] = benchmark::Counter(
        static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepOperatingCost)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tolvane
