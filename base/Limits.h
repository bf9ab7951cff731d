#pragma once
// The bounds of what the shared base units hold for the folders above them, each with the reason for its
// size.

#include <chrono>
#include <cstddef>

namespace tolvane {

// A line that a client can cause again and again (a refused connection, a refused registration) is written
// once, then summed up with its count at most this often: an operator still sees that it goes on, while a
// client that loops cannot fill the disk with the log.
inline constexpr std::chrono::seconds kLogSummaryPeriod{60};
// The kinds and addresses whose lines are being counted at once. A host with many addresses (an IPv6
// network) would otherwise make the count hold one entry per address; past it, the lines of further
// addresses are counted together under "other addresses".
inline constexpr size_t kMaxLogThrottleKeys = 10000;
// The lines that clients cause (first lines and summaries of every kind and address together) that one log
// writes in a kLogSummaryPeriod; past it they are only counted, and the count is written once the period
// has passed. Thousands of addresses would otherwise each add their lines of every kind every period (some
// 3 MB a minute from 12,000): an operator reads the first hundred as well as all of them.
inline constexpr size_t kMaxClientLogLinesPerPeriod = 100;
// Of those, the lines that one address may write in a period: a tenth, so that however many kinds of line
// one address causes, ten addresses at least are heard each period.
inline constexpr size_t kMaxClientLogLinesPerAddress = 10;
// Of those, the last lines of a period are kept for addresses whose lines are not being counted yet: the
// summaries of addresses that cause lines all the time would otherwise take every line, period after period,
// and an address that comes meanwhile (a user waiting for approval, say) would never be heard.
inline constexpr size_t kClientLogLinesForNewAddresses = 25;
// The lines telling why the server itself closed a client's connection (a line too long or held unfinished
// too long, output the client does not take, its share of what all clients hold, its login time or login
// commands, its requests waiting) that one log writes in a kLogSummaryPeriod. They have a budget of their
// own, shared out by address as the clients' lines are, so that other clients' lines cannot keep the server's
// decisions out of the log, while connections closed by the thousand still fill no disk.
inline constexpr size_t kMaxClosedClientLogLinesPerPeriod = 100;

} // namespace tolvane
