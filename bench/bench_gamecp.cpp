// The game server's persistence: saving and loading 20 sessions of 2,000 track items each (and how long
// another worker waits for the model lock meanwhile), one game's turn written with 1 and 1,000 games on the
// server (and what another game's requests wait meanwhile), a plain SQLite insert and read of the same rows
// for reference, the first load of the default map, the track queries ?build and ?reachable against six
// players' networks on it (p50 and p99 per request), SID n ?NAME requests per second through the hub
// and the game processor, and the cost of creating a session beside a thousand others.

#include "base/Plugin.h"
#include "bench/Percentile.h"
#include "bench/TempServer.h"
#include "engine/GameEngine.h"
#include "gamecp/TolvaneCP.h"
#include "gamecp/TolvaneServer.h"
#include "hub/Limits.h"
#include "protocol/ProcessorInterface.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane;
using TClockType = std::chrono::steady_clock;

constexpr int kSessions = 20;
constexpr int kTrackItems = 2000; // half-tracks: four per side built
constexpr int kPlayers = 2;

std::string DefaultMap() {
    return ProgramFolder() + "/data/map.db";
}

using tolvane::bench::TQuietServer;
using tolvane::bench::TTempFolder;

// 20 sessions on the default map, each with two players who built 500 sides along the map's rows, taking
// turns every `run` sides. Runs of 50 are what building from one's own track gives; a run of 1 leaves every
// side a network of its own, and each of them numbers all of its owner's networks afresh as it is built or
// loaded, which makes that layout quadratic.
void FillSessions(TTolvaneServer& server, int run) {
    const std::vector<TTileID> tiles = server.GetMapTileIDs("Sundmark").TakeRest();
    for (int s = 0; s < kSessions; ++s) {
        const TSessionID sessionID = server.NewSession();
        server.SetSessionMap(sessionID, "Sundmark");
        std::vector<TPlayerID> players;
        for (int p = 0; p < kPlayers; ++p)
            players.push_back(server.AddPlayer(sessionID));
        TSessionUseReference session = server.FindSession(sessionID);
        int built = 0;
        for (size_t i = 0; i < tiles.size() && built < kTrackItems; ++i) {
            const TTileID tile = tiles[i];
            const TTileID right = server.GetNeighbourTile(tile, mdRight);
            if (right == 0) continue;
            const TPlayer owner(players[(built / 4 / run) % players.size()]);
            for (const TTrackSegment& half :
                 {session->MakeSegment(tile, tdRightOutbound), session->MakeSegment(tile, tdRightInbound),
                  session->MakeSegment(right, tdLeftOutbound), session->MakeSegment(right, tdLeftInbound)})
                session->SetTrackSegmentBuilt(owner, half, true);
            built += 4;
        }
    }
}

// Measures the longest time another thread waits for the model lock while `work` runs.
template <class F>
double LongestLockWaitMs(TTolvaneServer& server, F work) {
    std::atomic<bool> done{false};
    std::atomic<double> longest{0.0};
    std::thread probe([&] {
        while (!done.load()) {
            const auto start = TClockType::now();
            server.Lock();
            server.Unlock();
            const double waited =
                std::chrono::duration<double, std::milli>(TClockType::now() - start).count();
            if (waited > longest.load()) longest.store(waited);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    work();
    done.store(true);
    probe.join();
    return longest.load();
}

void BM_SaveGame(benchmark::State& state) {
    TTempFolder folder;
    TQuietServer server(DefaultMap());
    server.Initialize(folder.Path());
    FillSessions(server, static_cast<int>(state.range(0)));
    double longest = 0.0;
    for (auto _ : state) {
        bool saved = false;
        longest = std::max(longest, LongestLockWaitMs(server, [&] { saved = server.SaveGame(); }));
        if (!saved) state.SkipWithError("save failed");
    }
    state.counters["lock_wait_ms"] = longest;
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_SaveGame)->ArgName("run")->Arg(50)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadGame(benchmark::State& state) {
    TTempFolder folder;
    {
        TQuietServer server(DefaultMap());
        server.Initialize(folder.Path());
        FillSessions(server, static_cast<int>(state.range(0)));
        if (!server.SaveGame()) state.SkipWithError("save failed");
    }
    double longest = 0.0;
    for (auto _ : state) {
        TQuietServer server(DefaultMap());
        longest = std::max(longest, LongestLockWaitMs(server, [&] { server.Initialize(folder.Path()); }));
        if (server.GetSessionCount() != kSessions) state.SkipWithError("sessions missing");
    }
    state.counters["lock_wait_ms"] = longest;
}
BENCHMARK(BM_LoadGame)->ArgName("run")->Arg(50)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// `count` sessions of two players on the default map, the first with `firstItems` half-tracks and the others
// with `items` each, built as FillSessions builds them.
std::vector<TSessionID> FillGames(TTolvaneServer& server, int count, int firstItems, int items) {
    const std::vector<TTileID> tiles = server.GetMapTileIDs("Sundmark").TakeRest();
    std::vector<TSessionID> sessions;
    for (int s = 0; s < count; ++s) {
        const TSessionID sessionID = server.NewSession();
        sessions.push_back(sessionID);
        server.SetSessionMap(sessionID, "Sundmark");
        const TPlayerID players[] = {server.AddPlayer(sessionID), server.AddPlayer(sessionID)};
        TSessionUseReference session = server.FindSession(sessionID);
        const int wanted = s == 0 ? firstItems : items;
        for (size_t i = 0, built = 0; i < tiles.size() && built < static_cast<size_t>(wanted); ++i) {
            const TTileID right = server.GetNeighbourTile(tiles[i], mdRight);
            if (right == 0) continue;
            const TPlayer owner(players[(built / 200) % 2]);
            for (const TTrackSegment& half :
                 {session->MakeSegment(tiles[i], tdRightOutbound),
                  session->MakeSegment(tiles[i], tdRightInbound), session->MakeSegment(right, tdLeftOutbound),
                  session->MakeSegment(right, tdLeftInbound)})
                session->SetTrackSegmentBuilt(owner, half, true);
            built += 4;
        }
    }
    return sessions;
}

// One game's turn written to the file with `sessions` games on the server (the first with 2,000 half-tracks,
// the others 200 each): the changed session alone as the server writes it after each request that changed
// it (whole=0), beside a save of every session (whole=1), which is what each turn would cost if the file
// took whole saves. Meanwhile another game's client reads its credit and ends its request as every request
// ends, by handing its session to the writer: other_request_max_ms is the longest such request, and
// lock_wait_ms the longest wait for the model lock.
void BM_TurnWrite(benchmark::State& state) {
    TTempFolder folder;
    TQuietServer server(DefaultMap());
    server.Initialize(folder.Path());
    const std::vector<TSessionID> sessions = FillGames(server, static_cast<int>(state.range(0)), 2000, 200);
    const bool whole = state.range(1) != 0;
    if (!server.SaveGame()) state.SkipWithError("save failed");
    const TSessionID played = sessions.front();
    const TPlayerID player = server.GetSessionPlayerIDs(played).TakeRest().front();
    // With one game on the server, the other client's game is an empty one beside it.
    const TSessionID other = sessions.size() > 1 ? sessions.back() : FillGames(server, 1, 0, 0).front();
    const TPlayerID otherPlayer = server.GetSessionPlayerIDs(other).TakeRest().front();
    std::atomic<bool> done{false};
    std::atomic<double> longestRequest{0.0};
    // The other game's client, without pause: its requests change nothing.
    std::thread client([&] {
        while (!done.load()) {
            const auto start = TClockType::now();
            benchmark::DoNotOptimize(server.GetPlayerCredit(other, otherPlayer));
            server.SaveSessions({other});
            const double took = std::chrono::duration<double, std::milli>(TClockType::now() - start).count();
            if (took > longestRequest.load()) longestRequest.store(took);
        }
    });
    double lockWait = 0.0;
    double credit = 20.0;
    for (auto _ : state) {
        server.SetPlayerCredit(played, player, ++credit);
        bool saved = false;
        lockWait = std::max(lockWait, LongestLockWaitMs(server, [&] {
                                saved = whole ? server.SaveGame() : server.SaveSessions({played});
                            }));
        if (!saved) state.SkipWithError("write failed");
    }
    done.store(true);
    client.join();
    state.counters["lock_wait_ms"] = lockWait;
    state.counters["other_request_max_ms"] = longestRequest.load();
}
BENCHMARK(BM_TurnWrite)
    ->ArgNames({"sessions", "whole"})
    ->ArgsProduct({{1, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// One request that creates a session with `existing` sessions of two players each on the server: the cost
// of a creation beside that of the first. With players, the request also seats a player and holds it.
void BM_CreateSession(benchmark::State& state) {
    TTempFolder folder;
    auto owned = std::make_unique<TQuietServer>(DefaultMap());
    TQuietServer& server = *owned;
    TTolvaneCP processor(std::move(owned));
    server.Initialize(folder.Path());
    for (int64_t s = 0; s < state.range(0); ++s) {
        const TSessionID sessionID = server.NewSession();
        server.AddPlayer(sessionID);
        server.AddPlayer(sessionID);
    }
    auto run = [&processor](const std::string& text, TClientID clientID) {
        TTolvaneCommand item;
        item.SetText(text);
        item.Parse();
        item.SetClientID(clientID);
        item.SetCommandProcessor("TolvaneCP", true);
        item.SetActiveCP("TolvaneCP");
        processor.ProcessItem(item, true);
        return item.GetResponseCount() > 0 ? item.GetResponseText(0) : std::string();
    };
    TClientID client = 1000;
    for (auto _ : state) {
        const std::string created =
            run(state.range(1) != 0 ? "addsession NAME Bench ADDPLAYER Ann CONNECT" : "addsession NAME Bench",
                ++client);
        state.PauseTiming();
        if (created.rfind("SID ", 0) != 0) {
            state.SkipWithError("no session created");
            break;
        }
        run("REMOVESESSION " + created.substr(4, created.find(';') - 4), client);
        state.ResumeTiming();
    }
    state.counters["sessions"] = static_cast<double>(server.GetSessionCount());
}
BENCHMARK(BM_CreateSession)
    ->ArgNames({"existing", "players"})
    ->ArgsProduct({{0, 990}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// The same rows written by hand: one transaction, prepared statements, no model.
void BM_PlainSqliteInsert(benchmark::State& state) {
    TTempFolder folder;
    {
        TQuietServer server(DefaultMap());
        server.Initialize(folder.Path()); // creates the schema
    }
    SQLite::Database db(folder.Path() + "/tolvane.db", SQLite::OPEN_READWRITE);
    db.exec("PRAGMA foreign_keys=ON");
    for (auto _ : state) {
        SQLite::Transaction transaction(db);
        db.exec("DELETE FROM session");
        SQLite::Statement session(db,
                                  "INSERT INTO session (id, name, date, operatingstage, mapid, rules, races) "
                                  "VALUES (?, 'bench', '2026-01-01 00:00:00.000', 0, 1, '{}', 0)");
        SQLite::Statement player(
            db, "INSERT INTO player (id, sessionid, name, credit, options) VALUES (?, ?, 'p', 20, "
                "'{}')");
        SQLite::Statement track(db,
                                "INSERT INTO track (id, sessionid, playerid1, playerid2, tile1, tile2, turn) "
                                "VALUES (?, ?, ?, ?, ?, ?, 1)");
        int64_t trackID = 0;
        for (int s = 1; s <= kSessions; ++s) {
            session.bind(1, s);
            session.exec();
            session.reset();
            for (int p = 0; p < kPlayers; ++p) {
                player.bind(1, (s - 1) * kPlayers + p + 1);
                player.bind(2, s);
                player.exec();
                player.reset();
            }
            // Two rows per side built, as the save writes them.
            for (int item = 0; item < kTrackItems / 2; ++item) {
                const int64_t playerID = (s - 1) * kPlayers + (item / 2) % kPlayers + 1;
                track.bind(1, ++trackID);
                track.bind(2, s);
                track.bind(3, playerID);
                track.bind(4, playerID);
                track.bind(5, 101 + item / 2 + (item % 2));
                track.bind(6, 101 + item / 2 + 1 - (item % 2));
                track.exec();
                track.reset();
            }
        }
        transaction.commit();
    }
}
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(5);

// The rows a load reads, read by hand with the loader's queries: one read transaction, no model.
void BM_PlainSqliteRead(benchmark::State& state) {
    TTempFolder folder;
    {
        TQuietServer server(DefaultMap());
        server.Initialize(folder.Path());
        FillSessions(server, static_cast<int>(state.range(0)));
        if (!server.SaveGame()) state.SkipWithError("save failed");
    }
    SQLite::Database db(folder.Path() + "/tolvane.db", SQLite::OPEN_READONLY);
    int64_t rows = 0;
    // Every column of every row, as the loader reads it.
    const auto readAll = [&](SQLite::Statement& query) {
        while (query.executeStep()) {
            for (int c = 0; c < query.getColumnCount(); ++c)
                benchmark::DoNotOptimize(query.getColumn(c).getInt64());
            ++rows;
        }
        query.reset();
    };
    for (auto _ : state) {
        SQLite::Transaction transaction(db);
        SQLite::Statement sessions(db,
                                   "SELECT id, name, date, mapid, rules, operatingstage, races FROM session");
        SQLite::Statement players(
            db, "SELECT id, name, color1, color2, credit, turns, buildingallowance, terminal1number, "
                "terminal1tile, terminal2number, terminal2tile, trainpos, motionallowance, options, "
                "ai FROM player WHERE sessionid=:sid");
        SQLite::Statement tracks(db, "SELECT playerid1, playerid2, tile1, tile2, turn FROM track WHERE "
                                     "sessionid=:sid ORDER BY id ASC");
        SQLite::Statement terminals(db,
                                    "SELECT playerid, terminalnumber, terminalid, isendterminal, count FROM "
                                    "terminal WHERE sessionid=:sid");
        while (sessions.executeStep()) {
            const int64_t sid = sessions.getColumn(0).getInt64();
            for (SQLite::Statement* query : {&players, &tracks, &terminals}) {
                query->bind(":sid", sid);
                readAll(*query);
            }
        }
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainSqliteRead)->ArgName("run")->Arg(50)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstLoadOfTheDefaultMap(benchmark::State& state) {
    TTempFolder folder;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<TQuietServer>(DefaultMap());
        server->Initialize(folder.Path());
        state.ResumeTiming();
        benchmark::DoNotOptimize(server->FindMap("Sundmark"));
        state.PauseTiming();
        server.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLoadOfTheDefaultMap)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- Track queries on the default map: six players' networks, each joining three towns.

using tolvane::bench::Percentile;

constexpr int kNetworks = 6;

class TTrackQueries {
public:
    TTrackQueries() {
        auto server = std::make_unique<TQuietServer>(DefaultMap());
        server_ = server.get();
        processor_ = std::make_unique<TTolvaneCP>(std::move(server));
        server_->Initialize(folder_.Path());
        session_ = server_->NewSession();
        server_->SetSessionMap(session_, "Sundmark");
        for (const TTerminal& town : server_->GetMapTownTerminals("Sundmark"))
            if (towns_.empty() || towns_.back() != town.TileID) towns_.push_back(town.TileID);
        for (int k = 0; k < kNetworks; ++k) {
            const TPlayerID player = server_->AddPlayer(session_);
            players_.push_back(player);
            server_->SetPlayerBuildingAllowance(session_, player, 1000000);
            for (int leg = 0; leg < 2; ++leg) {
                const TTileID from = Town(3 * k + leg);
                const TTileID to = Town(3 * k + leg + 1);
                const std::vector<TTileSegment> path =
                    server_->FindBuildPath(session_, TPlayer::CreateAny(player), from, to).TakeRest();
                for (size_t i = 0; i < path.size(); ++i)
                    server_->SetPlayerTrackBuilt(session_, player, path[i].TileID,
                                                 ToTrackDirection(path[i].Direction, (i & 1) != 0), true);
            }
            // A turn's allowance of two dice.
            server_->SetPlayerBuildingAllowance(session_, player, 12);
        }
    }

    TTileID Town(size_t index) const { return towns_[index % towns_.size()]; }
    TPlayerID Player(size_t index) const { return players_[index % players_.size()]; }
    TSessionID Session() const { return session_; }
    int32_t TrackLength() {
        int32_t sides = 0;
        for (TPlayerID player : players_)
            sides +=
                static_cast<int32_t>(server_->GetPlayerTrackSegments(session_, player).TakeRest().size());
        return sides;
    }

    // The target a build without one would take; the weight scales how far the candidates reach.
    size_t FindTarget(TPlayerID player, double weight) {
        server_->SetPlayerOptionDouble(session_, player, "VirtualBuildingCostWeightBuilding", weight);
        return server_->FindBuildPathTiles(session_, player).TakeRest().size();
    }

    // Runs the request as the hub hands it over; the reply's length.
    size_t Run(const std::string& text) {
        TTolvaneCommand item;
        item.SetText(text);
        item.Parse();
        item.SetClientID(5);
        item.SetCommandProcessor("TolvaneCP", true);
        item.SetActiveCP("TolvaneCP");
        processor_->ProcessItem(item, true);
        size_t length = 0;
        for (int32_t r = 0; r < item.GetResponseCount(); ++r)
            length += item.GetResponseText(r).size();
        return length;
    }

private:
    TTempFolder folder_;
    TQuietServer* server_ = nullptr; // owned by the processor
    std::unique_ptr<TTolvaneCP> processor_;
    TSessionID session_ = 0;
    std::vector<TTileID> towns_;
    std::vector<TPlayerID> players_;
};

TTrackQueries& TrackQueries() {
    static TTrackQueries queries;
    return queries;
}

// One request per iteration, made by request(i); the latency of each in microseconds.
template <class F>
void RunTrackQuery(benchmark::State& state, F request) {
    TTrackQueries& queries = TrackQueries();
    std::vector<double> micros;
    size_t index = 0;
    for (auto _ : state) {
        const std::string text = request(queries, index++);
        const auto start = TClockType::now();
        benchmark::DoNotOptimize(queries.Run(text));
        micros.push_back(std::chrono::duration<double, std::micro>(TClockType::now() - start).count());
    }
    state.counters["p50_us"] = Percentile(micros, 0.50);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    state.counters["track_sides"] = queries.TrackLength();
    // What the session keeps of its searches for the next one: a memo of the tiles they met.
    state.counters["kept_memo_KiB"] = static_cast<double>(TGameEngine::AllKeptSearchMemoBytes()) / 1024.0;
}

// A path from the player's network to a town of another network.
void BM_QueryBuildPath(benchmark::State& state) {
    RunTrackQuery(state, [](TTrackQueries& q, size_t i) {
        return "SID " + std::to_string(q.Session()) + " PLAYERID " + std::to_string(q.Player(i)) +
               " ?BUILD " + std::to_string(q.Town(3 * (i % kNetworks) + 4 + i / kNetworks));
    });
}
BENCHMARK(BM_QueryBuildPath)->Unit(benchmark::kMicrosecond)->Iterations(120);

// Every tile the player's allowance reaches from its network.
void BM_QueryBuildTargets(benchmark::State& state) {
    RunTrackQuery(state, [](TTrackQueries& q, size_t i) {
        return "SID " + std::to_string(q.Session()) + " PLAYERID " + std::to_string(q.Player(i)) + " ?BUILD";
    });
}
BENCHMARK(BM_QueryBuildTargets)->Unit(benchmark::kMicrosecond)->Iterations(120);

// The tiles a budget of 12 reaches from a town.
void BM_QueryReachable(benchmark::State& state) {
    RunTrackQuery(state, [](TTrackQueries& q, size_t i) {
        return "SID " + std::to_string(q.Session()) + " ?REACHABLE " + std::to_string(q.Town(i)) + " 12";
    });
}
BENCHMARK(BM_QueryReachable)->Unit(benchmark::kMicrosecond)->Iterations(120);

// The target of a build that names none. A building weight below 1 lets the candidates reach further than
// the allowance pays for (4 and 20 times as far): more tiles to score, and paths the build refuses.
void BM_FindBuildTarget(benchmark::State& state) {
    TTrackQueries& queries = TrackQueries();
    const double weight = state.range(0) / 100.0;
    std::vector<double> micros;
    size_t index = 0;
    for (auto _ : state) {
        const TPlayerID player = queries.Player(index++);
        const auto start = TClockType::now();
        benchmark::DoNotOptimize(queries.FindTarget(player, weight));
        micros.push_back(std::chrono::duration<double, std::micro>(TClockType::now() - start).count());
    }
    state.counters["p50_us"] = Percentile(micros, 0.50);
    state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(BM_FindBuildTarget)
    ->ArgName("weight%")
    ->Arg(100)
    ->Arg(25)
    ->Arg(5)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(60);

// ---- Requests through the hub: libhubcp.so loads libtolvanecp.so from beside itself.

// The texts the hub hands to its host for the clients: how many, and the last one. The host wakes the
// waiting thread for every text, or (quiet) only for the text that completes the count it waits for: the
// first way the workers queue on one lock of the bench's own and wake the waiter once per reply.
struct TSentTexts {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> count{0};
    std::atomic<size_t> awaited{0}; // the count the waiting thread waits for
    std::atomic<bool> quiet{false};
    std::string last; // under mutex, kept while not quiet
};
TSentTexts gSent;

int32_t OnSendText(int32_t argCount, const intptr_t* args) {
    if (argCount != 3) return 0;
    if (!gSent.quiet.load()) {
        std::lock_guard lock(gSent.mutex);
        gSent.last.assign(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
        ++gSent.count;
        gSent.changed.notify_all();
        return 0;
    }
    // The waiter publishes its count under the lock before it reads the texts: either it sees this one,
    // or it is asleep by the time this notice takes the lock.
    if (gSent.count.fetch_add(1) + 1 >= gSent.awaited.load()) {
        std::lock_guard lock(gSent.mutex);
        gSent.changed.notify_all();
    }
    return 0;
}

// Bounded: a hub that stops answering ends the benchmark, not the run.
bool WaitForSent(size_t count) {
    std::unique_lock lock(gSent.mutex);
    gSent.awaited.store(count);
    return gSent.changed.wait_for(lock, std::chrono::seconds(60),
                                  [count] { return gSent.count.load() >= count; });
}

constexpr int kHubClients = 64;

// A started hub with the given number of workers, its clients using the game processor, and session 1.
class THubGame {
public:
    explicit THubGame(int workers) {
        setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1);
        Init_ = plugin_.Function<int32_t (*)()>("TESSELCP_INIT");
        Done_ = plugin_.Function<int32_t (*)()>("TESSELCP_DONE");
        Add_ = plugin_.Function<int32_t (*)(int32_t, const char*, int32_t)>("TESSELCP_ADDREQUEST");
        auto registerCallback =
            plugin_.Function<int32_t (*)(int32_t, THostCallbackProc)>("TESSELCP_REGISTERCALLBACK");
        auto registerClient =
            plugin_.Function<int32_t (*)(int32_t, int32_t, const char*)>("TESSELCP_REGISTERCLIENT");
        Init_();
        started_ = true;
        registerCallback(hcSendText, &OnSendText);
        for (int id = 1; id <= kHubClients; ++id)
            registerClient(id, -1, "127.0.0.1");
        const std::string folder = TCommandItem::QuoteToken(folder_.Path());
        // The start line; each USE answers its processor's INIT and OK; addsession its reply and the notice.
        ok_ = Ask(0,
                  "INIT CP \"\" BASEDIR " + folder + " DATADIR " + folder + " THREADS " +
                      std::to_string(workers),
                  1) &&
              Ask(1, "USE TolvaneCP", 2) && Ask(1, "addsession NAME Bench", 2);
        for (int id = 2; ok_ && id <= kHubClients; ++id)
            ok_ = Ask(id, "USE TolvaneCP", 2);
        // The request measured is answered by the game processor.
        ok_ = ok_ && Ask(1, "SID 1 ?NAME", 1);
        std::lock_guard lock(gSent.mutex);
        ok_ = ok_ && gSent.last.rfind("SID 1 NAME Bench;", 0) == 0;
    }
    ~THubGame() {
        if (started_) Done_();
    }
    bool Ok() const { return ok_; }

    // Hands the line to the hub and waits for that many more texts.
    bool Ask(int client, const std::string& line, size_t texts) {
        size_t before = 0;
        {
            std::lock_guard lock(gSent.mutex);
            before = gSent.count;
        }
        Add_(client, line.c_str(), 0);
        return WaitForSent(before + texts);
    }
    void Send(int client, const std::string& line) { Add_(client, line.c_str(), 0); }

private:
    TTempFolder folder_;
    TPlugin plugin_{ProgramFolder() + "/libhubcp.so"};
    int32_t (*Init_)() = nullptr;
    int32_t (*Done_)() = nullptr;
    int32_t (*Add_)(int32_t, const char*, int32_t) = nullptr;
    bool started_ = false;
    bool ok_ = false;
};

// SID 1 ?NAME from 64 clients, at most 64 requests under way: requests per second through the hub's
// workers and the game processor. The second argument 0 is the host that wakes the bench for every
// reply, which sends the next request as each reply comes; 1 is the quiet host, and the bench sends 32
// requests each time 32 replies have come.
void BM_HubSessionNameRequests(benchmark::State& state) {
    constexpr size_t kBatch = 2000;
    const bool quiet = state.range(1) != 0;
    const size_t refill = quiet ? kHubClients / 2 : 1;
    THubGame game(static_cast<int>(state.range(0)));
    if (!game.Ok()) {
        state.SkipWithError("the hub did not start the game processor");
        return;
    }
    gSent.quiet.store(quiet);
    for (auto _ : state) {
        const size_t first = gSent.count.load();
        bool answered = true;
        for (size_t i = 0; i < kBatch && answered; ++i) {
            // At most 64 requests are under way at a time.
            if (i >= static_cast<size_t>(kHubClients) && (i - kHubClients) % refill == 0)
                answered = WaitForSent(first + i - kHubClients + refill);
            game.Send(static_cast<int>(1 + i % kHubClients), "SID 1 ?NAME");
        }
        if (!answered || !WaitForSent(first + kBatch)) {
            state.SkipWithError("a request was not answered");
            break;
        }
    }
    gSent.quiet.store(false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_HubSessionNameRequests)
    ->ArgNames({"workers", "quiet"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Capped lines of path previews on the default map from clients that hold no player, all on one started
// session, through the hub's 8 workers: the wall time of one line alone and of 8 at once, each line taking
// its whole search budget. Side by side on 8 cores, 8 lines take little longer than one.
void BM_CappedSearchLinesAtOnce(benchmark::State& state) {
    THubGame game(8);
    if (!game.Ok() || !game.Ask(1, "addsession MAP 1 ADDPLAYER A CONNECT ADDPLAYER B CONNECT START", 2)) {
        state.SkipWithError("the hub did not start the game processor");
        return;
    }
    // The notices of the new session to the other clients come first.
    for (size_t seen = 0, rounds = 0; seen != gSent.count.load() && rounds < 50; ++rounds) {
        seen = gSent.count.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string line;
    for (size_t c = 0; c + 2 < kMaxCommandsPerLine; ++c)
        line += "SID 2 PLAYERID 1 ?BUILD 207 2837;";
    {
        std::lock_guard lock(gSent.mutex);
        gSent.last.clear();
    }
    // Lines of clients 2 onwards, which hold no player; the answer of each is one text.
    const auto linesAtOnce = [&](int lines) {
        const size_t first = gSent.count.load();
        const auto start = std::chrono::steady_clock::now();
        for (int l = 0; l < lines; ++l)
            game.Send(2 + l, line);
        const bool answered = WaitForSent(first + static_cast<size_t>(lines));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return answered ? seconds : -1.0;
    };
    double one = 0, eight = 0;
    for (auto _ : state) {
        const double alone = linesAtOnce(1);
        const double together = linesAtOnce(8);
        if (alone < 0 || together < 0) {
            state.SkipWithError("a line was not answered");
            break;
        }
        one += alone;
        eight += together;
    }
    {
        std::lock_guard lock(gSent.mutex);
        if (gSent.last.find("The searches of one line may take at most") == std::string::npos)
            state.SkipWithError(
                ("a line did not take its whole budget: " + gSent.last.substr(0, 200)).c_str());
    }
    state.counters["one_line_s"] = one / static_cast<double>(state.iterations());
    state.counters["eight_lines_s"] = eight / static_cast<double>(state.iterations());
    state.counters["ratio"] = one > 0 ? eight / one : 0.0;
}
BENCHMARK(BM_CappedSearchLinesAtOnce)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

// One line of n map queries (?coord, some 40 KB of answer each) from one client: the time to its answer,
// the length of that answer and the peak of resident memory meanwhile (the peak is reset before each line).
// Past the reply cap (about 100 queries) and the command cap (1000) the costs stay where the caps put them.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_LineOfMapQueries(benchmark::State& state) {
    THubGame game(4);
    if (!game.Ok()) {
        state.SkipWithError("the hub did not start the game processor");
        return;
    }
    std::string line;
    for (int64_t i = 0; i < state.range(0); ++i)
        line += "?coord;";
    const long before = PeakResidentKiB();
    long peak = 0;
    size_t reply = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        if (!game.Ask(1, line, 1)) {
            state.SkipWithError("the line was not answered");
            break;
        }
        peak = std::max(peak, PeakResidentKiB());
        std::lock_guard lock(gSent.mutex);
        reply = gSent.last.size();
    }
    state.counters["reply_KiB"] = static_cast<double>(reply) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_LineOfMapQueries)
    ->ArgName("queries")
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
