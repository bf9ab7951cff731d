#pragma once
// The rules by which the TCP line server's readers share the processor and the memory, each on its own:
// whether a client sends in bulk (TBulkWindow), the turns in which the readers of bulk senders read
// (TBulkTurns), which reader gives back its bytes when those received from all clients pass their total
// (ChooseToShed), and the threads that join the stopped connection threads (TReaper) and give the memory
// that closes freed back to the system (TTrimmer), so that no close waits for either. The limits they
// apply are the line server's, given to them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane {

// One reader's measure of whether its client sends in bulk: a receive that fills the room it was given, an
// unfinished line or a line at least that long, or more than `maxBytesPerWindow` within a `window`. It sends
// in bulk while it does: once a window has passed in which it sent no more than that, or a whole window of
// quiet since, it no longer does, until it sends in bulk again. The reader's thread; Bulk() any thread.
class TBulkWindow {
public:
    using TTime = std::chrono::steady_clock::time_point;

    TBulkWindow(size_t maxReceive, size_t maxBytesPerWindow, std::chrono::milliseconds window)
        : maxReceive_(maxReceive), maxBytesPerWindow_(maxBytesPerWindow), window_(window) {}

    bool Bulk() const { return bulk_; }
    // Before a receive: ends the bulk sending that the windows since tell is over; Bulk().
    bool Look(TTime now);
    // After a receive of `received` bytes into `room`, which left an unfinished line of `unfinished` bytes
    // and finished lines the longest of which has `longest` bytes with its line end.
    void Note(TTime now, size_t received, size_t room, size_t unfinished, size_t longest);

private:
    const size_t maxReceive_;
    const size_t maxBytesPerWindow_;
    const std::chrono::milliseconds window_;
    TTime began_{}; // the window's
    size_t bytes_ = 0;
    std::atomic<bool> bulk_{false};
};

// The turns of the readers of bulk senders: at most `atOnce` read at a time, in the order they came, the
// others wait without running; after each turn none begins for `restFactor` times the processor time it
// took. Any thread.
class TBulkTurns {
public:
    // A reader that may wait for a turn.
    struct TWaiter {
        std::condition_variable Turn;
    };

    TBulkTurns(size_t atOnce, int64_t restFactor) : atOnce_(atOnce), restFactor_(restFactor) {}
    TBulkTurns(const TBulkTurns&) = delete;
    TBulkTurns& operator=(const TBulkTurns&) = delete;

    // Waits until it is the waiter's turn, or `stopped` holds (looked at whenever it is woken, and at least
    // every `recheck`): true with a turn, to be left with End; false without one. `waited`: how long.
    bool Begin(TWaiter& waiter, const std::function<bool()>& stopped, std::chrono::milliseconds recheck,
               std::chrono::steady_clock::duration& waited);
    // `used`: the processor time the turn took.
    void End(std::chrono::nanoseconds used);
    // Wakes the waiter, so that it looks at what stops it.
    void Wake(TWaiter& waiter);

    // The most that were reading at once, the turns taken, and when the next may begin.
    size_t Peak() const { return peak_; }
    size_t Turns() const { return turns_; }
    std::chrono::steady_clock::time_point ResumeAt() const;

private:
    const size_t atOnce_;
    const int64_t restFactor_;
    mutable std::mutex lock_;
    std::deque<TWaiter*> line_;                      // under lock_: those waiting, in order
    size_t reading_ = 0;                             // under lock_
    std::chrono::steady_clock::time_point resume_{}; // under lock_: no turn begins before it
    std::atomic<size_t> peak_{0};
    std::atomic<size_t> turns_{0};
};

// What a reader holds of the bytes received, for ChooseToShed.
struct TReceivedHold {
    std::string_view Address;
    size_t Bytes = 0;
    std::chrono::steady_clock::time_point Since{}; // when the first of them came
};

// Of the address whose holds together are the most bytes (of two alike, the one whose bytes came first), the
// hold whose bytes came first (of two alike, the bigger): its index, with the address's bytes in
// `addressBytes`; none when no hold has any bytes. One address's lines, however often renewed, cannot have
// another address's line closed.
std::optional<size_t> ChooseToShed(const std::vector<TReceivedHold>& holds, size_t& addressBytes);

// Runs the joins of stopped threads on a thread of its own, started at the first, so that no close waits
// for a thread to get the processor. Any thread.
class TReaper {
public:
    TReaper() = default;
    ~TReaper() { Stop(); }
    TReaper(const TReaper&) = delete;
    TReaper& operator=(const TReaper&) = delete;

    // Runs `join` on the reaper's thread, and drops it there; here, when no thread or memory can be had,
    // or once stopped.
    void JoinLater(std::function<void()> join);
    // Returns once every join handed to it has run.
    void Stop();

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> joins_; // under lock_
    bool stopped_ = false;                     // under lock_
    std::thread thread_;                       // started at the first join, under lock_
};

// Gives freed memory back to the system on a thread of its own, once at least `atLeast` bytes were dropped
// at once, without the caller waiting for it: giving it back locks the allocator's arenas one by one while it
// walks them. Any thread.
class TTrimmer {
public:
    explicit TTrimmer(size_t atLeast) : atLeast_(atLeast) {}
    ~TTrimmer() { Stop(); }
    TTrimmer(const TTrimmer&) = delete;
    TTrimmer& operator=(const TTrimmer&) = delete;

    // What gives the memory back; empty is malloc_trim. Set before the first.
    void SetTrim(std::function<void()> trim) { trim_ = std::move(trim); }
    void Dropped(size_t bytes);
    // What it has not done yet stays undone.
    void Stop();

private:
    void Loop();

    const size_t atLeast_;
    std::function<void()> trim_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool wanted_ = false;  // under lock_
    bool stopped_ = false; // under lock_
    std::thread thread_;   // started at the first trim, under lock_
};

} // namespace tolvane
