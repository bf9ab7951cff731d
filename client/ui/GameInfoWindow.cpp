/*
 * Shows a session's statistics in a window of four grids stacked inside one scroll area. The
 * constructor creates the widgets and writes the fixed row labels; data arrives later, when a show
 * event runs Update, which lets Initialize fill the grids and then fits each one to its text. A
 * grid is made exactly as tall as its rows, so scrolling belongs to the outer area alone, driven
 * by the key handler and the event filter. Row numbers in the fill methods have to match the label
 * order set in the constructor. The fill methods read from the client and keep no results between
 * refreshes.
 */
#include "client/ui/GameInfoWindow.h"

#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/AttrStringGrid.h"
#include "client/ui/FlagImage.h"
#include "client/ui/SidePanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <vector>

namespace tolvane {

namespace {

const char* const kCheck = "\u2714";
const char* const kDash = "\u2014";
// Used both for the icon label's fixed height and for the image request, so the two agree.
constexpr int32_t kFlagHeight = 24;

QLabel* SectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Share of count in total as whole per cent; a map without counted tiles has no share.
std::string Percentage(uint32_t count, uint32_t total) {
    // The test keeps a zero total out of the division, and 100.0 makes the arithmetic floating
    // point: 1 of 3 gives 33.33, shown as 33 %.
    const double share = total > 0 ? 100.0 * count / total : 0.0;
    return Format("%0:.0f\u00A0%%", {share});
}

} // namespace

// Qt::Window makes this a window of its own even with a parent, which then still owns it. The
// client is held by reference and must outlive the window.
TFormGameInfo::TFormGameInfo(TTolvaneClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window), client_(client) {
    // ShowFor finds an open window by this object name.
    setObjectName(kName);
    setWindowTitle("Info");
    // Closing destroys the object, so a pointer obtained from ShowFor must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 600);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, so resizing the window reaches the grids and makes
    // them refit their columns.
    ScrollBox1->setWidgetResizable(true);
    // In pixels; arrow keys and the wheel both move by this step.
    ScrollBox1->verticalScrollBar()->setSingleStep(45);
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setSpacing(12);
    auto* title = new QHBoxLayout;
    MapIcon = new QLabel(content);
    MapIcon->setFixedHeight(kFlagHeight);
    MapName = new QLabel(content);
    MapName->setTextFormat(Qt::PlainText); // a map name is never markup
    title->addStretch();
    title->addWidget(MapIcon);
    title->addWidget(MapName);
    title->addStretch();
    box->addLayout(title);
    // Has to precede the AddGrid calls, which reach the content and its layout through the scroll
    // area.
    ScrollBox1->setWidget(content);

    GameGrid = AddGrid("Game info:", 2, 5, 0);
    // One label column plus one for each possible player: 1 + 6 = 7.
    PlayerGrid = AddGrid("Player info:", 1 + kMaxPlayers, 9, 1);
    MapGrid = AddGrid("Map info:", 2, 5, 0);
    // Label, six players and the total make 8 columns. The 4 rows are provisional, as
    // FillDestinationsGrid sets the real number on each refresh.
    DestinationsGrid = AddGrid("Connected destinations:", 2 + kMaxPlayers, 4, 1);
    box->addStretch();

    // The order is fixed by the row numbers in FillPlayerGrid. The first label is blank because
    // row 0 holds the player names. Refreshing clears columns from 1 on, so these labels are
    // written just once.
    const char* playerRows[] = {"",
                                "Turns",
                                "Credit",
                                "Track length",
                                "Building allowance",
                                "Itinerary start",
                                "Itinerary destination",
                                "Itinerary length",
                                "Motion allowance"};
    for (int row = 0; row < 9; ++row)
        PlayerGrid->SetCell(0, row, playerRows[row]);
    const char* gameRows[] = {"Name", "Connected towns", "Unconnected towns",
                              "Connected special destinations", "Unconnected special destinations"};
    for (int row = 0; row < 5; ++row)
        GameGrid->SetCell(0, row, gameRows[row]);
    const char* mapRows[] = {"Map", "Size", "Land", "Hill", "Water"};
    for (int row = 0; row < 5; ++row)
        MapGrid->SetCell(0, row, mapRows[row]);

    Button1 = new QPushButton("Close", this);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ScrollBox1, 1);
    layout->addLayout(buttons);
}

TFormGameInfo::~TFormGameInfo() = default;

// An existing window is looked up only among the direct children of a parent; with a null parent
// each call creates a new one. A reused window keeps the client it was built with. Showing a
// hidden window refreshes it through showEvent, whereas show() on a visible one raises no such
// event.
TFormGameInfo* TFormGameInfo::ShowFor(TTolvaneClient& client, QWidget* parent) {
    TFormGameInfo* form = nullptr;
    if (parent != nullptr) form = parent->findChild<TFormGameInfo*>(kName, Qt::FindDirectChildrenOnly);
    if (form == nullptr) form = new TFormGameInfo(client, parent);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

// Appends a heading and a grid to the content's layout, so the order of calls is the order on
// screen. The content widget owns the grid.
TAttrStringGrid* TFormGameInfo::AddGrid(const QString& title, int cols, int rows, int fixedRows) {
    QWidget* content = ScrollBox1->widget();
    // The cast relies on the constructor having given the content a QVBoxLayout.
    auto* box = static_cast<QVBoxLayout*>(content->layout());
    box->addWidget(SectionLabel(title, content));
    auto* grid = new TAttrStringGrid(content);
    grid->SetColCount(cols);
    grid->SetRowCount(rows);
    grid->SetFixedCols(0);
    grid->SetFixedRows(fixedRows);
    grid->SetFixedColor(clWindow); // flat: headers look like the other cells
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->setFrameShape(QFrame::NoFrame);
    // Both objects are watched because wheel and resize events can arrive at the viewport or at
    // the grid itself; eventFilter copes with either.
    grid->viewport()->installEventFilter(this);
    grid->installEventFilter(this);
    box->addWidget(grid, 0, Qt::AlignTop);
    return grid;
}

// Until the first show the grids hold nothing but their labels.
void TFormGameInfo::showEvent(QShowEvent* event) {
    RestoreFormPlacement(*this);
    QWidget::showEvent(event);
    Update();
}

// Closing a visible window hides it first, so the placement is saved before the object is deleted.
void TFormGameInfo::hideEvent(QHideEvent* event) {
    SaveFormPlacement(*this);
    QWidget::hideEvent(event);
}

// QScrollBar clamps the values it is given, so stepping past either end needs no check here.
// Unhandled keys go to the base class and return early, so that they are not accepted on its
// behalf.
void TFormGameInfo::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->setValue(bar->value() - bar->singleStep());
        break;
    case Qt::Key_Down:
        bar->setValue(bar->value() + bar->singleStep());
        break;
    case Qt::Key_PageUp:
        bar->setValue(bar->value() - bar->pageStep());
        break;
    case Qt::Key_PageDown:
        bar->setValue(bar->value() + bar->pageStep());
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TFormGameInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        // The grids never scroll themselves: the wheel scrolls the box, one line per notch.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = ScrollBox1->verticalScrollBar();
        // Positive means the wheel turned away from the user, so the view moves up. Only the sign
        // counts: 120 and 240 both move one step, and a purely horizontal turn moves nothing.
        const int delta = wheel->angleDelta().y();
        if (delta > 0)
            bar->setValue(bar->value() - bar->singleStep());
        else if (delta < 0)
            bar->setValue(bar->value() + bar->singleStep());
        // Consumes the event, so the grid does not handle the wheel as well.
        return true;
    }
    if (event->type() == QEvent::Resize) {
        // The columns fit the viewport, which takes its new width only after the grid's own resize.
        auto* grid = qobject_cast<TAttrStringGrid*>(watched);
        // A viewport is not a grid, so the first cast fails for it and its parent is tried.
        if (grid == nullptr) grid = qobject_cast<TAttrStringGrid*>(watched->parent());
        if (grid != nullptr) StringGridResize(*grid);
    }
    // Resize events pass on to the watched object, which still has to process them.
    return QWidget::eventFilter(watched, event);
}

// Painting is suspended so that half-filled grids never appear. Fitting comes after filling
// because column widths and row heights depend on the new text, and a change of text alone sends
// no resize event.
void TFormGameInfo::Update() {
    setUpdatesEnabled(false);
    Initialize();
    for (TAttrStringGrid* grid : {GameGrid, PlayerGrid, MapGrid, DestinationsGrid})
        StringGridResize(*grid);
    setUpdatesEnabled(true);
    // Applies pending layout changes now instead of when the event loop next runs.
    if (layout() != nullptr) layout()->activate();
}

// The session and the map name are read once and handed on, so the grids of one refresh share the
// same values.
void TFormGameInfo::Initialize() {
    const TSessionID sessionID = client_.GetActiveSessionID();
    const std::string mapName = client_.GetActiveMapName();
    FlagImage(client_, mapName, *MapIcon, kFlagHeight);
    MapName->setText(QString::fromStdString(mapName));
    FillGameGrid(sessionID);
    FillPlayerGrid(sessionID);
    FillMapGrid(mapName);
    FillDestinationsGrid(sessionID, mapName);
}

void TFormGameInfo::FillGameGrid(TSessionID sessionID) {
    GameGrid->SetCell(1, 0, client_.GetSessionName(sessionID));
    GameGrid->SetCell(1, 1, Format("%0:d", {client_.GetConnectedTownCount(sessionID)}));
    GameGrid->SetCell(1, 2, Format("%0:d", {client_.GetUnconnectedTownCount(sessionID)}));
    GameGrid->SetCell(1, 3, Format("%0:d", {client_.GetConnectedSpecialCount(sessionID)}));
    GameGrid->SetCell(1, 4, Format("%0:d", {client_.GetUnconnectedSpecialCount(sessionID)}));
}

// The mask drops everything above the low 24 bits, so 0xFF102030 becomes 0x102030. The contrast
// colour is derived from the unmasked value.
void TFormGameInfo::ColourTitle(TAttrStringGrid& grid, int col, uint32_t color) {
    TAttributeRefs title = grid.GetCellAttributes(col, 0);
    title.Brush->SetColor(color & 0xFFFFFF);
    title.Font->SetColor(client_.GetContrastColor(color) & 0xFFFFFF);
}

// Switching off writes the grid's own colour and normal weight, so one call with the current
// condition both sets and removes a mark.
void TFormGameInfo::Highlight(TAttrStringGrid& grid, int col, int row, bool on) {
    TAttributeRefs cell = grid.GetCellAttributes(col, row);
    cell.Brush->SetColor(on ? clInfoBk : grid.Color());
    cell = grid.GetCellAttributes(col, row);
    cell.Font->SetBold(on);
}

void TFormGameInfo::FillPlayerGrid(TSessionID sessionID) {
    TAttrStringGrid& grid = *PlayerGrid;
    // A column left by a player who is gone keeps neither colours nor highlights.
    for (int col = 1; col < grid.ColCount(); ++col)
        for (int row = 0; row < grid.RowCount(); ++row) {
            grid.SetAttributes(akCell, col, row, {});
            grid.SetCell(col, row, "");
        }
    // The best credit and the longest track as shown: the cache's maxima round the credit where the cells
    // cut its fraction off, and count track segments in another unit.
    int32_t maxCredit = 0;
    // Kept from the first pass so that the second need not fetch the track segments again.
    std::map<TPlayerID, uint32_t> segmentCounts;
    uint32_t maxTrack = 0;
    // The maxima must be complete before any cell is marked, hence two passes over the players.
    // This one takes in every player of the session, the next at most kMaxPlayers.
    for (const TPlayerID playerID : client_.GetSessionPlayerIDs(sessionID)) {
        maxCredit = std::max(maxCredit, client_.GetPlayerCredit(sessionID, playerID));
        const auto count =
            static_cast<uint32_t>(client_.GetPlayerTrackSegments(sessionID, playerID).TakeRest().size());
        segmentCounts[playerID] = count;
        maxTrack = std::max(maxTrack, count);
    }
    const uint32_t minItinerary = client_.GetMinPlayerItineraryCount(sessionID);
    // Needed to turn the itinerary's tile IDs into names.
    const std::string mapName = client_.GetSessionMapName(sessionID);
    int col = 0;
    for (const TPlayerID playerID : client_.GetSessionPlayerIDs(sessionID)) {
        // Columns count from 1, since 0 holds the labels; a seventh player ends the loop.
        if (++col > kMaxPlayers) break;
        grid.SetCell(col, 0, client_.GetPlayerName(sessionID, playerID));
        ColourTitle(grid, col, client_.GetPlayerColor1(sessionID, playerID));
        const int32_t credit = client_.GetPlayerCredit(sessionID, playerID);
        const uint32_t segments = segmentCounts[playerID];
        const int32_t itinerary = client_.GetPlayerItineraryCount(sessionID, playerID);
        grid.SetCell(col, 1, Format("%0:d", {client_.GetPlayerTurns(sessionID, playerID)}));
        grid.SetCell(col, 2, Format("%0:d", {credit}));
        // Ties are all marked: with credits 30, 30 and 12, both 30s are. The second condition
        // leaves everyone unmarked when nobody has credit.
        Highlight(grid, col, 2, credit == maxCredit && credit > 0);
        // Integer division, so 7 segments show as 3.
        grid.SetCell(col, 3, Format("%0:d", {segments / 2}));
        Highlight(grid, col, 3, segments == maxTrack && segments > 0);
        grid.SetCell(col, 4, Format("%0:d", {client_.GetPlayerBuildingAllowance(sessionID, playerID)}));
        const TTileID first = client_.GetPlayerFirstItineraryItem(sessionID, playerID);
        const TTileID last = client_.GetPlayerLastItineraryItem(sessionID, playerID);
        // A tile ID of 0 stands for no itinerary item and leaves the cell blank.
        grid.SetCell(col, 5, first != 0 ? client_.GetMapTileName(mapName, first) : std::string());
        grid.SetCell(col, 6, last != 0 ? client_.GetMapTileName(mapName, last) : std::string());
        grid.SetCell(col, 7, Format("%0:d", {itinerary}));
        // Here the smallest value is marked. Testing for a positive count first excludes players
        // without an itinerary and keeps a negative count from turning into a huge unsigned
        // number.
        Highlight(grid, col, 7, itinerary > 0 && static_cast<uint32_t>(itinerary) == minItinerary);
        grid.SetCell(col, 8, Format("%0:d", {client_.GetPlayerMotionAllowance(sessionID, playerID)}));
    }
}

void TFormGameInfo::FillMapGrid(const std::string& mapName) {
    // Terrain is a set, and a tile with several types counts for each, so the shares need not add
    // up to 100 %: of 200 tiles, 150 with land and 60 with hill give 75 % and 30 %.
    uint32_t counted = 0, land = 0, hill = 0, water = 0;
    for (const TTileID tileID : client_.GetMapTileIDs(mapName)) {
        const TTerrainTypes terrain = client_.GetMapTerrain(mapName, tileID);
        // Skipped before counting, so these tiles are missing from the total as well as from the
        // shares.
        if (terrain.Contains(ttExtraterritorial)) continue;
        ++counted;
        land += terrain.Contains(ttLand) ? 1 : 0;
        hill += terrain.Contains(ttHill) ? 1 : 0;
        water += terrain.Contains(ttWater) ? 1 : 0;
    }
    MapGrid->SetCell(1, 0, mapName);
    MapGrid->SetCell(1, 1, Format("%0:d hexes", {counted}));
    MapGrid->SetCell(1, 2, Percentage(land, counted));
    MapGrid->SetCell(1, 3, Percentage(hill, counted));
    MapGrid->SetCell(1, 4, Percentage(water, counted));
}

void TFormGameInfo::FillDestinationsGrid(TSessionID sessionID, const std::string& mapName) {
    TAttrStringGrid& grid = *DestinationsGrid;
    std::vector<TPlayerID> players = client_.GetSessionPlayerIDs(sessionID).TakeRest();
    // Keeps every player's column left of the total; the index i + 1 below relies on it.
    if (players.size() > static_cast<std::size_t>(kMaxPlayers)) players.resize(kMaxPlayers);
    // The total stays in the last column, 7 of 0 to 7, and with fewer players the columns before
    // it remain blank.
    const int totalCol = grid.ColCount() - 1;

    // Town tiles in order of first appearance, each with its regular numbers.
    std::vector<std::pair<TTileID, std::vector<int32_t>>> towns;
    for (const TTerminal& terminal : client_.GetMapTownTerminals(mapName)) {
        auto it = std::find_if(towns.begin(), towns.end(),
                               [&](const auto& t) { return t.first == terminal.TileID; });
        // The tile is entered before its number is tested, so a town terminal without a regular
        // number still gets a row.
        if (it == towns.end()) it = towns.insert(towns.end(), {terminal.TileID, {}});
        if (IsTown(terminal.Number)) it->second.push_back(ToNumber(terminal.Number));
    }
    const TTileNumbers specials = client_.GetMapSpecialDestinationNumbers(mapName);
    const int specialCount = static_cast<int>(specials.Size());

    for (int row = 0; row < grid.RowCount(); ++row)
        for (int col = 0; col < grid.ColCount(); ++col)
            grid.SetCell(col, row, "");
    // The 4 extra rows are the header, two subtotals and the grand total. With 30 towns and 3
    // specials that makes 37: towns in rows 1 to 30, their subtotal in 31, specials in 32 to 34,
    // their subtotal in 35 and the total in 36.
    grid.SetRowCount(static_cast<int>(towns.size()) + specialCount + 4);
    for (int col = 1; col < totalCol; ++col)
        grid.SetAttributes(akCell, col, 0, {});
    for (std::size_t i = 0; i < players.size(); ++i) {
        const int col = static_cast<int>(i) + 1;
        grid.SetCell(col, 0, client_.GetPlayerName(sessionID, players[i]));
        ColourTitle(grid, col, client_.GetPlayerColor1(sessionID, players[i]));
    }
    grid.SetCell(totalCol, 0, "Total");

    // One row per destination; reached(i) answers whether player i's network reaches it.
    std::vector<int> regularCounts(static_cast<std::size_t>(totalCol + 1), 0);
    // Both vectors are indexed by grid column; slot 0, the label column, stays unused.
    std::vector<int> specialCounts(regularCounts.size(), 0);
    // The total column counts a destination once however many players reach it: if two do, each of
    // their counts grows by 1 and the total also by 1, not 2. It is therefore not the sum of the
    // player columns.
    const auto fillRow = [&](int row, const std::string& label, const auto& reached,
                             std::vector<int>& counts) {
        grid.SetCell(0, row, label);
        bool any = false;
        for (std::size_t i = 0; i < players.size(); ++i) {
            const bool built = reached(players[i]);
            any = any || built;
            grid.SetCell(static_cast<int>(i) + 1, row, built ? kCheck : kDash);
            counts[i + 1] += built ? 1 : 0;
        }
        grid.SetCell(totalCol, row, any ? kCheck : kDash);
        counts[static_cast<std::size_t>(totalCol)] += any ? 1 : 0;
    };
    const auto fillCounts = [&](int row, const std::string& label, const std::vector<int>& counts) {
        grid.SetCell(0, row, label);
        for (std::size_t i = 0; i < players.size(); ++i)
            grid.SetCell(static_cast<int>(i) + 1, row, Format("%0:d", {counts[i + 1]}));
        grid.SetCell(totalCol, row, Format("%0:d", {counts[static_cast<std::size_t>(totalCol)]}));
    };

    int row = 1;
    for (const auto& [tileID, numbers] : towns) {
        // A town with the numbers 11 and 12 gets the prefix "11/12".
        std::string joined;
        for (const int32_t number : numbers)
            joined += (joined.empty() ? "" : "/") + std::to_string(number);
        const std::string label = Format("%0:s %1:s", {joined, client_.GetMapTileName(mapName, tileID)});
        // A plain copy, because before C++20 a lambda cannot capture a structured binding.
        const TTileID tile = tileID;
        fillRow(
            row++, label, [&](TPlayerID p) { return client_.IsPlayerTileSegmentBuilt(sessionID, p, tile); },
            regularCounts);
    }
    fillCounts(row++, "Regular destinations", regularCounts);
    for (const TTileNumber number : specials) {
        // Fetched once per destination, as the lambda below runs for each player.
        const std::vector<TTileID> tiles = client_.GetMapSpecialDestinationTiles(mapName, number).TakeRest();
        fillRow(
            row++, client_.GetMapSpecialDestinationName(mapName, number),
            [&](TPlayerID p) {
                // One built tile is enough to reach a destination with several; an empty list
                // counts as not reached.
                return std::any_of(tiles.begin(), tiles.end(), [&](TTileID t) {
                    return client_.IsPlayerTileSegmentBuilt(sessionID, p, t);
                });
            },
            specialCounts);
    }
    fillCounts(row++, "Special destinations", specialCounts);
    // Regular and special destinations are disjoint rows, so adding them per column also holds for
    // the total column.
    std::vector<int> totals(regularCounts.size());
    for (std::size_t i = 0; i < totals.size(); ++i)
        totals[i] = regularCounts[i] + specialCounts[i];
    fillCounts(row, "Total", totals);
}

// Column 0 takes the width of its text and the others share the rest equally.
void TFormGameInfo::StringGridResize(TAttrStringGrid& grid) {
    grid.resizeColumnToContents(0);
    const int dataCols = grid.ColCount() - 1;
    if (dataCols > 0) {
        const int width = grid.viewport()->width() - grid.columnWidth(0);
        const int each = std::max(0, width / dataCols);
        for (int col = 1; col < grid.ColCount(); ++col)
            grid.setColumnWidth(col, each);
        // The last column absorbs the remainder: 353 pixels over 7 columns give six of 50 and one
        // of 53. If the labels take more than the viewport, the widths stop at 0.
        grid.setColumnWidth(dataCols, std::max(0, width - each * (dataCols - 1)));
    }
    // Comes after the widths, since wrapped text can make the row height depend on them.
    grid.resizeRowsToContents();
    int height = 0;
    for (int row = 0; row < grid.RowCount(); ++row)
        height += grid.rowHeight(row);
    // Adds the frame at top and bottom. Without any row height the previous size is kept.
    if (height > 0) grid.setFixedHeight(height + 2 * grid.frameWidth());
}

} // namespace tolvane
