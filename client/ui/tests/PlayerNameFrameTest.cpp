// The player's frame in the sessions panel: what reaches the server and what a refresh does to a renaming.

#include "client/ui/PlayerNameFrame.h"
#include "client/ui/ColorButton.h"
#include "client/ui/tests/DialogTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using Lines = std::vector<std::string>;

class PlayerNameFrameTest : public TDialogTest {
protected:
    PlayerNameFrameTest() {
        ActiveSession(7, {2});
        frame.PlayerID = 2;
        // What the sessions panel does on every refresh.
        frame.SetPlayerName("Anna");
        frame.SetPlayerColor(0x0000FF);
        frame.SetControlled(true);
        frame.SetEditable(true);
        sent.clear();
    }

    bool Shown(QWidget* widget) { return widget->isVisibleTo(&frame); }
    void StartRenaming() {
        DoubleClick(frame.FPlayerNameButton);
        ASSERT_TRUE(Shown(frame.Edit1));
    }

    TFramePlayerName frame{client};
};

TEST_F(PlayerNameFrameTest, OnlyTheUsersColourChoiceIsSent) {
    frame.SetPlayerColor(0x0000FF);
    frame.SetPlayerColor(0x00FF00);
    EXPECT_EQ(frame.FPlayerColor->GetColor(), 0x00FF00u);
    EXPECT_TRUE(sent.empty());

    frame.FPlayerColor->Chooser = [](uint32_t, QWidget*) { return std::optional<uint32_t>(0x00FF00); };
    frame.FPlayerColor->click();
    EXPECT_TRUE(sent.empty()) << "the same colour again";

    frame.FPlayerColor->Chooser = [](uint32_t, QWidget*) { return std::optional<uint32_t>(0x123456); };
    frame.FPlayerColor->click();
    EXPECT_EQ(sent, (Lines{"SID 7 PLAYERID 2 COLOR 1193046;"}));
    frame.FPlayerColor->Chooser = [](uint32_t, QWidget*) { return std::optional<uint32_t>(); };
    frame.FPlayerColor->click();
    frame.SetPlayerColor(0x654321);
    EXPECT_EQ(sent.size(), 1u) << "a cancelled choice and a refresh send nothing";
}

TEST_F(PlayerNameFrameTest, FinishingTheEditSendsTheNameOnce) {
    StartRenaming();
    EXPECT_EQ(frame.Edit1->text(), "Anna");
    EXPECT_EQ(frame.Edit1->selectedText(), "Anna");
    EXPECT_FALSE(Shown(frame.FPlayerNameButton));
    EXPECT_FALSE(Shown(frame.FDeleteButton));

    frame.Edit1->setText("Berta");
    PressKey(frame.Edit1, Qt::Key_Return);
    emit frame.Edit1->editingFinished(); // leaving the box afterwards
    EXPECT_EQ(sent, (Lines{"SID 7 PLAYERID 2 NAME \"Berta\";"}));
    EXPECT_FALSE(Shown(frame.Edit1));
    EXPECT_TRUE(Shown(frame.FPlayerNameButton));
    EXPECT_TRUE(Shown(frame.FDeleteButton));
}

TEST_F(PlayerNameFrameTest, RefreshWhileRenamingEndsItWithoutSending) {
    struct Case {
        const char* Name;
        void (TFramePlayerName::*Refresh)(bool);
    };
    const Case cases[] = {{"not controlled", &TFramePlayerName::SetControlled},
                          {"not editable", &TFramePlayerName::SetEditable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        frame.SetControlled(true);
        frame.SetEditable(true);
        StartRenaming();
        frame.Edit1->setText("Berta");
        (frame.*c.Refresh)(false);
        emit frame.Edit1->editingFinished();
        EXPECT_FALSE(Shown(frame.Edit1));
        EXPECT_TRUE(Shown(frame.FPlayerNameButton));
        EXPECT_TRUE(sent.empty());
    }
    frame.SetControlled(false);
    EXPECT_FALSE(frame.FPlayerNameButton->isEnabled());
    EXPECT_FALSE(frame.FPlayerNameButton->font().underline());
    frame.SetControlled(true);
    EXPECT_TRUE(frame.FPlayerNameButton->font().underline());
}

// A double click renames the player and leaves control as it is; a single click toggles control once the
// double-click time is over, or at once for a player that cannot be renamed here.
TEST_F(PlayerNameFrameTest, TheFirstHalfOfADoubleClickIsNoClick) {
    QAction connected("Anna");
    connected.setCheckable(true);
    int toggles = 0;
    QObject::connect(&connected, &QAction::triggered, [&] { ++toggles; });
    frame.SetNameAction(&connected);
    frame.show();
    const auto mouse = [this](QEvent::Type type) {
        const QPointF at(2, 2);
        QMouseEvent event(type, at, frame.FPlayerNameButton->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frame.FPlayerNameButton, &event);
    };
    const int afterTheDoubleClickTime = QApplication::doubleClickInterval() + 200;

    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        mouse(type);
    EXPECT_TRUE(Shown(frame.Edit1));
    EXPECT_FALSE(WaitUntil([&] { return toggles > 0; }, afterTheDoubleClickTime));
    frame.Edit1Exit();

    mouse(QEvent::MouseButtonPress);
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(toggles, 0) << "not before the double-click time is over";
    EXPECT_TRUE(WaitUntil([&] { return toggles == 1; }, 5000));
    EXPECT_FALSE(Shown(frame.Edit1));

    frame.SetEditable(false);
    mouse(QEvent::MouseButtonPress);
    mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(toggles, 2);
    EXPECT_TRUE(sent.empty()) << "the frame itself sends nothing for a click";
}

// The sessions panel gives each frame the player at its position on every refresh; a renaming or a colour
// choice under way still goes to the player it began for.
TEST_F(PlayerNameFrameTest, RenamingAndColourChoiceKeepTheirPlayerThroughRefreshes) {
    StartRenaming();
    frame.PlayerID = 3;
    frame.Edit1->setText("Berta");
    frame.Edit1EditingDone();
    EXPECT_EQ(sent, (Lines{"SID 7 PLAYERID 2 NAME \"Berta\";"}));

    sent.clear();
    frame.PlayerID = 2;
    frame.FPlayerColor->Chooser = [this](uint32_t, QWidget*) {
        frame.PlayerID = 3; // a refresh while the colour dialog is open
        return std::optional<uint32_t>(0x123456);
    };
    frame.FPlayerColor->click();
    EXPECT_EQ(sent, (Lines{"SID 7 PLAYERID 2 COLOR 1193046;"}));
}

TEST_F(PlayerNameFrameTest, PlayerOfAnotherClientCannotBeChanged) {
    frame.SetEditable(false);
    EXPECT_TRUE(Shown(frame.FPlayerColorFixed));
    EXPECT_FALSE(Shown(frame.FPlayerColor));
    EXPECT_FALSE(Shown(frame.FDeleteButton));
    EXPECT_EQ(frame.FPlayerColorFixed->palette().color(QPalette::Window), QColor(255, 0, 0));
    DoubleClick(frame.FPlayerNameButton);
    EXPECT_FALSE(Shown(frame.Edit1));

    frame.SetEditable(true);
    EXPECT_FALSE(Shown(frame.FPlayerColorFixed));
    EXPECT_TRUE(Shown(frame.FDeleteButton));
    frame.FDeleteButton->click();
    EXPECT_EQ(sent, (Lines{"SID 7 PLAYERID 2 REMOVE;"}));
}

// The sessions panel binds the main window's action, named after the player, to the name button: its
// caption, not its hint, is the name.
TEST_F(PlayerNameFrameTest, TheNameButtonKeepsItsOwnHint) {
    const std::string hint = "Click to toggle control of this player. Double-click to change player's name.";
    QAction action("<i>Anna</i>");
    frame.SetNameAction(&action);
    EXPECT_EQ(frame.FPlayerNameButton->text(), "<i>Anna</i>");
    EXPECT_EQ(frame.FPlayerNameButton->toolTip().toStdString(), hint);
    action.setText("<i>Berta</i>");
    EXPECT_EQ(frame.FPlayerNameButton->toolTip().toStdString(), hint);
    frame.SetControlled(false);
    action.setText("<i>Cleo</i>");
    EXPECT_EQ(frame.FPlayerNameButton->toolTip().toStdString(), "") << "no hint while not controlled here";
}

// A name longer than its button shows its first letters and is cut at its end: the letters at the start of a
// narrow button are those at the start of a wide one. Text drawn at another fraction of a pixel shades its
// edges differently, so the letters are compared by their dark pixels, allowing a pixel's shift.
TEST_F(PlayerNameFrameTest, ANameLongerThanItsButtonIsCutAtItsEnd) {
    QAction action("Late Player");
    frame.SetNameAction(&action);
    QToolButton* button = frame.FPlayerNameButton;
    const int nameWidth = button->fontMetrics().horizontalAdvance("Late Player");
    const int startWidth = button->fontMetrics().horizontalAdvance("La");
    // The dark pixels of the button at a width, and the first column that holds one.
    struct TInk {
        std::vector<std::vector<bool>> Dark;
        int Start = 0;
    };
    const auto drawn = [&](int width) {
        button->setFixedWidth(width);
        QCoreApplication::processEvents();
        const QImage image = button->grab().toImage();
        TInk ink;
        ink.Dark.assign(static_cast<size_t>(image.width()),
                        std::vector<bool>(static_cast<size_t>(image.height())));
        ink.Start = image.width();
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) {
                    ink.Dark[static_cast<size_t>(x)][static_cast<size_t>(y)] = true;
                    ink.Start = std::min(ink.Start, x);
                }
        return ink;
    };
    const TInk wide = drawn(nameWidth + 40);
    const TInk narrow = drawn(nameWidth / 2 + 10);
    ASSERT_LT(wide.Start + startWidth + 1, static_cast<int>(wide.Dark.size())) << "nothing drawn";
    ASSERT_LT(narrow.Start + startWidth + 1, static_cast<int>(narrow.Dark.size())) << "nothing drawn";
    // Dark in both against dark in either, over the first letters; rows dark all along (an underline) are
    // the same whatever is drawn above them and are left out.
    const auto overlap = [&](int shift) {
        int both = 0;
        int either = 0;
        for (size_t y = 0; y < wide.Dark[0].size(); ++y) {
            int wideRow = 0;
            int narrowRow = 0;
            for (int x = 0; x < startWidth; ++x) {
                wideRow += wide.Dark[static_cast<size_t>(wide.Start + x)][y];
                narrowRow += narrow.Dark[static_cast<size_t>(narrow.Start + shift + x)][y];
            }
            if (wideRow == startWidth || narrowRow == startWidth) continue;
            for (int x = 0; x < startWidth; ++x) {
                const bool a = wide.Dark[static_cast<size_t>(wide.Start + x)][y];
                const bool b = narrow.Dark[static_cast<size_t>(narrow.Start + shift + x)][y];
                both += a && b;
                either += a || b;
            }
        }
        return either == 0 ? 0.0 : static_cast<double>(both) / either;
    };
    const double best = std::max({overlap(0), overlap(1), narrow.Start > 0 ? overlap(-1) : 0.0});
    EXPECT_GE(best, 0.7) << "the narrow button does not start with the name's first letters";
}

} // namespace
} // namespace tolvane
