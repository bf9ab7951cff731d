/*
 * Shows the town counters and the start and end terminals, and lets a menu change the terminals. A
 * click on a terminal icon runs TerminalIconClick, which rebuilds TerminalsMenu from the client's
 * data and hands it to DropDownMenu. That sets the icon's Tag to 1 and opens the menu; the chosen
 * item reaches ChangeTerminal, which decodes the item's number and writes the terminal to the
 * client for the icon so tagged. FMenuButton and FMenuClosedAt let a press that merely closed the
 * menu be told from a new one. The pictures are sized from the frame's width in FrameResize.
 */
#include "client/ui/TownInfoFrame.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/ColorButton.h"
#include "client/ui/ElidedText.h"
#include "client/ui/MainWindowRules.h"

#include <QAction>
#include <QActionGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace tolvane {

namespace {

constexpr int kDigitPointSize = 26;
constexpr int kSpacing = 4;
constexpr int kIconSize = 90;
const char* const kConnectedHint = "Number of towns connected to any railroad network";
const char* const kUnconnectedHint = "Number of towns not yet connected to a railroad";
const char* const kTripHint = "Transport number";
const char* const kRecentRule = "NextRaceStartsAtPreviousEndTerminal";

QToolButton* TerminalIcon(const char* name, QStyle::StandardPixmap pixmap, QWidget* parent) {
    auto* icon = new QToolButton(parent);
    icon->setObjectName(name);
    icon->setAutoRaise(true);
    icon->setCheckable(true);
    icon->setIcon(parent->style()->standardIcon(pixmap));
    // Tag is 1 on the icon whose menu was opened last, until a choice is handled; ChangeTerminal
    // reads it to know which terminal to set.
    icon->setProperty("Tag", 0);
    return icon;
}

// The two labels are handed back through the reference parameters, so the caller's members point
// at them. The icon is moved into the panel, which then owns all three widgets.
QWidget* TerminalPanel(const char* name, QToolButton* icon, QLabel*& number, QLabel*& town,
                       const char* numberName, const char* townName, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    icon->setParent(panel);
    // Names from the map (the number's place holds a special destination's name) may be long: they are
    // cut at their end rather than widening the panel.
    number = new TElidedLabel(panel);
    number->setObjectName(numberName);
    QFont bold = number->font();
    bold.setBold(true);
    number->setFont(bold);
    town = new TElidedLabel(panel);
    town->setObjectName(townName);
    layout->addWidget(icon);
    layout->addWidget(number);
    layout->addWidget(town, 1);
    return panel;
}

} // namespace

// Used for the "88" backgrounds and for the counters over them: the same font and alignment make
// the digits lie exactly on one another.
QLabel* SevenSegmentLabel(const char* name, const char* text, int pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(SevenSegmentFont(pointSize));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* StylePicture(const char* name, int standardPixmap, const char* hint, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(parent->style()
                         ->standardIcon(static_cast<QStyle::StandardPixmap>(standardPixmap))
                         .pixmap(size, size));
    label->setScaledContents(true);
    label->setFixedSize(size, size);
    label->setToolTip(hint);
    return label;
}

QFont SevenSegmentFont(int pointSize) {
    QFont font(SevenSegmentFamily);
    font.setPointSize(pointSize);
    return font;
}

// Scales the three low bytes separately by 28000 / 32768, about 0.854, and drops the top byte. A
// part of 255 gives 217.9 and becomes 218, so 0xFFFFFF turns into 0xDADADA.
uint32_t DimColor(uint32_t color) {
    uint32_t result = 0;
    for (int shift : {0, 8, 16}) {
        const double part = static_cast<double>((color >> shift) & 0xFFu) * 28000.0 / 32768.0;
        result |= static_cast<uint32_t>(RoundHalfEven(part)) << shift;
    }
    return result;
}

void SetLabelColor(QLabel* label, uint32_t color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TColorButton::ToQColor(color));
    label->setPalette(palette);
}

// Puts all widgets into the same grid cell, so they overlap and later ones in the list lie over
// earlier ones. The stack takes them over as its children.
QWidget* StackWidgets(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* stack = new QWidget(parent);
    auto* layout = new QGridLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) {
        widget->setParent(stack);
        layout->addWidget(widget, 0, 0);
    }
    return stack;
}

// Packs a terminal into one integer for a menu item: the number in the low seven bits, 128 as the
// mark of a special destination, the tile from 256 upwards. Number 12 on tile 300 gives 12 + 76800
// = 76812; special number 5 gives 133. Numbers must stay below 128 or they would run into the
// mark. No number gives 0, the tag of "(random)".
int64_t TerminalTag(const TTerminal& terminal) {
    const int64_t number = ToNumber(terminal.Number);
    if (number == 0) return 0;
    if (IsSpecialDestination(terminal.Number)) return number + 128;
    return number + 256 * static_cast<int64_t>(terminal.TileID);
}

// Undoes TerminalTag: 76812 gives number 12, no mark and tile 300; 133 gives special number 5 and
// tile 0. The menu's tags 0 and -1 name no terminal and give a default one.
TTerminal TerminalFromTag(int64_t tag) {
    if (tag <= 0) return TTerminal();
    const auto number = static_cast<int32_t>(tag & 127);
    const bool special = (tag & 128) != 0;
    return TTerminal(TileNumberFromInteger(number, special), static_cast<TTileID>(tag / 256));
}

TTownInfoFrame::TTownInfoFrame(TTolvaneClient& client, QWidget* parent) : QFrame(parent), client_(client) {
    setObjectName("TownInfoFrame");
    Image1 = StylePicture("Image1", QStyle::SP_DirHomeIcon, kConnectedHint, kIconSize, this);
    Label1 = SevenSegmentLabel("Label1", "88", kDigitPointSize, this);
    ConnectedCount = SevenSegmentLabel("ConnectedCount", "00", kDigitPointSize, this);
    ConnectedCount->setToolTip(kConnectedHint);

    BuildingStageIcon =
        StylePicture("BuildingStageIcon", QStyle::SP_FileDialogNewFolder, kUnconnectedHint, kIconSize, this);
    OperatingStageIcon =
        StylePicture("OperatingStageIcon", QStyle::SP_MediaSeekForward, kTripHint, kIconSize, this);
    // Both stage pictures share one square, as do their counters UnconnectedCount and TripNumber
    // in the row below.
    StageIcon = StackWidgets({BuildingStageIcon, OperatingStageIcon}, this);
    StageIcon->setObjectName("StageIcon");
    StageIcon->setFixedSize(kIconSize, kIconSize);
    Label3 = SevenSegmentLabel("Label3", "88", kDigitPointSize, this);
    UnconnectedCount = SevenSegmentLabel("UnconnectedCount", "00", kDigitPointSize, this);
    UnconnectedCount->setToolTip(kUnconnectedHint);
    TripNumber = SevenSegmentLabel("TripNumber", "00", kDigitPointSize, this);
    TripNumber->setToolTip(kTripHint);

    counters_ = new QWidget(this);
    auto* row = new QHBoxLayout(counters_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addWidget(Image1);
    // The "88" is listed first and so lies behind the counter.
    row->addWidget(StackWidgets({Label1, ConnectedCount}, counters_));
    row->addStretch(1);
    row->addWidget(StackWidgets({Label3, UnconnectedCount, TripNumber}, counters_));
    row->addWidget(StageIcon);

    StartTerminalIcon = TerminalIcon("StartTerminalIcon", QStyle::SP_MediaPlay, this);
    EndTerminalIcon = TerminalIcon("EndTerminalIcon", QStyle::SP_MediaStop, this);
    StartTerminal = TerminalPanel("StartTerminal", StartTerminalIcon, StartTerminalNumber, StartTerminalTown,
                                  "StartTerminalNumber", "StartTerminalTown", this);
    EndTerminal = TerminalPanel("EndTerminal", EndTerminalIcon, EndTerminalNumber, EndTerminalTown,
                                "EndTerminalNumber", "EndTerminalTown", this);
    for (QToolButton* icon : {StartTerminalIcon, EndTerminalIcon}) {
        // The filter sees a mouse press before the button does, which is what lets
        // TerminalIconMouseDown hold it back.
        icon->installEventFilter(this);
        connect(icon, &QToolButton::clicked, this, [this, icon] { TerminalIconClick(icon); });
    }

    TerminalsMenu = new QMenu(this);
    TerminalsMenu->setObjectName("TerminalsMenu");
    connect(TerminalsMenu, &QMenu::aboutToHide, this, &TTownInfoFrame::CloseTerminalMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    // The pictures are sized from the frame's width (FrameResize): taken as the frame's minimum, as the
    // layouts would by default, a frame once wide could never be narrowed again and the panel would keep
    // the width of its widest moment, its right picture cut off where the side is narrower.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    row->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(counters_);
    layout->addWidget(StartTerminal);
    layout->addWidget(EndTerminal);
}

TTownInfoFrame::~TTownInfoFrame() = default;

// Milliseconds from TickCount when one is set, otherwise from the steady clock, which does not
// jump when the system time is changed. Just differences between two readings have a meaning.
uint64_t TTownInfoFrame::Now() const {
    if (TickCount) return TickCount();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int TTownInfoFrame::IconTag(const QToolButton* icon) {
    // A null icon counts as not tagged.
    return icon ? icon->property("Tag").toInt() : 0;
}

void TTownInfoFrame::SetIconTag(QToolButton* icon, int tag) {
    icon->setProperty("Tag", tag);
}

void TTownInfoFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    FrameResize();
}

int TTownInfoFrame::CountersWithoutSquares() const {
    // Two squares, two digit boxes (as wide as their background digits, whichever counter shows) and the
    // stretch between them: five gaps.
    return 2 * Label1->sizeHint().width() + 5 * kSpacing;
}

void TTownInfoFrame::FrameResize() {
    // The squares share two thirds of the room the row leaves, never less than the digits' height: the
    // least width (minimumSizeHint) leaves them that much.
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right() - CountersWithoutSquares();
    // With digits 50 wide and 40 high, a frame 400 wide and margins of 4, the room is 400 - 8 -
    // 120 = 272 and a square's side 272 / 3 = 90. The remaining third goes to the stretch in the
    // middle.
    const int side = std::max(room / 3, Label1->sizeHint().height());
    // The stage's square holds the two stage pictures, which are sized with it: left at their first size
    // they would show only their upper left corner.
    for (QWidget* square :
         std::initializer_list<QWidget*>{Image1, BuildingStageIcon, OperatingStageIcon, StageIcon})
        square->setFixedSize(side, side);
}

QSize TTownInfoFrame::minimumSizeHint() const {
    const QSize hint = QFrame::minimumSizeHint();
    const QMargins margins = layout()->contentsMargins();
    // Reserves two squares of the digits' height. At this width a third of the room is less than
    // that height, so FrameResize falls back to the height and the row just fits: with the same
    // digits, 8 + 120 + 80 = 208.
    const int counters = CountersWithoutSquares() + 2 * Label1->sizeHint().height();
    const int terminals =
        std::max(StartTerminal->minimumSizeHint().width(), EndTerminal->minimumSizeHint().width());
    return QSize(margins.left() + std::max(counters, terminals) + margins.right(), hint.height());
}

void TTownInfoFrame::DropDownMenu(QToolButton* button, QMenu* menu) {
    // Both tags are cleared first, so that one icon at most is tagged when ChangeTerminal runs.
    SetIconTag(StartTerminalIcon, 0);
    SetIconTag(EndTerminalIcon, 0);
    FMenuButton = button;
    button->setChecked(true);
    SetIconTag(button, 1);
    const QPoint position = button->mapToGlobal(button->rect().bottomLeft());
    // Choosing an item may end the panel that holds this frame.
    QPointer<TTownInfoFrame> alive(this);
    // PopupMenu, when set, takes the place of the menu's own exec(). It should likewise return
    // once the menu has closed, as the closing time is taken right after it.
    if (PopupMenu)
        PopupMenu(*menu, position);
    else
        menu->exec(position);
    if (alive) FMenuClosedAt = Now();
}

QAction* TTownInfoFrame::AddTerminalItem(const std::string& caption, int64_t tag, bool checked) {
    QAction* item = TerminalsMenu->addAction(QString::fromStdString(MenuCaption(caption)));
    item->setCheckable(true);
    item->setChecked(checked);
    item->setData(static_cast<qlonglong>(tag));
    // The group makes the items exclusive. It is looked up among the menu's children, so
    // TerminalIconClick has to create it before adding the first item.
    if (auto* group = TerminalsMenu->findChild<QActionGroup*>()) group->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { ChangeTerminal(item); });
    return item;
}

void TTownInfoFrame::TerminalIconClick(QToolButton* sender) {
    const TSessionID session = client_.GetActiveSessionID();
    const std::string map = client_.GetActiveMapName();
    const bool isStart = sender == StartTerminalIcon;
    const TTerminal common =
        isStart ? client_.GetCommonStartTerminal(session) : client_.GetCommonEndTerminal(session);
    const bool fixed = common.Number != tnNone && common.TileID != 0;
    const bool recent = client_.GetSessionRuleBoolean(session, kRecentRule);

    TerminalsMenu->clear();
    // clear() removes the items but not the group. The old one is deleted first, or
    // AddTerminalItem could find it instead of the new one; on the first click there is none, and
    // deleting null does nothing.
    delete TerminalsMenu->findChild<QActionGroup*>();
    new QActionGroup(TerminalsMenu);
    // Tags 0 and -1 cannot clash with a terminal's tag, which is positive. The choice of the
    // recent destination exists for the start alone.
    AddTerminalItem("(random)", 0, !fixed && !(isStart && recent));
    if (isStart) AddTerminalItem("(recent destination)", -1, !fixed && recent);

    // A town with several numbers is listed once, its numbers joined: "12/13 Name".
    QAction* previousItem = nullptr;
    std::string previousCaption;
    TTileID previousTile = 0;
    for (const TTerminal& terminal : client_.GetMapTownTerminals(map)) {
        // Only neighbours in the list are joined, so a town's numbers must follow one another
        // there. The joined item keeps the tag of the town's first number.
        if (previousItem && terminal.TileID == previousTile) {
            // The first blank ends the numbers, as the joined part contains none: "12/13 Name"
            // splits into "12/13" and "Name", and a further 14 makes it "12/13/14 Name". A town
            // name with blanks stays whole.
            const size_t blank = previousCaption.find(' ');
            const std::string numberText = previousCaption.substr(0, blank);
            const std::string town = blank == std::string::npos ? "" : previousCaption.substr(blank + 1);
            previousCaption = Format("%0:s/%2:d %1:s", {numberText, town, ToNumber(terminal.Number)});
            previousItem->setText(QString::fromStdString(MenuCaption(previousCaption)));
        } else {
            previousCaption = Format(
                "%0:.2d %1:s", {ToNumber(terminal.Number), client_.GetMapTileName(map, terminal.TileID)});
            previousItem = AddTerminalItem(previousCaption, TerminalTag(terminal), terminal == common);
        }
        previousTile = terminal.TileID;
    }

    if (client_.GetSessionRuleBoolean(session, "EnableSpecialTransports"))
        for (const TTileNumber number : client_.GetMapSpecialDestinationNumbers(map)) {
            // A special destination has no tile, so its tag rests on the mark that TerminalTag
            // sets for special numbers alone.
            if (!IsSpecialDestination(number)) continue;
            AddTerminalItem(client_.GetMapSpecialDestinationName(map, number),
                            TerminalTag(TTerminal(number, 0)), common.Number == number);
        }
    // Stays the last step: the frame may be gone when this returns, so no member may be used after
    // it.
    DropDownMenu(sender, TerminalsMenu);
}

// Returns true when the press may go on to the button and false when it is taken as the one that
// closed this icon's menu. Without this a second click on the icon would close the menu and open
// it again at once. A press on the other icon always passes.
bool TTownInfoFrame::TerminalIconMouseDown(QToolButton* sender) {
    if (sender != FMenuButton) return true;
    const uint64_t now = Now();
    // A press up to and including kReopenGuardMs after the closing is held back; a later one opens
    // the menu again. A clock reading before the closing time lets the press pass.
    if (now < FMenuClosedAt || now - FMenuClosedAt > kReopenGuardMs) return true;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    sender->setChecked(false);
    SetIconTag(sender, 0);
    return false;
}

bool TTownInfoFrame::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == StartTerminalIcon || watched == EndTerminalIcon) &&
        event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        !TerminalIconMouseDown(static_cast<QToolButton*>(watched)))
        return true;
    return QFrame::eventFilter(watched, event);
}

// Clears the check marks but leaves the tags alone: the menu hides before the chosen item is
// triggered, and ChangeTerminal still needs to know the icon.
void TTownInfoFrame::CloseTerminalMenu() {
    StartTerminalIcon->setChecked(false);
    EndTerminalIcon->setChecked(false);
}

void TTownInfoFrame::ChangeTerminal(QAction* sender) {
    const int64_t tag = sender->data().toLongLong();
    const TSessionID session = client_.GetActiveSessionID();
    const TTerminal terminal = TerminalFromTag(tag);
    // "(random)" with tag 0 turns the rule off and "(recent destination)" with tag -1 turns it on;
    // a terminal's positive tag leaves it as it is. For both of these the terminal written below
    // is the default one.
    if (tag <= 0) client_.SetSessionRuleBoolean(session, kRecentRule, tag == -1);
    // Player 0 would stand for every player of the session: with nobody on turn here nothing is chosen.
    const TPlayerID controlled = client_.GetControlledPlayerID();
    if (controlled != 0 && IconTag(StartTerminalIcon) == 1)
        client_.SetPlayerStartTerminal(session, controlled, terminal);
    if (controlled != 0 && IconTag(EndTerminalIcon) == 1)
        client_.SetPlayerEndTerminal(session, controlled, terminal);
    // The tags are cleared once the choice is written, so that neither icon counts as chosen until
    // DropDownMenu tags one again.
    SetIconTag(StartTerminalIcon, 0);
    SetIconTag(EndTerminalIcon, 0);
    client_.FlushGameEvents();
}

} // namespace tolvane
