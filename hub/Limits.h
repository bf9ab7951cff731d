#pragma once
// The bounds that keep one client from tying the hub up, each with the reason for its size.

#include <cstddef>

namespace tolvane {

// The most commands one line may hold. A line of 1 MiB holds 150,000 short commands, and each costs a
// pass through the processors and a part of the reply (a map query answers some 40 KB): the clients send a
// few at a time.
inline constexpr size_t kMaxCommandsPerLine = 1000;

} // namespace tolvane
