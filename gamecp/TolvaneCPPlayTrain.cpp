// The game commands of the race: the train's position and moves, the terminals and the fees for foreign
// track.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tolvane {

namespace {

// The side of the train's item as a compass bearing, clockwise from the top.
int32_t Bearing(TMapDirection side) {
    switch (side) {
    case mdLeft:
        return 270;
    case mdRight:
        return 90;
    case mdTopLeft:
        return 330;
    case mdTopRight:
        return 30;
    case mdBottomLeft:
        return 210;
    case mdBottomRight:
        return 150;
    case mdNone:
        break;
    }
    return -1;
}

// A way's cost is looked at before it is rounded: NaN rounds to 0 and would read as free. An impossible
// way, infinite or NaN, is never paid.
bool Affordable(double cost, int32_t allowance) {
    return std::isfinite(cost) && RoundToInt32(cost) <= allowance;
}

// The points a way costs; an impossible way reaches them as the upper clamp.
int32_t WayPoints(double cost) {
    return std::isnan(cost) ? std::numeric_limits<int32_t>::max() : RoundToInt32(cost);
}

// The train may move only in the operating stage, for the active player, along a chosen itinerary.
void CheckMovingPlayer(TTolvaneCP& cp, TTolvaneCommand& item) {
    cp.CheckSessionNotFinished(item);
    cp.CheckOperatingStage(item);
    cp.CheckActivePlayer(item);
    if (cp.Server().GetPlayerFirstItineraryItem(item.SessionID, item.PlayerID) == 0)
        cp.RaiseCommandError("Invalid command: no decision about itinerary yet");
}

// What a move cost and where the train now faces.
void AddMoveEnd(TTolvaneServer& server, TTolvaneCommand& item, int64_t cost) {
    item.AddResponseToken("COST", false);
    item.AddResponseInt(cost);
    item.AddResponseToken("DIR", false);
    item.AddResponseInt(Bearing(server.GetPlayerTrainPosition(item.SessionID, item.PlayerID)));
}

// A terminal argument of one or two words; the cursor moves past them. No word gives the empty terminal.
TTerminal ReadTerminal(TTolvaneServer& server, TTolvaneCommand& item) {
    if (item.IsEndOfParams()) return {};
    const std::string word = item.GetString();
    item.NextParam();
    if (SameText(word, "REGULAR") || SameText(word, "SPECIAL")) {
        const std::string name = item.GetString();
        item.NextParam();
        if (SameText(word, "REGULAR")) return server.ParseTerminal(item.SessionID, name);
        return TTerminal(server.ParseSpecialDestination(item.SessionID, name), 0);
    }
    if (const TTileID tile = server.FindSessionTile(item.SessionID, word); tile != 0) return TTerminal(tile);
    return TTerminal(server.ParseSpecialDestination(item.SessionID, word), 0);
}

} // namespace

// ---- train ----------------------------------------------------------------------------------------------

void TTolvaneCP::CmdPlayerQueryPos(TTolvaneCommand& item) {
    CheckOperatingStage(item);
    item.AddResponseToken("POS", false);
    AddTileToken(item, Server().GetPlayerTrainItem(item.SessionID, item.PlayerID));
    item.AddResponseInt(Bearing(Server().GetPlayerTrainPosition(item.SessionID, item.PlayerID)));
}

void TTolvaneCP::CmdPlayerPos(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckMovingPlayer(*this, item);
    if (!Server().IsPlayerItineraryValid(session, player)) RaiseCommandError("Invalid itinerary");
    const TTileID current = Server().GetPlayerTrainItem(session, player);
    TTileID target = item.IsEndOfParams() ? 0 : static_cast<TTileID>(item.GetInteger());
    if (target == 0) target = Server().GetPlayerLastItineraryItem(session, player);
    if (!Server().IsTileInPlayerItinerary(session, player, target))
        RaiseCommandError(Format("Invalid destination; itinerary does not contain tile %0:s.",
                                 {Server().GetTileCoordinate(target)}));
    // The way is priced from the train's own item, as its moves are charged: from tile to tile, a line
    // passing the train's tile again was priced from that later pass, the loop before it free.
    const TGameEngine::TTrainRun run = Server().GetPlayerTrainRun(session, player, target);
    const double cost = run.Cost;
    if (current == 0) RaiseCommandError("Invalid command: player not participating in current race");
    if (run.Tiles < 1)
        RaiseCommandError(
            Format("Invalid position (train currently on %0:s; maybe tile %1:s not along further "
                   "route)",
                   {Server().GetTileCoordinate(current), Server().GetTileCoordinate(target)}));
    const int32_t allowance = Server().GetPlayerMotionAllowance(session, player);
    if (!Affordable(cost, allowance))
        RaiseCommandError(
            Format("Invalid position: not enough motion points (selected position requires %0:d "
                   "points; available: %1:d points)",
                   {WayPoints(cost), allowance}));

    item.AddResponseToken("POS", false);
    // The run counts the tiles to go, as the train's own tile may come again ahead. The quote sums the
    // steps' own rounded charges, yet a step costing half a point more than the allowance left is
    // refused: the walk ends where the train stands then, and names what the allowance lost.
    TTileID at = current;
    int32_t ran = 0;
    for (; ran < run.Tiles; ++ran) {
        AddTileToken(item, at);
        Server().SetPlayerTrainPosition(session, player,
                                        Server().GetPlayerItineraryItemFrom(session, player));
        const TTileID now = Server().GetPlayerTrainItem(session, player);
        if (now == at) break;
        at = now;
    }
    if (ran == run.Tiles) AddTileToken(item, at);
    AddMoveEnd(Server(), item,
               ran == run.Tiles ? RoundToInt32(cost)
                                : int64_t{allowance} - Server().GetPlayerMotionAllowance(session, player));
}

void TTolvaneCP::CmdPlayerMove(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckMovingPlayer(*this, item);
    if (Server().GetPlayerTrainItem(session, player) == 0)
        RaiseCommandError("Invalid command: player not participating in current race");
    if (!Server().IsPlayerItineraryValid(session, player)) RaiseCommandError("Invalid itinerary");
    int32_t steps = item.IsEndOfParams() ? 0 : item.GetInteger();
    if (steps == 0) steps = Server().GetPlayerMotionAllowance(session, player);

    item.AddResponseToken("POS", false);
    int64_t total = 0;
    for (; steps > 0; --steps) {
        const TTileID current = Server().GetPlayerTrainItem(session, player);
        const TTileID next = Server().GetPlayerItineraryItemFrom(session, player);
        // Past the last tile there is no step to take.
        if (next == 0 || next == current) break;
        const double cost = Server().GetPlayerTrainRun(session, player, next).Cost;
        const int32_t allowance = Server().GetPlayerMotionAllowance(session, player);
        // A step's cost is read as unsigned: one below zero is never paid.
        if (cost < 0 || allowance < 0 || !Affordable(cost, allowance)) break;
        Server().SetPlayerTrainPosition(session, player, next);
        // A refused step would be refused again: the train stays where it is.
        if (Server().GetPlayerTrainItem(session, player) == current) break;
        total += RoundToInt32(cost);
        AddTileToken(item, current);
    }
    AddTileToken(item, Server().GetPlayerTrainItem(session, player));
    AddMoveEnd(Server(), item, total);
}

// ---- terminals ------------------------------------------------------------------------------------------

void TTolvaneCP::AddTerminalTokens(TTolvaneCommand& item, bool drawn) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    const TTerminal start = Server().GetPlayerStartTerminal(session, player);
    const TTerminal end = Server().GetPlayerEndTerminal(session, player);
    const std::string mapName = Server().GetSessionMapName(session);
    for (const TTerminal& terminal : {start, end}) {
        if (Server().IsSpecialDestinationNumber(terminal.Number)) item.AddResponseToken("SPECIAL", false);
        item.AddResponseInt(ToNumber(terminal.Number));
        AddTileToken(item, terminal.TileID);
        item.AddResponseToken(Server().GetMapTileName(mapName, terminal.TileID), false);
    }
    if (Server().IsPlayerRacing(session, player)) {
        item.AddResponseToken("OK", false);
        return;
    }
    // A drawn town terminal keeps its number without a tile and stands for every town of the number: the
    // route is looked for between all their tiles, and such a terminal is named by the first of them.
    auto placeName = [&](const TTerminal& terminal) {
        if (Server().IsSpecialDestinationNumber(terminal.Number))
            return Server().GetSpecialDestinationName(session, terminal.Number);
        const TTileID tile =
            terminal.TileID != 0 ? terminal.TileID : Server().FindMapTileByNumber(mapName, terminal.Number);
        return Server().GetSessionTileName(session, tile);
    };
    std::string reason;
    if (start.Number == tnNone || end.Number == tnNone) {
        reason = "No terminals set.";
    } else if (drawn && !Server().IsRacePossible(session, player)) {
        // The draw looks at every pair it may give: drawing again cannot help until the track changes.
        reason = Format("No race possible: no terminals are joined by a route of at least %0:d hexes.",
                        {Server().GetSessionRuleInteger(session, "MinRouteLength")});
    } else if (const std::vector<TTileSegment> route =
                   Server().FindTerminalRoute(session, start, end).TakeRest();
               route.empty()) {
        reason = Format("No route from %0:s to %1:s.", {placeName(start), placeName(end)});
    } else {
        const auto length = static_cast<int32_t>(route.size() / 2);
        const int32_t minimum = Server().GetSessionRuleInteger(session, "MinRouteLength");
        if (minimum < 0 || length >= minimum)
            reason = "Unknown error.";
        else
            reason = Format("Shortest route has to be at least %0:d hexes (%2:s -> %3:s: %1:d hexes).",
                            {minimum, length, Server().GetSessionTileName(session, route.front().TileID),
                             Server().GetSessionTileName(session, route.back().TileID)});
    }
    item.AddResponseToken("ERROR", false);
    item.AddResponseToken(reason, false);
}

void TTolvaneCP::CmdPlayerQueryTerminal(TTolvaneCommand& item) {
    item.AddResponseToken("TERMINAL", false);
    AddTerminalTokens(item);
}

void TTolvaneCP::CmdPlayerTerminal(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionConnected(item);
    CheckSessionNotFinished(item);
    if (Server().IsSessionRaceStarted(session)) RaiseCommandError("Cannot set terminals during a race.");
    CheckActivePlayer(item);
    if (!Server().CanPlayerChooseTerminal(session, player)) {
        item.AddResponseToken("TERMINAL", false);
    } else if (const std::string word = item.GetString(); SameText(word, "CLEAR")) {
        Server().SetPlayerRacing(session, player, false);
        item.AddResponseToken("TERMINAL", false);
        item.AddResponseToken("CLEAR", false);
        return;
    } else if (SameText(word, "OVERRIDE")) {
        item.NextParam();
        for (const std::string& token : RemainingParams(item))
            item.AddResponseToken(token, false);
        // The notice opens a response of its own, so it comes after the reply.
        NotifySession(item, {"PLAYERID", std::to_string(player), "TERMINAL", "OVERRIDE"});
        return;
    } else {
        const TTerminal start = ReadTerminal(Server(), item);
        const TTerminal end = ReadTerminal(Server(), item);
        Server().SetPlayerStartTerminal(session, player, start);
        Server().SetPlayerEndTerminal(session, player, end);
        // What is still without a number is the engine's to draw.
        const bool drawn = Server().GetPlayerStartTerminal(session, player).Number == tnNone ||
                           Server().GetPlayerEndTerminal(session, player).Number == tnNone;
        Server().SetPlayerRacing(session, player, true);
        item.AddResponseToken("TERMINAL", false);
        item.AddResponseToken(Server().IsPlayerRacing(session, player) ? "OK" : "ERROR", false);
        AddTerminalTokens(item, drawn);
        NotifySession(item, {"TERMINAL"});
        Server().UpdateActivePlayer(session);
        return;
    }
    AddTerminalTokens(item);
    Server().UpdateActivePlayer(session);
}

// ---- fees -----------------------------------------------------------------------------------------------

void TTolvaneCP::CmdPlayerQueryFee(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckOperatingStage(item);
    item.AddResponseToken("FEE", false);
    const bool racing = Server().IsSessionRaceStarted(session);
    for (TPlayerID other : Server().GetSessionPlayerIDs(session).TakeRest()) {
        if (other == player) continue;
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(static_cast<int32_t>(other));
        const int32_t used = Server().DoesPlayerUseOwnerTrack(session, player, other) / 2;
        if (racing) {
            item.AddResponseInt(used);
            continue;
        }
        item.AddResponseInt(Server().CountPlayerStepsOnOwnerTrack(session, player, other) / 2);
        item.AddResponseInt(used);
        item.AddResponseInt(Server().CountPlayerStepsOnSharedTrack(session, player, other) / 2);
    }
    // The player's own share of its itinerary: the segments recorded with the player among their owners.
    int32_t own = 0;
    const int32_t count = Server().GetPlayerItineraryCount(session, player);
    for (int32_t index = 0; index < count; ++index)
        if (Server().GetPlayerItineraryOwner(session, player, index).Contains(player)) ++own;
    item.AddResponseToken("OWN", false);
    item.AddResponseInt(own / 2);
}

void TTolvaneCP::CmdPlayerFee(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionNotFinished(item);
    CheckOperatingStage(item);
    // The usage decides what the player pays: only its own client may set it.
    CheckPlayerConnected(item);
    if (Server().IsSessionRaceStarted(session))
        RaiseCommandError("Usage of foreign players' tracks cannot be changed during a race.");
    for (; !item.IsEndOfParams(); item.NextParam()) {
        if (!SameText(item.GetString(), "PLAYERID")) continue;
        item.NextParam();
        const auto other = static_cast<TPlayerID>(item.GetInteger());
        item.NextParam();
        const int32_t tiles = item.GetInteger();
        if (other == player)
            RaiseCommandError("Usage of own tracks cannot be changed. Use a different itinerary instead.");
        const int32_t lower = Server().CountPlayerStepsOnOwnerTrack(session, player, other) / 2;
        const int32_t upper = Server().CountPlayerStepsOnSharedTrack(session, player, other) / 2;
        if (tiles < lower || tiles > upper)
            RaiseCommandError(
                Format("Length of foreign tracks has to be between %1:d and %2:d for player %0:d",
                       {static_cast<int32_t>(other), lower, upper}));
        Server().PayPlayerTrackFees(session, player, other, 2 * tiles);
    }
    CmdPlayerQueryFee(item);
}

} // namespace tolvane
