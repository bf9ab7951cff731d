/*
 * Checks how the engine handles ferry lines for players: buying and giving back, the sides a
 * player's reservations cover, and what the end of a turn releases. The tests share a patch with
 * two lines that leave the same port and part on the first water tile, so reservations can overlap
 * in part. Ownership, credit, operating cost marks and reservations are all kept in the session,
 * and each test reads them back after its calls.
 */
#include "engine/GameEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::Items;
using testing::Terrain;

// Row 2 as the ferry line P -> F (and back), and a second line from P that turns off after the first
// water tile to the port (1,3).
struct TTwoLinePatch : testing::TPlaySessionOf<TGameEngine> {
    // The second line is entered from its far port back to P, yet it is read with the side at P
    // first. It is not completed here, the step that gives the first line its line back. A price
    // of 6 against a credit of 20 makes a second charge or refund easy to see, and the limit of 3
    // leaves room for both lines.
    TTwoLinePatch() {
        AddPlayers({1, 2});
        testing::AddFerryRow(map, kLine);
        map.SetTerrain(kBranchPort, Terrain({ttLand, ttFerryPort}));
        map.AddFerryTile(kBranch, kBranchPort, mdTopLeft, true);
        map.AddFerryTile(kBranch, W1, mdBottomRight, true);
        map.AddFerryTile(kBranch, W1, mdLeft, true);
        map.AddFerryTile(kBranch, P, mdRight, true);
        session.SetRuleDouble("PurchaseFerry", 6.0);
        session.SetRuleInteger("PlayerMaxFerries", 3);
        session.SetPlayerCredit(1, 20.0);
        session.SetPlayerCredit(2, 20.0);
    }

    const TTileID P = HexTile(0, 2);
    const TTileID W1 = HexTile(1, 2);
    const TTileID kBranchPort = HexTile(1, 3);
    static constexpr TFerryKey kLine{7, 0};
    static constexpr TFerryKey kBranch{8, 0};
};

// Buying takes the credit from 20 to 14 and giving back restores 20. Repeating either state moves
// nothing, so the price follows the change of ownership and not the call.
TEST(EngineFerryLineTest, BuyingAndGivingBackMovesThePriceOnceAndKeepsTheMarks) {
    TTwoLinePatch patch;
    TGameEngine& s = patch.session;
    const std::vector<TTrackSegment> line = Items(patch.map.GetFerrySegments(TTwoLinePatch::kLine));
    for (const TTrackSegment& segment : line)
        for (const TTrackSegment& half : {segment, segment.Reverse()}) {
            // Both directions of every side start as regular track, so the ferry classes found
            // later must come from the purchase.
            s.SetTrackSegmentBuilt(TPlayer(1), half, true);
            s.SetSegmentOperatingCostType(TPlayer(1), half, ocRegular);
        }
    s.SetOwnerFerryLine(TPlayer(1), TTwoLinePatch::kLine, false); // not owned: nothing
    EXPECT_EQ(s.GetPlayerCredit(1), 20.0);
    s.SetOwnerFerryLine(TPlayer(1), TTwoLinePatch::kLine, true);
    s.SetOwnerFerryLine(TPlayer(1), TTwoLinePatch::kLine, true); // owned already: nothing
    EXPECT_EQ(s.GetPlayerCredit(1), 14.0);
    // Boarding at either port costs the load class, leaving the ferry the unload class.
    const struct {
        TTrackSegment Segment;
        TOperatingCostType Type;
    } marks[] = {{line.front(), ocLoadFerry},
                 {line.front().Reverse(), ocUnloadFerry},
                 {line[1], ocFerryLine},
                 {line.back(), ocUnloadFerry},
                 {line.back().Reverse(), ocLoadFerry}};
    for (const auto& m : marks)
        EXPECT_EQ(s.GetSegmentOperatingCostType(TPlayer(1), m.Segment), m.Type) << m.Segment.ToJson();
    // Giving the line back returns the 6 and ends the ownership, but the cost classes set by the
    // purchase stay on the track.
    s.SetOwnerFerryLine(TPlayer(1), TTwoLinePatch::kLine, false);
    EXPECT_FALSE(s.IsFerryOwned(TTwoLinePatch::kLine));
    EXPECT_EQ(s.GetPlayerCredit(1), 20.0);
    EXPECT_EQ(s.GetSegmentOperatingCostType(TPlayer(1), line.front()), ocLoadFerry);
}

// One reserved line gives all of its 4 sides. With both reserved, the sides shared from the start
// remain: out of P and into W1, after which one line goes right and the other bottom right.
// Without a reservation or without a map the result is empty.
TEST(EngineFerryLineTest, ReservedSidesAreTheCommonBeginningOfTheReservedLines) {
    TTwoLinePatch patch;
    TGameEngine& s = patch.session;
    EXPECT_TRUE(Items(s.GetFerrySegments(1)).empty());
    s.SetFerryReserved(1, TTwoLinePatch::kBranch, true);
    const std::vector<TTileSegment> branch = Items(s.GetFerrySegments(1));
    ASSERT_EQ(branch.size(), 4u);
    EXPECT_EQ(branch.front(), TTileSegment(patch.P, mdRight));
    s.SetFerryReserved(1, TTwoLinePatch::kLine, true);
    EXPECT_EQ(Items(s.GetFerrySegments(1)),
              (std::vector<TTileSegment>{TTileSegment(patch.P, mdRight), TTileSegment(patch.W1, mdLeft)}));
    EXPECT_TRUE(Items(s.GetFerrySegments(2)).empty());
    s.SetMap(nullptr);
    EXPECT_TRUE(Items(s.GetFerrySegments(1)).empty());
}

// Player 1 holds two reservations and one pending segment, all of which go. Track already built
// stays, and so does player 2's reservation of the line back, since the turn that ends is player
// 1's.
TEST(EngineFerryLineTest, TurnEndReleasesPendingTrackAndReservations) {
    TTwoLinePatch patch;
    TGameEngine& s = patch.session;
    const TTrackSegment planned = s.MakeSegment(patch.P, tdRightOutbound);
    s.SetFerryReserved(1, TTwoLinePatch::kLine, true);
    s.SetFerryReserved(1, TTwoLinePatch::kBranch, true);
    s.SetFerryReserved(2, TFerryKey{7, 1}, true);
    s.SetTrackSegmentPending(TPlayer::CreateAny(1), planned, true);
    s.SetTrackSegmentBuilt(TPlayer(1), s.MakeSegment(HexTile(0, 0), tdRightOutbound), true);
    s.EndTurn(1);
    EXPECT_TRUE(Items(s.GetPendingTrackSegments(TPlayer::CreateAny(1))).empty());
    EXPECT_TRUE(Items(s.GetPlayerReservedFerryLines(1)).empty());
    EXPECT_TRUE(s.IsFerryReservedBy(2, TFerryKey{7, 1})); // another player's stays
    EXPECT_TRUE(s.IsTileBuiltBy(TPlayer(1), HexTile(0, 0)));
}

} // namespace
} // namespace tolvane
