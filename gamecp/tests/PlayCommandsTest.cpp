// The commands of play on the small test map: dice, turns and the computer player's steps, itineraries,
// terminals, train moves and fees.

#include "ProcessorFixture.h"

#include "base/Limits.h"
#include "base/Random.h"
#include "engine/GameEngine.h"
#include "gamecp/Limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tolvane::testing {
namespace {

// A server whose train steps, way costs and permissions the test can spoil, as rounding and impossible
// ways do, and which records the foreign-track usage paid.
class TSpoilingServer : public TTestServer {
public:
    using TTestServer::TTestServer;
    ~TSpoilingServer() override { StopGameFileWriter(); }

    bool RefuseSteps = false;
    // When set, the steps still taken before every further one is refused.
    std::optional<int> StepsBeforeRefusal;
    // The cost of every way, when set.
    std::optional<double> WayCost;
    bool BuildingDone = false;
    // What the player may do, in the order roll, build, terminal, itinerary, move, end; empty: the rules'.
    std::vector<bool> Permissions;

    bool CanPlayerRollDice(TSessionID s, TPlayerID p) override {
        return May(0, [&] { return TTestServer::CanPlayerRollDice(s, p); });
    }
    bool CanPlayerBuild(TSessionID s, TPlayerID p) override {
        return May(1, [&] { return TTestServer::CanPlayerBuild(s, p); });
    }
    bool CanPlayerChooseTerminal(TSessionID s, TPlayerID p) override {
        return May(2, [&] { return TTestServer::CanPlayerChooseTerminal(s, p); });
    }
    bool CanPlayerSetItinerary(TSessionID s, TPlayerID p) override {
        return May(3, [&] { return TTestServer::CanPlayerSetItinerary(s, p); });
    }
    bool CanPlayerMove(TSessionID s, TPlayerID p) override {
        return May(4, [&] { return TTestServer::CanPlayerMove(s, p); });
    }
    bool CanPlayerEndTurn(TSessionID s, TPlayerID p) override {
        return May(5, [&] { return TTestServer::CanPlayerEndTurn(s, p); });
    }
    bool IsBuildingStageComplete(TSessionID s) override {
        return BuildingDone || TTestServer::IsBuildingStageComplete(s);
    }

    // The weights of foreign track set for the computer player's itinerary, in order.
    std::vector<double> ForeignWeights;
    void SetPlayerOptionDouble(TSessionID s, TPlayerID p, std::string_view name, double value) override {
        if (name == "VirtualOperatingCostForeignTracks") ForeignWeights.push_back(value);
        TTestServer::SetPlayerOptionDouble(s, p, name, value);
    }

    void SetPlayerTrainPosition(TSessionID sessionID, TPlayerID playerID, TTileID tileID) override {
        if (RefuseSteps || StepsBeforeRefusal == 0) return;
        if (StepsBeforeRefusal) --*StepsBeforeRefusal;
        TTestServer::SetPlayerTrainPosition(sessionID, playerID, tileID);
    }
    TGameEngine::TTrainRun GetPlayerTrainRun(TSessionID sessionID, TPlayerID playerID,
                                             TTileID tileID) override {
        TGameEngine::TTrainRun run = TTestServer::GetPlayerTrainRun(sessionID, playerID, tileID);
        if (WayCost) run.Cost = *WayCost;
        return run;
    }

    // Player, owner and segments of every usage paid, in order.
    std::vector<std::tuple<TPlayerID, TPlayerID, int32_t>> Fees;
    void PayPlayerTrackFees(TSessionID s, TPlayerID p, TPlayerID owner, int32_t count) override {
        Fees.emplace_back(p, owner, count);
        TTestServer::PayPlayerTrackFees(s, p, owner, count);
    }

private:
    template <class F>
    bool May(size_t index, F rules) {
        return Permissions.empty() ? rules() : Permissions[index];
    }
};

struct TCase {
    std::string Request;
    std::string Reply;
};

// Two players held by client 5 in running session 1 on Testland. The dice choose who begins: texts name
// the active player {a} and the other {b}.
class PlayCommandsTest : public ProcessorTest {
protected:
    void SetUp() override {
        WriteTestMap(folder_.File("map.db"),
                     "INSERT INTO hometowns VALUES (7, 11, 2, 6, 0, FALSE), (7, 23, 2, 6, 0, FALSE);");
        Open();
        Run("addsession MAP 7 " + Players() + " START");
        TakeTurnOrder();
    }

    // A server on the test's folder, which loads the games saved there.
    void Open() {
        server_ = spoiling_ = new TSpoilingServer(DefaultMapFile(), nullptr, [this] { return now_; });
        processor_ = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server_));
        server_->Initialize(folder_.Path());
    }

    // How the turn stands for the players: who is on turn, each one's turns, and the allowance of {a}.
    std::string Turn();
    // {a} ends its turn into the file and {b} its turn into the turn log while another connection holds the
    // file; then the files as a kill leaves them take the place of the folder's, the server gone. How the
    // turn stood then.
    std::string KillWithATurnEndInTheLog();

    // A stop and a start of the server: the games are saved, and the new server has them from the file.
    void Restart() {
        ASSERT_TRUE(server_->SaveGame()) << server_->Logs.back();
        processor_.reset();
        Open();
    }

    // The player on turn builds a piece and declares the end of building, which ends the game in its first
    // round.
    void FinishInTheFirstRound() {
        server_->SetSessionRuleInteger(1, "EndBuildingStageTownsLeft", 3);
        server_->SetSessionRuleInteger(1, "EndBuildingStageIdleRounds", 0);
        OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
        ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} BUILD 101 102;SID 1 PLAYERID {a} DECLARE "
                        "ENDBUILDINGSTAGE;SID 1 PLAYERID {a} DONE"))
                      .find("ERROR"),
                  std::string::npos);
        ASSERT_TRUE(server_->IsSessionFinished(1));
    }

    // How the game stands for its players: the rounds, who is on turn, and each player's turns, turn,
    // allowances and credit.
    std::string Standing() {
        const std::string info = Run("SID 1 ?INFO");
        const size_t rounds = info.find(" ROUNDS ");
        std::string text = info.substr(rounds, info.find(' ', rounds + 8) - rounds) + ";";
        text += Run("SID 1 ?ACTIVEPLAYERID");
        for (const TPlayerID player : {a_, b_})
            for (const char* query : {" ?TURNS", " ?TURN", " ?ALLOWANCE", " ?CREDIT"})
                text += Run("SID 1 PLAYERID " + std::to_string(player) + query);
        return text;
    }

    // The players come back on a client of their own, and start the game where a restart stopped it.
    void ComeBack(TClientID clientID) {
        for (const TPlayerID player : {a_, b_})
            ASSERT_EQ(Run("SID 1 PLAYERID " + std::to_string(player) + " CONNECT", clientID),
                      "SID 1 PLAYERID " + std::to_string(player) + " CONNECT OK;");
        if (!server_->IsSessionRunning(1)) {
            ASSERT_EQ(Run("SID 1 START", clientID), "SID 1 START OK;");
        }
    }

    // Moves the player to a client of its own.
    void HoldApart(TPlayerID player, TClientID clientID) {
        const std::string prefix = "SID 1 PLAYERID " + std::to_string(player);
        ASSERT_EQ(Run(prefix + " DISCONNECT"), prefix + " DISCONNECT OK;");
        ASSERT_EQ(Run(prefix + " CONNECT", clientID), prefix + " CONNECT OK;");
    }

    // The players of the session, each held by client 5.
    virtual std::string Players() const { return "ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT"; }

    void TakeTurnOrder() {
        a_ = server_->GetActivePlayerID(1);
        b_ = a_ == 1 ? 2 : 1;
    }

    std::string P(std::string text) const {
        for (auto [mark, player] : {std::pair{"{a}", a_}, std::pair{"{b}", b_}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, std::to_string(player));
        return text;
    }

    void Expect(const TCase& c, TClientID clientID = 5) {
        EXPECT_EQ(Run(P(c.Request), clientID), P(c.Reply)) << P(c.Request);
    }

    // Builds the player's cheapest path between the tiles, paid from a generous allowance.
    void BuildRoute(TPlayerID player, TTileID from, TTileID to) {
        server_->SetPlayerBuildingAllowance(1, player, 1000);
        const TBuildPath path = server_->FindBuildPath(1, TPlayer::CreateAny(player), from, to).TakeRest();
        ASSERT_GE(path.size(), 2u);
        for (size_t i = 0; i < path.size(); ++i)
            server_->SetPlayerTrackBuilt(1, player, path[i].TileID,
                                         ToTrackDirection(path[i].Direction, i % 2 == 1), true);
    }

    // The operating stage; the active player's track runs along the top row from Alby (101) to 105, the
    // other's between the same towns along the second row.
    void StartOperating(int32_t minRouteLength) {
        server_->SetSessionRuleInteger(1, "MinRouteLength", minRouteLength);
        server_->SetSessionOperatingStage(1, true);
        server_->UpdateActivePlayer(1);
        TakeTurnOrder();
        ASSERT_NE(a_, 0u);
        BuildRoute(a_, 101, 105);
        const TTileID row[] = {101, 201, 202, 203, 204, 205, 105};
        for (size_t i = 1; i < std::size(row); ++i)
            BuildRoute(b_, row[i - 1], row[i]);
    }

    // Both players run from 101 to 105 on their own track; the active one has rolled.
    void StartRace() {
        StartOperating(2);
        ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
                  0u);
        for (const char* request : {"SID 1 PLAYERID {a} ITINERARY;SID 1 PLAYERID {a} DONE",
                                    "SID 1 PLAYERID {b} ITINERARY 101 201 205 105;SID 1 PLAYERID {b} DONE"})
            ASSERT_EQ(Run(P(request)).find("ERROR"), std::string::npos) << Run(P(request));
        ASSERT_EQ(server_->GetActivePlayerID(1), a_);
        ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL")).rfind(P("SID 1 PLAYERID {a} ROLL "), 0), 0u);
    }

    // The player's train two steps before the end of its line, with more motion allowance kept from its last
    // turn than the rest of the line costs.
    void KeepMotionNearTheEnd(TPlayerID player) {
        OnEngine([player](TGameEngine& engine) {
            engine.GetPlayer(player)->SetTrainPosition(engine.GetPlayerItineraryCount(player) - 5);
            engine.SetPlayerMotionAllowance(player, 4.0);
        });
        ASSERT_EQ(Run("SID 1 PLAYERID " + std::to_string(player) + " ?ALLOWANCE"),
                  "SID 1 PLAYERID " + std::to_string(player) + " ALLOWANCE 0 4;");
    }

    // Runs fn on the session's rules engine, for what no command reaches.
    template <class F>
    void OnEngine(F fn) {
        TSessionUseReference session = server_->FindSession(1);
        auto* engine = dynamic_cast<TGameEngine*>(session.Get());
        ASSERT_NE(engine, nullptr);
        fn(*engine);
    }

    TSpoilingServer* spoiling_ = nullptr;
    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
};

// Paying other players and fees can leave a player in debt: the credit it is told is the debt, rounded
// down as every credit is, not nothing.
TEST_F(PlayCommandsTest, ACreditIsToldAsItIsAlsoWhenItIsADebt) {
    const struct {
        double Credit;
        const char* Told;
    } cases[] = {{12.9, "12"}, {0.5, "0"}, {0.0, "0"}, {-0.5, "-1"}, {-21.17, "-22"}};
    for (const auto& c : cases) {
        OnEngine([&](TGameEngine& engine) { engine.SetPlayerCredit(a_, c.Credit); });
        Expect({"SID 1 PLAYERID {a} ?CREDIT", std::string("SID 1 PLAYERID {a} CREDIT ") + c.Told + ";"});
        EXPECT_NE(Run(P("SID 1 PLAYERID {a} ?INFO")).find(std::string(" CREDIT ") + c.Told + " TURNS "),
                  std::string::npos)
            << c.Credit;
    }
}

TEST_F(PlayCommandsTest, RollsAndAllowancesBelongToTheActivePlayer) {
    Run("SID 1 NOTIFY 1");
    const std::string roll = Run("SID 1 ROLL");
    // One die of one to six for the only active player, in a response of its own; clients get the change.
    ASSERT_EQ(roll.rfind(P("SID 1 PLAYERID {a} ROLL "), 0), 0u) << roll;
    const int die = roll[22] - '0';
    EXPECT_GE(die, 1);
    EXPECT_LE(die, 6);
    EXPECT_EQ(roll.substr(23, 1), ";") << roll;
    EXPECT_NE(roll.find(";REPROCESS SENDTO 5 SID 1 CHANGE;"), std::string::npos) << roll;
    const TCase cases[] = {
        {"SID 1 PLAYERID {a} ?ALLOWANCE", "SID 1 PLAYERID {a} ALLOWANCE " + std::to_string(die) + " 0;"},
        {"SID 1 PLAYERID {b} ?ALLOWANCE", "SID 1 PLAYERID {b} ALLOWANCE 0 0;"},
        {"SID 1 PLAYERID {b} ROLL", "SID 1 PLAYERID {b} ERROR ROLL \"Player {b} is not active.\";"},
        {"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE OK;"},
        // An inactive player's DONE is answered, not failed, and changes nothing.
        {"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE ERROR \"Player {a} is not active player.\";"},
        {"SID 1 ?ACTIVEPLAYERID", "SID 1 ACTIVEPLAYERID {b};"},
    };
    Run("SID 1 NOTIFY 0");
    for (const TCase& c : cases)
        Expect(c);
    Expect(
        {"SID 1 PLAYERID {b} ROLL", "SID 1 PLAYERID {b} ERROR ROLL \"Client not connected to player {b}.\";"},
        6);
    Expect({"SID 1 PLAYERID {b} DONE", "SID 1 PLAYERID {b} ERROR DONE \"Not connected to session.\";"}, 6);
}

TEST_F(PlayCommandsTest, GoTakesTheFirstStepThePlayerMayTake) {
    Expect({"SID 1 GO", "SID 1 ERROR GO \"This command is only allowed for AI players.\";"});
    server_->SetPlayerAI(1, a_, true);
    server_->SetPlayerBusy(1, a_, true);
    Expect({"SID 1 GO", "SID 1 ERROR GO \"Player is busy.\";"});
    server_->SetPlayerBusy(1, a_, false);

    struct TStep {
        std::vector<bool> Permissions; // roll, build, terminal, itinerary, move, end
        std::string ReplyStart;
    };
    const TStep steps[] = {
        {{true, true, true, true, true, true}, "SID 1 PLAYERID {a} ROLL "},
        {{false, true, true, true, true, true}, "SID 1 PLAYERID {a} BUILD "},
        {{false, false, true, true, true, true}, "SID 1 PLAYERID {a} TERMINAL "},
        // Without terminals the itinerary step answers nothing but records the decision.
        {{false, false, false, true, true, true}, "SID 1 PLAYERID {a};"},
        // A move the player cannot make ends the turn where it may; else the error is the answer, and the
        // busy flag goes all the same.
        {{false, false, false, false, true, true}, "SID 1 PLAYERID {a} DONE OK;"},
        {{false, false, false, false, true, false},
         "SID 1 PLAYERID {a} ERROR GO \"Session is not in operating stage.\";"},
        {{false, false, false, false, false, true}, "SID 1 PLAYERID {a} DONE OK;"},
        {{false, false, false, false, false, false}, "SID 1 PLAYERID {a};"},
    };
    spoiling_->ForeignWeights.clear();
    for (const TStep& s : steps) {
        spoiling_->Permissions = s.Permissions;
        // Ending the turn passes it on: the next step is the other player's.
        server_->SetPlayerActive(1, a_, true);
        const std::string reply = Run(P("SID 1 PLAYERID {a} GO"));
        EXPECT_EQ(reply.rfind(P(s.ReplyStart), 0), 0u) << reply;
        EXPECT_FALSE(server_->IsPlayerBusy(1, a_)) << reply;
    }
    // With nothing it can pay for, a computer player ends its turn where it may, instead of being refused
    // at every step.
    server_->SetPlayerBuildingAllowance(1, a_, 0);
    for (const auto& [mayEnd, reply] :
         {std::pair{true, "SID 1 PLAYERID {a} DONE OK;"}, std::pair{false, "SID 1 PLAYERID {a} ERROR GO "}}) {
        spoiling_->Permissions = {false, true, false, false, false, mayEnd};
        server_->SetPlayerActive(1, a_, true);
        const std::string answer = Run(P("SID 1 PLAYERID {a} GO"));
        EXPECT_EQ(answer.rfind(P(reply), 0), 0u) << answer;
    }
    // The end of the turn is the requester's answer; the notice of the track (nothing built) stays apart.
    Run("SID 1 NOTIFY 1", 6);
    spoiling_->Permissions = {false, true, false, false, false, true};
    server_->SetPlayerActive(1, a_, true);
    const std::string watched = Run(P("SID 1 PLAYERID {a} GO"));
    EXPECT_EQ(watched.rfind(P("SID 1 PLAYERID {a} DONE OK;"), 0), 0u) << watched;
    EXPECT_NE(watched.find(P("SENDTO 6 SID 1 PLAYERID {a} TRACKCHANGE;")), std::string::npos) << watched;
    EXPECT_TRUE(server_->GetPlayerItineraryFlag(1, a_));
    // Without terminals no weight of foreign track gives an itinerary: every one was tried.
    EXPECT_EQ(spoiling_->ForeignWeights, (std::vector<double>{0, 0.5, 2, 4.5, 8, 12.5}));
}

// Words after GO are not handed to the step it picks: "GO CLEAR" at the terminal step chooses terminals
// as a plain GO does, and does not end the race.
TEST_F(PlayCommandsTest, GoGivesItsStepNoParameters) {
    server_->SetPlayerAI(1, a_, true);
    spoiling_->Permissions = {false, false, true, true, true, true};
    const std::string reply = Run(P("SID 1 PLAYERID {a} GO CLEAR"));
    EXPECT_EQ(reply.rfind(P("SID 1 PLAYERID {a} TERMINAL "), 0), 0u) << reply;
    EXPECT_EQ(reply.find("CLEAR"), std::string::npos) << reply;
}

TEST_F(PlayCommandsTest, DeclaringTheEndOfBuildingIsAnsweredNotFailed) {
    const TCase refusals[] = {
        {"SID 1 PLAYERID {a} DECLARE x", "SID 1 PLAYERID {a} DECLARE ERROR \"Unknown declaration.\";"},
        {"SID 1 PLAYERID {a} DECLARE endbuildingstage", "SID 1 PLAYERID {a} DECLARE ERROR \"Only allowed if "
                                                        "there are at most 1 unconnected cities left and 2 "
                                                        "more rounds have been played.\";"},
    };
    for (const TCase& c : refusals)
        Expect(c);
    Expect({"SID 1 PLAYERID {a} DECLARE endbuildingstage",
            "SID 1 PLAYERID {a} DECLARE ERROR \"Client not connected to player.\";"},
           6);

    spoiling_->BuildingDone = true;
    Expect({"SID 1 PLAYERID {a} DECLARE endbuildingstage",
            "SID 1 PLAYERID {a} DECLARE;REPROCESS SENDTO 5 SID 1 DECLARE ENDBUILDINGSTAGE;"});
    EXPECT_TRUE(server_->GetSessionRuleBoolean(1, "EndBuildingStage"));
    EXPECT_TRUE(server_->IsSessionBuildingStage(1)) << "the stage changes with a later DONE";
    // The declaration made is refused a second time, as is one the rules make.
    Expect({"SID 1 PLAYERID {a} DECLARE ENDBUILDINGSTAGE",
            "SID 1 PLAYERID {a} DECLARE ERROR \"Building stage has already been declared closed.\";"});
    server_->SetSessionRuleBoolean(1, "EndBuildingStage", false);
    server_->SetSessionRuleBoolean(1, "EndBuildingStageRequest", true);
    Expect({"SID 1 PLAYERID {a} DECLARE ENDBUILDINGSTAGE",
            "SID 1 PLAYERID {a} DECLARE ERROR \"Building stage has already been declared closed.\";"});
}

TEST_F(PlayCommandsTest, TerminalsStartTheRaceWhenTheRouteIsLongEnough) {
    StartOperating(6);
    const TCase cases[] = {
        {"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 0 -1;"},
        {"SID 1 PLAYERID {a} ?TERMINAL",
         "SID 1 PLAYERID {a} TERMINAL 0 0 \"\" 0 0 \"\" ERROR \"No terminals set.\";"},
        {"SID 1 PLAYERID {a} TERMINAL OVERRIDE A B",
         "SID 1 PLAYERID {a} A B;REPROCESS SENDTO 5 SID 1 PLAYERID {a} TERMINAL OVERRIDE;"},
        // The track from Alby to 105 is four tiles long.
        {"SID 1 PLAYERID {a} TERMINAL 101 105",
         "SID 1 PLAYERID {a} TERMINAL ERROR 11 101 Alby 23 105 \"\" ERROR \"Shortest route has to be at "
         "least 6 "
         "hexes (Alby -> 1E: 4 hexes).\";REPROCESS SENDTO 5 SID 1 TERMINAL;"},
        {"SID 1 PLAYERID {a} TERMINAL CLEAR", "SID 1 PLAYERID {a} TERMINAL CLEAR;"},
        {"SID 1 ?ITINERARY", "SID 1 ITINERARY FROM SPECIAL 0 TO SPECIAL 0 LINE;"},
        {"SID 1 PLAYERID {a} ?ITINERARY SPECIAL 23 105",
         "SID 1 PLAYERID {a} ITINERARY FROM SPECIAL 23 TO 105 LINE COST 0 LENGTH 0;"},
        {"SID 1 PLAYERID {a} ?ITINERARY 101",
         "SID 1 PLAYERID {a} ERROR ?ITINERARY \"Missing destination.\";"},
        {"SID 1 PLAYERID {a} ?ITINERARY 101 105",
         "SID 1 PLAYERID {a} ITINERARY FROM 101 TO 105 LINE 101 102 103 104 105 COST 4 LENGTH 4;"},
        {"SID 1 PLAYERID {a} ?NEXTSWITCH 101", "SID 1 PLAYERID {a} NEXTSWITCH 101 CONTINUE 102 201;"},
        // The way back to 102 drops the loop through 103.
        {"SID 1 PLAYERID {a} ?NEXTSWITCH 101 102 103 102",
         "SID 1 PLAYERID {a} NEXTSWITCH 101 102 CONTINUE 103;"},
        {"SID 1 PLAYERID {a} ?NEXTSWITCH nowhere",
         "SID 1 PLAYERID {a} ERROR ?NEXTSWITCH \"Invalid or not enough parameters\";"},
    };
    for (const TCase& c : cases)
        Expect(c);
    server_->SetSessionRuleInteger(1, "MinRouteLength", 2);
    Expect({"SID 1 PLAYERID {a} TERMINAL 101 105",
            "SID 1 PLAYERID {a} TERMINAL OK 11 101 Alby 23 105 \"\" OK;REPROCESS SENDTO 5 SID 1 TERMINAL;"});
    EXPECT_TRUE(server_->IsPlayerRacing(1, a_));
}

// Drawn terminals keep a town's number without its tile; the reason a race cannot start still looks at
// every town of the number and names the places.
TEST_F(PlayCommandsTest, TheReportOfDrawnTerminalsNamesThePlaces) {
    StartOperating(6);
    const struct {
        TTerminal Start;
        TTerminal End;
        const char* Report;
    } cases[] = {
        {TTerminal(tn11, 0), TTerminal(tn23, 0),
         "11 0 \"\" 23 0 \"\" ERROR \"Shortest route has to be at least 6 hexes (Alby -> 1E: 4 hexes).\""},
        {TTerminal(tn11, 0), TTerminal(tni61, 0),
         "11 0 \"\" SPECIAL 61 0 \"\" ERROR \"Shortest route has to be at least 6 hexes (Alby -> 2E: 5 "
         "hexes).\""},
        {TTerminal(tn45, 0), TTerminal(tni61, 0),
         "45 0 \"\" SPECIAL 61 0 \"\" ERROR \"No route from 4A to Harbour.\""},
    };
    TSessionUseReference session = server_->FindSession(1);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    ASSERT_NE(engine, nullptr);
    for (const auto& c : cases) {
        // The session's own setters store the terminals as the draw does, for every player.
        engine->SetPlayerStartTerminal(a_, c.Start);
        engine->SetPlayerEndTerminal(a_, c.End);
        Expect(
            {"SID 1 PLAYERID {a} ?TERMINAL", std::string("SID 1 PLAYERID {a} TERMINAL ") + c.Report + ";"});
    }
}

// " 101 105 101 …": count tiles, alternating.
std::string TileList(size_t count) {
    std::string tiles;
    for (size_t i = 0; i < count; ++i)
        tiles += i % 2 == 0 ? " 101" : " 105";
    return tiles;
}

TEST_F(PlayCommandsTest, TheItineraryIsTheLineBetweenTheTerminals) {
    StartOperating(2);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    const std::string line = "FROM 101 TO 105 LINE 101 102 103 104 105 COST 4 LENGTH 4";
    const TCase plan[] = {
        {"SID 1 PLAYERID {a} ITINERARY CLEAR;SID 1 PLAYERID {a} ?ITINERARY",
         "SID 1 PLAYERID {a} ITINERARY CLEAR;SID 1 PLAYERID {a} ITINERARY CLEAR;"},
        // Each named tile costs a route search.
        {"SID 1 PLAYERID {a} ITINERARY" + TileList(kMaxTilesPerCommand + 1),
         "SID 1 PLAYERID {a} ERROR ITINERARY \"At most 1024 tiles in one command.\";"},
        // Waypoints that turn back run over tiles already passed: each loop is cut out, also one back to
        // the start.
        {"SID 1 PLAYERID {a} ITINERARY 101 104 102 105", "SID 1 PLAYERID {a} ITINERARY " + line + ";"},
        {"SID 1 PLAYERID {a} ITINERARY 101 105 103 101 105", "SID 1 PLAYERID {a} ITINERARY " + line + ";"},
        {"SID 1 PLAYERID {a} ITINERARY", "SID 1 PLAYERID {a} ITINERARY " + line + ";"},
        {"SID 1 PLAYERID {a} ITINERARY 101 103 105", "SID 1 PLAYERID {a} ITINERARY " + line + ";"},
        // The player's own track: all four tiles.
        {"SID 1 PLAYERID {a} ?FEE", "SID 1 PLAYERID {a} FEE PLAYERID {b} 0 0 0 OWN 4;"},
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 1", "SID 1 PLAYERID {a} ERROR FEE \"Length of foreign tracks "
                                                  "has to be between 0 and 0 for player {b}\";"},
        {"SID 1 PLAYERID {a} FEE PLAYERID {a} 0",
         "SID 1 PLAYERID {a} ERROR FEE \"Usage of own tracks cannot be changed. Use a different itinerary "
         "instead.\";"},
    };
    for (const TCase& c : plan)
        Expect(c);
    Expect({"SID 1 PLAYERID {a} ITINERARY",
            "SID 1 PLAYERID {a} ERROR ITINERARY \"Client not connected to player {a}.\";"},
           6);
    EXPECT_EQ(server_->GetPlayerItineraryCount(1, a_), 8) << "LENGTH is half the items";
    const std::string both = Run("SID 1 ?ITINERARIES");
    EXPECT_NE(both.find(P("SID 1 PLAYERID {a} ITINERARY " + line + ";")), std::string::npos) << both;
    EXPECT_NE(both.find(P("SID 1 PLAYERID {b} ITINERARY CLEAR;")), std::string::npos) << both;

    // The computer player stops at the first weight of foreign track that gives a valid itinerary.
    server_->SetPlayerAI(1, a_, true);
    spoiling_->Permissions = {false, false, false, true, false, false};
    spoiling_->ForeignWeights.clear();
    Expect({"SID 1 PLAYERID {a} GO", "SID 1 PLAYERID {a} ITINERARY " + line + ";"});
    EXPECT_EQ(spoiling_->ForeignWeights, std::vector<double>{0});
}

TEST_F(PlayCommandsTest, TheTrainMovesAlongTheItineraryToItsLastTile) {
    StartRace();
    server_->SetPlayerMotionAllowance(1, a_, 3);
    const TCase moves[] = {
        {"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 101 -1;"},
        {"SID 1 PLAYERID {a} POS 101",
         "SID 1 PLAYERID {a} ERROR POS \"Invalid position (train currently on 1A; maybe tile 1A not along "
         "further route)\";"},
        {"SID 1 PLAYERID {a} POS 303",
         "SID 1 PLAYERID {a} ERROR POS \"Invalid destination; itinerary does not contain tile 3C.\";"},
        {"SID 1 PLAYERID {a} POS", "SID 1 PLAYERID {a} ERROR POS \"Invalid position: not enough motion "
                                   "points (selected position requires "
                                   "4 points; available: 3 points)\";"},
        {"SID 1 PLAYERID {a} MOVE 2", "SID 1 PLAYERID {a} POS 101 102 103 COST 2 DIR 270;"},
        {"SID 1 PLAYERID {a} POS 104", "SID 1 PLAYERID {a} POS 103 104 COST 1 DIR 270;"},
    };
    // Each move is charged to the motion allowance.
    const int32_t allowanceLeft[] = {3, 3, 3, 3, 1, 0};
    for (size_t i = 0; i < std::size(moves); ++i) {
        Expect(moves[i]);
        EXPECT_EQ(server_->GetPlayerMotionAllowance(1, a_), allowanceLeft[i]) << moves[i].Request;
    }
    Expect({"SID 1 PLAYERID {a} MOVE", "SID 1 PLAYERID {a} POS 104 COST 0 DIR 270;"});
    // Beyond the last tile there is no step, however many are asked for; what the arrival leaves over is
    // kept apart.
    server_->SetPlayerMotionAllowance(1, a_, 50);
    Expect({"SID 1 PLAYERID {a} MOVE 100", "SID 1 PLAYERID {a} POS 104 105 COST 1 DIR 270;"});
    EXPECT_EQ(server_->GetPlayerMotionAllowance(1, a_), 0);
    Expect({"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 105 270;"});
    Expect({"SID 1 PLAYERID {a} MOVE", "SID 1 PLAYERID {a} POS 105 COST 0 DIR 270;"});
}

TEST_F(PlayCommandsTest, ARefusedOrImpossibleStepEndsTheWalk) {
    StartRace();
    server_->SetPlayerMotionAllowance(1, a_, 50);
    // The model refuses every step although the whole way passed the check: the walk ends at once.
    spoiling_->RefuseSteps = true;
    const TCase refused[] = {
        {"SID 1 PLAYERID {a} POS 105", "SID 1 PLAYERID {a} POS 101 COST 0 DIR -1;"},
        {"SID 1 PLAYERID {a} MOVE 3", "SID 1 PLAYERID {a} POS 101 COST 0 DIR -1;"},
    };
    for (const TCase& c : refused)
        Expect(c);
    spoiling_->RefuseSteps = false;

    // Ways of no finite cost: an infinite one, and one whose infinite costs cancel out (NaN, which rounds
    // to 0 and must not read as free). Neither is paid: the reply names the upper clamp, and a move stops
    // before the step.
    for (double cost : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        spoiling_->WayCost = cost;
        const TCase impossible[] = {
            {"SID 1 PLAYERID {a} POS 105",
             "SID 1 PLAYERID {a} ERROR POS \"Invalid position: not enough motion "
             "points (selected position requires "
             "2147483647 points; available: 50 points)\";"},
            {"SID 1 PLAYERID {a} MOVE 3", "SID 1 PLAYERID {a} POS 101 COST 0 DIR -1;"},
        };
        for (const TCase& c : impossible)
            Expect(c);
    }
    // A way that costs less than nothing passes the check of a position, whose steps the model prices
    // itself (here it refuses them); a move reads a step's cost as unsigned and never pays such a step.
    spoiling_->WayCost = -2;
    spoiling_->RefuseSteps = true;
    Expect({"SID 1 PLAYERID {a} POS 105", "SID 1 PLAYERID {a} POS 101 COST 0 DIR -1;"});
    spoiling_->RefuseSteps = false;
    Expect({"SID 1 PLAYERID {a} MOVE 3", "SID 1 PLAYERID {a} POS 101 COST 0 DIR -1;"});
    spoiling_->WayCost.reset();

    // A computer player whose train cannot go on ends its turn instead of being sent to move again.
    spoiling_->RefuseSteps = true;
    server_->SetPlayerAI(1, a_, true);
    const std::string go = Run(P("SID 1 PLAYERID {a} GO"), 5);
    EXPECT_NE(go.find("POS 101 COST 0 DIR -1"), std::string::npos) << go;
    EXPECT_NE(go.find("DONE"), std::string::npos) << go;
    EXPECT_FALSE(server_->IsPlayerActive(1, a_)) << go;
}

TEST_F(PlayCommandsTest, AWalkStoppedAfterAPaidStepNamesWhatTheAllowanceLost) {
    StartRace();
    server_->SetPlayerMotionAllowance(1, a_, 50);
    // The model takes the first step of the way to 105 and refuses the second.
    spoiling_->StepsBeforeRefusal = 1;
    Expect({"SID 1 PLAYERID {a} POS 105", "SID 1 PLAYERID {a} POS 101 102 COST 1 DIR 270;"});
    EXPECT_EQ(server_->GetPlayerMotionAllowance(1, a_), 49);
    Expect({"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 102 270;"});
}

// 101 -> 102 -> 103 -> 203 -> 202 -> 103 -> 104 -> 105: the line passes 103 twice, as one stored before
// loops were cut may, and every tile run costs 1. Priced from tile to tile, a way out of 103 started at
// its later pass: the loop was quoted free, or a tile after it was taken for one behind the train.
TEST_F(PlayCommandsTest, AMoveOnALoopedLineCostsWhatItIsCharged) {
    StartRace();
    const TTileID tiles[] = {101, 102, 103, 203, 202, 103, 104, 105};
    for (size_t i = 3; i < 6; ++i)
        BuildRoute(a_, tiles[i - 1], tiles[i]);
    std::vector<TTrackSegment> items;
    OnEngine([&](TGameEngine& engine) {
        for (size_t i = 1; i < std::size(tiles); ++i) {
            const TMapDirection out = engine.GetMap()->GetDirectionTo(tiles[i - 1], tiles[i]);
            items.push_back(engine.CompleteSegment(TTileSegment(tiles[i - 1], out).ToTrackSegment(false)));
            items.push_back(
                engine.CompleteSegment(TTileSegment(tiles[i], Opposite(out)).ToTrackSegment(true)));
        }
        engine.TGameSession::SetPlayerItineraryCount(a_, 0);
        for (size_t i = 0; i < items.size(); ++i)
            engine.TGameSession::SetPlayerItineraryItem(a_, static_cast<int32_t>(i), items[i]);
        ASSERT_TRUE(engine.IsPlayerItineraryValid(a_));
    });
    server_->SetPlayerMotionAllowance(1, a_, 10);
    Expect({"SID 1 PLAYERID {a} POS 103", "SID 1 PLAYERID {a} POS 101 102 103 COST 2 DIR 270;"});
    ASSERT_EQ(server_->GetPlayerMotionAllowance(1, a_), 8);

    // Each from the train on the first pass of 103; Charged is what the allowance lost (an arrival keeps
    // the rest apart).
    const struct {
        TCase Move;
        int32_t Allowance;
        int32_t Charged;
    } cases[] = {
        {{"SID 1 PLAYERID {a} POS", "SID 1 PLAYERID {a} POS 103 203 202 103 104 105 COST 5 DIR 270;"}, 10, 5},
        // The whole loop is asked for before the train sets off.
        {{"SID 1 PLAYERID {a} POS",
          "SID 1 PLAYERID {a} ERROR POS \"Invalid position: not enough motion points (selected position "
          "requires 5 points; available: 4 points)\";"},
         4,
         0},
        {{"SID 1 PLAYERID {a} POS 104", "SID 1 PLAYERID {a} POS 103 203 202 103 104 COST 4 DIR 270;"}, 10, 4},
        // The tile the train stands on lies ahead again, at its later pass.
        {{"SID 1 PLAYERID {a} POS 103", "SID 1 PLAYERID {a} POS 103 203 202 103 COST 3 DIR 210;"}, 10, 3},
        {{"SID 1 PLAYERID {a} MOVE 2", "SID 1 PLAYERID {a} POS 103 203 202 COST 2 DIR 90;"}, 10, 2},
    };
    for (const auto& c : cases) {
        OnEngine([&](TGameEngine& engine) {
            engine.TGameSession::SetPlayerTrainPosition(a_, items[3]);
            engine.SetPlayerMotionAllowanceLeftover(a_, 0.0);
        });
        server_->SetPlayerMotionAllowance(1, a_, c.Allowance);
        Expect(c.Move);
        double left = 0.0;
        OnEngine([&](TGameEngine& engine) {
            left = engine.GetPlayerMotionAllowance(a_) + engine.GetPlayerMotionAllowanceLeftover(a_);
        });
        EXPECT_EQ(left, c.Allowance - c.Charged) << c.Move.Request;
    }
}

TEST_F(PlayCommandsTest, DoneIsRefusedWhileTheTurnMayNotEnd) {
    spoiling_->Permissions = {true, true, true, true, true, false};
    Expect({"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} ERROR DONE \"Not allowed.\";"});
    EXPECT_TRUE(server_->IsPlayerActive(1, a_));
}

TEST_F(PlayCommandsTest, EveryActivePlayerRollsInSessionOrder) {
    server_->SetPlayerActive(1, b_, true);
    const std::string rolls = Run("SID 1 ROLL");
    // One response per player, each with one die, and none of the session's own.
    const std::string heads[] = {"SID 1 PLAYERID 1 ROLL ", "SID 1 PLAYERID 2 ROLL "};
    ASSERT_EQ(rolls.size(), 2 * (heads[0].size() + 2)) << rolls;
    for (size_t i = 0; i < 2; ++i) {
        const std::string response = rolls.substr(i * (heads[0].size() + 2), heads[0].size() + 2);
        EXPECT_EQ(response.substr(0, heads[i].size()), heads[i]) << rolls;
        EXPECT_GE(response[heads[i].size()], '1') << rolls;
        EXPECT_LE(response[heads[i].size()], '6') << rolls;
        EXPECT_EQ(response.back(), ';') << rolls;
    }
}

// A refused roll ends the command; the rolls made before it stand and stay in the reply.
TEST_F(PlayCommandsTest, ARefusedRollInASessionRollKeepsTheRollsBeforeIt) {
    server_->SetPlayerActive(1, b_, true);
    for (const TPlayerID elsewhere : {TPlayerID{1}, TPlayerID{2}}) {
        SCOPED_TRACE(elsewhere);
        for (const TPlayerID player : {TPlayerID{1}, TPlayerID{2}}) {
            server_->SetPlayerConnectedClient(1, player, player == elsewhere ? 9 : 5);
        }
        const std::string error =
            "SID 1 ERROR ROLL \"Client not connected to player " + std::to_string(elsewhere) + ".\";";
        const std::string reply = Run("SID 1 ROLL");
        if (elsewhere == 1) {
            EXPECT_EQ(reply, error);
            EXPECT_EQ(server_->GetPlayerDie(1, 2, 0), 0);
        } else {
            const std::string roll =
                "SID 1 PLAYERID 1 ROLL " + std::to_string(server_->GetPlayerDie(1, 1, 0)) + ";";
            EXPECT_GT(server_->GetPlayerDie(1, 1, 0), 0);
            EXPECT_EQ(reply, roll + error);
        }
    }
}

TEST_F(PlayCommandsTest, ARollShowsAtMostEightDice) {
    // A face beyond eight sixes shows as eight sixes.
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {60}); });
    Expect({"SID 1 PLAYERID {a} ROLL", "SID 1 PLAYERID {a} ROLL 6 6 6 6 6 6 6 6;"});
}

TEST_F(PlayCommandsTest, AnyClientEndsTheTurnOfAnActivePlayerNobodyHolds) {
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL")).rfind(P("SID 1 PLAYERID {a} ROLL "), 0), 0u);
    server_->SetPlayerConnectedClient(1, a_, 0);
    Expect({"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE OK;"}, 6);
    EXPECT_FALSE(server_->IsPlayerActive(1, a_));
}

// With as many towns left as the map has, or more, the end of building may be declared from the start.
TEST_F(PlayCommandsTest, TheEndOfBuildingMayBeDeclaredWithAllTownsLeft) {
    server_->SetSessionRuleInteger(1, "EndBuildingStageTownsLeft", 100);
    server_->SetSessionRuleInteger(1, "EndBuildingStageIdleRounds", 0);
    const std::string reply = Run(P("SID 1 PLAYERID {a} DECLARE ENDBUILDINGSTAGE"));
    EXPECT_EQ(reply.rfind(P("SID 1 PLAYERID {a} DECLARE;"), 0), 0u) << reply;
    EXPECT_TRUE(server_->GetSessionRuleBoolean(1, "EndBuildingStage"));
}

// A game that is over keeps its track, money, rounds and results: what could change them is refused, also
// after a restart, when the game is no longer running.
TEST_F(PlayCommandsTest, AFinishedGameKeepsItsTrackMoneyAndResults) {
    ASSERT_NO_FATAL_FAILURE(FinishInTheFirstRound());
    const auto state = [this] {
        std::string text = Run("SID 1 ?TRACKS") + Run("SID 1 ?ACTIVEPLAYERID");
        const std::string info = Run("SID 1 ?INFO");
        text += info.substr(info.find(" BUILDINGSTAGE "));
        for (const TPlayerID player : {a_, b_})
            for (const char* query : {" ?CREDIT", " ?ALLOWANCE", " ?TURNS", " ?JOINTVENTURE"})
                text += Run("SID 1 PLAYERID " + std::to_string(player) + query);
        return text;
    };
    const std::string before = state();
    const std::string finished = "\"Session is finished.\"";
    const TCase running[] = {
        {"SID 1 PLAYERID {a} DESTROY", "SID 1 PLAYERID {a} ERROR DESTROY " + finished + ";"},
        {"SID 1 PLAYERID {a} DESTROY 101", "SID 1 PLAYERID {a} ERROR DESTROY " + finished + ";"},
        {"SID 1 PLAYERID {a} BUILD 102 103", "SID 1 PLAYERID {a} ERROR BUILD " + finished + ";"},
        {"SID 1 PLAYERID {a} ROLL", "SID 1 PLAYERID {a} ERROR ROLL " + finished + ";"},
        {"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} ERROR DONE " + finished + ";"},
        {"SID 1 PLAYERID {b} DONE", "SID 1 PLAYERID {b} ERROR DONE " + finished + ";"},
        {"SID 1 PLAYERID {a} TERMINAL 101 105", "SID 1 PLAYERID {a} ERROR TERMINAL " + finished + ";"},
        {"SID 1 PLAYERID {a} JOINTVENTURE {b}", "SID 1 PLAYERID {a} ERROR JOINTVENTURE " + finished + ";"},
        {"SID 1 RULES EnablePrebuiltTracks 0 InitialCredit 500", "SID 1 ERROR RULES " + finished + ";"},
        {"SID 1 PLAYERID {a} ITINERARY 101 102", "SID 1 PLAYERID {a} ERROR ITINERARY " + finished + ";"},
        {"SID 1 PLAYERID {a} MOVE", "SID 1 PLAYERID {a} ERROR MOVE " + finished + ";"},
        {"SID 1 PLAYERID {a} POS 102", "SID 1 PLAYERID {a} ERROR POS " + finished + ";"},
        {"SID 1 PLAYERID {a} FEE {b} 1", "SID 1 PLAYERID {a} ERROR FEE " + finished + ";"},
        {"SID 1 PLAYERID {a} DECLARE ENDBUILDINGSTAGE", "SID 1 PLAYERID {a} ERROR DECLARE " + finished + ";"},
        // The session's own forms, and what a running game that is not finished refuses for running.
        {"SID 1 ROLL", "SID 1 ERROR ROLL " + finished + ";"},
        {"SID 1 DONE", "SID 1 ERROR DONE " + finished + ";"},
        {"SID 1 GO", "SID 1 ERROR GO " + finished + ";"},
        {"SID 1 ADDPLAYER Cid", "SID 1 ERROR ADDPLAYER " + finished + ";"},
        {"SID 1 PLAYERID {b} REMOVE", "SID 1 PLAYERID {b} ERROR REMOVE " + finished + ";"},
        {"SID 1 NAME Later", "SID 1 ERROR NAME " + finished + ";"},
        {"SID 1 MAP 7", "SID 1 ERROR MAP " + finished + ";"},
        {"SID 1 PLAYERID {b} NAME Zed", "SID 1 PLAYERID {b} ERROR NAME " + finished + ";"},
        {"SID 1 PLAYERID {b} COLOR red", "SID 1 PLAYERID {b} ERROR COLOR " + finished + ";"},
        {"SID 1 PLAYERID {b} AI 1", "SID 1 PLAYERID {b} ERROR AI " + finished + ";"},
        {"SID 1 PLAYERID {b} OPTIONS VirtualOperatingCostForeignTracks 3",
         "SID 1 PLAYERID {b} ERROR OPTIONS " + finished + ";"},
    };
    server_->SetPlayerAI(1, a_, true);
    for (const TCase& c : running) {
        Expect(c);
        EXPECT_EQ(state(), before) << c.Request;
    }
    Expect({"SID 1 PLAYERID {a} GO", "SID 1 PLAYERID {a} ERROR GO " + finished + ";"});
    EXPECT_EQ(state(), before) << "GO";

    // Stopped, as after a restart, the game waits for its start: its players still change nothing, nor
    // does the start count rounds.
    Run("SID 1 STOP");
    ASSERT_FALSE(server_->IsSessionRunning(1));
    const TCase stopped[] = {
        {"SID 1 PLAYERID {a} DESTROY", "SID 1 PLAYERID {a} ERROR DESTROY " + finished + ";"},
        {"SID 1 PLAYERID {b} REMOVE", "SID 1 PLAYERID {b} ERROR REMOVE " + finished + ";"},
        {"SID 1 ADDPLAYER Cid", "SID 1 ERROR ADDPLAYER " + finished + ";"},
        {"SID 1 PLAYERID {a} BUILD 102 103", "SID 1 PLAYERID {a} ERROR BUILD " + finished + ";"},
        {"SID 1 MAP 7", "SID 1 ERROR MAP " + finished + ";"},
        {"SID 1 START", "SID 1 START OK;"},
        {"SID 1 PLAYERID {a} DESTROY", "SID 1 PLAYERID {a} ERROR DESTROY " + finished + ";"},
    };
    for (const TCase& c : stopped) {
        Expect(c);
        EXPECT_EQ(state(), before) << c.Request;
    }
    EXPECT_EQ(Run("SID 1 ?STATUS"), "SID 1 STATUS FINISHED;");
}

// A player on turn who leaves while the other plays on is skipped: the other one's turn comes.
TEST_F(PlayCommandsTest, APlayerWhoLeavesWhileAnotherPlaysOnIsSkipped) {
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    Run(P("SID 1 PLAYERID {a} ROLL"));
    Run("CLOSE", 5, rfTrusted);
    EXPECT_EQ(Run("SID 1 ?ACTIVEPLAYERID", 6), P("SID 1 ACTIVEPLAYERID {b};"));
    Expect({"SID 1 PLAYERID {a} ?TURN", "SID 1 PLAYERID {a} TURN FINISHED;"}, 6);
}

// A running game goes to its file when a turn ends, not at each move within the turn: a turn of many builds
// costs one write, and a crash loses at most the turn in progress.
TEST_F(PlayCommandsTest, TheMovesWithinATurnGoToTheFileOnceTheTurnEnds) {
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    // A roll that pays for every build of the turn.
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
    ASSERT_EQ(hub("SID 1 PLAYERID {a} ROLL").find("ERROR"), std::string::npos);
    // What this connection reads as the data version changes with every commit of another one to the file.
    SQLite::Database file(folder_.File("tolvane.db"));
    const auto version = [&file] { return file.execAndGet("PRAGMA data_version").getInt64(); };
    const auto savedTrack = [&file] { return file.execAndGet("SELECT count(*) FROM track").getInt64(); };
    const int64_t rolled = version();
    const char* builds[] = {"BUILD 101 102", "BUILD 102 103", "BUILD 103 104"};
    for (const char* build : builds) {
        const std::string reply = hub(std::string("SID 1 PLAYERID {a} ") + build);
        ASSERT_EQ(reply.find("ERROR"), std::string::npos) << reply;
        EXPECT_EQ(version(), rolled) << build << " was written within the turn";
    }
    EXPECT_EQ(savedTrack(), 0);
    ASSERT_EQ(hub("SID 1 PLAYERID {a} DONE"), P("SID 1 PLAYERID {a} DONE OK;"));
    EXPECT_NE(version(), rolled) << "the end of the turn was not written";
    // A row for each tile's side of each piece built.
    EXPECT_EQ(savedTrack(), 2 * static_cast<int64_t>(std::size(builds)));
}

std::string PlayCommandsTest::Turn() {
    return Run(P("SID 1 ?ACTIVEPLAYERID")) + Run(P("SID 1 PLAYERID {a} ?TURNS")) +
           Run(P("SID 1 PLAYERID {b} ?TURNS")) + Run(P("SID 1 PLAYERID {a} ?ALLOWANCE"));
}

std::string PlayCommandsTest::KillWithATurnEndInTheLog() {
    namespace fs = std::filesystem;
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    const char* const files[] = {"map.db", "tolvane.db", "tolvane.db-wal", "tolvane.db-shm",
                                 "tolvane.db-turns"};
    EXPECT_EQ(hub("SID 1 PLAYERID {a} ROLL").find("ERROR"), std::string::npos);
    EXPECT_EQ(hub("SID 1 PLAYERID {a} DONE"), P("SID 1 PLAYERID {a} DONE OK;"));
    TTempFolder killed;
    std::string ended;
    {
        // Another connection holds the file: nothing can be committed to it meanwhile.
        SQLite::Database holder(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        holder.exec("BEGIN IMMEDIATE");
        EXPECT_EQ(hub("SID 1 PLAYERID {b} ROLL").find("ERROR"), std::string::npos);
        EXPECT_EQ(hub("SID 1 PLAYERID {b} DONE"), P("SID 1 PLAYERID {b} DONE OK;"));
        ended = Turn();
        for (const char* name : files)
            if (fs::exists(folder_.File(name))) fs::copy_file(folder_.File(name), killed.File(name));
        holder.exec("ROLLBACK");
    }
    EXPECT_TRUE(fs::exists(killed.File("tolvane.db-turns")));
    EXPECT_GT(fs::file_size(killed.File("tolvane.db-turns")), 0u);
    // A whole save, as the stop's, leaves the file with the turn and no log beside it.
    EXPECT_TRUE(server_->SaveGame());
    EXPECT_FALSE(fs::exists(folder_.File("tolvane.db-turns")));
    processor_.reset();
    // The files as the kill left them in place of those.
    for (const char* name : files) {
        fs::remove(folder_.File(name));
        if (fs::exists(killed.File(name))) fs::copy_file(killed.File(name), folder_.File(name));
    }
    return ended;
}

// A turn's end that moves only the turn goes to the turn log beside the file, and its answer does not wait
// for a commit of the file: a server killed before the file took the turn in gives it back from the log.
TEST_F(PlayCommandsTest, ATurnEndTheFileHasNotTakenInComesBackFromTheTurnLog) {
    const std::string ended = KillWithATurnEndInTheLog();
    Open();
    EXPECT_TRUE(server_->Logs.empty()) << server_->Logs.front();
    EXPECT_EQ(Turn(), ended);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("tolvane.db-turns")));
}

// A start that cannot take the turn log into the file (the disk full, the file held) serves no game below it:
// it is refused with a line that names the cause, the log stays, and the start made again once there is room
// serves the turns as they were answered.
TEST_F(PlayCommandsTest, AStartThatCannotTakeInTheTurnLogServesNoGameBelowIt) {
    const std::string ended = KillWithATurnEndInTheLog();
    const uintmax_t logged = std::filesystem::file_size(folder_.File("tolvane.db-turns"));
    // A full disk keeps the start from reading the file at all; a write lock another program holds lets it
    // read, and keeps the take-in from writing.
    const struct {
        const char* Name;
        std::function<std::shared_ptr<void>()> Hinder;
        const char* Refusal;
    } cases[] = {
        {"a full disk", [] { return std::make_shared<TFullDisk>(); }, "disk I/O error"},
        {"a write lock another program holds",
         [this] {
             auto holder =
                 std::make_shared<SQLite::Database>(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
             holder->exec("BEGIN IMMEDIATE");
             return holder;
         },
         "could not be written into the game file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server_ = spoiling_ = new TSpoilingServer(DefaultMapFile(), nullptr, [this] { return now_; });
        processor_ = std::make_unique<TTestCP>(std::unique_ptr<TTolvaneServer>(server_));
        {
            const std::shared_ptr<void> hindrance = c.Hinder();
            EXPECT_THROW(server_->Initialize(folder_.Path()), std::exception);
            EXPECT_FALSE(server_->HasSession(1));
            // The stop's save writes nothing either.
            EXPECT_FALSE(server_->SaveGame());
        }
        const auto refused =
            std::find_if(server_->Logs.begin(), server_->Logs.end(),
                         [&c](const std::string& line) { return line.find(c.Refusal) != std::string::npos; });
        ASSERT_NE(refused, server_->Logs.end()) << ::testing::PrintToString(server_->Logs);
        EXPECT_NE(refused->find("the game server does not start"), std::string::npos) << *refused;
        EXPECT_EQ(std::filesystem::file_size(folder_.File("tolvane.db-turns")), logged);
    }
    server_->Logs.clear();
    server_->Initialize(folder_.Path());
    EXPECT_TRUE(server_->Logs.empty()) << server_->Logs.front();
    EXPECT_EQ(Turn(), ended);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("tolvane.db-turns")));
}

// The server's own state is never held back by what clients caused: a game that cannot be saved is logged
// though clients of many addresses have spent the period's lines.
TEST_F(PlayCommandsTest, AGameThatCannotBeSavedIsLoggedWhateverClientsCaused) {
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    ASSERT_EQ(hub("SID 1 PLAYERID {a} ROLL").find("ERROR"), std::string::npos);
    const std::string tooLong(kMaxSessionNameLength + 1, 'n');
    for (int i = 0; i < 2 * static_cast<int>(kMaxClientLogLinesPerPeriod); ++i) {
        std::unique_ptr<TTolvaneCommand> item = NewRequest("addsession NAME " + tooLong, 9);
        item->SetOrigin("address 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        processor_->ProcessItem(*item, true);
    }
    const TFullDisk full;
    const std::string done = hub("SID 1 PLAYERID {a} DONE");
    EXPECT_EQ(done.rfind(P("SID 1 PLAYERID {a} ERROR DONE \"The game could not be saved ("), 0), 0u) << done;
    EXPECT_TRUE(std::any_of(server_->Logs.begin(), server_->Logs.end(), [](const std::string& line) {
        return line.find("Session 1 could not be saved") != std::string::npos;
    }));
}

// A turn's end whose save failed is not answered as done, nor is any later answer about the game, until a
// request of the game has saved it: a kill before then gives back the game as it was last answered, and one
// after it the game as answered then. The failure is told once, then counted.
TEST_F(PlayCommandsTest, AChangeThatCouldNotBeSavedIsAnsweredAsAnErrorUntilARequestSavesIt) {
    namespace fs = std::filesystem;
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    const char* const files[] = {"map.db", "tolvane.db", "tolvane.db-wal", "tolvane.db-shm",
                                 "tolvane.db-turns"};
    // The files as a kill leaves them now.
    const auto killedCopy = [&](const TTempFolder& killed) {
        for (const char* name : files)
            if (fs::exists(folder_.File(name))) fs::copy_file(folder_.File(name), killed.File(name));
    };
    // A start on those files, and how the game stands there.
    const auto standingAfterAKill = [&](const TTempFolder& killed) {
        processor_.reset();
        for (const char* name : files) {
            fs::remove(folder_.File(name));
            if (fs::exists(killed.File(name))) fs::copy_file(killed.File(name), folder_.File(name));
        }
        Open();
        return Standing();
    };
    ASSERT_EQ(hub("SID 1 PLAYERID {a} ROLL").find("ERROR"), std::string::npos);
    const std::string rolled = Standing();
    {
        const TFullDisk full;
        const std::string done = hub("SID 1 PLAYERID {a} DONE");
        EXPECT_EQ(done.find("DONE OK"), std::string::npos) << done;
        EXPECT_EQ(done.rfind(P("SID 1 PLAYERID {a} ERROR DONE \"The game could not be saved ("), 0), 0u)
            << done;
        EXPECT_EQ(done.find("REPROCESS"), std::string::npos) << "the others were told of the unsaved turn";
        // A question about the game tries the save again, and is no answer while it fails.
        const std::string asked = hub("SID 1 ?ACTIVEPLAYERID");
        EXPECT_EQ(asked.rfind("SID 1 ERROR ?ACTIVEPLAYERID \"The game could not be saved (", 0), 0u) << asked;
    }
    const auto failures =
        std::count_if(server_->Logs.begin(), server_->Logs.end(), [](const std::string& line) {
            return line.find("Session 1 could not be saved") != std::string::npos;
        });
    EXPECT_EQ(failures, 1) << "the failure of every request is logged";
    TTempFolder beforeRoom;
    killedCopy(beforeRoom);
    // With room again, the next request of the game saves it before it answers.
    EXPECT_EQ(hub("SID 1 ?ACTIVEPLAYERID"), P("SID 1 ACTIVEPLAYERID {b};"));
    const std::string ended = Standing();
    TTempFolder afterRoom;
    killedCopy(afterRoom);
    EXPECT_EQ(standingAfterAKill(beforeRoom), rolled);
    EXPECT_EQ(standingAfterAKill(afterRoom), ended);
}

// A change whose save failed is told to nobody, and its answer is the one error, also with a watcher of the
// game attached. The request that saves it at last tells its players and watchers of it with its answer,
// once: the player now on turn learns of its turn without asking.
TEST_F(PlayCommandsTest, AChangeSavedLateIsAnnouncedWithTheAnswerOfTheRequestThatSavedIt) {
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    // The clients a reply's notices go to.
    const auto told = [](const std::string& reply) {
        std::set<std::string> clients;
        for (size_t at = reply.find("REPROCESS SENDTO "); at != std::string::npos;
             at = reply.find("REPROCESS SENDTO ", at + 1)) {
            std::istringstream tokens(reply.substr(at + 17, reply.find(" SID ", at) - at - 17));
            for (std::string token; tokens >> token;)
                if (token.find_first_not_of("0123456789") == std::string::npos) clients.insert(token);
        }
        return clients;
    };
    for (const TClientID client : {6u, 9u})
        ASSERT_EQ(Run("SID 1 NOTIFY 1", client).find("ERROR"), std::string::npos);
    ASSERT_EQ(hub("SID 1 PLAYERID {a} ROLL").find("ERROR"), std::string::npos);
    std::string done;
    {
        const TFullDisk full;
        done = hub("SID 1 PLAYERID {a} DONE");
    }
    EXPECT_EQ(done.rfind(P("SID 1 PLAYERID {a} ERROR DONE \"The game could not be saved ("), 0), 0u) << done;
    EXPECT_EQ(done.find(';'), done.size() - 1) << "more than the one error: " << done;
    const std::string saved = hub("SID 1 ?ACTIVEPLAYERID");
    EXPECT_EQ(saved.rfind(P("SID 1 ACTIVEPLAYERID {b};"), 0), 0u) << saved;
    EXPECT_EQ(told(saved), (std::set<std::string>{"6", "9"})) << saved;
    const std::string again = hub("SID 1 ?ACTIVEPLAYERID");
    EXPECT_EQ(again, P("SID 1 ACTIVEPLAYERID {b};")) << "told twice";
}

// Of the notices kept for a game whose saves failed, a later one of the same kind takes the place of the
// earlier: two failed changes of one rule, or of a player's name, are told once each, as the later one, by
// the request that saves.
TEST_F(PlayCommandsTest, TwoUnsavedChangesOfOneStateAreAnnouncedOnceAsTheLaterOne) {
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    // The notices of a reply, their tickets left out, in order.
    const auto notices = [](const std::string& reply) {
        std::vector<std::string> found;
        for (size_t at = reply.find("REPROCESS "); at != std::string::npos;
             at = reply.find("REPROCESS ", at + 1)) {
            std::string notice = reply.substr(at, reply.find(';', at) - at);
            if (notice.rfind("REPROCESS SENDTO LATEST ", 0) == 0) {
                const size_t ticket = notice.find(' ', 24) + 1;
                notice.erase(ticket, notice.find(' ', ticket) - ticket);
            }
            found.push_back(notice);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> later = {"SID 1 RULES TownConnectionBonus 9",
                                            "SID 1 PLAYERID {a} NAME Second"};
    const std::vector<std::string> earlier = {"SID 1 RULES TownConnectionBonus 7",
                                              "SID 1 PLAYERID {a} NAME First"};
    ASSERT_EQ(Run("SID 1 NOTIFY 1", 6).find("ERROR"), std::string::npos);
    // What the later changes tell when they are saved at once.
    std::string once;
    for (const std::string& request : later) {
        const std::string reply = hub(request);
        ASSERT_EQ(reply.find("ERROR"), std::string::npos) << reply;
        once += reply;
    }
    const std::vector<std::string> told = notices(once);
    ASSERT_FALSE(told.empty()) << once;
    for (const char* request : {"SID 1 RULES TownConnectionBonus 5", "SID 1 PLAYERID {a} NAME Zero"})
        ASSERT_EQ(hub(request).find("ERROR"), std::string::npos);
    {
        const TFullDisk full;
        for (const std::vector<std::string>* requests : {&earlier, &later})
            for (const std::string& request : *requests) {
                const std::string reply = hub(request);
                EXPECT_NE(reply.find("ERROR"), std::string::npos) << reply;
                EXPECT_EQ(reply.find("REPROCESS"), std::string::npos) << reply;
            }
    }
    const std::string saved = hub("SID 1 ?ACTIVEPLAYERID");
    EXPECT_EQ(notices(saved), told) << saved;
}

// The same for a game that is not running: after its failed save a question of the game is no answer while
// the disk is full, and once there is room the next question writes the change, which a kill then keeps.
TEST_F(PlayCommandsTest, AChangeOfAPausedGameThatCouldNotBeSavedIsWrittenByTheNextQuestion) {
    namespace fs = std::filesystem;
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(text)));
    };
    // The game stands written in the file, stopped.
    ASSERT_EQ(hub("SID 1 STOP"), "SID 1;");
    {
        const TFullDisk full;
        const std::string renamed = hub("SID 1 NAME Renamed");
        EXPECT_EQ(renamed.rfind("SID 1 ERROR NAME \"The game could not be saved (", 0), 0u) << renamed;
        const std::string asked = hub("SID 1 ?INFO");
        EXPECT_EQ(asked.rfind("SID 1 ERROR ?INFO \"The game could not be saved (", 0), 0u) << asked;
    }
    EXPECT_EQ(hub("SID 1 ?INFO").find("ERROR"), std::string::npos);
    TTempFolder killed;
    for (const char* name : {"map.db", "tolvane.db", "tolvane.db-wal", "tolvane.db-shm", "tolvane.db-turns"})
        if (fs::exists(folder_.File(name))) fs::copy_file(folder_.File(name), killed.File(name));
    TTestServer restarted(DefaultMapFile());
    restarted.Initialize(killed.Path());
    EXPECT_EQ(restarted.GetSessionName(1), "Renamed");
}

// What changes a running game outside the turns reaches the file when it is made: a crash in the middle of
// the next turn keeps it.
TEST_F(PlayCommandsTest, ChangesOfARunningGameBesideItsTurnsGoToTheFileAtOnce) {
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    const struct {
        const char* Request;
        const char* Question;
        std::string Kept; // in the answer to the question once the server is back
    } cases[] = {
        {"SID 1 PLAYERID {b} AI 1", "SID 1 PLAYERID {b} ?AI", "AI 1;"},
        {"SID 1 RULES TownConnectionBonus 9", "SID 1 ?RULES", " townconnectionbonus 9 "},
        {"SID 1 PLAYERID {b} NAME Renamed", "SID 1 PLAYERID {b} ?NAME", "NAME Renamed;"},
        {"SID 1 PLAYERID {b} JOINTVENTURE ADD {a}", "SID 1 PLAYERID {b} ?JOINTVENTURE",
         P("JOINTVENTURE {a};")},
        {"SID 1 PLAYERID {b} COLOR #102030", "SID 1 PLAYERID {b} ?COLOR", "COLOR #102030"},
    };
    for (const auto& c : cases) {
        // The file holds the game at its turn as it stands: moves within the turn would write nothing more.
        ProcessAsTheHub(*processor_, *NewRequest("SID 1 NOTIFY 0", 6));
        const std::string reply = ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(c.Request), 6)));
        ASSERT_EQ(reply.find("ERROR"), std::string::npos) << reply;
        ASSERT_NE(Run(P(c.Question)).find(c.Kept), std::string::npos) << Run(P(c.Question));
        // Killed, with nothing saved at a stop.
        processor_.reset();
        Open();
        EXPECT_NE(Run(P(c.Question)).find(c.Kept), std::string::npos)
            << c.Request << ": " << Run(P(c.Question));
        ASSERT_NO_FATAL_FAILURE(ComeBack(5));
        ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    }
}

// How the players go away from a game in which one of them is on turn.
enum class TLeaving {
    OneClient,  // the client holding both closes
    OnTurnLast, // each player on a client of its own, the one on turn closes last
};

struct TWaitCase {
    const char* Name;
    bool Race; // on turn in a race, rolled; else in the building stage, rolled and built
    TLeaving Leaving;
    bool Restart; // the server stops and starts before they come back
};

// A case of a parameterised test reads as its name.
template <class TNamedCase>
requires requires(const TNamedCase& c) {
    c.Name;
}
void PrintTo(const TNamedCase& c, std::ostream* out) {
    *out << c.Name;
}

class GameWaitsTest : public PlayCommandsTest, public ::testing::WithParamInterface<TWaitCase> {};

// Players who all go away leave the game as it stood: no turn ends and no round starts, nothing rolled or
// allowed is lost, also across a restart; when they come back the same player goes on with the same turn.
TEST_P(GameWaitsTest, AGameNobodyHoldsWaitsAsItStoodUntilItsPlayersComeBack) {
    const TWaitCase& c = GetParam();
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
    TPlayerID onTurn = 0;
    if (c.Race) {
        ASSERT_NO_FATAL_FAILURE(StartRace());
        onTurn = a_;
    } else {
        // The first player's turn is over; the second has rolled and built, and has allowance left.
        ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} DONE")).find("ERROR"), std::string::npos);
        onTurn = b_;
        const std::string prefix = "SID 1 PLAYERID " + std::to_string(onTurn);
        Run(prefix + " ROLL");
        const std::string targets = Run(prefix + " ?BUILD");
        ASSERT_EQ(targets.rfind(prefix + " BUILD TO ", 0), 0u) << targets;
        const size_t first = (prefix + " BUILD TO ").size();
        const std::string target = targets.substr(first, targets.find_first_of(" ;", first) - first);
        const std::string built = Run(prefix + " BUILD " + target);
        ASSERT_NE(built.find(" COST "), std::string::npos) << built;
    }
    const TPlayerID other = onTurn == a_ ? b_ : a_;
    const std::string before = Standing();
    if (!c.Race) {
        ASSERT_EQ(before.rfind(" ROUNDS 0;", 0), 0u) << before;
    }

    if (c.Leaving == TLeaving::OnTurnLast) {
        ASSERT_NO_FATAL_FAILURE(HoldApart(other, 6));
        Run("CLOSE", 6, rfTrusted);
    }
    Run("CLOSE", 5, rfTrusted);
    EXPECT_EQ(Standing(), before) << "with nobody there";
    if (c.Restart) {
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    ASSERT_NO_FATAL_FAILURE(ComeBack(7));
    EXPECT_EQ(Standing(), before) << "with the players back";

    // The turn goes on where it stood, and ends as any turn does.
    const std::string prefix = "SID 1 PLAYERID " + std::to_string(onTurn);
    EXPECT_EQ(Run(prefix + " DONE", 7), prefix + " DONE OK;");
    EXPECT_NE(server_->GetActivePlayerID(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, GameWaitsTest,
    ::testing::Values(TWaitCase{"BuildingOneClient", false, TLeaving::OneClient, false},
                      TWaitCase{"BuildingOnTurnLast", false, TLeaving::OnTurnLast, false},
                      TWaitCase{"BuildingOneClientRestart", false, TLeaving::OneClient, true},
                      TWaitCase{"RaceOneClient", true, TLeaving::OneClient, false},
                      TWaitCase{"RaceOnTurnLast", true, TLeaving::OnTurnLast, false},
                      TWaitCase{"RaceOneClientRestart", true, TLeaving::OneClient, true}),
    [](const ::testing::TestParamInfo<TWaitCase>& info) { return std::string(info.param.Name); });

// How the last player of a race whose trains have all arrived goes before its DONE.
enum class TLastLeaving {
    CloseAndComeBack,  // its client, which holds both players, closes; they come back
    CloseAndRestart,   // the same, with a restart before they come back
    LeavesWhileOthers, // it leaves while the other player's client stays
};

class SettledRaceTest : public PlayCommandsTest {
protected:
    // Every train has arrived, the last one in the turn of the active player, who has rolled and moved it
    // there and has nothing left to do but end the turn: nothing of the race is settled yet.
    void ArriveAll() {
        ASSERT_NO_FATAL_FAILURE(StartRace());
        OnEngine([this](TGameEngine& engine) {
            engine.SetRaceBonus(0, 16.0);
            engine.SetRaceBonus(1, 9.0);
            for (const TPlayerID player : {a_, b_}) {
                engine.GetPlayer(player)->SetTrainPosition(engine.GetPlayerItineraryCount(player) - 1);
                engine.SetPlayerMotionAllowance(player, 0.0);
            }
        });
        ASSERT_TRUE(server_->HaveAllPlayersArrived(1));
        const std::string status = Run("SID 1 ?STATUS");
        ASSERT_NE(status.find(" ACTIVE DONE"), std::string::npos) << status;
        for (const TPlayerID player : {a_, b_})
            ASSERT_EQ(Run("SID 1 PLAYERID " + std::to_string(player) + " ?ALLOWANCE"),
                      "SID 1 PLAYERID " + std::to_string(player) + " ALLOWANCE 0 0;");
    }

    // Credit and building allowance of both players together.
    double Money() {
        double sum = 0.0;
        OnEngine([&](TGameEngine& engine) {
            for (const TPlayerID player : {a_, b_})
                sum += engine.GetPlayerCredit(player) + engine.GetPlayerBuildingAllowance(player);
        });
        return sum;
    }
};

class ArrivedRaceTest : public SettledRaceTest, public ::testing::WithParamInterface<TLastLeaving> {};

// The race is settled, its bonus paid, and the game goes on, however its last player leaves.
TEST_P(ArrivedRaceTest, ARaceWhoseTrainsHaveAllArrivedIsSettledWhoeverLeaves) {
    ASSERT_NO_FATAL_FAILURE(ArriveAll());
    const TPlayerID last = server_->GetActivePlayerID(1);
    ASSERT_NE(last, 0u);
    const TPlayerID other = last == a_ ? b_ : a_;
    const double before = Money();

    TClientID client = 7;
    switch (GetParam()) {
    case TLastLeaving::CloseAndComeBack:
    case TLastLeaving::CloseAndRestart:
        Run("CLOSE", 5, rfTrusted);
        if (GetParam() == TLastLeaving::CloseAndRestart) {
            ASSERT_NO_FATAL_FAILURE(Restart());
        }
        ASSERT_NO_FATAL_FAILURE(ComeBack(client));
        ASSERT_EQ(server_->GetActivePlayerID(1), last) << Run("SID 1 ?STATUS", client);
        EXPECT_EQ(Run("SID 1 PLAYERID " + std::to_string(last) + " DONE", client),
                  "SID 1 PLAYERID " + std::to_string(last) + " DONE OK;");
        break;
    case TLastLeaving::LeavesWhileOthers:
        ASSERT_NO_FATAL_FAILURE(HoldApart(other, 6));
        client = 6;
        Run("CLOSE", 5, rfTrusted);
        break;
    }
    OnEngine([](TGameEngine& engine) {
        EXPECT_TRUE(engine.IsAllowanceShared() || !engine.IsRaceStarted()) << "the race is settled";
    });
    EXPECT_DOUBLE_EQ(Money(), before + 25.0) << "the bonus is paid";
    EXPECT_NE(server_->GetActivePlayerID(1), 0u) << "the game goes on: " << Run("SID 1 ?STATUS", client);
}

INSTANTIATE_TEST_SUITE_P(Leaving, ArrivedRaceTest,
                         ::testing::Values(TLastLeaving::CloseAndComeBack, TLastLeaving::CloseAndRestart,
                                           TLastLeaving::LeavesWhileOthers),
                         [](const ::testing::TestParamInfo<TLastLeaving>& info) {
                             switch (info.param) {
                             case TLastLeaving::CloseAndComeBack:
                                 return std::string("CloseAndComeBack");
                             case TLastLeaving::CloseAndRestart:
                                 return std::string("CloseAndRestart");
                             case TLastLeaving::LeavesWhileOthers:
                                 return std::string("LeavesWhileOthers");
                             }
                             return std::string();
                         });

class SettledRaceRestartTest : public SettledRaceTest, public ::testing::WithParamInterface<bool> {};

// A race is settled once: the last player still building spends its allowance to nothing and ends its turn,
// with or without a restart before, and the bonus is not paid a second time.
TEST_P(SettledRaceRestartTest, ASettledRaceIsPaidOnceAlsoWhenNobodyHasAllowanceLeft) {
    ASSERT_NO_FATAL_FAILURE(ArriveAll());
    const double arrived = Money();
    const TPlayerID last = server_->GetActivePlayerID(1);
    ASSERT_EQ(Run("SID 1 PLAYERID " + std::to_string(last) + " DONE"),
              "SID 1 PLAYERID " + std::to_string(last) + " DONE OK;");
    ASSERT_DOUBLE_EQ(Money(), arrived + 25.0) << "the bonus is paid";
    // One builder left, who spends what it has to the last unit on one piece of track.
    const TPlayerID builder = server_->GetActivePlayerID(1);
    ASSERT_NE(builder, 0u) << Run("SID 1 ?STATUS");
    const TPlayerID other = builder == a_ ? b_ : a_;
    const std::string prefix = "SID 1 PLAYERID " + std::to_string(builder);
    // From the builder's own track into the other row.
    const std::string piece = builder == a_ ? " 102 202" : " 202 102";
    const std::string quote = Run(prefix + " ?BUILD" + piece);
    const size_t cost = quote.find(" COST ");
    ASSERT_NE(cost, std::string::npos) << quote;
    OnEngine([&](TGameEngine& engine) {
        engine.SetPlayerBuildingAllowance(other, 0.0);
        engine.SetPlayerBuildingAllowance(builder, std::stod(quote.substr(cost + 6)));
    });
    const std::string built = Run(prefix + " BUILD" + piece);
    ASSERT_NE(built.find(" ALLOWANCE 0 "), std::string::npos) << built;
    const double spent = Money();

    if (GetParam()) {
        Run("CLOSE", 5, rfTrusted);
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_NO_FATAL_FAILURE(ComeBack(7));
    }
    const TClientID client = GetParam() ? 7 : 5;
    EXPECT_EQ(Run(prefix + " DONE", client), prefix + " DONE OK;");
    EXPECT_DOUBLE_EQ(Money(), spent) << "the bonus is paid again";
}

INSTANTIATE_TEST_SUITE_P(Restart, SettledRaceRestartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithRestart" : "WithoutRestart");
                         });

// A line cut under a racing train by the removal of track is decided once, when it is cut: the game in
// memory, the questions about it, the file and a restart all read the same, and a question changes nothing.
TEST_F(PlayCommandsTest, ALineCutDuringARaceReadsTheSameInMemoryAfterQuestionsAndAfterARestart) {
    StartOperating(2);
    // The other player's line runs on the active player's track from 101 to 103, then on its own.
    BuildRoute(b_, 103, 203);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    for (const char* request :
         {"SID 1 PLAYERID {a} ITINERARY;SID 1 PLAYERID {a} DONE",
          "SID 1 PLAYERID {b} ITINERARY 101 102 103 203 204 205 105;SID 1 PLAYERID {b} DONE"})
        ASSERT_EQ(Run(P(request)).find("ERROR"), std::string::npos) << Run(P(request));
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL")).rfind(P("SID 1 PLAYERID {a} ROLL "), 0), 0u);
    ASSERT_NE(Run(P("SID 1 PLAYERID {b} ?INFO")).find(" POS 101 NEXTPOS "), std::string::npos)
        << Run(P("SID 1 PLAYERID {b} ?INFO"));

    const std::string cut = Run(P("SID 1 PLAYERID {a} DESTROY 101 102"));
    ASSERT_EQ(cut.find("ERROR"), std::string::npos) << cut;
    const auto standing = [this](TClientID client) {
        std::string text = Run("SID 1 ?ACTIVEPLAYERID", client);
        for (const TPlayerID player : {a_, b_})
            for (const char* query : {" ?INFO", " ?TURN", " ?TURNS", " ?ALLOWANCE"})
                text += Run("SID 1 PLAYERID " + std::to_string(player) + query, client);
        return text;
    };
    const auto lines = [this](TClientID client) {
        return Run("SID 1 PLAYERID " + std::to_string(a_) + " ?ITINERARY", client) +
               Run("SID 1 PLAYERID " + std::to_string(b_) + " ?ITINERARY", client);
    };
    const std::string before = standing(5);
    const std::string asked = lines(5);
    EXPECT_EQ(standing(5), before) << "a question changed the race";
    Run("CLOSE", 5, rfTrusted);
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_NO_FATAL_FAILURE(ComeBack(7));
    EXPECT_EQ(standing(7), before) << "the restart changed the race";
    EXPECT_EQ(lines(7), asked);
}

// Where the players stand when the server is stopped while each holds its player on a client of its own.
enum class TStopStanding {
    Building, // the player on turn has rolled and built
    Race,     // the player on turn has rolled; the other has motion allowance kept from its last turn
    Partners, // joint-venture partners on turn together, one of them has rolled
};

struct TStopCase {
    const char* Name;
    TStopStanding Standing;
    bool OnTurnFirst; // the client of the player who rolled closes first
};

class StopWithClientsTest : public PlayCommandsTest, public ::testing::WithParamInterface<TStopCase> {};

// A stop lets every client go at once, however the hub closes them afterwards: nobody is skipped for
// leaving while the others stay, and the players come back to the game as it stood at the signal, with the
// same players on turn, their rolls, allowances and turn counts.
TEST_P(StopWithClientsTest, AStopWithEveryClientConnectedKeepsTheGameAsItStood) {
    const TStopCase& c = GetParam();
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
    switch (c.Standing) {
    case TStopStanding::Building:
        ASSERT_NE(Run(P("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} BUILD 101 102")).find(" COST "),
                  std::string::npos);
        break;
    case TStopStanding::Race:
        ASSERT_NO_FATAL_FAILURE(StartRace());
        ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
        ASSERT_NO_FATAL_FAILURE(KeepMotionNearTheEnd(b_));
        break;
    case TStopStanding::Partners:
        // Partners from the first round on; the next round gives them their turn together.
        ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
        for (const auto& [request, client] : {std::pair{"SID 1 PLAYERID {a} JOINTVENTURE {b}", 5},
                                              {"SID 1 PLAYERID {b} JOINTVENTURE {a}", 6},
                                              {"SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} DONE", 5},
                                              {"SID 1 PLAYERID {b} ROLL;SID 1 PLAYERID {b} DONE", 6}})
            ASSERT_EQ(Run(P(request), client).find("ERROR"), std::string::npos) << request;
        ASSERT_TRUE(server_->IsPlayerActive(1, b_));
        Run(P("SID 1 PLAYERID {a} ROLL"));
        break;
    }
    ASSERT_TRUE(server_->IsPlayerActive(1, a_)) << Run("SID 1 ?STATUS");
    if (c.Standing == TStopStanding::Building) {
        ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    }
    const std::string before = Standing();

    Run("TERMINATE", 0, rfTrusted);
    // The hub closes the clients once the processors have saved, one after the other.
    for (const TClientID client : c.OnTurnFirst ? std::vector<TClientID>{5, 6} : std::vector<TClientID>{6, 5})
        ProcessAsTheHub(*processor_, *NewRequest("CLOSE", client, rfTrusted));
    processor_.reset();
    Open();
    ASSERT_NO_FATAL_FAILURE(ComeBack(7));
    EXPECT_EQ(Standing(), before);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopWithClientsTest,
                         ::testing::Values(TStopCase{"BuildingOnTurnFirst", TStopStanding::Building, true},
                                           TStopCase{"BuildingOtherFirst", TStopStanding::Building, false},
                                           TStopCase{"RaceOnTurnFirst", TStopStanding::Race, true},
                                           TStopCase{"RaceOtherFirst", TStopStanding::Race, false},
                                           TStopCase{"PartnersOnTurnFirst", TStopStanding::Partners, true},
                                           TStopCase{"PartnersOtherFirst", TStopStanding::Partners, false}),
                         [](const ::testing::TestParamInfo<TStopCase>& info) {
                             return std::string(info.param.Name);
                         });

// How a game is paused in the middle of a turn: by its players' STOP, or by a restart of the server, after
// which its players come back and START it.
enum class TPause { StopAndStart, Restart };

class PausedTurnTest : public PlayCommandsTest, public ::testing::WithParamInterface<TPause> {
protected:
    // What the players are told of the game: the stage and what each may do, the session, and each player's
    // turns, turn, allowances and credit.
    std::string Answers() { return Run("SID 1 ?STATUS") + Run("SID 1 ?INFO") + Standing(); }

    void Pause() {
        if (GetParam() == TPause::Restart) {
            ASSERT_NO_FATAL_FAILURE(Restart());
            ASSERT_NO_FATAL_FAILURE(ComeBack(5));
            return;
        }
        ASSERT_EQ(Run("SID 1 STOP"), "SID 1;");
        ASSERT_EQ(Run("SID 1 START"), "SID 1 START OK;");
    }
};

// A turn paused after its roll goes on as it stood: the end of the building stage, which the rules allow
// from the first turn on, comes where the turn ends, not at the START that resumes it.
TEST_P(PausedTurnTest, StartResumesTheTurnAsItStood) {
    server_->SetSessionRuleInteger(1, "EndBuildingStageTownsLeft", 36);
    server_->SetSessionRuleInteger(1, "EndBuildingStageIdleRounds", 0);
    server_->SetSessionRuleBoolean(1, "EndBuildingStageRequireDeclare", false);
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
    ASSERT_NE(Run(P("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} BUILD 101 102")).find(" COST "),
              std::string::npos);
    ASSERT_TRUE(server_->CanEndBuildingStage(1));
    const std::string before = Answers();
    ASSERT_EQ(before.rfind("SID 1 STATUS BUILDINGSTAGE ", 0), 0u) << before;
    ASSERT_NE(before.find(P("PLAYERID {a} DICE 6 ACTIVE BUILD ")), std::string::npos) << before;

    ASSERT_NO_FATAL_FAILURE(Pause());
    EXPECT_EQ(Answers(), before);
    EXPECT_EQ(Run(P("SID 1 PLAYERID {a} DONE")), P("SID 1 PLAYERID {a} DONE OK;"));
    EXPECT_FALSE(server_->IsSessionBuildingStage(1)) << "the stage ends where the turn ends";
}

// The same in the operating stage: a credit that reaches the limit in the middle of a turn (paid by another
// player's build) ends the game where that turn ends.
TEST_P(PausedTurnTest, AGameEndsWhereTheTurnEndsNotAtTheStart) {
    ASSERT_NO_FATAL_FAILURE(StartRace());
    server_->SetPlayerCredit(1, b_, 1000);
    ASSERT_TRUE(server_->IsGameOver(1));
    const std::string before = Answers();
    ASSERT_NE(before.find("STATUS OPERATINGSTAGE "), std::string::npos) << before;

    ASSERT_NO_FATAL_FAILURE(Pause());
    EXPECT_EQ(Answers(), before);
    EXPECT_FALSE(server_->IsSessionFinished(1));
    EXPECT_EQ(Run(P("SID 1 PLAYERID {a} DONE")), P("SID 1 PLAYERID {a} DONE OK;"));
    EXPECT_TRUE(server_->IsSessionFinished(1));
}

// A game paused in a turn takes no turn end, as it takes no other move: not from the player on turn, and not
// from a client that holds no seat of the game, to which a player nobody holds after a restart is open.
TEST_P(PausedTurnTest, APausedGameTakesNoTurnEnd) {
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL")).find("ERROR"), std::string::npos);
    if (GetParam() == TPause::Restart) {
        ASSERT_NO_FATAL_FAILURE(Restart());
    } else {
        ASSERT_EQ(Run("SID 1 STOP"), "SID 1;");
    }
    const std::string before = Answers();
    const std::string refused = " ERROR DONE \"Session 1 not running\";";
    const struct {
        const char* Request;
        TClientID Client;
    } cases[] = {
        {"SID 1 DONE", 9}, {"SID 1 PLAYERID {a} DONE", 9}, {"SID 1 DONE", 5}, {"SID 1 PLAYERID {a} DONE", 5}};
    for (const auto& c : cases) {
        const std::string request = P(c.Request);
        EXPECT_EQ(Run(request, c.Client), request.substr(0, request.size() - 5) + refused) << request;
    }
    EXPECT_EQ(Answers(), before);
}

INSTANTIATE_TEST_SUITE_P(Pause, PausedTurnTest, ::testing::Values(TPause::StopAndStart, TPause::Restart),
                         [](const ::testing::TestParamInfo<TPause>& info) {
                             return std::string(info.param == TPause::Restart ? "Restart" : "StopAndStart");
                         });

// A player on turn leaves a paused game after its roll: its client closes, or it lets its player go.
struct TPausedLeaveCase {
    const char* Name;
    bool ThirdPlayer;
    TPause Pause;
    bool Close; // else DISCONNECT
};

class PausedLeaveTest : public PlayCommandsTest, public ::testing::WithParamInterface<TPausedLeaveCase> {
protected:
    std::string Players() const override {
        return PlayCommandsTest::Players() + (GetParam().ThirdPlayer ? " ADDPLAYER Cid CONNECT" : "");
    }
};

// A paused game takes no turn end from a departure either: the player on turn who comes back finds its turn
// as it stood, its dice and allowance with it, and with two players no round is closed.
TEST_P(PausedLeaveTest, APlayerWhoLeavesAPausedGameKeepsItsTurn) {
    const TPausedLeaveCase& c = GetParam();
    // The player on turn stays on client 5; each other player goes to a client of its own.
    constexpr TClientID kOnTurn = 5;
    constexpr TClientID kOther = 6;
    const TPlayerID third = 6 - a_ - b_;
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, kOther));
    if (c.ThirdPlayer) {
        ASSERT_NO_FATAL_FAILURE(HoldApart(third, 7));
    }
    ASSERT_EQ(server_->GetActivePlayerID(1), a_);
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {4}); });
    Expect({"SID 1 PLAYERID {a} ROLL", "SID 1 PLAYERID {a} ROLL 4;"}, kOnTurn);
    const auto answers = [this] {
        return Run("SID 1 ?STATUS", kOther) + Run("SID 1 ?INFO", kOther) + Standing();
    };
    const std::string before = answers();
    ASSERT_NE(before.find(P("PLAYERID {a} DICE 4 ACTIVE WAIT")), std::string::npos) << before;
    ASSERT_NE(before.find(P("SID 1 PLAYERID {a} ALLOWANCE 4 0;")), std::string::npos) << before;

    if (c.Pause == TPause::Restart) {
        ASSERT_NO_FATAL_FAILURE(Restart());
        Expect({"SID 1 PLAYERID {b} CONNECT", "SID 1 PLAYERID {b} CONNECT OK;"}, kOther);
        if (c.ThirdPlayer) {
            ASSERT_EQ(Run("SID 1 PLAYERID " + std::to_string(third) + " CONNECT", 7).find("ERROR"),
                      std::string::npos);
        }
        Expect({"SID 1 PLAYERID {a} CONNECT", "SID 1 PLAYERID {a} CONNECT OK;"}, kOnTurn);
    } else {
        ASSERT_EQ(Run("SID 1 STOP", kOther), "SID 1;");
    }
    const std::string paused = Standing();
    TClientID back = kOnTurn;
    if (c.Close) {
        Run("CLOSE", kOnTurn, rfTrusted);
        back = 8;
    } else {
        Expect({"SID 1 PLAYERID {a} DISCONNECT", "SID 1 PLAYERID {a} DISCONNECT OK;"}, kOnTurn);
    }
    EXPECT_EQ(Standing(), paused);
    EXPECT_EQ(Run(P("SID 1 PLAYERID {a} CONNECT"), back), P("SID 1 PLAYERID {a} CONNECT OK;"));
    ASSERT_EQ(Run("SID 1 START", kOther), "SID 1 START OK;");
    EXPECT_EQ(answers(), before);
    // It is the turn the player rolled, which it ends as it would have.
    Expect({"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE OK;"}, back);
    EXPECT_NE(Run("SID 1 ?ACTIVEPLAYERID"), P("SID 1 ACTIVEPLAYERID {a};"));
}

INSTANTIATE_TEST_SUITE_P(
    Pause, PausedLeaveTest,
    ::testing::Values(TPausedLeaveCase{"TwoPlayersStopClose", false, TPause::StopAndStart, true},
                      TPausedLeaveCase{"TwoPlayersStopDisconnect", false, TPause::StopAndStart, false},
                      TPausedLeaveCase{"ThreePlayersStopClose", true, TPause::StopAndStart, true},
                      TPausedLeaveCase{"ThreePlayersStopDisconnect", true, TPause::StopAndStart, false},
                      TPausedLeaveCase{"TwoPlayersRestartClose", false, TPause::Restart, true},
                      TPausedLeaveCase{"ThreePlayersRestartDisconnect", true, TPause::Restart, false}),
    [](const ::testing::TestParamInfo<TPausedLeaveCase>& info) { return std::string(info.param.Name); });

// A player on turn who leaves after its roll while another plays on takes the roll with its turn, as DONE
// would: its next turn begins with a roll of its own, and it keeps of its allowance what the rules keep after
// DONE.
TEST_F(PlayCommandsTest, APlayerWhoLeavesAfterItsRollTakesTheRollWithItsTurn) {
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    server_->SetSessionRuleInteger(1, "AllowSavingBuildingAllowance", 2);
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {4}); });
    Expect({"SID 1 PLAYERID {a} ROLL", "SID 1 PLAYERID {a} ROLL 4;"});
    Run("CLOSE", 5, rfTrusted);
    ASSERT_EQ(Run("SID 1 ?ACTIVEPLAYERID", 6), P("SID 1 ACTIVEPLAYERID {b};"));
    // The other ends its turn and the round; it is on turn again when the first comes back.
    Expect({"SID 1 PLAYERID {b} DONE", "SID 1 PLAYERID {b} DONE OK;"}, 6);
    Expect({"SID 1 PLAYERID {a} CONNECT", "SID 1 PLAYERID {a} CONNECT OK;"}, 5);
    Expect({"SID 1 PLAYERID {b} DONE", "SID 1 PLAYERID {b} DONE OK;"}, 6);
    ASSERT_EQ(Run("SID 1 ?ACTIVEPLAYERID", 5), P("SID 1 ACTIVEPLAYERID {a};"));

    Expect({"SID 1 PLAYERID {a} ?ALLOWANCE", "SID 1 PLAYERID {a} ALLOWANCE 2 0;"});
    const std::string status = Run("SID 1 ?STATUS");
    EXPECT_NE(status.find(P("PLAYERID {a} ACTIVE ROLL")), std::string::npos) << status;
    OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
    Expect({"SID 1 PLAYERID {a} ROLL", "SID 1 PLAYERID {a} ROLL 6;"});
    Expect({"SID 1 PLAYERID {a} ?ALLOWANCE", "SID 1 PLAYERID {a} ALLOWANCE 8 0;"});
}

// A game that ended in its first round has been played all the same: once loaded from the file, with nobody
// holding its players, only one of them may remove it.
TEST_F(PlayCommandsTest, AGameFinishedInItsFirstRoundIsLeftToItsPlayersAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(FinishInTheFirstRound());
    Run("CLOSE", 5, rfTrusted);
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string info = Run("SID 1 ?INFO", 9);
    ASSERT_NE(info.find(" ROUNDS 0 "), std::string::npos) << info;
    EXPECT_NE(info.find(" DELETABLE 0 "), std::string::npos) << info;
    EXPECT_EQ(Run("REMOVESESSION 1", 9), "ERROR REMOVESESSION \"Cannot remove a session that has been played "
                                         "without holding one of its players.\";");
    EXPECT_TRUE(server_->HasSession(1));
}

// How a finished game's server ends and starts again: a stop that saves; a kill, with the files as the
// requests answered left them; a stop whose file is then made one written before the end of a game was kept
// in it.
enum class TFinishedRestart { Stop, Kill, OlderFile };

struct TFinishedCase {
    const char* Name;
    bool InARace; // else as its building stage closes, in the first round
    TFinishedRestart Restart;
};

class FinishedGameRestartTest : public PlayCommandsTest,
                                public ::testing::WithParamInterface<TFinishedCase> {};

// A finished game reads as finished after any restart, whatever stage it ended in: not as a game waiting
// for its start, which every client would list and offer to start.
TEST_P(FinishedGameRestartTest, AFinishedGameIsFinishedAfterARestart) {
    namespace fs = std::filesystem;
    const TFinishedCase& c = GetParam();
    // As the hub has them run, so that each goes to the file as it is answered.
    const auto hub = [this](const std::string& text) {
        return ReplyText(*ProcessAsTheHub(*processor_, *NewRequest(P(text))));
    };
    if (c.InARace) {
        ASSERT_NO_FATAL_FAILURE(StartRace());
        server_->SetPlayerCredit(1, b_, 1000);
        EXPECT_EQ(hub("SID 1 PLAYERID {a} DONE"), P("SID 1 PLAYERID {a} DONE OK;"));
    } else {
        server_->SetSessionRuleInteger(1, "EndBuildingStageTownsLeft", 3);
        server_->SetSessionRuleInteger(1, "EndBuildingStageIdleRounds", 0);
        OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
        EXPECT_EQ(hub("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} BUILD 101 102;SID 1 PLAYERID {a} DECLARE "
                      "ENDBUILDINGSTAGE;SID 1 PLAYERID {a} DONE")
                      .find("ERROR"),
                  std::string::npos);
    }
    ASSERT_TRUE(server_->IsSessionFinished(1));
    // As a client that holds no player sees the game, and a client's list.
    const auto answers = [this] { return Run("SID 1 ?STATUS;SID 1 ?INFO;?SESSIONLIST", 9); };
    const std::string before = answers();
    ASSERT_EQ(before.rfind("SID 1 STATUS FINISHED;SID 1 INFO ", 0), 0u) << before;
    ASSERT_NE(before.find(" RUNNING 1 "), std::string::npos) << before;

    if (c.Restart == TFinishedRestart::Kill) {
        const char* const files[] = {"map.db", "tolvane.db", "tolvane.db-wal", "tolvane.db-shm",
                                     "tolvane.db-turns"};
        TTempFolder killed;
        for (const char* name : files)
            if (fs::exists(folder_.File(name))) fs::copy_file(folder_.File(name), killed.File(name));
        processor_.reset();
        for (const char* name : files) {
            fs::remove(folder_.File(name));
            if (fs::exists(killed.File(name))) fs::copy_file(killed.File(name), folder_.File(name));
        }
        Open();
    } else if (c.Restart == TFinishedRestart::OlderFile) {
        ASSERT_TRUE(server_->SaveGame());
        processor_.reset();
        {
            SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
            db.exec("ALTER TABLE session DROP COLUMN finished");
        }
        Open();
    } else {
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    EXPECT_TRUE(server_->IsSessionFinished(1));
    EXPECT_EQ(answers(), before);
    EXPECT_EQ(Run("SID 1 START", 9), "SID 1 ERROR START \"Cannot change running session 1\";");
    // It is left to its players: a client that takes one of them may remove it.
    EXPECT_EQ(Run(P("SID 1 PLAYERID {a} CONNECT"), 9), P("SID 1 PLAYERID {a} CONNECT OK;"));
    EXPECT_EQ(Run("REMOVESESSION 1", 9), "REMOVESESSION 1;NOTICE SESSIONLISTCHANGE;");
}

INSTANTIATE_TEST_SUITE_P(
    Restart, FinishedGameRestartTest,
    ::testing::Values(TFinishedCase{"BuildingStageStop", false, TFinishedRestart::Stop},
                      TFinishedCase{"BuildingStageKill", false, TFinishedRestart::Kill},
                      TFinishedCase{"BuildingStageOlderFile", false, TFinishedRestart::OlderFile},
                      TFinishedCase{"RaceStop", true, TFinishedRestart::Stop},
                      TFinishedCase{"RaceKill", true, TFinishedRestart::Kill},
                      TFinishedCase{"RaceOlderFile", true, TFinishedRestart::OlderFile}),
    [](const ::testing::TestParamInfo<TFinishedCase>& info) { return std::string(info.param.Name); });

class OlderFileStageTest : public PlayCommandsTest, public ::testing::WithParamInterface<bool> {};

// A file written before the end of a game was kept in it tells a finished game by its players' turns, which
// only the end of the building stage takes: a game still in a stage reads as it stood.
TEST_P(OlderFileStageTest, AnOlderFileOfAGameInPlayReadsInItsStage) {
    if (GetParam()) {
        // Its players' turns start again from none, as at the end of the game.
        ASSERT_NO_FATAL_FAILURE(StartOperating(2));
        ASSERT_EQ(server_->GetPlayerTurns(1, a_) + server_->GetPlayerTurns(1, b_), 0);
    } else {
        OnEngine([](TGameEngine& engine) { engine.SetRuleIntegerArray("BuildingStageDice", {6}); });
        ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ROLL;SID 1 PLAYERID {a} BUILD 101 102;SID 1 PLAYERID {a} DONE"))
                      .find("ERROR"),
                  std::string::npos);
    }
    const bool building = server_->IsSessionBuildingStage(1);
    const bool operating = server_->IsSessionOperatingStage(1);
    ASSERT_NE(building, operating);
    const std::string standing = Standing();
    ASSERT_TRUE(server_->SaveGame());
    processor_.reset();
    {
        SQLite::Database db(folder_.File("tolvane.db"), SQLite::OPEN_READWRITE);
        db.exec("ALTER TABLE session DROP COLUMN finished");
    }
    Open();
    EXPECT_FALSE(server_->IsSessionFinished(1));
    EXPECT_EQ(server_->IsSessionBuildingStage(1), building);
    EXPECT_EQ(server_->IsSessionOperatingStage(1), operating);
    EXPECT_EQ(Standing(), standing);
}

INSTANTIATE_TEST_SUITE_P(Stage, OlderFileStageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Operating" : "Building");
                         });

// A player who is not on turn and leaves while another plays on loses nothing: its motion allowance kept
// from its last turn is still there when it comes back.
TEST_F(PlayCommandsTest, APlayerNotOnTurnWhoLeavesKeepsWhatItHad) {
    ASSERT_NO_FATAL_FAILURE(StartRace());
    ASSERT_NO_FATAL_FAILURE(HoldApart(b_, 6));
    ASSERT_NO_FATAL_FAILURE(KeepMotionNearTheEnd(b_));
    const auto standing = [this] {
        std::string text;
        for (const char* query : {" ?ALLOWANCE", " ?CREDIT", " ?TURNS", " ?TURN", " ?ITINERARY"})
            text += Run(P("SID 1 PLAYERID {b}") + query);
        return text;
    };
    const std::string before = standing();
    Run("CLOSE", 6, rfTrusted);
    EXPECT_EQ(standing(), before);
    EXPECT_EQ(Run("SID 1 ?ACTIVEPLAYERID"), P("SID 1 ACTIVEPLAYERID {a};"));
}

TEST_F(PlayCommandsTest, TheDoneAfterADeclarationEntersTheOperatingStage) {
    server_->SetSessionRuleBoolean(1, "EndBuildingStageRequireDeclare", true);
    spoiling_->BuildingDone = true;
    // A line that can carry a race: without one the operating stage would have nothing to play.
    server_->SetSessionRuleInteger(1, "MinRouteLength", 2);
    BuildRoute(a_, 101, 105);
    server_->SetPlayerBuildingAllowance(1, a_, 0);
    // Undeclared, the turn passes within the building stage.
    Run(P("SID 1 PLAYERID {a} ROLL"));
    Expect({"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE OK;"});
    ASSERT_TRUE(server_->IsSessionBuildingStage(1));
    ASSERT_TRUE(server_->IsPlayerActive(1, b_));
    Run(P("SID 1 PLAYERID {b} ROLL"));
    Expect({"SID 1 PLAYERID {b} DECLARE ENDBUILDINGSTAGE",
            "SID 1 PLAYERID {b} DECLARE;REPROCESS SENDTO 5 SID 1 DECLARE ENDBUILDINGSTAGE;"});
    EXPECT_TRUE(server_->IsSessionBuildingStage(1));
    Expect({"SID 1 PLAYERID {b} DONE", "SID 1 PLAYERID {b} DONE OK;"});
    EXPECT_TRUE(server_->IsSessionOperatingStage(1));
}

TEST_F(PlayCommandsTest, ListingTheItinerariesClearsTheOnesNoLongerValid) {
    StartOperating(2);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} ITINERARY")).find("ERROR"), std::string::npos);
    server_->SetSessionRuleInteger(1, "MinRouteLength", 10);
    Expect({"SID 1 ?ITINERARIES", "SID 1 PLAYERID 1 ITINERARY CLEAR;SID 1 PLAYERID 2 ITINERARY CLEAR;"});
    EXPECT_EQ(server_->GetPlayerItineraryCount(1, a_), 0);
}

// The session's line runs between the terminals all players share; a start they share in neither number
// nor tile is none.
TEST_F(PlayCommandsTest, TheSessionsLineRunsBetweenTheSharedTerminals) {
    StartOperating(6);
    const struct {
        TTerminal OtherStart;
        const char* Reply;
    } cases[] = {
        {TTerminal(tn11, 101), "SID 1 ITINERARY FROM 101 TO 105 LINE 101 102 103 104 105;"},
        {TTerminal(tn23, 105), "SID 1 ITINERARY FROM SPECIAL 0 TO 105 LINE;"},
    };
    for (const auto& c : cases) {
        // Past the engine, which gives every player the same terminals.
        OnEngine([&](TGameEngine& engine) {
            for (TPlayerID player : {a_, b_})
                engine.TGameSession::SetPlayerEndTerminal(player, TTerminal(tn23, 105));
            engine.TGameSession::SetPlayerStartTerminal(a_, TTerminal(tn11, 101));
            engine.TGameSession::SetPlayerStartTerminal(b_, c.OtherStart);
        });
        Expect({"SID 1 ?ITINERARY", c.Reply});
    }
}

TEST_F(PlayCommandsTest, APositionWithoutATileIsTheEndOfTheLine) {
    StartRace();
    server_->SetPlayerMotionAllowance(1, a_, 50);
    Expect({"SID 1 PLAYERID {a} POS", "SID 1 PLAYERID {a} POS 101 102 103 104 105 COST 4 DIR 270;"});
    Expect({"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 105 270;"});
}

TEST_F(PlayCommandsTest, TerminalsLeftToTheEngineAreDrawn) {
    StartOperating(2);
    server_->SetSessionRuleBoolean(1, "EqualTerminalDistribution", false);
    // Alby's number 11, then 23.
    TScriptedRandom draws({0, tn23 - tn11});
    OnEngine([&](TGameEngine& engine) { engine.SetRandomSource(draws); });
    const std::string reply = Run(P("SID 1 PLAYERID {a} TERMINAL"));
    OnEngine([](TGameEngine& engine) { engine.SetRandomSource(SystemRandom()); });
    EXPECT_EQ(reply,
              P("SID 1 PLAYERID {a} TERMINAL OK 11 0 \"\" 23 0 \"\" OK;REPROCESS SENDTO 5 SID 1 TERMINAL;"));
    EXPECT_TRUE(server_->IsPlayerRacing(1, a_));
}

// A draw that cannot race is made again among the pairs that can, in the same step: a player never has
// to ask again and again. When no pair can, the answer says so, and with nothing left to build the game
// is over at the end of the turn.
TEST_F(PlayCommandsTest, ADrawFindsARaceOrSaysThereIsNone) {
    StartOperating(2);
    const struct {
        bool EqualDistribution;
        std::vector<uint32_t> Draws;
        const char* Reply;
        const char* Named = "";
    } cases[] = {
        // Alby twice, and no race runs from a town to itself: the second of the two pairs that can.
        {false, {0, 0, 1}, "OK 23 0 \"\" 11 0 \"\" OK"},
        // 45 is used least, but no track reaches its towns: the next least used take its place.
        {true, {tn45 - tn11, tn45 - tn11, 0}, "OK 11 0 \"\" 23 0 \"\" OK"},
        // The start named: the end drawn first, 61 one crossing from 105, is too close, and the end is
        // drawn again among those that can race from there.
        {false, {tn61 - tn11, 0}, "OK 23 105 \"\" 11 0 \"\" OK", " 105"},
    };
    for (const auto& c : cases) {
        server_->SetSessionRuleBoolean(1, "EqualTerminalDistribution", c.EqualDistribution);
        TScriptedRandom draws(c.Draws);
        OnEngine([&](TGameEngine& engine) {
            for (TTileNumber used : {tn11, tn23}) {
                engine.SetPlayerStartTerminalFrequency(a_, TTerminal(used, 0), 1);
                engine.SetPlayerEndTerminalFrequency(a_, TTerminal(used, 0), 0);
            }
            engine.SetPlayerStartTerminalFrequency(a_, TTerminal(tn45, 0), 0);
            engine.SetPlayerEndTerminalFrequency(a_, TTerminal(tn45, 0), 0);
            engine.SetRandomSource(draws);
        });
        const std::string reply = Run(P(std::string("SID 1 PLAYERID {a} TERMINAL") + c.Named));
        OnEngine([](TGameEngine& engine) { engine.SetRandomSource(SystemRandom()); });
        EXPECT_EQ(reply, P(std::string("SID 1 PLAYERID {a} TERMINAL ") + c.Reply +
                           ";REPROCESS SENDTO 5 SID 1 TERMINAL;"));
        EXPECT_TRUE(server_->IsPlayerRacing(1, a_));
        server_->SetPlayerRacing(1, a_, false);
        for (TPlayerID player : {a_, b_}) {
            server_->SetPlayerStartTerminal(1, player, TTerminal());
            server_->SetPlayerEndTerminal(1, player, TTerminal());
        }
    }

    // Both lines are four tiles long.
    server_->SetSessionRuleInteger(1, "MinRouteLength", 6);
    server_->SetSessionRuleBoolean(1, "EqualTerminalDistribution", false);
    TScriptedRandom draws({0, tn23 - tn11});
    OnEngine([&](TGameEngine& engine) { engine.SetRandomSource(draws); });
    const std::string reply = Run(P("SID 1 PLAYERID {a} TERMINAL"));
    OnEngine([](TGameEngine& engine) { engine.SetRandomSource(SystemRandom()); });
    EXPECT_EQ(reply, P("SID 1 PLAYERID {a} TERMINAL ERROR 11 0 \"\" 23 0 \"\" ERROR \"No race possible: no "
                       "terminals are joined by a route of at least 6 hexes.\";REPROCESS SENDTO 5 SID 1 "
                       "TERMINAL;"));
    EXPECT_FALSE(server_->IsSessionFinished(1));
    Expect({"SID 1 PLAYERID {a} DONE", "SID 1 PLAYERID {a} DONE OK;"});
    EXPECT_TRUE(server_->IsSessionFinished(1));
}

TEST_F(PlayCommandsTest, TheTrainNeedsAValidItinerary) {
    StartOperating(2);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    const TCase cases[] = {
        {"SID 1 PLAYERID {a} POS",
         "SID 1 PLAYERID {a} ERROR POS \"Invalid command: no decision about itinerary yet\";"},
        {"SID 1 PLAYERID {a} MOVE",
         "SID 1 PLAYERID {a} ERROR MOVE \"Invalid command: no decision about itinerary yet\";"},
        // 103 is not the end terminal: the line is refused and nothing of it stays.
        {"SID 1 PLAYERID {a} ITINERARY 101 103",
         "SID 1 PLAYERID {a} ITINERARY ERROR \"Itinerary not allowed\";"},
        {"SID 1 PLAYERID {a} ?ITINERARY", "SID 1 PLAYERID {a} ITINERARY CLEAR;"},
        // No route leads on from 105 to 303: the legs before it stay.
        {"SID 1 PLAYERID {a} ITINERARY 101 105 303",
         "SID 1 PLAYERID {a} ITINERARY FROM 101 TO 105 LINE 101 102 103 104 105 COST 4 LENGTH 4;"},
        // Before the race the train is not on the line.
        {"SID 1 PLAYERID {a} POS",
         "SID 1 PLAYERID {a} ERROR POS \"Invalid command: player not participating in current race\";"},
        {"SID 1 PLAYERID {a} MOVE",
         "SID 1 PLAYERID {a} ERROR MOVE \"Invalid command: player not participating in current race\";"},
    };
    for (const TCase& c : cases)
        Expect(c);
}

TEST_F(PlayCommandsTest, ALineTheRulesNoLongerAllowCarriesNoTrain) {
    StartRace();
    server_->SetSessionRuleInteger(1, "MinRouteLength", 10);
    Expect({"SID 1 PLAYERID {a} POS", "SID 1 PLAYERID {a} ERROR POS \"Invalid itinerary\";"});
    Expect({"SID 1 PLAYERID {a} MOVE", "SID 1 PLAYERID {a} ERROR MOVE \"Invalid itinerary\";"});
    Expect({"SID 1 PLAYERID {a} ?POS", "SID 1 PLAYERID {a} POS 101 -1;"});
}

TEST_F(PlayCommandsTest, TheLineTerminalsAndFeesStayDuringTheRace) {
    StartRace();
    const TCase cases[] = {
        {"SID 1 PLAYERID {a} ITINERARY CLEAR",
         "SID 1 PLAYERID {a} ERROR ITINERARY \"Cannot change line within a race.\";"},
        {"SID 1 PLAYERID {a} TERMINAL 101 105",
         "SID 1 PLAYERID {a} ERROR TERMINAL \"Cannot set terminals during a race.\";"},
        // The race is checked before the player's turn.
        {"SID 1 PLAYERID {b} TERMINAL CLEAR",
         "SID 1 PLAYERID {b} ERROR TERMINAL \"Cannot set terminals during a race.\";"},
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 0", "SID 1 PLAYERID {a} ERROR FEE \"Usage of foreign players' "
                                                  "tracks cannot be changed during a race.\";"},
        // During the race only the usage is listed.
        {"SID 1 PLAYERID {a} ?FEE", "SID 1 PLAYERID {a} FEE PLAYERID {b} 0 OWN 4;"},
    };
    for (const TCase& c : cases)
        Expect(c);
    EXPECT_EQ(server_->GetPlayerItineraryCount(1, a_), 8);
    EXPECT_TRUE(server_->IsPlayerRacing(1, a_));
    EXPECT_TRUE(spoiling_->Fees.empty());
}

TEST_F(PlayCommandsTest, TerminalArgumentsTakeOneOrTwoWords) {
    // In the building stage nobody chooses terminals: the report alone, nothing set.
    Expect({"SID 1 PLAYERID {a} TERMINAL 101 105",
            "SID 1 PLAYERID {a} TERMINAL 0 0 \"\" 0 0 \"\" ERROR \"No terminals set.\";"});
    EXPECT_EQ(server_->GetPlayerEndTerminal(1, a_).Number, tnNone);

    StartOperating(6);
    // The special destination has no tile; the route from it runs over the other player's track.
    Expect(
        {"SID 1 PLAYERID {a} TERMINAL SPECIAL 61 REGULAR 23",
         "SID 1 PLAYERID {a} TERMINAL ERROR SPECIAL 61 0 \"\" 23 105 \"\" ERROR \"Shortest route has to be "
         "at least 6 hexes (2E -> 1E: 1 hexes).\";REPROCESS SENDTO 5 SID 1 TERMINAL;"});
    // A start word that names nothing leaves the start to the engine's draw.
    const std::string drawn = Run(P("SID 1 PLAYERID {a} TERMINAL nowhere 105"));
    EXPECT_NE(server_->GetPlayerStartTerminal(1, a_).Number, tnNone) << drawn;
    EXPECT_EQ(server_->GetPlayerEndTerminal(1, a_).TileID, 105u) << drawn;
}

// Three players: the usage of foreign track has a range where the track is shared.
// No game of computer players on this map takes near this many steps; the bound only ends a broken one.
constexpr int kMaxGameSteps = 3000;

struct TSmallMapGame {
    const char* Name;
    const char* HomeTowns;
    const char* ExtraPlayers;
    uint32_t Seed;
};

void PrintTo(const TSmallMapGame& game, std::ostream* out) {
    *out << game.Name;
}

class SmallMapGameTest : public PlayCommandsTest, public ::testing::WithParamInterface<TSmallMapGame> {
protected:
    std::string Players() const override { return PlayCommandsTest::Players() + GetParam().ExtraPlayers; }
};

// Computer players finish their game by GO alone, whether or not the track they built can carry any race:
// a step they cannot take ends their turn, so nobody has to end it for them.
TEST_P(SmallMapGameTest, ComputerPlayersFinishTheGame) {
    const TSmallMapGame& game = GetParam();
    server_->SetSessionRuleString(1, "HomeTowns", game.HomeTowns);
    TSeededRandom random(game.Seed);
    OnEngine([&](TGameEngine& engine) { engine.SetRandomSource(random); });
    for (TPlayerID player : server_->GetSessionPlayerIDs(1).TakeRest())
        server_->SetPlayerAI(1, player, true);
    std::string last;
    int steps = 0;
    for (; steps < kMaxGameSteps && !server_->IsSessionFinished(1); ++steps) {
        const TPlayerID active = server_->GetActivePlayerID(1);
        ASSERT_NE(active, 0u) << "a running game has an active player; last: " << last;
        const std::string prefix = "SID 1 PLAYERID " + std::to_string(active);
        last = Run(prefix + " GO");
    }
    OnEngine([](TGameEngine& engine) { engine.SetRandomSource(SystemRandom()); });
    EXPECT_TRUE(server_->IsSessionFinished(1))
        << steps << " steps; " << Run("SID 1 ?INFO") << "; last: " << last;
}

INSTANTIATE_TEST_SUITE_P(
    SmallMap, SmallMapGameTest,
    ::testing::Values(TSmallMapGame{"TwoHomeTowns", "11;23", "", 1},
                      TSmallMapGame{"TwoHomeTownsOtherDice", "11;23", "", 7},
                      TSmallMapGame{"ThreeHomeTowns", "11;23;45", " ADDPLAYER Cid CONNECT", 3}),
    [](const ::testing::TestParamInfo<TSmallMapGame>& info) { return std::string(info.param.Name); });

class ThreePlayersPlayTest : public PlayCommandsTest {
protected:
    std::string Players() const override { return PlayCommandsTest::Players() + " ADDPLAYER Cid CONNECT"; }
};

TEST_F(ThreePlayersPlayTest, ForeignTrackUsageLiesBetweenItsBounds) {
    StartOperating(2);
    const TPlayerID third = 6 - a_ - b_;
    // The other player and the third own the track from 103 down to 203 together, which joins the rows.
    ASSERT_EQ(server_->GetNeighbourTile(103, mdBottomRight), 203u);
    for (const TTrackSegment& half : {TTrackSegment(103, ToOutboundTrackDirection(mdBottomRight)),
                                      TTrackSegment(203, ToInboundTrackDirection(mdTopLeft))})
        server_->SetJointTrackBuilt(1, b_, third, half.TileID, half.Direction, true);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    // Two tiles on own track, one on the shared track, three on the other player's alone.
    const std::string line = Run(P("SID 1 PLAYERID {a} ITINERARY 101 103 203 204 205 105"));
    ASSERT_NE(line.find(" LENGTH 6;"), std::string::npos) << line;
    const std::string cid = std::to_string(third);
    const TCase cases[] = {
        // Before anything is paid each step counts for the owners of its track: the other player's three
        // tiles and the joint tile, which is both players' track; the own track is two tiles of the six.
        {"SID 1 PLAYERID {a} ?FEE",
         "SID 1 PLAYERID {a} FEE PLAYERID {b} 3 4 4 PLAYERID " + cid + " 0 1 1 OWN 2;"},
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 5", "SID 1 PLAYERID {a} ERROR FEE \"Length of foreign tracks "
                                                  "has to be between 3 and 4 for player {b}\";"},
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 2", "SID 1 PLAYERID {a} ERROR FEE \"Length of foreign tracks "
                                                  "has to be between 3 and 4 for player {b}\";"},
        // The joint tile cannot be charged to anyone else: paying for three tiles still uses four, as the
        // fees are charged.
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 3",
         "SID 1 PLAYERID {a} FEE PLAYERID {b} 3 4 4 PLAYERID " + cid + " 0 1 1 OWN 2;"},
        // A usage paid before a refused pair stays paid; other words are passed over.
        {"SID 1 PLAYERID {a} FEE PLAYERID {b} 4 x PLAYERID " + cid + " 2",
         "SID 1 PLAYERID {a} ERROR FEE \"Length of foreign tracks has to be between 0 and 1 for player " +
             cid + "\";"},
        {"SID 1 PLAYERID {a} ?FEE",
         "SID 1 PLAYERID {a} FEE PLAYERID {b} 3 4 4 PLAYERID " + cid + " 0 1 1 OWN 2;"},
    };
    for (const TCase& c : cases)
        Expect(c);
    // Usage is paid in segments, two for each tile.
    const std::vector<std::tuple<TPlayerID, TPlayerID, int32_t>> paid = {{a_, b_, 6}, {a_, b_, 8}};
    EXPECT_EQ(spoiling_->Fees, paid);
}

TEST_F(ThreePlayersPlayTest, OnlyTheClientHoldingThePlayerSetsItsUsage) {
    StartOperating(2);
    const TPlayerID third = 6 - a_ - b_;
    for (const TTrackSegment& half : {TTrackSegment(103, ToOutboundTrackDirection(mdBottomRight)),
                                      TTrackSegment(203, ToInboundTrackDirection(mdTopLeft))})
        server_->SetJointTrackBuilt(1, b_, third, half.TileID, half.Direction, true);
    ASSERT_EQ(Run(P("SID 1 PLAYERID {a} TERMINAL 101 105")).rfind(P("SID 1 PLAYERID {a} TERMINAL OK"), 0),
              0u);
    ASSERT_NE(Run(P("SID 1 PLAYERID {a} ITINERARY 101 103 203 204 205 105")).find(" LENGTH 6;"),
              std::string::npos);
    // The usage fixes the fees the player pays: another client, attached or not, may not set it.
    Run("SID 1 NOTIFY 1", 9);
    Expect({"SID 1 PLAYERID {a} FEE PLAYERID {b} 4",
            "SID 1 PLAYERID {a} ERROR FEE \"Client not connected to player {a}.\";"},
           9);
    EXPECT_TRUE(spoiling_->Fees.empty());
}

} // namespace
} // namespace tolvane::testing
