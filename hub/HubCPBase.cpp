#include "hub/HubCPBase.h"

#include <functional>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// Lines of clients with nothing queued stay (this many per shard), so that a busy client does not make and
// drop one per request.
constexpr size_t kIdleLinesKept = 256;

// Runs the request, then lets the client's line go on, also when the request fails. When that fails (out of
// memory), the client's waiting requests stay where they are.
template <class Process, class Release>
void ProcessThenRelease(const Process& process, const Release& release) {
    struct TRelease {
        const Release& Run;
        ~TRelease() {
            try {
                Run();
            } catch (...) {
            }
        }
    } guard{release};
    process();
}

} // namespace

THubCPBase::THubCPBase() {
    pool_.SetMaxThreads(1);
}

THubCPBase::~THubCPBase() {
    ShutdownPool();
}

void THubCPBase::ShutdownPool() {
    pool_.Shutdown();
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
        ++shard.Lines[clientID].Barriers;
    }
    // Exactly once, whether the request ran, failed or could not be queued: a barrier left behind would
    // hold the client's requests for good.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> end = [this, clientID, ended] {
        if (!ended->exchange(true)) BarrierDone(clientID);
    };
    try {
        pool_.QueueWork(
            [this, item = std::move(item), end] { ProcessThenRelease([&] { ProcessRequest(*item); }, end); },
            nullptr);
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
        pool_.QueueWork([this, item = std::move(item)] { ProcessRequest(*item); }, nullptr);
}

void THubCPBase::QueueRequest(std::shared_ptr<TCommandItem> item) {
    const TClientID clientID = item->GetClientID();
    if (clientID == 0 || (item->GetFlags() & rfTrusted) != 0) {
        // The pool serialises its own state; the hub lock is not needed around it. The host's own lines
        // run also when the hub is unloaded before a worker took them: its TERMINATE is what saves the games.
        pool_.QueueWork([this, item = std::move(item)] { ProcessRequest(*item); }, nullptr, clientID == 0);
        return;
    }
    bool run = false;
    bool report = false;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        TClientLine& line = shard.Lines[clientID];
        if (line.Running + line.Waiting.size() >= kMaxClientRequests) {
            report = !line.LimitReported;
            line.LimitReported = true;
        } else if (line.Barriers == 0 && line.Running < kMaxRunningPerClient) {
            ++line.Running;
            run = true;
        } else {
            line.Waiting.push_back(std::move(item));
        }
    }
    if (run) RunLimited(std::move(item));
    if (report) ClientRequestLimitReached(clientID);
}

void THubCPBase::RunLimited(std::shared_ptr<TCommandItem> item) {
    pool_.QueueWork(
        [this, item = std::move(item)] {
            const TClientID clientID = item->GetClientID();
            ProcessThenRelease([&] { ProcessRequest(*item); }, [&] { LimitedRequestDone(clientID); });
        },
        nullptr);
}

void THubCPBase::LimitedRequestDone(TClientID clientID) {
    std::shared_ptr<TCommandItem> next;
    std::vector<std::shared_ptr<TCommandItem>> final;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end()) return;
        TClientLine& line = it->second;
        if (line.Barriers == 0 && !line.Waiting.empty()) {
            next = std::move(line.Waiting.front());
            line.Waiting.pop_front();
        } else if (--line.Running == 0 && line.Waiting.empty()) {
            line.LimitReported = false;
            final = TakeFinal(line);
            if (line.Barriers == 0 && shard.Lines.size() > kIdleLinesKept) shard.Lines.erase(it);
        }
    }
    // Behind the other clients' requests already in the pool.
    if (next) RunLimited(std::move(next));
    RunTrusted(std::move(final));
}

void THubCPBase::BarrierDone(TClientID clientID) {
    std::vector<std::shared_ptr<TCommandItem>> ready;
    std::vector<std::shared_ptr<TCommandItem>> final;
    {
        TLineShard& shard = ShardOf(clientID);
        std::lock_guard lock(shard.Lock);
        auto it = shard.Lines.find(clientID);
        if (it == shard.Lines.end()) return;
        TClientLine& line = it->second;
        if (--line.Barriers > 0) return;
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
    for (std::shared_ptr<TCommandItem>& item : ready)
        RunLimited(std::move(item));
    RunTrusted(std::move(final));
}

size_t THubCPBase::GetQueuedRequestCount() const {
    size_t count = pool_.GetPendingCount();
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

void THubCPBase::ClientRequestLimitReached(TClientID) {}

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
    item.SetPhase(ipExecuting);
    ExecuteCommands(item);
    item.SetPhase(ipProcessed);
    PostProcess(item);
}

void THubCPBase::ExecuteCommands(TCommandItem&) {}

void THubCPBase::PreProcess(TCommandItem&) {}

void THubCPBase::PostProcess(TCommandItem&) {}

} // namespace tolvane
