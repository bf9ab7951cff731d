// The model root's view of a session's towns and network: which towns built track reaches, when the
// building stage is complete, the geometry of tiles (facing sides, turn angles, rings) and home towns.

#include "model/TolvaneData.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tolvane {
namespace {

// As GetNeighbourDirection reads a tile's record: the first entry (mdNone first) that holds the id.
TMapDirection DirectionTo(const TTolvaneData::TMapTile& tile, TTileID neighbourID) {
    for (int32_t d = mdNone; d <= mdBottomRight; ++d)
        if (tile.Neighbours[static_cast<size_t>(d)] == neighbourID) return static_cast<TMapDirection>(d);
    return mdNone;
}

TIterator<TTileID> NoTiles() {
    return TIterator<TTileID>(std::vector<TTileID>());
}

// The town tiles of the session's map, in the map's order, that built track reaches (or does not).
TIterator<TTileID> TownTiles(TGameSession& session, bool connected) {
    std::vector<TTileID> towns;
    if (const TGameMap* map = session.GetMap())
        for (const TTileID tileID : map->GetTilesWithTerrain(ttTown))
            if (session.IsTileConnected(tileID) == connected) towns.push_back(tileID);
    return TIterator<TTileID>(std::move(towns));
}

} // namespace

bool TTolvaneData::IsTileConnected(TSessionID sessionID, TTileID tileID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsTileConnected(tileID); });
}

bool TTolvaneData::HasPlayerTrackAtTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.HasPlayerTrackAtTile(tileID, playerID); });
}

TIterator<TTileSegment> TTolvaneData::GetSidesBetween(TSessionID /*sessionID*/, TTileID tileA,
                                                      TTileID tileB) {
    std::vector<TTileSegment> sides;
    if (AreTilesAdjacent(tileA, tileB)) {
        sides.emplace_back(tileA, GetNeighbourDirection(tileA, tileB));
        sides.emplace_back(tileB, GetNeighbourDirection(tileB, tileA));
    }
    return TIterator<TTileSegment>(std::move(sides));
}

TIterator<TTileID> TTolvaneData::GetConnectedTowns(TSessionID sessionID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return WithSession(sessionID, NoTiles(), [](TGameSession& session) { return TownTiles(session, true); });
}

TIterator<TTileID> TTolvaneData::GetUnconnectedTowns(TSessionID sessionID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return WithSession(sessionID, NoTiles(), [](TGameSession& session) { return TownTiles(session, false); });
}

uint32_t TTolvaneData::GetTownsLeftTurn(TSessionID sessionID, uint32_t townsLeft) {
    return WithSession(sessionID, uint32_t{0}, [&](TGameSession& session) -> uint32_t {
        const TGameMap* map = session.GetMap();
        if (!map) return 0;
        auto unconnected = static_cast<uint32_t>(CountItems(map->GetAllTownTiles()));
        if (unconnected <= townsLeft) return 0;
        for (const TTileID tileID : session.GetConnectedTownsByTurn())
            if (--unconnected <= townsLeft) return session.GetEarliestTurnAtTile(tileID);
        return 0;
    });
}

TTileNumbers TTolvaneData::GetConnectedSpecialDestinationNumbers(TSessionID sessionID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return WithSession(sessionID, TTileNumbers(), [&](TGameSession& session) {
        TTileNumbers connected;
        const TGameMap* map = session.GetMap();
        if (!map) return connected;
        for (const TTileNumber number : map->GetSpecialDestinationNumbers()) {
            const TIterator<TTileID> tiles = map->GetSpecialDestinationTiles(number);
            if (std::any_of(tiles.begin(), tiles.end(),
                            [&](TTileID tileID) { return session.IsTileConnected(tileID); }))
                connected.Include(number);
        }
        return connected;
    });
}

TTileNumbers TTolvaneData::GetUnconnectedSpecialDestinationNumbers(TSessionID sessionID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return WithSession(sessionID, TTileNumbers(), [&](TGameSession& session) {
        const TGameMap* map = session.GetMap();
        if (!map) return TTileNumbers();
        return map->GetSpecialDestinationNumbers() - GetConnectedSpecialDestinationNumbers(sessionID);
    });
}

bool TTolvaneData::IsTileBuildable(TSessionID sessionID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileEnterable(tileID) || session.IsTileLeavable(tileID);
    });
}

// The session's own map: looking it up by the session's map name would miss a renamed map and could
// find a map without a name for a session that has none.
bool TTolvaneData::IsUphill(TSessionID sessionID, TTileID fromTileID, TTileID toTileID) {
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    return WithSession(sessionID, false, [&](TGameSession& session) {
        const TGameMap* map = session.GetMap();
        return map && map->GetTerrain(toTileID).Contains(ttHill) &&
               !map->GetTerrain(fromTileID).Contains(ttHill);
    });
}

// The train enters heading away from the side it came in by, so the curve is measured from the opposite
// of that side (as the session measures it): straight on 0, a slight curve 60, a sharp one 120.
uint16_t TTolvaneData::GetTurnAngleAtTile(TTileID tileID, TTileID fromTileID, TTileID toTileID) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    const TMapTile* tile = FindTileLocked(tileID);
    if (!tile) return 0;
    const TMapDirection in = DirectionTo(*tile, fromTileID);
    const TMapDirection out = DirectionTo(*tile, toTileID);
    if (in == mdNone || out == mdNone) return 0;
    return CurveAngle(Opposite(in), out);
}

bool TTolvaneData::IsBuildingStageComplete(TSessionID sessionID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        if (!session.IsBuildingStage()) return false;
        const int64_t unconnected = CountItems(GetUnconnectedTowns(sessionID));
        if (unconnected == 0) return true;
        const int64_t townsLeft = session.GetRuleInteger("EndBuildingStageTownsLeft");
        if (townsLeft < 0 || unconnected > townsLeft) return false;
        const uint32_t turn = GetTownsLeftTurn(sessionID, static_cast<uint32_t>(townsLeft));
        // Turn 0 is no turn, but as many towns left as the map has held from the start of the game.
        const TGameMap* map = session.GetMap();
        const bool fromStart = map != nullptr && CountItems(map->GetAllTownTiles()) <= townsLeft;
        if (turn == 0 && !fromStart) return false;
        const int64_t idle = int64_t{session.GetTotalTurns()} - int64_t{turn};
        const int64_t limit =
            int64_t{session.GetPlayerCount()} * int64_t{session.GetRuleInteger("EndBuildingStageIdleRounds")};
        return idle >= limit;
    });
}

TIterator<TTerminal> TTolvaneData::GetHomeTownTerminals(TSessionID sessionID) {
    return WithSession(sessionID, TIterator<TTerminal>(std::vector<TTerminal>()),
                       [](TGameSession& session) { return session.GetHomeTownTerminals(); });
}

TIterator<TTileID> TTolvaneData::GetHomeTownLinkTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, NoTiles(), [&](TGameSession& session) {
        std::vector<TTileID> tiles;
        for (const TTrackSegment& segment : session.GetHomeTownStartSegments(playerID))
            if (std::find(tiles.begin(), tiles.end(), segment.TileID) == tiles.end())
                tiles.push_back(segment.TileID);
        return TIterator<TTileID>(std::move(tiles));
    });
}

bool TTolvaneData::IsHomeTownTerminal(TSessionID sessionID, const TTerminal& terminal) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsHomeTownTerminal(terminal.TileID); });
}

void TTolvaneData::SetHomeTownTile(TSessionID sessionID, TTileID tileID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetHomeTownTile(tileID, value); });
}

bool TTolvaneData::GetTileLeaveInDifferentDirections(TSessionID sessionID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.GetTileLeaveInDifferentDirections(tileID);
    });
}

void TTolvaneData::SetTileLeaveInDifferentDirections(TSessionID sessionID, TTileID tileID, bool value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetTileLeaveInDifferentDirections(tileID, value); });
}

// Walks to the ring's corner in each of the six directions and from there along the two sides that
// meet at the corner; every side is walked from both ends, so a side cut by the edge of the tiles is
// still reached from its other end.
TIterator<TTileID> TTolvaneData::GetTilesAtDistance(TTileID tileID, uint16_t distance) const {
    std::shared_lock<std::shared_mutex> tiles(tileLock_);
    std::set<TTileID> ring;
    const auto step = [&](TTileID from, TMapDirection direction) -> TTileID {
        const TMapTile* tile = FindTileLocked(from);
        return tile ? tile->Neighbours[static_cast<size_t>(direction)] : 0;
    };
    const auto walkSide = [&](TTileID corner, TMapDirection direction) {
        TTileID current = corner;
        for (int32_t k = 1; k < distance && FindTileLocked(current); ++k) {
            current = step(current, direction);
            if (current != 0) ring.insert(current);
        }
    };
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        const auto direction = static_cast<TMapDirection>(d);
        TTileID corner = tileID;
        int32_t k = distance;
        for (; k > 0 && FindTileLocked(corner); --k)
            corner = step(corner, direction);
        if (k > 0) continue;
        if (corner == 0 && distance > 0) continue;
        ring.insert(corner);
        walkSide(corner, RotateClockwise(direction, 2));
        walkSide(corner, RotateCounterClockwise(direction, 2));
    }
    return TIterator<TTileID>(std::vector<TTileID>(ring.begin(), ring.end()));
}

} // namespace tolvane
