// Building searches of different requests run side by side: those of different sessions, and the previews
// of one session, while the other games are served.

#include "engine/tests/RootEngineFixture.h"

#include "engine/Limits.h"
#include "model/SessionLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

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

    // Whether another thread could take the session whole as each search from a tile began; noted only where
    // a test asks, as the other tests run such searches side by side.
    bool NoteFreeAtSearch = false;
    std::vector<bool> FreeAtSearch;
    TIterator<TTileID> GetReachableTiles(const TPlayer& owner, TTileID tileID, double budget) override {
        if (NoteFreeAtSearch)
            FreeAtSearch.push_back(std::async(std::launch::async, [this] {
                                       if (!Lock().try_lock()) return false;
                                       Lock().unlock();
                                       return true;
                                   }).get());
        return TGameEngine::GetReachableTiles(owner, tileID, budget);
    }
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

// The targets of a preview from a tile, as the game processor asks for them: in a read scope.
std::vector<TTileID> PreviewFromTile(TTolvaneEngine& root, TSessionID id) {
    const TSessionReadScope reading;
    return root.GetBuildTargetsFrom(id, 1, HexTile(4, 4)).TakeRest();
}

// Sessions 1 to `count` on the patch map, each with player 1 who may build two tiles of land; by id - 1.
std::vector<TGatedEngine*> AddBuildingSessions(testing::TRootModelOf<TTolvaneEngine, TGatedEngine>& root,
                                               TSessionID count) {
    root.AddPatchTiles();
    root.AddPatchMap();
    std::vector<TGatedEngine*> sessions;
    for (TSessionID id = 1; id <= count; ++id) {
        TGatedEngine& session = root.AddSessionOn(id, kPatchMap);
        session.AddPlayer(1);
        session.SetRuleDouble("BuildingCostLand", 1.0);
        session.SetPlayerBuildingAllowance(1, 2.0);
        sessions.push_back(&session);
    }
    return sessions;
}

// A preview from a tile reads only the session it names: while its search runs, a second one of the same
// session searches beside it, and another game is served, though every request takes the model's lock to
// find its session.
TEST(SearchSideBySideTest, PreviewsFromATileSearchSideBySideWhileAnotherGameIsServed) {
    testing::TRootModelOf<TTolvaneEngine, TGatedEngine> root;
    const std::vector<TGatedEngine*> sessions = AddBuildingSessions(root, 2);
    const std::vector<TTileID> alone = PreviewFromTile(root, 2);
    ASSERT_FALSE(alone.empty());
    TGate gate;
    sessions[0]->Gate = &gate;
    auto first = std::async(std::launch::async, PreviewFromTile, std::ref(root), TSessionID{1});
    auto second = std::async(std::launch::async, PreviewFromTile, std::ref(root), TSessionID{1});
    const bool bothInside = gate.WaitInside(2);
    // On a thread of its own, so that a request kept waiting shows as one not served in time.
    auto served = std::async(std::launch::async, [&root] {
        root.SetSessionName(2, "Served");
        return root.GetSessionName(2);
    });
    const bool servedMeanwhile = served.wait_for(30s) == std::future_status::ready;
    gate.Open();

    EXPECT_TRUE(bothInside);
    EXPECT_TRUE(servedMeanwhile);
    EXPECT_EQ(served.get(), "Served");
    EXPECT_EQ(first.get(), alone);
    EXPECT_EQ(second.get(), alone);
}

// A preview from a tile weighs the builder, its allowance and the search on one state of the session: it
// holds the session, as a reader, from before it reads the builder until its search ends, so no change comes
// between them.
TEST(SearchSideBySideTest, APreviewFromATileHoldsItsSessionFromTheBuilderToTheEndOfItsSearch) {
    testing::TRootModelOf<TTolvaneEngine, TGatedEngine> root;
    TGatedEngine& session = *AddBuildingSessions(root, 1).front();
    session.NoteFreeAtSearch = true;
    ASSERT_FALSE(PreviewFromTile(root, 1).empty());
    EXPECT_EQ(session.FreeAtSearch, std::vector<bool>{false});
}

// A session keeps the memo of one search for its next one: none while its searches run, one once they have
// ended, however many ran at once.
TEST(SearchSideBySideTest, ASessionKeepsOneSearchMemoAndNoneWhileItsSearchesRun) {
    testing::TRootModelOf<TTolvaneEngine, TGatedEngine> root;
    TGatedEngine& session = *AddBuildingSessions(root, 1).front();
    PreviewFromTile(root, 1);
    const size_t one = session.KeptSearchMemoBytes();
    ASSERT_GT(one, 0u);
    EXPECT_EQ(TGameEngine::AllKeptSearchMemoBytes(), one);
    TGate gate;
    session.Gate = &gate;
    auto first = std::async(std::launch::async, PreviewFromTile, std::ref(root), TSessionID{1});
    auto second = std::async(std::launch::async, PreviewFromTile, std::ref(root), TSessionID{1});
    const bool bothInside = gate.WaitInside(2);
    // The memo kept is in the hands of one of them: the other made its own.
    const size_t keptMeanwhile = session.KeptSearchMemoBytes();
    gate.Open();
    first.get();
    second.get();

    EXPECT_TRUE(bothInside);
    EXPECT_EQ(keptMeanwhile, 0u);
    EXPECT_EQ(session.KeptSearchMemoBytes(), one);
    EXPECT_EQ(TGameEngine::AllKeptSearchMemoBytes(), one);
}

// All sessions together keep at most the total of their memos; past it the least recently kept goes.
TEST(SearchSideBySideTest, TheKeptSearchMemosStayWithinTheirTotal) {
    struct TRestore {
        ~TRestore() { TGameEngine::SetMaxKeptSearchMemoBytes(kMaxKeptSearchMemoBytes); }
    } restore;
    struct TCase {
        int64_t Past; // the total, past what the two memos hold
        bool FirstKept;
        bool SecondKept;
    };
    const TCase cases[] = {{0, true, true}, {-1, false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Past);
        testing::TRootModelOf<TTolvaneEngine, TGatedEngine> root;
        const std::vector<TGatedEngine*> sessions = AddBuildingSessions(root, 2);
        PreviewFromTile(root, 1);
        PreviewFromTile(root, 2);
        const size_t first = sessions[0]->KeptSearchMemoBytes();
        const size_t second = sessions[1]->KeptSearchMemoBytes();
        ASSERT_GT(first, 0u);
        ASSERT_GT(second, 0u);
        TGameEngine::SetMaxKeptSearchMemoBytes(
            static_cast<size_t>(static_cast<int64_t>(first + second) + c.Past));
        EXPECT_EQ(sessions[0]->KeptSearchMemoBytes() != 0, c.FirstKept);
        EXPECT_EQ(sessions[1]->KeptSearchMemoBytes() != 0, c.SecondKept);
        EXPECT_LE(TGameEngine::AllKeptSearchMemoBytes(), first + second + c.Past);
        // A memo larger than the total alone is not kept at all.
        TGameEngine::SetMaxKeptSearchMemoBytes(second - 1);
        PreviewFromTile(root, 2);
        EXPECT_EQ(TGameEngine::AllKeptSearchMemoBytes(), 0u);
        TGameEngine::SetMaxKeptSearchMemoBytes(kMaxKeptSearchMemoBytes);
    }
}

} // namespace
} // namespace tolvane
