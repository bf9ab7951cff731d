#include "client/net/TolvaneClient.h"

#include "base/Format.h"
#include "base/Plugin.h"
#include "base/Strings.h"
#include "settings/AppSettings.h"
#include "settings/VersionInfo.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <sys/stat.h>
#include <utility>

namespace tolvane {

namespace {

constexpr const char* kHubLibraryName = "hubcp";
constexpr const char* kLocalStart =
    "SET tolvanecp DATADIR \"%0:s\";USE tolvanecp; ?CLIENTID; OPTIONS DirectUpdate -1;";

// Answers that only confirm a command (SENDTO: the hub's delivery of a notification): nothing to apply,
// and nothing to report either.
bool IsAcknowledgement(const std::string& keyword) {
    static constexpr const char* kAcknowledgements[] = {"OK", "NOP", "SET", "OPTIONS", "SENDTO"};
    return std::find(std::begin(kAcknowledgements), std::end(kAcknowledgements), keyword) !=
           std::end(kAcknowledgements);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string VersionString(const char* name) {
    std::vector<std::string> list;
    GetVersionStrings(list);
    return VersionStringValue(list, name);
}

} // namespace

bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string DoubleEvery(std::string_view text, char quote) {
    std::string quoted;
    for (char c : text) {
        quoted.push_back(c);
        if (c == quote) quoted.push_back(quote);
    }
    return quoted;
}

std::string QuoteInside(std::string_view text) {
    return DoubleEvery(text, '"');
}

std::string KeepThreeVersionParts(std::string_view text) {
    size_t dots = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '.' && ++dots == 3) return std::string(text.substr(0, i));
    return std::string(text);
}

TTolvaneClient::TTolvaneClient(TEventQueue& queue, TClock clock)
    : TTolvaneCache(std::move(clock)), queue_(queue), currentServer_("localhost", kDefaultPort) {
    knownServers_.emplace_back("localhost", kDefaultPort);
}

// The command client goes first and runs nothing of this object while it stops.
TTolvaneClient::~TTolvaneClient() {
    commandClient_.reset();
}

std::unique_ptr<TCommandClient> TTolvaneClient::CreateCommandClient(TEventQueue& queue) {
    return std::make_unique<TCommandClient>(queue);
}

void TTolvaneClient::RegisterReplyHandlers() {
    commandClient_ = CreateCommandClient(queue_);
    TCommandClient& client = *commandClient_;
    client.ArrivalClock = UTCClock();
    const auto bind = [this, &client](const char* keyword, void (TTolvaneClient::*handler)(TCommandItem&)) {
        client.RegisterHandler(keyword, [this, handler](TCommandItem& item) { (this->*handler)(item); });
    };
    bind("CLIENTID", &TTolvaneClient::HandleClientID);
    bind("INIT", &TTolvaneClient::HandleInit);
    bind("ECHO", &TTolvaneClient::HandleEcho);
    bind("VERSION", &TTolvaneClient::HandleVersion);
    bind("VERSIONNAME", &TTolvaneClient::HandleVersionName);
    bind("CLOSE", &TTolvaneClient::HandleClose);
    bind("ERROR", &TTolvaneClient::HandleError);
    bind("SID ERROR", &TTolvaneClient::HandleError);
    bind("PLAYERID ERROR", &TTolvaneClient::HandleError);
    bind("FROM", &TTolvaneClient::HandleFrom);
    bind("SID", &TTolvaneClient::HandleSid);
    bind("SID PLAYERID", &TTolvaneClient::HandlePlayerID);
    bind("MAP", &TTolvaneClient::HandleMap);
    bind("NOTICE", &TTolvaneClient::HandleNotice);
    bind("SID NOTICE", &TTolvaneClient::HandleSidNotice);
    bind("NOTICE SID", &TTolvaneClient::HandleNoticeSession);
    bind("NOTICE SID PLAYERID", &TTolvaneClient::HandleNoticePlayer);
    bind("PUBKEY", &TTolvaneClient::HandlePubKey);
    bind("AUTH", &TTolvaneClient::HandleAuth);
    bind("ENCRYPT", &TTolvaneClient::HandleEncrypt);
    bind("NOTICE SESSIONLISTCHANGE", &TTolvaneClient::HandleNoticeSessionListChange);
    bind("NOTICE SID CHANGE", &TTolvaneClient::HandleNoticeSessionChange);
    bind("NOTICE RULESCHANGE", &TTolvaneClient::HandleNoticeRulesChange);
    bind("NOTICE SID PLAYERLISTCHANGE", &TTolvaneClient::HandleNoticePlayerListChange);
    bind("NOTICE PLAYERID CHANGE", &TTolvaneClient::HandleNoticePlayerChange);
    bind("SESSIONLIST", &TTolvaneClient::HandleSessionList);
    bind("SID QINFO", &TTolvaneClient::HandleSessionQInfo);
    bind("SID STATUS", &TTolvaneClient::HandleSessionStatus);
    bind("SID PLAYERS", &TTolvaneClient::HandlePlayers);
    bind("SID RULES", &TTolvaneClient::HandleRules);
    bind("SID CHAT", &TTolvaneClient::HandleChat);
    bind("SID DISCONNECT", &TTolvaneClient::HandleSessionDisconnect);
    bind("SID TRACKS", &TTolvaneClient::HandleTracks);
    bind("PLAYERID QINFO", &TTolvaneClient::HandlePlayerQInfo);
    bind("PLAYERID ROLL", &TTolvaneClient::HandlePlayerRoll);
    bind("PLAYERID BUILD", &TTolvaneClient::HandlePlayerBuild);
    bind("PLAYERID ALLOWANCE", &TTolvaneClient::HandlePlayerAllowance);
    bind("PLAYERID CONNECT", &TTolvaneClient::HandlePlayerConnect);
    bind("PLAYERID DISCONNECT", &TTolvaneClient::HandlePlayerDisconnect);
    bind("PLAYERID DONE", &TTolvaneClient::HandlePlayerDone);
    bind("PLAYERID POS", &TTolvaneClient::HandlePlayerPos);
    bind("PLAYERID NEXTSWITCH", &TTolvaneClient::HandlePlayerNextSwitch);
    bind("PLAYERID ITINERARY", &TTolvaneClient::HandlePlayerItinerary);
    bind("PLAYERID FERRIES", &TTolvaneClient::HandlePlayerFerries);
    bind("PLAYERID JOINTVENTURE", &TTolvaneClient::HandlePlayerJointVenture);
    bind("PLAYERID DECLARE", &TTolvaneClient::HandlePlayerDeclare);
    bind("PLAYERID TERMINAL", &TTolvaneClient::HandleTerminal);
    bind("SID TERMINAL", &TTolvaneClient::HandleTerminal);
    bind("MAPS", &TTolvaneClient::HandleMaps);
    bind("COORD", &TTolvaneClient::HandleCoord);
    bind("MAP LAYOUT", &TTolvaneClient::HandleMapLayout);
    bind("MAP DESTINATIONS", &TTolvaneClient::HandleMapDestinations);
    bind("MAP BORDERS", &TTolvaneClient::HandleMapBorders);
    bind("MAP RIVERS", &TTolvaneClient::HandleMapRivers);
    bind("MAP STREAMS", &TTolvaneClient::HandleMapStreams);
    bind("MAP BOUNDARIES", &TTolvaneClient::HandleMapBoundaries);
    bind("MAP TRACKS", &TTolvaneClient::HandleMapTracks);
    bind("MAP FERRIES", &TTolvaneClient::HandleMapFerries);
    bind("MAP LABELS", &TTolvaneClient::HandleMapLabels);
    bind("MAP INTERIOR", &TTolvaneClient::HandleMapInterior);
    bind("MAP SPECIAL", &TTolvaneClient::HandleMapSpecial);
    bind("MAP ICON", &TTolvaneClient::HandleMapIcon);
    client.SetTag(true);
    client.OnReceive = [this](TCommandClient&, const std::string& text) { ReceiveText(text); };
    client.OnStateChange = [this](TCommandClient&, int32_t state) { ConnectionStateChanged(state); };
    client.OnLog = [this](const std::string& text) { Log(text); };
}

void TTolvaneClient::Connect() {
    if (!commandClient_) return;
    // Stopped, not asked to close: its end is queued ahead of the new connection's start, and nothing of
    // it arrives after. Its end is the player's wish.
    loginUnderWay_ = false;
    if (commandClient_->GetState() != TCommandClient::kDisconnected) commandClient_->SetActive(false);
    // Only a key pinned for this very host and port is trusted; a key of another server never is.
    currentServer_.Key.clear();
    for (const TServer& server : knownServers_)
        if (SameText(server.Host, currentServer_.Host) && server.Port == currentServer_.Port) {
            currentServer_.Key = server.Key;
            break;
        }
    offeredServerKey_.clear();
    loginFailed_ = false;
    commandClient_->SetHost(GetHost());
    commandClient_->SetPort(GetPort());
    commandClient_->LocalFolder = LocalProcessorFolder;
    commandClient_->SetActive(true);
}

void TTolvaneClient::Disconnect() {
    if (!commandClient_) return;
    const bool remote = commandClient_->GetPort() != 0;
    loginUnderWay_ = false; // its end is the player's wish
    SendCommand(remote ? "CLOSE;" : "TERMINATE;");
    // Before the line is encrypted the server may not answer at all, or may already wait for encrypted
    // lines and drop this one; nothing of a game exists yet, so the client ends the connection itself.
    if (remote && !commandClient_->IsEncrypted()) {
        commandClient_->SetActive(false);
        return;
    }
    // Afterwards the server closes the connection; one that stalls does not keep it for good.
    if (remote) commandClient_->EndWithin(kCloseWait);
}

bool TTolvaneClient::IsConnected() const {
    return commandClient_ && commandClient_->GetState() == TCommandClient::kConnected;
}

std::string TTolvaneClient::GetConnectionError() const {
    return commandClient_ ? commandClient_->GetLastError() : std::string();
}

void TTolvaneClient::SendCommand(const std::string& text) {
    if (OnCommunicationStart) OnCommunicationStart(*this);
    if (OnCommandSent) OnCommandSent(*this, kTextKind, text);
    if (commandClient_) commandClient_->Send(text);
}

void TTolvaneClient::UseGameProcessor() {
    SendCommand("USE tolvanecp; ?CLIENTID;");
}

void TTolvaneClient::Log(const std::string& text) const {
    if (OnLog) OnLog(text);
}

void TTolvaneClient::ReceiveText(const std::string& text) {
    // A peer that failed the login has proved nothing: lines of it that were still queued when the
    // connection was dropped are not taken either.
    if (!commandClient_ || loginFailed_) return;
    if (OnReplyReceived) OnReplyReceived(*this, kTextKind, text);
    loggedKinds_.clear();
    TCommandItem item;
    item.SetText(text);
    item.Parse();
    const bool clearLine = GetPort() != 0 && !commandClient_->IsEncrypted();
    // Whether any reply of the line was one the client knows, else the first it does not.
    bool known = false;
    std::string unknown;
    // One reply that cannot be applied must neither hide the rest of the batch nor hold back its
    // notifications.
    for (bool more = item.FirstCommand(); more; more = item.NextCommand()) {
        const int32_t index = item.GetCommandIndex();
        item.FirstParam(false);
        const std::string keyword = item.GetCommand();
        // Until the key exchange has proved a remote server, its lines carry the exchange and nothing
        // else: a peer that skipped it would otherwise be served in clear.
        if (GetPort() != 0 && !commandClient_->IsEncrypted() && !SameText(keyword, "PUBKEY") &&
            !SameText(keyword, "ENCRYPT") &&
            !(SameText(keyword, "ERROR") && SameText(item.GetParam(1), "ENCRYPT"))) {
            FailLogin(Format(kAuthenticationError, {GetHost()}));
            break;
        }
        try {
            if (commandClient_->ProcessCommand(keyword, item) || IsAcknowledgement(keyword))
                known = true;
            else if (unknown.empty())
                unknown = keyword;
        } catch (const std::exception& e) {
            known = true;
            Log(Format("Reply %0:s not applied: %1:s", {keyword, e.what()}));
        }
        if (!commandClient_ || loginFailed_) break;
        // The signature of the exchange covers its own value only: whatever follows it on its clear line
        // could have been added on the way.
        if (clearLine && commandClient_->IsEncrypted()) break;
        // A handler may have split its command; the walk goes on after what it handled.
        if (item.GetCommandIndex() < index) break;
    }
    if (!known && !unknown.empty() && !std::exchange(unknownLineLogged_, true))
        Log(Format("Reply line not applied: the client knows none of its replies (%0:s).", {unknown}));
    if (OnCommunicationIdle && commandClient_ && commandClient_->GetPendingCount() == 0)
        OnCommunicationIdle(*this);
    FlushGameEvents();
}

void TTolvaneClient::ConnectionStateChanged() {
    if (commandClient_) ConnectionStateChanged(commandClient_->GetState());
}

void TTolvaneClient::ConnectionStateChanged(int32_t state) {
    if (!commandClient_) return;
    // A stop of a connected client tells of its end twice.
    if (state == TCommandClient::kDisconnected && notifiedState_ == TCommandClient::kDisconnected) return;
    notifiedState_ = state;
    switch (state) {
    case TCommandClient::kDisconnected: {
        // A login that ended before the first data, while nobody said why: the connection's own reason,
        // else the server ended it. Told once the windows show the connection as ended.
        std::string loginFailure;
        if (std::exchange(loginUnderWay_, false)) {
            loginFailure = commandClient_->GetLastError();
            if (loginFailure.empty()) {
                loginFailure =
                    Format("Connection to server %0:s closed by the server during the login.", {GetHost()});
                Log(loginFailure);
            }
        }
        Clear();
        mapRequests_.clear();
        listInfoAsked_.clear();
        betweenRaces_.clear();
        raceCountAtTerminals_.clear();
        listFollowsAsked_ = 0;
        listFollowedLast_ = 0;
        layoutsPending_.clear();
        seatsAsked_.clear();
        if (OnDisconnected) OnDisconnected(*this);
        if (!loginFailure.empty()) ShowError(loginFailure);
        break;
    }
    case TCommandClient::kConnecting:
        unknownLineLogged_ = false;
        // A connection to a server that fails before it is made fails the login as well: the player is told.
        loginUnderWay_ = GetPort() != 0;
        if (OnConnecting) OnConnecting(*this);
        break;
    case TCommandClient::kConnected:
        RememberCurrentServer();
        if (GetPort() != 0) {
            loginUnderWay_ = true;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(LoginTimeout).count();
            commandClient_->EndLoginWithin(
                LoginTimeout,
                Format(
                    "Connection to server %0:s closed: the server did not complete the login within %1:d s.",
                    {GetHost(), static_cast<int64_t>(seconds)}));
            // The server's key comes first: nothing of the login goes out before the line is encrypted
            // under a key exchange that this key signed.
            offeredServerKey_.clear();
            commandClient_->Send("?PUBKEY;");
        } else {
            TAppSettings settings;
            const std::string folder = settings.ReadStringDefault("DataDirectory", "");
            if (!IsFolder(folder) || HasControlByte(folder)) {
                if (OnErrorDialog)
                    OnErrorDialog(
                        "Error",
                        Format("Invalid data directory:%1:s%0:s%1:sPlease go to \"Tools \xE2\x9E\x9C "
                               "Options\" and set up a valid data directory before using a local "
                               "connection.",
                               {folder, "\r\n\r\n"}));
                commandClient_->SetActive(false);
                return;
            }
            SendCommand(Format(kLocalStart, {QuoteInside(folder)}));
        }
        if (OnSocketConnected) OnSocketConnected(*this);
        break;
    default:
        break;
    }
}

// ---- servers ------------------------------------------------------------------------------------------

int32_t TTolvaneClient::GetKnownServerCount() const {
    return static_cast<int32_t>(knownServers_.size());
}

void TTolvaneClient::SetKnownServerCount(int32_t count) {
    if (count < 0) return;
    knownServers_.resize(static_cast<size_t>(count));
}

std::string TTolvaneClient::GetKnownServerHost(int32_t index) const {
    return index >= 0 && index < GetKnownServerCount() ? knownServers_[static_cast<size_t>(index)].Host
                                                       : std::string();
}

void TTolvaneClient::SetKnownServerHost(int32_t index, const std::string& value) {
    if (index >= 0 && index < GetKnownServerCount()) knownServers_[static_cast<size_t>(index)].Host = value;
}

uint16_t TTolvaneClient::GetKnownServerPort(int32_t index) const {
    return index >= 0 && index < GetKnownServerCount() ? knownServers_[static_cast<size_t>(index)].Port : 0;
}

void TTolvaneClient::SetKnownServerPort(int32_t index, uint16_t value) {
    if (index >= 0 && index < GetKnownServerCount()) knownServers_[static_cast<size_t>(index)].Port = value;
}

std::string TTolvaneClient::GetKnownServerKey(int32_t index) const {
    return index >= 0 && index < GetKnownServerCount() ? knownServers_[static_cast<size_t>(index)].Key
                                                       : std::string();
}

void TTolvaneClient::SetKnownServerKey(int32_t index, const std::string& value) {
    if (index >= 0 && index < GetKnownServerCount()) knownServers_[static_cast<size_t>(index)].Key = value;
}

void TTolvaneClient::RememberCurrentServer() {
    for (TServer& server : knownServers_) {
        if (SameText(server.Host, currentServer_.Host) && server.Port == currentServer_.Port) {
            server = currentServer_;
            return;
        }
    }
    knownServers_.push_back(currentServer_);
}

std::string TTolvaneClient::GetHost() const {
    return currentServer_.Host;
}

void TTolvaneClient::SetHost(const std::string& value) {
    currentServer_.Host = value;
}

uint16_t TTolvaneClient::GetPort() const {
    return currentServer_.Port;
}

void TTolvaneClient::SetPort(uint16_t value) {
    currentServer_.Port = value;
}

std::string TTolvaneClient::GetLogin() const {
    return login_;
}

void TTolvaneClient::SetLogin(const std::string& value) {
    login_ = value;
}

std::string TTolvaneClient::GetServerKey() const {
    return currentServer_.Key;
}

void TTolvaneClient::SetServerKey(const std::string& value) {
    currentServer_.Key = value;
}

// ---- program information and settings -----------------------------------------------------------------

std::string TTolvaneClient::GetFileVersion() const {
    return KeepThreeVersionParts(VersionString("FileVersion"));
}

std::string TTolvaneClient::GetProductVersion() const {
    return VersionString("ProductVersion");
}

std::string TTolvaneClient::LocalProcessorPath() const {
    return FindProcessorFile(kHubLibraryName, LocalProcessorFolder).value_or(std::string());
}

std::string TTolvaneClient::GetHelpFilePath() const {
    return ProgramFolder() + "/tolvane.chm";
}

double TTolvaneClient::GetShowCoordinates() const {
    return TAppSettings().ReadIntegerDefault("ShowCoordinates", 4);
}

int32_t TTolvaneClient::GetRotateMap() const {
    return TAppSettings().ReadIntegerDefault("RotateMap", 1);
}

double TTolvaneClient::GetMapExteriorIntensity() const {
    const double value = TAppSettings().ReadIntegerDefault("MapExteriorIntensity", 75) / 100.0;
    return std::clamp(value, 0.0, 1.0);
}

void TTolvaneClient::SetServerVersion(std::string_view text) {
    TTolvaneCache::SetServerVersion(KeepThreeVersionParts(text));
}

} // namespace tolvane
