/*
 * Checks how a game session answers questions about laid track: who built it, in what order, in
 * which turn, and what it joins or connects to. The tests put items straight into the session's
 * track store, bypassing the building rules, and then compare the session's read methods with
 * values worked out by hand from the laying order. Built items draw on one chronology counter
 * shared by all owners, so the sequence of Lay calls is part of each expectation. A
 * default-constructed segment, an empty player or 0 is the answer when nothing matches. Several
 * tests also count the stored items before and after a call, because a read must not add any.
 */
#include "model/GameSession.h"

#include "base/DateTime.h"
#include "model/tests/HexPatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexTile;
using testing::Items;
using testing::Terrain;

// Opens the track store so that tests can lay track without the rules.
class TTrackSession : public TGameSession {
public:
    using TGameSession::TGameSession;
    using TGameSession::Track;
};

// The first argument is the player number that lookups such as GetTrackOwnerAtSegment(1, ...)
// take, so asking for 1 can find track of kA as well as of kVenture.
const TPlayer kA(1);
const TPlayer kB(2);
const TPlayer kVenture(1, 2);
// Equal to TPlayer(), which is also what owner lookups return for "nobody". IsOwnerFirstAtTileEx
// gives it a further meaning as its third argument: any owner.
const TPlayer kUnowned;

// Googletest builds a new fixture object for each test, so each starts with an empty store and the
// first built item gets chronology 1.
class GameSessionTrackOrderTest : public ::testing::Test {
protected:
    // The session's clock reads this member at each call through the lambda below, so a test moves
    // time forward by changing it. It is declared before the session and thus already has its
    // value when the session is constructed.
    TDateTime now = EncodeDateTime(2024, 5, 1, 12);
    TGameMap map;
    TTrackSession session{1, nullptr, [this] { return now; }};
    const TTileID tile = HexTile(2, 2);

    void SetUp() override {
        FillWithLand(map);
        // The session is given the address of the fixture's map, not a map of its own, so terrain
        // set on the map later in a test shows up in the session's answers.
        session.SetMap(&map);
    }
    // Detaches the map while it still exists. Tests that have already passed nullptr themselves
    // come through here a second time.
    void TearDown() override { session.SetMap(nullptr); }

    // Lays one item; built items get the next chronology number in the order they are laid.
    uint32_t Lay(const TPlayer& owner, const TTrackSegment& segment, TTrackState state = tsBuilt,
                 uint32_t turn = 0) {
        // Owner, state and turn must be set before PutTrack files the item. The ID is read only
        // afterwards, because tests use the returned number to find the stored item.
        TTrackItem item(segment, 0, 0.0);
        item.Owner = owner;
        item.State = state;
        item.Turn = turn;
        session.Track().PutTrack(item);
        return item.TrackID;
    }

    // Asks for all three states, so that an item filed by mistake is counted even if it is neither
    // pending nor built.
    uint32_t ItemCount() {
        return static_cast<uint32_t>(Items(session.Track().GetTracks({tsNone, tsPending, tsBuilt})).size());
    }

    TTrackSegment In(TTrackDirection direction, TTrackLevel level = tlGround) const {
        return TTrackSegment(tile, direction, level);
    }
};

// ---------------------------------------------------------------------------------------------------
// Chronology

TEST_F(GameSessionTrackOrderTest, FirstAndLastSegmentsFollowTheBuildingOrder) {
    // Nothing is laid yet, so the answer is the default segment.
    EXPECT_EQ(session.GetOwnerFirstSegmentAtTile(kA, tile), TTrackSegment());
    Lay(kB, In(tdLeftInbound));
    Lay(kA, In(tdRightOutbound));
    Lay(kA, In(tdLeftInbound));
    // Pending track takes no chronology number. The built items are therefore numbered 1 (B), 2, 3
    // and 4 (A), and A's last segment is the raised one laid next.
    Lay(kA, In(tdTopLeftInbound), tsPending);
    Lay(kA, In(tdBottomLeftOutbound, tlRaised));
    EXPECT_EQ(session.GetOwnerFirstSegmentAtTile(kA, tile), In(tdRightOutbound));
    EXPECT_EQ(session.GetOwnerLastSegmentAtTile(kA, tile), In(tdBottomLeftOutbound, tlRaised));
    // Inner height 0 leaves out the raised item with number 4, so the last one for A is number 3.
    // Height 1 finds only that raised item, and height -1 finds nothing.
    EXPECT_EQ(session.GetOwnerLastInnerHeightSegmentAtTile(kA, tile, 0), In(tdLeftInbound));
    EXPECT_EQ(session.GetOwnerFirstInnerHeightSegmentAtTile(kA, tile, 1), In(tdBottomLeftOutbound, tlRaised));
    EXPECT_EQ(session.GetOwnerFirstInnerHeightSegmentAtTile(kA, tile, -1), TTrackSegment());
    // A selector for any owner involving player 2 matches B's item, which has number 1.
    EXPECT_EQ(session.GetOwnerFirstSegmentAtTile(TPlayer::CreateAny(2), tile), In(tdLeftInbound));
}

TEST_F(GameSessionTrackOrderTest, SegmentChronologyIsThatOfTheOwnersBuiltItem) {
    Lay(kB, In(tdLeftInbound));
    Lay(kA, In(tdRightOutbound));
    Lay(kA, In(tdTopLeftInbound), tsPending);
    // The count runs across owners: B's item took 1, so A's first built item has 2. Zero means
    // that this owner has no built item on the segment, whether it is only planned or belongs to
    // someone else.
    EXPECT_EQ(session.GetSegmentChronology(kA, In(tdRightOutbound)), 2u);
    EXPECT_EQ(session.GetSegmentChronology(kA, In(tdTopLeftInbound)), 0u);
    EXPECT_EQ(session.GetSegmentChronology(kA, In(tdLeftInbound)), 0u);
}

// Searches read segments nobody holds all the time; a read that filed an empty item would grow the store
// (and every saved session) by an item per segment and owner.
TEST_F(GameSessionTrackOrderTest, SegmentReadsAddNoItems) {
    const uint32_t foreign = Lay(kB, In(tdLeftInbound));
    session.Track().SetTrackOperatingCost(foreign, ocUphill);
    Lay(kA, In(tdRightOutbound), tsPending);
    const uint32_t own = Lay(kA, In(tdTopLeftInbound));
    session.Track().SetTrackOperatingCost(own, ocTunnel);
    // Costs are priced per type, while each item stores only its type. A segment of type ocUphill
    // therefore costs 3.0 and one of type ocTunnel 5.0.
    session.Track().SetOperatingCost(ocUphill, 3.0);
    session.Track().SetOperatingCost(ocTunnel, 5.0);

    struct Case {
        TTrackSegment segment;
        bool built;
        bool pending;
        uint32_t chronology;
        TPlayer owner; // as GetTrackOwnerAtSegment reports it for player 1
        // The cost type belongs to the segment and not to the asking owner: A sees ocUphill on B's
        // track, although the owner lookup for player 1 finds nobody there.
        TOperatingCostType costType;
        double cost;
    };
    const Case cases[] = {
        {In(tdBottomLeftInbound), false, false, 0, TPlayer(), ocNone, 0.0}, // nobody's
        {In(tdLeftInbound), false, false, 0, TPlayer(), ocUphill, 3.0},     // another owner's
        {In(tdRightOutbound), false, true, 0, kA, ocNone, 0.0},             // planned
        {In(tdTopLeftInbound), true, false, 2, kA, ocTunnel, 5.0},          // built
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToString(c.segment.Direction));
        const uint32_t before = ItemCount();
        // Called after each single read, so a failure names the method that added an item.
        const auto unchanged = [&](const char* read) { EXPECT_EQ(ItemCount(), before) << read; };
        EXPECT_EQ(session.IsTrackSegmentBuilt(kA, c.segment), c.built);
        unchanged("IsTrackSegmentBuilt");
        EXPECT_EQ(session.IsTrackSegmentPending(kA, c.segment), c.pending);
        unchanged("IsTrackSegmentPending");
        EXPECT_EQ(session.GetSegmentChronology(kA, c.segment), c.chronology);
        unchanged("GetSegmentChronology");
        EXPECT_EQ(session.GetTrackOwnerAtSegment(1, c.segment), c.owner);
        unchanged("GetTrackOwnerAtSegment");
        EXPECT_EQ(session.GetSegmentOperatingCostType(kA, c.segment), c.costType);
        unchanged("GetSegmentOperatingCostType");
        // The default segment as the step's start means there is no previous segment, which leaves
        // just the cost of the segment entered.
        EXPECT_EQ(session.GetStepOperatingCost(kA, TTrackSegment(), c.segment), c.cost);
        unchanged("GetStepOperatingCost");
    }
}

// Index 0 is the latest built item, whoever owns it, and pending track is skipped. With A's item
// as 1 and B's as 2, one step back gives A's; two steps back run past the beginning and give the
// default segment rather than an error.
TEST_F(GameSessionTrackOrderTest, LatestTrackCountsBackFromTheLastBuilt) {
    EXPECT_EQ(session.GetLatestTrackSegment(), TTrackSegment());
    EXPECT_EQ(session.GetLatestTrackOwner(), TPlayer());
    Lay(kA, In(tdLeftInbound));
    Lay(kB, In(tdRightOutbound));
    Lay(kA, In(tdTopLeftInbound), tsPending);
    EXPECT_EQ(session.GetLatestTrackSegment(), In(tdRightOutbound));
    EXPECT_EQ(session.GetLatestTrackOwner(), kB);
    EXPECT_EQ(session.GetTrackSegmentFromLatest(1), In(tdLeftInbound));
    EXPECT_EQ(session.GetTrackOwnerFromLatest(1), kA);
    EXPECT_EQ(session.GetTrackSegmentFromLatest(2), TTrackSegment());
}

// ---------------------------------------------------------------------------------------------------
// Owners, networks, pending track and turns

TEST_F(GameSessionTrackOrderTest, TrackOwnerAtASideIncludesThePlayersVentures) {
    Lay(kVenture, In(tdLeftInbound));
    // Planned track counts here too: player 2 is reported as owner of this side although nothing
    // is built on it.
    Lay(kB, In(tdRightOutbound), tsPending);
    EXPECT_EQ(session.GetTrackOwnerAtTileSide(1, tile, tdLeftInbound), kVenture);
    EXPECT_EQ(session.GetTrackOwnerAtTileSide(2, tile, tdRightOutbound), kB);
    EXPECT_EQ(session.GetTrackOwnerAtTileSide(1, tile, tdRightOutbound), TPlayer());
    // Player 3 has no track at all, and looking for it must not file an empty item.
    const uint32_t before = ItemCount();
    EXPECT_EQ(session.GetTrackOwnerAtTileSide(3, tile, tdLeftInbound), TPlayer());
    EXPECT_EQ(ItemCount(), before);
}

TEST_F(GameSessionTrackOrderTest, TrackOwnerAtASegmentIncludesThePlayersVentures) {
    Lay(kVenture, In(tdLeftInbound));
    // Player 2 is the venture's second partner and finds it just as the first does; player 3 has
    // no part in it.
    EXPECT_EQ(session.GetTrackOwnerAtSegment(2, In(tdLeftInbound)), kVenture);
    EXPECT_EQ(session.GetTrackOwnerAtSegment(3, In(tdLeftInbound)), TPlayer());
}

TEST_F(GameSessionTrackOrderTest, RailNetworkIdsAreKeptPerItem) {
    Lay(kA, In(tdLeftInbound), tsPending);
    // A pending item can hold a network ID as well. Zero stands both for an item with no ID yet
    // and for a side without an item.
    EXPECT_EQ(session.GetTrackRailNetworkID(kA, tile, tdLeftInbound), 0u);
    session.SetTrackRailNetworkID(kA, tile, tdLeftInbound, 4);
    session.SetTrackRailNetworkID(kB, tile, tdLeftInbound, 9); // no item: nothing
    EXPECT_EQ(session.GetTrackRailNetworkID(kA, tile, tdLeftInbound), 4u);
    EXPECT_EQ(session.GetTrackRailNetworkID(kB, tile, tdLeftInbound), 0u);
    EXPECT_EQ(session.GetTrackRailNetworkID(kA, tile, tdRightInbound), 0u);
}

TEST_F(GameSessionTrackOrderTest, PendingTilesAreListedOnceInAscendingOrder) {
    Lay(kA, TTrackSegment(HexTile(3, 1), tdLeftInbound, tlGround), tsPending);
    Lay(kA, In(tdRightOutbound), tsPending);
    Lay(kA, In(tdLeftInbound), tsPending);
    Lay(kA, TTrackSegment(HexTile(0, 0), tdLeftInbound, tlGround), tsBuilt);
    Lay(kB, TTrackSegment(HexTile(0, 1), tdLeftInbound, tlGround), tsPending);
    // The tile with two pending segments appears once. A's built track on (0, 0) and B's pending
    // track on (0, 1) are left out.
    EXPECT_EQ(Items(session.GetPendingTrackTiles(kA)), (std::vector<TTileID>{HexTile(3, 1), tile}));
    EXPECT_EQ(Items(session.GetPendingTrackSegments(kA)),
              (std::vector<TTrackSegment>{TTrackSegment(HexTile(3, 1), tdLeftInbound, tlGround),
                                          In(tdRightOutbound), In(tdLeftInbound)}));
}

TEST_F(GameSessionTrackOrderTest, TileTurnIsTheEarliestNonZeroTurnOfTheOwner) {
    Lay(kA, In(tdLeftInbound), tsBuilt, 0);
    Lay(kA, In(tdRightOutbound), tsBuilt, 5);
    Lay(kA, In(tdTopLeftInbound), tsPending, 3);
    Lay(kB, In(tdBottomLeftInbound), tsBuilt, 1);
    // A's turns are 0, 5 and 3. Zero counts as no turn, and pending track is included, so the
    // result is 3.
    EXPECT_EQ(session.GetTileTrackTurn(kA, tile), 3u);
    EXPECT_EQ(session.GetTileTrackTurn(kB, tile), 1u);
    EXPECT_EQ(session.GetTileTrackTurn(kA, HexTile(0, 0)), 0u);

    // Overwrites the turn of all A's items on the tile, including the one with turn 0 and the
    // pending one, but leaves B's alone.
    session.SetTileTrackTurn(kA, tile, 7);
    EXPECT_EQ(session.GetTrackSegmentTurn(kA, In(tdLeftInbound)), 7u);
    EXPECT_EQ(session.GetTrackSegmentTurn(kA, In(tdTopLeftInbound)), 7u);
    EXPECT_EQ(session.GetTrackSegmentTurn(kB, In(tdBottomLeftInbound)), 1u);

    // A's turns are now 7, 2 and 7, so the tile's turn drops to 2.
    session.SetTrackSegmentTurn(kA, In(tdRightOutbound), 2);
    EXPECT_EQ(session.GetTileTrackTurn(kA, tile), 2u);
    const uint32_t before = ItemCount();
    EXPECT_EQ(session.GetTrackSegmentTurn(kB, In(tdRightOutbound)), 0u);
    // B has no item on this segment, so setting a turn must do nothing rather than create one.
    session.SetTrackSegmentTurn(kB, In(tdRightOutbound), 4);
    EXPECT_EQ(ItemCount(), before);
}

// ---------------------------------------------------------------------------------------------------
// Lookups and built tests

TEST_F(GameSessionTrackOrderTest, LookupsByIdAndChangesSinceATime) {
    const uint32_t first = Lay(kA, In(tdLeftInbound));
    // TDateTime counts in days, so this is one hour. It separates the first item from the two laid
    // after it.
    now += 1.0 / 24;
    const TDateTime later = now;
    const uint32_t second = Lay(kUnowned, In(tdRightOutbound), tsPending);
    const uint32_t third = Lay(kB, In(tdTopLeftInbound), tsNone);
    EXPECT_EQ(session.GetTrackOwner(first), kA);
    EXPECT_EQ(session.GetTrackSegment(first), In(tdLeftInbound));
    EXPECT_EQ(session.GetTrackSegment(99), TTrackSegment());
    // The limit is inclusive: both later items carry exactly this time. State and owner do not
    // matter, so unowned planned track and an item in state tsNone are listed too.
    std::vector<uint32_t> since = Items(session.GetTrackIDsSince(later));
    // Sorted because the test does not depend on the order in which the IDs come back.
    std::sort(since.begin(), since.end());
    EXPECT_EQ(since, (std::vector<uint32_t>{second, third}));
}

TEST_F(GameSessionTrackOrderTest, BuiltTestsCountAnyOwnerAndOnlyBuiltTrack) {
    Lay(kA, In(tdLeftInbound), tsPending);
    EXPECT_FALSE(session.IsTileBuilt(tile));
    EXPECT_FALSE(session.IsSegmentBuilt(In(tdLeftInbound)));
    Lay(kUnowned, In(tdRightOutbound));
    EXPECT_TRUE(session.IsTileBuilt(tile));
    EXPECT_TRUE(session.IsSegmentBuilt(In(tdRightOutbound)));
    // The level is part of a segment's identity, so track on the ground does not make the raised
    // segment built.
    EXPECT_FALSE(session.IsSegmentBuilt(In(tdRightOutbound, tlRaised)));
    EXPECT_FALSE(session.IsTileBuilt(HexTile(0, 0)));
}

// ---------------------------------------------------------------------------------------------------
// Joined track

TEST_F(GameSessionTrackOrderTest, TracksOfOneOwnerDoNotCountAsJoined) {
    Lay(kA, In(tdLeftInbound));
    Lay(kA, In(tdRightOutbound));
    // The two halves do connect, in from the left and out to the right, but a join needs different
    // owners.
    EXPECT_FALSE(session.HasJoinedTracksAtTile(tile));
    EXPECT_FALSE(session.HasJoinedTracksAtTileEx(tile, true));
}

TEST_F(GameSessionTrackOrderTest, ConnectedTracksOfTwoOwnersAreJoined) {
    Lay(kA, In(tdLeftInbound));
    Lay(kB, In(tdTopRightInbound)); // two inbound halves do not join
    EXPECT_FALSE(session.HasJoinedTracksAtTile(tile));
    Lay(kB, In(tdRightOutbound));
    EXPECT_TRUE(session.HasJoinedTracksAtTile(tile));
    EXPECT_TRUE(session.HasJoinedOwnerTrackAtTile(kA, tile));
    // A's inbound half has number 1 and B's outbound half number 3, so it was B who completed the
    // join.
    EXPECT_TRUE(session.HasJoinedOwnerTrackAtTileEx(kA, tile, kB));
    EXPECT_FALSE(session.HasJoinedOwnerTrackAtTileEx(kB, tile, kA)); // A's track is not the later one
    // Track of either partner is never foreign to the pair.
    EXPECT_FALSE(session.HasJoinedOwnerTrackAtTile(TPlayer::CreateAny(1, 2), tile));
}

TEST_F(GameSessionTrackOrderTest, UnownedTrackJoinsOnlyWhenAskedFor) {
    Lay(kA, In(tdLeftInbound));
    Lay(kUnowned, In(tdRightOutbound));
    EXPECT_FALSE(session.HasJoinedTracksAtTile(tile));
    EXPECT_TRUE(session.HasJoinedTracksAtTileEx(tile, true));
    // For one owner, unowned track is foreign track.
    EXPECT_TRUE(session.HasJoinedOwnerTrackAtTile(kA, tile));
}

// ---------------------------------------------------------------------------------------------------
// Who came first

struct TFirstCase {
    // Becomes the suffix of the test's name, so googletest needs it to be unique and made of
    // letters and digits only.
    std::string Name;
    // Laid in this order, so chronology follows the list: owner, inbound?
    std::vector<std::pair<TPlayer, bool>> Track;
    TPlayer Owner;
    // An empty player here means any owner, and that includes Owner itself.
    TPlayer Other;
    bool Expected;
};

class GameSessionFirstAtTileTest : public GameSessionTrackOrderTest,
                                   public ::testing::WithParamInterface<TFirstCase> {};

TEST_P(GameSessionFirstAtTileTest, OwnerCameOntoTheTileFirstOrLeftBeforeTheOther) {
    const TFirstCase& c = GetParam();
    // Every half-track on its own side, so no two items share a segment.
    const TTrackDirection inbound[] = {tdLeftInbound, tdRightInbound, tdTopLeftInbound};
    // Three sides of each kind are available, so a case may list at most three inbound and three
    // outbound items; more would index past the end of these arrays.
    const TTrackDirection outbound[] = {tdBottomLeftOutbound, tdBottomRightOutbound, tdTopRightOutbound};
    size_t ins = 0;
    size_t outs = 0;
    Lay(kA, In(tdTopRightInbound, tlRaised)); // the earliest of all, but at another height
    // The raised item already has number 1, so the list starts at 2. In OwnerLeftBeforeOtherCame,
    // A leaves at 2, B comes at 3 and A comes at 4: A's leaving precedes B's arrival, so A is
    // first.
    for (const auto& [owner, isInbound] : c.Track)
        Lay(owner, In(isInbound ? inbound[ins++] : outbound[outs++]));
    EXPECT_EQ(session.IsOwnerFirstAtTileEx(c.Owner, tile, c.Other, 0), c.Expected);
}

// The cases with kUnowned as the other owner are the subtle ones. With A in at 2 and B in at 3,
// the earliest arrival of any owner is A's own, which A cannot precede, so the result is false.
// With A out at 2 and B in at 3, A left before the earliest arrival, so it is true. Unowned track
// itself is passed over: an unowned arrival at 2 does not beat A's leaving at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameSessionFirstAtTileTest,
    ::testing::Values(
        TFirstCase{"NoTrack", {}, kA, kB, false}, TFirstCase{"OnlyOtherIn", {{kB, true}}, kA, kB, false},
        TFirstCase{"OnlyOwnerIn", {{kA, true}}, kA, kB, true},
        TFirstCase{"OwnerInFirst", {{kA, true}, {kB, true}}, kA, kB, true},
        TFirstCase{"OtherInFirst", {{kB, true}, {kA, true}}, kA, kB, false},
        TFirstCase{"OtherLeftBeforeOwnerCame", {{kB, false}, {kA, true}, {kB, true}}, kA, kB, false},
        TFirstCase{"OwnerLeftBeforeOtherCame", {{kA, false}, {kB, true}, {kA, true}}, kA, kB, true},
        TFirstCase{"OwnerLeftAfterOtherCame", {{kB, true}, {kA, false}, {kA, true}}, kA, kB, false},
        TFirstCase{"OwnerOutOnly", {{kA, false}, {kB, true}}, kA, kB, true},
        TFirstCase{"AnyOtherIncludesTheOwner", {{kA, true}, {kB, true}}, kA, kUnowned, false},
        TFirstCase{"AnyOtherCameFirst", {{kA, false}, {kB, true}}, kA, kUnowned, true},
        TFirstCase{"EmptyOwner", {{kA, true}}, kUnowned, kB, false},
        TFirstCase{"AnySelectorAsOwner", {{kA, true}, {kB, true}}, TPlayer::CreateAny(1), kB, true},
        TFirstCase{
            "UnownedTrackDoesNotCount", {{kUnowned, true}, {kA, false}, {kB, true}}, kA, kUnowned, true}),
    [](const ::testing::TestParamInfo<TFirstCase>& info) { return info.param.Name; });

TEST_F(GameSessionTrackOrderTest, IsOwnerFirstAtTileComparesWithEveryOwner) {
    Lay(kA, In(tdRightOutbound));
    Lay(kB, In(tdLeftInbound));
    Lay(kA, In(tdTopLeftInbound));
    EXPECT_TRUE(session.IsOwnerFirstAtTile(kA, tile, 0)); // it had left before B came
    EXPECT_FALSE(session.IsOwnerFirstAtTile(kB, tile, 0));
    // A has no track at height 1, and an owner without track is never first.
    EXPECT_FALSE(session.IsOwnerFirstAtTile(kA, tile, 1));
}

// ---------------------------------------------------------------------------------------------------
// Segments

TEST_F(GameSessionTrackOrderTest, SegmentsTakeTheirLevelFromTheMap) {
    map.SetTerrain(tile, Terrain({ttHill}));
    // The left neighbour is a hill as well, so track to the left stays raised. The right neighbour
    // (3, 2) remains flat, so track on that side slopes.
    map.SetTerrain(HexTile(1, 2), Terrain({ttHill}));
    EXPECT_EQ(session.MakeSegment(tile, tdLeftOutbound), TTrackSegment(tile, tdLeftOutbound, tlRaised));
    EXPECT_EQ(session.MakeSegment(tile, tdRightInbound),
              TTrackSegment(tile, tdRightInbound, tlGroundToRaised));
    // The level passed in is discarded and worked out again from the terrain. Outbound to the
    // right runs from the hill down to flat land, the reverse of the inbound slope above.
    EXPECT_EQ(session.CompleteSegment(TTrackSegment(tile, tdRightOutbound, tlLowered)),
              TTrackSegment(tile, tdRightOutbound, tlRaisedToGround));
    // Without a map there is no terrain to derive a level from: MakeSegment gives tlNone, and
    // CompleteSegment returns its input unchanged.
    session.SetMap(nullptr);
    EXPECT_EQ(session.MakeSegment(tile, tdLeftOutbound), TTrackSegment(tile, tdLeftOutbound, tlNone));
    EXPECT_EQ(session.CompleteSegment(TTrackSegment(tile, tdLeftOutbound, tlRaised)),
              TTrackSegment(tile, tdLeftOutbound, tlRaised));
}

TEST_F(GameSessionTrackOrderTest, SegmentsConnectAsTheMapSays) {
    const TTrackSegment out(tile, tdRightOutbound, tlGround);
    // The tile to the right of the fixture's tile, entered from its left side, which is where the
    // outbound segment leads.
    const TTrackSegment across(HexTile(3, 2), tdLeftInbound, tlGround);
    EXPECT_TRUE(session.AreSegmentsConnected(In(tdLeftInbound), out));
    EXPECT_TRUE(session.AreSegmentsConnected(out, across));
    // Connection has a direction: the order of the arguments is the order of travel.
    EXPECT_FALSE(session.AreSegmentsConnected(across, out));
    // Even two halves on the same tile do not count as connected once the map is gone.
    session.SetMap(nullptr);
    EXPECT_FALSE(session.AreSegmentsConnected(In(tdLeftInbound), out));
}

} // namespace
} // namespace tolvane
