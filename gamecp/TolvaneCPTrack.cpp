// The game commands of track building, destroying and listing; ferries, leapfrogs, dead ends and joint
// ventures; the session and map queries of play.

#include "gamecp/TolvaneCP.h"

namespace tolvane {

void TTolvaneCP::RegisterTrackCommands() {}

} // namespace tolvane
