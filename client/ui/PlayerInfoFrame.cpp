/*
 * Shows one player's state in a side panel: name, credit, track length, dice, turn buttons and
 * help. The constructor builds the widgets once, and Update then reads the client's state for a
 * player and sets texts, colours and visibility. Update also stores PlayerID, which the help, the
 * double click and the turn buttons use afterwards. The buttons find their actions by name through
 * the lookup given at construction and make this player the controlled one before running them.
 * The event filter serves the name label, the help caption and the connect button.
 */
#include "client/ui/PlayerInfoFrame.h"

#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/ColorButton.h"
#include "client/ui/ElidedText.h"
#include "client/ui/TownInfoFrame.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace tolvane {

namespace {

constexpr int kDigitPointSize = 16;
constexpr int kDieSize = 35;
constexpr int kPipSize = 7;
constexpr int kPictureSize = 24;
constexpr int kNameButtonChars = 10; // the longest name the connect button shows whole, about

using TPermission = bool (TTolvaneData::*)(TSessionID, TPlayerID);

// One help entry: the permission is a member function called on the client with the session and
// the player, and the texts apply when it answers true.
struct THelpRow {
    TPermission Permission;
    const char* Caption;
    const char* Text;
};

// The order is a priority, as the first permitted row wins. A player who may both build and end
// the turn reads "Build tracks"; the finish-turn row comes last, so it appears when none of the
// others applies.
const THelpRow kHelpRows[] = {
    {&TTolvaneData::CanPlayerRollDice, "Roll dice", "Click \"roll dice\" to continue."},
    {&TTolvaneData::CanPlayerBuild, "Build tracks",
     "First select the hex to start building on. Possible fields are highlighted and blinking. Click on any "
     "to start building. Depending on your building allowance the length of the new tracks is limited. The "
     "highlighted fields show the range your tracks may reach. Click on any to build a new track between the "
     "two selected fields. Note that the exact course of the tracks is determined automatically according "
     "to cheapest building costs. If you want to build over a mountain it is recommended to build smaller "
     "track sections."},
    {&TTolvaneData::CanPlayerSetItinerary, "Choose itinerary",
     "The itinerary for the transport between the two terminals starts at the first terminal shown above. "
     "The selected itinerary is being highlighted; blinking hex fields indicate the directions in which to "
     "continue. By clicking on one the itinerary will be extended in the appropriate direction up to the "
     "next railroad switch. Alternatively you may click on any hex (especially the end terminal) to "
     "determine an automatic itinerary to there."},
    {&TTolvaneData::CanPlayerChooseTerminal, "Draw terminals",
     "Click on the terminal button to choose new terminals for the next transport. They'll be determined "
     "randomly so no further influence is possible."},
    {&TTolvaneData::CanPlayerMove, "Move train",
     "Depending on the dice value you may move your train towards the end terminal. Click on one of the "
     "next hex fields to advance your train up to there. You may alternatively click on the current train "
     "position itself to advance as far as possible."},
    {&TTolvaneData::CanPlayerEndTurn, "Finish turn",
     "Your turn is finished. Click the flag button to proceed to the next player."},
};

// Takes the place of the table's texts whenever the player is not connected here, whatever the
// permissions say.
const char* const kWaitText = "The player in charge is controlled from a different client. Please wait for "
                              "him to finish his turn.";

// Which pips each die value shows.
constexpr std::array<std::initializer_list<int>, 7> kPips = {{
    {},
    {TPlayerInfoFrame::pipCenter},
    {TPlayerInfoFrame::pipTR, TPlayerInfoFrame::pipBL},
    {TPlayerInfoFrame::pipCenter, TPlayerInfoFrame::pipTR, TPlayerInfoFrame::pipBL},
    {TPlayerInfoFrame::pipTL, TPlayerInfoFrame::pipTR, TPlayerInfoFrame::pipBL, TPlayerInfoFrame::pipBR},
    {TPlayerInfoFrame::pipCenter, TPlayerInfoFrame::pipTL, TPlayerInfoFrame::pipTR, TPlayerInfoFrame::pipBL,
     TPlayerInfoFrame::pipBR},
    {TPlayerInfoFrame::pipTL, TPlayerInfoFrame::pipTR, TPlayerInfoFrame::pipBL, TPlayerInfoFrame::pipBR,
     TPlayerInfoFrame::pipL, TPlayerInfoFrame::pipR},
}};

// A plain child widget does not paint its palette's Window colour by itself, so the fill has to be
// switched on as well. The palette is copied, changed and set back, which keeps its other colours.
void SetBackground(QWidget* widget, uint32_t color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, TColorButton::ToQColor(color));
    widget->setPalette(palette);
}

// Builds a die with its pips hidden; SetDie later shows those of the rolled value. The pips are
// children of the shape, so hiding the shape hides them too.
QWidget* MakeDie(const char* name, std::array<QWidget*, TPlayerInfoFrame::pipCount>& pips, QWidget* parent) {
    auto* shape = new QFrame(parent);
    shape->setObjectName(name);
    shape->setFixedSize(kDieSize, kDieSize);
    shape->setFrameShape(QFrame::Box);
    SetBackground(shape, 0xFFFFFF);
    // Columns and rows start at 5, 14 and 23: (35 - 7) / 2 is 14 and 35 - 7 - 5 is 23, which
    // leaves the same 5 pixels at both edges.
    const int low = 5, middle = (kDieSize - kPipSize) / 2, high = kDieSize - kPipSize - 5;
    const std::pair<int, int> places[] = {{middle, middle}, {low, low},  {high, low}, {low, middle},
                                          {high, middle},   {low, high}, {high, high}};
    // The pip number indexes places, so the order there (centre, top left, top right, left, right,
    // bottom left, bottom right) must match the pip constants of the class.
    for (int i = 0; i < TPlayerInfoFrame::pipCount; ++i) {
        auto* pip = new QWidget(shape);
        pip->setGeometry(places[i].first, places[i].second, kPipSize, kPipSize);
        pip->setStyleSheet("background: black; border-radius: 3px;");
        pip->setAttribute(Qt::WA_StyledBackground);
        pip->hide();
        pips[static_cast<size_t>(i)] = pip;
    }
    return shape;
}

} // namespace

// The lookup should already know the turn actions here, because ActionButton copies their captions
// and icons during construction. Panel3 has to exist before the first ActionButton call, which
// uses it as the parent.
TPlayerInfoFrame::TPlayerInfoFrame(TTolvaneClient& client, TActionLookup actions, QWidget* parent)
    : QFrame(parent), client_(client), actions_(std::move(actions)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    outer->addWidget(Panel1);
    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(2, 2, 2, 2);

    Panel4 = new QWidget(Panel1);
    Panel4->setObjectName("Panel4");
    auto* top = new QVBoxLayout(Panel4);
    top->setContentsMargins(2, 2, 2, 2);
    auto* nameRow = new QHBoxLayout();
    PlayerConnected = new TElidedToolButton(Panel4);
    PlayerConnected->setObjectName("PlayerConnected");
    PlayerConnected->setAutoRaise(true);
    PlayerConnected->setCheckable(true);
    PlayerConnected->setIcon(style()->standardIcon(QStyle::SP_CommandLink));
    // The filter keeps the button's own hint in place when the bound action changes the tooltip.
    PlayerConnected->installEventFilter(this);
    // Both show the player's name, which may be long: cut at its end, it cannot push the map out of the
    // window, and the button leaves the room to the name in the player's colour.
    PlayerConnected->setMinimumWidth(1);
    // With an average character 7 pixels wide, the button gets at most 70 pixels.
    PlayerConnected->setMaximumWidth(PlayerConnected->fontMetrics().averageCharWidth() * kNameButtonChars);
    PlayerNameLabel = new TElidedLabel(Panel4);
    PlayerNameLabel->setObjectName("PlayerNameLabel");
    PlayerNameLabel->setAlignment(Qt::AlignCenter);
    PlayerNameLabel->setAutoFillBackground(true);
    QFont bold = PlayerNameLabel->font();
    bold.setBold(true);
    PlayerNameLabel->setFont(bold);
    PlayerNameLabel->setToolTip("Player name. Double-click to change.");
    PlayerNameLabel->installEventFilter(this);
    PlayerNameLabel->setMinimumWidth(1);
    nameRow->addWidget(PlayerConnected);
    nameRow->addWidget(PlayerNameLabel, 1);
    top->addLayout(nameRow);

    auto* counters = new QHBoxLayout();
    CreditImage = StylePicture("CreditImage", QStyle::SP_DriveHDIcon, "Credit", kPictureSize, Panel4);
    // The eights stand for the unlit segments: they share the place of the real digits and are
    // drawn in a dimmed colour. Both labels need the same number of digits to line up, so the
    // setters change them together.
    Label1 = SevenSegmentLabel("Label1", "888", kDigitPointSize, Panel4);
    CreditLabel = SevenSegmentLabel("CreditLabel", "000", kDigitPointSize, Panel4);
    CreditLabel->setToolTip("Credit");
    TrackLengthImage = StylePicture("TrackLengthImage", QStyle::SP_ArrowRight, "Length of railroad network",
                                    kPictureSize, Panel4);
    Label2 = SevenSegmentLabel("Label2", "888", kDigitPointSize, Panel4);
    TrackLengthLabel = SevenSegmentLabel("TrackLengthLabel", "000", kDigitPointSize, Panel4);
    TrackLengthLabel->setToolTip("Length of railroad network");
    counters->addWidget(CreditImage);
    counters->addWidget(StackWidgets({Label1, CreditLabel}, Panel4));
    counters->addStretch(1);
    counters->addWidget(TrackLengthImage);
    counters->addWidget(StackWidgets({Label2, TrackLengthLabel}, Panel4));
    top->addLayout(counters);
    layout->addWidget(Panel4);

    PanelHelp = new QWidget(Panel1);
    PanelHelp->setObjectName("PanelHelp");
    auto* help = new QVBoxLayout(PanelHelp);
    help->setContentsMargins(2, 0, 2, 0);
    LabelHelpCaption = new QLabel(PanelHelp);
    LabelHelpCaption->setObjectName("LabelHelpCaption");
    LabelHelpCaption->setFont(bold);
    // Entering and leaving the caption with the mouse shows and hides the help text.
    LabelHelpCaption->installEventFilter(this);
    LabelHelp = new QLabel(PanelHelp);
    LabelHelp->setObjectName("LabelHelp");
    LabelHelp->setWordWrap(true);
    LabelHelp->hide();
    help->addWidget(LabelHelpCaption);
    help->addWidget(LabelHelp);
    layout->addWidget(PanelHelp);
    PanelHelp->hide(); // the player on turn's, shown by Update

    Panel3 = new QWidget(Panel1);
    Panel3->setObjectName("Panel3");
    // The dice in a row, the buttons below them, one under the other: side by side, the dice and the
    // buttons a turn offers are wider than the panel, which would widen the panel for that turn only.
    auto* play = new QVBoxLayout(Panel3);
    play->setContentsMargins(2, 2, 2, 2);
    auto* dice = new QHBoxLayout();
    Die1Shape = MakeDie("Die1Shape", Die1Pips, Panel3);
    Die2Shape = MakeDie("Die2Shape", Die2Pips, Panel3);
    RollDiceButton = ActionButton("RollDiceButton", "ActionGameRollDice");
    FinishTurn = ActionButton("FinishTurn", "ActionGameFinishTurn");
    DrawTerminals = ActionButton("DrawTerminals", "ActionGameTerminal");
    ConfirmItinerary = ActionButton("ConfirmItinerary", "ActionGameConfirmItinerary");
    // Stands in the dice row but is no button; Update shows it while a computer player is on turn.
    AIIndicator = StylePicture("AIIndicator", QStyle::SP_ComputerIcon, "", kPictureSize, Panel3);
    for (QWidget* widget : std::initializer_list<QWidget*>{Die1Shape, Die2Shape, AIIndicator})
        dice->addWidget(widget);
    dice->addStretch(1);
    play->addLayout(dice);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{RollDiceButton, FinishTurn, DrawTerminals, ConfirmItinerary})
        play->addWidget(widget, 0, Qt::AlignLeft);
    layout->addWidget(Panel3);
    // The player on turn's too, shown by Update once the buttons not allowed are hidden.
    Panel3->hide();

    ItineraryRefusal = new QLabel(Panel1);
    ItineraryRefusal->setObjectName("ItineraryRefusal");
    ItineraryRefusal->setTextFormat(Qt::PlainText); // it may hold a player's name
    ItineraryRefusal->setWordWrap(true);
    ItineraryRefusal->hide();
    layout->addWidget(ItineraryRefusal);
}

TPlayerInfoFrame::~TPlayerInfoFrame() = default;

// Text, icon and tooltip are copied once, so later changes of the action do not reach the button;
// Update sets its visibility from the client's permissions instead. The action is looked up again
// by name at each click. When the lookup finds none, the button has no caption, and a click still
// switches the controlled player.
QToolButton* TPlayerInfoFrame::ActionButton(const char* name, const char* actionName) {
    auto* button = new QToolButton(Panel3);
    button->setObjectName(name);
    button->setAutoRaise(true);
    const std::string action = actionName;
    if (QAction* bound = actions_ ? actions_(action) : nullptr) {
        button->setText(bound->text());
        button->setIcon(bound->icon());
        button->setToolTip(bound->toolTip());
    }
    // Not the button's default action: the player must be switched before the action runs.
    connect(button, &QToolButton::clicked, this,
            [this, action] { ActionExecuteForCurrentPlayer(actions_ ? actions_(action) : nullptr); });
    return button;
}

// From here on a click triggers this action, and the button takes over its text and tooltip. The
// tooltip is put back to connectedHint_ by the event filter.
void TPlayerInfoFrame::SetConnectedAction(QAction* action) {
    PlayerConnected->setDefaultAction(action);
}

// Brings the whole panel to the state of the given player. PlayerID is set first because SetActive
// and the help functions called below read it.
void TPlayerInfoFrame::Update(TPlayerID playerID) {
    PlayerID = playerID;
    // Hovering over the help caption works again after each update, even if QuickHelp was cleared
    // before.
    QuickHelp = true;
    const TSessionID session = client_.GetActiveSessionID();

    // A player without a name appears by number, such as "Player 3".
    std::string name = client_.GetActiveSessionPlayerName(playerID);
    if (name.empty()) name = Format("Player %0:d", {playerID});
    PlayerNameLabel->setText(QString::fromStdString(name));
    const uint32_t color = client_.GetActiveSessionPlayerColor(playerID);
    SetBackground(PlayerNameLabel, color);
    SetLabelColor(PlayerNameLabel, client_.GetContrastColor(color));

    const int32_t credit = client_.GetActiveSessionPlayerCredit(playerID);
    // Three digits suffice up to 999: a credit of 57 shows as 057 over 888, and 1200 shows as 1200
    // over 8888.
    const bool wide = credit > 999;
    CreditLabel->setText(QString::fromStdString(Format(wide ? "%.4d" : "%.3d", {credit})));
    Label1->setText(wide ? "8888" : "888");

    int32_t segments = 0;
    // The loop does nothing but count; the cast keeps the unused variable from raising a warning.
    for (const TTileSegment& segment : client_.GetPlayerTrackSegments(session, playerID)) {
        (void)segment;
        ++segments;
    }
    // These three calls share one label, and their order matters. The length comes first: it sets
    // the digit count the other two pad to, and it stays when both are 0. A building allowance
    // other than 0 replaces it, and a remaining distance other than 0 replaces either. Half the
    // segment count is the length, rounded down, so 7 segments show as 003.
    SetTrackLength(segments / 2);
    SetBuildingAllowance(client_.GetPlayerBuildingAllowance(session, playerID));
    SetRemainingDistance(client_.GetRemainingDistance(session, playerID));

    // The row of buttons gets its buttons before it shows: showing it lays the panel out at once, and a
    // row laid out with buttons it is about to hide would keep the panel that wide for a few turns.
    const bool active = client_.IsPlayerActive(session, playerID);
    // A value of 0 hides the die, so a player who is not on turn shows none.
    SetDie1(active ? client_.GetPlayerDie(session, playerID, 0) : 0);
    SetDie2(active ? client_.GetPlayerDie(session, playerID, 1) : 0);
    const bool connected = client_.IsActiveSessionPlayerConnected(playerID);
    AIIndicator->setVisible(client_.IsPlayerAI(session, playerID) && active);
    FinishTurn->setVisible(client_.CanPlayerEndTurn(session, playerID));
    // Rolling also needs the player to be connected here, a condition the other three buttons do
    // not add.
    RollDiceButton->setVisible(client_.CanPlayerRollDice(session, playerID) && connected);
    DrawTerminals->setVisible(client_.CanPlayerChooseTerminal(session, playerID));
    ConfirmItinerary->setVisible(client_.IsPlannedItineraryValid(session, playerID));
    SetActive(active);
    // An empty refusal hides the label, so it takes no room in the panel.
    const std::string refusal = client_.GetPlannedItineraryRefusal(session, playerID);
    ItineraryRefusal->setText(QString::fromStdString(refusal));
    ItineraryRefusal->setVisible(!refusal.empty());
    PanelHelp->setVisible(active);

    LabelHelpCaption->setText(QString::fromStdString(GetHelpCaption()));
    LabelHelp->setText(QString::fromStdString(GetHelpText()));

    const bool available = client_.IsPlayerControlled(session, playerID);
    // setChecked does not count as a click, so showing the state does not run the bound action.
    PlayerConnected->setChecked(connected);
    PlayerConnected->setEnabled(connected || available);
    // Stored before setToolTip, because that call sends a ToolTipChange event at once and the
    // filter compares the tooltip with this field; with the old hint still in it, the filter would
    // put the old one back. The button is disabled in the third case, where a click could not
    // connect.
    connectedHint_ = connected   ? "This player is controlled from this client. Click to disconnect."
                     : available ? "This player is available. Click to connect."
                                 : "This player is controlled from another client.";
    PlayerConnected->setToolTip(connectedHint_);
}

// Label2 gets as many eights as the number has digits, up to four; the allowance and the distance
// take their width from it, so this has to run before them.
void TPlayerInfoFrame::SetTrackLength(int32_t length) {
    const bool wide = length > 999;
    TrackLengthLabel->setText(QString::fromStdString(Format(wide ? "%.4d" : "%.3d", {length})));
    Label2->setText(wide ? "8888" : "888");
}

// Zero leaves the label as it is. The padding tells an allowance from a length: with three digits,
// 12 shows as _12 where a length would read 012.
void TPlayerInfoFrame::SetBuildingAllowance(int32_t allowance) {
    if (allowance == 0) return;
    TrackLengthLabel->setText(QString::number(allowance).rightJustified(Label2->text().size(), '_'));
}

// Zero leaves the label as it is. The minus sign marks a distance still to go: with three digits,
// 5 shows as a space followed by -5.
void TPlayerInfoFrame::SetRemainingDistance(int32_t distance) {
    if (distance == 0) return;
    TrackLengthLabel->setText(QString::number(-distance).rightJustified(Label2->text().size(), ' '));
}

// On turn, the top panel takes the player's colour. Otherwise it takes the window colour of
// Panel1, whose palette is not changed here, and so blends into its surroundings. The digits get a
// contrasting colour and the eights behind them a dimmed one, both worked out anew because the
// background changed.
void TPlayerInfoFrame::SetActive(bool value) {
    const uint32_t color = value ? client_.GetActiveSessionPlayerColor(PlayerID)
                                 : TColorButton::FromQColor(Panel1->palette().color(QPalette::Window));
    SetBackground(Panel4, color);
    const uint32_t contrast = client_.GetContrastColor(color);
    SetLabelColor(CreditLabel, contrast);
    SetLabelColor(TrackLengthLabel, contrast);
    SetLabelColor(Label1, DimColor(color));
    SetLabelColor(Label2, DimColor(color));
    Panel3->setVisible(value);
}

// Every pip is hidden first, as the last value may have shown others: going from 5 to 3 must
// remove the top left and bottom right ones. A value outside 1 to 6 hides the whole die.
void TPlayerInfoFrame::SetDie(QWidget* shape, const std::array<QWidget*, pipCount>& pips, int value) {
    for (QWidget* pip : pips)
        pip->hide();
    // This test also keeps the index into kPips within its seven entries.
    const bool rolled = value >= 1 && value <= 6;
    shape->setVisible(rolled);
    if (!rolled) return;
    for (const int pip : kPips[static_cast<size_t>(value)])
        pips[static_cast<size_t>(pip)]->show();
}

void TPlayerInfoFrame::SetDie1(int value) {
    SetDie(Die1Shape, Die1Pips, value);
}

void TPlayerInfoFrame::SetDie2(int value) {
    SetDie(Die2Shape, Die2Pips, value);
}

// The connection is tested before the table, so a player not connected here reads "Wait" whatever
// the permissions are. The result is empty when no row applies.
std::string TPlayerInfoFrame::GetHelpCaption() {
    const TSessionID session = client_.GetActiveSessionID();
    if (!client_.IsPlayerConnected(session, PlayerID)) return "Wait";
    for (const THelpRow& row : kHelpRows)
        if ((client_.*row.Permission)(session, PlayerID)) return row.Caption;
    return {};
}

// Makes the same tests in the same order as GetHelpCaption, so that caption and text come from one
// row; a change to either belongs in both.
std::string TPlayerInfoFrame::GetHelpText() {
    const TSessionID session = client_.GetActiveSessionID();
    if (!client_.IsPlayerConnected(session, PlayerID)) return kWaitText;
    for (const THelpRow& row : kHelpRows)
        if ((client_.*row.Permission)(session, PlayerID)) return row.Text;
    return {};
}

// The action is chosen by the player's position in the session and not by the ID: the player at
// position 2 gets ActionGameModifyPlayer2. A position outside 0 to 5 or a missing lookup does
// nothing.
void TPlayerInfoFrame::PlayerNameLabelDblClick() {
    const int32_t position = client_.IndexOfPlayer(client_.GetActiveSessionID(), PlayerID);
    if (position < 0 || position > 5 || !actions_) return;
    if (QAction* action = actions_(Format("ActionGameModifyPlayer%0:d", {position}))) action->trigger();
}

// Triggering runs the action at once, so the switch has to stand before it.
void TPlayerInfoFrame::ActionExecuteForCurrentPlayer(QAction* action) {
    client_.SetControlledPlayerID(PlayerID);
    if (action) action->trigger();
}

// While QuickHelp is false, hovering leaves the text hidden.
void TPlayerInfoFrame::ShowHelpText() {
    LabelHelp->setVisible(QuickHelp);
}

void TPlayerInfoFrame::HideHelpText() {
    LabelHelp->hide();
}

// Watches three widgets. A double click on the name is consumed, while hover and tooltip events go
// on to the base class. Putting the hint back sends another ToolTipChange event, but the texts are
// equal by then, so it stops after one round.
bool TPlayerInfoFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PlayerNameLabel && event->type() == QEvent::MouseButtonDblClick) {
        PlayerNameLabelDblClick();
        return true;
    }
    if (watched == LabelHelpCaption && event->type() == QEvent::Enter) ShowHelpText();
    if (watched == LabelHelpCaption && event->type() == QEvent::Leave) HideHelpText();
    // The bound action hands the button its caption, the player's name, as the hint whenever it changes;
    // a tooltip would read a name that looks like markup as markup.
    if (watched == PlayerConnected && event->type() == QEvent::ToolTipChange &&
        PlayerConnected->toolTip() != connectedHint_)
        PlayerConnected->setToolTip(connectedHint_);
    return QFrame::eventFilter(watched, event);
}

} // namespace tolvane
