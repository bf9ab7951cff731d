// Building searches of different requests run side by side: those of different sessions, and the previews
// of one session, while the other games are served.

#include "engine/tests/RootEngineFixture.h"

#include "model/SessionLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::HexTile;
using testing::kPatchMap;

// Holds every search that reaches it until it is opened, and counts those inside.
class TGate {
public:
    void Arrive() {
        std::unique_lock lock(mutex_);
        ++inside_;
        changed_.notify_all();
        // Bounded, so that a search the test never releases still ends.
        changed_.wait_for(lock, 60s, [&] { return open_; });
    }
    bool WaitInside(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool open_ = false;
};

// A session whose building searches wait at the gate on their first step.
class TGatedEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;
    void GetBuildingStepCost(const TTrackSegment& from, const TTrackSegment& to, TRouteHelper* helper,
                             double& cost) override {
        // Each search runs on a thread of its own here: its first step is the thread's first.
        thread_local bool arrived = false;
        if (Gate != nullptr && !std::exchange(arrived, true)) Gate->Arrive();
        TGameEngine::GetBuildingStepCost(from, to, helper, cost);
    }
    TGate* Gate = nullptr;
};

TEST(SearchSideBySideTest, SearchesOfTwoSessionsAndPreviewsOfOneAreInsideAtOnceWhileAnotherGameIsServed) {
    testing::TRootModelOf<TTolvaneEngine, TGatedEngine> root;
    root.AddPatchTiles();
    root.AddPatchMap();
    TGate gate;
    for (TSessionID id : {1u, 2u, 3u}) {
        TGatedEngine& session = root.AddSessionOn(id, kPatchMap);
        session.AddPlayer(1);
        session.SetPlayerOptionDouble(1, "VirtualBuildingCostWeightBuilding", 1.0);
        session.SetRuleDouble("BuildingCostLand", 1.0);
        if (id != 3) session.Gate = &gate;
    }
    // A preview reads the session only: it searches in a read scope.
    const auto search = [&root](TSessionID id, bool preview) {
        std::optional<TSessionReadScope> reading;
        if (preview) reading.emplace();
        return root.FindBuildPath(id, TPlayer(1), HexTile(0, 2), HexTile(4, 2)).TakeRest().size();
    };
    auto first = std::async(std::launch::async, search, TSessionID{1}, true);
    auto second = std::async(std::launch::async, search, TSessionID{1}, true);
    auto other = std::async(std::launch::async, search, TSessionID{2}, false);
    const bool allInside = gate.WaitInside(3);
    // Meanwhile another game is served, a change to it included, and it searches too.
    root.SetSessionName(3, "Served");
    EXPECT_EQ(root.GetSessionName(3), "Served");
    const size_t served = search(3, false);
    gate.Open();

    EXPECT_TRUE(allInside);
    // Side by side they find what one search alone finds: four edges crossed, two sides each.
    EXPECT_EQ(served, 8u);
    EXPECT_EQ(first.get(), served);
    EXPECT_EQ(second.get(), served);
    EXPECT_EQ(other.get(), served);
}

} // namespace
} // namespace tolvane
