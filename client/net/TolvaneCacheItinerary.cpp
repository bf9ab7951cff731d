// The planned itinerary with its notifications and validity test, the terminals the server offered, and
// the cache's answers to the model's terminal questions.

#include "client/net/TolvaneCache.h"

#include "client/net/ItineraryRule.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

} // namespace

// WithCachedSession runs the callback on the cached session and otherwise hands back its second
// argument. A session that is not cached therefore reads as one without a plan: an empty iterator
// here, 0 or false in the readers below.
TIterator<TTileID> TTolvaneCache::GetPlannedItineraryTiles(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, TIterator<TTileID>(),
                             [&](TCachedSession& s) { return s.GetPlannedItineraryTiles(playerID); });
}

// The length is the index of the last tile, not the number of tiles, since
// IsPlannedItineraryEndValid reads the tile at this very index. A plan of the tiles 5, 8 and 9 at
// the indexes 0, 1 and 2 has the length 2.
uint32_t TTolvaneCache::GetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0u,
                             [&](TCachedSession& s) { return s.GetPlannedItineraryLength(playerID); });
}

uint32_t TTolvaneCache::GetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID) {
    return WithCachedSession(sessionID, 0u,
                             [&](TCachedSession& s) { return s.GetPlannedItineraryCount(playerID); });
}

TTileID TTolvaneCache::GetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index) {
    return WithCachedSession(sessionID, TTileID{0},
                             [&](TCachedSession& s) { return s.GetPlannedItineraryTile(playerID, index); });
}

bool TTolvaneCache::PlannedItineraryContains(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithCachedSession(sessionID, false,
                             [&](TCachedSession& s) { return s.PlannedItineraryContains(playerID, tileID); });
}

// The setters without Do only forward. The comparison with the stored value and the queued events
// come from ChangePlannedItinerary, so a write made straight to the TCachedSession would bypass
// both.
void TTolvaneCache::SetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID, uint32_t length) {
    DoSetPlannedItineraryLength(sessionID, playerID, length);
}

void TTolvaneCache::SetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    DoSetPlannedItineraryCount(sessionID, playerID, count);
}

void TTolvaneCache::SetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                            TTileID tileID) {
    DoSetPlannedItineraryTile(sessionID, playerID, index, tileID);
}

void TTolvaneCache::AddPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    DoAddPlannedItineraryTile(sessionID, playerID, tileID);
}

// change answers false when the value is already there; then nothing is stored or queued.
void TTolvaneCache::ChangePlannedItinerary(TSessionID sessionID, TPlayerID playerID,
                                           const std::function<bool(TCachedSession&)>& change) {
    bool validBefore = false;
    bool validAfter = false;
    // The two validity tests have to enclose the change inside the callback, because the earlier
    // answer cannot be had once the plan is altered. An uncached session gives the fallback false
    // and is treated like an unchanged value.
    const bool changed = WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        validBefore = IsPlannedItineraryValid(sessionID, playerID);
        if (!change(session)) return false;
        validAfter = IsPlannedItineraryValid(sessionID, playerID);
        return true;
    });
    if (!changed) return;
    QueueGameEvent(gekPlannedItineraryChange, sessionID, playerID);
    // A tile added to a plan that stays incomplete queues the itinerary event alone. The tile that
    // reaches the end terminal, with no refusal against the plan, turns false into true and queues
    // this event as well.
    if (validBefore != validAfter) QueueGameEvent(gekPlayerActionsChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlannedItineraryLength(TSessionID sessionID, TPlayerID playerID, uint32_t length) {
    ChangePlannedItinerary(sessionID, playerID, [&](TCachedSession& session) {
        if (session.GetPlannedItineraryLength(playerID) == length) return false;
        session.SetPlannedItineraryLength(playerID, length);
        return true;
    });
}

void TTolvaneCache::DoSetPlannedItineraryCount(TSessionID sessionID, TPlayerID playerID, uint32_t count) {
    ChangePlannedItinerary(sessionID, playerID, [&](TCachedSession& session) {
        if (session.GetPlannedItineraryCount(playerID) == count) return false;
        session.SetPlannedItineraryCount(playerID, count);
        return true;
    });
}

void TTolvaneCache::DoSetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                              TTileID tileID) {
    ChangePlannedItinerary(sessionID, playerID, [&](TCachedSession& session) {
        if (session.GetPlannedItineraryTile(playerID, index) == tileID) return false;
        session.SetPlannedItineraryTile(playerID, index, tileID);
        return true;
    });
}

void TTolvaneCache::DoAddPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // The result is empty in two cases, an uncached session and a tile that is already the last
    // one; both leave the plan alone. The lambda must name its return type because std::nullopt
    // and a uint32_t allow no common deduced type.
    const auto next = WithCachedSession(sessionID, std::optional<uint32_t>(),
                                        [&](TCachedSession& session) -> std::optional<uint32_t> {
                                            const uint32_t last = session.GetPlannedItineraryLength(playerID);
                                            // Only the last tile is compared, so a plan may return
                                            // to an earlier tile. With length 3 and tile 40 at
                                            // index 3, adding 40 does nothing, while adding 41
                                            // writes it at index 4.
                                            if (session.GetPlannedItineraryTile(playerID, last) == tileID)
                                                return std::nullopt;
                                            return last + 1;
                                        });
    if (next) DoSetPlannedItineraryTile(sessionID, playerID, *next, tileID);
}

// Shortens the plan so that the given tile becomes its last one. In the tiles 5, 8, 9, 12 a cut at
// 9 stops the search at index 2, and the length 2 keeps 9 as the end. Of several occurrences the
// first counts; a tile outside the plan changes nothing.
void TTolvaneCache::CutPlannedItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    const auto first = WithCachedSession(
        sessionID, std::optional<uint32_t>(), [&](TCachedSession& session) -> std::optional<uint32_t> {
            uint32_t index = 0;
            for (const TTileID each : session.GetPlannedItineraryTiles(playerID)) {
                if (each == tileID) return index;
                ++index;
            }
            return std::nullopt;
        });
    if (first) SetPlannedItineraryLength(sessionID, playerID, *first);
}

// ---- Offered terminals

TTerminal TTolvaneCache::CompleteTerminal(TSessionID sessionID, const TTerminal& terminal) {
    if (terminal.TileID != 0) return terminal;
    std::vector<TTileID> tiles;
    for (const TTileID tileID : GetMapTerminalTiles(GetSessionMapName(sessionID), terminal))
        tiles.push_back(tileID);
    // Only a single match settles the tile. If number 12 lies on tile 305 alone, the result is 12
    // with 305. With several tiles or none the tile stays 0, and FitsTerminal and
    // CanPlayerJoinRace then go by the number.
    if (tiles.size() != 1) return terminal;
    return TTerminal(terminal.Number, tiles.front());
}

// The reference is to the start or the end option, so both share the comparison, the completion
// and the event. These members are not kept per session: sessionID only finds the map and
// addresses the event.
void TTolvaneCache::StoreTerminalOption(TSessionID sessionID, TTerminal& option, const TTerminal& terminal) {
    if (terminal == option) return;
    option = CompleteTerminal(sessionID, terminal);
    QueueGameEvent(gekSessionChange, sessionID, 0);
}

void TTolvaneCache::SetStartTerminalOption(TSessionID sessionID, const TTerminal& terminal) {
    DoSetStartTerminalOption(sessionID, terminal);
}

void TTolvaneCache::DoSetStartTerminalOption(TSessionID sessionID, const TTerminal& terminal) {
    StoreTerminalOption(sessionID, startTerminalOption_, terminal);
}

void TTolvaneCache::SetEndTerminalOption(TSessionID sessionID, const TTerminal& terminal) {
    DoSetEndTerminalOption(sessionID, terminal);
}

void TTolvaneCache::DoSetEndTerminalOption(TSessionID sessionID, const TTerminal& terminal) {
    StoreTerminalOption(sessionID, endTerminalOption_, terminal);
}

// ---- Validity of the planned itinerary

bool TTolvaneCache::IsPlannedItineraryValid(TSessionID sessionID, TPlayerID playerID) {
    // Completeness must be asked on its own because an incomplete plan also yields an empty
    // refusal. The lock covers both questions; the methods called here take it again, which the
    // recursive mutex permits.
    TGuard lock(ModelLock());
    return IsPlannedItineraryComplete(sessionID, playerID) &&
           GetPlannedItineraryRefusal(sessionID, playerID).empty();
}

bool TTolvaneCache::IsPlannedItineraryComplete(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    return IsPlannedItineraryStartValid(sessionID, playerID) &&
           IsPlannedItineraryEndValid(sessionID, playerID);
}

// An empty text means that no objection is known, not that the plan is valid: an incomplete plan,
// a plan with a gap and an uncached session all give it. The other plans are put to
// ItineraryRefusal together with the half tracks of the players' recorded itineraries.
std::string TTolvaneCache::GetPlannedItineraryRefusal(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    if (!IsPlannedItineraryComplete(sessionID, playerID)) return {};
    const auto halfTracks =
        ItineraryHalfTracks(*this, GetPlannedItineraryTiles(sessionID, playerID).TakeRest());
    // A plan with a gap between two of its tiles is laid out by the server's own search: only the server
    // can judge it.
    if (!halfTracks) return {};
    std::map<TPlayerID, std::vector<TTrackSegment>> decided;
    for (const TPlayerID otherID : GetSessionPlayerIDs(sessionID)) {
        const int32_t items = WithCachedSession(sessionID, 0, [&](TCachedSession& session) {
            return session.GetPlayerItineraryItemCount(otherID);
        });
        std::vector<TTileID> tiles;
        for (int32_t index = 0; index < items; ++index)
            tiles.push_back(GetPlayerItineraryItem(sessionID, otherID, index).TileID);
        // A player whose items cannot be turned into half tracks gets no entry at all, rather than
        // an empty line. The asking player's own recorded itinerary is collected like the others.
        if (auto line = ItineraryHalfTracks(*this, tiles)) decided[otherID] = std::move(*line);
    }
    return WithCachedSession(sessionID, std::string(), [&](TCachedSession& session) {
        return ItineraryRefusal(session, playerID, *halfTracks, decided);
    });
}

bool TTolvaneCache::CanPlayerJoinRace(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    // A terminal of a number that several small towns carry is any of them.
    const std::string map = GetSessionMapName(sessionID);
    const auto tiles = [&](const TTerminal& terminal) {
        if (terminal.TileID != 0) return std::vector<TTileID>{terminal.TileID};
        if (terminal.Number == tnNone) return std::vector<TTileID>();
        return GetMapTerminalTiles(map, terminal).TakeRest();
    };
    const std::vector<TTileID> starts = tiles(GetCommonStartTerminal(sessionID));
    const std::vector<TTileID> ends = tiles(GetCommonEndTerminal(sessionID));
    if (starts.empty() || ends.empty()) {
        // Without the terminals' tiles only the need of a step of the player's own is looked at.
        bool groupHasTrack = GetPlayerTrackSegments(sessionID, playerID).MoveNext();
        // A partner's track counts like the player's own. The flag stands first in the test, so no
        // more segments are fetched once a track has been found.
        for (const TPlayerID partner : GetJointVenturePartners(sessionID, playerID))
            groupHasTrack = groupHasTrack || GetPlayerTrackSegments(sessionID, partner).MoveNext();
        return groupHasTrack;
    }
    // The fallback is true, unlike in the validity questions above, so a session missing from the
    // cache does not by itself bar the player.
    return WithCachedSession(sessionID, true, [&](TCachedSession& session) {
        return HasAnyItinerary(session, *this, playerID, starts, ends);
    });
}

// A terminal with a tile is met by that tile alone, and its connection is not asked. One with only
// a number is met by a tile that carries the number and is connected: tile 305 with number 12 fits
// terminal 12 once it is connected in this session. tnNone fits nothing.
bool TTolvaneCache::FitsTerminal(TSessionID sessionID, TTileID tileID, const TTerminal& terminal) {
    if (terminal.TileID != 0) return tileID == terminal.TileID;
    if (terminal.Number == tnNone) return false;
    if (!IsTileConnected(sessionID, tileID)) return false;
    return GetMapTileNumbers(GetSessionMapName(sessionID), tileID).Contains(terminal.Number);
}

bool TTolvaneCache::IsPlannedItineraryStartValid(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    return FitsTerminal(sessionID, GetPlannedItineraryTile(sessionID, playerID, 0),
                        GetCommonStartTerminal(sessionID));
}

bool TTolvaneCache::IsPlannedItineraryEndValid(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    const uint32_t last = GetPlannedItineraryLength(sessionID, playerID);
    return FitsTerminal(sessionID, GetPlannedItineraryTile(sessionID, playerID, last),
                        GetCommonEndTerminal(sessionID));
}

// ---- The model's terminal questions

TTerminal TTolvaneCache::GetCommonStartTerminal(TSessionID sessionID) {
    // The number decides, not the tile, so an option takes precedence even while its tile is still
    // 0. Without an option the active player's terminal stands for all players.
    if (startTerminalOption_.Number != tnNone) return startTerminalOption_;
    return GetPlayerStartTerminal(sessionID, GetActivePlayerID(sessionID));
}

TTerminal TTolvaneCache::GetCommonEndTerminal(TSessionID sessionID) {
    if (endTerminalOption_.Number != tnNone) return endTerminalOption_;
    return GetPlayerEndTerminal(sessionID, GetActivePlayerID(sessionID));
}

bool TTolvaneCache::IsPlayerRacing(TSessionID sessionID, TPlayerID playerID) {
    TGuard lock(ModelLock());
    // A terminal whose number lies on several tiles keeps tile 0, so nobody counts as racing until
    // both tiles are settled. Only then is the base class asked.
    if (GetCommonStartTerminal(sessionID).TileID == 0) return false;
    if (GetCommonEndTerminal(sessionID).TileID == 0) return false;
    return TTolvaneData::IsPlayerRacing(sessionID, playerID);
}

bool TTolvaneCache::SessionMapHasTerminal(TSessionID sessionID, const TTerminal& terminal) {
    return WithCachedSession(sessionID, false, [&](TCachedSession& session) {
        const TGameMap* map = session.GetMap();
        return map != nullptr && map->HasTerminal(terminal);
    });
}

// The player is ignored because the start terminal is common to all. Its number is paired with the
// tile in question, and the map tells whether that pair is a terminal; a session without a map
// answers false.
bool TTolvaneCache::CheckPlayerStartTerminal(TSessionID sessionID, TPlayerID /*playerID*/, TTileID tileID) {
    return SessionMapHasTerminal(sessionID, TTerminal(GetCommonStartTerminal(sessionID).Number, tileID));
}

bool TTolvaneCache::CheckPlayerEndTerminal(TSessionID sessionID, TPlayerID /*playerID*/, TTileID tileID) {
    return SessionMapHasTerminal(sessionID, TTerminal(GetCommonEndTerminal(sessionID).Number, tileID));
}

void TTolvaneCache::DoSetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                             const TTerminal& terminal) {
    const TTerminal completed = CompleteTerminal(sessionID, terminal);
    // Player 0 stands for all players of the session, and each of them gets a separate store and
    // event. Passing on the completed terminal spares a new lookup when its tile has been found.
    if (playerID == 0) {
        for (const TPlayerID each : GetSessionPlayerIDs(sessionID))
            DoSetPlayerStartTerminal(sessionID, each, completed);
        return;
    }
    TTolvaneData::DoSetPlayerStartTerminal(sessionID, playerID, completed);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

void TTolvaneCache::DoSetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID,
                                           const TTerminal& terminal) {
    const TTerminal completed = CompleteTerminal(sessionID, terminal);
    if (playerID == 0) {
        for (const TPlayerID each : GetSessionPlayerIDs(sessionID))
            DoSetPlayerEndTerminal(sessionID, each, completed);
        return;
    }
    // The comparison needs the completed form: if 305 is the only tile of number 12, a request for
    // 12 without a tile is compared as 12 with 305. An equal terminal is neither stored nor
    // announced.
    if (GetPlayerEndTerminal(sessionID, playerID) == completed) return;
    TTolvaneData::DoSetPlayerEndTerminal(sessionID, playerID, completed);
    QueueGameEvent(gekPlayerChange, sessionID, playerID);
}

} // namespace tolvane
