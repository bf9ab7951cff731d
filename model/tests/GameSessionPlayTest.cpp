/*
 * Exercises play within a session: dice rolls and their statistics, dice rules, random draws,
 * stages, turns and a train's place on its itinerary. Random numbers come from a script given to
 * TPlaySession, so a roll can be traced by hand, or from a source that throws. SetPlayerDice joins
 * several of these parts: it takes the number of dice from the current stage's rule, splits the
 * total by random draws and counts the roll for that stage. The itinerary tests place a train by
 * segment and then read items relative to it. Ids the session does not hold give zeros, false or
 * empty segments instead of errors.
 */
#include "model/GameSession.h"

#include "SessionPlayFixture.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::RowRoute;
using testing::TPlaySession;

constexpr TPlayerID kPlayer = 7;

// Stops at the first slot that holds 0, so it relies on the dice being stored from index 0 without
// gaps; a die behind an empty slot would be missed.
std::vector<uint8_t> DiceOf(TGameSession& session, TPlayerID playerID) {
    std::vector<uint8_t> dice;
    for (uint8_t index = 0; index < TGamePlayer::MaxDice; ++index) {
        const uint8_t die = session.GetPlayerDie(playerID, index);
        if (die == 0) break;
        dice.push_back(die);
    }
    return dice;
}

// A source whose reads fail, as a broken system source does.
class TFailingRandom : public TRandomSource {
public:
    uint32_t Random(uint32_t) override { throw Error("Reading random bytes failed"); }
    double RandomFloat() override { throw Error("Reading random bytes failed"); }
};

// ---- Recording a roll

struct DiceCase {
    const char* name;
    TGameStage stage;
    uint8_t stageDice; // dice count written for the stage; 0 writes no rule
    uint32_t total;
    std::vector<uint8_t> dice; // with every draw scripted to 0, each die shows its lowest possible value
    int32_t buildingKey;       // the building-stage total counted once, or 0 for none
    int32_t operatingKey;      // the operating-stage total counted once, or 0 for none
};

class SetPlayerDiceTest : public ::testing::TestWithParam<DiceCase> {};

TEST_P(SetPlayerDiceTest, SplitsTheTotalAndCountsItForTheStage) {
    const DiceCase& c = GetParam();
    TPlaySession play({0});
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    // Both stages get the same count, so the stage chosen below decides only where the roll is
    // counted. With 0 there is no rule, and the roll has to find its number of dice from the
    // total.
    if (c.stageDice != 0) {
        session.SetBuildingStageDiceCount(c.stageDice);
        session.SetOperatingStageDiceCount(c.stageDice);
    }
    // A case with gsNone passes both lines and stays outside either stage.
    if (c.stage == gsBuildingStage) session.SetBuildingStage(true);
    if (c.stage == gsOperatingStage) session.SetOperatingStage(true);

    session.SetPlayerDice(kPlayer, c.total);

    EXPECT_EQ(DiceOf(session, kPlayer), c.dice);
    EXPECT_EQ(session.GetPlayerDiceTotal(kPlayer), c.total);
    // Scanning all totals from 1 to 127 also catches a roll counted under a wrong total or for the
    // wrong stage. A key of 0 matches none of them, so such a case expects zeros throughout.
    for (uint8_t value = 1; value < 128; ++value) {
        // The cast makes a failure print the total as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(session.GetBuildingStageRollCount(value), value == c.buildingKey ? 1U : 0U) << int(value);
        EXPECT_EQ(session.GetOperatingStageRollCount(value), value == c.operatingKey ? 1U : 0U) << int(value);
    }
}

// Each die takes the lowest value that the remaining dice can still complete. For 13 on two dice,
// which reach only 12, a third is added: the first shows 13 - 12 = 1, the second 12 - 6 = 6 and
// the last takes the remaining 6. A total of 1 leaves nothing for a second die, so only one is
// kept. An operating roll of 4 is stored under 4 + 128 = 132 but read back by its plain total 4.
INSTANTIATE_TEST_SUITE_P(
    Rolls, SetPlayerDiceTest,
    ::testing::Values(DiceCase{"BuildingOneDie", gsBuildingStage, 1, 4, {4}, 4, 0},
                      DiceCase{"OperatingOneDieCountsUnderBit7", gsOperatingStage, 1, 4, {4}, 0, 4},
                      DiceCase{"TwoDiceTotalOne", gsBuildingStage, 2, 1, {1}, 1, 0},
                      DiceCase{"TwoDiceTotalTwo", gsBuildingStage, 2, 2, {1, 1}, 2, 0},
                      DiceCase{"TwoDiceTotalThirteenNeedsThree", gsBuildingStage, 2, 13, {1, 6, 6}, 13, 0},
                      DiceCase{"NoStageSplitsButCountsNothing", gsNone, 2, 7, {1, 6}, 0, 0},
                      DiceCase{"NoStageNoRuleSmallestNumberOfDice", gsNone, 0, 7, {1, 6}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionDiceTest, EveryTotalUpToFortyEightSplitsIntoDiceThatAddUp) {
    // Draws of different sizes vary the splits, unlike the table above, where each draw is 0.
    // Without a stage or rule, a roll uses as few dice as can show the total.
    TPlaySession play({5, 3, 0, 7, 2, 11, 4, 1, 9});
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    for (uint32_t total = 1; total <= 48; ++total) {
        session.SetPlayerDice(kPlayer, total);
        const std::vector<uint8_t> dice = DiceOf(session, kPlayer);
        EXPECT_EQ(std::accumulate(dice.begin(), dice.end(), 0U), total);
        // Division by six, rounded up: 12 gives 17 / 6 = 2 dice and 13 gives 18 / 6 = 3.
        EXPECT_EQ(dice.size(), (total + 5) / 6) << total;
        // Sum and count alone would also accept 7 and 1 for a total of 8, so each face is checked
        // as well.
        for (uint8_t die : dice)
            EXPECT_TRUE(die >= 1 && die <= 6) << total;
    }
}

TEST(SessionDiceTest, NeverMoreThanEightDice) {
    TPlaySession play({4, 1, 3});
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    // A stage whose largest roll is 60 asks for ten dice; the player holds eight.
    session.SetRuleIntegerArray("OperatingStageDice", {10, 60});
    session.SetOperatingStage(true);
    // Were the count not above eight here, the limit tested next would never come into play.
    ASSERT_EQ(session.GetOperatingStageDiceCount(), 10);
    // Each of the eight dice shows at least 1, which leaves 2 of the 10 to spread among them.
    session.SetPlayerDice(kPlayer, 10);
    EXPECT_EQ(DiceOf(session, kPlayer).size(), 8U);
    EXPECT_EQ(session.GetPlayerDiceTotal(kPlayer), 10U);

    // Beyond what eight dice can show, each of the eight shows 6.
    session.SetPlayerDice(kPlayer, 60);
    EXPECT_EQ(DiceOf(session, kPlayer), std::vector<uint8_t>(8, 6));
    // The statistics count the total passed in, 60, although the dice shown add up to only 48.
    EXPECT_EQ(session.GetOperatingStageRollCount(60), 1U);
}

TEST(SessionDiceTest, ZeroClearsTheDiceAndCountsNothing) {
    TPlaySession play;
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    session.SetBuildingStage(true);
    // Gives the player a die first, so that clearing has something to remove.
    session.SetPlayerDie(kPlayer, 0, 3);
    session.SetPlayerDice(kPlayer, 0);
    EXPECT_EQ(session.GetPlayerDiceTotal(kPlayer), 0U);
    // Starts at 0, unlike the scan above, because a cleared roll might otherwise be counted under
    // the total 0.
    for (uint8_t value = 0; value < 128; ++value)
        EXPECT_EQ(session.GetBuildingStageRollCount(value), 0U) << int(value);
}

TEST(SessionDiceTest, PlayersTheSessionDoesNotHold) {
    TPlaySession play;
    TGameSession& session = play.session;
    session.SetBuildingStage(true);
    // With the stage and its dice rule in place, only the missing player can keep the roll out of
    // the statistics.
    session.SetRuleIntegerArray("BuildingStageDice", {1, 2, 3, 4, 5, 6});
    session.SetPlayerDice(99, 4);
    EXPECT_EQ(session.GetBuildingStageRollCount(4), 0U);
    EXPECT_EQ(session.GetPlayerDiceTotal(99), 0U);
    EXPECT_EQ(session.GetPlayerDie(99, 0), 0);
    EXPECT_EQ(session.GetPlayerTurns(99), 0U);
}

TEST(SessionDiceTest, AFailingRandomSourceFailsTheRollAndLeavesNoDice) {
    TPlaySession play;
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    TFailingRandom failing;
    session.SetRandomSource(failing);
    session.SetPlayerDie(kPlayer, 0, 5);
    // A 7 needs two dice, and the first could show 1 to 6, so a draw is unavoidable and the
    // source's error reaches the caller.
    EXPECT_THROW(session.SetPlayerDice(kPlayer, 7), Error);
    // The 5 set before is gone too: a failed roll does not bring back the old dice.
    EXPECT_EQ(session.GetPlayerDiceTotal(kPlayer), 0U);
    // A total that leaves no choice draws nothing.
    session.SetPlayerDice(kPlayer, 2);
    // A total of 2 fits on one die, which must then show 2, so the failing source is not asked.
    EXPECT_EQ(DiceOf(session, kPlayer), std::vector<uint8_t>{2});
}

TEST(SessionDiceTest, RollCountsReadOnlyTheirOwnKeys) {
    TPlaySession play;
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    session.SetOperatingStageDiceCount(2);
    session.SetOperatingStage(true);
    session.SetPlayerDice(kPlayer, 7);
    session.SetPlayerDice(kPlayer, 7);
    EXPECT_EQ(session.GetOperatingStageRollCount(7), 2U);
    EXPECT_EQ(session.GetBuildingStageRollCount(7), 0U);
    EXPECT_EQ(session.GetOperatingStageRollCount(0), 0U);
    // Bit 7 marks operating rolls, which leaves 1 to 127 for totals. 200 has that bit set already
    // and must not be taken for a stored key of either stage.
    EXPECT_EQ(session.GetOperatingStageRollCount(200), 0U);
    EXPECT_EQ(session.GetBuildingStageRollCount(200), 0U);
    // Key 135 is where an operating 7 lives; it is no building-stage total.
    EXPECT_EQ(session.GetBuildingStageRollCount(135), 0U);
}

// ---- Outcome lists and dice counts

TEST(DiceOutcomesTest, ListsTheSumOfEveryCombination) {
    TPlaySession play;
    TGameSession& session = play.session;
    // No dice have one combination, the empty one, whose sum is 0; the list is not empty.
    EXPECT_EQ(session.BuildDiceOutcomes(0), std::vector<int32_t>{0});
    EXPECT_EQ(session.BuildDiceOutcomes(1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

    const std::vector<int32_t> two = session.BuildDiceOutcomes(2);
    ASSERT_EQ(two.size(), 36U);
    // One die runs through its faces while the other stands still: 1 + 1 to 1 + 6 give 2 to 7,
    // then 2 + 1 starts again at 3.
    EXPECT_EQ(std::vector<int32_t>(two.begin(), two.begin() + 7),
              (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 3}));
    EXPECT_EQ(two.back(), 12);
    // Sums repeat as often as combinations produce them, for example 7 six times, so a random pick
    // from the list has the odds of real dice.
    std::map<int32_t, int> frequency;
    for (int32_t sum : two)
        ++frequency[sum];
    EXPECT_EQ(
        frequency,
        (std::map<int32_t, int>{
            {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 5}, {9, 4}, {10, 3}, {11, 2}, {12, 1}}));

    const std::vector<int32_t> eight = session.BuildDiceOutcomes(8);
    // 6 to the power of 8. The list holds one entry per combination and grows sixfold with each
    // further die.
    EXPECT_EQ(eight.size(), 1679616U);
    EXPECT_EQ(eight.front(), 8);
    EXPECT_EQ(eight.back(), 48);
}

TEST(DiceOutcomesTest, RefusesMoreDiceThanAPlayerHoldsAndKeepsTheRule) {
    TPlaySession play;
    TGameSession& session = play.session;
    EXPECT_THROW(session.BuildDiceOutcomes(9), Error);
    EXPECT_THROW(session.BuildDiceOutcomes(12), Error);
    session.SetBuildingStageDiceCount(2);
    // A refused count throws before the rule is touched: the building rule still says 2 dice, and
    // no operating rule comes into being.
    EXPECT_THROW(session.SetBuildingStageDiceCount(13), Error);
    EXPECT_THROW(session.SetOperatingStageDiceCount(9), Error);
    EXPECT_EQ(session.GetBuildingStageDiceCount(), 2);
    EXPECT_FALSE(session.HasRule("OperatingStageDice"));
}

TEST(DiceOutcomesTest, DiceCountFollowsTheLargestRoll) {
    TPlaySession play;
    TGameSession& session = play.session;
    // -1 stands for no roll at all, which keeps a missing rule apart from a largest roll of 0; the
    // dice count is 0 in both cases.
    EXPECT_EQ(session.GetBuildingStageDiceMax(), -1);
    EXPECT_EQ(session.GetBuildingStageDiceCount(), 0);
    EXPECT_EQ(session.GetOperatingStageDiceCount(), 0);

    session.SetBuildingStageDiceCount(2);
    // Writing a count stores the outcomes of that many dice. Reading goes back from the largest of
    // them: 12 / 6 = 2 dice.
    EXPECT_EQ(session.GetBuildingStageDiceMax(), 12);
    EXPECT_EQ(session.GetBuildingStageDiceCount(), 2);
    session.SetRuleIntegerArray("OperatingStageDice", {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(session.GetOperatingStageDiceMax(), 6);
    EXPECT_EQ(session.GetOperatingStageDiceCount(), 1);
    session.SetRuleIntegerArray("OperatingStageDice", {-5, -3});
    // Negative rolls do not count as a maximum, so a list of them gives the same -1 as no rule.
    EXPECT_EQ(session.GetOperatingStageDiceMax(), -1);
    EXPECT_EQ(session.GetOperatingStageDiceCount(), 0);
    session.SetRuleIntegerArray("OperatingStageDice", {});
    EXPECT_EQ(session.GetOperatingStageDiceMax(), -1);
    // An empty text is one empty item, which reads as the roll 0.
    session.SetRuleString("OperatingStageDice", "");
    EXPECT_EQ(session.GetOperatingStageDiceMax(), 0);
    // A count beyond the 8-bit result does not wrap round to a small one.
    session.SetRuleIntegerArray("OperatingStageDice", {2147483647});
    // 2147483647 / 6 is about 358 million, which is held at 255, the largest value of the result
    // type.
    EXPECT_EQ(session.GetOperatingStageDiceCount(), 255);
    // Writing a count does not mark the session modified.
    EXPECT_FALSE(session.TestAndClearModified());
}

// ---- Random numbers

TEST(SessionRandomTest, RangesAndPlayerDraws) {
    TPlaySession play({4});
    TGameSession& session = play.session;
    // A range of 0 holds no number to return, and a session without players has no id to draw;
    // both throw instead of inventing a value.
    EXPECT_THROW(session.Random(0), Error);
    EXPECT_THROW(session.GetRandomPlayerID(), Error);
    EXPECT_EQ(session.Random(1), 0U);
    // The scripted 4 is reduced to the range: 4 mod 3 = 1, and 4 mod 1 = 0 for the call before.
    EXPECT_EQ(session.Random(3), 1U);

    play.AddPlayers({30});
    EXPECT_EQ(session.GetRandomPlayerID(), 30U);
    // In joining order, 30, 10, 20, position 1 would be player 10. The expected 20 shows that the
    // draw runs over ascending ids.
    play.AddPlayers({10, 20});
    EXPECT_EQ(session.GetRandomPlayerID(), 20U); // position 4 mod 3 of 10, 20, 30
}

TEST(SessionRandomTest, AFailedReadIsAnErrorNotAZero) {
    TPlaySession play;
    TGameSession& session = play.session;
    TFailingRandom failing;
    session.SetRandomSource(failing);
    EXPECT_THROW(session.Random(6), Error);
    // The lock is released: the session goes on answering.
    EXPECT_EQ(session.GetPlayerCount(), 0);
}

// ---- Stages and turns

TEST(SessionStageTest, StagesMoveForwardAndMarkModifiedOnce) {
    TPlaySession play;
    TGameSession& session = play.session;
    // Member pointers let one loop put all three stages through the same sequence: false, true,
    // true again, false.
    struct Step {
        void (TGameSession::*set)(bool);
        bool (TGameSession::*is)();
    };
    for (const Step& step : {Step{&TGameSession::SetBuildingStage, &TGameSession::IsBuildingStage},
                             Step{&TGameSession::SetOperatingStage, &TGameSession::IsOperatingStage},
                             Step{&TGameSession::SetFinished, &TGameSession::IsFinished}}) {
        (session.*step.set)(false);
        EXPECT_FALSE((session.*step.is)());
        EXPECT_FALSE(session.TestAndClearModified());
        (session.*step.set)(true);
        EXPECT_TRUE((session.*step.is)());
        // This also clears the mark, so the next check sees only what the repeated call does.
        EXPECT_TRUE(session.TestAndClearModified());
        (session.*step.set)(true);
        // Entering a stage the session is already in changes nothing and must not mark it
        // modified.
        EXPECT_FALSE(session.TestAndClearModified());
        (session.*step.set)(false);
        // False does not take a stage back; a stage is left only by moving on to the next.
        EXPECT_TRUE((session.*step.is)());
    }
    // The session is in one stage at a time, so finishing has replaced the two before it.
    EXPECT_FALSE(session.IsBuildingStage());
    EXPECT_FALSE(session.IsOperatingStage());
}

TEST(SessionStageTest, TurnsAddUpOverThePlayers) {
    TPlaySession play;
    TGameSession& session = play.session;
    EXPECT_EQ(session.GetTotalTurns(), 0U);
    play.AddPlayers({1, 2, 3});
    session.SetPlayerTurns(1, 4);
    session.SetPlayerTurns(3, 5);
    // Turns for an unknown player are dropped, so the sum below is 4 + 0 + 5 and not 59.
    session.SetPlayerTurns(99, 50);
    EXPECT_EQ(session.GetPlayerTurns(3), 5U);
    EXPECT_EQ(session.GetTotalTurns(), 9U);
}

TEST(SessionStageTest, RacingNeedsBothTerminals) {
    TPlaySession play;
    TGameSession& session = play.session;
    play.AddPlayers({kPlayer});
    // Racing is asked for once, before the terminals are known. The player does not count as
    // racing yet, but does as soon as both are set, without a second call.
    session.SetPlayerRacing(kPlayer, true);
    EXPECT_FALSE(session.IsPlayerRacing(kPlayer));
    session.SetPlayerStartTerminal(kPlayer, TTerminal(tn11, HexTile(0, 0)));
    session.SetPlayerEndTerminal(kPlayer, TTerminal(tn12, HexTile(4, 4)));
    EXPECT_TRUE(session.IsPlayerRacing(kPlayer));
    EXPECT_FALSE(session.IsPlayerRacing(99));

    // Decided but empty is no itinerary yet.
    session.SetPlayerItineraryFlag(kPlayer, true);
    EXPECT_TRUE(session.GetPlayerItineraryFlag(kPlayer));
    EXPECT_FALSE(session.IsPlayerItineraryReady(kPlayer));
    play.SetItinerary(kPlayer, RowRoute(2, 0, 1));
    EXPECT_TRUE(session.IsPlayerItineraryReady(kPlayer));
}

// ---- Train position

class TrainPositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        play.AddPlayers({kPlayer});
        play.SetItinerary(kPlayer, route);
    }
    // The zero-based index into the itinerary, or -1 while the train is not placed.
    int32_t Position() { return session.GetPlayer(kPlayer)->GetTrainPosition(); }

    TPlaySession play;
    // Refers into play, so play has to be declared first.
    TGameSession& session = play.session;
    // out(0,2) in(1,2) out(1,2) in(2,2) out(2,2) in(3,2)
    const std::vector<TTrackSegment> route = RowRoute(2, 0, 3);
};

TEST_F(TrainPositionTest, PlacingTheTrain) {
    session.SetPlayerTrainPosition(kPlayer, route[3]);
    EXPECT_EQ(Position(), 3);
    // A segment that is not on the itinerary leaves the train where it is.
    session.SetPlayerTrainPosition(kPlayer, TTrackSegment(HexTile(4, 4), tdLeftInbound, tlGround));
    EXPECT_EQ(Position(), 3);
    // A bare tile places it on the first item on that tile.
    session.ResetPlayerTrainPosition(kPlayer, TTrackSegment(HexTile(1, 2), tdNone, tlNone));
    // Items 1 and 2 both lie on tile (1,2); the search stops at the first of them.
    EXPECT_EQ(Position(), 1);
    EXPECT_EQ(session.GetPlayerTrainItem(kPlayer), route[1]);
    // The level counts.
    session.SetPlayerTrainPosition(kPlayer, TTrackSegment(route[4].TileID, route[4].Direction, tlRaised));
    EXPECT_EQ(Position(), 1);
    // An empty segment takes the train off the itinerary, while a segment that is merely not found
    // leaves the position alone.
    session.SetPlayerTrainPosition(kPlayer, TTrackSegment());
    EXPECT_EQ(Position(), -1);
}

TEST_F(TrainPositionTest, ItemsFromTheTrain) {
    // Not placed: offset 0 wraps round to the last item, offset 1 is the first.
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, 0), route.back());
    EXPECT_EQ(session.GetPlayerNextItineraryItem(kPlayer), route.front());
    // A train not yet placed is reported on the first item's tile, without direction or level, so
    // the caller can tell it from a real step.
    EXPECT_EQ(session.GetPlayerTrainItem(kPlayer), TTrackSegment(route.front().TileID, tdNone, tlNone));

    session.SetPlayerTrainPosition(kPlayer, route[2]);
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, 0), route[2]);
    EXPECT_EQ(session.GetPlayerNextItineraryItem(kPlayer), route[3]);
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, 100), route.back());
    // 2 - 5 lies before the first item and gives the last one, just as an offset past the end
    // does.
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, -5), route.back());
    // Added to position 2, this offset leaves the int32_t range, so the sum must not overflow on
    // the way to the last item.
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, 2147483647), route.back());
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(99, 0), TTrackSegment());
}

TEST_F(TrainPositionTest, EmptyItinerary) {
    session.SetPlayerTrainPosition(kPlayer, route[2]);
    session.SetPlayerItineraryCount(kPlayer, 0);
    // Emptying the itinerary does not move the train: position 2 stays although no item is there,
    // and readers must cope with an index past the end.
    EXPECT_EQ(Position(), 2);
    session.SetPlayerTrainPosition(kPlayer, route[0]);
    // With no items left, placing the train resets it to -1 instead of keeping the old index.
    EXPECT_EQ(Position(), -1);
    EXPECT_EQ(session.GetPlayerTrainItem(kPlayer), TTrackSegment());
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(kPlayer, 1), TTrackSegment());
    EXPECT_EQ(session.GetPlayerTrainItem(99), TTrackSegment());
}

TEST_F(TrainPositionTest, AnItineraryIsValidOnJoinedBuiltTrack) {
    EXPECT_FALSE(session.IsPlayerItineraryValid(99));
    EXPECT_FALSE(session.IsPlayerItineraryValid(kPlayer)); // nothing built yet

    // Another owner's track serves as well as the player's own.
    play.Build(TPlayer(kPlayer), {route.begin(), route.begin() + 3});
    play.Build(TPlayer(2, 3), {route.begin() + 3, route.end()});
    EXPECT_TRUE(session.IsPlayerItineraryValid(kPlayer));

    // Built, but a step that does not join the one before.
    std::vector<TTrackSegment> gap = route;
    // Leaves (1,2) at the bottom right, while the next item still enters (2,2), the tile to the
    // right.
    gap[2] = TTrackSegment(HexTile(1, 2), tdBottomRightOutbound, tlGround);
    // Built as well, so the broken joint is the only thing left to make the itinerary invalid.
    play.Build(TPlayer(kPlayer), {gap[2]});
    play.SetItinerary(kPlayer, gap);
    EXPECT_FALSE(session.IsPlayerItineraryValid(kPlayer));

    play.SetItinerary(kPlayer, {});
    // An empty itinerary has no step that could fail; an unknown player, by contrast, is never
    // valid.
    EXPECT_TRUE(session.IsPlayerItineraryValid(kPlayer));
}

} // namespace
} // namespace tolvane
