// The model root's accessors of a player's itinerary, train position and race terminals. The session keeps
// itinerary items as half-tracks; here they are tile sides, the half-track outbound at an even index and
// inbound at an odd one, since an itinerary leaves a tile by a side and enters the next by the facing one.

#include "model/TolvaneData.h"

#include <vector>

namespace tolvane {
namespace {

bool IsInboundIndex(int32_t index) {
    return index % 2 != 0;
}

// What the players' terminals have in common, the number and the tile taken apart: a field on which
// some player differs from the first player is cleared.
TTerminal CommonTerminal(TGameSession& session, TTerminal (TGameSession::*terminalOf)(TPlayerID)) {
    TTerminal common;
    bool first = true;
    for (const TPlayerID playerID : session.GetPlayerIDs()) {
        const TTerminal terminal = (session.*terminalOf)(playerID);
        if (first) {
            common = terminal;
            first = false;
            continue;
        }
        if (terminal.Number != common.Number) common.Number = tnNone;
        if (terminal.TileID != common.TileID) common.TileID = 0;
    }
    return common;
}

} // namespace

bool TTolvaneData::IsPlayerItineraryValid(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerItineraryValid(playerID); });
}

TTileID TTolvaneData::GetPlayerTrainItem(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTileID{0},
                       [&](TGameSession& session) { return session.GetPlayerTrainItem(playerID).TileID; });
}

void TTolvaneData::SetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    DoSetPlayerTrainPosition(sessionID, playerID, tileID);
}

void TTolvaneData::DoSetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // Through the reset hook: the rules engine checks the move and charges it to the motion allowance.
    WithSession(sessionID, [&](TGameSession& session) {
        session.ResetPlayerTrainPosition(playerID, TTrackSegment(tileID, tdNone, tlNone));
    });
}

TMapDirection TTolvaneData::GetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, mdNone, [&](TGameSession& session) {
        return session.GetPlayerTrainItem(playerID).GetMapDirection();
    });
}

// The session answers the last item for a position past the end; here there is no item two steps ahead
// then. One and two steps ahead give the same item exactly when two steps run past the end (successive
// items of an itinerary differ; padded empty items give tile 0 either way).
TTileID TTolvaneData::GetPlayerItineraryItemFrom(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTileID{0}, [&](TGameSession& session) -> TTileID {
        const TTrackSegment twoAhead = session.GetPlayerItineraryItemFrom(playerID, 2);
        if (twoAhead == session.GetPlayerItineraryItemFrom(playerID, 1)) return 0;
        return twoAhead.TileID;
    });
}

TTerminal TTolvaneData::GetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTerminal(),
                       [&](TGameSession& session) { return session.GetPlayerStartTerminal(playerID); });
}

void TTolvaneData::SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal) {
    DoSetPlayerStartTerminal(sessionID, playerID, TTerminal(terminal));
}

void TTolvaneData::DoSetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                            const TTerminal& terminal) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerStartTerminal(playerID, terminal); });
}

TTerminal TTolvaneData::GetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTerminal(),
                       [&](TGameSession& session) { return session.GetPlayerEndTerminal(playerID); });
}

void TTolvaneData::SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, const TTerminal& terminal) {
    DoSetPlayerEndTerminal(sessionID, playerID, TTerminal(terminal));
}

void TTolvaneData::DoSetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerEndTerminal(playerID, terminal); });
}

TTerminal TTolvaneData::GetCommonStartTerminal(TSessionID sessionID) {
    return WithSession(sessionID, TTerminal(), [](TGameSession& session) {
        return CommonTerminal(session, &TGameSession::GetPlayerStartTerminal);
    });
}

TTerminal TTolvaneData::GetCommonEndTerminal(TSessionID sessionID) {
    return WithSession(sessionID, TTerminal(), [](TGameSession& session) {
        return CommonTerminal(session, &TGameSession::GetPlayerEndTerminal);
    });
}

TIterator<TTileSegment> TTolvaneData::GetPlayerItinerarySegments(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TIterator<TTileSegment>(std::vector<TTileSegment>()),
                       [&](TGameSession& session) {
                           return ExtractTileSegments(session.GetPlayerItinerarySegments(playerID));
                       });
}

int32_t TTolvaneData::GetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerItineraryCount(playerID); });
}

void TTolvaneData::SetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count) {
    DoSetPlayerItineraryCount(sessionID, playerID, count);
}

void TTolvaneData::DoSetPlayerItineraryCount(TSessionID sessionID, TPlayerID playerID, int32_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerItineraryCount(playerID, count); });
}

TTileSegment TTolvaneData::GetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        return session.GetPlayerItineraryItem(playerID, index).ToTileSegment();
    });
}

void TTolvaneData::SetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                          const TTileSegment& item) {
    DoSetPlayerItineraryItem(sessionID, playerID, index, item);
}

void TTolvaneData::DoSetPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                            const TTileSegment& item) {
    WithSession(sessionID, [&](TGameSession& session) {
        session.SetPlayerItineraryItem(playerID, index, item.ToTrackSegment(IsInboundIndex(index)));
    });
}

// A session without a map has no level to give: the step is stored without one, as a set item is.
// A step either leaves the tile the last item entered (same tile) or enters the next one. Entering a tile the
// itinerary already passed cuts the loop: back to the item that first entered the tile (the rules engine cuts
// behind an item stored again), or to nothing for the start tile, which the itinerary only left; the way out
// comes as the next step. The sense of a step follows from where it lands: a count taken before a cut gave
// steps the wrong sense.
void TTolvaneData::AppendPlayerItineraryItem(TSessionID sessionID, TPlayerID playerID,
                                             const TTileSegment& item) {
    WithSession(sessionID, [&](TGameSession& session) {
        const TTrackSegment last = session.GetPlayerLastItineraryItem(playerID);
        if (last.ToTileSegment() == item) return;
        const int32_t count = session.GetPlayerItineraryCount(playerID);
        if (count > 0 && item.TileID != last.TileID)
            for (int32_t j = 0; j < count; ++j) {
                const TTrackSegment passed = session.GetPlayerItineraryItem(playerID, j);
                if (passed.TileID != item.TileID) continue;
                if (j == 0)
                    session.SetPlayerItineraryCount(playerID, 0);
                else
                    session.SetPlayerItineraryItem(playerID, j, passed);
                return;
            }
        TTrackSegment segment = item.ToTrackSegment(IsInboundIndex(count));
        const TGameMap* map = session.GetMap();
        segment.Level = map ? map->GetTrackLevel(segment.TileID, segment.Direction) : tlNone;
        session.SetPlayerItineraryItem(playerID, count, segment);
    });
}

bool TTolvaneData::IsTileInPlayerItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTileInPlayerItinerary(playerID, tileID);
    });
}

TTileID TTolvaneData::GetPlayerFirstItineraryItem(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTileID{0}, [&](TGameSession& session) {
        return session.GetPlayerFirstItineraryItem(playerID).TileID;
    });
}

TTileID TTolvaneData::GetPlayerLastItineraryItem(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TTileID{0}, [&](TGameSession& session) {
        return session.GetPlayerLastItineraryItem(playerID).TileID;
    });
}

int32_t TTolvaneData::GetPlayerItineraryDistance(TSessionID sessionID, TPlayerID playerID, TTileID fromTileID,
                                                 TTileID toTileID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return session.GetPlayerItineraryDistance(playerID, fromTileID, toTileID);
    });
}

TPlayer TTolvaneData::GetPlayerItineraryOwner(TSessionID sessionID, TPlayerID playerID, int32_t index) {
    return WithSession(sessionID, TPlayer::Clear(), [&](TGameSession& session) {
        return session.GetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index));
    });
}

void TTolvaneData::SetPlayerItineraryOwner(TSessionID sessionID, TPlayerID playerID, int32_t index,
                                           const TPlayer& owner) {
    WithSession(sessionID, [&](TGameSession& session) {
        session.SetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index), owner);
    });
}

bool TTolvaneData::IsPlayerItineraryReady(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerItineraryReady(playerID); });
}

bool TTolvaneData::GetPlayerItineraryFlag(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.GetPlayerItineraryFlag(playerID); });
}

void TTolvaneData::SetPlayerItineraryFlag(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerItineraryFlag(playerID, value); });
}

bool TTolvaneData::CheckPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.CheckPlayerStartTerminal(playerID, tileID);
    });
}

bool TTolvaneData::CheckPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.CheckPlayerEndTerminal(playerID, tileID);
    });
}

} // namespace tolvane
