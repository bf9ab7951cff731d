// The sessions panel: the list's texts and order, the details of the active session, the player frames,
// and what the user's clicks send.

#include "client/ui/GameSessionsPanel.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "client/ui/ColorButton.h"
#include "client/ui/PlayerNameFrame.h"
#include "client/ui/tests/DialogTestSupport.h"
#include "client/ui/tests/ShownTextSupport.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using Lines = std::vector<std::string>;

const std::string kThin = "\xE2\x80\x89";

class GameSessionsPanelTest : public TDialogTest {
protected:
    GameSessionsPanelTest() { client.SetMapExists("Nordland", true); }

    TPanelGameSessions& Panel() {
        if (!panel_) {
            panel_ = std::make_unique<TPanelGameSessions>(
                client, [this](const std::string& name) { return Named(name); },
                [this](const std::string& map) { return Named("map " + map); });
            panel_->Clock = [this] { return now; };
            panel_->ResourceFolder = ClientDataFolder();
            panel_->resize(400, 600);
        }
        return *panel_;
    }

    QAction* Named(const std::string& name) {
        QAction*& action = actions_[name];
        if (!action) {
            action = new QAction(QString::fromStdString(name), &actionOwner_);
            action->setObjectName(QString::fromStdString(name));
            // As in the main window: the toggles show a state.
            action->setCheckable(name.find("Toggle") != std::string::npos);
        }
        return action;
    }

    // A session created the given number of minutes ago.
    void Session(TSessionID sessionID, const std::string& name, int minutesAgo = 0) {
        client.DoSetSessionExists(sessionID, true);
        client.DoSetSessionName(sessionID, name);
        client.DoSetSessionDate(sessionID, now - minutesAgo / 1440.0);
        client.FlushGameEvents();
    }

    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        for (const TSessionID sessionID : Panel().ListedSessions())
            names.push_back(Panel().GameSessionsGetText(sessionID, 0));
        return names;
    }

    // This client plays in the session: one of its players is connected here.
    void Open(TSessionID sessionID) {
        client.DoSetPlayerExists(sessionID, 99, true);
        client.DoSetPlayerConnected(sessionID, 99, true);
        client.FlushGameEvents();
    }

    TSessionID Selected() { return Panel().GetNodeSessionID(Panel().GameSessions->currentIndex()); }

    // The panel laid out and shown in a dock of the given width, as the main window docks it.
    struct TDock {
        TDock(TPanelGameSessions& panel, int width) : Panel(panel) {
            auto* layout = new QVBoxLayout(&Widget);
            layout->addWidget(&panel);
            Widget.resize(width, 600);
            Widget.show();
        }
        ~TDock() { Panel.setParent(nullptr); } // the fixture owns the panel
        QWidget Widget;
        TPanelGameSessions& Panel;
    };

    TFramePlayerName* Frame(const char* name) {
        return Panel().PlayersPanel->findChild<TFramePlayerName*>(name);
    }

    TDateTime now = EncodeDateTime(2026, 3, 4, 12, 0, 0);

private:
    QObject actionOwner_;
    std::map<std::string, QAction*> actions_;
    std::unique_ptr<TPanelGameSessions> panel_;
};

TEST_F(GameSessionsPanelTest, AgeColumnSwitchesUnitsAtTheHourAndTheDay) {
    const struct {
        int Minutes;
        std::string Text;
    } cases[] = {{0, "0" + kThin + "min"},
                 {59, "59" + kThin + "min"},
                 {60, "1" + kThin + "h 0" + kThin + "min"},
                 {1439, "23" + kThin + "h 59" + kThin + "min"},
                 {1440, "1" + kThin + "d"},
                 {2879, "1" + kThin + "d"}};
    Session(1, "Game");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Minutes);
        client.DoSetSessionDate(1, now - c.Minutes / 1440.0);
        EXPECT_EQ(Panel().GameSessionsGetText(1, 1), c.Text);
    }
    client.DoSetSessionDate(1, now - (60 * 60 - 1) / 86400.0);
    EXPECT_EQ(Panel().GameSessionsGetText(1, 1), "59" + kThin + "min") << "a second short of the hour";
}

TEST_F(GameSessionsPanelTest, ListsOldestFirstAndSortsNamesWithoutAsciiCase) {
    Session(1, "beta", 30);
    Session(2, "Alpha", 10);
    Session(3, "CHARLIE", 3000);
    EXPECT_EQ(sent, (Lines{})) << "nothing before the panel exists";
    Panel();
    EXPECT_EQ(sent, (Lines{"?SESSIONLIST;"}));
    EXPECT_EQ(ListedNames(), (Lines{"CHARLIE", "beta", "Alpha"}));
    Session(4,
            "\xC3\xA9"
            "clair",
            20); // é: not an ASCII letter, so after every ASCII name
    Session(5, "Zulu", 5);
    Panel().AddSession(4);
    Panel().AddSession(5);
    EXPECT_EQ(ListedNames(), (Lines{"CHARLIE", "beta",
                                    "\xC3\xA9"
                                    "clair",
                                    "Alpha", "Zulu"}));

    Panel().GameSessions->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(ListedNames(), (Lines{"Alpha", "beta", "CHARLIE", "Zulu",
                                    "\xC3\xA9"
                                    "clair"}));
    Panel().RemoveSession(2);
    Panel().RemoveSession(77);
    EXPECT_EQ(ListedNames(), (Lines{"beta", "CHARLIE", "Zulu",
                                    "\xC3\xA9"
                                    "clair"}));
    EXPECT_FALSE(Panel().FindSessionNode(2).isValid());
}

TEST_F(GameSessionsPanelTest, DetailsFollowTheActiveSession) {
    Session(1, "One");
    Session(2, "Two");
    Panel().UpdateView();
    EXPECT_TRUE(Panel().SessionInfoPanel->isHidden());
    EXPECT_EQ(Selected(), 0u);

    client.DoSetActiveSessionID(2);
    Open(2);
    Panel().UpdateView();
    EXPECT_FALSE(Panel().SessionInfoPanel->isHidden());
    EXPECT_FALSE(Panel().PlayersPanel->isHidden());
    EXPECT_EQ(Panel().SessionNameL->text(), "Two");
    EXPECT_EQ(Selected(), 2u);
    EXPECT_TRUE(Panel().ConnectButton->isChecked());
    EXPECT_TRUE(Panel().RunningSessionLabel->isHidden());
    EXPECT_FALSE(Panel().CountryFlag->pixmap().isNull()) << "the unknown flag";
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(2), 5);
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(1), 2);
    client.DoSetSessionRunning(1, true);
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(1), 1);

    // A session the cache does not know: the old details stay, the selection goes.
    client.DoSetActiveSessionID(9);
    Panel().UpdateView();
    EXPECT_FALSE(Panel().SessionInfoPanel->isHidden());
    EXPECT_EQ(Panel().SessionNameL->text(), "Two");
    EXPECT_FALSE(Panel().GameSessions->currentIndex().isValid());
    EXPECT_TRUE(Panel().GameSessions->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(sent, (Lines{"?SESSIONLIST;"})) << "refreshing sends nothing";
}

TEST_F(GameSessionsPanelTest, TheBannerSaysWhetherTheGameRunsOrHasFinished) {
    Session(1, "One");
    client.DoSetActiveSessionID(1);
    Open(1);
    client.DoSetSessionRunning(1, true);
    Panel().UpdateView();
    EXPECT_FALSE(Panel().RunningSessionLabel->isHidden());
    EXPECT_EQ(Panel().RunningSessionLabel->text().toStdString(), "Game is running");

    client.DoSetSessionFinished(1, true);
    client.FlushGameEvents();
    Panel().UpdateView();
    EXPECT_FALSE(Panel().RunningSessionLabel->isHidden());
    EXPECT_EQ(Panel().RunningSessionLabel->text().toStdString(), "Game is finished");
}

// A finished game stays running on the server until the server restarts; either way the list and the
// banner tell it as finished, not as a game in play or one waiting for its start.
TEST_F(GameSessionsPanelTest, AFinishedGameReadsAsFinishedAlsoAfterARestart) {
    Session(1, "Running");
    Session(2, "Paused");
    Session(3, "Finished");
    Session(4, "Finished, restarted");
    client.DoSetSessionRunning(1, true);
    client.DoSetSessionRunning(3, true);
    client.DoSetSessionFinished(3, true);
    client.DoSetSessionFinished(4, true);
    client.FlushGameEvents();
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(1), 1);
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(2), 2);
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(3), 3);
    EXPECT_EQ(Panel().GameSessionsGetImageIndex(4), 3);

    client.DoSetActiveSessionID(4);
    Open(4);
    Panel().UpdateView();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Panel().RunningSessionLabel->isHidden());
    EXPECT_EQ(Panel().RunningSessionLabel->text().toStdString(), "Game is finished");
    EXPECT_FALSE(Panel().StartGameButton->isEnabled()) << "nothing starts it again";
}

// The server's list tells only whether each game runs: a game finished before the server restarted is
// listed like a paused one. A game this client never opened reads as finished once its information, which
// the list asks for, is in; running and paused games keep their signs.
// A finished game stays running on the server until it restarts: a client that never opened it lists it as
// finished all the same, before the restart and after it.
TEST_F(GameSessionsPanelTest, AFinishedGameNeverOpenedReadsAsFinished) {
    const std::string list = "SESSIONLIST 1 Running 1 2026-01-02T03:04:05Z 2 Paused 0 2026-01-02T03:04:05Z "
                             "3 Finished 0 2026-01-02T03:04:05Z 4 Waiting 0 2026-01-02T03:04:05Z "
                             "5 Ended 1 2026-01-02T03:04:05Z;";
    const auto info = [](TSessionID id, bool running, int rounds, int races, bool building) {
        return Format(
            "SID %0:d QINFO Game 2026-01-02T03:04:05Z Nordland %1:d 0 0 2 6 0 0 %4:d 0 %2:d 5 2 0 0 %3:d;",
            {id, running ? 1 : 0, rounds, races, building ? 1 : 0});
    };
    client.ReceiveText(list);
    TDock dock(Panel(), 400);
    QCoreApplication::processEvents();
    const std::vector<std::string> asked = sent;
    Serve({{"?SESSIONLIST", list},
           {"SID 1 ?QINFO", info(1, true, 3, 0, true)},
           {"SID 2 ?QINFO", info(2, false, 4, 0, true)},
           {"SID 3 ?QINFO", info(3, false, 12, 4, false)},
           {"SID 4 ?QINFO", info(4, false, 0, 0, false)},
           {"SID 5 ?QINFO", info(5, true, 12, 4, false)}});
    Panel().UpdateView();
    QCoreApplication::processEvents();
    std::string askedText;
    for (const std::string& line : asked)
        askedText += line;
    EXPECT_NE(askedText.find("SID 5 ?QINFO"), std::string::npos) << "a running game may have ended";
    const auto sign = [this](TSessionID id) {
        const QIcon shown = Panel()
                                .GameSessions->model()
                                ->data(Panel().FindSessionNode(id), Qt::DecorationRole)
                                .value<QIcon>();
        for (const auto& [name, icon] :
             {std::pair{"play", QStyle::SP_MediaPlay}, std::pair{"pause", QStyle::SP_MediaPause},
              std::pair{"stop", QStyle::SP_MediaStop}})
            if (shown.pixmap(16).toImage() == Panel().style()->standardIcon(icon).pixmap(16).toImage())
                return std::string(name);
        return std::string("other");
    };
    EXPECT_EQ(sign(1), "play");
    EXPECT_EQ(sign(2), "pause") << "paused in its building stage";
    EXPECT_EQ(sign(3), "stop") << "finished";
    EXPECT_EQ(sign(4), "pause") << "never started";
    EXPECT_EQ(sign(5), "stop") << "finished, still running on the server";
}

// Players are added while a game is set up; a running or finished game offers no "Add player".
TEST_F(GameSessionsPanelTest, OnlyAGameBeingSetUpOffersToAddAPlayer) {
    Session(1, "One");
    client.DoSetActiveSessionID(1);
    client.DoSetSessionMaxPlayers(1, 6);
    Open(1);
    TDock dock(Panel(), 400);
    const struct {
        const char* Name;
        bool Running, Finished, Offered;
    } cases[] = {
        {"set up", false, false, true}, {"running", true, false, false}, {"finished", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        client.DoSetSessionRunning(1, c.Running);
        client.DoSetSessionFinished(1, c.Finished);
        client.FlushGameEvents();
        Panel().UpdateView();
        SettleLayouts();
        EXPECT_EQ(Panel().AddPlayerPanel->isVisible(), c.Offered);
        EXPECT_EQ(Panel().AddPlayerButton->isEnabled(), c.Offered);
    }
}

TEST_F(GameSessionsPanelTest, RenamingSendsOnceAndARunningGameIgnoresClicks) {
    Session(1, "Old");
    ActiveSession(1, {});
    Panel().UpdateView();
    sent.clear();
    Panel().SessionNameLClick();
    ASSERT_FALSE(Panel().SessionNameE->isHidden());
    EXPECT_TRUE(Panel().SessionNameL->isHidden());
    EXPECT_EQ(Panel().SessionNameE->text(), "Old");
    Panel().SessionNameE->setText("New");
    Panel().SessionNameEEditingDone();
    Panel().SessionNameEExit(); // the focus leaving the box afterwards
    EXPECT_EQ(sent, (Lines{"SID 1 NAME \"New\";"}));
    EXPECT_EQ(Panel().SessionNameL->text(), "New");
    EXPECT_TRUE(Panel().SessionNameE->isHidden());

    // The name goes to the session it was begun for, and nowhere once that session is gone.
    Session(2, "Other");
    Panel().SessionNameLClick();
    Panel().SessionNameE->setText("Newer");
    client.DoSetActiveSessionID(2);
    client.FlushGameEvents();
    Panel().SessionNameEExit();
    EXPECT_EQ(sent.back(), "SID 1 NAME \"Newer\";");
    Panel().SessionNameLClick();
    Panel().SessionNameE->setText("Lost");
    client.DoSetSessionExists(2, false);
    client.FlushGameEvents();
    Panel().SessionNameEExit();
    EXPECT_EQ(sent.size(), 2u);
    client.DoSetActiveSessionID(1);
    sent.resize(1);

    client.DoSetSessionRunning(1, true);
    client.FlushGameEvents();
    Panel().UpdateView();
    EXPECT_FALSE(Panel().RunningSessionLabel->isHidden());
    Panel().SessionNameLClick();
    Panel().CountryFlagClick();
    EXPECT_TRUE(Panel().SessionNameE->isHidden());
    EXPECT_FALSE(Panel().MapSelectionMenu->isVisible());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(GameSessionsPanelTest, PlayerFramesAreKeptFreedAndMadeByPosition) {
    Session(1, "Game");
    ActiveSession(1, {11, 12, 13, 14});
    client.DoSetSessionMaxPlayers(1, 4);
    client.DoSetPlayerControlled(1, 12, true);
    Panel().UpdateView();
    for (const char* name : {"Player1", "Player2", "Player3", "Player4"})
        ASSERT_NE(Frame(name), nullptr) << name;
    TFramePlayerName* first = Frame("Player1");
    TFramePlayerName* second = Frame("Player2");
    EXPECT_EQ(second->PlayerID, 12u);
    EXPECT_EQ(second->FPlayerNameButton->defaultAction(), Named("ActionGamePlayer1Connected"));
    EXPECT_FALSE(second->FPlayerColor->isHidden()) << "controlled here and not running: editable";
    EXPECT_TRUE(first->FPlayerColor->isHidden());
    EXPECT_FALSE(Panel().AddPlayerButton->isEnabled());

    client.DoSetPlayerExists(1, 13, false);
    client.DoSetPlayerExists(1, 14, false);
    client.FlushGameEvents();
    Panel().UpdateView();
    EXPECT_EQ(Frame("Player1"), first);
    EXPECT_EQ(Frame("Player2"), second);
    EXPECT_EQ(Frame("Player3"), nullptr);
    EXPECT_EQ(Frame("Player4"), nullptr);
    EXPECT_TRUE(Panel().AddPlayerButton->isEnabled());

    client.DoSetSessionRunning(1, true);
    client.DoSetPlayerExists(1, 15, true);
    client.DoSetPlayerExists(1, 16, true);
    client.FlushGameEvents();
    Panel().UpdateView();
    ASSERT_NE(Frame("Player4"), nullptr);
    EXPECT_EQ(Frame("Player4")->PlayerID, 16u);
    EXPECT_TRUE(second->FPlayerColor->isHidden()) << "no changes while the game runs";
    EXPECT_TRUE(second->FDeleteButton->isHidden());
}

TEST_F(GameSessionsPanelTest, ClicksInTheListChooseAndOpenSessions) {
    Session(1, "One", 20);
    Session(2, "Two", 10);
    Panel().show();
    QTreeView& list = *Panel().GameSessions;
    const auto chose = [this](TSessionID sessionID) {
        const std::string echo = Format("ECHO ACTIVESESSION %0:d;", {sessionID});
        return !sent.empty() && sent.back().rfind(echo, 0) == 0;
    };
    sent.clear();

    list.setCurrentIndex(Panel().FindSessionNode(1));
    EXPECT_TRUE(WaitUntil([&] { return chose(1); }, 5000)) << "after the list's short delay";

    const QRect second = list.visualRect(Panel().FindSessionNode(2));
    EXPECT_TRUE(Panel().GameSessionsContextPopup(second.center()));
    EXPECT_TRUE(chose(2)) << "before the menu opens";
    EXPECT_EQ(Selected(), 2u);
    EXPECT_TRUE(Panel().SessionPopupMenu->isVisible());
    Panel().SessionPopupMenu->close();
    sent.clear();
    EXPECT_FALSE(Panel().GameSessionsContextPopup(QPoint(5, list.viewport()->height() - 5)));
    EXPECT_FALSE(Panel().SessionPopupMenu->isVisible());
    EXPECT_TRUE(sent.empty());

    client.DoSetActiveSessionID(2);
    Open(2);
    sent.clear();
    Panel().GameSessionsNodeDblClick(Panel().FindSessionNode(1));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().rfind("SID 2 DISCONNECT; SID 2 NOTIFY FALSE;ECHO ACTIVESESSION 1;", 0), 0u)
        << sent.front();
    EXPECT_EQ(sent.size(), 1u) << "the session is opened once";
    sent.clear();
    client.DoSetActiveSessionID(1);
    client.FlushGameEvents();
    Panel().GameSessionsNodeDblClick(Panel().FindSessionNode(1));
    ASSERT_EQ(sent.size(), 1u) << "the active session, not yet opened, is opened";
    EXPECT_EQ(sent.front().rfind("ECHO ACTIVESESSION 1;", 0), 0u) << sent.front();
    ASSERT_EQ(Panel().MapSelectionMenu->actions().size(), 1);
    EXPECT_EQ(Panel().MapSelectionMenu->actions()[0], Named("map Nordland"));
}

// A double click joins the game and takes a seat that nobody holds once the server has told who holds
// which: on a server the first free seat of a person, in a local game every free seat (one person plays
// them all, the computer's too).
TEST_F(GameSessionsPanelTest, ADoubleClickTakesAFreeSeatOnceThePlayersAreKnown) {
    struct TCase {
        const char* Name;
        uint16_t Port;
        Lines Connects;
    };
    const TCase cases[] = {
        {"server", 7777, {"SID 1 PLAYERID 8 CONNECT;"}},
        {"local",
         0,
         {"SID 1 PLAYERID 8 CONNECT;", "SID 1 PLAYERID 9 CONNECT;", "SID 1 PLAYERID 10 CONNECT;"}},
    };
    const auto connects = [this] {
        Lines lines;
        for (const std::string& line : sent)
            if (line.find(" CONNECT;") != std::string::npos)
                lines.push_back(line.substr(0, line.find(';') + 1));
        sent.clear();
        return lines;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client.SetPort(c.Port);
        client.DoSetActiveSessionID(0);
        Session(1, "One");
        Panel().show();
        Panel().GameSessionsNodeDblClick(Panel().FindSessionNode(1));
        client.ReceiveText("ECHO ACTIVESESSION 1;");
        client.FlushGameEvents();
        Panel().UpdateView();
        EXPECT_EQ(connects(), Lines{}) << "no seat is known yet";

        // Player 7 is held by another client; 9 is the computer's.
        for (const TPlayerID player : {7, 8, 9, 10})
            client.DoSetPlayerExists(1, player, true);
        client.FlushGameEvents();
        Panel().UpdateView();
        EXPECT_EQ(connects(), Lines{}) << "who holds the seats is not known yet";
        client.DoSetPlayerAI(1, 9, true);
        for (const TPlayerID player : {8, 9, 10})
            client.DoSetPlayerControlled(1, player, true);
        client.DoSetSessionInfoLoaded(1, true); // the game's information: one being set up
        client.FlushGameEvents();
        Panel().UpdateView();
        EXPECT_EQ(connects(), c.Connects);
        Panel().UpdateView();
        EXPECT_EQ(connects(), Lines{}) << "the seats are asked for once";
        client.DoSetSessionExists(1, false);
        client.FlushGameEvents();
    }
}

// The main window makes its map actions anew on every connection; the panel may outlive one.
TEST_F(GameSessionsPanelTest, TheMapMenuHoldsTheMapsOfTheLatestConnection) {
    Session(1, "Game");
    ActiveSession(1, {});
    Panel().UpdateView();
    client.SetMapExists("Sudland", true);
    Panel().CountryFlagClick();
    const QList<QAction*> listed = Panel().MapSelectionMenu->actions();
    Panel().MapSelectionMenu->close();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], Named("map Nordland"));
    EXPECT_EQ(listed[1], Named("map Sudland"));
}

TEST_F(GameSessionsPanelTest, ASessionWithoutANameShowsItsId) {
    Session(6, "");
    Panel().AddSession(9); // listed before the cache knows it
    const struct {
        TSessionID Session;
        std::string Shown;
    } cases[] = {{9, "9"}, {6, "Game 6"} /* the cache names an unnamed session it knows */};
    for (const auto& c : cases) {
        EXPECT_EQ(Panel().GameSessionsGetText(c.Session, 0), c.Shown) << c.Session;
        EXPECT_EQ(Panel().FindSessionNode(c.Session).data().toString().toStdString(), c.Shown)
            << "what the list shows for " << c.Session;
    }
}

TEST_F(GameSessionsPanelTest, TheSessionsNameShowsAsItStands) {
    Session(1, kMarkupName);
    ActiveSession(1, {});
    Panel().UpdateView();
    const TLabelsShowing labels = LabelsShowing(Panel(), kMarkupName);
    EXPECT_EQ(labels.Count, 1) << "the details' name";
    EXPECT_EQ(labels.ReadAsMarkup, Lines{});
}

TEST_F(GameSessionsPanelTest, TheNameColumnTakesHalfTheLaidOutListUntilTheUserSizesIt) {
    // The panel is made before its dock gives it a width, as the main window does.
    TDock dock(Panel(), 500);
    QTreeView& list = *Panel().GameSessions;
    for (const int width : {500, 700}) {
        dock.Widget.resize(width, 600);
        SettleLayouts();
        EXPECT_GT(list.width(), width - 50);
        EXPECT_EQ(list.columnWidth(0), list.width() / 2);
    }

    list.header()->resizeSection(0, 77);
    dock.Widget.resize(400, 600);
    SettleLayouts();
    EXPECT_LT(list.width(), 400);
    EXPECT_EQ(list.columnWidth(0), 77) << "the user's width stays";
}

TEST_F(GameSessionsPanelTest, LongNamesAreClippedInsideThePanel) {
    Session(1, "Game");
    ActiveSession(1, {11, 12});
    client.DoSetPlayerName(1, 12, "Bob");
    client.DoSetPlayerControlled(1, 12, true);
    Open(1);
    Panel().UpdateView();
    SettleLayouts();
    const int width = Panel().minimumSizeHint().width() + 20;
    TDock dock(Panel(), width);

    const std::string longName(150, 'W');
    client.DoSetSessionName(1, longName);
    client.DoSetPlayerName(1, 12, longName);
    client.FlushGameEvents();
    Named("ActionGamePlayer1Connected")->setText(QString::fromStdString(longName)); // as the main window does
    Panel().UpdateView();
    TFramePlayerName* frame = Frame("Player2");
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->FDeleteButton->isHidden());
    SettleLayouts();
    EXPECT_LE(Panel().width(), width) << "the panel would push the map aside";
    const QPoint corner = frame->FDeleteButton->mapTo(&Panel(), frame->FDeleteButton->rect().bottomRight());
    EXPECT_LT(corner.x(), Panel().width()) << "the long-named player could not be deleted";
}

// Two people play one game on a server, each from his own client and settings. The server binds no seat to
// a user: after its restart every seat is free, whoever opens the game first. Each client takes back only
// the seat it held; a seat it never held waits for the person to pick it by its name.
class SeatsAfterARestartTest : public TDialogTest {
protected:
    struct TPerson {
        // The person's settings are in the folder: a program started again reads the same.
        TPerson(TClientID id, std::string config) : ClientID(id), Config(std::move(config)) {
            Client.RegisterReplyHandlers();
            Client.SetHost("Game.Example");
            Client.SetPort(7777);
            Client.OnCommandSent = [this](TTolvaneClient&, int32_t, const std::string& text) {
                for (const std::string& part : SplitString(text, ';'))
                    if (part.find(" CONNECT") != std::string::npos)
                        Connects.push_back(std::string(Trim(part)) + ";");
            };
            for (int i = 0; i < 6; ++i) {
                // As the main window's seat actions: captioned with the player's name, they take the seat.
                auto* action = new QAction(&ActionOwner);
                QObject::connect(action, &QAction::triggered, [this, i] {
                    const TSessionID session = Client.GetActiveSessionID();
                    Client.SetPlayerConnected(session, Client.GetPlayerIDAt(session, i), true);
                });
                Actions[Format("ActionGamePlayer%0:dConnected", {i})] = action;
            }
            Panel = std::make_unique<TPanelGameSessions>(
                Client,
                [this](const std::string& name) {
                    const auto found = Actions.find(name);
                    return found == Actions.end() ? nullptr : found->second;
                },
                nullptr);
            Panel->resize(400, 600);
            Client.ConnectionStateChanged(TCommandClient::kConnecting);
        }
        ~TPerson() { Panel.reset(); }

        // Runs with this person's own settings folder.
        void Do(const std::function<void()>& step) {
            TEnvironment environment;
            environment.Set("XDG_CONFIG_HOME", Config);
            step();
        }
        void Receive(const std::string& text) {
            Do([&] {
                Client.ReceiveText(text);
                Client.FlushGameEvents();
                // As the main window keeps its seat actions: a seat another client holds cannot be taken.
                for (int i = 0; i < Client.GetSessionPlayerCount(1); ++i) {
                    const TPlayerID player = Client.GetPlayerIDAt(1, i);
                    QAction* action = Actions[Format("ActionGamePlayer%0:dConnected", {i})];
                    action->setText(QString::fromStdString(Client.GetPlayerName(1, player)));
                    action->setEnabled(Client.IsPlayerConnected(1, player) ||
                                       Client.IsPlayerControlled(1, player));
                }
                Panel->UpdateView();
                QCoreApplication::processEvents();
            });
        }
        Lines TakeConnects() {
            Lines taken;
            taken.swap(Connects);
            return taken;
        }

        TClientID ClientID;
        std::string Config;
        TEventQueue Queue;
        TFakeTransportClient Client{Queue};
        QObject ActionOwner;
        std::map<std::string, QAction*> Actions;
        std::unique_ptr<TPanelGameSessions> Panel;
        Lines Connects;
    };

    // The server's answers to a client opening the game: the game, its players and who holds each.
    std::string PlayerInfo(const TPerson& viewer) const {
        const bool seated = std::any_of(holders_.begin(), holders_.end(),
                                        [&](const auto& holder) { return holder.second == viewer.ClientID; });
        std::string text =
            Format("ECHO ACTIVESESSION 1; SID 1 QINFO \"Duel\" 2026-01-02T03:04:05Z \"\" %0:d -1 0 2 6 0 "
                   "%1:d %2:d 0 "
                   "%3:d 0 0 0 0 0;",
                   {running_ ? 1 : 0, seated ? 1 : 0, rounds_ > 0 || running_ ? 1 : 0, rounds_});
        for (const auto& [player, name] : std::map<TPlayerID, std::string>{{11, "Ann"}, {12, "Bob"}}) {
            const TClientID holder = holders_.count(player) ? holders_.at(player) : 0;
            text += Format("SID 1 PLAYERID %0:d QINFO \"%1:s\" #0000FF #000000 0 0 0 0 0 0 %2:d %3:d 0;",
                           {player, name, holder == viewer.ClientID ? 1 : 0,
                            holder == 0 || holder == viewer.ClientID ? 1 : 0});
        }
        return text;
    }

    // The person double-clicks the game and the server answers.
    void Open(TPerson& person) {
        person.Do([&] {
            person.Client.DoSetSessionExists(1, true);
            person.Client.DoSetSessionName(1, "Duel");
            person.Client.DoSetSessionRunning(1, running_);
            person.Client.FlushGameEvents();
            // As the main window lists a game the client learns of.
            if (!person.Panel->FindSessionNode(1).isValid()) person.Panel->AddSession(1);
            person.Panel->show();
            person.Panel->GameSessionsNodeDblClick(person.Panel->FindSessionNode(1));
        });
        person.Receive(PlayerInfo(person));
    }

    // The server grants every seat the person asked for that nobody holds.
    void Grant(TPerson& person, const Lines& connects) {
        for (const std::string& line : connects) {
            const TPlayerID player =
                static_cast<TPlayerID>(std::stoi(line.substr(line.find("PLAYERID ") + 9)));
            ASSERT_EQ(holders_.count(player), 0u) << line;
            holders_[player] = person.ClientID;
            person.Receive(Format("SID 1 PLAYERID %0:d CONNECT OK;", {player}));
        }
    }

    // The server stops and starts again: no client holds a seat, every client has lost its connection, and
    // the game it loads is not running.
    void Restart(std::initializer_list<TPerson*> people) {
        holders_.clear();
        running_ = false;
        for (TPerson* person : people)
            person->Do([&] {
                person->Client.ConnectionStateChanged(TCommandClient::kDisconnected);
                person->Client.ConnectionStateChanged(TCommandClient::kConnecting); // and again
            });
    }

    std::map<TPlayerID, TClientID> holders_;
    bool running_ = false;
    int32_t rounds_ = 0;
};

TEST_F(SeatsAfterARestartTest, EachClientTakesBackTheSeatItHeldAndNoOther) {
    TPrivateFolder annsFolder, bobsFolder, cidsFolder;
    TPerson ann(1, annsFolder.Path()), bob(2, bobsFolder.Path());
    // Ann created the game in seat 11 and left seat 12 free; Bob joins it in the free seat.
    holders_[11] = ann.ClientID;
    ann.Receive(PlayerInfo(ann) + "SID 1 PLAYERID 11 CONNECT OK;");
    Open(bob);
    const Lines joined = bob.TakeConnects();
    ASSERT_EQ(joined, Lines{"SID 1 PLAYERID 12 CONNECT;"}) << "joining a game being set up";
    Grant(bob, joined);
    running_ = true;
    rounds_ = 2;

    // After the restart Bob opens the game first: his own seat, not Ann's, which comes first.
    Restart({&ann, &bob});
    Open(bob);
    const Lines bobsSeat = bob.TakeConnects();
    EXPECT_EQ(bobsSeat, Lines{"SID 1 PLAYERID 12 CONNECT;"});
    Grant(bob, bobsSeat);
    Open(ann);
    const Lines annsSeat = ann.TakeConnects();
    EXPECT_EQ(annsSeat, Lines{"SID 1 PLAYERID 11 CONNECT;"});
    Grant(ann, annsSeat);

    // Once more, and Ann's program was started again too: it still knows her seat.
    Restart({&ann, &bob});
    TPerson annAgain(3, annsFolder.Path());
    Open(annAgain);
    const Lines annsSeatAgain = annAgain.TakeConnects();
    EXPECT_EQ(annsSeatAgain, Lines{"SID 1 PLAYERID 11 CONNECT;"});
    Grant(annAgain, annsSeatAgain);

    // Cid never played here: Bob's free seat is offered by its name, and taken only when Cid picks it.
    TPerson cid(4, cidsFolder.Path());
    Open(cid);
    EXPECT_EQ(cid.TakeConnects(), Lines{});
    SettleLayouts();
    EXPECT_TRUE(cid.Panel->PlayersPanel->isVisible()) << "the seats are shown";
    EXPECT_TRUE(cid.Panel->SeatHint->isVisible());
    auto* bobsFrame = cid.Panel->PlayersPanel->findChild<TFramePlayerName*>("Player2");
    auto* annsFrame = cid.Panel->PlayersPanel->findChild<TFramePlayerName*>("Player1");
    ASSERT_NE(bobsFrame, nullptr);
    ASSERT_NE(annsFrame, nullptr);
    EXPECT_EQ(bobsFrame->FPlayerNameButton->text().toStdString(), "Bob");
    EXPECT_TRUE(bobsFrame->FPlayerNameButton->isEnabled());
    EXPECT_FALSE(annsFrame->FPlayerNameButton->isEnabled()) << "Ann's seat is held";
    cid.Do([&] { bobsFrame->FPlayerNameButton->click(); });
    EXPECT_EQ(cid.TakeConnects(), Lines{"SID 1 PLAYERID 12 CONNECT;"});
}

// After a restart the stranger Cid picked Ann's seat by its name before Ann came back, and Bob took back his.
// Ann's double click takes no seat and tells her that another client holds hers.
TEST_F(SeatsAfterARestartTest, AClientWhoseSeatAnotherHoldsIsToldSo) {
    TPrivateFolder annsFolder, bobsFolder, cidsFolder;
    TPerson ann(1, annsFolder.Path()), bob(2, bobsFolder.Path()), cid(3, cidsFolder.Path());
    holders_[11] = ann.ClientID;
    ann.Receive(PlayerInfo(ann) + "SID 1 PLAYERID 11 CONNECT OK;");
    Open(bob);
    Grant(bob, bob.TakeConnects());
    running_ = true;
    rounds_ = 3;

    Restart({&ann, &bob});
    Open(cid);
    const Lines taken = cid.TakeConnects();
    EXPECT_EQ(taken, Lines{}) << "the stranger's double click takes no seat";
    Grant(cid, taken);
    if (holders_.count(11) == 0) {
        cid.Do([&] { cid.Client.SetPlayerConnected(1, 11, true); }); // picked by its name
        Grant(cid, cid.TakeConnects());
    }
    ASSERT_EQ(holders_[11], cid.ClientID);

    Open(bob);
    const Lines bobsSeat = bob.TakeConnects();
    EXPECT_EQ(bobsSeat, Lines{"SID 1 PLAYERID 12 CONNECT;"});
    Grant(bob, bobsSeat);

    // No seat of the game is free now.
    Open(ann);
    EXPECT_EQ(ann.TakeConnects(), Lines{});
    SettleLayouts();
    EXPECT_TRUE(ann.Panel->SeatHint->isVisible()) << "Ann is told";
    const std::string hint = ann.Panel->SeatHint->text().toStdString();
    EXPECT_NE(hint.find("Ann"), std::string::npos) << hint;
    EXPECT_NE(hint.find("another client"), std::string::npos) << hint;
    EXPECT_FALSE(bob.Panel->SeatHint->isVisible()) << "Bob is seated";
}

} // namespace
} // namespace tolvane
