/*
 * Exercises the part of a session that turns a race into results: bonuses, race places, fees on
 * other owners' track, end-of-game ranking and player time-outs. Tests reach the session through a
 * play fixture that also supplies tracks, itineraries and a settable clock. Rules are written
 * first under their text names, and the typed getters are then checked against them. Places and
 * bonus positions count from 0, so the winner is place 0. Lookups that find nothing mostly answer
 * with a neutral value such as 0, and the tests pin these answers down next to the normal ones.
 */
#include "model/GameSession.h"

#include "SessionPlayFixture.h"

#include "base/DateTime.h"
#include "base/tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::RowRoute;
using testing::TPlaySession;

class SessionResultsTest : public ::testing::Test {
protected:
    TPlaySession play;
    // Declared after play because members are initialised in declaration order and this reference
    // is taken from play.
    TGameSession& session = play.session;
};

// ---- Race bonuses

TEST_F(SessionResultsTest, BonusListFollowsThePlayerCountBetweenTwoAndSix) {
    // The lists have different lengths and values, so each expected number shows which list was
    // read.
    session.SetRuleDoubleArray("RaceBonus2", {20.0, 10.0});
    session.SetRuleDoubleArray("RaceBonus3", {30.0});
    session.SetRuleDoubleArray("RaceBonus6", {60.0, 50.0});
    // Without a MaxPlayers rule a session refuses the seventh player, and this test needs seven.
    session.SetMaxPlayers(8);
    EXPECT_EQ(session.GetRaceBonus(0), 20.0); // no player: counts as two
    play.AddPlayers({1});
    EXPECT_EQ(session.GetRaceBonus(1), 10.0);
    play.AddPlayers({2, 3});
    EXPECT_EQ(session.GetRaceBonus(0), 30.0);
    // Seven players are counted as six, so the answer is entry 1 of RaceBonus6, which is 50.
    play.AddPlayers({4, 5, 6, 7});
    EXPECT_EQ(session.GetRaceBonus(1), 50.0);

    // One list for every count, once it has text.
    session.SetRuleDoubleArray("RaceBonus", {99.0});
    EXPECT_EQ(session.GetRaceBonus(0), 99.0);
    // The general list has a single entry. Place 1 therefore earns 0 and does not fall back to the
    // 50 in RaceBonus6.
    EXPECT_EQ(session.GetRaceBonus(1), 0.0);
    EXPECT_EQ(session.GetRaceBonus(-1), 0.0);
}

TEST_F(SessionResultsTest, SettingABonusGrowsTheList) {
    play.AddPlayers({1, 2});
    session.SetRuleDoubleArray("RaceBonus2", {10.0, 5.0});
    // Place 4 lies past the end of a two-entry list, so places 2 and 3 are filled with zeros to
    // reach it.
    session.SetRaceBonus(4, 1.5);
    EXPECT_EQ(session.GetRuleDoubleArray("RaceBonus2"), (std::vector<double>{10.0, 5.0, 0.0, 0.0, 1.5}));
    session.SetRaceBonus(0, 12.0);
    EXPECT_EQ(session.GetRaceBonus(0), 12.0);
    session.SetRaceBonus(-1, 7.0); // names no place
    EXPECT_EQ(session.GetRuleDoubleArray("RaceBonus2").size(), 5U);
    // The write has to land in the list for the current player count. Creating the general list
    // instead would override the lists of all player counts.
    EXPECT_FALSE(session.HasRule("RaceBonus"));
}

// One bonus list with the zero-based index of the last place that still earns something.
struct PaidCase {
    std::vector<double> bonuses;
    int32_t lastPaid;
};

class LastPaidPlaceTest : public ::testing::TestWithParam<PaidCase> {};

// The count walks from place 1 while the bonuses stay above zero. {10, 5, 2} reaches 2, and {10,
// 0, 7} stops at 0 because the gap ends the run. {0, 4} still gives 1, since the winner's own
// entry is not tested.
TEST_P(LastPaidPlaceTest, CountsThePaidPlacesAfterTheWinner) {
    TPlaySession play;
    play.session.SetRuleDoubleArray("RaceBonus", GetParam().bonuses);
    EXPECT_EQ(play.session.GetLastPaidRacePlace(), GetParam().lastPaid);
}

INSTANTIATE_TEST_SUITE_P(Lists, LastPaidPlaceTest,
                         ::testing::Values(PaidCase{{10, 5, 0}, 1}, PaidCase{{10, 5, 2}, 2},
                                           PaidCase{{10, 0, 7}, 0}, PaidCase{{10}, 0}, PaidCase{{0, 4}, 1},
                                           PaidCase{{}, 0}));

// ---- Race places

class RacePlaceTest : public ::testing::Test {
protected:
    // Gives four players identical conditions: same cost, same dice, same route length, each on a
    // row of its own. Differences in place then come from what the single test changes.
    void SetUp() override {
        play.AddPlayers({1, 2, 3, 4});
        session.SetOperatingCost(ocRegular, 1.0);
        session.SetRuleIntegerArray("OperatingStageDice", {1, 2, 3, 4, 5, 6});
        session.SetRuleDoubleArray("RaceBonus", {10.0, 5.0});
        session.SetOperatingStage(true);
        // Four rows of track, each six steps long.
        for (TPlayerID id : {1, 2, 3, 4}) {
            // Rows count from 0 and player ids from 1. The routes array is indexed by the id
            // itself, so its slot 0 stays empty.
            routes[id] = RowRoute(static_cast<int>(id - 1), 0, 3);
            play.Build(TPlayer(id), routes[id]);
            play.SetItinerary(id, routes[id]);
        }
    }

    TPlaySession play;
    TGameSession& session = play.session;
    std::vector<TTrackSegment> routes[5];
};

TEST_F(RacePlaceTest, BeforeTheRaceEveryoneIsBeyondThePaidPlaces) {
    // Beyond the paid places means the larger of the player count and the list length. Four
    // players and two bonuses give 4, and the six-entry list below raises it to 6.
    EXPECT_EQ(session.GetPlayerRacePlace(1), 4);
    session.SetRuleDoubleArray("RaceBonus", {10, 9, 8, 7, 6, 5});
    EXPECT_EQ(session.GetPlayerRacePlace(1), 6);
    session.SetRaceStarted(true);
    // The race is on now, but an id that is not seated still gets the unranked place.
    EXPECT_EQ(session.GetPlayerRacePlace(99), 6);
}

TEST_F(RacePlaceTest, RankedByTurnsTakenPlusTurnsStillNeeded) {
    session.SetRaceStarted(true);
    // Player 1: 2 turns taken and 1 still needed; players 2 and 3: 1 taken and 1 needed.
    session.SetPlayerTurns(1, 2);
    session.SetPlayerTurns(2, 1);
    session.SetPlayerTurns(3, 1);
    // Moves player 3 ahead on its route without changing the number of turns it still needs. Its
    // total stays at 1 + 1 = 2, so being further along does not put it before player 2.
    session.SetPlayerTrainPosition(3, routes[3][4]);
    session.SetPlayerItineraryFlag(4, false); // no itinerary: not ranked against
    EXPECT_EQ(session.GetPlayerRacePlace(3), 0);
    EXPECT_EQ(session.GetPlayerRacePlace2(3), 0);
    EXPECT_EQ(session.GetPlayerRacePlace(2), 0); // equal with player 3, who has not arrived either
    // A place is the number of players strictly ahead. Player 1's total of 3 is beaten by the two
    // totals of 2, so it gets place 2 and place 1 stays empty.
    EXPECT_EQ(session.GetPlayerRacePlace(1), 2);
}

TEST_F(RacePlaceTest, AmongArrivedEqualsTheLargerLeftoverLeads) {
    session.SetRaceStarted(true);
    // Players 3 and 4 have taken no turns, so their totals would be lower than 3 and they would
    // lead. Without an itinerary they drop out of the comparison.
    session.SetPlayerItineraryFlag(3, false);
    session.SetPlayerItineraryFlag(4, false);
    for (TPlayerID id : {1, 2}) {
        session.SetPlayerTurns(id, 3);
        // On the last segment no turns are left to take, so both totals are 3 + 0. Only then does
        // the leftover allowance decide between equals.
        session.SetPlayerTrainPosition(id, routes[id].back());
    }
    session.SetPlayerMotionAllowanceLeftover(1, 1.0);
    session.SetPlayerMotionAllowanceLeftover(2, 2.5);
    EXPECT_EQ(session.GetPlayerRacePlace(2), 0);
    EXPECT_EQ(session.GetPlayerRacePlace(1), 1);
    session.SetPlayerMotionAllowanceLeftover(1, 2.5);
    EXPECT_EQ(session.GetPlayerRacePlace(1), 0) << "equal totals and equal leftovers share a place";
    EXPECT_EQ(session.GetPlayerRacePlace(2), 0);
}

TEST_F(RacePlaceTest, ATrainThatCannotArriveDoesNotLead) {
    session.SetRaceStarted(true);
    // Players 2, 3 and 4 each total 1 + 1 = 2, while player 1 has the smallest number of turns
    // taken. It would lead if its missing arrival were ignored.
    session.SetPlayerTurns(2, 1);
    session.SetPlayerTurns(3, 1);
    session.SetPlayerTurns(4, 1);
    // Player 1 has taken no turn, but its itinerary runs over track whose class has no cost.
    play.Build(TPlayer(1), {routes[1][3]}, ocTunnel);
    // The largest 32-bit signed value marks a route that cannot be finished. The ranking has to
    // treat it as worse than any real total, which leaves player 1 behind the other three at place
    // 3.
    ASSERT_EQ(session.EstimatePlayerTurnsLeft(1), 2147483647);
    EXPECT_EQ(session.GetPlayerRacePlace(1), 3);
    EXPECT_EQ(session.GetPlayerRacePlace(2), 0);
    // An undefined cost is no better.
    session.SetOperatingCost(ocTunnel, std::numeric_limits<double>::quiet_NaN());
    // NaN compares false with every number, so a plain test such as cost <= 0 would let it
    // through. The place must be the same as with a missing cost.
    EXPECT_EQ(session.GetPlayerRacePlace(1), 3);
    EXPECT_EQ(session.GetPlayerRacePlace(2), 0);
}

// ---- Fees and steps on other owners' track

TEST_F(SessionResultsTest, AFerryRunIsChargedOnceAndTrackStepsEach) {
    // The charge is worked out per owner, looking at that owner's steps in order. For owner 2 the
    // ferry steps 1 and 3 are one run, because the step between them belongs to player 3. The
    // track at step 4 ends the run, so the ferry at step 5 is charged again: 2 tracks at 3 plus 2
    // ferry runs at 10 make 26.
    constexpr TPlayerID player = 1;
    constexpr TPlayerID owner = 2;
    play.AddPlayers({player, owner, 3});
    session.SetRuleDouble("ForeignTracksFee", 3.0);
    session.SetRuleDouble("ForeignFerriesFee", 10.0);
    // Steps of owner 2: track, ferry, (a step of player 3), ferry, track, ferry.
    const std::vector<TTrackSegment> steps = RowRoute(0, 0, 3);
    const std::vector<TOperatingCostType> types{ocRegular,   ocFerryLine, ocRegular,
                                                ocFerryLine, ocRegular,   ocFerryLine};
    // Runs parallel to steps and types: entry i of each describes the same step.
    const std::vector<TPlayerID> owners{owner, owner, 3, owner, owner, owner};
    for (size_t i = 0; i < steps.size(); ++i)
        play.Build(TPlayer(owners[i]), {steps[i]}, types[i]);
    play.SetItinerary(player, steps);
    for (size_t i = 0; i < steps.size(); ++i)
        session.SetPlayerItineraryOwner(player, static_cast<uint32_t>(i), TPlayer(owners[i]));

    EXPECT_EQ(session.GetPlayerFeeOwed(player, owner), 2 * 3.0 + 2 * 10.0);
    EXPECT_EQ(session.GetPlayerFeeOwed(player, 3), 3.0);
    EXPECT_EQ(session.GetPlayerFeeOwed(player, 4), 0.0);
    EXPECT_EQ(session.GetPlayerFeeOwed(99, owner), 0.0);
    // Unlike the fee, this count takes each ferry step singly: steps 0, 1, 3, 4 and 5.
    EXPECT_EQ(session.CountStepsOwnedBy(player, owner), 5);
    EXPECT_EQ(session.CountStepsOwnedBy(99, owner), 0);
}

TEST_F(SessionResultsTest, StepsOnOwnSoleAndSharedTrack) {
    constexpr TPlayerID player = 1;
    constexpr TPlayerID owner = 2;
    play.AddPlayers({player, owner, 3});
    // Own track, the owner's alone, shared by the owner and player 3, and no track at all.
    const std::vector<TTrackSegment> steps = RowRoute(1, 0, 2);
    // Building for the owner and then for player 3 on step 2 makes it shared. Step 3 gets no
    // track, so it must not count for anyone.
    play.Build(TPlayer(player), {steps[0]});
    play.Build(TPlayer(owner), {steps[1], steps[2]});
    play.Build(TPlayer(3), {steps[2]});
    play.SetItinerary(player, steps);

    EXPECT_EQ(session.CountStepsOnTrackOf(player, owner), 2);
    // Step 1 is the owner's alone. Step 2 counts as track of both builders but as sole track of
    // neither, which is why player 3 gets 1 above and 0 here.
    EXPECT_EQ(session.CountStepsOnSoleTrackOf(player, owner), 1);
    EXPECT_EQ(session.CountStepsOnTrackOf(player, 3), 1);
    EXPECT_EQ(session.CountStepsOnSoleTrackOf(player, 3), 0);
    EXPECT_EQ(session.CountStepsOnTrackOf(99, owner), 0);

    // Records player 3 on the shared step beforehand, so that the next call can be seen to leave
    // that entry alone.
    session.SetPlayerItineraryOwner(player, 2, TPlayer(3));
    session.SetStepsOnTrackOf(player, owner, 1);
    EXPECT_EQ(session.GetPlayerItineraryOwner(player, 0), TPlayer(player));
    EXPECT_EQ(session.GetPlayerItineraryOwner(player, 1), TPlayer(owner));
    EXPECT_EQ(session.GetPlayerItineraryOwner(player, 2), TPlayer(3)); // shared: left as it was
    EXPECT_EQ(session.GetPlayerItineraryOwner(player, 3), TPlayer());  // no track
    EXPECT_EQ(session.CountOwnTrackSteps(TPlayer(player)), 1);
    // A pair counts the steps of either member: step 0 for player 1 and step 2 for player 3.
    EXPECT_EQ(session.CountOwnTrackSteps(TPlayer(player, 3)), 2);
    EXPECT_EQ(session.CountOwnTrackSteps(TPlayer(99)), 0);
}

// ---- Round flags, race counter and end of game

TEST_F(SessionResultsTest, RoundFlagsChangeOnlyTheirBits) {
    // Starts with an unrelated bit set, so a setter that overwrote the whole word would fail the
    // exact comparison below.
    session.SetFlags(TGameSession::FlagRaceStarted);
    session.SetAllowanceShared(true);
    session.SetTrackFeesPaid(true);
    EXPECT_TRUE(session.IsAllowanceShared());
    EXPECT_TRUE(session.AreTrackFeesPaid());
    EXPECT_EQ(session.GetFlags(), TGameSession::FlagRaceStarted | TGameSession::FlagAllowanceShared |
                                      TGameSession::FlagTrackFeesPaid);
    session.SetAllowanceShared(false);
    EXPECT_FALSE(session.IsAllowanceShared());
    EXPECT_TRUE(session.AreTrackFeesPaid());
    session.SetRaceCount(4);
    EXPECT_EQ(session.GetRaceCount(), 4U);
    // Neither the round flags nor the race counter mark the session as modified.
    EXPECT_FALSE(session.TestAndClearModified());
}

TEST_F(SessionResultsTest, EndOfGameRules) {
    EXPECT_EQ(session.GetEndOperatingStageCredit(3), 0.0); // no list at all
    session.SetRuleDoubleArray("EndOperatingStageCredit", {0, 0, 100, 120});
    // Past the end the last entry goes on applying, so index 6 of a four-entry list gives 120.
    // This differs from the race bonuses, which give 0 there. A negative index still gives 0.
    EXPECT_EQ(session.GetEndOperatingStageCredit(6), 120.0);
    EXPECT_EQ(session.GetEndOperatingStageCredit(2), 100.0);
    EXPECT_EQ(session.GetEndOperatingStageCredit(-1), 0.0);
    // Growing the list pads index 4 with 0, so that index no longer repeats the 120 before it.
    session.SetEndOperatingStageCredit(5, 150.0);
    EXPECT_EQ(session.GetRuleDoubleArray("EndOperatingStageCredit"),
              (std::vector<double>{0, 0, 100, 120, 0, 150}));
    session.SetEndOperatingStageRaces(7);
    EXPECT_EQ(session.GetRuleInteger("EndOperatingStageRaces"), 7);
    EXPECT_EQ(session.GetEndOperatingStageRaces(), 7);
    // This session class itself restricts nobody's turn, not even that of an id that is not
    // seated, and it awards nothing for a race.
    EXPECT_TRUE(session.CanPlayerTakeTurn(99));
    EXPECT_EQ(session.AwardRaceResult(1), 0.0);
}

TEST_F(SessionResultsTest, FinalRankingByCreditThenBuiltTrackThenId) {
    // Seated out of order, so the ranking cannot pass by simply returning the players as they were
    // added.
    play.AddPlayers({5, 3, 8, 1});
    for (TPlayerID id : {5, 3, 8, 1})
        session.SetPlayerCredit(id, 100.0);
    session.SetPlayerCredit(8, 150.0);
    play.Build(TPlayer(5), RowRoute(0, 0, 1));
    // Player id 0 means nobody. It is the answer before the game is finished and for positions
    // outside the ranking.
    EXPECT_EQ(session.GetRankedPlayerID(0), 0U); // not finished

    session.SetFinished(true);
    EXPECT_EQ(session.GetRankedPlayerID(0), 8U);
    EXPECT_EQ(session.GetRankedPlayerID(1), 5U); // equal credit, more track
    EXPECT_EQ(session.GetRankedPlayerID(2), 1U); // equal on both: the lower id
    EXPECT_EQ(session.GetRankedPlayerID(3), 3U);
    EXPECT_EQ(session.GetRankedPlayerID(4), 0U);
    EXPECT_EQ(session.GetRankedPlayerID(-1), 0U);
}

// ---- Time-outs

struct FailureCase {
    bool ruleSet;
    int32_t maxFailures;
    uint32_t failures;
    bool timedOut;
};

class FailureTimeOutTest : public ::testing::TestWithParam<FailureCase> {};

// A player is out once the failures reach the limit: 2 of 3 is still in, 3 of 3 is out. The count
// of 4000000000 does not fit a signed 32-bit integer; read as one it would be negative and wrongly
// fall below the limit.
TEST_P(FailureTimeOutTest, TooManyFailures) {
    const FailureCase& c = GetParam();
    TPlaySession play;
    play.AddPlayers({1});
    // A player never activated keeps the full 30 seconds, so here the failure count alone decides.
    play.session.SetRuleDouble("PlayerActivationTimeout", 30.0);
    if (c.ruleSet) play.session.SetRuleInteger("PlayerMaxFailures", c.maxFailures);
    play.session.SetPlayerFailureCount(1, c.failures);
    EXPECT_EQ(play.session.IsPlayerTimedOut(1), c.timedOut);
}

// A missing, zero or negative limit times every player out.
INSTANTIATE_TEST_SUITE_P(Limits, FailureTimeOutTest,
                         ::testing::Values(FailureCase{false, 0, 0, true}, FailureCase{true, 0, 0, true},
                                           FailureCase{true, -1, 0, true}, FailureCase{true, 3, 2, false},
                                           FailureCase{true, 3, 3, true},
                                           FailureCase{true, 3, 4000000000u, true}));

// Time spent on a turn is real time: the clocks going forward or back in between change nothing.
TEST_F(SessionResultsTest, ActivationTimeIsRealTimeAcrossAChangeOfTheClocks) {
    const testing::TScopedTimeZone zone(testing::kCentralEurope);
    play.AddPlayers({1});
    session.SetRuleInteger("PlayerMaxFailures", 5);
    session.SetRuleDouble("PlayerActivationTimeout", 1800.0);
    struct TCase {
        TDateTime Activated, Now; // UTC
        float Left;
    };
    // With 1800 seconds allowed, 20 real minutes leave 600 and 80 leave none. Subtracting the
    // local clock readings would swap the two answers, as they are 80 minutes apart in spring and
    // 20 in autumn.
    const TCase cases[] = {
        // 20 minutes across the spring change; 01:50 and 03:10 by the local clocks.
        {EncodeDateTime(2024, 3, 31, 0, 50, 0), EncodeDateTime(2024, 3, 31, 1, 10, 0), 600.0f},
        // 80 minutes across the autumn change; 01:50 and 02:10 by the local clocks.
        {EncodeDateTime(2024, 10, 26, 23, 50, 0), EncodeDateTime(2024, 10, 27, 1, 10, 0), 0.0f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(FormatDateTime(c.Activated));
        // The activation time is passed in local time while the fixture's clock runs in UTC, so
        // the session has to convert before subtracting.
        session.SetPlayerActivationTime(1, UTCToLocal(c.Activated));
        play.now = c.Now;
        EXPECT_FLOAT_EQ(session.GetPlayerActivationTimeLeft(1), c.Left);
    }
}

TEST_F(SessionResultsTest, ActivationTimeRunsOutOnTheClock) {
    play.AddPlayers({1});
    // A positive failure limit is needed here, because without one the player would count as timed
    // out whatever the clock says.
    session.SetRuleInteger("PlayerMaxFailures", 5);
    session.SetRuleDouble("PlayerActivationTimeout", 30.0);
    static_assert(std::is_same_v<decltype(session.GetPlayerActivationTimeLeft(1)), float>);

    EXPECT_EQ(session.GetPlayerActivationTimeLeft(1), 30.0f); // never activated
    EXPECT_FALSE(session.IsPlayerTimedOut(1));

    session.SetPlayerActivationTime(1, UTCToLocal(play.now));
    // Dates count in days, so seconds are divided by 86400. 10.25 seconds of 30 leave 19.75, and
    // the next step uses up exactly that remainder.
    play.now += 10.25 / 86400.0;
    EXPECT_FLOAT_EQ(session.GetPlayerActivationTimeLeft(1), 19.75f);
    EXPECT_FALSE(session.IsPlayerTimedOut(1));
    play.now += 19.75 / 86400.0;
    EXPECT_EQ(session.GetPlayerActivationTimeLeft(1), 0.0f);
    EXPECT_TRUE(session.IsPlayerTimedOut(1));
    play.now += 100.0 / 86400.0;
    // Long after the limit the time left stays at 0 and does not turn negative.
    EXPECT_EQ(session.GetPlayerActivationTimeLeft(1), 0.0f);

    // With no time at all, a player never activated is timed out too.
    session.SetRuleDouble("PlayerActivationTimeout", 0.0);
    // An activation time of 0 puts the player back in the never-activated state.
    session.SetPlayerActivationTime(1, 0.0);
    EXPECT_TRUE(session.IsPlayerTimedOut(1));
    EXPECT_EQ(session.GetPlayerActivationTimeLeft(99), 0.0f);
}

} // namespace
} // namespace tolvane
