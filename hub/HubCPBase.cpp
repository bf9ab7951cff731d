#include "hub/HubCPBase.h"

#include "hub/Limits.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// Lines of clients with nothing queued stay (this many per shard), so that a busy client does not make and
// drop one per request.
constexpr size_t kIdleLinesKept = 256;

// What the current worker runs. One record, so that a function that uses several of its parts looks up
// this library's thread storage once: every request passes here many times.
struct TWorkerRuns {
    std::shared_ptr<void> Current; // the run of the worker's request
    bool SetAside = false;         // whether the current step set it aside
    // A run whose processor slot the worker gave it while running its own step: it runs next here.
    std::shared_ptr<void> HandedOver;
};
thread_local TWorkerRuns tRuns;

// The charges of the runs a fair turn of the current worker has made, not yet in the fair queue.
using TFairCharges = std::vector<std::pair<std::shared_ptr<const std::string>, uint64_t>>;
thread_local TFairCharges* tFairCharges = nullptr;

// What a client request costs the workers, in nanoseconds of a worker's time, charged to its client in the
// fair queue. When it is taken its text is charged as its parse will cost (word lines of the longest take
// about this much a byte to parse and free), with a least cost for the rest of a short request; once it has
// run, the time it took beyond that.
constexpr uint64_t kCostPerRequest = 2000;
constexpr uint64_t kCostPerTextByte = 20;
constexpr auto kFairCost = [](const auto& work) {
    return kCostPerRequest + kCostPerTextByte * work.Line.Bytes;
};

// What a parsed command takes besides its tokens: its place among the commands and its tag, each in a list
// grown by doubling.
constexpr size_t kParsedBytesPerCommand = 2 * (sizeof(int64_t) + 2 * sizeof(void*));
// The most a parsed request holds for each byte of its text: the text, a token of each two bytes (one and
// its separator) twice over and its end, and a command of each two bytes.
constexpr size_t kMostParsedBytesPerTextByte = 1 + 2 + 2 * sizeof(uint32_t) + kParsedBytesPerCommand / 2;
// A parse that adds no more than this to what its request counts is not worth the lock of the client's line:
// with kMaxRunningPerClient parsed requests a client, it leaves a few kilobytes of each client uncounted.
constexpr size_t kParsedBytesUncounted = 4096;

// What a parsed request holds at most: its text, which it keeps; its tokens' bytes and an end for each
// token, in buffers grown by doubling; and its commands.
size_t ParsedRequestBytes(const TCommandItem& item) {
    const int32_t commands = item.GetCommandCount();
    size_t tokens = 0;
    size_t tokenBytes = 0;
    int32_t first = 0;
    for (int32_t c = 0; c < commands; ++c) {
        const int32_t last = item.GetLastTokenOfCommand(c);
        for (int32_t p = 0; p <= last - first; ++p)
            tokenBytes += item.GetParamOf(c, p).size();
        if (last >= first) tokens += static_cast<size_t>(last - first) + 1;
        first = last + 1;
    }
    return item.GetTextLength() + 2 * tokenBytes + 2 * sizeof(uint32_t) * tokens +
           kParsedBytesPerCommand * static_cast<size_t>(commands);
}

} // namespace

THubCPBase::THubCPBase() : maxQueuedRequestBytes_(kMaxQueuedRequestBytes) {
    pool_.SetMaxThreads(1);
}

THubCPBase::~THubCPBase() {
    ShutdownPool();
}

void THubCPBase::ShutdownPool() {
    poolEnding_ = true;
    // Runs set aside end with the pool: their clients are leaving with the hub.
    {
        std::lock_guard lock(sleepLock_);
        sleepStopped_ = true;
    }
    sleepChanged_.notify_all();
    if (sleepThread_.joinable()) sleepThread_.join();
    pool_.Shutdown();
    {
        std::lock_guard lock(fairLock_);
        fair_.Clear();
        fairSize_.store(0, std::memory_order_relaxed);
        // Went with the pool's items that carried them.
        fairCarried_.store(0);
        shareWatchers_.clear();
    }
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<TRun>> sleeping;
    std::deque<std::shared_ptr<TRun>> waiting;
    {
        std::lock_guard lock(sleepLock_);
        sleeping.swap(sleeping_);
    }
    {
        std::lock_guard lock(slotLock_);
        waiting.swap(slotWaiters_);
        slots_.fetch_sub(WaitingOf(slots_.load()) * kSlotWaiter);
    }
    for (TLineShard& shard : shards_) {
        std::lock_guard lock(shard.Lock);
        for (auto& [id, line] : shard.Lines) {
            waiting.insert(waiting.end(), line.Held.begin(), line.Held.end());
            line.Held.clear();
        }
    }
}

std::shared_ptr<THubCPBase::TRun> THubCPBase::CurrentRun() {
    return std::static_pointer_cast<TRun>(tRuns.Current);
}

bool THubCPBase::StopWantedFor(const TCommandItem& item) {
    const auto* run = static_cast<const TRun*>(tRuns.Current.get());
    return run && run->Item.get() == &item && run->StopWanted();
}

bool THubCPBase::RunSetAside() {
    return tRuns.SetAside;
}

void THubCPBase::SetRunAside() {
    tRuns.SetAside = true;
}

void THubCPBase::RunStep(const std::shared_ptr<TRun>& run, const std::function<void()>& step) {
    // Also when the step fails; when the release fails (out of memory), the client's waiting requests stay
    // where they are.
    struct TGuard {
        THubCPBase& Hub;
        const std::shared_ptr<TRun>& Run;
        TWorkerRuns& Runs = tRuns;
        std::shared_ptr<void> Previous = std::exchange(Runs.Current, Run);
        bool PreviousSetAside = std::exchange(Runs.SetAside, false);
        std::chrono::steady_clock::time_point Start = Run->Line && Run->Line->Client
                                                          ? std::chrono::steady_clock::now()
                                                          : std::chrono::steady_clock::time_point{};
        ~TGuard() {
            const bool setAside = Runs.SetAside;
            Runs.Current = std::move(Previous);
            Runs.SetAside = PreviousSetAside;
            if (Run->Line && Run->Line->Client) {
                TLineShare& line = *Run->Line;
                const auto took = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            std::chrono::steady_clock::now() - Start)
                                                            .count());
                const uint64_t prepaid = std::min(line.Prepaid, took);
                line.Prepaid -= prepaid;
                if (took > prepaid && tFairCharges) {
                    tFairCharges->emplace_back(line.Client, took - prepaid);
                } else if (took > prepaid) {
                    std::lock_guard lock(Hub.fairLock_);
                    Hub.fair_.Charge(*line.Client, took - prepaid);
                }
            }
            if (setAside) return;
            try {
                if (Run->Line)
                    Hub.LimitedRequestDone(Run->Line->ClientID, Run->Line->Bytes);
                else if (Run->Release)
                    Run->Release();
            } catch (...) {
            }
        }
    } guard{*this, run};
    step();
}

void THubCPBase::Resume(std::shared_ptr<TRun> run, bool slotHeld) {
    pool_.QueueWork(
        [this, run = std::move(run), slotHeld] {
            RunOnWorker(run, [&] {
                if (slotHeld || TakeProcessorSlot(run)) run->Proceed(run);
            });
        },
        nullptr);
}

void THubCPBase::RunOnWorker(std::shared_ptr<TRun> run, std::function<void()> step) {
    TWorkerRuns& runs = tRuns;
    for (;;) {
        try {
            RunStep(run, step);
        } catch (...) {
            // As the worker would: the request ends, the worker goes on.
        }
        // A hub that is ending leaves the rest: their clients leave with it.
        if (!runs.HandedOver || poolEnding_) break;
        run = std::static_pointer_cast<TRun>(std::exchange(runs.HandedOver, nullptr));
        step = [run] { run->Proceed(run); };
    }
    runs.HandedOver.reset();
}

size_t THubCPBase::ProcessorSlots() const {
    const int32_t workers = pool_.GetMaxThreads();
    return workers > 1 ? static_cast<size_t>(workers - 1) : 1;
}

bool THubCPBase::TakeFreeSlot() {
    const size_t slots = ProcessorSlots();
    uint64_t state = slots_.load();
    while (WaitingOf(state) == 0 && TakenOf(state) < slots)
        if (slots_.compare_exchange_weak(state, state + 1)) return true;
    return false;
}

bool THubCPBase::TryTakeProcessorSlot() {
    return TakeFreeSlot();
}

bool THubCPBase::TakeProcessorSlot(const std::shared_ptr<TRun>& run) {
    if (TakeFreeSlot()) return true;
    std::lock_guard lock(slotLock_);
    slotWaiters_.push_back(run);
    // Under the lock: a slot given back meanwhile is taken, else the run counts as waiting.
    uint64_t state = slots_.load();
    for (;;) {
        if (WaitingOf(state) == 0 && TakenOf(state) < ProcessorSlots()) {
            if (!slots_.compare_exchange_weak(state, state + 1)) continue;
            slotWaiters_.pop_back();
            return true;
        }
        if (slots_.compare_exchange_weak(state, state + kSlotWaiter)) break;
    }
    tRuns.SetAside = true;
    return false;
}

bool THubCPBase::LineHeld(TClientID clientID) const {
    if (heldLines_.load() == 0) return false;
    const TLineShard& shard = ShardOf(clientID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    return it != shard.Lines.end() && it->second.Barriers != 0;
}

void THubCPBase::ReleaseProcessorSlot() {
    uint64_t state = slots_.load();
    while (WaitingOf(state) == 0)
        if (slots_.compare_exchange_weak(state, state - 1)) {
            if (TakenOf(state) == 1 && stopping_) {
                std::lock_guard lock(slotLock_);
                slotsFree_.notify_all();
            }
            return;
        }
    std::shared_ptr<TRun> next;
    {
        std::lock_guard lock(slotLock_);
        state = slots_.load();
        for (;;) {
            if (WaitingOf(state) > 0 && TakenOf(state) <= ProcessorSlots()) {
                if (!slots_.compare_exchange_weak(state, state - kSlotWaiter)) continue;
                // The slot passes to the oldest waiter.
                next = std::move(slotWaiters_.front());
                slotWaiters_.pop_front();
                break;
            }
            if (slots_.compare_exchange_weak(state, state - 1)) {
                if (TakenOf(state) == 1 && stopping_) slotsFree_.notify_all();
                break;
            }
        }
    }
    if (!next) return;
    // On a worker, the waiter runs there once the current step has ended: queued through the pool again, it
    // would cost every worker a turn at the pool's lock and a wake-up.
    if (TWorkerRuns& runs = tRuns; runs.Current && !runs.HandedOver)
        runs.HandedOver = std::move(next);
    else
        Resume(std::move(next), true);
}

bool THubCPBase::StopClientRequests(std::chrono::milliseconds wait) {
    std::unique_lock lock(slotLock_);
    stopping_ = true;
    return slotsFree_.wait_for(lock, wait, [this] { return TakenOf(slots_.load()) == 0; });
}

int32_t THubCPBase::RequestStopCheck(int32_t requestID) {
    const auto* run = static_cast<const TRun*>(tRuns.Current.get());
    if (!run || !run->Item || static_cast<int32_t>(run->Item->GetCommandID()) != requestID) return 0;
    return run->StopWanted() ? 1 : 0;
}

void THubCPBase::DropClientRequests(TClientID clientID) {
    std::deque<std::shared_ptr<TCommandItem>> dropped;
    std::vector<std::shared_ptr<TCommandItem>> final;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end()) return;
        TClientLine& line = it->second;
        line.Gone->store(true);
        // A later connection under the same id starts with a line of its own.
        line.Gone = std::make_shared<std::atomic<bool>>(false);
        line.Key.reset();
        ++line.KeyVersion;
        dropped.swap(line.Waiting);
        for (const std::shared_ptr<TCommandItem>& item : dropped) {
            line.Bytes -= item->GetTextLength();
            queuedRequestBytes_ -= item->GetTextLength();
        }
        if (line.Running == 0) {
            line.LimitReported = false;
            final = TakeFinal(line);
        }
    }
    RunTrusted(std::move(final));
    // A sleep of the client's ends now: the request goes on to its stop instead of holding its line.
    std::vector<std::shared_ptr<TRun>> woken;
    {
        std::lock_guard lock(sleepLock_);
        for (auto it = sleeping_.begin(); it != sleeping_.end();) {
            if (it->second->StopWanted()) {
                woken.push_back(std::move(it->second));
                it = sleeping_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::shared_ptr<TRun>& run : woken)
        Resume(std::move(run), false);
}

void THubCPBase::ResumeAfter(const std::shared_ptr<TRun>& run, std::chrono::milliseconds wait) {
    tRuns.SetAside = true;
    {
        std::lock_guard lock(sleepLock_);
        if (sleepStopped_) return;
        sleeping_.emplace(std::chrono::steady_clock::now() + wait, run);
        if (!sleepThread_.joinable()) sleepThread_ = std::thread([this] { SleepLoop(); });
    }
    sleepChanged_.notify_all();
}

bool THubCPBase::WaitForBarriers(const std::shared_ptr<TRun>& run) {
    const TClientID clientID = run->Item->GetClientID();
    TLineShard& shard = ShardOf(clientID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    if (it == shard.Lines.end() || it->second.Barriers == 0) return false;
    tRuns.SetAside = true;
    it->second.Held.push_back(run);
    return true;
}

void THubCPBase::SleepLoop() {
    std::unique_lock lock(sleepLock_);
    while (!sleepStopped_) {
        if (sleeping_.empty()) {
            sleepChanged_.wait(lock);
            continue;
        }
        const auto first = sleeping_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            sleepChanged_.wait_until(lock, first->first);
            continue;
        }
        std::shared_ptr<TRun> run = std::move(first->second);
        sleeping_.erase(first);
        lock.unlock();
        try {
            Resume(std::move(run), false);
        } catch (...) {
            // Out of memory: the request is lost, as one the pool could not take.
        }
        lock.lock();
    }
}

void THubCPBase::FinishRequest(TCommandItem& item) {
    item.SetPhase(ipProcessed);
    PostProcess(item);
}

uint32_t THubCPBase::AddRequest(TClientID clientID, std::string_view text, uint32_t flags) {
    return AddRequestWithID(clientID, text, 0, flags);
}

uint32_t THubCPBase::AddRequestWithID(TClientID clientID, std::string_view text, uint32_t commandID,
                                      uint32_t flags) {
    std::shared_ptr<TCommandItem> item = NewItem(clientID, text, commandID, flags);
    if (!item) return 0;
    commandID = item->GetCommandID();
    QueueRequest(std::move(item));
    return commandID;
}

uint32_t THubCPBase::RunRequestNow(TClientID clientID, std::string_view text, uint32_t flags) {
    std::shared_ptr<TCommandItem> item = NewItem(clientID, text, 0, flags);
    if (!item) return 0;
    ProcessRequest(*item);
    return item->GetCommandID();
}

std::shared_ptr<TCommandItem> THubCPBase::NewItem(TClientID clientID, std::string_view text,
                                                  uint32_t commandID, uint32_t flags) {
    if (text.empty()) return nullptr;
    // The counter wraps; 0 stays "nothing queued".
    if (commandID == 0 && (commandID = ++requestCounter_) == 0) commandID = ++requestCounter_;
    auto item = std::make_shared<TCommandItem>();
    item->SetText(text);
    item->SetCommandID(commandID);
    item->SetClientID(clientID);
    item->SetFlags(flags);
    return item;
}

uint32_t THubCPBase::AddBarrierRequest(TClientID clientID, std::string_view text, uint32_t flags) {
    std::shared_ptr<TCommandItem> item = NewItem(clientID, text, 0, flags);
    if (!item) return 0;
    const uint32_t commandID = item->GetCommandID();
    // The host has no line to hold.
    if (clientID == 0) {
        QueueRequest(std::move(item));
        return commandID;
    }
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        if (shard.Lines[clientID].Barriers++ == 0) ++heldLines_;
    }
    // Exactly once, whether the request ran, failed or could not be queued: a barrier left behind would
    // hold the client's requests for good.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> end = [this, clientID, ended] {
        if (!ended->exchange(true)) BarrierDone(clientID);
    };
    try {
        QueueRun(std::move(item), end);
    } catch (...) {
        end();
        throw;
    }
    return commandID;
}

uint32_t THubCPBase::AddFinalRequest(TClientID clientID, std::string_view text, uint32_t flags) {
    std::shared_ptr<TCommandItem> item = NewItem(clientID, text, 0, flags);
    if (!item) return 0;
    const uint32_t commandID = item->GetCommandID();
    if (clientID != 0) {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it != shard.Lines.end() && !it->second.IsEmpty()) {
            it->second.Final.push_back(std::move(item));
            return commandID;
        }
    }
    std::vector<std::shared_ptr<TCommandItem>> now;
    now.push_back(std::move(item));
    RunTrusted(std::move(now));
    return commandID;
}

std::vector<std::shared_ptr<TCommandItem>> THubCPBase::TakeFinal(TClientLine& line) {
    if (!line.IsEmpty()) return {};
    return std::exchange(line.Final, {});
}

void THubCPBase::RunTrusted(std::vector<std::shared_ptr<TCommandItem>> items) {
    for (std::shared_ptr<TCommandItem>& item : items)
        QueueRun(std::move(item), nullptr);
}

void THubCPBase::QueueRequest(std::shared_ptr<TCommandItem> item) {
    const TClientID clientID = item->GetClientID();
    if (clientID == 0 || (item->GetFlags() & rfTrusted) != 0) {
        // The pool serialises its own state; the hub lock is not needed around it. The host's own lines
        // run also when the hub is unloaded before a worker took them: its TERMINATE is what saves the games.
        QueueRun(std::move(item), nullptr, clientID == 0);
        return;
    }
    QueueClientRequest(std::move(item), true);
}

void THubCPBase::QueueClientRequest(std::shared_ptr<TCommandItem> item, bool mayShed) {
    const TClientID clientID = item->GetClientID();
    bool run = false;
    bool shedFirst = false;
    bool report = false;
    const char* bytesLimit = nullptr;
    size_t limitBytes = 0;
    const size_t bytes = item->GetTextLength();
    std::shared_ptr<const std::atomic<bool>> gone;
    std::shared_ptr<const std::string> key;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        TClientLine& line = shard.Lines[clientID];
        key = line.Key;
        const bool holding = line.Running + line.Waiting.size() > 0;
        if (holding && line.Bytes + bytes > kMaxQueuedRequestBytesPerClient) {
            bytesLimit = "kMaxQueuedRequestBytesPerClient";
            limitBytes = kMaxQueuedRequestBytesPerClient;
        } else if (queuedRequestBytes_ + bytes > maxQueuedRequestBytes_ &&
                   (holding || bytes > kMaxRequestBytesPastTheTotal)) {
            bytesLimit = "kMaxQueuedRequestBytes";
            limitBytes = maxQueuedRequestBytes_;
            shedFirst = mayShed;
        }
        gone = line.Gone;
        if (shedFirst) {
            // Decided below, outside the shard's lock.
        } else if (bytesLimit || line.Running + line.Waiting.size() >= kMaxClientRequests) {
            report = !line.LimitReported;
            line.LimitReported = true;
        } else {
            line.Bytes += bytes;
            queuedRequestBytes_ += bytes;
            if (line.Barriers == 0 && line.Running < kMaxRunningPerClient) {
                ++line.Running;
                run = true;
            } else {
                line.Waiting.push_back(std::move(item));
            }
        }
    }
    if (shedFirst) {
        // Room is made from another address first, once; else the request is refused as any other.
        ShedBiggestAddress(clientID);
        QueueClientRequest(std::move(item), false);
        return;
    }
    if (run) RunLimited(std::move(item), std::move(gone), std::move(key));
    if (report && bytesLimit)
        ClientRequestBytesLimitReached(clientID, bytesLimit, limitBytes);
    else if (report)
        ClientRequestLimitReached(clientID);
}

bool THubCPBase::ShedBiggestAddress(TClientID clientID) {
    // The clients with bytes counted, taken shard by shard: the shards' locks are never held with the hub's,
    // which the addresses need.
    std::vector<std::pair<TClientID, size_t>> holders;
    for (TLineShard& shard : shards_) {
        std::lock_guard lock(shard.Lock);
        for (const auto& [id, line] : shard.Lines)
            if (line.Bytes > 0) holders.emplace_back(id, line.Bytes);
    }
    struct TAddress {
        size_t Bytes = 0;
        TClientID Biggest = 0;
        size_t BiggestBytes = 0;
    };
    std::map<std::string, TAddress> addresses;
    for (const auto& [id, bytes] : holders) {
        TAddress& address = addresses[ClientAddress(id)];
        address.Bytes += bytes;
        if (bytes > address.BiggestBytes) address = {address.Bytes, id, bytes};
    }
    const std::string own = ClientAddress(clientID);
    const TAddress* most = nullptr;
    for (const auto& [ip, address] : addresses)
        if (!most || address.Bytes > most->Bytes) most = &address;
    // The client's own address holding the most (or as much), it loses the request itself.
    if (!most || addresses[own].Bytes >= most->Bytes) return false;
    const TClientID shed = most->Biggest;
    // Its waiting requests give their bytes back at once, those under way at their next command.
    DropClientRequests(shed);
    ClientRequestBytesLimitReached(shed, "kMaxQueuedRequestBytes", maxQueuedRequestBytes_);
    return true;
}

std::string THubCPBase::ClientAddress(TClientID) const {
    return {};
}

std::string THubCPBase::ClientKey(TClientID clientID) const {
    std::string address = ClientAddress(clientID);
    if (!address.empty()) return "address " + address;
    return "connection " + std::to_string(clientID);
}

void THubCPBase::ClientKeyChanged(TClientID clientID) {
    TLineShard& shard = ShardOf(clientID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    if (it == shard.Lines.end()) return;
    it->second.Key.reset();
    ++it->second.KeyVersion;
}

std::shared_ptr<const std::string> THubCPBase::LineKey(TClientID clientID) {
    TLineShard& shard = ShardOf(clientID);
    uint64_t version = 0;
    {
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it != shard.Lines.end()) {
            if (it->second.Key) return it->second.Key;
            version = it->second.KeyVersion;
        }
    }
    // Worked out without the shard's lock, which is never held with the hub's.
    auto key = std::make_shared<const std::string>(ClientKey(clientID));
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    if (it != shard.Lines.end() && it->second.KeyVersion == version) it->second.Key = key;
    return key;
}

bool THubCPBase::ClientShareWaiting(TClientID clientID) {
    const std::shared_ptr<const std::string> key = LineKey(clientID);
    const auto share = static_cast<size_t>(pool_.GetMaxThreads());
    std::lock_guard lock(fairLock_);
    return fair_.Waiting(*key) >= share;
}

bool THubCPBase::WatchClientShare(TClientID clientID) {
    const auto share = static_cast<size_t>(pool_.GetMaxThreads());
    // Asked before each receive of every connection: while fewer wait in all than a share, no client has
    // its share waiting, which costs neither lock.
    if (fairSize_.load(std::memory_order_relaxed) < share) return false;
    const std::shared_ptr<const std::string> key = LineKey(clientID);
    {
        // A connection with nothing of its own queued or running adds one request at most before it is
        // held: a client that waits for each answer is never kept from sending its next line.
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        const auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end() || it->second.Running + it->second.Waiting.size() == 0) return false;
        it->second.Watched = true;
    }
    std::lock_guard lock(fairLock_);
    // Its client's requests waiting go through the workers before the pool ends; past that no reader is
    // held up for long, as the server stops with the hub.
    if (poolEnding_ || fair_.Waiting(*key) < share) return false;
    auto found = shareWatchers_.find(*key);
    if (found == shareWatchers_.end()) found = shareWatchers_.emplace(*key, std::vector<TClientID>{}).first;
    std::vector<TClientID>& watchers = found->second;
    // A connection that looks again while still held is told once.
    if (std::find(watchers.begin(), watchers.end(), clientID) == watchers.end()) watchers.push_back(clientID);
    return true;
}

void THubCPBase::ShareDrained(TClientID) {}

template <class F>
std::optional<THubCPBase::TFairWork> THubCPBase::PopFair(F&& costOf, std::vector<TClientID>& drained) {
    std::optional<TFairWork> next = fair_.Pop(costOf);
    fairSize_.store(fair_.Size(), std::memory_order_relaxed);
    if (!next || shareWatchers_.empty()) return next;
    const std::string& client = *next->Line.Client;
    const auto found = shareWatchers_.find(client);
    if (found == shareWatchers_.end()) return next;
    if (fair_.Waiting(client) >= static_cast<size_t>(pool_.GetMaxThreads())) return next;
    // All of them: only connections with requests of their own under way are held, which a share waiting
    // and the workers' requests bound however many connections the client has.
    drained.insert(drained.end(), found->second.begin(), found->second.end());
    shareWatchers_.erase(found);
    return next;
}

void THubCPBase::TellDrained(std::vector<TClientID>& drained) {
    for (const TClientID clientID : drained) {
        try {
            ShareDrained(clientID);
        } catch (...) {
            // The server looks again on its own before long.
        }
    }
    drained.clear();
}

void THubCPBase::RunLimited(std::shared_ptr<TCommandItem> item, std::shared_ptr<const std::atomic<bool>> gone,
                            std::shared_ptr<const std::string> key) {
    const TClientID clientID = item->GetClientID();
    const size_t bytes = item->GetTextLength();
    if (!key) key = LineKey(clientID);
    bool queueTurn = false;
    std::optional<TFairWork> carried;
    {
        std::lock_guard lock(fairLock_);
        const std::string& client = *key;
        TFairWork work{std::move(item), std::move(gone), TLineShare{clientID, bytes, std::move(key)}};
        queueTurn = fairTurns_ < static_cast<size_t>(pool_.GetMaxThreads());
        // With a turn free and nothing waiting, the turn carries the request: it need not come back to this
        // lock to take it.
        if (queueTurn && fair_.TakeAtOnce(client, work, kFairCost)) {
            carried = std::move(work);
            ++fairCarried_;
        } else {
            fair_.Push(client, std::move(work));
            fairSize_.store(fair_.Size(), std::memory_order_relaxed);
        }
        if (queueTurn) {
            ++fairTurns_;
            ++fairTurnsQueued_;
        }
    }
    if (queueTurn) QueueFairTurn(std::move(carried));
}

void THubCPBase::QueueFairTurn(std::optional<TFairWork> carried) {
    pool_.QueueWork([this, carried = std::move(carried)]() mutable { RunFairTurn(std::move(carried)); },
                    nullptr);
}

void THubCPBase::RunFairTurn(std::optional<TFairWork> carried) {
    const auto& cost = kFairCost;
    std::optional<TFairWork> next = std::move(carried);
    std::vector<TClientID> drained;
    if (next) {
        // The carried request counts as queued until here.
        --fairCarried_;
        --fairTurnsQueued_;
    } else {
        std::lock_guard lock(fairLock_);
        --fairTurnsQueued_;
        next = PopFair(cost, drained);
        if (!next) {
            --fairTurns_;
            return;
        }
    }
    // What the runs cost beyond their advance is charged with the next pop, under one hold of the lock.
    TFairCharges owed;
    struct TKeep {
        TFairCharges* const Outer;
        ~TKeep() { tFairCharges = Outer; }
    } keep{std::exchange(tFairCharges, &owed)};
    for (;;) {
        TellDrained(drained);
        try {
            TFairWork& work = *next;
            work.Line.Prepaid = cost(work);
            auto run = std::make_shared<TRun>(TRun{std::move(work.Item), nullptr, std::move(work.Line),
                                                   nullptr, std::move(work.Gone), &stopping_});
            next.reset();
            RunOnWorker(run, [&] { ProcessRequest(*run->Item); });
        } catch (...) {
            // Out of memory: the request is lost, as one the pool could not take; the turn goes on.
        }
        // The turn goes on here while nothing but other turns waits for a worker: through the pool, it would
        // cost a trip through its lock and a wake-up for every request.
        const size_t pending = poolEnding_ ? SIZE_MAX : pool_.GetPendingCount();
        std::lock_guard lock(fairLock_);
        for (const auto& [client, charge] : owed)
            fair_.Charge(*client, charge);
        owed.clear();
        if (fair_.Size() == 0) {
            --fairTurns_;
            return;
        }
        if (pending > fairTurnsQueued_) {
            ++fairTurnsQueued_;
            break;
        }
        next = PopFair(cost, drained);
        if (!next) {
            --fairTurns_;
            return;
        }
    }
    QueueFairTurn(std::nullopt);
}

void THubCPBase::QueueRun(std::shared_ptr<TCommandItem> item, std::function<void()> release,
                          bool runAtShutdown, std::shared_ptr<const std::atomic<bool>> gone,
                          std::optional<TLineShare> line) {
    // The run is made on the worker: the host's thread queues every client's requests, and each block it
    // makes a worker gives back, which costs both of them a turn at the lock of the host thread's heap.
    pool_.QueueWork(
        [this, item = std::move(item), release = std::move(release), gone = std::move(gone), line]() mutable {
            auto run = std::make_shared<TRun>(
                TRun{std::move(item), std::move(release), line, nullptr, std::move(gone), &stopping_});
            RunOnWorker(run, [&] { ProcessRequest(*run->Item); });
        },
        nullptr, runAtShutdown);
}

void THubCPBase::LimitedRequestDone(TClientID clientID, size_t bytes) {
    bool drained = false;
    std::shared_ptr<TCommandItem> next;
    std::shared_ptr<const std::atomic<bool>> gone;
    std::shared_ptr<const std::string> key;
    std::vector<std::shared_ptr<TCommandItem>> final;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end()) return;
        TClientLine& line = it->second;
        key = line.Key;
        line.Bytes -= bytes;
        queuedRequestBytes_ -= bytes;
        if (line.Barriers == 0 && !line.Waiting.empty()) {
            next = std::move(line.Waiting.front());
            line.Waiting.pop_front();
            gone = line.Gone;
        } else if (--line.Running == 0 && line.Waiting.empty()) {
            line.LimitReported = false;
            // Its connection, held with requests under way, may read its next line now.
            drained = std::exchange(line.Watched, false);
            final = TakeFinal(line);
            if (line.Barriers == 0 && shard.Lines.size() > kIdleLinesKept) shard.Lines.erase(it);
        }
    }
    // Behind the other clients' requests already in the pool.
    if (next) RunLimited(std::move(next), std::move(gone), std::move(key));
    RunTrusted(std::move(final));
    if (drained) {
        std::vector<TClientID> told{clientID};
        TellDrained(told);
    }
}

void THubCPBase::BarrierDone(TClientID clientID) {
    std::vector<std::shared_ptr<TCommandItem>> ready;
    std::shared_ptr<const std::atomic<bool>> gone;
    std::shared_ptr<const std::string> key;
    std::vector<std::shared_ptr<TCommandItem>> final;
    std::vector<std::shared_ptr<TRun>> held;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end()) return;
        TClientLine& line = it->second;
        if (--line.Barriers > 0) return;
        --heldLines_;
        held = std::exchange(line.Held, {});
        gone = line.Gone;
        key = line.Key;
        while (line.Running < kMaxRunningPerClient && !line.Waiting.empty()) {
            ready.push_back(std::move(line.Waiting.front()));
            line.Waiting.pop_front();
            ++line.Running;
        }
        if (line.Running == 0 && line.Waiting.empty()) {
            line.LimitReported = false;
            final = TakeFinal(line);
            if (shard.Lines.size() > kIdleLinesKept) shard.Lines.erase(it);
        }
    }
    // The held requests started before the waiting ones.
    for (std::shared_ptr<TRun>& run : held)
        Resume(std::move(run), false);
    for (std::shared_ptr<TCommandItem>& item : ready)
        RunLimited(std::move(item), gone, key);
    RunTrusted(std::move(final));
}

size_t THubCPBase::GetQueuedRequestCount() const {
    size_t count = pool_.GetPendingCount();
    {
        // The turns queued are no requests; the requests they carry or will take are.
        std::lock_guard lock(fairLock_);
        const size_t turns = fairTurnsQueued_.load();
        count = count - std::min(count, turns) + fair_.Size() + fairCarried_.load();
    }
    for (const TLineShard& shard : shards_) {
        std::lock_guard lock(shard.Lock);
        for (const auto& [id, line] : shard.Lines)
            count += line.Waiting.size();
    }
    return count;
}

size_t THubCPBase::GetClientRequestCount(TClientID clientID) const {
    const TLineShard& shard = ShardOf(clientID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    return it == shard.Lines.end() ? 0 : it->second.Running + it->second.Waiting.size();
}

size_t THubCPBase::GetClientRequestBytes(TClientID clientID) const {
    const TLineShard& shard = ShardOf(clientID);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Lines.find(clientID);
    return it == shard.Lines.end() ? 0 : it->second.Bytes;
}

void THubCPBase::ClientRequestLimitReached(TClientID) {}

void THubCPBase::ClientRequestBytesLimitReached(TClientID, std::string_view, size_t) {}

void THubCPBase::SetThreads(uint8_t count) {
    pool_.SetMaxThreads(count == 0 ? 1 : count);
}

uint8_t THubCPBase::GetThreads() const {
    const size_t count = pool_.GetThreadCount();
    return static_cast<uint8_t>(count > 255 ? 255 : count);
}

void THubCPBase::ProcessRequest(TCommandItem& item) {
    // An exception ends the request; the worker swallows it and takes the next one.
    item.Parse();
    PreProcess(item);
    if (!CountParsedRequest(item)) return;
    item.SetPhase(ipExecuting);
    ExecuteCommands(item);
    // Set aside, the request ends on the worker that goes on with it.
    if (RunSetAside()) return;
    FinishRequest(item);
}

bool THubCPBase::CountParsedRequest(const TCommandItem& item) {
    // A short request's parse is not even measured.
    if (item.GetTextLength() * kMostParsedBytesPerTextByte <= kParsedBytesUncounted) return true;
    auto* run = static_cast<TRun*>(tRuns.Current.get());
    if (!run || run->Item.get() != &item || !run->Line) return true;
    TLineShare& share = *run->Line;
    const size_t held = ParsedRequestBytes(item);
    if (held <= share.Bytes + kParsedBytesUncounted) return true;
    const size_t more = held - share.Bytes;
    const char* bytesLimit = nullptr;
    size_t limitBytes = 0;
    bool report = false;
    {
        TLineShard& shard = ShardOf(share.ClientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(share.ClientID);
        if (it == shard.Lines.end()) return true;
        TClientLine& line = it->second;
        if (line.Bytes + more > kMaxQueuedRequestBytesPerClient) {
            bytesLimit = "kMaxQueuedRequestBytesPerClient";
            limitBytes = kMaxQueuedRequestBytesPerClient;
        } else if (queuedRequestBytes_ + more > maxQueuedRequestBytes_) {
            bytesLimit = "kMaxQueuedRequestBytes";
            limitBytes = maxQueuedRequestBytes_;
        }
        // Counted also when refused: the request's end gives it back with the rest of its share.
        line.Bytes += more;
        queuedRequestBytes_ += more;
        share.Bytes += more;
        if (bytesLimit) report = !std::exchange(line.LimitReported, true);
    }
    if (report) ClientRequestBytesLimitReached(share.ClientID, bytesLimit, limitBytes);
    return bytesLimit == nullptr;
}

void THubCPBase::ExecuteCommands(TCommandItem&) {}

void THubCPBase::PreProcess(TCommandItem&) {}

void THubCPBase::PostProcess(TCommandItem&) {}

} // namespace tolvane
