// The new game and modify player dialogs: what they propose, what they keep and what they answer.

#include "client/ui/NewGameDialog.h"
#include "client/ui/ColorButton.h"
#include "client/ui/FormMain.h"
#include "client/ui/ModifyPlayerDialog.h"
#include "client/ui/tests/DialogTestSupport.h"
#include "client/ui/tests/FormMainTestSupport.h"
#include "client/ui/tests/MainWindowTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <functional>
#include <set>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// Drives the new game and modify player dialogs against a fake client, and checks what they show,
// what they hold and what reaches the server. The tests on this fixture work on a dialog that is
// never shown: FormShow is called by hand, widgets are found by object name and the getters are
// read back. The later fixture opens the dialog from a real main window, answers it from a timer
// inside the modal loop and reads the lines handed to the fake transport. Widget names count
// players from 1, while the getters count from 0.
class NewGameDialogTest : public TDialogTest {
protected:
    // The maps are registered before FormShow because the map box is filled there. Zeta goes in
    // first, so finding Alps on top shows that the order of registration does not decide the order
    // of the list.
    NewGameDialogTest() {
        client.SetMapExists("Zeta", true);
        client.SetMapExists("Alps", true);
        dialog.FormShow();
    }

    // Reads the rows beyond the player count too, so a comparison also covers the colours of
    // hidden rows.
    std::vector<uint32_t> Colors() const {
        std::vector<uint32_t> colors;
        for (int i = 0; i < TFormNewGame::kMaxPlayers; ++i)
            colors.push_back(dialog.GetPlayerColor(i));
        return colors;
    }
    // The set drops repeats, so the sizes match only when there are none: {1, 2, 1} gives 2
    // against 3.
    static bool AllDifferent(const std::vector<uint32_t>& colors) {
        return std::set<uint32_t>(colors.begin(), colors.end()).size() == colors.size();
    }
    std::vector<bool> RowsShown() const {
        std::vector<bool> shown;
        // isVisibleTo tells whether the panel would show if the dialog did. Plain isVisible would
        // be false for every row here, as the dialog itself is never shown.
        for (int i = 1; i <= TFormNewGame::kMaxPlayers; ++i)
            shown.push_back(dialog.findChild<QWidget*>(QString("Panel%1").arg(i))->isVisibleTo(&dialog));
        return shown;
    }
    // The user picks the colour for the player through the button.
    void Choose(int index, uint32_t color) {
        TColorButton* button = dialog.ColorButton(index);
        // Set before the click, because click() runs the button's handlers at once. The colour is
        // captured by value since the lambda stays in the button after this function returns.
        button->Chooser = [color](uint32_t, QWidget*) { return std::optional<uint32_t>(color); };
        button->click();
    }

    TFormNewGame dialog{client};
};

TEST_F(NewGameDialogTest, OpensWithTheFirstMapThreeRowsAndSixColours) {
    auto* maps = dialog.findChild<QComboBox*>("ComboBox1");
    ASSERT_EQ(maps->count(), 2);
    EXPECT_EQ(maps->itemText(0), "Alps");
    EXPECT_EQ(dialog.GetMapName(), "Alps");
    EXPECT_EQ(dialog.GetPlayerCount(), 3);
    EXPECT_EQ(RowsShown(), (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_TRUE(AllDifferent(Colors()));
    for (int i = 0; i < TFormNewGame::kMaxPlayers; ++i)
        EXPECT_TRUE(dialog.GetControlPlayer(i)) << i;

    maps->setCurrentIndex(1);
    EXPECT_EQ(dialog.GetMapName(), "Zeta");

    // A server without maps leaves the box empty.
    client.SetMapExists("Alps", false);
    client.SetMapExists("Zeta", false);
    // The same dialog opens a second time, so the two names of the first opening must go.
    dialog.FormShow();
    EXPECT_EQ(maps->count(), 0);
    EXPECT_EQ(dialog.GetMapName(), "");
}

// Only three rows show at the start, so the names P3 to P5 are written into hidden rows. Edit1
// holds P0, which GetPlayerName(0) answers, and CheckBox6 belongs to index 5.
TEST_F(NewGameDialogTest, PlayerCountShowsRowsAndKeepsTheirContents) {
    for (int i = 0; i < TFormNewGame::kMaxPlayers; ++i)
        dialog.findChild<QLineEdit*>(QString("Edit%1").arg(i + 1))->setText(QString("P%1").arg(i));
    dialog.findChild<QCheckBox*>("CheckBox6")->setChecked(false);
    // Taken once before the loop, so every count is compared with the starting colours and a slow
    // drift from case to case would be noticed.
    const std::vector<uint32_t> colors = Colors();
    struct Case {
        int Count;
        std::vector<bool> Shown;
    };
    // The counts go down as well as up: 2 hides rows 3 to 6 and the following 6 brings them back,
    // which would reveal a row cleared while it was hidden.
    const Case cases[] = {
        {5, {true, true, true, true, true, false}},
        {2, {true, true, false, false, false, false}},
        {6, {true, true, true, true, true, true}},
        {4, {true, true, true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        dialog.findChild<QRadioButton*>(QString("RadioButton%1").arg(c.Count))->setChecked(true);
        EXPECT_EQ(dialog.GetPlayerCount(), c.Count);
        EXPECT_EQ(RowsShown(), c.Shown);
        // Runs over all six rows whatever the count is: with 2 players, index 5 must still answer
        // P5.
        for (int i = 0; i < TFormNewGame::kMaxPlayers; ++i)
            EXPECT_EQ(dialog.GetPlayerName(i), "P" + std::to_string(i));
        EXPECT_EQ(Colors(), colors);
        EXPECT_FALSE(dialog.GetControlPlayer(5));
    }
    // Valid indexes are 0 to 5. One step outside on either side gives an empty name, colour 0 or
    // false instead of reading past the rows.
    EXPECT_EQ(dialog.GetPlayerName(6), "");
    EXPECT_EQ(dialog.GetPlayerName(-1), "");
    EXPECT_EQ(dialog.GetPlayerColor(6), 0u);
    EXPECT_FALSE(dialog.GetControlPlayer(-1));
}

TEST_F(NewGameDialogTest, ChosenColoursStayAndTheOthersAreProposedAround) {
    constexpr uint32_t kPicked2 = 0x3070C0;
    constexpr uint32_t kPicked5 = 0x10E020;
    Choose(1, kPicked2);
    std::vector<uint32_t> colors = Colors();
    EXPECT_EQ(colors[1], kPicked2);
    EXPECT_TRUE(AllDifferent(colors));
    // Tag is 1 on a button whose colour was picked and 0 on one whose colour was proposed.
    EXPECT_EQ(dialog.ColorButton(1)->Tag, 1);
    EXPECT_EQ(dialog.ColorButton(0)->Tag, 0);

    // A second pick must leave the first alone, while the four untouched buttons may change colour
    // as long as all six stay different.
    Choose(4, kPicked5);
    colors = Colors();
    EXPECT_EQ(colors[1], kPicked2);
    EXPECT_EQ(colors[4], kPicked5);
    EXPECT_TRUE(AllDifferent(colors));
    for (const int index : {0, 2, 3, 5})
        EXPECT_EQ(dialog.ColorButton(index)->Tag, 0) << index;

    // A new opening proposes afresh.
    dialog.FormShow();
    EXPECT_EQ(dialog.ColorButton(1)->Tag, 0);
    EXPECT_TRUE(AllDifferent(Colors()));
}

TEST_F(NewGameDialogTest, ModifyPlayerAnswersOnlyAfterOK) {
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        TFormModifyPlayer player;
        player.PlayerName = "Anna";
        player.PlayerColor = 0x0000FF;
        player.ControlPlayer = true;
        player.ComputerPlayer = false;
        // The public fields are both input and output: they are filled before FormShow, which
        // copies them into the widgets, and they change again only through ButtonOKClick.
        player.FormShow();
        auto* name = player.findChild<QLineEdit*>("Edit1");
        EXPECT_EQ(name->text(), "Anna");
        // The whole name is selected, so typing replaces it.
        EXPECT_EQ(name->selectedText(), "Anna");
        EXPECT_TRUE(player.findChild<QCheckBox*>("CheckBox1")->isChecked());
        EXPECT_EQ(player.ColorButton()->GetColor(), 0x0000FFu);

        name->setText("Berta");
        player.ColorButton()->SetColor(0x00FF00);
        player.findChild<QCheckBox*>("CheckBox1")->setChecked(false);
        player.findChild<QCheckBox*>("CheckBox2")->setChecked(true);
        if (ok)
            player.ButtonOKClick();
        else
            player.reject();
        EXPECT_EQ(player.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(player.PlayerName, ok ? "Berta" : "Anna");
        EXPECT_EQ(player.PlayerColor, ok ? 0x00FF00u : 0x0000FFu);
        // Both flags were inverted in the widgets: after OK ControlPlayer is false and
        // ComputerPlayer true, after Cancel they keep their starting values.
        EXPECT_EQ(player.ControlPlayer, !ok);
        EXPECT_EQ(player.ComputerPlayer, ok);
    }
}

// The window manager draws the title in its own bar, beside the icon and the buttons; the dialog keeps the
// width it asks for, with the longest name a player may have.
TEST_F(NewGameDialogTest, ModifyPlayerIsWideEnoughForItsTitle) {
    TFormModifyPlayer player;
    player.PlayerName = std::string(64, 'W');
    player.show();
    QCoreApplication::processEvents();
    QFont barFont = QApplication::font("QMdiSubWindowTitleBar");
    barFont.setBold(true);
    const int barHeight = player.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &player);
    EXPECT_GE(player.width(), 300);
    // Four bar heights leave room for the icon and the buttons. With a bar of 24 and a title of
    // 120 the sum is 216, and the fixed minimum of 300 decides.
    EXPECT_GE(player.width(), QFontMetrics(barFont).horizontalAdvance(player.windowTitle()) + 4 * barHeight);
    const auto* text = player.findChild<QLabel*>("Label1");
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text above is cut";
}

// Rows beyond the player count keep what they hold; the main window creates the game with the counted
// rows only.
class NewGameFromTheMainWindowTest : public TMainWindowTest {
protected:
    // A skip raised in SetUp keeps the test body from running, so no main window is built without
    // a suitable display.
    void SetUp() override { REQUIRE_WINDOW_DISPLAY(); }

    // Opens the new game dialog from the window, hands it to `fill` once it shows, and answers OK; the
    // ADDSESSION lines sent. Bounded: a dialog that never shows ends the wait, with nothing filled.
    std::vector<std::string> CreateThroughTheDialog(TFormMain& form,
                                                    const std::function<void(TFormNewGame&)>& fill) {
        // ActionGameNewExecute does not return while the modal dialog is open, so the dialog has
        // to be answered by a timer that fires inside its event loop.
        QTimer filler;
        int ticks = 0;
        QObject::connect(&filler, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TFormNewGame*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                // At 10 ms a tick, the search gives up on tick 501, after about five seconds.
                if (++ticks > 500) filler.stop();
                return;
            }
            // Stopped before processEvents, which could otherwise deliver another timeout and fill
            // the dialog twice.
            filler.stop();
            QCoreApplication::processEvents();
            fill(*dialog);
            dialog->findChild<QPushButton*>("ButtonOK")->click();
        });
        filler.start(10);
        // Discards lines recorded earlier, so the result holds only what this dialog caused.
        TakeLines();
        form.ActionGameNewExecute();
        filler.stop();
        std::vector<std::string> created;
        for (const std::string& line : TakeLines())
            if (line.find("ADDSESSION") != std::string::npos) created.push_back(line);
        return created;
    }
};

TEST_F(NewGameFromTheMainWindowTest, OnlyTheCountedRowsBecomePlayers) {
    client.SetMapExists("Alps", true);
    // A window of its own instead of the fixture's Form(), whose hooks cancel the new game dialog
    // without showing it.
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    bool filled = false;
    const std::vector<std::string> created = CreateThroughTheDialog(form, [&](TFormNewGame& dialog) {
        dialog.findChild<QLineEdit*>("Edit0")->setText("Game");
        dialog.findChild<QComboBox*>("ComboBox1")->setCurrentText("Alps");
        // All six rows are filled while shown, then the count drops to 2, so rows 3 to 6 hold
        // names that must not be sent.
        dialog.findChild<QRadioButton*>("RadioButton6")->setChecked(true);
        for (int i = 1; i <= TFormNewGame::kMaxPlayers; ++i)
            dialog.findChild<QLineEdit*>(QString("Edit%1").arg(i))->setText(QString("P%1").arg(i));
        dialog.findChild<QRadioButton*>("RadioButton2")->setChecked(true);
        filled = true;
    });
    ASSERT_TRUE(filled) << "the new game dialog did not show";
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find("MAP \"Alps\""), std::string::npos) << created[0];
    for (int i = 1; i <= TFormNewGame::kMaxPlayers; ++i)
        EXPECT_EQ(created[0].find("ADDPLAYER \"P" + std::to_string(i) + "\"") != std::string::npos, i <= 2)
            << i << ": " << created[0];
}

// The map box shows the server's first map when the dialog opens, so OK creates the game on it without a
// pick.
TEST_F(NewGameFromTheMainWindowTest, TheMapBoxOpensWithTheFirstMap) {
    client.SetMapExists("Zeta", true);
    client.SetMapExists("Alps", true);
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    std::string shown = "(no dialog)";
    const std::vector<std::string> created = CreateThroughTheDialog(form, [&](TFormNewGame& dialog) {
        shown = dialog.findChild<QComboBox*>("ComboBox1")->currentText().toStdString();
        dialog.findChild<QLineEdit*>("Edit0")->setText("Game");
    });
    EXPECT_EQ(shown, "Alps");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find("MAP \"Alps\""), std::string::npos) << created[0];
}

// The player dialog is titled by what it does: adding a player or changing one.
TEST_F(NewGameFromTheMainWindowTest, ThePlayerDialogIsTitledByWhatItDoes) {
    ActiveSession(1, {7});
    TFormMain form(client);
    form.UpdatePlayerMenus(1);
    const std::pair<const char*, const char*> cases[] = {{"ActionGameAddPlayer", "Add player"},
                                                         {"ActionGameModifyPlayer0", "Modify player"}};
    for (const auto& [name, title] : cases) {
        QAction* action = form.Action(name);
        // trigger() does nothing on a disabled action.
        action->setEnabled(true);
        // Fresh for each case, so a dialog that never opens leaves it empty and fails the
        // comparison.
        std::string shown;
        CloseModalDialogs([&] { action->trigger(); },
                          [&](QDialog& dialog) {
                              QCoreApplication::processEvents();
                              shown = dialog.windowTitle().toStdString();
                          });
        EXPECT_EQ(shown, title) << name;
    }
}

// The map list of a dialog over the shown main window opens as a list of names on the screen, not as a
// box of one colour.
TEST_F(NewGameFromTheMainWindowTest, TheMapListDrawsItsNames) {
    client.SetMapExists("Alps", true);
    client.SetMapExists("Zeta", true);
    TFormMain form(client);
    form.OpenHelpPage = [](const std::string&) {};
    form.resize(800, 600);
    form.show();
    // The map view gets its renderer only some time after the window is shown; the list is to be
    // tested over a working map.
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    // Declared after its parent window, so it is destroyed first and the window does not delete a
    // dialog that lives on the stack.
    TFormNewGame dialog(client, &form);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
    auto* maps = dialog.findChild<QComboBox*>("ComboBox1");
    const std::set<QRgb> colours = DropDownListColours(*maps);
    // The helper returns as soon as it sees more than two colours. A list that never shows gives
    // an empty set, and one that stays plain gives at most two.
    EXPECT_GT(colours.size(), 2u) << "the names are drawn";
    form.close();
}

} // namespace
} // namespace tolvane
