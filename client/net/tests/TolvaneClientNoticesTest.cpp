// What a window holds of the other players after the server tells of their changes: the client asks for
// what the notice leaves out, and the cache then holds each player's numbers as the server does. The server
// here is a table of answers to the questions the client asks.

#include "client/net/tests/ClientTestSupport.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <map>
#include <ostream>

namespace tolvane {
namespace {

using namespace tolvane::testing;

using TAnswers = std::map<std::string, std::string>;

// Player 3 is played at another client; its information as the server sends it, with the turns, whether it
// is on turn and whether this client holds it.
std::string PlayerInfo(TPlayerID playerID, int32_t credit, int32_t turns, bool active, bool held = false) {
    return Format("SID 5 PLAYERID %0:d QINFO \"P%0:d\" #FF0000 #0000FF %1:d %2:d 0 0 0 %3:d %4:d %4:d 0;",
                  {playerID, credit, turns, active ? 1 : 0, held ? 1 : 0});
}

// The session's information: running, in the operating stage or the building stage, its rounds and races.
std::string SessionInfo(bool running, bool operating, int32_t rounds, int32_t races) {
    return Format(
        "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" %0:d 0 1 3 6 0 1 %1:d %2:d %3:d 0 0 0 0 %4:d;",
        {running ? 1 : 0, operating ? 0 : 1, operating ? 1 : 0, rounds, races});
}

class NoticesTest : public TClientTest {
protected:
    // The next case starts from a cache that has never heard of session 5.
    void ForgetTheSession() {
        client.DoSetSessionExists(5, false);
        client.FlushGameEvents();
        sent.clear();
    }
};

struct TOtherPlayerCase {
    const char* Name;
    bool Operating;
    // Player 3's numbers as this window held them before the notice.
    int32_t AllowanceBefore;
    uint8_t DieBefore;
    // What the server tells every window, and what it answers.
    std::string Notice;
    std::string Status;
    std::string Allowance; // player 3's
    int32_t Races;
    // What the window must hold afterwards.
    int32_t Allowance3;
    uint8_t Die3;
};

void PrintTo(const TOtherPlayerCase& c, std::ostream* out) {
    *out << c.Name;
}

const TOtherPlayerCase kOtherPlayerCases[] = {
    // Player 3 built with its last allowance and finished; player 4 (at a third client) is on turn.
    {"LastAllowanceSpentAndFinished", false, 1, 4,
     "FROM 0 " + PlayerInfo(3, 30, 4, false) + "FROM 0 " + PlayerInfo(4, 30, 4, true),
     "SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 WAIT PLAYERID 4 ACTIVE WAIT;",
     "SID 5 PLAYERID 3 ALLOWANCE 0 0;", 0, 0, 0},
    // Player 3 built in the operating stage from allowance 16 down to 10 and is still on turn.
    {"BuiltInTheOperatingStage", true, 16, 0, "FROM 0 " + PlayerInfo(3, 24, 9, true),
     "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE WAIT;",
     "SID 5 PLAYERID 3 ALLOWANCE 10 0;", 0, 10, 0},
    // Player 3 finished its turn and is on turn again without having rolled.
    {"SecondTurnInARowBeforeTheRoll", false, 0, 6, "FROM 0 " + PlayerInfo(3, 30, 5, true),
     "SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE WAIT;", "SID 5 PLAYERID 3 ALLOWANCE 0 0;",
     0, 0, 0},
    // Player 3's finished turn started the race: the race counter counts it.
    {"ATurnThatStartsARace", true, 0, 5, "FROM 0 " + PlayerInfo(3, 30, 9, false),
     "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 RACE FROM 23 133 TO 45 111 ACTIVE WAIT PLAYERID 3 RACE FROM 23 "
     "133 "
     "TO 45 111 WAIT;",
     "SID 5 PLAYERID 3 ALLOWANCE 0 0;", 1, 0, 0},
    // This client's own player finished the last turn of a round in the building stage.
    {"OwnTurnThatEndsARound", false, 0, 0, "SID 5 PLAYERID 2 DONE;",
     "SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE WAIT;", "SID 5 PLAYERID 3 ALLOWANCE 0 0;",
     0, 0, 0},
    // This client's own player finished the turn that started the race.
    {"OwnTurnThatStartsARace", true, 0, 0, "SID 5 PLAYERID 2 DONE;",
     "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 RACE FROM 23 133 TO 45 111 WAIT PLAYERID 3 RACE FROM 23 133 TO "
     "45 "
     "111 ACTIVE WAIT;",
     "SID 5 PLAYERID 3 ALLOWANCE 0 0;", 1, 0, 0},
};

class OtherPlayerTest : public NoticesTest, public ::testing::WithParamInterface<TOtherPlayerCase> {};

// Every window holds every player's allowance, dice, the race count and the rounds as the server does after
// each notice, not only those of its own player. The end of any turn may have ended a round (9 in the
// session's information here).
TEST_P(OtherPlayerTest, TheWindowHoldsTheServersNumbersAfterTheNotice) {
    const TOtherPlayerCase& c = GetParam();
    PlayTheActivePlayer([&](TTolvaneClient& cache) {
        cache.DoSetPlayerExists(5, 3, true);
        cache.DoSetPlayerExists(5, 4, true);
        cache.DoSetSessionRunning(5, true);
        cache.DoSetSessionInfoLoaded(5, true);
        if (c.Operating) {
            cache.DoSetOperatingStage(5, true);
            // The players chose their terminals before: the status has named the race since then.
            cache.DoSetSessionRaceStarted(5, true);
        } else {
            cache.DoSetBuildingStage(5, true);
        }
        // Before the notice player 3 is on turn (or, for the own turn, player 2).
        const bool own = c.Notice.find("PLAYERID 2 DONE") != std::string::npos;
        cache.DoSetPlayerActive(5, 2, own);
        cache.DoSetPlayerActive(5, 3, !own);
        cache.DoSetPlayerBuildingAllowance(5, 3, c.AllowanceBefore);
        cache.DoSetPlayerDie(5, 3, 0, c.DieBefore);
    });
    const TAnswers server{
        {"SID 5 ?STATUS", c.Status},
        {"SID 5 PLAYERID 3 ?ALLOWANCE", c.Allowance},
        {"SID 5 PLAYERID 4 ?ALLOWANCE", "SID 5 PLAYERID 4 ALLOWANCE 0 0;"},
        {"SID 5 ?QINFO", SessionInfo(true, c.Operating, 9, c.Races)},
    };
    client.ReceiveText(c.Notice);
    Serve(server);
    EXPECT_EQ(client.GetPlayerBuildingAllowance(5, 3), c.Allowance3);
    EXPECT_EQ(client.GetPlayerDie(5, 3, 0), c.Die3);
    EXPECT_EQ(client.GetSessionRaceCount(5), static_cast<uint32_t>(c.Races));
    EXPECT_EQ(client.GetSessionRounds(5), 9u);
}

INSTANTIATE_TEST_SUITE_P(Notices, OtherPlayerTest, ::testing::ValuesIn(kOtherPlayerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A refresh reads every player's numbers afresh, also those of the players of other clients that no notice
// has changed since.
TEST_F(NoticesTest, ARefreshReadsEveryPlayersNumbersAfresh) {
    PlayTheActivePlayer([](TTolvaneClient& cache) {
        cache.DoSetPlayerExists(5, 3, true);
        cache.DoSetSessionRunning(5, true);
        cache.DoSetSessionInfoLoaded(5, true);
        cache.DoSetOperatingStage(5, true);
        cache.DoSetSessionConnected(5, true);
        cache.DoSetPlayerActive(5, 2, false);
        cache.DoSetPlayerActive(5, 3, true);
        cache.DoSetPlayerBuildingAllowance(5, 3, 16);
        cache.DoSetPlayerDie(5, 3, 0, 6);
    });
    client.RefreshActiveSession();
    Serve({
        {"ECHO ACTIVESESSION 5", "ECHO ACTIVESESSION 5;"},
        {"SID 5 ?QINFO", SessionInfo(true, true, 9, 2)},
        {"SID 5 ?PLAYERINFO", PlayerInfo(2, 30, 9, false, true) + PlayerInfo(3, 24, 9, true)},
        {"SID 5 ?STATUS", "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE WAIT;"},
        {"SID 5 PLAYERID 3 ?ALLOWANCE", "SID 5 PLAYERID 3 ALLOWANCE 10 0;"},
    });
    EXPECT_EQ(client.GetPlayerBuildingAllowance(5, 3), 10);
    EXPECT_EQ(client.GetPlayerDie(5, 3, 0), 0);
    EXPECT_EQ(client.GetSessionRaceCount(5), 2u);
    EXPECT_TRUE(client.IsPlayerActive(5, 3));
}

// After the server's restart a game waits for its start with the player on turn before it still marked
// active; the server's status of the waiting game names nobody. Whichever client holds that player, every
// window marks the same player: none before the start, the one on turn after it.
TEST_F(NoticesTest, BeforeTheStartNoWindowMarksAPlayerOnTurn) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the window of the player on turn" : "another player's window");
        ActiveSession(5, {2, 3});
        const TAnswers paused{
            {"SID 5 ?STATUS", "SID 5 STATUS PAUSED;"},
        };
        client.ReceiveText(SessionInfo(false, false, 7, 0) + PlayerInfo(2, 30, 7, false, !held) +
                           PlayerInfo(3, 30, 7, true, held));
        Serve(paused);
        EXPECT_FALSE(client.IsPlayerActive(5, 3));
        EXPECT_FALSE(client.IsPlayerActive(5, 2));

        const TAnswers started{
            {"SID 5 ?STATUS", Format("SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE %0:s;",
                                     {held ? "ROLL" : "WAIT"})},
            {"SID 5 PLAYERID 2 ?ALLOWANCE", "SID 5 PLAYERID 2 ALLOWANCE 0 0;"},
            {"SID 5 PLAYERID 3 ?ALLOWANCE", "SID 5 PLAYERID 3 ALLOWANCE 0 0;"},
        };
        client.ReceiveText("FROM 0 " + SessionInfo(true, false, 7, 0));
        Serve(started);
        EXPECT_TRUE(client.IsPlayerActive(5, 3));
        EXPECT_FALSE(client.IsPlayerActive(5, 2));
        EXPECT_EQ(client.CanPlayerRollDice(5, 3), held);
        ForgetTheSession();
    }
}

// A finished game that the server's restart left waiting reads as finished: the server's status of a
// waiting game says nothing of its end, its information does (played, and in no stage any more).
TEST_F(NoticesTest, AGameInNoStageAfterItWasPlayedIsFinished) {
    struct TCase {
        const char* Name;
        std::string Info;
        bool Finished;
    };
    const TCase cases[] = {
        {"ended, waiting after a restart",
         "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 0 0 1 3 6 0 0 0 0 41 0 0 0 0 6;", true},
        {"never started", "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 0 0 1 3 6 0 0 0 0 0 0 0 0 0 0;",
         false},
        {"paused in the building stage", SessionInfo(false, false, 7, 0), false},
        {"paused in the operating stage", SessionInfo(false, true, 30, 4), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ActiveSession(5, {2, 3});
        client.ReceiveText(c.Info);
        Serve({{"SID 5 ?STATUS", "SID 5 STATUS PAUSED;"}});
        EXPECT_EQ(client.IsSessionFinished(5), c.Finished);
        ForgetTheSession();
    }
}

} // namespace
} // namespace tolvane
