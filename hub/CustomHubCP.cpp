#include "hub/CustomHubCP.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Plugin.h"
#include "base/Strings.h"
#include "hub/CPWorkerThread.h"
#include "hub/HubVersion.h"
#include "hub/Limits.h"
#include "protocol/ProcessorInterface.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace tolvane {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    throw Error("Cannot find the home folder of the user");
}

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string UserDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    return HomeFolder() + "/.local/share";
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Reads a request back from a processor: the length first, then the text.
bool ReadProcessorRequest(TProcessorGetRequestProc get, int32_t requestID, std::string& text) {
    int32_t size = 0;
    if (get(requestID, nullptr, &size) != 0 || size <= 0) return false;
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    int32_t capacity = size;
    if (get(requestID, buffer.data(), &capacity) != 0) return false;
    buffer.resize(std::strlen(buffer.c_str()));
    text = std::move(buffer);
    return true;
}

// Closes an opened request also when the forwarding throws.
class TRequestCloser {
public:
    TRequestCloser(TProcessorCloseRequestProc close, int32_t requestID)
        : close_(close), requestID_(requestID) {}
    ~TRequestCloser() { Close(); }
    TRequestCloser(const TRequestCloser&) = delete;
    TRequestCloser& operator=(const TRequestCloser&) = delete;
    void Close() {
        if (std::exchange(open_, false)) close_(requestID_);
    }

private:
    TProcessorCloseRequestProc close_;
    int32_t requestID_;
    bool open_ = true;
};

} // namespace

TCustomHubCP::TCustomHubCP() {
    Pool().SetThreadClass([](TQPWorkEngine& engine) { return std::make_unique<TCPWorkerThread>(engine); });
    // The default folder is only named here, and made when first needed: a host that gives its own folder
    // (a service user's server, whose home is not there) needs no home.
    try {
        dataDir_ = UserDataFolder() + "/" + kHubInternalName;
    } catch (const std::exception&) {
        // Named again, and the failure told, when it is needed.
    }
    clientLog_.Budget()->SetLateWriter([this](const std::string& line) { Log(line, kWarningLogLevel); });
    closedClientLog_.Budget()->SetLateWriter(
        [this](const std::string& line) { Log(line, kWarningLogLevel); });
}

TCustomHubCP::~TCustomHubCP() {
    clientLog_.Budget()->SetLateWriter({});
    closedClientLog_.Budget()->SetLateWriter({});
    ShutdownPool();
}

// ---- helpers ------------------------------------------------------------------------------------------

std::vector<std::string> TCustomHubCP::CurrentParams(TCommandItem& item) {
    std::vector<std::string> params;
    if (item.FirstParam(false)) {
        do
            params.push_back(item.GetString());
        while (item.NextParam());
    }
    item.FirstParam(false);
    return params;
}

void TCustomHubCP::SeekCommand(TCommandItem& item, int32_t index) {
    if (!item.FirstCommand()) return;
    for (int32_t i = 0; i < index; ++i)
        if (!item.NextCommand()) return;
}

void TCustomHubCP::AddResponse(TCommandItem& item, std::initializer_list<std::string_view> tokens) {
    bool first = true;
    for (std::string_view token : tokens) {
        item.AddResponseToken(token, first);
        first = false;
    }
}

std::string TCustomHubCP::TagLine(const TCommandItem& item, std::string_view tag) {
    return "TAG " + TCommandItem::QuoteToken(tag) + item.GetCommandTerminator();
}

// ---- host callbacks, log, data folder -----------------------------------------------------------------

void TCustomHubCP::Log(std::string_view text, int32_t level) {
    // Lines carry what clients sent (names, addresses): escaped as the command server escapes its own, they
    // reach any host unable to start a line of their own or to steer a terminal.
    const std::string line = Format("[%0:s] %1:s", {LocalTimeText(), EscapeControlCharacters(text)});
    DoCallback(hcLog, {reinterpret_cast<intptr_t>(line.c_str()), static_cast<intptr_t>(line.size()), level});
}

void TCustomHubCP::LogFromClient(std::string_view kind, TClientID clientID, std::string text, int32_t level) {
    for (const std::string& line : clientLog_.Note(kind, GetClientProperty(clientID, "", "IP"),
                                                   std::move(text), level <= kWarningLogLevel))
        Log(line, level);
}

void TCustomHubCP::LogClientClosing(std::string_view kind, TClientID clientID, std::string text) {
    for (const std::string& line :
         closedClientLog_.Note(kind, GetClientProperty(clientID, "", "IP"), std::move(text)))
        Log(line, kWarningLogLevel);
}

void TCustomHubCP::SendText(TClientID clientID, const std::string& text) {
    if (text.empty()) return;
    DoCallback(hcSendText, {static_cast<intptr_t>(clientID), reinterpret_cast<intptr_t>(text.c_str()),
                            static_cast<intptr_t>(text.size())});
}

std::string TCustomHubCP::GetDataDir() const {
    std::string folder;
    {
        std::lock_guard lock(lock_);
        if (dataDirMade_) return dataDir_;
        folder = dataDir_;
    }
    // The hub is never const itself; only its log, which goes to the host, is touched besides the folder.
    return const_cast<TCustomHubCP*>(this)->MakeDefaultDataDir(std::move(folder));
}

std::string TCustomHubCP::MakeDefaultDataDir(std::string folder) {
    try {
        if (folder.empty()) folder = UserDataFolder() + "/" + kHubInternalName;
        CreateFolder(folder);
    } catch (const std::exception& e) {
        // Once: every client that asks would otherwise add the same line. What then uses the folder fails
        // with its own error; a folder that has no name at all is none to use.
        if (!defaultDataDirFailed_.exchange(true))
            Log(Format("Default data folder not available: %0:s", {e.what()}), kErrorLogLevel);
        if (folder.empty()) throw;
        return folder;
    }
    std::lock_guard lock(lock_);
    if (!dataDirMade_) {
        dataDir_ = folder;
        dataDirMade_ = true;
    }
    return dataDir_;
}

void TCustomHubCP::SetDataDir(const std::string& dir) {
    if (!dir.empty()) {
        if (!IsDirectory(dir)) return;
        std::lock_guard lock(lock_);
        dataDir_ = dir;
        dataDirMade_ = true;
        return;
    }
    std::string folder;
    try {
        folder = UserDataFolder() + "/" + kHubInternalName;
        CreateFolder(folder);
    } catch (const std::exception& e) {
        // The hub cannot keep its users and key anywhere: the host must learn it, not find a mute hub.
        Log(Format("Default data folder not available: %0:s", {e.what()}), kErrorLogLevel);
        throw;
    }
    std::lock_guard lock(lock_);
    dataDir_ = folder;
    dataDirMade_ = true;
}

THostCallbackProc TCustomHubCP::GetCallback(uint32_t id) const {
    std::shared_lock lock(callbacksLock_);
    auto it = callbacks_.find(id);
    return it == callbacks_.end() ? nullptr : it->second;
}

void TCustomHubCP::RegisterCallback(uint32_t id, THostCallbackProc proc) {
    std::unique_lock lock(callbacksLock_);
    if (proc)
        callbacks_[id] = proc;
    else
        callbacks_.erase(id);
}

bool TCustomHubCP::DoCallback(uint32_t id, const std::vector<intptr_t>& values) {
    THostCallbackProc proc = GetCallback(id);
    if (!proc) return false;
    proc(static_cast<int32_t>(values.size()), values.empty() ? nullptr : values.data());
    return true;
}

// ---- command table and execution ----------------------------------------------------------------------

bool TCustomHubCP::RegisterCommand(std::string_view keyword, std::function<bool(TCommandItem&)> handler) {
    auto shared = std::make_shared<const std::function<bool(TCommandItem&)>>(std::move(handler));
    std::lock_guard lock(lock_);
    commands_[UpperCase(keyword)] = std::move(shared);
    return true;
}

bool TCustomHubCP::UnregisterCommand(std::string_view keyword) {
    std::lock_guard lock(lock_);
    if (auto it = commands_.find(UpperCase(keyword)); it != commands_.end()) commands_.erase(it);
    return true;
}

THubCommandHandler TCustomHubCP::FindCommand(std::string_view keyword) const {
    std::lock_guard lock(lock_);
    auto it = commands_.find(keyword);
    return it == commands_.end() ? THubCommandHandler() : it->second;
}

bool TCustomHubCP::ExecuteCommand(TCommandItem& item) {
    if (item.GetPhase() != ipExecuting) return false;
    const std::string keyword = item.GetCommand();
    THubCommandHandler handler = FindCommand(keyword);
    if (!handler || !*handler || !MayExecute(item, keyword)) return false;
    (*handler)(item);
    return true;
}

bool TCustomHubCP::MayExecute(TCommandItem&, std::string_view) {
    return true;
}

void TCustomHubCP::PreProcess(TCommandItem& item) {
    ApplyTagCommands(item);
}

void TCustomHubCP::ApplyTagCommands(TCommandItem& item) {
    const int32_t count = item.GetCommandCount();
    std::vector<int32_t> tagCommands;
    std::string tag;
    for (int32_t i = 0; i < count; ++i) {
        if (item.GetCommandOf(i) == "TAG") {
            tag = item.GetParamOf(i, 1);
            tagCommands.push_back(i);
        }
        if (!tagCommands.empty()) item.SetTagOf(i, tag);
    }
    for (auto it = tagCommands.rbegin(); it != tagCommands.rend(); ++it)
        item.DeleteCommand(*it);
}

void TCustomHubCP::ExecuteCommands(TCommandItem& item) {
    if (static_cast<size_t>(item.GetCommandCount()) > kMaxCommandsPerLine) {
        RefuseLongLine(item);
        return;
    }
    item.FirstCommand();
    while (item.GetPhase() == ipExecuting && !item.IsEndOfCommands()) {
        const int32_t index = item.GetCommandIndex();
        // As the processors do: the hub's own commands of a client that has gone (a login that would
        // register its keys) or of a stopping hub do not run either.
        if (StopWantedFor(item)) {
            RefuseStoppedRequest(item, index);
            return;
        }
        const bool executed = ExecuteCommand(item);
        // A handler or the login gate may have stopped the item: nothing more runs, is forwarded or sent.
        if (item.GetPhase() != ipExecuting) return;
        // A handler that forwarded the item got it back with the cursor on its first command.
        if (item.GetCommandIndex() != index) SeekCommand(item, index);
        if (!executed || (item.GetFlags() & rfKeepCommand) != 0) {
            item.NextCommand();
            continue;
        }
        SendReply(item, index);
        item.DeleteCommandResponse(index);
        item.DeleteCommand(index);
    }
    if (item.GetPhase() != ipExecuting || item.GetCommandCount() == 0) return;
    for (const std::string& processor : GetClientProcessors(item.GetClientID()).TakeRest())
        item.SetCommandProcessor(processor, true);
    ForwardRequest(item);
}

void TCustomHubCP::RefuseLongLine(TCommandItem& item) {
    LogFromClient(
        "kMaxCommandsPerLine", item.GetClientID(),
        Format(
            "Client %0:d sent a line of %1:d commands; a line holds at most %2:d commands: none of them runs",
            {static_cast<int64_t>(item.GetClientID()), static_cast<int64_t>(item.GetCommandCount()),
             static_cast<int64_t>(kMaxCommandsPerLine)}),
        kWarningLogLevel);
    RefuseLine(item,
               Format("A line holds at most %0:d commands.", {static_cast<int64_t>(kMaxCommandsPerLine)}));
}

void TCustomHubCP::RefuseLine(TCommandItem& item, std::string_view error) {
    // One command is left to carry the answer, under the line's tag: a client that matches replies by
    // their tags would wait for ever for an answer without it.
    const std::string keyword = item.GetCommandOf(0);
    const std::string tag = item.GetTagOf(0);
    item.ClearTokens();
    item.AddRequestToken(keyword, true);
    if (!tag.empty()) item.SetTagOf(0, tag);
    item.FirstCommand();
    AddResponse(item, {"ERROR", error});
}

void TCustomHubCP::PostProcess(TCommandItem& item) {
    if ((item.GetFlags() & rfReprocess) != 0) ReprocessResponses(item);
    if ((item.GetFlags() & rfNoReply) == 0) SendReply(item, -1);
}

void TCustomHubCP::ClientRequestLimitReached(TClientID clientID) {
    LogClientClosing("kMaxClientRequests", clientID,
                     Format("Client %0:d has more than %1:d requests waiting: its connection is to be closed",
                            {static_cast<int64_t>(clientID), kMaxClientRequests}));
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
}

void TCustomHubCP::ClientRequestBytesLimitReached(TClientID clientID, std::string_view limit, size_t bytes) {
    LogClientClosing(
        limit, clientID,
        Format("Client %0:d has requests waiting that would pass %1:s (%2:d bytes): its connection "
               "is to be closed",
               {static_cast<int64_t>(clientID), limit, bytes}));
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
}

std::string TCustomHubCP::ClientAddress(TClientID clientID) const {
    return GetClientProperty(clientID, "", "IP");
}

void TCustomHubCP::ShareDrained(TClientID clientID) {
    DoCallback(hcShareDrained, {static_cast<intptr_t>(clientID)});
}

// ---- replies ------------------------------------------------------------------------------------------

std::string TCustomHubCP::BuildReplyText(TCommandItem& item, int32_t commandIndex) {
    const std::string nop = "NOP" + item.GetCommandTerminator();
    if (commandIndex >= 0) {
        if (commandIndex >= item.GetCommandCount()) return {};
        std::string text;
        if (const std::string tag = item.GetTagOf(commandIndex); !tag.empty()) text = TagLine(item, tag);
        const std::string responses = item.GetCommandResponses(commandIndex);
        return text + (responses.empty() ? nop : responses);
    }

    // One pass over the responses, so that a long request costs linear time.
    const int32_t commands = item.GetCommandCount();
    const int32_t responses = item.GetResponseCount();
    std::vector<std::vector<int32_t>> answers(static_cast<size_t>(commands));
    for (int32_t r = 0; r < responses; ++r) {
        const int32_t command = item.GetResponseAssignment(r);
        if (command >= 0 && command < commands) answers[static_cast<size_t>(command)].push_back(r);
    }
    std::string text;
    std::string lastTag;
    for (int32_t c = 0; c < commands; ++c) {
        std::string tag = item.GetTagOf(c);
        if (tag != lastTag) {
            text += TagLine(item, tag);
            lastTag = std::move(tag);
        }
        const auto& list = answers[static_cast<size_t>(c)];
        if (list.empty()) text += nop;
        for (int32_t r : list)
            text += item.GetResponseText(r);
    }
    return text;
}

void TCustomHubCP::SendReply(TCommandItem& item, int32_t commandIndex) {
    SendText(item.GetClientID(), BuildReplyText(item, commandIndex));
}

void TCustomHubCP::ReprocessResponses(TCommandItem& item) {
    if ((item.GetFlags() & rfReprocess) == 0) return;
    const std::string terminator = item.GetCommandTerminator();
    const std::string separator(1, item.GetTokenSeparator());
    std::string text;
    bool deliveriesOnly = true;
    for (int32_t r = 0; r < item.GetResponseCount();) {
        if (!SameText(item.GetResponse(r), "REPROCESS")) {
            ++r;
            continue;
        }
        text += "TAG " + item.GetResponseTag(r) + terminator;
        const int32_t params = item.GetResponseParamCount(r);
        if (params > 0 && !SameText(item.GetResponseParam(r, 1), "SENDTO")) deliveriesOnly = false;
        for (int32_t p = 1; p <= params; ++p) {
            text += item.GetQuotedResponseParam(r, p);
            text += p < params ? separator : terminator;
        }
        item.DeleteResponse(r);
    }
    if (text.empty()) return;
    // Deliveries run here, before the reply: queued, they could reach the requester after it, and a client
    // that acted on the reply would then be told an older state over the newer one. Anything else may go to
    // processors, which cannot be entered by a worker that is still ending a request: it is queued.
    if (deliveriesOnly)
        RunRequestNow(item.GetClientID(), text, rfTrusted);
    else
        AddRequest(item.GetClientID(), text, rfTrusted);
}

// ---- forwarding to command processors -----------------------------------------------------------------

template <class F>
bool TCustomHubCP::Bind(std::string_view processor, std::string_view procName, F& proc) {
    proc = reinterpret_cast<F>(GetProcessorProc(processor, procName));
    return proc != nullptr;
}

const TCPWorkerThread::TRequestProcs* TCustomHubCP::FindRequestProcs(std::string_view processor,
                                                                     TCPWorkerThread::TRequestProcs& bound) {
    TCPWorkerThread* worker = TCPWorkerThread::Current();
    if (worker)
        if (const TCPWorkerThread::TRequestProcs* kept = worker->FindRequestProcs(processor)) return kept;
    const bool complete =
        Bind(processor, kProcOpenRequest, bound.Open) && Bind(processor, kProcSetRequest, bound.Set) &&
        Bind(processor, kProcProcessRequest, bound.Process) && Bind(processor, kProcGetRequest, bound.Get) &&
        Bind(processor, kProcCloseRequest, bound.Close);
    if (!complete) return nullptr;
    // A processor that did not load is looked up again next time: another attempt may load it.
    if (worker) worker->KeepRequestProcs(processor, bound);
    return &bound;
}

// Where the forwarding of a request stands: the processors still to have it, and the command the current one
// goes on from after a sleep.
struct TCustomHubCP::TForwarding {
    std::vector<std::string> Processors;
    size_t Next = 0;
    int32_t FirstCommand = 0;
    std::string LastAnswering;
};

void TCustomHubCP::ForwardRequest(TCommandItem& item) {
    if (item.GetPhase() != ipExecuting) return;
    // Kept with the run only once the run is set aside: most requests go to their processors at once.
    TForwarding forwarding;
    forwarding.Processors = item.GetCommandProcessors().TakeRest();
    std::shared_ptr<TRun> run = CurrentRun();
    const bool onPool = run && run->Item.get() == &item && item.GetClientID() != 0;
    // A client's start line is game work, and may wait long on what the processor's start waits for.
    if (const std::string processor = onPool ? StartedProcessor(item) : std::string(); !processor.empty()) {
        ForwardStart(item, std::move(forwarding), run, processor);
        return;
    }
    // Off the pool, for the host's and the hub's own requests (the host's TERMINATE saves the games and must
    // not wait behind the clients), and for a request that only asks for versions, the processors have the
    // request at once (and a sleep holds the thread).
    if (!onPool || (item.GetFlags() & rfTrusted) != 0 || OnlyVersionQueries(item)) {
        ForwardSteps(item, forwarding, nullptr);
        return;
    }
    if (run->StopWanted()) {
        RefuseStoppedRequest(item, 0);
        return;
    }
    if (!LineHeld(item.GetClientID()) && TryTakeProcessorSlot()) {
        ForwardSteps(item, forwarding, run);
        return;
    }
    TForwarding& kept = KeepForwarding(run, std::move(forwarding));
    // The commands after a USE on the same line wait for the start lines it queued.
    if (WaitForBarriers(run)) return;
    if (TakeProcessorSlot(run)) ForwardSteps(item, kept, run);
}

TCustomHubCP::TForwarding& TCustomHubCP::KeepForwarding(const std::shared_ptr<TRun>& run,
                                                        TForwarding&& forwarding) {
    auto kept = std::make_shared<TForwarding>(std::move(forwarding));
    run->Proceed = [this, kept](const std::shared_ptr<TRun>& self) {
        ForwardSteps(*self->Item, *kept, self);
        if (!RunSetAside()) FinishRequest(*self->Item);
    };
    return *kept;
}

std::string TCustomHubCP::StartedProcessor(const TCommandItem& item) {
    if ((item.GetFlags() & rfTrusted) == 0 || !item.CommandIs(0, "INIT")) return {};
    const int32_t params = item.GetParamCount(0);
    for (int32_t p = 1; p < params; ++p)
        if (SameText(item.GetParamOf(0, p), "CP")) return UpperCase(item.GetParamOf(0, p + 1));
    return {};
}

void TCustomHubCP::ForwardStart(TCommandItem& item, TForwarding&& forwarding,
                                const std::shared_ptr<TRun>& run, const std::string& processor) {
    auto kept = std::make_shared<TForwarding>(std::move(forwarding));
    run->Proceed = [this, kept, processor](const std::shared_ptr<TRun>& self) {
        StartSteps(*self->Item, *kept, self, processor);
        if (!RunSetAside()) FinishRequest(*self->Item);
    };
    {
        std::lock_guard lock(startLock_);
        if (!starting_.insert(processor).second) {
            // Set aside without a worker: the start under way goes on with it once it has ended.
            startsWaiting_[processor].push_back(run);
            SetRunAside();
            return;
        }
    }
    if (TakeProcessorSlot(run)) StartSteps(item, *kept, run, processor);
}

void TCustomHubCP::StartSteps(TCommandItem& item, TForwarding& forwarding, const std::shared_ptr<TRun>& run,
                              const std::string& processor) {
    // Also when the processor fails; not while the start sleeps, set aside.
    struct TEnd {
        TCustomHubCP& Hub;
        const std::string& Processor;
        ~TEnd() {
            if (!RunSetAside()) Hub.EndStart(Processor);
        }
    } end{*this, processor};
    ForwardSteps(item, forwarding, run);
}

void TCustomHubCP::EndStart(const std::string& processor) {
    std::shared_ptr<TRun> next;
    {
        std::lock_guard lock(startLock_);
        auto waiting = startsWaiting_.find(processor);
        if (waiting == startsWaiting_.end() || waiting->second.empty()) {
            starting_.erase(processor);
            if (waiting != startsWaiting_.end()) startsWaiting_.erase(waiting);
            return;
        }
        next = std::move(waiting->second.front());
        waiting->second.pop_front();
    }
    GoOnAfterAside(std::move(next));
}

void TCustomHubCP::RefuseStoppedRequest(TCommandItem& item, int32_t command) {
    SeekCommand(item, command);
    if (item.GetCommandIndex() != command) return;
    AddResponse(item, {"ERROR", item.GetCommand(),
                       "The request was stopped: its client has gone or the server is stopping."});
}

bool TCustomHubCP::OnlyVersionQueries(const TCommandItem& item) {
    for (int32_t c = 0; c < item.GetCommandCount(); ++c)
        if (!item.CommandIs(c, "?VERSION")) return false;
    return true;
}

void TCustomHubCP::ForwardSteps(TCommandItem& item, TForwarding& forwarding,
                                const std::shared_ptr<TRun>& run) {
    // The slot is held from here to the end or the next sleep, also when a processor fails.
    struct TSlot {
        TCustomHubCP* Hub;
        bool Held;
        ~TSlot() {
            if (Held) Hub->ReleaseProcessorSlot();
        }
    } slot{this, run != nullptr};
    // The item's identity and phase belong to the hub; a processor's answer replaces everything else.
    const TClientID clientID = item.GetClientID();
    const uint32_t commandID = item.GetCommandID();
    const auto requestID = static_cast<int32_t>(commandID);

    for (; forwarding.Next < forwarding.Processors.size(); ++forwarding.Next, forwarding.FirstCommand = 0) {
        if (run && run->StopWanted()) {
            // A command another processor answered already keeps its answer.
            if (forwarding.Next == 0) RefuseStoppedRequest(item, forwarding.FirstCommand);
            break;
        }
        const std::string& name = forwarding.Processors[forwarding.Next];
        item.SetActiveCP(name);
        // This worker may have failed to load a processor that another worker has: it is skipped as not
        // initialised rather than called through a missing entry point.
        TCPWorkerThread::TRequestProcs bound;
        const TCPWorkerThread::TRequestProcs* procs = FindRequestProcs(name, bound);
        if (!procs) {
            item.SetCommandProcessorStatus(name, kProcNotInitialised);
            continue;
        }

        const int32_t opened = procs->Open(requestID);
        if (opened != 0) {
            item.SetCommandProcessorStatus(name, opened);
            continue;
        }
        TRequestCloser closer(procs->Close, requestID);
        // On the pool, a sleep sets the request aside instead of holding the worker: the processor answers
        // it, stops there and says for how long.
        const uint32_t flags = item.GetFlags();
        const int32_t customID = item.GetCustomID();
        if (run) {
            item.SetFlags(flags | rfPausable);
            item.SetCustomID(forwarding.FirstCommand);
        }
        const std::string json = item.SaveToJson();
        item.SetFlags(flags);
        item.SetCustomID(customID);
        procs->Set(requestID, json.c_str());
        const int32_t status = procs->Process(requestID);
        if (status != kProcUnknownCommand && status != kProcOtherProcessor) forwarding.LastAnswering = name;
        bool paused = false;
        int32_t pause = 0;
        std::string answer;
        const bool answered = ReadProcessorRequest(procs->Get, requestID, answer);
        // The processor's copy of a long reply goes before the hub reads its own.
        closer.Close();
        if (answered) {
            const int32_t phase = item.GetPhase();
            item.LoadFromJson(answer);
            item.SetPhase(phase);
            item.SetClientID(clientID);
            item.SetCommandID(commandID);
            paused = run && (item.GetFlags() & rfPaused) != 0;
            pause = item.GetCustomID();
            item.SetFlags((item.GetFlags() & ~(rfPausable | rfPaused)) | (flags & rfPausable));
            item.SetCustomID(customID);
        }
        item.SetCommandProcessorStatus(name, status);
        const int32_t responses = item.GetResponseCount();
        if (paused && responses > 0) {
            // The processor stopped after the sleep, whose answer is its last response.
            forwarding.FirstCommand = item.GetResponseAssignment(responses - 1) + 1;
            // The rest may run on another worker at once, and opens the request under the same id again.
            closer.Close();
            // The run goes on from here later: what its Proceed needs is kept first.
            if (!run->Proceed) KeepForwarding(run, std::move(forwarding));
            slot.Held = false;
            ReleaseProcessorSlot();
            ResumeAfter(run, std::chrono::milliseconds(std::max(pause, 0)));
            return;
        }
    }
    item.SetActiveCP(forwarding.LastAnswering);
}

bool TCustomHubCP::SelectActiveCP(TCommandItem& item) {
    item.SetActiveCP("");
    SeekCommand(item, 0);
    const std::vector<std::string> params = CurrentParams(item);
    for (size_t i = 0; i < params.size(); i += 2) {
        if (SameText(params[i], "CP")) {
            item.SetActiveCP(i + 1 < params.size() ? params[i + 1] : std::string());
            break;
        }
    }
    const std::string active = item.GetActiveCP();
    return !active.empty() && item.GetCommandProcessorStatus(active) == 0;
}

void* TCustomHubCP::GetProcessorProc(std::string_view processor, std::string_view procName) {
    TCPWorkerThread* worker = TCPWorkerThread::Current();
    // The worker's table drops ":" from the names it keys: "name:" would be a second entry in a client's
    // list for a processor it uses already, and every request would reach that processor once more.
    if (!worker || !IsValidProcessorName(processor)) return nullptr;
    if (void* address = worker->GetLibraryProc(processor, procName)) return address;
    const std::string file = FindProcessorFile(processor);
    if (file.empty()) return nullptr;
    void* address = worker->LoadLibraryProc(processor, procName, file);
    if (address) {
        std::lock_guard lock(lock_);
        loadedProcessors_.insert(UpperCase(processor));
    }
    return address;
}

std::string TCustomHubCP::FindProcessorFile(std::string_view processor) const {
    if (!IsValidProcessorName(processor)) return {};
    try {
        if (auto path = tolvane::FindProcessorFile(processor)) return *path;
        // A program that loads this library from another folder (a test, a tool) finds the processors
        // installed beside the library.
        const std::string own = LibraryFolder();
        if (!own.empty() && own != ProgramFolder())
            if (auto path = tolvane::FindProcessorFile(processor, own)) return *path;
    } catch (const std::exception&) {
    }
    return {};
}

std::string TCustomHubCP::ProcessorLoadError(std::string_view processor) const {
    if (!IsValidProcessorName(processor)) return "not a valid processor name";
    if (FindProcessorFile(processor).empty())
        return Format("no library lib%0:s.so was found", {LowerCase(processor)});
    const TCPWorkerThread* worker = TCPWorkerThread::Current();
    return worker ? worker->LastLoadError() : std::string("not on a worker thread");
}

TStringIterator TCustomHubCP::GetLoadedProcessors() const {
    std::lock_guard lock(lock_);
    return TStringIterator(std::vector<std::string>(loadedProcessors_.begin(), loadedProcessors_.end()));
}

// ---- client table -------------------------------------------------------------------------------------

TTesselClient* TCustomHubCP::FindClient(TClientID clientID) const {
    auto it = clients_.find(clientID);
    return it == clients_.end() ? nullptr : it->second.get();
}

bool TCustomHubCP::HasClient(TClientID clientID) const {
    std::lock_guard lock(lock_);
    return FindClient(clientID) != nullptr;
}

void TCustomHubCP::RegisterClient(TClientID clientID, bool connected) {
    if (clientID == 0) return;
    std::lock_guard lock(lock_);
    if (connected) {
        if (!FindClient(clientID)) clients_.emplace(clientID, std::make_unique<TTesselClient>(clientID));
    } else {
        clients_.erase(clientID);
    }
}

TIterator<TClientID> TCustomHubCP::GetClientsUsing(std::string_view processor) const {
    std::lock_guard lock(lock_);
    std::vector<TClientID> ids;
    for (const auto& [id, client] : clients_)
        if (client->UsesProcessor(processor)) ids.push_back(id);
    return TIterator<TClientID>(std::move(ids));
}

bool TCustomHubCP::ClientUsesProcessor(TClientID clientID, std::string_view processor) const {
    std::lock_guard lock(lock_);
    const TTesselClient* client = FindClient(clientID);
    return client && client->UsesProcessor(processor);
}

void TCustomHubCP::SetClientProcessor(TClientID clientID, std::string_view processor, bool use) {
    std::lock_guard lock(lock_);
    if (TTesselClient* client = FindClient(clientID)) client->SetProcessor(processor, use);
}

TStringIterator TCustomHubCP::GetClientProcessors(TClientID clientID) const {
    std::lock_guard lock(lock_);
    const TTesselClient* client = FindClient(clientID);
    return client ? client->GetProcessors() : TStringIterator(std::vector<std::string>());
}

TStringIterator TCustomHubCP::GetClientPropertyKeys(TClientID clientID, std::string_view section) const {
    std::lock_guard lock(lock_);
    const TTesselClient* client = FindClient(clientID);
    return client ? client->GetPropertyKeys(section) : TStringIterator(std::vector<std::string>());
}

std::string TCustomHubCP::GetClientProperty(TClientID clientID, std::string_view section,
                                            std::string_view key) const {
    std::lock_guard lock(lock_);
    const TTesselClient* client = FindClient(clientID);
    return client ? client->GetProperty(section, key) : std::string();
}

void TCustomHubCP::SetClientProperty(TClientID clientID, std::string_view section, std::string_view key,
                                     std::string_view value) {
    {
        std::lock_guard lock(lock_);
        if (TTesselClient* client = FindClient(clientID)) client->SetProperty(section, key, value);
    }
    // The hub's own properties (address, login) name the client the workers are shared by.
    if (section.empty()) ClientKeyChanged(clientID);
}

std::string
TCustomHubCP::GetClientOrigin(TClientID clientID,
                              const std::function<std::string(const TTesselClient&)>& make) const {
    std::lock_guard lock(lock_);
    if (const TTesselClient* client = FindClient(clientID)) return client->GetOrigin(make);
    return make(TTesselClient(clientID));
}

int32_t TCustomHubCP::GetClientPropertyInt(TClientID clientID, std::string_view section,
                                           std::string_view key) const {
    return ParseInt32(GetClientProperty(clientID, section, key)).value_or(0);
}

void TCustomHubCP::SetClientPropertyInt(TClientID clientID, std::string_view section, std::string_view key,
                                        int32_t value) {
    SetClientProperty(clientID, section, key, std::to_string(value));
}

double TCustomHubCP::GetClientPropertyFloat(TClientID clientID, std::string_view section,
                                            std::string_view key) const {
    return ParseFloat(GetClientProperty(clientID, section, key)).value_or(0.0);
}

void TCustomHubCP::SetClientPropertyFloat(TClientID clientID, std::string_view section, std::string_view key,
                                          double value) {
    SetClientProperty(clientID, section, key, FloatToStr(value));
}

} // namespace tolvane
