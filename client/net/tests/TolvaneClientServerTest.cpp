// The client against the real command server with authentication on: a first login leaves the key
// pending, an administrator approves it, the next login encrypts, logs in and selects the game processor.
// And two clients playing one game against the server, across a kill and a restart of it.

#include "client/net/TolvaneClient.h"

#include "client/net/tests/NetTestSupport.h"
#include "gamecp/tests/GameClientSupport.h"
#include "hub/tests/UserApproval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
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

// Players, each at a client of its own (two, or three where a test seats Cid too), against a server without
// logins that can be killed and started again on the same data.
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
        std::vector<std::string> Errors;
        // The last of the test's echoes that came back.
        int32_t Echoed = 0;
        // The seat's last lines each way, told when its window disagrees with the server.
        std::deque<std::string> Traffic;
        std::mutex TrafficLock;
        void Trace(const char* way, const std::string& text) {
            constexpr size_t kTracedLines = 300;
            std::lock_guard lock(TrafficLock);
            if (Traffic.size() == kTracedLines) Traffic.pop_front();
            Traffic.push_back(way + text);
        }
        std::string TrafficText() {
            std::lock_guard lock(TrafficLock);
            std::string text;
            for (const std::string& line : Traffic)
                text += line + "\n";
            return text;
        }
    };

    void SetUp() override {
        for (const char* file : {"tesselsrvcli", "libhubcp.so", "libtolvanecp.so"})
            if (!std::filesystem::exists(BinFolder() + "/" + file)) GTEST_SKIP() << file << " is not built";
        port_ = static_cast<uint16_t>(ReservePort());
        StartServer();
        for (TSeat* seat : {&ann_, &bob_, &cid_}) {
            seat->Client.RegisterReplyHandlers();
            seat->Client.OnErrorDialog = [seat](const std::string&, const std::string& text) {
                seat->Dialogs.push_back(text);
            };
            seat->Client.OnToastMessage = [seat](uint8_t kind, const std::string& text) {
                if (kind == TTolvaneClient::kToastError) seat->Errors.push_back(text);
            };
            seat->Client.OnReady = [seat](TCommandItem&) { seat->Ready = true; };
            TCommandClient& connection = *seat->Client.CommandClient();
            connection.OnReceive = [seat, inner = connection.OnReceive](TCommandClient& sender,
                                                                        const std::string& text) {
                seat->Trace("< ", text);
                if (inner) inner(sender, text);
                if (const size_t at = text.find(kEchoWord); at != std::string::npos)
                    seat->Echoed = std::atoi(text.c_str() + at + std::strlen(kEchoWord));
            };
            seat->Client.OnCommandSent = [seat](TTolvaneClient&, int32_t, const std::string& text) {
                seat->Trace("> ", text);
            };
            seat->Client.SetHost("127.0.0.1");
            seat->Client.SetPort(port_);
        }
        ann_.Client.SetLogin("ann");
        bob_.Client.SetLogin("bob");
        cid_.Client.SetLogin("cid");
    }

    void TearDown() override {
        if (!program_) return;
        for (TSeat* seat : {&ann_, &bob_, &cid_})
            if (!Disconnected(*seat)) seat->Client.Disconnect();
        PumpUntil(queue_, [&] { return Disconnected(ann_) && Disconnected(bob_) && Disconnected(cid_); });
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
            return client.GetSessionPlayerIDs(sessionID_).TakeRest().size() == seats_.size() &&
                   client.IsPlayerInfoLoaded(sessionID_, seat.Player);
        })) << program_->Output;
        client.SetPlayerConnected(sessionID_, seat.Player, true);
        ASSERT_TRUE(PumpUntil(queue_, [&] { return client.IsPlayerConnected(sessionID_, seat.Player); }))
            << program_->Output;
    }

    // Ann creates the game with the other seats free; each other client takes its own.
    void SeatAll() {
        for (TSeat* seat : seats_) {
            Connect(*seat);
            if (HasFatalFailure()) return;
        }
        TTolvaneClient& ann = ann_.Client;
        const std::string mapName = FirstMapName(ann);
        ASSERT_FALSE(mapName.empty()) << "the default maps";
        ASSERT_TRUE(ann.CreateSession("Trial", mapName, false, {{"Ann", 0x0000FF, true}}));
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            sessionID_ = ann.GetActiveSessionID();
            return sessionID_ != 0 && ann.GetSessionPlayerIDs(sessionID_).TakeRest().size() == 1;
        })) << program_->Output;
        ann_.Player = ann.GetSessionPlayerIDs(sessionID_).TakeRest()[0];
        const std::vector<std::pair<std::string, uint32_t>> others{{"Bob", 0x00FF00}, {"Cid", 0xFF0000}};
        for (size_t i = 1; i < seats_.size(); ++i) {
            ASSERT_TRUE(ann.AddPlayer(others[i - 1].first, others[i - 1].second, false, computerPlayers_));
            ASSERT_TRUE(PumpUntil(queue_, [&] {
                return ann.GetSessionPlayerIDs(sessionID_).TakeRest().size() == i + 1;
            })) << program_->Output;
            seats_[i]->Player = ann.GetSessionPlayerIDs(sessionID_).TakeRest()[i];
        }
        for (size_t i = 1; i < seats_.size(); ++i) {
            TakeSeat(*seats_[i]);
            if (HasFatalFailure()) return;
        }
    }

    // Starts the game from Ann's client; the seat whose player the server puts on turn, once that player's
    // own client shows it may roll.
    TSeat* Start() {
        ann_.Client.SetSessionRunning(sessionID_, true);
        TSeat* onTurn = nullptr;
        PumpUntil(queue_, [&] {
            for (TSeat* seat : seats_)
                if (seat->Client.CanPlayerRollDice(sessionID_, seat->Player)) onTurn = seat;
            return onTurn != nullptr;
        });
        return onTurn;
    }

    // Ends the server by the signal and starts it again on the same data; every client reconnects and takes
    // its seat again, as its player would. The game then waits for its start.
    void Restart(int signal) {
        program_->Signal(signal);
        const int status = program_->Wait();
        if (signal != SIGKILL) {
            ASSERT_EQ(status, 0) << program_->Output;
        }
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            return std::all_of(seats_.begin(), seats_.end(), [](TSeat* seat) { return Disconnected(*seat); });
        }));
        StartServer();
        if (HasFatalFailure()) return;
        for (TSeat* seat : seats_) {
            seat->Dialogs.clear();
            Connect(*seat);
            if (HasFatalFailure()) return;
            TakeSeat(*seat);
            if (HasFatalFailure()) return;
        }
    }

    // An echo through every client: each has then handled all the lines that the server had sent it before.
    bool EchoThroughAll() {
        const int32_t echo = ++echoes_;
        for (TSeat* seat : seats_)
            seat->Client.SendCommand(std::string("ECHO ") + kEchoWord + std::to_string(echo) + ";");
        return PumpUntil(queue_, [&] {
            return std::all_of(seats_.begin(), seats_.end(),
                               [&](TSeat* seat) { return seat->Echoed >= echo; });
        });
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

    static constexpr const char* kEchoWord = "SETTLED ";

    TEventQueue queue_;
    TPrivateSettings settings_;
    TPrivateFolder root_;
    uint16_t port_ = 0;
    std::unique_ptr<TChildProcess> program_;
    TSeat ann_{queue_};
    TSeat bob_{queue_};
    TSeat cid_{queue_};
    // The seats of the game, Ann's first.
    std::vector<TSeat*> seats_{&ann_, &bob_};
    // Whether the players Ann adds for the others are played by the computer's steps.
    bool computerPlayers_ = false;
    TSessionID sessionID_ = 0;
    int32_t echoes_ = 0;
};

// A restarted server has every game wait for a Start. The player on turn before the restart is on turn
// again, so the start changes no player: its client must still see that it may roll, with no refresh.
TEST_F(TwoClientGameTest, AfterARestartThePlayerOnTurnMayRollOnceAnotherStartsTheGame) {
    SeatAll();
    if (HasFatalFailure()) return;
    TSeat* before = Start();
    ASSERT_NE(before, nullptr) << "nobody may roll after the first start\n" << program_->Output;

    Restart(SIGKILL);
    if (HasFatalFailure()) return;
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
    SeatAll();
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
    SeatAll();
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
    SeatAll();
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

// A client connected before the game was made, that never opens it, is told nothing by the server of the
// game's start or its end. Looking at the list now and then, as its window does while the list shows, it
// sees the game wait, run and end without a refresh by its player; the game ends as its building stage
// closes.
TEST_F(TwoClientGameTest, AClientOnlyWatchingTheListSeesTheGameStartAndEnd) {
    Connect(cid_);
    if (HasFatalFailure()) return;
    SeatAll();
    if (HasFatalFailure()) return;
    TTolvaneClient& ann = ann_.Client;
    TTolvaneClient& cid = cid_.Client;
    // The window looks every kSessionListFollowInterval; the test sooner.
    const auto watch = [&](const std::function<bool()>& shown) {
        std::chrono::steady_clock::time_point last;
        return PumpUntil(queue_, [&] {
            if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(50)) {
                last = std::chrono::steady_clock::now();
                cid.FollowSessionList();
            }
            return shown();
        });
    };
    ASSERT_TRUE(watch([&] { return cid.IsSessionInfoLoaded(sessionID_); })) << program_->Output;
    EXPECT_FALSE(cid.IsSessionRunning(sessionID_));
    EXPECT_FALSE(cid.IsSessionFinished(sessionID_));

    // The building stage closes after a round without building, and the game ends with it: every player
    // holds the credit that ends it.
    const std::vector<std::pair<std::string, std::string>> rules{{"EndBuildingStageRequireDeclare", "False"},
                                                                 {"EndBuildingStageTownsLeft", "99"},
                                                                 {"EndBuildingStageIdleRounds", "1"},
                                                                 {"InitialCredit", "20"},
                                                                 {"EndOperatingStageCredit", "[1]"}};
    std::vector<std::string> names;
    for (const auto& [name, value] : rules) {
        ann.SetSessionRuleString(sessionID_, name, value);
        names.push_back(name);
    }
    ann.SetSessionRules(sessionID_, names);
    ASSERT_TRUE(EchoThroughAll());
    ASSERT_NE(Start(), nullptr) << program_->Output;
    EXPECT_TRUE(watch([&] { return cid.IsSessionRunning(sessionID_); })) << "the start";
    EXPECT_FALSE(cid.IsSessionFinished(sessionID_));

    for (int32_t turn = 0; turn < 12 && !ann.IsSessionFinished(sessionID_); ++turn) {
        TSeat* onTurn = nullptr;
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            for (TSeat* seat : seats_)
                if (seat->Client.CanPlayerRollDice(sessionID_, seat->Player) ||
                    seat->Client.CanPlayerEndTurn(sessionID_, seat->Player))
                    onTurn = seat;
            return onTurn != nullptr || ann.IsSessionFinished(sessionID_);
        })) << program_->Output;
        if (onTurn == nullptr) break;
        TTolvaneClient& client = onTurn->Client;
        const TPlayerID player = onTurn->Player;
        if (client.CanPlayerRollDice(sessionID_, player)) {
            client.RollDice(sessionID_, player);
            // The seat was chosen from what its window showed, which may still be the turn before: a roll
            // the server refuses leaves the player off turn, and the next round of the loop finds the one on
            // turn. The watching client, not the players' windows, is under test here.
            ASSERT_TRUE(PumpUntil(queue_, [&] {
                return client.CanPlayerEndTurn(sessionID_, player) || ann.IsSessionFinished(sessionID_) ||
                       !client.IsPlayerActive(sessionID_, player);
            })) << program_->Output;
            if (!client.CanPlayerEndTurn(sessionID_, player)) continue;
        }
        client.FinishTurn(sessionID_, player);
        ASSERT_TRUE(EchoThroughAll());
    }
    ASSERT_TRUE(PumpUntil(queue_, [&] { return ann.IsSessionFinished(sessionID_); }))
        << "the game did not end";
    EXPECT_TRUE(watch([&] { return cid.IsSessionFinished(sessionID_); })) << "the end";
    EXPECT_EQ(cid.GetActiveSessionID(), 0u) << "never opened";
}

// The words of the first answer of a reply (the test's names and rules hold no spaces).
std::vector<std::string> ReplyWords(const std::string& reply) {
    std::istringstream stream(reply.substr(0, reply.find(';')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// The word `skip` places after the label; "?" when the label is missing.
std::string After(const std::vector<std::string>& words, const std::string& label, size_t skip = 0) {
    const auto at = std::find(words.begin(), words.end(), label);
    if (at == words.end() || words.end() - at <= static_cast<std::ptrdiff_t>(skip + 1)) return "?";
    return *(at + 1 + static_cast<std::ptrdiff_t>(skip));
}

bool Truth(const std::string& word) {
    return word == "1" || word == "TRUE" || word == "True" || word == "true";
}

// Rules of a game and how many turns it may take at most.
struct TWholeGame {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Rules;
    int32_t MaxTurns;
};

void PrintTo(const TWholeGame& game, std::ostream* out) {
    *out << game.Name;
}

// Three players, each at a client of its own, play a game to its end against the real server: Ann through
// the calls of her buttons (roll, draw terminals, finish the turn), Bob and Cid as computer players, by the
// steps their windows send while they are on turn. After every turn, each client's numbers of every player
// are compared with the server's answers, asked on a connection of the test's own (no refresh of any window).
class ThreeClientGameTest : public TwoClientGameTest, public ::testing::WithParamInterface<TWholeGame> {
protected:
    // No step of a computer player takes near this long; the bound only ends a broken game.
    static constexpr auto kStepBound = std::chrono::seconds(60);
    static constexpr int32_t kStepsPerTurn = 60;
    // A value a window shows may trail the server's by the replies still under way; longer than that, the
    // window shows a stale number.
    static constexpr auto kAgreeBound = std::chrono::seconds(10);

    using TView = std::map<std::string, std::string>;

    void SetUp() override {
        seats_.push_back(&cid_);
        computerPlayers_ = true;
        TwoClientGameTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (TSeat* seat : seats_)
            seat->Client.OnGameStageChange = [this, seat](TSessionID sessionID, TPlayerID) {
                AnnounceStage(*seat, sessionID);
            };
    }

    // What the main window does with a change of stage: the end of the game names the three best players,
    // once.
    void AnnounceStage(TSeat& seat, TSessionID sessionID) {
        TTolvaneClient& client = seat.Client;
        if (client.IsSessionBuildingStage(sessionID)) return;
        const int32_t stage = client.IsSessionFinished(sessionID) ? 3 : 2;
        int32_t& announced = announced_[&seat];
        if (stage <= announced) return;
        announced = stage;
        if (stage != 3) return;
        for (int32_t place = 0; place < 3; ++place)
            if (const TPlayerID ranked = client.GetSessionRanking(sessionID, place); ranked != 0)
                ranking_[&seat].push_back(client.GetPlayerName(sessionID, ranked));
    }

    // A fresh connection of the test's own to the server that runs now.
    void OpenJudge() {
        judge_ = std::make_unique<TGameClient>(port_);
        ASSERT_TRUE(judge_->Use()) << program_->Output;
    }

    std::string Sid() const { return "SID " + std::to_string(sessionID_); }
    std::string PlayerPrefix(TPlayerID playerID) const {
        return Sid() + " PLAYERID " + std::to_string(playerID);
    }

    bool ServerFinished() { return judge_->Ask(Sid() + " ?STATUS") == Sid() + " STATUS FINISHED;"; }

    TSeat* ServerSeatOnTurn() {
        const std::string active =
            After(ReplyWords(judge_->Ask(Sid() + " ?ACTIVEPLAYERID")), "ACTIVEPLAYERID");
        for (TSeat* seat : seats_)
            if (std::to_string(seat->Player) == active) return seat;
        return nullptr;
    }

    int32_t ServerTurns(TPlayerID playerID) {
        return std::atoi(After(ReplyWords(judge_->Ask(PlayerPrefix(playerID) + " ?TURNS")), "TURNS").c_str());
    }

    // The game as the server holds it, in the words the views compare.
    TView ServerView() {
        TView view;
        const std::vector<std::string> info = ReplyWords(judge_->Ask(Sid() + " ?INFO"));
        const std::vector<std::string> status = ReplyWords(judge_->Ask(Sid() + " ?STATUS"));
        const bool finished = std::find(status.begin(), status.end(), "FINISHED") != status.end();
        view["stage"] = finished                               ? "finished"
                        : Truth(After(info, "OPERATINGSTAGE")) ? "operating"
                        : Truth(After(info, "BUILDINGSTAGE"))  ? "building"
                                                               : "none";
        view["races"] = After(info, "RACES");
        view["rounds"] = After(info, "ROUNDS");
        view["towns"] = After(info, "TOWNS") + " " + After(info, "TOWNS", 1);
        for (const TSeat* seat : seats_) {
            const std::string key = "player " + std::to_string(seat->Player) + " ";
            const std::vector<std::string> player =
                ReplyWords(judge_->Ask(PlayerPrefix(seat->Player) + " ?INFO"));
            view[key + "credit"] = After(player, "CREDIT");
            view[key + "turns"] = After(player, "TURNS");
            view[key + "track"] = After(player, "TRACKLENGTH");
            view[key + "train"] = After(player, "POS");
            const bool active = Truth(After(player, "ACTIVE"));
            view[key + "active"] = active ? "1" : "0";
            const std::vector<std::string> allowance =
                ReplyWords(judge_->Ask(PlayerPrefix(seat->Player) + " ?ALLOWANCE"));
            view[key + "building allowance"] = After(allowance, "ALLOWANCE");
            view[key + "motion allowance"] = After(allowance, "ALLOWANCE", 1);
            // The dice of the player on turn, as its frame shows them.
            std::string dice;
            const std::vector<std::string> named{"PLAYERID", std::to_string(seat->Player), "DICE"};
            auto at = std::search(status.begin(), status.end(), named.begin(), named.end());
            if (active && at != status.end())
                for (at += 3; at != status.end() && !at->empty() && std::isdigit(at->front()); ++at)
                    dice += *at + " ";
            view[key + "dice"] = dice;
        }
        return view;
    }

    // The game as the seat's client holds it.
    TView ClientView(TSeat& seat) {
        TTolvaneClient& client = seat.Client;
        const TSessionID s = sessionID_;
        TView view;
        view["stage"] = client.IsSessionFinished(s)         ? "finished"
                        : client.IsSessionOperatingStage(s) ? "operating"
                        : client.IsSessionBuildingStage(s)  ? "building"
                                                            : "none";
        view["races"] = std::to_string(client.GetSessionRaceCount(s));
        view["rounds"] = std::to_string(client.GetSessionRounds(s));
        view["towns"] = std::to_string(client.GetConnectedTownCount(s)) + " " +
                        std::to_string(client.GetUnconnectedTownCount(s));
        for (const TSeat* other : seats_) {
            const TPlayerID p = other->Player;
            const std::string key = "player " + std::to_string(p) + " ";
            view[key + "credit"] = std::to_string(std::max(client.GetPlayerCredit(s, p), 0));
            view[key + "turns"] = std::to_string(client.GetPlayerTurns(s, p));
            int32_t segments = 0;
            for (const TTileSegment& segment : client.GetPlayerTrackSegments(s, p)) {
                (void)segment;
                ++segments;
            }
            view[key + "track"] = std::to_string(segments);
            view[key + "train"] = std::to_string(client.GetPlayerTrainItem(s, p));
            const bool active = client.IsPlayerActive(s, p);
            view[key + "active"] = active ? "1" : "0";
            view[key + "building allowance"] = std::to_string(client.GetPlayerBuildingAllowance(s, p));
            view[key + "motion allowance"] = std::to_string(client.GetPlayerMotionAllowance(s, p));
            std::string dice;
            for (uint8_t i = 0; active && i < 8 && client.GetPlayerDie(s, p, i) != 0; ++i)
                dice += std::to_string(client.GetPlayerDie(s, p, i)) + " ";
            view[key + "dice"] = dice;
        }
        return view;
    }

    // What the seat's client shows otherwise than the server holds it.
    static std::string Differences(const TView& shown, const TView& held) {
        std::string text;
        for (const auto& [key, value] : held)
            if (const auto it = shown.find(key); it == shown.end() || it->second != value)
                text += "  " + key + ": window \"" + (it == shown.end() ? "-" : it->second) +
                        "\", server \"" + value + "\"\n";
        return text;
    }

    // Every client agrees with the server once the lines under way have come; a client that still shows
    // another number past the bound is a fault, named with the step after which it showed it.
    void CompareWithServer(const std::string& step) {
        ++comparisons_;
        ASSERT_TRUE(EchoThroughAll()) << step;
        const TView held = ServerView();
        for (const auto& [key, value] : held)
            if (key.ends_with(" dice") && !value.empty()) ++withDice_;
        const auto agree = [&] {
            return std::all_of(seats_.begin(), seats_.end(),
                               [&](TSeat* seat) { return Differences(ClientView(*seat), held).empty(); });
        };
        if (PumpUntil(queue_, agree, kAgreeBound)) return;
        for (TSeat* seat : seats_)
            if (const std::string text = Differences(ClientView(*seat), held); !text.empty())
                ADD_FAILURE() << "after " << step << ", " << seat->Client.GetLogin() << "'s window:\n"
                              << text << "its last lines:\n"
                              << seat->TrafficText();
    }

    // Plays the turn of the seat's player through its own client, up to its end (with `interrupt`, up to its
    // first step after the roll): Ann's as her buttons do, a computer player's by the steps its window sends
    // while it is on turn.
    void PlayTurn(TSeat& seat, const std::string& step, bool interrupt) {
        TTolvaneClient& client = seat.Client;
        const TSessionID s = sessionID_;
        const TPlayerID p = seat.Player;
        const int32_t turns = ServerTurns(p);
        // A player may have two turns in a row: its count of turns tells them apart.
        const auto ended = [&] {
            return ServerFinished() || ServerSeatOnTurn() != &seat || ServerTurns(p) > turns;
        };
        const bool computer = client.IsPlayerAI(s, p);
        bool drawn = false;
        bool compared = false;
        for (int32_t count = 0; count < kStepsPerTurn; ++count) {
            const auto offered = [&] {
                return client.CanPlayerRollDice(s, p) || client.CanPlayerEndTurn(s, p) ||
                       (!drawn && client.CanPlayerChooseTerminal(s, p));
            };
            ASSERT_TRUE(PumpUntil(
                queue_,
                [&] {
                    return !client.IsPlayerBusy(s, p) && (computer ? client.IsPlayerActive(s, p) : offered());
                },
                kStepBound))
                << step << ": " << client.GetLogin() << "'s window offers its player nothing\n"
                << judge_->Ask(Sid() + " ?STATUS");
            // Once the roll shows, the windows are compared in the turn too: the dice and the allowances of
            // the player on turn.
            if (!compared && client.GetPlayerDie(s, p, 0) != 0) {
                compared = true;
                CompareWithServer(step + ", after the roll");
                if (HasFatalFailure()) return;
            }
            if (computer) {
                const size_t errors = seat.Errors.size();
                client.SendPlayerGo(s, p);
                ++steps_;
                ASSERT_TRUE(PumpUntil(
                    queue_, [&] { return !client.IsPlayerBusy(s, p); }, kStepBound))
                    << step;
                if (interrupt && client.GetPlayerDie(s, p, 0) != 0) return;
                // A step the computer player cannot take ends its turn, as its player would end it.
                if (seat.Errors.size() > errors) client.FinishTurn(s, p);
            } else if (client.CanPlayerRollDice(s, p)) {
                client.RollDice(s, p);
                ++rolls_;
                if (interrupt) {
                    ASSERT_TRUE(PumpUntil(queue_, [&] { return client.GetPlayerDie(s, p, 0) != 0; })) << step;
                    return;
                }
            } else if (!drawn && client.CanPlayerChooseTerminal(s, p)) {
                client.SetPlayerRacing(s, p, true);
                drawn = true;
            } else {
                // Ann builds nothing and races only where her draw lets her: she ends her turn.
                client.FinishTurn(s, p);
            }
            ASSERT_TRUE(EchoThroughAll()) << step;
            if (ended()) return;
        }
        FAIL() << step << ": no end of the turn within " << kStepsPerTurn << " steps\n"
               << judge_->Ask(Sid() + " ?STATUS");
    }

    // After a restart the game waits for its start: a player who is not on turn presses Start.
    void StartAgain(const std::string& step) {
        ASSERT_FALSE(ServerFinished());
        TSeat* onTurn = ServerSeatOnTurn();
        TSeat* presser = seats_[0] == onTurn ? seats_[1] : seats_[0];
        presser->Client.SetSessionRunning(sessionID_, true);
        ASSERT_TRUE(PumpUntil(queue_, [&] {
            return Truth(After(ReplyWords(judge_->Ask(Sid() + " ?INFO")), "RUNNING"));
        })) << step;
        onTurn = ServerSeatOnTurn();
        ASSERT_NE(onTurn, nullptr) << step << ": " << judge_->Ask(Sid() + " ?STATUS");
        TTolvaneClient& client = onTurn->Client;
        const TPlayerID p = onTurn->Player;
        EXPECT_TRUE(PumpUntil(queue_,
                              [&] {
                                  return client.IsPlayerActive(sessionID_, p) &&
                                         (client.IsPlayerAI(sessionID_, p) ||
                                          client.CanPlayerRollDice(sessionID_, p) ||
                                          client.CanPlayerAct(sessionID_, p) ||
                                          client.CanPlayerChooseTerminal(sessionID_, p) ||
                                          client.CanPlayerEndTurn(sessionID_, p));
                              }))
            << step << ": the player on turn, " << p << ", is offered nothing in its window\n"
            << judge_->Ask(Sid() + " ?STATUS") << judge_->Ask(PlayerPrefix(p) + " ?CONNECTED") << " active "
            << client.IsPlayerActive(sessionID_, p) << " connected "
            << client.IsPlayerConnected(sessionID_, p) << " ai " << client.IsPlayerAI(sessionID_, p)
            << " busy " << client.IsPlayerBusy(sessionID_, p);
    }

    // The server ended by the signal and started again; the clients back, the game started by one of them
    // and every window compared.
    void RestartAndStart(int signal, const std::string& step) {
        Restart(signal);
        if (HasFatalFailure()) return;
        OpenJudge();
        if (HasFatalFailure()) return;
        StartAgain(step);
        if (HasFatalFailure()) return;
        CompareWithServer(step);
    }

    std::unique_ptr<TGameClient> judge_;
    std::map<const TSeat*, int32_t> announced_;
    std::map<const TSeat*, std::vector<std::string>> ranking_;
    int32_t comparisons_ = 0;
    int32_t withDice_ = 0;
    int32_t rolls_ = 0;
    int32_t steps_ = 0;
};

TEST_P(ThreeClientGameTest, EveryWindowShowsTheServersNumbersAfterEveryTurnToTheEnd) {
    const TWholeGame& game = GetParam();
    const auto began = std::chrono::steady_clock::now();
    SeatAll();
    if (HasFatalFailure()) return;
    OpenJudge();
    if (HasFatalFailure()) return;
    TTolvaneClient& ann = ann_.Client;
    std::vector<std::string> names;
    for (const auto& [name, value] : game.Rules) {
        ann.SetSessionRuleString(sessionID_, name, value);
        names.push_back(name);
    }
    ann.SetSessionRules(sessionID_, names);
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        std::string rules = judge_->Ask(Sid() + " ?RULES");
        std::transform(rules.begin(), rules.end(), rules.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return std::all_of(game.Rules.begin(), game.Rules.end(), [&](const auto& rule) {
            std::string name = rule.first;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return rules.find(" " + name + " ") != std::string::npos;
        });
    })) << judge_->Ask(Sid() + " ?RULES");
    StartAgain("the start");
    if (HasFatalFailure()) return;
    CompareWithServer("the start");

    bool killed = false;
    bool stopped = false;
    int32_t turn = 0;
    for (; !ServerFinished(); ++turn) {
        ASSERT_LT(turn, game.MaxTurns) << "the game did not end";
        TSeat* seat = ServerSeatOnTurn();
        ASSERT_NE(seat, nullptr) << judge_->Ask(Sid() + " ?STATUS");
        const std::string step = "turn " + std::to_string(turn + 1) + " (" + seat->Client.GetLogin() + ")";
        // In the building stage's second round the server is killed in the middle of a turn.
        const bool kill = !killed && turn == 4;
        PlayTurn(*seat, step, kill);
        if (HasFatalFailure()) return;
        if (kill) {
            killed = true;
            RestartAndStart(SIGKILL, step + ", kill -9 and a start");
            if (HasFatalFailure()) return;
            continue;
        }
        CompareWithServer(step);
        // The first turn of the operating stage is followed by a stop and a start.
        if (!stopped && !ServerFinished() && ServerView()["stage"] == "operating") {
            stopped = true;
            RestartAndStart(SIGTERM, step + ", SIGTERM and a start");
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_TRUE(killed);
    EXPECT_TRUE(stopped) << "the game ended in its building stage";

    // The end: every window has the final numbers and names the winners in the one order of the final
    // credits.
    CompareWithServer("the end");
    ASSERT_TRUE(PumpUntil(queue_, [&] {
        return std::all_of(seats_.begin(), seats_.end(),
                           [&](TSeat* seat) { return ranking_[seat].size() == 3; });
    })) << "the end of the game is not announced in every window";
    std::vector<std::pair<int32_t, std::string>> credits;
    for (TSeat* seat : seats_)
        credits.emplace_back(
            std::atoi(
                After(ReplyWords(judge_->Ask(PlayerPrefix(seat->Player) + " ?CREDIT")), "CREDIT").c_str()),
            seat->Client.GetPlayerName(sessionID_, seat->Player));
    std::stable_sort(credits.begin(), credits.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string serverRanking;
    for (const auto& [credit, name] : credits)
        serverRanking += name + " (" + std::to_string(credit) + ") ";
    for (TSeat* seat : seats_) {
        const std::vector<std::string>& shown = ranking_[seat];
        for (size_t place = 0; place < shown.size(); ++place)
            // Players of equal credit may stand in either order.
            EXPECT_EQ(std::find_if(credits.begin(), credits.end(),
                                   [&](const auto& c) { return c.second == shown[place]; })
                          ->first,
                      credits[place].first)
                << seat->Client.GetLogin() << "'s end box, place " << place + 1 << ": " << shown[place]
                << "; the server's credits: " << serverRanking;
        EXPECT_EQ(shown, ranking_[seats_[0]]) << seat->Client.GetLogin() << "'s end box and Ann's";
    }
    for (TSeat* seat : seats_)
        EXPECT_TRUE(seat->Dialogs.empty()) << seat->Client.GetLogin() << ": " << seat->Dialogs[0];
    std::cout
        << "[ GAME     ] " << turn << " turns, " << rolls_ << " rolls, " << steps_ << " computer steps, "
        << comparisons_ << " comparisons (" << withDice_ << " with dice), "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
        << " s; winners " << serverRanking << "\n";
}

std::string WholeGameName(const ::testing::TestParamInfo<TWholeGame>& info) {
    return std::string(info.param.Name);
}

INSTANTIATE_TEST_SUITE_P(WholeGame, ThreeClientGameTest,
                         // Two rounds of building, then one race; the game ends as the race is settled.
                         ::testing::Values(TWholeGame{"OneRace",
                                                      {{"EnableSpecialTransports", "False"},
                                                       {"EndBuildingStageRequireDeclare", "False"},
                                                       {"EndBuildingStageTownsLeft", "99"},
                                                       {"EndBuildingStageIdleRounds", "2"},
                                                       {"BuildingStageDice", "[6]"},
                                                       {"MinRouteLength", "2"},
                                                       {"EndOperatingStageRaces", "1"}},
                                                      120}),
                         WholeGameName);

// The map's own rules, apart from races abroad: a long game of some 300 turns, run by hand
// (--gtest_also_run_disabled_tests); the suite's name keeps it out of the test runs.
INSTANTIATE_TEST_SUITE_P(DISABLED_LongGame, ThreeClientGameTest,
                         ::testing::Values(TWholeGame{
                             "MapRules", {{"EnableSpecialTransports", "False"}}, 2000}),
                         WholeGameName);

} // namespace
} // namespace tolvane
