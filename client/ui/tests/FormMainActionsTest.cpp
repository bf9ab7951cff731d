// What the main window's actions send and open, and the menus it fills at run time. Needs an X display
// with OpenGL (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"

#include "base/Format.h"
#include "client/ui/GameSessionsPanel.h"
#include "client/ui/SidePanel.h"
#include "client/ui/tests/FormMainTestSupport.h"
#include "settings/AppSettings.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;

class FormMainActionsTest : public testing::TFormMainTest {
protected:
    // Session 1 on the patch with players 7 and 8; player 7 plays from this client and has the turn.
    void Playing() {
        ActiveSession(1, {7, 8}, true);
        client.DoSetSessionExclusive(1, true);
        client.DoSetPlayerConnected(1, 7, true);
        client.DoSetPlayerActive(1, 7, true);
        client.FlushGameEvents();
        ASSERT_EQ(client.GetControlledPlayerID(), 7u);
    }
};

// Each command action, triggered as a menu, key or panel does, sends its command; each row sets up what
// it needs on top of the rows before it.
TEST_F(FormMainActionsTest, EachCommandActionSendsItsLine) {
    Playing();
    client.SetMapTerrain(kPatch, HexTile(4, 4), TTerrainTypes({ttLand, ttTown}));
    client.DoSetEndTerminalOption(1, TTerminal(tn66, HexTile(4, 4)));
    client.DoSetPlayerMotionAllowance(1, 7, 3);
    client.FlushGameEvents();
    TFormMain& form = Form();
    struct TCase {
        const char* Action;
        std::function<void()> Before;
        std::vector<std::string> Sent;
    };
    const TCase cases[] = {
        {"ActionGameRollDice", {}, {"SID 1 PLAYERID 7 ROLL;"}},
        {"ActionGameRollDicePlayer1", {}, {"SID 1 PLAYERID 8 ROLL;"}},
        {"ActionGameTerminal", {}, {"SID 1 PLAYERID 7 TERMINAL "}},
        {"ActionGameTerminalPlayer1", {}, {"SID 1 PLAYERID 8 TERMINAL "}},
        {"ActionGameConfirmItineraryPlayer1", {}, {"SID 1 PLAYERID 8 ITINERARY;"}},
        {"ActionGameMoveTrain", {}, {"SID 1 PLAYERID 7 MOVE 3;"}},
        {"ActionGameFinishTurnPlayer1", {}, {"SID 1 PLAYERID 8 DONE;"}},
        // The declaration word is the one the server knows.
        {"ActionGameDeclareBuildingStageClosed", {}, {"SID 1 PLAYERID 7 DECLARE ENDBUILDINGSTAGE;"}},
        {"ActionGameStart", {}, {"SID 1 START; SID 1 ?STATUS;"}},
        {"ActionGameStop", {}, {"SID 1 STOP; SID 1 ?STATUS;"}},
        {"ActionGameToggleRunning", {}, {"SID 1 START;"}},
        {"ActionGameToggleRunning", [&] { client.DoSetSessionRunning(1, true); }, {"SID 1 STOP;"}},
        {"ActionGameDelete", {}, {"SID 1 REMOVE;"}},
        {"ActionOtherSendChatMessage",
         [&] { client.SetChatMessageDraft("hello"); },
         {"SID 1 CHAT \"hello\""}},
        {"ActionGamePlayer1Connected", {}, {"SID 1 PLAYERID 8 CONNECT;"}},
        {"ActionGamePlayer0Connected", {}, {"SID 1 PLAYERID 7 DISCONNECT;"}},
        // A game being set up is joined in its free seat.
        {"ActionGameConnect",
         [&] {
             client.DoSetPlayerControlled(1, 8, true);
             client.DoSetSessionRunning(1, false); // a game being set up is joined in its free seat
             client.DoSetSessionInfoLoaded(1, true);
         },
         {"SID 1 PLAYERID 8 CONNECT;"}},
        // The check mark flips before the handler runs: unchecked asks to connect, checked to leave.
        {"ActionGameToggleConnect",
         [&] { form.Action("ActionGameToggleConnect")->setChecked(false); },
         {"SID 1 PLAYERID 8 CONNECT;"}},
        {"ActionGameToggleConnect",
         [&] { form.Action("ActionGameToggleConnect")->setChecked(true); },
         {"SID 1 DISCONNECT; SID 1 NOTIFY FALSE;"}},
        {"ActionGameDisconnect",
         [&] { client.DoSetPlayerConnected(1, 7, true); },
         {"SID 1 DISCONNECT; SID 1 NOTIFY FALSE;"}},
        {"ActionGameRefreshSessions", {}, {"?SESSIONLIST;", "ECHO ACTIVESESSION 1;"}},
    };
    for (const TCase& c : cases) {
        if (c.Before) c.Before();
        client.FlushGameEvents();
        QAction* action = form.Action(c.Action);
        action->setEnabled(true); // what enables it is the rules' business
        TakeLines();
        action->trigger();
        const std::vector<std::string> lines = TakeLines();
        for (const std::string& part : c.Sent)
            EXPECT_TRUE(Contains(lines, part)) << c.Action << ": " << part;
    }
}

// Adding a player offers a colour no player has, no name, control from this client and no computer
// player; only OK sends it.
TEST_F(FormMainActionsTest, AddPlayerOffersItsDefaultsAndSendsOnlyOnOK) {
    Playing();
    client.DoSetPlayerColor1(1, 7, 0x0000FF);
    client.DoSetPlayerColor1(1, 8, 0x00FF00);
    client.FlushGameEvents();
    TFormMain& form = Form();
    std::vector<TPlayerValues> shown;
    bool ok = false;
    form.Hooks.PlayerDialog = [&](QWidget*, TPlayerValues& values) {
        shown.push_back(values);
        values.PlayerName = "Zed";
        return ok;
    };
    for (const bool answer : {false, true}) {
        ok = answer;
        TakeLines();
        form.Action("ActionGameAddPlayer")->trigger();
        EXPECT_EQ(Contains(TakeLines(), "TAG NEWPLAYER_CONNECT; SID 1 ADDPLAYER \"Zed\" #"), answer)
            << answer;
    }
    ASSERT_EQ(shown.size(), 2u);
    for (const uint32_t taken : {0x0000FFu, 0x00FF00u})
        EXPECT_NE(shown[0].PlayerColor, taken);
    EXPECT_EQ(shown[0].PlayerName, "");
    EXPECT_TRUE(shown[0].ControlPlayer);
    EXPECT_FALSE(shown[0].ComputerPlayer);
}

// The dialog opens on the player of the action's position; OK sends colour, name, connection and computer
// play, in this order; a disabled entry opens nothing.
TEST_F(FormMainActionsTest, ModifyPlayerEditsThePlayerAtItsPosition) {
    Playing();
    client.DoSetPlayerName(1, 8, "Ben");
    client.DoSetPlayerColor1(1, 8, 0x123456);
    client.DoSetPlayerConnected(1, 8, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    form.UpdatePlayerMenus(1); // a hidden entry is no entry
    std::vector<TPlayerValues> shown;
    form.Hooks.PlayerDialog = [&](QWidget*, TPlayerValues& values) {
        shown.push_back(values);
        values = {0x00FF00, "Bea", false, true};
        return true;
    };
    QAction* action = form.Action("ActionGameModifyPlayer1");
    action->setEnabled(false);
    form.ActionGameModifyPlayerExecute(action);
    EXPECT_TRUE(shown.empty()) << "a disabled entry";

    action->setEnabled(true);
    TakeLines();
    action->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].PlayerColor, 0x123456u);
    EXPECT_EQ(shown[0].PlayerName, "Ben");
    EXPECT_TRUE(shown[0].ControlPlayer);
    EXPECT_FALSE(shown[0].ComputerPlayer);
    EXPECT_EQ(TakeLines(),
              (std::vector<std::string>{"SID 1 PLAYERID 8 COLOR 65280;", "SID 1 PLAYERID 8 NAME \"Bea\";",
                                        "SID 1 PLAYERID 8 DISCONNECT;", "SID 1 PLAYERID 8 AI 1;"}));
}

// The change-player keys control the player at their position; with two players Ctrl+3 does nothing.
TEST_F(FormMainActionsTest, ChangePlayerKeysFollowThePositions) {
    Playing();
    client.DoSetPlayerConnected(1, 8, true);
    client.DoSetPlayerActive(1, 8, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    form.UpdatePlayerMenus(1);
    form.show();
    ASSERT_TRUE(testing::WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    const std::pair<Qt::Key, TPlayerID> keys[] = {{Qt::Key_3, 7}, {Qt::Key_2, 8}, {Qt::Key_1, 7}};
    for (const auto& [key, controlled] : keys) {
        // Made active right before the key: other test windows on the display may take the focus.
        QApplication::setActiveWindow(&form);
        QTest::keyClick(&form, key, Qt::ControlModifier);
        EXPECT_EQ(client.GetControlledPlayerID(), controlled) << QKeySequence(key).toString().toStdString();
    }
    EXPECT_TRUE(Checked("ActionGameChangeActivePlayer0"));
    EXPECT_FALSE(Checked("ActionGameChangeActivePlayer1"));
}

// A player's connect entry asks for the opposite of the player's connection.
TEST_F(FormMainActionsTest, PlayerConnectedEntryTogglesThePlayersConnection) {
    Playing();
    TFormMain& form = Form();
    const std::pair<bool, const char*> cases[] = {{false, "SID 1 PLAYERID 8 CONNECT;"},
                                                  {true, "SID 1 PLAYERID 8 DISCONNECT;"}};
    for (const auto& [connected, sent] : cases) {
        client.DoSetPlayerConnected(1, 8, connected);
        client.FlushGameEvents();
        TakeLines();
        form.ActionGamePlayerConnectedExecute(form.Action("ActionGamePlayer1Connected"));
        EXPECT_TRUE(Contains(TakeLines(), sent)) << sent;
    }
}

// A check mark shows the game as the cache knows it: a click asks the server and leaves the mark, a
// cancelled dialog or a click on the checked radio item changes nothing.
TEST_F(FormMainActionsTest, ChecksShowTheGameNotTheClick) {
    Playing();
    TFormMain& form = Form();
    form.UpdatePlayerMenus(1);
    form.Hooks.PlayerDialog = [](QWidget*, TPlayerValues&) { return false; };
    struct TCase {
        const char* Action;
        bool Checked;
    };
    const TCase cases[] = {
        {"ActionGameModifyPlayer1", false}, // cancelled; player 8 is not played here
        {"ActionGameModifyPlayer0", true},  // player 7 is
        {"ActionGamePlayer1Connected", false},
        {"ActionGameToggleRunning", false},
    };
    for (const TCase& c : cases) {
        QAction* action = form.Action(c.Action);
        action->setEnabled(true);
        action->setChecked(c.Checked);
        action->trigger();
        EXPECT_EQ(action->isChecked(), c.Checked) << c.Action;
    }

    form.SessionChanged(1);
    QAction* ownSession = form.MenuGameSessions()->actions().value(0);
    ASSERT_NE(ownSession, nullptr);
    ownSession->setChecked(true);
    ownSession->trigger();
    EXPECT_TRUE(ownSession->isChecked()) << "the active game keeps its mark";
    QAction* change = form.Action("ActionGameChangeActivePlayer0");
    change->setEnabled(true);
    change->setChecked(true);
    change->trigger();
    EXPECT_TRUE(change->isChecked());
}

// Two people play "Duel" on a server; after its restart every seat is free. Game > Connected takes only the
// seats this client held, as a double click on the game does, so the other person is not locked out; a seat
// the server grants unasked is not remembered as this client's.
TEST_F(FormMainActionsTest, GameConnectedOnAServerTakesOnlyThisClientsSeats) {
    client.SetHost("Game.Example");
    client.SetPort(7777);
    ActiveSession(1, {11, 12});
    for (const TPlayerID player : {11u, 12u})
        client.DoSetPlayerControlled(1, player, true);
    client.DoSetSessionRunning(1, true);
    // Bob's client took seat 12 before the restart.
    client.SetPlayerConnected(1, 12, true);
    client.ReceiveText("SID 1 PLAYERID 12 CONNECT OK;");
    client.ReceiveText("SID 1 PLAYERID 12 DISCONNECT OK;"); // the restart: the seat is free again
    ASSERT_EQ(client.GetRememberedSeats(1), std::vector<TPlayerID>{12});
    TFormMain& form = Form();
    for (const char* action : {"ActionGameConnect", "ActionGameToggleConnect"}) {
        form.Action(action)->setEnabled(true);
        form.Action(action)->setChecked(false); // the toggle asks to connect when the trigger checks it
        TakeLines();
        form.Action(action)->trigger();
        EXPECT_EQ(TakeLines(), std::vector<std::string>{"SID 1 PLAYERID 12 CONNECT; SID 1 NOTIFY TRUE;"})
            << action;
    }
    client.ReceiveText(
        "SID 1 PLAYERID 12 CONNECT OK; SID 1 PLAYERID 11 QINFO \"Alice\" #0000FF #000000 0 0 0 0 0 0 "
        "1 1 0;");
    EXPECT_EQ(client.GetRememberedSeats(1), std::vector<TPlayerID>{12}) << "seat 11 was not asked for";

    // Another seat is taken, and remembered, when the player picks it by its name.
    client.ReceiveText("SID 1 PLAYERID 11 DISCONNECT OK;");
    form.UpdatePlayerMenus(1);
    TakeLines();
    form.ActionGamePlayerConnectedExecute(form.Action("ActionGamePlayer0Connected"));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"SID 1 PLAYERID 11 CONNECT; SID 1 NOTIFY TRUE;"});
    client.ReceiveText("SID 1 PLAYERID 11 CONNECT OK;");
    EXPECT_EQ(client.GetRememberedSeats(1), (std::vector<TPlayerID>{12, 11}));
}

// A client that remembers no seat of the game joins one not started in its first free seat of a person; in
// a running game it takes none and tells the player to pick one.
TEST_F(FormMainActionsTest, GameConnectedWithoutARememberedSeat) {
    client.SetHost("Game.Example");
    client.SetPort(7777);
    TFormMain& form = Form();
    struct TCase {
        bool Running;
        std::vector<std::string> Sent;
        bool Told;
    };
    const TCase cases[] = {{false, {"SID 1 PLAYERID 12 CONNECT; SID 1 NOTIFY TRUE;"}, false},
                           {true, {}, true}};
    for (const TCase& c : cases) {
        ActiveSession(1, {11, 12, 13});
        client.DoSetPlayerAI(1, 11, true);
        for (const TPlayerID player : {11u, 12u, 13u})
            client.DoSetPlayerControlled(1, player, true);
        client.DoSetSessionRunning(1, c.Running);
        client.DoSetSessionInfoLoaded(1, true);
        client.FlushGameEvents();
        form.ToastMessage()->hide();
        TakeLines();
        form.Action("ActionGameConnect")->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(TakeLines(), c.Sent) << c.Running;
        EXPECT_EQ(!form.ToastMessage()->isHidden(), c.Told) << c.Running;
    }
}

// After the server's restart a client opens a game that has been played, by a double click in the window's
// list of games. It takes no seat: the seat it remembers is held by another client, or it never held one.
// The window, whichever panel it shows then, tells the player so and how to take a seat by hand.
TEST_F(FormMainActionsTest, ADoubleClickThatTakesNoSeatOfAPlayedGameSaysSoInTheWindow) {
    struct TCase {
        bool Running;
        bool RemembersAnnsSeat;
        const char* Told;
    };
    const TCase cases[] = {
        {false, false, "link to player"},
        {true, false, "link to player"},
        {false, true, "Your seat in this game (Ann) is held by another client now."},
        {true, true, "Your seat in this game (Ann) is held by another client now."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "running " << c.Running << ", remembers " << c.RemembersAnnsSeat);
        TAppSettings().WriteStrings("Seats game.example:7777", c.RemembersAnnsSeat
                                                                   ? std::vector<std::string>{"1 11"}
                                                                   : std::vector<std::string>{});
        // The window, once shown, is with the server it was connected to last.
        TAppSettings().WriteString("LastServer", "Game.Example");
        TAppSettings().WriteInteger("LastPort", 7777);
        TFormMain& form = Form();
        form.resize(1000, 700);
        form.show();
        form.ClientSocketConnected();
        form.ClientReady();
        client.ReceiveText(Format("SESSIONLIST 1 Duel %0:d 2026-01-02T03:04:05Z;", {c.Running ? 1 : 0}));
        client.FlushGameEvents();
        auto* games = qobject_cast<TPanelGameSessions*>(form.GetSidePanel(1));
        ASSERT_NE(games, nullptr);
        games->GameSessionsNodeDblClick(games->FindSessionNode(1));
        TakeLines();
        // Three rounds have been played. Another client holds Ann; Bob's seat is free.
        client.ReceiveText(Format(
            "ECHO ACTIVESESSION 1; SID 1 QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" %0:d -1 1 2 6 0 0 1 0 "
            "3 0 0 0 0 0; SID 1 PLAYERID 11 QINFO \"Ann\" #0000FF #000000 0 0 0 0 0 0 0 0 0; SID 1 "
            "PLAYERID 12 QINFO \"Bob\" #FF0000 #000000 0 0 0 0 0 0 0 1 0;",
            {c.Running ? 1 : 0}));
        client.FlushGameEvents();
        const auto shown = [&form] {
            std::string text;
            for (const QLabel* label : form.findChildren<QLabel*>())
                if (label->isVisible()) text += label->text().toStdString() + "\n";
            return text;
        };
        testing::WaitUntil([&] { return shown().find(c.Told) != std::string::npos; }, 2000);
        EXPECT_NE(shown().find(c.Told), std::string::npos) << shown();
        for (const std::string& line : TakeLines())
            EXPECT_EQ(line.find(" CONNECT;"), std::string::npos) << line;

        client.DoSetSessionExists(1, false);
        client.DoSetActiveSessionID(0);
        client.FlushGameEvents();
        form.ClientDisconnected();
        DestroyForm();
    }
}

// Game > Delete is there as the server's information allows this client to remove the game, and it removes
// the game only when the player confirms the question that names it.
TEST_F(FormMainActionsTest, GameDeleteFollowsTheServerAndAsksFirst) {
    ActiveSession(1, {7, 8});
    TFormMain& form = Form();
    QAction* remove = form.Action("ActionGameDelete");
    const auto info = [&](bool deletable) {
        client.ReceiveText(
            Format("SID 1 QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" 0 -1 0 2 6 %0:d 0 1 0 3 0 0 0 0 0;",
                   {deletable ? 1 : 0}));
        QCoreApplication::processEvents();
    };
    info(false);
    EXPECT_FALSE(remove->isEnabled()) << "the server keeps the game from this client";
    info(true);
    ASSERT_TRUE(remove->isEnabled());

    struct TCase {
        bool Answer;
        std::vector<std::string> Sent;
    };
    for (const TCase& c : {TCase{false, {}}, TCase{true, {"SID 1 REMOVE;"}}}) {
        SCOPED_TRACE(c.Answer ? "Yes" : "No");
        answer = c.Answer;
        questions.clear();
        TakeLines();
        remove->trigger();
        QCoreApplication::processEvents();
        ASSERT_EQ(questions.size(), 1u) << "asked every time";
        EXPECT_NE(questions[0].find("\"Duel\""), std::string::npos) << questions[0];
        EXPECT_EQ(TakeLines(), c.Sent);
    }
}

// The about box names the program's version, the server's or "unknown", and the window's caption.
TEST_F(FormMainActionsTest, AboutBoxShowsBothVersions) {
    TFormMain& form = Form();
    EXPECT_EQ(form.windowTitle(), "Tolvane");
    struct TCase {
        const char* Version;
        const char* Name;
        const char* Shown;
    };
    const TCase cases[] = {{"", "", "unknown"}, {"3.4.5", "", "3.4.5"}, {"3.4.5", "Delta", "3.4.5 (Delta)"}};
    for (const TCase& c : cases) {
        client.SetServerVersion(c.Version);
        client.SetServerVersionName(c.Name);
        std::string caption, clientVersion, serverVersion;
        testing::CloseModalDialogs([&] { form.Action("ActionHelpAbout")->trigger(); },
                                   [&](QDialog& dialog) {
                                       auto* about = qobject_cast<TFormAbout*>(&dialog);
                                       if (!about) return;
                                       caption = about->windowTitle().toStdString();
                                       clientVersion = about->ClientVersion->text().toStdString();
                                       serverVersion = about->ServerVersion->text().toStdString();
                                   });
        EXPECT_EQ(caption, "About Tolvane");
        EXPECT_EQ(serverVersion, c.Shown);
        const std::string product = client.GetProductVersion();
        EXPECT_EQ(clientVersion, client.GetFileVersion() + (product.empty() ? "" : " (" + product + ")"));
    }
}

// After the program options the login is read again.
TEST_F(FormMainActionsTest, ProgramOptionsReadTheLoginAgain) {
    TFormMain& form = Form();
    client.SetLogin("before");
    form.Hooks.ProgramOptionsDialog = [](QWidget*) { TAppSettings().WriteString("Login", "after"); };
    form.Action("ActionToolsOptions")->trigger();
    EXPECT_EQ(client.GetLogin(), "after");
}

// The special destinations of the map fill the menu in rising number order; the rest is hidden.
TEST_F(FormMainActionsTest, SpecialDestinationMenuFillsInNumberOrder) {
    ActiveSession(1, {7}, true);
    client.SetMapSpecialDestinationName(kPatch, tni45, "Mine & Mill");
    client.SetMapSpecialDestinationName(kPatch, tni12, "Harbour");
    TFormMain& form = Form();
    form.Action("ActionViewShowAllSpecialDestinations")->setChecked(true);
    form.Action("ActionViewShowSpecialDestination00")->setChecked(true);
    for (const bool connected : {false, true}) {
        client.DoSetPlayerConnected(1, 7, connected);
        client.FlushGameEvents();
        form.UpdateSpecialDestinationMenu(1);
        EXPECT_EQ(Enabled("ActionViewShowSpecialDestination"), connected);
    }
    const std::tuple<const char*, int, const char*> shown[] = {
        {"ActionViewShowSpecialDestination00", static_cast<int>(tni12), "Harbour"},
        {"ActionViewShowSpecialDestination01", static_cast<int>(tni45), "Mine && Mill"}};
    for (const auto& [name, number, caption] : shown) {
        EXPECT_TRUE(Visible(name)) << name;
        EXPECT_FALSE(Checked(name)) << name;
        EXPECT_EQ(Form().Action(name)->data().toInt(), number) << name;
        EXPECT_EQ(Caption(name), caption) << name;
    }
    EXPECT_FALSE(Visible("ActionViewShowSpecialDestination02"));
    EXPECT_EQ(Caption("ActionViewShowSpecialDestination02"), "");
    EXPECT_FALSE(Checked("ActionViewShowAllSpecialDestinations"));
}

} // namespace
} // namespace tolvane
