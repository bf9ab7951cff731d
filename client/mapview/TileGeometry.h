#pragma once
// Geometry of one pointy-top hexagonal tile in map units (y up): corners, side midpoints, points on the
// outline, the side nearest to a point, and the relations between the six directions.

#include "model/MapLabel.h"
#include "model/TLTypes.h"

#include <cstdint>

namespace tolvane {

class TTileGeometry {
public:
    // √3/3, the double nearest to it: the corner radius of a tile whose inner radius is 0.5.
    static constexpr double DefaultRadius = 0.5773502691896257;

    TTileGeometry() = default;
    virtual ~TTileGeometry() = default;

    virtual TPointF GetCenter() const;
    virtual void SetCenter(TPointF center);
    virtual double GetRadius() const;
    virtual void SetRadius(double value);
    virtual double GetInnerRadius() const;
    virtual void SetInnerRadius(double value);
    virtual double GetHeight() const;
    virtual void SetHeight(double value);
    virtual double GetWidth() const;
    virtual void SetWidth(double value);
    virtual double GetEdgeLength() const;
    virtual void SetEdgeLength(double value);

    virtual TPointF GetTopCorner() const;
    virtual TPointF GetTopRightCorner() const;
    virtual TPointF GetBottomRightCorner() const;
    virtual TPointF GetBottomCorner() const;
    virtual TPointF GetBottomLeftCorner() const;
    virtual TPointF GetTopLeftCorner() const;
    // The first corner of the side in a clockwise walk; (0, 0) for mdNone and values out of range.
    virtual TPointF GetCorner(TMapDirection direction) const;

    virtual TPointF GetTopRightEdgeCenter() const;
    virtual TPointF GetRightEdgeCenter() const;
    virtual TPointF GetBottomRightEdgeCenter() const;
    virtual TPointF GetBottomLeftEdgeCenter() const;
    virtual TPointF GetLeftEdgeCenter() const;
    virtual TPointF GetTopLeftEdgeCenter() const;
    virtual TPointF GetEdgeCenter(TMapDirection direction) const;

    // T = 0 is the side's first corner, 1 its second; T is clamped to -Radius .. Radius + 1, so values
    // outside 0 .. 1 extrapolate along the side's line.
    virtual TPointF GetPointOnEdge(TMapDirection direction, double t) const;
    virtual TMapDirection GetOppositeDirection(TMapDirection direction) const;
    virtual TMapDirection RotateDirection(TMapDirection direction, int8_t steps) const;
    virtual TMapDirection NextDirection(TMapDirection direction, uint8_t steps) const;
    virtual TMapDirection PreviousDirection(TMapDirection direction, uint8_t steps) const;
    // A vector from the middle of the side towards the centre, as long as the inner radius.
    virtual TPointF GetEdgeNormalPoint(TMapDirection direction) const;
    // Where the ray from the centre through the point leaves the hexagon.
    virtual TPointF GetOutlinePointToward(TPointF point) const;
    // The side whose infinite line is nearest; ties go to the lower direction number.
    virtual TMapDirection GetNearestEdge(TPointF point) const;

    // Kinds 1-6: around the corners clockwise from the top (T 0.5 is the corner); 7-12: along the sides
    // clockwise from the upper right. Other kinds leave the result untouched.
    TPointF GetTrackCurve(int32_t kind, double t) const;

private:
    float x_ = 0.0F;
    float y_ = 0.0F;
    double radius_ = DefaultRadius;
};

} // namespace tolvane
