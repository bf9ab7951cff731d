#include "client/ui/GamePlayPanel.h"

#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/ColorButton.h"
#include "client/ui/ElidedText.h"
#include "client/ui/FlagImage.h"
#include "client/ui/TownInfoFrame.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace tolvane {

namespace {

constexpr const char* kRunningNoSeat =
    "The game is running, but you ain't connected to any player. Click the \"link to player\" button to the "
    "left of a player's name to establish a connection to a player.";
constexpr const char* kNoSeat =
    "This game has been played, but this client holds none of its players. Click the \"link to player\" "
    "button to the left of a player's name to take that player's seat.";
// A finished game neither runs nor waits, whether the server still runs it or has restarted since.
constexpr const char* kEnded = "This game has ended.";
// A game stands still after the server's restart and after a player's stop alike, and the window cannot
// tell which: the note names neither.
constexpr const char* kWaitsForStart = "This game is stopped: one of its players must press Start.";

constexpr int kFrameSpacing = 6;
constexpr int kMaxUpdatePasses = 4;
const char* const kDefaultAction = "ActionOtherSendDefaultAction";

using TPermission = bool (TTolvaneCache::*)(TSessionID, TPlayerID);

// The automatic actions: the first row whose permission holds decides; a row without a setting (building),
// with its setting off or whose further condition fails does nothing.
struct TAutoAction {
    TPermission Permission;
    const char* Setting;
    const char* Action;
    TPermission Condition = nullptr;
};

const TAutoAction kAutoActions[] = {
    {&TTolvaneCache::CanPlayerRollDice, "AutoRollDice", "ActionGameRollDice"},
    {&TTolvaneCache::CanPlayerMove, "AutoMoveTrain", "ActionGameMoveTrain"},
    {&TTolvaneCache::CanPlayerBuild, nullptr, nullptr},
    // A plan the server would refuse is neither sent nor planned afresh (which would give the same plan
    // again and again): the player's frame tells why.
    {&TTolvaneCache::IsPlannedItineraryComplete, "AutoConfirmItinerary", "ActionGameConfirmItinerary",
     &TTolvaneCache::IsPlannedItineraryValid},
    {&TTolvaneCache::CanPlayerSetItinerary, "AutoChooseItinerary", "ActionGameChooseItinerary"},
    {&TTolvaneCache::CanPlayerChooseTerminal, "AutoDrawTerminals", "ActionGameTerminal"},
    {&TTolvaneCache::CanPlayerEndTurn, "AutoFinishTurn", "ActionGameFinishTurn"},
};

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// A tooltip reads a text that looks like markup as markup: names from the map are escaped.
QString PlainToolTip(const std::string& text) {
    return text.empty() ? QString() : Qt::convertFromPlainText(QString::fromStdString(text));
}

// Brings the layouts of the widget and of every part shown in it up to date at once, the innermost first.
// The toolkit takes a part's new size up one level a pass of the event loop, and a part shown lays out every
// level above it at once, with the parts that are about to be hidden still at their old sizes: the scroll
// box saw the frames taller than they became, and showed its bar for a moment over frames that fit.
void SettleLayouts(QWidget& widget) {
    for (QObject* child : widget.children())
        if (auto* part = qobject_cast<QWidget*>(child); part && !part->isWindow() && !part->isHidden())
            SettleLayouts(*part);
    // A layout whose parts have not changed since it was last laid out does nothing here.
    if (QLayout* layout = widget.layout()) layout->activate();
}

QToolButton* BoundButton(const char* name, QAction* action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (action) button->setDefaultAction(action);
    return button;
}

} // namespace

TPanelGamePlay::TPanelGamePlay(TTolvaneClient& client, TGamePlayLinks links, QWidget* parent)
    : TSidePanel(parent), client_(client), links_(std::move(links)) {
    setObjectName("PanelGamePlay");
    setWindowTitle("Play");
    auto action = [this](const std::string& name) { return links_.Action ? links_.Action(name) : nullptr; };

    // The panel's content scrolls: in a small window a long note and the players' frames are taller than
    // the side. The content is never narrower than its widest part, so it scrolls up and down only.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setWidgetResizable(true);
    content_ = new QWidget;
    content_->setObjectName("PlayContent");
    content_->installEventFilter(this);
    outer->addWidget(ScrollBox);

    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(kFrameSpacing);
    MapIcon = new QLabel(content_);
    MapIcon->setObjectName("MapIcon");
    MapIcon->setAlignment(Qt::AlignCenter);
    MapIcon->installEventFilter(this);
    MapName = new TElidedLabel(content_); // a long map name is cut rather than widening the panel
    MapName->setObjectName("MapName");
    MapName->setAlignment(Qt::AlignCenter);
    QFont bold = MapName->font();
    bold.setBold(true);
    MapName->setFont(bold);
    layout->addWidget(MapIcon);
    layout->addWidget(MapName);

    StartGamePanel = new QWidget(content_);
    StartGamePanel->setObjectName("StartGamePanel");
    auto* start = new QHBoxLayout(StartGamePanel);
    AddPlayerButton = BoundButton("AddPlayerButton", action("ActionGameAddPlayer"), StartGamePanel);
    StartGameButton = BoundButton("StartGameButton", action("ActionGameStart"), StartGamePanel);
    start->addWidget(AddPlayerButton);
    start->addWidget(StartGameButton);
    layout->addWidget(StartGamePanel);

    TownInfoFrame1 = new TTownInfoFrame(client_, content_);
    TownInfoFrame1->setObjectName("TownInfoFrame1");
    layout->addWidget(TownInfoFrame1);

    NoPlayersConnectedPanel = new QWidget(content_);
    NoPlayersConnectedPanel->setObjectName("NoPlayersConnectedPanel");
    auto* noPlayers = new QHBoxLayout(NoPlayersConnectedPanel);
    auto* picture = new QLabel(NoPlayersConnectedPanel);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    picture->setFixedSize(24, 24);
    NoPlayersConnectedText = new QLabel(NoPlayersConnectedPanel);
    NoPlayersConnectedText->setObjectName("NoPlayersConnectedText");
    NoPlayersConnectedText->setTextFormat(Qt::PlainText); // it may name another person's player
    NoPlayersConnectedText->setWordWrap(true);
    noPlayers->addWidget(picture, 0, Qt::AlignTop);
    noPlayers->addWidget(NoPlayersConnectedText, 1);
    NoPlayersConnectedPanel->hide();
    layout->addWidget(NoPlayersConnectedPanel);

    for (int i = 0; i < kPlayerFrames; ++i) {
        auto* frame = new TPlayerInfoFrame(client_, links_.Action, content_);
        frame->setObjectName(QString::fromStdString(Format("PlayerInfoFrame%0:d", {i})));
        frame->SetConnectedAction(action(Format("ActionGamePlayer%0:dConnected", {i})));
        frame->hide();
        PlayerInfoFrames[static_cast<size_t>(i)] = frame;
        layout->addWidget(frame);
    }
    layout->addStretch(1);
    ScrollBox->setWidget(content_);
    FitScrollBoxWidth();

    // FormCreate
    PopupMenuMaps = new QMenu(this);
    PopupMenuMaps->setObjectName("PopupMenuMaps");
    defaultAction_ = action(kDefaultAction);
    if (defaultAction_) FDefaultActionShortCut = defaultAction_->shortcut();
    FSettings = std::make_unique<TAppSettings>();
    for (const std::string& name : client_.GetMapNames())
        if (QAction* mapAction = links_.FindMapAction ? links_.FindMapAction(name) : nullptr)
            PopupMenuMaps->addAction(mapAction);
}

TPanelGamePlay::~TPanelGamePlay() {
    if (defaultAction_) defaultAction_->setShortcut(FDefaultActionShortCut);
}

void TPanelGamePlay::UpdateView() {
    if (updating_) {
        updateAgain_ = true;
        return;
    }
    updating_ = true;
    QPointer<TPanelGamePlay> alive(this);
    try {
        for (int pass = 0; pass < kMaxUpdatePasses && alive; ++pass) {
            updateAgain_ = false;
            RunUpdate();
            if (!alive || !updateAgain_) break;
        }
    } catch (...) {
        if (alive) {
            updating_ = false;
            setUpdatesEnabled(true);
        }
        throw;
    }
    if (!alive) return;
    updating_ = false;
    // Before the scroll box takes the content's requests: it reads the content's size from them.
    SettleLayouts(*content_);
    // At once, not when the layout's request comes: the side is laid out for the refreshed panel before
    // the player sees it.
    FitScrollBoxWidth();
}

void TPanelGamePlay::RunUpdate() {
    const TSessionID session = client_.GetActiveSessionID();
    if (!client_.HasSession(session)) {
        if (CloseRequest)
            CloseRequest();
        else
            close();
        return;
    }
    setUpdatesEnabled(false);
    const std::string map = client_.GetActiveMapName();
    FlagImage(client_, map, *MapIcon, kFlagHeight);
    MapName->setText(QString::fromStdString(map));
    UpdateTownInfo();
    const int32_t count = client_.GetSessionPlayerCount(session);
    SetPlayerFrameCount(count);
    QPointer<TPanelGamePlay> alive(this);
    for (int32_t i = 0; i < count && alive; ++i) {
        const TPlayerID player = client_.GetPlayerIDAt(session, i);
        RunAutoActions(session, player);
        if (alive) UpdatePlayerFrame(session, player);
    }
    if (alive) setUpdatesEnabled(true);
}

void TPanelGamePlay::SetPlayerFrameCount(int32_t count) {
    for (int i = 0; i < kPlayerFrames; ++i)
        PlayerInfoFrames[static_cast<size_t>(i)]->setVisible(count > i);
}

void TPanelGamePlay::UpdatePlayerFrame(TSessionID sessionID, TPlayerID playerID) {
    const int32_t position = client_.IndexOfPlayer(sessionID, playerID);
    if (position < 0 || position >= kPlayerFrames) return;
    TPlayerInfoFrame* frame = PlayerInfoFrames[static_cast<size_t>(position)];
    frame->Update(playerID);
    frame->QuickHelp = FSettings->ReadBoolDefault("QuickHelp", true);
}

void TPanelGamePlay::RunAutoActions(TSessionID sessionID, TPlayerID playerID) {
    if (!client_.IsPlayerActive(sessionID, playerID) || !client_.IsActiveSessionPlayerConnected(playerID))
        return;
    if (client_.IsPlayerAI(sessionID, playerID)) {
        client_.SendPlayerGo(sessionID, playerID);
        return;
    }
    for (const TAutoAction& row : kAutoActions) {
        if (!(client_.*row.Permission)(sessionID, playerID)) continue;
        if (!row.Setting || !FSettings->ReadBoolDefault(row.Setting, false)) return;
        if (row.Condition && !(client_.*row.Condition)(sessionID, playerID)) return;
        if (QAction* action = links_.Action ? links_.Action(row.Action) : nullptr) action->trigger();
        return;
    }
}

void TPanelGamePlay::UpdateTownInfo() {
    TTownInfoFrame& frame = *TownInfoFrame1;
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID controlled = client_.GetControlledPlayerID();
    const uint32_t dim = DimColor(TColorButton::FromQColor(frame.palette().color(QPalette::Window)));
    for (QLabel* background : {frame.Label1, frame.Label3}) {
        SetLabelColor(background, dim);
        background->setText("88");
    }
    SetLabelColor(frame.ConnectedCount, 0);
    SetLabelColor(frame.UnconnectedCount, 0);

    const bool building = client_.IsSessionBuildingStage(session);
    const bool operating = client_.IsSessionOperatingStage(session);
    frame.BuildingStageIcon->setVisible(building);
    frame.OperatingStageIcon->setVisible(operating);
    frame.ConnectedCount->setText(
        QString::fromStdString(Format("%.2d", {client_.GetConnectedTownCount(session)})));
    frame.UnconnectedCount->setText(
        QString::fromStdString(Format("%.2d", {client_.GetUnconnectedTownCount(session)})));
    frame.UnconnectedCount->setVisible(building);
    frame.TripNumber->setText(QString::fromStdString(Format("%.2d", {client_.GetRaceNumberInPlay(session)})));
    frame.TripNumber->setVisible(operating);
    frame.Label3->setVisible(building || operating);

    const bool mayChoose = client_.CanPlayerChooseTerminal(session, controlled) &&
                           client_.IsActiveSessionPlayerConnected(controlled);
    frame.StartTerminal->setVisible(operating);
    frame.StartTerminalIcon->setEnabled(mayChoose);
    const bool recent = client_.GetSessionRuleBoolean(session, "NextRaceStartsAtPreviousEndTerminal");
    ShowTerminal(client_.GetCommonStartTerminal(session), frame.StartTerminalNumber, frame.StartTerminalTown,
                 recent ? "recent destination" : "random start");
    frame.EndTerminal->setVisible(operating);
    frame.EndTerminalIcon->setEnabled(mayChoose);
    ShowTerminal(client_.GetCommonEndTerminal(session), frame.EndTerminalNumber, frame.EndTerminalTown,
                 "random destination");

    const bool active = client_.IsSessionActive(session);
    frame.setVisible(active);
    // A finished game is not played again, also when the server's restart left it waiting.
    const bool finished = client_.IsSessionFinished(session);
    StartGamePanel->setVisible(!active && !finished);
    bool anyConnected = false;
    for (const TPlayerID player : client_.GetSessionConnectedPlayerIDs(session)) {
        (void)player;
        anyConnected = true;
    }
    // A game played before the server's restart is not running, and opening it takes no other person's
    // seat: the player is told how to take one, and when the seat this client held is another's now.
    std::vector<std::string> notes;
    const bool played = client_.IsSessionInfoLoaded(session) && client_.HasSessionBeenPlayed(session);
    if (!anyConnected) {
        const std::string held = client_.SeatsHeldByOthersText(session);
        const std::string free = client_.RememberedFreeSeatsText(session);
        for (const std::string& note : {held, free})
            if (!note.empty()) notes.push_back(note);
        // With every seat held by others no "link to player" button works: the note says why instead.
        if (const std::string full = client_.NoFreeSeatText(session); !full.empty())
            notes.push_back(full);
        else if (finished || active || played || !notes.empty())
            notes.push_back(finished ? kEnded : active ? kRunningNoSeat : kNoSeat);
    }
    // A played game that is not running stands still until somebody starts it again.
    if (played && !active && !finished) notes.push_back(kWaitsForStart);
    NoPlayersConnectedPanel->setVisible(!notes.empty());
    // Each note a paragraph of its own: run together they read as one long text.
    NoPlayersConnectedText->setText(QString::fromStdString(Join(notes, "\n\n")));
}

void TPanelGamePlay::ShowTerminal(const TTerminal& terminal, QLabel* number, QLabel* town,
                                  const char* randomText) {
    const TSessionID session = client_.GetActiveSessionID();
    if (client_.IsSpecialDestinationTerminal(terminal)) {
        std::string name = client_.GetTerminalSpecialDestinationName(session, terminal);
        number->setText(QString::fromStdString(name));
        SpecialDestinationHint(terminal, name);
        number->setToolTip(PlainToolTip(name));
        town->clear();
        town->setToolTip(QString());
    } else if (terminal.Number != tnNone) {
        number->setText(QString::number(ToNumber(terminal.Number)));
        const QString names = PlainToolTip(TerminalTownNames(terminal, ", "));
        number->setToolTip(names);
        town->setText(QString::fromStdString(TerminalTownNames(terminal, " / ")));
        town->setToolTip(names);
    } else {
        number->clear();
        number->setToolTip(QString());
        town->setText(randomText);
        town->setToolTip(QString());
    }
}

std::string TPanelGamePlay::TerminalTownNames(const TTerminal& terminal, const std::string& separator) {
    const std::string map = client_.GetActiveMapName();
    if (terminal.TileID != 0) return client_.GetMapTileName(map, terminal.TileID);
    std::vector<std::string> names;
    for (const TTileID tile : client_.GetMapTownTiles(map, terminal.Number))
        if (std::string name = client_.GetMapTileName(map, tile); !name.empty()) names.push_back(name);
    return Join(names, separator);
}

void TPanelGamePlay::SpecialDestinationHint(const TTerminal& terminal, std::string& text) {
    const std::string map = client_.GetActiveMapName();
    std::vector<std::string> names;
    for (const TTileID tile : client_.GetMapSpecialDestinationTiles(map, terminal.Number))
        if (std::string name = client_.GetMapTileName(map, tile); !name.empty()) names.push_back(name);
    if (!names.empty()) text += Format(" (%0:s)", {Join(names, ", ")});
}

bool TPanelGamePlay::PopupMenuMapsPopup() {
    return !client_.IsSessionRunning(client_.GetActiveSessionID());
}

void TPanelGamePlay::MapIconClick() {
    if (!PopupMenuMapsPopup()) return;
    if (PopupMenu)
        PopupMenu(*PopupMenuMaps, QCursor::pos());
    else
        PopupMenuMaps->exec(QCursor::pos());
}

void TPanelGamePlay::FitScrollBoxWidth() {
    // The bar's room is kept whether it shows or not: the content would otherwise be squeezed under it.
    ScrollBox->setMinimumWidth(content_->minimumSizeHint().width() +
                               ScrollBox->verticalScrollBar()->sizeHint().width());
}

bool TPanelGamePlay::eventFilter(QObject* watched, QEvent* event) {
    // The content's layout has taken its change when the request reaches this filter.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) FitScrollBoxWidth();
    if (watched == MapIcon && event->type() == QEvent::MouseButtonRelease) {
        MapIconClick();
        return true;
    }
    return TSidePanel::eventFilter(watched, event);
}

} // namespace tolvane
