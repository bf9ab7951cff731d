#pragma once
// Identifier types shared by every folder; 0 means none for all of them.

#include <cstdint>

namespace tolvane {

using TSessionID = uint32_t; // a game session on the server
using TPlayerID = uint32_t;  // a player, unique over all sessions of a server
using TClientID = uint32_t;  // a connection; 0 is the host itself
using TMapID = uint32_t;     // a map
using TTileID = uint32_t;    // a hexagonal tile; 0 also means no neighbour

} // namespace tolvane
