/*
 * Holds a game map: tiles with terrain per side, labels, place names, rules, and ferry lines
 * across water. Tile records live in tiles_, while tileIndex_ keeps direct pointers to those with
 * low ids, so the two must change together. Tile edits pass through ChangeTile or SetHasTile,
 * which also draw a new revision number that the town terminal cache depends on. A ferry line is
 * built side by side in AddFerryTile, sorted by PutInTravelOrder and written into the terrain by
 * CompleteFerry. Locked methods call one another, so the mutex has to be recursive.
 */
#include "model/GameMap.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace tolvane {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

// The six real sides, without mdNone. Features that belong to a whole tile are written to each of
// these and read back from them.
constexpr std::array<TMapDirection, 6> kSides{mdLeft,     mdRight,      mdTopLeft,
                                              mdTopRight, mdBottomLeft, mdBottomRight};
// The sides preceded by mdNone, which GetSideTerrain and SetSideTerrain treat as the tile as a
// whole. StripFerryPort walks this list.
constexpr std::array<TMapDirection, 7> kAllDirections{mdNone,     mdLeft,       mdRight,      mdTopLeft,
                                                      mdTopRight, mdBottomLeft, mdBottomRight};

// The ordinal is the position in a tile's Terrain array and in TTileNeighbours, so reordering
// TMapDirection changes the meaning of both. It does no range check; directions from callers go
// through IsDirection first.
constexpr std::size_t Index(TMapDirection direction) {
    return static_cast<std::size_t>(direction);
}

// Directions come from callers as plain ordinals; one outside the table names no side.
constexpr bool IsDirection(TMapDirection direction) {
    // Relies on mdNone having the lowest ordinal and mdBottomRight the highest. mdNone passes the
    // test, so a caller that wants only real sides must exclude it separately.
    return direction >= mdNone && direction <= mdBottomRight;
}

// The starting value for an intersection: and-ing any set into the full set gives that set.
// Starting from an empty set would leave every intersection empty.
TTerrainTypes AllTerrainTypes() {
    TTerrainTypes all;
    for (std::size_t i = 0; i < TTerrainTypes::Capacity; ++i)
        all.Include(static_cast<TTerrainType>(i));
    return all;
}

// The rule name under which a terrain's cost is kept in rules_. Getter and setter both build it
// here, so they cannot drift apart, but a change in ToString for a terrain also renames its rule.
std::string BuildingCostRule(TTerrainType terrain) {
    return "BuildingCost" + ToString(terrain);
}

constexpr const char* kAllowSavingBuildingAllowance = "AllowSavingBuildingAllowance";

// The decimal digits of a tile number's name: "23" for both tn23 and tni23, "" for tnNone.
std::string NumberDigits(TTileNumber number) {
    // Keeps just the digit characters of the enumeration name, so the letters in front do not
    // matter and two numbers with different prefixes can give the same text.
    std::string digits;
    for (char c : EnumName(TileNumberNames, number))
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

bool ContainsSegment(const std::vector<TTrackSegment>& list, const TTrackSegment& segment) {
    return std::find(list.begin(), list.end(), segment) != list.end();
}

// Removes the first equal segment only and tells whether there was one. PutInTravelOrder uses the
// answer to learn whether the line continues across an edge.
bool RemoveSegment(std::vector<TTrackSegment>& list, const TTrackSegment& segment) {
    const auto it = std::find(list.begin(), list.end(), segment);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Life cycle, identity, extent

TGameMap::TGameMap()
    : left_(std::numeric_limits<float>::quiet_NaN()), top_(std::numeric_limits<float>::quiet_NaN()),
      right_(std::numeric_limits<float>::quiet_NaN()), bottom_(std::numeric_limits<float>::quiet_NaN()) {
    TLock lock(lock_);
    // The shared sequence starts at 0 and is raised before use, so even a map without tiles has a
    // revision of at least 1.
    NextTileRevision();
    // Until a cost is set, each terrain is infinitely expensive to build on. The qualified call
    // runs this class's own version, whatever a derived class may define.
    for (std::size_t i = 0; i < TTerrainTypes::Capacity; ++i)
        TGameMap::SetBuildingCost(static_cast<TTerrainType>(i), std::numeric_limits<double>::infinity());
}

// Delegates first, so the revision and the infinite building costs are in place before the id is
// stored.
TGameMap::TGameMap(TMapID mapID) : TGameMap() {
    mapID_ = mapID;
}

TGameMap::~TGameMap() = default;

void TGameMap::IncUsageCount() {
    TLock lock(lock_);
    ++usageCount_;
}

// Only counts: reaching zero, or going below it, triggers nothing here. Whoever shares the map has
// to read GetUsageCount and act on it.
void TGameMap::DecUsageCount() {
    TLock lock(lock_);
    --usageCount_;
}

int32_t TGameMap::GetUsageCount() const {
    TLock lock(lock_);
    return usageCount_;
}

TMapID TGameMap::GetMapID() const {
    TLock lock(lock_);
    return mapID_;
}

void TGameMap::SetMapID(TMapID mapID) {
    TLock lock(lock_);
    mapID_ = mapID;
}

std::string TGameMap::GetName() const {
    TLock lock(lock_);
    return name_;
}

void TGameMap::SetName(std::string_view name) {
    TLock lock(lock_);
    name_ = std::string(name);
}

std::string TGameMap::GetFlag() const {
    TLock lock(lock_);
    return flag_;
}

void TGameMap::SetFlag(std::string_view flag) {
    TLock lock(lock_);
    flag_ = std::string(flag);
}

int32_t TGameMap::GetOrientation() const {
    TLock lock(lock_);
    return orientation_;
}

void TGameMap::SetOrientation(int32_t orientation) {
    TLock lock(lock_);
    // For example 450 becomes 90 and -450 becomes -90, so the stored value lies between -359 and
    // 359 and readers must expect negative angles.
    orientation_ = orientation % 360; // C++ truncates toward zero: the remainder keeps the value's sign
}

bool TGameMap::IsLoaded() const {
    TLock lock(lock_);
    return loaded_;
}

void TGameMap::SetLoaded(bool loaded) {
    TLock lock(lock_);
    loaded_ = loaded;
}

// The minimum pairs left with bottom, and the maximum pairs right with top, so Y grows upwards.
// Both coordinates are NaN until SetMinPoint has been called, and NaN compares unequal even to
// itself.
TPointF TGameMap::GetMinPoint() const {
    TLock lock(lock_);
    return {left_, bottom_};
}

void TGameMap::SetMinPoint(TPointF point) {
    TLock lock(lock_);
    left_ = point.X;
    bottom_ = point.Y;
}

TPointF TGameMap::GetMaxPoint() const {
    TLock lock(lock_);
    return {right_, top_};
}

void TGameMap::SetMaxPoint(TPointF point) {
    TLock lock(lock_);
    right_ = point.X;
    top_ = point.Y;
}

std::string TGameMap::ToJson() const {
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Tile table

const TGameMap::TMapTileProperties* TGameMap::FindTileLocked(TTileID tileID) const {
    // The fast path: for an id inside the index the pointer is the full answer, and nullptr there
    // means that no such tile exists.
    if (tileID < tileIndex_.size()) return tileIndex_[tileID];
    // SetHasTile enters each tile with an id below DirectTileIDs in the index, so a low id past
    // its end cannot be in tiles_ and the search is spared. Larger ids are found only through
    // tiles_.
    if (tileID < DirectTileIDs) return nullptr; // beyond the highest id known
    const auto it = tiles_.find(tileID);
    return it == tiles_.end() ? nullptr : &it->second;
}

// The common path for editing an existing tile; the caller holds the lock. The change works on a
// copy that is stored once it is finished, so an exception in the change leaves the tile as it
// was. An unknown tile is neither created nor given a new revision.
template <class F>
void TGameMap::ChangeTile(TTileID tileID, F change) {
    const auto it = tiles_.find(tileID);
    if (it == tiles_.end()) return;
    TMapTileProperties copy = it->second;
    change(copy);
    // Assigns into the existing entry instead of erasing and inserting it, so the record keeps its
    // address and the pointer in tileIndex_ stays valid.
    tiles_[tileID] = std::move(copy);
    NextTileRevision();
}

void TGameMap::NextTileRevision() {
    // One sequence serves all maps in the process, so two maps never draw the same number. It is
    // atomic because each map holds only its own lock here.
    static std::atomic<uint64_t> sequence{0};
    tileRevision_ = ++sequence;
}

// Lets a caller keep results derived from the tiles and compare numbers later: a different number
// means they may be out of date. The number can change without any visible difference, since
// storing an equal value also draws a new one.
uint64_t TGameMap::GetTileRevision() const {
    TLock lock(lock_);
    return tileRevision_;
}

int32_t TGameMap::GetTileCount() const {
    TLock lock(lock_);
    return static_cast<int32_t>(tiles_.size());
}

// The ids are copied out under the lock, so the iterator is a snapshot: tiles added or removed
// while the caller walks it do not disturb it.
TIterator<TTileID> TGameMap::GetTileIDs() const {
    TLock lock(lock_);
    std::vector<TTileID> ids;
    ids.reserve(tiles_.size());
    for (const auto& entry : tiles_)
        ids.push_back(entry.first);
    return TIterator<TTileID>(std::move(ids));
}

bool TGameMap::HasTile(TTileID tileID) const {
    TLock lock(lock_);
    return FindTileLocked(tileID) != nullptr;
}

void TGameMap::SetHasTile(TTileID tileID, bool value) {
    TLock lock(lock_);
    // Drawn before the cases are told apart, so adding a tile that is already there, or removing
    // one that is not, also changes the revision.
    NextTileRevision();
    if (!value) {
        tiles_.erase(tileID);
        // A tile added later under the same id must not inherit the memory of having been a port.
        formerPortTiles_.erase(tileID);
        // The record is gone, so its pointer has to be cleared too; otherwise FindTileLocked would
        // hand out a dangling pointer. The slot itself stays, as the index never shrinks.
        if (tileID < tileIndex_.size()) tileIndex_[tileID] = nullptr;
    } else if (tiles_.count(tileID) == 0) {
        TMapTileProperties tile;
        tile.TileID = tileID;
        const auto added = tiles_.emplace(tileID, std::move(tile)).first;
        if (tileID < DirectTileIDs) {
            // The index grows just far enough for this id and fills the gap with nullptr. With 10
            // slots, id 14 makes it 15 long, and slots 10 to 13 answer that there is no such tile.
            if (tileIndex_.size() <= tileID) tileIndex_.resize(size_t(tileID) + 1, nullptr);
            tileIndex_[tileID] = &added->second;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Terrain

TTerrainTypes TGameMap::AnyTerrainLocked(const TMapTileProperties& tile) const {
    // The union of all seven slots: a terrain counts as soon as one side, or the mdNone slot, has
    // it.
    TTerrainTypes result = tile.Terrain[Index(mdNone)];
    for (TMapDirection side : kSides)
        result |= tile.Terrain[Index(side)];
    return result;
}

// The intersection of the six sides: a terrain counts only if every side has it. With ttLand on
// all sides and ttRiver on one, the result is ttLand alone. The mdNone slot has no say.
TTerrainTypes TGameMap::CommonTerrainLocked(const TMapTileProperties& tile) const {
    TTerrainTypes result = AllTerrainTypes();
    for (TMapDirection side : kSides)
        result &= tile.Terrain[Index(side)];
    return result;
}

TTerrainTypes TGameMap::GetAnyTerrain(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile ? AnyTerrainLocked(*tile) : TTerrainTypes();
}

TTerrainTypes TGameMap::GetTerrain(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile ? CommonTerrainLocked(*tile) : TTerrainTypes();
}

void TGameMap::SetAnyTerrain(TTileID tileID, TTerrainTypes terrain) {
    TLock lock(lock_);
    // Applies only the difference between the present union and the wanted set. If the sides
    // together show ttLand and ttRiver and the caller asks for ttLand and ttHill, every side gains
    // ttHill and loses ttRiver, while ttLand stays on just those sides that had it.
    ChangeTile(tileID, [&](TMapTileProperties& tile) {
        const TTerrainTypes current = AnyTerrainLocked(tile);
        const TTerrainTypes add = terrain - current;
        const TTerrainTypes remove = current - terrain;
        for (TMapDirection side : kSides)
            tile.Terrain[Index(side)] = (tile.Terrain[Index(side)] | add) - remove;
    });
}

void TGameMap::SetTerrain(TTileID tileID, TTerrainTypes terrain) {
    TLock lock(lock_);
    // Here the difference is taken from what all sides share. A river on a single side is not part
    // of that common set, so it survives a call that does not name it; a terrain shared by all six
    // sides and not named is removed from all of them.
    ChangeTile(tileID, [&](TMapTileProperties& tile) {
        const TTerrainTypes current = CommonTerrainLocked(tile);
        const TTerrainTypes add = terrain - current;
        const TTerrainTypes remove = current - terrain;
        for (TMapDirection side : kSides)
            tile.Terrain[Index(side)] = (tile.Terrain[Index(side)] | add) - remove;
    });
}

TTerrainTypes TGameMap::GetSideTerrain(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    // For mdNone the answer is the union over the whole tile, not the content of the mdNone slot.
    if (direction == mdNone) return GetAnyTerrain(tileID);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile && IsDirection(direction) ? tile->Terrain[Index(direction)] : TTerrainTypes();
}

void TGameMap::SetSideTerrain(TTileID tileID, TMapDirection direction, TTerrainTypes terrain) {
    TLock lock(lock_);
    // Mirrors GetSideTerrain: mdNone edits the tile as a whole, so reading with mdNone, altering
    // the set and writing it back changes only the terrains that were altered.
    if (direction == mdNone) {
        SetAnyTerrain(tileID, terrain);
        return;
    }
    if (!IsDirection(direction)) return;
    ChangeTile(tileID, [&](TMapTileProperties& tile) { tile.Terrain[Index(direction)] = terrain; });
}

// Tests one slot; the caller holds the lock. Unlike GetSideTerrain, mdNone here means the slot of
// that name and not the union of the sides. An unknown tile or a direction outside the table gives
// false.
bool TGameMap::HasSideFeature(TTileID tileID, TMapDirection direction, TTerrainType terrain) const {
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile && IsDirection(direction) && tile->Terrain[Index(direction)].Contains(terrain);
}

// Touches one terrain in one slot and leaves the others alone. As in HasSideFeature, mdNone
// addresses its own slot.
void TGameMap::SetSideFeature(TTileID tileID, TMapDirection direction, TTerrainType terrain, bool value) {
    if (!IsDirection(direction)) return;
    ChangeTile(tileID, [&](TMapTileProperties& tile) {
        if (value)
            tile.Terrain[Index(direction)].Include(terrain);
        else
            tile.Terrain[Index(direction)].Exclude(terrain);
    });
}

// True once a single side has the terrain, whereas SetAllSidesFeature writes all six. A whole-tile
// property therefore still reads as set after it has been cleared on some of the sides.
bool TGameMap::HasAnySideFeature(TTileID tileID, TTerrainType terrain) const {
    const TMapTileProperties* tile = FindTileLocked(tileID);
    if (!tile) return false;
    return std::any_of(kSides.begin(), kSides.end(),
                       [&](TMapDirection side) { return tile->Terrain[Index(side)].Contains(terrain); });
}

void TGameMap::SetAllSidesFeature(TTileID tileID, TTerrainType terrain, bool value) {
    ChangeTile(tileID, [&](TMapTileProperties& tile) {
        for (TMapDirection side : kSides) {
            if (value)
                tile.Terrain[Index(side)].Include(terrain);
            else
                tile.Terrain[Index(side)].Exclude(terrain);
        }
    });
}

bool TGameMap::HasCountryBorder(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttCountryBorder);
}

void TGameMap::SetCountryBorder(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    SetSideFeature(tileID, direction, ttCountryBorder, value);
}

bool TGameMap::HasRiver(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttRiver);
}

void TGameMap::SetRiver(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    SetSideFeature(tileID, direction, ttRiver, value);
}

bool TGameMap::HasStream(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttStream);
}

void TGameMap::SetStream(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    SetSideFeature(tileID, direction, ttStream, value);
}

bool TGameMap::HasBoundary(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttBoundary);
}

void TGameMap::SetBoundary(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    SetSideFeature(tileID, direction, ttBoundary, value);
}

bool TGameMap::IsPrebuiltTrackAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttPrebuiltTrack);
}

void TGameMap::SetPrebuiltTrackAt(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    SetSideFeature(tileID, direction, ttPrebuiltTrack, value);
}

bool TGameMap::IsSmallTown(TTileID tileID) const {
    TLock lock(lock_);
    return HasAnySideFeature(tileID, ttSmallTown);
}

void TGameMap::SetSmallTown(TTileID tileID, bool value) {
    TLock lock(lock_);
    SetAllSidesFeature(tileID, ttSmallTown, value);
}

void TGameMap::SetMargin(TTileID tileID, bool value) {
    TLock lock(lock_);
    SetAllSidesFeature(tileID, ttMargin, value);
}

bool TGameMap::IsMargin(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    if (!tile) return false;
    // Looks at every slot of the tile, mdNone included, while the whole-tile tests built on
    // HasAnySideFeature look at the six sides only.
    return std::any_of(tile->Terrain.begin(), tile->Terrain.end(),
                       [](const TTerrainTypes& terrain) { return terrain.Contains(ttMargin); });
}

uint32_t TGameMap::GetTileTag(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile ? tile->Tag : 0;
}

void TGameMap::SetTileTag(TTileID tileID, uint32_t value) {
    TLock lock(lock_);
    ChangeTile(tileID, [&](TMapTileProperties& tile) { tile.Tag = value; });
}

bool TGameMap::IsTerritorial(TTileID tileID) const {
    TLock lock(lock_);
    // The terrain stores the opposite property, so its absence means territorial. An unknown tile
    // lacks the mark as well, which is why existence is tested first.
    return FindTileLocked(tileID) && !HasAnySideFeature(tileID, ttExtraterritorial);
}

void TGameMap::SetTerritorial(TTileID tileID, bool value) {
    TLock lock(lock_);
    // Inverted because the stored mark is ttExtraterritorial: true removes it from all sides and
    // false adds it.
    SetAllSidesFeature(tileID, ttExtraterritorial, !value);
}

bool TGameMap::IsSpecialDestination(TTileID tileID) const {
    TLock lock(lock_);
    return HasAnySideFeature(tileID, ttSpecialDestination);
}

void TGameMap::SetSpecialDestination(TTileID tileID, bool value) {
    TLock lock(lock_);
    SetAllSidesFeature(tileID, ttSpecialDestination, value);
}

bool TGameMap::IsSpecialDestinationAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    // Without a side the question concerns the whole tile; passing mdNone on to HasSideFeature
    // would look at the mdNone slot instead of the six sides.
    if (direction == mdNone) return IsSpecialDestination(tileID);
    return HasSideFeature(tileID, direction, ttSpecialDestination);
}

void TGameMap::SetSpecialDestinationAt(TTileID tileID, TMapDirection direction, bool value) {
    TLock lock(lock_);
    if (direction == mdNone)
        SetSpecialDestination(tileID, value);
    else
        SetSideFeature(tileID, direction, ttSpecialDestination, value);
}

bool TGameMap::HasFerryLine(TTileID tileID) const {
    TLock lock(lock_);
    return HasAnySideFeature(tileID, ttFerryLine);
}

bool TGameMap::HasFerryLineAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    // Goes through GetSideTerrain, so mdNone asks whether the line touches the tile anywhere.
    // HasFerryPortAt reads the single slot instead.
    return GetSideTerrain(tileID, direction).Contains(ttFerryLine);
}

bool TGameMap::HasFerryPort(TTileID tileID) const {
    TLock lock(lock_);
    return HasAnySideFeature(tileID, ttFerryPort);
}

bool TGameMap::HasFerryPortAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    return HasSideFeature(tileID, direction, ttFerryPort);
}

// ---------------------------------------------------------------------------------------------------
// Neighbours

void TGameMap::SetNeighbourFunction(TNeighbourFunction function) {
    TLock lock(lock_);
    neighbourFunction_ = std::move(function);
    // Answers that depend on neighbours change along with the function, so anything kept by
    // revision has to be treated as out of date.
    NextTileRevision();
}

TTileNeighbours TGameMap::GetNeighbours(TTileID tileID) const {
    TLock lock(lock_);
    TTileNeighbours neighbours{};
    if (!neighbourFunction_) return neighbours;
    neighbours = neighbourFunction_(tileID);
    // The function knows only the grid and may name tiles that this map lacks. Those become 0, so
    // that each id returned here is either 0 or an existing tile.
    for (TTileID& neighbour : neighbours)
        if (neighbour != 0 && FindTileLocked(neighbour) == nullptr) neighbour = 0;
    return neighbours;
}

TTileID TGameMap::GetNeighbour(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    if (!neighbourFunction_ || !IsDirection(direction)) return 0;
    // The raw answer of the function: unlike GetNeighbours it may be the id of a tile that is not
    // on the map, so callers must cope with an unknown id.
    return neighbourFunction_(tileID)[Index(direction)];
}

TMapDirection TGameMap::GetDirectionTo(TTileID tileID, TTileID neighbourID) const {
    TLock lock(lock_);
    // Tile 0 is "no tile": it lies on no side, even where the function reports no neighbour.
    if (!neighbourFunction_ || neighbourID == 0) return mdNone;
    const TTileNeighbours neighbours = neighbourFunction_(tileID);
    // The first matching side wins if the function reports the same neighbour on several sides.
    for (TMapDirection side : {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight})
        if (neighbours[Index(side)] == neighbourID) return side;
    return mdNone;
}

// ---------------------------------------------------------------------------------------------------
// Labels

namespace {

// Compared as unsigned, so a negative index is never valid.
bool ValidIndex(int32_t index, std::size_t count) {
    // For example -1 turns into 4294967295, which is beyond the size of any label list in
    // practice.
    return static_cast<uint32_t>(index) < count;
}

} // namespace

void TGameMap::AddLabel(std::string_view name, TPointF anchor, TAlignment hAlign) {
    TLock lock(lock_);
    labels_.push_back(TMapLabel::Create(name, anchor, hAlign));
}

int32_t TGameMap::GetLabelCount() const {
    TLock lock(lock_);
    return static_cast<int32_t>(labels_.size());
}

// Shrinking drops labels from the end; growing appends empty, left-justified labels at the origin.
// The labels kept in either case hold on to their index and content.
void TGameMap::SetLabelCount(uint32_t count) {
    TLock lock(lock_);
    if (labels_.size() > count) labels_.erase(labels_.begin() + count, labels_.end());
    while (labels_.size() < count)
        labels_.push_back(TMapLabel::Create("", TPointF{0.0f, 0.0f}, taLeftJustify));
}

std::string TGameMap::GetLabelName(int32_t index) const {
    TLock lock(lock_);
    return ValidIndex(index, labels_.size()) ? labels_[static_cast<std::size_t>(index)].Name : std::string();
}

void TGameMap::SetLabelName(int32_t index, std::string_view name) {
    TLock lock(lock_);
    // An index without a label is ignored: the setters never extend the list, so SetLabelCount or
    // AddLabel has to come first.
    if (ValidIndex(index, labels_.size())) labels_[static_cast<std::size_t>(index)].Name = std::string(name);
}

TPointF TGameMap::GetLabelAnchor(int32_t index) const {
    TLock lock(lock_);
    return ValidIndex(index, labels_.size()) ? labels_[static_cast<std::size_t>(index)].Anchor : TPointF();
}

void TGameMap::SetLabelAnchor(int32_t index, TPointF anchor) {
    TLock lock(lock_);
    if (ValidIndex(index, labels_.size())) labels_[static_cast<std::size_t>(index)].Anchor = anchor;
}

TAlignment TGameMap::GetLabelAlignment(int32_t index) const {
    TLock lock(lock_);
    return ValidIndex(index, labels_.size()) ? labels_[static_cast<std::size_t>(index)].HAlign
                                             : taLeftJustify;
}

void TGameMap::SetLabelAlignment(int32_t index, TAlignment alignment) {
    TLock lock(lock_);
    if (ValidIndex(index, labels_.size())) labels_[static_cast<std::size_t>(index)].HAlign = alignment;
}

int16_t TGameMap::GetLabelOrientation(int32_t index) const {
    TLock lock(lock_);
    return ValidIndex(index, labels_.size()) ? labels_[static_cast<std::size_t>(index)].Orientation
                                             : int16_t{0};
}

void TGameMap::SetLabelOrientation(int32_t index, int16_t orientation) {
    TLock lock(lock_);
    if (ValidIndex(index, labels_.size())) labels_[static_cast<std::size_t>(index)].Orientation = orientation;
}

std::string TGameMap::GetLabel(int32_t index) const {
    TLock lock(lock_);
    return ValidIndex(index, labels_.size()) ? labels_[static_cast<std::size_t>(index)].ToJson()
                                             : std::string();
}

void TGameMap::SetLabel(int32_t index, std::string_view json) {
    TLock lock(lock_);
    if (ValidIndex(index, labels_.size())) labels_[static_cast<std::size_t>(index)].FromJson(json);
}

// ---------------------------------------------------------------------------------------------------
// Tile numbers, place names, searches

TTileNumbers TGameMap::GetTileNumbers(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile ? tile->Numbers : TTileNumbers();
}

void TGameMap::SetTileNumbers(TTileID tileID, TTileNumbers numbers) {
    TLock lock(lock_);
    ChangeTile(tileID, [&](TMapTileProperties& tile) {
        tile.Numbers = numbers;
        // Giving a tile a town number also marks all six sides as ttTown, which GetTownTerminals
        // requires. Numbers without a town leave the terrain as it stands.
        if (HasTown(numbers))
            for (TMapDirection side : kSides)
                tile.Terrain[Index(side)].Include(ttTown);
    });
}

std::string TGameMap::GetTileName(TTileID tileID) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(tileID);
    return tile ? tile->Name : std::string();
}

void TGameMap::SetTileName(TTileID tileID, std::string_view name) {
    TLock lock(lock_);
    ChangeTile(tileID, [&](TMapTileProperties& tile) { tile.Name = std::string(name); });
}

TTileID TGameMap::FindTile(std::string_view text) const {
    TLock lock(lock_);
    // Without this test an empty text would match the first tile without a name.
    if (text.empty()) return 0;
    // Names are tried on all tiles before any number, so a tile named "23" wins over a tile that
    // carries the number 23, wherever the two stand in the table.
    for (const auto& [id, tile] : tiles_)
        if (SameText(tile.Name, text)) return id;
    for (const auto& [id, tile] : tiles_)
        for (TTileNumber number : tile.Numbers)
            if (NumberDigits(number) == text) return id;
    return 0;
}

TTileID TGameMap::FindTileByNumber(TTileNumber number) const {
    TLock lock(lock_);
    for (const auto& [id, tile] : tiles_)
        if (tile.Numbers.Contains(number)) return id;
    return 0;
}

// The shared body of the tile searches; the caller holds the lock. The ids are copied into the
// iterator in table order, so later edits do not affect the result.
template <class Predicate>
TIterator<TTileID> TGameMap::SelectTiles(Predicate predicate) const {
    std::vector<TTileID> ids;
    for (const auto& [id, tile] : tiles_)
        if (predicate(tile)) ids.push_back(id);
    return TIterator<TTileID>(std::move(ids));
}

TIterator<TTileID> TGameMap::GetTilesWithTerrain(TTerrainType terrain) const {
    TLock lock(lock_);
    return SelectTiles([&](const TMapTileProperties& tile) {
        return std::any_of(kSides.begin(), kSides.end(),
                           [&](TMapDirection side) { return tile.Terrain[Index(side)].Contains(terrain); });
    });
}

// One terrain in common with the mask on any side is enough; the tile need not have all of them.
// An empty mask therefore selects nothing.
TIterator<TTileID> TGameMap::GetTilesWithTerrain(TTerrainTypes mask) const {
    TLock lock(lock_);
    return SelectTiles([&](const TMapTileProperties& tile) {
        return std::any_of(kSides.begin(), kSides.end(),
                           [&](TMapDirection side) { return !(tile.Terrain[Index(side)] & mask).IsEmpty(); });
    });
}

TIterator<TTileID> TGameMap::GetTilesWithNumber(TTileNumber number) const {
    TLock lock(lock_);
    return SelectTiles([&](const TMapTileProperties& tile) { return tile.Numbers.Contains(number); });
}

TIterator<TTileID> TGameMap::GetTilesOfNumber(TTileNumber number) const {
    return GetTilesWithNumber(number);
}

// A number that is not a town gives an empty result instead of the tiles that carry it. No lock is
// needed before GetTilesOfNumber, as the test reads no map state.
TIterator<TTileID> TGameMap::GetTownTiles(TTileNumber number) const {
    if (!IsTown(number)) return TIterator<TTileID>(std::vector<TTileID>());
    return GetTilesOfNumber(number);
}

TIterator<TTileID> TGameMap::GetSpecialDestinationTiles(TTileNumber number) const {
    // The namespace must be spelled out: inside the class the plain name finds the member function
    // that takes a tile id.
    if (!tolvane::IsSpecialDestination(number)) return TIterator<TTileID>(std::vector<TTileID>());
    return GetTilesOfNumber(number);
}

TIterator<TTileID> TGameMap::GetAllTownTiles() const {
    TLock lock(lock_);
    return SelectTiles([](const TMapTileProperties& tile) { return HasTown(tile.Numbers); });
}

TIterator<TTileID> TGameMap::GetAllSpecialDestinationTiles() const {
    TLock lock(lock_);
    return SelectTiles([](const TMapTileProperties& tile) {
        return std::any_of(tile.Numbers.begin(), tile.Numbers.end(),
                           [](TTileNumber number) { return tolvane::IsSpecialDestination(number); });
    });
}

TIterator<TTileID> TGameMap::GetTerminalTiles(const TTerminal& terminal) const {
    TLock lock(lock_);
    return SelectTiles(
        [&](const TMapTileProperties& tile) { return tile.Numbers.Contains(terminal.Number); });
}

// Yields one entry per marked side, so a track marked on both tiles that share an edge appears
// twice, once from each tile.
TIterator<TTileSegment> TGameMap::GetPrebuiltTrackSegments() const {
    TLock lock(lock_);
    std::vector<TTileSegment> segments;
    for (const auto& [id, tile] : tiles_)
        for (TMapDirection side : {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight})
            if (tile.Terrain[Index(side)].Contains(ttPrebuiltTrack)) segments.emplace_back(id, side);
    return TIterator<TTileSegment>(std::move(segments));
}

// ---------------------------------------------------------------------------------------------------
// Special destinations and terminals

std::string TGameMap::GetSpecialDestinationName(TTileNumber number) const {
    TLock lock(lock_);
    const auto it = specialDestinationNames_.find(number);
    return it == specialDestinationNames_.end() ? std::string() : it->second;
}

void TGameMap::SetSpecialDestinationName(TTileNumber number, std::string_view name) {
    TLock lock(lock_);
    // Names for other numbers are dropped silently, which keeps the map of names limited to
    // special destinations.
    if (tolvane::IsSpecialDestination(number)) specialDestinationNames_[number] = std::string(name);
}

// Lists the numbers that have been given a name, even an empty one, whether or not a tile carries
// them. GetAllSpecialDestinationTiles goes by the tiles instead.
TTileNumbers TGameMap::GetSpecialDestinationNumbers() const {
    TLock lock(lock_);
    TTileNumbers numbers;
    for (const auto& entry : specialDestinationNames_)
        numbers.Include(entry.first);
    return numbers;
}

// A tile with several numbers yields one terminal for each of them, and a number on several tiles
// one for each tile. Sorting makes the order independent of the tile table.
TIterator<TTerminal> TGameMap::GetTerminals() const {
    TLock lock(lock_);
    std::vector<TTerminal> terminals;
    for (const auto& [id, tile] : tiles_)
        for (TTileNumber number : tile.Numbers)
            terminals.emplace_back(number, id);
    std::sort(terminals.begin(), terminals.end(), TTerminalComparer());
    return TIterator<TTerminal>(std::move(terminals));
}

TIterator<TTerminal> TGameMap::GetTownTerminals() const {
    TLock lock(lock_);
    // The list is rebuilt only after the revision has moved. Code that alters a tile's terrain or
    // numbers without NextTileRevision would make this return an old list.
    if (townTerminalsRevision_ == tileRevision_) return TIterator<TTerminal>(townTerminals_);
    std::vector<TTerminal> terminals;
    for (const auto& [id, tile] : tiles_) {
        // A town number alone is not enough: all six sides must have ttTown. SetTileNumbers sees
        // to that, but a later terrain edit on one side takes the tile out of this list.
        if (!CommonTerrainLocked(tile).Contains(ttTown)) continue;
        for (TTileNumber number : tile.Numbers)
            if (IsTown(number)) terminals.emplace_back(number, id);
    }
    std::sort(terminals.begin(), terminals.end(), TTerminalComparer());
    // A copy stays here for the next call, since the local list is moved into the iterator below.
    townTerminals_ = terminals;
    townTerminalsRevision_ = tileRevision_;
    return TIterator<TTerminal>(std::move(terminals));
}

// Follows the order of the tile table, unlike GetTerminals and GetTownTerminals, which sort.
TIterator<TTerminal> TGameMap::GetSpecialDestinationTerminals() const {
    TLock lock(lock_);
    std::vector<TTerminal> terminals;
    for (const auto& [id, tile] : tiles_)
        for (TTileNumber number : tile.Numbers)
            if (tolvane::IsSpecialDestination(number)) terminals.emplace_back(number, id);
    return TIterator<TTerminal>(std::move(terminals));
}

bool TGameMap::HasTerminal(const TTerminal& terminal) const {
    TLock lock(lock_);
    const TMapTileProperties* tile = FindTileLocked(terminal.TileID);
    // Both halves must agree: the tile has to exist and carry the number. GetTerminalTiles, by
    // contrast, looks only at the number.
    return tile && tile->Numbers.Contains(terminal.Number);
}

// ---------------------------------------------------------------------------------------------------
// Map rules

double TGameMap::GetBuildingCost(TTerrainType terrain) const {
    TLock lock(lock_);
    // Costs are kept in rules_ as ordinary named rules, next to those set through SetRule, so
    // GetRuleNames covers them as well.
    return rules_.GetFloat(BuildingCostRule(terrain));
}

void TGameMap::SetBuildingCost(TTerrainType terrain, double cost) {
    TLock lock(lock_);
    rules_.SetFloat(BuildingCostRule(terrain), cost);
}

double TGameMap::GetAllowSavingBuildingAllowance() const {
    TLock lock(lock_);
    return rules_.GetFloat(kAllowSavingBuildingAllowance);
}

void TGameMap::SetAllowSavingBuildingAllowance(double value) {
    TLock lock(lock_);
    rules_.SetFloat(kAllowSavingBuildingAllowance, value);
}

std::string TGameMap::GetRule(std::string_view name) const {
    TLock lock(lock_);
    return rules_.GetString(name);
}

void TGameMap::SetRule(std::string_view name, std::string_view value) {
    TLock lock(lock_);
    rules_.SetString(name, value);
}

bool TGameMap::HasRule(std::string_view name) const {
    TLock lock(lock_);
    return rules_.Exists(name);
}

TStringIterator TGameMap::GetRuleNames() const {
    TLock lock(lock_);
    return rules_.GetNames();
}

// ---------------------------------------------------------------------------------------------------
// Track geometry

TTrackLevel TGameMap::GetTrackLevel(TTileID tileID, TTrackDirection direction) const {
    TLock lock(lock_);
    const TMapDirection side = ToMapDirection(direction);
    // Read at every step of a building search: the records straight from the table.
    const auto hill = [this](TTileID id, TMapDirection at) {
        // For mdNone a hill anywhere on the tile counts, in line with GetSideTerrain.
        if (at == mdNone) return GetAnyTerrain(id).Contains(ttHill);
        const TMapTileProperties* tile = FindTileLocked(id);
        return tile != nullptr && IsDirection(at) && tile->Terrain[Index(at)].Contains(ttHill);
    };
    const bool hereHill = hill(tileID, side);
    const TTileID across = GetNeighbour(tileID, side);
    // Off the map the far side counts as no hill.
    const bool thereHill = hill(across, Opposite(side));
    // Hill on both sides of the edge keeps the track raised, and no hill on this side keeps it on
    // the ground. With a hill on this side only, the track is a ramp whose outer end is on the
    // ground: inbound it climbs, outbound it descends.
    if (hereHill && thereHill) return tlRaised;
    if (!hereHill || thereHill) return tlGround;
    if (IsInbound(direction)) return tlGroundToRaised;
    if (IsOutbound(direction)) return tlRaisedToGround;
    return tlNone;
}

bool TGameMap::AreSegmentsConnected(const TTrackSegment& earlier, const TTrackSegment& later) const {
    TLock lock(lock_);
    // Together these two tests demand one inbound and one outbound segment. The second also
    // refuses a segment that is neither, which the first would let through next to an inbound one.
    if (earlier.IsInbound() == later.IsInbound()) return false;
    if (earlier.IsOutbound() == later.IsOutbound()) return false;
    if (!earlier.IsValid() || !later.IsValid()) return false;
    // Within a tile, inbound then outbound is a passage through it, so the heights have to meet in
    // the middle. Outbound then inbound is a turn back at the edge, which needs the same side and
    // equal heights there.
    if (earlier.TileID == later.TileID) {
        if (earlier.IsInbound()) return earlier.InnerHeight() == later.InnerHeight();
        return later.Direction == Reverse(earlier.Direction) && earlier.OuterHeight() == later.OuterHeight();
    }
    // Between tiles the first segment must leave and the second enter across the very same edge:
    // the second tile has to be the neighbour on that side, its direction the matching one, and
    // the heights at the edge equal.
    return earlier.IsOutbound() && earlier.OuterHeight() == later.OuterHeight() &&
           GetDirectionTo(earlier.TileID, later.TileID) == earlier.GetMapDirection() &&
           later.Direction == AcrossEdge(earlier.Direction);
}

// ---------------------------------------------------------------------------------------------------
// Ferry lines

const TGameMap::TSegmentList* TGameMap::FindFerry(const TFerryKey& key) const {
    const auto it = ferries_.find(key);
    return it == ferries_.end() ? nullptr : &it->second;
}

TIterator<TFerryKey> TGameMap::GetFerries() const {
    TLock lock(lock_);
    std::vector<TFerryKey> keys;
    keys.reserve(ferries_.size());
    for (const auto& entry : ferries_)
        keys.push_back(entry.first);
    return TIterator<TFerryKey>(std::move(keys));
}

TTileIDPair TGameMap::GetFerryEndTiles(const TFerryKey& key) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    // A line with one segment has no second end yet, so the empty pair is returned just as for an
    // unknown line.
    if (!list || list->size() < 2) return {};
    return {list->front().TileID, list->back().TileID};
}

bool TGameMap::IsFerryStart(TTileID tileID) const {
    TLock lock(lock_);
    return std::any_of(ferries_.begin(), ferries_.end(), [&](const auto& entry) {
        return !entry.second.empty() && entry.second.front().TileID == tileID;
    });
}

// The first segment must be the outbound one on this side. A line still waiting for its port
// begins with an inbound segment and so does not match.
bool TGameMap::IsFerryStartAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    const TTrackDirection outbound = ToOutboundTrackDirection(direction);
    return std::any_of(ferries_.begin(), ferries_.end(), [&](const auto& entry) {
        return !entry.second.empty() && entry.second.front().TileID == tileID &&
               entry.second.front().Direction == outbound;
    });
}

bool TGameMap::IsFerryEndAt(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    const TTrackDirection inbound = ToInboundTrackDirection(direction);
    return std::any_of(ferries_.begin(), ferries_.end(), [&](const auto& entry) {
        return !entry.second.empty() && entry.second.back().TileID == tileID &&
               entry.second.back().Direction == inbound;
    });
}

bool TGameMap::IsFerryEnd(TTileID tileID) const {
    TLock lock(lock_);
    return std::any_of(ferries_.begin(), ferries_.end(), [&](const auto& entry) {
        return !entry.second.empty() && entry.second.back().TileID == tileID;
    });
}

// A tile crossed by the line has two segments, one in and one out, but is listed once, at the
// place where it first appears.
TIterator<TTileID> TGameMap::GetFerryTiles(const TFerryKey& key) const {
    TLock lock(lock_);
    std::vector<TTileID> tiles;
    if (const TSegmentList* list = FindFerry(key))
        for (const TTrackSegment& segment : *list)
            if (std::find(tiles.begin(), tiles.end(), segment.TileID) == tiles.end())
                tiles.push_back(segment.TileID);
    return TIterator<TTileID>(std::move(tiles));
}

TTileID TGameMap::GetFerryTile(const TFerryKey& key, uint32_t index) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    if (!list) return 0;
    // The first tile has one segment and each tile after it is entered at an odd position: index
    // 0, 1, 2, 3 gives position 0, 1, 3, 5. This holds for a line in travel order. The 64-bit
    // arithmetic keeps a very large index from wrapping round to a valid position.
    const uint64_t position = index == 0 ? 0 : 2 * static_cast<uint64_t>(index) - 1;
    return position < list->size() ? (*list)[static_cast<std::size_t>(position)].TileID : 0;
}

bool TGameMap::FerryHasTile(const TFerryKey& key, TTileID tileID) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return list && std::any_of(list->begin(), list->end(),
                               [&](const TTrackSegment& segment) { return segment.TileID == tileID; });
}

bool TGameMap::HasFerrySegment(const TFerryKey& key, TTileID tileID, TTrackDirection direction) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    // Ferry segments are stored with tlGround, so the segment searched for must have the same
    // level to compare equal.
    return list && ContainsSegment(*list, TTrackSegment(tileID, direction, tlGround));
}

void TGameMap::AddFerrySegment(const TFerryKey& key, TTileID tileID, TTrackDirection direction, bool add) {
    TLock lock(lock_);
    // Only the side is passed on; whether the segment ends up inbound or outbound is decided by
    // its place in the line.
    AddFerryTile(key, tileID, ToMapDirection(direction), add);
}

bool TGameMap::HasFerryDirection(const TFerryKey& key, TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return list && std::any_of(list->begin(), list->end(), [&](const TTrackSegment& segment) {
               // Compares the side alone, so it finds the segment in either sense of travel,
               // unlike HasFerrySegment.
               return segment.TileID == tileID && segment.GetMapDirection() == direction;
           });
}

void TGameMap::AddFerryTile(const TFerryKey& key, TTileID tileID, TMapDirection direction, bool add) {
    TLock lock(lock_);
    // An unknown key gets an empty line here, even when the call then adds nothing or removes a
    // side. Code that reads ferries_ must therefore allow for empty lists.
    TSegmentList& list = ferries_[key];
    const TTrackSegment inbound(tileID, ToInboundTrackDirection(direction), tlGround);
    const TTrackSegment outbound(tileID, ToOutboundTrackDirection(direction), tlGround);
    if (!add) {
        // A side may be stored in either sense, depending on where the walk left it, so both forms
        // are tried.
        RemoveSegment(list, inbound);
        RemoveSegment(list, outbound);
        return;
    }
    // PutInTravelOrder relies on tile 0 never being stored: when the walk leaves the map it looks
    // for tile 0, and the failed search ends it.
    if (tileID == 0 || direction == mdNone) return;
    // Each side appears at most once in a line, in whichever sense, so adding it again changes
    // nothing.
    if (ContainsSegment(list, inbound) || ContainsSegment(list, outbound)) return;

    // A port side starts the line; any other side waits at the end until the walk from the port finds it.
    if (GetSideTerrain(tileID, direction).Contains(ttFerryPort))
        list.insert(list.begin(), outbound);
    else
        list.push_back(inbound);
    TTerrainTypes sideTerrain = GetSideTerrain(tileID, direction);
    sideTerrain.Include(ttFerryLine);
    SetSideTerrain(tileID, direction, sideTerrain);

    // An outbound segment in front means that a port side is known and the walk has a start. Until
    // then the sides stay in the order in which they were added.
    if (list.front().IsOutbound()) PutInTravelOrder(list);
}

// Rebuilds the line by walking from its first segment: out of a tile, into the next, out again,
// and so on. The list must not be empty. For a port side on A, two sides of B and one of C, given
// in any order after the port, the result is A out, B in, B out, C in.
void TGameMap::PutInTravelOrder(TSegmentList& list) const {
    TSegmentList pool;
    pool.reserve(list.size());
    // With all segments turned inbound, the searches below need not know which sense a side had in
    // the former order.
    for (const TTrackSegment& segment : list)
        pool.push_back(segment.AsInbound());
    list.clear();

    // A copy, since the element itself is erased from the pool just below.
    TTrackSegment current = pool.front();
    list.push_back(current.AsOutbound());
    pool.erase(pool.begin());

    while (!pool.empty()) {
        // Across the edge into the next tile.
        current = TTrackSegment(GetNeighbour(current.TileID, current.GetMapDirection()),
                                AcrossEdge(current.Direction), tlGround);
        // No segment lies on the far side of the edge, so the line has a gap that a later call to
        // AddFerryTile may close.
        if (!RemoveSegment(pool, current.AsInbound())) break;
        list.push_back(current.AsInbound());
        // A side without water ends the walk even if the pool still holds another side of the same
        // tile.
        if (!GetSideTerrain(current.TileID, current.GetMapDirection()).Contains(ttWater))
            break; // reached land

        // And out of that tile again.
        const TTileID tile = list.back().TileID;
        const auto next = std::find_if(pool.begin(), pool.end(),
                                       [&](const TTrackSegment& segment) { return segment.TileID == tile; });
        // The line enters this tile but no way out has been added yet.
        if (next == pool.end()) break;
        // Copied before the erase, which invalidates the iterator.
        current = *next;
        pool.erase(next);
        list.push_back(current.AsOutbound());
    }
    // Sides the walk did not reach are kept at the end, as inbound, and get another chance when
    // the next side is added.
    list.insert(list.end(), pool.begin(), pool.end());
}

int32_t TGameMap::IndexOfFerrySegment(const TFerryKey& key, const TTrackSegment& segment) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    if (!list) return -1;
    const auto it = std::find(list->begin(), list->end(), segment);
    // An unknown line and a segment that is not in it both give -1. The sense and the level count
    // in the comparison, so the reversed segment is not found.
    return it == list->end() ? -1 : static_cast<int32_t>(it - list->begin());
}

TIterator<TTrackSegment> TGameMap::GetFerrySegments(const TFerryKey& key) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return TIterator<TTrackSegment>(list ? *list : TSegmentList());
}

TTrackSegment TGameMap::GetFerrySegment(const TFerryKey& key, uint32_t index) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return list && index < list->size() ? (*list)[index] : TTrackSegment();
}

TTrackSegment TGameMap::GetFerryFirstSegment(const TFerryKey& key) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return list && !list->empty() ? list->front() : TTrackSegment();
}

TTrackSegment TGameMap::GetFerryLastSegment(const TFerryKey& key) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    return list && !list->empty() ? list->back() : TTrackSegment();
}

TIterator<TTileID> TGameMap::GetFerryDestinations(TTileID tileID, TMapDirection direction) const {
    TLock lock(lock_);
    const TTrackDirection outbound = ToOutboundTrackDirection(direction);
    std::vector<TTileID> destinations;
    // Several lines may join the same two tiles, for instance a line and its branches; their
    // common destination is listed once.
    const auto addOnce = [&](TTileID destination) {
        if (std::find(destinations.begin(), destinations.end(), destination) == destinations.end())
            destinations.push_back(destination);
    };
    for (const auto& [key, list] : ferries_) {
        const TTileIDPair ends = GetFerryEndTiles(key);
        const bool leavesHere = HasFerrySegment(key, tileID, outbound);
        if (ends.Key == tileID && leavesHere) addOnce(ends.Value);
        if (ends.Value == tileID && leavesHere) addOnce(ends.Key);
    }
    return TIterator<TTileID>(std::move(destinations));
}

bool TGameMap::IsFerryValid(const TFerryKey& key) const {
    TLock lock(lock_);
    const TSegmentList* list = FindFerry(key);
    // An empty line (all its sides removed) has no ends to test: it is no ferry.
    if (!list || list->empty() || list->size() % 2 != 0) return false;
    const TTrackSegment& first = list->front();
    const TTrackSegment& last = list->back();
    // Both ends have to be on land. Water on the first or last side means the line stops at sea.
    if (GetSideTerrain(first.TileID, first.GetMapDirection()).Contains(ttWater)) return false;
    if (GetSideTerrain(last.TileID, last.GetMapDirection()).Contains(ttWater)) return false;
    // Every step must lead on from the one before. Sides left over by PutInTravelOrder at the end
    // of the list break the chain and make the line invalid.
    for (std::size_t i = 1; i < list->size(); ++i)
        if (!AreSegmentsConnected((*list)[i - 1], (*list)[i])) return false;
    return true;
}

// Asks for the port mark on all six sides, the state before a first ferry claims the tile.
// StripFerryPort ends that state, so formerPortTiles_ remembers such tiles for lines completed
// later.
bool TGameMap::IsFerryPortTile(TTileID tileID) const {
    return GetTerrain(tileID).Contains(ttFerryPort) || formerPortTiles_.count(tileID) != 0;
}

void TGameMap::StripFerryPort(TTileID tileID) {
    // Has to be read before the loop, which takes the mark off the sides.
    const bool portEverywhere = GetTerrain(tileID).Contains(ttFerryPort);
    // First comes mdNone, standing for the whole tile: if any side has a ferry line, this pass is
    // skipped and each side is judged for itself. In the end only sides with a ferry line can keep
    // the port mark.
    for (TMapDirection direction : kAllDirections) {
        TTerrainTypes terrain = GetSideTerrain(tileID, direction);
        if (terrain.Contains(ttFerryLine)) continue;
        terrain.Exclude(ttFerryPort);
        SetSideTerrain(tileID, direction, terrain);
    }
    // Remembers the tile only if the mark was really lost on some side. If all six sides have
    // ferry lines, the terrain still says port and no memory is needed.
    if (portEverywhere && !GetTerrain(tileID).Contains(ttFerryPort)) formerPortTiles_.insert(tileID);
}

void TGameMap::CompleteFerry(const TFerryKey& key, bool complete) {
    TLock lock(lock_);
    if (!complete) return;
    const TSegmentList* found = FindFerry(key);
    // An empty line has no ends to mark.
    if (!found || found->empty()) return;
    // A copy, so that the references to its first and last segments do not depend on ferries_, to
    // which a return line may be added below.
    const TSegmentList list = *found;

    // Water is removed from every side the line uses, the ends included, so PutInTravelOrder would
    // no longer see water there and would stop at the first tile it enters. The line should be
    // fully built before this runs.
    for (const TTrackSegment& segment : list) {
        TTerrainTypes terrain = GetSideTerrain(segment.TileID, segment.GetMapDirection());
        terrain.Include(ttFerryLine);
        terrain.Exclude(ttWater);
        SetSideTerrain(segment.TileID, segment.GetMapDirection(), terrain);
    }

    const auto markPortSide = [this](const TTrackSegment& segment) {
        TTerrainTypes terrain = GetSideTerrain(segment.TileID, segment.GetMapDirection());
        terrain.Include(ttFerryPort);
        terrain.Exclude(ttLand);
        SetSideTerrain(segment.TileID, segment.GetMapDirection(), terrain);
    };

    const TTrackSegment& first = list.front();
    // The mark goes on before the stripping, which then spares this side because the loop above
    // has given it ttFerryLine.
    markPortSide(first);
    StripFerryPort(first.TileID);

    // The far end is asked before its own port mark is stripped below.
    const TTrackSegment& last = list.back();
    if (IsFerryPortTile(last.TileID)) {
        TSegmentList returnLine;
        returnLine.reserve(list.size());
        // Reversing both the order and each segment gives the same route from the other end: A
        // out, B in, B out, C in becomes C out, B in, B out, A in.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            returnLine.push_back(it->Reverse());
        // Takes the lowest free branch from 1 upwards under the same main key, so no existing line
        // is overwritten: with branches 1 and 2 in use, the return line becomes branch 3.
        uint32_t branch = 1;
        while (ferries_.count(TFerryKey{key.Key, branch}) != 0)
            ++branch;
        ferries_[TFerryKey{key.Key, branch}] = std::move(returnLine);
    }

    // Done last, because stripping changes the all-sides port mark that IsFerryPortTile reads. If
    // the tile had that mark, it is now remembered as a former port, so a later line ending here
    // also gets its return line.
    markPortSide(last);
    StripFerryPort(last.TileID);
}

} // namespace tolvane
