// The command texts the client sends for what the windows change, and the local changes that go with them.

#include "client/net/tests/ClientTestSupport.h"

#include "base/Format.h"
#include "client/net/Limits.h"

#include <algorithm>
#include <ostream>

namespace tolvane {
namespace {

using namespace tolvane::testing;

using CommandsTest = TClientTest;
using Lines = std::vector<std::string>;

// Red sits in the low byte. ADDPLAYER writes the colour the other way round, as #FF0000, while the
// COLOR command sends the number itself in decimal, 255.
constexpr uint32_t kRed = 0x0000FF; // $BBGGRR
constexpr uint32_t kGreen = 0x00FF00;

TEST_F(CommandsTest, CreateSession) {
    // Puts "m" on the list of known maps; a map outside the list is not asked for, and the third
    // case expects requests for its layout and destinations.
    client.SetMapExists("m", true);
    struct Case {
        const char* Name;
        // Name, colour and whether this client takes the seat; the last one adds CONNECT after the
        // colour.
        std::vector<TTolvaneClient::TNewPlayer> Players;
        bool EditOptions;
        bool MapLoaded;
        const char* Text;
    };
    // START ends the command when two players are given and the options are not to be edited; a
    // single player waits without it. Editing the options sends an ECHO in its place, preceded by
    // requests for the map's layout and destinations if the map is not loaded yet.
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
        // The cases share one client, so the loaded mark has to be set anew for each of them.
        client.DoSetMapLoaded("m", c.MapLoaded);
        sent.clear();
        EXPECT_TRUE(client.CreateSession("n", "m", c.EditOptions, c.Players));
        EXPECT_EQ(sent, Lines{c.Text});
    }
}

// Names go between quotes with every quote doubled; a control byte would end the command line.
TEST_F(CommandsTest, NamesCannotBreakOutOfTheirQuotes) {
    ActiveSession(5, {2});
    // The name a"; REMOVE becomes "a""; REMOVE": the doubled quote keeps the text open, so the
    // semicolon stays part of the name instead of starting a second command.
    EXPECT_TRUE(client.CreateSession("a\"; REMOVE", "m\"x", false, {{"p\"", kRed, false}}));
    EXPECT_EQ(sent,
              Lines{"NOP; TAG NEWSESSION; ADDSESSION NAME \"a\"\"; REMOVE\" MAP \"m\"\"x\" NOTIFY ADDPLAYER "
                    "\"p\"\"\" #FF0000   ;"});
    sent.clear();
    client.SetSessionName(5, "say \"hi\"");
    client.SetPlayerName(5, 2, "Q\"");
    EXPECT_EQ(sent, (Lines{"SID 5 NAME \"say \"\"hi\"\"\";", "SID 5 PLAYERID 2 NAME \"Q\"\"\";"}));

    sent.clear();
    // Text with a control byte is refused as a whole, not shortened. The two methods that return a
    // value say so with false; the setters below simply send nothing. Tab, carriage return and
    // line feed count as control bytes too.
    EXPECT_FALSE(client.CreateSession("two\nlines", "m", false, {}));
    EXPECT_FALSE(client.AddPlayer("p\r", kRed, false, false));
    client.SetSessionName(5, "a\x01");
    client.SetPlayerName(5, 2, "b\n");
    client.SetSessionMap(5, "c\t");
    EXPECT_TRUE(sent.empty());

    client.SendDeclaration(5, 2, "End Building; REMOVE");
    EXPECT_EQ(sent,
              Lines{"SID 5 PLAYERID 2 DECLARE " + TCommandItem::QuoteToken("End Building; REMOVE") + ";"});
    // The comparison above builds its text with QuoteToken as well, so this one states in plain
    // characters that the declaration travels inside quotes.
    EXPECT_NE(sent[0].find("\"End Building; REMOVE\""), std::string::npos) << sent[0];
}

TEST_F(CommandsTest, ChatMessage) {
    ActiveSession(5, {});
    client.SetChatMessageDraft("  hello \"you\"\x01  ");
    client.SendChatMessage();
    // Blanks at both ends and the byte 1 are gone, and the quotes around "you" are doubled; the
    // last of the three closing quotes ends the text. Unlike a name, a chat message with a control
    // byte is cleaned and sent.
    EXPECT_EQ(sent, Lines{"SID 5 CHAT \"hello \"\"you\"\"\""});
    EXPECT_EQ(client.GetChatMessageDraft(), "");
    sent.clear();
    client.SendChatMessage();
    EXPECT_TRUE(sent.empty());
}

TEST_F(CommandsTest, AddedPlayerIsConnectedAndMarkedByItsTag) {
    ActiveSession(5, {});
    // The two flags ask for a connection and a computer player and are written into the tag. The
    // colour 0x563412 has red 12, green 34 and blue 56, which gives #123456.
    EXPECT_TRUE(client.AddPlayer("p", 0x563412, true, true));
    EXPECT_EQ(sent, Lines{"NOP; TAG NEWPLAYER_CONNECT_AI; SID 5 ADDPLAYER \"p\" #123456;"});
    sent.clear();
    // The ID is chosen by the server and first known from this answer. The tag that comes back
    // with it tells the client what is still to be done for player 9: connect it and make it a
    // computer player.
    client.ReceiveText("NOP;TAG NEWPLAYER_CONNECT_AI;SID 5 PLAYERID 9;");
    EXPECT_TRUE(client.HasSessionPlayer(5, 9));
    EXPECT_EQ(sent, (Lines{"SID 5 PLAYERID 9 CONNECT; SID 5 NOTIFY TRUE;", "SID 5 PLAYERID 9 AI 1;"}));

    sent.clear();
    client.ReceiveText("NOP;TAG NEWPLAYER;SID 5 PLAYERID 10;");
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 10 DISCONNECT;"}) << "AI is already off";
}

// The seats of at most so many games per server are remembered: at the cap every game keeps its seats; one
// game more forgets the one remembered longest ago, and only that one, with a log line naming the cap.
TEST_F(CommandsTest, RememberedSeatGamesAreCappedPerServer) {
    client.SetHost("Game.Example");
    client.SetPort(7777);
    // Takes seat 2 the way a user would: the client asks for it, then the server grants it. Both
    // halves are needed, since a seat reported without having been asked for is not remembered.
    const auto take = [&](TSessionID session) {
        ActiveSession(session, {2});
        client.SetPlayerConnected(session, 2, true);
        client.ReceiveText(Format("SID %0:d PLAYERID 2 CONNECT OK;", {session}));
    };
    // True when every game from first to last has exactly seat 2 remembered; a game that was
    // forgotten gives an empty list.
    const auto kept = [&](TSessionID first, TSessionID last) {
        for (TSessionID session = first; session <= last; ++session)
            if (client.GetRememberedSeats(session) != std::vector<TPlayerID>{2}) return false;
        return true;
    };
    const auto cap = static_cast<TSessionID>(kMaxRememberedSeatGames);
    for (TSessionID session = 1; session <= cap; ++session)
        take(session);
    EXPECT_TRUE(kept(1, cap)) << "at the cap";
    EXPECT_TRUE(log.empty());
    // The one game too many pushes out game 1, so games 2 to cap + 1 remain, again as many as the
    // cap allows.
    take(cap + 1);
    EXPECT_EQ(client.GetRememberedSeats(1), std::vector<TPlayerID>{}) << "the oldest";
    EXPECT_TRUE(kept(2, cap + 1));
    // Stops the test here if nothing was logged, as log[0] is read next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("kMaxRememberedSeatGames"), std::string::npos) << log[0];
}

// Which free seats a double click takes, and which seats are remembered. Seat 11 is the computer's, 12 and
// 13 are people's; every seat is free. Then the server grants the seats asked for (those taken, else seat 13
// as the player picks it by its name) and reports seat 11 held here, which nobody asked for: only the seats
// asked for are remembered, and none in local play.
TEST_F(CommandsTest, SeatsTakenAndRemembered) {
    struct TCase {
        const char* Name;
        // Port 0 stands for local play, where all free seats are taken and none is remembered.
        uint16_t Port;
        std::vector<TPlayerID> Remembered; // before the double click
        // The game's information.
        bool Running, Building, Operating;
        // Rounds already played; anything above 0 marks the game as played, just as a running game
        // or one of the two stages does.
        int32_t Rounds;
        std::vector<TPlayerID> Taken;
        std::vector<TPlayerID> RememberedAfter;
    };
    // In a game on a server, remembered seats come first. Without them, a game never played gives
    // its first seat that is not the computer's, so 12 and not 11. Any sign that it has been
    // played, be it running, a stage or a round, gives none, as a free seat may belong to someone
    // who is away.
    const TCase cases[] = {
        {"a local game", 0, {}, true, true, false, 4, {11, 12, 13}, {}},
        {"a game with remembered seats", 7777, {13}, false, true, false, 4, {13}, {13}},
        {"a game never played", 7777, {}, false, false, false, 0, {12}, {12}},
        {"a game played but not running", 7777, {}, false, true, false, 4, {}, {13}},
        {"a game played to its second stage", 7777, {}, false, false, true, 0, {}, {13}},
        {"a game with a round behind it", 7777, {}, false, false, false, 1, {}, {13}},
        {"a running game", 7777, {}, true, true, false, 0, {}, {13}},
    };
    TSessionID session = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ++session; // every case a game of its own, so that the remembered seats of one stay apart
        client.SetHost("Game.Example");
        client.SetPort(c.Port);
        ActiveSession(session, {11, 12, 13});
        // Granted and then given up again: the seat is free for the double click but stays
        // remembered.
        for (const TPlayerID player : c.Remembered) {
            client.SetPlayerConnected(session, player, true);
            client.ReceiveText(
                Format("SID %0:d PLAYERID %1:d CONNECT OK; SID %0:d PLAYERID %1:d DISCONNECT OK;",
                       {session, player}));
        }
        // Format fills the places by index, so %1 to %4 are running, building, operating and
        // rounds; the other fields are the same in every case.
        std::string info = Format(
            "SID %0:d QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" %1:d -1 0 3 6 0 0 %2:d %3:d %4:d 0 0 0 0 0;",
            {session, c.Running ? 1 : 0, c.Building ? 1 : 0, c.Operating ? 1 : 0, c.Rounds});
        // The last field is 1 for the computer's seat 11. The third from last is 0, which leaves
        // the seat free.
        for (const TPlayerID player : {11u, 12u, 13u})
            info += Format("SID %0:d PLAYERID %1:d QINFO \"P%1:d\" #0000FF #000000 0 0 0 0 0 0 0 1 %2:d;",
                           {session, player, player == 11 ? 1 : 0});
        client.ReceiveText(info);
        const std::vector<TPlayerID> free = client.GetFreeSeats(session);
        // The expected seats make sense only if all three are free, so the test ends here if they
        // are not.
        ASSERT_EQ(free, (std::vector<TPlayerID>{11, 12, 13}));
        const std::vector<TPlayerID> taken = client.SeatsToTake(session, free);
        EXPECT_EQ(taken, c.Taken);

        // Where the double click takes nothing, seat 13 stands in for the player's own choice;
        // this is why those rows expect 13 to be remembered.
        const std::vector<TPlayerID> asked = taken.empty() ? std::vector<TPlayerID>{13} : taken;
        for (const TPlayerID player : asked)
            client.SetPlayerConnected(session, player, true);
        std::string granted;
        for (const TPlayerID player : asked)
            granted += Format("SID %0:d PLAYERID %1:d CONNECT OK;", {session, player});
        // A seat the server reports as held here although it was not asked for.
        if (std::find(asked.begin(), asked.end(), 11u) == asked.end())
            granted +=
                Format("SID %0:d PLAYERID 11 QINFO \"P11\" #0000FF #000000 0 0 0 0 0 0 1 1 1;", {session});
        client.ReceiveText(granted);
        // In the game never played, for instance, 12 was asked for and granted while 11 was merely
        // reported as held, which leaves 12 alone.
        EXPECT_EQ(client.GetRememberedSeats(session), c.RememberedAfter);
    }
}

// The players' information may come before the session's. Until the session tells whether it has been
// played, a free seat may be someone's who is away: opening the game takes none.
TEST_F(CommandsTest, NoSeatIsTakenBeforeTheSessionTellsWhetherItWasPlayed) {
    client.SetHost("Game.Example");
    client.SetPort(7777);
    ActiveSession(9, {11, 12});
    client.ReceiveText("SID 9 PLAYERID 11 QINFO \"P11\" #0000FF #000000 0 0 0 0 0 0 0 1 0;"
                       "SID 9 PLAYERID 12 QINFO \"P12\" #00FF00 #000000 0 0 0 0 0 0 0 1 0;");
    const std::vector<TPlayerID> free = client.GetFreeSeats(9);
    ASSERT_EQ(free, (std::vector<TPlayerID>{11, 12}));
    // Both seats are known to be free, but the session's own information has not arrived, so the
    // client holds back.
    EXPECT_EQ(client.SeatsToTake(9, free), std::vector<TPlayerID>{});

    // Not running, no stage and no round: the game was never played. Neither seat is the
    // computer's here, so the first one, 11, is taken.
    client.ReceiveText("SID 9 QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" 0 -1 0 2 6 0 0 0 0 0 0 0 0 0 0;");
    EXPECT_EQ(client.SeatsToTake(9, free), std::vector<TPlayerID>{11}) << "a game never played is joined";
}

// The server counts a turn it skipped as played, so the client keeps, with a remembered seat, the round in
// which its next turn was due; taking the seat back tells how many rounds went by without it.
TEST_F(CommandsTest, ASeatTakenBackTellsHowManyOfItsTurnsWereSkipped) {
    struct TCase {
        const char* Name;
        int32_t RoundLeft;
        bool PlayedThere; // its turn came in the round it left
        int32_t RoundBack;
        const char* Toast; // none when empty
    };
    // The next turn was due in the round the player left, or one later if the turn had been
    // played. The skipped turns are the round of the return minus that: 7 - 3 = 4, then 7 - 4 = 3,
    // and 5 - 4 = 1. The last two rows give 4 - 4 and 3 - 3, so no toast.
    const TCase cases[] = {
        {"left before its turn came", 3, false, 7, "While you were away, 4 turns of P11 were skipped."},
        {"left after its turn", 3, true, 7, "While you were away, 3 turns of P11 were skipped."},
        {"one round missed", 3, true, 5, "While you were away, one turn of P11 was skipped."},
        {"back in the next round after its turn", 3, true, 4, ""},
        {"back in the round it left", 3, false, 3, ""},
    };
    TSessionID session = 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ++session;
        client.SetHost("Game.Example");
        client.SetPort(7777);
        ActiveSession(session, {11, 12});
        // Information of a running game in its building stage, where only the number of rounds
        // varies.
        const auto sessionInfo = [&](int32_t rounds) {
            return Format(
                "SID %0:d QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" 1 -1 0 2 6 0 0 1 0 %1:d 0 0 0 0 0;",
                {session, rounds});
        };
        // Information of seat 11, a person's: whether its turn is on, and whether this client
        // holds it.
        const auto playerInfo = [&](bool active, bool held) {
            return Format("SID %0:d PLAYERID 11 QINFO \"P11\" #0000FF #000000 0 0 0 0 0 %1:d %2:d 1 0;",
                          {session, active ? 1 : 0, held ? 1 : 0});
        };
        // The round has to be known before the seat is granted, as it is what the client keeps
        // with the seat.
        client.ReceiveText(sessionInfo(c.RoundLeft));
        client.SetPlayerConnected(session, 11, true);
        client.ReceiveText(Format("SID %0:d PLAYERID 11 CONNECT OK;", {session}) + playerInfo(false, true));
        // The seat becomes active and inactive again, which is how the client learns that the turn
        // was played and that the next one is due a round later.
        if (c.PlayedThere) client.ReceiveText(playerInfo(true, true) + playerInfo(false, true));
        // Away: the server frees the seat (the client went, or the server restarted) and plays on.
        client.ReceiveText(playerInfo(false, false) + sessionInfo(c.RoundBack));
        // Drops whatever was shown up to now, so that the check below sees the toasts of the
        // return alone.
        toasts.clear();
        client.SetPlayerConnected(session, 11, true);
        client.ReceiveText(Format("SID %0:d PLAYERID 11 CONNECT OK;", {session}));
        EXPECT_EQ(toasts, *c.Toast ? Lines{std::string("1 ") + c.Toast} : Lines{});
        EXPECT_EQ(client.GetRememberedSeats(session), std::vector<TPlayerID>{11});
    }
}

TEST_F(CommandsTest, TurnCommands) {
    ActiveSession(5, {2});
    client.DoSetCanPlayerRollDice(5, 2, true);
    // The permission is withdrawn as soon as the command is sent, without waiting for the server's
    // answer.
    client.RollDice(5, 2);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 ROLL;"});
    EXPECT_FALSE(client.CanPlayerRollDice(5, 2));

    sent.clear();
    client.DoSetCanPlayerBuild(5, 2, true);
    client.DoSetSelectedTile(5, 2, 111);
    // From a tile to itself there is nothing to build, so BUILD is left out and the status is
    // asked for. Permission and selection are dropped all the same.
    client.BuildTrack(5, 2, 111, 111);
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS;"});
    EXPECT_FALSE(client.CanPlayerBuild(5, 2));
    EXPECT_EQ(client.GetSelectedTileCount(5, 2), 0u);

    sent.clear();
    client.BuildTrack(5, 2, 111, 112);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 BUILD 111 112; SID 5 ?STATUS;"});

    sent.clear();
    // The first call marks the player as busy and adds an ECHO; the second is swallowed. The mark
    // goes when the server sends that ECHO back.
    client.SendPlayerGo(5, 2);
    client.SendPlayerGo(5, 2);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 GO;ECHO PLAYER_READY 5 2;SLEEP 1;"}) << "busy until the echo";
    client.ReceiveText("ECHO PLAYER_READY 5 2;");
    EXPECT_FALSE(client.IsPlayerBusy(5, 2));

    sent.clear();
    bool asked = false;
    // The handler answers through its third argument; setting it to false keeps the turn open and
    // nothing is sent.
    client.OnFinishTurnQuery = [&](TSessionID, TPlayerID, bool& proceed) {
        asked = true;
        proceed = false;
    };
    client.DoSetCanPlayerMove(5, 2, true);
    client.FinishTurn(5, 2);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(sent.empty());
    // With no handler to object the turn ends at once, and the permission to move goes with it.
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

// The question comes while the turn still offers something to lose, rolling the dice as much as acting.
TEST_F(CommandsTest, FinishingATurnAsksFirstWhileItOffersSomething) {
    using TSetter = void (TTolvaneClient::*)(TSessionID, TPlayerID, bool);
    struct TCase {
        const char* Name;
        TSetter May; // nullptr: nothing left
        bool Asked;
    };
    const TCase cases[] = {
        {"may roll the dice", &TTolvaneClient::DoSetCanPlayerRollDice, true},
        {"may move", &TTolvaneClient::DoSetCanPlayerMove, true},
        {"may build", &TTolvaneClient::DoSetCanPlayerBuild, true},
        {"may choose an itinerary", &TTolvaneClient::DoSetCanPlayerSetItinerary, true},
        {"nothing left", nullptr, false},
    };
    ActiveSession(5, {2});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sent.clear();
        // The row without a setter leaves the player with no permission at all, the one case in
        // which DONE goes out unasked.
        if (c.May) (client.*c.May)(5, 2, true);
        bool asked = false;
        client.OnFinishTurnQuery = [&](TSessionID, TPlayerID, bool& proceed) {
            asked = true;
            proceed = false;
        };
        client.FinishTurn(5, 2);
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(sent, c.Asked ? Lines{} : Lines{"SID 5 PLAYERID 2 DONE;"});
        client.OnFinishTurnQuery = nullptr;
        client.FinishTurn(5, 2); // and the turn ends, with nothing left to lose for the next case
    }
}

TEST_F(CommandsTest, TrainMovesToTheEndTerminalWithTheWholeAllowance) {
    ActiveSession(5, {2}, true);
    client.DoSetEndTerminalOption(5, TTerminal(TileNumberFromInteger(23), HexTile(2, 2)));
    // Guards the rest of the test: if the offered end terminal were not common to the players, the
    // second move would be an ordinary one.
    ASSERT_EQ(client.GetCommonEndTerminal(5).TileID, HexTile(2, 2));
    client.DoSetPlayerMotionAllowance(5, 2, 7);
    // HexTile(1, 2) is tile 121, a tile on the way, and goes out as POS. The next call reaches the
    // end terminal's tile and sends MOVE with the whole allowance of 7 instead of a position.
    client.SetPlayerTrainPosition(5, 2, HexTile(1, 2));
    client.SetPlayerTrainPosition(5, 2, HexTile(2, 2));
    EXPECT_EQ(sent, (Lines{"SID 5 PLAYERID 2 POS 121;", "SID 5 PLAYERID 2 MOVE 7;"}));
}

TEST_F(CommandsTest, TerminalCommands) {
    ActiveSession(5, {2}, true);
    // The second argument makes 45 a special number, which is written as SPECIAL 45 in the
    // command; the town's 23 below goes without that word.
    const TTerminal special(TileNumberFromInteger(45, true), HexTile(1, 1));
    client.SetPlayerStartTerminal(5, 2, special);
    // The command carries both terminals. The end is still unset and goes as 0 0 with an empty
    // text; once it is chosen, the text below repeats the start and fills in 23 133.
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL OVERRIDE SPECIAL 45 111 \"\"  0 0 \"\""});
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 2), special);
    sent.clear();
    client.SetPlayerStartTerminal(5, 2, special);
    EXPECT_TRUE(sent.empty()) << "no change, nothing sent";

    const TTerminal town(TileNumberFromInteger(23), HexTile(3, 3));
    client.SetPlayerEndTerminal(5, 2, town);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL OVERRIDE SPECIAL 45 111 \"\"  23 133 \"\""});

    sent.clear();
    // Given first, so that the calls below can show the difference: false leaves the permission
    // alone, true sends the terminal and withdraws it.
    client.DoSetCanPlayerChooseTerminal(5, 2, true);
    client.SetPlayerRacing(5, 2, false);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(client.CanPlayerChooseTerminal(5, 2)) << "not racing changes nothing";
    client.SetPlayerRacing(5, 2, true);
    EXPECT_EQ(sent, Lines{"SID 5 PLAYERID 2 TERMINAL SPECIAL 45 133;"});
    EXPECT_FALSE(client.CanPlayerChooseTerminal(5, 2));
}

TEST_F(CommandsTest, SubscribingToAnotherSession) {
    ActiveSession(5, {});
    client.DoSetSessionConnected(5, true);
    // Session 6 must be known, as switching to an unknown one leaves the client without an active
    // session.
    client.DoSetSessionExists(6, true);
    client.AddChatMessage(1, "a", "hi");
    sent.clear();
    client.SetActiveSessionID(6);
    // All goes out as one text: the old session is left first, then the ECHO names the new one
    // ahead of its requests. The chat and the old connection mark are cleared locally at once.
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
    // rfind with position 0 finds the text at the very start or not at all, so a result of 0 means
    // "begins with".
    EXPECT_EQ(sent[0].rfind("MAP \"Alpha \"\"A\"\"\" ?LAYOUT; MAP \"Alpha \"\"A\"\"\" ?DESTINATIONS; ", 0),
              0u);
    EXPECT_NE(sent[0].find("MAP \"Alpha \"\"A\"\"\" ?LABELS; ECHO INIT_MAP_DONE \"Alpha \"\"A\"\"\";"),
              std::string::npos)
        << sent[0];
    // The answers below name the map by this number together with its name.
    client.SetMapID("Alpha \"A\"", 3);
    // All parts and then the end marker: together they make the map loaded, and a loaded map is
    // not asked for again. An empty name asks for nothing either.
    client.ReceiveText(MapPartReplies("3 \"Alpha \"\"A\"\"\"", "") +
                       "ECHO INIT_MAP_DONE \"Alpha \"\"A\"\"\";");
    sent.clear();
    client.RequestMapData("Alpha \"A\"");
    client.RequestMapData("");
    EXPECT_TRUE(sent.empty());
}

// Every session on a map that is still loading names it: the map is asked for once until its end marker.
TEST_F(CommandsTest, AMapStillLoadingIsNotAskedForAgain) {
    client.ReceiveText("MAPS 3 Alpha;");
    // Counts the sent texts that ask for a layout, which stands for one request of the whole map.
    const auto requests = [this] {
        return std::count_if(sent.begin(), sent.end(), [](const std::string& line) {
            return line.find("?LAYOUT") != std::string::npos;
        });
    };
    std::string infos;
    // Twenty sessions on the same map. The first one causes the request, and the other nineteen
    // find the map still loading.
    for (int i = 1; i <= 20; ++i)
        infos += "SID " + std::to_string(i) + " QINFO g 2026-01-02T03:04:05Z Alpha 1;";
    client.ReceiveText(infos);
    EXPECT_EQ(requests(), 1);
    client.ReceiveText(infos);
    EXPECT_EQ(requests(), 1) << "still loading";
    // The request ended without its parts: the next session on the map asks again, once.
    client.ReceiveText("ECHO INIT_MAP_DONE Alpha;");
    client.ReceiveText(infos);
    EXPECT_EQ(requests(), 2);
}

// A map whose parts did not all arrive is asked for again when it is next needed, a few times at most.
TEST_F(CommandsTest, MapIsLoadedOnlyWhenItsPartsArrived) {
    client.ReceiveText("MAPS 3 Alpha;");
    // The marker that ends a request, whether or not every part came.
    const std::string done = "ECHO INIT_MAP_DONE \"Alpha\";";
    struct TCase {
        const char* Name;
        std::string Answer;
        bool Loaded;
    };
    // The order matters: the two incomplete answers leave the map unloaded, so that the next row
    // can ask again, and the complete one has to come last.
    const TCase cases[] = {
        {"a part failed",
         MapPartReplies("3 Alpha", "LAYOUT") + "MAP 3 Alpha ERROR ?LAYOUT \"broken\";" + done, false},
        {"a part is missing", MapPartReplies("3 Alpha", "ICON") + done, false},
        {"every part", MapPartReplies("3 Alpha", "") + done, true},
    };
    for (const TCase& c : cases) {
        client.RequestMapData("Alpha");
        ASSERT_EQ(sent.size(), 1u) << c.Name << ": asked for";
        sent.clear();
        client.ReceiveText(c.Answer);
        EXPECT_EQ(client.IsMapLoaded("Alpha"), c.Loaded) << c.Name;
    }
    client.RequestMapData("Alpha");
    EXPECT_TRUE(sent.empty()) << "loaded";

    client.ReceiveText("MAPS 4 Beta;");
    // The failed attempts for the first map may have left lines of their own; the check below is
    // about Beta.
    log.clear();
    // Every answer is a bare end marker without parts. Of ten attempts three are sent, the rest
    // stay silent, and the log gets one line rather than one for each failure.
    for (int i = 0; i < 10; ++i) {
        client.RequestMapData("Beta");
        client.ReceiveText("ECHO INIT_MAP_DONE Beta;");
    }
    EXPECT_EQ(sent.size(), 3u) << "asked again only so often";
    EXPECT_EQ(log, std::vector<std::string>{"Map Beta not loaded: some of its parts did not arrive."});
}

TEST_F(CommandsTest, RulesModifiedSinceTheRulesTime) {
    ActiveSession(5, {});
    // A rules time of 0 makes the rule stored next count as modified since then, and so it is
    // sent.
    client.SetRulesTime(5, 0.0);
    client.DoSetSessionRuleString(5, "Fee", "2 \"x\"");
    client.SetSessionRules(5);
    ASSERT_EQ(sent.size(), 1u);
    // The name goes out in lower case, and the quotes inside the value are doubled as in any other
    // text.
    EXPECT_NE(sent[0].find("\"fee\" \"2 \"\"x\"\"\" "), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].rfind("SID 5 RULES ", 0), 0u);
}

// ---- one action at a time, on session 5 where this client plays the active player 2 --------------------

struct TActionCase {
    const char* Name = "";
    TClientStep Prepare = nullptr;
    TClientStep Act = nullptr;
    Lines Sent = {};
    TClientStep Check = nullptr; // the local changes
    // Compared for every row, so an action that logs unexpectedly fails even if its row does not
    // mention the log.
    Lines Log = {};
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter; the name reads
// better in a failure than the raw bytes it prints otherwise.
void PrintTo(const TActionCase& c, std::ostream* out) {
    *out << c.Name;
}

class ActionTest : public TClientTest, public ::testing::WithParamInterface<TActionCase> {
protected:
    void SetUp() override { PlayTheActivePlayer(GetParam().Prepare); }
};

// The sent texts are compared before Check runs, so nothing a check does on the client can disturb
// that comparison.
TEST_P(ActionTest, SendsItsTextWithItsLocalChanges) {
    GetParam().Act(client);
    EXPECT_EQ(sent, GetParam().Sent);
    if (GetParam().Check) GetParam().Check(client);
    EXPECT_EQ(log, GetParam().Log);
}

const TTerminal kStartAt111(TileNumberFromInteger(23), 111);
constexpr const char* kSessionInfo = "SID 5 ?QINFO; SID 5 ?PLAYERINFO;";

const TActionCase kActions[] = {
    {.Name = "SessionList", .Act = [](auto& c) { c.RequestSessionList(); }, .Sent = {"?SESSIONLIST;"}},
    {.Name = "SessionStatus", .Act = [](auto& c) { c.RequestSessionStatus(); }, .Sent = {"SID 5 ?STATUS;"}},
    {.Name = "RefreshAsksForTheWholeSessionAgain",
     .Prepare = [](auto& c) { c.DoSetSessionConnected(5, true); },
     .Act = [](auto& c) { c.RefreshActiveSession(); },
     .Sent = {"ECHO ACTIVESESSION 5; SID 5 NOTIFY TRUE; SID 5 ?QINFO; SID 5 ?RULES; SID 5 ?PLAYERS; SID 5 "
              "?PLAYERINFO; SID 5 ?TRACKS; SID 5 ?ITINERARIES; SID 5 ?FERRIES;",
              "SID 5 ?STATUS;"},
     .Check = [](auto& c) { EXPECT_FALSE(c.IsSessionConnected(5)) << "until the echo"; }},
    {.Name = "LeavingForAnUnknownSession",
     .Prepare = [](auto& c) { c.DoSetSessionConnected(5, true); },
     .Act = [](auto& c) { c.SetActiveSessionID(9); },
     .Sent = {"SID 5 DISCONNECT; SID 5 NOTIFY FALSE;"},
     .Check =
         [](auto& c) {
             // The client does not take over the unknown ID 9 but ends up with no active session.
             EXPECT_EQ(c.GetActiveSessionID(), 0u);
             EXPECT_FALSE(c.IsSessionConnected(5));
         }},
    {.Name = "DeleteAnExclusiveSession",
     .Prepare = [](auto& c) { c.DoSetSessionExclusive(5, true); },
     .Act = [](auto& c) { c.DeleteSession(); },
     .Sent = {"SID 5 REMOVE;"}},
    {.Name = "DeleteASharedSessionSendsNothing", .Act = [](auto& c) { c.DeleteSession(); }, .Sent = {}},
    {.Name = "ChatOfBlanksOnly",
     .Prepare = [](auto& c) { c.SetChatMessageDraft("   "); },
     .Act = [](auto& c) { c.SendChatMessage(); },
     .Sent = {"SID 5 CHAT \"\""},
     .Check = [](auto& c) { EXPECT_EQ(c.GetChatMessageDraft(), ""); }},
    {.Name = "PlainNewPlayer",
     .Act = [](auto& c) { c.AddPlayer("p", 0x0000FF, false, false); },
     .Sent = {"NOP; TAG NEWPLAYER; SID 5 ADDPLAYER \"p\" #FF0000;"}},
    {.Name = "ActiveSessionPlayer",
     .Act =
         [](auto& c) {
             // These methods leave out the session and work on the active one, 5. The colour
             // 0xFF0000 goes out in decimal as 16711680, and connecting also asks for the
             // session's notifications, which disconnecting leaves as they are.
             c.SetActiveSessionPlayerName(3, "Q");
             c.SetActiveSessionPlayerColor(3, 0xFF0000);
             c.SetActiveSessionPlayerConnected(3, true);
             c.SetActiveSessionPlayerConnected(3, false);
         },
     .Sent = {"SID 5 PLAYERID 3 NAME \"Q\";", "SID 5 PLAYERID 3 COLOR 16711680;",
              "SID 5 PLAYERID 3 CONNECT; SID 5 NOTIFY TRUE;", "SID 5 PLAYERID 3 DISCONNECT;"}},
    {.Name = "SecondColourKeepsTheFirst",
     .Prepare = [](auto& c) { c.DoSetPlayerColor1(5, 2, 0x0000FF); },
     .Act = [](auto& c) { c.SetPlayerColor2(5, 2, 0x00FF00); },
     .Sent = {"SID 5 PLAYERID 2 COLOR 255 65280;"}},
    {.Name = "ComputerPlayer",
     .Act = [](auto& c) { c.SetPlayerAI(5, 2, true); },
     .Sent = {"SID 5 PLAYERID 2 AI 1;"}},
    {.Name = "StopTheSession",
     .Act = [](auto& c) { c.SetSessionRunning(5, false); },
     .Sent = {"SID 5 STOP; SID 5 ?STATUS;"}},
    {.Name = "NewMapIsAskedFor",
     .Prepare = [](auto& c) { c.SetMapExists("Alpha", true); },
     .Act = [](auto& c) { c.SetSessionMap(5, "Alpha"); },
     .Sent =
         {"SID 5 MAP \"Alpha\";",
          "MAP \"Alpha\" ?LAYOUT; MAP \"Alpha\" ?DESTINATIONS; MAP \"Alpha\" ?BORDERS; MAP \"Alpha\" "
          "?RIVERS; "
          "MAP \"Alpha\" ?STREAMS; MAP \"Alpha\" ?FERRIES; MAP \"Alpha\" ?TRACKS; MAP \"Alpha\" ?INTERIOR; "
          "MAP \"Alpha\" ?SPECIAL; MAP \"Alpha\" ?ICON;MAP \"Alpha\" ?LABELS; ECHO INIT_MAP_DONE "
          "\"Alpha\";"}},
    // Its parts could not be applied: only a map of the server's list is asked for.
    {.Name = "MapOutsideTheListIsNotAskedFor",
     .Act = [](auto& c) { c.SetSessionMap(5, "Omega"); },
     .Sent = {"SID 5 MAP \"Omega\";"}},
    {.Name = "LoadedMapIsNotAskedForAgain",
     .Prepare =
         [](auto& c) {
             // Both marks are needed: on the list alone the map would be asked for, as in the row
             // for a new map.
             c.SetMapExists("Alpha", true);
             c.DoSetMapLoaded("Alpha", true);
         },
     .Act = [](auto& c) { c.SetSessionMap(5, "Alpha"); },
     .Sent = {"SID 5 MAP \"Alpha\";"}},
    {.Name = "RuleWithAControlByteIsLeftOut",
     .Prepare =
         [](auto& c) {
             // Both rules are newer than this time. The one with the control byte is left out and
             // logged, the other is still sent, and the rules time moves on regardless.
             c.SetRulesTime(5, 0.0);
             c.DoSetSessionRuleString(5, "Fee", "2");
             c.DoSetSessionRuleString(5, "Bad", "a\x01");
         },
     .Act = [](auto& c) { c.SetSessionRules(5); },
     .Sent = {"SID 5 RULES \"fee\" \"2\" ;"},
     .Check = [](auto& c) { EXPECT_GT(c.GetRulesTime(5), 0.0); },
     .Log = {"Rule bad not sent: it holds a control character."}},
    {.Name = "ConfirmThePlannedItinerary",
     .Prepare =
         [](auto& c) {
             c.DoSetCanPlayerSetItinerary(5, 2, true);
             // The index gives the place in the plan, so the command lists 111 112 122. Confirming
             // empties the plan and withdraws the permission at once.
             c.DoSetPlannedItineraryTile(5, 2, 0, 111);
             c.DoSetPlannedItineraryTile(5, 2, 1, 112);
             c.DoSetPlannedItineraryTile(5, 2, 2, 122);
         },
     .Act = [](auto& c) { c.ConfirmItinerary(5, 2); },
     .Sent = {"SID 5 PLAYERID 2 ITINERARY 111 112 122;"},
     .Check =
         [](auto& c) {
             EXPECT_FALSE(c.CanPlayerSetItinerary(5, 2));
             EXPECT_EQ(c.GetPlannedItineraryCount(5, 2), 0u);
         }},
    {.Name = "SelectedTileAsksWhereToBuild",
     .Prepare = [](auto& c) { c.DoSetTargetTile(5, 2, 113, true); },
     .Act = [](auto& c) { c.SetSelectedTile(5, 2, 112); },
     .Sent = {"SID 5 PLAYERID 2 ?BUILD 112;"},
     .Check =
         [](auto& c) {
             // The new choice is stored locally, while the target 113 of an earlier choice is
             // dropped until the server answers for tile 112.
             EXPECT_EQ(c.GetSelectedTile(5, 2), 112u);
             EXPECT_EQ(c.GetTargetTileCount(5, 2), 0u);
         }},
    {.Name = "NoSelectedTileAsksTheStatus",
     .Prepare = [](auto& c) { c.DoSetSelectedTile(5, 2, 112); },
     .Act = [](auto& c) { c.SetSelectedTile(5, 2, 0); },
     .Sent = {"SID 5 ?STATUS;"},
     .Check = [](auto& c) { EXPECT_EQ(c.GetSelectedTileCount(5, 2), 0u); }},
    {.Name = "BuildingFromTheOnlyTrackTileAsksWhereTo",
     .Prepare =
         [](auto& c) { c.DoSetJointTrackBuilt(5, 2, 2, 111, ToOutboundTrackDirection(mdRight), true); },
     .Act = [](auto& c) { c.SetCanPlayerBuild(5, 2, true); },
     .Sent = {"SID 5 PLAYERID 2 ?BUILD 111;"},
     .Check =
         [](auto& c) {
             // There is one tile to start from, 111, so it is selected without the player and the
             // server is asked right away where to build.
             EXPECT_TRUE(c.CanPlayerBuild(5, 2));
             EXPECT_EQ(c.GetSelectedTile(5, 2), 111u);
         }},
    {.Name = "BuildingSelectsEveryTrackTile",
     .Prepare = [](auto& c) { c.ReceiveText("SID 5 TRACKS PLAYERID 2 111 112 112 113;"); },
     .Act = [](auto& c) { c.SetCanPlayerBuild(5, 2, true); },
     .Sent = {},
     .Check =
         [](auto& c) {
             // The pieces 111-112 and 112-113 share tile 112, which counts once and makes three
             // tiles. With several starting points the player has to choose, so no question goes
             // out.
             EXPECT_EQ(c.GetSelectedTileCount(5, 2), 3u);
             EXPECT_TRUE(c.IsTileSelected(5, 2, 112));
         }},
    {.Name = "BuildingWithdrawnDropsSelectionAndTargets",
     .Prepare =
         [](auto& c) {
             c.DoSetCanPlayerBuild(5, 2, true);
             // Selection and target are filled first, because both have to be empty once the
             // permission is gone.
             c.DoSetSelectedTile(5, 2, 112);
             c.DoSetTargetTile(5, 2, 113, true);
         },
     .Act = [](auto& c) { c.SetCanPlayerBuild(5, 2, false); },
     .Sent = {},
     .Check =
         [](auto& c) {
             EXPECT_FALSE(c.CanPlayerBuild(5, 2));
             EXPECT_EQ(c.GetSelectedTileCount(5, 2), 0u);
             EXPECT_EQ(c.GetTargetTileCount(5, 2), 0u);
         }},
    {.Name = "ItineraryStartsAtTheCommonStart",
     .Prepare = [](auto& c) { c.DoSetStartTerminalOption(5, kStartAt111); },
     .Act = [](auto& c) { c.SetCanPlayerSetItinerary(5, 2, true); },
     .Sent = {"SID 5 PLAYERID 2 ?NEXTSWITCH 111;"},
     .Check =
         [](auto& c) {
             // The start terminal lies on tile 111, which becomes the first planned tile and the
             // one the question for the next switch begins with.
             EXPECT_TRUE(c.CanPlayerSetItinerary(5, 2));
             EXPECT_EQ(PlannedTiles(c, 5, 2), std::vector<TTileID>{111});
         }},
    {.Name = "ItineraryOfAnotherPlayerPlansNothing",
     .Prepare = [](auto& c) { c.DoSetStartTerminalOption(5, kStartAt111); },
     .Act = [](auto& c) { c.SetCanPlayerSetItinerary(5, 3, true); },
     .Sent = {},
     .Check =
         [](auto& c) {
             // Player 3 is not the one played here: the permission is stored, but no tile is
             // planned and nothing is asked.
             EXPECT_TRUE(c.CanPlayerSetItinerary(5, 3));
             EXPECT_EQ(c.GetPlannedItineraryCount(5, 3), 0u);
         }},
    {.Name = "PlannedTileAsksForTheNextSwitch",
     .Prepare = [](auto& c) { c.DoSetPlannedItineraryTile(5, 2, 0, 111); },
     .Act = [](auto& c) { c.SetPlannedItineraryTile(5, 2, 1, 112); },
     .Sent = {"SID 5 PLAYERID 2 ?NEXTSWITCH 111 112;"}},
    {.Name = "CuttingBackPutsTheTileRightAfterTheCut",
     .Prepare =
         [](auto& c) {
             // Cutting at 113 keeps that tile and drops 114 behind it; the question then lists the
             // three tiles that remain.
             for (const TTileID tileID : {111, 112, 113, 114})
                 c.DoAddPlannedItineraryTile(5, 2, tileID);
         },
     .Act = [](auto& c) { c.CutPlannedItinerary(5, 2, 113); },
     .Sent = {"SID 5 PLAYERID 2 ?NEXTSWITCH 111 112 113;"},
     .Check =
         [](auto& c) {
             EXPECT_EQ(PlannedTiles(c, 5, 2), (std::vector<TTileID>{111, 112, 113}));
         }},
    {.Name = "PlannedTileOfAnotherPlayerIsOnlyStored",
     .Act = [](auto& c) { c.SetPlannedItineraryTile(5, 3, 0, 111); },
     .Sent = {},
     .Check = [](auto& c) { EXPECT_EQ(PlannedTiles(c, 5, 3), std::vector<TTileID>{111}); }},
    {.Name = "FinishingTheSessionAsksTwice",
     .Prepare =
         [](auto& c) {
             // Both players get an allowance, since finishing the session sets it to 0 for the
             // other players too, not just for the active one.
             c.DoSetPlayerBuildingAllowance(5, 2, 4);
             c.DoSetPlayerBuildingAllowance(5, 3, 2);
         },
     .Act = [](auto& c) { c.SetSessionFinished(5, true); },
     .Sent = {kSessionInfo, kSessionInfo},
     .Check =
         [](auto& c) {
             EXPECT_TRUE(c.IsSessionFinished(5));
             EXPECT_EQ(c.GetPlayerBuildingAllowance(5, 2), 0);
             EXPECT_EQ(c.GetPlayerBuildingAllowance(5, 3), 0);
         }},
    {.Name = "FinishedSessionAsksNothingMore",
     .Prepare = [](auto& c) { c.DoSetSessionFinished(5, true); },
     .Act = [](auto& c) { c.SetSessionFinished(5, true); },
     .Sent = {}},
    {.Name = "ActivePlayerConnectedAsksTheStatus",
     .Prepare = [](auto& c) { c.DoSetPlayerConnected(5, 2, false); },
     .Act = [](auto& c) { c.DoSetPlayerConnected(5, 2, true); },
     .Sent = {"SID 5 ?STATUS;"},
     .Check = [](auto& c) { EXPECT_TRUE(c.IsPlayerConnected(5, 2)); }},
    {.Name = "OtherPlayerConnectedAsksNothing",
     .Act = [](auto& c) { c.DoSetPlayerConnected(5, 3, true); },
     .Sent = {},
     .Check = [](auto& c) { EXPECT_TRUE(c.IsPlayerConnected(5, 3)); }},
};

// The row's name becomes the end of the test's name. GoogleTest accepts letters, digits and
// underscores there and needs every name to be unique, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Texts, ActionTest, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tolvane
