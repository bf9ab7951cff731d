// What the map view needs of the model's maps and tiles: display-list ids, the active session's map,
// layout tiles with margin detection, tiles in a rectangle, main terrain, direction codes and the
// drawing of ferry lines that share water tiles.

#include "client/net/TolvaneCache.h"

#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// The tiles are hexagons standing on a corner and one unit wide. Their height is then 2 / sqrt(3),
// about 1.155, which makes the half height about 0.577.
constexpr double TileHalfWidth = 0.5;
const double TileHalfHeight = 1.0 / std::sqrt(3.0);
// Margin tiles: the centre lies within half a tile box of the extent.
constexpr double MarginX = 0.25;
// Half of TileHalfHeight, about 0.289, just as MarginX is half of TileHalfWidth. A change to the
// tile size has to be carried over to both by hand.
const double MarginY = 1.0 / (2.0 * std::sqrt(3.0));

// A comparison with an undefined coordinate counts as passed.
bool AtMost(double a, double b) {
    // A comparison with NaN is false in C++, so without these tests an undefined bound would
    // reject every tile instead of leaving its side open.
    return std::isnan(a) || std::isnan(b) || a <= b;
}

// Sector codes of the neighbour on one side, 7 (upper right) to 12 (upper left) clockwise.
int32_t SideCode(TMapDirection side) {
    switch (side) {
    case mdTopRight:
        return 7;
    case mdRight:
        return 8;
    case mdBottomRight:
        return 9;
    case mdBottomLeft:
        return 10;
    case mdLeft:
        return 11;
    case mdTopLeft:
        return 12;
    default:
        return 0;
    }
}

// Codes of a tile two steps away: the side code when both steps go one way, the corner code 1 (top) to
// 6 (upper left) clockwise when they go along the two sides around it.
int32_t TwoStepCode(TMapDirection first, TMapDirection second) {
    // Right followed by lower right matches the third pair and gives 3, the corner between the
    // side codes 8 and 9. Both orders are accepted because a corner tile can be reached over
    // either of two neighbours. Pairs such as left and upper right lead to a direct neighbour and
    // give 0.
    if (first == second) return SideCode(first);
    static constexpr std::pair<TMapDirection, TMapDirection> Corners[] = {
        {mdTopLeft, mdTopRight},       {mdTopRight, mdRight},  {mdRight, mdBottomRight},
        {mdBottomRight, mdBottomLeft}, {mdBottomLeft, mdLeft}, {mdLeft, mdTopLeft}};
    for (int32_t i = 0; i < 6; ++i) {
        const auto& [a, b] = Corners[i];
        if ((first == a && second == b) || (first == b && second == a)) return i + 1;
    }
    return 0;
}

// The sides of the ferry's own segment that make it the inner line beside the other one's side.
bool IsInnerSide(TMapDirection other, TMapDirection own) {
    // In each case the inner sides are the next two clockwise from the other ferry's side: for
    // mdTopLeft they are mdTopRight and mdRight. The remaining sides, and mdNone, answer false.
    switch (other) {
    case mdLeft:
        return own == mdTopLeft || own == mdTopRight;
    case mdRight:
        return own == mdBottomLeft || own == mdBottomRight;
    case mdTopLeft:
        return own == mdRight || own == mdTopRight;
    case mdTopRight:
        return own == mdRight || own == mdBottomRight;
    case mdBottomLeft:
        return own == mdLeft || own == mdTopLeft;
    case mdBottomRight:
        return own == mdLeft || own == mdBottomLeft;
    default:
        return false;
    }
}

} // namespace

uint32_t TTolvaneCache::GetMapDisplayList(std::string_view mapName) const {
    // The name is lower-cased both here and when storing, so its spelling in capitals does not
    // matter. 0 means that no list is known for the map.
    const auto found = mapDisplayLists_.find(LowerCase(mapName));
    return found != mapDisplayLists_.end() ? found->second : 0;
}

void TTolvaneCache::SetMapDisplayList(std::string_view mapName, uint32_t listID) {
    mapDisplayLists_[LowerCase(mapName)] = listID;
}

void TTolvaneCache::ClearMapDisplayLists() {
    mapDisplayLists_.clear();
}

std::string TTolvaneCache::GetActiveMapName() {
    return GetSessionMapName(activeSessionID_);
}

bool TTolvaneCache::HasActiveMapTile(TTileID tileID) {
    const std::string mapName = GetActiveMapName();
    // An empty name means that the active session has no map to offer. The active-map methods then
    // answer false or 0 and write nothing.
    return !mapName.empty() && HasMapTile(mapName, tileID);
}

void TTolvaneCache::SetActiveMapHasTile(TTileID tileID, bool value) {
    const std::string mapName = GetActiveMapName();
    if (!mapName.empty()) SetMapHasTile(mapName, tileID, value);
}

bool TTolvaneCache::IsActiveMapMarginTile(TTileID tileID) {
    const std::string mapName = GetActiveMapName();
    return !mapName.empty() && WithMap(mapName, false, [&](TGameMap& map) { return map.IsMargin(tileID); });
}

void TTolvaneCache::SetActiveMapMarginTile(TTileID tileID, bool value) {
    const std::string mapName = GetActiveMapName();
    if (!mapName.empty()) WithMap(mapName, [&](TGameMap& map) { map.SetMargin(tileID, value); });
}

uint32_t TTolvaneCache::GetActiveMapTileTag(TTileID tileID) {
    const std::string mapName = GetActiveMapName();
    if (mapName.empty()) return 0;
    return WithMap(mapName, 0u, [&](TGameMap& map) { return map.GetTileTag(tileID); });
}

void TTolvaneCache::SetActiveMapTileTag(TTileID tileID, uint32_t tag) {
    const std::string mapName = GetActiveMapName();
    if (!mapName.empty()) WithMap(mapName, [&](TGameMap& map) { map.SetTileTag(tileID, tag); });
}

void TTolvaneCache::SetMapLabelCount(std::string_view mapName, uint32_t count) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabelCount(count); });
}

bool TTolvaneCache::AddMapLayoutTile(std::string_view mapName, TTileID tileID) {
    if (mapName.empty()) return false;
    TGuard lock(ModelLock());
    TGameMap* map = FindMap(mapName);
    if (map == nullptr || !ContainsItem(GetTileIDs(), tileID)) return false;
    map->SetHasTile(tileID, true);
    const TPointF min = map->GetMinPoint();
    const TPointF max = map->GetMaxPoint();
    // Without a complete extent the margin cannot be judged, but the tile has already been added,
    // so the answer is still true.
    if (std::isnan(min.X) || std::isnan(min.Y) || std::isnan(max.X) || std::isnan(max.Y)) return true;
    const TPointF position = GetTilePosition(tileID);
    const double x = position.X;
    const double y = position.Y;
    // With min.X at 0 a centre at 0.2 is marked and one at 0.25 is not. The mark is only ever set
    // here; a tile further in keeps the one it had.
    if (x < min.X + MarginX || y < min.Y + MarginY || x > max.X - MarginX || y > max.Y - MarginY)
        map->SetMargin(tileID, true);
    return true;
}

// Tests the box around each hexagon, not its outline, so a tile may be listed though only an empty
// corner of its box meets the rectangle. Touching counts: with max.X 2.0 a centre at 2.5 is in and
// one at 2.6 is out.
std::vector<TTileID> TTolvaneCache::GetTilesInRect(TPointF min, TPointF max) const {
    std::vector<TTileID> tiles;
    for (const TTileID tileID : GetTileIDs()) {
        const TPointF centre = GetTilePosition(tileID);
        const double x = centre.X;
        const double y = centre.Y;
        if (AtMost(min.X, x + TileHalfWidth) && AtMost(x - TileHalfWidth, max.X) &&
            AtMost(min.Y, y + TileHalfHeight) && AtMost(y - TileHalfHeight, max.Y))
            tiles.push_back(tileID);
    }
    return tiles;
}

TTerrainType TTolvaneCache::GetMainTerrain(std::string_view mapName, TTileID tileID) {
    TGuard lock(ModelLock());
    TTerrainTypes terrain = GetMapTerrain(mapName, tileID);
    // Land has to be noted before it is excluded. It is the answer only when nothing else is
    // there: land with water gives ttWater, land alone ttLand, and an empty set ttNone.
    const bool land = terrain.Contains(ttLand);
    terrain.Exclude(ttLand);
    if (!terrain.IsEmpty()) return First(terrain);
    return land ? ttLand : ttNone;
}

int32_t TTolvaneCache::GetTileDirection(TTileID fromTile, TTileID toTile) {
    TGuard lock(ModelLock());
    // Tile 0 must be turned away first, since an absent neighbour is also held as 0 and would
    // match it.
    if (fromTile == toTile || toTile == 0) return 0;
    TTileNeighbours neighbours{};
    GetTileNeighbours(fromTile, neighbours);
    int32_t code = 0;
    for (int32_t side = mdLeft; side <= mdBottomRight; ++side)
        if (neighbours[static_cast<std::size_t>(side)] == toTile)
            code = SideCode(static_cast<TMapDirection>(side));
    if (code != 0) return code;
    TMapDirection first = mdNone;
    TMapDirection second = mdNone;
    for (int32_t d1 = mdLeft; d1 <= mdBottomRight; ++d1) {
        const TTileID middle = neighbours[static_cast<std::size_t>(d1)];
        if (middle == 0) continue;
        TTileNeighbours beyond{};
        GetTileNeighbours(middle, beyond);
        for (int32_t d2 = mdLeft; d2 <= mdBottomRight; ++d2)
            if (beyond[static_cast<std::size_t>(d2)] == toTile) {
                first = static_cast<TMapDirection>(d1);
                second = static_cast<TMapDirection>(d2);
                // Leaves the inner loop only. A corner tile can be found over two middle tiles,
                // and the later pair then overwrites the earlier one; TwoStepCode gives both the
                // same code.
                break;
            }
    }
    if (first == mdNone) return 0;
    return TwoStepCode(first, second);
}

bool TTolvaneCache::IsFerryBranchShared(std::string_view mapName, const TFerryKey& ferry) {
    TGuard lock(ModelLock());
    const TGameMap* map = FindMap(mapName);
    if (map == nullptr) return false;
    std::vector<TTileID> tiles;
    for (const TTileID tileID : map->GetFerryTiles(ferry))
        tiles.push_back(tileID);
    // Only a ferry of exactly three tiles that bends in the middle qualifies; equal directions
    // into and out of the middle tile mean a straight line. At least two other ferries must also
    // cross that tile, so three lines meeting there count and two do not.
    if (tiles.size() != 3) return false;
    const TTileID middle = tiles[1];
    const TTileIDPair ends = map->GetFerryEndTiles(ferry);
    if (GetNeighbourDirection(ends.Key, middle) == GetNeighbourDirection(middle, ends.Value)) return false;
    int32_t others = 0;
    for (const TFerryKey& key : map->GetFerries())
        if (!(key == ferry) && map->FerryHasTile(key, middle)) ++others;
    return others >= 2;
}

float TTolvaneCache::GetFerryDrawOffset(std::string_view mapName, const TFerryKey& ferry) {
    TGuard lock(ModelLock());
    const TGameMap* map = FindMap(mapName);
    if (map == nullptr) return 0.0F;
    std::vector<TTileID> water;
    for (const TTileID tileID : map->GetFerryTiles(ferry))
        if (map->GetTerrain(tileID).Contains(ttWater)) water.push_back(tileID);
    const auto inWater = [&](TTileID tileID) {
        return std::find(water.begin(), water.end(), tileID) != water.end();
    };
    bool found = false;
    TFerryKey other;
    for (const TFerryKey& key : map->GetFerries()) {
        // Skips ferries with an equal Key and shared branches. The break below ends only the inner
        // loop, so of several ferries sharing a water tile the last one listed is used.
        // IsFerryBranchShared locks again, which needs the recursive mutex.
        if (key.Key == ferry.Key || IsFerryBranchShared(mapName, key)) continue;
        for (const TTileID tileID : map->GetFerryTiles(key))
            if (inWater(tileID)) {
                other = key;
                found = true;
                break;
            }
    }
    if (!found) return 0.0F;
    TMapDirection otherSide = mdNone;
    TMapDirection ownSide = mdNone;
    for (const TTrackSegment& segment : map->GetFerrySegments(other)) {
        // Looks for the first shared water tile where the other ferry has a segment that this one
        // lacks. That is where the lines part, and the two differing sides there decide which of
        // them is the inner line.
        if (!inWater(segment.TileID) || map->HasFerrySegment(ferry, segment.TileID, segment.Direction))
            continue;
        otherSide = segment.GetMapDirection();
        for (int32_t side = mdNone; side <= mdBottomRight; ++side) {
            const auto direction = static_cast<TMapDirection>(side);
            if (map->HasFerryDirection(ferry, segment.TileID, direction) &&
                !map->HasFerryDirection(other, segment.TileID, direction))
                ownSide = direction;
        }
        break;
    }
    // Where the lines never part, the order of the keys decides. For two ferries paired with each
    // other, the smaller Key gets 1 and the larger -1, so they are drawn on opposite sides.
    if (otherSide == mdNone) return other.Key < ferry.Key ? -1.0F : 1.0F;
    return IsInnerSide(otherSide, ownSide) ? -1.0F : 1.0F;
}

} // namespace tolvane
