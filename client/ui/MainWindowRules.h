#pragma once
// What the main window decides from the cached game state, apart from any widget: which actions are
// enabled and checked, the default action, the finish-turn question, panel widths, the known-server
// lines and the start timer.

#include "base/DateTime.h"
#include "base/Ids.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class TTolvaneCache;
class TTolvaneClient;

struct TActionState {
    std::string Name;
    bool Enabled = false;
    std::optional<bool> Checked; // unset: the check mark is left alone
    friend bool operator==(const TActionState&, const TActionState&) = default;
};

// The session actions for the session, in the order they are applied.
std::vector<TActionState> SessionActionStates(TTolvaneCache& cache, TSessionID sessionID);

// The per-player actions of the player at position `index` (0 to 5) and, when the player is the
// controlled one, the main play actions.
std::vector<TActionState> PlayerActionStates(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID,
                                             int32_t index, bool controlled);

// The action the default-action key runs for the controlled player, "" for none.
std::string DefaultActionName(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID);

// The warning shown before a turn is finished, "" when the player loses nothing.
std::string FinishTurnQuestion(TTolvaneCache& cache, TSessionID sessionID, TPlayerID playerID);

// A side panel's width: the stored one (default the smaller of 400 and a fifth of the window), at most
// half the window.
int32_t SidePanelWidth(std::optional<int32_t> stored, int32_t windowWidth);
int32_t DefaultSidePanelWidth(int32_t windowWidth);

// The known-server lines "host,port,key" into the client's list; an empty line names no server.
void ReadKnownServers(TTolvaneClient& client, const std::vector<std::string>& lines);
std::vector<std::string> KnownServerLines(const TTolvaneClient& client);

// Milliseconds from now to the start, never negative: a start already past fires at once.
int32_t StartingDelayMs(TDateTime start, TDateTime now);

// The text a menu shows as it is: every "&" doubled.
std::string MenuCaption(const std::string& text);

// The toast of a chat message: the sender's name, ":" and a line break before the text.
std::string ChatToastText(const std::string& sender, const std::string& text);

// The server's texts name a player by number ("Player 3 is not active."): each "player <id>" of a player of
// the session with a name becomes that name; other text stays as it is.
std::string NamePlayersInText(TTolvaneCache& cache, TSessionID sessionID, const std::string& text);

} // namespace tolvane
