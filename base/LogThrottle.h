#pragma once
// Keeps log lines that a client can cause at will from filling the log: the first of a kind from an
// address is written, the rest are counted and summed up at most once per kLogSummaryPeriod.

#include "base/Limits.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {

// The lines that one log may write for clients in a kLogSummaryPeriod, shared by the throttles that write
// to it: no address writes more than kMaxClientLogLinesPerAddress of them, and the last
// kClientLogLinesForNewAddresses go only to addresses whose lines are not being counted. Any thread.
class TLogBudget {
public:
    struct TLine {
        std::string Address;
        std::string Text;
        bool NewAddress = false; // the first line of an address that nothing of it is counted for
    };
    using TWriter = std::function<void(const std::string&)>;

    // `lines` and `limit` name the lines and the cap in the count of those not written.
    explicit TLogBudget(size_t maxLines = kMaxClientLogLinesPerPeriod,
                        std::string lines = "lines that clients caused",
                        std::string limit = "kMaxClientLogLinesPerPeriod")
        : maxLines_(maxLines), lines_(std::move(lines)), limit_(std::move(limit)) {}
    ~TLogBudget();
    // The budget of the lines telling why the server itself closed a client, one for each log that has them.
    static std::shared_ptr<TLogBudget> ForClosedClients();
    TLogBudget(const TLogBudget&) = delete;
    TLogBudget& operator=(const TLogBudget&) = delete;

    // The lines that fit in the budget of the period under way, in order; the others are counted. The first
    // line of a new period tells how many the period before dropped, unless the late writer told it.
    std::vector<std::string> Spend(std::chrono::steady_clock::time_point now, std::vector<TLine> lines);

    // The count of a period that dropped lines goes to the writer when the period ends, though no line comes
    // after it. Empty stops it (the owner does, before what the writer uses goes).
    void SetLateWriter(TWriter writer);
    // When, on the steady clock, the late writer is to write the count of the dropped lines; none while no
    // count is due to it. Tests look, rather than wait a period.
    std::optional<std::chrono::steady_clock::time_point> CountDue();

private:
    std::string TakeCount(std::chrono::seconds elapsed);
    void WriteLateCounts();

    const size_t maxLines_;
    const std::string lines_;
    const std::string limit_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool started_ = false;
    std::chrono::steady_clock::time_point periodStart_{};
    size_t written_ = 0;
    size_t dropped_ = 0;
    std::map<std::string, size_t, std::less<>> writtenBy_;
    // When, on the steady clock, the count of the dropped lines is due; none while nothing is dropped.
    std::optional<std::chrono::steady_clock::time_point> countDue_;
    TWriter writer_;
    bool stopping_ = false;
    std::thread lateWriter_;
};

class TLogThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    // The address under which the lines of addresses past kMaxLogThrottleKeys are counted.
    static constexpr std::string_view kOtherAddresses = "other addresses";

    explicit TLogThrottle(size_t maxKeys = kMaxLogThrottleKeys) : maxKeys_(maxKeys) {}
    // Spending `budget`, which other throttles may share.
    explicit TLogThrottle(std::shared_ptr<TLogBudget> budget)
        : maxKeys_(kMaxLogThrottleKeys), budget_(std::move(budget)) {}
    // For the lines of the server's own state (a save that failed, a stop): one of a kind, then a count, but
    // never held back by what clients caused.
    static std::unique_ptr<TLogThrottle> WithoutBudget();

    // Any thread. The lines to write for one event of `kind` from `address`, whose own line is `line`: that
    // line when nothing of its kind from the address was written within the period, else none (it is
    // counted); and the summaries of counted lines whose period has passed; as far as the budget goes. A line
    // that its log does not show (a level the host leaves out) spends nothing of the budget.
    std::vector<std::string> Note(std::string_view kind, std::string_view address, std::string line,
                                  bool shown = true);

    // The budget of the log this throttle writes to: its own unless it shares another throttle's; none for
    // a throttle made WithoutBudget.
    std::shared_ptr<TLogBudget> Budget() const;
    void ShareBudget(std::shared_ptr<TLogBudget> budget);

    // Tests move time with their own clock; empty is the steady clock.
    void SetClock(TClock clock);

private:
    struct TEntry {
        std::chrono::steady_clock::time_point Written; // the last line or summary written
        size_t Counted = 0;                            // lines not written since
        std::string Last;                              // the last of them
        bool Shown = true;                             // whether the log shows its lines
    };
    using TKey = std::pair<std::string, std::string>;

    std::chrono::steady_clock::time_point Now() const;
    // Summaries of the entries whose period has passed; entries quiet for a whole period are forgotten.
    void Sweep(std::chrono::steady_clock::time_point now, std::vector<TLogBudget::TLine>& lines,
               std::vector<std::string>& unshown);
    // The entries of each address, so that a line of an address with none is known as news.
    void AddEntry(const std::string& address);
    void RemoveEntry(const std::string& address);
    static std::string Summary(const TEntry& entry, std::chrono::steady_clock::time_point now);

    const size_t maxKeys_;
    mutable std::mutex lock_;
    TClock clock_;
    std::map<TKey, TEntry> entries_;
    std::map<std::string, size_t, std::less<>> entriesOf_;
    std::chrono::steady_clock::time_point nextSweep_{};
    std::shared_ptr<TLogBudget> budget_ = std::make_shared<TLogBudget>();
};

} // namespace tolvane
