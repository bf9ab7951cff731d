// The game commands of itineraries: setting, reading and previewing a player's line, and the way to the next
// switch.

#include "gamecp/TolvaneCP.h"

#include "base/Strings.h"

#include <algorithm>
#include <vector>

namespace tolvane {

namespace {

// A destination word: SPECIAL and a special destination, else a tile of the session's map, else a special
// destination by number or name. Moves the cursor past the words read.
TTerminal ReadDestination(TTolvaneServer& server, TTolvaneCommand& item) {
    std::string word = item.GetString();
    // The prefix forces the special reading. Without it, a word that names a tile and also a
    // special destination is taken as the tile, as the map is asked first.
    if (SameText(word, "SPECIAL")) {
        item.NextParam();
        return TTerminal(server.ParseSpecialDestination(item.SessionID, item.GetString()), 0);
    }
    if (const TTileID tile = server.FindSessionTile(item.SessionID, word); tile != 0) return TTerminal(tile);
    return TTerminal(server.ParseSpecialDestination(item.SessionID, word), 0);
}

// Both destinations; "Missing destination." when the second is absent.
std::pair<TTerminal, TTerminal> ReadDestinations(TTolvaneCP& cp, TTolvaneCommand& item) {
    const TTerminal from = ReadDestination(cp.Server(), item);
    // ReadDestination leaves the cursor on the last word it used, so this step is what reaches the
    // second destination. For "SPECIAL x 12" the first read ends on x and the step moves to 12.
    if (!item.NextParam()) cp.RaiseCommandError("Missing destination.");
    return {from, ReadDestination(cp.Server(), item)};
}

void AddDestinationTokens(TTolvaneCP& cp, TTolvaneCommand& item, const TTerminal& destination) {
    // The tile alone decides the form: TileID 0 marks a terminal without a tile, which is written
    // as SPECIAL and its number, a form ReadDestination takes back.
    if (destination.TileID != 0) {
        cp.AddTileToken(item, destination.TileID);
        return;
    }
    item.AddResponseToken("SPECIAL", false);
    item.AddResponseInt(ToNumber(destination.Number));
}

// Drains the route, so a caller that also needs the number of segments has to collect them first,
// as CmdPlayerQueryItinerary does.
std::vector<TTileID> RouteTiles(TIterator<TTileSegment> route) {
    return ExtractTileIDs(std::move(route)).TakeRest();
}

// ITINERARY FROM dest TO dest LINE {tile}
void AddRouteTokens(TTolvaneCP& cp, TTolvaneCommand& item, const TTerminal& from, const TTerminal& to,
                    const std::vector<TTileID>& tiles) {
    item.AddResponseToken("ITINERARY", false);
    item.AddResponseToken("FROM", false);
    AddDestinationTokens(cp, item, from);
    item.AddResponseToken("TO", false);
    AddDestinationTokens(cp, item, to);
    item.AddResponseToken("LINE", false);
    for (TTileID tile : tiles)
        cp.AddTileToken(item, tile);
}

// Drops a stored line that no longer holds, so that it is afterwards answered as CLEAR. The
// queries call this too, which means that merely asking for an itinerary can change the player's
// state.
void ClearInvalidItinerary(TTolvaneServer& server, TTolvaneCommand& item) {
    if (!server.IsPlayerItineraryValid(item.SessionID, item.PlayerID))
        server.SetPlayerItineraryCount(item.SessionID, item.PlayerID, 0);
}

} // namespace

// Answers with the line stored for item.PlayerID and does not test whether it is valid: callers
// clear or check it beforehand.
void TTolvaneCP::AddItineraryTokens(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    item.AddResponseToken("ITINERARY", false);
    const int32_t count = Server().GetPlayerItineraryCount(session, player);
    if (count == 0) {
        item.AddResponseToken("CLEAR", false);
        return;
    }
    item.AddResponseToken("FROM", false);
    AddTileToken(item, Server().GetPlayerFirstItineraryItem(session, player));
    item.AddResponseToken("TO", false);
    AddTileToken(item, Server().GetPlayerLastItineraryItem(session, player));
    item.AddResponseToken("LINE", false);
    for (TTileID tile : RouteTiles(Server().GetPlayerItinerarySegments(session, player)))
        AddTileToken(item, tile);
    item.AddResponseToken("COST", false);
    item.AddResponseInt(Server().GetPlayerItineraryCost(session, player));
    item.AddResponseToken("LENGTH", false);
    // The itinerary holds two items for each hex of length, so 12 items answer as LENGTH 6; an odd
    // count rounds down.
    item.AddResponseInt(count / 2);
}

// Without parameters this reads the stored line; with two destinations it previews a route, which
// is never appended to the itinerary. A stored line that has become invalid is dropped in both
// forms.
void TTolvaneCP::CmdPlayerQueryItinerary(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    ClearInvalidItinerary(Server(), item);
    if (item.IsEndOfParams()) {
        AddItineraryTokens(item);
        return;
    }
    const auto [from, to] = ReadDestinations(*this, item);
    // Kept as a vector because the segments are used twice, for the tiles of LINE and for LENGTH.
    // If no route is found, LINE stays empty and LENGTH is 0.
    const std::vector<TTileSegment> route = Server().FindPlayerRoute(session, player, from, to).TakeRest();
    AddRouteTokens(*this, item, from, to, ExtractTileIDs(route).TakeRest());
    item.AddResponseToken("COST", false);
    item.AddResponseInt(Server().GetPlayerRouteCost(session, player, from, to));
    item.AddResponseToken("LENGTH", false);
    item.AddResponseInt(static_cast<int64_t>(route.size() / 2));
}

// Replaces the player's line. The new segments go straight into the stored itinerary and are
// judged only at the end, so a refused line leaves the player with none, not with the earlier one.
void TTolvaneCP::CmdPlayerItinerary(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionNotFinished(item);
    CheckOperatingStage(item);
    CheckPlayerConnected(item);
    ClearInvalidItinerary(Server(), item);
    // Must come before the count is reset: a refusal during a race then leaves a valid line in
    // place.
    if (Server().IsSessionRaceStarted(session)) RaiseCommandError("Cannot change line within a race.");
    Server().SetPlayerItineraryCount(session, player, 0);
    if (SameText(item.GetString(), "CLEAR")) {
        item.AddResponseToken("ITINERARY", false);
        item.AddResponseToken("CLEAR", false);
        return;
    }
    // Stores the segments as they are read and tells whether there were any, which is how the loop
    // below notices a leg without a route.
    auto append = [&](TIterator<TTileSegment> route) {
        bool any = false;
        for (const TTileSegment& segment : route) {
            Server().AppendPlayerItineraryItem(session, player, segment);
            any = true;
        }
        return any;
    };
    const std::vector<std::string> words = RemainingTileParams(item);
    if (words.empty()) {
        append(Server().FindPlayerRoute(session, player, Server().GetPlayerStartTerminal(session, player),
                                        Server().GetPlayerEndTerminal(session, player)));
    } else {
        // The listed tiles are waypoints: A B C appends the route from A to B, then that from B to
        // C. A single tile makes no leg and appends nothing.
        TTileID previous = Server().FindSessionTile(session, words.front());
        for (size_t i = 1; i < words.size(); ++i) {
            const TTileID tile = Server().FindSessionTile(session, words[i]);
            // An empty leg ends the line here. The legs before it stay stored, and the validity
            // test below decides on what they make up.
            if (!append(Server().FindPlayerRouteBetweenTiles(session, player, previous, tile))) break;
            previous = tile;
        }
    }
    if (Server().IsPlayerItineraryValid(session, player)) {
        AddItineraryTokens(item);
        return;
    }
    item.AddResponseToken("ITINERARY", false);
    item.AddResponseToken("ERROR", false);
    item.AddResponseToken("Itinerary not allowed", false);
    // The rejected segments are already stored, so they have to be removed again.
    Server().SetPlayerItineraryCount(session, player, 0);
}

// The route is searched for the session, not for a player, between the common terminals unless two
// destinations are given. The answer therefore has no COST or LENGTH.
void TTolvaneCP::CmdSidQueryItinerary(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    TTerminal from = Server().GetCommonStartTerminal(session);
    TTerminal to = Server().GetCommonEndTerminal(session);
    if (!item.IsEndOfParams()) std::tie(from, to) = ReadDestinations(*this, item);
    AddRouteTokens(*this, item, from, to, RouteTiles(Server().FindTerminalRoute(session, from, to)));
}

void TTolvaneCP::CmdSidQueryItineraries(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    item.DeleteCommandResponse(-1);
    for (TPlayerID player : Server().GetSessionPlayerIDs(session).TakeRest()) {
        // ClearInvalidItinerary and AddItineraryTokens take the player from the item, so it must
        // be set before they run.
        item.PlayerID = player;
        item.AddResponseToken("SID", true);
        item.AddResponseInt(static_cast<int32_t>(session));
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(static_cast<int32_t>(player));
        ClearInvalidItinerary(Server(), item);
        AddItineraryTokens(item);
    }
}

// Serves both the session and the player form; player 0 selects the session's routes. The last two
// tiles given set the direction of travel, and the answer extends the list to the next switch,
// then names the tiles where the track goes on.
void TTolvaneCP::CmdQueryNextSwitch(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    std::vector<TTileID> tiles;
    for (const std::string& word : RemainingTileParams(item))
        if (const TTileID tile = Server().FindSessionTile(session, word); tile != 0) tiles.push_back(tile);
    item.AddResponseToken("NEXTSWITCH", false);
    // Words that name no tile were skipped above, so a request made up only of those ends here
    // too, and front() below has a tile to read.
    if (tiles.empty()) RaiseCommandError("Invalid or not enough parameters");

    TTileID previous = 0;
    TTileID next = tiles.front();
    if (tiles.size() == 1) {
        AddTileToken(item, next);
    } else {
        const TTileID a = tiles[tiles.size() - 2];
        const TTileID b = tiles.back();
        // The last tile is taken off because the way from a to b, which may pass tiles between
        // them, is appended in its place.
        tiles.pop_back();
        std::vector<TTileID> way1;
        std::vector<TTileID> way2;
        if (player == 0) {
            const TTileID to =
                Server().GetPlayerNextSwitchTowards(session, a, b, Server().GetPlayerEndTerminal(session, 0));
            way1 = RouteTiles(Server().FindTerminalRoute(session, TTerminal(a), TTerminal(b)));
            way2 = RouteTiles(Server().FindTerminalRoute(session, TTerminal(b), TTerminal(to)));
        } else {
            const TTileID to = Server().DoGetPlayerNextSwitch(session, player, a, b,
                                                              Server().GetPlayerEndTerminal(session, player));
            way1 = RouteTiles(Server().FindPlayerRouteBetweenTiles(session, player, a, b));
            way2 = RouteTiles(Server().FindPlayerRouteBetweenTiles(session, player, b, to));
        }
        way1.insert(way1.end(), way2.begin(), way2.end());
        // A way that comes back through a listed tile drops the loop it made.
        for (TTileID tile : way1) {
            // Pops until no copy of the tile is left, then adds it once. With 1 2 3 listed, a way
            // coming back to 2 removes 3 and 2 and leaves 1 2. This also merges the tile where
            // both ways meet: 5 6 7 followed by 7 8 becomes 5 6 7 8.
            while (std::find(tiles.begin(), tiles.end(), tile) != tiles.end())
                tiles.pop_back();
            tiles.push_back(tile);
        }
        for (TTileID tile : tiles)
            AddTileToken(item, tile);
        // The tile the way came from is left out of CONTINUE below. With a single tile there is no
        // direction, so previous stays 0.
        previous = tiles.size() > 1 ? tiles[tiles.size() - 2] : 0;
        next = tiles.back();
    }

    item.AddResponseToken("CONTINUE", false);
    const TTolvaneData::TMapDirections sides = Server().GetTrackSegmentsAtTile(session, next);
    // The order of this list is the order in which the neighbours appear in the answer.
    for (TMapDirection side : {mdNone, mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight}) {
        if (!sides.Contains(side)) continue;
        const TTileID neighbour = Server().GetNeighbourTile(next, side);
        if (neighbour != previous) AddTileToken(item, neighbour);
    }
}

} // namespace tolvane
