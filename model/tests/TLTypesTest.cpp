/*
 * Checks the value types of a model built on six-sided tiles: sides, track directions and levels,
 * segments, terrain sets, tile numbers, terminals, players, and the helpers that consume iterators
 * over them. Most tests walk a table of inputs and expected results written out by hand, and name
 * the failing row through SCOPED_TRACE or a streamed message. Loops that cast a counter to an
 * enumeration depend on its ordinal order, so reordering an enumeration means reordering the
 * matching columns or names. The tests share constant tables and two small helpers but no changing
 * state, so they can run in any order.
 */
#include "model/TLTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------------------
// Sides of a tile

struct SideRow {
    TMapDirection Side;
    TMapDirection Opposite;
    // Result of a single step. Starting at mdRight, clockwise runs mdBottomRight, mdBottomLeft,
    // mdLeft, mdTopLeft, mdTopRight and back to mdRight.
    TMapDirection Clockwise;
    TMapDirection CounterClockwise;
    // Both track directions lie on the same Side: inbound enters the tile through it, outbound
    // leaves through it.
    TTrackDirection Inbound;
    TTrackDirection Outbound;
};

// Rows are found by their Side field, not by index, so their order is free. The mdNone row belongs
// here because every conversion has to map "no side" to "no side" or tdNone.
const SideRow SideTable[] = {
    {mdLeft, mdRight, mdTopLeft, mdBottomLeft, tdLeftInbound, tdLeftOutbound},
    {mdRight, mdLeft, mdBottomRight, mdTopRight, tdRightInbound, tdRightOutbound},
    {mdTopLeft, mdBottomRight, mdTopRight, mdLeft, tdTopLeftInbound, tdTopLeftOutbound},
    {mdTopRight, mdBottomLeft, mdRight, mdTopLeft, tdTopRightInbound, tdTopRightOutbound},
    {mdBottomLeft, mdTopRight, mdLeft, mdBottomRight, tdBottomLeftInbound, tdBottomLeftOutbound},
    {mdBottomRight, mdTopLeft, mdBottomLeft, mdRight, tdBottomRightInbound, tdBottomRightOutbound},
    {mdNone, mdNone, mdNone, mdNone, tdNone, tdNone},
};

TEST(MapDirection, OppositeRotationsAndTrackDirectionsOfEachSide) {
    for (const SideRow& row : SideTable) {
        SCOPED_TRACE(ToString(row.Side));
        EXPECT_EQ(Opposite(row.Side), row.Opposite);
        EXPECT_EQ(RotateClockwise(row.Side, 1), row.Clockwise);
        EXPECT_EQ(RotateCounterClockwise(row.Side, 1), row.CounterClockwise);
        EXPECT_EQ(ToInboundTrackDirection(row.Side), row.Inbound);
        EXPECT_EQ(ToOutboundTrackDirection(row.Side), row.Outbound);
        // The flag selects the sense: true must agree with the inbound conversion, false with the
        // outbound one.
        EXPECT_EQ(ToTrackDirection(row.Side, true), row.Inbound);
        EXPECT_EQ(ToTrackDirection(row.Side, false), row.Outbound);
    }
}

TEST(MapDirection, RotationsComeBackToTheStart) {
    for (const SideRow& row : SideTable) {
        SCOPED_TRACE(ToString(row.Side));
        EXPECT_EQ(RotateClockwise(row.Side, 0), row.Side);
        // Six steps of one side each make a full turn.
        EXPECT_EQ(RotateClockwise(row.Side, 6), row.Side);
        EXPECT_EQ(RotateCounterClockwise(row.Side, 6), row.Side);
        EXPECT_EQ(RotateCounterClockwise(RotateClockwise(row.Side, 1), 1), row.Side);
        // Going n steps one way must equal going 6 - n steps the other way. From mdLeft, 2
        // clockwise steps reach mdTopRight, and so do 4 counterclockwise ones through
        // mdBottomLeft, mdBottomRight and mdRight. The bound of 6 keeps the difference from going
        // below zero before the cast to an unsigned type.
        for (uint8_t steps = 0; steps <= 6; ++steps)
            EXPECT_EQ(RotateClockwise(row.Side, steps),
                      RotateCounterClockwise(row.Side, static_cast<uint8_t>(6 - steps)));
        EXPECT_EQ(RotateClockwise(row.Side, 255), RotateClockwise(row.Side, 3)); // 255 = 42 turns + 3
        // Three steps are half a turn, so this ends on the same opposite side as the clockwise
        // case above.
        EXPECT_EQ(RotateCounterClockwise(row.Side, 255), RotateCounterClockwise(row.Side, 3));
    }
    // The loop pins mdNone to a fixed value only for 0 and 6 steps; for the counts between, it
    // just compares the two rotations with each other. These lines make sure that such a count
    // leaves mdNone alone too.
    EXPECT_EQ(RotateClockwise(mdNone, 2), mdNone);
    EXPECT_EQ(RotateCounterClockwise(mdNone, 5), mdNone);
}

// The angle depends on how many steps lie between the two sides: one step gives 60, two give 120,
// and three (the opposite side) give 0. The same side and mdNone give 0 as well, so 0 alone does
// not tell a straight line from a missing or repeated side. The relation is symmetric, which makes
// the table equal to its own transpose.
TEST(MapDirection, CurveAngleBetweenTwoSides) {
    // Columns: next side None, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight.
    const std::vector<std::pair<TMapDirection, std::vector<uint16_t>>> table = {
        {mdNone, {0, 0, 0, 0, 0, 0, 0}},
        {mdLeft, {0, 0, 0, 60, 120, 60, 120}},
        {mdRight, {0, 0, 0, 120, 60, 120, 60}},
        {mdTopLeft, {0, 60, 120, 0, 60, 120, 0}},
        {mdTopRight, {0, 120, 60, 60, 0, 0, 120}},
        {mdBottomLeft, {0, 60, 120, 120, 0, 0, 60}},
        {mdBottomRight, {0, 120, 60, 0, 120, 60, 0}},
    };
    // The column is reached by casting 0 to 6, so each angle list has to follow the ordinals of
    // TMapDirection, with mdNone first.
    for (const auto& [side, angles] : table)
        for (int next = 0; next < 7; ++next)
            EXPECT_EQ(CurveAngle(side, static_cast<TMapDirection>(next)), angles[static_cast<size_t>(next)])
                << ToString(side) << " -> " << ToString(static_cast<TMapDirection>(next));
}

// ---------------------------------------------------------------------------------------------------
// Track directions

struct TrackDirectionRow {
    TTrackDirection Direction;
    // Spelled out instead of taken from ToString, because ToString is itself checked against it.
    const char* Name;
    TMapDirection Side;
    // Kept apart from Inbound because neither is the negation of the other: both are false for
    // tdNone.
    bool Outbound;
    bool Inbound;
    // Same side of the same tile, travelled the other way.
    TTrackDirection Reverse;
    // The same crossing seen from the neighbouring tile: leaving through the right side is
    // entering the next tile through its left side, so both side and sense flip.
    TTrackDirection AcrossEdge;
};

// One row for each direction: tdNone, the six outbound ones and the six inbound ones, both groups
// running clockwise from the right side. A new direction needs a row here as well as an entry in
// the name list.
const TrackDirectionRow TrackDirectionTable[] = {
    {tdNone, "tdNone", mdNone, false, false, tdNone, tdNone},
    {tdRightOutbound, "tdRightOutbound", mdRight, true, false, tdRightInbound, tdLeftInbound},
    {tdBottomRightOutbound, "tdBottomRightOutbound", mdBottomRight, true, false, tdBottomRightInbound,
     tdTopLeftInbound},
    {tdBottomLeftOutbound, "tdBottomLeftOutbound", mdBottomLeft, true, false, tdBottomLeftInbound,
     tdTopRightInbound},
    {tdLeftOutbound, "tdLeftOutbound", mdLeft, true, false, tdLeftInbound, tdRightInbound},
    {tdTopLeftOutbound, "tdTopLeftOutbound", mdTopLeft, true, false, tdTopLeftInbound, tdBottomRightInbound},
    {tdTopRightOutbound, "tdTopRightOutbound", mdTopRight, true, false, tdTopRightInbound,
     tdBottomLeftInbound},
    {tdRightInbound, "tdRightInbound", mdRight, false, true, tdRightOutbound, tdLeftOutbound},
    {tdBottomRightInbound, "tdBottomRightInbound", mdBottomRight, false, true, tdBottomRightOutbound,
     tdTopLeftOutbound},
    {tdBottomLeftInbound, "tdBottomLeftInbound", mdBottomLeft, false, true, tdBottomLeftOutbound,
     tdTopRightOutbound},
    {tdLeftInbound, "tdLeftInbound", mdLeft, false, true, tdLeftOutbound, tdRightOutbound},
    {tdTopLeftInbound, "tdTopLeftInbound", mdTopLeft, false, true, tdTopLeftOutbound, tdBottomRightOutbound},
    {tdTopRightInbound, "tdTopRightInbound", mdTopRight, false, true, tdTopRightOutbound,
     tdBottomLeftOutbound},
};

TEST(TrackDirection, SideSenseReverseAndAcrossEdgeOfEachValue) {
    for (const TrackDirectionRow& row : TrackDirectionTable) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ToString(row.Direction), row.Name);
        EXPECT_EQ(ToMapDirection(row.Direction), row.Side);
        EXPECT_EQ(IsOutbound(row.Direction), row.Outbound);
        EXPECT_EQ(IsInbound(row.Direction), row.Inbound);
        EXPECT_EQ(Reverse(row.Direction), row.Reverse);
        EXPECT_EQ(AcrossEdge(row.Direction), row.AcrossEdge);
        // AcrossEdge and Reverse each undo themselves. This catches a wrong pair of entries even
        // where a single lookup looks plausible.
        EXPECT_EQ(AcrossEdge(AcrossEdge(row.Direction)), row.Direction);
        EXPECT_EQ(Reverse(Reverse(row.Direction)), row.Direction);
        // Only a direction of the opposite sense is turned round. For tdNone both flags are false,
        // so the expected value falls through to tdNone itself.
        EXPECT_EQ(ToInbound(row.Direction), row.Outbound ? row.Reverse : row.Direction);
        EXPECT_EQ(ToOutbound(row.Direction), row.Inbound ? row.Reverse : row.Direction);
    }
}

// Reading compares the whole name, prefix included, and ignores case. Anything else yields tdNone
// instead of an error, so a caller cannot tell bad text from a stored "tdNone".
TEST(TrackDirection, ReadsNamesWithoutRegardToAsciiCase) {
    EXPECT_EQ(TrackDirectionFromString("TDLEFTINBOUND"), tdLeftInbound);
    EXPECT_EQ(TrackDirectionFromString("tdtoprightoutbound"), tdTopRightOutbound);
    EXPECT_EQ(TrackDirectionFromString(""), tdNone);
    // Blanks are not trimmed, a mere beginning of a name does not match, and digits are not taken
    // as an ordinal.
    EXPECT_EQ(TrackDirectionFromString(" tdLeftInbound"), tdNone);
    EXPECT_EQ(TrackDirectionFromString("tdLeft"), tdNone);
    EXPECT_EQ(TrackDirectionFromString("7"), tdNone);
}

// Position i in a name list has to be the name of ordinal i. A name inserted in the wrong place
// shifts the ones after it, and the round trip fails from there on.
TEST(EnumerationNames, EveryNameReadsBackToItsValue) {
    for (size_t i = 0; i < TrackDirectionNames.size(); ++i)
        EXPECT_EQ(TrackDirectionFromString(TrackDirectionNames[i]), static_cast<TTrackDirection>(i));
    for (size_t i = 0; i < TrackLevelNames.size(); ++i) {
        EXPECT_EQ(TrackLevelFromString(ToString(static_cast<TTrackLevel>(i))), static_cast<TTrackLevel>(i));
        // Upper-casing the name shows that levels, like track directions, are read without regard
        // to case.
        EXPECT_EQ(TrackLevelFromString(UpperCase(TrackLevelNames[i])), static_cast<TTrackLevel>(i));
    }
    for (size_t i = 0; i < TrackStateNames.size(); ++i)
        EXPECT_EQ(TrackStateFromString(ToString(static_cast<TTrackState>(i))), static_cast<TTrackState>(i));
    for (size_t i = 0; i < OperatingCostTypeNames.size(); ++i)
        EXPECT_EQ(OperatingCostTypeFromString(ToString(static_cast<TOperatingCostType>(i))),
                  static_cast<TOperatingCostType>(i));

    EXPECT_EQ(ToString(tsPending), "tsPending");
    EXPECT_EQ(ToString(ocSharpCurve), "ocSharpCurve");
    EXPECT_EQ(ToString(mdBottomRight), "mdBottomRight");
    EXPECT_EQ(ToString(pkExclusive_A_B_AB), "pkExclusive_A_B_AB");
    // An unknown name and a name without its prefix both give the None value of the enumeration
    // concerned.
    EXPECT_EQ(TrackLevelFromString("tlUp"), tlNone);
    EXPECT_EQ(TrackStateFromString("built"), tsNone);
    EXPECT_EQ(OperatingCostTypeFromString("Tunnel"), ocNone);
    // 13 is one past the last track direction. The text has to be empty, so the ordinal must be
    // checked before it is used as an index into the names.
    EXPECT_EQ(ToString(static_cast<TTrackDirection>(13)), "");
}

// ---------------------------------------------------------------------------------------------------
// Levels and heights

TEST(TrackLevel, HeightsUphillAndReverseOfEachLevel) {
    struct Row {
        TTrackLevel Level;
        // Heights at the beginning and end of the run in travel direction: -1 lowered, 0 ground, 1
        // raised.
        TTrackHeight Start, End;
        bool Uphill;
        TTrackLevel Reverse;
    };
    // tlNone spans -127 to 127, values that no real level has, so it does not join up with one by
    // accident. It still does not count as uphill, which means that comparing start with end is
    // not enough to decide IsUphill. Reversing a ramp swaps its ends, so tlGroundToRaised (0 to 1)
    // becomes tlRaisedToGround (1 to 0), while flat levels stay as they are.
    const Row table[] = {
        {tlNone, -127, 127, false, tlNone},
        {tlGround, 0, 0, false, tlGround},
        {tlRaised, 1, 1, false, tlRaised},
        {tlLowered, -1, -1, false, tlLowered},
        {tlGroundToRaised, 0, 1, true, tlRaisedToGround},
        {tlRaisedToGround, 1, 0, false, tlGroundToRaised},
        {tlLoweredToGround, -1, 0, true, tlGroundToLowered},
        {tlGroundToLowered, 0, -1, false, tlLoweredToGround},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(ToString(row.Level));
        EXPECT_EQ(StartHeight(row.Level), row.Start);
        EXPECT_EQ(EndHeight(row.Level), row.End);
        EXPECT_EQ(IsUphill(row.Level), row.Uphill);
        EXPECT_EQ(Reverse(row.Level), row.Reverse);
    }
    // The limits cover the real levels only; the 127s of tlNone lie outside them on purpose of the
    // comparison with real heights.
    EXPECT_EQ(TrackHeightMinValue, -1);
    EXPECT_EQ(TrackHeightMaxValue, 1);
}

// ---------------------------------------------------------------------------------------------------
// Track and tile segments

TEST(TrackSegment, ReverseTurnsDirectionAndRamp) {
    // Leaves tile 5 to the right while climbing from 0 to 1. Travelled backwards it enters through
    // the right side and descends from 1 to 0, so direction and level have to turn together.
    const TTrackSegment up(5, tdRightOutbound, tlGroundToRaised);
    const TTrackSegment down = up.Reverse();
    EXPECT_EQ(down, TTrackSegment(5, tdRightInbound, tlRaisedToGround));
    EXPECT_TRUE(up.IsUphill());
    EXPECT_FALSE(down.IsUphill());
    // AsInbound and AsOutbound reverse the whole segment, ramp included, when the sense differs,
    // and return it unchanged when it already fits.
    EXPECT_EQ(up.AsInbound(), down);
    EXPECT_EQ(up.AsOutbound(), up);
    EXPECT_EQ(down.AsOutbound(), up);
    EXPECT_EQ(down.AsInbound(), down);
}

// The outer height is the one at the tile's edge, the inner height the one at the other end. An
// inbound segment starts at the edge, so its outer height is the start height and its inner height
// the end height; outbound is the other way round. For tlGroundToRaised that gives inner 0 and
// outer 1 when outbound, but inner 1 and outer 0 when inbound.
TEST(TrackSegment, InnerAndOuterHeights) {
    struct Row {
        TTrackSegment Segment;
        TTrackHeight Inner, Outer;
    };
    // Without a direction there is no inner or outer end, and both heights are 0 even if the level
    // is a ramp.
    const Row table[] = {
        {{1, tdLeftInbound, tlNone}, 127, -127}, // a segment without level meets no real height
        {{1, tdLeftOutbound, tlNone}, -127, 127},          {{1, tdNone, tlGroundToRaised}, 0, 0},
        {{1, tdRightOutbound, tlGroundToRaised}, 0, 1},    {{1, tdRightInbound, tlGroundToRaised}, 1, 0},
        {{1, tdTopLeftInbound, tlLoweredToGround}, 0, -1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.Segment.ToJson());
        EXPECT_EQ(row.Segment.InnerHeight(), row.Inner);
        EXPECT_EQ(row.Segment.OuterHeight(), row.Outer);
    }
}

// IsEmpty looks at tile and direction and ignores the level, while IsValid demands tile, direction
// and level together. The two are not opposites: tile 3 with tdLeftInbound and tlNone is neither
// empty nor valid.
TEST(TrackSegment, EmptyAndValid) {
    EXPECT_TRUE(TTrackSegment().IsEmpty());
    EXPECT_TRUE(TTrackSegment(0, tdNone, tlGround).IsEmpty());
    EXPECT_FALSE(TTrackSegment(0, tdLeftInbound, tlNone).IsEmpty());
    EXPECT_FALSE(TTrackSegment(3, tdNone, tlNone).IsEmpty());
    EXPECT_FALSE(TTrackSegment(3, tdLeftInbound, tlNone).IsValid());
    EXPECT_FALSE(TTrackSegment(0, tdLeftInbound, tlGround).IsValid());
    EXPECT_FALSE(TTrackSegment(3, tdNone, tlGround).IsValid());
    EXPECT_TRUE(TTrackSegment(3, tdLeftInbound, tlGround).IsValid());
    // Equality takes the level into account, so the same run at another height is a different
    // segment.
    EXPECT_NE(TTrackSegment(3, tdLeftInbound, tlGround), TTrackSegment(3, tdLeftInbound, tlRaised));
}

TEST(TrackSegment, ConversionsToAndFromTileSegments) {
    const TTrackSegment segment(8, tdBottomLeftInbound, tlRaised);
    EXPECT_EQ(segment.GetMapDirection(), mdBottomLeft);
    // A tile segment keeps tile and side only. Sense and level are lost, which is why the way back
    // below yields tlNone and has to be told the sense.
    EXPECT_EQ(segment.ToTileSegment(), TTileSegment(8, mdBottomLeft));

    const TTileSegment side(8, mdTopRight);
    EXPECT_EQ(side.ToOutboundTrackSegment(), TTrackSegment(8, tdTopRightOutbound, tlNone));
    EXPECT_EQ(side.ToInboundTrackSegment(), TTrackSegment(8, tdTopRightInbound, tlNone));
    // True means inbound here, as it does for ToTrackDirection.
    EXPECT_EQ(side.ToTrackSegment(true), side.ToInboundTrackSegment());
    EXPECT_EQ(side.ToTrackSegment(false), side.ToOutboundTrackSegment());
    // With no side there is no direction to derive, but the tile is kept.
    EXPECT_EQ(TTileSegment(8, mdNone).ToOutboundTrackSegment(), TTrackSegment(8, tdNone, tlNone));
    EXPECT_NE(TTileSegment(8, mdLeft), TTileSegment(9, mdLeft));
}

// Entering through one side and leaving through another: the turn angle of the half-tracks.
TEST(TrackSegment, CurveAngleFromAnInboundSegment) {
    // Columns: next outbound on Right, BottomRight, BottomLeft, Left, TopLeft, TopRight.
    const std::vector<std::pair<TTrackDirection, std::vector<int16_t>>> table = {
        {tdRightInbound, {0, 120, 60, 0, 60, 120}},      {tdBottomRightInbound, {120, 0, 120, 60, 0, 60}},
        {tdBottomLeftInbound, {60, 120, 0, 120, 60, 0}}, {tdLeftInbound, {0, 60, 120, 0, 120, 60}},
        {tdTopLeftInbound, {60, 0, 60, 120, 0, 120}},    {tdTopRightInbound, {120, 60, 0, 60, 120, 0}},
    };
    // The angle is the change of heading. Entering through the right side means heading left, so
    // leaving by the left side is 0, by the bottom left 60 and by the bottom right 120. A
    // neighbouring side is therefore the sharper turn, the reverse of the side-to-side table
    // above. Leaving through the entry side also gives 0.
    for (const auto& [entry, angles] : table) {
        const TTrackSegment in(4, entry, tlGround);
        for (int out = tdRightOutbound; out <= tdTopRightOutbound; ++out) {
            // The level differs from that of the entry on purpose: heights must not influence the
            // angle.
            const TTrackSegment next(4, static_cast<TTrackDirection>(out), tlRaised);
            // Outbound directions start at ordinal 1 while the columns start at 0.
            EXPECT_EQ(in.CurveAngle(next), angles[static_cast<size_t>(out - 1)])
                << ToString(entry) << " -> " << ToString(next.Direction);
        }
        // Two inbound segments do not form a way through a tile, yet the answer is 0 and not -1. A
        // result of 0 is thus no proof that the segments connect.
        for (int inbound = tdRightInbound; inbound <= tdTopRightInbound; ++inbound)
            EXPECT_EQ(in.CurveAngle(TTrackSegment(4, static_cast<TTrackDirection>(inbound), tlGround)), 0);
        EXPECT_EQ(in.CurveAngle(TTrackSegment()), 0);
    }
}

// An outbound segment can be continued only by the inbound direction facing it across the edge,
// and that continuation is straight. Every other direction gives -1, including tdNone and the
// outbound ones. The caller has to check for -1 before using the result as an angle.
TEST(TrackSegment, CurveAngleFromAnOutboundSegmentOnlyAcrossTheEdge) {
    const std::pair<TTrackDirection, TTrackDirection> facing[] = {
        {tdRightOutbound, tdLeftInbound},          {tdBottomRightOutbound, tdTopLeftInbound},
        {tdBottomLeftOutbound, tdTopRightInbound}, {tdLeftOutbound, tdRightInbound},
        {tdTopLeftOutbound, tdBottomRightInbound}, {tdTopRightOutbound, tdBottomLeftInbound},
    };
    for (const auto& [out, across] : facing) {
        const TTrackSegment segment(7, out, tlGround);
        // Runs through every track direction from tdNone to the last inbound one, so exactly one
        // candidate per row may yield 0.
        for (int next = tdNone; next <= tdTopRightInbound; ++next) {
            // Tiles and levels are not looked at.
            const TTrackSegment candidate(99, static_cast<TTrackDirection>(next), tlLowered);
            EXPECT_EQ(segment.CurveAngle(candidate), next == across ? 0 : -1)
                << ToString(out) << " -> " << ToString(candidate.Direction);
        }
    }
    // A segment without direction has no continuation at all, not even another one without
    // direction.
    for (int next = tdNone; next <= tdTopRightInbound; ++next)
        EXPECT_EQ(TTrackSegment(7, tdNone, tlGround)
                      .CurveAngle(TTrackSegment(7, static_cast<TTrackDirection>(next), tlGround)),
                  -1);
}

TEST(TrackSegment, JsonForm) {
    const TTrackSegment segment(12, tdRightOutbound, tlGround);
    // Compares the exact text, which fixes the order of the members, the absence of blanks and the
    // use of names instead of ordinals.
    EXPECT_EQ(segment.ToJson(), R"({"TileID":12,"Direction":"tdRightOutbound","Level":"tlGround"})");
    EXPECT_EQ(TTrackSegment::FromJson(segment.ToJson()), segment);
    // The largest 32-bit unsigned tile number must survive the round trip; going through a signed
    // 32-bit value would turn it into -1.
    const TTrackSegment highTile(4294967295u, tdTopLeftInbound, tlGroundToLowered);
    EXPECT_EQ(TTrackSegment::FromJson(highTile.ToJson()), highTile);
}

// Reading a segment does not raise. Each member that is missing, of the wrong type or out of range
// falls back to its own default while the others are kept, and text that is no JSON object gives
// an empty segment.
TEST(TrackSegment, ReadingSwallowsBadText) {
    struct Row {
        const char* Text;
        TTrackSegment Expected;
    };
    // In the third row the quoted "3" and the ordinal 7 are not converted, so tile and direction
    // stay at their defaults. A TileID of -1 becomes 0 instead of wrapping to 4294967295, and the
    // direction and level beside it are still read. A number such as 6.0 is accepted because it
    // has a whole value.
    const Row table[] = {
        {R"({"TileID":3,"Direction":"tdLeftInbound"})", {3, tdLeftInbound, tlNone}},
        {R"({"Level":"TLRAISED","Direction":"TDLEFTOUTBOUND","TileID":3})", {3, tdLeftOutbound, tlRaised}},
        {R"({"TileID":"3","Direction":7,"Level":null})", {0, tdNone, tlNone}},
        {R"({"TileID":-1,"Direction":"tdLeftInbound","Level":"tlGround"})", {0, tdLeftInbound, tlGround}},
        {R"({"TileID":4294967296})", {0, tdNone, tlNone}},
        {R"({"TileID":6.0})", {6, tdNone, tlNone}},
        {R"([1,"tdLeftInbound","tlGround"])", {}},
        {"{\"TileID\":3", {}},
        {"", {}},
        {"not json", {}},
    };
    for (const Row& row : table)
        EXPECT_EQ(TTrackSegment::FromJson(row.Text), row.Expected) << row.Text;
}

// ---------------------------------------------------------------------------------------------------
// Terrain

TEST(TerrainType, TextIsTheNameWithoutItsPrefix) {
    // Unlike the other enumerations, whose text keeps the prefix, terrain text drops the leading
    // "tt".
    EXPECT_EQ(ToString(ttJunctionStation), "JunctionStation");
    EXPECT_EQ(ToString(ttNone), "None");
    EXPECT_EQ(ToString(ttCountryBorder), "CountryBorder");
    EXPECT_EQ(ToString(ttPrebuiltTrack), "PrebuiltTrack");
    // Putting the prefix back must give the listed name, which also ties each ordinal to its
    // position in the list.
    for (size_t i = 0; i < TerrainTypeNames.size(); ++i)
        EXPECT_EQ("tt" + ToString(static_cast<TTerrainType>(i)), TerrainTypeNames[i]);
}

TEST(TerrainTypes, MemberNIsBitN) {
    // The ordinals 3, 5 and 18 set the bits 8, 32 and 262144, so the mask is 262184. Since the
    // mask is a number that can be stored, moving a terrain type in the enumeration changes the
    // meaning of existing masks.
    TTerrainTypes set{ttHill, ttTown, ttPrebuiltTrack};
    EXPECT_EQ(set.ToMask(), (1u << 3) | (1u << 5) | (1u << 18));
    EXPECT_TRUE(set.Contains(ttTown));
    EXPECT_FALSE(set.Contains(ttLand));
    EXPECT_EQ(TTerrainTypes::FromMask(set.ToMask()), set);
    // Bits above the last terrain type are no members.
    EXPECT_EQ(TTerrainTypes::FromMask(0xFFFFFFFFu).ToMask(), (1u << 19) - 1);
    // A value beyond the last terrain type is simply not a member; asking for it is allowed.
    EXPECT_FALSE(set.Contains(static_cast<TTerrainType>(25)));

    std::vector<TTerrainType> members(set.begin(), set.end());
    // Members come out by ordinal, whatever the order in which they were put in.
    EXPECT_THAT(members, ElementsAre(ttHill, ttTown, ttPrebuiltTrack));
    set.Exclude(ttTown);
    // ttNone is an ordinary member of the set and comes first when iterating.
    set.Include(ttNone);
    EXPECT_THAT(std::vector<TTerrainType>(set.begin(), set.end()),
                ElementsAre(ttNone, ttHill, ttPrebuiltTrack));
    EXPECT_TRUE(TTerrainTypes().IsEmpty());
    // For an empty set the first position is already the end, so a range-for does not enter its
    // body.
    EXPECT_EQ(TTerrainTypes().begin(), TTerrainTypes().end());
}

// ---------------------------------------------------------------------------------------------------
// Tile numbers

TEST(TileNumber, FromInteger) {
    struct Row {
        int32_t Number;
        // Asks for a special destination even when Number is positive.
        bool Special;
        TTileNumber Expected;
    };
    // A tile number has two digits, each from 1 to 6, so 10, 17, 60, 67 and 7 give tnNone. A
    // special destination results from a negative number, from the flag, or from both: 23 with the
    // flag, -23 without it and -23 with it all give tni23. The smallest int32_t has no positive
    // counterpart, so it must be turned away without being negated.
    const Row table[] = {
        {0, false, tnNone},
        {10, false, tnNone},
        {17, false, tnNone},
        {60, false, tnNone},
        {67, false, tnNone},
        {-7, false, tnNone},
        {7, false, tnNone},
        {0, true, tnNone},
        {-67, true, tnNone},
        {std::numeric_limits<int32_t>::min(), false, tnNone},
        {std::numeric_limits<int32_t>::max(), true, tnNone},
        {11, false, tn11},
        {23, false, tn23},
        {66, false, tn66},
        {-66, false, tni66},
        {-23, false, tni23},
        {-11, false, tni11},
        {66, true, tni66},
        {23, true, tni23},
        {-23, true, tni23},
    };
    for (const Row& row : table)
        EXPECT_EQ(TileNumberFromInteger(row.Number, row.Special), row.Expected)
            << row.Number << (row.Special ? " special" : "");
}

// Takes the expected values from the name itself: "tni23" ends in the digits 23 and starts with
// "tni", so its integer form is -23. This keeps names, ordinals and numbers in step without a
// third table.
TEST(TileNumber, IntegerFormMatchesTheDigitsOfTheName) {
    // Starts at 1 because tnNone has no digits in its name.
    for (int ordinal = 1; ordinal <= tn66; ++ordinal) {
        const auto number = static_cast<TTileNumber>(ordinal);
        const std::string name(TileNumberNames[static_cast<size_t>(ordinal)]);
        const int digits = std::stoi(name.substr(name.size() - 2));
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        const bool special = name.rfind("tni", 0) == 0;
        SCOPED_TRACE(name);
        EXPECT_EQ(ToInteger(number), special ? -digits : digits);
        EXPECT_EQ(ToNumber(number), digits);
        EXPECT_EQ(IsSpecialDestination(number), special);
        EXPECT_EQ(IsTown(number), !special);
        // The sign alone is enough to restore the value; the flag is not needed when the number
        // came from ToInteger.
        EXPECT_EQ(TileNumberFromInteger(ToInteger(number)), number);
    }
    // The text is the signed number, not the name as with directions or levels.
    EXPECT_EQ(ToString(tni23), "-23");
    EXPECT_EQ(ToString(tn23), "23");
    EXPECT_EQ(ToString(tnNone), "0");
    EXPECT_EQ(ToNumber(tni23), 23);
    // tnNone is neither town nor special destination, so the two tests are not each other's
    // negation outside the loop above.
    EXPECT_FALSE(IsTown(tnNone));
    EXPECT_FALSE(IsSpecialDestination(tnNone));
}

TEST(TileNumbers, HasTownAndCountLeaveOutTheNoneValue) {
    TTileNumbers all;
    // Includes tnNone as ordinal 0, so the set holds 73 values of which 72 are counted: 36 towns
    // and 36 special destinations.
    for (int i = 0; i <= tn66; ++i)
        all.Include(static_cast<TTileNumber>(i));
    EXPECT_EQ(CountTileNumbers(TTileNumbers()), 0);
    EXPECT_EQ(CountTileNumbers(TTileNumbers{tnNone}), 0);
    EXPECT_EQ(CountTileNumbers(all), 72);
    // Special destinations and tnNone do not count as towns.
    EXPECT_FALSE(HasTown(TTileNumbers{tni11, tni66, tnNone}));
    EXPECT_TRUE(HasTown(TTileNumbers{tni11, tn11}));
    const TTileNumbers numbers{tn23, tni14, tn11};
    // Special destinations have the lower ordinals, so tni14 precedes both towns although it was
    // named second.
    EXPECT_THAT(std::vector<TTileNumber>(numbers.begin(), numbers.end()), ElementsAre(tni14, tn11, tn23));
}

// ---------------------------------------------------------------------------------------------------
// Terminals

TEST(Terminal, OrderIsByNumberOrdinalThenTile) {
    EXPECT_EQ(CompareTerminals({tni66, 1}, {tn11, 1}), -1);
    EXPECT_EQ(CompareTerminals({tn11, 2}, {tn11, 1}), 1);
    EXPECT_EQ(CompareTerminals({tn11, 2}, {tn11, 2}), 0);
    // Tile IDs compare as unsigned values. Taking the difference as a signed 32-bit number would
    // make 4294967295 look smaller than 1.
    EXPECT_EQ(CompareTerminals({tn11, 4294967295u}, {tn11, 1}), 1);
    // A terminal built from a tile alone has tnNone as its number and so sorts ahead of every
    // numbered one.
    EXPECT_EQ(TTerminalComparer().Compare(TTerminal(5), {tni11, 1}), -1);

    std::vector<TTerminal> terminals{{tn11, 2}, {tni66, 1}, {tn11, 1}, TTerminal(9), {tni11, 3}};
    // The comparer also serves as the "less than" that std::sort calls, so both of its forms must
    // agree on the order.
    std::sort(terminals.begin(), terminals.end(), TTerminalComparer());
    // tni11 comes before tni66 because ordinals decide; by integer form, -66 would come before
    // -11.
    EXPECT_THAT(terminals, ElementsAre(TTerminal(tnNone, 9), TTerminal(tni11, 3), TTerminal(tni66, 1),
                                       TTerminal(tn11, 1), TTerminal(tn11, 2)));
}

TEST(Terminal, JsonForm) {
    // The sign already marks a special destination, but the flag is written too, since reading
    // discards the number if the flag is missing.
    EXPECT_EQ(TTerminal(tni23, 9).ToJson(), R"({"Number":-23,"TileID":9,"SpecialDestination":true})");
    EXPECT_EQ(TTerminal(tn11, 4).ToJson(), R"({"Number":11,"TileID":4,"SpecialDestination":false})");
    EXPECT_EQ(TTerminal(7).ToJson(), R"({"Number":0,"TileID":7,"SpecialDestination":false})");
    for (const TTerminal& terminal : {TTerminal(tni23, 9), TTerminal(tn66, 1), TTerminal(3)})
        EXPECT_EQ(TTerminal::FromJson(terminal.ToJson()), terminal);
}

// The flag has to be present for the number to count. Once it is, either a negative sign or a true
// flag makes a special destination. A flag that is not a boolean counts as present but false, so
// 23 with "yes" is read as tn23.
TEST(Terminal, ReadingTrustsTheNumberOnlyWithItsSpecialDestinationFlag) {
    struct Row {
        const char* Text;
        TTerminal Expected;
    };
    // 4294967319 is 2^32 + 23 and would turn into 23 if cut to 32 bits, so the range is to be
    // checked on the full value. The smallest 64-bit integer cannot be negated and has to end as
    // tnNone with either flag. A bad number does not affect the tile, which is still read as 9.
    const Row table[] = {
        {R"({"Number":-23,"TileID":9})", {tnNone, 9}},
        {R"({"Number":-23,"TileID":9,"SpecialDestination":false})", {tni23, 9}},
        {R"({"Number":23,"TileID":9,"SpecialDestination":false})", {tn23, 9}},
        {R"({"Number":23,"TileID":9,"SpecialDestination":true})", {tni23, 9}},
        {R"({"TileID":9,"SpecialDestination":true})", {tnNone, 9}},
        {R"({"Number":23,"SpecialDestination":"yes"})", {tn23, 0}},
        {R"({"Number":"23","TileID":"9","SpecialDestination":true})", {tnNone, 0}},
        {R"({"Number":4294967319,"TileID":9,"SpecialDestination":false})", {tnNone, 9}},
        {R"({"Number":-9223372036854775808,"TileID":9,"SpecialDestination":true})", {tnNone, 9}},
        {R"({"Number":-9223372036854775808,"TileID":9,"SpecialDestination":false})", {tnNone, 9}},
        {"[]", {}},
        {"{}", {}},
    };
    for (const Row& row : table)
        EXPECT_EQ(TTerminal::FromJson(row.Text), row.Expected) << row.Text;
}

// Text that cannot be parsed raises here, unlike for track segments. JSON of the wrong shape, such
// as "[]" in the table above, still gives a default terminal.
TEST(Terminal, ReadingTextThatIsNotJsonRaises) {
    EXPECT_THROW(TTerminal::FromJson("{\"Number\":"), Error);
    EXPECT_THROW(TTerminal::FromJson(""), Error);
}

// ---------------------------------------------------------------------------------------------------
// Players (track owners and owner selectors)

TEST(Player, ConstructorsCountAndValidity) {
    struct Row {
        TPlayer Player;
        // Built from both ids and the mask, so the row shows what the shorter constructors fill
        // in.
        TPlayer Expected;
        int32_t Count;
        bool Valid;
    };
    // A single owner is stored with its id in both places, so TPlayer(7) equals (7, 7). Count goes
    // by mask and ids: 0 for pkNone or two zero ids, 1 for equal ids, 2 for different ones. For
    // (3, 0) it is therefore 2, while IsValid refuses the zero partner.
    const Row table[] = {
        {TPlayer::Clear(), {0, 0, pkNone}, 0, false},
        {TPlayer(7), {7, 7, pkExclusive_AB}, 1, true},
        {TPlayer(0), {0, 0, pkExclusive_AB}, 0, false},
        {TPlayer(4, 4), {4, 4, pkExclusive_AB}, 1, true},
        {TPlayer(3, 4), {3, 4, pkExclusive_AB}, 2, true},
        {TPlayer(3, 0), {3, 0, pkExclusive_AB}, 2, false},
        {TPlayer::CreateAny(5), {5, 5, pkAny}, 1, true},
        {TPlayer::CreateAny(5, 6), {5, 6, pkAny}, 2, true},
        {TPlayer::CreateExclusiveEach(5, 6), {5, 6, pkExclusive_A_B_AB}, 2, true},
        {TPlayer(5, 6, pkNone), {5, 6, pkNone}, 0, false},
    };
    for (const Row& row : table) {
        // The mask is added because the JSON form leaves it out.
        SCOPED_TRACE(row.Player.ToJson() + " " + ToString(row.Player.Mask));
        EXPECT_EQ(row.Player, row.Expected);
        EXPECT_EQ(row.Player.Count(), row.Count);
        EXPECT_EQ(row.Player.IsValid(), row.Valid);
    }
}

TEST(Player, ContainsAndMaskConversions) {
    const TPlayer pair(3, 4);
    EXPECT_TRUE(pair.Contains(3));
    EXPECT_TRUE(pair.Contains(4));
    EXPECT_FALSE(pair.Contains(5));
    // Id 0 stands for "no player", so it is not contained even though the first place holds it.
    EXPECT_FALSE(TPlayer(0, 4).Contains(0));

    // The conversions ignore the mask they start from.
    const TPlayer single(6, 6, pkNone);
    const TPlayer joint(6, 8, pkAny);
    EXPECT_EQ(single.AsAny(), TPlayer::CreateAny(6));
    EXPECT_EQ(joint.AsAny(), TPlayer::CreateAny(6, 8));
    EXPECT_EQ(single.AsExclusive(), TPlayer(6));
    EXPECT_EQ(joint.AsExclusive(), TPlayer(6, 8));
    // "Each" has a meaning only for two partners; a single owner becomes a plain exclusive one.
    EXPECT_EQ(single.AsExclusiveEach(), TPlayer(6));
    EXPECT_EQ(joint.AsExclusiveEach(), TPlayer::CreateExclusiveEach(6, 8));
}

// Three outcomes, because Matches raises for some pairs of masks instead of answering.
enum class Outcome { False, True, Raises };

// Matching is not symmetric: the player the method is called on selects, the argument is the owner
// tested. TPlayer(3) matches an owner of pkExclusive_A_B_AB with 3 and 4, but with the roles
// swapped the call raises.
TEST(Player, MatchesByTheMasksOfSelectorAndOwner) {
    struct Row {
        TPlayer Selector;
        TPlayer Other;
        Outcome Expected;
    };
    const TPlayer none;
    // An owner with pkExclusive_A_B_AB accepts either partner alone or both in any order, so 3, 4,
    // (3, 4) and (4, 3) match while (3, 5) does not. Against pkAny one shared id is enough. The
    // last row shows the order of the checks: an unknown owner mask gives false even for a
    // selector that otherwise raises.
    const Row table[] = {
        // pkNone selects only pkNone.
        {none, none, Outcome::True},
        {none, TPlayer(3), Outcome::False},
        {none, TPlayer::CreateExclusiveEach(3, 4), Outcome::False},
        {none, TPlayer::CreateAny(3), Outcome::False},
        // pkExclusive_AB selects exactly its owner, a joint venture in either order.
        {TPlayer(3), none, Outcome::False},
        {TPlayer(3), TPlayer(3), Outcome::True},
        {TPlayer(3), TPlayer(4), Outcome::False},
        {TPlayer(3, 4), TPlayer(4, 3), Outcome::True},
        {TPlayer(3, 4), TPlayer(3), Outcome::False},
        {TPlayer(3), TPlayer(3, 4), Outcome::False},
        {TPlayer(3), TPlayer::CreateExclusiveEach(3, 4), Outcome::True},
        {TPlayer(4), TPlayer::CreateExclusiveEach(3, 4), Outcome::True},
        {TPlayer(3, 4), TPlayer::CreateExclusiveEach(3, 4), Outcome::True},
        {TPlayer(4, 3), TPlayer::CreateExclusiveEach(3, 4), Outcome::True},
        {TPlayer(5), TPlayer::CreateExclusiveEach(3, 4), Outcome::False},
        {TPlayer(3, 5), TPlayer::CreateExclusiveEach(3, 4), Outcome::False},
        {TPlayer(3), TPlayer::CreateExclusiveEach(3, 3), Outcome::True},
        {TPlayer(3, 5), TPlayer::CreateAny(5), Outcome::True},
        {TPlayer(3, 5), TPlayer::CreateAny(6, 3), Outcome::True},
        {TPlayer(3, 5), TPlayer::CreateAny(6, 7), Outcome::False},
        {TPlayer(3), TPlayer::CreateAny(0), Outcome::False},
        // pkExclusive_A_B_AB as selector is only defined against pkNone.
        {TPlayer::CreateExclusiveEach(3, 4), none, Outcome::False},
        {TPlayer::CreateExclusiveEach(3, 4), TPlayer(3), Outcome::Raises},
        {TPlayer::CreateExclusiveEach(3, 4), TPlayer::CreateExclusiveEach(3, 4), Outcome::Raises},
        {TPlayer::CreateExclusiveEach(3, 4), TPlayer::CreateAny(3), Outcome::Raises},
        // pkAny selects every owner that one of its ids takes part in.
        {TPlayer::CreateAny(3), none, Outcome::False},
        {TPlayer::CreateAny(3), TPlayer(4, 3), Outcome::True},
        {TPlayer::CreateAny(3), TPlayer(4, 5), Outcome::False},
        {TPlayer::CreateAny(3, 5), TPlayer(5), Outcome::True},
        {TPlayer::CreateAny(3), TPlayer::CreateExclusiveEach(3, 4), Outcome::Raises},
        {TPlayer::CreateAny(3, 4), TPlayer::CreateAny(5, 4), Outcome::True},
        {TPlayer::CreateAny(3, 4), TPlayer::CreateAny(5, 6), Outcome::False},
        // Masks outside the four values select nothing and are selected by nothing.
        {TPlayer(3, 3, static_cast<TPlayerMask>(4)), TPlayer(3), Outcome::False},
        {TPlayer(3), TPlayer(3, 3, static_cast<TPlayerMask>(-1)), Outcome::False},
        {TPlayer::CreateExclusiveEach(3, 4), TPlayer(3, 3, static_cast<TPlayerMask>(9)), Outcome::False},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.Selector.ToJson() + " " + ToString(row.Selector.Mask) + " matches " +
                     row.Other.ToJson() + " " + ToString(row.Other.Mask));
        if (row.Expected == Outcome::Raises) {
            // Written as try and catch, not EXPECT_THROW, so that the message can be compared as
            // well.
            try {
                row.Selector.Matches(row.Other);
                // Reached only if the call above returned normally.
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Not yet supported");
            }
        } else {
            EXPECT_EQ(row.Selector.Matches(row.Other), row.Expected == Outcome::True);
        }
    }
}

// Stops after a few ids, so that an enumeration that never ends fails instead of hanging.
std::vector<TPlayerID> PlayersOf(const TPlayer& player) {
    std::vector<TPlayerID> ids;
    for (TPlayerID id : player) {
        ids.push_back(id);
        // A player has at most two ids, so a result of four can come only from an enumeration that
        // runs on.
        if (ids.size() == 4) break;
    }
    return ids;
}

TEST(Player, EnumeratesItsIndividualPlayers) {
    // Both places hold 7, but the player is yielded once.
    EXPECT_THAT(PlayersOf(TPlayer(7)), ElementsAre(7u));
    EXPECT_THAT(PlayersOf(TPlayer(7, 9)), ElementsAre(7u, 9u));
    EXPECT_THAT(PlayersOf(TPlayer::Clear()), IsEmpty());
    // A zero in the first place is skipped and does not end the enumeration.
    EXPECT_THAT(PlayersOf(TPlayer(0, 9)), ElementsAre(9u));
    EXPECT_THAT(PlayersOf(TPlayer::CreateAny(2, 8)), ElementsAre(2u, 8u));
}

// A partner id of 0 is no player: (P, 0) yields P alone, never player 0 (and then P again).
TEST(Player, SingleOwnerWithoutPartnerDoesNotYieldPlayerZero) {
    EXPECT_THAT(PlayersOf(TPlayer(5, 0)), ElementsAre(5u));
    // The player is a temporary that is gone after this statement, so the enumerator must carry
    // its own ids rather than refer back to it.
    TPlayerBaseIterator it = TPlayer(5, 0).GetEnumerator();
    EXPECT_TRUE(it.MoveNext());
    EXPECT_EQ(it.Current(), 5u);
    EXPECT_FALSE(it.MoveNext());
    // A further call after the end must stay false and not start over.
    EXPECT_FALSE(it.MoveNext());
}

TEST(Player, EnumeratorStepsAndStaysAtItsEnd) {
    TPlayerBaseIterator it = TPlayer::CreateExclusiveEach(7, 9).GetEnumerator();
    // Nothing is current until the first MoveNext, which is shown as id 0.
    EXPECT_EQ(it.Current(), 0u);
    EXPECT_EQ(it.Mask(), pkExclusive_A_B_AB);
    ASSERT_TRUE(it.MoveNext());
    EXPECT_EQ(it.Current(), 7u);
    // A range-for over a started enumerator walks the rest without moving it.
    std::vector<TPlayerID> rest;
    // The loop works on a copy of the position: it yields the 9 still to come, yet the enumerator
    // itself stays on 7 and can go on to 9 afterwards.
    for (TPlayerID id : it)
        rest.push_back(id);
    EXPECT_THAT(rest, ElementsAre(9u));
    EXPECT_EQ(it.Current(), 7u);
    ASSERT_TRUE(it.MoveNext());
    EXPECT_EQ(it.Current(), 9u);
    EXPECT_FALSE(it.MoveNext());
    EXPECT_FALSE(it.MoveNext());
    // Running past the end leaves the last id in place, so only the result of MoveNext tells
    // whether Current is fresh.
    EXPECT_EQ(it.Current(), 9u);

    TPlayerBaseIterator empty = TPlayer().GetEnumerator();
    EXPECT_FALSE(empty.MoveNext());
    EXPECT_FALSE(empty.MoveNext());
}

TEST(Player, JsonFormWritesIdsOnly) {
    EXPECT_EQ(TPlayer(3).ToJson(), "[3]");
    EXPECT_EQ(TPlayer(3, 4).ToJson(), "[3,4]");
    // The mask is not written, so pkAny and exclusive owners with the same ids give the same text.
    EXPECT_EQ(TPlayer::CreateAny(3, 4).ToJson(), "[3,4]");
    EXPECT_EQ(TPlayer().ToJson(), "[0]");
    EXPECT_EQ(TPlayer(4294967295u, 1).ToJson(), "[4294967295,1]");

    struct Row {
        const char* Text;
        TPlayer Expected;
    };
    // One id is used for both places, ids after the second are ignored, and an id of the wrong
    // type or above 4294967295 becomes 0. An empty array still yields pkExclusive_AB, whereas JSON
    // that is no array yields pkNone.
    const Row table[] = {
        {"[3,4]", TPlayer(3, 4)},      {"[3]", TPlayer(3)},
        {"[5,6,7]", TPlayer(5, 6)},    {"[]", TPlayer(0, 0, pkExclusive_AB)},
        {"{}", TPlayer(0, 0, pkNone)}, {"3", TPlayer()},
        {R"(["3",4])", TPlayer(0, 4)}, {"[4294967295,4294967296]", TPlayer(4294967295u, 0)},
    };
    for (const Row& row : table)
        EXPECT_EQ(TPlayer::FromJson(row.Text), row.Expected) << row.Text;
    // The round trip turns pkAny into pkExclusive_AB. Whoever needs the mask has to store it
    // separately or restore it with AsAny.
    EXPECT_EQ(TPlayer::FromJson(TPlayer::CreateAny(3, 4).ToJson()), TPlayer(3, 4));
    EXPECT_THROW(TPlayer::FromJson("[3,"), Error);
}

TEST(PlayerIDs, JsonListRoundTripsAndRejectsBadText) {
    const std::vector<TPlayerID> ids{9, 2, 4294967295u, 5};
    EXPECT_EQ(PlayerIDsToJson(ids), "[9,2,4294967295,5]");
    EXPECT_EQ(PlayerIDsToJson({}), "[]");

    // Starts with an entry so that the comparison shows that reading replaces the list and does
    // not append to it.
    std::vector<TPlayerID> read{1};
    PlayerIDsFromJson(read, PlayerIDsToJson(ids));
    EXPECT_EQ(read, ids);
    // Valid JSON that is no array empties the list without raising.
    PlayerIDsFromJson(read, R"({"a":[1]})");
    EXPECT_THAT(read, IsEmpty());
    read = {1, 2};
    EXPECT_THROW(PlayerIDsFromJson(read, "[1,"), Error);
    // The list is empty even though reading raised, so a caller that catches the error does not
    // find its former content.
    EXPECT_THAT(read, IsEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Operations that consume iterators

TEST(IteratorOperations, CountItems) {
    EXPECT_EQ(CountItems(TIterator<TTileID>()), 0);
    EXPECT_EQ(CountItems(TIterator<TTileID>(std::vector<TTileID>{})), 0);
    // Counts items whatever their content, so three empty segments are 3.
    EXPECT_EQ(CountItems(TIterator<TTrackSegment>({{}, {}, {}})), 3);
    EXPECT_EQ(CountItems(TStringIterator({"a", "b"})), 2);
    EXPECT_EQ(CountItems(std::vector<TTileSegment>{{1, mdLeft}, {1, mdRight}}), 2);

    // Only what is left is counted.
    TIterator<TTileID> partly({1, 2, 3});
    partly.MoveNext();
    // The iterator is handed over and used up by the count; one of its three items was already
    // taken.
    EXPECT_EQ(CountItems(std::move(partly)), 2);
}

TEST(IteratorOperations, ContainsItem) {
    EXPECT_TRUE(ContainsItem(TIterator<TTileID>({4, 5, 6}), 5));
    EXPECT_FALSE(ContainsItem(TIterator<TTileID>({4, 5, 6}), 7));
    // An empty iterator does not contain 0, so the default value of an item must not be mistaken
    // for a find.
    EXPECT_FALSE(ContainsItem(TIterator<TTileID>(), 0));

    const std::vector<TTileIDPair> links{{1, 2}, {3, 4}};
    // A pair counts as containing an id at either of its ends. Each check builds a new iterator
    // because the search consumes the one it is given.
    EXPECT_TRUE(ContainsItem(TIterator<TTileIDPair>(links), 2));
    EXPECT_TRUE(ContainsItem(TIterator<TTileIDPair>(links), 3));
    EXPECT_FALSE(ContainsItem(TIterator<TTileIDPair>(links), 5));

    const std::vector<TTrackSegment> segments{{4, tdLeftInbound, tlGround}, {5, tdRightOutbound, tlRaised}};
    EXPECT_TRUE(
        ContainsItem(TIterator<TTrackSegment>(segments), TTrackSegment(5, tdRightOutbound, tlRaised)));
    EXPECT_FALSE(
        ContainsItem(TIterator<TTrackSegment>(segments), TTrackSegment(5, tdRightOutbound, tlGround)));
    // Searching for a tile segment compares tile and side only, so sense and level of the track
    // segments do not matter.
    EXPECT_TRUE(ContainsItem(TIterator<TTrackSegment>(segments), TTileSegment(5, mdRight)));
    EXPECT_TRUE(ContainsItem(TIterator<TTrackSegment>(segments), TTileSegment(4, mdLeft)));
    EXPECT_FALSE(ContainsItem(TIterator<TTrackSegment>(segments), TTileSegment(4, mdRight)));
}

TEST(IteratorOperations, FirstItem) {
    EXPECT_EQ(FirstItem(TIterator<TTileID>({8, 9})), 8u);
    // An empty iterator gives a default item. For tile IDs that is 0, which looks the same as a
    // first item of 0.
    EXPECT_EQ(FirstItem(TIterator<TTileID>()), 0u);
    EXPECT_EQ(FirstItem(TIterator<TTrackSegment>(std::vector<TTrackSegment>{})),
              TTrackSegment(0, tdNone, tlNone));
    EXPECT_EQ(FirstItem(TIterator<TTrackSegment>({{3, tdLeftInbound, tlGround}})),
              TTrackSegment(3, tdLeftInbound, tlGround));
}

// Collects what an iterator has left into a vector, which the matchers can compare.
std::vector<TTileID> Rest(TIterator<TTileID> ids) {
    return ids.TakeRest();
}

// A tile is dropped only if it repeats the one directly before it: 4, 4, 5, 4 becomes 4, 5, 4, so
// a route that returns to a tile still shows it twice.
TEST(IteratorOperations, ExtractTileIDsDropsConsecutiveRepeats) {
    const std::vector<TTileSegment> sides{{4, mdLeft}, {4, mdRight}, {5, mdLeft}, {4, mdTopLeft}};
    EXPECT_THAT(Rest(ExtractTileIDs(TIterator<TTileSegment>(sides))), ElementsAre(4u, 5u, 4u));
    EXPECT_THAT(Rest(ExtractTileIDs(sides)), ElementsAre(4u, 5u, 4u));

    const std::vector<TTrackSegment> segments{{0, tdNone, tlNone},
                                              {0, tdLeftInbound, tlNone},
                                              {3, tdLeftInbound, tlNone},
                                              {3, tdRightOutbound, tlNone},
                                              {2, tdLeftInbound, tlNone}};
    // The segments on tile 0 at the front yield nothing, even the one that has a direction.
    EXPECT_THAT(Rest(ExtractTileIDs(TIterator<TTrackSegment>(segments))), ElementsAre(3u, 2u));
    EXPECT_THAT(Rest(ExtractTileIDs(TIterator<TTrackSegment>())), IsEmpty());
}

// For terminals a tile is reported once however far apart its terminals are: 4, 5, 4, 0, 0 becomes
// 4, 5, 0. Tile 0 is kept here, unlike for track segments.
TEST(IteratorOperations, ExtractTileIDsOfTerminalsKeepsFirstAppearances) {
    const std::vector<TTerminal> terminals{{tn11, 4}, {tn12, 5}, {tn13, 4}, {tni11, 0}, {tn14, 0}};
    EXPECT_THAT(Rest(ExtractTileIDs(TIterator<TTerminal>(terminals))), ElementsAre(4u, 5u, 0u));
}

// The two directions on the left side of tile 3 turn into the same tile segment, and both are
// kept, so the result has one item for each input segment in the same order.
TEST(IteratorOperations, ExtractTileSegmentsKeepsRepeats) {
    const std::vector<TTrackSegment> segments{
        {3, tdLeftInbound, tlGround}, {3, tdLeftOutbound, tlRaised}, {4, tdTopRightInbound, tlNone}};
    EXPECT_THAT(ExtractTileSegments(TIterator<TTrackSegment>(segments)).TakeRest(),
                ElementsAre(TTileSegment(3, mdLeft), TTileSegment(3, mdLeft), TTileSegment(4, mdTopRight)));
}

} // namespace
} // namespace tolvane
