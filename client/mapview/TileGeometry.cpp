/*
 * Computes the geometry of a hexagonal tile that stands on a corner, in coordinates where y grows
 * upward. Only the centre and the radius are stored; every other measure is derived from them, so
 * the setters all change the same radius. Corners come from the measures, sides from pairs of
 * corners, and the points on sides, track curves and nearest-side search build on those. A side is
 * named by its direction and runs from GetCorner(direction) to the corner of the direction one
 * rotation step further.
 */
#include "client/mapview/TileGeometry.h"

#include <cmath>
#include <limits>

namespace tolvane {

namespace {

// Sizes are derived in extended precision and stored as doubles, so that the default tile comes out
// exactly as 0.5 / 1.0 up to the last bit.
constexpr long double kSqrt3 = 1.7320508075688772935L;

TPointF Point(double x, double y) {
    return {static_cast<float>(x), static_cast<float>(y)};
}

TPointF Mean(TPointF a, TPointF b) {
    return Point((static_cast<double>(a.X) + b.X) / 2.0, (static_cast<double>(a.Y) + b.Y) / 2.0);
}

// Reflects across the vertical line x = axis: with axis 2, x = 5 becomes -1. Applying it twice
// restores the point, up to rounding.
TPointF MirrorX(TPointF p, double axis) {
    return Point(2.0 * axis - p.X, p.Y);
}

} // namespace

TPointF TTileGeometry::GetCenter() const {
    return {x_, y_};
}
void TTileGeometry::SetCenter(TPointF center) {
    x_ = center.X;
    y_ = center.Y;
}
double TTileGeometry::GetRadius() const {
    return radius_;
}
// The value is stored unchecked, so zero is possible; GetEdgeNormalPoint and GetNearestEdge handle
// that case themselves.
void TTileGeometry::SetRadius(double value) {
    radius_ = value;
}
// The distance from the centre to the middle of a side, radius * sqrt(3) / 2: radius 2 gives about
// 1.732.
double TTileGeometry::GetInnerRadius() const {
    return static_cast<double>(static_cast<long double>(GetRadius()) * kSqrt3 / 2.0L);
}
void TTileGeometry::SetInnerRadius(double value) {
    SetRadius(static_cast<double>(static_cast<long double>(value) * 2.0L / kSqrt3));
}
double TTileGeometry::GetHeight() const {
    return 2.0 * GetRadius();
}
void TTileGeometry::SetHeight(double value) {
    SetRadius(value * 0.5);
}
double TTileGeometry::GetWidth() const {
    return static_cast<double>(static_cast<long double>(GetRadius()) * kSqrt3);
}
// Width is measured between the two vertical sides. A width of 1 gives a radius of about 0.577,
// and with it a height of about 1.155.
void TTileGeometry::SetWidth(double value) {
    SetRadius(static_cast<double>(static_cast<long double>(value) / kSqrt3));
}
// In a regular hexagon a side is as long as the radius, so both accessors pass straight through.
double TTileGeometry::GetEdgeLength() const {
    return GetRadius();
}
void TTileGeometry::SetEdgeLength(double value) {
    SetRadius(value);
}

TPointF TTileGeometry::GetTopCorner() const {
    const TPointF c = GetCenter();
    return Point(c.X, c.Y + GetRadius());
}
TPointF TTileGeometry::GetTopRightCorner() const {
    const TPointF c = GetCenter();
    // The vertical sides reach half an edge length above and below the centre. With centre (0, 0)
    // and radius 2 this corner is (1.732, 1).
    return Point(c.X + GetInnerRadius(), c.Y + GetEdgeLength() * 0.5);
}
TPointF TTileGeometry::GetBottomRightCorner() const {
    const TPointF c = GetCenter();
    return Point(c.X + GetInnerRadius(), c.Y - GetEdgeLength() * 0.5);
}
TPointF TTileGeometry::GetBottomCorner() const {
    const TPointF c = GetCenter();
    return Point(c.X, c.Y - GetRadius());
}
TPointF TTileGeometry::GetBottomLeftCorner() const {
    const TPointF c = GetCenter();
    return Point(c.X - GetInnerRadius(), c.Y - GetEdgeLength() * 0.5);
}
TPointF TTileGeometry::GetTopLeftCorner() const {
    const TPointF c = GetCenter();
    return Point(c.X - GetInnerRadius(), c.Y + GetEdgeLength() * 0.5);
}

// Gives the corner where the side of that direction starts, going clockwise. For mdRight this is
// the top right corner, and the side ends at the bottom right one, which belongs to mdBottomRight.
// Changing one entry would shift every side computed from corner pairs.
TPointF TTileGeometry::GetCorner(TMapDirection direction) const {
    switch (direction) {
    case mdLeft:
        return GetBottomLeftCorner();
    case mdRight:
        return GetTopRightCorner();
    case mdTopLeft:
        return GetTopLeftCorner();
    case mdTopRight:
        return GetTopCorner();
    case mdBottomLeft:
        return GetBottomCorner();
    case mdBottomRight:
        return GetBottomRightCorner();
    default:
        // Any other direction yields (0, 0), the map origin and not the tile's centre.
        return {};
    }
}

TPointF TTileGeometry::GetTopRightEdgeCenter() const {
    return Mean(GetTopCorner(), GetTopRightCorner());
}
TPointF TTileGeometry::GetRightEdgeCenter() const {
    // The vertical sides need no averaging: their middle is level with the centre, one inner
    // radius away.
    const TPointF c = GetCenter();
    return Point(c.X + GetInnerRadius(), c.Y);
}
TPointF TTileGeometry::GetBottomRightEdgeCenter() const {
    return Mean(GetBottomRightCorner(), GetBottomCorner());
}
TPointF TTileGeometry::GetBottomLeftEdgeCenter() const {
    return Mean(GetBottomLeftCorner(), GetBottomCorner());
}
TPointF TTileGeometry::GetLeftEdgeCenter() const {
    const TPointF c = GetCenter();
    return Point(c.X - GetInnerRadius(), c.Y);
}
TPointF TTileGeometry::GetTopLeftEdgeCenter() const {
    return Mean(GetTopLeftCorner(), GetTopCorner());
}

TPointF TTileGeometry::GetEdgeCenter(TMapDirection direction) const {
    switch (direction) {
    case mdLeft:
        return GetLeftEdgeCenter();
    case mdRight:
        return GetRightEdgeCenter();
    case mdTopLeft:
        return GetTopLeftEdgeCenter();
    case mdTopRight:
        return GetTopRightEdgeCenter();
    case mdBottomLeft:
        return GetBottomLeftEdgeCenter();
    case mdBottomRight:
        return GetBottomRightEdgeCenter();
    default:
        return {};
    }
}

// Interpolates along a side: t = 0 is its starting corner, 0.5 its middle and 1 its end corner.
// Values outside 0 to 1 continue on the same line beyond the corners, within the limits set below.
TPointF TTileGeometry::GetPointOnEdge(TMapDirection direction, double t) const {
    const double r = GetRadius();
    if (t < -r) t = -r;
    if (t > r + 1.0) t = r + 1.0;
    const TPointF a = GetCorner(direction);
    const TPointF b = GetCorner(RotateDirection(direction, 1));
    return Point(b.X * t + a.X * (1.0 - t), b.Y * t + a.Y * (1.0 - t));
}

TMapDirection TTileGeometry::GetOppositeDirection(TMapDirection direction) const {
    return Opposite(direction);
}
TMapDirection TTileGeometry::RotateDirection(TMapDirection direction, int8_t steps) const {
    return Rotate(direction, steps);
}
TMapDirection TTileGeometry::NextDirection(TMapDirection direction, uint8_t steps) const {
    return RotateClockwise(direction, steps);
}
TMapDirection TTileGeometry::PreviousDirection(TMapDirection direction, uint8_t steps) const {
    return RotateCounterClockwise(direction, steps);
}

// Returns a vector at right angles to the side, not a map position: the centre is not added. The
// side is as long as the radius, so the factor f brings the length to the inner radius; radius 2
// gives about 1.732.
TPointF TTileGeometry::GetEdgeNormalPoint(TMapDirection direction) const {
    const TPointF a = GetCorner(direction);
    const TPointF b = GetCorner(RotateDirection(direction, 1));
    const double ex = static_cast<double>(b.X) - a.X;
    const double ey = static_cast<double>(b.Y) - a.Y;
    const double radius = GetRadius();
    // Avoids a division by zero for a tile of radius 0, for which the result is then a zero
    // vector.
    const double f = radius != 0.0 ? GetInnerRadius() / radius : 0.0;
    return Point(ey * f, -ex * f);
}

// Finds where the ray from the centre through the point leaves the tile, for points inside as well
// as outside. With centre (0, 0), radius 2 and point (4, 4), the ray meets the right side's line
// at y = 1.732. That is above the corner at y = 1, so it is crossed with the upper right side
// instead, giving about (1.268, 1.268).
TPointF TTileGeometry::GetOutlinePointToward(TPointF point) const {
    const TPointF c = GetCenter();
    // A vertical ray has no finite slope, so it is answered directly with a corner. The centre
    // itself has no direction and is returned unchanged.
    if (point.X == c.X) {
        if (point.Y < c.Y) return GetBottomCorner();
        if (point.Y > c.Y) return GetTopCorner();
        return c;
    }
    const bool left = point.X < c.X;
    // Points on the left are mirrored to the right, so only three sides have to be examined; the
    // result is mirrored back at the end.
    const TPointF p = left ? MirrorX(point, c.X) : point;
    const double m = (static_cast<double>(p.Y) - c.Y) / (static_cast<double>(p.X) - c.X);
    const double b = c.Y - m * c.X;
    const double qx = GetRightEdgeCenter().X;
    const double qy = m * qx + b;
    // The ray's crossing with the slanted side between the two corners.
    auto crossing = [m, b](TPointF from, TPointF to) {
        // The ray and the slanted side slope in opposite directions in both uses, so m - m2 below
        // is not zero for a tile with a positive radius.
        const double m2 = (static_cast<double>(to.Y) - from.Y) / (static_cast<double>(to.X) - from.X);
        const double b2 = to.Y - m2 * to.X;
        const double x = (b2 - b) / (m - m2);
        return Point(x, m * x + b);
    };
    TPointF result;
    if (qy < GetBottomRightCorner().Y)
        result = crossing(GetBottomRightCorner(), GetBottomCorner());
    else if (qy > GetTopRightCorner().Y)
        result = crossing(GetTopRightCorner(), GetTopCorner());
    else
        result = Point(qx, qy);
    return left ? MirrorX(result, c.X) : result;
}

// Measures the distance to the endless line through each side, not to the segment between its
// corners. On a tie the direction with the lower value wins, because only a strictly smaller
// distance replaces the best.
TMapDirection TTileGeometry::GetNearestEdge(TPointF point) const {
    TMapDirection best = mdNone;
    float bestDistance = std::numeric_limits<float>::infinity();
    // Relies on the direction values from mdLeft to mdBottomRight being consecutive.
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        const auto direction = static_cast<TMapDirection>(d);
        const TPointF a = GetCorner(direction);
        const TPointF b = GetCorner(RotateDirection(direction, 1));
        const double dx = static_cast<double>(b.X) - a.X;
        const double dy = static_cast<double>(b.Y) - a.Y;
        const double length = std::sqrt(dx * dx + dy * dy);
        // A tile of radius 0 has no sides to measure; all are skipped and the result is mdNone.
        if (length == 0.0) continue;
        const double cross =
            dx * (static_cast<double>(a.Y) - point.Y) - (static_cast<double>(a.X) - point.X) * dy;
        // The cross product divided by the side's length is the perpendicular distance. For centre
        // (0, 0), radius 2 and point (1, 0), the right side gives 1.464 / 2 = 0.732.
        const auto distance = static_cast<float>(std::fabs(cross) / length);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = direction;
        }
    }
    return best;
}

// Maps t from 0 to 1 to a point on a track running along the outline. Kinds 1 to 6 go round a
// corner, clockwise from the top one; kinds 7 to 12 follow one whole side, clockwise from the
// upper right one. Any other kind gives (0, 0).
TPointF TTileGeometry::GetTrackCurve(int32_t kind, double t) const {
    // Around a corner: from the middle of the side before it, through the corner, to the middle of the
    // side after it.
    auto around = [this, t](TMapDirection before, TMapDirection after, TPointF corner) {
        // Each half of t covers half a side, so the point moves evenly. For kind 1, t = 0.25 lies
        // at 0.75 of the upper left side and t = 0.75 at 0.25 of the upper right one.
        if (t < 0.5) return GetPointOnEdge(before, t + 0.5);
        if (t > 0.5) return GetPointOnEdge(after, t - 0.5);
        return corner;
    };
    switch (kind) {
    case 1:
        return around(mdTopLeft, mdTopRight, GetTopCorner());
    case 2:
        return around(mdTopRight, mdRight, GetTopRightCorner());
    case 3:
        return around(mdRight, mdBottomRight, GetBottomRightCorner());
    case 4:
        return around(mdBottomRight, mdBottomLeft, GetBottomCorner());
    case 5:
        return around(mdBottomLeft, mdLeft, GetBottomLeftCorner());
    case 6:
        return around(mdLeft, mdTopLeft, GetTopLeftCorner());
    case 7:
        return GetPointOnEdge(mdTopRight, t);
    case 8:
        return GetPointOnEdge(mdRight, t);
    case 9:
        return GetPointOnEdge(mdBottomRight, t);
    case 10:
        return GetPointOnEdge(mdBottomLeft, t);
    case 11:
        return GetPointOnEdge(mdLeft, t);
    case 12:
        return GetPointOnEdge(mdTopLeft, t);
    default:
        return {};
    }
}

} // namespace tolvane
