/*
 * Builds a ferry picture from convex quads, split into triangles and gathered in groups with a
 * white flag, once on first request, then hands out a read-only view of it.
 */
#include "client/mapview/FerrySymbol.h"

#include <array>
#include <initializer_list>

namespace tolvane {

namespace {

using TQuad = std::array<TPointF, 4>; // convex, in order around

// Cuts each quad along the diagonal from corner 0 to corner 2, so its four corners become six
// points; with corners out of order the two triangles would no longer fill the shape.
void AddQuads(TFerrySymbolGroup& group, std::initializer_list<TQuad> quads) {
    for (const TQuad& q : quads)
        group.Triangles.insert(group.Triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
}

std::vector<TFerrySymbolGroup> MakeSymbol() {
    // The white groups overlap the silhouette in group 0, so drawn before it they would be
    // covered. A sixth group needs a larger count here before it is indexed.
    std::vector<TFerrySymbolGroup> groups(5);
    // Silhouette: wave strokes, hull, cabin, funnel and smoke.
    AddQuads(groups[0],
             {
                 {{{-0.40705F, -0.28269F}, {0.38F, -0.28269F}, {0.38F, -0.23F}, {-0.40705F, -0.23F}}},
                 {{{-0.36F, -0.21F}, {0.33F, -0.21F}, {0.39103F, -0.03F}, {-0.41667F, -0.03F}}},
                 {{{-0.19F, -0.03F}, {0.22F, -0.03F}, {0.22F, 0.13F}, {-0.19F, 0.13F}}},
                 {{{0.04F, 0.13F}, {0.14F, 0.13F}, {0.14F, 0.21F}, {0.04F, 0.21F}}},
                 {{{-0.06F, 0.21F}, {0.21F, 0.21F}, {0.22F, 0.31774F}, {-0.05F, 0.30F}}},
             });
    // Tip of the front wave.
    groups[1].White = true;
    AddQuads(groups[1],
             {{{{-0.39209F, -0.23889F}, {-0.17842F, -0.23889F}, {-0.2F, -0.14701F}, {-0.3F, -0.16F}}}});
    // Wave crest along the hull.
    groups[2].White = true;
    AddQuads(groups[2],
             {
                 {{{-0.32585F, -0.21432F}, {0.19017F, -0.21432F}, {0.15F, -0.18F}, {-0.3F, -0.18F}}},
                 {{{-0.3F, -0.1F}, {0.19017F, -0.1F}, {0.19017F, -0.03803F}, {-0.3F, -0.06F}}},
             });
    // Car in the cabin.
    groups[3].White = true;
    AddQuads(groups[3],
             {
                 {{{-0.16239F, -0.00171F}, {0.19124F, -0.00171F}, {0.19124F, 0.05F}, {-0.16239F, 0.05F}}},
                 {{{-0.08F, 0.05F}, {0.12F, 0.05F}, {0.09F, 0.09979F}, {-0.05F, 0.09979F}}},
             });
    // Light streak in the smoke.
    groups[4].White = true;
    AddQuads(groups[4],
             {{{{-0.03739F, 0.25F}, {0.18483F, 0.21838F}, {0.18483F, 0.24F}, {-0.03739F, 0.29744F}}}});
    return groups;
}

} // namespace

std::span<const TFerrySymbolGroup> FerrySymbol() {
    // The span owns nothing; the static vector keeps its target alive between calls, and its
    // initialization runs once even if several threads arrive together.
    static const std::vector<TFerrySymbolGroup> symbol = MakeSymbol();
    return symbol;
}

} // namespace tolvane
