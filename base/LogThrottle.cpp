#include "base/LogThrottle.h"

#include "base/Format.h"

namespace tolvane {

namespace {

// Entries are looked through this often at most, so that a burst of lines costs no walk of all of them.
constexpr std::chrono::seconds kSweepInterval{1};

} // namespace

void TLogBudget::Spend(std::chrono::steady_clock::time_point now, std::vector<std::string>& lines) {
    std::lock_guard lock(lock_);
    std::string dropped;
    if (!started_ || now - periodStart_ >= kLogSummaryPeriod) {
        if (dropped_ > 0) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - periodStart_).count();
            dropped = Format("%0:d more lines that clients caused were not written in %1:d s: past "
                             "kMaxClientLogLinesPerPeriod (%2:d) in a period they are only counted",
                             {static_cast<int64_t>(dropped_), static_cast<int64_t>(seconds),
                              static_cast<int64_t>(maxLines_)});
        }
        started_ = true;
        periodStart_ = now;
        written_ = 0;
        dropped_ = 0;
    }
    const size_t room = maxLines_ - written_;
    if (lines.size() > room) {
        dropped_ += lines.size() - room;
        lines.resize(room);
    }
    written_ += lines.size();
    if (!dropped.empty()) lines.insert(lines.begin(), std::move(dropped));
}

std::shared_ptr<TLogBudget> TLogThrottle::Budget() const {
    std::lock_guard lock(lock_);
    return budget_;
}

void TLogThrottle::ShareBudget(std::shared_ptr<TLogBudget> budget) {
    std::lock_guard lock(lock_);
    if (budget) budget_ = std::move(budget);
}

void TLogThrottle::SetClock(TClock clock) {
    std::lock_guard lock(lock_);
    clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point TLogThrottle::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string TLogThrottle::Summary(const TEntry& entry, std::chrono::steady_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - entry.Written).count();
    return Format("%0:d more like this in %1:d s, the last: %2:s",
                  {static_cast<int64_t>(entry.Counted), static_cast<int64_t>(seconds), entry.Last});
}

std::vector<std::string> TLogThrottle::Note(std::string_view kind, std::string_view address,
                                            std::string line) {
    std::vector<std::string> lines;
    std::lock_guard lock(lock_);
    const auto now = Now();
    TKey key{std::string(kind), std::string(address)};
    auto it = entries_.find(key);
    if (it == entries_.end() && entries_.size() >= maxKeys_) {
        key.second = kOtherAddresses;
        it = entries_.find(key);
        // The first line of the shared count says why the next ones of other addresses do not appear.
        if (it == entries_.end() ||
            (it->second.Counted == 0 && now - it->second.Written >= kLogSummaryPeriod))
            line += Format(" (more addresses than kMaxLogThrottleKeys (%0:d) are counted together)",
                           {static_cast<int64_t>(maxKeys_)});
    }
    if (it == entries_.end()) {
        entries_.emplace(std::move(key), TEntry{now, 0, {}});
        lines.push_back(std::move(line));
    } else if (it->second.Counted == 0 && now - it->second.Written >= kLogSummaryPeriod) {
        // Quiet for a whole period: nothing to sum up, the line is news again.
        it->second.Written = now;
        lines.push_back(std::move(line));
    } else {
        TEntry& entry = it->second;
        ++entry.Counted;
        entry.Last = std::move(line);
        if (now - entry.Written >= kLogSummaryPeriod) {
            lines.push_back(Summary(entry, now));
            entry.Written = now;
            entry.Counted = 0;
            entry.Last.clear();
        }
    }
    Sweep(now, lines);
    budget_->Spend(now, lines);
    return lines;
}

void TLogThrottle::Sweep(std::chrono::steady_clock::time_point now, std::vector<std::string>& lines) {
    if (now < nextSweep_) return;
    nextSweep_ = now + kSweepInterval;
    for (auto it = entries_.begin(); it != entries_.end();) {
        TEntry& entry = it->second;
        if (now - entry.Written < kLogSummaryPeriod) {
            ++it;
        } else if (entry.Counted == 0) {
            it = entries_.erase(it);
        } else {
            lines.push_back(Summary(entry, now));
            entry.Written = now;
            entry.Counted = 0;
            entry.Last.clear();
            ++it;
        }
    }
}

} // namespace tolvane
