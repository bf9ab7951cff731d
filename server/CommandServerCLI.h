#pragma once
// The command server program: command line, settings, start and stop of the server, the hub's host
// callbacks, and the interrupt signals.

#include "base/EventQueue.h"
#include "server/TesselServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

class TCommandServerCLI {
public:
    using TServerEvent = TTesselSrvDaemon::TServerEvent;

    // Reads the settings and prepares the server. `arguments` is the command line with the program first;
    // `output` is standard output. One application at a time receives the hub's callbacks.
    TCommandServerCLI(TEventQueue& queue, std::vector<std::string> arguments, std::ostream& output);
    virtual ~TCommandServerCLI();
    TCommandServerCLI(const TCommandServerCLI&) = delete;
    TCommandServerCLI& operator=(const TCommandServerCLI&) = delete;

    // Calls DoRun until the application is terminated; an exception ends it with its message. Returns the
    // exit code: 0 after help or a normal stop, 1 after option errors or a server that did not start.
    int Run();
    // Options, signals, start-up command, server on, then serving until the server is off.
    virtual void DoRun();
    // False, with the application terminated, after help or option errors.
    virtual bool ParseOptions();
    virtual void WriteHelp();

    // The start-up command for the hub; raises tolvane::Error for a base directory with a control
    // character.
    std::string MakeInitCommand() const;

    void InstallSignalHandler();
    void SignalHandler(int signal);
    // Main thread, after a signal: asks the hub to end, or stops the server at once when there is no hub.
    void StopOnSignal();
    // Main loop: stops the server when the hub has not ended within the grace time after a signal.
    void EnforceStopDeadline();
    // Main loop: runs the events that come within a short time, without sleeping meanwhile; false when
    // none came.
    bool ProcessFollowingEvents();
    // Main thread: whether the data folder's name still leads to the folder this server holds. Where the
    // folder was removed or another put in its place, the server stops as on a signal, with a line, and the
    // program exits with 1. The main loop calls it about once a minute, also when no events come.
    void CheckDataFolder();
    void SendTerminate();
    void DoTerminated(TServerEvent& event);
    void Restart();
    // Any thread: the text to its client's writer.
    void DoSendToClient(TServerEvent& event);
    void DoListen(TServerEvent& event);
    void DoCloseClient(TServerEvent& event);
    void HubLog(TServerEvent& event);
    void WriteLog(TTesselServer& sender, const std::string& text, int32_t level);

    TTesselServer& Server() { return *server_; }
    uint8_t Threads() const { return threads_; }
    bool RequireAuthentication() const { return requireAuthentication_; }
    bool Terminated() const { return terminated_; }
    void Terminate() { terminated_ = true; }

    // The main loop's time for when the data folder is looked at next; a test moves it.
    void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) { clock_ = std::move(clock); }

    std::string Title;

private:
    void WriteLine(const std::string& text);
    void StopSignalThread();
    // Holds the data folder for the life of the program, by a lock on the folder's own descriptor, and then
    // names this process in the folder's lock file (kDataFolderLockName), which the operator reads: false,
    // with a line that names the folder and the process that holds it, when another server holds it, or
    // with a line that says why when it cannot be held at all.
    bool HoldDataFolder();
    void CheckDataFolderOnTime();

    TEventQueue& queue_;
    const std::vector<std::string> arguments_;
    std::ostream& output_;
    std::mutex outputLock_;
    std::unique_ptr<TTesselServer> server_;
    uint8_t threads_ = 1;
    bool requireAuthentication_ = true;
    bool restartPending_ = false;
    std::optional<std::chrono::steady_clock::time_point> stopDeadline_; // main thread
    bool terminated_ = false;
    int exitCode_ = 0;
    int dataFolder_ = -1; // the held folder's descriptor, locked
    std::string dataFolderPath_;
    bool dataFolderLost_ = false;
    std::chrono::steady_clock::time_point nextDataFolderCheck_{};
    std::function<std::chrono::steady_clock::time_point()> clock_ = [] {
        return std::chrono::steady_clock::now();
    };
    std::thread signalThread_;
    std::atomic<bool> stopSignals_{false};
    sigset_t savedSignalMask_{};
};

// The host callbacks that the program registers with the hub; each queues its work to the main thread, but
// the texts for clients, which go to the clients' writers at once.
int32_t HostSendCallback(int32_t argCount, const intptr_t* args);        // 1: client id, text, length
int32_t HostCloseClientCallback(int32_t argCount, const intptr_t* args); // 3: client id
int32_t HostTerminatedCallback(int32_t argCount, const intptr_t* args);  // 4
int32_t HostLogCallback(int32_t argCount, const intptr_t* args);         // 5: text, length, level
int32_t HostListenCallback(int32_t argCount, const intptr_t* args);      // 6: port

} // namespace tolvane
