// Replies about one player of a session: its information, dice, building, itinerary, terminals, ferries.

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/TolvaneClient.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

// The end of a turn may end a round or start a race, which the session counts with nothing that the server
// announces (the status has named the race's players since they chose their terminals, before it started).
// Asked on every news of the player on turn, the one just on turn, or one come on turn (which may be the same
// player again, or this client's own, and whose news may come before those of the turn's end): the players'
// news are sent once the turn end is done, but a status asked meanwhile may tell of the change first, even
// halfway through it, and a question asked then may be answered before the round is counted.
constexpr const char* kTurnEndQuery = " SID %0:d ?QINFO;";

} // namespace

uint32_t ParseReplyColor(std::string_view text) {
    // Characters 6-7, 4-5 and 2-3 (counted from 1), so that blue lands in the high byte.
    const auto part = [text](size_t from) {
        return from < text.size() ? text.substr(from, 2) : std::string_view();
    };
    const std::string digits = std::string(part(5)) + std::string(part(3)) + std::string(part(1));
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        throw Error(Format("'%0:s' is not a valid colour", {std::string(text)}));
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

TTerminal TTolvaneClient::ReadReplyTerminal(TCommandItem& item) {
    bool special = false;
    if (SameText(item.GetString(), "SPECIAL")) {
        special = true;
        item.NextParam();
    }
    const TTileNumber number = TileNumberFromInteger(item.GetInteger(), special);
    item.NextParam();
    const TTileID tileID = static_cast<TTileID>(std::max(item.GetInteger(), 0));
    item.NextParam();
    return TTerminal(number, tileID);
}

void TTolvaneClient::ResetItinerary(TSessionID sessionID, TPlayerID playerID) {
    DoSetPlayerItineraryCount(sessionID, playerID, 0);
    UpdatePlayerItineraryItem(sessionID, playerID, 0, GetCommonStartTerminal(sessionID).TileID);
}

// PLAYERID p QINFO name colour1 colour2 credit turns (skipped) train next active connected controlled ai
void TTolvaneClient::HandlePlayerQInfo(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    DoSetPlayerExists(sessionID, playerID, true);
    DoSetPlayerName(sessionID, playerID, item.GetString());
    item.NextParam();
    // A colour that cannot be read keeps the cached one; the rest of the reply still counts.
    const auto readColor = [this, &item]() -> std::optional<uint32_t> {
        try {
            return ParseReplyColor(item.GetString());
        } catch (const Error& e) {
            LogOncePerLine("colour", Format("Reply with an invalid colour: %0:s", {e.what()}));
            return std::nullopt;
        }
    };
    if (const std::optional<uint32_t> color = readColor()) DoSetPlayerColor1(sessionID, playerID, *color);
    item.NextParam();
    if (const std::optional<uint32_t> color = readColor()) DoSetPlayerColor2(sessionID, playerID, *color);
    item.NextParam();
    SetPlayerCredit(sessionID, playerID, item.GetInteger());
    item.NextParam();
    SetPlayerTurns(sessionID, playerID, item.GetInteger());
    item.NextParam();
    item.NextParam();
    const TTileID trainTile = static_cast<TTileID>(std::max(item.GetInteger(), 0));
    item.NextParam();
    const TTileID nextTile = static_cast<TTileID>(std::max(item.GetInteger(), 0));
    // The cache places a train only on the player's itinerary, which this client learns on joining the
    // session: a train on one chosen since then needs that itinerary first, and then its place.
    const auto unknown = [&](TTileID tileID) {
        return tileID != 0 && !IsTileInPlayerItinerary(sessionID, playerID, tileID);
    };
    // A change of the player may be a change of its joint ventures, which the information leaves out.
    std::string ask = Format("SID %0:d PLAYERID %1:d ?JOINTVENTURE;", {sessionID, playerID});
    if (trainTile == 0)
        // A train on no tile has no itinerary at the server (its race is over, or it has none yet): the
        // window would otherwise show the old one, and the train at its start.
        DoSetPlayerItineraryCount(sessionID, playerID, 0);
    else if (unknown(trainTile) || unknown(nextTile))
        ask +=
            Format(" SID %0:d PLAYERID %1:d ?ITINERARY; SID %0:d PLAYERID %1:d ?POS;", {sessionID, playerID});
    else
        DoSetPlayerTrainPosition(sessionID, playerID, trainTile);
    item.NextParam();
    // Nobody is on turn in a game that waits for its start, whatever the server kept from before: its
    // status names nobody, and every window marks the same player, or none.
    const bool wasActive = IsPlayerActive(sessionID, playerID);
    const bool active = item.GetBoolean() && IsSessionRunning(sessionID);
    DoSetPlayerActive(sessionID, playerID, active);
    item.NextParam();
    const bool held = item.GetBoolean();
    // The player on turn at another client (or whose turn just ended) changed what the information leaves
    // out: its dice and its allowances. The status tells them and asks for the allowances; this client's own
    // players' come with the answers to its own commands.
    if (!held && (active || wasActive)) {
        ask += Format(" SID %0:d ?STATUS;", {sessionID});
        ask += Format(kTurnEndQuery, {sessionID});
    } else if (held && active && !wasActive) {
        // Another client's player ended its turn.
        ask += Format(kTurnEndQuery, {sessionID});
    }
    SendCommand(ask);
    DoSetPlayerConnected(sessionID, playerID, held);
    item.NextParam();
    DoSetPlayerControlled(sessionID, playerID, item.GetBoolean());
    item.NextParam();
    DoSetPlayerAI(sessionID, playerID, item.GetBoolean());
    DoSetPlayerInfoLoaded(sessionID, playerID, true);
}

// PLAYERID p ROLL d1 d2 … | OK
void TTolvaneClient::HandlePlayerRoll(TCommandItem& item) {
    if (SameText(item.GetString(), "OK")) return;
    uint8_t index = 0;
    for (; !item.IsEndOfParams() && index < 255; item.NextParam())
        DoSetPlayerDie(ReplySessionID, ReplyPlayerID, index++,
                       static_cast<uint8_t>(std::clamp(item.GetInteger(), 0, 255)));
    DoSetPlayerDie(ReplySessionID, ReplyPlayerID, index, 0);
    DoSetSelectedTileCount(ReplySessionID, ReplyPlayerID, 0);
}

// PLAYERID p BUILD [from t] [to t …] [allowance n] …
void TTolvaneClient::HandlePlayerBuild(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    DoSetTargetTileCount(sessionID, playerID, 0);
    TTileID from = 0;
    TTileID lastTarget = 0;
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const std::string word = LowerCase(item.GetString());
        if (word == "from") {
            item.NextParam();
            from = static_cast<TTileID>(std::max(item.GetInteger(), 0));
        } else if (word == "to") {
            while (item.PeekNextParam() >= 0 && item.PeekNextInteger() >= 1) {
                item.NextParam();
                lastTarget = static_cast<TTileID>(item.GetInteger());
                DoSetTargetTile(sessionID, playerID, lastTarget, true);
            }
            if (lastTarget == 0) from = 0;
        } else if (word == "allowance") {
            item.NextParam();
            const int32_t allowance = item.GetInteger();
            DoSetPlayerBuildingAllowance(sessionID, playerID, allowance);
            if (allowance == 0) DoSetPlayerDie(sessionID, playerID, 0, 0);
        }
    }
    if (from != 0)
        DoSetSelectedTile(sessionID, playerID, from);
    else
        SetSelectedTile(sessionID, playerID, 0);
}

// PLAYERID p ALLOWANCE building motion
void TTolvaneClient::HandlePlayerAllowance(TCommandItem& item) {
    const int32_t allowance = item.GetInteger();
    // Another client's player may have rolled for its moves: its dice stay.
    if (allowance == 0 && IsPlayerConnected(ReplySessionID, ReplyPlayerID))
        SetPlayerDie(ReplySessionID, ReplyPlayerID, 0, 0);
    if (item.PeekNextParam() >= 0)
        DoSetPlayerMotionAllowance(ReplySessionID, ReplyPlayerID, item.PeekNextInteger());
    DoSetPlayerBuildingAllowance(ReplySessionID, ReplyPlayerID, allowance);
}

// PLAYERID p CONNECT OK
void TTolvaneClient::HandlePlayerConnect(TCommandItem& item) {
    if (!SameText(item.GetString(), "OK")) return;
    // The answer to a CONNECT this client sent, alone or in the request that created the game or player.
    seatsAsked_.insert({ReplySessionID, ReplyPlayerID});
    DoSetPlayerConnected(ReplySessionID, ReplyPlayerID, true);
}

void TTolvaneClient::HandlePlayerDisconnect(TCommandItem&) {
    DoSetPlayerConnected(ReplySessionID, ReplyPlayerID, false);
}

void TTolvaneClient::HandlePlayerDone(TCommandItem&) {
    DoSetPlayerBuildingAllowance(ReplySessionID, ReplyPlayerID, 0);
    // The turn is over (or was not the player's): until the status names the next player, nothing more
    // is sent for this one, such as a computer player's next step, which the server would refuse.
    DoSetPlayerActive(ReplySessionID, ReplyPlayerID, false);
    std::string ask = Format("SID %0:d ?STATUS;", {ReplySessionID});
    ask += Format(kTurnEndQuery, {ReplySessionID});
    SendCommand(ask);
}

// PLAYERID p POS tile bearing (the question), or POS left … reached COST n DIR bearing (a move)
void TTolvaneClient::HandlePlayerPos(TCommandItem& item) {
    const auto tile = [&item] { return static_cast<TTileID>(std::max(item.GetInteger(), 0)); };
    TTileID reached = tile();
    bool moved = false;
    // A move lists every tile passed, the one the train left first; the bearing after the question's tile
    // is no tile.
    for (TTileID last = reached; !item.IsEndOfParams(); item.NextParam()) {
        if (SameText(item.GetString(), "COST")) {
            reached = last;
            moved = true;
            break;
        }
        last = tile();
    }
    DoSetPlayerTrainPosition(ReplySessionID, ReplyPlayerID, reached);
    // The move spent allowance and may have ended the player's moves or race and paid it: the server's
    // notice of it goes to the other clients only, so this one asks as they do on that notice.
    if (moved)
        SendCommand(
            Format("SID %0:d PLAYERID %1:d ?QINFO; SID %0:d ?STATUS;", {ReplySessionID, ReplyPlayerID}));
}

// PLAYERID p NEXTSWITCH planned … CONTINUE candidate …
void TTolvaneClient::HandlePlayerNextSwitch(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    CountPlanLayouts(sessionID, playerID, -1);
    if (SameText(item.GetString(), "CONTINUE")) return;
    DoSetTargetTileCount(sessionID, playerID, 0);
    const TTileID endTile = GetCommonEndTerminal(sessionID).TileID;
    uint32_t count = 0;
    for (; !item.IsEndOfParams() && !SameText(item.GetString(), "CONTINUE"); item.NextParam()) {
        const TTileID tileID = static_cast<TTileID>(std::max(item.GetInteger(), 0));
        DoSetPlannedItineraryTile(sessionID, playerID, count++, tileID);
        if (endTile != 0 && tileID == endTile) {
            DoSetPlannedItineraryCount(sessionID, playerID, count);
            return;
        }
    }
    DoSetPlannedItineraryCount(sessionID, playerID, count);
    while (item.NextParam())
        DoSetTargetTile(sessionID, playerID, static_cast<TTileID>(std::max(item.GetInteger(), 0)), true);
}

// PLAYERID p ITINERARY FROM … TO … LINE tiles … COST n | CLEAR | ERROR message
void TTolvaneClient::HandlePlayerItinerary(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    int32_t index = 0;
    for (; !item.IsEndOfParams(); item.NextParam()) {
        const std::string word = UpperCase(item.GetString());
        if (word == "ERROR") {
            if (OnToastMessage) OnToastMessage(kToastError, item.PeekNextString());
            ResetItinerary(sessionID, playerID);
            SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
            return;
        }
        if (word == "CLEAR") {
            ResetItinerary(sessionID, playerID);
            return;
        }
        if (word == "FROM") {
            DoSetCanPlayerSetItinerary(sessionID, playerID, false);
            DoSetPlayerItineraryCount(sessionID, playerID, 0);
            item.NextParam();
        } else if (word == "TO" || word == "COST") {
            item.NextParam();
        } else if (word == "LINE") {
            while (item.PeekNextParam() >= 0 && item.PeekNextInteger() >= 1) {
                item.NextParam();
                UpdatePlayerItineraryItem(sessionID, playerID, index++,
                                          static_cast<TTileID>(item.GetInteger()));
            }
        }
    }
}

// PLAYERID p TERMINAL [OVERRIDE | ERROR] start end [OK | ERROR message] | OK …; SID n TERMINAL start end …
void TTolvaneClient::HandleTerminal(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    if (SameText(item.GetString(), "OK")) return;
    // The server puts the outcome before the terminals as well: a refusal must still reach the player.
    if (SameText(item.GetString(), "ERROR")) item.NextParam();
    bool override = false;
    if (SameText(item.GetString(), "OVERRIDE")) {
        if (playerID == GetControlledPlayerID()) return;
        item.NextParam();
        override = true;
    }
    const TTerminal start = ReadReplyTerminal(item);
    item.NextParam();
    if (override)
        DoSetPlayerStartTerminal(sessionID, playerID, start);
    else
        DoSetStartTerminalOption(sessionID, start);
    const TTerminal end = ReadReplyTerminal(item);
    item.NextParam();
    if (override) {
        DoSetPlayerEndTerminal(sessionID, playerID, end);
        return;
    }
    DoSetEndTerminalOption(sessionID, end);
    const bool drawn = SameText(item.GetString(), "OK");
    DoSetPlayerRacing(sessionID, playerID, drawn);
    if (SameText(item.GetString(), "ERROR")) {
        terminalRefusal_ = item.PeekNextString();
        if (OnToastMessage) OnToastMessage(kToastInfo, terminalRefusal_);
    } else if (drawn && !terminalRefusal_.empty()) {
        if (OnToastWithdrawn) OnToastWithdrawn(terminalRefusal_);
        terminalRefusal_.clear();
    }
    for (const TPlayerID otherID : GetSessionPlayerIDs(sessionID)) {
        DoSetTargetTileCount(sessionID, otherID, 0);
        SetPlannedItineraryCount(sessionID, otherID, 0);
        SetPlayerItineraryCount(sessionID, otherID, 0);
    }
    SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
}

// PLAYERID p FERRIES id branch …: exactly the lines the player holds.
void TTolvaneClient::HandlePlayerFerries(TCommandItem& item) {
    const TSessionID sessionID = ReplySessionID;
    const TPlayerID playerID = ReplyPlayerID;
    std::vector<TFerryKey> owned;
    for (TIterator<TFerryKey> it = GetMapFerries(GetSessionMapName(sessionID)); it.MoveNext();)
        if (IsFerryOwnedByPlayer(sessionID, playerID, it.Current())) owned.push_back(it.Current());
    while (!item.IsEndOfParams()) {
        const uint32_t ferryID = static_cast<uint32_t>(std::max(item.GetInteger(), 0));
        item.NextParam();
        const TFerryKey ferry{ferryID, static_cast<uint32_t>(std::max(item.GetInteger(), 0))};
        item.NextParam();
        ReleaseFerry(sessionID, playerID, ferry, true);
        owned.erase(std::remove(owned.begin(), owned.end(), ferry), owned.end());
    }
    for (const TFerryKey& ferry : owned)
        ReleaseFerry(sessionID, playerID, ferry, false);
}

// PLAYERID p JOINTVENTURE partner …: all the player's partners.
void TTolvaneClient::HandlePlayerJointVenture(TCommandItem& item) {
    std::vector<TPlayerID> partners;
    for (; !item.IsEndOfParams(); item.NextParam())
        if (const std::optional<uint32_t> id = ParseUInt32(item.GetString())) partners.push_back(*id);
    DoSetPlayerJointVenturePartners(ReplySessionID, ReplyPlayerID, partners);
}

// PLAYERID p DECLARE [ERROR message]
void TTolvaneClient::HandlePlayerDeclare(TCommandItem& item) {
    if (!OnToastMessage) return;
    if (SameText(item.GetString(), "ERROR")) {
        OnToastMessage(kToastInfo, item.PeekNextString());
        return;
    }
    // Taken: the stage changes only as the turn on play ends, and the player would see nothing till then.
    if (item.IsEndOfParams())
        OnToastMessage(kToastInfo, "The building stage is declared closed: the operating stage begins when "
                                   "the player on turn finishes the turn.");
}

} // namespace tolvane
