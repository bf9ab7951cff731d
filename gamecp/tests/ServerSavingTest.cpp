// Saving every session into the game database and loading them into a fresh server.

#include "ServerFixture.h"

#include "base/Limits.h"
#include "base/Strings.h"
#include "engine/GameEngine.h"
#include "gamecp/Limits.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

namespace tolvane {
namespace {

using testing::DefaultMapFile;
using testing::TFullDisk;
using testing::TTempFolder;
using testing::TTestServer;

// Gives up on a file another program holds within a moment instead of the server's busy time.
struct TShortTimeout : TTestServer {
    using TTestServer::TTestServer;
    ~TShortTimeout() override { StopGameFileWriter(); }
    int32_t GetBusyTimeout() const override { return 50; }
};

// A server whose connections to the game file know cannot_read(value, sessionid): the value, but for the
// session FailSession an error with the result code FailCode, as a read that the disk or a lock fails.
struct TFailingReadServer : TTestServer {
    using TTestServer::TTestServer;
    ~TFailingReadServer() override { StopGameFileWriter(); }
    std::unique_ptr<TDatabaseConnection> OpenDatabase(TDatabaseSelector database, bool writable) override {
        std::unique_ptr<TDatabaseConnection> connection = TTestServer::OpenDatabase(database, writable);
        if (database == dbGame)
            sqlite3_create_function(connection->Db().getHandle(), "cannot_read", 2, SQLITE_UTF8, this,
                                    &CannotRead, nullptr, nullptr);
        return connection;
    }
    static void CannotRead(sqlite3_context* context, int, sqlite3_value** values) {
        const auto* server = static_cast<const TFailingReadServer*>(sqlite3_user_data(context));
        if (server->FailCode != 0 && sqlite3_value_int64(values[1]) == server->FailSession) {
            sqlite3_result_error(context, sqlite3_errstr(server->FailCode), -1);
            sqlite3_result_error_code(context, server->FailCode);
            return;
        }
        sqlite3_result_value(context, values[0]);
    }
    std::atomic<int64_t> FailSession{0};
    std::atomic<int> FailCode{0};
};

int64_t Scalar(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    EXPECT_TRUE(query.executeStep()) << sql;
    return query.getColumn(0).getInt64();
}

std::vector<int64_t> Column(SQLite::Database& db, const std::string& sql) {
    std::vector<int64_t> values;
    SQLite::Statement query(db, sql);
    while (query.executeStep())
        values.push_back(query.getColumn(0).isNull() ? -1 : query.getColumn(0).getInt64());
    return values;
}

// Both halves of the side on both tiles.
void BuildSide(TGameSession& session, const TPlayer& owner, TTileID tileID, TMapDirection side) {
    const TTileID other = session.GetNeighbourTile(tileID, side);
    for (const TTrackSegment& half : {session.MakeSegment(tileID, ToInboundTrackDirection(side)),
                                      session.MakeSegment(tileID, ToOutboundTrackDirection(side)),
                                      session.MakeSegment(other, ToInboundTrackDirection(Opposite(side))),
                                      session.MakeSegment(other, ToOutboundTrackDirection(Opposite(side)))})
        session.SetTrackSegmentBuilt(owner, half, true);
}

// An itinerary along the sides from tile to tile: outbound on the one, inbound on the next.
void SetItinerary(TGameSession& session, TPlayerID playerID, const std::vector<TTileID>& tiles,
                  const std::vector<TPlayer>& owners) {
    int32_t index = 0;
    for (size_t i = 0; i + 1 < tiles.size(); ++i) {
        const TMapDirection side = session.GetNeighbourDirection(tiles[i], tiles[i + 1]);
        session.SetPlayerItineraryItem(playerID, index,
                                       session.MakeSegment(tiles[i], ToOutboundTrackDirection(side)));
        session.SetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index), owners[i]);
        session.SetPlayerItineraryItem(
            playerID, index + 1, session.MakeSegment(tiles[i + 1], ToInboundTrackDirection(Opposite(side))));
        session.SetPlayerItineraryOwner(playerID, static_cast<uint32_t>(index + 1), owners[i]);
        index += 2;
    }
    session.SetPlayerItineraryFlag(playerID, true);
}

class ServerSavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::WriteTestMap(folder_.File("map.db"));
        saver_.Initialize(folder_.Path());
    }

    // Saves the first server and starts a second one on the same folder.
    TTestServer& Reload() {
        EXPECT_TRUE(saver_.SaveGame());
        loader_ = std::make_unique<TTestServer>(DefaultMapFile());
        loader_->Initialize(folder_.Path());
        return *loader_;
    }

    SQLite::Database Saved() { return SQLite::Database(folder_.File("tolvane.db")); }

    // Saves the first server and keeps a copy of the file, to be edited afresh by each case.
    void KeepGoodSave() {
        ASSERT_TRUE(saver_.SaveGame());
        std::filesystem::copy_file(folder_.File("tolvane.db"), folder_.File("tolvane.db.good"));
    }

    // The file as KeepGoodSave left it, open for editing.
    SQLite::Database GoodSave() {
        std::filesystem::copy_file(folder_.File("tolvane.db.good"), folder_.File("tolvane.db"),
                                   std::filesystem::copy_options::overwrite_existing);
        return SQLite::Database(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
    }

    // Saves the first server, makes the file one written before a table or column existed with olderSql
    // when it is given, and starts a new server on it.
    std::unique_ptr<TTestServer> SaveAndLoad(const char* olderSql) {
        EXPECT_TRUE(saver_.SaveGame());
        if (olderSql != nullptr) {
            SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
            db.exec(olderSql);
        }
        auto loader = std::make_unique<TTestServer>(DefaultMapFile());
        loader->Initialize(folder_.Path());
        return loader;
    }

    // Loads the file as edited: the session `bad` stays in the file with a log line that says why, and the
    // session `good` loads with the 21 credits of its player; then saves.
    void ExpectKeptAside(TSessionID bad, const std::string& why, TSessionID good, TPlayerID player) {
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        EXPECT_EQ(loader.Logs,
                  std::vector<std::string>{
                      Format("Saved session %0:d not loaded (kept in the database): %1:s", {bad, why})});
        EXPECT_FALSE(loader.HasSession(bad));
        EXPECT_EQ(loader.GetPlayerCredit(good, player), 21.0);
        ASSERT_TRUE(loader.SaveGame());
    }

    TGameEngine& Engine(TTolvaneServer& server, TSessionID sessionID) {
        sessions_.push_back(server.FindSession(sessionID));
        auto* engine = dynamic_cast<TGameEngine*>(sessions_.back().Get());
        EXPECT_NE(engine, nullptr);
        return *engine;
    }

    void TearDown() override { sessions_.clear(); }

    TTempFolder folder_;
    TTestServer saver_{DefaultMapFile()};
    std::unique_ptr<TTestServer> loader_;
    std::vector<TSessionUseReference> sessions_;
};

TEST_F(ServerSavingTest, SavingNothingLeavesEveryTableEmpty) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.AddPlayer(sessionID);
    ASSERT_TRUE(saver_.SaveGame());
    saver_.SetSessionExists(sessionID, false);
    ASSERT_TRUE(saver_.SaveGame());
    SQLite::Database db = Saved();
    for (const char* table : {"session", "player", "track", "itinerary", "terminal"})
        EXPECT_EQ(Scalar(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM color"), 593);
}

TEST_F(ServerSavingTest, SessionsAndPlayersComeBackWithTheIdCounters) {
    saver_.SetSessionExists(3, true);
    saver_.SetSessionExists(7, true);
    saver_.SetSessionName(3, "First");
    saver_.SetSessionName(7, "Second");
    saver_.SetSessionMap(3, "Testland");
    saver_.SetSessionRuleDouble(3, "InitialCredit", 33.0);
    const TDateTime date = EncodeDateTime(2024, 3, 9, 17, 5, 31, 42);
    saver_.SetSessionDate(3, date);
    const TPlayerID first = saver_.AddPlayer(3);
    const TPlayerID second = saver_.AddPlayer(3);
    const TPlayerID third = saver_.AddPlayer(7);
    TGameEngine& saved = Engine(saver_, 3);
    saved.SetPlayerName(first, "Ann");
    saved.SetPlayerColor2(first, 0x00FF00);
    saved.SetPlayerCredit(first, 12.5);
    saved.SetPlayerCredit(second, 13.5);
    saved.SetPlayerBuildingAllowance(first, 2.5);
    saved.SetPlayerBuildingAllowance(second, 3.5);
    saved.SetPlayerTurns(first, 4);
    saved.SetPlayerAI(second, true);
    saved.SetPlayerOptionString(first, "VirtualBuildingCostWeightBuilding", "1.5");
    saved.SetPlayerStartTerminal(first, TTerminal(tn11, 101));
    saved.SetPlayerEndTerminal(first, TTerminal(tn23, 105));
    saved.SetPlayerStartTerminalFrequency(first, TTerminal(tn11, 101), 2);
    saved.SetPlayerEndTerminalFrequency(first, TTerminal(tn23, 105), 1);
    const uint32_t colour1 = saved.GetPlayerColor1(first);

    {
        TTestServer& loader = Reload();
        SQLite::Database db = Saved();
        EXPECT_EQ(Column(db, "SELECT mapid FROM session ORDER BY id"), (std::vector<int64_t>{7, -1}));
        // The engine gives a session's terminals to all its players; the other session's player has none.
        EXPECT_EQ(Column(db, "SELECT terminal1number FROM player ORDER BY id"),
                  (std::vector<int64_t>{11, 11, -1}));
        EXPECT_EQ(Column(db, "SELECT terminal1tile FROM player ORDER BY id"),
                  (std::vector<int64_t>{101, 101, -1}));
        EXPECT_EQ(Column(db, "SELECT trainpos FROM player ORDER BY id"), (std::vector<int64_t>{-1, -1, -1}));
        EXPECT_EQ(Column(db, "SELECT date FROM session WHERE id=3").size(), 1u);
        SQLite::Statement dateText(db, "SELECT date FROM session WHERE id=3");
        ASSERT_TRUE(dateText.executeStep());
        EXPECT_EQ(dateText.getColumn(0).getString(), "2024-03-09 17:05:31.042");
        // Terminal rows: two per player and town terminal of the map, none for the session without a map.
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM terminal WHERE sessionid=7"), 0);
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM terminal WHERE sessionid=3"), 2 * 2 * 4);

        EXPECT_EQ(loader.GetSessionIDs().TakeRest(), (std::vector<TSessionID>{3, 7}));
        EXPECT_EQ(loader.GetLastSessionID(), 7u);
        EXPECT_EQ(loader.GetLastPlayerID(), third);
        EXPECT_EQ(loader.NewSession(), 8u);
        EXPECT_EQ(loader.AddPlayer(8), third + 1);
        EXPECT_EQ(loader.GetSessionName(3), "First");
        EXPECT_EQ(loader.GetSessionMapName(3), "Testland");
        EXPECT_EQ(loader.GetSessionMapName(7), "");
        EXPECT_TRUE(SameDateTime(loader.GetSessionDate(3), date));
        EXPECT_DOUBLE_EQ(loader.GetSessionRuleDouble(3, "InitialCredit"), 33.0);
        EXPECT_EQ(loader.GetSessionPlayerIDs(3).TakeRest(), (std::vector<TPlayerID>{first, second}));
        TGameEngine& loaded = Engine(loader, 3);
        EXPECT_EQ(loaded.GetPlayerName(first), "Ann");
        EXPECT_EQ(loaded.GetPlayerColor1(first), colour1);
        EXPECT_EQ(loaded.GetPlayerColor2(first), 0x00FF00u);
        EXPECT_EQ(loaded.GetPlayerTurns(first), 4u);
        EXPECT_FALSE(loaded.IsPlayerAI(first));
        EXPECT_TRUE(loaded.IsPlayerAI(second));
        EXPECT_EQ(loaded.GetPlayerOptionString(first, "VirtualBuildingCostWeightBuilding"), "1.5");
        EXPECT_EQ(loaded.GetPlayerStartTerminal(first), TTerminal(tn11, 101));
        EXPECT_EQ(loaded.GetPlayerEndTerminal(first), TTerminal(tn23, 105));
        EXPECT_EQ(loader.GetPlayerStartTerminal(7, third), TTerminal());
        EXPECT_EQ(loaded.GetPlayerStartTerminalFrequency(first, TTerminal(tn11, 101)), 2u);
        EXPECT_EQ(loaded.GetPlayerEndTerminalFrequency(first, TTerminal(tn23, 105)), 1u);
        EXPECT_FALSE(loaded.GetPlayerItineraryFlag(first));
        EXPECT_TRUE(loaded.IsBuildingStage()); // a player has taken turns
        EXPECT_FALSE(loader.IsSessionBuildingStage(7));
    }
}

// Ventures pay and are paid in halves and spend allowance in fractions: a save keeps every amount as it
// is, and a whole amount is still written as the whole number an older file holds.
TEST_F(ServerSavingTest, CreditAndAllowanceComeBackExactlyAndWholeNumbersStayWhole) {
    struct TCase {
        double Credit;
        double Allowance;
        const char* StoredAs; // the column type of a credit saved
    };
    const TCase cases[] = {
        {21.5, 2.5, "real"},       {19.25, 0.375, "real"}, {-21.17, 0.1, "real"},
        {0.1 + 0.2, 1e-9, "real"}, {19.0, 4.0, "integer"}, {-3.0, 0.0, "integer"},
    };
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    std::vector<TPlayerID> players;
    TGameEngine& saved = Engine(saver_, sessionID);
    for (const TCase& c : cases) {
        players.push_back(saver_.AddPlayer(sessionID));
        saved.SetPlayerCredit(players.back(), c.Credit);
        saved.SetPlayerBuildingAllowance(players.back(), c.Allowance);
    }
    TTestServer& loader = Reload();
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    TGameEngine& loaded = Engine(loader, sessionID);
    SQLite::Database db = Saved();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.GetPlayerCredit(players[i]), cases[i].Credit);
        EXPECT_EQ(loaded.GetPlayerBuildingAllowance(players[i]), cases[i].Allowance);
        SQLite::Statement type(db, "SELECT typeof(credit) FROM player WHERE id=:id");
        type.bind(":id", static_cast<int64_t>(players[i]));
        ASSERT_TRUE(type.executeStep());
        EXPECT_EQ(type.getColumn(0).getString(), cases[i].StoredAs);
    }
}

// A file written while amounts were saved whole: its integers load as they are.
TEST_F(ServerSavingTest, AnOlderFilesWholeCreditAndAllowanceLoadAsTheyAre) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    const std::unique_ptr<TTestServer> loader =
        SaveAndLoad("UPDATE player SET credit=CAST(22 AS INTEGER), buildingallowance=CAST(3 AS INTEGER)");
    EXPECT_TRUE(loader->Logs.empty()) << loader->Logs.front();
    TGameEngine& loaded = Engine(*loader, sessionID);
    EXPECT_EQ(loaded.GetPlayerCredit(playerID), 22.0);
    EXPECT_EQ(loaded.GetPlayerBuildingAllowance(playerID), 3.0);
    sessions_.clear(); // before the server that holds the session goes
}

TEST_F(ServerSavingTest, TrackIdsAreRebasedPerSession) {
    const TSessionID one = saver_.NewSession();
    const TSessionID two = saver_.NewSession();
    for (TSessionID sessionID : {one, two})
        saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(one);
    const TPlayerID c = saver_.AddPlayer(two);
    TGameEngine& first = Engine(saver_, one);
    BuildSide(first, TPlayer(a), 101, mdRight); // chronologies 1-4
    TGameEngine& second = Engine(saver_, two);
    second.SetTrackSegmentBuilt(TPlayer(c), second.MakeSegment(204, tdRightOutbound), true); // 1
    second.SetTrackSegmentBuilt(TPlayer(c), second.MakeSegment(204, tdRightInbound), true);  // 2
    ASSERT_TRUE(saver_.SaveGame());
    SQLite::Database db = Saved();
    for (const int64_t id : Column(db, "SELECT id FROM track WHERE sessionid=1"))
        EXPECT_TRUE(id >= 1 && id <= 4) << id;
    const std::vector<int64_t> secondIDs = Column(db, "SELECT id FROM track WHERE sessionid=2");
    ASSERT_EQ(secondIDs.size(), 1u); // both halves of one side are one row
    EXPECT_TRUE(secondIDs[0] == 6 || secondIDs[0] == 7) << secondIDs[0];
}

TEST_F(ServerSavingTest, TrackComesBackWithOwnersTurnsAndUphillCosts) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    TGameEngine& saved = Engine(saver_, sessionID);
    BuildSide(saved, TPlayer(a), 101, mdRight);
    BuildSide(saved, TPlayer(b, a), 203, mdTopRight); // a joint venture, b being A
    BuildSide(saved, TPlayer(a), 203, mdRight);       // onto the hill at 204
    for (const TTrackSegment& half :
         {saved.MakeSegment(101, tdRightOutbound), saved.MakeSegment(101, tdRightInbound),
          saved.MakeSegment(102, tdLeftOutbound), saved.MakeSegment(102, tdLeftInbound)})
        saved.SetTrackSegmentTurn(TPlayer(a), half, 3);
    std::vector<TTrackSegment> before = saved.GetAllTrackSegments().TakeRest();

    TTestServer& loader = Reload();
    SQLite::Database db = Saved();
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM track WHERE playerid1=" + std::to_string(std::max(a, b)) +
                             " AND playerid2=" + std::to_string(std::min(a, b))),
              2);
    TGameEngine& loaded = Engine(loader, sessionID);
    std::vector<TTrackSegment> after = loaded.GetAllTrackSegments().TakeRest();
    auto byTile = [](const TTrackSegment& x, const TTrackSegment& y) {
        return std::tie(x.TileID, x.Direction) < std::tie(y.TileID, y.Direction);
    };
    std::sort(before.begin(), before.end(), byTile);
    std::sort(after.begin(), after.end(), byTile);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(loaded.IsTrackSegmentBuilt(TPlayer(a), loaded.MakeSegment(102, tdLeftInbound)));
    EXPECT_TRUE(loaded.IsTrackSegmentBuilt(TPlayer(b, a), loaded.MakeSegment(203, tdTopRightOutbound)));
    EXPECT_EQ(loaded.GetTrackSegmentTurn(TPlayer(a), loaded.MakeSegment(101, tdRightOutbound)), 3u);
    EXPECT_EQ(loaded.GetSegmentOperatingCostType(TPlayer(a), loaded.MakeSegment(204, tdLeftInbound)),
              ocUphill);
    EXPECT_EQ(loaded.GetSegmentOperatingCostType(TPlayer(a), loaded.MakeSegment(203, tdRightInbound)),
              ocRegular);
    EXPECT_EQ(loaded.GetSegmentOperatingCostType(TPlayer(a), loaded.MakeSegment(102, tdLeftInbound)),
              ocRegular);
}

// Builds or removes the player's track from tile to tile through the engine, with its charges.
void BuildThrough(TTolvaneServer& server, TSessionID sessionID, TPlayerID playerID,
                  const std::vector<TTileID>& tiles, bool built) {
    for (size_t i = 0; i + 1 < tiles.size(); ++i) {
        const TMapDirection side = server.GetNeighbourDirection(tiles[i], tiles[i + 1]);
        server.SetPlayerTrackBuilt(sessionID, playerID, tiles[i], ToOutboundTrackDirection(side), built);
        server.SetPlayerTrackBuilt(sessionID, playerID, tiles[i + 1], ToInboundTrackDirection(Opposite(side)),
                                   built);
    }
}

// A session on Testland with players a and b, each with 20 of building allowance and 20 of credit.
TSessionID SessionOfTwo(TTolvaneServer& server, TPlayerID& a, TPlayerID& b) {
    const TSessionID sessionID = server.NewSession();
    server.SetSessionMap(sessionID, "Testland");
    a = server.AddPlayer(sessionID);
    b = server.AddPlayer(sessionID);
    for (TPlayerID id : {a, b}) {
        server.SetPlayerBuildingAllowance(sessionID, id, 20);
        server.SetPlayerCredit(sessionID, id, 20);
    }
    return sessionID;
}

TEST_F(ServerSavingTest, TrackRemovedAfterALoadGivesBackWhatItsBuildTook) {
    // Player a comes into 202, where b's track lies, and pays b for the junction; later b's track goes.
    // Removed after a save and load, a's track gives back what its build took, however the rules would
    // price it now. A game saved before charges were kept loads too, its removals priced by the rules.
    TPlayerID a = 0;
    TPlayerID b = 0;
    const TSessionID sessionID = SessionOfTwo(saver_, a, b);
    BuildThrough(saver_, sessionID, b, {202, 203}, true);
    BuildThrough(saver_, sessionID, a, {101, 102, 202}, true);
    ASSERT_GT(saver_.GetPlayerCredit(sessionID, b), 20);
    BuildThrough(saver_, sessionID, b, {202, 203}, false);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "saved before charges were kept" : "saved with its charges");
        ASSERT_TRUE(saver_.SaveGame());
        if (older) {
            SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
            db.exec("DROP TABLE trackcharge");
        }
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        ASSERT_TRUE(loader.IsPlayerTileSegmentBuilt(sessionID, a, 202));
        BuildThrough(loader, sessionID, a, {101, 102, 202}, false);
        EXPECT_FALSE(loader.IsPlayerTileSegmentBuilt(sessionID, a, 202));
        for (TPlayerID id : {a, b})
            EXPECT_EQ(loader.GetPlayerBuildingAllowance(sessionID, id), 20) << id;
        if (!older) {
            EXPECT_EQ(loader.GetPlayerCredit(sessionID, a), 20);
            EXPECT_EQ(loader.GetPlayerCredit(sessionID, b), 20);
        }
        // The next save of an older file keeps the charges from then on.
        ASSERT_TRUE(loader.SaveGame());
        SQLite::Database db = Saved();
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='trackcharge'"), 1);
    }
}

// A side that cost nothing keeps its charge of nothing through a save: removed after a load it gives back
// nothing, however its price has risen since.
TEST_F(ServerSavingTest, ASideThatCostNothingGivesBackNothingAfterALoadWhateverItsPriceNow) {
    struct TCase {
        const char* Name;
        // After a built 202 to 203 for nothing: what raises the price of that side.
        std::function<void(TTolvaneServer&, TSessionID, TPlayerID b)> RaisePrice;
    };
    const TCase cases[] = {
        {"the terrain rule rises",
         [](TTolvaneServer& server, TSessionID sessionID, TPlayerID) {
             server.SetSessionRuleDouble(sessionID, "BuildingCostLand", 3.0);
         }},
        {"another player's track comes to a junction there",
         [](TTolvaneServer& server, TSessionID sessionID, TPlayerID b) {
             BuildThrough(server, sessionID, b, {103, 203}, true);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TTestMapServer fresh;
        const TTempFolder& folder = fresh.Folder;
        TTestServer& saver = fresh.Server;
        TPlayerID a = 0;
        TPlayerID b = 0;
        const TSessionID sessionID = SessionOfTwo(saver, a, b);
        saver.SetSessionRuleDouble(sessionID, "BuildingCostLand", 0.0);
        BuildThrough(saver, sessionID, a, {202, 203}, true);
        ASSERT_EQ(saver.GetPlayerBuildingAllowance(sessionID, a), 20);
        c.RaisePrice(saver, sessionID, b);
        ASSERT_TRUE(saver.SaveGame());
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder.Path());
        TSessionUseReference reference = loader.FindSession(sessionID);
        ASSERT_TRUE(reference);
        TGameSession& loaded = *reference.Get();
        // The money to the fraction: a junction charge is half a unit.
        const auto money = [&](TPlayerID id) {
            return std::make_pair(loaded.GetPlayerBuildingAllowance(id), loaded.GetPlayerCredit(id));
        };
        const std::map<TPlayerID, std::pair<double, double>> before = {{a, money(a)}, {b, money(b)}};
        BuildThrough(loader, sessionID, a, {202, 203}, false);
        EXPECT_FALSE(loader.IsPlayerTileSegmentBuilt(sessionID, a, 202));
        for (TPlayerID id : {a, b})
            EXPECT_EQ(money(id), before.at(id)) << id;
    }
}

// A charge record edited or damaged in the file is not believed: its side gives back what the rules say, as
// the sides of a game saved before charges were kept do, and the removal moves exactly what the build took.
TEST_F(ServerSavingTest, SavedChargeRowsThatCannotBeTrueAreDroppedWithALogLine) {
    struct TCase {
        const char* Name;
        const char* Rows; // {side}: the track row of a's side from 101 to 102
        const char* Reason;
    };
    const TCase cases[] = {
        {"a player outside the session", "UPDATE trackcharge SET playerid=99 WHERE trackid={side}",
         "player 99 is not in the session"},
        {"a player named twice", "INSERT INTO trackcharge SELECT * FROM trackcharge WHERE trackid={side}",
         "player {a} is named twice"},
        {"a huge amount", "UPDATE trackcharge SET allowance=1e300 WHERE trackid={side}", "an amount beyond"},
        {"a huge amount given", "UPDATE trackcharge SET credit=-1e12 WHERE trackid={side}",
         "an amount beyond"},
    };
    TPlayerID a = 0;
    TPlayerID b = 0;
    const TSessionID sessionID = SessionOfTwo(saver_, a, b);
    BuildThrough(saver_, sessionID, a, {101, 102, 103}, true);
    ASSERT_LT(saver_.GetPlayerBuildingAllowance(sessionID, a), 20);
    ASSERT_NO_FATAL_FAILURE(KeepGoodSave());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string side;
        {
            SQLite::Database db = GoodSave();
            side = std::to_string(Scalar(db, "SELECT id FROM track WHERE tile1=101 AND tile2=102"));
            std::string rows = c.Rows;
            rows.replace(rows.find("{side}"), 6, side);
            db.exec(rows);
        }
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        std::string reason = c.Reason;
        if (const size_t at = reason.find("{a}"); at != std::string::npos)
            reason.replace(at, 3, std::to_string(a));
        ASSERT_EQ(loader.Logs.size(), 1u);
        EXPECT_EQ(
            loader.Logs[0].rfind(Format("The saved charge of the side from 101 to 102 of session %0:d is "
                                        "not loaded (",
                                        {sessionID}),
                                 0),
            0u)
            << loader.Logs[0];
        EXPECT_NE(loader.Logs[0].find(reason), std::string::npos) << loader.Logs[0];
        BuildThrough(loader, sessionID, a, {101, 102, 103}, false);
        EXPECT_FALSE(loader.IsPlayerTileSegmentBuilt(sessionID, a, 102));
        for (TPlayerID id : {a, b}) {
            EXPECT_EQ(loader.GetPlayerBuildingAllowance(sessionID, id), 20) << id;
            EXPECT_EQ(loader.GetPlayerCredit(sessionID, id), 20) << id;
        }
    }
}

// Each owner's track split into its networks: for every built half of the owner, in board order, the
// number of the first half met in the same network.
std::vector<std::pair<TTrackSegment, size_t>> NetworksOf(TGameEngine& session, const TPlayer& owner) {
    std::vector<TTrackSegment> halves;
    for (const TTrackSegment& half : session.GetAllTrackSegments())
        if (session.IsTrackSegmentBuilt(owner, half)) halves.push_back(half);
    std::sort(halves.begin(), halves.end(), [](const TTrackSegment& x, const TTrackSegment& y) {
        return std::tie(x.TileID, x.Direction) < std::tie(y.TileID, y.Direction);
    });
    std::map<uint32_t, size_t> first;
    std::vector<std::pair<TTrackSegment, size_t>> networks;
    for (const TTrackSegment& half : halves) {
        const uint32_t network = session.GetTrackRailNetworkID(owner, half.TileID, half.Direction);
        EXPECT_NE(network, 0u);
        networks.emplace_back(half, first.try_emplace(network, networks.size()).first->second);
    }
    return networks;
}

TEST_F(ServerSavingTest, LoadedTrackFormsTheNetworksItFormedWhenBuilt) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    TGameEngine& saved = Engine(saver_, sessionID);
    // a: a line of three tiles, a piece apart, and two pieces that a third side joins later; a joint
    // venture beside a's line and b's piece touching it.
    BuildSide(saved, TPlayer(a), 101, mdRight);
    BuildSide(saved, TPlayer(a), 102, mdRight);
    BuildSide(saved, TPlayer(a), 401, mdRight);
    BuildSide(saved, TPlayer(a), 403, mdRight);
    BuildSide(saved, TPlayer(a), 402, mdRight);
    BuildSide(saved, TPlayer(a), 204, mdRight);
    BuildSide(saved, TPlayer(a, b), 201, mdRight);
    BuildSide(saved, TPlayer(b), 103, mdRight);
    const TPlayer owners[] = {TPlayer(a), TPlayer(b), TPlayer(a, b)};
    std::vector<std::vector<std::pair<TTrackSegment, size_t>>> before;
    for (const TPlayer& owner : owners)
        before.push_back(NetworksOf(saved, owner));
    ASSERT_EQ(before[0].size(), 24u);

    TGameEngine& loaded = Engine(Reload(), sessionID);
    for (size_t i = 0; i < std::size(owners); ++i)
        EXPECT_EQ(NetworksOf(loaded, owners[i]), before[i]) << i;
}

TEST_F(ServerSavingTest, AJointVentureIsSavedLargerPlayerFirstWhicheverWasA) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    ASSERT_LT(a, b);
    TGameEngine& saved = Engine(saver_, sessionID);
    BuildSide(saved, TPlayer(a, b), 101, mdRight);
    BuildSide(saved, TPlayer(b, a), 201, mdRight);
    ASSERT_TRUE(saver_.SaveGame());
    SQLite::Database db = Saved();
    EXPECT_EQ(Column(db, "SELECT DISTINCT playerid1 FROM track"), std::vector<int64_t>{b});
    EXPECT_EQ(Column(db, "SELECT DISTINCT playerid2 FROM track"), std::vector<int64_t>{a});
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM track"), 4);
}

TEST_F(ServerSavingTest, TheTrackOfARemovedPlayerDoesNotFailTheSave) {
    // A stopped game lets a player with track be removed; its track stays on the board.
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    const TPlayerID c = saver_.AddPlayer(sessionID);
    TGameEngine& saved = Engine(saver_, sessionID);
    BuildSide(saved, TPlayer(a), 101, mdRight);
    BuildSide(saved, TPlayer(b), 201, mdRight);
    BuildSide(saved, TPlayer(c, b), 301, mdRight); // a joint venture with the removed player
    saver_.SetPlayerExists(sessionID, b, false);

    TTestServer& loader = Reload();
    ASSERT_EQ(saver_.Logs.size(), 1u);
    EXPECT_EQ(saver_.Logs.front(),
              Format("The track of player %0:d, no longer in session %1:d, is not saved", {b, sessionID}));
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_EQ(loaded.GetPlayerIDs().TakeRest(), (std::vector<TPlayerID>{a, c}));
    EXPECT_TRUE(loaded.IsTrackSegmentBuilt(TPlayer(a), loaded.MakeSegment(101, tdRightOutbound)));
    EXPECT_EQ(loaded.GetAllTrackSegments().TakeRest().size(), 4u);
    // And the saves after it go on working.
    EXPECT_TRUE(loader.SaveGame());
}

TEST_F(ServerSavingTest, ADuplicateEndTileIsSavedEmptyAndLoggedInsteadOfFailingTheSave) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    const TPlayerID other = saver_.AddPlayer(sessionID);
    TGameEngine& session = Engine(saver_, sessionID);
    // The engine gives the terminals to every player of the session.
    session.SetPlayerStartTerminal(playerID, TTerminal(tn45, 401));
    session.SetPlayerEndTerminal(playerID, TTerminal(tn45, 401));
    ASSERT_EQ(session.GetPlayerEndTerminal(other), TTerminal(tn45, 401));
    ASSERT_TRUE(saver_.SaveGame());
    ASSERT_EQ(saver_.Logs.size(), 2u);
    for (const std::string& line : saver_.Logs)
        EXPECT_NE(line.find("end tile is saved empty"), std::string::npos) << line;
    SQLite::Database db = Saved();
    EXPECT_EQ(Column(db, "SELECT terminal2number FROM player ORDER BY id"), (std::vector<int64_t>{45, 45}));
    EXPECT_EQ(Column(db, "SELECT terminal2tile FROM player ORDER BY id"), (std::vector<int64_t>{-1, -1}));
    // Two players with one start tile violate nothing.
    EXPECT_EQ(Column(db, "SELECT terminal1tile FROM player ORDER BY id"), (std::vector<int64_t>{401, 401}));
}

TEST_F(ServerSavingTest, AFailedSaveKeepsThePreviousOneAndIsLogged) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionName(sessionID, "kept");
    ASSERT_TRUE(saver_.SaveGame());
    saver_.SetSessionName(sessionID, "lost");
    {
        // Another writer holds the database past the busy time-out.
        SQLite::Database blocker(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        blocker.exec("BEGIN IMMEDIATE");
        TShortTimeout impatient(DefaultMapFile());
        impatient.Initialize(folder_.Path());
        impatient.NewSession();
        EXPECT_FALSE(impatient.SaveGame());
        ASSERT_FALSE(impatient.Logs.empty());
        EXPECT_NE(impatient.Logs.back().find("Saving the game failed"), std::string::npos);
    }
    SQLite::Database db = Saved();
    SQLite::Statement name(db, "SELECT name FROM session");
    ASSERT_TRUE(name.executeStep());
    EXPECT_EQ(name.getColumn(0).getString(), "kept");
}

// One session that cannot be written keeps its previous saved copy; the sessions beside it are saved all the
// same, this save and every later one.
TEST_F(ServerSavingTest, ASessionThatCannotBeWrittenKeepsItsPreviousCopyAndCostsTheOthersNothing) {
    struct TCase {
        const char* Name;
        // Makes session `bad` unwritable; its player is `p`.
        std::function<void(TTestServer&, TSessionID bad, TPlayerID p, const std::string& file)> Break;
        const char* Reason; // in the log line
    };
    const TCase cases[] = {
        {"a charge that is no number",
         [](TTestServer& server, TSessionID bad, TPlayerID p, const std::string&) {
             server.SetSideCharge(bad, TPlayer(p), 101, mdRight, std::vector<TSideCharge>{{p, NAN, NAN}});
         },
         "NOT NULL constraint failed: trackcharge"},
        {"a row the database refuses",
         [](TTestServer&, TSessionID, TPlayerID, const std::string& file) {
             SQLite::Database db(file, SQLite::OPEN_READWRITE);
             db.exec("CREATE TRIGGER refuse BEFORE INSERT ON player WHEN NEW.name='Unwritable' BEGIN SELECT "
                     "RAISE(ABORT, 'refused by the test'); END;");
         },
         "refused by the test"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::TTestMapServer fresh;
        const TTempFolder& folder = fresh.Folder;
        TTestServer& saver = fresh.Server;
        std::vector<TSessionID> sessions;
        std::vector<TPlayerID> players;
        for (int i = 0; i < 3; ++i) {
            sessions.push_back(saver.NewSession());
            saver.SetSessionMap(sessions.back(), "Testland");
            saver.SetSessionName(sessions.back(), "first");
            players.push_back(saver.AddPlayer(sessions.back()));
            BuildThrough(saver, sessions.back(), players.back(), {101, 102}, true);
        }
        ASSERT_TRUE(saver.SaveGame());
        const TSessionID bad = sessions[1];
        for (size_t i = 0; i < sessions.size(); ++i) {
            saver.SetSessionName(sessions[i], "second");
            BuildThrough(saver, sessions[i], players[i], {102, 103}, true);
        }
        saver.SetPlayerName(bad, players[1], "Unwritable");
        c.Break(saver, bad, players[1], folder.File("tolvane.db"));
        saver.Logs.clear();
        for (int save = 0; save < 2; ++save) {
            SCOPED_TRACE(save);
            saver.SaveGame();
            ASSERT_EQ(saver.Logs.size(), 1u);
            EXPECT_EQ(saver.Logs[0].rfind(
                          Format("Session %0:d could not be saved; its previous save is kept: ", {bad}), 0),
                      0u)
                << saver.Logs[0];
            EXPECT_NE(saver.Logs[0].find(c.Reason), std::string::npos) << saver.Logs[0];
            saver.Logs.clear();
            SQLite::Database db(folder.File("tolvane.db"));
            for (const TSessionID sessionID : sessions) {
                const std::string sid = std::to_string(sessionID);
                const bool kept = sessionID == bad;
                EXPECT_EQ(db.execAndGet("SELECT name FROM session WHERE id=" + sid).getString(),
                          kept ? "first" : "second")
                    << sessionID;
                EXPECT_EQ(Scalar(db, "SELECT count(*) FROM track WHERE sessionid=" + sid), kept ? 2 : 4)
                    << sessionID;
                EXPECT_EQ(Scalar(db, "SELECT count(*) FROM trackcharge JOIN track ON track.id=trackid WHERE "
                                     "sessionid=" +
                                         sid),
                          kept ? 2 : 4)
                    << sessionID;
                EXPECT_EQ(Scalar(db, "SELECT count(*) FROM player WHERE sessionid=" + sid), 1) << sessionID;
            }
        }
        // The copy kept loads as it was saved, beside the others as saved last.
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder.Path());
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        EXPECT_EQ(loader.GetSessionIDs().TakeRest(), sessions);
        EXPECT_EQ(loader.GetSessionName(bad), "first");
        EXPECT_FALSE(loader.IsPlayerTileSegmentBuilt(bad, players[1], 103));
        EXPECT_EQ(loader.GetSessionName(sessions[2]), "second");
        EXPECT_TRUE(loader.IsPlayerTileSegmentBuilt(sessions[2], players[2], 103));
    }
}

TEST_F(ServerSavingTest, AFinishedSessionReloadsFinished) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    TGameEngine& session = Engine(saver_, sessionID);
    session.SetBuildingStage(true);
    session.SetOperatingStage(true);
    session.SetRaceCount(3);
    session.SetFinished(true);
    session.SetPlayerCredit(playerID, 140.0);
    ASSERT_TRUE(session.IsFinished());

    TTestServer& loader = Reload();
    SQLite::Database db = Saved();
    EXPECT_EQ(Scalar(db, "SELECT operatingstage FROM session"), 0);
    EXPECT_EQ(Scalar(db, "SELECT races FROM session"), 3);
    EXPECT_TRUE(loader.IsSessionFinished(sessionID));
    EXPECT_FALSE(loader.IsSessionBuildingStage(sessionID));
    EXPECT_EQ(loader.GetSessionRaceCount(sessionID), 3u);
    EXPECT_EQ(loader.GetPlayerCredit(sessionID, playerID), 140);
}

TEST_F(ServerSavingTest, ItinerariesFerriesAndARunningRaceComeBack) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    saver_.SetSessionRuleInteger(sessionID, "MinRouteLength", 1);
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    TGameEngine& session = Engine(saver_, sessionID);
    session.SetBuildingStage(true);
    session.SetOperatingStage(true);
    session.SetRaceCount(2);
    for (TTileID tileID : {101u, 102u, 103u, 104u})
        BuildSide(session, TPlayer(a), tileID, mdRight);
    BuildSide(session, TPlayer(b), 101, mdRight);
    // A joint venture on the same side: the step of a on it must still be saved once.
    BuildSide(session, TPlayer(b, a), 101, mdRight);
    // Track of b at both ends of the ferry from 301 to 303.
    TGameMap* map = session.GetMap();
    ASSERT_NE(map, nullptr);
    for (const TTrackSegment& end : {map->GetFerryFirstSegment({1, 0}), map->GetFerryLastSegment({1, 0})})
        session.SetTrackSegmentBuilt(TPlayer(b), session.MakeSegment(end.TileID, end.Direction), true);
    session.SetPlayerStartTerminal(a, TTerminal(tn11, 101));
    session.SetPlayerEndTerminal(a, TTerminal(tn23, 105));
    session.SetPlayerStartTerminal(b, TTerminal(tn11, 101));
    session.SetPlayerEndTerminal(b, TTerminal(tn23, 105));
    session.SetPlayerRacing(a, true);
    const std::vector<TTileID> route{101, 102, 103, 104, 105};
    SetItinerary(session, a, route, std::vector<TPlayer>(4, TPlayer(a)));
    SetItinerary(session, b, route, {TPlayer(b), TPlayer(a), TPlayer(a), TPlayer(a)});
    ASSERT_TRUE(session.IsPlayerItineraryValid(a));
    ASSERT_TRUE(session.IsPlayerItineraryValid(b));
    session.SetRaceStarted(true);
    ASSERT_TRUE(session.IsRaceStarted());
    session.SetRaceCount(2);
    session.GetPlayer(a)->SetTrainPosition(3);
    session.GetPlayer(b)->SetTrainPosition(5);
    std::vector<TTrackSegment> itineraries[2] = {session.GetPlayerItinerarySegments(a).TakeRest(),
                                                 session.GetPlayerItinerarySegments(b).TakeRest()};
    ASSERT_EQ(itineraries[0].size(), 8u);

    TTestServer& loader = Reload();
    SQLite::Database db = Saved();
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM itinerary WHERE playerid=" + std::to_string(a)), 4);
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM itinerary WHERE playerid=" + std::to_string(b)), 4);
    EXPECT_EQ(Column(db, "SELECT trainpos FROM player ORDER BY id"), (std::vector<int64_t>{3, 5}));

    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_EQ(loaded.GetPlayerItinerarySegments(a).TakeRest(), itineraries[0]);
    EXPECT_EQ(loaded.GetPlayerItinerarySegments(b).TakeRest(), itineraries[1]);
    EXPECT_EQ(loaded.GetPlayerItineraryOwner(b, 0), TPlayer(b));
    EXPECT_EQ(loaded.GetPlayerItineraryOwner(b, 2), TPlayer(a));
    EXPECT_EQ(loaded.GetPlayerItineraryOwner(a, 0), TPlayer(a));
    EXPECT_TRUE(loaded.IsRaceStarted());
    EXPECT_EQ(loaded.GetRaceCount(), 2u);
    EXPECT_EQ(loaded.GetPlayer(a)->GetTrainPosition(), 3);
    EXPECT_EQ(loaded.GetPlayer(b)->GetTrainPosition(), 5);
    // Track at both ends of a line is no purchase of it.
    EXPECT_FALSE(loaded.IsFerryOwned({1, 0}));
    EXPECT_DOUBLE_EQ(loaded.GetRuleDouble("PurchaseFerry"), 6.0);
}

// What a player's race looks like from outside: its line item by item with the owner of each, where its
// train stands and whether it has decided.
struct TRaceState {
    std::vector<TTrackSegment> Items;
    std::vector<TPlayer> Owners;
    int32_t TrainPosition = 0;
    bool Decided = false;
    bool Valid = false;
    bool Racing = false;
    friend bool operator==(const TRaceState&, const TRaceState&) = default;
    friend void PrintTo(const TRaceState& state, std::ostream* out) {
        *out << state.Items.size() << " items, train at " << state.TrainPosition << ", decided "
             << state.Decided << ", valid " << state.Valid << ", racing " << state.Racing;
    }
};

TRaceState RaceStateOf(TGameEngine& session, TPlayerID playerID) {
    TRaceState state;
    state.Items = session.GetPlayerItinerarySegments(playerID).TakeRest();
    for (uint32_t i = 0; i < state.Items.size(); ++i)
        state.Owners.push_back(session.GetPlayerItineraryOwner(playerID, i));
    state.TrainPosition = session.GetPlayer(playerID)->GetTrainPosition();
    state.Decided = session.GetPlayerItineraryFlag(playerID);
    state.Valid = session.IsPlayerItineraryValid(playerID);
    state.Racing = session.IsPlayerRacing(playerID);
    return state;
}

// Testland with prebuilt track between 101 and 102, the first side of every line below, and between 204 and
// 105, the last side of b's line.
class ServerSavingRaceTest : public ServerSavingTest {
protected:
    void SetUp() override {
        testing::WriteTestMap(
            folder_.File("map.db"),
            "INSERT INTO tracks VALUES (7, 101, 'right'), (7, 102, 'left'), (7, 204, 'topright'), "
            "(7, 105, 'bottomleft');");
        saver_.Initialize(folder_.Path());
    }

    // Three players racing from 101 to 105: a on the prebuilt side, its own track and a joint venture with b;
    // b on the prebuilt side, a's track, the joint venture, its own track down to 204 and the prebuilt side
    // from there; c over its ferry from 301 to 303 and a's last side. Each train stands partway.
    TSessionID StartRace() {
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionMap(sessionID, "Testland");
        saver_.SetSessionRuleInteger(sessionID, "MinRouteLength", 1);
        a_ = saver_.AddPlayer(sessionID);
        b_ = saver_.AddPlayer(sessionID);
        c_ = saver_.AddPlayer(sessionID);
        TGameEngine& session = Engine(saver_, sessionID);
        session.SetBuildingStage(true);
        session.SetOperatingStage(true);
        session.SetRaceCount(4);
        BuildSide(session, TPlayer(a_), 102, mdRight);
        // The track table keeps a joint venture larger player first.
        BuildSide(session, TPlayer(b_, a_), 103, mdRight);
        BuildSide(session, TPlayer(a_), 104, mdRight);
        BuildSide(session, TPlayer(b_), 104, mdBottomRight);
        const std::vector<TTileID> ferryRoute{101, 201, 301, 302, 303, 203, 104};
        for (size_t i = 0; i + 1 < ferryRoute.size(); ++i)
            BuildSide(session, TPlayer(c_), ferryRoute[i],
                      session.GetNeighbourDirection(ferryRoute[i], ferryRoute[i + 1]));
        session.SetOwnerFerryLine(TPlayer::CreateAny(c_), {1, 0}, true);
        EXPECT_TRUE(session.IsSegmentBuilt(session.MakeSegment(101, tdRightOutbound)));
        session.SetPlayerStartTerminal(a_, TTerminal(tn11, 101));
        session.SetPlayerEndTerminal(a_, TTerminal(tn23, 105));
        session.SetPlayerRacing(a_, true);
        const std::vector<TTileID> row{101, 102, 103, 104, 105};
        SetItinerary(session, a_, row, {TPlayer(), TPlayer(a_), TPlayer(b_, a_), TPlayer(a_)});
        SetItinerary(session, b_, {101, 102, 103, 104, 204, 105},
                     {TPlayer(), TPlayer(a_), TPlayer(b_, a_), TPlayer(b_), TPlayer()});
        std::vector<TTileID> ferryLine = ferryRoute;
        ferryLine.push_back(105);
        std::vector<TPlayer> ferryOwners(ferryRoute.size() - 1, TPlayer(c_));
        ferryOwners.push_back(TPlayer(a_));
        SetItinerary(session, c_, ferryLine, ferryOwners);
        for (const TPlayerID playerID : {a_, b_, c_})
            EXPECT_TRUE(session.IsPlayerItineraryValid(playerID)) << playerID;
        session.SetRaceStarted(true);
        EXPECT_TRUE(session.IsRaceStarted());
        session.GetPlayer(a_)->SetTrainPosition(3);
        session.GetPlayer(b_)->SetTrainPosition(1);
        session.GetPlayer(c_)->SetTrainPosition(9);
        return sessionID;
    }

    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
    TPlayerID c_ = 0;
};

TEST_F(ServerSavingRaceTest, ARunningRaceComesBackStepByStepWhateverTrackItsLinesRunOn) {
    const TSessionID sessionID = StartRace();
    TGameEngine& saved = Engine(saver_, sessionID);
    std::map<TPlayerID, TRaceState> before;
    for (const TPlayerID playerID : {a_, b_, c_})
        before[playerID] = RaceStateOf(saved, playerID);
    ASSERT_EQ(before[c_].Items.size(), 14u);

    TTestServer& loader = Reload();
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_TRUE(loaded.IsRaceStarted());
    EXPECT_EQ(loaded.GetRaceCount(), saved.GetRaceCount());
    for (const TPlayerID playerID : {a_, b_, c_}) {
        SCOPED_TRACE(playerID);
        const TRaceState after = RaceStateOf(loaded, playerID);
        EXPECT_EQ(after.Items, before[playerID].Items);
        EXPECT_EQ(after.Owners, before[playerID].Owners);
        EXPECT_EQ(after.TrainPosition, before[playerID].TrainPosition);
        EXPECT_EQ(after, before[playerID]);
    }
    // And a second round trip keeps it all again.
    ASSERT_TRUE(loader.SaveGame());
    TTestServer again(DefaultMapFile());
    again.Initialize(folder_.Path());
    TSessionUseReference reloaded = again.FindSession(sessionID);
    ASSERT_TRUE(reloaded);
    for (const TPlayerID playerID : {a_, b_, c_})
        EXPECT_EQ(RaceStateOf(dynamic_cast<TGameEngine&>(*reloaded.Get()), playerID), before[playerID])
            << playerID;
}

// Partners in a joint venture whose trains stand together on one line race as one: b's line runs mostly
// on a's track, which counts as b's own only while the venture holds. b also owns the venture's middle side
// alone. After a load the venture, both lines with the owner of every step, and both trains are as saved,
// and the next save writes the same rows.
TEST_F(ServerSavingRaceTest, PartnersRacingTogetherComeBackWithTheirVentureLinesAndTrains) {
    const TSessionID sessionID = StartRace();
    TGameEngine& saved = Engine(saver_, sessionID);
    saved.SetRuleInteger("MaxUsageOfForeignTracks", 1);
    saved.SetPlayerJointVenturePartner(a_, b_, true);
    saved.SetPlayerJointVenturePartner(b_, a_, true);
    BuildSide(saved, TPlayer(b_), 103, mdRight);
    saved.GetPlayer(b_)->SetItineraryCount(0);
    SetItinerary(saved, b_, {101, 102, 103, 104, 105},
                 {TPlayer(), TPlayer(a_), TPlayer(b_, a_), TPlayer(a_)});
    saved.GetPlayer(b_)->SetTrainPosition(3);
    std::map<TPlayerID, TRaceState> before;
    for (const TPlayerID playerID : {a_, b_, c_}) {
        before[playerID] = RaceStateOf(saved, playerID);
        ASSERT_TRUE(before[playerID].Valid) << playerID;
    }
    const auto rows = [this] {
        SQLite::Database db = Saved();
        std::vector<int64_t> all;
        for (const char* sql : {"SELECT playerid*1000000+trackid FROM itinerary ORDER BY id",
                                "SELECT playerid*1000000+partnerid FROM jointventure ORDER BY rowid",
                                "SELECT playerid FROM trackcharge ORDER BY rowid",
                                "SELECT ifnull(trainpos, -1) FROM player ORDER BY id"})
            for (const int64_t value : Column(db, sql))
                all.push_back(value);
        return all;
    };

    TTestServer& loader = Reload();
    const std::vector<int64_t> first = rows();
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_EQ(loaded.GetPlayerJointVenturePartners(a_).TakeRest(), std::vector<TPlayerID>{b_});
    EXPECT_EQ(loaded.GetPlayerJointVenturePartners(b_).TakeRest(), std::vector<TPlayerID>{a_});
    for (const TPlayerID playerID : {a_, b_, c_})
        EXPECT_EQ(RaceStateOf(loaded, playerID), before[playerID]) << playerID;
    ASSERT_TRUE(loader.SaveGame());
    EXPECT_EQ(rows(), first);
}

// Once a race is over, nobody's train stands anywhere until the next one starts; a restart in between
// gives back the same trains.
TEST_F(ServerSavingRaceTest, TrainsBetweenRacesComeBackAsTheyWere) {
    const TSessionID sessionID = StartRace();
    saver_.SetPlayerRacing(sessionID, a_, false);
    TGameEngine& saved = Engine(saver_, sessionID);
    ASSERT_FALSE(saved.IsRaceStarted());
    std::map<TPlayerID, TRaceState> before;
    for (const TPlayerID playerID : {a_, b_, c_}) {
        before[playerID] = RaceStateOf(saved, playerID);
        EXPECT_TRUE(before[playerID].Items.empty()) << playerID;
        EXPECT_EQ(saved.GetPlayerTrainItem(playerID), TTrackSegment()) << playerID;
    }

    TTestServer& loader = Reload();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_FALSE(loaded.IsRaceStarted());
    for (const TPlayerID playerID : {a_, b_, c_})
        EXPECT_EQ(RaceStateOf(loaded, playerID), before[playerID]) << playerID;
}

// The end of a game puts every train on the first item of its line, where a restart leaves it too.
TEST_F(ServerSavingRaceTest, AGameThatIsOverComesBackWithItsTrainsWhereItsEndPutThem) {
    const TSessionID sessionID = StartRace();
    TGameEngine& saved = Engine(saver_, sessionID);
    saved.SetFinished(true);
    ASSERT_TRUE(saved.IsFinished());
    TTestServer& loader = Reload();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_TRUE(loaded.IsFinished());
    for (const TPlayerID playerID : {a_, b_, c_}) {
        EXPECT_EQ(RaceStateOf(loaded, playerID), RaceStateOf(saved, playerID)) << playerID;
        EXPECT_EQ(loaded.GetPlayer(playerID)->GetTrainPosition(), 0) << playerID;
    }
}

// Track taken from under a line in a running race leaves a line that no longer holds, which the next look
// at it drops (the player keeps its decision, without steps). The file keeps only lines that hold: the save
// drops it as such a look would, so the game goes on the same with and without a restart.
TEST_F(ServerSavingRaceTest, ALineThatNoLongerHoldsIsDroppedAlikeWithAndWithoutARestart) {
    const TSessionID sessionID = StartRace();
    TGameEngine& saved = Engine(saver_, sessionID);
    const TTrackSegment removed = saved.MakeSegment(104, ToOutboundTrackDirection(mdRight));
    for (const TTrackSegment& half : {removed, saved.MakeSegment(104, ToInboundTrackDirection(mdRight)),
                                      saved.MakeSegment(105, ToOutboundTrackDirection(mdLeft)),
                                      saved.MakeSegment(105, ToInboundTrackDirection(mdLeft))})
        saved.SetTrackSegmentBuilt(TPlayer(a_), half, false);
    ASSERT_FALSE(saved.IsPlayerItineraryValid(a_));
    ASSERT_TRUE(saved.IsPlayerItineraryValid(b_));

    TTestServer& loader = Reload();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_TRUE(loaded.IsRaceStarted());
    for (const TPlayerID playerID : {a_, b_, c_})
        EXPECT_EQ(RaceStateOf(loaded, playerID), RaceStateOf(saved, playerID)) << playerID;
    const TRaceState dropped = RaceStateOf(saved, a_);
    EXPECT_TRUE(dropped.Items.empty());
    EXPECT_EQ(dropped.TrainPosition, -1);
    EXPECT_TRUE(dropped.Decided);
}

TEST_F(ServerSavingRaceTest, ABrokenSavedLineIsNotLoadedAsAnotherOne) {
    struct TCase {
        const char* Name;
        const char* Rows;     // {sid}: the session, {c}: c's player id, {third}: c's third itinerary row
        const char* TrackLog; // logged before the line, if anything
    };
    const TCase cases[] = {
        {"a step left out", "DELETE FROM itinerary WHERE id={third};", nullptr},
        {"a step between tiles that are no neighbours",
         "INSERT INTO track VALUES (900, {sid}, {c}, {c}, 301, 303, 1); UPDATE itinerary SET trackid=900 "
         "WHERE "
         "id={third};",
         "Track row 900 of session %0:d is not loaded: tiles 301 and 303 are no neighbours"},
        {"a step placed past the end of the line",
         "INSERT INTO itinerarystep (playerid, step, tile1, tile2) VALUES ({c}, 9, 104, 105);", nullptr},
    };
    const TSessionID sessionID = StartRace();
    std::map<TPlayerID, TRaceState> before;
    for (const TPlayerID playerID : {a_, b_})
        before[playerID] = RaceStateOf(Engine(saver_, sessionID), playerID);
    ASSERT_NO_FATAL_FAILURE(KeepGoodSave());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            SQLite::Database db = GoodSave();
            const std::string third =
                std::to_string(Scalar(db, "SELECT id FROM itinerary WHERE playerid=" + std::to_string(c_) +
                                              " ORDER BY id LIMIT 1 OFFSET 2"));
            std::string rows = c.Rows;
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{c}", std::to_string(c_)},
                                             {"{third}", third},
                                             {"{sid}", std::to_string(sessionID)}})
                for (size_t at = rows.find(key); at != std::string::npos; at = rows.find(key))
                    rows.replace(at, key.size(), value);
            db.exec(rows);
        }
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        if (c.TrackLog) {
            ASSERT_EQ(loader.Logs.size(), 2u);
            EXPECT_EQ(loader.Logs[0], Format(c.TrackLog, {sessionID}));
        } else {
            ASSERT_EQ(loader.Logs.size(), 1u);
        }
        EXPECT_EQ(
            loader.Logs.back(),
            Format("The saved line of player %0:d in session %1:d is broken; the player chooses a new one",
                   {c_, sessionID}));
        TSessionUseReference reference = loader.FindSession(sessionID);
        ASSERT_TRUE(reference);
        auto& loaded = dynamic_cast<TGameEngine&>(*reference.Get());
        EXPECT_EQ(loaded.GetPlayerItineraryCount(c_), 0);
        EXPECT_FALSE(loaded.GetPlayerItineraryFlag(c_));
        EXPECT_TRUE(loaded.CanPlayerSetItinerary(c_));
        // The race waits for c's new line; the others keep theirs.
        EXPECT_FALSE(loaded.IsRaceStarted());
        for (const TPlayerID playerID : {a_, b_})
            EXPECT_EQ(loaded.GetPlayerItinerarySegments(playerID).TakeRest(), before[playerID].Items)
                << playerID;
    }
}

// A file written before the steps over track without a row were kept: the lines of a and b lack their
// first step.
TEST_F(ServerSavingRaceTest, AGameSavedWithoutTheStepsOverPrebuiltTrackLoadsWithThoseLinesToChooseAgain) {
    const TSessionID sessionID = StartRace();
    const TRaceState ferryLine = RaceStateOf(Engine(saver_, sessionID), c_);
    ASSERT_TRUE(saver_.SaveGame());
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE IF EXISTS itinerarystep");
    }
    TTestServer loader(DefaultMapFile());
    loader.Initialize(folder_.Path());
    ASSERT_EQ(loader.Logs.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(
            loader.Logs[i],
            Format("The saved line of player %0:d in session %1:d is broken; the player chooses a new one",
                   {std::vector<TPlayerID>{a_, b_}[i], sessionID}));
    TSessionUseReference reference = loader.FindSession(sessionID);
    ASSERT_TRUE(reference);
    auto& loaded = dynamic_cast<TGameEngine&>(*reference.Get());
    for (const TPlayerID playerID : {a_, b_}) {
        EXPECT_EQ(loaded.GetPlayerItineraryCount(playerID), 0) << playerID;
        EXPECT_TRUE(loaded.CanPlayerSetItinerary(playerID)) << playerID;
    }
    EXPECT_EQ(loaded.GetPlayerItinerarySegments(c_).TakeRest(), ferryLine.Items);
    EXPECT_FALSE(loaded.IsRaceStarted());
    // The next save writes the table again.
    EXPECT_TRUE(loader.SaveGame());
}

// A game saved before ferry owners were kept.
TEST(ServerFerryRestoreTest, ParallelLinesGoToTheFirstPlayersWithTrackAtBothEndsForFree) {
    // A second line between the same two port sides as ferry 1.
    TTempFolder folder;
    testing::WriteTestMap(folder.File("map.db"),
                          "INSERT INTO ferries VALUES (7, 2, 0, 301, 302), (7, 2, 0, 302, 303);");
    TTestServer saver(DefaultMapFile());
    saver.Initialize(folder.Path());
    const TSessionID sessionID = saver.NewSession();
    saver.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver.AddPlayer(sessionID);
    const TPlayerID b = saver.AddPlayer(sessionID);
    const TPlayerID c = saver.AddPlayer(sessionID);
    const TPlayerID d = saver.AddPlayer(sessionID);
    {
        TSessionUseReference session = saver.FindSession(sessionID);
        ASSERT_TRUE(session);
        TGameMap* map = session->GetMap();
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->GetFerryFirstSegment({2, 0}), map->GetFerryFirstSegment({1, 0}));
        ASSERT_EQ(map->GetFerryLastSegment({2, 0}), map->GetFerryLastSegment({1, 0}));
        // b reaches one end only; a, c and d both.
        const TTrackSegment ends[] = {map->GetFerryFirstSegment({1, 0}), map->GetFerryLastSegment({1, 0})};
        for (const TPlayerID playerID : {a, c, d})
            for (const TTrackSegment& end : ends)
                session->SetTrackSegmentBuilt(TPlayer(playerID),
                                              session->MakeSegment(end.TileID, end.Direction), true);
        session->SetTrackSegmentBuilt(TPlayer(b), session->MakeSegment(ends[0].TileID, ends[0].Direction),
                                      true);
    }
    ASSERT_TRUE(saver.SaveGame());
    {
        SQLite::Database db(folder.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE ferryline");
    }

    TTestServer loader(DefaultMapFile());
    loader.Initialize(folder.Path());
    TSessionUseReference loaded = loader.FindSession(sessionID);
    ASSERT_TRUE(loaded);
    const struct {
        TPlayerID Player;
        bool OwnsFirst;
        bool OwnsSecond;
    } owners[] = {{a, true, false}, {b, false, false}, {c, false, true}, {d, false, false}};
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.Player);
        EXPECT_EQ(loaded->IsFerryOwnedBy(TPlayer::CreateAny(owner.Player), {1, 0}), owner.OwnsFirst);
        EXPECT_EQ(loaded->IsFerryOwnedBy(TPlayer::CreateAny(owner.Player), {2, 0}), owner.OwnsSecond);
        EXPECT_DOUBLE_EQ(loaded->GetPlayerCredit(owner.Player), 20.0);
    }
    EXPECT_DOUBLE_EQ(loaded->GetRuleDouble("PurchaseFerry"), 6.0);
}

// Testland with a second line over the water of ferry 1: its ends are those of the first, the other way
// round.
class ServerFerrySavingTest : public ServerSavingTest {
protected:
    void SetUp() override {
        testing::WriteTestMap(folder_.File("map.db"),
                              "INSERT INTO ferries VALUES (7, 1, 1, 303, 302), (7, 1, 1, 302, 301);");
        saver_.Initialize(folder_.Path());
        sessionID_ = saver_.NewSession();
        saver_.SetSessionMap(sessionID_, "Testland");
        saver_.SetSessionRuleInteger(sessionID_, "PlayerMaxFerries", 1);
        saver_.SetSessionRuleDouble(sessionID_, "PurchaseFerry", 6.0);
        a_ = saver_.AddPlayer(sessionID_);
        b_ = saver_.AddPlayer(sessionID_);
        for (const TPlayerID id : {a_, b_}) {
            saver_.SetPlayerBuildingAllowance(sessionID_, id, 40);
            saver_.SetPlayerCredit(sessionID_, id, 20);
        }
        Engine(saver_, sessionID_).SetPlayerTurns(a_, 3);
    }

    std::vector<TFerryKey> Lines(TTolvaneServer& server, TPlayerID playerID) {
        return server.GetPlayerFerryLines(sessionID_, playerID).TakeRest();
    }

    // A line starts at the port side read last: ferry 1 branch 0 runs from 303 to 301.
    static constexpr TFerryKey kOut{1, 1};  // 301 to 303
    static constexpr TFerryKey kBack{1, 0}; // 303 to 301
    TSessionID sessionID_ = 0;
    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
};

// A line is priced by what each half of its track costs to run over: loading onto the ferry, the crossing,
// unloading, a climb. After a load every half is of the same kind and costs the same, whatever order the
// saved rules are read in, so a line and a move are priced the same before and after a restart. The
// loading and unloading prices include the crossing's cost of the moment their rules were set, so the case
// runs with and without that cost changed after them.
class ServerFerryPriceSavingTest : public ServerFerrySavingTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(ServerFerryPriceSavingTest, EveryHalfOfTheTrackCostsToRunOverAfterALoadWhatItDidBefore) {
    BuildThrough(saver_, sessionID_, a_, {201, 301, 302, 303, 203, 204, 205}, true);
    if (GetParam()) {
        saver_.SetSessionRuleDouble(sessionID_, "FerryLoadOperatingCost", 1.5);
        saver_.SetSessionRuleDouble(sessionID_, "FerryUnloadOperatingCost", 0.75);
        saver_.SetSessionRuleDouble(sessionID_, "FerryOperatingCost", 4.0);
    }
    using THalfPrices = std::map<std::pair<TTileID, TTrackDirection>, std::pair<TOperatingCostType, double>>;
    const auto prices = [this](TTolvaneServer& server) {
        TGameEngine& engine = Engine(server, sessionID_);
        THalfPrices halves;
        for (const TTrackSegment& half : engine.GetOwnerTrackSegments(TPlayer(a_)).TakeRest())
            halves[{half.TileID, half.Direction}] = {engine.GetSegmentOperatingCostType(TPlayer(a_), half),
                                                     engine.GetSegmentOperatingCost(TPlayer(a_), half)};
        return halves;
    };
    const THalfPrices before = prices(saver_);
    std::set<TOperatingCostType> kinds;
    for (const auto& [half, price] : before)
        kinds.insert(price.first);
    // The fixture shows the fault only if the track has halves of each kind a load must keep.
    for (const TOperatingCostType kind : {ocRegular, ocUphill, ocLoadFerry, ocUnloadFerry, ocFerryLine})
        EXPECT_EQ(kinds.count(kind), 1u) << kind;
    const std::unique_ptr<TTestServer> loader = SaveAndLoad(nullptr);
    EXPECT_EQ(prices(*loader), before);
    sessions_.clear(); // before the server that holds the session goes
}

INSTANTIATE_TEST_SUITE_P(CrossingCostChanged, ServerFerryPriceSavingTest, ::testing::Bool());

// A saved price is a handling rule's amount and a crossing's at most; one that cannot be a price is told of
// and worked out from the rules, the session loads all the same.
TEST_F(ServerFerrySavingTest, ASavedFerryPriceThatCannotBeOneIsWorkedOutFromTheRules) {
    const double fromRules = Engine(saver_, sessionID_).GetOperatingCost(ocLoadFerry);
    const struct {
        const char* Saved;
        double Loaded;
    } cases[] = {{"2000000", 2'000'000.0}, {"2000000.5", fromRules}, {"-0.5", fromRules}, {"0", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Saved);
        const std::string edit = std::string("UPDATE session SET ferryloadcost=") + c.Saved;
        const std::unique_ptr<TTestServer> loader = SaveAndLoad(edit.c_str());
        TGameEngine& loaded = Engine(*loader, sessionID_);
        EXPECT_EQ(loaded.GetOperatingCost(ocLoadFerry), c.Loaded);
        EXPECT_EQ(loader->Logs.size(), c.Loaded == fromRules ? 1u : 0u);
        if (!loader->Logs.empty()) {
            EXPECT_NE(loader->Logs.front().find("ferryloadcost"), std::string::npos) << loader->Logs.front();
        }
        sessions_.pop_back(); // before the server that holds the session goes
    }
}

TEST_F(ServerFerrySavingTest, ACrossingBoughtIsOwnedAfterALoadAsBeforeItAndGivesBackWhatItCost) {
    BuildThrough(saver_, sessionID_, a_, {201, 301, 302, 303, 203}, true);
    ASSERT_EQ(Lines(saver_, a_), std::vector<TFerryKey>{kOut});
    const auto credit = saver_.GetPlayerCredit(sessionID_, a_);
    // Every side of the crossing was built in a's turn, the sides over the water too.
    TGameEngine& saved = Engine(saver_, sessionID_);
    for (const TTrackSegment& half : saved.GetOwnerTrackSegments(TPlayer(a_)).TakeRest())
        EXPECT_EQ(saved.GetTrackSegmentTurn(TPlayer(a_), half), 3u) << half.TileID << " " << half.Direction;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "saved before ferry owners were kept" : "saved with its ferry owners");
        const std::unique_ptr<TTestServer> server = SaveAndLoad(older ? "DROP TABLE ferryline" : nullptr);
        TTestServer& loader = *server;
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        EXPECT_EQ(Lines(loader, a_), std::vector<TFerryKey>{kOut});
        EXPECT_EQ(Lines(loader, b_), std::vector<TFerryKey>{});
        EXPECT_EQ(loader.GetPlayerCredit(sessionID_, a_), credit);
        TGameEngine& loaded = Engine(loader, sessionID_);
        for (const TTrackSegment& half : loaded.GetOwnerTrackSegments(TPlayer(a_)).TakeRest())
            EXPECT_EQ(loaded.GetTrackSegmentTurn(TPlayer(a_), half), 3u)
                << half.TileID << " " << half.Direction;
        // The way back is free: b buys it; a, at its limit, had no second line.
        BuildThrough(loader, sessionID_, b_, {203, 303, 302, 301, 201}, true);
        EXPECT_EQ(Lines(loader, b_), std::vector<TFerryKey>{kBack});
        EXPECT_EQ(Lines(loader, a_), std::vector<TFerryKey>{kOut});
        // Giving the lines up gives back what the one bought cost, once.
        const auto before = loader.GetPlayerCredit(sessionID_, a_);
        for (const TFerryKey& line : {kOut, kBack})
            loader.ReleaseFerry(sessionID_, a_, line, false);
        EXPECT_EQ(loader.GetPlayerCredit(sessionID_, a_), before + 6);
        EXPECT_EQ(Lines(loader, a_), std::vector<TFerryKey>{});
        EXPECT_EQ(Lines(loader, b_), std::vector<TFerryKey>{kBack});
        sessions_.clear();
    }
}

TEST_F(ServerSavingTest, BadSavedRowsAreSkippedAndCostOnlyTheirOwnSession) {
    ASSERT_TRUE(saver_.SaveGame());
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec(
            "INSERT INTO session (id, name, date, mapid) VALUES (1, 'bad date', 'yesterday', 7), "
            "(2, 'good', '2025-01-02 03:04:05.006', 7), (3, 'no such map', '2025-01-02 03:04:05', 99);"
            "INSERT INTO player (id, sessionid, name, credit, trainpos, options) VALUES (4, 2, 'p', 5, "
            "99999, "
            "'[1,2]');"
            // Not adjacent, and not a tile at all: neither becomes track.
            "INSERT INTO track VALUES (1, 2, 4, 4, 101, 105, 1), (2, 2, 4, 4, -5, 101, 1), (3, 2, 4, 4, 101, "
            "102, 1);"
            "INSERT INTO itinerary (playerid, trackid) VALUES (4, 1), (4, 3);"
            "INSERT INTO terminal (sessionid, playerid, terminalnumber, terminalid, count) VALUES (2, 4, 11, "
            "101, 3);");
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    TTestServer& loader = *loader_;
    loader.Initialize(folder_.Path());
    // A map the map database does not hold: the session waits in the file until the map is back.
    EXPECT_EQ(loader.GetSessionIDs().TakeRest(), (std::vector<TSessionID>{2}));
    ASSERT_EQ(loader.Logs.size(), 5u);
    EXPECT_NE(loader.Logs[0].find("Saved session 1 not loaded"), std::string::npos) << loader.Logs[0];
    EXPECT_EQ(loader.Logs[1], "Track row 1 of session 2 is not loaded: tiles 101 and 105 are no neighbours");
    EXPECT_EQ(loader.Logs[2], "Track row 2 of session 2 is not loaded: tiles -5 and 101 are no neighbours");
    EXPECT_NE(loader.Logs[3].find("line of player 4 in session 2 is broken"), std::string::npos)
        << loader.Logs[3];
    EXPECT_EQ(loader.Logs[4],
              "Saved session 3 not loaded (kept in the database): Map 99 is not in the map database");
    TGameEngine& good = Engine(loader, 2);
    EXPECT_EQ(good.GetPlayerCredit(4), 5.0);
    EXPECT_EQ(good.GetAllTrackSegments().TakeRest().size(), 4u);
    // Its first step joins no neighbours: the rest alone would be another line.
    EXPECT_EQ(good.GetPlayerItineraryCount(4), 0);
    EXPECT_EQ(good.GetPlayerStartTerminalFrequency(4, TTerminal(tn11, 101)), 3u);
    EXPECT_EQ(loader.GetLastSessionID(), 3u);
    EXPECT_EQ(loader.GetLastPlayerID(), 4u);
}

// A value that reads as no number would load as 0 and be saved as 0: the session waits in the file, with
// a log line that names the session, the player and the column, until the operator mends the value.
TEST_F(ServerSavingTest, AValueThatDoesNotReadKeepsItsSessionInTheFile) {
    const TSessionID bad = saver_.NewSession();
    saver_.SetSessionMap(bad, "Testland");
    const TPlayerID a = saver_.AddPlayer(bad);
    saver_.SetPlayerCredit(bad, a, 38);
    const TSessionID good = saver_.NewSession();
    const TPlayerID b = saver_.AddPlayer(good);
    saver_.SetPlayerCredit(good, b, 21);
    KeepGoodSave();
    const std::string player = Format("player %0:d", {a});
    const std::string ofA = " WHERE id=" + std::to_string(a);
    const struct {
        std::string Edit;
        std::string Column;
        std::string Why;
    } cases[] = {
        {"UPDATE player SET credit='lots'" + ofA, "credit",
         "column credit of " + player + " does not read as a number: \"lots\""},
        {"UPDATE player SET buildingallowance=x'0102'" + ofA, "buildingallowance",
         "column buildingallowance of " + player + " does not read as a number: \"\\x01\\x02\""},
        {"UPDATE session SET rounds='" + std::string(50, 'r') + "' WHERE id=" + std::to_string(bad), "rounds",
         "column rounds of the session does not read as a number: \"" + std::string(40, 'r') +
             "\" (50 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Edit);
        GoodSave().exec(c.Edit);
        ASSERT_NO_FATAL_FAILURE(ExpectKeptAside(bad, c.Why, good, b));
        SQLite::Database db = Saved();
        SQLite::Statement kept(db, "SELECT typeof(" + c.Column +
                                       ") FROM player JOIN session ON "
                                       "session.id=player.sessionid WHERE player.id=" +
                                       std::to_string(a));
        ASSERT_TRUE(kept.executeStep());
        EXPECT_NE(kept.getColumn(0).getString(), "integer") << "the value stays for the operator to mend";
    }
}

TEST_F(ServerSavingTest, ASessionWhoseMapIsGoneWaitsInTheFileUntilTheMapIsBack) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    BuildSide(Engine(saver_, sessionID), TPlayer(a), 101, mdRight);
    ASSERT_TRUE(saver_.SaveGame());
    namespace fs = std::filesystem;
    fs::rename(folder_.File("map.db"), folder_.File("map.kept"));
    testing::WriteTestMap(folder_.File("map.db"), "UPDATE mapinfo SET mapid=8, map='Otherland';");
    {
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        EXPECT_EQ(loader.Logs, std::vector<std::string>{Format("Saved session %0:d not loaded (kept in the "
                                                               "database): Map 7 is not in the map database",
                                                               {sessionID})});
        EXPECT_FALSE(loader.HasSession(sessionID));
        EXPECT_NE(loader.NewSession(), sessionID);
        ASSERT_TRUE(loader.SaveGame());
        SQLite::Database db = Saved();
        EXPECT_EQ(Column(db, "SELECT mapid FROM session WHERE id=" + std::to_string(sessionID)),
                  std::vector<int64_t>{7});
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM track WHERE sessionid=" + std::to_string(sessionID)), 2);
    }
    fs::rename(folder_.File("map.kept"), folder_.File("map.db"));
    TTestServer mended(DefaultMapFile());
    mended.Initialize(folder_.Path());
    EXPECT_TRUE(mended.Logs.empty()) << mended.Logs.front();
    EXPECT_EQ(mended.GetSessionMapName(sessionID), "Testland");
    EXPECT_TRUE(mended.IsPlayerTileSegmentBuilt(sessionID, a, 102));
}

TEST_F(ServerSavingTest, TheRoundCounterComesBackAndAnOlderFileStartsAtRoundZero) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    saver_.AddPlayer(sessionID);
    Engine(saver_, sessionID).SetRounds(5);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "saved before rounds were kept" : "saved with its rounds");
        const std::unique_ptr<TTestServer> server =
            SaveAndLoad(older ? "ALTER TABLE session DROP COLUMN rounds" : nullptr);
        TTestServer& loader = *server;
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        EXPECT_EQ(loader.GetSessionRounds(sessionID), older ? 0u : 5u);
        // The next save adds the column to the older file.
        ASSERT_TRUE(loader.SaveGame());
        SQLite::Database db = Saved();
        EXPECT_EQ(Scalar(db, "SELECT rounds FROM session"), older ? 0 : 5);
    }
}

// A game that makes no progress ends after a number of rounds; a restart neither lets it run on afresh nor
// ends it early.
TEST_F(ServerSavingTest, TheRoundsWithoutProgressComeBackAndAnOlderFileCountsFromZero) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    TGameEngine& saved = Engine(saver_, sessionID);
    // Track, which a load puts back as if built.
    BuildSide(saved, TPlayer(playerID), 102, mdRight);
    saved.SetOperatingStage(true);
    for (int i = 0; i < 7; ++i)
        saved.StartNextRound();
    ASSERT_EQ(saved.GetRoundsWithoutProgress(), 7u);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "saved before the count was kept" : "saved with the count");
        const std::unique_ptr<TTestServer> loader =
            SaveAndLoad(older ? "ALTER TABLE session DROP COLUMN idlerounds" : nullptr);
        EXPECT_TRUE(loader->Logs.empty()) << loader->Logs.front();
        EXPECT_EQ(Engine(*loader, sessionID).GetRoundsWithoutProgress(), older ? 0u : 7u);
        sessions_.pop_back(); // before the server that holds the session goes
    }
}

TEST_F(ServerSavingTest, ASessionThatCouldNotBeLoadedOutlivesTheNextSaves) {
    const TSessionID good = saver_.NewSession();
    saver_.SetSessionMap(good, "Testland");
    const TPlayerID a = saver_.AddPlayer(good);
    BuildSide(Engine(saver_, good), TPlayer(a), 101, mdRight);
    ASSERT_TRUE(saver_.SaveGame());
    const char* keptRows = "SELECT (SELECT count(*) FROM session WHERE id=7) || ' ' || (SELECT count(*) FROM "
                           "player WHERE id=70) || ' ' || (SELECT count(*) FROM track WHERE sessionid=7) "
                           "|| ' ' || (SELECT count(*) FROM itinerary WHERE playerid=70)";
    {
        // A date edited by hand; the track row takes the id the saved track would get again.
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM track;"
                "INSERT INTO session (id, name, date, mapid) VALUES (7, 'hand made', 'yesterday', 7);"
                "INSERT INTO player (id, sessionid, name, credit) VALUES (70, 7, 'p', 5);"
                "INSERT INTO track VALUES (1, 7, 70, 70, 101, 102, 1);"
                "INSERT INTO itinerary (playerid, trackid) VALUES (70, 1);");
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    ASSERT_EQ(loader_->GetSessionIDs().TakeRest(), (std::vector<TSessionID>{good}));
    BuildSide(Engine(*loader_, good), TPlayer(a), 101, mdRight);
    ASSERT_TRUE(loader_->SaveGame()) << loader_->Logs.back();
    ASSERT_TRUE(loader_->SaveGame()) << loader_->Logs.back();
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.execAndGet(keptRows).getString(), "1 1 1 1");
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM track WHERE sessionid=" + std::to_string(good)), 2);
        db.exec("UPDATE session SET date='2025-01-02 03:04:05' WHERE id=7;");
    }
    // Once mended by hand it loads like any other.
    TTestServer mended(DefaultMapFile());
    mended.Initialize(folder_.Path());
    EXPECT_TRUE(mended.Logs.empty()) << mended.Logs.front();
    EXPECT_EQ(mended.GetSessionIDs().TakeRest(), (std::vector<TSessionID>{good, 7}));
    EXPECT_EQ(mended.GetPlayerName(7, 70), "p");
    TSessionUseReference loaded = mended.FindSession(7);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetAllTrackSegments().TakeRest().size(), 4u);
    EXPECT_EQ(loaded->GetPlayerItineraryCount(70), 2);
}

TEST_F(ServerSavingTest, ASaveCutShortIsRolledBackAtTheNextStart) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionName(sessionID, "kept");
    saver_.AddPlayer(sessionID);
    ASSERT_TRUE(saver_.SaveGame());
    // The files as a process killed halfway through a save leaves them: pages written over, the journal
    // holding the old ones.
    namespace fs = std::filesystem;
    const std::string file = folder_.File("tolvane.db");
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE);
        db.exec("PRAGMA cache_size=1; PRAGMA foreign_keys=ON; BEGIN IMMEDIATE; DELETE FROM session; UPDATE "
                "color SET name=name||'x';");
        ASSERT_GT(fs::file_size(file + "-journal"), 0u);
        fs::copy_file(file, file + ".cut");
        fs::copy_file(file + "-journal", file + ".cut-journal");
        db.exec("ROLLBACK;");
    }
    fs::rename(file + ".cut", file);
    fs::rename(file + ".cut-journal", file + "-journal");

    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    EXPECT_TRUE(loader_->Logs.empty()) << loader_->Logs.front();
    EXPECT_EQ(loader_->GetSessionName(sessionID), "kept");
    EXPECT_EQ(loader_->FindColor("orange"), 33023u);
    ASSERT_TRUE(loader_->SaveGame());
    SQLite::Database db = Saved();
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM session"), 1);
}

TEST_F(ServerSavingTest, SavedGamesThatCouldNotBeReadAreKeptBesideTheNextSave) {
    namespace fs = std::filesystem;
    const std::string file = folder_.File("tolvane.db");
    const std::string damaged(8192, 'x');
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << damaged;
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    ASSERT_FALSE(loader_->Logs.empty());
    EXPECT_NE(loader_->Logs.back().find("Saved sessions not loaded"), std::string::npos)
        << loader_->Logs.back();
    const TSessionID sessionID = loader_->NewSession();
    loader_->SetSessionName(sessionID, "new");
    ASSERT_TRUE(loader_->SaveGame()) << loader_->Logs.back();
    EXPECT_EQ(loader_->Logs.back(), "The saved games that could not be read are kept in " + file + ".unread");
    std::ifstream kept(file + ".unread", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
    // The next save writes over its own file only.
    ASSERT_TRUE(loader_->SaveGame());
    EXPECT_FALSE(fs::exists(file + ".unread2"));
    TTestServer reloaded(DefaultMapFile());
    reloaded.Initialize(folder_.Path());
    EXPECT_EQ(reloaded.GetSessionName(sessionID), "new");
}

// A game file that cannot be opened now is not a damaged one: the start is refused with a line that names the
// cause, nothing is put aside, written over or served around it, and a start made again, once the file can be
// read, serves its games. A copy put back as the file (a hot copy is in write-ahead-log mode) has no log
// beside it, which a full disk keeps from being made; another program may hold the file past the busy time.
TEST_F(ServerSavingTest, AGameFileThatCannotBeOpenedNowIsNeitherPutAsideNorServedAround) {
    namespace fs = std::filesystem;
    const std::string file = folder_.File("tolvane.db");
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionName(sessionID, "kept");
    ASSERT_TRUE(saver_.SaveGame());
    const struct {
        const char* Name;
        const char* JournalMode;
        std::function<std::shared_ptr<void>()> Hinder;
        const char* Cause;
    } cases[] = {
        {"a full disk", "WAL", [] { return std::make_shared<TFullDisk>(); }, "disk I/O error"},
        {"a lock another program holds", "DELETE",
         [&file] {
             auto holder = std::make_shared<SQLite::Database>(file, SQLite::OPEN_READWRITE);
             holder->exec("BEGIN EXCLUSIVE");
             return holder;
         },
         "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            SQLite::Database db(file, SQLite::OPEN_READWRITE);
            db.exec(std::string("PRAGMA journal_mode=") + c.JournalMode);
        }
        ASSERT_FALSE(fs::exists(file + "-wal"));
        TShortTimeout server(DefaultMapFile());
        {
            const std::shared_ptr<void> hindrance = c.Hinder();
            EXPECT_THROW(server.Initialize(folder_.Path()), std::exception);
            EXPECT_FALSE(server.IsInitialized());
            EXPECT_FALSE(server.HasSession(sessionID));
            ASSERT_FALSE(server.Logs.empty());
            EXPECT_NE(server.Logs.back().find("the game server does not start"), std::string::npos)
                << server.Logs.back();
            EXPECT_NE(server.Logs.back().find(c.Cause), std::string::npos) << server.Logs.back();
            // The stop's save writes nothing.
            EXPECT_FALSE(server.SaveGame());
        }
        EXPECT_FALSE(server.SaveGame()) << "a server that did not start saved once it could";
        for (const auto& entry : fs::directory_iterator(folder_.Path()))
            EXPECT_EQ(entry.path().filename().string().find(".unread"), std::string::npos) << entry.path();
        // The start made again, as the next client's does.
        server.Initialize(folder_.Path());
        EXPECT_TRUE(server.IsInitialized());
        EXPECT_EQ(server.GetSessionName(sessionID), "kept");
    }
}

// A game file SQLite finds malformed (cut short, a page written over) is a damaged one, not one that cannot
// be read now: the start serves without its games, and the first save keeps it aside and starts a new file.
TEST_F(ServerSavingTest, AMalformedGameFileIsKeptAsideAtTheFirstSave) {
    namespace fs = std::filesystem;
    const std::string file = folder_.File("tolvane.db");
    // Enough sessions for their table to fill pages of its own.
    for (int i = 0; i < 40; ++i) {
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionName(sessionID, std::string(100, 'a' + i % 26));
        saver_.AddPlayer(sessionID);
    }
    KeepGoodSave();
    const struct {
        const char* Name;
        std::function<void(int64_t pageSize, int64_t sessionPage)> Damage;
    } cases[] = {
        {"cut short", [&file](int64_t pageSize,
                              int64_t sessionPage) { fs::resize_file(file, (sessionPage - 1) * pageSize); }},
        {"a page written over",
         [&file](int64_t pageSize, int64_t sessionPage) {
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp((sessionPage - 1) * pageSize);
             out << std::string(static_cast<size_t>(pageSize), '\x5A');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int64_t pageSize = 0;
        int64_t sessionPage = 0;
        {
            SQLite::Database db = GoodSave();
            pageSize = Scalar(db, "PRAGMA page_size");
            sessionPage = Scalar(db, "SELECT rootpage FROM sqlite_master WHERE name='session'");
            ASSERT_GT(sessionPage, 1);
            ASSERT_GT(Scalar(db, "PRAGMA page_count"), sessionPage);
        }
        c.Damage(pageSize, sessionPage);
        std::ifstream in(file, std::ios::binary);
        const std::string damaged(std::istreambuf_iterator<char>(in), {});
        in.close();
        TTestServer loader(DefaultMapFile());
        EXPECT_NO_THROW(loader.Initialize(folder_.Path()));
        ASSERT_TRUE(loader.IsInitialized());
        EXPECT_TRUE(std::any_of(loader.Logs.begin(), loader.Logs.end(), [](const std::string& line) {
            return line.rfind("Saved sessions not loaded: ", 0) == 0;
        })) << ::testing::PrintToString(loader.Logs);
        const TSessionID sessionID = loader.NewSession();
        loader.SetSessionName(sessionID, "new");
        ASSERT_TRUE(loader.SaveGame()) << loader.Logs.back();
        EXPECT_EQ(loader.Logs.back(),
                  "The saved games that could not be read are kept in " + file + ".unread");
        std::ifstream kept(file + ".unread", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
        fs::remove(file + ".unread");
    }
}

// A session row that cannot be read now (a read the disk fails, a lock) is no unusable session: it is not
// kept aside while the others are served, the start is refused and keeps none of the sessions it read before
// the failure, and the start made again serves them all.
TEST_F(ServerSavingTest, ASessionRowThatCannotBeReadNowRefusesTheStart) {
    const TSessionID first = saver_.NewSession();
    saver_.AddPlayer(first);
    const TSessionID second = saver_.NewSession();
    saver_.SetSessionName(second, "second");
    saver_.AddPlayer(second);
    ASSERT_TRUE(saver_.SaveGame());
    {
        // The players' names are read through cannot_read.
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec("ALTER TABLE player RENAME TO playerrows");
        SQLite::Statement columns(db, "SELECT name FROM pragma_table_info('playerrows')");
        std::string select;
        while (columns.executeStep()) {
            const std::string name = columns.getColumn(0).getString();
            select += (select.empty() ? "" : ", ") +
                      (name == "name" ? std::string("cannot_read(name, sessionid) AS name") : name);
        }
        db.exec("CREATE VIEW player AS SELECT " + select + " FROM playerrows");
    }
    for (const int code : {SQLITE_IOERR, SQLITE_BUSY}) {
        SCOPED_TRACE(sqlite3_errstr(code));
        TFailingReadServer loader(DefaultMapFile());
        loader.FailSession = second;
        loader.FailCode = code;
        EXPECT_THROW(loader.Initialize(folder_.Path()), std::exception);
        EXPECT_FALSE(loader.IsInitialized());
        EXPECT_FALSE(loader.HasSession(first)) << "a session read before the failure is served";
        EXPECT_FALSE(loader.HasSession(second));
        ASSERT_FALSE(loader.Logs.empty());
        EXPECT_NE(loader.Logs.back().find("the game server does not start"), std::string::npos)
            << loader.Logs.back();
        loader.FailCode = 0;
        loader.Initialize(folder_.Path());
        EXPECT_TRUE(loader.HasSession(first));
        EXPECT_EQ(loader.GetSessionName(second), "second");
    }
}

// A start that meets the file held by another program (an operator's session, a backup) waits for it once
// and is refused with the cause; the start made again serves the games.
TEST_F(ServerSavingTest, AStartOnAHeldFileWaitsOnceAndIsRefusedWithItsCause) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionName(sessionID, "kept");
    ASSERT_TRUE(saver_.SaveGame());
    TShortTimeout server(DefaultMapFile());
    {
        SQLite::Database holder(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        holder.exec("BEGIN EXCLUSIVE");
        EXPECT_THROW(server.Initialize(folder_.Path()), std::exception);
    }
    EXPECT_FALSE(server.IsInitialized());
    EXPECT_EQ(std::count_if(server.Logs.begin(), server.Logs.end(),
                            [](const std::string& line) {
                                return line.find("database is locked") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(server.Logs);
    ASSERT_FALSE(server.Logs.empty());
    EXPECT_NE(server.Logs.back().find("the game server does not start"), std::string::npos)
        << server.Logs.back();
    server.Initialize(folder_.Path());
    EXPECT_EQ(server.GetSessionName(sessionID), "kept");
}

// The start waits for the held file its own short time, not the time a write waits for it.
TEST_F(ServerSavingTest, AStartOnAHeldFileWaitsItsOwnShortTime) {
    struct TQuickStart : TTestServer {
        using TTestServer::TTestServer;
        ~TQuickStart() override { StopGameFileWriter(); }
        int32_t GetBusyTimeout() const override { return 60000; }
        int32_t GetStartBusyTimeout() const override { return 100; }
    };
    ASSERT_TRUE(saver_.SaveGame());
    TQuickStart server(DefaultMapFile());
    SQLite::Database holder(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(server.Initialize(folder_.Path()), std::exception);
    // Far more than the start's own work and its wait, far less than the write's wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    holder.exec("ROLLBACK");
}

TEST_F(ServerSavingTest, ASaveRunningElsewhereDoesNotHoldUpTheStart) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionName(sessionID, "kept");
    ASSERT_TRUE(saver_.SaveGame());
    // Another server in the middle of its save: the write lock taken, the journal written, nothing
    // committed.
    SQLite::Database other(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE; UPDATE session SET name='changed';");
    ASSERT_GT(std::filesystem::file_size(folder_.File("tolvane.db-journal")), 0u);
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    EXPECT_TRUE(loader_->Logs.empty()) << loader_->Logs.front();
    EXPECT_EQ(loader_->GetSessionName(sessionID), "kept");
    other.exec("ROLLBACK;");
}

TEST_F(ServerSavingTest, SavedPlayersComeBackWhateverTheLimitSays) {
    // The rules command may set any text: a limit below the players seated, or no number at all.
    for (const char* limit : {"2", "abc"}) {
        const TSessionID sessionID = saver_.NewSession();
        for (int i = 0; i < 3; ++i)
            saver_.AddPlayer(sessionID);
        saver_.SetSessionRuleString(sessionID, "MaxPlayers", limit);
    }
    TTestServer& loader = Reload();
    // A limit that is no number reads as 0, and the load says so.
    EXPECT_EQ(loader.Logs,
              std::vector<std::string>{"Rule maxplayers of session 2 is saved as \"abc\", no value "
                                       "of its type; it reads as 0"});
    for (const auto& [sessionID, limit] : {std::pair<TSessionID, const char*>{1, "2"}, {2, "abc"}}) {
        EXPECT_EQ(loader.GetSessionPlayerCount(sessionID), 3) << sessionID;
        EXPECT_EQ(loader.GetSessionRuleString(sessionID, "MaxPlayers"), limit);
    }
}

TEST_F(ServerSavingTest, ASavedRuleOutsideItsBoundsReadsAsItsDefaultWithALogLine) {
    // A file written before rule values were bounded, or edited by hand: an infinite credit would turn the
    // first charge into no number, which no later save could write.
    const TSessionID sessionID = saver_.NewSession();
    saver_.AddPlayer(sessionID);
    const std::string defaultCredit = saver_.GetSessionRuleString(sessionID, "InitialCredit");
    const std::string defaultBonus = saver_.GetSessionRuleString(sessionID, "TownConnectionBonus");
    saver_.SetSessionRuleString(sessionID, "InitialCredit", "31");
    saver_.SetSessionRuleString(sessionID, "TownConnectionBonus", "32");
    saver_.SetSessionRuleString(sessionID, "PurchaseFerry", "7");
    ASSERT_TRUE(saver_.SaveGame());
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        ASSERT_EQ(db.exec("UPDATE session SET rules = replace(replace(rules, '31', '-Inf'), '32', '1e308')"),
                  1);
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    EXPECT_EQ(loader_->GetSessionRuleString(sessionID, "InitialCredit"), defaultCredit);
    EXPECT_EQ(loader_->GetSessionRuleString(sessionID, "TownConnectionBonus"), defaultBonus);
    EXPECT_EQ(std::stod(loader_->GetSessionRuleString(sessionID, "PurchaseFerry")), 7.0)
        << "a rule within bounds stays";
    ASSERT_EQ(loader_->Logs.size(), 2u);
    for (const std::string& line : loader_->Logs)
        EXPECT_NE(line.find("outside its bounds"), std::string::npos) << line;
    EXPECT_NE(loader_->Logs[0].find("initialcredit"), std::string::npos) << loader_->Logs[0];
    EXPECT_NE(loader_->Logs[1].find("townconnectionbonus"), std::string::npos) << loader_->Logs[1];
}

// A file written before rule values were capped in size: a value past a cap would be held, and saved again,
// at every start. It reads as its default, and the log quotes its start and its length.
TEST_F(ServerSavingTest, ASavedRuleValuePastItsSizeCapReadsAsItsDefault) {
    const TSessionID sessionID = saver_.NewSession();
    const std::string defaultTowns = saver_.GetSessionRuleString(sessionID, "HomeTowns");
    const std::string defaultBonus = saver_.GetSessionRuleString(sessionID, "RaceBonus2");
    const std::string tooLong(kMaxRuleValueBytes + 1, 'x');
    saver_.SetSessionRuleString(sessionID, "HomeTowns", tooLong);
    saver_.SetSessionRuleString(sessionID, "RaceBonus2", std::string(kMaxRuleListItems, ','));
    ASSERT_TRUE(saver_.SaveGame());
    TTestServer& loader = Reload();
    EXPECT_EQ(loader.GetSessionRuleString(sessionID, "HomeTowns"), defaultTowns);
    EXPECT_EQ(loader.GetSessionRuleString(sessionID, "RaceBonus2"), defaultBonus);
    ASSERT_EQ(loader.Logs.size(), 2u) << ::testing::PrintToString(loader.Logs);
    EXPECT_NE(loader.Logs[0].find("\"" + tooLong.substr(0, kLogExcerptBytes) +
                                  "... (1025 bytes)\", outside its bounds"),
              std::string::npos)
        << loader.Logs[0];
}

// A file written under an attack before the caps, or edited by hand: a value past its cap, of whatever kind
// (a number, a truth value, a list, a text, a player option, a name), reads as its default with a log line,
// so that no reply and no later save carries it.
TEST_F(ServerSavingTest, EverySavedValuePastItsCapReadsAsItsDefault) {
    const TSessionID sessionID = saver_.NewSession();
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    const std::string tooLong = "1" + std::string(kMaxRuleValueBytes, 'x');
    const char* rules[] = {"InitialCredit", "EqualTerminalDistribution", "MaxPlayers", "HomeTowns"};
    std::map<std::string, std::string> defaults;
    for (const char* rule : rules)
        defaults[rule] = saver_.GetSessionRuleString(sessionID, rule);
    const std::string option = "EndBuildingStage";
    const std::string defaultOption = saver_.GetPlayerOptionString(sessionID, playerID, option);
    saver_.SetPlayerOptionString(sessionID, playerID, option, std::string(kMaxOptionValueBytes + 1, 'o'));
    saver_.SetPlayerName(sessionID, playerID, std::string(kMaxPlayerNameLength + 1, 'p'));
    saver_.SetSessionName(sessionID, std::string(kMaxSessionNameLength + 1, 's'));
    ASSERT_TRUE(saver_.SaveGame());
    {
        // The rules as text, whatever their kind, as the file holds them.
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        for (const char* rule : rules) {
            SQLite::Statement update(db, "UPDATE session SET rules = json_set(rules, ?, ?)");
            update.bind(1, "$." + LowerCase(rule));
            update.bind(2, tooLong);
            ASSERT_EQ(update.exec(), 1) << rule;
        }
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    TTestServer& loader = *loader_;
    for (const char* rule : rules)
        EXPECT_EQ(loader.GetSessionRuleString(sessionID, rule), defaults[rule]) << rule;
    EXPECT_EQ(loader.GetPlayerOptionString(sessionID, playerID, option), defaultOption);
    EXPECT_EQ(loader.GetPlayerName(sessionID, playerID), "");
    EXPECT_EQ(loader.GetSessionName(sessionID), "");
    EXPECT_EQ(loader.Logs.size(), std::size(rules) + 3) << [&] {
        std::string starts;
        for (const std::string& line : loader.Logs)
            starts += line.substr(0, 40) + "\n";
        return starts;
    }();
    for (const std::string& line : loader.Logs)
        EXPECT_LT(line.size(), 400u) << "quoted as an excerpt: " << line.substr(0, 400);
    EXPECT_EQ(loader.GetSessionPlayerCount(sessionID), 1) << "the player comes back";
}

// A saved name or option of exactly its cap is within it: it reads back whole, without a line.
TEST_F(ServerSavingTest, EverySavedValueAtItsCapReadsBackWhole) {
    const TSessionID sessionID = saver_.NewSession();
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    const std::string option(kMaxOptionValueBytes, 'o');
    const std::string player(kMaxPlayerNameLength, 'p');
    const std::string session(kMaxSessionNameLength, 's');
    saver_.SetPlayerOptionString(sessionID, playerID, "EndBuildingStage", option);
    saver_.SetPlayerName(sessionID, playerID, player);
    saver_.SetSessionName(sessionID, session);
    TTestServer& loader = Reload();
    EXPECT_EQ(loader.GetPlayerOptionString(sessionID, playerID, "EndBuildingStage"), option);
    EXPECT_EQ(loader.GetPlayerName(sessionID, playerID), player);
    EXPECT_EQ(loader.GetSessionName(sessionID), session);
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
}

// A text where a number belongs is a rule of the wrong type, whatever the rule's bounds would say of it: it
// is kept as saved and told of as such, not reset as a value outside its bounds.
TEST_F(ServerSavingTest, ASavedTextWhereANumberBelongsIsKeptAndToldAsOfTheWrongType) {
    const TSessionID sessionID = saver_.NewSession();
    ASSERT_TRUE(saver_.SaveGame());
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        ASSERT_EQ(db.exec("UPDATE session SET rules = json_set(rules, '$.initialcredit', 'abc')"), 1);
    }
    loader_ = std::make_unique<TTestServer>(DefaultMapFile());
    loader_->Initialize(folder_.Path());
    TTestServer& loader = *loader_;
    EXPECT_EQ(loader.GetSessionRuleString(sessionID, "InitialCredit"), "abc");
    EXPECT_EQ(loader.Logs, std::vector<std::string>{Format("Rule initialcredit of session %0:d is saved as "
                                                           "\"abc\", no value of its type; it reads as 0",
                                                           {sessionID})});
}

// What the game file's writer tells is the server's own: it is logged however many lines clients have
// spent in the period.
TEST_F(ServerSavingTest, TheGameFileWritersLinesAreLoggedWhateverClientsCaused) {
    const TSessionID sessionID = saver_.NewSession();
    ASSERT_TRUE(saver_.SaveGame());
    {
        std::ofstream log(folder_.File("tolvane.db-turns"), std::ios::binary);
        log << "no turn end";
    }
    TTestServer loader(DefaultMapFile());
    for (size_t i = 0; i < 2 * kMaxClientLogLinesPerPeriod; ++i)
        loader.LogFromClient("test", 9,
                             "address 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                             "a client's line");
    loader.Logs.clear();
    loader.Initialize(folder_.Path());
    EXPECT_TRUE(loader.HasSession(sessionID));
    EXPECT_TRUE(std::any_of(loader.Logs.begin(), loader.Logs.end(), [](const std::string& line) {
        return line.find("no turn end of this server") != std::string::npos;
    })) << ::testing::PrintToString(loader.Logs);
}

TEST_F(ServerSavingTest, NewIdsNeverFallOnIdsInUseWhateverTheSavedIdsAre) {
    struct TCase {
        const char* Name;
        const char* Rows;
    };
    const TCase cases[] = {
        // max(id) reads a text and a number beyond the id range: both count as 0.
        {"odd largest ids",
         "INSERT INTO session (id, name, date) VALUES (2, 'text id', '2025-01-01 00:00:00'), (4294967296, "
         "'too big', '2025-01-01 00:00:00');"
         "INSERT INTO player (id, sessionid, name, credit) VALUES ('x', 2, 'b', 5);"},
        // The next ids lie past the top of the range.
        {"ids at the top of the range",
         "INSERT INTO session (id, name, date) VALUES (4294967295, 'top', '2025-01-01 00:00:00');"
         "INSERT INTO player (id, sessionid, name, credit) VALUES (4294967295, 4294967295, 'b', 5);"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        testing::WriteTestMap(folder.File("map.db"));
        {
            TTestServer creator(DefaultMapFile());
            creator.Initialize(folder.Path());
        }
        {
            SQLite::Database db(folder.File("tolvane.db"), SQLite::OPEN_READWRITE);
            db.exec("INSERT INTO session (id, name, date) VALUES (1, 'one', '2025-01-01 00:00:00');"
                    "INSERT INTO player (id, sessionid, name, credit) VALUES (1, 1, 'a', 5);");
            db.exec(c.Rows);
        }
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder.Path());
        const TSessionID created = loader.NewSession();
        EXPECT_NE(created, 0u);
        EXPECT_NE(created, 1u);
        loader.SetSessionName(created, "new");
        EXPECT_EQ(loader.GetSessionName(1), "one");
        const TPlayerID added = loader.AddPlayer(created);
        EXPECT_NE(added, 0u);
        EXPECT_NE(added, 1u);
        EXPECT_EQ(loader.FindPlayerSession(added), created);
        // Two players of one id would fail every save from then on.
        EXPECT_TRUE(loader.SaveGame());
    }
}

TEST_F(ServerSavingTest, TheItineraryStatementUsesTheTrackIndex) {
    ASSERT_TRUE(saver_.SaveGame());
    SQLite::Database db = Saved();
    SQLite::Statement plan(
        db, "EXPLAIN QUERY PLAN SELECT id FROM track WHERE tile1=1 AND tile2=2 AND (playerid1=3 OR "
            "playerid2=3) ORDER BY (playerid1=3 AND playerid2=3) DESC, id ASC LIMIT 1");
    std::string details;
    while (plan.executeStep())
        details += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(details.find("track_tiles"), std::string::npos) << details;
}

// Replacing the saved games deletes every row, and each deleted row looks up the rows that refer to it.
TEST_F(ServerSavingTest, EveryReferenceBetweenSavedRowsIsIndexed) {
    auto unindexed = [](SQLite::Database& db) {
        SQLite::Statement query(
            db, "SELECT m.name || '.' || f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                "WHERE m.type='table' AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.name) i, "
                "pragma_index_info(i.name) c WHERE c.seqno=0 AND c.name=f.\"from\") ORDER BY 1");
        std::string columns;
        while (query.executeStep())
            columns += query.getColumn(0).getString() + " ";
        return columns;
    };
    ASSERT_TRUE(saver_.SaveGame());
    {
        SQLite::Database db = Saved();
        EXPECT_EQ(unindexed(db), "");
    }
    {
        // A file written before these indexes existed gets them at its next save.
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        std::vector<std::string> names;
        SQLite::Statement indexes(db,
                                  "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
        while (indexes.executeStep())
            names.push_back(indexes.getColumn(0).getString());
        for (const std::string& name : names)
            db.exec("DROP INDEX " + name);
        ASSERT_NE(unindexed(db), "");
    }
    ASSERT_TRUE(saver_.SaveGame());
    SQLite::Database db = Saved();
    EXPECT_EQ(unindexed(db), "");
}

// A number that reads but that no game holds (a die of 15, a roll past eight dice, more rounds without
// progress than rounds, more players on turn than one with its partners, a partner outside the session)
// keeps its session aside like a value that does not read: loaded as it is, or as 0, the next save would
// write it so.
TEST_F(ServerSavingTest, AValueOutOfRangeKeepsItsSessionInTheFile) {
    const TSessionID bad = saver_.NewSession();
    saver_.SetSessionMap(bad, "Testland");
    const TPlayerID a = saver_.AddPlayer(bad);
    const TPlayerID a2 = saver_.AddPlayer(bad);
    const TPlayerID a3 = saver_.AddPlayer(bad);
    Engine(saver_, bad).SetRounds(3);
    const TSessionID good = saver_.NewSession();
    const TPlayerID b = saver_.AddPlayer(good);
    saver_.SetPlayerCredit(good, b, 21);
    KeepGoodSave();
    const std::string ofA = " WHERE id=" + std::to_string(a);
    const std::string ofBad = " WHERE id=" + std::to_string(bad);
    const std::string player = Format("player %0:d", {a});
    const auto partner = [&](TPlayerID other) {
        return Format("INSERT INTO jointventure (playerid, partnerid) VALUES (%0:d, %1:d)", {a, other});
    };
    const auto namesNoPartner = [&](const std::string& other) {
        return "column partnerid of " + player + " holds " + other + ", no other player of the session";
    };
    const struct {
        std::string Edit;
        std::string Why;
    } cases[] = {
        {"UPDATE player SET dice=15" + ofA, "column dice of " + player + " holds 15, no roll of the dice"},
        {"UPDATE player SET dice=7" + ofA, "column dice of " + player + " holds 7, no roll of the dice"},
        // A die after an empty slot.
        {"UPDATE player SET dice=16" + ofA, "column dice of " + player + " holds 16, no roll of the dice"},
        {"UPDATE player SET dice=-1" + ofA, "column dice of " + player + " holds -1, no roll of the dice"},
        {"UPDATE player SET dice=4294967296" + ofA,
         "column dice of " + player + " holds 4294967296, no roll of the dice"},
        {"UPDATE session SET sharedroll=4294967296" + ofBad,
         "column sharedroll of the session holds 4294967296, no roll of the dice"},
        {"UPDATE session SET sharedroll=9" + ofBad,
         "column sharedroll of the session holds 9, no roll of the dice"},
        {"UPDATE session SET idlerounds=4294967295" + ofBad,
         "column idlerounds of the session holds 4294967295, more than the 3 rounds played"},
        {"UPDATE session SET idlerounds=4" + ofBad,
         "column idlerounds of the session holds 4, more than the 3 rounds played"},
        {"UPDATE player SET active=1 WHERE sessionid=" + std::to_string(bad),
         Format("column active of players %0:d, %1:d, %2:d holds 1, more players on turn than one with its "
                "partners",
                {a, a2, a3})},
        {Format("UPDATE player SET active=1 WHERE id IN (%0:d, %1:d)", {a, a3}),
         Format(
             "column active of players %0:d, %1:d holds 1, more players on turn than one with its partners",
             {a, a3})},
        {partner(999), namesNoPartner("999")},
        {partner(b), namesNoPartner(std::to_string(b))},
        {partner(a), namesNoPartner(std::to_string(a))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Edit);
        GoodSave().exec(c.Edit);
        ASSERT_NO_FATAL_FAILURE(ExpectKeptAside(bad, c.Why, good, b));
        SQLite::Database db = Saved();
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM session" + ofBad), 1) << "kept for the operator";
    }
    // The values at the edge of what a game holds load as they are: eight sixes, as many rounds without
    // progress as rounds, and a player on turn with its mutual partner.
    GoodSave().exec(
        Format("UPDATE player SET dice=1717986918, active=1 WHERE id IN (%0:d, %1:d);"
               "UPDATE session SET sharedroll=1717986918, idlerounds=3 WHERE id=%2:d;"
               "INSERT INTO jointventure (playerid, partnerid) VALUES (%0:d, %1:d), (%1:d, %0:d);",
               {a, a2, bad}));
    TTestServer loader(DefaultMapFile());
    loader.Initialize(folder_.Path());
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    TGameEngine& loaded = Engine(loader, bad);
    EXPECT_EQ(loaded.GetPlayerDiceTotal(a), 48u);
    EXPECT_EQ(loaded.GetSharedRoll(), 1717986918u);
    EXPECT_EQ(loaded.GetRoundsWithoutProgress(), 3u);
    EXPECT_TRUE(loaded.IsPlayerActive(a));
    EXPECT_TRUE(loaded.IsPlayerActive(a2));
    sessions_.clear();
}

// A game that ends in its building stage has run no race, which was all that told a finished game in the
// file: it came back in its building stage, with a player on turn. It comes back finished, with its rounds.
TEST_F(ServerSavingTest, AGameFinishedInItsBuildingStageComesBackFinishedWithItsRounds) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID playerID = saver_.AddPlayer(sessionID);
    TGameEngine& session = Engine(saver_, sessionID);
    session.SetBuildingStage(true);
    BuildSide(session, TPlayer(playerID), 101, mdRight);
    session.SetRounds(1);
    // The building stage declared over, and no race to be drawn on so little track.
    session.SetOperatingStage(true);
    session.SetFinished(true);
    ASSERT_TRUE(session.IsFinished());
    ASSERT_EQ(session.GetRaceCount(), 0u);
    const uint32_t turns = session.GetPlayerTurns(playerID);

    TTestServer& loader = Reload();
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    EXPECT_TRUE(loader.IsSessionFinished(sessionID));
    EXPECT_FALSE(loader.IsSessionBuildingStage(sessionID));
    EXPECT_FALSE(loader.IsSessionOperatingStage(sessionID));
    EXPECT_EQ(loader.GetSessionRounds(sessionID), 1u);
    EXPECT_EQ(loader.GetPlayerTurns(sessionID, playerID), turns);
}

// A line chosen but not yet confirmed is part of the turn in play: after a restart the player confirms it
// as before, rather than finding no line.
TEST_F(ServerSavingRaceTest, ALineChosenButNotYetConfirmedComesBackUndecided) {
    const TSessionID sessionID = StartRace();
    TGameEngine& saved = Engine(saver_, sessionID);
    saved.SetRaceStarted(false);
    saved.GetPlayer(a_)->SetItineraryDecided(false);
    // No train stands on a line not yet decided.
    saved.GetPlayer(a_)->SetTrainPosition(-1);
    ASSERT_FALSE(saved.GetPlayerItineraryFlag(a_));
    const TRaceState before = RaceStateOf(saved, a_);
    ASSERT_FALSE(before.Items.empty());
    ASSERT_TRUE(before.Valid);

    TTestServer& loader = Reload();
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    TGameEngine& loaded = Engine(loader, sessionID);
    EXPECT_EQ(RaceStateOf(loaded, a_), before);
    EXPECT_TRUE(loaded.CanPlayerSetItinerary(a_));
    EXPECT_FALSE(loaded.IsRaceStarted());
}

// A decided line that runs half on the track of a player with a higher id, whose track rows come after
// those of the line's own player (or before them), comes back whole and decided.
TEST_F(ServerSavingTest, ALineOverTheTrackOfAPlayerWithAHigherIdComesBackWhole) {
    for (const bool ownTrackFirst : {true, false}) {
        SCOPED_TRACE(ownTrackFirst ? "the other player's rows after the line's own" : "before them");
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionMap(sessionID, "Testland");
        saver_.SetSessionRuleInteger(sessionID, "MinRouteLength", 1);
        std::vector<TPlayerID> players;
        for (int p = 0; p < 4; ++p)
            players.push_back(saver_.AddPlayer(sessionID));
        const TPlayerID first = players.front();
        const TPlayerID last = players.back();
        TGameEngine& session = Engine(saver_, sessionID);
        session.SetBuildingStage(true);
        session.SetOperatingStage(true);
        const auto build = [&](TPlayerID owner, std::initializer_list<TTileID> tiles) {
            for (const TTileID tileID : tiles)
                BuildSide(session, TPlayer(owner), tileID, mdRight);
        };
        if (ownTrackFirst) {
            build(first, {101, 102});
            build(last, {103, 104});
        } else {
            build(last, {103, 104});
            build(first, {101, 102});
        }
        session.SetPlayerStartTerminal(first, TTerminal(tn11, 101));
        session.SetPlayerEndTerminal(first, TTerminal(tn23, 105));
        session.SetPlayerRacing(first, true);
        SetItinerary(session, first, {101, 102, 103, 104, 105},
                     {TPlayer(first), TPlayer(first), TPlayer(last), TPlayer(last)});
        const TRaceState before = RaceStateOf(session, first);
        ASSERT_TRUE(before.Valid);
        ASSERT_TRUE(before.Decided);

        ASSERT_TRUE(saver_.SaveGame());
        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        TSessionUseReference loaded = loader.FindSession(sessionID);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(RaceStateOf(dynamic_cast<TGameEngine&>(*loaded.Get()), first), before);
        sessions_.clear(); // a session is removed once nobody uses it
        saver_.SetSessionExists(sessionID, false);
    }
}

// A step charged to a player whose track there has since been removed runs on the track another player
// still has there, in the game as after a restart: within the limit of foreign track the line holds, past
// it the line is dropped when the track goes, and so it is saved and loaded.
TEST_F(ServerSavingTest, ALineChargedToTrackRemovedSinceRunsOnTheTrackLeftThereAlsoAfterALoad) {
    for (const int32_t foreignTiles : {2, 1}) {
        SCOPED_TRACE(foreignTiles);
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionMap(sessionID, "Testland");
        saver_.SetSessionRuleInteger(sessionID, "MinRouteLength", 1);
        saver_.SetSessionRuleInteger(sessionID, "MaxUsageOfForeignTracks", foreignTiles);
        std::vector<TPlayerID> players;
        for (int p = 0; p < 4; ++p)
            players.push_back(saver_.AddPlayer(sessionID));
        const TPlayerID first = players[0];
        const TPlayerID second = players[1];
        const TPlayerID last = players[3];
        TGameEngine& session = Engine(saver_, sessionID);
        session.SetBuildingStage(true);
        session.SetOperatingStage(true);
        for (const auto& [owner, tile] :
             {std::pair{first, 101u}, {second, 102u}, {second, 103u}, {last, 103u}, {first, 104u}})
            BuildSide(session, TPlayer(owner), tile, mdRight);
        session.SetPlayerStartTerminal(first, TTerminal(tn11, 101));
        session.SetPlayerEndTerminal(first, TTerminal(tn23, 105));
        session.SetPlayerRacing(first, true);
        SetItinerary(session, first, {101, 102, 103, 104, 105},
                     {TPlayer(first), TPlayer(second), TPlayer(last), TPlayer(first)});
        // The line's player pays the last player for the side that the second player has too; then the last
        // player takes its track there away.
        saver_.PayPlayerTrackFees(sessionID, first, last, 2);
        ASSERT_EQ(session.GetPlayerItineraryOwner(first, 4), TPlayer(last));
        saver_.SetPlayerTrackBuilt(sessionID, last, 103, ToTrackDirection(mdRight, false), false);
        saver_.SetPlayerTrackBuilt(sessionID, last, 104, ToTrackDirection(Opposite(mdRight), true), false);
        // Past the limit the line is dropped as the track goes, not at the next look at it.
        ASSERT_EQ(session.GetPlayerItineraryCount(first), foreignTiles == 2 ? 8 : 0);
        if (foreignTiles == 2) {
            for (const uint32_t index : {4u, 5u})
                EXPECT_EQ(session.GetPlayerItineraryOwner(first, index), TPlayer(second)) << index;
        }

        TTestServer& loader = Reload();
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        const TRaceState saved = RaceStateOf(session, first);
        EXPECT_EQ(saved.Items.size(), foreignTiles == 2 ? 8u : 0u);
        EXPECT_TRUE(saved.Decided);
        EXPECT_EQ(RaceStateOf(Engine(loader, sessionID), first), saved);
        sessions_.clear(); // a session is removed once nobody uses it
        saver_.SetSessionExists(sessionID, false);
    }
}

// A session's changes go to the file on their own, each session in a transaction of its own, and only
// the sessions that changed: a restart without a save at the stop (a crash) finds them. A session left
// alone keeps its rows as they are, and a removed one leaves the file.
TEST_F(ServerSavingTest, EachChangedSessionIsWrittenAloneAndSurvivesAStopWithoutASave) {
    const TSessionID played = saver_.NewSession();
    saver_.SetSessionMap(played, "Testland");
    const TPlayerID a = saver_.AddPlayer(played);
    const TSessionID idle = saver_.NewSession();
    saver_.AddPlayer(idle);
    const TSessionID removed = saver_.NewSession();
    saver_.AddPlayer(removed);
    ASSERT_TRUE(saver_.SaveGame());
    const auto edit = [this](const std::string& sql) {
        SQLite::Database(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE).exec(sql);
    };
    // A mark that only a write of the idle session would take away.
    edit("UPDATE session SET name='untouched' WHERE id=" + std::to_string(idle));

    BuildSide(Engine(saver_, played), TPlayer(a), 101, mdRight);
    saver_.SetPlayerCredit(played, a, 17);
    saver_.SetSessionExists(removed, false);
    sessions_.clear();
    ASSERT_TRUE(saver_.SaveSessions({played, idle}));
    // Nothing changed since: nothing is written.
    edit("UPDATE player SET name='mark' WHERE id=" + std::to_string(a));
    ASSERT_TRUE(saver_.SaveSessions({played, idle}));

    TTestServer loader(DefaultMapFile());
    loader.Initialize(folder_.Path());
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    EXPECT_EQ(loader.GetSessionIDs().TakeRest(), (std::vector<TSessionID>{played, idle}));
    EXPECT_EQ(loader.GetPlayerCredit(played, a), 17.0);
    EXPECT_EQ(loader.GetPlayerTrackSegments(played, a).TakeRest().size(), 2u);
    EXPECT_EQ(loader.GetPlayerName(played, a), "mark");
    EXPECT_EQ(loader.GetSessionName(idle), "untouched");
}

// A request that only asks questions of another game still takes the rows of a removed one out of the file,
// each removal with the next request after it.
TEST_F(ServerSavingTest, ARemovedSessionLeavesTheFileWithTheNextQuestionOfAnotherGame) {
    const TSessionID asked = saver_.NewSession();
    const TSessionID first = saver_.NewSession();
    const TSessionID second = saver_.NewSession();
    ASSERT_TRUE(saver_.SaveGame());
    const auto savedIDs = [this] {
        std::vector<TSessionID> ids;
        SQLite::Database db(folder_.File("tolvane.db"));
        SQLite::Statement rows(db, "SELECT id FROM session ORDER BY id");
        while (rows.executeStep())
            ids.push_back(static_cast<TSessionID>(rows.getColumn(0).getInt64()));
        return ids;
    };
    ASSERT_TRUE(saver_.SaveSessions({asked}, false));
    EXPECT_EQ(savedIDs(), (std::vector<TSessionID>{asked, first, second}));
    saver_.SetSessionExists(first, false);
    ASSERT_TRUE(saver_.SaveSessions({asked}, false));
    EXPECT_EQ(savedIDs(), (std::vector<TSessionID>{asked, second}));
    saver_.SetSessionExists(second, false);
    ASSERT_TRUE(saver_.SaveSessions({asked}, false));
    EXPECT_EQ(savedIDs(), (std::vector<TSessionID>{asked}));
}

// A question learns without the file's lock that a game not running stands as written. Once the game runs,
// and is written where its turn stood, a question after the turn moved on writes it again.
TEST_F(ServerSavingTest, AQuestionAfterTheGameStartedRunningAndItsTurnMovedWritesTheGame) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID player = saver_.AddPlayer(sessionID);
    ASSERT_TRUE(saver_.SaveGame());
    ASSERT_TRUE(saver_.SaveSessions({sessionID}, false));
    TGameEngine& session = Engine(saver_, sessionID);
    session.SetRunning(true);
    ASSERT_TRUE(saver_.SaveSessions({sessionID}));
    session.SetPlayerTurns(player, 4);
    ASSERT_TRUE(saver_.SaveSessions({sessionID}, false));
    // The file once the server has taken its turn log in.
    ASSERT_TRUE(saver_.TakeInTheTurnLog());

    TTestServer loader(DefaultMapFile());
    loader.Initialize(folder_.Path());
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    EXPECT_EQ(Engine(loader, sessionID).GetPlayerTurns(player), 4u);
    sessions_.clear();
}

// Each saved value of a session that is not running reaches the file when it alone changes: a value the
// digest of the rows left out would keep the rows written before.
TEST_F(ServerSavingTest, AChangeOfOneSavedValueAloneReachesTheFile) {
    const struct {
        const char* Name;
        bool Operating; // in the operating stage, else before the stages
        std::function<void(TGameEngine&, TPlayerID)> Change;
        std::function<bool(TGameEngine&, TPlayerID)> Kept;
    } cases[] = {
        // The mark alone, before any stage: nothing else of the rows moves with it.
        {"finished", false, [](TGameEngine& e, TPlayerID) { e.TGameSession::SetFinished(true); },
         [](TGameEngine& e, TPlayerID) { return e.IsFinished(); }},
        {"race settled", true,
         [](TGameEngine& e, TPlayerID) {
             e.SetAllowanceShared(true);
             e.SetTrackFeesPaid(true);
         },
         [](TGameEngine& e, TPlayerID) { return e.IsAllowanceShared() && e.AreTrackFeesPaid(); }},
        {"rounds", true, [](TGameEngine& e, TPlayerID) { e.SetRounds(3); },
         [](TGameEngine& e, TPlayerID) { return e.GetRounds() == 3; }},
        {"turns", true, [](TGameEngine& e, TPlayerID p) { e.SetPlayerTurns(p, 4); },
         [](TGameEngine& e, TPlayerID p) { return e.GetPlayerTurns(p) == 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionMap(sessionID, "Testland");
        const TPlayerID player = saver_.AddPlayer(sessionID);
        TGameEngine& session = Engine(saver_, sessionID);
        if (c.Operating) {
            session.SetBuildingStage(true);
            session.SetOperatingStage(true);
        }
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        c.Change(session, player);
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        // A change of the turn alone goes to the turn log, which the server running keeps to itself: the
        // file once it has taken the log in.
        ASSERT_TRUE(saver_.TakeInTheTurnLog());

        TTestServer loader(DefaultMapFile());
        loader.Initialize(folder_.Path());
        EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
        EXPECT_TRUE(c.Kept(Engine(loader, sessionID), player));
        sessions_.clear();
    }
}

// Between whole saves the games' writes go to a log beside the file, which a server killed then leaves: the
// next start reads them from it.
TEST_F(ServerSavingTest, AStartAfterAKillReadsTheWritesLeftInTheLog) {
    const TSessionID sessionID = saver_.NewSession();
    ASSERT_TRUE(saver_.SaveGame());
    saver_.SetSessionName(sessionID, "logged");
    ASSERT_TRUE(saver_.SaveSessions({sessionID}));
    // The files as a kill leaves them, taken while the server has the game file open.
    namespace fs = std::filesystem;
    TTempFolder killed;
    for (const char* name : {"map.db", "tolvane.db", "tolvane.db-wal", "tolvane.db-shm"})
        fs::copy_file(folder_.File(name), killed.File(name));
    ASSERT_GT(fs::file_size(killed.File("tolvane.db-wal")), 0u);
    TTestServer loader(DefaultMapFile());
    loader.Initialize(killed.Path());
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    EXPECT_EQ(loader.GetSessionName(sessionID), "logged");
}

// A whole save (the SAVE command, the stop's save) leaves every game in the file itself, as a copy of the
// file alone for a backup needs it.
TEST_F(ServerSavingTest, AWholeSaveLeavesEveryGameInTheFileAlone) {
    const TSessionID logged = saver_.NewSession();
    saver_.SetSessionName(logged, "logged");
    ASSERT_TRUE(saver_.SaveSessions({logged}));
    const TSessionID saved = saver_.NewSession();
    saver_.SetSessionName(saved, "saved");
    ASSERT_TRUE(saver_.SaveGame());
    namespace fs = std::filesystem;
    TTempFolder copy;
    for (const char* name : {"map.db", "tolvane.db"})
        fs::copy_file(folder_.File(name), copy.File(name));
    TTestServer loader(DefaultMapFile());
    loader.Initialize(copy.Path());
    EXPECT_TRUE(loader.Logs.empty()) << loader.Logs.front();
    EXPECT_EQ(loader.GetSessionName(logged), "logged");
    EXPECT_EQ(loader.GetSessionName(saved), "saved");
}

// The connection that writes the games stays open between writes. A game file removed meanwhile, or replaced
// (a backup put back), is the one the next write goes to, not the one the connection had open.
TEST_F(ServerSavingTest, AWriteGoesToTheGameFileAtItsPathAfterItWasRemovedOrReplaced) {
    namespace fs = std::filesystem;
    const std::string file = folder_.File("tolvane.db");
    const TSessionID backedUp = saver_.NewSession();
    saver_.SetSessionName(backedUp, "backed up");
    ASSERT_TRUE(saver_.SaveGame());
    fs::copy_file(file, folder_.File("backup.db"));
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool BackupKept;
    };
    const TCase cases[] = {
        {"removed", [&] { fs::remove(file); }, false},
        {"replaced by a backup",
         [&] {
             fs::copy_file(folder_.File("backup.db"), folder_.File("put back.db"));
             fs::rename(folder_.File("put back.db"), file);
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSessionID sessionID = saver_.NewSession();
        saver_.SetSessionName(sessionID, "before");
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        c.Change();
        saver_.SetSessionName(sessionID, "after");
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        SQLite::Database db(file);
        EXPECT_EQ(db.execAndGet("SELECT name FROM session WHERE id=" + std::to_string(sessionID)).getString(),
                  "after");
        EXPECT_EQ(Scalar(db, "SELECT count(*) FROM session WHERE name='backed up'"), c.BackupKept ? 1 : 0);
    }
}

// Every saved row as text, each table's rows in order, without the ids the file hands out (a row written
// again takes a new one).
std::map<std::string, std::vector<std::string>> SavedRows(const std::string& file) {
    SQLite::Database db(file);
    std::map<std::string, std::vector<std::string>> rows;
    for (const char* table : {"session", "player", "track", "itinerary", "itinerarystep", "trackcharge",
                              "jointventure", "ferryline", "terminal"}) {
        std::string columns;
        SQLite::Statement names(
            db, "SELECT name FROM pragma_table_info(:table) WHERE name NOT IN ('id', 'trackid')");
        names.bind(":table", table);
        while (names.executeStep())
            columns +=
                (columns.empty() ? "" : " || ',' || ") + ("quote(" + names.getColumn(0).getString() + ")");
        SQLite::Statement query(db, "SELECT " + columns + " FROM " + table + " ORDER BY 1");
        while (query.executeStep())
            rows[table].push_back(query.getColumn(0).getString());
        std::sort(rows[table].begin(), rows[table].end());
    }
    return rows;
}

// A session's write replaces only the parts of its rows that changed since its last write; whatever changed,
// the file then holds what a write of the whole session holds, and a part that did not change keeps its rows.
TEST_F(ServerSavingTest, AWriteOfTheChangedPartsLeavesWhatAWholeWriteLeaves) {
    const TSessionID sessionID = saver_.NewSession();
    saver_.SetSessionMap(sessionID, "Testland");
    const TPlayerID a = saver_.AddPlayer(sessionID);
    const TPlayerID b = saver_.AddPlayer(sessionID);
    const TPlayerID c = saver_.AddPlayer(sessionID);
    TGameEngine& session = Engine(saver_, sessionID);
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool TerminalRowsKept; // the terminal rows are not written again
    };
    const TCase cases[] = {
        {"a credit", [&] { saver_.SetPlayerCredit(sessionID, a, 33); }, true},
        {"the session's name", [&] { saver_.SetSessionName(sessionID, "renamed"); }, true},
        {"a rule", [&] { saver_.SetSessionRuleInteger(sessionID, "MaxPlayers", 5); }, true},
        {"a player's name", [&] { saver_.SetPlayerName(sessionID, b, "Bea"); }, true},
        {"a player's options", [&] { saver_.SetPlayerOptionsJSON(sessionID, b, R"({"Ready":true})"); }, true},
        {"track", [&] { BuildSide(session, TPlayer(a), 101, mdRight); }, true},
        {"a charge",
         [&] {
             saver_.SetSideCharge(sessionID, TPlayer(a), 101, mdRight,
                                  std::vector<TSideCharge>{{a, 2.0, 1.0}});
         },
         true},
        // The start terminal is counted for its town.
        {"a start terminal", [&] { session.SetPlayerStartTerminal(a, TTerminal(tn11, 101)); }, false},
        {"a terminal's count", [&] { session.SetPlayerStartTerminalFrequency(a, TTerminal(tn11, 101), 2); },
         false},
        {"a partner", [&] { session.SetPlayerJointVenturePartner(a, b, true); }, true},
        {"a player gone", [&] { saver_.SetPlayerExists(sessionID, c, false); }, false},
    };
    const std::string file = folder_.File("tolvane.db");
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A write of the whole session first, then the change alone.
        ASSERT_TRUE(saver_.SaveGame());
        saver_.SetSessionName(sessionID, "round " + std::to_string(++round));
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        SQLite::Database before(file);
        const std::vector<int64_t> terminalIds = Column(before, "SELECT id FROM terminal ORDER BY id");
        c.Change();
        ASSERT_TRUE(saver_.SaveSessions({sessionID}));
        // A change of the play alone goes to the turn log first: the file as it stands once it took it in.
        ASSERT_TRUE(saver_.TakeInTheTurnLog());
        EXPECT_EQ(Column(before, "SELECT id FROM terminal ORDER BY id") == terminalIds, c.TerminalRowsKept);
        const auto parts = SavedRows(file);
        ASSERT_TRUE(saver_.SaveGame());
        EXPECT_EQ(parts, SavedRows(file));
        EXPECT_TRUE(saver_.Logs.empty()) << saver_.Logs.front();
    }
}

} // namespace
} // namespace tolvane
