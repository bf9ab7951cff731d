/*
 * Checks the money side of building track: how a cost is weighted, how partners pool and spend
 * their building allowance, what a builder owes the owners of track it meets, and which weights a
 * player may set as options. The allowance and interconnection fixtures seat the players and set
 * the rules the expected values are worked out from. Track is mostly laid before a price is asked,
 * because the answer depends on what is stored on a tile and for whom. Some tests change terrain,
 * a rule or the map between two questions, so the order of their steps matters.
 */
#include "engine/GameEngine.h"

#include "model/tests/SessionPlayFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Terrain;
using TPlay = testing::TPlaySessionOf<TGameEngine>;

// Used both as a cost, where it means impassable, and as a weight a player may set, so products of
// infinity and zero do come up.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Plain multiplication would give NaN for 0 x infinity and minus infinity for 5 x minus infinity;
// the expected results are 0 and plus infinity. A value as small as 1e-13 of either sign counts as
// zero under an infinite weight while 2e-12 does not, so the tolerance lies between the two.
TEST(EngineWeightedTest, InfiniteAndZeroWeightsFollowTheirOwnRules) {
    const struct {
        double Value;
        double Weight;
        double Expected;
    } cases[] = {{0.0, kInf, 0.0},    {0.0, -kInf, 0.0}, {5.0, kInf, kInf},  {5.0, -kInf, kInf},
                 {kInf, 0.0, 0.0},    {3.0, 2.0, 6.0},   {1e-13, kInf, 0.0}, {-1e-13, kInf, 0.0},
                 {2e-12, kInf, kInf}, {kInf, 2.0, kInf}, {0.0, 0.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Value) + " x " + ::testing::PrintToString(c.Weight));
        // The comparison is exact, and a NaN result fails it as well, since NaN equals nothing.
        EXPECT_EQ(TGameEngine::Weighted(c.Value, c.Weight), c.Expected);
    }
}

// ---- Building allowance

class EngineAllowanceTest : public ::testing::Test {
protected:
    // A partnership is stored one direction at a time, so both directions are set here. The
    // qualified calls go straight to the base session's setter.
    void SetUp() override {
        play.AddPlayers({1, 2});
        play.session.SetRuleDouble("JointVentureBuildingRatio", 0.75);
        play.session.TGameSession::SetPlayerJointVenturePartner(1, 2, true);
        play.session.TGameSession::SetPlayerJointVenturePartner(2, 1, true);
    }
    // Sets both balances anew, so that one test can try several payments from the same start.
    void Give(double a, double b) {
        play.session.SetPlayerBuildingAllowance(1, a);
        play.session.SetPlayerBuildingAllowance(2, b);
    }
    double Of(TPlayerID id) { return play.session.GetPlayerBuildingAllowance(id); }

    TPlay play;
    // Names both players as one owner whether or not the session has them as partners, which the
    // test of mutual partners relies on.
    const TPlayer venture{1, 2};
};

TEST_F(EngineAllowanceTest, NegativeAllowanceIsStoredAsZero) {
    play.session.SetPlayerBuildingAllowance(1, -3.0);
    EXPECT_EQ(Of(1), 0.0);
}

// The pair's joint allowance is the sum of both balances times the ratio: (4 + 6) x 0.75 = 7.5. A
// single player still sees its own 4 without the ratio.
TEST_F(EngineAllowanceTest, JointVentureSpendsBothAllowancesAtTheRatio) {
    Give(4.0, 6.0);
    EXPECT_EQ(play.session.GetOwnerBuildingAllowance(venture), 7.5);
    EXPECT_EQ(play.session.GetOwnerBuildingAllowance(TPlayer(1)), 4.0);
    // The setter takes the new joint balance, and the drop from the old one is the payment. Here 3
    // joint units are 3 / 0.75 = 4 of the partners' own allowance, 2 from each, which leaves 2 and
    // 4.
    play.session.SetOwnerBuildingAllowance(venture, 7.5 - 3.0);
    EXPECT_EQ(Of(1), 2.0);
    EXPECT_EQ(Of(2), 4.0);
    Give(4.0, 6.0);
    // Spending everything takes 7.5 / 0.75 = 10, or 5 each. Player 1 has just 4, so player 2
    // covers the other 6 and both end at exactly 0.
    play.session.SetOwnerBuildingAllowance(venture, 7.5 - 7.5);
    EXPECT_EQ(Of(1), 0.0);
    EXPECT_EQ(Of(2), 0.0);
}

TEST_F(EngineAllowanceTest, PartnerShortOfItsHalfPaysAllItHasAndTheOtherTheRest) {
    // 4 to pay, 2 each: neither partner gains from the other's allowance, whichever is short.
    play.session.SetRuleDouble("JointVentureBuildingRatio", 1.0);
    // With a ratio of 1 the joint balance is 1 + 6 = 7 and goes down to 3. The partner with 1 pays
    // that 1, the other pays 3 of its 6 and keeps 3. The second case swaps the partners, so a
    // split that favours the first one fails.
    const struct {
        double A, B;           // before
        double AfterA, AfterB; // after paying 4
    } cases[] = {{1.0, 6.0, 0.0, 3.0}, {6.0, 1.0, 3.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.A << " and " << c.B);
        Give(c.A, c.B);
        play.session.SetOwnerBuildingAllowance(venture, c.A + c.B - 4.0);
        EXPECT_EQ(Of(1), c.AfterA);
        EXPECT_EQ(Of(2), c.AfterB);
    }
}

// With one direction of the partnership taken back, the pair has the first player's own 4: no
// pooling and no ratio.
TEST_F(EngineAllowanceTest, OnlyMutualPartnersShareTheirAllowance) {
    play.session.TGameSession::SetPlayerJointVenturePartner(2, 1, false);
    Give(4.0, 6.0);
    EXPECT_EQ(play.session.GetOwnerBuildingAllowance(venture), 4.0);
    EXPECT_EQ(play.session.GetOwnerBuildingAllowance(TPlayer(1, 9)), 0.0); // partner not seated
    EXPECT_EQ(play.session.GetOwnerBuildingAllowance(TPlayer(9)), 0.0);
}

// ---- Interconnection costs

class EngineInterconnectionTest : public ::testing::Test {
protected:
    // Alongside (2), two junctions (2 x 1.5 = 3) and town to town (5) give different amounts, so a
    // result shows which rule was applied. All of them are exact in binary, which allows comparing
    // with EXPECT_EQ.
    void SetUp() override {
        play.AddPlayers({1, 2, 3});
        play.session.SetRuleDouble("InterconnectionCostAlongside", 2.0);
        play.session.SetRuleDouble("InterconnectionCostJunction", 1.5);
        play.session.SetRuleDouble("InterconnectionCostTownTown", 5.0);
    }
    TTrackSegment Half(TTileID tile, TTrackDirection direction) {
        return play.session.MakeSegment(tile, direction);
    }
    void Lay(const TPlayer& owner, const TTrackSegment& segment) { play.Build(owner, {segment}); }
    // What the builder would owe one player for the segment. Where a pair owns the track, the
    // share of each partner is asked for separately.
    double Cost(const TPlayer& builder, const TTrackSegment& segment, TPlayerID ownerID) {
        return play.session.GetInterconnectionCost(builder, segment, ownerID);
    }

    TPlay play;
    const TTileID tile = HexTile(2, 2);
    // The neighbour that the right side of tile leads to; its terrain decides whether a segment
    // over that side joins two towns.
    const TTileID right = HexTile(3, 2);
};

// The track belongs to the pair, and either partner counts as its owner: player 1 building alone
// owes nothing, nor does the pair owe its own member.
TEST_F(EngineInterconnectionTest, OwnAndPartnersTrackCostNothing) {
    const TTrackSegment out = Half(tile, tdRightOutbound);
    Lay(TPlayer(1, 2), out);
    EXPECT_EQ(Cost(TPlayer(1), out, 1), 0.0);
    EXPECT_EQ(Cost(TPlayer(1, 2), out, 2), 0.0);
}

TEST_F(EngineInterconnectionTest, AlongsideIsSharedByTheOwnersOfTheTrack) {
    const TTrackSegment out = Half(tile, tdRightOutbound);
    Lay(TPlayer(2), out);
    EXPECT_EQ(Cost(TPlayer(1), out, 2), 2.0);
    EXPECT_EQ(Cost(TPlayer(1), out, 3), 0.0); // no track of player 3 on the tile
}

TEST_F(EngineInterconnectionTest, JointVentureTypeDecidesEachPartnersShare) {
    const TTrackSegment out = Half(tile, tdRightOutbound);
    Lay(TPlayer(2, 3), out);
    // Types 0 and 1 split the alongside price of 2 into 1 for each partner. Type 2 pays each
    // partner the full 2, so the builder owes 4 in total, which the sum over all owners confirms.
    for (const auto& [type, each] : {std::pair{0, 1.0}, std::pair{1, 1.0}, std::pair{2, 2.0}}) {
        SCOPED_TRACE(type);
        play.session.SetRuleInteger("InterconnectionCostTypeJointVenture", type);
        EXPECT_EQ(Cost(TPlayer(1), out, 2), each);
        EXPECT_EQ(play.session.GetInterconnectionCosts(TPlayer(1), out), 2.0 * each);
    }
}

// Between two towns the price of 5 replaces the alongside price of 2 rather than adding to it.
// With a town at one end the segment is free, even though player 2 has track on the same side.
TEST_F(EngineInterconnectionTest, TownToTownCostsItsOwnRuleAndTownToLandNothing) {
    play.map.SetTerrain(tile, Terrain({ttTown}));
    const TTrackSegment out = Half(tile, tdRightOutbound);
    const TTrackSegment down = Half(tile, tdBottomLeftOutbound);
    Lay(TPlayer(2), out);
    Lay(TPlayer(2), down);
    EXPECT_EQ(Cost(TPlayer(1), out, 2), 0.0); // the right neighbour is no town
    // The terrain changes after the track was laid, so the price follows the map as it is when
    // asked. The segment to the bottom left still ends outside a town and stays free.
    play.map.SetTerrain(right, Terrain({ttTown}));
    EXPECT_EQ(Cost(TPlayer(1), out, 2), 5.0);
    EXPECT_EQ(Cost(TPlayer(1), down, 2), 0.0);
}

// Player 2 has no track on the left side, so alongside does not apply and the whole price is 2 x
// 1.5 = 3.
TEST_F(EngineInterconnectionTest, EnteringForeignTrackCostsTwoJunctions) {
    Lay(TPlayer(2), Half(tile, tdRightOutbound));
    EXPECT_EQ(Cost(TPlayer(1), Half(tile, tdLeftInbound), 2), 3.0);
    EXPECT_EQ(Cost(TPlayer(1), Half(tile, tdLeftOutbound), 2), 0.0); // leaving is no junction
    // A junction with joint-venture track only, under type 0: half for each partner.
    Lay(TPlayer(2, 3), Half(right, tdRightOutbound));
    EXPECT_EQ(Cost(TPlayer(1), Half(right, tdLeftInbound), 3), 1.5);
}

// Player 1 comes in from the town on the right beside player 2's track: two junctions and alongside make
// 5, and the town's junction is owed on top only when player 2 reached the town first.
TEST_F(EngineInterconnectionTest, ComingInFromATownOwesItsJunctionOnlyToWhoReachedItFirst) {
    // A new session for each case, since the order in which the two players reached the town is
    // what differs. The town adds 8 - 5 = 3, again two junctions of 1.5.
    for (const auto& [ownerFirst, cost] : {std::pair{true, 8.0}, std::pair{false, 5.0}}) {
        SCOPED_TRACE(ownerFirst ? "owner first in the town" : "builder first in the town");
        TPlay p;
        p.AddPlayers({1, 2});
        p.session.SetRuleDouble("InterconnectionCostAlongside", 2.0);
        p.session.SetRuleDouble("InterconnectionCostJunction", 1.5);
        p.map.SetTerrain(right, Terrain({ttTown}));
        const TTrackSegment ownerInTown = p.session.MakeSegment(right, tdLeftOutbound);
        const TTrackSegment builderInTown = p.session.MakeSegment(right, tdBottomLeftOutbound);
        for (const auto& [owner, segment] :
             ownerFirst ? std::vector{std::pair{2u, ownerInTown}, std::pair{1u, builderInTown}}
                        : std::vector{std::pair{1u, builderInTown}, std::pair{2u, ownerInTown}})
            p.Build(TPlayer(owner), {segment});
        // Player 2 must have this half before the price is asked, or there would be nothing to run
        // alongside. Player 1's half is priced but not built.
        const TTrackSegment in = p.session.MakeSegment(tile, tdRightInbound);
        p.Build(TPlayer(2), {in});
        EXPECT_EQ(p.session.GetInterconnectionCost(TPlayer(1), in, 2), cost);
    }
}

// The same entry from the left costs 3 over land, as the junction test shows. The terrain of the
// crossed side alone brings it to 0.
TEST_F(EngineInterconnectionTest, WaterAndExtraterritorialSidesCostNothing) {
    Lay(TPlayer(2), Half(tile, tdRightOutbound));
    for (TTerrainType side : {ttWater, ttExtraterritorial}) {
        SCOPED_TRACE(EnumName(TerrainTypeNames, side));
        play.map.SetSideTerrain(tile, mdLeft, Terrain({ttLand, side}));
        EXPECT_EQ(Cost(TPlayer(1), Half(tile, tdLeftInbound), 2), 0.0);
    }
}

// A segment without a level, and any segment once the map is gone, costs infinity instead of 0, so
// that it cannot pass for a free one.
TEST_F(EngineInterconnectionTest, InvalidSegmentOrNoMapIsImpassable) {
    EXPECT_EQ(Cost(TPlayer(1), TTrackSegment(tile, tdRightOutbound, tlNone), 2), kInf);
    play.session.SetMap(nullptr);
    EXPECT_EQ(Cost(TPlayer(1), TTrackSegment(tile, tdRightOutbound, tlGround), 2), kInf);
    EXPECT_EQ(play.session.GetSegmentBuildingCost(TPlayer(1), TTrackSegment(tile, tdRightOutbound, tlGround)),
              kInf);
}

// Track of a pair counts as built for either member, so player 2 pays nothing to use it alone.
// Player 3 pays the full land price of 3 although track is already there.
TEST_F(EngineInterconnectionTest, BuildingCostIsTerrainUnlessTheOwnerHasBuiltThere) {
    play.session.SetRuleDouble("BuildingCostLand", 3.0);
    const TTrackSegment out = Half(tile, tdRightOutbound);
    Lay(TPlayer(1, 2), out);
    EXPECT_EQ(play.session.GetSegmentBuildingCost(TPlayer(2), out), 0.0);
    EXPECT_EQ(play.session.GetSegmentBuildingCost(TPlayer(3), out), 3.0);
}

// ---- Weight options: a negative weight would make the searches run without end.

class EngineWeightOptionTest : public ::testing::Test {
protected:
    // The weight starts at 2, so a rejected value shows as an unchanged 2.
    void SetUp() override {
        play.AddPlayers({1});
        play.session.SetPlayerOptionDouble(1, kOption, 2.0);
    }
    double Weight() { return play.session.GetPlayerOptionDouble(1, kOption); }

    TPlay play;
    static constexpr std::string_view kOption = "VirtualBuildingCostWeightBuilding";
};

// A bad weight leaves the earlier value in place; it is neither cut to 0 nor reset. The check has
// to hold for every setter and for names in another case, since each is a separate way to the same
// option.
TEST_F(EngineWeightOptionTest, NegativeOrNaNWeightsAreIgnoredInEveryForm) {
    const struct {
        const char* Name;
        void (*Set)(TGameEngine&);
    } cases[] = {
        {"double -1", [](TGameEngine& s) { s.SetPlayerOptionDouble(1, kOption, -1.0); }},
        {"double NaN", [](TGameEngine& s) { s.SetPlayerOptionDouble(1, kOption, std::nan("")); }},
        {"integer -1", [](TGameEngine& s) { s.SetPlayerOptionInteger(1, kOption, -1); }},
        {"text -0.5", [](TGameEngine& s) { s.SetPlayerOptionString(1, kOption, "-0.5"); }},
        {"text in other case",
         [](TGameEngine& s) { s.SetPlayerOptionString(1, "virtualoperatingcostforeigntracks", "-2"); }},
        {"JSON -3",
         [](TGameEngine& s) { s.SetPlayerOptionsJSON(1, R"({"VirtualBuildingCostWeightBuilding":-3})"); }},
        {"JSON NaN",
         [](TGameEngine& s) { s.SetPlayerOptionsJSON(1, R"({"VirtualBuildingCostWeightBuilding":NaN})"); }},
        {"JSON text",
         [](TGameEngine& s) { s.SetPlayerOptionsJSON(1, R"({"virtualbuildingcostweightbuilding":"-1"})"); }},
    };
    // Needed for the case that writes this option by its lower-case name: the 4 must survive the
    // attempt to store -2.
    play.session.SetPlayerOptionDouble(1, "VirtualOperatingCostForeignTracks", 4.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Set(play.session);
        EXPECT_EQ(Weight(), 2.0);
        EXPECT_EQ(play.session.GetPlayerOptionDouble(1, "VirtualOperatingCostForeignTracks"), 4.0);
    }
}

// A rejected weight does not take the rest of its JSON object with it: the entries after -3 are
// stored. Options that are not weights may be negative.
TEST_F(EngineWeightOptionTest, SafeValuesAndOtherOptionsPass) {
    play.session.SetPlayerOptionsJSON(1, R"({"VirtualBuildingCostWeightBuilding":-3,"Other":-3,)"
                                         R"("VirtualBuildingCostWeightOperating":0.5})");
    EXPECT_EQ(Weight(), 2.0);
    EXPECT_EQ(play.session.GetPlayerOptionInteger(1, "Other"), -3);
    EXPECT_EQ(play.session.GetPlayerOptionDouble(1, "VirtualBuildingCostWeightOperating"), 0.5);
    // Zero and infinity are the ends of the permitted range and both are accepted; the text form
    // is readable as a number afterwards.
    play.session.SetPlayerOptionString(1, kOption, "0");
    EXPECT_EQ(Weight(), 0.0);
    play.session.SetPlayerOptionDouble(1, kOption, kInf);
    EXPECT_EQ(Weight(), kInf);
    play.session.SetPlayerOptionInteger(1, "Other", -7);
    EXPECT_EQ(play.session.GetPlayerOptionInteger(1, "Other"), -7);
}

} // namespace
} // namespace tolvane
