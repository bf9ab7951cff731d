#pragma once
// The client object over a fake transport: lines the login sends, commands the windows send, dialogs,
// toasts and log lines, all recorded; the connection is "up" without a socket.

#include "client/net/TolvaneClient.h"
#include "client/net/tests/CacheFixture.h"
#include "client/net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {

// Keeps the real keys, signatures and key exchange; sends nothing and takes any peer value.
class TFakeCommandClient : public TCommandClient {
public:
    using TCommandClient::TCommandClient;

    void Send(const std::string& text) override {
        Lines.push_back(text);
        Encrypted.push_back(encrypted_);
    }
    bool SetPeerKey(const std::string& peerPublicKey) override {
        if (encrypted_) return false;
        PeerKey = peerPublicKey;
        encrypted_ = true;
        return true;
    }
    bool IsEncrypted() const override { return encrypted_; }
    void SetActive(bool value) override {
        state_ = value ? kConnected : kDisconnected;
        if (!value) Dropped = true;
    }
    int32_t GetState() const override { return state_; }

    std::vector<std::string> Lines;
    // Whether each of Lines went out over the encrypted line.
    std::vector<bool> Encrypted;
    std::string PeerKey;
    bool Dropped = false;

private:
    bool encrypted_ = false;
    int32_t state_ = kDisconnected;
};

class TFakeTransportClient : public TTolvaneClient {
public:
    using TTolvaneClient::TTolvaneClient;
    TFakeCommandClient& Fake() { return static_cast<TFakeCommandClient&>(*CommandClient()); }

protected:
    std::unique_ptr<TCommandClient> CreateCommandClient(TEventQueue& queue) override {
        return std::make_unique<TFakeCommandClient>(queue);
    }
};

class TClientTest : public ::testing::Test {
protected:
    TClientTest() {
        client.RegisterReplyHandlers();
        client.OnCommandSent = [this](TTolvaneClient&, int32_t, const std::string& text) {
            sent.push_back(text);
        };
        client.OnToastMessage = [this](uint8_t kind, const std::string& text) {
            toasts.push_back(std::to_string(kind) + " " + text);
        };
        client.OnLog = [this](const std::string& text) { log.push_back(text); };
        client.OnErrorDialog = [this](const std::string& caption, const std::string& text) {
            dialogs.push_back(caption + ": " + text);
        };
    }

    // An active session with the players, on the patch map when asked; nothing of this stays recorded.
    void ActiveSession(TSessionID sessionID, std::initializer_list<TPlayerID> players, bool onPatch = false) {
        if (onPatch && !client.HasMap(kPatch)) AddPatchTo(client);
        client.DoSetSessionExists(sessionID, true);
        client.DoSetActiveSessionID(sessionID);
        if (onPatch) client.DoSetSessionMap(sessionID, kPatch);
        for (const TPlayerID playerID : players)
            client.DoSetPlayerExists(sessionID, playerID, true);
        client.FlushGameEvents();
        sent.clear();
    }

    TEventQueue queue;
    TPrivateSettings settings;
    std::vector<std::string> sent;
    std::vector<std::string> toasts;
    std::vector<std::string> log;
    std::vector<std::string> dialogs;
    TFakeTransportClient client{queue};
};

} // namespace tolvane::testing
