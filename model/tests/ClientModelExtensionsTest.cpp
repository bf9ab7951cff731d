// The operations on the model's value types and maps that only the client uses.

#include "model/GameMap.h"
#include "model/TLTypes.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

TEST(ClientModelExtensionsTest, OppositeTrackDirectionKeepsTheSense) {
    // Indexed by the numeric value of the direction, so the order of the enumerators matters: 0 is
    // tdNone, 1 to 6 are the outbound directions from right clockwise to top right, and 7 to 12
    // are the inbound ones in the same order.
    const TTrackDirection expected[] = {tdNone,
                                        tdLeftOutbound,
                                        tdTopLeftOutbound,
                                        tdTopRightOutbound,
                                        tdRightOutbound,
                                        tdBottomRightOutbound,
                                        tdBottomLeftOutbound,
                                        tdLeftInbound,
                                        tdTopLeftInbound,
                                        tdTopRightInbound,
                                        tdRightInbound,
                                        tdBottomRightInbound,
                                        tdBottomLeftInbound};
    for (int32_t i = 0; i <= tdTopRightInbound; ++i) {
        const auto direction = static_cast<TTrackDirection>(i);
        EXPECT_EQ(Opposite(direction), expected[i]) << ToString(direction);
        // Taking the opposite twice must lead back to the start, which also holds for tdNone.
        EXPECT_EQ(Opposite(Opposite(direction)), direction) << ToString(direction);
    }
    // 13 is one past tdTopRightInbound, the last direction, and must give tdNone instead of a
    // wrapped value.
    EXPECT_EQ(Opposite(static_cast<TTrackDirection>(13)), tdNone);
}

TEST(ClientModelExtensionsTest, ClockwiseInboundDirectionOfASide) {
    // Each side is paired with the inbound direction of the next side clockwise, so left leads to
    // top left and bottom left leads to left.
    const std::pair<TMapDirection, TTrackDirection> cases[] = {{mdNone, tdNone},
                                                               {mdLeft, tdTopLeftInbound},
                                                               {mdRight, tdBottomRightInbound},
                                                               {mdTopLeft, tdTopRightInbound},
                                                               {mdTopRight, tdRightInbound},
                                                               {mdBottomLeft, tdLeftInbound},
                                                               {mdBottomRight, tdBottomLeftInbound}};
    for (const auto& [side, direction] : cases)
        EXPECT_EQ(ToClockwiseInboundDirection(side), direction) << ToString(side);
}

TEST(ClientModelExtensionsTest, NextInboundClockwiseIsTheSameForBothSensesOfASide) {
    const TTrackDirection expected[] = {tdBottomRightInbound, tdBottomLeftInbound, tdLeftInbound,
                                        tdTopLeftInbound,     tdTopRightInbound,   tdRightInbound};
    for (int32_t side = 0; side < 6; ++side) {
        // Adding the offset works because the six outbound and the six inbound values each run on
        // without a gap and in the same clockwise order. With side 3 both casts land on the left
        // side, and the expected answer is tdTopLeftInbound.
        const auto outbound = static_cast<TTrackDirection>(tdRightOutbound + side);
        const auto inbound = static_cast<TTrackDirection>(tdRightInbound + side);
        EXPECT_EQ(NextInboundClockwise(outbound), expected[side]) << ToString(outbound);
        EXPECT_EQ(NextInboundClockwise(inbound), expected[side]) << ToString(inbound);
    }
    EXPECT_EQ(NextInboundClockwise(tdNone), tdNone);
}

TEST(ClientModelExtensionsTest, RotateTurnsBothWays) {
    EXPECT_EQ(Rotate(mdLeft, 1), mdTopLeft);
    // A negative count turns counter-clockwise, and one step back from left passes the start of
    // the circle.
    EXPECT_EQ(Rotate(mdLeft, -1), mdBottomLeft);
    EXPECT_EQ(Rotate(mdLeft, 0), mdLeft);
    // mdNone is not a side, so there is nothing to turn.
    EXPECT_EQ(Rotate(mdNone, 3), mdNone);
    EXPECT_EQ(Rotate(mdRight, -128), Rotate(mdRight, -2)); // 128 = 21 turns and 2 steps
    EXPECT_EQ(ToString(mdBottomRight), "mdBottomRight");
}

TEST(ClientModelExtensionsTest, FirstTerrainIsTheLowestMember) {
    // The order in the braces does not matter; ttWater wins because its value is lower than that
    // of ttTown.
    EXPECT_EQ(First(TTerrainTypes{ttWater, ttTown}), ttWater);
    EXPECT_EQ(First(TTerrainTypes{}), ttNone);
    // A set that holds ttNone gives the same answer as the empty set, so the result alone cannot
    // tell the two apart.
    EXPECT_EQ(First(TTerrainTypes{ttNone, ttLand}), ttNone);
    EXPECT_EQ(First(TTerrainTypes{ttPrebuiltTrack}), ttPrebuiltTrack);
}

TEST(ClientModelExtensionsTest, TileNumbersTextListsSpecialDestinationsFirst) {
    // The numbers are given out of order and come out ascending. A special destination prints as a
    // negative number, tni14 as -14, which is why it leads the list.
    EXPECT_EQ(ToString(TTileNumbers{tn23, tni14, tn11}), "-14/11/23");
    EXPECT_EQ(ToString(TTileNumbers{}), "");
    EXPECT_EQ(ToString(TTileNumbers{tn66, tnNone}), "0/66");
}

TEST(ClientModelExtensionsTest, SegmentWithoutLevelIsNotValid) {
    // Tile and direction are both real here, so it is the absent level alone that makes the
    // segment invalid.
    const TTrackSegment segment(5, tdLeftInbound);
    EXPECT_EQ(segment.Level, tlNone);
    EXPECT_FALSE(segment.IsValid());
}

TEST(ClientModelExtensionsTest, TileTagIsKeptPerTile) {
    TGameMap map;
    FillWithLand(map);
    const TTileID tile = HexTile(1, 1);
    EXPECT_EQ(map.GetTileTag(tile), 0u);
    map.SetTileTag(tile, 77);
    EXPECT_EQ(map.GetTileTag(tile), 77u);
    // Tagging a tile that the map does not hold is ignored: it neither creates the tile nor keeps
    // the tag, which reads as 0 like one that was never set.
    map.SetTileTag(999, 5);
    EXPECT_FALSE(map.HasTile(999));
    EXPECT_EQ(map.GetTileTag(999), 0u);
}

TEST(ClientModelExtensionsTest, MarginIsSetOnTheSidesAndReadAnywhere) {
    TGameMap map;
    FillWithLand(map);
    const TTileID tile = HexTile(2, 2);
    // One call on the tile puts ttMargin on all six of its sides, as the loop below confirms.
    map.SetMargin(tile, true);
    EXPECT_TRUE(map.IsMargin(tile));
    for (int32_t side = mdLeft; side <= mdBottomRight; ++side)
        EXPECT_TRUE(map.GetSideTerrain(tile, static_cast<TMapDirection>(side)).Contains(ttMargin)) << side;
    map.SetMargin(tile, false);
    EXPECT_FALSE(map.IsMargin(tile));
    EXPECT_FALSE(map.IsMargin(999));
}

TEST(ClientModelExtensionsTest, LabelCountRemovesFromTheEndAndAppendsEmptyLabels) {
    TGameMap map;
    map.AddLabel("North", TPointF{3.0F, 4.0F}, taCenter);
    // One label exists, so two are appended at index 1 and 2, while the label at index 0 keeps its
    // text.
    map.SetLabelCount(3);
    ASSERT_EQ(map.GetLabelCount(), 3);
    EXPECT_EQ(map.GetLabelName(0), "North");
    EXPECT_EQ(map.GetLabelName(2), "");
    EXPECT_EQ(map.GetLabelAnchor(2), (TPointF{0.0F, 0.0F}));
    EXPECT_EQ(map.GetLabelAlignment(2), taLeftJustify);
    map.SetLabelCount(0);
    EXPECT_EQ(map.GetLabelCount(), 0);
}

} // namespace
} // namespace tolvane::testing
