// A whole game in memory: three players build between three towns by calls of the engine, the building
// stage passes to the operating stage, a race is run and the game finishes.

#include "engine/TolvaneEngine.h"

#include "RootEngineFixture.h"
#include "model/tests/SessionPlayFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::RowRoute;

constexpr int kMaxTurns = 30; // every loop below is bounded

class WholeGameTest : public testing::TRootEngineTest {
protected:
    void SetUp() override {
        // Twelve tiles: rows 0 to 2, columns 0 to 3.
        for (int r = 0; r <= 4; ++r)
            for (int q = 0; q <= 4; ++q)
                if (r > 2 || q > 3) map->SetHasTile(HexTile(q, r), false);
        MakeTown(kWestTown, tn11);
        MakeTown(kEastTown, tn12);
        MakeTown(kSouthTown, tn13);
        engine->SetRuleDouble("BuildingCostTown", 1.0);
        engine->SetRuleString("HomeTowns", "11;12;13");
        engine->SetRuleDouble("InitialCredit", 100.0);
        engine->SetRuleIntegerArray("BuildingStageDice", {6});
        engine->SetRuleIntegerArray("OperatingStageDice", {8});
        engine->SetRuleDouble("RegularOperatingCost", 1.0);
        engine->SetRuleInteger("MinRouteLength", 2);
        engine->SetRuleInteger("MaxUsageOfForeignTracks", 10);
        engine->SetRuleDouble("ForeignTracksFee", 1.0);
        engine->SetRuleDoubleArray("RaceBonus", {10.0, 4.0, 2.0});
        engine->SetEndOperatingStageRaces(1);
        for (TPlayerID id : {1u, 2u, 3u})
            engine->SetPlayerBuildingAllowance(id, 0.0);
    }

    // What a build command does: the path must start where the player may build and be affordable.
    bool BuildIfAllowed(TPlayerID playerID, const TBuildPath& path) {
        if (!root.IsBuildPathPossible(kSession, playerID, &path)) return false;
        const int32_t cost = root.GetPathBuildingCost(kSession, playerID, &path);
        if (cost >= engine->GetRuleInteger("Infinity") ||
            cost >
                root.GetOwnerBuildingAllowance(kSession, root.GetBuilder(kSession, playerID, path[0].TileID)))
            return false;
        Build(playerID, path);
        return true;
    }

    const TTileID kWestTown = HexTile(0, 0);
    const TTileID kEastTown = HexTile(3, 0);
    const TTileID kSouthTown = HexTile(1, 2);
};

TEST_F(WholeGameTest, PlayersBuildRaceAndFinish) {
    // Each player's plan: player 1 joins west and east along row 0, player 2 comes up from the south
    // town and on beside player 1's line, player 3 asks the engine for its path out of the east town.
    std::map<TPlayerID, TBuildPath> plans = {
        {1, Through({kWestTown, HexTile(1, 0), HexTile(2, 0), kEastTown})},
        {2, Through({kSouthTown, HexTile(1, 1), HexTile(1, 0), HexTile(2, 0)})},
    };
    std::set<TPlayerID> building = {1, 2, 3};
    root.SetSessionRunning(kSession, true);
    ASSERT_TRUE(engine->IsBuildingStage());
    EXPECT_EQ(engine->GetPlayerCredit(1), 100.0);
    for (int turn = 0; turn < kMaxTurns && !building.empty(); ++turn) {
        const TPlayerID active = root.UpdateActivePlayer(kSession);
        ASSERT_NE(active, 0u);
        root.RollDice(kSession, active);
        ASSERT_GE(engine->GetPlayerBuildingAllowance(active), 6.0);
        if (active == 3)
            plans[3] = Items(root.FindBuildPath(kSession, TPlayer::CreateAny(3), kEastTown, HexTile(2, 0)));
        if (building.contains(active) && BuildIfAllowed(active, plans[active])) building.erase(active);
        root.SetPlayerActive(kSession, active, false);
    }
    ASSERT_TRUE(building.empty()) << "players still building: " << building.size();
    EXPECT_TRUE(engine->IsTileBuiltBy(TPlayer(3), HexTile(2, 0)));
    // Players 2 and 3 run beside player 1's line: whoever came later paid for it.
    EXPECT_NE(engine->GetPlayerCredit(1), 100.0);
    ASSERT_TRUE(root.CanEndBuildingStage(kSession));
    EXPECT_TRUE(Items(root.GetUnconnectedTowns(kSession)).empty());
    root.SetSessionOperatingStage(kSession, true);
    ASSERT_TRUE(engine->IsOperatingStage());

    // Terminals are drawn for everyone: west to east; every player then decides its itinerary.
    const TPlayerID first = root.UpdateActivePlayer(kSession);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(engine->CanPlayerChooseTerminal(first));
    TScriptedRandom terminals({0, 1}); // tn11, tn12
    engine->SetRandomSource(terminals);
    root.SetPlayerRacing(kSession, first, true);
    engine->SetRandomSource(root.random);
    const std::vector<TTrackSegment> route = RowRoute(0, 0, 3);
    for (int turn = 0; turn < 3; ++turn) {
        const TPlayerID active = turn == 0 ? first : root.UpdateActivePlayer(kSession);
        ASSERT_TRUE(engine->IsPlayerRacing(active)) << "player " << active;
        ASSERT_TRUE(engine->CanPlayerSetItinerary(active)) << "player " << active;
        for (size_t i = 0; i < route.size(); ++i)
            engine->SetPlayerItineraryItem(active, static_cast<int32_t>(i), route[i]);
        ASSERT_TRUE(engine->IsPlayerItineraryValid(active)) << "player " << active;
        root.SetPlayerActive(kSession, active, false);
    }
    ASSERT_TRUE(engine->IsRaceStarted());
    // The race counts from its start, but the game's last race is run before the game ends.
    EXPECT_FALSE(root.IsGameOver(kSession));

    // The race: every player rolls and runs to the end of its itinerary.
    for (int turn = 0; turn < kMaxTurns && !engine->HaveAllPlayersArrived(); ++turn) {
        const TPlayerID active = root.UpdateActivePlayer(kSession);
        ASSERT_NE(active, 0u);
        root.RollDice(kSession, active);
        engine->ResetPlayerTrainPosition(active, route.back());
        root.SetPlayerActive(kSession, active, false);
    }
    ASSERT_TRUE(engine->HaveAllPlayersArrived());
    // The players with an allowance left take their last turns.
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        const TPlayerID active = root.UpdateActivePlayer(kSession);
        if (active == 0) break;
        root.SetPlayerActive(kSession, active, false);
    }
    EXPECT_EQ(engine->GetRaceCount(), 1u);
    ASSERT_TRUE(root.IsGameOver(kSession));
    root.SetSessionFinished(kSession, true);
    EXPECT_TRUE(engine->IsFinished());
    EXPECT_NE(engine->GetRankedPlayerID(0), 0u);
}

} // namespace
} // namespace tolvane
