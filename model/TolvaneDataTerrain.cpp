// The model root's accessors of single tiles: the tile table, the terrain, side features and extent of a
// map, and the map's labels.

#include "model/TolvaneData.h"

#include "base/Strings.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace tolvane {
namespace {

// Answers tile questions from two sources: the shared table tiles_, guarded by tileLock_, and
// single maps, reached by name through WithMap or by id through WithMapByID. Functions that work
// on the table take tileLock_ themselves, shared to read and exclusive to write, and those that
// also need modelLock_ take it first. The map accessors hand a lambda to WithMap or WithMapByID,
// and getters pass a default value along with it. Text lookups, session tile names and map extents
// join both sources: the map's own data is asked first and the tile table fills in what it lacks.
constexpr long double kSqrt3 = 1.732050807568877293527446341505872367L; // at extended precision
// The largest signed 32-bit value, 2^31 - 1. Digits that exceed it do not count as an id, so
// "2147483648" goes on to the coordinate search in FindTile.
constexpr TTileID kMaxPlainTileID = 2147483647;

// The tile id that text names by its plain decimal digits (no sign, no leading zero, no blanks), or 0.
TTileID PlainTileID(std::string_view text) {
    // The empty test has to come first, because front() on an empty view is undefined. The cap of
    // 10 characters is the length of kMaxPlainTileID; the leading zero test turns away both "0"
    // and "07".
    if (text.empty() || text.size() > 10 || text.front() == '0') return 0;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        // Ten digits give at most 9999999999, which fits easily in 64 bits, so the sum cannot wrap
        // before the range check below. For "42" the value goes 0, 4, 42.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= kMaxPlainTileID ? static_cast<TTileID>(value) : 0;
}

// The nearest 32-bit float; beyond the float range the infinity of that sign (a NaN stays NaN).
float ToFloat(double value) {
    // Converting a double outside the float range is undefined in C++, so both ends are caught
    // before the cast. A NaN fails both comparisons and reaches the cast.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// One NaN coordinate is enough: MapExtentLocked then takes the whole point as not set and ignores
// the other coordinate as well.
bool HasNaN(TPointF point) {
    return std::isnan(point.X) || std::isnan(point.Y);
}

} // namespace

// ---- Tile table

double TTolvaneData::GetTileSize() const {
    // Held for the whole loop, since the tile references and the pointer from FindTileLocked point
    // into the table.
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    // The first tile in table order that has a usable right neighbour decides the result; later
    // tiles are not compared with it, so the table is taken to have even spacing.
    for (const TMapTile& tile : tiles_.GetValues()) {
        const TTileID rightID = tile.Neighbours[mdRight];
        // Adjacent as GetNeighbourDirection sees it: the first entry (mdNone first) that holds the id is
        // not the mdNone entry.
        if (tile.Neighbours[mdNone] == rightID) continue;
        const TMapTile* right = FindTileLocked(rightID);
        const float rightX = right ? ToFloat(right->PosX) : 0.0F;
        // Positions are narrowed to float first, as GetTilePosition reports them, and only then
        // subtracted at the wider precision. The absolute value makes the result independent of
        // which of the two has the larger x.
        const long double distance = std::fabs(static_cast<long double>(ToFloat(tile.PosX)) - rightX);
        // In a grid of regular hexagons that touch along vertical sides, neighbouring centres lie
        // sqrt(3) side lengths apart, so the division gives the side length. With x at 0 and
        // 173.205 the result is about 100.
        return static_cast<double>(distance / kSqrt3);
    }
    // Reached when the table is empty or each tile was skipped, so callers that divide by the size
    // must allow for 0.
    return 0.0;
}

// Digits win over coordinates and are not checked against the table: "1830" returns 1830 even if
// no such tile is known. A caller that needs an existing tile has to test the id itself.
TTileID TTolvaneData::FindTile(std::string_view text) const {
    if (const TTileID tileID = PlainTileID(text)) return tileID;
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    // A linear scan in table order; if two tiles carry the same coordinate, the first one met is
    // returned.
    for (const TMapTile& tile : tiles_.GetValues())
        if (SameText(tile.Coordinate, text)) return tile.TileID;
    return 0;
}

TTileID TTolvaneData::FindSessionTile(TSessionID sessionID, std::string_view text) {
    // Without this exit an empty text would fail the digit test and go on to be compared with
    // names and coordinates.
    if (text.empty()) return 0;
    // Done before any locking, since plain digits need neither the session nor the table. As in
    // FindTile, the id is not checked for existence.
    if (const TTileID tileID = PlainTileID(text)) return tileID;
    // Stays held while FindTile takes tileLock_ below, which keeps the order of model lock before
    // tile lock that the setters use as well.
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const TSessionUseReference session = FindSession(sessionID);
    TGameMap* map = session ? session->GetMap() : nullptr;
    const TTileID onMap = map ? map->FindTile(text) : 0;
    // The session's map comes first, so its own names can override the table. Without a session,
    // without a map or without a match, onMap is 0 and the table's coordinates decide.
    return onMap != 0 ? onMap : FindTile(text);
}

std::string TTolvaneData::GetTileCoordinate(TTileID tileID) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    // The string is copied into the result while the lock is still held, so the caller never keeps
    // a reference into the table. An unknown id gives an empty string, the same answer as a tile
    // without a coordinate.
    return tile ? tile->Coordinate : std::string();
}

void TTolvaneData::SetTileCoordinate(TTileID tileID, std::string_view coordinate) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    // Exclusive, because readers of the table hold only tileLock_ and not modelLock_. Taking the
    // two locks in the opposite order could deadlock with the functions that take modelLock_
    // first.
    std::unique_lock<std::shared_mutex> tiles(tileLock_);
    // An unknown id is ignored and adds no tile, unlike in SetTilePosition.
    if (TMapTile* tile = tiles_.Find(tileID)) tile->Coordinate = coordinate;
}

std::string TTolvaneData::GetSessionTileName(TSessionID sessionID, TTileID tileID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const TSessionUseReference session = FindSession(sessionID);
    TGameMap* map = session ? session->GetMap() : nullptr;
    std::string name = map ? map->GetTileName(tileID) : std::string();
    // An empty name means that the map has none, or that there is no session or map; the shared
    // coordinate then stands in. GetTileCoordinate takes tileLock_ itself, so this function must
    // not hold it here.
    return name.empty() ? GetTileCoordinate(tileID) : name;
}

TPointF TTolvaneData::GetTilePosition(TTileID tileID) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    // An unknown tile yields the default point, which a caller cannot tell apart from a tile
    // placed at those coordinates. Stored values beyond the float range come back as infinities.
    return tile ? TPointF{ToFloat(tile->PosX), ToFloat(tile->PosY)} : TPointF{};
}

void TTolvaneData::SetTilePosition(TTileID tileID, TPointF position) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::unique_lock<std::shared_mutex> tiles(tileLock_);
    // Starts from a fresh tile so that an unknown id gets an entry. If the tile is known, the next
    // line replaces this with a copy of it, which keeps its coordinate and neighbours when the
    // entry is written back.
    TMapTile tile = TMapTile::Create(tileID);
    if (const TMapTile* known = tiles_.Find(tileID)) tile = *known;
    tile.PosX = position.X;
    tile.PosY = position.Y;
    // Stores the full copy under the id, whether it is new or changed. Both the read of the known
    // tile and this write fall under the same exclusive lock, so no other change to the table can
    // slip in between.
    tiles_.AddOrSetValue(tileID, tile);
}

// ---- Tiles, terrain and side features of a map

bool TTolvaneData::HasMapTile(std::string_view mapName, TTileID tileID) const {
    // The pattern of the map accessors below: the value beside the lambda is the default, and the
    // lambda runs on the map itself. A false therefore does not tell whether the tile or the map
    // is absent.
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasTile(tileID); });
}

void TTolvaneData::SetMapHasTile(std::string_view mapName, TTileID tileID, bool value) {
    // Setters pass no default and return nothing, so the caller is not told whether a map of that
    // name was there to change.
    WithMap(mapName, [&](TGameMap& map) { map.SetHasTile(tileID, value); });
}

TTileID TTolvaneData::FindMapTile(std::string_view mapName, std::string_view text) const {
    return WithMap(mapName, TTileID{0}, [&](TGameMap& map) {
        // The map sees the text first, digits included, whereas FindSessionTile settles plain
        // digits before it asks the map.
        const TTileID tileID = map.FindTile(text);
        // The table search is part of the lambda, so it depends on the map being found; for an
        // unknown map the text is not looked up in the table. FindTile locks tileLock_ itself,
        // after whatever WithMap holds.
        return tileID != 0 ? tileID : FindTile(text);
    });
}

TTileID TTolvaneData::FindMapTileByNumber(std::string_view mapName, TTileNumber number) const {
    return WithMap(mapName, TTileID{0}, [&](TGameMap& map) { return map.FindTileByNumber(number); });
}

TTileID TTolvaneData::FindMapTileByNumberValue(std::string_view mapName, uint8_t number) const {
    // Converts the raw integer and then shares the path of FindMapTileByNumber, so both forms give
    // the same tile for the same number.
    return FindMapTileByNumber(mapName, TileNumberFromInteger(number, false));
}

TTileID TTolvaneData::FindMapTileByID(TMapID mapID, std::string_view text) const {
    return WithMapByID(mapID, TTileID{0}, [&](TGameMap& map) {
        const TTileID tileID = map.FindTile(text);
        // The same fallback as in FindMapTile; the two lambdas must stay alike, or a lookup by id
        // and one by name could give different tiles for the same map.
        return tileID != 0 ? tileID : FindTile(text);
    });
}

TIterator<TTileID> TTolvaneData::GetMapTilesWithNumber(std::string_view mapName, TTileNumber number) const {
    // The default is an iterator over an empty vector, so callers can loop over the result without
    // a separate test for a missing map.
    return WithMap(mapName, TIterator<TTileID>(std::vector<TTileID>()),
                   [&](TGameMap& map) { return map.GetTilesWithNumber(number); });
}

TTerrainTypes TTolvaneData::GetMapAnyTerrain(std::string_view mapName, TTileID tileID) const {
    // Calls GetAnyTerrain, not the GetTerrain used by GetMapTerrain. The two pairs of accessors
    // are separate on the map and must not be swapped.
    return WithMap(mapName, TTerrainTypes(), [&](TGameMap& map) { return map.GetAnyTerrain(tileID); });
}

void TTolvaneData::SetMapAnyTerrain(std::string_view mapName, TTileID tileID, TTerrainTypes terrain) {
    WithMap(mapName, [&](TGameMap& map) { map.SetAnyTerrain(tileID, terrain); });
}

TTerrainTypes TTolvaneData::GetMapTerrain(std::string_view mapName, TTileID tileID) const {
    return WithMap(mapName, TTerrainTypes(), [&](TGameMap& map) { return map.GetTerrain(tileID); });
}

void TTolvaneData::SetMapTerrain(std::string_view mapName, TTileID tileID, TTerrainTypes terrain) {
    WithMap(mapName, [&](TGameMap& map) { map.SetTerrain(tileID, terrain); });
}

TTerrainTypes TTolvaneData::GetMapSideTerrain(std::string_view mapName, TTileID tileID,
                                              TMapDirection side) const {
    return WithMap(mapName, TTerrainTypes(), [&](TGameMap& map) { return map.GetSideTerrain(tileID, side); });
}

TTerrainTypes TTolvaneData::GetMapSideTerrainByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    // Both side terrain getters call the same map method, so name and id differ only in how the
    // map is found.
    return WithMapByID(mapID, TTerrainTypes(),
                       [&](TGameMap& map) { return map.GetSideTerrain(tileID, side); });
}

void TTolvaneData::SetMapSideTerrain(std::string_view mapName, TTileID tileID, TMapDirection side,
                                     TTerrainTypes terrain) {
    // Names one tile and one side only. Nothing here touches the neighbour that shares the side;
    // any such mirroring is up to TGameMap.
    WithMap(mapName, [&](TGameMap& map) { map.SetSideTerrain(tileID, side, terrain); });
}

void TTolvaneData::SetMapSideTerrainByID(TMapID mapID, TTileID tileID, TMapDirection side,
                                         TTerrainTypes terrain) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetSideTerrain(tileID, side, terrain); });
}

std::string TTolvaneData::GetMapTileName(std::string_view mapName, TTileID tileID) const {
    // Returns the map's own name without falling back to the table's coordinate;
    // GetSessionTileName is the one that does so.
    return WithMap(mapName, std::string(), [&](TGameMap& map) { return map.GetTileName(tileID); });
}

void TTolvaneData::SetMapTileName(std::string_view mapName, TTileID tileID, std::string_view name) {
    WithMap(mapName, [&](TGameMap& map) { map.SetTileName(tileID, name); });
}

std::string TTolvaneData::GetMapTileNameByID(TMapID mapID, TTileID tileID) const {
    return WithMapByID(mapID, std::string(), [&](TGameMap& map) { return map.GetTileName(tileID); });
}

void TTolvaneData::SetMapTileNameByID(TMapID mapID, TTileID tileID, std::string_view name) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetTileName(tileID, name); });
}

TTileNumbers TTolvaneData::GetMapTileNumbers(std::string_view mapName, TTileID tileID) const {
    return WithMap(mapName, TTileNumbers(), [&](TGameMap& map) { return map.GetTileNumbers(tileID); });
}

void TTolvaneData::SetMapTileNumbers(std::string_view mapName, TTileID tileID, TTileNumbers numbers) {
    WithMap(mapName, [&](TGameMap& map) { map.SetTileNumbers(tileID, numbers); });
}

// ---- Extent of a map

TPointF TTolvaneData::MapExtentLocked(const TGameMap& map, bool lower) const {
    // Takes tileLock_ itself further down, so it must not be called with that lock held. The lower
    // and upper points are judged separately: one may be stored while the other is worked out from
    // the tiles.
    const TPointF stored = lower ? map.GetMinPoint() : map.GetMaxPoint();
    // A stored point wins outright, even if some tiles lie outside it.
    if (!HasNaN(stored)) return stored;
    // Not set (a map built by a client, or before the server stored it): the bounds of the map's tiles
    // that the tile table places.
    const TIterator<TTileID> tileIDs = map.GetTileIDs();
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    TPointF extent;
    bool first = true;
    for (const TTileID tileID : tileIDs) {
        const TMapTile* tile = FindTileLocked(tileID);
        // Map tiles that the table does not know have no position; counting them as (0, 0) would
        // pull the bounds towards the origin.
        if (!tile) continue;
        const TPointF position{ToFloat(tile->PosX), ToFloat(tile->PosY)};
        // The first placed tile seeds the result. Starting from zero instead would give a wrong
        // minimum for a map whose positions are all positive.
        if (first) {
            extent = position;
            first = false;
        } else if (lower) {
            // The axes are handled apart, so the result is a corner and need not be the position
            // of a tile: tiles at (10, 40) and (30, 20) give the lower point (10, 20) and the
            // upper point (30, 40). std::fmin and std::fmax return the other operand when one is
            // NaN, so a NaN coordinate does not spread.
            extent.X = std::fmin(extent.X, position.X);
            extent.Y = std::fmin(extent.Y, position.Y);
        } else {
            extent.X = std::fmax(extent.X, position.X);
            extent.Y = std::fmax(extent.Y, position.Y);
        }
    }
    return extent;
}

TPointF TTolvaneData::GetMapMinPoint(std::string_view mapName) const {
    // The true selects the lower corner. The extent is worked out inside the lambda, since the map
    // reference is meant for use only there.
    return WithMap(mapName, TPointF{}, [&](TGameMap& map) { return MapExtentLocked(map, true); });
}

void TTolvaneData::SetMapMinPoint(std::string_view mapName, TPointF point) {
    // Once a point without NaN is stored, the getter stops following the tiles, so tiles added
    // later do not widen it.
    WithMap(mapName, [&](TGameMap& map) { map.SetMinPoint(point); });
}

TPointF TTolvaneData::GetMapMinPointByID(TMapID mapID) const {
    return WithMapByID(mapID, TPointF{}, [&](TGameMap& map) { return MapExtentLocked(map, true); });
}

void TTolvaneData::SetMapMinPointByID(TMapID mapID, TPointF point) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetMinPoint(point); });
}

TPointF TTolvaneData::GetMapMaxPoint(std::string_view mapName) const {
    // Passes false for the upper corner; otherwise the same path as GetMapMinPoint, with the same
    // fallback to the tile positions.
    return WithMap(mapName, TPointF{}, [&](TGameMap& map) { return MapExtentLocked(map, false); });
}

void TTolvaneData::SetMapMaxPoint(std::string_view mapName, TPointF point) {
    WithMap(mapName, [&](TGameMap& map) { map.SetMaxPoint(point); });
}

TPointF TTolvaneData::GetMapMaxPointByID(TMapID mapID) const {
    return WithMapByID(mapID, TPointF{}, [&](TGameMap& map) { return MapExtentLocked(map, false); });
}

void TTolvaneData::SetMapMaxPointByID(TMapID mapID, TPointF point) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetMaxPoint(point); });
}

// ---- Side features

bool TTolvaneData::HasMapCountryBorder(std::string_view mapName, TTileID tileID, TMapDirection side) const {
    // Borders, rivers, streams, boundaries and prebuilt tracks follow one scheme: a tile, a side
    // and a flag, with false as the default for a getter. A new side feature needs its name and id
    // forms to call the same map method.
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasCountryBorder(tileID, side); });
}

void TTolvaneData::SetMapCountryBorder(std::string_view mapName, TTileID tileID, TMapDirection side,
                                       bool value) {
    // The flag both sets and clears, so there is no separate call for removal.
    WithMap(mapName, [&](TGameMap& map) { map.SetCountryBorder(tileID, side, value); });
}

bool TTolvaneData::HasMapCountryBorderByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.HasCountryBorder(tileID, side); });
}

void TTolvaneData::SetMapCountryBorderByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetCountryBorder(tileID, side, value); });
}

bool TTolvaneData::HasMapRiver(std::string_view mapName, TTileID tileID, TMapDirection side) const {
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasRiver(tileID, side); });
}

void TTolvaneData::SetMapRiver(std::string_view mapName, TTileID tileID, TMapDirection side, bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetRiver(tileID, side, value); });
}

bool TTolvaneData::HasMapRiverByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.HasRiver(tileID, side); });
}

void TTolvaneData::SetMapRiverByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetRiver(tileID, side, value); });
}

bool TTolvaneData::HasMapStream(std::string_view mapName, TTileID tileID, TMapDirection side) const {
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasStream(tileID, side); });
}

void TTolvaneData::SetMapStream(std::string_view mapName, TTileID tileID, TMapDirection side, bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetStream(tileID, side, value); });
}

bool TTolvaneData::HasMapStreamByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.HasStream(tileID, side); });
}

void TTolvaneData::SetMapStreamByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetStream(tileID, side, value); });
}

bool TTolvaneData::HasMapBoundary(std::string_view mapName, TTileID tileID, TMapDirection side) const {
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasBoundary(tileID, side); });
}

void TTolvaneData::SetMapBoundary(std::string_view mapName, TTileID tileID, TMapDirection side, bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetBoundary(tileID, side, value); });
}

bool TTolvaneData::HasMapBoundaryByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.HasBoundary(tileID, side); });
}

void TTolvaneData::SetMapBoundaryByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetBoundary(tileID, side, value); });
}

bool TTolvaneData::HasMapPrebuiltTrack(std::string_view mapName, TTileID tileID, TMapDirection side) const {
    // The map's methods for this feature are named IsPrebuiltTrackAt and SetPrebuiltTrackAt,
    // unlike the Has and Set pairs of the other side features.
    return WithMap(mapName, false, [&](TGameMap& map) { return map.IsPrebuiltTrackAt(tileID, side); });
}

void TTolvaneData::SetMapPrebuiltTrack(std::string_view mapName, TTileID tileID, TMapDirection side,
                                       bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetPrebuiltTrackAt(tileID, side, value); });
}

bool TTolvaneData::HasMapPrebuiltTrackByID(TMapID mapID, TTileID tileID, TMapDirection side) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.IsPrebuiltTrackAt(tileID, side); });
}

void TTolvaneData::SetMapPrebuiltTrackByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetPrebuiltTrackAt(tileID, side, value); });
}

bool TTolvaneData::IsMapSmallTown(std::string_view mapName, TTileID tileID) const {
    // A property of the whole tile, so no side is passed.
    return WithMap(mapName, false, [&](TGameMap& map) { return map.IsSmallTown(tileID); });
}

// ---- Map labels

int32_t TTolvaneData::GetMapLabelCount(std::string_view mapName) const {
    // The default 0 makes a loop over the labels of a missing map end at once, but it also looks
    // the same as a map without labels.
    return WithMap(mapName, int32_t{0}, [](TGameMap& map) { return map.GetLabelCount(); });
}

int32_t TTolvaneData::GetMapLabelCountByID(TMapID mapID) const {
    return WithMapByID(mapID, int32_t{0}, [](TGameMap& map) { return map.GetLabelCount(); });
}

std::string TTolvaneData::GetMapLabelName(std::string_view mapName, int32_t index) const {
    // The index goes to the map unchanged; no range is checked at this level. An empty result can
    // mean a missing map as well as a label without text.
    return WithMap(mapName, std::string(), [&](TGameMap& map) { return map.GetLabelName(index); });
}

void TTolvaneData::SetMapLabelName(std::string_view mapName, int32_t index, std::string_view name) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabelName(index, name); });
}

std::string TTolvaneData::GetMapLabelNameByID(TMapID mapID, int32_t index) const {
    return WithMapByID(mapID, std::string(), [&](TGameMap& map) { return map.GetLabelName(index); });
}

void TTolvaneData::SetMapLabelNameByID(TMapID mapID, int32_t index, std::string_view name) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetLabelName(index, name); });
}

TPointF TTolvaneData::GetMapLabelAnchor(std::string_view mapName, int32_t index) const {
    return WithMap(mapName, TPointF{}, [&](TGameMap& map) { return map.GetLabelAnchor(index); });
}

void TTolvaneData::SetMapLabelAnchor(std::string_view mapName, int32_t index, TPointF anchor) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabelAnchor(index, anchor); });
}

TPointF TTolvaneData::GetMapLabelAnchorByID(TMapID mapID, int32_t index) const {
    return WithMapByID(mapID, TPointF{}, [&](TGameMap& map) { return map.GetLabelAnchor(index); });
}

void TTolvaneData::SetMapLabelAnchorByID(TMapID mapID, int32_t index, TPointF anchor) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetLabelAnchor(index, anchor); });
}

TAlignment TTolvaneData::GetMapLabelAlignment(std::string_view mapName, int32_t index) const {
    // Left alignment is the default handed in for a missing map, so it cannot be read as proof
    // that the label exists.
    return WithMap(mapName, taLeftJustify, [&](TGameMap& map) { return map.GetLabelAlignment(index); });
}

void TTolvaneData::SetMapLabelAlignment(std::string_view mapName, int32_t index, TAlignment alignment) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabelAlignment(index, alignment); });
}

TAlignment TTolvaneData::GetMapLabelAlignmentByID(TMapID mapID, int32_t index) const {
    return WithMapByID(mapID, taLeftJustify, [&](TGameMap& map) { return map.GetLabelAlignment(index); });
}

void TTolvaneData::SetMapLabelAlignmentByID(TMapID mapID, int32_t index, TAlignment alignment) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetLabelAlignment(index, alignment); });
}

int16_t TTolvaneData::GetMapLabelOrientation(std::string_view mapName, int32_t index) const {
    // The default is written as int16_t to match the type that the map accessor returns; a plain 0
    // would be an int.
    return WithMap(mapName, int16_t{0}, [&](TGameMap& map) { return map.GetLabelOrientation(index); });
}

void TTolvaneData::SetMapLabelOrientation(std::string_view mapName, int32_t index, int16_t orientation) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabelOrientation(index, orientation); });
}

int16_t TTolvaneData::GetMapLabelOrientationByID(TMapID mapID, int32_t index) const {
    return WithMapByID(mapID, int16_t{0}, [&](TGameMap& map) { return map.GetLabelOrientation(index); });
}

void TTolvaneData::SetMapLabelOrientationByID(TMapID mapID, int32_t index, int16_t orientation) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetLabelOrientation(index, orientation); });
}

std::string TTolvaneData::GetMapLabelJSON(std::string_view mapName, int32_t index) const {
    // Goes through GetLabel, which handles the label as one text, while the accessors above each
    // reach a single property of it.
    return WithMap(mapName, std::string(), [&](TGameMap& map) { return map.GetLabel(index); });
}

void TTolvaneData::SetMapLabelJSON(std::string_view mapName, int32_t index, std::string_view json) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLabel(index, json); });
}

std::string TTolvaneData::GetMapLabelJSONByID(TMapID mapID, int32_t index) const {
    return WithMapByID(mapID, std::string(), [&](TGameMap& map) { return map.GetLabel(index); });
}

void TTolvaneData::SetMapLabelJSONByID(TMapID mapID, int32_t index, std::string_view json) {
    // The text is passed on unparsed and no outcome is returned, so a caller that must know the
    // effect has to read the label back.
    WithMapByID(mapID, [&](TGameMap& map) { map.SetLabel(index, json); });
}

} // namespace tolvane
