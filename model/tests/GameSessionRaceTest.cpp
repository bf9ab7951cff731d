/*
 * Tests what a session works out during a race: who has arrived, what an itinerary costs, how many
 * turns remain, where the next switch lies and who may act. In the fixture, player 1 has a
 * six-step itinerary on built track, while players 2 and 3 start with none. Step costs come from
 * the track built under each item, and the turn estimate divides them by the largest operating
 * roll, so it needs a started race and a dice rule. Several tests rest on the difference between
 * having decided on an itinerary and having steps in it.
 */
#include "model/GameSession.h"

#include "SessionPlayFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

using testing::HexNeighbours;
using testing::HexTile;
using testing::Items;
using testing::RowRoute;
using testing::TPlaySession;

// The largest int32_t, expected where no number of steps can be given and where a train could
// never arrive.
constexpr int32_t kNoSteps = 2147483647;
constexpr double kInf = std::numeric_limits<double>::infinity();

class SessionRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        play.AddPlayers({1, 2, 3});
        // At 2 a step, the six-step route costs 12, the figure the cost and turn checks start
        // from.
        session.SetOperatingCost(ocRegular, 2.0);
        play.Build(TPlayer(1), route);
        play.SetItinerary(1, route);
    }

    // Turn estimates are 0 until this has run. The rule's largest roll, 6, is the most a train can
    // move in a turn.
    void StartRace() {
        session.SetBuildingStage(true);
        session.SetOperatingStage(true);
        session.SetRuleIntegerArray("OperatingStageDice", {1, 2, 3, 4, 5, 6});
        session.SetRaceStarted(true);
    }

    // Sets both terminals, at the two ends of the route, because a player without them does not
    // count as racing.
    void MakeRacing(TPlayerID playerID) {
        session.SetPlayerStartTerminal(playerID, TTerminal(tn11, HexTile(0, 2)));
        session.SetPlayerEndTerminal(playerID, TTerminal(tn12, HexTile(3, 2)));
        session.SetPlayerRacing(playerID, true);
    }

    TPlaySession play;
    // Refers into play, so play has to be declared first.
    TGameSession& session = play.session;
    // out(0,2) in(1,2) out(1,2) in(2,2) out(2,2) in(3,2), each costing 2
    const std::vector<TTrackSegment> route = RowRoute(2, 0, 3);
};

// ---- Steps left and arrival

TEST_F(SessionRaceTest, StepsLeft) {
    play.SetItinerary(2, {route[0], route[1], route[2]});
    EXPECT_EQ(session.GetPlayerStepsLeft(2), kNoSteps); // not the operating stage
    session.SetOperatingStage(true);
    // Steps left are the last index minus the position. An unplaced train is at -1, so three items
    // give 2 - (-1) = 3; on item 0 it is 2.
    EXPECT_EQ(session.GetPlayerStepsLeft(2), 3); // the train is not placed
    session.SetPlayerTrainPosition(2, route[0]);
    EXPECT_EQ(session.GetPlayerStepsLeft(2), 2);
    session.SetPlayerTrainPosition(2, route[2]);
    EXPECT_EQ(session.GetPlayerStepsLeft(2), 0);
    EXPECT_EQ(session.GetPlayerStepsLeft(3), kNoSteps); // no itinerary
    EXPECT_EQ(session.GetPlayerStepsLeft(99), kNoSteps);
}

TEST_F(SessionRaceTest, ArrivalNeedsAnItineraryWhileItsEndNeedsOnlyTheDecision) {
    session.SetOperatingStage(true);
    session.SetPlayerItineraryFlag(3, true); // decided, but no steps
    EXPECT_FALSE(session.HasPlayerArrived(3));
    // With no steps there is no end still to reach, so the decision alone is enough here, while
    // arrival also asks for at least one step.
    EXPECT_TRUE(session.IsPlayerAtItineraryEnd(3));

    EXPECT_FALSE(session.HasPlayerArrived(1));
    EXPECT_FALSE(session.IsPlayerAtItineraryEnd(1));
    session.SetPlayerTrainPosition(1, route.back());
    EXPECT_TRUE(session.HasPlayerArrived(1));
    EXPECT_TRUE(session.IsPlayerAtItineraryEnd(1));
    EXPECT_FALSE(session.IsPlayerAtItineraryEnd(2)); // undecided
}

TEST_F(SessionRaceTest, AllArrivedOnlyOnceTheRaceHasStarted) {
    // All three players are at their end before the race begins, so the checks below depend only
    // on the stage and on the race being started.
    session.SetPlayerTrainPosition(1, route.back());
    session.SetPlayerItineraryFlag(2, true);
    session.SetPlayerItineraryFlag(3, true);
    EXPECT_FALSE(session.HaveAllPlayersArrived()); // building stage
    session.SetOperatingStage(true);
    EXPECT_FALSE(session.HaveAllPlayersArrived()); // race not started
    EXPECT_FALSE(session.CheckRaceEnd());
    session.SetRaceStarted(true);
    // Players 2 and 3 decided on empty itineraries. They have nothing to travel and do not hold up
    // the end of the race.
    EXPECT_TRUE(session.HaveAllPlayersArrived());
    EXPECT_TRUE(session.CheckRaceEnd());

    session.SetPlayerTrainPosition(1, route[1]);
    // Arrival is read from the current position, not remembered, so moving the train back undoes
    // it.
    EXPECT_FALSE(session.HaveAllPlayersArrived());
    EXPECT_EQ(Items(session.GetTravellingPlayerIDs()), std::vector<TPlayerID>{1});
}

TEST_F(SessionRaceTest, RaceStartNeedsEveryPlayerRacingWithAnItinerary) {
    EXPECT_FALSE(session.CanStartRace()); // not the operating stage
    session.SetOperatingStage(true);
    MakeRacing(1);
    MakeRacing(2);
    // Player 2 has no steps, but its decision is enough; player 1 already has the fixture's route.
    session.SetPlayerItineraryFlag(2, true);
    EXPECT_FALSE(session.CanStartRace()); // player 3 is not racing
    MakeRacing(3);
    EXPECT_FALSE(session.CanStartRace()); // player 3 may still choose its itinerary
    // Player 3 still has no itinerary. Once it may no longer choose one, there is nothing left to
    // wait for.
    session.SetCanPlayerSetItinerary(3, false);
    EXPECT_TRUE(session.CanStartRace());

    // Drops the mark left by the setup above, so that the flag word compared below can hold the
    // race bit alone.
    session.TestAndClearModified();
    session.SetRaceStarted(true);
    EXPECT_TRUE(session.IsRaceStarted());
    // A race already started cannot be started again, although the players still meet the
    // conditions.
    EXPECT_FALSE(session.CanStartRace());
    EXPECT_EQ(session.GetFlags(), TGameSession::FlagRaceStarted); // no other bit, not modified
    session.SetRaceStarted(false);
    EXPECT_FALSE(session.IsRaceStarted());
}

TEST_F(SessionRaceTest, CompletingARaceChargesTheTurnsStillNeeded) {
    StartRace();
    session.SetPlayerTurns(1, 4);
    session.CompletePlayerRace(1, false);
    // False leaves both turns and train untouched here, while the same argument to FinishAllRaces
    // below does complete the race, so the two parameters are not interchangeable.
    EXPECT_EQ(session.GetPlayerTurns(1), 4U);
    EXPECT_EQ(session.GetPlayer(1)->GetTrainPosition(), -1);

    // Twelve to go at up to six a turn: (6 + 12 - 1) / 6 cut to 2.
    ASSERT_EQ(session.EstimatePlayerTurnsLeft(1), 2);
    session.FinishAllRaces(false);
    // The 4 turns already taken plus the 2 estimated; the train is then put on the last item,
    // which counts as arrived.
    EXPECT_EQ(session.GetPlayerTurns(1), 6U);
    EXPECT_EQ(session.GetPlayerItineraryItemFrom(1, 0), route.back());
    EXPECT_TRUE(session.HasPlayerArrived(1));
    EXPECT_EQ(session.GetPlayerTurns(2), 0U); // no itinerary: nothing to complete
}

// ---- Itinerary costs

TEST_F(SessionRaceTest, ItineraryCosts) {
    EXPECT_EQ(session.GetPlayerItineraryCost(1), 12.0);
    // From equal to To: the single step out of the bare tile into it.
    EXPECT_EQ(session.GetPlayerItineraryCostBetween(1, route[2], route[2]), 2.0);
    // Both ends are included: items 1 to 4 at 2 each.
    EXPECT_EQ(session.GetPlayerItineraryCostBetween(1, route[1], route[4]), 8.0);
    // A To that comes only before From, and a From that never comes.
    EXPECT_EQ(session.GetPlayerItineraryCostBetween(1, route[4], route[1]), kInf);
    EXPECT_EQ(session.GetPlayerItineraryCostBetween(1, TTrackSegment(HexTile(4, 4), tdLeftInbound, tlGround),
                                                    route[5]),
              kInf);
    // From a bare tile the sum starts afresh at each of its items.
    EXPECT_EQ(session.GetPlayerItineraryCostBetweenTiles(1, HexTile(1, 2), HexTile(3, 2)), 8.0);
    // Nothing to travel costs 0, unlike a stretch that cannot be found, which costs infinity.
    EXPECT_EQ(session.GetPlayerItineraryCost(2), 0.0);
    EXPECT_EQ(session.GetPlayerItineraryCost(99), 0.0);

    play.SetItinerary(2, {route[3]});
    EXPECT_EQ(session.GetPlayerItineraryCost(2), 2.0);
}

TEST_F(SessionRaceTest, CurvedStepsAddTheirMinimum) {
    session.SetOperatingCost(ocSlightCurve, 3.0);
    const TTileID tile = HexTile(1, 1);
    // In on the left and out at the top right is a bend. A straight pair would cost 2 + 2 = 4; the
    // curve raises the tile to 6, so the second step adds 4.
    const std::vector<TTrackSegment> bend{{tile, tdLeftInbound, tlGround},
                                          {tile, tdTopRightOutbound, tlGround}};
    play.Build(TPlayer(2), bend);
    play.SetItinerary(2, bend);
    EXPECT_EQ(session.GetPlayerItineraryCost(2), 6.0); // 2, then 6 - 2
}

TEST_F(SessionRaceTest, EstimatedTurnsLeft) {
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(1), 0); // no race
    StartRace();
    session.SetPlayerTrainPosition(1, route[1]);
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(1), 2); // 10 to go: 15 / 6
    session.SetPlayerTrainPosition(1, route.back());
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(1), 0); // arrived

    // Without an operating dice rule nobody can move.
    session.SetPlayerTrainPosition(1, route[1]);
    session.SetRuleIntegerArray("OperatingStageDice", {});
    // The train still has steps ahead, yet the answer is the same 0 as on arrival; callers cannot
    // tell the two apart from this number.
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(1), 0);
}

TEST_F(SessionRaceTest, ATrainThatCannotArriveNeedsTheMostTurns) {
    StartRace();
    // A step on track whose class has no cost (infinite), and one whose cost is undefined.
    const std::vector<TTrackSegment> blocked = RowRoute(3, 0, 2);
    play.Build(TPlayer(2), {blocked[0], blocked[1]});
    // No cost has been set for ocTunnel, so it is still infinite and a single such step makes the
    // whole sum infinite.
    play.Build(TPlayer(2), {blocked[2], blocked[3]}, ocTunnel);
    play.SetItinerary(2, blocked);
    EXPECT_EQ(session.GetPlayerItineraryCost(2), kInf);
    // Infinity has no int32_t value and converting it is undefined, so it must be caught before
    // the estimate becomes an integer.
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(2), kNoSteps);

    // Comparisons with NaN are false, so a plain check for a cost that is too large would let this
    // one through.
    session.SetOperatingCost(ocTunnel, std::numeric_limits<double>::quiet_NaN());
    // NaN is not equal even to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE(std::isnan(session.GetPlayerItineraryCost(2)));
    EXPECT_EQ(session.EstimatePlayerTurnsLeft(2), kNoSteps);
}

// ---- Next switch

TEST_F(SessionRaceTest, NextSwitchAlongBuiltTrack) {
    EXPECT_EQ(session.GetNextSwitch(route[0]), 0U); // a dead end at (3, 2)
    // No track is built at the starting segment, so there is nothing to follow.
    EXPECT_EQ(session.GetNextSwitch(TTrackSegment(HexTile(4, 4), tdLeftInbound, tlGround)), 0U);

    play.map.SetTileNumbers(HexTile(2, 2), TTileNumbers{tn23});
    // Given a terminal, the walk also stops at a tile that matches it, by number here and by tile
    // id in the next check, though neither tile is a switch.
    EXPECT_EQ(session.GetNextSwitchFrom(route[0], TTerminal(tn23, 0)), HexTile(2, 2));
    EXPECT_EQ(session.GetNextSwitchFrom(route[0], TTerminal(HexTile(1, 2))), HexTile(1, 2));

    // A second way out of (1,2) makes it a switch, even though the new piece belongs to another
    // player.
    play.Build(TPlayer(2), {TTrackSegment(HexTile(1, 2), tdBottomRightOutbound, tlGround)});
    EXPECT_EQ(session.GetNextSwitch(route[0]), HexTile(1, 2));

    session.SetOnGetNeighbourTiles(nullptr);
    // Without the neighbour callback the walk cannot leave its first tile and finds nothing.
    EXPECT_EQ(session.GetNextSwitch(route[0]), 0U);
    session.SetOnGetNeighbourTiles(HexNeighbours);
}

TEST_F(SessionRaceTest, NextSwitchEndsOnARingWithoutSwitches) {
    // (1,1) -> (2,1) -> (1,2) -> (1,1): three tiles round one corner.
    const TTileID a = HexTile(1, 1);
    const TTileID b = HexTile(2, 1);
    const TTileID c = HexTile(1, 2);
    const std::vector<TTrackSegment> ring{
        {a, tdBottomRightInbound, tlGround}, {a, tdRightOutbound, tlGround},
        {b, tdLeftInbound, tlGround},        {b, tdBottomLeftOutbound, tlGround},
        {c, tdTopRightInbound, tlGround},    {c, tdTopLeftOutbound, tlGround}};
    // A session of its own, because the fixture's route also crosses (1,2) and would turn that
    // tile of the ring into a switch.
    TPlaySession ringPlay;
    ringPlay.Build(TPlayer(1), ring);
    TGameSession& ringSession = ringPlay.session;
    // Proves that the ring is closed. Otherwise the 0 below could come from a dead end instead of
    // from going round.
    ASSERT_EQ(Items(ringSession.GetFollowingSegments(ring[5])), std::vector<TTrackSegment>{ring[0]});
    // The walk has to notice that it is back where it began, or it would go round without end.
    EXPECT_EQ(ringSession.GetNextSwitch(ring[0]), 0U);
    EXPECT_EQ(ringSession.GetNextSwitchFrom(ring[0], TTerminal(c)), c);
}

// ---- Terminals and ferries

TEST_F(SessionRaceTest, ItineraryAtItsTerminals) {
    play.map.SetTileNumbers(HexTile(0, 2), TTileNumbers{tn11});
    session.SetPlayerStartTerminal(1, TTerminal(tn11, 0)); // a number only: any tile that carries it
    session.SetPlayerEndTerminal(1, TTerminal(tn12, HexTile(3, 2)));
    EXPECT_TRUE(session.IsItineraryAtStartTerminal(1));
    // A terminal that names a tile is matched by that tile, so this holds although the map gives
    // (3,2) no number 12.
    EXPECT_TRUE(session.IsItineraryAtEndTerminal(1));
    EXPECT_TRUE(session.CheckPlayerStartTerminal(1, HexTile(0, 2)));
    EXPECT_FALSE(session.CheckPlayerStartTerminal(1, HexTile(3, 2)));
    EXPECT_FALSE(session.CheckPlayerEndTerminal(1, HexTile(3, 2))); // the tile carries no 12

    session.SetPlayerEndTerminal(1, TTerminal(tn12, HexTile(4, 2)));
    EXPECT_FALSE(session.IsItineraryAtEndTerminal(1));
    session.SetPlayerStartTerminal(1, TTerminal());
    EXPECT_FALSE(session.IsItineraryAtStartTerminal(1));

    // The numbered tile must be reached by built track.
    play.SetItinerary(2, {TTrackSegment(HexTile(0, 2), tdTopLeftOutbound, tlGround)});
    session.SetPlayerStartTerminal(2, TTerminal(tn11, 0));
    // The tile does carry 11, but the step on it was never built, so the number alone does not
    // count.
    EXPECT_FALSE(session.IsItineraryAtStartTerminal(2));

    session.SetPlayerStartTerminal(1, TTerminal(tn11, 0));
    // Numbers are looked up on the map; without one, a terminal known only by its number cannot be
    // matched.
    session.SetMap(nullptr);
    EXPECT_FALSE(session.IsItineraryAtStartTerminal(1));
    EXPECT_FALSE(session.CheckPlayerStartTerminal(1, HexTile(0, 2)));
}

TEST_F(SessionRaceTest, FerryStepsAreThoseOnFerryLines) {
    const TTrackSegment ferry{HexTile(4, 0), tdLeftInbound, tlGround};
    // Only the class of the built track makes a step a ferry step; who owns the line does not
    // matter, as player 2 uses player 3's.
    play.Build(TPlayer(3), {ferry}, ocFerryLine);
    play.SetItinerary(2, {route[0], ferry});
    EXPECT_FALSE(session.IsItineraryItemFerry(2, 0));
    EXPECT_TRUE(session.IsItineraryItemFerry(2, 1));
    // Index -1 means the last item, while 2, one past the end, is simply no ferry step.
    EXPECT_TRUE(session.IsItineraryItemFerry(2, -1));
    EXPECT_FALSE(session.IsItineraryItemFerry(2, 2));
    EXPECT_FALSE(session.IsItineraryItemFerry(99, 0));
}

// ---- Per-player accessors and predicates

TEST_F(SessionRaceTest, ItineraryAccessors) {
    EXPECT_EQ(session.GetPlayerItineraryCount(1), 6);
    EXPECT_EQ(session.GetPlayerFirstItineraryItem(1), route.front());
    EXPECT_EQ(session.GetPlayerLastItineraryItem(1), route.back());
    // Each tile is listed once, in travelling order, although (1,2) and (2,2) are both entered and
    // left.
    EXPECT_EQ(Items(session.GetPlayerItineraryTiles(1)),
              (std::vector<TTileID>{HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2)}));
    EXPECT_TRUE(session.IsTileInPlayerItinerary(1, HexTile(2, 2)));
    session.SetPlayerItineraryOwner(1, 1, TPlayer(3));
    EXPECT_EQ(session.GetPlayerItineraryOwner(1, 1), TPlayer(3));

    EXPECT_TRUE(Items(session.GetPlayerItinerarySegments(99)).empty());
    EXPECT_EQ(session.GetPlayerItineraryItem(99, 0), TTrackSegment());
    EXPECT_EQ(session.GetPlayerItineraryOwner(99, 0), TPlayer());

    // A negative count empties the itinerary rather than growing it to four billion items.
    session.SetPlayerItineraryCount(1, -1);
    EXPECT_EQ(session.GetPlayerItineraryCount(1), 0);
}

TEST_F(SessionRaceTest, WhoMayAct) {
    EXPECT_TRUE(session.CanAnyPlayerRollDice());
    EXPECT_FALSE(session.CanAnyPlayerChooseTerminal());
    EXPECT_FALSE(session.CanAnyPlayerBuild());
    EXPECT_TRUE(session.CanAnyPlayerSetItinerary()); // players 2 and 3 have not decided
    // With a die and a decision for each player, the openings found above are used up, and player
    // 2 has nothing left to do.
    for (TPlayerID id : {1, 2, 3}) {
        session.SetPlayerDie(id, 0, 3);
        session.SetPlayerItineraryFlag(id, true);
    }
    EXPECT_FALSE(session.CanAnyPlayerRollDice());
    EXPECT_FALSE(session.CanAnyPlayerSetItinerary());
    EXPECT_FALSE(session.CanPlayerAct(2));
    // An allowance alone makes a player able to act again: motion here for player 2, building
    // below for player 3.
    session.SetPlayerMotionAllowance(2, 3.0);
    EXPECT_TRUE(session.CanPlayerAct(2));
    session.SetPlayerBuildingAllowance(3, 5.0);
    EXPECT_TRUE(session.CanAnyPlayerBuild());
    EXPECT_FALSE(session.CanPlayerAct(99));
}

} // namespace
} // namespace tolvane
