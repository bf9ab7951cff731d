// Replies about the session list and one session, and the change notices that ask for data again.

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/Limits.h"
#include "client/net/TolvaneClient.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

constexpr uint32_t kFlagActive = 1u << 5;
constexpr uint32_t kFlagRoll = 1u << 18;
constexpr uint32_t kFlagBuild = 1u << 19;
constexpr uint32_t kFlagDone = 1u << 20;
constexpr uint32_t kFlagTerminal = 1u << 21;
constexpr uint32_t kFlagItinerary = 1u << 22;
constexpr uint32_t kFlagMove = 1u << 23;

// "yyyy-mm-ddThh:nn:ssZ"; 0 when the text is not such a date.
TDateTime ParseReplyDate(std::string text) {
    if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z') {
        text[10] = ' ';
        text.pop_back();
        return ScanDateTime(text).value_or(0.0);
    }
    return 0.0;
}

template <class T>
std::vector<T> ToVector(TIterator<T> it) {
    std::vector<T> list;
    while (it.MoveNext())
        list.push_back(it.Current());
    return list;
}

} // namespace

// ---- notices ------------------------------------------------------------------------------------------

void TTolvaneClient::HandleNoticeSessionListChange(TCommandItem&) {
    SendCommand("?SESSIONLIST;");
}

void TTolvaneClient::HandleNoticeSessionChange(TCommandItem&) {
    SendCommand(Format("SID %0:d ?QINFO", {ReplySessionID}));
}

void TTolvaneClient::HandleNoticeRulesChange(TCommandItem&) {
    // Its session comes from a SID before it: without one the notice names none.
    if (ReplySessionID == 0) {
        LogOncePerLine("session id", "Reply with an invalid session id: a rules notice names no session");
        return;
    }
    SendCommand(Format("SID %0:d ?RULES", {ReplySessionID}));
}

void TTolvaneClient::HandleNoticePlayerListChange(TCommandItem&) {
    if (ReplySessionID == GetActiveSessionID())
        SendCommand(Format("SID %0:d ?PLAYERS;SID %0:d ?PLAYERINFO;", {ReplySessionID}));
}

void TTolvaneClient::HandleNoticePlayerChange(TCommandItem&) {
    if (HasSessionPlayer(ReplySessionID, ReplyPlayerID))
        SendCommand(
            Format("SID %0:d PLAYERID %1:d ?QINFO; SID %0:d ?STATUS; SID %0:d PLAYERID %1:d ?FERRIES;",
                   {ReplySessionID, ReplyPlayerID}));
}

// ---- sessions -----------------------------------------------------------------------------------------

// SESSIONLIST id name running date …
void TTolvaneClient::HandleSessionList(TCommandItem& item) {
    // A set: the list may be long, and each listed session is taken out of it.
    std::set<TSessionID> gone;
    for (const TSessionID sessionID : ToVector(GetSessionIDs()))
        gone.insert(sessionID);
    // A look at the list asks only for what may have changed, and for a share of the rest in turn.
    const bool following = listFollowsAsked_ > 0;
    if (following) --listFollowsAsked_;
    // The list tells whether a game runs, not whether it has ended: a finished game reads like a running
    // one until the server restarts, and like a paused one after. The information of a game tells which.
    std::vector<TSessionID> ask;
    std::vector<TSessionID> mayHaveEnded;
    while (!item.IsEndOfParams()) {
        const TSessionID sessionID = static_cast<TSessionID>(item.GetInteger());
        item.NextParam();
        const std::string name = item.GetString();
        item.NextParam();
        const bool running = item.GetBoolean();
        item.NextParam();
        const TDateTime date = ParseReplyDate(item.GetString());
        item.NextParam();
        if (sessionID == 0) continue;
        gone.erase(sessionID);
        const bool startedOrStopped = HasSession(sessionID) && IsSessionRunning(sessionID) != running;
        DoSetSessionExists(sessionID, true);
        DoSetSessionName(sessionID, name);
        DoSetSessionRunning(sessionID, running);
        DoSetSessionDate(sessionID, date);
        // The active game's information is asked for when it is opened. A game may have ended since its
        // information came, which the list does not tell: only an ended game's information stays true.
        const bool known = IsSessionInfoLoaded(sessionID) && IsSessionFinished(sessionID);
        if (known || sessionID == GetActiveSessionID() || listInfoAsked_.count(sessionID) != 0) continue;
        // Only a running game ends.
        if (following && IsSessionInfoLoaded(sessionID) && !startedOrStopped) {
            if (running) mayHaveEnded.push_back(sessionID);
            continue;
        }
        listInfoAsked_.insert(sessionID);
        ask.push_back(sessionID);
    }
    for (const TSessionID sessionID : gone) {
        listInfoAsked_.erase(sessionID);
        DoSetSessionExists(sessionID, false);
    }
    if (!mayHaveEnded.empty()) {
        // In turn from the game after the one asked for last, so that every running game comes round.
        std::sort(mayHaveEnded.begin(), mayHaveEnded.end());
        std::rotate(mayHaveEnded.begin(),
                    std::upper_bound(mayHaveEnded.begin(), mayHaveEnded.end(), listFollowedLast_),
                    mayHaveEnded.end());
        mayHaveEnded.resize(std::min(mayHaveEnded.size(), kMaxSessionInfoQueriesPerFollow));
        listFollowedLast_ = mayHaveEnded.back();
        for (const TSessionID sessionID : mayHaveEnded) {
            listInfoAsked_.insert(sessionID);
            ask.push_back(sessionID);
        }
    }
    std::string text;
    for (size_t i = 0; i < ask.size(); ++i) {
        text += Format("SID %0:d ?QINFO;", {ask[i]});
        if ((i + 1) % kMaxSessionInfoQueriesPerLine == 0 || i + 1 == ask.size())
            SendCommand(std::exchange(text, {}));
    }
}

// SID n QINFO name date map running delay canstart players max exclusive connected building operating
//   rounds connected-towns unconnected-towns connected-specials unconnected-specials races
void TTolvaneClient::HandleSessionQInfo(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const auto next = [&item] { item.NextParam(); };
    DoSetSessionName(sessionID, item.GetString());
    next();
    DoSetSessionDate(sessionID, ParseReplyDate(item.GetString()));
    next();
    const std::string map = item.GetString();
    // A game only listed needs no map until it is opened; the list may name many games on many maps. Nor is
    // it joined by the information: a game in which this client holds a seat is opened by the player.
    const bool onlyListed = listInfoAsked_.erase(sessionID) != 0 && sessionID != GetActiveSessionID();
    if (!onlyListed) RequestMapData(map);
    DoSetSessionMap(sessionID, map);
    next();
    const bool running = item.GetBoolean();
    // A start need not change who is on turn (after a restart the player on turn before it is on turn
    // again), so no player's change announces it: only the status tells that player it may roll now. A
    // stop changes no player either, and its status names nobody on turn. The first information of a
    // session just opened tells of neither.
    const bool startedOrStopped = IsSessionInfoLoaded(sessionID) && running != IsSessionRunning(sessionID) &&
                                  sessionID == GetActiveSessionID();
    DoSetSessionRunning(sessionID, running);
    if (startedOrStopped) SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
    next();
    const double delay = item.GetFloat();
    DoSetSessionStartTimeUTC(
        sessionID, delay > 0 ? NowUTCTime() + RoundHalfEven(delay * 1000.0) / kMillisecondsPerDay : 0.0);
    next();
    DoSetSessionCanStart(sessionID, item.GetBoolean());
    next();
    const int32_t playerCount = item.GetInteger();
    DoSetSessionPlayerCount(sessionID, playerCount);
    // A removed player is announced by nothing but this count: the list is asked for again.
    if (sessionID == GetActiveSessionID() && GetSessionPlayerCount(sessionID) > playerCount)
        SendCommand(Format("SID %0:d ?PLAYERS;", {sessionID}));
    next();
    DoSetSessionMaxPlayers(sessionID, item.GetInteger());
    next();
    DoSetSessionExclusive(sessionID, item.GetBoolean());
    next();
    if (!onlyListed) DoSetSessionConnected(sessionID, item.GetBoolean());
    next();
    const bool building = item.GetBoolean();
    if (building) DoSetBuildingStage(sessionID, true);
    next();
    const bool operating = item.GetBoolean();
    if (operating) DoSetOperatingStage(sessionID, true);
    next();
    const uint32_t rounds = static_cast<uint32_t>(std::max(item.GetInteger(), 0));
    DoSetSessionRounds(sessionID, rounds);
    next();
    const auto count16 = [&item] { return static_cast<uint16_t>(std::clamp(item.GetInteger(), 0, 0xFFFF)); };
    DoSetConnectedTownCount(sessionID, count16());
    next();
    DoSetUnconnectedTownCount(sessionID, count16());
    next();
    DoSetConnectedSpecialCount(sessionID, count16());
    next();
    DoSetUnconnectedSpecialCount(sessionID, count16());
    next();
    const uint32_t races = static_cast<uint32_t>(std::max(item.GetInteger(), 0));
    DoSetSessionRaceCount(sessionID, races);
    // A game that left its stage for none has ended. While the server runs it, its status says so, and the
    // window that shows it asks. A window that does not follow it knows the end from the information alone:
    // a running game is in a stage from its start (which sets both at once, and the running flag is read
    // first) to its end, even one that ended as its building stage closed in its first round, with neither
    // rounds nor races. After the server's restart the status of the waiting game says only that it waits,
    // and its having been played tells its end: a game never started has neither rounds nor races.
    if (!building && !operating && !IsSessionFinished(sessionID)) {
        const bool played = rounds > 0 || races > 0;
        if (running && sessionID == GetActiveSessionID() &&
            (IsSessionBuildingStage(sessionID) || IsSessionOperatingStage(sessionID)))
            SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
        else if (running || played)
            TTolvaneCache::DoSetSessionFinished(sessionID, true);
    }
    DoSetSessionInfoLoaded(sessionID, true);
}

// SID n STATUS words …
void TTolvaneClient::HandleSessionStatus(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    TPlayerID playerID = 0;
    uint32_t flags = 0;
    bool raceSeen = false;
    bool operatingSeen = false;
    // The status gives the allowances of this client's own players only; the others' are asked for.
    std::string askAllowances;
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const std::string word = LowerCase(item.GetString());
        if (word == "buildingstage") {
            SetBuildingStage(sessionID, true);
        } else if (word == "operatingstage") {
            operatingSeen = true;
            SetOperatingStage(sessionID, true);
        } else if (word == "finished") {
            SetSessionFinished(sessionID, true);
        } else if (word == "dice") {
            uint8_t index = 0;
            while (item.PeekNextParam() >= 0 && item.PeekNextInteger() >= 1 && index < 255) {
                item.NextParam();
                DoSetPlayerDie(sessionID, playerID, index++,
                               static_cast<uint8_t>(std::min(item.GetInteger(), 255)));
            }
            DoSetPlayerDie(sessionID, playerID, index, 0);
        } else if (word == "playerid") {
            item.NextParam();
            ApplyPlayerStatusFlags(sessionID, playerID, flags);
            playerID = static_cast<TPlayerID>(item.GetInteger());
            flags = 0;
            if (IsPlayerConnected(sessionID, playerID)) {
                DoSetPlayerBuildingAllowance(sessionID, playerID, 0);
                DoSetPlayerMotionAllowance(sessionID, playerID, 0);
            } else if (playerID != 0) {
                askAllowances += Format("SID %0:d PLAYERID %1:d ?ALLOWANCE;", {sessionID, playerID});
            }
            DoSetPlayerDie(sessionID, playerID, 0, 0);
            DoSetPlayerDie(sessionID, playerID, 1, 0);
        } else if (word == "active") {
            flags |= kFlagActive;
        } else if (word == "build") {
            item.NextParam();
            flags |= kFlagBuild;
            // The offer says nothing of the itinerary: in the operating stage the player builds while its
            // train stands on it, and its own window would lose the train that the others show.
            DoSetPlayerBuildingAllowance(sessionID, playerID, item.GetInteger());
        } else if (word == "roll") {
            flags |= kFlagRoll;
        } else if (word == "done") {
            flags |= kFlagDone;
        } else if (word == "race") {
            raceSeen = true;
            item.NextParam();
            item.NextParam();
            const auto readTerminal = [&item]() {
                bool special = false;
                if (SameText(item.GetString(), "SPECIAL")) {
                    special = true;
                    item.NextParam();
                }
                const TTileNumber number = TileNumberFromInteger(item.GetInteger(), special);
                const TTileID tileID = static_cast<TTileID>(std::max(item.PeekNextInteger(), 0));
                if (tileID > 0) item.NextParam();
                return TTerminal(number, tileID);
            };
            DoSetStartTerminalOption(sessionID, readTerminal());
            item.NextParam();
            item.NextParam();
            DoSetEndTerminalOption(sessionID, readTerminal());
            DoSetPlayerStartTerminal(sessionID, playerID, TTerminal());
            DoSetPlayerEndTerminal(sessionID, playerID, TTerminal());
        } else if (word == "terminal") {
            flags |= kFlagTerminal;
            DoSetStartTerminalOption(sessionID, TTerminal());
            DoSetEndTerminalOption(sessionID, TTerminal());
        } else if (word == "itinerary") {
            flags |= kFlagItinerary;
        } else if (word == "move") {
            item.NextParam();
            flags |= kFlagMove;
            DoSetPlayerMotionAllowance(sessionID, playerID, item.GetInteger());
        } else if (word == "paused") {
            for (const TPlayerID otherID : ToVector(GetSessionPlayerIDs(sessionID))) {
                ApplyPlayerStatusFlags(sessionID, otherID, 0);
                playerID = otherID;
            }
            flags = 0;
        }
    }
    ApplyPlayerStatusFlags(sessionID, playerID, flags);
    if (!askAllowances.empty()) SendCommand(askAllowances);
    const bool raceChanged = IsSessionRaceStarted(sessionID) != raceSeen;
    if (operatingSeen && !raceSeen) {
        betweenRaces_.insert(sessionID);
        raceCountAtTerminals_.erase(sessionID);
    } else if (operatingSeen && betweenRaces_.erase(sessionID) != 0) {
        raceCountAtTerminals_[sessionID] = GetSessionRaceCount(sessionID);
    } else if (!operatingSeen) {
        betweenRaces_.erase(sessionID);
        raceCountAtTerminals_.erase(sessionID);
    }
    SetSessionRaceStarted(sessionID, raceSeen);
    // The race count goes up as a race starts, with nothing else that the server announces; a race's end
    // changes the standings the session's information shows.
    if (raceChanged && sessionID == GetActiveSessionID())
        SendCommand(Format("SID %0:d ?QINFO;", {sessionID}));
}

uint32_t TTolvaneClient::GetRaceNumberInPlay(TSessionID sessionID) {
    const uint32_t count = GetSessionRaceCount(sessionID);
    if (!IsSessionRaceStarted(sessionID)) return count + 1;
    const auto atTerminals = raceCountAtTerminals_.find(sessionID);
    return atTerminals != raceCountAtTerminals_.end() && count <= atTerminals->second ? count + 1 : count;
}

void TTolvaneClient::ApplyPlayerStatusFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags) {
    if (playerID == 0) return;
    SetPlayerActive(sessionID, playerID, (flags & kFlagActive) != 0);
    if (!IsPlayerConnected(sessionID, playerID) || GetActivePlayerID(sessionID) != playerID ||
        IsPlayerAI(sessionID, playerID))
        flags = 0;
    SetCanPlayerRollDice(sessionID, playerID, (flags & kFlagRoll) != 0);
    SetCanPlayerBuild(sessionID, playerID, (flags & kFlagBuild) != 0);
    SetCanPlayerEndTurn(sessionID, playerID, (flags & kFlagDone) != 0);
    SetCanPlayerChooseTerminal(sessionID, playerID, (flags & kFlagTerminal) != 0);
    SetCanPlayerSetItinerary(sessionID, playerID, (flags & kFlagItinerary) != 0);
    SetCanPlayerMove(sessionID, playerID, (flags & kFlagMove) != 0);
}

// SID n PLAYERS id …
void TTolvaneClient::HandlePlayers(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    if (sessionID != GetActiveSessionID()) return;
    std::vector<TPlayerID> gone = ToVector(GetSessionPlayerIDs(sessionID));
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const TPlayerID playerID = static_cast<TPlayerID>(item.GetInteger());
        if (playerID == 0) continue;
        gone.erase(std::remove(gone.begin(), gone.end(), playerID), gone.end());
        DoSetPlayerExists(sessionID, playerID, true);
    }
    for (const TPlayerID playerID : gone)
        DoSetPlayerExists(sessionID, playerID, false);
}

// SID n RULES name value …
void TTolvaneClient::HandleRules(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    while (!item.IsEndOfParams()) {
        DoSetSessionRuleString(sessionID, item.GetString(), item.PeekNextString());
        item.NextParam();
        item.NextParam();
    }
    SetRulesTime(sessionID, NowUTCTime());
    DoSetSessionRulesLoaded(sessionID, true);
    // Players without track start again from the tiles the new rules allow.
    for (const TPlayerID playerID : ToVector(GetSessionPlayerIDs(sessionID))) {
        if (GetPlayerTrackSegments(sessionID, playerID).MoveNext()) continue;
        const bool canBuild = CanPlayerBuild(sessionID, playerID);
        SetCanPlayerBuild(sessionID, playerID, false);
        SetCanPlayerBuild(sessionID, playerID, canBuild);
    }
}

// SID n CHAT names text (the sender's client id in the tag), or SID n CHAT OK
void TTolvaneClient::HandleChat(TCommandItem& item) {
    const std::string text = item.GetParam(4);
    if (text.empty()) return;
    const auto tag = item.GetSharedTagOf(-1);
    const int64_t dropped = GetChatMessagesDropped();
    // The time the line came, not when the window got round to it: the sender's own message comes back the
    // same way as everybody else's, so each shows the same second unless the lines' arrivals straddle one.
    const std::optional<TDateTime> arrived = commandClient_ ? commandClient_->LineArrivedUTC() : std::nullopt;
    if (AddChatMessage(tag ? ParseInt32(*tag).value_or(0) : 0, item.GetParam(3), text, arrived)) {
        // A flood of long messages would write a line for each: the first cut is told, then the count each
        // time it has grown tenfold.
        ++chatCuts_;
        if (chatCuts_ == 1) {
            Log(Format("A chat message of %0:d bytes is shown cut to %1:d characters (kMaxShownChatLength).",
                       {static_cast<int64_t>(text.size()), static_cast<int64_t>(kMaxShownChatLength)}));
        } else if (chatCuts_ == chatCutsToTell_) {
            Log(Format("%0:d chat messages have been shown cut to %1:d characters (kMaxShownChatLength).",
                       {chatCuts_, static_cast<int64_t>(kMaxShownChatLength)}));
            chatCutsToTell_ *= 10;
        }
    }
    if (dropped == 0 && GetChatMessagesDropped() > 0)
        Log(Format("The oldest chat messages are dropped: the client keeps %0:d (kMaxChatMessages).",
                   {static_cast<int64_t>(kMaxChatMessages)}));
    if (OnChatMessage) OnChatMessage(ReplySessionID, 0);
}

// SID n DISCONNECT OK
void TTolvaneClient::HandleSessionDisconnect(TCommandItem& item) {
    if (SameText(item.GetString(), "OK")) DoSetSessionConnected(ReplySessionID, false);
}

// SID n TRACKS [PLAYERID p | PLAYERID2 p q | OTHER] [ADD | DESTROY] a b …
void TTolvaneClient::HandleTracks(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    TPlayerID first = 0;
    TPlayerID second = 0;
    bool adding = true;
    bool resetPending = false;
    bool changed = false; // a change of the track, not the whole list
    while (true) {
        if (resetPending) {
            SetRecentTrackCount(sessionID, first, 0);
            SetRecentTrackCount(sessionID, second, 0);
            // Nobody's track is stored under the owner (0, 0), and is found only under it.
            const TPlayer owner(first, second);
            for (const TTileSegment& segment : ToVector(GetOwnerTrackSegments(sessionID, owner)))
                DoSetJointTrackBuilt(sessionID, first, second, segment.TileID,
                                     ToOutboundTrackDirection(segment.Direction), false);
            resetPending = false;
        }
        if (item.IsEndOfParams()) break;
        const std::string word = UpperCase(item.GetString());
        if (word == "PLAYERID" || word == "PLAYERID2" || word == "OTHER") {
            if (word == "PLAYERID") {
                item.NextParam();
                first = second = static_cast<TPlayerID>(item.GetInteger());
                item.NextParam();
            } else if (word == "PLAYERID2") {
                item.NextParam();
                first = static_cast<TPlayerID>(item.GetInteger());
                item.NextParam();
                second = static_cast<TPlayerID>(item.GetInteger());
                item.NextParam();
            } else {
                first = second = 0;
                item.NextParam();
            }
            const std::string after = UpperCase(item.GetString());
            resetPending = after != "ADD" && after != "DESTROY";
        } else if (word == "DESTROY" || word == "ADD") {
            adding = word == "ADD";
            changed = true;
            item.NextParam();
        } else {
            const TTileID a = FindTile(item.GetString());
            item.NextParam();
            const TTileID b = FindTile(item.GetString());
            item.NextParam();
            // Words that name no pair of neighbours (an answer behind the list) have no track.
            if (a == 0 || b == 0 || GetNeighbourDirection(a, b) == mdNone) continue;
            DoSetJointTrackBuilt(sessionID, first, second, a,
                                 ToOutboundTrackDirection(GetNeighbourDirection(a, b)), adding);
            DoSetJointTrackBuilt(sessionID, first, second, b,
                                 ToInboundTrackDirection(GetNeighbourDirection(b, a)), adding);
        }
    }
    // Built track connects towns, but the server announces the session's counts only with its other
    // changes: they are asked for with the track.
    if (changed && sessionID == GetActiveSessionID()) SendCommand(Format("SID %0:d ?QINFO;", {sessionID}));
}

} // namespace tolvane
