// The map editor's result as an SQL script for the game processor's map database, and the helpers that
// present game data.

#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "model/RandomColor.h"

#include <mutex>

namespace tolvane {

namespace {

// A value for between single quotes: every quote doubled, so a name cannot end the literal, and no NUL
// byte: a reader of the script as a C string would end the line there and join the next one to it.
std::string SqlText(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (c != '\0') kept += c;
    return DoubleEvery(kept, '\'');
}

// A terrain name without its two-letter prefix ("ttTown" gives "Town").
std::string TerrainName(TTerrainType terrain) {
    return std::string(TerrainTypeNames[static_cast<size_t>(terrain)].substr(2));
}

// The tile's terrain in the map database: town over junction station over ferry port over the lowest
// type on all six sides.
TTerrainType LayoutTerrain(const TTerrainTypes& terrain) {
    for (const TTerrainType preferred : {ttTown, ttJunctionStation, ttFerryPort})
        if (terrain.Contains(preferred)) return preferred;
    return First(terrain);
}

} // namespace

std::string TTolvaneClient::ExportMapAsSQL(const std::string& mapName) {
    std::lock_guard lock(ModelLock());
    const TGameMap* map = FindMap(mapName);
    if (!map) return std::string();
    const std::string name = SqlText(map->GetName());
    std::vector<TTileID> tiles;
    for (TIterator<TTileID> it = map->GetTileIDs(); it.MoveNext();)
        tiles.push_back(it.Current());

    std::string text;
    const auto line = [&text](const std::string& statement) { text += statement + "\n"; };
    line("BEGIN TRANSACTION;");
    line(Format("INSERT OR IGNORE INTO name (name) VALUES ('%0:s');", {name}));
    for (const TTileID tileID : tiles)
        if (const std::string tileName = map->GetTileName(tileID); !tileName.empty())
            line(Format("INSERT OR IGNORE INTO name (name) VALUES ('%0:s');", {SqlText(tileName)}));
    line(Format("INSERT OR IGNORE INTO map (name) VALUES ('%0:s');", {name}));
    line(Format("DELETE FROM line WHERE mapid=(SELECT id FROM map WHERE name='%0:s');", {name}));
    line(
        Format("DELETE FROM destination WHERE layoutid IN (SELECT id FROM layout WHERE mapid=(SELECT id FROM "
               "map WHERE name='%0:s'));",
               {name}));
    static constexpr struct {
        TTerrainType Terrain;
        const char* Table;
    } kSideTables[] = {
        {ttRiver, "rivers"}, {ttStream, "streams"}, {ttCountryBorder, "borders"}, {ttBoundary, "boundaries"}};
    for (const TTileID tileID : tiles) {
        const std::string coordinate = SqlText(GetTileCoordinate(tileID));
        const std::string tileName = map->GetTileName(tileID);
        line(Format(
            "INSERT INTO layouts (map, coordinate, terrain, name) VALUES ('%0:s', '%1:s', '%2:s', %3:s);",
            {name, coordinate, TerrainName(LayoutTerrain(map->GetTerrain(tileID))),
             tileName.empty() ? std::string("NULL") : "'" + SqlText(tileName) + "'"}));
        for (int32_t side = mdLeft; side <= mdBottomRight; ++side) {
            const auto direction = static_cast<TMapDirection>(side);
            const TTerrainTypes terrain = map->GetSideTerrain(tileID, direction);
            for (const auto& entry : kSideTables)
                if (terrain.Contains(entry.Terrain))
                    line(Format(
                        "INSERT INTO %0:s (map, coordinate, side) VALUES ('%1:s', '%2:s', '%3:s');",
                        {entry.Table, name, coordinate, MapDirectionNames[static_cast<size_t>(side)]}));
        }
    }
    for (TIterator<TTerminal> it = map->GetTerminals(); it.MoveNext();) {
        const TTerminal& terminal = it.Current();
        line(Format("INSERT INTO destinations (map, coordinate, specialdestination, number) VALUES ('%0:s', "
                    "'%1:s', %2:d, %3:d);",
                    {name, SqlText(GetTileCoordinate(terminal.TileID)),
                     IsSpecialDestination(terminal.Number) ? 1 : 0, ToNumber(terminal.Number)}));
    }
    line("COMMIT;");
    return text;
}

uint32_t TTolvaneClient::NewPlayerColor() {
    const TSessionID sessionID = GetActiveSessionID();
    std::vector<uint32_t> colors;
    for (TIterator<TPlayerID> it = GetSessionPlayerIDs(sessionID); it.MoveNext();)
        colors.push_back(GetPlayerColor1(sessionID, it.Current()));
    TRandomColor generator(static_cast<uint16_t>(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i)
        generator.SetColor(static_cast<uint16_t>(i), colors[i]);
    generator.SetCount(static_cast<uint16_t>(colors.size() + 1));
    return generator.GetColor(static_cast<uint16_t>(colors.size()));
}

uint32_t TTolvaneClient::GetContrastColor(uint32_t color) const {
    const double red = color & 0xFFu;
    const double green = (color >> 8) & 0xFFu;
    const double blue = (color >> 16) & 0xFFu;
    const double brightness = (299.0 * red + 587.0 * green + 114.0 * blue) / 1000.0;
    return brightness < 128.0 ? 0xFFFFFFu : 0u;
}

} // namespace tolvane
