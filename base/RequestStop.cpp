/*
 * Keeps a per-thread chain of request scopes and puts the stop question to the innermost one.
 */
#include "base/RequestStop.h"

namespace tolvane {

namespace {

thread_local TRequestStopScope* tScope = nullptr;

} // namespace

TRequestStopScope::TRequestStopScope(TRequestStopCheck check, int32_t requestID)
    : previous_(tScope), check_(check), requestID_(requestID) {
    tScope = this;
}

// Scopes must end on their own thread, in reverse order, for the outer request to return.
TRequestStopScope::~TRequestStopScope() {
    tScope = previous_;
}

bool RequestStopWanted() {
    TRequestStopScope* scope = tScope;
    if (!scope || !scope->check_) return false;
    // A stop is remembered: the host is not asked again in this scope.
    if (!scope->stopped_) scope->stopped_ = scope->check_(scope->requestID_) != 0;
    return scope->stopped_;
}

bool RequestStopPolled() {
    TRequestStopScope* scope = tScope;
    if (!scope || !scope->check_) return false;
    if (scope->stopped_) return true;
    if (--scope->countdown_ > 0) return false;
    scope->countdown_ = kRequestStopPollInterval;
    return RequestStopWanted();
}

} // namespace tolvane
