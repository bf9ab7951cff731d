#pragma once
// The car-ferry pictogram of ferry ports: triangles in tile units about the tile centre, a black
// silhouette first and the white details over it.

#include "model/MapLabel.h"

#include <span>
#include <vector>

namespace tolvane {

struct TFerrySymbolGroup {
    bool White = false;
    std::vector<TPointF> Triangles; // three points per triangle
};

std::span<const TFerrySymbolGroup> FerrySymbol();

} // namespace tolvane
