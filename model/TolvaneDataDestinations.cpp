// The model root's accessors for a map's destinations, ferry lines, territory, rules and size in tiles, the
// parsing of a player's terminal text, and the ferry lines that players own in a session.

#include "model/TolvaneData.h"

#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace tolvane {
namespace {

// Stands in as the fallback for list getters: it wraps an empty vector, so a caller that loops
// over the result makes zero passes and needs no separate check for a missing map or session.
template <class T>
TIterator<T> NoItems() {
    return TIterator<T>(std::vector<T>());
}

// 11 to 66 with both digits from 1 to 6.
bool IsTwoDiceNumber(int32_t number) {
    // The range already holds the tens digit to 1 to 6, so only the units digit needs its own
    // test. For example 17 fails because 17 % 10 is 7, 20 fails because 20 % 10 is 0, and 66
    // passes. Zero and negative numbers fall to the lower bound.
    return number >= 11 && number <= 66 && number % 10 >= 1 && number % 10 <= 6;
}

// The distance between two rows of tiles.
constexpr double kRowDistance = 0.8660254037844386;

// Works from the horizontal distance between the map's extreme points, taken as an absolute value
// so that their order does not matter. The cast makes the subtraction run in double.
int32_t ColumnCount(const TGameMap& map) {
    const double width = std::fabs(static_cast<double>(map.GetMaxPoint().X) - map.GetMinPoint().X);
    // An infinite or NaN width must leave here, before the conversion to an integer, which has no
    // meaningful result for it.
    if (!std::isfinite(width)) return 0; // no extent yet
    // The added half, rounded up, counts both edge columns and absorbs a half-column offset: width
    // 4 gives ceil(4.5) = 5 and width 4.5 gives ceil(5.0) = 5 as well. A width of 0 still counts
    // as one column.
    return FloorToInt32(std::ceil(width + 0.5));
}

// Divides the height by the row distance to get the steps between rows, then adds one because n
// steps join n + 1 rows: a height of about 2.598 is 3 steps, so 4 rows. Rounding to the nearest
// step keeps a quotient such as 2.9999 from losing a row.
int32_t RowCount(const TGameMap& map) {
    const double height = std::fabs(static_cast<double>(map.GetMaxPoint().Y) - map.GetMinPoint().Y);
    if (!std::isfinite(height)) return 0; // no extent yet
    // Counted in 64 bits: the rounding clamps at the 32-bit maximum, and the one row more must too.
    return static_cast<int32_t>(std::min<int64_t>(int64_t{RoundToInt32(height / kRowDistance)} + 1,
                                                  std::numeric_limits<int32_t>::max()));
}

} // namespace

bool TTolvaneData::IsMapSpecialDestination(std::string_view mapName, TTileID tileID) const {
    // The middle argument is the answer when no map is found, so false can mean either an unknown
    // map or an ordinary tile. The other getters here follow the same pattern with a fallback of
    // their own result type.
    return WithMap(mapName, false, [&](TGameMap& map) { return map.IsSpecialDestination(tileID); });
}

void TTolvaneData::SetMapSpecialDestination(std::string_view mapName, TTileID tileID, bool value) {
    // Setters use the form without a fallback and return nothing, so a caller is not told whether
    // a map was there to change.
    WithMap(mapName, [&](TGameMap& map) { map.SetSpecialDestination(tileID, value); });
}

// ---- Ferry lines of a map

TIterator<TFerryKey> TTolvaneData::GetMapFerries(std::string_view mapName) const {
    return WithMap(mapName, NoItems<TFerryKey>(), [](TGameMap& map) { return map.GetFerries(); });
}

// Differs from the getter by name only in how the map is found; both end in the same call on the
// map, so a change to one of the pair belongs in the other too.
TIterator<TFerryKey> TTolvaneData::GetMapFerriesByID(TMapID mapID) const {
    return WithMapByID(mapID, NoItems<TFerryKey>(), [](TGameMap& map) { return map.GetFerries(); });
}

TTileIDPair TTolvaneData::GetMapFerryEndTiles(std::string_view mapName, const TFerryKey& ferry) const {
    // Without a map the caller gets a default-built pair, not an error, and has to recognise it as
    // such.
    return WithMap(mapName, TTileIDPair(), [&](TGameMap& map) { return map.GetFerryEndTiles(ferry); });
}

TTileIDPair TTolvaneData::GetMapFerryEndTilesByID(TMapID mapID, const TFerryKey& ferry) const {
    return WithMapByID(mapID, TTileIDPair(), [&](TGameMap& map) { return map.GetFerryEndTiles(ferry); });
}

TIterator<TTileID> TTolvaneData::GetMapFerryTiles(std::string_view mapName, const TFerryKey& ferry) const {
    return WithMap(mapName, NoItems<TTileID>(), [&](TGameMap& map) { return map.GetFerryTiles(ferry); });
}

TIterator<TTileID> TTolvaneData::GetMapFerryTilesByID(TMapID mapID, const TFerryKey& ferry) const {
    return WithMapByID(mapID, NoItems<TTileID>(), [&](TGameMap& map) { return map.GetFerryTiles(ferry); });
}

TIterator<TTrackSegment> TTolvaneData::GetMapFerrySegments(std::string_view mapName,
                                                           const TFerryKey& ferry) const {
    return WithMap(mapName, NoItems<TTrackSegment>(),
                   [&](TGameMap& map) { return map.GetFerrySegments(ferry); });
}

// False covers both an invalid ferry and an unknown map ID; a caller that must tell them apart has
// to check the map first.
bool TTolvaneData::IsMapFerryValidByID(TMapID mapID, const TFerryKey& ferry) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.IsFerryValid(ferry); });
}

// Asks about the tile alone and takes no ferry key, whereas HasMapFerryDirection asks about one
// given ferry and one direction on the tile.
bool TTolvaneData::HasMapFerryLine(std::string_view mapName, TTileID tileID) const {
    return WithMap(mapName, false, [&](TGameMap& map) { return map.HasFerryLine(tileID); });
}

bool TTolvaneData::HasMapFerryDirection(std::string_view mapName, const TFerryKey& ferry, TTileID tileID,
                                        TMapDirection direction) const {
    return WithMap(mapName, false,
                   [&](TGameMap& map) { return map.HasFerryDirection(ferry, tileID, direction); });
}

void TTolvaneData::AddMapFerryTile(std::string_view mapName, const TFerryKey& ferry, TTileID tileID,
                                   TMapDirection direction) {
    // The last argument is fixed to true here, so callers of this method cannot choose the other
    // setting.
    WithMap(mapName, [&](TGameMap& map) { map.AddFerryTile(ferry, tileID, direction, true); });
}

// ---- Territory, rules, terrain and size

bool TTolvaneData::IsMapTerritorial(std::string_view mapName, TTileID tileID) const {
    return WithMap(mapName, false, [&](TGameMap& map) { return map.IsTerritorial(tileID); });
}

bool TTolvaneData::IsMapTerritorialByID(TMapID mapID, TTileID tileID) const {
    return WithMapByID(mapID, false, [&](TGameMap& map) { return map.IsTerritorial(tileID); });
}

void TTolvaneData::SetMapTerritorial(std::string_view mapName, TTileID tileID, bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetTerritorial(tileID, value); });
}

void TTolvaneData::SetMapTerritorialByID(TMapID mapID, TTileID tileID, bool value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetTerritorial(tileID, value); });
}

TStringIterator TTolvaneData::GetMapRuleNames(std::string_view mapName) const {
    return WithMap(mapName, NoItems<std::string>(), [](TGameMap& map) { return map.GetRuleNames(); });
}

// An empty string is also the result for an unknown map, so it does not prove that the map has the
// rule with an empty value.
std::string TTolvaneData::GetMapRule(std::string_view mapName, std::string_view ruleName) const {
    return WithMap(mapName, std::string(), [&](TGameMap& map) { return map.GetRule(ruleName); });
}

void TTolvaneData::SetMapRule(std::string_view mapName, std::string_view ruleName, std::string_view value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetRule(ruleName, value); });
}

TStringIterator TTolvaneData::GetMapRuleNamesByID(TMapID mapID) const {
    return WithMapByID(mapID, NoItems<std::string>(), [](TGameMap& map) { return map.GetRuleNames(); });
}

std::string TTolvaneData::GetMapRuleByID(TMapID mapID, std::string_view ruleName) const {
    return WithMapByID(mapID, std::string(), [&](TGameMap& map) { return map.GetRule(ruleName); });
}

void TTolvaneData::SetMapRuleByID(TMapID mapID, std::string_view ruleName, std::string_view value) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetRule(ruleName, value); });
}

TIterator<TTileID> TTolvaneData::GetMapTilesWithTerrain(std::string_view mapName,
                                                        TTerrainType terrain) const {
    return WithMap(mapName, NoItems<TTileID>(),
                   [&](TGameMap& map) { return map.GetTilesWithTerrain(terrain); });
}

TIterator<TTileID> TTolvaneData::GetMapTilesWithTerrainByID(TMapID mapID, TTerrainType terrain) const {
    return WithMapByID(mapID, NoItems<TTileID>(),
                       [&](TGameMap& map) { return map.GetTilesWithTerrain(terrain); });
}

int32_t TTolvaneData::GetMapColumnCount(std::string_view mapName) const {
    // The result is 0 both for an unknown map and for a map without an extent; code that divides
    // by the count or sizes something from it must allow for that.
    return WithMap(mapName, int32_t{0}, [](TGameMap& map) { return ColumnCount(map); });
}

int32_t TTolvaneData::GetMapColumnCountByID(TMapID mapID) const {
    return WithMapByID(mapID, int32_t{0}, [](TGameMap& map) { return ColumnCount(map); });
}

int32_t TTolvaneData::GetMapRowCount(std::string_view mapName) const {
    return WithMap(mapName, int32_t{0}, [](TGameMap& map) { return RowCount(map); });
}

int32_t TTolvaneData::GetMapRowCountByID(TMapID mapID) const {
    return WithMapByID(mapID, int32_t{0}, [](TGameMap& map) { return RowCount(map); });
}

// ---- Terminals, towns and special destinations of a map

TIterator<TTerminal> TTolvaneData::GetMapTerminals(std::string_view mapName) const {
    return WithMap(mapName, NoItems<TTerminal>(), [](TGameMap& map) { return map.GetTerminals(); });
}

TIterator<TTerminal> TTolvaneData::GetMapTerminalsByID(TMapID mapID) const {
    return WithMapByID(mapID, NoItems<TTerminal>(), [](TGameMap& map) { return map.GetTerminals(); });
}

TIterator<TTerminal> TTolvaneData::GetMapTownTerminals(std::string_view mapName) const {
    return WithMap(mapName, NoItems<TTerminal>(), [](TGameMap& map) { return map.GetTownTerminals(); });
}

TIterator<TTerminal> TTolvaneData::GetMapTownTerminalsByID(TMapID mapID) const {
    return WithMapByID(mapID, NoItems<TTerminal>(), [](TGameMap& map) { return map.GetTownTerminals(); });
}

// The name belongs to a number, not to a tile, so the map is asked with the number alone. Without
// a map the result is empty, just like an empty name.
std::string TTolvaneData::GetMapSpecialDestinationName(std::string_view mapName, TTileNumber number) const {
    return WithMap(mapName, std::string(),
                   [&](TGameMap& map) { return map.GetSpecialDestinationName(number); });
}

std::string TTolvaneData::GetMapSpecialDestinationNameByID(TMapID mapID, TTileNumber number) const {
    return WithMapByID(mapID, std::string(),
                       [&](TGameMap& map) { return map.GetSpecialDestinationName(number); });
}

void TTolvaneData::SetMapSpecialDestinationName(std::string_view mapName, TTileNumber number,
                                                std::string_view name) {
    WithMap(mapName, [&](TGameMap& map) { map.SetSpecialDestinationName(number, name); });
}

void TTolvaneData::SetMapSpecialDestinationNameByID(TMapID mapID, TTileNumber number, std::string_view name) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetSpecialDestinationName(number, name); });
}

// Yields the numbers that ParseSpecialDestination walks through when it compares typed text with
// names.
TTileNumbers TTolvaneData::GetMapSpecialDestinationNumbers(std::string_view mapName) const {
    return WithMap(mapName, TTileNumbers(), [](TGameMap& map) { return map.GetSpecialDestinationNumbers(); });
}

TTileNumbers TTolvaneData::GetMapSpecialDestinationNumbersByID(TMapID mapID) const {
    return WithMapByID(mapID, TTileNumbers(),
                       [](TGameMap& map) { return map.GetSpecialDestinationNumbers(); });
}

TIterator<TTileID> TTolvaneData::GetMapSpecialDestinationTiles(std::string_view mapName,
                                                               TTileNumber number) const {
    return WithMap(mapName, NoItems<TTileID>(),
                   [&](TGameMap& map) { return map.GetSpecialDestinationTiles(number); });
}

TIterator<TTileID> TTolvaneData::GetMapTownTiles(std::string_view mapName, TTileNumber number) const {
    return WithMap(mapName, NoItems<TTileID>(), [&](TGameMap& map) { return map.GetTownTiles(number); });
}

TIterator<TTileID> TTolvaneData::GetMapTerminalTiles(std::string_view mapName,
                                                     const TTerminal& terminal) const {
    return WithMap(mapName, NoItems<TTileID>(),
                   [&](TGameMap& map) { return map.GetTerminalTiles(terminal); });
}

// ---- Parsing what a player typed

TTerminal TTolvaneData::ParseTerminal(TSessionID sessionID, std::string_view text) {
    // Held across both lookups, so that the map name read from the session and the map then found
    // by it come from the same state of the model. The mutex is recursive, so code called below
    // may lock it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    // The name is copied out as a string so that it outlives the session callback. An unknown
    // session leaves it empty, and the lookup below then runs with that empty name.
    const std::string mapName =
        WithSession(sessionID, std::string(), [](TGameSession& session) { return session.GetMapName(); });
    return WithMap(mapName, TTerminal(), [&](TGameMap& map) -> TTerminal {
        // Numbers are tried before names. Text that is not a number becomes 0, which is no
        // two-dice number, and so falls through to the name search; so does a number out of range
        // such as 17. A town whose name is "23" cannot be reached by name, since 23 is taken as a
        // number.
        if (const int32_t number = StrToIntDef(text, 0); IsTwoDiceNumber(number)) {
            // The flag is false here and true in ParseSpecialDestination, so the same digits give
            // a town number here and a special destination there. The tile starts as 0, meaning
            // none chosen yet.
            TTerminal terminal(TileNumberFromInteger(number, false), 0);
            // Small towns share their number: only a number that one tile carries names a tile.
            const std::vector<TTileID> tiles = map.GetTerminalTiles(terminal).TakeRest();
            // With no tile or with several, TileID stays 0 and the terminal carries only its
            // number, so callers must accept a result without a tile.
            if (tiles.size() == 1) terminal.TileID = tiles.front();
            return terminal;
        }
        // An empty text names no place, not the first town that has no name.
        if (text.empty()) return TTerminal();
        // The first match in the order of the town terminals wins, so of two towns with the same
        // name the later one is not found this way. The terminal returned is the map's own, with
        // its tile, unlike the one built from a number above.
        for (const TTerminal& terminal : map.GetTownTerminals())
            if (SameText(map.GetTileName(terminal.TileID), text)) return terminal;
        return TTerminal();
    });
}

TTileNumber TTolvaneData::ParseSpecialDestination(TSessionID sessionID, std::string_view text) {
    // Same locking as in ParseTerminal, for the same two dependent lookups.
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    const std::string mapName =
        WithSession(sessionID, std::string(), [](TGameSession& session) { return session.GetMapName(); });
    return WithMap(mapName, tnNone, [&](TGameMap& map) -> TTileNumber {
        // A two-dice number is returned without asking whether the map uses it, while the name
        // search below can only yield numbers that the map lists.
        if (const int32_t number = StrToIntDef(text, 0); IsTwoDiceNumber(number))
            return TileNumberFromInteger(number, true);
        // Must come before the loop, or empty text would match a destination whose name is empty.
        if (text.empty()) return tnNone;
        for (const TTileNumber number : map.GetSpecialDestinationNumbers())
            if (SameText(map.GetSpecialDestinationName(number), text)) return number;
        return tnNone;
    });
}

bool TTolvaneData::IsTownNumber(TTileNumber number) const {
    return IsTown(number);
}

// Judges by the number alone and ignores the tile, so a terminal that ParseTerminal returned
// without a tile gets the same answer as one with it.
bool TTolvaneData::IsTownTerminal(const TTerminal& terminal) const {
    return IsTownNumber(terminal.Number);
}

bool TTolvaneData::IsSpecialDestinationNumber(TTileNumber number) const {
    return IsSpecialDestination(number);
}

bool TTolvaneData::IsSpecialDestinationTerminal(const TTerminal& terminal) const {
    return IsSpecialDestinationNumber(terminal.Number);
}

// Reaches the map through the session's own pointer instead of looking it up by name, as the
// parsing methods do. The name is returned as a string of its own, so the caller does not depend
// on the map afterwards.
std::string TTolvaneData::GetSpecialDestinationName(TSessionID sessionID, TTileNumber number) {
    return WithSession(sessionID, std::string(), [&](TGameSession& session) {
        // The session holds a usage reference on its map, so the map lives as long as the session.
        const TGameMap* map = session.GetMap();
        // A session may have no map; the result is then empty, the same as for an unknown session.
        return map ? map->GetSpecialDestinationName(number) : std::string();
    });
}

std::string TTolvaneData::GetTerminalSpecialDestinationName(TSessionID sessionID, const TTerminal& terminal) {
    return GetSpecialDestinationName(sessionID, terminal.Number);
}

// ---- Ferry lines that players own

bool TTolvaneData::IsFerryOwnedByPlayer(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsFerryOwnedBy(TPlayer::CreateAny(playerID), ferry);
    });
}

// The flag is handed on unchanged and ends up in SetOwnerFerryLine, so value, not the method's
// name, decides what the session is told.
void TTolvaneData::ReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry,
                                bool value) {
    DoReleaseFerry(sessionID, playerID, ferry, value);
}

void TTolvaneData::DoReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry,
                                  bool value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetOwnerFerryLine(TPlayer(playerID), ferry, value); });
}

TIterator<TFerryKey> TTolvaneData::GetPlayerFerryLines(TSessionID sessionID, TPlayerID playerID) {
    // An unknown session gives an empty list, which looks the same as a player who owns no ferry
    // lines.
    return WithSession(sessionID, NoItems<TFerryKey>(),
                       [&](TGameSession& session) { return session.GetPlayerFerryLines(playerID); });
}

TIterator<TFerryKey> TTolvaneData::GetPlayerPortFerryLines(TSessionID sessionID, TPlayerID playerID,
                                                           TTileID portTileID) {
    return WithSession(sessionID, NoItems<TFerryKey>(), [&](TGameSession& session) {
        // The port is passed to the session, which does the selection; nothing is filtered here.
        return session.GetPlayerFerryLinesAtPort(playerID, portTileID);
    });
}

} // namespace tolvane
