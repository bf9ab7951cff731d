#pragma once
// Whether the request the current thread serves should end early: its client has gone, or the host is
// stopping. The host answers; work that may run long (a path search) asks now and then and gives up.

#include <cstdint>

namespace tolvane {

// The host's answer for a request: nonzero when it should stop.
using TRequestStopCheck = int32_t (*)(int32_t requestID);

// True once the host said that the current thread's request should stop; it is asked on every call. A
// thread that serves no request, or whose host gave no check, is never stopped.
bool RequestStopWanted();
// As RequestStopWanted, for work that asks very often: the host is asked on one call in
// kRequestStopPollInterval, and once it said stop, every call answers true at once.
bool RequestStopPolled();
inline constexpr uint32_t kRequestStopPollInterval = 1024;

// While it lives, the current thread serves the request: RequestStopWanted asks the check about it.
class TRequestStopScope {
public:
    TRequestStopScope(TRequestStopCheck check, int32_t requestID);
    ~TRequestStopScope();
    TRequestStopScope(const TRequestStopScope&) = delete;
    TRequestStopScope& operator=(const TRequestStopScope&) = delete;

private:
    TRequestStopScope* previous_;
    TRequestStopCheck check_;
    int32_t requestID_;
    uint32_t countdown_ = kRequestStopPollInterval;
    bool stopped_ = false;

    friend bool RequestStopWanted();
    friend bool RequestStopPolled();
};

} // namespace tolvane
