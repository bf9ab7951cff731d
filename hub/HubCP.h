#pragma once
// The hub's command processor: its own commands, the login gate, notices, and the places where login,
// transport encryption and the users database plug in.

#include "hub/CustomHubCP.h"

#include <atomic>
#include <string>
#include <string_view>

namespace tolvane {

class THubCP : public TCustomHubCP {
public:
    THubCP();
    ~THubCP() override;

    void SendText(TClientID clientID, const std::string& text) override;
    // A disconnection queues the internal CLOSE, which tells the client's processors and then drops the
    // record.
    void RegisterClient(TClientID clientID, bool connected) override;
    // The login gate for every hub command but those a client needs to log in or leave.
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

    // NOTICE responses go to every client of the item's active processor.
    virtual void RelayNotices(TCommandItem& item);
    // "%NAME%" (any case) and "$NAME" (exact case) replaced by the environment's values, in one pass.
    virtual std::string ExpandEnvironment(std::string_view text) const;
    // An empty text sends nothing; with encrypt the text is encrypted for the client when it has a key.
    virtual void SendReplyText(TClientID clientID, std::string text, bool encrypt);
    virtual bool GetRequireAuth() const;
    virtual void SetRequireAuth(bool value);
    // The login gate. Refusing stops the item, answers "Not authenticated." and asks the host to close the
    // connection.
    virtual bool CheckAuthenticated(TCommandItem& item);
    // After a processor's start line ran: a failed start is answered with an error and the client stops
    // using the processor.
    virtual void CheckProcessorStart(TCommandItem& item);

    // ---- Login, transport encryption and users database ------------------------------------------------
    // The hub calls these at the points where those services act; the bodies here are the hub without
    // them: there is no server key and no client has an AES key.
    //
    // Every accepted INIT, before it answers: prepare the users database and load or create the server key.
    virtual void EnsureServerKey();
    // The INIT option KEY of the hub's own trusted start line: the decoded private key text.
    virtual void StoreServerKey(const std::string& privateKey);
    // First step of pre-processing: an encrypted line is replaced by its plain text and parsed again.
    virtual bool DecryptRequest(TCommandItem& item);
    // Every text to a client passes here before host callback 1; false leaves it as it is.
    virtual bool EncryptText(TClientID clientID, std::string& text);

protected:
    void PreProcess(TCommandItem& item) override;
    void PostProcess(TCommandItem& item) override;

    // Local play: the program that loaded the hub talks to it as client 1 and never sent a start line.
    bool IsLocalPlayClient(TClientID clientID) const;
    // The host, or the in-process client of local play: the senders that may steer the hub itself.
    bool IsHubController(const TCommandItem& item) const;
    // Whether a client's SET may store this key for a processor's start line.
    bool MaySetProcessorOption(TClientID clientID, std::string_view key) const;
    std::string CallbackAddressText() const;
    static void RefuseCommand(TCommandItem& item);

private:
    std::atomic<bool> requireAuth_{false};
    std::atomic<bool> hostInitReceived_{false};
};

} // namespace tolvane
