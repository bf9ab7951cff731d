// Speed of the model root: linking the tile table (time and the memory it takes on top of the table),
// and finding a session and working in it from several threads, on distinct sessions or all on one.

#include "model/GameSession.h"
#include "model/TolvaneData.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Heap bytes in use and the highest value since the last reset, counted by the global allocator.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

void CountAllocation(void* p) {
    if (!p) return;
    const int64_t now = gInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    CountAllocation(p);
    return p;
}

void Free(void* p) noexcept {
    if (!p) return;
    gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}

namespace tolvane {
namespace {

constexpr double kHalfSqrt3 = 0.8660254037844386;

// A rectangular board of about `count` tiles in rows of hexagons, ids from 1 in row order; `outlier`
// adds one more tile far away (as a bad server reply could place it).
std::unique_ptr<TTolvaneData> Board(int64_t count, bool outlier) {
    auto model = std::make_unique<TTolvaneData>();
    const auto width = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (int64_t i = 0; i < count; ++i) {
        const int64_t row = i / width;
        const int64_t column = i % width;
        auto tile = TTolvaneData::TMapTile::Create(static_cast<TTileID>(i + 1));
        tile.PosX = static_cast<double>(column) + (row % 2 == 1 ? 0.5 : 0.0);
        tile.PosY = static_cast<double>(row) * kHalfSqrt3;
        model->AddTile(tile);
    }
    if (outlier) {
        auto tile = TTolvaneData::TMapTile::Create(static_cast<TTileID>(count + 1));
        tile.PosX = 1e9;
        tile.PosY = -1e9;
        model->AddTile(tile);
    }
    return model;
}

void BM_LinkTiles(benchmark::State& state) {
    const int64_t count = state.range(0);
    const bool outlier = state.range(1) != 0;
    std::unique_ptr<TTolvaneData> model = Board(count, outlier);
    int64_t extra = 0;
    for (auto _ : state) {
        const int64_t before = gInUse.load();
        gPeak.store(before);
        model->LinkTiles();
        extra = std::max(extra, gPeak.load() - before);
    }
    if (model->GetRightNeighbour(1) != 2) state.SkipWithError("tiles not linked");
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
    state.counters["bytes_per_tile"] = static_cast<double>(extra) / static_cast<double>(count);
}
BENCHMARK(BM_LinkTiles)
    ->ArgNames({"tiles", "outlier"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

constexpr TSessionID kSessions = 16;
constexpr TPlayerID kPlayersPerSession = 4;

// Sixteen sessions of four players on a small linked board.
class SessionModel : public TTolvaneData {
public:
    SessionModel() {
        for (TTileID id = 1; id <= 4; ++id) {
            auto tile = TMapTile::Create(id);
            tile.PosX = static_cast<double>(id);
            AddTile(tile);
        }
        LinkTiles();
        for (TSessionID sessionID = 1; sessionID <= kSessions; ++sessionID) {
            auto session = std::make_unique<TGameSession>(sessionID);
            session->SetOnGetNeighbourTiles(GetNeighbourFunction());
            for (TPlayerID p = 1; p <= kPlayersPerSession; ++p)
                session->AddPlayer(sessionID * 100 + p);
            AddSession(std::move(session));
        }
    }
};

SessionModel& Sessions() {
    static SessionModel model;
    return model;
}

// One accessor call as the command handlers make it: find the session, work in it, give it back.
template <bool Distinct, bool Neighbour>
void BM_FindSessionAndWork(benchmark::State& state) {
    SessionModel& model = Sessions();
    const TSessionID sessionID =
        Distinct ? static_cast<TSessionID>(state.thread_index() % kSessions) + 1 : TSessionID{1};
    const TPlayerID playerID = sessionID * 100 + 1;
    for (auto _ : state) {
        TSessionUseReference session = model.FindSession(sessionID);
        if constexpr (Neighbour)
            benchmark::DoNotOptimize(session->GetNeighbourTile(2, mdRight));
        else
            benchmark::DoNotOptimize(session->GetPlayerCredit(playerID));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_FindSessionAndWork, true, false)
    ->Name("FindSession+Credit/distinct")
    ->ThreadRange(1, 16)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_FindSessionAndWork, false, false)
    ->Name("FindSession+Credit/one")
    ->ThreadRange(1, 16)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_FindSessionAndWork, true, true)
    ->Name("FindSession+Neighbour/distinct")
    ->ThreadRange(1, 16)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_FindSessionAndWork, false, true)
    ->Name("FindSession+Neighbour/one")
    ->ThreadRange(1, 16)
    ->UseRealTime();

} // namespace
} // namespace tolvane
