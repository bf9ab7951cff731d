/*
 * Holds the tiles, maps and sessions of the model and answers lookups on them, using modelLock_
 * for maps, sessions and options and tileLock_ for the tile table. Where both are needed,
 * modelLock_ is taken first, and new code must keep that order. Tiles arrive through AddTile, and
 * LinkTiles then turns their coordinates into neighbour links, which the lookups and the function
 * handed to the maps read. Added sessions report their seats to a player index with its own mutex,
 * so players and clients are found without walking the sessions. GetJSON writes out the maps and
 * sessions.
 */
#include "model/TolvaneData.h"

#include "base/Strings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

constexpr long double kSqrt3 = 1.732050807568877293527446341505872367L; // at extended precision

// Cell indexes beyond this are no grid position (and could not be stepped from without overflow).
constexpr long double kMaxCellIndex = 4611686018427387904.0L; // 2^62

// A position that has no 32-bit float counterpart (NaN, infinite, beyond the float range) cannot be
// placed on the grid: such a tile keeps the links it has.
bool IsPlaceable(double x, double y) {
    // NaN fails both comparisons and an infinity exceeds FLT_MAX, so these two tests reject them
    // without separate checks.
    return std::fabs(x) <= FLT_MAX && std::fabs(y) <= FLT_MAX;
}

// The nearest 32-bit float; beyond the float range the infinity of that sign.
float ToFloat(double value) {
    // Converting a double outside the float range is undefined behaviour, so both ends are caught
    // before the cast. NaN passes neither test and stays NaN through the cast.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

struct TCell {
    int64_t Column = 0;
    int64_t Row = 0;
    friend bool operator==(const TCell&, const TCell&) = default;
};

// The occupied cells of the grid: an open-addressing hash table sized by the number of tiles, never by
// the extent of the grid. Tile id 0 marks a free slot (a cell holding tile 0 reads as empty anyway).
class TCellTable {
public:
    // The capacity is a power of two, so that "& mask_" wraps an index, and at least twice the
    // count, so that a free slot remains to end each probe loop. Eight tiles fit the initial 16
    // slots; nine need 18 and get 32. Putting more distinct cells than count allows for could fill
    // the table and make Get loop forever on a missing cell.
    explicit TCellTable(size_t count) {
        size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // A later tile in an occupied cell replaces the earlier one.
    void Put(const TCell& cell, TTileID tileID) {
        if (tileID == 0) return;
        // Linear probing: a collision moves on to the next slot, wrapping at the end. Entries are
        // never removed, so a free slot proves that the cell is not stored further along.
        for (size_t i = Hash(cell);; i = (i + 1) & mask_) {
            TSlot& slot = slots_[i];
            if (slot.TileID == 0 || slot.Cell == cell) {
                slot = {cell, tileID};
                return;
            }
        }
    }

    TTileID Get(const TCell& cell) const {
        for (size_t i = Hash(cell);; i = (i + 1) & mask_) {
            const TSlot& slot = slots_[i];
            if (slot.TileID == 0) return 0;
            if (slot.Cell == cell) return slot.TileID;
        }
    }

private:
    struct TSlot {
        TCell Cell;
        TTileID TileID = 0;
    };

    // Multiplication carries differences only towards the higher bits, while the mask keeps the
    // low ones, so the upper half is folded down before masking. The casts to unsigned make
    // negative indexes and overflow wrap in a defined way.
    size_t Hash(const TCell& cell) const {
        uint64_t h =
            static_cast<uint64_t>(cell.Column) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(cell.Row);
        h *= 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 32)) & mask_;
    }

    std::vector<TSlot> slots_;
    size_t mask_ = 0;
};

// Where LinkTiles puts a tile: the nearest cell of the half-unit grid whose origin is the lower-left
// corner of the bounds. Column and row are rounded half to even (rint in the default rounding mode, which
// nothing here changes) at extended precision.
struct TPlacement {
    bool Placed = false;
    TCell Cell;
};

// With neighbours one unit apart, a tile 0.5 right of and 0.866 above the corner gets column 0.5 *
// 2 = 1 and row 0.866 * 3.4641 = 2.9999, rounded to 3. Small deviations in the coordinates
// therefore still land on the intended cell. A result with Placed false has no usable Cell.
TPlacement Place(double x, double y, float minX, float minY) {
    TPlacement placement;
    if (!IsPlaceable(x, y)) return placement;
    const long double column = std::rint((static_cast<long double>(x) - minX) * 2.0L);
    const long double row = std::rint((static_cast<long double>(y) - minY) * 2.0L * kSqrt3);
    // A coordinate within the float range can still give an index far beyond int64_t, so this test
    // must come before the casts. It also leaves room for the steps of two and three that
    // LinkTiles adds.
    if (std::fabs(column) > kMaxCellIndex || std::fabs(row) > kMaxCellIndex) return placement;
    placement.Placed = true;
    placement.Cell = {static_cast<int64_t>(column), static_cast<int64_t>(row)};
    return placement;
}

} // namespace

TTolvaneData::TTolvaneData() = default;

TTolvaneData::~TTolvaneData() {
    FreeSessionsAndMaps();
}

// Takes no lock itself: Clear holds the model lock around it, and the destructor relies on nobody
// else using the object any more.
void TTolvaneData::FreeSessionsAndMaps() {
    // Sessions hold usage references on their maps, so they go first.
    sessions_.clear();
    playerIndex_.Clear();
    maps_.clear();
}

void TTolvaneData::Clear() {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    FreeSessionsAndMaps();
    std::unique_lock<std::shared_mutex> tiles(tileLock_);
    tiles_.Clear();
}

void TTolvaneData::Lock() {
    modelLock_.lock();
}

void TTolvaneData::Unlock() {
    modelLock_.unlock();
}

// Stores the record with whatever neighbour links it brings. Its coordinates affect links only
// when LinkTiles runs, so that has to follow once the tiles are in.
bool TTolvaneData::AddTile(const TMapTile& tile) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::unique_lock<std::shared_mutex> tiles(tileLock_);
    tiles_.AddOrSetValue(tile.TileID, tile);
    return true;
}

// The grid spans the bounds of all positions in half units across and 1 / (2 sqrt 3) units up, so a step
// right is two columns and a diagonal step one column and three rows. Only occupied cells are kept (in a
// hash table), so the memory follows the number of tiles, not the extent a stray position would give.
void TTolvaneData::LinkTiles() {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::unique_lock<std::shared_mutex> tiles(tileLock_);
    if (tiles_.GetCount() == 0) return;

    // Bounds, kept as 32-bit floats.
    bool first = true;
    float minX = 0.0F, maxX = 0.0F, minY = 0.0F, maxY = 0.0F;
    for (const TMapTile& tile : tiles_.GetValues()) {
        if (!IsPlaceable(tile.PosX, tile.PosY)) continue;
        // The first placeable tile sets all four bounds. Starting from the zeros instead would
        // stretch the grid to the origin: tiles at x 10 to 12 would span 25 columns instead of 5.
        // If no tile is placeable the zeros remain, but then the last loop skips every tile.
        if (first) {
            minX = maxX = static_cast<float>(tile.PosX);
            minY = maxY = static_cast<float>(tile.PosY);
            first = false;
            continue;
        }
        if (tile.PosX < minX) minX = static_cast<float>(tile.PosX);
        if (tile.PosX > maxX) maxX = static_cast<float>(tile.PosX);
        if (tile.PosY < minY) minY = static_cast<float>(tile.PosY);
        if (tile.PosY > maxY) maxY = static_cast<float>(tile.PosY);
    }
    // Both end columns count, hence the + 1: a width of 3 units gives 6 + 1 = 7 columns, 0 to 6.
    // Widening before the subtraction keeps the difference of two large floats from overflowing.
    const long double columns =
        std::rint((static_cast<long double>(maxX) - minX) * static_cast<long double>(2.0F)) + 1;
    const long double rows =
        std::rint((static_cast<long double>(maxY) - minY) * static_cast<long double>(2.0F) * kSqrt3) + 1;
    // The bounds are rounded to floats while positions are doubles, so at large coordinates a tile
    // can round to a cell just outside. Such a tile is not entered in the grid, so no other tile
    // links to it.
    const auto insideGrid = [&](const TCell& cell) {
        return cell.Column >= 0 && cell.Column < columns && cell.Row >= 0 && cell.Row < rows;
    };

    // Cells, in ascending id order: a later tile in the same cell replaces an earlier one.
    std::vector<std::pair<TTileID, TPlacement>> placements;
    placements.reserve(static_cast<size_t>(tiles_.GetCount()));
    TCellTable grid(static_cast<size_t>(tiles_.GetCount()));
    for (const TMapTile& tile : tiles_.GetValues()) {
        const TPlacement placement = Place(tile.PosX, tile.PosY, minX, minY);
        placements.emplace_back(tile.TileID, placement);
        // Each tile is recorded in placements, even one that shares its cell. A tile replaced in
        // the grid thus still gets its own links, but its neighbours link to the later tile.
        if (placement.Placed && insideGrid(placement.Cell)) grid.Put(placement.Cell, tile.TileID);
    }
    const auto at = [&](int64_t column, int64_t row) { return grid.Get(TCell{column, row}); };

    // Links; an entry whose cell lies outside the grid keeps its value.
    for (const auto& [tileID, placement] : placements) {
        if (!placement.Placed) continue;
        // The result needs no null check: the id came from this table, and the exclusive lock has
        // been held since.
        TMapTile* tile = tiles_.Find(tileID);
        const int64_t c = placement.Cell.Column;
        const int64_t r = placement.Cell.Row;
        TTileNeighbours& links = tile->Neighbours;
        // An empty cell inside the grid sets the link to 0, while a step off the grid leaves the
        // old value. Take tiles at (0, 0), (1, 0) and (0.5, 0.866), in cells (0, 0), (2, 0) and
        // (1, 3) of a grid of 3 columns and 4 rows. The first gets the second as mdRight and the
        // third as mdTopRight, and its other four links are untouched. The mdNone entry is never
        // written.
        if (c >= 2) links[mdLeft] = at(c - 2, r);
        if (c + 2 < columns) links[mdRight] = at(c + 2, r);
        if (c >= 1 && r + 3 < rows) links[mdTopLeft] = at(c - 1, r + 3);
        if (c + 1 < columns && r + 3 < rows) links[mdTopRight] = at(c + 1, r + 3);
        if (c >= 1 && r >= 3) links[mdBottomLeft] = at(c - 1, r - 3);
        if (c + 1 < columns && r >= 3) links[mdBottomRight] = at(c + 1, r - 3);
    }
}

// The model lock is held across all sessions, so none can be added or removed during the walk. The
// result is true even for a client that no session knows.
bool TTolvaneData::DisconnectClient(TClientID clientID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    for (const auto& [sessionID, session] : sessions_)
        session->DisconnectClient(clientID, false);
    ClearClientOptions(clientID);
    return true;
}

// ---- Maps

std::string TTolvaneData::MapKey(std::string_view mapName) {
    return LowerCase(mapName);
}

TStringIterator TTolvaneData::GetMapNames() const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::vector<std::string> names;
    for (const auto& [key, map] : maps_) {
        std::string name = map->GetName();
        if (name.empty()) name = key;
        // Each name is inserted at its sorted place, which also reveals duplicates that differ
        // only in case. The keys are unique, but names need not be, because SetMapName can give
        // two maps the same one.
        const auto place = std::lower_bound(
            names.begin(), names.end(), name,
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
        if (place != names.end() && CompareText(*place, name) == 0) continue;
        names.insert(place, std::move(name));
    }
    return TStringIterator(std::move(names));
}

TIterator<TMapID> TTolvaneData::GetMapIDs() const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::vector<TMapID> ids;
    for (const auto& [key, map] : maps_)
        if (const TMapID id = map->GetMapID(); id != 0) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return TIterator<TMapID>(std::move(ids));
}

// The map stays owned by maps_, and the lock taken here is released on return. A caller that uses
// the pointer must hold the model lock through Lock and Unlock, or the map may be removed
// meanwhile.
TGameMap* TTolvaneData::FindMap(std::string_view mapName) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const auto found = maps_.find(MapKey(mapName));
    return found == maps_.end() ? nullptr : found->second.get();
}

// The caller must hold modelLock_. Ids are not checked for uniqueness, so the first match in table
// order wins, and 0 is not special: it finds a map whose id is 0.
TGameMap* TTolvaneData::FindMapByIDLocked(TMapID mapID) const {
    for (const auto& [key, map] : maps_)
        if (map->GetMapID() == mapID) return map.get();
    return nullptr;
}

TGameMap* TTolvaneData::FindMapByID(TMapID mapID) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return FindMapByIDLocked(mapID);
}

bool TTolvaneData::HasMap(std::string_view mapName) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return FindMap(mapName) != nullptr;
}

bool TTolvaneData::IsMapInUse(const std::string& key, const TGameMap& map) const {
    // A session being removed is no longer in the table but still holds its usage reference, and a
    // renamed map no longer matches its sessions' map names: the usage count covers both.
    if (map.GetUsageCount() > 0) return true;
    for (const auto& [sessionID, session] : sessions_)
        if (SameText(session->GetMapName(), key)) return true;
    return false;
}

// Removing a map that is in use silently leaves it in place, so a caller that needs to know must
// ask HasMap afterwards. Setting true for an existing map changes nothing.
void TTolvaneData::SetMapExists(std::string_view mapName, bool value) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::string key = MapKey(mapName);
    const auto found = maps_.find(key);
    if (found != maps_.end()) {
        if (!value && !IsMapInUse(key, *found->second)) maps_.erase(found);
        return;
    }
    if (!value) return;
    auto map = std::make_unique<TGameMap>();
    map->SetName(mapName);
    map->SetNeighbourFunction(GetNeighbourFunction());
    maps_.emplace(std::move(key), std::move(map));
}

// Takes ownership in every case: when the key is already taken, the passed map is destroyed on
// return and the stored one stays.
bool TTolvaneData::AddMap(std::unique_ptr<TGameMap> map) {
    if (!map) return false;
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::string key = MapKey(map->GetName());
    if (maps_.count(key) != 0) return false;
    map->SetNeighbourFunction(GetNeighbourFunction());
    maps_.emplace(std::move(key), std::move(map));
    return true;
}

bool TTolvaneData::HasMapByID(TMapID mapID) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return FindMapByIDLocked(mapID) != nullptr;
}

TMapID TTolvaneData::GetMapID(std::string_view mapName) const {
    return WithMap(mapName, TMapID{0}, [](TGameMap& map) { return map.GetMapID(); });
}

void TTolvaneData::SetMapID(std::string_view mapName, TMapID mapID) {
    WithMap(mapName, [&](TGameMap& map) { map.SetMapID(mapID); });
}

std::string TTolvaneData::GetMapName(std::string_view mapName) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const auto found = maps_.find(MapKey(mapName));
    return found == maps_.end() ? std::string() : found->second->GetName();
}

// Only the map's own name changes, not its key in maps_. After renaming "Europe" to "Asia", the
// map is still found as "Europe", and "Asia" does not lead to it.
void TTolvaneData::SetMapName(std::string_view mapName, std::string_view newName) {
    WithMap(mapName, [&](TGameMap& map) { map.SetName(newName); });
}

std::string TTolvaneData::GetMapNameByID(TMapID mapID) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const TGameMap* map = FindMapByIDLocked(mapID);
    return map ? map->GetName() : std::string();
}

void TTolvaneData::SetMapNameByID(TMapID mapID, std::string_view newName) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetName(newName); });
}

std::string TTolvaneData::GetMapFlag(std::string_view mapName) const {
    return WithMap(mapName, std::string(), [](TGameMap& map) { return map.GetFlag(); });
}

void TTolvaneData::SetMapFlag(std::string_view mapName, std::string_view flag) {
    WithMap(mapName, [&](TGameMap& map) { map.SetFlag(flag); });
}

std::string TTolvaneData::GetMapFlagByID(TMapID mapID) const {
    return WithMapByID(mapID, std::string(), [](TGameMap& map) { return map.GetFlag(); });
}

void TTolvaneData::SetMapFlagByID(TMapID mapID, std::string_view flag) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetFlag(flag); });
}

int32_t TTolvaneData::GetMapOrientation(std::string_view mapName) const {
    return WithMap(mapName, int32_t{0}, [](TGameMap& map) { return map.GetOrientation(); });
}

void TTolvaneData::SetMapOrientation(std::string_view mapName, int32_t orientation) {
    WithMap(mapName, [&](TGameMap& map) { map.SetOrientation(orientation); });
}

int32_t TTolvaneData::GetMapOrientationByID(TMapID mapID) const {
    return WithMapByID(mapID, int32_t{0}, [](TGameMap& map) { return map.GetOrientation(); });
}

void TTolvaneData::SetMapOrientationByID(TMapID mapID, int32_t orientation) {
    WithMapByID(mapID, [&](TGameMap& map) { map.SetOrientation(orientation); });
}

int32_t TTolvaneData::GetMapTileCount(std::string_view mapName) const {
    // An empty name stands for the shared tile table rather than for a map; GetMapTileIDs does the
    // same, and GetMapTileIDsByID does it for id 0.
    if (mapName.empty()) return GetTileCount();
    return WithMap(mapName, int32_t{0}, [](TGameMap& map) { return map.GetTileCount(); });
}

TIterator<TTileID> TTolvaneData::GetMapTileIDs(std::string_view mapName) const {
    if (mapName.empty()) return GetTileIDs();
    return WithMap(mapName, TIterator<TTileID>(std::vector<TTileID>()),
                   [](TGameMap& map) { return map.GetTileIDs(); });
}

TIterator<TTileID> TTolvaneData::GetMapTileIDsByID(TMapID mapID) const {
    if (mapID == 0) return GetTileIDs();
    return WithMapByID(mapID, TIterator<TTileID>(std::vector<TTileID>()),
                       [](TGameMap& map) { return map.GetTileIDs(); });
}

bool TTolvaneData::IsMapLoaded(std::string_view mapName) const {
    return WithMap(mapName, false, [](TGameMap& map) { return map.IsLoaded(); });
}

void TTolvaneData::SetMapLoaded(std::string_view mapName, bool value) {
    DoSetMapLoaded(mapName, value);
}

void TTolvaneData::DoSetMapLoaded(std::string_view mapName, bool value) {
    WithMap(mapName, [&](TGameMap& map) { map.SetLoaded(value); });
}

// ---- Sessions

TSessionUseReference TTolvaneData::FindSession(TSessionID sessionID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) return TSessionUseReference();
    return TSessionUseReference(found->second.get());
}

bool TTolvaneData::HasSession(TSessionID sessionID) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return sessions_.count(sessionID) != 0;
}

void TTolvaneData::SetSessionExists(TSessionID sessionID, bool value) {
    DoSetSessionExists(sessionID, value);
}

// Only removal is done here; true creates nothing, as sessions enter through AddSession. The
// caller must hold neither the model lock nor a use reference to this session, because the wait at
// the end could then never finish.
void TTolvaneData::DoSetSessionExists(TSessionID sessionID, bool value) {
    if (value) return;
    // Declared outside the locked block so that the session outlives it and is destroyed on
    // return, after the wait for its users.
    std::unique_ptr<TGameSession> session;
    {
        std::lock_guard<std::recursive_mutex> lock(modelLock_);
        const auto found = sessions_.find(sessionID);
        if (found == sessions_.end()) return;
        session = std::move(found->second);
        sessions_.erase(found);
        // Its players no longer count as in use, whatever its remaining users still do with them.
        session->SetPlayerIndex(nullptr);
    }
    // Nobody can find the session any more; those who hold it may need the model lock to finish.
    session->WaitUntilUnused();
}

bool TTolvaneData::AddSession(std::unique_ptr<TGameSession> session) {
    if (!session) return false;
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    // The id is read before the pointer is moved away. A duplicate id gives false and the new
    // session is destroyed. The index is attached only after insertion, so a rejected session
    // never reports seats to it.
    const TSessionID sessionID = session->GetSessionID();
    const auto [found, added] = sessions_.emplace(sessionID, std::move(session));
    if (added) found->second->SetPlayerIndex(&playerIndex_);
    return added;
}

TIterator<TSessionID> TTolvaneData::GetSessionIDs() const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    std::vector<TSessionID> ids;
    ids.reserve(sessions_.size());
    for (const auto& [sessionID, session] : sessions_)
        ids.push_back(sessionID);
    return TIterator<TSessionID>(std::move(ids));
}

int32_t TTolvaneData::GetSessionCount() const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return static_cast<int32_t>(sessions_.size());
}

bool TTolvaneData::HasPlayer(TPlayerID playerID) const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return playerIndex_.HasPlayer(playerID);
}

TSessionID TTolvaneData::FindClientSession(TClientID clientID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return playerIndex_.FindClientSession(clientID);
}

TSessionID TTolvaneData::FindPlayerSession(TPlayerID playerID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return playerIndex_.FindPlayerSession(playerID);
}

// ---- Player index

void TTolvaneData::TPlayerIndex::PlayerSeated(TSessionID sessionID, TPlayerID playerID, TClientID holder,
                                              bool seated) {
    std::lock_guard<std::mutex> lock(lock_);
    if (seated) {
        seats_.emplace(playerID, sessionID);
        AddHold(holder, sessionID);
    } else {
        seats_.erase({playerID, sessionID});
        DropHold(holder, sessionID);
    }
}

void TTolvaneData::TPlayerIndex::HolderChanged(TSessionID sessionID, TClientID from, TClientID to) {
    std::lock_guard<std::mutex> lock(lock_);
    DropHold(from, sessionID);
    AddHold(to, sessionID);
}

// The caller must hold lock_, which is not recursive; the same goes for DropHold. Holds are
// counted per client and session because one client may hold several seats: with two, the count is
// 2, and giving one up leaves 1, so the client is still found there.
void TTolvaneData::TPlayerIndex::AddHold(TClientID clientID, TSessionID sessionID) {
    if (clientID != 0) ++holds_[{clientID, sessionID}];
}

void TTolvaneData::TPlayerIndex::DropHold(TClientID clientID, TSessionID sessionID) {
    if (clientID == 0) return;
    const auto found = holds_.find({clientID, sessionID});
    if (found != holds_.end() && --found->second <= 0) holds_.erase(found);
}

TSessionID TTolvaneData::TPlayerIndex::FindPlayerSession(TPlayerID playerID) const {
    std::lock_guard<std::mutex> lock(lock_);
    // The pairs are ordered by player and then by session, so the search from session 0 lands on
    // the player's first seat if there is one. With (5, 3) and (5, 8) stored, player 5 gives
    // session 3, while player 4 also lands on (5, 3), fails the comparison and gives 0.
    const auto found = seats_.lower_bound({playerID, 0});
    return found != seats_.end() && found->first == playerID ? found->second : 0;
}

TSessionID TTolvaneData::TPlayerIndex::FindClientSession(TClientID clientID) const {
    if (clientID == 0) return 0;
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = holds_.lower_bound({clientID, 0});
    return found != holds_.end() && found->first.first == clientID ? found->first.second : 0;
}

bool TTolvaneData::TPlayerIndex::HasPlayer(TPlayerID playerID) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = seats_.lower_bound({playerID, 0});
    return found != seats_.end() && found->first == playerID;
}

void TTolvaneData::TPlayerIndex::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    seats_.clear();
    holds_.clear();
}

// ---- Tile table

const TTolvaneData::TMapTile* TTolvaneData::FindTileLocked(TTileID tileID) const {
    return tiles_.Find(tileID);
}

int32_t TTolvaneData::GetTileCount() const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    return tiles_.GetCount();
}

TIterator<TTileID> TTolvaneData::GetTileIDs() const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    // The ids are copied, so the iterator stays usable after the lock is released, whatever
    // happens to the table.
    std::vector<TTileID> ids;
    ids.reserve(static_cast<size_t>(tiles_.GetCount()));
    for (const TTileID tileID : tiles_.GetKeys())
        ids.push_back(tileID);
    return TIterator<TTileID>(std::move(ids));
}

TTileID TTolvaneData::GetNeighbourTile(TTileID tileID, TMapDirection direction) const {
    // The direction indexes the neighbour array, so values outside the enumeration are turned away
    // first. A result of 0 means no neighbour, an unknown tile or a bad direction.
    if (direction < mdNone || direction > mdBottomRight) return 0;
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    return tile ? tile->Neighbours[static_cast<size_t>(direction)] : 0;
}

TMapDirection TTolvaneData::GetNeighbourDirection(TTileID tileID, TTileID neighbourID) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    if (!tile) return mdNone;
    // The scan starts at the mdNone entry. While that entry is 0, asking for neighbour 0 stops
    // there and gives mdNone, so AreTilesAdjacent does not take an empty side for a neighbour.
    for (int32_t d = mdNone; d <= mdBottomRight; ++d)
        if (tile->Neighbours[static_cast<size_t>(d)] == neighbourID) return static_cast<TMapDirection>(d);
    return mdNone;
}

TTileID TTolvaneData::GetLeftNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdLeft);
}

TTileID TTolvaneData::GetRightNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdRight);
}

TTileID TTolvaneData::GetTopLeftNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdTopLeft);
}

TTileID TTolvaneData::GetTopRightNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdTopRight);
}

TTileID TTolvaneData::GetBottomLeftNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdBottomLeft);
}

TTileID TTolvaneData::GetBottomRightNeighbour(TTileID tileID) const {
    return GetNeighbourTile(tileID, mdBottomRight);
}

bool TTolvaneData::AreTilesAdjacent(TTileID tileID, TTileID otherID) const {
    return GetNeighbourDirection(tileID, otherID) != mdNone;
}

void TTolvaneData::GetTileNeighbours(TTileID tileID, TTileNeighbours& neighbours) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    neighbours = tile ? tile->Neighbours : TTileNeighbours{};
}

// The function captures this object, so it must not outlive it; the maps that keep it are owned
// here. Each call takes tileLock_ and reads the current links, so maps see a later LinkTiles. It
// must not be called by a thread that already holds tileLock_, which is not recursive.
TNeighbourFunction TTolvaneData::GetNeighbourFunction() const {
    return [this](TTileID tileID) {
        TTileNeighbours neighbours{};
        GetTileNeighbours(tileID, neighbours);
        return neighbours;
    };
}

// An unknown tile gives the default point, so the caller cannot tell it from a tile that really
// lies there.
TMapTileFunction TTolvaneData::GetMapTileFunction() const {
    return [this](TTileID tileID) {
        std::shared_lock<std::shared_mutex> tiles(tileLock_);
        const TMapTile* tile = FindTileLocked(tileID);
        return tile ? TPointF{ToFloat(tile->PosX), ToFloat(tile->PosY)} : TPointF{};
    };
}

// ---- Client options and JSON form

void TTolvaneData::ClearClientOptions(TClientID clientID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    for (const std::string& name : options_.GetClientNames(clientID))
        options_.SetClientExists(clientID, name, false);
}

namespace {

// The element for an object's JSON text; an empty object when the text is empty or not JSON.
Json ElementFromText(const std::string& text) {
    if (text.empty()) return Json::object();
    std::optional<Json> value = ParseJsonText(text);
    return value ? std::move(*value) : Json::object();
}

} // namespace

std::string TTolvaneData::GetJSON() const {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    Json maps = Json::array();
    // Each map and session produces JSON text, which is parsed again so that it nests as an object
    // rather than as a quoted string. One with unreadable text still appears as an empty object,
    // so the array keeps one entry per map or session.
    for (const auto& [key, map] : maps_)
        maps.push_back(ElementFromText(map->ToJson()));
    Json sessions = Json::array();
    for (const auto& [sessionID, session] : sessions_)
        sessions.push_back(ElementFromText(session->ToJSON()));
    Json root = Json::object();
    root["Maps"] = std::move(maps);
    // Tiles and options are written as null: the members are present, but their contents are not
    // part of this text.
    root["Tiles"] = nullptr;
    root["Sessions"] = std::move(sessions);
    root["Options"] = nullptr;
    return JsonToText(root);
}

} // namespace tolvane
