#include "hub/ClientDeadlines.h"

#include <algorithm>

namespace tolvane {

TClientDeadlines::TClientDeadlines(std::function<void(TClientID)> expired) : expired_(std::move(expired)) {}

TClientDeadlines::~TClientDeadlines() {
    Stop();
    // Gone from its own handler: the thread ends by itself once the handler returns.
    if (thread_.joinable()) thread_.detach();
}

void TClientDeadlines::Set(TClientID clientID, TTimePoint deadline) {
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        deadlines_[clientID] = deadline;
        if (!clock_ && !thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    changed_.notify_all();
}

void TClientDeadlines::Cancel(TClientID clientID) {
    std::lock_guard lock(lock_);
    deadlines_.erase(clientID);
}

TClientDeadlines::TTimePoint TClientDeadlines::Now() const {
    // Set before the first deadline and never again: read without the lock, which the loop holds.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TClientDeadlines::SetClock(TClock clock) {
    std::lock_guard lock(lock_);
    clock_ = std::move(clock);
}

void TClientDeadlines::ExpirePassed() {
    std::unique_lock lock(lock_);
    while (!stopped_ && ExpireFirst(lock)) {
    }
}

void TClientDeadlines::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
        deadlines_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::map<TClientID, TClientDeadlines::TTimePoint>::iterator TClientDeadlines::Earliest() {
    return std::min_element(deadlines_.begin(), deadlines_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
}

bool TClientDeadlines::ExpireFirst(std::unique_lock<std::mutex>& lock) {
    const auto first = Earliest();
    if (first == deadlines_.end() || first->second > Now()) return false;
    const TClientID clientID = first->first;
    deadlines_.erase(first);
    lock.unlock();
    try {
        expired_(clientID);
    } catch (...) {
        // Out of memory while closing one client: the others' deadlines still come.
    }
    lock.lock();
    return true;
}

void TClientDeadlines::Loop() {
    std::unique_lock lock(lock_);
    while (!stopped_) {
        if (ExpireFirst(lock)) continue;
        if (deadlines_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // A copy: the entry may be cancelled while this waits.
        const TTimePoint due = Earliest()->second;
        changed_.wait_until(lock, due);
    }
}

} // namespace tolvane
