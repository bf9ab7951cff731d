#pragma once
// Keeps log lines that a client can cause at will from filling the log: the first of a kind from an
// address is written, the rest are counted and summed up at most once per kLogSummaryPeriod.

#include "base/Limits.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// The lines that one log may write for clients in a kLogSummaryPeriod, shared by the throttles that write
// to it. Any thread.
class TLogBudget {
public:
    explicit TLogBudget(size_t maxLines = kMaxClientLogLinesPerPeriod) : maxLines_(maxLines) {}

    // Keeps the lines that fit in the budget of the period under way and counts the others; the first line
    // of a new period tells how many the period before dropped, if any.
    void Spend(std::chrono::steady_clock::time_point now, std::vector<std::string>& lines);

private:
    const size_t maxLines_;
    std::mutex lock_;
    bool started_ = false;
    std::chrono::steady_clock::time_point periodStart_{};
    size_t written_ = 0;
    size_t dropped_ = 0;
};

class TLogThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    // The address under which the lines of addresses past kMaxLogThrottleKeys are counted.
    static constexpr std::string_view kOtherAddresses = "other addresses";

    explicit TLogThrottle(size_t maxKeys = kMaxLogThrottleKeys) : maxKeys_(maxKeys) {}

    // Any thread. The lines to write for one event of `kind` from `address`, whose own line is `line`: that
    // line when nothing of its kind from the address was written within the period, else none (it is
    // counted); and the summaries of counted lines whose period has passed; as far as the budget goes.
    std::vector<std::string> Note(std::string_view kind, std::string_view address, std::string line);

    // The budget of the log this throttle writes to: its own unless it shares another throttle's.
    std::shared_ptr<TLogBudget> Budget() const;
    void ShareBudget(std::shared_ptr<TLogBudget> budget);

    // Tests move time with their own clock; empty is the steady clock.
    void SetClock(TClock clock);

private:
    struct TEntry {
        std::chrono::steady_clock::time_point Written; // the last line or summary written
        size_t Counted = 0;                            // lines not written since
        std::string Last;                              // the last of them
    };
    using TKey = std::pair<std::string, std::string>;

    std::chrono::steady_clock::time_point Now() const;
    // Summaries of the entries whose period has passed; entries quiet for a whole period are forgotten.
    void Sweep(std::chrono::steady_clock::time_point now, std::vector<std::string>& lines);
    static std::string Summary(const TEntry& entry, std::chrono::steady_clock::time_point now);

    const size_t maxKeys_;
    mutable std::mutex lock_;
    TClock clock_;
    std::map<TKey, TEntry> entries_;
    std::chrono::steady_clock::time_point nextSweep_{};
    std::shared_ptr<TLogBudget> budget_ = std::make_shared<TLogBudget>();
};

} // namespace tolvane
