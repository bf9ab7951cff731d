#pragma once
// The hub's request queue: numbering requests, queueing them to the worker pool, and the fixed phases
// (parse, pre-process, execute, post-process) a worker runs each one through.

#include "base/Ids.h"
#include "hub/ThreadPool.h"
#include "protocol/CommandItem.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace tolvane {

class THubCPBase {
public:
    THubCPBase();
    virtual ~THubCPBase();
    THubCPBase(const THubCPBase&) = delete;
    THubCPBase& operator=(const THubCPBase&) = delete;

    // The request id; an empty text queues nothing and gives 0.
    virtual uint32_t AddRequest(TClientID clientID, std::string_view text, uint32_t flags);
    // A command id of 0 is replaced by the next request number.
    virtual uint32_t AddRequestWithID(TClientID clientID, std::string_view text, uint32_t commandID,
                                      uint32_t flags);
    // The most workers the pool may run; 0 is taken as 1.
    virtual void SetThreads(uint8_t count);
    // The workers that exist now.
    virtual uint8_t GetThreads() const;
    // Runs on a worker; the item is the worker's alone for the call.
    virtual void ProcessRequest(TCommandItem& item);
    virtual void QueueRequest(std::shared_ptr<TCommandItem> item);

protected:
    virtual void ExecuteCommands(TCommandItem& item);
    virtual void PreProcess(TCommandItem& item);
    virtual void PostProcess(TCommandItem& item);

    // Ends the pool and joins every worker. The most derived destructor calls it before its own members go,
    // since workers run the subclasses' operations to the end of their current request.
    void ShutdownPool();
    TQPThreadPool& Pool() { return pool_; }

    // The hub lock: re-entrant; taken first whenever a client record's lock is taken too. Never held
    // across a call into a processor or the host.
    mutable std::recursive_mutex lock_;

private:
    TQPThreadPool pool_;
    std::atomic<uint32_t> requestCounter_{0};
};

} // namespace tolvane
