#include "hub/ThreadPool.h"

#include <algorithm>

namespace tolvane {

// ---- task ---------------------------------------------------------------------------------------------

void TQPTask::WaitFor() {
    WaitForTimeout(-1);
}

bool TQPTask::WaitForTimeout(int32_t milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds < 0) {
        done_.wait(lock, [this] { return completed_; });
        return true;
    }
    return done_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return completed_; });
}

int32_t TQPTask::GetStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void TQPTask::SetStatus(int32_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void TQPTask::Complete() {
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
        status_ = tsDone;
    }
    done_.notify_all();
}

// ---- work ---------------------------------------------------------------------------------------------

TQPWork::TQPWork(TQPMethod method, IQPTask task, bool runAtShutdown)
    : method_(std::move(method)), task_(std::move(task)), runAtShutdown_(runAtShutdown) {}

void TQPWork::Run() {
    if (task_) task_->SetStatus(tsRunning);
    try {
        if (method_) method_();
    } catch (...) {
        if (task_) task_->Complete();
        throw;
    }
    if (task_) task_->Complete();
}

// ---- work engine --------------------------------------------------------------------------------------

namespace {

// A thread that runs out of work waits this long for more before it sleeps: a request that follows
// another within that time is taken without a wake-up, which costs the queuing thread a system call and the
// request the time the sleeper needs to get going. One thread at a time waits so, so that the rest sleep.
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr size_t kMaxSpinners = 1;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

TQPWorkEngine::TState TQPWorkEngine::Add(std::unique_ptr<TQPWork> work) {
    TState state;
    TQPThread* sleeper = nullptr;
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        count_.store(work_.size(), std::memory_order_relaxed);
        changes_.fetch_add(1, std::memory_order_release);
        sleeper = TakeSleeperForWork();
        state = {work_.size(), idle_};
    }
    Wake(sleeper);
    return state;
}

TQPThread* TQPWorkEngine::TakeSleeperForWork() {
    // Each awake thread in Pop takes an item before it sleeps: only work beyond them needs another thread.
    if (sleepers_.empty() || work_.size() <= awake_ || wakingForWork_ > 0) return nullptr;
    TQPThread* thread = sleepers_.back();
    sleepers_.pop_back();
    thread->woken_ = true;
    thread->wokenForWork_ = true;
    ++wakingForWork_;
    ++awake_;
    return thread;
}

void TQPWorkEngine::Wake(TQPThread* thread) {
    if (thread) thread->wake_.notify_one();
}

bool TQPWorkEngine::SpinForChange(uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (uint32_t i = 1;; ++i) {
        if (changes_.load(std::memory_order_acquire) != seen) return true;
        if ((i & 63) != 0) {
            CpuRelax();
            continue;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

bool TQPWorkEngine::Ready(const TQPThread& thread) const {
    return terminated_ || thread.stopRequested_ || !work_.empty();
}

std::unique_ptr<TQPWork> TQPWorkEngine::Pop(TQPThread& thread) {
    std::unique_lock lock(mutex_);
    ++idle_;
    ++awake_;
    if (idleWaiters_ > 0) idleChanged_.notify_all();
    while (!Ready(thread)) {
        if (spinners_ < kMaxSpinners) {
            ++spinners_;
            const uint64_t seen = changes_.load(std::memory_order_acquire);
            lock.unlock();
            SpinForChange(seen);
            lock.lock();
            --spinners_;
            if (Ready(thread)) break;
        }
        --awake_;
        thread.woken_ = false;
        sleepers_.push_back(&thread);
        thread.wake_.wait(lock, [&] { return thread.woken_; });
        // Whoever woke this thread took it off the sleepers and counted it awake.
        if (thread.wokenForWork_) {
            thread.wokenForWork_ = false;
            --wakingForWork_;
        }
    }
    --idle_;
    --awake_;
    if (terminated_) {
        const auto kept = std::find_if(work_.begin(), work_.end(), [](const std::unique_ptr<TQPWork>& work) {
            return work->RunsAtShutdown();
        });
        if (kept == work_.end()) return nullptr;
        std::unique_ptr<TQPWork> work = std::move(*kept);
        work_.erase(kept);
        count_.store(work_.size(), std::memory_order_relaxed);
        return work;
    }
    if (thread.stopRequested_) {
        // The wake-up this thread took may have been meant for waiting work: hand it on.
        TQPThread* sleeper = TakeSleeperForWork();
        lock.unlock();
        Wake(sleeper);
        return nullptr;
    }
    std::unique_ptr<TQPWork> work = std::move(work_.front());
    work_.pop_front();
    count_.store(work_.size(), std::memory_order_relaxed);
    // The rest of a burst: the next sleeper is woken from here, not by the thread that queued it.
    TQPThread* next = TakeSleeperForWork();
    lock.unlock();
    Wake(next);
    return work;
}

void TQPWorkEngine::Terminate() {
    // Under the lock: the threads woken here may end, and be freed, as soon as it is released.
    std::lock_guard lock(mutex_);
    terminated_ = true;
    changes_.fetch_add(1, std::memory_order_release);
    for (TQPThread* thread : sleepers_) {
        thread->woken_ = true;
        ++awake_;
        thread->wake_.notify_one();
    }
    sleepers_.clear();
}

bool TQPWorkEngine::IsTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

void TQPWorkEngine::RequestStop(TQPThread& thread) {
    std::lock_guard lock(mutex_);
    thread.stopRequested_ = true;
    changes_.fetch_add(1, std::memory_order_release);
    const auto sleeping = std::find(sleepers_.begin(), sleepers_.end(), &thread);
    if (sleeping == sleepers_.end()) return;
    sleepers_.erase(sleeping);
    thread.woken_ = true;
    ++awake_;
    thread.wake_.notify_one();
}

size_t TQPWorkEngine::Count() const {
    return count_.load(std::memory_order_relaxed);
}

size_t TQPWorkEngine::IdleCount() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

bool TQPWorkEngine::WaitForIdle(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    ++idleWaiters_;
    const bool reached = idleChanged_.wait_for(lock, timeout, [&] { return idle_ >= count; });
    --idleWaiters_;
    return reached;
}

// ---- thread -------------------------------------------------------------------------------------------

TQPThread::TQPThread(TQPWorkEngine& engine) : engine_(engine) {}

TQPThread::~TQPThread() {
    if (!thread_.joinable()) return;
    if (IsCurrentThread())
        thread_.detach();
    else
        thread_.join();
}

void TQPThread::Start() {
    thread_ = std::thread([this] { Main(); });
}

void TQPThread::Join() {
    if (thread_.joinable() && !IsCurrentThread()) thread_.join();
}

bool TQPThread::IsCurrentThread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

void TQPThread::Main() {
    try {
        Execute();
    } catch (...) {
    }
    if (OnEnd) {
        try {
            OnEnd();
        } catch (...) {
        }
    }
    finished_ = true;
}

void TQPThread::Execute() {
    while (std::unique_ptr<TQPWork> work = engine_.Pop(*this)) {
        if (busyCounter_) ++*busyCounter_;
        busy_ = true;
        try {
            work->Run();
        } catch (...) {
            // A failing item must not take its worker with it.
        }
        work.reset();
        busy_ = false;
        if (busyCounter_) --*busyCounter_;
    }
}

// ---- pool ---------------------------------------------------------------------------------------------

TQPThreadPool::TQPThreadPool()
    : maxThreads_(static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()))) {}

TQPThreadPool::~TQPThreadPool() {
    Shutdown();
}

void TQPThreadPool::QueueWork(TQPMethod method, IQPTask task, bool runAtShutdown) {
    std::lock_guard lock(mutex_);
    if (shutDown_) {
        // Nobody will run it; a waiter must not hang.
        if (task) task->Complete();
        return;
    }
    AdjustThreads(engine_.Add(std::make_unique<TQPWork>(std::move(method), std::move(task), runAtShutdown)));
}

void TQPThreadPool::SetMaxThreads(int32_t count) {
    std::lock_guard lock(mutex_);
    maxThreads_ = std::max(count, 1);
}

int32_t TQPThreadPool::GetMaxThreads() const {
    return maxThreads_.load();
}

void TQPThreadPool::SetThreadClass(TQPThreadFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

void TQPThreadPool::SetThreadEndNotification(std::function<void()> notification) {
    std::lock_guard lock(mutex_);
    threadEnd_ = std::move(notification);
}

size_t TQPThreadPool::GetPendingCount() const {
    return engine_.Count();
}

size_t TQPThreadPool::GetThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

size_t TQPThreadPool::GetIdleCount() const {
    return engine_.IdleCount();
}

size_t TQPThreadPool::GetBusyCount() const {
    return busy_.load();
}

bool TQPThreadPool::WaitForIdleThreads(size_t count, std::chrono::milliseconds timeout) const {
    return engine_.WaitForIdle(count, timeout);
}

void TQPThreadPool::AdjustThreads(const TQPWorkEngine::TState& state) {
    if (!retired_.empty()) ReapRetired();
    if (static_cast<size_t>(maxThreads_) < threads_.size()) {
        // The oldest thread goes; it finishes the item it may be running and is joined later.
        std::unique_ptr<TQPThread> thread = std::move(threads_.front());
        threads_.erase(threads_.begin());
        engine_.RequestStop(*thread);
        retired_.push_back(std::move(thread));
        return;
    }
    // An idle thread that was woken counts as idle until it takes its item: work beyond the idle threads
    // needs a thread of its own, or it waits behind items that may run for a long time.
    if (state.Pending > state.Idle && threads_.size() < static_cast<size_t>(maxThreads_)) {
        std::unique_ptr<TQPThread> thread =
            factory_ ? factory_(engine_) : std::make_unique<TQPThread>(engine_);
        thread->OnEnd = threadEnd_;
        thread->busyCounter_ = &busy_;
        thread->Start();
        threads_.push_back(std::move(thread));
    }
}

void TQPThreadPool::ReapRetired() {
    auto finished =
        std::stable_partition(retired_.begin(), retired_.end(),
                              [](const std::unique_ptr<TQPThread>& t) { return !t->IsFinished(); });
    for (auto it = finished; it != retired_.end(); ++it)
        (*it)->Join();
    retired_.erase(finished, retired_.end());
}

void TQPThreadPool::Shutdown() {
    std::vector<std::unique_ptr<TQPThread>> threads;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        engine_.Terminate();
        threads = std::move(threads_);
        threads_.clear();
        for (auto& thread : retired_)
            threads.push_back(std::move(thread));
        retired_.clear();
    }
    for (auto& thread : threads) {
        if (thread->IsCurrentThread()) {
            // Shut down from one of its own threads (a host error): that thread cannot join itself, so its
            // object must outlive this call; it is left to end on its own.
            (void)thread.release();
            continue;
        }
        thread->Join();
    }
}

IQPTask QueueTask(TQPMethod method, TQPThreadPool& pool) {
    IQPTask task = std::make_shared<TQPTask>();
    pool.QueueWork(std::move(method), task);
    return task;
}

} // namespace tolvane
