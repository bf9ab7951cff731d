/*
 * Checks what a single half-track costs, what changes when it is built or removed, and how ferry
 * lines are reserved. The ferry tests start from a patch where player 1 can just pay for one line,
 * and turn raised errors into text so that limits, their order and silent refusals can be
 * compared. The track tests go through SetTrackSegmentBuilt and watch its side effects: prebuilt
 * track giving way and coming back, and network numbers being taken over or dealt out afresh,
 * which a counting subclass of the engine makes visible.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;

// The cost of a side that cannot be crossed: the engine reports infinity there and raises no
// error.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counts the fresh numberings of rail networks the track setter asks for.
class TCountingEngine : public TGameEngine {
public:
    using TGameEngine::TGameEngine;
    // Counts and then still renumbers, so the networks keep real numbers for the steps that
    // follow.
    void RenumberRailNetworks(const TPlayer& owner) override {
        ++Renumbered;
        TGameEngine::RenumberRailNetworks(owner);
    }
    int Renumbered = 0;
};

using TPlay = testing::TPlaySessionOf<TCountingEngine>;

// ---- Terrain cost of a segment

TEST(EngineTerrainCostTest, ExtraterritorialSidesAreCrossedOnlyByFerriesAndIntoDestinations) {
    TPlay play;
    // The costs are different powers of two, so a sum tells which parts went into it: 6 is 2 + 4
    // for a ferry line, 14 adds 8 for the port, and 18 is 2 + 16 for the special destination.
    for (const auto& [rule, cost] :
         {std::pair{"BuildingCostLand", 1.0}, std::pair{"BuildingCostExtraterritorial", 2.0},
          std::pair{"BuildingCostFerryLine", 4.0}, std::pair{"BuildingCostFerryPort", 8.0},
          std::pair{"BuildingCostSpecialDestination", 16.0}})
        play.session.SetRuleDouble(rule, cost);
    play.session.SetRuleBoolean("EnableSpecialTransports", true);
    // In and Out differ for ports and special destinations: their side can be crossed into the
    // tile but not out of it. A port needs the ferry line on the same side, or it is closed both
    // ways.
    const struct {
        const char* Name;
        TTerrainTypes Side;
        double In;
        double Out;
    } cases[] = {
        {"land", Terrain({ttLand}), 1.0, 1.0},
        {"extraterritorial", Terrain({ttLand, ttExtraterritorial}), kInf, kInf},
        {"ferry line", Terrain({ttExtraterritorial, ttFerryLine}), 6.0, 6.0},
        {"ferry port", Terrain({ttExtraterritorial, ttFerryLine, ttFerryPort}), 14.0, kInf},
        {"special destination", Terrain({ttExtraterritorial, ttSpecialDestination}), 18.0, kInf},
        {"port without line", Terrain({ttExtraterritorial, ttFerryPort}), kInf, kInf},
    };
    const TTileID tile = HexTile(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        play.map.SetSideTerrain(tile, mdRight, c.Side);
        // Exact comparison works here, as sums of small powers of two are not rounded and infinity
        // equals itself.
        EXPECT_EQ(play.session.GetSegmentTerrainCost(TTrackSegment(tile, tdRightInbound, tlGround)), c.In);
        EXPECT_EQ(play.session.GetSegmentTerrainCost(TTrackSegment(tile, tdRightOutbound, tlGround)), c.Out);
    }
    // A segment without a direction crosses no side, so it is free although the right side still
    // has the closed terrain of the last case.
    EXPECT_EQ(play.session.GetSegmentTerrainCost(TTrackSegment(tile, tdNone, tlNone)), 0.0);
    EXPECT_EQ(play.session.GetSegmentTerrainCost(TTrackSegment(99, tdNone, tlNone)), kInf); // not on the map
    play.session.SetMap(nullptr);
    // The segment that was free a moment ago: without a map it reads as impassable and not as
    // costing nothing.
    EXPECT_EQ(play.session.GetSegmentTerrainCost(TTrackSegment(tile, tdNone, tlNone)), kInf);
}

// ---- Ferry reservation: row 2 from the port P over two water tiles to the port F, and the line back.

struct TFerryPatch : TPlay {
    // Credit equals the ferry price, so one line is just affordable and 9.5 is already too little.
    // PlayerMaxFerries is left unset, which counts as 0, so a test that wants a reservation to
    // succeed has to set it first.
    TFerryPatch() {
        AddPlayers({1, 2});
        testing::AddFerryRow(map, kLine);
        map.SetTileName(P, "Westport");
        map.SetTileName(F, "Eastport");
        session.SetRuleDouble("PurchaseFerry", 10.0);
        session.SetPlayerCredit(1, 10.0);
    }

    // The message the reservation raises; empty when it raises none.
    std::string Reserve(TPlayerID playerID, const TFerryKey& line) {
        // An empty result says only that nothing was raised, not that the line was reserved: lines
        // of others are refused silently. Callers therefore check the reservation separately.
        try {
            session.SetFerryReserved(playerID, line, true);
        } catch (const Error& error) {
            return error.what();
        }
        return {};
    }

    // A second line from P, down the first column to the port (0,4): it touches P only.
    void AddWestLine() {
        map.SetTerrain(HexTile(0, 4), Terrain({ttLand, ttFerryPort}));
        map.SetTerrain(HexTile(0, 3), Terrain({ttWater}));
        // Each port gives the one side the line uses, the water tile (0,3) both of its sides; the
        // line is completed after all four are in.
        map.AddFerryTile(kWestLine, P, mdBottomRight, true);
        map.AddFerryTile(kWestLine, HexTile(0, 3), mdTopLeft, true);
        map.AddFerryTile(kWestLine, HexTile(0, 3), mdBottomRight, true);
        map.AddFerryTile(kWestLine, HexTile(0, 4), mdTopLeft, true);
        map.CompleteFerry(kWestLine, true);
    }

    const TTileID P = HexTile(0, 2);
    const TTileID W1 = HexTile(1, 2);
    const TTileID W2 = HexTile(2, 2);
    const TTileID F = HexTile(3, 2);
    static constexpr TFerryKey kLine{7, 0};
    static constexpr TFerryKey kReturn{7, 1}; // from F back to P
    static constexpr TFerryKey kWestLine{8, 0};
};

TEST(EngineFerryTest, ReservesAFreeLineWithoutChargingAndCancels) {
    TFerryPatch patch;
    patch.session.SetRuleInteger("PlayerMaxFerries", 1);
    // For the return line Eastport is the first port; the port messages in the limit test depend
    // on this.
    ASSERT_EQ(patch.map.GetFerryFirstSegment(TFerryPatch::kReturn).TileID, patch.F);
    EXPECT_EQ(patch.Reserve(1, TFerryPatch::kLine), "");
    EXPECT_TRUE(patch.session.IsFerryReservedBy(1, TFerryPatch::kLine));
    // Reserving compares the credit with the price but takes nothing: 10 before and 10 after.
    EXPECT_EQ(patch.session.GetPlayerCredit(1), 10.0);
    patch.session.SetFerryReserved(1, TFerryPatch::kLine, false);
    EXPECT_FALSE(patch.session.IsFerryReserved(TFerryPatch::kLine));
}

// The cases ask for the return line, so its ports are checked in the order F, then P. Limits that
// a case does not aim at are kept wide or unset, so that they cannot answer first.
TEST(EngineFerryTest, LimitsRaiseTheirMessagesBeforeAnythingChanges) {
    const struct {
        const char* Name;
        std::function<void(TFerryPatch&)> Arrange;
        std::string Message;
    } cases[] = {
        {"rule missing: no line at all", [](TFerryPatch&) {}, "Maximum number of ferries (0) reached."},
        {"owns the maximum",
         [](TFerryPatch& p) {
             p.session.SetRuleInteger("PlayerMaxFerries", 1);
             // A line held in a joint venture counts towards player 1's maximum like one held
             // alone.
             p.session.SetFerryOwner(TFerryKey{9, 0}, TPlayer(1, 2));
         },
         "Maximum number of ferries (1) reached."},
        {"too little credit",
         [](TFerryPatch& p) {
             p.session.SetRuleInteger("PlayerMaxFerries", 1);
             p.session.SetPlayerCredit(1, 9.5);
         },
         "Insufficient credit."},
        {"port limit, first port first",
         [](TFerryPatch& p) {
             p.session.SetRuleInteger("PlayerMaxFerries", 3);
             p.session.SetRuleInteger("PlayerMaxFerriesAtSamePort", 1);
             // This line touches both ports of the return line, since a line counts at its far end
             // as well as where it departs. Both ports are at the limit, and the message names the
             // one the return line starts from.
             p.session.SetFerryOwner(TFerryPatch::kLine, TPlayer(1));
         },
         "Cannot build more than 1 ferry lines departing at the same port Eastport."},
        {"port limit at the far end",
         [](TFerryPatch& p) {
             p.session.SetRuleInteger("PlayerMaxFerries", 3);
             p.session.SetRuleInteger("PlayerMaxFerriesAtSamePort", 1);
             p.AddWestLine();
             // The west line leaves F free, so the first port passes and the second one raises the
             // message.
             p.session.SetFerryOwner(TFerryPatch::kWestLine, TPlayer(1));
         },
         "Cannot build more than 1 ferry lines departing at the same port Westport."},
        {"owns the line itself and the maximum",
         [](TFerryPatch& p) {
             p.session.SetRuleInteger("PlayerMaxFerries", 1);
             // Owning the line does not skip the limits: the number of lines is checked before the
             // silent answer that owned lines get.
             p.session.SetFerryOwner(TFerryPatch::kReturn, TPlayer(1));
         },
         "Maximum number of ferries (1) reached."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFerryPatch patch;
        c.Arrange(patch);
        EXPECT_EQ(patch.Reserve(1, TFerryPatch::kReturn), c.Message);
        EXPECT_FALSE(patch.session.IsFerryReserved(TFerryPatch::kReturn));
    }
}

TEST(EngineFerryTest, LinesOfOthersAreLeftAloneWithoutAnError) {
    TFerryPatch patch;
    // High enough that the number limit cannot answer first, so the empty messages below come from
    // the owner and reservation tests.
    patch.session.SetRuleInteger("PlayerMaxFerries", 5);
    patch.session.SetFerryOwner(TFerryPatch::kLine, TPlayer(2));
    EXPECT_EQ(patch.Reserve(1, TFerryPatch::kLine), "");
    EXPECT_EQ(patch.session.GetFerryOwner(TFerryPatch::kLine), TPlayer(2));
    // The fixture gives credit to player 1 only, and player 2 needs the full price to reserve.
    patch.session.SetPlayerCredit(2, 10.0);
    EXPECT_EQ(patch.Reserve(2, TFerryPatch::kReturn), "");
    EXPECT_EQ(patch.Reserve(1, TFerryPatch::kReturn), ""); // reserved by player 2
    EXPECT_TRUE(patch.session.IsFerryReservedBy(2, TFerryPatch::kReturn));
    // A line of one's own joint venture passes the owner test; reserving then keeps the owner.
    patch.session.SetFerryOwner(TFerryPatch::kLine, TPlayer(1, 2));
    EXPECT_EQ(patch.Reserve(1, TFerryPatch::kLine), "");
    EXPECT_EQ(patch.session.GetFerryOwner(TFerryPatch::kLine), TPlayer(1, 2));
    EXPECT_FALSE(patch.session.IsFerryReserved(TFerryPatch::kLine));
}

// A port limit of 0 or less is no limit, unlike the limit on the number of lines.
TEST(EngineFerryTest, PortLimitAppliesOnlyAboveZero) {
    // Player 1 already has one line at both ports. A limit of 1 would refuse the return line; -1
    // and 0 switch the check off, and 2 leaves room for one more.
    for (int32_t portMax : {-1, 0, 2}) {
        SCOPED_TRACE(portMax);
        TFerryPatch patch;
        patch.session.SetRuleInteger("PlayerMaxFerries", 3);
        patch.session.SetRuleInteger("PlayerMaxFerriesAtSamePort", portMax);
        patch.session.SetFerryOwner(TFerryPatch::kLine, TPlayer(1));
        EXPECT_EQ(patch.Reserve(1, TFerryPatch::kReturn), "");
        EXPECT_TRUE(patch.session.IsFerryReservedBy(1, TFerryPatch::kReturn));
    }
}

// ---- Built track

TEST(EngineBuiltTrackTest, RemovingTheLastOwnersTrackRestoresPrebuiltTrack) {
    TPlay play;
    play.AddPlayers({1, 2});
    const TTileID tile = HexTile(1, 1);
    play.map.SetSideTerrain(tile, mdRight, Terrain({ttLand, ttPrebuiltTrack}));
    play.session.SetRuleBoolean("EnablePrebuiltTracks", true);
    // The owner value under which prebuilt track is looked up, through the same query as a
    // player's track.
    const TPlayer nobody = TPlayer::Clear().AsExclusive();
    const TTrackSegment segment = play.session.MakeSegment(tile, tdRightOutbound);
    ASSERT_TRUE(play.session.IsTrackSegmentBuilt(nobody, segment));
    // While a player has track on this side, the prebuilt track does not count as built. With two
    // owners the test can tell the last removal, which brings it back, from the first, which must
    // not.
    play.session.SetTrackSegmentBuilt(TPlayer(1), segment, true);
    play.session.SetTrackSegmentBuilt(TPlayer(2), segment, true);
    EXPECT_FALSE(play.session.IsTrackSegmentBuilt(nobody, segment));
    play.session.SetTrackSegmentBuilt(TPlayer(1), segment, false);
    EXPECT_FALSE(play.session.IsTrackSegmentBuilt(nobody, segment)); // player 2 still has it
    play.session.SetTrackSegmentBuilt(TPlayer(2), segment, false);
    EXPECT_TRUE(play.session.IsTrackSegmentBuilt(nobody, segment));
    // With the rule off the prebuilt track is gone, and removing a player's track brings none back.
    play.session.SetRuleBoolean("EnablePrebuiltTracks", false);
    EXPECT_FALSE(play.session.IsTrackSegmentBuilt(nobody, segment));
    play.session.SetTrackSegmentBuilt(TPlayer(1), segment, true);
    play.session.SetTrackSegmentBuilt(TPlayer(1), segment, false);
    EXPECT_FALSE(play.session.IsTrackSegmentBuilt(nobody, segment));
}

TEST(EngineBuiltTrackTest, OperatingCostClassFollowsTheSide) {
    TFerryPatch patch;
    // On land the level decides the class: the first two cases share tile and direction and differ
    // in level only. At a port the direction decides: outbound loads and inbound unloads.
    const struct {
        const char* Name;
        TTrackSegment Segment;
        TOperatingCostType Type;
    } cases[] = {
        {"land", TTrackSegment(HexTile(1, 1), tdRightOutbound, tlGround), ocRegular},
        {"uphill", TTrackSegment(HexTile(1, 1), tdRightOutbound, tlGroundToRaised), ocUphill},
        {"at sea", TTrackSegment(patch.W1, tdRightOutbound, tlGround), ocFerryLine},
        {"loading at the port", TTrackSegment(patch.P, tdRightOutbound, tlGround), ocLoadFerry},
        {"unloading at the port", TTrackSegment(patch.F, tdLeftInbound, tlGround), ocUnloadFerry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one patch, so the uphill segment is set where the level one was already
        // built.
        patch.session.SetTrackSegmentBuilt(TPlayer(1), c.Segment, true);
        EXPECT_EQ(patch.session.GetSegmentOperatingCostType(TPlayer(1), c.Segment), c.Type);
    }
}

TEST(EngineBuiltTrackTest, NewTrackTakesTheNumberOfTheOneNetworkItJoins) {
    TPlay play;
    play.AddPlayers({1});
    const std::vector<TTrackSegment> row = testing::RowRoute(1, 0, 3);
    for (size_t i = 0; i < 3; ++i)
        play.session.SetTrackSegmentBuilt(TPlayer(1), row[i], true);
    // The number is written after building, because the setter deals out numbers of its own.
    for (size_t i = 0; i < 3; ++i)
        play.session.SetTrackRailNetworkID(TPlayer(1), row[i].TileID, row[i].Direction, 7);
    // Read only now, as the builds above raise the counter too: the first of them had no network
    // to join.
    const int before = play.session.Renumbered;
    // This segment meets only track numbered 7, so it takes that number and the other networks are
    // left as they are.
    play.session.SetTrackSegmentBuilt(TPlayer(1), row[3], true);
    EXPECT_EQ(play.session.GetTrackRailNetworkID(TPlayer(1), row[3].TileID, row[3].Direction), 7u);
    EXPECT_EQ(play.session.Renumbered, before);

    // Joining a network of another number, joining none, and removing all number afresh.
    play.session.SetTrackRailNetworkID(TPlayer(1), row[0].TileID, row[0].Direction, 9);
    // With row[0] at 9 and row[2] still at 7, row[1] meets two numbers and neither can simply be
    // taken over; setting it counts as joining although it is already built. The segment on (4,4)
    // has no neighbour to take a number from. Removal can split a network, so it renumbers even
    // for the last segment of the row.
    const struct {
        const char* Name;
        TTrackSegment Segment;
        bool Value;
    } renumbering[] = {
        {"joins two numbers", row[1], true},
        {"joins nothing", TTrackSegment(HexTile(4, 4), tdLeftOutbound, tlGround), true},
        {"removal", row[3], false},
    };
    for (const auto& c : renumbering) {
        SCOPED_TRACE(c.Name);
        // Taken anew for each case, so each has to add exactly one numbering, whatever the cases
        // before it did.
        const int count = play.session.Renumbered;
        play.session.SetTrackSegmentBuilt(TPlayer(1), c.Segment, c.Value);
        EXPECT_EQ(play.session.Renumbered, count + 1);
    }
}

} // namespace
} // namespace tolvane
