// The main window's decisions from the cached game state.

#include "client/ui/MainWindowRules.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/TolvaneClient.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace tolvane {

namespace {

// One successful step of the enumeration is enough, so the list is never walked to its end. The
// map is looked up through the session, so the answer follows the session's current map.
bool HasTownTerminal(TTolvaneCache& cache, TSessionID sessionID) {
    return cache.GetMapTownTerminals(cache.GetSessionMapName(sessionID)).MoveNext();
}

bool HasSpecialDestination(TTolvaneCache& cache, TSessionID sessionID) {
    return !cache.GetMapSpecialDestinationNumbers(cache.GetSessionMapName(sessionID)).IsEmpty();
}

// The places a race terminal names, as the play panel's header shows them: its tile's name, else a special
// destination's name or those of every town that carries its number.
std::string TerminalPlaceNames(TTolvaneCache& cache, TSessionID sessionID, const TTerminal& terminal) {
    const std::string map = cache.GetSessionMapName(sessionID);
    // The order of these tests decides the wording: a terminal with a tile of its own is named by
    // that tile even if the later tests would match too. Only a TileID of 0 lets the number
    // decide.
    if (terminal.TileID != 0) return cache.GetMapTileName(map, terminal.TileID);
    if (cache.IsSpecialDestinationTerminal(terminal))
        return cache.GetTerminalSpecialDestinationName(sessionID, terminal);
    // Several towns can carry one number, so their names are joined. Tiles without a name are
    // skipped before the separator is added: "A", "" and "B" give "A / B", and no named tile at
    // all gives an empty string.
    std::string names;
    for (const TTileID tile : cache.GetMapTownTiles(map, terminal.Number))
        if (std::string name = cache.GetMapTileName(map, tile); !name.empty())
            names += (names.empty() ? "" : " / ") + name;
    return names;
}

} // namespace

// Builds the complete list on every call, from flags read once at the top so that related actions
// agree with each other. Each entry holds the action's name and whether it is enabled; the two
// toggle actions also pass a third value, which is their on state.
std::vector<TActionState> SessionActionStates(TTolvaneCache& cache, TSessionID sessionID) {
    const bool exists = cache.HasSession(sessionID);
    const bool connected = cache.IsSessionConnected(sessionID);
    const bool hasPlayers = exists && cache.GetSessionPlayerCount(sessionID) > 0;
    const bool canStart = cache.CanSessionStart(sessionID);
    const bool running = cache.IsSessionRunning(sessionID);
    const bool active = cache.IsSessionActive(sessionID);
    // A finished game is never started again, also when the server's restart left it waiting.
    const bool finished = cache.IsSessionFinished(sessionID);
    // A running game counts as startable even when CanSessionStart says no, because the toggle
    // must stay usable to stop it. With canStart false and both running and active true,
    // ActionGameToggleRunning is enabled and on. Once such a game is finished and no longer
    // active, the extra test in its entry disables it.
    const bool startable = connected && (canStart || running);
    const bool hasMaps = cache.GetMapNames().MoveNext();
    // The server refuses another map only once players have built: the map's own track does not count.
    const bool noTrack = !cache.GetTrackSegments(sessionID, false).MoveNext();
    return {
        {"ActionGameChangeActivePlayer", hasPlayers, {}},
        {"ActionGameConnect", exists && !connected, {}},
        {"ActionGameDeclareBuildingStageClosed", connected && cache.IsBuildingStageComplete(sessionID), {}},
        {"ActionGameDelete", cache.IsSessionExclusive(sessionID), {}},
        {"ActionGameDisconnect", connected, {}},
        {"ActionGameInfo", exists, {}},
        {"ActionGameMaps", connected && hasMaps && noTrack, {}},
        {"ActionGameModifyPlayer", exists, {}},
        {"ActionGamePlayers", hasPlayers, {}},
        {"ActionGameRename", connected, {}},
        {"ActionGameSessionOptions", connected, {}},
        {"ActionGameStart", connected && canStart && !active && !finished, {}},
        {"ActionGameStop", connected && active, {}},
        {"ActionGameToggleConnect", exists, connected},
        {"ActionGameToggleRunning", startable && (active || !finished), startable && active},
        {"ActionOtherSendChatMessage", connected, {}},
        {"ActionViewFindTown", connected && HasTownTerminal(cache, sessionID), {}},
        {"ActionViewFindTrain", connected && hasPlayers && cache.IsSessionOperatingStage(sessionID), {}},
        {"ActionViewShowSpecialDestination", connected && HasSpecialDestination(cache, sessionID), {}},
        {"ActionViewToggleChatPanel", connected, {}},
        {"ActionViewToggleGamePlayPanel", startable, {}},
    };
}

// Fills the numbered actions of one player and, for the controlled player, the unnumbered ones as
// well. The rule queries are made once and shared by both groups.
std::vector<TActionState> PlayerActionStates(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID,
                                             int32_t index, bool controlled) {
    std::vector<TActionState> states;
    // An index outside 0 to 5 yields an empty list, even for a controlled player, so no action
    // name is formed for it.
    if (index < 0 || index > 5) return states;
    const bool connected = cache.IsPlayerConnected(cache.GetActiveSessionID(), playerID);
    const bool roll = cache.CanPlayerRollDice(sessionID, playerID);
    const bool endTurn = cache.CanPlayerEndTurn(sessionID, playerID);
    const bool terminal = cache.CanPlayerChooseTerminal(sessionID, playerID);
    const bool itineraryValid = cache.IsPlannedItineraryValid(sessionID, playerID);
    // Puts the index into the action name: index 2 turns the first format into
    // "ActionGameRollDicePlayer2". The names must match the actions exactly, since they are the
    // only link to them.
    auto family = [&](const char* format) { return Format(format, {index}); };
    states.push_back({family("ActionGameRollDicePlayer%0:d"), connected && roll, {}});
    states.push_back({family("ActionGameFinishTurnPlayer%0:d"), connected && endTurn, {}});
    states.push_back({family("ActionGameTerminalPlayer%0:d"), connected && terminal, {}});
    states.push_back({family("ActionGameConfirmItineraryPlayer%0:d"), connected && itineraryValid, {}});
    if (controlled) {
        states.push_back({"ActionGameBuildTracks", cache.CanPlayerBuild(sessionID, playerID), {}});
        states.push_back({"ActionGameConfirmItinerary", itineraryValid, {}});
        states.push_back({"ActionGameFinishTurn", endTurn, {}});
        states.push_back({"ActionGameChooseItinerary", cache.CanPlayerSetItinerary(sessionID, playerID), {}});
        states.push_back({"ActionGameMoveTrain", cache.CanPlayerMove(sessionID, playerID), {}});
        states.push_back({"ActionGameRollDice", roll, {}});
        states.push_back({"ActionGameTerminal", terminal, {}});
    }
    return states;
}

// The first test that holds wins, so the order of the tests is the priority. An empty string means
// there is no default action, as for a player who is not active or not connected.
std::string DefaultActionName(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID) {
    if (!cache.IsPlayerActive(sessionID, playerID) || !cache.IsPlayerConnected(sessionID, playerID))
        return "";
    if (cache.CanPlayerRollDice(sessionID, playerID)) return "ActionGameRollDice";
    // The right to build is not enough: with an allowance of 0 the search goes on, so a player who
    // has spent it all can still get a later default such as ActionGameFinishTurn.
    if (cache.CanPlayerBuild(sessionID, playerID) &&
        cache.GetPlayerBuildingAllowance(sessionID, playerID) > 0)
        return "ActionGameBuildTracks";
    if (cache.CanPlayerChooseTerminal(sessionID, playerID)) return "ActionGameTerminal";
    // Tested before choosing an itinerary, so a plan that is already valid is offered for
    // confirmation instead of being chosen again.
    if (cache.IsPlannedItineraryValid(sessionID, playerID)) return "ActionGameConfirmItinerary";
    if (cache.CanPlayerSetItinerary(sessionID, playerID)) return "ActionGameChooseItinerary";
    if (cache.CanPlayerMove(sessionID, playerID)) return "ActionGameMoveTrain";
    // Comes last so that finishing the turn is the default only when none of the moves above is
    // open.
    if (cache.CanPlayerEndTurn(sessionID, playerID)) return "ActionGameFinishTurn";
    return "";
}

// Collects what the player would still give up, one line per benefit. An empty result means that
// nothing is lost and there is nothing to ask.
std::string FinishTurnQuestion(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID) {
    static constexpr const char* kLineBreak = "\r\n";
    std::string list;
    if (cache.CanPlayerMove(sessionID, playerID) && cache.GetPlayerMotionAllowance(sessionID, playerID) > 0)
        list += kLineBreak + Format("You may advance your train %0:d spaces.",
                                    {cache.GetPlayerMotionAllowance(sessionID, playerID)});
    // An itinerary needs a way between the terminals with a step on the player's own track, or on a
    // joint-venture partner's: where there is none, the player cannot take part in the race (the play
    // panel has told why), and finishing loses no chance to choose one.
    if (cache.CanPlayerSetItinerary(sessionID, playerID) && cache.CanPlayerJoinRace(sessionID, playerID))
        list += kLineBreak +
                Format("You may choose an itinerary to participate in the race from %0:s to %1:s.",
                       {TerminalPlaceNames(cache, sessionID, cache.GetCommonStartTerminal(sessionID)),
                        TerminalPlaceNames(cache, sessionID, cache.GetCommonEndTerminal(sessionID))});
    if (cache.IsSessionBuildingStage(sessionID) && cache.CanPlayerBuild(sessionID, playerID) &&
        cache.GetPlayerBuildingAllowance(sessionID, playerID) > 0)
        list += kLineBreak + Format("You may build tracks costing at most %0:d.",
                                    {cache.GetPlayerBuildingAllowance(sessionID, playerID)});
    if (cache.CanPlayerRollDice(sessionID, playerID))
        list += kLineBreak + std::string("You may roll the dice.");
    // Must come before the text is put together, as the heading and the closing question would
    // otherwise appear with no benefit between them.
    if (list.empty()) return "";
    // Each entry in the list already starts with a line break, so the one added here leaves a
    // blank line under the heading.
    return "If you finish your turn now, you'll lose the following benefit:" + std::string(kLineBreak) +
           list + kLineBreak + kLineBreak + "Are you sure you want to finish your turn?";
}

// A fifth of the window, at most 400: a width of 1600 gives 320, while 2500 would give 500 and is
// cut to 400.
int32_t DefaultSidePanelWidth(int32_t windowWidth) {
    return std::min<int32_t>(400, static_cast<int32_t>(RoundHalfEven(windowWidth * 0.2)));
}

// The limit of half the window applies to a stored width too, which may come from a larger window:
// 700 stored becomes 500 in a window 1000 wide. Without a stored width the same window gives 200.
int32_t SidePanelWidth(std::optional<int32_t> stored, int32_t windowWidth) {
    const int32_t half = static_cast<int32_t>(RoundHalfEven(windowWidth / 2.0));
    return std::min(stored.value_or(DefaultSidePanelWidth(windowWidth)), half);
}

// Each line reads as host, port and key, separated by commas. Empty lines are dropped first, so
// the indices run without gaps. The entries point into the caller's lines and are used only during
// this call.
void ReadKnownServers(TTolvaneClient& client, const std::vector<std::string>& lines) {
    std::vector<const std::string*> entries;
    for (const std::string& line : lines)
        if (!line.empty()) entries.push_back(&line);
    // The count is set before any field, since the setters below address the servers by index.
    client.SetKnownServerCount(static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& line = *entries[i];
        const int32_t index = static_cast<int32_t>(i);
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        client.SetKnownServerHost(index, line.substr(0, comma));
        const std::string rest = line.substr(comma + 1);
        const size_t second = rest.find(',');
        if (second == std::string::npos) continue;
        const std::optional<int32_t> port = ParseInt32(rest.substr(0, second));
        // Text that is no number, or one outside 0 to 65535, becomes port 0. Without the range
        // test the cast would wrap 70000 round to 4464, a different but plausible port.
        client.SetKnownServerPort(index,
                                  port && *port >= 0 && *port <= 65535 ? static_cast<uint16_t>(*port) : 0);
        // Everything after the second comma belongs to the key, including further commas.
        client.SetKnownServerKey(index, rest.substr(second + 1));
    }
}

// Writes the layout that ReadKnownServers takes apart, so the order of the fields must change in
// both together.
std::vector<std::string> KnownServerLines(const TTolvaneClient& client) {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < client.GetKnownServerCount(); ++i)
        lines.push_back(Format("%0:s,%1:d,%2:s", {client.GetKnownServerHost(i), client.GetKnownServerPort(i),
                                                  client.GetKnownServerKey(i)}));
    return lines;
}

// The difference is in days, hence the factor of 86400000 milliseconds: half a day gives 43200000.
int32_t StartingDelayMs(TDateTime start, TDateTime now) {
    const double ms = (start - now) * 86400000.0;
    // Written as a negated comparison so that a NaN also ends here with 0, as does a start that
    // has already passed.
    if (!(ms > 0.0)) return 0;
    // The cap is applied while the value is still a double, because converting a larger one to
    // int32_t is undefined. A start 30 days ahead, 2592000000 ms, is cut to 2147483647.
    return static_cast<int32_t>(std::min(RoundHalfEven(ms), 2147483647.0));
}

// Qt menus take a single ampersand as the mark of a shortcut key and show a doubled one as itself,
// so "A & B" becomes "A && B". Apply it once only, as a second pass would double them again.
std::string MenuCaption(const std::string& text) {
    std::string caption;
    for (const char c : text) {
        caption += c;
        if (c == '&') caption += '&';
    }
    return caption;
}

std::string ChatToastText(const std::string& sender, const std::string& text) {
    return sender.empty() ? text : sender + ":\r\n" + text;
}

// Copies the text and replaces each mention of a player of this session by the player's name: with
// player 3 called Ann, "player 3 wins" becomes "Ann wins". Mentions of unknown or unnamed players
// stay as they are.
std::string NamePlayersInText(TTolvaneCache& cache, TSessionID sessionID, const std::string& text) {
    static constexpr std::string_view kWord = "player ";
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::string named;
    size_t at = 0;
    while (at < text.size()) {
        // Keeps the word from matching inside a longer one, as in "multiplayer 3".
        const bool wordStart = at == 0 || !isLetter(text[at - 1]);
        if (wordStart && text.size() - at > kWord.size() && SameText(text.substr(at, kWord.size()), kWord)) {
            size_t end = at + kWord.size();
            while (end < text.size() && isDigit(text[end]))
                ++end;
            const std::string digits = text.substr(at + kWord.size(), end - at - kWord.size());
            const std::optional<uint32_t> id = ParseUInt32(digits);
            // A letter directly after the number rules the match out, so "player 3rd" is left
            // alone.
            const bool whole = end == text.size() || !(isDigit(text[end]) || isLetter(text[end]));
            if (id && whole && cache.HasSessionPlayer(sessionID, *id)) {
                const std::string name = cache.GetPlayerName(sessionID, *id);
                if (!name.empty()) {
                    named += name;
                    // Continues after the digits. The inserted name is not scanned itself, so a
                    // name that reads like "player 2" is not replaced in turn.
                    at = end;
                    continue;
                }
            }
        }
        // Every failed test ends up here and moves on by one character, which guarantees that the
        // loop finishes.
        named += text[at++];
    }
    return named;
}

} // namespace tolvane
