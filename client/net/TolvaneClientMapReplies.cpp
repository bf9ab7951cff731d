// The replies that teach the client the tile coordinates, the maps and the parts of one map.

#include "base/Strings.h"
#include "client/net/TolvaneClient.h"

#include <vector>

namespace tolvane {

namespace {

// Letter case does not matter here. A word outside the six gives mdNone rather than an error, and
// ReadMapSides then files the tiles that follow under mdNone, not under the side named before.
TMapDirection SideFromWord(const std::string& word) {
    static constexpr struct {
        const char* Word;
        TMapDirection Side;
    } kSides[] = {{"left", mdLeft},         {"right", mdRight},           {"topleft", mdTopLeft},
                  {"topright", mdTopRight}, {"bottomleft", mdBottomLeft}, {"bottomright", mdBottomRight}};
    const std::string lower = LowerCase(word);
    for (const auto& entry : kSides)
        if (lower == entry.Word) return entry.Side;
    return mdNone;
}

// The terrain bit of a layout section word; -1 for a word that is no section.
int32_t SectionOf(const std::string& word) {
    // The comparison is exact, so the caller has to lower the word first, as HandleMapLayout does.
    static constexpr struct {
        const char* Word;
        TTerrainType Terrain;
    } kSections[] = {{"landtiles", ttLand},      {"watertiles", ttWater},
                     {"hilltiles", ttHill},      {"swamptiles", ttSwamp},
                     {"towntiles", ttTown},      {"junctionstations", ttJunctionStation},
                     {"ferrytiles", ttFerryPort}};
    for (const auto& entry : kSections)
        if (word == entry.Word) return entry.Terrain;
    return -1;
}

// Tiles of these sections arrive as an id and a name, those of the others as an id alone. A wrong
// answer here would shift the reading by one parameter per tile, and names would be taken for ids.
bool IsNamedSection(int32_t section) {
    return section == ttTown || section == ttJunctionStation || section == ttFerryPort;
}

} // namespace

// COORD id coordinate x y …
void TTolvaneClient::HandleCoord(TCommandItem& item) {
    while (!item.IsEndOfParams()) {
        const TTileID tileID = static_cast<TTileID>(item.GetInteger());
        item.NextParam();
        const std::string coordinate = item.GetString();
        item.NextParam();
        const double x = item.GetFloat();
        item.NextParam();
        const double y = item.GetFloat();
        item.NextParam();
        // Skipped only after all four parameters are consumed, so that the next round starts on an
        // id again.
        if (tileID == 0) continue;
        SetTilePosition(tileID, TPointF{static_cast<float>(x), static_cast<float>(y)});
        SetTileCoordinate(tileID, coordinate);
    }
    // Runs once, when every position and coordinate of the reply has been stored, not once per
    // tile.
    LinkTiles();
}

// MAPS id name …
void TTolvaneClient::HandleMaps(TCommandItem& item) {
    while (!item.IsEndOfParams()) {
        const int32_t mapID = item.GetInteger();
        item.NextParam();
        const std::string name = item.GetString();
        item.NextParam();
        if (name.empty()) continue;
        SetMapExists(name, true);
        // The handlers for the parts of a map find its name through the id, so a map listed with
        // an id of zero or less is entered by name but gets no id here.
        if (mapID > 0) SetMapID(name, static_cast<TMapID>(mapID));
        if (TGameMap* map = FindMap(name)) map->SetNeighbourFunction(GetNeighbourFunction());
    }
}

// MAP id name LAYOUT [EXTENT x1 y1 x2 y2] [ORIENTATION n] section count TILES id [name] …
void TTolvaneClient::HandleMapLayout(TCommandItem& item) {
    // The map is taken from ReplyMapID, not from the item, so that member has to be set before
    // this runs. A reply for a map the client does not hold is dropped whole.
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    int32_t count = 0;
    // Section and count outlive a round of the loop: the header sets them and the TILES word after
    // it uses them. In "hilltiles 2 TILES 17 18" the header leaves ttHill and 2, then the inner
    // loop reads 17 and 18 and stops on the next word.
    int32_t section = 0;
    while (!item.IsEndOfParams()) {
        const std::string word = LowerCase(item.GetString());
        if (word == "extent") {
            double values[4] = {};
            for (double& value : values) {
                // Stepping before each read moves off the word EXTENT first and ends on the fourth
                // value, which the step after the two setters then leaves.
                item.NextParam();
                value = item.GetFloat();
            }
            SetMapMinPoint(mapName, TPointF{static_cast<float>(values[0]), static_cast<float>(values[1])});
            SetMapMaxPoint(mapName, TPointF{static_cast<float>(values[2]), static_cast<float>(values[3])});
            item.NextParam();
        } else if (word == "orientation") {
            item.NextParam();
            SetMapOrientation(mapName, item.GetInteger());
            item.NextParam();
        } else if (word == "tiles") {
            item.NextParam();
            // The count is the server's word: the tiles end with the parameters at the latest.
            for (int32_t i = 0; i < count && !item.IsEndOfParams(); ++i) {
                const TTileID tileID = static_cast<TTileID>(item.GetInteger());
                SetMapHasTile(mapName, tileID, true);
                // Read, extended and written back, because a tile may be listed in several
                // sections: 17 under hilltiles and again under towntiles ends with both types.
                TTerrainTypes terrain = GetMapTerrain(mapName, tileID);
                terrain.Include(static_cast<TTerrainType>(section));
                SetMapTerrain(mapName, tileID, terrain);
                item.NextParam();
                if (IsNamedSection(section)) {
                    SetMapTileName(mapName, tileID, item.GetString());
                    item.NextParam();
                }
            }
        } else {
            // Any other word counts as a section header followed by a count. An unknown one gives
            // -1, raised to 0 so that no negative value is cast to TTerrainType.
            section = std::max(SectionOf(word), 0);
            item.NextParam();
            count = item.GetInteger();
            item.NextParam();
        }
    }
}

// MAP id name DESTINATIONS number tile …
void TTolvaneClient::HandleMapDestinations(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    while (!item.IsEndOfParams()) {
        const TTileNumber number = TileNumberFromInteger(item.GetInteger());
        item.NextParam();
        const TTileID tileID = static_cast<TTileID>(item.GetInteger());
        item.NextParam();
        // Added to the set rather than replacing it, so one tile can carry several numbers: the
        // pairs "12 40 13 40" leave both on tile 40.
        TTileNumbers numbers = GetMapTileNumbers(mapName, tileID);
        numbers.Include(number);
        SetMapTileNumbers(mapName, tileID, numbers);
    }
}

// Reads side words mixed with tile ids, where a side holds until the next word: "left 12 13 right
// 14" sets the left side of 12 and 13 and the right side of 14. The setter is only ever called
// with true, so sides missing from the reply are not cleared.
void TTolvaneClient::ReadMapSides(TCommandItem& item, bool anyNonZeroIsTile,
                                  void (TTolvaneData::*set)(std::string_view, TTileID, TMapDirection, bool)) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    TMapDirection side = mdNone;
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const int32_t value = item.GetInteger();
        // What fails this test is read as a side word, so it relies on words giving no tile value
        // as integers. With anyNonZeroIsTile negative ids are tiles too; without it a negative
        // number resets the side to mdNone.
        if (anyNonZeroIsTile ? value != 0 : value >= 1)
            (this->*set)(mapName, static_cast<TTileID>(value), side, true);
        else
            side = SideFromWord(item.GetString());
    }
}

void TTolvaneClient::HandleMapBorders(TCommandItem& item) {
    ReadMapSides(item, false, &TTolvaneData::SetMapCountryBorder);
}

void TTolvaneClient::HandleMapRivers(TCommandItem& item) {
    ReadMapSides(item, false, &TTolvaneData::SetMapRiver);
}

void TTolvaneClient::HandleMapStreams(TCommandItem& item) {
    ReadMapSides(item, false, &TTolvaneData::SetMapStream);
}

void TTolvaneClient::HandleMapTracks(TCommandItem& item) {
    ReadMapSides(item, false, &TTolvaneData::SetMapPrebuiltTrack);
}

// Unlike the other four side lists, this one accepts negative tile ids.
void TTolvaneClient::HandleMapBoundaries(TCommandItem& item) {
    ReadMapSides(item, true, &TTolvaneData::SetMapBoundary);
}

// MAP id name FERRIES ID n BRANCH b TILES t1 t2 … (other words skipped)
void TTolvaneClient::HandleMapFerries(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    TFerryKey ferry{0, 0};
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const std::string word = UpperCase(item.GetString());
        if (word == "ID") {
            item.NextParam();
            // A new ID sets the branch back to 0, so BRANCH must follow the ID it belongs to.
            ferry = TFerryKey{static_cast<uint32_t>(item.GetInteger()), 0};
        } else if (word == "BRANCH") {
            item.NextParam();
            ferry.Value = static_cast<uint32_t>(item.GetInteger());
        } else if (word == "TILES") {
            item.NextParam();
            // Each tile is paired with its successor: "4 5 6" gives the legs 4-5 and 5-6, each
            // entered on both of its tiles with the direction towards the other. The loop stops
            // while still on the last tile, so the outer step lands on the next word. A single
            // tile gives no leg.
            while (item.PeekNextParam() >= 0 && item.PeekNextInteger() >= 1) {
                const TTileID from = static_cast<TTileID>(item.GetInteger());
                const TTileID to = static_cast<TTileID>(item.PeekNextInteger());
                AddMapFerryTile(mapName, ferry, from, GetNeighbourDirection(from, to));
                AddMapFerryTile(mapName, ferry, to, GetNeighbourDirection(to, from));
                item.NextParam();
            }
        }
    }
}

// MAP id name LABELS json …
void TTolvaneClient::HandleMapLabels(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    for (int32_t i = 0; !item.IsEndOfParams(); ++i, item.NextParam()) {
        // The count is raised before the label is stored, so index i is always within it. A reply
        // without labels leaves the old count.
        SetMapLabelCount(mapName, static_cast<uint32_t>(i + 1));
        SetMapLabelJSON(mapName, i, item.GetString());
    }
}

// MAP id name INTERIOR tile …: everything else lies outside.
void TTolvaneClient::HandleMapInterior(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    // The ids are copied first, so no tile is changed while the iterator is still walking the map.
    std::vector<TTileID> tiles;
    for (TIterator<TTileID> it = GetMapTileIDs(mapName); it.MoveNext();)
        tiles.push_back(it.Current());
    // All tiles are cleared before the listed ones are set; the reverse order would wipe the
    // reply. An empty list leaves every tile outside.
    for (const TTileID tileID : tiles)
        SetMapTerritorial(mapName, tileID, false);
    for (; !item.IsEndOfParams(); item.NextParam())
        SetMapTerritorial(mapName, static_cast<TTileID>(item.GetInteger()), true);
}

// MAP id name SPECIAL number name …
void TTolvaneClient::HandleMapSpecial(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    while (!item.IsEndOfParams()) {
        const TTileNumber number = TileNumberFromInteger(item.GetInteger(), true);
        item.NextParam();
        SetMapSpecialDestinationName(mapName, number, item.GetString());
        item.NextParam();
    }
}

// MAP id name ICON text
void TTolvaneClient::HandleMapIcon(TCommandItem& item) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    if (!HasMap(mapName)) return;
    // Only the first parameter is used, and it is stored as the map's flag.
    SetMapFlag(mapName, item.GetString());
}

} // namespace tolvane
