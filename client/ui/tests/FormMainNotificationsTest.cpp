// How the main window follows the client's notifications: changes of the cached game reach the window
// through the client, as replies deliver them. Needs an X display with OpenGL (./dev test runs the tests
// under xvfb-run).

#include "client/ui/FormMain.h"

#include "client/mapview/MapObjects.h"
#include "client/ui/SessionOptions.h"
#include "client/ui/tests/FormMainTestSupport.h"
#include "settings/AppSettings.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

class FormMainNotificationsTest : public testing::TFormMainTest {
protected:
    // The window, its side panels empty stand-ins.
    TFormMain& Window() {
        TFormMain& form = Form();
        form.Hooks.CreateSidePanel = [](TPanelKind, QWidget* parent) { return new TSidePanel(parent); };
        return form;
    }
    // The four entries of the player at the position.
    std::vector<std::string> PositionEntries(int position) {
        const std::string n = std::to_string(position);
        return {"ActionGamePlayer" + n + "Connected", "ActionViewFindTrainPlayer" + n,
                "ActionGameChangeActivePlayer" + n, "ActionGameModifyPlayer" + n};
    }
    static constexpr const char* kPlayActions[] = {"ActionGameBuildTracks", "ActionGameConfirmItinerary",
                                                   "ActionGameFinishTurn",  "ActionGameChooseItinerary",
                                                   "ActionGameMoveTrain",   "ActionGameRollDice",
                                                   "ActionGameTerminal"};
    void EnablePlayActions() {
        for (const char* name : kPlayActions)
            Form().Action(name)->setEnabled(true);
    }
    void ShowChat(TFormMain& form) { ASSERT_NE(form.ShowSidePanel(spChat, 2), nullptr); }
    bool AnyPlayActionEnabled() {
        for (const char* name : kPlayActions)
            if (Enabled(name)) return true;
        return false;
    }
};

// The entries of player 8 (position 1) as its state changes; each row adds to the rows before it.
TEST_F(FormMainNotificationsTest, PlayerChangesReachTheEntriesOfItsPosition) {
    ActiveSession(1, {7, 8});
    TFormMain& form = Window();
    form.ActiveSessionChanged(1);
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        // Enabled: connect, change player, modify; checked: connect, modify.
        bool Connect, ChangePlayer, Modify, ConnectChecked, ModifyChecked;
    };
    const TCase cases[] = {
        {"another client's player", [] {}, false, false, false, false, false},
        {"controlled here", [&] { client.DoSetPlayerControlled(1, 8, true); }, true, false, true, false,
         false},
        {"connected here", [&] { client.DoSetPlayerConnected(1, 8, true); }, true, false, true, true, true},
        {"its turn", [&] { client.DoSetPlayerActive(1, 8, true); }, true, true, true, true, true},
        {"disconnected", [&] { client.DoSetPlayerConnected(1, 8, false); }, true, false, true, false, false},
    };
    for (const TCase& c : cases) {
        c.Change();
        client.FlushGameEvents();
        EXPECT_EQ(Enabled("ActionGamePlayer1Connected"), c.Connect) << c.Name;
        EXPECT_EQ(Enabled("ActionGameChangeActivePlayer1"), c.ChangePlayer) << c.Name;
        EXPECT_EQ(Enabled("ActionGameModifyPlayer1"), c.Modify) << c.Name;
        EXPECT_EQ(Checked("ActionGamePlayer1Connected"), c.ConnectChecked) << c.Name;
        EXPECT_EQ(Checked("ActionGameModifyPlayer1"), c.ModifyChecked) << c.Name;
        EXPECT_TRUE(Enabled("ActionViewFindTrainPlayer1")) << c.Name;
    }
    client.DoSetPlayerName(1, 8, "B&o");
    client.FlushGameEvents();
    for (const std::string& name : PositionEntries(1)) {
        EXPECT_EQ(Caption(name), "B&&o") << name;
        EXPECT_TRUE(Visible(name)) << name;
    }
}

// A player may be added while the game has at most five players and is not running.
TEST_F(FormMainNotificationsTest, AddPlayerFollowsTheCountAndTheRunningState) {
    ActiveSession(1, {1, 2, 3, 4, 5});
    Window();
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool Enabled;
    };
    const TCase cases[] = {
        {"five players", [] {}, true},
        {"six players", [&] { client.DoSetPlayerExists(1, 6, true); }, false},
        {"five again", [&] { client.DoSetPlayerExists(1, 6, false); }, true},
        {"running", [&] { client.DoSetSessionRunning(1, true); }, false},
    };
    for (const TCase& c : cases) {
        c.Change();
        client.DoSetPlayerName(1, 1, c.Name); // any change of a player tells the window
        client.FlushGameEvents();
        EXPECT_EQ(Enabled("ActionGameAddPlayer"), c.Enabled) << c.Name;
    }
}

// A player who leaves takes the last position's entries with them; the rest move up.
TEST_F(FormMainNotificationsTest, APlayerWhoLeavesLeavesTheMenus) {
    ActiveSession(1, {7, 8, 9});
    const std::pair<TPlayerID, const char*> names[] = {{7, "Anna"}, {8, "Ben"}, {9, "Cleo"}};
    for (const auto& [player, name] : names)
        client.DoSetPlayerName(1, player, name);
    client.FlushGameEvents();
    TFormMain& form = Window();
    form.ActiveSessionChanged(1);
    ASSERT_TRUE(Visible("ActionGameModifyPlayer2"));
    client.DoSetPlayerExists(1, 8, false);
    client.FlushGameEvents();
    for (const std::string& name : PositionEntries(1))
        EXPECT_EQ(Caption(name), "Cleo") << name;
    for (const std::string& name : PositionEntries(2))
        EXPECT_FALSE(Visible(name)) << name;
}

// A player's connection checks its connect entry and lets it take the turn when it has it.
TEST_F(FormMainNotificationsTest, PlayerConnectionChecksItsEntry) {
    ActiveSession(1, {7, 8});
    client.DoSetPlayerActive(1, 8, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    form.ActiveSessionChanged(1);
    for (const bool connected : {true, false}) {
        client.DoSetPlayerConnected(1, 8, connected);
        client.FlushGameEvents();
        EXPECT_EQ(Checked("ActionGamePlayer1Connected"), connected);
        EXPECT_EQ(Enabled("ActionGameChangeActivePlayer1"), connected);
    }
}

// Controlling another player moves the check mark, ends the blinking of the build and route layers and
// lets the play actions follow what the new player may do.
TEST_F(FormMainNotificationsTest, ControlledPlayerChangeMovesTheCheckAndStopsTheBlinking) {
    ActiveSession(1, {7, 8});
    for (const TPlayerID player : {7, 8}) {
        client.DoSetPlayerConnected(1, player, true);
        client.DoSetPlayerActive(1, player, true); // only a player who has the turn is controlled
    }
    client.DoSetCanPlayerRollDice(1, 8, true); // 7 has rolled, his partner has not
    client.FlushGameEvents();
    TFormMain& form = Window();
    form.ActiveSessionChanged(1);
    for (const TPlayerID player : {8, 7}) {
        form.InfrastructureHighlightingTimer()->start();
        form.MapObjects()->SetLayerVisible(TMapObjects::SelectedTilesLayer, true);
        form.MapObjects()->SetLayerVisible(TMapObjects::TargetTilesLayer, true);
        client.SetControlledPlayerID(player);
        EXPECT_EQ(Checked("ActionGameChangeActivePlayer0"), player == 7) << player;
        EXPECT_EQ(Checked("ActionGameChangeActivePlayer1"), player == 8) << player;
        EXPECT_FALSE(form.InfrastructureHighlightingTimer()->isActive()) << player;
        EXPECT_FALSE(form.MapObjects()->IsLayerVisible(TMapObjects::SelectedTilesLayer)) << player;
        EXPECT_FALSE(form.MapObjects()->IsLayerVisible(TMapObjects::TargetTilesLayer)) << player;
        EXPECT_EQ(Enabled("ActionGameRollDice"), player == 8) << player;
    }
}

// Playing in a running session shows the play panel and the map; when the session is gone both go, and
// so does everything the controlled player could do.
TEST_F(FormMainNotificationsTest, SessionConnectionShowsOrHidesThePlay) {
    ActiveSession(1, {7}, true);
    client.DoSetSessionRunning(1, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    client.DoSetPlayerConnected(1, 7, true);
    client.FlushGameEvents();
    EXPECT_EQ(form.GetSidePanelKind(1), spGamePlay);
    EXPECT_TRUE(form.Logo()->isHidden()) << "the map view takes the logo's place";
    EXPECT_NE(form.GamePanelColor(), TFormMain::EmptyPanelColor);

    EnablePlayActions();
    ShowChat(form);
    form.SessionConnectionChanged(2); // a session the client does not have
    EXPECT_EQ(form.GetSidePanelKind(1), spNone);
    EXPECT_EQ(form.GetSidePanelKind(2), spNone) << "the chat goes too";
    EXPECT_FALSE(form.Logo()->isHidden());
    EXPECT_EQ(form.GamePanelColor(), TFormMain::EmptyPanelColor);
    EXPECT_FALSE(AnyPlayActionEnabled());
}

// A session that stops running takes the play actions and the change-player entries away.
TEST_F(FormMainNotificationsTest, SessionRunningShowsThePlayPanelOrEndsThePlay) {
    ActiveSession(1, {7, 8});
    client.DoSetPlayerConnected(1, 7, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    client.DoSetSessionRunning(1, true);
    client.FlushGameEvents();
    EXPECT_EQ(form.GetSidePanelKind(1), spGamePlay);

    EnablePlayActions();
    for (int i = 0; i < 6; ++i) {
        QAction* action = form.Action("ActionGameChangeActivePlayer" + std::to_string(i));
        action->setEnabled(true);
        action->setChecked(i == 0);
    }
    client.DoSetSessionRunning(1, false);
    client.FlushGameEvents();
    EXPECT_FALSE(AnyPlayActionEnabled());
    for (int i = 0; i < 6; ++i) {
        const std::string name = "ActionGameChangeActivePlayer" + std::to_string(i);
        EXPECT_FALSE(Enabled(name)) << name;
        EXPECT_FALSE(Checked(name)) << name;
    }
}

// The active session's menu item is checked.
TEST_F(FormMainNotificationsTest, ActiveSessionChecksItsMenuItem) {
    ActiveSession(1, {});
    client.DoSetSessionExists(2, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    for (const TSessionID session : {1, 2})
        form.SessionChanged(session);
    auto checked = [&] {
        std::vector<TSessionID> sessions;
        for (const QAction* item : form.MenuGameSessions()->actions())
            if (item->isChecked()) sessions.push_back(static_cast<TSessionID>(item->data().toULongLong()));
        return sessions;
    };
    for (const TSessionID session : {2, 1}) {
        client.DoSetActiveSessionID(session);
        client.FlushGameEvents();
        EXPECT_EQ(checked(), std::vector<TSessionID>{session});
    }
}

// The status bar shows "communicating" from a command until the replies have come.
TEST_F(FormMainNotificationsTest, StatusBarShowsTheTalk) {
    TFormMain& form = Window();
    client.RequestSessionList();
    EXPECT_EQ(form.StatusPanel(1)->text(), "communicating");
    client.ReceiveText("NOP;");
    EXPECT_EQ(form.StatusPanel(1)->text(), "");
}

// The send action waits for a draft.
TEST_F(FormMainNotificationsTest, SendFollowsTheChatDraft) {
    ActiveSession(1, {});
    Window();
    for (const char* draft : {"hello", ""}) {
        client.SetChatMessageDraft(draft);
        EXPECT_EQ(Enabled("ActionOtherSendChatMessage"), *draft != '\0') << draft;
    }
}

// A disconnect leaves no session in the menu.
TEST_F(FormMainNotificationsTest, DisconnectEmptiesTheSessionMenu) {
    ActiveSession(1, {});
    TFormMain& form = Window();
    form.SessionChanged(1);
    ASSERT_EQ(form.MenuGameSessions()->actions().size(), 1);
    form.Action("ActionGameChangeActivePlayer")->setEnabled(true);
    client.OnDisconnected(client);
    EXPECT_TRUE(form.MenuGameSessions()->actions().isEmpty());
    EXPECT_FALSE(Enabled("ActionGameSessions"));
    EXPECT_FALSE(Enabled("ActionGameChangeActivePlayer"));
}

// A dropped connection takes the game with it: the cache is emptied first, so only the disconnect notice
// can end its chat and its play.
TEST_F(FormMainNotificationsTest, ADroppedConnectionEndsTheChatAndThePlay) {
    ActiveSession(1, {7});
    TFormMain& form = Window();
    ShowChat(form);
    for (const char* name : {"ActionGameRollDice", "ActionGameFinishTurn", "ActionGameRollDicePlayer0",
                             "ActionGameTerminalPlayer0", "ActionGameChangeActivePlayer0"})
        form.Action(name)->setEnabled(true);
    form.Action("ActionGameChangeActivePlayer0")->setChecked(true);
    client.OnDisconnected(client);
    EXPECT_EQ(form.FindSidePanel(spChat), 0);
    for (const char* name : {"ActionGameRollDice", "ActionGameFinishTurn", "ActionGameRollDicePlayer0",
                             "ActionGameTerminalPlayer0", "ActionGameChangeActivePlayer0"})
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_FALSE(form.Action("ActionGameChangeActivePlayer0")->isChecked());
    EXPECT_NE(form.FindSidePanel(spConnectToServer), 0);
}

// While the chat shows, a message of another player is read there, not toasted.
TEST_F(FormMainNotificationsTest, NoChatToastWhileTheChatShows) {
    TFormMain& form = Window();
    ShowChat(form);
    client.SetClientID(3);
    client.AddChatMessage(5, "Red", "hello");
    client.OnChatMessage(1, 0);
    EXPECT_TRUE(form.ToastMessage()->isHidden());
}

// A refused draw of terminals is told in a toast; once a later draw succeeds the refusal no longer holds and
// goes, while any other toast stays for its time.
TEST_F(FormMainNotificationsTest, ASuccessfulDrawWithdrawsTheRefusalOfTheLastOne) {
    ActiveSession(5, {2});
    TFormMain& form = Window();
    const std::string terminals = "SID 5 PLAYERID 2 TERMINAL 23 133 \"Town\" 24 134 \"Port\" ";
    client.ReceiveText(terminals + "ERROR \"No route from Town to Port.\";");
    ASSERT_FALSE(form.ToastMessage()->isHidden());
    EXPECT_EQ(form.ToastMessageText()->text(), "No route from Town to Port.");

    client.ReceiveText(terminals + "OK;");
    EXPECT_TRUE(form.ToastMessage()->isHidden());

    client.ReceiveText(terminals + "ERROR \"No route from Town to Port.\";");
    form.ShowToastMessage(1, "Ann has left.");
    client.ReceiveText(terminals + "OK;");
    EXPECT_FALSE(form.ToastMessage()->isHidden()) << "a later toast is not the refusal";
    EXPECT_EQ(form.ToastMessageText()->text(), "Ann has left.");
}

// A turn's end the server could not save is done by the next request of the game once the server has room:
// the toast names that request, the player's next Finish turn. A refusal, and another request not saved,
// keep the server's words alone.
TEST_F(FormMainNotificationsTest, TheToastOfATurnEndNotSavedSaysThatFinishingAgainSavesIt) {
    ActiveSession(5, {2});
    client.DoSetPlayerConnected(5, 2, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    const std::string notSaved = "The game could not be saved (database or disk is full): this is not done "
                                 "until a later request of the game has saved it.";
    const struct {
        const char* Name;
        std::string Reply;
        std::string Shown;
    } cases[] = {
        {"the turn's end not saved", "SID 5 PLAYERID 2 ERROR DONE \"" + notSaved + "\";",
         notSaved + " Finish your turn again once the server has room: that is the later request that "
                    "saves it."},
        {"the turn's end refused", "SID 5 PLAYERID 2 ERROR DONE \"Not allowed.\";", "Not allowed."},
        {"a build not saved", "SID 5 PLAYERID 2 ERROR BUILD \"" + notSaved + "\";", notSaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        form.ToastMessage()->hide();
        client.ReceiveText(c.Reply);
        QCoreApplication::processEvents();
        ASSERT_FALSE(form.ToastMessage()->isHidden());
        EXPECT_EQ(form.ToastMessageText()->text().toStdString(), c.Shown);
    }
}

// The declaration that closes the building stage changes the stage only at the end of the turn on play: the
// declaring window says at once that it was taken, and when the stage changes. A refusal is told as the
// server words it.
TEST_F(FormMainNotificationsTest, TheDeclaringWindowToldAtOnceThatTheBuildingStageIsDeclaredClosed) {
    ActiveSession(5, {2});
    client.DoSetPlayerConnected(5, 2, true);
    client.DoSetBuildingStage(5, true);
    client.FlushGameEvents();
    TFormMain& form = Window();
    const std::pair<std::string, std::string> cases[] = {
        {"SID 5 PLAYERID 2 DECLARE;",
         "The building stage is declared closed: the operating stage begins when the player on turn "
         "finishes the turn."},
        {"SID 5 PLAYERID 2 DECLARE ERROR \"Building stage has already been declared closed.\";",
         "Building stage has already been declared closed."},
    };
    for (const auto& [reply, shown] : cases) {
        SCOPED_TRACE(reply);
        form.ToastMessage()->hide();
        client.ReceiveText(reply);
        QCoreApplication::processEvents();
        ASSERT_FALSE(form.ToastMessage()->isHidden());
        EXPECT_EQ(form.ToastMessageText()->text().toStdString(), shown);
    }
}

// A fresh client opens the game options of its first game before the map's parts have come: the river and
// stream costs are offered as soon as the map has them.
TEST_F(FormMainNotificationsTest, GameOptionsOfferTheMapsTerrainsOnceItsPartsHaveCome) {
    ActiveSession(1, {7}, true);
    client.ReceiveText("MAPS 3 Patch;");
    TFormMain& form = Window();
    auto* options = new TSessionOptions(client, &form);
    options->FormShow();
    auto* river = options->findChild<QDoubleSpinBox*>("BuildingCostRiver");
    auto* stream = options->findChild<QDoubleSpinBox*>("BuildingCostStream");
    ASSERT_NE(river, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(river->isEnabled());
    EXPECT_FALSE(stream->isEnabled());

    client.ReceiveText("MAP 3 Patch RIVERS left 121;MAP 3 Patch STREAMS right 122;");
    client.DoSetMapLoaded(testing::kPatch, true);
    client.FlushGameEvents();
    EXPECT_TRUE(river->isEnabled());
    EXPECT_TRUE(stream->isEnabled());
    delete options;
}

// An error the client reports, from a local start or a remote login, reaches the window's error box with
// its caption and text.
TEST_F(FormMainNotificationsTest, ClientErrorsReachTheErrorBox) {
    TFormMain& form = Window();
    std::vector<std::pair<std::string, std::string>> shown;
    form.ShowError = [&](const std::string& caption, const std::string& text) {
        shown.emplace_back(caption, text);
    };
    const struct {
        const char* Name;
        std::string Host;
        uint16_t Port;
        const char* Reply; // the server's answer to the login, if any
        std::string Text;
    } cases[] = {
        {"local start without a data folder", "localhost", 0, nullptr,
         "Invalid data directory:\r\n\r\n/nonexistent/tolvane\r\n\r\nPlease go to \"Tools \xE2\x9E\x9C "
         "Options\" and set up a valid data directory before using a local connection."},
        {"remote server offering no key", "game.example", 7777, "PUBKEY;",
         "Connection to server game.example failed: Authentication error."},
    };
    TAppSettings().WriteString("DataDirectory", "/nonexistent/tolvane");
    for (const auto& c : cases) {
        shown.clear();
        client.SetHost(c.Host);
        client.SetPort(c.Port);
        form.Action("ActionFileConnect")->trigger();
        client.ConnectionStateChanged(); // the fake transport connects without reporting it
        if (c.Reply) client.ReceiveText(c.Reply);
        EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"Error", c.Text}})) << c.Name;
        EXPECT_TRUE(dialogs.empty()) << "the window took the client's error box over";
    }
}

} // namespace
} // namespace tolvane
