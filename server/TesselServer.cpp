#include "server/TesselServer.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "protocol/ProcessorInterface.h"
#include "settings/SettingsStore.h"
#include "settings/VersionInfo.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates the folder and its missing parents, private to the user: the hub keeps its key and users there.
bool MakeFolders(const std::string& folder) {
    if (IsFolder(folder)) return true;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && IsFolder(folder));
}

std::string AbsoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The file name without folder and without its last extension: "libhubcp" of "lib/libhubcp.dll".
std::string BaseName(const std::string& name) {
    const size_t slash = name.rfind('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.erase(dot);
    return file;
}

// The codes with which the connections close a client on the server's own decision: a line too long
// (EMSGSIZE), an unfinished line or the lines queued for the client held too long (ETIMEDOUT, which a
// connection that the network lost also reports), output the client does not take or its share of what
// all clients hold (ENOBUFS). The other codes are the client's or its network's doing (a reset, a broken
// pipe).
bool ClosedByTheServer(int32_t code) {
    return code == EMSGSIZE || code == ETIMEDOUT || code == ENOBUFS;
}

// The server whose hub tells it that a client's share has room: the hub's callbacks carry no server, and
// the hub is one for the whole process. Set while that server's hub is loaded.
std::mutex gShareDrainedLock;
TTesselServer* gShareDrainedServer = nullptr; // under gShareDrainedLock

int32_t ShareDrainedCallback(int32_t argCount, const intptr_t* args) {
    if (argCount < 1) return 0;
    std::lock_guard lock(gShareDrainedLock);
    if (gShareDrainedServer) gShareDrainedServer->TCPServer().ResumeReading(static_cast<int32_t>(args[0]));
    return 0;
}

std::string ProgramFileName() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    const std::string path(buffer, static_cast<size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

} // namespace

TTesselServer::TTesselServer(TEventQueue& queue) : TTesselSrvDaemon(queue) {
    // The listener's refusals and the connections' lines go to one log: one budget of client lines.
    server_->RefusalLog().ShareBudget(connectionLog_.Budget());
    connectionLog_.Budget()->SetLateWriter([this](const std::string& line) { Log(line, 1); });
    closedClientLog_.Budget()->SetLateWriter([this](const std::string& line) { Log(line, 1); });
    server_->HoldReading = [this](int32_t clientID) { return ShareWaiting(clientID); };
    server_->OnMessage = [this](TTCPBaseThread& sender, const std::string& text,
                                const TTCPConnection& connection) {
        MessageReceived(sender, text, connection);
    };
    std::string dir;
    GetDefaultBaseDirectory(dir);
    baseDirectory_ = dir;
}

TTesselServer::~TTesselServer() {
    connectionLog_.Budget()->SetLateWriter({});
    closedClientLog_.Budget()->SetLateWriter({});
    try {
        SetActive(false);
        UnloadHubCP();
    } catch (...) {
        // Nothing sensible is left to do with a failure while going away.
    }
}

void TTesselServer::SetActive(bool value) {
    if (value == GetActive()) return;
    if (value && GetHubCPLibrary().empty()) return;
    Log(Format("Host: %0:s", {GetAddress()}), 3);
    Log(Format("IP: %0:s", {GetIP()}), 3);
    Log(Format("Port: %0:d", {GetPort()}), 3);
    TTesselSrvDaemon::SetActive(value);
}

void TTesselServer::Start() {
    LoadHubCP();
    if (HubInitFailed()) {
        if (OnStopped) OnStopped(*this);
        return;
    }
    TTesselSrvDaemon::Start();
    if (!GetActive()) {
        UnloadHubCP();
        if (OnStopped) OnStopped(*this);
    }
}

void TTesselServer::Stop() {
    // Every connection is closed and its disconnect reported to the hub before the hub goes.
    TTesselSrvDaemon::Stop();
    UnloadHubCP();
}

void TTesselServer::SendMessage(int32_t clientID, const std::string& text) {
    if (clientID == 0) {
        SendRequest(0, text);
        return;
    }
    if (OnMessageSent) {
        TServerEvent event;
        event.Handler = OnMessageSent;
        event.ClientID = clientID;
        event.Text = text;
        QueueEvent(std::move(event));
    }
    server_->Send(text, clientID);
}

void TTesselServer::Log(const std::string& text, int32_t level) {
    TServerEvent event;
    event.Handler = [this](TServerEvent& e) { DoLog(e); };
    event.Text = text;
    event.Level = level;
    QueueEvent(std::move(event));
}

std::string TTesselServer::GetBaseDirectory() const {
    std::lock_guard lock(lock_);
    return baseDirectory_;
}

void TTesselServer::SetBaseDirectory(const std::string& dir) {
    std::lock_guard lock(lock_);
    if (IsFolder(dir) && !HasControlCharacter(dir)) baseDirectory_ = dir;
}

void TTesselServer::GetDefaultBaseDirectory(std::string& dir) {
    std::lock_guard lock(lock_);
    std::vector<std::string> strings;
    std::string name;
    if (GetVersionStrings(strings)) name = VersionStringValue(strings, "InternalName");
    if (name.empty()) name = ProgramFileName();
    std::string dataHome = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (dataHome.empty()) {
        const std::string home = UserHomeFolder();
        if (!home.empty()) dataHome = home + "/.local/share";
    }
    while (dataHome.size() > 1 && dataHome.back() == '/')
        dataHome.pop_back();
    dir = dataHome.empty() || name.empty() ? std::string() : dataHome + "/" + name;
    if (dir.empty() || !MakeFolders(dir)) {
        std::string temporary = AbsoluteFromEnvironment("TMPDIR");
        if (temporary.empty()) temporary = "/tmp";
        if (temporary.back() != '/') temporary += '/';
        dir = temporary;
    }
}

bool TTesselServer::IsClientConnected(int32_t clientID) const {
    return server_->IsConnected(clientID);
}

int32_t TTesselServer::CloseClient(int32_t clientID, bool skip) {
    if (skip) return 0;
    TServerEvent event;
    event.Handler = [this](TServerEvent& e) { DoCloseClient(e); };
    event.ClientID = clientID;
    QueueEvent(std::move(event));
    return 0;
}

bool TTesselServer::IsHubLoaded() const {
    std::lock_guard lock(lock_);
    return library_ != nullptr;
}

bool TTesselServer::HubInitFailed() const {
    std::lock_guard lock(lock_);
    return hubInitFailed_;
}

std::string TTesselServer::GetHubCPLibrary() const {
    std::lock_guard lock(lock_);
    return libraryPath_;
}

void TTesselServer::SetHubCPLibrary(const std::string& name) {
    if (GetActive()) throw Error("HubCP cannot be changed while server is running.");
    std::string missing;
    {
        std::lock_guard lock(lock_);
        libraryPath_.clear();
        registerClient_ = nullptr;
        init_ = nullptr;
        done_ = nullptr;
        addRequest_ = nullptr;
        // Only the base name counts: the library is always the one beside the program.
        const std::string candidate = ProgramFolder() + "/" + BaseName(name) + ".so";
        if (IsFile(candidate))
            libraryPath_ = candidate;
        else
            missing = candidate;
    }
    if (!missing.empty()) Log(Format("HubCP not found: %0:s", {missing}), 0);
}

std::string TTesselServer::GetInitCommand() const {
    std::lock_guard lock(lock_);
    return initCommand_;
}

void TTesselServer::SetInitCommand(const std::string& text) {
    std::lock_guard lock(lock_);
    initCommand_ = text;
}

// Under the lock, so that the hub is not unloaded during the call.
void TTesselServer::TellHubStopping() {
    std::lock_guard lock(lock_);
    if (!library_) return;
    if (const auto stopping = reinterpret_cast<THubStoppingProc>(library_->FindSymbol("TESSELCP_STOPPING")))
        stopping();
}

void TTesselServer::RegisterCallback(int32_t id, THostCallback func) {
    std::lock_guard lock(lock_);
    callbacks_[id] = func;
}

void TTesselServer::RegisterCallbacks() {
    std::lock_guard lock(lock_);
    if (!library_) return;
    const auto registerCallback =
        reinterpret_cast<THubRegisterCallbackProc>(library_->FindSymbol("TESSELCP_REGISTERCALLBACK"));
    if (!registerCallback) return;
    for (const auto& [id, func] : callbacks_)
        registerCallback(id, func);
}

// The lock is held across the hub's start and its start-up command, so nothing else reaches a half-started
// hub; the hub's callbacks only queue work, so they never wait for it.
void TTesselServer::LoadHubCP() {
    std::lock_guard lock(lock_);
    if (library_ || !IsFile(libraryPath_)) return;
    hubInitFailed_ = false;
    try {
        library_ = std::make_unique<TPlugin>(libraryPath_);
    } catch (const Error& e) {
        Log(e.what(), 1);
        return;
    }
    init_ = reinterpret_cast<THubInitProc>(library_->FindSymbol("TESSELCP_INIT"));
    done_ = reinterpret_cast<THubDoneProc>(library_->FindSymbol("TESSELCP_DONE"));
    registerClient_ =
        reinterpret_cast<THubRegisterClientProc>(library_->FindSymbol("TESSELCP_REGISTERCLIENT"));
    addRequest_ = reinterpret_cast<THubAddRequestProc>(library_->FindSymbol("TESSELCP_ADDREQUEST"));
    if (const int32_t result = init_ ? init_() : 0; result != 0) {
        // A hub that did not start answers nobody: the server must not listen for clients it cannot serve.
        std::string line =
            Format("HubCP could not be initialised: %0:s returned %1:d", {libraryPath_, result});
        // An older hub has no such export: its code alone is all there is to say.
        if (const auto initError =
                reinterpret_cast<THubInitErrorProc>(library_->FindSymbol("TESSELCP_INITERROR")))
            if (const char* cause = initError(); cause && *cause) line += std::string(": ") + cause;
        registerClient_ = nullptr;
        init_ = nullptr;
        done_ = nullptr;
        addRequest_ = nullptr;
        library_.reset();
        hubInitFailed_ = true;
        Log(line, 0);
        return;
    }
    RegisterCallbacks();
    if (const auto shareWaiting =
            reinterpret_cast<THubShareWaitingProc>(library_->FindSymbol("TESSELCP_SHAREWAITING"))) {
        const auto registerCallback =
            reinterpret_cast<THubRegisterCallbackProc>(library_->FindSymbol("TESSELCP_REGISTERCALLBACK"));
        // Without the news that the share has room, a held connection would only look again now and then.
        if (registerCallback && registerCallback(hcShareDrained, ShareDrainedCallback) == 0) {
            {
                std::lock_guard drained(gShareDrainedLock);
                gShareDrainedServer = this;
            }
            std::unique_lock share(shareLock_);
            shareWaiting_ = shareWaiting;
        }
    }
    if (!initCommand_.empty()) SendMessage(0, initCommand_);
}

bool TTesselServer::ShareWaiting(int32_t clientID) {
    std::shared_lock lock(shareLock_);
    return shareWaiting_ && shareWaiting_(clientID) == 1;
}

void TTesselServer::UnloadHubCP() {
    std::lock_guard lock(lock_);
    if (!library_) return;
    {
        // Readers whose threads are still ending may ask until here, and no longer.
        std::unique_lock share(shareLock_);
        shareWaiting_ = nullptr;
    }
    {
        // The hub's workers may tell it until they are joined, and find no server from here on.
        std::lock_guard drained(gShareDrainedLock);
        if (gShareDrainedServer == this) gShareDrainedServer = nullptr;
    }
    if (done_) done_();
    registerClient_ = nullptr;
    init_ = nullptr;
    done_ = nullptr;
    addRequest_ = nullptr;
    library_.reset();
}

void TTesselServer::SendRequest(int32_t clientID, const std::string& text) {
    THubAddRequestProc addRequest;
    {
        std::lock_guard lock(lock_);
        addRequest = addRequest_;
    }
    if (!addRequest) return;
    addRequest(clientID, text.c_str(), 0);
}

void TTesselServer::MessageReceived(TTCPBaseThread&, const std::string& text,
                                    const TTCPConnection& connection) {
    if (OnMessageReceived) {
        TServerEvent event;
        event.Handler = OnMessageReceived;
        event.ClientID = connection.ClientID;
        event.Text = text;
        QueueEvent(std::move(event));
    }
    SendRequest(connection.ClientID, text);
}

void TTesselServer::ClientConnected(TTCPBaseThread& sender, const TTCPConnection& connection) {
    TTesselSrvDaemon::ClientConnected(sender, connection);
    THubRegisterClientProc registerClient;
    {
        std::lock_guard lock(lock_);
        registerClient = registerClient_;
    }
    if (registerClient) {
        const std::string address = connection.RemoteIP;
        registerClient(connection.ClientID, -1, address.c_str());
    }
    LogFromClient(connectionLog_, "connected", connection.RemoteIP,
                  Format("Client connected: %0:s as ID %1:d", {connection.RemoteIP, connection.ClientID}), 3);
}

void TTesselServer::ClientDisconnected(TTCPBase& sender, const TTCPConnection& connection, bool flag) {
    TTesselSrvDaemon::ClientDisconnected(sender, connection, flag);
    THubRegisterClientProc registerClient;
    {
        std::lock_guard lock(lock_);
        registerClient = registerClient_;
    }
    if (registerClient) registerClient(connection.ClientID, 0, nullptr);
    LogFromClient(connectionLog_, "disconnected", connection.RemoteIP,
                  Format("Client disconnected: %0:s as ID %1:d", {connection.RemoteIP, connection.ClientID}),
                  3);
}

void TTesselServer::LogFromClient(TLogThrottle& log, std::string_view kind, const std::string& address,
                                  std::string text, int32_t level) {
    for (std::string& line : log.Note(kind, address, std::move(text)))
        Log(line, level);
}

void TTesselServer::ServerError(TTCPBaseThread&, const std::string& text, const TTCPConnection& connection,
                                int32_t code) {
    // The listener's lines (refused connections, which it throttles itself) are written as they come. Why
    // a client's connection closed is counted by kind and address, as a client can close connections in a
    // loop; when the server closed it, the line spends a budget that only such lines share.
    if (connection.ClientID == 0)
        Log(text, 1);
    else
        LogFromClient(ClosedByTheServer(code) ? closedClientLog_ : connectionLog_,
                      Format("error %0:d", {code}), connection.RemoteIP, text, 1);
}

void TTesselServer::ServerStarted(TTCPServer& sender) {
    TTesselSrvDaemon::ServerStarted(sender);
    Log("Server started.", 3);
}

void TTesselServer::ServerStopped(TTCPServer& sender) {
    TTesselSrvDaemon::ServerStopped(sender);
    Log("Server stopped.", 3);
}

void TTesselServer::DoCloseClient(TServerEvent& event) {
    // The hub's last answer to the client (a refused login, say) is queued before its close request.
    server_->CloseAfterSending(event.ClientID);
}

void TTesselServer::DoLog(TServerEvent& event) {
    if (event.Level == 0) SetActive(false);
    if (OnLog) OnLog(*this, event.Text, event.Level);
}

} // namespace tolvane
