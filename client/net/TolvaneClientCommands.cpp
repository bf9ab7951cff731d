// What the windows change goes to the server as a command; the cache changes when the answer arrives,
// except for what the user must see at once.

#include "base/Format.h"
#include "base/Strings.h"
#include "client/net/TolvaneClient.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

// Turns what the windows want into text commands for the server, and changes the local cache at
// once only where a control must lock or a display must react. Most methods follow one path: check
// the input for control characters, quote it, build the line with Format, send it with
// SendCommand, then reset state through the DoSet setters and flush the queued events. Calls
// without the Do prefix generally ask the server, while the DoSet calls write the cache. Several
// flows span two calls joined by shared state: map requests in mapRequests_, seats in seatsAsked_
// and open route questions in layoutsPending_.
constexpr size_t kMaxNewPlayers = 6;
// The parts a map request asks for, as their replies name them; LABELS goes last.
constexpr const char* kMapParts[] = {"LAYOUT", "DESTINATIONS", "BORDERS", "RIVERS", "STREAMS", "FERRIES",
                                     "TRACKS", "INTERIOR",     "SPECIAL", "ICON",   "LABELS"};
// A map whose requests end this often without all its parts is not asked for again in the connection.
constexpr int32_t kMaxIncompleteMapRequests = 3;

// $BBGGRR as the three two-digit hexadecimal parts red, green, blue.
std::string HexRGB(uint32_t color) {
    // Six digits and the terminating zero fit. The masks keep each part to two digits, so a set
    // top byte in the color has no effect. Red is the lowest byte: 0x0000FF gives FF0000 and
    // 0x102030 gives 302010.
    char text[8];
    std::snprintf(text, sizeof(text), "%02X%02X%02X", color & 0xFFu, (color >> 8) & 0xFFu,
                  (color >> 16) & 0xFFu);
    // The buffer is copied into the returned string here, so nothing refers to the local array
    // afterwards.
    return text;
}

// A terminal in a TERMINAL command: its tile, or SPECIAL and the number of a special destination.
std::string TerminalWord(const TTerminal& terminal) {
    // The number of a special destination is sent instead of its tile, so TileID plays no part in
    // this form.
    if (IsSpecialDestination(terminal.Number)) return Format("SPECIAL %0:d", {ToNumber(terminal.Number)});
    return Format("%0:d", {terminal.TileID});
}

// Unlike TerminalWord this always writes number and tile, with SPECIAL or an empty word in front
// and an empty quoted text behind. For a special destination the result reads SPECIAL, number,
// tile, "".
std::string TerminalOverrideWords(const TTerminal& terminal) {
    return Format("%0:s %1:d %2:d \"\"", {IsSpecialDestination(terminal.Number) ? "SPECIAL" : "",
                                          ToNumber(terminal.Number), terminal.TileID});
}

// Drops every byte below 0x20, then the blanks at both ends. The order matters: blanks that stood
// behind a removed tab or line break are at the edge by then and go too, so a tab, a blank, "hi"
// and a line break leave "hi". Blanks inside the text stay.
std::string TrimControls(std::string_view text) {
    std::string result;
    // The comparison below needs the cast: where char is signed, the bytes of UTF-8 letters
    // outside ASCII are negative and would be dropped as if they were controls.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20) result.push_back(c);
    const size_t first = result.find_first_not_of(' ');
    // A text with nothing but blanks has no first character to cut from; without this return,
    // substr would throw for a start at npos.
    if (first == std::string::npos) return std::string();
    return result.substr(first, result.find_last_not_of(' ') - first + 1);
}

} // namespace

// ---- actions ------------------------------------------------------------------------------------------

void TTolvaneClient::RequestSessionList() {
    SendCommand("?SESSIONLIST;");
}

// Asks for the list only when no earlier question of this kind is counted as open, so repeated
// calls do not pile up requests. Nothing is sent before the connection stands or while a login is
// under way.
void TTolvaneClient::FollowSessionList() {
    if (!IsConnected() || loginUnderWay_ || listFollowsAsked_ > 0) return;
    ++listFollowsAsked_;
    SendCommand("?SESSIONLIST;");
}

void TTolvaneClient::RefreshActiveSession() {
    const TSessionID sessionID = GetActiveSessionID();
    // Marked as not connected first, because SetSessionConnected returns at once when the state
    // already matches and would then ask for nothing.
    DoSetSessionConnected(sessionID, false);
    SetSessionConnected(sessionID, true);
    // Who is on turn, the dice and the allowances are not in the session's parts asked for above.
    if (sessionID != 0) SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
}

// Builds one command line that creates the session, adds its players and, as wanted, starts it or
// opens its options. True means only that the line was sent; whether the server accepts it is not
// known here.
bool TTolvaneClient::CreateSession(const std::string& name, const std::string& map, bool editOptions,
                                   const std::vector<TNewPlayer>& players) {
    // Entries beyond the sixth are dropped silently. They are not checked below either, so a bad
    // seventh name does not refuse the session.
    const size_t count = std::min(players.size(), kMaxNewPlayers);
    bool refused = HasControlByte(name) || HasControlByte(map);
    for (size_t i = 0; i < count; ++i)
        refused = refused || HasControlByte(players[i].Name);
    if (refused) {
        Log("Session not created: a name holds a control character.");
        return false;
    }
    std::string text = Format("NOP; TAG NEWSESSION; ADDSESSION NAME \"%0:s\" MAP \"%1:s\" %2:s ",
                              {QuoteInside(name), QuoteInside(map), "NOTIFY"});
    for (size_t i = 0; i < count; ++i)
        text +=
            Format("ADDPLAYER \"%0:s\" #%1:s %2:s ", {QuoteInside(players[i].Name), HexRGB(players[i].Color),
                                                      players[i].Connect ? "CONNECT" : ""});
    // START needs at least two players and no wish to edit the options: three players with
    // editOptions set are added, but the game is not started. The semicolon closes the ADDSESSION
    // command with all its ADDPLAYER parts.
    text = Format("%0:s %1:s;", {text, count >= 2 && !editOptions ? "START" : ""});
    if (editOptions) {
        // Only these two parts are asked for, not the full set of RequestMapData, and mapRequests_
        // is not touched. The ECHO follows them in the same line, so its marker comes back after
        // the map answers.
        if (!IsMapLoaded(map))
            text += Format("MAP \"%0:s\" ?LAYOUT; MAP \"%0:s\" ?DESTINATIONS;", {QuoteInside(map)});
        text += "ECHO OPEN_SESSIONOPTIONS;";
    }
    SendCommand(text);
    return true;
}

void TTolvaneClient::RequestSessionStatus() {
    SendCommand(Format("SID %0:d ?STATUS;", {GetActiveSessionID()}));
}

// Does nothing unless IsSessionExclusive holds for the active session.
void TTolvaneClient::DeleteSession() {
    const TSessionID sessionID = GetActiveSessionID();
    if (!IsSessionExclusive(sessionID)) return;
    SendCommand(Format("SID %0:d REMOVE;", {sessionID}));
    // A later game may be given the same number.
    RememberSeat(sessionID, 0, false);
}

void TTolvaneClient::SendChatMessage() {
    // A draft of blanks only is not empty: it goes out as an empty text.
    const std::string draft = TypedChatMessageDraft();
    if (!draft.empty())
        SendCommand(
            Format("SID %0:d CHAT \"%1:s\"", {GetActiveSessionID(), QuoteInside(TrimControls(draft))}));
    SetChatMessageDraft("");
}

// The wishes to connect the player or hand it to the computer are not part of ADDPLAYER here; they
// travel in the tag. With both set the tag reads NEWPLAYER_CONNECT_AI, with neither just
// NEWPLAYER. As in CreateSession, true means sent, not accepted.
bool TTolvaneClient::AddPlayer(const std::string& name, uint32_t color, bool connect, bool ai) {
    if (HasControlByte(name)) {
        Log("Player not added: the name holds a control character.");
        return false;
    }
    const std::string rgb = HexRGB(color);
    SendCommand(Format("NOP; TAG NEWPLAYER%5:s%6:s; SID %0:d ADDPLAYER \"%1:s\" #%2:s%3:s%4:s;",
                       {GetActiveSessionID(), QuoteInside(name), rgb.substr(0, 2), rgb.substr(2, 2),
                        rgb.substr(4, 2), connect ? "_CONNECT" : "", ai ? "_AI" : ""}));
    return true;
}

void TTolvaneClient::RemovePlayer(TPlayerID playerID) {
    SendCommand(Format("SID %0:d PLAYERID %1:d REMOVE;", {GetActiveSessionID(), playerID}));
}

// The busy flag keeps a second GO from being sent while the first is open. The ECHO behind GO
// carries both numbers, so the marker that comes back names the player it belongs to.
void TTolvaneClient::SendPlayerGo(TSessionID sessionID, TPlayerID playerID) {
    if (IsPlayerBusy(sessionID, playerID)) return;
    SendCommand(
        Format("SID %0:d PLAYERID %1:d GO;ECHO PLAYER_READY %0:d %1:d;SLEEP 1;", {sessionID, playerID}));
    SetPlayerBusy(sessionID, playerID, true);
}

void TTolvaneClient::RollDice(TSessionID sessionID, TPlayerID playerID) {
    SendCommand(Format("SID %0:d PLAYERID %1:d ROLL;", {sessionID, playerID}));
    // Both permissions are withdrawn without waiting for the answer; otherwise a second click
    // could send another ROLL or end the turn in between.
    DoSetCanPlayerRollDice(sessionID, playerID, false);
    DoSetCanPlayerEndTurn(sessionID, playerID, false);
    FlushGameEvents();
}

// Ends the turn in a fixed order: ask the user if something would be lost, keep a copy of the
// permissions, allowances and dice, send DONE, then clear them in the cache. The copy has to be
// taken before the clearing, or it would hold only false and zero.
void TTolvaneClient::FinishTurn(TSessionID sessionID, TPlayerID playerID) {
    // Stays true when no handler is set or nothing is left to do, so the turn then ends without a
    // question.
    bool proceed = true;
    // A roll not taken is lost with the turn as much as an action.
    if ((CanPlayerAct(sessionID, playerID) || CanPlayerRollDice(sessionID, playerID)) && OnFinishTurnQuery)
        OnFinishTurnQuery(sessionID, playerID, proceed);
    if (!proceed) return;
    // Creates the entry for this player or reuses the old one; the assignment below replaces it
    // whole, dice included, so nothing of an earlier turn remains.
    TTurnEndAsked& asked = turnEndsAsked_[{sessionID, playerID}];
    asked = {CanPlayerBuild(sessionID, playerID),
             CanPlayerSetItinerary(sessionID, playerID),
             CanPlayerChooseTerminal(sessionID, playerID),
             CanPlayerEndTurn(sessionID, playerID),
             CanPlayerMove(sessionID, playerID),
             CanPlayerRollDice(sessionID, playerID),
             GetPlayerBuildingAllowance(sessionID, playerID),
             GetPlayerMotionAllowance(sessionID, playerID),
             {}};
    // The dice have no count to ask for, so they are read until the first 0. Dice 4, 2, 0 give a
    // list of two. The bound keeps the 8-bit index from wrapping around and looping forever.
    for (uint8_t index = 0; index < 255; ++index) {
        const uint8_t die = GetPlayerDie(sessionID, playerID, index);
        if (die == 0) break;
        asked.Dice.push_back(die);
    }
    SendCommand(Format("SID %0:d PLAYERID %1:d DONE;", {sessionID, playerID}));
    DoSetCanPlayerBuild(sessionID, playerID, false);
    DoSetCanPlayerSetItinerary(sessionID, playerID, false);
    DoSetCanPlayerChooseTerminal(sessionID, playerID, false);
    DoSetCanPlayerEndTurn(sessionID, playerID, false);
    DoSetCanPlayerMove(sessionID, playerID, false);
    DoSetCanPlayerRollDice(sessionID, playerID, false);
    DoSetPlayerBuildingAllowance(sessionID, playerID, 0);
    DoSetPlayerMotionAllowance(sessionID, playerID, 0);
    DoSetSelectedTileCount(sessionID, playerID, 0);
    DoSetTargetTileCount(sessionID, playerID, 0);
    DoSetPlannedItineraryCount(sessionID, playerID, 0);
    FlushGameEvents();
    // Comes after the flush, so the events of the cleared permissions are out before the player
    // stops being the active one.
    DoSetPlayerActive(sessionID, playerID, false);
}

// Sends the planned tiles in their order, for example "SID 4 PLAYERID 2 ITINERARY 12 15 19;". The
// text must be complete before the plan is emptied below, since it is read straight from the
// cache.
void TTolvaneClient::ConfirmItinerary(TSessionID sessionID, TPlayerID playerID) {
    std::string text = Format("SID %0:d PLAYERID %1:d ITINERARY", {sessionID, playerID});
    for (TIterator<TTileID> it = GetPlannedItineraryTiles(sessionID, playerID); it.MoveNext();)
        text += Format(" %0:d", {it.Current()});
    SendCommand(text + ";");
    DoSetCanPlayerSetItinerary(sessionID, playerID, false);
    DoSetPlannedItineraryCount(sessionID, playerID, 0);
    FlushGameEvents();
}

void TTolvaneClient::SetSessionRules(TSessionID sessionID) {
    // Takes the rules modified since the time stored by the last send, so a second call without
    // changes in between has no names to pass on.
    SetSessionRules(sessionID, GetModifiedRuleNames(sessionID, GetRulesTime(sessionID)).TakeRest());
}

// Sends each name with the value the cache holds now, as quoted pairs in one RULES command. A rule
// with a control character is logged and left out while the others still go.
void TTolvaneClient::SetSessionRules(TSessionID sessionID, const std::vector<std::string>& names) {
    std::string rules;
    for (const std::string& name : names) {
        const std::string value = GetSessionRuleString(sessionID, name);
        if (HasControlByte(name) || HasControlByte(value)) {
            Log(Format("Rule %0:s not sent: it holds a control character.", {QuoteInside(name)}));
            continue;
        }
        rules += Format("\"%0:s\" \"%1:s\" ", {QuoteInside(name), QuoteInside(value)});
    }
    SendCommand(Format("SID %0:d RULES %1:s;", {sessionID, rules}));
    // This is the time the other overload compares against when it next looks for modified rules.
    SetRulesTime(sessionID, NowUTCTime());
}

// Looks only at the segment on the side of tileID that points to neighbourID; the neighbour's own
// segment is not consulted.
bool TTolvaneClient::HasPlayerTrackBetween(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                           TTileID neighbourID) {
    return IsPlayerTileSegmentBuiltAt(sessionID, playerID, tileID,
                                      ToOutboundTrackDirection(GetNeighbourDirection(tileID, neighbourID)));
}

void TTolvaneClient::BuildTrack(TSessionID sessionID, TPlayerID playerID, TTileID from, TTileID to) {
    DoSetCanPlayerBuild(sessionID, playerID, false);
    // With both ends on the same tile there is nothing to build, so only the status is asked for.
    // Its answer is also what can bring back the permission withdrawn above. In the other case the
    // status question rides behind BUILD in the same line and sees its result.
    if (from == to)
        SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
    else
        SendCommand(Format("SID %0:d PLAYERID %1:d BUILD %2:d %3:d; SID %0:d ?STATUS;",
                           {sessionID, playerID, from, to}));
    DoSetSelectedTileCount(sessionID, playerID, 0);
    DoSetTargetTileCount(sessionID, playerID, 0);
    DoSetCanPlayerBuild(sessionID, playerID, false);
    FlushGameEvents();
}

void TTolvaneClient::SendDeclaration(TSessionID sessionID, TPlayerID playerID,
                                     const std::string& declaration) {
    // The format has no quotes around the text, unlike the other commands; whatever quoting is
    // needed must come from QuoteToken.
    SendCommand(Format("SID %0:d PLAYERID %1:d DECLARE %2:s;",
                       {sessionID, playerID, TCommandItem::QuoteToken(declaration)}));
}

void TTolvaneClient::SetTileFormat(int32_t format) {
    SendCommand(Format("OPTIONS TileFormat %0:d;", {format}));
}

// Asks for all parts of a map in one line and ends it with an ECHO that carries the map's name.
// NoteMapPart collects the parts as they arrive and FinishMapRequest draws the balance. It may be
// called freely: loaded, unknown, pending and given-up maps are turned away.
void TTolvaneClient::RequestMapData(const std::string& mapName) {
    if (mapName.empty() || IsMapLoaded(mapName)) return;
    if (HasControlByte(mapName)) {
        Log("Map not requested: its name holds a control character.");
        return;
    }
    // The parts of a map the client does not know could not be applied, and the list of requests stays
    // within the known maps.
    if (!HasMap(mapName)) return;
    // The key is in lower case here as in NoteMapPart and FinishMapRequest, so spellings that
    // differ only in case share one request.
    TMapRequest& request = mapRequests_[LowerCase(mapName)];
    if (request.Pending || request.Incomplete >= kMaxIncompleteMapRequests) return;
    // Set before sending and reset only in FinishMapRequest, so a second window that needs the
    // same map does not ask again meanwhile.
    request.Pending = true;
    const std::string quoted = QuoteInside(mapName);
    std::string text;
    for (const char* part : kMapParts)
        if (std::string_view(part) != "LABELS")
            text += Format("%0:sMAP \"%1:s\" ?%2:s;", {text.empty() ? "" : " ", quoted, part});
    SendCommand(text + Format("MAP \"%0:s\" ?LABELS; ECHO INIT_MAP_DONE \"%0:s\";", {quoted}));
}

// Records a part under the map that ReplyMapID names at this moment, so it has to be called while
// that reply is being handled.
void TTolvaneClient::NoteMapPart(const std::string& part) {
    const std::string mapName = GetMapNameByID(ReplyMapID);
    // Only maps the client knows: a server cannot make the list grow.
    if (HasMap(mapName)) mapRequests_[LowerCase(mapName)].Parts.insert(part);
}

void TTolvaneClient::FinishMapRequest(const std::string& mapName) {
    if (!HasMap(mapName)) return;
    // If no request was made, this creates an empty entry, which then counts as an incomplete one.
    TMapRequest& request = mapRequests_[LowerCase(mapName)];
    request.Pending = false;
    // Each name in kMapParts must be in the set; order and repeats do not matter. Ten parts
    // without FERRIES are incomplete, and a part that came twice counts once.
    const bool complete = std::all_of(std::begin(kMapParts), std::end(kMapParts),
                                      [&](const char* part) { return request.Parts.count(part) > 0; });
    // Emptied after the check in both cases, so a new request must deliver all parts afresh and
    // cannot be completed with leftovers.
    request.Parts.clear();
    if (complete) {
        DoSetMapLoaded(mapName, true);
        return;
    }
    // Equality rather than a lower bound writes the message once, on the third failure. From then
    // on RequestMapData turns the map away.
    if (++request.Incomplete == kMaxIncompleteMapRequests)
        Log(Format("Map %0:s not loaded: some of its parts did not arrive.", {mapName}));
}

// ---- the active session's players ---------------------------------------------------------------------

std::string TTolvaneClient::GetActiveSessionPlayerName(TPlayerID playerID) {
    return GetPlayerName(GetActiveSessionID(), playerID);
}

// Goes through SetPlayerName and so only sends; the getter above keeps returning the old name
// until the cache is updated.
void TTolvaneClient::SetActiveSessionPlayerName(TPlayerID playerID, const std::string& name) {
    SetPlayerName(GetActiveSessionID(), playerID, name);
}

uint32_t TTolvaneClient::GetActiveSessionPlayerColor(TPlayerID playerID) {
    return GetPlayerColor1(GetActiveSessionID(), playerID);
}

void TTolvaneClient::SetActiveSessionPlayerColor(TPlayerID playerID, uint32_t color) {
    SetPlayerColor1(GetActiveSessionID(), playerID, color);
}

bool TTolvaneClient::IsActiveSessionPlayerConnected(TPlayerID playerID) {
    return IsPlayerConnected(GetActiveSessionID(), playerID);
}

void TTolvaneClient::SetActiveSessionPlayerConnected(TPlayerID playerID, bool connect) {
    SetPlayerConnected(GetActiveSessionID(), playerID, connect);
}

int32_t TTolvaneClient::GetActiveSessionPlayerCredit(TPlayerID playerID) {
    return GetPlayerCredit(GetActiveSessionID(), playerID);
}

// ---- the model's setters ------------------------------------------------------------------------------

void TTolvaneClient::SetSessionName(TSessionID sessionID, std::string_view name) {
    if (HasControlByte(name)) {
        Log("Session name not sent: it holds a control character.");
        return;
    }
    SendCommand(Format("SID %0:d NAME \"%1:s\";", {sessionID, QuoteInside(name)}));
}

void TTolvaneClient::SetSessionMap(TSessionID sessionID, std::string_view map) {
    if (HasControlByte(map)) {
        Log("Session map not sent: its name holds a control character.");
        return;
    }
    SendCommand(Format("SID %0:d MAP \"%1:s\";", {sessionID, QuoteInside(map)}));
    // Fetches the new map's data right away; RequestMapData itself skips a map that is loaded or
    // already asked for.
    RequestMapData(std::string(map));
}

void TTolvaneClient::SetSessionRunning(TSessionID sessionID, bool value) {
    // The status question follows in the same line, so its answer already reflects the start or
    // stop.
    SendCommand(Format("SID %0:d %1:s; SID %0:d ?STATUS;", {sessionID, value ? "START" : "STOP"}));
}

void TTolvaneClient::SetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    if (HasControlByte(name)) {
        Log("Player name not sent: it holds a control character.");
        return;
    }
    SendCommand(Format("SID %0:d PLAYERID %1:d NAME \"%2:s\";", {sessionID, playerID, QuoteInside(name)}));
}

void TTolvaneClient::SetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    // The color goes out as a decimal number in its stored byte order, not as the red, green, blue
    // digits that ADDPLAYER takes: pure red is 255 here and #FF0000 there.
    SendCommand(Format("SID %0:d PLAYERID %1:d COLOR %2:d;", {sessionID, playerID, color}));
}

void TTolvaneClient::SetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    // COLOR takes the second color only as its second value, so the first is read from the cache
    // and sent along unchanged.
    SendCommand(Format("SID %0:d PLAYERID %1:d COLOR %2:d %3:d;",
                       {sessionID, playerID, GetPlayerColor1(sessionID, playerID), color}));
}

void TTolvaneClient::SetPlayerAI(TSessionID sessionID, TPlayerID playerID, bool value) {
    // Held over both the comparison and the send, so the value compared cannot be changed in
    // between by another thread that takes the same lock.
    std::lock_guard lock(ModelLock());
    if (IsPlayerAI(sessionID, playerID) == value) return;
    SendCommand(Format("SID %0:d PLAYERID %1:d AI %2:d;", {sessionID, playerID, value ? 1 : 0}));
}

void TTolvaneClient::SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) {
    if (connect) {
        // Noted before the command goes out. DoSetPlayerConnected looks for this entry to tell a
        // seat that was asked for from one the server gives unasked.
        seatsAsked_.insert({sessionID, playerID});
        SendCommand(Format("SID %0:d PLAYERID %1:d CONNECT; SID %0:d NOTIFY TRUE;", {sessionID, playerID}));
    } else {
        SendCommand(Format("SID %0:d PLAYERID %1:d DISCONNECT;", {sessionID, playerID}));
        // Given up on purpose: after a restart of the server the seat is free for whoever chooses it.
        RememberSeat(sessionID, playerID, false);
    }
}

void TTolvaneClient::DoSetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool connect) {
    TTolvaneCache::DoSetPlayerConnected(sessionID, playerID, connect);
    // Only a seat this client asked for and holds is remembered: a seat the server gives unasked is not
    // the player's. A seat the server reports free (as every seat is after its restart) stays remembered,
    // that is what it is remembered for.
    if (connect && seatsAsked_.erase({sessionID, playerID}) > 0) {
        TellSkippedTurns(sessionID, playerID);
        RememberSeat(sessionID, playerID, true);
    }
    if (connect) NoteSeatRound(sessionID, playerID);
    // If the seat just connected is the one on turn, its permissions and dice are fetched now,
    // since the connection report does not carry them.
    if (connect && GetActivePlayerID(sessionID) == playerID)
        SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
}

void TTolvaneClient::DoSetPlayerActive(TSessionID sessionID, TPlayerID playerID, bool value) {
    // Without a change neither the cache nor the round note is touched, so repeated status answers
    // have no effect.
    if (IsPlayerActive(sessionID, playerID) == value) return;
    TTolvaneCache::DoSetPlayerActive(sessionID, playerID, value);
    if (value) NoteSeatRound(sessionID, playerID);
}

void TTolvaneClient::DoSetSessionRounds(TSessionID sessionID, uint32_t rounds) {
    if (GetSessionRounds(sessionID) == rounds) return;
    // The cache takes the new count first, so NoteSeatRound runs for each player with the new
    // round already in place.
    TTolvaneCache::DoSetSessionRounds(sessionID, rounds);
    for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID))
        NoteSeatRound(sessionID, playerID);
}

// Connecting leaves the session active until now, if it is another one, and asks for everything
// about the new one in a single line. Going from session 3 to 5 sends DISCONNECT and NOTIFY FALSE
// for 3, then the questions for 5. If the session is already the active one, no DISCONNECT is
// sent, which RefreshActiveSession builds on.
void TTolvaneClient::SetSessionConnected(TSessionID sessionID, bool connect) {
    if (IsSessionConnected(sessionID) == connect) return;
    const TSessionID activeID = GetActiveSessionID();
    if (connect) {
        std::string text;
        if (sessionID != 0 && sessionID != activeID) {
            if (activeID != 0) {
                text = Format("SID %0:d DISCONNECT; SID %0:d NOTIFY FALSE;", {activeID});
                DoSetSessionConnected(activeID, false);
            }
        }
        // ECHO ACTIVESESSION stands first, so the client learns which session is active before the
        // parts of that session arrive. Session 0 sends nothing.
        if (sessionID != 0)
            text +=
                Format("ECHO ACTIVESESSION %0:d; SID %0:d NOTIFY TRUE; SID %0:d ?QINFO; SID %0:d ?RULES; "
                       "SID %0:d ?PLAYERS; SID %0:d ?PLAYERINFO; SID %0:d ?TRACKS; SID %0:d ?ITINERARIES; "
                       "SID %0:d ?FERRIES;",
                       {sessionID});
        if (!text.empty()) SendCommand(text);
    } else if (activeID != 0) {
        SendCommand(Format("SID %0:d DISCONNECT; SID %0:d NOTIFY FALSE;", {activeID}));
        DoSetSessionConnected(activeID, false);
    }
    // Reached after each real change of state, so messages of the session left behind do not show
    // in the next one.
    ClearChatMessages();
}

// For a known session the active number is not written here; it comes with the ACTIVESESSION
// marker that SetSessionConnected asks for. An unknown number, 0 included, leaves the active
// session and sets the number to 0 at once.
void TTolvaneClient::SetActiveSessionID(TSessionID sessionID) {
    if (sessionID == GetActiveSessionID()) return;
    if (HasSession(sessionID)) {
        SetSessionConnected(sessionID, true);
        return;
    }
    SetSessionConnected(GetActiveSessionID(), false);
    DoSetActiveSessionID(0);
}

void TTolvaneClient::SetSelectedTile(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // Tile 0 means no selection: there are no building targets to ask for, so the status is
    // requested instead.
    if (tileID != 0)
        SendCommand(Format("SID %0:d PLAYERID %1:d ?BUILD %2:d;", {sessionID, playerID, tileID}));
    else
        SendCommand(Format("SID %0:d ?STATUS;", {sessionID}));
    // The targets belong to the tile selected before, so they are dropped before the new tile
    // takes its place.
    DoSetTargetTileCount(sessionID, playerID, 0);
    DoSetSelectedTile(sessionID, playerID, tileID);
    FlushGameEvents();
}

void TTolvaneClient::SetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // Reaching the common end terminal is sent as a MOVE by the whole motion allowance instead of
    // a position. With end tile 80 and allowance 7, a drop on 80 sends MOVE 7 and a drop on 75
    // sends POS 75. End tile 0 means none is set.
    const TTileID endTile = GetCommonEndTerminal(sessionID).TileID;
    if (endTile != 0 && tileID == endTile)
        SendCommand(Format("SID %0:d PLAYERID %1:d MOVE %2:d;",
                           {sessionID, playerID, GetPlayerMotionAllowance(sessionID, playerID)}));
    else
        SendCommand(Format("SID %0:d PLAYERID %1:d POS %2:d;", {sessionID, playerID, tileID}));
}

void TTolvaneClient::SetPlayerStartTerminal(TSessionID sessionID, TPlayerID playerID,
                                            const TTerminal& terminal) {
    if (GetPlayerStartTerminal(sessionID, playerID) == terminal) return;
    // The cache must take the new terminal before the command is built, because
    // SendTerminalOverride reads both ends back from it.
    TTolvaneCache::SetPlayerStartTerminal(sessionID, playerID, terminal);
    SendTerminalOverride(sessionID, playerID);
}

void TTolvaneClient::SetPlayerEndTerminal(TSessionID sessionID, TPlayerID playerID,
                                          const TTerminal& terminal) {
    if (GetPlayerEndTerminal(sessionID, playerID) == terminal) return;
    TTolvaneCache::SetPlayerEndTerminal(sessionID, playerID, terminal);
    SendTerminalOverride(sessionID, playerID);
}

// Always sends start and end together, so changing one end repeats the other as the cache holds
// it.
void TTolvaneClient::SendTerminalOverride(TSessionID sessionID, TPlayerID playerID) {
    SendCommand(
        Format("SID %0:d PLAYERID %1:d TERMINAL OVERRIDE %2:s %3:s",
               {sessionID, playerID, TerminalOverrideWords(GetPlayerStartTerminal(sessionID, playerID)),
                TerminalOverrideWords(GetPlayerEndTerminal(sessionID, playerID))}));
}

// Only the start of racing is sent, with both terminals as the player declared them; a call with
// false does nothing. The right to choose a terminal is withdrawn at once so the declaration is
// not sent twice.
void TTolvaneClient::SetPlayerRacing(TSessionID sessionID, TPlayerID playerID, bool value) {
    if (!value) return;
    SendCommand(Format("SID %0:d PLAYERID %1:d TERMINAL %2:s %3:s;",
                       {sessionID, playerID, TerminalWord(GetPlayerStartTerminal(sessionID, playerID)),
                        TerminalWord(GetPlayerEndTerminal(sessionID, playerID))}));
    DoSetCanPlayerChooseTerminal(sessionID, playerID, false);
    FlushGameEvents();
}

void TTolvaneClient::SetSessionFinished(TSessionID sessionID, bool value) {
    if (IsSessionFinished(sessionID) == value) return;
    // With the state changing, no player may build on, so every allowance is set to 0 before fresh
    // information is asked for.
    for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID))
        SetPlayerBuildingAllowance(sessionID, playerID, 0);
    SendCommand(Format("SID %0:d ?QINFO; SID %0:d ?PLAYERINFO;", {sessionID}));
    TTolvaneCache::SetSessionFinished(sessionID, value);
}

void TTolvaneClient::DoSetSessionFinished(TSessionID sessionID, bool value) {
    TTolvaneCache::DoSetSessionFinished(sessionID, value);
    SendCommand(Format("SID %0:d ?QINFO; SID %0:d ?PLAYERINFO;", {sessionID}));
}

void TTolvaneClient::AnnounceGameEnd(TSessionID sessionID) {
    // Only the game this window shows tells its end; a game only listed shows it by its sign in the list.
    if (sessionID != GetActiveSessionID()) return;
    // One line: its answers come in the order asked, the marker after the information.
    SendCommand(Format("SID %0:d ?PLAYERINFO; ECHO %1:s %0:d;", {sessionID, kGameEndMarker}));
}

// Granting the right selects all tiles of the player's track as possible starting points;
// withdrawing it clears both selection and targets. The permission itself is written last, when
// the selection already fits it.
void TTolvaneClient::SetCanPlayerBuild(TSessionID sessionID, TPlayerID playerID, bool value) {
    SetSelectedTileCount(sessionID, playerID, 0);
    if (value) {
        for (const TTileID tileID : GetPlayerTrackTiles(sessionID, playerID))
            SetTileSelected(sessionID, playerID, tileID, true);
        // With a single tile there is no choice to make, so it is chosen for the user, and
        // SetSelectedTile asks the server for its building targets.
        if (GetSelectedTileCount(sessionID, playerID) == 1)
            SetSelectedTile(sessionID, playerID, GetSelectedTile(sessionID, playerID));
    } else {
        SetTargetTileCount(sessionID, playerID, 0);
    }
    DoSetCanPlayerBuild(sessionID, playerID, value);
}

// When the right is newly granted to the player on turn, the plan is emptied and begun with the
// common start terminal. For another player, or without a start tile, no start item is set.
void TTolvaneClient::SetCanPlayerSetItinerary(TSessionID sessionID, TPlayerID playerID, bool value) {
    if (CanPlayerSetItinerary(sessionID, playerID) == value) return;
    TTolvaneCache::SetCanPlayerSetItinerary(sessionID, playerID, value);
    if (!value || GetActivePlayerID(sessionID) != playerID) return;
    SetPlannedItineraryCount(sessionID, playerID, 0);
    const TTileID startTile = GetCommonStartTerminal(sessionID).TileID;
    if (startTile == 0) return;
    SetPlannedItineraryCount(sessionID, playerID, 1);
    // The item is set through the sending method, so the server is asked at once for the ways that
    // lead on from the start.
    SetPlannedItineraryTile(sessionID, playerID, 0, startTile);
}

// Writes the tile to the cache and sends the whole plan, not just the new tile, with ?NEXTSWITCH.
// With an empty plan a racing player's question starts from the common start terminal; otherwise
// nothing is asked. Plans of players not on turn stay local.
void TTolvaneClient::SetPlannedItineraryTile(TSessionID sessionID, TPlayerID playerID, uint32_t index,
                                             TTileID tileID) {
    DoSetPlannedItineraryTile(sessionID, playerID, index, tileID);
    if (GetActivePlayerID(sessionID) != playerID) return;
    std::string text = Format("SID %0:d PLAYERID %1:d ?NEXTSWITCH", {sessionID, playerID});
    if (GetPlannedItineraryCount(sessionID, playerID) > 0) {
        for (TIterator<TTileID> it = GetPlannedItineraryTiles(sessionID, playerID); it.MoveNext();)
            text += Format(" %0:d", {it.Current()});
    } else if (IsPlayerRacing(sessionID, playerID)) {
        text += Format(" %0:d", {GetCommonStartTerminal(sessionID).TileID});
    } else {
        return;
    }
    // Counted before sending, so the answer cannot arrive ahead of its own count.
    CountPlanLayouts(sessionID, playerID, 1);
    SendCommand(text + ";");
}

bool TTolvaneClient::IsPlannedItineraryLaidOut(TSessionID sessionID, TPlayerID playerID) const {
    // A missing entry means that no answer is awaited; CountPlanLayouts therefore erases an entry
    // at zero instead of storing the zero.
    return layoutsPending_.count({sessionID, playerID}) == 0;
}

// While an answer is open the cached verdict belongs to an older plan, so the plan counts as not
// valid. GetPlannedItineraryRefusal likewise gives no reason until then.
bool TTolvaneClient::IsPlannedItineraryValid(TSessionID sessionID, TPlayerID playerID) {
    return IsPlannedItineraryLaidOut(sessionID, playerID) &&
           TTolvaneCache::IsPlannedItineraryValid(sessionID, playerID);
}

std::string TTolvaneClient::GetPlannedItineraryRefusal(TSessionID sessionID, TPlayerID playerID) {
    if (!IsPlannedItineraryLaidOut(sessionID, playerID)) return {};
    return TTolvaneCache::GetPlannedItineraryRefusal(sessionID, playerID);
}

// Adds change to the number of awaited layout answers and queues events only where the visible
// result flips. Going from 0 to 1 makes the plan not laid out, from 1 to 2 alters nothing, and
// only the return to 0 reports it laid out again.
void TTolvaneClient::CountPlanLayouts(TSessionID sessionID, TPlayerID playerID, int32_t change) {
    const auto key = std::make_pair(sessionID, playerID);
    // Both states are read before the counter changes; the comparisons at the end need the old
    // values.
    const bool laidOutBefore = IsPlannedItineraryLaidOut(sessionID, playerID);
    const bool validBefore = IsPlannedItineraryValid(sessionID, playerID);
    // An answer nobody is waiting for (another client's request, or one from before a reset) counts nothing.
    const int32_t pending = std::max(0, (layoutsPending_.count(key) ? layoutsPending_[key] : 0) + change);
    if (pending == 0)
        layoutsPending_.erase(key);
    else
        layoutsPending_[key] = pending;
    if (laidOutBefore != IsPlannedItineraryLaidOut(sessionID, playerID))
        QueueGameEvent(gekPlannedItineraryChange, sessionID, playerID);
    if (validBefore != IsPlannedItineraryValid(sessionID, playerID))
        QueueGameEvent(gekPlayerActionsChange, sessionID, playerID);
}

// Shortens the plan to the item before tileID and then appends tileID, so it becomes the last
// item. Plan 10, 20, 30, 40 cut at 30 finds 20 as the item before. If tileID is not in the plan,
// the loop runs to the end and the tile is added behind the last item.
void TTolvaneClient::CutPlannedItinerary(TSessionID sessionID, TPlayerID playerID, TTileID tileID) {
    // Remains 0 when the plan is empty or tileID is its first item; the plan is then emptied and
    // begun anew with that tile.
    TTileID last = 0;
    for (TIterator<TTileID> it = GetPlannedItineraryTiles(sessionID, playerID); it.MoveNext();) {
        if (it.Current() == tileID) break;
        last = it.Current();
    }
    // Cutting back to the first item through the length would blank that item and lose the start.
    if (last != 0 && GetPlannedItineraryTile(sessionID, playerID, 0) == last)
        SetPlannedItineraryCount(sessionID, playerID, 1);
    else if (last != 0)
        TTolvaneCache::CutPlannedItinerary(sessionID, playerID, last);
    else
        SetPlannedItineraryCount(sessionID, playerID, 0);
    // The count is read after the cut, so the index is the first free place. This call also asks
    // the server for the layout of the shortened plan.
    SetPlannedItineraryTile(sessionID, playerID, GetPlannedItineraryCount(sessionID, playerID), tileID);
}

} // namespace tolvane
