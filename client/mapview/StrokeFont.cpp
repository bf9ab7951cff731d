/*
 * Holds the line-drawn shapes of the ten digits, the slash and the dash, and hands them out by
 * character. The shapes are written as points in a unit box and converted to font units once, when
 * the table is built on the first lookup. Lookup and advance both go through the same
 * character-to-index mapping, so a character has either both a shape and a width or neither.
 */
#include "client/mapview/StrokeFont.h"

#include <array>
#include <initializer_list>

namespace tolvane {

namespace {

// Glyphs are designed in a unit box and placed with side bearings inside the advance.
constexpr double kLeftBearing = 18.0;
// The left bearing of 18 plus this width ends at 86.76, which leaves another 18 free before the
// advance of 104.76. Neighbouring digits are therefore 36 units apart.
constexpr double kGlyphWidth = 68.76;

// Maps unit-box points to font units: x is scaled by the glyph width and moved past the left
// bearing, y is scaled to the digit height. The point {0.5, 1} becomes (52.38, 104.76), the middle
// of a digit's top.
TStroke Stroke(std::initializer_list<std::array<double, 2>> points) {
    TStroke stroke;
    for (const auto& p : points)
        stroke.push_back({static_cast<float>(kLeftBearing + p[0] * kGlyphWidth),
                          static_cast<float>(p[1] * StrokeDigitHeight)});
    return stroke;
}

// The positions in this array must agree with GlyphIndex: a digit sits at its own value, the slash
// at 10 and the dash at 11.
struct TGlyphTable {
    std::array<std::vector<TStroke>, 12> Glyphs; // "0" - "9", "/", "-"

    TGlyphTable() {
        // The outline repeats its first point at the end, because strokes are drawn as open line
        // strips and would not close by themselves.
        Glyphs[0] = {Stroke({{0.5, 1},
                             {0.15, 0.87},
                             {0, 0.5},
                             {0.15, 0.13},
                             {0.5, 0},
                             {0.85, 0.13},
                             {1, 0.5},
                             {0.85, 0.87},
                             {0.5, 1}})};
        Glyphs[1] = {Stroke({{0.2, 0.8}, {0.55, 1}, {0.55, 0}})};
        Glyphs[2] = {Stroke({{0.05, 0.8},
                             {0.25, 0.96},
                             {0.5, 1},
                             {0.78, 0.95},
                             {0.92, 0.78},
                             {0.86, 0.6},
                             {0.05, 0},
                             {1, 0}})};
        Glyphs[3] = {Stroke({{0.05, 0.9},
                             {0.35, 1},
                             {0.75, 0.97},
                             {0.92, 0.8},
                             {0.8, 0.6},
                             {0.4, 0.55},
                             {0.8, 0.5},
                             {0.96, 0.3},
                             {0.85, 0.08},
                             {0.5, 0},
                             {0.05, 0.08}})};
        // A single polyline suffices: up the stem, down the diagonal to the left, then right along
        // the crossbar.
        Glyphs[4] = {Stroke({{0.75, 0}, {0.75, 1}, {0, 0.3}, {1, 0.3}})};
        Glyphs[5] = {Stroke({{0.9, 1},
                             {0.15, 1},
                             {0.08, 0.55},
                             {0.4, 0.62},
                             {0.75, 0.58},
                             {0.95, 0.35},
                             {0.85, 0.1},
                             {0.5, 0},
                             {0.05, 0.08}})};
        Glyphs[6] = {Stroke({{0.85, 0.95},
                             {0.5, 1},
                             {0.15, 0.85},
                             {0, 0.45},
                             {0.1, 0.1},
                             {0.45, 0},
                             {0.85, 0.1},
                             {0.95, 0.35},
                             {0.8, 0.55},
                             {0.45, 0.6},
                             {0.1, 0.45}})};
        Glyphs[7] = {Stroke({{0, 1}, {1, 1}, {0.35, 0}})};
        // One line draws both loops by passing through the waist {0.5, 0.55} at the start, in the
        // middle and at the end.
        Glyphs[8] = {Stroke({{0.5, 0.55},
                             {0.15, 0.65},
                             {0.1, 0.85},
                             {0.5, 1},
                             {0.9, 0.85},
                             {0.85, 0.65},
                             {0.5, 0.55},
                             {0.1, 0.4},
                             {0.05, 0.15},
                             {0.5, 0},
                             {0.95, 0.15},
                             {0.9, 0.4},
                             {0.5, 0.55}})};
        Glyphs[9] = {Stroke({{0.9, 0.55},
                             {0.55, 0.4},
                             {0.2, 0.45},
                             {0.05, 0.65},
                             {0.15, 0.9},
                             {0.5, 1},
                             {0.85, 0.9},
                             {0.95, 0.55},
                             {0.85, 0.15},
                             {0.5, 0},
                             {0.15, 0.05}})};
        Glyphs[10] = {Stroke({{0.95, 1}, {0.05, 0}})};
        // Lies at half the digit height, so vertical centring in DrawStrokeText puts the dash
        // exactly on the requested y.
        Glyphs[11] = {Stroke({{0.1, 0.5}, {0.9, 0.5}})};
    }
};

// Returns -1 for a character without a glyph; callers must check for it before indexing the table.
int GlyphIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '/') return 10;
    if (c == '-') return 11;
    return -1;
}

} // namespace

// The table is a function-local static, built on the first call and kept until the program ends,
// so the returned span stays valid for callers.
std::span<const TStroke> StrokeGlyph(char c) {
    static const TGlyphTable table;
    const int index = GlyphIndex(c);
    // Has to come before the cast below, which would turn -1 into a huge index.
    if (index < 0) return {};
    return table.Glyphs[static_cast<std::size_t>(index)];
}

double StrokeGlyphAdvance(char c) {
    return GlyphIndex(c) >= 0 ? StrokeAdvance : 0.0;
}

} // namespace tolvane
