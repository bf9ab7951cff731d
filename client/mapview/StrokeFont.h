#pragma once
// The vector glyphs of the town numbers: digits, "/" and "-" as line strokes in font units, so that the
// numbers scale with the map.

#include "model/MapLabel.h"

#include <span>
#include <vector>

namespace tolvane {

inline constexpr double StrokeDigitHeight = 104.76; // font units from the baseline to a digit's top
inline constexpr double StrokeAdvance = 104.76;     // every glyph's advance

using TStroke = std::vector<TPointF>; // one polyline

// The glyph's polylines in font units (baseline at y 0); empty for a character without a glyph.
std::span<const TStroke> StrokeGlyph(char c);
// StrokeAdvance for a character with a glyph, 0 otherwise.
double StrokeGlyphAdvance(char c);

} // namespace tolvane
