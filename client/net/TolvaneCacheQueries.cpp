// The cache's readers of client-only session and player state, its statistics and the model readers it
// answers itself.

#include "client/net/TolvaneCache.h"

#include "base/Numbers.h"

#include <mutex>
#include <vector>

namespace tolvane {

// False covers both a session whose info has not arrived and one that is not cached at all;
// callers cannot tell the two apart.
bool TTolvaneCache::IsSessionInfoLoaded(TSessionID sessionID) {
    return WithCachedSession(sessionID, false, [](TCachedSession& s) { return s.IsInfoLoaded(); });
}

bool TTolvaneCache::IsSessionRulesLoaded(TSessionID sessionID) {
    return WithCachedSession(sessionID, false, [](TCachedSession& s) { return s.IsRulesLoaded(); });
}

bool TTolvaneCache::IsSessionExclusive(TSessionID sessionID) {
    return WithCachedSession(sessionID, false, [](TCachedSession& s) { return s.IsExclusive(); });
}

bool TTolvaneCache::HasSessionBeenPlayed(TSessionID sessionID) {
    // Unknown counts as played: while the info is not loaded the answer is true, and the other
    // tests would have nothing reliable to go by. Once it is loaded, a running or finished
    // session, one in either stage, or one with at least one round qualifies.
    return !IsSessionInfoLoaded(sessionID) || IsSessionRunning(sessionID) ||
           IsSessionBuildingStage(sessionID) || IsSessionOperatingStage(sessionID) ||
           IsSessionFinished(sessionID) || GetSessionRounds(sessionID) > 0;
}

bool TTolvaneCache::IsSessionOptionsPending(TSessionID sessionID) {
    return WithCachedSession(sessionID, false, [](TCachedSession& s) { return s.IsOptionsPending(); });
}

// A time of 0.0 is the answer for an uncached session, here as in the other time readers, so it
// has to be read as no known time.
TDateTime TTolvaneCache::GetSessionStartTime(TSessionID sessionID) {
    return WithCachedSession(sessionID, TDateTime{0.0}, [](TCachedSession& s) { return s.GetStartTime(); });
}

TDateTime TTolvaneCache::GetSessionStartTimeUTC(TSessionID sessionID) {
    return WithCachedSession(sessionID, TDateTime{0.0},
                             [](TCachedSession& s) { return s.GetStartTimeUTC(); });
}

// The fallback is spelled uint16_t{0} so that it has the very type the method returns; a plain 0
// would be an int.
uint16_t TTolvaneCache::GetUnconnectedTownCount(TSessionID sessionID) {
    return WithCachedSession(sessionID, uint16_t{0},
                             [](TCachedSession& s) { return s.GetUnconnectedTownCount(); });
}

uint16_t TTolvaneCache::GetConnectedTownCount(TSessionID sessionID) {
    return WithCachedSession(sessionID, uint16_t{0},
                             [](TCachedSession& s) { return s.GetConnectedTownCount(); });
}

uint16_t TTolvaneCache::GetUnconnectedSpecialCount(TSessionID sessionID) {
    return WithCachedSession(sessionID, uint16_t{0},
                             [](TCachedSession& s) { return s.GetUnconnectedSpecialCount(); });
}

uint16_t TTolvaneCache::GetConnectedSpecialCount(TSessionID sessionID) {
    return WithCachedSession(sessionID, uint16_t{0},
                             [](TCachedSession& s) { return s.GetConnectedSpecialCount(); });
}

TDateTime TTolvaneCache::GetRulesTime(TSessionID sessionID) {
    return WithCachedSession(sessionID, TDateTime{0.0}, [](TCachedSession& s) { return s.GetRulesTime(); });
}

int32_t TTolvaneCache::GetRemainingDistance(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, int32_t{0},
                             [&](TCachedSession& s) { return s.GetRemainingDistance(playerID); });
}

// An uncached session gives 0.0F and not the value of GetDefaultTrackWidth, so a caller that wants
// a visible line must choose the default itself.
float TTolvaneCache::GetPlayerTrackWidth(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0.0F,
                             [&](TCachedSession& s) { return s.GetPlayerTrackWidth(playerID); });
}

int32_t TTolvaneCache::GetTrackLane(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                    TMapDirection side) {
    return WithCachedSession(sessionID, int32_t{0},
                             [&](TCachedSession& s) { return s.GetTrackLane(playerID, tileID, side); });
}

TIterator<TTileID> TTolvaneCache::GetSelectedTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, TIterator<TTileID>(),
                             [&](TCachedSession& s) { return s.GetSelectedTiles(playerID); });
}

uint32_t TTolvaneCache::GetSelectedTileCount(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0u,
                             [&](TCachedSession& s) { return s.GetSelectedTileCount(playerID); });
}

// Tile 0 stands for no tile and is what an uncached session answers.
TTileID TTolvaneCache::GetSelectedTile(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, TTileID{0},
                             [&](TCachedSession& s) { return s.GetSelectedTile(playerID); });
}

bool TTolvaneCache::IsTileSelected(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& s) { return s.IsTileSelected(playerID, tileID); });
}

TIterator<TTileID> TTolvaneCache::GetTargetTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, TIterator<TTileID>(),
                             [&](TCachedSession& s) { return s.GetTargetTiles(playerID); });
}

uint32_t TTolvaneCache::GetTargetTileCount(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0u,
                             [&](TCachedSession& s) { return s.GetTargetTileCount(playerID); });
}

bool TTolvaneCache::IsTargetTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& s) { return s.IsTargetTile(playerID, tileID); });
}

uint32_t TTolvaneCache::GetRecentTrackCount(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0u,
                             [&](TCachedSession& s) { return s.GetRecentTrackCount(playerID); });
}

// The index is passed on as it is, without a comparison with GetRecentTrackCount. An uncached
// session gives a default-constructed segment.
TTileSegment TTolvaneCache::GetRecentTrackSegment(TSessionID sessionID, TPlayerID playerID, uint32_t index) {
    return WithCachedSession(sessionID, TTileSegment(),
                             [&](TCachedSession& s) { return s.GetRecentTrackSegment(playerID, index); });
}

uint32_t TTolvaneCache::GetDefaultPlayerColor() const {
    return DefaultPlayerColor;
}

float TTolvaneCache::GetDefaultTrackWidth() const {
    return TCachedPlayer::DefaultTrackWidth;
}

int32_t TTolvaneCache::GetMaxPlayerCredit(TSessionID sessionID) {
    return WithCachedSession(sessionID, int32_t{0}, [](TCachedSession& session) {
        // Starting at 0 means that debts never show: credits of -5 and -2 give 0. The credits are
        // compared as doubles and only the winner is rounded, so 12.4 and 12.6 are still told
        // apart.
        double best = 0.0;
        for (const TPlayerID playerID : session.GetPlayerIDs()) {
            const double credit = session.GetPlayerCredit(playerID);
            if (credit > best) best = credit;
        }
        return RoundToInt32(best);
    });
}

uint32_t TTolvaneCache::GetMaxPlayerTrackLength(TSessionID sessionID) {
    return WithCachedSession(sessionID, 0u, [](TCachedSession& session) {
        uint32_t best = 0;
        for (const TPlayerID playerID : session.GetPlayerIDs()) {
            // The length is the number of track segments the session lists for the player, counted
            // anew on each call. With no players, or none with a track, the result is 0.
            const auto length = static_cast<uint32_t>(
                CountItems(session.GetOwnerTrackSegments(TPlayer::CreateAny(playerID))));
            if (length > best) best = length;
        }
        return best;
    });
}

uint32_t TTolvaneCache::GetMinPlayerItineraryCount(TSessionID sessionID) {
    return WithCachedSession(sessionID, 0u, [](TCachedSession& session) {
        uint32_t best = 0;
        for (const TPlayerID playerID : session.GetPlayerIDs()) {
            const int32_t count = session.GetPlayerItineraryCount(playerID);
            // Players with a count of 0 are left out, so the counts 0, 9 and 7 give 7. A best of 0
            // means that none has been found yet; without that test no count could ever be
            // smaller. Asking for a count above 0 first also keeps a negative one from becoming
            // huge in the cast.
            if (count > 0 && (best == 0 || static_cast<uint32_t>(count) < best))
                best = static_cast<uint32_t>(count);
        }
        return best;
    });
}

TIterator<TPlayerID> TTolvaneCache::GetSessionConnectedPlayerIDs(TSessionID sessionID) {
    // The IDs are gathered in a local list that is then moved into the iterator, so the result
    // does not refer to the session. If the session is not cached the callback does not run and
    // the list stays empty.
    std::vector<TPlayerID> ids;
    WithCachedSession(sessionID, [&](TCachedSession& session) {
        for (const TPlayerID playerID : session.GetPlayerIDs())
            if (session.IsPlayerConnected(playerID)) ids.push_back(playerID);
    });
    return TIterator<TPlayerID>(std::move(ids));
}

TMapDirection TTolvaneCache::GetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID) {
    TTileID trainTile = 0;
    TTileID nextTile = 0;
    // Both tiles are read in one callback so that they come from the same visit to the session.
    // The returned true only tells that the callback ran, which separates an uncached session from
    // tiles that are 0.
    const bool known = WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        trainTile = session.GetPlayerTrainItem(playerID).TileID;
        nextTile = session.GetPlayerNextItineraryItem(playerID).TileID;
        return true;
    });
    if (!known) return mdNone;
    // The answer is a direction, not a tile: the side of the train's tile that faces the next tile
    // of its itinerary.
    return GetNeighbourDirection(trainTile, nextTile);
}

std::string TTolvaneCache::GetMapTilePlaceName(std::string_view mapName, TTileID tileID) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    // The base class must be named here. An unqualified call would reach GetMapTileName below,
    // which calls this method first, and the two would call each other without end.
    return TTolvaneData::GetMapTileName(mapName, tileID);
}

std::string TTolvaneCache::GetMapTileName(std::string_view mapName, TTileID tileID) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    std::string name = GetMapTilePlaceName(mapName, tileID);
    // The names are tried in order: the place name, then that of a special destination, then the
    // coordinate. A caller that must know whether a tile has a real place name should use
    // GetMapTilePlaceName, which leaves it empty otherwise.
    if (!name.empty()) return name;
    const TGameMap* map = FindMap(mapName);
    // An unknown map has no destinations to search, so the coordinate, which depends on the tile
    // alone, is given at once.
    if (map == nullptr) return GetTileCoordinate(tileID);
    const TTileNumbers named = map->GetSpecialDestinationNumbers();
    // If several special destinations hold the tile, the first number in the set supplies the
    // name.
    for (const TTileNumber number : named)
        if (ContainsItem(map->GetSpecialDestinationTiles(number), tileID))
            return map->GetSpecialDestinationName(number);
    return GetTileCoordinate(tileID);
}

} // namespace tolvane
