// The same counting as the server's itinerary check, on the client's copy of the session. The server
// records who was paid for a shared piece of track only when the itinerary is decided; a plan has no such
// record, so every piece goes to its owner as the server looks it up: the player's own track first, else
// the last owner listed.

#include "client/net/ItineraryRule.h"

#include "base/Format.h"

#include <cstdint>

namespace tolvane {

namespace {

TPlayer HalfTrackOwner(TGameSession& session, TPlayerID playerID, const TTrackSegment& halfTrack) {
    TPlayer owner;
    for (TPlayerID ownerID : session.GetTrackOwnerIDsAtTileSide(halfTrack.TileID, halfTrack.Direction)) {
        owner = session.GetTrackOwnerAtTileSide(ownerID, halfTrack.TileID, halfTrack.Direction);
        if (ownerID == playerID) break;
    }
    return owner;
}

// Partners share their track until both have decided their itineraries.
TPlayer PlanningGroup(TGameSession& session, TPlayerID playerID) {
    for (TPlayerID partner : session.GetPlayerJointVenturePartners(playerID))
        if (!session.GetPlayerItineraryFlag(playerID) || !session.GetPlayerItineraryFlag(partner))
            return TPlayer(playerID, partner);
    return TPlayer(playerID);
}

// The half-tracks of the traveller's line whose owner is ownerID and not the traveller.
int64_t CountOnTrackOf(TGameSession& session, TPlayerID travellerID, const std::vector<TTrackSegment>& line,
                       TPlayerID ownerID) {
    const TPlayer self = TPlayer::CreateAny(travellerID);
    const TPlayer wanted = TPlayer::CreateAny(ownerID);
    int64_t count = 0;
    for (const TTrackSegment& halfTrack : line) {
        const TPlayer owner = HalfTrackOwner(session, travellerID, halfTrack);
        if (!owner.Matches(self) && owner.Matches(wanted)) ++count;
    }
    return count;
}

} // namespace

std::optional<std::vector<TTrackSegment>> ItineraryHalfTracks(const TTolvaneData& data,
                                                              const std::vector<TTileID>& tiles) {
    std::vector<TTrackSegment> halfTracks;
    for (size_t i = 0; i + 1 < tiles.size(); ++i) {
        const TMapDirection side = data.GetNeighbourDirection(tiles[i], tiles[i + 1]);
        if (side == mdNone) return std::nullopt;
        const TTrackDirection out = ToOutboundTrackDirection(side);
        halfTracks.emplace_back(tiles[i], out, tlGround);
        halfTracks.emplace_back(tiles[i + 1], AcrossEdge(out), tlGround);
    }
    return halfTracks;
}

std::string ItineraryRefusal(TGameSession& session, TPlayerID playerID,
                             const std::vector<TTrackSegment>& halfTracks,
                             const std::map<TPlayerID, std::vector<TTrackSegment>>& decided) {
    for (const TTrackSegment& halfTrack : halfTracks)
        if (!session.GetTrackOwnerIDsAtTileSide(halfTrack.TileID, halfTrack.Direction).MoveNext())
            return "The itinerary runs where no track is built.";
    const int64_t minLength = session.GetRuleInteger("MinRouteLength");
    const auto steps = static_cast<int64_t>(halfTracks.size() / 2);
    if (minLength >= 0 && static_cast<int64_t>(halfTracks.size()) < 2 * minLength)
        return Format("The itinerary is %0:d steps long; the rules want at least %1:d.", {steps, minLength});
    const TPlayer group = PlanningGroup(session, playerID);
    bool ownStep = false;
    for (const TTrackSegment& halfTrack : halfTracks) {
        const TPlayer owner = HalfTrackOwner(session, playerID, halfTrack);
        ownStep = ownStep || owner.Contains(group.A) || owner.Contains(group.B);
    }
    // Itineraries are chosen before a race and track is built only once every train has arrived, so the
    // advice to build holds only where the server says the player may build now.
    if (!ownStep && session.CanPlayerBuild(playerID))
        return "The itinerary runs on other players' track only; the rules want at least one step on "
               "your own track. Build track between the terminals, or choose a way over your own.";
    if (!ownStep)
        return "The itinerary runs on other players' track only; the rules want at least one step on "
               "your own track or a joint-venture partner's. Building is closed until this race ends: "
               "choose a way with such a step, or, where none joins the terminals, finish your turn and sit "
               "out this race.";
    const int64_t allowed = 2 * int64_t{session.GetRuleInteger("MaxUsageOfForeignTracks")};
    for (TPlayerID otherID : session.GetPlayerIDs()) {
        if (group.Contains(otherID)) continue;
        const int64_t used = CountOnTrackOf(session, playerID, halfTracks, otherID);
        const auto line = decided.find(otherID);
        const int64_t lent =
            line != decided.end() ? CountOnTrackOf(session, otherID, line->second, playerID) : 0;
        if (used - lent > allowed)
            return Format("The itinerary runs too far on %0:s's track; the rules allow at most %1:d steps "
                          "more on it than %0:s's itinerary runs on yours.",
                          {session.GetPlayerName(otherID), allowed / 2});
    }
    return {};
}

} // namespace tolvane
