#pragma once
// An engine session on the 5 x 5 hex patch whose route tests answer from a script, with helpers that seat
// connected players and put the session into a stage.

#include "engine/GameEngine.h"

#include "model/tests/SessionPlayFixture.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace tolvane::testing {

// Row 2 of the patch as a ferry crossing: the ports (0,2) and (3,2), water on (1,2) and (2,2), the line
// from west to east completed (which adds the line back as branch 1).
inline void AddFerryRow(TGameMap& map, const TFerryKey& key) {
    const TTileID west = HexTile(0, 2), east = HexTile(3, 2);
    map.SetTerrain(west, Terrain({ttLand, ttFerryPort}));
    map.SetTerrain(east, Terrain({ttLand, ttFerryPort}));
    for (TTileID water : {HexTile(1, 2), HexTile(2, 2)})
        map.SetTerrain(water, Terrain({ttWater}));
    map.AddFerryTile(key, east, mdLeft, true);
    for (TTileID water : {HexTile(1, 2), HexTile(2, 2)})
        for (TMapDirection side : {mdLeft, mdRight})
            map.AddFerryTile(key, water, side, true);
    map.AddFerryTile(key, west, mdRight, true);
    map.CompleteFerry(key, true);
}

// Answers the route test and the terminal route search from Routes: the number of half-tracks of the
// route between two tiles (either way round); pairs not listed are not joined.
class TScriptedEngine : public TGameEngine {
public:
    using TGameEngine::GetSharedRoll;
    using TGameEngine::TGameEngine;

    bool HasRoute(TTileID fromTile, TTileID toTile) override { return Length(fromTile, toTile) != nullptr; }

    TIterator<TTrackSegment> FindTerminalRoute(const TTerminal& from, const TTerminal& to) override {
        const int32_t* length = Length(from.TileID, to.TileID);
        return TIterator<TTrackSegment>(std::vector<TTrackSegment>(
            length ? size_t(*length) : 0, TTrackSegment(from.TileID, tdNone, tlNone)));
    }

    std::map<std::pair<TTileID, TTileID>, int32_t> Routes;

private:
    const int32_t* Length(TTileID a, TTileID b) const {
        auto it = Routes.find({a, b});
        if (it == Routes.end()) it = Routes.find({b, a});
        return it == Routes.end() ? nullptr : &it->second;
    }
};

class TEnginePlay : public TPlaySessionOf<TScriptedEngine> {
public:
    explicit TEnginePlay(std::vector<uint32_t> script = {0}) : TPlaySessionOf(std::move(script)) {}

    // Seats the players, each held by the client with its own id.
    void AddConnectedPlayers(std::initializer_list<TPlayerID> ids) {
        for (TPlayerID id : ids) {
            session.AddPlayer(id);
            session.SetPlayerConnectedClient(id, id);
        }
    }

    void Run() { session.SetRunning(true); }

    void StartOperatingStage() {
        session.SetBuildingStage(true);
        session.SetOperatingStage(true);
    }

    // The race flag without the checks of the engine's setter.
    void MarkRaceStarted() { session.SetFlags(session.GetFlags() | TGameSession::FlagRaceStarted); }

    // Start and end terminal for every player, and every player racing.
    void MakeRacing(const TTerminal& start, const TTerminal& end) {
        const TPlayerID any = session.GetPlayerIDAt(0);
        session.SetPlayerStartTerminal(any, start);
        session.SetPlayerEndTerminal(any, end);
        session.SetPlayerRacing(any, true);
    }

    // The itinerary stored as it is and decided, without the engine's editing rules.
    void PutItinerary(TPlayerID playerID, const std::vector<TTrackSegment>& segments) {
        session.TGameSession::SetPlayerItineraryCount(playerID, 0);
        for (size_t i = 0; i < segments.size(); ++i)
            session.TGameSession::SetPlayerItineraryItem(playerID, static_cast<int32_t>(i), segments[i]);
        session.SetPlayerItineraryFlag(playerID, true);
    }

    TScriptedEngine& engine = session;
};

} // namespace tolvane::testing
