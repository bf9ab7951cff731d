/*
 * Checks when the root holds its model lock while a session works, and that it returns its use
 * reference on the session afterwards. A probing session overrides a few virtual methods and
 * notes, at each call, whether another thread could take the lock. Each case runs one root
 * accessor and compares the notes with what is expected of it. A last test makes the session throw
 * and then removes it, which can finish only if the reference was returned.
 */
#include "model/TolvaneData.h"

#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatchMap;
using testing::TRootModel;

// A session that notes, whenever the root calls one of its probes, whether another thread could take
// the model lock at that moment; and that can be told to fail.
class ProbeSession : public TGameSession {
public:
    ProbeSession(TSessionID sessionID, const TRootModel& model) : TGameSession(sessionID), model_(model) {}

    std::string GetName() override {
        // Noted before the throw, so that a failing call also counts as having reached the
        // session.
        Note();
        if (fail) throw Error("Session failed");
        return TGameSession::GetName();
    }
    bool IsTileConnected(TTileID tileID) override {
        Note();
        return TGameSession::IsTileConnected(tileID);
    }
    TTrackLevel GetOwnerTrackLevel(const TPlayer& owner, TTileID tileID, TTrackDirection direction) override {
        Note();
        return TGameSession::GetOwnerTrackLevel(owner, tileID, direction);
    }
    TGameMap* GetMap() override {
        Note();
        return TGameSession::GetMap();
    }
    void SetMap(TGameMap* map) override {
        Note();
        TGameSession::SetMap(map);
    }
    int32_t GetPlayerItineraryCount(TPlayerID playerID) override {
        Note();
        return TGameSession::GetPlayerItineraryCount(playerID);
    }

    // One entry per probe call: true when the model lock was free.
    std::vector<bool> lockFree;
    bool fail = false;

private:
    // The trial has to come from another thread: the model lock is recursive, so the thread that
    // holds it could take it again and would see it as free.
    void Note() { lockFree.push_back(model_.IsModelLockFree()); }
    const TRootModel& model_;
};

struct LockCase {
    std::string Name;
    std::function<void(TTolvaneData&)> Call;
    // The expected state for every probe call the accessor causes, not just the first.
    bool HoldsModelLock;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.Name;
}

class AccessorLockTest : public ::testing::TestWithParam<LockCase> {};

// Session accessors hold only a use reference while the session works; the few that combine the
// session with the map or the tile links hold the model lock throughout.
TEST_P(AccessorLockTest, ModelLockWhileTheSessionWorksOnlyWhereTheFamilySaysSo) {
    TRootModel model;
    model.AddPatchTiles();
    TGameMap& map = model.AddPatchMap();
    map.SetTileNumbers(HexTile(1, 1), {tn23});
    auto owned = std::make_unique<ProbeSession>(1, model);
    // Taken before the pointer is moved into the model, which owns the session from then on; the
    // object itself stays where it is.
    ProbeSession& session = *owned;
    model.Adopt(std::move(owned), kPatchMap);
    session.AddPlayer(1);
    // Adopt has already called SetMap, which leaves a note. Without clearing, setup would be
    // judged as part of the accessor's work.
    session.lockFree.clear();

    GetParam().Call(model);
    // Without this, an accessor that reached no probe would pass, since the loop below would have
    // nothing to compare.
    ASSERT_FALSE(session.lockFree.empty()) << "the accessor did not reach the session";
    for (const bool free : session.lockFree)
        EXPECT_EQ(free, !GetParam().HoldsModelLock);
    // A reference still counted here would block a later removal of the session.
    EXPECT_EQ(session.GetUseCount(), 0);
}

// A new accessor belongs here only if it calls one of the methods ProbeSession overrides. Those
// marked true also need the map or the tile links, so the lock must span the whole call.
INSTANTIATE_TEST_SUITE_P(
    Accessors, AccessorLockTest,
    ::testing::Values(
        LockCase{"GetSessionName", [](TTolvaneData& m) { m.GetSessionName(1); }, false},
        LockCase{"IsTileConnected", [](TTolvaneData& m) { m.IsTileConnected(1, HexTile(1, 1)); }, false},
        LockCase{"GetPlayerTrackDirectionAt",
                 [](TTolvaneData& m) { m.GetPlayerTrackDirectionAt(1, 1, HexTile(1, 1), mdLeft); }, false},
        LockCase{"GetPlayerItineraryCount", [](TTolvaneData& m) { m.GetPlayerItineraryCount(1, 1); }, false},
        LockCase{"AppendPlayerItineraryItem",
                 [](TTolvaneData& m) {
                     m.AppendPlayerItineraryItem(1, 1, {HexTile(1, 1), mdLeft});
                 },
                 false},
        LockCase{"GetTrackConnectionKind",
                 [](TTolvaneData& m) { m.GetTrackConnectionKind(1, 1, HexTile(1, 1), HexTile(2, 1)); }, true},
        LockCase{"GetConnectedTowns", [](TTolvaneData& m) { m.GetConnectedTowns(1); }, true},
        LockCase{"GetUnconnectedTowns", [](TTolvaneData& m) { m.GetUnconnectedTowns(1); }, true},
        LockCase{"IsUphill", [](TTolvaneData& m) { m.IsUphill(1, HexTile(1, 1), HexTile(2, 1)); }, true},
        LockCase{"FindSessionTile", [](TTolvaneData& m) { m.FindSessionTile(1, "Alder"); }, true},
        LockCase{"GetSessionTileName", [](TTolvaneData& m) { m.GetSessionTileName(1, HexTile(1, 1)); }, true},
        LockCase{"SetSessionMap", [](TTolvaneData& m) { m.SetSessionMap(1, "patch"); }, true}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.Name; });

TEST(AccessorFailureTest, AnErrorOfTheSessionPassesAndTheUseReferenceIsReturned) {
    TRootModel model;
    auto owned = std::make_unique<ProbeSession>(1, model);
    ProbeSession& session = *owned;
    model.Adopt(std::move(owned), {});
    // Set only after Adopt, so that the session is filed normally and fails at the accessor call
    // alone.
    session.fail = true;
    EXPECT_THROW(model.GetSessionName(1), Error);
    EXPECT_EQ(session.GetUseCount(), 0);
    // The exception must have released the lock too, whichever stage of the call it left from.
    EXPECT_TRUE(model.IsModelLockFree());
    model.SetSessionExists(1, false); // would wait forever for a reference never returned
    EXPECT_FALSE(model.HasSession(1));
}

} // namespace
} // namespace tolvane
