#include "server/TCPReaderRules.h"

#include <algorithm>
#include <malloc.h>
#include <map>
#include <string>
#include <system_error>

namespace tolvane {

bool TBulkWindow::Look(TTime now) {
    if (bulk_) {
        const auto since = now - began_;
        if (since >= 2 * window_ || (since >= window_ && bytes_ <= maxBytesPerWindow_)) bulk_ = false;
    }
    return bulk_;
}

void TBulkWindow::Note(TTime now, size_t received, size_t room, size_t unfinished, size_t longest) {
    if (now - began_ >= window_) {
        began_ = now;
        bytes_ = 0;
    }
    bytes_ += received;
    // A line's length tells however its bytes were cut into receives.
    if (!bulk_)
        bulk_ = received == room || unfinished >= maxReceive_ || longest >= maxReceive_ ||
                bytes_ > maxBytesPerWindow_;
}

bool TBulkTurns::Begin(TWaiter& waiter, const std::function<bool()>& stopped,
                       std::chrono::milliseconds recheck, std::chrono::steady_clock::duration& waited) {
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(lock_);
    // In the order they came; only the first looks at the clock, so that the rest sleep until it is their
    // turn however many wait.
    line_.push_back(&waiter);
    bool stop = false;
    for (;;) {
        stop = stopped();
        if (stop) break;
        const auto now = std::chrono::steady_clock::now();
        const bool first = line_.front() == &waiter;
        const bool free = reading_ < atOnce_;
        if (first && free && now >= resume_) break;
        if (first && free)
            waiter.Turn.wait_until(lock, resume_);
        else
            waiter.Turn.wait_for(lock, recheck);
    }
    line_.erase(std::find(line_.begin(), line_.end(), &waiter));
    if (!stop) {
        ++turns_;
        const size_t reading = ++reading_;
        if (reading > peak_) peak_ = reading;
    }
    // The next may go as well when a place is free.
    if (!line_.empty()) line_.front()->Turn.notify_one();
    waited = std::chrono::steady_clock::now() - began;
    return !stop;
}

void TBulkTurns::End(std::chrono::nanoseconds used) {
    std::lock_guard lock(lock_);
    --reading_;
    const auto resume = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(used * restFactor_);
    resume_ = std::max(resume_, resume);
    if (!line_.empty()) line_.front()->Turn.notify_one();
}

void TBulkTurns::Wake(TWaiter& waiter) {
    std::lock_guard lock(lock_);
    waiter.Turn.notify_one();
}

std::chrono::steady_clock::time_point TBulkTurns::ResumeAt() const {
    std::lock_guard lock(lock_);
    return resume_;
}

std::optional<size_t> ChooseToShed(const std::vector<TReceivedHold>& holds, size_t& addressBytes) {
    // The first hold of each address whose bytes came first, and the bytes of all of them.
    struct TAddress {
        size_t First = 0;
        size_t Bytes = 0;
    };
    std::map<std::string_view, TAddress> addresses;
    for (size_t i = 0; i < holds.size(); ++i) {
        const TReceivedHold& hold = holds[i];
        if (hold.Bytes == 0) continue;
        const auto [it, added] = addresses.try_emplace(hold.Address, TAddress{i, 0});
        TAddress& address = it->second;
        address.Bytes += hold.Bytes;
        const TReceivedHold& first = holds[address.First];
        if (hold.Since < first.Since || (hold.Since == first.Since && hold.Bytes > first.Bytes))
            address.First = i;
    }
    std::optional<size_t> chosen;
    addressBytes = 0;
    for (const auto& [ip, address] : addresses)
        if (!chosen || address.Bytes > addressBytes ||
            (address.Bytes == addressBytes && holds[address.First].Since < holds[*chosen].Since)) {
            chosen = address.First;
            addressBytes = address.Bytes;
        }
    return chosen;
}

void TReaper::JoinLater(std::function<void()> join) {
    {
        std::lock_guard lock(lock_);
        if (!stopped_) {
            try {
                if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
                joins_.push_back(std::move(join));
            } catch (const std::exception&) {
                // No thread or no memory to be had: joined here, as the last resort.
            }
        }
    }
    if (!join) {
        wake_.notify_one();
        return;
    }
    join();
}

void TReaper::Loop() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return !joins_.empty() || stopped_; });
        if (joins_.empty()) return;
        std::vector<std::function<void()>> joins;
        joins.swap(joins_);
        lock.unlock();
        for (const auto& join : joins)
            join();
        // The last references may go here: a reader frees its unfinished line.
        joins.clear();
        lock.lock();
    }
}

void TReaper::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    wake_.notify_one();
    // It runs what was handed to it before it ends.
    if (thread_.joinable()) thread_.join();
}

void TTrimmer::Dropped(size_t bytes) {
    // The allocator keeps freed blocks for later use; the lines of a client that did not read may have been
    // hundreds of megabytes, which the server would otherwise hold for good.
    if (bytes < atLeast_) return;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        // Asked for while one runs: one more after it takes what was freed meanwhile.
        wanted_ = true;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                // No thread to be had: the memory stays with the allocator, which hands it out again.
                wanted_ = false;
                return;
            }
        }
    }
    wake_.notify_one();
}

void TTrimmer::Loop() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || stopped_; });
        if (stopped_) return;
        wanted_ = false;
        lock.unlock();
        if (trim_)
            trim_();
        else
            malloc_trim(0);
        lock.lock();
    }
}

void TTrimmer::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

} // namespace tolvane
