#pragma once
// The root of the game model: the maps, the global tile table and the game sessions, under one lock.

#include "base/Ids.h"
#include "base/Iterator.h"
#include "base/JsonText.h"
#include "model/GameMap.h"
#include "model/GameSession.h"
#include "model/LightDictionary.h"
#include "model/Options.h"
#include "model/TLTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// Locks. The model lock (re-entrant) guards the maps, the sessions and the client options; an operation
// on a map holds it while the map works, an operation on a session holds it only to find the session.
// The tile table has a leaf lock of its own: readers of positions and neighbour links take it shared and
// nothing else, writers take the model lock first and then the tile lock exclusively, and no code calls
// out while holding it. So the neighbour function that maps and sessions call under their own locks never
// waits for the model lock, and the only lock order is model -> session or map -> player or track store.
//
// Sessions leave the table under the model lock; the remover then lets the lock go before it waits for
// the use references, so holders of a TSessionUseReference may still use the whole model meanwhile.
//
// Orders that depend on the tables (maps, sessions) are ascending key order.
class TTolvaneData {
public:
    // One tile of the global tile table.
    struct TMapTile {
        TTileID TileID = 0;
        double PosX = 0.0; // x grows to the right
        double PosY = 0.0; // y grows upward
        std::string Coordinate;
        // By TMapDirection; the mdNone entry is never set here and stays 0.
        TTileNeighbours Neighbours{};

        static TMapTile Create(TTileID tileID) {
            TMapTile tile;
            tile.TileID = tileID;
            return tile;
        }
    };

    TTolvaneData();
    virtual ~TTolvaneData();
    TTolvaneData(const TTolvaneData&) = delete;
    TTolvaneData& operator=(const TTolvaneData&) = delete;

    // Frees every session (without waiting for use references), every map and every tile; the options
    // stay. Assumes no other thread uses the model.
    virtual void Clear();
    // Brackets a sequence of calls that must see one state. A caller that holds the bracket must not
    // remove a session inside it: removal waits for use references with the lock released.
    virtual void Lock();
    virtual void Unlock();
    // Stores the record under its id, replacing one with that id. Always true.
    virtual bool AddTile(const TMapTile& tile);
    // Recomputes the six neighbour ids of every tile from the positions.
    virtual void LinkTiles();
    // Releases the client's players in every session and deletes its options. Always true.
    virtual bool DisconnectClient(TClientID clientID);

    // ---- Maps (keyed by the name in ASCII lower case; the key stays when the map is renamed)
    // The maps' names (the key where a name is empty), sorted and unique without ASCII case.
    virtual TStringIterator GetMapNames() const;
    virtual TIterator<TMapID> GetMapIDs() const; // ids other than 0, ascending
    // The map stays owned by the model; use it under the model lock.
    virtual TGameMap* FindMap(std::string_view mapName) const;
    // The first map (ascending key) with the id; the id 0 finds a map that has none.
    virtual TGameMap* FindMapByID(TMapID mapID) const;
    virtual bool HasMap(std::string_view mapName) const;
    // True creates an empty map with the name as given; False removes a map no session uses.
    virtual void SetMapExists(std::string_view mapName, bool value);
    virtual bool HasMapByID(TMapID mapID) const;
    virtual TMapID GetMapID(std::string_view mapName) const;
    virtual void SetMapID(std::string_view mapName, TMapID mapID);
    virtual std::string GetMapName(std::string_view mapName) const; // the name as it was given
    virtual void SetMapName(std::string_view mapName, std::string_view newName);
    virtual std::string GetMapNameByID(TMapID mapID) const;
    virtual void SetMapNameByID(TMapID mapID, std::string_view newName);
    virtual std::string GetMapFlag(std::string_view mapName) const;
    virtual void SetMapFlag(std::string_view mapName, std::string_view flag);
    virtual std::string GetMapFlagByID(TMapID mapID) const;
    virtual void SetMapFlagByID(TMapID mapID, std::string_view flag);
    virtual int32_t GetMapOrientation(std::string_view mapName) const;
    virtual void SetMapOrientation(std::string_view mapName, int32_t orientation);
    virtual int32_t GetMapOrientationByID(TMapID mapID) const;
    virtual void SetMapOrientationByID(TMapID mapID, int32_t orientation);
    // An empty name counts the tiles of the model.
    virtual int32_t GetMapTileCount(std::string_view mapName) const;
    // An empty name (or the id 0) lists the tiles of the model.
    virtual TIterator<TTileID> GetMapTileIDs(std::string_view mapName) const;
    virtual TIterator<TTileID> GetMapTileIDsByID(TMapID mapID) const;
    virtual bool IsMapLoaded(std::string_view mapName) const;
    virtual void SetMapLoaded(std::string_view mapName, bool value);
    virtual void DoSetMapLoaded(std::string_view mapName, bool value);

    // ---- Sessions
    // The session with a use reference taken, or an empty handle.
    virtual TSessionUseReference FindSession(TSessionID sessionID);
    virtual bool HasSession(TSessionID sessionID) const;
    virtual void SetSessionExists(TSessionID sessionID, bool value);
    // True creates nothing here (descendants create their sessions). False unlinks the session, waits
    // until every use reference is back, and frees it; the model lock is not held while it waits.
    virtual void DoSetSessionExists(TSessionID sessionID, bool value);
    virtual TIterator<TSessionID> GetSessionIDs() const; // ascending
    virtual int32_t GetSessionCount() const;
    virtual bool HasPlayer(TPlayerID playerID) const;
    // The first session (ascending id) in which the client holds a player; 0 when none.
    virtual TSessionID FindClientSession(TClientID clientID);
    // The session that holds the player; 0 when none.
    virtual TSessionID FindPlayerSession(TPlayerID playerID);

    // ---- Tile table
    virtual int32_t GetTileCount() const;
    virtual TIterator<TTileID> GetTileIDs() const; // ascending
    virtual TTileID GetNeighbourTile(TTileID tileID, TMapDirection direction) const;
    // The first direction (mdNone first) whose link equals the neighbour: mdNone for the neighbour 0.
    virtual TMapDirection GetNeighbourDirection(TTileID tileID, TTileID neighbourID) const;
    virtual TTileID GetLeftNeighbour(TTileID tileID) const;
    virtual TTileID GetRightNeighbour(TTileID tileID) const;
    virtual TTileID GetTopLeftNeighbour(TTileID tileID) const;
    virtual TTileID GetTopRightNeighbour(TTileID tileID) const;
    virtual TTileID GetBottomLeftNeighbour(TTileID tileID) const;
    virtual TTileID GetBottomRightNeighbour(TTileID tileID) const;
    virtual bool AreTilesAdjacent(TTileID tileID, TTileID otherID) const;
    // The seven links of the tile (all 0 for an unknown tile). Takes only the tile lock: this is what
    // maps and sessions call while they hold their own locks.
    virtual void GetTileNeighbours(TTileID tileID, TTileNeighbours& neighbours) const;
    // GetTileNeighbours as the function that maps and sessions take; valid while the model lives.
    TNeighbourFunction GetNeighbourFunction() const;
    // The function by which sessions look up a tile's centre (32-bit floats; (0, 0) for an unknown tile).
    // Takes only the tile lock; valid while the model lives.
    TMapTileFunction GetMapTileFunction() const;

    // ---- Client options and JSON form
    // Deletes every option of the client.
    virtual void ClearClientOptions(TClientID clientID);
    // {"Maps":[...],"Tiles":null,"Sessions":[...],"Options":null}
    virtual std::string GetJSON() const;

    // ==== Accessors A: tiles, terrain and labels; sessions and players; built track; towns and network
    // geometry; itineraries, train positions and terminals

    // The sides of a tile (member n = ordinal n of TMapDirection).
    using TMapDirections = TEnumSet<TMapDirection, 7>;

    // ---- Tile table: size, positions, coordinate texts, finding a tile from what a user typed.
    // Readers take only the tile lock; writers the model lock and then the tile lock.
    // 1/sqrt 3 times the distance from the first tile (ascending id) that has a right neighbour to that
    // neighbour; 0 when no tile has one (as before LinkTiles).
    virtual double GetTileSize() const;
    // Plain decimal digits of 1 .. 2147483647 name that tile id whether or not it exists; any other text
    // (a sign, a leading zero, blanks) is a coordinate text, matched without ASCII case. 0 for none.
    virtual TTileID FindTile(std::string_view text) const;
    // By id, then by the session map's place name or tile number, then by coordinate text.
    virtual TTileID FindSessionTile(TSessionID sessionID, std::string_view text);
    virtual std::string GetTileCoordinate(TTileID tileID) const;
    virtual void SetTileCoordinate(TTileID tileID, std::string_view coordinate); // known tiles only
    // The place name on the session's map, else the coordinate text.
    virtual std::string GetSessionTileName(TSessionID sessionID, TTileID tileID);
    virtual TPointF GetTilePosition(TTileID tileID) const;          // rounded to 32-bit floats
    virtual void SetTilePosition(TTileID tileID, TPointF position); // creates an unknown tile

    // ---- Tiles, terrain and side features of a map
    virtual bool HasMapTile(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapHasTile(std::string_view mapName, TTileID tileID, bool value);
    // The map's own search, then FindTile; an unknown map gives 0 without searching.
    virtual TTileID FindMapTile(std::string_view mapName, std::string_view text) const;
    virtual TTileID FindMapTileByNumber(std::string_view mapName, TTileNumber number) const;
    virtual TTileID FindMapTileByNumberValue(std::string_view mapName, uint8_t number) const; // 23: tn23
    virtual TTileID FindMapTileByID(TMapID mapID, std::string_view text) const;
    virtual TIterator<TTileID> GetMapTilesWithNumber(std::string_view mapName, TTileNumber number) const;
    virtual TTerrainTypes GetMapAnyTerrain(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapAnyTerrain(std::string_view mapName, TTileID tileID, TTerrainTypes terrain);
    virtual TTerrainTypes GetMapTerrain(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapTerrain(std::string_view mapName, TTileID tileID, TTerrainTypes terrain);
    virtual TTerrainTypes GetMapSideTerrain(std::string_view mapName, TTileID tileID,
                                            TMapDirection side) const;
    virtual TTerrainTypes GetMapSideTerrainByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapSideTerrain(std::string_view mapName, TTileID tileID, TMapDirection side,
                                   TTerrainTypes terrain);
    virtual void SetMapSideTerrainByID(TMapID mapID, TTileID tileID, TMapDirection side,
                                       TTerrainTypes terrain);
    virtual std::string GetMapTileName(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapTileName(std::string_view mapName, TTileID tileID, std::string_view name);
    virtual std::string GetMapTileNameByID(TMapID mapID, TTileID tileID) const;
    virtual void SetMapTileNameByID(TMapID mapID, TTileID tileID, std::string_view name);
    virtual TTileNumbers GetMapTileNumbers(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapTileNumbers(std::string_view mapName, TTileID tileID, TTileNumbers numbers);
    // The stored extent, or while it is unset (NaN) the bounds of the map's tiles in the tile table.
    virtual TPointF GetMapMinPoint(std::string_view mapName) const;
    virtual void SetMapMinPoint(std::string_view mapName, TPointF point);
    virtual TPointF GetMapMinPointByID(TMapID mapID) const;
    virtual void SetMapMinPointByID(TMapID mapID, TPointF point);
    virtual TPointF GetMapMaxPoint(std::string_view mapName) const;
    virtual void SetMapMaxPoint(std::string_view mapName, TPointF point);
    virtual TPointF GetMapMaxPointByID(TMapID mapID) const;
    virtual void SetMapMaxPointByID(TMapID mapID, TPointF point);
    virtual bool HasMapCountryBorder(std::string_view mapName, TTileID tileID, TMapDirection side) const;
    virtual void SetMapCountryBorder(std::string_view mapName, TTileID tileID, TMapDirection side,
                                     bool value);
    virtual bool HasMapCountryBorderByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapCountryBorderByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapRiver(std::string_view mapName, TTileID tileID, TMapDirection side) const;
    virtual void SetMapRiver(std::string_view mapName, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapRiverByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapRiverByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapStream(std::string_view mapName, TTileID tileID, TMapDirection side) const;
    virtual void SetMapStream(std::string_view mapName, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapStreamByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapStreamByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapBoundary(std::string_view mapName, TTileID tileID, TMapDirection side) const;
    virtual void SetMapBoundary(std::string_view mapName, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapBoundaryByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapBoundaryByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value);
    virtual bool HasMapPrebuiltTrack(std::string_view mapName, TTileID tileID, TMapDirection side) const;
    virtual void SetMapPrebuiltTrack(std::string_view mapName, TTileID tileID, TMapDirection side,
                                     bool value);
    virtual bool HasMapPrebuiltTrackByID(TMapID mapID, TTileID tileID, TMapDirection side) const;
    virtual void SetMapPrebuiltTrackByID(TMapID mapID, TTileID tileID, TMapDirection side, bool value);
    virtual bool IsMapSmallTown(std::string_view mapName, TTileID tileID) const;

    // ---- Map labels (numbered from 0 in the map's order)
    virtual int32_t GetMapLabelCount(std::string_view mapName) const;
    virtual int32_t GetMapLabelCountByID(TMapID mapID) const;
    virtual std::string GetMapLabelName(std::string_view mapName, int32_t index) const;
    virtual void SetMapLabelName(std::string_view mapName, int32_t index, std::string_view name);
    virtual std::string GetMapLabelNameByID(TMapID mapID, int32_t index) const;
    virtual void SetMapLabelNameByID(TMapID mapID, int32_t index, std::string_view name);
    virtual TPointF GetMapLabelAnchor(std::string_view mapName, int32_t index) const;
    virtual void SetMapLabelAnchor(std::string_view mapName, int32_t index, TPointF anchor);
    virtual TPointF GetMapLabelAnchorByID(TMapID mapID, int32_t index) const;
    virtual void SetMapLabelAnchorByID(TMapID mapID, int32_t index, TPointF anchor);
    virtual TAlignment GetMapLabelAlignment(std::string_view mapName, int32_t index) const;
    virtual void SetMapLabelAlignment(std::string_view mapName, int32_t index, TAlignment alignment);
    virtual TAlignment GetMapLabelAlignmentByID(TMapID mapID, int32_t index) const;
    virtual void SetMapLabelAlignmentByID(TMapID mapID, int32_t index, TAlignment alignment);
    virtual int16_t GetMapLabelOrientation(std::string_view mapName, int32_t index) const;
    virtual void SetMapLabelOrientation(std::string_view mapName, int32_t index, int16_t orientation);
    virtual int16_t GetMapLabelOrientationByID(TMapID mapID, int32_t index) const;
    virtual void SetMapLabelOrientationByID(TMapID mapID, int32_t index, int16_t orientation);
    virtual std::string GetMapLabelJSON(std::string_view mapName, int32_t index) const;
    virtual void SetMapLabelJSON(std::string_view mapName, int32_t index, std::string_view json);
    virtual std::string GetMapLabelJSONByID(TMapID mapID, int32_t index) const;
    virtual void SetMapLabelJSONByID(TMapID mapID, int32_t index, std::string_view json);

    // ---- Sessions and players. An unknown session reads as the empty value (exceptions: noted) and
    // ignores changes; no model lock is held while the session works.
    virtual std::string GetSessionName(TSessionID sessionID);
    virtual void SetSessionName(TSessionID sessionID, std::string_view name);
    virtual void DoSetSessionName(TSessionID sessionID, std::string_view name);
    virtual std::string GetSessionMapName(TSessionID sessionID); // the name as given; empty without a map
    virtual void SetSessionMap(TSessionID sessionID, std::string_view map);
    // By map name without case, else by a numeric map id; neither takes the map away from the session.
    virtual void DoSetSessionMap(TSessionID sessionID, std::string_view map);
    virtual TDateTime GetSessionDate(TSessionID sessionID);
    virtual void SetSessionDate(TSessionID sessionID, TDateTime date);
    virtual void DoSetSessionDate(TSessionID sessionID, TDateTime date);
    virtual int32_t GetSessionPlayerCount(TSessionID sessionID);
    virtual TIterator<TPlayerID> GetSessionPlayerIDs(TSessionID sessionID);
    virtual bool IsSessionClientConnected(TSessionID sessionID, TClientID clientID);
    virtual void DisconnectSessionClient(TSessionID sessionID, TClientID clientID, bool keepPlayers);
    virtual TIterator<TClientID> GetSessionConnectedClientIDs(TSessionID sessionID);
    virtual TIterator<TPlayerID> GetSessionConnectedPlayerIDs(TSessionID sessionID);
    virtual bool IsSessionRunning(TSessionID sessionID);
    virtual void SetSessionRunning(TSessionID sessionID, bool value);
    virtual void DoSetSessionRunning(TSessionID sessionID, bool value);
    virtual bool HasSessionPlayer(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual TClientID GetPlayerConnectedClient(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerConnectedClient(TSessionID sessionID, TPlayerID playerID, TClientID clientID);
    virtual std::string GetPlayerName(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual void DoSetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual uint32_t GetPlayerColor1(TSessionID sessionID, TPlayerID playerID); // unknown: NoPlayerColor
    virtual void SetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color);
    virtual void DoSetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color);
    virtual uint32_t GetPlayerColor2(TSessionID sessionID, TPlayerID playerID); // unknown: NoPlayerColor
    virtual void SetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color);
    virtual void DoSetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color);
    // Credit crosses as a whole number: fractions are cut off and a debt reads as 0.
    virtual int32_t GetPlayerCredit(TSessionID sessionID, TPlayerID playerID);
    virtual int32_t GetOwnerCredit(TSessionID sessionID, const TPlayer& owner);
    virtual void SetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit);
    virtual void DoSetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit);
    virtual uint32_t GetPlayerFlags(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags);
    virtual void DoSetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags);
    virtual bool IsPlayerTurnStarted(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerTurnStarted(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool IsPlayerTurnFinished(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerTurnFinished(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool HasPlayerFailed(TSessionID sessionID, TPlayerID playerID); // unknown session: true
    virtual void SetPlayerFailed(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual int32_t GetPlayerFailureCount(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerFailureCount(TSessionID sessionID, TPlayerID playerID, int32_t count);
    virtual TIterator<TPlayerID> GetClientPlayerIDs(TSessionID sessionID, TClientID clientID);
    virtual TPlayerID GetPlayerIDAt(TSessionID sessionID, int32_t index);
    virtual int32_t IndexOfPlayer(TSessionID sessionID, TPlayerID playerID); // unknown session: -1
    // The player's client is this one (client 0: a player that no client holds).
    virtual bool IsPlayerConnected(TSessionID sessionID, TPlayerID playerID, TClientID clientID);
    virtual void SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool value, TClientID clientID);
    virtual int32_t GetSessionMaxPlayers(TSessionID sessionID);
    virtual void SetSessionMaxPlayers(TSessionID sessionID, int32_t count);
    virtual void DoSetSessionMaxPlayers(TSessionID sessionID, int32_t count);
    virtual uint32_t GetSessionFlags(TSessionID sessionID);
    virtual void SetSessionFlags(TSessionID sessionID, uint32_t flags);
    virtual bool CanSessionStart(TSessionID sessionID);
    virtual int32_t GetBuildingStageDiceMax(TSessionID sessionID);
    virtual int32_t GetOperatingStageDiceMax(TSessionID sessionID);
    virtual double GetSessionInitialCredit(TSessionID sessionID);
    virtual void SetSessionInitialCredit(TSessionID sessionID, double credit);
    virtual TStringIterator GetSessionRuleNames(TSessionID sessionID);
    virtual bool HasSessionRule(TSessionID sessionID, std::string_view name);
    virtual std::string GetSessionRuleString(TSessionID sessionID, std::string_view name);
    virtual void SetSessionRuleString(TSessionID sessionID, std::string_view name, std::string_view value);
    virtual void DoSetSessionRuleString(TSessionID sessionID, std::string_view name, std::string_view value);
    virtual bool GetSessionRuleBoolean(TSessionID sessionID, std::string_view name);
    virtual void SetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value);
    virtual void DoSetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value);
    virtual int32_t GetSessionRuleInteger(TSessionID sessionID, std::string_view name);
    virtual void SetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value);
    virtual void DoSetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value);
    virtual double GetSessionRuleDouble(TSessionID sessionID, std::string_view name);
    virtual void SetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value);
    virtual void DoSetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value);
    virtual TPlayerID GetActivePlayerID(TSessionID sessionID);
    virtual void SetActivePlayerID(TSessionID sessionID, TPlayerID playerID);
    virtual int32_t GetPlayerTurns(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerTurns(TSessionID sessionID, TPlayerID playerID, int32_t turns);

    // ---- Built track. A player's track is reached through TPlayer::CreateAny of the player; building
    // or removing a side changes both senses of it, at the level the session's map gives.
    // Tile sides of the owner's half-tracks, each once, ascending by tile and side.
    virtual TIterator<TTileSegment> GetPlayerTrackSegments(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TTileSegment> GetOwnerTrackSegments(TSessionID sessionID, const TPlayer& owner);
    virtual bool IsPlayerTileSegmentBuiltAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                            TTrackDirection direction);
    virtual void SetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                     TTrackDirection direction, bool built);
    virtual void DoSetPlayerTrackBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TTrackDirection direction, bool built);
    virtual bool IsOwnerTileSegmentBuiltAt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                           TTrackDirection direction);
    virtual void SetOwnerTrackBuilt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                    TTrackDirection direction, bool built);
    virtual void DoSetOwnerTrackBuilt(TSessionID sessionID, const TPlayer& owner, TTileID tileID,
                                      TTrackDirection direction, bool built);
    virtual bool IsJointTileSegmentBuiltAt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                           TTileID tileID, TTrackDirection direction);
    virtual void SetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                    TTileID tileID, TTrackDirection direction, bool built);
    virtual void DoSetJointTrackBuilt(TSessionID sessionID, TPlayerID playerA, TPlayerID playerB,
                                      TTileID tileID, TTrackDirection direction, bool built);
    // The level of the player's outbound half-track (pending or built) on the side; tlNone without one.
    virtual TTrackLevel GetPlayerTrackDirectionAt(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                                  TMapDirection side);
    // How the player's track levels on the facing sides of two adjacent tiles meet; tlNone where they
    // cannot. Holds the model lock.
    virtual TTrackLevel GetTrackConnectionKind(TSessionID sessionID, TPlayerID playerID, TTileID tileA,
                                               TTileID tileB);
    // One entry per half-track, in the session's order.
    virtual TIterator<TTileSegment> GetTrackSegments(TSessionID sessionID, bool includeUnowned);
    virtual TIterator<TTileID> GetTrackTiles(TSessionID sessionID, bool includeUnowned);
    virtual TIterator<TPlayerID> GetTrackOwnerIDsAtTileSegment(TSessionID sessionID, TTileID tileID,
                                                               TTrackDirection direction);
    // The player's track tiles; for a player without track the home-town tiles it may start from.
    virtual TIterator<TTileID> GetPlayerTrackTiles(TSessionID sessionID, TPlayerID playerID);
    virtual TMapDirections GetPlayerTrackSegmentsAtTile(TSessionID sessionID, TPlayerID playerID,
                                                        TTileID tileID);
    virtual uint8_t GetPlayerDie(TSessionID sessionID, TPlayerID playerID, uint8_t index);
    virtual bool HasPlayerTrackAtTileSide(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                          TTrackDirection direction);
    virtual bool IsPlayerTileSegmentBuilt(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    // Sides of every half-track on the tile, of any owner or none.
    virtual TMapDirections GetTrackSegmentsAtTile(TSessionID sessionID, TTileID tileID);

    // ---- Towns, network geometry and the end of the building stage
    virtual bool IsTileConnected(TSessionID sessionID, TTileID tileID);
    virtual bool HasPlayerTrackAtTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    // The side of A that faces B, then the side of B that faces A; empty unless adjacent.
    virtual TIterator<TTileSegment> GetSidesBetween(TSessionID sessionID, TTileID tileA, TTileID tileB);
    // Town tiles of the session's map (map order) that built track reaches, or that it does not.
    virtual TIterator<TTileID> GetConnectedTowns(TSessionID sessionID);
    virtual TIterator<TTileID> GetUnconnectedTowns(TSessionID sessionID);
    // The turn in which the number of unreached towns came down to townsLeft; 0 when it never did.
    virtual uint32_t GetTownsLeftTurn(TSessionID sessionID, uint32_t townsLeft);
    // Named special-destination numbers of the session's map that built track reaches, or not.
    virtual TTileNumbers GetConnectedSpecialDestinationNumbers(TSessionID sessionID);
    virtual TTileNumbers GetUnconnectedSpecialDestinationNumbers(TSessionID sessionID);
    virtual bool IsTileBuildable(TSessionID sessionID, TTileID tileID);
    // The to tile is a hill tile (on all six sides) and the from tile is not.
    virtual bool IsUphill(TSessionID sessionID, TTileID fromTileID, TTileID toTileID);
    // The curve a train makes on the tile coming from one neighbour and leaving to the other: 0 straight
    // on (or for a tile that is no neighbour), 60 slight, 120 sharp.
    virtual uint16_t GetTurnAngleAtTile(TTileID tileID, TTileID fromTileID, TTileID toTileID) const;
    // Every town reached, or few enough left for long enough by the session's rules.
    virtual bool IsBuildingStageComplete(TSessionID sessionID);
    virtual TIterator<TTerminal> GetHomeTownTerminals(TSessionID sessionID);
    // Distinct tiles of the player's home-town start segments, in order of first appearance.
    virtual TIterator<TTileID> GetHomeTownLinkTiles(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsHomeTownTerminal(TSessionID sessionID, const TTerminal& terminal);
    virtual void SetHomeTownTile(TSessionID sessionID, TTileID tileID, bool value);
    virtual bool GetTileLeaveInDifferentDirections(TSessionID sessionID, TTileID tileID);
    virtual void SetTileLeaveInDifferentDirections(TSessionID sessionID, TTileID tileID, bool value);
    // The ring of tiles that many steps away, ascending; distance 0 gives the tile itself.
    virtual TIterator<TTileID> GetTilesAtDistance(TTileID tileID, uint16_t distance) const;

    // ---- Itineraries, train positions and terminals. An item at an even index is the outbound
    // half-track of its side, at an odd index the inbound one.
    virtual bool IsPlayerItineraryValid(TSessionID sessionID, TPlayerID playerID);
    virtual TTileID GetPlayerTrainItem(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    // Puts the train on the first itinerary item on the tile.
    virtual void DoSetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual TMapDirection GetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID);
    // The tile two items ahead of the train (the last item at most).
    virtual TTileID GetPlayerItineraryItemFrom(TSessionID sessionID, TPlayerID playerID);
    virtual TTerminal GetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal);
    virtual void DoSetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal);
    virtual TTerminal GetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal);
    virtual void DoSetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal);
    // What the players' terminals have in common: a number or tile on which they differ is cleared.
    virtual TTerminal GetCommonStartTerminal(TSessionID sessionID);
    virtual TTerminal GetCommonEndTerminal(TSessionID sessionID);
    virtual TIterator<TTileSegment> GetPlayerItinerarySegments(TSessionID sessionID, TPlayerID playerID);
    virtual int32_t GetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count);
    virtual void DoSetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count);
    // A negative index counts from the end.
    virtual TTileSegment GetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index);
    virtual void SetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                        const TTileSegment& item);
    // Stores the item without a level (tlNone).
    virtual void DoSetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                          const TTileSegment& item);
    // Appends the item at the level the session's map gives, unless it repeats the last item.
    virtual void AppendPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID,
                                           const TTileSegment& item);
    virtual bool IsTileInPlayerItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual TTileID GetPlayerFirstItineraryItem(TSessionID sessionID, TPlayerID playerID);
    virtual TTileID GetPlayerLastItineraryItem(TSessionID sessionID, TPlayerID playerID);
    virtual int32_t GetPlayerItineraryDistance(TSessionID sessionID, TPlayerID playerID, TTileID fromTileID,
                                               TTileID toTileID);
    virtual TPlayer GetPlayerItineraryOwner(TSessionID sessionID, TPlayerID playerID, int32_t index);
    virtual void SetPlayerItineraryOwner(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                         const TPlayer& owner);
    virtual bool IsPlayerItineraryReady(TSessionID sessionID, TPlayerID playerID);
    virtual bool GetPlayerItineraryFlag(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerItineraryFlag(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CheckPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    virtual bool CheckPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID);

protected:
    // Under the model lock: the map's stored extent corner (lower-left or upper-right), or while it is
    // unset the bounds of the map's tiles in the tile table; (0, 0) when the table holds none of them.
    TPointF MapExtentLocked(const TGameMap& map, bool lower) const;

public:
    // ==== end of accessors A

    // ==== Accessors B: routes, operating costs and track records; player state, permissions, stages and
    // races; destinations, ferries, map rules and terminal parsing; options and session clients
    //
    // Session accessors hold a use reference on the session and no model lock while the session works;
    // for an unknown session a query answers its stated default and a change does nothing. A player's
    // owner is TPlayer::CreateAny of the player (the player alone or in any joint venture). A tile side
    // given as (tile, TMapDirection) is read on its outbound half-track and written on both halves,
    // inbound first. Amounts that the session keeps as doubles cross as integers: the building allowance
    // by floor, every other amount rounded half to even (2.5 -> 2, 3.5 -> 4); conversions clamp to the
    // range of the result type and read NaN as 0.

    // ---- Routes, operating costs and track records. The route searches belong to the rules engine's
    // session; on any other session they throw "Abstract method called", which passes through here.
    virtual bool IsPlayerTrackPending(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                      TMapDirection direction);
    virtual void SetPlayerTrackPending(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TMapDirection direction, bool value);
    // Cheapest route over any built track, as tile sides in travel order.
    virtual TIterator<TTileSegment> FindTerminalRoute(TSessionID sessionID, const TTerminal& from,
                                                      const TTerminal& to);
    // The step at the index (0 = first) of that route; the empty segment past its end.
    virtual TTileSegment GetTerminalRouteFirstSegment(TSessionID sessionID, const TTerminal& from,
                                                      const TTerminal& to, int32_t index);
    // The owner route from the tile of the player's start terminal to the tile of its end terminal.
    virtual TIterator<TTileSegment> FindPlayerTerminalRoute(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TTileSegment> FindOwnerRoute(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                                   TTileID toTile);
    virtual TTileSegment GetOwnerRouteFirstSegment(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                                   TTileID toTile, int32_t index);
    // The route the player would take (foreign track weighted by the player's own option).
    virtual TIterator<TTileSegment> FindPlayerRouteBetweenTiles(TSessionID sessionID, TPlayerID playerID,
                                                                TTileID fromTile, TTileID toTile);
    virtual TIterator<TTileSegment> FindPlayerRouteBetweenTerminals(TSessionID sessionID, TPlayerID playerID,
                                                                    TTileNumber from, TTileNumber to);
    virtual TIterator<TTileSegment> FindPlayerRoute(TSessionID sessionID, TPlayerID playerID,
                                                    const TTerminal& from, const TTerminal& to);
    virtual TTileSegment GetPlayerRouteFirstSegment(TSessionID sessionID, TPlayerID playerID,
                                                    TTileID fromTile, TTileID toTile, int32_t index);
    virtual int32_t GetPlayerRouteCostBetweenTiles(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                                   TTileID toTile);
    virtual int32_t GetPlayerRouteCost(TSessionID sessionID, TPlayerID playerID, const TTerminal& from,
                                       const TTerminal& to);
    // The cost of moving from one side to the next: across the tile when both sides lie on one tile,
    // across the common edge otherwise. 0.0 for an unknown session.
    virtual double GetStepOperatingCost(TSessionID sessionID, TPlayerID playerID, const TTileSegment& from,
                                        const TTileSegment& to);
    // ocInvalid for an unknown session.
    virtual TOperatingCostType GetSegmentOperatingCostType(TSessionID sessionID, TPlayerID playerID,
                                                           TTileID tileID, TTrackDirection direction);
    virtual void SetSegmentOperatingCostType(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                             TTrackDirection direction, TOperatingCostType type);
    // The cost of the player's itinerary between two of its tiles, and of the whole itinerary.
    virtual int32_t GetPlayerRouteCostBetween(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                              TTileID toTile);
    virtual int32_t GetPlayerItineraryCost(TSessionID sessionID, TPlayerID playerID);
    // The first of them unrounded, for callers that must tell an impossible way from a free one: infinite
    // where the itinerary does not lead there, NaN where infinite costs cancel out. 0.0 for an unknown
    // session.
    virtual double GetPlayerItineraryCostBetweenTiles(TSessionID sessionID, TPlayerID playerID,
                                                      TTileID fromTile, TTileID toTile);
    // Where the track leaving the tile at the side next branches or meets the terminal (or a map
    // terminal); 0 when nowhere.
    virtual TTileID GetNextSwitch(TSessionID sessionID, TTileID tileID, TMapDirection direction);
    virtual TTileID GetNextSwitchTowards(TSessionID sessionID, TTileID tileID, TMapDirection direction,
                                         const TTerminal& terminal);
    // The next switch beyond toTile in the direction in which a route from fromTile arrives there; the
    // forms without a player follow any built track.
    virtual TTileID GetPlayerNextSwitch(TSessionID sessionID, TTileID fromTile, TTileID toTile);
    virtual TTileID GetPlayerNextSwitchTowards(TSessionID sessionID, TTileID fromTile, TTileID toTile,
                                               const TTerminal& terminal);
    virtual TTileID GetPlayerNextSwitchFrom(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                            TTileID toTile);
    // Adjacent tiles need no route search; player 0 searches over any built track.
    virtual TTileID DoGetPlayerNextSwitch(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                          TTileID toTile, const TTerminal& terminal);
    // The number of the player's itinerary steps on track of the owner that the player has no part in.
    virtual int32_t DoesPlayerUseOwnerTrack(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID);
    virtual void PayPlayerTrackFees(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID,
                                    int32_t count);
    // The fee the player owes the owner for its itinerary.
    virtual int32_t GetPlayerFeeRate(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID);
    virtual int32_t CountPlayerStepsOnOwnerTrack(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID);
    virtual int32_t CountPlayerStepsOnSharedTrack(TSessionID sessionID, TPlayerID playerID,
                                                  TPlayerID ownerID);
    // The tiles that the session's unbounded owner search reaches from fromTile along built track,
    // without a step limit. toTile is not read.
    virtual TIterator<TTileID> GetPlayerReachableTiles(TSessionID sessionID, TPlayerID playerID,
                                                       TTileID fromTile, TTileID toTile);
    // Track in build order counted back from the most recent (index 0).
    virtual TTileSegment GetFirstTrackSegment(TSessionID sessionID);
    virtual TTileSegment GetTrackSegmentAt(TSessionID sessionID, uint32_t index);
    virtual TPlayer GetFirstTrackOwner(TSessionID sessionID);
    virtual TPlayer GetTrackOwnerAt(TSessionID sessionID, uint32_t index);
    // +Inf for an unknown session.
    virtual double GetSessionOperatingCost(TSessionID sessionID, TOperatingCostType type);
    virtual void SetSessionOperatingCost(TSessionID sessionID, TOperatingCostType type, double value);
    virtual uint32_t GetTrackRailNetworkID(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                           TMapDirection direction);
    virtual void SetTrackRailNetworkID(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                       TMapDirection direction, uint32_t networkID);
    virtual TPlayer GetTrackOwnerAtTileSide(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                            TMapDirection direction);
    virtual uint32_t GetTrackTurn(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                  TMapDirection direction);
    virtual void SetTrackTurn(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                              TMapDirection direction, uint32_t turn);
    virtual TPlayer GetTrackOwner(TSessionID sessionID, uint32_t trackID);
    virtual TTileSegment GetTrackSegment(TSessionID sessionID, uint32_t trackID);
    // Tracks in any state changed at or after the time (UTC), in build order.
    virtual TIterator<uint32_t> GetTrackIDsSince(TSessionID sessionID, TDateTime since);

    // ---- Player state, permissions, stages and races
    virtual bool IsSessionStarting(TSessionID sessionID);
    virtual bool IsSessionActive(TSessionID sessionID); // running or starting
    // Not running; False for an unknown session, so Active and Stopped can both be False.
    virtual bool IsSessionStopped(TSessionID sessionID);
    virtual uint8_t GetBuildingStageDiceCount(TSessionID sessionID);
    virtual void SetBuildingStageDiceCount(TSessionID sessionID, uint8_t count);
    virtual void DoSetBuildingStageDiceCount(TSessionID sessionID, uint8_t count);
    virtual uint8_t GetOperatingStageDiceCount(TSessionID sessionID);
    virtual void SetOperatingStageDiceCount(TSessionID sessionID, uint8_t count);
    virtual void DoSetOperatingStageDiceCount(TSessionID sessionID, uint8_t count);
    virtual int32_t GetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value);
    virtual void DoSetPlayerBuildingAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value);
    virtual int32_t GetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner);
    virtual void SetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner, int32_t value);
    virtual void DoSetOwnerBuildingAllowance(TSessionID sessionID, const TPlayer& owner, int32_t value);
    virtual uint32_t GetSessionRounds(TSessionID sessionID);
    virtual uint32_t GetSessionTotalTurns(TSessionID sessionID);
    // Reads and clears the modified mark in one step under the session's lock, so a change that lands
    // meanwhile keeps its mark.
    virtual bool TestAndClearSessionModified(TSessionID sessionID);
    virtual void SetSessionModified(TSessionID sessionID, bool value);
    virtual bool TestAndClearPlayerModified(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsPlayerRacing(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool IsSessionBuildingStage(TSessionID sessionID);
    virtual bool IsSessionOperatingStage(TSessionID sessionID);
    virtual void SetSessionOperatingStage(TSessionID sessionID, bool value);
    virtual bool IsSessionFinished(TSessionID sessionID);
    virtual void SetSessionFinished(TSessionID sessionID, bool value);
    virtual void DoSetSessionFinished(TSessionID sessionID, bool value);
    virtual bool IsSessionRaceStarted(TSessionID sessionID);
    virtual void SetSessionRaceStarted(TSessionID sessionID, bool value);
    virtual void DoSetSessionRaceStarted(TSessionID sessionID, bool value);
    virtual bool HaveAllPlayersArrived(TSessionID sessionID);
    virtual void FinishAllRaces(TSessionID sessionID, bool value);
    virtual void DoFinishAllRaces(TSessionID sessionID, bool value);
    // The status words ROLL, BUILD, DONE, TERMINAL, ITINERARY and MOVE.
    virtual bool CanPlayerRollDice(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerRollDice(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CanPlayerBuild(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerEndTurn(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerChooseTerminal(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool CanPlayerMove(TSessionID sessionID, TPlayerID playerID);
    virtual void SetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetCanPlayerMove(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual int32_t GetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value);
    virtual void DoSetPlayerMotionAllowance(TSessionID sessionID, TPlayerID playerID, int32_t value);
    virtual bool CanPlayerAct(TSessionID sessionID, TPlayerID playerID);
    virtual bool CanStartRace(TSessionID sessionID);
    virtual uint32_t GetRaceBonus(TSessionID sessionID, int32_t place);
    virtual void SetRaceBonus(TSessionID sessionID, int32_t place, uint32_t value);
    virtual void DoSetRaceBonus(TSessionID sessionID, int32_t place, uint32_t value);
    virtual uint32_t AwardRaceResult(TSessionID sessionID, TPlayerID playerID);
    // The player's place in the current race, 0-based (0 = first), as the session counts it.
    virtual int32_t GetPlayerRacePlace(TSessionID sessionID, TPlayerID playerID);
    virtual int32_t GetPlayerRacePlace2(TSessionID sessionID, TPlayerID playerID);
    virtual uint32_t GetSessionRaceCount(TSessionID sessionID);
    virtual void SetSessionRaceCount(TSessionID sessionID, uint32_t count);
    virtual void DoSetSessionRaceCount(TSessionID sessionID, uint32_t count);
    // The final ranking of a finished session; place 0 is the winner.
    virtual TPlayerID GetSessionRanking(TSessionID sessionID, int32_t place);
    virtual bool CanPlayerTakeTurn(TSessionID sessionID, TPlayerID playerID);
    virtual bool IsPlayerActive(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual uint32_t GetPlayerDiceTotal(TSessionID sessionID, TPlayerID playerID); // 0: not rolled
    // Stores the roll and counts it in the dice statistics.
    virtual void SetPlayerDice(TSessionID sessionID, TPlayerID playerID, uint32_t total);
    virtual uint32_t GetBuildingStageRollCount(TSessionID sessionID, uint8_t total);
    virtual uint32_t GetOperatingStageRollCount(TSessionID sessionID, uint8_t total);
    virtual int32_t GetEndOperatingStageRaces(TSessionID sessionID);
    virtual void SetEndOperatingStageRaces(TSessionID sessionID, int32_t count);
    virtual void DoSetEndOperatingStageRaces(TSessionID sessionID, int32_t count);
    virtual uint32_t GetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount);
    virtual void SetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount, uint32_t value);
    virtual void DoSetEndOperatingStageCredit(TSessionID sessionID, int32_t playerCount, uint32_t value);
    virtual bool IsJointVenturePartner(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID);
    virtual void SetJointVenturePartner(TSessionID sessionID, TPlayerID playerID, TPlayerID otherID,
                                        bool value);
    virtual int32_t GetJointVentureCount(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TPlayerID> GetJointVenturePartners(TSessionID sessionID, TPlayerID playerID);
    virtual float GetPlayerActivationTimeLeft(TSessionID sessionID, TPlayerID playerID); // seconds
    virtual bool IsPlayerAI(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual void DoSetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value);
    virtual bool IsPlayerBusy(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerBusy(TSessionID sessionID, TPlayerID playerID, bool value);

    // ---- Destinations, ferries, map rules and terminal parsing. Map accessors (by name, or by id in
    // the ByID forms) and the two parsers hold the model lock for their whole run.
    virtual bool IsMapSpecialDestination(std::string_view mapName, TTileID tileID) const;
    virtual void SetMapSpecialDestination(std::string_view mapName, TTileID tileID, bool value);
    virtual TIterator<TFerryKey> GetMapFerries(std::string_view mapName) const;
    virtual TIterator<TFerryKey> GetMapFerriesByID(TMapID mapID) const;
    virtual TTileIDPair GetMapFerryEndTiles(std::string_view mapName, const TFerryKey& ferry) const;
    virtual TTileIDPair GetMapFerryEndTilesByID(TMapID mapID, const TFerryKey& ferry) const;
    virtual TIterator<TTileID> GetMapFerryTiles(std::string_view mapName, const TFerryKey& ferry) const;
    virtual TIterator<TTileID> GetMapFerryTilesByID(TMapID mapID, const TFerryKey& ferry) const;
    virtual TIterator<TTrackSegment> GetMapFerrySegments(std::string_view mapName,
                                                         const TFerryKey& ferry) const;
    virtual bool IsMapFerryValidByID(TMapID mapID, const TFerryKey& ferry) const;
    virtual bool IsMapTerritorial(std::string_view mapName, TTileID tileID) const;
    virtual bool IsMapTerritorialByID(TMapID mapID, TTileID tileID) const;
    virtual void SetMapTerritorial(std::string_view mapName, TTileID tileID, bool value);
    virtual void SetMapTerritorialByID(TMapID mapID, TTileID tileID, bool value);
    virtual TStringIterator GetMapRuleNames(std::string_view mapName) const;
    virtual std::string GetMapRule(std::string_view mapName, std::string_view ruleName) const;
    virtual void SetMapRule(std::string_view mapName, std::string_view ruleName, std::string_view value);
    virtual TStringIterator GetMapRuleNamesByID(TMapID mapID) const;
    virtual std::string GetMapRuleByID(TMapID mapID, std::string_view ruleName) const;
    virtual void SetMapRuleByID(TMapID mapID, std::string_view ruleName, std::string_view value);
    virtual TIterator<TTerminal> GetMapTerminals(std::string_view mapName) const;
    virtual TIterator<TTerminal> GetMapTerminalsByID(TMapID mapID) const;
    virtual TIterator<TTerminal> GetMapTownTerminals(std::string_view mapName) const;
    virtual TIterator<TTerminal> GetMapTownTerminalsByID(TMapID mapID) const;
    virtual bool HasMapFerryLine(std::string_view mapName, TTileID tileID) const;
    virtual std::string GetMapSpecialDestinationName(std::string_view mapName, TTileNumber number) const;
    virtual std::string GetMapSpecialDestinationNameByID(TMapID mapID, TTileNumber number) const;
    virtual void SetMapSpecialDestinationName(std::string_view mapName, TTileNumber number,
                                              std::string_view name);
    virtual void SetMapSpecialDestinationNameByID(TMapID mapID, TTileNumber number, std::string_view name);
    // The special-destination numbers that have a name.
    virtual TTileNumbers GetMapSpecialDestinationNumbers(std::string_view mapName) const;
    virtual TTileNumbers GetMapSpecialDestinationNumbersByID(TMapID mapID) const;
    // On the session's map: two dice digits ("23") name a town number, with its tile when exactly one
    // tile carries it; any other text names a town by its place name (without ASCII case). The empty
    // terminal when nothing matches.
    virtual TTerminal ParseTerminal(TSessionID sessionID, std::string_view text);
    // Two dice digits ("45") give that special destination whether or not the map names it; any other
    // text is looked up among the map's special-destination names. tnNone when nothing matches.
    virtual TTileNumber ParseSpecialDestination(TSessionID sessionID, std::string_view text);
    virtual bool IsTownNumber(TTileNumber number) const;
    virtual bool IsTownTerminal(const TTerminal& terminal) const;
    virtual bool IsSpecialDestinationNumber(TTileNumber number) const;
    virtual bool IsSpecialDestinationTerminal(const TTerminal& terminal) const;
    // The name on the session's map; empty when the session has none.
    virtual std::string GetSpecialDestinationName(TSessionID sessionID, TTileNumber number);
    virtual std::string GetTerminalSpecialDestinationName(TSessionID sessionID, const TTerminal& terminal);
    virtual TIterator<TTileID> GetMapSpecialDestinationTiles(std::string_view mapName,
                                                             TTileNumber number) const;
    virtual TIterator<TTileID> GetMapTownTiles(std::string_view mapName, TTileNumber number) const;
    virtual TIterator<TTileID> GetMapTerminalTiles(std::string_view mapName, const TTerminal& terminal) const;
    virtual bool IsFerryOwnedByPlayer(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry);
    virtual void ReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry, bool value);
    // True gives the line to the player alone, False takes it back.
    virtual void DoReleaseFerry(TSessionID sessionID, TPlayerID playerID, const TFerryKey& ferry, bool value);
    virtual TIterator<TFerryKey> GetPlayerFerryLines(TSessionID sessionID, TPlayerID playerID);
    virtual TIterator<TFerryKey> GetPlayerPortFerryLines(TSessionID sessionID, TPlayerID playerID,
                                                         TTileID portTileID);
    virtual bool HasMapFerryDirection(std::string_view mapName, const TFerryKey& ferry, TTileID tileID,
                                      TMapDirection direction) const;
    virtual void AddMapFerryTile(std::string_view mapName, const TFerryKey& ferry, TTileID tileID,
                                 TMapDirection direction);
    virtual TIterator<TTileID> GetMapTilesWithTerrain(std::string_view mapName, TTerrainType terrain) const;
    virtual TIterator<TTileID> GetMapTilesWithTerrainByID(TMapID mapID, TTerrainType terrain) const;
    // The map's size in tiles, from its extent; 0 for a map whose extent is not set.
    virtual int32_t GetMapColumnCount(std::string_view mapName) const;
    virtual int32_t GetMapColumnCountByID(TMapID mapID) const;
    virtual int32_t GetMapRowCount(std::string_view mapName) const;
    virtual int32_t GetMapRowCountByID(TMapID mapID) const;

    // ---- Options, session clients and JSON forms. The client options live in the model's own store
    // and are used under the model lock; a missing option reads as the store answers for it.
    virtual TStringIterator GetModifiedRuleNames(TSessionID sessionID, TDateTime since);
    // Whether GetModifiedRuleNames would name any; false for a missing session.
    virtual bool HasModifiedRules(TSessionID sessionID, TDateTime since);
    virtual std::string GetClientOptionString(TClientID clientID, std::string_view name) const;
    virtual void SetClientOptionString(TClientID clientID, std::string_view name, std::string_view value);
    virtual bool GetClientOptionBoolean(TClientID clientID, std::string_view name) const;
    virtual void SetClientOptionBoolean(TClientID clientID, std::string_view name, bool value);
    virtual int32_t GetClientOptionInteger(TClientID clientID, std::string_view name) const;
    virtual void SetClientOptionInteger(TClientID clientID, std::string_view name, int32_t value);
    virtual bool HasClientOption(TClientID clientID, std::string_view name) const;
    virtual TStringIterator GetClientOptionNames(TClientID clientID) const; // sorted
    virtual TStringIterator GetModifiedClientOptionNames(TClientID clientID, TDateTime since) const;
    virtual std::string GetPlayerJSON(TSessionID sessionID, TPlayerID playerID); // "{}" when missing
    virtual void SetPlayerJSON(TSessionID sessionID, TPlayerID playerID, std::string_view text);
    virtual std::string GetSessionJSON(TSessionID sessionID); // "{}" when missing
    virtual bool HasSessionClient(TSessionID sessionID, TClientID clientID);
    // True attaches the client to the session's notifications, False detaches it.
    virtual void SetSessionClient(TSessionID sessionID, TClientID clientID, bool value);
    virtual TIterator<TClientID> GetSessionClientIDs(TSessionID sessionID);
    virtual bool HasPlayerOption(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual std::string GetPlayerOptionString(TSessionID sessionID, TPlayerID playerID,
                                              std::string_view name);
    virtual void SetPlayerOptionString(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                       std::string_view value);
    virtual bool GetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                        bool value);
    virtual int32_t GetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                        int32_t value);
    virtual double GetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name);
    virtual void SetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                       double value);
    // The empty text (not "{}") when the session is missing.
    virtual std::string GetPlayerOptionsJSON(TSessionID sessionID, TPlayerID playerID);
    virtual void SetPlayerOptionsJSON(TSessionID sessionID, TPlayerID playerID, std::string_view text);
    virtual TStringIterator GetPlayerOptionNames(TSessionID sessionID, TPlayerID playerID);
    virtual TStringIterator GetModifiedPlayerOptionNames(TSessionID sessionID, TPlayerID playerID,
                                                         TDateTime since);
    // ==== end of accessors B

protected:
    // For descendants that build their own maps and sessions. A map is filed under its name in lower
    // case and receives the model's neighbour function; an existing map or session with the same key
    // stays and the new one is dropped (false).
    bool AddMap(std::unique_ptr<TGameMap> map);
    bool AddSession(std::unique_ptr<TGameSession> session);

    // The accessor forms. Map forms run under the model lock; the session form holds a use reference and
    // no model lock while fn runs.
    template <class R, class F>
    R WithMap(std::string_view mapName, R missing, F fn) const {
        std::lock_guard<std::recursive_mutex> lock(modelLock_);
        if (TGameMap* map = FindMap(mapName)) return fn(*map);
        return missing;
    }
    template <class F>
    void WithMap(std::string_view mapName, F fn) const {
        std::lock_guard<std::recursive_mutex> lock(modelLock_);
        if (TGameMap* map = FindMap(mapName)) fn(*map);
    }
    template <class R, class F>
    R WithMapByID(TMapID mapID, R missing, F fn) const {
        std::lock_guard<std::recursive_mutex> lock(modelLock_);
        if (TGameMap* map = FindMapByID(mapID)) return fn(*map);
        return missing;
    }
    template <class F>
    void WithMapByID(TMapID mapID, F fn) const {
        std::lock_guard<std::recursive_mutex> lock(modelLock_);
        if (TGameMap* map = FindMapByID(mapID)) fn(*map);
    }
    template <class R, class F>
    R WithSession(TSessionID sessionID, R missing, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        if (!session) return missing;
        return fn(*session);
    }
    template <class F>
    void WithSession(TSessionID sessionID, F fn) {
        TSessionUseReference session = FindSession(sessionID);
        if (session) fn(*session);
    }

    std::recursive_mutex& ModelLock() const { return modelLock_; }
    // The client-scope options; use them under the model lock.
    TOptions& Options() { return options_; }

private:
    using TMaps = std::map<std::string, std::unique_ptr<TGameMap>>;
    using TSessions = std::map<TSessionID, std::unique_ptr<TGameSession>>;
    using TTiles = TLightUIntDictionary<TMapTile>;

    // Which sessions seat each player id and in which sessions each client holds players, so that finding
    // a free player id or a client's other session costs the same however many sessions there are. The
    // sessions of the table report to it under their own lock; it has a leaf lock of its own, taken
    // after any session lock and never while waiting for another.
    class TPlayerIndex final : public TSessionPlayerIndex {
    public:
        void PlayerSeated(TSessionID sessionID, TPlayerID playerID, TClientID holder, bool seated) override;
        void HolderChanged(TSessionID sessionID, TClientID from, TClientID to) override;
        // The first session (ascending id) that seats the player, or where the client holds a player; 0
        // when none.
        TSessionID FindPlayerSession(TPlayerID playerID) const;
        TSessionID FindClientSession(TClientID clientID) const;
        bool HasPlayer(TPlayerID playerID) const;
        void Clear();

    private:
        void AddHold(TClientID clientID, TSessionID sessionID);
        void DropHold(TClientID clientID, TSessionID sessionID);

        mutable std::mutex lock_;
        // A saved game may seat one id in two sessions: each pair is kept.
        std::set<std::pair<TPlayerID, TSessionID>> seats_;
        // (client, session) -> how many players the client holds there.
        std::map<std::pair<TClientID, TSessionID>, int32_t> holds_;
    };

    static std::string MapKey(std::string_view mapName);
    // Under the model lock: the first map (ascending key) with the id.
    TGameMap* FindMapByIDLocked(TMapID mapID) const;
    // Under the tile lock: the tile's record, or null.
    const TMapTile* FindTileLocked(TTileID tileID) const;
    // Under the model lock: whether a session plays on the map or still holds it.
    bool IsMapInUse(const std::string& key, const TGameMap& map) const;
    // Frees the sessions and then the maps they hold.
    void FreeSessionsAndMaps();

    mutable std::recursive_mutex modelLock_;
    mutable std::shared_mutex tileLock_;
    TMaps maps_;
    TTiles tiles_;
    // Before the sessions, which point at it until they go.
    TPlayerIndex playerIndex_;
    TSessions sessions_;
    TOptions options_;
};

} // namespace tolvane
