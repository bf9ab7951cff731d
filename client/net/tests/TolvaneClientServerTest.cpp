// The client against the real command server with authentication on: a first login leaves the key
// pending, an administrator approves it, the next login encrypts, logs in and selects the game processor.
// And two clients playing one game against the server, across a kill and a restart of it.

#include "client/net/TolvaneClient.h"

#include "client/net/tests/NetTestSupport.h"
#include "hub/tests/UserApproval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// The first map the server offers; empty when it offers none.
std::string FirstMapName(TTolvaneClient& client) {
    if (TStringIterator names = client.GetMapNames(); names.MoveNext())
        return client.GetMapName(names.Current());
    return {};
}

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
    EXPECT_NE(dialogs_[0].find("may be waiting for approval or disabled"), std::string::npos) << dialogs_[0];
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

    const std::string mapName = FirstMapName(client_);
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

// A key the operator disabled after approving it is refused as one that waits is: the server answers both
// alike, and the player is told that the key may be waiting for approval or disabled.
TEST_F(ServerLoginTest, ADisabledKeyIsToldItMayBeWaitingOrDisabled) {
    Approve();
    if (HasFatalFailure()) return;
    {
        SQLite::Database db(root_.Path() + "/hubcp.db", SQLite::OPEN_READWRITE, 2000);
        SQLite::Statement disable(db, "UPDATE user SET enabled=FALSE WHERE pubkey=:pem");
        disable.bind(":pem", client_.ClientPublicKey());
        ASSERT_EQ(disable.exec(), 1);
    }
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ready_ || !dialogs_.empty(); })) << program_->Output;
    ASSERT_EQ(dialogs_.size(), 1u) << "refused";
    EXPECT_EQ(dialogs_[0].rfind("Connection to server 127.0.0.1 failed: Authentication error.\r\n\r\n", 0),
              0u)
        << dialogs_[0];
    EXPECT_NE(dialogs_[0].find("This client's key may be waiting for approval or disabled: ask the server's "
                               "operator to approve or enable it"),
              std::string::npos)
        << dialogs_[0];
    EXPECT_FALSE(ready_);
}

// The login's time limit holds for the login only: a client that logged in stays connected past it. The
// limit is far above what the login takes on any machine; the connection's clock is then moved past it.
TEST_F(ServerLoginTest, AFinishedLoginLiftsTheLoginTimeLimit) {
    if (!std::filesystem::exists(BinFolder() + "/libtolvanecp.so"))
        GTEST_SKIP() << "the game processor is not built";
    Approve();
    if (HasFatalFailure()) return;
    constexpr auto kLimit = std::chrono::minutes(10);
    auto moved = std::make_shared<std::atomic<int64_t>>(0);
    client_.CommandClient()->Clock = [moved] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(moved->load());
    };
    client_.LoginTimeout = kLimit;
    client_.Connect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ready_ || !dialogs_.empty(); })) << program_->Output;
    ASSERT_TRUE(ready_) << (dialogs_.empty() ? "" : dialogs_[0]);
    *moved = std::chrono::nanoseconds(kLimit + std::chrono::minutes(1)).count();
    // The connection looks at its limits after each line it reads: once a second echo has come back, it
    // has looked at least once since the move.
    int lines = 0;
    TCommandClient& connection = *client_.CommandClient();
    connection.OnReceive = [&lines, inner = connection.OnReceive](TCommandClient& sender,
                                                                  const std::string& text) {
        ++lines;
        if (inner) inner(sender, text);
    };
    for (const char* echo : {"ECHO first;", "ECHO second;"}) {
        const int before = lines;
        connection.Send(echo);
        EXPECT_TRUE(PumpUntil(queue_, [&] { return lines > before || Disconnected(); }));
    }
    EXPECT_TRUE(client_.IsConnected()) << (dialogs_.empty() ? "disconnected" : dialogs_[0]);
    EXPECT_TRUE(dialogs_.empty());
}

// Two players, each at a client of its own, against a server without logins that can be killed and started
// again on the same data.
class TwoClientGameTest : public ::testing::Test {
protected:
    struct TSeat {
        explicit TSeat(TEventQueue& queue) : Client(queue, [this] { return Now(); }) {}
        // The client's clock: the system's, or while Came is set, Came on the connection's thread and
        // Handled on the window thread.
        TDateTime Now() const {
            if (Came == 0) return SystemNowUTC();
            return std::this_thread::get_id() == WindowThread ? Handled : Came;
        }
        const std::thread::id WindowThread = std::this_thread::get_id();
        std::atomic<TDateTime> Came{0};
        std::atomic<TDateTime> Handled{0};
        TTolvaneClient Client;
        TPlayerID Player = 0;
        bool Ready = false;
        std::vector<std::string> Dialogs;
    };

    void SetUp() override {
        for (const char* file : {"tesselsrvcli", "libhubcp.so", "libtolvanecp.so"})
            if (!std::filesystem::exists(BinFolder() + "/" + file)) GTEST_SKIP() << file << " is not built";
        port_ = static_cast<uint16_t>(ReservePort());
        StartServer();
        for (TSeat* seat : {&ann_, &bob_}) {
            seat->Client.RegisterReplyHandlers();
            seat->Client.OnErrorDialog = [seat](const std::string&, const std::string& text) {
                seat->Dialogs.push_back(text);
            };
            seat->Client.OnReady = [seat](TCommandItem&) { seat->Ready = true; };
            seat->Client.SetHost("127.0.0.1");
            seat->Client.SetPort(port_);
        }
        ann_.Client.SetLogin("ann");
        bob_.Client.SetLogin("bob");
    }

    void TearDown() override {
        if (!program_) return;
        for (TSeat* seat : {&ann_, &bob_})
            if (!Disconnected(*seat)) seat->Client.Disconnect();
        PumpUntil(queue_, [&] { return Disconnected(ann_) && Disconnected(bob_); });
        program_->Signal(SIGINT);
        EXPECT_TRUE(program_->WaitForLine("Server stopped.")) << program_->Output;
        EXPECT_EQ(program_->Wait(), 0) << program_->Output;
    }

    void StartServer() {
        TEnvironment server;
        server.Set("XDG_CONFIG_HOME", root_.Path() + "/server-config");
        program_ = std::make_unique<TChildProcess>(
            BinFolder() + "/tesselsrvcli",
            std::vector<std::string>{"-a127.0.0.1", "-p" + std::to_string(port_), "--no-auth", "-t2",
                                     "-d" + root_.Path()});
        ASSERT_TRUE(program_->WaitForLine("Server started.")) << program_->Output;
    }

    static bool Disconnected(TSeat& seat) {
        return seat.Client.CommandClient()->GetState() == TCommandClient::kDisconnected;
    }

    void Connect(TSeat& seat) {
        seat.Ready = false;
        seat.Client.Connect();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return seat.Ready || !seat.Dialogs.empty(); }))
            << program_->Output;
        ASSERT_TRUE(seat.Ready) << seat.Dialogs[0];
    }

    // Opens the game at the seat's client and takes its player, as a double click on the game does.
    void TakeSeat(TSeat& seat) {
        TTolvaneClient& client = seat.Client;
        // What the window asks for once the client is ready.
        client.RequestSessionList();
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client.HasSession(sessionID_); })) << program_->Output;
        client.SetActiveSessionID(sessionID_);
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            return client.GetSessionPlayerIDs(sessionID_).TakeRest().size() == 2 &&
                   client.IsPlayerInfoLoaded(sessionID_, seat.Player);
        })) << program_->Output;
        client.SetPlayerConnected(sessionID_, seat.Player, true);
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client.IsPlayerConnected(sessionID_, seat.Player); }))
            << program_->Output;
    }

    // Ann creates the game with Bob's seat free; Bob's client takes it.
    void SeatBoth() {
        Connect(ann_);
        Connect(bob_);
        if (HasFatalFailure()) return;
        TTolvaneClient& ann = ann_.Client;
        const std::string mapName = FirstMapName(ann);
        ASSERT_FALSE(mapName.empty()) << "the default maps";
        ASSERT_TRUE(ann.CreateSession("Trial", mapName, false, {{"Ann", 0x0000FF, true}}));
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            sessionID_ = ann.GetActiveSessionID();
            return sessionID_ != 0 && ann.GetSessionPlayerIDs(sessionID_).TakeRest().size() == 1;
        })) << program_->Output;
        ann_.Player = ann.GetSessionPlayerIDs(sessionID_).TakeRest()[0];
        ASSERT_TRUE(ann.AddPlayer("Bob", 0x00FF00, false, false));
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            return ann.GetSessionPlayerIDs(sessionID_).TakeRest().size() == 2;
        })) << program_->Output;
        for (const TPlayerID playerID : ann.GetSessionPlayerIDs(sessionID_))
            if (playerID != ann_.Player) bob_.Player = playerID;
        TakeSeat(bob_);
    }

    // Starts the game from Ann's client; the seat whose player the server puts on turn, once that player's
    // own client shows it may roll.
    TSeat* Start() {
        ann_.Client.SetSessionRunning(sessionID_, true);
        TSeat* onTurn = nullptr;
        PumpUntil(queue_, [&] {
            for (TSeat* seat : {&ann_, &bob_})
                if (seat->Client.CanPlayerRollDice(sessionID_, seat->Player)) onTurn = seat;
            return onTurn != nullptr;
        });
        return onTurn;
    }

    // The player on turn as the server's status tells Ann's client; 0 when none is.
    TPlayerID ServerOnTurn() {
        TPlayerID active = 0;
        ann_.Client.RequestSessionStatus();
        PumpUntil(queue_, [&] {
            active = ann_.Client.GetActivePlayerID(sessionID_);
            return active != 0;
        });
        return active;
    }

    TSeat& Other(const TSeat& seat) { return &seat == &ann_ ? bob_ : ann_; }

    TEventQueue queue_;
    TPrivateSettings settings_;
    TPrivateFolder root_;
    uint16_t port_ = 0;
    std::unique_ptr<TChildProcess> program_;
    TSeat ann_{queue_};
    TSeat bob_{queue_};
    TSessionID sessionID_ = 0;
};

// A restarted server has every game wait for a Start. The player on turn before the restart is on turn
// again, so the start changes no player: its client must still see that it may roll, with no refresh.
TEST_F(TwoClientGameTest, AfterARestartThePlayerOnTurnMayRollOnceAnotherStartsTheGame) {
    SeatBoth();
    if (HasFatalFailure()) return;
    TSeat* before = Start();
    ASSERT_NE(before, nullptr) << "nobody may roll after the first start\n" << program_->Output;

    program_->Signal(SIGKILL);
    program_->Wait();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Disconnected(ann_) && Disconnected(bob_); }));
    StartServer();
    if (HasFatalFailure()) return;
    for (TSeat* seat : {&ann_, &bob_}) {
        seat->Dialogs.clear();
        Connect(*seat);
        if (HasFatalFailure()) return;
        TakeSeat(*seat);
        if (HasFatalFailure()) return;
    }
    ASSERT_FALSE(ann_.Client.IsSessionRunning(sessionID_)) << "a restarted game waits for its start";

    // Either player may be on turn: the test is that the one on turn sees it, whichever client started.
    TSeat* after = Start();
    ASSERT_NE(after, nullptr) << "the player on turn, " << ServerOnTurn() << ", is not shown it may roll\n"
                              << program_->Output;
    EXPECT_EQ(after, before) << "the turn the server kept";
    EXPECT_FALSE(Other(*after).Client.CanPlayerRollDice(sessionID_, Other(*after).Player));
}

// Whoever closes its client in its own turn hands the turn on: the other player sees it at once.
TEST_F(TwoClientGameTest, APlayerLeavingInItsTurnHandsTheTurnToTheOtherAtOnce) {
    SeatBoth();
    if (HasFatalFailure()) return;
    TSeat* leaving = Start();
    ASSERT_NE(leaving, nullptr) << program_->Output;
    TSeat& staying = Other(*leaving);
    leaving->Client.RollDice(sessionID_, leaving->Player);
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        return leaving->Client.GetPlayerDie(sessionID_, leaving->Player, 0) > 0;
    })) << program_->Output;
    ASSERT_FALSE(staying.Client.CanPlayerRollDice(sessionID_, staying.Player));

    leaving->Client.Disconnect();
    ASSERT_TRUE(PumpUntil(queue_, [&] { return Disconnected(*leaving); }));
    EXPECT_TRUE(
        PumpUntil(queue_, [&] { return staying.Client.CanPlayerRollDice(sessionID_, staying.Player); }))
        << "the turn the server handed on is not shown\n"
        << program_->Output;
    EXPECT_TRUE(staying.Client.IsPlayerActive(sessionID_, staying.Player));
    EXPECT_FALSE(staying.Client.IsPlayerActive(sessionID_, leaving->Player));
}

// The other player's window holds the numbers of the player on turn as that player's own window does: its
// dice and its building allowance after the roll, without a refresh.
TEST_F(TwoClientGameTest, TheOtherWindowHoldsTheNumbersOfThePlayerOnTurnAsItsOwnDoes) {
    SeatBoth();
    if (HasFatalFailure()) return;
    TSeat* rolling = Start();
    ASSERT_NE(rolling, nullptr) << program_->Output;
    TSeat& watching = Other(*rolling);
    const TPlayerID player = rolling->Player;
    rolling->Client.RollDice(sessionID_, player);
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        return rolling->Client.GetPlayerDie(sessionID_, player, 0) > 0 &&
               rolling->Client.GetPlayerBuildingAllowance(sessionID_, player) > 0;
    })) << program_->Output;
    const uint8_t die = rolling->Client.GetPlayerDie(sessionID_, player, 0);
    const int32_t allowance = rolling->Client.GetPlayerBuildingAllowance(sessionID_, player);
    const auto same = [&] {
        return watching.Client.GetPlayerDie(sessionID_, player, 0) == die &&
               watching.Client.GetPlayerBuildingAllowance(sessionID_, player) == allowance;
    };
    EXPECT_TRUE(PumpUntil(queue_, same))
        << "the other window shows die " << int{watching.Client.GetPlayerDie(sessionID_, player, 0)}
        << " and allowance " << watching.Client.GetPlayerBuildingAllowance(sessionID_, player) << ", its own "
        << int{die} << " and " << allowance;
}

// A chat message shows the same time at its sender and at the other player: the second it came to each,
// not the one in which each window got round to it. The clocks of both clients read hh:mm:58.999 on their
// connections' threads as the lines come, two and a half seconds later on the window thread.
TEST_F(TwoClientGameTest, AChatMessageShowsTheSecondItCameAtTheSenderAndTheOtherPlayer) {
    SeatBoth();
    if (HasFatalFailure()) return;
    const TDateTime came = EncodeDateTime(2026, 12, 16, 23, 59, 58, 999);
    for (TSeat* seat : {&ann_, &bob_}) {
        seat->Handled = came + 2.5 / 86400;
        seat->Came = came;
    }
    ann_.Client.SetChatMessageDraft("hello");
    ann_.Client.SendChatMessage();
    const bool both = PumpUntil(queue_, [&] {
        return ann_.Client.GetChatMessageCount() == 1 && bob_.Client.GetChatMessageCount() == 1;
    });
    for (TSeat* seat : {&ann_, &bob_})
        seat->Came = 0;
    ASSERT_TRUE(both) << program_->Output;
    for (TSeat* seat : {&ann_, &bob_})
        EXPECT_EQ(FormatDateTime(seat->Client.GetChatMessageTime(0), true),
                  FormatDateTime(UTCToLocal(came), true))
            << seat->Client.GetLogin();
}

} // namespace
} // namespace tolvane
