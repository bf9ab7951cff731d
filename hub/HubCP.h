#pragma once
// The hub's command processor: its own commands, the login gate, notices, and the places where login,
// transport encryption and the users database plug in.

#include "base/DateTime.h"
#include "base/Random.h"
#include "hub/ClientChannel.h"
#include "hub/ClientDeadlines.h"
#include "hub/CustomHubCP.h"
#include "hub/UsersDatabase.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TOpenSSLSignature;

class THubCP : public TCustomHubCP {
public:
    THubCP();
    ~THubCP() override;

    void SendText(TClientID clientID, const std::string& text) override;
    // A disconnection queues the internal CLOSE, which runs once the client's own requests have ended, tells
    // the client's processors and then drops the record.
    void RegisterClient(TClientID clientID, bool connected) override;
    // The login gate for every hub command but those a client needs to log in, to encrypt its line or to
    // leave. Encryption may come first, so that the login itself can travel encrypted.
    bool MayExecute(TCommandItem& item, std::string_view keyword) override;
    void ForwardRequest(TCommandItem& item) override;
    void SendReply(TCommandItem& item, int32_t commandIndex) override;

    // The hub's commands. Each starts its answer as a new response of the command under the cursor.
    virtual bool HandleInit(TCommandItem& item);
    virtual bool HandleTerminate(TCommandItem& item);
    virtual bool HandleClose(TCommandItem& item);
    virtual bool HandleVersion(TCommandItem& item);
    virtual bool HandleUse(TCommandItem& item);
    virtual bool HandleSet(TCommandItem& item);
    virtual bool HandleClientID(TCommandItem& item);
    virtual bool HandleListen(TCommandItem& item);
    virtual bool HandleSendTo(TCommandItem& item);
    virtual bool HandleWorkers(TCommandItem& item);
    virtual bool HandleAuthQuery(TCommandItem& item);
    virtual bool HandleAuth(TCommandItem& item);
    virtual bool HandleEncrypt(TCommandItem& item);
    virtual bool HandlePubKey(TCommandItem& item);

    // NOTICE responses go to every client of the item's active processor. A client is sent a notice text
    // once until its next request: a burst of changes (a thousand sessions created) reaches it as one
    // notice, and the request with which it reads the changed state lets the next change through.
    virtual void RelayNotices(TCommandItem& item);
    // "%NAME%" (any case) and "$NAME" (exact case) replaced by the environment's values, in one pass.
    virtual std::string ExpandEnvironment(std::string_view text) const;
    // An empty text sends nothing; with encrypt the text is encrypted for the client when it has a key.
    virtual void SendReplyText(TClientID clientID, std::string text, bool encrypt);
    // Sends the delivery of a state unless the client was sent a newer one of its kind: false then, or when
    // the client has gone.
    bool SendNewest(TClientID clientID, const std::shared_ptr<const std::string>& state,
                    std::string_view kind, int64_t ticket);
    // A state that a request delivers to its own client: the kind, the ticket and the delivery's text.
    struct TOwnState {
        std::string Kind;
        int64_t Ticket = 0;
        std::shared_ptr<const std::string> Text;
    };
    // The reply (nothing when empty), then each state the request delivered to its client, or the newest of
    // its kind the client was sent when that is newer, under one hold of the send lock.
    void SendReplyAndStates(TClientID clientID, std::string text, bool encrypt,
                            const std::vector<TOwnState>& states);
    virtual bool GetRequireAuth() const;
    virtual void SetRequireAuth(bool value);
    // The login gate. Refusing stops the item, answers "Not authenticated." and asks the host to close the
    // connection.
    virtual bool CheckAuthenticated(TCommandItem& item);
    // After a processor's start line ran: a failed start is answered with an error and the client stops
    // using the processor.
    virtual void CheckProcessorStart(TCommandItem& item);

    // ---- Login, transport encryption and users database ------------------------------------------------
    //
    // Every accepted INIT, before it answers: open or create the users database and load the server key,
    // or create and store one when the database holds none. False, with the reason logged at level 0, when
    // the database cannot be used or its key cannot be loaded: the hub never replaces a stored key.
    virtual bool EnsureServerKey();
    // The INIT option KEY of the hub's own trusted start line: the decoded private key text, stored in the
    // users database when it is a key on the hub's curve. The hub loads it when it has no key yet.
    virtual void StoreServerKey(const std::string& privateKey);
    // First step of pre-processing: an encrypted line is replaced by its plain text and parsed again; a line
    // that does not decrypt, or that was accepted before, leaves a request without commands.
    virtual bool DecryptRequest(TCommandItem& item);
    // The text of one line of a client that has a key; nullopt when it does not decrypt or is a replay.
    virtual std::optional<std::string> DecryptText(TClientID clientID, std::string_view line);
    // Every text to a client passes here before host callback 1; false leaves it as it is.
    virtual bool EncryptText(TClientID clientID, std::string& text);
    // ENCRYPT's agreement: the hub's own value, empty on any failure; the key is set only when the client
    // has none yet.
    virtual std::string EstablishSessionKey(TClientID clientID, std::string_view peerValue,
                                            std::string_view prime, std::string_view generator);
    // Base64 signature with the server key; empty without one.
    virtual std::string SignText(std::string_view text) const;
    // The users database of the current data folder; false on any error of the database.
    virtual bool IsActiveUser(std::string_view pubKey);
    // Records a pending user in the users database at the login clock's time; failed (logged) on any error
    // of the database.
    virtual TUsersDatabase::TPendingResult RegisterPendingUser(std::string_view userName, std::string_view ip,
                                                               std::string_view pubKey);

    // How long a client has to log in, while logins are required (kLoginTimeoutSeconds); for clients that
    // connect afterwards.
    void SetLoginTimeout(std::chrono::milliseconds value) { loginTimeout_ = value; }
    // Before the first client: the clock of the login deadlines. A test that moves it closes the clients
    // whose time has run out with ExpireLoginDeadlines, which returns once they are closed.
    void SetLoginDeadlineClock(TClientDeadlines::TClock clock) { loginDeadlines_.SetClock(std::move(clock)); }
    void ExpireLoginDeadlines() { loginDeadlines_.ExpirePassed(); }
    // The clock and the random source of the login; an empty clock and a null source are the system's.
    void SetClock(TClock clock);
    void SetRandomSource(std::shared_ptr<TRandomSource> source);
    // The transport state of a client; none until the client needed one.
    std::shared_ptr<TClientChannel> FindChannel(TClientID clientID) const;

protected:
    void PreProcess(TCommandItem& item) override;
    // First the bounds on what a client sends before its login; then the commands.
    void ExecuteCommands(TCommandItem& item) override;
    void PostProcess(TCommandItem& item) override;

    // Local play: the program that loaded the hub talks to it as client 1 and never sent a start line.
    bool IsLocalPlayClient(TClientID clientID) const;
    // The host, or the in-process client of local play: the senders that may steer the hub itself.
    bool IsHubController(const TCommandItem& item) const;
    // Whether a client's SET may store this key for a processor's start line.
    bool MaySetProcessorOption(TClientID clientID, std::string_view key) const;
    // Answers a SET past one of its caps with the ERROR that names it, and logs it; nothing is stored.
    bool RefuseSetting(TCommandItem& item, std::string_view cap, const std::string& text);
    std::string CallbackAddressText() const;
    // The name under which processors count what a client holds: "user " and its key's fingerprint once
    // logged in, else "address " and its address.
    std::string ClientOrigin(TClientID clientID) const;
    // The workers are shared by the same name; a connection without an address is a client of its own.
    std::string ClientKey(TClientID clientID) const override;
    static void RefuseCommand(TCommandItem& item);

    // The transport state of a registered client, made on first use; none for the host or a client
    // without a record.
    std::shared_ptr<TClientChannel> Channel(TClientID clientID);
    std::shared_ptr<const TOpenSSLSignature> ServerKey() const;
    TDateTime Now() const;
    std::string NewChallenge() const;
    // Records an unknown key as a pending user, within the connection's allowance. A refusal that the
    // operator should hear of (a name held by another pending key, a full table, an address at its cap)
    // leaves a log line and uses up an allowance too.
    void RecordPendingUser(TClientID clientID, std::string_view userName, std::string_view pubKey);
    // A line of a client that has not logged in: false, with the line refused (kMaxLoginCommandsPerLine)
    // or the connection closed (kMaxLoginCommandsPerConnection) and a log line, when its login commands pass
    // a bound.
    bool CheckLoginCommands(TCommandItem& item);

private:
    // The client's login deadline has passed: closes it unless it has logged in or logins are not required.
    void LoginTimeUp(TClientID clientID);
    // Under the hub lock: drops the channel (key) and the waiting notices of a client whose record is gone.
    void ForgetClientState(TClientID clientID);

    std::atomic<bool> requireAuth_{false};
    std::atomic<bool> hostInitReceived_{false};

    // Taken after the hub lock when both are needed.
    mutable std::mutex channelsLock_;
    std::map<TClientID, std::shared_ptr<TClientChannel>> channels_;
    // Per client, the notice texts sent since its last request of its own.
    std::mutex noticesLock_;
    std::map<TClientID, std::set<std::string>> waitingNotices_;
    // How many clients waitingNotices_ holds, changed with it: a request of a client finds without the
    // lock that no client has notices waiting, as it does all the time when no notices are sent.
    std::atomic<size_t> noticeRecipients_{0};
    // One users database operation that writes at a time; never held across a call to the host.
    mutable std::mutex databaseLock_;
    mutable std::mutex keyLock_;
    // Sign and Verify only read the key, so workers share one object.
    std::shared_ptr<const TOpenSSLSignature> serverKey_;
    mutable std::mutex loginLock_;
    TClock clock_;
    std::shared_ptr<TRandomSource> random_;
    std::atomic<std::chrono::milliseconds> loginTimeout_{std::chrono::seconds(kLoginTimeoutSeconds)};
    // Last, so that it stops before what its handler uses goes.
    TClientDeadlines loginDeadlines_{[this](TClientID clientID) { LoginTimeUp(clientID); }};
};

} // namespace tolvane
