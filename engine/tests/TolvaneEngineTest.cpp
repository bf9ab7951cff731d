/*
 * Tests how the engine root runs a game by session id, on a small map with three town tiles and
 * two players. A test prepares state on the session object, sends a command or question through
 * the root, and reads the outcome back from the same session. Setters called with the
 * TGameSession:: prefix skip the engine's own version, so track, terminals or a turn can be put in
 * place without game rules acting on them. Several tables of cases share one session, so each pass
 * has to set again whatever an earlier pass changed. The last test chains the same calls into a
 * complete game.
 */
#include "engine/TolvaneEngine.h"

#include "engine/GameEngine.h"
#include "engine/Limits.h"
#include "model/tests/SessionPlayFixture.h"
#include "model/tests/TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::kPatchMap;
using testing::RowRoute;

// Keeps what the engine logs.
class TLoggingEngine : public TTolvaneEngine {
public:
    std::vector<std::string> Logs;

protected:
    // The message is only a view, so it is copied into a string that stays valid after the call
    // returns.
    void Log(std::string_view message) override { Logs.emplace_back(message); }
};

using TEngineRoot = testing::TRootModelOf<TLoggingEngine, TGameEngine>;

constexpr TSessionID kSession = 1;
const TTileID kWest = HexTile(0, 0);
const TTileID kEast = HexTile(4, 0);

// GoogleTest builds a new fixture for each test, so no track, rule or stage carries over from one
// test to the next. Within a test, the cases of a loop do share the session.
class TolvaneEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.AddPatchTiles();
        TGameMap& map = root.AddPatchMap();
        map.SetTileNumbers(kWest, TTileNumbers({tn11}));
        map.SetTileNumbers(kEast, TTileNumbers({tn12}));
        // The number tn12 lies on two tiles on purpose: a terminal given by number alone can then
        // mean either tile, which the route length and terminal tests depend on.
        map.SetTileNumbers(HexTile(0, 4), TTileNumbers({tn12}));
        engine = &root.AddSessionOn(kSession, kPatchMap);
        for (TPlayerID id : {1u, 2u}) {
            engine->AddPlayer(id);
            engine->SetPlayerConnectedClient(id, id);
        }
    }

    // Lays the track with the session's own setter, as regular track.
    void Lay(TPlayerID playerID, const std::vector<TTrackSegment>& segments) {
        for (const TTrackSegment& segment : segments) {
            // The qualified name switches off virtual dispatch, so an engine override does not
            // run. The operating cost type is therefore set by hand on the next line.
            engine->TGameSession::SetTrackSegmentBuilt(TPlayer(playerID), segment, true);
            engine->SetSegmentOperatingCostType(TPlayer(playerID), segment, ocRegular);
        }
    }

    // Lays player 2's track through the tiles in this order, one crossing after the other.
    void LayThrough(const std::vector<TTileID>& tiles) {
        // Neighbouring entries must be adjacent tiles. A list of n tiles gives n - 1 crossings of
        // two halves each: three tiles lay four segments, while one tile or none lays nothing.
        for (size_t i = 1; i < tiles.size(); ++i) {
            const TTrackDirection out =
                ToOutboundTrackDirection(engine->GetNeighbourDirection(tiles[i - 1], tiles[i]));
            // A crossing is complete only with both halves: the outbound one on the tile being
            // left and its counterpart across the edge on the tile being entered.
            Lay(2, {engine->MakeSegment(tiles[i - 1], out), engine->MakeSegment(tiles[i], AcrossEdge(out))});
        }
    }

    void SetItinerary(TPlayerID playerID, const std::vector<TTrackSegment>& segments) {
        for (size_t i = 0; i < segments.size(); ++i)
            engine->SetPlayerItineraryItem(playerID, static_cast<int32_t>(i), segments[i]);
    }

    TEngineRoot root;
    // Set in SetUp to the session that the root hands back for kSession. The fixture does not
    // delete it.
    TGameEngine* engine = nullptr;
};

// ---- Starting and ending stages

TEST_F(TolvaneEngineTest, StartingPutsANewSessionIntoTheBuildingStageAndDrawsAPlayer) {
    root.SetSessionRunning(kSession, true);
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_TRUE(engine->IsBuildingStage());
    EXPECT_NE(engine->GetActivePlayerID(), 0u);
    // Asking again while a player is on turn returns that same player instead of drawing another.
    EXPECT_EQ(root.UpdateActivePlayer(kSession), engine->GetActivePlayerID());

    root.SetSessionRunning(kSession, false);
    EXPECT_FALSE(engine->IsRunning());
    // Stopping clears only the running state. The stage is kept, which is what a later restart
    // goes by.
    EXPECT_TRUE(engine->IsBuildingStage());
}

// A restart goes on in the stored stage; a game whose end holds finishes at the start only between turns: a
// turn under way goes on, and its end ends the game.
TEST_F(TolvaneEngineTest, RestartContinuesInTheStoredStageOrFinishesBetweenTurns) {
    // Without a joined pair of towns no race could be drawn, the end of the game would already
    // hold in the operating stage, and the first start would not leave a player on turn.
    Lay(1, RowRoute(0, 0, 4)); // races can run from west to east
    engine->SetBuildingStage(true);
    engine->SetOperatingStage(true);
    root.SetSessionRunning(kSession, true);
    EXPECT_TRUE(engine->IsOperatingStage());
    const TPlayerID onTurn = engine->GetActivePlayerID();
    ASSERT_NE(onTurn, 0u);

    root.SetSessionRunning(kSession, false);
    engine->SetEndOperatingStageRaces(1);
    // One race counted against a limit of one makes the end of the game hold, while the player
    // drawn above is still on turn.
    engine->SetRaceCount(1);
    root.SetSessionRunning(kSession, true);
    EXPECT_FALSE(engine->IsFinished());
    EXPECT_EQ(engine->GetActivePlayerID(), onTurn);

    root.SetSessionRunning(kSession, false);
    // The turn is ended behind the engine's back. Ended through the root, it could finish the game
    // by itself, and the test would no longer show that the start does it.
    engine->TGameSession::SetPlayerActive(onTurn, false);
    root.SetSessionRunning(kSession, true);
    EXPECT_TRUE(engine->IsFinished());
}

TEST_F(TolvaneEngineTest, BuildingStageEndsWhenTownsAreReachedOrDeclared) {
    engine->SetBuildingStage(true);
    EXPECT_FALSE(root.CanEndBuildingStage(kSession)); // three towns unreached
    // One town reached in turn 1, two left: complete, but the end must be declared.
    engine->SetRuleInteger("EndBuildingStageTownsLeft", 2);
    // With two towns allowed to remain, one reached town completes the stage. This second rule
    // keeps the stage open all the same until EndBuildingStage is set, so being complete and being
    // allowed to end are separate answers.
    engine->SetRuleBoolean("EndBuildingStageRequireDeclare", true);
    Lay(1, RowRoute(0, 0, 1));
    for (const TTrackSegment& segment : RowRoute(0, 0, 1))
        engine->SetTrackSegmentTurn(TPlayer(1), segment, 1);
    engine->SetPlayerTurns(1, 1);
    ASSERT_TRUE(root.IsBuildingStageComplete(kSession));
    EXPECT_FALSE(root.CanEndBuildingStage(kSession));
    engine->SetRuleBoolean("EndBuildingStage", true);
    EXPECT_TRUE(root.CanEndBuildingStage(kSession));

    // Every town reached: no declaration needed.
    engine->SetRuleBoolean("EndBuildingStage", false);
    Lay(1, RowRoute(0, 1, 4));
    // A single outbound half on the town's tile is enough to count it as reached; the towns need
    // not be joined to each other. Player 1's row already covers the west and east towns.
    Lay(2, {TTrackSegment(HexTile(0, 4), tdRightOutbound, tlGround)});
    EXPECT_TRUE(root.CanEndBuildingStage(kSession));
}

TEST_F(TolvaneEngineTest, GameIsOverByCreditOrByRaces) {
    const struct {
        const char* Name;
        // The index is the number of players, so with two players only the third entry counts: {0,
        // 0, 150} sets a limit of 150, while {0, 150, 0} gives 0, which means no limit.
        std::vector<double> CreditLimits; // by player count
        // The limit is compared with a race count of 2 in each case; 0 means no limit.
        int32_t Races;
        bool Over;
        // A running race is counted but not yet settled, so one is taken off: a count of 2 then
        // stands for one settled race, which meets a limit of 1 but not a limit of 2.
        bool RaceRunning = false; // the second race counted from its start
        bool Joined = true;       // track joins west and east, so races can be drawn
    } cases[] = {
        {"no limits", {}, 0, false},
        {"credit reached", {0, 0, 150}, 0, true},
        {"credit limit 0 for two players", {0, 150, 0}, 0, false},
        {"races reached", {}, 2, true},
        {"races not reached", {}, 3, false},
        {"the last race still running", {}, 2, false, true},
        {"one race settled and one running", {}, 1, true, true},
        {"credit reached while a race runs", {0, 0, 150}, 0, true, true},
        // Nothing can be built between races, so the track stays as it is: no race will ever run.
        {"no race can be drawn any more", {}, 0, true, false, false},
        {"no race can be drawn, but one runs", {}, 0, false, true, false},
    };
    engine->SetBuildingStage(true);
    EXPECT_FALSE(root.IsGameOver(kSession)); // only in the operating stage
    engine->SetOperatingStage(true);
    engine->SetRaceCount(2);
    engine->SetPlayerCredit(2, 150.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        engine->TGameSession::SetRaceStarted(c.RaceRunning);
        // The cases share the session, so the row is laid or taken up again in each pass.
        // Otherwise track from an earlier case would keep races possible where the case says there
        // are none.
        for (const TTrackSegment& segment : RowRoute(0, 0, 4))
            engine->TGameSession::SetTrackSegmentBuilt(TPlayer(1), segment, c.Joined);
        engine->SetRuleDoubleArray("EndOperatingStageCredit", c.CreditLimits);
        engine->SetEndOperatingStageRaces(c.Races);
        EXPECT_EQ(root.IsGameOver(kSession), c.Over);
    }
}

// Between races, after everyone has arrived, player 1 still holds building allowance. Player 1's track
// either lies away from the towns (no race can be drawn) or joins the west and east towns.
TEST_F(TolvaneEngineTest, BetweenRacesAGameWaitsForABuildOnlySoLong) {
    const struct {
        const char* Name;
        bool CanBuild; // else the race is settled and nobody holds allowance
        bool Joined;
        uint32_t RoundsBeforeBuild;
        bool Build;
        uint32_t RoundsAfterBuild;
        bool Over;
    } cases[] = {
        {"no race can be drawn, but a player can still build", true, false, 0, false, 0, false},
        {"one round short of the limit", true, false, kMaxRoundsWithoutProgress - 1, false, 0, false},
        {"the limit reached without a build", true, false, kMaxRoundsWithoutProgress, false, 0, true},
        {"a build one round short restarts the count", true, false, kMaxRoundsWithoutProgress - 1, true, 1,
         false},
        {"a build restarts the count up to the limit", true, false, 1, true, kMaxRoundsWithoutProgress, true},
        {"the limit reached, but a race can be drawn", true, true, kMaxRoundsWithoutProgress, false, 0,
         false},
        {"nobody can build any more", false, false, 0, false, 0, true},
    };
    engine->SetOperatingStage(true);
    const std::vector<TTrackSegment> row = RowRoute(0, 0, 4);
    // This segment stands for a build. It must not touch the row between the towns, or it would
    // change whether a race can be drawn.
    const TTrackSegment own = RowRoute(2, 0, 1).front(); // away from the towns
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const TTrackSegment& segment : row)
            engine->TGameSession::SetTrackSegmentBuilt(TPlayer(1), segment, c.Joined);
        // A race that is started and in which everyone has arrived is the state in which leftover
        // allowance may still be built with. In the case without a build, the race is cleared
        // instead.
        engine->TGameSession::SetRaceStarted(c.CanBuild);
        for (TPlayerID id : {1u, 2u})
            engine->SetPlayerItineraryFlag(id, c.CanBuild); // arrived: a line without steps left
        engine->SetPlayerBuildingAllowance(1, c.CanBuild ? 5.0 : 0.0);
        // Rounds counted in the previous case would otherwise be added to this one. The engine's
        // own setter is needed here, not the session's, because it is the call that restarts the
        // count.
        engine->SetTrackSegmentBuilt(TPlayer(1), own, true); // a build: the count starts afresh
        for (uint32_t i = 0; i < c.RoundsBeforeBuild; ++i)
            engine->StartNextRound();
        // The segment is already built, yet setting it again still counts as a build. With one
        // round short of the limit before it and one round after it, the limit is reached in total
        // but not since the build, so the game goes on.
        if (c.Build) engine->SetTrackSegmentBuilt(TPlayer(1), own, true);
        for (uint32_t i = 0; i < c.RoundsAfterBuild; ++i)
            engine->StartNextRound();
        ASSERT_EQ(engine->CanAnyPlayerBuild(), c.CanBuild);
        // Logs grows over all the cases, so only the difference counts. Ending at the round limit
        // writes one message; ending because nobody can build any more writes none.
        const size_t logged = root.Logs.size();
        EXPECT_EQ(root.IsGameOver(kSession), c.Over);
        EXPECT_EQ(root.Logs.size() - logged, c.Over && c.CanBuild ? 1u : 0u);
    }
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(root.Logs.empty());
    EXPECT_NE(root.Logs.back().find(std::to_string(kMaxRoundsWithoutProgress) + " rounds"), std::string::npos)
        << root.Logs.back();
}

// ---- Racing and terminals

TEST_F(TolvaneEngineTest, RouteIsLongEnoughOnlyWhenEveryJoinedPairIs) {
    // The limit lies between the two distances used below: the way of seven crossings passes and
    // the branch of four does not.
    engine->SetRuleInteger("MinRouteLength", 6);
    const TTileID otherEast = HexTile(0, 4);
    const TTerminal west(tn11, 0);
    const TTerminal east(tn12, 0);
    EXPECT_FALSE(root.IsRouteLongEnough(kSession, 1, west, east)); // nothing joined
    // Seven crossings to the east, and a branch at (0,2) that reaches the other east in four.
    LayThrough({kWest, HexTile(0, 1), HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2),
                HexTile(4, 1), kEast});
    // The other tn12 tile is not joined yet, and an unjoined pair does not count against the
    // route. Player 1 asks although the track is player 2's, so the owner makes no difference
    // here.
    EXPECT_TRUE(root.IsRouteLongEnough(kSession, 1, west, east));
    LayThrough({HexTile(0, 2), HexTile(0, 3), otherEast});
    EXPECT_FALSE(root.IsRouteLongEnough(kSession, 1, west, east));
    EXPECT_FALSE(root.IsRouteLongEnough(kSession, 1, east, west)); // the two tiles as start tiles
    // Naming the tile leaves only the pair from west to east, seven crossings apart, so the short
    // branch no longer matters.
    EXPECT_TRUE(root.IsRouteLongEnough(kSession, 1, west, TTerminal(tn12, kEast)));
}

struct TSpecialRaceCase {
    // Also used as the name of the generated test, so it may hold only letters, digits and
    // underscores, and must differ between cases.
    const char* Name;
    bool Track;
    TTerminal Start;
    // Numbers of the races, counted from 1, that are expected to run to the special destination;
    // empty if none may.
    std::vector<uint32_t> Special;
};

class TolvaneEngineSpecialRaceTest : public TolvaneEngineTest,
                                     public ::testing::WithParamInterface<TSpecialRaceCase> {};

TEST_P(TolvaneEngineSpecialRaceTest, EveryThirdRaceRunsToASpecialDestinationThatTrackReaches) {
    const TSpecialRaceCase& c = GetParam();
    TGameMap* map = root.FindMap(kPatchMap);
    map->SetSpecialDestinationName(tni34, "Mine");
    map->SetTileNumbers(HexTile(3, 2), TTileNumbers({tni34}));
    engine->SetRuleBoolean("EnableSpecialTransports", true);
    // With 3, every third race is due. The race about to start has the number raceCount + 1, so
    // the counts 2, 5 and 8 give races 3, 6 and 9.
    engine->SetRuleInteger("SpecialTransport", 3);
    if (c.Track)
        LayThrough({kWest, HexTile(0, 1), HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2)});
    engine->SetBuildingStage(true);
    engine->SetOperatingStage(true);
    std::vector<uint32_t> special;
    for (uint32_t raceCount = 0; raceCount < 9; ++raceCount) {
        engine->SetRaceCount(raceCount);
        // Terminals that are already set are kept when racing starts, so those drawn in the
        // previous pass must be overwritten. Otherwise the first draw would decide all nine races.
        engine->TGameSession::SetPlayerStartTerminal(1, c.Start);
        engine->TGameSession::SetPlayerEndTerminal(1, TTerminal());
        root.SetPlayerRacing(kSession, 1, true);
        if (engine->GetPlayerEndTerminal(1).Number == tni34) special.push_back(raceCount + 1);
        // The terminals belong to the race and not to one player: what player 1's call draws must
        // also be set for player 2.
        EXPECT_EQ(engine->GetPlayerEndTerminal(2), engine->GetPlayerEndTerminal(1));
    }
    EXPECT_EQ(special, c.Special);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TolvaneEngineSpecialRaceTest,
    ::testing::Values(TSpecialRaceCase{"TrackFromATownLeadsThere", true, TTerminal(), {3, 6, 9}},
                      TSpecialRaceCase{"PresetStartJoinedToIt", true, TTerminal(tn11, kWest), {3, 6, 9}},
                      // Else no draw could ever start the race, and nobody builds before one has run.
                      TSpecialRaceCase{"NoTrackLeadsThere", false, TTerminal(), {}},
                      TSpecialRaceCase{"PresetStartNotJoinedToIt", true, TTerminal(tn12, HexTile(0, 4)), {}}),
    [](const ::testing::TestParamInfo<TSpecialRaceCase>& info) { return std::string(info.param.Name); });

TEST_F(TolvaneEngineTest, RacingKeepsPresetTerminalsAndStartsOnlyWithALongRoute) {
    engine->SetBuildingStage(true);
    engine->SetOperatingStage(true);
    root.SetPlayerStartTerminal(kSession, 1, TTerminal(tn11, 0));
    root.SetPlayerEndTerminal(kSession, 1, TTerminal(tn12, 0));
    root.SetPlayerRacing(kSession, 2, true);
    // The start is refused, but the terminals stay in place, which lets the same call succeed once
    // track joins them.
    EXPECT_FALSE(engine->IsPlayerRacing(1)); // no route between them
    // Player 1's preset was given by number only; player 2 has it too, completed with the tile.
    EXPECT_EQ(engine->GetPlayerStartTerminal(2), TTerminal(tn11, kWest));
    EXPECT_EQ(engine->GetPlayerStartTerminalFrequency(2, TTerminal(tn11, 0)), 2u);

    LayThrough({kWest, HexTile(1, 0), HexTile(2, 0), HexTile(3, 0), kEast});
    root.SetPlayerRacing(kSession, 2, true);
    EXPECT_TRUE(engine->IsPlayerRacing(1));
    EXPECT_TRUE(engine->IsPlayerRacing(2));
}

TEST_F(TolvaneEngineTest, TerminalsAreCompletedFromTheMap) {
    const struct {
        const char* Name;
        TTerminal Given;
        // The order of the cases matters: the tile without a town leaves the stored terminal as it
        // was, so its expected value is the one stored by the case before it.
        TTerminal Stored;
    } cases[] = {
        {"number: its first tile", TTerminal(tn12, 0), TTerminal(tn12, kEast)},
        {"both given", TTerminal(tn12, HexTile(0, 4)), TTerminal(tn12, HexTile(0, 4))},
        {"special destination", TTerminal(tni34, 0), TTerminal(tni34, 0)},
        {"tile: its town", TTerminal(tnNone, kWest), TTerminal(tn11, kWest)},
        {"tile without a town: nothing", TTerminal(tnNone, HexTile(2, 2)), TTerminal(tn11, kWest)},
        {"empty: cleared", TTerminal(), TTerminal()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        root.SetPlayerStartTerminal(kSession, 1, c.Given);
        EXPECT_EQ(engine->GetPlayerStartTerminal(1), c.Stored);
    }
    // Only the case that gave the west tile stored tn11. The ignored request after it adds no use.
    EXPECT_EQ(root.GetPlayerTerminalUse(kSession, 1, TTerminal(tn11, 0)), 1u);
    EXPECT_EQ(root.CountTileTerminals(kSession, kWest), 1);
    EXPECT_EQ(root.CountNumberTerminals(kSession, tn12), 2);
    EXPECT_EQ(root.GetTileTerminalUse(kSession, kWest), 1.0); // both players, one use each
    // The first two cases stored tn12, once for each of its tiles. Two uses for each of two
    // players make 4.0.
    EXPECT_EQ(root.GetNumberTerminalUse(kSession, tn12), 4.0);
    EXPECT_EQ(root.GetTerminalUse(kSession, TTerminal(tn12, 0)), 2.0);
}

TEST_F(TolvaneEngineTest, DeactivatedRacerKeepsNoMoreAllowanceThanItsNextSteps) {
    engine->SetRuleDouble("RegularOperatingCost", 1.0);
    // Set far above the 9.0 given below, so this rule does not account for the cut to 2.0.
    engine->SetRuleDouble("AllowSavingMotionAllowance", 100.0);
    engine->SetBuildingStage(true);
    engine->SetOperatingStage(true);
    const std::vector<TTrackSegment> route = RowRoute(0, 0, 4);
    Lay(1, route);
    engine->TGameSession::SetPlayerItineraryCount(1, 0);
    for (size_t i = 0; i < route.size(); ++i)
        engine->TGameSession::SetPlayerItineraryItem(1, static_cast<int32_t>(i), route[i]);
    engine->SetPlayerItineraryFlag(1, true);
    engine->TGameSession::SetPlayerTrainPosition(1, route[0]);
    engine->SetPlayerMotionAllowance(1, 9.0);
    engine->TGameSession::SetPlayerActive(1, true);
    root.SetPlayerActive(kSession, 1, false);
    EXPECT_FALSE(engine->IsPlayerActive(1));
    // Each half costs 1.0, so the next crossing needs 2.0 of the 9.0 held and the rest is lost.
    // The half the train stands on, route[0], is still among the steps to pay for.
    EXPECT_EQ(engine->GetPlayerMotionAllowance(1), 2.0); // out of (0,0) and into (1,0)
}

TEST_F(TolvaneEngineTest, TrackPositionsCountBothHalvesOfASideOnce) {
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 0), TTileSegment());
    Lay(1, {TTrackSegment(kWest, tdRightOutbound, tlGround), TTrackSegment(kWest, tdRightInbound, tlGround),
            TTrackSegment(HexTile(1, 0), tdLeftInbound, tlGround)});
    Lay(2, {TTrackSegment(HexTile(1, 0), tdLeftOutbound, tlGround)});
    // Positions do not follow the order of laying: tile (1,0) comes before (0,0), and on their
    // shared side player 2 comes before player 1. The four halves laid make three positions, since
    // player 1's two halves at the west tile fall into one.
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 0), TTileSegment(HexTile(1, 0), mdLeft));
    EXPECT_EQ(root.GetTrackOwnerAt(kSession, 0), TPlayer(2));
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 1), TTileSegment(HexTile(1, 0), mdLeft));
    EXPECT_EQ(root.GetTrackOwnerAt(kSession, 1), TPlayer(1));
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 2), TTileSegment(kWest, mdRight));
    // A position past the end gives an empty segment and no owner, just as on a map without track.
    EXPECT_EQ(root.GetTrackSegmentAt(kSession, 3), TTileSegment());
    EXPECT_EQ(root.GetTrackOwnerAt(kSession, 3), TPlayer());
}

TEST_F(TolvaneEngineTest, MissingSessionGivesNeutralAnswers) {
    constexpr TSessionID missing = 99;
    root.SetSessionRunning(missing, true);
    root.SetPlayerRacing(missing, 1, true);
    root.SetPlayerActive(missing, 1, true);
    root.RollDice(missing, 1);
    EXPECT_EQ(root.UpdateActivePlayer(missing), 0u);
    EXPECT_FALSE(root.CanEndBuildingStage(missing));
    EXPECT_FALSE(root.IsGameOver(missing));
    EXPECT_FALSE(root.HasRoute(missing, kWest, kEast));
    EXPECT_EQ(root.GetTerminalUse(missing, TTerminal(tn11, 0)), 0.0);
    EXPECT_EQ(root.GetTrackOwnerAt(missing, 0), TPlayer());
    EXPECT_TRUE(Items(root.GetDeadEnds(missing, 1)).empty());
    // None of the calls above may create the session as a side effect.
    EXPECT_FALSE(root.HasSession(missing));
}

TEST_F(TolvaneEngineTest, NewSessionsAreEngines) {
    root.SetSessionExists(7, true);
    ASSERT_TRUE(root.HasSession(7));
    // The root has to create its sessions as TGameEngine; a plain session would lack the engine's
    // rules.
    EXPECT_NE(dynamic_cast<TGameEngine*>(root.FindSession(7).Get()), nullptr);
    root.SetSessionExists(7, false);
    EXPECT_FALSE(root.HasSession(7));
}

// ---- One race, from the start of the session to its end

TEST_F(TolvaneEngineTest, RaceFromStartToFinish) {
    engine->SetRuleDouble("InitialCredit", 100.0);
    engine->SetRuleIntegerArray("BuildingStageDice", {6});
    engine->SetRuleIntegerArray("OperatingStageDice", {8});
    engine->SetRuleDouble("RegularOperatingCost", 1.0);
    engine->SetRuleInteger("MinRouteLength", 2);
    engine->SetRuleInteger("MaxUsageOfForeignTracks", 10);
    engine->SetRuleDouble("ForeignTracksFee", 1.0);
    engine->SetRuleDoubleArray("RaceBonus", {10.0, 4.0});
    engine->SetEndOperatingStageRaces(1);
    // Player 1's row reaches only the west and east towns. With this half the third town tile is
    // reached as well, so the building stage can end after one turn each.
    Lay(2, {TTrackSegment(HexTile(0, 4), tdRightOutbound, tlGround)}); // a town out of the way
    const std::vector<TTrackSegment> route = RowRoute(0, 0, 4);

    // Building stage: each player rolls and lays its track.
    root.SetSessionRunning(kSession, true);
    ASSERT_TRUE(engine->IsBuildingStage());
    EXPECT_EQ(engine->GetPlayerCredit(1), 100.0);
    for (int turn = 0; turn < 2; ++turn) {
        // Which player comes first is drawn, so the test asks for the active player and chooses
        // the track by its number.
        const TPlayerID active = root.UpdateActivePlayer(kSession);
        ASSERT_NE(active, 0u);
        root.RollDice(kSession, active);
        EXPECT_EQ(engine->GetPlayerBuildingAllowance(active), 6.0);
        Lay(active, active == 1 ? route : RowRoute(0, 0, 2));
        root.SetPlayerActive(kSession, active, false);
    }
    ASSERT_TRUE(root.CanEndBuildingStage(kSession));
    root.SetSessionOperatingStage(kSession, true);
    ASSERT_TRUE(engine->IsOperatingStage());
    // Lay spent nothing of the 6.0 that was rolled, yet none of it is carried into the operating
    // stage, and the credits checked at the end show no trace of it.
    EXPECT_EQ(engine->GetPlayerBuildingAllowance(1), 0.0);

    // Terminals are drawn for everyone by the first player, who then decides its itinerary.
    const TPlayerID first = root.UpdateActivePlayer(kSession);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(engine->CanPlayerChooseTerminal(first));
    TScriptedRandom terminals({0, 1}); // tn11, tn12
    engine->SetRandomSource(terminals);
    root.SetPlayerRacing(kSession, first, true);
    // The script holds just the two draws for the terminals, so the usual source is put back
    // before the turns go on.
    engine->SetRandomSource(root.random);
    ASSERT_TRUE(engine->IsPlayerRacing(1));
    ASSERT_TRUE(engine->IsPlayerRacing(2));
    // Drawn terminals carry only the number, without a tile, unlike those set through
    // SetPlayerStartTerminal, which are completed from the map.
    EXPECT_EQ(engine->GetPlayerEndTerminal(2), TTerminal(tn12, 0));
    for (int turn = 0; turn < 2; ++turn) {
        // The player who started the draw is still on turn, so the first pass must not ask for
        // another one.
        const TPlayerID active = turn == 0 ? first : root.UpdateActivePlayer(kSession);
        ASSERT_TRUE(engine->CanPlayerSetItinerary(active)) << "player " << active;
        SetItinerary(active, route);
        // Player 2 laid only the first four of the eight halves. The other four, route[4] to
        // route[7], are player 1's, which the limit of 10 foreign tracks allows.
        ASSERT_TRUE(engine->IsPlayerItineraryValid(active)) << "player " << active;
        root.SetPlayerActive(kSession, active, false);
    }
    // The race starts by itself once the last player has decided and ended its turn, and it is
    // counted from that moment.
    ASSERT_TRUE(engine->IsRaceStarted());
    EXPECT_EQ(engine->GetRaceCount(), 1u);

    // The race: player 1 runs through, player 2 stops short; the race ends with the places decided.
    for (int turn = 0; turn < 20 && engine->IsRaceStarted() && !engine->HaveAllPlayersArrived(); ++turn) {
        const TPlayerID active = root.UpdateActivePlayer(kSession);
        ASSERT_NE(active, 0u);
        root.RollDice(kSession, active);
        ASSERT_EQ(engine->GetPlayerMotionAllowance(active), 8.0);
        // Index 7 is the half that enters the east town, the end of the route. Index 5 enters
        // (3,0), one crossing short of it.
        engine->ResetPlayerTrainPosition(active, route[active == 1 ? 7 : 5]);
        root.SetPlayerActive(kSession, active, false);
    }
    ASSERT_TRUE(engine->HaveAllPlayersArrived());
    EXPECT_EQ(engine->GetPlayerRacePlace(1), 0);
    EXPECT_EQ(engine->GetPlayerRacePlace(2), 1);
    // Bonuses and fees are settled into building allowances: player 2 ran 4 half-tracks on player 1's.
    EXPECT_EQ(engine->GetPlayerBuildingAllowance(1), 14.0);
    // Player 1 gets the bonus of 10.0 plus 4.0 in fees, 14.0 in all. Player 2 keeps its whole
    // bonus of 4.0, because its fee comes out of credit: 100.0 - 4.0 = 96.0.
    EXPECT_EQ(engine->GetPlayerBuildingAllowance(2), 4.0);
    EXPECT_EQ(engine->GetPlayerCredit(2), 96.0);

    // The players with an allowance take their turns (the poorer first); what is left becomes credit.
    EXPECT_EQ(root.UpdateActivePlayer(kSession), 2u);
    root.SetPlayerActive(kSession, 2, false);
    EXPECT_EQ(root.UpdateActivePlayer(kSession), 1u);
    root.SetPlayerActive(kSession, 1, false);
    // Nothing was built in these turns, so the whole allowance is added to credit: 100.0 + 14.0 =
    // 114.0 for player 1 and 96.0 + 4.0 = 100.0 for player 2.
    EXPECT_EQ(engine->GetPlayerCredit(1), 114.0);
    EXPECT_EQ(engine->GetPlayerCredit(2), 100.0);
    EXPECT_FALSE(engine->IsRaceStarted()); // cleared for the next race
    EXPECT_FALSE(engine->IsPlayerRacing(1));

    // The check only reports that the end holds; the game counts as finished after the separate
    // call below.
    ASSERT_TRUE(root.IsGameOver(kSession));
    root.SetSessionFinished(kSession, true);
    EXPECT_TRUE(engine->IsFinished());
    EXPECT_EQ(engine->GetRankedPlayerID(0), 1u);
}

} // namespace
} // namespace tolvane
