// The session lock: a writer-first read-write lock, with the re-entry that the session's operations need
// kept per thread.

#include "model/SessionLock.h"

#include <system_error>
#include <vector>

namespace tolvane {

namespace {

// The address of this thread's tag names the thread.
thread_local const char tThreadTag = 0;
// Counts the read scopes alive on this thread, so that nested scopes end the reading mode only
// with the outermost one.
thread_local int32_t tReadScopes = 0;

// The read-write lock itself is taken once per thread; Depth counts the holds on top of it, and
// only the last release gives it back.
struct TReadHold {
    const TSessionLock* Lock;
    uint32_t Depth;
};
// The session locks this thread holds as a reader: a few at most.
thread_local std::vector<TReadHold> tReadHolds;

TReadHold* FindReadHold(const TSessionLock* lock) {
    for (TReadHold& hold : tReadHolds)
        if (hold.Lock == lock) return &hold;
    return nullptr;
}

void Check(int result) {
    if (result != 0) throw std::system_error(result, std::generic_category(), "session lock");
}

} // namespace

TSessionLock::TSessionLock() {
    pthread_rwlockattr_t attributes;
    Check(pthread_rwlockattr_init(&attributes));
    // Readers never take it twice (the thread keeps its own count), which this kind requires.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int result = pthread_rwlock_init(&rw_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    Check(result);
}

TSessionLock::~TSessionLock() {
    pthread_rwlock_destroy(&rw_);
}

bool TSessionLock::Reenter() {
    // Relaxed order is enough: a thread can find its own tag here only if it stored it itself.
    if (owner_.load(std::memory_order_relaxed) == &tThreadTag) {
        ++depth_;
        return true;
    }
    if (TReadHold* hold = FindReadHold(this)) {
        ++hold->Depth;
        return true;
    }
    return false;
}

void TSessionLock::AcquireShared() {
    // Room is made before the lock is taken, so push_back cannot fail for lack of memory and leave
    // a read hold without a record.
    tReadHolds.reserve(tReadHolds.size() + 1);
    Check(pthread_rwlock_rdlock(&rw_));
    tReadHolds.push_back({this, 1});
}

void TSessionLock::ReleaseShared() {
    TReadHold* hold = FindReadHold(this);
    if (hold == nullptr) return;
    if (--hold->Depth > 0) return;
    tReadHolds.erase(tReadHolds.begin() + (hold - tReadHolds.data()));
    pthread_rwlock_unlock(&rw_);
}

void TSessionLock::lock() {
    if (Reenter()) return;
    // A shared hold taken here needs no special release: unlock goes by owner_, not by the call
    // that took the lock.
    if (tReadScopes > 0) {
        AcquireShared();
        return;
    }
    writers_.lock();
    if (const int result = pthread_rwlock_wrlock(&rw_); result != 0) {
        // Without this an error would leave the queue closed to later writers.
        writers_.unlock();
        Check(result);
    }
    owner_.store(&tThreadTag, std::memory_order_relaxed);
    depth_ = 1;
}

bool TSessionLock::try_lock() {
    if (Reenter()) return true;
    if (tReadScopes > 0) {
        tReadHolds.reserve(tReadHolds.size() + 1);
        if (pthread_rwlock_tryrdlock(&rw_) != 0) return false;
        tReadHolds.push_back({this, 1});
        return true;
    }
    if (!writers_.try_lock()) return false;
    if (pthread_rwlock_trywrlock(&rw_) != 0) {
        writers_.unlock();
        return false;
    }
    owner_.store(&tThreadTag, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void TSessionLock::unlock() {
    if (owner_.load(std::memory_order_relaxed) == &tThreadTag) {
        if (--depth_ > 0) return;
        // owner_ is cleared while both locks are still held; cleared later, it could wipe the tag
        // of the next writer.
        owner_.store(nullptr, std::memory_order_relaxed);
        pthread_rwlock_unlock(&rw_);
        writers_.unlock();
        return;
    }
    ReleaseShared();
}

void TSessionLock::lock_shared() {
    // A thread that holds the lock whole only raises depth_ here; asking rw_ for a read hold would
    // set it against itself.
    if (Reenter()) return;
    AcquireShared();
}

TSessionReadScope::TSessionReadScope() {
    ++tReadScopes;
}

TSessionReadScope::~TSessionReadScope() {
    --tReadScopes;
}

} // namespace tolvane
