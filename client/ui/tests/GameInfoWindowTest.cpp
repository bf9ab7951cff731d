/*
 * Drives the game information window through a client whose state the tests set by hand, then
 * reads the text, colours and fonts of the window's grids back. A typical test sets up a session
 * with ActiveSession, changes the client, flushes its events, opens the window and compares cells.
 * The first fixture shows the window on its own, so its tests call Update after a later change.
 * The second opens it from the main window, where flushing the events is enough to refresh it.
 * Grid rows are addressed by number, so a row added to or moved in the window shifts the
 * expectations here.
 */
#include "client/ui/GameInfoWindow.h"

#include "client/net/tests/ClientTestSupport.h"
#include "client/ui/AttrStringGrid.h"
#include "client/ui/FlagImage.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "client/ui/tests/ShownTextSupport.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;

// Marks of the destination grid: the check stands for a destination the player has reached, the
// dash for one not reached.
const std::string kCheck = "\u2714";
const std::string kDash = "\u2014";

// Holds at most one window at a time over the client that the base fixture supplies. Passing true
// as ActiveSession's last argument goes with the tests that read tiles of kPatch; a session set up
// without it and given no map shows 0 hexes.
class GameInfoWindowTest : public testing::TClientTest {
protected:
    // Qt needs its application object before the first widget is made, so this is done in the
    // constructor, ahead of every test body.
    GameInfoWindowTest() { testing::WindowsApplication(); }
    // A derived destructor runs before the base's members go, so the window is gone while the
    // client it refers to still exists. Deleting a null pointer does nothing, which covers tests
    // that never call Open.
    ~GameInfoWindowTest() override { delete form.data(); }

    // Destroys the window of an earlier call first, so a loop over cases gets a fresh one each
    // time. References and grid pointers taken from the earlier window are dangling after that.
    TFormGameInfo& Open() {
        delete form.data();
        form = new TFormGameInfo(client);
        testing::ShowUnmapped(*form);
        return *form;
    }
    // Arguments are column first, then row, the reverse of Qt's model index order.
    static std::string Cell(TAttrStringGrid* grid, int col, int row) { return grid->Cell(col, row); }
    // Both marks must be there, the background and the bold font. A false result therefore does
    // not prove that both are gone; a test that needs that checks each by itself.
    static bool Highlighted(TAttrStringGrid* grid, int col, int row) {
        return grid->GetCellBrush(col, row).Color() == clInfoBk && grid->GetCellFont(col, row).Bold();
    }

    // Turns null if the window is deleted by something else, so neither Open nor the destructor
    // deletes it twice.
    QPointer<TFormGameInfo> form;
};

// Names too long for their columns break into lines, and the title row is as tall as they need: cut to
// their first word, "Robo One" and "Robo Two" read the same.
TEST_F(GameInfoWindowTest, PlayerNamesTooLongForTheirColumnsShowWhole) {
    ActiveSession(1, {11, 12, 13, 14, 15, 16}, true);
    const char* names[] = {"Robo One", "Robo Two", "Robo Three", "Robo Four", "Robo Five", "Robo Six"};
    // Player numbers start at 11, so player 11 takes names[0] and player 16 takes names[5].
    for (TPlayerID player = 11; player <= 16; ++player)
        client.DoSetPlayerName(1, player, names[player - 11]);
    client.FlushGameEvents();
    TFormGameInfo& f = Open();
    // Narrow on purpose: seven columns in 320 pixels leave less room than a name needs on one
    // line. Events run before Update so that the new width has reached the grid, and again after
    // it so that pending layout is done before heights are read.
    f.resize(320, 600);
    QCoreApplication::processEvents();
    f.Update();
    QCoreApplication::processEvents();
    TAttrStringGrid& grid = *f.PlayerGrid;
    const QFontMetrics metrics(grid.font());
    for (int col = 1; col <= 6; ++col) {
        SCOPED_TRACE(names[col - 1]);
        const QString name = QString::fromStdString(Cell(&grid, col, 0));
        // Guards the test itself: if a name fitted on one line, the height check below would prove
        // nothing about wrapping.
        ASSERT_GT(metrics.horizontalAdvance(name), grid.columnWidth(col)) << "the name needs two lines";
        // Measures the wrapped name in the column's width less 4 pixels. The height of 1 << 20 is
        // just a bound far beyond what any name needs, so only the width limits the text.
        const QRect lines =
            metrics.boundingRect(QRect(0, 0, grid.columnWidth(col) - 4, 1 << 20), Qt::TextWordWrap, name);
        EXPECT_GE(grid.rowHeight(0), lines.height() + 4) << "row " << grid.rowHeight(0);
    }
}

TEST_F(GameInfoWindowTest, ShowsTheSessionsPlayersMapAndReachedDestinations) {
    ActiveSession(1, {11, 12}, true);
    client.DoSetPlayerName(1, 11, "Anna");
    client.DoSetPlayerName(1, 12, "Ben");
    client.DoSetPlayerColor1(1, 11, 0x0000FF);
    client.DoSetPlayerColor1(1, 12, 0xFFFFFF);
    client.DoSetPlayerCredit(1, 11, 50);
    client.DoSetPlayerCredit(1, 12, 50);
    // Anna's track touches the tile named Aton below, and that alone makes Aton reached for her.
    // Nobody builds at Bura or the harbour, so those stay unreached.
    client.DoSetPlayerTrackBuilt(1, 11, HexTile(1, 1), tdRightOutbound, true);
    client.DoSetPlayerTrackBuilt(1, 11, HexTile(2, 1), tdLeftInbound, true);
    client.SetMapTileNumbers(kPatch, HexTile(1, 1), {tn11, tn12});
    client.SetMapTileName(kPatch, HexTile(1, 1), "Aton");
    client.SetMapTileNumbers(kPatch, HexTile(3, 3), {tn21});
    client.SetMapTileName(kPatch, HexTile(3, 3), "Bura");
    // The special destination gets its name through its number, not through its tile as the towns
    // do.
    client.SetMapTileNumbers(kPatch, HexTile(4, 0), {tni11});
    client.SetMapSpecialDestinationName(kPatch, tni11, "Harbour");
    client.SetMapTerrain(kPatch, HexTile(0, 0), {ttHill});
    client.SetMapTerrain(kPatch, HexTile(0, 1), {ttWater});
    client.SetMapTerrain(kPatch, HexTile(0, 2), {ttExtraterritorial});
    client.FlushGameEvents();

    TFormGameInfo& f = Open();
    EXPECT_EQ(f.windowTitle(), "Info");
    EXPECT_EQ(f.objectName(), "GameInfoWindow");
    EXPECT_EQ(f.MapName->text().toStdString(), kPatch);

    // Players: two filled columns, the rest empty; equal best credits are both highlighted.
    EXPECT_EQ(Cell(f.PlayerGrid, 1, 0), "Anna");
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 0), "Ben");
    EXPECT_EQ(Cell(f.PlayerGrid, 3, 0), "");
    EXPECT_EQ(Cell(f.PlayerGrid, 3, 2), "");
    // The heading cell is filled with the player's own colour, and its text takes the client's
    // contrast colour so that it stays readable on dark and light alike.
    EXPECT_EQ(f.PlayerGrid->GetCellBrush(1, 0).Color(), 0x0000FFu);
    EXPECT_EQ(f.PlayerGrid->GetCellFont(1, 0).Color(), client.GetContrastColor(0x0000FF));
    EXPECT_EQ(f.PlayerGrid->GetCellFont(2, 0).Color(), client.GetContrastColor(0xFFFFFF));
    EXPECT_EQ(Cell(f.PlayerGrid, 0, 2), "Credit");
    EXPECT_EQ(Cell(f.PlayerGrid, 1, 2), "50");
    EXPECT_TRUE(Highlighted(f.PlayerGrid, 1, 2));
    EXPECT_TRUE(Highlighted(f.PlayerGrid, 2, 2));
    // Row 3 counts reached destinations: Aton for Anna, none for Ben. Unlike the equal credits
    // above, there is a single best here.
    EXPECT_EQ(Cell(f.PlayerGrid, 1, 3), "1");
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 3), "0");
    EXPECT_TRUE(Highlighted(f.PlayerGrid, 1, 3));
    EXPECT_FALSE(Highlighted(f.PlayerGrid, 2, 3));

    // Map: 24 counted tiles (the extraterritorial one is not), shares rounded, no-break space before "%".
    EXPECT_EQ(Cell(f.MapGrid, 1, 1), "24 hexes");
    // One hill and one water tile leave 22 of 24 as land: 22 / 24 is 91.7, shown as 92, and 1 / 24
    // is 4.2, shown as 4.
    EXPECT_EQ(Cell(f.MapGrid, 1, 2), "92\u00A0%");
    EXPECT_EQ(Cell(f.MapGrid, 1, 3), "4\u00A0%");
    EXPECT_EQ(Cell(f.MapGrid, 1, 4), "4\u00A0%");

    // Destinations: a town with two numbers is one row; counts and totals per player.
    TAttrStringGrid* d = f.DestinationsGrid;
    // Two towns, one special destination and four fixed rows: the heading, the two subtotals and
    // the grand total.
    ASSERT_EQ(d->RowCount(), 2 + 1 + 4);
    // The last column sums up over the players: it has a check as soon as one of them reached the
    // place, so Aton is checked there although Ben has a dash.
    const std::vector<std::vector<std::string>> rows = {
        {"", "Anna", "Ben", "", "", "", "", "Total"},
        {"11/12 Aton", kCheck, kDash, "", "", "", "", kCheck},
        {"21 Bura", kDash, kDash, "", "", "", "", kDash},
        {"Regular destinations", "1", "0", "", "", "", "", "1"},
        {"Harbour", kDash, kDash, "", "", "", "", kDash},
        {"Special destinations", "0", "0", "", "", "", "", "0"},
        {"Total", "1", "0", "", "", "", "", "1"}};
    for (int row = 0; row < d->RowCount(); ++row)
        for (int col = 0; col < d->ColCount(); ++col)
            EXPECT_EQ(Cell(d, col, row), rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)])
                << col << "," << row;

    // One player fewer: the column empties and loses its colour.
    client.DoSetPlayerExists(1, 12, false);
    client.FlushGameEvents();
    f.Update();
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 0), "");
    // The cell's own attributes must be removed altogether, not just set to another colour. The
    // pointer d is still used below, so Update has to refill the grid rather than replace it.
    EXPECT_EQ(f.PlayerGrid->FindAttributes(akCell, 2, 0), nullptr);
    EXPECT_EQ(Cell(d, 2, 0), "");
}

// Ben plays at another client: the status tells nothing of his allowances, and his itinerary was chosen after
// this client joined. The window shows what the server holds, not the cache's blanks.
TEST_F(GameInfoWindowTest, APlayerOfAnotherClientShowsWhatTheServerHolds) {
    ActiveSession(1, {11, 12}, true);
    client.DoSetSessionRunning(1, true);
    client.DoSetPlayerConnected(1, 11, true);
    client.SetMapTileName(kPatch, HexTile(1, 1), "Aton");
    client.SetMapTileName(kPatch, HexTile(3, 1), "Cet");
    client.FlushGameEvents();
    TFormGameInfo& f = Open();
    // Protocol messages name tiles by number, so the three neighbouring tiles are turned into text
    // once. Only a and c have names, as the ends of the itinerary.
    const std::string a = std::to_string(HexTile(1, 1));
    const std::string b = std::to_string(HexTile(2, 1));
    const std::string c = std::to_string(HexTile(3, 1));

    // This status line carries no allowance for player 12, and the client must ask for it with
    // exactly one query. The first number of the answer, 16, is what row 4 then shows.
    client.ReceiveText("SID 1 STATUS buildingstage playerid 11 wait playerid 12 active wait;");
    EXPECT_EQ(sent, (std::vector<std::string>{"SID 1 PLAYERID 12 ?ALLOWANCE;"}));
    client.ReceiveText("SID 1 PLAYERID 12 ALLOWANCE 16 0;");
    client.FlushGameEvents();
    f.Update();
    EXPECT_EQ(Cell(f.PlayerGrid, 0, 4), "Building allowance");
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 4), "16");

    // Cleared so that the comparison below sees just the queries that the next message sets off.
    sent.clear();
    client.ReceiveText("FROM 0 SID 1 PLAYERID 12 QINFO \"Ben\" #FF0000 #0000FF 30 4 0 " + a + " " + b +
                       " 1 0 0 0;");
    // The player on turn changed: the status and the session's information tell what the update leaves out.
    ASSERT_EQ(sent,
              (std::vector<std::string>{"SID 1 PLAYERID 12 ?JOINTVENTURE; SID 1 PLAYERID 12 ?ITINERARY; "
                                        "SID 1 PLAYERID 12 ?POS; SID 1 ?STATUS; SID 1 ?QINFO;"}));
    // The answer to ?ITINERARY fills rows 5 to 7: the names of the first and last tile, Aton and
    // Cet, and the number 2. The tile between them has no name and does not appear.
    client.ReceiveText("SID 1 PLAYERID 12 ITINERARY FROM " + a + " TO " + c + " LINE " + a + " " + b + " " +
                       c + " COST 2;SID 1 PLAYERID 12 POS " + a + " 0;");
    client.FlushGameEvents();
    f.Update();
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 5), "Aton");
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 6), "Cet");
    EXPECT_EQ(Cell(f.PlayerGrid, 2, 7), "2");
}

// With no map there are no tiles to divide by, and the shares must still read 0 %. Both players
// tie at zero, yet a best value of zero is not highlighted. Without destinations the last grid
// keeps its four fixed rows, so the total is in row 3.
TEST_F(GameInfoWindowTest, NothingToCountShowsZeroAndHighlightsNobody) {
    ActiveSession(2, {11, 12});
    TFormGameInfo& f = Open();
    EXPECT_EQ(Cell(f.MapGrid, 1, 1), "0 hexes");
    for (int row = 2; row <= 4; ++row)
        EXPECT_EQ(Cell(f.MapGrid, 1, row), "0\u00A0%") << row;
    EXPECT_EQ(Cell(f.PlayerGrid, 1, 2), "0");
    EXPECT_FALSE(Highlighted(f.PlayerGrid, 1, 2));
    EXPECT_FALSE(Highlighted(f.PlayerGrid, 1, 3));
    EXPECT_FALSE(Highlighted(f.PlayerGrid, 1, 7));
    EXPECT_EQ(f.DestinationsGrid->RowCount(), 4);
    EXPECT_EQ(Cell(f.DestinationsGrid, 0, 3), "Total");
}

// Credit shows without its fraction; the best shown credit is the one highlighted, also where rounding the
// fraction would make it another number.
TEST_F(GameInfoWindowTest, TheBestCreditShownIsHighlighted) {
    // The fraction is cut off, not rounded: 13.5 shows as 13. Since the shown numbers are
    // compared, 12.5 and 12.0 both read 12 and are both best, and 0.5 reads 0, which like any zero
    // is not highlighted.
    const struct {
        double First, Second;
        const char* Shown[2];
        bool Best[2];
    } cases[] = {
        {13.5, 7.0, {"13", "7"}, {true, false}},
        {12.5, 12.0, {"12", "12"}, {true, true}},
        {0.5, 0.0, {"0", "0"}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First);
        ActiveSession(2, {11, 12});
        {
            // A player's credit starts as the rule "InitialCredit", which may have a fraction.
            TSessionUseReference session = client.FindSession(2);
            // The session reference lives only in this inner block, so it is given up before Open
            // builds a window that reads the same session.
            session->SetPlayerCredit(11, c.First);
            session->SetPlayerCredit(12, c.Second);
        }
        TFormGameInfo& f = Open();
        for (int col = 1; col <= 2; ++col) {
            EXPECT_EQ(Cell(f.PlayerGrid, col, 2), c.Shown[col - 1]) << col;
            EXPECT_EQ(Highlighted(f.PlayerGrid, col, 2), c.Best[col - 1]) << col;
        }
    }
}

// Shares are rounded each on its own: a tile counts for every terrain it has, and some count for none.
TEST_F(GameInfoWindowTest, MapSharesNeedNotAddUpToAHundred) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<TTileID, TTerrainTypes>> Tiles;
        std::vector<std::string> Shown; // size, land, hill, water
    };
    const TTileID a = HexTile(0, 0), b = HexTile(1, 0), c = HexTile(2, 0), d = HexTile(3, 0);
    // The map has 25 tiles. In the first case two do not count, leaving 23: 22 with land are 95.7,
    // shown as 96, and one hill and one water are 4 each, 104 in all. In the second case all 25
    // count, but swamp and town have no row: 21 land tiles are 84, and the sum is 92.
    const TCase cases[] = {
        {"a tile counts for land and hill",
         {{a, {ttLand, ttHill}}, {b, {ttWater}}, {c, {ttExtraterritorial}}, {d, {ttExtraterritorial}}},
         {"23 hexes", "96\u00A0%", "4\u00A0%", "4\u00A0%"}},
        {"swamp and towns count for none",
         {{a, {ttSwamp}}, {b, {ttTown}}, {c, {ttHill}}, {d, {ttWater}}},
         {"25 hexes", "84\u00A0%", "4\u00A0%", "4\u00A0%"}},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        ActiveSession(8, {11}, true);
        // All four tiles go back to plain land first, so a case does not depend on the terrain the
        // one before it left.
        for (const TTileID tile : {a, b, c, d})
            client.SetMapTerrain(kPatch, tile, {ttLand});
        for (const auto& [tile, terrain] : t.Tiles)
            client.SetMapTerrain(kPatch, tile, terrain);
        TFormGameInfo& f = Open();
        for (int row = 1; row <= 4; ++row)
            EXPECT_EQ(Cell(f.MapGrid, 1, row), t.Shown[static_cast<std::size_t>(row - 1)]) << row;
    }
}

// The map's flag stands beside its name, as high as the name's line.
TEST_F(GameInfoWindowTest, TheMapsFlagShowsBesideItsName) {
    ActiveSession(9, {11}, true);
    client.SetMapID(kPatch, 3);
    client.SetMapFlag(kPatch, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                              "<rect width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>");
    TFormGameInfo& f = Open();
    // The image carries the map's ID as its tag, which tells whose flag it is without comparing
    // pictures.
    EXPECT_EQ(FlagImageTag(*f.MapIcon), std::optional<TMapID>(3));
    // The picture is 40 by 20. Scaled to a height of 24 with its 2:1 shape kept, it becomes 48
    // wide. The pixel read next is its centre, away from edges that scaling may blend.
    EXPECT_EQ(f.MapIcon->pixmap().size(), QSize(48, 24));
    EXPECT_EQ(f.MapIcon->pixmap().toImage().pixelColor(24, 12), QColor(255, 0, 0));
}

TEST_F(GameInfoWindowTest, ReopensWhereItWasClosedAndIsShownOnlyOnce) {
    ActiveSession(3, {11});
    QWidget owner;
    QPointer<TFormGameInfo> first = TFormGameInfo::ShowFor(client, &owner);
    // Asking again while the window is open must hand back the same window, not a second one.
    EXPECT_EQ(TFormGameInfo::ShowFor(client, &owner), first.data());
    first->move(140, 120);
    first->resize(430, 380);
    // Read before closing, because close also leads to the window's deletion. That may come later
    // than the call, hence the wait for the pointer to turn null.
    const QRect placed = first->geometry();
    first->close();
    ASSERT_TRUE(testing::WaitUntil([&] { return first.isNull(); }));
    TFormGameInfo* second = TFormGameInfo::ShowFor(client, &owner);
    EXPECT_EQ(second->geometry(), placed);
}

// The grids never scroll or select themselves: keys and the wheel move the box around them.
TEST_F(GameInfoWindowTest, KeysAndTheWheelScrollTheBoxAndNoCellIsSelected) {
    ActiveSession(4, {11, 12});
    TFormGameInfo& f = Open();
    // Kept low so that the content is much taller than the box and there is something to scroll.
    f.resize(520, 200);
    QScrollBar* bar = f.ScrollBox1->verticalScrollBar();
    // A page up and a page down from the start both stay inside the box.
    ASSERT_TRUE(testing::WaitUntil([&] { return bar->maximum() >= 2 * bar->pageStep() + 10; }))
        << "the box must be able to scroll two pages";
    // A page up from here ends at 10 and a page down at two page steps plus 10, which the check
    // above keeps within the maximum. Nearer to an end the bar would clamp, and the distance moved
    // would come out short.
    const int start = bar->pageStep() + 10;
    EXPECT_EQ(bar->singleStep(), 45);
    QWidget* grid = f.PlayerGrid->viewport();
    // Returns a closure for the table below. It copies k, because it runs after this call has
    // returned. Keys go to the window itself, whereas the wheel events go to the grid's viewport,
    // the widget under the pointer.
    const auto key = [&f](Qt::Key k) {
        return [&f, k] {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QCoreApplication::sendEvent(&f, &press);
        };
    };
    // A delta of 120 is one notch of an ordinary wheel. Negative means towards the user, which
    // moves the content on and raises the bar's value.
    const auto wheel = [grid](int delta) {
        return [grid, delta] {
            const QPointF at(5, 5);
            QWheelEvent event(at, grid->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            EXPECT_TRUE(QCoreApplication::sendEvent(grid, &event)) << "the wheel counts as handled";
        };
    };
    const struct {
        const char* Name;
        std::function<void()> Act;
        int Moved;
    } cases[] = {
        {"down", key(Qt::Key_Down), 45},
        {"up", key(Qt::Key_Up), -45},
        {"page down", key(Qt::Key_PageDown), bar->pageStep()},
        {"page up", key(Qt::Key_PageUp), -bar->pageStep()},
        {"wheel towards the user", wheel(-120), 45},
        {"wheel away from the user", wheel(120), -45},
    };
    for (const auto& c : cases) {
        // Each case starts from the same position, so the moves do not add up and their order does
        // not matter.
        bar->setValue(start);
        c.Act();
        EXPECT_EQ(bar->value(), start + c.Moved) << c.Name;
    }

    // Here the model index takes the row first: row 2, column 1. The rectangle is in viewport
    // coordinates, which is also where the click is sent.
    const QRect cell = f.PlayerGrid->visualRect(f.PlayerGrid->model()->index(2, 1));
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(f.PlayerGrid->selectionModel()->selectedIndexes().isEmpty());
}

// A grid's columns fill it exactly, also after the user widens or narrows the window.
TEST_F(GameInfoWindowTest, ColumnsFillTheGridsAfterTheWindowIsResized) {
    ActiveSession(6, {11, 12});
    TFormGameInfo& f = Open();
    // The sum must match to the pixel: whole-number widths may not leave a rest of a few pixels
    // uncovered or overshoot the edge.
    const auto filled = [](TAttrStringGrid* grid) {
        int sum = 0;
        for (int col = 0; col < grid->ColCount(); ++col)
            sum += grid->columnWidth(col);
        return sum == grid->viewport()->width();
    };
    for (const int width : {760, 420}) {
        f.resize(width, 600);
        for (TAttrStringGrid* grid : {f.GameGrid, f.PlayerGrid, f.MapGrid, f.DestinationsGrid}) {
            // The viewport may be up to 120 pixels narrower than the window, which leaves room for
            // what surrounds the grid.
            ASSERT_TRUE(testing::WaitUntil([&] { return grid->viewport()->width() > width - 120; }))
                << "the grid follows the window at " << width;
            EXPECT_TRUE(filled(grid)) << grid->ColCount() << " columns at " << width;
        }
    }
}

// The column of a player who has left shows nothing, not even the highlights that player had.
TEST_F(GameInfoWindowTest, TheColumnOfARemovedPlayerLosesItsHighlights) {
    ActiveSession(7, {11, 12, 13}, true);
    // Player 13 alone gets credit, track and an itinerary count, so column 3 is the best in rows
    // 2, 3 and 7.
    client.DoSetPlayerCredit(7, 13, 40);
    client.DoSetPlayerTrackBuilt(7, 13, HexTile(1, 1), tdRightOutbound, true);
    client.DoSetPlayerItineraryCount(7, 13, 3);
    TFormGameInfo& f = Open();
    // Without these highlights beforehand, finding none after the removal would say nothing.
    for (const int row : {2, 3, 7})
        ASSERT_TRUE(Highlighted(f.PlayerGrid, 3, row)) << row;
    client.DoSetPlayerExists(7, 13, false);
    f.Update();
    for (const int row : {2, 3, 7}) {
        EXPECT_EQ(Cell(f.PlayerGrid, 3, row), "") << row;
        // Background and font are checked apart, since Highlighted would already be false if just
        // one of them had been reset.
        EXPECT_NE(f.PlayerGrid->GetCellBrush(3, row).Color(), clInfoBk) << row;
        EXPECT_FALSE(f.PlayerGrid->GetCellFont(3, row).Bold()) << row;
    }
}

// The window has columns for six players: of a larger session the first six are listed, and the others
// leave no trace, not even in the totals.
TEST_F(GameInfoWindowTest, AtMostSixPlayersAreListed) {
    ActiveSession(10, {21, 22, 23, 24, 25, 26}, true);
    client.DoSetSessionMaxPlayers(10, 7); // a server may allow more players than the window shows
    client.DoSetPlayerExists(10, 27, true);
    for (TPlayerID player = 21; player <= 27; ++player)
        client.DoSetPlayerName(10, player, "P" + std::to_string(player));
    client.SetMapTileNumbers(kPatch, HexTile(1, 1), {tn11});
    client.SetMapTileName(kPatch, HexTile(1, 1), "Aton");
    for (const TPlayerID player : {21u, 27u})
        client.DoSetPlayerTrackBuilt(10, player, HexTile(1, 1), tdRightOutbound, true);
    client.FlushGameEvents();
    // Makes sure the seventh player really is in the session; otherwise the window would have
    // nobody to leave out.
    ASSERT_EQ(client.GetSessionPlayerCount(10), 7);

    TFormGameInfo& f = Open();
    // One column of labels and six for players; the destination grid has a further one for the
    // total.
    ASSERT_EQ(f.PlayerGrid->ColCount(), 1 + 6);
    ASSERT_EQ(f.DestinationsGrid->ColCount(), 1 + 6 + 1);
    for (int col = 1; col <= 6; ++col) {
        // Column 1 belongs to player 21 and column 6 to player 26, hence 20 + col.
        const std::string name = "P" + std::to_string(20 + col);
        EXPECT_EQ(Cell(f.PlayerGrid, col, 0), name);
        EXPECT_EQ(Cell(f.DestinationsGrid, col, 0), name);
    }
    const std::vector<std::vector<std::string>> destinations = {
        {"", "P21", "P22", "P23", "P24", "P25", "P26", "Total"},
        {"11 Aton", kCheck, kDash, kDash, kDash, kDash, kDash, kCheck},
        {"Regular destinations", "1", "0", "0", "0", "0", "0", "1"},
        {"Special destinations", "0", "0", "0", "0", "0", "0", "0"},
        {"Total", "1", "0", "0", "0", "0", "0", "1"}};
    TAttrStringGrid* d = f.DestinationsGrid;
    ASSERT_EQ(d->RowCount(), static_cast<int>(destinations.size()));
    for (int row = 0; row < d->RowCount(); ++row)
        for (int col = 0; col < d->ColCount(); ++col)
            EXPECT_EQ(Cell(d, col, row),
                      destinations[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)])
                << col << "," << row;
    // The destination grid was compared cell by cell above, so the other three remain. Searching
    // for the name as a part also finds it inside longer text.
    for (TAttrStringGrid* grid : {f.GameGrid, f.PlayerGrid, f.MapGrid})
        for (int row = 0; row < grid->RowCount(); ++row)
            for (int col = 0; col < grid->ColCount(); ++col)
                EXPECT_EQ(Cell(grid, col, row).find("P27"), std::string::npos) << col << "," << row;
}

TEST_F(GameInfoWindowTest, TheMapsNameShowsAsItStands) {
    ActiveSession(5, {11});
    client.SetMapExists(testing::kMarkupName, true);
    client.DoSetSessionMap(5, testing::kMarkupName);
    client.FlushGameEvents();
    TFormGameInfo& f = Open();
    EXPECT_EQ(f.MapName->text().toStdString(), testing::kMarkupName);
    // A QLabel left at its default format decides by itself whether text is rich text, and would
    // then render such a name instead of showing its characters. Exactly one label must show the
    // name, and none may read it as markup.
    const testing::TLabelsShowing labels = testing::LabelsShowing(f, testing::kMarkupName);
    EXPECT_EQ(labels.Count, 1);
    EXPECT_EQ(labels.ReadAsMarkup, std::vector<std::string>{});
}

// For tests that need the real main window, which opens the information window and keeps it up to
// date.
class GameInfoFromTheMainWindowTest : public testing::TMainWindowTest {
protected:
    void SetUp() override { REQUIRE_WINDOW_DISPLAY(); }
};

// The window the main window opened follows the game while it is open and goes with the session.
TEST_F(GameInfoFromTheMainWindowTest, AnOpenWindowFollowsTheGame) {
    ActiveSession(1, {7, 8}, true);
    client.DoSetPlayerConnected(1, 7, true); // a session is connected through its players
    client.DoSetPlayerCredit(1, 7, 10);
    client.FlushGameEvents();
    TFormMain form(client); // the program's own game information window
    // Replaced by an empty function so that the test opens no help page.
    form.OpenHelpPage = [](const std::string&) {};
    form.ActionGameInfoExecute();
    // Found by object name among the main window's children. The QPointer is what later shows that
    // the window was deleted and not merely hidden.
    const QPointer<TFormGameInfo> info = form.findChild<TFormGameInfo*>(TFormGameInfo::kName);
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info->PlayerGrid->Cell(1, 2), "10");

    client.DoSetPlayerCredit(1, 7, 25);
    // No Update call follows here on purpose: the flushed event alone must bring the new credit
    // into the open window.
    client.FlushGameEvents();
    EXPECT_EQ(info->PlayerGrid->Cell(1, 2), "25") << "a player's change";
    client.DoSetSessionName(1, "Renamed");
    client.FlushGameEvents();
    EXPECT_EQ(info->GameGrid->Cell(1, 0), "Renamed") << "a session's change";

    // Disconnecting the session must close and delete the window without any action by the user.
    // The wait allows for deletion that happens only once events are processed.
    client.DoSetSessionConnected(1, false);
    client.FlushGameEvents();
    EXPECT_TRUE(testing::WaitUntil([&] { return info.isNull(); })) << "closed with the session";
}

} // namespace
} // namespace tolvane
