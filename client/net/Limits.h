#pragma once
// The bounds that keep what the client keeps for the user from growing without end, each with its reason.

#include <cstddef>

namespace tolvane {

// The games per server whose seats the client remembers: a person plays in few games at a time, and every
// seat taken rewrites the list in the settings file. The game remembered longest ago is forgotten first.
inline constexpr size_t kMaxRememberedSeatGames = 64;

} // namespace tolvane
