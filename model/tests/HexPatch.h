#pragma once
// A 5 x 5 patch of hexagonal tiles in axial coordinates (q to the right, r downward), for map tests.

#include "model/GameMap.h"

namespace tolvane::testing {

// Tile (q, r) has the id 100 + 10 r + q; cells outside the patch are 0.
inline TTileID HexTile(int q, int r) {
    if (q < 0 || q > 4 || r < 0 || r > 4) return 0;
    return static_cast<TTileID>(100 + 10 * r + q);
}

// The neighbour function a model root would hand in: it knows every tile of the patch, whether or not a
// map holds it.
inline TTileNeighbours HexNeighbours(TTileID tileID) {
    TTileNeighbours neighbours{};
    if (tileID < 100 || tileID > 144 || tileID % 10 > 4) return neighbours;
    const int q = static_cast<int>(tileID % 10);
    const int r = static_cast<int>((tileID - 100) / 10);
    neighbours[mdLeft] = HexTile(q - 1, r);
    neighbours[mdRight] = HexTile(q + 1, r);
    neighbours[mdTopLeft] = HexTile(q, r - 1);
    neighbours[mdTopRight] = HexTile(q + 1, r - 1);
    neighbours[mdBottomLeft] = HexTile(q - 1, r + 1);
    neighbours[mdBottomRight] = HexTile(q, r + 1);
    return neighbours;
}

inline TTerrainTypes Terrain(std::initializer_list<TTerrainType> types) {
    return TTerrainTypes(types);
}

// Adds every tile of the patch as plain land and hands the map the patch's neighbour function.
inline void FillWithLand(TGameMap& map) {
    map.SetNeighbourFunction(HexNeighbours);
    for (int r = 0; r <= 4; ++r)
        for (int q = 0; q <= 4; ++q) {
            map.SetHasTile(HexTile(q, r), true);
            map.SetTerrain(HexTile(q, r), Terrain({ttLand}));
        }
}

template <class T>
std::vector<T> Items(TIterator<T> iterator) {
    return iterator.TakeRest();
}

} // namespace tolvane::testing
