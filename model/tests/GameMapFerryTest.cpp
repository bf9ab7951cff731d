/*
 * Checks how a map builds a ferry line from tile sides that are added one by one, and what
 * completing that line changes. Sides are kept as they arrive until one on a port tile is added;
 * the map then walks from that port across the water and puts the segments in travel order.
 * Queries by index, end or side rest on that order. Completing a line turns water into ferry line
 * and ports of a whole tile into ports of one side, and it adds a return line if the far end was a
 * port. Terrain is therefore set before the sides are added.
 */
#include "model/GameMap.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::FillWithLand;
using testing::HexTile;
using testing::Items;
using testing::Terrain;

using Segments = std::vector<TTrackSegment>;
using Tiles = std::vector<TTileID>;

// Row 2 of the patch: a port P, two water tiles W1 and W2, and a far tile F.
class GameMapFerryTest : public ::testing::Test {
protected:
    // The land has to come first, because the three calls after it replace the terrain of single
    // tiles. F stays plain land, and the test of the one-way line depends on its not being a port.
    void SetUp() override {
        FillWithLand(map);
        map.SetTerrain(P, Terrain({ttLand, ttFerryPort}));
        map.SetTerrain(W1, Terrain({ttWater}));
        map.SetTerrain(W2, Terrain({ttWater}));
    }

    // Each water tile needs both of its sides, as the walk enters by one and leaves by the other.
    void AddWaterSides(const TFerryKey& key) {
        map.AddFerryTile(key, W1, mdLeft, true);
        map.AddFerryTile(key, W1, mdRight, true);
        map.AddFerryTile(key, W2, mdLeft, true);
        map.AddFerryTile(key, W2, mdRight, true);
    }

    // The loader's order: the far side first, then the water, then the port.
    void AddLine(const TFerryKey& key) {
        map.AddFerryTile(key, F, mdLeft, true);
        AddWaterSides(key);
        map.AddFerryTile(key, P, mdRight, true);
    }

    // Leaving a tile and entering the next one alternate, so the three crossings from P to F make
    // six segments. Indexes in the queries below count along this list.
    Segments TravelOrder() const {
        return {{P, tdRightOutbound, tlGround},  {W1, tdLeftInbound, tlGround},
                {W1, tdRightOutbound, tlGround}, {W2, tdLeftInbound, tlGround},
                {W2, tdRightOutbound, tlGround}, {F, tdLeftInbound, tlGround}};
    }

    TGameMap map;
    const TTileID P = HexTile(0, 2);
    const TTileID W1 = HexTile(1, 2);
    const TTileID W2 = HexTile(2, 2);
    const TTileID F = HexTile(3, 2);
    // The second number is the branch. A line and its return line share the first number and
    // differ in the branch.
    const TFerryKey key{7, 0};
};

TEST_F(GameMapFerryTest, SidesWaitInArrivalOrderUntilThePortSideComes) {
    map.AddFerryTile(key, F, mdLeft, true);
    AddWaterSides(key);
    // While they wait, the sides are all stored as inbound, even W1's right side, which the
    // finished line leaves by.
    EXPECT_EQ(Items(map.GetFerrySegments(key)), (Segments{{F, tdLeftInbound, tlGround},
                                                          {W1, tdLeftInbound, tlGround},
                                                          {W1, tdRightInbound, tlGround},
                                                          {W2, tdLeftInbound, tlGround},
                                                          {W2, tdRightInbound, tlGround}}));
    // The ferry mark on a side is set as soon as the side is added and does not wait for the line
    // to be ordered.
    EXPECT_TRUE(map.HasFerryLineAt(F, mdLeft));
    EXPECT_TRUE(map.HasFerryLineAt(W1, mdRight));

    // This side lies on a port, so it starts the walk that reorders the five waiting sides and
    // turns those that the line leaves by to outbound.
    map.AddFerryTile(key, P, mdRight, true);
    EXPECT_EQ(Items(map.GetFerrySegments(key)), TravelOrder());
    EXPECT_TRUE(map.HasFerryLineAt(P, mdRight));
}

TEST_F(GameMapFerryTest, AddingTwiceOrRemovingWhatIsNotThereChangesNothing) {
    AddLine(key);
    // The line holds this side as outbound by now, whereas a new side arrives as inbound. A
    // duplicate must therefore be recognised by its side and not by its sense.
    map.AddFerryTile(key, W1, mdRight, true);
    map.AddFerrySegment(key, W2, tdLeftOutbound, true); // the same side as a track direction
    map.AddFerryTile(key, HexTile(4, 4), mdLeft, false);
    // Neither tile 0 nor mdNone names a side, so both calls have to be ignored.
    map.AddFerryTile(key, 0, mdLeft, true);
    map.AddFerryTile(key, W1, mdNone, true);
    EXPECT_EQ(Items(map.GetFerrySegments(key)), TravelOrder());

    map.AddFerrySegment(key, F, tdLeftOutbound, false); // removes the far side in either sense
    EXPECT_EQ(map.GetFerrySegments(key).TakeRest().size(), 5U);
    EXPECT_EQ(map.IndexOfFerrySegment(key, {F, tdLeftInbound, tlGround}), -1);
}

TEST_F(GameMapFerryTest, RemovingOnAnAbsentKeyLeavesAnEmptyFerry) {
    const TFerryKey empty{3, 4};
    // Even a removal creates the entry for its key, so the ferry is listed although it has no
    // segments. The return line test below uses this to occupy keys.
    map.AddFerryTile(empty, P, mdRight, false);
    EXPECT_EQ(Items(map.GetFerries()), std::vector<TFerryKey>{empty});
    EXPECT_TRUE(Items(map.GetFerrySegments(empty)).empty());
    EXPECT_TRUE(map.GetFerryFirstSegment(empty).IsEmpty());
    EXPECT_EQ(map.GetFerryEndTiles(empty), TTileIDPair());
    // An empty line has no first segment to test: it is not valid, and completing it does nothing.
    EXPECT_FALSE(map.IsFerryValid(empty));
    map.CompleteFerry(empty, true);
    EXPECT_EQ(Items(map.GetFerries()), std::vector<TFerryKey>{empty});
}

TEST_F(GameMapFerryTest, AWalkThatStopsEarlyKeepsTheRestAtTheEnd) {
    map.AddFerryTile(key, F, mdLeft, true);
    map.AddFerryTile(key, W1, mdLeft, true);
    map.AddFerryTile(key, W1, mdRight, true);
    map.AddFerryTile(key, W2, mdLeft, true); // W2's right side is missing
    map.AddFerryTile(key, P, mdRight, true);
    // The walk runs from P through W1 into W2 and finds no side to leave W2 by. F is never
    // reached, so it follows at the end, still inbound as it arrived.
    EXPECT_EQ(Items(map.GetFerrySegments(key)), (Segments{{P, tdRightOutbound, tlGround},
                                                          {W1, tdLeftInbound, tlGround},
                                                          {W1, tdRightOutbound, tlGround},
                                                          {W2, tdLeftInbound, tlGround},
                                                          {F, tdLeftInbound, tlGround}}));
    EXPECT_FALSE(map.IsFerryValid(key)); // odd number of segments
}

TEST_F(GameMapFerryTest, QueriesOfALine) {
    AddLine(key);
    // The two segments of a water tile count as one tile, which brings six segments down to four
    // tiles.
    EXPECT_EQ(Items(map.GetFerryTiles(key)), (Tiles{P, W1, W2, F}));
    EXPECT_EQ(map.GetFerryEndTiles(key), (TTileIDPair{P, F}));
    const struct {
        // Index 4 is just past the last tile. The largest 32-bit value is there as well, since
        // arithmetic on it could wrap round to a valid position.
        uint32_t index;
        TTileID tile;
    } tiles[] = {{0, P}, {1, W1}, {2, W2}, {3, F}, {4, 0}, {0xFFFFFFFFU, 0}};
    for (const auto& c : tiles)
        EXPECT_EQ(map.GetFerryTile(key, c.index), c.tile) << c.index;

    EXPECT_EQ(map.GetFerrySegment(key, 2), (TTrackSegment{W1, tdRightOutbound, tlGround}));
    EXPECT_TRUE(map.GetFerrySegment(key, 6).IsEmpty());
    EXPECT_EQ(map.GetFerryFirstSegment(key), TravelOrder().front());
    EXPECT_EQ(map.GetFerryLastSegment(key), TravelOrder().back());
    EXPECT_EQ(map.IndexOfFerrySegment(key, {W2, tdLeftInbound, tlGround}), 3);
    // The level is part of the comparison: the same side at tlRaised is not found, though it sits
    // at index 3 at ground level.
    EXPECT_EQ(map.IndexOfFerrySegment(key, {W2, tdLeftInbound, tlRaised}), -1);
    EXPECT_TRUE(map.FerryHasTile(key, W2));
    EXPECT_FALSE(map.FerryHasTile(key, HexTile(4, 2)));
    EXPECT_TRUE(map.HasFerrySegment(key, W1, tdRightOutbound));
    // HasFerrySegment respects the sense of travel, and the line only leaves W1 on the right.
    // HasFerryDirection asks for the side alone.
    EXPECT_FALSE(map.HasFerrySegment(key, W1, tdRightInbound));
    EXPECT_TRUE(map.HasFerryDirection(key, W1, mdRight));
    EXPECT_FALSE(map.HasFerryDirection(key, W1, mdTopLeft));

    EXPECT_TRUE(map.IsFerryStart(P));
    EXPECT_TRUE(map.IsFerryStartAt(P, mdRight));
    EXPECT_FALSE(map.IsFerryStartAt(P, mdLeft));
    EXPECT_FALSE(map.IsFerryStart(F));
    EXPECT_TRUE(map.IsFerryEnd(F));
    EXPECT_TRUE(map.IsFerryEndAt(F, mdLeft));
    // P's right side is an end of the line in the plain sense, but the line leaves there, so it
    // counts as a start only.
    EXPECT_FALSE(map.IsFerryEndAt(P, mdRight));

    const TFerryKey absent{9, 9};
    EXPECT_TRUE(Items(map.GetFerryTiles(absent)).empty());
    EXPECT_EQ(map.GetFerryTile(absent, 0), 0U);
    EXPECT_EQ(map.IndexOfFerrySegment(absent, TravelOrder().front()), -1);
    EXPECT_TRUE(map.GetFerryLastSegment(absent).IsEmpty());
    EXPECT_FALSE(map.IsFerryValid(absent));
}

TEST_F(GameMapFerryTest, ValidLines) {
    AddLine(key);
    EXPECT_TRUE(map.IsFerryValid(key));

    // A line that ends in water.
    const TFerryKey short_{8, 0};
    map.AddFerryTile(short_, W1, mdLeft, true);
    map.AddFerryTile(short_, P, mdRight, true);
    EXPECT_EQ(Items(map.GetFerrySegments(short_)),
              (Segments{{P, tdRightOutbound, tlGround}, {W1, tdLeftInbound, tlGround}}));
    // Two segments are an even number, so the count is not what fails here; the last tile has to
    // be something other than water.
    EXPECT_FALSE(map.IsFerryValid(short_));

    // Three segments.
    map.AddFerryTile(short_, W1, mdRight, true);
    EXPECT_FALSE(map.IsFerryValid(short_));
}

TEST_F(GameMapFerryTest, CompletingAOneWayLine) {
    AddLine(key);
    // Passing false leaves the water on the line's sides in place. Only the call with true below
    // exchanges it for ferry line.
    map.CompleteFerry(key, false);
    EXPECT_TRUE(map.GetSideTerrain(W1, mdLeft).Contains(ttWater));

    map.CompleteFerry(key, true);
    EXPECT_EQ(Items(map.GetFerries()), std::vector<TFerryKey>{key}); // the far end was no port
    for (const TTrackSegment& segment : TravelOrder()) {
        const TTerrainTypes side = map.GetSideTerrain(segment.TileID, segment.GetMapDirection());
        EXPECT_TRUE(side.Contains(ttFerryLine)) << segment.ToJson();
        EXPECT_FALSE(side.Contains(ttWater)) << segment.ToJson();
    }
    // Both ends are ports on their ferry side only, and no longer land there.
    for (TMapDirection side : {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight}) {
        // P was a port as a whole and F was none. Completing the line makes each of them a port on
        // exactly the side that the ferry uses.
        EXPECT_EQ(map.HasFerryPortAt(P, side), side == mdRight) << side;
        EXPECT_EQ(map.HasFerryPortAt(F, side), side == mdLeft) << side;
    }
    EXPECT_FALSE(map.GetSideTerrain(P, mdRight).Contains(ttLand));
    EXPECT_FALSE(map.GetSideTerrain(F, mdLeft).Contains(ttLand));
    EXPECT_TRUE(map.IsFerryValid(key));

    EXPECT_EQ(Items(map.GetFerryDestinations(P, mdRight)), Tiles{F});
    EXPECT_TRUE(Items(map.GetFerryDestinations(P, mdLeft)).empty());
    // Being a port side is not enough to have a destination. No return line was added, so no line
    // starts at F.
    EXPECT_TRUE(Items(map.GetFerryDestinations(F, mdLeft)).empty());
}

TEST_F(GameMapFerryTest, CompletingALineIntoAPortAddsTheReturnLine) {
    const struct {
        TFerryKey line;
        std::vector<TFerryKey> existing;
        TFerryKey returnKey;
    } cases[] = {
        {key, {}, {7, 1}},
        {key, {{7, 1}}, {7, 2}},
        {key, {{7, 2}, {8, 1}}, {7, 1}},
        {{7, 1}, {}, {7, 2}}, // branch 0 is free but never chosen
    };
    for (const auto& c : cases) {
        // Each case needs its own map, or return lines left by one case would occupy branches in
        // the next.
        TGameMap fresh;
        FillWithLand(fresh);
        fresh.SetTerrain(P, Terrain({ttLand, ttFerryPort}));
        fresh.SetTerrain(W1, Terrain({ttWater}));
        fresh.SetTerrain(W2, Terrain({ttWater}));
        fresh.SetTerrain(F, Terrain({ttLand, ttFerryPort}));
        // Removing a side from an absent key leaves an empty ferry, enough to make the branch
        // count as taken without touching any track.
        for (const TFerryKey& other : c.existing)
            fresh.AddFerryTile(other, HexTile(4, 4), mdLeft, false);
        fresh.AddFerryTile(c.line, P, mdRight, true);
        fresh.AddFerryTile(c.line, W1, mdLeft, true);
        fresh.AddFerryTile(c.line, W1, mdRight, true);
        fresh.AddFerryTile(c.line, W2, mdLeft, true);
        fresh.AddFerryTile(c.line, W2, mdRight, true);
        fresh.AddFerryTile(c.line, F, mdLeft, true); // the port side added last starts the line
        // Copied before completion, because the expected return line is derived from it.
        const Segments line = Items(fresh.GetFerrySegments(c.line));
        ASSERT_EQ(line.front(), (TTrackSegment{F, tdLeftOutbound, tlGround}));
        ASSERT_EQ(line.back(), (TTrackSegment{P, tdRightInbound, tlGround}));

        fresh.CompleteFerry(c.line, true);
        Segments expected;
        // Reading the line backwards and reversing each segment gives the way back: F's outbound
        // start becomes the inbound end, and P's inbound end becomes the outbound start.
        for (auto it = line.rbegin(); it != line.rend(); ++it)
            expected.push_back(it->Reverse());
        EXPECT_EQ(Items(fresh.GetFerrySegments(c.returnKey)), expected);
        EXPECT_TRUE(fresh.IsFerryValid(c.returnKey));
        EXPECT_EQ(Items(fresh.GetFerryDestinations(P, mdRight)), Tiles{F});
        EXPECT_EQ(Items(fresh.GetFerryDestinations(F, mdLeft)), Tiles{P});
        for (TMapDirection side : {mdLeft, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight})
            EXPECT_FALSE(fresh.HasFerryPortAt(P, side)) << side;
    }
}

// Two lines into one port Q: whichever is completed second must still get its way back.
TEST(GameMapFerryPortTest, EveryLineIntoAFormerPortGetsItsReturnLine) {
    TGameMap map;
    FillWithLand(map);
    const TTileID P1 = HexTile(0, 2), W1 = HexTile(1, 2), Q = HexTile(2, 2), W2 = HexTile(3, 2),
                  P2 = HexTile(4, 2);
    for (TTileID port : {P1, Q, P2})
        map.SetTerrain(port, Terrain({ttLand, ttFerryPort}));
    for (TTileID water : {W1, W2})
        map.SetTerrain(water, Terrain({ttWater}));

    const TFerryKey west{7, 0}, east{8, 0};
    // Q's side is added first and the outer port's side last in both lines, so each line runs from
    // its outer port to Q.
    map.AddFerryTile(west, Q, mdLeft, true);
    map.AddFerryTile(west, W1, mdRight, true);
    map.AddFerryTile(west, W1, mdLeft, true);
    map.AddFerryTile(west, P1, mdRight, true);
    map.AddFerryTile(east, Q, mdRight, true);
    map.AddFerryTile(east, W2, mdLeft, true);
    map.AddFerryTile(east, W2, mdRight, true);
    map.AddFerryTile(east, P2, mdLeft, true);
    ASSERT_EQ(map.GetFerryEndTiles(west), (TTileIDPair{P1, Q}));
    ASSERT_EQ(map.GetFerryEndTiles(east), (TTileIDPair{P2, Q}));

    map.CompleteFerry(west, true);
    EXPECT_FALSE(map.GetTerrain(Q).Contains(ttFerryPort)); // Q is a port on its two ferry sides only now
    // Q's own terrain no longer says port at this point, so this completion cannot rely on it to
    // recognise the far end. Key {8, 1} below shows that the return line is still added.
    map.CompleteFerry(east, true);

    // The keys come out sorted by number and then by branch. In order of creation, {8, 0} would
    // stand before {7, 1}.
    EXPECT_EQ(Items(map.GetFerries()), (std::vector<TFerryKey>{{7, 0}, {7, 1}, {8, 0}, {8, 1}}));
    EXPECT_EQ(map.GetFerryEndTiles({7, 1}), (TTileIDPair{Q, P1}));
    EXPECT_EQ(map.GetFerryEndTiles({8, 1}), (TTileIDPair{Q, P2}));
    // Two lines now start at Q, and the side decides which destination is reported.
    EXPECT_EQ(Items(map.GetFerryDestinations(Q, mdLeft)), Tiles{P1});
    EXPECT_EQ(Items(map.GetFerryDestinations(Q, mdRight)), Tiles{P2});
    EXPECT_TRUE(map.HasFerryPortAt(Q, mdLeft));
    EXPECT_TRUE(map.HasFerryPortAt(Q, mdRight));
    EXPECT_FALSE(map.HasFerryPortAt(Q, mdTopLeft));
}

TEST(GameMapFerryUnknownTileTest, SidesOnUnknownTilesAreStoredWithoutTerrainMarks) {
    TGameMap map;
    // Neighbours are known, but no tile has been given terrain. The side can thus be stored in the
    // line, while there is no tile record to put the ferry mark on, and adding the side does not
    // create one.
    map.SetNeighbourFunction(testing::HexNeighbours);
    const TFerryKey key{1, 0};
    map.AddFerryTile(key, HexTile(1, 1), mdRight, true);
    EXPECT_TRUE(map.HasFerrySegment(key, HexTile(1, 1), tdRightInbound));
    EXPECT_FALSE(map.HasFerryLineAt(HexTile(1, 1), mdRight));
    EXPECT_FALSE(map.HasTile(HexTile(1, 1)));
}

} // namespace
} // namespace tolvane
