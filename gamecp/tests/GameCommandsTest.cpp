// The game commands on the small test map, with the clock and the sleeper in the test's hand.

#include "ProcessorFixture.h"

#include "base/Limits.h"
#include "base/Strings.h"
#include "engine/GameEngine.h"
#include "gamecp/Limits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

class GameCommandsTest : public ProcessorTest {
protected:
    // Prebuilt track on the left of 403 (and so on the right of 402), a river on the top right of 303, a
    // country border below 102, a boundary on the right of 303 that puts 304 and 305 abroad, one label, and
    // ferry 2, whose two crossings do not join (their ends become ports). Flatland (map 8) has two land tiles
    // and nothing else.
    std::string ExtraMapSql() const override {
        return "INSERT INTO tracks VALUES (7, 403, 'left'); INSERT INTO rivers VALUES (7, 303, 'topright');"
               "INSERT INTO borders VALUES (7, 102, 'bottomright');"
               "INSERT INTO boundaries VALUES (7, 303, 'right');"
               "INSERT INTO labels VALUES (7, 'North Sea', NULL, NULL, 1.5, 1.25, NULL, NULL, 30);"
               "INSERT INTO ferries VALUES (7, 2, 0, 203, 204), (7, 2, 0, 304, 305);"
               "INSERT INTO mapinfo VALUES (8, 'Flatland', 'fl', 0, 0, 0, 2, 1, FALSE);"
               "INSERT INTO layouts VALUES (8, 101, 'Land', ''), (8, 102, 'Land', '');";
    }

    // A request made a second later by the test's clock, which stamps every change: what it sets counts as
    // changed by it, nothing earlier does.
    std::string RunNow(const std::string& text, TClientID clientID = 5) {
        now_ += kSecond;
        return Run(text, clientID, 0, now_);
    }

    // The player's own track from the tile to its neighbour across the side, as the engine builds it.
    void BuildEdge(TPlayerID player, TTileID tile, TMapDirection side) {
        server_->SetPlayerTrackBuilt(1, player, tile, ToOutboundTrackDirection(side), true);
        server_->SetPlayerTrackBuilt(1, player, server_->GetNeighbourTile(tile, side),
                                     ToInboundTrackDirection(Opposite(side)), true);
    }

    static constexpr double kSecond = 1.0 / 86400.0;
};

// Running session 1 on Testland: Ann (player 1) held by client 5, Ben (player 2) by client 6; every
// building roll is a 4 and an active player that nobody holds keeps its turn for a minute. Who begins is
// drawn: texts name the active player {a} and the other {b}, and P() orders per-player parts by id.
class SessionStatusTest : public GameCommandsTest {
protected:
    void SetUp() override {
        GameCommandsTest::SetUp();
        Run("addsession MAP 7 ADDPLAYER Ann red CONNECT ADDPLAYER Ben blue");
        RunNow("SID 1 RULES BuildingStageDice 4 PlayerActivationTimeout 60");
        Run("SID 1 PLAYERID 2 CONNECT", 6);
        ASSERT_EQ(Run("SID 1 START"), "SID 1 START OK;");
        a_ = server_->GetActivePlayerID(1);
        ASSERT_NE(a_, 0u);
        b_ = 3 - a_;
        holderA_ = a_ == 1 ? 5 : 6;
        holderB_ = 11 - holderA_;
    }

    std::string P(std::string text) const {
        for (auto [mark, player] : {std::pair{"{a}", a_}, std::pair{"{b}", b_}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, std::to_string(player));
        return text;
    }

    // The status as the client reads it: the parts of player 1 and player 2 in that order.
    std::string Status(const std::string& head, const std::string& partA, const std::string& partB) const {
        return P("SID 1 STATUS " + head + (a_ == 1 ? partA + partB : partB + partA) + ";");
    }

    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
    TClientID holderA_ = 0;
    TClientID holderB_ = 0;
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

TEST_F(GameCommandsTest, TerminateEndsTheSleepsOfRunningRequests) {
    // A request of a minute's sleeps would hold the worker that the host waits for as it stops.
    std::future<std::string> sleeping = std::async(std::launch::async, [this] {
        std::unique_ptr<TTolvaneCommand> item = NewRequest("sleep 60;sleep 60;echo awake");
        processor_->ProcessItem(*item, true);
        return ReplyText(*item);
    });
    EXPECT_EQ(Run("TERMINATE", 0, rfTrusted), "CP TolvaneCP;");
    ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sleeping.get(), "SLEEP 60 OK;SLEEP 60 OK;ECHO awake;");
}

// Each BIG answers a little more than a megabyte; the count of its runs goes to `runs`.
void RegisterBig(TTestCP& processor, int32_t& runs) {
    processor.Register("BIG", [&runs](TTolvaneCommand& item) {
        ++runs;
        item.AddResponseToken("BIG", true);
        item.AddResponseToken(std::string(1024 * 1024, 'x'), false);
    });
}

// The BIG that takes the reply past the cap is the last to run.
TEST_F(GameCommandsTest, AReplyThatGrowsPastTheCapStopsThereWithAnError) {
    int32_t runs = 0;
    RegisterBig(*processor_, runs);
    std::string line;
    for (int i = 0; i < 40; ++i)
        line += "BIG;";
    line += "echo after";
    server_->Logs.clear();
    const std::string reply = Run(line);
    const size_t each = std::string("BIG ;").size() + 1024 * 1024;
    EXPECT_EQ(runs, static_cast<int32_t>(kMaxReplyBytes / each) + 1);
    EXPECT_EQ(lastCode_, kProcCommandFailed);
    const std::string error = "ERROR BIG \"The reply grew past " + std::to_string(kMaxReplyBytes) +
                              " bytes: the rest of the line was not run.\";";
    ASSERT_GE(reply.size(), error.size());
    EXPECT_EQ(reply.substr(reply.size() - error.size()), error);
    EXPECT_LE(reply.size(), kMaxReplyBytes + error.size());
    EXPECT_EQ(reply.find("ECHO"), std::string::npos);
    ASSERT_EQ(server_->Logs.size(), 1u);
    EXPECT_NE(server_->Logs[0].find(std::to_string(kMaxReplyBytes)), std::string::npos) << server_->Logs[0];
    // The cap is the request's: the next one starts afresh.
    EXPECT_EQ(Run("echo fresh"), "ECHO fresh;");
}

// A client may send lines that reach the reply cap back to back: its first one is logged, the rest are
// counted and summed up once a period has passed. Another client's first line is news again.
TEST_F(GameCommandsTest, LinesAtTheReplyCapAreLoggedOnceAClientThenCounted) {
    int32_t runs = 0;
    RegisterBig(*processor_, runs);
    auto now = std::chrono::steady_clock::now();
    processor_->ClientLog().SetClock([&now] { return now; });
    server_->Logs.clear();
    const std::string line = "BIG;BIG;BIG;BIG;BIG";
    for (int i = 0; i < 20; ++i)
        Run(line);
    Run(line, 6);
    ASSERT_EQ(server_->Logs.size(), 2u) << server_->Logs.back();
    EXPECT_EQ(server_->Logs[0].rfind("Client 5: the reply to request", 0), 0u) << server_->Logs[0];
    EXPECT_EQ(server_->Logs[1].rfind("Client 6: the reply to request", 0), 0u) << server_->Logs[1];
    now += kLogSummaryPeriod;
    Run(line);
    ASSERT_EQ(server_->Logs.size(), 3u);
    EXPECT_EQ(
        server_->Logs[2].rfind("20 more like this in 60 s, the last: Client 5: the reply to request", 0), 0u)
        << server_->Logs[2];
}

TEST_F(GameCommandsTest, AFailedSaveIsAnsweredAndLogged) {
    Run("addsession NAME kept");
    // A folder where the game database belongs: no connection can be made.
    std::filesystem::remove(folder_.File("tolvane.db"));
    std::filesystem::create_directory(folder_.File("tolvane.db"));
    server_->Logs.clear();
    EXPECT_EQ(Run("save"), "SAVE ERROR;");
    EXPECT_EQ(Run("TERMINATE", 0, rfTrusted), "CP TolvaneCP;");
    ASSERT_EQ(server_->Logs.size(), 3u) << "the save, the save at TERMINATE, and what the stop lost";
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(server_->Logs[i].rfind("Saving the game failed", 0), 0u) << server_->Logs[i];
    EXPECT_EQ(server_->Logs[2].rfind("The stop could not save the games", 0), 0u) << server_->Logs[2];
}

// A processor whose start was refused served nothing and answered nothing: its stop has nothing to save,
// loses nothing, and ends clean.
TEST_F(GameCommandsTest, TheStopOfAProcessorThatNeverStartedLosesNothing) {
    TTempFolder empty;
    auto* server = new TTestServer(""); // no map database, and none to install
    TTestCP processor{std::unique_ptr<TTolvaneServer>(server)};
    EXPECT_THROW(server->Initialize(empty.Path()), std::exception);
    server->Logs.clear();
    std::unique_ptr<TTolvaneCommand> stop = NewRequest("TERMINATE", 0, rfTrusted);
    processor.ProcessItem(*stop, true);
    EXPECT_EQ(ReplyText(*stop), "CP TolvaneCP;");
    for (const std::string& line : server->Logs) {
        EXPECT_EQ(line.find("could not save"), std::string::npos) << line;
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
}

TEST_F(GameCommandsTest, MapQueriesFollowTheTileFormatWhereTheyShould) {
    const TCase cases[] = {
        {"MAP 7 ?BORDERS",
         "MAP 7 Testland BORDERS TOPRIGHT RIGHT BOTTOMRIGHT 102 BOTTOMLEFT LEFT TOPLEFT 202;"},
        {"MAP 8 ?BORDERS", "MAP 8 Flatland BORDERS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT TOPLEFT;"},
        {"MAP Testland ?TRACKS",
         "MAP 7 Testland TRACKS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT LEFT 403 TOPLEFT;"},
        {"MAP 7 ?RIVERS",
         "MAP 7 Testland RIVERS TOPRIGHT 303 RIGHT BOTTOMRIGHT BOTTOMLEFT 203 LEFT TOPLEFT;"},
        {"MAP 7 ?STREAMS;MAP 7 ?BOUNDARIES", "MAP 7 Testland STREAMS TOPRIGHT RIGHT BOTTOMRIGHT BOTTOMLEFT "
                                             "LEFT TOPLEFT;MAP 7 Testland BOUNDARIES "
                                             "TOPRIGHT RIGHT 303 BOTTOMRIGHT BOTTOMLEFT LEFT 304 TOPLEFT;"},
        {"MAP 7 ?DESTINATIONS", "MAP 7 Testland DESTINATIONS -61 205 11 101 23 105 45 401 45 405;"},
        {"MAP 7 ?LAYOUT",
         "MAP 7 Testland LAYOUT EXTENT -0.5 -0.5 5 3 ORIENTATION 10 LANDTILES 18 TILES 101 102 103 104 105 "
         "201 "
         "202 203 205 301 303 304 305 401 402 403 404 405 HILLTILES 1 TILES 204 WATERTILES 1 TILES 302 "
         "SWAMPTILES 0 TILES TOWNTILES 4 TILES 101 Alby 105 \"\" 401 \"\" 405 \"\" JUNCTIONSTATIONS 0 TILES "
         "FERRYTILES 4 TILES 203 \"\" 301 \"\" 303 \"\" 305 \"\";"},
        {"MAP 7 ?FERRIES",
         "MAP 7 Testland FERRIES ID 1 BRANCH 0 TERMINALS 303 301 TILES 303 302 301 ID 1 BRANCH "
         "1 TERMINALS 301 303 TILES 301 302 303 ID 2 BRANCH 0 INVALID;"},
        {"MAP 8 ?FERRIES;MAP 8 ?LABELS", "MAP 8 Flatland FERRIES;MAP 8 Flatland LABELS;"},
        // A map without ferry ports still ends with its (empty) ferry section.
        {"MAP 8 ?LAYOUT",
         "MAP 8 Flatland LAYOUT EXTENT 0 0 2 1 ORIENTATION 0 LANDTILES 2 TILES 101 102 HILLTILES 0 "
         "TILES WATERTILES 0 TILES SWAMPTILES 0 TILES TOWNTILES 0 TILES JUNCTIONSTATIONS 0 TILES "
         "FERRYTILES 0 TILES;"},
        // One token per label, its JSON text.
        {"MAP 7 ?LABELS;MAP 7 ?ICON", "MAP 7 Testland LABELS \"{\"\"Name\"\":\"\"North "
                                      "Sea\"\",\"\"Anchor\"\":{\"\"x\"\":1.5,\"\"y\"\":1.25},"
                                      "\"\"Size\"\":1,\"\"Bold\"\":false,\"\"Italic\"\":false,"
                                      "\"\"Underline\"\":false,\"\"Color\"\":536870912,"
                                      "\"\"HAlign\"\":\"\"taCenter\"\",\"\"VAlign\"\":"
                                      "\"\"taVerticalCenter\"\",\"\"Orientation\"\":30}\";MAP 7 "
                                      "Testland ICON tl;"},
        {"MAP 7 ?INTERIOR",
         "MAP 7 Testland INTERIOR 101 102 103 104 105 201 202 203 204 205 301 302 303 401 402 403 404 405;"},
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
        {"MAP 7 ?BORDERS",
         "MAP 7 Testland BORDERS TOPRIGHT RIGHT BOTTOMRIGHT 102 BOTTOMLEFT LEFT TOPLEFT 202;"},
        {"MAP 7 ?INTERIOR", "MAP 7 Testland INTERIOR 1A 1B 1C 1D 1E 2A 2B 2C 2D 2E 3A 3B 3C 4A 4B 4C 4D 4E;"},
        {"MAP 7 ?FERRIES",
         "MAP 7 Testland FERRIES ID 1 BRANCH 0 TERMINALS 3C 3A TILES 3C 3B 3A ID 1 BRANCH 1 "
         "TERMINALS 3A 3C TILES 3A 3B 3C ID 2 BRANCH 0 INVALID;"},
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

TEST_F(GameCommandsTest, RemovingOrReleasingAPlayerBeforeTheStartCountsNoRound) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben ADDPLAYER Cid CONNECT");
    EXPECT_EQ(Run("SID 1 PLAYERID 2 REMOVE;SID 1 PLAYERID 1 DISCONNECT;SID 1 PLAYERID 3 REMOVE"),
              "SID 1 PLAYERID 2 REMOVE OK;SID 1 PLAYERID 1 DISCONNECT OK;SID 1 PLAYERID 3 DISCONNECT OK;"
              "SID 1 PLAYERID 3 REMOVE OK;");
    EXPECT_EQ(Run("SID 1 PLAYERID 1 ?TURNS"), "SID 1 PLAYERID 1 TURNS 0;");
    const std::string info = Run("SID 1 ?INFO");
    EXPECT_NE(info.find(" NPLAYERS 1 "), std::string::npos) << info;
    EXPECT_NE(info.find(" ROUNDS 0 "), std::string::npos) << info;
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

TEST_F(SessionStatusTest, TheHolderSeesTheDiceAndWhatItsPlayerMayDoOthersWait) {
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL"), holderA_).find("ERROR"), std::string::npos);
    EXPECT_EQ(Run("SID 1 ?STATUS", holderA_),
              Status("BUILDINGSTAGE", " PLAYERID {a} DICE 4 ACTIVE BUILD 4 DONE", " PLAYERID {b} WAIT"));
    EXPECT_EQ(Run("SID 1 ?STATUS", holderB_),
              Status("BUILDINGSTAGE", " PLAYERID {a} DICE 4 ACTIVE WAIT", " PLAYERID {b} WAIT"));
    // Released, the active player keeps its turn for what is left of the minute.
    Run("SID 1 DISCONNECT", holderA_);
    now_ += 15 * kSecond;
    EXPECT_EQ(Run("SID 1 ?STATUS", holderB_),
              Status("BUILDINGSTAGE", " PLAYERID {a} DICE 4 ACTIVE WAIT 45", " PLAYERID {b} WAIT"));
}

TEST_F(SessionStatusTest, ARaceRunsFromTerminalToTerminal) {
    server_->SetSessionOperatingStage(1, true);
    TSessionUseReference session = server_->FindSession(1);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    ASSERT_NE(engine, nullptr);
    // Before a race the holders choose terminals.
    EXPECT_EQ(Run("SID 1 ?STATUS", holderA_),
              Status("OPERATINGSTAGE", " PLAYERID {a} ACTIVE TERMINAL DONE", " PLAYERID {b} WAIT"));
    // Every player runs the same race.
    engine->SetPlayerRacing(a_, true);
    const struct {
        TTerminal Start;
        TTerminal End;
        const char* Race;
    } races[] = {
        // A drawn terminal keeps its number without a tile.
        {TTerminal(tni61, 205), TTerminal(tn23, 0), " RACE FROM SPECIAL 61 205 TO 23"},
        {TTerminal(tn11, 101), TTerminal(tni61, 205), " RACE FROM 11 101 TO SPECIAL 61 205"},
    };
    for (const auto& race : races) {
        engine->SetPlayerStartTerminal(a_, race.Start);
        engine->SetPlayerEndTerminal(a_, race.End);
        EXPECT_EQ(Run("SID 1 ?STATUS", holderB_),
                  Status("OPERATINGSTAGE", std::string(" PLAYERID {a}") + race.Race + " ACTIVE WAIT",
                         std::string(" PLAYERID {b}") + race.Race + " ITINERARY DONE"));
    }
    Run("OPTIONS TileFormat 1", holderB_);
    EXPECT_EQ(Run("SID 1 ?STATUS", holderB_),
              Status("OPERATINGSTAGE", " PLAYERID {a} RACE FROM 11 1A TO SPECIAL 61 2E ACTIVE WAIT",
                     " PLAYERID {b} RACE FROM 11 1A TO SPECIAL 61 2E ITINERARY DONE"));
}

struct TClientCase {
    TClientID Client;
    std::string Request;
    std::string Reply;
};

TEST_F(GameCommandsTest, StoppingASessionAndChangingTheMapOnceTrackIsBuilt) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
    Run("addsession ADDPLAYER Cid");
    const TClientCase stops[] = {
        // Client 5 holds the players: a client that holds none may not stop the game.
        {6, "SID 1 STOP", "SID 1 ERROR STOP \"Not connected to session.\";"},
        {5, "SID 1 STOP;SID 1 ?RUNNING;SID 1 ?STATUS", "SID 1;SID 1 RUNNING 0;SID 1 STATUS PAUSED;"},
        // Nobody holds a player of session 2: any client may stop it.
        {6, "SID 2 STOP", "SID 2;"},
        // The map's prebuilt track belongs to nobody: the map may still change.
        {5, "SID 1 MAP Testland", "SID 1 MAP Testland;"},
    };
    for (const TClientCase& c : stops)
        EXPECT_EQ(Run(c.Request, c.Client), c.Reply) << c.Request;
    BuildEdge(1, 101, mdRight);
    EXPECT_EQ(Run("SID 1 MAP 7;SID 1 ?MAP"),
              "SID 1 ERROR MAP \"Cannot change map after game has started.\";SID 1 MAP Testland;");
    EXPECT_EQ(Run("SID 1 START;SID 1 ?RUNNING"), "SID 1 START OK;SID 1 RUNNING 1;");
}

TEST_F(GameCommandsTest, PlayerQueriesAndChanges) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
    Run("addsession ADDPLAYER Cid CONNECT ADDPLAYER Dan", 6);
    const TPlayerID a = server_->GetActivePlayerID(1);
    ASSERT_NE(a, 0u);
    // Session 1 runs, its active player (pa) and the other (pb) held by client 5; session 2 waits, Cid (3)
    // held by client 6, Dan (4) by nobody.
    const std::string pa = "SID 1 PLAYERID " + std::to_string(a);
    const std::string pb = "SID 1 PLAYERID " + std::to_string(3 - a);
    BuildEdge(a, 101, mdRight);
    const TClientCase cases[] = {
        {5, pa + " ?TURN;" + pb + " ?TURN;" + pa + " ?TURNS;" + pb + " ?TURNS",
         pa + " TURN ACTIVE;" + pb + " TURN PENDING;" + pa + " TURNS 1;" + pb + " TURNS 0;"},
        // The turn has begun and ended; the other player's has begun.
        {5, pa + " DONE;" + pa + " ?TURN;" + pa + " ?TURNS;" + pb + " ?TURN",
         pa + " DONE OK;" + pa + " TURN FINISHED;" + pa + " TURNS 1;" + pb + " TURN ACTIVE;"},
        // One edge: a half-track on each of its tiles.
        {5, pa + " ?TRACKLEN;" + pb + " ?TRACKLEN", pa + " TRACKLEN 2;" + pb + " TRACKLEN 0;"},
        {5, pa + " REMOVE", pa + " ERROR REMOVE \"Cannot change running session 1\";"},
        {6, "SID 2 PLAYERID 3 NAME Carl;SID 2 PLAYERID 3 ?NAME",
         "SID 2 PLAYERID 3 NAME Carl;SID 2 PLAYERID 3 NAME Carl;"},
        {6, "SID 2 PLAYERID 4 ?AI;SID 2 PLAYERID 4 AI TRUE;SID 2 PLAYERID 4 ?AI;SID 2 PLAYERID 4 AI 0",
         "SID 2 PLAYERID 4 AI 0;SID 2 PLAYERID 4 AI 1;SID 2 PLAYERID 4 AI 1;SID 2 PLAYERID 4 AI 0;"},
        {6, "SID 2 PLAYERID 3 ?OPTIONS FOREIGN",
         "SID 2 PLAYERID 3 OPTIONS virtualoperatingcostforeigntracks 2.0;"},
        {6, "SID 2 PLAYERID 3 ?OPTIONS",
         "SID 2 PLAYERID 3 OPTIONS endbuildingstage 0 virtualbuildingcostweightbuilding 1.0 "
         "virtualbuildingcostweightinterconnect 0.5 virtualbuildingcostweightoperating 0.3 "
         "virtualoperatingcostforeigntracks 2.0;"},
        {5, "SID 2 PLAYERID 3 NAME x;SID 2 PLAYERID 3 AI 1",
         "SID 2 PLAYERID 3 ERROR NAME \"Not allowed while another client is connected.\";SID 2 PLAYERID 3 "
         "ERROR AI \"Not allowed while another client is connected.\";"},
    };
    for (const TClientCase& c : cases)
        EXPECT_EQ(Run(c.Request, c.Client), c.Reply) << c.Request;
}

// One client may keep kMaxSessionsPerClient sessions that it created; a removed one no longer counts, nor
// do those of a client that has gone. Each refusal leaves a log line.
// Nobody holds a player of any game after a restart, which this stop and these closes leave as well: a game
// that has been played may then be removed only by a client that takes one of its players, while a game
// never started may be removed by anyone, as before. DELETABLE tells each client which.
TEST_F(GameCommandsTest, AGameThatHasBeenPlayedIsRemovedOnlyByOneOfItsPlayers) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START");
    ASSERT_TRUE(server_->IsSessionRunning(1));
    Run("SID 1 STOP");
    Run("CLOSE", 5, rfTrusted);
    Run("addsession MAP 7 ADDPLAYER Cid CONNECT", 6);
    Run("CLOSE", 6, rfTrusted);
    const auto deletable = [this](TSessionID session, TClientID client) {
        const std::string info = Run("SID " + std::to_string(session) + " ?INFO", client);
        const size_t at = info.find(" DELETABLE ");
        return at == std::string::npos ? std::string("none: " + info) : info.substr(at + 11, 1);
    };
    EXPECT_EQ(deletable(1, 7), "0");
    EXPECT_EQ(Run("REMOVESESSION 1", 7), "ERROR REMOVESESSION \"Cannot remove a session that has been played "
                                         "without holding one of its players.\";");
    EXPECT_EQ(Run("SID 1 REMOVE", 7), "SID 1 ERROR REMOVE \"Cannot remove a session that has been played "
                                      "without holding one of its players.\";");
    EXPECT_TRUE(server_->HasSession(1));

    // One of its players may.
    EXPECT_EQ(Run("SID 1 PLAYERID 1 CONNECT", 8), "SID 1 PLAYERID 1 CONNECT OK;");
    EXPECT_EQ(deletable(1, 8), "1");
    EXPECT_EQ(deletable(1, 7), "0");
    EXPECT_EQ(Run("REMOVESESSION 1", 8), "REMOVESESSION 1;NOTICE SESSIONLISTCHANGE;");

    // A game never started, still anyone's to remove.
    EXPECT_EQ(deletable(2, 7), "1");
    EXPECT_EQ(Run("REMOVESESSION 2", 7), "REMOVESESSION 2;NOTICE SESSIONLISTCHANGE;");
}

TEST_F(GameCommandsTest, AClientCreatesAtMostItsShareOfSessions) {
    for (int32_t i = 1; i <= kMaxSessionsPerClient; ++i)
        ASSERT_EQ(Run("addsession"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {i}));
    const std::string refusal = Format("ERROR ADDSESSION \"At most %0:d sessions created by one client "
                                       "(kMaxSessionsPerClient).\";",
                                       {kMaxSessionsPerClient});
    const size_t logs = server_->Logs.size();
    EXPECT_EQ(Run("addsession NAME More"), refusal);
    ASSERT_EQ(server_->Logs.size(), logs + 1);
    EXPECT_NE(server_->Logs.back().find("Client 5: At most"), std::string::npos) << server_->Logs.back();
    EXPECT_EQ(server_->GetSessionCount(), kMaxSessionsPerClient) << "the refused session does not exist";

    EXPECT_EQ(Run("addsession", 6), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 1}))
        << "the cap is the client's";
    EXPECT_EQ(Run("REMOVESESSION 3"), "REMOVESESSION 3;NOTICE SESSIONLISTCHANGE;");
    EXPECT_EQ(Run("addsession"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 2}));
    EXPECT_EQ(Run("addsession"), refusal);
    Run("CLOSE", 5, rfTrusted);
    EXPECT_EQ(Run("addsession"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 3}))
        << "a client id handed out again starts afresh";
}

// Requests from one origin (the hub's name for an address or a user) count together, however many
// connections bring them; a connection of the origin that has gone leaves its sessions counted.
TEST_F(GameCommandsTest, SessionsCountForTheOriginThatCreatedThem) {
    auto add = [this](TClientID client, const std::string& origin) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest("addsession", client);
        item->SetOrigin(origin);
        processor_->ProcessItem(*item, true);
        return ReplyText(*item);
    };
    TClientID client = 10;
    for (int32_t i = 1; i <= kMaxSessionsPerClient; ++i) {
        ASSERT_EQ(add(++client, "address 10.0.0.1"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {i}));
        Run("CLOSE", client, rfTrusted);
    }
    EXPECT_EQ(
        add(++client, "address 10.0.0.1"),
        Format("ERROR ADDSESSION \"At most %0:d sessions created by one client (kMaxSessionsPerClient).\";",
               {kMaxSessionsPerClient}));
    EXPECT_EQ(add(client, "address 10.0.0.2"),
              Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 1}));
    EXPECT_EQ(Run("REMOVESESSION 3"), "REMOVESESSION 3;NOTICE SESSIONLISTCHANGE;");
    EXPECT_EQ(add(client, "address 10.0.0.1"),
              Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 2}))
        << "a removed session no longer counts";
}

// An alias runs as the client that sent it: sessions made through one count for the request's origin, so
// that closing the connection and coming back does not free its slots, and its refusal names the origin.
TEST_F(GameCommandsTest, SessionsMadeThroughAnAliasCountForTheOriginThatSentIt) {
    auto send = [this](TClientID client, const std::string& text) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest(text, client);
        item->SetOrigin("address 10.0.0.1");
        processor_->ProcessItem(*item, true);
        return ReplyText(*item);
    };
    TClientID client = 10;
    for (int32_t i = 1; i <= kMaxSessionsPerClient; ++i) {
        ++client;
        send(client, "alias MK \"addsession NAME junk\"");
        ASSERT_EQ(send(client, "MK"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {i}));
        Run("CLOSE", client, rfTrusted);
    }
    ++client;
    send(client, "alias MK \"addsession NAME junk\"");
    EXPECT_EQ(
        send(client, "MK"),
        Format("ERROR ADDSESSION \"At most %0:d sessions created by one client (kMaxSessionsPerClient).\";",
               {kMaxSessionsPerClient}));
    EXPECT_EQ(server_->GetSessionCount(), kMaxSessionsPerClient);
    Run("CLOSE", client, rfTrusted);
    EXPECT_EQ(Run("addsession", client),
              Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessionsPerClient + 1}))
        << "another sender is not held back";
}

// A session created and left is removed once nobody has held it for its lifetime; one that was started,
// or that a client holds, stays. Each removal leaves a log line.
TEST_F(GameCommandsTest, ASessionNeverStartedAndLeftForItsLifetimeIsRemoved) {
    const double lifetime = static_cast<double>(kUnusedSessionLifetimeHours) / 24.0;
    const TDateTime start = now_;
    Run("addsession NAME left");
    Run("addsession NAME held ADDPLAYER Ann CONNECT", 6);
    Run("addsession NAME released ADDPLAYER Ben CONNECT", 7);
    Run("addsession MAP 7 ADDPLAYER Cid CONNECT ADDPLAYER Dan CONNECT START", 8);
    ASSERT_TRUE(server_->IsSessionRunning(4));
    Run("CLOSE", 8, rfTrusted);
    now_ = start + lifetime / 2;
    Run("CLOSE", 7, rfTrusted);
    const struct {
        double After;
        std::vector<TSessionID> Left;
    } steps[] = {
        {lifetime - 1.0e-4, {1, 2, 3, 4}},
        {lifetime, {2, 3, 4, 5}},
        {lifetime * 1.5, {2, 4, 5, 6}},
    };
    for (const auto& step : steps) {
        now_ = start + step.After;
        const size_t logs = server_->Logs.size();
        const TSessionID created = server_->NewSession();
        std::vector<TSessionID> left = server_->GetSessionIDs().TakeRest();
        left.erase(std::remove(left.begin(), left.end(), created), left.end());
        EXPECT_EQ(left, step.Left) << step.After;
        EXPECT_EQ(server_->Logs.size() - logs, step.After < lifetime ? 0u : 1u) << step.After;
    }
    EXPECT_EQ(server_->Logs.back(), Format("Session 3 was never started and no client has held it for %0:d "
                                           "hours: it is removed",
                                           {kUnusedSessionLifetimeHours}));
}

// A game that was started and that no client has held for its lifetime is removed as one never started is,
// with a log line: games started and left would otherwise hold every place for good. When it was last held
// survives a stop and a start of the server.
TEST_F(GameCommandsTest, AStartedGameLeftForItsLifetimeIsRemovedAlsoAcrossARestart) {
    const double lifetime = static_cast<double>(kUnheldGameLifetimeDays);
    const TDateTime start = now_;
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START", 6);
    Run("addsession MAP 7 ADDPLAYER Cid CONNECT ADDPLAYER Dan CONNECT START", 7);
    ASSERT_TRUE(server_->IsSessionRunning(1));
    ASSERT_TRUE(server_->IsSessionRunning(2));
    Run("CLOSE", 6, rfTrusted);
    now_ = start + lifetime / 2;
    Run("CLOSE", 7, rfTrusted);
    ASSERT_TRUE(server_->SaveGame());
    processor_.reset();
    server_ = new TTestServer(DefaultMapFile(), nullptr, [this] { return now_; });
    processor_ = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server_));
    server_->Initialize(folder_.Path());
    ASSERT_EQ(server_->GetSessionIDs().TakeRest(), (std::vector<TSessionID>{1, 2}));

    const struct {
        double After;
        std::vector<TSessionID> Left;
        std::string Log;
    } steps[] = {
        {lifetime - 1.0e-4, {1, 2}, ""},
        {lifetime, {2}, "Session 1"},
        {lifetime * 1.5 - 1.0e-4, {2}, ""},
        {lifetime * 1.5, {}, "Session 2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.After);
        now_ = start + step.After;
        server_->Logs.clear();
        server_->NewSession();
        std::vector<TSessionID> left = server_->GetSessionIDs().TakeRest();
        std::erase_if(left, [](TSessionID id) { return id > 2; });
        EXPECT_EQ(left, step.Left);
        std::vector<std::string> removed = server_->Logs;
        std::erase_if(removed,
                      [](const std::string& line) { return line.find("was started") == std::string::npos; });
        if (step.Log.empty()) {
            EXPECT_TRUE(removed.empty()) << removed.front();
        } else {
            ASSERT_EQ(removed.size(), 1u);
            EXPECT_EQ(removed.front(),
                      Format("%0:s was started and no client has held it for %1:d days: it is "
                             "removed",
                             {step.Log, kUnheldGameLifetimeDays}));
        }
    }
}

// The server as a restart leaves it: the games saved, and a new server that has read them.
void RestartServer(std::unique_ptr<TTestCP>& processor, TTestServer*& server, const std::string& folder,
                   const std::function<TDateTime()>& clock) {
    processor.reset();
    server = new TTestServer(DefaultMapFile(), nullptr, clock);
    processor = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server));
    server->Initialize(folder);
}

// Whether game 1 is left once a session is created at the time, which removes those left unheld too long.
bool GameLeftAt(TTestServer& server, TDateTime& now, TDateTime at) {
    now = at;
    server.NewSession();
    return server.HasSession(1);
}

// A stop lets go of every seat of every game, those after a free one included, and notes that each game was
// held until then: a game played up to the stop counts its lifetime from the stop, across the restart.
TEST_F(GameCommandsTest, AStopLetsGoOfEverySeatAndNotesThatEachGameWasHeldUntilThen) {
    const double lifetime = static_cast<double>(kUnheldGameLifetimeDays);
    const TDateTime start = now_;
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START", 6);
    EXPECT_EQ(Run("SID 1 PLAYERID 1 DISCONNECT", 6), "SID 1 PLAYERID 1 DISCONNECT OK;");
    ASSERT_EQ(server_->GetPlayerConnectedClient(1, 2), 6u);
    now_ = start + lifetime;
    Run("TERMINATE", 0, rfTrusted);
    EXPECT_EQ(server_->GetPlayerConnectedClient(1, 2), 0u) << "the seat after the free one";

    RestartServer(processor_, server_, folder_.Path(), [this] { return now_; });
    EXPECT_TRUE(GameLeftAt(*server_, now_, start + lifetime * 2 - 1.0e-4));
    EXPECT_FALSE(GameLeftAt(*server_, now_, start + lifetime * 2));
}

// A time of the last hold saved ahead of the clock (the clock was set back since, or the row changed by hand)
// counts from the start that reads it: the game still goes once nobody has held it for its lifetime.
TEST_F(GameCommandsTest, ALastHoldSavedAheadOfTheClockCountsFromTheStartThatReadsIt) {
    const double lifetime = static_cast<double>(kUnheldGameLifetimeDays);
    const TDateTime start = now_;
    now_ = start + 100.0;
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT START", 6);
    Run("CLOSE", 6, rfTrusted);
    ASSERT_TRUE(server_->SaveGame());
    now_ = start;
    RestartServer(processor_, server_, folder_.Path(), [this] { return now_; });
    ASSERT_EQ(server_->GetSessionIDs().TakeRest(), (std::vector<TSessionID>{1}));
    EXPECT_TRUE(GameLeftAt(*server_, now_, start + lifetime - 1.0e-4));
    EXPECT_FALSE(GameLeftAt(*server_, now_, start + lifetime));
}

TEST_F(GameCommandsTest, TheServerHoldsAtMostItsCapOfSessions) {
    for (int32_t i = 1; i < kMaxSessions; ++i)
        server_->NewSession();
    EXPECT_EQ(Run("addsession"), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessions}));
    const size_t logs = server_->Logs.size();
    EXPECT_EQ(
        Run("addsession", 6),
        Format("ERROR ADDSESSION \"At most %0:d sessions on the server (kMaxSessions).\";", {kMaxSessions}));
    EXPECT_EQ(server_->Logs.size(), logs + 1);
    EXPECT_THROW(server_->NewSession(), Error) << "the host's sessions count too";
    EXPECT_EQ(Run("REMOVESESSION 1", 6), "REMOVESESSION 1;NOTICE SESSIONLISTCHANGE;");
    EXPECT_EQ(Run("addsession", 6), Format("SID %0:d;NOTICE SESSIONLISTCHANGE;", {kMaxSessions + 1}));
}

// A name goes out in every session list, notice and save: one past its cap is refused with an error that
// names the cap, and nothing of the command takes effect.
TEST_F(GameCommandsTest, SessionAndPlayerNamesAreCapped) {
    Run("addsession NAME Old ADDPLAYER Ann");
    const std::string longSession(kMaxSessionNameLength + 1, 's');
    const std::string longPlayer(kMaxPlayerNameLength + 1, 'p');
    const std::string sessionError =
        Format("\"A session name has at most %0:d bytes (kMaxSessionNameLength).\"",
               {static_cast<int64_t>(kMaxSessionNameLength)});
    const std::string playerError = Format("\"A player name has at most %0:d bytes (kMaxPlayerNameLength).\"",
                                           {static_cast<int64_t>(kMaxPlayerNameLength)});
    const TCase cases[] = {
        {"SID 1 NAME " + longSession, "SID 1 ERROR NAME " + sessionError + ";"},
        {"addsession NAME " + longSession, "ERROR ADDSESSION " + sessionError + ";"},
        {"addsession ADDPLAYER " + longPlayer, "ERROR ADDSESSION " + playerError + ";"},
        {"addsession ADDPLAYER Bob red ADDPLAYER " + longPlayer + " CONNECT",
         "ERROR ADDSESSION " + playerError + ";"},
        {"SID 1 ADDPLAYER " + longPlayer, "SID 1 ERROR ADDPLAYER " + playerError + ";"},
        {"SID 1 PLAYERID 1 NAME " + longPlayer, "SID 1 PLAYERID 1 ERROR NAME " + playerError + ";"},
        {"?SESSIONLIST;SID 1 ?PLAYERS;SID 1 PLAYERID 1 ?NAME",
         "SESSIONLIST 1 Old 0 2026-03-09T12:00:00Z;SID 1 PLAYERS 1;SID 1 PLAYERID 1 NAME Ann;"},
        // At the cap itself, and words that are no player name, pass.
        {"SID 1 NAME " + longSession.substr(1), "SID 1 NAME " + longSession.substr(1) + ";"},
        {"SID 1 PLAYERID 1 NAME " + longPlayer.substr(1),
         "SID 1 PLAYERID 1 NAME " + longPlayer.substr(1) + ";"},
        {"addsession " + longPlayer + " ADDPLAYER " + longPlayer.substr(1) + " red CONNECT",
         "SID 2;NOTICE SESSIONLISTCHANGE;SID 2 PLAYERS 2;SID 2 PLAYERID 2 CONNECT OK;"},
    };
    const size_t logs = server_->Logs.size();
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request.substr(0, 40);
    EXPECT_EQ(server_->Logs.size(), logs + 2) << "one log line for the first refusal of each cap";
}

// A chat text goes to every client of the session: one past its cap, counted over all its words, is refused
// with an error that names the cap and goes to nobody; the longest line of the client's chat passes.
TEST_F(GameCommandsTest, AChatTextIsCapped) {
    Run("addsession ADDPLAYER Ann CONNECT");
    const std::string atCap(kMaxChatTextBytes, 'c');
    const std::string refused =
        Format("SID 1 ERROR CHAT \"A chat text has at most %0:d bytes (kMaxChatTextBytes).\";",
               {static_cast<int64_t>(kMaxChatTextBytes)});
    const TCase cases[] = {
        {"SID 1 CHAT " + atCap, "SID 1 CHAT OK;"},
        {"SID 1 CHAT " + atCap.substr(1) + " c", "SID 1 CHAT OK;"},
        {"SID 1 CHAT " + atCap + "c", refused},
        {"SID 1 CHAT " + atCap + " c", refused},
    };
    const size_t logs = server_->Logs.size();
    for (const TCase& c : cases) {
        const std::string reply = Run(c.Request);
        // A refusal is the whole reply: nothing went out.
        if (c.Reply == refused)
            EXPECT_EQ(reply, refused) << c.Request.size();
        else
            EXPECT_EQ(reply.substr(0, c.Reply.size()), c.Reply) << c.Request.size();
    }
    EXPECT_EQ(server_->Logs.size(), logs + 1) << "one log line for the first refusal";
}

// A client may send refused lines back to back: its first refusal at each cap is logged, the rest are counted
// and summed up once a period has passed. Another client's first refusal is news again.
TEST_F(GameCommandsTest, RefusalsAtACapAreLoggedOnceAClientThenCounted) {
    auto now = std::chrono::steady_clock::now();
    processor_->ClientLog().SetClock([&now] { return now; });
    Run("addsession NAME Old ADDPLAYER Ann CONNECT");
    // Up to the client's cap, without a refusal.
    const auto fill = [this](TClientID client, int32_t created) {
        for (; created < kMaxSessionsPerClient; ++created)
            ASSERT_EQ(Run("addsession", client).rfind("SID ", 0), 0u);
    };
    const struct {
        std::string Cap;
        std::string Request;
        std::function<void()> Fill;
    } cases[] = {
        {"kMaxSessionNameLength", "SID 1 NAME " + std::string(kMaxSessionNameLength + 1, 's'), {}},
        {"kMaxPlayerNameLength", "SID 1 ADDPLAYER " + std::string(kMaxPlayerNameLength + 1, 'p'), {}},
        {"kMaxChatTextBytes", "SID 1 CHAT " + std::string(kMaxChatTextBytes + 1, 'c'), {}},
        // Any client may set the rules of a session that nobody holds.
        {"kMaxRuleValueBytes", "SID 2 RULES HomeTowns " + std::string(kMaxRuleValueBytes + 1, 'x'),
         [this] { server_->NewSession(); }},
        {"kMaxRuleListItems",
         "SID 2 RULES RaceBonus2 \"" + std::string(2 * kMaxRuleListItems, ',') + "\"",
         {}},
        {"kMaxOptionValueBytes", "OPTIONS TileFormat " + std::string(kMaxOptionValueBytes + 1, 'x'), {}},
        {"kMaxAliasesPerClient", "alias ONEMORE ?maps",
         [this] {
             for (TClientID client : {5, 6})
                 for (int i = 0; i < kMaxAliasesPerClient; ++i)
                     ASSERT_EQ(
                         Run(Format("alias A%0:d_%1:d ?maps", {static_cast<int32_t>(client), i}), client)
                             .rfind("ALIAS ", 0),
                         0u);
         }},
        {"kMaxSessionsPerClient", "addsession",
         [&] {
             fill(5, 1);
             fill(6, 0);
         }},
        {"kMaxSessions", "addsession",
         [this] {
             while (server_->GetSessionCount() < kMaxSessions)
                 server_->NewSession();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cap);
        if (c.Fill) c.Fill();
        server_->Logs.clear();
        for (int i = 0; i < 20; ++i)
            ASSERT_NE(Run(c.Request).find("(" + c.Cap + ")"), std::string::npos);
        ASSERT_NE(Run(c.Request, 6).find("(" + c.Cap + ")"), std::string::npos);
        ASSERT_EQ(server_->Logs.size(), 2u) << ::testing::PrintToString(server_->Logs);
        EXPECT_EQ(server_->Logs[0].rfind("Client 5: ", 0), 0u) << server_->Logs[0];
        EXPECT_NE(server_->Logs[0].find(c.Cap), std::string::npos) << server_->Logs[0];
        EXPECT_EQ(server_->Logs[1].rfind("Client 6: ", 0), 0u) << server_->Logs[1];
        now += kLogSummaryPeriod;
        Run(c.Request);
        ASSERT_EQ(server_->Logs.size(), 3u);
        EXPECT_EQ(server_->Logs[2].rfind("20 more like this in 60 s, the last: Client 5: ", 0), 0u)
            << server_->Logs[2];
    }
}

TEST_F(GameCommandsTest, AFullSessionTakesNoMorePlayersYetIsAnnounced) {
    // The parts before the seventh ADDPLAYER have taken effect; those after it, and the CONNECT and START
    // parts, have not.
    EXPECT_EQ(
        Run("addsession NAME Full ADDPLAYER a CONNECT ADDPLAYER b ADDPLAYER c ADDPLAYER d ADDPLAYER e "
            "ADDPLAYER f ADDPLAYER g MAP 7 START"),
        "NOTICE SESSIONLISTCHANGE;SID 1 PLAYERS 1 2 3 4 5 6;ERROR ADDSESSION \"Maximum number of players "
        "reached\";");
    const TCase cases[] = {
        {"?SESSIONLIST", "SESSIONLIST 1 Full 0 2026-03-09T12:00:00Z;"},
        {"SID 1 ?MAP;SID 1 ?CONNECTED", "SID 1 MAP \"\";SID 1 CONNECTED 0;"},
        {"SID 1 ADDPLAYER h", "SID 1 ERROR ADDPLAYER \"Maximum number of players reached\";"},
        {"SID 1 ?PLAYERS", "SID 1 PLAYERS 1 2 3 4 5 6;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
}

// The reply with the ticket of each LATEST delivery written "#"; the tickets are added to `tickets`.
std::string WithoutTickets(std::string reply, std::vector<int64_t>& tickets) {
    for (size_t at = reply.find("SENDTO LATEST "); at != std::string::npos;
         at = reply.find("SENDTO LATEST ", at)) {
        const size_t number = reply.find(' ', at + 14) + 1;
        const size_t end = reply.find(' ', number);
        tickets.push_back(std::stoll(reply.substr(number, end - number)));
        reply.replace(number, end - number, "#");
        at = number;
    }
    return reply;
}

// Client 5 takes notices, clients 8 and 9 direct updates; each update shows the values its receiver
// sees, of a player and of the session alike. Each direct update holds its state whole and says which, with
// the ticket it took as it began to read it, so that an older one cannot overtake it on its way.
TEST_F(GameCommandsTest, DirectUpdatesShowTheValuesOfTheirReceiver) {
    Run("addsession ADDPLAYER Ann red CONNECT ADDPLAYER Ben blue");
    for (TClientID client : {8, 9})
        Run("OPTIONS DirectUpdate 1", client);
    for (TClientID client : {5, 8, 9})
        Run("SID 1 NOTIFY 1", client);
    const std::string date = "2026-03-09T12:00:00Z";
    const TClientCase cases[] = {
        {5, "SID 1 NAME Game",
         "SID 1 NAME Game;REPROCESS SENDTO 5 SID 1 CHANGE;REPROCESS SENDTO LATEST 1:SESSION # 8 SID 1 QINFO "
         "Game " +
             date +
             " \"\" 0 -1 0 2 6 0 0 0 0 0 0 0 0 0 0;REPROCESS SENDTO LATEST 1:SESSION # 9 SID 1 QINFO Game " +
             date + " \"\" 0 -1 0 2 6 0 0 0 0 0 0 0 0 0 0;"},
        {8, "SID 1 PLAYERID 2 CONNECT",
         "SID 1 PLAYERID 2 CONNECT OK;REPROCESS SENDTO 5 SID 1 PLAYERID 2 CHANGE;REPROCESS SENDTO LATEST "
         "1:PLAYERID:2 # 8 "
         "SID 1 PLAYERID 2 QINFO Ben #0000FF #0000FF 20 0 0 0 0 0 1 1 0;REPROCESS SENDTO LATEST 1:PLAYERID:2 "
         "# 9 SID 1 PLAYERID 2 QINFO "
         "Ben #0000FF #0000FF 20 0 0 0 0 0 0 0 0;"},
        {8, "SID 1 PLAYERID 2 NAME Bert",
         "SID 1 PLAYERID 2 NAME Bert;REPROCESS SENDTO 5 SID 1 PLAYERID 2 CHANGE;REPROCESS SENDTO LATEST "
         "1:PLAYERID:2 # 8 "
         "SID 1 PLAYERID 2 QINFO Bert #0000FF #0000FF 20 0 0 0 0 0 1 1 0;REPROCESS SENDTO LATEST "
         "1:PLAYERID:2 # 9 SID 1 PLAYERID 2 QINFO "
         "Bert #0000FF #0000FF 20 0 0 0 0 0 0 0 0;"},
        // Client 8 now holds Ben: its update says so, whoever changed the session.
        {9, "SID 1 NAME Play",
         "SID 1 NAME Play;REPROCESS SENDTO 5 SID 1 CHANGE;REPROCESS SENDTO LATEST 1:SESSION # 8 SID 1 QINFO "
         "Play " +
             date +
             " \"\" 0 -1 0 2 6 0 1 0 0 0 0 0 0 0 0;REPROCESS SENDTO LATEST 1:SESSION # 9 SID 1 QINFO Play " +
             date + " \"\" 0 -1 0 2 6 0 0 0 0 0 0 0 0 0 0;"},
    };
    std::vector<int64_t> tickets;
    for (const TClientCase& c : cases)
        EXPECT_EQ(WithoutTickets(Run(c.Request, c.Client), tickets), c.Reply) << c.Request;
    // One ticket for the update of all receivers, a later one for each later update.
    ASSERT_EQ(tickets.size(), 8u);
    for (size_t i = 0; i < tickets.size(); i += 2) {
        EXPECT_EQ(tickets[i], tickets[i + 1]);
        if (i > 0) {
            EXPECT_GT(tickets[i], tickets[i - 1]);
        }
    }
}

// Another request may announce the session between a name change and the end of the request that made it
// (here client 9's, run as the name is set): the name request still delivers the session to its direct
// client, whose reply shows the name it gave, so that the session as the game holds it comes after that.
TEST_F(GameCommandsTest, ANameRequestDeliversTheSessionWhenAnotherAnnouncedItFirst) {
    Run("addsession ADDPLAYER Ann CONNECT");
    for (TClientID client : {8, 9}) {
        Run("OPTIONS DirectUpdate 1", client);
        Run("SID 1 NOTIFY 1", client);
    }
    std::string between;
    server_->AfterSessionName = [&] { between = Run("SID 1 ?NAME", 9); };
    std::vector<int64_t> tickets;
    const std::string reply = WithoutTickets(Run("SID 1 NAME Mine", 8), tickets);
    server_->AfterSessionName = nullptr;
    EXPECT_NE(between.find("REPROCESS SENDTO LATEST 1:SESSION "), std::string::npos) << between;
    EXPECT_EQ(reply.rfind("SID 1 NAME Mine;", 0), 0u) << reply;
    EXPECT_NE(reply.find("REPROCESS SENDTO LATEST 1:SESSION # 8 SID 1 QINFO Mine "), std::string::npos)
        << reply;
}

TEST_F(GameCommandsTest, AMaxPlayersRuleIsBoundedByTheSeatsOfTheGame) {
    Run("addsession ADDPLAYER Ann CONNECT ADDPLAYER Ben");
    const TCase cases[] = {
        {"SID 1 RULES MaxPlayers 100000", "SID 1 RULES maxplayers 6;"},
        {"SID 1 RULES MaxPlayers 1E9", "SID 1 RULES maxplayers 6;"},
        {"SID 1 RULES MaxPlayers 4", "SID 1 RULES maxplayers 4;"},
        {"SID 1 RULES MaxPlayers 7", "SID 1 RULES maxplayers 6;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request;
    // Also a rule written past the commands seats no seventh player.
    server_->SetSessionRuleInteger(1, "MaxPlayers", 100000);
    EXPECT_EQ(server_->GetSessionMaxPlayers(1), 6);
    EXPECT_EQ(
        Run("SID 1 ADDPLAYER c;SID 1 ADDPLAYER d;SID 1 ADDPLAYER e;SID 1 ADDPLAYER f;SID 1 ADDPLAYER g"),
        "SID 1 PLAYERID 3;SID 1 PLAYERID 4;SID 1 PLAYERID 5;SID 1 PLAYERID 6;SID 1 ERROR ADDPLAYER "
        "\"Maximum number of players reached\";");
}

TEST_F(GameCommandsTest, DieFacesAreReadAsTheListTheyNameOrRefused) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben");
    const TCase cases[] = {
        // The form the game database keeps its lists in, and the rule's own.
        {"SID 1 RULES BuildingStageDice [15]", "SID 1 RULES buildingstagedice 15;"},
        {"SID 1 RULES OperatingStageDice \"[2, 4,6]\"", "SID 1 RULES operatingstagedice \"2;4;6\";"},
        {"SID 1 RULES OperatingStageDice \"3;5\"", "SID 1 RULES operatingstagedice \"3;5\";"},
        // Nothing that leaves a stage without dice: the rule keeps its list.
        {"SID 1 RULES BuildingStageDice 0", "SID 1 RULES;"},
        {"SID 1 RULES BuildingStageDice []", "SID 1 RULES;"},
        {"SID 1 RULES BuildingStageDice \"4;x\"", "SID 1 RULES;"},
        {"SID 1 RULES BuildingStageDice \"[4,-1]\"", "SID 1 RULES;"},
        {"SID 1 RULES BuildingStageDice 2.5", "SID 1 RULES;"},
        {"SID 1 RULES BuildingStageDice", "SID 1 RULES;"},
        {"SID 1 ?RULES stagedice", "SID 1 RULES buildingstagedice 15 operatingstagedice \"3;5\";"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request;

    Run("SID 1 PLAYERID 2 CONNECT", 6);
    ASSERT_EQ(Run("SID 1 START"), "SID 1 START OK;");
    const TPlayerID active = server_->GetActivePlayerID(1);
    ASSERT_NE(active, 0u);
    const std::string head = "SID 1 PLAYERID " + std::to_string(active) + " ROLL ";
    const std::string roll = Run("SID 1 PLAYERID " + std::to_string(active) + " ROLL", active == 1 ? 5 : 6);
    ASSERT_EQ(roll.rfind(head, 0), 0u) << roll;
    std::istringstream dice(roll.substr(head.size(), roll.find(';') - head.size()));
    int count = 0;
    int total = 0;
    for (int die; dice >> die; ++count)
        total += die;
    EXPECT_EQ(count, 3) << roll;
    EXPECT_EQ(total, 15) << roll;
}

TEST_F(GameCommandsTest, ARuleRefusesAValueOutsideItsBoundsAndKeepsItsOwn) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben");
    const std::string kept = Run("SID 1 ?RULES");
    const std::string amount = "an amount from 0 to 1000000";
    const TCase refused[] = {
        {"SID 1 RULES InitialCredit -Inf", "Rule InitialCredit takes " + amount + ", not -Inf."},
        {"SID 1 RULES InitialCredit Inf", "Rule InitialCredit takes " + amount + ", not Inf."},
        {"SID 1 RULES InitialCredit Nan", "Rule InitialCredit takes " + amount + ", not Nan."},
        {"SID 1 RULES InitialCredit abc", "Rule InitialCredit takes " + amount + ", not abc."},
        // Overflows after a few bonuses.
        {"SID 1 RULES TownConnectionBonus 1e308",
         "Rule TownConnectionBonus takes " + amount + ", not 1e308."},
        {"SID 1 RULES PurchaseFerry -6", "Rule PurchaseFerry takes " + amount + ", not -6."},
        {"SID 1 RULES BuildingCostLand -Inf",
         "Rule BuildingCostLand takes " + amount + " or +Inf, not -Inf."},
        {"SID 1 RULES RaceBonus2 \"[20,1e300]\"", "Rule RaceBonus2 takes " + amount + ", not [20,1e300]."},
        {"SID 1 RULES JointVentureBuildingRatio 1.5",
         "Rule JointVentureBuildingRatio takes a share from 0 to 1, not 1.5."},
        {"SID 1 RULES EndOperatingStageRaces 1e9",
         "Rule EndOperatingStageRaces takes a count from -1 to 100000, not 1e9."},
        {"SID 1 RULES StartDelay Inf",
         "Rule StartDelay takes a number of seconds from 0 to 604800, not Inf."},
        {"SID 1 RULES InterconnectionCostTypeJointVenture 3",
         "Rule InterconnectionCostTypeJointVenture takes a choice from 0 to 2, not 3."},
        // One refused value refuses the request: the rules stay one set.
        {"SID 1 RULES InitialCredit 30 TownConnectionBonus Inf",
         "Rule TownConnectionBonus takes " + amount + ", not Inf."},
    };
    server_->Logs.clear();
    for (const TCase& c : refused)
        EXPECT_EQ(RunNow(c.Request), "SID 1 ERROR RULES \"" + c.Reply + "\";") << c.Request;
    // A client may send refused values one after another: the first is logged, the rest counted.
    EXPECT_EQ(server_->Logs, std::vector<std::string>{"Client 5: session 1: " + refused[0].Reply});
    EXPECT_EQ(Run("SID 1 ?RULES"), kept);

    const TCase taken[] = {
        {"SID 1 RULES InitialCredit 1000000", "SID 1 RULES initialcredit 1000000;"},
        // Terrain that cannot be built on, as a map without the rule has it.
        {"SID 1 RULES BuildingCostHill +Inf", "SID 1 RULES buildingcosthill +Inf;"},
        {"SID 1 RULES RaceBonus2 \"30;15\"", "SID 1 RULES racebonus2 \"30;15\";"},
        {"SID 1 RULES MinRouteLength -1", "SID 1 RULES minroutelength -1;"},
        // The largest choice.
        {"SID 1 RULES InterconnectionCostTypeJointVenture 2",
         "SID 1 RULES interconnectioncosttypejointventure 2;"},
        {"SID 1 RULES InitialCredit 20", "SID 1 RULES initialcredit 20;"},
    };
    for (const TCase& c : taken)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request;

    // What the build charges stays a number, and the game saves.
    Run("SID 1 PLAYERID 2 CONNECT", 6);
    ASSERT_EQ(Run("SID 1 START"), "SID 1 START OK;");
    const TPlayerID active = server_->GetActivePlayerID(1);
    server_->SetPlayerBuildingAllowance(1, active, 20);
    // Up to town 23 at 105, which earns the bonus.
    for (TTileID tile : {101u, 102u, 103u, 104u})
        BuildEdge(active, tile, mdRight);
    EXPECT_EQ(server_->GetPlayerCredit(1, active), 26);
    ASSERT_FALSE(server_->GetSideCharges(1).empty());
    for (const auto& kept : server_->GetSideCharges(1))
        for (const TSideCharge& paid : kept.Charge)
            EXPECT_TRUE(std::isfinite(paid.Allowance) && std::isfinite(paid.Credit));
    EXPECT_EQ(Run("save"), "SAVE OK;");
}

// A rule value and an option value live in the server's memory, and rule values in every save, and any
// client may set the rules of a session nobody holds: one past its cap is refused with an error that names
// the cap and changes nothing of the request; exactly at it, the value is taken.
TEST_F(GameCommandsTest, RuleAndOptionValuesAreCappedInSize) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT");
    const std::string keptRules = Run("SID 1 ?RULES");
    const std::string keptOptions = Run("?OPTIONS") + Run("SID 1 PLAYERID 1 ?OPTIONS");
    const std::string bytesAtCap(kMaxRuleValueBytes, 'x');
    std::string itemsAtCap = "1";
    for (size_t i = 1; i < kMaxRuleListItems; ++i)
        itemsAtCap += i % 2 == 0 ? ",1" : ";1";
    const std::string optionAtCap(kMaxOptionValueBytes, 'x');
    const std::string ruleBytes = Format(
        "SID 1 ERROR RULES \"Rule HomeTowns takes at most %0:d bytes (kMaxRuleValueBytes), not %1:d.\";",
        {static_cast<int64_t>(kMaxRuleValueBytes), static_cast<int64_t>(kMaxRuleValueBytes + 1)});
    const std::string ruleItems = Format(
        "SID 1 ERROR RULES \"Rule RaceBonus takes at most %0:d items (kMaxRuleListItems), not %1:d.\";",
        {static_cast<int64_t>(kMaxRuleListItems), static_cast<int64_t>(kMaxRuleListItems + 1)});
    const std::string option = Format("\"An option value has at most %0:d bytes (kMaxOptionValueBytes).\";",
                                      {static_cast<int64_t>(kMaxOptionValueBytes)});
    const TCase refused[] = {
        {"SID 1 RULES HomeTowns " + bytesAtCap + "x", ruleBytes},
        {"SID 1 RULES RaceBonus \"" + itemsAtCap + ",1\"", ruleItems},
        {"SID 1 RULES RaceBonus \"[" + itemsAtCap + ";1]\"", ruleItems},
        // One refused value refuses the request: the rules stay one set.
        {"SID 1 RULES InitialCredit 30 HomeTowns " + bytesAtCap + "x", ruleBytes},
        {"OPTIONS DirectUpdate TRUE TileFormat " + optionAtCap + "x", "ERROR OPTIONS " + option},
        {"SID 1 PLAYERID 1 OPTIONS VirtualBuildingCostWeightBuilding 2 EndBuildingStage " + optionAtCap + "x",
         "SID 1 PLAYERID 1 ERROR OPTIONS " + option},
    };
    for (const TCase& c : refused)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request.substr(0, 60);
    EXPECT_EQ(Run("SID 1 ?RULES"), keptRules);
    EXPECT_EQ(Run("?OPTIONS") + Run("SID 1 PLAYERID 1 ?OPTIONS"), keptOptions);

    const TCase taken[] = {
        {"SID 1 RULES HomeTowns " + bytesAtCap, "SID 1 RULES hometowns " + bytesAtCap + ";"},
        {"SID 1 RULES RaceBonus \"" + itemsAtCap + "\"", "SID 1 RULES racebonus \"" + itemsAtCap + "\";"},
        {"OPTIONS TileFormat " + optionAtCap, "OPTIONS tileformat " + optionAtCap + ";"},
        {"SID 1 PLAYERID 1 OPTIONS EndBuildingStage " + optionAtCap,
         "SID 1 PLAYERID 1 OPTIONS endbuildingstage " + optionAtCap + ";"},
    };
    for (const TCase& c : taken)
        EXPECT_EQ(RunNow(c.Request), c.Reply) << c.Request.substr(0, 60);
}

// What a client sent reaches the log escaped, so that it can neither start a line of its own nor steer the
// operator's terminal, and past a short prefix only as its length.
TEST_F(GameCommandsTest, AClientsTextReachesTheLogEscapedAndShort) {
    Run("addsession ADDPLAYER Ann CONNECT");
    server_->Logs.clear();
    // "5", a line break, "FAKE: Server stopped." and a terminal escape.
    EXPECT_EQ(Run("SID 1 RULES InitialCredit \\NQpGQUtFOiBTZXJ2ZXIgc3RvcHBlZC4bWzMxbQ==")
                  .rfind("SID 1 ERROR RULES ", 0),
              0u);
    const std::string longName(2 * kMaxAliasLength, 'N');
    EXPECT_EQ(Run("alias " + longName + " x", 6).rfind("ERROR ALIAS ", 0), 0u);
    EXPECT_EQ(server_->Logs,
              (std::vector<std::string>{
                  "Client 5: session 1: Rule InitialCredit takes an amount from 0 to 1000000, "
                  "not 5\\x0AFAKE: Server stopped.\\x1B[31m.",
                  Format("Client 6: alias %0:s... (%1:d bytes) refused at kMaxAliasLength (%2:d)",
                         {longName.substr(0, kLogExcerptBytes), static_cast<int64_t>(longName.size()),
                          static_cast<int64_t>(kMaxAliasLength)})}));
}

// A refused rule value within the size cap still reaches the log as the refusal's short excerpt, while the
// client is answered with the refusal whole.
TEST_F(GameCommandsTest, ARefusedRuleValueIsLoggedAsAnExcerpt) {
    Run("addsession ADDPLAYER Ann CONNECT");
    server_->Logs.clear();
    const std::string value = "7" + std::string(kMaxRuleValueBytes - 1, 'x');
    const std::string reply = Run("SID 1 RULES InitialCredit " + value);
    EXPECT_NE(reply.find(value), std::string::npos) << reply.substr(0, 100);
    ASSERT_EQ(server_->Logs.size(), 1u);
    const std::string& line = server_->Logs[0];
    EXPECT_LT(line.size(), kLogExcerptBytes + 100) << line.substr(0, 300);
    EXPECT_EQ(
        line.rfind("Client 5: session 1: Rule InitialCredit takes an amount from 0 to 1000000, not 7xx", 0),
        0u)
        << line.substr(0, 300);
}

TEST_F(GameCommandsTest, AFinishedSessionLeftByItsLastHolderIsAnnounced) {
    Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben");
    Run("SID 1 PLAYERID 2 CONNECT;SID 1 START", 7);
    Run("addsession ADDPLAYER Cid");
    server_->SetSessionOperatingStage(1, true);
    server_->SetSessionFinished(1, true);
    // Leaving for another session while client 7 still holds Ben; then client 7 goes away.
    EXPECT_EQ(Run("SID 2 PLAYERID 3 CONNECT"),
              "SID 1 PLAYERID 1 DISCONNECT OK;SID 1 DISCONNECT OK;SID 2 PLAYERID 3 CONNECT OK;");
    EXPECT_EQ(Run("CLOSE", 7, rfTrusted), "SID 1 PLAYERID 2 DISCONNECT OK;NOTICE SESSIONLISTCHANGE;NOP;");
}

TEST_F(GameCommandsTest, AClientThatWentAwayIsToldOfNoSessionAgain) {
    Run("addsession ADDPLAYER Ann CONNECT;addsession ADDPLAYER Ben");
    Run("SID 1 NOTIFY 1;SID 2 NOTIFY 1", 7);
    EXPECT_EQ(Run("CLOSE", 7, rfTrusted), "");
    EXPECT_EQ(Run("SID 1 ?NOTIFY;SID 2 ?NOTIFY", 7), "SID 1 NOTIFY 0;SID 2 NOTIFY 0;");
    // The change of the one who stayed goes to nobody.
    EXPECT_EQ(Run("SID 1 PLAYERID 1 NAME Anna"), "SID 1 PLAYERID 1 NAME Anna;");
}

TEST_F(GameCommandsTest, SessionInfoCountsTheTownsAndDestinationsReachedByTrack) {
    Run("addsession MAP 7 ADDPLAYER Ann ADDPLAYER Ben");
    const std::string head = "SID 1 INFO NAME \"\" DATE 2026-03-09T12:00:00Z MAP Testland RUNNING 0 DELAY -1 "
                             "STARTABLE 1 NPLAYERS 2 MAXPLAYERS 6 DELETABLE 1 CONNECTED 0 BUILDINGSTAGE 0 "
                             "OPERATINGSTAGE 0 ROUNDS 0 ";
    EXPECT_EQ(Run("SID 1 ?INFO"), head + "TOWNS 0 4 SPECIALDESTINATIONS 0 1 RACES 0;");
    // Alby (101) and the harbour (205), each by another player.
    BuildEdge(1, 101, mdRight);
    BuildEdge(2, 204, mdRight);
    EXPECT_EQ(Run("SID 1 ?INFO"), head + "TOWNS 1 3 SPECIALDESTINATIONS 1 0 RACES 0;");
    EXPECT_EQ(Run("SID 1 ?QINFO"),
              "SID 1 QINFO \"\" 2026-03-09T12:00:00Z Testland 0 -1 1 2 6 1 0 0 0 0 1 3 1 0 0;");
}

} // namespace
} // namespace tolvane::testing
