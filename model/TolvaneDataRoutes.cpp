// The model root's accessors for routes, operating costs, track fees and the records of single tracks.

#include "model/TolvaneData.h"

#include "base/Numbers.h"

#include <limits>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

// Makes an iterator over a new empty vector, for list accessors to give as their fallback, so a
// caller gets a list that ends at once and can loop over it without a special case. The item type
// must be named at the call, as in NoItems<TTileID>(), since there is no argument from which the
// compiler could deduce it.
template <class T>
TIterator<T> NoItems() {
    return TIterator<T>(std::vector<T>());
}

// So many steps reach every segment joined to the start.
constexpr uint32_t UnlimitedRouteSteps = 4294967295u;

// Wraps a bare player id as the TPlayer that many track and route calls of the session take as
// owner. Other session calls below take the id itself, so check which of the two a call expects
// before adding one.
TPlayer OwnerOf(TPlayerID playerID) {
    return TPlayer::CreateAny(playerID);
}

// A tile side is read on its outbound half-track.
TTrackSegment OutboundHalf(TGameSession& session, TTileID tileID, TMapDirection direction) {
    // One half is enough for reading as long as the writers keep both halves equal, which is the
    // purpose of ForBothHalves. A writer that set the inbound half alone would go unnoticed by the
    // accessors that read through here.
    return session.MakeSegment(tileID, ToOutboundTrackDirection(direction));
}

// A tile side is written on both half-tracks, inbound first.
template <class F>
void ForBothHalves(TGameSession& session, TTileID tileID, TMapDirection direction, F write) {
    // The callback runs twice for one tile side, so it should do something that can be repeated
    // with the same value, such as setting a flag or a turn. Adding to a counter here would count
    // the side twice.
    write(session.MakeSegment(tileID, ToInboundTrackDirection(direction)));
    write(session.MakeSegment(tileID, ToOutboundTrackDirection(direction)));
}

} // namespace

bool TTolvaneData::IsPlayerTrackPending(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                        TMapDirection direction) {
    // The callback captures the parameters by reference. That works because WithSession has to run
    // it before it can return the answer; a callback kept for later would refer to parameters that
    // are gone.
    return WithSession(sessionID, false, [&](TGameSession& session) {
        return session.IsTrackSegmentPending(OwnerOf(playerID), OutboundHalf(session, tileID, direction));
    });
}

void TTolvaneData::SetPlayerTrackPending(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TMapDirection direction, bool value) {
    WithSession(sessionID, [&](TGameSession& session) {
        // Both halves get the same value within one session callback, so the session is looked up
        // once and the outbound half that IsPlayerTrackPending reads matches the inbound one.
        ForBothHalves(session, tileID, direction, [&](const TTrackSegment& segment) {
            session.SetTrackSegmentPending(OwnerOf(playerID), segment, value);
        });
    });
}

// ---- Route searches

TIterator<TTileSegment> TTolvaneData::FindTerminalRoute(TSessionID sessionID, const TTerminal& from,
                                                        const TTerminal& to) {
    // The session's route consists of track segments, while callers of the model receive tile
    // segments. ExtractTileSegments makes that change here, as it does for the other list searches
    // below.
    return WithSession(sessionID, NoItems<TTileSegment>(), [&](TGameSession& session) {
        return ExtractTileSegments(session.FindTerminalRoute(from, to));
    });
}

// Gives a single segment where FindTerminalRoute gives the whole list. The index is handed to the
// session unchecked, and the fallback is a default-made TTileSegment, so callers should test the
// result before they use its tile.
TTileSegment TTolvaneData::GetTerminalRouteFirstSegment(TSessionID sessionID, const TTerminal& from,
                                                        const TTerminal& to, int32_t index) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        return session.GetTerminalRouteFirstSegment(from, to, index).ToTileSegment();
    });
}

TIterator<TTileSegment> TTolvaneData::FindPlayerTerminalRoute(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, NoItems<TTileSegment>(), [&](TGameSession& session) {
        // Both ends come from the player's own start and end terminals, reduced to their tile ids.
        // After that it is the same search as in FindOwnerRoute, so a change to how owner routes
        // are searched affects both.
        const TTileID fromTile = session.GetPlayerStartTerminal(playerID).TileID;
        const TTileID toTile = session.GetPlayerEndTerminal(playerID).TileID;
        return ExtractTileSegments(session.FindOwnerRoute(OwnerOf(playerID), fromTile, toTile));
    });
}

// Goes through the session's owner search, which takes bare tile ids. FindPlayerRoute below calls
// a different session search that takes terminals, so the two are not interchangeable even when
// both ends are plain tiles.
TIterator<TTileSegment> TTolvaneData::FindOwnerRoute(TSessionID sessionID, TPlayerID playerID,
                                                     TTileID fromTile, TTileID toTile) {
    return WithSession(sessionID, NoItems<TTileSegment>(), [&](TGameSession& session) {
        return ExtractTileSegments(session.FindOwnerRoute(OwnerOf(playerID), fromTile, toTile));
    });
}

TTileSegment TTolvaneData::GetOwnerRouteFirstSegment(TSessionID sessionID, TPlayerID playerID,
                                                     TTileID fromTile, TTileID toTile, int32_t index) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        return session.GetOwnerRouteFirstSegment(OwnerOf(playerID), fromTile, toTile, index).ToTileSegment();
    });
}

TIterator<TTileSegment> TTolvaneData::FindPlayerRouteBetweenTiles(TSessionID sessionID, TPlayerID playerID,
                                                                  TTileID fromTile, TTileID toTile) {
    // The one-argument terminal is made from a tile id. FindPlayerRouteBetweenTerminals uses the
    // two-argument form with a tile number and 0 instead, so a tile id must not be passed to that
    // method by mistake.
    return FindPlayerRoute(sessionID, playerID, TTerminal(fromTile), TTerminal(toTile));
}

TIterator<TTileSegment> TTolvaneData::FindPlayerRouteBetweenTerminals(TSessionID sessionID,
                                                                      TPlayerID playerID, TTileNumber from,
                                                                      TTileNumber to) {
    return FindPlayerRoute(sessionID, playerID, TTerminal(from, 0), TTerminal(to, 0));
}

// The two variants above end here after turning their arguments into terminals. A change to the
// player search or to its fallback therefore belongs in this method, where it reaches all three.
TIterator<TTileSegment> TTolvaneData::FindPlayerRoute(TSessionID sessionID, TPlayerID playerID,
                                                      const TTerminal& from, const TTerminal& to) {
    return WithSession(sessionID, NoItems<TTileSegment>(), [&](TGameSession& session) {
        return ExtractTileSegments(session.FindPlayerRoute(OwnerOf(playerID), from, to));
    });
}

TTileSegment TTolvaneData::GetPlayerRouteFirstSegment(TSessionID sessionID, TPlayerID playerID,
                                                      TTileID fromTile, TTileID toTile, int32_t index) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        return session.GetPlayerRouteFirstSegment(OwnerOf(playerID), fromTile, toTile, index).ToTileSegment();
    });
}

// Turns the two tile ids into terminals in the same way as FindPlayerRouteBetweenTiles, so the
// cost and the route are asked for with equal end points.
int32_t TTolvaneData::GetPlayerRouteCostBetweenTiles(TSessionID sessionID, TPlayerID playerID,
                                                     TTileID fromTile, TTileID toTile) {
    return GetPlayerRouteCost(sessionID, playerID, TTerminal(fromTile), TTerminal(toTile));
}

int32_t TTolvaneData::GetPlayerRouteCost(TSessionID sessionID, TPlayerID playerID, const TTerminal& from,
                                         const TTerminal& to) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        // The session works out the cost as a fraction and it is rounded only on the way out, so
        // rounding errors do not add up along the route. The fallback 0 looks the same as a route
        // that costs nothing.
        return RoundToInt32(session.GetPlayerRouteCost(OwnerOf(playerID), from, to));
    });
}

// ---- Operating costs

double TTolvaneData::GetStepOperatingCost(TSessionID sessionID, TPlayerID playerID, const TTileSegment& from,
                                          const TTileSegment& to) {
    return WithSession(sessionID, 0.0, [&](TGameSession& session) {
        // On one tile the train crosses the tile: in at the from side, out at the to side. Otherwise it
        // crosses the edge: out at the from side, in at the to side.
        const bool acrossTile = from.TileID == to.TileID;
        // The flag asks for the inbound half when true and is passed inverted for the second
        // segment, so one half is inbound and the other outbound. From tile 7 to tile 7 it is
        // true, then false: in, then out. From tile 7 to tile 8 it is false, then true: out of 7,
        // then into 8. Passing the same flag twice would describe no possible step.
        const TTrackSegment previous = session.CompleteSegment(from.ToTrackSegment(acrossTile));
        const TTrackSegment next = session.CompleteSegment(to.ToTrackSegment(!acrossTile));
        return session.GetStepOperatingCost(OwnerOf(playerID), previous, next);
    });
}

// Takes a track direction, not a map direction, so the caller names the exact half-track and no
// conversion to the outbound half takes place.
TOperatingCostType TTolvaneData::GetSegmentOperatingCostType(TSessionID sessionID, TPlayerID playerID,
                                                             TTileID tileID, TTrackDirection direction) {
    return WithSession(sessionID, ocInvalid, [&](TGameSession& session) {
        return session.GetSegmentOperatingCostType(OwnerOf(playerID), session.MakeSegment(tileID, direction));
    });
}

void TTolvaneData::SetSegmentOperatingCostType(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                               TTrackDirection direction, TOperatingCostType type) {
    WithSession(sessionID, [&](TGameSession& session) {
        // Writes just the half-track that was named, unlike the setters that go through
        // ForBothHalves. A caller who wants the same type on both halves of a tile side has to
        // call twice, once for each track direction.
        session.SetSegmentOperatingCostType(OwnerOf(playerID), session.MakeSegment(tileID, direction), type);
    });
}

// Rounded form of GetPlayerItineraryCostBetweenTiles. Despite the similar name it asks for the
// cost on the player's itinerary, whereas GetPlayerRouteCost asks for that of a route between two
// terminals.
int32_t TTolvaneData::GetPlayerRouteCostBetween(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                                TTileID toTile) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return RoundToInt32(session.GetPlayerItineraryCostBetweenTiles(playerID, fromTile, toTile));
    });
}

// Keeps the fraction. Use this one when costs are to be added up: two parts of 1.4 give 2.8, which
// rounds to 3, while the rounded form yields 1 and 1.
double TTolvaneData::GetPlayerItineraryCostBetweenTiles(TSessionID sessionID, TPlayerID playerID,
                                                        TTileID fromTile, TTileID toTile) {
    return WithSession(sessionID, 0.0, [&](TGameSession& session) {
        return session.GetPlayerItineraryCostBetweenTiles(playerID, fromTile, toTile);
    });
}

int32_t TTolvaneData::GetPlayerItineraryCost(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return RoundToInt32(session.GetPlayerItineraryCost(playerID));
    });
}

double TTolvaneData::GetSessionOperatingCost(TSessionID sessionID, TOperatingCostType type) {
    // The fallback is infinity and not 0, so a missing session cannot pass for free travel and
    // loses every comparison for the lowest cost. Test for it before converting the result to an
    // integer, as infinity has no integer value.
    return WithSession(sessionID, std::numeric_limits<double>::infinity(),
                       [&](TGameSession& session) { return session.GetOperatingCost(type); });
}

void TTolvaneData::SetSessionOperatingCost(TSessionID sessionID, TOperatingCostType type, double value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetOperatingCost(type, value); });
}

// ---- Switches

TTileID TTolvaneData::GetNextSwitch(TSessionID sessionID, TTileID tileID, TMapDirection direction) {
    // An empty terminal stands for a search with no particular destination. The player variants
    // below do the same, so the session call has to go on accepting a default-made TTerminal.
    return GetNextSwitchTowards(sessionID, tileID, direction, TTerminal());
}

TTileID TTolvaneData::GetNextSwitchTowards(TSessionID sessionID, TTileID tileID, TMapDirection direction,
                                           const TTerminal& terminal) {
    return WithSession(sessionID, TTileID{0}, [&](TGameSession& session) {
        return session.GetNextSwitchFrom(OutboundHalf(session, tileID, direction), terminal);
    });
}

TTileID TTolvaneData::GetPlayerNextSwitch(TSessionID sessionID, TTileID fromTile, TTileID toTile) {
    // Player id 0 selects the search that is not tied to an owner; see the choice of route in
    // DoGetPlayerNextSwitch.
    return GetPlayerNextSwitchFrom(sessionID, 0, fromTile, toTile);
}

TTileID TTolvaneData::GetPlayerNextSwitchTowards(TSessionID sessionID, TTileID fromTile, TTileID toTile,
                                                 const TTerminal& terminal) {
    return DoGetPlayerNextSwitch(sessionID, 0, fromTile, toTile, terminal);
}

TTileID TTolvaneData::GetPlayerNextSwitchFrom(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                              TTileID toTile) {
    return DoGetPlayerNextSwitch(sessionID, playerID, fromTile, toTile, TTerminal());
}

TTileID TTolvaneData::DoGetPlayerNextSwitch(TSessionID sessionID, TPlayerID playerID, TTileID fromTile,
                                            TTileID toTile, const TTerminal& terminal) {
    // The return type is spelled out because the callback returns both a literal 0 and the
    // session's result. Without it the compiler would demand that all the returns deduce to one
    // and the same type.
    return WithSession(sessionID, TTileID{0}, [&](TGameSession& session) -> TTileID {
        // The search goes on from the last tile in the direction in which the train arrives there: from
        // the tile before it on a route, which for adjacent tiles is the from tile itself.
        TTileID before = fromTile;
        TTileID last = toTile;
        // For adjacent tiles no route is searched, so the player id has no influence on the result
        // and the step between the two tiles is taken as given.
        if (!AreTilesAdjacent(fromTile, toTile)) {
            const TTerminal from(fromTile);
            const TTerminal to(toTile);
            TIterator<TTrackSegment> route = playerID == 0
                                                 ? session.FindTerminalRoute(from, to)
                                                 : session.FindPlayerRoute(OwnerOf(playerID), from, to);
            // The last two tiles are needed, and an iterator is read from the front, so the route
            // is handed over and drained into a vector. For a route over tiles 10, 11, 12 and 20,
            // before becomes 12 and last becomes 20.
            const std::vector<TTileID> tiles = ExtractTileIDs(std::move(route)).TakeRest();
            // Besides covering the case of no route, this guards the index below: size() is
            // unsigned, so with one tile size() - 2 would wrap to a huge number and read outside
            // the vector.
            if (tiles.size() < 2) return 0;
            before = tiles[tiles.size() - 2];
            last = tiles.back();
            // Tile id 0 counts as no tile, and no direction can be worked out from it. The answer
            // is then 0 as well, the same as for a route that was not found.
            if (before == 0 || last == 0) return 0;
        }
        // The segment leaves the tile before the last one and points at the last one. Using the
        // last tile with the same direction would start the search one tile further on.
        return session.GetNextSwitchFrom(OutboundHalf(session, before, GetNeighbourDirection(before, last)),
                                         terminal);
    });
}

// ---- Track fees

int32_t TTolvaneData::DoesPlayerUseOwnerTrack(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID) {
    // The answer is a number of steps, not a yes or no: 0 means that the player has no steps owned
    // by that player, and a larger number says how many there are.
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.CountStepsOwnedBy(playerID, ownerID); });
}

// The count is a number of steps on the owner's track, not an amount of money. No credit is read
// or changed in this method.
void TTolvaneData::PayPlayerTrackFees(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID,
                                      int32_t count) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetStepsOnTrackOf(playerID, ownerID, count); });
}

// Returns what the player owes the owner, rounded to a whole number, and not a price per step.
int32_t TTolvaneData::GetPlayerFeeRate(TSessionID sessionID, TPlayerID playerID, TPlayerID ownerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return RoundToInt32(session.GetPlayerFeeOwed(playerID, ownerID));
    });
}

// Asks for steps on the owner's sole track. CountPlayerStepsOnSharedTrack makes the session's
// wider query without that restriction, so swapping the two calls changes the numbers even though
// the signatures are the same.
int32_t TTolvaneData::CountPlayerStepsOnOwnerTrack(TSessionID sessionID, TPlayerID playerID,
                                                   TPlayerID ownerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return session.CountStepsOnSoleTrackOf(playerID, ownerID);
    });
}

int32_t TTolvaneData::CountPlayerStepsOnSharedTrack(TSessionID sessionID, TPlayerID playerID,
                                                    TPlayerID ownerID) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.CountStepsOnTrackOf(playerID, ownerID); });
}

TIterator<TTileID> TTolvaneData::GetPlayerReachableTiles(TSessionID sessionID, TPlayerID playerID,
                                                         TTileID fromTile, TTileID /*toTile*/) {
    return WithSession(sessionID, NoItems<TTileID>(), [&](TGameSession& session) {
        // The step limit is the largest 32-bit unsigned value, so in practice the reach depends on
        // the track and not on the limit. The search is given a start tile and no destination.
        return session.GetOwnerRouteTilesUnbounded(OwnerOf(playerID), fromTile, UnlimitedRouteSteps);
    });
}

// ---- Records of single tracks

TTileSegment TTolvaneData::GetFirstTrackSegment(TSessionID sessionID) {
    // First means latest here, because index 0 counts from the newest track backwards.
    // GetFirstTrackOwner follows the same order, so the two describe the same track as long as
    // none is added in between.
    return GetTrackSegmentAt(sessionID, 0);
}

TTileSegment TTolvaneData::GetTrackSegmentAt(TSessionID sessionID, uint32_t index) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        // An index is a position counted from the newest track and not a lasting name: once
        // another track is recorded, the one at 0 is found at 1. Use a track id with
        // GetTrackSegment to keep hold of one track.
        return session.GetTrackSegmentFromLatest(index).ToTileSegment();
    });
}

TPlayer TTolvaneData::GetFirstTrackOwner(TSessionID sessionID) {
    return GetTrackOwnerAt(sessionID, 0);
}

TPlayer TTolvaneData::GetTrackOwnerAt(TSessionID sessionID, uint32_t index) {
    return WithSession(sessionID, TPlayer::Clear(),
                       [&](TGameSession& session) { return session.GetTrackOwnerFromLatest(index); });
}

uint32_t TTolvaneData::GetTrackRailNetworkID(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                             TMapDirection direction) {
    // Only the outbound half is asked, so the answer relies on SetTrackRailNetworkID having
    // written the same id to both halves.
    return WithSession(sessionID, uint32_t{0}, [&](TGameSession& session) {
        return session.GetTrackRailNetworkID(OwnerOf(playerID), tileID, ToOutboundTrackDirection(direction));
    });
}

void TTolvaneData::SetTrackRailNetworkID(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                         TMapDirection direction, uint32_t networkID) {
    WithSession(sessionID, [&](TGameSession& session) {
        // This session call takes a tile and a track direction instead of a segment, so
        // ForBothHalves does not fit and the two writes are spelled out, in the same inbound-first
        // order. Dropping the second would leave GetTrackRailNetworkID with the old id.
        session.SetTrackRailNetworkID(OwnerOf(playerID), tileID, ToInboundTrackDirection(direction),
                                      networkID);
        session.SetTrackRailNetworkID(OwnerOf(playerID), tileID, ToOutboundTrackDirection(direction),
                                      networkID);
    });
}

TPlayer TTolvaneData::GetTrackOwnerAtTileSide(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                              TMapDirection direction) {
    return WithSession(sessionID, TPlayer::Clear(), [&](TGameSession& session) {
        // The plain player id goes in and the owner comes back as a TPlayer. The fallback
        // TPlayer::Clear() is the same empty owner that the other owner accessors give.
        return session.GetTrackOwnerAtTileSide(playerID, tileID, ToOutboundTrackDirection(direction));
    });
}

uint32_t TTolvaneData::GetTrackTurn(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                    TMapDirection direction) {
    return WithSession(sessionID, uint32_t{0}, [&](TGameSession& session) {
        return session.GetTrackSegmentTurn(OwnerOf(playerID), OutboundHalf(session, tileID, direction));
    });
}

void TTolvaneData::SetTrackTurn(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                TMapDirection direction, uint32_t turn) {
    WithSession(sessionID, [&](TGameSession& session) {
        // The turn goes to both halves, since GetTrackTurn reads just the outbound one and code
        // that looks at the inbound half should find the same number.
        ForBothHalves(session, tileID, direction, [&](const TTrackSegment& segment) {
            session.SetTrackSegmentTurn(OwnerOf(playerID), segment, turn);
        });
    });
}

// Looks a track up by its id, whereas GetTrackOwnerAt takes a position from the newest track. Both
// are uint32_t, so the compiler will not notice if one is passed for the other.
TPlayer TTolvaneData::GetTrackOwner(TSessionID sessionID, uint32_t trackID) {
    return WithSession(sessionID, TPlayer::Clear(),
                       [&](TGameSession& session) { return session.GetTrackOwner(trackID); });
}

TTileSegment TTolvaneData::GetTrackSegment(TSessionID sessionID, uint32_t trackID) {
    return WithSession(sessionID, TTileSegment(), [&](TGameSession& session) {
        return session.GetTrackSegment(trackID).ToTileSegment();
    });
}

// Gives ids and not positions, so each can be passed on to GetTrackOwner and GetTrackSegment even
// when more tracks are recorded while the caller works through the list.
TIterator<uint32_t> TTolvaneData::GetTrackIDsSince(TSessionID sessionID, TDateTime since) {
    return WithSession(sessionID, NoItems<uint32_t>(),
                       [&](TGameSession& session) { return session.GetTrackIDsSince(since); });
}

} // namespace tolvane
