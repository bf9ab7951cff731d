#include "hub/HubExports.h"

#include "hub/HubCP.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane {

namespace {

constexpr int32_t kNotInitialised = -7;

// The one hub behind the exports; it adds nothing to THubCP.
class TDefaultLibrary : public THubCP {};

std::mutex gExportLock;
int32_t gRefCount = 0;              // under gExportLock
std::atomic<THubCP*> gHub{nullptr}; // owned; set and cleared under gExportLock
std::string gInitError;             // under gExportLock

// Every exception stops at the library's boundary and becomes a result code.
template <class F>
int32_t Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return kNotInitialised;
    }
}

} // namespace

} // namespace tolvane

using tolvane::gExportLock;
using tolvane::gHub;
using tolvane::gInitError;
using tolvane::gRefCount;
using tolvane::Guarded;
using tolvane::kNotInitialised;

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_INIT() {
    return Guarded([] {
        std::lock_guard lock(gExportLock);
        gInitError.clear();
        try {
            if (gRefCount == 0) {
                auto hub = std::make_unique<tolvane::TDefaultLibrary>();
                hub->RegisterCallback(tolvane::hcProcessor, &tolvane::ProcessorCallbackStub);
                gHub.store(hub.release());
            }
        } catch (const std::exception& e) {
            // Kept for the host: before its callbacks are registered, the hub has no log of its own.
            gInitError = e.what();
            return kNotInitialised;
        }
        ++gRefCount;
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT const char* TESSELCP_INITERROR() {
    std::lock_guard lock(gExportLock);
    return gInitError.c_str();
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_DONE() {
    return Guarded([] {
        std::lock_guard lock(gExportLock);
        if (gRefCount == 0) return kNotInitialised;
        if (--gRefCount == 0) {
            // Cleared first: a host callback running during the shutdown finds no hub instead of a dying one.
            std::unique_ptr<tolvane::THubCP> hub(gHub.exchange(nullptr));
            hub->ShutdownPool();
        }
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_ADDREQUEST(int32_t clientID, const char* request,
                                                          int32_t flags) {
    return Guarded([&] {
        tolvane::THubCP* hub = gHub.load();
        if (!hub) return kNotInitialised;
        if (request)
            hub->AddRequest(static_cast<tolvane::TClientID>(clientID), request, static_cast<uint32_t>(flags));
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_REGISTERCALLBACK(int32_t id, tolvane::THostCallbackProc proc) {
    return Guarded([&] {
        tolvane::THubCP* hub = gHub.load();
        if (!hub) return kNotInitialised;
        hub->RegisterCallback(static_cast<uint32_t>(id), proc);
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_REGISTERCLIENT(int32_t clientID, int32_t connected,
                                                              const char* address) {
    return Guarded([&] {
        tolvane::THubCP* hub = gHub.load();
        if (!hub) return kNotInitialised;
        const auto id = static_cast<tolvane::TClientID>(clientID);
        hub->RegisterClient(id, connected != 0);
        // The record of a client that has gone stays until its requests have ended; they still need its
        // address (the pending users it registers, what the processors count by it).
        if (connected != 0) hub->SetClientProperty(id, "", "IP", address ? address : "");
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_STOPPING() {
    return Guarded([] {
        tolvane::THubCP* hub = gHub.load();
        if (!hub) return kNotInitialised;
        hub->SetStopping();
        return 0;
    });
}

extern "C" TOLVANE_HUB_EXPORT int32_t TESSELCP_SHAREWAITING(int32_t clientID) {
    return Guarded([&] {
        tolvane::THubCP* hub = gHub.load();
        if (!hub) return kNotInitialised;
        return hub->WatchClientShare(static_cast<tolvane::TClientID>(clientID)) ? 1 : 0;
    });
}
