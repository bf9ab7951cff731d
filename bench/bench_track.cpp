// Speed of a session's track store: filling it, segment lookups (what the route searches ask) and the
// "what changed since" walks of the clients' updates.

#include "model/GameTrack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvane {
namespace {

constexpr uint32_t kItems = 20000;
constexpr TDateTime kStart = 45000.0;
constexpr TDateTime kStep = 1.0 / 86400.0; // one second per stored item

// Item i lies on tile i / 6 + 1, one of the twelve half-tracks of that tile, so every tile carries six
// items and every segment one; owners and states vary as in a played session.
TTrackSegment SegmentOf(uint32_t i) {
    return {i / 6 + 1, static_cast<TTrackDirection>(i % 12 + 1), i % 7 == 0 ? tlRaised : tlGround};
}

struct Store {
    TDateTime now = kStart;
    std::unique_ptr<TGameTrack> track = std::make_unique<TGameTrack>([this] { return now; });
    std::vector<TTrackSegment> segments;

    Store() {
        segments.reserve(kItems);
        for (uint32_t i = 0; i < kItems; ++i) {
            TTrackItem item(SegmentOf(i), 0, 0.0);
            item.Owner = TPlayer(i % 6 + 1);
            item.State = i % 10 == 0 ? tsPending : tsBuilt;
            item.OperatingCost = ocRegular;
            now += kStep;
            track->PutTrack(item);
            segments.push_back(item.TrackSegment);
        }
    }
};

Store& SharedStore() {
    static Store store;
    return store;
}

void BM_PutTrack20000(benchmark::State& state) {
    for (auto _ : state) {
        Store store;
        benchmark::DoNotOptimize(store.track.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PutTrack20000)->Unit(benchmark::kMillisecond);

void BM_FindTrackAtSegment(benchmark::State& state) {
    Store& store = SharedStore();
    const TTrackStates built{tsBuilt};
    // A fixed stride through the segments, so consecutive lookups hit unrelated buckets.
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.track->FindTrackAtSegment(store.segments[i], built));
        i += 7919;
        if (i >= kItems) i -= kItems;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindTrackAtSegment)->Iterations(1000000);

void BM_FindOwnedTrackInDirection(benchmark::State& state) {
    Store& store = SharedStore();
    const TTrackStates any{tsPending, tsBuilt};
    uint32_t i = 0;
    for (auto _ : state) {
        const TTrackSegment& s = store.segments[i];
        benchmark::DoNotOptimize(
            store.track->FindOwnedTrackInDirection(s.TileID, s.Direction, TPlayer(i % 6 + 1), any));
        i += 7919;
        if (i >= kItems) i -= kItems;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindOwnedTrackInDirection)->Iterations(1000000);

// Arg: how many of the most recently changed items the walk returns.
void BM_GetTracksModifiedSince(benchmark::State& state) {
    Store& store = SharedStore();
    const auto recent = static_cast<uint32_t>(state.range(0));
    const TDateTime since = kStart + (kItems - recent + 1) * kStep;
    const TTrackStates all{tsNone, tsPending, tsBuilt};
    for (auto _ : state) {
        TIterator<uint32_t> ids = store.track->GetTracksModifiedSince(all, since);
        benchmark::DoNotOptimize(ids.MoveNext());
    }
}
BENCHMARK(BM_GetTracksModifiedSince)->Arg(1000)->Arg(kItems)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_GetLatestTrack(benchmark::State& state) {
    Store& store = SharedStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.track->GetLatestTrack(5));
}
BENCHMARK(BM_GetLatestTrack)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tolvane
