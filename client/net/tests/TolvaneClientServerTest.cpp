// The client against the real command server with authentication on: a first login leaves the key
// pending, an administrator approves it, the next login encrypts, logs in and selects the game processor.

#include "client/net/TolvaneClient.h"

#include "client/net/tests/NetTestSupport.h"
#include "hub/tests/UserApproval.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;

class ServerLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"tesselsrvcli", "libhubcp.so"})
            if (!std::filesystem::exists(BinFolder() + "/" + file)) GTEST_SKIP() << file << " is not built";
        port_ = static_cast<uint16_t>(ReservePort());
        {
            // The server's settings apart from the client's.
            TEnvironment server;
            server.Set("XDG_CONFIG_HOME", root_.Path() + "/server-config");
            program_ = std::make_unique<TChildProcess>(BinFolder() + "/tesselsrvcli",
                                                       std::vector<std::string>{"-a127.0.0.1",
                                                                                "-p" + std::to_string(port_),
                                                                                "-t2", "-d" + root_.Path()});
        }
        ASSERT_TRUE(program_->WaitForLine("Server started.")) << program_->Output;

        client_.RegisterReplyHandlers();
        client_.OnErrorDialog = [this](const std::string&, const std::string& text) {
            dialogs_.push_back(text);
        };
        client_.OnToastMessage = [this](uint8_t, const std::string& text) { toasts_.push_back(text); };
        client_.OnReady = [this](TCommandItem&) { ready_ = true; };
        client_.SetHost("127.0.0.1");
        client_.SetPort(port_);
        client_.SetLogin("ann");
    }

    void TearDown() override {
        if (!program_) return;
        client_.Disconnect();
        PumpUntil(queue_, [&] { return client_.CommandClient()->GetState() == 0; });
        program_->Signal(SIGINT);
        EXPECT_TRUE(program_->WaitForLine("Server stopped.")) << program_->Output;
        EXPECT_EQ(program_->Wait(), 0) << program_->Output;
    }

    bool Disconnected() { return client_.CommandClient()->GetState() == TCommandClient::kDisconnected; }

    // The first login leaves the client's key waiting; the operator approves it.
    void Approve() {
        client_.Connect();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return !dialogs_.empty(); })) << program_->Output;
        ASSERT_TRUE(PumpUntil(queue_, [&] { return Disconnected(); }));
        ASSERT_EQ(ApproveUser(root_.Path() + "/hubcp.db", client_.ClientPublicKey()), 1);
        dialogs_.clear();
    }

    TEventQueue queue_;
    TPrivateSettings settings_;
    TPrivateFolder root_;
    uint16_t port_ = 0;
    std::unique_ptr<TChildProcess> program_;
    TTolvaneClient client_{queue_};
    std::vector<std::string> dialogs_;
    std::vector<std::string> toasts_;
    bool ready_ = false;
};

TEST_F(ServerLoginTest, ApprovedClientLogsInOverAnEncryptedLineAndPlays) {
    // First contact: the server's key is pinned by the key exchange; the login is refused while the
    // client's key waits for approval.
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return !dialogs_.empty(); })) << program_->Output;
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].rfind("Connection to server 127.0.0.1 failed: Authentication error.\r\n\r\n", 0),
              0u)
        << dialogs_[0];
    EXPECT_NE(dialogs_[0].find("ask its operator to approve it"), std::string::npos) << dialogs_[0];
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Disconnected(); }));
    ASSERT_EQ(client_.GetKnownServerCount(), 2);
    const std::string pinned = client_.GetKnownServerKey(1);
    EXPECT_NE(pinned.find("BEGIN PUBLIC KEY"), std::string::npos);
    ASSERT_EQ(ApproveUser(root_.Path() + "/hubcp.db", client_.ClientPublicKey()), 1);

    dialogs_.clear();
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.GetClientID() > 0 || !dialogs_.empty(); }))
        << program_->Output;
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(client_.CommandClient()->IsEncrypted());
    EXPECT_EQ(client_.GetServerKey(), pinned);
    if (!std::filesystem::exists(BinFolder() + "/libtolvanecp.so"))
        GTEST_SKIP() << "the game processor is not built";
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ready_; })) << program_->Output;

    std::string mapName;
    if (TStringIterator names = client_.GetMapNames(); names.MoveNext())
        mapName = client_.GetMapName(names.Current());
    ASSERT_FALSE(mapName.empty()) << "the default maps";
    ASSERT_TRUE(client_.CreateSession("Trial", mapName, false, {{"Ann", 0x0000FF, true}}));
    // The name comes with a later reply than the session and its players.
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        const TSessionID sessionID = client_.GetActiveSessionID();
        return sessionID != 0 && client_.GetSessionPlayerCount(sessionID) > 0 &&
               client_.IsSessionConnected(sessionID) && client_.GetSessionName(sessionID) == "Trial";
    })) << program_->Output;
    EXPECT_EQ(client_.GetSessionName(client_.GetActiveSessionID()), "Trial");

    // A second player at this client, then the game starts with both.
    const TSessionID sessionID = client_.GetActiveSessionID();
    ASSERT_TRUE(client_.AddPlayer("Bob", 0x00FF00, true, false));
    const auto players = [&] { return client_.GetSessionPlayerIDs(sessionID).TakeRest(); };
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        const std::vector<TPlayerID> ids = players();
        return ids.size() == 2 && client_.IsPlayerConnected(sessionID, ids[0]) &&
               client_.IsPlayerConnected(sessionID, ids[1]);
    })) << program_->Output;
    client_.SetSessionRunning(sessionID, true);
    // The player who may roll; 0 while nobody may.
    const auto roller = [&] {
        for (const TPlayerID playerID : players())
            if (client_.CanPlayerRollDice(sessionID, playerID)) return playerID;
        return TPlayerID{0};
    };
    ASSERT_TRUE(PumpUntil(queue_, [&] { return roller() != 0; })) << program_->Output;
    const TPlayerID first = roller();
    EXPECT_TRUE(client_.IsPlayerActive(sessionID, first));
    EXPECT_TRUE(client_.IsSessionBuildingStage(sessionID));

    client_.RollDice(sessionID, first);
    EXPECT_FALSE(client_.CanPlayerRollDice(sessionID, first)) << "withdrawn before the answer";
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.GetPlayerDie(sessionID, first, 0) > 0; }))
        << program_->Output;
    EXPECT_LE(client_.GetPlayerDie(sessionID, first, 0), 6);
    ASSERT_TRUE(PumpUntil(queue_, [&] { return client_.CanPlayerEndTurn(sessionID, first); }))
        << program_->Output;

    client_.FinishTurn(sessionID, first);
    EXPECT_FALSE(client_.IsPlayerActive(sessionID, first)) << "at once, before the answer";
    const TPlayerID second = players()[players()[0] == first ? 1 : 0];
    ASSERT_TRUE(PumpUntil(queue_, [&] { return roller() == second; })) << program_->Output;
    EXPECT_TRUE(client_.IsPlayerActive(sessionID, second));
    EXPECT_FALSE(client_.IsPlayerActive(sessionID, first));
    EXPECT_FALSE(client_.CanPlayerEndTurn(sessionID, first));
    EXPECT_TRUE(toasts_.empty()) << "no command refused";
    EXPECT_TRUE(dialogs_.empty());
}

// The login's time limit holds for the login only: a client that logged in stays connected past it.
TEST_F(ServerLoginTest, AFinishedLoginLiftsTheLoginTimeLimit) {
    if (!std::filesystem::exists(BinFolder() + "/libtolvanecp.so"))
        GTEST_SKIP() << "the game processor is not built";
    Approve();
    if (HasFatalFailure()) return;
    client_.LoginTimeout = std::chrono::seconds(3);
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ready_ || !dialogs_.empty(); })) << program_->Output;
    ASSERT_TRUE(ready_) << (dialogs_.empty() ? "" : dialogs_[0]);
    EXPECT_FALSE(PumpUntil(
        queue_, [&] { return Disconnected() || !dialogs_.empty(); }, std::chrono::seconds(5)))
        << (dialogs_.empty() ? "disconnected" : dialogs_[0]);
    EXPECT_TRUE(client_.IsConnected());
    EXPECT_TRUE(dialogs_.empty());
}

} // namespace
} // namespace tolvane
