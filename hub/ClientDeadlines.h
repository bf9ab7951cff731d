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
    using TClock = std::chrono::steady_clock;

    // The handler runs on the deadlines' thread, without their lock; it may set and cancel deadlines.
    explicit TClientDeadlines(std::function<void(TClientID)> expired);
    ~TClientDeadlines();
    TClientDeadlines(const TClientDeadlines&) = delete;
    TClientDeadlines& operator=(const TClientDeadlines&) = delete;

    // Replaces the client's deadline; the thread starts with the first.
    void Set(TClientID clientID, TClock::time_point deadline);
    void Cancel(TClientID clientID);
    // Joins the thread; no handler runs afterwards. Called by the owner before what the handler uses goes.
    void Stop();

private:
    void Loop();

    const std::function<void(TClientID)> expired_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Some hundreds at most, one per connection: the earliest is found by a scan.
    std::map<TClientID, TClock::time_point> deadlines_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace tolvane
