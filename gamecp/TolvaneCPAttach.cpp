// The game command processor: taking and releasing players, attaching to a session's notices, chat, echo
// and the release of a client that went away.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"

#include <algorithm>

namespace tolvane {

void TTolvaneCP::CmdEcho(TTolvaneCommand& item) {
    item.AddResponseToken("ECHO", true);
    for (const std::string& token : RemainingParams(item))
        item.AddResponseToken(token, false);
}

void TTolvaneCP::CmdClose(TTolvaneCommand& item) {
    // Only the hub may say that a client has gone.
    if ((item.GetFlags() & rfTrusted) == 0) return;
    const TClientID client = item.GetClientID();
    const TSessionID played = Server().FindClientSession(client);
    if (played != 0) {
        item.UseSession(played);
        item.AddResponseToken("NOP", true);
        DisconnectFromSession(item, played, false);
    }
    Server().DisconnectClient(client);
    Server().ForgetSessionCreator(client);
    DropClientAliases(client);
    ForgetPausedLines(client);
    // Nor is it told of any session again: its id would stay in the notices of every session it watched.
    for (TSessionID session : Server().GetSessionIDs())
        Server().SetSessionClient(session, client, false);
    // The players left behind see the seats let go and a turn handed on now, not at their next request.
    if (played != 0) {
        item.SessionID = played;
        AnnounceSessionChanges(item);
    }
}

bool TTolvaneCP::DisconnectFromSession(TTolvaneCommand& item, TSessionID sessionID, bool report) {
    if (!Server().HasSession(sessionID)) return false;
    const TClientID client = item.GetClientID();
    // All of the client's players go at once: whether the game plays on without them or waits for them
    // must not depend on which of them was let go first.
    const std::vector<TPlayerID> players = Server().GetClientPlayerIDs(sessionID, client).TakeRest();
    const std::vector<TPlayerID> gone = Server().DisconnectPlayers(sessionID, players, client);
    for (TPlayerID player : players) {
        if (!Server().HasSessionPlayer(sessionID, player)) continue;
        InsertDisconnectReport(item, sessionID, player,
                               std::find(gone.begin(), gone.end(), player) != gone.end());
    }
    const bool released = !Server().IsSessionClientConnected(sessionID, client);
    if (released) Server().SetSessionModified(sessionID, true);
    if (report && released) {
        item.InsertResponseToken("SID", true);
        item.InsertResponseInt(sessionID);
        item.InsertResponseToken("DISCONNECT", false);
        item.InsertResponseToken("OK", false);
    }
    if (Server().IsSessionFinished(sessionID) && !Server().GetSessionClients(sessionID).MoveNext()) {
        item.InsertResponseToken("NOTICE", true);
        item.InsertResponseToken("SESSIONLISTCHANGE", false);
    }
    return released;
}

void TTolvaneCP::DisconnectFromPlayer(TTolvaneCommand& item, TSessionID sessionID, TPlayerID playerID) {
    if (!Server().HasSessionPlayer(sessionID, playerID)) return;
    InsertDisconnectReport(item, sessionID, playerID,
                           Server().DisconnectPlayer(sessionID, playerID, item.GetClientID()));
}

void TTolvaneCP::InsertDisconnectReport(TTolvaneCommand& item, TSessionID sessionID, TPlayerID playerID,
                                        bool released) {
    item.InsertResponseToken("SID", true);
    item.InsertResponseInt(sessionID);
    item.InsertResponseToken("PLAYERID", false);
    item.InsertResponseInt(playerID);
    item.InsertResponseToken("DISCONNECT", false);
    item.InsertResponseToken(released ? "OK" : "ERROR", false);
}

void TTolvaneCP::ConnectPlayer(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    const TClientID client = item.GetClientID();
    CheckNoOtherClient(item);
    // A client plays in one session at a time.
    if (!Server().IsSessionClientConnected(session, client)) {
        const TSessionID other = Server().FindClientSession(client);
        if (other != 0 && other != session) DisconnectFromSession(item, other, true);
    }
    item.AddResponseToken("CONNECT", false);
    item.AddResponseToken(Server().ConnectPlayer(session, player, client) ? "OK" : "ERROR", false);
    if (Server().GetStartDelayRemaining(session) >= 0) Server().SetSessionRunning(session, true);
    if (Server().IsSessionRunning(session) && Server().IsPlayerConnected(session, player, client))
        Server().UpdateActivePlayer(session);
}

void TTolvaneCP::CmdPlayerConnect(TTolvaneCommand& item) {
    ConnectPlayer(item);
}

void TTolvaneCP::CmdPlayerDisconnect(TTolvaneCommand& item) {
    if (item.GetClientID() != item.PlayerClientID) RaiseCommandError("Not connected to player.");
    item.AddResponseToken("DISCONNECT", false);
    const bool released = Server().DisconnectPlayer(item.SessionID, item.PlayerID, item.GetClientID());
    item.AddResponseToken(released ? "OK" : "ERROR", false);
}

void TTolvaneCP::CmdSidDisconnect(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TClientID client = item.GetClientID();
    if (!Server().IsSessionClientConnected(session, client))
        RaiseCommandError(Format("Not connected to session %0:d.", {static_cast<int32_t>(session)}));
    item.DeleteCommandResponse(-1);
    for (TPlayerID player : Server().GetClientPlayerIDs(session, client)) {
        item.AddResponseToken("SID", true);
        item.AddResponseInt(session);
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(player);
        item.AddResponseToken("DISCONNECT", false);
        // Only the hold ends: the turn goes on for whoever takes the player next.
        Server().SetPlayerConnected(session, player, false, client);
        item.AddResponseToken(Server().IsPlayerConnected(session, player, client) ? "ERROR" : "OK", false);
    }
    item.AddResponseToken("SID", true);
    item.AddResponseInt(session);
    item.AddResponseToken("DISCONNECT", false);
    item.AddResponseToken(Server().IsSessionClientConnected(session, client) ? "ERROR" : "OK", false);
}

void TTolvaneCP::CmdSidChat(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TClientID client = item.GetClientID();
    std::vector<std::string> text = RemainingParams(item);
    Server().CheckChatText(text, client, item.GetOrigin());
    item.AddResponseToken("CHAT", false);
    item.AddResponseToken("OK", false);
    std::string names;
    for (TPlayerID player : Server().GetSessionPlayerIDs(session)) {
        if (!Server().IsPlayerConnected(session, player, client) || client == 0) continue;
        if (!names.empty()) names += "|";
        names += Server().GetPlayerName(session, player);
    }
    std::vector<std::string> tokens{"CHAT", names};
    for (std::string& token : text)
        tokens.push_back(std::move(token));
    // A client that holds no player of the session speaks to nobody there; its notice must not come
    // back to it as a line of its own reply either.
    const int32_t responses = item.GetResponseCount();
    if (!NotifySession(item, tokens) && item.GetResponseCount() > responses) item.DeleteResponse(-1);
}

void TTolvaneCP::CmdSidQueryConnected(TTolvaneCommand& item) {
    item.AddResponseToken("CONNECTED", false);
    item.AddResponseBool(Server().IsSessionClientConnected(item.SessionID, item.GetClientID()));
}

void TTolvaneCP::CmdSidQueryConnectedPlayerId(TTolvaneCommand& item) {
    item.AddResponseToken("CONNECTEDPLAYERID", false);
    for (TPlayerID player : Server().GetClientPlayerIDs(item.SessionID, item.GetClientID()))
        item.AddResponseInt(player);
}

void TTolvaneCP::CmdSidQueryActivePlayerId(TTolvaneCommand& item) {
    item.AddResponseToken("ACTIVEPLAYERID", false);
    for (TPlayerID player : Server().GetSessionPlayerIDs(item.SessionID))
        if (Server().IsPlayerActive(item.SessionID, player)) item.AddResponseInt(player);
}

void TTolvaneCP::CmdQueryConnectedSid(TTolvaneCommand& item) {
    item.AddResponseToken("CONNECTEDSID", true);
    item.AddResponseInt(Server().FindClientSession(item.GetClientID()));
}

void TTolvaneCP::CmdSidNotify(TTolvaneCommand& item) {
    Server().SetSessionClient(item.SessionID, item.GetClientID(), item.GetBoolean());
    CmdSidQueryNotify(item);
}

void TTolvaneCP::CmdSidQueryNotify(TTolvaneCommand& item) {
    item.AddResponseToken("NOTIFY", false);
    item.AddResponseBool(Server().HasSessionClient(item.SessionID, item.GetClientID()));
}

} // namespace tolvane
