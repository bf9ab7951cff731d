#pragma once
// The server's rule for the itinerary a player may decide, applied by the client to its plan before the
// plan is sent: a refused plan is not offered for confirmation, and the player is told why.

#include "base/Ids.h"
#include "model/GameSession.h"
#include "model/TLTypes.h"
#include "model/TolvaneData.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The half-tracks a train crosses along the tiles, each tile next to the one before; nothing when two
// tiles in a row are not neighbours (the server lays that part out by its own search).
std::optional<std::vector<TTrackSegment>> ItineraryHalfTracks(const TTolvaneData& data,
                                                              const std::vector<TTileID>& tiles);

// Why the server would refuse the half-tracks as the player's itinerary, as a sentence for the player;
// empty when it would accept them. decided holds the other players' decided itineraries (one missing is
// empty), whose use of the player's track offsets the player's use of theirs. The terminals are not looked at
// here.
std::string ItineraryRefusal(TGameSession& session, TPlayerID playerID,
                             const std::vector<TTrackSegment>& halfTracks,
                             const std::map<TPlayerID, std::vector<TTrackSegment>>& decided);

// Whether the rule leaves the player any itinerary at all from one of the start tiles to one of the end
// tiles: a way over built track (anybody's, the map's own included; a ferry line only where track is built
// on it) that passes no tile twice, with a step on the player's own track or a planning partner's. The limits
// on foreign track are not looked at, so a way found may still be refused; where none is found, the player
// cannot take part in the race.
bool HasAnyItinerary(TGameSession& session, const TTolvaneData& data, TPlayerID playerID,
                     const std::vector<TTileID>& starts, const std::vector<TTileID>& ends);

} // namespace tolvane
