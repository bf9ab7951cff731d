#include "base/LogThrottle.h"

#include "base/Format.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace tolvane {

namespace {

// Entries are looked through this often at most, so that a burst of lines costs no walk of all of them.
constexpr std::chrono::seconds kSweepInterval{1};

} // namespace

TLogBudget::~TLogBudget() {
    SetLateWriter({});
}

std::shared_ptr<TLogBudget> TLogBudget::ForClosedClients() {
    return std::make_shared<TLogBudget>(kMaxClosedClientLogLinesPerPeriod,
                                        "lines on clients the server closed",
                                        "kMaxClosedClientLogLinesPerPeriod");
}

std::string TLogBudget::TakeCount(std::chrono::seconds elapsed) {
    if (dropped_ == 0) return {};
    std::string count = Format("%0:d more %1:s were not written in %2:d s: past %3:s (%4:d) in a period they "
                               "are only counted",
                               {static_cast<int64_t>(dropped_), lines_, static_cast<int64_t>(elapsed.count()),
                                limit_, static_cast<int64_t>(maxLines_)});
    dropped_ = 0;
    countDue_.reset();
    return count;
}

std::vector<std::string> TLogBudget::Spend(std::chrono::steady_clock::time_point now,
                                           std::vector<TLine> lines) {
    std::vector<std::string> kept;
    std::lock_guard lock(lock_);
    if (!started_ || now - periodStart_ >= kLogSummaryPeriod) {
        std::string count = TakeCount(std::chrono::duration_cast<std::chrono::seconds>(now - periodStart_));
        if (!count.empty()) kept.push_back(std::move(count));
        started_ = true;
        periodStart_ = now;
        written_ = 0;
        writtenBy_.clear();
    }
    const size_t reserved = std::min(kClientLogLinesForNewAddresses, maxLines_ / 4);
    for (TLine& line : lines) {
        auto by = writtenBy_.find(line.Address);
        const size_t byAddress = by == writtenBy_.end() ? 0 : by->second;
        const size_t room = maxLines_ - written_;
        if (room == 0 || byAddress >= kMaxClientLogLinesPerAddress ||
            (room <= reserved && !(line.NewAddress && byAddress == 0))) {
            ++dropped_;
            continue;
        }
        ++written_;
        if (by == writtenBy_.end())
            writtenBy_.emplace(std::move(line.Address), 1);
        else
            ++by->second;
        kept.push_back(std::move(line.Text));
    }
    if (dropped_ > 0 && !countDue_ && writer_) {
        // The period's end, told on the steady clock, whatever clock the throttles read.
        countDue_ = std::chrono::steady_clock::now() + (periodStart_ + kLogSummaryPeriod - now);
        wake_.notify_all();
    }
    return kept;
}

void TLogBudget::SetLateWriter(TWriter writer) {
    std::thread ended;
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        ended = std::move(lateWriter_);
    }
    wake_.notify_all();
    if (ended.joinable()) ended.join();
    std::lock_guard lock(lock_);
    stopping_ = false;
    writer_ = std::move(writer);
    if (!writer_) return;
    // Dropped before there was a writer: counted from now on, at the latest.
    if (dropped_ > 0 && !countDue_) countDue_ = std::chrono::steady_clock::now() + kLogSummaryPeriod;
    // Started with every signal blocked, which it keeps: a program that waits for its signals on a thread
    // of its own must not have them taken here.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        lateWriter_ = std::thread([this] { WriteLateCounts(); });
    } catch (...) {
        // Without a thread the count waits for the next line, as it would without a writer.
        writer_ = {};
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::optional<std::chrono::steady_clock::time_point> TLogBudget::CountDue() {
    std::lock_guard lock(lock_);
    return countDue_;
}

void TLogBudget::WriteLateCounts() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (!countDue_) {
            wake_.wait(lock, [this] { return stopping_ || countDue_.has_value(); });
            continue;
        }
        const auto due = *countDue_;
        if (wake_.wait_until(lock, due, [this, due] { return stopping_ || countDue_ != due; })) continue;
        const std::string count =
            TakeCount(std::chrono::duration_cast<std::chrono::seconds>(kLogSummaryPeriod));
        if (count.empty()) continue;
        // Written without the lock: the writer may log through a path that spends this budget.
        const TWriter writer = writer_;
        lock.unlock();
        writer(count);
        lock.lock();
    }
}

std::unique_ptr<TLogThrottle> TLogThrottle::WithoutBudget() {
    auto throttle = std::make_unique<TLogThrottle>();
    throttle->budget_.reset();
    return throttle;
}

std::shared_ptr<TLogBudget> TLogThrottle::Budget() const {
    std::lock_guard lock(lock_);
    return budget_;
}

void TLogThrottle::ShareBudget(std::shared_ptr<TLogBudget> budget) {
    std::lock_guard lock(lock_);
    if (budget && budget_) budget_ = std::move(budget);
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

void TLogThrottle::AddEntry(const std::string& address) {
    ++entriesOf_[address];
}

void TLogThrottle::RemoveEntry(const std::string& address) {
    const auto found = entriesOf_.find(address);
    if (found != entriesOf_.end() && --found->second == 0) entriesOf_.erase(found);
}

std::vector<std::string> TLogThrottle::Note(std::string_view kind, std::string_view address, std::string line,
                                            bool shown) {
    std::vector<TLogBudget::TLine> lines;
    std::vector<std::string> written;
    std::unique_lock lock(lock_);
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
        const bool newAddress = entriesOf_.find(key.second) == entriesOf_.end();
        AddEntry(key.second);
        lines.push_back({key.second, std::move(line), newAddress});
        entries_.emplace(std::move(key), TEntry{now, 0, {}, shown});
    } else if (it->second.Counted == 0 && now - it->second.Written >= kLogSummaryPeriod) {
        // Quiet for a whole period: nothing to sum up, the line is news again.
        it->second.Written = now;
        it->second.Shown = shown;
        lines.push_back({key.second, std::move(line), false});
    } else {
        TEntry& entry = it->second;
        ++entry.Counted;
        entry.Last = std::move(line);
        if (now - entry.Written >= kLogSummaryPeriod) {
            if (entry.Shown)
                lines.push_back({key.second, Summary(entry, now), false});
            else
                written.push_back(Summary(entry, now));
            entry.Written = now;
            entry.Counted = 0;
            entry.Last.clear();
        }
    }
    // A line the log leaves out costs it nothing, nor do the summaries of such lines; those of the others
    // that the sweep adds are spent like any line.
    if (!shown && !lines.empty()) {
        written.push_back(std::move(lines.front().Text));
        lines.erase(lines.begin());
    }
    Sweep(now, lines, written);
    const std::shared_ptr<TLogBudget> budget = budget_;
    lock.unlock();
    if (!budget) {
        for (TLogBudget::TLine& kept : lines)
            written.push_back(std::move(kept.Text));
        return written;
    }
    for (std::string& kept : budget->Spend(now, std::move(lines)))
        written.push_back(std::move(kept));
    return written;
}

void TLogThrottle::Sweep(std::chrono::steady_clock::time_point now, std::vector<TLogBudget::TLine>& lines,
                         std::vector<std::string>& unshown) {
    if (now < nextSweep_) return;
    nextSweep_ = now + kSweepInterval;
    for (auto it = entries_.begin(); it != entries_.end();) {
        TEntry& entry = it->second;
        if (now - entry.Written < kLogSummaryPeriod) {
            ++it;
        } else if (entry.Counted == 0) {
            RemoveEntry(it->first.second);
            it = entries_.erase(it);
        } else {
            if (entry.Shown)
                lines.push_back({it->first.second, Summary(entry, now), false});
            else
                unshown.push_back(Summary(entry, now));
            entry.Written = now;
            entry.Counted = 0;
            entry.Last.clear();
            ++it;
        }
    }
}

} // namespace tolvane
