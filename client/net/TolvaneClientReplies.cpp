// The replies of the connection and its start, and the prefixes that name a session, player or map.

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/TolvaneClient.h"

namespace tolvane {

namespace {

// Puts an id back when the nested dispatch is over, also when a handler raised.
class TResetOnExit {
public:
    explicit TResetOnExit(uint32_t& id) : id_(id) {}
    ~TResetOnExit() { id_ = 0; }
    TResetOnExit(const TResetOnExit&) = delete;
    TResetOnExit& operator=(const TResetOnExit&) = delete;

private:
    uint32_t& id_;
};

} // namespace

// An id field that is not a number reads as 0, which names nothing; the log says why nothing happened.
uint32_t TTolvaneClient::ReadReplyID(TCommandItem& item, const char* what) {
    const std::string text = item.GetString();
    const std::optional<uint32_t> id = ParseUInt32(text, true);
    if (!id) LogOncePerLine(what, Format("Reply with an invalid %0:s: \"%1:s\"", {what, text}));
    return id.value_or(0);
}

void TTolvaneClient::LogOncePerLine(const std::string& kind, const std::string& text) {
    if (loggedKinds_.insert(kind).second) Log(text);
}

void TTolvaneClient::DispatchNested(const std::string& prefix, TCommandItem& item) {
    const std::string word = UpperCase(item.GetString());
    item.NextParam();
    if (commandClient_) commandClient_->ProcessCommand(prefix + word, item);
}

// CLIENTID id
void TTolvaneClient::HandleClientID(TCommandItem& item) {
    SetClientID(ReadReplyID(item, "client id"));
}

// INIT: the game processor has accepted this client.
void TTolvaneClient::HandleInit(TCommandItem&) {
    SendCommand("OPTIONS DirectUpdate TRUE;?VERSION;?VERSIONNAME;?COORD;?MAPS;ECHO INIT_DONE;");
}

// ECHO word …: the client's own markers, in exact case.
void TTolvaneClient::HandleEcho(TCommandItem& item) {
    if (item.GetString() == "INIT_DONE") {
        loginUnderWay_ = false;
        if (commandClient_) commandClient_->LoginDone();
        if (OnReady) OnReady(item);
    }
    if (item.GetString() == "INIT_MAP_DONE") {
        item.NextParam();
        FinishMapRequest(item.GetString());
    }
    if (item.GetString() == "OPEN_SESSIONOPTIONS") DoSetSessionOptionsPending(GetActiveSessionID(), true);
    if (item.GetString() == "ACTIVESESSION") {
        item.NextParam();
        ReplySessionID = ReadReplyID(item, "session id");
        DoSetSessionExists(ReplySessionID, true);
        DoSetSessionConnected(ReplySessionID, true);
    }
    if (item.GetString() == kGameEndMarker) {
        item.NextParam();
        const TSessionID sessionID = ReadReplyID(item, "session id");
        // The players' information asked for after the end has been read: the credits are final now.
        if (IsSessionFinished(sessionID)) QueueGameEvent(gekGameStageChange, sessionID, 0);
    }
    if (item.GetString() == "PLAYER_READY") {
        item.NextParam();
        ReplySessionID = ReadReplyID(item, "session id");
        item.NextParam();
        ReplyPlayerID = ReadReplyID(item, "player id");
        SetPlayerBusy(ReplySessionID, ReplyPlayerID, false);
    }
}

// VERSION name version …: the version after "tolvanecp".
void TTolvaneClient::HandleVersion(TCommandItem& item) {
    while (!item.IsEndOfParams() && !SameText(item.GetString(), "tolvanecp")) {
        item.NextParam();
        item.NextParam();
    }
    SetServerVersion(item.IsEndOfParams() ? std::string() : item.PeekNextString());
}

// VERSIONNAME text
void TTolvaneClient::HandleVersionName(TCommandItem& item) {
    SetServerVersionName(item.GetString());
}

// CLOSE: the server closes the connection.
void TTolvaneClient::HandleClose(TCommandItem&) {
    SetActiveSessionID(0);
    for (const TSessionID sessionID : GetSessionIDs())
        SetSessionExists(sessionID, false);
    if (commandClient_) commandClient_->SetActive(false);
}

namespace {

// How the server's answer begins when a change could not be written to the game's file.
constexpr const char* kNotSavedPrefix = "The game could not be saved (";

} // namespace

// ERROR command message; also behind SID n and PLAYERID p.
void TTolvaneClient::HandleError(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    const std::string keyword = item.GetString();
    item.NextParam();
    if (SameText(keyword, "ENCRYPT")) {
        // A remote server's processor is used only over an encrypted line; a refusal could be injected.
        if (GetPort() != 0)
            FailLogin(Format(kAuthenticationError, {GetHost()}));
        else
            UseGameProcessor();
        return;
    }
    if (SameText(keyword, "DISCONNECT")) return;
    if (SameText(keyword, "?NEXTSWITCH")) CountPlanLayouts(sessionID, playerID, -1);
    // A list refused does not come: the next look at the list asks again.
    if (SameText(keyword, "?SESSIONLIST") && listFollowsAsked_ > 0) --listFollowsAsked_;
    std::string message = item.GetString();
    // The server's words say that a later request saves the change; for a turn's end the player needs to
    // know which: its own next Finish turn.
    if (SameText(keyword, "DONE") && message.rfind(kNotSavedPrefix, 0) == 0)
        message +=
            " Finish your turn again once the server has room: that is the later request that saves it.";
    if (!message.empty() && OnToastMessage) OnToastMessage(kToastError, message);
    if (SameText(keyword, "?STATUS") || sessionID == 0) return; // no session has no status to ask for
    SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
    // The turn's end was refused, or could not be saved and is not done until a later request saves it:
    // the player is still on turn, with the allowances and actions the end took, until the status (or a
    // notice of the save) says otherwise.
    if (SameText(keyword, "DONE") && HasSessionPlayer(sessionID, playerID)) {
        DoSetPlayerActive(sessionID, playerID, true);
        if (const auto asked = turnEndsAsked_.find({sessionID, playerID}); asked != turnEndsAsked_.end()) {
            const TTurnEndAsked& before = asked->second;
            DoSetPlayerBuildingAllowance(sessionID, playerID, before.BuildingAllowance);
            DoSetPlayerMotionAllowance(sessionID, playerID, before.MotionAllowance);
            DoSetCanPlayerBuild(sessionID, playerID, before.Build);
            DoSetCanPlayerSetItinerary(sessionID, playerID, before.SetItinerary);
            DoSetCanPlayerChooseTerminal(sessionID, playerID, before.ChooseTerminal);
            DoSetCanPlayerEndTurn(sessionID, playerID, before.EndTurn);
            DoSetCanPlayerMove(sessionID, playerID, before.Move);
            DoSetCanPlayerRollDice(sessionID, playerID, before.RollDice);
            for (size_t index = 0; index < before.Dice.size(); ++index)
                DoSetPlayerDie(sessionID, playerID, static_cast<uint8_t>(index), before.Dice[index]);
            turnEndsAsked_.erase(asked);
        }
    }
    DoSetSelectedTileCount(sessionID, playerID, 0);
    DoSetTargetTileCount(sessionID, playerID, 0);
    DoSetPlannedItineraryCount(sessionID, playerID, 0);
    if (CanPlayerBuild(sessionID, playerID))
        for (const TTileID tileID : GetPlayerTrackTiles(sessionID, playerID))
            SetTileSelected(sessionID, playerID, tileID, true);
    FlushGameEvents();
}

// FROM sender reply …: the rest is a reply of its own, tagged with the sender's client id. Forwarded
// replies within forwarded replies are followed only so deep: a line of nothing but FROM prefixes must not
// exhaust the stack.
void TTolvaneClient::HandleFrom(TCommandItem& item) {
    item.SetTagOf(-1, item.GetString());
    if (item.PeekNextParam() < 0) return;
    if (forwardDepth_ >= kMaxForwardDepth) {
        LogOncePerLine("FROM", "Reply FROM not applied: forwarded too deep.");
        return;
    }
    item.NextParam();
    if (!item.SplitCommand(-1, -1) || !commandClient_) return;
    ++forwardDepth_;
    const struct TLeave {
        int32_t& Depth;
        ~TLeave() { --Depth; }
    } leave{forwardDepth_};
    commandClient_->ProcessCommand(item.GetCommand(), item);
}

// SID n word …, or a bare SID n: the answer to creating a session.
void TTolvaneClient::HandleSid(TCommandItem& item) {
    ReplySessionID = ReadReplyID(item, "session id");
    if (item.PeekNextParam() >= 0) {
        TResetOnExit reset(ReplySessionID);
        item.NextParam();
        DispatchNested("SID ", item);
        return;
    }
    // Read in place: a long tag may mark every reply of its line.
    if (const auto tag = item.GetSharedTagOf(-1); tag && *tag == "NEWSESSION") {
        const TSessionID sessionID = ReplySessionID;
        SetSessionExists(sessionID, true);
        SetSessionConnected(sessionID, true);
        DoSetActiveSessionID(sessionID);
    }
}

// SID n PLAYERID p word …, or a bare PLAYERID p: the answer to adding a player.
void TTolvaneClient::HandlePlayerID(TCommandItem& item) {
    if (GetActiveSessionID() != ReplySessionID) return;
    ReplyPlayerID = ReadReplyID(item, "player id");
    if (item.PeekNextParam() >= 0) {
        TResetOnExit reset(ReplyPlayerID);
        item.NextParam();
        DispatchNested("PLAYERID ", item);
        return;
    }
    struct TNewPlayer {
        const char* Tag;
        bool Connect;
        bool AI;
    };
    static constexpr TNewPlayer kTags[] = {{"NEWPLAYER", false, false},
                                           {"NEWPLAYER_CONNECT", true, false},
                                           {"NEWPLAYER_AI", false, true},
                                           {"NEWPLAYER_CONNECT_AI", true, true}};
    const auto tag = item.GetSharedTagOf(-1);
    if (!tag) return;
    for (const TNewPlayer& entry : kTags) {
        if (*tag != entry.Tag) continue;
        SetPlayerExists(ReplySessionID, ReplyPlayerID, true);
        SetActiveSessionPlayerConnected(ReplyPlayerID, entry.Connect);
        SetPlayerAI(ReplySessionID, ReplyPlayerID, entry.AI);
    }
}

// MAP id name word …
void TTolvaneClient::HandleMap(TCommandItem& item) {
    ReplyMapID = ReadReplyID(item, "map id");
    TResetOnExit reset(ReplyMapID);
    item.NextParam();
    item.NextParam();
    const std::string part = UpperCase(item.GetString());
    DispatchNested("MAP ", item);
    NoteMapPart(part);
}

// NOTICE word …; also behind SID n.
void TTolvaneClient::HandleNotice(TCommandItem& item) {
    DispatchNested("NOTICE ", item);
}

// SID n NOTICE word …: a notice of session n.
void TTolvaneClient::HandleSidNotice(TCommandItem& item) {
    // No session has the id 0: a notice of it (or of an id that was not read, logged above) asks nothing.
    if (ReplySessionID == 0) {
        LogOncePerLine("session id", "Reply with an invalid session id: \"0\"");
        return;
    }
    HandleNotice(item);
}

// NOTICE SID n word …
void TTolvaneClient::HandleNoticeSession(TCommandItem& item) {
    ReplySessionID = ReadReplyID(item, "session id");
    TResetOnExit reset(ReplySessionID);
    // No session has the id 0: a notice of it (or of an id that was not read, logged above) asks nothing.
    if (ReplySessionID == 0) {
        LogOncePerLine("session id",
                       Format("Reply with an invalid session id: \"%0:s\"", {item.GetString()}));
        return;
    }
    item.NextParam();
    DispatchNested("NOTICE SID ", item);
}

// NOTICE SID n PLAYERID p word …
void TTolvaneClient::HandleNoticePlayer(TCommandItem& item) {
    if (GetActiveSessionID() != ReplySessionID) return;
    ReplyPlayerID = ReadReplyID(item, "player id");
    TResetOnExit reset(ReplyPlayerID);
    item.NextParam();
    DispatchNested("NOTICE PLAYERID ", item);
}

} // namespace tolvane
