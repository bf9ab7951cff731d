#include "hub/HubCP.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "hub/HubSecurity.h"
#include "hub/HubVersion.h"
#include "hub/Limits.h"
#include "hub/UsersDatabase.h"
#include "protocol/Base64.h"
#include "protocol/OpenSSLSignature.h"
#include "protocol/ProcessorInterface.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tolvane {

namespace {

constexpr int32_t kAuthLogLevel = 5;

constexpr const char* kServerKeyName = "ServerKey";

// Commands a client may send before it has logged in. ENCRYPT is among them so that a client can encrypt
// its line (checking the server's signature) before it logs in: a login made in clear could be relayed by
// someone in the middle, who would then keep the connection with his own key exchange.
bool IsUngatedCommand(std::string_view keyword) {
    return keyword == "?AUTH" || keyword == "AUTH" || keyword == "EXIT" || keyword == "CLOSE" ||
           keyword == "?PUBKEY" || keyword == "ENCRYPT";
}

void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Start-line options that only the host may give: they steer the hub itself or the trust in the line.
bool IsReservedStartOption(std::string_view key) {
    return SameText(key, "CP") || SameText(key, "BASEDIR") || SameText(key, "CALLBACK") ||
           SameText(key, "THREADS") || SameText(key, "REQUIREAUTH");
}

bool ReadBoolean(std::string_view text) {
    return ParseInt32(text, true).value_or(0) != 0 || SameText(text, "TRUE");
}

// The states a request delivers to its own client, held back while its deliveries run, to go after its reply.
struct TOwnStates {
    TClientID Client = 0;
    std::vector<THubCP::TOwnState> States;
};

thread_local TOwnStates* tOwnStates = nullptr;

// Points tOwnStates at a request's states while its deliveries run, and back at the outer request's after.
class THoldOwnStates {
public:
    explicit THoldOwnStates(TOwnStates& own) : outer_(std::exchange(tOwnStates, &own)) {}
    ~THoldOwnStates() { tOwnStates = outer_; }
    THoldOwnStates(const THoldOwnStates&) = delete;
    THoldOwnStates& operator=(const THoldOwnStates&) = delete;

private:
    TOwnStates* const outer_;
};

std::string ReplaceAllIgnoringCase(const std::string& text, const std::string& pattern,
                                   std::string_view value) {
    if (pattern.empty() || text.size() < pattern.size()) return text;
    std::string result;
    size_t start = 0;
    for (size_t pos = 0; pos + pattern.size() <= text.size();) {
        if (SameText(std::string_view(text).substr(pos, pattern.size()), pattern)) {
            result.append(text, start, pos - start);
            result += value;
            pos += pattern.size();
            start = pos;
        } else {
            ++pos;
        }
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string ReplaceAll(const std::string& text, const std::string& pattern, std::string_view value) {
    std::string result;
    size_t start = 0;
    for (size_t pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern, start)) {
        result.append(text, start, pos - start);
        result += value;
        start = pos + pattern.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

} // namespace

THubCP::THubCP() {
    const auto handler = [this](bool (THubCP::*method)(TCommandItem&)) {
        return [this, method](TCommandItem& item) { return (this->*method)(item); };
    };
    RegisterCommand("TERMINATE", handler(&THubCP::HandleTerminate));
    RegisterCommand("INIT", handler(&THubCP::HandleInit));
    RegisterCommand("EXIT", handler(&THubCP::HandleClose));
    RegisterCommand("CLOSE", handler(&THubCP::HandleClose));
    RegisterCommand("LISTEN", handler(&THubCP::HandleListen));
    RegisterCommand("USE", handler(&THubCP::HandleUse));
    RegisterCommand("?WORKERS", handler(&THubCP::HandleWorkers));
    RegisterCommand("SENDTO", handler(&THubCP::HandleSendTo));
    RegisterCommand("?CLIENTID", handler(&THubCP::HandleClientID));
    RegisterCommand("?VERSION", handler(&THubCP::HandleVersion));
    RegisterCommand("SET", handler(&THubCP::HandleSet));
    RegisterCommand("ENCRYPT", handler(&THubCP::HandleEncrypt));
    RegisterCommand("?PUBKEY", handler(&THubCP::HandlePubKey));
    RegisterCommand("?AUTH", handler(&THubCP::HandleAuthQuery));
    RegisterCommand("AUTH", handler(&THubCP::HandleAuth));
}

THubCP::~THubCP() {
    loginDeadlines_.Stop();
    // Workers run this object's operations until they end.
    ShutdownPool();
}

// ---- request phases -----------------------------------------------------------------------------------

void THubCP::PreProcess(TCommandItem& item) {
    DecryptRequest(item);
    // The client's own request reads what changed since its notices: the next change is news again. The
    // hub's requests on its behalf read nothing for it.
    if ((item.GetFlags() & rfTrusted) == 0 && item.GetClientID() != 0 &&
        noticeRecipients_.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(noticesLock_);
        waitingNotices_.erase(item.GetClientID());
        noticeRecipients_.store(waitingNotices_.size(), std::memory_order_release);
    }
    TCustomHubCP::PreProcess(item);
}

void THubCP::PostProcess(TCommandItem& item) {
    // The reply shows the state as the request left it, read before the request's own delivery of it: that
    // delivery goes after the reply, so that the client ends with it, or with a newer one.
    TOwnStates own{item.GetClientID(), {}};
    if ((item.GetFlags() & rfReprocess) != 0) {
        const THoldOwnStates hold(own);
        ReprocessResponses(item);
    }
    if ((item.GetFlags() & rfTrusted) != 0 && item.GetCommandOf(0) == "INIT") CheckProcessorStart(item);
    RelayNotices(item);
    std::string text;
    if ((item.GetFlags() & rfNoReply) == 0) {
        text = BuildReplyText(item, -1);
        // The request has ended: its tokens go before the reply is encrypted and handed over, so that a long
        // reply is not held in its tokens meanwhile.
        item.ClearTokens();
    }
    if (own.States.empty())
        SendReplyText(item.GetClientID(), std::move(text), (item.GetFlags() & rfClearReply) == 0);
    else
        SendReplyAndStates(item.GetClientID(), std::move(text), (item.GetFlags() & rfClearReply) == 0,
                           own.States);
}

void THubCP::ExecuteCommands(TCommandItem& item) {
    if (!CheckLoginCommands(item)) return;
    TCustomHubCP::ExecuteCommands(item);
}

bool THubCP::CheckLoginCommands(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    size_t count = 0;
    for (int32_t c = 0; c < item.GetCommandCount(); ++c)
        if (IsUngatedCommand(item.GetCommandOf(c))) ++count;
    // Counted first: the client's record is looked up under the hub's lock only for lines that need it.
    if (count == 0) return true;
    if ((item.GetFlags() & rfTrusted) != 0 || IsHubController(item) ||
        GetClientPropertyInt(clientID, "", "AUTH") == 1)
        return true;
    // A client whose record has gone is past its login.
    const std::shared_ptr<TClientChannel> channel = Channel(clientID);
    if (!channel) return true;
    if (const size_t total = channel->AddLoginCommands(count); total > kMaxLoginCommandsPerConnection) {
        LogClientClosing(
            "kMaxLoginCommandsPerConnection", clientID,
            Format(
                "Client %0:d has sent %1:d login commands without logging in; kMaxLoginCommandsPerConnection "
                "is %2:d: its connection is to be closed",
                {static_cast<int64_t>(clientID), static_cast<int64_t>(total),
                 static_cast<int64_t>(kMaxLoginCommandsPerConnection)}));
        item.SetFlags(item.GetFlags() | rfNoReply);
        item.SetPhase(ipProcessed);
        DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
        return false;
    }
    if (count <= kMaxLoginCommandsPerLine) return true;
    LogFromClient("kMaxLoginCommandsPerLine", clientID,
                  Format("Client %0:d sent a line of %1:d login commands before its login; "
                         "kMaxLoginCommandsPerLine is %2:d: none of them runs",
                         {static_cast<int64_t>(clientID), static_cast<int64_t>(count),
                          static_cast<int64_t>(kMaxLoginCommandsPerLine)}),
                  kWarningLogLevel);
    RefuseLine(item,
               Format("At most %0:d login commands in one line before the login (kMaxLoginCommandsPerLine).",
                      {static_cast<int64_t>(kMaxLoginCommandsPerLine)}));
    return false;
}

bool THubCP::MayExecute(TCommandItem& item, std::string_view keyword) {
    return IsUngatedCommand(keyword) || CheckAuthenticated(item);
}

void THubCP::ForwardRequest(TCommandItem& item) {
    if (!CheckAuthenticated(item)) return;
    // A client opening connection after connection stays one sender to the processors.
    if (const TClientID clientID = item.GetClientID(); clientID != 0) item.SetOrigin(ClientOrigin(clientID));
    TCustomHubCP::ForwardRequest(item);
}

std::string THubCP::ClientOrigin(TClientID clientID) const {
    return GetClientOrigin(clientID, [](const TTesselClient& client) {
        const std::string key = client.GetProperty("", "CLIENTKEY");
        if (ParseInt32(client.GetProperty("", "AUTH")).value_or(0) == 1 && !key.empty())
            return "user " + KeyFingerprint(key);
        return "address " + client.GetProperty("", "IP");
    });
}

std::string THubCP::ClientKey(TClientID clientID) const {
    std::string origin = ClientOrigin(clientID);
    return origin == "address " ? TCustomHubCP::ClientKey(clientID) : origin;
}

bool THubCP::CheckAuthenticated(TCommandItem& item) {
    if (!GetRequireAuth()) return true;
    if (item.GetPhase() != ipExecuting) return false;
    // The hub's own requests were checked when their cause came in; among them the internal CLOSE of a
    // departed client and the deliveries its processors ask for, which must reach the other players.
    if ((item.GetFlags() & rfTrusted) != 0) return true;
    const TClientID clientID = item.GetClientID();
    if (clientID == 0) return true;
    if (GetClientPropertyInt(clientID, "", "AUTH") == 1) return true;

    LogFromClient("not authenticated", clientID,
                  Format("Not authenticated: client id %0:d; client exists = %1:s; command id %2:d",
                         {static_cast<int64_t>(clientID), HasClient(clientID) ? "True" : "False",
                          static_cast<int64_t>(item.GetCommandID())}),
                  kAuthLogLevel);
    item.SetPhase(ipProcessed);
    // Refused while forwarding, the cursor is past the commands; the answer belongs to the first one.
    if (item.IsEndOfCommands()) item.FirstCommand();
    AddResponse(item, {"ERROR", "Not authenticated."});
    // The refusal goes to the host before the close request, so that the host can still send it.
    SendReply(item, -1);
    item.SetFlags(item.GetFlags() | rfNoReply);
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
    return false;
}

bool THubCP::GetRequireAuth() const {
    return requireAuth_.load();
}

void THubCP::SetRequireAuth(bool value) {
    requireAuth_.store(value);
}

bool THubCP::IsLocalPlayClient(TClientID clientID) const {
    return clientID == 1 && !hostInitReceived_.load();
}

bool THubCP::IsHubController(const TCommandItem& item) const {
    return item.GetClientID() == 0 || IsLocalPlayClient(item.GetClientID());
}

bool THubCP::MaySetProcessorOption(TClientID clientID, std::string_view key) const {
    if (clientID == 0) return true;
    if (IsReservedStartOption(key)) return false;
    if (SameText(key, "DATADIR")) return IsLocalPlayClient(clientID);
    return true;
}

void THubCP::RefuseCommand(TCommandItem& item) {
    AddResponse(item, {"ERROR", "Command not allowed from client."});
}

// ---- replies and notices ------------------------------------------------------------------------------

void THubCP::SendText(TClientID clientID, const std::string& text) {
    SendReplyText(clientID, text, true);
}

void THubCP::SendReply(TCommandItem& item, int32_t commandIndex) {
    const uint32_t flags = item.GetFlags();
    if ((flags & rfNoReply) != 0) return;
    SendReplyText(item.GetClientID(), BuildReplyText(item, commandIndex), (flags & rfClearReply) == 0);
}

void THubCP::SendReplyText(TClientID clientID, std::string text, bool encrypt) {
    if (text.empty()) return;
    const std::shared_ptr<TClientChannel> channel = encrypt ? FindChannel(clientID) : nullptr;
    if (!channel) {
        TCustomHubCP::SendText(clientID, text);
        return;
    }
    // Encrypting and handing over under one lock: the client sees the counters in order. The host only
    // queues the text, so the lock is held briefly.
    std::lock_guard sending(channel->SendLock());
    EncryptText(clientID, text);
    TCustomHubCP::SendText(clientID, text);
}

void THubCP::RelayNotices(TCommandItem& item) {
    std::vector<std::string> notices;
    for (int32_t r = 0; r < item.GetResponseCount();) {
        if (item.GetResponse(r) != "NOTICE") {
            ++r;
            continue;
        }
        notices.push_back(item.GetResponseText(r));
        item.DeleteResponse(r);
    }
    if (notices.empty()) return;
    const std::vector<TClientID> recipients = GetClientsUsing(item.GetActiveCP()).TakeRest();
    for (const std::string& notice : notices)
        for (TClientID recipient : recipients) {
            {
                std::lock_guard lock(noticesLock_);
                std::set<std::string>& waiting = waitingNotices_[recipient];
                noticeRecipients_.store(waitingNotices_.size(), std::memory_order_release);
                if (waiting.count(notice) != 0) continue;
                // Notice texts are few; a client sent many kinds is sent them all.
                if (waiting.size() < kMaxWaitingNoticeTexts) waiting.insert(notice);
            }
            SendText(recipient, notice);
        }
}

void THubCP::CheckProcessorStart(TCommandItem& item) {
    const bool answered =
        item.GetResponseCount() > 0 && item.GetCommandProcessorStatus(item.GetActiveCP()) == 0;
    if (answered || SelectActiveCP(item)) return;
    const std::string processor = item.GetActiveCP();
    const int32_t status = item.GetCommandProcessorStatus(processor);
    SetClientProcessor(item.GetClientID(), processor, false);
    item.DeleteResponse(-1);
    // The answer belongs to the start line's INIT, wherever forwarding left the cursor.
    item.FirstCommand();
    AddResponse(item, {"ERROR", "USE",
                       Format("Initialization of command processor failed (%0:s: error code = %1:d)",
                              {processor, status})});
}

// ---- clients ------------------------------------------------------------------------------------------

void THubCP::RegisterClient(TClientID clientID, bool connected) {
    if (clientID == 0) return;
    if (connected) {
        std::lock_guard lock(lock_);
        // A new connection under an id whose record is gone starts without the old connection's key.
        if (!HasClient(clientID)) ForgetClientState(clientID);
        TCustomHubCP::RegisterClient(clientID, true);
        // Whether logins are required is looked at when the time is up: the host's start line may still
        // be on its way.
        loginDeadlines_.Set(clientID, loginDeadlines_.Now() + loginTimeout_.load());
        return;
    }
    loginDeadlines_.Cancel(clientID);
    // Nobody waits for the answers any more.
    DropClientRequests(clientID);
    // After what the client sent before it went: a request still running could otherwise take a player for
    // it after its processors were told that it had gone.
    AddFinalRequest(clientID, Format("%0:s;", {"CLOSE"}), rfTrusted);
}

void THubCP::LoginTimeUp(TClientID clientID) {
    if (!GetRequireAuth() || !HasClient(clientID) || GetClientPropertyInt(clientID, "", "AUTH") == 1) return;
    LogClientClosing(
        "kLoginTimeoutSeconds", clientID,
        Format("Client %0:d has not logged in within %1:d ms (kLoginTimeoutSeconds): its connection is "
               "to be closed",
               {static_cast<int64_t>(clientID), static_cast<int64_t>(loginTimeout_.load().count())}));
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
}

// ---- commands -----------------------------------------------------------------------------------------

// INIT [CP name] [BASEDIR dir] [DATADIR dir] [KEY base64] [THREADS n] [REQUIREAUTH bool]
//   The hub's own start line (CP empty): INIT ""; OK;   a processor's start line: kept and forwarded.
//   From a client: ERROR "Command not allowed from client."
bool THubCP::HandleInit(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    const bool trusted = (item.GetFlags() & rfTrusted) != 0;
    if (clientID != 0 && !trusted) {
        RefuseCommand(item);
        return false;
    }
    if (clientID == 0 && !trusted) hostInitReceived_.store(true);

    // Each option takes the parameter after it as its value; the options that follow are compared with
    // the parameter now under the cursor.
    std::vector<std::string> params = CurrentParams(item);
    const size_t count = params.size();
    bool hubMark = false;
    std::optional<uint8_t> threads;
    for (size_t i = 0; i < count; ++i) {
        if (SameText(params[i], "CP")) {
            ++i;
            if (i >= count || params[i].empty()) {
                hubMark = true;
                AddResponse(item, {"INIT", ""});
            }
        }
        for (const char* option : {"BASEDIR", "DATADIR"}) {
            if (i < count && SameText(params[i], option)) {
                if (++i < count) {
                    params[i] = ExpandEnvironment(params[i]);
                    item.SetParamOf(-1, static_cast<int32_t>(i) + 1, params[i]);
                    if (hubMark) {
                        try {
                            SetDataDir(params[i]);
                        } catch (const std::exception&) {
                            // Logged at level 0, which ends the host's service; the former folder stays.
                        }
                    }
                }
            }
        }
        if (hubMark && i < count && SameText(params[i], "KEY")) {
            if (++i < count && trusted && clientID == 0)
                if (auto key = DecodeBase64(params[i])) StoreServerKey(*key);
        }
        if (hubMark && i < count && SameText(params[i], "THREADS")) {
            const int32_t value = ++i < count ? item.GetIntParamOf(-1, static_cast<int32_t>(i) + 1) : 0;
            threads = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
        }
        if (hubMark && i < count && SameText(params[i], "REQUIREAUTH")) {
            SetRequireAuth(++i < count && ReadBoolean(params[i]));
        }
    }

    const bool keyReady = EnsureServerKey();
    // More workers only once the key is there: the host's start line runs on the one worker of a new hub,
    // so the first clients' requests wait for the key instead of racing its creation on other workers.
    if (threads) SetThreads(*threads);
    if (hubMark && !keyReady) {
        // Without its key the hub cannot prove itself to clients; the host learns it from the log line.
        while (item.DeleteCommandResponse(item.GetCommandIndex())) {
        }
        AddResponse(item, {"ERROR", "INIT", "Server key not available."});
        item.FirstParam(false);
        return false;
    }
    if (hubMark) {
        AddResponse(item, {"OK"});
        item.FirstParam(false);
    } else {
        item.SetFlags(item.GetFlags() | rfKeepCommand);
    }
    return true;
}

// TERMINATE: no reply; every loaded processor sees the command; host callback 4.
bool THubCP::HandleTerminate(TCommandItem& item) {
    if (!IsHubController(item)) {
        RefuseCommand(item);
        return false;
    }
    // The games are saved after the clients' requests under way have stopped, at their next command.
    if (!StopClientRequests(std::chrono::milliseconds(kStopRequestsWaitMilliseconds)))
        Log(Format("Saving while client requests still run: they did not stop within %0:d ms.",
                   {kStopRequestsWaitMilliseconds}),
            kWarningLogLevel);
    item.SetFlags(item.GetFlags() | rfTrusted);
    AddResponse(item, {"TERMINATE"});
    for (const std::string& processor : GetLoadedProcessors().TakeRest())
        item.SetCommandProcessor(processor, true);
    // A slow save is what keeps a stop waiting: the operator learns how long it took.
    const auto saveBegan = std::chrono::steady_clock::now();
    ForwardRequest(item);
    Log(Format("The command processors saved their games in %0:d ms.",
               {static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - saveBegan)
                                         .count())}),
        kWarningLogLevel);
    item.SetFlags(item.GetFlags() | rfNoReply);
    DoCallback(hcTerminated, {});
    return true;
}

// Under the hub lock: the client's key and its notices go with its record.
void THubCP::ForgetClientState(TClientID clientID) {
    {
        std::lock_guard channels(channelsLock_);
        channels_.erase(clientID);
    }
    std::lock_guard notices(noticesLock_);
    waitingNotices_.erase(clientID);
    noticeRecipients_.store(waitingNotices_.size(), std::memory_order_release);
}

// EXIT | CLOSE: from the client, no reply and host callback 3. The internal CLOSE of a departed client
// tells its processors, drops the record and stops the item; the reply is what the processors answered.
bool THubCP::HandleClose(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    if ((item.GetFlags() & rfTrusted) != 0) {
        // Once a stop has begun, a departure changes no game: the processors' stop lets go of every client
        // at once, and a client told that its request was stopped may well close before that.
        if (!IsStopping()) {
            for (const std::string& processor : GetClientProcessors(clientID).TakeRest())
                item.SetCommandProcessor(processor, true);
            ForwardRequest(item);
        }
        {
            std::lock_guard lock(lock_);
            TCustomHubCP::RegisterClient(clientID, false);
            ForgetClientState(clientID);
        }
        item.SetPhase(ipProcessed);
        return true;
    }
    AddResponse(item, {"CLOSE"});
    item.SetFlags(item.GetFlags() | rfNoReply);
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
    return true;
}

// ?VERSION -> VERSION HUBCP 0.14.0.0; kept, so that every processor adds its own.
bool THubCP::HandleVersion(TCommandItem& item) {
    item.SetFlags(item.GetFlags() | rfKeepCommand);
    AddResponse(item, {"VERSION", kHubInternalName, kHubFileVersion});
    return true;
}

// USE name ... -> OK, then ERROR USE "Command processor not available: name." for each name that could not
// be loaded. Each processor new to the client is loaded in this worker and sent its start line:
// [TAG tag;] INIT CP name BASEDIR datadir CALLBACK address {key value} (the client's SET values for it).
// The start line may run on another worker; the client's requests that come after it wait until it has
// run, so that none reaches the processor before its INIT (a client sends its next one on reading OK).
bool THubCP::HandleUse(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    const std::string tag = item.GetTag();
    const std::string prefix =
        tag.empty() ? std::string() : Format("%0:s %1:s;", {"TAG", TCommandItem::QuoteToken(tag)});
    std::vector<std::string> unavailable;
    for (const std::string& name : CurrentParams(item)) {
        if (Trim(name).empty() || ClientUsesProcessor(clientID, name)) continue;
        bool complete = true;
        for (const char* proc : {kProcInit, kProcOpenRequest, kProcSetRequest, kProcProcessRequest,
                                 kProcGetRequest, kProcCloseRequest}) {
            if (!GetProcessorProc(name, proc)) {
                complete = false;
                break;
            }
        }
        if (!complete) {
            // Answering OK alone would report a failure as success: the client learns which name failed,
            // the operator why.
            LogFromClient("processor not available", clientID,
                          Format("Command processor %0:s not available: %1:s",
                                 {LogExcerpt(name), LogExcerpt(ProcessorLoadError(name))}),
                          kWarningLogLevel);
            unavailable.push_back(name);
            continue;
        }

        SetClientProcessor(clientID, name, true);
        std::string line = Format("%2:s %0:s CP %1:s BASEDIR %3:s CALLBACK %4:s",
                                  {"INIT", TCommandItem::QuoteToken(name), prefix,
                                   TCommandItem::QuoteToken(GetDataDir()), CallbackAddressText()});
        for (const std::string& key : GetClientPropertyKeys(clientID, name).TakeRest())
            line += Format(" %0:s %1:s", {TCommandItem::QuoteToken(key),
                                          TCommandItem::QuoteToken(GetClientProperty(clientID, name, key))});
        AddBarrierRequest(clientID, line, rfTrusted);
    }
    AddResponse(item, {"OK"});
    for (const std::string& name : unavailable)
        AddResponse(item, {"ERROR", "USE", Format("Command processor not available: %0:s.", {name})});
    return true;
}

std::string THubCP::CallbackAddressText() const {
    const auto address = reinterpret_cast<uintptr_t>(GetCallback(hcProcessor));
    constexpr size_t digits = 2 * sizeof(void*);
    std::string text(digits, '0');
    for (size_t i = 0; i < digits; ++i)
        text[digits - 1 - i] = "0123456789ABCDEF"[(address >> (4 * i)) & 0xF];
    return text;
}

// SET {section key value} -> SET {SECTION KEY value} listing the client's processor settings.
bool THubCP::HandleSet(TCommandItem& item) {
    std::lock_guard lock(lock_);
    const TClientID clientID = item.GetClientID();
    const std::vector<std::string> params = CurrentParams(item);
    struct TSetting {
        std::string Section, Key, Value;
    };
    std::vector<TSetting> settings;
    for (size_t i = 0; i < params.size(); i += 3) {
        const std::string& section = params[i];
        const std::string key = i + 1 < params.size() ? params[i + 1] : std::string();
        const std::string value = i + 2 < params.size() ? params[i + 2] : std::string();
        if (Trim(section).empty() || key.empty() || !MaySetProcessorOption(clientID, key)) continue;
        settings.push_back({section, key, value});
    }
    if (clientID != 0 && !settings.empty()) {
        std::set<std::string> held;
        for (const std::string& fullKey : GetClientPropertyKeys(clientID, "").TakeRest())
            if (const size_t colon = fullKey.find(':');
                colon != std::string::npos && !Trim(std::string_view(fullKey).substr(0, colon)).empty())
                held.insert(fullKey);
        for (const TSetting& setting : settings) {
            held.insert(TTesselClient::PropertyKey(setting.Section, setting.Key));
            if (setting.Section.size() + setting.Key.size() + setting.Value.size() > kMaxClientSettingBytes)
                return RefuseSetting(item, "kMaxClientSettingBytes",
                                     Format("A setting has at most %0:d bytes (kMaxClientSettingBytes).",
                                            {static_cast<int64_t>(kMaxClientSettingBytes)}));
            if (held.size() > kMaxClientSettings)
                return RefuseSetting(item, "kMaxClientSettings",
                                     Format("At most %0:d settings on one connection (kMaxClientSettings).",
                                            {static_cast<int64_t>(kMaxClientSettings)}));
        }
    }
    for (const TSetting& setting : settings)
        SetClientProperty(clientID, setting.Section, setting.Key, setting.Value);
    AddResponse(item, {"SET"});
    for (const std::string& fullKey : GetClientPropertyKeys(clientID, "").TakeRest()) {
        const size_t colon = fullKey.find(':');
        const std::string section = fullKey.substr(0, colon);
        if (colon == std::string::npos || Trim(section).empty()) continue;
        const std::string key = fullKey.substr(colon + 1);
        item.AddResponseToken(section, false);
        item.AddResponseToken(key, false);
        item.AddResponseToken(GetClientProperty(clientID, section, key), false);
    }
    return true;
}

bool THubCP::RefuseSetting(TCommandItem& item, std::string_view cap, const std::string& text) {
    const TClientID clientID = item.GetClientID();
    LogFromClient(cap, clientID, Format("Client %0:d: %1:s", {static_cast<int64_t>(clientID), text}),
                  kWarningLogLevel);
    AddResponse(item, {"ERROR", "SET", text});
    return true;
}

// ?CLIENTID -> CLIENTID id; nothing for the host.
bool THubCP::HandleClientID(TCommandItem& item) {
    if (const TClientID clientID = item.GetClientID(); clientID != 0) {
        AddResponse(item, {"CLIENTID"});
        item.AddResponseInt(clientID);
    }
    return true;
}

// LISTEN port: host callback 6; no response.
bool THubCP::HandleListen(TCommandItem& item) {
    if (!IsHubController(item)) {
        RefuseCommand(item);
        return false;
    }
    DoCallback(hcListen, {static_cast<intptr_t>(item.GetIntParamOf(-1, 1))});
    return true;
}

// SENDTO [LATEST kind ticket] id ... text ... -> SENDTO and the ids reached; each receives FROM sender text,
// with LATEST only a client that was sent no newer state of the kind. Only the host and the hub's own
// requests (deliveries a processor asked for) may send: a client could forge game updates.
bool THubCP::HandleSendTo(TCommandItem& item) {
    const TClientID sender = item.GetClientID();
    if (sender != 0 && (item.GetFlags() & rfTrusted) == 0) {
        RefuseCommand(item);
        return false;
    }
    const std::vector<std::string> params = CurrentParams(item);
    std::vector<TClientID> recipients;
    size_t first = 0;
    // LATEST kind ticket: a state read at the ticket, which a newer one of its kind supersedes.
    std::optional<int64_t> ticket;
    if (params.size() >= 3 && SameText(params[0], "LATEST")) {
        ticket = ParseInt64(params[2]);
        if (ticket) first = 3;
    }
    for (; first < params.size(); ++first) {
        const int32_t id = ParseInt32(params[first], true).value_or(0);
        if (id <= 0) break;
        recipients.push_back(static_cast<TClientID>(id));
    }
    if (first >= params.size()) return true;

    const std::string separator(1, item.GetTokenSeparator());
    std::string text = Format("%0:s %1:d ", {"FROM", static_cast<int64_t>(sender)});
    for (size_t i = first; i < params.size(); ++i)
        text += TCommandItem::QuoteToken(params[i]) +
                (i + 1 < params.size() ? separator : item.GetCommandTerminator());

    AddResponse(item, {"SENDTO"});
    // One text for all recipients, which each may keep as the newest of its kind.
    const auto state = ticket ? std::make_shared<const std::string>(std::move(text)) : nullptr;
    for (TClientID recipient : recipients) {
        if (!HasClient(recipient)) continue;
        if (ticket && recipient == sender && tOwnStates && tOwnStates->Client == sender) {
            tOwnStates->States.push_back({params[1], *ticket, state});
        } else if (ticket) {
            // Two requests change a game on two workers: the state the game took last may be delivered
            // first, and the older one after it would leave the client with it.
            if (!SendNewest(recipient, state, params[1], *ticket)) continue;
        } else {
            SendText(recipient, text);
        }
        item.AddResponseInt(recipient);
    }
    return true;
}

bool THubCP::SendNewest(TClientID clientID, const std::shared_ptr<const std::string>& state,
                        std::string_view kind, int64_t ticket) {
    const std::shared_ptr<TClientChannel> channel = Channel(clientID);
    if (!channel) return false;
    // The check and the handing over under the lock that orders the client's lines.
    std::lock_guard sending(channel->SendLock());
    if (!channel->TakeNewest(kind, ticket, state)) return false;
    std::string text = *state;
    EncryptText(clientID, text);
    TCustomHubCP::SendText(clientID, text);
    return true;
}

void THubCP::SendReplyAndStates(TClientID clientID, std::string text, bool encrypt,
                                const std::vector<TOwnState>& states) {
    const std::shared_ptr<TClientChannel> channel = Channel(clientID);
    if (!channel) {
        SendReplyText(clientID, std::move(text), encrypt);
        return;
    }
    std::vector<std::string_view> lost;
    {
        // Under one hold of the lock: a request the client sends once it has the reply is answered after
        // the states too.
        std::lock_guard sending(channel->SendLock());
        if (!text.empty()) {
            if (encrypt) EncryptText(clientID, text);
            TCustomHubCP::SendText(clientID, text);
        }
        std::vector<std::string_view> sent;
        for (const TOwnState& own : states) {
            std::shared_ptr<const std::string> state = own.Text;
            if (!channel->TakeNewest(own.Kind, own.Ticket, state)) {
                // The client was sent a newer state of the kind before this reply: it comes again.
                if (std::find(sent.begin(), sent.end(), own.Kind) != sent.end()) continue;
                state = channel->KeptNewest(own.Kind);
                if (!state) {
                    lost.push_back(own.Kind);
                    continue;
                }
            }
            sent.push_back(own.Kind);
            std::string copy = *state;
            EncryptText(clientID, copy);
            TCustomHubCP::SendText(clientID, copy);
        }
    }
    for (const std::string_view kind : lost)
        LogFromClient(
            "kMaxKeptStateBytesPerClient", clientID,
            Format("Client %0:d was answered with the state %1:s as its request left it, after a newer "
                   "one that is not kept to follow the answer (kMaxKeptStateBytesPerClient is %2:d)",
                   {static_cast<int64_t>(clientID), kind, static_cast<int64_t>(kMaxKeptStateBytesPerClient)}),
            kWarningLogLevel);
}

// ?WORKERS -> WORKERS count "This command is currently unsupported."
bool THubCP::HandleWorkers(TCommandItem& item) {
    AddResponse(item, {"WORKERS"});
    item.AddResponseInt(GetThreads());
    item.AddResponseToken("This command is currently unsupported.", false);
    return true;
}

// ---- environment --------------------------------------------------------------------------------------

std::string THubCP::ExpandEnvironment(std::string_view text) const {
    std::string result(text);
    if (result.find_first_of("%$") == std::string::npos) return result;

    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view value(*entry);
        if (value.size() < 2 || value.front() == '=') continue;
        entries.emplace_back(value);
    }
    // With "$" references a longer name must go before a name it starts with ($HOMEDIR before $HOME).
    if (result.find('$') != std::string::npos) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const std::string& a, const std::string& b) { return CompareText(a, b) > 0; });
    }
    for (const std::string& entry : entries) {
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        const std::string_view value =
            equals == std::string::npos ? std::string_view() : std::string_view(entry).substr(equals + 1);
        if (result.find('%') != std::string::npos)
            result = ReplaceAllIgnoringCase(result, "%" + name + "%", value);
        if (result.find('$') != std::string::npos) result = ReplaceAll(result, "$" + name, value);
        if (result.find_first_of("%$") == std::string::npos) break;
    }
    return result;
}

// ---- login ----------------------------------------------------------------------------------------------

void THubCP::SetClock(TClock clock) {
    std::lock_guard lock(loginLock_);
    clock_ = std::move(clock);
}

void THubCP::SetRandomSource(std::shared_ptr<TRandomSource> source) {
    std::lock_guard lock(loginLock_);
    random_ = std::move(source);
}

TDateTime THubCP::Now() const {
    TClock clock;
    {
        std::lock_guard lock(loginLock_);
        clock = clock_;
    }
    return NowUTC(clock);
}

std::string THubCP::NewChallenge() const {
    std::shared_ptr<TRandomSource> source;
    {
        std::lock_guard lock(loginLock_);
        source = random_;
    }
    return CreateChallenge(source ? *source : SystemRandom());
}

std::shared_ptr<const TOpenSSLSignature> THubCP::ServerKey() const {
    std::lock_guard lock(keyLock_);
    return serverKey_;
}

std::string THubCP::SignText(std::string_view text) const {
    const std::shared_ptr<const TOpenSSLSignature> key = ServerKey();
    return key ? key->Sign(text) : std::string();
}

// ?AUTH [USER name] [PUBKEY key] -> AUTH ENABLED 0|1 [PUBKEY pem] [AUTHKEY challenge [signature]]
//   With authentication off there is no challenge. A key of an active user becomes the client's login key;
//   an unknown one is recorded as a pending user.
bool THubCP::HandleAuthQuery(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    const std::vector<std::string> params = CurrentParams(item);
    const size_t count = params.size();
    std::string userName;
    std::string pubKey;
    for (size_t i = 0; i < count; ++i) {
        if (SameText(params[i], "USER") && ++i < count) userName = params[i];
        if (i < count && SameText(params[i], "PUBKEY") && ++i < count) pubKey = params[i];
    }
    // Keys that are too long or not on the hub's curve are never looked up nor stored.
    if (clientID != 0 && IsClientPublicKey(pubKey)) {
        if (IsActiveUser(pubKey))
            SetClientProperty(clientID, "", "CLIENTKEY", pubKey);
        else
            RecordPendingUser(clientID, userName, pubKey);
    }

    const bool required = GetRequireAuth();
    AddResponse(item, {"AUTH", "ENABLED", required ? "1" : "0"});
    const std::shared_ptr<const TOpenSSLSignature> key = ServerKey();
    if (key) {
        item.AddResponseToken("PUBKEY", false);
        item.AddResponseToken(key->GetPublicKeyPEM(), false);
    }
    if (!required) return true;

    std::string challenge = GetClientProperty(clientID, "", "AUTHKEY");
    const TDateTime now = Now();
    if (challenge.empty() || !IsChallengeReusable(GetClientPropertyFloat(clientID, "", "LOGINTIME"), now)) {
        try {
            challenge = NewChallenge();
        } catch (const std::exception&) {
            item.AddResponseToken("ERROR", false);
            item.AddResponseToken("Couldn't create auth key.", false);
            return false;
        }
        SetClientProperty(clientID, "", "AUTHKEY", challenge);
        SetClientPropertyFloat(clientID, "", "LOGINTIME", now);
    }
    item.AddResponseToken("AUTHKEY", false);
    item.AddResponseToken(challenge, false);
    if (key) item.AddResponseToken(key->Sign(challenge), false);
    return true;
}

void THubCP::RecordPendingUser(TClientID clientID, std::string_view userName, std::string_view pubKey) {
    // Anybody may ask before logging in: rows of any length would let a client fill the disk.
    if (userName.size() > kMaxUserNameLength) return;
    // The operator decides by the address too, and the caps per address and network count by it: a row
    // without one would escape them.
    const std::string ip = GetClientProperty(clientID, "", "IP");
    if (Trim(ip).empty()) return;
    const std::shared_ptr<TClientChannel> channel = Channel(clientID);
    if (!channel || !channel->TakePendingAllowance()) return;
    using TResult = TUsersDatabase::TPendingResult;
    const TResult result = RegisterPendingUser(userName, ip, pubKey);
    // Names and addresses come from outside: escaped, they cannot start a log line of their own.
    const auto shown = [](std::string_view text) { return EscapeControlCharacters(text); };
    std::string reason;
    switch (result.Kind) {
    case TResult::added:
    case TResult::named:
        return;
    case TResult::nameHeld:
        // The name's owner may be the one refused: the operator compares the fingerprints with the key the
        // owner holds and approves or removes the pending row.
        reason = Format("with key %0:s refused: the name is held by a pending user from %1:s with key %2:s",
                        {KeyFingerprint(pubKey), shown(result.HolderIP), KeyFingerprint(result.HolderKey)});
        break;
    case TResult::tableFull:
        reason = Format("refused: kMaxPendingUsers (%0:d) pending users are waiting for approval",
                        {kMaxPendingUsers});
        break;
    case TResult::addressFull:
        reason = Format("refused: kMaxPendingUsersPerAddress (%0:d) pending users from this address are "
                        "waiting for approval",
                        {kMaxPendingUsersPerAddress});
        break;
    case TResult::networkFull:
        reason = Format("refused: kMaxPendingUsersPerNetwork (%0:d) pending users from %1:s are waiting for "
                        "approval",
                        {kMaxPendingUsersPerNetwork, TUsersDatabase::NetworkOf(ip)});
        break;
    case TResult::keyKnown:
    case TResult::nameTaken:
    case TResult::failed:
        // Nothing the operator needs to hear of (a failure was logged): the allowance goes back.
        channel->ReturnPendingAllowance();
        return;
    }
    LogFromClient(
        Format("registration refused %0:d", {static_cast<int32_t>(result.Kind)}), clientID,
        Format("Registration of user \"%0:s\" from %1:s %2:s", {shown(userName), shown(ip), reason}),
        kWarningLogLevel);
}

// AUTH signature -> AUTH OK, or AUTH ERROR: that answer goes out at once, the host is asked to close the
// connection, and nothing else of the request runs or is answered.
bool THubCP::HandleAuth(TCommandItem& item) {
    const TClientID clientID = item.GetClientID();
    const std::string signature = item.GetParamOf(-1, 1);
    const std::string clientKey = GetClientProperty(clientID, "", "CLIENTKEY");
    const std::string challenge = GetClientProperty(clientID, "", "AUTHKEY");
    bool valid = false;
    if (!clientKey.empty() && !challenge.empty()) {
        TOpenSSLSignature verifier;
        valid = verifier.LoadPublicKey(clientKey) && verifier.Verify(challenge, signature);
    }
    SetClientPropertyInt(clientID, "", "AUTH", valid ? 1 : 0);
    AddResponse(item, {"AUTH", valid ? "OK" : "ERROR"});
    if (valid) return true;

    SendReply(item, item.GetCommandIndex());
    DoCallback(hcCloseClient, {static_cast<intptr_t>(clientID)});
    item.ClearTokens();
    item.SetFlags(item.GetFlags() | rfNoReply);
    item.SetPhase(ipProcessed);
    return false;
}

// ?PUBKEY -> PUBKEY [Base64 of the server key's SubjectPublicKeyInfo]
bool THubCP::HandlePubKey(TCommandItem& item) {
    AddResponse(item, {"PUBKEY"});
    if (const std::shared_ptr<const TOpenSSLSignature> key = ServerKey())
        item.AddResponseToken(PemBody(key->GetPublicKeyPEM()), false);
    return true;
}

// ---- key exchange and transport encryption -----------------------------------------------------------

// ENCRYPT DHE_ECDSA_WITH_AES_256_CBC_SHA256 value p g -> ENCRYPT own-value signature, in clear like every
// reply of the same request. Errors: ERROR "Unsupported key exchange algorithm";
// ERROR ENCRYPT "Crytography services not available." (a key already agreed, another group, a bad value).
bool THubCP::HandleEncrypt(TCommandItem& item) {
    const std::vector<std::string> params = CurrentParams(item);
    const auto param = [&params](size_t i) { return i < params.size() ? params[i] : std::string(); };
    if (!SameText(param(0), kKeyExchangeAlgorithm)) {
        AddResponse(item, {"ERROR", "Unsupported key exchange algorithm"});
        return false;
    }
    const std::string own = EstablishSessionKey(item.GetClientID(), param(1), param(2), param(3));
    if (own.empty()) {
        AddResponse(item, {"ERROR", "ENCRYPT", "Crytography services not available."});
        return false;
    }
    item.SetFlags(item.GetFlags() | rfClearReply);
    AddResponse(item, {"ENCRYPT", own, SignText(own)});
    return true;
}

std::string THubCP::EstablishSessionKey(TClientID clientID, std::string_view peerValue,
                                        std::string_view prime, std::string_view generator) {
    const std::shared_ptr<TClientChannel> channel = Channel(clientID);
    if (!channel || channel->HasKey()) return {};
    std::optional<TSessionKey> agreed = AgreeSessionKey(peerValue, prime, generator);
    if (!agreed) return {};
    // Two exchanges of one client may race: only the first one's key is taken.
    if (!channel->SetKey(std::move(agreed->Key))) return {};
    return agreed->OwnValue;
}

std::shared_ptr<TClientChannel> THubCP::FindChannel(TClientID clientID) const {
    std::lock_guard lock(channelsLock_);
    auto it = channels_.find(clientID);
    return it == channels_.end() ? nullptr : it->second;
}

std::shared_ptr<TClientChannel> THubCP::Channel(TClientID clientID) {
    if (clientID == 0) return nullptr;
    // Under the hub lock, so that a record dropped meanwhile cannot leave a channel behind.
    std::lock_guard lock(lock_);
    if (!HasClient(clientID)) return nullptr;
    std::lock_guard channels(channelsLock_);
    std::shared_ptr<TClientChannel>& channel = channels_[clientID];
    if (!channel) channel = std::make_shared<TClientChannel>();
    return channel;
}

bool THubCP::DecryptRequest(TCommandItem& item) {
    if ((item.GetFlags() & rfTrusted) != 0) return false;
    const TClientID clientID = item.GetClientID();
    const std::shared_ptr<TClientChannel> channel = FindChannel(clientID);
    if (!channel || !channel->HasKey()) return false;
    // A Base64 line is one token; a line in clear is never taken as it is once the key is agreed.
    const std::optional<std::string> plain = DecryptText(clientID, item.GetParamOf(0, 0));
    item.SetText(plain.value_or(std::string()));
    item.Parse();
    if (!plain) item.SetFlags(item.GetFlags() | rfNoReply);
    return plain.has_value();
}

std::optional<std::string> THubCP::DecryptText(TClientID clientID, std::string_view line) {
    const std::shared_ptr<TClientChannel> channel = FindChannel(clientID);
    if (!channel) return std::nullopt;
    return channel->Decrypt(line);
}

bool THubCP::EncryptText(TClientID clientID, std::string& text) {
    const std::shared_ptr<TClientChannel> channel = FindChannel(clientID);
    return channel && channel->Encrypt(text);
}

// ---- users database -----------------------------------------------------------------------------------

bool THubCP::EnsureServerKey() {
    std::string failure;
    const std::string folder = GetDataDir();
    {
        std::lock_guard lock(databaseLock_);
        if (ServerKey()) return true;
        TUsersDatabase database(folder);
        try {
            std::optional<std::string> stored = database.ReadConfig(kServerKeyName);
            auto key = std::make_shared<TOpenSSLSignature>();
            if (stored && !Trim(*stored).empty()) {
                if (!IsServerPrivateKey(*stored) || !key->LoadPrivateKey(*stored))
                    failure = Format("the key stored in \"%0:s\" is not a private key on %1:s",
                                     {database.GetFileName(), "secp256k1"});
                Wipe(*stored);
            } else if (!key->GenerateKey()) {
                failure = "no key could be generated";
            } else {
                std::string pem = key->GetPrivateKeyPEM();
                try {
                    database.WriteConfig(kServerKeyName, pem);
                } catch (...) {
                    Wipe(pem);
                    throw;
                }
                Wipe(pem);
            }
            if (failure.empty()) {
                std::lock_guard keyLock(keyLock_);
                serverKey_ = std::move(key);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (failure.empty()) return true;
    Log(Format("Server key not available: %0:s", {failure}), kErrorLogLevel);
    return false;
}

void THubCP::StoreServerKey(const std::string& privateKey) {
    std::string failure;
    if (!IsServerPrivateKey(privateKey)) {
        failure = "the KEY option holds no private key on secp256k1";
    } else {
        const std::string folder = GetDataDir();
        std::lock_guard lock(databaseLock_);
        try {
            TUsersDatabase(folder).WriteConfig(kServerKeyName, privateKey);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) Log(Format("Server key not stored: %0:s", {failure}), kErrorLogLevel);
}

bool THubCP::IsActiveUser(std::string_view pubKey) {
    std::string failure;
    TUsersDatabase database(GetDataDir());
    try {
        // A lookup changes nothing: the logins of other clients do not wait for it, and SQLite keeps it
        // apart from a registration that writes. Only a file that is to be made or mended needs the lock.
        if (database.IsReady()) return database.IsActiveUser(pubKey);
        std::lock_guard lock(databaseLock_);
        return database.IsActiveUser(pubKey);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    Log(failure, kWarningLogLevel);
    return false;
}

TUsersDatabase::TPendingResult THubCP::RegisterPendingUser(std::string_view userName, std::string_view ip,
                                                           std::string_view pubKey) {
    std::string failure;
    const std::string folder = GetDataDir();
    const TDateTime now = Now();
    {
        std::lock_guard lock(databaseLock_);
        try {
            return TUsersDatabase(folder).RegisterPendingUser(userName, ip, pubKey, now);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    Log(failure, kWarningLogLevel);
    TUsersDatabase::TPendingResult failed;
    failed.Kind = TUsersDatabase::TPendingResult::failed;
    return failed;
}

} // namespace tolvane
