#pragma once
// One game board: tiles with the terrain of every side, numbers and names, labels, ferry lines, map rules.

#include "base/Ids.h"
#include "base/Iterator.h"
#include "model/MapLabel.h"
#include "model/Options.h"
#include "model/TLTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The tiles around a tile, indexed by TMapDirection (the mdNone entry is the tile's own slot); 0 where
// there is none.
using TTileNeighbours = std::array<TTileID, 7>;

// Gives the tiles around a tile. The map calls it while it holds its own lock, so the owner must serve it
// without taking any lock that is held while the map's lock is taken (the model root reads it from its
// tile table under a leaf lock of its own).
using TNeighbourFunction = std::function<TTileNeighbours(TTileID)>;

// A ferry line: ferry id (Key) and branch (Value).
using TFerryKey = TUInt32Pair;

// Every public operation holds the map's re-entrant lock for its whole run and hands out copies, so
// nothing it returns refers into the map. Unknown tiles and ferries are no error: getters give empty
// answers and setters change nothing.
class TGameMap {
public:
    // The record the map keeps per tile.
    struct TMapTileProperties {
        TTileID TileID = 0;
        // The six sides (mdLeft .. mdBottomRight) and, at mdNone, the tile's own entry.
        std::array<TTerrainTypes, 7> Terrain{};
        TTileNumbers Numbers;
        std::string Name;
        uint32_t Tag = 0;
    };
    using TMapLabel = tolvane::TMapLabel;

    TGameMap();
    explicit TGameMap(TMapID mapID);
    virtual ~TGameMap();
    TGameMap(const TGameMap&) = delete;
    TGameMap& operator=(const TGameMap&) = delete;

    // ---- Identity, extent, life cycle
    virtual void IncUsageCount();
    virtual void DecUsageCount();
    int32_t GetUsageCount() const;
    virtual TMapID GetMapID() const;
    virtual void SetMapID(TMapID mapID);
    std::string GetName() const;
    void SetName(std::string_view name);
    std::string GetFlag() const;
    void SetFlag(std::string_view flag);
    int32_t GetOrientation() const;
    // Kept modulo 360 with the sign of the value: 370 -> 10, -370 -> -10.
    void SetOrientation(int32_t orientation);
    bool IsLoaded() const;
    void SetLoaded(bool loaded);
    TPointF GetMinPoint() const; // (Left, Bottom) of the extent; NaN until set
    void SetMinPoint(TPointF point);
    TPointF GetMaxPoint() const; // (Right, Top) of the extent; NaN until set
    void SetMaxPoint(TPointF point);
    // The map has no JSON form of its own: always the empty text.
    virtual std::string ToJson() const;

    // ---- Tile table
    int32_t GetTileCount() const;
    TIterator<TTileID> GetTileIDs() const; // ascending
    virtual bool HasTile(TTileID tileID) const;
    // True adds an empty tile unless it exists (an existing one is kept as it is); False removes it.
    virtual void SetHasTile(TTileID tileID, bool value);

    // ---- Terrain of tiles and sides
    // Everything found on the tile: its own entry and the six sides.
    virtual TTerrainTypes GetAnyTerrain(TTileID tileID) const;
    // Adds to all six sides what is nowhere on the tile, removes from them what is not in the set.
    virtual void SetAnyTerrain(TTileID tileID, TTerrainTypes terrain);
    // What all six sides have in common.
    virtual TTerrainTypes GetTerrain(TTileID tileID) const;
    // Makes GetTerrain equal the set; types that stand on some sides only and are not in the set stay.
    virtual void SetTerrain(TTileID tileID, TTerrainTypes terrain);
    // mdNone reads GetAnyTerrain and writes SetAnyTerrain.
    virtual TTerrainTypes GetSideTerrain(TTileID tileID, TMapDirection direction) const;
    virtual void SetSideTerrain(TTileID tileID, TMapDirection direction, TTerrainTypes terrain);

    // Features of one side; mdNone is the tile's own entry.
    bool HasCountryBorder(TTileID tileID, TMapDirection direction) const;
    void SetCountryBorder(TTileID tileID, TMapDirection direction, bool value);
    bool HasRiver(TTileID tileID, TMapDirection direction) const;
    void SetRiver(TTileID tileID, TMapDirection direction, bool value);
    bool HasStream(TTileID tileID, TMapDirection direction) const;
    void SetStream(TTileID tileID, TMapDirection direction, bool value);
    bool HasBoundary(TTileID tileID, TMapDirection direction) const;
    void SetBoundary(TTileID tileID, TMapDirection direction, bool value);
    virtual bool IsPrebuiltTrackAt(TTileID tileID, TMapDirection direction) const;
    virtual void SetPrebuiltTrackAt(TTileID tileID, TMapDirection direction, bool value);
    // Features of the whole tile: read on any side, written on all six.
    bool IsSmallTown(TTileID tileID) const;
    void SetSmallTown(TTileID tileID, bool value);
    void SetMargin(TTileID tileID, bool value);
    // ttMargin on any of the tile's seven terrain sets (its own entry too).
    bool IsMargin(TTileID tileID) const;
    // A per-tile value for the client; the map itself never reads it. 0 (and no change) for unknown tiles.
    uint32_t GetTileTag(TTileID tileID) const;
    void SetTileTag(TTileID tileID, uint32_t value);
    // A known tile none of whose sides is extraterritorial.
    virtual bool IsTerritorial(TTileID tileID) const;
    virtual void SetTerritorial(TTileID tileID, bool value);
    virtual bool IsSpecialDestination(TTileID tileID) const;
    virtual void SetSpecialDestination(TTileID tileID, bool value);
    // One side; mdNone means the whole tile (IsSpecialDestination / SetSpecialDestination).
    virtual bool IsSpecialDestinationAt(TTileID tileID, TMapDirection direction) const;
    virtual void SetSpecialDestinationAt(TTileID tileID, TMapDirection direction, bool value);
    virtual bool HasFerryLine(TTileID tileID) const;
    // Read through GetSideTerrain, so mdNone means anywhere on the tile.
    virtual bool HasFerryLineAt(TTileID tileID, TMapDirection direction) const;
    virtual bool HasFerryPort(TTileID tileID) const;
    virtual bool HasFerryPortAt(TTileID tileID, TMapDirection direction) const;

    // ---- Neighbours
    void SetNeighbourFunction(TNeighbourFunction function);
    // Changes with every change of the tiles, their terrain or the neighbour function, and differs
    // between any two maps: what was read from one revision holds as long as it is current.
    uint64_t GetTileRevision() const;
    // Tiles that are not on this map read as 0.
    virtual TTileNeighbours GetNeighbours(TTileID tileID) const;
    // As the neighbour function gives it; may name a tile of another map.
    virtual TTileID GetNeighbour(TTileID tileID, TMapDirection direction) const;
    // The first side (mdLeft .. mdBottomRight) on which the neighbour lies; mdNone when there is none,
    // when the neighbour is 0, or without a neighbour function.
    virtual TMapDirection GetDirectionTo(TTileID tileID, TTileID neighbourID) const;

    // ---- Labels (an index outside 0 .. count - 1 reads as the empty value and is ignored by setters)
    void AddLabel(std::string_view name, TPointF anchor, TAlignment hAlign);
    int32_t GetLabelCount() const;
    // Removes labels from the end, or appends empty ones anchored at (0, 0), until count remain.
    void SetLabelCount(uint32_t count);
    std::string GetLabelName(int32_t index) const;
    void SetLabelName(int32_t index, std::string_view name);
    TPointF GetLabelAnchor(int32_t index) const;
    void SetLabelAnchor(int32_t index, TPointF anchor);
    TAlignment GetLabelAlignment(int32_t index) const;
    void SetLabelAlignment(int32_t index, TAlignment alignment);
    int16_t GetLabelOrientation(int32_t index) const;
    void SetLabelOrientation(int32_t index, int16_t orientation);
    // The label's JSON form; the empty text for an invalid index.
    virtual std::string GetLabel(int32_t index) const;
    // Replaces the label with the one read from the JSON text.
    virtual void SetLabel(int32_t index, std::string_view json);

    // ---- Tile numbers and place names
    TTileNumbers GetTileNumbers(TTileID tileID) const;
    // A set with a town number also puts ttTown on all six sides (it is never taken away here).
    void SetTileNumbers(TTileID tileID, TTileNumbers numbers);
    std::string GetTileName(TTileID tileID) const;
    void SetTileName(TTileID tileID, std::string_view name);
    // A tile that a user named: first by place name without ASCII case, then by the two digits of one of
    // its numbers ("23" finds tn23 and tni23); 0 when nothing matches.
    virtual TTileID FindTile(std::string_view text) const;
    virtual TTileID FindTileByNumber(TTileNumber number) const;

    // ---- Tile searches (tiles in ascending order)
    // Tiles on which some side holds the type (the tile's own entry is not looked at).
    TIterator<TTileID> GetTilesWithTerrain(TTerrainType terrain) const;
    TIterator<TTileID> GetTilesWithTerrain(TTerrainTypes mask) const;
    TIterator<TTileID> GetTilesWithNumber(TTileNumber number) const;
    virtual TIterator<TTileID> GetTilesOfNumber(TTileNumber number) const;
    virtual TIterator<TTileID> GetTownTiles(TTileNumber number) const;
    virtual TIterator<TTileID> GetSpecialDestinationTiles(TTileNumber number) const;
    virtual TIterator<TTileID> GetAllTownTiles() const;
    virtual TIterator<TTileID> GetAllSpecialDestinationTiles() const;
    // Tiles carrying the terminal's number (the terminal's tile is not looked at).
    virtual TIterator<TTileID> GetTerminalTiles(const TTerminal& terminal) const;
    // Every side (mdLeft .. mdBottomRight) of every tile that holds ttPrebuiltTrack.
    TIterator<TTileSegment> GetPrebuiltTrackSegments() const;

    // ---- Special destinations
    virtual std::string GetSpecialDestinationName(TTileNumber number) const;
    // Stored (an empty text too) only for a special-destination number.
    virtual void SetSpecialDestinationName(TTileNumber number, std::string_view name);
    virtual TTileNumbers GetSpecialDestinationNumbers() const;

    // ---- Terminals
    // One terminal per number per tile, sorted by number, then tile.
    virtual TIterator<TTerminal> GetTerminals() const;
    // Town numbers only, on tiles that are towns on all six sides; sorted.
    virtual TIterator<TTerminal> GetTownTerminals() const;
    // Special-destination numbers of every tile, in tile order.
    virtual TIterator<TTerminal> GetSpecialDestinationTerminals() const;
    virtual bool HasTerminal(const TTerminal& terminal) const;

    // ---- Map rules (names without ASCII case)
    // "BuildingCost" + the terrain's name ("BuildingCostHill"); +Inf until set.
    virtual double GetBuildingCost(TTerrainType terrain) const;
    virtual void SetBuildingCost(TTerrainType terrain, double cost);
    virtual double GetAllowSavingBuildingAllowance() const;
    virtual void SetAllowSavingBuildingAllowance(double value);
    virtual std::string GetRule(std::string_view name) const;
    virtual void SetRule(std::string_view name, std::string_view value);
    virtual bool HasRule(std::string_view name) const;
    virtual TStringIterator GetRuleNames() const; // lower case, ascending

    // ---- Track geometry
    // The height course of the half-track at the side of the direction, from the hills on both sides of
    // the edge.
    virtual TTrackLevel GetTrackLevel(TTileID tileID, TTrackDirection direction) const;
    // Whether `later` can follow `earlier` in travel order (the order matters).
    virtual bool AreSegmentsConnected(const TTrackSegment& earlier, const TTrackSegment& later) const;

    // ---- Ferry lines
    virtual TIterator<TFerryKey> GetFerries() const; // ascending by id, then branch
    // (tile of the first segment, tile of the last); (0, 0) for fewer than two segments.
    virtual TTileIDPair GetFerryEndTiles(const TFerryKey& key) const;
    virtual bool IsFerryStart(TTileID tileID) const;
    virtual bool IsFerryStartAt(TTileID tileID, TMapDirection direction) const;
    virtual bool IsFerryEndAt(TTileID tileID, TMapDirection direction) const;
    virtual bool IsFerryEnd(TTileID tileID) const;
    // The tiles of the line in travel order, each once.
    virtual TIterator<TTileID> GetFerryTiles(const TFerryKey& key) const;
    // Tile 0 is the port, tile k the one entered at segment 2k - 1; 0 past the end.
    virtual TTileID GetFerryTile(const TFerryKey& key, uint32_t index) const;
    virtual bool FerryHasTile(const TFerryKey& key, TTileID tileID) const;
    virtual bool HasFerrySegment(const TFerryKey& key, TTileID tileID, TTrackDirection direction) const;
    virtual void AddFerrySegment(const TFerryKey& key, TTileID tileID, TTrackDirection direction, bool add);
    virtual bool HasFerryDirection(const TFerryKey& key, TTileID tileID, TMapDirection direction) const;
    // Adds (or with False removes) the crossing of a tile side; once a port side is known the line is
    // kept in travel order: port outbound, then inbound and outbound per water tile, far tile inbound.
    virtual void AddFerryTile(const TFerryKey& key, TTileID tileID, TMapDirection direction, bool add);
    virtual int32_t IndexOfFerrySegment(const TFerryKey& key, const TTrackSegment& segment) const; // -1: none
    virtual TIterator<TTrackSegment> GetFerrySegments(const TFerryKey& key) const;
    virtual TTrackSegment GetFerrySegment(const TFerryKey& key, uint32_t index) const;
    virtual TTrackSegment GetFerryFirstSegment(const TFerryKey& key) const;
    virtual TTrackSegment GetFerryLastSegment(const TFerryKey& key) const;
    // Tiles reached by ferry from the tile when leaving it at the side.
    virtual TIterator<TTileID> GetFerryDestinations(TTileID tileID, TMapDirection direction) const;
    // An even, non-empty line that starts and ends off water and whose segments join in order.
    virtual bool IsFerryValid(const TFerryKey& key) const;
    // Marks the crossed sides and both port sides, strips the port mark from the end tiles' other sides,
    // and adds the return line (same id, lowest free branch from 1) when the far end is a port.
    virtual void CompleteFerry(const TFerryKey& key, bool complete);

private:
    struct TFerryKeyLess {
        bool operator()(const TFerryKey& a, const TFerryKey& b) const {
            return a.Key != b.Key ? a.Key < b.Key : a.Value < b.Value;
        }
    };
    using TSegmentList = std::vector<TTrackSegment>;

    // Unlocked helpers: every caller holds lock_.
    const TMapTileProperties* FindTileLocked(TTileID tileID) const;
    TTerrainTypes AnyTerrainLocked(const TMapTileProperties& tile) const;
    TTerrainTypes CommonTerrainLocked(const TMapTileProperties& tile) const;
    // Reads the tile's record, lets change() edit a copy and writes the copy back; nothing for an unknown
    // tile.
    template <class F>
    void ChangeTile(TTileID tileID, F change);
    bool HasSideFeature(TTileID tileID, TMapDirection direction, TTerrainType terrain) const;
    void SetSideFeature(TTileID tileID, TMapDirection direction, TTerrainType terrain, bool value);
    bool HasAnySideFeature(TTileID tileID, TTerrainType terrain) const;
    void SetAllSidesFeature(TTileID tileID, TTerrainType terrain, bool value);
    template <class Predicate>
    TIterator<TTileID> SelectTiles(Predicate predicate) const;
    const TSegmentList* FindFerry(const TFerryKey& key) const;
    void PutInTravelOrder(TSegmentList& list) const;
    // Takes ttFerryPort off every side of the tile that carries no ferry line.
    void StripFerryPort(TTileID tileID);
    bool IsFerryPortTile(TTileID tileID) const;

    mutable std::recursive_mutex lock_;
    // Taken from a sequence that all maps share.
    uint64_t tileRevision_ = 0;
    void NextTileRevision();
    // The town terminals as of the tile revision they were found at: a save asks for them at every turn's
    // end, and finding them looks at every tile.
    mutable std::vector<TTerminal> townTerminals_;
    mutable std::optional<uint64_t> townTerminalsRevision_;
    bool loaded_ = false;
    int32_t usageCount_ = 0;
    TMapID mapID_ = 0;
    std::string name_;
    std::string flag_;
    float left_;
    float top_;
    float right_;
    float bottom_;
    int32_t orientation_ = 0;
    std::map<TTileID, TMapTileProperties> tiles_;
    // The searches read tiles at every step: the records of ids below DirectTileIDs by id, null for none.
    // Records of a std::map stay where they are until erased.
    static constexpr TTileID DirectTileIDs = 1u << 18;
    std::vector<const TMapTileProperties*> tileIndex_;
    std::map<TFerryKey, TSegmentList, TFerryKeyLess> ferries_;
    std::vector<TMapLabel> labels_;
    TNeighbourFunction neighbourFunction_;
    TOptions rules_;
    std::map<TTileNumber, std::string> specialDestinationNames_;
    // Tiles that were ports on every side until a completed line took the port mark off some of their
    // sides: a later line into such a tile still counts it as a port and gets its return line.
    std::set<TTileID> formerPortTiles_;
};

} // namespace tolvane
