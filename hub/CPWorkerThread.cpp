/*
 * Gives each worker thread its own set of loaded plug-in libraries and a cache of the entry points
 * found in them. A lookup goes through LoadLibraryProc, which loads and starts a library on first
 * use and then answers from the maps. The running worker is reachable through a thread-local
 * pointer, set for the length of Execute. When the thread's work ends, the libraries are told to
 * finish and are then dropped.
 */
#include "hub/CPWorkerThread.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "hub/HubCPBase.h"

#include <utility>

namespace tolvane {

namespace {

thread_local TCPWorkerThread* tCurrentWorker = nullptr;

// Library and entry point names are keys in upper case without ":".
std::string MapKey(std::string_view name) {
    // Both sides of a lookup pass through here, so ":Order:Init" and "orderinit" both give
    // "ORDERINIT" and count as the same name.
    std::string key;
    key.reserve(name.size());
    for (char c : name)
        if (c != ':') key.push_back(AsciiUpper(c));
    return key;
}

} // namespace

TCPWorkerThread::~TCPWorkerThread() = default;

TCPWorkerThread* TCPWorkerThread::Current() {
    return tCurrentWorker;
}

void TCPWorkerThread::Execute() {
    tCurrentWorker = this;
    try {
        TQPThread::Execute();
    } catch (...) {
    }
    // Runs even after an exception, and while tCurrentWorker is still set, so a library's closing
    // call can still reach its worker through Current().
    UnloadLibraries();
    tCurrentWorker = nullptr;
}

void* TCPWorkerThread::GetLibraryProc(std::string_view library, std::string_view procName) {
    // The empty file name makes this a pure lookup: a library not yet loaded gives null instead of
    // being loaded.
    return LoadLibraryProc(library, procName, std::string());
}

void* TCPWorkerThread::LoadLibraryProc(std::string_view library, std::string_view procName,
                                       const std::string& fileName) {
    const std::string libraryKey = MapKey(library);
    const std::string procKey = MapKey(procName);

    auto found = libraries_.find(libraryKey);
    // Once a library is in the map, fileName is ignored and its init is not called again.
    if (found == libraries_.end()) {
        if (fileName.empty()) return nullptr;
        try {
            TPlugin plugin(fileName);
            auto init = reinterpret_cast<TProcessorInitProc>(plugin.FindSymbol(kProcInit));
            if (!init) {
                lastLoadError_ = Format("%0:s has no entry point %1:s", {fileName, kProcInit});
                return nullptr;
            }
            // The plug-in is released when its start fails.
            if (const int32_t result = init(); result != 0) {
                lastLoadError_ = Format("%0:s of %1:s returned %2:d", {kProcInit, fileName, result});
                return nullptr;
            }
            // A processor that can stop a request early learns how to ask whether it should.
            if (auto setStopCheck =
                    reinterpret_cast<TProcessorSetStopCheckProc>(plugin.FindSymbol(kProcSetStopCheck)))
                setStopCheck(&THubCPBase::RequestStopCheck);
            // Only a library whose init returned 0 gets this far, so UnloadLibraries never calls
            // done on one that failed to start.
            TLibrary entry{std::move(plugin), {}};
            entry.Procs.emplace(MapKey(kProcInit), reinterpret_cast<void*>(init));
            found = libraries_.emplace(libraryKey, std::move(entry)).first;
        } catch (const std::exception& e) {
            lastLoadError_ = e.what();
            return nullptr;
        }
    }

    TLibrary& entry = found->second;
    if (auto proc = entry.Procs.find(procKey); proc != entry.Procs.end()) return proc->second;
    void* address = entry.Plugin.FindSymbol(procKey);
    if (address)
        entry.Procs.emplace(procKey, address);
    else
        lastLoadError_ = Format("%0:s has no entry point %1:s", {entry.Plugin.Path(), procName});
    return address;
}

const TCPWorkerThread::TRequestProcs* TCPWorkerThread::FindRequestProcs(std::string_view processor) const {
    // The name is compared as given, without MapKey. The result points into requestProcs_ and must
    // not be used after UnloadLibraries.
    auto found = requestProcs_.find(processor);
    return found == requestProcs_.end() ? nullptr : &found->second;
}

void TCPWorkerThread::KeepRequestProcs(std::string_view processor, const TRequestProcs& procs) {
    requestProcs_.insert_or_assign(std::string(processor), procs);
}

void TCPWorkerThread::UnloadLibraries() {
    requestProcs_.clear();
    for (auto& [name, entry] : libraries_) {
        // Each library has its own try, so one that throws does not keep the rest from being
        // finished.
        try {
            if (auto done = reinterpret_cast<TProcessorDoneProc>(entry.Plugin.FindSymbol(kProcDone))) done();
        } catch (...) {
        }
    }
    libraries_.clear();
}

} // namespace tolvane
