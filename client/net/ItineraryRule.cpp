// The same counting as the server's itinerary check, on the client's copy of the session. The server
// records who was paid for a shared piece of track only when the itinerary is decided; a plan has no such
// record, so every piece goes to its owner as the server looks it up: the player's own track first, else
// the last owner listed.

#include "client/net/ItineraryRule.h"

#include "base/Format.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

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

bool IsOwnStep(TGameSession& session, TPlayerID playerID, const TPlayer& group,
               const TTrackSegment& halfTrack) {
    const TPlayer owner = HalfTrackOwner(session, playerID, halfTrack);
    return owner.Contains(group.A) || owner.Contains(group.B);
}

// Built by anybody: the map's own track, which belongs to nobody, carries trains as well.
bool HasTrack(TGameSession& session, const TTrackSegment& halfTrack) {
    return session.IsSegmentBuilt(session.CompleteSegment(halfTrack));
}

} // namespace

bool HasAnyItinerary(TGameSession& session, const TTolvaneData& data, TPlayerID playerID,
                     const std::vector<TTileID>& starts, const std::vector<TTileID>& ends) {
    const TPlayer group = PlanningGroup(session, playerID);
    // The tiles reachable from the start over built track, and the steps between them.
    std::map<TTileID, int32_t> index;
    std::vector<TTileID> tiles;
    struct TStep {
        int32_t From, To;
        bool Own;
    };
    std::vector<TStep> steps;
    const auto reach = [&](TTileID tileID) {
        const auto [at, added] = index.try_emplace(tileID, static_cast<int32_t>(tiles.size()));
        if (added) tiles.push_back(tileID);
        return at->second;
    };
    for (const TTileID tileID : starts)
        if (tileID != 0) reach(tileID);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TTileID tileID = tiles[i];
        for (const TMapDirection side :
             {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight}) {
            const TTileID neighbourID = data.GetNeighbourTile(tileID, side);
            if (neighbourID == 0) continue;
            const TTrackDirection out = ToOutboundTrackDirection(side);
            const TTrackSegment here(tileID, out, tlGround);
            const TTrackSegment there(neighbourID, AcrossEdge(out), tlGround);
            // A ferry line joins only where track is built on it, as anywhere else.
            if (!HasTrack(session, here) || !HasTrack(session, there)) continue;
            const bool own =
                IsOwnStep(session, playerID, group, here) || IsOwnStep(session, playerID, group, there);
            const int32_t to = reach(neighbourID);
            if (static_cast<int32_t>(i) < to) steps.push_back({static_cast<int32_t>(i), to, own});
        }
    }
    std::vector<int32_t> targets;
    for (const TTileID tileID : ends)
        if (const auto found = index.find(tileID); found != index.end()) targets.push_back(found->second);
    if (targets.empty()) return false;

    // An itinerary visits no tile twice (a loop is cut off), so a step of the player's own counts only
    // where a way runs from a start to one of its ends and on from its other end to an end, the two ways
    // sharing no tile: two paths of a unit flow from the step's ends to the starts and ends, each tile
    // passed once.
    const auto n = static_cast<int32_t>(tiles.size());
    for (const TStep& own : steps) {
        if (!own.Own) continue;
        // Nodes: tile i enters at 2i and leaves at 2i + 1; the step's ends are fed from 2n; the starts
        // gather at 2n + 2 and the ends at 2n + 3, each passing one way on to the drain at 2n + 1.
        struct TEdge {
            int32_t To;
            int32_t Capacity;
        };
        std::vector<TEdge> edges;
        std::vector<std::vector<int32_t>> out(static_cast<size_t>(2 * n + 4));
        const auto link = [&](int32_t from, int32_t to) {
            out[static_cast<size_t>(from)].push_back(static_cast<int32_t>(edges.size()));
            edges.push_back({to, 1});
            out[static_cast<size_t>(to)].push_back(static_cast<int32_t>(edges.size()));
            edges.push_back({from, 0});
        };
        const int32_t source = 2 * n, sink = 2 * n + 1, startsMeet = 2 * n + 2, endsMeet = 2 * n + 3;
        for (int32_t i = 0; i < n; ++i)
            link(2 * i, 2 * i + 1);
        for (const TStep& step : steps) {
            link(2 * step.From + 1, 2 * step.To);
            link(2 * step.To + 1, 2 * step.From);
        }
        link(source, 2 * own.From);
        link(source, 2 * own.To);
        for (const TTileID tileID : starts)
            if (const auto found = index.find(tileID); found != index.end())
                link(2 * found->second + 1, startsMeet);
        for (const int32_t target : targets)
            link(2 * target + 1, endsMeet);
        link(startsMeet, sink);
        link(endsMeet, sink);
        int32_t flow = 0;
        for (; flow < 2; ++flow) {
            std::vector<int32_t> via(static_cast<size_t>(2 * n + 4), -1);
            std::deque<int32_t> next{source};
            while (!next.empty() && via[static_cast<size_t>(sink)] < 0) {
                const int32_t node = next.front();
                next.pop_front();
                for (const int32_t e : out[static_cast<size_t>(node)]) {
                    const TEdge& edge = edges[static_cast<size_t>(e)];
                    if (edge.Capacity == 0 || edge.To == source || via[static_cast<size_t>(edge.To)] >= 0)
                        continue;
                    via[static_cast<size_t>(edge.To)] = e;
                    next.push_back(edge.To);
                }
            }
            if (via[static_cast<size_t>(sink)] < 0) break;
            for (int32_t node = sink; node != source;) {
                const int32_t e = via[static_cast<size_t>(node)];
                --edges[static_cast<size_t>(e)].Capacity;
                ++edges[static_cast<size_t>(e ^ 1)].Capacity;
                node = edges[static_cast<size_t>(e ^ 1)].To;
            }
        }
        if (flow == 2) return true;
    }
    return false;
}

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
        if (!HasTrack(session, halfTrack)) return "The itinerary runs where no track is built.";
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
        if (used - lent <= allowed) continue;
        // Nothing of an itinerary still to be chosen can make up for the excess now: what is left to change
        // is the player's own way.
        if (line == decided.end() || line->second.empty())
            return Format(
                "The itinerary runs too far on %0:s's track; %0:s has chosen no itinerary yet, so "
                "none of it runs on yours to make up for it, and the rules allow at most %1:d steps "
                "on %0:s's track. Choose a way with fewer steps on it and more on your own track.",
                {session.GetPlayerName(otherID), allowed / 2});
        return Format("The itinerary runs too far on %0:s's track; the rules allow at most %1:d steps "
                      "more on it than %0:s's itinerary runs on yours.",
                      {session.GetPlayerName(otherID), allowed / 2});
    }
    return {};
}

} // namespace tolvane
