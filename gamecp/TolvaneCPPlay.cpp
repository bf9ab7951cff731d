// The game commands of dice, turns and the computer player, itineraries, train positions and moves, terminals
// and fees.

#include "gamecp/TolvaneCP.h"

namespace tolvane {

void TTolvaneCP::RegisterPlayCommands() {}

} // namespace tolvane
