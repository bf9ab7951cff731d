#pragma once
// The lock of one game session: re-entrant for the thread that holds it whole, shared by readers.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tolvane {

// Held whole by one thread (lock, re-entrant) or by any number of readers at once (lock_shared). A thread
// inside a TSessionReadScope takes it as a reader also where the code asks for it whole, and so do the
// nested calls of a thread that reads: code that runs in a read scope changes no session state, or guards
// what it changes with a lock of its own. A thread waiting to hold a session whole goes before new readers,
// so readers that come and go without pause cannot hold off a change for longer than those inside take.
class TSessionLock {
public:
    TSessionLock();
    ~TSessionLock();
    TSessionLock(const TSessionLock&) = delete;
    TSessionLock& operator=(const TSessionLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    void unlock_shared() { unlock(); }

private:
    // A further hold of this thread (whole or shared): true when it was one.
    bool Reenter();
    void AcquireShared();
    void ReleaseShared();

    pthread_rwlock_t rw_;
    // Writers queue here first: one at a time meets the readers, and a writer hands over to the next
    // writer as a plain mutex does, which costs less than a read-write lock's hand-over between writers.
    std::mutex writers_;
    std::atomic<const void*> owner_{nullptr}; // the thread holding it whole
    uint32_t depth_ = 0;                      // only the owner reads and writes it
};

// Holds a session lock or a plain re-entrant lock for its scope, for code that guards both kinds alike.
class TLockGuard {
public:
    explicit TLockGuard(TSessionLock& lock) : session_(&lock) { lock.lock(); }
    explicit TLockGuard(std::recursive_mutex& lock) : mutex_(&lock) { lock.lock(); }
    ~TLockGuard() {
        if (session_ != nullptr)
            session_->unlock();
        else
            mutex_->unlock();
    }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TSessionLock* session_ = nullptr;
    std::recursive_mutex* mutex_ = nullptr;
};

// While one lives on a thread, the thread holds every session lock it takes as a reader. For requests that
// only read, such as a building search's preview.
class TSessionReadScope {
public:
    TSessionReadScope();
    ~TSessionReadScope();
    TSessionReadScope(const TSessionReadScope&) = delete;
    TSessionReadScope& operator=(const TSessionReadScope&) = delete;
};

} // namespace tolvane
