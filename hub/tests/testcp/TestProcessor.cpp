// A small command processor for the hub's tests, built as libtestcp.so and libothercp.so. Its commands:
//   INIT CP name ...        (trusted) INIT name; with a parameter FAILINIT: ERROR INIT "Start failed." (-6);
//                           with a parameter HOLDINIT it first waits as HOLD does
//   TERMINATE               (trusted) appends CP name to the last response
//   ?VERSION                VERSION NAME 1.0
//   ECHO x ...              ECHO x ...
//   RP x ...                REPROCESS x ... and request flag 2
//   NT x ...                NOTICE x ...
//   FAIL                    ERROR FAIL "Failed on purpose." (-6)
//   CLOSE                   (trusted) REPROCESS SENDTO <other clients seen> LEFT <client>
//   HOLD                    HELD, once TESTCP_RELEASE was called (20 s at most): a request that takes long
//   WAITSTOP                STOPPED once the host's stop check says the request should stop, NOTSTOPPED
//                           after 20 s: long work that asks the check now and then
//   Before each command the host's stop check is asked: a request it stops has that command answered with
//   ERROR keyword "Stopped." and runs no further one.
//   ?STARTED                STARTED 1 when an INIT of this client has ended without error, else STARTED 0
// Anything else is unknown (-2, no response). TESTCP_* functions let a test steer and observe it.

#include "base/Strings.h"
#include "protocol/CommandItem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef TESTCP_NAME
#define TESTCP_NAME "testcp"
#endif

#define TESTCP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tolvane::TClientID;
using tolvane::TCommandItem;

std::mutex gLock;
int32_t gRefCount = 0;
int32_t gInitCalls = 0;
int32_t gDoneCalls = 0;
int32_t gTerminates = 0;
int32_t gCloses = 0;
int32_t gInitResult = 0;
int32_t gInitCommands = 0;
int32_t gHeld = 0; // HOLD commands waiting now
bool gReleased = false;
std::condition_variable gChanged;
std::string gLastInit;
std::set<TClientID> gClients;
std::set<TClientID> gStarted;                               // clients whose INIT ended without error
std::map<int32_t, std::unique_ptr<TCommandItem>> gRequests; // open requests; empty until set
int32_t gEchoes = 0;                                        // ECHO commands run
int32_t gHeldAtTerminate = 0; // HOLD and WAITSTOP commands waiting when the last TERMINATE ran
std::atomic<int32_t (*)(int32_t)> gStopCheck{nullptr};
thread_local int32_t tRequestID = 0;

bool StopWanted() {
    int32_t (*check)(int32_t) = gStopCheck.load();
    return check && check(tRequestID) != 0;
}

std::vector<std::string> Params(TCommandItem& item) {
    std::vector<std::string> params;
    if (item.FirstParam(false)) {
        do
            params.push_back(item.GetString());
        while (item.NextParam());
    }
    return params;
}

// Until TESTCP_RELEASE, 20 s at most.
void WaitForRelease() {
    std::unique_lock lock(gLock);
    ++gHeld;
    gChanged.wait_for(lock, std::chrono::seconds(20), [] { return gReleased; });
    --gHeld;
}

void Respond(TCommandItem& item, const std::vector<std::string>& tokens) {
    for (size_t i = 0; i < tokens.size(); ++i)
        item.AddResponseToken(tokens[i], i == 0);
}

int32_t RunInit(TCommandItem& item) {
    if ((item.GetFlags() & tolvane::rfTrusted) == 0) return -2;
    const std::vector<std::string> params = Params(item);
    bool fail = false;
    bool hold = false;
    for (size_t i = 0; i < params.size(); ++i) {
        if (tolvane::SameText(params[i], "CP") && i + 1 < params.size() &&
            !tolvane::SameText(params[i + 1], item.GetActiveCP()))
            return -8;
        if (tolvane::SameText(params[i], "FAILINIT")) fail = true;
        if (tolvane::SameText(params[i], "HOLDINIT")) hold = true;
    }
    if (hold) WaitForRelease();
    std::string record = item.GetTag() + "|INIT";
    for (const std::string& param : params)
        record += "|" + param;
    {
        std::lock_guard lock(gLock);
        gLastInit = record;
        ++gInitCommands;
    }
    if (fail) {
        Respond(item, {"ERROR", "INIT", "Start failed."});
        return -6;
    }
    {
        std::lock_guard lock(gLock);
        gStarted.insert(item.GetClientID());
    }
    Respond(item, {"INIT", item.GetActiveCP()});
    return 0;
}

int32_t RunClose(TCommandItem& item) {
    if ((item.GetFlags() & tolvane::rfTrusted) == 0) return -2;
    const TClientID leaving = item.GetClientID();
    std::vector<std::string> response{"REPROCESS", "SENDTO"};
    {
        std::lock_guard lock(gLock);
        ++gCloses;
        gClients.erase(leaving);
        for (TClientID other : gClients)
            response.push_back(std::to_string(other));
    }
    if (response.size() == 2) return 0;
    response.push_back("LEFT");
    response.push_back(std::to_string(leaving));
    Respond(item, response);
    item.SetFlags(item.GetFlags() | tolvane::rfReprocess);
    return 0;
}

int32_t RunCommand(TCommandItem& item, const std::string& keyword) {
    std::vector<std::string> params = Params(item);
    if (keyword == "INIT") return RunInit(item);
    if (keyword == "CLOSE") return RunClose(item);
    if (keyword == "TERMINATE") {
        if ((item.GetFlags() & tolvane::rfTrusted) == 0) return -2;
        item.AddResponseToken("CP", false);
        item.AddResponseToken(item.GetActiveCP(), false);
        std::lock_guard lock(gLock);
        ++gTerminates;
        gHeldAtTerminate = gHeld;
        return 0;
    }
    if (keyword == "?VERSION") {
        Respond(item, {"VERSION", tolvane::UpperCase(TESTCP_NAME), "1.0"});
        return 0;
    }
    if (keyword == "?ORIGIN") {
        Respond(item, {"ORIGIN", item.GetOrigin()});
        return 0;
    }
    if (keyword == "HOLD") {
        WaitForRelease();
        Respond(item, {"HELD"});
        return 0;
    }
    if (keyword == "WAITSTOP") {
        {
            std::lock_guard lock(gLock);
            ++gHeld;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool stopped = false;
        while (!(stopped = StopWanted()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard lock(gLock);
            --gHeld;
        }
        Respond(item, {stopped ? "STOPPED" : "NOTSTOPPED"});
        return 0;
    }
    if (keyword == "ECHO") {
        std::lock_guard lock(gLock);
        ++gEchoes;
    }
    if (keyword == "?STARTED") {
        bool started = false;
        {
            std::lock_guard lock(gLock);
            started = gStarted.count(item.GetClientID()) != 0;
        }
        Respond(item, {"STARTED", started ? "1" : "0"});
        return 0;
    }
    if (keyword == "FAIL") {
        Respond(item, {"ERROR", "FAIL", "Failed on purpose."});
        return -6;
    }
    const std::map<std::string, std::string> answers{{"ECHO", "ECHO"}, {"RP", "REPROCESS"}, {"NT", "NOTICE"}};
    auto answer = answers.find(keyword);
    if (answer == answers.end()) return -2;
    params.insert(params.begin(), answer->second);
    Respond(item, params);
    if (keyword == "RP") item.SetFlags(item.GetFlags() | tolvane::rfReprocess);
    return 0;
}

int32_t Process(TCommandItem& item) {
    if (item.GetClientID() != 0 && !item.GetCommandOf(0).empty() && item.GetCommandOf(0) != "CLOSE") {
        std::lock_guard lock(gLock);
        gClients.insert(item.GetClientID());
    }
    int32_t result = -1;
    bool unknown = false;
    if (!item.FirstCommand()) return -1;
    do {
        if (StopWanted()) {
            Respond(item, {"ERROR", item.GetCommand(), "Stopped."});
            return -6;
        }
        const int32_t code = RunCommand(item, item.GetCommand());
        if (code == -2) unknown = true;
        if (result == 0 || result == -1) result = code == -2 ? result : code;
    } while (item.NextCommand());
    return unknown && result == -1 ? -2 : result;
}

bool Initialised() {
    std::lock_guard lock(gLock);
    return gRefCount > 0;
}

} // namespace

TESTCP_EXPORT int32_t TESSELCP_INIT() {
    std::lock_guard lock(gLock);
    ++gInitCalls;
    if (gInitResult != 0) return gInitResult;
    ++gRefCount;
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_DONE() {
    std::lock_guard lock(gLock);
    if (gRefCount == 0) return -7;
    ++gDoneCalls;
    if (--gRefCount == 0) gRequests.clear();
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_DESTROY() {
    std::lock_guard lock(gLock);
    gRefCount = 0;
    gRequests.clear();
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_OPENREQUEST(int32_t id) {
    std::lock_guard lock(gLock);
    if (gRefCount == 0) return -7;
    if (gRequests.count(id) != 0) return -3;
    gRequests[id] = nullptr;
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_SETREQUEST(int32_t id, const char* text) {
    std::lock_guard lock(gLock);
    if (gRefCount == 0) return -7;
    auto it = gRequests.find(id);
    if (it == gRequests.end()) return 0;
    if (it->second) return -5;
    it->second = std::make_unique<TCommandItem>();
    it->second->LoadFromJson(text ? text : "");
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_PROCESSREQUEST(int32_t id) {
    if (!Initialised()) return -7;
    TCommandItem* item = nullptr;
    {
        std::lock_guard lock(gLock);
        auto it = gRequests.find(id);
        if (it == gRequests.end() || !it->second) return -4;
        item = it->second.get();
    }
    // The request is this caller's until it closes it, so it runs without the library lock.
    tRequestID = id;
    return Process(*item);
}

TESTCP_EXPORT int32_t TESSELCP_GETREQUEST(int32_t id, char* buffer, int32_t* size) {
    std::lock_guard lock(gLock);
    if (gRefCount == 0) return -7;
    auto it = gRequests.find(id);
    if (it != gRequests.end() && !it->second) return -4;
    const std::string text = it == gRequests.end() ? std::string() : it->second->SaveToJson();
    if (!size) return 0;
    if (!buffer) {
        *size = static_cast<int32_t>(text.size()) + 1;
        return 0;
    }
    const size_t count = std::min(text.size(), static_cast<size_t>(*size < 0 ? 0 : *size));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    *size = static_cast<int32_t>(text.size());
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_CLOSEREQUEST(int32_t id) {
    std::lock_guard lock(gLock);
    if (gRefCount == 0) return -7;
    if (gRequests.erase(id) == 0) return -3;
    return 0;
}

TESTCP_EXPORT int32_t TESSELCP_SETSTOPCHECK(int32_t (*check)(int32_t)) {
    gStopCheck.store(check);
    return 0;
}

// ---- test controls ------------------------------------------------------------------------------------

TESTCP_EXPORT void TESTCP_RESET() {
    std::lock_guard lock(gLock);
    gInitCalls = gDoneCalls = gTerminates = gCloses = gInitResult = gInitCommands = gEchoes =
        gHeldAtTerminate = 0;
    gReleased = false;
    gLastInit.clear();
    gClients.clear();
    gStarted.clear();
}

// What later TESSELCP_INIT calls answer.
TESTCP_EXPORT void TESTCP_SETINITRESULT(int32_t result) {
    std::lock_guard lock(gLock);
    gInitResult = result;
}

// Every HOLD command, waiting or to come, answers at once.
TESTCP_EXPORT void TESTCP_RELEASE() {
    {
        std::lock_guard lock(gLock);
        gReleased = true;
    }
    gChanged.notify_all();
}

// 0 references, 1 TESSELCP_INIT calls, 2 TESSELCP_DONE calls, 3 TERMINATE commands, 4 CLOSE commands,
// 5 INIT commands of this processor, 6 HOLD and WAITSTOP commands waiting, 7 ECHO commands run, 8 HOLD and
// WAITSTOP commands waiting when the last TERMINATE ran.
TESTCP_EXPORT int32_t TESTCP_COUNTER(int32_t which) {
    std::lock_guard lock(gLock);
    switch (which) {
    case 0:
        return gRefCount;
    case 1:
        return gInitCalls;
    case 2:
        return gDoneCalls;
    case 3:
        return gTerminates;
    case 4:
        return gCloses;
    case 5:
        return gInitCommands;
    case 6:
        return gHeld;
    case 7:
        return gEchoes;
    case 8:
        return gHeldAtTerminate;
    default:
        return -1;
    }
}

// The last INIT command seen: its tag, then its tokens, joined by "|".
TESTCP_EXPORT int32_t TESTCP_LASTINIT(char* buffer, int32_t size) {
    std::lock_guard lock(gLock);
    if (!buffer || size <= 0) return static_cast<int32_t>(gLastInit.size()) + 1;
    const size_t count = std::min(gLastInit.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, gLastInit.data(), count);
    buffer[count] = '\0';
    return static_cast<int32_t>(count);
}
