// The game command processor: reading and changing one player of a session, and removing it.

#include "gamecp/TolvaneCP.h"

#include "base/Numbers.h"
#include "base/Strings.h"

#include <optional>

namespace tolvane {

namespace {

// Three parameters from `position` on that are integers from 0 to 255 make one colour, red in the low
// byte; anything else (300, a name) is a colour text.
std::optional<uint32_t> ColorTriple(const TCommandItem& item, int32_t position) {
    uint32_t color = 0;
    for (int32_t i = 0; i < 3; ++i) {
        // One parameter that is no integer ends the attempt, so "10 20 red" is no triple and the
        // caller then reads 10 alone as a colour text.
        if (!item.IsIntParam(position + i)) return std::nullopt;
        const int32_t value = item.GetIntParam(position + i);
        if (value < 0 || value > 255) return std::nullopt;
        // For 255, 128, 0 the value 255 stays in bits 0 to 7 and 128 moves up to bits 8 to 15,
        // which gives 0x0080FF.
        color |= static_cast<uint32_t>(value) << (8 * i);
    }
    return color;
}

// The credit as a player is told it: rounded down like every credit, and a debt as the debt it is. The
// rules let a credit fall below zero (payments to other owners and fees are not refused for want of it),
// and the build checks still count a debt as no credit at all.
int32_t ToldCredit(TTolvaneData& server, TSessionID sessionID, TPlayerID playerID) {
    // Rounding goes down rather than towards zero: 7.9 is told as 7 and -0.5 as -1, where a plain
    // cast would tell 0 and hide the debt. A session that is not found is told as 0.
    const TSessionUseReference session = server.FindSession(sessionID);
    return session ? FloorToInt32(session->GetPlayerCredit(playerID)) : 0;
}

} // namespace

// Both forms write the same values in the same order. Without labels a reader has only the
// position to go by, so a value added or moved here shifts the ones after it for ?QINFO.
void TTolvaneCP::AddPlayerInfoTokens(TTolvaneCommand& item, bool labels) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    const TClientID client = item.GetClientID();
    auto label = [&](const char* text) {
        if (labels) item.AddResponseToken(text, false);
    };
    // ?INFO writes tiles as the client reads them, ?QINFO as ids.
    auto addTile = [&](TTileID tile) {
        if (labels)
            AddTileToken(item, tile);
        else
            item.AddResponseInt(tile);
    };
    label("NAME");
    item.AddResponseToken(Server().GetPlayerName(session, player), false);
    label("COLOR");
    item.AddResponseToken(Server().GetPlayerColor1Text(session, player), false);
    item.AddResponseToken(Server().GetPlayerColor2Text(session, player), false);
    label("CREDIT");
    item.AddResponseInt(ToldCredit(Server(), session, player));
    label("TURNS");
    item.AddResponseInt(Server().GetPlayerTurns(session, player));
    label("TRACKLENGTH");
    item.AddResponseInt(
        static_cast<int64_t>(Server().GetPlayerTrackSegments(session, player).TakeRest().size()));
    label("POS");
    addTile(Server().GetPlayerTrainItem(session, player));
    label("NEXTPOS");
    addTile(Server().GetPlayerItineraryItemFrom(session, player));
    label("ACTIVE");
    item.AddResponseBool(Server().IsPlayerActive(session, player));
    const TClientID holder = Server().GetPlayerConnectedClient(session, player);
    // Client 0 means no client and must not match: on a player nobody holds, holder is 0 too, and
    // a request without a client would otherwise be told that it is connected.
    const bool connected = client != 0 && holder == client;
    label("CONNECTED");
    item.AddResponseBool(connected);
    label("CHANGABLE");
    item.AddResponseBool(connected || holder == 0);
    label("AI");
    item.AddResponseBool(Server().IsPlayerAI(session, player));
}

void TTolvaneCP::CmdPlayerQueryInfo(TTolvaneCommand& item) {
    item.AddResponseToken("INFO", false);
    AddPlayerInfoTokens(item, true);
}

// Reached through CmdPlayerId, the last response already begins SID, id, PLAYERID, id, so its
// token 2, counted from 0, is PLAYERID and the id is not written a second time.
void TTolvaneCP::CmdPlayerQueryQInfo(TTolvaneCommand& item) {
    // As the direct update of a notice the response names no player yet.
    if (!SameText(item.GetResponseParam(-1, 2), "PLAYERID")) {
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(item.PlayerID);
    }
    item.AddResponseToken("QINFO", false);
    AddPlayerInfoTokens(item, false);
}

void TTolvaneCP::CmdPlayerQueryName(TTolvaneCommand& item) {
    item.AddResponseToken("NAME", false);
    item.AddResponseToken(Server().GetPlayerName(item.SessionID, item.PlayerID), false);
}

// The checks run before SetPlayerName, so one that raises leaves the name as it was, and
// CmdPlayerId turns the exception into an ERROR response. The answer reads the stored name back
// from the server.
void TTolvaneCP::CmdPlayerName(TTolvaneCommand& item) {
    CheckSessionNotFinished(item);
    CheckNoOtherClient(item);
    Server().CheckPlayerName(item.GetString(), item.GetClientID(), item.GetOrigin());
    Server().SetPlayerName(item.SessionID, item.PlayerID, item.GetString());
    Server().NoteSettingChange(item.SessionID);
    CmdPlayerQueryName(item);
}

void TTolvaneCP::CmdPlayerQueryColor(TTolvaneCommand& item) {
    item.AddResponseToken("COLOR", false);
    item.AddResponseToken(Server().GetPlayerColor1Text(item.SessionID, item.PlayerID), false);
    item.AddResponseToken(Server().GetPlayerColor2Text(item.SessionID, item.PlayerID), false);
}

void TTolvaneCP::CmdPlayerColor(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionNotFinished(item);
    CheckNoOtherClient(item);
    int32_t position = item.GetParamIndex();
    // Each colour takes three parameters or one, and position moves on by as many. "255 0 0 blue"
    // is a triple and then a text; "red 0 0 255" is a text and then a triple.
    if (const std::optional<uint32_t> color = ColorTriple(item, position)) {
        Server().SetPlayerColor1(session, player, *color);
        position += 3;
    } else {
        Server().SetPlayerColor1Text(session, player, item.GetParam(position));
        position += 1;
    }
    if (const std::optional<uint32_t> color = ColorTriple(item, position)) {
        Server().SetPlayerColor2(session, player, *color);
    } else if (const std::string text = item.GetParam(position); text.empty()) {
        // A second colour left out follows the first. The first has been set by now, so the text
        // read back is the new one: "red" alone colours both.
        Server().SetPlayerColor2Text(session, player, Server().GetPlayerColor1Text(session, player));
    } else {
        Server().SetPlayerColor2Text(session, player, text);
    }
    Server().NoteSettingChange(session);
    CmdPlayerQueryColor(item);
}

void TTolvaneCP::CmdPlayerQueryAi(TTolvaneCommand& item) {
    item.AddResponseToken("AI", false);
    item.AddResponseBool(Server().IsPlayerAI(item.SessionID, item.PlayerID));
}

void TTolvaneCP::CmdPlayerAi(TTolvaneCommand& item) {
    CheckSessionNotFinished(item);
    CheckNoOtherClient(item);
    Server().SetPlayerAI(item.SessionID, item.PlayerID, item.GetBoolean());
    Server().NoteSettingChange(item.SessionID);
    CmdPlayerQueryAi(item);
}

void TTolvaneCP::CmdPlayerQueryCredit(TTolvaneCommand& item) {
    item.AddResponseToken("CREDIT", false);
    item.AddResponseInt(ToldCredit(Server(), item.SessionID, item.PlayerID));
}

void TTolvaneCP::CmdPlayerQueryTurns(TTolvaneCommand& item) {
    item.AddResponseToken("TURNS", false);
    item.AddResponseInt(Server().GetPlayerTurns(item.SessionID, item.PlayerID));
}

void TTolvaneCP::CmdPlayerQueryTurn(TTolvaneCommand& item) {
    item.AddResponseToken("TURN", false);
    const char* state = "FINISHED";
    // Whether the turn has started is asked first: a turn still to come may count as not finished
    // as well, and would be told as ACTIVE if the two tests changed places.
    if (!Server().IsPlayerTurnStarted(item.SessionID, item.PlayerID))
        state = "PENDING";
    else if (!Server().IsPlayerTurnFinished(item.SessionID, item.PlayerID))
        state = "ACTIVE";
    item.AddResponseToken(state, false);
}

void TTolvaneCP::CmdPlayerQueryTrackLen(TTolvaneCommand& item) {
    item.AddResponseToken("TRACKLEN", false);
    item.AddResponseInt(static_cast<int64_t>(
        Server().GetPlayerTrackSegments(item.SessionID, item.PlayerID).TakeRest().size()));
}

// The two answers are whether a client holds the player and whether it is the asking one: false
// false for a free player, true false for one held by another client, true true for the asker's
// own.
void TTolvaneCP::CmdPlayerQueryConnected(TTolvaneCommand& item) {
    const TClientID holder = Server().GetPlayerConnectedClient(item.SessionID, item.PlayerID);
    item.AddResponseToken("CONNECTED", false);
    item.AddResponseBool(holder != 0);
    item.AddResponseBool(holder != 0 && holder == item.GetClientID());
}

void TTolvaneCP::CmdPlayerQueryTracks(TTolvaneCommand& item) {
    item.AddResponseToken("TRACKS", false);
    // The track goes out as pairs of tiles, one pair per segment: its tile and the neighbour in
    // its direction. Segments that meet repeat the shared tile, and a player without track gets
    // TRACKS alone.
    for (const TTileSegment& segment : Server().GetPlayerTrackSegments(item.SessionID, item.PlayerID)) {
        AddTileToken(item, segment.TileID);
        AddTileToken(item, Server().GetNeighbourTile(segment.TileID, segment.Direction));
    }
}

void TTolvaneCP::CmdPlayerRemove(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionNotFinished(item);
    CheckSessionNotRunning(item);
    CheckNoOtherClient(item);
    // The client lets go while the player still exists, so this has to stay ahead of
    // SetPlayerExists. A request without a client has nothing to release.
    if (item.GetClientID() != 0 && Server().IsPlayerConnected(session, player, item.GetClientID()))
        DisconnectFromPlayer(item, session, player);
    Server().SetPlayerExists(session, player, false);
    // Only a running game hands a turn on: on a waiting session the choice would count a round played.
    if (Server().IsSessionRunning(session)) Server().UpdateActivePlayer(session);
    item.AddResponseToken("REMOVE", false);
    item.AddResponseToken("OK", false);
    // Comes after the REMOVE answer because the notices open responses of their own, and later
    // tokens would land in the last of them. It also marks the session info as announced, so
    // AnnounceSessionChanges does not repeat it.
    NotifySessionInfo(item);
}

} // namespace tolvane
