// The game server's persistence: saving and loading 20 sessions of 2,000 track items each (and how long
// another worker waits for the model lock meanwhile), a plain SQLite insert of the same rows for
// reference, and the first load of the default map.

#include "base/Plugin.h"
#include "engine/GameEngine.h"
#include "gamecp/TolvaneServer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace tolvane;
using TClockType = std::chrono::steady_clock;

constexpr int kSessions = 20;
constexpr int kTrackItems = 2000; // half-tracks: four per side built
constexpr int kPlayers = 2;

std::string DefaultMap() {
    return ProgramFolder() + "/data/map.db";
}

class TQuietServer : public TTolvaneServer {
public:
    using TTolvaneServer::TTolvaneServer;

protected:
    void Log(std::string_view) override {}
};

class TTempFolder {
public:
    TTempFolder() {
        char pattern[] = "/tmp/tolvane_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TTempFolder() { [[maybe_unused]] int ignored = std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// 20 sessions on the default map, each with two players who built 500 sides along the map's rows.
void FillSessions(TTolvaneServer& server) {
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
            const TPlayer owner(players[i % players.size()]);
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
    FillSessions(server);
    double longest = 0.0;
    for (auto _ : state) {
        bool saved = false;
        longest = std::max(longest, LongestLockWaitMs(server, [&] { saved = server.SaveGame(); }));
        if (!saved) state.SkipWithError("save failed");
    }
    state.counters["lock_wait_ms"] = longest;
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadGame(benchmark::State& state) {
    TTempFolder folder;
    {
        TQuietServer server(DefaultMap());
        server.Initialize(folder.Path());
        FillSessions(server);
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
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond)->Iterations(5);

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

} // namespace
