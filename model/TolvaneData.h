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
#include <shared_mutex>
#include <string>
#include <string_view>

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
    TSessions sessions_;
    TOptions options_;
};

} // namespace tolvane
