#pragma once
// The command server proper: loads the hub library, relays between the TCP connections and the hub, and
// queues its log lines for the program.

#include "base/LogThrottle.h"
#include "base/Plugin.h"
#include "server/TesselSrvDaemon.h"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace tolvane {

// A function the hub calls back with pointer-sized argument cells (texts travel as addresses).
using THostCallback = int32_t (*)(int32_t argCount, const intptr_t* args);

// The hub library's exports.
using THubInitProc = int32_t (*)();
using THubDoneProc = int32_t (*)();
using THubRegisterCallbackProc = int32_t (*)(int32_t id, THostCallback func);
using THubRegisterClientProc = int32_t (*)(int32_t clientID, int32_t connected, const char* address);
using THubAddRequestProc = int32_t (*)(int32_t clientID, const char* text, int32_t flags);
using THubStoppingProc = int32_t (*)();
// Why the last TESSELCP_INIT failed (empty when none); valid until the next TESSELCP_INIT.
using THubInitErrorProc = const char* (*)();
// 1 when the hub would have the client's connection read no further for now (its client has its share of
// the workers waiting, the connection requests of its own under way; the hub then calls back hcShareDrained
// with the client id once that has changed), 0 when not; any thread.
using THubShareWaitingProc = int32_t (*)(int32_t clientID);

class TTesselServer : public TTesselSrvDaemon {
public:
    explicit TTesselServer(TEventQueue& queue);
    // Switches the server off (every client's disconnect reaches the hub) and unloads the hub.
    ~TTesselServer() override;

    // Main thread: load the hub, then listen (not when the hub's initialisation failed); stop listening,
    // then unload the hub.
    void Start() override;
    void Stop() override;
    // Logs the listen settings and switches; switching on without a hub library does nothing.
    void SetActive(bool value) override;

    // Client 0 is the host itself: its text becomes a request to the hub. Other texts go to the client; any
    // thread.
    virtual void SendMessage(int32_t clientID, const std::string& text);
    // Queued; a level-0 line also switches the server off.
    virtual void Log(const std::string& text, int32_t level);
    // The lines each connection leaves (its arrival, why it closed, its departure) go through it, so that a
    // client that connects and closes in a loop fills no log.
    TLogThrottle& ConnectionLog() { return connectionLog_; }
    // Why the server itself closed a client's connection goes through it: a budget apart from the lines that
    // clients cause, so that other clients cannot keep the server's decisions out of the log.
    TLogThrottle& ClosedClientLog() { return closedClientLog_; }
    virtual std::string GetBaseDirectory() const;
    // Taken only when it names an existing folder and holds no control character.
    virtual void SetBaseDirectory(const std::string& dir);
    // ${XDG_DATA_HOME:-~/.local/share}/<the program's internal name>, created when missing (mode 0700),
    // else the temporary folder.
    virtual void GetDefaultBaseDirectory(std::string& dir);
    virtual bool IsClientConnected(int32_t clientID) const;
    // Closes the client on the main thread, later, once what is queued for it has been sent; Skip does
    // nothing.
    virtual int32_t CloseClient(int32_t clientID, bool skip);
    // The library's file: "<base name of Name>.so" in the program's folder; "" when it does not exist.
    virtual std::string GetHubCPLibrary() const;
    bool IsHubLoaded() const;
    // Whether the last load of the hub ended with a failed TESSELCP_INIT (the hub is then unloaded).
    bool HubInitFailed() const;
    // Raises tolvane::Error while the server is active.
    virtual void SetHubCPLibrary(const std::string& name);
    virtual std::string GetInitCommand() const;
    virtual void SetInitCommand(const std::string& text);
    // Any thread: tells the hub at once that the server is stopping, so that no client's departure from
    // now on changes a game; nothing without a hub.
    void TellHubStopping();
    // Registered with the hub at every load; a later function for the same id replaces the earlier one.
    virtual void RegisterCallback(int32_t id, THostCallback func);

    TServerEventHandler OnMessageSent;
    TServerEventHandler OnMessageReceived;
    std::function<void(TTesselServer& sender, const std::string& text, int32_t level)> OnLog;

protected:
    void ServerStarted(TTCPServer& sender) override;
    void ServerStopped(TTCPServer& sender) override;
    void ServerError(TTCPBaseThread& sender, const std::string& text, const TTCPConnection& connection,
                     int32_t code) override;
    void ClientConnected(TTCPBaseThread& sender, const TTCPConnection& connection) override;
    void ClientDisconnected(TTCPBase& sender, const TTCPConnection& connection, bool flag) override;

    virtual void MessageReceived(TTCPBaseThread& sender, const std::string& text,
                                 const TTCPConnection& connection);
    virtual void SendRequest(int32_t clientID, const std::string& text);
    virtual void LoadHubCP();
    virtual void UnloadHubCP();
    virtual void RegisterCallbacks();
    virtual void DoCloseClient(TServerEvent& event);
    virtual void DoLog(TServerEvent& event);

private:
    // A reader's, before each receive: whether the hub has the client's share of its workers waiting, so
    // that the connection is read no further until the hub tells otherwise. A hub without the export (an
    // older one) holds no connection.
    bool ShareWaiting(int32_t clientID);
    // Log of a line of `kind` that the client at `address` caused, through the connection log's throttle.
    void LogFromClient(TLogThrottle& log, std::string_view kind, const std::string& address, std::string text,
                       int32_t level);

    std::string baseDirectory_;
    std::string libraryPath_;
    std::unique_ptr<TPlugin> library_;
    bool hubInitFailed_ = false;
    std::map<int32_t, THostCallback> callbacks_;
    std::string initCommand_;
    THubRegisterClientProc registerClient_ = nullptr;
    THubInitProc init_ = nullptr;
    THubDoneProc done_ = nullptr;
    THubAddRequestProc addRequest_ = nullptr;
    // The readers call it on their own threads: the hub is unloaded only once none is inside it.
    std::shared_mutex shareLock_;
    THubShareWaitingProc shareWaiting_ = nullptr; // under shareLock_
    TLogThrottle connectionLog_;
    TLogThrottle closedClientLog_{TLogBudget::ForClosedClients()};
};

} // namespace tolvane
