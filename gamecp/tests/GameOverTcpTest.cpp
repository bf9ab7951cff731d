// Whole games over TCP: the server program with the real hub and the game processor, played on the default
// map from session creation to the finished stage.

#include "gamecp/tests/GameClientSupport.h"
#include "protocol/CommandItem.h"
#include "server/tests/ServerTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace tolvane::testing {
namespace {

std::string BinFolder() {
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    return bin && *bin ? bin : TOLVANE_DEFAULT_BIN_DIR;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

class GameOverTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((BinFolder() + "/tesselsrvcli").c_str(), X_OK) != 0) GTEST_SKIP() << "no server program";
        environment_.Set("XDG_CONFIG_HOME", root_.Path() + "/config");
        environment_.Set("XDG_CONFIG_DIRS", root_.Path() + "/machine");
        environment_.Set("XDG_DATA_HOME", root_.Path() + "/data");
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    // A server over the test's folders, on a port of its own.
    void StartServer() {
        port_ = ReservePort();
        server_ = std::make_unique<TChildProcess>(
            BinFolder() + "/tesselsrvcli",
            std::vector<std::string>{"-a127.0.0.1", "-p" + std::to_string(port_), "--no-auth", "-t4"});
        ASSERT_TRUE(server_->WaitForLine("Server started.")) << server_->Output;
    }

    // A stop by SIGTERM, within the bound a stop may take, and a start on the same folders.
    void Restart() {
        server_->Signal(SIGTERM);
        ASSERT_EQ(server_->Wait(std::chrono::seconds(10)), 0) << server_->Output;
        server_.reset();
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    void TearDown() override {
        if (!server_) return;
        server_->Signal(SIGTERM);
        EXPECT_EQ(server_->Wait(), 0) << server_->Output;
    }

    static bool Finished(TGameClient& client, const std::string& session) {
        return client.Ask("SID " + session + " ?STATUS") == "SID " + session + " STATUS FINISHED;";
    }

    // The reply lists every rule written up to a millisecond before the request, so the map's rules that
    // the session took on creation can come with the ones set.
    static void SetRules(TGameClient& client, const std::string& session, const std::string& rules,
                         const std::vector<std::string>& pairs) {
        const std::string sid = "SID " + session;
        const std::string reply = client.Ask(sid + " RULES " + rules);
        ASSERT_THAT(reply, ::testing::StartsWith(sid + " RULES "));
        // A listed value can hold a ';' inside its quotes (the map's race bonus lists do).
        size_t end = 0;
        for (bool quoted = false; end < reply.size() && (quoted || reply[end] != ';'); ++end)
            if (reply[end] == '"') quoted = !quoted;
        const std::string listed = reply.substr(0, end) + " ";
        for (const std::string& pair : pairs)
            EXPECT_THAT(listed, ::testing::HasSubstr(" " + pair + " "));
    }

    TPrivateFolder root_;
    TEnvironment environment_;
    int port_ = 0;
    std::unique_ptr<TChildProcess> server_;
};

// SIGTERM while the costliest line a client may send runs: path quotes of 1,024 tiles between the map's first
// and last towns, as many as a long line holds, which take minutes. The line stops within its current search,
// the games are saved and the server exits, within a few seconds; the restarted server has the game.
TEST_F(GameOverTcpTest, AStopEndsTheCostliestLineAndSavesTheGames) {
    TGameClient ann(port_);
    ASSERT_TRUE(ann.Use());
    ASSERT_EQ(ann.Ask("addsession NAME Busy MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
              "SID 1;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 CONNECT OK;");
    ASSERT_EQ(ann.Ask("SID 1 START"), "SID 1 START OK;");
    // SID 1 TOWNS, then tile, name, connected and use of each town.
    TCommandItem towns;
    towns.SetText(ann.Ask("SID 1 ?TOWNS"));
    towns.Parse();
    const int32_t params = towns.GetParamCount(0);
    ASSERT_GE(params, 10);
    ASSERT_EQ(towns.GetParamOf(0, 2), "TOWNS");
    const std::string first = towns.GetParamOf(0, 3);
    const std::string last = towns.GetParamOf(0, params - 3);
    std::string command = "SID 1 PLAYERID 1 ?BUILD";
    for (int tile = 0; tile < 1024; ++tile)
        command += " " + (tile % 2 == 0 ? first : last);
    std::string line = command;
    for (int i = 1; i < 10; ++i)
        line += ";" + command;
    ASSERT_TRUE(ann.Send(line));
    // The client's next request is queued after the long line: once it is answered, the long line runs.
    ASSERT_EQ(ann.Ask("?CLIENTID").rfind("CLIENTID ", 0), 0u);

    ASSERT_NO_FATAL_FAILURE(Restart());
    TGameClient again(port_);
    ASSERT_TRUE(again.Use());
    EXPECT_EQ(again.Ask("SID 1 ?NAME"), "SID 1 NAME Busy;");
}

// A save that takes longer than the grace a stop gives the clients' requests (here the game file is held by
// another program, as a backup might hold it): the server waits for the save, says how long it took, and
// exits; the restarted server has every game.
TEST_F(GameOverTcpTest, AStopWaitsForASaveThatOutlastsTheGrace) {
    // Longer than the server's grace after a signal, and far below the game database's busy timeout.
    constexpr auto kHeld = std::chrono::seconds(6);
    TGameClient ann(port_);
    ASSERT_TRUE(ann.Use());
    const std::vector<std::string> names{"First", "Second", "Third"};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string sid = "SID " + std::to_string(i + 1);
        // Ann leaves each session for the next one, which seats her anew.
        ASSERT_THAT(ann.Ask("addsession NAME " + names[i] + " MAP 1 ADDPLAYER Ann CONNECT"),
                    ::testing::StartsWith(sid + ";" + sid + " PLAYERS "));
    }
    {
        SQLite::Database file(root_.Path() + "/data/TESSELSRV/tolvanecp/tolvane.db", SQLite::OPEN_READWRITE);
        file.exec("BEGIN EXCLUSIVE");
        const auto signalled = std::chrono::steady_clock::now();
        server_->Signal(SIGTERM);
        ASSERT_TRUE(server_->WaitForLine("Received signal 15")) << server_->Output;
        while (std::chrono::steady_clock::now() - signalled < kHeld) {
            ASSERT_FALSE(server_->ReadLine(100ms) &&
                         server_->Output.find("Server stopped.") != std::string::npos)
                << "the server stopped before its save: " << server_->Output;
        }
        file.exec("ROLLBACK");
    }
    EXPECT_EQ(server_->Wait(), 0) << server_->Output;
    EXPECT_THAT(server_->Output, ::testing::HasSubstr("saved their games in ")) << "the log says how long";
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    TGameClient again(port_);
    ASSERT_TRUE(again.Use());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(again.Ask("SID " + std::to_string(i + 1) + " ?NAME"),
                  "SID " + std::to_string(i + 1) + " NAME " + names[i] + ";");
}

// A stop that cannot write the games (the game file's place is taken) says so and ends the program with an
// error; every game answered comes back once the file is there again.
TEST_F(GameOverTcpTest, AStopThatCouldNotSaveSaysSoAndExitsWithAnError) {
    namespace fs = std::filesystem;
    TGameClient ann(port_);
    ASSERT_TRUE(ann.Use());
    ASSERT_THAT(ann.Ask("addsession NAME Kept MAP 1 ADDPLAYER Ann CONNECT"),
                ::testing::StartsWith("SID 1;SID 1 PLAYERS "));
    const std::string file = root_.Path() + "/data/TESSELSRV/tolvanecp/tolvane.db";
    fs::rename(file, file + ".moved");
    fs::create_directory(file);
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(), 1) << server_->Output;
    EXPECT_THAT(server_->Output, ::testing::HasSubstr("The stop could not save every game"));
    server_.reset();
    fs::remove(file);
    fs::rename(file + ".moved", file);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    TGameClient again(port_);
    ASSERT_TRUE(again.Use());
    EXPECT_EQ(again.Ask("SID 1 ?NAME"), "SID 1 NAME Kept;");
}

// A second server on the data folder of a running one refuses to start, naming the folder and the server
// that has it; a server killed leaves nothing that holds up the next start.
TEST_F(GameOverTcpTest, ASecondServerOnTheSameDataFolderDoesNotStart) {
    TChildProcess second(
        BinFolder() + "/tesselsrvcli",
        std::vector<std::string>{"-a127.0.0.1", "-p" + std::to_string(ReservePort()), "--no-auth"});
    EXPECT_EQ(second.Wait(), 1) << second.Output;
    EXPECT_THAT(second.Output, ::testing::HasSubstr("The data folder " + root_.Path() + "/data/TESSELSRV"));
    EXPECT_THAT(second.Output, ::testing::HasSubstr("(process " + std::to_string(server_->Pid()) + ")"));
    EXPECT_THAT(second.Output, ::testing::Not(::testing::HasSubstr("Server started.")));
    server_->Signal(SIGKILL);
    EXPECT_EQ(server_->Wait(), 128 + SIGKILL);
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer());
}

// The word after the key in the reply, without the response's end.
std::string WordAfter(const std::string& reply, const std::string& key) {
    const size_t at = reply.find(" " + key + " ");
    if (at == std::string::npos) return "none";
    const size_t from = at + key.size() + 2;
    return reply.substr(from, reply.find_first_of(" ;", from) - from);
}

// How a two-player game stands for its players: the rounds, who is on turn, and each player's turns, turn,
// allowances and credit.
std::string Standing(TGameClient& client) {
    std::string text = "ROUNDS " + WordAfter(client.Ask("SID 1 ?INFO"), "ROUNDS") + ";";
    text += client.Ask("SID 1 ?ACTIVEPLAYERID");
    for (const char* player : {"1", "2"})
        for (const char* query : {" ?TURNS", " ?TURN", " ?ALLOWANCE", " ?CREDIT"})
            text += client.Ask(std::string("SID 1 PLAYERID ") + player + query);
    return text;
}

// The players' client closes its connection in the middle of a turn that has rolled and built: the game
// waits as it stood, and gives the same turn back to its players, also after a stop and a start.
TEST_F(GameOverTcpTest, AGameWhoseOnlyClientClosesWaitsAsItStood) {
    std::string before;
    std::string onTurn;
    {
        TGameClient players(port_);
        ASSERT_TRUE(players.Use());
        ASSERT_EQ(players.Ask("addsession NAME Turn MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
                  "SID 1;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 CONNECT OK;");
        ASSERT_EQ(players.Ask("SID 1 START"), "SID 1 START OK;");
        const std::string first = WordAfter(players.Ask("SID 1 ?ACTIVEPLAYERID"), "ACTIVEPLAYERID");
        ASSERT_EQ(players.Ask("SID 1 PLAYERID " + first + " ROLL").find("ERROR"), std::string::npos);
        ASSERT_EQ(players.Ask("SID 1 PLAYERID " + first + " DONE"), "SID 1 PLAYERID " + first + " DONE OK;");
        onTurn = WordAfter(players.Ask("SID 1 ?ACTIVEPLAYERID"), "ACTIVEPLAYERID");
        ASSERT_NE(onTurn, first);
        const std::string prefix = "SID 1 PLAYERID " + onTurn;
        ASSERT_EQ(players.Ask(prefix + " ROLL").find("ERROR"), std::string::npos);
        const std::string target = WordAfter(players.Ask(prefix + " ?BUILD"), "TO");
        players.Ask(prefix + " BUILD " + target);
        before = Standing(players);
        ASSERT_EQ(before.rfind("ROUNDS 0;SID 1 ACTIVEPLAYERID " + onTurn + ";", 0), 0u) << before;
    }

    // The hub hands the close on in its own time: the players are free once nobody holds them.
    TGameClient watcher(port_);
    ASSERT_TRUE(watcher.Use());
    const auto released = [&watcher] {
        return watcher.Ask("SID 1 PLAYERID 1 ?CONNECTED") == "SID 1 PLAYERID 1 CONNECTED 0 0;" &&
               watcher.Ask("SID 1 PLAYERID 2 ?CONNECTED") == "SID 1 PLAYERID 2 CONNECTED 0 0;";
    };
    for (int i = 0; i < 200 && !released(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(released());
    EXPECT_EQ(Standing(watcher), before) << "with nobody there";

    ASSERT_NO_FATAL_FAILURE(Restart());
    TGameClient back(port_);
    ASSERT_TRUE(back.Use());
    EXPECT_EQ(back.Ask("SID 1 PLAYERID 1 CONNECT;SID 1 PLAYERID 2 CONNECT;SID 1 START"),
              "SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 CONNECT OK;SID 1 START OK;");
    EXPECT_EQ(Standing(back), before) << "with the players back after a restart";
    EXPECT_EQ(back.Ask("SID 1 PLAYERID " + onTurn + " DONE"), "SID 1 PLAYERID " + onTurn + " DONE OK;");
}

// SIGTERM while each player's client is still connected: every game comes back as it stood at the signal,
// with the same player on turn and its roll, not handed on to the other, whichever client the server lets go
// first. In game 1 the first client's player is on turn, in game 2 the second's.
TEST_F(GameOverTcpTest, AStopWithBothClientsConnectedKeepsTheTurn) {
    std::vector<std::string> before;
    {
        std::vector<std::unique_ptr<TGameClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<TGameClient>(port_));
            ASSERT_TRUE(clients.back()->Use());
        }
        for (const int game : {1, 2}) {
            const std::string sid = "SID " + std::to_string(game);
            TGameClient& first = *clients[2 * game - 2];
            TGameClient& second = *clients[2 * game - 1];
            const std::string p1 = std::to_string(2 * game - 1);
            const std::string p2 = std::to_string(2 * game);
            ASSERT_THAT(first.Ask("addsession NAME g MAP 1 ADDPLAYER P1 CONNECT"),
                        ::testing::StartsWith(sid + ";"));
            ASSERT_THAT(second.Ask(sid + " ADDPLAYER P2"), ::testing::StartsWith(sid + " PLAYERID " + p2));
            ASSERT_EQ(second.Ask(sid + " PLAYERID " + p2 + " CONNECT"),
                      sid + " PLAYERID " + p2 + " CONNECT OK;");
            ASSERT_EQ(first.Ask(sid + " START"), sid + " START OK;");
            // The turn passes once, in the first round, when it came to the other player.
            const std::string wanted = game == 1 ? p1 : p2;
            const std::string onTurn = WordAfter(first.Ask(sid + " ?ACTIVEPLAYERID"), "ACTIVEPLAYERID");
            if (onTurn != wanted) {
                TGameClient& holder = onTurn == p1 ? first : second;
                ASSERT_EQ(holder.Ask(sid + " PLAYERID " + onTurn + " ROLL").find("ERROR"), std::string::npos);
                ASSERT_EQ(holder.Ask(sid + " PLAYERID " + onTurn + " DONE"),
                          sid + " PLAYERID " + onTurn + " DONE OK;");
            }
            TGameClient& roller = wanted == p1 ? first : second;
            ASSERT_THAT(roller.Ask(sid + " PLAYERID " + wanted + " ROLL"),
                        ::testing::StartsWith(sid + " PLAYERID " + wanted + " ROLL "));
            std::string standing = first.Ask(sid + " ?ACTIVEPLAYERID");
            for (const std::string& player : {p1, p2})
                for (const char* query : {" ?TURNS", " ?TURN", " ?ALLOWANCE", " ?CREDIT"})
                    standing += first.Ask(sid + " PLAYERID " + player + query);
            before.push_back(standing);
        }
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    for (const int game : {1, 2}) {
        const std::string sid = "SID " + std::to_string(game);
        const std::string p1 = std::to_string(2 * game - 1);
        const std::string p2 = std::to_string(2 * game);
        TGameClient back(port_);
        ASSERT_TRUE(back.Use());
        ASSERT_EQ(back.Ask(sid + " PLAYERID " + p1 + " CONNECT;" + sid + " PLAYERID " + p2 + " CONNECT;" +
                           sid + " START"),
                  sid + " PLAYERID " + p1 + " CONNECT OK;" + sid + " PLAYERID " + p2 + " CONNECT OK;" + sid +
                      " START OK;");
        std::string standing = back.Ask(sid + " ?ACTIVEPLAYERID");
        for (const std::string& player : {p1, p2})
            for (const char* query : {" ?TURNS", " ?TURN", " ?ALLOWANCE", " ?CREDIT"})
                standing += back.Ask(sid + " PLAYERID " + player + query);
        EXPECT_EQ(standing, before[static_cast<size_t>(game - 1)]) << "game " << game;
    }
}

// A crash right after a turn ends: the server is killed, not stopped, so nothing is saved on the way out.
// The restarted server has the turn's track and money, and whose turn it is.
TEST_F(GameOverTcpTest, AKillAfterATurnKeepsItsTrackAndMoney) {
    TGameClient ann(port_);
    ASSERT_TRUE(ann.Use());
    ASSERT_EQ(ann.Ask("addsession NAME Crash MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
              "SID 1;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 CONNECT OK;");
    ASSERT_EQ(ann.Ask("SID 1 START"), "SID 1 START OK;");
    const std::vector<std::string> active = Words(ann.Ask("SID 1 ?ACTIVEPLAYERID"));
    ASSERT_EQ(active.size(), 4u);
    const std::string player = active[3].substr(0, active[3].find(';'));
    const std::string prefix = "SID 1 PLAYERID " + player;
    ASSERT_THAT(ann.Ask(prefix + " ROLL"), ::testing::StartsWith(prefix + " ROLL "));
    // The first town with a side to build from it.
    TCommandItem towns;
    towns.SetText(ann.Ask("SID 1 ?TOWNS"));
    towns.Parse();
    std::string built;
    for (int32_t p = 3; built.empty() && p + 3 < towns.GetParamCount(0); p += 4) {
        const std::string town = towns.GetParamOf(0, p);
        const std::vector<std::string> targets = Words(ann.Ask(prefix + " ?BUILD " + town));
        if (targets.size() < 9 || targets[4] != "BUILD" || targets[5] != "FROM" || targets[7] != "TO")
            continue;
        const std::string reply = ann.Ask(prefix + " BUILD " + town + " " + targets[8]);
        if (reply.find("ERROR") == std::string::npos) built = reply;
    }
    ASSERT_FALSE(built.empty());
    ASSERT_THAT(ann.Ask(prefix + " DONE"), ::testing::StartsWith(prefix + " DONE"));
    const std::string state =
        prefix + " ?TRACKS;" + prefix + " ?CREDIT;" + prefix + " ?TURNS;SID 1 ?ACTIVEPLAYERID";
    const std::string before = ann.Ask(state);
    ASSERT_THAT(before, ::testing::HasSubstr(" TRACKS "));

    server_->Signal(SIGKILL);
    server_->Wait();
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    TGameClient again(port_);
    ASSERT_TRUE(again.Use());
    EXPECT_EQ(again.Ask(state), before);
}

// No game of two takes near this many steps (a train moves one tile a step, and races abroad are long);
// the bound only ends a broken one.
constexpr int kMaxSteps = 4000;
// A computer player's step may search the map many times over (the draw of two terminals that can race):
// about a second under the address checker on an idle machine, and 6 s with ten such games at once on eight
// cores. The bound leaves room for a machine far busier than that.
constexpr auto kStepBound = std::chrono::seconds(120);

struct TComputerGame {
    const char* Name;
    const char* Rules;
    std::vector<std::string> Pairs; // as the reply lists them
    bool SpecialRaces;
};

void PrintTo(const TComputerGame& game, std::ostream* out) {
    *out << game.Name;
}

// Each game is a test of its own: a whole game under the thread checker takes minutes.
class ComputerPlayersTcpTest : public GameOverTcpTest, public ::testing::WithParamInterface<TComputerGame> {};

TEST_P(ComputerPlayersTcpTest, FinishAGameDrivenLikeTheClientDrivesThem) {
    const TComputerGame& c = GetParam();
    // A client plays in one session at a time: each game has its own, and its own two players.
    TGameClient client(port_);
    ASSERT_TRUE(client.Use());
    const std::string session = "1";
    const std::string sid = "SID " + session;
    const std::string ann = "1", ben = "2";
    ASSERT_EQ(
        client.Ask("addsession NAME Robots" + session + " MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
        sid + ";" + sid + " PLAYERS " + ann + " " + ben + ";" + sid + " PLAYERID " + ann + " CONNECT OK;" +
            sid + " PLAYERID " + ben + " CONNECT OK;");
    ASSERT_NO_FATAL_FAILURE(SetRules(client, session, c.Rules, c.Pairs));
    ASSERT_EQ(client.Ask(sid + " START"), sid + " START OK;");
    ASSERT_EQ(client.Ask(sid + " PLAYERID " + ann + " AI 1;" + sid + " PLAYERID " + ben + " AI 1"),
              sid + " PLAYERID " + ann + " AI 1;" + sid + " PLAYERID " + ben + " AI 1;");

    std::map<std::string, int> steps; // by the word after the player prefix
    int specialRaces = 0;
    std::string last;
    int count = 0;
    while (!Finished(client, session)) {
        ASSERT_LT(count, kMaxSteps) << last;
        const std::vector<std::string> active = Words(client.Ask(sid + " ?ACTIVEPLAYERID"));
        ASSERT_GE(active.size(), 4u) << "a running game has an active player";
        for (size_t i = 3; i < active.size(); ++i) {
            const std::string player = active[i].substr(0, active[i].find(';'));
            const std::string prefix = sid + " PLAYERID " + player;
            const std::string reply = client.Ask(prefix + " GO", kStepBound);
            ++count;
            last = reply;
            const std::vector<std::string> words = Words(reply);
            ASSERT_GE(words.size(), 4u) << reply;
            ++steps[words.size() > 4 ? words[4] : "NOTHING"];
            // A draw never has to be asked for again: it finds a pair of terminals that can race.
            EXPECT_EQ(reply.find(" TERMINAL ERROR "), std::string::npos) << reply;
            if (words.size() > 5 && words[4] == "TERMINAL" && words[5] == "OK" &&
                reply.find(" SPECIAL ") != std::string::npos)
                ++specialRaces;
            if (words.size() > 4 && words[4] == "ERROR") {
                EXPECT_THAT(client.Ask(prefix + " DONE"), ::testing::StartsWith(prefix + " DONE ")) << reply;
            }
        }
    }
    // Each kind of step came up on the way.
    for (const char* step : {"ROLL", "BUILD", "TERMINAL", "ITINERARY", "POS", "DONE"})
        EXPECT_GT(steps[step], 0) << step;
    EXPECT_THAT(client.Ask(sid + " ?INFO"), ::testing::HasSubstr(" RACES "));
    EXPECT_EQ(specialRaces > 0, c.SpecialRaces) << specialRaces;
}

INSTANTIATE_TEST_SUITE_P(
    GameOverTcp, ComputerPlayersTcpTest,
    ::testing::Values(TComputerGame{"HomeRacesOnly",
                                    "EnableSpecialTransports False",
                                    {"enablespecialtransports False"},
                                    false},
                      // Every race runs abroad, where only the computer players' own building can take it,
                      // once they have joined a destination there (they aim for them in the building stage).
                      // With a longer period a game that ends after two races would see none.
                      TComputerGame{"EveryRaceAbroad",
                                    "EnableSpecialTransports True SpecialTransport 1",
                                    {"enablespecialtransports True", "specialtransport 1"},
                                    true}),
    [](const ::testing::TestParamInfo<TComputerGame>& info) { return std::string(info.param.Name); });

// One player per client, each played by its own client's commands: the step that the status allows.
class TScriptedPlayer {
public:
    TScriptedPlayer(TGameClient& client, std::string session, std::string player)
        : client_(client), session_(std::move(session)), player_(std::move(player)) {}

    // One step when the player is active.
    void Step() {
        const std::string status = client_.Ask("SID " + session_ + " ?STATUS");
        const std::string mine = "PLAYERID " + player_ + " ";
        size_t at = status.find(mine);
        if (at == std::string::npos) return;
        const size_t end = status.find(" PLAYERID ", at + mine.size());
        const std::string own = status.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (own.find(" ACTIVE ") == std::string::npos) return;
        const std::string prefix = "SID " + session_ + " PLAYERID " + player_;
        std::string command = "DONE";
        for (const char* word : {"MOVE", "ITINERARY", "TERMINAL", "BUILD", "ROLL"})
            if (own.find(std::string(" ") + word) != std::string::npos) command = word;
        // A choice stands once made: the turn ends after it.
        if (command == previous_ && (command == "ITINERARY" || command == "TERMINAL")) command = "DONE";
        previous_ = command;
        const std::string reply = client_.Ask(prefix + " " + command);
        ++Commands[command];
        Last = own + " -> " + command + ": " + reply;
        // A step that cannot be taken ends the turn; so does a move that leaves the train where it stands
        // (the next step costs more than the allowance left), as a player would then finish the turn.
        const size_t pos = reply.find(" POS ");
        const bool stood = command == "MOVE" && pos != std::string::npos &&
                           Words(reply.substr(pos, reply.find(" COST ") - pos)).size() == 2;
        if (stood || (command != "DONE" && reply.find("ERROR") != std::string::npos)) {
            client_.Ask(prefix + " DONE");
            // The turn is over: a choice refused in it must not pass for one made in the next race.
            previous_ = "DONE";
        }
    }

    std::map<std::string, int> Commands;
    std::string Last;

private:
    TGameClient& client_;
    std::string session_;
    std::string player_;
    std::string previous_;
};

TEST_F(GameOverTcpTest, TwoClientsPlayAGameByCommands) {
    TGameClient ann(port_);
    TGameClient ben(port_);
    ASSERT_TRUE(ann.Use());
    ASSERT_TRUE(ben.Use());
    ASSERT_EQ(ann.Ask("addsession NAME Duel MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben"),
              "SID 1;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;");
    ASSERT_EQ(ben.Ask("SID 1 PLAYERID 2 CONNECT"), "SID 1 PLAYERID 2 CONNECT OK;");
    ASSERT_NO_FATAL_FAILURE(
        SetRules(ann, "1", "EnableSpecialTransports False", {"enablespecialtransports False"}));
    ASSERT_EQ(ann.Ask("SID 1 START"), "SID 1 START OK;");

    TScriptedPlayer first(ann, "1", "1");
    TScriptedPlayer second(ben, "1", "2");
    for (int count = 0; !Finished(ann, "1"); ++count) {
        ASSERT_LT(count, kMaxSteps) << first.Last << "\n"
                                    << second.Last << "\n"
                                    << ann.Ask("SID 1 ?INFO") << "\n"
                                    << ann.Ask("SID 1 ?STATUS");
        first.Step();
        second.Step();
    }
    for (const char* command : {"ROLL", "BUILD", "TERMINAL", "ITINERARY", "MOVE", "DONE"})
        EXPECT_GT(first.Commands[command] + second.Commands[command], 0) << command;
    EXPECT_GT(first.Commands["BUILD"], 0);
    EXPECT_GT(second.Commands["BUILD"], 0);
}

} // namespace
} // namespace tolvane::testing
