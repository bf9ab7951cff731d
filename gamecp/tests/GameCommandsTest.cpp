// The game commands on the small test map, with the clock and the sleeper in the test's hand.

#include "ProcessorFixture.h"

#include <filesystem>
#include <vector>

namespace tolvane::testing {
namespace {

class GameCommandsTest : public ProcessorTest {
protected:
    // Prebuilt track on the left of 403 (and so on the right of 402), a river on the top right of 303.
    std::string ExtraMapSql() const override {
        return "INSERT INTO tracks VALUES (7, 403, 'left'); INSERT INTO rivers VALUES (7, 303, 'topright');";
    }

    // A request made a second later by the test's clock, which stamps every change: what it sets counts as
    // changed by it, nothing earlier does.
    std::string RunNow(const std::string& text, TClientID clientID = 5) {
        now_ += kSecond;
        return Run(text, clientID, 0, now_);
    }

    static constexpr double kSecond = 1.0 / 86400.0;
};

struct TCase {
    std::string Request;
    std::string Reply;
};

TEST_F(GameCommandsTest, AddSessionAnswersItsPartsInOrder) {
    EXPECT_EQ(Run("addsession NAME Test ADDPLAYER Alice red ADDPLAYER Bob CONNECT"),
              "SID 1;NOTICE SESSIONLISTCHANGE;SID 1 PLAYERS 1 2;SID 1 PLAYERID 2 CONNECT OK;");
    // The words of the parts are reserved: NAME names the session even after ADDPLAYER.
    EXPECT_EQ(Run("addsession ADDPLAYER NAME X"), "SID 2;NOTICE SESSIONLISTCHANGE;SID 2 PLAYERS 3;");
    EXPECT_EQ(Run("addsession"), "SID 3;NOTICE SESSIONLISTCHANGE;");
    // A failed start leaves the session and its players.
    const std::string failed = Run("addsession ADDPLAYER a ADDPLAYER b START");
    EXPECT_NE(failed.find("SID 4 PLAYERS 4 5;"), std::string::npos) << failed;
    EXPECT_NE(failed.find("ERROR ADDSESSION \"Not connected to session.\";"), std::string::npos) << failed;
    // NOTIFY attaches the requester and announces what the request changed.
    EXPECT_EQ(
        Run("addsession ADDPLAYER e CONNECT NOTIFY", 6),
        "SID 5;NOTICE SESSIONLISTCHANGE;SID 5 PLAYERS 6;SID 5 PLAYERID 6 CONNECT OK;REPROCESS SENDTO 6 SID 5 "
        "CHANGE;REPROCESS SENDTO 6 SID 5 PLAYERID 6 CHANGE;");
    EXPECT_EQ(lastFlags_ & rfReprocess, static_cast<uint32_t>(rfReprocess));
    const TCase cases[] = {
        {"SID 2 ?NAME;SID 2 PLAYERID 3 ?NAME", "SID 2 NAME X;SID 2 PLAYERID 3 NAME \"\";"},
        {"SID 1 PLAYERID 1 ?COLOR", "SID 1 PLAYERID 1 COLOR #FF0000 #FF0000;"},
        {"?SESSIONS", "SESSIONS 1 2 3 4 5;"},
        {"?SESSIONLIST", "SESSIONLIST 1 Test 0 2026-03-09T12:00:00Z 2 X 0 2026-03-09T12:00:00Z 3 \"\" 0 "
                         "2026-03-09T12:00:00Z 4 "
                         "\"\" 0 2026-03-09T12:00:00Z 5 \"\" 0 2026-03-09T12:00:00Z;"},
        {"SID 1 ?INFO",
         "SID 1 INFO NAME Test DATE 2026-03-09T12:00:00Z MAP \"\" RUNNING 0 DELAY -1 STARTABLE 0 "
         "NPLAYERS 2 MAXPLAYERS 6 DELETABLE 1 CONNECTED 1 BUILDINGSTAGE 0 OPERATINGSTAGE 0 ROUNDS 0 "
         "TOWNS 0 0 SPECIALDESTINATIONS 0 0 RACES 0;"},
        {"SID 1 ?QINFO", "SID 1 QINFO Test 2026-03-09T12:00:00Z \"\" 0 -1 0 2 6 1 1 0 0 0 0 0 0 0 0;"},
        {"SID 1 MAP 7;SID 1 ?MAP;SID 1 ?RUNNING", "SID 1 MAP Testland;SID 1 MAP Testland;SID 1 RUNNING 0;"},
        {"SID 1 MAP Nowhere", "SID 1 ERROR MAP \"Unknown map: Nowhere\";"},
        {"SID 1 NAME;SID 1 ?NAME", "SID 1 NAME \"\";SID 1 NAME \"\";"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
}

TEST_F(GameCommandsTest, ADelayedStartCountsDownAndStartsWhenTheLastPlayerIsTaken) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben");
    EXPECT_EQ(RunNow("SID 1 RULES StartDelay 30"), "SID 1 RULES startdelay 30;");
    EXPECT_EQ(Run("SID 1 START"), "SID 1 START DELAY 30;");
    now_ += 10 * kSecond;
    EXPECT_EQ(Run("SID 1 ?STATUS;SID 1 ?RUNNING"), "SID 1 STATUS STARTING 20;SID 1 RUNNING 0;");
    EXPECT_EQ(Run("SID 1 START"), "SID 1 START DELAY 20;") << "a second start waits on";
    EXPECT_EQ(Run("SID 1 PLAYERID 2 CONNECT;SID 1 ?RUNNING", 6),
              "SID 1 PLAYERID 2 CONNECT OK;SID 1 RUNNING 1;");
    EXPECT_EQ(Run("SID 1 START"), "SID 1 ERROR START \"Cannot change running session 1\";");

    // Only a later start (or connect) looks at the delay again: once it has run out, queries do not start
    // the session, the next START does.
    Run("addsession MAP 7 ADDPLAYER Cid CONNECT ADDPLAYER Dan", 7);
    EXPECT_EQ(RunNow("SID 2 RULES StartDelay 30", 7), "SID 2 RULES startdelay 30;");
    EXPECT_EQ(Run("SID 2 START", 7), "SID 2 START DELAY 30;");
    now_ += 31 * kSecond;
    EXPECT_EQ(Run("SID 2 ?STATUS;SID 2 ?RUNNING", 7), "SID 2 STATUS PAUSED;SID 2 RUNNING 0;");
    EXPECT_EQ(Run("SID 2 START", 7), "SID 2 START OK;");
}

TEST_F(GameCommandsTest, SleepHoldsTheWorkerAtMostAMinute) {
    std::vector<int32_t> sleeps;
    processor_->SetSleeper([&](int32_t milliseconds) { sleeps.push_back(milliseconds); });
    struct TSleepCase {
        std::string Request;
        std::string Reply;
        int32_t Milliseconds;
    };
    const TSleepCase cases[] = {
        {"sleep 120", "SLEEP 60 OK;", 60000},
        {"sleep -3", "SLEEP 0 OK;", 0},
        {"sleep", "SLEEP 0 OK;", 0},
        {"sleep 0.5", "SLEEP 0.5 OK;", 500},
        {"sleep 0.0025", "SLEEP 0.0025 OK;", 2}, // 2.5 ms, half to even
        {"sleep abc", "SLEEP 0 OK;", 0},
    };
    for (const TSleepCase& c : cases) {
        sleeps.clear();
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
        EXPECT_EQ(sleeps, std::vector<int32_t>{c.Milliseconds}) << c.Request;
    }
    EXPECT_EQ(Run("save"), "SAVE OK;");
}

TEST_F(GameCommandsTest, AFailedSaveIsAnsweredAndLogged) {
    Run("addsession NAME kept");
    // A folder where the game database belongs: no connection can be made.
    std::filesystem::remove(folder_.File("tolvane.db"));
    std::filesystem::create_directory(folder_.File("tolvane.db"));
    server_->Logs.clear();
    EXPECT_EQ(Run("save"), "SAVE ERROR;");
    EXPECT_EQ(Run("TERMINATE", 0, rfTrusted), "CP TolvaneCP;");
    ASSERT_EQ(server_->Logs.size(), 2u) << "the save and the save at TERMINATE";
    for (const std::string& line : server_->Logs)
        EXPECT_EQ(line.rfind("Saving the game failed", 0), 0u) << line;
}

TEST_F(GameCommandsTest, MapQueriesFollowTheTileFormatWhereTheyShould) {
    const TCase cases[] = {
        {"MAP 7 ?BORDERS", "MAP 7 Testland BORDERS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT TOPLEFT;"},
        {"MAP Testland ?TRACKS",
         "MAP 7 Testland TRACKS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT 403 TOPLEFT;"},
        {"MAP 7 ?RIVERS",
         "MAP 7 Testland RIVERS TOPRIGHT 303 RIGHT BOTTOMRIGHT BOTTOMLEFT 203 LEFT TOPLEFT;"},
        {"MAP 7 ?STREAMS;MAP 7 ?BOUNDARIES", "MAP 7 Testland STREAMS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT "
                                             "LEFT TOPLEFT;MAP 7 Testland BOUNDARIES "
                                             "TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT TOPLEFT;"},
        {"MAP 7 ?DESTINATIONS", "MAP 7 Testland DESTINATIONS -61 205 11 101 23 105 45 401 45 405;"},
        {"MAP 7 ?LAYOUT",
         "MAP 7 Testland LAYOUT EXTENT -0.5 -0.5 5 3 ORIENTATION 10 LANDTILES 18 TILES 101 102 103 104 105 "
         "201 "
         "202 203 205 301 303 304 305 401 402 403 404 405 HILLTILES 1 TILES 204 WATERTILES 1 TILES 302 "
         "SWAMPTILES 0 TILES TOWNTILES 4 TILES 101 Alby 105 \"\" 401 \"\" 405 \"\" JUNCTIONSTATIONS 0 TILES "
         "FERRYTILES 2 TILES 301 \"\" 303 \"\";"},
        {"MAP 7 ?FERRIES",
         "MAP 7 Testland FERRIES ID 1 BRANCH 0 TERMINALS 303 301 TILES 303 302 301 ID 1 BRANCH "
         "1 TERMINALS 301 303 TILES 301 302 303;"},
        {"MAP 7 ?LABELS;MAP 7 ?ICON", "MAP 7 Testland LABELS;MAP 7 Testland ICON tl;"},
        {"MAP 7 ?RULES RACEBONUS2;MAP 7 ?RULES racebonus2",
         "MAP 7 Testland RULES racebonus2 \"20;10\";MAP 7 Testland RULES racebonus2 \"20;10\";"},
        {"?TILESIZE", "TILESIZE 0.577350269189626;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
    const std::string coord = Run("?COORD");
    EXPECT_EQ(coord.rfind("COORD 101 1A 0 2.5980761051178 102 1B 1 2.5980761051178 ", 0), 0u) << coord;

    Run("OPTIONS TileFormat 1");
    const TCase formatted[] = {
        {"MAP 7 ?TRACKS", "MAP 7 Testland TRACKS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT 4C TOPLEFT;"},
        {"MAP 7 ?RIVERS",
         "MAP 7 Testland RIVERS TOPRIGHT 303 RIGHT BOTTOMRIGHT BOTTOMLEFT 203 LEFT TOPLEFT;"},
        {"MAP 7 ?DESTINATIONS", "MAP 7 Testland DESTINATIONS -61 2E 11 1A 23 1E 45 4A 45 4E;"},
    };
    for (const TCase& c : formatted)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
    EXPECT_EQ(Run("?COORD"), coord) << "the tile table is always by id";
}

TEST_F(GameCommandsTest, OptionsAndRulesListWhatTheRequestSet) {
    Run("addsession ADDPLAYER Ann CONNECT");
    const TCase cases[] = {
        {"SID 1 PLAYERID 1 OPTIONS VirtualOperatingCostForeignTracks 3",
         "SID 1 PLAYERID 1 OPTIONS virtualoperatingcostforeigntracks 3;"},
        {"SID 1 PLAYERID 1 OPTIONS MaxPlayers 4", "SID 1 PLAYERID 1 OPTIONS;"},
        {"SID 1 RULES InitialCredit MaxPlayers 4", "SID 1 RULES initialcredit \"\" maxplayers 4;"},
        {"SID 1 RULES TileFormat 1", "SID 1 RULES;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request;
    EXPECT_EQ(Run("SID 1 PLAYERID 1 OPTIONS VirtualOperatingCostForeignTracks 2", 6),
              "SID 1 PLAYERID 1 ERROR OPTIONS \"Client not connected to player 1.\";");
    EXPECT_EQ(Run("SID 1 RULES MaxPlayers 2", 6), "SID 1 ERROR RULES \"Not connected to session.\";");
    const std::string race = Run("SID 1 ?RULES race");
    EXPECT_EQ(race, Run("SID 1 ?RULES RACE"));
    EXPECT_EQ(race.rfind(
                  "SID 1 RULES endoperatingstageraces 36 nextracestartsatpreviousendterminal 0 racebonus", 0),
              0u)
        << race;
}

TEST_F(GameCommandsTest, ReleasingPlayers) {
    Run("addsession ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT ADDPLAYER Cid");
    // Holding two players, the client cannot read the session as deletable.
    EXPECT_NE(Run("SID 1 ?INFO").find(" DELETABLE 0 CONNECTED 1 "), std::string::npos);
    EXPECT_EQ(Run("SID 1 PLAYERID 3 CONNECT", 6), "SID 1 PLAYERID 3 CONNECT OK;");
    EXPECT_EQ(Run("REMOVESESSION 1"),
              "ERROR REMOVESESSION \"Cannot remove a session with connected clients.\";");
    EXPECT_EQ(Run("SID 1 PLAYERID 3 ?CONNECTED"), "SID 1 PLAYERID 3 CONNECTED 1 0;");
    // A client cannot say that it has gone; the hub can.
    EXPECT_EQ(Run("CLOSE", 6), "");
    EXPECT_EQ(Run("SID 1 ?CONNECTED", 6), "SID 1 CONNECTED 1;");
    EXPECT_EQ(Run("CLOSE", 6, rfTrusted), "SID 1 PLAYERID 3 DISCONNECT OK;NOP;");
    EXPECT_EQ(Run("SID 1 ?CONNECTED;?CONNECTEDSID", 6), "SID 1 CONNECTED 0;CONNECTEDSID 0;");

    EXPECT_EQ(Run("SID 1 PLAYERID 2 REMOVE;SID 1 ?PLAYERS"),
              "SID 1 PLAYERID 2 DISCONNECT OK;SID 1 PLAYERID 2 REMOVE OK;SID 1 PLAYERS 1 3;");
    EXPECT_EQ(Run("SID 1 NOTIFY 1;SID 1 ?NOTIFY;SID 1 NOTIFY false"),
              "SID 1 NOTIFY 1;SID 1 NOTIFY 1;SID 1 NOTIFY 0;");
    EXPECT_EQ(Run("SID 1 REMOVE;?SESSIONS"), "REMOVESESSION 1;NOTICE SESSIONLISTCHANGE;SESSIONS;");

    // Holding two players, the client cannot read the session as deletable, yet may remove it.
    Run("addsession ADDPLAYER Dan CONNECT ADDPLAYER Eva CONNECT");
    EXPECT_NE(Run("SID 2 ?INFO").find(" DELETABLE 0 CONNECTED 1 "), std::string::npos);
    EXPECT_EQ(Run("REMOVESESSION 2"), "REMOVESESSION 2;NOTICE SESSIONLISTCHANGE;");
}

TEST_F(GameCommandsTest, ReleasingTheSessionKeepsTheTurnReleasingThePlayerEndsIt) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
    const TPlayerID active = server_->GetActivePlayerID(1);
    ASSERT_NE(active, 0u);
    const std::string id = std::to_string(active);
    EXPECT_EQ(Run("SID 1 DISCONNECT"),
              "SID 1 PLAYERID 1 DISCONNECT OK;SID 1 PLAYERID 2 DISCONNECT OK;SID 1 DISCONNECT OK;");
    EXPECT_EQ(server_->GetActivePlayerID(1), active) << "the turn waits for whoever takes the player";
    Run("SID 1 PLAYERID 1 CONNECT;SID 1 PLAYERID 2 CONNECT");
    EXPECT_EQ(Run("SID 1 PLAYERID " + id + " DISCONNECT"), "SID 1 PLAYERID " + id + " DISCONNECT OK;");
    EXPECT_FALSE(server_->IsPlayerActive(1, active));
    EXPECT_EQ(server_->GetActivePlayerID(1), 3 - active) << "the other player's turn";
}

TEST_F(GameCommandsTest, StatusOfABusyComputerPlayer) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
    const TPlayerID active = server_->GetActivePlayerID(1);
    ASSERT_NE(active, 0u);
    server_->SetPlayerBusy(1, active, true);
    const std::string status = Run("SID 1 ?STATUS");
    const std::string busy = "PLAYERID " + std::to_string(active) + " ACTIVE BUSY";
    const size_t at = status.find(busy);
    ASSERT_NE(at, std::string::npos) << status;
    const std::string after = status.substr(at + busy.size());
    EXPECT_TRUE(after == ";" || after.rfind(" PLAYERID", 0) == 0) << "no action words: " << status;
}

} // namespace
} // namespace tolvane::testing
