// The town and terminal frame: the terminal menus, what a choice sends, and the guard that keeps the click
// which closes a menu from opening it again.

#include "client/ui/TownInfoFrame.h"
#include "client/ui/tests/DialogTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace tolvane {
namespace {

using namespace tolvane::testing;

const TTileID kAlpha = HexTile(1, 1); // 12 and 13
const TTileID kBeta = HexTile(3, 2);  // 23

// Worked values for the packing: the number sits in the low bits, 128 marks a special destination,
// and the tile id is multiplied by 256. So tn12 on tile 9 gives 12 + 2304 = 2316, and tni45 gives
// 173. The last case multiplies in 64 bits, since 256 times the largest tile id overflows 32. Both
// directions are checked, so a change to one function must be matched in the other.
TEST(TerminalTagTest, TagsEncodeNumberTileAndKind) {
    struct TCase {
        TTerminal Terminal;
        int64_t Tag;
    };
    const TCase cases[] = {
        {TTerminal(), 0},
        {TTerminal(tn12, 9), 12 + 256 * 9},
        {TTerminal(tni45, 0), 45 + 128},
        {TTerminal(tn66, 0xFFFFFFFFu), 66 + 256 * int64_t{0xFFFFFFFF}}, // any tile id fits
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TerminalTag(c.Terminal), c.Tag);
        EXPECT_EQ(TerminalFromTag(c.Tag), c.Terminal) << c.Tag;
    }
    EXPECT_EQ(TerminalFromTag(-1), TTerminal()) << "the previous destination names no terminal";
}

class TownInfoFrameTest : public TDialogTest {
protected:
    TownInfoFrameTest() {
        ActiveSession(5, {2, 3}, true);
        TGameMap& map = *client.FindMap(kPatch);
        for (const TTileID tile : {kAlpha, kBeta})
            map.SetTerrain(tile, TTerrainTypes{ttTown});
        // Two numbers on one tile are what the menus merge into "12/13 Alpha"; Beta with its
        // single number is the plain counterpart.
        map.SetTileNumbers(kAlpha, TTileNumbers{tn12, tn13});
        map.SetTileNumbers(kBeta, TTileNumbers{tn23});
        client.SetMapTileName(kPatch, kAlpha, "Alpha");
        client.SetMapTileName(kPatch, kBeta, "Beta");
        client.SetMapSpecialDestinationName(kPatch, tni45, "Harbour");
        client.DoSetPlayerActive(5, 2, true);
        client.SetControlledPlayerID(2);
        // Time comes from `now`, read at each call, so a test moves the clock by changing the
        // field and waits for nothing.
        frame.TickCount = [this] { return now; };
        // Stands in for the real popup, which would block for input. It records the captions and
        // checked items of the latest menu, then returns as if dismissed when `choose` is empty.
        // Otherwise it emits aboutToHide before triggering the match, the order in which QMenu
        // itself reports a chosen item.
        frame.PopupMenu = [this](QMenu& menu, const QPoint&) {
            ++popups;
            captions.clear();
            checked.clear();
            for (QAction* item : menu.actions()) {
                captions.push_back(item->text().toStdString());
                if (item->isChecked()) checked.push_back(item->text().toStdString());
            }
            if (choose.empty()) return;
            Q_EMIT menu.aboutToHide();
            for (QAction* item : menu.actions())
                if (item->text().toStdString() == choose) item->trigger();
        };
        // Flushing comes before clearing, so that anything the set-up events cause to be sent is
        // dropped too and the tests count their own messages.
        client.FlushGameEvents();
        sent.clear();
    }

    // Delivers the event synchronously, without a visible window or a running event loop. For a
    // release the held buttons are empty, because Qt reports the state after the event, while the
    // button that caused it is still the left one.
    void Press(QWidget* widget, QEvent::Type type) {
        const QPointF at(2, 2);
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    void Click(QWidget* widget) {
        Press(widget, QEvent::MouseButtonPress);
        Press(widget, QEvent::MouseButtonRelease);
    }

    TTownInfoFrame frame{client};
    uint64_t now = 1000;
    int popups = 0;
    std::vector<std::string> captions;
    std::vector<std::string> checked;
    // Caption of the item the next popups trigger; it stays in force until a test changes it.
    std::string choose;
};

TEST_F(TownInfoFrameTest, TownWithTwoNumbersIsOneItemAndSpecialDestinationsNeedTheirRule) {
    frame.TerminalIconClick(frame.StartTerminalIcon);
    EXPECT_EQ(captions,
              (std::vector<std::string>{"(random)", "(recent destination)", "12/13 Alpha", "23 Beta"}));
    EXPECT_EQ(checked, std::vector<std::string>{"(random)"});

    client.SetSessionRuleBoolean(5, "EnableSpecialTransports", true);
    frame.TerminalIconClick(frame.EndTerminalIcon);
    EXPECT_EQ(captions, (std::vector<std::string>{"(random)", "12/13 Alpha", "23 Beta", "Harbour"}));
}

TEST_F(TownInfoFrameTest, ChoosingTheMergedTownSendsItsFirstNumberAndTile) {
    choose = "12/13 Alpha";
    frame.TerminalIconClick(frame.StartTerminalIcon);
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 2), TTerminal(tn12, kAlpha));
    EXPECT_EQ(client.GetPlayerEndTerminal(5, 2), TTerminal());
    EXPECT_EQ(SentStartingWith("SID 5 PLAYERID 2 TERMINAL OVERRIDE").size(), 1u);
    EXPECT_FALSE(frame.StartTerminalIcon->isChecked());
    EXPECT_EQ(TTownInfoFrame::IconTag(frame.StartTerminalIcon), 0);

    choose = "Harbour";
    // The rule has to be on before the click: without it the menu has no "Harbour" item, and
    // nothing would be triggered.
    client.SetSessionRuleBoolean(5, "EnableSpecialTransports", true);
    frame.TerminalIconClick(frame.EndTerminalIcon);
    EXPECT_EQ(client.GetPlayerEndTerminal(5, 2), TTerminal(tni45, 0));
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 2), TTerminal(tn12, kAlpha));
}

TEST_F(TownInfoFrameTest, ChoiceWithoutAControlledPlayerChangesNoPlayer) {
    client.DoSetPlayerActive(5, 2, false);
    client.DoSetPlayerActive(5, 3, true);
    client.FlushGameEvents();
    // Player 3 is active but not controlled, so the checks below show that the choice does not
    // fall through to another active player.
    ASSERT_EQ(client.GetControlledPlayerID(), 0u);
    choose = "23 Beta";
    frame.TerminalIconClick(frame.StartTerminalIcon);
    EXPECT_EQ(client.GetPlayerStartTerminal(5, 3), TTerminal());
    EXPECT_TRUE(SentStartingWith("SID 5 PLAYERID").empty());
}

TEST_F(TownInfoFrameTest, RandomAndRecentChoicesSetThePreviousDestinationRule) {
    struct TCase {
        bool Start;
        const char* Item;
        bool Rule;
    };
    // The cases build on each other: the third turns the rule on again, so that the last one, made
    // through the end icon, has something to switch off.
    const TCase cases[] = {
        {true, "(recent destination)", true},
        {true, "(random)", false},
        {true, "(recent destination)", true},
        {false, "(random)", false},
    };
    for (const TCase& c : cases) {
        choose = c.Item;
        frame.TerminalIconClick(c.Start ? frame.StartTerminalIcon : frame.EndTerminalIcon);
        EXPECT_EQ(client.GetSessionRuleBoolean(5, "NextRaceStartsAtPreviousEndTerminal"), c.Rule) << c.Item;
    }
    // The popup now just records. Left at "(random)", it would trigger that item again and switch
    // off the rule set on the next line.
    choose.clear();
    client.SetSessionRuleBoolean(5, "NextRaceStartsAtPreviousEndTerminal", true);
    frame.TerminalIconClick(frame.StartTerminalIcon);
    EXPECT_EQ(checked, std::vector<std::string>{"(recent destination)"});
}

TEST_F(TownInfoFrameTest, ThePressThatClosesTheMenuDoesNotReopenIt) {
    struct TCase {
        uint64_t After;
        bool Reopens;
    };
    // The clock runs on through the cases: presses come at 1000, 1100 and 1201, each measured from
    // the menu opened just before it. A gap of 100 ms still counts as the closing press; 101 ms
    // does not.
    for (const TCase c : {TCase{0, false}, TCase{100, false}, TCase{101, true}}) {
        frame.TerminalIconClick(frame.StartTerminalIcon); // the menu returns at once, closed at `now`
        const int before = popups;
        now += c.After;
        Click(frame.StartTerminalIcon);
        EXPECT_EQ(popups - before, c.Reopens ? 1 : 0) << c.After << " ms later";
        if (!c.Reopens) {
            EXPECT_FALSE(frame.StartTerminalIcon->isChecked());
        }
    }
    // The clock stands still between this menu and the click below, so the guard has to be kept
    // per icon for the other one to open.
    frame.TerminalIconClick(frame.StartTerminalIcon);
    const int before = popups;
    Click(frame.EndTerminalIcon);
    EXPECT_EQ(popups - before, 1) << "the other icon opens its menu at once";
}

TEST_F(TownInfoFrameTest, CounterSquaresNeverShrinkBelowTheDigits) {
    const int digits = frame.Label1->sizeHint().height();
    for (const int width : {10, 200, 900}) {
        frame.resize(width, 300);
        // Called directly because Qt holds back resize events for a widget that is not shown.
        frame.FrameResize();
        EXPECT_GE(frame.Image1->width(), digits) << width;
        EXPECT_EQ(frame.Image1->width(), frame.Image1->height());
        EXPECT_EQ(frame.StageIcon->size(), frame.Image1->size());
    }
    // Relies on 900 being the last width in the loop.
    EXPECT_GT(frame.Image1->width(), digits) << "a wide frame gives larger squares";
}

// The squares follow the frame's width, so their size of the moment must not hold the frame, and the
// panel around it, wide.
TEST_F(TownInfoFrameTest, TheLeastWidthDoesNotGrowWithTheSquares) {
    frame.show();
    const auto widthOf = [this](int width) {
        frame.resize(width, 300);
        QCoreApplication::sendPostedEvents(); // the squares' new size reaches the layouts
        return frame.minimumSizeHint().width();
    };
    const int least = widthOf(10);
    EXPECT_EQ(widthOf(900), least);
    // Without really large squares at this width, the equal least widths above would prove
    // nothing.
    ASSERT_GT(frame.Image1->width(), 2 * frame.Label1->sizeHint().height()) << "a wide frame, large squares";
    EXPECT_LT(least, 900 / 2);
}

// From its least width up, the row of counters fits the frame's width: both squares whole, the right one
// too, each picture as large as its square, and the frame is as narrow as it was made.
TEST_F(TownInfoFrameTest, TheCountersFitTheFrameFromItsLeastWidthUp) {
    ShowUnmapped(frame);
    const int least = frame.minimumSizeHint().width();
    for (const int width : {least, least + 1, least + 17, least + 60, 900}) {
        SCOPED_TRACE(width);
        frame.resize(width, 300);
        // Layout requests climb one level per round, so a single turn could leave the squares at
        // their old size.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        // A layout minimum larger than the requested width would push the frame wider and show up
        // here.
        EXPECT_EQ(frame.width(), width);
        for (QWidget* square : {static_cast<QWidget*>(frame.Image1), frame.StageIcon}) {
            // Mapped to the frame, since a square's own position is relative to its direct parent.
            // QRect's right() is the last column inside, so equality with the contents' right edge
            // still fits.
            const QRect place(square->mapTo(&frame, QPoint(0, 0)), square->size());
            EXPECT_GE(place.left(), frame.contentsRect().left());
            EXPECT_LE(place.right(), frame.contentsRect().right());
        }
        // Each stage's picture fills the square, not its upper left corner only.
        EXPECT_EQ(frame.BuildingStageIcon->size(), frame.StageIcon->size());
        EXPECT_EQ(frame.OperatingStageIcon->size(), frame.StageIcon->size());
    }
}

} // namespace
} // namespace tolvane
