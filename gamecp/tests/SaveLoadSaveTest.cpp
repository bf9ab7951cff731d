// A save after a load writes what the save before it wrote: computer players play a game on the default
// map, and at checkpoints along it the saved games are loaded into a second server, which saves them again.

#include "ProcessorFixture.h"

#include "base/Random.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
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
    };
    std::map<std::string, std::vector<std::string>> tables;
    SQLite::Statement names(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN "
                                "('sqlite_sequence', 'color', 'option')");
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

} // namespace
} // namespace tolvane::testing
