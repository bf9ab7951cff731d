// The players' track as bands in lanes and owner colours, and the ferry lines.

#include "client/mapview/GLContextScope.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/PointMath.h"
#include "client/net/TolvaneCache.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

using namespace pointmath;

// The sums run in double, so the float coordinates are not rounded again at every addition.
TPointF Mean(TPointF a, TPointF b, TPointF c, TPointF d) {
    return Pt((static_cast<double>(a.X) + b.X + c.X + d.X) * 0.25,
              (static_cast<double>(a.Y) + b.Y + c.Y + d.Y) * 0.25);
}

// Half the band width across the way from the crossing's middle to the join point; coinciding points
// give no width rather than a division by zero.
TPointF HalfNormal(TPointF m, TPointF j, double width) {
    // Turns the way to the join point by a right angle and scales it to half the width: m = (0,
    // 0), j = (0, 2) and width 0.4 give v = (0, 2), length 2 and the result (0.2, 0). Adding and
    // subtracting it at j gives the band's two borders there.
    const TPointF v = Sub(j, m);
    const double length = std::hypot(static_cast<double>(v.X), static_cast<double>(v.Y));
    // Written as a negated comparison so that a NaN length also ends here.
    if (!(length > 0.0)) return {};
    return Scale(Pt(v.Y, -v.X), width * 0.5 / length);
}

// One end of a band: a single quad, or two halves (the first colour next to the side).
void AddBandEnd(std::vector<TMapShape>& shapes, TPointF p1, TPointF p2, TPointF e, TPointF f, TPointF quadJ1,
                TPointF quadJ2, uint32_t color1, uint32_t color2) {
    // clNoneColor becomes an empty colour, so the shape is drawn in whatever colour was set before
    // it.
    auto color = [](uint32_t c) {
        return c == clNoneColor ? std::optional<uint32_t>() : std::optional<uint32_t>(c);
    };
    // Equal colours need no split, so one quad runs from the side (p1, p2) to the join (quadJ1,
    // quadJ2). Two clNoneColor values take this way too.
    if (color1 == color2) {
        shapes.push_back({GL_QUADS, color(color1), {p2, quadJ1, quadJ2, p1}});
        return;
    }
    // e and f lead from p1 and p2 to the join. Half 0 covers the fractions 0 to 0.5 of both, half
    // 1 the fractions 0.5 to 1. The divisor must stay 2.0, because h / 2 in integers would be 0
    // for both values of h.
    for (int h = 0; h < 2; ++h)
        shapes.push_back({GL_QUADS,
                          color(h == 0 ? color1 : color2),
                          {Add(p2, Scale(f, h / 2.0)), Add(p2, Scale(f, (h + 1) / 2.0)),
                           Add(p1, Scale(e, (h + 1) / 2.0)), Add(p1, Scale(e, h / 2.0))}});
}

} // namespace

// Each end keeps its given points at the side and gets its width at j from the normal of its own
// middle line. The result holds one or two quads per end and then the joint, so three to five
// shapes. Their order matters: the joint has no colour of its own and takes the one left by the B
// end, so it must stay last.
std::vector<TMapShape> TMapObjects::RailSegmentShapes(TPointF a1, TPointF a2, TPointF j, TPointF b1,
                                                      TPointF b2, float width, uint32_t colorA1,
                                                      uint32_t colorA2, uint32_t colorB1, uint32_t colorB2) {
    const TPointF nA = HalfNormal(Scale(Add(a1, a2), 0.5), j, width);
    const TPointF nB = HalfNormal(Scale(Add(b1, b2), 0.5), j, width);
    std::vector<TMapShape> shapes;
    AddBandEnd(shapes, a1, a2, Sub(Add(j, nA), a1), Sub(Sub(j, nA), a2), Sub(j, nA), Add(j, nA), colorA1,
               colorA2);
    AddBandEnd(shapes, b1, b2, Sub(Sub(j, nB), b1), Sub(Add(j, nB), b2), Add(j, nB), Sub(j, nB), colorB1,
               colorB2);
    // The joint fills the gap between the two ends in the colour last set.
    shapes.push_back({GL_TRIANGLES,
                      std::nullopt,
                      {Add(j, nB), Add(j, nA), Sub(j, Scale(Add(nA, nB), 0.5)), Sub(j, nB), Sub(j, nA),
                       Add(j, Scale(Add(nA, nB), 0.5))}});
    return shapes;
}

// The line width and fill mode are set with each band, so when a display list is being compiled
// they are recorded in it and the replay does not depend on the polygon mode left by earlier
// drawing.
void TMapObjects::DrawRailSegment(TPointF a1, TPointF a2, TPointF j, TPointF b1, TPointF b2, float width,
                                  uint32_t colorA1, uint32_t colorA2, uint32_t colorB1, uint32_t colorB2) {
    glLineWidth(1.0F);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    EmitShapes(RailSegmentShapes(a1, a2, j, b1, b2, width, colorA1, colorA2, colorB1, colorB2));
}

// Turns a lane number into a fraction of the side's length, where 0.5 is the middle, and adds the
// offset, which is a fraction as well. It moves the centre of the shared Geometry to the tile as a
// side effect.
TPointF TMapObjects::GetTrackOffsetPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TMapDirection direction, float offset) {
    if (client_ == nullptr || !client_->HasSession(sessionID) ||
        !client_->IsPlayerTileSegmentBuiltAt(sessionID, playerID, tileID,
                                             ToOutboundTrackDirection(direction)))
        return {};
    const int32_t lane = client_->GetTrackLane(sessionID, playerID, tileID, direction);
    const double w = client_->GetPlayerTrackWidth(sessionID, playerID);
    // One lane shifts the track by 0.75 of its width: w = 0.1 and lane 1 give 0.575, lane 0 gives
    // 0.5. Lanes two numbers apart lie 1.5 widths apart, which leaves half a width free between
    // their bands. On the mirrored sides 0.575 becomes 0.425.
    double r = w * 1.5 * lane * 0.5 + 0.5;
    // Fractions run clockwise round each tile: mirrored, a lane lies at one point of a shared side.
    if (direction == mdLeft || direction == mdTopLeft || direction == mdBottomLeft) r = 1.0 - r;
    Geometry.SetCenter(client_->GetTilePosition(tileID));
    return Geometry.GetPointOnEdge(direction, offset + r);
}

TPointF TMapObjects::GetTrackMidPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                      TMapDirection direction) {
    return GetTrackOffsetPoint(sessionID, playerID, tileID, direction, 0.0F);
}

TPointF TMapObjects::GetTrackLoPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                     TMapDirection direction) {
    const float w = client_ != nullptr ? client_->GetPlayerTrackWidth(sessionID, playerID) : 0.0F;
    return GetTrackOffsetPoint(sessionID, playerID, tileID, direction, -w / 2);
}

TPointF TMapObjects::GetTrackHiPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                     TMapDirection direction) {
    const float w = client_ != nullptr ? client_->GetPlayerTrackWidth(sessionID, playerID) : 0.0F;
    return GetTrackOffsetPoint(sessionID, playerID, tileID, direction, w / 2);
}

// Collects the crossings first and then picks one join point for the whole tile. The order of the
// direction set decides which crossings are neighbours in Sides, and so which pairs
// BuildTracksLayer connects.
TTrackTileBands TMapObjects::ComputeTrackTileBands(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    TTrackTileBands bands;
    bands.TileID = tileID;
    if (client_ == nullptr) return bands;
    TTolvaneData::TMapDirections sides = client_->GetPlayerTrackSegmentsAtTile(sessionID, playerID, tileID);
    // mdNone is no side and has no point on an edge, so it must not reach the loop.
    sides.Exclude(mdNone);
    for (const TMapDirection d : sides) {
        TTrackSideCrossing side;
        side.Dir = d;
        side.Mid = GetTrackMidPoint(sessionID, playerID, tileID, d);
        side.Lo = GetTrackLoPoint(sessionID, playerID, tileID, d);
        side.Hi = GetTrackHiPoint(sessionID, playerID, tileID, d);
        // A joint venture shows both partners' first colours, a single owner his first and second.
        const TPlayer owner = client_->GetTrackOwnerAtTileSide(sessionID, playerID, tileID, d);
        // For two partners the lower id gives the first colour and the higher id the second, so
        // partners 3 and 5 look the same whichever of them is A.
        side.First = client_->GetPlayerColor1(sessionID, std::min(owner.A, owner.B));
        side.Second = owner.Count() < 2 ? client_->GetPlayerColor2(sessionID, owner.A)
                                        : client_->GetPlayerColor1(sessionID, std::max(owner.A, owner.B));
        bands.Sides.push_back(side);
    }
    const std::size_t n = bands.Sides.size();
    const TPointF center = client_->GetTilePosition(tileID);
    // A track with one crossing ends in the tile, so its band runs to the centre.
    if (n < 2) {
        bands.Join = center;
        return bands;
    }
    const auto& s = bands.Sides;
    const bool straight = s[1].Dir == Opposite(s[0].Dir);
    // Two opposite sides have parallel normals without an intersection. The middle between the
    // crossings keeps the band straight.
    if (n == 2 && straight) {
        bands.Join = Scale(Add(s[1].Mid, s[0].Mid), 0.5);
        return bands;
    }
    Geometry.SetCenter(center);
    const TPointF p0 = s[0].Mid;
    const TPointF n0 = Geometry.GetEdgeNormalPoint(s[0].Dir);
    // With the second side opposite the first, their lines would not meet: the third side's line does.
    const TTrackSideCrossing& other = n >= 3 && straight ? s[2] : s[1];
    const TPointF p1 = other.Mid;
    const TPointF n1 = Geometry.GetEdgeNormalPoint(other.Dir);
    // Solves p0 + s * n0 = p1 + t * n1 for t, the point where the lines through both crossings
    // along their normals meet. With p0 = (1, 0), n0 = (1, 0), p1 = (0.5, 2) and n1 = (0, 1), t is
    // -2 and the join is (0.5, 0).
    const double t = ((static_cast<double>(p0.Y) - p1.Y) * n0.X + (static_cast<double>(p1.X) - p0.X) * n0.Y) /
                     (static_cast<double>(n0.X) * n1.Y - static_cast<double>(n0.Y) * n1.X);
    // Parallel normals make the divisor zero and t infinite or NaN, and the tile centre takes
    // over.
    bands.Join = std::isfinite(t) ? Add(p1, Scale(n1, t)) : center;
    return bands;
}

// Player 0 stands for track without an owner and has a layer of its own; a player without a
// position in the session gets layer 0 and nothing is built. All bands are computed before the
// list is opened, so that only drawing happens while it is compiled.
void TMapObjects::BuildTracksLayer(TSessionID sessionID, TPlayerID playerID) {
    if (client_ == nullptr) return;
    const int32_t layer =
        playerID == 0 ? UnownedTrackLayer : PlayerLayer(FirstTrackLayer, sessionID, playerID);
    if (layer == 0) return;
    // The scope comes before NewLayerList, which needs a current context, and outlives the list
    // compilation declared after it, because locals are destroyed in reverse order.
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    const double w = client_->GetPlayerTrackWidth(sessionID, playerID);
    // The track width is a fraction of a side; multiplied by the side's length it becomes map
    // units, as RailSegmentShapes expects.
    const auto width = static_cast<float>(Geometry.GetEdgeLength() * w);
    std::vector<TTrackTileBands> tiles;
    for (const TTileID tile : client_->GetPlayerTrackTiles(sessionID, playerID)) {
        TTrackTileBands bands = ComputeTrackTileBands(sessionID, playerID, tile);
        if (!bands.Sides.empty()) tiles.push_back(std::move(bands));
    }
    const TGLListCompilation compiling(list, GL_COMPILE_AND_EXECUTE);
    glMatrixMode(GL_MODELVIEW);
    for (const TTrackTileBands& bands : tiles) {
        const auto& s = bands.Sides;
        // With a single crossing both ends of the segment are the same, so the band covers just
        // the way from the side to the centre.
        if (s.size() == 1) {
            DrawRailSegment(s[0].Lo, s[0].Hi, bands.Join, s[0].Lo, s[0].Hi, width, s[0].First, s[0].Second,
                            s[0].First, s[0].Second);
            continue;
        }
        // n crossings give n - 1 segments through the one join point: three sides are drawn as 0-1
        // and 1-2, with side 1 drawn twice. The test on k + 1 avoids an unsigned size() - 1.
        for (std::size_t k = 0; k + 1 < s.size(); ++k)
            DrawRailSegment(s[k].Lo, s[k].Hi, bands.Join, s[k + 1].Lo, s[k + 1].Hi, width, s[k].First,
                            s[k].Second, s[k + 1].First, s[k + 1].Second);
    }
}

// Only computes a point and draws nothing. The lane formula is that of GetTrackOffsetPoint, with
// the default track width and a fractional lane; the listed codes are mirrored in the same way.
// Without a client the width is 0 and the fraction is 0.5 plus the offset.
TPointF TMapObjects::DrawTrackCurve(TTileID tileID, int32_t code, float offset, float lane) {
    const TPointF center = client_ != nullptr ? client_->GetTilePosition(tileID) : TPointF{};
    const double w = client_ != nullptr ? client_->GetDefaultTrackWidth() : 0.0;
    double r = w * 1.5 * lane * 0.5 + 0.5;
    if (code == 5 || code == 6 || code == 10 || code == 11 || code == 12) r = 1.0 - r;
    Geometry.SetCenter(center);
    return Geometry.GetTrackCurve(code, offset + r);
}

// Finds where the perpendiculars through the middles of the two ends meet, from the four border
// points alone. Ends that are parallel or have no length get the mean of the four points instead.
TPointF TMapObjects::ComputeJoinPoint(TPointF a1, TPointF a2, TPointF b1, TPointF b2) {
    const TPointF mA = Scale(Add(a1, a2), 0.5);
    const TPointF mB = Scale(Add(b1, b2), 0.5);
    auto normal = [](TPointF p1, TPointF p2) {
        const double x = static_cast<double>(p2.Y) - p1.Y;
        const double y = static_cast<double>(p1.X) - p2.X;
        const double length = std::hypot(x, y);
        if (!(length > 0.0)) return std::array<double, 2>{0.0, 0.0};
        // A normal may point either way, depending on the order of the end's points. Turning it so
        // that y is not negative lets parallel ends compare as equal.
        const double sign = y < 0.0 ? -1.0 : 1.0;
        return std::array<double, 2>{sign * x / length, sign * y / length};
    };
    const auto nA = normal(a1, a2);
    const auto nB = normal(b1, b2);
    const TPointF mean = Mean(a1, a2, b1, b2);
    // Nearly parallel lines would meet far away, so they are caught by a tolerance before the
    // division.
    if (std::fabs(nA[0] - nB[0]) <= Geometry.GetWidth() / 100 &&
        std::fabs(nA[1] - nB[1]) <= Geometry.GetHeight() / 100)
        return mean;
    const double t =
        ((static_cast<double>(mB.X) - mA.X) * nA[1] + (static_cast<double>(mA.Y) - mB.Y) * nA[0]) /
        (nA[0] * nB[1] - nA[1] * nB[0]);
    // Ends with equal X on both points have y = 0 and keep their sign, so their normals may be (1,
    // 0) and (-1, 0) and pass the check above. The divisor is then 0, and this test catches the
    // result.
    if (!std::isfinite(t)) return mean;
    return Pt(mB.X + nB[0] * t, mB.Y + nB[1] * t);
}

// Gathers the bands of every ferry first and compiles them afterwards in one colour. A shared
// branch becomes one straight band between its end tiles; other ferries get a band for each tile
// they cross.
void TMapObjects::BuildFerryLinesLayer() {
    if (client_ == nullptr) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(FerryLinesLayer);
    if (list == 0) return;
    const std::string mapName = client_->GetActiveMapName();
    const float w = client_->GetDefaultTrackWidth();
    const auto width = static_cast<float>(Geometry.GetEdgeLength() * w);
    struct TBand {
        TPointF P1, P2, J, P3, P4;
    };
    std::vector<TBand> bands;
    for (const TFerryKey& ferry : client_->GetMapFerries(mapName)) {
        if (client_->IsFerryBranchShared(mapName, ferry)) {
            const TTileIDPair ends = client_->GetMapFerryEndTiles(mapName, ferry);
            // The direction code from the first end tile to the second, and its opposite for the
            // way back, give the points on the sides that face each other.
            const int32_t k = client_->GetTileDirection(ends.Key, ends.Value);
            const int32_t across = Opposite(static_cast<TTrackDirection>(k));
            TBand band;
            band.P1 = DrawTrackCurve(ends.Key, k, -w / 2, 0.0F);
            band.P2 = DrawTrackCurve(ends.Key, k, w / 2, 0.0F);
            band.P3 = DrawTrackCurve(ends.Value, across, -w / 2, 0.0F);
            band.P4 = DrawTrackCurve(ends.Value, across, w / 2, 0.0F);
            band.J = Mean(band.P1, band.P2, band.P3, band.P4);
            bands.push_back(band);
            continue;
        }
        // Tile 0 stands for no tile, so the first segment is only remembered and draws nothing.
        TTileSegment previous(0, mdNone);
        for (const TTrackSegment& segment : client_->GetMapFerrySegments(mapName, ferry)) {
            // Two successive segments on one tile are the way in and the way out, and a band joins
            // them. For tiles 5, 8, 8, 9 only the pair on tile 8 gives a band.
            if (segment.TileID == previous.TileID) {
                const float lane = client_->GetFerryDrawOffset(mapName, ferry);
                const int32_t k1 = ToClockwiseInboundDirection(previous.Direction);
                const int32_t k2 = NextInboundClockwise(segment.Direction);
                TBand band;
                band.P1 = DrawTrackCurve(previous.TileID, k1, -w / 2, lane);
                band.P2 = DrawTrackCurve(previous.TileID, k1, w / 2, lane);
                band.P3 = DrawTrackCurve(segment.TileID, k2, -w / 2, lane);
                band.P4 = DrawTrackCurve(segment.TileID, k2, w / 2, lane);
                band.J = ComputeJoinPoint(band.P1, band.P2, band.P3, band.P4);
                bands.push_back(band);
            }
            previous = segment.ToTileSegment();
        }
    }
    const uint32_t color = client_->GetDefaultPlayerColor();
    // GL_COMPILE records without drawing, whereas the track layer also draws while it records.
    const TGLListCompilation compiling(list, GL_COMPILE);
    glMatrixMode(GL_MODELVIEW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Every band keeps this colour: they are drawn with clNone.
    GLColor3(color);
    for (const TBand& band : bands)
        DrawRailSegment(band.P1, band.P2, band.J, band.P3, band.P4, width, clNoneColor, clNoneColor,
                        clNoneColor, clNoneColor);
}

} // namespace tolvane
