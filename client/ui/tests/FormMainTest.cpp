// The main window over the fake transport: start-up, actions and menus, panels, toasts, questions, the
// communication log. Needs an X display with OpenGL (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/mapview/MapEditor.h"
#include "client/net/tests/CacheFixture.h"
#include "client/ui/BBCode.h"
#include "client/ui/ChatPanel.h"
#include "client/ui/CommunicationLog.h"
#include "client/ui/ConnectPanel.h"
#include "client/ui/GameInfoWindow.h"
#include "client/ui/GamePlayPanel.h"
#include "client/ui/GameSessionsPanel.h"
#include "client/ui/PlayerInfoFrame.h"
#include "client/ui/SessionOptions.h"
#include "client/ui/StageBanner.h"
#include "client/ui/tests/FormMainTestSupport.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;
using testing::WaitUntil;

class FormMainTest : public testing::TFormMainTest {
protected:
    // The window connected to a server that lists the games.
    TFormMain& ConnectedToAServer(const std::string& sessionList) {
        TFormMain& form = Form();
        form.resize(1000, 700);
        client.SetHost("game.example");
        client.SetPort(7777);
        form.ClientSocketConnected();
        form.ClientReady();
        client.ReceiveText(sessionList);
        return form;
    }

    // The window at the size, shown, and a game opened in it that has been played, without a seat: waiting
    // for its start, or running with the second player on turn.
    TFormMain& OpenedWithoutASeat(int width, int height, bool running) {
        ActiveSession(1, {7, 8}, true);
        client.DoSetSessionInfoLoaded(1, true);
        client.DoSetSessionRounds(1, 3);
        client.DoSetSessionCanStart(1, !running);
        client.DoSetSessionRunning(1, running);
        client.DoSetPlayerActive(1, 8, running);
        client.FlushGameEvents();
        TFormMain& form = Form();
        form.resize(width, height);
        form.show();
        EXPECT_TRUE(WaitUntil([&] { return form.isVisible() && form.MapRenderer() != nullptr; }));
        client.DoSetSessionConnected(1, true);
        client.FlushGameEvents();
        return form;
    }

    // The chat toast's drawn pieces of text; a picture reads "<img>".
    static std::vector<std::string> ChatToastItems(const TFormMain& form) {
        std::vector<std::string> texts;
        for (const auto& item : form.ToastMessageChatText().Items())
            if (item->Image || !item->Text.empty()) texts.push_back(item->Image ? "<img>" : item->Text);
        return texts;
    }

    // The page is among those the build puts beside the program (the test program lives elsewhere).
    static bool IsHelpPageShipped(const std::string& page) {
        return std::filesystem::is_regular_file(std::filesystem::path(testing::ClientDataFolder()) / "help" /
                                                std::filesystem::path(page).filename());
    }
};

TEST_F(FormMainTest, CleanStart) {
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.isVisible() && form.MapRenderer() != nullptr; }));
    EXPECT_EQ(client.GetHost(), "localhost");
    EXPECT_EQ(client.GetPort(), 0);
    EXPECT_EQ(client.GetLogin(), "");
    EXPECT_EQ(client.GetKnownServerCount(), 0) << "a missing list is no server";
    EXPECT_EQ(form.GetSidePanelKind(1), spConnectToServer);
    // Without a data folder there is no local game: the server's fields are the way in, open to type into.
    QCoreApplication::processEvents();
    const auto* connect = static_cast<TPanelConnectToServer*>(form.GetSidePanel(1));
    EXPECT_TRUE(connect->RadioButtonRemote->isChecked());
    EXPECT_TRUE(connect->ComboBoxServer->isEnabled());
    EXPECT_TRUE(connect->ComboBoxPort->isEnabled());
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Disconnected");
    EXPECT_EQ(helpPages, std::vector<std::string>{TFormMain::HelpPagePath(96)});
    EXPECT_FALSE(TAppSettings().ReadBoolDefault("FirstUse", true));
    form.close();
    EXPECT_EQ(TAppSettings().ReadStrings("KnownServers"), std::vector<std::string>{""}) << "no phantom entry";
    EXPECT_EQ(TAppSettings().ReadString("FormMain.WindowState").empty(), false) << "placement saved on hide";

    DestroyForm();
    Form().show();
    ASSERT_TRUE(WaitUntil([&] { return Form().MapRenderer() != nullptr; }));
    EXPECT_EQ(helpPages.size(), 1u) << "the first steps open once";
}

// Each help action opens its page of the program's help folder.
TEST_F(FormMainTest, HelpActionsOpenTheirPages) {
    TFormMain& form = Form();
    const std::pair<const char*, int32_t> cases[] = {{"ActionHelpFirstSteps", 96}, {"ActionHelpRules", 104}};
    for (const auto& [name, context] : cases) {
        helpPages.clear();
        form.Action(name)->trigger();
        ASSERT_EQ(helpPages, std::vector<std::string>{TFormMain::HelpPagePath(context)}) << name;
        EXPECT_TRUE(IsHelpPageShipped(helpPages[0])) << helpPages[0];
    }
}

// The logo and the about box's pictures are loaded by path: a missing or unreadable one shows nothing.
TEST(ClientPicturesTest, ThePicturesTheWindowsShowAreShipped) {
    const struct {
        const char* File;
        QSize Size;
    } cases[] = {{"images/logo.png", {480, 360}},
                 {"images/about_banner.png", {406, 76}},
                 {"images/about.png", {406, 164}}};
    for (const auto& c : cases) {
        const QImage image(QString::fromStdString(testing::ClientDataFolder() + "/" + c.File));
        EXPECT_FALSE(image.isNull()) << c.File;
        EXPECT_EQ(image.size(), c.Size) << c.File;
    }
}

TEST_F(FormMainTest, AnEscapedExceptionShowsItsMessage) {
    Form().ExceptionHandler(nullptr, std::runtime_error("No session 9."));
    EXPECT_EQ(errors, std::vector<std::string>{"Error: No session 9."});
}

TEST_F(FormMainTest, ActionListAndMenus) {
    TFormMain& form = Form();
    ASSERT_EQ(form.ActionList().size(), static_cast<size_t>(TFormMain::ActionCount));
    std::set<QString> names;
    const std::set<QString> categories{"File", "View", "Game", "Other", "Tools", "Help", "Debug"};
    for (const QAction* action : form.ActionList()) {
        EXPECT_TRUE(names.insert(action->objectName()).second) << action->objectName().toStdString();
        EXPECT_TRUE(categories.count(action->property("category").toString()))
            << action->objectName().toStdString();
    }
    for (const char* name :
         {"ActionViewFindTown71", "ActionViewShowSpecialDestination35", "ActionGameRollDicePlayer5",
          "ActionGameConfirmItineraryPlayer0", "ActionGamePlayer5Connected", "ActionDebugMapEditorCopySQL"})
        EXPECT_NE(form.Action(name), nullptr) << name;
    EXPECT_EQ(form.Action("ActionGameInfo")->shortcut(), QKeySequence("Ctrl+I"));
    EXPECT_EQ(form.Action("ActionGameRefreshSessions")->shortcut(), QKeySequence("F5"));
    EXPECT_EQ(form.Action("ActionOtherSendDefaultAction")->shortcut(), QKeySequence("Ctrl+Return"));
    EXPECT_EQ(form.Action("ActionGameChangeActivePlayer2")->shortcut(), QKeySequence("Ctrl+3"));
    EXPECT_EQ(form.Action("ActionGameRollDicePlayer3")->data().toInt(), 3);
    EXPECT_EQ(form.Action("ActionGameRollDice")->data().toInt(), -1) << "the controlled player";
    EXPECT_EQ(form.Action("ActionGameAddPlayer")->toolTip(), "Add a new player to this game.");
    EXPECT_FALSE(form.MenuDebug()->menuAction()->isVisible());
    EXPECT_FALSE(Enabled("ActionFileDisconnect"));
    EXPECT_TRUE(Enabled("ActionFileConnect"));
    EXPECT_THROW(form.Action("ActionFileConect"), Error) << "a misspelt name";
}

TEST_F(FormMainTest, ConnectionStatesInTheStatusBar) {
    TFormMain& form = Form();
    client.SetHost("h");
    client.SetPort(7777);
    form.ClientConnecting();
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Connecting to h:7777");
    EXPECT_EQ(form.ConnectionStatusColor(), TFormMain::ConnectingColor);
    EXPECT_FALSE(Enabled("ActionFileConnect"));
    form.ClientSocketConnected();
    EXPECT_FALSE(form.WaitForInitializationPanel()->isHidden());
    EXPECT_TRUE(Enabled("ActionFileDisconnect"));
    form.ClientReady();
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Connected to h:7777");
    EXPECT_EQ(form.ConnectionStatusColor(), TFormMain::ConnectedColor);
    EXPECT_TRUE(form.WaitForInitializationPanel()->isHidden());
    EXPECT_EQ(TAppSettings().ReadString("LastServer"), "h");
    EXPECT_EQ(TAppSettings().ReadInteger("LastPort"), 7777);
    EXPECT_TRUE(Enabled("ActionGameNew"));
    // The mouse over a tile of the game's map left its coordinate and name.
    form.StatusPanel(2)->setText("E7");
    form.StatusPanel(3)->setText("Aston");
    form.ClientDisconnected();
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Disconnected");
    EXPECT_EQ(form.StatusPanel(2)->text(), "") << "the map went with the connection";
    EXPECT_EQ(form.StatusPanel(3)->text(), "");
    EXPECT_EQ(form.ConnectionStatusColor(), TFormMain::DisconnectedColor);
    EXPECT_EQ(form.GetSidePanelKind(1), spConnectToServer);
    EXPECT_EQ(form.GamePanelColor(), TFormMain::EmptyPanelColor);
    EXPECT_FALSE(Enabled("ActionGameNew"));

    // A local game's host is the path of the library that serves it: the player reads what it is.
    client.SetHost("/opt/tolvane/libhubcp.so");
    client.SetPort(0);
    form.ClientConnecting();
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Connecting to local game");
    form.ClientReady();
    EXPECT_EQ(form.ConnectionStatusLabel()->text(), "Connected to local game");
}

// A seat in a finished game keeps nobody out of the next one: a double click on a new game leaves the
// finished one and takes the new game's first free seat, as it does with no seat anywhere.
TEST_F(FormMainTest, ADoubleClickOnANewGameTakesASeatWhileSeatedInAFinishedOne) {
    TFormMain& form =
        ConnectedToAServer("SESSIONLIST 1 Ended 1 2026-01-02T03:04:05Z 2 New 0 2026-01-02T03:04:05Z;");
    // Seated in game 1, which has ended.
    client.ReceiveText("ECHO ACTIVESESSION 1;"
                       "SID 1 QINFO Ended 2026-01-02T03:04:05Z \"\" 1 0 0 2 6 0 1 0 0 9 0 0 0 0 3;"
                       "SID 1 STATUS FINISHED;"
                       "SID 1 PLAYERID 7 QINFO Ann #0000FF #000000 30 9 0 0 0 0 1 1 0;"
                       "SID 1 PLAYERID 8 QINFO Bob #00FF00 #000000 20 9 0 0 0 0 0 0 0;");
    form.ShowSidePanel(spGameSessions, 1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(client.IsSessionConnected(1));
    ASSERT_TRUE(client.IsSessionFinished(1));
    auto* sessions = qobject_cast<TPanelGameSessions*>(form.GetSidePanel(1));
    ASSERT_NE(sessions, nullptr);
    TakeLines();

    sessions->GameSessionsNodeDblClick(sessions->FindSessionNode(2));
    // The server's answers to what the window asks of the new game: nobody holds its two seats.
    const std::map<std::string, std::string> answers = {
        {"SID 1 DISCONNECT", "SID 1 PLAYERID 7 DISCONNECT OK;SID 1 DISCONNECT OK;"},
        {"ECHO ACTIVESESSION 2", "ECHO ACTIVESESSION 2;"},
        {"SID 2 ?QINFO", "SID 2 QINFO New 2026-01-02T03:04:05Z \"\" 0 0 0 2 6 0 0 0 0 0 0 0 0 0 0;"},
        {"SID 2 ?PLAYERS", "SID 2 PLAYERS 11 12;"},
        {"SID 2 ?PLAYERINFO", "SID 2 PLAYERID 11 QINFO Cyd #0000FF #000000 0 0 0 0 0 0 0 1 0;"
                              "SID 2 PLAYERID 12 QINFO Dan #00FF00 #000000 0 0 0 0 0 0 0 1 0;"}};
    // Each answer comes on its own, as the server's notices and answers may.
    std::vector<std::string> connects;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> replies;
        for (const std::string& line : TakeLines())
            for (const std::string& part : SplitString(line, ';')) {
                const std::string command(Trim(part));
                if (command.find(" CONNECT") != std::string::npos) connects.push_back(command);
                if (const auto answer = answers.find(command); answer != answers.end())
                    replies.push_back(answer->second);
            }
        if (replies.empty()) break;
        for (const std::string& reply : replies) {
            client.ReceiveText(reply);
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
    }
    EXPECT_EQ(form.GetSidePanelKind(1), spGameSessions) << "the new game waits for its start";
    EXPECT_EQ(connects, std::vector<std::string>{"SID 2 PLAYERID 11 CONNECT"});
}

// A double click on a game whose every seat another client holds takes none: the player is told why in the
// panel that shows, not left with a game and no seat.
TEST_F(FormMainTest, ADoubleClickOnAGameWithNoFreeSeatSaysWhy) {
    TFormMain& form =
        ConnectedToAServer("SESSIONLIST 2 Waiting 0 2026-01-02T03:04:05Z 3 Playing 1 2026-01-02T03:04:05Z;");
    struct TCase {
        const char* Name;
        TSessionID Session;
        bool Running;
    };
    for (const TCase& c : {TCase{"being set up", 2, false}, TCase{"running", 3, true}}) {
        SCOPED_TRACE(c.Name);
        form.ShowSidePanel(spGameSessions, 1);
        QCoreApplication::processEvents();
        auto* sessions = qobject_cast<TPanelGameSessions*>(form.GetSidePanel(1));
        ASSERT_NE(sessions, nullptr);
        TakeLines();

        sessions->GameSessionsNodeDblClick(sessions->FindSessionNode(c.Session));
        const std::vector<std::string> answers = {
            Format("ECHO ACTIVESESSION %0:d;", {c.Session}),
            Format("SID %0:d QINFO Full 2026-01-02T03:04:05Z \"\" 0 0 0 2 6 0 0 0 0 0 0 0 0 0 0;",
                   {c.Session}),
            Format("SID %0:d PLAYERS 11 12;", {c.Session}),
            // Neither seat is this client's to take: others hold both.
            Format("SID %0:d PLAYERID 11 QINFO Cyd #0000FF #000000 0 0 0 0 0 0 0 0 0;", {c.Session}),
            Format("SID %0:d PLAYERID 12 QINFO Dan #00FF00 #000000 0 0 0 0 0 0 0 0 0;", {c.Session})};
        for (size_t answer = 0; answer < answers.size(); ++answer) {
            client.ReceiveText(answers[answer]);
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
        // A running game brings its Play panel forward, a game being set up keeps the list.
        const QLabel* note = nullptr;
        if (c.Running) {
            auto* play = qobject_cast<TPanelGamePlay*>(form.GetSidePanel(1));
            ASSERT_NE(play, nullptr) << "the running game's Play panel";
            note = play->NoPlayersConnectedText;
        } else {
            ASSERT_EQ(form.GetSidePanel(1), sessions);
            note = sessions->SeatHint;
        }
        EXPECT_TRUE(note->isVisibleTo(&form)) << "the player is told";
        const std::string told = note->text().toStdString();
        EXPECT_NE(told.find("Every seat of this game is held by another client"), std::string::npos) << told;
        EXPECT_EQ(told.find("link to player"), std::string::npos) << "no such button works: " << told;
        for (const std::string& line : TakeLines())
            EXPECT_EQ(line.find(" CONNECT"), std::string::npos) << line;
    }
}

// After a connection the player sees the server's games without looking for them, and View > Games
// hides and shows them again; once a game is joined and can start, the play panel comes forward.
TEST_F(FormMainTest, TheGamesShowAfterAConnectionUntilAGameIsJoined) {
    TFormMain& form = Form();
    form.resize(1000, 700);
    form.ClientSocketConnected();
    form.ClientReady();
    client.ReceiveText("SESSIONLIST 4 North 0 2026-01-02T03:04:05Z 6 South 1 2026-01-02T03:04:05Z;");
    client.FlushGameEvents();
    ASSERT_EQ(form.GetSidePanelKind(1), spGameSessions);
    auto* sessions = static_cast<TPanelGameSessions*>(form.GetSidePanel(1));
    EXPECT_EQ(sessions->ListedSessions().size(), 2u);
    EXPECT_TRUE(sessions->FindSessionNode(4).isValid());
    EXPECT_TRUE(sessions->FindSessionNode(6).isValid());

    QAction* games = nullptr;
    for (QAction* menu : form.menuBar()->actions())
        if (menu->text() == "View" && menu->menu()->actions().contains(form.Action("ActionViewSessionPanel")))
            games = form.Action("ActionViewSessionPanel");
    ASSERT_NE(games, nullptr) << "View > Games";
    ASSERT_TRUE(games->isEnabled());
    games->trigger();
    EXPECT_EQ(form.FindSidePanel(spGameSessions), 0);
    games->trigger();
    EXPECT_EQ(form.GetSidePanelKind(1), spGameSessions);

    // Joined: the game's players are this client's, and it can start once the server says so.
    client.ReceiveText("ECHO ACTIVESESSION 4;");
    client.DoSetPlayerExists(4, 7, true);
    client.DoSetPlayerExists(4, 8, true);
    client.DoSetPlayerConnected(4, 7, true);
    client.FlushGameEvents();
    EXPECT_EQ(form.GetSidePanelKind(1), spGameSessions) << "nothing to play yet";
    client.DoSetSessionCanStart(4, true);
    client.FlushGameEvents();
    EXPECT_EQ(form.GetSidePanelKind(1), spGamePlay);
    form.HideGamePlayPanel();
    client.DoSetSessionName(4, "Northern");
    client.FlushGameEvents();
    EXPECT_EQ(form.GetSidePanelKind(1), spNone) << "a play panel the player closed stays closed";

    // The cache is emptied when the connection goes.
    client.DoSetSessionExists(4, false);
    client.DoSetSessionExists(6, false);
    client.FlushGameEvents();
    form.ClientDisconnected();
    form.ClientSocketConnected();
    form.ClientReady();
    EXPECT_EQ(form.GetSidePanelKind(1), spGameSessions) << "on the next connection too";
}

// The list shows a game that is not running with the pause sign until its information tells that it has
// finished: the answer to the list's question redraws the list.
TEST_F(FormMainTest, TheGamesListRedrawsAFinishedGameWhenItsInformationComes) {
    TFormMain& form = Form();
    form.resize(1000, 700);
    form.show();
    form.ClientSocketConnected();
    form.ClientReady();
    client.ReceiveText("SESSIONLIST 4 North 0 2026-01-02T03:04:05Z;");
    auto* sessions = qobject_cast<TPanelGameSessions*>(form.GetSidePanel(1));
    ASSERT_NE(sessions, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(sessions->GameSessionsGetImageIndex(4), 2) << "paused, as far as the list tells";
    EXPECT_TRUE(Contains(TakeLines(), "SID 4 ?QINFO;"));

    QAbstractItemModel& model = *sessions->GameSessions->model();
    std::vector<int> redrawnRows;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             redrawnRows.push_back(row);
                     });
    client.ReceiveText("SID 4 QINFO North 2026-01-02T03:04:05Z \"\" 0 0 0 3 6 0 0 0 0 15 7 1 0 0 6;");
    QCoreApplication::processEvents();
    EXPECT_EQ(sessions->GameSessionsGetImageIndex(4), 3);
    const int row = sessions->FindSessionNode(4).row();
    EXPECT_NE(std::find(redrawnRows.begin(), redrawnRows.end(), row), redrawnRows.end())
        << "the row is redrawn";
}

// A client connected before the game was made and never opening it hears nothing from the server of the
// game's start or end. The list shows both without a refresh by the player, and its "Active" column follows
// the clock.
TEST_F(FormMainTest, TheGamesListFollowsAGamesStartAndEndWithoutARefresh) {
    TFormMain& form = Form();
    form.resize(1000, 700);
    form.show();
    // Up and proved, as a connection is after its login.
    client.Fake().SetActive(true);
    client.Fake().SetPeerKey("server key");
    form.ClientSocketConnected();
    form.ClientReady();
    auto* sessions = qobject_cast<TPanelGameSessions*>(form.GetSidePanel(1));
    ASSERT_NE(sessions, nullptr);
    // Two minutes after the game was made.
    TDateTime now = EncodeDateTime(2026, 1, 2, 3, 5, 5);
    sessions->Clock = [&now] { return now; };
    // The list asks as it always does, only sooner: the test need not wait for its interval.
    ASSERT_NE(sessions->FollowTimer, nullptr);
    sessions->FollowTimer->setInterval(20);
    // The game on the server: waiting for its start, then in its building stage, then ended (a finished game
    // stays running on the server).
    enum { kWaiting, kRunning, kEnded } state = kWaiting;
    std::vector<std::string> asked;
    const auto serve = [&] {
        for (const std::string& line : TakeLines())
            for (const std::string& part : SplitString(line, ';')) {
                const std::string command(Trim(part));
                if (command.empty()) continue;
                asked.push_back(command);
                if (command == "?SESSIONLIST")
                    client.ReceiveText(
                        Format("SESSIONLIST 4 Cove %0:d 2026-01-02T03:03:05Z;", {state == kWaiting ? 0 : 1}));
                if (command == "SID 4 ?QINFO")
                    client.ReceiveText(Format(
                        "SID 4 QINFO Cove 2026-01-02T03:03:05Z \"\" %0:d 0 0 2 6 0 0 %1:d 0 "
                        "%2:d 5 2 0 0 0;",
                        {state == kWaiting ? 0 : 1, state == kRunning ? 1 : 0, state == kWaiting ? 0 : 3}));
            }
    };
    const auto sign = [&] {
        const QIcon shown = sessions->GameSessions->model()
                                ->data(sessions->FindSessionNode(4), Qt::DecorationRole)
                                .value<QIcon>();
        for (const auto& [name, icon] :
             {std::pair{"play", QStyle::SP_MediaPlay}, std::pair{"pause", QStyle::SP_MediaPause},
              std::pair{"stop", QStyle::SP_MediaStop}})
            if (shown.pixmap(16).toImage() == sessions->style()->standardIcon(icon).pixmap(16).toImage())
                return std::string(name);
        return std::string("none");
    };
    const auto shows = [&](const std::string& expected) {
        return WaitUntil([&] {
            serve();
            return sign() == expected;
        });
    };
    EXPECT_TRUE(shows("pause")) << "waiting for its start: " << sign();
    state = kRunning;
    EXPECT_TRUE(shows("play")) << "started: " << sign();
    state = kEnded;
    EXPECT_TRUE(shows("stop")) << "ended: " << sign();

    // Three minutes on, the age column is redrawn with the time.
    QObject watching;
    bool redrawn = false;
    QObject::connect(sessions->GameSessions->model(), &QAbstractItemModel::dataChanged, &watching,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         const int row = sessions->FindSessionNode(4).row();
                         redrawn = redrawn || (from.row() <= row && row <= to.row() && from.column() <= 1 &&
                                               1 <= to.column());
                     });
    now += 3.0 / 1440.0;
    const auto age = [&] {
        const QModelIndex node = sessions->FindSessionNode(4);
        return node.sibling(node.row(), 1).data().toString().toStdString();
    };
    EXPECT_TRUE(WaitUntil([&] {
        serve();
        return redrawn;
    })) << age();
    EXPECT_EQ(age(), "5\xE2\x80\x89min");

    EXPECT_EQ(client.GetActiveSessionID(), 0u) << "never opened";
    for (const std::string& command : asked)
        EXPECT_TRUE(command == "?SESSIONLIST" || command == "SID 4 ?QINFO") << command;
}

// The server went away: the player is told, once; a connection the player ended goes without a word.
TEST_F(FormMainTest, ALostConnectionIsReported) {
    TFormMain& form = Form();
    client.SetHost("h");
    client.SetPort(7777);
    form.ClientSocketConnected();
    form.ClientReady();
    form.ClientDisconnected();
    EXPECT_EQ(errors, std::vector<std::string>{"Connection lost: The connection to h:7777 was lost."});
    EXPECT_EQ(form.GetSidePanelKind(1), spConnectToServer);

    errors.clear();
    client.Fake().SetActive(true);
    form.ClientSocketConnected();
    form.ClientReady();
    form.Action("ActionFileDisconnect")->trigger();
    form.ClientDisconnected();
    EXPECT_EQ(errors, std::vector<std::string>{}) << "asked for";
    form.ClientDisconnected();
    EXPECT_EQ(errors, std::vector<std::string>{}) << "never up again: nothing lost";
}

TEST_F(FormMainTest, SidePanelWidthAndReplacement) {
    TFormMain& form = Form();
    form.resize(1000, 700);
    ASSERT_NE(form.ShowSidePanel(spConnectToServer, 1), nullptr);
    EXPECT_EQ(form.GetSidePanelWidth(1), 200);
    EXPECT_TRUE(Enabled("ActionViewHidePanel"));
    QPointer<TSidePanel> first = form.GetSidePanel(1);
    form.ShowSidePanel(spConnectToServer, 1);
    EXPECT_EQ(TAppSettings().ReadInteger("SidePanelSizeLeft"), 200) << "the old panel's width is kept";
    EXPECT_NE(form.GetSidePanel(1), first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old panel is released";
    form.HideSidePanel(1);
    TAppSettings().WriteInteger("SidePanelSizeLeft", 900);
    form.ShowSidePanel(spConnectToServer, 1);
    EXPECT_EQ(form.GetSidePanelWidth(1), 500) << "at most half the window";
    form.Hooks.CreateSidePanel = nullptr;
    EXPECT_EQ(form.ShowSidePanel(spChat, 2), nullptr) << "no chat panel is built here";
    form.HideSidePanel(1);
    EXPECT_EQ(form.GetSidePanel(1), nullptr);
    EXPECT_FALSE(Enabled("ActionViewHidePanel"));
}

TEST_F(FormMainTest, ActionsFollowTheActiveSession) {
    ActiveSession(1, {7, 8});
    TFormMain& form = Form();
    client.DoSetPlayerConnected(1, 8, true);
    client.DoSetSessionCanStart(1, true);
    form.UpdateActions(2);
    EXPECT_FALSE(Enabled("ActionGameStart")) << "only the active session counts";
    form.UpdateActions(1);
    EXPECT_TRUE(Enabled("ActionGameStart"));
    EXPECT_TRUE(form.Action("ActionGameToggleConnect")->isChecked());

    form.UpdatePlayerMenus(1);
    EXPECT_TRUE(Visible("ActionGameChangeActivePlayer1"));
    EXPECT_FALSE(Visible("ActionGameChangeActivePlayer2")) << "Ctrl+3 does nothing with two players";
    EXPECT_TRUE(Visible("ActionGameModifyPlayer1"));
    EXPECT_FALSE(Visible("ActionGamePlayer2Connected"));

    client.DoSetPlayerActive(1, 7, true);
    client.DoSetPlayerConnected(1, 7, true);
    client.DoSetCanPlayerRollDice(1, 7, true);
    client.DoSetCanPlayerBuild(1, 7, true);
    client.DoSetPlayerBuildingAllowance(1, 7, 5);
    client.SetControlledPlayerID(7);
    form.UpdatePlayerActions(1, 7);
    EXPECT_TRUE(Enabled("ActionGameRollDice"));
    EXPECT_TRUE(Enabled("ActionGameRollDicePlayer0"));
    TakeLines();
    form.ActionOtherSendDefaultActionExecute();
    EXPECT_TRUE(Contains(TakeLines(), "ROLL")) << "roll beats build";
}

TEST_F(FormMainTest, DefaultActionKeyMovesToReturnWhenAsked) {
    ActiveSession(1, {7});
    client.DoSetSessionCanStart(1, true);
    TFormMain& form = Form();
    form.Hooks.CreateSidePanel = [](TPanelKind, QWidget* parent) { return new TSidePanel(parent); };
    form.ShowGamePlayPanel();
    EXPECT_EQ(form.GetSidePanelKind(1), spGamePlay);
    EXPECT_TRUE(form.Action("ActionViewToggleGamePlayPanel")->isChecked());
    EXPECT_EQ(form.Action("ActionOtherSendDefaultAction")->shortcut(), QKeySequence("Ctrl+Return"));
    form.HideGamePlayPanel();
    EXPECT_FALSE(form.Action("ActionViewToggleGamePlayPanel")->isChecked());
    TAppSettings().WriteBool("DefaultActionIsReturn", true);
    form.ShowGamePlayPanel();
    EXPECT_EQ(form.Action("ActionOtherSendDefaultAction")->shortcut(), QKeySequence(Qt::Key_Return));
}

TEST_F(FormMainTest, ToastsAndChat) {
    TFormMain& form = Form();
    auto textColor = [&] { return form.ToastMessageText()->palette().color(QPalette::WindowText); };
    form.ShowToastMessage(1, "dark", 0x000000);
    EXPECT_EQ(textColor(), QColor(Qt::white));
    EXPECT_TRUE(form.HideToastTimer()->isActive());
    form.ShowToastMessage(1, "info");
    EXPECT_EQ(textColor(), QColor(Qt::black));
    form.ToastMessage()->hide();

    client.SetClientID(3);
    client.AddChatMessage(3, "Me", "mine");
    form.ChatMessageReceived();
    EXPECT_TRUE(form.ToastMessage()->isHidden()) << "no toast for this client's own message";
    client.AddChatMessage(5, "Red", "hello");
    form.ChatMessageReceived();
    EXPECT_FALSE(form.ToastMessage()->isHidden());
    EXPECT_EQ(ChatToastItems(form), (std::vector<std::string>{"Red", ":", "hello"}));
    EXPECT_EQ(form.ToastMessage()->palette().color(QPalette::Window), QColor(192, 255, 192));

    // Drawn as the chat panel draws it: the markup's effect, not the markup.
    client.AddChatMessage(5, "Red", "[b]hi[/b] [color=blue]there[/color]");
    form.ChatMessageReceived();
    EXPECT_FALSE(form.ToastMessageChat()->isHidden());
    EXPECT_TRUE(form.ToastMessageText()->isHidden());
    EXPECT_EQ(ChatToastItems(form), (std::vector<std::string>{"Red", ":", "hi", " ", "there"}));
    for (const auto& item : form.ToastMessageChatText().Items()) {
        if (item->Text == "hi" || item->Text == "there") {
            EXPECT_EQ(item->FontStyle.Contains(fsBold), item->Text == "hi") << item->Text;
        }
    }
    form.ShowToastMessage(1, "info");
    EXPECT_TRUE(form.ToastMessageChat()->isHidden()) << "other toasts are plain text";
    EXPECT_FALSE(form.ToastMessageText()->isHidden());
}

// Names and messages of other players and of the server show as they stand: read as markup, a tag in the
// sender's name would make the whole toast markup and an <img> in the text would load any file by its path.
TEST_F(FormMainTest, OutsideTextsShowAsTheyStand) {
    TFormMain& form = Form();
    client.SetClientID(3);
    const std::string text = "look <img src=\"/nonexistent/picture.png\"> here";
    client.AddChatMessage(5, "R<b>e</b>d", text);
    form.ChatMessageReceived();
    EXPECT_EQ(ChatToastItems(form), (std::vector<std::string>{"R<b>e</b>d", ":", text}));
    EXPECT_EQ(form.ToastMessageText()->textFormat(), Qt::PlainText);
    // The status bar shows the host that was typed and the tile names of the server's map.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(form.StatusPanel(i)->textFormat(), Qt::PlainText) << i;
}

// The window's own message boxes show their texts as they stand too (server messages reach them), under
// the caption they were given.
TEST_F(FormMainTest, MessageBoxesShowTheirTextsAsTheyStand) {
    TFormMain form(client);
    const std::string text = "<b>Unknown map:</b> <img src=\"/nonexistent/picture.png\">";
    const std::tuple<const char*, const char*, std::function<void()>> cases[] = {
        {"error", "Error", [&] { form.ShowError("Error", text); }},
        {"question", "Warning", [&] { form.AskYesNo("Warning", text); }},
    };
    for (const auto& [kind, caption, run] : cases) {
        std::vector<std::pair<Qt::TextFormat, std::string>> shown;
        std::vector<std::string> captions;
        testing::CloseModalDialogs(run, [&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                shown.emplace_back(box->textFormat(), box->text().toStdString());
                captions.push_back(box->windowTitle().toStdString());
            }
        });
        EXPECT_EQ(shown, (std::vector<std::pair<Qt::TextFormat, std::string>>{{Qt::PlainText, text}}))
            << kind;
        EXPECT_EQ(captions, std::vector<std::string>{caption}) << kind;
    }
}

// A stored port outside 0 .. 65535 reads as 0 (the local game) instead of a cut number.
TEST_F(FormMainTest, AStoredPortOutsideSixteenBitsReadsAsZero) {
    TAppSettings().WriteBool("FirstUse", false);
    const std::pair<int32_t, uint16_t> cases[] = {{7777, 7777}, {70000, 0}, {-1, 0}};
    for (const auto& [stored, port] : cases) {
        TAppSettings().WriteInteger("LastPort", stored);
        Form().show();
        ASSERT_TRUE(WaitUntil([&] { return Form().MapRenderer() != nullptr; }));
        EXPECT_EQ(client.GetPort(), port) << stored;
        Form().close();
        DestroyForm();
    }
}

TEST_F(FormMainTest, FinishTurnQuestionThroughTheClient) {
    ActiveSession(1, {7});
    Form();
    bool proceed = true;
    client.OnFinishTurnQuery(1, 7, proceed);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(proceed) << "nothing to lose keeps the client's value";
    client.DoSetCanPlayerRollDice(1, 7, true);
    answer = false;
    client.OnFinishTurnQuery(1, 7, proceed);
    EXPECT_FALSE(proceed);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Warning: If you finish your turn now, you'll lose the following benefit:\r\n\r\n"
                            "You may roll the dice.\r\n\r\nAre you sure you want to finish your turn?");
}

// The connection goes while the finish question is open: the question was about a game this window no
// longer holds, and it goes with the connection, answered No, instead of standing over the box that says the
// connection was lost, or over the next connection.
TEST_F(FormMainTest, AnOpenFinishQuestionClosesWithTheConnection) {
    ActiveSession(1, {7});
    client.DoSetPlayerConnected(1, 7, true);
    client.DoSetPlayerActive(1, 7, true);
    client.DoSetCanPlayerRollDice(1, 7, true);
    client.DoSetCanPlayerEndTurn(1, 7, true);
    client.FlushGameEvents();
    TFormMain form(client); // the window's own boxes
    client.SetHost("h");
    client.SetPort(7777);
    form.ClientSocketConnected();
    form.ClientReady();
    TakeLines();
    const auto openQuestions = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->icon() == QMessageBox::Question)
                ++count;
        return count;
    };
    bool asked = false;
    std::vector<int> questionsOverTheLoss;
    QTimer player;
    int ticks = 0;
    QObject::connect(&player, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Bounded: a box that is still open long after the last step is closed, and the test fails.
        if (++ticks > 1000) {
            if (box) box->reject();
            return;
        }
        if (!box || !box->isVisible()) return;
        if (box->icon() == QMessageBox::Question && !asked) {
            asked = true;
            // Out of this timer's call: the connection-lost box runs a loop of its own, and this timer does
            // not fire again until its call returns.
            QTimer::singleShot(0, &form, [this] { client.OnDisconnected(client); });
        } else if (box->icon() == QMessageBox::Critical) {
            QCoreApplication::processEvents();
            questionsOverTheLoss.push_back(openQuestions());
            box->accept();
        }
    });
    player.start(10);
    client.FinishTurn(1, 7);
    player.stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(asked);
    EXPECT_EQ(questionsOverTheLoss, std::vector<int>{0}) << "the connection-lost box, with no question";
    EXPECT_EQ(openQuestions(), 0);
    EXPECT_LE(ticks, 1000) << "every box closed without the test's help";
    EXPECT_FALSE(Contains(TakeLines(), "DONE")) << "the turn is not finished on the next connection";
}

TEST_F(FormMainTest, MapMenuUsesTheActionsMapID) {
    ActiveSession(1, {});
    client.SetMapExists("Rock & Roll", true);
    TFormMain& form = Form();
    form.UpdateMapsSubMenu();
    QAction* action = form.FindMapAction("Rock & Roll");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Rock && Roll");
    EXPECT_EQ(action->objectName(), "ActionGameMap0");
    TakeLines();
    action->trigger(); // from a key or a panel as much as from the menu
    EXPECT_TRUE(Contains(TakeLines(), "SID 1 MAP \"Rock & Roll\";"));
    form.ClientDisconnected();
    EXPECT_EQ(form.FindMapAction("Rock & Roll"), nullptr) << "a disconnect removes the map menu";
}

TEST_F(FormMainTest, RenameSendsOnlyAChangedName) {
    ActiveSession(1, {});
    client.DoSetSessionName(1, "Old");
    TFormMain& form = Form();
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {std::string("Old"), false}, {std::string("New"), true}};
    for (const auto& [text, sends] : cases) {
        typed = text;
        TakeLines();
        form.ActionGameRenameExecute();
        EXPECT_EQ(Contains(TakeLines(), "NAME"), sends) << text.value_or("(cancelled)");
    }
}

TEST_F(FormMainTest, StartingTimerWaitsForTheStart) {
    ActiveSession(1, {});
    TFormMain& form = Form();
    // The start is 90 s ahead of the window's clock (the cache's clock decides that it is pending).
    const TDateTime now = SystemNowUTC();
    form.Clock = [now] { return now; };
    client.DoSetSessionStartTime(1, UTCToLocal(now + 90.0 / 86400.0));
    ASSERT_TRUE(client.IsSessionStarting(1));
    form.SessionRunningChanged(1);
    EXPECT_TRUE(form.SessionStartingTimer()->isActive());
    EXPECT_NEAR(form.SessionStartingTimer()->interval(), 90000, 1);
    TakeLines();
    form.SessionStartingTimerTimer();
    EXPECT_FALSE(form.SessionStartingTimer()->isActive());
    EXPECT_TRUE(Contains(TakeLines(), "SID 1 START;"));
}

// The client hears of other sessions' pending starts through their notices; those neither arm the timer
// nor, when it fires after a change of the active session, start the session that is active then.
TEST_F(FormMainTest, StartingTimerStartsOnlyTheSessionItWaitsFor) {
    ActiveSession(1, {7}, true);
    client.DoSetSessionExists(2, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    client.ReceiveText("NOTICE SID 2 CHANGE;");
    client.ReceiveText("SID 2 QINFO Other \"2026-01-01 00:00:00\" Patch 0 90 1 2 6 0 0 0 0 0 0 0 0 0 0;");
    ASSERT_TRUE(client.IsSessionStarting(2));
    EXPECT_FALSE(form.SessionStartingTimer()->isActive());

    client.DoSetSessionStartTime(1, UTCToLocal(SystemNowUTC() + 90.0 / 86400.0));
    client.FlushGameEvents();
    ASSERT_TRUE(form.SessionStartingTimer()->isActive());
    client.DoSetActiveSessionID(2);
    client.FlushGameEvents();
    TakeLines();
    form.SessionStartingTimerTimer();
    EXPECT_FALSE(form.SessionStartingTimer()->isActive());
    EXPECT_FALSE(Contains(TakeLines(), "START"));
}

TEST_F(FormMainTest, ConnectRejectsAPortOutsideSixteenBits) {
    TFormMain& form = Form();
    client.SetHost("before");
    client.SetPort(1234);
    auto* panel = static_cast<TPanelConnectToServer*>(form.ShowSidePanel(spConnectToServer, 1));
    panel->RadioButtonRemote->setChecked(true);
    panel->ComboBoxServer->setEditText("example.org");
    panel->ComboBoxPort->setEditText("70000");
    form.Action("ActionFileConnect")->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{"Error: The port must be a number from 1 to 65535."});
    EXPECT_EQ(client.GetPort(), 1234);
    EXPECT_TRUE(Enabled("ActionFileConnectToServer")) << "nothing was started";
    EXPECT_TRUE(panel->isEnabled());
}

TEST_F(FormMainTest, CommunicationLog) {
    TFormMain& form = Form();
    EXPECT_FALSE(client.OnCommandSent) << "nothing is reported while the log is hidden";
    EXPECT_FALSE(client.OnReplyReceived);
    form.ActionDebugCommunicationLogExecute();
    EXPECT_TRUE(form.IsCommunicationLogShown());
    EXPECT_TRUE(TAppSettings().ReadBool("CommunicationLog"));
    client.RequestSessionList();
    const QString last = form.CommunicationLog()->document()->lastBlock().text();
    EXPECT_TRUE(last.startsWith(QString::fromUtf8(RequestPrefix)));
    EXPECT_TRUE(last.endsWith(QString::fromUtf8(RequestSuffix)));
    client.ReceiveText("NOP;");
    EXPECT_EQ(form.CommunicationLog()->document()->lastBlock().text().toStdString(),
              CommunicationLogLine(false, "NOP;"));
    form.ActionDebugCommunicationLogExecute();
    EXPECT_FALSE(form.IsCommunicationLogShown());
    EXPECT_FALSE(client.OnCommandSent);
    EXPECT_FALSE(TAppSettings().ReadBool("CommunicationLog"));
    EXPECT_EQ(form.CommunicationLog()->document()->blockCount(), 2) << "hiding keeps the lines";
}

TEST_F(FormMainTest, FindTownMenuFillsAndHides) {
    ActiveSession(1, {7}, true);
    client.DoSetPlayerConnected(1, 7, true);
    const TTileNumber numbers[] = {tn23, tn45, tn61};
    for (int i = 0; i < 3; ++i) {
        client.SetMapTerrain(kPatch, HexTile(i, 1), TTerrainTypes({ttLand, ttTown}));
        client.SetMapTileNumbers(kPatch, HexTile(i, 1), TTileNumbers({numbers[i]}));
        client.SetMapTileName(kPatch, HexTile(i, 1), "Town " + std::to_string(i));
    }
    TFormMain& form = Form();
    form.UpdateFindTownMenu(1);
    EXPECT_TRUE(Enabled("ActionViewFindTown"));
    std::set<std::string> captions;
    for (int i = 0; i < 3; ++i) {
        QAction* action = form.Action("ActionViewFindTown0" + std::to_string(i));
        EXPECT_TRUE(action->isVisible());
        EXPECT_NE(action->data().toUInt(), 0u);
        captions.insert(action->text().toStdString());
    }
    EXPECT_EQ(captions, (std::set<std::string>{"23 Town 0", "45 Town 1", "61 Town 2"}));
    for (const char* hidden : {"ActionViewFindTown03", "ActionViewFindTown71"}) {
        EXPECT_FALSE(Visible(hidden)) << hidden;
        EXPECT_EQ(form.Action(hidden)->data().toInt(), 0) << hidden;
    }
}

// Without test hooks the window opens the program's own dialogs; each is cancelled as it shows.
TEST_F(FormMainTest, ActionsOpenTheProgramsDialogs) {
    ActiveSession(1, {7}, true);
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { form.ActionGameNewExecute(); }, "tolvane::TFormNewGame"},
        {[&] { form.ActionGameAddPlayerExecute(); }, "tolvane::TFormModifyPlayer"},
        {[&] { form.ActionGameSessionOptionsExecute(); }, "tolvane::TSessionOptions"},
        {[&] { form.ActionToolsOptionsExecute(); }, "tolvane::TProgramOptions"},
        {[&] { form.findChild<QAction*>("MenuDebugStageChange")->trigger(); },
         "tolvane::TFormGameStageChange"},
        {[&] {
             form.Action("ActionDebugMapEditor")->setChecked(true);
             form.ActionDebugMapEditorExecute();
             form.MapEditor()->CurrentSegment = TTileSegment(HexTile(1, 1), mdNone);
             form.Action("ActionDebugMapEditorAssignTownNumbers")->trigger();
         },
         "tolvane::TTownNumberEditor"},
    };
    for (const auto& [run, dialog] : cases) {
        std::string shown;
        testing::CloseModalDialogs(run, [&](QDialog& opened) { shown = opened.metaObject()->className(); });
        EXPECT_EQ(shown, dialog);
    }
    form.ActionGameInfoExecute();
    auto* info = form.findChild<TFormGameInfo*>(TFormGameInfo::kName);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    info->close();
}

// Without test hooks every kind of side panel is the program's own; the sessions panel follows the list.
TEST_F(FormMainTest, EachSidePanelKindShows) {
    ActiveSession(1, {7}, true);
    client.DoSetSessionCanStart(1, true);
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    const std::tuple<TPanelKind, int32_t, const char*> cases[] = {
        {spGameSessions, 1, "tolvane::TPanelGameSessions"},
        {spConnectToServer, 1, "tolvane::TPanelConnectToServer"},
        {spChat, 2, "tolvane::TPanelChat"},
        {spGamePlay, 1, "tolvane::TPanelGamePlay"},
    };
    for (const auto& [kind, side, className] : cases) {
        TSidePanel* panel = form.ShowSidePanel(kind, side);
        ASSERT_NE(panel, nullptr) << className;
        EXPECT_STREQ(panel->metaObject()->className(), className);
        EXPECT_EQ(form.GetSidePanelKind(side), kind) << className;
    }
    auto* sessions = static_cast<TPanelGameSessions*>(form.ShowSidePanel(spGameSessions, 1));
    client.DoSetSessionExists(2, true);
    client.FlushGameEvents();
    form.SessionAdded(2);
    EXPECT_TRUE(sessions->FindSessionNode(2).isValid());
    client.DoSetSessionExists(2, false);
    client.FlushGameEvents();
    form.SessionRemoved(2);
    EXPECT_FALSE(sessions->FindSessionNode(2).isValid());
}

// The play panel closes itself when its session leaves the cache; its dock closes with it, so the next
// session that can start gets a play panel again.
TEST_F(FormMainTest, APlayPanelWhoseSessionWentMakesRoomForTheNext) {
    ActiveSession(1, {7}, true);
    client.DoSetSessionCanStart(1, true);
    client.DoSetSessionConnected(1, true);
    client.FlushGameEvents();
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    form.SessionConnectionChanged(1);
    ASSERT_EQ(form.GetSidePanelKind(1), spGamePlay);

    client.DoSetSessionExists(1, false);
    EXPECT_EQ(form.GetSidePanelKind(1), spNone);
    EXPECT_FALSE(form.Action("ActionViewToggleGamePlayPanel")->isChecked());

    ActiveSession(2, {9}, true);
    client.DoSetSessionCanStart(2, true);
    client.DoSetSessionConnected(2, true);
    client.FlushGameEvents();
    ASSERT_EQ(form.GetSidePanelKind(1), spGamePlay);
    EXPECT_TRUE(form.GetSidePanel(1)->isVisibleTo(&form));
}

// A game opened without a seat, waiting for its start or running with another player on turn: from the
// first turn of the event loop on, the play panel is laid out as it stays. Its side is as wide as stored or
// as its content needs, never as wide as a player's row of buttons that the panel's refresh hides, and
// nothing in it moves afterwards.
TEST_F(FormMainTest, APlayPanelOpenedWithoutASeatIsLaidOutAsItStaysFromTheFirstTurn) {
    struct TCase {
        const char* Name;
        bool Running;
    };
    const TCase cases[] = {{"waiting for its start", false}, {"running, another player on turn", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFormMain& form = OpenedWithoutASeat(1000, 700, c.Running);
        QWidget* side = form.findChild<QWidget*>("LeftPanel");
        ASSERT_NE(side, nullptr);
        ASSERT_EQ(form.GetSidePanelKind(1), spGamePlay);
        // Where each widget shown on the side is, after each turn.
        using TPlaces = std::vector<std::pair<std::string, std::string>>;
        const auto places = [side] {
            TPlaces shown;
            for (const QWidget* widget : side->findChildren<QWidget*>()) {
                if (!widget->isVisible()) continue;
                const QPoint at = widget->mapTo(side, QPoint(0, 0));
                shown.emplace_back(
                    widget->objectName().toStdString(),
                    Format("%0:d,%1:d %2:dx%3:d", {at.x(), at.y(), widget->width(), widget->height()}));
            }
            return shown;
        };
        std::vector<int> widths;
        std::vector<TPlaces> turns;
        for (int turn = 0; turn < 12; ++turn) {
            QCoreApplication::processEvents();
            widths.push_back(side->width());
            turns.push_back(places());
        }
        const int settled = std::max(form.GetSidePanelWidth(1), side->minimumSizeHint().width());
        EXPECT_EQ(widths, std::vector<int>(widths.size(), settled));
        for (size_t turn = 0; turn < turns.size(); ++turn) {
            ASSERT_EQ(turns[turn].size(), turns.back().size()) << "turn " << turn;
            for (size_t i = 0; i < turns[turn].size(); ++i) {
                const auto& [name, place] = turns[turn][i];
                EXPECT_EQ(place, turns.back()[i].second) << "turn " << turn << ", " << name;
            }
        }
        DestroyForm();
    }
}

// In the smallest window the note of a game opened without a seat, which tells how to take a seat and that
// a player must press Start, is read whole: every line of it inside the part of the panel shown.
TEST_F(FormMainTest, TheNoteOfAGameOpenedWithoutASeatIsWholeInTheSmallestWindow) {
    TFormMain& form = OpenedWithoutASeat(640, 480, false);
    ASSERT_EQ(form.size(), QSize(640, 480));
    auto* play = qobject_cast<TPanelGamePlay*>(form.GetSidePanel(1));
    ASSERT_NE(play, nullptr);
    for (int turn = 0; turn < 12; ++turn)
        QCoreApplication::processEvents();
    QLabel* note = play->NoPlayersConnectedText;
    ASSERT_TRUE(note->isVisible());
    EXPECT_NE(note->text().toStdString().find("one of its players must press Start."), std::string::npos);
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_EQ(note->visibleRegion(), QRegion(note->rect()));

    // What no longer fits below it is scrolled to.
    TPlayerInfoFrame* last = play->PlayerInfoFrames[1];
    ASSERT_TRUE(last->isVisible());
    const QWidget* view = play->ScrollBox->viewport();
    const auto shown = [view, last] {
        return view->rect().contains(QRect(last->mapTo(view, QPoint(0, 0)), last->size()));
    };
    ASSERT_FALSE(shown()) << "the window is not small enough for the test";
    play->ScrollBox->ensureWidgetVisible(last, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown());
}

// Maximised, the window takes the screen's width only when the window system gets round to it; a panel
// shown before that is sized for the width to come.
TEST_F(FormMainTest, APanelOfAMaximisedWindowIsSizedForTheScreen) {
    TFormMain& form = Form();
    form.resize(1000, 700);
    form.setWindowState(Qt::WindowMaximized);
    ASSERT_NE(form.screen(), nullptr);
    const int32_t screenWidth = form.screen()->availableGeometry().width();
    ASSERT_GT(screenWidth, 1000) << "the screen must be wider than the window for this test";
    ASSERT_NE(form.ShowSidePanel(spConnectToServer, 1), nullptr);
    EXPECT_EQ(form.GetSidePanelWidth(1),
              std::min(400, static_cast<int32_t>(RoundHalfEven(screenWidth * 0.2))));
}

// Side panel and log widths from the settings file lay the window out whatever they hold.
TEST_F(FormMainTest, StoredPanelWidthsAtTheLimits) {
    for (const int32_t stored : {INT32_MIN, -500, INT32_MAX}) {
        for (const char* name : {"SidePanelSizeLeft", "SidePanelSizeRight", "CommunicationLogWidth"})
            TAppSettings().WriteInteger(name, stored);
        TFormMain& form = Form();
        form.resize(1000, 700);
        form.ShowSidePanel(spConnectToServer, 1);
        form.ShowSidePanel(spConnectToServer, 2);
        form.ActionDebugCommunicationLogExecute();
        const QList<int> sizes = form.findChild<QSplitter*>("MainSplitter")->sizes();
        for (const int size : sizes)
            EXPECT_GE(size, 0) << stored;
        EXPECT_LE(form.GetSidePanelWidth(1), 500) << stored;
        DestroyForm();
    }
}

// One menu item per session, with its map's name when it has one; an item opens its session.
TEST_F(FormMainTest, SessionMenuHoldsEachSessionOnce) {
    ActiveSession(1, {}, true);
    client.DoSetSessionName(1, "Alpha");
    client.DoSetSessionExists(2, true);
    client.DoSetSessionName(2, "Beta");
    client.FlushGameEvents();
    TFormMain& form = Form();
    auto captions = [&] {
        std::vector<std::string> texts;
        for (const QAction* item : form.MenuGameSessions()->actions())
            texts.push_back(item->text().toStdString());
        return texts;
    };
    for (const TSessionID session : {1, 2, 1})
        form.SessionChanged(session);
    EXPECT_EQ(captions(), (std::vector<std::string>{"Alpha (Patch)", "Beta"})) << "no map: the name alone";
    EXPECT_TRUE(Enabled("ActionGameSessions"));
    TakeLines();
    form.MenuGameSessions()->actions()[1]->trigger();
    EXPECT_TRUE(Contains(TakeLines(), "ECHO ACTIVESESSION 2;"));
    form.SessionRemoved(1);
    EXPECT_EQ(captions(), std::vector<std::string>{"Beta"});
    EXPECT_TRUE(Enabled("ActionGameSessions"));
    form.SessionRemoved(2);
    EXPECT_TRUE(captions().empty());
    EXPECT_FALSE(Enabled("ActionGameSessions"));
}

// The banner comes for every stage after the building stage; the end names the three best players, the
// first in capitals.
TEST_F(FormMainTest, StageChangeAnnouncesTheStageAndTheWinners) {
    ActiveSession(1, {7, 8, 9});
    const std::tuple<TPlayerID, const char*, int32_t> players[] = {
        {7, "Anna", 30}, {8, "Ben", 50}, {9, "Cleo", 10}};
    for (const auto& [player, name, credit] : players) {
        client.DoSetPlayerName(1, player, name);
        client.DoSetPlayerCredit(1, player, credit);
    }
    client.FlushGameEvents();
    TFormMain& form = Form();
    using TShown = std::pair<int32_t, std::array<std::string, 3>>;
    std::vector<TShown> shown;
    form.Hooks.StageDialog = [&](QWidget*, int32_t stage, const std::array<std::string, 3>& places) {
        shown.push_back({stage, places});
    };
    struct TCase {
        const char* Name;
        std::function<void()> Enter;
        std::vector<TShown> Expected;
    };
    const TCase cases[] = {
        {"building", [&] { client.DoSetBuildingStage(1, true); }, {}},
        {"operating",
         [&] {
             client.DoSetBuildingStage(1, false);
             client.DoSetOperatingStage(1, true);
         },
         {{2, {"", "", ""}}}},
        // Announced once the players' information asked for at the end has come.
        {"finished",
         [&] {
             client.DoSetSessionFinished(1, true);
             client.ReceiveText("ECHO GAME_END 1;");
         },
         {{3, {"BEN", "Anna", "Cleo"}}}},
    };
    for (const TCase& c : cases) {
        shown.clear();
        c.Enter();
        client.FlushGameEvents();
        EXPECT_EQ(shown, c.Expected) << c.Name;
    }
}

// The server pays the last allowances into the credits as it ends the game. Over TCP the update of that
// payout may reach a window after the status that says the game is over, or before it: either way the
// banner ranks the winners by the credits the game ended with, as every other window does. A game may end
// as its building stage closes, or in its operating stage: the end is told whichever the window saw last.
TEST_F(FormMainTest, TheGameEndRanksTheWinnersByTheCreditsTheGameEndedWith) {
    struct TRow {
        TPlayerID Player;
        const char* Name;
        int32_t Before; // in this window's cache when the game ends
        int32_t Final;  // as the server holds it after the payout
    };
    const TRow rows[] = {{7, "Anna", 20, 20}, {8, "Ben", 35, 51}, {9, "Cleo", 42, 42}};
    const auto info = [](TSessionID session, const TRow& row, int32_t credit) {
        return Format("SID %0:d PLAYERID %1:d QINFO \"%2:s\" #0000FF #000000 %3:d 0 0 0 0 0 0 0 0;",
                      {session, row.Player, row.Name, credit});
    };
    // What the server answers to the lines this window sent: the players' information as it holds it, and
    // the client's own markers.
    // The server answers each line at once, its commands in their order, but its lines in any: a line with
    // the window's marker first here, ahead of the information that other lines ask for.
    const auto answerAsTheServer = [&](TSessionID session) {
        for (int round = 0; round < 5; ++round) {
            std::vector<std::string> lines = TakeLines();
            if (lines.empty()) return;
            std::stable_partition(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("ECHO ") != std::string::npos;
            });
            for (const std::string& line : lines) {
                std::string reply;
                for (const std::string& part : SplitString(line, ';')) {
                    const std::string command(Trim(part));
                    if (command == Format("SID %0:d ?PLAYERINFO", {session}))
                        for (const TRow& row : rows)
                            reply += info(session, row, row.Final);
                    if (command.rfind("ECHO ", 0) == 0) reply += command + ";";
                }
                if (!reply.empty()) client.ReceiveText(reply);
            }
        }
    };
    using TShown = std::pair<int32_t, std::array<std::string, 3>>;
    std::vector<TShown> shown;
    TSessionID session = 0;
    // The payout reaches the window before the end, after it, or only in the answer to what the window asks
    // at the end.
    enum TPayout { kFirst, kAfter, kAsked };
    const std::pair<const char*, TPayout> runs[] = {{"OPERATINGSTAGE", kAfter}, {"OPERATINGSTAGE", kFirst},
                                                    {"OPERATINGSTAGE", kAsked}, {"BUILDINGSTAGE", kAfter},
                                                    {"BUILDINGSTAGE", kFirst},  {"BUILDINGSTAGE", kAsked}};
    for (const auto& [last, payout] : runs) {
        SCOPED_TRACE(payout == kFirst   ? "the payout first"
                     : payout == kAfter ? "the end first"
                                        : "no payout");
        SCOPED_TRACE(last);
        ++session;
        ActiveSession(session, {7, 8, 9});
        std::string before = Format("SID %0:d STATUS %1:s PLAYERID 8 ACTIVE;", {session, last});
        for (const TRow& row : rows)
            before += info(session, row, row.Before);
        client.ReceiveText(before);
        TFormMain& form = Form();
        form.Hooks.StageDialog = [&](QWidget*, int32_t stage, const std::array<std::string, 3>& places) {
            if (stage == 3) shown.push_back({stage, places});
        };
        TakeLines();
        shown.clear();
        const std::string end = Format("SID %0:d STATUS FINISHED;", {session});
        const std::string paid = info(session, rows[1], rows[1].Final);
        if (payout == kFirst) client.ReceiveText(paid);
        client.ReceiveText(end);
        if (payout == kAfter) client.ReceiveText(paid);
        answerAsTheServer(session);
        EXPECT_EQ(shown, (std::vector<TShown>{{3, {"BEN", "Cleo", "Anna"}}}));
    }
}

// The server pays the last allowances as it ends the game; the window asks for the players' information at
// the end and opens the end's box only after that information: while the box is up, the player frames
// behind it show the credits the game ended with. The server answers a line's commands in their order, in
// one reply, and that line may be answered before the window's other questions.
TEST_F(FormMainTest, TheGameEndsBoxOpensOverThePlayerFramesFinalCredits) {
    ActiveSession(1, {7, 8}, true);
    client.DoSetSessionInfoLoaded(1, true);
    client.DoSetSessionRounds(1, 3);
    client.DoSetSessionRunning(1, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    form.resize(1000, 700);
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.isVisible() && form.MapRenderer() != nullptr; }));
    // Ann's seat is this client's.
    client.ReceiveText("SID 1 STATUS OPERATINGSTAGE PLAYERID 7 ACTIVE;"
                       "SID 1 PLAYERID 7 QINFO Ann #0000FF #000000 20 9 0 0 0 0 1 1 0;"
                       "SID 1 PLAYERID 8 QINFO Ben #00FF00 #000000 35 9 0 0 0 0 0 0 0;");
    QCoreApplication::processEvents();
    auto* play = qobject_cast<TPanelGamePlay*>(form.GetSidePanel(1));
    ASSERT_NE(play, nullptr);
    const auto credits = [&] {
        std::map<TPlayerID, std::string> shown;
        for (TPlayerInfoFrame* frame : play->PlayerInfoFrames)
            if (frame != nullptr && frame->isVisibleTo(play) && frame->PlayerID != 0)
                shown[frame->PlayerID] = frame->CreditLabel->text().toStdString();
        return shown;
    };
    ASSERT_EQ(credits(), (std::map<TPlayerID, std::string>{{7, "020"}, {8, "035"}}));
    std::vector<std::map<TPlayerID, std::string>> behindTheBox;
    form.Hooks.StageDialog = [&](QWidget*, int32_t stage, const std::array<std::string, 3>&) {
        if (stage == 3) behindTheBox.push_back(credits());
    };
    TakeLines();
    client.ReceiveText("SID 1 STATUS FINISHED;");
    std::vector<std::string> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    std::stable_partition(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("ECHO ") != std::string::npos; });
    for (const std::string& line : lines) {
        std::string reply;
        for (const std::string& part : SplitString(line, ';')) {
            const std::string command(Trim(part));
            if (command == "SID 1 ?PLAYERINFO")
                reply += "SID 1 PLAYERID 7 QINFO Ann #0000FF #000000 20 9 0 0 0 0 1 1 0;"
                         "SID 1 PLAYERID 8 QINFO Ben #00FF00 #000000 51 9 0 0 0 0 0 0 0;";
            if (command.rfind("ECHO ", 0) == 0) reply += command + ";";
        }
        if (!reply.empty()) client.ReceiveText(reply);
    }
    EXPECT_EQ(behindTheBox, (std::vector<std::map<TPlayerID, std::string>>{{{7, "020"}, {8, "051"}}}));
}

// A client's requests may be answered out of order: a status asked for before the end can come after the
// one that says the game is over, and take the game back to its operating stage until the next status ends
// it again. The end is announced once, also when that happens while its banner is open (the banner's own
// event loop goes on reading replies) or after it was closed.
TEST_F(FormMainTest, AGameEndIsAnnouncedOnceAlsoWhenAStaleStatusFollowsIt) {
    ActiveSession(1, {7, 8});
    client.ReceiveText("SID 1 STATUS BUILDINGSTAGE;");
    TFormMain& form = Form();
    std::vector<int32_t> shown;
    const auto staleThenEnd = [&] {
        client.ReceiveText("SID 1 STATUS OPERATINGSTAGE PLAYERID 7 ACTIVE;");
        client.ReceiveText("SID 1 STATUS FINISHED;");
        client.ReceiveText("ECHO GAME_END 1;");
    };
    form.Hooks.StageDialog = [&](QWidget*, int32_t stage, const std::array<std::string, 3>&) {
        shown.push_back(stage);
        if (stage == 3 && shown.size() < 10) staleThenEnd(); // while the banner is open
    };
    client.ReceiveText("SID 1 STATUS OPERATINGSTAGE PLAYERID 7 ACTIVE;");
    client.ReceiveText("SID 1 STATUS FINISHED;");
    client.ReceiveText("ECHO GAME_END 1;");
    staleThenEnd(); // after it was closed
    EXPECT_EQ(shown, (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(client.IsSessionFinished(1));
}

// A game of two has no third place: the banner names nobody there.
TEST_F(FormMainTest, TheStageBannerNamesOnlyPlayersWhoHaveAPlace) {
    ActiveSession(1, {7, 8});
    client.DoSetPlayerName(1, 7, "Anna");
    client.DoSetPlayerCredit(1, 7, 30);
    client.DoSetPlayerName(1, 8, "Ben");
    client.DoSetPlayerCredit(1, 8, 50);
    client.DoSetOperatingStage(1, true);
    client.DoSetSessionFinished(1, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    std::array<std::string, 3> shown;
    form.Hooks.StageDialog = [&](QWidget*, int32_t, const std::array<std::string, 3>& places) {
        shown = places;
    };
    form.GameStageChanged(1);
    EXPECT_EQ(shown, (std::array<std::string, 3>{"BEN", "Anna", ""}));
}

// Players who end with the same credit share their place: the end box names them together at the first
// place they share, and the next player takes the place after those they fill, so that nobody reads a 20:20
// as second and third.
TEST_F(FormMainTest, TheEndBoxShowsPlayersWithTheSameCreditInOneSharedPlace) {
    struct TCase {
        const char* Name;
        std::vector<int32_t> Credits; // of Anna, Ben, Cleo, Dora
        std::array<std::string, 3> Shown;
    };
    const TCase cases[] = {
        {"no tie", {30, 50, 10}, {"BEN", "Anna", "Cleo"}},
        {"no tie, a fourth player without a place", {40, 30, 20, 10}, {"ANNA", "Ben", "Cleo"}},
        {"second and third", {20, 30, 20}, {"BEN", "Anna and Cleo (tied)", ""}},
        {"first and second", {30, 30, 10}, {"ANNA AND BEN (TIED)", "", "Cleo"}},
        {"all three", {20, 20, 20}, {"ANNA, BEN AND CLEO (TIED)", "", ""}},
        {"third and fourth", {40, 30, 20, 20}, {"ANNA", "Ben", "Cleo and Dora (tied)"}},
    };
    const char* const names[] = {"Anna", "Ben", "Cleo", "Dora"};
    TSessionID session = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ++session;
        std::vector<TPlayerID> players;
        for (size_t i = 0; i < c.Credits.size(); ++i)
            players.push_back(static_cast<TPlayerID>(7 + i));
        client.DoSetSessionExists(session, true);
        client.DoSetActiveSessionID(session);
        for (size_t i = 0; i < players.size(); ++i) {
            client.DoSetPlayerExists(session, players[i], true);
            client.DoSetPlayerName(session, players[i], names[i]);
            client.DoSetPlayerCredit(session, players[i], c.Credits[i]);
        }
        client.DoSetOperatingStage(session, true);
        client.DoSetSessionFinished(session, true);
        client.FlushGameEvents();
        TFormMain form(client); // the window's own end box
        std::vector<std::array<std::string, 3>> shown;
        testing::CloseModalDialogs([&] { form.GameStageChanged(session); },
                                   [&](QDialog& dialog) {
                                       auto* box = qobject_cast<TFormGameStageChange*>(&dialog);
                                       ASSERT_NE(box, nullptr);
                                       QCoreApplication::processEvents();
                                       shown.push_back({box->Label1->text().toStdString(),
                                                        box->Label3->text().toStdString(),
                                                        box->Label4->text().toStdString()});
                                   });
        EXPECT_EQ(shown, (std::vector<std::array<std::string, 3>>{c.Shown}));
    }
}

// The game options dialog's help key opens the page of the shown tab through the window's opener.
TEST_F(FormMainTest, GameOptionsHelpOpensThroughTheWindowsOpener) {
    ActiveSession(1, {7}, true);
    TFormMain form(client);
    std::vector<std::string> pages;
    form.OpenHelpPage = [&](const std::string& page) { pages.push_back(page); };
    QTimer helper;
    int tries = 0;
    QObject::connect(&helper, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TSessionOptions*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (++tries > 500) helper.stop(); // bounded: a dialog that never shows ends the wait
            return;
        }
        auto* tabs = dialog->findChild<QTabWidget*>("PageControl1");
        auto* help = dialog->findChild<QShortcut*>();
        if (tabs != nullptr && help != nullptr)
            for (int page = 0; page < tabs->count(); ++page) {
                tabs->setCurrentIndex(page);
                emit help->activated();
            }
        dialog->reject();
    });
    helper.start(10);
    form.ActionGameSessionOptionsExecute();
    helper.stop();
    std::vector<std::string> expected;
    for (const int32_t context : {126, 127, 128, 125})
        expected.push_back(TFormMain::HelpPagePath(context));
    EXPECT_EQ(pages, expected);
    for (const std::string& page : pages)
        EXPECT_TRUE(IsHelpPageShipped(page)) << page;
}

// Without a program to show the pages, asking for help says so instead of doing nothing; the first steps
// page that the first start opens unasked says so in a passing note, not a box to click away.
TEST_F(FormMainTest, HelpWithoutABrowserSaysSo) {
    TFormMain form(client);
    std::vector<std::string> errors;
    form.ShowError = [&](const std::string& caption, const std::string& text) {
        errors.push_back(caption + ": " + text);
    };
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    form.show();
    const bool shown = WaitUntil([&] { return form.MapRenderer() != nullptr; });
    EXPECT_TRUE(shown);
    EXPECT_FALSE(TAppSettings().ReadBoolDefault("FirstUse", true));
    EXPECT_EQ(errors, std::vector<std::string>{});
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.ToastMessage()->isVisible());
    EXPECT_EQ(form.ToastMessageText()->text().toStdString(),
              "No web browser was found to show the help pages.")
        << "the first steps page, said plainly to a new player";
    form.OpenHelpPage(TFormMain::HelpPagePath(125));
    qputenv("PATH", path);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Help: No program was found to show the help page " + TFormMain::HelpPagePath(125) + ".");
}

// Content that needs more room than the stored width widens its side for as long as it needs it; the
// width of that moment never becomes the side's.
TEST_F(FormMainTest, ASideGivesBackTheRoomItsContentNoLongerNeeds) {
    TFormMain& form = Form();
    form.Hooks.CreateSidePanel = [](TPanelKind, QWidget* parent) { return new TSidePanel(parent); };
    form.resize(1000, 700);
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    TSidePanel* panel = form.ShowSidePanel(spGamePlay, 1);
    ASSERT_NE(panel, nullptr);
    QWidget* side = form.findChild<QWidget*>("LeftPanel");
    EXPECT_TRUE(WaitUntil([&] { return side->width() == 200; })) << side->width();

    panel->setMinimumWidth(450);
    EXPECT_TRUE(WaitUntil([&] { return side->width() >= 450; })) << side->width();
    form.resize(1000, 710); // the window lays its sides out again meanwhile
    EXPECT_TRUE(WaitUntil([&] { return form.height() == 710; }));
    panel->setMinimumWidth(0);
    EXPECT_TRUE(WaitUntil([&] { return side->width() == 200; })) << side->width();
    EXPECT_EQ(form.GetSidePanelWidth(1), 200);
}

// The log opens 100 pixels wide the first time, later as wide as the user left it.
TEST_F(FormMainTest, CommunicationLogKeepsItsWidth) {
    const auto logWidth = [this](int32_t expected) {
        TFormMain& form = Form();
        form.resize(1000, 700);
        form.show();
        EXPECT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
        form.ActionDebugCommunicationLogExecute();
        WaitUntil([&] { return form.LogPanel()->width() == expected; });
        return form.LogPanel()->width();
    };
    EXPECT_EQ(logWidth(100), 100);
    auto* splitter = Form().findChild<QSplitter*>("MainSplitter");
    ASSERT_NE(splitter, nullptr);
    QList<int> sizes = splitter->sizes();
    sizes[1] -= 300 - sizes[3];
    sizes[3] = 300;
    splitter->setSizes(sizes);
    emit splitter->splitterMoved(splitter->width() - 300, 3); // as a drag of the log's handle reports it
    EXPECT_EQ(TAppSettings().ReadInteger("CommunicationLogWidth"), 300);
    Form().close();
    DestroyForm();
    EXPECT_EQ(logWidth(300), 300);
}

} // namespace
} // namespace tolvane
