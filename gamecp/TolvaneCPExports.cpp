// The nine entry points of libtolvanecp.so, its only visible symbols. Every exception stops here and
// becomes a result code.

#include "gamecp/TolvaneCP.h"
#include "protocol/ProcessorInterface.h"

#include <atomic>
#include <memory>
#include <mutex>

#define TOLVANECP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tolvane::TTolvaneCP;

std::mutex gLibraryLock;
int32_t gRefCount = 0;                  // under gLibraryLock
std::unique_ptr<TTolvaneCP> gProcessor; // created and freed under gLibraryLock
// gProcessor for the request entry points, which every worker calls several times per request: one
// lock for all of them would make the workers queue on it.
std::atomic<TTolvaneCP*> gRunning{nullptr};

// The request entry points call the processor without the library lock: the host ends the last
// reference only when no request runs.
TTolvaneCP* Processor() {
    return gRunning.load(std::memory_order_acquire);
}

template <class F>
int32_t Guarded(int32_t failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace

TOLVANECP_EXPORT int32_t TESSELCP_INIT() {
    return Guarded(tolvane::kProcNotInitialised, [] {
        std::lock_guard lock(gLibraryLock);
        if (gRefCount == 0) {
            gProcessor = std::make_unique<TTolvaneCP>();
            gRunning.store(gProcessor.get(), std::memory_order_release);
        }
        ++gRefCount;
        return tolvane::kProcOk;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_DONE() {
    return Guarded(tolvane::kProcNotInitialised, [] {
        std::unique_ptr<TTolvaneCP> freed;
        std::lock_guard lock(gLibraryLock);
        if (gRefCount == 0) return tolvane::kProcNotInitialised;
        if (--gRefCount == 0) {
            gRunning.store(nullptr, std::memory_order_release);
            freed = std::move(gProcessor);
        }
        return tolvane::kProcOk;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_DESTROY() {
    return Guarded(tolvane::kProcNotInitialised, [] {
        std::lock_guard lock(gLibraryLock);
        gRunning.store(nullptr, std::memory_order_release);
        gProcessor.reset();
        gRefCount = 0;
        return tolvane::kProcOk;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_OPENREQUEST(int32_t requestID) {
    return Guarded(tolvane::kProcNotInitialised, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        return processor->OpenRequest(static_cast<uint32_t>(requestID)) ? tolvane::kProcOk
                                                                        : tolvane::kProcRequestState;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_CLOSEREQUEST(int32_t requestID) {
    return Guarded(tolvane::kProcNotInitialised, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        return processor->CloseRequest(static_cast<uint32_t>(requestID)) ? tolvane::kProcOk
                                                                         : tolvane::kProcRequestState;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_SETREQUEST(int32_t requestID, const char* text) {
    return Guarded(tolvane::kProcNotInitialised, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        const auto id = static_cast<uint32_t>(requestID);
        if (processor->HasRequestItem(id)) return tolvane::kProcItemSet;
        processor->SetRequestText(id, text ? text : "");
        return tolvane::kProcOk;
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_PROCESSREQUEST(int32_t requestID) {
    return Guarded(tolvane::kProcCommandFailed, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        return processor->ProcessRequest(static_cast<uint32_t>(requestID));
    });
}

// With a null buffer *size becomes the length plus one; with a buffer, at most *size bytes and a zero are
// written (the buffer holds *size + 1 bytes) and *size becomes the length.
TOLVANECP_EXPORT int32_t TESSELCP_GETREQUEST(int32_t requestID, char* buffer, int32_t* size) {
    return Guarded(tolvane::kProcNotInitialised, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        return processor->ReadRequestText(static_cast<uint32_t>(requestID), buffer, size);
    });
}

TOLVANECP_EXPORT int32_t TESSELCP_SETSTOPCHECK(tolvane::TProcessorStopCheck check) {
    return Guarded(tolvane::kProcNotInitialised, [&] {
        TTolvaneCP* processor = Processor();
        if (!processor) return tolvane::kProcNotInitialised;
        processor->SetStopCheck(check);
        return tolvane::kProcOk;
    });
}
