#include "engine/GameEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

using testing::HexNeighbours;
using testing::HexTile;
using testing::RowRoute;
using testing::TEnginePlay;
using testing::TScriptedEngine;

// The half-tracks of a train running through the tiles in order (each next to the one before).
std::vector<TTrackSegment> Path(const std::vector<TTileID>& tiles) {
    std::vector<TTrackSegment> path;
    for (size_t i = 0; i + 1 < tiles.size(); ++i) {
        const TTileNeighbours neighbours = HexNeighbours(tiles[i]);
        const auto side = static_cast<TMapDirection>(
            std::find(neighbours.begin(), neighbours.end(), tiles[i + 1]) - neighbours.begin());
        const TTrackDirection out = ToOutboundTrackDirection(side);
        path.emplace_back(tiles[i], out, tlGround);
        path.emplace_back(tiles[i + 1], AcrossEdge(out), tlGround);
    }
    return path;
}

// Row 0 left to right, then row 1 right to left, then row 2 left to right: 14 tiles, 26 half-tracks.
std::vector<TTileID> Snake(size_t tiles) {
    std::vector<TTileID> result;
    for (int q = 0; q <= 4; ++q)
        result.push_back(HexTile(q, 0));
    for (int q = 4; q >= 0; --q)
        result.push_back(HexTile(q, 1));
    for (int q = 0; q <= 3; ++q)
        result.push_back(HexTile(q, 2));
    result.resize(tiles);
    return result;
}

// Player 1's own track along row 0 from column 0 to column lastColumn as its decided itinerary, each
// half-track costing stepCost, and the motion allowance to move along it.
std::vector<TTrackSegment> OwnItinerary(TEnginePlay& play, int lastColumn, double stepCost,
                                        double allowance) {
    play.engine.SetRuleDouble("RegularOperatingCost", stepCost);
    const std::vector<TTrackSegment> path = RowRoute(0, 0, lastColumn);
    play.Build(TPlayer(1), path);
    play.PutItinerary(1, path);
    play.engine.SetPlayerMotionAllowance(1, allowance);
    return path;
}

class EngineRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        play.AddConnectedPlayers({1, 2});
        play.StartOperatingStage();
    }

    // Terminals on the first and last tile of the path, every player racing.
    void RaceAlong(const std::vector<TTrackSegment>& path) {
        play.MakeRacing(TTerminal(tn11, path.front().TileID), TTerminal(tn12, path.back().TileID));
    }

    // Two lines on the snake that run on each other's track: player 1's all along it, 25 half-tracks on
    // player 2's track and the last on its own; player 2's over the first 5, on player 1's track (it lends
    // them to player 1's count), short of its end terminal.
    std::vector<TTrackSegment> LinesOnEachOthersTrack() {
        const std::vector<TTrackSegment> path = Path(Snake(14));
        play.Build(TPlayer(2), path);
        RaceAlong(path);
        // Player 1 has track of its own where a step is recorded as its own or as charged to it.
        play.Build(TPlayer(1), {path.begin(), path.begin() + 5});
        play.Build(TPlayer(1), {path.back()});
        play.PutItinerary(1, path);
        for (uint32_t i = 0; i < 25; ++i)
            engine.SetPlayerItineraryOwner(1, i, TPlayer(2));
        engine.SetPlayerItineraryOwner(1, 25, TPlayer(1));
        play.PutItinerary(2, {path.begin(), path.begin() + 5});
        for (uint32_t i = 0; i < 5; ++i)
            engine.SetPlayerItineraryOwner(2, i, TPlayer(1));
        return path;
    }

    TEnginePlay play;
    TScriptedEngine& engine = play.engine;
};

TEST_F(EngineRaceTest, ItineraryMustBeAtLeastTwiceMinRouteLengthHalfTracks) {
    const std::vector<TTrackSegment> path = Path(Snake(7)); // 12 half-tracks
    ASSERT_EQ(path.size(), 12u);
    play.Build(TPlayer(1), path);
    engine.SetRuleInteger("MinRouteLength", 6);

    RaceAlong(path);
    play.PutItinerary(1, path);
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));

    const std::vector<TTrackSegment> shorter(path.begin(), path.end() - 1);
    RaceAlong(shorter);
    play.PutItinerary(1, shorter);
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1));
    engine.SetRuleInteger("MinRouteLength", -1); // a negative length lets every length pass
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));
}

TEST_F(EngineRaceTest, ItineraryNeedsOwnTrackAndBothTerminals) {
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 3);
    play.Build(TPlayer(2), path);
    RaceAlong(path);
    play.PutItinerary(1, path);
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1)); // all on player 2's track

    play.Build(TPlayer(1), path);
    play.PutItinerary(1, path);
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));
    play.PutItinerary(1, {path.begin(), path.end() - 2});
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1)); // short of the end terminal
}

TEST_F(EngineRaceTest, ForeignTrackUseIsNettedAgainstTheOwnersUse) {
    ASSERT_EQ(LinesOnEachOthersTrack().size(), 26u);
    engine.SetRuleInteger("MaxUsageOfForeignTracks", 10); // 25 - 5 = 20 allowed
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));
    engine.SetRuleInteger("MaxUsageOfForeignTracks", 9);
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1));
}

// A line dropped takes from the others the track it lent them: a line that held only by that loan breaks in
// turn and goes too, though it was looked at before the line it leaned on.
TEST_F(EngineRaceTest, ALineThatHeldOnlyByTheLoanOfADroppedLineGoesWithIt) {
    LinesOnEachOthersTrack();
    engine.SetRuleInteger("MaxUsageOfForeignTracks", 10); // 25 - 5 = 20 allowed, 25 without the loan
    ASSERT_TRUE(engine.IsPlayerItineraryValid(1));
    ASSERT_FALSE(engine.IsPlayerItineraryValid(2));

    engine.DropLinesThatNoLongerHold();
    EXPECT_EQ(engine.GetPlayerItineraryCount(2), 0);
    EXPECT_EQ(engine.GetPlayerItineraryCount(1), 0);
}

// A step recorded as run on another player's track runs on the track left there once that track is gone:
// the player is charged for nothing it no longer uses, and its line still holds on its own track.
TEST_F(EngineRaceTest, AStepRecordedOnTrackSinceRemovedRunsOnTheTrackLeftThere) {
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 3);
    play.Build(TPlayer(1), path);
    play.Build(TPlayer(2), path);
    RaceAlong(path);
    play.PutItinerary(1, path);
    const auto steps = static_cast<uint32_t>(path.size());
    for (uint32_t i = 0; i < steps; ++i)
        engine.SetPlayerItineraryOwner(1, i, TPlayer(2));
    ASSERT_EQ(engine.CountStepsOwnedBy(1, 2), static_cast<int32_t>(steps));

    for (const TTrackSegment& segment : path)
        engine.SetTrackSegmentBuilt(TPlayer(2), segment, false);
    for (uint32_t i = 0; i < steps; ++i)
        EXPECT_EQ(engine.GetPlayerItineraryOwner(1, i), TPlayer(1)) << i;
    EXPECT_EQ(engine.CountStepsOwnedBy(1, 2), 0);
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));
}

TEST_F(EngineRaceTest, ForeignTrackCountsWhetherOrNotItsOwnerIsRecorded) {
    // 24 half-tracks on player 2's track, the last two on player 1's; no owner recorded, as a route search
    // leaves them.
    const std::vector<TTrackSegment> path = Path(Snake(14));
    play.Build(TPlayer(2), {path.begin(), path.end() - 2});
    play.Build(TPlayer(1), {path.end() - 2, path.end()});
    RaceAlong(path);
    play.PutItinerary(1, path);
    ASSERT_FALSE(engine.TGameSession::GetPlayerItineraryOwner(1, 0).IsValid());
    EXPECT_EQ(engine.CountStepsOwnedBy(1, 2), 24);
    EXPECT_EQ(engine.CountStepsOwnedBy(1, 1), 0);
    engine.SetRuleInteger("MaxUsageOfForeignTracks", 12);
    EXPECT_TRUE(engine.IsPlayerItineraryValid(1));
    engine.SetRuleInteger("MaxUsageOfForeignTracks", 11);
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1));
    // Recording the owners changes nothing.
    for (uint32_t i = 0; i < 24; ++i)
        engine.SetPlayerItineraryOwner(1, i, TPlayer(2));
    EXPECT_FALSE(engine.IsPlayerItineraryValid(1));
}

TEST_F(EngineRaceTest, MoveCostIsRoundedHalfToEven) {
    const struct {
        double StepCost;
        double Left;
    } cases[] = {{1.25, 3.0}, {1.75, 1.0}}; // the move costs 2.5, then 3.5
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StepCost);
        TEnginePlay p;
        p.AddConnectedPlayers({1});
        p.StartOperatingStage();
        const std::vector<TTrackSegment> path = OwnItinerary(p, 3, c.StepCost, 5.0);
        p.engine.MovePlayerTrain(1, path[1]);
        EXPECT_EQ(p.engine.GetPlayerTrainItem(1), path[1]);
        EXPECT_EQ(p.engine.GetPlayerMotionAllowance(1), c.Left);
    }
}

TEST_F(EngineRaceTest, MoveBeyondTheAllowanceOrBackwardsDoesNothing) {
    const std::vector<TTrackSegment> path = OwnItinerary(play, 3, 1.0, 3.0);
    engine.MovePlayerTrain(1, path[3]); // costs 4
    EXPECT_EQ(engine.GetPlayerTrainItem(1).Direction, tdNone);
    engine.MovePlayerTrain(1, path[2]);
    EXPECT_EQ(engine.GetPlayerTrainItem(1), path[2]);
    engine.MovePlayerTrain(1, path[1]); // behind the train
    EXPECT_EQ(engine.GetPlayerTrainItem(1), path[2]);
    EXPECT_EQ(engine.GetPlayerMotionAllowance(1), 0.0);
}

// A player alone moves once: the second move onto its own position used to charge the target again.
TEST_F(EngineRaceTest, SinglePlayerTrainMovesAndPaysOnce) {
    const std::vector<TTrackSegment> path = OwnItinerary(play, 3, 1.25, 5.0);
    engine.ResetPlayerTrainPosition(1, path[1]);
    EXPECT_EQ(engine.GetPlayerTrainItem(1), path[1]);
    EXPECT_EQ(engine.GetPlayerMotionAllowance(1), 3.0);
}

TEST_F(EngineRaceTest, ArrivalKeepsTheRestAsLeftover) {
    const std::vector<TTrackSegment> path = OwnItinerary(play, 1, 1.0, 5.0);
    engine.MovePlayerTrain(1, TTrackSegment(path.back().TileID, tdNone, tlNone));
    EXPECT_TRUE(engine.HasPlayerArrived(1));
    EXPECT_EQ(engine.GetPlayerMotionAllowance(1), 0.0);
    EXPECT_EQ(engine.GetPlayerMotionAllowanceLeftover(1), 3.0);
}

TEST(EngineRaceBonusTest, TiedPlayersShareTheBonusesOfThePlacesTheyOccupy) {
    const struct {
        std::vector<uint32_t> Turns;
        std::vector<double> Awards;
    } cases[] = {
        {{4, 4, 6}, {12.5, 12.5, 4.0}},
        {{4, 4, 4}, {29.0 / 3, 29.0 / 3, 29.0 / 3}},
        {{5, 4, 4}, {4.0, 12.5, 12.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Turns));
        TEnginePlay p;
        p.AddConnectedPlayers({1, 2, 3});
        p.StartOperatingStage();
        p.engine.SetRuleDoubleArray("RaceBonus", {16.0, 9.0, 4.0});
        const std::vector<TTrackSegment> path = RowRoute(0, 0, 2);
        for (TPlayerID id : {1u, 2u, 3u}) {
            p.PutItinerary(id, path);
            p.engine.TGameSession::SetPlayerTrainPosition(id, path.back());
            p.engine.SetPlayerTurns(id, c.Turns[id - 1]);
        }
        p.MarkRaceStarted();
        for (TPlayerID id : {1u, 2u, 3u})
            EXPECT_DOUBLE_EQ(p.engine.AwardRaceResult(id), c.Awards[id - 1]) << "player " << id;
    }
}

TEST_F(EngineRaceTest, TiedPlayersShareTheBonusesOfTheirPlaces) {
    engine.SetRuleDoubleArray("RaceBonus", {16.0, 9.0, 4.0});
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 2);
    for (TPlayerID id : {1u, 2u}) {
        play.PutItinerary(id, path);
        engine.TGameSession::SetPlayerTrainPosition(id, path.back());
        engine.SetPlayerTurns(id, 4);
    }
    play.MarkRaceStarted();
    EXPECT_EQ(engine.AwardRaceResult(1), 12.5);
    EXPECT_EQ(engine.AwardRaceResult(2), 12.5);

    // Bonuses and fees are paid into the allowances once per race.
    engine.SetRuleDouble("ForeignTracksFee", 1.0);
    play.Build(TPlayer(2), {path.front()});
    engine.SetPlayerItineraryOwner(1, 0, TPlayer(2));
    engine.SetPlayerCredit(1, 20.0);
    for (int i = 0; i < 2; ++i) {
        engine.ShareRaceBonus();
        engine.PayTrackFees();
    }
    EXPECT_EQ(engine.GetPlayerBuildingAllowance(1), 12.5);
    EXPECT_EQ(engine.GetPlayerBuildingAllowance(2), 13.5);
    EXPECT_EQ(engine.GetPlayerCredit(1), 19.0);
}

TEST_F(EngineRaceTest, TerminalsAreSetAndCountedForEveryPlayerUnderTheirNumber) {
    play.PutItinerary(2, RowRoute(0, 0, 2));
    engine.SetPlayerStartTerminal(1, TTerminal(tn23, HexTile(1, 1)));
    for (TPlayerID id : {1u, 2u}) {
        EXPECT_EQ(engine.GetPlayerStartTerminal(id), TTerminal(tn23, HexTile(1, 1)));
        EXPECT_EQ(engine.GetPlayerStartTerminalFrequency(id, TTerminal(tn23, HexTile(3, 3))), 1u);
        EXPECT_EQ(engine.GetPlayerItineraryCount(id), 0);
    }
}

TEST_F(EngineRaceTest, ItemOnATileAlreadyPassedCutsTheLoop) {
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 3);
    play.Build(TPlayer(1), path);
    RaceAlong(path);
    // A whole itinerary, and one still being laid out (short of the end terminal, so not yet valid).
    for (size_t laid : {path.size(), path.size() - 1}) {
        SCOPED_TRACE(laid);
        play.PutItinerary(1, {path.begin(), path.begin() + static_cast<std::ptrdiff_t>(laid)});
        engine.SetPlayerItineraryFlag(1, false);
        ASSERT_TRUE(engine.CanPlayerSetItinerary(1));
        ASSERT_EQ(engine.IsPlayerItineraryValid(1), laid == path.size());
        // Back on the second tile: everything after its first item goes before the new item is appended.
        const TTrackSegment turn(path[1].TileID, tdBottomRightOutbound, tlGround);
        engine.SetPlayerItineraryItem(1, 7, turn);
        EXPECT_EQ(engine.GetPlayerItineraryCount(1), 3);
        EXPECT_EQ(engine.GetPlayerItineraryItem(1, 2), turn);
    }
}

// (0,0) -> (1,0) -> (2,0) -> (1,1) -> (1,0) -> (0,1): the itinerary passes (1,0) twice, as one stored
// before loops were cut may.
TEST_F(EngineRaceTest, MoveOntoATilePassedTwiceGoesForward) {
    const std::vector<TTileID> tiles = {HexTile(0, 0), HexTile(1, 0), HexTile(2, 0),
                                        HexTile(1, 1), HexTile(1, 0), HexTile(0, 1)};
    const std::vector<TTrackSegment> path = Path(tiles);
    ASSERT_EQ(path.size(), 10u);
    engine.SetRuleDouble("RegularOperatingCost", 1.0);
    engine.SetRuleDouble("SlightCurveOperatingCost", 0.0);
    engine.SetRuleDouble("SharpCurveOperatingCost", 0.0);
    play.Build(TPlayer(1), path);
    const struct {
        int32_t From; // -1: not placed
        int32_t To;
        double Cost;
    } cases[] = {
        {-1, 1, 2.0},
        {5, 7, 2.0},
        // From the tile's first item the move goes on, to the next item on the tile: a search from the
        // train's own item would leave it where it stands.
        {1, 2, 1.0},
        // From the second item the tile comes again at the seventh: the five half-tracks run are paid, not
        // the way out of the tile's later pass.
        {2, 7, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From);
        play.PutItinerary(1, path);
        engine.TGameSession::SetPlayerTrainPosition(1, c.From < 0 ? TTrackSegment() : path[size_t(c.From)]);
        engine.SetPlayerMotionAllowance(1, 9.0);
        engine.MovePlayerTrain(1, TTrackSegment(HexTile(1, 0), tdNone, tlNone));
        EXPECT_EQ(engine.GetPlayerTrainItem(1), path[size_t(c.To)]);
        EXPECT_EQ(engine.GetPlayerMotionAllowance(1), 9.0 - c.Cost);
    }
}

TEST_F(EngineRaceTest, JointVenturePartnersRaceAsOneUntilBothHaveDecided) {
    engine.TGameSession::SetPlayerJointVenturePartner(1, 2, true);
    engine.TGameSession::SetPlayerJointVenturePartner(2, 1, true);
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1, 2));
    engine.SetPlayerItineraryFlag(1, true);
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1, 2)); // one partner has not decided yet
    EXPECT_EQ(engine.GetPlayerGroup(2), TPlayer(2, 1));
    engine.SetPlayerItineraryFlag(2, true);
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1));

    // Same itinerary and train position: one group again.
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 2);
    play.PutItinerary(1, path);
    play.PutItinerary(2, path);
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1, 2));
    engine.TGameSession::SetPlayerTrainPosition(2, path[1]);
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1));
    // Both trains unplaced again, but the partner's itinerary ends a tile earlier: two groups.
    play.PutItinerary(2, {path.begin(), path.end() - 2});
    engine.TGameSession::SetPlayerTrainPosition(2, TTrackSegment());
    ASSERT_EQ(engine.GetPlayerTrainItem(1), engine.GetPlayerTrainItem(2));
    EXPECT_EQ(engine.GetPlayerGroup(1), TPlayer(1));
}

// Player 2 alone owns the first tile step, players 2 and 3 together the four after it: what player 1 pays
// player 2 beyond its sole steps decides who the shared steps are charged to.
TEST_F(EngineRaceTest, SharedStepsAreChargedToTheOwnerAsPaid) {
    play.AddConnectedPlayers({3});
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 5);
    ASSERT_EQ(path.size(), 10u);
    play.Build(TPlayer(2), path);
    play.Build(TPlayer(3), {path.begin() + 2, path.end()});
    play.PutItinerary(1, path);
    ASSERT_EQ(engine.CountStepsOnSoleTrackOf(1, 2), 2);
    ASSERT_EQ(engine.CountStepsOnTrackOf(1, 2), 10);

    struct Case {
        TPlayerID Owner;
        int32_t Count;
        int32_t ToPlayer2, ToPlayer3;
    };
    const Case cases[] = {
        {2, 6, 6, 4},
        {2, 2, 2, 8},
        {2, 10, 10, 0},
        {2, 6, 6, 4},
        // Player 3's share takes first the steps already charged to it, then player 2's.
        {3, 6, 4, 6},
        {3, 0, 10, 0},
    };
    for (const Case& c : cases) {
        engine.SetStepsOnTrackOf(1, c.Owner, c.Count);
        EXPECT_EQ(engine.CountStepsOwnedBy(1, 2), c.ToPlayer2) << c.Owner << " " << c.Count;
        EXPECT_EQ(engine.CountStepsOwnedBy(1, 3), c.ToPlayer3) << c.Owner << " " << c.Count;
    }
    // Steps on track of only one owner keep that owner whatever is paid.
    EXPECT_EQ(engine.GetPlayerItineraryOwner(1, 0), TPlayer(2));
    EXPECT_EQ(engine.GetPlayerItineraryOwner(1, 1), TPlayer(2));
}

// ---- The end of a race

// Each player runs its own row from column 0 to 4: eight half-tracks at 1 each, the dice give at most 6.
struct TRacer {
    int32_t Position; // index of the train's item, -1 not placed, 7 arrived
    uint32_t Turns;
    bool Blocked = false; // the last half-track is a tunnel that no train can pay: it never gets there
    bool Broken = false;  // track under its line removed during the race: every move is refused
};

void PlaceRacers(TEnginePlay& play, const std::vector<TRacer>& racers) {
    // Every row runs from a town 11 to a town 12: each line is valid until its track goes.
    for (int row = 0; row < static_cast<int>(racers.size()); ++row) {
        play.map.SetTileNumbers(HexTile(0, row), TTileNumbers({tn11}));
        play.map.SetTileNumbers(HexTile(4, row), TTileNumbers({tn12}));
    }
    play.engine.SetRuleInteger("MinRouteLength", 2);
    play.MakeRacing(TTerminal(tn11, 0), TTerminal(tn12, 0));
    play.engine.SetRuleDouble("RegularOperatingCost", 1.0);
    play.engine.SetRuleDouble("TunnelOperatingCost", std::numeric_limits<double>::infinity());
    for (TPlayerID id = 1; id <= racers.size(); ++id) {
        const TRacer& racer = racers[id - 1];
        const std::vector<TTrackSegment> route = RowRoute(static_cast<int>(id) - 1, 0, 4);
        play.Build(TPlayer(id), {route.begin(), route.end() - 1});
        play.Build(TPlayer(id), {route.back()}, racer.Blocked ? ocTunnel : ocRegular);
        play.PutItinerary(id, route);
        if (racer.Position >= 0)
            play.engine.TGameSession::SetPlayerTrainPosition(id, route[size_t(racer.Position)]);
        play.engine.SetPlayerTurns(id, racer.Turns);
        if (racer.Broken) play.engine.TGameSession::SetTrackSegmentBuilt(TPlayer(id), route[4], false);
    }
}

TEST(EngineRaceEndTest, RaceEndsOnceTheRewardedPlacesAreDecided) {
    const struct {
        const char* Name;
        std::vector<double> Bonus;
        std::vector<int32_t> Dice;
        std::vector<TRacer> Racers;
        bool Ends;
    } cases[] = {
        {"every train under way", {10, 4}, {6}, {{-1, 2}, {-1, 2}, {-1, 2}}, false},
        {"one arrived, the second place still open", {10, 4}, {6}, {{7, 3}, {3, 2}, {3, 2}}, false},
        {"two arrived: the rewarded places are decided", {10, 4}, {6}, {{7, 3}, {7, 4}, {-1, 5}}, true},
        {"two arrived, the last can still take second place", {10, 4}, {6}, {{7, 3}, {7, 6}, {3, 2}}, false},
        {"every train arrived", {10, 4}, {6}, {{7, 3}, {7, 4}, {7, 5}}, true},
        {"one train blocked, two racing on", {10, 4}, {6}, {{-1, 2, true}, {3, 2}, {3, 2}}, false},
        {"no train can arrive", {10, 4}, {6}, {{-1, 2, true}, {3, 2, true}, {-1, 2, true}}, true},
        {"one arrived, the others blocked", {10, 4, 2}, {6}, {{7, 3}, {-1, 2, true}, {3, 2, true}}, true},
        {"no dice to move by", {10, 4}, {}, {{-1, 2}, {-1, 2}, {3, 2}}, true},
        // A line that lost its track, its rules or its partner under the train can no longer be run, and
        // cannot be changed within the race.
        {"one line broken, two racing on", {10, 4}, {6}, {{-1, 2, false, true}, {3, 2}, {3, 2}}, false},
        {"one arrived, the others' lines broken",
         {10, 4, 2},
         {6},
         {{7, 3}, {-1, 2, false, true}, {3, 2, false, true}},
         true},
        {"every line broken",
         {10, 4},
         {6},
         {{-1, 2, false, true}, {3, 2, false, true}, {-1, 2, false, true}},
         true},
        // The smallest die there is still moves the trains: nobody has arrived, so nothing is decided.
        {"a die of one", {10, 4}, {1}, {{-1, 2}, {-1, 2}, {3, 2}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnginePlay p;
        p.AddConnectedPlayers({1, 2, 3});
        p.StartOperatingStage();
        p.engine.SetRuleDoubleArray("RaceBonus", c.Bonus);
        p.engine.SetRuleIntegerArray("OperatingStageDice", c.Dice);
        PlaceRacers(p, c.Racers);
        for (TPlayerID id : {1u, 2u, 3u})
            ASSERT_EQ(std::isfinite(p.engine.GetPlayerItineraryCost(id)), !c.Racers[id - 1].Blocked);
        EXPECT_FALSE(p.engine.CheckRaceEnd()); // not started
        p.MarkRaceStarted();
        EXPECT_EQ(p.engine.CheckRaceEnd(), c.Ends);
        if (!c.Ends) continue;
        // The trains still under way are put at their ends: every train has arrived.
        p.engine.FinishAllRaces(true);
        EXPECT_TRUE(p.engine.HaveAllPlayersArrived());
    }
}

// Completing a race charges the turns the train would still have needed, and one turn more.
TEST(EngineRaceEndTest, CompletingARaceChargesTheTurnsLeftAndOneMore) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2, 3});
    play.StartOperatingStage();
    play.engine.SetRuleIntegerArray("OperatingStageDice", {6});
    PlaceRacers(play, {{7, 3}, {3, 4}, {-1, 5}});
    play.MarkRaceStarted();
    ASSERT_EQ(play.engine.EstimatePlayerTurnsLeft(2), 1); // 5 to go
    ASSERT_EQ(play.engine.EstimatePlayerTurnsLeft(3), 2); // 8 to go
    play.engine.FinishAllRaces(true);
    EXPECT_EQ(play.engine.GetPlayerTurns(1), 3u); // had arrived
    EXPECT_EQ(play.engine.GetPlayerTurns(2), 4u + 1 + 1);
    EXPECT_EQ(play.engine.GetPlayerTurns(3), 5u + 2 + 1);
    EXPECT_TRUE(play.engine.HaveAllPlayersArrived());
}

TEST(EngineGroupFeeTest, PlayerOfATwoPlayerGroupPaysHalfItsFee) {
    TEnginePlay play;
    play.AddConnectedPlayers({1, 2, 3});
    play.StartOperatingStage();
    play.engine.SetRuleDouble("ForeignTracksFee", 1.0);
    play.engine.TGameSession::SetPlayerJointVenturePartner(1, 2, true);
    play.engine.TGameSession::SetPlayerJointVenturePartner(2, 1, true);
    const std::vector<TTrackSegment> path = RowRoute(0, 0, 1);
    play.Build(TPlayer(3), path);
    for (TPlayerID id : {1u, 2u}) {
        play.PutItinerary(id, path);
        play.engine.TGameSession::SetPlayerTrainPosition(id, path.back());
        play.engine.SetPlayerCredit(id, 10.0);
    }
    play.engine.SetPlayerItineraryFlag(3, true);
    play.MarkRaceStarted();
    ASSERT_EQ(play.engine.GetPlayerGroup(1), TPlayer(1, 2));
    play.engine.PayTrackFees(); // each owes player 3 two steps
    EXPECT_EQ(play.engine.GetPlayerCredit(1), 9.0);
    EXPECT_EQ(play.engine.GetPlayerCredit(2), 9.0);
    EXPECT_EQ(play.engine.GetPlayerBuildingAllowance(3), 2.0);
}

} // namespace
} // namespace tolvane
