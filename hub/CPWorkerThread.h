#pragma once
// The hub's worker thread: a pool thread that loads command processor libraries for itself.

#include "base/Plugin.h"
#include "hub/ThreadPool.h"
#include "protocol/ProcessorInterface.h"

#include <map>
#include <string>
#include <string_view>

namespace tolvane {

// Each worker loads a processor library once and calls its TESSELCP_INIT once, so the processor counts one
// reference per worker that uses it; when the worker ends it calls TESSELCP_DONE of each. The table
// belongs to the thread and is used only on it.
class TCPWorkerThread : public TQPThread {
public:
    using TQPThread::TQPThread;
    ~TCPWorkerThread() override;

    // The worker running on this thread, or none.
    static TCPWorkerThread* Current();

    // A pure lookup among the entry points this worker has already bound.
    virtual void* GetLibraryProc(std::string_view library, std::string_view procName);
    // As GetLibraryProc, but loads and initialises the library from fileName when it is not loaded yet. A
    // library that does not load, lacks TESSELCP_INIT or whose TESSELCP_INIT fails gives none.
    virtual void* LoadLibraryProc(std::string_view library, std::string_view procName,
                                  const std::string& fileName);
    // TESSELCP_DONE of every library loaded; each is then released.
    virtual void UnloadLibraries();
    // Why the last LoadLibraryProc gave none (the file, its start or an entry point).
    const std::string& LastLoadError() const { return lastLoadError_; }

    // The entry points a forwarded request goes through, bound together.
    struct TRequestProcs {
        TProcessorOpenRequestProc Open = nullptr;
        TProcessorSetRequestProc Set = nullptr;
        TProcessorProcessRequestProc Process = nullptr;
        TProcessorGetRequestProc Get = nullptr;
        TProcessorCloseRequestProc Close = nullptr;
    };
    // The request entry points kept for the processor under its name exactly as given; null when none
    // were kept. They stay valid while the worker keeps its libraries.
    const TRequestProcs* FindRequestProcs(std::string_view processor) const;
    void KeepRequestProcs(std::string_view processor, const TRequestProcs& procs);

protected:
    void Execute() override;

private:
    struct TLibrary {
        TPlugin Plugin;
        std::map<std::string, void*, std::less<>> Procs; // upper-cased entry point names
    };
    std::map<std::string, TLibrary, std::less<>> libraries_; // upper-cased library names
    // Every request of a client is forwarded to each of its processors: finding the entry points by
    // their upper-cased names each time would cost more than some requests do.
    std::map<std::string, TRequestProcs, std::less<>> requestProcs_;
    std::string lastLoadError_;
};

} // namespace tolvane
