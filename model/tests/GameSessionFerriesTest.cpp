/*
 * Checks who holds a ferry line in a session and how that changes. A line has one stored owner,
 * and a reservation is kept in the same place as an owner whose second id is ReservedFerryOwner,
 * so buying a line replaces a reservation and the ownership queries have to leave reservations
 * out. A table of transitions applies one change to a line that is free, reserved or owned. The
 * queries for a port and for reserved lines go through the attached map, while plain ownership
 * needs none.
 */
#include "model/GameSession.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexTile;
using testing::Items;

constexpr TPlayerID R = ReservedFerryOwner;
const TFerryKey kLine{4, 0};
const TFerryKey kOtherLine{5, 1};

class SessionFerriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (TPlayerID id : {7U, 8U, 9U})
            session.AddPlayer(id);
    }
    TGameSession session{1};
};

TEST_F(SessionFerriesTest, AReservationIsNoOwnership) {
    session.SetFerryReserved(7, kLine, true);
    EXPECT_TRUE(session.IsFerryReserved(kLine));
    EXPECT_FALSE(session.IsFerryOwned(kLine));
    EXPECT_TRUE(session.IsFerryReservedBy(7, kLine));
    EXPECT_FALSE(session.IsFerryReservedBy(9, kLine));
    EXPECT_FALSE(session.IsFerryOwnedBy(TPlayer(7), kLine));
    // Only owned lines count for this query and for the list below.
    EXPECT_FALSE(session.HasPlayerFerry(7));
    EXPECT_TRUE(Items(session.GetPlayerFerryLines(7)).empty());
    EXPECT_EQ(session.GetFerryOwner(kLine), TPlayer(7, R));
}

// One change applied to a line that is free, reserved or owned.
struct FerryTransition {
    std::string Name;
    std::optional<TPlayer> Before; // the stored owner; none: a free line
    // A plain function pointer, so the lambdas of the table cannot capture anything; they reach
    // kLine because it is a namespace constant.
    void (*Change)(TGameSession&);
    std::optional<TPlayer> After;
};

// Lets GoogleTest print a case by its name and not as raw bytes.
void PrintTo(const FerryTransition& t, std::ostream* os) {
    *os << t.Name;
}

class FerryTransitionTest : public SessionFerriesTest,
                            public ::testing::WithParamInterface<FerryTransition> {};

TEST_P(FerryTransitionTest, StoresTheExpectedOwner) {
    const FerryTransition& t = GetParam();
    if (t.Before) session.SetFerryOwner(kLine, *t.Before);
    t.Change(session);
    if (t.After) {
        EXPECT_EQ(session.GetFerryOwner(kLine), *t.After);
    } else {
        // A free line reads as the empty player and counts neither as owned nor as reserved.
        EXPECT_EQ(session.GetFerryOwner(kLine), TPlayer());
        EXPECT_FALSE(session.IsFerryOwned(kLine) || session.IsFerryReserved(kLine));
    }
}

// The rules behind the cases: a reservation can pass from one player to another, but it never
// replaces an owner. Releasing works only for the one who holds the line, so 9 cannot undo the
// reservation of 7, nor can 7 give up the line of 8. The partners of a joint venture match in
// either order. The last function names each test after its case, so the names must be unique and
// hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, FerryTransitionTest,
    ::testing::Values(
        FerryTransition{"ReserveFreeLine", std::nullopt,
                        [](TGameSession& s) { s.SetFerryReserved(7, kLine, true); }, TPlayer(7, R)},
        FerryTransition{"ReservationMovesToAnotherPlayer", TPlayer(7, R),
                        [](TGameSession& s) { s.SetFerryReserved(9, kLine, true); }, TPlayer(9, R)},
        FerryTransition{"OwnedLineIsNotReserved", TPlayer(7),
                        [](TGameSession& s) { s.SetFerryReserved(9, kLine, true); }, TPlayer(7)},
        FerryTransition{"UnreserveByOtherChangesNothing", TPlayer(7, R),
                        [](TGameSession& s) { s.SetFerryReserved(9, kLine, false); }, TPlayer(7, R)},
        FerryTransition{"UnreserveByHolderFreesTheLine", TPlayer(7, R),
                        [](TGameSession& s) { s.SetFerryReserved(7, kLine, false); }, std::nullopt},
        FerryTransition{"UnreserveOfOwnedLineChangesNothing", TPlayer(7),
                        [](TGameSession& s) { s.SetFerryReserved(7, kLine, false); }, TPlayer(7)},
        FerryTransition{"BuyingReplacesReservation", TPlayer(9, R),
                        [](TGameSession& s) { s.SetOwnerFerryLine(TPlayer(7), kLine, true); }, TPlayer(7)},
        FerryTransition{"GivingUpOthersLineChangesNothing", TPlayer(8),
                        [](TGameSession& s) { s.SetOwnerFerryLine(TPlayer(7), kLine, false); }, TPlayer(8)},
        FerryTransition{"GivingUpOwnLineFreesIt", TPlayer(7),
                        [](TGameSession& s) { s.SetOwnerFerryLine(TPlayer(7), kLine, false); }, std::nullopt},
        FerryTransition{"JointVentureGivesUpInEitherOrder", TPlayer(7, 9),
                        [](TGameSession& s) { s.SetOwnerFerryLine(TPlayer(9, 7), kLine, false); },
                        std::nullopt},
        FerryTransition{"EmptyOwnerOnFreeLineChangesNothing", std::nullopt,
                        [](TGameSession& s) { s.SetFerryOwner(kLine, TPlayer()); }, std::nullopt},
        FerryTransition{"EmptyOwnerFreesOwnedLine", TPlayer(7),
                        [](TGameSession& s) { s.SetFerryOwner(kLine, TPlayer()); }, std::nullopt},
        // Any owner is stored in its exclusive form.
        FerryTransition{"OwnerIsStoredExclusive", std::nullopt,
                        [](TGameSession& s) { s.SetFerryOwner(kLine, TPlayer::CreateAny(7, 9)); },
                        TPlayer(7, 9)}),
    [](const ::testing::TestParamInfo<FerryTransition>& info) { return info.param.Name; });

TEST_F(SessionFerriesTest, JointVentureLineBelongsToBothPartners) {
    session.SetOwnerFerryLine(TPlayer(7, 9), kLine, true);
    session.SetOwnerFerryLine(TPlayer(8), kOtherLine, true);
    for (TPlayerID id : {7U, 9U}) {
        EXPECT_TRUE(session.HasPlayerFerry(id)) << id;
        EXPECT_EQ(Items(session.GetPlayerFerryLines(id)), std::vector<TFerryKey>{kLine}) << id;
        // CreateAny(7) matches a line in which 7 has a share. TPlayer(7) below means 7 alone and
        // does not match the line of 7 and 9, while TPlayer(9, 7) is the same pair.
        EXPECT_TRUE(session.IsFerryOwnedBy(TPlayer::CreateAny(id), kLine)) << id;
    }
    EXPECT_TRUE(session.IsFerryOwnedBy(TPlayer(9, 7), kLine));
    EXPECT_FALSE(session.IsFerryOwnedBy(TPlayer(7), kLine));
    EXPECT_EQ(Items(session.GetPlayerFerryLines(8)), std::vector<TFerryKey>{kOtherLine});
}

TEST_F(SessionFerriesTest, MapWalksNeedAMap) {
    session.SetOwnerFerryLine(TPlayer(7), kLine, true);
    session.SetFerryReserved(7, kOtherLine, true);
    // Both lines are held, yet the lists are empty, because these two queries find lines by
    // walking the map and the session has none.
    EXPECT_TRUE(Items(session.GetPlayerFerryLinesAtPort(7, HexTile(0, 0))).empty());
    EXPECT_TRUE(Items(session.GetPlayerReservedFerryLines(7)).empty());
}

// Two lines from the port (0, 1): one across (1, 1) to (2, 1), one across (0, 2) to (0, 3).
TEST_F(SessionFerriesTest, MapWalksFollowTheMapsLines) {
    TGameMap map;
    FillWithLand(map);
    const TFerryKey east{1, 0};
    const TFerryKey south{2, 0};
    // Each hop between tiles takes two segments, one outbound from the first tile and one inbound
    // at the next on the facing side: leaving (0, 1) to the right enters (1, 1) from the left.
    map.AddFerrySegment(east, HexTile(0, 1), tdRightOutbound, true);
    map.AddFerrySegment(east, HexTile(1, 1), tdLeftInbound, true);
    map.AddFerrySegment(east, HexTile(1, 1), tdRightOutbound, true);
    map.AddFerrySegment(east, HexTile(2, 1), tdLeftInbound, true);
    map.AddFerrySegment(south, HexTile(0, 1), tdBottomRightOutbound, true);
    map.AddFerrySegment(south, HexTile(0, 2), tdTopLeftInbound, true);
    session.SetMap(&map);

    session.SetOwnerFerryLine(TPlayer(7, 9), east, true);
    session.SetFerryReserved(7, south, true);
    session.SetFerryReserved(7, TFerryKey{3, 0}, true); // not a line of the map
    // Player 9 is found through the joint venture at both ends of the line. At (0, 2) there is
    // only the south line, which is reserved by 7 and owned by nobody.
    EXPECT_EQ(Items(session.GetPlayerFerryLinesAtPort(9, HexTile(0, 1))), std::vector<TFerryKey>{east});
    EXPECT_EQ(Items(session.GetPlayerFerryLinesAtPort(9, HexTile(2, 1))), std::vector<TFerryKey>{east});
    EXPECT_TRUE(Items(session.GetPlayerFerryLinesAtPort(9, HexTile(0, 2))).empty());
    EXPECT_TRUE(Items(session.GetPlayerFerryLinesAtPort(8, HexTile(0, 1))).empty());
    EXPECT_EQ(Items(session.GetPlayerReservedFerryLines(7)), std::vector<TFerryKey>{south});
    // The map is local and is destroyed at the end of this body, before the fixture's session,
    // which must not keep a pointer to it.
    session.SetMap(nullptr);
}

TEST_F(SessionFerriesTest, JointVenturePartnersComeFromThePlayers) {
    session.SetPlayerJointVenturePartner(7, 9, true);
    session.SetPlayerJointVenturePartner(7, 8, true);
    EXPECT_TRUE(session.IsPlayerJointVenturePartner(7, 9));
    EXPECT_FALSE(session.IsPlayerJointVenturePartner(9, 7)); // each player keeps its own list
    EXPECT_EQ(session.GetPlayerJointVentureCount(7), 2);
    // Partners come in the order in which they were added, not by id.
    EXPECT_EQ(Items(session.GetPlayerJointVenturePartners(7)), (std::vector<TPlayerID>{9, 8}));

    session.SetPlayerJointVenturePartner(42, 7, true); // not seated: nothing happens
    EXPECT_FALSE(session.IsPlayerJointVenturePartner(42, 7));
    EXPECT_EQ(session.GetPlayerJointVentureCount(42), 0);
    EXPECT_TRUE(Items(session.GetPlayerJointVenturePartners(42)).empty());
}

} // namespace
} // namespace tolvane
