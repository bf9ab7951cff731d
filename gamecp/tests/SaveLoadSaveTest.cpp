// A save after a load writes what the save before it wrote: computer players play a game on the default
// map, and at checkpoints along it the saved games are loaded into a second server, which saves them again.

#include "ProcessorFixture.h"

#include "base/Format.h"
#include "base/Random.h"
#include "engine/GameEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// Each saved table as text, row by row, with the ids that only number rows (track, itinerary) replaced by
// what they refer to; the tables of the game database that no save writes are left out.
std::map<std::string, std::vector<std::string>> SavedTables(const std::string& file) {
    SQLite::Database db(file);
    const std::map<std::string, std::string> queries = {
        {"session", "SELECT * FROM session ORDER BY id"},
        {"player", "SELECT * FROM player ORDER BY id"},
        {"track", "SELECT sessionid, playerid1, playerid2, tile1, tile2, turn FROM track ORDER BY id"},
        {"itinerary",
         "SELECT itinerary.playerid, track.sessionid, track.playerid1, track.playerid2, "
         "track.tile1, track.tile2 FROM itinerary JOIN track ON track.id=itinerary.trackid ORDER "
         "BY itinerary.id"},
        {"itinerarystep", "SELECT playerid, step, tile1, tile2 FROM itinerarystep ORDER BY playerid, step"},
        {"terminal", "SELECT sessionid, playerid, terminalnumber, terminalid, isendterminal, count FROM "
                     "terminal ORDER BY id"},
        {"trackcharge", "SELECT track.sessionid, track.playerid1, track.playerid2, track.tile1, track.tile2, "
                        "trackcharge.playerid, allowance, credit FROM trackcharge JOIN track ON "
                        "track.id=trackcharge.trackid ORDER BY track.id, trackcharge.rowid"},
        {"ferryline", "SELECT * FROM ferryline ORDER BY sessionid, ferryid, branch"},
        {"jointventure", "SELECT playerid, partnerid FROM jointventure ORDER BY rowid"},
    };
    std::map<std::string, std::vector<std::string>> tables;
    // The turn log's mark names the file's own log, and no game.
    SQLite::Statement names(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN "
                                "('sqlite_sequence', 'color', 'option', 'turnlog')");
    while (names.executeStep()) {
        const std::string name = names.getColumn(0).getString();
        const auto query = queries.find(name);
        if (query == queries.end()) {
            ADD_FAILURE() << "a saved table the comparison leaves out: " << name;
            continue;
        }
        SQLite::Statement rows(db, query->second);
        std::vector<std::string>& table = tables[name];
        while (rows.executeStep()) {
            std::string row;
            for (int i = 0; i < rows.getColumnCount(); ++i)
                row +=
                    (rows.getColumn(i).isNull() ? std::string("NULL") : rows.getColumn(i).getString()) + "|";
            table.push_back(row);
        }
    }
    return tables;
}

TEST(SaveLoadSaveTest, AComputerGameWithAFerryCrossingSavesTheSameRowsAfterEveryLoad) {
    TTempFolder folder;
    TSeededRandom random(20261215u);
    auto* server = new TTestServer(DefaultMapFile(), &random);
    TTestCP processor{std::unique_ptr<TTolvaneServer>(server)};
    server->Initialize(folder.Path());
    const auto run = [&](const std::string& text) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest(text);
        processor.ProcessItem(*item, true);
        return ReplyText(*item);
    };
    ASSERT_EQ(run("addsession NAME Robots MAP 1 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
              "SID 1;NOTICE SESSIONLISTCHANGE;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 "
              "CONNECT OK;");
    run("SID 1 RULES EnableSpecialTransports False");
    ASSERT_EQ(run("SID 1 START"), "SID 1 START OK;");
    ASSERT_EQ(run("SID 1 PLAYERID 1 AI 1;SID 1 PLAYERID 2 AI 1"),
              "SID 1 PLAYERID 1 AI 1;SID 1 PLAYERID 2 AI 1;");

    // Past the crossing and a few checkpoints after it; the game need not end.
    constexpr int kMaxSteps = 3000;
    constexpr int kCheckpointEvery = 60;
    int checkpoints = 0;
    int withFerry = 0;
    for (int step = 1; step <= kMaxSteps && withFerry < 4; ++step) {
        if (server->IsSessionFinished(1)) break;
        for (const char* player : {"1", "2"})
            run(std::string("SID 1 PLAYERID ") + player + " GO");
        if (step % kCheckpointEvery != 0) continue;
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_TRUE(server->SaveGame()) << server->Logs.back();
        const bool ferry =
            server->GetPlayerFerryLines(1, 1).MoveNext() || server->GetPlayerFerryLines(1, 2).MoveNext();
        TTempFolder copy;
        for (const char* name : {"map.db", "tolvane.db"})
            std::filesystem::copy_file(folder.File(name), copy.File(name));
        const auto before = SavedTables(copy.File("tolvane.db"));
        TTestServer loader(DefaultMapFile());
        loader.Initialize(copy.Path());
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        for (const TPlayerID playerID : {1u, 2u})
            EXPECT_EQ(loader.GetPlayerFerryLines(1, playerID).TakeRest(),
                      server->GetPlayerFerryLines(1, playerID).TakeRest())
                << playerID;
        ASSERT_TRUE(loader.SaveGame()) << loader.Logs.back();
        const auto after = SavedTables(copy.File("tolvane.db"));
        for (const auto& [name, rows] : before) {
            const std::vector<std::string>& again = after.at(name);
            EXPECT_EQ(again.size(), rows.size()) << name;
            for (size_t i = 0; i < std::min(rows.size(), again.size()); ++i)
                if (rows[i] != again[i]) {
                    ADD_FAILURE() << name << " row " << i << ": " << rows[i] << " then " << again[i];
                    break;
                }
        }
        ++checkpoints;
        if (ferry) ++withFerry;
    }
    EXPECT_GT(checkpoints, 0);
    EXPECT_GT(withFerry, 0) << "the game came to no ferry crossing";
}

// A game stopped in the middle of a turn: after the restart the same player's turn goes on, with what it
// rolled and built in it, and nothing rolled or counted twice.
class TurnRestartTest : public ProcessorTest {
protected:
    std::string ExtraMapSql() const override {
        return "INSERT INTO hometowns VALUES (7, 11, 2, 6, 0, FALSE), (7, 23, 2, 6, 0, FALSE);";
    }
};

TEST_F(TurnRestartTest, ATurnThatHasRolledAndBuiltGoesOnAfterARestart) {
    ASSERT_EQ(Run("addsession NAME Turn MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"),
              "SID 1;NOTICE SESSIONLISTCHANGE;SID 1 PLAYERS 1 2;SID 1 PLAYERID 1 CONNECT OK;SID 1 PLAYERID 2 "
              "CONNECT OK;");
    Run("SID 1 RULES BuildingStageDice 6 SingleDiceRollForAllPlayers 1");
    ASSERT_EQ(Run("SID 1 START"), "SID 1 START OK;");
    const TPlayerID active = server_->GetActivePlayerID(1);
    ASSERT_NE(active, 0u);
    const std::string player = "SID 1 PLAYERID " + std::to_string(active);
    Run(player + " ROLL");
    const std::string built = Run(player + " BUILD 101 103");
    ASSERT_NE(built.find(" COST "), std::string::npos) << built;
    // What the turn stands at, as the players see it.
    const auto turn = [&](TTestCP& cp, TTolvaneServer& server) {
        std::string state = "active " + std::to_string(server.GetActivePlayerID(1));
        for (const char* query : {" ?ALLOWANCE", " ?TURNS", " ?TRACKS"}) {
            std::unique_ptr<TTolvaneCommand> item = NewRequest(player + query);
            cp.ProcessItem(*item, true);
            state += "; " + ReplyText(*item);
        }
        return state + "; may roll " + std::to_string(server.CanPlayerRollDice(1, active));
    };
    const std::string before = turn(*processor_, *server_);
    ASSERT_TRUE(server_->SaveGame());

    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "saved before the turn was kept" : "saved with its turn");
        TTempFolder copy;
        for (const char* name : {"map.db", "tolvane.db"})
            std::filesystem::copy_file(folder_.File(name), copy.File(name));
        if (older) {
            SQLite::Database db(copy.File("tolvane.db"), SQLite::OPEN_READWRITE);
            for (const char* column : {"dice", "turnstarted", "turnfinished", "active"})
                db.exec(std::string("ALTER TABLE player DROP COLUMN ") + column);
            db.exec("ALTER TABLE session DROP COLUMN sharedroll");
        }
        auto* loader = new TTestServer(DefaultMapFile(), nullptr, [this] { return now_; });
        TTestCP loaded{std::unique_ptr<TTolvaneServer>(loader)};
        loader->Initialize(copy.Path());
        EXPECT_TRUE(loader->Logs.empty()) << loader->Logs.front();
        for (const char* text : {"SID 1 PLAYERID 1 CONNECT", "SID 1 PLAYERID 2 CONNECT", "SID 1 START"}) {
            std::unique_ptr<TTolvaneCommand> item = NewRequest(text);
            loaded.ProcessItem(*item, true);
        }
        if (!older) {
            EXPECT_EQ(turn(loaded, *loader), before);
            // A second roll in the same turn pays nothing.
            std::unique_ptr<TTolvaneCommand> roll = NewRequest(player + " ROLL");
            loaded.ProcessItem(*roll, true);
            EXPECT_EQ(turn(loaded, *loader), before);
            continue;
        }
        // An older file's turn starts afresh, as it always did: a turn to roll in.
        const TPlayerID next = loader->GetActivePlayerID(1);
        ASSERT_NE(next, 0u);
        EXPECT_TRUE(loader->CanPlayerRollDice(1, next));
    }
}

// What a run of seeded games came to: how many finished, how many save points were compared (save, load
// into a second server, save again), and what differed there.
struct TSeededRun {
    int Games = 0;
    int Finished = 0;
    int Rounds = 0;
    int SavePoints = 0;
    int RowDifferences = 0;   // save points whose second save wrote other rows than the first
    int MoneyDifferences = 0; // save points where a credit or allowance came back otherwise
    int PlayDifferences = 0;  // save points where a line, its price, a train or a turn came back otherwise
    int Ventures = 0;
    int Removals = 0;
    int RuleChanges = 0;
    std::vector<std::string> Notes; // the first differences, to tell what they were
};

// The human's chances and choices, drawn from the game's seed.
class THuman {
public:
    explicit THuman(uint32_t seed) : random_(seed * 7919u + 1u) {}
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
    template <class L>
    auto AnyOf(const L& list) {
        return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random_)];
    }

private:
    std::mt19937 random_;
};

// Seats the players in session 1 on the shipped map, starts it and hands every player to the computer.
std::vector<TPlayerID> StartComputerGame(const std::function<std::string(const std::string&)>& run,
                                         int players) {
    std::string seat = "addsession NAME Seeded MAP 1";
    for (int p = 0; p < players; ++p)
        seat += " ADDPLAYER P" + std::to_string(p + 1) + " CONNECT";
    run(seat);
    run("SID 1 RULES EnableSpecialTransports False");
    run("SID 1 START");
    std::vector<TPlayerID> ids;
    for (int p = 1; p <= players; ++p) {
        ids.push_back(static_cast<TPlayerID>(p));
        run("SID 1 PLAYERID " + std::to_string(p) + " AI 1");
    }
    return ids;
}

// What a player holds that a restart must give back, each amount exactly.
std::string MoneyOf(TTolvaneServer& server, TPlayerID playerID) {
    TSessionUseReference session = server.FindSession(1);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    if (engine == nullptr) return "no session";
    const auto held = engine->HoldLock();
    std::ostringstream text;
    text << std::setprecision(17) << "credit " << engine->GetPlayerCredit(playerID) << " building "
         << engine->GetPlayerBuildingAllowance(playerID) << " motion "
         << engine->GetPlayerMotionAllowance(playerID);
    return text.str();
}

// Where the player's race and turn stand, as a restart must give them back.
std::string PlayOf(TTolvaneServer& server, TPlayerID playerID) {
    TSessionUseReference session = server.FindSession(1);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    if (engine == nullptr) return "no session";
    const auto held = engine->HoldLock();
    const TGamePlayer* player = engine->GetPlayer(playerID);
    return Format("train %0:d decided %1:d partners %2:d dice %3:d started %4:d finished %5:d active %6:d",
                  {player->GetTrainPosition(), engine->GetPlayerItineraryFlag(playerID),
                   CountItems(engine->GetPlayerJointVenturePartners(playerID)),
                   engine->GetPlayerDiceTotal(playerID), player->IsTurnStarted(), player->IsTurnFinished(),
                   player->IsActivePlayer()});
}

// One game of computer players on the shipped map, with a human's commands between their rounds: joint
// ventures formed and left, track removed, rules changed. Every saveEvery rounds the game is saved, loaded
// into a second server and saved again there.
void PlaySeededGame(uint32_t seed, int players, int maxRounds, int saveEvery, TSeededRun& figures) {
    TTempFolder folder;
    TSeededRandom random(seed);
    auto* server = new TTestServer(DefaultMapFile(), &random);
    TTestCP processor{std::unique_ptr<TTolvaneServer>(server)};
    server->Initialize(folder.Path());
    const auto run = [](TTestCP& cp, const std::string& text) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest(text);
        cp.ProcessItem(*item, true);
        return ReplyText(*item);
    };
    const std::vector<TPlayerID> ids =
        StartComputerGame([&](const std::string& text) { return run(processor, text); }, players);
    ++figures.Games;

    THuman human(seed);
    const auto chance = [&human](int percent) { return human.Chance(percent); };
    const auto anyOf = [&human](const auto& list) { return human.AnyOf(list); };
    const std::pair<const char*, std::vector<const char*>> rules[] = {
        {"InterconnectionCostTypeJointVenture", {"0", "1", "2"}},
        {"JointVentureBuildingRatio", {"0.5", "0.75", "1"}},
        {"AllowSavingBuildingAllowance", {"0", "3"}},
        {"AllowSavingMotionAllowance", {"0", "2.5"}},
        {"ForeignTracksFee", {"0.5", "0.75"}},
        {"InterconnectionCostJunction", {"0.5", "1.25"}},
    };
    // The human's commands between two rounds of the computer players.
    const auto meddle = [&] {
        const std::string me = std::to_string(anyOf(ids));
        const std::string other = std::to_string(anyOf(ids));
        if (chance(30)) {
            ++figures.Ventures;
            if (chance(70) && me != other) {
                run(processor, "SID 1 PLAYERID " + me + " JOINTVENTURE " + other);
                run(processor, "SID 1 PLAYERID " + other + " JOINTVENTURE " + me);
            } else {
                run(processor, "SID 1 PLAYERID " + me + " JOINTVENTURE");
            }
        }
        if (chance(15)) {
            const std::string tracks = run(processor, "SID 1 PLAYERID " + me + " ?TRACKS");
            std::istringstream words(tracks.substr(tracks.find("TRACKS") + 6));
            std::vector<std::pair<std::string, std::string>> sides;
            for (std::string a, b; words >> a >> b;)
                sides.emplace_back(a, b.substr(0, b.find(';')));
            if (!sides.empty()) {
                ++figures.Removals;
                const auto& [a, b] = anyOf(sides);
                run(processor, "SID 1 PLAYERID " + me + " DESTROY " + a + " " + b);
            }
        }
        if (chance(10)) {
            ++figures.RuleChanges;
            const auto& [rule, values] = anyOf(rules);
            run(processor, std::string("SID 1 RULES ") + rule + " " + anyOf(values));
        }
    };

    const auto differ = [&figures](int& counter, const std::string& what) {
        ++counter;
        if (figures.Notes.size() < 12) figures.Notes.push_back(what);
    };
    uint32_t round = server->GetSessionRounds(1);
    for (int step = 0; step < maxRounds * players * 20 && !server->IsSessionFinished(1); ++step) {
        const TPlayerID active = server->GetActivePlayerID(1);
        if (active == 0) break;
        run(processor, "SID 1 PLAYERID " + std::to_string(active) + " GO");
        if (server->GetSessionRounds(1) == round) continue;
        round = server->GetSessionRounds(1);
        if (static_cast<int>(round) > maxRounds) break;
        meddle();
        if (round % saveEvery != 0) continue;

        const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        ++figures.SavePoints;
        ASSERT_TRUE(server->SaveGame()) << server->Logs.back();
        TTempFolder copy;
        for (const char* name : {"map.db", "tolvane.db"})
            std::filesystem::copy_file(folder.File(name), copy.File(name));
        const auto before = SavedTables(copy.File("tolvane.db"));
        auto* loader = new TTestServer(DefaultMapFile());
        TTestCP loaded{std::unique_ptr<TTolvaneServer>(loader)};
        loader->Initialize(copy.Path());
        for (const std::string& log : loader->Logs)
            differ(figures.PlayDifferences, where + ": loading logged " + log);
        for (const TPlayerID id : ids) {
            const std::string player = "SID 1 PLAYERID " + std::to_string(id);
            if (MoneyOf(*server, id) != MoneyOf(*loader, id))
                differ(figures.MoneyDifferences, where + ": player " + std::to_string(id) + " " +
                                                     MoneyOf(*server, id) + " then " + MoneyOf(*loader, id));
            if (PlayOf(*server, id) != PlayOf(*loader, id))
                differ(figures.PlayDifferences, where + ": player " + std::to_string(id) + " " +
                                                    PlayOf(*server, id) + " then " + PlayOf(*loader, id));
            for (const char* query : {" ?ITINERARY", " ?TURNS"}) {
                const std::string was = run(processor, player + query);
                const std::string is = run(loaded, player + query);
                if (was != is) differ(figures.PlayDifferences, where + ": " + was + " then " + is);
            }
        }
        ASSERT_TRUE(loader->SaveGame()) << loader->Logs.back();
        const auto after = SavedTables(copy.File("tolvane.db"));
        for (const auto& [name, rows] : before) {
            const std::vector<std::string>& again = after.at(name);
            const auto mismatch = std::mismatch(rows.begin(), rows.end(), again.begin(), again.end());
            if (mismatch.first == rows.end() && mismatch.second == again.end()) continue;
            differ(figures.RowDifferences,
                   where + ": " + name + " " + (mismatch.first == rows.end() ? "-" : *mismatch.first) +
                       " then " + (mismatch.second == again.end() ? "-" : *mismatch.second));
            break;
        }
    }
    figures.Rounds += static_cast<int>(server->GetSessionRounds(1));
    if (server->IsSessionFinished(1)) ++figures.Finished;
}

std::string Report(const TSeededRun& figures) {
    std::string text = Format(
        "%0:d games, %1:d finished, %2:d rounds, %3:d save points: %4:d with other rows, %5:d with other "
        "money, %6:d with other play; %7:d venture, %8:d removal and %9:d rule commands",
        {figures.Games, figures.Finished, figures.Rounds, figures.SavePoints, figures.RowDifferences,
         figures.MoneyDifferences, figures.PlayDifferences, figures.Ventures, figures.Removals,
         figures.RuleChanges});
    for (const std::string& note : figures.Notes)
        text += "\n  " + note;
    return text;
}

// Ventures pay and are paid in halves and race as partners: every save point of a seeded game gives back the
// same money, lines, trains and turns, and the same rows when saved again. One game a case, so that the
// games run side by side.
struct TSeededGame {
    uint32_t Seed = 0;
    int Players = 0;
    int Rounds = 120;
    int SaveEvery = 20;
};

class SeededSaveLoadSaveTest : public ::testing::TestWithParam<TSeededGame> {};

TEST_P(SeededSaveLoadSaveTest, AGameWithVenturesRemovalsAndRuleChangesComesBackAsSavedAtEverySavePoint) {
    const TSeededGame game = GetParam();
    TSeededRun figures;
    ASSERT_NO_FATAL_FAILURE(PlaySeededGame(game.Seed, game.Players, game.Rounds, game.SaveEvery, figures));
    EXPECT_GE(figures.SavePoints, 5);
    EXPECT_GT(figures.Ventures, 0);
    EXPECT_EQ(figures.RowDifferences + figures.MoneyDifferences + figures.PlayDifferences, 0)
        << Report(figures);
    std::cout << Report(figures) << "\n";
}

std::string SeedName(const ::testing::TestParamInfo<TSeededGame>& info) {
    return "Seed" + std::to_string(info.param.Seed) + "Players" + std::to_string(info.param.Players) +
           "SavedEvery" + std::to_string(info.param.SaveEvery);
}

// Seed 10 saved at every round: at round 93 a venture is left, which breaks one partner's line; dropping
// it takes from the other line the track it lent, and that line breaks in turn.
INSTANTIATE_TEST_SUITE_P(Seeds, SeededSaveLoadSaveTest,
                         ::testing::Values(TSeededGame{11u, 2}, TSeededGame{1u, 3},
                                           TSeededGame{10u, 2, 93, 1}),
                         SeedName);

// What a run of seeded games stopped between turns came to: how many stops of each kind, and where the game
// the players came back to differed from the one they left. A stop either closes every client first, then
// stops the server cleanly (a save at the stop) or kills it (the file as the writes after each request left
// it), or stops or kills the server with the clients still connected, the kill in the middle of a turn.
struct TRestartRun {
    int Games = 0;
    int Finished = 0;
    int Rounds = 0;
    int Stops = 0;
    int Kills = 0;
    int ConnectedStops = 0;     // stops with the clients still connected, the hub closing them after the save
    int KillsInTurn = 0;        // kills with the clients connected, a move into the next turn
    int Queries = 0;            // the answers compared, over all stops
    int RestartDifferences = 0; // answers of the game after the stop other than just before it
    int CloseDifferences = 0;   // answers that the close of every client changed already (not at a stop)
    int ReturnDifferences = 0;  // answers after CONNECT and START other than after the close
    std::vector<std::string> Notes;
};

// A request as the hub hands it over and as the processor ends it: the sessions it named go to the file.
std::string Request(TTestCP& cp, TTolvaneServer& server, const std::string& text, uint32_t flags = 0,
                    TClientID clientID = 5) {
    std::unique_ptr<TTolvaneCommand> item = NewRequest(text, clientID, flags);
    cp.ProcessItem(*item, true);
    server.SaveSessions(item->Sessions);
    return ReplyText(*item);
}

// The answer without the words that say who holds the game (and so who may change or remove it) and whether
// it runs: a game started again waits for its players' CONNECT and START.
std::string WithoutHolders(std::string answer) {
    for (const char* word : {" RUNNING ", " STARTABLE ", " DELETABLE ", " CONNECTED ", " CHANGABLE "})
        if (const size_t at = answer.find(word); at != std::string::npos)
            answer.erase(at, answer.find_first_of(" ;", at + std::strlen(word)) - at);
    return answer;
}

// What every player asks of the game: the session, each player's turns, turn, line and allowances, and who is
// on turn.
std::vector<std::string> GameAnswers(TTestCP& cp, TTolvaneServer& server, const std::vector<TPlayerID>& ids) {
    std::vector<std::string> answers{WithoutHolders(Request(cp, server, "SID 1 ?INFO")),
                                     Request(cp, server, "SID 1 ?ACTIVEPLAYERID")};
    for (const TPlayerID id : ids)
        for (const char* query : {" ?INFO", " ?TURNS", " ?TURN", " ?ITINERARY", " ?ALLOWANCE"})
            answers.push_back(
                WithoutHolders(Request(cp, server, "SID 1 PLAYERID " + std::to_string(id) + query)));
    return answers;
}

// How a stop comes, in turn.
enum class TStopKind { CloseAndStop, CloseAndKill, StopConnected, KillInTurn };

// One game of computer players on the shipped map with a human's commands between their rounds, as
// PlaySeededGame plays it, the players held by two clients; every stopEvery rounds the server stops, each
// kind of stop after the other, and the players come back to the server started again.
void PlayStoppedGame(uint32_t seed, int players, int maxRounds, int stopEvery, TRestartRun& figures) {
    TTempFolder folder;
    TSeededRandom random(seed);
    TTestServer* server = nullptr;
    std::unique_ptr<TTestCP> processor;
    const auto start = [&] {
        processor.reset();
        server = new TTestServer(DefaultMapFile(), &random);
        processor = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server));
        server->Initialize(folder.Path());
    };
    start();
    const auto run = [&](const std::string& text) { return Request(*processor, *server, text); };
    const std::vector<TPlayerID> ids = StartComputerGame(run, players);
    // Every other player on a client of its own.
    const auto clientOf = [](TPlayerID id) { return static_cast<TClientID>(5 + id % 2); };
    const auto runAs = [&](TPlayerID id, const std::string& text) {
        return Request(*processor, *server, "SID 1 PLAYERID " + std::to_string(id) + " " + text, 0,
                       clientOf(id));
    };
    for (const TPlayerID id : ids)
        if (clientOf(id) != 5) {
            run("SID 1 PLAYERID " + std::to_string(id) + " DISCONNECT");
            runAs(id, "CONNECT");
        }
    ++figures.Games;

    THuman human(seed);
    const auto differ = [&figures](int& counter, const std::string& what) {
        ++counter;
        if (figures.Notes.size() < 16) figures.Notes.push_back(what);
    };
    const auto compare = [&](int& counter, const std::string& where, const std::vector<std::string>& was,
                             const std::vector<std::string>& is) {
        for (size_t i = 0; i < was.size(); ++i)
            if (was[i] != is[i]) differ(counter, where + ": " + was[i] + " then " + is[i]);
    };
    const auto closeAll = [&] {
        for (const TClientID client : {5u, 6u})
            Request(*processor, *server, "CLOSE", rfTrusted, client);
    };
    const auto comeBack = [&] {
        for (const TPlayerID id : ids)
            runAs(id, "CONNECT");
        run("SID 1 START");
    };
    uint32_t round = server->GetSessionRounds(1);
    int stops = 0;
    for (int step = 0; step < maxRounds * players * 20 && !server->IsSessionFinished(1); ++step) {
        const TPlayerID active = server->GetActivePlayerID(1);
        if (active == 0) break;
        runAs(active, "GO");
        if (server->GetSessionRounds(1) == round) continue;
        round = server->GetSessionRounds(1);
        if (static_cast<int>(round) > maxRounds) break;
        if (human.Chance(20)) {
            const TPlayerID me = human.AnyOf(ids);
            const TPlayerID other = human.AnyOf(ids);
            runAs(me, "JOINTVENTURE" + (me != other ? " " + std::to_string(other) : std::string()));
        }
        if (round % stopEvery != 0) continue;

        const auto kind = static_cast<TStopKind>(stops++ % 4);
        const char* const names[] = {"stop", "kill", "stop with clients", "kill in a turn"};
        const std::string where =
            Format("seed %0:d round %1:d %2:s", {seed, round, names[static_cast<int>(kind)]});
        ++figures.Stops;
        figures.Kills += kind == TStopKind::CloseAndKill || kind == TStopKind::KillInTurn ? 1 : 0;
        figures.ConnectedStops += kind == TStopKind::StopConnected ? 1 : 0;
        figures.KillsInTurn += kind == TStopKind::KillInTurn ? 1 : 0;
        std::vector<std::string> before = GameAnswers(*processor, *server, ids);
        figures.Queries += static_cast<int>(before.size());
        if (kind == TStopKind::KillInTurn) {
            // A move into the turn, then a kill: the game comes back as its last turn boundary left it, which
            // is where it stood before the move unless the move ended a turn.
            const TPlayerID mover = server->GetActivePlayerID(1);
            if (mover != 0) runAs(mover, "GO");
            const std::vector<std::string> moved = GameAnswers(*processor, *server, ids);
            bool turnMoved = moved[0] != before[0] || moved[1] != before[1];
            for (size_t i = 2; i < moved.size(); i += 5)
                turnMoved = turnMoved || moved[i + 1] != before[i + 1] || moved[i + 2] != before[i + 2];
            if (turnMoved) before = moved;
            start();
            for (const std::string& log : server->Logs)
                differ(figures.RestartDifferences, where + ": loading logged " + log);
            comeBack();
            compare(figures.ReturnDifferences, where + " (CONNECT and START)", before,
                    GameAnswers(*processor, *server, ids));
            continue;
        }
        // The hub closes the clients one after the other, after the processors have saved at a stop. Else the
        // first to go leaves while the other stays, and its player is skipped as such a player is: the game
        // comes back as the close left it.
        if (kind == TStopKind::StopConnected) Request(*processor, *server, "TERMINATE", rfTrusted, 0);
        closeAll();
        const std::vector<std::string> closed = GameAnswers(*processor, *server, ids);
        compare(kind == TStopKind::StopConnected ? figures.RestartDifferences : figures.CloseDifferences,
                where + " (the close)", before, closed);
        if (kind == TStopKind::CloseAndStop) {
            ASSERT_TRUE(server->SaveGame()) << server->Logs.back();
        }
        start();
        for (const std::string& log : server->Logs)
            differ(figures.RestartDifferences, where + ": loading logged " + log);
        const std::vector<std::string> back = GameAnswers(*processor, *server, ids);
        compare(figures.RestartDifferences, where, closed, back);
        comeBack();
        compare(figures.ReturnDifferences, where + " (CONNECT and START)", closed,
                GameAnswers(*processor, *server, ids));
    }
    figures.Rounds += static_cast<int>(server->GetSessionRounds(1));
    if (server->IsSessionFinished(1)) ++figures.Finished;
}

std::string Report(const TRestartRun& figures) {
    std::string text = Format(
        "%0:d games, %1:d finished, %2:d rounds, %3:d stops (%4:d kills, %5:d of them in a turn; %6:d stops "
        "with the clients connected), %7:d answers compared: %8:d differ after the stop, %9:d changed by the "
        "close of the clients, %10:d differ once the players are back",
        {figures.Games, figures.Finished, figures.Rounds, figures.Stops, figures.Kills, figures.KillsInTurn,
         figures.ConnectedStops, figures.Queries, figures.RestartDifferences, figures.CloseDifferences,
         figures.ReturnDifferences});
    for (const std::string& note : figures.Notes)
        text += "\n  " + note;
    return text;
}

// Every stop of a short seeded game, by a save and a stop, by a kill, by a stop with the clients connected
// or by a kill in the middle of a turn, gives the game back as the players left it (as its last turn
// boundary left it, after a kill in a turn).
TEST(SaveLoadSaveTest, AGameStoppedOrKilledBetweenTurnsComesBackAsItsClientsLeftIt) {
    TRestartRun figures;
    ASSERT_NO_FATAL_FAILURE(PlayStoppedGame(3u, 2, 40, 5, figures));
    EXPECT_GE(figures.Kills, 3);
    EXPECT_GE(figures.ConnectedStops, 1);
    EXPECT_GE(figures.KillsInTurn, 1);
    EXPECT_EQ(figures.RestartDifferences + figures.ReturnDifferences, 0) << Report(figures);
    std::cout << Report(figures) << "\n";
}

// The figures of many such games, run by hand: --gtest_also_run_disabled_tests.
TEST(SaveLoadSaveTest, DISABLED_ManySeededGamesStoppedAndKilledBetweenTurns) {
    TRestartRun figures;
    for (uint32_t seed = 1; seed <= 15; ++seed)
        ASSERT_NO_FATAL_FAILURE(PlayStoppedGame(seed, 2 + static_cast<int>(seed % 3), 4000, 7, figures));
    std::cout << Report(figures) << "\n";
    EXPECT_EQ(figures.RestartDifferences + figures.ReturnDifferences, 0) << Report(figures);
}

// The figures of many such games, run by hand: --gtest_also_run_disabled_tests.
TEST(SaveLoadSaveTest, DISABLED_ManySeededGamesWithHumanCommands) {
    TSeededRun figures;
    for (uint32_t seed = 1; seed <= 15; ++seed)
        ASSERT_NO_FATAL_FAILURE(PlaySeededGame(seed, 2 + static_cast<int>(seed % 2), 4000, 50, figures));
    std::cout << Report(figures) << "\n";
    EXPECT_EQ(figures.RowDifferences + figures.MoneyDifferences + figures.PlayDifferences, 0)
        << Report(figures);
}

} // namespace
} // namespace tolvane::testing
