#pragma once
// The client object over a fake transport: lines the login sends, commands the windows send, dialogs,
// toasts and log lines, all recorded; the connection is "up" without a socket.

#include "client/net/TolvaneClient.h"
#include "client/net/tests/CacheFixture.h"
#include "client/net/tests/NetTestSupport.h"

#include "base/Strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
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
    // A connection the test makes starts in clear, as a real one does.
    void SetActive(bool value) override {
        state_ = value ? kConnected : kDisconnected;
        if (value) encrypted_ = false;
        if (!value) Dropped = true;
    }
    int32_t GetState() const override { return state_; }
    bool IsCryptoAvailable() const override { return CryptoAvailable; }
    void EndWithin(std::chrono::milliseconds time) override { EndTimes.push_back(time); }

    std::vector<std::string> Lines;
    // Whether each of Lines went out over the encrypted line.
    std::vector<bool> Encrypted;
    std::string PeerKey;
    bool Dropped = false;
    // The times given to EndWithin.
    std::vector<std::chrono::milliseconds> EndTimes;
    // Whether the program found its crypto library; the keys and the exchange above work either way.
    bool CryptoAvailable = true;

private:
    // Replies fed without a connection come as from a server that has proved itself.
    bool encrypted_ = true;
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

// A real connection whose lines count as proved without a key exchange, so that a test server can speak in
// clear.
class TClearCommandClient : public TCommandClient {
public:
    using TCommandClient::TCommandClient;
    bool IsEncrypted() const override { return true; }
};

class TClearLineClient : public TTolvaneClient {
public:
    using TTolvaneClient::TTolvaneClient;

protected:
    std::unique_ptr<TCommandClient> CreateCommandClient(TEventQueue& queue) override {
        return std::make_unique<TClearCommandClient>(queue);
    }
};

// A reply for every part a map request asks for, empty, save the one named; `map` is the id and the name.
inline std::string MapPartReplies(const std::string& map, const std::string& except = {}) {
    std::string text;
    for (const char* part : {"LAYOUT", "DESTINATIONS", "BORDERS", "RIVERS", "STREAMS", "FERRIES", "TRACKS",
                             "INTERIOR", "SPECIAL", "ICON", "LABELS"})
        if (part != except) text += "MAP " + map + " " + part + ";";
    return text;
}

// The tiles of a player's planned itinerary, in order.
inline std::vector<TTileID> PlannedTiles(TTolvaneClient& client, TSessionID sessionID, TPlayerID playerID) {
    std::vector<TTileID> tiles;
    for (TIterator<TTileID> it = client.GetPlannedItineraryTiles(sessionID, playerID); it.MoveNext();)
        tiles.push_back(it.Current());
    return tiles;
}

// Something done to the client, or checked on it.
using TClientStep = std::function<void(TTolvaneClient&)>;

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

    // Session 5 on the patch (map id 3) with players 2 and 3, this client playing the active player 2,
    // then `prepare`; nothing of this stays recorded.
    void PlayTheActivePlayer(const TClientStep& prepare) {
        ActiveSession(5, {2, 3}, true);
        client.ReceiveText("MAPS 3 Patch;");
        client.DoSetPlayerConnected(5, 2, true);
        client.DoSetPlayerActive(5, 2, true);
        if (prepare) prepare(client);
        client.FlushGameEvents();
        sent.clear();
        toasts.clear();
        log.clear();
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

    // Answers every question sent that the table (command text -> reply) knows, as the server would, and
    // the questions those answers raise, until the client asks nothing more; a question asked again is
    // answered again.
    void Serve(const std::map<std::string, std::string>& answers) {
        for (int round = 0; round < 10 && !sent.empty(); ++round) {
            const std::vector<std::string> asked = std::move(sent);
            sent.clear();
            for (const std::string& text : asked)
                for (const std::string& command : SplitString(text, ';'))
                    if (const auto it = answers.find(std::string(Trim(command))); it != answers.end())
                        client.ReceiveText(it->second);
        }
        EXPECT_TRUE(sent.empty()) << "the client keeps asking";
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
