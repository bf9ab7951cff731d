#pragma once
// A host for the hub's tests: loads libhubcp.so as the command server does, records what the hub hands to
// the host callbacks, and reaches the test processors' controls.

#include "base/Ids.h"
#include "protocol/ProcessorInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

// The folder the libraries were built into.
std::string BinFolder();

// A new private folder under $TMPDIR (else /tmp) whose name starts with `prefix`; empty when none could be
// made.
std::string NewTempFolder(const std::string& prefix);

// The exports of libhubcp.so, loaded once for the test program.
struct THubExports {
    int32_t (*Init)();
    int32_t (*Done)();
    int32_t (*AddRequest)(int32_t clientID, const char* request, int32_t flags);
    int32_t (*RegisterCallback)(int32_t id, THostCallbackProc proc);
    int32_t (*RegisterClient)(int32_t clientID, int32_t connected, const char* address);

    static const THubExports& Get();
};

// The controls of a test processor library (libtestcp.so, libothercp.so).
struct TTestProcessor {
    void (*Reset)();
    void (*SetInitResult)(int32_t result);
    int32_t (*Counter)(int32_t which);
    int32_t (*LastInitRaw)(char* buffer, int32_t size);

    std::string LastInit() const;
    int32_t References() const { return Counter(0); }
    int32_t InitCalls() const { return Counter(1); }
    int32_t DoneCalls() const { return Counter(2); }
    int32_t Terminates() const { return Counter(3); }
    int32_t Closes() const { return Counter(4); }
    int32_t InitCommands() const { return Counter(5); }
    int32_t Held() const { return Counter(6); }
    int32_t Echoes() const { return Counter(7); }
    int32_t HeldAtTerminate() const { return Counter(8); }
    void (*Release)();

    static const TTestProcessor& Get(const std::string& name);
};

// What the hub handed to the host, in order.
class TRecordingHost {
public:
    static constexpr std::chrono::seconds kTimeout{20};

    TRecordingHost();
    ~TRecordingHost();

    // Registers callbacks 1, 3, 4, 5 and 6 with the hub.
    void RegisterCallbacks() const;

    std::vector<std::string> Texts(TClientID clientID) const;
    // The clients sent texts, one entry per text, in the order sent.
    std::vector<TClientID> Recipients() const;
    // Waits until the client has received `count` texts; all of them, or what there is at the timeout.
    std::vector<std::string> WaitTexts(TClientID clientID, size_t count) const;
    std::vector<TClientID> Closed() const;
    int32_t Terminated() const;
    std::vector<std::pair<std::string, int32_t>> Logs() const;
    std::vector<int32_t> Listens() const;
    // Waits for a condition over the records (evaluated under the record lock); false at the timeout.
    bool WaitUntil(const std::function<bool()>& condition) const;

    // Texts to this client wait inside callback 1 until Release: the worker sending them stays busy.
    void HoldTextsTo(TClientID clientID);
    void Release();

    // The callbacks, as the hub calls them.
    static int32_t OnSend(int32_t argCount, const intptr_t* args);
    static int32_t OnClose(int32_t argCount, const intptr_t* args);
    static int32_t OnTerminated(int32_t argCount, const intptr_t* args);
    static int32_t OnLog(int32_t argCount, const intptr_t* args);
    static int32_t OnListen(int32_t argCount, const intptr_t* args);

private:
    // Re-entrant, so that a condition given to WaitUntil may use the accessors.
    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::vector<std::pair<TClientID, std::string>> texts_;
    std::vector<TClientID> closed_;
    int32_t terminated_ = 0;
    std::vector<std::pair<std::string, int32_t>> logs_;
    std::vector<int32_t> listens_;
    TClientID heldClient_ = 0;
    bool holding_ = false;
};

// A hub initialised for one test, with a recording host, a fresh data folder and reset test processors.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const THubExports& Hub() const { return THubExports::Get(); }
    void Send(TClientID clientID, const std::string& line, int32_t flags = 0) const;
    void Connect(TClientID clientID) const;
    void Disconnect(TClientID clientID) const;
    // The command server's start line; waits for its answer.
    void StartServer(int threads, bool requireAuth) const;
    // Sends a line and waits for the client's next `count` texts.
    std::vector<std::string> Ask(TClientID clientID, const std::string& line, size_t count = 1) const;
    // The client starts using a processor; waits for OK and the processor's answer to its start line.
    void Use(TClientID clientID, const std::string& processor) const;
    void Shutdown();

    TRecordingHost host_;
    std::string dataHome_;
    bool initialised_ = false;
};

} // namespace tolvane::testing
