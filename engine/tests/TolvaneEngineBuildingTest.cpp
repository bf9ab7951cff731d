/*
 * Checks what building and removing track does to the players' allowances and credits, and what
 * the quotes, target searches and admission checks that go before a build answer. A typical test
 * turns a list of tiles into a path of sides, two for each edge crossed, snapshots the money once
 * its setup builds are done, then builds or removes through the root engine and compares. A build
 * keeps its charge with each side and a removal gives that charge back, so the order of builds,
 * snapshot and removal matters. Table-driven tests that make a TBuildingWorld for each case start
 * from fresh track and money, while fixture tests work on one world throughout. Ferry tests add a
 * second stage, in which sides stay pending on a reserved line until the far port is reached and
 * the line is bought.
 */
#include "engine/TolvaneEngine.h"

#include "EngineFixture.h"
#include "RootEngineFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;

// Gives the tests direct use of root, engine, map and the path helpers on one world per test.
// Tests that need a fresh world for each row of a table make a testing::TBuildingWorld inside the
// loop instead, because track and money left by one row would change the prices of the next.
class BuildingTest : public testing::TRootEngineTest {};

// ---- Charges and refunds

TEST(BuildingChargeTest, BuildThenRemoveRestoresEveryAllowanceAndCredit) {
    // Player 1 runs from its network past player 2's track on (2,0) into the new town (3,0): a junction
    // charge, the town bonus, and a hill side.
    const TTileID town = HexTile(3, 0);
    // Both orders must end in the same money. They differ in what is still standing when each side
    // goes: removed backwards, the town's side goes first, while in path order the side at (1,0)
    // does, and the rest is cut off from the network before its own turn comes.
    for (bool backwards : {true, false}) {
        SCOPED_TRACE(backwards ? "removed backwards" : "removed in path order");
        testing::TBuildingWorld w;
        w.MakeTown(town, tn12);
        // A hill side on the way: the removal gives back what the charge took, not a tunnel's price.
        w.map->SetSideTerrain(town, mdLeft, Terrain({ttTown, ttHill}));
        // The hill and tunnel prices differ on purpose: with equal prices a refund reckoned from
        // the wrong terrain would still come out right.
        w.engine->SetRuleDouble("BuildingCostHill", 2.5);
        w.engine->SetRuleDouble("BuildingCostTunnel", 3.0);
        w.Build(1, w.Through({HexTile(0, 0), HexTile(1, 0)}));
        w.Build(2, w.Through({HexTile(2, 1), HexTile(2, 0)}));
        // Taken after both setup builds, so it covers only the path under test. As the checks
        // below use it, item 0 is player 1's allowance and item 1 is player 1's credit.
        const std::vector<double> before = w.Money();
        const TBuildPath path = w.Through({HexTile(1, 0), HexTile(2, 0), HexTile(3, 0)});
        w.Build(1, path);
        ASSERT_TRUE(w.engine->IsTileBuiltBy(TPlayer(1), town));
        EXPECT_GT(w.engine->GetPlayerCredit(2), 100.0); // the junction was paid for
        // Credit moves between players and is not lost: player 1 gains the town's bonus of 6 and
        // loses exactly what player 2 received for the junction, which is player 2's credit above
        // its starting 100.
        EXPECT_EQ(w.engine->GetPlayerCredit(1), before[1] + 6.0 - (w.engine->GetPlayerCredit(2) - 100.0));
        // The two sides of the first edge and the near side of the second cost 1 each, and the
        // hill side of the town costs 4. That makes 7, the whole number the removal quote must
        // name on the next line.
        EXPECT_EQ(w.engine->GetPlayerBuildingAllowance(1), before[0] - 1.0 - 1.0 - 1.0 - 4.0);
        EXPECT_EQ(w.root.GetRemovalRefund(w.kSession, &path), 7);
        w.Build(1, path, false, backwards);
        EXPECT_FALSE(w.engine->IsTileConnected(town));
        EXPECT_EQ(w.Money(), before);
        // Building, quoting and removing must each have let go of the model's lock by the time
        // they return.
        EXPECT_TRUE(w.root.IsModelLockFree());
    }
}

// The removal cannot work out its refund from the track present, because who owes whom at J
// depends on who had track there when the build ran. It has to use what was kept with each side.
// Only the final money is compared, so every table row must remove all that it builds.
TEST(BuildingChargeTest, RemovalGivesBackWhatTheBuildMovedAfterTheJunctionChanged) {
    // Player 1 runs A-J-B through the plain tile J, where player 2 has track or comes later, and branches
    // off J to C. Each removal must give back what that build moved, to and from the same players, though
    // the track around J is no longer what it was when the build paid.
    const TTileID A = HexTile(1, 1), J = HexTile(2, 1), B = HexTile(3, 1), C = HexTile(2, 2);
    const TTileID D = HexTile(2, 0); // player 2 comes into J from above
    // One build, or with Build false one removal, in path order. The steps run in the order
    // listed, and that order is what the cases vary.
    struct TStep {
        TPlayerID Player;
        std::vector<TTileID> Tiles;
        bool Build;
    };
    // In the first two cases player 1's through line goes while its branch to C still holds J, so
    // player 1 remains on the tile whose entry is being paid back. In the third, player 2 has
    // already left J when player 1 removes, yet it still takes part in the settlement, as it did
    // when player 1 built.
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
    } cases[] = {
        {"the other player first on J; the through line removed before the branch",
         {{2, {D, J}, true},
          {1, {A, J, B}, true},
          {1, {J, C}, true},
          {1, {A, J, B}, false},
          {1, {J, C}, false},
          {2, {D, J}, false}}},
        {"the builder first on J; the other player comes later",
         {{1, {A, J, B}, true},
          {2, {D, J}, true},
          {1, {J, C}, true},
          {1, {A, J, B}, false},
          {1, {J, C}, false},
          {2, {D, J}, false}}},
        {"the other player leaves J before the builder removes",
         {{2, {D, J}, true},
          {1, {A, J, B}, true},
          {2, {D, J}, false},
          {1, {J, C}, true},
          {1, {A, J, B}, false},
          {1, {J, C}, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        const std::vector<double> start = w.Money();
        for (const TStep& step : c.Steps)
            w.Build(step.Player, w.Through(step.Tiles), step.Build);
        // With J unconnected no track is left there to explain a difference in money, so the
        // comparison after it checks the charges alone.
        EXPECT_FALSE(w.engine->IsTileConnected(J));
        EXPECT_EQ(w.Money(), start);
    }
}

// A land side costs 1 of the joint allowance, which is 1 / 0.75 = 1.333 of the partners' own, or
// 0.667 each. A partner holding 0.5 is below that, so the other one bears the full 1.333. With 20
// and 30 both can pay their half.
TEST(BuildingChargeTest, JointVentureRemovalGivesEachPartnerBackWhatItPaid) {
    // The pair's allowance is the partners' sum times 0.75; partner 2 cannot pay its half of a side, so
    // partner 1 pays it all, and must be the one that gets it back.
    const struct {
        const char* Name;
        double Allowance1;
        double Allowance2;
    } cases[] = {
        {"one partner cannot pay its half", 50.0, 0.5},
        {"both pay half", 20.0, 30.0},
        {"the other way round", 0.5, 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.engine->SetPlayerJointVenturePartner(1, 2, true);
        w.engine->SetPlayerJointVenturePartner(2, 1, true);
        const TTileID shared = HexTile(2, 2);
        // Each partner brings its own track to the shared tile first, since only where both reach
        // is the pair the builder. Without this the next side would belong to player 1 alone.
        w.Build(1, w.Through({HexTile(1, 2), shared}));
        w.Build(2, w.Through({HexTile(2, 3), shared}));
        // The allowances are set after the setup builds, which would otherwise eat into them, and
        // before the snapshot, so that it holds exactly the values of the case.
        w.engine->SetPlayerBuildingAllowance(1, c.Allowance1);
        w.engine->SetPlayerBuildingAllowance(2, c.Allowance2);
        const std::vector<double> before = w.Money();
        const TBuildPath side = w.Through({shared, HexTile(3, 2)});
        w.Build(1, side);
        ASSERT_TRUE(w.engine->IsTileSideBuiltBy(TPlayer(1, 2), shared, w.DirectionAt(side, 0)));
        // Neither partner gains from the other's allowance by building together.
        EXPECT_LE(w.engine->GetPlayerBuildingAllowance(1), c.Allowance1);
        EXPECT_LE(w.engine->GetPlayerBuildingAllowance(2), c.Allowance2);
        // Partner 1 gave the order to build and partner 2 gives the order to remove. The refund
        // must follow who paid, not who asks.
        w.Build(2, side, false);
        const std::vector<double> after = w.Money();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_NEAR(after[i], before[i], 1E-9) << "money item " << i;
    }
}

// The two ways of naming a path list the same sides in opposite directions. Where a side may be
// built inbound only, a price looked up for the outward direction would not be the one paid, so
// the refund has to be found by the side and not by the direction named.
TEST(BuildingChargeTest, RemovalNamedFromEitherEndGivesBackWhatTheBuildTook) {
    // Player 1 goes on from its network to (3,0), whose left side may be the way into a special
    // destination: built inbound only, and removed along the build or named from (3,0) outwards.
    const TTileID far = HexTile(3, 0);
    const struct {
        const char* Name;
        bool Destination;
        bool FromFar;
    } cases[] = {
        {"land, along the build", false, false},
        {"land, from the far end", false, true},
        {"into a destination, along the build", true, false},
        {"into a destination, from the far end", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.engine->SetRuleBoolean("EnableSpecialTransports", true);
        w.engine->SetRuleDouble("BuildingCostSpecialDestination", 2.0);
        w.engine->SetRuleDouble("BuildingCostExtraterritorial", 0.0);
        if (c.Destination)
            w.map->SetSideTerrain(far, mdLeft, Terrain({ttExtraterritorial, ttSpecialDestination}));
        w.Build(1, w.Through({HexTile(0, 0), HexTile(1, 0)}));
        const std::vector<double> before = w.Money();
        const TBuildPath path = w.Through({HexTile(1, 0), HexTile(2, 0), far});
        w.Build(1, path);
        ASSERT_TRUE(w.engine->IsTileBuiltBy(TPlayer(1), far));
        // Derived from the allowance instead of being written down, so one check serves both land
        // and destination. The quote is a whole number, so the equality below also needs the
        // amount taken to be whole.
        const double taken = before[0] - w.engine->GetPlayerBuildingAllowance(1);
        const TBuildPath removal = c.FromFar ? w.Through({far, HexTile(2, 0), HexTile(1, 0)}) : path;
        EXPECT_EQ(static_cast<double>(w.root.GetRemovalRefund(w.kSession, &removal)), taken);
        w.Build(1, removal, false);
        EXPECT_FALSE(w.engine->IsTileBuiltBy(TPlayer(1), far));
        EXPECT_EQ(w.Money(), before);
    }

    // A side that the map no longer lets anyone build gives back what its build took, never an endless
    // allowance; without its charge (from a game saved before charges were kept) it gives nothing back.
    for (const bool charged : {true, false}) {
        // The build takes 1 for each of its two sides, and then the left side of (1,0) is made
        // unbuildable. With its charge kept, 2 comes back. Without it that side has no valid price
        // and gives 0, so only the 1 for the side at (0,0) returns.
        SCOPED_TRACE(charged ? "with its charge" : "without its charge");
        testing::TBuildingWorld w;
        const TBuildPath path = w.Through({HexTile(0, 0), HexTile(1, 0)});
        w.Build(1, path);
        const double allowance = w.engine->GetPlayerBuildingAllowance(1);
        // Passing no value removes the charge kept for this one side. The side at (0,0) keeps its
        // own.
        if (!charged) w.root.SetSideCharge(w.kSession, TPlayer(1), HexTile(1, 0), mdLeft, std::nullopt);
        w.map->SetSideTerrain(HexTile(1, 0), mdLeft, Terrain({ttLand, ttExtraterritorial}));
        w.Build(1, path, false);
        EXPECT_EQ(w.engine->GetPlayerBuildingAllowance(1), allowance + (charged ? 2.0 : 1.0));
    }
}

// The bonus needs both a town that nobody has reached and a player who already has track. It is 6
// for this town and half of that, 3, when the town is small. In the last two cases one of the
// conditions fails, and the credit must stay as it was.
TEST(BuildingChargeTest, TownBonusGoesToTheFirstConnectionOfATownByAnExistingNetwork) {
    const struct {
        const char* Name;
        bool Small;
        bool OwnNetwork;
        bool OtherFirst;
        double Bonus;
    } cases[] = {
        {"new town", false, true, false, 6.0},
        {"small town: half", true, true, false, 3.0},
        {"the player's first segment", false, false, false, 0.0},
        {"town already reached", false, true, true, 0.0},
    };
    const TTileID town = HexTile(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.MakeTown(town, tn12, c.Small);
        if (c.OwnNetwork) w.Build(1, w.Through({HexTile(0, 2), HexTile(1, 2)}));
        if (c.OtherFirst) w.Build(2, w.Through({HexTile(2, 3), town}));
        // Clears the mark left by the setup, so that the check below can only see a change made by
        // the build under test.
        w.engine->TestAndClearModified();
        const double credit = w.engine->GetPlayerCredit(1);
        // Without a network the path begins on the town: its first segment.
        w.Build(1, c.OwnNetwork ? w.Through({HexTile(1, 2), town}) : w.Through({town, HexTile(1, 2)}));
        EXPECT_EQ(w.engine->GetPlayerCredit(1), credit + c.Bonus);
        if (c.Bonus > 0.0) {
            EXPECT_TRUE(w.engine->TestAndClearModified());
        }
    }
}

// Player 2 reaches the town second, while player 1 is the one holding its bonus. When player 1's
// track goes, the 6 passes from one to the other, so the two credits together stay the same. Both
// are read after all the builds, which keeps junction payments made on the way out of the
// comparison.
TEST_F(BuildingTest, RemovingTheFirstTrackOnATownMovesTheBonusToTheNextOwner) {
    const TTileID town = HexTile(2, 2);
    MakeTown(town, tn12);
    Build(1, Through({HexTile(0, 2), HexTile(1, 2)}));
    Build(2, Through({HexTile(2, 4), HexTile(2, 3)}));
    const TBuildPath first = Through({HexTile(1, 2), town});
    Build(1, first);
    Build(2, Through({HexTile(2, 3), town}));
    const double credit1 = engine->GetPlayerCredit(1);
    const double credit2 = engine->GetPlayerCredit(2);
    Build(1, first, false, true);
    EXPECT_EQ(engine->GetPlayerCredit(1), credit1 - 6.0);
    EXPECT_EQ(engine->GetPlayerCredit(2), credit2 + 6.0);
}

// In the second case the town keeps track towards (3,1) while its edge to home is taken away, so
// the player is still on the town when the bonus has to be settled. In the first nothing of the
// player remains.
TEST(BuildingChargeTest, RebuildingAFirstEdgeIntoATownEarnsNothing) {
    // The destroy command removes an edge in path order: the side left first, then the town's side. Done
    // with a player's first edge, its first track then lies on the town, and the town's bonus must go back
    // all the same; else every build and undo of that edge paid the bonus once more.
    const TTileID home = HexTile(1, 1), town = HexTile(2, 1);
    const struct {
        const char* Name;
        std::vector<TTileID> Network; // built first, from home over the town
    } cases[] = {
        {"the player's only edge", {home, town}},
        {"the first edge of a network", {home, town, HexTile(3, 1), HexTile(3, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.MakeTown(home, tn11);
        w.MakeTown(town, tn12);
        w.Build(1, w.Through(c.Network));
        const std::vector<double> before = w.Money();
        const TBuildPath edge = w.Through({home, town});
        // Several rounds, as an error that pays out on each rebuild would grow by one bonus a
        // round and show at once against the same snapshot.
        for (int cycle = 0; cycle < 3; ++cycle) {
            w.Build(1, edge, false);
            w.Build(1, edge);
            EXPECT_EQ(w.Money(), before) << "cycle " << cycle;
        }
        // Removes the whole network from its far end. The credit must be back at the 100 each
        // player starts with, which also proves that the snapshot above held no bonus that could
        // not be returned.
        w.Build(1, w.Through(c.Network), false, true);
        EXPECT_EQ(w.engine->GetPlayerCredit(1), 100.0);
    }
}

// With no charge to consult, a removal has to decide from the remaining track whether the town's
// holder changes. In the first case player 1 still has its later edge on the home town, so nothing
// moves. In the second only player 2 is left, and the 6 goes over to it.
TEST(BuildingChargeTest, WithoutChargesATownBonusMovesOnlyWhenItsHolderLeaves) {
    // A game saved before charges were kept: the bonus of a town is reckoned from the earliest track on it.
    const TTileID home = HexTile(1, 1), town = HexTile(2, 2);
    const struct {
        const char* Name;
        std::vector<std::pair<TPlayerID, std::vector<TTileID>>> Built;
        std::pair<TPlayerID, std::vector<TTileID>> Removed;
        double Change1;
        double Change2;
    } cases[] = {
        {"the first track goes, the home town keeps later track",
         {{1, {home, HexTile(2, 1), HexTile(3, 1)}}, {1, {home, HexTile(0, 1)}}},
         {1, {home, HexTile(2, 1)}},
         0.0,
         0.0},
        {"the holder leaves the town to the other player",
         {{1, {HexTile(0, 2), HexTile(1, 2)}},
          {1, {HexTile(1, 2), town}},
          {2, {HexTile(2, 4), HexTile(2, 3)}},
          {2, {HexTile(2, 3), town}}},
         {1, {HexTile(1, 2), town}},
         -6.0,
         6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.MakeTown(home, tn11);
        w.MakeTown(town, tn12);
        for (const auto& [player, tiles] : c.Built)
            w.Build(player, w.Through(tiles));
        // Strips the charges after everything is built, which leaves the track in place but puts
        // the world in the state of such an older game. It must come before the credits are read
        // and before the removal.
        for (const auto& kept : w.root.GetSideCharges(w.kSession))
            w.root.SetSideCharge(w.kSession, kept.Owner, kept.TileID, kept.Side, std::nullopt);
        const double credit1 = w.engine->GetPlayerCredit(1);
        const double credit2 = w.engine->GetPlayerCredit(2);
        w.Build(c.Removed.first, w.Through(c.Removed.second), false);
        EXPECT_EQ(w.engine->GetPlayerCredit(1), credit1 + c.Change1);
        EXPECT_EQ(w.engine->GetPlayerCredit(2), credit2 + c.Change2);
    }
}

TEST(BuildingChargeTest, RemovingAPathGivesBackWhatItsBuildCost) {
    // From the player's network at (1,2): what the removal of the path says it gave back is what the
    // build took from the allowance, and every allowance and credit is as before the build.
    const TTileID start = HexTile(1, 2), town = HexTile(2, 2);
    // The path that doubles back crosses its first edge three times. Charging a side the builder
    // already owns changes nothing, so that edge is paid for once, and its removal must give it
    // back once although the path names it repeatedly.
    const struct {
        const char* Name;
        std::vector<TTileID> Tiles;
    } cases[] = {
        {"over land", {start, HexTile(1, 3), HexTile(2, 3)}},
        {"into a new town, which earns its bonus", {start, town, HexTile(3, 2)}},
        {"doubling back", {start, HexTile(1, 3), start, HexTile(1, 3), HexTile(2, 3)}},
        {"past the other player's track", {start, HexTile(2, 1), HexTile(3, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.MakeTown(town, tn12);
        w.Build(1, w.Through({HexTile(0, 2), start}));
        w.Build(2, w.Through({HexTile(2, 0), HexTile(2, 1)}));
        const std::vector<double> before = w.Money();
        const TBuildPath path = w.Through(c.Tiles);
        // Calls the root engine directly, because the result of RemovePlayerPath, the sum it says
        // it gave back, is part of what is checked.
        w.root.BuildPlayerPath(w.kSession, 1, path);
        const double cost = before[0] - w.engine->GetPlayerBuildingAllowance(1);
        ASSERT_GT(cost, 0.0);
        EXPECT_EQ(w.root.RemovePlayerPath(w.kSession, 1, path), static_cast<int32_t>(cost));
        EXPECT_EQ(w.Money(), before);
    }
}

// Both halves of a removal, the refund and the change of track, are called for player 1 on sides
// that only player 2 owns. Neither may move money, and player 2's track must survive.
TEST_F(BuildingTest, RemovingWhereThePlayerHasNothingGivesNothingBack) {
    Build(2, Through({HexTile(0, 0), HexTile(1, 0)}));
    const std::vector<double> before = Money();
    root.RefundRemovedSegment(kSession, 1, HexTile(0, 0), tdRightOutbound);
    root.SetPlayerTrackBuilt(kSession, 1, HexTile(1, 0), tdLeftInbound, false);
    EXPECT_EQ(Money(), before);
    EXPECT_TRUE(engine->IsTileSideBuiltBy(TPlayer(2), HexTile(0, 0), tdRightOutbound));
}

// Charging is safe to repeat: a side that belongs to the builder already is not paid for again.
// Paths that cross an edge twice, or that run over existing track, depend on this.
TEST_F(BuildingTest, ChargingASideTheGroupAlreadyOwnsChangesNothing) {
    const TBuildPath path = Through({HexTile(0, 0), HexTile(1, 0)});
    Build(1, path);
    const std::vector<double> before = Money();
    root.ChargeBuiltSegment(kSession, 1, path[0].TileID, DirectionAt(path, 0));
    root.ChargeBuiltSegment(kSession, 1, path[1].TileID, DirectionAt(path, 1));
    EXPECT_EQ(Money(), before);
}

TEST_F(BuildingTest, JointVentureBuildsTogetherWhereBothPartnersReach) {
    engine->SetPlayerJointVenturePartner(1, 2, true);
    engine->SetPlayerJointVenturePartner(2, 1, true);
    const TTileID shared = HexTile(2, 2);
    Build(1, Through({HexTile(1, 2), shared}));
    Build(2, Through({HexTile(2, 3), shared}));
    // The builder is decided tile by tile. On the shared tile, where both partners have track, it
    // is the pair, while at (1,2), which only player 1 reaches, it is player 1 alone.
    EXPECT_EQ(root.GetBuilder(kSession, 1, shared), TPlayer(1, 2));
    EXPECT_EQ(root.GetBuilder(kSession, 1, HexTile(1, 2)), TPlayer(1));
    const TBuildPath onward = Through({shared, HexTile(3, 2)});
    EXPECT_EQ(root.GetSegmentOperatorAt(kSession, 1, shared, DirectionAt(onward, 0)), TPlayer(1, 2));
    const double a1 = engine->GetPlayerBuildingAllowance(1);
    const double a2 = engine->GetPlayerBuildingAllowance(2);
    Build(1, onward);
    EXPECT_TRUE(engine->IsTileSideBuiltBy(TPlayer(1, 2), shared, DirectionAt(onward, 0)));
    // Both halves continue the pair's track: 2 of the joint allowance, 2 / 0.75 of their own, half each.
    EXPECT_DOUBLE_EQ(engine->GetPlayerBuildingAllowance(2), a2 - 2.0 / 0.75 / 2.0);
    EXPECT_LT(engine->GetPlayerBuildingAllowance(1), a1);

    // Building the pair's side again, by either partner, charges nobody.
    const std::vector<double> built = Money();
    for (TPlayerID partner : {1u, 2u}) {
        Build(partner, onward);
        for (size_t i = 0; i < onward.size(); ++i)
            root.ChargeBuiltSegment(kSession, partner, onward[i].TileID, DirectionAt(onward, i));
    }
    EXPECT_EQ(Money(), built);
    EXPECT_TRUE(engine->IsTileSideBuiltBy(TPlayer(1, 2), shared, DirectionAt(onward, 0)));
}

// A pair's allowance is the partners' sum times the ratio, and spending is turned back into their
// own by dividing by it. A ratio of 0 would divide by zero, and -0.5 would make 100 into -50. So
// such a pair has an allowance of 0, and setting one must leave both partners at 50.
TEST_F(BuildingTest, JointVentureWithoutAPositiveRatioCannotSpend) {
    engine->SetPlayerJointVenturePartner(1, 2, true);
    engine->SetPlayerJointVenturePartner(2, 1, true);
    const TPlayer pair(1, 2);
    for (double ratio : {0.0, -0.5}) {
        SCOPED_TRACE(ratio);
        engine->SetRuleDouble("JointVentureBuildingRatio", ratio);
        EXPECT_EQ(engine->GetOwnerBuildingAllowance(pair), 0.0);
        for (double value : {-3.0, 0.0, 7.0})
            engine->SetOwnerBuildingAllowance(pair, value);
        EXPECT_EQ(engine->GetPlayerBuildingAllowance(1), 50.0);
        EXPECT_EQ(engine->GetPlayerBuildingAllowance(2), 50.0);
    }
}

// ---- Ferry lines in building: row 2 from port P over two water tiles to port F.

class FerryBuildingTest : public BuildingTest {
protected:
    // Uses map and engine at once without calling the base SetUp, so the fixture must have them
    // ready when it is constructed. The path gets six sides: 0 leaves the port, 1 to 4 are the two
    // sides of each water tile, and 5 enters the far port. The tests pick sides by these numbers.
    void SetUp() override {
        testing::AddFerryRow(*map, kLine);
        engine->SetRuleInteger("PlayerMaxFerries", 2);
        path = Through({HexTile(0, 2), HexTile(1, 2), HexTile(2, 2), HexTile(3, 2)});
    }

    // A pending side belongs to a line that is reserved but not yet bought. It is kept apart from
    // built track, so IsTileBuiltBy does not report it, and a test has to ask for both.
    bool Pending(size_t i) {
        return engine->IsTrackSegmentPending(TPlayer::CreateAny(1),
                                             engine->MakeSegment(path[i].TileID, DirectionAt(path, i)));
    }

    // Both keys pass the same sides of the row, so a test that wants the row taken by others must
    // take both. With only kLine owned, the return line would still be there to reserve.
    static constexpr TFerryKey kLine{7, 0};
    static constexpr TFerryKey kReturn{7, 1};
    TBuildPath path;
};

TEST_F(FerryBuildingTest, LineIsReservedWhileBuiltIntoAndBoughtAtTheFarPort) {
    engine->SetFerryReserved(1, kReturn, true); // passes the same sides; dropped when the line is bought
    const std::vector<double> before = Money();
    // Stops one side short of the far port. Entering that port is what turns the reservation into
    // a purchase, so the state in between can be checked here.
    for (size_t i = 0; i + 1 < path.size(); ++i)
        root.SetPlayerTrackBuilt(kSession, 1, path[i].TileID, DirectionAt(path, i), true);
    EXPECT_TRUE(engine->IsFerryReservedBy(1, kLine));
    EXPECT_TRUE(Pending(0));
    EXPECT_FALSE(engine->IsTileBuiltBy(TPlayer::CreateAny(1), HexTile(1, 2)));
    EXPECT_EQ(Money(), before); // nothing charged while reserved

    // This one side settles everything: the line gets its owner, the reservation of the return
    // line falls away, all the pending sides become built track, and both the price and the
    // terrain are charged.
    root.SetPlayerTrackBuilt(kSession, 1, path.back().TileID, DirectionAt(path, path.size() - 1), true);
    EXPECT_EQ(engine->GetFerryOwner(kLine), TPlayer(1));
    EXPECT_FALSE(engine->IsFerryReserved(kReturn));
    for (size_t i = 0; i < path.size(); ++i) {
        EXPECT_FALSE(Pending(i)) << i;
        EXPECT_TRUE(engine->IsTileSideBuiltBy(TPlayer(1), path[i].TileID, DirectionAt(path, i))) << i;
    }
    EXPECT_EQ(engine->GetPlayerCredit(1), before[1] - 6.0);
    // The line's price of 6 comes out of the credit, while the terrain of all six sides comes out
    // of the allowance. The expected sum is added up from the engine's own side prices, so it
    // holds whatever the ferry rules cost.
    double terrain = 0.0;
    for (size_t i = 0; i < path.size(); ++i)
        terrain += engine->GetSegmentTerrainCost(engine->MakeSegment(path[i].TileID, DirectionAt(path, i)));
    EXPECT_EQ(engine->GetPlayerBuildingAllowance(1), before[0] - terrain);

    // Giving the line back refunds its price and its building.
    root.ReleaseFerry(kSession, 1, kLine, false);
    EXPECT_FALSE(engine->IsFerryOwned(kLine));
    EXPECT_FALSE(engine->IsTileBuiltBy(TPlayer::CreateAny(1), HexTile(1, 2)));
    EXPECT_EQ(Money(), before);
}

// The line costs 6, so each partner pays 3 and goes from 100 to 97.
TEST_F(FerryBuildingTest, JointVenturePaysHalfThePriceEach) {
    engine->SetPlayerJointVenturePartner(1, 2, true);
    engine->SetPlayerJointVenturePartner(2, 1, true);
    engine->SetOwnerFerryLine(TPlayer(1, 2), kLine, true);
    EXPECT_EQ(engine->GetPlayerCredit(1), 97.0);
    EXPECT_EQ(engine->GetPlayerCredit(2), 97.0);
}

TEST_F(FerryBuildingTest, SidesOfLinesTakenByOthersAreNotStored) {
    engine->SetFerryOwner(kLine, TPlayer(2));
    engine->SetFerryOwner(kReturn, TPlayer(2));
    root.SetPlayerTrackBuilt(kSession, 1, path[0].TileID, DirectionAt(path, 0), true);
    EXPECT_FALSE(Pending(0));
    EXPECT_FALSE(engine->IsTileBuiltBy(TPlayer::CreateAny(1), path[0].TileID));
    EXPECT_EQ(engine->GetPlayerBuildingAllowance(1), 50.0);
}

// A quote must agree with what the build would do: where no side would be stored, nothing may be
// named as a cost or as owed to player 2. The same sides are then really built, to show that the
// money indeed stays put.
TEST_F(FerryBuildingTest, QuoteOfSidesThatStoreNothingNamesNothing) {
    // Player 2 has the port and joins the line there, so that a build alongside would owe it something.
    Build(2, Through({HexTile(0, 1), HexTile(0, 2)}));
    engine->SetRuleDouble("BuildingCostFerryLine", 1.0); // a whole price for each side
    // The cases share one world and run in this order, so the second adds its owners to what the
    // first left behind. That works because the first case must store nothing. The line goes to
    // player 3 so that player 2 stays only the one with track at the port.
    const struct {
        const char* Name;
        std::function<void(FerryBuildingTest&)> Setup;
        std::vector<size_t> Items;
    } cases[] = {
        {"the middle of a free line that the player has not reserved", [](FerryBuildingTest&) {}, {2, 3}},
        {"the line and its return owned by another player",
         [](FerryBuildingTest& t) {
             t.engine->SetFerryOwner(kLine, TPlayer(3));
             t.engine->SetFerryOwner(kReturn, TPlayer(3));
         },
         {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Setup(*this);
        TBuildPath items;
        for (size_t i : c.Items)
            items.push_back(path[i]);
        const std::vector<double> before = Money();
        EXPECT_EQ(root.GetPathBuildingCost(kSession, 1, &items), 0);
        EXPECT_EQ(root.GetPathInterconnectionCost(kSession, 1, &items), 0);
        EXPECT_EQ(root.GetInterconnectionCostByOwner(kSession, 1, &items, 2), 0);
        for (size_t i = 0; i < c.Items.size(); ++i)
            root.SetPlayerTrackBuilt(kSession, 1, path[c.Items[i]].TileID, DirectionAt(path, c.Items[i]),
                                     true);
        EXPECT_EQ(Money(), before);
        EXPECT_FALSE(engine->IsTileBuiltBy(TPlayer::CreateAny(1), HexTile(1, 2)));
    }
}

// Sides 1 and 2 are the two sides of the first water tile. Without the side that leaves the port
// the line is never reserved, so building them leaves neither pending track nor a reservation.
TEST_F(FerryBuildingTest, SidesOfAFreeLineThePlayerHasNotReservedAreNotStored) {
    const std::vector<double> before = Money();
    for (size_t i : {1u, 2u})
        root.SetPlayerTrackBuilt(kSession, 1, path[i].TileID, DirectionAt(path, i), true);
    for (size_t i : {1u, 2u})
        EXPECT_FALSE(Pending(i)) << i;
    EXPECT_FALSE(engine->IsTileBuiltBy(TPlayer::CreateAny(1), HexTile(1, 2)));
    EXPECT_TRUE(Items(engine->GetPlayerReservedFerryLines(1)).empty());
    EXPECT_EQ(Money(), before);
}

// As long as both lines agree on the next side, the path can be carried on without choosing
// between them. It must stop at W2, where the second line turns off or ends and the sides no
// longer say which line is meant.
TEST(FerryPathTest, PathIntoTwoFreeLinesIsContinuedUpToWhereTheyPartOrOneEnds) {
    // A second free line from P runs with the first as far as W2, and there turns off to a port below or
    // ends.
    constexpr TFerryKey kSecond{8, 0};
    const TTileID W1 = HexTile(1, 2), W2 = HexTile(2, 2);
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "ends at W2" : "turns off at W2");
        testing::TBuildingWorld w;
        testing::AddFerryRow(*w.map, TFerryKey{7, 0});
        const TBuildPath path = w.Through({HexTile(0, 2), W1, W2, HexTile(3, 2)});
        // The second line needs a tile below W2 to turn off to. A neighbour of 0 means there is
        // none, and the case would then test nothing.
        const TTileID port = w.engine->GetNeighbourTile(W2, mdBottomRight);
        ASSERT_NE(port, 0u);
        std::vector<std::pair<TTileID, TMapDirection>> sides = {
            {path[0].TileID, mdRight}, {W1, mdLeft}, {W1, mdRight}, {W2, mdLeft}};
        if (!ends) {
            sides.emplace_back(W2, mdBottomRight);
            sides.emplace_back(port, w.engine->GetNeighbourDirection(port, W2));
        }
        for (const auto& [tile, side] : sides)
            w.map->AddFerryTile(kSecond, tile, side, true);
        // Only now: a port side added would start the line.
        if (!ends) w.map->SetTerrain(port, Terrain({ttLand, ttFerryPort}));
        // Checks the setup itself: the second line holds all its sides, and its fourth, at index
        // 3, is the way into W2. Up to there it matches the first four sides of the path.
        ASSERT_EQ(CountItems(w.map->GetFerrySegments(kSecond)), int32_t(sides.size()));
        ASSERT_EQ(w.map->GetFerrySegment(kSecond, 3).ToTileSegment(), TTileSegment(W2, mdLeft));

        TBuildPath resolved = {path[0], path[1]};
        w.root.ResolveFerryCrossings(w.kSession, resolved);
        // The request names two sides, the way out of the port and into W1. Two more are common to
        // both lines, W1's right and W2's left, so the result is the first four of the six sides.
        EXPECT_EQ(resolved, TBuildPath(path.begin(), path.begin() + 4));
    }
}

TEST_F(FerryBuildingTest, PathIntoAFreeLineIsContinuedToTheFarPort) {
    const TBuildPath request = {path[0], path[1]};
    TBuildPath resolved = request;
    root.ResolveFerryCrossings(kSession, resolved);
    EXPECT_EQ(resolved, path);

    // An owned line is not free; nor is a path that enters no ferry line.
    engine->SetFerryOwner(kLine, TPlayer(2));
    engine->SetFerryOwner(kReturn, TPlayer(2));
    // ResolveFerryCrossings changes its argument in place, so the request has to be copied again
    // before the next call.
    resolved = request;
    root.ResolveFerryCrossings(kSession, resolved);
    EXPECT_EQ(resolved, request);
    TBuildPath land = Through({HexTile(0, 0), HexTile(1, 0)});
    root.ResolveFerryCrossings(kSession, land);
    EXPECT_EQ(land.size(), 2u);
}

TEST(FerryTargetTest, ChosenTargetNeverRunsIntoALineThePlayerCannotReserve) {
    // Player 1's track ends at the west port; the town beyond the far port is the best target, and the
    // way there runs over the line. Building into a line that another player owns stores nothing, so a
    // computer player sent there again and again never ends its turn.
    const struct {
        const char* Name;
        std::function<void(testing::TBuildingWorld&)> Setup;
        bool IntoLine;
    } cases[] = {
        {"free line", [](testing::TBuildingWorld&) {}, true},
        {"line owned by another player",
         [](testing::TBuildingWorld& w) {
             w.engine->SetFerryOwner(TFerryKey{7, 0}, TPlayer(2));
             w.engine->SetFerryOwner(TFerryKey{7, 1}, TPlayer(2));
         },
         false},
        {"line reserved by another player",
         [](testing::TBuildingWorld& w) {
             w.engine->SetFerryReserved(2, TFerryKey{7, 0}, true);
             w.engine->SetFerryReserved(3, TFerryKey{7, 1}, true);
         },
         false},
        {"no ferry allowed",
         [](testing::TBuildingWorld& w) { w.engine->SetRuleInteger("PlayerMaxFerries", 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        testing::AddFerryRow(*w.map, TFerryKey{7, 0});
        w.engine->SetRuleInteger("PlayerMaxFerries", 2);
        w.MakeTown(HexTile(4, 2), tn11);
        w.Build(1, w.Through({HexTile(0, 1), HexTile(0, 2)}));
        w.engine->SetPlayerBuildingAllowance(1, 1.0);
        // Runs after the defaults and the player's build, so that a case can take back the ferry
        // limit set above or hand the line to someone else.
        c.Setup(w);
        const TBuildPath path = Items(w.root.FindBuildPathTiles(w.kSession, 1));
        // A single side on ferry-line terrain is enough to count as running into the line,
        // wherever on the path it lies.
        bool intoLine = false;
        for (const TTileSegment& side : path)
            intoLine = intoLine || w.map->GetSideTerrain(side.TileID, side.Direction).Contains(ttFerryLine);
        EXPECT_EQ(intoLine, c.IntoLine);
        if (path.empty()) continue;
        // Whatever is chosen, building it stores track, built or pending on a reserved line.
        const auto stored = [&w] {
            const TPlayer owner = TPlayer::CreateAny(1);
            return Items(w.engine->GetOwnerTrackSegments(owner)).size() +
                   Items(w.engine->GetPendingTrackSegments(owner)).size();
        };
        const size_t before = stored();
        // An empty path was skipped above, since choosing no target is a valid answer. A path that
        // is chosen must add at least one side, and counting pending sides too is what lets a
        // build that only reserves the free line pass.
        w.Build(1, path);
        EXPECT_GT(stored(), before);
    }
}

// ---- Paths and their prices

TEST_F(BuildingTest, PathCostsRoundHalfToEvenAndReportImpossibleBuildsAsInfinity) {
    const TBuildPath path = Through({HexTile(0, 0), HexTile(1, 0)});
    const TBuildPath empty;
    const struct {
        const char* Name;
        double Land;
        const TBuildPath* Path;
        int32_t Cost;
    } cases[] = {
        {"no path", 1.0, nullptr, 1000},
        {"empty path", 1.0, &empty, 0},
        {"two halves", 1.0, &path, 2},
        {"2.5 to 2", 1.25, &path, 2},
        {"3.5 to 4", 1.75, &path, 4},
        {"minus infinity", -std::numeric_limits<double>::infinity(), &path, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        engine->SetRuleDouble("BuildingCostLand", c.Land);
        EXPECT_EQ(root.GetPathBuildingCost(kSession, 1, c.Path), c.Cost);
        // The path is never built here, so no side has a kept charge and the refund is reckoned
        // from the same prices as the cost.
        EXPECT_EQ(root.GetRemovalRefund(kSession, c.Path), c.Cost);
    }
    map->SetSideTerrain(HexTile(1, 0), mdLeft, Terrain({ttLand, ttExtraterritorial})); // no way in
    EXPECT_EQ(root.GetPathBuildingCost(kSession, 1, &path), 1000);
    EXPECT_EQ(root.GetRemovalRefund(kSession, &path), 1000);
    EXPECT_EQ(root.GetPathBuildingCost(99, 1, &path), 0); // no session
}

TEST_F(BuildingTest, InterconnectionOfAPath) {
    Build(2, Through({HexTile(2, 1), HexTile(2, 0)}));
    const TBuildPath own = Through({HexTile(0, 0), HexTile(1, 0)});
    Build(1, own);
    EXPECT_EQ(root.GetPathInterconnectionCost(kSession, 1, &own), 0); // the builder's own track
    EXPECT_EQ(root.GetPathInterconnectionCost(kSession, 1, nullptr), 1000);

    // Into player 2's tile from player 1's network: the junction, twice the rule.
    const TBuildPath onward = Through({HexTile(1, 0), HexTile(2, 0)});
    EXPECT_EQ(root.GetPathInterconnectionCost(kSession, 1, &onward), 2);
    EXPECT_EQ(root.GetInterconnectionCostByOwner(kSession, 1, &onward, 2), 2);
    EXPECT_EQ(root.GetInterconnectionCostByOwner(kSession, 1, &onward, 3), 0);
    // The whole junction price of 2 sits on the side that enters (2,0). The side that leaves (1,0)
    // is on the player's own tile and adds nothing.
    EXPECT_EQ(root.GetSegmentInterconnectionCosts(kSession, 1, HexTile(2, 0), DirectionAt(onward, 1)), 2);
    EXPECT_EQ(root.GetSegmentInterconnectionCost(kSession, 1, HexTile(2, 0), DirectionAt(onward, 1), 2), 2);

    // A build that starts on player 2's tile, where player 3 has no track: priced from the inbound
    // side of its first tile, as if it came in there.
    const TBuildPath leap = Through({HexTile(2, 0), HexTile(3, 0)});
    EXPECT_EQ(root.GetPathInterconnectionCost(kSession, 3, &leap), 2);
}

// Two things are required: the path starts where the player may build, and each of its sides can
// be built. The second path fails the first condition, while the third starts on the network but
// may not enter (1,1). An empty path passes and a missing one does not.
TEST_F(BuildingTest, BuildPathMustStartWhereTheBuilderMayStart) {
    Build(1, Through({HexTile(0, 0), HexTile(1, 0)}));
    const TBuildPath fromNetwork = Through({HexTile(1, 0), HexTile(2, 0)});
    const TBuildPath elsewhere = Through({HexTile(3, 3), HexTile(4, 3)});
    const TBuildPath unbuildable = Through({HexTile(1, 0), HexTile(1, 1)});
    map->SetSideTerrain(HexTile(1, 1), mdTopLeft, Terrain({ttLand, ttExtraterritorial}));
    EXPECT_FALSE(root.IsBuildPathPossible(kSession, 1, nullptr));
    const TBuildPath empty;
    EXPECT_TRUE(root.IsBuildPathPossible(kSession, 1, &empty));
    EXPECT_TRUE(root.IsBuildPathPossible(kSession, 1, &fromNetwork));
    EXPECT_FALSE(root.IsBuildPathPossible(kSession, 1, &elsewhere));
    EXPECT_FALSE(root.IsBuildPathPossible(kSession, 1, &unbuildable));
}

TEST_F(BuildingTest, TargetsAndPathsFollowTheAllowance) {
    Build(1, Through({HexTile(0, 0), HexTile(1, 0)}));
    // An edge over land costs 2, one for each side, so this allowance reaches exactly one tile
    // beyond the network. The two tiles the player already has are listed as well.
    engine->SetPlayerBuildingAllowance(1, 2.0);
    const std::vector<TTileID> targets = Items(root.GetBuildTargets(kSession, 1));
    EXPECT_EQ(targets, (std::vector<TTileID>{HexTile(0, 0), HexTile(1, 0), HexTile(2, 0), HexTile(0, 1),
                                             HexTile(1, 1)}));
    // Reckoned from the tile named, although player 1 has no track there. The same allowance
    // reaches its two neighbours, and the starting tile itself is not in the list.
    EXPECT_EQ(Items(root.GetBuildTargetsFrom(kSession, 1, HexTile(4, 4))),
              (std::vector<TTileID>{HexTile(4, 3), HexTile(3, 4)}));
    // Between two tiles two apart: the cheapest buildable path, not the sides of neighbours.
    EXPECT_EQ(Items(root.GetSidesBetween(kSession, HexTile(0, 4), HexTile(2, 4))),
              Through({HexTile(0, 4), HexTile(1, 4), HexTile(2, 4)}));
    // With 0 as the start the search begins from the player's own network and picks (1,0), the
    // nearer end. The four sides cost 4 while the allowance is 2, so this search is not limited by
    // what the player can pay.
    EXPECT_EQ(Items(root.FindBuildPath(kSession, TPlayer(1), 0, HexTile(3, 0))),
              Through({HexTile(1, 0), HexTile(2, 0), HexTile(3, 0)}));
}

// The list for the number of players seated replaces the general one and is not added to it. An
// allowance of 3 pays for one edge at 2 but not for two at 4, so the neighbour of the home town is
// a target. The general town and its neighbour must both be missing.
TEST_F(BuildingTest, TargetsOfAPlayerWithoutTrackStartAtTheHomeTownsOfThePlayerCount) {
    const TTileID forThree = HexTile(4, 4), general = HexTile(0, 4);
    MakeTown(forThree, tn11);
    MakeTown(general, tn12);
    engine->SetRuleString("HomeTowns", "12");
    engine->SetRuleString("HomeTowns3", "11"); // three players are seated
    engine->SetPlayerBuildingAllowance(1, 3.0);
    const auto targets = [&] {
        const std::vector<TTileID> tiles = Items(root.GetBuildTargets(kSession, 1));
        return std::set<TTileID>(tiles.begin(), tiles.end());
    };
    const std::set<TTileID> fromHome = targets();
    EXPECT_TRUE(fromHome.contains(forThree));
    EXPECT_TRUE(fromHome.contains(HexTile(3, 4)));
    EXPECT_FALSE(fromHome.contains(general));
    EXPECT_FALSE(fromHome.contains(HexTile(1, 4)));

    // With track of its own the player builds on from there only.
    Build(1, Through({HexTile(0, 0), HexTile(1, 0)}));
    const std::set<TTileID> fromTrack = targets();
    EXPECT_TRUE(fromTrack.contains(HexTile(0, 0)));
    EXPECT_FALSE(fromTrack.contains(forThree));
    EXPECT_FALSE(fromTrack.contains(HexTile(3, 4)));
}

// The terrain cost is held against the allowance and the interconnection against the credit, each
// on its own. A cost of 2 fails at an Infinity of 2 and at an allowance of 1.5, and an
// interconnection of 2 fails at a credit of 1.5. A credit of -5 does no harm while nothing is
// owed.
TEST(BuildAdmissionTest, TheFirstCheckAPathFailsIsNamedWithThePrices) {
    using TE = TTolvaneEngine;
    const struct {
        const char* Name;
        std::vector<TTileID> Tiles; // one tile: a single side
        std::function<void(testing::TBuildingWorld&)> Setup;
        TE::TBuildRefusal Refusal;
        int32_t Cost, Interconnection;
    } cases[] = {
        {"one side", {HexTile(1, 0)}, [](testing::TBuildingWorld&) {}, TE::brTooShort, 0, 0},
        {"away from the network",
         {HexTile(3, 3), HexTile(4, 3)},
         [](testing::TBuildingWorld&) {},
         TE::brNotPossible,
         0,
         0},
        {"a price the rule Infinity calls impossible",
         {HexTile(1, 0), HexTile(2, 0)},
         [](testing::TBuildingWorld& w) { w.engine->SetRuleInteger("Infinity", 2); },
         TE::brNotAllowed,
         2,
         0},
        {"beyond the allowance",
         {HexTile(1, 0), HexTile(2, 0)},
         [](testing::TBuildingWorld& w) { w.engine->SetPlayerBuildingAllowance(1, 1.5); },
         TE::brOverAllowance,
         2,
         0},
        {"beyond the credit",
         {HexTile(1, 0), HexTile(2, 0)},
         [](testing::TBuildingWorld& w) {
             // Player 2's track on (2,0) is what makes the step owe an interconnection. Without it
             // the low credit would not matter.
             w.Build(2, w.Through({HexTile(2, 1), HexTile(2, 0)}));
             w.engine->SetPlayerCredit(1, 1.5);
         },
         TE::brOverCredit,
         2,
         2},
        {"a debt, nothing owed to others",
         {HexTile(1, 0), HexTile(2, 0)},
         [](testing::TBuildingWorld& w) { w.engine->SetPlayerCredit(1, -5.0); },
         TE::brNone,
         2,
         0},
        {"admitted", {HexTile(1, 0), HexTile(2, 0)}, [](testing::TBuildingWorld&) {}, TE::brNone, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TBuildingWorld w;
        w.Build(1, w.Through({HexTile(0, 0), HexTile(1, 0)}));
        c.Setup(w);
        // A lone side crosses no edge, so it is put together by hand instead of from a list of
        // tiles.
        const TBuildPath path =
            c.Tiles.size() == 1 ? TBuildPath{TTileSegment(c.Tiles[0], mdRight)} : w.Through(c.Tiles);
        const TE::TBuildAdmission admission = w.root.AdmitBuildPath(w.kSession, 1, path);
        EXPECT_EQ(admission.Refusal, c.Refusal);
        EXPECT_EQ(admission.Cost, c.Cost);
        EXPECT_EQ(admission.Interconnection, c.Interconnection);
        // These refusals come before the path is priced, as their zero costs show, so the builder
        // and its means are not compared for them.
        if (c.Refusal == TE::brTooShort || c.Refusal == TE::brNotPossible) continue;
        EXPECT_EQ(admission.Builder, TPlayer(1));
        EXPECT_EQ(admission.Allowance, w.root.GetOwnerBuildingAllowance(w.kSession, TPlayer(1)));
        EXPECT_EQ(admission.Credit, w.root.GetOwnerCredit(w.kSession, TPlayer(1)));
    }
    testing::TBuildingWorld w;
    EXPECT_EQ(w.root.AdmitBuildPath(99, 1, w.Through({HexTile(0, 0), HexTile(1, 0)})).Refusal,
              TE::brNotPossible); // no session
}

// The town lies three edges from the network, six sides, which neither 2 nor 5 pays for, though
// the weight of 0.25 brings it within the search. Both allowances do pay for one edge at 2, so a
// nearer target is found. With 1 even that is too much, and the path is empty.
TEST(BuildingChargeTest, TheChosenTargetIsOneTheBuildCanPay) {
    // A light building weight lets the candidate search reach four times as far as the allowance pays
    // for; the town out there must not be chosen, or every build without a target is refused.
    const struct {
        double Allowance;
        bool Found;
    } cases[] = {{2.0, true}, {5.0, true}, {1.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Allowance);
        testing::TBuildingWorld w;
        w.MakeTown(HexTile(4, 0), tn11);
        w.Build(1, w.Through({HexTile(0, 0), HexTile(1, 0)}));
        w.engine->SetPlayerOptionDouble(1, "VirtualBuildingCostWeightBuilding", 0.25);
        w.engine->SetPlayerBuildingAllowance(1, c.Allowance);
        const TBuildPath path = Items(w.root.FindBuildPathTiles(w.kSession, 1));
        EXPECT_EQ(!path.empty(), c.Found);
        if (path.empty()) continue;
        EXPECT_NE(path.back().TileID, HexTile(4, 0));
        EXPECT_TRUE(w.root.IsBuildPathPossible(w.kSession, 1, &path));
        EXPECT_LE(w.root.GetPathBuildingCost(w.kSession, 1, &path), c.Allowance);
        // The choice must agree with the check made when the build is ordered, or a computer
        // player's own target would be refused.
        EXPECT_EQ(w.root.AdmitBuildPath(w.kSession, 1, path).Refusal, TTolvaneEngine::brNone);
    }
}

// Calls that change something must do nothing for an unknown session, and queries answer with an
// empty, false or zero value. The path to resolve must come back unchanged.
TEST_F(BuildingTest, MissingSessionGivesNeutralAnswers) {
    constexpr TSessionID missing = 99;
    const TBuildPath path = Through({HexTile(0, 0), HexTile(1, 0)});
    root.SetPlayerTrackBuilt(missing, 1, HexTile(0, 0), tdRightOutbound, true);
    root.ChargeBuiltSegment(missing, 1, HexTile(0, 0), tdRightOutbound);
    root.RefundRemovedSegment(missing, 1, HexTile(0, 0), tdRightOutbound);
    TBuildPath resolved = path;
    root.ResolveFerryCrossings(missing, resolved);
    EXPECT_EQ(resolved, path);
    EXPECT_EQ(root.GetBuilder(missing, 1, HexTile(0, 0)), TPlayer());
    EXPECT_FALSE(root.ClaimFerryLine(missing, 1, HexTile(0, 0), tdRightOutbound));
    EXPECT_FALSE(root.IsBuildPathPossible(missing, 1, &path));
    // The session is looked up before the path is judged: a missing path gives 1000 in a session
    // that exists, but 0 here.
    EXPECT_EQ(root.GetRemovalRefund(missing, nullptr), 0);
    EXPECT_TRUE(Items(root.GetBuildTargets(missing, 1)).empty());
    EXPECT_TRUE(Items(root.FindBuildPathTiles(missing, 1)).empty());
    EXPECT_FALSE(root.IsLeapfrogTarget(missing, 1, HexTile(0, 0)));
}

} // namespace
} // namespace tolvane
