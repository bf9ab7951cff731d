// The command texts the client sends for what the windows change, and the local changes that go with them.

#include "client/net/tests/ClientTestSupport.h"

namespace tolvane {
namespace {

using namespace tolvane::testing;

using CommandsTest = TClientTest;
using Lines = std::vector<std::string>;

constexpr uint32_t kRed = 0x0000FF; // $BBGGRR
constexpr uint32_t kGreen = 0x00FF00;

TEST_F(CommandsTest, CreateSession) {
    client.SetMapExists("m", true);
    struct Case {
        const char* Name;
        std::vector<TTolvaneClient::TNewPlayer> Players;
        bool EditOptions;
        bool MapLoaded;
        const char* Text;
    };
    const Case cases[] = {
        {"one player",
         {{"p", kRed, true}},
         false,
         false,
         "NOP; TAG NEWSESSION; ADDSESSION NAME \"n\" MAP \"m\" NOTIFY ADDPLAYER \"p\" #FF0000 CONNECT  ;"},
        {"two players start",
         {{"p", kRed, true}, {"q", kGreen, false}},
         false,
         false,
         "NOP; TAG NEWSESSION; ADDSESSION NAME \"n\" MAP \"m\" NOTIFY ADDPLAYER \"p\" #FF0000 CONNECT "
         "ADDPLAYER "
         "\"q\" #00FF00   START;"},
        {"options, map not loaded",
         {{"p", kRed, true}, {"q", kGreen, false}},
         true,
         false,
         "NOP; TAG NEWSESSION; ADDSESSION NAME \"n\" MAP \"m\" NOTIFY ADDPLAYER \"p\" #FF0000 CONNECT "
         "ADDPLAYER "
         "\"q\" #00FF00   ;MAP \"m\" ?LAYOUT; MAP \"m\" ?DESTINATIONS;ECHO OPEN_SESSIONOPTIONS;"},
        {"options, map loaded",
         {{"p", kRed, true}},
         true,
         true,
         "NOP; TAG NEWSESSION; ADDSESSION NAME \"n\" MAP \"m\" NOTIFY ADDPLAYER \"p\" #FF0000 CONNECT  ;ECHO "
         "OPEN_SESSIONOPTIONS;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        client.DoSetMapLoaded("m", c.MapLoaded);
        sent.clear();
        EXPECT_TRUE(client.CreateSession("n", "m", c.EditOptions, c.Players));
        EXPECT_EQ(sent, Lines{c.Text});
    }
}

// Names go between quotes with every quote doubled; a control byte would end the command line.
TEST_F(CommandsTest, NamesCannotBreakOutOfTheirQuotes) {
    ActiveSession(5, {2});
    EXPECT_TRUE(client.CreateSession("a\"; REMOVE", "m\"x", false, {{"p\"", kRed, false}}));
    EXPECT_EQ(sent,
              Lines{"NOP; TAG NEWSESSION; ADDSESSION NAME \"a\"\"; REMOVE\" MAP \"m\"\"x\" NOTIFY ADDPLAYER "
                    "\"p\"\"\" #FF0000   ;"});
    sent.clear();
    client.SetSessionName(5, "say \"hi\"");
    client.SetPlayerName(5, 2, "Q\"");
    EXPECT_EQ(sent, (Lines{"SID 5 NAME \"say \"\"hi\"\"\";", "SID 5 PLAYERID 2 NAME \"Q\"\"\";"}));

    sent.clear();
    EXPECT_FALSE(client.CreateSession("two\nlines", "m", false, {}));
    EXPECT_FALSE(client.AddPlayer("p\r", kRed, false, false));
    client.SetSessionName(5, "a\x01");
    client.SetPlayerName(5, 2, "b\n");
    client.SetSessionMap(5, "c\t");
    EXPECT_TRUE(sent.empty());

    client.SendDeclaration(5, 2, "End Building; REMOVE");
    EXPECT_EQ(sent,
              Lines{"SID 5 PLAYERID 2 DECLARE " + TCommandItem::QuoteToken("End Building; REMOVE") + ";"});
    EXPECT_NE(sent[0].find("\"End Building; REMOVE\""), std::string::npos) << sent[0];
}

TEST_F(CommandsTest, ChatMessage) {
    ActiveSession(5, {});
    client.SetChatMessageDraft("  hello \"you\"\x01  ");
    client.SendChatMessage();
    EXPECT_EQ(sent, Lines{"SID 5 CHAT \"hello \"\"you\"\"\""});
    EXPECT_EQ(client.GetChatMessageDraft(), "");
    sent.clear();
    client.SendChatMessage();
    EXPECT_TRUE(sent.empty());
}

TEST_F(CommandsTest, AddedPlayerIsConnectedAndMarkedByItsTag) {
    ActiveSession(5, {});
    EXPECT_TRUE(client.AddPlayer("p", 0x563412, true, true));
    EXPECT_EQ(sent, Lines{"NOP; TAG NEWPLAYER_CONNECT_AI; SID 5 ADDPLAYER \"p\" #123456;"});
    sent.clear();
    client.ReceiveText("NOP;TAG NEWPLAYER_CONNECT_AI;SID 5 PLAYERID 9;");
    EXPECT_TRUE(client.HasSessionPlayer(5, 9));
    EXPECT_EQ(sent, (Lines{"SID 5 PLAYERID 9 CONNECT; SID 5 NOTIFY TRUE;", "SID 5 PLAYERID 9 AI 1;"}));

    sent.clear();
    client.ReceiveText("NOP;TAG NEWPLAYER;SID 5 PLAYERID 10;");
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 10 DISCONNECT;"}) << "AI is already off";
}

TEST_F(CommandsTest, TurnCommands) {
    ActiveSession(5, {2});
    client.DoSetCanPlayerRollDice(5, 2, true);
    client.RollDice(5, 2);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 ROLL;"});
    EXPECT_FALSE(client.CanPlayerRollDice(5, 2));

    sent.clear();
    client.DoSetCanPlayerBuild(5, 2, true);
    client.DoSetSelectedTile(5, 2, 111);
    client.BuildTrack(5, 2, 111, 111);
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS;"});
    EXPECT_FALSE(client.CanPlayerBuild(5, 2));
    EXPECT_EQ(client.GetSelectedTileCount(5, 2), 0u);

    sent.clear();
    client.BuildTrack(5, 2, 111, 112);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 BUILD 111 112; SID 5 ?STATUS;"});

    sent.clear();
    client.SendPlayerGo(5, 2);
    client.SendPlayerGo(5, 2);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 GO;ECHO PLAYER_READY 5 2;SLEEP 1;"}) << "busy until the echo";
    client.ReceiveText("ECHO PLAYER_READY 5 2;");
    EXPECT_FALSE(client.IsPlayerBusy(5, 2));

    sent.clear();
    bool asked = false;
    client.OnFinishTurnQuery = [&](TSessionID, TPlayerID, bool& proceed) {
        asked = true;
        proceed = false;
    };
    client.DoSetCanPlayerMove(5, 2, true);
    client.FinishTurn(5, 2);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(sent.empty());
    client.OnFinishTurnQuery = nullptr;
    client.FinishTurn(5, 2);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 DONE;"});
    EXPECT_FALSE(client.CanPlayerMove(5, 2));

    sent.clear();
    client.SetTileFormat(2);
    client.RemovePlayer(2);
    client.SetSessionRunning(5, true);
    client.SetPlayerColor1(5, 2, kRed);
    EXPECT_EQ(sent, (Lines{"OPTIONS TileFormat 2;", "SID 5 PLAYERID 2 REMOVE;", "SID 5 START; SID 5 ?STATUS;",
                           "SID 5 PLAYERID 2 COLOR 255;"}));
}

TEST_F(CommandsTest, TrainMovesToTheEndTerminalWithTheWholeAllowance) {
    ActiveSession(5, {2}, true);
    client.DoSetEndTerminalOption(5, TTerminal(TileNumberFromInteger(23), HexTile(2, 2)));
    ASSERT_EQ(client.GetCommonEndTerminal(5).TileID, HexTile(2, 2));
    client.DoSetPlayerMotionAllowance(5, 2, 7);
    client.SetPlayerTrainPosition(5, 2, HexTile(1, 2));
    client.SetPlayerTrainPosition(5, 2, HexTile(2, 2));
    EXPECT_EQ(sent, (Lines{"SID 5 PLAYERID 2 POS 121;", "SID 5 PLAYERID 2 MOVE 7;"}));
}

TEST_F(CommandsTest, TerminalCommands) {
    ActiveSession(5, {2}, true);
    const TTerminal special(TileNumberFromInteger(45, true), HexTile(1, 1));
    client.SetPlayerStartTerminal(5, 2, special);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL OVERRIDE SPECIAL 45 111 \"\"  0 0 \"\""});
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 2), special);
    sent.clear();
    client.SetPlayerStartTerminal(5, 2, special);
    EXPECT_TRUE(sent.empty()) << "no change, nothing sent";

    const TTerminal town(TileNumberFromInteger(23), HexTile(3, 3));
    client.SetPlayerEndTerminal(5, 2, town);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL OVERRIDE SPECIAL 45 111 \"\"  23 133 \"\""});

    sent.clear();
    client.SetPlayerRacing(5, 2, false);
    EXPECT_TRUE(sent.empty());
    client.DoSetCanPlayerChooseTerminal(5, 2, true);
    client.SetPlayerRacing(5, 2, true);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL SPECIAL 45 133;"});
    EXPECT_FALSE(client.CanPlayerChooseTerminal(5, 2));
}

TEST_F(CommandsTest, SubscribingToAnotherSession) {
    ActiveSession(5, {});
    client.DoSetSessionConnected(5, true);
    client.DoSetSessionExists(6, true);
    client.AddChatMessage(1, "a", "hi");
    sent.clear();
    client.SetActiveSessionID(6);
    EXPECT_EQ(sent,
              Lines{"SID 5 DISCONNECT; SID 5 NOTIFY FALSE;ECHO ACTIVESESSION 6; SID 6 NOTIFY TRUE; SID 6 "
                    "?QINFO; SID 6 ?RULES; SID 6 ?PLAYERS; SID 6 ?PLAYERINFO; SID 6 ?TRACKS; SID 6 "
                    "?ITINERARIES; SID 6 ?FERRIES;"});
    EXPECT_EQ(client.GetChatMessageCount(), 0);
    EXPECT_FALSE(client.IsSessionConnected(5));
}

TEST_F(CommandsTest, MapDataIsAskedForOnce) {
    client.SetMapExists("Alpha \"A\"", true);
    client.RequestMapData("Alpha \"A\"");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("MAP \"Alpha \"\"A\"\"\" ?LAYOUT; MAP \"Alpha \"\"A\"\"\" ?DESTINATIONS; ", 0),
              0u);
    EXPECT_NE(sent[0].find("MAP \"Alpha \"\"A\"\"\" ?LABELS; ECHO INIT_MAP_DONE \"Alpha \"\"A\"\"\";"),
              std::string::npos)
        << sent[0];
    client.ReceiveText("ECHO INIT_MAP_DONE \"Alpha \"\"A\"\"\";");
    sent.clear();
    client.RequestMapData("Alpha \"A\"");
    client.RequestMapData("");
    EXPECT_TRUE(sent.empty());
}

TEST_F(CommandsTest, RulesModifiedSinceTheRulesTime) {
    ActiveSession(5, {});
    client.SetRulesTime(5, 0.0);
    client.DoSetSessionRuleString(5, "Fee", "2 \"x\"");
    client.SetSessionRules(5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"fee\" \"2 \"\"x\"\"\" "), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].rfind("SID 5 RULES ", 0), 0u);
}

} // namespace
} // namespace tolvane
