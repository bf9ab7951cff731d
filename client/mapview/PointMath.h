#pragma once
// Arithmetic on map points, computed in double precision and stored back as floats.

#include "model/MapLabel.h"

namespace tolvane::pointmath {

inline TPointF Pt(double x, double y) {
    return {static_cast<float>(x), static_cast<float>(y)};
}
inline TPointF Add(TPointF a, TPointF b) {
    return Pt(static_cast<double>(a.X) + b.X, static_cast<double>(a.Y) + b.Y);
}
inline TPointF Sub(TPointF a, TPointF b) {
    return Pt(static_cast<double>(a.X) - b.X, static_cast<double>(a.Y) - b.Y);
}
inline TPointF Scale(TPointF a, double f) {
    return Pt(a.X * f, a.Y * f);
}

} // namespace tolvane::pointmath
