// The game server object: the map list, the tile table and the contents of a map from the map database.

#include "gamecp/TolvaneServer.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "gamecp/Limits.h"
#include "gamecp/MapQueries.h"
#include "model/HomeTowns.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

// The map's home towns are kept for these player counts.
constexpr int64_t kMinHomeTownPlayers = 1;
constexpr int64_t kMaxHomeTownPlayers = kMaxSeats;

// Runs the map query with :mapid bound and hands each row on.
template <class F>
void ForEachRow(SQLite::Database& db, const std::string& sql, TMapID mapID, F onRow) {
    // The statement lives only for this call, so it is finalised before the caller reaches
    // connection->Finish(). The callback receives the statement itself, standing on the current
    // row, and must read its columns before the next step.
    SQLite::Statement query(db, sql);
    query.bind(":mapid", static_cast<int64_t>(mapID));
    while (query.executeStep())
        onRow(query);
}

// The table name is put into the text because SQL cannot bind an identifier as a parameter. The
// callers pass fixed names only; :mapid stays a bound parameter.
std::string SideQuery(std::string_view table) {
    return Format(kSideQuery, {int32_t{mdLeft}, int32_t{mdRight}, int32_t{mdTopLeft}, int32_t{mdTopRight},
                               int32_t{mdBottomLeft}, int32_t{mdBottomRight}, std::string(table)});
}

// The range test relies on the directions from mdLeft to mdBottomRight having consecutive values.
// Null and out of range values become mdNone, which the callers take as a reason to skip the row.
TMapDirection SideOf(const SQLite::Column& column) {
    if (column.isNull()) return mdNone;
    const int64_t value = column.getInt64();
    return value >= mdLeft && value <= mdBottomRight ? static_cast<TMapDirection>(value) : mdNone;
}

// Zero stands for "no tile", and a null column ends there too, since SQLite reads it as 0. The
// upper bound prevents wrapping: 4294967297 would otherwise be cast to tile 1.
TTileID TileOf(const SQLite::Column& column) {
    const int64_t value = column.getInt64();
    return value > 0 && value <= UINT32_MAX ? static_cast<TTileID>(value) : 0;
}

// A label's anchor coordinate: a finite value within the float range, or none (the JSON form of a label
// cannot carry an infinite one).
std::optional<float> AnchorCoordinate(const SQLite::Column& column) {
    const double value = column.getDouble();
    // The test comes before the cast because converting a double outside the float range is
    // undefined. A value of 1e39 is finite but above FLT_MAX, so it gives nullopt.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return std::nullopt;
    return static_cast<float>(value);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// The list is read from the database on the first request. Emptiness is the only sign that it has
// not been read, so a database without maps is queried again at each call.
TStringIterator TTolvaneServer::GetMapNames() const {
    TGuard lock(ModelLock());
    if (!mapDatabaseFile_.empty() && TTolvaneEngine::GetMapNames().TakeRest().empty())
        const_cast<TTolvaneServer*>(this)->LoadMapList();
    return TTolvaneEngine::GetMapNames();
}

// A map whose LoadMap returns false is still handed out, unloaded, and the next lookup tries
// again. An exception from LoadMap passes through to whoever asked for the map.
TGameMap* TTolvaneServer::FindMap(std::string_view mapName) const {
    TGuard lock(ModelLock());
    TGameMap* map = TTolvaneEngine::FindMap(mapName);
    // Maps are read on their first lookup, which may come through any const query of the model.
    if (map && !map->IsLoaded() && !mapDatabaseFile_.empty()) const_cast<TTolvaneServer*>(this)->LoadMap(map);
    return map;
}

TGameMap* TTolvaneServer::FindMapByID(TMapID mapID) const {
    TGuard lock(ModelLock());
    TGameMap* map = TTolvaneEngine::FindMapByID(mapID);
    if (map && !map->IsLoaded() && !mapDatabaseFile_.empty()) const_cast<TTolvaneServer*>(this)->LoadMap(map);
    return map;
}

// Builds the list from IDs and names alone; the contents are left to LoadMap. The known maps are
// taken off the list first, so a repeated call does not keep names that have left the table.
void TTolvaneServer::LoadMapList() {
    TGuard lock(ModelLock());
    // The base class version is named on purpose: the override in this class would call
    // LoadMapList again whenever the list is empty.
    for (const std::string& name : TTolvaneEngine::GetMapNames())
        SetMapExists(name, false);
    auto connection = OpenDatabase(dbMap, false);
    {
        // The surrounding block ends the statement's life before connection->Finish() is called.
        SQLite::Statement query(connection->Db(), "SELECT mapid, map FROM mapinfo");
        while (query.executeStep()) {
            const int64_t mapID = query.getColumn(0).getInt64();
            const std::string name = query.getColumn(1).getString();
            // Zero, negative and too large IDs are skipped, because the cast to TMapID below would
            // turn them into the ID of another map or into none.
            if (mapID <= 0 || mapID > UINT32_MAX) continue;
            // A later row of the same name (without case) replaces the earlier one.
            if (TTolvaneEngine::FindMap(name)) SetMapExists(name, false);
            auto map = std::make_unique<TGameMap>(static_cast<TMapID>(mapID));
            map->SetName(name);
            AddMap(std::move(map));
        }
    }
    connection->Finish();
}

// Fills the tile table once; when it already holds tiles, nothing is read and the result is false.
// Rows without a usable ID are left out, and LinkTiles runs after the last row, when all tiles are
// present.
bool TTolvaneServer::LoadCoordinates() {
    TGuard lock(ModelLock());
    if (GetTileCount() > 0) return false;
    auto connection = OpenDatabase(dbMap, false);
    {
        SQLite::Statement query(connection->Db(), "SELECT id, xy, posx, posy FROM coord;");
        while (query.executeStep()) {
            TMapTile tile = TMapTile::Create(TileOf(query.getColumn(0)));
            if (tile.TileID == 0) continue;
            tile.Coordinate = query.getColumn(1).getString();
            tile.PosX = query.getColumn(2).getDouble();
            tile.PosY = query.getColumn(3).getDouble();
            AddTile(tile);
        }
    }
    connection->Finish();
    LinkTiles();
    return true;
}

// Fills a listed map in a fixed order: default rules, the database tables, the loaded flag, then
// the CompleteMap methods that derive further data from the tables. Returns false for a null or
// already loaded map and for an ID without a mapinfo row. An invalid layout row throws before the
// flag is set, so the map then still counts as unloaded.
bool TTolvaneServer::LoadMap(TGameMap* map) {
    TGuard lock(ModelLock());
    if (map == nullptr || map->IsLoaded()) return false;
    const TMapID mapID = map->GetMapID();
    // The defaults go in first, so that the home town rules and the rows of the rules table, set
    // later through the same SetRule, take their place.
    for (const std::string& name : defaultOptions_->GetMapNames(0))
        map->SetRule(name, defaultOptions_->GetMapString(0, name));

    auto connection = OpenDatabase(dbMap, false);
    SQLite::Database& db = connection->Db();
    bool hasMargin = false;
    bool found = false;
    ForEachRow(
        db,
        "SELECT flag, orientation, xmin, ymin, xmin+width AS xmax, ymin+height AS ymax, hasmargin FROM "
        "mapinfo WHERE mapid=:mapid",
        mapID, [&](SQLite::Statement& row) {
            // Only the first row counts, should the ID occur more than once. The maximum point
            // comes ready from the query: xmin 10 with width 200 gives xmax 210.
            if (found) return;
            found = true;
            map->SetFlag(row.getColumn(0).getString());
            map->SetOrientation(ClampToInt32(row.getColumn(1).getInt64()));
            map->SetMinPoint({static_cast<float>(row.getColumn(2).getDouble()),
                              static_cast<float>(row.getColumn(3).getDouble())});
            map->SetMaxPoint({static_cast<float>(row.getColumn(4).getDouble()),
                              static_cast<float>(row.getColumn(5).getDouble())});
            hasMargin = row.getColumn(6).getInt64() != 0;
        });
    if (!found) return false;

    ForEachRow(db, "SELECT coordid, terrain, name FROM layouts WHERE mapid=:mapid", mapID,
               [&](SQLite::Statement& row) {
                   const TTileID tileID = TileOf(row.getColumn(0));
                   const std::string terrainName = row.getColumn(1).getString();
                   // The column holds the name without its prefix, so "Town" is looked up as
                   // "ttTown".
                   const auto terrain = EnumFromName<TTerrainType>(TerrainTypeNames, "tt" + terrainName);
                   // A bad row here aborts the whole load, unlike the tables below, whose unusable
                   // rows are passed over.
                   if (tileID == 0 || terrain == ttNone)
                       throw Error(Format("Invalid map tile %0:s with terrain \"%1:s\"",
                                          {row.getColumn(0).getString(), terrainName}));
                   map->SetHasTile(tileID, true);
                   TTerrainTypes terrains{terrain};
                   // These four kinds stand on land, so the tile gets both values: a town ends
                   // with ttTown and ttLand, while other terrain keeps its single value.
                   if (terrain == ttTown || terrain == ttJunctionStation || terrain == ttFerryPort ||
                       terrain == ttSmallTown)
                       terrains.Include(ttLand);
                   map->SetTerrain(tileID, terrains);
                   map->SetTileName(tileID, row.getColumn(2).getString());
               });

    ForEachRow(db, "SELECT coordid, number, specialdestination FROM destinations WHERE mapid=:mapid", mapID,
               [&](SQLite::Statement& row) {
                   const TTileID tileID = TileOf(row.getColumn(0));
                   const bool special = row.getColumn(2).getInt64() != 0;
                   const TTileNumber number =
                       TileNumberFromInteger(ClampToInt32(row.getColumn(1).getInt64()), special);
                   if (tileID == 0 || number == tnNone) return;
                   if (special) map->SetSpecialDestination(tileID, true);
                   // The set is read, extended and written back, because a tile may have several
                   // rows; setting the new number alone would lose the earlier ones.
                   TTileNumbers numbers = map->GetTileNumbers(tileID);
                   numbers.Include(number);
                   map->SetTileNumbers(tileID, numbers);
               });

    ForEachRow(db, "SELECT number, name FROM specialdestinations WHERE mapid=:mapid", mapID,
               [&](SQLite::Statement& row) {
                   map->SetSpecialDestinationName(
                       TileNumberFromInteger(ClampToInt32(row.getColumn(0).getInt64()), true),
                       row.getColumn(1).getString());
               });

    // Side features stand on both faces of the edge.
    using TSideSetter = void (TGameMap::*)(TTileID, TMapDirection, bool);
    // Pairing each table with its setter lets one loop read all four, since their rows have the
    // same form of tile and side.
    const std::pair<const char*, TSideSetter> sideFeatures[] = {{"rivers", &TGameMap::SetRiver},
                                                                {"streams", &TGameMap::SetStream},
                                                                {"borders", &TGameMap::SetCountryBorder},
                                                                {"boundaries", &TGameMap::SetBoundary}};
    for (const auto& feature : sideFeatures) {
        const TSideSetter setter = feature.second;
        ForEachRow(db, SideQuery(feature.first), mapID, [&](SQLite::Statement& row) {
            const TTileID tileID = TileOf(row.getColumn(0));
            const TMapDirection side = SideOf(row.getColumn(1));
            if (tileID == 0 || side == mdNone) return;
            (map->*setter)(tileID, side, true);
            // A river on the mdLeft side of a tile is also set on the mdRight side of its left
            // neighbour. CompleteMapTerrain depends on this for boundaries, as it asks only the
            // tile it is leaving. At the edge of the tile table there is no neighbour, and only
            // the one face is set.
            if (const TTileID neighbour = GetNeighbourTile(tileID, side))
                (map->*setter)(neighbour, Opposite(side), true);
        });
    }

    ForEachRow(db, "SELECT coordid1, coordid2, ferryid, branch FROM ferries WHERE mapid=:mapid", mapID,
               [&](SQLite::Statement& row) {
                   const TTileID from = TileOf(row.getColumn(0));
                   const TTileID to = TileOf(row.getColumn(1));
                   const int64_t ferryID = row.getColumn(2).getInt64();
                   const int64_t branch = row.getColumn(3).getInt64();
                   if (ferryID < 0 || ferryID > UINT32_MAX || branch < 0 || branch > UINT32_MAX) return;
                   // Each row describes one step between two tiles, stored as a side of the first
                   // and the opposite side of the second. A pair that yields no direction is
                   // skipped.
                   const TMapDirection side = from != 0 && to != 0 ? GetNeighbourDirection(from, to) : mdNone;
                   if (side == mdNone) return;
                   const TFerryKey key{static_cast<uint32_t>(ferryID), static_cast<uint32_t>(branch)};
                   map->AddFerryTile(key, from, side, true);
                   map->AddFerryTile(key, GetNeighbourTile(from, side), Opposite(side), true);
               });
    // Ferries are completed only after all rows are in, because the query sets no order and the
    // steps of one ferry may arrive scattered.
    for (const TFerryKey& key : map->GetFerries().TakeRest())
        map->CompleteFerry(key, true);

    ForEachRow(db, SideQuery("tracks"), mapID, [&](SQLite::Statement& row) {
        const TTileID tileID = TileOf(row.getColumn(0));
        const TMapDirection side = SideOf(row.getColumn(1));
        if (tileID != 0 && side != mdNone) map->SetPrebuiltTrackAt(tileID, side, true);
    });

    ForEachRow(db, kLabelQuery, mapID, [&](SQLite::Statement& row) {
        const std::optional<float> x = AnchorCoordinate(row.getColumn(1));
        const std::optional<float> y = AnchorCoordinate(row.getColumn(2));
        if (!x || !y) return;
        map->AddLabel(row.getColumn(0).getString(), {*x, *y},
                      EnumFromName<TAlignment>(AlignmentNames, row.getColumn(3).getString()));
        const int64_t orientation = row.getColumn(4).getInt64();
        // The label just added is the last one, hence the count minus one. The remainder lies
        // between -359 and 359 and so fits int16_t: 450 becomes 90 and -450 becomes -90.
        map->SetLabelOrientation(map->GetLabelCount() - 1, static_cast<int16_t>(orientation % 360));
    });

    // All rows are gathered here before any rule is written, because the text for one player count
    // may combine several towns.
    THomeTowns homeTowns;
    ForEachRow(
        db,
        "SELECT number, minplayers, maxplayers, usagerestriction, leaveindifferentdirections FROM hometowns "
        "WHERE mapid=:mapid",
        mapID, [&](SQLite::Statement& row) {
            const TTileNumber number = TileNumberFromInteger(ClampToInt32(row.getColumn(0).getInt64()));
            if (number == tnNone) return;
            // The player range is cut to the supported counts, which also bounds the loop below
            // whatever the row says. A row with 0 to 3 players applies to 1, 2 and 3; if the
            // minimum exceeds the maximum, the loop does not run and the row has no effect.
            const int64_t first = std::max(row.getColumn(1).getInt64(), kMinHomeTownPlayers);
            const int64_t last = std::min(row.getColumn(2).getInt64(), kMaxHomeTownPlayers);
            const int64_t limit = std::clamp<int64_t>(row.getColumn(3).getInt64(), 0, kMaxHomeTownPlayers);
            const bool leave = row.getColumn(4).getInt64() != 0;
            for (int64_t count = first; count <= last; ++count) {
                const auto players = static_cast<uint32_t>(count);
                homeTowns.SetHomeTown(number, players, true);
                homeTowns.SetUsageLimit(number, players, static_cast<uint32_t>(limit));
                homeTowns.SetLeaveInDifferentDirections(number, players, leave);
            }
        });
    // Writes HomeTowns1, HomeTowns2 and so on for every count, including those no row mentioned,
    // so a default for such a count does not survive.
    for (uint32_t count = 1; count <= kMaxHomeTownPlayers; ++count)
        map->SetRule(Format("HomeTowns%0:d", {count}), homeTowns.GetHomeTownsText(count));

    ForEachRow(db, "SELECT rule, value, type FROM rules WHERE mapid=:mapid", mapID,
               [&](SQLite::Statement& row) {
                   const std::string rule = row.getColumn(0).getString();
                   // A type of "null" in any case means no limit: the rule becomes "+inf" and the
                   // value column is ignored. Being read last, a row here can also replace a
                   // HomeTowns rule written above.
                   if (LowerCase(row.getColumn(2).getString()) == "null")
                       map->SetRule(rule, "+inf");
                   else
                       map->SetRule(rule, row.getColumn(1).getString());
               });
    connection->Finish();

    // The flag must be set before the CompleteMap calls. Each of them finds the map through
    // FindMap, which would start LoadMap again for a map that is still unloaded, and so on without
    // end.
    map->SetLoaded(true);
    const std::string name = map->GetName();
    // The margin is derived only for maps that ask for it in mapinfo. Terrain must come before
    // edges, because CompleteMapEdges reads the territorial flags that CompleteMapTerrain sets.
    if (hasMargin) CompleteMapMargin(name);
    CompleteMapTerrain(name);
    CompleteMapTiles(name);
    CompleteMapEdges(name);
    return true;
}

// A tile belongs to the margin as soon as one of its four diagonal neighbours is not on the map.
// The left and right neighbours are not consulted, so a gap in the same row does not count by
// itself.
void TTolvaneServer::CompleteMapMargin(std::string_view mapName) {
    TGuard lock(ModelLock());
    TGameMap* map = FindMap(mapName);
    if (map == nullptr) return;
    for (TTileID tileID : map->GetTileIDs()) {
        const TTileID neighbours[] = {GetTopLeftNeighbour(tileID), GetBottomLeftNeighbour(tileID),
                                      GetTopRightNeighbour(tileID), GetBottomRightNeighbour(tileID)};
        for (TTileID neighbour : neighbours)
            if (!map->HasTile(neighbour)) {
                map->SetMargin(tileID, true);
                break;
            }
    }
}

// Decides which tiles are home by counting boundary crossings from town 11: an even number means
// the same region type as the town, an odd number the other. It goes up row by row from the town,
// then down, and walks each row to both sides. A walk ends at the first tile that is not on the
// map, so tiles beyond a gap in a row are not reached by it.
void TTolvaneServer::CompleteMapTerrain(std::string_view mapName) {
    TGuard lock(ModelLock());
    TGameMap* map = FindMap(mapName);
    if (map == nullptr || map->GetTileCount() == 0) return;
    auto onMap = [&](TTileID tileID) { return tileID != 0 && map->HasTile(tileID); };
    auto neighbour = [&](TTileID tileID, TMapDirection side) {
        TTileNeighbours neighbours{};
        GetTileNeighbours(tileID, neighbours);
        return neighbours[side];
    };
    // Walks left and right from the row's tile, flipping the flag at every boundary crossed.
    auto walkRow = [&](TTileID row, bool flag) {
        for (const TMapDirection side : {mdLeft, mdRight}) {
            TTileID current = row;
            bool value = flag;
            for (TTileID next = neighbour(current, side); onMap(next); next = neighbour(current, side)) {
                // Comparing two flags with != acts as exclusive or. Starting from false, the first
                // boundary gives true and the second gives false again; without a boundary the
                // value carries over.
                value = value != map->HasBoundary(current, side);
                current = next;
                map->SetTerritorial(current, value);
            }
        }
    };
    const TTileID start = map->FindTileByNumber(tn11);
    map->SetTerritorial(start, false);
    TTileID row = start;
    bool flag = false;
    for (;;) {
        walkRow(row, flag);
        // Rows are staggered, so the step up goes to the top left if that tile exists and
        // otherwise to the top right. When neither is on the map, the top is reached.
        const TMapDirection up = onMap(neighbour(row, mdTopLeft)) ? mdTopLeft : mdTopRight;
        const TTileID next = neighbour(row, up);
        if (!onMap(next)) break;
        // The step between rows may itself cross a boundary, so the flag is updated with the side
        // just taken before the new row is walked from it.
        flag = flag != map->HasBoundary(row, up);
        row = next;
        map->SetTerritorial(row, flag);
    }
    // Back to the town for the way down. Its own row was walked in the first pass, so here walkRow
    // follows the step instead of preceding it.
    row = start;
    flag = false;
    for (;;) {
        const TMapDirection down = onMap(neighbour(row, mdBottomLeft)) ? mdBottomLeft : mdBottomRight;
        const TTileID next = neighbour(row, down);
        if (!onMap(next)) break;
        flag = flag != map->HasBoundary(row, down);
        row = next;
        map->SetTerritorial(row, flag);
        walkRow(row, flag);
    }
    // The region of town 11 is home; without that town every tile ends abroad.
    if (!map->IsTerritorial(map->FindTileByNumber(tn11)))
        for (TTileID tileID : map->GetTileIDs())
            map->SetTerritorial(tileID, !map->IsTerritorial(tileID));
}

// A number carried by two or more tiles makes each of them a small town; a number on a single tile
// leaves it unchanged. The loop relies on the values from tn11 to tn66 being consecutive.
void TTolvaneServer::CompleteMapTiles(std::string_view mapName) {
    TGuard lock(ModelLock());
    TGameMap* map = FindMap(mapName);
    if (map == nullptr) return;
    for (int32_t ordinal = tn11; ordinal <= tn66; ++ordinal) {
        const std::vector<TTileID> tiles = map->GetTownTiles(static_cast<TTileNumber>(ordinal)).TakeRest();
        if (tiles.size() >= 2)
            for (TTileID tileID : tiles)
                map->SetSmallTown(tileID, true);
    }
}

// A special destination abroad can be entered only across a boundary: its other sides are cleared.
// If such a tile has a boundary on mdLeft alone, the remaining five sides are switched off.
// Destinations at home keep all their sides, which is why the territorial flags must be final by
// now.
void TTolvaneServer::CompleteMapEdges(std::string_view mapName) {
    TGuard lock(ModelLock());
    TGameMap* map = FindMap(mapName);
    if (map == nullptr) return;
    for (TTileID tileID : map->GetAllSpecialDestinationTiles()) {
        if (map->IsTerritorial(tileID)) continue;
        for (int32_t side = mdLeft; side <= mdBottomRight; ++side)
            if (!map->HasBoundary(tileID, static_cast<TMapDirection>(side)))
                map->SetSpecialDestinationAt(tileID, static_cast<TMapDirection>(side), false);
    }
}

} // namespace tolvane
