#pragma once
// The bounds that keep one line, one rule value or one stored row from tying the game server up, each with
// the reason for its size.

#include "engine/GameEngine.h"
#include "model/GamePlayer.h"

#include <cstddef>
#include <cstdint>

namespace tolvane {

// The most players a game seats (a larger "MaxPlayers" rule reads as this): the home-town tables and the
// client's player rows go to six, and adding a player and saving the game grow with the seats.
inline constexpr int32_t kMaxSeats = TGameEngine::MaxSeats;
// A player's dice word has slots for eight dice; a roll shows at most these.
inline constexpr uint8_t kMaxDice = TGamePlayer::MaxDice;
// A die shows 1 to this: a saved die beyond it was rolled by no game.
inline constexpr int64_t kMaxDieFace = 6;
// The most one saved charge record may say a side took from or gave one player. A side's building cost
// beyond the "Infinity" rule cannot be built, and junction and alongside charges are a few units; an
// amount past this is a damaged row, and giving it back would make money from nothing.
inline constexpr double kMaxSavedCharge = 1.0e9;
// Each tile a command names costs a path search or a part of the reply: one command names at most this
// many (a route across any map is far shorter).
inline constexpr size_t kMaxTilesPerCommand = 1024;
// A session seats kMaxSeats players; a longer list after PLAYERID only repeats them.
inline constexpr size_t kMaxPlayerIdsPerCommand = 64;
// An alias that expands to aliases stops at this depth.
inline constexpr int32_t kMaxAliasNesting = 8;
// The most alias commands one request may run, however they nest.
inline constexpr int32_t kMaxAliasRuns = 1000;
// The most text the expansions of one request may make: the longest line the server takes from a client.
// An alias repeating its parameter grows tenfold with every level otherwise.
inline constexpr size_t kMaxAliasText = 1024 * 1024;
// Aliases live in the server's memory until their client leaves, and every alias is a keyword: one client
// holds at most kMaxAliasesPerClient (a player's shortcuts number a handful), all clients together at most
// kMaxAliases, and name and text of one take at most kMaxAliasLength bytes (a few commands). The server then
// holds at most some 16 MiB of aliases, however many clients come and go.
inline constexpr int32_t kMaxAliasesPerClient = 64;
inline constexpr int32_t kMaxAliases = 4096;
inline constexpr size_t kMaxAliasLength = 4096;
// The longest one sleep command waits (it holds no worker, but its line and its client wait with it).
inline constexpr double kMaxSleepSeconds = 60.0;
// The most bytes the responses of one request may take: the commands after the one that passes it do not
// run. A reply is one line, and the client takes lines of up to 16 MiB. On its way it is held as the
// processor's tokens (some 32 bytes for a token of a few characters, in a list that doubles as it grows), as
// JSON between the processor and the hub, and as the hub's tokens and then its text, one after the other: a
// request at the cap peaks near 15 times its size (a line of map queries: 59 MB of heap, 65 MB of resident
// memory for a reply of 4 MiB), so 4 MiB keeps that near 64 MB per worker.
inline constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
// Every session costs memory, a line in every session list and a part of every save: the server holds at
// most this many (a few dozen games run at once on a busy server).
inline constexpr int32_t kMaxSessions = 1000;
// The sessions one client may have created that still exist: one for the game it hosts and a few spare,
// so that no single client takes the server's kMaxSessions for itself. A client is its address, or its
// user once logged in, however many connections it opens one after another.
inline constexpr int32_t kMaxSessionsPerClient = 10;
// A session that was never started and that no client has held for this long is removed: a session
// created and left is kept a day for its players to come, and does not hold its place in kMaxSessions
// and kMaxSessionsPerClient for good (sessions outlive restarts).
inline constexpr int64_t kUnusedSessionLifetimeHours = 24;
// A session that was started and that no client has held for this long is removed the same way: a running
// game cannot be removed by command, and games started and left would otherwise hold kMaxSessions for good.
// A week is the longest wait any rule names (kMaxRuleSeconds): players who pause a game come back sooner.
inline constexpr int64_t kUnheldGameLifetimeDays = 7;
// The game file's write-ahead log is copied into the file once it holds this many pages (some 4 MB), on a
// thread of its own: a copy and its syncs take milliseconds, and no commit waits for them. The turns of a
// game write the same few pages again and again, and a copy writes each page once however often the log
// holds it, so a longer log would make fewer copies; but the log keeps the room it grew to, beside the
// file, and one of tens of MB filled a small disk.
inline constexpr int32_t kCheckpointPages = 1000;
// The turn log is emptied each time the game file holds all its records, which a steady stream of turn ends
// may never leave it: past this size (some ten thousand turn ends) a turn end is written into the file
// itself, which takes in the records before it, and the log starts empty again. A start reads the log
// whole, and reads no more than kMaxTurnLogReadBytes of it: what lies beyond is no log this server wrote.
inline constexpr uint64_t kMaxTurnLogBytes = 4 * 1024 * 1024;
inline constexpr uint64_t kMaxTurnLogReadBytes = 4 * kMaxTurnLogBytes;
// A turn log a start could not take in whole is kept beside the file for the operator; a start that finds
// a bad log again and again keeps this many, the newest, each at most kMaxTurnLogReadBytes and more.
inline constexpr size_t kMaxTurnLogsAside = 4;
// The records of the turn log are taken into the game file this long after the first of them: one
// transaction takes all that came meanwhile, and of a game's records only its last, where a transaction a
// record would cost each turn end a commit of its own again (at 8 games, some 40 records of 8 games come in
// 2 ms; at 64 games, 10 ms bring most games' turns twice). A file behind its log loses nothing: a start takes
// in the rest.
inline constexpr int64_t kTurnLogPauseMicroseconds = 10000;
// A start that meets the game file held by another program (an operator's session, a backup tool) waits
// this long for it, once, and is refused with the cause; the next start tries again. Its client waits for
// the answer meanwhile, and a backup copies a game file of some megabytes in far less.
inline constexpr int32_t kStartBusyTimeoutMs = 2000;
// A rule value lives in the server's memory, in every rules reply and update and in every save of its
// session, and any client may set the rules of a session that nobody holds. The longest rule a game needs
// is a list of home towns, some 8 bytes each ("1234:6;"): the largest shipped map has 45 towns, and
// kMaxRuleListItems of them fit. The server then holds at most some 80 MiB of rule values (kMaxSessions
// sessions of 78 rules).
inline constexpr size_t kMaxRuleValueBytes = 1024;
// The items of a list rule (separated by "," or ";"): home towns, race bonuses by place, die faces. Each
// item becomes a number the server keeps and works with, where a game names a few dozen.
inline constexpr size_t kMaxRuleListItems = 128;
// A client option or a player option is a number or a word ("True", "1"): it lives in the server's memory
// for every connection and every seat.
inline constexpr size_t kMaxOptionValueBytes = 256;
// Names travel in every session list, notice and save, and a list shows them on one line.
inline constexpr size_t kMaxSessionNameLength = 128;
inline constexpr size_t kMaxPlayerNameLength = 64;
// A chat text goes to every client of the session, which keeps and shows it: the client's chat line takes at
// most 32,767 characters, each at most three bytes in UTF-8.
inline constexpr size_t kMaxChatTextBytes = 3 * 32767;
// The search steps a line may take before it gives its worker back after the command under way and goes on
// behind the requests that came meanwhile: some 10 ms of a worker, two or three previews across the largest
// map. Without it, lines of searches on every worker kept every other game waiting for whole lines.
inline constexpr uint64_t kSearchStepsPerSlice = 20'000;
// Help pages are read whole; a help page is a few kilobytes.
inline constexpr uint64_t kMaxHelpPageSize = 1024 * 1024;

} // namespace tolvane
