#pragma once
// The bounds that keep what the client keeps for the user from growing without end, each with its reason.

#include <chrono>
#include <cstddef>

namespace tolvane {

// The games per server whose seats the client remembers: a person plays in few games at a time, and every
// seat taken rewrites the list in the settings file. The game remembered longest ago is forgotten first.
inline constexpr size_t kMaxRememberedSeatGames = 64;

// The chat messages of the active game the client keeps: the chat panel shows the newest, and a player reads
// back a few hundred at most. Another player's flood of messages would otherwise grow the client's memory for
// the life of the program; the oldest message goes first. With kMaxShownChatLength a message is kept in at
// most 32 KiB, so the chat keeps at most 8 MiB.
inline constexpr size_t kMaxChatMessages = 256;

// The characters of a chat message (and of its sender's name) the client keeps and shows; the rest is cut
// with a mark. Laying out and drawing a message costs the window in proportion to its length, and a server
// may send lines of many megabytes: the window would stop answering for every one of them.
inline constexpr size_t kMaxShownChatLength = 8192;

// How long a server may take from the connection to the end of the login and the first data: one that
// accepts and never answers would otherwise keep the player waiting without end. The login is a few short
// lines each way.
inline constexpr std::chrono::seconds kLoginTimeout{30};

// The questions for the information of listed games that one line carries: the server may list a thousand
// games, and its hub refuses a line of more than a thousand commands; a short line also keeps each reply
// line short.
inline constexpr size_t kMaxSessionInfoQueriesPerLine = 100;

// How often the list of games, while it shows, asks the server about them again: the server tells a client
// of no start and no end of a game that the client has not opened, and a player watching the list sees
// them within this time. Each time costs the server one list and a bounded number of questions
// (kMaxSessionInfoQueriesPerFollow), and no time is asked again before the last one's list has come.
inline constexpr std::chrono::seconds kSessionListFollowInterval{5};

// The running games whose information one such time asks for: the list tells a start and a stop, but not
// an end, which only a game's information tells, and a server may run a thousand games. They are asked in
// turn, so that an end shows within kSessionListFollowInterval times the running games over this count.
inline constexpr size_t kMaxSessionInfoQueriesPerFollow = 25;

} // namespace tolvane
