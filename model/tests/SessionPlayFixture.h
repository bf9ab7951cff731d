#pragma once
// A session on the 5 x 5 hex patch with a scripted random source and a hand-moved clock, with helpers that
// lay built track and itineraries, for the tests of what a session reads and writes during play.

#include "model/GameSession.h"

#include "HexPatch.h"

#include "base/Random.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tolvane::testing {

// The half-tracks of a train running straight along row r from column q0 to column q1 (q0 < q1): out of
// the first tile's centre to the right, then on each further tile in from the left and, but on the last,
// out to the right.
inline std::vector<TTrackSegment> RowRoute(int r, int q0, int q1) {
    std::vector<TTrackSegment> route;
    for (int q = q0; q <= q1; ++q) {
        if (q > q0) route.emplace_back(HexTile(q, r), tdLeftInbound, tlGround);
        if (q < q1) route.emplace_back(HexTile(q, r), tdRightOutbound, tlGround);
    }
    return route;
}

// TSession: TGameSession or a descendant constructed as (id, random source, clock).
template <class TSession>
class TPlaySessionOf {
public:
    explicit TPlaySessionOf(std::vector<uint32_t> script = {0}) : random(std::move(script)) {
        FillWithLand(map);
        session.SetOnGetNeighbourTiles(HexNeighbours);
        session.SetMap(&map);
        session.TestAndClearModified();
    }

    void AddPlayers(std::initializer_list<TPlayerID> ids) {
        for (TPlayerID id : ids)
            session.AddPlayer(id);
    }

    // Builds every segment for the owner with the given operating-cost class.
    void Build(const TPlayer& owner, const std::vector<TTrackSegment>& segments,
               TOperatingCostType type = ocRegular) {
        for (const TTrackSegment& segment : segments) {
            session.SetTrackSegmentBuilt(owner, segment, true);
            session.SetSegmentOperatingCostType(owner, segment, type);
        }
    }

    // Replaces the player's itinerary and marks it decided.
    void SetItinerary(TPlayerID playerID, const std::vector<TTrackSegment>& segments) {
        session.SetPlayerItineraryCount(playerID, 0);
        for (size_t i = 0; i < segments.size(); ++i)
            session.SetPlayerItineraryItem(playerID, static_cast<int32_t>(i), segments[i]);
        session.SetPlayerItineraryFlag(playerID, true);
    }

    TScriptedRandom random;
    TDateTime now = 45000.5; // UTC
    TGameMap map{3};
    TSession session{1, &random, [this] { return now; }};
};

using TPlaySession = TPlaySessionOf<TGameSession>;

} // namespace tolvane::testing
