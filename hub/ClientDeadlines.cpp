#include "hub/ClientDeadlines.h"

#include <algorithm>

namespace tolvane {

TClientDeadlines::TClientDeadlines(std::function<void(TClientID)> expired) : expired_(std::move(expired)) {}

TClientDeadlines::~TClientDeadlines() {
    Stop();
    // Gone from its own handler: the thread ends by itself once the handler returns.
    if (thread_.joinable()) thread_.detach();
}

void TClientDeadlines::Set(TClientID clientID, TClock::time_point deadline) {
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        deadlines_[clientID] = deadline;
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    changed_.notify_all();
}

void TClientDeadlines::Cancel(TClientID clientID) {
    std::lock_guard lock(lock_);
    deadlines_.erase(clientID);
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

void TClientDeadlines::Loop() {
    std::unique_lock lock(lock_);
    while (!stopped_) {
        if (deadlines_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto first = std::min_element(deadlines_.begin(), deadlines_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        // A copy: the entry may be cancelled while this waits.
        const TClock::time_point due = first->second;
        if (due > TClock::now()) {
            changed_.wait_until(lock, due);
            continue;
        }
        const TClientID clientID = first->first;
        deadlines_.erase(first);
        lock.unlock();
        try {
            expired_(clientID);
        } catch (...) {
            // Out of memory while closing one client: the others' deadlines still come.
        }
        lock.lock();
    }
}

} // namespace tolvane
