#include "server/CommandServerCLI.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "settings/AppSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The game processor calls it when its stop could not save the games: the program exits with an error.
extern "C" __attribute__((visibility("default"))) void TESSELSRV_STOPNOTSAVED();

namespace tolvane {

namespace {

// Set by TESSELSRV_STOPNOTSAVED, from the hub's thread that runs the stop.
std::atomic<bool> gStopNotSaved{false};

// The file in the data folder that names the process holding the folder, for the operator and for the line
// of a server refused; the hold itself is the lock on the folder.
constexpr const char* kDataFolderLockName = "tesselsrv.lock";

using namespace std::chrono_literals;

// How often the running server looks whether its data folder is still the folder it holds.
constexpr auto kDataFolderCheckInterval = 60s;

// Never through a symbolic link, which may lead out of the folder; never waiting on a pipe.
constexpr int kLockFileFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The process the lock file names; "" when it names none (gone, not a plain file, no number in it).
std::string ReadHolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | kLockFileFlags);
    if (fd < 0) return {};
    std::string text(32, '\0');
    struct stat info {};
    const ssize_t got =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, text.data(), text.size(), 0) : -1;
    close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    text = std::string(Trim(text));
    const bool number =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? text : std::string();
}

// Writes this process into the lock file; false where that cannot be done (a folder, a link or a pipe in its
// place, a file or folder made read-only).
bool WriteHolder(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | kLockFileFlags, 0644);
    if (fd < 0) return false;
    // Emptied first: a shorter number over a longer one that an earlier server left would keep its tail.
    const std::string pid = std::to_string(getpid()) + "\n";
    struct stat info {};
    const bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd, 0) == 0 &&
                         pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    close(fd);
    return written;
}

// The application that receives the hub's callbacks.
std::atomic<TCommandServerCLI*> gApplication{nullptr};

// Rounds of queued work run after the server has stopped; each round's work may queue a little more.
constexpr int kFinalRounds = 16;

// How long the main loop waits for work before it looks at the stop deadline.
constexpr auto kPollInterval = 1000ms;
// After events, the main thread looks this long for the next ones before it sleeps: a client's line that
// comes soon after (the next line of a busy client, another client's) is served without waking it.
constexpr auto kFollowingEventsWait = 50us;
// How long the clients' requests may keep the hub from ending after an interrupt: past it the connections
// close and the hub is unloaded, so that a signal always stops the server. The hub's save is not cut short:
// unloading the hub ends its workers only after their work, a save under way included.
constexpr auto kSignalStopGrace = 3000ms;

// Wakes the signal thread when the application ends; never acted on otherwise.
constexpr int kWakeSignal = SIGUSR2;

struct TOptionDef {
    char Short; // 0 when there is no short form
    const char* Long;
    bool HasValue;
};

constexpr TOptionDef kOptions[] = {
    {'h', "help", false},   {'t', "threads", true}, {'p', "port", true},   {'a', "addr", true},
    {'d', "datadir", true}, {0, "auth", false},     {0, "no-auth", false},
};

const TOptionDef* FindShort(char c) {
    for (const TOptionDef& option : kOptions)
        if (option.Short == c && c != 0) return &option;
    return nullptr;
}

const TOptionDef* FindLong(const std::string& name) {
    for (const TOptionDef& option : kOptions)
        if (name == option.Long) return &option;
    return nullptr;
}

struct TOption {
    const TOptionDef* Def;
    std::string Value;
};

// Settings that bound what one client may cost the server; 0 or less keeps the built-in limit.
size_t LimitSetting(TAppSettings& settings, const char* name, size_t defaultValue) {
    const int32_t value = settings.ReadIntegerDefault(name, static_cast<int32_t>(defaultValue));
    return value > 0 ? static_cast<size_t>(value) : defaultValue;
}

template <class Handler>
int32_t QueueFromHub(Handler&& fill) noexcept {
    try {
        TCommandServerCLI* application = gApplication.load();
        if (!application) return 0;
        TTesselSrvDaemon::TServerEvent event;
        if (!fill(*application, event)) return 0;
        application->Server().QueueEvent(std::move(event));
    } catch (...) {
        // Nothing may cross back into the hub.
    }
    return 0;
}

} // namespace

TCommandServerCLI::TCommandServerCLI(TEventQueue& queue, std::vector<std::string> arguments,
                                     std::ostream& output)
    : queue_(queue), arguments_(std::move(arguments)), output_(output) {
    TAppSettings settings;
    server_ = std::make_unique<TTesselServer>(queue);
    server_->OnLog = [this](TTesselServer& sender, const std::string& text, int32_t level) {
        WriteLog(sender, text, level);
    };
    server_->SetAddress(settings.ReadStringDefault("ServerAddress", "localhost"));
    server_->SetPort(static_cast<uint16_t>(settings.ReadIntegerDefault("ServerPort", 7777) & 0xFFFF));
    server_->SetHubCPLibrary(settings.ReadStringDefault("HubCPLibrary", "libhubcp.so"));
    server_->SetBaseDirectory(settings.ReadStringDefault("BaseDirectory", server_->GetBaseDirectory()));
    server_->TCPServer().SetMaxLineLength(
        LimitSetting(settings, "MaxLineLength", TTCPBase::kDefaultMaxLineLength));
    server_->TCPServer().SetMaxQueuedBytes(
        LimitSetting(settings, "MaxSendQueueSize", TTCPBase::kDefaultMaxQueuedBytes));
    server_->TCPServer().SetMaxTotalQueuedBytes(
        LimitSetting(settings, "MaxTotalSendQueueSize", TTCPBase::kDefaultMaxTotalQueuedBytes));
    server_->TCPServer().SetMaxTotalReceivedBytes(
        LimitSetting(settings, "MaxTotalUnfinishedLineSize", TTCPBase::kDefaultMaxTotalReceivedBytes));
    server_->TCPServer().SetLingerTime(std::chrono::milliseconds(
        LimitSetting(settings, "LingerTime", static_cast<size_t>(TTCPBase::kDefaultLingerTime.count()))));
    server_->TCPServer().SetMaxConnections(
        LimitSetting(settings, "MaxConnections", TTCPBase::kDefaultMaxConnections));
    server_->TCPServer().SetMaxConnectionsPerAddress(
        LimitSetting(settings, "MaxConnectionsPerAddress", TTCPBase::kDefaultMaxConnectionsPerAddress));
    server_->TCPServer().SetLineTimeout(std::chrono::milliseconds(
        LimitSetting(settings, "LineTimeout", static_cast<size_t>(TTCPBase::kDefaultLineTimeout.count()))));
    server_->RegisterCallback(4, HostTerminatedCallback);
    server_->RegisterCallback(5, HostLogCallback);
    server_->RegisterCallback(3, HostCloseClientCallback);
    server_->RegisterCallback(1, HostSendCallback);
    server_->RegisterCallback(6, HostListenCallback);
    gApplication = this;
}

bool TCommandServerCLI::HoldDataFolder() {
    if (dataFolder_ >= 0) return true;
    const std::string folder = server_->GetBaseDirectory();
    const std::string lockFile = folder + "/" + kDataFolderLockName;
    // The lock is on the folder itself: every path to it (a link, a relative path, a bind mount) meets it,
    // and nothing done to a file in it lets a second server in. A killed server's lock goes with its process.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 ? errno : flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    if (error != 0) {
        if (fd >= 0) close(fd);
        if (error == EWOULDBLOCK) {
            const std::string holder = ReadHolder(lockFile);
            WriteLine(Format("The data folder %0:s is in use by another server (process %1:s): this one does "
                             "not start",
                             {folder, holder.empty() ? std::string("unknown") : holder}));
        } else {
            WriteLine(Format("The data folder %0:s cannot be held (%1:s): this server does not start",
                             {folder, std::string(std::strerror(error))}));
        }
        return false;
    }
    dataFolder_ = fd;
    dataFolderPath_ = folder;
    // Named only once held: a server refused meanwhile reads the former holder's number, or none.
    if (!WriteHolder(lockFile))
        WriteLine(Format("The data folder's lock %0:s does not name this server's process", {lockFile}));
    nextDataFolderCheck_ = clock_() + kDataFolderCheckInterval;
    return true;
}

void TCommandServerCLI::CheckDataFolder() {
    if (dataFolder_ < 0 || dataFolderLost_) return;
    struct stat held {};
    struct stat named {};
    if (fstat(dataFolder_, &held) != 0) return;
    if (stat(dataFolderPath_.c_str(), &named) == 0) {
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return; // not looked at now is not gone
    }
    // The game files are opened by the folder's name: this server would write the games where it holds
    // nothing, and where a server started now would hold the folder and write too.
    WriteLine(Format("The data folder %0:s was removed or replaced while this server ran: this server stops",
                     {dataFolderPath_}));
    dataFolderLost_ = true;
    exitCode_ = 1;
    StopOnSignal();
}

void TCommandServerCLI::CheckDataFolderOnTime() {
    if (dataFolder_ < 0 || clock_() < nextDataFolderCheck_) return;
    nextDataFolderCheck_ = clock_() + kDataFolderCheckInterval;
    CheckDataFolder();
}

TCommandServerCLI::~TCommandServerCLI() {
    try {
        server_->SetActive(false);
    } catch (...) {
        // The server's own destructor tries once more.
    }
    server_.reset();
    TCommandServerCLI* self = this;
    gApplication.compare_exchange_strong(self, nullptr);
    StopSignalThread();
    if (dataFolder_ >= 0) close(dataFolder_);
}

int TCommandServerCLI::Run() {
    try {
        while (!terminated_)
            DoRun();
    } catch (const std::exception& e) {
        WriteLine(e.what());
        exitCode_ = 1;
        Terminate();
    }
    return exitCode_;
}

void TCommandServerCLI::DoRun() {
    if (!ParseOptions()) return;
    // Two servers on one folder would each write the games as they read them, over the other's.
    if (!HoldDataFolder()) {
        exitCode_ = 1;
        Terminate();
        return;
    }
    InstallSignalHandler();
    try {
        server_->SetInitCommand(MakeInitCommand());
        WriteLine(Format("Data folder: %0:s", {server_->GetBaseDirectory()}));
        server_->SetActive(true);
    } catch (const std::exception& e) {
        WriteLine(e.what());
        exitCode_ = 1;
        Terminate();
        return;
    }
    if (!server_->GetActive()) exitCode_ = 1;
    do {
        for (bool ran = queue_.ProcessEvents(kPollInterval) > 0; ran && server_->GetActive();
             ran = ProcessFollowingEvents()) {
            EnforceStopDeadline();
            CheckDataFolderOnTime();
        }
        EnforceStopDeadline();
        CheckDataFolderOnTime();
    } while (server_->GetActive());
    // What stopping the server queued (the clients' disconnects, "Server stopped.") is still told.
    for (int round = 0; round < kFinalRounds && queue_.ProcessEvents() > 0; ++round) {
    }
    if (gStopNotSaved.load()) {
        WriteLine("The stop could not save every game (the lines above say why): the server exits with an "
                  "error.");
        exitCode_ = 1;
    }
    Terminate();
}

bool TCommandServerCLI::ProcessFollowingEvents() {
    const auto until = std::chrono::steady_clock::now() + kFollowingEventsWait;
    for (;;) {
        if (queue_.ProcessEvents() > 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield(); // the threads that make the events may need the processor
    }
}

bool TCommandServerCLI::ParseOptions() {
    std::vector<TOption> options;
    std::vector<std::string> errors;
    auto valueAfter = [&](size_t& i) -> std::optional<std::string> {
        if (i + 1 < arguments_.size() && !arguments_[i + 1].empty() && arguments_[i + 1][0] != '-')
            return arguments_[++i];
        return std::nullopt;
    };
    for (size_t i = 1; i < arguments_.size(); ++i) {
        const std::string& argument = arguments_[i];
        const int position = static_cast<int>(i);
        if (argument.size() < 2 || argument[0] != '-') continue; // not an option
        if (argument[1] == '-') {
            std::string name = argument.substr(2);
            std::optional<std::string> value;
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.erase(equals);
            }
            const TOptionDef* def = FindLong(name);
            if (!def) {
                errors.push_back(Format("Invalid option at position %0:d: \"%1:s\"", {position, argument}));
            } else if (!def->HasValue && value) {
                errors.push_back(
                    Format("Option at position %0:d does not allow an argument: %1:s", {position, name}));
            } else if (def->HasValue && !value && !(value = valueAfter(i))) {
                errors.push_back(Format("Option at position %0:d needs an argument: %1:s", {position, name}));
            } else {
                options.push_back({def, value.value_or(std::string())});
            }
            continue;
        }
        for (size_t j = 1; j < argument.size(); ++j) {
            const TOptionDef* def = FindShort(argument[j]);
            if (!def) {
                errors.push_back(Format("Invalid option at position %0:d: \"%1:s\"",
                                        {position, std::string(1, argument[j])}));
                continue;
            }
            if (!def->HasValue) {
                options.push_back({def, std::string()});
                continue;
            }
            std::optional<std::string> value;
            if (j + 1 < argument.size())
                value = argument.substr(j + 1);
            else
                value = valueAfter(i);
            if (value)
                options.push_back({def, *value});
            else
                errors.push_back(Format("Option at position %0:d needs an argument: %1:s",
                                        {position, std::string(1, def->Short)}));
            break;
        }
    }
    if (!errors.empty()) {
        for (const std::string& error : errors)
            WriteLine(error);
        exitCode_ = 1;
        Terminate();
        return false;
    }

    bool help = false;
    std::optional<std::string> dataFolder;
    bool auth = false;
    bool noAuth = false;
    for (const TOption& option : options) {
        const std::string name = option.Def->Long;
        if (name == "help")
            help = true;
        else if (name == "threads")
            threads_ = static_cast<uint8_t>(StrToIntDef(option.Value, 1) & 0xFF);
        else if (name == "port")
            server_->SetPort(static_cast<uint16_t>(StrToIntDef(option.Value, 0) & 0xFFFF));
        else if (name == "addr")
            server_->SetAddress(option.Value);
        else if (name == "datadir")
            dataFolder = option.Value;
        else if (name == "auth")
            auth = true;
        else if (name == "no-auth")
            noAuth = true;
    }
    if (help) {
        WriteHelp();
        Terminate();
        return false;
    }
    // A folder that is not there (a typo, a file system that did not mount) is not stood in for by another:
    // its games would all be missing, and new ones made in the wrong file.
    if (dataFolder && !IsDirectory(*dataFolder)) {
        WriteLine(Format("The data folder %0:s does not exist or is not a folder: this server does not start",
                         {*dataFolder}));
        exitCode_ = 1;
        Terminate();
        return false;
    }
    if (dataFolder) server_->SetBaseDirectory(*dataFolder);
    requireAuthentication_ = auth || !noAuth;
    return true;
}

void TCommandServerCLI::WriteHelp() {
    std::string program = arguments_.empty() ? std::string() : arguments_[0];
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) program.erase(0, slash + 1);
    WriteLine(Format("Usage: %0:s [options]", {program}));
    WriteLine("");
    WriteLine("Options:");
    WriteLine("--threads=<n>, -t<n>   Number of worker threads for command processing. Default: 1");
    WriteLine("--addr=<ip>, -a<ip>    IP address to listen on. Use 0.0.0.0 to listen on all IPs. Default: "
              "127.0.0.1");
    WriteLine("--port=<n>, -p<n>      Port to listen on.");
    WriteLine("--datadir=<dir>, -d<dir> Location of data directory.");
    WriteLine("--[no-]auth            Enable or disable authentication requirement for clients. Default: on");
}

std::string TCommandServerCLI::MakeInitCommand() const {
    const std::string dir = server_->GetBaseDirectory();
    if (HasControlCharacter(dir)) throw Error("The base directory's name holds a control character.");
    // Inside quotes only a quote is special, and it stands doubled: no folder name can end the token.
    std::string quoted;
    for (char c : dir) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
    }
    return Format("INIT CP \"\" BASEDIR \"%0:s\" DATADIR \"%0:s\" REQUIREAUTH %1:d THREADS %2:d;",
                  {quoted, requireAuthentication_ ? 1 : 0, threads_});
}

void TCommandServerCLI::InstallSignalHandler() {
    if (signalThread_.joinable()) return;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, kWakeSignal);
    // Threads started from now on (the server's, the hub's) inherit the mask, so only this thread takes
    // the signals.
    pthread_sigmask(SIG_BLOCK, &signals, &savedSignalMask_);
    // A peer that goes away must not end the program: failed sends are reported where they happen.
    std::signal(SIGPIPE, SIG_IGN);
    signalThread_ = std::thread([this, signals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (signal == kWakeSignal) {
                if (stopSignals_) return;
                continue;
            }
            SignalHandler(signal);
        }
    });
}

void TCommandServerCLI::StopSignalThread() {
    if (!signalThread_.joinable()) return;
    stopSignals_ = true;
    pthread_kill(signalThread_.native_handle(), kWakeSignal);
    signalThread_.join();
    pthread_sigmask(SIG_SETMASK, &savedSignalMask_, nullptr);
}

void TCommandServerCLI::SignalHandler(int signal) {
    // At once: a client that goes while the stop waits in the main thread's queue must change no game.
    server_->TellHubStopping();
    WriteLine(Format("Received signal %0:d", {signal}));
    TServerEvent event;
    event.Handler = [this](TServerEvent&) { StopOnSignal(); };
    server_->QueueEvent(std::move(event));
}

void TCommandServerCLI::StopOnSignal() {
    restartPending_ = false;
    if (!stopDeadline_) stopDeadline_ = std::chrono::steady_clock::now() + kSignalStopGrace;
    // The hub stops the server by its termination callback; without a hub nobody would. The hub is told
    // again: it may have been loaded anew (a restart on another port) since the signal.
    if (server_->IsHubLoaded()) {
        server_->TellHubStopping();
        SendTerminate();
    } else {
        server_->SetActive(false);
    }
}

void TCommandServerCLI::EnforceStopDeadline() {
    if (!stopDeadline_ || std::chrono::steady_clock::now() < *stopDeadline_ || !server_->GetActive()) return;
    WriteLine("The hub did not end in time; the connections are closed, and a save under way ends before the "
              "server stops.");
    server_->SetActive(false);
}

void TCommandServerCLI::SendTerminate() {
    server_->SendMessage(0, Format("%0:s;", {"TERMINATE"}));
}

void TCommandServerCLI::DoTerminated(TServerEvent&) {
    server_->SetActive(false);
    if (restartPending_) Restart();
}

void TCommandServerCLI::Restart() {
    server_->SetActive(true);
    restartPending_ = false;
    if (!server_->GetActive()) exitCode_ = 1;
}

void TCommandServerCLI::DoSendToClient(TServerEvent& event) {
    // Any thread. Texts for client 0, the host itself, go nowhere.
    if (event.ClientID != 0) server_->SendMessage(event.ClientID, event.Text);
}

void TCommandServerCLI::DoListen(TServerEvent& event) {
    if (server_->GetActive()) {
        server_->Log("Stopping server...", 3);
        SendTerminate();
    }
    server_->SetPort(event.Port);
    restartPending_ = true;
}

void TCommandServerCLI::DoCloseClient(TServerEvent& event) {
    server_->CloseClient(event.ClientID, false);
}

void TCommandServerCLI::HubLog(TServerEvent& event) {
    WriteLine(event.Text);
}

void TCommandServerCLI::WriteLog(TTesselServer&, const std::string& text, int32_t) {
    WriteLine(text);
}

void TCommandServerCLI::WriteLine(const std::string& text) {
    std::lock_guard lock(outputLock_);
    // Log lines carry what clients sent (a processor name, a login).
    output_ << EscapeControlCharacters(text) << '\n';
    output_.flush();
}

// ---- host callbacks --------------------------------------------------------------------------------------

int32_t HostSendCallback(int32_t argCount, const intptr_t* args) {
    try {
        TCommandServerCLI* application = gApplication.load();
        if (!application || !args || argCount < 3 || !args[1] || args[2] < 0) return 0;
        TTesselSrvDaemon::TServerEvent event;
        event.ClientID = static_cast<int32_t>(args[0]);
        // The hub frees the text when the call returns.
        event.Text.assign(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
        // Not through the main thread: the text goes to the client's writer at once, which keeps the
        // order of the hub's texts for a client and never waits for the client to read.
        application->DoSendToClient(event);
    } catch (...) {
        // Nothing may cross back into the hub.
    }
    return 0;
}

int32_t HostCloseClientCallback(int32_t argCount, const intptr_t* args) {
    return QueueFromHub([&](TCommandServerCLI& application, TCommandServerCLI::TServerEvent& event) {
        if (!args || argCount < 1) return false;
        event.ClientID = static_cast<int32_t>(args[0]);
        // At once: what the client sends while the close is on its way must not reach the hub.
        application.Server().TCPServer().StopDelivery(event.ClientID);
        event.Handler = [&application](TCommandServerCLI::TServerEvent& e) { application.DoCloseClient(e); };
        return true;
    });
}

int32_t HostTerminatedCallback(int32_t, const intptr_t*) {
    return QueueFromHub([&](TCommandServerCLI& application, TCommandServerCLI::TServerEvent& event) {
        event.Handler = [&application](TCommandServerCLI::TServerEvent& e) { application.DoTerminated(e); };
        return true;
    });
}

// Errors and warnings of the hub reach the operator (why the hub refused to start, for one); its other
// lines are not shown.
int32_t HostLogCallback(int32_t argCount, const intptr_t* args) {
    return QueueFromHub([&](TCommandServerCLI& application, TCommandServerCLI::TServerEvent& event) {
        if (!args || argCount < 3 || !args[0] || args[1] < 0) return false;
        event.Level = static_cast<int32_t>(args[2]);
        if (event.Level != 0 && event.Level != 1) return false;
        event.Text.assign(reinterpret_cast<const char*>(args[0]), static_cast<size_t>(args[1]));
        event.Handler = [&application](TCommandServerCLI::TServerEvent& e) { application.HubLog(e); };
        return true;
    });
}

int32_t HostListenCallback(int32_t argCount, const intptr_t* args) {
    return QueueFromHub([&](TCommandServerCLI& application, TCommandServerCLI::TServerEvent& event) {
        if (!args || argCount < 1) return false;
        event.Port = static_cast<uint16_t>(args[0] & 0xFFFF);
        event.Handler = [&application](TCommandServerCLI::TServerEvent& e) { application.DoListen(e); };
        return true;
    });
}

} // namespace tolvane

extern "C" void TESSELSRV_STOPNOTSAVED() {
    tolvane::gStopNotSaved.store(true);
}
