// The game command processor: the SID and PLAYERID prefixes and the change notifications.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "engine/GameEngine.h"
#include "model/SessionLock.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

void AddIdToken(TCommandItem& item, uint32_t id) {
    // Ids are written as signed numbers, as the client wrote them.
    item.AddResponseInt(static_cast<int32_t>(id));
}

void AddErrorTokens(TCommandItem& item, const std::string& keyword, const char* message) {
    item.AddResponseToken("ERROR", false);
    item.AddResponseToken(keyword, false);
    item.AddResponseToken(message, false);
}

// One read hold of a game's lock for several answers of the session: each of them would take it again, and
// every worker asking about the session meets the others at it. Nothing for a session that is no game.
std::unique_lock<TSessionLock> HoldForReading(TGameSession* session) {
    const auto* engine = dynamic_cast<const TGameEngine*>(session);
    return engine ? engine->HoldLock() : std::unique_lock<TSessionLock>();
}

// Lets the request speak for another client until the scope ends, however it ends: a builder that raises
// must not leave the rest of the request answering for the wrong client.
class TClientIDScope {
public:
    TClientIDScope(TCommandItem& item, TClientID client) : item_(item), saved_(item.GetClientID()) {
        item_.SetClientID(client);
    }
    ~TClientIDScope() { item_.SetClientID(saved_); }
    TClientIDScope(const TClientIDScope&) = delete;
    TClientIDScope& operator=(const TClientIDScope&) = delete;

private:
    TCommandItem& item_;
    TClientID saved_;
};

} // namespace

void TTolvaneCP::CmdSid(TTolvaneCommand& item) {
    const std::string parameter = item.GetString();
    const TSessionID session = parameter.empty() ? 0 : static_cast<TSessionID>(item.GetInteger());
    item.SessionID = session;
    item.UseSession(session);
    item.AllowOverride = Server().GetClientOptionBoolean(item.GetClientID(), "AllowOverride");
    bool exists = false;
    {
        // One lookup for what the prefix reads: each takes the model lock, which every worker shares.
        // The reference goes before the command runs, as a command that removes the session waits for it.
        // It only reads, beside the searches of the session.
        const TSessionReadScope reading;
        const TSessionUseReference found = Server().FindSession(session);
        const auto held = HoldForReading(found.Get());
        exists = static_cast<bool>(found);
        item.PlayerID = exists ? found->GetActivePlayerID() : 0;
        item.PlayerClientID = exists ? found->GetPlayerConnectedClient(item.PlayerID) : 0;
    }
    item.AddResponseToken("SID", true);
    AddIdToken(item, session);

    item.NextParam();
    const std::string keyword = UpperCase(item.GetString());
    item.NextParam();
    if (keyword.empty()) return;

    item.Announced = 0;
    try {
        if (!exists) CheckSession(session);
        ProcessCommand(Format("SID %0:s", {keyword}), item);
    } catch (const std::exception& e) {
        item.DeleteCommandResponse(-1);
        item.AddResponseToken("SID", true);
        AddIdToken(item, session);
        AddErrorTokens(item, keyword, e.what());
    }

    AnnounceSessionChanges(item);
}

void TTolvaneCP::AnnounceSessionChanges(TTolvaneCommand& item) {
    // The marks are read through one lookup of the session; the notices find it again as they build.
    const TSessionUseReference session = Server().FindSession(item.SessionID);
    if (!session) return;
    {
        // Most commands change nothing: they find that out as readers, beside the searches of the session.
        const TSessionReadScope reading;
        const auto held = HoldForReading(session.Get());
        bool changed = (session->GetFlags() & TGameSession::FlagModified) != 0 ||
                       ((item.Announced & anRules) == 0 && session->HasModifiedRules(item.CreatedAt));
        for (TPlayerID player : session->GetPlayerIDs())
            changed = changed || session->IsPlayerModified(player);
        if (!changed) return;
    }
    if (session->TestAndClearModified() && (item.Announced & anSessionInfo) == 0) NotifySessionInfo(item);
    const TPlayerID requestPlayer = item.PlayerID;
    for (TPlayerID player : session->GetPlayerIDs()) {
        if (!session->TestAndClearPlayerModified(player)) continue;
        item.PlayerID = player;
        NotifyPlayerInfo(item);
    }
    item.PlayerID = requestPlayer;
    // Rules are found by time: a change of an earlier request was announced by that request.
    if ((item.Announced & anRules) == 0 && session->HasModifiedRules(item.CreatedAt)) NotifyRules(item);
}

void TTolvaneCP::CmdPlayerId(TTolvaneCommand& item) {
    const bool viaSid = item.GetCommand() == "SID";
    TSessionID session = item.SessionID;
    std::vector<TPlayerID> players;
    // Zero, a negative number, one past 32 bits or a word names no player: the text as sent is the answer,
    // where an empty list would end the command without a word.
    const std::string first = item.GetString();
    // The list ends at the first token that is no positive number (past the end there is none).
    for (int32_t id = item.GetInteger(); id > 0; id = item.NextParam() ? item.GetInteger() : 0)
        players.push_back(static_cast<TPlayerID>(id));
    if (players.empty())
        RaiseCommandError(
            Format("No player %1:s in session %0:d", {static_cast<int32_t>(viaSid ? session : 0), first}));
    // Each player runs the command again and finds its keyword anew.
    if (players.size() > kMaxPlayerIdsPerCommand)
        RaiseCommandError(
            Format("At most %0:d players in one command.", {static_cast<int64_t>(kMaxPlayerIdsPerCommand)}));
    item.DeleteCommandResponse(-1);

    for (TPlayerID player : players) {
        if (!viaSid) {
            session = Server().FindPlayerSession(player);
            item.SessionID = session;
            item.UseSession(session);
        }
        item.AddResponseToken("SID", true);
        AddIdToken(item, session);
        item.AddResponseToken("PLAYERID", false);
        AddIdToken(item, player);
        item.PlayerID = player;
        // An unknown player ends the whole command. Looking only reads the session.
        std::optional<TSessionReadScope> reading(std::in_place);
        CheckPlayer(item);

        item.FirstParam(false);
        if (viaSid) {
            item.NextParam();
            item.NextParam();
        }
        while (item.GetInteger() > 0 && item.NextParam()) {
        }
        // Past the end the cursor reads an empty text.
        const std::string keyword = UpperCase(item.GetString());
        item.NextParam();
        if (keyword.empty()) return;

        item.PlayerClientID = Server().GetPlayerConnectedClient(session, player);
        reading.reset();
        try {
            ProcessCommand(Format("PLAYERID %0:s", {keyword}), item);
        } catch (const std::exception& e) {
            item.DeleteResponse(-1);
            item.AddResponseToken("SID", true);
            AddIdToken(item, session);
            item.AddResponseToken("PLAYERID", false);
            AddIdToken(item, player);
            AddErrorTokens(item, keyword, e.what());
        }
    }
}

// ---- notifications ------------------------------------------------------------------------------------

bool TTolvaneCP::NotifySession(TTolvaneCommand& item, std::initializer_list<std::string_view> tokens) {
    return NotifySession(item, std::vector<std::string>(tokens.begin(), tokens.end()));
}

bool TTolvaneCP::NotifySession(TTolvaneCommand& item, const std::vector<std::string>& tokens) {
    const TSessionID session = item.SessionID;
    // One id per held player: a client holding two players (two players at one screen) is told once.
    std::vector<TClientID> clients;
    for (TClientID client : Server().GetSessionClients(session))
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
    if (clients.empty()) return false;
    item.AddResponseToken("REPROCESS", true);
    item.AddResponseToken("SENDTO", false);
    bool recipient = false;
    for (TClientID client : clients) {
        AddIdToken(item, client);
        recipient = recipient || client == item.GetClientID();
    }
    item.AddResponseToken("SID", false);
    AddIdToken(item, session);
    // Each text stays one token: the hub quotes every token as it queues the delivery.
    for (const std::string& token : tokens)
        item.AddResponseToken(token, false);
    if (recipient) item.SetFlags(item.GetFlags() | rfReprocess);
    return recipient;
}

bool TTolvaneCP::NotifySessionDirect(TTolvaneCommand& item, TBuilder notice, TBuilder direct, bool perClient,
                                     std::string_view latest) {
    const TSessionID session = item.SessionID;
    item.SetFlags(item.GetFlags() | rfReprocess);
    // Taken before the update reads the state: of two updates, the one with the later ticket read the state
    // as the game took it last.
    int64_t ticket = 0;
    auto startResponse = [&](const std::vector<TClientID>& recipients) {
        item.AddResponseToken("REPROCESS", true);
        item.AddResponseToken("SENDTO", false);
        if (ticket != 0) {
            item.AddResponseToken("LATEST", false);
            item.AddResponseToken(Format("%0:d:%1:s", {static_cast<int64_t>(session), latest}), false);
            item.AddResponseInt(ticket);
        }
        for (TClientID client : recipients)
            AddIdToken(item, client);
        item.AddResponseToken("SID", false);
        AddIdToken(item, session);
    };
    auto directClients = [&] {
        std::vector<TClientID> result;
        for (TClientID client : Server().GetSessionClientIDs(session))
            if (Server().GetClientOptionBoolean(client, "DirectUpdate")) result.push_back(client);
        return result;
    };

    std::vector<TClientID> noticeList;
    bool anyDirect = false;
    for (TClientID client : Server().GetSessionClientIDs(session)) {
        if (Server().GetClientOptionBoolean(client, "DirectUpdate"))
            anyDirect = true;
        else
            noticeList.push_back(client);
    }
    if (!noticeList.empty() && notice) {
        startResponse(noticeList);
        (this->*notice)(item);
    }
    if (!anyDirect) return false;
    if (!latest.empty() && direct) ticket = ++deliveryTicket_;
    if (perClient) {
        if (!direct) return true;
        for (TClientID client : directClients()) {
            // The update shows what this client would see.
            const TClientIDScope as(item, client);
            startResponse({client});
            (this->*direct)(item);
        }
        return true;
    }
    startResponse(directClients());
    if (direct) (this->*direct)(item);
    return true;
}

void TTolvaneCP::NotifySessionInfo(TTolvaneCommand& item) {
    item.Announced |= anSessionInfo;
    TBuilder direct = sessionInfoUpdate_ ? sessionInfoUpdate_ : &TTolvaneCP::NotifySessionChange;
    // Per client: the update tells each receiver whether it holds a player and may remove the session.
    NotifySessionDirect(item, &TTolvaneCP::NotifySessionChange, direct, true, "SESSION");
}

void TTolvaneCP::NotifyPlayerInfo(TTolvaneCommand& item) {
    TBuilder direct = playerInfoUpdate_ ? playerInfoUpdate_ : &TTolvaneCP::NotifyPlayerChange;
    NotifySessionDirect(item, &TTolvaneCP::NotifyPlayerChange, direct, true,
                        Format("PLAYERID:%0:d", {static_cast<int64_t>(item.PlayerID)}));
}

void TTolvaneCP::NotifyRules(TTolvaneCommand& item) {
    item.Announced |= anRules;
    TBuilder direct = rulesUpdate_ ? rulesUpdate_ : &TTolvaneCP::NotifyRulesChange;
    NotifySessionDirect(item, &TTolvaneCP::NotifyRulesChange, direct, false, "RULES");
}

void TTolvaneCP::NotifySessionChange(TTolvaneCommand& item) {
    item.AddResponseToken("CHANGE", false);
}

void TTolvaneCP::NotifyRulesChange(TTolvaneCommand& item) {
    item.AddResponseToken("RULESCHANGE", false);
}

void TTolvaneCP::NotifyPlayerChange(TTolvaneCommand& item) {
    item.AddResponseToken("PLAYERID", false);
    AddIdToken(item, item.PlayerID);
    item.AddResponseToken("CHANGE", false);
}

void TTolvaneCP::NotifyTrackChange(TTolvaneCommand& item) {
    item.AddResponseToken("PLAYERID", false);
    AddIdToken(item, item.PlayerID);
    item.AddResponseToken("TRACKCHANGE", false);
}

void TTolvaneCP::NotifyRoll(TTolvaneCommand& item) {
    item.AddResponseToken("PLAYERID", false);
    AddIdToken(item, item.PlayerID);
    item.AddResponseToken("ROLL", false);
    // The dice of the current roll end at the first empty die.
    for (uint8_t index = 0; index < UINT8_MAX; ++index) {
        const uint8_t die = Server().GetPlayerDie(item.SessionID, item.PlayerID, index);
        if (die == 0) break;
        item.AddResponseInt(die);
    }
}

} // namespace tolvane
