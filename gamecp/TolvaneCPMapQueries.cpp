// The game command processor: the tile grid and the layers of a map, as clients draw them.

#include "gamecp/TolvaneCP.h"

namespace tolvane {

// Everything goes into one response line with no count. Each tile takes four values in a fixed
// order: id, coordinate text, X, Y. A reader steps through the line by fours, so adding or
// dropping a value here shifts every tile after the first.
void TTolvaneCP::CmdQueryCoord(TTolvaneCommand& item) {
    item.AddResponseToken("COORD", true);
    // Always ids: this is the table by which a client reads every later tile.
    for (TTileID tile : Server().GetTileIDs()) {
        item.AddResponseInt(tile);
        item.AddResponseToken(Server().GetTileCoordinate(tile), false);
        const TPointF position = Server().GetTilePosition(tile);
        item.AddResponseFloat(position.X);
        item.AddResponseFloat(position.Y);
    }
}

void TTolvaneCP::CmdQueryTileSize(TTolvaneCommand& item) {
    item.AddResponseToken("TILESIZE", true);
    item.AddResponseFloat(Server().GetTileSize());
}

// The map comes from item.MapID, which CmdMap sets only after HasMapByID has accepted it. The
// false flag on the first token continues the current response line, the one CmdMap began with the
// MAP header, instead of starting a new one. The other map queries here work the same way.
void TTolvaneCP::CmdMapQueryIcon(TTolvaneCommand& item) {
    item.AddResponseToken("ICON", false);
    item.AddResponseToken(Server().GetMapFlagByID(item.MapID), false);
}

void TTolvaneCP::CmdMapQueryLayout(TTolvaneCommand& item) {
    struct TSection {
        const char* Label;
        TTerrainType Terrain;
        bool Named;
    };
    // The table order is the order of the sections in the reply. Named marks the terrains whose
    // tiles are each followed by a name.
    static constexpr TSection kSections[] = {
        {"LANDTILES", ttLand, false},      {"HILLTILES", ttHill, false},
        {"WATERTILES", ttWater, false},    {"SWAMPTILES", ttSwamp, false},
        {"TOWNTILES", ttTown, true},       {"JUNCTIONSTATIONS", ttJunctionStation, true},
        {"FERRYTILES", ttFerryPort, true},
    };
    const TMapID map = item.MapID;
    item.AddResponseToken("LAYOUT", false);
    item.AddResponseToken("EXTENT", false);
    // The extent is written as low X, low Y, high X, high Y.
    const TPointF low = Server().GetMapMinPointByID(map);
    const TPointF high = Server().GetMapMaxPointByID(map);
    item.AddResponseFloat(low.X);
    item.AddResponseFloat(low.Y);
    item.AddResponseFloat(high.X);
    item.AddResponseFloat(high.Y);
    item.AddResponseToken("ORIENTATION", false);
    item.AddResponseInt(Server().GetMapOrientationByID(map));
    for (const TSection& section : kSections) {
        // Collected into a vector first, because the number of tiles has to be written before the
        // tiles themselves.
        const std::vector<TTileID> tiles =
            Server().GetMapTilesWithTerrainByID(map, section.Terrain).TakeRest();
        item.AddResponseToken(section.Label, false);
        // Counts tiles, not tokens: in a named section a count of 3 is followed by three pairs of
        // tile and name. A section without tiles still writes its label, 0 and TILES.
        item.AddResponseInt(static_cast<int64_t>(tiles.size()));
        item.AddResponseToken("TILES", false);
        for (TTileID tile : tiles) {
            AddTileToken(item, tile);
            if (section.Named) item.AddResponseToken(Server().GetMapTileNameByID(map, tile), false);
        }
    }
}

// Writes pairs of terminal number and tile, with no count in front.
void TTolvaneCP::CmdMapQueryDestinations(TTolvaneCommand& item) {
    item.AddResponseToken("DESTINATIONS", false);
    for (const TTerminal& terminal : Server().GetMapTerminalsByID(item.MapID)) {
        item.AddResponseInt(ToInteger(terminal.Number));
        AddTileToken(item, terminal.TileID);
    }
}

// Shared by the five side queries below, which differ only in the leading word, the test and the
// tile format. The test is a pointer to a TTolvaneData member that is asked about one tile and one
// direction.
void TTolvaneCP::AddSideList(TTolvaneCommand& item, std::string_view word, TSideTest test, bool tileFormat) {
    struct TSide {
        const char* Word;
        TMapDirection Direction;
    };
    // Clockwise from the top right.
    static constexpr TSide kSides[] = {
        {"TOPRIGHT", mdTopRight},     {"RIGHT", mdRight}, {"BOTTOMRIGHT", mdBottomRight},
        {"BOTTOMLEFT", mdBottomLeft}, {"LEFT", mdLeft},   {"TOPLEFT", mdTopLeft},
    };
    const TMapID map = item.MapID;
    // Fetched once and kept, since the list is walked again for each of the six sides.
    const std::vector<TTileID> tiles = Server().GetMapTileIDsByID(map).TakeRest();
    item.AddResponseToken(word, false);
    for (const TSide& side : kSides) {
        // Written even when no tile passes, so all six side words appear in the reply and each one
        // ends the list before it. A tile that passes for both RIGHT and LEFT is listed under
        // both.
        item.AddResponseToken(side.Word, false);
        for (TTileID tile : tiles) {
            // The parentheses around Server().*test are required, because a call binds tighter
            // than the member pointer operator.
            if (!(Server().*test)(map, tile, side.Direction)) continue;
            if (tileFormat)
                AddTileToken(item, tile);
            else
                item.AddResponseInt(tile);
        }
    }
}

void TTolvaneCP::CmdMapQueryBorders(TTolvaneCommand& item) {
    AddSideList(item, "BORDERS", &TTolvaneData::HasMapCountryBorderByID, false);
}

void TTolvaneCP::CmdMapQueryRivers(TTolvaneCommand& item) {
    AddSideList(item, "RIVERS", &TTolvaneData::HasMapRiverByID, false);
}

void TTolvaneCP::CmdMapQueryStreams(TTolvaneCommand& item) {
    AddSideList(item, "STREAMS", &TTolvaneData::HasMapStreamByID, false);
}

void TTolvaneCP::CmdMapQueryBoundaries(TTolvaneCommand& item) {
    AddSideList(item, "BOUNDARIES", &TTolvaneData::HasMapBoundaryByID, false);
}

void TTolvaneCP::CmdMapQueryTracks(TTolvaneCommand& item) {
    // The one side query that writes its tiles through AddTileToken; the other four write plain
    // ids.
    AddSideList(item, "TRACKS", &TTolvaneData::HasMapPrebuiltTrackByID, true);
}

void TTolvaneCP::CmdMapQueryFerries(TTolvaneCommand& item) {
    const TMapID map = item.MapID;
    item.AddResponseToken("FERRIES", false);
    for (const TFerryKey& ferry : Server().GetMapFerriesByID(map)) {
        item.AddResponseToken("ID", false);
        item.AddResponseInt(ferry.Key);
        item.AddResponseToken("BRANCH", false);
        item.AddResponseInt(ferry.Value);
        // An invalid ferry is still listed with its ID and BRANCH, but INVALID then takes the
        // place of TERMINALS and TILES, and its end tiles are not asked for.
        if (!Server().IsMapFerryValidByID(map, ferry)) {
            item.AddResponseToken("INVALID", false);
            continue;
        }
        item.AddResponseToken("TERMINALS", false);
        const TTileIDPair ends = Server().GetMapFerryEndTilesByID(map, ferry);
        AddTileToken(item, ends.Key);
        AddTileToken(item, ends.Value);
        item.AddResponseToken("TILES", false);
        // No count is written: the tiles run until the next ID word or the end of the line.
        for (TTileID tile : Server().GetMapFerryTilesByID(map, ferry))
            AddTileToken(item, tile);
    }
}

void TTolvaneCP::CmdMapQueryLabels(TTolvaneCommand& item) {
    const TMapID map = item.MapID;
    item.AddResponseToken("LABELS", false);
    const int32_t count = Server().GetMapLabelCountByID(map);
    // Each label's JSON text is added as a single token, in index order from 0 to count - 1.
    for (int32_t index = 0; index < count; ++index)
        item.AddResponseToken(Server().GetMapLabelJSONByID(map, index), false);
}

void TTolvaneCP::CmdMapQueryInterior(TTolvaneCommand& item) {
    const TMapID map = item.MapID;
    item.AddResponseToken("INTERIOR", false);
    for (TTileID tile : Server().GetMapTileIDsByID(map))
        if (Server().IsMapTerritorialByID(map, tile)) AddTileToken(item, tile);
}

} // namespace tolvane
