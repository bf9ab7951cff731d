#pragma once
// Deadlines by client, each of which calls one handler on a thread of its own when it passes: the hub closes
// a connection that has not logged in by its deadline.

#include "base/Ids.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tolvane {

class TClientDeadlines {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    // Empty: the steady clock.
    using TClock = std::function<TTimePoint()>;

    // The handler runs on the deadlines' thread, without their lock; it may set and cancel deadlines.
    explicit TClientDeadlines(std::function<void(TClientID)> expired);
    ~TClientDeadlines();
    TClientDeadlines(const TClientDeadlines&) = delete;
    TClientDeadlines& operator=(const TClientDeadlines&) = delete;

    // Replaces the client's deadline; the thread starts with the first.
    void Set(TClientID clientID, TTimePoint deadline);
    void Cancel(TClientID clientID);
    TTimePoint Now() const;
    // Before the first Set. With a clock of its own no thread runs: whoever moves that clock runs the
    // handlers of the passed deadlines with ExpirePassed, on its own thread, and sees their effects at once.
    void SetClock(TClock clock);
    void ExpirePassed();
    // Joins the thread; no handler runs afterwards. Called by the owner before what the handler uses goes.
    void Stop();

private:
    void Loop();
    // Under the lock, which it leaves held: runs the handler of the earliest deadline if it has passed.
    bool ExpireFirst(std::unique_lock<std::mutex>& lock);
    // Under the lock; the end when there is none. Some hundreds at most, one per connection: found by a scan.
    std::map<TClientID, TTimePoint>::iterator Earliest();

    const std::function<void(TClientID)> expired_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<TClientID, TTimePoint> deadlines_;
    TClock clock_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace tolvane
