/*
 * Checks how the engine rolls dice, picks who is on turn, closes turns and rounds, and moves
 * between stages. Scripted random draws and a clock set by hand make the expected faces, picks and
 * times computable in advance. A test brings a TEnginePlay to the stage it needs, activates a
 * player directly or lets the engine draw one, and then reads back dice, allowances, turns and
 * rounds. Some setters are called by their qualified TGameSession name, which bypasses an override
 * in the engine. The candidate and stage tables build a new game for each case, so no case depends
 * on the one before it.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"
#include "base/DateTime.h"
#include "base/tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::TEnginePlay;
using testing::TScriptedEngine;

// Folds the three stage queries into one value that tests can compare; gsNone stands for a game in
// which none of them holds.
TGameStage StageOf(TGameEngine& engine) {
    if (engine.IsBuildingStage()) return gsBuildingStage;
    if (engine.IsOperatingStage()) return gsOperatingStage;
    if (engine.IsFinished()) return gsFinished;
    return gsNone;
}

// Walks through the stages in order instead of jumping, because finishing is ignored in the
// building stage and must come after operating. It relies on the enumerators being ordered:
// gsFinished makes all three calls, gsOperatingStage the first two, gsNone none.
void EnterStage(TGameEngine& engine, TGameStage stage) {
    if (stage >= gsBuildingStage) engine.SetBuildingStage(true);
    if (stage >= gsOperatingStage) engine.SetOperatingStage(true);
    if (stage >= gsFinished) engine.SetFinished(true);
    // A failed ASSERT returns from this helper only, so the calling test runs on after a wrong
    // stage, with the failure recorded.
    ASSERT_EQ(StageOf(engine), stage);
}

// ---- Dice

class EngineDiceTest : public ::testing::Test {
protected:
    // Both players are connected and the game is running before the face lists are set. The lists
    // differ in length, 3 against 4, so the same draw picks a different index in each stage.
    void SetUp() override {
        play.AddConnectedPlayers({1, 2});
        play.Run();
        engine.SetRuleIntegerArray("BuildingStageDice", {5, 7, 9});
        engine.SetRuleIntegerArray("OperatingStageDice", {2, 4, 6, 8});
    }

    // The script starts with draw 4, then 0. This member must stay declared before the reference
    // below, which binds to its engine and is initialised in declaration order.
    TEnginePlay play{{4, 0}};
    TScriptedEngine& engine = play.engine;
};

TEST_F(EngineDiceTest, TheFaceIsTheDrawModuloTheNumberOfFaces) {
    EnterStage(engine, gsBuildingStage);
    engine.SetPlayerActive(1, true);
    engine.RollDice(1); // draw 4: face 4 mod 3 = 1
    EXPECT_EQ(engine.GetPlayerDiceTotal(1), 7u);
    EXPECT_EQ(engine.GetPlayerBuildingAllowance(1), 7.0);

    // A second roll in the turn changes nothing; an inactive player does not roll.
    engine.RollDice(1);
    // The next scripted draw is 0, which would pick face 5, so a roll that was wrongly repeated
    // would show up as a changed total or allowance.
    EXPECT_EQ(engine.GetPlayerDiceTotal(1), 7u);
    EXPECT_EQ(engine.GetPlayerBuildingAllowance(1), 7.0);
    engine.RollDice(2);
    EXPECT_EQ(engine.GetPlayerDiceTotal(2), 0u);
}

TEST_F(EngineDiceTest, OperatingRollAddsToTheMotionAllowance) {
    EnterStage(engine, gsOperatingStage);
    play.MarkRaceStarted();
    play.PutItinerary(1, testing::RowRoute(0, 0, 2));
    // The qualified call runs the session's version of the setter even if the engine overrides it.
    engine.TGameSession::SetPlayerActive(1, true);
    engine.RollDice(1); // 4 mod 4 = 0
    // Index 0 of {2, 4, 6, 8} is face 2. In this stage the roll goes to the motion allowance, and
    // the building allowance must stay at 0.
    EXPECT_EQ(engine.GetPlayerDiceTotal(1), 2u);
    EXPECT_EQ(engine.GetPlayerMotionAllowance(1), 2.0);
    EXPECT_EQ(engine.GetPlayerBuildingAllowance(1), 0.0);
}

TEST_F(EngineDiceTest, SharedRollIsFixedByTheFirstRollerOfTheRound) {
    engine.SetRuleBoolean("SingleDiceRollForAllPlayers", true);
    // These faces are all above six, so one six-sided die cannot show them. The total is spread
    // over several dice, which gives the die-by-die comparison below something to compare.
    engine.SetRuleIntegerArray("BuildingStageDice", {7, 9, 11});
    EnterStage(engine, gsBuildingStage);
    TScriptedRandom random({1, 3, 5, 2, 4, 6});
    engine.SetRandomSource(random);
    engine.SetPlayerActive(1, true);
    engine.RollDice(1);
    const uint32_t total = engine.GetPlayerDiceTotal(1);
    // Without this guard two players who had not rolled at all would agree on 0 and the test would
    // pass for nothing.
    ASSERT_NE(total, 0u);
    EXPECT_NE(engine.GetSharedRoll(), 0u);
    std::vector<uint8_t> dice;
    // Reads all eight die slots, including those a smaller total leaves unused, so the second
    // player has to match the whole set and not just the sum.
    for (uint8_t i = 0; i < 8; ++i)
        dice.push_back(engine.GetPlayerDie(1, i));
    // Player 2 still has its turn to come, so ending this one does not open a new round, which
    // would clear the shared roll.
    engine.SetPlayerActive(1, false);

    engine.SetPlayerActive(2, true);
    engine.RollDice(2);
    EXPECT_EQ(engine.GetPlayerDiceTotal(2), total);
    for (uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(engine.GetPlayerDie(2, i), dice[i]) << "die " << int(i);
}

// Eight dice show at most 8 * 6 = 48, so face 60 cannot be displayed. Total and allowance must
// both be the 48 on the dice, for the first roller as well as for the second, who takes over the
// shared roll; otherwise one of them would be paid 60.
TEST_F(EngineDiceTest, FaceBeyondEightSixesGivesEveryoneWhatTheDiceShow) {
    engine.SetRuleBoolean("SingleDiceRollForAllPlayers", true);
    engine.SetRuleIntegerArray("BuildingStageDice", {60});
    engine.SetRuleDouble("AllowSavingBuildingAllowance", 100.0);
    EnterStage(engine, gsBuildingStage);
    for (TPlayerID id : {1u, 2u}) {
        SCOPED_TRACE(id);
        engine.SetPlayerActive(id, true);
        engine.RollDice(id);
        EXPECT_EQ(engine.GetPlayerDiceTotal(id), 48u);
        EXPECT_EQ(engine.GetPlayerBuildingAllowance(id), 48.0);
        engine.SetPlayerActive(id, false);
    }
}

TEST_F(EngineDiceTest, SharedRollIsClearedByNewRoundsAndTheOperatingStage) {
    engine.SetRuleBoolean("SingleDiceRollForAllPlayers", true);
    // Each entry is one event that must drop the shared roll. SetRounds is given a count 5 higher
    // because setting an unchanged count is expected to keep the roll, as the end of the test
    // checks.
    const std::vector<std::pair<std::string, std::function<void(TScriptedEngine&)>>> resets = {
        {"next round", [](TScriptedEngine& e) { e.StartNextRound(); }},
        {"SetRounds", [](TScriptedEngine& e) { e.SetRounds(e.GetRounds() + 5); }},
        {"operating stage", [](TScriptedEngine& e) { e.SetOperatingStage(true); }},
    };
    for (const auto& [name, reset] : resets) {
        SCOPED_TRACE(name);
        TEnginePlay fresh;
        fresh.AddConnectedPlayers({1});
        fresh.engine.SetRuleBoolean("SingleDiceRollForAllPlayers", true);
        fresh.engine.SetRuleIntegerArray("BuildingStageDice", {5});
        fresh.engine.SetBuildingStage(true);
        fresh.engine.SetPlayerActive(1, true);
        fresh.engine.RollDice(1);
        // Proves that there is a shared roll to clear; otherwise the check after the reset would
        // hold without the reset doing anything.
        ASSERT_NE(fresh.engine.GetSharedRoll(), 0u);
        reset(fresh.engine);
        EXPECT_EQ(fresh.engine.GetSharedRoll(), 0u);
    }
    // Setting the same round count again keeps the roll.
    EnterStage(engine, gsBuildingStage);
    engine.SetRuleIntegerArray("BuildingStageDice", {5});
    engine.SetPlayerActive(1, true);
    engine.RollDice(1);
    engine.SetRounds(engine.GetRounds());
    EXPECT_NE(engine.GetSharedRoll(), 0u);
}

TEST_F(EngineDiceTest, PartnerOfAnOperatingGroupGetsTheSameDice) {
    // The partnership has to be entered from both sides, as a link from one player alone does not
    // make the two a group.
    engine.SetPlayerJointVenturePartner(1, 2, true);
    engine.SetPlayerJointVenturePartner(2, 1, true);
    EnterStage(engine, gsOperatingStage);
    const std::vector<TTrackSegment> route = testing::RowRoute(0, 0, 2);
    play.PutItinerary(1, route);
    play.PutItinerary(2, route);
    play.MarkRaceStarted();
    engine.TGameSession::SetPlayerActive(1, true);
    // With a single face any draw modulo 1 is index 0, so the roll is 9 whatever the script
    // yields. Nine also needs at least two dice, so the copied dice are more than one value.
    engine.SetRuleIntegerArray("OperatingStageDice", {9});
    engine.RollDice(1);
    // Player 2 was never activated here and did not roll. Its total, motion allowance and dice all
    // come from player 1's roll.
    EXPECT_EQ(engine.GetPlayerDiceTotal(2), 9u);
    EXPECT_EQ(engine.GetPlayerMotionAllowance(2), 9.0);
    for (uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(engine.GetPlayerDie(2, i), engine.GetPlayerDie(1, i));
}

TEST_F(EngineDiceTest, EmptyFaceListIsRefusedAndCannotBeRolled) {
    EnterStage(engine, gsBuildingStage);
    engine.SetRuleIntegerArray("buildingstagedice", {});
    // The parentheses around the vector are needed: the preprocessor does not treat braces as
    // grouping and would split the macro arguments at the commas.
    EXPECT_EQ(engine.GetRuleIntegerArray("BuildingStageDice"), (std::vector<int32_t>{5, 7, 9}));

    // A face list that is missing altogether (never set) cannot be rolled either.
    TEnginePlay bare;
    bare.AddConnectedPlayers({1});
    bare.engine.SetBuildingStage(true);
    bare.engine.SetPlayerActive(1, true);
    // A try block is used so that the message can be compared as well as the type. FAIL returns
    // from the test, so the check after the block is reached only when the error was caught.
    try {
        bare.engine.RollDice(1);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "No die faces defined.");
    }
    // The failed roll must leave nothing behind, so the total is still 0.
    EXPECT_EQ(bare.engine.GetPlayerDiceTotal(1), 0u);
}

// A negative face would be a roll of four billion: it is refused and the list kept.
TEST_F(EngineDiceTest, NegativeFaceIsRefused) {
    EnterStage(engine, gsBuildingStage);
    engine.SetRuleIntegerArray("BuildingStageDice", {-3});
    EXPECT_EQ(engine.GetRuleIntegerArray("BuildingStageDice"), (std::vector<int32_t>{5, 7, 9}));
    engine.SetPlayerActive(1, true);
    engine.RollDice(1);
    // The kept list {5, 7, 9} must still be usable after the refusal, not merely readable.
    EXPECT_GT(engine.GetPlayerDiceTotal(1), 0u);
}

// A saved game may hold a die-face value written before they were checked: it is read as the list it names
// or refused for the default, so that a stage never rolls without dice.
TEST_F(EngineDiceTest, SavedDieFacesAreReadAsTheirListOrRefused) {
    // The view is given its length because a plain literal would end at the zero byte and arrive
    // empty. Whatever list the rule yields afterwards is the fallback that the refused cases below
    // expect.
    engine.SetRuleString("BuildingStageDice", std::string_view("\0", 1));
    const std::vector<int32_t> defaults = engine.GetRuleIntegerArray("BuildingStageDice");
    ASSERT_FALSE(defaults.empty());
    const struct {
        std::string Json;
        std::vector<int32_t> Expected;
    } cases[] = {
        {R"({"BuildingStageDice":"[15]"})", {15}},  {R"({"BuildingStageDice":"4;6"})", {4, 6}},
        {R"({"BuildingStageDice":[2,3]})", {2, 3}}, {R"({"BuildingStageDice":[-3]})", defaults},
        {R"({"BuildingStageDice":[]})", defaults},  {R"({"BuildingStageDice":"x"})", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        // The cases share one engine and run in order, which matters: [-3] comes right after [2,3]
        // and must give the defaults. Loading JSON thus falls back to the defaults on a bad value,
        // while SetRuleIntegerArray keeps the previous list.
        engine.SetRulesJSON(c.Json);
        EXPECT_EQ(engine.GetRuleIntegerArray("BuildingStageDice"), c.Expected);
    }
}

// ---- Turn candidates

struct TCandidateCase {
    std::string Name;
    // Runs on a game that already has players 1, 2 and 3 connected and is running.
    std::function<void(TEnginePlay&)> Setup;
    // Compared as a vector, so the order of the candidates counts too; an empty list means that
    // nobody may be drawn.
    std::vector<TPlayerID> Expected;
};

// Puts the three players into the operating stage with every train at the end of an empty itinerary.
void AllArrived(TEnginePlay& play) {
    EnterStage(play.engine, gsOperatingStage);
    play.MarkRaceStarted();
    for (TPlayerID id : {1u, 2u, 3u})
        play.engine.SetPlayerItineraryFlag(id, true);
}

// Player ids start at 1 and the vector at 0, hence the shift: {10, 10, 5} gives player 3 a credit
// of 5.
void Credits(TEnginePlay& play, std::vector<double> credits) {
    for (TPlayerID id = 1; id <= credits.size(); ++id)
        play.engine.SetPlayerCredit(id, credits[id - 1]);
}

// Gives the race its two terminals, so the players are past choosing terminals and have their
// itineraries to decide. Without MakeRacing the operating stage would still offer the terminal
// choice to all three.
void ItineraryPhase(TEnginePlay& play) {
    EnterStage(play.engine, gsOperatingStage);
    play.MakeRacing(TTerminal(tn11, HexTile(0, 0)), TTerminal(tn12, HexTile(2, 0)));
}

// Gives the three players the same route and then starts the race, so that only turns, credit and
// arrival tell them apart. The turns vector must hold at least three entries, since it is indexed
// by id - 1.
void RacePhase(TEnginePlay& play, std::vector<uint32_t> turns) {
    ItineraryPhase(play);
    const std::vector<TTrackSegment> route = testing::RowRoute(0, 0, 2);
    for (TPlayerID id : {1u, 2u, 3u}) {
        play.PutItinerary(id, route);
        play.engine.SetPlayerTurns(id, turns[id - 1]);
    }
    play.MarkRaceStarted();
}

TEST(EngineCandidatesTest, Table) {
    const std::vector<TCandidateCase> cases = {
        {"building stage", [](TEnginePlay& p) { EnterStage(p.engine, gsBuildingStage); }, {1, 2, 3}},
        {"building stage, a finished turn",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             p.engine.SetPlayerTurnFinished(2, true);
         },
         {1, 3}},
        {"operating stage building: lowest credit, ties kept",
         [](TEnginePlay& p) {
             AllArrived(p);
             // Player 3 has the lowest credit but no building allowance, so it has nothing to
             // spend and is left out. Players 1 and 2 tie at 10 and both stay.
             Credits(p, {10, 10, 5});
             p.engine.SetPlayerBuildingAllowance(1, 5);
             p.engine.SetPlayerBuildingAllowance(2, 3);
         },
         {1, 2}},
        {"operating stage building: lowest credit",
         [](TEnginePlay& p) {
             AllArrived(p);
             Credits(p, {12, 10, 5});
             p.engine.SetPlayerBuildingAllowance(1, 5);
             p.engine.SetPlayerBuildingAllowance(2, 3);
         },
         {2}},
        {"terminals", [](TEnginePlay& p) { EnterStage(p.engine, gsOperatingStage); }, {1, 2, 3}},
        {"itineraries: highest credit",
         [](TEnginePlay& p) {
             ItineraryPhase(p);
             // Player 3 is richest but has decided, so the highest credit among the others is
             // player 2's 20. The order is the reverse of building, where the lowest credit goes
             // first.
             Credits(p, {10, 20, 30});
             p.engine.SetPlayerItineraryFlag(3, true); // decided: its turn is over
         },
         {2}},
        {"itineraries: highest credit, ties kept",
         [](TEnginePlay& p) {
             ItineraryPhase(p);
             Credits(p, {10, 20, 20});
         },
         {2, 3}},
        {"racing: fewest turns, arrived skipped",
         [](TEnginePlay& p) {
             // Player 3 has the fewest turns but stands on the last segment of its route, so it
             // has arrived and is skipped. Of the turns 3 and 2 that remain, player 2 has fewer.
             RacePhase(p, {3, 2, 1});
             p.engine.TGameSession::SetPlayerTrainPosition(3, testing::RowRoute(0, 0, 2).back());
         },
         {2}},
        {"racing before any turn: highest credit",
         [](TEnginePlay& p) {
             // Equal turn counts cannot rank the players, so credit decides, and 9 is the highest
             // of 7, 9 and 8.
             RacePhase(p, {0, 0, 0});
             Credits(p, {7, 9, 8});
         },
         {2}},
        {"an unconnected player waits for the connected ones",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             p.engine.SetPlayerConnectedClient(3, 0);
             p.engine.SetRuleInteger("PlayerMaxFailures", 3);
         },
         {1, 2}},
        {"an unconnected player with failures left",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             p.engine.SetPlayerConnectedClient(3, 0);
             // Failures left make an absent player eligible, but only once the connected players
             // have finished their turns. The case before this one has the same rule with those
             // turns still open and leaves player 3 out.
             p.engine.SetRuleInteger("PlayerMaxFailures", 3);
             p.engine.SetPlayerTurnFinished(1, true);
             p.engine.SetPlayerTurnFinished(2, true);
         },
         {3}},
        {"not running", [](TEnginePlay& p) { p.engine.SetRunning(false); }, {}},
    };
    for (const TCandidateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnginePlay play;
        play.AddConnectedPlayers({1, 2, 3});
        play.Run();
        c.Setup(play);
        EXPECT_EQ(Items(play.engine.CollectTurnCandidates()), c.Expected);
    }
}

TEST(EngineCandidatesTest, UnconnectedPlayerIsNeverDrawnWithoutFailuresAllowed) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetPlayerConnectedClient(2, 0);
    play.Run();
    play.engine.SetBuildingStage(true);
    // Player 1 is the only one who can be drawn, so ending its turn completes the round. That it
    // is drawn again on the next pass shows that a new round was opened.
    for (int round = 0; round < 3; ++round) {
        const TPlayerID drawn = play.engine.SelectActivePlayers();
        EXPECT_EQ(drawn, 1u);
        play.engine.SetPlayerActive(drawn, false);
    }
    EXPECT_EQ(play.engine.GetPlayerTurns(2), 3u); // skipped, yet counted at each new round
}

// Both cases end with one round counted although nobody is drawn, unlike a game whose players have
// all left or one that is over, where the count stays. No random number may be used up either, as
// that would shift later draws.
TEST(EngineCandidatesTest, NotRunningStartsARoundAndDrawsNobody) {
    const struct {
        const char* Name;
        bool Player;
        bool Running;
    } cases[] = {{"not running", true, false}, {"no players", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnginePlay play;
        if (c.Player) play.AddConnectedPlayers({1});
        if (c.Running) play.Run();
        play.engine.SetBuildingStage(true);
        EXPECT_TRUE(Items(play.engine.CollectTurnCandidates()).empty());
        EXPECT_EQ(play.engine.SelectActivePlayers(), 0u);
        EXPECT_EQ(play.engine.GetRounds(), 1u);
        EXPECT_EQ(play.random.Draws(), 0u);
    }
}

// A game whose players have all gone waits as it stands, and a game that is over has no turn to give:
// neither draws anybody nor counts a round or a turn.
TEST(EngineCandidatesTest, NobodyHeldOrAGameOverDrawsNobodyAndCountsNothing) {
    const std::vector<std::pair<std::string, std::function<void(TEnginePlay&)>>> cases = {
        {"all gone",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             p.engine.SetPlayerConnectedClient(1, 0);
             p.engine.SetPlayerConnectedClient(2, 0);
         }},
        {"all gone, failures allowed",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             // Failures left let an absent player be drawn while somebody else is connected. With
             // nobody connected they must not, or the game would play on by itself.
             p.engine.SetRuleInteger("PlayerMaxFailures", 3);
             p.engine.SetPlayerConnectedClient(1, 0);
             p.engine.SetPlayerConnectedClient(2, 0);
         }},
        {"all gone, one turn over",
         [](TEnginePlay& p) {
             EnterStage(p.engine, gsBuildingStage);
             p.engine.SetPlayerTurnFinished(1, true);
             p.engine.SetPlayerConnectedClient(1, 0);
             p.engine.SetPlayerConnectedClient(2, 0);
         }},
        {"finished", [](TEnginePlay& p) { EnterStage(p.engine, gsFinished); }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        TEnginePlay play;
        play.AddConnectedPlayers({1, 2});
        play.Run();
        setup(play);
        // Taken after the setup, so that only a change made by the draw itself can fail the
        // comparison.
        const uint32_t rounds = play.engine.GetRounds();
        EXPECT_EQ(play.engine.SelectActivePlayers(), 0u);
        EXPECT_EQ(play.engine.GetRounds(), rounds);
        for (TPlayerID id : {1u, 2u})
            EXPECT_EQ(play.engine.GetPlayerTurns(id), 0u) << id;
        EXPECT_EQ(play.random.Draws(), 0u);
    }
}

// Every train has arrived and nobody is on turn, as when the last arrival's turn ended without its close:
// the next draw settles the race as that close would have, and the game goes on.
TEST(EngineCandidatesTest, AnArrivedRaceLeftWithoutItsLastCloseIsSettledAtTheNextDraw) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2, 3});
    play.Run();
    RacePhase(play, {1, 2, 3});
    // Sets each position on the player object to the last index of its itinerary, so the race is
    // complete without any turn having been closed through the engine.
    for (TPlayerID id : {1u, 2u, 3u})
        play.engine.GetPlayer(id)->SetTrainPosition(play.engine.GetPlayerItineraryCount(id) - 1);
    // The bonuses are 16, 10 and 4 for places 0, 1 and 2, which add up to 30.
    for (int32_t place = 0; place < 3; ++place)
        play.engine.SetRaceBonus(place, 16.0 - 6.0 * place);
    ASSERT_TRUE(play.engine.HaveAllPlayersArrived());
    // A player is drawn because settling the race hands out building allowances, which opens
    // building in the operating stage. The sum of 30 shows that all three bonuses were paid once,
    // whichever player took which place.
    EXPECT_NE(play.engine.SelectActivePlayers(), 0u);
    EXPECT_TRUE(play.engine.IsAllowanceShared());
    double bonus = 0.0;
    for (TPlayerID id : {1u, 2u, 3u})
        bonus += play.engine.GetPlayerBuildingAllowance(id);
    EXPECT_DOUBLE_EQ(bonus, 30.0);
}

// Only the tied players are drawn from: draw 3 picks the second of two, where of all three it would
// pick the first.
TEST(EngineCandidatesTest, DrawIsAmongThePlayersTiedForTheLowestCredit) {
    TEnginePlay play({3});
    play.AddConnectedPlayers({1, 2, 3});
    play.Run();
    AllArrived(play);
    // Player 3 has the lowest credit but no allowance, so the draw is between 1 and 2: 3 mod 2 = 1
    // picks player 2, where 3 mod 3 = 0 would pick player 1.
    Credits(play, {10, 10, 5});
    play.engine.SetPlayerBuildingAllowance(1, 5);
    play.engine.SetPlayerBuildingAllowance(2, 3);
    EXPECT_EQ(play.engine.SelectActivePlayers(), 2u);
    EXPECT_FALSE(play.engine.IsPlayerActive(1));
    EXPECT_FALSE(play.engine.IsPlayerActive(3));
}

TEST(EngineCandidatesTest, DrawPicksByTheRandomSourceAndActivatesMutualPartners) {
    TEnginePlay play({2});
    play.AddConnectedPlayers({1, 2, 3});
    play.Run();
    play.engine.SetBuildingStage(true);
    // Both directions are set, since only a mutual partnership makes the partner active together
    // with the player drawn.
    play.engine.TGameSession::SetPlayerJointVenturePartner(3, 1, true);
    play.engine.TGameSession::SetPlayerJointVenturePartner(1, 3, true);
    EXPECT_EQ(play.engine.SelectActivePlayers(), 3u); // draw 2 of [1, 2, 3]
    EXPECT_TRUE(play.engine.IsPlayerActive(1));
    EXPECT_FALSE(play.engine.IsPlayerActive(2));
    // An active player is returned without a new draw.
    EXPECT_EQ(play.engine.SelectActivePlayers(), 1u);
    EXPECT_EQ(play.random.Draws(), 1u);
}

// ---- Activation, turns and rounds

TEST(EngineTurnTest, ActivationCountsTheTurnAndEndTurnFinishesIt) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.Run();
    play.engine.SetBuildingStage(true);
    play.engine.SetPlayerActive(1, true);
    EXPECT_TRUE(play.engine.IsPlayerTurnStarted(1));
    EXPECT_EQ(play.engine.GetPlayerTurns(1), 1u);
    EXPECT_NE(play.engine.GetPlayerActivationTime(1), 0.0);
    play.engine.SetPlayerActive(1, false);
    EXPECT_TRUE(play.engine.IsPlayerTurnFinished(1));
    // Player 2 has not had its turn yet, so the round stays open and player 1 keeps its finished
    // mark until the round changes.
    EXPECT_EQ(play.engine.GetRounds(), 0u);

    play.engine.SetPlayerActive(2, true);
    play.engine.SetPlayerActive(2, false); // the last turn of the round opens the next
    EXPECT_EQ(play.engine.GetRounds(), 1u);
    EXPECT_FALSE(play.engine.IsPlayerTurnFinished(1));
    EXPECT_FALSE(play.engine.IsPlayerTurnStarted(2));
}

TEST(EngineTurnTest, ActivePlayersPartnerJoinsAndLeavesWithTheVenture) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetBuildingStage(true);
    play.engine.SetPlayerActive(1, true);
    play.engine.SetPlayerJointVenturePartner(1, 2, true);
    EXPECT_FALSE(play.engine.IsPlayerActive(2)); // not yet mutual
    // Makes the link mutual through the session's setter. Player 1's side is then taken off and
    // put on again through the engine, so that the joining is tested on the engine's own setter
    // with both directions in place.
    play.engine.TGameSession::SetPlayerJointVenturePartner(2, 1, true);
    play.engine.SetPlayerJointVenturePartner(1, 2, false);
    play.engine.SetPlayerJointVenturePartner(1, 2, true);
    EXPECT_TRUE(play.engine.IsPlayerActive(2));
    play.engine.SetPlayerJointVenturePartner(1, 2, false);
    EXPECT_FALSE(play.engine.IsPlayerActive(2));
}

// A turn started in the hour that the local clocks repeat in autumn is timed from its real moment, not
// from the later of the two moments that share its local time.
TEST(EngineTurnTest, ATurnStartedInTheRepeatedHourIsTimedFromItsMoment) {
    const testing::TScopedTimeZone zone(testing::kCentralEurope);
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetRuleDouble("PlayerActivationTimeout", 1800.0);
    play.engine.SetBuildingStage(true);
    play.now = EncodeDateTime(2024, 10, 27, 0, 50, 0); // 02:50 summer time, the first of two
    play.engine.SetPlayerActive(1, true);
    play.now = EncodeDateTime(2024, 10, 27, 1, 10, 0); // 20 minutes later, 02:10 winter time
    // Twenty minutes are 1200 of the 1800 seconds, which leaves 600. If 02:50 were read as winter
    // time, the start would lie 40 minutes after the current moment and the time left would be
    // wrong.
    EXPECT_FLOAT_EQ(play.engine.GetPlayerActivationTimeLeft(1), 600.0f);
}

TEST(EngineTurnTest, UnconnectedPlayerKeepsItsTurnUntilTimedOut) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetPlayerConnectedClient(2, 0);
    play.engine.SetRuleInteger("PlayerMaxFailures", 2);
    play.engine.SetRuleDouble("PlayerActivationTimeout", 60.0);
    play.engine.SetBuildingStage(true);
    play.engine.SetPlayerActive(2, true);
    // The clock counts in days, so seconds are divided by 86400. Thirty seconds are within the
    // timeout of 60, so putting the player down neither finishes its turn nor counts a failure.
    play.now += 30.0 / 86400.0;
    play.engine.SetPlayerActive(2, false);
    EXPECT_FALSE(play.engine.IsPlayerTurnFinished(2));
    EXPECT_EQ(play.engine.GetPlayerFailureCount(2), 0u);

    play.engine.SetPlayerActive(2, true);
    // Now 61 seconds pass within one activation, which is over the limit: the turn is finished and
    // one failure is counted.
    play.now += 61.0 / 86400.0;
    play.engine.SetPlayerActive(2, false);
    EXPECT_TRUE(play.engine.IsPlayerTurnFinished(2));
    EXPECT_EQ(play.engine.GetPlayerFailureCount(2), 1u);
}

// The turn of an absent player on turn that another ends for it ends as DONE ends it: the roll goes with it
// and it keeps of its allowance only what the rules keep, while the failure still counts against it.
TEST(EngineTurnTest, AnAbsentPlayersTurnEndedForItEndsAsDoneEndsIt) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetBuildingStage(true);
    play.engine.SetPlayerActive(1, true);
    play.engine.SetPlayerDice(1, 4);
    play.engine.SetPlayerConnectedClient(1, 0);
    // The player is timed out as soon as its client is gone, with no timeout rule set and the
    // clock not moved. The previous test gives an absent player 60 seconds instead.
    ASSERT_TRUE(play.engine.IsPlayerTimedOut(1));
    play.engine.SetPlayerActive(1, false);
    EXPECT_TRUE(play.engine.IsPlayerTurnFinished(1));
    EXPECT_EQ(play.engine.GetPlayerDiceTotal(1), 0u);
    // Setting the dice to 4 had also given an allowance. No saving rule is set, so none of it is
    // kept.
    EXPECT_EQ(play.engine.GetPlayerBuildingAllowance(1), 0.0);
    EXPECT_EQ(play.engine.GetPlayerFailureCount(1), 1u);
}

TEST(EngineTurnTest, EndTurnKeepsAtMostTheSavedBuildingAllowance) {
    // What is kept is the smaller of the rule and the 8 in hand: 5 keeps 5, 20 keeps 8, and both 0
    // and an unset rule keep nothing.
    const struct {
        const char* Rule; // "" leaves the rule unset
        double Kept;
    } cases[] = {{"", 0.0}, {"0", 0.0}, {"5", 5.0}, {"20", 8.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rule);
        TEnginePlay play;
        play.AddConnectedPlayers({1, 2});
        // The empty string has to be tested first, as std::stod throws when there is no number to
        // convert.
        if (*c.Rule != '\0') play.engine.SetRuleDouble("AllowSavingBuildingAllowance", std::stod(c.Rule));
        play.engine.SetBuildingStage(true);
        play.engine.SetPlayerActive(1, true);
        play.engine.SetPlayerDice(1, 8);
        ASSERT_EQ(play.engine.GetPlayerBuildingAllowance(1), 8.0);
        play.engine.EndTurn(1);
        EXPECT_EQ(play.engine.GetPlayerBuildingAllowance(1), c.Kept);
        EXPECT_EQ(play.engine.GetPlayerDiceTotal(1), 0u);
    }
}

TEST(EngineTurnTest, EndTurnEmptiesAnInvalidItineraryAndDecidesIt) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2});
    play.engine.SetBuildingStage(true);
    play.engine.SetOperatingStage(true);
    play.MakeRacing(TTerminal(tn11, HexTile(0, 0)), TTerminal(tn12, HexTile(2, 0)));
    // Not built: the itinerary is invalid.
    play.engine.TGameSession::SetPlayerItineraryItem(1, 0, testing::RowRoute(0, 0, 2)[0]);
    // Confirms that the itinerary is still the player's to decide; otherwise the flag checked
    // below might have been set before EndTurn.
    ASSERT_TRUE(play.engine.CanPlayerSetItinerary(1));
    play.engine.EndTurn(1);
    // An itinerary that cannot be used is not left pending: it is emptied and marked as decided,
    // so the other players do not wait for it.
    EXPECT_TRUE(play.engine.GetPlayerItineraryFlag(1));
    EXPECT_EQ(play.engine.GetPlayerItineraryCount(1), 0);
}

// ---- Stages

TEST(EngineStageTest, Table) {
    // Stages only move forward. Leaving building leads to operating and leaving operating leads to
    // finished, while requests to go back change nothing. Finishing works from no stage or from
    // operating but is ignored during building, and leaving a stage the game is not in has no
    // effect.
    const struct {
        const char* Name;
        TGameStage From;
        std::function<void(TGameEngine&)> Call;
        TGameStage To;
    } cases[] = {
        {"start building", gsNone, [](TGameEngine& e) { e.SetBuildingStage(true); }, gsBuildingStage},
        {"building again", gsBuildingStage, [](TGameEngine& e) { e.SetBuildingStage(true); },
         gsBuildingStage},
        {"leave building", gsBuildingStage, [](TGameEngine& e) { e.SetBuildingStage(false); },
         gsOperatingStage},
        {"building from operating", gsOperatingStage, [](TGameEngine& e) { e.SetBuildingStage(true); },
         gsOperatingStage},
        {"operating from none", gsNone, [](TGameEngine& e) { e.SetOperatingStage(true); }, gsOperatingStage},
        {"operating again", gsOperatingStage, [](TGameEngine& e) { e.SetOperatingStage(true); },
         gsOperatingStage},
        {"operating from finished", gsFinished, [](TGameEngine& e) { e.SetOperatingStage(true); },
         gsFinished},
        {"leave operating", gsOperatingStage, [](TGameEngine& e) { e.SetOperatingStage(false); }, gsFinished},
        {"leave operating outside it", gsBuildingStage, [](TGameEngine& e) { e.SetOperatingStage(false); },
         gsBuildingStage},
        {"finish from none", gsNone, [](TGameEngine& e) { e.SetFinished(true); }, gsFinished},
        {"finish in building", gsBuildingStage, [](TGameEngine& e) { e.SetFinished(true); }, gsBuildingStage},
        {"finish from operating", gsOperatingStage, [](TGameEngine& e) { e.SetFinished(true); }, gsFinished},
        {"unfinish", gsFinished, [](TGameEngine& e) { e.SetFinished(false); }, gsFinished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnginePlay play;
        play.AddConnectedPlayers({1});
        EnterStage(play.engine, c.From);
        c.Call(play.engine);
        EXPECT_EQ(StageOf(play.engine), c.To);
    }
}

TEST(EngineStageTest, StageChangesSettleThePlayers) {
    TEnginePlay play;
    play.AddConnectedPlayers({1});
    play.engine.SetInitialCredit(50.0);
    EXPECT_EQ(play.engine.GetPlayerCredit(1), 50.0); // before the stages the credit follows the rule
    play.engine.SetBuildingStage(true);
    EXPECT_EQ(play.engine.GetPlayerCredit(1), 50.0);
    // Once building has begun the credit belongs to the player, so a later change of the initial
    // amount must not reach it.
    play.engine.SetInitialCredit(70.0);
    EXPECT_EQ(play.engine.GetPlayerCredit(1), 50.0);

    play.engine.SetPlayerActive(1, true);
    play.engine.SetPlayerBuildingAllowance(1, 4.0);
    play.engine.SetPlayerDice(1, 3);
    // Entering the operating stage drops the unspent allowance and the dice and sets the turn
    // count back to 0, although the activation above had counted a turn.
    play.engine.SetOperatingStage(true);
    EXPECT_EQ(play.engine.GetPlayerBuildingAllowance(1), 0.0);
    EXPECT_EQ(play.engine.GetPlayerDiceTotal(1), 0u);
    EXPECT_EQ(play.engine.GetPlayerTurns(1), 0u);

    play.engine.SetPlayerBuildingAllowance(1, 6.0);
    play.engine.SetFinished(true);
    // The 6 left over at the finish is added to the credit: 50 + 6 = 56. The sum also shows that
    // the allowance dropped at the end of building was never credited.
    EXPECT_EQ(play.engine.GetPlayerCredit(1), 56.0);
    EXPECT_EQ(play.engine.GetPlayerBuildingAllowance(1), 0.0);
}

} // namespace
} // namespace tolvane
