/*
 * Gives cache tests a real cache whose events land in one log, so a test can compare everything
 * its calls raised with one expected list. The constructor hooks a recording handler to the
 * cache's events; changes queue events, Flush delivers them and hands the log over, and Take hands
 * it over without delivering. The patch has to be added before a session names its map, and
 * AddSession empties the log so that setup does not show up in a test's results.
 */
#pragma once
// A game cache with every notification recorded as (name, session, player), and a 5 x 5 hex patch of
// tiles with a land map "Patch" on it.

#include "client/net/TolvaneCache.h"

#include "model/tests/HexPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane::testing {

struct TEventRecord {
    std::string Name;
    TSessionID SessionID = 0;
    TPlayerID PlayerID = 0;

    friend bool operator==(const TEventRecord&, const TEventRecord&) = default;
    // GoogleTest prints through this operator when an assertion fails, so a record reads like
    // SessionAdd(5,0) instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const TEventRecord& record) {
        return out << record.Name << "(" << record.SessionID << "," << record.PlayerID << ")";
    }
};

using TEventLog = std::vector<TEventRecord>;

inline constexpr const char* kPatch = "Patch";

// The patch in the tile table (linked) and as the land map kPatch.
inline void AddPatchTo(TTolvaneData& data) {
    for (int r = 0; r <= 4; ++r)
        for (int q = 0; q <= 4; ++q) {
            TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(HexTile(q, r));
            // Shifts every row half a tile right and 0.866 down, which puts neighbouring centres
            // exactly 1 apart. Tile (2,2) lands at x = 3, y = -1.732.
            tile.PosX = q + 0.5 * r;
            tile.PosY = -std::sqrt(3.0) / 2.0 * r;
            tile.Coordinate = std::to_string(q) + "," + std::to_string(r);
            data.AddTile(tile);
        }
    // Runs after both loops, so the whole patch is in the table when the tiles are linked.
    data.LinkTiles();
    data.SetMapExists(kPatch, true);
    // The result is dereferenced unchecked, so the map must have been created by the line above.
    TGameMap& map = *data.FindMap(kPatch);
    FillWithLand(map);
    map.SetNeighbourFunction(data.GetNeighbourFunction());
}

class TCacheTest : public ::testing::Test {
protected:
    TCacheTest() {
        Attach(cache.OnSessionAdd, "SessionAdd");
        Attach(cache.OnSessionRemove, "SessionRemove");
        Attach(cache.OnSessionChange, "SessionChange");
        Attach(cache.OnMapChange, "MapChange");
        Attach(cache.OnActiveSessionChange, "ActiveSessionChange");
        Attach(cache.OnSessionRunningChange, "SessionRunningChange");
        Attach(cache.OnGameStageChange, "GameStageChange");
        Attach(cache.OnSessionConnectionChange, "SessionConnectionChange");
        Attach(cache.OnControlledPlayerChange, "ControlledPlayerChange");
        Attach(cache.OnPlayerChange, "PlayerChange");
        Attach(cache.OnPlayerConnectionChange, "PlayerConnectionChange");
        Attach(cache.OnPlayerActionsChange, "PlayerActionsChange");
        Attach(cache.OnTracksChange, "TracksChange");
        Attach(cache.OnItineraryChange, "ItineraryChange");
        Attach(cache.OnPlannedItineraryChange, "PlannedItineraryChange");
        Attach(cache.OnTileSelectionChange, "TileSelectionChange");
        Attach(cache.OnTrainPositionChange, "TrainPositionChange");
        Attach(cache.OnStopBuilding, "StopBuilding");
        Attach(cache.OnStopItinerary, "StopItinerary");
        Attach(cache.OnStopMoveTrain, "StopMoveTrain");
        Attach(cache.OnStartBuilding, "StartBuilding");
        Attach(cache.OnStartItinerary, "StartItinerary");
        Attach(cache.OnStartMoveTrain, "StartMoveTrain");
        Attach(cache.OnChatMessageDraftChange, "ChatMessageDraftChange");
    }

    void Attach(TGameEvent& event, std::string name) {
        // The handler keeps its own copy of the name, because the parameter is gone by the time
        // the event fires.
        event = [this, name](TSessionID sessionID, TPlayerID playerID) {
            log.push_back({name, sessionID, playerID});
        };
    }

    // Delivers what is queued and answers everything recorded since the last call.
    TEventLog Flush() {
        cache.FlushGameEvents();
        return Take();
    }
    TEventLog Take() {
        // Swapping with an empty vector clears the log in the same step, so no record is handed
        // out twice.
        TEventLog taken;
        taken.swap(log);
        return taken;
    }

    void AddPatch() { AddPatchTo(cache); }

    // A session with the players, on the map when one is named; nothing of this stays in the log.
    void AddSession(TSessionID sessionID, std::initializer_list<TPlayerID> players,
                    const char* mapName = "") {
        cache.SetSessionExists(sessionID, true);
        // An empty name leaves the session without a map.
        if (*mapName != '\0') cache.DoSetSessionMap(sessionID, mapName);
        for (const TPlayerID playerID : players)
            cache.DoSetPlayerExists(sessionID, playerID, true);
        // The result is dropped on purpose; records and queued events from before this call go
        // with it.
        Flush();
    }

    TCachedPlayer& Player(TSessionID sessionID, TPlayerID playerID) {
        TSessionUseReference session = cache.FindSession(sessionID);
        // Session and player must both exist. The use reference ends here, so the result is good
        // only while the cache keeps them.
        return dynamic_cast<TCachedPlayer&>(*session->GetPlayer(playerID));
    }

    TTolvaneCache cache;
    TEventLog log;
};

} // namespace tolvane::testing
