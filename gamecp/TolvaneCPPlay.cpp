// The game commands of dice, turns and the computer player, itineraries, train positions and moves, terminals
// and fees: their keyword table, and the dice, turn and computer-player handlers.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <cstdint>
#include <vector>

namespace tolvane {

namespace {

struct TPlayKeyword {
    const char* Keyword;
    TTolvaneCP::THandlerMethod Handler;
    const char* Name;
};

// The computer player's weights of foreign track, tried in this order until an itinerary holds.
constexpr int kItineraryTries = 6;

} // namespace

void TTolvaneCP::RegisterPlayCommands() {
    static const TPlayKeyword kKeywords[] = {
        {"sid roll", &TTolvaneCP::CmdSidRoll, "TTolvaneCP.CmdSidRoll"},
        {"playerid roll", &TTolvaneCP::CmdPlayerRoll, "TTolvaneCP.CmdPlayerRoll"},
        {"sid go", &TTolvaneCP::CmdGo, "TTolvaneCP.CmdGo"},
        {"playerid go", &TTolvaneCP::CmdGo, "TTolvaneCP.CmdGo"},
        {"sid done", &TTolvaneCP::CmdDone, "TTolvaneCP.CmdDone"},
        {"playerid done", &TTolvaneCP::CmdDone, "TTolvaneCP.CmdDone"},
        {"playerid declare", &TTolvaneCP::CmdPlayerDeclare, "TTolvaneCP.CmdPlayerDeclare"},
        {"playerid ?allowance", &TTolvaneCP::CmdPlayerQueryAllowance, "TTolvaneCP.CmdPlayerQueryAllowance"},
        {"playerid ?itinerary", &TTolvaneCP::CmdPlayerQueryItinerary, "TTolvaneCP.CmdPlayerQueryItinerary"},
        {"playerid itinerary", &TTolvaneCP::CmdPlayerItinerary, "TTolvaneCP.CmdPlayerItinerary"},
        {"sid ?itinerary", &TTolvaneCP::CmdSidQueryItinerary, "TTolvaneCP.CmdSidQueryItinerary"},
        {"sid ?itineraries", &TTolvaneCP::CmdSidQueryItineraries, "TTolvaneCP.CmdSidQueryItineraries"},
        {"sid ?nextswitch", &TTolvaneCP::CmdQueryNextSwitch, "TTolvaneCP.CmdQueryNextSwitch"},
        {"playerid ?nextswitch", &TTolvaneCP::CmdQueryNextSwitch, "TTolvaneCP.CmdQueryNextSwitch"},
        {"playerid ?pos", &TTolvaneCP::CmdPlayerQueryPos, "TTolvaneCP.CmdPlayerQueryPos"},
        {"playerid pos", &TTolvaneCP::CmdPlayerPos, "TTolvaneCP.CmdPlayerPos"},
        {"playerid move", &TTolvaneCP::CmdPlayerMove, "TTolvaneCP.CmdPlayerMove"},
        {"playerid terminal", &TTolvaneCP::CmdPlayerTerminal, "TTolvaneCP.CmdPlayerTerminal"},
        {"playerid ?terminal", &TTolvaneCP::CmdPlayerQueryTerminal, "TTolvaneCP.CmdPlayerQueryTerminal"},
        {"playerid ?fee", &TTolvaneCP::CmdPlayerQueryFee, "TTolvaneCP.CmdPlayerQueryFee"},
        {"playerid fee", &TTolvaneCP::CmdPlayerFee, "TTolvaneCP.CmdPlayerFee"},
    };
    for (const TPlayKeyword& entry : kKeywords)
        RegisterGameCommand(entry.Keyword, entry.Handler, entry.Name);
}

// ---- dice -----------------------------------------------------------------------------------------------

void TTolvaneCP::CmdPlayerRoll(TTolvaneCommand& item) {
    CheckActivePlayer(item);
    Server().RollDice(item.SessionID, item.PlayerID);
    item.AddResponseToken("ROLL", false);
    for (uint8_t index = 0; index < kMaxDice; ++index) {
        const uint8_t die = Server().GetPlayerDie(item.SessionID, item.PlayerID, index);
        if (die == 0) break;
        item.AddResponseInt(die);
    }
    NotifySessionDirect(item, &TTolvaneCP::NotifySessionChange, &TTolvaneCP::NotifyRoll, false);
}

void TTolvaneCP::CmdSidRoll(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    // A finished game has nobody on turn: its roll would answer as if there were nothing to do.
    CheckSessionNotFinished(item);
    // The session's own response stays first until every roll is in: a refused roll ends the command,
    // and the error then takes its place, not that of a roll made before (which stands).
    for (TPlayerID player : Server().GetSessionPlayerIDs(session).TakeRest()) {
        if (!Server().IsPlayerActive(session, player)) continue;
        const int32_t before = item.GetResponseCount();
        item.AddResponseToken("SID", true);
        item.AddResponseInt(static_cast<int32_t>(session));
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(static_cast<int32_t>(player));
        item.PlayerID = player;
        item.PlayerClientID = Server().GetPlayerConnectedClient(session, player);
        try {
            CmdPlayerRoll(item);
        } catch (...) {
            while (item.GetResponseCount() > before)
                item.DeleteResponse(-1);
            throw;
        }
    }
    item.DeleteCommandResponse(-1);
}

// ---- turns ----------------------------------------------------------------------------------------------

void TTolvaneCP::CmdGo(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckActivePlayer(item);
    if (!Server().IsPlayerAI(session, player))
        RaiseCommandError("This command is only allowed for AI players.");
    if (Server().IsPlayerBusy(session, player)) RaiseCommandError("Player is busy.");

    // Later tests win: rolling before building, building before terminals, terminals before the
    // itinerary, the itinerary before moving, moving before ending the turn.
    THandlerMethod step = nullptr;
    if (Server().CanPlayerEndTurn(session, player)) step = &TTolvaneCP::CmdDone;
    if (Server().CanPlayerMove(session, player)) step = &TTolvaneCP::CmdPlayerMove;
    if (Server().CanPlayerSetItinerary(session, player)) step = &TTolvaneCP::CmdAiItinerary;
    if (Server().CanPlayerChooseTerminal(session, player)) step = &TTolvaneCP::CmdPlayerTerminal;
    if (Server().CanPlayerBuild(session, player)) step = &TTolvaneCP::CmdAiBuild;
    if (Server().CanPlayerRollDice(session, player)) step = &TTolvaneCP::CmdPlayerRoll;
    if (step == nullptr) return;
    // The step runs in its form without parameters, whatever followed GO.
    while (!item.IsEndOfParams())
        item.NextParam();

    Server().SetPlayerBusy(session, player, true);
    try {
        const TTileID before = Server().GetPlayerTrainItem(session, player);
        bool refused = false;
        try {
            (this->*step)(item);
        } catch (const std::exception&) {
            // A move the itinerary no longer allows is refused the same way at every GO.
            if (step != &TTolvaneCP::CmdPlayerMove || !Server().CanPlayerEndTurn(session, player)) throw;
            refused = true;
        }
        // A train that cannot go on would be asked to move again at every GO: the turn ends instead.
        if (step == &TTolvaneCP::CmdPlayerMove &&
            (refused || Server().GetPlayerTrainItem(session, player) == before) &&
            Server().CanPlayerEndTurn(session, player))
            CmdDone(item);
        // A draw finds a race whenever one can be drawn: without one, the next GO could only draw in
        // vain again. The turn ends, in a response of its own after the draw's notice.
        if (step == &TTolvaneCP::CmdPlayerTerminal && !Server().IsPlayerRacing(session, player) &&
            Server().IsPlayerActive(session, player) && Server().CanPlayerEndTurn(session, player)) {
            item.AddResponseToken("SID", true);
            item.AddResponseInt(static_cast<int32_t>(session));
            item.AddResponseToken("PLAYERID", false);
            item.AddResponseInt(static_cast<int32_t>(player));
            CmdDone(item);
        }
    } catch (...) {
        Server().SetPlayerBusy(session, player, false);
        throw;
    }
    Server().SetPlayerBusy(session, player, false);
}

void TTolvaneCP::CmdDone(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckSessionNotFinished(item);
    // A paused game takes no turn end, as it takes no other move: nor from a client that holds no seat, to
    // which a player nobody holds after a restart would be open.
    CheckSessionRunning(item);
    CheckPlayer(item);
    item.AddResponseToken("DONE", false);
    if (!Server().IsPlayerActive(session, player)) {
        item.AddResponseToken("ERROR", false);
        item.AddResponseToken(Format("Player %0:d is not active player.", {static_cast<int32_t>(player)}),
                              false);
        return;
    }
    if (!Server().CanPlayerEndTurn(session, player)) RaiseCommandError("Not allowed.");
    CheckNoOtherClient(item, "Not connected to session.");
    item.AddResponseToken("OK", false);
    Server().EndPlayerTurn(session, player);
    Server().UpdateActivePlayer(session);
}

void TTolvaneCP::CmdPlayerDeclare(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    CheckSessionNotFinished(item);
    CheckSessionRunning(item);
    item.AddResponseToken("DECLARE", false);
    std::string refusal;
    if (!Server().IsPlayerConnected(session, item.PlayerID, item.GetClientID()))
        refusal = "Client not connected to player.";
    else if (!SameText(item.GetString(), "ENDBUILDINGSTAGE"))
        refusal = "Unknown declaration.";
    else if (!Server().IsSessionBuildingStage(session))
        refusal = "Session not in building stage.";
    // The declaration sets EndBuildingStage: a second one is refused by it as well.
    else if (Server().GetSessionRuleBoolean(session, "EndBuildingStageRequest") ||
             Server().GetSessionRuleBoolean(session, "EndBuildingStage"))
        refusal = "Building stage has already been declared closed.";
    else if (!Server().IsBuildingStageComplete(session))
        refusal =
            Format("Only allowed if there are at most %0:d unconnected cities left and %1:d more rounds "
                   "have been played.",
                   {Server().GetSessionRuleInteger(session, "EndBuildingStageTownsLeft"),
                    Server().GetSessionRuleInteger(session, "EndBuildingStageIdleRounds")});
    if (!refusal.empty()) {
        item.AddResponseToken("ERROR", false);
        item.AddResponseToken(refusal, false);
        return;
    }
    Server().SetSessionRuleBoolean(session, "EndBuildingStage", true);
    NotifySession(item, {"DECLARE", "ENDBUILDINGSTAGE"});
}

void TTolvaneCP::CmdPlayerQueryAllowance(TTolvaneCommand& item) {
    item.AddResponseToken("ALLOWANCE", false);
    item.AddResponseInt(Server().GetPlayerBuildingAllowance(item.SessionID, item.PlayerID));
    item.AddResponseInt(Server().GetPlayerMotionAllowance(item.SessionID, item.PlayerID));
}

// ---- the computer player's steps --------------------------------------------------------------------------

void TTolvaneCP::CmdAiBuild(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckPlayerConnected(item);
    CheckActivePlayer(item);
    // The engine chooses where the computer player builds next.
    const TBuildPath path = Server().FindBuildPathTiles(session, player).TakeRest();
    try {
        const TBuildQuote quote = QuoteBuildPath(item, path);
        BuildQuotedPath(item, path, quote);
        AddBuildTokens(item, path, quote, Server().GetPlayerBuildingAllowance(session, player),
                       Server().GetPlayerCredit(session, player));
    } catch (const std::exception&) {
        // Nothing it can build (nothing within its means, a ferry it may not take): it ends the turn as a
        // player would, instead of being refused the same way at every GO for good.
        if (!Server().CanPlayerEndTurn(session, player)) throw;
        // The answer first: the notices open responses of their own, which it must not join.
        CmdDone(item);
        NotifyTrackChanges(item);
        return;
    }
    NotifyTrackChanges(item);
}

void TTolvaneCP::CmdAiItinerary(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckActivePlayer(item);
    const TTerminal start = Server().GetPlayerStartTerminal(session, player);
    const TTerminal end = Server().GetPlayerEndTerminal(session, player);
    for (int i = 0; i < kItineraryTries; ++i) {
        // Each try starts afresh, so that a failed try cannot spoil the next one.
        Server().SetPlayerItineraryCount(session, player, 0);
        Server().SetPlayerOptionDouble(session, player, "VirtualOperatingCostForeignTracks", i * i * 0.5);
        for (const TTileSegment& segment : Server().FindPlayerRoute(session, player, start, end))
            Server().AppendPlayerItineraryItem(session, player, segment);
        if (Server().IsPlayerItineraryValid(session, player)) break;
    }
    Server().SetPlayerItineraryFlag(session, player, true);
    if (Server().IsPlayerItineraryValid(session, player))
        AddItineraryTokens(item);
    else
        Server().SetPlayerItineraryCount(session, player, 0);
}

} // namespace tolvane
