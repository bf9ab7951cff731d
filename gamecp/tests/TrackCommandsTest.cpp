// Building, previewing, destroying and listing track on the small test map, with the change notices.

#include "ProcessorFixture.h"

#include "base/Format.h"
#include "engine/GameEngine.h"

#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {
namespace {

class TrackCommandsTest : public ProcessorTest {
protected:
    // Prebuilt track between 402 and 403; the towns 11 (101) and 23 (105) are home towns. Map 8,
    // Plainland, is the same board without towns or special destinations.
    std::string ExtraMapSql() const override {
        return "INSERT INTO tracks VALUES (7, 403, 'left');"
               "INSERT INTO hometowns VALUES (7, 11, 2, 6, 0, FALSE), (7, 23, 2, 6, 0, FALSE);"
               "INSERT INTO mapinfo VALUES (8, 'Plainland', 'pl', 370, -0.5, -0.5, 5.5, 3.5, FALSE);"
               "INSERT INTO layouts SELECT 8, coordid, terrain, name FROM layouts WHERE mapid = 7;";
    }

    // Session 1 on Testland, running, with Ann, Ben and Cid (players 1 to 3) held by client 5. Who
    // begins is drawn: active_ is that player, other_ and third_ the two others.
    void SetUp() override {
        ProcessorTest::SetUp();
        Run("addsession MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT ADDPLAYER Cid CONNECT START");
        active_ = server_->GetActivePlayerID(1);
        ASSERT_NE(active_, 0u);
        other_ = active_ % 3 + 1;
        third_ = other_ % 3 + 1;
    }

    // A request made a second later by the test's clock, which stamps every track change: what it
    // builds or removes counts as changed by it, nothing earlier does.
    std::string RunNow(const std::string& text, TClientID clientID = 5) {
        now_ += 1.0 / 86400.0;
        return Run(text, clientID, 0, now_);
    }

    // "%0:d" is the active player, "%1:d" the other, "%2:d" the third.
    std::string F(const std::string& format) const {
        return Format(format, {static_cast<int32_t>(active_), static_cast<int32_t>(other_),
                               static_cast<int32_t>(third_)});
    }

    // The player's own track built by the engine, as a build from tile to its neighbour across side.
    void BuildEdge(TPlayerID player, TTileID tile, TMapDirection side) {
        server_->SetPlayerTrackBuilt(1, player, tile, ToOutboundTrackDirection(side), true);
        server_->SetPlayerTrackBuilt(1, player, server_->GetNeighbourTile(tile, side),
                                     ToInboundTrackDirection(Opposite(side)), true);
    }

    std::string Tracks(TPlayerID player) {
        return Run(Format("SID 1 PLAYERID %0:d ?TRACKS", {static_cast<int32_t>(player)}));
    }

    TPlayerID active_ = 0;
    TPlayerID other_ = 0;
    TPlayerID third_ = 0;
};

struct TCase {
    std::string Request;
    std::string Reply;
};

TEST_F(TrackCommandsTest, BuildChecksEverythingBeforeItBuilds) {
    server_->SetPlayerBuildingAllowance(1, active_, 1);
    server_->SetSessionRuleInteger(1, "Infinity", 3);
    const TCase cases[] = {
        // 101 - 103 costs 2.
        {"SID 1 PLAYERID %0:d BUILD 101 103",
         "SID 1 PLAYERID %0:d ERROR BUILD \"Building costs (2) exceed allowance (1)\";"},
        {"SID 1 PLAYERID %0:d BUILD 101 101", "SID 1 PLAYERID %0:d ERROR BUILD \"Empty railroad track.\";"},
        {"SID 1 PLAYERID %0:d BUILD 999", "SID 1 PLAYERID %0:d ERROR BUILD \"Building to  not possible\";"},
        // Named tiles are written by their place names, the ends of a refused path as coordinates.
        {"SID 1 PLAYERID %0:d BUILD 101 999",
         "SID 1 PLAYERID %0:d ERROR BUILD \"Building not possible between Alby and \";"},
        {"SID 1 PLAYERID %0:d BUILD 201 204",
         "SID 1 PLAYERID %0:d ERROR BUILD \"Building not possible between 2A and 2D\";"},
        {"SID 1 PLAYERID %0:d BUILD 101 104",
         "SID 1 PLAYERID %0:d ERROR BUILD \"Building not allowed between 1A and 1D\";"},
        {"SID 1 PLAYERID %0:d BUILD tunnel 101 103", "SID 1 PLAYERID %0:d;"},
        {"SID 1 PLAYERID %1:d BUILD 101 103",
         "SID 1 PLAYERID %1:d ERROR BUILD \"Player %1:d is not active.\";"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RunNow(F(c.Request)), F(c.Reply)) << c.Request;
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d BUILD 101 103"), 6),
              F("SID 1 PLAYERID %0:d ERROR BUILD \"Client not connected to player %0:d.\";"));
    for (TPlayerID player : {active_, other_})
        EXPECT_EQ(Tracks(player), F("SID 1 PLAYERID ") + std::to_string(player) + " TRACKS;");
    EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_), 1);

    // Across ferry 1 (301 to 303): a line the player may not reserve, or cannot pay for, refuses the
    // build before the track up to the port is built, and the preview names the same refusal.
    server_->SetSessionRuleInteger(1, "Infinity", 1000);
    struct TFerryCase {
        int32_t MaxFerries;
        int32_t Credit;
        std::string Refusal;
    };
    const TFerryCase ferryCases[] = {
        {0, 20, "Maximum number of ferries (0) reached."},
        // The line costs 6.
        {1, 5, "Insufficient credit."},
    };
    for (const TFerryCase& c : ferryCases) {
        server_->SetSessionRuleInteger(1, "PlayerMaxFerries", c.MaxFerries);
        server_->SetPlayerBuildingAllowance(1, active_, 40);
        server_->SetPlayerCredit(1, active_, c.Credit);
        for (const std::string command : {"?BUILD", "BUILD"})
            EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d ") + command + " 101 201 301 303"),
                      F("SID 1 PLAYERID %0:d ERROR ") + command + " \"" + c.Refusal + "\";")
                << command << " " << c.Refusal;
        EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS;")) << c.Refusal;
        EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_), 40) << c.Refusal;
        EXPECT_EQ(server_->GetPlayerCredit(1, active_), c.Credit) << c.Refusal;
    }
    // With the line within reach the crossing is built. Its reply and its preview keep their form, the
    // credit last, as a client reads them from the end: the credit after the build has paid for the line.
    server_->SetPlayerCredit(1, active_, 20);
    const TCase crossings[] = {
        {"SID 1 PLAYERID %0:d ?BUILD 101 201 301 303",
         "SID 1 PLAYERID %0:d BUILD 101 201 301 302 303 COST 2 INTERCONNECTION 0 ALLOWANCE 40 CREDIT 20;"},
        {"SID 1 PLAYERID %0:d BUILD 101 201 301 303",
         "SID 1 PLAYERID %0:d BUILD 101 201 301 302 303 COST 2 INTERCONNECTION 0 ALLOWANCE 38 CREDIT 14;"},
    };
    for (const TCase& c : crossings)
        EXPECT_EQ(RunNow(F(c.Request)), F(c.Reply)) << c.Request;
    EXPECT_EQ(server_->GetPlayerCredit(1, active_), 14);
}

TEST_F(TrackCommandsTest, ACrossingPastOtherTrackNeedsCreditForTheLineAndTheFee) {
    // The other player's track at 201 makes the way to ferry 1 (301 to 303) a junction: the build pays
    // the line (6) and a fee, and credit for one of them alone builds nothing.
    BuildEdge(other_, 201, mdRight);
    server_->SetSessionRuleInteger(1, "PlayerMaxFerries", 1);
    const std::string request = F("SID 1 PLAYERID %0:d BUILD 101 201 301 303");
    server_->SetPlayerBuildingAllowance(1, active_, 40);
    server_->SetPlayerCredit(1, active_, 100);
    const std::string preview = RunNow(F("SID 1 PLAYERID %0:d ?BUILD 101 201 301 303"));
    const size_t at = preview.find(" INTERCONNECTION ");
    ASSERT_NE(at, std::string::npos) << preview;
    const int32_t fee = std::stoi(preview.substr(at + 17));
    ASSERT_GT(fee, 0) << preview;
    for (const int32_t credit : {6, 6 + fee - 1}) {
        server_->SetPlayerCredit(1, active_, credit);
        EXPECT_EQ(RunNow(request), F("SID 1 PLAYERID %0:d ERROR BUILD \"Insufficient credit.\";")) << credit;
        EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS;")) << credit;
        EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_), 40) << credit;
        EXPECT_EQ(server_->GetPlayerCredit(1, active_), credit);
    }
    server_->SetPlayerCredit(1, active_, 6 + fee);
    EXPECT_EQ(RunNow(request).find(" ERROR "), std::string::npos);
    EXPECT_EQ(server_->GetPlayerCredit(1, active_), 0);
}

TEST_F(TrackCommandsTest, CostsEqualToAllowanceAndCreditPass) {
    // Joining the other player's track at 202 costs 2 to build and 1 to the other player.
    BuildEdge(other_, 202, mdRight);
    struct TMoneyCase {
        int32_t Allowance;
        int32_t Credit;
        std::string Reply;
    };
    const TMoneyCase cases[] = {
        {1, 1, "SID 1 PLAYERID %0:d ERROR BUILD \"Building costs (2) exceed allowance (1)\";"},
        {2, 0, "SID 1 PLAYERID %0:d ERROR BUILD \"Costs to other players (1) exceed credit (0)\";"},
        // What the build then pays the owner is the engine's charge; the reply reads the credit after it.
        {2, 1, "SID 1 PLAYERID %0:d BUILD 101 102 202 COST 2 INTERCONNECTION 1 ALLOWANCE 0 CREDIT "},
    };
    for (const TMoneyCase& c : cases) {
        server_->SetPlayerBuildingAllowance(1, active_, c.Allowance);
        server_->SetPlayerCredit(1, active_, c.Credit);
        const std::string reply = RunNow(F("SID 1 PLAYERID %0:d BUILD 202"));
        EXPECT_EQ(reply.substr(0, F(c.Reply).size()), F(c.Reply)) << c.Allowance << " " << c.Credit;
    }
    EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS 101 102 102 101 102 202 202 102;"));
}

TEST_F(TrackCommandsTest, BuildRepliesWhatItPaidTheOtherPlayers) {
    // The other player's track makes 202 a junction: the active player comes into it and ends there, then
    // branches out of it. Each reply names what the build moved to the other player, no more, no less.
    BuildEdge(other_, 202, mdRight);
    server_->SetPlayerBuildingAllowance(1, active_, 20);
    server_->SetPlayerCredit(1, active_, 20);
    for (const char* request : {"SID 1 PLAYERID %0:d BUILD 202", "SID 1 PLAYERID %0:d BUILD 202 103"}) {
        const int32_t before = server_->GetPlayerCredit(1, other_);
        const std::string reply = RunNow(F(request));
        const std::string token = "INTERCONNECTION ";
        const size_t at = reply.find(token);
        ASSERT_NE(at, std::string::npos) << reply;
        EXPECT_EQ(std::stoi(reply.substr(at + token.size())), server_->GetPlayerCredit(1, other_) - before)
            << reply;
    }
}

TEST_F(TrackCommandsTest, PreviewsChangeNothing) {
    server_->SetPlayerBuildingAllowance(1, active_, 2);
    const TCase before[] = {
        // No track yet: the home towns' neighbourhood, and from a home town.
        {"SID 1 PLAYERID %0:d ?BUILD",
         "SID 1 PLAYERID %0:d BUILD TO 101 102 103 104 105 201 202 203 205 301 302 303 305;"},
        {"SID 1 PLAYERID %0:d ?BUILD 101",
         "SID 1 PLAYERID %0:d BUILD FROM 101 TO 102 103 201 202 301 302 303;"},
        {"SID 1 PLAYERID %0:d ?BUILD 103",
         "SID 1 PLAYERID %0:d BUILD 101 102 103 COST 2 INTERCONNECTION 0 ALLOWANCE 2 CREDIT 20;"},
        {"SID 1 PLAYERID %0:d ?BUILD TUNNEL 103", "SID 1 PLAYERID %0:d;"},
        {"SID 1 PLAYERID %0:d ?BUILD 101 101", "SID 1 PLAYERID %0:d ERROR ?BUILD \"Empty railroad track.\";"},
        // No activity, connection or money check: the reply shows the player's allowance as it is.
        {"SID 1 PLAYERID %1:d ?BUILD 101 105",
         "SID 1 PLAYERID %1:d BUILD 101 102 103 104 105 COST 4 INTERCONNECTION 0 ALLOWANCE 0 CREDIT 20;"},
    };
    for (const TCase& c : before)
        EXPECT_EQ(Run(F(c.Request), 6), F(c.Reply)) << c.Request;
    EXPECT_EQ(lastFlags_ & rfReprocess, 0u);
    EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS;"));

    BuildEdge(active_, 102, mdRight); // charges 1 of the allowance
    const TCase after[] = {
        // From the player's own track, and a path from it to a tile off it.
        {"SID 1 PLAYERID %0:d ?BUILD 103", "SID 1 PLAYERID %0:d BUILD FROM 103 TO 102 104 202 203;"},
        {"SID 1 PLAYERID %0:d ?BUILD 104",
         "SID 1 PLAYERID %0:d BUILD 103 104 COST 1 INTERCONNECTION 0 ALLOWANCE 1 CREDIT 20;"},
    };
    for (const TCase& c : after)
        EXPECT_EQ(Run(F(c.Request)), F(c.Reply)) << c.Request;
}

TEST_F(TrackCommandsTest, AttachedClientsLearnOfTheChange) {
    server_->SetPlayerBuildingAllowance(1, active_, 2);
    // Client 5 (the builder) takes the change list, client 8 only the notice.
    server_->SetSessionClient(1, 5, true);
    server_->SetSessionClient(1, 8, true);
    server_->SetClientOptionBoolean(5, "DirectUpdate", true);
    // The whole response of the reply that begins with head; empty when there is none.
    auto response = [](const std::string& reply, const std::string& head) {
        const size_t at = reply.rfind(head, 0) == 0 ? 0 : reply.find(";" + head);
        if (at == std::string::npos) return std::string();
        const size_t begin = at == 0 ? 0 : at + 1;
        return reply.substr(begin, reply.find(';', begin) + 1 - begin);
    };
    struct TChangeCase {
        std::string Request;
        std::string Reply;
        std::string Changes;
    };
    const TChangeCase cases[] = {
        // Building clears the unowned track it replaces, which is reported first; each side is written
        // once per half-track.
        {"SID 1 PLAYERID %0:d BUILD 101 102",
         "SID 1 PLAYERID %0:d BUILD 101 102 COST 1 INTERCONNECTION 0 ALLOWANCE 1 CREDIT 20;",
         "REPROCESS SENDTO 5 SID 1 TRACKS OTHER DESTROY 101 102 101 102 102 101 102 101 PLAYERID %0:d ADD "
         "101 "
         "102 101 102 102 101 102 101;"},
        // A removed side has no owner any more.
        {"SID 1 PLAYERID %0:d DESTROY", "SID 1 PLAYERID %0:d DESTROY 101 102 COST -1 ALLOWANCE 2;",
         "REPROCESS SENDTO 5 SID 1 TRACKS OTHER DESTROY 101 102 101 102 102 101 102 101;"},
        {"SID 1 PLAYERID %0:d DESTROY 101 103", "SID 1 PLAYERID %0:d DESTROY COST 0 ALLOWANCE 2;",
         "REPROCESS SENDTO 5 SID 1 TRACKS;"},
    };
    for (const TChangeCase& c : cases) {
        const std::string reply = RunNow(F(c.Request));
        EXPECT_EQ(response(reply, "SID 1 PLAYERID"), F(c.Reply)) << reply;
        EXPECT_EQ(response(reply, "REPROCESS SENDTO 8 "),
                  F("REPROCESS SENDTO 8 SID 1 PLAYERID %0:d TRACKCHANGE;"))
            << reply;
        EXPECT_EQ(response(reply, "REPROCESS SENDTO 5 SID 1 TRACKS"), F(c.Changes)) << reply;
        EXPECT_NE(lastFlags_ & rfReprocess, 0u);
    }

    // Without a DirectUpdate client there is no change list; with the tile format of coordinates the
    // list writes them.
    server_->SetClientOptionBoolean(5, "DirectUpdate", false);
    const std::string notice = RunNow(F("SID 1 PLAYERID %0:d BUILD 101 102"));
    EXPECT_NE(notice.find("REPROCESS SENDTO 5 8 SID 1 PLAYERID " + std::to_string(active_) + " TRACKCHANGE;"),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find(" TRACKS "), std::string::npos) << notice;
    server_->SetClientOptionBoolean(5, "DirectUpdate", true);
    server_->SetClientOptionInteger(5, "TileFormat", 1);
    const std::string coordinates = RunNow(F("SID 1 PLAYERID %0:d DESTROY 1A"));
    EXPECT_NE(coordinates.find("TRACKS OTHER DESTROY 1A 1B 1A 1B 1B 1A 1B 1A;"), std::string::npos)
        << coordinates;
}

TEST_F(TrackCommandsTest, DestroyRemovesOnlyThePlayersOwnTrack) {
    server_->SetPlayerBuildingAllowance(1, active_, 20);
    ASSERT_EQ(
        RunNow(F("SID 1 PLAYERID %0:d BUILD 101 104")),
        F("SID 1 PLAYERID %0:d BUILD 101 102 103 104 COST 3 INTERCONNECTION 0 ALLOWANCE 17 CREDIT 20;"));
    // The other player's edge takes 1 of its allowance, which its undo gives back.
    server_->SetPlayerBuildingAllowance(1, other_, 6);
    BuildEdge(other_, 202, mdRight);
    ASSERT_EQ(server_->GetPlayerBuildingAllowance(1, other_), 5);
    const TCase cases[] = {
        {"SID 1 PLAYERID %0:d DESTROY 102",
         "SID 1 PLAYERID %0:d ERROR DESTROY \"Cannot remove track on tile 1B: Player %0:d has more than one "
         "track on this tile.\";"},
        {"SID 1 PLAYERID %0:d DESTROY 203",
         "SID 1 PLAYERID %0:d ERROR DESTROY \"Cannot remove tracks on tile 2C: no infrastructure of player "
         "%0:d.\";"},
        // The most recent track is the other player's.
        {"SID 1 PLAYERID %0:d DESTROY",
         "SID 1 PLAYERID %0:d ERROR DESTROY \"Cannot undo track from 2B to 2C: Track is owned by %1:d.\";"},
        {"SID 1 PLAYERID %0:d DESTROY 104", "SID 1 PLAYERID %0:d DESTROY 104 103 COST -1 ALLOWANCE 18;"},
        // Legs over none of the player's track remove nothing.
        {"SID 1 PLAYERID %0:d DESTROY 202 203 105", "SID 1 PLAYERID %0:d DESTROY COST 0 ALLOWANCE 18;"},
        // No activity check: the other player undoes its own latest track.
        {"SID 1 PLAYERID %1:d DESTROY", "SID 1 PLAYERID %1:d DESTROY 202 203 COST -1 ALLOWANCE 6;"},
        {"SID 1 PLAYERID %0:d DESTROY", "SID 1 PLAYERID %0:d DESTROY 102 103 COST -1 ALLOWANCE 19;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RunNow(F(c.Request)), F(c.Reply)) << c.Request;
    EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS 101 102 102 101;"));
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d DESTROY"), 6),
              F("SID 1 PLAYERID %0:d ERROR DESTROY \"Client not connected to player %0:d.\";"));

    // Several tiles remove the player's route leg by leg, each tile named once.
    ASSERT_EQ(
        RunNow(F("SID 1 PLAYERID %0:d BUILD 105")),
        F("SID 1 PLAYERID %0:d BUILD 102 103 104 105 COST 3 INTERCONNECTION 0 ALLOWANCE 16 CREDIT 26;"));
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d DESTROY 101 103 104")),
              F("SID 1 PLAYERID %0:d DESTROY 101 102 103 104 COST -3 ALLOWANCE 19;"));
    EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS 104 105 105 104;"));
}

// A player who has built nothing is told so, whoever owns the session's latest track: the map, which laid
// track between 402 and 403, or another player.
TEST_F(TrackCommandsTest, AnUndoByAPlayerWithoutTrackSaysItHasNone) {
    const std::string none =
        "SID 1 PLAYERID %1:d ERROR DESTROY \"Cannot undo track: no infrastructure of player %1:d.\";";
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %1:d DESTROY")), F(none));
    server_->SetPlayerBuildingAllowance(1, active_, 2);
    ASSERT_EQ(RunNow(F("SID 1 PLAYERID %0:d BUILD 101 102")).find("ERROR"), std::string::npos);
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %1:d DESTROY")), F(none));
    EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS 101 102 102 101;"));
}

TEST_F(TrackCommandsTest, DestroyStatesWhatCameBack) {
    struct TRemovalCase {
        std::string Rule;
        std::string Request;
    };
    const TRemovalCase cases[] = {
        // The leg back names the same sides again: they come back once.
        {"", "DESTROY 101 103 101"},
        // Built at 0.5 a half tile, removed at 3: what the build took comes back.
        {"BuildingCostLand 3", "DESTROY 101 103"},
        {"BuildingCostLand 3", "DESTROY 103 101"},
    };
    for (const TRemovalCase& c : cases) {
        server_->SetSessionRuleDouble(1, "BuildingCostLand", 0.5);
        server_->SetPlayerBuildingAllowance(1, active_, 20);
        ASSERT_EQ(
            RunNow(F("SID 1 PLAYERID %0:d BUILD 101 103")),
            F("SID 1 PLAYERID %0:d BUILD 101 102 103 COST 2 INTERCONNECTION 0 ALLOWANCE 18 CREDIT 20;"));
        if (!c.Rule.empty()) {
            ASSERT_EQ(RunNow("SID 1 RULES " + c.Rule).rfind("SID 1 RULES ", 0), 0u);
        }
        const int32_t allowance = server_->GetPlayerBuildingAllowance(1, active_);
        const int32_t credit = server_->GetPlayerCredit(1, active_);
        const std::string reply = RunNow(F("SID 1 PLAYERID %0:d ") + c.Request);
        const size_t at = reply.find(" COST ");
        ASSERT_NE(at, std::string::npos) << reply;
        const int32_t cost = std::stoi(reply.substr(at + 6));
        EXPECT_EQ(cost, -2) << c.Request << ": " << reply;
        EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_) - allowance, -cost) << c.Request;
        EXPECT_EQ(server_->GetPlayerCredit(1, active_), credit) << c.Request;
        EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS;")) << c.Request;
    }
}

TEST_F(TrackCommandsTest, RemovingTheFirstTrackPaysNoBonusForATownStillConnected) {
    // Alby (101) carries the player's very first track, which earns no bonus; town 45 at 401, one of two
    // towns of its number, earns half of 6. The second build leaves Alby connected when the first track
    // goes: nobody's bonus changes.
    server_->SetPlayerBuildingAllowance(1, active_, 20);
    const std::string first = RunNow(F("SID 1 PLAYERID %0:d BUILD 101 201 301 401"));
    ASSERT_NE(first.find(" CREDIT 23;"), std::string::npos) << first;
    ASSERT_EQ(RunNow(F("SID 1 PLAYERID %0:d BUILD 101 103")).find(" ERROR "), std::string::npos);
    std::vector<int32_t> credits;
    for (TPlayerID player : {active_, other_, third_})
        credits.push_back(server_->GetPlayerCredit(1, player));
    const std::string removal = RunNow(F("SID 1 PLAYERID %0:d DESTROY 101 301"));
    EXPECT_EQ(removal.substr(0, removal.find(" ALLOWANCE ")),
              F("SID 1 PLAYERID %0:d DESTROY 101 201 301 COST -2"));
    std::vector<int32_t> after;
    for (TPlayerID player : {active_, other_, third_})
        after.push_back(server_->GetPlayerCredit(1, player));
    EXPECT_EQ(after, credits);
}

TEST_F(TrackCommandsTest, APathThatDoublesBackIsPricedAsItIsCharged) {
    // The build stores each tile side once, however often the path names it: the preview, the check and
    // the reply price each side once too. Joining the other player's track at 202 costs 1 to it.
    BuildEdge(other_, 202, mdRight);
    const struct {
        std::string Tiles;
        int32_t Cost;
        int32_t Interconnection;
        std::string Removal;
    } cases[] = {
        {"101 102 101 102 103", 2, 0, "101 103"},
        {"101 102 202 102 202", 2, 1, "101 202"},
    };
    for (const auto& c : cases) {
        // Exactly what the sides cost, which passes the check.
        server_->SetPlayerBuildingAllowance(1, active_, c.Cost);
        server_->SetPlayerCredit(1, active_, 20);
        const int32_t other = server_->GetPlayerCredit(1, other_);
        const std::string price = Format(" COST %0:d INTERCONNECTION %1:d ", {c.Cost, c.Interconnection});
        for (const std::string command : {"?BUILD", "BUILD"}) {
            const std::string reply = RunNow(F("SID 1 PLAYERID %0:d ") + command + " " + c.Tiles);
            EXPECT_EQ(reply.substr(reply.find(" BUILD ") + 7, c.Tiles.size()), c.Tiles) << reply;
            EXPECT_NE(reply.find(price), std::string::npos) << command << ": " << reply;
        }
        EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_), 0) << c.Tiles;
        EXPECT_EQ(server_->GetPlayerCredit(1, other_) - other, c.Interconnection) << c.Tiles;
        const std::string removal = RunNow(F("SID 1 PLAYERID %0:d DESTROY ") + c.Removal);
        EXPECT_NE(removal.find(Format(" COST -%0:d ", {c.Cost})), std::string::npos) << removal;
        EXPECT_EQ(Tracks(active_), F("SID 1 PLAYERID %0:d TRACKS;")) << c.Tiles;
    }
}

// Each named tile costs a path search or a part of the reply: one command names at most so many, and a
// list of players repeats at most so many runs.
TEST_F(TrackCommandsTest, OneCommandNamesAtMostSoManyTilesAndPlayers) {
    std::string tiles;
    for (size_t i = 0; i <= kMaxTilesPerCommand; ++i)
        tiles += i % 2 == 0 ? " 101" : " 103";
    const std::string refused = "\"At most 1024 tiles in one command.\";";
    const TCase cases[] = {
        {"SID 1 PLAYERID %0:d ?BUILD" + tiles, "SID 1 PLAYERID %0:d ERROR ?BUILD " + refused},
        {"SID 1 PLAYERID %0:d BUILD" + tiles, "SID 1 PLAYERID %0:d ERROR BUILD " + refused},
        {"SID 1 PLAYERID %0:d DESTROY" + tiles, "SID 1 PLAYERID %0:d ERROR DESTROY " + refused},
        {"SID 1 PLAYERID %0:d ?NEXTSWITCH" + tiles, "SID 1 PLAYERID %0:d ERROR ?NEXTSWITCH " + refused},
        {"MAP 7 ?TERRAIN" + tiles, "MAP 7 Testland ERROR ?TERRAIN " + refused},
    };
    for (const TCase& c : cases) {
        const std::string reply = RunNow(F(c.Request));
        EXPECT_EQ(reply, F(c.Reply)) << c.Reply;
    }

    std::string players = "SID 1 PLAYERID";
    for (size_t i = 0; i <= kMaxPlayerIdsPerCommand; ++i)
        players += " " + std::to_string(active_);
    const std::string reply = Run(players + " ?ALLOWANCE");
    EXPECT_NE(reply.find("At most 64 players in one command."), std::string::npos) << reply.substr(0, 200);
}

TEST_F(TrackCommandsTest, SeveralTilesAreBuiltLegByLeg) {
    server_->SetPlayerBuildingAllowance(1, active_, 10);
    // Two legs, 101 to 103 and 103 down to 203; each tile is named once.
    EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d BUILD 101 103 203")),
              F("SID 1 PLAYERID %0:d BUILD 101 102 103 203 COST 3 INTERCONNECTION 0 ALLOWANCE 7 CREDIT 20;"));
    EXPECT_EQ(Tracks(active_),
              F("SID 1 PLAYERID %0:d TRACKS 101 102 102 101 102 103 103 102 103 203 203 103;"));
}

// The search steps the line takes, run without a cap of its own.
uint64_t StepsOf(TTestCP& processor, const std::string& line) {
    constexpr uint64_t kPlenty = uint64_t{1} << 40;
    std::unique_ptr<TTolvaneCommand> item = NewRequest(line);
    item->SearchBudget = TSearchBudget(kPlenty);
    processor.ProcessItem(*item, true);
    return kPlenty - item->SearchBudget.GetLeft();
}

TEST_F(TrackCommandsTest, APathStopsAtItsFirstPieceThatCannotBeBuilt) {
    // 201 to 204 can never be built (its start is refused): the pieces after it are not searched.
    const std::string failing = F("SID 1 PLAYERID %0:d ?BUILD 201 204");
    const std::string longer = failing + " 101 105 101 105 101 105";
    EXPECT_EQ(RunNow(longer),
              F("SID 1 PLAYERID %0:d ERROR ?BUILD \"Building not possible between 2A and 2D\";"));
    EXPECT_EQ(StepsOf(*processor_, longer), StepsOf(*processor_, failing));
}

TEST_F(TrackCommandsTest, TheSearchesOfALineShareOneCappedBudget) {
    const std::string preview = F("SID 1 PLAYERID %0:d ?BUILD 101 105");
    const uint64_t steps = StepsOf(*processor_, preview);
    ASSERT_GT(steps, 0u);
    const std::string answer = RunNow(preview);
    ASSERT_EQ(answer.find("ERROR"), std::string::npos) << answer;
    Run("alias look " + TCommandItem::QuoteToken(preview));
    const auto refused = [](const std::string& keyword, uint64_t cap) {
        return "ERROR " + keyword + " " +
               TCommandItem::QuoteToken(Format(
                   "The searches of one line may take at most %0:d steps: the rest of the line was not run.",
                   {static_cast<int64_t>(cap)})) +
               ";";
    };
    const std::string name = "SID 1 NAME \"" + server_->GetSessionName(1) + "\";";
    struct TLineCase {
        std::string Line;
        uint64_t Cap;
        std::string Reply;
    };
    const TLineCase cases[] = {
        {preview + ";" + preview + ";SID 1 ?NAME", 2 * steps, answer + answer + name},
        {preview + ";" + preview + ";SID 1 ?NAME", 2 * steps - 1, answer + refused("SID", 2 * steps - 1)},
        // Aliases spend the budget of the line that runs them.
        {"LOOK;LOOK;SID 1 ?NAME", 2 * steps, answer + answer + name},
        {"LOOK;LOOK;SID 1 ?NAME", 2 * steps - 1, answer + refused("LOOK", 2 * steps - 1)},
        {"LOOK;" + preview, 2 * steps - 1, answer + refused("SID", 2 * steps - 1)},
    };
    // A client may send such lines back to back: its first one is logged, the others are counted.
    bool logged = false;
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Line + " within " + std::to_string(c.Cap));
        processor_->SetSearchStepsPerLine(c.Cap);
        std::unique_ptr<TTolvaneCommand> item = NewRequest(c.Line);
        item->SearchBudget = TSearchBudget(c.Cap);
        server_->Logs.clear();
        processor_->ProcessItem(*item, true);
        EXPECT_EQ(ReplyText(*item), c.Reply);
        const bool capped = c.Reply.find("ERROR") != std::string::npos;
        EXPECT_EQ(server_->Logs.size(), capped && !logged ? 1u : 0u);
        if (capped && !logged && !server_->Logs.empty()) {
            EXPECT_NE(server_->Logs.back().find("kMaxSearchStepsPerLine"), std::string::npos);
        }
        logged = logged || capped;
    }
}

// One part of a line as the hub runs a line it may pause: from the command given, as request 7 of the client.
std::unique_ptr<TTolvaneCommand> RunPart(TTestCP& processor, const std::string& line, uint32_t request,
                                         int32_t firstCommand, TClientID client) {
    std::unique_ptr<TTolvaneCommand> item = NewRequest(line, client, rfPausable);
    item->SetCommandID(7);
    item->SetCustomID(firstCommand);
    return ProcessAsTheHub(processor, *item, request);
}

TEST_F(TrackCommandsTest, ALinePausedAtASleepKeepsWhatItsSearchesSpent) {
    const std::string preview = F("SID 1 PLAYERID %0:d ?BUILD 101 105");
    const uint64_t steps = StepsOf(*processor_, preview);
    const std::string line = preview + ";SLEEP 0.001;" + preview;
    // As the hub runs a line: up to its sleep, then from the command after it, each a request of its own.
    const auto runPart = [this, &line](uint32_t request, int32_t firstCommand, TClientID client) {
        return ReplyText(*RunPart(*processor_, line, request, firstCommand, client));
    };
    for (const uint64_t cap : {2 * steps, 2 * steps - 1}) {
        SCOPED_TRACE(cap);
        processor_->SetSearchStepsPerLine(cap);
        const std::string first = runPart(1, 0, 5);
        EXPECT_EQ(first.find("ERROR"), std::string::npos) << first;
        const std::string rest = runPart(2, 2, 5);
        EXPECT_EQ(rest.find("The searches of one line") != std::string::npos, cap < 2 * steps) << rest;
    }
    // A client that leaves takes its paused line with it: the same request number later starts afresh.
    processor_->SetSearchStepsPerLine(2 * steps - 1);
    runPart(3, 0, 5);
    Run("close", 5, rfTrusted);
    const std::string fresh = runPart(4, 2, 5);
    EXPECT_EQ(fresh.find("ERROR"), std::string::npos) << fresh;
}

TEST_F(TrackCommandsTest, ALineOfSearchesGivesItsWorkerBackAfterEachSliceAndKeepsItsBudget) {
    const std::string preview = F("SID 1 PLAYERID %0:d ?BUILD 101 105");
    const uint64_t steps = StepsOf(*processor_, preview);
    const std::string answer = RunNow(preview);
    ASSERT_EQ(answer.find("ERROR"), std::string::npos) << answer;
    std::string line = preview;
    for (int i = 1; i < 5; ++i)
        line += ";" + preview;
    processor_->SetSearchStepsPerSlice(2 * steps);
    struct TSliceCase {
        uint64_t Cap;
        std::vector<int32_t> Parts; // the first command of each part after the first
        bool Refused;               // the last preview passes the line's budget
    };
    const TSliceCase cases[] = {{5 * steps, {2, 4}, false}, {5 * steps - 1, {2, 4}, true}};
    for (const TSliceCase& c : cases) {
        SCOPED_TRACE(c.Cap);
        processor_->SetSearchStepsPerLine(c.Cap);
        // As the hub runs a line it may pause: each part from the command after the last one answered.
        std::vector<int32_t> parts;
        std::string replies;
        int32_t first = 0;
        for (uint32_t request = 1; request <= 10; ++request) {
            const std::unique_ptr<TTolvaneCommand> owned = RunPart(*processor_, line, request, first, 5);
            const TTolvaneCommand& part = *owned;
            replies += ReplyText(part);
            if ((part.GetFlags() & rfPaused) == 0) break;
            // The part goes on at once, behind whatever waits.
            EXPECT_EQ(part.GetCustomID(), 0);
            first = part.GetResponseAssignment(part.GetResponseCount() - 1) + 1;
            parts.push_back(first);
        }
        EXPECT_EQ(parts, c.Parts);
        EXPECT_EQ(replies.find("The searches of one line") != std::string::npos, c.Refused) << replies;
        if (!c.Refused) {
            EXPECT_EQ(replies, answer + answer + answer + answer + answer);
        }
    }
    // A line the hub cannot pause runs whole.
    processor_->SetSearchStepsPerLine(5 * steps);
    EXPECT_EQ(RunNow(line), answer + answer + answer + answer + answer);
}

// Previews read the session side by side; run under ThreadSanitizer, this finds what they would change.
TEST_F(TrackCommandsTest, PreviewsOfOneSessionSideBySideAnswerAsEachAlone) {
    BuildEdge(other_, 102, mdBottomRight);
    const std::vector<std::string> previews = {
        F("SID 1 PLAYERID %0:d ?BUILD 101 105"),     // between two tiles
        F("SID 1 PLAYERID %0:d ?BUILD 203"),         // from the home towns of a player without track
        F("SID 1 PLAYERID %1:d ?BUILD 305"),         // from the player's own track
        F("SID 1 PLAYERID %0:d ?BUILD 101 103 203"), // leg by leg
        F("SID 1 PLAYERID %0:d ?BUILD 105"),         // the targets from a home town
        F("SID 1 PLAYERID %0:d ?BUILD"),             // the targets of a player without track
    };
    std::string line;
    std::string alone;
    for (const std::string& preview : previews) {
        line += preview + ";";
        alone += RunNow(preview);
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::vector<std::vector<std::string>> replies(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    std::unique_ptr<TTolvaneCommand> item = NewRequest(line, static_cast<TClientID>(20 + t));
                    processor_->ProcessItem(*item, true);
                    replies[t].push_back(ReplyText(*item));
                }
            });
    }
    for (const std::vector<std::string>& thread : replies)
        EXPECT_EQ(thread, std::vector<std::string>(kRounds, alone));
}

TEST_F(TrackCommandsTest, UndoNamesTheOwnerOfTheLatestTrack) {
    struct TOwnerCase {
        TPlayerID A;
        TPlayerID B;
        std::string Message;
    };
    const TOwnerCase cases[] = {
        {other_, other_, "Track is owned by %1:d."},
        {other_, third_, "Track is owned by %1:d and %2:d)."},
    };
    // The player has track of its own, built before the others'.
    BuildEdge(active_, 101, mdRight);
    TTileID tile = 301;
    for (const TOwnerCase& c : cases) {
        ++tile;
        for (const TTrackSegment& half : {TTrackSegment(tile, ToOutboundTrackDirection(mdRight)),
                                          TTrackSegment(tile + 1, ToInboundTrackDirection(mdLeft))})
            server_->SetJointTrackBuilt(1, c.A, c.B, half.TileID, half.Direction, true);
        const std::string from = server_->GetTileCoordinate(tile);
        const std::string to = server_->GetTileCoordinate(tile + 1);
        EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d DESTROY")),
                  F("SID 1 PLAYERID %0:d ERROR DESTROY \"Cannot undo track from " + from + " to " + to +
                    ": " + c.Message + "\";"));
    }
    EXPECT_EQ(Tracks(other_), F("SID 1 PLAYERID %1:d TRACKS 302 303 303 302 303 304 304 303;"));
}

// The undo takes the two most recent sides together: when either is another player's, nothing is removed.
TEST_F(TrackCommandsTest, UndoNeedsBothLatestSidesToBeThePlayers) {
    TSessionUseReference session = server_->FindSession(1);
    auto* engine = dynamic_cast<TGameEngine*>(session.Get());
    ASSERT_NE(engine, nullptr);
    // An edge of the first player, then half a track of the second, the most recent side.
    struct TMixCase {
        TPlayerID EdgeOwner;
        TTileID EdgeTile;
        TPlayerID HalfOwner;
        TTileID HalfTile;
        std::string Message;
    };
    const TMixCase cases[] = {
        {active_, 101, other_, 305, "Cannot undo track from 1B to 3E: Track is owned by %1:d."},
        // The latest side is the player's own, the one before it is not; the owner named is the latest's.
        {other_, 202, active_, 205, "Cannot undo track from 2C to 2E: Track is owned by %0:d."},
    };
    for (const TMixCase& c : cases) {
        BuildEdge(c.EdgeOwner, c.EdgeTile, mdRight);
        engine->SetTrackSegmentBuilt(TPlayer(c.HalfOwner),
                                     engine->MakeSegment(c.HalfTile, ToOutboundTrackDirection(mdLeft)), true);
        const std::string before = Run("SID 1 ?TRACKS");
        const int32_t allowance = server_->GetPlayerBuildingAllowance(1, active_);
        EXPECT_EQ(RunNow(F("SID 1 PLAYERID %0:d DESTROY")),
                  F("SID 1 PLAYERID %0:d ERROR DESTROY \"" + c.Message + "\";"));
        EXPECT_EQ(Run("SID 1 ?TRACKS"), before);
        EXPECT_EQ(server_->GetPlayerBuildingAllowance(1, active_), allowance);
    }
}

TEST_F(TrackCommandsTest, TrackListGroupsEveryOwner) {
    BuildEdge(1, 101, mdRight);
    for (const TTrackSegment& half : {TTrackSegment(304, ToOutboundTrackDirection(mdRight)),
                                      TTrackSegment(305, ToInboundTrackDirection(mdLeft))})
        server_->SetJointTrackBuilt(1, 3, 2, half.TileID, half.Direction, true);
    // Six owner labels for three players, written also without track, then the prebuilt track.
    EXPECT_EQ(Run("SID 1 ?TRACKS"),
              "SID 1 TRACKS PLAYERID 1 101 102 102 101 PLAYERID2 1 2 PLAYERID2 1 3 PLAYERID "
              "2 PLAYERID2 2 3 304 305 305 304 PLAYERID 3 OTHER 403 402;");
    EXPECT_EQ(Run("SID 1 PLAYERID 2 ?TRACKS"), "SID 1 PLAYERID 2 TRACKS 304 305 305 304;")
        << "a partner's own list includes the joint track";
}

TEST_F(TrackCommandsTest, NetworkQueriesAndPartners) {
    server_->DoReleaseFerry(1, 2, TFerryKey{1, 0}, true);
    const TCase cases[] = {
        {"SID 1 PLAYERID 1 ?FERRIES", "SID 1 PLAYERID 1 FERRIES;"},
        {"SID 1 ?FERRIES", "SID 1 PLAYERID 1 FERRIES;SID 1 PLAYERID 2 FERRIES 1 0;SID 1 PLAYERID 3 FERRIES;"},
        {"SID 1 PLAYERID 2 ?LEAPS", "SID 1 PLAYERID 2 LEAPS PLAYERID 1 PLAYERID 3;"},
        {"SID 1 PLAYERID 2 ?LEAPFROG;SID 1 PLAYERID 2 ?DEADEND",
         "SID 1 PLAYERID 2 LEAPFROG;SID 1 PLAYERID 2 DEADEND;"},
        {"SID 1 PLAYERID 1 JOINTVENTURE 3", "SID 1 PLAYERID 1 JOINTVENTURE 3;"},
        {"SID 1 PLAYERID 1 JOINTVENTURE ADD 2", "SID 1 PLAYERID 1 JOINTVENTURE 3 2;"},
        {"SID 1 PLAYERID 1 JOINTVENTURE remove 3", "SID 1 PLAYERID 1 JOINTVENTURE 2;"},
        {"SID 1 PLAYERID 1 ?JOINTVENTURE", "SID 1 PLAYERID 1 JOINTVENTURE 2;"},
        {"SID 1 PLAYERID 1 JOINTVENTURE", "SID 1 PLAYERID 1 JOINTVENTURE;"},
        // Words that name no other player of the session are passed over.
        {"SID 1 PLAYERID 1 JOINTVENTURE 3 x 9 1", "SID 1 PLAYERID 1 JOINTVENTURE 3;"},
        {"SID 1 PLAYERID 2 JOINTVENTURE", "SID 1 PLAYERID 2 JOINTVENTURE;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
    EXPECT_EQ(Run("SID 1 PLAYERID 1 JOINTVENTURE 2", 6),
              "SID 1 PLAYERID 1 ERROR JOINTVENTURE \"Client not connected to player 1.\";");
    EXPECT_EQ(Run("SID 1 PLAYERID 1 ?JOINTVENTURE", 6), "SID 1 PLAYERID 1 JOINTVENTURE 3;");
}

// Player 1 has two networks, 101 to 103 and 105 to 205; player 2's track from 103 to 205 joins them.
TEST_F(TrackCommandsTest, LeapfrogsFollowOtherPlayersTrack) {
    server_->SetSessionRuleInteger(1, "LeapfrogPlayers", 2);
    server_->SetSessionRuleInteger(1, "LeapfrogCount", 2);
    server_->SetSessionRuleInteger(1, "LeapfrogLength", 2);
    ASSERT_EQ(server_->GetNeighbourTile(103, mdBottomRight), 203u);
    ASSERT_EQ(server_->GetNeighbourTile(105, mdBottomRight), 205u);
    BuildEdge(1, 101, mdRight);
    BuildEdge(1, 102, mdRight);
    BuildEdge(1, 105, mdBottomRight);
    BuildEdge(2, 103, mdBottomRight);
    BuildEdge(2, 203, mdRight);
    BuildEdge(2, 204, mdRight);
    {
        // Half a track at 305 that joins nothing: a dead end.
        TSessionUseReference session = server_->FindSession(1);
        auto* engine = dynamic_cast<TGameEngine*>(session.Get());
        ASSERT_NE(engine, nullptr);
        engine->SetTrackSegmentBuilt(TPlayer(1), engine->MakeSegment(305, ToOutboundTrackDirection(mdLeft)),
                                     true);
    }
    server_->SetPlayerBuildingAllowance(1, 1, 3);
    const TCase cases[] = {
        // Where player 1's own line from 101 ends (player 2's track goes on), and the half at 305.
        {"SID 1 PLAYERID 1 ?DEADEND", "SID 1 PLAYERID 1 DEADEND 103 305;"},
        // The far tiles within two tiles of player 2's track, from each junction.
        {"SID 1 PLAYERID 1 ?LEAPFROG", "SID 1 PLAYERID 1 LEAPFROG 203 204 203 204;"},
        {"SID 1 PLAYERID 1 ?LEAPS", "SID 1 PLAYERID 1 LEAPS PLAYERID 2 103 205 PLAYERID 3;"},
        // A leapfrog target is a place to build from, not a path to price.
        {"SID 1 PLAYERID 1 ?BUILD 204", "SID 1 PLAYERID 1 BUILD FROM 204 TO 104 105 203 205 304 305;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Request), c.Reply) << c.Request;
    // Not so for a computer player.
    server_->SetPlayerAI(1, 1, true);
    const std::string path = Run("SID 1 PLAYERID 1 ?BUILD 204");
    EXPECT_EQ(path.find("SID 1 PLAYERID 1 BUILD FROM"), std::string::npos) << path;
    EXPECT_NE(path.find(" COST "), std::string::npos) << path;
}

TEST_F(TrackCommandsTest, SessionAndMapQueries) {
    server_->SetPlayerBuildingAllowance(1, active_, 1);
    const TCase cases[] = {
        {"SID 1 ?TOWNS", "SID 1 TOWNS 101 Alby 0 0 105 \"\" 0 0 401 \"\" 0 0 405 \"\" 0 0;"},
        {"SID 1 ?RACES", "SID 1 RACES 0;"},
        {"SID 1 ?REACHABLE 101 0", "SID 1 REACHABLE 101;"},
        {"SID 1 ?REACHABLE Alby 2", "SID 1 REACHABLE 101 102 103 201 202 301 302 303;"},
        {"SID 1 ?BUILD 101", "SID 1 PLAYERID %0:d BUILD FROM 101 TO 102 201 ALLOWANCE 1;"},
        {"SID 1 ?BUILD 101 103", "SID 1 BUILD 101 102 103 COST 2;"},
        {"MAP 7 ?SPECIAL", "MAP 7 Testland SPECIAL 61 Harbour;"},
        {"MAP 8 ?SPECIAL", "MAP 8 Plainland SPECIAL;"},
        {"MAP 7 ?TERRAIN 303 3B",
         "MAP 7 Testland TERRAIN TILE 303 LEFT FERRYPORT FERRYLINE RIGHT LAND TOPLEFT LAND TOPRIGHT LAND "
         "BOTTOMLEFT LAND BOTTOMRIGHT LAND TILE 302 LEFT FERRYLINE RIGHT FERRYLINE TOPLEFT WATER TOPRIGHT "
         "WATER BOTTOMLEFT WATER BOTTOMRIGHT WATER;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(F(c.Request)), F(c.Reply)) << c.Request;

    BuildEdge(active_, 101, mdRight);
    EXPECT_EQ(Run("SID 1 ?TOWNS"), "SID 1 TOWNS 101 Alby 1 0 105 \"\" 0 0 401 \"\" 0 0 405 \"\" 0 0;");
    const std::string info = Run("SID 1 ?PLAYERINFO");
    const std::vector<std::string> heads = {"SID 1 PLAYERID 1 QINFO Ann ", ";SID 1 PLAYERID 2 QINFO Ben ",
                                            ";SID 1 PLAYERID 3 QINFO Cid "};
    size_t at = 0;
    for (const std::string& head : heads) {
        at = info.find(head, at);
        ASSERT_NE(at, std::string::npos) << head << " in " << info;
    }
}

} // namespace
} // namespace tolvane::testing
