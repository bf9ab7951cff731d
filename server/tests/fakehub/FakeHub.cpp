// A stand-in for the hub library in the command server's tests: the exports, one worker thread that
// runs the requests and calls the host back from there, and a record of every call into the library.
//
// Requests it understands: "?CLIENTID" (answers "CLIENTID <id>"), "ECHO <text>" (answers the text),
// "SENDTO <id> <text>" (sends the text to that client), "CLOSE" (asks the host to close the sender),
// "LISTEN <port>", "LOG <level> <text>", "QUIT" (reports termination without TERMINATE), "MUTE" (from
// then on nothing is answered, as by a hub that hangs), "HOLDSHARE <id>" (from then on that client has its
// share of the workers waiting; answers "HELD <id>"), "DRAINSHARE <id>" (no longer, and the host is told),
// and from the host "TERMINATE;" (reports termination). Every request of the host is also logged at level
// 1, so a test that runs the server program sees it on standard output. With TL_FAKEHUB_INIT_RESULT set,
// TESSELCP_INIT fails with it.

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define FAKEHUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using THostCallback = int32_t (*)(int32_t argCount, const intptr_t* args);

struct TRequest {
    int32_t Client;
    std::string Text;
};

std::mutex gLock;
std::vector<std::string> gEvents;
std::map<int32_t, THostCallback> gCallbacks;
int gUsers = 0;
std::deque<TRequest> gRequests;
std::condition_variable gWake;
bool gStopping = false;
bool gMuted = false;                   // after MUTE nothing is answered any more, TERMINATE included
std::set<int32_t> gShareWaiting;       // the clients HOLDSHARE named
std::map<int32_t, int32_t> gShareAsks; // how often TESSELCP_SHAREWAITING was asked for each client
std::thread gWorker;

void Record(const std::string& event) {
    std::lock_guard lock(gLock);
    gEvents.push_back(event);
}

void Call(int32_t id, std::vector<intptr_t> args) {
    THostCallback callback = nullptr;
    {
        std::lock_guard lock(gLock);
        auto it = gCallbacks.find(id);
        if (it != gCallbacks.end()) callback = it->second;
    }
    if (callback) callback(static_cast<int32_t>(args.size()), args.data());
}

void SendText(int32_t client, const std::string& text) {
    // A buffer of our own that is gone when the call returns, as the real hub's.
    std::string copy = text;
    Call(1, {client, reinterpret_cast<intptr_t>(copy.c_str()), static_cast<intptr_t>(copy.size())});
    copy.assign(copy.size(), '#');
}

void LogText(int32_t level, const std::string& text) {
    std::string copy = text;
    Call(5, {reinterpret_cast<intptr_t>(copy.c_str()), static_cast<intptr_t>(copy.size()), level});
}

// The word at the front and the rest after one blank.
std::string Split(const std::string& text, std::string& rest) {
    const size_t blank = text.find(' ');
    rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    return text.substr(0, blank);
}

void Handle(const TRequest& request) {
    if (request.Client == 0) {
        LogText(1, "fakehub: " + request.Text);
        if (request.Text == "TERMINATE;") Call(4, {});
        return;
    }
    std::string rest;
    const std::string word = Split(request.Text, rest);
    if (word == "?CLIENTID") {
        SendText(request.Client, "CLIENTID " + std::to_string(request.Client));
    } else if (word == "ECHO") {
        SendText(request.Client, rest);
    } else if (word == "SENDTO") {
        std::string text;
        const std::string to = Split(rest, text);
        SendText(std::atoi(to.c_str()), text);
    } else if (word == "CLOSE") {
        Call(3, {request.Client});
    } else if (word == "LISTEN") {
        Call(6, {std::atoi(rest.c_str())});
    } else if (word == "LOG") {
        std::string text;
        const std::string level = Split(rest, text);
        LogText(std::atoi(level.c_str()), text);
    } else if (word == "QUIT") {
        Call(4, {});
    } else if (word == "HOLDSHARE") {
        {
            std::lock_guard lock(gLock);
            gShareWaiting.insert(std::atoi(rest.c_str()));
        }
        SendText(request.Client, "HELD " + rest);
    } else if (word == "DRAINSHARE") {
        const int32_t client = std::atoi(rest.c_str());
        {
            std::lock_guard lock(gLock);
            gShareWaiting.erase(client);
        }
        Call(8, {client});
    } else if (word == "MUTE") {
        std::lock_guard lock(gLock);
        gMuted = true;
    }
}

void WorkerLoop() {
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(gLock);
            gWake.wait(lock, [] { return gStopping || !gRequests.empty(); });
            if (gRequests.empty()) return;
            request = std::move(gRequests.front());
            gRequests.pop_front();
            if (gMuted) continue;
        }
        Handle(request);
    }
}

} // namespace

FAKEHUB_EXPORT int32_t TESSELCP_INIT() {
    Record("INIT");
    if (const char* result = std::getenv("TL_FAKEHUB_INIT_RESULT"); result && *result)
        return std::atoi(result);
    std::lock_guard lock(gLock);
    if (gUsers++ == 0) {
        gStopping = false;
        gMuted = false;
        gShareWaiting.clear();
        gWorker = std::thread(WorkerLoop);
    }
    return 0;
}

// With TL_FAKEHUB_INIT_ERROR set, the cause of the failed INIT it gives.
FAKEHUB_EXPORT const char* TESSELCP_INITERROR() {
    const char* cause = std::getenv("TL_FAKEHUB_INIT_ERROR");
    return cause ? cause : "";
}

FAKEHUB_EXPORT int32_t TESSELCP_DONE() {
    Record("DONE");
    std::thread worker;
    {
        std::lock_guard lock(gLock);
        if (gUsers == 0) return -7;
        if (--gUsers > 0) return 0;
        gStopping = true;
        worker = std::move(gWorker);
    }
    gWake.notify_all();
    worker.join(); // runs what was queued first
    return 0;
}

FAKEHUB_EXPORT int32_t TESSELCP_REGISTERCALLBACK(int32_t id, THostCallback callback) {
    Record("CALLBACK " + std::to_string(id));
    std::lock_guard lock(gLock);
    if (gUsers == 0) return -7;
    gCallbacks[id] = callback;
    return 0;
}

FAKEHUB_EXPORT int32_t TESSELCP_REGISTERCLIENT(int32_t client, int32_t connected, const char* address) {
    Record("CLIENT " + std::to_string(client) + " " + std::to_string(connected) + " " +
           (address ? address : "null"));
    std::lock_guard lock(gLock);
    return gUsers == 0 ? -7 : 0;
}

FAKEHUB_EXPORT int32_t TESSELCP_ADDREQUEST(int32_t client, const char* text, int32_t flags) {
    Record("REQUEST " + std::to_string(client) + " " + (text ? text : "") + " " + std::to_string(flags));
    {
        std::lock_guard lock(gLock);
        if (gUsers == 0) return -7;
        if (!text || !*text) return 0;
        gRequests.push_back({client, text});
    }
    gWake.notify_all();
    return 0;
}

FAKEHUB_EXPORT int32_t TESSELCP_STOPPING() {
    Record("STOPPING");
    std::lock_guard lock(gLock);
    return gUsers == 0 ? -7 : 0;
}

// Recorded only when it answers 1: the server asks before every receive.
FAKEHUB_EXPORT int32_t TESSELCP_SHAREWAITING(int32_t client) {
    {
        std::lock_guard lock(gLock);
        if (gUsers == 0) return -7;
        ++gShareAsks[client];
        if (gShareWaiting.count(client) == 0) return 0;
    }
    Record("SHAREWAITING " + std::to_string(client) + " 1");
    return 1;
}

// The recorded calls, one per line; the length needed is returned, the buffer filled when large enough.
FAKEHUB_EXPORT int32_t FAKEHUB_EVENTS(char* buffer, int32_t size) {
    std::string text;
    {
        std::lock_guard lock(gLock);
        for (const std::string& event : gEvents)
            text += event + "\n";
    }
    if (buffer && size > static_cast<int32_t>(text.size()))
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

FAKEHUB_EXPORT int32_t FAKEHUB_SHAREASKS(int32_t client) {
    std::lock_guard lock(gLock);
    const auto found = gShareAsks.find(client);
    return found == gShareAsks.end() ? 0 : found->second;
}

FAKEHUB_EXPORT void FAKEHUB_RESET() {
    std::lock_guard lock(gLock);
    gEvents.clear();
    gCallbacks.clear();
    gShareAsks.clear();
}
