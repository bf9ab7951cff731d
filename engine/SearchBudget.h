#pragma once
// The search work one request line may do: every step of every search that its commands run, through
// prefixes and aliases alike, is charged to one budget, so that a few short lines cannot hold the workers
// with searches across the whole map.

#include "engine/Limits.h"

#include <cstdint>

namespace tolvane {

class TSearchBudget {
public:
    explicit TSearchBudget(uint64_t steps = kMaxSearchStepsPerLine) : left_(steps) {}

    // One more step; false, and the budget spent for good, when none is left.
    bool Charge() {
        if (left_ == 0) {
            exhausted_ = true;
            return false;
        }
        --left_;
        return true;
    }
    // A search gave up for want of steps.
    bool IsExhausted() const { return exhausted_; }
    uint64_t GetLeft() const { return left_; }
    // What a line that went on after a pause had left.
    void SetLeft(uint64_t steps) { left_ = steps; }

    // The budget of the request the calling thread runs; null outside requests (searches the server runs
    // of its own, which only their own expansion cap bounds).
    static TSearchBudget* Current() { return current_; }

    // Charges the thread's searches to the budget until the scope ends, unless a budget is charged
    // already: a command inside another (a prefix's, an alias's) spends its line's budget.
    class TScope {
    public:
        explicit TScope(TSearchBudget& budget) : outer_(current_) {
            if (outer_ == nullptr) current_ = &budget;
        }
        ~TScope() { current_ = outer_; }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TSearchBudget* outer_;
    };

private:
    static inline thread_local TSearchBudget* current_ = nullptr;
    uint64_t left_;
    bool exhausted_ = false;
};

// One step of a search: false when the search must give up now.
inline bool ChargeSearchStep() {
    TSearchBudget* budget = TSearchBudget::Current();
    return budget == nullptr || budget->Charge();
}

} // namespace tolvane
