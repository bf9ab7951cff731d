#pragma once
// The client's protocol object and the one cached model: the server to talk to, the command connection,
// the table of reply handlers through which received batches update the cache, and the notifications the
// windows listen to.

#include "base/EventQueue.h"
#include "client/net/CommandClient.h"
#include "client/net/TolvaneCache.h"
#include "protocol/CommandItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Window thread only, like the cache it is.
class TTolvaneClient : public TTolvaneCache {
public:
    // A command server, or with port 0 local play with the hub library.
    struct TServer {
        std::string Host;
        uint16_t Port = 0;
        std::string Key; // the server's PEM public key from its last login answer

        TServer() = default;
        TServer(std::string host, uint16_t port) : Host(std::move(host)), Port(port) {}
    };

    static constexpr uint16_t kDefaultPort = 7777;
    // The Kind of OnCommandSent and OnReplyReceived.
    static constexpr int32_t kTextKind = 4;
    static constexpr uint8_t kToastInfo = 1;
    static constexpr uint8_t kToastError = 2;

    using TNotify = std::function<void(TTolvaneClient& sender)>;
    using TTextNotify = std::function<void(TTolvaneClient& sender, int32_t kind, const std::string& text)>;

    // Main-thread events go through `queue`; the clock is the cache's.
    explicit TTolvaneClient(TEventQueue& queue, TClock clock = {});
    ~TTolvaneClient() override;

    // Creates the command connection and binds the reply table; the main window calls it once.
    virtual void RegisterReplyHandlers();
    // Connects the command client to the current server.
    virtual void Connect();
    // Asks the server to close the connection ("CLOSE;"), or the local hub to end ("TERMINATE;").
    virtual void Disconnect();
    bool IsConnected() const;
    // Every command of the client goes out here, after OnCommunicationStart and OnCommandSent.
    virtual void SendCommand(const std::string& text);
    virtual void UseGameProcessor();

    // The command client's receive event: one decrypted line, a batch of replies.
    virtual void ReceiveText(const std::string& text);
    // The command client's state event.
    virtual void ConnectionStateChanged();

    // Known servers; an index outside the list reads empty and is not written.
    virtual int32_t GetKnownServerCount() const;
    virtual void SetKnownServerCount(int32_t count);
    virtual std::string GetKnownServerHost(int32_t index) const;
    virtual void SetKnownServerHost(int32_t index, const std::string& value);
    virtual uint16_t GetKnownServerPort(int32_t index) const;
    virtual void SetKnownServerPort(int32_t index, uint16_t value);
    virtual std::string GetKnownServerKey(int32_t index) const;
    virtual void SetKnownServerKey(int32_t index, const std::string& value);
    // The current server overwrites the first known entry with its host (ignoring case) and port, else
    // is appended.
    void RememberCurrentServer();

    virtual std::string GetHost() const;
    virtual void SetHost(const std::string& value);
    virtual uint16_t GetPort() const;
    virtual void SetPort(uint16_t value);
    virtual std::string GetLogin() const;
    virtual void SetLogin(const std::string& value);
    virtual std::string GetServerKey() const;
    virtual void SetServerKey(const std::string& value);

    virtual std::string GetFileVersion() const;
    virtual std::string GetProductVersion() const;
    // The hub library for local play (libhubcp.so in LocalProcessorFolder), "" when it is not there.
    virtual std::string LocalProcessorPath() const;
    virtual std::string GetHelpFilePath() const;
    virtual double GetShowCoordinates() const;
    virtual int32_t GetRotateMap() const;
    virtual double GetMapExteriorIntensity() const; // 0..1
    // The client's public key, created and stored in the settings on first use; "" without crypto.
    virtual std::string ClientPublicKey();

    // Keeps three parts of a longer version.
    void SetServerVersion(std::string_view text) override;

    // Who plays the new player of the active session (a tag of the ADDPLAYER answer).
    virtual void SetActiveSessionPlayerConnected(TPlayerID playerID, bool connect);

    TCommandClient* CommandClient() const { return commandClient_.get(); }

    // Ids named by the reply being dispatched.
    TSessionID ReplySessionID = 0;
    TPlayerID ReplyPlayerID = 0;
    TMapID ReplyMapID = 0;

    // Folder of the hub library for local play; empty means the program's folder.
    std::string LocalProcessorFolder;

    TNotify OnConnecting;
    TNotify OnSocketConnected;
    TNotify OnDisconnected;
    TNotify OnUpdateView;
    TNotify OnCommunicationStart;
    TNotify OnCommunicationIdle;
    TTextNotify OnCommandSent;
    TTextNotify OnReplyReceived;
    std::function<void(TCommandItem& sender)> OnReady;
    std::function<void(TSessionID, TPlayerID, bool& proceed)> OnFinishTurnQuery;
    std::function<void(TSessionID, TPlayerID)> OnChatMessage;
    std::function<void(uint8_t kind, const std::string& text)> OnToastMessage;
    TNotify OnAssertionQuery;
    TNotify OnAssertionDone;
    // The windows show these as error dialogs with one OK button.
    std::function<void(const std::string& caption, const std::string& text)> OnErrorDialog;
    // Lines for the program's log: replies that could not be applied, connections ended by the client.
    std::function<void(const std::string& text)> OnLog;

protected:
    // The reply handlers of the connection and its start; each is called with the item's cursor on the
    // first parameter after its keyword.
    virtual void HandleClientID(TCommandItem& item);
    virtual void HandleInit(TCommandItem& item);
    virtual void HandleEcho(TCommandItem& item);
    virtual void HandleVersion(TCommandItem& item);
    virtual void HandleVersionName(TCommandItem& item);
    virtual void HandleClose(TCommandItem& item);
    virtual void HandleError(TCommandItem& item);
    virtual void HandleFrom(TCommandItem& item);
    virtual void HandleSid(TCommandItem& item);
    virtual void HandlePlayerID(TCommandItem& item);
    virtual void HandleMap(TCommandItem& item);
    virtual void HandleNotice(TCommandItem& item);
    virtual void HandleNoticeSession(TCommandItem& item);
    virtual void HandleNoticePlayer(TCommandItem& item);

    // Hands the rest of the current command to the handler of a two-word keyword: the cursor's word in
    // upper case is appended to the prefix, and the cursor moves past it.
    void DispatchNested(const std::string& prefix, TCommandItem& item);
    void Log(const std::string& text) const;

private:
    TEventQueue& queue_;
    std::vector<TServer> knownServers_;
    TServer currentServer_;
    std::unique_ptr<TCommandClient> commandClient_;
    std::string login_;
};

// The version text up to its third dot ("1.2.3.4" gives "1.2.3"); shorter texts as they are.
std::string KeepThreeVersionParts(std::string_view text);

} // namespace tolvane
