#pragma once
// The bounds that keep one client or one address from tying the hub up, filling its users database or locking
// other users out of it, each with the reason for its size.

#include <cstddef>
#include <cstdint>

namespace tolvane {

// The most commands one line may hold. A line of 1 MiB holds 150,000 short commands, and each costs a
// pass through the processors and a part of the reply (a map query answers some 40 KB): the clients send a
// few at a time.
inline constexpr size_t kMaxCommandsPerLine = 1000;

// The bytes of a client's requests queued or running, while one of them runs or sleeps: a client that
// sends line after line behind a long sleep would otherwise hold a megabyte per line until the sleep ends.
// Four lines of the server's longest are more than a player's client ever has waiting.
inline constexpr size_t kMaxQueuedRequestBytesPerClient = 4 * 1024 * 1024;
// The same for all clients together, so that many such clients hold no more.
inline constexpr size_t kMaxQueuedRequestBytes = 64 * 1024 * 1024;
// Past kMaxQueuedRequestBytes a client with nothing queued is still served a request of up to this many
// bytes: a login or a query is far shorter, while one long line per connection (a sleep before a megabyte)
// cannot add more than this times the connections.
inline constexpr size_t kMaxRequestBytesPastTheTotal = 64 * 1024;

// The processor settings (SET) one connection may hold, and the bytes of one (its section, key and value
// together). Each is kept for the connection's life and repeated in every start line of its processors: the
// client gives one, its data folder for local play, whose path has at most 4,096 bytes with its names.
// Together they hold 64 KiB a connection.
inline constexpr size_t kMaxClientSettings = 16;
inline constexpr size_t kMaxClientSettingBytes = 4096;

// The login commands (?PUBKEY, ENCRYPT, ?AUTH, AUTH, EXIT, CLOSE) a client that has not logged in may send
// in one line: a login takes four, one line each, and every ?AUTH with a key costs a key check, a users
// database lookup and a signature. Past it the line is refused whole.
inline constexpr size_t kMaxLoginCommandsPerLine = 8;
// The same over the whole connection: a client that asks again after each refusal of its pending allowance
// (kMaxPendingUsersPerConnection) needs a few dozen, while a client that loops on them would keep the workers
// and the users database busy for every other login. Past it the connection is closed.
inline constexpr size_t kMaxLoginCommandsPerConnection = 32;

// A connection that has not logged in this long after it came is closed, while logins are required. The
// client logs in with its first lines; an idle connection that never does only takes a place.
inline constexpr int64_t kLoginTimeoutSeconds = 60;

// Pending users the users database may hold; further new keys are not recorded. The operator reads the
// table by hand, and every login's lookups scan it.
inline constexpr int64_t kMaxPendingUsers = 10000;
// Pending users one connection may add (refusals that leave a log line count too): a client that sends
// new keys in a loop fills neither the table nor the log.
inline constexpr int32_t kMaxPendingUsersPerConnection = 8;
// Pending users from one address: a household or an office behind one address registers a few people,
// while one host opening connection after connection would otherwise fill kMaxPendingUsers in minutes.
inline constexpr int64_t kMaxPendingUsersPerAddress = 16;
// Pending users from one network (an IPv4 /24 or an IPv6 /64): a host that holds many addresses of its
// network would otherwise fill kMaxPendingUsers at kMaxPendingUsersPerAddress each.
inline constexpr int64_t kMaxPendingUsersPerNetwork = 64;
// A pending user that the operator has not approved within this time is removed, and its name and key are
// free again: a stranger who registered a name first holds it this long at most.
inline constexpr int64_t kPendingUserLifetimeHours = 72;

// The notice texts remembered per client as sent and not yet read: the game server sends one kind, and a
// client sent more kinds than this is sent each of them every time.
inline constexpr size_t kMaxWaitingNoticeTexts = 8;

// The kinds of game state (a session's rules, its details, each of its players) whose newest delivery is
// remembered per client, so that an older one that crossed it on another worker is not sent after it. A
// client follows one session at a time, which has some eight; past this the oldest is forgotten.
inline constexpr size_t kMaxNewestDeliveriesPerClient = 64;
// The newest delivery of each of those kinds is kept, text and all, up to this many bytes per client: a
// request's reply may reach its client after a newer state that another request delivered, and that state
// is sent again after the reply. A game's rules with ordinary values take a few KiB, its session's and
// each player's details under one; the oldest texts go first past this (their tickets stay).
inline constexpr size_t kMaxKeptStateBytesPerClient = 64 * 1024;

// At a stop, the save waits this long at most for the clients' running requests to end: each ends at its
// next command or within its search, which takes milliseconds; a service manager kills a server that takes
// much longer, and the save would be lost.
inline constexpr int64_t kStopRequestsWaitMilliseconds = 2000;

} // namespace tolvane
