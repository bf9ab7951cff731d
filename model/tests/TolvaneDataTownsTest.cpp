/*
 * Checks what the model works out from a session's rules, map and recorded track: which towns and
 * special destinations are reached, when the building stage is complete, and which tiles lie
 * beside or around one another. SetUp lays out the patch, one map and session 1; the tests add
 * track or rules straight to that session and read the answers back through the model by session
 * number. The parameterised suites run one test body over a table of named cases. The ring suite
 * needs neither map nor session and makes its own model with tiles alone.
 */
#include "model/TolvaneData.h"

#include "TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::TRootModel;

// Towns 23 (1, 1), 45 (3, 3) and 11 (2, 0) on the patch; players 1 to 3 in session 1, in the building
// stage.
class RootTownsTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for every test, so track and rules set in one test
    // never reach another.
    void SetUp() override {
        model.AddPatchTiles();
        map = &model.AddPatchMap();
        map->SetTileNumbers(t23, {tn23});
        map->SetTileNumbers(t45, {tn45});
        map->SetTileNumbers(t11, {tn11});
        session = &model.AddSessionOn(1, kPatchMap);
        for (TPlayerID id : {1u, 2u, 3u})
            session->AddPlayer(id);
        // IsBuildingStageComplete answers false outside this stage, so the completion cases depend
        // on this call.
        session->SetBuildingStage(true);
    }

    // A half-track of the player on the tile, recorded as built in that turn.
    void Build(TPlayerID playerID, TTileID tileID, uint32_t turn) {
        // One outbound half-track on the tile's right side is enough for a town there to count as
        // reached. The built flag and the turn are stored by separate calls, and the questions
        // about turns need both.
        const TTrackSegment segment(tileID, tdRightOutbound, tlGround);
        session->SetTrackSegmentBuilt(TPlayer(playerID), segment, true);
        session->SetTrackSegmentTurn(TPlayer(playerID), segment, turn);
    }

    // Spreads the turns evenly and gives the remainder to player 1: 16 becomes 6, 5 and 5.
    void SetTotalTurns(uint32_t total) {
        session->SetPlayerTurns(1, total - 2 * (total / 3));
        session->SetPlayerTurns(2, total / 3);
        session->SetPlayerTurns(3, total / 3);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(session->GetTotalTurns(), total);
    }

    TRootModel model;
    // Both point at objects handed out by the model. Tests add further sessions and maps and go on
    // using these pointers, so the objects must not move.
    TGameMap* map = nullptr;
    TGameSession* session = nullptr;
    // HexTile(x, y) on the patch is tile 100 + 10 * y + x, so these are 111, 133 and 102. Lists in
    // ascending tile order therefore put t11 before t23.
    const TTileID t23 = HexTile(1, 1);
    const TTileID t45 = HexTile(3, 3);
    const TTileID t11 = HexTile(2, 0);
};

// A town counts as connected through track in the session, whoever owns it; HasPlayerTrackAtTile
// is the question that looks at a single player.
TEST_F(RootTownsTest, TownsByWhetherTrackReachesThem) {
    Build(1, t45, 3);
    EXPECT_EQ(Items(model.GetConnectedTowns(1)), std::vector<TTileID>{t45});
    EXPECT_EQ(Items(model.GetUnconnectedTowns(1)), (std::vector<TTileID>{t11, t23}));
    EXPECT_TRUE(model.IsTileConnected(1, t45));
    EXPECT_TRUE(model.HasPlayerTrackAtTile(1, 1, t45));
    EXPECT_FALSE(model.HasPlayerTrackAtTile(1, 2, t45));
    model.AddSessionOn(2, {});
    EXPECT_TRUE(Items(model.GetUnconnectedTowns(2)).empty()) << "no map, no towns";
}

// With three towns, N left means the (3 - N)th town reached: two left came at turn 4, one left at
// turn 7. The later turn is built first here, so the answer must follow the recorded turns and not
// the order of the calls. A result of 0 stands both for a count that held from the start and for
// one not reached yet.
TEST_F(RootTownsTest, TurnAtWhichTheUnreachedTownsCameDownToACount) {
    EXPECT_EQ(model.GetTownsLeftTurn(1, 3), 0u) << "never more towns left than there are";
    EXPECT_EQ(model.GetTownsLeftTurn(1, 1), 0u) << "no town reached yet";
    Build(2, t23, 7);
    Build(1, t45, 4);
    EXPECT_EQ(model.GetTownsLeftTurn(1, 2), 4u);
    EXPECT_EQ(model.GetTownsLeftTurn(1, 1), 7u);
    EXPECT_EQ(model.GetTownsLeftTurn(1, 0), 0u) << "too few towns reached";
}

struct CompletionCase {
    std::string Name;
    int32_t TownsLeft;   // rule EndBuildingStageTownsLeft
    bool ConnectAll;     // reach the third town too
    uint32_t TotalTurns; // of the three players together
    bool Expected;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failure messages instead of raw bytes.
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.Name;
}

// The parameter is mixed in through WithParamInterface because RootTownsTest already derives from
// Test; TestWithParam would bring in a second Test base.
class BuildingStageCompleteTest : public RootTownsTest,
                                  public ::testing::WithParamInterface<CompletionCase> {};

// Two of three towns reached, the second at turn 10; the players must then idle for two rounds.
TEST_P(BuildingStageCompleteTest, EveryTownOrFewLeftForLongEnough) {
    // Two idle rounds of three players are 6 turns, counted from the turn at which the allowed
    // number of towns was left. One left dates from turn 10, so 15 is too early and 16 completes;
    // two left dates from turn 4 and completes at 10; three or more left dates from turn 0 and
    // completes at 6.
    session->SetRuleInteger("EndBuildingStageTownsLeft", GetParam().TownsLeft);
    session->SetRuleInteger("EndBuildingStageIdleRounds", 2);
    Build(1, t23, 4);
    Build(2, t45, 10);
    // Once the third town is reached at turn 12 no idle rounds are needed, so a total of 12
    // already completes the stage.
    if (GetParam().ConnectAll) Build(3, t11, 12);
    SetTotalTurns(GetParam().TotalTurns);
    EXPECT_EQ(model.IsBuildingStageComplete(1), GetParam().Expected);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildingStageCompleteTest,
    ::testing::Values(CompletionCase{"OneLeftNotIdleLongEnough", 1, false, 15, false},
                      CompletionCase{"OneLeftIdleTwoRounds", 1, false, 16, true},
                      CompletionCase{"TwoLeftAllowedCountsFromTheFirstTown", 2, false, 10, true},
                      CompletionCase{"NoneLeftAllowed", 0, false, 100, false},
                      CompletionCase{"NegativeRuleNeedsEveryTown", -1, false, 100, false},
                      CompletionCase{"NegativeRuleWithEveryTown", -1, true, 12, true},
                      CompletionCase{"EveryTownAtOnce", 0, true, 12, true},
                      // As many towns left as the map has: the count held from the first turn.
                      CompletionCase{"AllTownsLeftIdleTwoRounds", 3, false, 6, true},
                      CompletionCase{"MoreTownsLeftThanTheMapHasNotIdleLongEnough", 100, false, 5, false},
                      CompletionCase{"MoreTownsLeftThanTheMapHasIdleTwoRounds", 100, false, 6, true}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) { return info.param.Name; });

TEST_F(RootTownsTest, BuildingStageCompletionNeedsTheBuildingStage) {
    TGameSession& bare = model.AddSessionOn(2, {});
    EXPECT_FALSE(model.IsBuildingStageComplete(2)) << "not yet in the building stage";
    bare.SetBuildingStage(true);
    EXPECT_TRUE(model.IsBuildingStageComplete(2)) << "no map: no town is unreached";
    model.SetMapExists("Plain", true);
    // The map is added as "Plain" and looked up as "plain": map names are found regardless of
    // case.
    testing::FillWithLand(*model.FindMap("plain"));
    TGameSession& plain = model.AddSessionOn(3, "Plain");
    plain.AddPlayer(4);
    plain.SetBuildingStage(true);
    EXPECT_TRUE(model.IsBuildingStageComplete(3)) << "a map without towns";
    session->SetOperatingStage(true);
    // With all three towns reached, no unreached town can explain the false below; the stage alone
    // decides it.
    Build(1, t23, 1);
    Build(1, t45, 1);
    Build(1, t11, 1);
    EXPECT_FALSE(model.IsBuildingStageComplete(1)) << "past the building stage";
}

TEST_F(RootTownsTest, SpecialDestinationsByWhetherTrackReachesThem) {
    EXPECT_TRUE(model.GetConnectedSpecialDestinationNumbers(1).IsEmpty());
    EXPECT_TRUE(model.GetUnconnectedSpecialDestinationNumbers(1).IsEmpty()) << "no named destination";
    const TTileID port = HexTile(0, 4);
    const TTileID mine = HexTile(4, 0);
    map->SetTileNumbers(port, {tni12});
    map->SetTileNumbers(mine, {tni34});
    map->SetTileNumbers(HexTile(4, 4), {tni56}); // unnamed: not counted either way
    map->SetSpecialDestinationName(tni12, "Port");
    map->SetSpecialDestinationName(tni34, "Mine");
    Build(1, mine, 2);
    // Track reaches the unnamed destination as well, so it would turn up among the connected
    // numbers if names were not required.
    Build(1, HexTile(4, 4), 2);
    EXPECT_EQ(model.GetConnectedSpecialDestinationNumbers(1), TTileNumbers({tni34}));
    EXPECT_EQ(model.GetUnconnectedSpecialDestinationNumbers(1), TTileNumbers({tni12}));
}

TEST_F(RootTownsTest, HomeTowns) {
    // The rule lists town numbers separated by semicolons; each one comes back as a terminal that
    // pairs the number with the tile carrying it.
    session->SetRuleString("HomeTowns", "23;45");
    EXPECT_EQ(Items(model.GetHomeTownTerminals(1)),
              (std::vector<TTerminal>{TTerminal(tn23, t23), TTerminal(tn45, t45)}));
    EXPECT_TRUE(model.IsHomeTownTerminal(1, TTerminal(tn23, t23)));
    EXPECT_FALSE(model.IsHomeTownTerminal(1, TTerminal(tn11, t11)));
    EXPECT_FALSE(model.GetTileLeaveInDifferentDirections(1, t23));
    model.SetTileLeaveInDifferentDirections(1, t23, true);
    EXPECT_TRUE(model.GetTileLeaveInDifferentDirections(1, t23));
}

TEST_F(RootTownsTest, BuildableUphillAndFacingSides) {
    session->SetRuleDouble("BuildingCostLand", 1.0);
    EXPECT_TRUE(model.IsTileBuildable(1, HexTile(2, 2)));
    map->SetTerrain(HexTile(2, 2), {ttHill});
    // Uphill depends on the direction of travel: it holds from a tile without a hill onto one with
    // a hill, and not on the way back.
    EXPECT_TRUE(model.IsUphill(1, HexTile(1, 2), HexTile(2, 2)));
    EXPECT_FALSE(model.IsUphill(1, HexTile(2, 2), HexTile(1, 2)));
    map->SetTerrain(HexTile(1, 2), {ttHill});
    EXPECT_FALSE(model.IsUphill(1, HexTile(1, 2), HexTile(2, 2))) << "hill to hill";

    const TTileID a = HexTile(2, 2);
    // Each tile contributes the side that faces the other, the first argument's side first. Tiles
    // two steps apart share no edge and give an empty list.
    EXPECT_EQ(Items(model.GetSidesBetween(1, a, HexTile(2, 3))),
              (std::vector<TTileSegment>{{a, mdBottomRight}, {HexTile(2, 3), mdTopLeft}}));
    EXPECT_TRUE(Items(model.GetSidesBetween(1, a, HexTile(4, 2))).empty());
}

// ---- Turn angles, measured as the session measures them

struct AngleCase {
    std::string Name;
    TTileID From;
    TTileID To;
    uint16_t Expected;
};

void PrintTo(const AngleCase& c, std::ostream* os) {
    *os << c.Name;
}

// Built on the town fixture because the second check needs its session.
class TurnAngleTest : public RootTownsTest, public ::testing::WithParamInterface<AngleCase> {};

TEST_P(TurnAngleTest, CurveOfATrainThroughTheTile) {
    const TTileID centre = HexTile(2, 2);
    // The model takes the middle tile first, the session takes it between the other two; both must
    // give the same angle.
    EXPECT_EQ(model.GetTurnAngleAtTile(centre, GetParam().From, GetParam().To), GetParam().Expected);
    EXPECT_EQ(session->GetTurnAngleAtTile(GetParam().From, centre, GetParam().To), GetParam().Expected);
}

// A train entering from the left neighbour is heading right, so leaving at the top right bends it
// by 60 degrees and leaving at the top left by 120. Going back, coming from a tile that is no
// neighbour, or leaving to tile 0 gives 0, the same as straight on.
INSTANTIATE_TEST_SUITE_P(Turns, TurnAngleTest,
                         ::testing::Values(AngleCase{"StraightOn", HexTile(1, 2), HexTile(3, 2), 0},
                                           AngleCase{"SlightCurve", HexTile(1, 2), HexTile(3, 1), 60},
                                           AngleCase{"SharpCurve", HexTile(1, 2), HexTile(2, 1), 120},
                                           AngleCase{"SharpCurveDown", HexTile(1, 2), HexTile(1, 3), 120},
                                           AngleCase{"SlightCurveDown", HexTile(1, 2), HexTile(2, 3), 60},
                                           AngleCase{"BackTheSameWay", HexTile(1, 2), HexTile(1, 2), 0},
                                           AngleCase{"FromATileThatIsNoNeighbour", HexTile(0, 2),
                                                     HexTile(3, 2), 0},
                                           AngleCase{"ToNoTile", HexTile(1, 2), 0, 0}),
                         [](const ::testing::TestParamInfo<AngleCase>& info) { return info.param.Name; });

// ---- Rings of tiles

struct RingCase {
    std::string Name;
    TTileID Tile;
    uint16_t Distance;
    std::vector<TTileID> Expected;
};

void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.Name;
}

class TilesAtDistanceTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(TilesAtDistanceTest, TheRingAscending) {
    TRootModel model;
    model.AddPatchTiles();
    EXPECT_EQ(Items(model.GetTilesAtDistance(GetParam().Tile, GetParam().Distance)), GetParam().Expected);
}

// Expected tiles are in ascending order, not in the order of a walk round the ring. A full ring at
// distance d has 6 * d tiles, and those off the patch are left out: at distance 3 the far corner
// keeps 4 of 18. Distance 0 returns the given tile without asking whether it exists, which is why
// 999 comes back there but has no ring at distance 1.
INSTANTIATE_TEST_SUITE_P(
    Rings, TilesAtDistanceTest,
    ::testing::Values(
        RingCase{"InnerTileSixNeighbours", HexTile(2, 2), 1, {112, 113, 121, 123, 131, 132}},
        RingCase{"CornerOnlyTheExistingOnes", HexTile(0, 0), 1, {101, 110}},
        RingCase{"CentreRingOfTwelve",
                 HexTile(2, 2),
                 2,
                 {102, 103, 104, 111, 114, 120, 124, 130, 133, 140, 141, 142}},
        // Corners off the patch: the sides are reached from their other ends as far as tiles go.
        RingCase{"CutByTheEdge", HexTile(1, 0), 2, {103, 112, 120, 121}},
        RingCase{"DistanceZeroIsTheTileItself", HexTile(2, 2), 0, {122}},
        RingCase{"DistanceZeroOfAnUnknownTile", 999, 0, {999}}, RingCase{"UnknownTileHasNoRing", 999, 1, {}},
        RingCase{"FarCorner", HexTile(4, 4), 3, {114, 123, 132, 141}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return info.param.Name; });

} // namespace
} // namespace tolvane
